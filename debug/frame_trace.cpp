// The frame trace. Recording calls are single stores into the pending record; the ring is one
// static array of 4,096 records of which the first `capacity` are used.
#include "debug/frame_trace.h"

#include "core/psx_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A power of two, as doubling from it must yield capacities that work as an index mask.
constexpr u32 kMinCapacity = 64;
// The limits ending in Max count characters without the terminating NUL, for which each buffer
// adds one byte.
constexpr size_t kRuntimeMax = 127;
constexpr size_t kRuntimeEscapedMax = 255;
constexpr size_t kTextEscapedMax = 55;
// All ten flag names joined by bars take 84 characters, so no combination is cut.
constexpr size_t kCsvFlagsMax = 95;

// Indexed by stage number. The order also fixes the CSV columns and the sequence in which the
// Chrome export lays out a record's stages.
const char *const kStageNames[PSX_FRAME_TRACE_STAGES] = {
    "guest_sim",     "pair_total",     "eye_begin_l", "eye_guest_l",   "eye_end_l",     "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",    "eye_end_r",   "eye_restore_r", "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",    "xr_wait_image",  "xr_copy",     "xr_release",    "xr_end_frame",  "pose_age",
    "hud_capture",   "hud_draw",       "hud_readback", "game_env",     "game_world",    "game_text",
    "game_traverse", "game_icon",      "game_submit", "game_laser",    "game_select"};

// Bit i's name.
const char *const kFlagNames[] = {"published", "stale", "shed", "failed", "xr_empty",
                                  "scene",     "io",    "no_telemetry",  "baseline_reused", "xr_repeat"};

// One record at a time is built in pending: open starts it, the recording calls fill it, and
// commit copies it to the ring. Those calls test open rather than enabled, so a record already
// begun can still be completed after tracing is switched off.
struct State {
    int enabled;
    int configured;
    u32 capacity = PSX_FRAME_TRACE_DEFAULT_CAPACITY;
    PsxFrameTraceRecord pending;
    int open;
    // A new record can't be opened before the last is committed, so the sequence number given at
    // open equals committed once that record is in the ring. The readers rely on this to compute
    // their range.
    u64 opened, committed, missing;
    u64 highest_open_ms;
    u64 last_publish_ms;
    int has_publish;
    char runtime[kRuntimeMax + 1];
    u32 target_period_us;
    PsxFrameTraceClock clock;
};

PsxFrameTraceRecord s_ring[PSX_FRAME_TRACE_SLOTS];
State s;

// Lets the environment be read on first use, without an explicit setup call.
void configure_once()
{
    if (!s.configured) psx_frame_trace_configure_from_env();
}

// Rounds up to a power of two between the minimum and the ring size: 100 gives 128, and 100000
// gives 4096.
u32 capacity_for(unsigned long long wanted)
{
    u32 capacity = kMinCapacity;
    while (capacity < wanted && capacity < PSX_FRAME_TRACE_SLOTS) capacity <<= 1;
    return capacity;
}

// Compares before adding, so that the sum can't wrap: a result that would reach or pass 0xFFFFFFFF
// stays there.
u32 saturating_add(u32 a, u64 b) { return b >= 0xFFFFFFFFull - a ? 0xFFFFFFFFu : static_cast<u32>(a + b); }

// The export being written: text goes into buf while it fits; the length counts all of it.
struct Out {
    char *buf;
    size_t size;
    size_t length;

    // With a null buf nothing is copied but the length still grows, so a caller can measure an
    // export first. One byte of size is kept back for the NUL: with size 10, at most 9 characters
    // are stored.
    void put(const char *text, size_t n)
    {
        if (buf && length + 1 < size) {
            const size_t room = size - 1 - length;
            std::memcpy(buf + length, text, std::min(n, room));
        }
        length += n;
    }
    void puts(const char *text) { put(text, std::strlen(text)); }
    void printf(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        // A single formatted piece is cut at 4095 characters, so long output has to be built from
        // several calls.
        char piece[4096];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n > 0) put(piece, std::min(static_cast<size_t>(n), sizeof piece - 1));
    }
    // Returns the full length without the NUL, even when the text was cut. A result of size or
    // more therefore means that the buffer was too small.
    int finish()
    {
        if (buf) buf[std::min(length, size - 1)] = '\0';
        return static_cast<int>(length);
    }
};

