// Recording stand-ins for the renderer choice, the game window and the session's host
// enhancements until they are built: the software renderer stays, no window opens, nothing is
// enhanced.
#include "host/startup_phases.h"
#include "platform/standin_calls.h"

int startup_choose_renderer_backend(HostStartup &)
{
    standin_record("startup_choose_renderer_backend", "");
    return kStartGoesOn;
}

void startup_apply_host_enhancements(HostStartup &) { standin_record("startup_apply_host_enhancements", ""); }

int startup_create_window(HostStartup &)
{
    standin_record("startup_create_window", "");
    return kStartGoesOn;
}
