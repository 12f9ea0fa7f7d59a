/* Guest memory: RAM, scratchpad, BIOS ROM, memory-control registers, and the bus through which
 * every guest load and store passes. Plain C: compiled guest code calls the bus by name. */
#ifndef PSX_MEMORY_H
#define PSX_MEMORY_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define PSX_RAM_BUFFER_BYTES 0x800000u
#define PSX_RAM_2MB_BYTES 0x200000u
#define PSX_SCRATCHPAD_BYTES 0x400u
#define PSX_BIOS_ROM_BYTES 0x80000u
#define PSX_CACHE_CONTROL_ADDR 0xFFFE0130u
#define PSX_MEMORY_CONTROL_SNAPSHOT_BYTES 72u

/* Main RAM: the buffer is fixed for the life of the process (memory_get_ram_ptr answers the same). */
extern u8 *const g_psx_ram;
/* Active RAM size and mirror mask (2 MiB / 0x1FFFFF, or 8 MiB / 0x7FFFFF in the 8 MB mode). */
extern u32 g_psx_ram_size;
extern u32 g_psx_ram_mask;

/* The physical address of a guest address (segments folded), with the RAM mirror mask applied
 * below 8 MiB: the RAM offset for RAM and its mirrors, the physical address for the rest. */
static inline u32 psx_ram_offset(u32 address)
{
    const u32 phys = address & 0x1FFFFFFFu;
    return (phys & 0x1F800000u) == 0 ? (phys & g_psx_ram_mask) : phys;
}

/* ---- Storage and session set-up ---- */

/* Resets guest memory and loads the BIOS image; a missing or short file ends the process. */
void memory_init(const char *bios_path);
u8 *memory_get_ram_ptr(void);
u8 *memory_get_scratchpad_ptr(void);
const u8 *memory_get_bios_ptr(void);
u32 memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);

void memory_set_sr_ptr(u32 *sr);
/* What the host shell does to a fresh CPU state: the six bus functions, no timed load pending,
 * and SR registered with the bus. */
void memory_wire_cpu(CPUState *cpu);
u32 memory_get_sr(void);
u32 memory_get_bios_checksum(void);
u32 memory_get_cache_control(void);

/* Side-effect-free aligned reads: RAM (mirrored), scratchpad and BIOS ROM only. */
int psx_peek_word(u32 address, u32 *out);
/* Like psx_peek_word for code: RAM only below the active size, no mirrors. */
int memory_peek_instruction_word(u32 address, u32 *out);

/* Low-RAM copies: RAM offsets 0-15 as the bus last wrote them, and as they were at game entry. */
void memory_note_game_entry(void);
int memory_low_ram_at_entry(u8 out[16]);
void memory_set_low_ram_view_old(int flag);
const u8 *memory_low_ram_view(void);
/* Copies the part of [ram_offset, ram_offset + length) inside offsets 0-15 into the older copy. */
void memory_low_ram_note_bytes(u32 ram_offset, const u8 *bytes, u32 length);
/* Zeroes RAM offsets 0-15 and the older copy. */
void memory_clear_low_ram(void);

u32 memory_control_snapshot_bytes(void);
void memory_control_snapshot_write(u8 *buffer);
int memory_control_snapshot_read(const u8 *buffer, u32 size);

u64 memory_kseg2_reads_ignored(void);
u64 memory_kseg2_writes_ignored(void);

/* ---- The bus ---- */

u32 psx_read_word(u32 address);
u32 psx_read_half(u32 address);
u32 psx_read_byte(u32 address);
void psx_write_word(u32 address, u32 value);
void psx_write_half(u32 address, u32 value);
void psx_write_byte(u32 address, u32 value);
u32 psx_guest_read_word(u32 address);
u32 psx_guest_read_half(u32 address);
u32 psx_guest_read_byte(u32 address);

/* Stores made by host code on the guest's behalf: never cache-isolated, always invalidate PGXP. */
void psx_host_write_word(u32 address, u32 value);
void psx_host_write_half(u32 address, u32 value);
void psx_host_write_byte(u32 address, u32 value);

/* length bytes from address on, exactly as psx_read_byte reads them one by one (addresses wrap
 * at 4 GiB); a range that lies in one mirror of RAM, in the scratchpad or in the ROM while the bus
 * is untraced is copied straight from its backing array. */
void psx_read_bytes(u32 address, u8 *out, u32 length);

/* The plain word load without the lockstep and data-shard layers (devices still see it). */
u32 psx_peek_word_untraced(u32 address);

/* Last-store tracking for the idle-loop detector. */
extern s32 g_psx_track_last_store;
extern u32 g_guest_last_store_addr;
extern u32 g_guest_last_store_val;

extern u64 g_guest_store_count;
extern u64 g_mmio_access_count;
/* I/O accesses that reached no register (the DMA controller counts its own too). */
extern u64 g_io_openbus_reads;
extern u64 g_io_openbus_writes;

typedef struct MemoryBusCounters {
    u64 shadow_mmio_hits;
    u64 vblank_acks;
    u64 render_pass_drops[6];
} MemoryBusCounters;
void memory_get_bus_counters(MemoryBusCounters *out);
/* Render passes count their dropped device stores per game session. */
void memory_reset_render_pass_drops(void);
/* Forgets the bus's cached environment switches (the card-event protection), so that the next
 * store reads them again; for tests that run under several settings in one process. */
void memory_bus_reset_switches(void);

/* ---- Guest TTY ---- */

void psx_guest_tty_putchar(int ch);
u32 psx_guest_tty_snapshot(char *buffer, u32 size, u64 *out_total);
void psx_guest_tty_reset(void);

/* ---- Diagnostic rings ---- */

#define PSX_IMASK_TRACE_ENTRIES 4096u
typedef struct ImaskTraceEntry {
    u32 old_mask;
    u32 new_mask;
    u32 function;
    u32 store_pc;
    u8 width_bits;
    u8 bit7_set;
    u8 bit7_cleared;
    u8 in_exception;
} ImaskTraceEntry;
const ImaskTraceEntry *memory_get_imask_trace(u32 *out_next_index, u64 *out_total);
u32 memory_get_imask_bit7_set_count(void);
u32 memory_get_imask_bit7_clear_count(void);

/* The one game data word whose stores are watched (physical RAM address). */
#define PSX_WATCHED_WORD_PHYS 0x00079D44u
#define PSX_WORD_WATCH_ENTRIES 32u
typedef struct WordWatchEntry {
    u64 seq;
    u32 new_value;
    u32 old_value;
    u32 store_pc;
    u32 dma_exec_depth;
    u32 dma_channel;
    u32 dma_madr;
    u32 dma_bcr;
    u32 frame;
} WordWatchEntry;
const WordWatchEntry *memory_get_word_watch(u64 *out_seq);

PSX_EXTERN_C_END

#endif
