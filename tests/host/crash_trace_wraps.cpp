// The settings note that start-up hands the last-run report, recorded in order with the stand-ins'
// calls (standin_calls.h) so that the settings tests can read it.
#include <string>

#include "platform/standin_calls.h"

extern "C" void __wrap_psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored)
{
    standin_record("psx_crash_trace_note_settings", standin_join({std::to_string(file_format),
                                                                  std::to_string(current_format),
                                                                  std::to_string(boot_keys_ignored)}));
}
