// The reference CD-DA model (PSX_CD_CDDA_MODEL=octoshock-2.3): Play seeks like the reference drive
// with a source-clock draw, the drive first locates the subchannel, the first two sectors give no
// sound and the audio then lags the read position by two sectors, position reports follow the
// subchannel Q frames, and responses wait in the model's own record until the flag is clear.
// Anything outside the situations it reproduces ends the program with exit status 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/event_ring.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"
#include "media/spu.h"

namespace cdrom {

namespace {

constexpr int kMaxStepsPerCall = 64;
constexpr int kReseekSearch = 16;
constexpr int kPlaySubqSearch = 32;
constexpr u32 kSeekJitter = 25'000;
constexpr u8 kModeReport = 0x04;
constexpr u8 kModeAutoPause = 0x02;
constexpr u8 kLeadOut = 0xAA;
constexpr u8 kControlData = 0x40;
constexpr int kFrames = 588;

u8 s_sector[kRawSectorBytes];

// The reference model ends the program outside its profile; some of those ends have no line.
[[noreturn]] void stop_unqualified()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(2);
}

u8 bcd_value(u8 b) { return (u8)((b >> 4) * 10 + (b & 0x0F)); }

// The Q frame of lba into q when the reader has one with ADR 1.
bool valid_subq(s32 lba, u8 q[12])
{
    int flag = 0;
    if (lba < 0 || !iso_read_cdda_subq(s_iso_handle, (u32)lba, q, 12, &flag))
        return false;
    return flag && (q[0] & 0x0F) == 1;
}

void keep_subq(const u8 q[12])
{
    std::memcpy(last_valid_subq, q, 12);
    last_valid_subq_available = 1;
    source_cdda.subq_valid = 1;
}

// The first of `count` sectors from lba on, stepping by `step`, with a valid Q frame.
bool capture_subq(s32 lba, int count, int step)
{
    u8 q[12];
    for (int i = 0; i < count; ++i, lba += step)
        if (valid_subq(lba, q)) {
            keep_subq(q);
            return true;
        }
    return false;
}

void queue_response(const u8 *bytes, int length, int type)
{
    std::memcpy(source_cdda.pending_response, bytes, (std::size_t)length);
    source_cdda.pending_length = length;
    source_cdda.pending_irq = type;
}

void stop_play(u8 response)
{
    s_source_seek_paused = 1;
    cdda_playing = 0;
    cdda_delay = 0;
    source_cdda.sector_count = source_cdda.warmup = source_cdda.buffer_index = 0;
    stat_reg &= (u8)~kStatPlaying;
    queue_response(&response, 1, 4);
    source_cdda_present();
}

u16 channel_peak(const u8 *sector, int channel)
{
    int peak = 0;
    for (int f = 0; f < kFrames; ++f) {
        const u8 *p = sector + 4 * f + 2 * channel;
        const int v = (s16)(u16)(p[0] | p[1] << 8);
        const int a = v < 0 ? -v : v;
        peak = a > peak ? a : peak;
    }
    return (u16)(peak > 0x7FFF ? 0x7FFF : peak);
}

void report(const u8 q[12], const u8 *sector)
{
    const int mark = q[9] >> 4;
    if (!(mode_reg & kModeReport) || mark == source_cdda.report_mark)
        return;
    source_cdda.report_mark = mark;
    const int channel = q[8] & 1;
    const u16 peak = (u16)(channel_peak(sector, channel) | channel << 15);
    u8 r[8];
    if (q[9] & 0x10) {
        const u8 relative[8] = {stat_reg, q[1], q[2], q[3], (u8)(q[4] | 0x80), q[5], (u8)peak, (u8)(peak >> 8)};
        std::memcpy(r, relative, sizeof r);
    } else {
        const u8 absolute[8] = {stat_reg, q[1], q[2], q[7], q[8], q[9], (u8)peak, (u8)(peak >> 8)};
        std::memcpy(r, absolute, sizeof r);
    }
    queue_response(r, 8, 1);
    source_cdda_present();
}

void play_buffered_sector()
{
    if (source_cdda.warmup < 2) {
        ++source_cdda.warmup;
        return;
    }
    if (last_valid_subq[0] & kControlData)
        return;
    s16 frames[2 * kFrames];
    if (cd_muted)
        std::memset(frames, 0, sizeof frames);
    else
        std::memcpy(frames, source_cdda.buffers[source_cdda.buffer_index], sizeof frames);
    cd_apply_decode_volume(frames);
    spu_cd_audio_push(frames, kFrames);
    ++cdda_sectors_played;
}

// One sector step; false when play stopped and the call ends.
bool sector_step()
{
    if (source_cdda.reseek) {
        source_cdda.reseek = 0;
        capture_subq(cdda_lba - 1, kReseekSearch, -1);
        stat_reg = (u8)((stat_reg & 0x3F) | kStatPlaying);
        return true;
    }
    if (!iso_read_cdda_sector(s_iso_handle, (u32)cdda_lba, s_sector, kRawSectorBytes)) {
        iso_sector_unreadable(s_iso_handle, (u32)cdda_lba);
        stop_unqualified();
    }
    u8 q[12];
    const bool valid = valid_subq(cdda_lba, q);
    bool compare = true;
    if (valid) {
        keep_subq(q);
        if (source_cdda.start_track < 0) {
            source_cdda.start_track = q[1];
            compare = false;
        }
    } else if (!last_valid_subq_available) {
        stop_unqualified();
    }
    const u8 track = last_valid_subq[1];
    if ((mode_reg & kModeAutoPause) && compare && source_cdda.start_track >= 0 && track != source_cdda.start_track) {
        stop_play(stat_reg);
        return false;
    }
    if (track == kLeadOut) {
        stop_play((u8)(stat_reg & ~kStatPlaying));
        return false;
    }
    if (valid)
        report(q, s_sector);
    play_buffered_sector();
    std::memcpy(source_cdda.buffers[source_cdda.buffer_index], s_sector, kRawSectorBytes);
    ++source_cdda.sector_count;
    source_cdda.buffer_index ^= 1;
    cdda_track = bcd_value(track);
    ++cdda_lba;
    set_read_position(cdda_lba);
    return true;
}

// The state before the Play, in its diagnostic record.
void record_play_inputs()
{
    CdromCddaPlayDebug &d = s_source_cdda_play_debug;
    d = CdromCddaPlayDebug{};
    d.cycle = psx_cycle_count;
    d.valid = 1;
    d.motor = (stat_reg & 0x02) ? 1 : 0;
    d.paused = s_source_seek_paused;
    d.mode = mode_reg;
    d.was_playing = cdda_playing ? 1 : 0;
    d.was_seeking = source_cdda.reseek ? 1 : 0;
    d.setloc_pending = setloc_pending ? 1 : 0;
    d.head_valid = source_drive_head_valid ? 1 : 0;
    d.head_lba = source_drive_head_lba;
    d.head_target_lba = source_drive_head_target;
    d.head_due_cycle = source_drive_head_due;
    d.random_cursor_before = d.random_cursor_after = s_source_clock_tape.position;
    d.random_calls_before = d.random_calls_after = s_source_clock_calls;
}

// The last track whose pregap starts at or before lba (0: before them all).
int track_of(s32 lba, int count)
{
    int track = 0;
    for (int t = 1; t <= count; ++t)
        if ((s32)iso_cdda_track_pregap_lba(s_iso_handle, t) <= lba)
            track = t;
    return track;
}

} // namespace