// JSON text escaping, cut at `limit` output characters (an escape is never split).
void escape_into(char *out, size_t limit, const char *text)
{
    size_t n = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
        char piece[8];
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\')
            std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c == '\n')
            std::snprintf(piece, sizeof piece, "\\n");
        else if (c < 0x20)
            std::snprintf(piece, sizeof piece, "\\u%04x", c);
        else
            std::snprintf(piece, sizeof piece, "%c", c);
        // An escape is taken whole or not at all: with a limit of 55 and 54 characters written, a
        // quote would need two more, so the text ends there. The output buffer needs limit + 1
        // bytes.
        const size_t len = std::strlen(piece);
        if (n + len > limit) break;
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
}

// The records an export covers: seq first..committed, oldest first.
struct Selection {
    u64 first, last;
};

// A max of 0 means everything the ring can hold. With 200 committed and a capacity of 128, max 10
// selects 191 to 200 and max 0 selects 73 to 200. With nothing committed it returns 1 to 0, which
// the callers' loops treat as empty.
Selection select_records(u32 max)
{
    u64 n = std::min<u64>(s.committed, s.capacity);
    if (max != 0 && max < n) n = max;
    return {s.committed - n + 1, s.committed};
}

// Sequence numbers start at 1, so number 1 lies in slot 0. The stored number is compared because
// the slot may hold another record or none, for instance after the capacity changed; callers skip
// a null.
const PsxFrameTraceRecord *held(u64 seq)
{
    const PsxFrameTraceRecord &r = s_ring[(seq - 1) & (s.capacity - 1)];
    return r.seq == seq ? &r : nullptr;
}

// True for arguments an export can't use: a negative size, or a buffer without room for the NUL. A
// null buffer of size 0 passes, as that is the measuring call.
int guard(char *buf, int size)
{
    return size < 0 || (buf && size == 0);
}

} // namespace

// ---- Configuration ----

void psx_frame_trace_configure_from_env(void)
{
    // Set before anything else, so later calls of configure_once leave the settings alone.
    s.configured = 1;
    const char *on = std::getenv("PSX_FRAME_TRACE");
    // Only the first character counts: unset, empty or starting with '0' means off.
    s.enabled = on && on[0] != '\0' && on[0] != '0';
    const char *cap = std::getenv("PSX_FRAME_TRACE_CAP");
    if (cap && cap[0] != '\0') {
        const unsigned long long wanted = std::strtoull(cap, nullptr, 0);
        // Smaller or unreadable values leave the capacity as it was instead of being raised to the
        // minimum.
        if (wanted >= kMinCapacity) s.capacity = capacity_for(wanted);
    }
}

int psx_frame_trace_enabled(void)
{
    configure_once();
    return s.enabled;
}

int psx_frame_trace_set_enabled(int on)
{
    // The environment is read first; otherwise a later first use would overwrite the value set
    // here.
    configure_once();
    s.enabled = on != 0;
    return s.enabled;
}

void psx_frame_trace_set_clock(PsxFrameTraceClock clock) { s.clock = clock; }

// Drops an open record and restarts numbering at 1, but keeps the enabled state, the capacity and
// the clock.
void psx_frame_trace_reset(void)
{
    // A ring nothing was committed to since the last reset is still zero: clearing it again would
    // touch its pages, which every start does not need.
    if (s.committed) std::memset(s_ring, 0, sizeof s_ring);
    s.open = 0;
    s.opened = s.committed = s.missing = 0;
    s.highest_open_ms = 0;
    s.last_publish_ms = 0;
    s.has_publish = 0;
    s.runtime[0] = '\0';
    s.target_period_us = 0;
    std::memset(&s.pending, 0, sizeof s.pending);
}

void psx_frame_trace_session(const char *runtime, u32 period_us)
{
    // Doesn't read the environment itself, so a session announced before the trace was configured
    // or enabled is ignored.
    if (!s.enabled) return;
    s.target_period_us = period_us;
    // A null name keeps the previous one; longer names are cut at 127 characters.
    if (runtime && std::strcmp(runtime, s.runtime) != 0) std::snprintf(s.runtime, sizeof s.runtime, "%s", runtime);
}

// ---- Recording ----

