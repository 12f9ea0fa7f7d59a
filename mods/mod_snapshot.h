/* The mod snapshot section ("MSNP") of the whole-machine state blob: plug-ins register named
 * providers that write and read one payload each, guards that can hold a snapshot back, and
 * observers told when a state was restored; only entries whose package is active take part.
 * Plain C: plug-ins and the save-state machinery call it. Everything runs on the emulation
 * thread; the tables carry no lock. */
#ifndef PSX_MOD_SNAPSHOT_H
#define PSX_MOD_SNAPSHOT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_MOD_SNAPSHOT_MAGIC 0x504E534Du /* "MSNP" */
#define PSX_MOD_SNAPSHOT_VERSION 1u
#define PSX_MOD_SNAPSHOT_HEADER_BYTES 16u
#define PSX_MOD_SNAPSHOT_RECORD_HEAD_BYTES 12u
#define PSX_MOD_SNAPSHOT_MAX_BYTES 0x1000000u
#define PSX_MOD_SNAPSHOT_MAX_ENTRIES 64
#define PSX_MOD_SNAPSHOT_MAX_LEGACY_GUARDS 8
#define PSX_MOD_SNAPSHOT_MAX_NAME 96

typedef u32 (*PsxModSnapshotSizeFn)(void);
typedef int (*PsxModSnapshotWriteFn)(u8 *dst, u32 size);
typedef int (*PsxModSnapshotValidateFn)(const u8 *payload, u32 size);
typedef void (*PsxModSnapshotReadFn)(const u8 *payload, u32 size);
typedef int (*PsxModSnapshotReadyFn)(void);
typedef void (*PsxModSnapshotLoadedFn)(const u8 *blob, u32 size);

/* A provider as a plug-in registers it (the registry keeps a copy): a non-zero payload layout,
 * the four required functions and an optional readiness check. */
typedef struct ZIDOviSnapshotProvider {
    u32 layout;
    PsxModSnapshotSizeFn size;
    PsxModSnapshotWriteFn write;
    PsxModSnapshotValidateFn validate;
    PsxModSnapshotReadFn read;
    PsxModSnapshotReadyFn ready;
} ZIDOviSnapshotProvider;

/* Registrations answer 1, or 0 for a bad name (a package id), a missing function, a full table or
 * a name registered before. A guard's legacy layout and legacy validate come together or not at
 * all (at most 8 guards carry one). */
int psx_mod_register_snapshot_provider(const char *name, const ZIDOviSnapshotProvider *provider);
int psx_mod_register_snapshot_guard(const char *name, PsxModSnapshotReadyFn ready, u32 legacy_layout,
                                    PsxModSnapshotValidateFn legacy_validate);
int psx_mod_register_snapshot_loaded_observer(const char *name, PsxModSnapshotLoadedFn callback);

/* 1 when every active entry with a readiness check agrees (also with nothing registered). */
int psx_mod_snapshot_ready(void);
/* The cookie of the active providers (0: none; a hash of 0 is reported as 1). */
u32 psx_mod_snapshot_layout_cookie(void);
/* 1 when the active providers plus some selection of legacy guards give the stored cookie. */
int psx_mod_snapshot_layout_cookie_matches(u32 cookie);
/* 1 on success: a malloc'd section the caller frees, or null and 0 when nothing is to be written.
 * 0 on failure, with null and 0. */
int psx_mod_snapshot_capture(u8 **out, u32 *out_size);
/* 1 when the section parses against the registry and every payload validates. */
int psx_mod_snapshot_validate(const u8 *section, u32 size);
/* Hands each provider its payload; a section that does not parse changes nothing. */
void psx_mod_snapshot_read(const u8 *section, u32 size);
/* Tells the active observers that this state blob was restored. */
void psx_mod_snapshot_notify_loaded(const u8 *blob, u32 size);

/* 1 when the package takes part in this session (asked afresh at every use). */
int mod_runtime_snapshot_package_active(const char *package_id);

/* After a state was restored: the plan's main-executable writes are checked and re-applied and
 * the plug-ins' save-state callbacks run. */
void mod_runtime_on_savestate_loaded(void);

/* Empties the registry and the observer table. */
void psx_mod_snapshot_clear_for_tests(void);

PSX_EXTERN_C_END

#endif
