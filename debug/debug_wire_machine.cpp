// What the machine calls of debug/: the debug server's poll, the serial trace, the fatal halt, the
// parity and device traces, the publish sites, the GPU timeline, the disc reader's host spans, and
// the recorders of watched RAM reads, unknown dispatches, BIOS calls and the instruction histogram.
// Hooks whose bodies are empty keep their slots empty: an empty slot answers the same and costs the
// hot paths nothing. The parity trace's store hook is not wired here: arming the trace installs it.
#include "core/bios_hle.h"
#include "core/core_hooks.h"
#include "core/psx_icache.h"
#include "debug/crash_trace.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/frame_trace.h"
#include "debug/host_span_ring.h"
#include "debug/parity_trace.h"
#include "debug/segment_miss.h"
#include "debug/starvation_ring.h"
#include "disc/cdrom_hooks.h"
#include "host/host_wire_machine.h"
#include "input/sio_hooks.h"

void debug_wire_machine(void)
{
    g_core_hooks.debug_server_poll = debug_server_poll;
    g_core_hooks.psx_fatal_halt = psx_fatal_halt;
    g_core_hooks.psx_crash_trace_dump = psx_crash_trace_dump;
    g_core_hooks.parity_trace_is_armed = parity_trace_is_armed;
    g_core_hooks.parity_trace_record = parity_trace_record;
    g_core_hooks.device_trace_note = device_trace_note;
    g_core_hooks.psx_publish_note = psx_publish_note;
    g_core_hooks.gpu_timeline_note = gpu_timeline_note;
    g_cdrom_hooks.host_span_begin = host_span_begin;
    g_cdrom_hooks.host_span_end = host_span_end;
    g_sio_hooks.starvation_ring_record = starvation_ring_record;
    g_sio_hooks.debug_server_update_poll = debug_server_update_poll;
    g_core_hooks.debug_server_trace_ram_read_watch = debug_server_trace_ram_read_watch;
    g_core_hooks.psx_unknown_dispatch_record = psx_unknown_dispatch_record;
    g_core_hooks.crash_trace_dispatch_seq_get = crash_trace_dispatch_seq_get;
    g_core_hooks.crash_trace_dispatch_ring_get = crash_trace_dispatch_ring_get;
    g_input_instruction_histogram_callback = input_instruction_histogram_record;
    psx_bios_hle_set_call_recorder(psx_bioscall_record);
}
