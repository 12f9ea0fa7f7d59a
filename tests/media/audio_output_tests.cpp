// The host audio pump and device: the SPU ring, the SDL queue depth, the host volume and the
// resimulation flag are test doubles (the link wraps them), and what the pump hands the resampling
// buffer or the SDL queue is recorded. The device is SDL's dummy driver.
#include "media/audio_output.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "media/audio_sync.h"
#include "media/audio_trace.h"
#include "media/psx_sdl_audio.h"
#include "media/resample_buffer.h"

namespace {

using Frame = std::array<s16, 2>;

// Everything the wrapped functions below read or record. They have C linkage and carry no context,
// so they share the one global instance; assigning a fresh Doubles puts the volume back to 100 and
// empties the ring and all records.
struct Doubles {
    std::deque<Frame> ring;
    int flushes = 0;
    int volume = 100;
    int resimulating = 0;
    u32 queued_bytes = 0;
    int clears = 0;
    std::vector<Frame> pushed;  // into the resampling buffer
    std::vector<Frame> queued;  // into the legacy queue
};

Doubles g;

// The count is in stereo frames, so twice as many interleaved samples are read, left before right.
void append(std::vector<Frame> &to, const s16 *frames, u32 count)
{
    for (u32 i = 0; i < count; ++i) to.push_back({frames[2 * i], frames[2 * i + 1]});
}

} // namespace

extern "C" {
u32 __wrap_spu_output_available(void) { return static_cast<u32>(g.ring.size()); }
// Hands out the oldest frames first and stops early when the ring runs dry, so the result can be
// less than n. The destination needs room for two samples per requested frame.
u32 __wrap_spu_output_pop(s16 *destination, u32 n)
{
    u32 taken = 0;
    for (; taken < n && !g.ring.empty(); ++taken) {
        destination[2 * taken] = g.ring.front()[0];
        destination[2 * taken + 1] = g.ring.front()[1];
        g.ring.pop_front();
    }
    return taken;
}
void __wrap_spu_output_drop(u32 n)
{
    for (u32 i = 0; i < n && !g.ring.empty(); ++i) g.ring.pop_front();
}
// Counted apart from pops and drops, since all three can leave the ring empty and only the count
// shows that a resync took this path.
void __wrap_spu_output_flush(void)
{
    g.ring.clear();
    ++g.flushes;
}
// Does nothing, so the ring holds exactly what a test put there and no emulated sound is mixed in.
void __wrap_spu_catch_up(void) {}
int __wrap_host_volume_get(void) { return g.volume; }
int __wrap_psx_netplay_is_resimulating(void) { return g.resimulating; }
u32 __wrap_psx_sdl_audio_queued_size(void) { return g.queued_bytes; }
void __real_psx_sdl_audio_clear(void);
// With the linker's wrap option, calls to the plain name arrive here and the __real_ name reaches
// the real function. Counting and then forwarding keeps the SDL side working as usual.
void __wrap_psx_sdl_audio_clear(void)
{
    ++g.clears;
    __real_psx_sdl_audio_clear();
}
int __real_psx_sdl_audio_queue(u32 device, const void *data, u32 bytes);
int __wrap_psx_sdl_audio_queue(u32 device, const void *data, u32 bytes)
{
    // A frame is two 16-bit samples, 4 bytes, so 400 bytes are recorded as 100 frames.
    append(g.queued, static_cast<const s16 *>(data), bytes / 4);
    return __real_psx_sdl_audio_queue(device, data, bytes);
}
void __real_rab_push(Rab *rab, const s16 *frames, int count);
// Records the frames as the pump hands them over, after fade and volume but before resampling. The
// real push must still happen, because the underrun test drains the real buffer through the device
// callback.
void __wrap_rab_push(Rab *rab, const s16 *frames, int count)
{
    append(g.pushed, frames, static_cast<u32>(count));
    __real_rab_push(rab, frames, count);
}
}

