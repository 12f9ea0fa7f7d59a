// DMA controller, native regime. Most transfers move all their words inside the kick; MDEC, CD-ROM
// and GPU block transfers move in bursts as guest time passes; GPU linked lists are walked while
// the CPU is held; SPU and GPU-to-RAM completions are deferred by a computed number of cycles.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/core_hooks.h"
#include "core/debug_words.h"
#include "core/dma_gpu_ll.h"
#include "core/dma_media_jobs.h"
#include "core/dma_source.h"
#include "core/event_ring.h"
#include "core/exec_words.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/reference_gpu_port.h"
#include "core/state_check.h"
#include "disc/cdrom.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"

extern "C" {
u32 g_dma_exec_depth = 0;
u32 g_dma_cur_ch = 0xFFFFFFFFu;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;
}

namespace {

constexpr u32 kBase = 0x1F801080;
constexpr u32 kDpcr = 0x1F8010F0;
constexpr u32 kDicr = 0x1F8010F4;
constexpr u32 kDpcrReset = 0x07654321;
constexpr u32 kChcrFromRam = 1u << 0;
constexpr u32 kChcrBackward = 1u << 1;
constexpr u32 kChcrStart = 1u << 24;
constexpr u32 kChcrTrigger = 1u << 28;
// Bits 0-6, 15 and 16-23 take the written value. The flags in bits 24-30 are cleared by writing 1
// to them, and bit 31 is derived on read and not stored.
constexpr u32 kDicrWritable = 0x00FF807Fu;
constexpr u32 kDicrFlags = 0x7F000000u;
constexpr u32 kDicrForce = 1u << 15;
constexpr u32 kDicrMaster = 1u << 23;
// The largest u32, so min_u32 drops it as soon as a real event is compared with it.
constexpr u32 kNothingDue = 0xFFFFFFFFu;
constexpr u32 kLinkedListLimit = 0x40000;
constexpr u32 kHoldNodeLimit = 524288;
constexpr u32 kMdecBurst = 32;
constexpr u32 kSpuCyclesPerWord = 48;
// CD data whose destination starts inside this range is still written to RAM, but it is neither
// logged nor reported to the capture observers.
constexpr u32 kCdTopWindowStart = 0x1C0000;
constexpr u32 kCdTopWindowEnd = 0x1FFFFF;
constexpr u32 kChcrSourceMask = 0x71770703;
// Leaves bits 24, 28 and 30 of the OTC channel writable. The backward bit is not among them
// because source_write_chcr sets it by force.
constexpr u32 kChcrOtcSourceMask = 0x51000000;
constexpr u32 kDicrSourceRefused = 1u << 6;

enum : u32 { kChMdecIn = 0, kChMdecOut = 1, kChGpu = 2, kChCdrom = 3, kChSpu = 4, kChPio = 5, kChOtc = 6 };

using Channel = DmaChannelRegs;

// A transfer that moves as guest time passes. total stays as set at the kick, remaining falls with
// each word, and elapsed banks cycles that have not been spent on words yet. ram_start is filled
// in for CD-ROM and left 0 by the MDEC and GPU block paths.
struct AsyncTransfer {
    u8 active, started;
    u32 total, remaining, elapsed, ram_start;
};

// The words of such a transfer were all moved inside the kick; what waits for cycles_left to run
// out is the end of the transfer: the cleared start bit, the DICR flag and the interrupt.
struct DelayedCompletion {
    u8 pending;
    u32 words, cycles_left;
};

u8 *own_ram_ptr() { return memory_get_ram_ptr(); }
// The capture observers the wiring installed, behind the device ports: restoring the device ports
// (dma_set_ports(nullptr)) restores them too.
void capture_before_dma(u32 address, u32 length) { hook_overlay_capture_before_dma(address, length); }
void capture_on_dma(u32 address, u32 length, const u8 *bytes) { hook_overlay_capture_on_dma(address, length, bytes); }

// The initialiser is positional, so the entries must stay in the order in which DmaPorts declares
// its members.
constexpr DmaPorts kDevicePorts = {
    psx_read_word,          psx_write_word,          own_ram_ptr,
    gpu_read_gpuread,       gpu_write_gp0,           gpu_set_gp0_source,
    gpu_queue_has_space,    gpu_queue_cycles_to_event, mdec_dma_write_ready,
    mdec_dma_write_word,    mdec_dma_write_words,    mdec_dma_read_ready,
    mdec_dma_read_word,     spu_dma_write,           spu_dma_read,
    cdrom_dma_ready,        cdrom_dma_read,          cdrom_dma_sector_word_count,
    cdrom_get_setloc_lba,   capture_before_dma,      capture_on_dma,
};

Channel s_ch[DMA_CHANNELS];
u32 s_dpcr = kDpcrReset;
u32 s_dicr = 0;
AsyncTransfer s_mdec_async[2];
AsyncTransfer s_cdrom_async;
AsyncTransfer s_gpu_block;
DelayedCompletion s_delayed[DMA_CHANNELS];
DmaGpuLlWalker s_walker;
// The PC that kicked each channel, kept so that bursts moved long after the kick are still
// attributed to it through enter_channel.
u32 s_dma_ch_initiator_pc[DMA_CHANNELS];
DmaPorts s_ports = kDevicePorts;

// ---- Small helpers ----

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }
// Compares a with the room left under the maximum, so the addition itself cannot wrap.
u32 saturating_add(u32 a, u32 b) { return a > kNothingDue - b ? kNothingDue : a + b; }
// Strips segment bits and aligns to a word: with a RAM mask of 0x1FFFFF, 0x80012345 becomes
// 0x012344.
u32 ram_address(u32 madr) { return madr & g_psx_ram_mask & 0x7FFFFC; }
// Steps one word and wraps inside RAM. Going backward from 0 with a RAM mask of 0x1FFFFF gives
// 0x1FFFFC.
u32 next_address(u32 address, bool backward)
{
    return (backward ? address - 4 : address + 4) & g_psx_ram_mask & 0x7FFFFF;
}
bool backward(const Channel &c) { return (c.chcr & kChcrBackward) != 0; }
bool from_ram(const Channel &c) { return (c.chcr & kChcrFromRam) != 0; }
u32 sync_mode(u32 chcr) { return (chcr >> 9) & 3; }
// The enable bit of channel n is bit 4n + 3 of DPCR: bit 11 for the GPU and bit 15 for CD-ROM,
// which several tests below write out directly.
bool channel_enabled(u32 n) { return (s_dpcr & (1u << (4 * n + 3))) != 0; }
bool busy(u32 n) { return (s_ch[n].chcr & kChcrStart) != 0; }
// The value of DICR bit 31. The enable bits 16-22 are not looked at here; they decide earlier, at
// completion, whether a flag gets set at all.
bool dicr_condition(u32 dicr) { return (dicr & kDicrForce) || ((dicr & kDicrMaster) && (dicr & kDicrFlags)); }
bool in_cd_top_window(u32 address) { return address >= kCdTopWindowStart && address <= kCdTopWindowEnd; }
bool deliverable(u32 n) { return (s_dicr & (1u << (16 + n))) && (s_dicr & kDicrMaster); }
bool source_regime() { return dma_source_regime() != 0; }
// The source regime sets a completion's flag on the enable bit alone.
bool flags_on_completion(u32 n) { return source_regime() ? (s_dicr & (1u << (16 + n))) != 0 : deliverable(n); }

// Returns the previous context, which must go back through leave_channel. Since each caller holds
// its own copy, one transfer can run nested inside another.
DmaExecContext enter_channel(u32 n) { return dma_exec_context_enter(n, s_dma_ch_initiator_pc[n]); }

void leave_channel(const DmaExecContext &saved) { dma_exec_context_leave(&saved); }

// Publishes the address before the port call, so code reached through the write sees the word in
// progress in g_dma_cur_madr.
void ram_write(u32 address, u32 value)
{
    g_dma_cur_madr = address;
    s_ports.write_word(address, value);
}

u32 ram_read(u32 address)
{
    g_dma_cur_madr = address;
    return s_ports.read_word(address);
}

// The two before values come from the caller because they must be sampled ahead of the change; the
// after values are read here, so the call belongs after the change.
void trace_channel(u32 kind, u32 n, u32 words, u32 dicr_before, u32 i_stat_before)
{
    DmaTraceArgs args{};
    args.kind = kind;
    args.ch = n;
    args.words = words;
    args.madr = s_ch[n].madr;
    args.bcr = s_ch[n].bcr;
    args.chcr = s_ch[n].chcr;
    args.dpcr = s_dpcr;
    args.dicr_before = dicr_before;
    args.dicr_after = dma_get_dicr();
    args.i_stat_before = i_stat_before;
    args.i_stat_after = i_stat;
    dma_diag_trace(&args);
}

// ---- Completion and cancel ----

