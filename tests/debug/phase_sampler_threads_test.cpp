// The phase sampler's thread beside an emulation thread that keeps changing the words it publishes
// (phase, native function in progress, last compiled function, exception flag) while the query
// handlers read the counts. Built with ThreadSanitizer (debug_phase_sampler_tsan_tests), which
// checks that every word shared between the two threads is accessed atomically.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/exec_words.h"
#include "debug/debug_recorders.h"
#include "debug/phase_sampler.h"

namespace {

std::atomic<u32> g_native_function{0};
std::atomic<int> g_in_exception{0};

} // namespace

extern "C" {
int __wrap_psx_get_in_exception(void) { return g_in_exception.load(std::memory_order_relaxed); }
u32 __wrap_overlay_loader_native_inprogress(void) { return g_native_function.load(std::memory_order_relaxed); }
}

namespace {

TEST(PhaseSamplerThreads, TheSamplerReadsWhatTheEmulationThreadPublishesWhileHandlersReadTheCounts)
{
    phase_sampler_reset();
    phase_sampler_hold(0);
    phase_sampler_start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (u32 i = 0; std::chrono::steady_clock::now() < until; ++i) {
        psx_exec_phase_store(1 + i % 5);
        g_native_function.store(0x80100000u + (i % 32) * 4u, std::memory_order_relaxed);
        __atomic_store_n(&g_psx_last_fn_entry, 0x80020000u + (i % 64) * 4u, __ATOMIC_RELAXED);
        g_in_exception.store(static_cast<int>(i & 1), std::memory_order_relaxed);
        // Outside a command the replies go nowhere; the handlers still read every counter.
        handle_phase_profile(1, "{\"window\":62}");
        handle_phase_hot(1, (i & 1) ? "{\"set\":\"static\",\"top\":64}" : "{\"top\":64}");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    phase_sampler_hold(1);
    psx_exec_phase_store(0);
    SUCCEED();
}

} // namespace
