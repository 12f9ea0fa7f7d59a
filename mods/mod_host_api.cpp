// The mod API's host side: the HD-texture session, the display and widescreen forwarders, and the
// host settings a mod may own for one session (the host puts them back at every session start).
#include <algorithm>
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "host/enhancement_services.h"
#include "host/host_settings.h"
#include "host/session_mods.h"
#include "host/video_settings.h"
#include "input/controller_rumble.h"
#include "mods/mod_api.h"
#include "netplay/psx_netplay.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

// An exclusive bound: filters 0, 1 and 2 are accepted.
constexpr u32 kTextureFilters = 3;
constexpr u32 kMaxLoadMultiplier = 1024;
constexpr u32 kMaxReleaseFrames = 60;
constexpr u32 kMaxDiscDivisor = 1024;
constexpr u32 kMaxInstantBudget = 256;
constexpr u32 kPlayers = 2;
constexpr u32 kMaxStrength = 255;
constexpr int kHdErrorBytes = 512;
constexpr u32 kHdPathBytes = 4096;

const char *on_off(int on) { return on ? "on" : "off"; }

bool pad_mode_valid(u32 mode) { return mode == 1 || mode == 2; }

// Asks the GPU anew on each call, so reading width and then height makes two separate queries.
GpuDisplayInfo display_info()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info;
}

} // namespace

