/*
 * Keeps the faults a test has armed in process-wide variables, where each stays until its setter
 * changes it; the query functions report them to the set-up code.
 */
#include "gl/gl_test_hooks.h"

#include <cstring>

namespace {

const char *s_failing_program = nullptr;
int s_hires_fail_from = 0;
int s_queue_growth_fails = 0;
int s_pass_cpu_backup_fails = 0;

} // namespace

extern "C" {

// Only the pointer is kept, so the name must outlive the fault.
void gl_test_fail_program(const char *name) { s_failing_program = name; }
void gl_test_fail_hires_from(int scale) { s_hires_fail_from = scale; }
void gl_test_fail_queue_growth(int on) { s_queue_growth_fails = on; }
void gl_test_fail_pass_cpu_backup(int on) { s_pass_cpu_backup_fails = on; }

int gl_test_program_faulted(const char *name)
{
    return s_failing_program && name && std::strcmp(s_failing_program, name) == 0;
}

// Set to 4, scales 4 and 8 fail but 2 does not.
int gl_test_hires_faulted(int scale) { return s_hires_fail_from > 0 && scale >= s_hires_fail_from; }

int gl_test_queue_growth_faulted(void) { return s_queue_growth_fails; }

int gl_test_pass_cpu_backup_faulted(void) { return s_pass_cpu_backup_fails; }

} // extern "C"
