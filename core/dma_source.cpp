// DMA source timing models. Each selected channel gets a machine that moves its words paced by a
// cycle credit: a kick grants 64 cycles, every 128-cycle edge of guest time grants the cycles since
// the last serve, and each word costs what the reference profile charges for it. A machine that is
// still running after a serve keeps no positive credit, so waiting never banks time.
#include "core/dma_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_words.h"
#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "core/exec_words.h"
#include "core/interrupts.h"
#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/reference_gpu_port.h"
#include "core/state_check.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "media/audio_trace.h"
#include "media/mdec.h"

// Stored records place row r at 40 * r, so seven rows end at byte 280, where the waits begin. The
// first 32 bytes are the part clear_head wipes; the last 8 hold served_until.
static_assert(sizeof(DmaSourceMachine) == 40, "a machine row is 40 bytes in every stored form");

extern "C" {
// The wait the CPU is charged per read. It can lag behind s_wait_live: while the GPU runtime is
// active, the live value is copied here only at dma_cpu_read_wait_boundary.
u32 g_dma_cpu_read_wait = 0;
u32 g_dma_source_cpu_attention = 0;
}

namespace {

constexpr u32 kChcrFromRam = 1u << 0;
constexpr u32 kChcrBackward = 1u << 1;
constexpr u32 kChcrChop = 1u << 8;
constexpr u32 kChcrSyncBits = 0x700u;
constexpr u32 kChcrTrigger = 1u << 28;
constexpr u32 kAddressBits = 0xFFFFFF;
// Bit 23 of a 24-bit address. The machines test it before they move a word, so a cursor that
// climbs to 0x800000 ends in a bus error.
constexpr u32 kBusErrorBit = 1u << 23;
constexpr u32 kListEnd = 0xFFFFFF;
// Credit is summed in 64 bits and clamped to this value, so the result fits the signed 32-bit
// field after any gap.
constexpr s64 kCreditCap = 0x40000000;
constexpr s32 kKickCredit = 64;
// Lowest credit accepted from a stored row. Credit may go below zero because a word is charged
// after it has moved: an SPU word started on credit 1 leaves -47.
constexpr s32 kCreditFloor = -2048;
constexpr u32 kStopBudget = 2048;
constexpr u32 kMaxWait = 200;
constexpr u32 kMdecSliceLimit = 4096;
constexpr u32 kRowHeadBytes = 32;

enum : u32 { kChMdecIn = 0, kChMdecOut = 1, kChGpu = 2, kChCdrom = 3, kChSpu = 4, kChOtc = 6 };

// Indexed by DSM row. Rows upload and ll share channel 2, so a channel alone does not identify a
// row; dsm_kick_machine looks at the sync mode as well.
constexpr u32 kRowChannel[DSM_ROWS] = {kChOtc, kChGpu, kChGpu, kChCdrom, kChSpu, kChMdecIn, kChMdecOut};
// Order in which machines run when several are due at the same cycle. Changing it changes which
// machine touches RAM and its device first.
constexpr int kServeOrder[DSM_ROWS] = {DSM_MDEC_IN, DSM_MDEC_OUT, DSM_UPLOAD, DSM_LL, DSM_CD, DSM_SPU, DSM_OTC};
constexpr const char *kRowNames[DSM_ROWS] = {"otc", "upload", "ll", "cd", "spu", "mdec_in", "mdec_out"};

struct Models {
    u32 gpu_kind; // 0 none, 1 vram-upload, 2 bounded-linked-list, 3 bounded-quad
    bool upload, ll, cd, otc, spu;
};

Models s_models;
// One row per machine. A row's served_until is the cycle up to which it has received credit, and
// it must keep meaning that even while the machine is idle.
DmaSourceMachine s_dsm[DSM_ROWS];
// Cycle up to which the MDEC model has been advanced. Without that model it just follows the serve
// cycle.
u64 s_mdec_clock = 0;
u32 s_wait_live = 0;
// Nesting count of dma_source_before_write calls not yet matched by dma_source_after_write.
u32 s_write_serviced = 0;
// PC of the store that kicked each channel, kept because later serves run long after that store
// and still have to report it.
u32 s_initiator_pc[DMA_CHANNELS];

[[noreturn]] void dsm_fail(const char *message)
{
    psx_profile_stop(PSX_PROFILE_STOP_MODEL, "[dma-model] %s\n", message);
}

DmaChannelRegs &regs(u32 channel) { return *dma_channel_regs(channel); }
u32 sync_mode(u32 chcr) { return (chcr >> 9) & 3; }
// A count field of 0 stands for 65,536 words, so the result runs from 1 to 0x10000 and is never
// zero.
u32 block_size(u32 bcr) { return (bcr & 0xFFFF) ? (bcr & 0xFFFF) : 0x10000; }
// Drops the two low address bits and folds the cursor into the RAM that is present, so addresses
// beyond its end mirror back into it.
u32 ram_word_address(u32 cursor) { return cursor & g_psx_ram_mask & 0x7FFFFC; }
bool mdec_model_on() { return mdec_source_active() != 0; }

// The two MDEC rows take the default branch: they depend on the MDEC's own model and not on
// s_models.
bool row_exists(int row)
{
    switch (row) {
    case DSM_OTC: return s_models.otc;
    case DSM_UPLOAD: return s_models.upload;
    case DSM_LL: return s_models.ll;
    case DSM_CD: return s_models.cd;
    case DSM_SPU: return s_models.spu;
    default: return mdec_model_on();
    }
}

bool any_running()
{
    for (const DmaSourceMachine &m : s_dsm) {
        if (m.running)
            return true;
    }
    return false;
}

bool any_halting()
{
    for (const DmaSourceMachine &m : s_dsm) {
        if (m.halts_cpu)
            return true;
    }
    return false;
}

// The CPU step boundary skips its DMA questions while no machine holds the CPU and the published
// read wait is current; a stale 1 only costs the boundary one look.
void publish_cpu_attention() { g_dma_source_cpu_attention = any_halting() || s_wait_live != g_dma_cpu_read_wait; }

// The newest service time of all rows, running or not. A kick sets its row to the current cycle,
// so this can lie between two edges.
u64 last_served()
{
    u64 last = 0;
    for (const DmaSourceMachine &m : s_dsm) {
        if (m.served_until > last)
            last = m.served_until;
    }
    return last;
}

void clear_head(DmaSourceMachine &m) { std::memset(&m, 0, kRowHeadBytes); }

// Nothing of a finished or stopped machine survives but its clock.
void stop_machine(DmaSourceMachine &m)
{
    m.running = m.halts_cpu = m.stage = m.held = 0;
    m.words_left = 0;
    m.credit = 0;
}

// ---- Execution context ----

DmaExecContext enter(u32 channel) { return dma_exec_context_enter(channel, s_initiator_pc[channel]); }

void leave(const DmaExecContext &saved) { dma_exec_context_leave(&saved); }

// The address is published before the access, so diagnostics that look during the port call see
// the word being moved and not the start of the transfer.
u32 ram_read(u32 address)
{
    g_dma_cur_madr = address;
    return dma_ports()->read_word(address);
}

void ram_write(u32 address, u32 value)
{
    g_dma_cur_madr = address;
    dma_ports()->write_word(address, value);
}

// ---- Bus error ----

void bus_error(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    m.running = m.halts_cpu = m.stage = m.held = 0;
    m.words_left = 0;
    m.credit = 0;
    if (row == DSM_CD)
        dma_cdrom_record_drop();
    dma_source_bus_error_regs(kRowChannel[row]);
}

// ---- Block machine (upload, CD, SPU, MDEC in and out) ----

bool gpu_source_ready(int row)
{
    const int answer = gpu_dma_source_ll_ready();
    if (answer < 0 && row == DSM_LL)
        dsm_fail("source GPU linked list: GPU state outside the profile");
    return answer > 0;
}

bool block_request_present(int row, const DmaChannelRegs &c)
{
    switch (kRowChannel[row]) {
    case kChGpu: return !(c.chcr & kChcrFromRam) || gpu_source_ready(row);
    case kChMdecIn: return dma_ports()->mdec_write_ready() != 0;
    case kChMdecOut: return dma_ports()->mdec_read_ready() != 0;
    case kChOtc: return (c.chcr & kChcrTrigger) != 0;
    default: return true;
    }
}

// Credit charged per word. For the SPU a kick's 64 credits move two words (64, 16, -32); the next
// 128-cycle grant makes 96 and moves two more. For the GPU and MDEC channels chopping raises the
// cost from 1 to 8.
s32 word_cost(u32 channel, u32 chcr)
{
    switch (channel) {
    case kChCdrom: return (chcr & kChcrFromRam) ? 1 : 9;
    case kChSpu: return 48;
    case kChOtc: return 1;
    default: return (chcr & kChcrChop) ? 8 : 1;
    }
}

// Answers false when there was nothing to start (the machine waits for its device).
bool start_block(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    DmaChannelRegs &c = regs(kRowChannel[row]);
    if (!block_request_present(row, c)) {
        // Waiting leaves the machine running with no block started, so the next serve asks the
        // device again.
        m.held = 1;
        return false;
    }
    m.node_count++;
    m.stage = 1;
    m.held = 0;
    m.blk_pos = 0;
    m.words_left = m.blk_words = block_size(c.bcr);
    m.cursor = c.madr & kAddressBits;
    if (sync_mode(c.chcr) == 1) {
        // The block count is taken off when a block starts, not when it ends: BCR 0x00020010
        // becomes 0x00010010 during the first of two blocks. A programmed count of 0 wraps to
        // 0xFFFF and so gives 65,536 blocks, as kick_words assumes.
        const u32 ba = ((c.bcr >> 16) - 1) & 0xFFFF;
        c.bcr = (ba << 16) | (c.bcr & 0xFFFF);
        m.link = m.cursor;
        // Each GPU block in sync mode 1 pays 7 credits before its words. This may push the credit
        // below zero, yet the block's first word still moves, because run_block tests the credit
        // at the top of its loop.
        if (kRowChannel[row] == kChGpu)
            m.credit -= 7;
    }
    return true;
}

// Moves one word between RAM and the channel's device without touching cursor, count or credit,
// which block_word handles. An MDEC or CD channel set to the direction its device does not serve
// still makes its RAM access: MDEC input writes zeros, MDEC output and CD read a word and discard
// it.
void move_word(u32 channel, u32 chcr, u32 cursor)
{
    const DmaPorts *p = dma_ports();
    const u32 address = ram_word_address(cursor);
    const bool from_ram = (chcr & kChcrFromRam) != 0;
    switch (channel) {
    case kChMdecIn:
        if (from_ram)
            p->mdec_write_word(ram_read(address));
        else
            ram_write(address, 0);
        break;
    case kChMdecOut:
        if (from_ram) {
            ram_read(address);
        } else {
            // The MDEC model chooses where the word lands, as an offset in words from the cursor:
            // k = 3 stores it 12 bytes further on. The cursor itself still advances by one word,
            // and the unsigned cast lets a negative offset wrap to the right address.
            s32 k = 0;
            const u32 word = mdec_source_dma_read(&k);
            ram_write((cursor + 4u * (u32)k) & g_psx_ram_mask & 0x7FFFFC, word);
        }
        break;
    case kChGpu:
        if (from_ram) {
            const u32 word = ram_read(address);
            // The GPU port is given the word's RAM address before the word itself, so the order of
            // these two calls matters.
            p->gpu_set_gp0_source(address);
            p->gpu_write_gp0(word);
        } else {
            ram_write(address, p->gpu_read());
        }
        break;
    case kChCdrom:
        if (from_ram) {
            ram_read(address);
        } else {
            const u32 word = cdrom_dma_read_padded();
            ram_write(address, word);
            dma_diag_cd_word(word);
            // The words just loaded may be program code, so the four bytes are marked as changed
            // for whoever executes from that RAM.
            dirty_ram_mark_executable_range(address, 4);
        }
        break;
    default:
        if (from_ram)
            p->spu_write(ram_read(address));
        else
            ram_write(address, p->spu_read());
        break;
    }
}

// Answers false when a bus error ended the machine.
bool block_word(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    const u32 channel = kRowChannel[row];
    DmaChannelRegs &c = regs(channel);
    // Sync mode 0 with chopping. Such a burst keeps its progress in MADR and BCR, so both are read
    // back before each word and a register write between words takes effect.
    const bool chopped_burst = sync_mode(c.chcr) == 0 && (c.chcr & kChcrChop);
    if (chopped_burst) {
        m.cursor = c.madr & kAddressBits;
        // Compares the low 16 bits because a full block of 0x10000 words shows as 0 in BCR. A
        // mismatch means BCR was rewritten, and the count restarts from the new value.
        if ((m.words_left & 0xFFFF) != (c.bcr & 0xFFFF))
            m.words_left = block_size(c.bcr);
    }
    if (m.cursor & kBusErrorBit) {
        bus_error(row);
        return false;
    }
    move_word(channel, c.chcr, m.cursor);
    m.words_left--;
    m.blk_pos++;
    // The cursor wraps within 24 bits. Stepping back from 0 gives 0xFFFFFC, which has bit 23 set,
    // so the next word raises a bus error and does not wrap into RAM.
    m.cursor = ((c.chcr & kChcrBackward) ? m.cursor - 4 : m.cursor + 4) & kAddressBits;
    m.credit -= word_cost(channel, c.chcr);
    if (channel == kChCdrom)
        dma_cdrom_record_set_remaining(m.words_left);
    if (chopped_burst) {
        // After the first word of a 5-word forward burst at 0x1000, MADR reads 0x1004 and the BCR
        // count 4. When the count reaches 0 the callers stop before another block_word could read
        // it back as 65,536.
        c.madr = m.cursor;
        c.bcr = (c.bcr & 0xFFFF0000u) | (m.words_left & 0xFFFF);
    }
    return true;
}

void finish_transfer(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    const u32 channel = kRowChannel[row];
    // Stopping leaves the cursor alone, and the CD branch below still needs it as the final
    // address.
    stop_machine(m);
    m.stage = 0;
    if (row == DSM_CD && !(regs(channel).chcr & kChcrFromRam))
        dma_cdrom_record_finish(m.cursor);
    else
        dma_complete_channel(channel);
}

// The block is done: the next block of a sync-mode-1 transfer follows, or the transfer ends.
void end_block(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    DmaChannelRegs &c = regs(kRowChannel[row]);
    // In sync mode 1 MADR moves on at each block end, so it holds the start of the next block. An
    // unchopped sync mode 0 transfer leaves MADR as programmed.
    if (sync_mode(c.chcr) == 1) {
        m.stage = 0;
        c.madr = m.cursor;
        // start_block has already counted this block, so 0 here means that it was the last one.
        if ((c.bcr >> 16) != 0)
            return;
    }
    finish_transfer(row);
}

// The budget limits the credit spent in this call, not the number of words. Credit only falls
// inside the loop, so start - m.credit is the amount spent so far. The call also ends when the
// device is not ready or a bus error stops the machine.
void run_block(int row, s64 budget)
{
    DmaSourceMachine &m = s_dsm[row];
    const s64 start = m.credit;
    while (m.running && m.credit > 0 && start - m.credit < budget) {
        if (!m.stage && !start_block(row))
            return;
        if (!block_word(row))
            return;
        if (m.words_left == 0)
            end_block(row);
    }
}

// ---- Linked-list machine ----

bool bounded_command(u32 word)
{
    const u32 top = word >> 24;
    return top == 0x00 || top == 0x01 || (top >= 0xE1 && top <= 0xE6);
}

// Reads one node header and prepares its payload. A kick with MADR already at 0xFFFFFF ends in a
// bus error here, because the list end is recognised only after a node has been processed.
bool start_node(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    DmaChannelRegs &c = regs(kChGpu);
    if ((c.chcr & kChcrFromRam) && !gpu_source_ready(row)) {
        m.held = 1;
        return false;
    }
    m.held = 0;
    const u32 node = c.madr;
    if (node & kBusErrorBit) {
        bus_error(row);
        return false;
    }
    const u32 header = ram_read(node & 0x1FFFFC);
    // MADR moves to the next node before the payload is sent; end_node relies on this. Header
    // 0x03012340 means three payload words at node + 4 and a next node at 0x012340.
    c.madr = header & kAddressBits;
    const u32 count = header >> 24;
    gpu_set_gp0_linked_list_node(node & 0x1FFFFC, count);
    m.node_count++;
    m.cursor = (node + 4) & kAddressBits;
    m.words_left = count;
    m.stage = 1;
    // A header costs 15 credits with payload and 10 without, so the 64 credits of a kick walk
    // seven empty nodes: the seventh starts with 4 left and ends at -6.
    m.credit -= count > 0 ? 15 : 10;
    return true;
}

bool payload_word(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    if (m.cursor & kBusErrorBit) {
        bus_error(row);
        return false;
    }
    const u32 address = ram_word_address(m.cursor);
    const u32 word = ram_read(address);
    // Outside the GPU runtime each payload word is tested, operands included, and one that fails
    // stops the process before it reaches the GPU.
    if (!source_gpu_runtime_active() && !bounded_command(word))
        dsm_fail("source GPU linked list: command outside the bounded profile");
    dma_ports()->gpu_set_gp0_source(address);
    dma_ports()->gpu_write_gp0(word);
    m.cursor = (m.cursor + 4) & kAddressBits;
    m.words_left--;
    m.credit -= 1;
    return true;
}

// Answers true when the node just finished ended the list.
bool end_node(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    m.stage = 0;
    if (regs(kChGpu).madr != kListEnd)
        return false;
    stop_machine(m);
    dma_complete_channel(kChGpu);
    return true;
}

// word_budget counts payload words; headers are free of it but still cost credit. One pass either
// starts a node or sends one word.
void run_ll(int row, u32 word_budget)
{
    DmaSourceMachine &m = s_dsm[row];
    u32 words = 0;
    while (m.running && m.credit > 0 && words < word_budget) {
        if (!m.stage) {
            if (!start_node(row))
                return;
        } else {
            if (!payload_word(row))
                return;
            words++;
        }
        // Tested after both branches, so a node without payload is finished in the pass that read
        // its header.
        if (m.stage && m.words_left == 0 && end_node(row))
            return;
    }
}

// ---- OTC machine ----

void run_otc(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    DmaChannelRegs &c = regs(kChOtc);
    while (m.running && m.credit > 0) {
        if (!m.stage) {
            // Without the trigger bit the machine stays running but held, and looks at the bit
            // again at the next serve.
            if (!(c.chcr & kChcrTrigger)) {
                m.held = 1;
                return;
            }
            m.node_count++;
            m.stage = 1;
            m.held = 0;
            m.blk_words = m.words_left = block_size(c.bcr);
            m.cursor = c.madr & kAddressBits;
        }
        if (m.cursor & kBusErrorBit) {
            bus_error(row);
            return;
        }
        // Each entry points to the word below it and the lowest gets the end marker. With MADR
        // 0x1008 and a count of 3, 0x1008 receives 0x1004, 0x1004 receives 0x1000 and 0x1000
        // receives 0xFFFFFF.
        const u32 value = m.words_left == 1 ? kListEnd : (m.cursor - 4) & 0x1FFFFF;
        ram_write(ram_word_address(m.cursor), value);
        m.cursor = (m.cursor - 4) & kAddressBits;
        m.words_left--;
        m.credit -= 1;
        if (m.words_left == 0) {
            // Clears running, which ends the loop, along with cursor and counters, while
            // served_until stays. This comes before the completion, so the row is already idle
            // when the channel reports it.
            clear_head(m);
            dma_complete_channel(kChOtc);
        }
    }
}

void run_row(int row)
{
    if (row == DSM_OTC)
        run_otc(row);
    else if (row == DSM_LL)
        run_ll(row, 0xFFFFFFFFu);
    else
        run_block(row, INT64_MAX);
}

// Runs a machine inside its channel's execution context; a still-running machine keeps no
// positive credit afterwards.
void run_in_context(int row)
{
    const DmaExecContext saved = enter(kRowChannel[row]);
    run_row(row);
    leave(saved);
    DmaSourceMachine &m = s_dsm[row];
    // Debt is kept: a machine left at -32 has 96 credits after the next 128-cycle grant.
    if (m.running && m.credit > 0)
        m.credit = 0;
}

// ---- Kick checks ----

u32 kick_words(const DmaChannelRegs &c)
{
    const u32 bs = block_size(c.bcr);
    if (sync_mode(c.chcr) != 1)
        return bs;
    const u32 ba = (c.bcr >> 16) ? (c.bcr >> 16) : 0x10000;
    const u64 words = (u64)bs * ba;
    return words > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)words;
}

