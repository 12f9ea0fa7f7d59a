/* The menu host: attaches the in-game menu provider (a registered one, else the built-in one) to the
 * game window, hands it the host's callback table, and detaches it at shutdown. The callbacks never
 * change host state: they read mirrors kept under one mutex or post requests (video and launcher
 * settings, mod changes, a disc, a bindings reload, an exit) that the host pause service applies on
 * the emulation thread once a frame.
 *
 * Threads: attach, detach and the pause service run on the emulation thread; the callbacks may be
 * called from the emulation or the presenting thread. The menu mutex is always taken before the
 * mutex of the applied video resolution, never after. Plain C. */
#ifndef PSX_HOST_MENU_HOST_H
#define PSX_HOST_MENU_HOST_H

#include <stddef.h>

#include "core/psx_types.h"
#include "ui/psx_menu_host.h"

PSX_EXTERN_C_BEGIN

/* Attaches a provider when the OpenGL renderer is active, the run is not headless and PSX_OVERLAY
 * is unset or does not begin with "0": fills the mirrors, calls the provider's attach with the GL
 * context current on this thread and, when it accepts, installs the input sink and the overlay draw
 * callback and switches the fallback game menu off. 1 when attached. The game name and the program
 * path are kept for the launcher description and the relaunch. */
int menu_host_attach(struct SDL_Window *window, const char *game_name, const char *argv0);
/* Clears the draw callback and the input sink, ends UI capture, drops a held "overlay" pause and the
 * provider's pause wish, then detaches the provider. Nothing when none is attached. */
void menu_host_detach(void);

/* Once per frame and once per pause-loop pass, only while a provider is attached: refreshes the
 * mirrors, performs a posted disc change (reopening the menu when it fails), keeps UI capture and
 * the "overlay" pause in step with the provider's menu and wish, applies posted video and launcher
 * settings, mod changes (in posting order, then one save) and a bindings reload, refreshes the
 * mirrors again and last performs a posted exit, which may end the process. */
void host_pause_service(void);

/* The menu host's report for the debug server: its members, without braces, into buf with
 * snprintf's rules (the answer is snprintf's). */
int psx_debug_menu_host_json(char *buf, size_t size);

/* The host's callback table (the one handed to the provider). */
const PsxMenuHost *menu_host_table(void);
/* The attached provider, or null. */
const PsxMenuProvider *menu_host_attached(void);
/* Whether the provider asked to hold the guest (reports and tests). */
int menu_host_pause_wanted(void);

/* Reads the live video settings, the netplay flag, the boot settings and the players' devices into
 * the mirrors the callbacks answer from. Emulation thread. */
void menu_host_refresh_mirrors(void);

struct TalvikLauncherCSettings;
/* The video settings that a launcher settings record asks for over the current ones: fullscreen
 * keeps the current mode (borderless when windowed now), renderer and the three switches from the
 * record (switches as 0/1), the rest unchanged. */
void menu_host_video_from_launcher(const struct PsxHostVideoSettings *current,
                                   const struct TalvikLauncherCSettings *settings, struct PsxHostVideoSettings *out);

/* What is posted and not yet taken (tests). */
typedef struct MenuHostPosts {
    int disc;            /* 0 none */
    int exit;            /* 0 none, 1 quit, 2 to the launcher, 3 relaunch */
    int reload_bindings; /* 0/1 */
    int video_pending;   /* 0/1 */
    int launcher_pending;/* 0/1 */
    int mod_changes;     /* count */
} MenuHostPosts;
void menu_host_peek_posts(MenuHostPosts *out);

/* Forgets the provider without calling it and empties every mirror and post (tests). */
void menu_host_reset_for_tests(void);

PSX_EXTERN_C_END

#endif