int psx_frame_trace_open(void)
{
    configure_once();
    if (!s.enabled || s.open) return 0;
    std::memset(&s.pending, 0, sizeof s.pending);
    s.pending.seq = s.opened + 1;
    // Zero is a valid eye number, so "no eye failed" needs -1 and can't come from the clearing
    // above.
    s.pending.eye_failed = -1;
    const u64 now = s.clock ? s.clock() : 0;
    // Open times never go backwards, even if the clock does. Commit subtracts two of them as
    // unsigned values, which would otherwise wrap to a huge age. Without a clock they stay 0.
    s.highest_open_ms = std::max(s.highest_open_ms, now);
    s.pending.open_ms = s.highest_open_ms;
    ++s.opened;
    s.open = 1;
    return 1;
}

void psx_frame_trace_add(u32 stage, u64 us)
{
    if (!s.open || stage >= PSX_FRAME_TRACE_STAGES) return;
    // Adds up, so a stage that runs several times in one record shows its total time.
    s.pending.stages_us[stage] = saturating_add(s.pending.stages_us[stage], us);
}

int psx_frame_trace_ids(u64 guest_frame, u64 guest_cycle)
{
    if (!s.open) return 0;
    s.pending.guest_frame = guest_frame;
    s.pending.guest_cycle = guest_cycle;
    return 1;
}

void psx_frame_trace_attempt(u64 attempt, u32 shed, u32 shed_ms)
{
    if (!s.open) return;
    s.pending.attempt = attempt;
    s.pending.shed = shed;
    s.pending.shed_ms = shed_ms;
    if (shed) s.pending.flags |= PSX_FRAME_TRACE_SHED;
}

void psx_frame_trace_result(int ok, u64 pair_id, int eye_failed, const char *reason)
{
    if (!s.open) return;
    s.pending.pair_id = pair_id;
    // Any negative value is stored as -1.
    s.pending.eye_failed = eye_failed < 0 ? -1 : eye_failed;
    if (ok) {
        // Success overrides a source noted earlier, while psx_frame_trace_source fills the field
        // only as long as it is 0.
        s.pending.source = 1;
        s.pending.flags |= PSX_FRAME_TRACE_PUBLISHED;
        return;
    }
    // An unpublished result is stale; it also counts as failed only when a reason is given.
    s.pending.flags |= PSX_FRAME_TRACE_STALE;
    if (reason && reason[0]) {
        s.pending.flags |= PSX_FRAME_TRACE_FAILED;
        psx_copy_text(s.pending.failure, sizeof s.pending.failure, reason);
    }
}

int psx_frame_trace_source(u8 source)
{
    if (!s.open) return 0;
    if (s.pending.source == 0) s.pending.source = source;
    return 1;
}

