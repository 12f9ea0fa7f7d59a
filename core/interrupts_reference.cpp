// Reference NTSC field and raster clocks for input-route comparison runs. The raster clock runs
// in GPU clocks (103,896 / 65,536 per CPU cycle, with a 16-bit fraction) through the visible and
// 200-clock parts of every scan line and decides when VBlank rises; the field clock only decides
// each field's length. Anything these clocks cannot reproduce stops the run with status 4.
#include "core/interrupts_reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/psx_video_timing.h"
#include "core/state_check.h"
#include "core/timers.h"
#include "gpu/gpu.h"

namespace {

// Selects one timing profile from the environment at start-up and keeps its state. In the raster
// profile, CPU cycles are turned into GPU clocks that step s_raster through its line phases; a
// rise adds to s_undelivered until the interrupt controller takes it. s_deadline is derived by
// running a copy of s_raster forward, so it must be searched again after a rise, a change of
// display range or mode, or a load. The field profile has no line state: the controller reads the
// current duration and then asks for the next one.
constexpr u64 kClockNum = PSX_GPU_CLOCKS_PER_CYCLE_NUM;
// 1,056 phases are 528 lines, two more than a pair of 263-line fields.
constexpr u32 kDeadlineSearchPhases = 1056;
constexpr u32 kBlankPartClocks = 200;
// Phase 0 lasts this many clocks less the parity bit. With the 200-clock part, lines alternate
// between 3,413 and 3,412 clocks.
constexpr u32 kLineClocks = 3213;

// Phase 0 is the visible part of a line and phase 1 the 200-clock part. The fraction equals the
// low 16 bits of cycle times kClockNum, a rule raster_valid checks.
struct Raster {
    u64 cycle, rise_cycle;
    u32 fraction, clocks_left, phase, parity, line, lines, field, display_mode;
    u32 y1, y2, in_vblank, rises, display_start, display_line, readout_line, vblank_field;
};

// The remainder is how far the rounded-up duration overshot the field, in 1/65,536 GPU clocks;
// line_phase carries half a clock between fields.
struct FieldClock {
    u32 remainder, line_phase, odd, duration;
};

enum class Profile { kNone, kField, kRaster };

Profile s_profile = Profile::kNone;
bool s_gpustat_model = false;
Raster s_raster;
FieldClock s_field;
// Rises the raster has produced and the controller has not yet delivered as an edge.
u32 s_undelivered = 0;
// An absolute CPU cycle, not a distance, so it stays valid while the raster advances towards it.
u64 s_deadline = PSX_NO_DEADLINE;
bool s_loaded_without_raster = false;

[[noreturn]] void stop(const char *line) { psx_profile_stop(PSX_PROFILE_STOP_UNSUPPORTED, "%s", line); }

Raster cold_raster()
{
    Raster r{};
    r.clocks_left = 3212;
    r.lines = 263;
    r.in_vblank = 1;
    r.y1 = 16;
    r.y2 = 256;
    return r;
}

// Equals one interrupts_field_next step from a zeroed clock without interlace: 897,356 + 131 =
// 897,487 clocks, rounded up to 566,122 cycles with 103,280 left over.
constexpr FieldClock kFirstField = {103280, 1, 0, 566122};

// ---- Raster stepping ----

struct LineEvent {
    int kind; // 0 none, 1 the 200-clock part begins, 2 the in-VBlank level changed
    u32 level;
    bool rose;
};

void readout_update(Raster &r)
{
    const bool interlaced480 = (r.display_mode & 0x24) == 0x24;
    const u32 line = interlaced480 ? r.display_line * 2 + r.vblank_field : r.display_line;
    r.readout_line = (line + r.display_start) & 0x1FF;
    r.display_line = (r.display_line + 1) & 0x1FF;
}

// Sets the VBlank level for the line just entered and the line being read out. The rose flag is
// set just on a change from 0 to 1, which is what counts as a VBlank.
LineEvent enter_line(Raster &r)
{
    LineEvent e{0, 0, false};
    bool readout_set = false;
    if (r.line == r.y2 && !r.in_vblank) {
        r.in_vblank = 1;
        r.display_line = 0;
        // With y2 at 256 the field bit flips later, on the field's last line, so the opposite
        // value is latched here for the coming picture.
        r.vblank_field = (r.display_mode & 0x24) == 0x24 ? r.field ^ 1 : 0;
        // An empty range enters and leaves VBlank on the same line, so it reports no event and
        // yields no deadline.
        if (r.y1 == r.y2) {
            r.in_vblank = 0;
        } else {
            e = LineEvent{2, 1, true};
        }
    } else if (r.line == r.y2) {
        if (r.line == r.y1) {
            r.in_vblank = 0;
            e = LineEvent{2, 0, false};
        } else {
            r.readout_line = r.display_start;
            readout_set = true;
        }
    } else if (r.line == r.y1) {
        const bool was = r.in_vblank != 0;
        r.in_vblank = 0;
        if (was)
            e = LineEvent{2, 0, false};
    }
    if (!readout_set) {
        r.readout_line = r.display_start;
        if (!r.in_vblank)
            readout_update(r);
    }
    return e;
}

// Ends the current phase; answers the line event it produces.
LineEvent end_phase(Raster &r)
{
    if (r.phase == 0) {
        r.phase = 1;
        r.clocks_left = kBlankPartClocks;
        return LineEvent{1, 0, false};
    }
    r.phase = 0;
    r.parity ^= 1;
    r.clocks_left = kLineClocks - r.parity;
    r.line++;
    // The field flips on entering the last line, before the wrap below uses it to size the next
    // field: field 1 gets 262 lines and field 0 gets 263. Without interlace it stays 0.
    if (r.line == r.lines - 1)
        r.field = (r.display_mode & 0x20) ? r.field ^ 1 : 0;
    if (r.line >= r.lines) {
        r.line = 0;
        r.lines = 263 - r.field;
    }
    return enter_line(r);
}

// Works on a copy, so no timer events are sent and the live raster does not move. If no rise is
// found, as with y2 at 300, which is past the last line, the result stays PSX_NO_DEADLINE.
void search_deadline()
{
    Raster r = s_raster;
    u64 clocks = 0;
    s_deadline = PSX_NO_DEADLINE;
    for (u32 i = 0; i < kDeadlineSearchPhases; i++) {
        clocks += r.clocks_left;
        if (end_phase(r).rose) {
            const u64 cycles = psx_gpu_clocks_to_cycles(clocks, s_raster.fraction);
            if (cycles != PSX_NO_DEADLINE)
                s_deadline = s_raster.cycle + cycles;
            return;
        }
    }
}

void line_event(const LineEvent &e, u64 at)
{
    if (e.kind == 0 || !timers_source_raster_enabled())
        return;
    timers_source_raster_event(at, e.kind, e.level);
}

// ---- Raster image validation ----

bool raster_valid(const Raster &r, bool quiet)
{
    // Cycle 1, for example, requires a fraction of 38,360. The product may wrap without harm,
    // since just its low 16 bits are used.
    const u32 want = (u32)((r.cycle * kClockNum) & 0xFFFF);
    if (r.fraction != want) {
        if (!quiet)
            std::fprintf(stderr,
                         "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                         r.fraction, (unsigned long long)r.cycle, want);
        return false;
    }
    // Advancing ends a phase as soon as its clocks are used up, so a resting raster has at least
    // one left.
    if (r.clocks_left < 1 || r.clocks_left > kLineClocks || (r.phase == 1 && r.clocks_left > kBlankPartClocks))
        return false;
    if (r.phase > 1 || r.parity > 1 || r.field > 1 || r.in_vblank > 1 || r.vblank_field > 1)
        return false;
    if ((r.lines != 262 && r.lines != 263) || r.line >= r.lines)
        return false;
    // Bit 3 selects PAL, which the GP1 handler refuses as well.
    if (r.display_mode > 255 || (r.display_mode & 8))
        return false;
    if (r.y1 >= 1024 || r.y2 >= 1024)
        return false;
    if (r.display_start >= 512 || r.display_line >= 512 || r.readout_line >= 512)
        return false;
    return r.cycle >= r.rise_cycle;
}

// The word order is the saved format and must match raster_get: two 64-bit cycles and sixteen
// words make 80 bytes.
void raster_put(u8 *p, const Raster &r)
{
    psx_le64_put(p, r.cycle);
    psx_le64_put(p + 8, r.rise_cycle);
    const u32 words[16] = {r.fraction,  r.clocks_left, r.phase, r.parity,        r.line,         r.lines,
                           r.field,     r.display_mode, r.y1,   r.y2,            r.in_vblank,    r.rises,
                           r.display_start, r.display_line, r.readout_line, r.vblank_field};
    for (int i = 0; i < 16; i++)
        psx_le32_put(p + 16 + 4 * i, words[i]);
}

Raster raster_get(const u8 *p)
{
    Raster r{};
    r.cycle = psx_le64_get(p);
    r.rise_cycle = psx_le64_get(p + 8);
    u32 *words[16] = {&r.fraction,     &r.clocks_left, &r.phase, &r.parity,        &r.line,         &r.lines,
                      &r.field,        &r.display_mode, &r.y1,   &r.y2,            &r.in_vblank,    &r.rises,
                      &r.display_start, &r.display_line, &r.readout_line, &r.vblank_field};
    for (int i = 0; i < 16; i++)
        *words[i] = psx_le32_get(p + 16 + 4 * i);
    return r;
}

// The raster must have been advanced to the committed cycle first, or a register access would be
// applied at the wrong line.
void require_synchronized(const char *line)
{
    if (s_raster.cycle != psx_cycle_count)
        stop(line);
}

bool named(const char *value) { return value != nullptr && *value != '\0'; }

constexpr const char *kRasterModel = "octoshock-2.2.2-ntsc-raster";

// An empty variable counts as unset. Otherwise the name must match exactly and an input route must
// be set, or the run stops; the status model also needs the raster profile.
void select_profiles()
{
    const bool route = std::getenv("PSX_INPUT_ROUTE_FILE") != nullptr;
    const char *field = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    s_profile = Profile::kNone;
    if (named(field)) {
        if (route && std::strcmp(field, kRasterModel) == 0)
            s_profile = Profile::kRaster;
        else if (route && std::strcmp(field, "octoshock-2.2.2-ntsc-fields") == 0)
            s_profile = Profile::kField;
        else
            stop("[input-field-clock] invalid model or missing input route\n");
    }
    const char *status = std::getenv("PSX_GPU_STATUS_MODEL");
    s_gpustat_model = false;
    if (named(status)) {
        if (s_profile != Profile::kRaster || std::strcmp(status, "octoshock-2.2.2-raster") != 0)
            stop("[input-raster-status] invalid model or missing NTSC raster clock\n");
        s_gpustat_model = true;
    }
}

} // namespace

extern "C" {

// Finds the smallest cycle count that completes the given clocks, counting the fraction already
// gathered: 200 clocks from fraction 0 need 127 cycles, since 126 fall just short.
u64 psx_gpu_clocks_to_cycles(u64 clocks, u32 fraction)
{
    // The bound keeps the shift by 16 and the rounding term within 64 bits.
    if (clocks > (PSX_NO_DEADLINE >> 17))
        return PSX_NO_DEADLINE;
    const u64 scaled = clocks << 16;
    if (scaled <= fraction)
        return 0;
    const u64 cycles = (scaled - fraction + kClockNum - 1) / kClockNum;
    return cycles >= 0xFFFFFFFFull ? PSX_NO_DEADLINE : cycles;
}

void interrupts_reference_init(void)
{
    // Must come first, because the starting field clock and the deadline search depend on the
    // chosen profile.
    select_profiles();
    s_raster = cold_raster();
    s_field = s_profile == Profile::kField ? kFirstField : FieldClock{};
    s_undelivered = 0;
    s_deadline = PSX_NO_DEADLINE;
    s_loaded_without_raster = false;
    if (s_profile == Profile::kField)
        std::fprintf(stderr, "[input-field-clock] experimental cold-boot NTSC field durations; first=%u, ratio=103896/65536\n",
                     kFirstField.duration);
    if (s_profile == Profile::kRaster) {
        search_deadline();
        std::fprintf(stderr,
                     "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=%llu; native IRQ "
                     "deferral/GPUSTAT/timers retained\n",
                     (unsigned long long)s_deadline);
    }
    if (s_gpustat_model)
        std::fputs("[input-raster-status] experimental source GPUSTAT31/13; native readiness and rendering retained\n",
                   stderr);
}

int interrupts_raster_comparison_active(void) { return s_profile == Profile::kRaster; }

int interrupts_field_clock_active(void) { return s_profile == Profile::kField; }

// Reads the environment and not s_profile, so it can answer before interrupts_reference_init has
// run.
int interrupts_raster_profile_requested(void)
{
    const char *field = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    return std::getenv("PSX_INPUT_ROUTE_FILE") != nullptr && field != nullptr && std::strcmp(field, kRasterModel) == 0;
}

int interrupts_gpustat_model_active(void) { return s_gpustat_model; }

void interrupts_raster_advance(u32 cycles)
{
    if (s_profile != Profile::kRaster)
        return;
    Raster &r = s_raster;
    // From fraction 0, 100 cycles give 158 whole clocks and a new fraction of 34,912.
    const u64 acc = (u64)cycles * kClockNum + r.fraction;
    const u64 run = acc >> 16;
    const u32 rises_before = r.rises;
    u64 done = 0;
    while (run - done >= r.clocks_left) {
        done += r.clocks_left;
        // r.cycle and r.fraction keep their starting values until the loop ends, so each event is
        // timed from one origin and rounding does not build up.
        const u64 at = r.cycle + psx_gpu_clocks_to_cycles(done, r.fraction);
        const LineEvent e = end_phase(r);
        if (e.rose) {
            r.rises++;
            r.rise_cycle = at;
        }
        line_event(e, at);
    }
    r.clocks_left -= (u32)(run - done);
    r.fraction = (u32)(acc & 0xFFFF);
    r.cycle += cycles;
    // Runs after the loop, so the timers receive the line events before the end of the interval.
    if (timers_source_raster_enabled())
        timers_source_raster_finish(r.cycle);
    if (r.rises != rises_before) {
        // A new deadline is needed just after a rise. The stop comes first because a second
        // waiting rise cannot be represented.
        s_undelivered += r.rises - rises_before;
        if (s_undelivered > 1)
            stop("[input-raster-clock] more than one undelivered VBlank; comparison unsupported\n");
        search_deadline();
    }
}

u64 interrupts_raster_deadline(void) { return s_deadline; }

u64 interrupts_raster_rise_cycle(void) { return s_raster.rise_cycle; }

u64 interrupts_raster_cycle(void) { return s_raster.cycle; }

u32 interrupts_raster_undelivered(void) { return s_undelivered; }

void interrupts_raster_take_rise(void)
{
    if (s_undelivered > 0)
        s_undelivered--;
}

// Requires the raster to match the committed cycle even for commands it then ignores. The top two
// bits of the command byte are dropped.
void interrupts_raster_gp1(u32 word)
{
    if (s_profile != Profile::kRaster)
        return;
    require_synchronized("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n");
    Raster &r = s_raster;
    switch ((word >> 24) & 0x3F) {
    case 0x00:
        r.display_mode = 0;
        r.y1 = 16;
        r.y2 = 256;
        r.display_start = 0;
        break;
    case 0x05:
        r.display_start = (word >> 10) & 0x1FF;
        // Returns early, since the display start changes which line is read and not when VBlank
        // rises.
        return;
    case 0x07:
        r.y1 = word & 0x3FF;
        r.y2 = (word >> 10) & 0x3FF;
        break;
    case 0x08:
        if (word & 8)
            stop("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n");
        r.display_mode = word & 0xFF;
        break;
    default:
        return;
    }
    // A new range or mode can move the next rise, so the deadline is searched before the devices
    // are synchronized.
    search_deadline();
    g_psx_cycle_fast_limit = 0;
    psx_devices_mmio_sync();
}

int interrupts_raster_gpu_status(u32 *out)
{
    if (!s_gpustat_model)
        return 0;
    require_synchronized("[input-raster-status] unsynchronized GPUSTAT read\n");
    if (out)
        *out = ((s_raster.readout_line & 1u) << 31) | (s_raster.field == 0 ? 1u << 13 : 0);
    return 1;
}

// Checked at each use, so a switch to PAL during the run stops it here.
u32 interrupts_field_duration(void)
{
    if (gpu_video_standard_is_pal())
        stop("[input-field-clock] NTSC comparison profile cannot run PAL display mode\n");
    return s_field.duration;
}

// With interlace, fields alternate between 262 and 263 lines. Half a clock per line goes through
// line_phase and the rounding excess through remainder, so neither error builds up. After the
// first field, without interlace, the step gives 897,488 clocks, a duration of 566,121 and a
// remainder of 37,128.
void interrupts_field_next(void)
{
    FieldClock &f = s_field;
    u32 base = 897356, lines = 263;
    if (gpu_display_is_interlaced() && !f.odd) {
        f.odd = 1;
        base = 893944;
        lines = 262;
    } else {
        f.odd = 0;
    }
    const u32 s = lines + f.line_phase;
    // The bases count 3,412 clocks per line (263 × 3,412 = 897,356), so the extra half clock per
    // line is added here.
    f.line_phase = s & 1;
    const u64 clocks = base + (s >> 1);
    const u64 total = clocks * 65536 - f.remainder;
    // Rounds up to whole CPU cycles; the next line saves the excess, which the following field
    // subtracts.
    f.duration = (u32)((total + kClockNum - 1) / kClockNum);
    f.remainder = (u32)((u64)f.duration * kClockNum - total);
}

void interrupts_field_wire_get(u32 out[5])
{
    out[0] = s_field.remainder;
    out[1] = s_field.line_phase;
    out[2] = s_field.odd;
    out[3] = s_field.duration;
    out[4] = s_undelivered;
}

int interrupts_field_wire_validate(const u32 in[5])
{
    // The longest field: 263 lines and a carried half line of GPU clocks, rounded up.
    constexpr u64 kLongestField = (897488ull * 65536 + kClockNum - 1) / kClockNum;
    psx_state::FieldCheck c("interrupt timing");
    c.at_most("field remainder", in[0], kClockNum - 1);
    c.flag("field line phase", in[1]);
    c.flag("field odd", in[2]);
    c.at_most("field duration", in[3], kLongestField);
    c.flag("undelivered VBlanks", in[4]);
    return c.ok();
}

// Stores the words unchecked, so interrupts_field_wire_validate has to accept them first.
void interrupts_field_wire_set(const u32 in[5])
{
    s_field = FieldClock{in[0], in[1], in[2], in[3]};
    s_undelivered = in[4];
}

// Applies to the field profile too, although that profile does not use the raster state.
int interrupts_reference_restore_refused(void) { return s_profile != Profile::kNone && s_loaded_without_raster; }

// interrupts_raster_wire_read replaces the raster but leaves the old deadline in place, so this
// call has to follow it.
void interrupts_note_state_load(int raster_present)
{
    s_loaded_without_raster = !raster_present;
    if (s_profile == Profile::kRaster)
        search_deadline();
}

void interrupts_raster_wire_write(u8 *out) { raster_put(out, s_raster); }

int interrupts_raster_wire_read(const u8 *payload, u32 length)
{
    if (payload == nullptr || length != PSX_RASTER_WIRE_BYTES)
        return 0;
    // Decoded into a local first, so a refused image leaves the running raster untouched.
    const Raster r = raster_get(payload);
    if (!raster_valid(r, false))
        return 0;
    s_raster = r;
    return 1;
}

int interrupts_raster_image_valid(const u8 *image) { return raster_valid(raster_get(image), false); }

// Does no checking of its own; the caller must have passed the image through
// interrupts_raster_image_valid.
void interrupts_raster_take_image(const u8 *image, u32 undelivered)
{
    s_raster = raster_get(image);
    s_undelivered = undelivered;
    search_deadline();
    psx_next_service_cycle = 0;
}

// Changes one field and nothing that depends on it. After a fraction or cycle change the two no
// longer agree, so raster_valid would refuse the image; it does not check rises.
int interrupts_raster_perturb(const char *name)
{
    if (name == nullptr)
        return 0;
    if (std::strcmp(name, "raster_fraction") == 0) {
        s_raster.fraction++;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.fraction -> %u\n", s_raster.fraction);
        return 1;
    }
    if (std::strcmp(name, "raster_cycle") == 0) {
        s_raster.cycle++;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.cycle -> %llu\n",
                     (unsigned long long)s_raster.cycle);
        return 1;
    }
    if (std::strcmp(name, "raster_rises") == 0) {
        s_raster.rises++;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.rises -> %u\n", s_raster.rises);
        return 1;
    }
    return 0;
}

void interrupts_observer_field_state(s64 out[3])
{
    out[0] = interrupts_get_cycles_since_vblank();
    if (s_profile == Profile::kRaster) {
        // Before the first rise rise_cycle is 0, so a cold start reports the deadline itself.
        out[1] = s_deadline == PSX_NO_DEADLINE ? -1 : (s64)(s_deadline - s_raster.rise_cycle);
        out[2] = s_raster.field;
    } else if (s_profile == Profile::kField) {
        out[1] = s_field.duration;
        out[2] = s_field.odd;
    } else {
        out[1] = g_psx_vblank_cycles;
        out[2] = -1;
    }
}

} // extern "C"
