/* Shared between the autocompiled-overlay guest program and the host test that runs it. */
#ifndef OVERLAY_LOOP_H
#define OVERLAY_LOOP_H

/* Where the host's CD transfer puts the routine. */
#define OVERLAY_LOOP_ADDRESS 0x80140000u
/* Word 0: the step the guest reached; word 1: the step the host answered. */
#define OVERLAY_LOOP_MAILBOX 0x800F4000u
#define OVERLAY_LOOP_STEP_WANT_LOAD 1u
#define OVERLAY_LOOP_STEP_WANT_COMPILE 2u
#define OVERLAY_LOOP_STEP_DONE 3u
/* The words the routine folds: a page of their own, since a store into a page that holds code
 * starts a new evidence epoch for it, and the program's code must stay in the capture. */
#define OVERLAY_LOOP_DATA 0x800F8000u
#define OVERLAY_LOOP_WORDS 32u
#define OVERLAY_LOOP_ROUNDS 6u

#endif
