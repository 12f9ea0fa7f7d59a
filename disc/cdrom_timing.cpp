// CD-ROM reset and timing: `cdrom_init` with the PSX_CD_ switches that select pieces of the
// reference drive model (each bad value or unqualified combination ends the program with exit
// status 2), the source-clock draws, the seek time and its uses, and the speed settings.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

// Turns the environment switches into model flags and answers how many cycles a seek, a sector or
// a Pause takes. cdrom_init reads the switches first, because the disc and lid state it sets
// afterwards depend on them. The delay functions then combine those flags with the live registers,
// the read position and the modelled head. Under the source clock the jitter comes from one shared
// tape position, so each draw shifts the ones after it, and the number and order of draws must
// stay the same for a run to repeat.
int s_source_firmware_model = 0;
int s_source_xa_eof_model = 0;
int s_source_cold_status_model = 0;
int s_source_toc_seek_model = 0;
int s_source_explicit_seek_model = 0;
int s_source_read_pipeline = 0;
int s_source_clock = 0;
int s_nymashock_drive = 0;
int s_cd_27_lid_model = 0;
int s_cd_242_lid_model = 0;
int s_cd_262_lid_status = 0;
int s_cd_reset_seek_draw_first = 0;
int s_source_fifo_model = 0;
int s_cd_210_lid_model = 0;
SourceCdda source_cdda;

SourceTape s_source_clock_tape;
u32 s_source_clock_calls = 0;
u64 s_source_command_due = 0;
u64 s_source_ready_due = 0;
u64 s_source_reset_due = 0;
s32 s_source_command_phase = -1;
s32 s_source_args_remaining = 0;
s32 source_reset_phase = 0;
s32 s_source_read_start_lba = 0;
s32 source_drive_head_valid = 0;
s32 source_drive_head_lba = 0;
s32 source_drive_head_target = 0;
// The largest u64, so no cycle count lies beyond it while the head has no step due.
u64 source_drive_head_due = ~0ull;
s32 source_drive_hold_logical = 0;
s32 source_drive_subq_lba = -1;

// 1 leaves delays as computed, a larger value divides them, and 0 makes accelerated_delay use
// g_instant_max_per_frame instead.
s32 g_disc_speed_divisor = 1;
s32 g_game_divisor = 1;
s32 g_instant_max_per_frame = 32;

