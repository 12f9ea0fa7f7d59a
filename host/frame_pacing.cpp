/*
 * Reads monotonic time, sleeps, and holds a caller to a deadline or a steady period by sleeping
 * through most of the wait and polling the counter for the rest. Counter, frequency and the sleeps
 * of a deadline wait all switch together to a replacement clock, so tick values are only
 * comparable while the same clock stays installed. Game mode is decided separately, from the
 * values passed in.
 */
#include "host/frame_pacing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/time.h>

#include "core/psx_clock.h"

namespace {

constexpr u64 kSpinBelowUs = 300;
constexpr u64 kWakeEarlyUs = 200;
constexpr u64 kSleepMsCap = 1000000;
constexpr u64 kNsPerSecond = 1000000000u;
constexpr int kResyncPeriods = 12;

PsxHostClock s_test_clock{};
bool s_test_clock_set = false;

u64 ticks_to_us(u64 ticks, u64 frequency) { return static_cast<u64>(static_cast<double>(ticks) * 1e6 / static_cast<double>(frequency)); }

// A signal ends nanosleep early, so the loop resumes with the time left; any other error ends the
// sleep.
void nanosleep_whole(struct timespec request)
{
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

void sleep_micros_for_wait(u64 us)
{
    if (s_test_clock_set)
        s_test_clock.sleep_micros(s_test_clock.ctx, us);
    else
        psx_host_sleep_micros(us);
}

bool non_empty(const char *text) { return text && *text; }

} // namespace

extern "C" {

u64 psx_host_mono_ms(void) { return psx_monotonic_ms(); }

void psx_host_sleep_micros(u64 us)
{
    if (us == 0) return;
    nanosleep_whole({static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000});
}

void psx_host_sleep_ms(u64 ms)
{
    if (ms == 0) return;
    ms = std::min(ms, kSleepMsCap);
    nanosleep_whole({static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000});
}

// The raw monotonic clock in nanoseconds, as SDL's performance counter reads it on Linux: the same
// numbers without loading SDL, which a headless run never needs.
u64 psx_host_counter(void)
{
    return s_test_clock_set ? s_test_clock.counter(s_test_clock.ctx) : psx_monotonic_raw_ns();
}

u64 psx_host_counter_frequency(void) { return s_test_clock_set ? s_test_clock.frequency : kNsPerSecond; }

// The struct is copied, but its ctx and callbacks must stay valid while installed. Null restores
// the system clock.
void psx_host_clock_set(const PsxHostClock *clock)
{
    s_test_clock_set = clock != nullptr;
    s_test_clock = clock ? *clock : PsxHostClock{};
}

u64 psx_host_deadline_sleep_us(u64 now, u64 deadline, u64 frequency, u64 max_ticks)
{
    if (deadline <= now || frequency == 0 || max_ticks == 0) return 0;
    // Including frequency in the minimum limits one sleep to a second. With 1000 us left the
    // result is 800, leaving room for a late wake; at 300 us or less it is 0 and the caller polls.
    const u64 us = ticks_to_us(std::min({deadline - now, max_ticks, frequency}), frequency);
    return us > kSpinBelowUs ? us - kWakeEarlyUs : 0;
}

u64 psx_host_wait_until(u64 deadline, u64 frequency, u64 max_ticks)
{
    if (deadline == 0 || frequency == 0 || max_ticks == 0) return 0;
    const u64 start = psx_host_counter();
    if (deadline <= start) return 0;
    if (deadline - start > max_ticks) deadline = start + max_ticks;
    for (u64 now = start; now < deadline; now = psx_host_counter()) {
        const u64 us = psx_host_deadline_sleep_us(now, deadline, frequency, max_ticks);
        if (us) sleep_micros_for_wait(us);
    }
    return psx_host_counter() - start;
}

u64 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 frequency, u64 max_ticks)
{
    if (deadline <= now || frequency == 0) return 0;
    const u64 ms = std::min(max_ticks, deadline - now) * 1000 / frequency;
    // Rounds down and keeps one millisecond back: 16.6 ms left gives 15, and under 2 ms gives 0.
    return ms >= 2 ? ms - 1 : 0;
}

void frame_pacer_wait(u64 *pacer, double period_ms)
{
    const u64 frequency = psx_host_counter_frequency();
    if (!pacer || period_ms <= 0.0 || frequency == 0) return;
    const u64 period = static_cast<u64>(static_cast<double>(frequency) * period_ms / 1000.0);
    if (period == 0) return;
    const u64 now = psx_host_counter();
    // A zero pacer or a lag of 12 periods restarts the schedule from now without waiting. A
    // smaller lag keeps the old schedule: 40 ms behind at a 16 ms period, calls return at once
    // until the added periods catch up.
    if (*pacer == 0 || (now >= *pacer && now - *pacer >= kResyncPeriods * period)) {
        *pacer = now + period;
        return;
    }
    if (*pacer > now) psx_host_wait_until(*pacer, frequency, period);
    *pacer += period;
}

int psx_build_idle_wait_configure(void) { return -1; }

int psx_game_mode_detect(const PsxGameModeEnv *env, const char **reason)
{
    const char *why = "desktop";
    int game_mode = 1;
    if (!env) {
        why = "no environment";
        game_mode = 0;
    } else if (env->command_line == 1 || env->command_line == 0) {
        why = env->command_line ? "--game-mode" : "--no-game-mode";
        game_mode = env->command_line;
    } else if (non_empty(env->psx_game_mode)) {
        why = "PSX_GAME_MODE";
        // Any non-empty text except exactly "0" turns game mode on, even "false".
        game_mode = std::strcmp(env->psx_game_mode, "0") != 0;
    } else if ((env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) ||
               non_empty(env->gamescope_wayland_display)) {
        why = "gamescope session";
    } else if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
        why = "Steam gamepad session";
    } else {
        game_mode = 0;
    }
    if (reason) *reason = why;
    return game_mode;
}

} // extern "C"
