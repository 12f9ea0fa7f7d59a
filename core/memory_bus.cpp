// The bus: every guest load and store, whichever code issues it, passes through here. RAM is the
// hot path (two comparisons and a mask); devices are caught up to the current cycle only on I/O.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "core/debug_words.h"
#include "core/dma.h"
#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/game_started.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory_internal.h"
#include "core/mod_arena.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/reference_gpu_port.h"
#include "core/text_source_guard.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "geometry/pgxp.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"

// While this is nonzero, raw_store records the address and value of each store that reaches it.
// Only a word store leaves a real address; narrower ones leave 0xFFFFFFFF, so they cannot match a
// watched word address.
s32 g_psx_track_last_store = 0;
u32 g_guest_last_store_addr = 0;
u32 g_guest_last_store_val = 0;
u64 g_guest_store_count = 0;
u64 g_mmio_access_count = 0;
u64 g_io_openbus_reads = 0;
u64 g_io_openbus_writes = 0;

static MemoryBusCounters s_counters;
// A depth and not a flag, so that a host store made inside another one does not end the outer
// one's exemption from cache isolation.
int g_mem_host_store_depth = 0;
// Set while a lockstep-recorded access is carried out, so that a bus access made from inside it is
// performed but not recorded as a second one.
static int s_lockstep_op = 0;

static ImaskTraceEntry s_imask_trace[PSX_IMASK_TRACE_ENTRIES];
// Index of the slot to be overwritten next. The total beside it keeps counting past the ring size,
// which is how a reader can tell whether the ring has wrapped.
static u32 s_imask_trace_next = 0;
static u64 s_imask_trace_total = 0;
static u32 s_imask_bit7_set = 0;
static u32 s_imask_bit7_clear = 0;

static WordWatchEntry s_word_watch[PSX_WORD_WATCH_ENTRIES];
static u64 s_word_watch_seq = 0;

// -1 means that the environment has not been read yet; afterwards it holds 0 or 1.
static int s_card_evcb_protect = -1;

// I/O register map.
constexpr u32 kMemCtrlBase = 0x1F801000u;
// The End bounds are exclusive: each names the first address after its block.
constexpr u32 kMemCtrlEnd = 0x1F801040u;
constexpr u32 kSioBase = 0x1F801040u;
constexpr u32 kSioEnd = 0x1F801060u;
// Byte reads reach the SIO only below this bound; from here to kSioEnd they count as open bus,
// while halfword and word reads are still served.
constexpr u32 kSioByteEnd = 0x1F801050u;
constexpr u32 kRamSizeReg = 0x1F801060u;
constexpr u32 kIStat = 0x1F801070u;
constexpr u32 kIMask = 0x1F801074u;
constexpr u32 kDmaBase = 0x1F801080u;
constexpr u32 kDmaEnd = 0x1F801100u;
constexpr u32 kTimersBase = 0x1F801100u;
constexpr u32 kTimersEnd = 0x1F801130u;
constexpr u32 kCdromBase = 0x1F801800u;
constexpr u32 kCdromEnd = 0x1F801810u;
constexpr u32 kGp0 = 0x1F801810u;
constexpr u32 kGp1 = 0x1F801814u;
constexpr u32 kMdecBase = 0x1F801820u;
constexpr u32 kMdecEnd = 0x1F801828u;
constexpr u32 kSpuBase = 0x1F801C00u;
constexpr u32 kSpuEnd = 0x1F802000u;
constexpr u32 kExpansion2Base = 0x1F802000u;
constexpr u32 kExpansion2End = 0x1F803000u;

// Where the BIOS copies code from ROM into RAM: kernel at 0x500 from ROM 0x10000, shell at
// 0x30000 from ROM 0x18000. A few filters trust stores only while that code is unmodified.
constexpr u32 kKernelRamBase = 0x500u;
constexpr u32 kKernelRomBase = 0x10000u;
constexpr u32 kShellRamBase = 0x30000u;
constexpr u32 kShellRomBase = 0x18000u;
constexpr u32 kShellPacketWriterPc = 0x80050B1Cu;

// Four bytes need their own case, because shifting a 32-bit value by 32 is undefined. One byte
// gives 0xFF and two give 0xFFFF.
static inline u32 width_mask(u32 size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u; }
static inline int dma_executing(void) { return g_dma_exec_depth != 0; }

// ---- Code integrity checks used by the filters ----

static int code_intact(u32 pc, u32 ram_base, u32 rom_base)
{
    // Both segments and mirrors fold to one RAM offset. For the shell writer at 0x80050B1C, p is
    // 0x50B1C, which lies 0x20B1C past the shell's RAM base, so it is compared with ROM offset
    // 0x38B1C.
    u32 p = pc & g_psx_ram_mask & 0x1FFFFFFFu;
    if (p < ram_base || p + 4 > g_psx_ram_size)
        return 0;
    u32 rom_off = rom_base + (p - ram_base);
    if (rom_off + 4 > PSX_BIOS_ROM_BYTES)
        return 0;
    // Only the one instruction at pc is compared. Once a game has put other code there the words
    // differ, and the filter that asked stays out of the way.
    return std::memcmp(g_mem_ram + p, g_mem_bios + rom_off, 4) == 0;
}

