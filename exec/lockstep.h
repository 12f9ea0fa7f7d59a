/* Lockstep checkers: recording and replaying guest accesses. Plain C. */
#ifndef PSX_LOCKSTEP_H
#define PSX_LOCKSTEP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 off, 1 record, 2 replay. */
extern int g_ls_mode;
extern int g_ls_replay_active;
extern int g_ls_suppress_record;
/* The overlay shadow checker's MMIO watch flag; every I/O access adds it to the shadow hit count. */
extern u32 g_ls_shadow_mmio_watch;

u32 ls_read_hook(u32 address, u32 size, u32 value);
void ls_write_hook(u32 address, u32 size, u32 value);
void ls_shadow_record_unreplayable(void);

void ls_note_exception_entry(void);

PSX_EXTERN_C_END

#endif
