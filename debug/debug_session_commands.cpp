// Save-state requests, the turbo flag, the input route, the input resets, mod commands and the
// event-step granularity. A save or load is only queued here: the store performs it at the guest's
// next safe boundary and reports the outcome itself, so a successful reply promises no result.
#include "debug/debug_session_commands.h"

#include <cstring>

#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "debug/debug_input_route.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "mods/mod_api.h"
#include "netplay/psx_netplay.h"
#include "states/savestate.h"

namespace {

// Each handler reads its fields from the request text, answers a bad field with an error reply and
// an early return, and otherwise acts and sends one success reply. The input route and the pad
// overrides are shared structures edited in place. For the route, append adds steps while it is
// stopped, start rewinds it to step 0 and arms it, stop halts it with its steps kept, and clear
// also empties it. Starting a route takes overrides off its port, and clearing the input of that
// port stops the route.
constexpr int kLastSlot = 11;
constexpr int kModReplyBytes = 1024;
// Worst case of escaping a full reply: 1023 characters, each doubled to two, make 2046. The
// terminator is added where the buffer is declared.
constexpr size_t kModReplyEscaped = 2046;
constexpr u8 kAxisCentre = 128;

// The text goes into the JSON unescaped, so it must hold no quote, backslash or control character.
void send_error(int id, const char *text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

// The route stops playing where it is; its steps and index stay.
void route_stop(PsxDebugCommandRoute &route)
{
    route.active = 0;
    route.wait_load = 0;
    route.remaining = 0;
}

// A port's own overrides give way to a route started on it.
void drop_port_override(int port)
{
    // The port must be 1 or 2, since it also indexes connected[]. Overrides of the other port are
    // left alone.
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    if (port == 2) {
        pad.input_override_p2 = -1;
        pad.input_frames_p2 = 0;
    } else {
        pad.input_override = -1;
        pad.input_frames = 0;
        pad.axis_override = 0;
        pad.pad_type = -1;
    }
    pad.connected[port - 1] = -1;
}

// Goes further than drop_port_override for port 1: it also recentres the stick axes and resets the
// host layer.
void drop_port1_and_host_layer(PsxDebugPadOverrides &pad)
{
    pad.input_override = -1;
    pad.input_frames = 0;
    pad.axis_override = 0;
    std::memset(pad.axis, kAxisCentre, sizeof pad.axis);
    pad.pad_type = -1;
    pad.connected[0] = -1;
    pad.host_layer = 0;
    // A pad word has a 0 bit for a pressed button, so 0xFFFF means nothing is held.
    pad.host_buttons = 0xFFFF;
    std::memset(pad.host_axes, kAxisCentre, sizeof pad.host_axes);
    pad.host_lt = 0;
    pad.host_rt = 0;
}

// Quotes and backslashes escaped, a line feed as \n, other control bytes dropped; at most
// `capacity` - 1 characters, never half an escape.
void escape_mod_reply(char *out, size_t capacity, const char *text)
{
    size_t n = 0;
    for (const char *c = text; *c; ++c) {
        // Read as unsigned, so bytes from 0x80 up are not negative and do not fall under the
        // control-byte test.
        const unsigned char byte = static_cast<unsigned char>(*c);
        const bool escaped = byte == '"' || byte == '\\' || byte == '\n';
        if (byte < 0x20 && byte != '\n') continue;
        // The full width of the escape is tested before any of it is written. With capacity 4, the
        // text a"b gives a\" (three characters), then b would need 3 + 1 >= 4 and the loop ends,
        // leaving room for the terminator.
        if (n + (escaped ? 2 : 1) >= capacity) break;
        if (escaped) out[n++] = '\\';
        out[n++] = byte == '\n' ? 'n' : static_cast<char>(byte);
    }
    out[n] = '\0';
}

// Queued with the netplay session when one runs (its host only), else with the save-state store.
// Null when queued, else the refusal.
const char *queue_savestate(bool save, int slot)
{
    // While netplay runs, a request the session turns down is refused; it never falls back to the
    // local store.
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return "savestate refused (netplay guest; host-only)";
        if (save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot)) return nullptr;
    } else if (save ? savestate_request_save(slot) : savestate_request_load(slot)) {
        return nullptr;
    }
    return "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)";
}

} // namespace

