/* The hooks of core/: what the bus, the interrupt check, the scheduler, the traps and the clock
 * call of the floors above. The record starts zero-filled; the floors above fill it at start-up
 * (host/host_wire_machine.h). An empty slot answers as the stand-in of its function did: the
 * hook_ functions below make each call and give that answer. A slot is named after the function
 * installed in it. Plain C. */
#ifndef PSX_CORE_HOOKS_H
#define PSX_CORE_HOOKS_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Where a guest store goes while a render pass runs. */
typedef struct RenderPassStoreDesc {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int isolated;
    void (*io_sink)(u32 address, u32 value, u32 width);
} RenderPassStoreDesc;

typedef struct PsxCoreHooks {
    /* ---- Bus layers ---- */
    /* Lockstep: each access while a mode is set (replay answers the recorded load), and a store
     * the shadow run cannot replay. */
    u32 (*ls_read_hook)(u32 address, u32 size, u32 value);
    void (*ls_write_hook)(u32 address, u32 size, u32 value);
    void (*ls_shadow_record_unreplayable)(void);
    /* Data shards: accesses while a capture is armed. */
    void (*ds_note_read)(u32 address, u32 bytes);
    void (*ds_note_write)(u32 address, u32 bytes);
    void (*ds_note_dma_write)(void);
    /* Debug server traces of I/O accesses, watched RAM reads and RAM writes. */
    void (*debug_server_trace_mmio_read)(u32 address, u32 value, u32 width);
    void (*debug_server_trace_mmio_write)(u32 address, u32 value, u32 width);
    void (*debug_server_trace_ram_read_watch)(u32 ram_offset, u32 value);
    void (*parity_trace_note_write)(u32 address, u32 width, u32 pc);
    /* Render passes: whether a device read is allowed, and where a store goes (-1 stored, else
     * the drop reason 0-5). */
    int (*render_pass_mmio_read_allowed)(u32 physical, u32 width);
    int (*render_pass_store_to)(const RenderPassStoreDesc *desc, u32 address, u32 value, u32 width);

    /* ---- Check polls ---- */
    /* Sessions that change how the machine runs: netplay (the devices ask too) and its self-check. */
    int (*psx_netplay_active)(void);
    int (*psx_selfcheck_enabled)(void);
    /* The interrupt check's polls at safe points, in the order it runs them. */
    int (*savestate_pending)(void);
    void (*savestate_poll)(CPUState *cpu, u32 pc);
    void (*psx_netplay_poll_snap)(CPUState *cpu, u32 pc);
    void (*psx_selfcheck_poll)(CPUState *cpu, u32 pc);
    void (*psx_rewind_poll)(CPUState *cpu, u32 pc);
    /* The debug server's poll (the serial port polls it too). */
    void (*debug_server_poll)(void);
} PsxCoreHooks;

extern PsxCoreHooks g_core_hooks;

/* ---- Bus layers ---- */

/* No lockstep: a load keeps its value. */
static inline u32 hook_ls_read_hook(u32 address, u32 size, u32 value)
{
    return g_core_hooks.ls_read_hook ? g_core_hooks.ls_read_hook(address, size, value) : value;
}
static inline void hook_ls_write_hook(u32 address, u32 size, u32 value)
{
    if (g_core_hooks.ls_write_hook) g_core_hooks.ls_write_hook(address, size, value);
}
static inline void hook_ls_shadow_record_unreplayable(void)
{
    if (g_core_hooks.ls_shadow_record_unreplayable) g_core_hooks.ls_shadow_record_unreplayable();
}
static inline void hook_ds_note_read(u32 address, u32 bytes)
{
    if (g_core_hooks.ds_note_read) g_core_hooks.ds_note_read(address, bytes);
}
static inline void hook_ds_note_write(u32 address, u32 bytes)
{
    if (g_core_hooks.ds_note_write) g_core_hooks.ds_note_write(address, bytes);
}
static inline void hook_ds_note_dma_write(void)
{
    if (g_core_hooks.ds_note_dma_write) g_core_hooks.ds_note_dma_write();
}
static inline void hook_debug_server_trace_mmio_read(u32 address, u32 value, u32 width)
{
    if (g_core_hooks.debug_server_trace_mmio_read) g_core_hooks.debug_server_trace_mmio_read(address, value, width);
}
static inline void hook_debug_server_trace_mmio_write(u32 address, u32 value, u32 width)
{
    if (g_core_hooks.debug_server_trace_mmio_write) g_core_hooks.debug_server_trace_mmio_write(address, value, width);
}
static inline void hook_debug_server_trace_ram_read_watch(u32 ram_offset, u32 value)
{
    if (g_core_hooks.debug_server_trace_ram_read_watch) g_core_hooks.debug_server_trace_ram_read_watch(ram_offset, value);
}
static inline void hook_parity_trace_note_write(u32 address, u32 width, u32 pc)
{
    if (g_core_hooks.parity_trace_note_write) g_core_hooks.parity_trace_note_write(address, width, pc);
}
/* No render passes: every read is allowed. */
static inline int hook_render_pass_mmio_read_allowed(u32 physical, u32 width)
{
    return g_core_hooks.render_pass_mmio_read_allowed ? g_core_hooks.render_pass_mmio_read_allowed(physical, width) : 1;
}
/* No render passes: the store is dropped as "other". */
static inline int hook_render_pass_store_to(const RenderPassStoreDesc *desc, u32 address, u32 value, u32 width)
{
    return g_core_hooks.render_pass_store_to ? g_core_hooks.render_pass_store_to(desc, address, value, width) : 5;
}

/* ---- Check polls ---- */

/* No netplay session. */
static inline int hook_psx_netplay_active(void)
{
    return g_core_hooks.psx_netplay_active ? g_core_hooks.psx_netplay_active() : 0;
}
/* No self-check. */
static inline int hook_psx_selfcheck_enabled(void)
{
    return g_core_hooks.psx_selfcheck_enabled ? g_core_hooks.psx_selfcheck_enabled() : 0;
}
/* No save state waits. */
static inline int hook_savestate_pending(void)
{
    return g_core_hooks.savestate_pending ? g_core_hooks.savestate_pending() : 0;
}
static inline void hook_savestate_poll(CPUState *cpu, u32 pc)
{
    if (g_core_hooks.savestate_poll) g_core_hooks.savestate_poll(cpu, pc);
}
static inline void hook_psx_netplay_poll_snap(CPUState *cpu, u32 pc)
{
    if (g_core_hooks.psx_netplay_poll_snap) g_core_hooks.psx_netplay_poll_snap(cpu, pc);
}
static inline void hook_psx_selfcheck_poll(CPUState *cpu, u32 pc)
{
    if (g_core_hooks.psx_selfcheck_poll) g_core_hooks.psx_selfcheck_poll(cpu, pc);
}
static inline void hook_psx_rewind_poll(CPUState *cpu, u32 pc)
{
    if (g_core_hooks.psx_rewind_poll) g_core_hooks.psx_rewind_poll(cpu, pc);
}
static inline void hook_debug_server_poll(void)
{
    if (g_core_hooks.debug_server_poll) g_core_hooks.debug_server_poll();
}

PSX_EXTERN_C_END

#endif
