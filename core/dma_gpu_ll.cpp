// GPU linked-list walker. A walk costs one cycle per header and per payload word; the step that
// begins a non-empty node costs nothing, so a node of n words takes n + 1 cycles.
#include "core/dma_gpu_ll.h"

#include <cstring>

namespace {

// A null resolve_address makes the mapping the identity, so the rest of the walker can call
// resolve without testing for it.
u32 resolve(const DmaGpuLlOps *ops, void *context, u32 address)
{
    return ops->resolve_address ? ops->resolve_address(context, address) : address;
}

void finish(DmaGpuLlWalker *w, const DmaGpuLlOps *ops, void *context)
{
    // The walker is already idle when complete runs, while nodes, words and node_address keep
    // their final values for the callback to read.
    w->countdown = 0;
    w->active = 0;
    w->stage = DMA_GPU_LL_IDLE;
    if (ops->complete)
        ops->complete(context, w->aborted);
}

// Follows the current node's link, or ends the walk at the end marker.
void follow_link(DmaGpuLlWalker *w, const DmaGpuLlOps *ops, void *context)
{
    // The raw link is compared before it is resolved, so only the exact value 0xFFFFFF ends the
    // list here.
    if (w->next_link == DMA_GPU_LL_END_MARKER) {
        finish(w, ops, context);
        return;
    }
    w->stage = DMA_GPU_LL_HEADER;
    w->node_address = resolve(ops, context, w->next_link);
    w->countdown = 1;
}

// Splits a header into a payload count and a link: 0x03001000 means three words, then the node at
// 0x001000. An empty node follows its link within this same step, so it costs its header cycle and
// nothing more.
void read_header(DmaGpuLlWalker *w, const DmaGpuLlOps *ops, void *context)
{
    const u32 address = resolve(ops, context, w->node_address);
    w->node_address = address;
    const u32 header = ops->read_word(context, address);
    if (ops->observe_header)
        ops->observe_header(context, address, header);
    w->nodes++;
    w->words++;
    w->node_words = header >> 24;
    w->words_done = 0;
    w->next_link = header & 0xFFFFFF;
    if (w->node_words != 0) {
        w->stage = DMA_GPU_LL_BEGIN_NODE;
        w->emit = 1;
        w->countdown = 0;
        return;
    }
    w->rank = w->rank == -1 ? 0 : w->rank + 1;
    w->emit = ops->begin_node ? (ops->begin_node(context, address, 0) != 0) : 1;
    follow_link(w, ops, context);
}

void begin_node(DmaGpuLlWalker *w, const DmaGpuLlOps *ops, void *context)
{
    w->emit = ops->begin_node ? (ops->begin_node(context, w->node_address, w->node_words) != 0) : 1;
    w->stage = DMA_GPU_LL_PAYLOAD;
    w->countdown = 1;
}

// Word k of a node lies at node_address + 4 + 4k, just past the header. With emit clear the word
// is neither read nor delivered, but it still counts and still costs its cycle.
void payload_word(DmaGpuLlWalker *w, const DmaGpuLlOps *ops, void *context)
{
    const u32 address = resolve(ops, context, w->node_address + 4 + 4 * w->words_done);
    if (w->emit) {
        const u32 word = ops->read_word(context, address);
        if (ops->emit_word)
            ops->emit_word(context, address, word);
    }
    w->words++;
    w->words_done++;
    if (w->words_done >= w->node_words) {
        follow_link(w, ops, context);
        return;
    }
    w->countdown = 1;
}

void run_stage(DmaGpuLlWalker *w, const DmaGpuLlOps *ops, void *context)
{
    switch (w->stage) {
    case DMA_GPU_LL_HEADER:
        read_header(w, ops, context);
        break;
    case DMA_GPU_LL_BEGIN_NODE:
        begin_node(w, ops, context);
        break;
    case DMA_GPU_LL_PAYLOAD:
        payload_word(w, ops, context);
        break;
    // An active walker with a stage outside the three working ones ends here as aborted instead of
    // looping in dma_gpu_ll_advance.
    default:
        w->aborted = 1;
        w->active = 0;
        w->stage = DMA_GPU_LL_IDLE;
        if (ops->complete)
            ops->complete(context, 1);
        break;
    }
}

} // namespace

extern "C" {

void dma_gpu_ll_start(DmaGpuLlWalker *walker, u32 address, u32 limit)
{
    std::memset(walker, 0, sizeof *walker);
    walker->active = 1;
    walker->stage = DMA_GPU_LL_HEADER;
    walker->start_address = address;
    walker->node_address = address;
    walker->countdown = 1;
    walker->limit = limit;
    walker->rank = -1;
}

// Clears the walk without calling complete, and its counters with it, so a caller that wants them
// must read them first.
void dma_gpu_ll_cancel(DmaGpuLlWalker *walker) { std::memset(walker, 0, sizeof *walker); }

u32 dma_gpu_ll_cycles_to_event(const DmaGpuLlWalker *walker)
{
    if (!walker->active)
        return 0xFFFFFFFFu;
    // A countdown of 0 is reported as 1 because dma_gpu_ll_advance ignores a call with 0 cycles.
    return walker->countdown == 0 ? 1 : walker->countdown;
}

void dma_gpu_ll_advance(DmaGpuLlWalker *walker, u32 cycles, const DmaGpuLlOps *ops, void *context)
{
    if (!walker->active || cycles == 0 || ops == nullptr || ops->read_word == nullptr)
        return;
    // Steps run until the budget no longer covers the next countdown. A lone node of two words
    // takes 3 cycles: the header at 1, the payload at 2 and 3. A countdown of 0 passes the test
    // even with no cycles left, so begin_node runs in the same call as its header.
    while (walker->active) {
        if (cycles < walker->countdown) {
            walker->countdown -= cycles;
            return;
        }
        cycles -= walker->countdown;
        walker->countdown = 0;
        run_stage(walker, ops, context);
    }
}

int dma_gpu_ll_emitting(const DmaGpuLlWalker *walker)
{
    return walker->active && walker->stage == DMA_GPU_LL_PAYLOAD && walker->emit;
}

} // extern "C"