void complete_transfer(u32 n)
{
    // Taken before CHCR and DICR change, both for the trace and to detect the edge that raises the
    // interrupt.
    const u32 dicr_before = dma_get_dicr();
    const u32 i_stat_before = i_stat;
    const bool condition_before = dicr_condition(s_dicr);
    s_ch[n].chcr &= ~(kChcrStart | kChcrTrigger);
    if (flags_on_completion(n)) {
        s_dicr |= 1u << (24 + n);
        // The interrupt is raised on the rising edge of the condition. With bits 23, 18 and 19
        // set, channel 2 finishing sets flag 26 and raises it; if channel 3 finishes before that
        // flag is cleared, flag 27 is added without a second interrupt.
        if (!condition_before && dicr_condition(s_dicr))
            psx_irq_raise(3, (int)((s_dicr >> 24) & 0x7F));
    }
    trace_channel(DMA_TRACE_COMPLETE, n, 0, dicr_before, i_stat_before);
    event_ring_record_aux(EVR_DMA_DONE, (int)n, s_ch[n].chcr);
    event_ring_record_aux(EVR_DEQ, (int)n + 1, s_ch[n].chcr);
}

// Shared by finished and cancelled walks. It measures from g_dma_gpu_ot_start_cycle, which
// kick_linked_list sets when a walk begins.
void note_walk_end(u32 nodes, u32 words)
{
    DmaGpuOtStats &ot = g_dma_gpu_ot_stats;
    const u64 cycles = psx_get_cycle_count() - g_dma_gpu_ot_start_cycle;
    ot.nodes_last = nodes;
    ot.words_last = words;
    ot.cycles_last = cycles;
    if (nodes > ot.nodes_max)
        ot.nodes_max = nodes;
    if (words > ot.words_max)
        ot.words_max = words;
    if (cycles > ot.cycles_max)
        ot.cycles_max = cycles;
}

// Reads the walker's counters, so it has to run before dma_gpu_ll_cancel zeroes them.
void record_walk_cancel()
{
    DmaGpuOtStats &ot = g_dma_gpu_ot_stats;
    ot.cancels++;
    note_walk_end(s_walker.nodes, s_walker.words);
    // The mask turns the running count into a slot of the eight-entry ring: with cancel_count at
    // 9, slot 1 is overwritten. It works because the ring size is a power of two.
    DmaOtCancel &entry = ot.cancel_ring[ot.cancel_count & (DMA_OT_CANCEL_RING - 1)];
    entry.pc = g_debug_last_store_pc;
    entry.chcr = s_ch[kChGpu].chcr;
    entry.nodes = s_walker.nodes;
    entry.words = s_walker.words;
    entry.cycles = ot.cycles_last > kNothingDue ? kNothingDue : (u32)ot.cycles_last;
    entry.polls = g_dma_gpu_ot_polls_this_walk;
    ot.cancel_count++;
}

// Drops whatever background state the channel has without completing it: no DICR flag, no
// interrupt, and CHCR is left to the caller. end_mdec also uses it to clear the record of a
// transfer that did finish.
void cancel_async_transfer(u32 n)
{
    if (n == kChMdecIn || n == kChMdecOut)
        s_mdec_async[n] = AsyncTransfer{};
    if (n == kChCdrom) {
        // An open history entry is closed with 0 in place of the 1 that a finished transfer
        // passes.
        if (dma_diag_cd_is_open())
            dma_diag_cd_close(s_ch[kChCdrom].madr, 0, dma_get_dicr());
        s_cdrom_async = AsyncTransfer{};
    }
    if (n == kChGpu) {
        s_gpu_block = AsyncTransfer{};
        // The counters are recorded and the widescreen list is ended first; clearing the walker
        // comes last because it erases what the other steps describe.
        if (s_walker.active) {
            record_walk_cancel();
            gpu_ws_end_linked_list();
            dma_gpu_ll_cancel(&s_walker);
        }
    }
    s_delayed[n] = DelayedCompletion{};
}

// ---- GPU linked list ----

u32 ll_resolve(void *, u32 address) { return psx_mod_gpu_dma_resolve_address(address); }
u32 ll_read(void *, u32 address) { return ram_read(address); }
void ll_observe_header(void *, u32 address, u32 header) { gpu_ws_validate_linked_list_header(address, header); }
// Returning 1 for each node means that the payload of every node on this path is delivered to the
// GPU.
int ll_begin_node(void *, u32 address, u32 words)
{
    gpu_ws_validate_linked_list_node(address, words);
    gpu_set_gp0_linked_list_node(address, words);
    return 1;
}
// The source address is set before the word so that it is in place when GP0 receives that word.
void ll_emit(void *, u32 address, u32 word)
{
    s_ports.gpu_set_gp0_source(address);
    s_ports.gpu_write_gp0(word);
}
// Runs after the walker has gone idle but with its counters intact. MADR is set before
// complete_transfer because the completion trace records it: the end marker after a normal end,
// the node where the walk stopped after an abort.
void ll_complete(void *, int aborted)
{
    g_dma_gpu_ot_stats.completes++;
    note_walk_end(s_walker.nodes, s_walker.words);
    hook_gpu_timeline_note(GPU_TIMELINE_DMA_LIST_END, s_walker.nodes, s_walker.words);
    s_ch[kChGpu].madr = aborted ? s_walker.node_address : DMA_GPU_LL_END_MARKER;
    gpu_ws_end_linked_list();
    complete_transfer(kChGpu);
}

const DmaGpuLlOps kGpuLlOps = {ll_resolve, ll_read, ll_observe_header, ll_begin_node, ll_emit, ll_complete};

// Runs the walker under the channel 2 context. The walker keeps its own countdown, so a call may
// cover less than one step or many nodes.
void walk(u32 cycles)
{
    const DmaExecContext saved = enter_channel(kChGpu);
    dma_gpu_ll_advance(&s_walker, cycles, &kGpuLlOps, nullptr);
    leave_channel(saved);
}

// Guest time that cannot move the devices (inside a catch-up, lockstep replay, frozen time)
// cannot move the walker either.
bool devices_can_move() { return !psx_in_device_service && !g_ls_replay_active && !g_psx_guest_time_frozen; }

// Only payload words wait for room in the GPU queue; a header step goes ahead even when the queue
// is full.
bool walker_blocked_by_gpu() { return dma_gpu_ll_emitting(&s_walker) && !s_ports.gpu_queue_has_space(); }

u32 host_microseconds()
{
    timespec ts{};
    timespec_get(&ts, TIME_UTC);
    return (u32)((u64)ts.tv_sec * 1000000u + (u64)ts.tv_nsec / 1000u);
}

// The CPU waits while the walker moves the list, one walker event at a time.
void hold_cpu_for_walk()
{
    const Channel &c = s_ch[kChGpu];
    const u64 start_cycle = psx_get_cycle_count();
    const u32 start_us = host_microseconds();
    const u32 start_words = s_walker.words;
    u32 steps = 0;
    // The hold ends when the channel is stopped or disabled, when the walk finishes or reaches the
    // node limit, or when a payload word finds the GPU queue full. In the last case the CPU runs
    // on and advance_walker continues the list later.
    while ((c.chcr & kChcrStart) && (s_dpcr & (1u << 11)) && s_walker.active &&
           s_walker.nodes < kHoldNodeLimit && !walker_blocked_by_gpu()) {
        const u32 words_before = s_walker.words;
        psx_advance_cycles(dma_gpu_ll_cycles_to_event(&s_walker));
        psx_devices_service_to_now();
        steps++;
        // Each header and each payload word adds one to words, so an unchanged count means that
        // servicing the devices did not move the walker. Leaving here keeps the hold from spinning
        // without progress.
        if (!s_walker.active || s_walker.words == words_before)
            break;
    }
    const u64 held = psx_get_cycle_count() - start_cycle;
    // Unsigned subtraction stays correct when the 32-bit microsecond counter wraps once between
    // the two readings.
    const u32 elapsed_us = host_microseconds() - start_us;
    dma_diag_hold_record(start_cycle, held > kNothingDue ? kNothingDue : (u32)held, s_walker.words - start_words,
                         steps, elapsed_us, g_debug_last_store_pc, c.madr, s_walker.active);
}

void kick_linked_list()
{
    Channel &c = s_ch[kChGpu];
    // A kick that finds the walker active does not restart it. The existing walk goes on, and the
    // kick is counted as dropped when MADR names another node.
    if (!s_walker.active) {
        const u32 address = psx_mod_gpu_dma_resolve_address(c.madr);
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(address);
        dma_gpu_ll_start(&s_walker, address, kLinkedListLimit);
        hook_gpu_timeline_note(GPU_TIMELINE_DMA_LIST_START, address, 0);
        event_ring_record_aux(EVR_DMA_SCHED, kChGpu, c.chcr);
        g_dma_gpu_ot_stats.starts++;
        g_dma_gpu_ot_polls_this_walk = 0;
        g_dma_gpu_ot_start_cycle = psx_get_cycle_count();
    } else if (c.madr != s_walker.node_address) {
        g_dma_gpu_ot_stats.starts_dropped++;
    }
    psx_next_service_cycle = 0;
    // In a render pass the list is walked to its end here, with the largest possible budget per
    // call and without asking whether the GPU queue has space.
    while (s_walker.active && g_psx_render_pass_active)
        walk(kNothingDue);
    if (devices_can_move())
        hold_cpu_for_walk();
}

