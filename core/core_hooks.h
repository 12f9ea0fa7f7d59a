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

/* Kinds of GPU timeline entries: the GPU's command path and VBlank, the DMA's linked-list walks
 * that feed it, and the presents of the renderers. */
enum {
    GPU_TIMELINE_VBLANK = 1,
    GPU_TIMELINE_DISPLAY_START = 2,
    GPU_TIMELINE_DRAW_AREA = 3,
    GPU_TIMELINE_DMA_LIST_START = 4,
    GPU_TIMELINE_DMA_LIST_END = 5,
    GPU_TIMELINE_PRESENT = 6,
    GPU_TIMELINE_PRESENT_SKIP = 7,
    GPU_TIMELINE_FILL = 9
};

/* Where a guest store goes while a render pass runs. */
typedef struct RenderPassStoreDesc {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int isolated;
    void (*io_sink)(u32 address, u32 value, u32 width);
} RenderPassStoreDesc;

/* The hook context of the running mod plug-in callback, saved whole: interrupt delivery, the
 * scheduler's escape and render-pass checkpoints put it back from a copy, also after a longjmp
 * left the callbacks that had changed it. */
typedef struct PsxModFunctionEntryContext {
    s32 entry_depth;       /* running function-entry hooks, nested */
    s32 replacement_depth; /* running guest-function replacements, nested */
    const void *plugin;    /* the plan's plug-in whose callback runs, or null */
    CPUState *cpu;         /* the CPU state that callback was given, or null */
    s32 finish_requested;  /* the running entry hook asked to skip the guest function */
    s32 host_output_depth; /* running host-output hooks, nested */
} PsxModFunctionEntryContext;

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

    /* ---- Scheduler and traps ---- */
    /* Stops the guest on a fatal error; never returns. */
    void (*psx_fatal_halt)(const char *reason);
    /* Interrupt delivery reports every exception entry to the lockstep checkers. */
    void (*ls_note_exception_entry)(void);
    /* The mod hook context: saved around a handler run, put back after an escape. */
    void (*mod_runtime_function_entry_context_save)(PsxModFunctionEntryContext *out);
    void (*mod_runtime_function_entry_context_restore)(const PsxModFunctionEntryContext *in);
    int (*psx_mod_function_entry_active)(void);
    /* The overlay loader's shadow checker: whether a native thread switch is abandoned, and its
     * fix-ups when guest execution unwinds by longjmp. */
    int (*overlay_loader_shadow_native_thread_switch_bail)(void);
    void (*overlay_loader_shadow_escape_fixup)(u64 epoch);
    void (*overlay_loader_shadow_scheduler_escape_fixup)(void);
    /* A thread switch, for the data-shard recorder. */
    void (*ds_note_thread_switch)(void);
    /* Rollback: a replacement PC after a dispatch returned with PC 0. */
    int (*psx_netplay_rb_recover_null_pc)(CPUState *cpu, u32 *out_pc);
    /* Debug server and crash report diagnostics. */
    void (*debug_server_log_thread_event)(u32 kind, CPUState *cpu, u32 current_tcb, u32 target_tcb, u32 extra);
    void (*debug_server_log_restore_event)(u32 kind, u32 pc, u32 status);
    int (*psx_publish_note)(u32 kind, u32 pc, u32 value);
    void (*psx_unknown_dispatch_record)(u32 target, u32 physical, u32 ra, u32 a0, u32 a1);
    int (*parity_trace_is_armed)(void);
    void (*parity_trace_record)(u32 kind, u32 pc, u32 ra, u32 sp, u32 target,
                                u32 (*reader)(void *context, u32 address), void *context);
    void (*psx_crash_trace_dump)(const char *reason, const void *unused);
    u64 (*crash_trace_dispatch_seq_get)(void);
    u32 (*crash_trace_dispatch_ring_get)(u32 index);

    /* ---- Clock, DMA, event ring and code-write observers ---- */
    /* The GPU timeline: the GPU's commands and VBlank, and the DMA's linked-list walks. */
    void (*gpu_timeline_note)(int kind, u32 a, u32 b);
    /* The overlay tier's capture of what DMA brings into RAM (before and after a transfer). */
    void (*overlay_capture_before_dma)(u32 address, u32 length);
    void (*overlay_capture_on_dma)(u32 address, u32 length, const u8 *bytes);
    /* Guest address of the native overlay function in progress, 0 for none. */
    u32 (*overlay_loader_get_inprogress)(void);
    /* Stores into watched code, and the validation after a RAM restore. */
    void (*overlay_loader_note_code_write)(void);
    void (*overlay_loader_active_write_check)(u32 physical, u32 size);
    void (*overlay_loader_resync_validation_after_restore)(void);
    /* The interpreter's interrupt bookkeeping after a state restore. */
    void (*dirty_ram_irq_ambient_resync_after_restore)(void);
    /* 1 while a mod's host-output hook runs under a netplay own-view plan. */
    int (*psx_mod_host_output_scope)(void);
    /* The device trace (interrupt lines raised) and the clock's periodic diagnostics. */
    void (*device_trace_note)(u32 source, u32 value);
    void (*starvation_watchdog_check)(void);
    void (*starvation_ring_pc_sample)(void);
} PsxCoreHooks;