extern "C" {

void handle_savestate(int id, const char *request)
{
    const int slot = json_get_int(request, "slot", -1);
    // A longer value is cut to 15 characters, which cannot turn it into "save" or "load".
    char op[16];
    const bool have_op = json_get_str(request, "op", op, sizeof op) != nullptr;
    if (slot < 0) return send_error(id, "missing slot");
    if (slot > kLastSlot) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, kLastSlot);
        return;
    }
    if (!have_op) return send_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) return send_error(id, "op must be save|load");
    if (const char *refusal = queue_savestate(save, slot)) return send_error(id, refusal);
    // The operation is echoed from the flag, not from the request text, so it needs no escaping.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void handle_turbo(int id, const char *request)
{
    int value = json_get_int(request, "enabled", -1);
    // "on" is consulted only when "enabled" is absent or negative.
    if (value < 0) value = json_get_int(request, "on", -1);
    if (value < 0) return send_error(id, "missing enabled");
    debug_server_set_turbo_enabled(value != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

void handle_input_route_append(int id, const char *request)
{
    PsxDebugCommandRoute &route = *debug_command_route_edit();
    if (route.active) return send_error(id, "input route is active");
    const int frames = json_get_int(request, "frames", -1);
    if (frames <= 0) return send_error(id, "frames must be positive");
    // The fallback is -1 because 0 is itself a valid pad word.
    const int buttons = json_get_int(request, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) return send_error(id, "buttons must be a 16-bit pad word");
    if (route.count >= PSX_INPUT_ROUTE_COMMAND_STEPS) return send_error(id, "input route is full");
    route.steps[route.count] = {static_cast<u32>(frames), static_cast<u16>(buttons)};
    ++route.count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, route.count);
}

void handle_input_route_start(int id, const char *request)
{
    PsxDebugCommandRoute &route = *debug_command_route_edit();
    // This check must come before steps[0] is read below.
    if (route.count == 0) return send_error(id, "input route is empty");
    const int port = json_get_int(request, "port", 1);
    if (port != 1 && port != 2) return send_error(id, "port must be 1 or 2");
    const int at_frame = json_get_int(request, "at_frame", 0);
    const int after_load = json_get_int(request, "after_load", 0);
    if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
        return send_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
    drop_port_override(port);
    route.port = port;
    route.index = 0;
    // The first step's frame count is loaded here because stopping a route zeroes it.
    route.remaining = route.steps[0].count;
    // The frame given in the reply. At frame 1000, at_frame 1500 stores and reports 1500, while
    // at_frame 900 has already passed, so start_frame stays 0 and 1000 is reported. A route
    // waiting for a load reports 0.
    u64 reported = s_frame_count;
    route.start_frame = 0;
    route.wait_load = 0;
    if (at_frame <= 0) {
        route.wait_load = after_load;
        if (after_load) reported = 0;
    } else if (s_frame_count < static_cast<u64>(at_frame)) {
        route.start_frame = reported = static_cast<u64>(at_frame);
    }
    // Set once the port, index and start condition are all in place.
    route.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%d,\"waiting_for_load\":%s,\"start_frame\":%llu}\n",
                          id, route.count, port, route.wait_load ? "true" : "false",
                          static_cast<unsigned long long>(reported));
}

void handle_input_route_stop(int id, const char *)
{
    // The index survives, but start resets it, so a stopped route replays from its first step
    // instead of resuming.
    route_stop(*debug_command_route_edit());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_input_route_clear(int id, const char *)
{
    PsxDebugCommandRoute &route = *debug_command_route_edit();
    route_stop(route);
    route.count = 0;
    route.index = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_clear_input(int id, const char *request)
{
    const int port = json_get_int(request, "port", 0);
    PsxDebugCommandRoute &route = *debug_command_route_edit();
    // Port 0, also the default, stops the route whichever port it plays on. The steps stay, so it
    // can be started again.
    if (port == 0 || port == route.port) {
        route_stop(route);
        route.index = 0;
    }
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    if (port == 0 || port == 2) {
        pad.connected[1] = -1;
        pad.input_override_p2 = -1;
        pad.input_frames_p2 = 0;
    }
    if (port != 2) drop_port1_and_host_layer(pad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_mod_cmd(int id, const char *request)
{
    char name[PSX_MOD_COMMAND_NAME_BYTES];
    if (!json_get_str(request, "name", name, sizeof name)) return send_error(id, "name required");
    char args[1024];
    // Missing arguments are passed on as an empty string; only the name is required.
    if (!json_get_str(request, "args", args, sizeof args)) args[0] = '\0';
    char reply[kModReplyBytes];
    const int result = psx_mod_run_command(name, args, reply, sizeof reply);
    // Only -1 means an unknown command. Any other result, even a negative one, is returned with ok
    // true.
    if (result == -1) return send_error(id, "unknown mod command");
    char escaped[kModReplyEscaped + 1];
    escape_mod_reply(escaped, sizeof escaped, reply);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}\n", id, result, escaped);
}

void handle_overlay_native_event_granularity(int id, const char *request)
{
    char mode[32];
    if (!json_get_str(request, "mode", mode, sizeof mode)) return send_error(id, "missing mode (conservative|normal)");
    // Any mode other than exactly "conservative" selects normal, and the reply names the one in
    // effect.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

} // extern "C"
