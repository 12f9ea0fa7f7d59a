// The reference drive's variants of the commands, chosen by the PSX_CD_ model switches: the cold
// status, the explicit and TOC seek timing, the paced Pause and the drive reset of the source
// clock, the reference CD-DA commands, and the head model that the drive models keep of the
// laser's position. A variant either answers a command whole or declines it to the standard
// handling, sometimes after changing the paused flag as the reference drive does.
#include <cstring>

#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"
#include "media/spu.h"

namespace cdrom {

namespace {

// Answers drive commands in place of the standard handling and follows the laser's position
// between them. source_exec_command picks a handler from the command byte and the model switches;
// a handler queues its first response at once and schedules a later one where the command has two.
// A reset spans two stages: the command sets s_source_reset_due, and finish_reference_reset
// completes the work when that cycle is reached. The head is not stepped per sector but caught up
// on demand from source_drive_head_due, so its position is current just after head_bring_to_now or
// head_stop_at_now.
constexpr u64 kHeadStopped = ~0ull;
// Sector 0 sits at 00:02:00, 150 frames in, so -150 is the address 00:00:00.
constexpr s32 kLowestLba = -150;
constexpr u8 kRequestData = 0x80;
constexpr u32 kSeekJitter = 25'000;
constexpr u32 kResetFloorDraw = 3'250'000;
constexpr u32 kResetSecondResponse = 4'100'000;
constexpr u32 kResetRetry = 256;
constexpr u32 kResetWithoutDisc = 70'000;
constexpr u32 kPlainResetCycles = 1'136'000;
constexpr u32 kCddaMotorOnDelay = 3'386'880;
constexpr u32 kCddaStopDelayMotorOn = 33'868;
constexpr u32 kCddaStopDelayMotorOff = 5'000;
constexpr u32 kTocMotorOffDelay = 33'888'800;
constexpr u32 kTocSecondResponse = 30'000'000;
constexpr u32 kResetEndStep = kSingleSpeedSector;

// Saturates at the largest positive s32, so a long 64-bit sum cannot wrap into a short delay.
u32 cap(u64 cycles) { return cycles > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)cycles; }

// A number is drawn only under the source clock; otherwise the delay is exact and the random
// sequence does not advance.
u32 with_jitter(u32 cycles) { return s_source_clock ? cap((u64)cycles + source_clock_random(kSeekJitter)) : cycles; }

bool reference_read_models()
{
    return s_source_clock || s_source_read_pipeline || s_source_explicit_seek_model || s_source_toc_seek_model;
}

void answer_error(u8 status, u8 code)
{
    const u8 r[2] = {status, code};
    answer(5, r, 2);
}

void answer_bare_error(u8 status) { answer(5, &status, 1); }

// ---- Commands ----

// Under the cold status model the shell-open bit of a closed lid over a disc is reported once and
// cleared at once, whatever the latch says.
void get_stat_reference()
{
    if (s_cd_262_lid_status) {
        // Here the bit depends on the lid alone; the other branches look at whether a disc is
        // mounted.
        if (s_lid.open)
            stat_reg |= kStatShellOpen;
    } else if (!cdrom_has_disc()) {
        stat_reg |= kStatShellOpen;
    } else if (!s_nymashock_drive) {
        stat_reg |= kStatMotor;
    }
    // The answer comes before the bit is cleared, so this GetStat still shows the shell-open state
    // that the next one may not.
    answer_stat(3);
    if (s_source_cold_status_model && !s_cd_262_lid_status && cdrom_has_disc()) {
        stat_reg &= (u8)~kStatShellOpen;
    } else if (!s_lid.open && s_lid.latch) {
        s_lid.latch = 0;
        stat_reg &= (u8)~kStatShellOpen;
    }
}

void read_reference(u8 cmd)
{
    if (!cdrom_has_disc()) {
        answer_bare_error(stat_reg | kStatError);
        return;
    }
    if (reject_audio_disc_data_read() || read_continues_current_stream())
        return;
    answer_stat(3);
    source_start_read_stream(cmd);
}

void motor_on_cdda()
{
    // A motor that already turns makes the command an error, and nothing else changes.
    if (stat_reg & kStatMotor) {
        answer_error(stat_reg | kStatError, kErrMotorOn);
        return;
    }
    answer_stat(3);
    stat_reg |= kStatMotor;
    s_source_seek_paused = 0;
    spu_cd_audio_reset();
    source_cdda.pending_irq = 0;
    source_cdda.pending_length = 0;
    schedule_second_response(0x07, kCddaMotorOnDelay);
}

// Answers 1 when the variant took the Stop over.
int stop_reference()
{
    // A closed lid with a due time is still spinning up, and Stop is refused as not ready until
    // end_spin_up clears it.
    if (s_cd_262_lid_status && !s_lid.open && s_lid.due != 0) {
        answer_error(stat_reg | kStatError, kErrNotReady);
        return 1;
    }
    s_source_seek_paused = 0;
    // The head is frozen and the paused flag cleared even when the Stop is then declined to the
    // standard handling.
    if (s_cd_27_lid_model)
        head_stop_at_now();
    if (!source_cdda.enabled)
        return 0;
    // Taken before the streams stop: the response and the choice of delay below both need the
    // status as the command found it.
    const u8 before = stat_reg;
    stop_read_stream();
    stop_cd_audio();
    reset_xa_stream();
    answer(3, &before, 1);
    // Clears the motor bit and the three activity bits, so 0x82 becomes 0x00.
    stat_reg &= 0x1D;
    schedule_second_response(0x08, (before & kStatMotor) ? kCddaStopDelayMotorOn : kCddaStopDelayMotorOff);
    return 1;
}

void pause_reference()
{
    // This and the delay are worked out before anything stops, since both depend on what the drive
    // is doing now.
    const bool cdda_played = source_cdda.enabled && cdda_playing;
    const u32 delay = source_pause_complete_delay_cycles();
    const u8 before = stat_reg;
    stop_read_stream();
    stop_cd_audio();
    s_source_seek_paused = 1;
    // Unlike Stop, this keeps the motor bit: 0x22 becomes 0x02.
    stat_reg &= 0x1F;
    answer(3, &before, 1);
    if (!cdda_played)
        reset_xa_stream();
    schedule_second_response(0x09, delay);
}

void set_mode_while_cdda_plays()
{
    // Without a parameter the current mode is kept.
    const u8 mode = param_count >= 1 ? param_fifo[0] : mode_reg;
    if (mode & 0x80)
        cd_fatal("[CDROM] Source CDDA double speed unqualified\n");
    mode_reg = mode;
    answer_stat(3);
}

void seek_explicit(u8 cmd)
{
    if (!cdrom_has_disc()) {
        answer_bare_error(stat_reg | 0x05);
        return;
    }
    const s32 target = s_setloc_lba < 0 ? 0 : s_setloc_lba;
    // A running read counts as two sectors past its read position: at 1000 the seek is timed from
    // 1002.
    s32 origin = read_position_lba() + (reading ? 2 : 0);
    if (s_nymashock_drive && source_drive_head_valid)
        origin = source_drive_head_lba;
    // The old head position has been used by now; it stays invalid until head_set_up_after_seek
    // places the head for the new target.
    source_drive_head_valid = 0;
    u64 delay = seek_time_cycles(origin, target);
    // SeekL takes one more sector at the current speed, or two under the drive model; SeekP has no
    // such addition.
    if (cmd == 0x15) {
        const bool single = !(mode_reg & 0x80);
        delay += (single ? kSingleSpeedSector : kDoubleSpeedSector) * (s_nymashock_drive ? 2u : 1u);
    }
    const u32 total = with_jitter(cap(delay));
    answer_stat(3);
    enter_seek(target);
    schedule_second_response(cmd, total);
}

void read_toc_reference()
{
    answer_stat(3);
    // getloc_p_reference_position prefers the read position when this is 254; with 255 it can use
    // last_sector_lba again.
    if (last_sector_have_raw == 254)
        last_sector_have_raw = 255;
    s32 origin = last_sector_lba;
    if (s_source_clock && !reading && s_source_seek_paused)
        origin = read_position_lba();
    // The floor at 0 applies to the logical positions; the drive model's head, taken next, may lie
    // below 0.
    origin = origin < 0 ? 0 : origin;
    if (s_nymashock_drive)
        origin = source_drive_head_lba;
    u32 delay = kTocMotorOffDelay;
    if (stat_reg & kStatMotor) {
        // Applies when the drive is neither reading nor showing one of the three activity bits.
        const bool surcharge = !reading && !(stat_reg & 0xE0);
        delay = cd_seek_cycles(origin, 0, true, surcharge, (mode_reg & 0x80) != 0, s_nymashock_drive != 0);
    }
    delay = with_jitter(cap(delay));
    // With the motor off this gives 33,888,800 + 30,000,000 = 63,888,800 cycles before any jitter.
    schedule_second_response(0x1E, cap((u64)delay + kTocSecondResponse));
    s_source_seek_paused = 1;
    if (s_nymashock_drive) {
        source_drive_hold_logical = 0;
        source_drive_head_target = 0;
        // A data-ready notice still waiting from an earlier read is dropped, so it cannot arrive
        // after the ReadTOC.
        pending_dataready = 0;
        pending_dataready_stat = 0;
        pending_present_due = 0;
    }
}

// The cycles from one sector of the running stream to the next.
u32 sector_step_cycles()
{
    // Streamed audio must keep real time, so these sectors run at the plain period; other reads
    // may be shortened by a warm route or by acceleration.
    if (xa_stream_active || (mode_reg & (0x40 | 0x08)))
        return sector_period_cycles();
    return warm_route_active() ? warm_route_sector_cycles() : accelerated_delay(sector_period_cycles());
}

s32 getloc_p_reference_position()
{
    const bool seeking = (stat_reg & kStatSeeking) != 0;
    if (reading) {
        if ((s_source_read_pipeline || s_nymashock_drive) && !seeking)
            return read_position_lba() + 1;
        // During the seek the position moves ahead by one only within the last sector step. The
        // test for a positive delay keeps a negative one from becoming a huge unsigned number.
        if (s_source_clock && seeking && read_delay > 0 && (u32)read_delay <= sector_step_cycles())
            return read_position_lba() + 1;
        return read_position_lba();
    }
    if (s_nymashock_drive && source_drive_subq_lba >= 0)
        return source_drive_subq_lba;
    return last_sector_have_raw == 254 || last_sector_lba < 0 ? read_position_lba() : last_sector_lba;
}

// GetlocP answers the captured Q frame under the CD-DA model, else the reference position.
void getloc_p_reference()
{
    if (source_cdda.enabled && source_cdda.subq_valid) {
        const u8 *q = last_valid_subq;
        // Skips q[0], the control and address byte, and q[6], the zero byte of a position frame;
        // what remains is track, index, relative time and absolute time.
        const u8 r[8] = {q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]};
        answer(3, r, 8);
        return;
    }
    getloc_p_at(getloc_p_reference_position());
}

