/* Shared between tests/guest/ws_local.c and the host test that runs it: where the guest leaves the
 * widths its viewport-width load read. */
#ifndef WS_LOCAL_H
#define WS_LOCAL_H

#define WS_LOCAL_MAILBOX 0x80184000u
#define WS_LOCAL_HALF 0  /* the load of the half width, 160 */
#define WS_LOCAL_OTHER 1 /* the same load of another value, 100 */
#define WS_LOCAL_WORDS 2

#endif
