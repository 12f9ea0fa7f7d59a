// CD-ROM command execution: the frame every command runs in (trace, cancelled second response,
// spin-up refusal, reference variant first), the standard handling of each command with its
// first response, and the second responses that `process_pending` delivers when they come due.
#include <cstring>

#include "core/event_ring.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"
#include "media/spu.h"

namespace cdrom {

PendingResponse pending;
u8 mode_reg = 0;
u8 seek_min = 0, seek_sec = 0, seek_sect = 0;
s32 s_setloc_lba = -1;
s32 setloc_pending = 0;
s32 setloc_seek_far = 0;
u64 s_stream_generation = 1;
u8 filter_file = 0, filter_channel = 0;
u8 cd_muted = 0;
s32 read_min = 0, read_sec = 0, read_sect = 0;
u8 s_source_seek_paused = 0;

s32 last_sector_lba = -1;
s32 last_sector_size = 0;
u32 last_sector_frame = 0;
u8 last_sector_mode = 0;
u8 last_sector_have_raw = kNoSectorHeader;
u8 last_sector_raw_mode = 0;
u8 last_sector_xa_file = 0, last_sector_xa_channel = 0, last_sector_xa_submode = 0, last_sector_xa_coding = 0;

s32 cdda_playing = 0;
s32 cdda_track = 0;
s32 cdda_lba = 0;
s32 cdda_delay = 0;
s32 cdda_data_end_pending = 0;
s32 xa_data_end_pending = 0;
s32 xa_stream_active = 0;
u8 xa_stream_file = 255, xa_stream_channel = 255, xa_stream_coding = 255;
s32 xa_hist_l[2];
s32 xa_hist_r[2];

LidState s_lid;
s32 s_lid_irq_pending = 0;
u8 s_source_lid_notice_pending = 0;
u8 s_source_lid_response = 0;
iso_handle *s_iso_handle = nullptr;

namespace {


constexpr u32 kInitDelay = 131'072;
constexpr u32 kGetIdDelay = 33'868;
constexpr u32 kReadTocDelay = 30'000'000;
constexpr u32 kMotorDelay = 30'000;
constexpr u32 kFarSeekDelay = 1'806'336;
constexpr u32 kNearSeekDelay = 2'048;
constexpr u32 kIdlePauseDelay = 5'000;

// Test 0x20: the controller's version bytes, by firmware model.
constexpr u8 kVersionBytes[2][4] = {{0x94, 0x09, 0x19, 0xC0}, {0x97, 0x01, 0x10, 0xC2}};

// GetID after its first four bytes: the licence string a North American disc carries. The
// controller reads it from the disc's lead-in on a console; an image has no lead-in, so the
// drive always reports this one.
constexpr u8 kGetIdLicence[4] = {'S', 'C', 'E', 'A'};

u8 bcd_value(u8 b) { return (u8)((b >> 4) * 10 + (b & 0x0F)); }
u8 to_bcd(u32 v) { return (u8)(((v / 10) % 10) << 4 | (v % 10)); }

bool valid_bcd(u8 b, u8 max) { return (b & 0x0F) <= 9 && b <= max; }

// Minutes, seconds and frames of an absolute frame count in BCD; negative counts are 0.
void bcd_msf(s32 frames, u8 out[3])
{
    const u32 f = frames < 0 ? 0u : (u32)frames;
    out[0] = to_bcd(f / 4500);
    out[1] = to_bcd((f / 75) % 60);
    out[2] = to_bcd(f % 75);
}

s32 seek_target_lba() { return seek_min * 4500 + seek_sec * 75 + seek_sect - 150; }


void answer_error(u8 status, u8 code)
{
    const u8 r[2] = {status, code};
    answer(5, r, 2);
}

void answer_bare_error(u8 status) { answer(5, &status, 1); }

// The delay statistics of the drive actions that a second response completes.
void count_scheduled_delay(u8 cmd, u32 delay)
{
    switch (cmd) {
    case 0x07: count_probe(s_cd_probe_motor, delay); break;
    case 0x08: count_probe(s_cd_probe_stop, delay); break;
    case 0x09: count_probe(s_cd_probe_pause, delay); break;
    case 0x15:
    case 0x16: count_probe(s_cd_probe_seek, delay); break;
    default: break;
    }
}


} // namespace

void getloc_p_at(s32 position)
{
    s32 track = 1;
    s32 absolute = position;
    s32 relative = position;
    if (cdda_playing) {
        track = cdda_track;
        absolute = cdda_lba;
        relative = cdda_lba - (s32)iso_cdda_track_start_lba(s_iso_handle, cdda_track);
    }
    u8 r[8];
    r[0] = to_bcd(track < 0 ? 0u : (u32)track);
    r[1] = 0x01;
    bcd_msf(relative, r + 2);
    bcd_msf(absolute + 150, r + 5);
    answer(3, r, 8);
}

void answer_stat(u8 type) { answer(type, &stat_reg, 1); }

void schedule_second_response(u8 cmd, u32 delay)
{
    count_scheduled_delay(cmd, delay);
    pending.cmd = cmd;
    pending.active = 1;
    pending.phase = 1;
    pending.due = psx_cycle_count + delay;
}

void enter_seek(s32 target)
{
    ++s_stream_generation;
    stop_read_stream();
    stop_cd_audio();
    reset_xa_stream();
    set_read_position(target);
    if (last_sector_have_raw == kHeaderAfterSeek)
        last_sector_have_raw = kNoSectorHeader;
    stat_reg = (u8)((stat_reg & 0x1D) | kStatSeeking | kStatMotor);
    s_source_seek_paused = 0;
}

namespace {

u32 motor_delay() { return xa_stream_active ? kMotorDelay : accelerated_delay(kMotorDelay); }

bool spin_up_refuses(u8 cmd)
{
    if (!(s_cd_242_lid_model || s_cd_27_lid_model) || s_lid.open || s_lid.due == 0)
        return false;
    return (cmd >= 0x03 && cmd <= 0x09) || cmd == 0x10 || cmd == 0x11 || (cmd >= 0x13 && cmd <= 0x16) ||
           cmd == 0x1A || cmd == 0x1B;
}

void get_stat()
{
    if (!cdrom_has_disc())
        stat_reg |= kStatShellOpen;
    else if (!s_nymashock_drive)
        stat_reg |= kStatMotor;
    answer_stat(3);
    if (!s_lid.open && s_lid.latch) {
        s_lid.latch = 0;
        stat_reg &= (u8)~kStatShellOpen;
    }
}

void setloc()
{
    if (param_count < 3) {
        answer_stat(3);
        return;
    }
    if (!valid_bcd(param_fifo[0], 0x99) || !valid_bcd(param_fifo[1], 0x59) || !valid_bcd(param_fifo[2], 0x74)) {
        answer_error(stat_reg | kStatError, kErrInvalidParameter);
        return;
    }
    const s32 previous = last_sector_lba >= 0 ? last_sector_lba : s_setloc_lba;
    ++s_stream_generation;
    setloc_pending = 1;
    seek_min = bcd_value(param_fifo[0]);
    seek_sec = bcd_value(param_fifo[1]);
    seek_sect = bcd_value(param_fifo[2]);
    s_setloc_lba = seek_target_lba();
    const s32 distance = s_setloc_lba > previous ? s_setloc_lba - previous : previous - s_setloc_lba;
    setloc_seek_far = distance > 16;
    warm_route_offer_target(s_setloc_lba);
    answer_stat(3);
}

// The last track whose pregap starts at or before lba; 0 when lba lies before them all.
int track_at(s32 lba)
{
    const int count = iso_cdda_track_count(s_iso_handle);
    int track = 0;
    for (int t = 1; t <= count; ++t)
        if ((s32)iso_cdda_track_pregap_lba(s_iso_handle, t) <= lba)
            track = t;
    return track;
}

void play()
{
    if (!cdrom_has_disc()) {
        answer_bare_error(stat_reg | kStatError);
        return;
    }
    if (last_sector_have_raw == kHeaderAfterSeek)
        last_sector_have_raw = kNoSectorHeader;
    const int requested = param_count >= 1 ? bcd_value(param_fifo[0]) : 0;
    s32 target = 0;
    int track = 0;
    if (requested != 0) {
        if (requested > iso_cdda_track_count(s_iso_handle) || !iso_cdda_track_is_audio(s_iso_handle, requested)) {
            answer_error(stat_reg | kStatError, kErrInvalidParameter);
            return;
        }
        track = requested;
        target = (s32)iso_cdda_track_start_lba(s_iso_handle, track);
    } else {
        target = s_setloc_lba >= 0 ? s_setloc_lba : seek_target_lba();
        target = target < 0 ? 0 : target;
        track = track_at(target);
        setloc_pending = 0;
    }
    stop_read_stream();
    if (track >= 1 && iso_cdda_track_is_audio(s_iso_handle, track)) {
        spu_cd_audio_reset();
        cdda_playing = 1;
        cdda_track = track;
        cdda_lba = target;
        cdda_delay = (s32)kSingleSpeedSector;
    }
    stat_reg = (u8)((stat_reg & 0x1D) | kStatPlaying | kStatMotor);
    answer_stat(3);
}

void read_command(u8 cmd)
{
    if (!cdrom_has_disc()) {
        answer_bare_error(stat_reg | kStatError);
        return;
    }
    if (reject_audio_disc_data_read() || read_continues_current_stream())
        return;
    const u8 status = stat_reg | kStatMotor;
    answer(3, &status, 1);
    start_read_stream(cmd);
}

void motor_on()
{
    if (stat_reg & kStatMotor) {
        answer_error(stat_reg | kStatError, kErrMotorOn);
        return;
    }
    answer_stat(3);
    schedule_second_response(0x07, motor_delay());
}

void stop()
{
    stop_read_stream();
    if (s_source_clock)
        s_source_seek_paused = 1;
    stop_cd_audio();
    reset_xa_stream();
    stat_reg &= 0x1F;
    answer_stat(3);
    schedule_second_response(0x08, motor_delay());
}

u32 standard_pause_delay()
{
    if (!reading && !(stat_reg & (kStatReading | kStatPlaying)))
        return kIdlePauseDelay;
    const s32 p = reading ? read_position_lba() : (last_sector_lba < 0 ? 0 : last_sector_lba);
    u64 delay = (u64)(p < 0 ? 0 : p) * 42'596 / 4'500 + 1'124'584;
    if (!(mode_reg & 0x80))
        delay *= 2;
    return delay > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)delay;
}

void pause()
{
    const bool models = s_source_read_pipeline || s_source_explicit_seek_model || s_source_toc_seek_model ||
                        s_source_clock || source_cdda.enabled;
    const u32 delay = models ? source_pause_complete_delay_cycles() : standard_pause_delay();
    if (reading && read_has_sector && !cdda_playing)
        set_read_position(last_sector_lba);
    stop_read_stream();
    stop_cd_audio();
    reset_xa_stream();
    stat_reg &= 0x1F;
    answer_stat(3);
    schedule_second_response(0x09, delay);
}

void init()
{
    stop_read_stream();
    stop_cd_audio();
    reset_xa_stream();
    stat_reg = cdrom_has_disc() ? kStatMotor : kStatShellOpen;
    answer_stat(3);
    schedule_second_response(0x0A, kInitDelay);
}

// A new filter starts the XA decoder afresh: the stream it selects is another one.
void set_filter()
{
    if (param_count >= 1)
        filter_file = param_fifo[0];
    if (param_count >= 2)
        filter_channel = param_fifo[1];
    reset_xa_decoder();
    answer_stat(3);
}

// Leaving XA-ADPCM mode ends the XA stream and drops the audio it left in the SPU's input.
void set_mode()
{
    if (param_count >= 1) {
        const bool xa_ends = (mode_reg & 0x40) && !(param_fifo[0] & 0x40);
        mode_reg = param_fifo[0];
        if (xa_ends)
            reset_xa_stream();
    }
    answer_stat(3);
}

void get_param()
{
    const u8 r[5] = {stat_reg, mode_reg, 0x00, filter_file, filter_channel};
    answer(3, r, 5);
}

void getloc_l()
{
    if ((stat_reg & (kStatSeeking | kStatPlaying)) || cdda_playing || last_sector_have_raw >= kHeaderAfterSeek) {
        answer_error(stat_reg | kStatError, kErrNotReady);
        return;
    }
    const s32 lba = last_sector_lba >= 0 ? last_sector_lba : read_position_lba();
    u8 r[8];
    bcd_msf(lba + 150, r);
    r[3] = last_sector_raw_mode ? last_sector_raw_mode : 2;
    r[4] = last_sector_xa_file;
    r[5] = last_sector_xa_channel;
    r[6] = last_sector_xa_submode;
    r[7] = last_sector_xa_coding;
    answer(3, r, 8);
}

// The position GetlocP reports when no CD audio plays.
s32 getloc_p_position()
{
    const bool at_drive = reading || (last_sector_lba >= 0 && !s_source_seek_paused) ||
                          last_sector_have_raw == kHeaderAfterSeek;
    return at_drive ? read_position_lba() : last_sector_lba;
}

void get_tn()
{
    const int count = iso_cdda_track_count(s_iso_handle);
    const u8 r[3] = {stat_reg, 0x01, to_bcd(count < 0 ? 0u : (u32)count)};
    answer(3, r, 3);
}

void get_td()
{
    if (!cdrom_has_disc()) {
        answer_error(stat_reg | kStatError, kErrNotReady);
        return;
    }
    u8 msf[3];
    bcd_msf(gettd_lba(param_count >= 1 ? param_fifo[0] : 0) + 150, msf);
    const u8 r[3] = {stat_reg, msf[0], msf[1]};
    answer(3, r, 3);
}

void seek(u8 cmd)
{
    if (!cdrom_has_disc()) {
        answer_bare_error(stat_reg | kStatError | kStatSeekError);
        return;
    }
    const u32 base = setloc_seek_far ? kFarSeekDelay : kNearSeekDelay;
    const u32 delay = xa_stream_active ? base : accelerated_delay(base);
    answer_stat(3);
    enter_seek(seek_target_lba());
    schedule_second_response(cmd, delay);
}

void test()
{
    const int sub = param_count >= 1 ? param_fifo[0] : -1;
    if (sub == 0x20) {
        answer(3, kVersionBytes[s_source_firmware_model ? 1 : 0], 4);
    } else if (sub == 0x05) {
        const u8 r[2] = {0x00, 0x00};
        answer(3, r, 2);
    } else {
        answer_stat(3);
    }
}

void answer_then_schedule(u8 cmd, u32 delay)
{
    answer_stat(3);
    schedule_second_response(cmd, delay);
}

void run_standard(u8 cmd)
{
    switch (cmd) {
    case 0x01: get_stat(); break;
    case 0x02: setloc(); break;
    case 0x03: play(); break;
    case 0x06:
    case 0x1B: read_command(cmd); break;
    case 0x07: motor_on(); break;
    case 0x08: stop(); break;
    case 0x09: pause(); break;
    case 0x0A: init(); break;
    case 0x0B: cd_muted = 1; answer_stat(3); break;
    case 0x0C: cd_muted = 0; answer_stat(3); break;
    case 0x0D: set_filter(); break;
    case 0x0E: set_mode(); break;
    case 0x0F: get_param(); break;
    case 0x10: getloc_l(); break;
    case 0x11: getloc_p_at(getloc_p_position()); break;
    case 0x13: get_tn(); break;
    case 0x14: get_td(); break;
    case 0x15:
    case 0x16: seek(cmd); break;
    case 0x19: test(); break;
    case 0x1A: answer_then_schedule(0x1A, kGetIdDelay); break;
    case 0x1E: answer_then_schedule(0x1E, kReadTocDelay); break;
    default: answer_bare_error(stat_reg | kStatError); break;
    }
}

void get_id_second_response()
{
    if (!cdrom_has_disc()) {
        answer_error(stat_reg | kStatIdError, kErrNotReady);
        return;
    }
    const u8 r[8] = {stat_reg, 0x00, 0x20, 0x00, kGetIdLicence[0], kGetIdLicence[1], kGetIdLicence[2], kGetIdLicence[3]};
    answer(2, r, 8);
}

// One due second response; false when it is dropped.
bool deliver_second_response(u8 cmd)
{
    switch (cmd) {
    case 0x06:
    case 0x1B: return deliver_pending_read_response();
    case 0x07: stat_reg |= kStatMotor; break;
    case 0x08: stat_reg &= 0x1D; break;
    case 0x09: stat_reg &= 0xDF; break;
    case 0x0A: last_sector_have_raw = kNoSectorHeader; break;
    case 0x15:
    case 0x16:
        if (s_nymashock_drive)
            head_set_up_after_seek(cmd, read_position_lba(), pending.due);
        if (cmd == 0x16 && source_cdda.enabled)
            cdda_capture_subq_before(read_position_lba());
        stat_reg &= 0x1F;
        setloc_seek_far = 0;
        last_sector_have_raw = s_source_clock ? kNoSectorHeader : kHeaderAfterSeek;
        if (!s_nymashock_drive)
            setloc_pending = 0;
        break;
    case 0x1A: get_id_second_response(); return true;
    case 0x1E: break;
    default: return false;
    }
    answer_stat(2);
    return true;
}

} // namespace