namespace {

constexpr const char *kReferenceRevision = "octoshock-2.2.2";
constexpr u32 kMotorSpinUp = 33'868'800;
constexpr u32 kSeekFloor = 20'000;
constexpr u32 kLongSeekSectors = 2'250;
constexpr u32 kLongSeekSurcharge = 10'160'640;
constexpr u32 kPausedSurchargeDouble = 1'237'952;
constexpr u32 kPausedSurchargeSingle = 2'475'904;
constexpr u32 kShortSeekSurchargeDouble = 903'168;
constexpr u32 kShortSeekSurchargeSingle = 1'806'336;
constexpr u32 kSeekJitter = 25'000;
constexpr u32 kPauseJitter = 100'000;

struct DriveModel {
    const char *name;
    int *lid_switch; // null for the nymashock revisions
};

const DriveModel kDriveModels[] = {
    {"octoshock-2.7", &s_cd_27_lid_model},   {"octoshock-2.4.2", &s_cd_242_lid_model},
    {"octoshock-2.6.2", &s_cd_262_lid_status}, {"nymashock-1.29.0", nullptr},
    {"nymashock-1.32.1", nullptr},
};

const char *env_value(const char *name)
{
    // Unset and empty look alike to callers, which need only test the first character.
    const char *v = std::getenv(name);
    return v ? v : "";
}

bool is(const char *value, const char *wanted) { return std::strcmp(value, wanted) == 0; }

// The five on/off model switches: unset, empty or "default" is off, the reference revision on.
void read_model_switches()
{
    // Both accepted cases write the flag, so a second cdrom_init does not inherit a switch from
    // the first.
    struct {
        const char *name;
        int *value;
    } const switches[] = {
        {"PSX_CD_FIRMWARE_MODEL", &s_source_firmware_model},
        {"PSX_CD_XA_EOF_MODEL", &s_source_xa_eof_model},
        {"PSX_CD_COLD_STATUS_MODEL", &s_source_cold_status_model},
        {"PSX_CD_TOC_SEEK_MODEL", &s_source_toc_seek_model},
        {"PSX_CD_EXPLICIT_SEEK_MODEL", &s_source_explicit_seek_model},
    };
    for (const auto &s : switches) {
        const char *v = env_value(s.name);
        if (!*v || is(v, "default"))
            *s.value = 0;
        else if (is(v, kReferenceRevision))
            *s.value = 1;
        else
            cd_fatal("[CDROM] Unsupported %s=%s\n", s.name, v);
    }
}

void reset_source_clock()
{
    // Freeing also clears the tape's count and position, so a newly loaded tape is drawn from its
    // first word.
    cd_tape_free(&s_source_clock_tape);
    s_source_clock = 0;
    s_source_clock_calls = 0;
    s_source_command_due = s_source_ready_due = s_source_reset_due = 0;
    s_source_command_phase = -1;
    s_source_args_remaining = 0;
    source_reset_phase = 0;
    source_drive_head_valid = 0;
    source_drive_head_lba = 0;
    source_drive_head_target = 0;
    source_drive_head_due = ~0ull;
    source_drive_hold_logical = 0;
    source_drive_subq_lba = -1;
}

void read_source_clock()
{
    // Done before the early return, so an init with no tape named turns off a clock left from an
    // earlier one.
    reset_source_clock();
    const char *tape = env_value("PSX_CD_SOURCE_CLOCK_TAPE");
    if (!*tape)
        return;
    // These three flags must already have been read; read_switches sets them before calling here.
    const bool models = s_source_read_pipeline && s_source_explicit_seek_model && s_source_toc_seek_model;
    if (!models || !cd_tape_load(&s_source_clock_tape, tape))
        cd_fatal("[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n");
    s_source_clock = 1;
}

void read_tape_extension()
{
    const char *path = env_value("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION");
    if (!*path)
        return;
    SourceTape extension{};
    const SourceTape &running = s_source_clock_tape;
    // The clock test comes first, so nothing is loaded without a running tape. The extension must
    // be strictly longer, and its first running.count words must hash to the running identity: a
    // 1000-word tape can be replaced by a 1500-word one that starts with the same 1000 words.
    const bool ok = s_source_clock && cd_tape_load(&extension, path) && extension.count > running.count &&
                    cd_tape_identity_matches(&extension, running.identity, running.count, running.position);
    if (!ok) {
        cd_tape_free(&extension);
        cd_fatal("[CDROM] Source clock extension must preserve the entire original tape prefix\n");
    }
    // Carrying the position over makes the next draw use the word it would have used before. The
    // struct copy then hands the word buffer to the running tape, so the old buffer is freed first
    // and `extension` must not be freed afterwards.
    extension.position = running.position;
    cd_tape_free(&s_source_clock_tape);
    s_source_clock_tape = extension;
}

void read_drive_model()
{
    s_nymashock_drive = s_cd_27_lid_model = s_cd_242_lid_model = s_cd_262_lid_status = 0;
    s_cd_reset_seek_draw_first = 0;
    const char *v = env_value("PSX_CD_DRIVE_MODEL");
    if (!*v)
        return;
    const DriveModel *model = nullptr;
    for (const DriveModel &m : kDriveModels)
        if (is(v, m.name))
            model = &m;
    if (!model)
        cd_fatal("[CDROM] Unsupported PSX_CD_DRIVE_MODEL=%s\n", v);
    if (!s_source_clock)
        cd_fatal("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n");
    s_nymashock_drive = 1;
    // The octoshock entries switch on one lid flag and the jitter-first order; the nymashock
    // entries leave both off.
    if (model->lid_switch) {
        *model->lid_switch = 1;
        s_cd_reset_seek_draw_first = 1;
    }
}

// Overrides the order that read_drive_model chose, so it has to run after it; when unset, the
// model's own order stands.
void read_draw_order()
{
    const char *v = env_value("PSX_CD_INIT_DRAW_ORDER");
    if (!*v)
        return;
    if (!s_nymashock_drive)
        cd_fatal("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n");
    if (is(v, "jitter-first"))
        s_cd_reset_seek_draw_first = 1;
    else if (is(v, "floor-first"))
        s_cd_reset_seek_draw_first = 0;
    else
        cd_fatal("[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=%s\n", v);
}

void read_cdda_model()
{
    source_cdda = SourceCdda{};
    const char *v = env_value("PSX_CD_CDDA_MODEL");
    if (!*v)
        return;
    if (!is(v, "octoshock-2.3") || !s_source_clock)
        cd_fatal("[CDROM] Invalid source CDDA model or missing clock\n");
    source_cdda.enabled = 1;
}

// The order matters: the pipeline flag is needed by the clock, the clock by the extension, the
// drive model and the CDDA model, and the drive model by the draw order.
void read_switches()
{
    read_model_switches();
    s_source_read_pipeline = is(env_value("PSX_CD_READ_START_MODEL"), "octoshock-2.2.2-pipeline");
    read_source_clock();
    read_tape_extension();
    read_drive_model();
    read_draw_order();
    read_cdda_model();
    s_source_fifo_model = is(env_value("PSX_CD_DMA_MODEL"), kReferenceRevision);
}

// Saturates at the largest positive s32, so a delay kept in a signed 32-bit field cannot turn
// negative.
u32 cap(u64 cycles) { return cycles > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)cycles; }

