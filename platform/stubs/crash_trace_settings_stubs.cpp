// Recording stand-in for the crash report's note of the settings file, until the crash report is
// built.
#include "debug/crash_trace.h"
#include "platform/standin_calls.h"

void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored)
{
    standin_record("psx_crash_trace_note_settings", standin_join({std::to_string(file_format),
                                                                  std::to_string(current_format),
                                                                  std::to_string(boot_keys_ignored)}));
}
