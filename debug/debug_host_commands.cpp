// Host input injection, the debug host pause, the debug toggles and the menu host's report.
// Injected events travel the SDL queue, so the host handles them at its next drain exactly as
// real input; a reply only says that every event was queued.
#include "debug/debug_host_commands.h"

#include "debug/debug_server.h"
#include "host/menu_host.h"
#include "host/runtime_perf.h"
#include "input/debug_host_input.h"
#include "ui/host_overlay.h"

namespace {

constexpr size_t kNameCapacity = 64;
constexpr size_t kToggleStateBytes = 256;
constexpr size_t kMenuHostBytes = 768;
constexpr int kPressAndRelease = -1;

void send_ok(int id, bool ok) { debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false"); }

// A negative "down" is a whole press: down, then up, stopping at the first refusal.
template <typename Push> bool press(int down, Push push)
{
    if (down >= 0) return push(down != 0) != 0;
    return push(1) != 0 && push(0) != 0;
}

// The toggle's key code for a command key: 0..9 the digits, 110..112 the codes 98..100; -1 none.
int toggle_code(int key)
{
    if (key >= 0 && key <= 9) return '0' + key;
    if (key >= 110 && key <= 112) return key - 12;
    return -1;
}

// The state text goes out inside quotes: quotes and backslashes become apostrophes.
void quote_safe(char *text)
{
    for (char *c = text; *c; ++c)
        if (*c == '"' || *c == '\\') *c = '\'';
}

} // namespace

void handle_host_mouse(int id, const char *request)
{
    const int x = json_get_int(request, "x", 0);
    const int y = json_get_int(request, "y", 0);
    const int wheel = json_get_int(request, "wheel", 0);
    send_ok(id, psx_debug_push_host_mouse(wheel, x, y) != 0);
}

void handle_host_button(int id, const char *request)
{
    char name[kNameCapacity] = "";
    json_get_str(request, "name", name, sizeof name);
    const int down = json_get_int(request, "down", kPressAndRelease);
    send_ok(id, press(down, [&](int d) { return psx_debug_push_host_button(name, d); }));
}

void handle_host_key(int id, const char *request)
{
    char name[kNameCapacity] = "";
    json_get_str(request, "name", name, sizeof name);
    const int down = json_get_int(request, "down", kPressAndRelease);
    const int modifiers = json_get_int(request, "mod", 0);
    send_ok(id, press(down, [&](int d) { return psx_debug_push_host_key(name, d, modifiers); }));
}

void handle_host_pause(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    bool ok = true;
    if (on == 1)
        ok = psx_host_pause_push("debug") != 0;
    else if (on == 0)
        psx_host_pause_pop();
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false", psx_host_pause_depth());
}

void handle_debug_key(int id, const char *request)
{
    char state[kToggleStateBytes] = "";
    const int code = toggle_code(json_get_int(request, "key", -1));
    const bool ok = code >= 0 && psx_debug_toggle_key(code, state, sizeof state) != 0;
    state[sizeof state - 1] = '\0';
    quote_safe(state);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", state);
}

void handle_menu_host(int id, const char *)
{
    char members[kMenuHostBytes] = "";
    psx_debug_menu_host_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}
