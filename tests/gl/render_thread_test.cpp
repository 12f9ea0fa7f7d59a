// The command ring and the render thread, with fake callbacks: the executor logs op, sequence and
// a hash of the payload; the context fake checks that one thread at a time has it current.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/psx_hash.h"
#include "gl/render_thread.h"
#include "thread_test_support.h"

namespace {

using glthreads::eventually;
using glthreads::FakeContext;
using glthreads::Gate;
using glthreads::returns_within;

constexpr u64 kMiB = 1024 * 1024;
constexpr u16 kBlockingOp = 9;
constexpr u16 kTickOp = 5;
constexpr u16 kSlowOp = 7;

// What a test expects and what the executor saw, in one comparable form. Comparing two vectors of
// these finds lost, repeated, reordered and damaged records at once.
struct Executed {
    u16 op;
    u32 sequence;
    u32 payload_size;
    u64 hash;
    bool operator==(const Executed &) const = default;
};

struct Fake {
    FakeContext context;
    Gate gate;
    std::mutex log_mutex;
    std::vector<Executed> log;
    std::atomic<int> ticks{0};
    // Counted in the callback and checked in TearDown, after the thread has stopped.
    std::atomic<int> exec_off_render_thread{0};
};

Fake *g_fake = nullptr;

void fake_exec(void *user, const RtCmdHeader *header, const void *payload)
{
    Fake *fake = static_cast<Fake *>(user);
    if (!rt_on_render_thread()) fake->exec_off_render_thread.fetch_add(1);
    // Passed before the log lock is taken, so executed() can still read the log while a record is
    // held here.
    if (header->op == kBlockingOp) fake->gate.pass();
    if (header->op == kSlowOp) {
        // Spins instead of sleeping, so each slow record keeps the render thread busy for at least
        // 20 microseconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    if (header->op == kTickOp) {
        // An earlier deadline takes effect, a later one does not: the tick stays due at once.
        rt_tick_at(2);
        // One hour ahead, 3.6e12 ns, which needs 64-bit arithmetic. If the later call replaced the
        // earlier deadline, the tick would not come within the test.
        rt_tick_at(rt_now_ns() + 3600ull * 1000000000ull);
    }
    std::lock_guard<std::mutex> lock(fake->log_mutex);
    // Hashed during the callback, because the ring may reuse the payload's bytes once the record
    // is consumed.
    fake->log.push_back({header->op, header->sequence, header->payload_size,
                         psx_fnv1a64(PSX_FNV1A64_BASIS, payload, header->payload_size)});
}

void fake_context(void *user, s32 bind) { static_cast<Fake *>(user)->context.bind(bind); }

u64 fake_tick(void *user, u64)
{
    static_cast<Fake *>(user)->ticks.fetch_add(1);
    // Zero asks for no further tick, so the count rises only for deadlines set through kTickOp.
    return 0;
}

class RenderThread : public ::testing::Test {
protected:
    Fake fake;

    void SetUp() override
    {
        g_fake = &fake;
        // The start hands the context over from its caller, so the test thread has to own it
        // first.
        fake.context.give_to_this_thread();
    }
    void TearDown() override
    {
        // The order matters: a stop executes what is still in the ring and would hang behind a
        // closed gate, and a test that ended early may still hold the context. The violations are
        // read once the thread is gone.
        fake.gate.open();
        if (rt_held()) rt_release();
        rt_stop();
        EXPECT_EQ(fake.context.violations(), 0) << "two threads had the context at once";
        EXPECT_EQ(fake.exec_off_render_thread.load(), 0);
        g_fake = nullptr;
    }

    RtConfig config(u64 ring_bytes = kMiB, s32 frames_ahead = 2)
    {
        // Fields not set below stay zero or null.
        RtConfig c{};
        c.ring_bytes = ring_bytes;
        c.max_frames_ahead = frames_ahead;
        c.exec = fake_exec;
        c.context = fake_context;
        c.user = &fake;
        c.tick = fake_tick;
        return c;
    }
    void start(u64 ring_bytes = kMiB, s32 frames_ahead = 2)
    {
        const RtConfig c = config(ring_bytes, frames_ahead);
        ASSERT_EQ(rt_start(&c), 1);
    }

