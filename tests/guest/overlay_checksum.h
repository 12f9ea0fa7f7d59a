/* Shared between the overlay checksum guest program and the host test that runs it. */
#ifndef OVERLAY_CHECKSUM_H
#define OVERLAY_CHECKSUM_H

#define OVERLAY_CK_ADDRESS 0x80100000u
/* Word 0: the step the guest reached; word 1: the step the host answered. */
#define OVERLAY_CK_MAILBOX 0x800F0000u
#define OVERLAY_CK_STEP_LOADED 1u
#define OVERLAY_CK_STEP_PATCHED 2u
#define OVERLAY_CK_STEP_RESTORED 3u

#endif
