/* The hooks of the CD-ROM drive and its disc reader: what they call of the floors above (the save
 * states' disc scope, the netplay diagnostics, the mod runtime's changes to the disc and the
 * diagnostics' read timing). The record starts zero-filled; the floors above fill it at start-up
 * (host/host_wire_machine.h). An empty slot answers as the stand-in of its function did: the
 * hook_ functions below make each call and give that answer. A slot is named after the function
 * installed in it. Plain C. */
#ifndef PSX_CDROM_HOOKS_H
#define PSX_CDROM_HOOKS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Span kind of one disc sector read; the value is the LBA. */
enum { HOST_SPAN_DISC_READ = 16 };

typedef struct CdromHooks {
    /* ---- The drive ---- */
    /* The disc a multi-disc game has in (from 1; 0 for one disc) scopes the save-state slots. */
    void (*savestate_set_disc_scope)(int disc);
    /* Netplay: the CD bisect diagnostic, the simulation tick, a re-simulation in progress. */
    int (*psx_netplay_cd_bisect_active)(void);
    u32 (*psx_netplay_sim_tick)(void);
    int (*psx_netplay_is_resimulating)(void);

    /* ---- The disc reader ---- */
    /* The mod runtime's extents appended behind the stock disc, its CD-DA layout and its sector
     * patches. */
    u32 (*mod_runtime_disc_extent_start)(void);
    u32 (*mod_runtime_disc_sector_count)(u32 sector_count);
    int (*mod_runtime_read_disc_extent)(u32 lba, int raw, u8 *buffer, int buffer_length);
    void (*mod_runtime_patch_disc_sector)(u32 lba, int raw, u8 *buffer, int length);
    int (*mod_runtime_cdda_track_count)(void);
    u32 (*mod_runtime_cdda_track_start)(int n);
    int (*mod_runtime_read_cdda_sector)(u32 lba, u8 *buffer, int buffer_length, u32 *source_lba);
    /* The diagnostics' host-time spans of sector reads. */
    u64 (*host_span_begin)(void);
    void (*host_span_end)(int kind, u64 start, u32 value);
} CdromHooks;

extern CdromHooks g_cdrom_hooks;

/* ---- The drive ---- */

static inline void hook_savestate_set_disc_scope(int disc)
{
    if (g_cdrom_hooks.savestate_set_disc_scope) g_cdrom_hooks.savestate_set_disc_scope(disc);
}
/* No netplay: the diagnostic is off, tick 0, no re-simulation. */
static inline int hook_psx_netplay_cd_bisect_active(void)
{
    return g_cdrom_hooks.psx_netplay_cd_bisect_active ? g_cdrom_hooks.psx_netplay_cd_bisect_active() : 0;
}
static inline u32 hook_psx_netplay_sim_tick(void)
{
    return g_cdrom_hooks.psx_netplay_sim_tick ? g_cdrom_hooks.psx_netplay_sim_tick() : 0;
}
static inline int hook_psx_netplay_is_resimulating(void)
{
    return g_cdrom_hooks.psx_netplay_is_resimulating ? g_cdrom_hooks.psx_netplay_is_resimulating() : 0;
}

/* ---- The disc reader ---- */

/* No mods: no extents, the stock disc's size, no layout, no patches. */
static inline u32 hook_mod_runtime_disc_extent_start(void)
{
    return g_cdrom_hooks.mod_runtime_disc_extent_start ? g_cdrom_hooks.mod_runtime_disc_extent_start() : 0;
}
static inline u32 hook_mod_runtime_disc_sector_count(u32 sector_count)
{
    return g_cdrom_hooks.mod_runtime_disc_sector_count ? g_cdrom_hooks.mod_runtime_disc_sector_count(sector_count)
                                                       : sector_count;
}
static inline int hook_mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, int buffer_length)
{
    return g_cdrom_hooks.mod_runtime_read_disc_extent
               ? g_cdrom_hooks.mod_runtime_read_disc_extent(lba, raw, buffer, buffer_length)
               : 0;
}
static inline void hook_mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, int length)
{
    if (g_cdrom_hooks.mod_runtime_patch_disc_sector)
        g_cdrom_hooks.mod_runtime_patch_disc_sector(lba, raw, buffer, length);
}
static inline int hook_mod_runtime_cdda_track_count(void)
{
    return g_cdrom_hooks.mod_runtime_cdda_track_count ? g_cdrom_hooks.mod_runtime_cdda_track_count() : 0;
}
static inline u32 hook_mod_runtime_cdda_track_start(int n)
{
    return g_cdrom_hooks.mod_runtime_cdda_track_start ? g_cdrom_hooks.mod_runtime_cdda_track_start(n) : 0;
}
static inline int hook_mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, int buffer_length, u32 *source_lba)
{
    return g_cdrom_hooks.mod_runtime_read_cdda_sector
               ? g_cdrom_hooks.mod_runtime_read_cdda_sector(lba, buffer, buffer_length, source_lba)
               : 0;
}
/* No span ring: nothing recorded. */
static inline u64 hook_host_span_begin(void)
{
    return g_cdrom_hooks.host_span_begin ? g_cdrom_hooks.host_span_begin() : 0;
}
static inline void hook_host_span_end(int kind, u64 start, u32 value)
{
    if (g_cdrom_hooks.host_span_end) g_cdrom_hooks.host_span_end(kind, start, value);
}

PSX_EXTERN_C_END

#endif
