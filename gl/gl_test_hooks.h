/* Faults a test can ask the OpenGL set-up for, to walk its failure paths on a driver that never
 * fails: a program that does not compile, an entry point the driver lacks (gl_api_test_refuse in
 * gl/gl_api.h), a hi-res surface that cannot be allocated, a wide queue that cannot grow and a render
 * pass's CPU backup that cannot be allocated. Plain C. */
#ifndef PSX_GL_TEST_HOOKS_H
#define PSX_GL_TEST_HOOKS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The named program ("s_blit_prog", ...) gets a fragment source that does not compile; null
 * clears. */
void gl_test_fail_program(const char *name);
/* Hi-res surfaces at this scale and above fail to allocate; 0 clears. */
void gl_test_fail_hires_from(int scale);

/* The wide queue's entry array and vertex store cannot grow while on. */
void gl_test_fail_queue_growth(int on);

/* A render pass's CPU VRAM backup cannot be allocated while on, whatever room it already has. */
void gl_test_fail_pass_cpu_backup(int on);

/* What the set-up asks of the hooks. */
int gl_test_program_faulted(const char *name);
int gl_test_hires_faulted(int scale);
int gl_test_queue_growth_faulted(void);
int gl_test_pass_cpu_backup_faulted(void);

PSX_EXTERN_C_END

#endif