// Widened: the fields come from the guest's commands or from a checked state, never far from a disc.
s32 read_position_lba() { return (s32)(((s64)read_min * 60 + read_sec) * 75 + read_sect - 150); }

void set_read_position(s32 lba)
{
    const s32 f = lba + 150 < 0 ? 0 : lba + 150;
    read_min = f / 4500;
    read_sec = (f / 75) % 60;
    read_sect = f % 75;
}

s32 gettd_lba(u8 track_bcd)
{
    const u8 track = bcd_value(track_bcd);
    if (track_bcd == 0xAA || track == 0)
        return (s32)iso_cdda_sector_count(s_iso_handle);
    return (s32)iso_cdda_track_start_lba(s_iso_handle, track);
}

void exec_command(u8 cmd)
{
    if (cmd == 0x03)
        s_source_cdda_play_debug = CdromCddaPlayDebug{};
    trace_cdrom('C', 0, cmd, 0);
    event_ring_record_aux(EVR_ENQ, 17, cmd);
    head_take_due_seekp();
    if (pending.active) {
        pending.active = 0;
        trace_cdrom('X', 0, pending.cmd, 0);
    }
    if (s_nymashock_drive)
        head_bring_to_now();
    u8 params[16];
    const int n = param_count < 0 ? 0 : (param_count > 16 ? 16 : param_count);
    std::memcpy(params, param_fifo, sizeof params);
    response_count = response_read = 0;
    if (s_source_clock && !s_nymashock_drive && s_source_reset_due != 0 && cmd != 0x01 && cmd != 0x0A)
        cd_fatal("[CDROM] Source command during drive reset is unqualified\n");
    if (spin_up_refuses(cmd))
        answer_error(stat_reg | kStatError, kErrNotReady);
    else if (!source_exec_command(cmd))
        run_standard(cmd);
    param_count = 0;
    fire_cdrom_irq();
    record_command_history('C', cmd, params, n);
    cd_bisect_cmd_log("ISSUE", cmd, params, n);
}

