// Session status queries. Each reads the state its owner keeps; the writers that produce JSON
// members fill a buffer of a fixed size, and texts echoed from elsewhere are escaped.
#include "debug/debug_status_commands.h"

#include <cstdio>

#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "debug/debug_input_route.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "gl/gl_dynres.h"
#include "gl/gl_presentation.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/dynres.h"
#include "host/internal_resolution.h"
#include "host/present_cadence.h"
#include "mods/mod_runtime.h"
#include "netplay/psx_netplay.h"
#include "states/psx_rewind.h"
#include "states/psx_savestate_menu.h"
#include "states/savestate.h"

// Answers debugger queries about the running session. A handler receives the request's id,
// collects values from the renderer, save-state, rewind, netplay or frame-history code, and sends
// one JSON reply that carries the same id so the client can match it. Simple replies are formatted
// directly; longer ones let the owning module write its members into a stack buffer, which a
// shared helper wraps. The request text matters only to the capture freeze command, which also
// owns the one piece of state kept here.
u32 g_capture_freeze_frame = 0;

namespace {

constexpr size_t kDisplayTimingBytes = 4096;
constexpr size_t kDynresBytes = 2048;
constexpr size_t kSavestateBytes = 256;
constexpr size_t kArchitectureBytes = 32;
constexpr size_t kStallBytes = 64;
// Twice the longest source text, so every quote or backslash can gain a second character: 63
// characters become at most 126 plus the terminator.
constexpr size_t kEscapedBytes = 2 * kStallBytes;
// Holds the longest netplay reply: about 200 fixed characters, 13 numbers of up to 11 characters
// and two escaped texts of up to 127 come to under 600.
constexpr size_t kNetplayReplyBytes = 768;
// The resolution query's own value for a preset that was not set; the reply reports it as -1.
constexpr int kPresetUnset = -2;

const char *flag(int on) { return on ? "true" : "false"; }

// members is the inside of a JSON object without its braces, such as "a":1,"b":2. It must hold at
// least one pair, because the format already puts a comma in front of it.
void send_members(int id, const char *members) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members); }

const char *backend_name(int backend)
{
    if (backend == GR_OPENGL) return "opengl";
    if (backend == GR_VULKAN) return "vulkan";
    // Also the answer for a backend value not named above.
    return "software";
}

} // namespace

// Gathers scaling state from four places: the dynamic-resolution controller, the window settings,
// the guest display and the OpenGL renderer. Values that have no meaning in the current mode go
// out as 0, so the reply has the same fields whichever backend runs.
void handle_video_info(int id, const char *)
{
    int dynamic = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&dynamic, &level, &floor, &ceiling);
    int preset = 0, reference_lines = 0, requested_scale = 0, hidpi = 0;
    int window_w = 0, window_h = 0, drawable_w = 0, drawable_h = 0;
    psx_video_resolution_info(&preset, &reference_lines, &requested_scale, &hidpi, &window_w, &window_h, &drawable_w,
                              &drawable_h);
    if (preset == kPresetUnset) preset = -1;
    const int scale = gr_scale();
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    // The guest's line count times the render scale, with a scale below 1 counted as 1: 240 lines
    // at scale 4 give 960, and at scale 0 they stay 240. The effective_scale field still reports
    // the unadjusted number.
    const u32 internal_lines = static_cast<u32>(display.height) * static_cast<u32>(scale > 0 ? scale : 1);
    // Zeroed first, so the gl fields are defined numbers even if the renderer is not live and
    // fills in nothing.
    GlScaleInfo gl{};
    const int gl_live = gl_renderer_scale_info(&gl);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\",\"preset\":%d,"
        "\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,\"internal_lines\":%u,"
        "\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,"
        "\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,"
        "\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,"
        "\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,"
        "\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,"
        "\"hires_window_mib\":%d}",
        id, dynamic, level, dynamic ? floor : 0, gl_live ? gl.alloc_scale : 0, backend_name(gr_backend()), preset,
        reference_lines, requested_scale, scale, gr_texture_filter(), internal_lines, gl_live, gl.max_dim, gl.max_scale,
        gl_renderer_get_swap_interval(), gl.clamp_reason, gl.alloc_retries, gl.budget_mib, gl.fbo_w, gl.fbo_h, hidpi,
        window_w, window_h, drawable_w, drawable_h, static_cast<u32>(display.display_x),
        static_cast<u32>(display.display_y), static_cast<u32>(display.width), static_cast<u32>(display.height),
        gl.hr_scale, gl.windowed, gl.hires_window_x, gl.hires_window_w, gl.hires_fbo_w, gl.hires_fbo_h,
        gl.hires_window_grows, gl.hires_window_tiles, gl.hires_window_mib);
}

void handle_display_timing(int id, const char *)
{
    // Starts as an empty string so the buffer is terminated before the writer gets it; the writer
    // is given the size and must stay within it.
    char members[kDisplayTimingBytes] = "";
    psx_display_timing_json(members, sizeof members);
    send_members(id, members);
}

void handle_dynres(int id, const char *)
{
    char members[kDynresBytes] = "";
    psx_dynres_status_json(members, sizeof members);
    send_members(id, members);
}

void handle_turbo_state(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

void handle_snapshot_status(int id, const char *)
{
    // Read once and used for both the pc field and the safety test, so the two describe the same
    // address.
    const u32 pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
                          "\"safe\":%s}",
                          id, flag(psx_mod_function_entry_active()), static_cast<u32>(psx_snapshot_host_call_depth()),
                          static_cast<int>(psx_irq_resume_context_snapshot_site()), pc,
                          flag(psx_irq_resume_context_snapshot_safe_at(pc)));
}