namespace {

// The right channel is the negated left one, so swapped channels or a wrong rounding of negative
// samples show up in the checks.
void fill_ring(u32 count, s16 value)
{
    for (u32 i = 0; i < count; ++i) g.ring.push_back({value, static_cast<s16>(-value)});
}

// Each sample is the frame's own position, so a value read back tells which frames were kept.
// Positions have to stay below 32768 to fit.
void fill_numbered(u32 count)
{
    for (u32 i = 0; i < count; ++i) g.ring.push_back({static_cast<s16>(i), static_cast<s16>(i)});
}

// Returns at most the newest 64 events, oldest first, so index 0 is the first event since the last
// audio_trace_init only while no more than 64 were logged.
std::vector<AudioTraceEvent> events()
{
    std::vector<AudioTraceEvent> out(64);
    out.resize(audio_trace_events_get(out.data(), static_cast<u32>(out.size())));
    return out;
}

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("QUILLFERN_AUDIO_LEGACY");
        reset();
    }
    // The output is shut down before the shared state is wiped, so the next test starts with no
    // device open and none of this test's settings.
    void TearDown() override
    {
        sdl_audio_shutdown();
        unsetenv("QUILLFERN_AUDIO_LEGACY");
        reset();
    }
    static void reset()
    {
        g = Doubles{};
        // Also forgets the remembered legacy mode, so the next query reads the environment again.
        sdl_audio_output_reset();
        psx_audio_sync_set_enabled(0);
        audio_trace_init();
    }
    // Starts the output with its device paused, so that only the test pulls from it.
    void start(bool legacy = false)
    {
        // Has to precede the start-up, because the mode is remembered from its first reading.
        if (legacy) setenv("QUILLFERN_AUDIO_LEGACY", "1", 1);
        sdl_audio_startup(180.0);
        // A fatal assertion only leaves this helper; the calling test would still run on.
        ASSERT_NE(sdl_audio_device_id(), 0u) << SDL_GetError();
        psx_sdl_audio_set_paused(sdl_audio_device_id(), 1);
        // Drops whatever the start-up logged, its own pump included, so tests can count events
        // from zero.
        audio_trace_init();
    }
};

// Judging by the cases, the first character decides: "0yes" is off like "0", while "false" is on.
TEST_F(AudioOutputTest, LegacyModeReadsTheEnvironmentOnce)
{
    struct Case {
        const char *value;
        int expected;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}, {"false", 1}};
    for (const Case &k : cases) {
        if (k.value) setenv("QUILLFERN_AUDIO_LEGACY", k.value, 1);
        else unsetenv("QUILLFERN_AUDIO_LEGACY");
        sdl_audio_output_reset();
        EXPECT_EQ(audio_legacy_mode(), k.expected) << (k.value ? k.value : "(unset)");
        // The variable now says the opposite, so a second reading of the environment would flip
        // the answer and fail the next check.
        setenv("QUILLFERN_AUDIO_LEGACY", k.expected ? "0" : "1", 1);
        EXPECT_EQ(audio_legacy_mode(), k.expected) << "remembered";
    }
}

// Sync mode lowers a requested 180 ms to 80 ms; when off, the request passes through unchanged. Of
// the gates only the closed one suppresses output: the sink gate still takes frames and throws
// them away.
TEST_F(AudioOutputTest, SyncTargetAndOutputGate)
{
    EXPECT_EQ(psx_audio_sync_target(180.0), 180.0);
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_enabled(), 1);
    EXPECT_EQ(psx_audio_sync_target(180.0), 80.0);
    psx_audio_sync_set_enabled(0);
    EXPECT_EQ(psx_audio_sync_target(250.0), 250.0);

    const int gates[] = {SDL_AUDIO_GATE_OPEN, SDL_AUDIO_GATE_CLOSED, SDL_AUDIO_GATE_SINK};
    for (int gate : gates) {
        sdl_audio_host_frame(gate, 1);
        EXPECT_EQ(spu_output_suppressed(), gate == SDL_AUDIO_GATE_CLOSED ? 1 : 0) << gate;
        // Resimulation suppresses output whatever the gate is. The flag is cleared again at the
        // end of the pass so that the next gate is first tested by itself.
        g.resimulating = 1;
        EXPECT_EQ(spu_output_suppressed(), 1) << gate;
        g.resimulating = 0;
    }
}

