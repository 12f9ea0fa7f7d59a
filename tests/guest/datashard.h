/* Shared between the data-shard guest program and the host test that runs it. */
#ifndef DATASHARD_GUEST_H
#define DATASHARD_GUEST_H

/* main stores the data-producing routine's address here before its first call. */
#define DATASHARD_ROUTINE_SLOT 0x800002F0
/* The program's printed report, NUL-terminated. */
#define DATASHARD_TEXT_ADDR 0x80000300
#define DATASHARD_TEXT_BYTES 256

#endif