static int kernel_code_intact(u32 pc) { return code_intact(pc, kKernelRamBase, kKernelRomBase); }
static int shell_code_intact(u32 pc) { return code_intact(pc, kShellRamBase, kShellRomBase); }

// ---- Device I/O ----

static void count_open_bus_read(u32 phys, int exempt_expansion2)
{
    // Expansion 2 accesses go uncounted when the caller asks for it: the word and byte paths do,
    // the halfword path does not.
    if (!(exempt_expansion2 && phys >= kExpansion2Base && phys < kExpansion2End))
        ++g_io_openbus_reads;
}

static void count_open_bus_write(u32 phys, int exempt_expansion2)
{
    if (!(exempt_expansion2 && phys >= kExpansion2Base && phys < kExpansion2End))
        ++g_io_openbus_writes;
}

static void count_mmio_access(void)
{
    ++g_mmio_access_count;
    s_counters.shadow_mmio_hits += g_ls_shadow_mmio_watch;
}

static void io_enter(void)
{
    // Devices must be caught up before the register is touched, or the access would see or change
    // the state of an earlier cycle.
    psx_devices_mmio_sync();
    count_mmio_access();
}

// The interrupt status and mask change only when a device meets an event or the guest writes
// them, so reading them needs the devices caught up only when an event is due.
static int interrupt_register(u32 phys) { return (phys & ~7u) == kIStat; }

static u32 io_read_word(u32 phys)
{
    // The first matching range wins, and an address that matches none falls through to the
    // open-bus count and reads as 0.
    if (phys >= kMemCtrlBase && phys < kMemCtrlEnd)
        return g_mem_control_regs[(phys - kMemCtrlBase) >> 2];
    if (phys >= kSioBase && phys < kSioEnd)
        return sio_read(phys);
    if (phys == kRamSizeReg)
        return g_mem_ram_size_reg;
    if (phys == kIStat)
        return interrupts_read_istat();
    if (phys == kIMask)
        return i_mask;
    if (phys >= kDmaBase && phys < kDmaEnd)
        return dma_read(phys);
    if (phys >= kTimersBase && phys < kTimersEnd)
        return timers_read(phys);
    // The four CD-ROM registers repeat through the 16-byte block: 0x1F801806 reads register 2.
    if (phys >= kCdromBase && phys < kCdromEnd)
        return cdrom_read(kCdromBase + (phys & 3));
    if (phys == kGp0)
        return gpu_read_gpuread();
    if (phys == kGp1)
        return gpu_read_gpustat();
    if (phys == kMdecBase || phys == kMdecBase + 4)
        return mdec_read(phys);
    if (phys >= kSpuBase && phys < kSpuEnd)
        return spu_read(phys);
    count_open_bus_read(phys, 1);
    return 0;
}

// Halfword and byte reads share the lane rules; `size` is 2 or 1.
static u32 io_read_narrow(u32 phys, u32 size)
{
    // The lane is the bit position of the addressed part within its aligned word: a halfword at
    // offset 2 gives 16, a byte at offset 3 gives 24.
    const u32 lane = size == 2 ? (phys & 2) * 8 : (phys & 3) * 8;
    const u32 aligned = phys & ~3u;
    // Higher lanes are still present in the shifted result here and below; io_read masks them off
    // for every path.
    if (phys >= kMemCtrlBase && phys < kMemCtrlEnd)
        return g_mem_control_regs[(aligned - kMemCtrlBase) >> 2] >> lane;
    if (phys >= kSioBase && phys < kSioEnd) {
        // A halfword keeps its own address, while a byte read asks for the aligned register and is
        // not shifted, so a byte at 0x1F801045 gets the low byte of what 0x1F801044 returns.
        if (size == 2)
            return sio_read(phys);
        if (phys < kSioByteEnd)
            return sio_read(aligned);
        count_open_bus_read(phys, 0);
        return 0;
    }
    if (aligned == kRamSizeReg)
        return g_mem_ram_size_reg >> lane;
    // The upper bound turns away a halfword at offset 3, which would run past the register; it
    // ends up as an open-bus read.
    if (aligned == kIStat && (size == 1 || phys <= kIStat + 2))
        return interrupts_read_istat() >> lane;
    if (aligned == kIMask && (size == 1 || phys <= kIMask + 2))
        return i_mask >> lane;
    if (phys >= kDmaBase && phys < kDmaEnd)
        return dma_read(aligned) >> lane;
    if (phys >= kTimersBase && phys < kTimersEnd) {
        // Timers answer halfwords at their own address, and byte reads get 0 and count as open
        // bus. The SPU below follows the same rule.
        if (size == 2)
            return timers_read(phys);
        count_open_bus_read(phys, 0);
        return 0;
    }
    // Only bytes are served here: a halfword read of the CD-ROM block falls to the open-bus count.
    if (phys >= kCdromBase && phys < kCdromEnd && size == 1)
        return cdrom_read(kCdromBase + (phys & 3));
    if (phys >= kMdecBase && phys < kMdecEnd)
        return mdec_read(aligned) >> lane;
    if (phys >= kSpuBase && phys < kSpuEnd) {
        if (size == 2)
            return spu_read(phys);
        count_open_bus_read(phys, 0);
        return 0;
    }
    count_open_bus_read(phys, size == 1);
    return 0;
}

