/* Native replacements of guest functions: mod plug-ins register them while they activate, and
 * code about to call a guest function asks g_psx_func_override_hook with the callee's physical
 * address. Plain C. */
#ifndef PSX_FUNC_OVERRIDE_H
#define PSX_FUNC_OVERRIDE_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define FUNC_OVERRIDE_MAX 128
#define FUNC_OVERRIDE_NAME_BYTES 64
#define FUNC_OVERRIDE_MAX_GUARDS 4
/* A credit that leaves the cycle accounting to the replacement itself. */
#define FUNC_OVERRIDE_CREDIT_SELF (-1)

/* Registration results. */
enum { FUNC_OVERRIDE_OK = 0, FUNC_OVERRIDE_FULL = 1, FUNC_OVERRIDE_BAD_ARGUMENT = 2, FUNC_OVERRIDE_DUPLICATE = 3 };

/* Nonzero: the call was handled and the caller continues at its return address. */
typedef int (*FuncOverrideFn)(CPUState *cpu);
/* Runs instead of the replacement when set: wraps it in the mod runtime's scope. */
typedef int (*FuncOverrideWrapperFn)(CPUState *cpu, FuncOverrideFn replacement, void *context);

/* Each returns one of the registration results; credit is the guest cycles charged after a
 * handled call (FUNC_OVERRIDE_CREDIT_SELF and 0 charge nothing). */
int func_override_add(const char *name, u32 address, FuncOverrideFn replacement, int credit);
int func_override_add_guarded(const char *name, u32 address, FuncOverrideFn replacement, const u32 *guard_words,
                              int guard_count, int credit);
int func_override_add_package(const char *name, u32 address, FuncOverrideFn replacement, const u32 *guard_words,
                              int guard_count, int credit);
int func_override_add_package_scoped(const char *name, u32 address, FuncOverrideFn replacement,
                                     const u32 *guard_words, int guard_count, int credit,
                                     FuncOverrideWrapperFn wrapper, void *context);

/* Points g_psx_func_override_hook at the hook while the table holds an entry, else null. */
void func_override_install(void);
/* The hook itself: nonzero when an override handled the call to physical_address. */
int func_override_hook(CPUState *cpu, u32 physical_address);

/* From inside a replacement: calls guest code at address with r31 = return_address for the
 * call (restored afterwards). */
void func_override_guest_call(CPUState *cpu, u32 address, u32 return_address);
/* From inside a replacement: runs the overridden guest function itself (nothing outside one). */
void func_override_call_original(CPUState *cpu);
/* 1 while an override runs, with its physical address in *address (when given). */
int func_override_active(u32 *address);

/* Removes the package entries, keeping the others in order; answers how many went. */
int func_override_reset_package_armed(void);

int func_override_count(void);
/* 1 for a valid index; the name is cut to name_len - 1 characters and always terminated. */
int func_override_get(int index, char *name, int name_len, u32 *address, u64 *calls);
int func_override_get_ex(int index, char *name, int name_len, u32 *address, u64 *calls, u64 *guard_misses,
                         int *guard_count, int *credit);

/* Empties the table and clears the hook and the active and bypass addresses (tests). */
void func_override_clear(void);

PSX_EXTERN_C_END

#endif