// ---- Kick ----

u32 word_count(u32 n)
{
    // Derives the length from BCR. With 0x00100020, sync mode 1 gives 0x20 * 0x10 = 512 words,
    // while the other modes use the low half alone and give 32. A block size of 0 stands for
    // 0x10000 words, except on CD-ROM, where the drive's sector word count is used. A block count
    // of 0 counts as 1.
    const Channel &c = s_ch[n];
    const u32 bs = c.bcr & 0xFFFF;
    const u32 ba = c.bcr >> 16;
    if (n == kChCdrom && bs == 0)
        return s_ports.cdrom_sector_word_count();
    const u32 block = bs ? bs : 0x10000;
    if (sync_mode(c.chcr) == 1)
        return block * (ba ? ba : 1);
    return block;
}

void insane_length(u32 n, u32 words)
{
    char message[160];
    std::snprintf(message, sizeof message,
                  "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", (int)n,
                  words, s_ch[n].madr, s_ch[n].bcr, s_ch[n].chcr);
    hook_psx_fatal_halt(message);
}

void start_async_cdrom_transfer(u32 words)
{
    // A second kick leaves the running record, its progress and its history entry alone.
    if (s_cdrom_async.active)
        return;
    Channel &c = s_ch[kChCdrom];
    s_cdrom_async = AsyncTransfer{1, 0, words, words, 0, ram_address(c.madr)};
    dma_diag_cd_open(s_cdrom_async.ram_start, words, c.bcr, c.chcr, s_dpcr, dma_get_dicr());
    // With nothing to move, the history entry is opened and closed and the channel completes
    // inside the kick.
    if (words == 0) {
        dma_diag_cd_close(c.madr, 1, dma_get_dicr());
        s_cdrom_async = AsyncTransfer{};
        complete_transfer(kChCdrom);
    }
}

// Completes at once during a render pass, else after the given cycles.
void complete_after(u32 n, u32 words, u32 cycles)
{
    if (g_psx_render_pass_active) {
        complete_transfer(n);
        return;
    }
    s_delayed[n] = DelayedCompletion{1, words, cycles};
}

void gpu_to_ram(Channel &c)
{
    // Multiplies the raw BCR halves instead of using word_count, so a zero in either half means no
    // words at all and the transfer completes at once.
    const u32 n = (c.bcr & 0xFFFF) * (c.bcr >> 16);
    if (n == 0) {
        c.madr = ram_address(c.madr);
        complete_transfer(kChGpu);
        return;
    }
    u32 address = ram_address(c.madr);
    for (u32 i = 0; i < n; i++) {
        ram_write(address, s_ports.gpu_read());
        address = next_address(address, backward(c));
    }
    c.madr = address;
    // RAM and MADR already show the finished transfer; the completion follows one cycle per word
    // later. BCR 0x00020010 moves 32 words now and completes after 32 cycles.
    complete_after(kChGpu, n, n);
}

// Moves all words during the kick, in the direction of CHCR bit 0, and leaves the completion to
// complete_after.
void spu_transfer(Channel &c, u32 words)
{
    const u32 start = ram_address(c.madr);
    u32 address = start;
    for (u32 i = 0; i < words; i++) {
        if (from_ram(c))
            s_ports.spu_write(ram_read(address));
        else
            ram_write(address, s_ports.spu_read());
        address = next_address(address, backward(c));
    }
    c.madr = address;
    audio_trace_event(from_ram(c) ? 8 : 11, words, start);
    // At 48 cycles per word, 512 words complete after 24576 cycles. The product is formed in 64
    // bits and clamped so that a large count cannot wrap to a short delay.
    const u64 cycles = (u64)words * kSpuCyclesPerWord;
    complete_after(kChSpu, words, cycles > kNothingDue ? kNothingDue : (u32)cycles);
    if (!g_psx_render_pass_active)
        event_ring_record_aux(EVR_DMA_SCHED, kChSpu, c.chcr);
}

// No device stands behind this channel: words read from RAM are discarded, and transfers to RAM
// store zeros. It completes inside the kick.
void pio_transfer(Channel &c, u32 words)
{
    u32 address = ram_address(c.madr);
    for (u32 i = 0; i < words; i++) {
        if (from_ram(c))
            ram_read(address);
        else
            ram_write(address, 0);
        address = next_address(address, backward(c));
    }
    c.madr = address;
    complete_transfer(kChPio);
}

// Ordering-table clear: a backwards chain of empty nodes ending in the end marker.
void otc_transfer(Channel &c, u32 words)
{
    u32 address = ram_address(c.madr);
    for (u32 i = 0; i < words; i++) {
        // Three words from 0x100 store 0xFC at 0x100, 0xF8 at 0xFC and the end marker at 0xF8. A
        // later walk therefore enters at the highest address and ends at the lowest.
        const u32 link = i + 1 == words ? DMA_GPU_LL_END_MARKER : (address - 4) & 0xFFFFFF;
        ram_write(address, link);
        address = next_address(address, true);
    }
    // MADR is not written back, so after the clear it still holds the address the guest wrote,
    // which is the head of the new table.
    complete_transfer(kChOtc);
}

void start_mdec(u32 n, u32 words)
{
    AsyncTransfer &t = s_mdec_async[n];
    // A kick on a running transfer leaves its counts and banked cycles as they are.
    if (t.active)
        return;
    // No word moves here; advance_mdec does the work once enough cycles have been banked.
    t = AsyncTransfer{1, 1, words, words, 0, 0};
    const u32 address = ram_address(s_ch[n].madr);
    if (n == kChMdecIn)
        mdec_debug_dma_in_start(address);
    else
        mdec_debug_dma_out_start(address);
}

void act(u32 n, u32 words)
{
    Channel &c = s_ch[n];
    switch (n) {
    case kChMdecIn:
    case kChMdecOut:
        start_mdec(n, words);
        break;
    case kChGpu:
        if (from_ram(c) && sync_mode(c.chcr) == 2) {
            kick_linked_list();
        } else if (from_ram(c)) {
            // Every RAM-to-GPU mode other than linked list becomes a paced block transfer, which
            // advance_gpu_block feeds as the queue drains.
            s_gpu_block = AsyncTransfer{1, 0, words, words, 0, 0};
            psx_next_service_cycle = 0;
        } else if (sync_mode(c.chcr) == 1) {
            gpu_to_ram(c);
        } else {
            // A read from the GPU in any mode but 1 moves no words and completes at once.
            complete_transfer(kChGpu);
        }
        break;
    case kChCdrom:
        // A RAM-to-CD-ROM kick just loses its start and trigger bits: no completion runs, so there
        // is no flag and no interrupt.
        if (from_ram(c))
            c.chcr &= ~(kChcrStart | kChcrTrigger);
        else
            start_async_cdrom_transfer(words);
        break;
    case kChSpu:
        spu_transfer(c, words);
        break;
    case kChPio:
        pio_transfer(c, words);
        break;
    default:
        otc_transfer(c, words);
        break;
    }
}

void kick(u32 n)
{
    Channel &c = s_ch[n];
    // Reached with the new CHCR already stored; a value without the start bit begins nothing.
    if (!(c.chcr & kChcrStart))
        return;
    if (source_regime()) {
        if (n == kChPio)
            return;
        // A channel that has a source machine is handed over here, ahead of the DPCR test and the
        // traces below. A negative row means the native path handles the kick.
        const int row = dsm_kick_machine(n);
        if (row >= 0) {
            dma_source_kick(row);
            return;
        }
    }
    if (!channel_enabled(n))
        return;
    // The native regime drops the trigger bit as soon as the transfer is accepted, while the start
    // bit stays set until completion or a stop.
    if (!source_regime())
        c.chcr &= ~kChcrTrigger;
    const u32 words = word_count(n);
    trace_channel(DMA_TRACE_START, n, words, dma_get_dicr(), i_stat);
    event_ring_record_aux(EVR_DMA_KICK, (int)n, c.chcr);
    event_ring_record_aux(EVR_ENQ, (int)n + 1, words);
    const bool linked_list = n == kChGpu && sync_mode(c.chcr) == 2;
    // In linked-list mode the length comes from the node headers, so the BCR-derived count is
    // exempt from the limit.
    if (!linked_list && words > DMA_MAX_TRANSFER_WORDS)
        insane_length(n, words);
    // Stored before enter_channel, which copies this entry into g_dma_initiator_pc.
    s_dma_ch_initiator_pc[n] = g_debug_last_store_pc;
    const DmaExecContext saved = enter_channel(n);
    act(n, words);
    leave_channel(saved);
}

