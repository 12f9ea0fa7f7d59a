/* Parity trace (one guest thread's dispatches, thread changes and yields with up to six watched
 * guest words and their last writers) and the device event trace (every raised interrupt), for
 * comparison with a reference run. Both are off until armed. Plain C. */
#ifndef PSX_PARITY_TRACE_H
#define PSX_PARITY_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PARITY_TRACE_RING_ENTRIES 131072u
#define PARITY_TRACE_WATCHES 6
#define DEVICE_TRACE_RING_ENTRIES 1048576u

enum {
    PARITY_KIND_DISPATCH = 0,
    PARITY_KIND_CHANGETHREAD = 1,
    PARITY_KIND_RFE = 2,
    PARITY_KIND_YIELD = 3,
    PARITY_KIND_SAVE = 4,
    PARITY_KIND_RESTORE = 5,
    PARITY_KIND_TRIGGER = 6
};

typedef struct ParityRecord {
    u64 seq;
    u32 frame;
    u32 kind;
    u64 cycle;
    u32 current_thread;
    u32 pc, ra, sp;
    u32 epc_word, state_word; /* of the watched thread record; a read: the address read, 0 */
    u32 value;
    u32 watch_value[PARITY_TRACE_WATCHES];
    u32 writer_pc[PARITY_TRACE_WATCHES];
    u64 writer_cycle[PARITY_TRACE_WATCHES];
    u32 writer_frame[PARITY_TRACE_WATCHES];
    u32 writer_thread[PARITY_TRACE_WATCHES];
} ParityRecord;

typedef struct DeviceTraceRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 source; /* interrupt line */
    u32 value;
    u32 reserved;
} DeviceTraceRecord;

/* A guest word read for the trace: (context, guest address) -> word. */
typedef u32 (*ParityReadWord)(void *context, u32 address);

/* Watched thread record (0: every thread), trigger value (0: none), offsets of the saved EPC and
 * the status word inside the watched record, and up to six watched guest addresses. Clears the
 * last writers and the read ring, not the main ring. */
void parity_trace_config(u32 watched_thread, u32 trigger, int epc_offset, int state_offset, const u32 *watch,
                         int count);
/* Arms (1) or disarms (0) the trace; arming installs parity_trace_note_write as the bus's store
 * hook, disarming takes it out. */
void parity_trace_arm(int on);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
u64 parity_trace_total(void);
u64 parity_trace_reads_total(void);
/* Clears both rings, the frozen flag, the last writers and the last current thread. */
void parity_trace_reset(void);
void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 value, ParityReadWord read, void *context);
/* Every guest write of length bytes (0 counts as 1) by the instruction at pc. */
void parity_trace_note_write(u32 address, u32 length, u32 pc);
void parity_trace_note_read(u32 address, u32 value, u32 pc);
/* The newest min(max, total, ring) records, oldest first. */
int parity_trace_get(ParityRecord *out, int max);
int parity_trace_reads_get(ParityRecord *out, int max);
u32 parity_trace_last_current_thread(void);
const char *parity_kind_str(u32 kind);

u32 parity_host_frame(void);
u64 parity_host_cycle(void);
/* The CPU's (a CPUState) read-word bus function applied to the address. */
u32 parity_rw_cb(void *cpu, u32 address);

void device_trace_arm(int on);
int device_trace_is_armed(void);
u64 device_trace_total(void);
void device_trace_reset(void);
/* One raised interrupt (line, value) when armed. */
void device_trace_note(u32 source, u32 value);
int device_trace_get(DeviceTraceRecord *out, int max);
const char *device_source_str(u32 source);

PSX_EXTERN_C_END

#endif
