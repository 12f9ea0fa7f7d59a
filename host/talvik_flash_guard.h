/* Flash guard: limits how far the mean brightness of each colour channel may jump between two
 * shown frames, and counts reversals of large changes as flashes, limiting more strictly for a
 * while after one. Works in place on finished 32-bit frames (bytes 0-2 colour, byte 3 alpha).
 * Exported with unmangled names for hosts and plug-ins; nothing in the program calls it. Plain C.
 *
 * A frame is a pixel pointer, a width and a height in pixels, and a pitch in bytes between row
 * starts (at least width * 4). A null guard makes every call a no-op (getters answer 0). */
#ifndef TALVIK_FLASH_GUARD_H
#define TALVIK_FLASH_GUARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TalvikFlashGuard TalvikFlashGuard;

typedef struct TalvikFlashGuardStats {
    uint64_t frames_seen;
    uint64_t frames_limited;
    uint64_t flashes;
    uint32_t peak_change;     /* largest change of a channel mean between two input frames */
    uint32_t cooldown_active; /* 1 while the stricter limiting after a flash lasts */
} TalvikFlashGuardStats;

/* A new guard with limit 12, or null when memory is short. */
TalvikFlashGuard *talvik_flash_guard_create(void);
void talvik_flash_guard_destroy(TalvikFlashGuard *guard);

/* The largest allowed change of a channel mean between two shown frames, clamped to 0..255; 0
 * turns the guard off. Takes effect at the next frame. */
void talvik_flash_guard_set_limit(TalvikFlashGuard *guard, int limit);
int talvik_flash_guard_get_limit(const TalvikFlashGuard *guard);

/* Starts over with the next frame as the first; keeps the limit and the statistics. */
void talvik_flash_guard_reset(TalvikFlashGuard *guard);

/* Measures the frame and, when it jumps too far from the frame last shown, moves it only part of
 * the way. Returns 1 when the frame was changed, 0 when it passed or was refused. */
int talvik_flash_guard_apply(TalvikFlashGuard *guard, void *pixels, int width, int height, unsigned pitch);

/* Zeroes *stats, then fills it from the guard; a null stats pointer is ignored. */
void talvik_flash_guard_get_stats(const TalvikFlashGuard *guard, TalvikFlashGuardStats *stats);

#ifdef __cplusplus
}
#endif

#endif