    std::vector<Executed> executed()
    {
        // Returns a copy, so a test compares without holding the lock. Only after a drain, an
        // acquire or a stop is the log sure to contain everything committed so far.
        std::lock_guard<std::mutex> lock(fake.log_mutex);
        return fake.log;
    }
    static RtStats stats()
    {
        RtStats s;
        rt_get_stats(&s);
        return s;
    }
};

// Records a command whose payload bytes are a pattern of `seed`; returns what the executor
// should log for it.
Executed record(u16 op, u32 payload_bytes, u32 seed)
{
    u8 *payload = static_cast<u8 *>(rt_cmd_begin(op, 0, payload_bytes));
    EXPECT_NE(payload, nullptr);
    if (!payload) return {};
    // Neighbouring bytes differ by 7, so a payload shifted by one byte does not match its hash.
    // With seed 1, byte 2 is 31 + 14 = 45.
    for (u32 i = 0; i < payload_bytes; i++) payload[i] = (u8)(seed * 31u + i * 7u);
    // The header lies directly in front of the payload, so one header back from the payload is the
    // record's start.
    const RtCmdHeader *header = reinterpret_cast<const RtCmdHeader *>(payload) - 1;
    // Taken before the commit, which hands the record to the render thread.
    const Executed expected{op, header->sequence, payload_bytes, psx_fnv1a64(PSX_FNV1A64_BASIS, payload, payload_bytes)};
    rt_cmd_commit();
    return expected;
}

TEST_F(RenderThread, RecordSizeIsTheHeaderPlusThePayloadRoundedUpTo16)
{
    start();
    // The header is 16 bytes: a payload of 17 makes 33 bytes, rounded up to 48. The six records
    // add up to 240 bytes, the total expected in bytes_committed.
    const struct {
        u32 payload;
        u32 record;
    } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {32, 48}, {33, 64}};
    u64 bytes = 0;
    for (const auto &c : cases) {
        void *payload = rt_cmd_begin(1, 3, c.payload);
        ASSERT_NE(payload, nullptr);
        const RtCmdHeader *header = static_cast<const RtCmdHeader *>(payload) - 1;
        EXPECT_EQ(header->record_size, c.record) << "payload " << c.payload;
        EXPECT_EQ(header->payload_size, c.payload);
        EXPECT_EQ(header->flags, 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(header) % 16, 0u);
        rt_cmd_commit();
        bytes += c.record;
    }
    rt_drain();
    EXPECT_EQ(stats().bytes_committed, bytes);
    EXPECT_EQ(stats().records_committed, std::size(cases));
}

TEST_F(RenderThread, ARecordOfHalfTheRingIsAcceptedAndOneByteMoreIsRefused)
{
    start(kMiB);
    // 524,272 + 16 = 524,288, exactly half of 1 MiB. One payload byte more makes 524,289, which
    // rounds up to 524,304 and is over the limit.
    void *half = rt_cmd_begin(1, 0, 524272);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ((static_cast<const RtCmdHeader *>(half) - 1)->record_size, 524288u);
    rt_cmd_commit();
    // A record the ring could never hold would wait for room for ever: the refusal must be at once.
    void *over = half;
    // The pointer starts out non-null, so the null checked below can only come from this call.
    returns_within([&] { over = rt_cmd_begin(1, 0, 524273); }, "a record one byte over the limit");
    EXPECT_EQ(over, nullptr);
    EXPECT_EQ(stats().oversize_refusals, 1u);
    rt_drain();
    EXPECT_EQ(executed().size(), 1u);
}

// Two laps of a 1 MiB ring, each leaving 48 bytes before the end of the block: a 48-byte record
// fills them exactly, a 64-byte one cannot and goes to offset 0 behind a filler.
TEST_F(RenderThread, OnlyARecordThatWouldCrossTheEndOfTheBlockGetsAFiller)
{
    start(kMiB);
    const u64 n = kMiB;
    std::vector<Executed> expected;
    u8 *first = static_cast<u8 *>(rt_cmd_begin(1, 0, 524272));
    ASSERT_NE(first, nullptr);
    // The first record of a fresh ring starts at offset 0, so stepping back over its 16-byte
    // header gives the start of the block. The later positions are measured from here.
    u8 *const base = first - 16;
    rt_cmd_commit();
    // The payload is still intact after the commit, as no later record has been begun that could
    // reuse its space.
    expected.push_back({1, 0, 524272, psx_fnv1a64(PSX_FNV1A64_BASIS, first, 524272)});
    expected.push_back(record(1, 524224, 1)); // 524,240 bytes: head at N - 48
    rt_drain();

    u8 *exact = static_cast<u8 *>(rt_cmd_begin(2, 0, 32));
    ASSERT_EQ(exact, base + n - 48 + 16) << "a record that ends at the block end needs no filler";
    std::memset(exact, 0x5A, 32);
    expected.push_back({2, 2, 32, psx_fnv1a64(PSX_FNV1A64_BASIS, exact, 32)});
    rt_cmd_commit();

    // The exact record ended at the block end, so this one starts the second lap at offset 0
    // without a filler.
    expected.push_back(record(1, 524272, 2));
    expected.push_back(record(1, 524224, 3));
    rt_drain();

    u8 *wrapped = static_cast<u8 *>(rt_cmd_begin(3, 0, 48));
    ASSERT_EQ(wrapped, base + 16) << "a record that would cross the block end starts at offset 0";
    // The filler spans the last 48 bytes, from offset 1,048,528 to the end. It carries op 0, which
    // rt_cmd_begin refuses to callers, so the two cannot be confused.
    const RtCmdHeader *filler = reinterpret_cast<const RtCmdHeader *>(base + n - 48);
    EXPECT_EQ(filler->record_size, 48u);
    EXPECT_EQ(filler->op, 0);
    EXPECT_EQ(filler->flags, 0);
    EXPECT_EQ(filler->payload_size, 0u);
    EXPECT_EQ(filler->sequence, 0u);
    // Five records came before, numbered 0 to 4. Had the filler taken a number, this one would be
    // 6.
    EXPECT_EQ((reinterpret_cast<const RtCmdHeader *>(wrapped) - 1)->sequence, 5u)
        << "the filler takes no sequence number";
    std::memset(wrapped, 0xA5, 48);
    expected.push_back({3, 5, 48, psx_fnv1a64(PSX_FNV1A64_BASIS, wrapped, 48)});
    rt_cmd_commit();
    rt_drain();

    // This also shows that the executor is never given the filler: an entry with op 0 would make
    // the logs differ.
    EXPECT_EQ(executed(), expected);
    EXPECT_EQ(stats().bytes_committed, 524288u + 524240u + 48u + 524288u + 524240u + 64u)
        << "fillers are not counted";
}

TEST_F(RenderThread, BeginAndCommitRefuseWhatCannotBeRecorded)
{
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "not running";
    start();
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "op 0 is the ring's own";
    // The refused begin opened nothing, so this commit must not publish a record.
    rt_cmd_commit();
    EXPECT_EQ(stats().records_committed, 0u) << "a commit with nothing open";
    ASSERT_NE(rt_cmd_begin(1, 0, 4), nullptr);
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "a record is already open";
    rt_cmd_commit();
    // The record was closed by the commit before, so this second one must leave the count at 1.
    rt_cmd_commit();
    EXPECT_EQ(stats().records_committed, 1u);
    rt_drain();
    EXPECT_EQ(executed().size(), 1u);
}

TEST_F(RenderThread, StartRefusesBadConfigurationsAndASecondStart)
{
    EXPECT_EQ(rt_start(nullptr), 0);
    RtConfig no_exec = config();
    no_exec.exec = nullptr;
    RtConfig no_context = config();
    no_context.context = nullptr;
    // Each entry breaks one rule. The ring sizes are one below the 1 MiB minimum, one that is a
    // multiple of 1 MiB but no power of two, and one just past a valid size.
    const RtConfig refused[] = {no_exec, no_context, config(kMiB / 2), config(3 * kMiB),
                                config(kMiB + 16)};
    for (const RtConfig &c : refused) {
        EXPECT_EQ(rt_start(&c), 0) << "ring " << c.ring_bytes;
        EXPECT_EQ(rt_running(), 0);
    }
    EXPECT_EQ(fake.context.calls(), 0) << "a refused start leaves the context alone";
    EXPECT_TRUE(fake.context.owned_by_this_thread());
    start(4 * kMiB);
    const RtConfig again = config();
    EXPECT_EQ(rt_start(&again), 0);
    EXPECT_EQ(rt_running(), 1);
}

TEST_F(RenderThread, AStartedThreadTakesTheContextAndAStopGivesItBack)
{
    start();
    // Two calls are the caller's release and the render thread's bind. The bind may come after
    // rt_start has returned, so the test polls for it.
    ASSERT_TRUE(eventually([&] { return fake.context.calls() == 2; }));
    EXPECT_FALSE(fake.context.owned_by_this_thread());
    // Below the wake threshold and without a frame end: the stop itself must see them executed.
    for (u32 i = 0; i < 3; i++) record(7, 8, i);
    rt_stop();
    EXPECT_EQ(executed().size(), 3u);
    EXPECT_TRUE(fake.context.owned_by_this_thread());
    EXPECT_EQ(rt_running(), 0);
}