// Runs before the machine's row is changed. It stops the process on a transfer the models do not
// cover, and otherwise opens the CD record or logs the SPU transfer.
void check_kick(int row, const DmaChannelRegs &c)
{
    if (row == DSM_LL && !(c.chcr & kChcrFromRam))
        dsm_fail("source GPU linked list: direction to RAM");
    // Bit 10 is the upper bit of the sync mode, so it is set for modes 2 and 3. Channel 2 in mode
    // 3 is routed to the upload row and is therefore rejected here too.
    if (row != DSM_OTC && row != DSM_LL && (c.chcr & (1u << 10)))
        dsm_fail("source DMA: SyncMode 2/3 outside channel 2");
    if (row == DSM_UPLOAD && sync_mode(c.chcr) == 1 && (c.chcr & kChcrFromRam)) {
        if (c.bcr == 0)
            dsm_fail("source GPU upload: the GPU is not expecting this many VRAM words");
        // The whole transfer is compared with what the GPU still expects, with zero fields read as
        // 65,536: 16 words by 8 blocks needs room for 128.
        if ((u64)block_size(c.bcr) * ((c.bcr >> 16) ? (c.bcr >> 16) : 0x10000) > gpu_dma_vram_upload_words())
            dsm_fail("source GPU upload: the GPU is not expecting this many VRAM words");
    }
    if (row == DSM_CD && !(c.chcr & kChcrFromRam))
        dma_cdrom_record_start(kick_words(c));
    if (row == DSM_SPU)
        audio_trace_event((c.chcr & kChcrFromRam) ? 8 : 11, kick_words(c), c.madr & 0x1FFFFC);
}

