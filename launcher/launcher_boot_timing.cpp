/*
 * Prints the milliseconds between successive marks to standard error once an environment variable
 * switches it on. The first mark settles that switch and starts both clocks, and later marks reuse
 * the decision until a reset. One mutex guards the decision and both time points.
 */
#include "launcher/launcher_boot_timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex s_mutex;
int s_enabled = -1; // -1: the environment has not been read yet
Clock::time_point s_first;
Clock::time_point s_previous;

bool switch_on(const char *value) { return value && value[0] && value[0] != '0'; }

bool boot_timing_requested()
{
    const char *value = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!value || !value[0]) value = std::getenv("DAZ_BOOT_TIMING");
    return switch_on(value);
}

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

extern "C" void launcher_boot_timing_mark(const char *label)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const Clock::time_point now = Clock::now();
    if (s_enabled < 0) {
        s_enabled = boot_timing_requested() ? 1 : 0;
        // Both points start here, so the first line printed reads 0.0 for both figures.
        s_first = s_previous = now;
    }
    if (!s_enabled) return;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms_between(s_previous, now),
                 ms_between(s_first, now), label && label[0] ? label : "?");
    std::fflush(stderr);
    s_previous = now;
}

extern "C" void launcher_boot_timing_reset(void)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // The time points can stay stale: the next mark overwrites them when it finds -1.
    s_enabled = -1;
}
