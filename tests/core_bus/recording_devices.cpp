/*
 * Stands in for the device layer while the bus is under test: the definitions carry the __wrap_
 * prefix that GNU ld's --wrap option redirects calls to. Writes, ticks and syncs append a record
 * to the log in the shared g_devices. Reads go through its read(), which logs the call first and
 * then looks the address up in the table, giving 0 for an address not filled in. All state sits in
 * that one object, so a test has to reset it before trusting the log.
 */
#include "recording_devices.h"

#include "core/psx_types.h"

RecordingDevices g_devices;

extern "C" {
u32 __wrap_sio_read(u32 a) { return g_devices.read("sio_read", a); }
void __wrap_sio_write(u32 a, u32 v) { g_devices.calls.push_back({"sio_write", a, v}); }
// The cast is needed because braces reject an int to u32 narrowing; -1 is logged as 0xFFFFFFFF.
int __wrap_sio_tick(int e)
{
    g_devices.calls.push_back({"sio_tick", static_cast<u32>(e)});
    return 0;
}
void __wrap_sio_card_handoff_on_imask(u32 o, u32 n) { g_devices.calls.push_back({"sio_card_handoff_on_imask", o, n}); }
u32 __wrap_timers_read(u32 a) { return g_devices.read("timers_read", a); }
void __wrap_timers_write(u32 a, u32 v) { g_devices.calls.push_back({"timers_write", a, v}); }
u32 __wrap_dma_read(u32 a) { return g_devices.read("dma_read", a); }
void __wrap_dma_write(u32 a, u32 v) { g_devices.calls.push_back({"dma_write", a, v}); }
void __wrap_dma_write_masked(u32 a, u32 v, u32 m) { g_devices.calls.push_back({"dma_write_masked", a, v, m}); }
u32 __wrap_cdrom_read(u32 a) { return g_devices.read("cdrom_read", a); }
void __wrap_cdrom_write(u32 a, u32 v, u32 w) { g_devices.calls.push_back({"cdrom_write", a, v, w}); }
// The GPU reads take no address, so the register's own address is the table key.
u32 __wrap_gpu_read_gpuread(void) { return g_devices.read("gpu_read_gpuread", 0x1F801810); }
u32 __wrap_gpu_read_gpustat(void) { return g_devices.read("gpu_read_gpustat", 0x1F801814); }
void __wrap_gpu_write_gp0(u32 v) { g_devices.calls.push_back({"gpu_write_gp0", v}); }
void __wrap_gpu_write_gp1(u32 v) { g_devices.calls.push_back({"gpu_write_gp1", v}); }
void __wrap_gpu_set_gp0_source(u32 a) { g_devices.calls.push_back({"gpu_set_gp0_source", a}); }
u32 __wrap_mdec_read(u32 a) { return g_devices.read("mdec_read", a); }
void __wrap_mdec_write(u32 a, u32 v) { g_devices.calls.push_back({"mdec_write", a, v}); }
u32 __wrap_spu_read(u32 a) { return g_devices.read("spu_read", a); }
void __wrap_spu_write(u32 a, u32 v) { g_devices.calls.push_back({"spu_write", a, v}); }
void __wrap_pgxp_invalidate_word(u32 a) { g_devices.calls.push_back({"pgxp_invalidate_word", a}); }
void __wrap_psx_devices_mmio_sync(void) { g_devices.calls.push_back({"sync"}); }
void __wrap_psx_devices_status_read_sync(void) { g_devices.calls.push_back({"status_sync"}); }
// Not logged, so asking for this flag never disturbs an expected call sequence.
int __wrap_fntrace_is_game_started(void) { return g_devices.game_started; }
int __wrap_render_pass_mmio_read_allowed(u32 a, u32 w)
{
    g_devices.calls.push_back({"render_pass_mmio_read_allowed", a, w});
    return g_devices.render_pass_reads_allowed;
}
}
