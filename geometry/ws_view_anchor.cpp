// View anchors. Guest words are read with ws_peek_word, never through the bus: the addresses come
// from the game's tables, and a wrong one must read 0 rather than touch a device port.
#include "geometry/ws_view_anchor.h"

#include <algorithm>
#include <cstring>

#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"

WsViewLayer ws_view_layers[WS_VIEW_LAYERS];

namespace {

// Zero means an address was not configured; camera_configured wants all four.
u32 ws_view_camera_addr = 0, ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
int ws_view_manual = 0;
int ws_view_bounds_override = 0, ws_view_bounds_min = 0, ws_view_bounds_max = 0;
WsView ws_view{};
// Frame in which ws_view was last sampled or set by hand; -1 while there is no such view.
s32 ws_view_frame = -1;

constexpr int kMaxViewDisplayWidth = 384;
// Byte offsets from the start of a host packet, so the marker is its eighth word.
constexpr u32 kCommandSlot = 4, kMarkerWord = 28;

s32 frame_now() { return static_cast<s32>(gpu_frame_number()); }

// Guest reads are whole aligned words, so bit 1 of the address picks the half: an address ending
// in 2 shifts right by 16. The cast to s16 keeps negative positions negative.
s32 peek_i16(u32 address)
{
    const u32 word = ws_peek_word(address & ~3u);
    return static_cast<s16>(static_cast<u16>(word >> ((address & 2u) * 8)));
}

u8 peek_byte(u32 address) { return static_cast<u8>(ws_peek_word(address & ~3u) >> ((address & 3u) * 8)); }

bool camera_configured()
{
    return ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr;
}

bool narrow_display() { return ws_disp_w() <= kMaxViewDisplayWidth; }

// The side offset as a native-wide frame shows it; 0 in any other frame.
s32 frame_offset() { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }

WsView centred(s32 o) { return WsView{o, o, 0, 0, 0}; }

// Stamped in this frame or the one before.
bool recent(s32 frame) { return static_cast<u32>(frame_now()) - static_cast<u32>(frame) <= 1; }

// The sign test is needed because in frame 0 the subtraction in recent gives 0 - (-1) = 1, which
// would let the empty stamp pass as the previous frame.
bool sampled_lately() { return ws_view_frame >= 0 && recent(ws_view_frame); }

// Splits the 2 * o extra columns so that neither side passes the bounds; columns that fit on
// neither side come back as spares. With o = 40 and bounds 0 to 1000, a camera at 10 gives left
// 10, right 70 and shift -30. With bounds 0 to 30 it gives left 10, right 20, spares 25 and 25,
// and shift -5. Inverted bounds or a camera outside them give the even split.
WsView view_from_camera(s32 o, s32 min, s32 max, s32 c)
{
    if (o < 1 || max < min || c < min || c > max) return centred(o);
    const s32 room = c - min, u = 2 * o;
    // The right side is settled first but leaves the left up to o columns; the left then also
    // takes what the right could not use.
    const s32 right = std::min(max - c, u - std::min(o, room));
    const s32 left = std::min(room, u - right);
    const s32 rest = u - left - right;
    const s32 spare_left = rest / 2, spare_right = rest - spare_left;
    return WsView{left, right, left + spare_left - o, spare_left, spare_right};
}

// The host packet whose command is being drawn (geometry/ws_bg2d.h): its command address and the
// marker in its last word.
bool host_packet(u32 *command, u32 *marker)
{
    const u32 packet = ws_bg2d_host_packet();
    if (packet == 0) return false;
    *command = packet + kCommandSlot;
    *marker = ws_peek_word(packet + kMarkerWord) & 0x7FFFFFFFu;
    return true;
}

// Rebuilds the view from the shift and the two spares stored in the packet, the inverse of
// view_from_camera: both sides and both spares again add up to twice the offset.
WsView host_packet_view(u32 command, u32 marker)
{
    const u32 raw_x = ws_peek_word(command + 12);
    const s32 x = marker == WS_BG2D_MARKER_BANKED ? static_cast<s16>(static_cast<u16>(raw_x)) : static_cast<s32>(raw_x);
    const s32 d = static_cast<s32>(ws_peek_word(command + 16)), e = static_cast<s32>(ws_peek_word(command + 20));
    const s32 o = frame_offset();
    const s32 left = x + o - d;
    return WsView{left, 2 * o - left - d - e, x, d, e};
}

// Finds the layer by the guest address the current command came from, masked to a physical address
// to compare with the layer ranges. The first recent match wins; -1 means the command has no
// source address.
bool layer_view(WsView *out)
{
    if (gp0_cmd_source_addr == -1) return false;
    const u32 address = static_cast<u32>(gp0_cmd_source_addr) & 0x1FFFFFFFu;
    for (const WsViewLayer &layer : ws_view_layers) {
        if (!recent(layer.frame)) continue;
        if (address < static_cast<u32>(layer.start) || address >= static_cast<u32>(layer.end)) continue;
        *out = layer.view;
        return true;
    }
    return false;
}

} // namespace