// ---- Background transfers ----

void end_mdec(u32 n)
{
    // The total is passed on before cancel_async_transfer zeroes the record, and the record is
    // gone before complete_transfer reports the channel done.
    if (n == kChMdecIn)
        mdec_debug_dma_in_end(nullptr, s_mdec_async[n].total);
    else
        mdec_debug_dma_out_end();
    cancel_async_transfer(n);
    complete_transfer(n);
}

// Copies runs of up to 32 words straight from host RAM and offers each run to the MDEC in one
// call. It returns the number of words accepted, which may be less than the budget.
u32 feed_mdec_forward(Channel &c, u32 budget)
{
    u8 *ram = s_ports.ram_ptr ? s_ports.ram_ptr() : nullptr;
    u32 address = ram_address(c.madr);
    u32 moved = 0;
    while (moved < budget) {
        // A run stops at the end of RAM. With 2 MB and address 0x1FFFF8 it is 2 words long, and
        // the next one starts from the wrapped address 0.
        u32 run = min_u32(budget - moved, (g_psx_ram_size - address) / 4);
        if (run == 0 || ram == nullptr)
            break;
        u32 words[kMdecBurst];
        run = min_u32(run, kMdecBurst);
        std::memcpy(words, ram + address, run * 4);
        g_dma_cur_madr = address;
        const u32 accepted = s_ports.mdec_write_words(words, run);
        moved += accepted;
        // Moves on by the accepted words alone, so refused words are offered again on a later
        // call.
        address = (address + 4 * accepted) & g_psx_ram_mask & 0x7FFFFF;
        if (accepted < run)
            break;
    }
    c.madr = address;
    return moved;
}

// Descending addresses rule out the block copy, so words go one at a time, with the MDEC asked for
// room before each.
u32 feed_mdec_backward(Channel &c, u32 budget)
{
    u32 address = ram_address(c.madr);
    u32 moved = 0;
    while (moved < budget && s_ports.mdec_write_ready()) {
        s_ports.mdec_write_word(ram_read(address));
        address = next_address(address, true);
        moved++;
    }
    c.madr = address;
    return moved;
}

// Readiness is tested before each word because reading one may empty the MDEC output; the caller
// is charged for the words that really moved.
u32 drain_mdec(Channel &c, u32 budget)
{
    u32 address = ram_address(c.madr);
    u32 moved = 0;
    while (moved < budget && s_ports.mdec_read_ready()) {
        ram_write(address, s_ports.mdec_read_word());
        address = next_address(address, backward(c));
        moved++;
    }
    c.madr = address;
    return moved;
}

void advance_mdec(u32 n, u32 cycles)
{
    AsyncTransfer &t = s_mdec_async[n];
    Channel &c = s_ch[n];
    if (!t.active || !(c.chcr & kChcrStart) || !channel_enabled(n))
        return;
    // A CHCR direction that contradicts the channel ends the transfer without moving a word, but
    // with a normal completion.
    const bool wrong_direction = (n == kChMdecIn) != from_ram(c);
    if (wrong_direction) {
        end_mdec(n);
        return;
    }
    const bool ready = n == kChMdecIn ? s_ports.mdec_write_ready() : s_ports.mdec_read_ready();
    // Cycles that pass while the MDEC is not ready are not banked, so no credit builds up for a
    // sudden large burst afterwards.
    if (!ready)
        return;
    const u32 cost = n == kChMdecIn ? 1 : 14;
    t.elapsed = saturating_add(t.elapsed, cycles);
    const u32 affordable = t.elapsed / cost;
    // Nothing moves until a full burst, or the whole remainder if that is smaller, can be paid
    // for: 32 cycles for input, 32 * 14 = 448 for output.
    if (affordable < min_u32(t.remaining, kMdecBurst))
        return;
    // A long step may pay for more than one burst. For output with at least 64 words left, 900
    // cycles buy 64 words, and 900 - 896 = 4 cycles stay banked.
    const u32 budget = min_u32(affordable, t.remaining);
    const DmaExecContext saved = enter_channel(n);
    u32 moved;
    if (n == kChMdecOut)
        moved = drain_mdec(c, budget);
    else if (backward(c))
        moved = feed_mdec_backward(c, budget);
    else
        moved = feed_mdec_forward(c, budget);
    leave_channel(saved);
    // Only moved words are charged. If the MDEC stops accepting or supplying early, the unspent
    // cycles stay for the next call.
    t.elapsed -= cost * moved;
    t.remaining -= moved;
    if (t.remaining == 0)
        end_mdec(n);
}

void advance_walker(u32 cycles)
{
    if (!s_walker.active || !busy(kChGpu) || !(s_dpcr & (1u << 11)))
        return;
    // Time is handed over in pieces no longer than the next step, so the GPU queue is checked
    // again before each payload word. Cycles left when the queue fills are dropped, not banked.
    while (cycles > 0 && s_walker.active && !walker_blocked_by_gpu()) {
        const u32 piece = min_u32(cycles, dma_gpu_ll_cycles_to_event(&s_walker));
        walk(piece);
        cycles -= piece;
    }
}

void advance_gpu_block(u32 cycles)
{
    AsyncTransfer &t = s_gpu_block;
    Channel &c = s_ch[kChGpu];
    // A block transfer stopped by DPCR or by a clear start bit keeps its record and its position.
    if (!t.active || !(s_dpcr & (1u << 11)) || !(c.chcr & kChcrStart))
        return;
    const DmaExecContext saved = enter_channel(kChGpu);
    u32 address = c.madr & 0x1FFFFC;
    u32 moved = 0;
    // One word per cycle while the GPU queue has space. Nothing is banked: cycles beyond the words
    // moved are lost.
    while (moved < cycles && t.remaining > 0 && s_ports.gpu_queue_has_space()) {
        const u32 word = ram_read(address);
        s_ports.gpu_set_gp0_source(address);
        s_ports.gpu_write_gp0(word);
        address = (backward(c) ? address - 4 : address + 4) & 0x1FFFFC;
        t.remaining--;
        moved++;
    }
    // MADR follows the progress of each call, and the next call picks up the address from it.
    c.madr = address;
    leave_channel(saved);
    if (t.remaining == 0) {
        // The record is inactive before complete_transfer runs, so anything reached from there no
        // longer sees a transfer in progress.
        t.active = 0;
        complete_transfer(kChGpu);
    }
}

void finish_async_cdrom_transfer()
{
    Channel &c = s_ch[kChCdrom];
    const AsyncTransfer t = s_cdrom_async;
    dma_diag_cd_close(c.madr, 1, dma_get_dicr());
    // Log and capture describe one ascending range that begins at ram_start, so backward and empty
    // transfers are left out, as are those that start in the top window.
    if (!backward(c) && t.total >= 1 && !in_cd_top_window(t.ram_start)) {
        const u64 bytes = (u64)t.total * 4;
        const u32 room = g_psx_ram_size > t.ram_start ? g_psx_ram_size - t.ram_start : 0;
        // The reported length is cut at the end of RAM, because the words themselves wrapped to
        // address 0 there.
        const u32 length = bytes < room ? (u32)bytes : room;
        const s32 lba = s_ports.cdrom_setloc_lba();
        // A negative LBA skips the log entry alone; the capture observer is still told about the
        // data.
        if (lba >= 0)
            dma_diag_cd_log_append(lba, t.ram_start, length);
        u8 *ram = s_ports.ram_ptr ? s_ports.ram_ptr() : nullptr;
        s_ports.capture_on_dma(t.ram_start, length, ram ? ram + t.ram_start : nullptr);
    }
    s_cdrom_async = AsyncTransfer{};
    s_delayed[kChCdrom] = DelayedCompletion{};
    complete_transfer(kChCdrom);
}

void advance_cdrom(u32 cycles)
{
    AsyncTransfer &t = s_cdrom_async;
    Channel &c = s_ch[kChCdrom];
    if (!t.active || !(c.chcr & kChcrStart) || !(s_dpcr & (1u << 15)) || from_ram(c) || !s_ports.cdrom_ready())
        return;
    // When a source machine handles CD-ROM transfers it moves the words itself, and this record
    // merely mirrors it through the dma_cdrom_record functions.
    if (dsm_kick_machine(kChCdrom) >= 0)
        return;
    t.elapsed = saturating_add(t.elapsed, cycles);
    u32 address = ram_address(c.madr);
    // remaining equal to total means that no word has moved yet. The observer is called at this
    // point because it must see the old RAM contents before the first word replaces them.
    if (t.remaining == t.total && t.remaining > 0 && !in_cd_top_window(address)) {
        const u64 bytes = (u64)t.total * 4;
        const u32 room = g_psx_ram_size > address ? g_psx_ram_size - address : 0;
        s_ports.capture_before_dma(address, bytes < room ? (u32)bytes : room);
    }
    const DmaExecContext saved = enter_channel(kChCdrom);
    u32 moved = 0;
    // Each word costs one banked cycle. The drive can run out of data in mid-burst, so it is asked
    // again before every word, and unspent cycles remain in elapsed.
    while (moved < t.elapsed && t.remaining > 0 && s_ports.cdrom_ready()) {
        const u32 word = s_ports.cdrom_read();
        ram_write(address, word);
        dma_diag_cd_word(word);
        // The range is marked word by word, so code that was held at this address is known to have
        // been overwritten even if the transfer is stopped later.
        dirty_ram_mark_executable_range(address, 4);
        address = next_address(address, backward(c));
        t.remaining--;
        moved++;
    }
    leave_channel(saved);
    t.elapsed -= moved;
    c.madr = address;
    if (t.remaining == 0)
        finish_async_cdrom_transfer();
}

