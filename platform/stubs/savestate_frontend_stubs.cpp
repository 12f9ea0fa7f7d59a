// Recording stand-ins for what the host's save-state frontend and its pause loops call in
// subsystems that are not built yet: the OpenGL renderer's interpolation, the freeze watchdog and
// the netplay side's synced requests. Each records its call;
// the netplay requests answer what a test set (nothing queued by default).
#include <string>

#include "gl/gpu_gl_renderer.h"
#include "host/host_frame_services.h"
#include "host/session_services.h"
#include "netplay/psx_netplay.h"
#include "platform/standin_calls.h"

namespace {

void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

int answer_flag(const char *name) { return standin_answer(name).value_or("0") == "1" ? 1 : 0; }

} // namespace

void gl_renderer_set_interpolation_suspended(int suspended)
{
    record("gl_renderer_set_interpolation_suspended", std::to_string(suspended));
}

void freeze_heartbeat_set_paused(int paused) { record("freeze_heartbeat_set_paused", std::to_string(paused)); }

int psx_netplay_request_save(int slot)
{
    record("psx_netplay_request_save", std::to_string(slot));
    return answer_flag("psx_netplay_request_save");
}
int psx_netplay_request_load(int slot)
{
    record("psx_netplay_request_load", std::to_string(slot));
    return answer_flag("psx_netplay_request_load");
}
void psx_netplay_on_rb_snap_loaded(void) { record("psx_netplay_on_rb_snap_loaded"); }
