// The cross probe, the dispatch site counters and the instruction-log marker.
#include "exec/dispatch_probe.h"

#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/crash_trace.h"
#include "exec/diag_text.h"
#include "host/host_frame.h"

// Records calls to watched guest functions, counts dispatches per frame and keeps a one-record
// instruction log, each part with its own state. A watched call first goes through the frame
// accounting, then into the detail ring, then to the trip check; the accounting must come first
// because it opens the frame and notes where in the ring its records begin. Frames are closed
// lazily, by the first event of a later frame or by a report. Ring positions are ever-growing
// sequence numbers masked to an index, so the ring sizes must stay powers of two.
XprobeDetail g_xdet[PSX_XDET_RING];
u64 g_xdet_seq = 0;
XprobeSummary g_xsum[PSX_XSUM_RING];
u64 g_xsum_seq = 0;
int g_mixed_depth = 0;

DirtyRamInsnLog g_dirty_ram_insn_log;
u64 g_dirty_ram_insn_log_seq = 0;
int g_insn_log_frozen = 0;

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kRegA0 = 4, kRegV0 = 2, kRegSp = 29, kRegRa = 31;
constexpr u8 kOpCall = 6;
constexpr u8 kSiteBefore = 20;
constexpr int kDetailContext = 24;
// An item is started only while at least this many bytes are left in the report buffer.
constexpr int kItemMargin = 240;
constexpr int kSummaryMargin = 160;
constexpr u32 kMarkerKindBase = 56;
constexpr const char *kTripMessage = "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack "
                                     "over armed threshold \xe2\x80\x94 see xprobe rings)";
constexpr const char *kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Trip thresholds and their state. A frame_trip of 0 or less turns the crossing trip off; tripped
// latches so that it fires once per arming.
struct Switches {
    int frame_trip;
    int stk_kb_trip;
    int warmup;
    bool env_read;
    bool tripped;
};

// Running totals of the frame being recorded. The first_depth fields are the exception: they keep
// the first nonzero depth seen since the last probe reset and survive a change of frame.
struct Frame {
    s64 number; // -1 before the first record
    u32 crossings;
    u32 a954_calls;
    u32 max_depth;
    u32 max_stk_kb;
    u64 start_cycle;
    u64 first_seq; // the frame's first detail record
    s64 first_depth_frame;
    u64 first_depth_cycle;
};

// Physical addresses in the order they were added; only the first s_watch_n are valid.
u32 s_watch[PSX_XPROBE_WATCH_MAX];
int s_watch_n = 0;
bool s_watch_env_done = false;
Switches s_sw{};
Frame s_frame{-1, 0, 0, 0, 0, 0, 0, -1, 0};

DispatchSiteCounter s_reentry_a954;
DispatchSiteCounter s_dispatch_a954;
DispatchSiteCounter s_dispatch_6264;

void read_watch_env()
{
    if (s_watch_env_done)
        return;
    // Set before parsing and whether or not the variable exists, so the environment is consulted
    // once at most.
    s_watch_env_done = true;
    const char *text = std::getenv("PSX_XPROBE_WATCH");
    if (text != nullptr)
        xprobe_watch_parse(text);
}

bool watched(u32 target)
{
    read_watch_env();
    // Dropping the segment bits makes the cached and uncached views of an address equal:
    // 0x8001A954 and 0xA001A954 both become 0x0001A954.
    const u32 phys = target & kPhysMask;
    for (int i = 0; i < s_watch_n; ++i)
        if (s_watch[i] == phys)
            return true;
    return false;
}

// An unset or empty variable leaves the value as it was. Otherwise the leading decimal digits
// count: "12ab" gives 12, and text without a leading number gives 0.
void read_decimal_env(const char *name, int *value)
{
    const char *text = std::getenv(name);
    if (text != nullptr && text[0] != '\0')
        *value = static_cast<int>(std::strtol(text, nullptr, 10));
}

void read_switch_env()
{
    if (s_sw.env_read)
        return;
    s_sw.env_read = true;
    read_decimal_env("PSX_XPROBE_FRAME_TRIP", &s_sw.frame_trip);
    read_decimal_env("PSX_XPROBE_STK_KB", &s_sw.stk_kb_trip);
    read_decimal_env("PSX_XPROBE_WARMUP", &s_sw.warmup);
}