// 1764 frames are 40 ms at 44100 Hz. The ramp is split over two pumps of 1000 frames, so its
// position must carry over from one call to the next. Frame 882 is halfway: 10000 * 882 / 1764 =
// 5000.
TEST_F(AudioOutputTest, FadeInRampsOver1764Frames)
{
    start();
    sdl_audio_unmute();
    fill_ring(1000, 10000);
    sdl_audio_pump(0);
    fill_ring(1000, 10000);
    sdl_audio_pump(0);
    ASSERT_EQ(g.pushed.size(), 2000u);
    for (u32 i = 0; i < 2000; ++i) {
        const double gain = i < 1764 ? static_cast<double>(i) / 1764.0 : 1.0;
        const s16 expected = static_cast<s16>(10000 * gain);
        // One step of tolerance allows for a gain computed with different rounding.
        ASSERT_NEAR(g.pushed[i][0], expected, 1) << i;
        ASSERT_NEAR(g.pushed[i][1], -expected, 1) << i;
    }
    EXPECT_EQ(g.pushed[0][0], 0);
    EXPECT_NEAR(g.pushed[882][0], 5000, 1);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
}

TEST_F(AudioOutputTest, HostVolumeScalesThePushedFrames)
{
    start();
    struct Case {
        int volume;
        s16 expected;
    } cases[] = {{100, 12345}, {0, 0}, {50, 6172}, {99, 12221}};
    for (const Case &k : cases) {
        g.volume = k.volume;
        g.pushed.clear();
        fill_ring(10, 12345);
        sdl_audio_pump(0);
        ASSERT_EQ(g.pushed.size(), 10u);
        EXPECT_EQ(g.pushed[9][0], k.expected) << k.volume;
        EXPECT_EQ(g.pushed[9][1], -k.expected) << k.volume;
    }
}

// Of 3000 numbered frames the oldest 3000 - 2048 = 952 are dropped, so the first one pushed
// carries the number 952. The result and the logged value count the frames kept, not those found.
TEST_F(AudioOutputTest, PumpKeepsTheNewest2048Frames)
{
    start();
    fill_numbered(3000);
    EXPECT_EQ(sdl_audio_pump(0), 2048);
    ASSERT_EQ(g.pushed.size(), 2048u);
    EXPECT_EQ(g.pushed.front()[0], 952);
    EXPECT_EQ(g.pushed.back()[0], 2999);
    EXPECT_TRUE(g.ring.empty());
    const auto log = events();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, AUDIO_EVENT_PUMP);
    EXPECT_EQ(log[0].value, 2048u);
}

// Sinking empties the ring as a pump does, but nothing reaches the resampling buffer. The kept
// frames still pass through sdl_audio_buf, whose first sample is therefore number 2952.
TEST_F(AudioOutputTest, SinkDiscardsTheNewest2048AndCountsThem)
{
    start();
    fill_numbered(5000);
    sdl_audio_host_frame(SDL_AUDIO_GATE_SINK, 7);
    EXPECT_TRUE(g.ring.empty());
    EXPECT_TRUE(g.pushed.empty());
    EXPECT_EQ(g_turbo_audio_sink_frames, 2048u);
    EXPECT_EQ(sdl_audio_buf[0], 5000 - 2048);
    const auto log = events();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].type, AUDIO_EVENT_PUMP);
    EXPECT_EQ(log[0].value, 2048u);
    EXPECT_EQ(log[0].extra, 0u);
    EXPECT_EQ(log[0].frame, 7u);
    EXPECT_EQ(log[1].type, AUDIO_EVENT_FF_DISCARD);
    EXPECT_EQ(log[1].value, 2048u);
    // The gate from the last host frame stays in force between frames, and the sink count
    // accumulates: 2048 + 100 = 2148.
    fill_numbered(100);
    EXPECT_EQ(sdl_audio_pump_midframe(), 100); // the mid-frame pump sinks too
    EXPECT_EQ(g_turbo_audio_sink_frames, 2148u);
}