// ---- The reference drive reset ----

void reset_with_drive_model()
{
    if (cdda_playing || (reading && (stat_reg & kStatSeeking)))
        cd_fatal("[CDROM] Init during CD-DA or an unfinished read seek is outside the qualified drive profile\n");
    answer_stat(3);
    cd_muted = 0;
    mode_reg = 0x20;
    setloc_pending = 0;
    s_setloc_lba = 0;
    // A reset is already seeking: this Init is acknowledged and gets an early second response, but
    // the running deadline is left alone.
    if (source_reset_phase == 1) {
        schedule_second_response(0x0A, kResetRetry);
        return;
    }
    if (!cdrom_has_disc()) {
        schedule_second_response(0x0A, kResetWithoutDisc);
        return;
    }
    // Read before the streams stop, because stopping ends the read that the adjustment depends on.
    s32 origin = read_position_lba();
    if (reading)
        origin += 2;
    else if (source_drive_head_valid)
        origin = source_drive_head_lba;
    stop_read_stream();
    stop_cd_audio();
    empty_sector_buffers();
    reset_xa_stream();
    request_reg &= (u8)~kRequestData;
    stat_reg = (u8)((stat_reg & 0x1D) | kStatSeeking | kStatMotor);
    // Saved because the seek time below depends on it, although the flag is cleared first.
    const bool paused_before = s_source_seek_paused != 0;
    s_source_seek_paused = 0;
    u32 jitter = 0;
    u32 floor = 0;
    // Both values come from one random sequence, so swapping the draws changes both results and
    // the timing that follows.
    if (s_cd_reset_seek_draw_first) {
        jitter = source_clock_random(kSeekJitter);
        floor = source_clock_random(kResetFloorDraw);
    } else {
        floor = source_clock_random(kResetFloorDraw);
        jitter = source_clock_random(kSeekJitter);
    }
    const u32 seek = cd_seek_cycles(origin, 0, true, paused_before, false, true);
    const u64 seek_end = (u64)seek + jitter;
    // The later of the two wins: a seek of 2,000,000 with jitter 10,000 against a floor of
    // 3,000,000 ends after 3,000,000 cycles.
    s_source_reset_due = psx_cycle_count + (seek_end > floor ? seek_end : floor);
    source_reset_phase = 1;
    source_drive_head_valid = 1;
    source_drive_head_lba = 0;
    source_drive_head_target = 0;
    // The head stands still at sector 0 until finish_reset_with_drive_model sets it moving.
    source_drive_head_due = kHeadStopped;
    schedule_second_response(0x0A, kResetSecondResponse);
}

