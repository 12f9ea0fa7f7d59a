// Guest storage: RAM (8 MiB buffer, 2 MiB active by default), scratchpad, BIOS ROM, the
// memory-control registers, the low-RAM copies and the memory-control state section.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_image_file.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory_internal.h"
#include "core/mod_arena.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "core/reference_gpu_port.h"
#include "core/text_source_guard.h"
#include "core/zero_fill.h"

// Holds the guest's memory arrays and control registers, sorts physical addresses into regions and
// moves little-endian bytes in and out of them. memory_init applies the requested RAM size, clears
// the storage, resets the trackers that depend on RAM contents and then loads the BIOS. The peek
// functions read the same arrays but refuse addresses outside their regions. The first 16 bytes of
// RAM also have a separately kept old copy and a snapshot from game entry, and a flag picks
// whether readers see the old copy or live RAM.
u8 g_mem_ram[PSX_RAM_BUFFER_BYTES];
u8 g_mem_scratchpad[PSX_SCRATCHPAD_BYTES];
u8 g_mem_bios[PSX_BIOS_ROM_BYTES];
u32 g_mem_control_regs[16];
u32 g_mem_ram_size_reg = 0;
u32 g_mem_cache_control = 0;
u32 *g_mem_sr_ptr = nullptr;
u64 g_mem_kseg2_reads = 0;
u64 g_mem_kseg2_writes = 0;

u8 *const g_psx_ram = g_mem_ram;
u32 g_psx_ram_size = PSX_RAM_2MB_BYTES;
// Size minus one works as an address mask because both sizes are powers of two: 2 MiB gives
// 0x1FFFFF.
u32 g_psx_ram_mask = PSX_RAM_2MB_BYTES - 1;

static u32 s_bios_wordsum = 0;
static int s_ram_8mb_request = 0;
static u8 s_low_ram_old[16];
static u8 s_low_ram_entry[16];
// Set by memory_note_game_entry and cleared by memory_init, so an entry copy from an earlier boot
// is not handed out.
static int s_low_ram_entry_valid = 0;
static int s_low_ram_view_old = 0;

// ---- Decode helpers ----

MemRegion mem_region(u32 phys, u32 size, u8 **arena_ptr)
{
    // Bits 23 to 28 all clear means the first 8 MiB: 0x7FFFFF passes and 0x800000 does not. This
    // holds whatever RAM size is active.
    if ((phys & 0x1F800000u) == 0)
        return MEM_RAM;
    // The arena is asked before the fixed regions, so it can take over their addresses but not
    // RAM's. The caller's pointer is written only in this case.
    u8 *arena = mod_arena_resolve(phys, size);
    if (arena) {
        *arena_ptr = arena;
        return MEM_ARENA;
    }
    // From here only the start address decides; an access may still run past the region's end,
    // which the byte helpers handle through their limit.
    if (phys >= kExpansion1Base && phys < kExpansion1End)
        return MEM_EXPANSION1;
    if (phys >= kScratchpadBase && phys < kScratchpadBase + PSX_SCRATCHPAD_BYTES)
        return MEM_SCRATCHPAD;
    if (phys >= kIoBase && phys < kIoEnd)
        return MEM_IO;
    if (phys >= kBiosBase && phys < kBiosBase + PSX_BIOS_ROM_BYTES)
        return MEM_BIOS;
    return MEM_UNMAPPED;
}

// Little-endian bytes of a region; bytes past `limit` (a misaligned access running off the end)
// read as 0 and are never touched.
u32 mem_load_bytes(const u8 *base, u32 offset, u32 size, u32 limit)
{
    // The copy fills the low bytes of a zeroed word, so narrow loads come back zero-extended; it
    // relies on a little-endian host.
    if (offset + size <= limit) {
        u32 v = 0;
        std::memcpy(&v, base + offset, size);
        return v;
    }
    u32 v = 0;
    for (u32 i = 0; i < size; ++i) {
        if (offset + i < limit)
            v |= static_cast<u32>(base[offset + i]) << (8 * i);
    }
    return v;
}

// Bytes at or past the limit are dropped. Storing 0xAABBCCDD as a word at limit - 2 writes DD and
// CC only.
void mem_store_bytes_edge(u8 *base, u32 offset, u32 size, u32 limit, u32 value)
{
    for (u32 i = 0; i < size; ++i) {
        if (offset + i < limit)
            base[offset + i] = static_cast<u8>(value >> (8 * i));
    }
}