void advance_delayed_completions(u32 cycles)
{
    for (u32 n = 0; n < DMA_CHANNELS; n++) {
        DelayedCompletion &d = s_delayed[n];
        if (!d.pending)
            continue;
        if (d.cycles_left <= cycles) {
            // Cleared before completing, so the entry cannot fire a second time and the channel is
            // free for a new delay.
            d = DelayedCompletion{};
            complete_transfer(n);
        } else {
            d.cycles_left -= cycles;
        }
    }
}

// ---- Register writes ----

void write_dicr(u32 value, u32 mask)
{
    const u32 dicr_before = dma_get_dicr();
    const u32 i_stat_before = i_stat;
    const bool condition_before = dicr_condition(s_dicr);
    // Replaces the writable bits in the selected byte lanes and keeps the rest of the register.
    u32 dicr = (s_dicr & ~(kDicrWritable & mask)) | (value & kDicrWritable & mask);
    // A 1 written to a flag clears it. With 0x04840000 stored, writing that same value leaves
    // 0x00840000: flag 26 is gone while bits 18 and 23 stay. A byte mask that excludes the top
    // lane leaves the flags untouched.
    dicr &= ~(value & mask & kDicrFlags);
    s_dicr = dicr & 0x7FFFFFFF;
    // A write can raise the interrupt by itself, by setting the force bit or by setting bit 23
    // while a flag is still pending.
    if (!condition_before && dicr_condition(s_dicr))
        psx_irq_raise(3, (int)((s_dicr >> 24) & 0x7F));
    DmaTraceArgs args{};
    args.kind = DMA_TRACE_DICR_WRITE;
    args.ch = 0xFFFFFFFFu;
    args.addr = kDicr;
    args.val = value;
    args.mask = mask;
    args.dpcr = s_dpcr;
    args.dicr_before = dicr_before;
    args.dicr_after = dma_get_dicr();
    args.i_stat_before = i_stat_before;
    args.i_stat_after = i_stat;
    dma_diag_trace(&args);
}

// The start bit of the stored value decides: set means kick, clear means drop the background state
// without a completion.
void store_and_act(u32 n, u32 value)
{
    s_ch[n].chcr = value;
    if (value & kChcrStart)
        kick(n);
    else
        cancel_async_transfer(n);
}

// Waits, with guest time moving, until the walker leaves the node whose words it is emitting.
// Answers false when the GPU reports no event at all, or when time cannot move the devices:
// the walk then stays paused in place.
bool wait_for_walker_to_leave_node(u32 value)
{
    Channel &c = s_ch[kChGpu];
    const u32 node = s_walker.node_address;
    while (s_walker.active && dma_gpu_ll_emitting(&s_walker) && s_walker.node_address == node) {
        // With queue space the next payload word is one cycle away; without it, time jumps to the
        // next GPU event.
        const u32 step = s_ports.gpu_queue_has_space() ? 1 : s_ports.gpu_queue_cycles_to_event();
        if (step == kNothingDue || !devices_can_move()) {
            // CHCR takes the stopped value while the walker stays active, and MADR names the
            // current node. A later start with that MADR resumes from here.
            c.chcr = value;
            c.madr = s_walker.node_address;
            psx_next_service_cycle = 0;
            return false;
        }
        psx_advance_cycles(step);
        psx_devices_service_to_now();
    }
    // In the header stage node_address already names the following node, so MADR ends up at the
    // first node that was not walked.
    if (s_walker.active && s_walker.stage == DMA_GPU_LL_HEADER)
        c.madr = s_walker.node_address;
    return true;
}

void write_chcr_during_walk(u32 old, u32 value, u32 mask)
{
    Channel &c = s_ch[kChGpu];
    // A write that does not cover the start bit, or that keeps a paused walk stopped, is stored
    // without touching the walker.
    if (!(mask & kChcrStart) || (!(old & kChcrStart) && !(value & kChcrStart))) {
        c.chcr = value;
        return;
    }
    // A stop that arrives in the middle of a node's payload lets that node finish first, so the
    // GPU does not receive a truncated command.
    if ((s_dpcr & (1u << 11)) && !(value & kChcrStart) && dma_gpu_ll_emitting(&s_walker)) {
        if (!wait_for_walker_to_leave_node(value))
            return;
    }
    // The list may have ended during the wait; the value is then handled like a write to an idle
    // channel.
    if (!s_walker.active) {
        store_and_act(kChGpu, value);
        return;
    }
    // Starting again in linked-list mode with MADR still at the walker's node continues the paused
    // walk. Any other start cancels it first, so that the kick finds an idle walker and begins a
    // new list.
    const bool resumes_paused_walk = sync_mode(value) == 2 && c.madr == s_walker.node_address;
    if ((value & kChcrStart) && !(old & kChcrStart) && !resumes_paused_walk)
        cancel_async_transfer(kChGpu);
    store_and_act(kChGpu, value);
}

void write_chcr(u32 n, u32 value, u32 mask)
{
    const u32 old = s_ch[n].chcr;
    const u32 merged = old ^ ((old ^ value) & mask);
    if (n == kChGpu && s_walker.active) {
        write_chcr_during_walk(old, merged, mask);
        return;
    }
    s_ch[n].chcr = merged;
    // A partial write counts as a command only if it covers bit 24. A mask of 0x0000FFFF updates
    // the mode bits and neither kicks nor cancels.
    if (mask & kChcrStart)
        store_and_act(n, merged);
}

// Takes value where the mask is set and old elsewhere: 0x11223344 with 0xAABBCCDD under 0x0000FF00
// gives 0x1122CC44.
u32 merge(u32 old, u32 value, u32 mask) { return old ^ ((old ^ value) & mask); }

// The source machine that owns a channel right now, or -1.
int running_row(u32 n)
{
    // The GPU channel is the one with two machines, upload and linked list; -1 fills the unused
    // places and is skipped by the loop.
    static constexpr int kRowsOfChannel[DMA_CHANNELS][2] = {
        {DSM_MDEC_IN, -1}, {DSM_MDEC_OUT, -1}, {DSM_UPLOAD, DSM_LL}, {DSM_CD, -1}, {DSM_SPU, -1}, {-1, -1}, {DSM_OTC, -1}};
    for (int row : kRowsOfChannel[n]) {
        if (row >= 0 && dsm_row_running(row))
            return row;
    }
    return -1;
}

void source_write_chcr(u32 n, u32 value, u32 mask)
{
    const u32 old = s_ch[n].chcr;
    u32 masked = merge(old, value, mask) & (n == kChOtc ? kChcrOtcSourceMask : kChcrSourceMask);
    // An ordering-table clear runs toward lower addresses, so this bit reads as set whatever the
    // guest wrote.
    if (n == kChOtc)
        masked |= kChcrBackward;
    const int owner = running_row(n);
    // While a machine runs, a write updates CHCR and can stop the machine, but it cannot start
    // another one on the channel.
    if (owner >= 0) {
        s_ch[n].chcr = masked;
        if (!(masked & kChcrStart))
            dma_source_stop(owner);
        return;
    }
    // Machine channels and OTC start on the change of the start bit from 0 to 1; writing 1 over 1
    // does not kick them again.
    const bool rising = !(old & kChcrStart) && (masked & kChcrStart);
    if (n == kChPio || (rising && (dsm_kick_machine(n) >= 0 || n == kChOtc))) {
        s_ch[n].chcr = masked;
        if (n != kChPio)
            kick(n);
        return;
    }
    if (n == kChOtc) {
        s_ch[n].chcr = masked;
        if (!(masked & kChcrStart))
            s_delayed[n] = DelayedCompletion{};
        return;
    }
    // What is left has no machine and follows the native path. Merging a second time is harmless,
    // since masked already holds the merged bits.
    write_chcr(n, masked, mask);
}