// A closed gate leaves the frames in the ring instead of discarding them, so the same 50 frames
// are pushed by the host frame that opens it again.
TEST_F(AudioOutputTest, ClosedGateLeavesTheMidFramePumpIdle)
{
    start();
    sdl_audio_host_frame(SDL_AUDIO_GATE_CLOSED, 1);
    fill_ring(50, 1);
    EXPECT_EQ(sdl_audio_pump_midframe(), 0);
    EXPECT_EQ(g.ring.size(), 50u);
    sdl_audio_host_frame(SDL_AUDIO_GATE_OPEN, 2);
    EXPECT_TRUE(g.ring.empty());
    EXPECT_EQ(g.pushed.size(), 50u);
}

TEST_F(AudioOutputTest, LegacyQueueSkipsWhenFullAndCountsUnderruns)
{
    start(true);
    g.queued_bytes = 0;
    fill_ring(100, 300);
    sdl_audio_pump(0); // nothing was queued before: no underrun
    EXPECT_EQ(g.queued.size(), 100u);
    EXPECT_EQ(g_legacy_underruns, 0u);
    EXPECT_EQ(audio_trace_tap_total(2), 100u);

    // The limit itself is still accepted; one byte more makes the pump skip. The recorded queue is
    // never cleared here, so its size goes from 100 to 200 and then stays.
    g.queued_bytes = SDL_AUDIO_LEGACY_MAX_QUEUED;
    fill_ring(100, 300);
    sdl_audio_pump(0); // exactly 200 ms still queues
    EXPECT_EQ(g.queued.size(), 200u);

    g.queued_bytes = SDL_AUDIO_LEGACY_MAX_QUEUED + 1;
    fill_ring(100, 300);
    sdl_audio_pump(0);
    EXPECT_EQ(g.queued.size(), 200u);
    EXPECT_TRUE(g.ring.empty()); // discarded
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    EXPECT_EQ(stats.pump_skips, 1u);

    // An empty queue counts as an underrun only once something has been queued, which is why the
    // first pump above did not count.
    g.queued_bytes = 0;
    fill_ring(10, 300);
    sdl_audio_pump(0);
    EXPECT_EQ(g_legacy_underruns, 1u);
    audio_trace_get_stats(&stats);
    EXPECT_EQ(stats.underruns, 1u);

    // 17640 bytes are 4410 frames, a tenth of a second at 44100 Hz.
    g.queued_bytes = 17640; // 100 ms
    // The starting values differ from the expected ones, so an output that is left unwritten fails
    // its check.
    double fill = -1, target = -1, correction = -1;
    u64 underruns = 0, overflows = 9;
    int legacy = 0, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &overflows, &correction, &legacy, &rate), 1);
    EXPECT_DOUBLE_EQ(fill, 100.0);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(underruns, 1u);
    EXPECT_EQ(overflows, 0u);
    EXPECT_EQ(correction, 0.0);
    EXPECT_EQ(legacy, 1);
    EXPECT_EQ(rate, 44100);
}

// With the resampling buffer, a resync flushes the ring and leaves g_audio_unmute_resync set,
// without clearing the SDL queue. The legacy path clears that queue instead and leaves the flag at
// zero.
TEST_F(AudioOutputTest, ResyncFlushesTheRingOnEachPath)
{
    start();
    fill_ring(100, 1);
    g_audio_cycle_resync = 1;
    EXPECT_EQ(sdl_audio_pump(0), 0);
    EXPECT_EQ(g.flushes, 1);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(g.clears, 0);
    fill_ring(10, 1);
    g_audio_cycle_resync = 1;
    EXPECT_EQ(sdl_audio_pump(1), 0);
    EXPECT_EQ(g.flushes, 2);
    EXPECT_TRUE(g.pushed.empty());
    sdl_audio_shutdown();

    // The reset also zeroes the counters, so the single flush and clear below belong to the legacy
    // path alone.
    reset();
    start(true);
    fill_ring(100, 1);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(0);
    EXPECT_EQ(g.flushes, 1);
    EXPECT_EQ(g.clears, 1);
    EXPECT_EQ(g_audio_unmute_resync, 0);
}