extern PsxCoreHooks g_core_hooks;

static inline void hook_gpu_timeline_note(int kind, u32 a, u32 b)
{
    if (g_core_hooks.gpu_timeline_note) g_core_hooks.gpu_timeline_note(kind, a, b);
}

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
    if (g_core_hooks.debug_server_trace_ram_read_watch)
        g_core_hooks.debug_server_trace_ram_read_watch(ram_offset, value);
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

/* ---- Scheduler and traps ---- */

/* No crash report to keep: the reason on standard error, then exit status 1. */
__attribute__((noreturn)) void hook_psx_fatal_halt(const char *reason);
static inline void hook_ls_note_exception_entry(void)
{
    if (g_core_hooks.ls_note_exception_entry) g_core_hooks.ls_note_exception_entry();
}
/* No mods: an empty context. */
static inline void hook_mod_runtime_function_entry_context_save(PsxModFunctionEntryContext *out)
{
    if (g_core_hooks.mod_runtime_function_entry_context_save) {
        g_core_hooks.mod_runtime_function_entry_context_save(out);
    } else {
        const PsxModFunctionEntryContext none = {0, 0, 0, 0, 0, 0};
        *out = none;
    }
}
static inline void hook_mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *in)
{
    if (g_core_hooks.mod_runtime_function_entry_context_restore)
        g_core_hooks.mod_runtime_function_entry_context_restore(in);
}
/* No mod hook runs. */
static inline int hook_psx_mod_function_entry_active(void)
{
    return g_core_hooks.psx_mod_function_entry_active ? g_core_hooks.psx_mod_function_entry_active() : 0;
}
/* No shadow checker: the switch goes ahead. */
static inline int hook_overlay_loader_shadow_native_thread_switch_bail(void)
{
    return g_core_hooks.overlay_loader_shadow_native_thread_switch_bail
               ? g_core_hooks.overlay_loader_shadow_native_thread_switch_bail()
               : 0;
}
static inline void hook_overlay_loader_shadow_escape_fixup(u64 epoch)
{
    if (g_core_hooks.overlay_loader_shadow_escape_fixup) g_core_hooks.overlay_loader_shadow_escape_fixup(epoch);
}
static inline void hook_overlay_loader_shadow_scheduler_escape_fixup(void)
{
    if (g_core_hooks.overlay_loader_shadow_scheduler_escape_fixup)
        g_core_hooks.overlay_loader_shadow_scheduler_escape_fixup();
}
static inline void hook_ds_note_thread_switch(void)
{
    if (g_core_hooks.ds_note_thread_switch) g_core_hooks.ds_note_thread_switch();
}
/* No rollback: no replacement PC. */
static inline int hook_psx_netplay_rb_recover_null_pc(CPUState *cpu, u32 *out_pc)
{
    return g_core_hooks.psx_netplay_rb_recover_null_pc ? g_core_hooks.psx_netplay_rb_recover_null_pc(cpu, out_pc)
                                                       : 0;
}
static inline void hook_debug_server_log_thread_event(u32 kind, CPUState *cpu, u32 current_tcb, u32 target_tcb,
                                                      u32 extra)
{
    if (g_core_hooks.debug_server_log_thread_event)
        g_core_hooks.debug_server_log_thread_event(kind, cpu, current_tcb, target_tcb, extra);
}
static inline void hook_debug_server_log_restore_event(u32 kind, u32 pc, u32 status)
{
    if (g_core_hooks.debug_server_log_restore_event) g_core_hooks.debug_server_log_restore_event(kind, pc, status);
}
/* The machine does not read the answer. */
static inline void hook_psx_publish_note(u32 kind, u32 pc, u32 value)
{
    if (g_core_hooks.psx_publish_note) g_core_hooks.psx_publish_note(kind, pc, value);
}
static inline void hook_psx_unknown_dispatch_record(u32 target, u32 physical, u32 ra, u32 a0, u32 a1)
{
    if (g_core_hooks.psx_unknown_dispatch_record)
        g_core_hooks.psx_unknown_dispatch_record(target, physical, ra, a0, a1);
}
/* No parity trace armed. */
static inline int hook_parity_trace_is_armed(void)
{
    return g_core_hooks.parity_trace_is_armed ? g_core_hooks.parity_trace_is_armed() : 0;
}
static inline void hook_parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 target,
                                            u32 (*reader)(void *context, u32 address), void *context)
{
    if (g_core_hooks.parity_trace_record) g_core_hooks.parity_trace_record(kind, pc, ra, sp, target, reader, context);
}
static inline void hook_psx_crash_trace_dump(const char *reason, const void *unused)
{
    if (g_core_hooks.psx_crash_trace_dump) g_core_hooks.psx_crash_trace_dump(reason, unused);
}
/* No dispatch ring: nothing recorded. */
static inline u64 hook_crash_trace_dispatch_seq_get(void)
{
    return g_core_hooks.crash_trace_dispatch_seq_get ? g_core_hooks.crash_trace_dispatch_seq_get() : 0;
}
static inline u32 hook_crash_trace_dispatch_ring_get(u32 index)
{
    return g_core_hooks.crash_trace_dispatch_ring_get ? g_core_hooks.crash_trace_dispatch_ring_get(index) : 0;
}