// The CPU waits edge by edge until no machine holds it.
void wait_out_halt()
{
    while (any_halting()) {
        const u64 now = psx_get_cycle_count();
        // Steps exactly to the next edge: at cycle 1000 it advances 24, to 1024. On an edge it
        // advances a full 128, so the loop always makes progress.
        psx_advance_cycles((u32)(DSM_SERVE_EDGE - (now & (DSM_SERVE_EDGE - 1))));
        dsm_service_edges(psx_get_cycle_count());
    }
}

// ---- Model selection ----

bool named(const char *value) { return value != nullptr && *value != '\0'; }

// Reads the models from the environment. An empty model variable counts as unset; an unknown name,
// or a model without PSX_INPUT_ROUTE_FILE, stops the process. Selecting a GPU model also turns on
// the SPU machine, and the linked list needs kind 2 or 3.
void select_models()
{
    s_models = Models{};
    const bool route = std::getenv("PSX_INPUT_ROUTE_FILE") != nullptr;
    const char *gpu = std::getenv("PSX_GPU_DMA_MODEL");
    if (named(gpu)) {
        if (std::strcmp(gpu, "octoshock-2.2.2-vram-upload") == 0)
            s_models.gpu_kind = 1;
        else if (std::strcmp(gpu, "octoshock-2.2.2-bounded-linked-list") == 0)
            s_models.gpu_kind = 2;
        else if (std::strcmp(gpu, "octoshock-2.2.2-bounded-quad") == 0)
            s_models.gpu_kind = 3;
        if (s_models.gpu_kind == 0 || !route)
            dsm_fail("invalid source GPU model or missing route");
        s_models.upload = s_models.spu = true;
        s_models.ll = s_models.gpu_kind >= 2;
    }
    const char *cd = std::getenv("PSX_CD_DMA_MODEL");
    if (named(cd)) {
        if (std::strcmp(cd, "octoshock-2.2.2") != 0 || !route)
            dsm_fail("invalid source CD model or missing route");
        s_models.cd = true;
    }
    const char *otc = std::getenv("PSX_INPUT_ROUTE_DMA_MODEL");
    if (named(otc)) {
        if (std::strcmp(otc, "octoshock-2.2.2-otc") != 0 || !route)
            dsm_fail("invalid source OTC model or missing route");
        s_models.otc = true;
    }
}