void play_reference()
{
    if (!cdrom_has_disc()) {
        const u8 status = stat_reg | 0x01;
        answer(5, &status, 1);
        return;
    }
    answer_stat(3);
    if (reading || (mode_reg & 0x80))
        stop_unqualified();
    record_play_inputs();
    pending_dataready = 0;
    pending_dataready_stat = 0;
    pending_present_due = 0;
    const int requested = param_count >= 1 ? bcd_value(param_fifo[0]) : 0;
    if (cdda_playing && !source_cdda.reseek && !setloc_pending && requested == 0)
        return;
    const int n = iso_cdda_track_count(s_iso_handle);
    if (n < 1)
        stop_unqualified();
    s32 origin = cdda_playing ? cdda_lba : read_position_lba();
    if (s_nymashock_drive && source_drive_head_valid)
        origin = source_drive_head_lba;
    int track = requested > n ? n : requested;
    s32 target = 0;
    if (track > 0) {
        target = (s32)iso_cdda_track_start_lba(s_iso_handle, track);
    } else {
        target = setloc_pending ? (s_setloc_lba < 0 ? 0 : s_setloc_lba) : origin;
        track = track_of(target, n);
        if (track == 0)
            stop_unqualified();
    }
    CdromCddaPlayDebug &d = s_source_cdda_play_debug;
    const u32 seek = seek_time_cycles(origin, target);
    const u32 jitter = source_clock_random(kSeekJitter);
    const u64 total = (u64)seek + jitter;
    cdda_delay = total > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)total;
    source_drive_head_valid = 0;
    stop_read_stream();
    spu_cd_audio_reset();
    cdda_playing = 1;
    cdda_track = track;
    cdda_lba = target;
    source_cdda.start_track = requested > 0 ? track : -1;
    source_cdda.reseek = 1;
    source_cdda.sector_count = source_cdda.warmup = source_cdda.buffer_index = 0;
    source_cdda.report_mark = 255;
    capture_subq(target, kPlaySubqSearch, 1);
    setloc_pending = 0;
    s_source_seek_paused = 0;
    set_read_position(target);
    stat_reg = (u8)((stat_reg & 0x1D) | 0x42);
    d.new_seek = 1;
    d.requested_track = (u8)requested;
    d.origin_lba = origin;
    d.target_lba = target;
    d.lower_bound_cycles = (s32)seek;
    d.jitter_cycles = jitter;
    d.delay_cycles = (u32)cdda_delay;
    d.computed_due_cycle = psx_cycle_count + (u64)cdda_delay;
    d.random_cursor_after = s_source_clock_tape.position;
    d.random_calls_after = s_source_clock_calls;
}

void cdda_capture_subq_before(s32 lba) { capture_subq(lba - 1, kReseekSearch, -1); }

void source_cdda_present()
{
    if (!source_cdda.enabled || source_cdda.pending_irq == 0 || irq_flag != 0)
        return;
    if (s_source_clock && psx_cycle_count < s_source_ready_due)
        return;
    const int length = source_cdda.pending_length < 0 ? 0 : (source_cdda.pending_length > 8 ? 8 : source_cdda.pending_length);
    const u8 type = (u8)source_cdda.pending_irq;
    source_cdda.pending_irq = source_cdda.pending_length = 0;
    set_response(source_cdda.pending_response, length);
    set_irq(type);
    fire_cdrom_irq();
}

void process_source_cdda_stream(u32 elapsed)
{
    source_cdda_present();
    if (!cdda_playing)
        return;
    const s64 left = (s64)cdda_delay - elapsed;
    cdda_delay = left < -0x7FFFFFFF ? -0x7FFFFFFF : (s32)left;
    if (cdda_delay > 0)
        return;
    for (int step = 0; step < kMaxStepsPerCall; ++step) {
        if (!sector_step())
            return;
        cdda_delay += (s32)kSingleSpeedSector;
        if (cdda_delay > 0)
            return;
    }
    stop_unqualified();
}

} // namespace cdrom
