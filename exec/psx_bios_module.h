/* BIOS modules: a backend compiled on this machine from the player's own retail BIOS image, kept
 * in a cache beside the program, loaded like a compiled overlay and registered as a BIOS backend.
 * Plain C: the modules themselves include this header for the table they are handed. */
#ifndef PSX_BIOS_MODULE_H
#define PSX_BIOS_MODULE_H

#include "exec/overlay_abi.h"
#include "exec/psx_bios_backend.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

#define PSX_BIOS_MODULE_ABI 2u
#define PSX_BIOS_MODULE_FLAVOUR 0
/* Every known retail image is this size. */
#define PSX_BIOS_MODULE_IMAGE_BYTES 0x80000u
/* The largest file taken for an image to identify. */
#define PSX_BIOS_MODULE_IMAGE_MAX (8u * 1024u * 1024u)
#define PSX_BIOS_MODULE_CACHE_PATH_MAX 1400
#define PSX_BIOS_MODULE_MESSAGE_MAX 512
#define PSX_BIOS_MODULE_KNOWN_COUNT 4
#define PSX_BIOS_MODULE_CALLBACKS_SIZE 192u

/* The table a module's init receives besides the overlay table: what compiled BIOS code calls or
   reads in the host. Its layout is an ABI shared with separately compiled modules. */
typedef struct PsxBiosModuleCallbacks {
    u32 size;     /* PSX_BIOS_MODULE_CALLBACKS_SIZE */
    u32 reserved; /* 0 */
    void (*arith_overflow)(CPUState *cpu);
    void (*break_trap)(CPUState *cpu, u32 code, u32 pc);
    void (*unaligned_access)(CPUState *cpu, u32 address, u32 pc);
    void (*rfe_escape_check)(CPUState *cpu);
    int (*dirty_ram_dispatch)(CPUState *cpu, u32 target, u32 return_address);
    int (*dirty_ram_is_dirty)(u32 address);
    int (*dirty_ram_text_native_ok)(u32 physical);
    int (*kernel_bless_dispatchable)(u32 key);
    int (*game_address_in_text)(u32 address);
    int (*fntrace_is_game_started)(void);
    void (*fntrace_record)(CPUState *cpu, u32 target);
    void (*debug_trace_dispatch)(CPUState *cpu, u32 target);
    void (*debug_log_probe)(u32 kind, u32 pc, u32 value);
    void (*segment_miss_record_kind)(u32 kind, u32 address, u32 home, u32 context1, u32 context2, u32 value);
    int (**bios_hle_hook)(CPUState *cpu, u32 vector);
    int *dispatch_depth;
    u64 *dispatch_static_hits;
    u32 *debug_current_func_addr;
    u64 *bail_flattened;
    u32 *ram_mask;
    u64 *frame_count;
    int *mod_guest_functions;
    int (*mod_dispatch_guest_function)(CPUState *cpu, u32 target);
} PsxBiosModuleCallbacks;

