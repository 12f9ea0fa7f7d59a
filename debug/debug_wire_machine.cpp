// What the machine calls of debug/: the debug server's poll, the serial trace, the fatal halt, the
// parity and device traces, the publish sites, the GPU timeline and the disc reader's host spans.
// The rest are stand-ins for now that do nothing (or answer what an empty slot answers) and that
// no test steers: their slots stay empty.
#include "core/core_hooks.h"
#include "debug/crash_trace.h"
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
    g_core_hooks.parity_trace_note_write = parity_trace_note_write;
    g_core_hooks.parity_trace_is_armed = parity_trace_is_armed;
    g_core_hooks.parity_trace_record = parity_trace_record;
    g_core_hooks.device_trace_note = device_trace_note;
    g_core_hooks.psx_publish_note = psx_publish_note;
    g_core_hooks.gpu_timeline_note = gpu_timeline_note;
    g_cdrom_hooks.host_span_begin = host_span_begin;
    g_cdrom_hooks.host_span_end = host_span_end;
    g_sio_hooks.starvation_ring_record = starvation_ring_record;
}