// ---- Size and set-up ----

u8 *memory_get_ram_ptr(void) { return g_mem_ram; }
u8 *memory_get_scratchpad_ptr(void) { return g_mem_scratchpad; }
const u8 *memory_get_bios_ptr(void) { return g_mem_bios; }
u32 memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > PSX_RAM_2MB_BYTES; }

// Only records the request. The active size changes when psx_ram_apply_size_request runs, as it
// does in memory_init.
int psx_mod_set_main_ram_8mb(int flag)
{
    s_ram_8mb_request = flag ? 1 : 0;
    return 1;
}

void psx_ram_reset_size_request(void) { s_ram_8mb_request = 0; }

// Size and mask change together; a mismatched pair would wrap addresses at the wrong boundary.
void psx_ram_apply_size_request(void)
{
    g_psx_ram_size = s_ram_8mb_request ? PSX_RAM_BUFFER_BYTES : PSX_RAM_2MB_BYTES;
    g_psx_ram_mask = g_psx_ram_size - 1;
}

void memory_set_sr_ptr(u32 *sr) { g_mem_sr_ptr = sr; }

// Keeps a pointer to this CPU's status register, so the CPUState has to outlive later
// memory_get_sr calls or be replaced by wiring another.
void memory_wire_cpu(CPUState *cpu)
{
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    cpu->load_pending_reg = PSX_LOAD_REG_NONE;
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
}
u32 memory_get_sr(void) { return g_mem_sr_ptr ? *g_mem_sr_ptr : 0; }
u32 memory_get_bios_checksum(void) { return s_bios_wordsum; }
u32 memory_get_cache_control(void) { return g_mem_cache_control; }
u64 memory_kseg2_reads_ignored(void) { return g_mem_kseg2_reads; }
u64 memory_kseg2_writes_ignored(void) { return g_mem_kseg2_writes; }

// The image goes through the outside-input opener, so a FIFO or a device named as the BIOS is
// refused instead of blocking or reading for ever; a longer regular file gives its first 512 KiB.
static void load_bios_or_exit(const char *path)
{
    char why[128];
    size_t got = 0;
    u32 word_sum = 0;
    const int result =
        psx_bios_file_load(path, g_mem_bios, PSX_BIOS_ROM_BYTES, UINT64_MAX, &got, &word_sum, why, sizeof why);
    if (result == PSX_BIOS_FILE_REFUSED) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s (%s)\n", path, why);
        std::exit(1);
    }
    if (result == PSX_BIOS_FILE_SHORT) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got,
                     static_cast<int>(PSX_BIOS_ROM_BYTES));
        std::exit(1);
    }
    // Reached only after a full-size load, since both failures end the process.
    s_bios_wordsum = word_sum;
}

void memory_init(const char *bios_path)
{
    // Has to come before the instruction cache is attached, which is given the active size.
    psx_ram_apply_size_request();
    // Clears the whole 8 MiB buffer, even when only 2 MiB are active.
    psx_zero_fill(g_mem_ram, sizeof g_mem_ram);
    psx_icache_attach_ram(g_mem_ram, g_psx_ram_size);
    std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
    std::memset(g_mem_control_regs, 0, sizeof g_mem_control_regs);
    std::memset(g_mem_scratchpad, 0, sizeof g_mem_scratchpad);
    s_low_ram_entry_valid = 0;
    g_mem_ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
    dirty_ram_reset_for_boot();
    // Earlier verdicts compared RAM and ROM contents that are both being replaced here.
    psx_kernel_bless_reset_for_boot();
    load_bios_or_exit(bios_path);
}

// ---- Side-effect-free reads ----

