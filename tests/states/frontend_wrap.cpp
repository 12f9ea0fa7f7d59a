// The host frontend as the states tests see it: the link wraps the three callbacks that save
// states and rewind make, so that each is recorded (standin_calls.h) with its arguments instead of
// showing on-screen messages and redoing host work.
#include <string>

#include "platform/standin_calls.h"

extern "C" void __wrap_psx_frontend_on_savestate_notify(int is_load, int slot, int ok)
{
    standin_record("psx_frontend_on_savestate_notify",
                   standin_join({std::to_string(is_load), std::to_string(slot), std::to_string(ok)}));
}

extern "C" void __wrap_psx_frontend_on_savestate_refused(int is_load, int slot, const char *message)
{
    standin_record("psx_frontend_on_savestate_refused",
                   standin_join({std::to_string(is_load), std::to_string(slot), message ? message : "(null)"}));
}

extern "C" void __wrap_psx_frontend_on_savestate_loaded(void) { standin_record("psx_frontend_on_savestate_loaded", ""); }
