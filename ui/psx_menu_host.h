/* The in-game menu's two tables and the menu host's process helpers. A menu provider is a table of
 * C functions that draws a menu over the game and takes input while it is open; the host hands it a
 * table of C callbacks through which the menu reads and changes host state. Beside them: the
 * registry through which another provider can be installed, quoting of a command line for a
 * platform whose processes take one command-line string, and replacing the running program with a
 * fresh start of itself. Plain C. */
#ifndef PSX_MENU_HOST_H
#define PSX_MENU_HOST_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

struct SDL_Window;
union SDL_Event;
struct PsxHostVideoSettings;
struct TalvikLauncherCGameInfo;
struct TalvikLauncherCSettings;
struct PsxMenuHost;

/* ---- The provider table (filled by the provider; the host only reads it) ---- */

#define PSX_MENU_PROVIDER_ABI 1

/* Every function takes ctx first; any slot may be null and is then skipped (a null attach is never
 * attached, a null event passes every event on, a null set_open disables the menu hotkey).
 * event, is_open and set_open run on the emulation thread, draw on the presenting thread: the
 * provider serialises its own state between them. */
typedef struct PsxMenuProvider {
    u32 abi; /* PSX_MENU_PROVIDER_ABI */
    const char *name;
    void *ctx;
    /* Binds to the window, the GL context and the host table; non-zero when attached. */
    int (*attach)(void *ctx, struct SDL_Window *window, void *gl_context, const struct PsxMenuHost *host);
    /* Non-zero when the event was consumed. */
    int (*event)(void *ctx, const union SDL_Event *event);
    int (*is_open)(void *ctx);
    void (*set_open)(void *ctx, int open);
    /* Draws into the current GL framebuffer of w x h pixels. */
    void (*draw)(void *ctx, int w, int h);
    void (*detach)(void *ctx);
} PsxMenuProvider;

/* ---- The host table (the host's one instance) ---- */

#define PSX_MENU_HOST_VERSION 1

/* Kinds of request_exit. */
enum { PSX_MENU_EXIT_QUIT = 0, PSX_MENU_EXIT_TO_LAUNCHER = 1, PSX_MENU_EXIT_RELAUNCH = 2 };

/* Restart bits of video_apply and launcher_settings_apply: the renderer, its internal scale or
 * resolution, the render or present thread take effect only after a restart; the sign bit refuses
 * the change until the netplay session ends. */
#define PSX_MENU_RESTART_RENDERER 0x01u
#define PSX_MENU_RESTART_SCALE 0x02u
#define PSX_MENU_RESTART_THREADS 0x04u
#define PSX_MENU_RESTART_MASK 0x07u
#define PSX_MENU_NETPLAY_REFUSED 0x80000000u

/* Callbacks may be called from the emulation or the presenting thread. None changes host state:
 * they read mirrors or post requests that the host applies on the emulation thread once a frame. */
typedef struct PsxMenuHost {
    u32 version; /* PSX_MENU_HOST_VERSION; providers refuse any other */
    /* Hold (1) or release (0) the guest while the menu is open; 1 when stored (never during netplay). */
    int (*set_paused)(int paused);
    int (*netplay_active)(void);
    void (*video_get)(struct PsxHostVideoSettings *out);
    /* Posts the settings; answers their restart bits. */
    unsigned (*video_apply)(const struct PsxHostVideoSettings *settings);
    /* Posts a mod feature (null option: enable with "true"/"false") or option change; answers 1
     * when an option takes effect at once. */
    int (*mod_set)(const char *package, const char *feature, const char *option, const char *value);
    void (*reload_bindings)(void);
    void (*request_exit)(int kind);
    int (*disc_count)(void);
    /* 1-based; 0 without a roster. */
    int (*disc_mounted)(void);
    const char *(*disc_path)(int disc);
    /* Posts a disc change: 0 posted, -1 no such disc, 3 not during netplay. */
    int (*disc_insert)(int disc);
    void (*launcher_game_info)(struct TalvikLauncherCGameInfo *info);
    void (*launcher_settings_get)(struct TalvikLauncherCSettings *settings);
    unsigned (*launcher_settings_apply)(const struct TalvikLauncherCSettings *settings);
    /* The "assets" folder beside the executable. */
    const char *assets_dir;
    /* 0: the provider came from the registry; 1: the built-in provider. */
    int default_selection;
} PsxMenuHost;

/* ---- Registry ---- */

/* Stores the table (null clears) and answers 1; a table whose abi is not PSX_MENU_PROVIDER_ABI is
 * refused (0) and the earlier registration stays. The table must outlive the session. */
int psx_menu_set_provider(const PsxMenuProvider *provider);
const PsxMenuProvider *psx_menu_provider(void);
/* An external menu's disc operations, kept for it; nothing else reads them. */
void psx_menu_set_disc_ops(void *ops);
void *psx_menu_disc_ops(void);

/* ---- Process helpers ---- */

/* One argument quoted so that the Microsoft C run time splits it back out unchanged: written into
 * dst (at most cap - 1 characters and a NUL; nothing for a null dst or a cap of 0). Returns the
 * length of the whole quoted form, whether or not it fitted. A null argument counts as empty. */
size_t psx_win_cmdline_quote(const char *arg, char *dst, size_t cap);
/* Every argument quoted, separated by single blanks, in one string to free with free(); "" for
 * argc <= 0; null when memory runs out. */
char *psx_win_cmdline_join(int argc, char *const *argv);
/* Replaces the process with a fresh start of the running program ("/proc/self/exe", else argv[0])
 * with argv (null-terminated; argc is not used), its interval timers disarmed and its signal mask
 * empty, after flushing every output stream. Returns only when that failed (errno says why), or at
 * once for a null argv or argv[0]. Called through the host's single exit path, after the runtime
 * has shut down. */
void psx_relaunch_self(int argc, char *const *argv);

/* Tests: the link read for the running program's path (null: "/proc/self/exe"). */
void psx_relaunch_set_exe_link_for_tests(const char *link);

PSX_EXTERN_C_END

#endif