static u32 io_read(u32 phys, u32 size)
{
    // A read refused during a render pass returns before the sync and the counters, so it neither
    // advances the devices nor appears in the trace.
    if (g_psx_render_pass_active && !hook_render_pass_mmio_read_allowed(phys, size))
        return 0;
    if (interrupt_register(phys)) {
        psx_devices_status_read_sync();
        count_mmio_access();
    } else {
        io_enter();
    }
    // Masking here zero-extends narrow reads, so the trace and the guest see the same value.
    u32 value = (size == 4 ? io_read_word(phys) : io_read_narrow(phys, size)) & width_mask(size);
    hook_debug_server_trace_mmio_read(phys, value, size);
    return value;
}

static void istat_acknowledge(u32 value, u32 mask)
{
    // The mask names the bits the store covers, so a narrow store leaves the other lanes alone. A
    // nonzero result is counted as a VBlank acknowledgement.
    if (interrupts_write_istat(value, mask))
        ++s_counters.vblank_acks;
}

// Word and halfword stores replace the bits of their lanes. A byte store only sets the bits it
// writes as 1 (a byte 0x80 after 0x001 leaves 0x081): a store that enables one line through a
// byte never disables the others.
static void imask_write(u32 value, u32 mask, u32 width_bits)
{
    // The write returns the previous mask, and the new one is read back from i_mask, so the entry
    // shows what the register really holds and not what was asked for.
    const u32 old = interrupts_write_imask(value, mask);
    const u32 now = i_mask;
    ImaskTraceEntry &e = s_imask_trace[s_imask_trace_next];
    e.old_mask = old;
    e.new_mask = now;
    e.function = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width_bits = static_cast<u8>(width_bits);
    // These are edges, not levels: going from 0x081 to 0x001 sets bit7_cleared, while rewriting
    // 0x081 over itself sets neither. Being 0 or 1, they can be added straight to the counters
    // below.
    e.bit7_set = !(old & 0x80u) && (now & 0x80u);
    e.bit7_cleared = (old & 0x80u) && !(now & 0x80u);
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    s_imask_trace_next = (s_imask_trace_next + 1) % PSX_IMASK_TRACE_ENTRIES;
    ++s_imask_trace_total;
    s_imask_bit7_set += e.bit7_set;
    s_imask_bit7_clear += e.bit7_cleared;
}

