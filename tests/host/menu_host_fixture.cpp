#include "tests/host/menu_host_fixture.h"

#include <cstdlib>

#include "disc/cdrom.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/live_video.h"
#include "host/run_modes.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "input/host_players.h"
#include "ui/host_overlay.h"
#include "ui/psx_runtime_menu.h"

namespace menu_host_test {
namespace {

bool s_netplay = false;
bool s_fake_is_built_in = false;

int fake_attach(void *ctx, SDL_Window *, void *, const PsxMenuHost *host)
{
    FakeProvider &f = fake();
    ++f.attach_calls;
    f.ctx_seen = ctx;
    f.host = host;
    return f.attach_answer;
}

int fake_event(void *, const SDL_Event *event)
{
    FakeProvider &f = fake();
    ++f.events;
    f.seen.push_back(*event);
    return f.event_answer;
}

int fake_is_open(void *) { return fake().open; }

void fake_set_open(void *, int open)
{
    fake().set_open_calls.push_back(open);
    // Storing the value keeps a later is_open call in step with what the host last set.
    fake().open = open;
}

void fake_draw(void *, int w, int h) { fake().draws.emplace_back(w, h); }

void fake_detach(void *)
{
    FakeProvider &f = fake();
    ++f.detach_calls;
    // Calling an empty std::function throws, and a reset leaves this hook empty.
    if (f.on_detach) f.on_detach();
}

} // namespace

FakeProvider &fake()
{
    static FakeProvider f;
    return f;
}

ModAnswers &mods()
{
    static ModAnswers m;
    return m;
}

void set_netplay(bool on) { s_netplay = on; }

SDL_Event key_event(SDL_Keycode key, Uint16 mod, int repeat)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = static_cast<Uint8>(repeat);
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    return e;
}

void reset_all()
{
    menu_host_reset_for_tests();
    psx_menu_set_provider(nullptr);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
    FakeProvider &f = fake();
    // Assigning to the static object keeps its address but empties the table with everything else,
    // so the entries are filled in again below.
    f = FakeProvider{};
    f.table.abi = PSX_MENU_PROVIDER_ABI;
    f.table.name = "fake-menu";
    f.table.ctx = &f;
    f.table.attach = fake_attach;
    f.table.event = fake_event;
    f.table.is_open = fake_is_open;
    f.table.set_open = fake_set_open;
    f.table.draw = fake_draw;
    f.table.detach = fake_detach;
    mods() = ModAnswers{};
    s_netplay = false;
    s_fake_is_built_in = false;
    g_gl_active = 1;
    g_vk_active = 0;
    g_headless = 0;
    unsetenv("PSX_OVERLAY");
    cdrom_disc_roster_set(nullptr, 0, 0);
    live_video_reset();
    internal_resolution_reset();
    psx_window_fullscreen_reset(&s_window_fullscreen);
    g_players[0].device = kPlayerDeviceNone;
    g_players[1].device = kPlayerDeviceNone;
    psx_runtime_menu_set_fallback_enabled(1);
    psx_runtime_menu_init();
}

// ASSERT_EQ returns from this helper alone: a refused registration fails the test, but the test's
// body goes on.
void register_fake() { ASSERT_EQ(psx_menu_set_provider(&fake().table), 1); }

void use_fake_as_built_in() { s_fake_is_built_in = true; }

void set_roster(int count)
{
    // Three paths are on hand, so count must not exceed 3.
    static const char *const kPaths[] = {"/discs/disc1.cue", "/discs/disc2.cue", "/discs/disc3.cue"};
    cdrom_disc_roster_set(kPaths, count, 1);
    psx_runtime_menu_init();
}

} // namespace menu_host_test

extern "C" {


// The linker's --wrap option sends calls of a function to its __wrap_ name and keeps the original
// reachable as __real_. C linkage keeps the names unmangled, so that the linker can match them.
int __wrap_psx_netplay_active(void) { return menu_host_test::s_netplay ? 1 : 0; }
int __wrap_psx_mod_option_live_host_only(const char *, const char *) { return menu_host_test::mods().host_only; }
int __wrap_psx_mod_option_live_capable(const char *, const char *) { return menu_host_test::mods().live_capable; }
const PsxMenuProvider *__real_talvik_ui_psx_menu_provider(void);
const PsxMenuProvider *__wrap_talvik_ui_psx_menu_provider(void)
{
    return menu_host_test::s_fake_is_built_in ? &menu_host_test::fake().table : __real_talvik_ui_psx_menu_provider();
}

} // extern "C"