void reset_without_drive_model()
{
    answer_stat(3);
    // A repeated Init is acknowledged but does not push the deadline back.
    if (s_source_reset_due != 0)
        return;
    stop_read_stream();
    stop_cd_audio();
    s_source_reset_due = psx_cycle_count + kPlainResetCycles;
    stat_reg = cdrom_has_disc() ? kStatMotor : kStatShellOpen;
}

void reference_reset()
{
    if (s_nymashock_drive)
        reset_with_drive_model();
    else
        reset_without_drive_model();
}

// Seek target and drive position 00:02:00, paused: where a reset leaves the drive.
void park_at_start()
{
    seek_min = 0;
    seek_sec = 2;
    seek_sect = 0;
    set_read_position(0);
    // With this set, the next ReadTOC under the source clock starts from the read position.
    s_source_seek_paused = 1;
}

void finish_reset_with_drive_model()
{
    const u64 now = psx_cycle_count;
    if (source_drive_hold_logical) {
        // From phase 1 with deadline D, the head reads 1 at D and 2 one step later, and drops to
        // -6 at D plus two steps. The loop lets a late call pass through several phases at once.
        while (source_reset_phase <= 2 && now >= s_source_reset_due) {
            source_drive_head_lba = source_reset_phase;
            ++source_reset_phase;
            s_source_reset_due += kResetEndStep;
        }
        if (now < s_source_reset_due)
            return;
        source_drive_head_lba = -6;
        source_drive_head_due = s_source_reset_due + kResetEndStep;
    } else {
        source_drive_head_lba = -8;
        // Derived from the deadline rather than the present, so a late call does not delay the
        // head; the deadline may be cleared only after this.
        source_drive_head_due = s_source_reset_due + 2 * kSingleSpeedSector;
    }
    source_drive_head_valid = 1;
    stat_reg &= (u8)~kStatSeeking;
    park_at_start();
    source_reset_phase = 0;
    s_source_reset_due = 0;
    // Takes the sector steps that already fell due if this call came late.
    head_bring_to_now();
}