void gpu_ws_set_view_anchor(u32 camera, u32 min, u32 max, u32 active)
{
    ws_view_camera_addr = camera;
    ws_view_min_addr = min;
    ws_view_max_addr = max;
    ws_view_active_addr = active;
    ws_view_manual = 0;
    ws_view_bounds_override = 0;
    // Without this a view sampled through the old addresses would stay in use for up to one more
    // frame.
    ws_view_frame = -1;
    ws_view = WsView{};
    gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int on, int min, int max)
{
    ws_view_bounds_min = min;
    ws_view_bounds_max = max;
    ws_view_bounds_override = on && max >= min ? 1 : 0;
}

// The anchor is limited to the side offset: with offset 40, an anchor of 60 becomes 40 and puts
// all 80 columns on the left. The view is stamped with the current frame, so ws_view_current uses
// it in this frame and the next unless it is set again.
void gpu_ws_set_manual_view_anchor(int on, int anchor)
{
    if (!on) {
        const bool was_on = ws_view_manual != 0;
        ws_view_manual = 0;
        if (was_on && ws_view_camera_addr == 0) {
            ws_view_frame = -1;
            gr_wide_set_view(0, 0, 0, 0);
        }
        return;
    }
    ws_view_manual = 1;
    const s32 o = ws_nw_configured_offset();
    const s32 s = std::clamp(anchor, -o, o);
    ws_view = WsView{o + s, o - s, s, 0, 0};
    ws_view_frame = frame_now();
    gr_wide_set_view(ws_view_enabled(), s, 0, 0);
}

int ws_view_configured(void) { return ws_view_manual || camera_configured(); }

int ws_view_doubling(void) { return ws_view_manual || ws_view_camera_addr != 0; }

int ws_view_manual_on(void) { return ws_view_manual; }

int ws_view_enabled(void)
{
    return ws_view_configured() && ws_mode == 2 && !ws_native_scene_now() && !ws_native_43_frame() && narrow_display();
}

void ws_view_sample(void)
{
    const s32 min = ws_view_bounds_override ? ws_view_bounds_min : peek_i16(ws_view_min_addr);
    const s32 max = ws_view_bounds_override ? ws_view_bounds_max : peek_i16(ws_view_max_addr);
    const s32 camera = peek_i16(ws_view_camera_addr);
    if (!ws_native_wide_active()) ws_view = WsView{};
    else ws_view = view_from_camera(ws_nw_configured_offset(), min, max, camera);
    // A clear active flag overrides the camera, bounds override included.
    if (peek_byte(ws_view_active_addr) == 0) ws_view = centred(frame_offset());
    ws_view_frame = frame_now();
}

void ws_view_current(WsView *out)
{
    const bool sampled = ws_view_configured() && ws_native_wide_active() && narrow_display() &&
                         sampled_lately();
    *out = sampled ? ws_view : centred(frame_offset());
}

void ws_view_packet(WsView *out)
{
    // The most specific source wins: the host packet's own view, then its layer's, then the
    // frame's.
    u32 command = 0, marker = 0;
    if (host_packet(&command, &marker)) {
        *out = host_packet_view(command, marker);
        return;
    }
    if (ws_view_enabled() && layer_view(out)) return;
    ws_view_current(out);
}

void ws_view_anchor_reset(void)
{
    ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0;
    ws_view_manual = 0;
    ws_view_bounds_override = ws_view_bounds_min = ws_view_bounds_max = 0;
    ws_view = WsView{};
    ws_view_frame = -1;
    // A zeroed layer has an empty range, so it matches no address even in frame 0.
    std::memset(ws_view_layers, 0, sizeof ws_view_layers);
}
