/* The MDEC's save-state section and its debug records. The section holds the default model's
 * record, its received parameter halfwords and output bytes, and, while the reference timing
 * model runs, that model's whole state as a tail; its bytes depend only on the machine state
 * (no host pointers or capacities), so state digests can hash it. Readers take untrusted data:
 * every field is bounds-checked, and a refused section leaves the MDEC as it was. Plain C. */
#ifndef PSX_MDEC_SNAPSHOT_H
#define PSX_MDEC_SNAPSHOT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define MDEC_SNAPSHOT_VERSION 2u
#define MDEC_SNAPSHOT_FIXED_BYTES 340u
#define MDEC_SNAPSHOT_SOURCE_TAIL_BYTES 913u
/* Limits of a section that is read: parameter halfwords (a command announces at most 0xFFFF words,
 * and no more arrive than it announced), output bytes. */
#define MDEC_SNAPSHOT_MAX_INPUT_HALFWORDS 0x1FFFEu
#define MDEC_SNAPSHOT_MAX_OUTPUT_BYTES 0x800000u

/* 340 + 2 x the received halfwords + the output bytes, plus 913 while the reference model runs;
 * 0 when that exceeds 0xFFFFFFFF. */
u64 mdec_snapshot_bytes(void);
/* Writes exactly mdec_snapshot_bytes() bytes; nothing for a null destination or a size of 0. */
void mdec_snapshot_write(u8 *destination);
/* 1 when the section is well formed for this run's model; reads only. */
int mdec_snapshot_validate(const u8 *section, u32 size);
/* Validates, then grows the input and output buffers so that the section fits; changes nothing
 * else. 0 for a refused section or when memory ran out. */
int mdec_snapshot_prepare(const u8 *section, u32 size);
/* Restores the MDEC from the section; 0 with the MDEC unchanged (its buffers may have grown) for a
 * refused section. */
int mdec_snapshot_read(const u8 *section, u32 size);

/* The default model's record as the debug server reports it, whatever model runs. */
typedef struct MdecDebugState {
    u32 command;
    u32 expected_halfwords;
    u32 input_count;
    u32 output_size;
    u32 output_pos;
    u32 output_depth;
    u32 output_signed;
    u32 output_bit15;
    u32 busy;
    u32 input_full;
    u32 enable_dma_in;
    u32 enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 decode_input_pos;
    u32 decode_input_end;
    u32 dma_in_words;
    u32 dma_out_words;
    u32 dma_read_underflows;
} MdecDebugState;

/* Kinds of the debug event ring: 1 "reset" ... 11 "read_underflow"; others are "unknown". */
typedef enum MdecTraceKind {
    MDEC_TRACE_RESET = 1,
    MDEC_TRACE_CTRL_WRITE,
    MDEC_TRACE_CMD_BEGIN,
    MDEC_TRACE_CMD_DONE,
    MDEC_TRACE_DECODE_DONE,
    MDEC_TRACE_DMA_IN_START,
    MDEC_TRACE_DMA_IN_END,
    MDEC_TRACE_DMA_OUT_START,
    MDEC_TRACE_DMA_OUT_END,
    MDEC_TRACE_OUTPUT_DRAINED,
    MDEC_TRACE_READ_UNDERFLOW
} MdecTraceKind;

typedef struct MdecTraceEvent {
    u64 seq;
    u32 frame;
    u32 kind;
    u32 value;
    u32 command;
    u32 input_count;
    u32 expected_halfwords;
    u32 output_size;
    u32 output_pos;
    u32 macroblocks;
    u32 blocks;
    u32 stop_reason;
    u32 underruns;
} MdecTraceEvent;

#define MDEC_TRACE_CAPACITY 4096u

/* Fills the record; nothing for a null pointer. */
void mdec_debug_get_state(MdecDebugState *out);
/* The name of an event kind ("unknown" for 0 and values above 11). */
const char *mdec_debug_event_kind_name(u32 kind);
/* Events ever recorded. No MDEC operation records any, so the ring stays empty. */
u64 mdec_debug_get_event_total(void);
/* Copies the events with sequence numbers from max(from_seq, total - 4096) up to but excluding
 * min(to_seq, total), oldest first, at most max of them; answers how many (0 for a null out). */
u32 mdec_debug_copy_events(u64 from_seq, u64 to_seq, MdecTraceEvent *out, u32 max);
void mdec_debug_clear(void);

PSX_EXTERN_C_END

#endif
