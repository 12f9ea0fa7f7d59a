/* The mod runtime's hooks into guest execution. Plain C. */
#ifndef PSX_MOD_RUNTIME_H
#define PSX_MOD_RUNTIME_H

#include "core/core_hooks.h"
#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* The hook context of the running plug-in callback, PsxModFunctionEntryContext, is the machine's
 * (core/core_hooks.h): it saves and restores it around guest code. */
void mod_runtime_function_entry_context_save(PsxModFunctionEntryContext *out);
void mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *in);
/* 1 while a function-entry hook, a function override or a guest-function replacement runs. */
int psx_mod_function_entry_active(void);
/* 1 while a host-output hook runs under a netplay own-view plan. */
int psx_mod_host_output_scope(void);
/* From an entry hook, with the CPU state it was given: skip the guest function (1 when recorded). */
int psx_mod_finish_function(CPUState *cpu);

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
/* The number of replacements stored (0: psx_mod_try_function_replacement answers 0 at once). */
extern u32 g_psx_mod_function_replacement_count;

/* Guest functions of mods (nonzero while any replacement is armed) and their dispatch: 1 when a
 * handler ran (the PC then holds the return address). Compiled BIOS modules receive both. */
extern int g_psx_mod_guest_functions;
int psx_mod_dispatch_guest_function(CPUState *cpu, u32 target);

/* The mod texture bank of a packet in the low 16 bits (0 none). */
u32 mod_texture_packet_bank(u32 source_address, const u32 *words, int count);
/* Non-zero when a mod supplies perspective weights q[3] and vertex positions xy[6]. */
int mod_texture_packet_precision(u32 source_address, float q[3], float xy[6]);
/* 1 when mods allowed texture-bank primitives to batch, a bank is selected, mask checking is off
 * and the semi mode is 0, 1 or 3; else 0. */
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi);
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
/* Applies the committed plan to a sector just read, in place: 2,048 user bytes (raw 0) or a
 * 2,352-byte raw sector (raw 1). */
void mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, int length);
/* Track count of the plug-in CD-DA layout (audio entries + 1); 0 when none. */
int mod_runtime_cdda_track_count(void);
/* Start LBA of track n of the layout; n = 0 gives the layout's end; 0 when none. */
u32 mod_runtime_cdda_track_start(int n);
/* 0 nothing; 1 the buffer holds the layout's own sector; 2 read the stock disc at *source_lba. */
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, int buffer_length, u32 *source_lba);

/* The host frame's question to a plug-in's disc-request provider: the disc wanted (from 1) and
 * *request non-zero to ask for it; 0 and *request 0 when there is no question to ask. */
int mod_runtime_disc_request(int *request);

/* The first dispatch of the game's entry point applies the committed plan's main-executable
 * writes when every guard byte holds (once per installed plan). */
void mod_runtime_on_dispatch(u32 pc);
/* The same writes at the game-start mark (the host installs it as the game-entry hook at session
 * start): the game's executable is in RAM and none of its code has run yet. */
void mod_runtime_on_game_entry(void);
/* The sound unit's PCM overlay while plug-ins mix: runs their PCM callbacks on the block. */
void mix_plugin_pcm(s16 *frames, int count);

/* Named counters that the debug server reads: 128 rows, a name stored by pointer (the text must
 * outlive the process's use of the counters). Amounts for names that find no row go to the
 * overflow total. */
#define PSX_MOD_COUNTER_ROWS 128
void psx_mod_counter_add(const char *name, u32 amount);
/* Copies min(capacity, rows in use) rows in row order (a capacity of 0 or below copies none) and
 * the overflow total (when overflow is given); answers the rows in use. */
u32 psx_mod_counters_snapshot(const char **names, u64 *values, u64 *stamps, int capacity, u64 *overflow);

/* The host's function that long disc-file reads call now and then (null: none). */
typedef void (*PsxModProgressHook)(void);
void mod_runtime_set_progress_hook(PsxModProgressHook hook);

/* ---- Registration for plug-ins (1 stored, 0 refused) ---- */
typedef void (*PsxModEntryCallback)(CPUState *cpu, u32 address);
typedef s32 (*PsxModFilterCallback)(CPUState *cpu, u32 address);
typedef void (*PsxModInstructionCallback)(CPUState *cpu, u32 pc);
typedef u32 (*PsxModMemoryAddressCallback)(const CPUState *cpu, u32 pc, u32 word, u32 address);
/* Nonzero: the override performed the guest function. */
typedef int (*PsxModOverrideCallback)(CPUState *cpu);
/* Nonzero: the plug-in accepted the option's new value. */
typedef int (*PsxModOptionChangedCallback)(const char *key, const char *value);

int psx_mod_register_function_entry_plugin(const char *id, u32 address, PsxModEntryCallback callback);
int psx_mod_register_function_filter_plugin(const char *id, u32 address, PsxModFilterCallback callback);
int psx_mod_register_guest_function_plugin(const char *id, u32 address, PsxModEntryCallback callback);
int psx_mod_register_instruction_plugin(const char *id, u32 pc, u32 word, PsxModInstructionCallback callback);
int psx_mod_register_memory_address_plugin(const char *id, u32 pc, u32 word, PsxModMemoryAddressCallback callback);
/* A second registration for an id replaces its callback. */
int psx_mod_register_option_changed_plugin(const char *id, PsxModOptionChangedCallback callback);
/* name: "<plug-in id>:<function>" or a bare plug-in id; up to 4 guard words expected at the
 * function's start; cycles charged when it performed the function (-1: none). */
int psx_mod_register_function_override(const char *name, u32 address, PsxModOverrideCallback callback,
                                       const u32 *guard_words, u32 guard_count, s32 cycles);
/* Hooks of the game's own code for netplay: they run while a session is active (kept once each). */
int psx_game_register_netplay_function_entry(u32 address, PsxModEntryCallback callback);
int psx_game_register_netplay_function_filter(u32 address, PsxModFilterCallback callback);

PSX_EXTERN_C_END

#endif
