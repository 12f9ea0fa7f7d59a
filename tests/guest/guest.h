/* Shared between guest programs and the host tests that run them. */
#ifndef GUEST_H
#define GUEST_H

/* Where crt0 leaves main's return value, followed by GUEST_DONE_MAGIC. */
#define GUEST_RESULT_ADDR 0x80000200
#define GUEST_DONE_MAGIC 0x600DD0E5

#endif