// ---- Stored forms ----

void row_write(u8 *p, const DmaSourceMachine &m)
{
    p[0] = m.running;
    p[1] = m.halts_cpu;
    p[2] = m.stage;
    p[3] = m.held;
    const u32 words[7] = {m.cursor, m.words_left, m.blk_words, m.blk_pos, m.node_count, m.link, (u32)m.credit};
    for (int i = 0; i < 7; i++)
        psx_le32_put(p + 4 + 4 * i, words[i]);
    psx_le64_put(p + 32, m.served_until);
}

DmaSourceMachine row_read(const u8 *p)
{
    DmaSourceMachine m{};
    m.running = p[0];
    m.halts_cpu = p[1];
    m.stage = p[2];
    m.held = p[3];
    m.cursor = psx_le32_get(p + 4);
    m.words_left = psx_le32_get(p + 8);
    m.blk_words = psx_le32_get(p + 12);
    m.blk_pos = psx_le32_get(p + 16);
    m.node_count = psx_le32_get(p + 20);
    m.link = psx_le32_get(p + 24);
    m.credit = (s32)psx_le32_get(p + 28);
    m.served_until = psx_le64_get(p + 32);
    return m;
}

// A machine row as the machines leave it: flags, 24-bit addresses, block sizes of a BCR, a credit
// inside its bounds, and a service time not past the clock that the record was taken at.
bool row_valid(psx_state::FieldCheck &c, int row, const DmaSourceMachine &m, u64 clock)
{
    c.item(kRowNames[row]);
    c.flag("running", m.running);
    c.flag("halts CPU", m.halts_cpu);
    c.flag("stage", m.stage);
    c.flag("held", m.held);
    // A stopped machine must have neither a block in progress nor a hold on the CPU; a stored hold
    // without a running machine would have nothing to release it.
    c.rule(m.running || (!m.halts_cpu && !m.stage), "stage", "is set on a machine that does not run");
    c.at_most("cursor", m.cursor, kAddressBits);
    c.at_most("link", m.link, kAddressBits);
    // 0x10000 itself is allowed, since that is what block_size returns for a zero count.
    c.at_most("words left", m.words_left, 0x10000);
    c.at_most("block words", m.blk_words, 0x10000);
    c.range("credit", m.credit, kCreditFloor, kCreditCap);
    c.at_most("served until", m.served_until, clock);
    c.no_item();
    return c.ok();
}