#ifdef __cplusplus
#define PSX_BIOS_MODULE_LAYOUT(member, offset)                                                                    \
    static_assert(offsetof(PsxBiosModuleCallbacks, member) == (offset), "PsxBiosModuleCallbacks." #member)
#else
#define PSX_BIOS_MODULE_LAYOUT(member, offset)                                                                    \
    _Static_assert(offsetof(PsxBiosModuleCallbacks, member) == (offset), "PsxBiosModuleCallbacks." #member)
#endif
PSX_BIOS_MODULE_LAYOUT(size, 0);
PSX_BIOS_MODULE_LAYOUT(reserved, 4);
PSX_BIOS_MODULE_LAYOUT(arith_overflow, 8);
PSX_BIOS_MODULE_LAYOUT(break_trap, 16);
PSX_BIOS_MODULE_LAYOUT(unaligned_access, 24);
PSX_BIOS_MODULE_LAYOUT(rfe_escape_check, 32);
PSX_BIOS_MODULE_LAYOUT(dirty_ram_dispatch, 40);
PSX_BIOS_MODULE_LAYOUT(dirty_ram_is_dirty, 48);
PSX_BIOS_MODULE_LAYOUT(dirty_ram_text_native_ok, 56);
PSX_BIOS_MODULE_LAYOUT(kernel_bless_dispatchable, 64);
PSX_BIOS_MODULE_LAYOUT(game_address_in_text, 72);
PSX_BIOS_MODULE_LAYOUT(fntrace_is_game_started, 80);
PSX_BIOS_MODULE_LAYOUT(fntrace_record, 88);
PSX_BIOS_MODULE_LAYOUT(debug_trace_dispatch, 96);
PSX_BIOS_MODULE_LAYOUT(debug_log_probe, 104);
PSX_BIOS_MODULE_LAYOUT(segment_miss_record_kind, 112);
PSX_BIOS_MODULE_LAYOUT(bios_hle_hook, 120);
PSX_BIOS_MODULE_LAYOUT(dispatch_depth, 128);
PSX_BIOS_MODULE_LAYOUT(dispatch_static_hits, 136);
PSX_BIOS_MODULE_LAYOUT(debug_current_func_addr, 144);
PSX_BIOS_MODULE_LAYOUT(bail_flattened, 152);
PSX_BIOS_MODULE_LAYOUT(ram_mask, 160);
PSX_BIOS_MODULE_LAYOUT(frame_count, 168);
PSX_BIOS_MODULE_LAYOUT(mod_guest_functions, 176);
PSX_BIOS_MODULE_LAYOUT(mod_dispatch_guest_function, 184);
#undef PSX_BIOS_MODULE_LAYOUT
#ifdef __cplusplus
static_assert(sizeof(PsxBiosModuleCallbacks) == PSX_BIOS_MODULE_CALLBACKS_SIZE, "PsxBiosModuleCallbacks size");
#else
_Static_assert(sizeof(PsxBiosModuleCallbacks) == PSX_BIOS_MODULE_CALLBACKS_SIZE, "PsxBiosModuleCallbacks size");
#endif

/* A module's exports, looked up by these names. The init's second table is valid only during the
   call: a module copies what it keeps. Nonzero from init means accepted. */
typedef u32 (*PsxBiosModuleAbiFn)(void);                 /* "psx_bios_module_abi" */
typedef u32 (*PsxBiosModuleCodegenHashFn)(void);         /* "psx_bios_module_codegen_hash" */
typedef int (*PsxBiosModuleInitFn)(const OverlayCallbacks *overlay,
                                   const PsxBiosModuleCallbacks *bios); /* "psx_bios_module_init" */
typedef const PsxBiosBackend *(*PsxBiosModuleBackendFn)(void); /* "psx_bios_module_backend" */

/* Progress of a build: a label and a fraction (-1 when the line carries none). */
typedef void (*PsxBiosModuleProgressFn)(void *context, const char *label, float fraction);

/* Stores both; a null callback clears. */
void psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void *context);
/* The text of the last "psx_bios_module: " note ("" before any). */
const char *psx_bios_module_last_message(void);
/* Non-zero when a backend can be compiled from a player's image here: a backend with a built-in
   image is registered and the toolchain probe passes for the program folder (0 for null or ""). */
int psx_bios_module_supported(const char *exe_dir);
/* A known retail dump: its identifier ("SCPH1001", the cache files' stem), its model name
   ("SCPH-1001"), its CRC-32 (a build option; 0 when not configured, and then nothing matches it) and
   its size. */
typedef struct PsxKnownBiosImage {
    const char *id;
    const char *model;
    u32 crc32;
    u32 size;
} PsxKnownBiosImage;
/* The PSX_BIOS_MODULE_KNOWN_COUNT known dumps, in the order "SCPH1001", "SCPH5500", "SCPH5501",
   "SCPH5552". A CRC is never read from a dump to fill it. */
const PsxKnownBiosImage *psx_known_bios_images(void);
/* The model name ("SCPH-1001", ...) of a known retail dump of PSX_BIOS_MODULE_IMAGE_BYTES, else
   null. */
const char *psx_bios_module_known_id(u32 crc32, u64 size);
/* 1 when the cache file's path for the image was formatted into out and fits size bytes. */
int psx_bios_module_cache_path(const char *exe_dir, const char *stem, u32 crc32, char *out, size_t size);
/* Non-zero when the file is a known retail image whose compiled module is already cached. */
int psx_bios_module_is_cached(const char *path, const char *exe_dir);
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *table);
/* Opens, checks, initialises and registers a module; the registered backend, or null with a
   sentence in message. Opening runs the module's constructors, so the file and its folder must
   belong to this user and be writable by nobody else (an acquisition checks the whole cache tree
   from <exe_dir>/cache/bios down). */
const PsxBiosBackend *psx_bios_module_load(const char *module_path, char *message, size_t message_size);
/* A ready backend for the image (registered already, from the cache, or built once when allowed,
   then registered), or null with a sentence in message. Blocks while the builder runs. */
const PsxBiosBackend *psx_bios_module_acquire(const char *path, const char *exe_dir, int allow_build,
                                              char *message, size_t message_size);

/* Tests: the CRC-32 of each known image in the identifier order ("SCPH-1001", "SCPH-5500",
   "SCPH-5501", "SCPH-5552"), 0 for "not configured"; null puts back the build's configuration. */
void psx_bios_module_set_known_crcs(const u32 *crcs);
/* Tests: the build's known CRCs, no progress callback, no last message. */
void psx_bios_module_reset(void);

PSX_EXTERN_C_END

#endif
