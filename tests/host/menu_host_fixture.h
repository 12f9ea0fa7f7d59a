// The menu host's test fixture: a fake menu provider that records every call, the netplay flag and
// the mod runtime's answers that the link wraps, and a reset of everything the menu host touches.
#pragma once

#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/menu_host.h"

namespace menu_host_test {

struct FakeProvider {
    PsxMenuProvider table{};
    int attach_answer = 1;
    int attach_calls = 0, detach_calls = 0, events = 0;
    int event_answer = 1;
    int open = 0;
    std::vector<int> set_open_calls;
    std::vector<std::pair<int, int>> draws;
    std::vector<SDL_Event> seen;
    const PsxMenuHost *host = nullptr;
    void *ctx_seen = nullptr;
    std::function<void()> on_detach;
    int detach_saw_sink = -1, detach_saw_draw = -1, detach_saw_capture = -1, detach_saw_wish = -1;
    int detach_saw_pause_depth = -1;
    bool detach_saw_attached = false;
};

FakeProvider &fake();

struct ModAnswers {
    int host_only = 0;
    int live_capable = 0;
};
ModAnswers &mods();

void set_netplay(bool on);

SDL_Event key_event(SDL_Keycode key, Uint16 mod = KMOD_NONE, int repeat = 0);

// Puts the menu host, the hooks, the fallback menu, the video settings, the roster and the fakes
// back as at start: OpenGL active, in a window, PSX_OVERLAY unset, offline.
void reset_all();
// Registers the fake as the provider, or lets it stand in for the built-in one.
void register_fake();
void use_fake_as_built_in();
// Two discs "/discs/disc1.cue", "/discs/disc2.cue" (count of them), disc 1 mounted.
void set_roster(int count);

class MenuHostTest : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
    static void reset_all() { menu_host_test::reset_all(); }
    static void register_fake() { menu_host_test::register_fake(); }
    static void use_fake_as_built_in() { menu_host_test::use_fake_as_built_in(); }
    static void set_roster(int count) { menu_host_test::set_roster(count); }
    static SDL_Event key_event(SDL_Keycode key, Uint16 mod = KMOD_NONE, int repeat = 0)
    {
        return menu_host_test::key_event(key, mod, repeat);
    }
    // Registers the fake and attaches it for "Cobalt Test" at /opt/game/bin/game.
    static void attach_fake()
    {
        register_fake();
        ASSERT_EQ(menu_host_attach(nullptr, "Cobalt Test", "/opt/game/bin/game"), 1);
    }
};

} // namespace menu_host_test
