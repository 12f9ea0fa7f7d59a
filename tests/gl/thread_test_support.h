// Shared by the render- and present-thread tests: which thread has a context current (one owner
// at a time, or the fake counts a violation), a gate that a callback can be held at, and a poll
// with a limit in place of sleeps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace glthreads {

// A number per thread, so that the fake context can tell its owners apart.
inline int thread_token()
{
    static std::atomic<int> next{1};
    thread_local int token = next.fetch_add(1);
    return token;
}

// One context that at most one thread may have current.
class FakeContext {
public:
    void give_to_this_thread() { owner_.store(thread_token()); }
    void bind(int bind)
    {
        calls_.fetch_add(1);
        if (bind) {
            int expected = 0;
            if (!owner_.compare_exchange_strong(expected, thread_token())) violations_.fetch_add(1);
        } else {
            int expected = thread_token();
            if (!owner_.compare_exchange_strong(expected, 0)) violations_.fetch_add(1);
        }
    }
    bool owned_by_this_thread() const { return owner_.load() == thread_token(); }
    int violations() const { return violations_.load(); }
    long calls() const { return calls_.load(); }

private:
    std::atomic<int> owner_{0};
    std::atomic<int> violations_{0};
    std::atomic<long> calls_{0};
};

// Holds whoever passes through while closed.
class Gate {
public:
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) waiting_.store(true);
        changed_.wait(lock, [this] { return !closed_; });
    }
    bool someone_waiting() const { return waiting_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::atomic<bool> waiting_{false};
};

// Polls `done` until it holds or a generous limit passes (a stuck thread fails the test instead
// of hanging it).
inline bool eventually(const std::function<bool()> &done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// Runs call on a thread of its own and waits for its return at most `limit`. A call still blocked
// then cannot be taken back: the test fails and the process ends at once, so that a call that
// never returns costs seconds instead of the suite's timeout.
inline void returns_within(const std::function<void()> &call, const char *what,
                           std::chrono::seconds limit = std::chrono::seconds(10))
{
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        call();
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!returned.load()) {
        ADD_FAILURE() << what << " has not returned after " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    caller.join();
}

} // namespace glthreads