// Rows 5 and 6 of an "SMD1" tail: running, stage, cursor, words left, credit, served until.
constexpr u32 kShortRowBytes = 22;

// Packs two flag bytes, three words and a 64-bit clock into 22 bytes without padding. held,
// halts_cpu, the block fields, node_count and link are left out.
void short_row_write(u8 *p, const DmaSourceMachine &m)
{
    p[0] = m.running;
    p[1] = m.stage;
    psx_le32_put(p + 2, m.cursor);
    psx_le32_put(p + 6, m.words_left);
    psx_le32_put(p + 10, (u32)m.credit);
    psx_le64_put(p + 14, m.served_until);
}

DmaSourceMachine short_row_read(const u8 *p)
{
    DmaSourceMachine m{};
    m.running = p[0];
    m.stage = p[1];
    m.cursor = psx_le32_get(p + 2);
    m.words_left = psx_le32_get(p + 6);
    m.credit = (s32)psx_le32_get(p + 10);
    m.served_until = psx_le64_get(p + 14);
    return m;
}

bool same_short_fields(const DmaSourceMachine &a, const DmaSourceMachine &b)
{
    return a.running == b.running && a.stage == b.stage && a.cursor == b.cursor && a.words_left == b.words_left &&
           a.credit == b.credit && a.served_until == b.served_until;
}

// A machine holds the CPU only in the middle of a block and with CHCR bits 8 to 10 clear, that is
// in sync mode 0 without chopping. The linked list never holds it.
bool halts_by_rule(int row, const DmaSourceMachine &m)
{
    if (row == DSM_LL)
        return false;
    return m.running && m.stage && m.words_left != 0 && !(regs(kRowChannel[row]).chcr & kChcrSyncBits);
}

// An MDEC row known only from an "SMD1" tail gets the rest from the channel registers.
void complete_mdec_row(int row, DmaSourceMachine &m)
{
    const DmaChannelRegs &c = regs(kRowChannel[row]);
    m.blk_words = block_size(c.bcr);
    m.blk_pos = m.blk_words > m.words_left ? m.blk_words - m.words_left : 0;
    m.link = c.madr & kAddressBits;
    m.halts_cpu = halts_by_rule(row, m) ? 1 : 0;
}

// Holds a parsed tail until all checks have passed, so a rejected tail leaves the live machines
// untouched.
struct TailImage {
    DmaSourceMachine rows[DSM_ROWS];
    u32 wait_live, wait_published;
    u64 mdec_clock;
};

constexpr u32 kSmd1Magic = 0x31444D53; // "SMD1"
constexpr u32 kSdb1Magic = 0x31424453; // "SDB1"

// The layout is a 4-byte tag, the 8-byte MDEC clock and two 22-byte rows.
bool parse_smd1(const u8 *p, TailImage &img, u64 clock)
{
    psx_state::FieldCheck c("DMA");
    if (!c.rule(psx_le32_get(p) == kSmd1Magic, "MDEC tail tag", "is missing"))
        return false;
    img.mdec_clock = psx_le64_get(p + 4);
    img.rows[DSM_MDEC_IN] = short_row_read(p + 12);
    img.rows[DSM_MDEC_OUT] = short_row_read(p + 12 + kShortRowBytes);
    return row_valid(c, DSM_MDEC_IN, img.rows[DSM_MDEC_IN], clock) &&
           row_valid(c, DSM_MDEC_OUT, img.rows[DSM_MDEC_OUT], clock);
}

// The machines, their waits and the MDEC clock at p (the wire record's layout).
bool parse_machines(psx_state::FieldCheck &c, const u8 *p, TailImage &img)
{
    img.wait_live = psx_le32_get(p + 280);
    img.wait_published = psx_le32_get(p + 284);
    // The clock has to be read before the rows, because each row's served_until is checked against
    // it.
    img.mdec_clock = psx_le64_get(p + 288);
    c.at_most("live wait", img.wait_live, kMaxWait);
    c.at_most("published wait", img.wait_published, kMaxWait);
    for (int r = 0; r < DSM_ROWS; r++) {
        img.rows[r] = row_read(p + 40 * r);
        row_valid(c, r, img.rows[r], img.mdec_clock);
    }
    return c.ok();
}

bool parse_sdb1(const u8 *p, TailImage &img)
{
    psx_state::FieldCheck c("DMA");
    c.rule(psx_le32_get(p) == kSdb1Magic, "machines tail tag", "is missing");
    // The selected models must match exactly: a row stored for a machine that this configuration
    // lacks could not be kicked or continued in the same way.
    c.rule(psx_le32_get(p + 4) == dsm_flags(), "machines tail models", "0x%X differ from this configuration's 0x%X",
           psx_le32_get(p + 4), dsm_flags());
    c.rule(psx_le32_get(p + 8) == g_psx_ram_size, "machines tail RAM size", "%u is not this machine's %u",
           psx_le32_get(p + 8), g_psx_ram_size);
    return c.ok() && parse_machines(c, p + 12, img);
}

