/* The game page's cover download: the front cover of the player's disc, looked up by its serial in
 * a public collection of PS1 cover scans, fetched by an external curl program on a worker thread,
 * checked to be a JPEG or PNG picture of a sensible size and renamed over the game's cover file.
 * The page starts one job at a time and polls it once per frame. The job record and the collection's
 * address are guarded by one lock, so any thread may call these functions. Plain C. */
#ifndef LAUNCHER_COVER_H
#define LAUNCHER_COVER_H

#include <stdbool.h>
#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A canonical serial, "ABCD-12345", with its terminator. */
#define LAUNCHER_COVER_SERIAL_SIZE 11
/* The longest cover URL the fetcher accepts, in characters. */
#define LAUNCHER_COVER_URL_MAX 159
/* The longest destination path, in characters. */
#define LAUNCHER_COVER_PATH_MAX 1024
/* The size range of an acceptable picture file, in bytes. */
#define LAUNCHER_COVER_FILE_MIN 1024
#define LAUNCHER_COVER_FILE_MAX 8388608

/* Fetcher results. */
enum {
    LAUNCHER_COVER_FETCHED = 0,
    LAUNCHER_COVER_NOT_AT_SOURCE = 1,
    LAUNCHER_COVER_FETCH_FAILED = 2,
    LAUNCHER_COVER_NO_TOOL = 3
};

/* Job states: the poll result and the index of the state text. */
enum {
    LAUNCHER_COVER_IDLE = 0,
    LAUNCHER_COVER_RUNNING = 1,
    LAUNCHER_COVER_SAVED = 2,
    LAUNCHER_COVER_NONE_AT_SOURCE = 3,
    LAUNCHER_COVER_NO_NETWORK = 4,
    LAUNCHER_COVER_NOT_A_PICTURE = 5,
    LAUNCHER_COVER_NO_SERIAL = 6,
    LAUNCHER_COVER_NO_CURL = 7,
    LAUNCHER_COVER_NOT_SAVED = 8
};

/* Stores the file at `url` at `destination` and answers one of the fetcher results. */
typedef s32 (*LauncherCoverFetcher)(void *user, const char *url, const char *destination);

/* Canonicalises a serial: four letters of either case, an optional "-" or "_", five digits with at
 * most one "." after the third (the boot-file form ABCD_123.45), nothing after. False for anything
 * else; out (LAUNCHER_COVER_SERIAL_SIZE bytes) then holds the empty text. */
bool launcher_cover_serial(const char *text, char out[LAUNCHER_COVER_SERIAL_SIZE]);

/* The collection's address, the part of the URL before "covers/default/": a launcher setting whose
 * default is LAUNCHER_DEFAULT_COVER_SOURCE (launcher_settings_defaults.h). A null, empty or
 * over-long address is refused (false) and the current one kept. */
bool launcher_cover_set_source(const char *address);
/* Copies the current address to out; false when it does not fit (out then holds the empty text). */
bool launcher_cover_source(char *out, size_t size);

/* The cover URL of a serial; false, with an empty out, when the text is not a serial or the URL
 * does not fit in size bytes. */
bool launcher_cover_url(const char *serial, char *out, size_t size);

/* A curl program is found in an absolute folder of PATH. */
bool launcher_cover_tool_available(void);

/* The file is an acceptable cover: a regular file of LAUNCHER_COVER_FILE_MIN to
 * LAUNCHER_COVER_FILE_MAX bytes holding a PNG or a baseline, extended or progressive JPEG of 64 to
 * 4096 pixels in both directions. The outs (may be null) are 0 unless it is. */
bool launcher_cover_check_file(const char *path, s32 *out_width, s32 *out_height);
/* The same check on bytes already read (the whole file). */
bool launcher_cover_check_bytes(const u8 *bytes, size_t size, s32 *out_width, s32 *out_height);

/* The default fetcher: curl from PATH, started without a shell, killed when it runs longer than
 * 30 seconds or writes more than LAUNCHER_COVER_FILE_MAX bytes. */
s32 launcher_cover_fetch_curl(void *user, const char *url, const char *destination);

/* A whole fetch on the calling thread: tries the serials in order (each canonical serial once)
 * until one gives an acceptable picture, which then replaces the destination. Answers a state from
 * LAUNCHER_COVER_SAVED to LAUNCHER_COVER_NOT_SAVED; out_serial (LAUNCHER_COVER_SERIAL_SIZE bytes,
 * may be null) gets the serial used, empty unless the cover was saved. A null fetcher is the
 * default one. */
s32 launcher_cover_fetch_sync(const char *const *serials, s32 count, const char *destination,
                              LauncherCoverFetcher fetcher, void *user, char *out_serial);

/* Starts the fetch of up to four distinct serials on a detached worker thread. False while a job
 * runs, for a null, empty or over-long destination, or when the thread cannot be made. */
bool launcher_cover_job_start(const char *const *serials, s32 count, const char *destination,
                              LauncherCoverFetcher fetcher, void *user);
/* LAUNCHER_COVER_RUNNING while the job runs, then its state with the serial used in out_serial (16
 * bytes, may be null; empty unless the cover was saved); LAUNCHER_COVER_IDLE when no job ran. */
s32 launcher_cover_job_poll(char *out_serial);
/* True exactly once after a job finished. */
bool launcher_cover_job_take_finished(void);

/* The text shown for a state; empty for idle and unknown numbers. */
const char *launcher_cover_state_text(s32 state);

/* Test seam: how many 50 ms checks the fetcher makes before it kills curl (600 in the build; 0 or
 * less restores that). */
void launcher_cover_set_poll_limit_for_tests(s32 polls);

PSX_EXTERN_C_END

#endif