void process_pending()
{
    if (!pending.active || psx_cycle_count < pending.due || irq_flag != 0)
        return;
    if (s_source_clock && psx_cycle_count < s_source_ready_due)
        return;
    // Under a drive model the reset's second response waits for the reset to end.
    if (pending.cmd == 0x0A && s_nymashock_drive && s_source_reset_due != 0) {
        const u64 retry = psx_cycle_count + 256;
        pending.due = s_source_reset_due > retry ? s_source_reset_due : retry;
        return;
    }
    const u8 cmd = pending.cmd;
    pending.active = 0;
    response_count = response_read = 0;
    if (deliver_second_response(cmd))
        fire_cdrom_irq();
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

void stop_cd_audio()
{
    cdda_playing = 0;
    cdda_track = 0;
    cdda_delay = 0;
    cdda_data_end_pending = 0;
}

void reset_drive_state()
{
    pending = PendingResponse{};
    mode_reg = 0;
    seek_min = seek_sec = seek_sect = 0;
    s_setloc_lba = -1;
    setloc_pending = 0;
    setloc_seek_far = 0;
    filter_file = filter_channel = 0;
    cd_muted = 0;
    read_min = read_sec = read_sect = 0;
    last_sector_lba = -1;
    last_sector_size = 0;
    last_sector_frame = 0;
    last_sector_mode = 0;
    last_sector_have_raw = kNoSectorHeader;
    last_sector_raw_mode = 0;
    last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode = last_sector_xa_coding = 0;
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    stop_read_stream();
    s_accel_block_accum = 0;
    stop_cd_audio();
    cdda_lba = 0;
    std::memset(last_valid_subq, 0, sizeof last_valid_subq);
    last_valid_subq_available = 0;
    xa_data_end_pending = 0;
    reset_xa_stream();
    s_lid = LidState{};
    s_lid_irq_pending = 0;
    s_source_lid_notice_pending = 0;
    s_source_lid_response = 0;
}

void close_disc()
{
    iso_close(s_iso_handle);
    s_iso_handle = nullptr;
}

} // namespace cdrom

extern "C" int cdrom_has_disc(void) { return cdrom::s_iso_handle && !cdrom::s_lid.open ? 1 : 0; }