// The BIOS shell writes GPU packets through one routine; attributing its words to the packet's
// RAM address (a0 - 4) lets texture tags and histories name the real source.
static u32 gp0_source_address(void)
{
    // Cheap tests come first and the code comparison last. If one fails, the word is attributed to
    // the GP0 port itself.
    if (!debug_cpu_ptr || g_debug_last_store_pc != kShellPacketWriterPc || !psx_bios_image_is_scph1001() ||
        !shell_code_intact(kShellPacketWriterPc))
        return kGp0;
    // The mask drops the segment and aligns to a word: a0 = 0x80100008 gives 0x00100004.
    u32 src = (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFFFCu;
    // An address inside the mod GPU-DMA memory is kept as it is, since folding it with the RAM
    // mask would name an unrelated RAM word.
    if (!psx_mod_gpu_dma_memory_contains(src, 4))
        src &= g_psx_ram_mask & 0x7FFFFFu;
    return src;
}

static void io_write_word(u32 phys, u32 value)
{
    if (phys >= kMemCtrlBase && phys < kMemCtrlEnd)
        g_mem_control_regs[(phys - kMemCtrlBase) >> 2] = value;
    else if (phys >= kSioBase && phys < kSioEnd)
        sio_write(phys, value);
    else if (phys == kRamSizeReg)
        g_mem_ram_size_reg = value;
    else if (phys == kIStat)
        istat_acknowledge(value, 0xFFFFFFFFu);
    else if (phys == kIMask)
        imask_write(value, 0xFFFFFFFFu, 32);
    else if (phys >= kDmaBase && phys < kDmaEnd)
        dma_write(phys, value);
    else if (phys >= kTimersBase && phys < kTimersEnd)
        timers_write(phys, value);
    else if (phys >= kCdromBase && phys < kCdromEnd)
        cdrom_write(kCdromBase + (phys & 3), value, 4);
    else if (phys == kGp0) {
        // The source has to be set before the word is sent, or the GPU would tie this word to the
        // address given for an earlier one.
        gpu_set_gp0_source(gp0_source_address());
        gpu_write_gp0(value);
    } else if (phys == kGp1)
        gpu_write_gp1(value);
    else if (phys == kMdecBase || phys == kMdecBase + 4)
        mdec_write(phys, value);
    else if (phys >= kSpuBase && phys < kSpuEnd)
        spu_write(phys, value);
    else
        count_open_bus_write(phys, 1);
}

static void io_write_narrow(u32 phys, u32 value, u32 size)
{
    // A byte 0x80 stored at 0x1F801075 gives lane 8, mask 0xFF00 and placed 0x8000. Registers that
    // take masked writes get the last two with the aligned address.
    const u32 lane = size == 2 ? (phys & 2) * 8 : (phys & 3) * 8;
    const u32 narrow = value & width_mask(size);
    const u32 mask = width_mask(size) << lane;
    const u32 placed = narrow << lane;
    const u32 aligned = phys & ~3u;
    if (phys >= kMemCtrlBase && phys < kMemCtrlEnd) {
        u32 &reg = g_mem_control_regs[(aligned - kMemCtrlBase) >> 2];
        // Only the addressed lane changes, and the rest of the register is kept.
        reg = (reg & ~mask) | placed;
    } else if (phys >= kSioBase && phys < kSioEnd)
        sio_write(size == 2 ? phys : aligned, narrow);
    else if (aligned == kRamSizeReg)
        g_mem_ram_size_reg = (g_mem_ram_size_reg & ~mask) | placed;
    else if (aligned == kIStat)
        istat_acknowledge(placed, mask);
    else if (aligned == kIMask)
        imask_write(placed, size == 1 ? placed : mask, 8 * size);
    else if (phys >= kDmaBase && phys < kDmaEnd)
        dma_write_masked(aligned, placed, mask);
    else if (phys >= kTimersBase && phys < kTimersEnd) {
        // A halfword goes straight to its register. A byte is merged with the current value first:
        // 0x12 at offset 1 of a register reading 0x3456 writes 0x1256.
        if (size == 2)
            timers_write(phys, narrow);
        else
            timers_write(aligned, (timers_read(aligned) & ~mask) | placed);
    } else if (phys >= kCdromBase && phys < kCdromEnd && size == 1)
        cdrom_write(kCdromBase + (phys & 3), narrow, 1);
    else if (phys >= kMdecBase && phys < kMdecEnd)
        mdec_write(aligned, (mdec_read(aligned) & ~mask) | placed);
    else if (phys >= kSpuBase && phys < kSpuEnd && size == 2)
        spu_write(phys, narrow);
    else
        count_open_bus_write(phys, size == 1);
}

static void io_write(u32 phys, u32 value, u32 size)
{
    // Writes take the full device sync even for the interrupt registers, where reads make do with
    // the status sync.
    io_enter();
    if (size == 4)
        io_write_word(phys, value);
    else
        io_write_narrow(phys, value, size);
    // Traced after the write has taken effect, with the value cut to the width of the store.
    hook_debug_server_trace_mmio_write(phys, value & width_mask(size), size);
}

// ---- Plain load ----

static u32 plain_load(u32 address, u32 size)
{
    // Tested before folding, because masking off the segment would turn 0xC0000010 into RAM offset
    // 0x10. Only a word read of cache control answers here; all other KSEG2 reads are counted and
    // give 0.
    if (address >= kKseg2Base) {
        if (address == PSX_CACHE_CONTROL_ADDR && size == 4)
            return g_mem_cache_control;
        ++g_mem_kseg2_reads;
        return 0;
    }
    u32 phys = psx_ram_offset(address);
    // mem_region leaves this pointing at the addressed bytes themselves, which is why the arena
    // case loads from offset 0.
    u8 *arena = nullptr;
    switch (mem_region(phys, size, &arena)) {
    case MEM_RAM: {
        u32 v = mem_load_bytes(g_mem_ram, phys, size, PSX_RAM_BUFFER_BYTES);
        // The watch covers word reads only and runs after the load, so that it can report the
        // value.
        if (size == 4 && g_ram_read_watch_active)
            hook_debug_server_trace_ram_read_watch(phys, v);
        return v;
    }
    case MEM_ARENA:
        return mem_load_bytes(arena, 0, size, size);
    case MEM_EXPANSION1:
        // An empty expansion port reads as all ones in the width asked for, such as 0xFFFF for a
        // halfword, unless the source GPU runtime is active, when it reads as 0.
        return source_gpu_runtime_active() ? 0 : width_mask(size);
    case MEM_SCRATCHPAD:
        return mem_load_bytes(g_mem_scratchpad, phys - kScratchpadBase, size, PSX_SCRATCHPAD_BYTES);
    case MEM_IO:
        return io_read(phys, size);
    case MEM_BIOS:
        return mem_load_bytes(g_mem_bios, phys - kBiosBase, size, PSX_BIOS_ROM_BYTES);
    case MEM_UNMAPPED:
        break;
    }
    return 0;
}

static inline u32 guest_load(u32 address, u32 size)
{
    // One test covers both optional layers, so an ordinary load pays for a single branch.
    if (__builtin_expect((g_ls_mode | static_cast<int>(g_ds_recording)) == 0, 1))
        return plain_load(address, size);
    // In mode 2 the hook supplies the value, and the bus touches neither memory nor devices.
    if (g_ls_mode == 2)
        return hook_ls_read_hook(address, size, 0);
    // Loads made by DMA or inside an exception are left out of the shard recording but still
    // carried out below.
    if (g_ds_recording && !dma_executing() && !psx_get_in_exception())
        hook_ds_note_read(address, size);
    // Mode 1 performs the real load first, because the hook needs its value. The flag is up only
    // around the load, in case a device read comes back to the bus. In an exception the load
    // happens but is not reported.
    if (g_ls_mode == 1 && !s_lockstep_op && g_ls_suppress_record == 0 && !dma_executing()) {
        s_lockstep_op = 1;
        u32 v = plain_load(address, size);
        s_lockstep_op = 0;
        if (!psx_get_in_exception())
            hook_ls_read_hook(address, size, v);
        return v;
    }
    return plain_load(address, size);
}

u32 psx_read_word(u32 address) { return guest_load(address, 4); }
u32 psx_read_half(u32 address) { return guest_load(address, 2); }
u32 psx_read_byte(u32 address) { return guest_load(address, 1); }
u32 psx_guest_read_word(u32 address) { return guest_load(address, 4); }
u32 psx_guest_read_half(u32 address) { return guest_load(address, 2); }
u32 psx_guest_read_byte(u32 address) { return guest_load(address, 1); }
u32 psx_peek_word_untraced(u32 address) { return plain_load(address, 4); }

// The arenas sit in expansion region 1 and above the largest RAM: none overlays the scratchpad or
// the ROM, so a byte there is always read from its backing array.
static_assert(PSX_MOD_ARENA_PHYS + PSX_MOD_ARENA_BYTES <= kScratchpadBase, "the mod arena stays below the scratchpad");
static_assert(PSX_GPU_DMA_ARENA_PHYS + PSX_GPU_DMA_ARENA_BYTES <= kExpansion1Base, "the GPU-DMA arena stays below expansion 1");

// The backing bytes of [address, address + length) when a byte load anywhere in it reads the
// array as it stands and nothing else sees the load: the bus untraced (no lockstep, no shard
// recording) and the whole range inside one mirror of RAM, the scratchpad or the ROM. Null otherwise.
static const u8 *plain_backing(u32 address, u32 length)
{
    // The length is compared with the room left below KSEG2, since address + length could wrap
    // past 4 GiB. The address test before it keeps that subtraction from going below zero.
    if ((g_ls_mode | static_cast<int>(g_ds_recording)) != 0 || length == 0 || address >= kKseg2Base ||
        length > kKseg2Base - address)
        return nullptr;
    const u32 first = address & kPhysMask;
    const u32 last = first + (length - 1);
    // A range may start near the top of one segment and run into the next, where physical
    // addresses start again from 0; such a range is not contiguous.
    if (last > kPhysMask)
        return nullptr;
    if ((first & 0x1F800000u) == 0 && (last & 0x1F800000u) == 0) {
        const u32 offset = first & g_psx_ram_mask;
        // Masking both ends detects a mirror crossing. With 2 MiB, 0x20 bytes from 0x1FFFF0 end at
        // masked offset 0x0F, and the difference is not 0x1F, so the caller reads byte by byte and
        // wraps correctly.
        return (last & g_psx_ram_mask) - offset == length - 1 ? g_mem_ram + offset : nullptr;
    }
    if (first >= kScratchpadBase && last < kScratchpadBase + PSX_SCRATCHPAD_BYTES)
        return g_mem_scratchpad + (first - kScratchpadBase);
    if (first >= kBiosBase && last < kBiosBase + PSX_BIOS_ROM_BYTES)
        return g_mem_bios + (first - kBiosBase);
    return nullptr;
}

void psx_read_bytes(u32 address, u8 *out, u32 length)
{
    if (const u8 *backing = plain_backing(address, length)) {
        std::memcpy(out, backing, length);
        return;
    }
    // Device ranges, mirror crossings and traced runs come here, each byte being a full guest load
    // with its side effects. A zero length also arrives here and leaves out untouched.
    for (u32 i = 0; i < length; ++i)
        out[i] = static_cast<u8>(guest_load(address + i, 1));
}

// ---- Store filters (word stores only) ----

void memory_bus_reset_switches(void) { s_card_evcb_protect = -1; }

static int card_evcb_protect_enabled(void)
{
    // The environment is read once and remembered, so a later change goes unnoticed until
    // memory_bus_reset_switches. Only the first character counts, and it must be 1.
    if (s_card_evcb_protect < 0) {
        const char *v = std::getenv("PSX_ZORL_CARD_EVCB_PROTECT");
        s_card_evcb_protect = (v && v[0] == '1') ? 1 : 0;
    }
    return s_card_evcb_protect;
}

static u32 ram_word(u32 p) { return mem_load_bytes(g_mem_ram, p, 4, PSX_RAM_BUFFER_BYTES); }

static int null_store_pc_dropped(u32 pc)
{
    // The first list is matched by address alone, under any BIOS image. The shell list also needs
    // the SCPH-1001 image and an unmodified instruction at that address.
    static const u32 kAlways[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u};
    static const u32 kShell[] = {0x80056EB4u, 0x800585E4u, 0x80058788u, 0x80059C50u};
    for (u32 a : kAlways) {
        if (pc == a)
            return 1;
    }
    if (!psx_bios_image_is_scph1001())
        return 0;
    for (u32 a : kShell) {
        if (pc == a && shell_code_intact(pc))
            return 1;
    }
    return 0;
}

// The kernel must not move a card-class event that was already delivered (0x4000) back to
// active (0x2000); some games lose their card results otherwise.
static int card_evcb_store_dropped(u32 p, u32 value)
{
    // This kernel address corresponds to ROM offset 0x117E4, which is what kernel_code_intact
    // compares it with.
    constexpr u32 kEvcbStorePc = 0x00001CE4u;
    // The bounds on p make the reads at p - 4 and p + 8 below stay inside RAM. The value and pc
    // tests come first, as they turn away nearly every store at little cost.
    if (value != 0x2000u || g_debug_last_store_pc != kEvcbStorePc || p <= 3 || p + 12 > g_psx_ram_size)
        return 0;
    if (!psx_bios_image_is_scph1001() || !kernel_code_intact(kEvcbStorePc))
        return 0;
    // p is the event's status word; its neighbours must also match, so that a 0x2000 stored by the
    // same instruction into another kind of event still goes through.
    if (ram_word(p) != 0x4000u || ram_word(p - 4) != 0xF0000011u || ram_word(p + 8) != 0x2000u)
        return 0;
    switch (ram_word(p + 4)) {
    case 0x0004u:
    case 0x8000u:
    case 0x0100u:
    case 0x0200u:
    case 0x2000u:
        return 1;
    default:
        return 0;
    }
}

static __attribute__((noinline)) int word_store_filtered_slow(u32 p, u32 value)
{
    // Until the game has started, every store passes, so the BIOS boots with its own writes
    // intact.
    if (!fntrace_is_game_started())
        return 0;
    const u32 pc = g_debug_last_store_pc;
    // The source GPU runtime switches off only the low-RAM filters; the card-event filter below
    // still applies.
    if (!source_gpu_runtime_active()) {
        if (p < 16 && pc == 0x00000F00u && psx_bios_image_is_scph1001() && kernel_code_intact(pc))
            return 1;
        if (p == 0 && null_store_pc_dropped(pc))
            return 1;
    }
    return card_evcb_protect_enabled() && card_evcb_store_dropped(p, value);
}

// Nonzero means that the store is dropped. A new filter must fit within these two conditions, or
// widen them, because any other store never reaches the slow checks.
static inline int word_store_filtered(u32 p, u32 value)
{
    // Every filter needs one of these; the test keeps ordinary stores off the slow checks.
    if (p >= 16 && value != 0x2000u)
        return 0;
    return word_store_filtered_slow(p, value);
}

static void note_watched_word(u32 p, u32 value)
{
    // The sequence number also picks the slot, so entry 32 overwrites entry 0.
    WordWatchEntry &e = s_word_watch[s_word_watch_seq % PSX_WORD_WATCH_ENTRIES];
    e.seq = s_word_watch_seq++;
    e.new_value = value;
    // RAM still holds the old value, because this runs before ram_store.
    e.old_value = ram_word(p);
    e.store_pc = g_debug_last_store_pc;
    e.dma_exec_depth = g_dma_exec_depth;
    e.dma_channel = g_dma_cur_ch;
    e.dma_madr = g_dma_cur_madr;
    e.dma_bcr = g_dma_cur_bcr;
    e.frame = static_cast<u32>(s_frame_count);
}

// ---- Raw store ----

static inline __attribute__((always_inline)) void ram_store(u32 p, u32 value, u32 size)
{
    // A store made by DMA is attributed to the instruction that started the transfer, when known,
    // and not to whichever store the CPU made last.
    const u32 pc = (dma_executing() && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
    hook_parity_trace_note_write(p, size, pc);
    card_data_writes_check(p, value, size);
    // These notes are taken before the bytes change. The quiet test lets ordinary data stores skip
    // the costlier work of tracking stores over code.
    if (!dirty_ram_store_quiet(p))
        dirty_ram_note_store_effects(p, value, size);
    // Data brought in by DMA or host code did not come from a tracked CPU store, so a precise
    // value kept for the old word must not outlive it.
    if (dma_executing() || g_mem_host_store_depth)
        pgxp_invalidate_word(p);
    mem_store_bytes(g_mem_ram, p, size, PSX_RAM_BUFFER_BYTES, value);
    // The low-RAM copy follows every store that gets here, but not the filtered ones, so it stays
    // in step with RAM.
    if (p < 16) {
        u8 bytes[4];
        std::memcpy(bytes, &value, 4);
        memory_low_ram_note_bytes(p, bytes, size);
    }
}

// A store that reaches RAM: the word filters and the watch, then the store itself.
static inline __attribute__((always_inline)) void ram_guest_store(u32 p, u32 value, u32 size)
{
    if (size == 4) {
        // A dropped store leaves no trace in RAM, the dirty tracking or the watch, though
        // raw_store has already counted it. Halfword and byte stores are never filtered.
        if (word_store_filtered(p, value))
            return;
        if (p == PSX_WATCHED_WORD_PHYS)
            note_watched_word(p, value);
    }
    ram_store(p, value, size);
}

static int cache_isolated(void)
{
    // Bit 16 of SR isolates the cache. Until SR is registered, nothing is isolated. DMA and host
    // stores do not pass through the CPU's cache, so they reach memory even while the bit is set.
    return g_mem_sr_ptr && (*g_mem_sr_ptr & 0x10000u) && !dma_executing() && !g_mem_host_store_depth;
}

// With the cache isolated, stores go to the cache, not to memory; with cache control selecting
// the scratchpad (0x80 without 0x01) the bytes land there.
static void isolated_store(u32 address, u32 value, u32 size)
{
    if (g_ls_mode == 1)
        hook_ls_shadow_record_unreplayable();
    psx_icache_isc_store(g_mem_cache_control, address, value);
    // Both bits are tested together: 0x80 sends the bytes to the scratchpad, while 0x81 does not.
    if ((g_mem_cache_control & 0x81u) == 0x80u) {
        // Bytes go in lowest first, and each index is wrapped separately, so a store at the end of
        // the 1 KiB continues at its start.
        for (u32 i = 0; i < size; ++i)
            g_mem_scratchpad[(address + i) & 0x3FFu] = static_cast<u8>(value >> (8 * i));
    }
}

// Everything but a plain store to RAM: the isolated cache, KSEG2 and the other regions.
static __attribute__((noinline)) void raw_store_other(u32 address, u32 value, u32 size)
{
    // Isolation is tested before the address, so a CPU store to a device or to KSEG2 is held back
    // as well.
    if (cache_isolated()) {
        isolated_store(address, value, size);
        return;
    }
    if (address >= kKseg2Base) {
        if (address == PSX_CACHE_CONTROL_ADDR && size == 4)
            g_mem_cache_control = value;
        else
            ++g_mem_kseg2_writes;
        return;
    }
    u32 phys = psx_ram_offset(address);
    u8 *arena = nullptr;
    switch (mem_region(phys, size, &arena)) {
    case MEM_RAM:
        ram_guest_store(phys, value, size);
        return;
    case MEM_ARENA:
        mem_store_bytes(arena, 0, size, size, value);
        return;
    case MEM_SCRATCHPAD:
        // The scratchpad follows the RAM rule for PGXP, but is identified by its physical address.
        if (dma_executing() || g_mem_host_store_depth)
            pgxp_invalidate_word(phys);
        mem_store_bytes(g_mem_scratchpad, phys - kScratchpadBase, size, PSX_SCRATCHPAD_BYTES, value);
        return;
    case MEM_IO:
        io_write(phys, value, size);
        return;
    // Stores to ROM, expansion 1 and unmapped space vanish without an open-bus count; they show
    // only in g_guest_store_count.
    case MEM_EXPANSION1:
    case MEM_BIOS:
    case MEM_UNMAPPED:
        return;
    }
}

// Inlined into each store width, so that a store to RAM (and its mirrors) is decided by constants.
static inline __attribute__((always_inline)) void raw_store(u32 address, u32 value, u32 size)
{
    // Counted before anything can drop or divert the store, so filtered and isolated stores are
    // included.
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        g_guest_last_store_addr = size == 4 ? address : 0xFFFFFFFFu;
        g_guest_last_store_val = value;
    }
    const u32 phys = psx_ram_offset(address);
    // The KSEG2 test is needed although phys looks like RAM, because folding has already removed
    // the segment: 0xC0000010 would otherwise write RAM offset 0x10.
    if (__builtin_expect(address < kKseg2Base && (phys & 0x1F800000u) == 0 && !cache_isolated(), 1)) {
        ram_guest_store(phys, value, size);
        return;
    }
    raw_store_other(address, value, size);
}

// The lockstep and recording layers, out of line so that the plain store stays small.
static __attribute__((noinline)) void raw_store_out_of_line(u32 address, u32 value, u32 size)
{
    raw_store(address, value, size);
}

// ---- Render-pass stores ----

static void render_pass_mmio_write(u32 address, u32 value, u32 width) { io_write(address & kPhysMask, value, width); }

static void render_pass_store(u32 address, u32 value, u32 size)
{
    if (address < kKseg2Base) {
        u32 phys = psx_ram_offset(address);
        // Only addresses outside RAM can belong to an arena, so RAM stores skip the lookup.
        if ((phys & 0x1F800000u) != 0) {
            int journal_failed = 0;
            u8 *arena = mod_arena_resolve_for_render_pass_store(phys, size, &journal_failed);
            // A store that the arena's journal could not take is dropped, and not made without a
            // record.
            if (journal_failed)
                return;
            if (arena) {
                mem_store_bytes(arena, 0, size, size, value);
                return;
            }
        }
    }
    RenderPassStoreDesc desc = {g_mem_ram, g_psx_ram_size, g_mem_scratchpad, PSX_SCRATCHPAD_BYTES, 0,
                                render_pass_mmio_write};
    // The isolated store is carried out here; the flag tells the hook that cache isolation applies
    // to this store.
    if (cache_isolated()) {
        desc.isolated = 1;
        isolated_store(address, value, size);
    }
    int reason = hook_render_pass_store_to(&desc, address, value, size);
    // Only reasons 0 to 5 have a counter; other results count nothing.
    if (reason >= 0 && reason < 6)
        ++s_counters.render_pass_drops[reason];
}

// ---- Store layers ----

static __attribute__((noinline)) void recorded_store(u32 address, u32 value, u32 size)
{
    // In mode 2 the hook takes the store over, and real memory stays as it was.
    if (g_ls_mode == 2) {
        hook_ls_write_hook(address, size, value);
        return;
    }
    if (g_ds_recording) {
        // CPU stores are noted with address and size, DMA stores only as having happened. Without
        // lockstep the CPU store ends here; in mode 1 it goes on to be recorded below as well.
        if (!dma_executing()) {
            if (!psx_get_in_exception())
                hook_ds_note_write(address, size);
            if (g_ls_mode != 1) {
                raw_store_out_of_line(address, value, size);
                return;
            }
        } else {
            hook_ds_note_dma_write();
        }
    }
    // Unlike a load, a store is reported before it is made, as its value is already known. The
    // flag then keeps stores caused by this one from being recorded too.
    if (g_ls_mode == 1 && !s_lockstep_op && g_ls_suppress_record == 0 && !dma_executing()) {
        if (!psx_get_in_exception())
            hook_ls_write_hook(address, size, value);
        s_lockstep_op = 1;
        raw_store_out_of_line(address, value, size);
        s_lockstep_op = 0;
        return;
    }
    raw_store_out_of_line(address, value, size);
}

static inline __attribute__((always_inline)) void guest_store(u32 address, u32 value, u32 size)
{
    // Cycles that overlay code has still to account for are settled first, so that a device store
    // lands at the right cycle. The pointer is null when there is nothing to call.
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    // Render-pass stores branch off before the lockstep and shard layers, so those layers never
    // record them.
    if (g_psx_render_pass_active) {
        render_pass_store(address, value, size);
        return;
    }
    if (__builtin_expect((g_ls_mode | static_cast<int>(g_ds_recording)) == 0, 1)) {
        raw_store(address, value, size);
        return;
    }
    recorded_store(address, value, size);
}

void psx_write_word(u32 address, u32 value) { guest_store(address, value, 4); }
// Cut to width here, so that filters, hooks and last-store tracking see only the bits that are
// stored.
void psx_write_half(u32 address, u32 value) { guest_store(address, value & 0xFFFFu, 2); }
void psx_write_byte(u32 address, u32 value) { guest_store(address, value & 0xFFu, 1); }

static void host_store(u32 address, u32 value, u32 size)
{
    // Raised around the whole store, so that cache_isolated and the PGXP checks further down can
    // recognise it.
    ++g_mem_host_store_depth;
    guest_store(address, value, size);
    --g_mem_host_store_depth;
}

void psx_host_write_word(u32 address, u32 value) { host_store(address, value, 4); }
void psx_host_write_half(u32 address, u32 value) { host_store(address, value & 0xFFFFu, 2); }
void psx_host_write_byte(u32 address, u32 value) { host_store(address, value & 0xFFu, 1); }

void memory_get_bus_counters(MemoryBusCounters *out) { *out = s_counters; }

void memory_reset_render_pass_drops(void)
{
    // The other counters in the structure keep their totals.
    for (u64 &drops : s_counters.render_pass_drops) drops = 0;
}

// ---- Diagnostic rings ----

const ImaskTraceEntry *memory_get_imask_trace(u32 *out_next_index, u64 *out_total)
{
    // Either pointer may be null. With a total below the ring size, the entries run from 0 to next
    // - 1; after that, the oldest entry is the one at next.
    if (out_next_index)
        *out_next_index = s_imask_trace_next;
    if (out_total)
        *out_total = s_imask_trace_total;
    return s_imask_trace;
}

u32 memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set; }
u32 memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear; }