void finish_plain_reset()
{
    s_source_reset_due = 0;
    // The completion interrupt is raised only if no other is outstanding and the drive is ready;
    // the rest of the reset happens either way.
    if (irq_flag == 0 && psx_cycle_count >= s_source_ready_due) {
        answer_stat(2);
        fire_cdrom_irq();
    }
    cd_muted = 0;
    spu_cd_audio_reset();
    reset_xa_decoder();
    mode_reg = 0x20;
    park_at_start();
    s_setloc_lba = 0;
    setloc_seek_far = 0;
}

} // namespace

// ---- Head model ----

void head_bring_to_now()
{
    if (!source_drive_head_valid || source_drive_head_due == kHeadStopped)
        return;
    const u64 now = psx_cycle_count;
    // Every missed sector is charged at the present period, so the head should be caught up before
    // the speed changes.
    const u64 period = sector_period_cycles();
    while (now >= source_drive_head_due) {
        source_drive_head_due += period;
        source_drive_subq_lba = source_drive_head_lba;
        // The head circles near its target by falling back eight sectors at the limit. For target
        // 100 it runs from 93 to 101 while holding a logical position, and from 91 to 99
        // otherwise.
        const s32 limit = source_drive_head_target + (source_drive_hold_logical ? 1 : -1);
        if (source_drive_head_lba < limit)
            ++source_drive_head_lba;
        else
            source_drive_head_lba -= 8;
        if (source_drive_head_lba < kLowestLba)
            source_drive_head_lba = kLowestLba;
    }
}

