/* The mod runtime's hooks into guest execution. Plain C. */
#ifndef PSX_MOD_RUNTIME_H
#define PSX_MOD_RUNTIME_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxModFunctionEntryContext {
    u32 entry_depth;
    u32 replacement_depth;
    void *active_entry;
    void *active_hook;
    u32 active;
} PsxModFunctionEntryContext;

void mod_runtime_function_entry_context_save(PsxModFunctionEntryContext *out);
void mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *in);
int psx_mod_function_entry_active(void);
/* Non-zero while the mod runtime is inside a host output scope. */
int psx_mod_host_output_scope(void);

/* Instruction and memory-address hooks of mods (nonzero while any is armed). */
extern int g_psx_mod_instruction_hooks;
void psx_mod_instruction(CPUState *cpu, u32 pc, u32 word);
u32 psx_mod_memory_address(CPUState *cpu, u32 pc, u32 word, u32 address);

/* Function-entry hooks of mods (nonzero while any is registered). */
extern int g_psx_mod_function_entry_hooks;
int psx_mod_function_entry(CPUState *cpu, u32 target);

/* Guest function replacements: a native function that runs instead of the guest function at an
 * address (any segment: keys are the low 29 bits). It returns non-zero when it did the function's
 * work (the guest then continues at ra), 0 to let the guest function run. At most 64. */
typedef int (*PsxModFunctionReplacement)(CPUState *cpu, u32 address);
/* 1 when stored; a null function removes the address's replacement. Refuses 0, unaligned
 * addresses and a 65th address. */
int psx_mod_set_function_replacement(u32 address, PsxModFunctionReplacement function);
void psx_mod_clear_function_replacements(void);
/* How many replacements are running, nested; the hook context saves and restores it. */
int psx_mod_function_replacement_depth(void);
void psx_mod_function_replacement_restore_depth(int depth);
/* Asked by the dispatch for every guest call target without native code: 1 when a replacement
 * ran and handled the call (cpu->pc then holds the return address), else 0. */
int psx_mod_try_function_replacement(CPUState *cpu, u32 target);

/* Guest functions of mods (nonzero while any replacement is armed) and their dispatch: 1 when a
 * handler ran (the PC then holds the return address). Compiled BIOS modules receive both. */
extern int g_psx_mod_guest_functions;
int psx_mod_dispatch_guest_function(CPUState *cpu, u32 target);

/* The mod texture bank of a packet in the low 16 bits (0 none). */
u32 mod_texture_packet_bank(u32 source_address, const u32 *words, int count);
/* Non-zero when a mod supplies perspective weights q[3] and vertex positions xy[6]. */
int mod_texture_packet_precision(u32 source_address, float q[3], float xy[6]);
/* Counts the VBlank and runs the VBlank hooks of a committed plan. */
void mod_runtime_on_vblank(void);

/* Disc reads: extents appended behind the stock disc, a plug-in CD-DA layout and committed
 * sector patches. */
/* First LBA of the appended extents; 0 when none. */
u32 mod_runtime_disc_extent_start(void);
/* The count unchanged, or the end of the last extent when that is larger. */
u32 mod_runtime_disc_sector_count(u32 sector_count);
/* 1 after filling the buffer with an extent sector (raw 2352 or cooked 2048 bytes), else 0. */
int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, int buffer_length);
/* Applies committed patches to a sector in place; callers ignore the result. */
int mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, int length);
/* Track count of the plug-in CD-DA layout (audio entries + 1); 0 when none. */
int mod_runtime_cdda_track_count(void);
/* Start LBA of track n of the layout; n = 0 gives the layout's end; 0 when none. */
u32 mod_runtime_cdda_track_start(int n);
/* 0 nothing; 1 the buffer holds the layout's own sector; 2 read the stock disc at *source_lba. */
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, int buffer_length, u32 *source_lba);

PSX_EXTERN_C_END

#endif