// Flips the lowest bit of the named field and returns 1, or returns 0 for an unknown name.
// served_until is handled apart from the table because it is 64 bits wide.
u32 perturb_row_field(DmaSourceMachine &m, const char *field)
{
    struct Field {
        const char *name;
        u8 *byte;
        u32 *word;
    };
    const Field fields[] = {
        {"running", &m.running, nullptr},     {"halts_cpu", &m.halts_cpu, nullptr},
        {"stage", &m.stage, nullptr},         {"held", &m.held, nullptr},
        {"cursor", nullptr, &m.cursor},       {"words_left", nullptr, &m.words_left},
        {"blk_words", nullptr, &m.blk_words}, {"blk_pos", nullptr, &m.blk_pos},
        {"node_count", nullptr, &m.node_count}, {"link", nullptr, &m.link},
        {"credit", nullptr, reinterpret_cast<u32 *>(&m.credit)},
    };
    for (const Field &f : fields) {
        if (std::strcmp(field, f.name) != 0)
            continue;
        if (f.byte)
            *f.byte ^= 1;
        else
            *f.word ^= 1;
        return 1;
    }
    if (std::strcmp(field, "served_until") == 0) {
        m.served_until ^= 1;
        return 1;
    }
    return 0;
}

// The MDEC's reference model keeps the timing only when it runs in slices of at most 128 cycles
// (credit above 128 is lost), and one advance of more than a million cycles stops the process, so
// a long lag (an exact service, a loaded state) is never handed over in one piece. After 4,096
// slices the model has used every word its input FIFO held (at most 32, each completing at most
// two blocks), so each further slice would only top its credit up to the cap: one more slice
// stands for all of them, and a lag of any size costs at most 4,097 calls.
void advance_mdec_model(u64 cycle)
{
    for (u32 slices = 0; s_mdec_clock < cycle; slices++) {
        const u64 rest = cycle - s_mdec_clock;
        // A lag of 300 cycles is handed over as 128, 128 and 44.
        const u32 step = rest < DSM_SERVE_EDGE ? (u32)rest : DSM_SERVE_EDGE;
        mdec_source_advance(step);
        s_mdec_clock = slices < kMdecSliceLimit ? s_mdec_clock + step : cycle;
    }
}

} // namespace

