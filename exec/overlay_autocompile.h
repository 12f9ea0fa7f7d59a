/* Autocompile: runs the overlay compiler in the background, one run at a time, judges its result
   lines and has the loader rescan the cache afterwards. Plain C. */
#ifndef PSX_OVERLAY_AUTOCOMPILE_H
#define PSX_OVERLAY_AUTOCOMPILE_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum {
    AUTOCOMPILE_COMMAND_MAX = 8191,
    AUTOCOMPILE_PATH_MAX = 511,
    AUTOCOMPILE_LINE_MAX = 1023,
    AUTOCOMPILE_TAIL_BYTES = 8192,
    AUTOCOMPILE_FAILURE_CLASSES = 8,
    AUTOCOMPILE_FAILURE_TEXT_MAX = 239,
    AUTOCOMPILE_SPAN_KIND = 9
};

void autocompile_set_cache_paths(const char *cache_dir, const char *captures_path);
/* A command written by hand (game.toml, PSX_OVERLAY_AUTOCOMPILE_CMD): run by /bin/sh -c. */
void autocompile_configure(const char *command, const char *working_dir);
/* The command we build ourselves: started as this argument vector (null-terminated, words[0] the
   program's path) by execve, no shell in between. */
void autocompile_configure_words(const char *const *words, const char *working_dir);
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
const char *autocompile_degraded_reason(void);
void autocompile_status_json(char *buffer, size_t size);
size_t autocompile_report_json(char *buffer, size_t size);
int autocompile_toolchain_available(void);
int autocompile_check_toolchain_hash(const char *include_dir, u32 codegen_hash);

/* The configured command as text (the built one quoted word by word). */
const char *autocompile_command(void);

/* Tests only: the clock of back-off (milliseconds), null for the monotonic clock; the running
   child's process id (0 when none); the parent process id the next child compares its own parent
   with (0 for ours: another one stands for a parent gone before the child's check); a full reset
   after shutting a run down. */
void autocompile_set_clock(u64 (*now_ms)(void));
int autocompile_child_pid(void);
void autocompile_set_expected_parent(int pid);
void autocompile_reset(void);

PSX_EXTERN_C_END

#endif
