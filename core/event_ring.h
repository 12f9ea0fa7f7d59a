/* The event ring: the last 65,536 interrupt, DMA and device-scheduling events, stamped with the
 * guest cycle, the code position and the execution mode. A diagnostic. Plain C. */
#ifndef PSX_EVENT_RING_H
#define PSX_EVENT_RING_H

#include <stddef.h>
#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define EVENT_RING_SIZE 65536u

enum EventRingKind {
    EVR_NONE = 0,
    EVR_IRQ_DELIVER = 1,
    EVR_IRQ_GATE = 2,
    EVR_ISTAT_RAISE = 3,
    EVR_ISTAT_CHANGE = 4,
    EVR_DMA_KICK = 5,
    EVR_DMA_DONE = 6,
    EVR_MODE = 7,
    EVR_DMA_SCHED = 8,
    EVR_ENQ = 9,
    EVR_DEQ = 10,
};

enum EventRingMode {
    EVR_MODE_STATIC = 1,
    EVR_MODE_NATIVE_OVERLAY = 2,
    EVR_MODE_INTERP = 3,
};

typedef struct EventRingRecord {
    u64 seq;
    u64 cycle;
    u32 pc;
    u32 func;
    u32 ovl;
    u32 istat;
    u32 imask;
    u32 aux;
    u16 kind;
    u8 mode;
    u8 detail;
} EventRingRecord;

void event_ring_record_aux(int kind, int detail, u32 aux);
void event_ring_record(int kind, int detail);
void event_ring_clear(void);
/* Records ever appended. */
u64 event_ring_total(void);
/* Copies the record with that sequence number while it is still in the ring (1), else 0. */
int event_ring_get(u64 seq, EventRingRecord *out);
/* JSON array of the ring's records, oldest first; records written or -1 on a stream error. */
long event_ring_dump_stream(FILE *stream);
/* As the stream dump into a file (null path: "event_ring.json"); -1 when it cannot be written. */
long event_ring_dump_file(const char *path);
/* {"total":N,"events":[...]} with the last n records (n <= 0: 256); answers the text length. */
size_t event_ring_dump_json(char *text, size_t size, int n);

PSX_EXTERN_C_END

#endif
