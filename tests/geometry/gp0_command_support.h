// What the widescreen tag, reveal, backdrop, diagnostics and UI-group tests share about the command
// under test: the GPU's view of it (its words, count and source address, which the tag lookups
// compare), packets laid into guest RAM, emptying the fixed-size tables between cases, and the
// 320 x 240 display on the recording backend that the frame-level tests start from.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/psx_types.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_native_wide.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "core/mod_arena.h"
#include "tests/gpu/recording_backend.h"

namespace gp0_test {

// The GPU now executes these words, gathered from the given command address.
inline void executing(u32 source, const std::vector<u32> &words)
{
    gp0_cmd_source_addr = static_cast<s32>(source);
    gp0_words_needed = static_cast<s32>(words.size());
    std::copy(words.begin(), words.end(), gp0_cmd_buf);
}

// A packet through `poke`: the header (word count, end of list), then the command.
template <class Poke> void put_packet(Poke poke, u32 packet, const std::vector<u32> &command)
{
    poke(packet, static_cast<u32>(command.size()) << 24 | 0xFFFFFFu);
    for (std::size_t i = 0; i < command.size(); i++) poke(packet + 4 + 4 * static_cast<u32>(i), command[i]);
}

// A vertex word: y in the high half, x in the low half.
inline u32 xy(int x, int y) { return static_cast<u32>(y & 0xFFFF) << 16 | static_cast<u32>(x & 0xFFFF); }

inline void poke(u32 address, u32 value)
{
    std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, sizeof value);
}

// A packet straight into guest RAM.
inline void put_packet(u32 packet, const std::vector<u32> &command) { put_packet(poke, packet, command); }

// A fresh GPU drawing through the recording OpenGL table, widescreen settings and native-wide
// switches at their defaults.
inline void start_recording_gpu()
{
    g_test_gl_table = &g_recording_backend;
    gr_set_backend(GR_OPENGL);
    gpu_init();
    gpu_ws_config_reset();
    ws_native_wide_switches_reset();
}

// No backdrop events or scene state left from an earlier case; the drawing phase of the first frame
// starts open.
inline void reset_backdrop_state()
{
    ws_backdrop_reset();
    gpu_ws_reset_scene_state();
    s_bg_phase_frame = -1;
    s_bg_phase_over = 0;
}

// No mod allocations and guest RAM all zero.
inline void clear_guest_memory()
{
    psx_mod_memory_reset_session();
    std::memset(memory_get_ram_ptr(), 0, 0x200000);
}

// The display on, 320 pixels wide over the full range, 240 lines.
inline void show_320x240_display()
{
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
}

// Drawing into the whole 320 x 240 display with no offset.
inline void draw_whole_display()
{
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_write_gp0(0xE5000000u);
}

// What the backdrop-level tests start every case from: a fresh recording GPU in a wide game layout
// (every frame native wide unless a test says not), no backdrop state, empty guest RAM and tables
// (the caller's `clear_tables`), drawing into the whole 320 x 240 display and no command under way.
inline void start_wide_320x240_frame(void (*clear_tables)())
{
    start_recording_gpu();
    reset_backdrop_state();
    gpu_ws_set_full_2d(1);
    g_ws_bd_from_interp = 0;
    clear_guest_memory();
    clear_tables();
    show_320x240_display();
    draw_whole_display();
    gp0_cmd_source_addr = -1;
    gp0_words_needed = 0;
}

// Announced like every writer's change, so that a render-pass checkpoint can give the bytes back.
template <class Table> void clear_table(Table &table)
{
    gpu_ws_tables_will_change(table, sizeof table);
    std::memset(table, 0, sizeof table);
}

} // namespace gp0_test
