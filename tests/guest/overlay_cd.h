/* Shared between the CD-loaded overlay guest program and the host test that runs it. */
#ifndef OVERLAY_CD_H
#define OVERLAY_CD_H

/* Where the host's CD transfer puts the routine (outside the BIOS's CD buffer at the top of RAM). */
#define OVERLAY_CD_ADDRESS 0x80120000u
/* Word 0: the step the guest reached; word 1: the step the host answered; word 2: the result. */
#define OVERLAY_CD_MAILBOX 0x800F8000u
#define OVERLAY_CD_STEP_WANT_LOAD 1u
#define OVERLAY_CD_STEP_RAN 2u
#define OVERLAY_CD_WORDS 5u

#endif