const WordWatchEntry *memory_get_word_watch(u64 *out_seq)
{
    // This is the number of entries ever noted: 0 means none, and otherwise the newest is at (seq
    // - 1) modulo the ring size.
    if (out_seq)
        *out_seq = s_word_watch_seq;
    return s_word_watch;
}

// ---- Guest TTY ----

constexpr u32 kTtyRingBytes = 65536;
constexpr u32 kTtyLineChars = 256;
static char s_tty_ring[kTtyRingBytes];
// Counts every character since the last reset; modulo the ring size it is also the next write
// position.
static u64 s_tty_total = 0;
// One byte more than a full line, for the terminator.
static char s_tty_line[kTtyLineChars + 1];
static u32 s_tty_line_len = 0;

static void tty_flush_line(void)
{
    s_tty_line[s_tty_line_len] = '\0';
    std::fprintf(stderr, "tty: %s\n", s_tty_line);
    s_tty_line_len = 0;
}

void psx_guest_tty_putchar(int ch)
{
    const char c = static_cast<char>(ch);
    // The ring keeps every character, carriage returns and newlines included, while the printed
    // line leaves those two out.
    s_tty_ring[s_tty_total % kTtyRingBytes] = c;
    ++s_tty_total;
    if (c == '\n') {
        tty_flush_line();
        return;
    }
    // A full line is printed only when another character arrives. As the newline was handled
    // above, 256 characters and a newline print one line, with no blank one after it.
    if (s_tty_line_len == kTtyLineChars) {
        tty_flush_line();
        if (c == '\r')
            return;
    }
    if (c != '\r')
        s_tty_line[s_tty_line_len++] = c;
}

u32 psx_guest_tty_snapshot(char *buffer, u32 size, u64 *out_total)
{
    if (out_total)
        *out_total = s_tty_total;
    // The count is cut to the ring size and then to what has been written: a size of 100 after 30
    // characters copies 30.
    u64 n = size;
    if (n > kTtyRingBytes)
        n = kTtyRingBytes;
    if (n > s_tty_total)
        n = s_tty_total;
    // With no buffer, a caller still gets the total.
    if (!buffer)
        return 0;
    // Copies the newest n characters, oldest first. With 70000 written and 65536 wanted, it starts
    // at ring index 4464 and wraps. No terminator is added, so the caller must use the returned
    // length.
    for (u64 i = 0; i < n; ++i)
        buffer[i] = s_tty_ring[(s_tty_total - n + i) % kTtyRingBytes];
    return static_cast<u32>(n);
}

void psx_guest_tty_reset(void)
{
    // Old bytes stay in the ring but cannot be returned, because a snapshot is limited by the
    // total. An unfinished line is discarded without being printed.
    s_tty_total = 0;
    s_tty_line_len = 0;
}