int psx_peek_word(u32 address, u32 *out)
{
    // A refused address returns 0 and leaves *out untouched.
    if (!out || address >= kKseg2Base || (address & 3))
        return 0;
    u32 phys = psx_ram_offset(address);
    if ((phys & 0x1F800000u) == 0) {
        *out = mem_load_bytes(g_mem_ram, phys, 4, PSX_RAM_BUFFER_BYTES);
        return 1;
    }
    // The bound is the last offset where four bytes still fit.
    if (phys >= kScratchpadBase && phys <= kScratchpadBase + PSX_SCRATCHPAD_BYTES - 4) {
        *out = mem_load_bytes(g_mem_scratchpad, phys - kScratchpadBase, 4, PSX_SCRATCHPAD_BYTES);
        return 1;
    }
    if (phys >= kBiosBase && phys <= kBiosBase + PSX_BIOS_ROM_BYTES - 4) {
        *out = mem_load_bytes(g_mem_bios, phys - kBiosBase, 4, PSX_BIOS_ROM_BYTES);
        return 1;
    }
    // Other regions, I/O registers included, are refused instead of being read.
    return 0;
}

// Stricter than psx_peek_word: RAM ends at the active size and the scratchpad is refused. With 2
// MiB active, physical 0x200000 returns 0.
int memory_peek_instruction_word(u32 address, u32 *out)
{
    if (!out || address >= kKseg2Base || (address & 3))
        return 0;
    u32 phys = address & kPhysMask;
    if (phys < g_psx_ram_size) {
        *out = mem_load_bytes(g_mem_ram, phys, 4, g_psx_ram_size);
        return 1;
    }
    if (phys >= kBiosBase && phys <= kBiosBase + PSX_BIOS_ROM_BYTES - 4) {
        *out = mem_load_bytes(g_mem_bios, phys - kBiosBase, 4, PSX_BIOS_ROM_BYTES);
        return 1;
    }
    return 0;
}

// ---- Low-RAM copies ----

void memory_note_game_entry(void)
{
    std::memcpy(s_low_ram_entry, g_mem_ram, sizeof s_low_ram_entry);
    s_low_ram_entry_valid = 1;
    // Outside source mode the old copy restarts from zeros at game entry; in source mode it keeps
    // its bytes.
    if (!source_gpu_runtime_active())
        std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
}

int memory_low_ram_at_entry(u8 out[16])
{
    if (!s_low_ram_entry_valid)
        return 0;
    std::memcpy(out, s_low_ram_entry, sizeof s_low_ram_entry);
    return 1;
}

void memory_set_low_ram_view_old(int flag) { s_low_ram_view_old = flag ? 1 : 0; }

// A pointer already obtained does not follow a later change of the flag, so fetch it again after
// switching.
const u8 *memory_low_ram_view(void) { return s_low_ram_view_old ? s_low_ram_old : g_mem_ram; }

// Clips at byte 16: offset 14 with length 4 stores two bytes.
void memory_low_ram_note_bytes(u32 ram_offset, const u8 *bytes, u32 length)
{
    for (u32 i = 0; i < length && ram_offset + i < 16; ++i)
        s_low_ram_old[ram_offset + i] = bytes[i];
}

// Clears live RAM and the old copy together but keeps the entry snapshot. It leaves kernel body
// states alone; memory_clear_low_boot_scratch wraps it to reset those.
void memory_clear_low_ram(void)
{
    std::memset(g_mem_ram, 0, 16);
    std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
}

// ---- Memory-control state section: 16 registers, RAM_SIZE, cache control ----



u32 memory_control_snapshot_bytes(void) { return PSX_MEMORY_CONTROL_SNAPSHOT_BYTES; }

// Sixteen registers take bytes 0 to 63, then two words follow at 64 and 68, so the buffer needs 72
// bytes.
void memory_control_snapshot_write(u8 *buffer)
{
    for (u32 i = 0; i < 16; ++i)
        psx_le32_put(buffer + 4 * i, g_mem_control_regs[i]);
    psx_le32_put(buffer + 64, g_mem_ram_size_reg);
    psx_le32_put(buffer + 68, g_mem_cache_control);
}

int memory_control_snapshot_read(const u8 *buffer, u32 size)
{
    // Checked before any register is written, so a refused section leaves the current state whole.
    if (!buffer || size != PSX_MEMORY_CONTROL_SNAPSHOT_BYTES)
        return 0;
    for (u32 i = 0; i < 16; ++i)
        g_mem_control_regs[i] = psx_le32_get(buffer + 4 * i);
    g_mem_ram_size_reg = psx_le32_get(buffer + 64);
    g_mem_cache_control = psx_le32_get(buffer + 68);
    return 1;
}
