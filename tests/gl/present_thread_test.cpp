// The present thread with fake callbacks: the context fake checks one owner at a time, the
// presenter returns 100 + the slot (and can be held at a gate for slot 0), and every callback is
// written to one log so that the order of presents, disposals and the release can be read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl/present_thread.h"
#include "thread_test_support.h"

namespace {

using glthreads::eventually;
using glthreads::FakeContext;
using glthreads::Gate;

// State shared by the test thread and the callbacks, which reach it through the user pointer in
// PtConfig. The present thread may still be writing while a test reads, hence the mutex round the
// log and the atomic bind_result.
struct Fake {
    FakeContext context;
    Gate slot0_gate;
    std::atomic<int> bind_result{1};
    std::mutex log_mutex;
    std::vector<std::string> log;

    void note(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log.push_back(line);
    }
};

s32 fake_context(void *user, s32 bind)
{
    Fake *fake = static_cast<Fake *>(user);
    // Logged before bind_result is looked at, so a refused bind still leaves "bind" in the log.
    // The context fake is not touched on a refusal and records no owner.
    fake->note(bind ? "bind" : "release");
    if (bind && !fake->bind_result.load()) return 0;
    fake->context.bind(bind);
    return 1;
}

u64 fake_present(void *user, u32 slot, u64 payload)
{
    Fake *fake = static_cast<Fake *>(user);
    // The gate comes before the log entry: a held present is missing from the log until the gate
    // opens. Other slots never stop here.
    if (slot == 0) fake->slot0_gate.pass();
    fake->note("present " + std::to_string(slot) + " " + std::to_string(payload));
    // Never 0, so a test can tell a real result from the 0 that a submit reports when the next
    // slot has none.
    return 100 + slot;
}

void fake_dispose(void *user, u64 result)
{
    static_cast<Fake *>(user)->note("dispose " + std::to_string(result));
}

class PresentThread : public ::testing::Test {
protected:
    Fake fake;

    void TearDown() override
    {
        // Opened before the stop, which presents what is queued first and would wait for ever
        // behind a held slot 0. The stop in turn must precede the end of the fixture, because the
        // configuration points at its fake.
        fake.slot0_gate.open();
        pt_stop();
        EXPECT_EQ(fake.context.violations(), 0);
    }

    PtConfig config(s32 slots)
    {
        return PtConfig{slots, fake_context, fake_present, fake_dispose, &fake};
    }
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> lock(fake.log_mutex);
        return fake.log;
    }
    static PtStats stats()
    {
        PtStats s;
        pt_get_stats(&s);
        return s;
    }
};

TEST_F(PresentThread, SlotCountsFrom2To4AreAccepted)
{
    const struct {
        s32 slots;
        int started;
    } cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {0, 0}, {-2, 0}};
    // Each round ends with a stop, or the next start would be refused as a second one. After a
    // refused start the stop finds nothing running and must accept that.
    for (const auto &c : cases) {
        const PtConfig cfg = config(c.slots);
        EXPECT_EQ(pt_start(&cfg), c.started) << c.slots << " slots";
        EXPECT_EQ(pt_running(), c.started);
        if (c.started) {
            EXPECT_EQ(stats().slot_count, c.slots);
        }
        pt_stop();
    }
    EXPECT_EQ(pt_start(nullptr), 0);
    // Two slots is a valid count, so the missing callback is the only possible reason for the
    // refusal.
    PtConfig no_present = config(2);
    no_present.present = nullptr;
    EXPECT_EQ(pt_start(&no_present), 0);
    PtConfig no_context = config(2);
    no_context.context = nullptr;
    EXPECT_EQ(pt_start(&no_context), 0);
}

TEST_F(PresentThread, ASecondStartIsRefused)
{
    const PtConfig cfg = config(2);
    ASSERT_EQ(pt_start(&cfg), 1);
    EXPECT_EQ(pt_start(&cfg), 0);
    EXPECT_EQ(pt_running(), 1);
}

