/* Host time for presentation: the monotonic clock, sleeps, deadline waits on the performance
 * counter, the wall-clock frame pacer, and the game-mode detection. Plain C. */
#ifndef PSX_FRAME_PACING_H
#define PSX_FRAME_PACING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Monotonic milliseconds (wall-clock seconds x 1000 when the monotonic clock fails). */
u64 psx_host_mono_ms(void);
/* Sleeps with nanosleep, resuming the remainder after a signal; 0 returns at once. Milliseconds
 * are capped at 1,000,000. */
void psx_host_sleep_micros(u64 us);
void psx_host_sleep_ms(u64 ms);

/* The performance counter the pacer waits on: the raw monotonic clock in nanoseconds (the numbers
 * SDL's counter gives on Linux, without loading SDL), unless a test installed its own clock. */
u64 psx_host_counter(void);
u64 psx_host_counter_frequency(void);

/* A clock of the test's own: its counter, frequency and sleep replace SDL's counter and
 * nanosleep for every wait below. Null puts the real clock back. */
typedef struct PsxHostClock {
    u64 (*counter)(void *ctx);
    u64 frequency;
    void (*sleep_micros)(void *ctx, u64 us);
    void *ctx;
} PsxHostClock;
void psx_host_clock_set(const PsxHostClock *clock);

/* Waits until the counter reaches deadline: sleeps to within 200 us of it, then spins. A deadline
 * further away than max_ticks is pulled in to now + max_ticks. Returns the ticks waited; 0 when an
 * argument is 0 or the deadline has passed. */
u64 psx_host_wait_until(u64 deadline, u64 frequency, u64 max_ticks);

/* The single sleep psx_host_wait_until would take now, in us: min(deadline - now, max_ticks,
 * frequency) less 200 us when above 300 us, else 0; 0 when the deadline has passed or frequency or
 * max_ticks is 0. */
u64 psx_host_deadline_sleep_us(u64 now, u64 deadline, u64 frequency, u64 max_ticks);

/* A millisecond sleep towards deadline: min(max_ticks, deadline - now) in ms, less 1 when at least
 * 2, else 0; 0 when the deadline has passed or frequency is 0. */
u64 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 frequency, u64 max_ticks);

/* The wall-clock pacer: *pacer is the next deadline in counter ticks (0 = none). Waits for a
 * deadline in the future and advances it by one period; a deadline passed by less than 12 periods
 * advances without waiting (late frames catch up); none, or 12 periods or more behind, restarts it
 * one period from now without waiting. Nothing for a period of 0 or less. */
void frame_pacer_wait(u64 *pacer, double period_ms);

/* The build's idle-wait family: none in this system (-1). */
int psx_build_idle_wait_configure(void);

/* What decides game mode, as read from the environment (null = unset), and the command line's
 * choice (-1 none, 1 "--game-mode", 0 "--no-game-mode"). */
typedef struct PsxGameModeEnv {
    const char *psx_game_mode;
    const char *xdg_current_desktop;
    const char *gamescope_wayland_display;
    const char *steam_gamepad_ui;
    int command_line;
} PsxGameModeEnv;

/* 1 for game mode, 0 for a desktop session; *reason (when given) says why. */
int psx_game_mode_detect(const PsxGameModeEnv *env, const char **reason);

PSX_EXTERN_C_END

#endif
