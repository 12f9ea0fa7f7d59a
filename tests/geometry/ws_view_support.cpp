/*
 * Drives the GPU through its own GP0 and GP1 command ports, so tests reach display and draw-area
 * state by the same path as a guest. The linker wraps at the end replace the renderer's
 * wide-surface calls with text entries and the frame counter with a variable; nothing is passed on
 * to a renderer. Guest RAM outlives a test, so each poke logs the old word and TearDown writes the
 * log back.
 */
#include "tests/geometry/ws_view_support.h"

#include <cstring>
#include <utility>

#include "core/memory.h"
#include "geometry/ws_config.h"
#include "geometry/ws_native_wide.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"

namespace wsview {

u32 g_frame = 0;
std::vector<std::string> g_wide;

namespace {

std::vector<std::pair<u32, u32>> s_saved_words;

} // namespace

void draw_area(u32 left, u32 top, u32 right, u32 bottom)
{
    gpu_write_gp0(0xE3000000u | left | top << 10);
    gpu_write_gp0(0xE4000000u | right | bottom << 10);
}

void display_width(int width)
{
    // The range is programmed two pixels short of the width: 320 gives 8 to 2552, which is 318
    // pixels of 8 dots.
    constexpr u32 kFirstDot = 8;
    const u32 last = kFirstDot + static_cast<u32>(width - 2) * 8;
    gpu_write_gp1(0x06000000u | kFirstDot | last << 12);
}

void display_start(u32 x, u32 y) { gpu_write_gp1(0x05000000u | x | y << 10); }

void poke_word(u32 address, u32 word)
{
    u8 *ram = memory_get_ram_ptr() + (address & 0x1FFFFFu);
    u32 old = 0;
    std::memcpy(&old, ram, sizeof old);
    s_saved_words.emplace_back(address, old);
    std::memcpy(ram, &word, sizeof word);
}

void Fixture::SetUp()
{
    g_frame = 5000;
    gpu_init();
    gpu_ws_config_reset();
    gpu_ws_reset_frame_state();
    gpu_write_gp1(0x08000001u);
    display_width(320);
    gpu_write_gp1(0x03000000u); // display on
    // Comes last, so that calls recorded during the setup above do not show up in a test.
    g_wide.clear();
}

void Fixture::TearDown()
{
    gpu_ws_config_reset();
    gpu_ws_reset_frame_state();
    g_bg2d_host_base = g_bg2d_host_size = 0;
    // Newest first: if a word was poked twice, its oldest saved value is written last and stays.
    for (auto it = s_saved_words.rbegin(); it != s_saved_words.rend(); ++it) {
        u8 *ram = memory_get_ram_ptr() + (it->first & 0x1FFFFFu);
        std::memcpy(ram, &it->second, sizeof it->second);
    }
    s_saved_words.clear();
}

} // namespace wsview

extern "C" {
// The GPU's frame counter is a C++ function: its wrap goes by the mangled name.
u32 __wrap__Z16gpu_frame_numberv(void) { return wsview::g_frame; }
int __wrap_mdec_recently_active(u32) { return 0; }
void __wrap_gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    wsview::g_wide.push_back("view " + std::to_string(enabled) + " " + std::to_string(shift) + " " +
                             std::to_string(pad_left) + " " + std::to_string(pad_right));
}
void __wrap_gr_wide_configure(int width, int offset)
{
    wsview::g_wide.push_back("configure " + std::to_string(width) + " " + std::to_string(offset));
}
void __wrap_gr_wide_set_target(int x) { wsview::g_wide.push_back("target " + std::to_string(x)); }
void __wrap_gr_wide_disable_target(void) { wsview::g_wide.push_back("no target"); }
}