/* ---- Clock, DMA, event ring and code-write observers ---- */

static inline void hook_overlay_capture_before_dma(u32 address, u32 length)
{
    if (g_core_hooks.overlay_capture_before_dma) g_core_hooks.overlay_capture_before_dma(address, length);
}
static inline void hook_overlay_capture_on_dma(u32 address, u32 length, const u8 *bytes)
{
    if (g_core_hooks.overlay_capture_on_dma) g_core_hooks.overlay_capture_on_dma(address, length, bytes);
}
/* No overlay tier: none in progress. */
static inline u32 hook_overlay_loader_get_inprogress(void)
{
    return g_core_hooks.overlay_loader_get_inprogress ? g_core_hooks.overlay_loader_get_inprogress() : 0;
}
static inline void hook_overlay_loader_note_code_write(void)
{
    if (g_core_hooks.overlay_loader_note_code_write) g_core_hooks.overlay_loader_note_code_write();
}
static inline void hook_overlay_loader_active_write_check(u32 physical, u32 size)
{
    if (g_core_hooks.overlay_loader_active_write_check) g_core_hooks.overlay_loader_active_write_check(physical, size);
}
static inline void hook_overlay_loader_resync_validation_after_restore(void)
{
    if (g_core_hooks.overlay_loader_resync_validation_after_restore)
        g_core_hooks.overlay_loader_resync_validation_after_restore();
}
static inline void hook_dirty_ram_irq_ambient_resync_after_restore(void)
{
    if (g_core_hooks.dirty_ram_irq_ambient_resync_after_restore)
        g_core_hooks.dirty_ram_irq_ambient_resync_after_restore();
}
/* No mod hook runs. */
static inline int hook_psx_mod_host_output_scope(void)
{
    return g_core_hooks.psx_mod_host_output_scope ? g_core_hooks.psx_mod_host_output_scope() : 0;
}
static inline void hook_device_trace_note(u32 source, u32 value)
{
    if (g_core_hooks.device_trace_note) g_core_hooks.device_trace_note(source, value);
}
static inline void hook_starvation_watchdog_check(void)
{
    if (g_core_hooks.starvation_watchdog_check) g_core_hooks.starvation_watchdog_check();
}
static inline void hook_starvation_ring_pc_sample(void)
{
    if (g_core_hooks.starvation_ring_pc_sample) g_core_hooks.starvation_ring_pc_sample();
}

PSX_EXTERN_C_END

#endif