TEST_F(RenderThread, ManyWrapsOfRandomSizesExecuteEachRecordOnceInOrderAndIntact)
{
    start(kMiB, 3);
    // A fixed seed gives the same sizes in every run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::uniform_int_distribution<u32> size(0, 40000);
    std::vector<Executed> expected;
    u64 bytes = 0;
    for (u32 i = 0; i < 4000; i++) {
        // Every 97th record is near the largest allowed, so wraps also happen with little room to
        // spare. For i = 97 the payload is 524,272 - 32 = 524,240 bytes.
        const u32 payload = i % 97 == 0 ? 524272 - 16 * (i % 5) : size(random);
        // The ops run from 1 to 40 and so avoid the reserved 0. They include the blocking, tick
        // and slow ops, which is harmless here because the gate is open.
        expected.push_back(record((u16)(1 + i % 40), payload, i));
        bytes += payload;
        // True for i = 49, 99 and so on up to 3,999, which gives the 80 frames checked below.
        if (i % 50 == 49) rt_frame_end();
    }
    rt_drain();
    EXPECT_GT(bytes, 40 * kMiB) << "the ring wrapped many times";
    EXPECT_EQ(executed(), expected);
    const RtStats s = stats();
    EXPECT_LE(s.high_water, kMiB);
    EXPECT_GT(s.high_water, 0u);
    EXPECT_EQ(s.frames_produced, 80u);
    EXPECT_EQ(s.frames_consumed, 80u);
}

// The consumer is held inside frame 0's first record: the frame end that makes n + 1 markers
// unconsumed must wait, and the ones before it must not.
class FramesAhead : public RenderThread, public ::testing::WithParamInterface<std::pair<int, int>> {
};

TEST_P(FramesAhead, TheFrameEndBeyondTheLimitWaitsForTheConsumer)
{
    const int configured = GetParam().first;
    const int limit = GetParam().second;
    // Closed before the start, so the first record cannot slip through.
    fake.gate.close();
    std::atomic<bool> beyond_returned{false};
    // A value that no correct run stores, so the 0 expected later proves that the producer took
    // the reading.
    std::atomic<u64> waits_before{99};
    start(kMiB, configured);
    // The producer needs its own thread, as it blocks until this one opens the gate. With a limit
    // of 2, two frame ends return and the third leaves three markers unconsumed, so it waits.
    std::thread producer([&] {
        record(kBlockingOp, 4, 0);
        for (int i = 0; i < limit; i++) rt_frame_end();
        waits_before = stats().frame_waits;
        rt_frame_end();
        beyond_returned = true;
    });
    ASSERT_TRUE(eventually([&] { return stats().frame_waits == 1; }));
    EXPECT_EQ(waits_before.load(), 0u);
    EXPECT_FALSE(beyond_returned.load());
    // The marker is counted as produced before the wait, hence one more than the limit while the
    // producer is still blocked.
    EXPECT_EQ(stats().frames_produced, (u64)limit + 1);
    EXPECT_EQ(stats().frames_consumed, 0u);
    EXPECT_EQ(stats().max_frames_ahead, limit);
    fake.gate.open();
    returns_within([&] { producer.join(); }, "the producer");
    EXPECT_TRUE(beyond_returned.load());
    EXPECT_EQ(stats().frame_waits, 1u);
    EXPECT_GE(rt_backpressure_events(), 1u);
}

// Each pair is the configured value and the limit expected in effect. Values from 1 to 8 are kept,
// while 0 and -3 are raised to 1.
INSTANTIATE_TEST_SUITE_P(Limits, FramesAhead,
                         ::testing::Values(std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 3},
                                           std::pair{4, 4}, std::pair{5, 5}, std::pair{6, 6},
                                           std::pair{7, 7}, std::pair{8, 8}, std::pair{0, 1},
                                           std::pair{-3, 1}));