void append_summary()
{
    // The sequence grows without wrapping to the ring size; the mask picks the slot, so summary
    // 512 overwrites summary 0.
    XprobeSummary &s = g_xsum[g_xsum_seq++ & (PSX_XSUM_RING - 1)];
    s = XprobeSummary{static_cast<u32>(s_frame.number), s_frame.crossings, s_frame.a954_calls, s_frame.max_depth,
                      s_frame.max_stk_kb, psx_get_cycle_count() - s_frame.start_cycle};
}

bool is_a954(u32 target) { return (target & kPhysMask) == (PSX_PROBE_SITE_A954 & kPhysMask); }

void count_crossing(u32 target, s64 frame, u64 now)
{
    // The call note passes both phases here, so one call that returns within the frame counts as
    // two crossings.
    if (frame == s_frame.number) {
        ++s_frame.crossings;
        if (is_a954(target))
            ++s_frame.a954_calls;
        // A negative depth is taken as 0 before the unsigned comparison, where it would otherwise
        // look like a huge maximum.
        const u32 depth = g_mixed_depth > 0 ? static_cast<u32>(g_mixed_depth) : 0;
        if (depth > s_frame.max_depth)
            s_frame.max_depth = depth;
        // Fires once, while first_depth_frame is still -1.
        if (depth > 0 && s_frame.first_depth_frame < 0) {
            s_frame.first_depth_frame = frame;
            s_frame.first_depth_cycle = now;
        }
        return;
    }
    // The number is -1 before the first record, when there is no earlier frame to close. Frames
    // without watched calls get no summary.
    if (s_frame.number >= 0)
        append_summary();
    s_frame.number = frame;
    s_frame.crossings = 1;
    s_frame.a954_calls = is_a954(target) ? 1 : 0;
    s_frame.max_depth = s_frame.max_stk_kb = 0;
    s_frame.start_cycle = now;
    // The detail record of this crossing has not been appended yet, so the current sequence is the
    // number it will get.
    s_frame.first_seq = g_xdet_seq;
    // Depth restarts with each recorded frame, so a level left over from the previous one does not
    // carry into this frame's maximum.
    g_mixed_depth = 0;
}

void append_detail(const CPUState *cpu, u32 target, u32 return_pc, int phase, u64 now)
{
    XprobeDetail &d = g_xdet[g_xdet_seq++ & (PSX_XDET_RING - 1)];
    const int depth = g_mixed_depth < 0 ? 0 : g_mixed_depth;
    // The fields are positional and must follow the order of XprobeDetail. The frame number comes
    // from s_frame, which is why the crossing has to be counted before this runs.
    d = XprobeDetail{static_cast<u32>(s_frame.number),
                     now,
                     return_pc,
                     target,
                     phase == 0 ? cpu->gpr[kRegA0] : cpu->gpr[kRegV0],
                     cpu->gpr[kRegSp],
                     cpu->gpr[kRegRa],
                     0,
                     i_stat,
                     i_mask,
                     static_cast<u16>(depth > 0xFFFF ? 0xFFFF : depth),
                     kOpCall,
                     static_cast<u8>(kSiteBefore + (phase ? 1 : 0))};
}

void check_trip()
{
    // The warm-up is compared with the absolute frame number, not with the frames since arming: a
    // warm-up of 600 ignores frames 0 to 599.
    if (s_sw.tripped || s_frame.number < s_sw.warmup)
        return;
    // The threshold itself is allowed: with frame_trip 100 the 101st crossing of a frame trips.
    if (s_sw.frame_trip > 0 && s_frame.crossings > static_cast<u32>(s_sw.frame_trip)) {
        // Latched before the halt, so that later crossings do not report the trip again.
        s_sw.tripped = true;
        psx_fatal_halt(kTripMessage);
    }
}

// Sequence number of the oldest record still in the ring: after 20000 records it is 20000 - 16384
// = 3616, and before the ring has filled it is 0.
u64 oldest_detail() { return g_xdet_seq > PSX_XDET_RING ? g_xdet_seq - PSX_XDET_RING : 0; }

void add_detail_item(DiagText &out, const XprobeDetail &d, bool first, bool with_irq)
{
    const char *op = d.op < (with_irq ? 6u : 7u) ? kOpNames[d.op] : "?";
    out.add("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
            first ? "" : ",", d.frame, static_cast<unsigned long long>(d.cycle), op, d.site, d.src, d.tgt, d.ds, d.sp,
            d.ra, d.depth, d.stk_kb);
    if (with_irq)
        out.add(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.i_stat, d.i_mask);
    out.add("}");
}

// Goes from older to newer, so when the buffer runs short it is the newest records that are left
// out. The first item carries no comma.
void add_details(DiagText &out, u64 from, bool with_irq)
{
    for (u64 seq = from; seq < g_xdet_seq && out.left() >= kItemMargin; ++seq)
        add_detail_item(out, g_xdet[seq & (PSX_XDET_RING - 1)], seq == from, with_irq);
}

void add_summaries(DiagText &out)
{
    const u64 from = g_xsum_seq > PSX_XSUM_RING ? g_xsum_seq - PSX_XSUM_RING : 0;
    for (u64 seq = from; seq < g_xsum_seq && out.left() >= kSummaryMargin; ++seq) {
        const XprobeSummary &s = g_xsum[seq & (PSX_XSUM_RING - 1)];
        out.add("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%u,\"stk\":%u,\"cyc\":%llu}", seq == from ? "" : ",",
                s.frame, s.crossings, s.a954_calls, s.max_depth, s.max_stk_kb,
                static_cast<unsigned long long>(s.cycles));
    }
}

// From 24 records before the current frame's first record (or the oldest kept), or the last 24
// when the current frame has none left in the ring.
u64 detail_start()
{
    const u64 oldest = oldest_detail();
    // The frame's first record may already have been overwritten, in which case first_seq lies
    // below the oldest one kept.
    const bool frame_has_records = s_frame.number >= 0 && s_frame.first_seq < g_xdet_seq && s_frame.first_seq >= oldest;
    const u64 anchor = frame_has_records ? s_frame.first_seq : g_xdet_seq;
    // Comparing the distance first avoids unsigned wrap-around: with oldest 0, an anchor of 100
    // starts at 76, while an anchor of 10 starts at 0.
    return anchor - oldest > static_cast<u64>(kDetailContext) ? anchor - kDetailContext : oldest;
}

// Counts within one frame and files the total when a dispatch arrives in another frame. The open
// frame is therefore in neither the history nor max_per_frame yet.
void note_site(DispatchSiteCounter &site, s32 frame)
{
    if (frame == site.cur_frame) {
        ++site.cur_count;
        return;
    }
    if (site.cur_frame != -1) {
        site.history[site.written++ & (PSX_SITE_HISTORY - 1)] =
            DispatchSiteEntry{static_cast<u32>(site.cur_frame), site.cur_count, psx_get_cycle_count()};
        if (site.cur_count > site.max_per_frame)
            site.max_per_frame = site.cur_count;
    }
    site.cur_frame = frame;
    site.cur_count = 1;
}

void reset_site(DispatchSiteCounter &site)
{
    site = DispatchSiteCounter{};
    // -1 means that no frame is open. Were it 0, dispatches in frame 0 would look like the
    // continuation of a frame already begun.
    site.cur_frame = -1;
}

// Runs during static initialisation, so the counters hold their -1 marker before the first
// dispatch without an explicit setup call.
const bool s_sites_ready = [] {
    reset_site(s_reentry_a954);
    reset_site(s_dispatch_a954);
    reset_site(s_dispatch_6264);
    return true;
}();

} // namespace

void xprobe_watch_parse(const char *text)
{
    const char *p = text;
    while (p != nullptr && *p != '\0' && s_watch_n < PSX_XPROBE_WATCH_MAX) {
        while (*p == '\t' || *p == ' ' || *p == ',' || *p == ';')
            ++p;
        if (*p == '\0')
            break;
        char *end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 0);
        // strtoul leaves end at p when it finds no digits; stopping here also keeps the loop from
        // spinning on the same character.
        if (end == p)
            break;
        // Appends without looking for duplicates, so a repeated address takes another of the 32
        // places.
        s_watch[s_watch_n++] = static_cast<u32>(value) & kPhysMask;
        p = end;
    }
}

void dirty_ram_xprobe_call_note(CPUState *cpu, u32 target, u32 return_pc, int phase)
{
    // Comes first so that calls to unwatched targets cost only the list search and touch no
    // counters.
    if (!watched(target))
        return;
    read_switch_env();
    const s64 frame = static_cast<s64>(static_cast<u32>(s_frame_count));
    const u64 now = psx_get_cycle_count();
    count_crossing(target, frame, now);
    append_detail(cpu, target, return_pc, phase, now);
    check_trip();
}

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb_trip, int warmup_frames)
{
    s_sw.frame_trip = frame_trip;
    s_sw.stk_kb_trip = stk_kb_trip;
    s_sw.warmup = warmup_frames;
    // Releases the latch, so arming again after a trip lets the next excess halt once more.
    s_sw.tripped = false;
}

void dirty_ram_xprobe_watch_set(const char *text)
{
    // Marks the environment as read, since a later lazy read would append its addresses to the
    // list set here.
    s_watch_env_done = true;
    s_watch_n = 0;
    xprobe_watch_parse(text);
}

