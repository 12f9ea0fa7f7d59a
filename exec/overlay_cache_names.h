/* The overlay cache's file names and the small platform layer the loaders use on it: parsing and
 * listing cache file names, finding libraries built for another cache tag, opening shared objects
 * and looking up their symbols, canonical paths, and the checks that keep a library load inside a
 * cache tree only this user can write. Plain C.
 *
 * Cache tree: <root>/<game id>/<"gcc"|"tcc">/linux-x64/cg19_976cef21_gc<config hash>_f0
 * [/seg-kuseg | /seg-kseg1]/<region>_<crc>[_<xxxxxxxx>].so, beside each library its ".ranges"
 * manifest and possibly a ".resident" sidecar. */
#ifndef PSX_OVERLAY_CACHE_NAMES_H
#define PSX_OVERLAY_CACHE_NAMES_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define OVERLAY_CACHE_NAME_MAX 39
#define OVERLAY_CACHE_PATH_MAX 767

typedef struct CacheFileInfo {
    char name[OVERLAY_CACHE_NAME_MAX + 1];
    char path[OVERLAY_CACHE_PATH_MAX + 1];
    u32 region;
    u32 region_crc;
    s64 mtime;
} CacheFileInfo;

/* Returns nonzero to stop the scan (the stopping file is counted). */
typedef int (*OverlayCacheScanFn)(const CacheFileInfo *info, void *context);

/* 1 with region and CRC (each out may be null) for "RRRRRRRR_CCCCCCCC.so" or
 * "RRRRRRRR_CCCCCCCC_XXXXXXXX.so" (hex of either case); 0 for anything else, null included. */
int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *region_crc);
/* Lists the regular files with valid cache names in one directory (not below it); calls back for
 * each (callback may be null). Returns the number of files seen. */
int psx_overlay_posix_scan_cache_dir(const char *dir, OverlayCacheScanFn callback, void *context);
/* 1 when a "cg..." directory other than own_tag in arch_dir holds a library; its name goes to
 * out (when out and size are given). */
int psx_overlay_posix_find_other_cache_tag(const char *arch_dir, const char *own_tag, char *out, size_t size);

/* Opens a shared object with immediate binding. The path must name a file by a path that holds a
 * "/" (a bare name would make the dynamic loader search its own directories). On failure the
 * loader's error text (or "unknown dlopen error") goes to err. */
void *psx_overlay_posix_library_open(const char *path, char *err, size_t err_size);
void *psx_overlay_posix_library_symbol(void *handle, const char *symbol);
/* The "func_%08X" export for a guest address. */
void *psx_overlay_posix_library_entry(void *handle, u32 guest_address);
void psx_overlay_posix_library_close(void *handle);

/* 1 and the canonical absolute form of an existing path in out when it fits (NUL included);
 * 0 otherwise, leaving out unchanged. */
int overlay_path_canonicalize(const char *path, char *out, size_t size);

/* A game id as one safe path component: every character other than a letter, a digit or "-"
 * becomes "_", at most size - 1 characters; "UNKNOWN" for a null or empty id. */
void overlay_cache_game_id_sanitize(const char *game_id, char *out, size_t size);

/* Whether path resolves to a file strictly inside the cache root (symbolic links resolved). */
int overlay_cache_path_contained(const char *root, const char *path, char *why, size_t why_size);
/* Whether a library may be opened: contained in the root, a regular file, and the root, every
 * folder below it down to the file and the file itself owned by this user and writable by
 * nobody else. On refusal why says which check failed. */
int overlay_cache_library_trusted(const char *root, const char *path, char *why, size_t why_size);
/* overlay_cache_library_trusted, then psx_overlay_posix_library_open; the refusal or the loader's
 * error goes to err. */
void *overlay_cache_library_open(const char *root, const char *path, char *err, size_t err_size);

PSX_EXTERN_C_END

#endif
