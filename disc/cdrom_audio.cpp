// The drive's sound: XA-ADPCM sectors that the read stream meets in XA mode, decoded, resampled
// to 44,100 Hz and pushed into the SPU's CD-audio input, and CD-DA tracks that Play starts, one
// sector per single-speed period with their position reports and DataEnd. Both go through the
// drive's 2 x 2 volume matrix on their way out. Everything works in fixed or stack buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"
#include "media/audio_trace.h"
#include "media/spu.h"

namespace cdrom {

u64 cdda_sectors_played = 0;
u8 last_valid_subq[12];
s32 last_valid_subq_available = 0;

namespace {

constexpr u8 kModeXaAdpcm = 0x40;
constexpr u8 kModeXaFilter = 0x08;
constexpr u8 kModeReport = 0x04;
constexpr u8 kModeAutoPause = 0x02;
constexpr u8 kSubmodeRealTime = 0x40;
constexpr u8 kSubmodeAudio = 0x04;

// CD-ROM XA ADPCM filter pairs in 1/64; a two-bit filter field reaches only the first four.
constexpr s32 k0[5] = {0, 60, 115, 98, 122};
constexpr s32 k1[5] = {0, 0, -52, -55, -60};

constexpr int kSoundGroups = 18;
constexpr int kGroupBytes = 128;
constexpr int kAudioDataOffset = 24;
constexpr int kUnitSamples = 28;
constexpr int kMaxDecodedFrames = kSoundGroups * 8 * kUnitSamples; // mono: 4,032
constexpr int kMaxOutputFrames = 9'408;
constexpr s32 kOutputRate = 44'100;

// Silence notes: runs of at least this many silent frames, as audio-trace event 9.
constexpr int kSilentRunFrames = 64;
constexpr u32 kSilenceEvent = 9;
constexpr u32 kSilenceRunCap = 16'383;
constexpr u32 kAfterResampling = 0x10000000u;

constexpr int kCddaSectorFrames = 588;
constexpr int kCddaSectorsPerCall = 16;

struct StereoFrame {
    s16 left;
    s16 right;
};

s16 clamp16(s32 v) { return (s16)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

u8 to_bcd(u32 v) { return (u8)(((v / 10) % 10) << 4 | (v % 10)); }

u32 xa_identity(const CdromSectorInfo &info)
{
    return (u32)info.file << 16 | (u32)info.channel << 8 | info.coding;
}

bool is_real_time_audio(const CdromSectorInfo &info)
{
    const u8 bits = kSubmodeAudio | kSubmodeRealTime;
    return info.mode == 2 && (info.submode & bits) == bits;
}

// 4-bit samples at 37,800 Hz (rate field 0) or 18,900 Hz (1); bits 6..7 carry nothing we use.
bool coding_supported(u8 coding) { return (coding & 0x30) == 0 && ((coding >> 2) & 3) <= 1; }

bool coding_stereo(u8 coding) { return (coding & 0x01) != 0; }

s32 coding_rate(u8 coding) { return ((coding >> 2) & 3) == 0 ? 37'800 : 18'900; }

// The XA stream the sector belongs to: the same file, channel and coding carry on from the
// stored histories, anything else starts a new stream from silence.
void follow_xa_stream(const CdromSectorInfo &info)
{
    if (xa_stream_active && info.file == xa_stream_file && info.channel == xa_stream_channel &&
        info.coding == xa_stream_coding)
        return;
    xa_stream_file = info.file;
    xa_stream_channel = info.channel;
    xa_stream_coding = info.coding;
    xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
    xa_stream_active = 1;
}

// The 28 samples of sound unit `unit` of one group, continuing `hist` (newest first).
void decode_unit(const u8 *group, int unit, s32 hist[2], s16 *out, int stride)
{
    const u8 param = group[4 + unit];
    const int range = param & 0x0F;
    const int filter = (param >> 4) & 3;
    const int shift = range > 12 ? 0 : 12 - range;
    const int nibble_shift = (unit & 1) * 4;
    for (int j = 0; j < kUnitSamples; ++j) {
        const u8 byte = group[16 + 4 * j + unit / 2];
        const s32 t = (s32)((u32)((byte >> nibble_shift) & 0x0F) << 28) >> 28;
        const s32 predicted = (hist[0] * k0[filter] + hist[1] * k1[filter] + 32) >> 6;
        const s16 s = clamp16((t << shift) + predicted);
        hist[1] = hist[0];
        hist[0] = s;
        out[j * stride] = s;
    }
}

// The sector's 18 sound groups into frames; answers how many (2,016 stereo, 4,032 mono).
int decode_xa_sector(const u8 *raw, bool stereo, StereoFrame *frames)
{
    s16 *samples = &frames[0].left;
    int n = 0;
    for (int g = 0; g < kSoundGroups; ++g) {
        const u8 *group = raw + kAudioDataOffset + g * kGroupBytes;
        if (stereo) {
            for (int pair = 0; pair < 4; ++pair, n += kUnitSamples) {
                decode_unit(group, 2 * pair, xa_hist_l, samples + 2 * n, 2);
                decode_unit(group, 2 * pair + 1, xa_hist_r, samples + 2 * n + 1, 2);
            }
        } else {
            for (int unit = 0; unit < 8; ++unit, n += kUnitSamples) {
                decode_unit(group, unit, xa_hist_l, samples + 2 * n, 2);
                for (int j = 0; j < kUnitSamples; ++j)
                    frames[n + j].right = frames[n + j].left;
            }
        }
    }
    if (!stereo) {
        xa_hist_r[0] = xa_hist_l[0];
        xa_hist_r[1] = xa_hist_l[1];
    }
    return n;
}

// The step between two full-scale samples times a fraction near 44,100 needs more than 32 bits.
s16 interpolate(s16 a, s16 b, s32 fraction) { return (s16)(a + (s64)(b - a) * fraction / kOutputRate); }

// Linear interpolation to 44,100 Hz, restarted at every sector.
int resample_to_output(const StereoFrame *in, int count, s32 rate, StereoFrame *out)
{
    int made = 0;
    int position = 0;
    s32 fraction = 0;
    while (position < count && made < kMaxOutputFrames) {
        const int next = position + 1 < count ? position + 1 : position;
        out[made].left = interpolate(in[position].left, in[next].left, fraction);
        out[made].right = interpolate(in[position].right, in[next].right, fraction);
        ++made;
        fraction += rate;
        while (fraction >= kOutputRate) {
            fraction -= kOutputRate;
            ++position;
        }
    }
    return made;
}

bool silent(const StereoFrame &f) { return f.left == 0 && f.right == 0; }

void note_silent_run(s32 lba, int start, int length, u32 pass)
{
    if (length < kSilentRunFrames)
        return;
    const u32 capped = (u32)length < kSilenceRunCap ? (u32)length : kSilenceRunCap;
    audio_trace_event(kSilenceEvent, (u32)lba, ((u32)start << 14 | capped) + pass);
}

void note_silences(const StereoFrame *frames, int count, s32 lba, u32 pass)
{
    int start = 0;
    for (int i = 0; i < count; ++i) {
        if (silent(frames[i]))
            continue;
        note_silent_run(lba, start, i - start, pass);
        start = i + 1;
    }
    note_silent_run(lba, start, count - start, pass);
}

bool volume_is_identity()
{
    return cd_decode_vol[0] == 0x80 && cd_decode_vol[1] == 0 && cd_decode_vol[2] == 0 && cd_decode_vol[3] == 0x80;
}

void apply_volume(StereoFrame *frames, int count)
{
    if (volume_is_identity())
        return;
    const s32 ll = cd_decode_vol[0], lr = cd_decode_vol[1], rl = cd_decode_vol[2], rr = cd_decode_vol[3];
    for (int i = 0; i < count; ++i) {
        const s32 l = frames[i].left, r = frames[i].right;
        frames[i].left = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[i].right = clamp16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}

void push_frames(const StereoFrame *frames, int count) { spu_cd_audio_push(&frames[0].left, count); }

// ---- CD-DA, the drive's own model ----

void read_cdda_frames(StereoFrame *frames)
{
    u8 raw[kRawSectorBytes];
    if (cdda_lba < 0 || !iso_read_cdda_sector(s_iso_handle, (u32)cdda_lba, raw, (int)sizeof raw)) {
        // An audio sector the image cannot give plays as silence; the player is told why.
        if (cdda_lba >= 0)
            iso_sector_unreadable(s_iso_handle, (u32)cdda_lba);
        std::memset(frames, 0, sizeof(StereoFrame) * kCddaSectorFrames);
        return;
    }
    for (int i = 0; i < kCddaSectorFrames; ++i) {
        const u8 *p = raw + 4 * i;
        frames[i].left = (s16)(u16)(p[0] | p[1] << 8);
        frames[i].right = (s16)(u16)(p[2] | p[3] << 8);
    }
}

u16 left_peak(const StereoFrame *frames)
{
    s32 peak = 0;
    for (int i = 0; i < kCddaSectorFrames; ++i) {
        const s32 a = std::abs((s32)frames[i].left);
        peak = a > peak ? a : peak;
    }
    return (u16)(peak > 0x7FFF ? 0x7FFF : peak);
}

// INT1 with the position report, when the guest asked for reports and can take one now: every
// tenth frame of the absolute time, relative to the track on odd tens and absolute on even ones.
void report_position(const StereoFrame *frames)
{
    const s32 position = cdda_lba + 150 < 0 ? 0 : cdda_lba + 150;
    const s32 frame = position % 75;
    if (!(mode_reg & kModeReport) || irq_flag != 0 || frame % 10 != 0)
        return;
    const s32 start = (s32)iso_cdda_track_start_lba(s_iso_handle, cdda_track);
    u8 r[8];
    r[0] = stat_reg;
    r[1] = to_bcd((u32)cdda_track);
    r[2] = cdda_lba >= start ? 1 : 0;
    if ((frame / 10) % 2 == 1) {
        const u32 d = (u32)std::abs(cdda_lba - start);
        r[3] = to_bcd(d / 4500);
        r[4] = (u8)(to_bcd((d % 4500) / 75) + 0x80);
        r[5] = to_bcd(d % 75);
    } else {
        r[3] = to_bcd((u32)position / 4500);
        r[4] = to_bcd(((u32)position / 75) % 60);
        r[5] = to_bcd((u32)frame);
    }
    const u16 peak = left_peak(frames);
    r[6] = (u8)peak;
    r[7] = (u8)(peak >> 8);
    answer(1, r, 8);
    fire_cdrom_irq();
}

// The first sector after the playing track: the next track's pregap, or the disc's end.
s32 track_end()
{
    const int count = iso_cdda_track_count(s_iso_handle);
    if (cdda_track > 0 && cdda_track < count)
        return (s32)iso_cdda_track_pregap_lba(s_iso_handle, cdda_track + 1);
    return (s32)iso_cdda_sector_count(s_iso_handle);
}

void raise_cdda_data_end()
{
    cdda_data_end_pending = 0;
    answer(4, &stat_reg, 1);
    fire_cdrom_irq();
}

void stop_at_track_end()
{
    if (s_source_clock) {
        clear_source_cdda_play();
        s_source_seek_paused = 1;
    }
    cdda_playing = 0;
    cdda_track = 0;
    cdda_delay = 0;
    stat_reg &= (u8)~kStatPlaying;
    cdda_data_end_pending = 1;
    if (irq_flag == 0)
        raise_cdda_data_end();
}

// After a sector: play goes on in the track, into the next audio track, or stops.
void follow_track()
{
    if (cdda_lba < track_end())
        return;
    const int next = cdda_track + 1;
    if ((mode_reg & kModeAutoPause) || next > iso_cdda_track_count(s_iso_handle) ||
        !iso_cdda_track_is_audio(s_iso_handle, next))
        stop_at_track_end();
    else
        cdda_track = next;
}

void play_cdda_sector()
{
    StereoFrame frames[kCddaSectorFrames];
    read_cdda_frames(frames);
    report_position(frames);
    if (cd_muted)
        std::memset(frames, 0, sizeof frames);
    cd_apply_decode_volume(&frames[0].left);
    push_frames(frames, kCddaSectorFrames);
    ++cdda_sectors_played;
    trace_cdrom('d', (u32)cdda_lba, (u32)cdda_track, 0);
    ++cdda_lba;
    cdda_delay += (s32)kSingleSpeedSector;
    follow_track();
}

// The sectors that came due, at most 16 in one call: a longer backlog is dropped.
void play_due_cdda_sectors()
{
    for (int played = 0; played < kCddaSectorsPerCall; ++played) {
        play_cdda_sector();
        if (!cdda_playing || cdda_delay > 0)
            return;
    }
    cdda_delay = (s32)kSingleSpeedSector;
}

} // namespace

void cd_apply_decode_volume(s16 *frames)
{
    apply_volume(reinterpret_cast<StereoFrame *>(frames), kCddaSectorFrames);
}

int maybe_deliver_xa_audio(const u8 *raw, s32 lba, const CdromSectorInfo &info)
{
    if (!(mode_reg & kModeXaAdpcm) || cd_muted || !raw || !is_real_time_audio(info))
        return 0;
    if ((mode_reg & kModeXaFilter) && (info.file != filter_file || info.channel != filter_channel)) {
        trace_cdrom('a', 0, xa_identity(info), 0);
        return 0;
    }
    if (!coding_supported(info.coding)) {
        trace_cdrom('X', 0, xa_identity(info), 0);
        return 0;
    }
    follow_xa_stream(info);
    StereoFrame decoded[kMaxDecodedFrames];
    StereoFrame output[kMaxOutputFrames];
    const int count = decode_xa_sector(raw, coding_stereo(info.coding), decoded);
    note_silences(decoded, count, lba, 0);
    const int n = resample_to_output(decoded, count, coding_rate(info.coding), output);
    apply_volume(output, n);
    note_silences(output, n, lba, kAfterResampling);
    push_frames(output, n);
    trace_cdrom('A', 0,
                (u32)info.file << 24 | (u32)info.channel << 16 | (u32)info.coding << 8 | (((u32)n >> 5) & 0xFF), 0);
    return 1;
}

void reset_xa_decoder()
{
    xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
    xa_stream_file = xa_stream_channel = xa_stream_coding = 255;
    xa_stream_active = 0;
}

void reset_xa_stream()
{
    reset_xa_decoder();
    spu_cd_audio_reset();
}

void clear_source_cdda_play()
{
    source_cdda.reseek = 0;
    source_cdda.sector_count = 0;
    source_cdda.warmup = 0;
    source_cdda.buffer_index = 0;
    source_cdda.pending_irq = 0;
    source_cdda.pending_length = 0;
}

void process_cdda_stream(u32 elapsed)
{
    if (source_cdda.enabled) {
        process_source_cdda_stream(elapsed);
        return;
    }
    if (cdda_playing) {
        const s64 left = (s64)cdda_delay - elapsed;
        cdda_delay = left < INT32_MIN ? INT32_MIN : (s32)left;
        if (cdda_delay <= 0)
            play_due_cdda_sectors();
    }
    if (cdda_data_end_pending && irq_flag == 0)
        raise_cdda_data_end();
}

} // namespace cdrom
