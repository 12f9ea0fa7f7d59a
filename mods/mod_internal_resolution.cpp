// The internal resolution in output lines that a plug-in asked for this session.
#include "mods/mod_internal_resolution.h"

namespace {

int s_requested_lines;

constexpr int kFewestLines = 120;
constexpr int kMostLines = 8192;

} // namespace

extern "C" {

int psx_mod_set_internal_resolution(int lines)
{
    if (lines != 0 && (lines < kFewestLines || lines > kMostLines)) return 0;
    s_requested_lines = lines;
    return 1;
}

int psx_mod_internal_resolution_request(void) { return s_requested_lines; }

void psx_mod_internal_resolution_reset(void) { s_requested_lines = 0; }

} // extern "C"