void handle_savestate_status(int id, const char *)
{
    char members[kSavestateBytes] = "";
    savestate_status_json(members, sizeof members);
    send_members(id, members);
}

void handle_overlay_status(int id, const char *)
{
    // The menu fills all three through pointers, while the rewind flags come from separate calls;
    // together they tell a client which overlay is on screen.
    int open = 0, slot = 0, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
                          "\"rewind_open\":%s,\"rewind_blocked\":%s}",
                          id, flag(open), slot, flag(unavailable), flag(psx_rewind_is_open()),
                          flag(psx_rewind_title_blocked()));
}

void handle_rewind_status(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
                          flag(psx_rewind_enabled()), flag(psx_rewind_is_open()), flag(psx_rewind_title_blocked()),
                          static_cast<u32>(psx_rewind_snap_count()));
}

void handle_input_route_status(int id, const char *)
{
    // The edit accessor is bound to a const reference because this query only reads the route.
    const PsxDebugCommandRoute &route = *debug_command_route_edit();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,"
                          "\"index\":%u,\"remaining\":%u}\n",
                          id, flag(route.active), route.count, static_cast<u32>(route.port), flag(route.wait_load),
                          route.index, route.remaining);
}

void handle_history(int id, const char *)
{
    const u64 count = g_debug_rings.history_count;
    // The ring keeps the last 36,000 frames, so older ones have been overwritten. After 36,010
    // frames the oldest is 10 and the newest 36,009.
    const u64 oldest = count > PSX_FRAME_HISTORY_ENTRIES ? count - PSX_FRAME_HISTORY_ENTRIES : 0;
    // Guards the subtraction, which would wrap around at zero. An empty history therefore reports
    // oldest and newest as 0, and a client has to look at count to tell it from a history of one
    // frame.
    const u64 newest = count ? count - 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          static_cast<unsigned long long>(count), static_cast<unsigned long long>(oldest),
                          static_cast<unsigned long long>(newest));
}

// Scans from the oldest retained frame towards the newest and replies with the first one marked as
// failed, so a failure that has left the ring is not found. A clean history costs a read of every
// retained record.
void handle_first_failure(int id, const char *)
{
    const u64 count = g_debug_rings.history_count;
    const u64 oldest = count > PSX_FRAME_HISTORY_ENTRIES ? count - PSX_FRAME_HISTORY_ENTRIES : 0;
    PsxFrameRecord record;
    for (u64 frame = oldest; frame < count; ++frame) {
        // A verify value of 0 marks the failure. Frames whose record cannot be fetched are skipped
        // rather than counted as failures.
        if (!debug_frame_record_get(frame, &record) || record.verify != 0) continue;
        // The difference count is carried in the record's reserved0 field.
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, record.frame,
                              static_cast<int>(record.reserved0));
        return;
    }
    // Frame -1 tells a client that nothing was found; ok stays true because the query itself
    // succeeded.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_get_snapshots(int id, const char *)
{
    int active[PSX_SNAPSHOT_SLOTS];
    u32 address[PSX_SNAPSHOT_SLOTS];
    // The reply below spells out slots 0 to 3 by hand, so a change to the slot count needs the
    // format and its arguments changed with it.
    for (int slot = 0; slot < PSX_SNAPSHOT_SLOTS; ++slot) debug_snapshot_slot_get(slot, &active[slot], &address[slot]);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
                          id, address[0], active[0], address[1], active[1], address[2], active[2], address[3], active[3]);
}

void handle_capture_freeze(int id, const char *request)
{
    // A missing frame reads as -1 and makes this a plain query. A frame of 0 clears the freeze,
    // and negative numbers change nothing.
    const int frame = json_get_int(request, "frame", -1);
    if (frame >= 0) g_capture_freeze_frame = static_cast<u32>(frame);
    // Cut to 32 bits to match the stored freeze frame.
    const u32 current = static_cast<u32>(s_frame_count);
    // The freeze includes its own frame: with 500 stored, frame 499 reports 0 and frame 500
    // reports 1. The test against zero is needed because every frame number is at or past 0.
    const int frozen = g_capture_freeze_frame != 0 && current >= g_capture_freeze_frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, current, frozen);
}

// The session's texts are escaped before they go out inside quotes.
void handle_netplay_status(int id, const char *)
{
    char architecture[kArchitectureBytes] = "";
    char stall[kStallBytes] = "";
    // Everything starts at zero or empty, so the reply holds defined values even where the session
    // has nothing to fill in.
    s32 max_players = 0, players = 0, tick = 0, remote_lead = 0;
    u32 desync_tick = 0, local_hash = 0, remote_hash = 0;
    psx_netplay_diag_snapshot(architecture, sizeof architecture, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &remote_lead);
    const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
    char architecture_text[kEscapedBytes];
    char stall_text[kEscapedBytes];
    // Escaping goes into separate, larger buffers because the text can grow; an unescaped quote
    // would end the JSON string early.
    json_escape_string(architecture_text, sizeof architecture_text, architecture);
    json_escape_string(stall_text, sizeof stall_text, stall);
    char reply[kNetplayReplyBytes];
    // Bounded by the buffer size. The tick is signed but printed as unsigned, so a tick of -1
    // appears as 4294967295.
    std::snprintf(reply, sizeof reply,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\",\"max_players\":%d,"
                  "\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\",\"remote_lead\":%d,\"desync\":%d,"
                  "\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                  id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), architecture_text,
                  max_players, players, static_cast<u32>(tick), psx_netplay_resolved_through(), stall_text, remote_lead,
                  desync, desync_tick, local_hash, remote_hash);
    // The reply is already complete text, so it is sent as a line and not passed through the
    // formatter again, where a percent sign in a session text would be taken as a conversion.
    debug_server_send_line(reply);
}