void source_write(u32 address, u32 value, u32 byte_mask)
{
    if (address == kDpcr) {
        s_dpcr = merge(s_dpcr, value, byte_mask);
        return;
    }
    if (address == kDicr) {
        write_dicr(value & ~kDicrSourceRefused, byte_mask);
        return;
    }
    if (address < kBase || address >= kDpcr) {
        g_io_openbus_writes++;
        return;
    }
    const u32 n = (address - kBase) >> 4;
    switch (address & 0xF) {
    case 0x0:
        // Only 24 address bits are kept in this regime; the native path stores all 32 and masks
        // them when it uses the address.
        s_ch[n].madr = merge(s_ch[n].madr, value, byte_mask) & 0xFFFFFF;
        break;
    case 0x4:
        s_ch[n].bcr = merge(s_ch[n].bcr, value, byte_mask);
        break;
    // Offset 0xC is a second address of CHCR here. In the native regime a write to it is ignored
    // and a read gives 0.
    case 0x8:
    case 0xC:
        source_write_chcr(n, value, byte_mask);
        break;
    default:
        g_io_openbus_writes++;
        break;
    }
}

// ---- Scheduling queries ----

u32 mdec_cycles_to_event(u32 n)
{
    // Must follow the same conditions as advance_mdec, or the scheduler would wake for nothing or
    // sleep past a burst.
    const AsyncTransfer &t = s_mdec_async[n];
    const Channel &c = s_ch[n];
    if (!t.active || t.remaining == 0 || !(c.chcr & kChcrStart) || !channel_enabled(n))
        return kNothingDue;
    // The wrong direction is due at once, because the next advance_mdec ends such a transfer.
    if ((n == kChMdecIn) != from_ram(c))
        return 1;
    const bool ready = n == kChMdecIn ? s_ports.mdec_write_ready() : s_ports.mdec_read_ready();
    if (!ready)
        return kNothingDue;
    // An output burst needs 32 * 14 = 448 cycles; with 100 banked the answer is 348. A burst that
    // is already paid for answers 1.
    const u32 need = min_u32(t.remaining, kMdecBurst) * (n == kChMdecIn ? 1 : 14);
    return t.elapsed >= need ? 1 : need - t.elapsed;
}

u32 gpu_block_cycles_to_event()
{
    if (!s_gpu_block.active || !(s_dpcr & (1u << 11)))
        return kNothingDue;
    return s_ports.gpu_queue_has_space() ? 1 : s_ports.gpu_queue_cycles_to_event();
}

// Counts one cycle per remaining word on every channel, so it is a lower bound: MDEC output costs
// 14 cycles per word, and a device that is not ready adds more.
u32 record_cycles_to_end(const AsyncTransfer &t)
{
    if (!t.active || t.remaining == 0)
        return kNothingDue;
    return t.elapsed >= t.remaining ? 0 : t.remaining - t.elapsed;
}

u32 cycles_to_irq(u32 irq_mask, bool deliverable_only)
{
    // Bit 3 is the DMA line of the interrupt mask; while it is clear, no completion can interrupt
    // the CPU.
    if (!(irq_mask & (1u << 3)))
        return kNothingDue;
    auto counts = [&](u32 n) { return !deliverable_only || deliverable(n); };
    u32 e = kNothingDue;
    if (counts(kChGpu))
        e = min_u32(e, gpu_block_cycles_to_event());
    for (u32 n = 0; n < 2; n++) {
        if (counts(n))
            e = min_u32(e, record_cycles_to_end(s_mdec_async[n]));
    }
    if (counts(kChCdrom))
        e = min_u32(e, record_cycles_to_end(s_cdrom_async));
    // This is the distance to the walker's next step, not to the end of the list, which cannot be
    // known before the remaining headers are read.
    if (counts(kChGpu))
        e = min_u32(e, dma_gpu_ll_cycles_to_event(&s_walker));
    for (u32 n = 0; n < DMA_CHANNELS; n++) {
        if (s_delayed[n].pending && counts(n))
            e = min_u32(e, s_delayed[n].cycles_left);
    }
    if (dma_source_irq_candidate(s_dicr))
        e = min_u32(e, dma_source_cycles_to_edge());
    return e;
}

// ---- State section ----

struct Writer {
    // Points at the next byte and moves with each write, little-endian on any host. After the base
    // has been written it marks where the tail begins.
    u8 *p;
    void u8v(u8 v) { *p++ = v; }
    void u32v(u32 v)
    {
        for (int i = 0; i < 4; i++)
            *p++ = (u8)(v >> (8 * i));
    }
};

struct Reader {
    const u8 *p;
    u8 u8v() { return *p++; }
    u32 u32v()
    {
        // The top byte is widened to u32 before the shift, as shifting it as an int could run into
        // the sign bit.
        const u32 v = p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
        p += 4;
        return v;
    }
};

// dsm_flags(): the GPU model in bits 0-1 (2 and 3 walk linked lists), the SPU model in bit 4.
constexpr u32 kDsmGpuModelMask = 3u;
constexpr u32 kDsmGpuLinkedList = 2u;
constexpr u32 kDsmSpuModel = 1u << 4;

// Eighteen bytes, field by field rather than as a raw struct, so padding does not reach the
// section. read_transfer must keep the same order.
void write_transfer(Writer &w, const AsyncTransfer &t)
{
    w.u8v(t.active);
    w.u8v(t.started);
    w.u32v(t.total);
    w.u32v(t.remaining);
    w.u32v(t.elapsed);
    w.u32v(t.ram_start);
}

AsyncTransfer read_transfer(Reader &r)
{
    AsyncTransfer t;
    t.active = r.u8v();
    t.started = r.u8v();
    t.total = r.u32v();
    t.remaining = r.u32v();
    t.elapsed = r.u32v();
    t.ram_start = r.u32v();
    return t;
}

// Forty-four bytes: four flags, then ten words in the order read_walker expects. rank passes
// through u32 and is cast back, which preserves -1.
void write_walker(Writer &w, const DmaGpuLlWalker &k)
{
    w.u8v(k.active);
    w.u8v(k.stage);
    w.u8v(k.emit);
    w.u8v(k.aborted);
    const u32 fields[10] = {k.start_address, k.node_address, k.next_link, k.node_words, k.words_done,
                            k.countdown,     k.nodes,        k.limit,     k.words,      (u32)k.rank};
    for (u32 f : fields)
        w.u32v(f);
}

DmaGpuLlWalker read_walker(Reader &r)
{
    DmaGpuLlWalker k;
    k.active = r.u8v();
    k.stage = r.u8v();
    k.emit = r.u8v();
    k.aborted = r.u8v();
    k.start_address = r.u32v();
    k.node_address = r.u32v();
    k.next_link = r.u32v();
    k.node_words = r.u32v();
    k.words_done = r.u32v();
    k.countdown = r.u32v();
    k.nodes = r.u32v();
    k.limit = r.u32v();
    k.words = r.u32v();
    k.rank = (s32)r.u32v();
    return k;
}

using psx_state::FieldCheck;

constexpr const char *kTransferNames[4] = {"MDEC-in transfer", "MDEC-out transfer", "CD-ROM transfer", "GPU block transfer"};

void check_transfer(FieldCheck &c, const char *name, const AsyncTransfer &t)
{
    c.item(name);
    c.flag("active", t.active);
    c.flag("started", t.started);
    // Words are only ever taken off remaining, so a larger value than total cannot come from a
    // real transfer.
    c.at_most("remaining", t.remaining, t.total);
    c.address("RAM start", t.ram_start, g_psx_ram_size, 4);
}

void check_walker(FieldCheck &c, const DmaGpuLlWalker &k)
{
    c.item("linked-list walker");
    c.flag("active", k.active);
    c.flag("emit", k.emit);
    c.flag("aborted", k.aborted);
    c.at_most("stage", k.stage, DMA_GPU_LL_PAYLOAD);
    // The count comes from the top byte of a header and cannot exceed 255.
    c.at_most("node words", k.node_words, 255);
    c.at_most("words done", k.words_done, k.node_words);
    c.at_most("next link", k.next_link, DMA_GPU_LL_END_MARKER);
    // Header and payload steps cost one cycle and the other stages none, so no larger countdown
    // can arise.
    const bool counting = k.stage == DMA_GPU_LL_HEADER || k.stage == DMA_GPU_LL_PAYLOAD;
    c.at_most("countdown", k.countdown, counting ? 1 : 0);
    c.range("rank", k.rank, -1, INT32_MAX);
}

// The source models step these records themselves and keep the registers to their masks, so a
// state that the native paths could load may still leave them in a place the machines never
// reach.
void check_source_base(FieldCheck &c, const Channel *channels, const AsyncTransfer *transfers,
                       const DmaGpuLlWalker &walker, const u8 *pending)
{
    for (u32 n = 0; n < DMA_CHANNELS; ++n) {
        c.item("channel", (int)n);
        c.at_most("MADR", channels[n].madr, 0xFFFFFF);
        c.bits("CHCR", channels[n].chcr, n == kChOtc ? kChcrOtcSourceMask | kChcrBackward : kChcrSourceMask);
    }
    c.no_item();
    const u32 models = dsm_flags();
    // Under a source model the machines own this work, so a native record that is still active for
    // the same channel would be stepped by both sides.
    c.rule(!mdec_source_active() || (!transfers[0].active && !transfers[1].active), "MDEC transfer",
           "is active under the MDEC model");
    c.rule((models & kDsmGpuModelMask) < kDsmGpuLinkedList || !walker.active, "linked-list walker",
           "is active under the linked-list model");
    c.rule(!(models & kDsmSpuModel) || !pending[kChSpu], "SPU delayed completion", "is pending under the SPU model");
}