bool double_speed() { return (mode_reg & 0x80) != 0; }

// The origin of the seek before a read under the source clock; a valid head is where the laser
// is, and the seek leaves it invalid.
s32 source_implicit_origin()
{
    const s32 p = read_position_lba() < 0 ? 0 : read_position_lba();
    // During a read the origin lies two sectors past the logical position: 100 gives 102.
    s32 origin = reading ? p + 2 : p;
    if (s_nymashock_drive && source_drive_head_valid) {
        head_bring_to_now();
        origin = source_drive_head_lba;
    }
    // Because of this side effect, call it once per seek; a second call would fall back to the
    // logical position.
    source_drive_head_valid = 0;
    return origin;
}

constexpr u32 kCddaPauseLag = 4;

// The position a Pause completes at under the models; false when the idle delay applies.
bool pause_position(s32 &c)
{
    // Steps back by the sectors played, at most four: from cdda_lba 1000, a count of 2 gives 998
    // and a count of 10 gives 996. The play and read positions are both moved, so they agree.
    if (source_cdda.enabled && cdda_playing) {
        const s32 played = source_cdda.sector_count < 0 ? 0 : source_cdda.sector_count;
        c = cdda_lba - (played < (s32)kCddaPauseLag ? played : (s32)kCddaPauseLag);
        cdda_lba = c;
        set_read_position(c);
    } else if (reading) {
        c = read_position_lba();
    } else if (s_nymashock_drive && (stat_reg & 0x02) && !s_source_seek_paused) {
        // Motor on, not reading and not already paused: the modelled head, brought up to the
        // current cycle, takes precedence over the logical position.
        c = read_position_lba();
        if (source_drive_head_valid) {
            head_bring_to_now();
            c = source_drive_head_lba - (source_drive_hold_logical ? 2 : 0);
        }
        set_read_position(c);
    } else if (!(stat_reg & 0xA0)) {
        return false;
    } else {
        c = last_sector_lba;
    }
    return true;
}

} // namespace

// Does not return. Callers rely on that, for example read_drive_model, which uses `model` after
// its null check.
void cd_fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    std::exit(2);
}