rusage this_thread_usage()
{
    rusage usage{};
    // RUSAGE_THREAD covers the calling thread alone, so both readings of a difference must be
    // taken on the thread being measured.
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

// The producer waiting at the frames-ahead limit sleeps until the frame it waits for is done: the
// render thread does not wake it after each of the 200 records it executes on the way there
// (each wake would be a voluntary context switch of the producer).
TEST_F(RenderThread, AProducerAtTheFramesAheadLimitIsWokenWhenItsFrameIsDoneNotPerRecord)
{
    fake.gate.close();
    start(kMiB, 1);
    std::atomic<long> switches{-1};
    std::thread producer([&] {
        record(kBlockingOp, 4, 0);
        // 200 records of at least 20 microseconds each keep the consumer busy for 4 ms or more,
        // long enough for a wake per record to show in the count.
        for (u32 i = 0; i < 200; i++) record(kSlowOp, 4, i);
        rt_frame_end();
        // Read after the first frame end, which is within the limit of 1, so the difference covers
        // just the wait in the second.
        const long before = this_thread_usage().ru_nvcsw;
        rt_frame_end(); // two unconsumed: waits for the first
        switches = this_thread_usage().ru_nvcsw - before;
    });
    ASSERT_TRUE(eventually([&] { return stats().frame_waits == 1; }));
    fake.gate.open();
    returns_within([&] { producer.join(); }, "the producer");
    EXPECT_GE(stats().frames_consumed, 1u);
    // Ten leaves room for a few unrelated switches and is still far below the 200 that a wake per
    // record could cause.
    EXPECT_LE(switches.load(), 10) << "woken per executed record";
}

// The ring's pages are all touched at the start (even where no huge pages back it): recording the
// first lap takes no page fault on the emulation thread, where each first write into a page would
// otherwise fault in the middle of a frame.
TEST_F(RenderThread, RecordingTheFirstLapOfTheRingTakesNoPageFault)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race detector's shadow of the ring is first touched by the recording itself";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the race detector's shadow of the ring is first touched by the recording itself";
#endif
#endif
    // With huge pages, one fault could cover many small pages and hide a ring that was not touched
    // in advance. The setting applies to the whole process, so it is put back right after the
    // start.
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
    start(kMiB, 8);
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0), 0);
    const long before = this_thread_usage().ru_minflt;
    // A payload of 1,000 bytes makes a record of 1,024, so 1,000 of them take 1,024,000 bytes of
    // the 1,048,576. The loop stays within the first lap and needs no filler. With 4 KiB pages
    // that is 250 pages, against the 2 faults allowed below.
    for (u32 i = 0; i < 1000; i++) {
        void *payload = rt_cmd_begin(1, 0, 1000);
        if (!payload) break;
        std::memset(payload, static_cast<int>(i), 1000);
        rt_cmd_commit();
    }
    // Read before the drain, so only the recording is measured.
    const long faults = this_thread_usage().ru_minflt - before;
    rt_drain();
    EXPECT_EQ(stats().records_committed, 1000u);
    EXPECT_LE(faults, 2);
}

TEST_F(RenderThread, AFrameEndWhileHeldCountsTheFrameProducedAndConsumed)
{
    start(kMiB, 2);
    rt_frame_end();
    rt_acquire("test");
    const RtStats before = stats();
    const u64 ahead = rt_frames_ahead();
    // Three frame ends exceed the limit of 2, and the render thread is parked while the context is
    // held. A wait here would never end, so each frame has to count as consumed at once.
    for (int i = 0; i < 3; i++) rt_frame_end();
    const RtStats after = stats();
    EXPECT_EQ(after.frames_produced, before.frames_produced + 3);
    EXPECT_EQ(after.frames_consumed, before.frames_consumed + 3);
    EXPECT_EQ(rt_frames_ahead(), ahead);
    EXPECT_EQ(after.frame_waits, 0u);
}

TEST_F(RenderThread, AcquireParksTheThreadAndHandsTheContextToTheCaller)
{
    start();
    for (u32 i = 0; i < 5; i++) record(4, 100, i);
    rt_acquire("reader");
    EXPECT_EQ(executed().size(), 5u) << "an acquire drains first";
    EXPECT_TRUE(fake.context.owned_by_this_thread());
    EXPECT_EQ(rt_held(), 1);
    rt_drain(); // nothing to do while held, and must not wait
    rt_release();
    EXPECT_EQ(rt_held(), 0);
    // Executing this record needs the render thread to have left its parked state and taken the
    // context back.
    record(4, 100, 9);
    rt_drain();
    EXPECT_EQ(executed().size(), 6u) << "the thread runs again after the release";
    EXPECT_EQ(stats().acquires, 1u);
    EXPECT_EQ(stats().releases, 1u);
}