// Every field of the base against what the controller produces; the reference models' tails
// check their own.
bool base_valid(const u8 *data)
{
    // The reads must follow the order of dma_snapshot_write exactly, since the section carries no
    // field tags.
    Reader r{data};
    Channel channels[DMA_CHANNELS];
    for (Channel &ch : channels) {
        ch.madr = r.u32v();
        ch.bcr = r.u32v();
        ch.chcr = r.u32v();
    }
    // DPCR may hold any value, so it is read just to step over its four bytes. The two words read
    // after each pending flag are skipped for the same reason.
    r.u32v();
    const u32 dicr = r.u32v();
    AsyncTransfer transfers[4];
    for (AsyncTransfer &t : transfers)
        t = read_transfer(r);
    const DmaGpuLlWalker walker = read_walker(r);
    u8 pending[DMA_CHANNELS];
    FieldCheck c("DMA");
    c.bits("DICR", dicr, kDicrWritable | kDicrFlags);
    for (u32 i = 0; i < 4; ++i)
        check_transfer(c, kTransferNames[i], transfers[i]);
    check_walker(c, walker);
    for (u32 n = 0; n < DMA_CHANNELS; ++n) {
        pending[n] = r.u8v();
        r.u32v();
        r.u32v();
        c.item("channel", (int)n);
        c.flag("delayed completion pending", pending[n]);
    }
    c.no_item();
    if (source_regime())
        check_source_base(c, channels, transfers, walker, pending);
    return c.ok();
}

} // namespace

extern "C" {

// The table is copied, so later changes to the caller's structure have no effect here.
void dma_set_ports(const DmaPorts *ports) { s_ports = ports ? *ports : kDevicePorts; }

const DmaPorts *dma_ports(void) { return &s_ports; }

int dma_init(void)
{
    dma_source_init();
    std::memset(s_ch, 0, sizeof s_ch);
    s_mdec_async[0] = s_mdec_async[1] = AsyncTransfer{};
    s_cdrom_async = AsyncTransfer{};
    s_gpu_block = AsyncTransfer{};
    for (DelayedCompletion &d : s_delayed)
        d = DelayedCompletion{};
    dma_gpu_ll_cancel(&s_walker);
    // The regime is asked after dma_source_init has run. Under a source model all channels start
    // disabled.
    s_dpcr = source_regime() ? 0 : kDpcrReset;
    s_dicr = 0;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = 0xFFFFFFFFu;
    dma_diag_reset();
    return 0;
}

u32 dma_read(u32 address)
{
    if (address == kDpcr)
        return s_dpcr;
    if (address == kDicr)
        return dma_get_dicr();
    if (address < kBase || address >= kDpcr) {
        g_io_openbus_reads++;
        return 0;
    }
    const u32 n = (address - kBase) >> 4;
    switch (address & 0xF) {
    case 0x0:
        return s_ch[n].madr;
    case 0x4:
        return s_ch[n].bcr;
    case 0x8:
        if (n == kChGpu) {
            g_dma_gpu_ot_stats.reads_total++;
            // Polls made during a walk are counted separately, and record_walk_cancel stores that
            // count with the cancelled list.
            if (s_walker.active) {
                g_dma_gpu_ot_stats.reads_in_walk++;
                g_dma_gpu_ot_polls_this_walk++;
            }
        }
        return s_ch[n].chcr;
    case 0xC:
        return source_regime() ? s_ch[n].chcr : 0;
    default:
        g_io_openbus_reads++;
        return 0;
    }
}

void dma_write(u32 address, u32 value) { dma_write_masked(address, value, 0xFFFFFFFF); }

void dma_write_masked(u32 address, u32 value, u32 byte_mask)
{
    if (source_regime()) {
        // The source machines get a call on either side of the register change, so both must stay
        // on this path even for writes that reach no register.
        dma_source_before_write();
        source_write(address, value, byte_mask);
        dma_source_after_write();
        return;
    }
    if (address == kDpcr) {
        s_dpcr = merge(s_dpcr, value, byte_mask);
        return;
    }
    if (address == kDicr) {
        write_dicr(value, byte_mask);
        return;
    }
    if (address < kBase || address >= kDpcr) {
        g_io_openbus_writes++;
        return;
    }
    // Registers are 16 bytes apart per channel: 0x1F8010A8 gives channel 2 and offset 8, its CHCR.
    // The range test above keeps n between 0 and 6.
    const u32 n = (address - kBase) >> 4;
    switch (address & 0xF) {
    case 0x0:
        s_ch[n].madr = merge(s_ch[n].madr, value, byte_mask);
        break;
    case 0x4:
        s_ch[n].bcr = merge(s_ch[n].bcr, value, byte_mask);
        break;
    case 0x8:
        write_chcr(n, value, byte_mask);
        break;
    case 0xC:
        break;
    default:
        g_io_openbus_writes++;
        break;
    }
}

void dma_advance(u32 cycles)
{
    if (cycles == 0)
        return;
    g_dma_exec_depth++;
    if (source_regime() && !source_gpu_runtime_active())
        dsm_service_edges(psx_get_cycle_count());
    // Each channel receives the full cycle count, so background transfers progress side by side
    // and do not share the time between them.
    advance_mdec(kChMdecIn, cycles);
    advance_mdec(kChMdecOut, cycles);
    advance_walker(cycles);
    advance_gpu_block(cycles);
    advance_cdrom(cycles);
    advance_delayed_completions(cycles);
    g_dma_exec_depth--;
    // With the helpers done no channel is moving words, so the current channel goes back to its
    // idle value.
    g_dma_cur_ch = 0xFFFFFFFFu;
}

u32 dma_cycles_to_internal_event(void)
{
    u32 e = gpu_block_cycles_to_event();
    e = min_u32(e, mdec_cycles_to_event(kChMdecIn));
    e = min_u32(e, mdec_cycles_to_event(kChMdecOut));
    const AsyncTransfer &cd = s_cdrom_async;
    if (cd.active && cd.remaining > 0 && busy(kChCdrom) && (s_dpcr & (1u << 15)) && dsm_kick_machine(kChCdrom) < 0) {
        // A ready drive makes the transfer due on the next cycle. While the drive has no data,
        // CD-ROM adds no event here.
        if (from_ram(s_ch[kChCdrom]) || s_ports.cdrom_ready())
            e = min_u32(e, 1);
    }
    // A walker stuck on a full queue is due when the GPU next has an event; its own countdown
    // would wake the scheduler to no effect.
    if (s_walker.active && busy(kChGpu) && (s_dpcr & (1u << 11)))
        e = min_u32(e, walker_blocked_by_gpu() ? s_ports.gpu_queue_cycles_to_event()
                                               : dma_gpu_ll_cycles_to_event(&s_walker));
    for (const DelayedCompletion &d : s_delayed) {
        if (d.pending)
            e = min_u32(e, d.cycles_left);
    }
    return min_u32(e, dma_source_cycles_to_edge());
}

u32 dma_cycles_to_irq(u32 irq_mask) { return cycles_to_irq(irq_mask, false); }

u32 dma_cycles_to_deliverable_irq(u32 irq_mask) { return cycles_to_irq(irq_mask, true); }

u32 dma_get_dpcr(void) { return s_dpcr; }

// Bit 31 is worked out on each call from the stored force, master and flag bits, so it cannot go
// stale.
u32 dma_get_dicr(void) { return s_dicr | (dicr_condition(s_dicr) ? 0x80000000u : 0); }

int dma_cdrom_transfer_active(void)
{
    return s_cdrom_async.active && busy(kChCdrom) && (s_dpcr & (1u << 15)) && !from_ram(s_ch[kChCdrom]);
}

int dma_gpu_linked_list_active(void) { return s_walker.active || dsm_row_running(DSM_LL); }

u32 dma_channels_busy_mask(void)
{
    u32 mask = 0;
    for (u32 n = 0; n < DMA_CHANNELS; n++) {
        if (busy(n))
            mask |= 1u << n;
    }
    return mask;
}

int dma_host_cdrom_write(u32 ram_address, const u8 *data, u32 length, s32 lba)
{
    // Address and length must be whole words, and data may be null only for an empty write.
    // Refusals return 0 before anything has changed.
    if ((ram_address & 3) || (length & 3) || (length != 0 && data == nullptr))
        return 0;
    const u32 address = ram_address & g_psx_ram_mask & 0x7FFFFC;
    // Comparing the length with the room that is left avoids the overflow that address + length
    // could produce.
    if (address >= g_psx_ram_size || length > g_psx_ram_size - address)
        return 0;
    if (length == 0)
        return 1;
    // Saved by hand rather than through enter_channel, because the block size published here is
    // the length in words, not the BCR register. Channel 3's registers stay as they are, and no
    // completion or interrupt follows.
    const DmaExecContext saved{g_dma_exec_depth, g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc};
    g_dma_exec_depth++;
    g_dma_cur_ch = kChCdrom;
    g_dma_cur_bcr = length / 4;
    const bool reported = !in_cd_top_window(address);
    if (reported)
        s_ports.capture_before_dma(address, length);
    for (u32 i = 0; i < length; i += 4) {
        u32 word;
        // data need not be aligned for a u32, so the word is copied out byte-wise.
        std::memcpy(&word, data + i, 4);
        ram_write(address + i, word);
    }
    dirty_ram_mark_executable_range(address, length);
    if (reported) {
        if (lba >= 0)
            dma_diag_cd_log_append(lba, address, length);
        u8 *ram = s_ports.ram_ptr ? s_ports.ram_ptr() : nullptr;
        s_ports.capture_on_dma(address, length, ram ? ram + address : nullptr);
    }
    leave_channel(saved);
    return 1;
}

u32 dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BASE_BYTES + dma_source_tail_bytes(); }