// Uniform draw from 0 to n inclusive. The mask is n with every lower bit filled in, and masked
// words above n are rejected rather than wrapped, which would favour small values. For n = 25000
// the mask is 32767, so 25001 to 32767 are skipped, each using up a tape word.
u32 source_clock_random(u32 n)
{
    u32 mask = n;
    for (int shift = 1; shift < 32; shift <<= 1)
        mask |= mask >> shift;
    SourceTape &tape = s_source_clock_tape;
    for (;;) {
        // Also reached when no tape is loaded, since its count is 0; draw only while the source
        // clock is on.
        if (tape.position >= tape.count)
            cd_fatal("[CDROM] Source clock random tape exhausted at word %u\n", tape.position);
        const u32 w = tape.words[tape.position++] & mask;
        if (w <= n) {
            // Counts accepted draws, while the tape position counts words, so the two drift apart
            // with each rejection.
            ++s_source_clock_calls;
            return w;
        }
    }
}

// Depends on its arguments alone. With the motor on, 1000 to 4000 is 3000 sectors: 3000 * 1568 /
// 15 = 313600, plus the long surcharge, gives 10474240 cycles. With the motor off the distance is
// measured from sector 0 and the spin-up is added.
u32 cd_seek_cycles(s32 origin, s32 target, bool motor_on, bool paused, bool double_spd, bool drive_model)
{
    // Widened before subtracting, so distant s32 positions cannot overflow.
    const s64 span = motor_on ? (s64)target - origin : (s64)target;
    const u64 d = (u64)(span < 0 ? -span : span);
    const u64 travel = d * 1'568 / 15;
    // The floor covers distances up to 191 sectors (19965 cycles); 192 gives 20070.
    u64 cycles = travel < kSeekFloor ? kSeekFloor : travel;
    if (!motor_on)
        cycles += kMotorSpinUp;
    // At most one surcharge applies: a long seek hides the pause surcharge, and a pause hides the
    // short-seek one.
    if (d >= kLongSeekSectors)
        cycles += kLongSeekSurcharge;
    else if (paused)
        cycles += double_spd ? kPausedSurchargeDouble : kPausedSurchargeSingle;
    else if (drive_model && d >= 3 && d <= 11)
        cycles += double_spd ? kShortSeekSurchargeDouble : kShortSeekSurchargeSingle;
    return cap(cycles);
}

u32 seek_time_cycles(s32 origin, s32 target)
{
    return cd_seek_cycles(origin, target, (stat_reg & 0x02) != 0, s_source_seek_paused != 0, double_speed(),
                          s_nymashock_drive != 0);
}

// With divisor 2, 40000 cycles become 20000 before the minimum is applied. With divisor 0 the
// input is ignored and each delay is an equal share of a frame, so g_instant_max_per_frame must
// not be 0.
u32 accelerated_delay(u32 cycles)
{
    const u32 d = g_disc_speed_divisor != 0 ? cycles / (u32)g_disc_speed_divisor
                                            : kFrameCycles / (u32)g_instant_max_per_frame;
    return d < kMinimumDelay ? kMinimumDelay : d;
}

u32 sector_period_cycles() { return double_speed() ? kDoubleSpeedSector : kSingleSpeedSector; }

u32 implicit_read_seek_cycles()
{
    // Under the clock a read pays for a seek and a draw even with no Setloc pending; its target is
    // then the current position.
    if (s_source_clock) {
        const s32 p = read_position_lba() < 0 ? 0 : read_position_lba();
        const s32 target = setloc_pending ? (s_setloc_lba < 0 ? 0 : s_setloc_lba) : p;
        return cap((u64)seek_time_cycles(source_implicit_origin(), target) + source_clock_random(kSeekJitter));
    }
    if (!setloc_pending)
        return 0;
    const s32 p = read_position_lba() < 0 ? 0 : read_position_lba();
    const u32 seek = seek_time_cycles(p, s_setloc_lba);
    // A seek during an XA stream keeps its full length, whatever the speed divisor.
    return xa_stream_active ? seek : accelerated_delay(seek);
}

