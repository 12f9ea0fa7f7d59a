// XA-ADPCM through the read stream: sectors encoded here from a known waveform come back at
// 44,100 Hz within a stated signal-to-noise ratio in all four codings and with all four filters;
// a hand-worked sound group gives exact samples; which sectors the decoder takes, the stream
// identity and its histories, the silence notes and the trace records.
#include <cmath>

#include "cdrom_read_harness.h"
#include "test_support.h"
#include "xa_encoder.h"

namespace {

using namespace cdrom_test;
using disc_test::Sector;

constexpr u32 kFirstXa = 16;
constexpr u8 kModeXa = 0x40;
constexpr u8 kModeFilter = 0x08;

class CdromXa : public CdromRead {
protected:
    // A one-track Mode 2 disc: data sectors, with `xa` from LBA 16 on; returns the cue sheet.
    fs::path make_disc(const std::vector<Sector> &xa)
    {
        std::vector<u8> bin;
        const u32 total = kFirstXa + (u32)xa.size() + 8;
        for (u32 lba = 0; lba < total; ++lba) {
            if (lba >= kFirstXa && lba - kFirstXa < xa.size())
                disc_test::append(bin, xa[lba - kFirstXa]);
            else
                disc_test::append(bin, disc_test::mode2_form1_sector(lba, sector_data(lba).data()));
        }
        disc_test::write_bytes(dir() / "xa.bin", bin);
        write_file(dir() / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        return dir() / "xa.cue";
    }

    // Reads from LBA 16 in `mode` until `sectors` sectors were read (a stream already running
    // is replaced by the new read).
    void read_sectors(u8 mode, u32 sectors)
    {
        read_at(0x00, 0x02, 0x16, mode);
        const u64 from = trace_count();
        for (int guard = 0; sectors_read_since(from) < sectors && guard < 1000; ++guard) {
            run(kSinglePeriod / 4);
            if (flag())
                ack();
        }
        ASSERT_EQ(sectors_read_since(from), sectors);
        ASSERT_EQ(cdrom_get_delivered_lba(), (s32)(kFirstXa + sectors - 1));
    }

    static u64 trace_count()
    {
        const CdromTraceEntry *ring = nullptr;
        return cdrom_debug_get_trace(&ring);
    }

    // Sectors the drive read since trace record `from` (one 'S' record each).
    static u32 sectors_read_since(u64 from)
    {
        const CdromTraceEntry *ring = nullptr;
        const u64 n = cdrom_debug_get_trace(&ring);
        u32 count = 0;
        for (u64 s = from; s < n; ++s)
            count += ring[s & (CDROM_TRACE_ENTRIES - 1)].kind == 'S' ? 1 : 0;
        return count;
    }

    static const CdromTraceEntry *last_trace_of(u8 kind)
    {
        const CdromTraceEntry *ring = nullptr;
        const u64 n = cdrom_debug_get_trace(&ring);
        for (u64 s = n; s-- > 0;)
            if (ring[s & (CDROM_TRACE_ENTRIES - 1)].kind == kind)
                return &ring[s & (CDROM_TRACE_ENTRIES - 1)];
        return nullptr;
    }

    static std::vector<AudioTraceEvent> silence_notes()
    {
        std::vector<AudioTraceEvent> notes;
        for (const AudioTraceEvent &e : audio().events)
            if (e.type == 9)
                notes.push_back(e);
        return notes;
    }
};

// ---- A known waveform, encoded ----

struct Coding {
    const char *what;
    bool stereo;
    bool half_rate;
    int frames_per_sector; // after resampling to 44,100 Hz
};

const Coding kCodings[] = {
    {"37,800 Hz stereo", true, false, 2352},
    {"18,900 Hz stereo", true, true, 4704},
    {"37,800 Hz mono", false, false, 4704},
    {"18,900 Hz mono", false, true, 9408},
};

// Two tones, one per channel (the mono stream carries the left one).
double waveform(int channel, double t)
{
    return channel == 0 ? 9000.0 * std::sin(2 * M_PI * 440.0 * t) : 7000.0 * std::sin(2 * M_PI * 610.0 * t + 1.0);
}

std::vector<Sector> encode_waveform(const Coding &c, int sectors, disc_test::XaEncoder::Filters filters)
{
    disc_test::XaEncoder encoder(filters);
    const double rate = c.half_rate ? 18'900.0 : 37'800.0;
    const int frames = c.stereo ? disc_test::kXaStereoFrames : disc_test::kXaMonoFrames;
    std::vector<Sector> out;
    for (int s = 0; s < sectors; ++s) {
        std::vector<s16> samples;
        for (int i = 0; i < frames; ++i) {
            const double t = (s * frames + i) / rate;
            samples.push_back((s16)std::lround(waveform(0, t)));
            if (c.stereo)
                samples.push_back((s16)std::lround(waveform(1, t)));
        }
        out.push_back(disc_test::xa_sector(kFirstXa + (u32)s, encoder.encode(samples, c.stereo), 1, 1,
                                           disc_test::xa_coding(c.stereo, c.half_rate)));
    }
    return out;
}

// Signal-to-noise ratio in dB of the pushed frames against the waveform at 44,100 Hz.
double snr_db(const std::vector<s16> &frames, bool stereo)
{
    double signal = 0, noise = 0;
    for (std::size_t k = 0; k < frames.size() / 2; ++k) {
        for (int ch = 0; ch < 2; ++ch) {
            const double want = waveform(stereo ? ch : 0, (double)k / 44'100.0);
            const double diff = frames[2 * k + (std::size_t)ch] - want;
            signal += want * want;
            noise += diff * diff;
        }
    }
    return 10.0 * std::log10(signal / noise);
}

// A 4-bit ADPCM stream of this kind comes back about 30 dB above its noise; a swapped nibble
// order, a wrong filter pair or a missing sign extension leaves it near 0 dB or below.
constexpr double kMinimumSnrDb = 24.0;

TEST_F(CdromXa, AnEncodedWaveformComesBackAt44100HzInEveryCodingAndWithEveryFilter)
{
    constexpr int kSectors = 4;
    const disc_test::XaEncoder::Filters modes[] = {disc_test::XaEncoder::Filters::Cycle,
                                                   disc_test::XaEncoder::Filters::Best};
    for (const Coding &c : kCodings) {
        for (const auto filters : modes) {
            const bool cycling = filters == disc_test::XaEncoder::Filters::Cycle;
            SCOPED_TRACE(std::string(c.what) + (cycling ? ", filters 0-3 in turn" : ", best filters"));
            cdrom_init(make_disc(encode_waveform(c, kSectors, filters)).c_str());
            audio() = AudioRecord{};
            read_sectors(kModeXa, kSectors);
            ASSERT_EQ(audio().pushes, std::vector<int>(kSectors, c.frames_per_sector));
            EXPECT_GE(snr_db(audio().frames, c.stereo), kMinimumSnrDb);
            EXPECT_EQ(flag(), 0) << "the decoded sectors raise no data ready";
        }
    }
}

// ---- One sound group worked out by hand ----

// Mono, 37,800 Hz. Unit 0 has filter 2 (115, -52) and range 8 (shift 4); its first nibbles are
// -8, -8, 7, 3, 0, -1, 5, -2, low nibbles of bytes 16, 20, 24, ... Unit 1 (the high nibbles of
// the same bytes) is silent, so a decoder that swaps the nibble order hears nothing. The
// sector's very last sample (group 17, unit 7, range 12, nibble 7) leaves a history of 7 behind.
//   s0 = -128 + ((0 + 32) >> 6)                            = -128
//   s1 = -128 + ((-128*115 + 32) >> 6) = -128 + (-14688 >> 6) = -128 - 230 = -358
//   s2 =  112 + ((-358*115 + -128*-52 + 32) >> 6) = 112 + (-34482 >> 6) = 112 - 539 = -427
//   s3 =   48 + ((-427*115 + -358*-52 + 32) >> 6) = 48 + (-30457 >> 6)  = 48 - 476  = -428
//   s4 =    0 + ((-428*115 + -427*-52 + 32) >> 6) = -26984 >> 6         = -422
//   s5 =  -16 + ((-422*115 + -428*-52 + 32) >> 6) = -16 + (-26242 >> 6) = -16 - 411 = -427
//   s6 =   80 + ((-427*115 + -422*-52 + 32) >> 6) = 80 + (-27129 >> 6)  = 80 - 424  = -344
// Output frame k takes G = floor(6k / 7) and F = 37,800k mod 44,100, quotients truncated:
//   k0 s0 = -128; k1 -128 + (-230 * 6/7) = -128 - 197 = -325; k2 -358 + (-69 * 5/7) = -407;
//   k3 -427 + (-1 * 4/7) = -427; k4 -428 + (6 * 3/7) = -426; k5 -422 + (-5 * 2/7) = -423;
//   k6 -427 + (83 * 1/7) = -416; k7 s6 = -344.
const s16 kHandWorkedFrames[8] = {-128, -325, -407, -427, -426, -423, -416, -344};

std::vector<u8> hand_worked_group()
{
    std::vector<u8> audio((std::size_t)disc_test::kXaGroups * disc_test::kXaGroupBytes, 0);
    audio[4] = 0x28; // unit 0: filter 2, range 8
    audio[5] = 0x0C; // unit 1: filter 0, range 12 (its nibbles are 0)
    const int nibbles[8] = {-8, -8, 7, 3, 0, -1, 5, -2};
    for (int j = 0; j < 8; ++j)
        audio[16 + 4 * (std::size_t)j] = (u8)(nibbles[j] & 0x0F);
    u8 *last_group = &audio[17 * disc_test::kXaGroupBytes];
    last_group[4 + 7] = 0x0C;
    last_group[16 + 4 * 27 + 3] = 0x70;
    return audio;
}

std::vector<s16> first_frames(const std::vector<s16> &push, std::size_t n)
{
    return {push.begin(), push.begin() + (std::ptrdiff_t)(2 * n)};
}

std::vector<s16> hand_worked_frames()
{
    std::vector<s16> want;
    for (s16 v : kHandWorkedFrames) {
        want.push_back(v);
        want.push_back(v);
    }
    return want;
}

TEST_F(CdromXa, AHandWorkedSoundGroupGivesExactSamples)
{
    mount(make_disc({disc_test::xa_sector(kFirstXa, hand_worked_group(), 1, 1, disc_test::xa_coding(false, false))}));
    read_sectors(kModeXa, 1);
    ASSERT_EQ(audio().pushes, std::vector<int>{4704});
    EXPECT_EQ(first_frames(audio().push(0), 8), hand_worked_frames());
}

struct RangeCase {
    u8 range;
    u8 nibble;
    s16 sample;
};

TEST_F(CdromXa, RangesAboveTwelveShiftByNothing)
{
    // Filter 0 and the same nibble throughout: every sample, and so every output frame, is the
    // nibble sign-extended and shifted left by 12 - range (0 from range 12 on).
    const RangeCase cases[] = {
        {0, 0x7, 7 << 12}, {0, 0x9, -7 << 12}, {11, 0x7, 14}, {12, 0x7, 7},
        {13, 0x7, 7},      {14, 0x7, 7},       {15, 0x7, 7},  {15, 0x8, -8},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << int(c.range) << " nibble " << int(c.nibble));
        std::vector<u8> audio_bytes((std::size_t)disc_test::kXaGroups * disc_test::kXaGroupBytes);
        for (int g = 0; g < disc_test::kXaGroups; ++g) {
            u8 *group = &audio_bytes[(std::size_t)g * disc_test::kXaGroupBytes];
            std::fill(group, group + 16, c.range);
            std::fill(group + 16, group + 128, (u8)(c.nibble | c.nibble << 4));
        }
        cdrom_init(make_disc({disc_test::xa_sector(kFirstXa, audio_bytes, 1, 1, disc_test::xa_coding(true, false))})
                       .c_str());
        audio() = AudioRecord{};
        read_sectors(kModeXa, 1);
        ASSERT_EQ(audio().pushes, std::vector<int>{2352});
        EXPECT_EQ(audio().frames, std::vector<s16>(2 * 2352, c.sample));
    }
}

TEST_F(CdromXa, FullScaleStepsInterpolateWithoutOverflow)
{
    // Filter 0, range 0: nibbles 7 and 8 in turn give 28,672 and -32,768 in turn. The step of
    // -61,440 times a fraction of 37,800 is beyond 32 bits, and the quotient truncates towards 0:
    //   k1 = 28,672 + (-61,440 * 37,800 / 44,100) = 28,672 - 52,662 = -23,990
    //   k2 (G 1, F 31,500) = -32,768 + 43,885 = 11,117; k3 (G 2, F 25,200) = 28,672 - 35,108 = -6,436
    //   k4 (G 3, F 18,900) = -32,768 + 26,331 = -6,437; k5 (G 4, F 12,600) = 28,672 - 17,554 = 11,118
    std::vector<u8> bytes((std::size_t)disc_test::kXaGroups * disc_test::kXaGroupBytes, 0);
    for (int g = 0; g < disc_test::kXaGroups; ++g)
        for (int j = 0; j < 28; ++j)
            std::fill_n(&bytes[(std::size_t)g * disc_test::kXaGroupBytes + 16 + 4 * (std::size_t)j], 4,
                        (u8)(j % 2 == 0 ? 0x77 : 0x88));
    mount(make_disc({disc_test::xa_sector(kFirstXa, bytes, 1, 1, disc_test::xa_coding(true, false))}));
    read_sectors(kModeXa, 1);
    ASSERT_EQ(audio().pushes, std::vector<int>{2352});
    const std::vector<s16> want = {28672, 28672, -23990, -23990, 11117, 11117,
                                   -6436, -6436, -6437, -6437, 11118, 11118};
    EXPECT_EQ(first_frames(audio().push(0), 6), want);
}

// ---- Streams ----

TEST_F(CdromXa, ASectorOfAnotherChannelRestartsTheHistoryAndTheSameChannelContinuesIt)
{
    // The hand-worked sector three times: channels 1, 2, 1 and then 1 again. Each change of
    // channel starts from silence and gives the hand-worked samples; the last sector carries on
    // from the history of the one before and so does not.
    const u8 coding = disc_test::xa_coding(false, false);
    const std::vector<u8> group = hand_worked_group();
    mount(make_disc({disc_test::xa_sector(16, group, 1, 1, coding), disc_test::xa_sector(17, group, 1, 2, coding),
                     disc_test::xa_sector(18, group, 1, 1, coding), disc_test::xa_sector(19, group, 1, 1, coding)}));
    read_sectors(kModeXa, 4);
    ASSERT_EQ(audio().pushes.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(first_frames(audio().push(i), 8), hand_worked_frames()) << "sector " << 16 + i;
    EXPECT_NE(first_frames(audio().push(3), 8), hand_worked_frames()) << "sector 19 continues sector 18";
    EXPECT_EQ(cdrom::xa_stream_active, 1);
    EXPECT_EQ(cdrom::xa_stream_channel, 1);
    EXPECT_EQ(last_trace_of('A')->val, 0x01010000u | (4704u >> 5));
}

TEST_F(CdromXa, WithTheFilterOnlyItsChannelIsDecodedAndTheOthersAreHeldBack)
{
    const u8 coding = disc_test::xa_coding(false, false);
    const std::vector<u8> group = hand_worked_group();
    mount(make_disc({disc_test::xa_sector(16, group, 1, 1, coding), disc_test::xa_sector(17, group, 1, 2, coding)}));
    command(0x0D, {0x01, 0x02});
    read_sectors(kModeXa | kModeFilter, 2);
    EXPECT_EQ(audio().pushes, std::vector<int>{4704}) << "only channel 2 plays";
    ASSERT_NE(last_trace_of('a'), nullptr);
    EXPECT_EQ(last_trace_of('a')->val, 0x010100u | coding) << "the mismatch names file, channel and coding";
    EXPECT_EQ(cdrom::s_ring_write, 0) << "neither sector reached the ring";
    EXPECT_EQ(flag(), 0);
}

struct UndecodedCase {
    const char *what;
    u8 coding;
    u8 mode;
    bool muted;
    bool data_ready; // the sector came to the guest as data
    u8 trace;        // 'X' for an unsupported coding, else 0
};

TEST_F(CdromXa, SectorsTheDecoderRefusesAreDataUnlessTheFilterHoldsThemBack)
{
    const UndecodedCase cases[] = {
        {"8-bit samples", 0x10, kModeXa, false, true, 'X'},
        {"8-bit samples under the filter", 0x10, kModeXa | kModeFilter, false, false, 'X'},
        {"rate field 2", 0x08, kModeXa, false, true, 'X'},
        {"muted", 0x00, kModeXa, true, true, 0},
        {"muted under the filter", 0x00, kModeXa | kModeFilter, true, false, 0},
        {"XA mode off", 0x00, 0x00, false, true, 0},
    };
    for (const UndecodedCase &c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(make_disc({disc_test::xa_sector(16, hand_worked_group(), 1, 1, c.coding)}).c_str());
        audio() = AudioRecord{};
        command(0x0D, {0x01, 0x01});
        if (c.muted)
            command(0x0B);
        read_at(0x00, 0x02, 0x16, c.mode);
        const Reply reply = next_reply();
        EXPECT_TRUE(audio().pushes.empty());
        EXPECT_EQ(reply.type == 1 && cdrom_get_delivered_lba() == 16, c.data_ready);
        const CdromTraceEntry *x = last_trace_of('X');
        EXPECT_EQ(x != nullptr, c.trace == 'X');
        if (x) {
            EXPECT_EQ(x->val, 0x010100u | c.coding);
        }
        EXPECT_EQ(cdrom::xa_stream_active, 0);
    }
}

TEST_F(CdromXa, LeavingXaModeEndsTheStreamAndANewFilterRestartsTheDecoder)
{
    const u8 coding = disc_test::xa_coding(false, false);
    mount(make_disc({disc_test::xa_sector(16, hand_worked_group(), 1, 1, coding)}));
    read_sectors(kModeXa, 1);
    ASSERT_EQ(cdrom::xa_stream_active, 1);
    const int resets = audio().resets;
    command(0x0E, {kModeXa | 0x80});
    EXPECT_EQ(cdrom::xa_stream_active, 1) << "XA mode stays on";
    command(0x0D, {0x01, 0x03});
    EXPECT_EQ(cdrom::xa_stream_active, 0);
    EXPECT_EQ(cdrom::xa_stream_file, 255);
    EXPECT_EQ(cdrom::xa_hist_l[0], 0);
    EXPECT_EQ(audio().resets, resets) << "the filter leaves the SPU's input alone";

    read_sectors(kModeXa, 1);
    ASSERT_EQ(cdrom::xa_stream_active, 1);
    const int before = audio().resets;
    command(0x0E, {0x00});
    EXPECT_EQ(cdrom::xa_stream_active, 0);
    EXPECT_EQ(audio().resets, before + 1);
}

// ---- Silence notes ----

TEST_F(CdromXa, RunsOfSilenceAreNotedBeforeAndAfterResampling)
{
    // Mono 37,800 Hz, filter 0, range 12: every sample is its nibble. Samples are 1 except a
    // run of 63 zeros at 100, one of 64 at 300 and the last 100 (3,932..4,031).
    std::vector<u8> bytes((std::size_t)disc_test::kXaGroups * disc_test::kXaGroupBytes);
    for (int g = 0; g < disc_test::kXaGroups; ++g) {
        u8 *group = &bytes[(std::size_t)g * disc_test::kXaGroupBytes];
        std::fill(group, group + 16, 0x0C);
        for (int unit = 0; unit < 8; ++unit) {
            for (int j = 0; j < 28; ++j) {
                const int i = g * 224 + unit * 28 + j;
                const bool zero = (i >= 100 && i < 163) || (i >= 300 && i < 364) || i >= 3932;
                u8 &b = group[16 + 4 * j + unit / 2];
                b |= (u8)((zero ? 0 : 1) << ((unit & 1) * 4));
            }
        }
    }
    mount(make_disc({disc_test::xa_sector(16, bytes, 1, 1, disc_test::xa_coding(false, false))}));
    read_sectors(kModeXa, 1);
    // Output frame k sits at source position G = floor(6k / 7) and is 0 while s[G] is 0: the
    // step towards a following 1 truncates to 0, the step from a 1 down does not reach it. So
    // the zeros 100..162 become frames 117..190 (74), 300..363 frames 350..424 (75), and the
    // tail from 3,932 frames 4,588 to the end, 4,703 (116).
    const std::vector<AudioTraceEvent> notes = silence_notes();
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0].value, 16u) << "the LBA";
    EXPECT_EQ(notes[0].extra, 300u << 14 | 64u) << "63 zeros are no run";
    EXPECT_EQ(notes[1].extra, 3932u << 14 | 100u);
    EXPECT_EQ(notes[2].extra, 0x10000000u + (117u << 14 | 74u));
    EXPECT_EQ(notes[3].extra, 0x10000000u + (350u << 14 | 75u));
    EXPECT_EQ(notes[4].extra, 0x10000000u + (4588u << 14 | 116u));
}

TEST_F(CdromXa, ASilentSectorIsOneRunInEachPass)
{
    mount(make_disc({disc_test::xa_sector(16, std::vector<u8>(2304, 0), 1, 1, disc_test::xa_coding(true, false))}));
    read_sectors(kModeXa, 1);
    const std::vector<AudioTraceEvent> notes = silence_notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].extra, 2016u);
    EXPECT_EQ(notes[1].extra, 0x10000000u | 2352u);
}

} // namespace