void dma_snapshot_write(u8 *out)
{
    // The base adds up to 271 bytes: 84 for the channel registers, 8 for DPCR and DICR, 4 * 18 =
    // 72 for the transfers, 44 for the walker and 7 * 9 = 63 for the delayed completions. A new
    // field changes DMA_SNAPSHOT_BASE_BYTES and both readers.
    Writer w{out};
    for (const Channel &c : s_ch) {
        w.u32v(c.madr);
        w.u32v(c.bcr);
        w.u32v(c.chcr);
    }
    w.u32v(s_dpcr);
    w.u32v(s_dicr & 0x7FFFFFFF);
    write_transfer(w, s_mdec_async[0]);
    write_transfer(w, s_mdec_async[1]);
    write_transfer(w, s_cdrom_async);
    write_transfer(w, s_gpu_block);
    write_walker(w, s_walker);
    for (const DelayedCompletion &d : s_delayed) {
        w.u8v(d.pending);
        w.u32v(d.words);
        w.u32v(d.cycles_left);
    }
    dma_source_tail_write(w.p);
}

int dma_snapshot_validate(const u8 *data, u32 length)
{
    if (data == nullptr)
        return 0;
    // The size of the tail depends on the active source models, so a section from another
    // configuration is turned away before any field is read.
    if (length != dma_snapshot_bytes()) {
        psx_state_refuse("DMA", "section of %u bytes is not this configuration's %u", length, dma_snapshot_bytes());
        return 0;
    }
    if (!base_valid(data))
        return 0;
    // The last argument 0 asks for a check alone; dma_snapshot_read passes 1 to load the same
    // bytes.
    if (!dma_source_tail_read(data + DMA_SNAPSHOT_BASE_BYTES, length - DMA_SNAPSHOT_BASE_BYTES, 0)) {
        psx_state_refuse("DMA", "reference-model tail is refused");
        return 0;
    }
    return 1;
}

int dma_snapshot_read(const u8 *data, u32 length)
{
    // Everything is validated before the first assignment, so a refused section leaves the running
    // state untouched.
    if (!dma_snapshot_validate(data, length))
        return 0;
    const bool walk_was_active = s_walker.active;
    Reader r{data};
    for (Channel &c : s_ch) {
        c.madr = r.u32v();
        c.bcr = r.u32v();
        c.chcr = r.u32v();
    }
    s_dpcr = r.u32v();
    s_dicr = r.u32v() & 0x7FFFFFFF;
    s_mdec_async[0] = read_transfer(r);
    s_mdec_async[1] = read_transfer(r);
    s_cdrom_async = read_transfer(r);
    s_gpu_block = read_transfer(r);
    s_walker = read_walker(r);
    for (DelayedCompletion &d : s_delayed) {
        d.pending = r.u8v();
        d.words = r.u32v();
        d.cycles_left = r.u32v();
    }
    // The list that was open before the load is closed first, then the restored one is opened.
    if (walk_was_active)
        gpu_ws_end_linked_list();
    // The widescreen grouping is not part of this section, so it is rebuilt: a prepass from the
    // list's start address, then the rank the walk had reached.
    if (s_walker.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(s_walker.start_address);
        gpu_ws_restore_linked_list_rank(s_walker.rank);
    }
    dma_source_tail_read(data + DMA_SNAPSHOT_BASE_BYTES, length - DMA_SNAPSHOT_BASE_BYTES, 1);
    return 1;
}

// The pointer refers to the live registers, and the index is not checked: it must be 0 to 6.
DmaChannelRegs *dma_channel_regs(u32 channel) { return &s_ch[channel]; }

DmaExecContext dma_exec_context_enter(u32 channel, u32 initiator_pc)
{
    const DmaExecContext saved{g_dma_exec_depth, g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc};
    g_dma_exec_depth++;
    g_dma_cur_ch = channel;
    g_dma_cur_madr = s_ch[channel].madr;
    g_dma_cur_bcr = s_ch[channel].bcr;
    g_dma_initiator_pc = initiator_pc;
    return saved;
}

void dma_exec_context_leave(const DmaExecContext *saved)
{
    g_dma_exec_depth = saved->depth;
    g_dma_cur_ch = saved->ch;
    g_dma_cur_madr = saved->madr;
    g_dma_cur_bcr = saved->bcr;
    g_dma_initiator_pc = saved->pc;
}

void dma_complete_channel(u32 channel) { complete_transfer(channel); }

void dma_cdrom_record_start(u32 words) { start_async_cdrom_transfer(words); }

// Keeps the record in step with the machine that moves the words; it has no effect when no record
// is open.
void dma_cdrom_record_set_remaining(u32 words)
{
    if (s_cdrom_async.active)
        s_cdrom_async.remaining = words;
}

void dma_cdrom_record_finish(u32 final_address)
{
    Channel &c = s_ch[kChCdrom];
    const u32 madr = c.madr;
    // MADR holds the final address while the history entry and the completion trace are written,
    // then gets its own value back.
    c.madr = final_address;
    finish_async_cdrom_transfer();
    c.madr = madr;
}

// Abandons the record without completing the channel; CHCR and DICR keep their values.
void dma_cdrom_record_drop(void)
{
    if (dma_diag_cd_is_open())
        dma_diag_cd_close(s_ch[kChCdrom].madr, 0, dma_get_dicr());
    s_cdrom_async = AsyncTransfer{};
    s_delayed[kChCdrom] = DelayedCompletion{};
}

void dma_source_bus_error_regs(u32 channel)
{
    const bool condition_before = dicr_condition(s_dicr);
    s_ch[channel].chcr &= ~(kChcrStart | kChcrTrigger);
    // Setting the force bit makes the interrupt condition true regardless of the enables, so the
    // interrupt is raised unless the condition already held. No channel flag is set.
    s_dicr |= kDicrForce;
    if (!condition_before)
        psx_irq_raise(3, (int)((s_dicr >> 24) & 0x7F));
}

int dma_source_regime(void) { return dma_src_active() || dsm_flags() != 0; }

DmaGpuOtStats *dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out)
{
    if (out == nullptr)
        return nullptr;
    *out = g_dma_gpu_ot_stats;
    // These two fields come from the live walker and the saved kick PC, and replace whatever the
    // copied statistics held.
    out->active = s_walker.active;
    out->initiator_pc = s_dma_ch_initiator_pc[kChGpu];
    return out;
}

void dma_debug_get_state(DmaDebugState *out)
{
    if (out == nullptr)
        return;
    out->dpcr = s_dpcr;
    out->dicr = dma_get_dicr();
    for (u32 n = 0; n < DMA_CHANNELS; n++) {
        DmaChannelDebug &d = out->ch[n];
        d.madr = s_ch[n].madr;
        d.bcr = s_ch[n].bcr;
        d.chcr = s_ch[n].chcr;
        const AsyncTransfer *record = nullptr;
        if (n < 2)
            record = &s_mdec_async[n];
        else if (n == kChCdrom)
            record = &s_cdrom_async;
        if (record && record->active) {
            d.active = 1;
            d.remaining_words = record->remaining;
            d.cycles_accum = record->elapsed;
        } else if (n == kChGpu && s_walker.active) {
            d.active = 1;
            // Covers the current node alone; the words in later nodes are unknown until their
            // headers are read.
            d.remaining_words = s_walker.node_words - s_walker.words_done;
            d.cycles_accum = s_walker.countdown;
        } else {
            // Without a running transfer the entry shows the delayed completion, or zeros if none
            // is pending. Its words have already been moved.
            d.active = s_delayed[n].pending;
            d.remaining_words = s_delayed[n].words;
            d.cycles_accum = s_delayed[n].cycles_left;
        }
    }
}

} // extern "C"