TEST_F(PresentThread, TheFirstSubmitWithTwoSlotsMovesOnWithoutWaiting)
{
    const PtConfig cfg = config(2);
    ASSERT_EQ(pt_start(&cfg), 1);
    EXPECT_EQ(pt_current(), 0);
    // The 77s show that the submit writes both outputs even when it neither waited nor found a
    // result.
    u64 result = 77, waited = 77;
    EXPECT_EQ(pt_submit(5, &result, &waited), 1);
    EXPECT_EQ(waited, 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(pt_current(), 1);
    EXPECT_EQ(stats().submit_waits, 0u);
    pt_drain();
    EXPECT_EQ(log(), (std::vector<std::string>{"bind", "present 0 5"}));
}

TEST_F(PresentThread, ASubmitWithNoFreeSlotWaitsForThePresent)
{
    const PtConfig cfg = config(2);
    ASSERT_EQ(pt_start(&cfg), 1);
    fake.slot0_gate.close();
    ASSERT_EQ(pt_submit(1, nullptr, nullptr), 1);
    // From here slot 0 is inside its callback. The current slot is 1, so the next submit has to
    // move on to slot 0 and cannot.
    ASSERT_TRUE(eventually([&] { return fake.slot0_gate.someone_waiting(); }));
    // A submit returns a slot or -1, so -2 means that it has not returned yet.
    std::atomic<int> next{-2};
    u64 result = 0, waited = 0;
    std::thread drawing([&] { next = pt_submit(2, &result, &waited); });
    // The wait is counted when it begins: the gate is still closed while this polls.
    ASSERT_TRUE(eventually([] { return stats().submit_waits == 1; }));
    EXPECT_EQ(next.load(), -2) << "it must wait while slot 0 presents";
    fake.slot0_gate.open();
    drawing.join();
    EXPECT_EQ(next.load(), 0);
    EXPECT_GT(waited, 0u);
    EXPECT_EQ(stats().submit_wait_ns, waited);
    EXPECT_EQ(result, 100u) << "the reused slot's result goes to the caller";
    EXPECT_EQ(stats().deepest_queue, 1);
}

TEST_F(PresentThread, UncollectedResultsGoToTheDisposer)
{
    const PtConfig cfg = config(2);
    ASSERT_EQ(pt_start(&cfg), 1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
    pt_drain();
    u64 result = 0;
    // This submit moves from slot 1 back to slot 0 and takes its 100 through the pointer, so no
    // "dispose 100" appears in the log below. The third submit moves on to slot 1 with a null
    // pointer, and its 101 goes to the disposer.
    EXPECT_EQ(pt_submit(2, &result, nullptr), 0);
    EXPECT_EQ(result, 100u);
    pt_drain();
    EXPECT_EQ(pt_submit(3, nullptr, nullptr), 1);
    pt_drain();
    EXPECT_EQ(log(), (std::vector<std::string>{"bind", "present 0 1", "present 1 2",
                                               "dispose 101", "present 0 3"}));
    const PtStats s = stats();
    EXPECT_EQ(s.submits, 3u);
    EXPECT_EQ(s.presents, 3u);
    EXPECT_GE(s.present_ns_total, s.present_ns_max);
}

TEST_F(PresentThread, AFailingContextLeavesNothingRunning)
{
    fake.bind_result = 0;
    const PtConfig cfg = config(3);
    EXPECT_EQ(pt_start(&cfg), 0);
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
    // A bind that failed is not followed by a release.
    EXPECT_EQ(log(), (std::vector<std::string>{"bind"}));
}

// The parameter is the slot count. Two is left out: the second submit would wait for slot 0, whose
// gate only the same thread opens later.
class PresentThreadStop : public PresentThread, public ::testing::WithParamInterface<s32> {};

TEST_P(PresentThreadStop, PresentsWhatIsQueuedThenDisposesThenReleases)
{
    const PtConfig cfg = config(GetParam());
    ASSERT_EQ(pt_start(&cfg), 1);
    fake.slot0_gate.close();
    EXPECT_EQ(pt_submit(11, nullptr, nullptr), 1);
    EXPECT_EQ(pt_submit(12, nullptr, nullptr), 2);
    // On a thread of its own, because the stop blocks while slot 0 is held. Whether the gate opens
    // before or after the stop begins, the log must come out the same, with the disposals ahead of
    // the release.
    std::thread stopping([] { pt_stop(); });
    fake.slot0_gate.open();
    stopping.join();
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(log(), (std::vector<std::string>{"bind", "present 0 11", "present 1 12",
                                               "dispose 100", "dispose 101", "release"}));
}

INSTANTIATE_TEST_SUITE_P(Slots, PresentThreadStop, ::testing::Values(3, 4));

TEST_F(PresentThread, TheCurrentSlotIsMinusOneWhenStopped)
{
    EXPECT_EQ(pt_current(), -1);
    // With no thread running there is nothing to wait for, so the drain must return.
    pt_drain();
    const PtConfig cfg = config(2);
    ASSERT_EQ(pt_start(&cfg), 1);
    pt_stop();
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
    pt_get_stats(nullptr);
}

// In a fresh process: other cases of this binary have started the thread before.
TEST(PresentThreadFresh, StatisticsBeforeAnyStartAreZero)
{
    // The threadsafe style runs the binary again for the child instead of only forking, so the
    // child does not inherit statistics left by earlier cases.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PtStats s;
            std::memset(&s, 0xFF, sizeof s);
            pt_get_stats(&s);
            const PtStats zero{};
            std::exit(std::memcmp(&s, &zero, sizeof s) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
