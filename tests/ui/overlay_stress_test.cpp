// The draw callbacks handed between two threads: one installs and clears them 100,000 times while
// another draws without pause. Run under ThreadSanitizer and AddressSanitizer (tools/ci-extra.sh):
// no draw may use a context after its installer freed it, no clear may be lost, and a callback that
// clears itself must not wait for its own draw.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ui/host_overlay.h"

namespace {

constexpr int kRounds = 100000;
constexpr u32 kAlive = 0xC0FFEEu;

struct Context {
    std::atomic<u32> magic{kAlive};
};

std::atomic<long> s_draws{0};
std::atomic<long> s_dead_contexts{0};

// Looks at its context twice with a yield between, so that a context freed under a running draw is
// seen (or, under the sanitizers, reported) rather than missed.
void draw(int, int, void *ctx)
{
    const auto *context = static_cast<const Context *>(ctx);
    if (context->magic.load() != kAlive) ++s_dead_contexts;
    std::this_thread::yield();
    if (context->magic.load() != kAlive) ++s_dead_contexts;
    ++s_draws;
}

void draw_and_clear_itself(int, int, void *ctx)
{
    draw(0, 0, ctx);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

void hud_and_clear_itself(int, int, void *ctx)
{
    draw(0, 0, ctx);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
}

// Ends the process when the test has not finished in time (a lost wake-up would otherwise hang the
// suite); a finished test dismisses it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "overlay stress test: no progress within its time limit\n");
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

TEST(OverlayStress, InstallsAndClearsWhileAnotherThreadDraws)
{
    Watchdog watchdog(std::chrono::seconds(300));
    s_draws = 0;
    s_dead_contexts = 0;
    std::atomic<bool> stop{false};
    std::thread presenter([&stop] {
        while (!stop.load()) {
            psx_host_overlay_draw(640, 480);
            psx_host_hud_draw(640, 480);
        }
    });
    // The rounds begin once the presenter is drawing (the watchdog bounds the wait).
    Context first;
    psx_host_overlay_set_draw_cb(draw, &first);
    while (s_draws.load() == 0) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
        auto *ctx = new Context;
        // Every fourth round the callbacks clear themselves from inside their draw.
        const bool self_clearing = round % 4 == 3;
        psx_host_overlay_set_draw_cb(self_clearing ? draw_and_clear_itself : draw, ctx);
        psx_host_set_hud_draw_cb(self_clearing ? hud_and_clear_itself : draw, ctx);
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        psx_host_set_hud_draw_cb(nullptr, nullptr);
        // Both clears have returned: no draw may still be using the context.
        ctx->magic.store(0);
        delete ctx;
    }
    // No clear was lost: nothing is installed and nothing more is drawn.
    const long drawn = s_draws.load();
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    std::this_thread::yield();
    stop = true;
    presenter.join();
    EXPECT_EQ(s_draws.load(), drawn);
    EXPECT_EQ(s_dead_contexts.load(), 0);
    // The retired pairs are freed by an installer outside every draw.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

} // namespace