TEST_F(RenderThread, AcquireEventsKeepTheNewest64)
{
    start();
    rt_acquire("first");
    rt_acquire("second"); // already held: nothing
    rt_release();
    record(6, 4, 0);
    rt_drain(); // the thread has bound its context again
    // Taken only after the thread has bound again. Otherwise that bind could raise the count
    // between this reading and the comparison.
    const long calls = fake.context.calls();
    rt_release(); // not held: nothing
    EXPECT_EQ(fake.context.calls(), calls);
    EXPECT_EQ(stats().acquires, 1u);
    EXPECT_EQ(stats().releases, 1u);
    RtAcquireEvent one[4];
    ASSERT_EQ(rt_acquire_events(one, 4), 1);
    EXPECT_STREQ(one[0].name, "first");

    rt_acquire(nullptr);
    rt_release();
    ASSERT_EQ(rt_acquire_events(one, 4), 2);
    EXPECT_STREQ(one[0].name, "?");

    // The events keep the caller's pointer rather than a copy of the text, as the pointer
    // comparison below shows. The names therefore have to outlive the events, hence static.
    static char names[70][8];
    for (int i = 0; i < 70; i++) {
        std::snprintf(names[i], sizeof names[i], "n%d", i);
        // A frame end before each acquire gives the events rising frame numbers, so their order
        // can be checked by those as well.
        rt_frame_end();
        rt_acquire(names[i]);
        rt_release();
    }
    RtAcquireEvent events[100];
    // 72 acquires have taken effect by now and the buffer has room for 100, yet 64 come back. The
    // newest is first: entry 0 is n69 and entry 63 is n6.
    ASSERT_EQ(rt_acquire_events(events, 100), 64);
    for (int i = 0; i < 64; i++) EXPECT_EQ(events[i].name, names[69 - i]) << "entry " << i;
    EXPECT_GT(events[0].frames_produced, events[63].frames_produced);
    // A smaller buffer limits the number returned. No room or a null buffer gives 0.
    EXPECT_EQ(rt_acquire_events(events, 5), 5);
    EXPECT_EQ(rt_acquire_events(events, 0), 0);
    EXPECT_EQ(rt_acquire_events(nullptr, 5), 0);
}

TEST_F(RenderThread, TickDeadlinesAreTheRenderThreadsAndOnlyMoveEarlier)
{
    start();
    rt_tick_at(2); // the emulation thread: no effect
    // An ordinary record gives the render thread a pass in which a deadline wrongly accepted above
    // would fire.
    record(6, 4, 0);
    rt_drain();
    EXPECT_EQ(fake.ticks.load(), 0);
    record(kTickOp, 4, 1);
    rt_drain();
    // The drain waits for the records and not for the tick, which may run slightly later.
    ASSERT_TRUE(eventually([&] { return fake.ticks.load() == 1; }));
    record(6, 4, 2);
    rt_drain();
    EXPECT_EQ(fake.ticks.load(), 1) << "a tick returning 0 sets no new deadline";
}

TEST_F(RenderThread, StoppingWhileHeldExecutesNothingAndLeavesTheContextWithTheCaller)
{
    start();
    for (u32 i = 0; i < 3; i++) record(4, 16, i);
    // The acquire drains, so the three records are executed here and the stop finds nothing left
    // to do.
    rt_acquire("stop");
    const long calls = fake.context.calls();
    rt_stop();
    EXPECT_EQ(executed().size(), 3u);
    EXPECT_EQ(fake.context.calls(), calls) << "no context callback on a stop while held";
    EXPECT_TRUE(fake.context.owned_by_this_thread());
    EXPECT_EQ(rt_running(), 0);
    // The stop also ends the hold, so TearDown does not release a second time.
    EXPECT_EQ(rt_held(), 0);
}

TEST_F(RenderThread, AFullRingMakesTheProducerWaitForTheConsumer)
{
    start(kMiB);
    fake.gate.close();
    // Takes 16 bytes and keeps the consumer at the start of the ring, so nothing behind it is
    // freed.
    record(kBlockingOp, 0, 0);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        // Each record is 400,016 bytes. Two of them end at offset 800,048, and the third would
        // reach 1,200,064, past the end of the 1 MiB block. It would have to wrap to offset 0,
        // which the held record still occupies, so the producer waits.
        for (u32 i = 0; i < 3; i++) record(1, 400000, i);
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return stats().ring_full_waits >= 1; }));
    EXPECT_FALSE(done.load());
    fake.gate.open();
    returns_within([&] { producer.join(); }, "the producer");
    rt_drain();
    EXPECT_EQ(executed().size(), 4u);
    EXPECT_LE(stats().high_water, kMiB);
}

} // namespace