extern "C" {

// The resource has to resolve to a folder before the texture code is configured. Either failure is
// written to stderr and gives 0.
int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping)
{
    char folder[kHdPathBytes];
    if (!psx_mod_current_resource_path(resource, folder, sizeof folder)) {
        std::fprintf(stderr, "quillfern: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[kHdErrorBytes] = {};
    if (!gpu_hd_textures_configure(folder, replacements, dumping, error, kHdErrorBytes)) {
        std::fprintf(stderr, "quillfern: HD textures: %s\n", error);
        return 0;
    }
    std::printf("quillfern: HD textures: %s (replacements %s, dumping %s)\n", folder, on_off(replacements),
                on_off(dumping));
    return 1;
}

// Dumping can be switched only while a texture root is set; with an empty root this returns 0 and
// changes nothing.
int psx_mod_set_hd_texture_dump(int on)
{
    GpuHdTexturesDiag diag;
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root[0])
        return 0;
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void)
{
    // Starts out empty, so the message below is still a valid string if the reload fails without
    // writing one.
    char error[kHdErrorBytes] = {};
    const int reloaded = gpu_hd_textures_reload(error, kHdErrorBytes);
    if (!reloaded)
        std::fprintf(stderr, "quillfern: HD textures: %s\n", error);
    return reloaded;
}

// The forwarders from here on keep no state of their own; values go to the widescreen code
// unchecked and results come back unchanged.
int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int manual, int anchor) { gpu_ws_set_manual_view_anchor(manual, anchor); }
void psx_mod_tag_hud_primitive(u32 packet, u32 role) { gpu_ws_tag_hud_primitive(packet, role); }
void psx_mod_anchor_hud_primitive(u32 packet, u32 anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_anchor_hud_primitive_projected(u32 packet, u32 anchor) { gpu_ws_tag_hud_prim_projected(packet, anchor); }
void psx_mod_tag_world_primitive(u32 packet, u32 flag) { gpu_ws_tag_world_primitive(packet, flag); }
void psx_mod_tag_screen_mask_quad(u32 packet) { gpu_ws_tag_screen_mask_quad(packet); }
float psx_mod_tag_radial_screen_mask_quad(u32 packet, float value)
{
    return gpu_ws_tag_radial_screen_mask_quad(packet, value);
}
void psx_mod_tag_feedback_rect(u32 packet) { gpu_ws_tag_feedback_rect(packet); }
int psx_mod_set_gte_sxy_tracking(int on) { return gpu_ws_set_gte_sxy_tracking(on); }
int psx_mod_gte_sxy_recent(s32 x, s32 y) { return gpu_ws_gte_sxy_recent(x, y); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }
int psx_mod_display_width(void) { return display_info().width; }
int psx_mod_display_height(void) { return display_info().height; }

// A filter out of range is ignored without a message. A valid one is both stored as the mod's
// choice and handed to the renderer, so it takes effect without waiting for the stored value to be
// read.
void psx_mod_set_texture_filter(u32 filter)
{
    if (filter >= kTextureFilters)
        return;
    g_mod_texfilter = static_cast<s32>(filter);
    gr_set_texture_filter(static_cast<int>(filter));
}

// Outside netplay the player number picks the rumble slot directly. In netplay a request for the
// other side's player, or one made while resimulating, changes nothing yet still returns 1, so the
// result does not differ between the two machines.
int psx_mod_set_host_rumble(u32 player, int on, u32 strength)
{
    if (player >= kPlayers)
        return 0;
    u32 index = player;
    if (psx_netplay_active()) {
        if (psx_netplay_is_resimulating() || static_cast<int>(player) != psx_netplay_local_port())
            return 1;
        const int input_player = psx_netplay_input_player();
        // The slot follows the local input player, not the netplay port. With local port 1 and
        // input player 0, a request for player 1 lands in slot 0; an input player other than 0 or
        // 1 also falls back to slot 0.
        index = input_player == 0 || input_player == 1 ? static_cast<u32>(input_player) : 0;
    }
    PsxModRumble &rumble = g_mod_rumble[index];
    rumble.force_small = on ? 1 : 0;
    // Clamped before narrowing: 300 becomes 255, where a bare cast to u8 would give 44.
    rumble.large_floor = static_cast<u8>(std::min(strength, kMaxStrength));
    rumble.active = 1;
    rumble.stamp = g_rumble_vblank;
    return 1;
}

// Only 0 and 1 are taken; another nonzero value is refused instead of counting as on, and the
// setting stays.
int psx_mod_set_auto_skip_fmv(int value)
{
    if (value != 0 && value != 1) {
        std::fprintf(stderr, "quillfern: mod rejected invalid auto-skip-FMV value %d\n", value);
        return 0;
    }
    g_auto_skip_fmv = value;
    std::printf("quillfern: mod %s automatic FMV skipping\n", value ? "enabled" : "disabled");
    return 1;
}

// Choosing artwork also switches the renderer to OpenGL. The path is only checked for being
// present and not empty, not for naming an existing file.
int psx_mod_set_bezel_artwork(const char *path)
{
    if (!path || !path[0]) {
        std::fprintf(stderr, "quillfern: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_video_renderer = PSX_RENDERER_OPENGL;
    std::printf("quillfern: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(u32 wall_multiplier, u32 release_frames)
{
    // Both values are checked before either is stored, so a refused call leaves the earlier pair
    // whole.
    if (wall_multiplier > kMaxLoadMultiplier || release_frames > kMaxReleaseFrames) {
        std::fprintf(stderr, "quillfern: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     wall_multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = static_cast<s32>(wall_multiplier);
    g_mod_load_release_frames = static_cast<s32>(release_frames);
    return 1;
}

// Takes one of two forms. A divisor of 1 to 1024 sets a speed and ignores the budget: (4, 100)
// stores 4 and -1. A divisor of 0 needs a budget of 1 to 256: (0, 100) stores 0 and 100, while (0,
// 0) is refused.
int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget)
{
    if (divisor >= 1 && divisor <= kMaxDiscDivisor) {
        g_mod_disc_speed_divisor = static_cast<s32>(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= kMaxInstantBudget) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = static_cast<s32>(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "quillfern: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
}

// The player is checked before it is used as an index, and a refused call leaves the earlier
// override in place.
int psx_mod_set_controller_mode_override(u32 player, u32 mode)
{
    if (player >= kPlayers || !pad_mode_valid(mode)) {
        std::fprintf(stderr, "quillfern: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = static_cast<s32>(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(u32 player, PsxControllerPolicyFn policy, u32 initial_mode,
                                               int configuration_capable)
{
    if (player >= kPlayers || !policy || !pad_mode_valid(initial_mode)) {
        std::fprintf(stderr, "quillfern: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // Replaces the player's whole policy record at once, with any nonzero capability stored as 1.
    g_mod_controller_policy[player] = PsxModControllerPolicy{policy, initial_mode, configuration_capable ? u8(1) : u8(0)};
    return 1;
}

} // extern "C"