int dirty_ram_xprobe_watch_get(int index, u32 *out_address)
{
    read_watch_env();
    if (index < 0 || index >= s_watch_n)
        return 0;
    if (out_address != nullptr)
        *out_address = s_watch[index];
    return 1;
}

int dirty_ram_xprobe_watch_count(void)
{
    read_watch_env();
    return s_watch_n;
}

int dirty_ram_xprobe_json(char *buf, int size)
{
    // The frame's counters are not cleared, so a later report or change of frame files the same
    // frame again with its totals up to then.
    if (s_frame.number >= 0)
        append_summary();
    DiagText out(buf, size);
    if (!out.add("{\"tripped\":%d,\"trip_frame\":%lld,\"mixed_depth_now\":%d,\"first_depth_frame\":%lld,"
                 "\"first_depth_cycle\":%llu,\"frame_trip\":%d,\"stk_kb_trip\":%d,\"warmup\":%d,\"watched\":[",
                 s_sw.tripped ? 1 : 0, static_cast<long long>(s_frame.number), g_mixed_depth,
                 static_cast<long long>(s_frame.first_depth_frame),
                 static_cast<unsigned long long>(s_frame.first_depth_cycle), s_sw.frame_trip, s_sw.stk_kb_trip,
                 s_sw.warmup) ||
        out.left() < kItemMargin) {
        if (out.size > 0)
            buf[0] = '\0';
        return 0;
    }
    // The first list covers the whole ring without the interrupt registers; the "detail" list
    // below covers only the neighbourhood of the current frame and includes them.
    add_details(out, oldest_detail(), false);
    out.add("],\"summary\":[");
    add_summaries(out);
    out.add("],\"detail\":[");
    add_details(out, detail_start(), true);
    out.add("]}");
    return out.used;
}

void dirty_ram_dispatch_site_note(u32 target)
{
    const u32 phys = target & kPhysMask;
    const s32 frame = static_cast<s32>(static_cast<u32>(s_frame_count));
    if (phys == (PSX_PROBE_SITE_A954 & kPhysMask))
        note_site(s_dispatch_a954, frame);
    else if (phys == (PSX_PROBE_SITE_6264 & kPhysMask))
        note_site(s_dispatch_6264, frame);
}

int dirty_ram_re954_json(char *buf, int size)
{
    // Checked here because the terminator is written before anything else, leaving an empty string
    // if no counter adds text.
    if (buf == nullptr || size <= 0)
        return 0;
    buf[0] = '\0';
    int used = 0;
    used += site_json(buf + used, size - used, "reentry_interp_8001A954", &s_reentry_a954);
    used += site_json(buf + used, size - used, "dispatch_8001A954", &s_dispatch_a954);
    used += site_json(buf + used, size - used, "dispatch_80046264", &s_dispatch_6264);
    return used;
}

void dirty_ram_log_marker(u32 pc, u32 target, u32 kind)
{
    if (g_insn_log_frozen)
        return;
    // Clears the previous record first, so registers a marker does not supply read as zero rather
    // than as values of an older instruction.
    g_dirty_ram_insn_log = DirtyRamInsnLog{};
    g_dirty_ram_insn_log.seq = ++g_dirty_ram_insn_log_seq;
    g_dirty_ram_insn_log.pc = pc;
    g_dirty_ram_insn_log.target = target;
    g_dirty_ram_insn_log.frame = static_cast<u32>(s_frame_count);
    // Stored relative to the marker base: kind 58 is recorded as 2.
    g_dirty_ram_insn_log.transferred = static_cast<u8>(kind - kMarkerKindBase);
}

void dirty_ram_probes_reset(void)
{
    s_watch_n = 0;
    // Lets the next use of the watch list read the environment again, just as clearing the
    // switches does for the trip settings.
    s_watch_env_done = false;
    s_sw = Switches{};
    s_frame = Frame{-1, 0, 0, 0, 0, 0, 0, -1, 0};
    g_mixed_depth = 0;
    g_xdet_seq = g_xsum_seq = 0;
    std::memset(g_xdet, 0, sizeof g_xdet);
    std::memset(g_xsum, 0, sizeof g_xsum);
    reset_site(s_reentry_a954);
    reset_site(s_dispatch_a954);
    reset_site(s_dispatch_6264);
    g_dirty_ram_insn_log = DirtyRamInsnLog{};
    g_dirty_ram_insn_log_seq = 0;
    g_insn_log_frozen = 0;
}
