// A mod plug-in as a modder writes one for stereo: linked into the game program beside the game's
// code, registered under the id its package's manifest declares ("fixture.two-eyes"), it hooks the
// game function its feature's option "frame_function" names and there draws each frame a pair of
// views through the render-pass interface: the left eye filled red, the right eye blue, shown side
// by side. Its option "pair" chooses the kind of pair: "stereo" (the default) or "local" (a local
// pair: split-screen's two views). Nothing calls it by name; it registers itself from a start-up
// constructor.
#include <cstdlib>
#include <cstring>

#include "mods/mod_api.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "passes/render_pass.h"

namespace {

constexpr const char *kPluginId = "fixture.two-eyes";
constexpr u32 kGp0 = 0x1F801810u;
// The game's display: 320x240 at VRAM (0,0).
constexpr u16 kScreenW = 320, kScreenH = 240;
// GP0 colours (0xBBGGRR) of the two eyes.
constexpr u32 kEyeColour[2] = {0x0000F8u, 0xF80000u};
constexpr u32 kPairPeriod = 1; // a pair every guest frame

using PairFn = int (*)(CPUState *, const RenderPassRequest *, RenderPassGuestFn, void *);
PairFn s_draw_pair = psx_mod_render_stereo;

int draw_eye(CPUState *, void *, u32 eye)
{
    if (eye > 1) return 0;
    psx_mod_write_word(kGp0, 0x02000000u | kEyeColour[eye]);
    psx_mod_write_word(kGp0, 0);
    psx_mod_write_word(kGp0, static_cast<u32>(kScreenH) << 16 | kScreenW);
    return 1;
}

void on_frame_function(CPUState *cpu, u32)
{
    const RenderPassRequest request = {sizeof(RenderPassRequest), kPairPeriod, 0, 0, kScreenW, kScreenH};
    s_draw_pair(cpu, &request, draw_eye, nullptr);
}

// The hook goes where the option says (hooks registered while the plug-ins activate are armed
// right after), and the pairs are shown side by side.
void on_activation()
{
    char text[24];
    if (!psx_mod_current_option_value("frame_function", text, sizeof text)) return;
    char *end = nullptr;
    const unsigned long long address = std::strtoull(text, &end, 10);
    if (*end != '\0' || address == 0 || address > 0xFFFFFFFFull) return;
    char pair[16];
    const bool local = psx_mod_current_option_value("pair", pair, sizeof pair) && std::strcmp(pair, "local") == 0;
    s_draw_pair = local ? psx_mod_render_local_pair : psx_mod_render_stereo;
    psx_mod_register_function_entry_plugin(kPluginId, static_cast<u32>(address), on_frame_function);
    if (local)
        psx_mod_set_local_pair_presentation(1);
    else
        psx_mod_set_stereo_presentation(1);
}

[[maybe_unused]] const bool g_registered = psx_mod_register_activation_plugin(kPluginId, on_activation) != 0;

} // namespace