// Besides computing the delay it moves the read position and may draw from the tape, so call it
// once per Pause.
u32 source_pause_complete_delay_cycles()
{
    s32 c = 0;
    if (!pause_position(c))
        return 5'000;
    if (reading && s_source_clock) {
        // Backs up two sectors, but not past the start of the read: from 100, a start of 50 gives
        // 98 and a start of 99 gives 99.
        c = c - 2 > s_source_read_start_lba ? c - 2 : s_source_read_start_lba;
        set_read_position(c);
    }
    const s64 position = c < 0 && !s_nymashock_drive ? 0 : c;
    // At double speed, position 4500 gives 42596 + 1124584 = 1167180 cycles; single speed doubles
    // it.
    s64 delay = position * 42'596 / 4'500 + 1'124'584;
    if (!double_speed())
        delay *= 2;
    if (s_nymashock_drive) {
        // The head is parked at the pause position, so the next implicit seek starts from there.
        source_drive_head_valid = 1;
        source_drive_head_lba = c;
        source_drive_head_target = c;
        source_drive_head_due = psx_cycle_count + sector_period_cycles();
        delay += source_clock_random(kPauseJitter);
    }
    // Tested before the cast, because a negative delay would become a huge unsigned one and be
    // capped to the maximum.
    return delay < 0 ? 0 : cap((u64)delay);
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

// The switches come first, since the status and tray model below read them. Clearing the rings
// precedes the final trace call, which would otherwise be wiped.
void cdrom_init(const char *disc_path)
{
    read_switches();
    reset_registers();
    // g_game_divisor is left alone; it takes effect at cdrom_notify_game_started.
    g_disc_speed_divisor = 1;
    s_source_seek_paused = 0;
    reset_drive_state();
    if (disc_path) {
        close_disc();
        s_iso_handle = iso_open(disc_path);
    }
    if (s_iso_handle) {
        // Both values have the motor bit 0x02, so a first seek pays no spin-up. Without a disc
        // that bit is clear.
        stat_reg = s_source_cold_status_model ? 0x12 : 0x02;
        s_source_seek_paused = 1;
    } else {
        stat_reg = 0x10;
    }
    s_cd_210_lid_model = s_cd_27_lid_model && is(env_value("PSX_CD_TRAY_MODEL"), "octoshock-2.10");
    reset_warm_routes();
    reset_savestate_boost();
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
    s_source_cdda_play_debug = CdromCddaPlayDebug{};
    s_source_read_start_lba = 0;
    trace_cdrom('N', 0, (u32)cdrom_has_disc(), 0);
}

int cdrom_get_speed(void) { return g_disc_speed_divisor; }
void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }
int cdrom_get_game_speed(void) { return g_game_divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }
void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }

s32 cdrom_get_setloc_lba(void) { return s_setloc_lba; }
s32 cdrom_get_stream_start_lba(void) { return s_setloc_lba; }
s32 cdrom_get_delivered_lba(void) { return last_sector_lba; }
u64 cdrom_get_stream_generation(void) { return s_stream_generation; }
u32 cdrom_xa_stream_active(void) { return xa_stream_active ? 1u : 0u; }

// A read with none of these three mode bits set is plain data and does not count as a stream.
int cdrom_fmv_stream_pending(void)
{
    return xa_stream_active || (reading && (mode_reg & (0x40 | 0x20 | 0x08))) ? 1 : 0;
}

void cdrom_resync_deadlines_after_restore(void)
{
    // read_delay is relative, so the absolute deadline is rebuilt from the current cycle count.
    if (reading && read_delay > 0)
        s_cd_timing_next_due = psx_cycle_count + (u64)read_delay;
    else if (!reading)
        s_cd_timing_next_due = 0;
    // Any lid change in progress is dropped instead of being resumed against the restored state.
    s_lid = LidState{};
    s_lid_irq_pending = 0;
    s_source_lid_notice_pending = 0;
    s_source_lid_response = 0;
}

} // extern "C"
