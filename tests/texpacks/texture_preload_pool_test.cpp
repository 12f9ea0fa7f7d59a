// The preload pool: how many threads it runs, that every item runs exactly once, and what an
// exception or a thread that cannot start does to the rest. The binary defines pthread_create
// itself so a test can make thread starts fail.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/texture_preload_pool.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// While armed, thread starts are counted and the one with the given number fails.
std::atomic<bool> g_starts_armed{false};
std::atomic<int> g_start_calls{0};
int g_failing_start = 0;

// Counts threads as they end, so a test sees whether the pool joined its threads before returning.
std::atomic<int> g_threads_ended{0};
struct EndNote {
    bool armed = false;
    ~EndNote()
    {
        if (armed) g_threads_ended.fetch_add(1);
    }
};
thread_local EndNote t_end_note;

// The threads that ran items, and how many ran at once at most.
class Witness {
public:
    void enter()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        peak_ = std::max(peak_, ++running_);
    }
    void leave()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    std::set<std::thread::id> threads() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    int peak() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return peak_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
    int running_ = 0;
    int peak_ = 0;
};

// Waits until parties callers have arrived or the patience runs out; true when they all arrived.
class Meeting {
public:
    explicit Meeting(int parties) : parties_(parties) {}
    bool arrive()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        met_.notify_all();
        return met_.wait_for(lock, kPatience, [this] { return arrived_ >= parties_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable met_;
    const int parties_;
    int arrived_ = 0;
};

std::vector<int> run_counts(std::vector<std::atomic<int>> &counters)
{
    std::vector<int> counts;
    for (const auto &counter : counters) counts.push_back(counter.load());
    return counts;
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real_create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_starts_armed.load() && g_start_calls.fetch_add(1) + 1 == g_failing_start) return EAGAIN;
    return real_create(thread, attr, start, arg);
}

TEST(TexturePreloadPool, EveryItemRunsExactlyOnce)
{
    for (const std::uint64_t count : {0ull, 1ull, 1000ull}) {
        for (const std::uint32_t workers : {1u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << count << " items, " << workers << " workers");
            std::vector<std::atomic<int>> counters(count);
            std::atomic<int> out_of_range{0};
            const std::uint64_t failures = psx_texpreload::run(count, workers, [&](std::uint64_t item) {
                if (item >= count) {
                    out_of_range.fetch_add(1);
                    return;
                }
                counters[item].fetch_add(1);
            });
            EXPECT_EQ(failures, 0u);
            EXPECT_EQ(out_of_range.load(), 0);
            EXPECT_EQ(run_counts(counters), std::vector<int>(count, 1));
        }
    }
}

TEST(TexturePreloadPool, NoWorkersAskedOrNoHardwareKnownMeansTheCallerWorksAlone)
{
    struct Case {
        std::uint32_t hardware, workers;
    };
    for (const Case c : {Case{8, 0}, Case{0, 8}, Case{1, 8}}) {
        SCOPED_TRACE(testing::Message() << c.hardware << " hardware threads, " << c.workers << " asked");
        Witness witness;
        psx_texpreload::run_on(c.hardware, 64, c.workers, [&](std::uint64_t) {
            witness.enter();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            witness.leave();
        });
        EXPECT_EQ(witness.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
    }
    Witness witness;
    psx_texpreload::run(64, 0, [&](std::uint64_t) {
        witness.enter();
        witness.leave();
    });
    EXPECT_EQ(witness.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
}

// Each item lasts long enough for every started thread to take one.
TEST(TexturePreloadPool, WorkersAreCappedToTheHardwareThreads)
{
    Witness witness;
    psx_texpreload::run_on(2, 8, 8, [&](std::uint64_t) {
        witness.enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        witness.leave();
    });
    EXPECT_EQ(witness.peak(), 2);
    EXPECT_EQ(witness.threads().size(), 2u);

    const std::uint32_t hardware = std::thread::hardware_concurrency();
    Witness on_this_machine;
    psx_texpreload::run(2000, hardware + 4, [&](std::uint64_t) {
        on_this_machine.enter();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        on_this_machine.leave();
    });
    EXPECT_LE(on_this_machine.threads().size(), std::max(hardware, 1u));
}

// The call can only end when three threads hold the three items at once; no fourth thread is
// started for want of items.
TEST(TexturePreloadPool, ThreeItemsRunOnThreeThreadsAtOnce)
{
    if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "fewer than 3 hardware threads";
    Meeting barrier(3);
    Witness witness;
    std::vector<std::atomic<int>> counters(3);
    std::atomic<int> met{0};
    g_start_calls = 0;
    g_failing_start = 0;
    g_starts_armed = true;
    const std::uint64_t failures = psx_texpreload::run(3, 8, [&](std::uint64_t item) {
        witness.enter();
        counters[item].fetch_add(1);
        if (barrier.arrive()) met.fetch_add(1);
        witness.leave();
    });
    g_starts_armed = false;
    EXPECT_EQ(g_start_calls.load(), 2);
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(met.load(), 3) << "the items did not run at the same time";
    EXPECT_EQ(run_counts(counters), std::vector<int>(3, 1));
    EXPECT_EQ(witness.threads().size(), 3u);
}

TEST(TexturePreloadPool, AThrowingItemIsCountedAndTheRestRunsAndAllThreadsAreJoined)
{
    g_threads_ended = 0;
    std::vector<std::atomic<int>> counters(200);
    Witness witness;
    const std::uint64_t failures = psx_texpreload::run_on(4, 200, 4, [&](std::uint64_t item) {
        t_end_note.armed = true;
        witness.enter();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        counters[item].fetch_add(1);
        witness.leave();
        if (item == 37) throw std::runtime_error("broken image");
    });
    t_end_note.armed = false;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(run_counts(counters), std::vector<int>(200, 1));
    const std::size_t started = witness.threads().size() - witness.threads().count(std::this_thread::get_id());
    EXPECT_GE(started, 1u);
    EXPECT_EQ(g_threads_ended.load(), static_cast<int>(started));
}

// The third start fails: two extra threads run, no further start is tried, every item still runs.
TEST(TexturePreloadPool, AThreadThatCannotStartStopsFurtherStartsAndTheWorkGoesOn)
{
    Witness witness;
    std::vector<std::atomic<int>> counters(300);
    g_start_calls = 0;
    g_failing_start = 3;
    g_starts_armed = true;
    const std::uint64_t failures = psx_texpreload::run_on(8, 300, 8, [&](std::uint64_t item) {
        witness.enter();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        counters[item].fetch_add(1);
        witness.leave();
    });
    g_starts_armed = false;
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(run_counts(counters), std::vector<int>(300, 1));
    EXPECT_LE(witness.threads().size(), 3u);
    EXPECT_EQ(g_start_calls.load(), 3) << "starts were tried after the failed one";
}