extern "C" {

void dma_source_init(void)
{
    select_models();
    const u64 now = psx_get_cycle_count();
    std::memset(s_dsm, 0, sizeof s_dsm);
    // Starting the clocks at the current cycle keeps the first serve from granting credit for the
    // time before initialisation.
    for (DmaSourceMachine &m : s_dsm)
        m.served_until = now;
    s_mdec_clock = now;
    s_wait_live = 0;
    g_dma_cpu_read_wait = 0;
    g_dma_source_cpu_attention = 0;
    s_write_serviced = 0;
    std::memset(s_initiator_pc, 0, sizeof s_initiator_pc);
}

// Returns the row that would run the channel as its registers stand, or -1 when no model covers
// it. Channel 2 goes to the linked list in sync mode 2 and to upload in any other mode.
int dsm_kick_machine(u32 channel)
{
    int row = -1;
    switch (channel) {
    case kChMdecIn: row = DSM_MDEC_IN; break;
    case kChMdecOut: row = DSM_MDEC_OUT; break;
    case kChGpu: row = sync_mode(regs(kChGpu).chcr) == 2 ? DSM_LL : DSM_UPLOAD; break;
    case kChCdrom: row = DSM_CD; break;
    case kChSpu: row = DSM_SPU; break;
    case kChOtc: row = DSM_OTC; break;
    default: return -1;
    }
    return row_exists(row) ? row : -1;
}

void dma_source_kick(int row)
{
    const u32 channel = kRowChannel[row];
    g_dma_exec_depth++;
    // Must be stored before run_in_context, which passes it on as the initiator of this transfer
    // and of its later serves.
    s_initiator_pc[channel] = g_debug_last_store_pc;
    check_kick(row, regs(channel));
    DmaSourceMachine &m = s_dsm[row];
    clear_head(m);
    m.running = 1;
    m.credit = kKickCredit;
    // The next grant counts from the kick: a kick at cycle 1000 receives 24 credits at edge 1024.
    m.served_until = psx_get_cycle_count();
    run_in_context(row);
    dsm_eval_halt_stall();
    g_dma_exec_depth--;
    // Checked after the depth is restored, since the wait advances guest time and serves the
    // machines again. With the GPU runtime active the kick returns at once, and the hold shows
    // through dma_cpu_source_halted.
    if (m.halts_cpu && !source_gpu_runtime_active())
        wait_out_halt();
}

// Stops a machine early. A block under way is continued on a fresh credit of 2,048, which may not
// be enough to finish it; a machine between blocks, and OTC at any point, stops where it is. The
// linked list may run on into further nodes and can complete normally on the way.
void dma_source_stop(int row)
{
    DmaSourceMachine &m = s_dsm[row];
    const DmaExecContext saved = enter(kRowChannel[row]);
    if (m.stage && row != DSM_OTC) {
        m.credit = (s32)kStopBudget;
        if (row == DSM_LL) {
            run_ll(row, kStopBudget);
        } else {
            // Only the words of the block in progress move: the machine stops before a new one.
            while (m.running && m.stage && m.credit > 0 && block_word(row) && m.words_left > 0) {
            }
        }
    }
    leave(saved);
    // A machine that met a bus error is no longer running and has dropped its record already, so
    // the record is not dropped twice.
    if (row == DSM_CD && m.running)
        dma_cdrom_record_drop();
    stop_machine(m);
}

int dsm_row_running(int row) { return row >= 0 && row < DSM_ROWS && s_dsm[row].running; }

const DmaSourceMachine *dsm_row(int row) { return row >= 0 && row < DSM_ROWS ? &s_dsm[row] : nullptr; }

void dsm_service_edges(u64 cycle)
{
    // First edge after the newest service time. If that is 1000 and the call asks for 1300, the
    // edges 1024, 1152 and 1280 are served and the last 20 cycles wait.
    const u64 next = (last_served() & ~(u64)(DSM_SERVE_EDGE - 1)) + DSM_SERVE_EDGE;
    if (cycle < next)
        return;
    // With nothing to run, the clocks jump straight to the last edge. That edge is not before
    // next, so no row's clock moves back; the MDEC clock may be ahead and is checked separately.
    if (!any_running() && !mdec_model_on()) {
        const u64 edge = cycle & ~(u64)(DSM_SERVE_EDGE - 1);
        for (DmaSourceMachine &m : s_dsm)
            m.served_until = edge;
        if (s_mdec_clock < edge)
            s_mdec_clock = edge;
        dsm_eval_halt_stall();
        return;
    }
    for (u64 edge = next; edge <= cycle; edge += DSM_SERVE_EDGE)
        dsm_serve_at(edge);
}

void dsm_serve_at(u64 cycle)
{
    g_dma_exec_depth++;
    // The MDEC model is brought to this cycle before the machines run, so the MDEC rows ask about
    // its present state and not that of the last serve.
    if (mdec_model_on())
        advance_mdec_model(cycle);
    else if (s_mdec_clock < cycle)
        s_mdec_clock = cycle;
    for (int row : kServeOrder) {
        DmaSourceMachine &m = s_dsm[row];
        // A row that was kicked or served at this cycle gets no second grant for the same time.
        if (m.served_until >= cycle)
            continue;
        if (m.running) {
            const u64 gap = cycle - m.served_until;
            const s64 grant = gap < (u64)kCreditCap ? (s64)gap : kCreditCap;
            const s64 credit = (s64)m.credit + grant;
            m.credit = (s32)(credit > kCreditCap ? kCreditCap : credit);
        }
        m.served_until = cycle;
        if (m.running)
            run_in_context(row);
    }
    dsm_eval_halt_stall();
    g_dma_exec_depth--;
}

void dsm_eval_halt_stall(void)
{
    // The flags are refreshed first because any_halting below reads them.
    for (int row = 0; row < DSM_ROWS; row++)
        s_dsm[row].halts_cpu = halts_by_rule(row, s_dsm[row]) ? 1 : 0;
    u32 wait = 0;
    const DmaSourceMachine &up = s_dsm[DSM_UPLOAD];
    const DmaChannelRegs &c = regs(kChGpu);
    // Reads are slowed only by an unchopped sync mode 1 transfer on the upload row while nothing
    // holds the CPU outright. The test for a zero block size also keeps bs - 1 from wrapping.
    if (up.running && sync_mode(c.chcr) == 1 && !(c.chcr & kChcrChop) && !any_halting() && (c.bcr & 0xFFFF) != 0) {
        const bool ready = !(c.chcr & kChcrFromRam) || gpu_dma_source_ll_ready() > 0;
        if (ready) {
            const u32 bs = c.bcr & 0xFFFF;
            // A block of 16 words gives a wait of 15; a block of 300 is capped at 200.
            wait = bs - 1 < kMaxWait ? bs - 1 : kMaxWait;
        }
    }
    s_wait_live = wait;
    if (!source_gpu_runtime_active())
        g_dma_cpu_read_wait = wait;
    publish_cpu_attention();
}

// Serves the passed edges one at a time and then the remainder, so the machines stand exactly at
// cycle. If nothing was left to serve, the halt and wait state is still refreshed.
void dma_source_gpu_service_at(u64 cycle)
{
    dsm_service_edges(cycle);
    if (last_served() < cycle)
        dsm_serve_at(cycle);
    else
        dsm_eval_halt_stall();
}

// Grants the whole gap in one piece instead of edge by edge. Since unused credit is dropped after
// each serve, the two ways can move different numbers of words when a device was not ready.
void dma_source_gpu_service_at_exact(u64 cycle)
{
    if (last_served() < cycle)
        dsm_serve_at(cycle);
    else
        dsm_eval_halt_stall();
}

void dma_source_mdec_service_at_exact(u64 cycle) { dma_source_gpu_service_at_exact(cycle); }

// Brings the machines up to the present before a register changes, so time already passed is spent
// under the old values. Nested calls only raise the count; the outermost one serves. Each call
// needs a matching dma_source_after_write, or later writes go unserved.
void dma_source_before_write(void)
{
    if (s_write_serviced++ != 0)
        return;
    if (source_gpu_runtime_active())
        hook_source_gpu_runtime_dma_write();
    else
        dma_source_gpu_service_at(psx_get_cycle_count());
}

// The register may have changed block size, sync mode or chopping, so the hold and the wait are
// worked out again after each write. The count does not go below zero on an unmatched call.
void dma_source_after_write(void)
{
    if (s_write_serviced > 0)
        s_write_serviced--;
    dsm_eval_halt_stall();
}

u32 dma_cpu_read_penalty(void) { return g_dma_cpu_read_wait; }

void dma_cpu_read_wait_boundary(void)
{
    g_dma_cpu_read_wait = s_wait_live;
    publish_cpu_attention();
}

int dma_cpu_source_halted(void) { return any_halting() ? 1 : 0; }

int dma_source_transfer_active(void) { return any_running() ? 1 : 0; }

// Bits are channel numbers, not rows: a running upload or linked list both set bit 2, a running
// OTC sets bit 6.
u32 dma_source_transfer_active_mask(void)
{
    u32 mask = 0;
    for (int row = 0; row < DSM_ROWS; row++) {
        if (s_dsm[row].running)
            mask |= 1u << kRowChannel[row];
    }
    return mask;
}

void dma_source_dma_live(s32 *upload, s32 *ll, s32 *spu)
{
    if (upload)
        *upload = s_dsm[DSM_UPLOAD].running;
    if (ll)
        *ll = s_dsm[DSM_LL].running;
    if (spu)
        *spu = s_dsm[DSM_SPU].running;
}

int dma_src_active(void)
{
    // The SPU flag needs no test of its own, because select_models sets it only together with
    // upload.
    return s_models.upload || s_models.ll || s_models.cd || s_models.otc || mdec_model_on();
}

// The GPU kind takes bits 0 and 1. Kind 3 with the CD model gives 3 + 4 + 16 = 0x17 while the GPU
// runtime is off. The MDEC model has no bit, so with that model alone the value is 0.
u32 dsm_flags(void)
{
    return s_models.gpu_kind | (s_models.cd ? 1u << 2 : 0) | (s_models.otc ? 1u << 3 : 0) |
           (s_models.spu ? 1u << 4 : 0) | (source_gpu_runtime_active() ? 1u << 5 : 0);
}

// Returns 1 to 128, with 128 when the clock stands on an edge, or 0xFFFFFFFF when no machine or
// MDEC model needs serving.
u32 dma_source_cycles_to_edge(void)
{
    if (!any_running() && !mdec_model_on())
        return 0xFFFFFFFFu;
    return DSM_SERVE_EDGE - (u32)(psx_get_cycle_count() & (DSM_SERVE_EDGE - 1));
}

// Tells whether a transfer now running could raise an interrupt on completion. DICR needs bit 23
// and the channel's enable bit, which for channel 3 is bit 19.
int dma_source_irq_candidate(u32 dicr)
{
    if (!(dicr & (1u << 23)))
        return 0;
    for (int row = 0; row < DSM_ROWS; row++) {
        if (s_dsm[row].running && (dicr & (1u << (16 + kRowChannel[row]))))
            return 1;
    }
    return 0;
}

u32 dma_src_wire_bytes(void) { return DSM_WIRE_BYTES; }

// The seven rows fill bytes 0 to 279; the live wait, published wait and MDEC clock follow, 296
// bytes in all.
void dma_src_wire_write(u8 *out)
{
    for (int r = 0; r < DSM_ROWS; r++)
        row_write(out + 40 * r, s_dsm[r]);
    psx_le32_put(out + 280, s_wait_live);
    psx_le32_put(out + 284, g_dma_cpu_read_wait);
    psx_le64_put(out + 288, s_mdec_clock);
}

int dma_src_wire_validate(const u8 *data, u32 length)
{
    if (data == nullptr || length != DSM_WIRE_BYTES)
        return 0;
    psx_state::FieldCheck c("DMA reference");
    TailImage img{};
    return parse_machines(c, data, img) ? 1 : 0;
}

// The record is validated as a whole before any state is written, so a bad one changes nothing.
// The CPU attention flag is not stored and is derived again at the end.
int dma_src_wire_read(const u8 *data, u32 length)
{
    if (!dma_src_wire_validate(data, length))
        return 0;
    for (int r = 0; r < DSM_ROWS; r++)
        s_dsm[r] = row_read(data + 40 * r);
    s_wait_live = psx_le32_get(data + 280);
    g_dma_cpu_read_wait = psx_le32_get(data + 284);
    s_mdec_clock = psx_le64_get(data + 288);
    publish_cpu_attention();
    return 1;
}

int dma_src_perturb(const char *name)
{
    if (name == nullptr)
        return 0;
    g_dma_source_cpu_attention = 1; // whatever field changes, the boundary looks again
    if (std::strcmp(name, "wait.live") == 0) {
        s_wait_live ^= 1;
        return 1;
    }
    if (std::strcmp(name, "wait.published") == 0) {
        g_dma_cpu_read_wait ^= 1;
        return 1;
    }
    if (std::strcmp(name, "mdec.clock") == 0) {
        s_mdec_clock ^= 1;
        return 1;
    }
    const char *dot = std::strchr(name, '.');
    if (dot == nullptr)
        return 0;
    for (int r = 0; r < DSM_ROWS; r++) {
        const size_t length = std::strlen(kRowNames[r]);
        // Comparing the length as well as the characters demands the full row name before the dot,
        // so "mdec.cursor" does not match "mdec_in".
        if ((size_t)(dot - name) == length && std::strncmp(name, kRowNames[r], length) == 0)
            return (int)perturb_row_field(s_dsm[r], dot + 1);
    }
    return 0;
}

// Zero, one or both parts, depending on the present models. The MDEC part is tied to the MDEC
// model, the machines part to dsm_flags.
u32 dma_source_tail_bytes(void)
{
    return (mdec_model_on() ? DSM_SMD1_BYTES : 0) + (dsm_flags() != 0 ? DSM_SDB1_BYTES : 0);
}

// Writes the MDEC part first and the machines part after it. With both present the MDEC rows and
// clock are stored twice, and dma_source_tail_read checks that the copies agree.
void dma_source_tail_write(u8 *out)
{
    if (mdec_model_on()) {
        psx_le32_put(out, kSmd1Magic);
        psx_le64_put(out + 4, s_mdec_clock);
        short_row_write(out + 12, s_dsm[DSM_MDEC_IN]);
        short_row_write(out + 12 + kShortRowBytes, s_dsm[DSM_MDEC_OUT]);
        out += DSM_SMD1_BYTES;
    }
    if (dsm_flags() == 0)
        return;
    psx_le32_put(out, kSdb1Magic);
    psx_le32_put(out + 4, dsm_flags());
    psx_le32_put(out + 8, g_psx_ram_size);
    for (int r = 0; r < DSM_ROWS; r++)
        row_write(out + 12 + 40 * r, s_dsm[r]);
    psx_le32_put(out + 292, s_wait_live);
    psx_le32_put(out + 296, g_dma_cpu_read_wait);
    psx_le64_put(out + 300, s_mdec_clock);
}

// Returns 1 when the tail fits this configuration, and with apply 0 it checks without changing
// anything. The length must be exactly what the present models would write, so an empty tail
// passes only when no model is on.
int dma_source_tail_read(const u8 *data, u32 length, int apply)
{
    const bool smd = mdec_model_on();
    const bool sdb = dsm_flags() != 0;
    if (length != dma_source_tail_bytes() || (length != 0 && data == nullptr))
        return 0;
    if (length == 0)
        return 1;
    TailImage img{};
    TailImage smd_img{};
    if (sdb && !parse_sdb1(data + (smd ? DSM_SMD1_BYTES : 0), img))
        return 0;
    if (smd) {
        const u64 clock = sdb ? img.mdec_clock : 0xFFFFFFFFFFFFFFFFull;
        if (!parse_smd1(data, smd_img, clock))
            return 0;
        const bool agree = !sdb || (same_short_fields(smd_img.rows[DSM_MDEC_IN], img.rows[DSM_MDEC_IN]) &&
                                    same_short_fields(smd_img.rows[DSM_MDEC_OUT], img.rows[DSM_MDEC_OUT]) &&
                                    smd_img.mdec_clock == img.mdec_clock);
        if (!agree)
            return 0;
        if (!sdb) {
            // Only the MDEC rows and clock are known in this case; the other five rows and both
            // waits stay zero.
            img = smd_img;
            complete_mdec_row(DSM_MDEC_IN, img.rows[DSM_MDEC_IN]);
            complete_mdec_row(DSM_MDEC_OUT, img.rows[DSM_MDEC_OUT]);
        }
    }
    if (apply) {
        // Reached only after every check, and the attention flag is recomputed last because it
        // depends on the rows and both waits.
        std::memcpy(s_dsm, img.rows, sizeof s_dsm);
        s_wait_live = img.wait_live;
        g_dma_cpu_read_wait = img.wait_published;
        s_mdec_clock = img.mdec_clock;
        publish_cpu_attention();
    }
    return 1;
}

} // extern "C"