void head_stop_at_now()
{
    if (!source_drive_head_valid)
        return;
    // Caught up first; once the due time is overwritten, the distance travelled since the last
    // update could not be recovered.
    head_bring_to_now();
    source_drive_head_due = kHeadStopped;
}

void head_set_up_after_seek(u8 cmd, s32 target, u64 due)
{
    source_drive_head_valid = 1;
    source_drive_head_target = target;
    if (cmd == 0x15) {
        source_drive_hold_logical = 1;
        // After a SeekL to 100 the head starts at 94 and climbs to the target sector by sector.
        source_drive_head_lba = target - 6;
        source_drive_head_due = due + kSingleSpeedSector;
    } else {
        source_drive_hold_logical = 0;
        // For target 100 the last Q position is 91 and the head stands at 92.
        s32 subq = target - 9;
        subq = subq < kLowestLba ? kLowestLba : subq;
        source_drive_subq_lba = subq;
        s32 lba = subq + 1;
        // Happens only for targets of -149 or lower, where the clamp has left no room before the
        // target; the head then ends up at -150.
        if (lba >= target)
            lba = subq - 8 < kLowestLba ? kLowestLba : subq - 8;
        source_drive_head_lba = lba;
        stat_reg &= 0x1F;
        source_drive_head_due = due + ((mode_reg & 0x80) ? kSingleSpeedSector : 2 * kSingleSpeedSector);
    }
    // The due time may already have passed, so the elapsed steps are taken now.
    head_bring_to_now();
}

void head_take_due_seekp()
{
    // Works from pending.due, not the present, so a late call leaves the head where a punctual one
    // would have. The command stays pending.
    if (s_nymashock_drive && pending.active && pending.cmd == 0x16 && psx_cycle_count >= pending.due)
        head_set_up_after_seek(0x16, read_position_lba(), pending.due);
}

int source_exec_command(u8 cmd)
{
    // Returning 0 hands the command to the standard handling, so a case that does so must not have
    // queued a response.
    switch (cmd) {
    case 0x01:
        if (!s_source_cold_status_model && !s_cd_262_lid_status)
            return 0;
        get_stat_reference();
        return 1;
    case 0x03:
        if (!source_cdda.enabled)
            return 0;
        play_reference();
        return 1;
    case 0x06:
    case 0x1B:
        if (!reference_read_models())
            return 0;
        read_reference(cmd);
        return 1;
    case 0x07:
        if (!source_cdda.enabled)
            return 0;
        motor_on_cdda();
        return 1;
    case 0x08: return stop_reference();
    case 0x09:
        if (!s_source_clock) {
            s_source_seek_paused = 1;
            return 0;
        }
        pause_reference();
        return 1;
    case 0x0A:
        if (!s_source_clock) {
            // The standard Init leaves the drive paused only when there is a disc to rest on.
            s_source_seek_paused = cdrom_has_disc() ? 1 : 0;
            return 0;
        }
        reference_reset();
        return 1;
    case 0x0E:
        if (!source_cdda.enabled || !cdda_playing)
            return 0;
        set_mode_while_cdda_plays();
        return 1;
    case 0x11:
        // The captured Q frame is enough by itself, even with the read models all switched off.
        if (!reference_read_models() && !(source_cdda.enabled && source_cdda.subq_valid))
            return 0;
        getloc_p_reference();
        return 1;
    case 0x15:
    case 0x16:
        if (!s_source_explicit_seek_model)
            return 0;
        seek_explicit(cmd);
        return 1;
    case 0x1E:
        if (!s_source_toc_seek_model)
            return 0;
        read_toc_reference();
        return 1;
    default: return 0;
    }
}

void finish_reference_reset()
{
    // Zero means that no reset is running, so it must be tested before the comparison, which zero
    // would always pass.
    if (s_source_reset_due == 0 || psx_cycle_count < s_source_reset_due)
        return;
    if (s_nymashock_drive)
        finish_reset_with_drive_model();
    else
        finish_plain_reset();
}

} // namespace cdrom