void psx_frame_trace_draw(u32 eye, u32 prims, u32 tex_prims)
{
    if (!s.open || eye > 1) return;
    (eye == 0 ? s.pending.prims_l : s.pending.prims_r) = prims;
    (eye == 0 ? s.pending.tex_prims_l : s.pending.tex_prims_r) = tex_prims;
    // Overwritten by each call, not summed: after both eyes have reported, these equal the counts
    // of the eye that came last.
    s.pending.prims = prims;
    s.pending.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(u32 eye, u32 cycles)
{
    if (!s.open || eye > 1) return;
    (eye == 0 ? s.pending.cycles_l : s.pending.cycles_r) = cycles;
}

void psx_frame_trace_gpu(u64 bytes, u32 count)
{
    if (!s.open) return;
    // Both values accumulate over the record; the 32-bit count stops at its maximum instead of
    // wrapping.
    s.pending.tex_bytes += bytes;
    s.pending.vram_leaks = saturating_add(s.pending.vram_leaks, count);
}

void psx_frame_trace_xr_cadence(u32 delta_us, int fresh)
{
    if (!s.open) return;
    s.pending.xr_display_delta_us = delta_us;
    s.pending.xr_submit_fresh = fresh ? 1 : 0;
    if (!fresh) s.pending.flags |= PSX_FRAME_TRACE_XR_REPEAT;
}

int psx_frame_trace_flag(u32 bits)
{
    if (!s.open) return 0;
    s.pending.flags |= bits;
    return 1;
}

void psx_frame_trace_note(const char *note)
{
    if (s.open && note) psx_copy_text(s.pending.note, sizeof s.pending.note, note);
}

void psx_frame_trace_io(const char *note)
{
    if (!s.open) return;
    s.pending.flags |= PSX_FRAME_TRACE_IO;
    // Shares the field with psx_frame_trace_note, so the latest text wins; a null note sets just
    // the flag and keeps the text.
    if (note) psx_copy_text(s.pending.note, sizeof s.pending.note, note);
}

void psx_frame_trace_commit(void)
{
    if (!s.open) return;
    PsxFrameTraceRecord &r = s.pending;
    // A record with no stage time at all is counted as missing and flagged, unless it was shed,
    // where having no timings is expected.
    const bool timed = std::any_of(r.stages_us, r.stages_us + PSX_FRAME_TRACE_STAGES, [](u32 us) { return us != 0; });
    if (!timed && !(r.flags & PSX_FRAME_TRACE_SHED)) {
        ++s.missing;
        r.flags |= PSX_FRAME_TRACE_NO_TELEMETRY;
    }
    if (r.flags & PSX_FRAME_TRACE_PUBLISHED) {
        s.last_publish_ms = r.open_ms;
        s.has_publish = 1;
        r.pair_age_ms = 0;
    } else if (s.has_publish) {
        // Age of the last published pair, from open to open: published at 1000 ms, a stale record
        // opened at 1033 gets 33. Before the first publish it stays 0.
        r.pair_age_ms = r.open_ms - s.last_publish_ms;
    }
    ++s.committed;
    s.open = 0;
    // Overwrites the oldest record once the ring is full: with a capacity of 64, number 65 lands
    // in slot 0, where number 1 was.
    s_ring[(r.seq - 1) & (s.capacity - 1)] = r;
}

// ---- Reading ----

u32 psx_frame_trace_capacity(void) { return s.capacity; }
u64 psx_frame_trace_committed(void) { return s.committed; }
// Counts records pushed out of the ring by newer ones, not frames that went unrecorded.
u64 psx_frame_trace_dropped(void) { return s.committed > s.capacity ? s.committed - s.capacity : 0; }
u64 psx_frame_trace_missing(void) { return s.missing; }

u32 psx_frame_trace_read(PsxFrameTraceRecord *out, u32 max)
{
    // Here a max of 0 reads nothing, unlike in the exports, because out has room for just max
    // records.
    if (!out || max == 0) return 0;
    const Selection sel = select_records(max);
    u32 n = 0;
    for (u64 seq = sel.first; seq <= sel.last; ++seq)
        if (const PsxFrameTraceRecord *r = held(seq)) out[n++] = *r;
    return n;
}

const char *psx_frame_trace_stage_name(u32 stage)
{
    return stage < PSX_FRAME_TRACE_STAGES ? kStageNames[stage] : "?";
}

const char *psx_frame_trace_flag_names(u32 flags, char *out, int size)
{
    if (!out || size < 1) return "";
    size_t n = 0;
    out[0] = '\0';
    // Bits without a name are skipped, and the loop ends once only the NUL still fits.
    for (size_t bit = 0; bit < sizeof kFlagNames / sizeof kFlagNames[0] && n + 1 < static_cast<size_t>(size); ++bit) {
        if (!(flags & (1u << bit))) continue;
        const int wrote = std::snprintf(out + n, static_cast<size_t>(size) - n, "%s%s", n ? "|" : "", kFlagNames[bit]);
        // snprintf returns the length it wanted to write, so n is clamped to the final NUL when a
        // name was cut.
        if (wrote > 0) n = std::min(n + static_cast<size_t>(wrote), static_cast<size_t>(size) - 1);
    }
    return out;
}

// Passing a null buf and size 0 returns the length needed; allocate one byte more for the NUL. The
// other two exports work the same way.
int psx_frame_trace_to_json(char *buf, int size, u32 max)
{
    if (guard(buf, size)) return 0;
    Out out{buf, static_cast<size_t>(size), 0};
    char runtime[kRuntimeEscapedMax + 1];
    escape_into(runtime, kRuntimeEscapedMax, s.runtime);
    out.printf("{\"enabled\":%d,\"capacity\":%u,\"count\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"missing\":%" PRIu64
               ",\"runtime\":\"%s\",\"target_period_us\":%u,\"records\":[",
               s.enabled, s.capacity, s.committed, psx_frame_trace_dropped(), s.missing, runtime, s.target_period_us);
    const Selection sel = select_records(max);
    bool first = true;
    for (u64 seq = sel.first; seq <= sel.last; ++seq) {
        const PsxFrameTraceRecord *r = held(seq);
        if (!r) continue;
        char failure[kTextEscapedMax + 1], note[kTextEscapedMax + 1];
        escape_into(failure, kTextEscapedMax, r->failure);
        escape_into(note, kTextEscapedMax, r->note);
        out.printf("%s{\"seq\":%" PRIu64 ",\"open_ms\":%" PRIu64 ",\"guest_frame\":%" PRIu64 ",\"guest_cycle\":%" PRIu64
                   ",\"attempt\":%" PRIu64 ",\"pair_id\":%" PRIu64 ",\"pair_age_ms\":%" PRIu64
                   ",\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,\"prims\":%u,\"tex_prims\":%u,"
                   "\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,\"cycles_l\":%u,"
                   "\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%" PRIu64 ",\"flags\":%u,"
                   "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\","
                   "\"stages_us\":{",
                   first ? "" : ",", r->seq, r->open_ms, r->guest_frame, r->guest_cycle, r->attempt, r->pair_id,
                   r->pair_age_ms, r->source, r->eye_failed, r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l,
                   r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l, r->cycles_r, r->vram_leaks, r->tex_bytes,
                   r->flags, r->xr_display_delta_us, r->xr_submit_fresh, failure, note);
        for (u32 i = 0; i < PSX_FRAME_TRACE_STAGES; ++i)
            out.printf("%s\"%s\":%u", i ? "," : "", kStageNames[i], r->stages_us[i]);
        out.puts("}}");
        // Cleared only after a record was written, so skipped ones leave no stray comma.
        first = false;
    }
    out.puts("]}");
    return out.finish();
}

int psx_frame_trace_to_csv(char *buf, int size, u32 max)
{
    if (guard(buf, size)) return 0;
    Out out{buf, static_cast<size_t>(size), 0};
    // The names must stay in the order of the row format below, with streak_ms holding shed_ms.
    out.puts("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
             "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
             "xr_display_delta_us,xr_submit_fresh");
    for (const char *name : kStageNames) out.printf(",%s", name);
    out.puts(",failure,note\n");
    const Selection sel = select_records(max);
    for (u64 seq = sel.first; seq <= sel.last; ++seq) {
        const PsxFrameTraceRecord *r = held(seq);
        if (!r) continue;
        char flags[kCsvFlagsMax + 1];
        psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
        out.printf("%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64
                   ",%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%" PRIu64 ",%u,%u",
                   r->seq, r->open_ms, r->guest_frame, r->guest_cycle, r->attempt, r->pair_id, r->pair_age_ms, r->source,
                   r->eye_failed, flags, r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l, r->prims_r,
                   r->tex_prims_l, r->tex_prims_r, r->cycles_l, r->cycles_r, r->vram_leaks, r->tex_bytes,
                   r->xr_display_delta_us, r->xr_submit_fresh);
        for (u32 us : r->stages_us) out.printf(",%u", us);
        out.printf(",\"%s\",\"%s\"\n", r->failure, r->note);
    }
    return out.finish();
}

int psx_frame_trace_to_chrome_json(char *buf, int size, u32 max)
{
    if (guard(buf, size)) return 0;
    Out out{buf, static_cast<size_t>(size), 0};
    out.puts("{\"traceEvents\":[");
    const Selection sel = select_records(max);
    bool first = true;
    for (u64 seq = sel.first; seq <= sel.last; ++seq) {
        const PsxFrameTraceRecord *r = held(seq);
        if (!r) continue;
        char flags[kCsvFlagsMax + 1];
        psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
        // Only durations are recorded, so stages are laid end to end from the open time, in
        // microseconds. With open_ms 5 and stages of 300 and 200, the events start at 5000 and
        // 5300. Their positions therefore don't show when a stage really ran.
        u64 offset = 0;
        for (u32 i = 0; i < PSX_FRAME_TRACE_STAGES; ++i) {
            if (r->stages_us[i] == 0) continue;
            out.printf("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%" PRIu64 ",\"dur\":%u,\"pid\":1,\"tid\":1,"
                       "\"args\":{\"seq\":%" PRIu64 ",\"attempt\":%" PRIu64 ",\"pair_id\":%" PRIu64 ",\"flags\":\"%s\"}}",
                       first ? "" : ",", kStageNames[i], r->open_ms * 1000 + offset, r->stages_us[i], r->seq, r->attempt,
                       r->pair_id, flags);
            offset += r->stages_us[i];
            // Cleared per event rather than per record, since a record whose stages are all zero
            // writes none.
            first = false;
        }
    }
    out.puts("]}");
    return out.finish();
}
