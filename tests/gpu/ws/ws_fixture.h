// The GPU at power-on with the recording renderer, widescreen settings at their defaults and the
// wrapped services answering as the stand-ins do until a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "geometry/ws_config.h"
#include "core/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "platform/standin_calls.h"
#include "../recording_backend.h"
#include "ws_steer.h"

inline void reset_widescreen_globals()
{
    gpu_ws_config_reset();
    gpu_ws_set_steps_bypassed(0);
    g_bg2d_host_base = g_bg2d_host_size = g_bg2d_host_generation = 0;
    ws_local_viewport_cfg = 0;
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
    ws_nw_backdrop = 0;
    ws_census_on = 0;
    std::free(ws_census);
    ws_census = nullptr;
    ws_census_seq = 0;
    ws_fb_n = 0;
    std::memset(ws_fb_base, 0, sizeof ws_fb_base);
    std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
    std::memset(ws_ui_prepass, 0, sizeof ws_ui_prepass);
    ws_ui_prepass_count = 0;
    gpu_set_texture_correction(0);
    gpu_set_native_wide_projection_correction(0);
}

class WsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        steer_reset();
        reset_widescreen_globals();
        g_test_gl_table = &g_recording_backend;
        gr_set_backend(GR_OPENGL);
        gpu_init();
        gpu_set_gp0_source(0xFFFFFFFFu);
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
        clear_recorded_calls();
        standin_calls_reset();
    }
    void TearDown() override
    {
        reset_widescreen_globals();
        gr_set_backend(GR_OPENGL);
        steer_reset();
    }

    static void gp0(std::initializer_list<u32> words)
    {
        for (u32 w : words) gpu_write_gp0(w);
    }
    // One command from a guest address (first word), then no address again.
    static void gp0_from(u32 source, const std::vector<u32> &words)
    {
        gpu_set_gp0_source(source);
        for (u32 w : words) gpu_write_gp0(w);
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    static u32 xy(int x, int y) { return (u32)(y & 0xFFFF) << 16 | (u32)(x & 0xFFFF); }
    static void set_draw_offset(int x, int y) { gp0({0xE5000000u | (u32)(y & 0x7FF) << 11 | (u32)(x & 0x7FF)}); }
    static void set_draw_area(int left, int top, int right, int bottom)
    {
        gp0({0xE3000000u | (u32)top << 10 | (u32)left, 0xE4000000u | (u32)bottom << 10 | (u32)right});
    }
    // A tag for this command seen in the given frame, in the first slot its probe visits plus `slot`;
    // a rectangle tag carries `value`.
    template <class Tag>
    static Tag &add_tag(Tag *table, int size, u32 key, const std::vector<u32> &words, int slot = 0, s32 frame = -1)
    {
        Tag &t = table[((key >> 2) + (u32)slot) & (u32)(size - 1)];
        t = Tag{};
        t.key = key;
        t.frame = frame < 0 ? g_steer.frame : (u32)frame;
        t.used = 1;
        t.words = (u32)words.size();
        t.hash = gpu_ws_command_hash(words.data(), (int)words.size());
        return t;
    }
    // A role with wide coordinates for the packet before the command at `source`, seen this frame.
    static void add_wide_role(u32 source)
    {
        const u32 key = psx_gpu_packet_key(source - 4);
        WsPrimitiveRole &r = ws_primitive_roles[(key >> 2) & (WS_PRIMITIVE_ROLE_SLOTS - 1)];
        r = WsPrimitiveRole{};
        r.key = key;
        r.frame = g_steer.frame;
        r.wide = 1;
    }
    // Renderer calls of the given names, in order.
    static std::vector<RecordedCall> calls_named(std::initializer_list<const char *> names)
    {
        std::vector<RecordedCall> out;
        for (const RecordedCall &c : recorded_calls())
            for (const char *n : names)
                if (c.name == n) out.push_back(c);
        return out;
    }
};
