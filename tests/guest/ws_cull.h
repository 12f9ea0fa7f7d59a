/* Shared between tests/guest/ws_cull.c and the host test that runs it: where the guest leaves
 * what its culling routines answered. */
#ifndef WS_CULL_H
#define WS_CULL_H

#define WS_CULL_MAILBOX 0x80181000u
#define WS_CULL_SLTI 0      /* the listed SLTI x, 320 for x = 350 */
#define WS_CULL_SLTIU 1     /* the listed SLTIU x, 320 for x = -40 */
#define WS_CULL_BLTZ 2      /* the listed BLTZ for x = -30: 1 when taken */
#define WS_CULL_BLEZ 3      /* the listed BLEZ for x = -5: 1 when taken */
#define WS_CULL_SLTI_FAR 4  /* an unlisted copy of the SLTI with no height test near it, x = 350 */
#define WS_CULL_SLTI_NEAR 5 /* an unlisted copy beside a height test, x = 350 */
#define WS_CULL_WORDS 6

#endif
