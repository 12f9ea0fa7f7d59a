#include "gl/gl_test_hooks.h"

#include <cstring>

namespace {

const char *s_failing_program = nullptr;
int s_hires_fail_from = 0;

} // namespace

extern "C" {

void gl_test_fail_program(const char *name) { s_failing_program = name; }
void gl_test_fail_hires_from(int scale) { s_hires_fail_from = scale; }

int gl_test_program_faulted(const char *name)
{
    return s_failing_program && name && std::strcmp(s_failing_program, name) == 0;
}

int gl_test_hires_faulted(int scale) { return s_hires_fail_from > 0 && scale >= s_hires_fail_from; }

} // extern "C"
