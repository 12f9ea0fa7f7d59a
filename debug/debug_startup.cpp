// The debug server's start-up switches and trace rings. The switches arm what a developer asks for
// from the first instruction on; the rings are allocated with calloc so that their large blocks are
// fresh zero pages, committed only when a recorder writes them.
#include "debug/debug_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "debug/debug_recorders.h"
#include "debug/debug_trace_text.h"
#include "debug/fntrace_ring.h"
#include "debug/ring_pages.h"
#include "debug/trace_ranges.h"
#include "geometry/pgxp.h"

// Turns environment variables into debugger state before the guest runs and hands out the storage
// the recorders write to. One entry point reads the switches for the pad, frame record, read
// watch, PC probe and cycle watch; the other takes the rings, fills in the default ranges and then
// lets the environment narrow or extend them. That order matters, because the defaults overwrite
// the filter and range counts the later steps change. Results live in the two globals here and in
// a private pad-override block, which the pad accessors at the end read and count down.
PsxCycWatch g_cyc_watch;
PsxDebugRings g_debug_rings;

namespace {

// Drops the top three address bits, so the cached and uncached mirrors of one location compare
// equal: 0x80044580 and 0xA0044580 both become 0x00044580.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;

// The initialiser is positional and must follow the field order of the struct. The -1 entries mean
// no override or automatic, 0x80 is a centred stick, and 0xFFFF is a button word with every bit
// set.
PsxDebugPadOverrides s_pad = {-1, -1, 0, 0, {0x80, 0x80, 0x80, 0x80}, -1, 0, {-1, -1}, 0, 0, 0,
                               0, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

// Guest addresses the intro probe watches, by the switch's value (0 picks the last list).
const u32 kIntroProbe2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                            0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const u32 kIntroProbe3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                            0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const u32 kIntroProbe4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                            0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const u32 kIntroProbe5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                            0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};
const u32 kIntroProbeOther[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};

// The write-trace ranges a fresh server watches (physical, [lo, hi)).
const PsxTraceRange kDefaultWtraceRanges[PSX_WTRACE_DEFAULT_RANGES] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},
    {0x1B6810, 0x1B6830}, {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},
    {0x7520, 0x7524},     {0x74A4, 0x74A8},     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},   {0x97420, 0x97430},
    {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};
