// The menu host's side of the in-game menu: the callback table handed to the provider, the mirrors
// and posts the callbacks share with the pause service, and attaching and detaching the provider.
#include "host/menu_host.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_frame.h"
#include "host/internal_resolution.h"
#include "host/launcher_handoff.h"
#include "host/live_video.h"
#include "host/player_settings_provider.h"
#include "host/program_paths.h"
#include "host/start_options.h"
#include "host/run_modes.h"
#include "host/video_settings.h"
#include "core/psx_scheduler.h"
#include "input/controller_map.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "input/psx_keybinds.h"
#include "launcher/talvik_launcher.h"
#include "mods/mod_api.h"
#include "mods/mod_launcher_provider.h"
#include "netplay/psx_netplay.h"
#include "states/savestate.h"
#include "ui/host_osd.h"
#include "ui/host_overlay.h"
#include "ui/psx_disc_tray.h"
#include "ui/psx_menu_provider.h"
#include "ui/psx_runtime_menu.h"

namespace {

// The values held in g_ovl_exit. Apart from kExitNone they are the provider's kinds plus one, as
// mh_request_exit stores them.
constexpr int kExitNone = 0;
constexpr int kExitQuit = 1;
constexpr int kExitToLauncher = 2;
constexpr int kExitRelaunch = 3;

constexpr int kConflictMs = 2500;
constexpr int kDiscUnavailableMs = 5000;
// The session's two host players, whose devices the launcher's settings mirror.
constexpr int kMenuPlayers = 2;

// Holds copies, so the provider's text need not outlive the callback that posted it.
struct ModPost {
    std::string package, feature, option, value; // option empty: enable or disable
};

// Emulation thread only (ovl_draw reads g_ovl, which changes only while no draw can run).
const PsxMenuProvider *g_ovl = nullptr;
// The input sink and host_pause_service do nothing until this is set, near the end of a successful
// attach.
int g_ovl_on = 0;
// Set while this menu has a push outstanding in the pause service. It pairs each push with one
// pop, so a pause held by someone else is not released.
int g_ovl_pause_held = 0;

// The mirrors and posts, under g_ovl_mu.
std::mutex g_ovl_mu;
// Copies of the live state, taken by menu_host_refresh_mirrors so that callbacks need not read the
// globals behind them. They can trail the live state until the next refresh.
PsxHostVideoSettings g_ovl_video_current{};
PsxHostVideoSettings g_ovl_video_boot{};
int g_ovl_netplay = 0;
int g_ovl_player_device[kMenuPlayers] = {};
// One slot each for video and launcher settings: a second post before the next service pass
// replaces the first. Mod changes go into a list instead, because each may name a different option
// and their order must be kept.
PsxHostVideoSettings g_ovl_video_post{};
bool g_ovl_video_pending = false;
TalvikLauncherCSettings g_ovl_ls_post{};
bool g_ovl_ls_pending = false;
std::vector<ModPost> g_ovl_mod_posts;

// Single words posted from either thread.
std::atomic<int> g_ovl_disc_req{0};
std::atomic<int> g_ovl_exit{kExitNone};
std::atomic<int> g_ovl_reload_binds{0};
std::atomic<int> g_ovl_pause_wanted{0};

// Set once at attach.
std::string g_ovl_name, g_ovl_argv0, g_ovl_keybinds, g_ovl_config, g_ovl_assets;

PsxMenuHost g_menu_host{};

void store_fenced(std::atomic<int> &word, int value)
{
    // The store itself is relaxed; the fence after it orders it before this thread's later memory
    // operations.
    word.store(value, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool overlay_switched_off()
{
    const char *v = std::getenv("PSX_OVERLAY");
    // Looks at the first character alone: "0" and "0x" switch the overlay off, while an unset or
    // empty variable leaves it on.
    return v && v[0] == '0';
}

int player_device_kind(int slot)
{
    const u32 device = g_players[slot].device;
    // Values above kPlayerDeviceGuncon are mirrored as 0, so the launcher is not handed a kind
    // beyond that one.
    return device <= kPlayerDeviceGuncon ? static_cast<int>(device) : 0;
}

bool netplay_mirror()
{
    // Takes g_ovl_mu itself, and std::mutex is not recursive, so callers must not already hold it.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return g_ovl_netplay != 0;
}

// A bit survives only for a field that the request changes against what is shown now and that
// differs from what the running renderer was started with; resolution and supersampling against
// the values last applied. Caller holds g_ovl_mu (the applied-resolution mutex is taken inside it).
unsigned restart_bits_locked(const PsxHostVideoSettings &request)
{
    const PsxHostVideoSettings &shown = g_ovl_video_current;
    PsxHostVideoSettings running = g_ovl_video_boot;
    psx_video_resolution_applied(&running.internal_resolution, &running.supersampling_milli, nullptr, nullptr);
    const unsigned backend = psx_host_video_restart_bits_backend(&running, &request, 0);
    // Both comparisons must agree. Going back to the value the session started with may differ
    // from what is shown, but not from what is running, so it asks for no restart.
    unsigned bits = backend & psx_host_video_restart_bits(&shown, &request);
    const bool resolution_asked = request.internal_resolution != shown.internal_resolution ||
                                  request.supersampling_milli != shown.supersampling_milli;
    // Resolution and supersampling are the exception: asking for a new value lets the backend's
    // scale bit through even when the comparison with the shown settings does not set it.
    if (resolution_asked) bits |= backend & PSX_MENU_RESTART_SCALE;
    // Gives the menu its answer at once, by the same rule psx_video_apply_live uses when the post
    // is applied: in netplay a change of fullscreen alone passes.
    if (g_ovl_netplay && (psx_host_video_live_changes(&shown, &request) & ~PSX_HOST_VIDEO_LIVE_FULLSCREEN))
        bits |= PSX_MENU_NETPLAY_REFUSED;
    return bits;
}

// ---- The callbacks ----

int mh_set_paused(int paused)
{
    if (paused) {
        // Netplay refuses a pause, but a release is accepted at any time. Either way this records
        // a wish; follow_pause_wish does the push or pop on the emulation thread.
        if (netplay_mirror()) return 0;
        store_fenced(g_ovl_pause_wanted, 1);
        return 1;
    }
    store_fenced(g_ovl_pause_wanted, 0);
    return 1;
}

int mh_netplay_active(void) { return netplay_mirror() ? 1 : 0; }

void mh_video_get(PsxHostVideoSettings *out)
{
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    *out = g_ovl_video_current;
}

unsigned mh_video_apply(const PsxHostVideoSettings *settings)
{
    if (!settings) return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    // Posted rather than applied: apply_posts does that on the emulation thread. The bits returned
    // are worked out now from the mirrors, so the menu can mention a restart straight away.
    g_ovl_video_post = *settings;
    g_ovl_video_pending = true;
    return restart_bits_locked(*settings);
}

int mh_mod_set(const char *package, const char *feature, const char *option, const char *value)
{
    if (!package || !feature || !value) return 0;
    // In netplay a feature cannot be switched on or off, and an option passes only if
    // psx_mod_option_live_host_only accepts it.
    if (netplay_mirror() && !(option && psx_mod_option_live_host_only(package, feature))) return 0;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_mod_posts.push_back(ModPost{package, feature, option ? option : "", value});
    }
    // A 0 here does not mean that the change was dropped: enabling or disabling a feature is
    // queued and still answers 0.
    return option ? psx_mod_option_live_capable(package, feature) : 0;
}

void mh_reload_bindings(void) { store_fenced(g_ovl_reload_binds, 1); }

void mh_request_exit(int kind)
{
    const bool known = kind == PSX_MENU_EXIT_QUIT || kind == PSX_MENU_EXIT_TO_LAUNCHER || kind == PSX_MENU_EXIT_RELAUNCH;
    // Stored one higher than the provider's kind, so that 0 stays free for no request: a kind of 1
    // is stored as 2. An unknown kind becomes a plain quit.
    store_fenced(g_ovl_exit, known ? kind + 1 : kExitQuit);
}

int mh_disc_count(void) { return psx_disc_tray_disc_count(); }

int mh_disc_mounted(void) { return psx_disc_tray_mounted_disc(); }

const char *mh_disc_path(int disc) { return psx_disc_tray_disc_path(disc); }

int mh_disc_insert(int disc)
{
    // Discs count from 1. A result of 0 means that the request was posted, not that the disc is
    // in; a failure in the tray shows up later, in take_posted_disc.
    if (disc < 1 || disc > psx_disc_tray_disc_count()) return -1;
    if (netplay_mirror()) return PSX_DISC_TRAY_NETPLAY;
    store_fenced(g_ovl_disc_req, disc);
    return 0;
}

// The launcher opened from the game offers only software and OpenGL.
constexpr const char *kMenuRendererLabels[] = {"Software", "OpenGL", "Vulkan"};
constexpr int kMenuRendererCount = 2;

void mh_launcher_game_info(TalvikLauncherCGameInfo *info)
{
    if (!info) return;
    launcher_describe_ps1(*info);
    // The path and title pointers refer to strings that record_paths fills at attach, and hold
    // until those strings are assigned again.
    info->title = g_ovl_name.c_str();
    info->config_ini_path = g_ovl_config.c_str();
    info->in_game = 1;
    info->pad_modes_offered = 1;
    info->analog_offered = 1;
    info->render_pipeline_offered = 1;
    info->keybinds_path = g_ovl_keybinds.c_str();
    info->renderer_labels = kMenuRendererLabels;
    info->renderer_count = kMenuRendererCount;
    info->mod_provider = player_settings_wrap(QuillfernV4::mod_runtime_launcher_provider());
}

void mh_launcher_settings_get(TalvikLauncherCSettings *s)
{
    if (!s) return;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    const PsxHostVideoSettings &v = g_ovl_video_current;
    // Fields not assigned here stay as the caller passed them.
    s->fullscreen = v.fullscreen;
    s->frame_generation = v.frame_generation;
    s->renderer = v.renderer;
    s->render_thread = v.render_thread;
    s->present_thread = v.present_thread;
    for (int slot = 0; slot < kMenuPlayers; ++slot) {
        s->input_source[slot] = g_ovl_player_device[slot];
        s->pad_mode[slot] = TALVIK_PAD_ANALOG;
    }
}

unsigned mh_launcher_settings_apply(const TalvikLauncherCSettings *s)
{
    if (!s) return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    PsxHostVideoSettings wanted;
    // This video record serves just to work out the restart bits. The launcher record itself is
    // posted, and apply_posts builds the video settings again from the mirror of that moment.
    menu_host_video_from_launcher(&g_ovl_video_current, s, &wanted);
    g_ovl_ls_post = *s;
    g_ovl_ls_pending = true;
    return restart_bits_locked(wanted);
}

void fill_host_table()
{
    // Fills the version and the callbacks; menu_host_attach sets the assets folder and
    // default_selection itself.
    g_menu_host.version = PSX_MENU_HOST_VERSION;
    g_menu_host.set_paused = mh_set_paused;
    g_menu_host.netplay_active = mh_netplay_active;
    g_menu_host.video_get = mh_video_get;
    g_menu_host.video_apply = mh_video_apply;
    g_menu_host.mod_set = mh_mod_set;
    g_menu_host.reload_bindings = mh_reload_bindings;
    g_menu_host.request_exit = mh_request_exit;
    g_menu_host.disc_count = mh_disc_count;
    g_menu_host.disc_mounted = mh_disc_mounted;
    g_menu_host.disc_path = mh_disc_path;
    g_menu_host.disc_insert = mh_disc_insert;
    g_menu_host.launcher_game_info = mh_launcher_game_info;
    g_menu_host.launcher_settings_get = mh_launcher_settings_get;
    g_menu_host.launcher_settings_apply = mh_launcher_settings_apply;
}

// ---- Input sink and draw callback ----

bool key_matches(int action, const SDL_Event &e)
{
    return host_keymap_match_event(action, static_cast<u32>(e.key.keysym.sym), static_cast<u32>(e.key.keysym.scancode),
                                   static_cast<u32>(e.key.keysym.mod)) != 0;
}

// The menu keys open and close the provider's menu (not while the save-state panel or the rewind
// overlay is up, never on a repeat); a menu key that is also a quick-state key does neither. The
// menu's default keys are swallowed while it is open and reach the hotkeys while it is closed.
int ovl_sink(const void *event_pointer, void *)
{
    const PsxMenuProvider *p = g_ovl_on ? g_ovl : nullptr;
    const auto *event = static_cast<const SDL_Event *>(event_pointer);
    if (!p || !p->event || !event) return 0;
    const bool blocked = savestate_menu_open() || psx_rewind_is_open();
    const int open = p->is_open ? p->is_open(p->ctx) : 0;
    // Events other than key presses, key releases among them, go straight to the provider, as does
    // everything when it has no set_open.
    if (!p->set_open || event->type != SDL_KEYDOWN) return p->event(p->ctx, event);
    const bool repeat = event->key.repeat != 0;
    if (key_matches(HOST_KEYMAP_OPEN_LAUNCHER, *event) || key_matches(HOST_KEYMAP_RUNTIME_MENU, *event)) {
        if (key_matches(HOST_KEYMAP_QUICK_SAVE, *event) || key_matches(HOST_KEYMAP_QUICK_LOAD, *event)) {
            if (!repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", kConflictMs);
            return 1;
        }
        // A repeat or a blocked press is still swallowed, so the provider does not see it as
        // ordinary input.
        if (!repeat && !blocked) p->set_open(p->ctx, open ? 0 : 1);
        return 1;
    }
    const SDL_Keycode key = event->key.keysym.sym;
    // The open state doubles as the answer: nonzero swallows the key, 0 lets it through.
    if (key == SDLK_F1 || key == SDLK_F10 || (key == SDLK_l && (event->key.keysym.mod & KMOD_CTRL))) return open;
    return p->event(p->ctx, event);
}

// Presenting thread: reads only g_ovl.
void ovl_draw(int w, int h, void *)
{
    const PsxMenuProvider *provider = g_ovl;
    if (provider && provider->draw) provider->draw(provider->ctx, w, h);
}

void record_paths(const char *game_name, const char *argv0)
{
    // Must run before the host table is handed to the provider, because the table and the launcher
    // info hold pointers into these strings.
    const std::filesystem::path dir = exe_dir_from_argv(argv0);
    g_ovl_name = game_name ? game_name : "";
    g_ovl_argv0 = argv0 ? argv0 : "";
    g_ovl_keybinds = (dir / "keybinds.ini").string();
    g_ovl_config = (dir / "config.ini").string();
    g_ovl_assets = (dir / "assets").string();
}

// ---- The pause service's steps ----

int provider_open(const PsxMenuProvider *p) { return p->is_open ? p->is_open(p->ctx) : 0; }

void take_posted_disc(const PsxMenuProvider *p)
{
    // Reads and clears in one step, so a request posted at the same moment is not lost but waits
    // for the next pass. Of several posts, the last one wins.
    const int disc = g_ovl_disc_req.exchange(0);
    if (!disc) return;
    const int result = psx_disc_tray_cycle(disc, PSX_DISC_TRAY_FROM_MENU);
    if (result != 0) {
        host_osd_push("Disc unavailable. Check files and choose again.", kDiscUnavailableMs);
        // Opens the menu again so that the player can choose another disc. The service reads the
        // open state after this step, so the same pass already sees it.
        if (p->set_open) p->set_open(p->ctx, 1);
    }
    std::printf("quillfern: in-game menu disc %d -> %d\n", disc, result);
    std::fflush(stdout);
}

// Holds the guest while the provider both wants it and shows its menu; a refused push (netplay)
// is tried again on the next pass.
void follow_pause_wish(int open)
{
    // Both conditions are needed: closing the menu releases the guest even if the provider has not
    // withdrawn its wish, and opening it again takes the hold back.
    if (g_ovl_pause_wanted.load() && open) {
        if (!g_ovl_pause_held) g_ovl_pause_held = psx_host_pause_push("overlay");
    } else if (g_ovl_pause_held) {
        psx_host_pause_pop();
        g_ovl_pause_held = 0;
    }
}

// Private copies of the posts, so that applying them runs without g_ovl_mu, which the callbacks
// and menu_host_refresh_mirrors need.
struct TakenPosts {
    bool video = false, launcher = false;
    PsxHostVideoSettings video_settings{};
    TalvikLauncherCSettings launcher_settings{};
    std::vector<ModPost> mods;
};

void take_posts(TakenPosts &t)
{
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    t.video = g_ovl_video_pending;
    t.video_settings = g_ovl_video_post;
    g_ovl_video_pending = false;
    t.launcher = g_ovl_ls_pending;
    t.launcher_settings = g_ovl_ls_post;
    g_ovl_ls_pending = false;
    // t.mods must arrive empty: the swap hands over the queued changes and leaves the queue empty.
    t.mods.swap(g_ovl_mod_posts);
}

void apply_posts(const TakenPosts &t)
{
    if (t.video) psx_video_apply_live(&t.video_settings);
    if (t.launcher) {
        PsxHostVideoSettings current;
        {
            // The lock ends with this block, before the settings are applied, so that a window
            // change or file write does not hold up the menu's callbacks.
            std::lock_guard<std::mutex> lock(g_ovl_mu);
            current = g_ovl_video_current;
        }
        PsxHostVideoSettings wanted;
        menu_host_video_from_launcher(&current, &t.launcher_settings, &wanted);
        psx_video_apply_live(&wanted);
    }
    for (const ModPost &m : t.mods) {
        if (!m.option.empty()) {
            psx_mod_feature_set_option(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
            psx_mod_set_option_live(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
        } else {
            // An empty option name marks an enable or disable; the exact text "true" enables, and
            // any other value disables.
            psx_mod_feature_enable(m.package.c_str(), m.feature.c_str(), m.value == "true" ? 1 : 0);
        }
    }
    // One save after the whole batch, in place of one for each change.
    if (!t.mods.empty()) psx_mod_save_selection();
}

void reload_bindings_if_posted()
{
    // Several requests since the last pass end in a single reload.
    if (!g_ovl_reload_binds.exchange(0)) return;
    const char *argv0 = g_ovl_argv0.c_str();
    psx_keybinds_init(argv0);
    load_input_config(argv0);
    load_host_keymap(argv0);
}

void return_to_launcher(const PsxMenuProvider *p)
{
    // The wish is cleared along with the hold; otherwise a later pass could push the pause again
    // while the provider still reports its menu open.
    store_fenced(g_ovl_pause_wanted, 0);
    if (g_ovl_pause_held) psx_host_pause_pop();
    g_ovl_pause_held = 0;
    if (p->set_open) p->set_open(p->ctx, 0);
    // A netplay session ends through its own soft exit; the lobby request further down is for
    // offline play.
    if (netplay_mirror()) {
        netplay_soft_exit("menu_to_frontend");
        return;
    }
    std::printf("quillfern: in-game menu -> frontend loop\n");
    std::fflush(stdout);
    g_netplay_from_lobby = 1;
    psx_request_return_to_lobby();
}

[[noreturn]] void relaunch()
{
    std::printf("quillfern: in-game menu -> relaunch for restart-only settings\n");
    std::fflush(stdout);
    // Shutdown comes first because a relaunch that succeeds does not come back here. The lines
    // after it run on failure, when the session is already gone and the process can just end.
    host_frame_shutdown("menu_relaunch");
    std::fprintf(stderr, "quillfern: relaunching\n");
    psx_relaunch_self(g_main_argc, g_main_argv);
    std::fprintf(stderr, "quillfern: relaunch failed (%s)\n", std::strerror(errno));
    std::exit(0);
}

// Quit, relaunch and window-close endings run inside the VBlank callback: they go through the
// host's one exit path, which shuts the runtime, the renderers and SDL down in order.
void take_posted_exit(const PsxMenuProvider *p)
{
    const int kind = g_ovl_exit.exchange(kExitNone);
    if (kind == kExitNone) return;
    if (kind == kExitToLauncher) {
        return_to_launcher(p);
        return;
    }
    // relaunch does not return, so from here on the kind is a quit.
    if (kind == kExitRelaunch) relaunch();
    if (netplay_mirror()) {
        netplay_soft_exit("menu_quit");
        return;
    }
    host_frame_exit(0, "menu_quit");
}

} // namespace

extern "C" {

void host_pause_service(void)
{
    if (!g_ovl_on) return;
    const PsxMenuProvider *p = g_ovl;
    // Refreshed before the posts are applied, so that launcher settings build on current values,
    // and again afterwards, so that the menu's next read shows the outcome.
    menu_host_refresh_mirrors();
    take_posted_disc(p);
    const int open = provider_open(p);
    psx_host_set_ui_capture(open);
    follow_pause_wish(open);
    TakenPosts posts;
    take_posts(posts);
    apply_posts(posts);
    reload_bindings_if_posted();
    menu_host_refresh_mirrors();
    // Comes last because it may not return: a setting posted together with a quit or relaunch is
    // applied before the run ends.
    take_posted_exit(p);
}

// Writes JSON members without the enclosing braces, which the caller adds. The result is that of
// snprintf: the length the full text needs, so a value of size or more means that it was cut.
int psx_debug_menu_host_json(char *buf, size_t size)
{
    const PsxMenuProvider *attached = menu_host_attached();
    // With nothing attached, the registered provider's name is still reported, with open as 0.
    const PsxMenuProvider *named = attached ? attached : psx_menu_provider();
    const char *name = named && named->name ? named->name : "";
    const int open = attached ? provider_open(attached) : 0;
    int netplay, ir, fullscreen, render_thread, frame_generation;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        netplay = g_ovl_netplay;
        ir = g_ovl_video_current.internal_resolution;
        fullscreen = g_ovl_video_current.fullscreen;
        render_thread = g_ovl_video_current.render_thread;
        frame_generation = g_ovl_video_current.frame_generation;
    }
    return std::snprintf(buf, size,
                         "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                         "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,"
                         "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,"
                         "\"disc_mounted\":%d",
                         name, g_ovl_on, g_menu_host.default_selection, open, g_ovl_pause_held, psx_host_pause_depth(),
                         psx_host_ui_capture_active(), netplay, ir, fullscreen, render_thread, frame_generation,
                         psx_disc_tray_disc_count(), psx_disc_tray_mounted_disc());
}

int menu_host_attach(SDL_Window *window, const char *game_name, const char *argv0)
{
    if (g_ovl_on || !g_gl_active || g_headless || overlay_switched_off()) return 0;
    const PsxMenuProvider *provider = psx_menu_provider();
    // 1 when no provider is registered and the built-in one steps in; the provider receives it as
    // default_selection.
    const int built_in = provider ? 0 : 1;
    if (!provider) provider = talvik_ui_psx_menu_provider();
    if (!provider || !provider->attach) return 0;
    record_paths(game_name, argv0);
    fill_host_table();
    g_menu_host.assets_dir = g_ovl_assets.c_str();
    g_menu_host.default_selection = built_in;
    menu_host_refresh_mirrors();
    // The paths, table and mirrors are filled before this call, so the provider can use the table
    // from inside attach. Nothing is hooked yet, so a failure leaves g_ovl null. On success g_ovl
    // is set before the draw callback goes in, because the presenting thread reads it from then
    // on.
    if (!provider->attach(provider->ctx, window, SDL_GL_GetCurrentContext(), &g_menu_host)) return 0;
    g_ovl = provider;
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    g_ovl_on = 1;
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("quillfern: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
    std::fflush(stdout);
    return 1;
}

void menu_host_detach(void)
{
    if (!g_ovl_on) return;
    // The callbacks come out before the provider is detached, so that events and draws stop being
    // sent to it first. g_ovl is cleared last because the detach call still needs it.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    if (g_ovl_pause_held) psx_host_pause_pop();
    g_ovl_pause_held = 0;
    store_fenced(g_ovl_pause_wanted, 0);
    if (g_ovl->detach) g_ovl->detach(g_ovl->ctx);
    g_ovl_on = 0;
    g_ovl = nullptr;
}

void menu_host_refresh_mirrors(void)
{
    PsxHostVideoSettings current{}, boot{};
    psx_video_current(&current);
    psx_video_boot(&boot);
    const int netplay = psx_netplay_active() ? 1 : 0;
    int devices[kMenuPlayers];
    for (int slot = 0; slot < kMenuPlayers; ++slot) devices[slot] = player_device_kind(slot);
    // Everything is gathered before the lock is taken and copied in together, so a callback does
    // not see new video values beside an old netplay flag.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_current = current;
    g_ovl_video_boot = boot;
    g_ovl_netplay = netplay;
    for (int slot = 0; slot < kMenuPlayers; ++slot) g_ovl_player_device[slot] = devices[slot];
}

void menu_host_video_from_launcher(const PsxHostVideoSettings *current, const TalvikLauncherCSettings *s,
                                   PsxHostVideoSettings *out)
{
    // Starts from the current settings because resolution, scale and supersampling are not taken
    // from the launcher record.
    PsxHostVideoSettings v = *current;
    // The launcher's value counts as just on or off: on keeps a running exclusive mode, so 2 stays
    // 2, and turns 0 into 1.
    v.fullscreen = s->fullscreen == 0 ? 0 : current->fullscreen != 0 ? current->fullscreen : 1;
    v.frame_generation = s->frame_generation != 0;
    v.render_thread = s->render_thread != 0;
    v.present_thread = s->present_thread != 0;
    v.renderer = s->renderer;
    *out = v;
}

void menu_host_peek_posts(MenuHostPosts *out)
{
    // Looks without taking: nothing is cleared, so the next service pass still finds each post.
    out->disc = g_ovl_disc_req.load();
    out->exit = g_ovl_exit.load();
    out->reload_bindings = g_ovl_reload_binds.load();
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    out->video_pending = g_ovl_video_pending ? 1 : 0;
    out->launcher_pending = g_ovl_ls_pending ? 1 : 0;
    out->mod_changes = static_cast<int>(g_ovl_mod_posts.size());
}

const PsxMenuHost *menu_host_table(void)
{
    fill_host_table();
    return &g_menu_host;
}

const PsxMenuProvider *menu_host_attached(void) { return g_ovl_on ? g_ovl : nullptr; }

int menu_host_pause_wanted(void) { return g_ovl_pause_wanted.load(); }

void menu_host_reset_for_tests(void)
{
    g_ovl = nullptr;
    g_ovl_on = 0;
    // Clears the flag without popping a pause, and the provider's detach is not called either, so
    // this does not replace menu_host_detach for an attached menu.
    g_ovl_pause_held = 0;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_video_current = g_ovl_video_boot = g_ovl_video_post = PsxHostVideoSettings{};
        g_ovl_netplay = 0;
        g_ovl_video_pending = g_ovl_ls_pending = false;
        g_ovl_ls_post = TalvikLauncherCSettings{};
        g_ovl_mod_posts.clear();
        for (int &device : g_ovl_player_device) device = 0;
    }
    g_ovl_disc_req = 0;
    g_ovl_exit = kExitNone;
    g_ovl_reload_binds = 0;
    g_ovl_pause_wanted = 0;
    g_menu_host = PsxMenuHost{};
}

} // extern "C"
