/* The hooks of the serial port (pads and memory cards): what it calls of the floors above (the
 * debug server's view of its writes and its override of pad buttons, and the serial trace). The
 * record starts zero-filled; the floors above fill it at start-up (host/host_wire_machine.h). An
 * empty slot answers as the stand-in of its function did: the hook_ functions below make each
 * call and give that answer. A slot is named after the function installed in it. The debug
 * server's poll is core's (core/core_hooks.h). Plain C. */
#ifndef PSX_SIO_HOOKS_H
#define PSX_SIO_HOOKS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct SioHooks {
    /* Every serial-port register write. */
    void (*debug_server_log_sio_write)(u32 address, u32 value, u32 width);
    /* The button word a pad poll sends. */
    u16 (*debug_server_update_poll)(int port, u16 buttons, u8 mode);
    /* Serial-port trace: type, byte, a type-specific value, CTRL, STAT and whether a byte shifts. */
    void (*starvation_ring_record)(u32 type, u32 byte, u32 extra, u32 ctrl, u32 stat, u32 shifting);
} SioHooks;

extern SioHooks g_sio_hooks;

static inline void hook_debug_server_log_sio_write(u32 address, u32 value, u32 width)
{
    if (g_sio_hooks.debug_server_log_sio_write) g_sio_hooks.debug_server_log_sio_write(address, value, width);
}
/* No debug server: the pad's own buttons. */
static inline u16 hook_debug_server_update_poll(int port, u16 buttons, u8 mode)
{
    return g_sio_hooks.debug_server_update_poll ? g_sio_hooks.debug_server_update_poll(port, buttons, mode) : buttons;
}
static inline void hook_starvation_ring_record(u32 type, u32 byte, u32 extra, u32 ctrl, u32 stat, u32 shifting)
{
    if (g_sio_hooks.starvation_ring_record) g_sio_hooks.starvation_ring_record(type, byte, extra, ctrl, stat, shifting);
}

PSX_EXTERN_C_END

#endif