TEST_F(AudioOutputTest, BufferUnderrunsAreLoggedAgainstTheBaseline)
{
    start();
    fill_ring(100, 1000);
    sdl_audio_pump(0);
    std::vector<u8> device(4096 * 4);
    sdl_audio_unmute(); // resync: the next pump takes the count as its baseline
    sdl_drc_callback(nullptr, device.data(), static_cast<int>(device.size())); // unprimed: no underrun
    sdl_audio_pump(0);
    audio_trace_init();
    double fill = 0, target = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(target, 180.0);
    // Prime it, then starve it.
    fill_ring(2048, 1000);
    for (int i = 0; i < 4; ++i) {
        fill_ring(2048, 1000);
        sdl_audio_pump(0);
    }
    sdl_drc_callback(nullptr, device.data(), static_cast<int>(device.size()));
    sdl_drc_callback(nullptr, device.data(), static_cast<int>(device.size()));
    sdl_drc_callback(nullptr, device.data(), static_cast<int>(device.size()));
    u64 underruns = 0;
    psx_audio_out_stats(nullptr, nullptr, &underruns, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GT(underruns, 0u);
    // Empties the log so that the underrun found by the next pump is its first event.
    audio_trace_init();
    sdl_audio_pump(0);
    const auto log = events();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].type, AUDIO_EVENT_UNDERRUN);
    EXPECT_EQ(log[0].value, underruns);
    EXPECT_EQ(log[0].extra, 1u);
}

// Opening a second device while one is open gives 0. With no usable driver the pump still drains
// the ring, so sound does not pile up, and the statistics call reports 0.
TEST_F(AudioOutputTest, DeviceOpensOnceAndFallsBackToSilence)
{
    start();
    PsxSdlAudioSpec spec = {44100, AUDIO_S16LSB, 2, 1024, nullptr, nullptr};
    EXPECT_EQ(psx_sdl_audio_open(&spec, nullptr), 0u);
    sdl_audio_shutdown();
    EXPECT_EQ(psx_sdl_audio_device(), 0u);
    EXPECT_EQ(psx_sdl_audio_resume(1), -1);

    // Left set at the end: SetUp selects the dummy driver again before each test.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    sdl_audio_output_reset();
    fill_ring(3000, 5);
    sdl_audio_startup(180.0);
    EXPECT_EQ(sdl_audio_device_id(), 0u);
    EXPECT_TRUE(g.ring.empty()); // the start-up pump drained it
    fill_ring(500, 5);
    sdl_audio_pump(0);
    EXPECT_TRUE(g.ring.empty());
    EXPECT_TRUE(g.pushed.empty());
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(AudioOutputTest, FeedHandsTheCallbackPiecesOfAtMost16KiB)
{
    // Static because the callback is a plain function pointer, so its lambda cannot capture a
    // local. Cleared because it would outlive a repeated run.
    static std::vector<int> pieces;
    pieces.clear();
    PsxSdlAudioSpec spec = {44100, AUDIO_S16LSB, 2, 1024,
                            [](void *, u8 *buffer, int bytes) {
                                pieces.push_back(bytes);
                                std::memset(buffer, 0x11, static_cast<size_t>(bytes));
                            },
                            nullptr};
    // This test skips start(), so it brings up SDL audio itself and must balance that with the
    // quit at the end.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    const u32 device = psx_sdl_audio_open(&spec, nullptr);
    ASSERT_NE(device, 0u);
    std::vector<u8> out(40000, 0);
    // Holding the lock keeps the device's own callback out while the test feeds by hand, so no
    // foreign piece is recorded.
    psx_sdl_audio_lock(device);
    psx_sdl3_audio_feed(nullptr, out.data(), static_cast<int>(out.size()));
    psx_sdl_audio_unlock(device);
    EXPECT_EQ(pieces, (std::vector<int>{16384, 16384, 40000 - 32768}));
    EXPECT_EQ(out.back(), 0x11);
    psx_sdl_audio_close(device);
    // The filler shows where the silence ends: bytes 0 to 99 are zeroed, byte 100 must keep 0x22.
    std::fill(out.begin(), out.end(), 0x22);
    psx_sdl3_audio_feed(nullptr, out.data(), 100); // no feed callback: zeros
    EXPECT_EQ(out[99], 0);
    EXPECT_EQ(out[100], 0x22);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace
