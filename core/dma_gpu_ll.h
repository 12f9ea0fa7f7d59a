/* Walker of GPU display lists for DMA channel 2 in linked-list mode. It keeps the walk's state and
 * paces it in cycles (one per header and one per payload word); memory, address resolution and
 * delivery to the GPU are callbacks. Plain C. */
#ifndef PSX_DMA_GPU_LL_H
#define PSX_DMA_GPU_LL_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define DMA_GPU_LL_END_MARKER 0xFFFFFFu

enum DmaGpuLlStage {
    DMA_GPU_LL_IDLE = 0,
    DMA_GPU_LL_HEADER = 1,
    DMA_GPU_LL_BEGIN_NODE = 2,
    DMA_GPU_LL_PAYLOAD = 3,
};

typedef struct DmaGpuLlWalker {
    u8 active;
    u8 stage;
    /* The payload words of the current node are delivered. */
    u8 emit;
    /* The walk ended on an invalid stage. */
    u8 aborted;
    u32 start_address;
    u32 node_address;
    u32 next_link;
    u32 node_words;
    u32 words_done;
    u32 countdown;
    u32 nodes;
    u32 limit;
    u32 words;
    /* Index of the last empty node (ordering-table slot) passed; -1 before the first. */
    s32 rank;
} DmaGpuLlWalker;

/* Every callback receives the caller's context first; all but read_word may be null. */
typedef struct DmaGpuLlOps {
    u32 (*resolve_address)(void *context, u32 address);
    u32 (*read_word)(void *context, u32 address);
    void (*observe_header)(void *context, u32 address, u32 header);
    /* Nonzero: deliver the node's payload words. */
    int (*begin_node)(void *context, u32 address, u32 word_count);
    void (*emit_word)(void *context, u32 address, u32 word);
    void (*complete)(void *context, int aborted);
} DmaGpuLlOps;

void dma_gpu_ll_start(DmaGpuLlWalker *walker, u32 address, u32 limit);
void dma_gpu_ll_cancel(DmaGpuLlWalker *walker);
/* 0xFFFFFFFF when idle, else the cycles to the next step (at least 1). */
u32 dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker *walker);
void dma_gpu_ll_advance(DmaGpuLlWalker *walker, u32 cycles, const DmaGpuLlOps *ops, void *context);
/* The walker is delivering a node's payload words. */
int dma_gpu_ll_emitting(const DmaGpuLlWalker *walker);

PSX_EXTERN_C_END

#endif