// The boot and transition write rings start with the kernel's own RAM, where the boot's writes
// land before any game code runs.
constexpr PsxTraceRange kBootWriteRange = {0x0, 0x10000};
// Half-open like the write ranges, so these cover 4 and 8 bytes.
const PsxTraceRange kMmioReadRanges[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

// The variable's value when it is set (present and not empty), else null.
const char *env_set(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

// A whole-text integer with C base prefixes; false for no digits or trailing characters.
bool parse_whole_long(const char *text, long *out)
{
    // strtol leaves end at the start when it finds no digits and at the first unused character
    // otherwise. "0x2" gives 2, while "2x" and "2 " are refused. An overflowing number comes back
    // clamped to the limits of long, so the caller's range check has to reject it.
    char *end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0') return false;
    *out = value;
    return true;
}

// ---- Switch groups ----

void read_pad_type(void)
{
    // Accepts only 0, 1 or 2; anything else is reported and leaves the pad state as it was.
    const char *text = env_set("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!text) return;
    long type = -1;
    if (!parse_whole_long(text, &type) || type < 0 || type > 2) {
        std::fprintf(stderr, "quillfern: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", text);
        return;
    }
    s_pad.pad_type = static_cast<s32>(type);
    // The button word is active low, so 0xFFFF means nothing pressed, and a frame count of 0 holds
    // it until something changes it. With the centred sticks below, the chosen pad type starts
    // from a neutral controller.
    s_pad.input_override = 0xFFFF;
    s_pad.input_frames = 0;
    s_pad.axis_override = 1;
    std::memset(s_pad.axis, 0x80, sizeof s_pad.axis);
    std::printf("quillfern: debug cold-boot pad type=%ld\n", type);
}

void read_record_frame(void)
{
    const char *text = env_set("PSX_RECORD_FRAME");
    char *end = nullptr;
    if (!text) return;
    // Unlike the pad type, trailing characters are tolerated here: only a text without digits is
    // ignored, so "120 frames" arms frame 120.
    const long long frame = std::strtoll(text, &end, 0);
    if (end != text) debug_rec_arm(frame);
}

void read_read_watch(void)
{
    const char *text = env_set("PSX_READ_WATCH");
    if (!text) return;
    // The environment's own string must not be modified, so the split at the comma works on a
    // copy, which keeps at most 63 characters. "0x100,0x200" passes 0x100 and 0x200; without a
    // comma nothing is set.
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", text);
    char *comma = std::strchr(copy, ',');
    if (!comma) return;
    *comma = '\0';
    debug_read_watch_set(static_cast<u32>(std::strtoul(copy, nullptr, 0)),
                         static_cast<u32>(std::strtoul(comma + 1, nullptr, 0)));
}

// Writes the addresses as the comma-separated text a user would type, so built-in and user lists
// go through the same parser. Each entry takes 11 characters, so the longest built-in list, nine
// addresses, needs 99 of the 256 bytes.
void probe_add_builtin(const u32 *addresses, size_t count)
{
    char list[256] = "";
    // snprintf returns the length it wanted to write, so used can pass the end of the buffer; the
    // loop condition then stops before the remaining size would wrap around.
    size_t used = 0;
    for (size_t i = 0; i < count && used < sizeof list; ++i)
        used += static_cast<size_t>(std::snprintf(list + used, sizeof list - used, "0x%08X,", addresses[i]));
    pc_probe_parse_list(list);
}

void add_intro_probe(long value)
{
    switch (value) {
    case 2: probe_add_builtin(kIntroProbe2, sizeof kIntroProbe2 / sizeof *kIntroProbe2); break;
    case 3: probe_add_builtin(kIntroProbe3, sizeof kIntroProbe3 / sizeof *kIntroProbe3); break;
    case 4: probe_add_builtin(kIntroProbe4, sizeof kIntroProbe4 / sizeof *kIntroProbe4); break;
    case 5: probe_add_builtin(kIntroProbe5, sizeof kIntroProbe5 / sizeof *kIntroProbe5); break;
    // Takes every value without a list of its own, including text that is not a number, which
    // strtol turns into 0.
    default: probe_add_builtin(kIntroProbeOther, sizeof kIntroProbeOther / sizeof *kIntroProbeOther); break;
    }
}

void read_probes(void)
{
    const char *intro = env_set("PSX_KW_INTRO_PROBE");
    const char *list = env_set("PSX_PC_PROBE");
    // A leading 0 switches the intro probe off, and that covers hexadecimal spellings such as
    // "0x2" as well.
    if (intro && intro[0] == '0') intro = nullptr;
    if (!intro && !list) return;
    // Cleared once, ahead of both lists, so the two switches can be combined. With neither switch
    // set the function has already returned and the probe is left alone.
    pc_probe_clear();
    if (intro) add_intro_probe(std::strtol(intro, nullptr, 0));
    if (list) pc_probe_parse_list(list);
    // A list that yields no address must not arm the probe or announce it.
    if (g_pc_probe.count == 0) return;
    g_pc_probe.armed = 1;
    std::printf("quillfern: pc_probe armed (%d pcs)\n", g_pc_probe.count);
}

void read_cycle_watch(void)
{
    const char *limit_text = env_set("PSX_CYC_WATCH_N");
    long limit = limit_text ? std::strtol(limit_text, nullptr, 0) : PSX_CYC_WATCH_DEFAULT_LIMIT;
    // Keeps the limit between 1 and the ring size, so it never exceeds the slots available: 0
    // becomes 1 and 5000 becomes 1024. It is stored even when no watch is requested below.
    limit = limit < 1 ? 1 : limit > static_cast<long>(PSX_CYC_WATCH_RING) ? PSX_CYC_WATCH_RING : limit;
    g_cyc_watch.limit = static_cast<u32>(limit);
    const char *text = env_set("PSX_CYC_WATCH");
    if (!text) return;
    char *end = nullptr;
    const u32 anchor = static_cast<u32>(std::strtoul(text, &end, 0));
    // "A-B" gives an anchor and an end address; a lone "A" leaves the end at 0.
    const u32 stop = *end == '-' ? static_cast<u32>(std::strtoul(end + 1, nullptr, 0)) : 0;
    g_cyc_watch.anchor_raw = anchor;
    g_cyc_watch.anchor_phys = anchor & kPhysicalMask;
    g_cyc_watch.end_raw = stop;
    g_cyc_watch.end_phys = stop & kPhysicalMask;
    g_cyc_watch.in_region = 0;
    g_cyc_watch.region_start = 0;
    g_cyc_watch.hits = 0;
    // All ones rather than zero, since 0 is an ordinary cycle count and must not look like an
    // earlier dispatch.
    g_cyc_watch.last_pc = 0xFFFFFFFFu;
    g_cyc_watch.last_cycle = ~0ull;
    std::memset(g_cyc_watch.ring, 0, sizeof g_cyc_watch.ring);
    // Set after the addresses, counters and ring are ready, so an armed watch starts with no hits
    // from before.
    g_cyc_watch.armed = 1;
    std::printf("quillfern: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop, g_cyc_watch.limit);
}

// ---- Rings ----

template <typename Record> void ring_take(Record **ring, size_t entries)
{
    // A ring that exists is kept and cleared, so its address survives a restart of the server; a
    // null one, whether new or left by a failed calloc, is tried again. The sizeof operand is not
    // evaluated, so it is valid with a null pointer.
    if (*ring)
        ring_pages_clear(*ring, entries * sizeof **ring);
    else
        *ring = static_cast<Record *>(std::calloc(entries, sizeof **ring));
}

// Takes each ring and zeroes its totals together, because a count left over from earlier would
// describe records that have been cleared. Sizes are large: wtrace_all alone holds 4,194,304
// records of 32 bytes, or 128 MiB of address space.
void allocate_rings(void)
{
    PsxDebugRings &r = g_debug_rings;
    ring_take(&r.frame_history, PSX_FRAME_HISTORY_ENTRIES);
    r.history_count = 0;
    ring_take(&r.wtrace, PSX_WTRACE_ENTRIES);
    r.wtrace_seq = r.wtrace_head = 0;
    ring_take(&r.wtrace_boot, PSX_WTRACE_ENTRIES);
    r.wtrace_boot_count = r.wtrace_boot_total = 0;
    ring_take(&r.wtrace_all, PSX_WTRACE_ALL_ENTRIES);
    r.wtrace_all_seq = r.wtrace_all_head = 0;
    ring_take(&r.wtrace_trans, PSX_WTRACE_TRANS_ENTRIES);
    r.wtrace_trans_seq = 0;
    ring_take(&r.fn_entry, PSX_FN_RING_ENTRIES);
    r.fn_entry_seq = 0;
    ring_take(&r.fn_exit, PSX_FN_RING_ENTRIES);
    r.fn_exit_seq = 0;
    ring_take(&r.call_focus, PSX_CALL_FOCUS_ENTRIES);
    r.call_focus_seq = 0;
    ring_take(&r.evcb_ring, PSX_EVCB_RING_ENTRIES);
    r.evcb_ring_seq = r.evcb_ring_entry_count = r.evcb_ring_exit_count = 0;
    ring_take(&r.mmio_trace, PSX_MMIO_TRACE_ENTRIES);
    r.mmio_trace_seq = r.mmio_trace_head = 0;
    ring_take(&r.gp1_trace, PSX_GP1_TRACE_ENTRIES);
    r.gp1_trace_seq = r.gp1_trace_head = 0;
    ring_take(&r.mmio_rtrace, PSX_MMIO_TRACE_ENTRIES);
    r.mmio_rtrace_seq = r.mmio_rtrace_head = 0;
}

void set_default_ranges(void)
{
    PsxDebugRings &r = g_debug_rings;
    std::memcpy(r.wtrace_ranges, kDefaultWtraceRanges, sizeof kDefaultWtraceRanges);
    // The defaults fill 22 of the 64 slots, which leaves 42 free.
    r.wtrace_range_count = PSX_WTRACE_DEFAULT_RANGES;
    r.wtrace_boot_ranges[0] = kBootWriteRange;
    // Slot 0 is the kernel range and the count restarts at 1, so ranges from the environment are
    // appended from slot 1 and a second start does not pile them up.
    r.wtrace_boot_range_count = 1;
    r.wtrace_trans_ranges[0] = kBootWriteRange;
    r.wtrace_trans_range_count = 1;
    std::memcpy(r.mmio_read_ranges, kMmioReadRanges, sizeof kMmioReadRanges);
    r.mmio_read_range_count = sizeof kMmioReadRanges / sizeof *kMmioReadRanges;
    r.fn_filter_active = 0;
    r.fn_filter_lo = 0;
    // The full 32-bit span, paired with an inactive flag until a filter is parsed.
    r.fn_filter_hi = 0xFFFFFFFFu;
}

void read_fn_filter(void)
{
    const char *text = env_set("PSX_FN_FILTER");
    u32 lo = 0, hi = 0;
    // Parsed into locals first, so a malformed filter leaves the defaults in place.
    if (!text || !debug_parse_fn_filter(text, &lo, &hi)) return;
    g_debug_rings.fn_filter_lo = lo;
    g_debug_rings.fn_filter_hi = hi;
    g_debug_rings.fn_filter_active = 1;
}

void read_wtrace_boot_ranges(void)
{
    PsxDebugRings &r = g_debug_rings;
    // Cleared before the variable is looked up, so an earlier start's error or count does not
    // linger when it is unset.
    r.wtrace_env_error[0] = '\0';
    r.wtrace_env_range_count = 0;
    const char *text = env_set("PSX_WTRACE_BOOT_RANGES");
    if (!text) return;
    // A local array keeps a refused list from reaching the live ranges: the whole text is accepted
    // or none of it.
    PsxTraceRange ranges[PSX_WTRACE_ENV_MAX];
    const int count = debug_parse_wtrace_boot_ranges(text, ranges, r.wtrace_env_error, sizeof r.wtrace_env_error);
    if (count < 0) {
        std::printf("quillfern: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                    r.wtrace_env_error);
        std::fflush(stdout);
        return;
    }
    std::memcpy(r.wtrace_env_ranges, ranges, static_cast<size_t>(count) * sizeof *ranges);
    // Appended behind the kernel range in both rings. With two parsed ranges they land in slots 1
    // and 2 and the count goes from 1 to 3, which is why each array has one slot more than the
    // environment maximum.
    std::memcpy(r.wtrace_boot_ranges + r.wtrace_boot_range_count, ranges, static_cast<size_t>(count) * sizeof *ranges);
    std::memcpy(r.wtrace_trans_ranges + r.wtrace_trans_range_count, ranges,
                static_cast<size_t>(count) * sizeof *ranges);
    r.wtrace_boot_range_count += count;
    r.wtrace_trans_range_count += count;
    r.wtrace_env_range_count = count;
}

} // namespace

const PsxDebugPadOverrides *debug_pad_overrides(void) { return &s_pad; }
PsxDebugPadOverrides *debug_pad_overrides_edit(void) { return &s_pad; }
s32 debug_server_get_pad_type_override(void) { return s_pad.pad_type; }

s32 debug_pad_override_take(int port)
{
    // Any port other than 1 uses the first controller's pair.
    s32 &word = port == 1 ? s_pad.input_override_p2 : s_pad.input_override;
    s32 &frames = port == 1 ? s_pad.input_frames_p2 : s_pad.input_frames;
    const s32 taken = word;
    // The word was copied beforehand, so the read that ends the override still returns it. With a
    // count of 2, two reads return the word and the third returns -1. A count of 0 is never
    // decremented, which makes the override permanent until changed.
    if (taken != -1 && frames > 0 && --frames == 0) word = -1;
    return taken;
}

int debug_server_get_axis_override(u8 *axes)
{
    if (!s_pad.axis_override) return 0;
    // A null pointer is allowed for callers that only ask whether the sticks are overridden.
    if (axes) std::memcpy(axes, s_pad.axis, sizeof s_pad.axis);
    return 1;
}

// The groups are independent, and an unset switch leaves its group's state alone, apart from the
// cycle-watch limit, which is always stored.
void debug_startup_read_switches(void)
{
    read_pad_type();
    read_record_frame();
    read_read_watch();
    read_probes();
    read_cycle_watch();
    std::fflush(stdout);
}

void debug_startup_rings(void)
{
    allocate_rings();
    // Must run before the filter and boot ranges are read, since it resets the filter and the
    // counts they append to.
    set_default_ranges();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    read_fn_filter();
    read_wtrace_boot_ranges();
    // The tracer reads the low 32 bits of the frame counter (x86-64 is little-endian).
    pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const s32 *>(&s_frame_count));
    std::fflush(stdout);
}
