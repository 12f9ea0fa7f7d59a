// Writing the state blob: the header, then the sections in their fixed order, to a growing heap
// buffer (compressed sections; a saved file is this buffer), or in raw mode to a buffer sized once
// (no compression, device payloads written in place, VRAM from an incrementally kept mirror).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "config/atomic_write.h"
#include "core/dma.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_hash.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "core/psx_scheduler.h"
#include "core/text_source_guard.h"
#include "core/timers.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "media/spu.h"
#include "states/boot_state.h"
#include "states/boot_state_internal.h"
#include "states/boot_state_sections.h"
#include "states/source_gpu_runtime.h"

namespace QuillfernV4::boot_state {
namespace {

// Capacity at which doubling begins for a non-raw writer that has no buffer yet; a non-raw save
// normally starts from kSaveBufferStart instead and so skips the first few reallocations.
constexpr u64 kHeapStart = 262144;
constexpr u64 kRawGranule = 65536;
constexpr size_t kSaveBufferStart = 2097152;
constexpr u32 kCompressMin = 256;

// A CPU-side copy of VRAM, allocated on first use and kept between writes. While the valid flag is
// set, it matches VRAM except in the rows marked in the GPU's dirty mask. Code that clears the
// mask must therefore bring the mirror up to date first, or later raw blobs would carry stale
// rows.
u16 *s_vram_mirror = nullptr;
int s_vram_mirror_valid = 0;
// Statistics about the latest VRAM read, returned by the getters at the end. 512 rows with
// incremental 0 stands for a full read, and is also the starting value.
int s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;

// One pending capture request. An empty path means that nothing is armed, so the other two values
// count only while the path is set.
char s_capture_path[512];
u32 s_capture_checksum = 0;
u32 s_capture_entry_pc = 0;

// An append cursor over a realloc-managed buffer. Bytes from 0 to `used` are written, `used` never
// passes `capacity`, and growth may move `buffer`, so a pointer into it has to be taken after the
// last ensure_room call.
struct BootStateWriter {
    u8 *buffer;
    u64 used;
    u64 capacity;
    // Nonzero turns off compression, grows in 65536-byte steps instead of doubling, and populates
    // new pages in advance.
    int raw;
};

// What one write carries besides the machine: the CPU and the mod capture.
struct WriteContext {
    // Both pointers are borrowed for the length of one write; write_blob frees the capture after
    // the last section.
    const CPUState *cpu;
    const u8 *mod_capture;
    u32 mod_capture_len;
};

// ---- Output ----

// A raw blob is written whole straight after its buffer grows: asking the kernel for all the new
// pages in one call costs much less than a page fault for each as the copies first touch them. A
// kernel that cannot do it leaves them to fault in as before.
void populate(u8 *p, u64 n)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds inwards to whole pages, leaving out the part pages at both ends. With 4096-byte
    // pages, p = 0x1010 and n = 0x3000 give start 0x2000 and end 0x4000, so two pages are
    // populated. A range inside one page can give end at or below start, hence the test before the
    // call, which also keeps the subtraction from wrapping.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
}

bool grow_to(BootStateWriter &w, u64 capacity)
{
    // When realloc fails the old block stays allocated and the writer is left unchanged, so the
    // caller still owns a buffer it can free or hand back.
    void *grown = std::realloc(w.buffer, capacity);
    if (!grown)
        return false;
    w.buffer = static_cast<u8 *>(grown);
    // Only the added tail is populated, and this must run before `capacity` is updated because the
    // old value marks where the tail begins.
    if (w.raw && capacity > w.capacity)
        populate(w.buffer + w.capacity, capacity - w.capacity);
    w.capacity = capacity;
    return true;
}

// Rounds up to a multiple of 65536: 1 gives 65536, 65536 stays as it is, and 65537 gives 131072.
u64 round_up_raw(u64 n) { return (n + kRawGranule - 1) / kRawGranule * kRawGranule; }

bool ensure_room(BootStateWriter &w, u64 n)
{
    // Checked by subtraction because used + n could wrap to a small number and pass the capacity
    // test below.
    if (n > UINT64_MAX - w.used)
        return false;
    const u64 need = w.used + n;
    if (need <= w.capacity)
        return true;
    // write_blob has already sized a raw buffer for the whole blob, so this is a fallback and
    // grows just far enough for the request.
    if (w.raw)
        return grow_to(w, round_up_raw(need));
    // Doubling keeps the number of reallocations low: from 262144, a need of 300000 bytes ends at
    // 524288. The test inside the loop stops before the doubling could overflow.
    u64 capacity = w.capacity ? w.capacity : kHeapStart;
    while (capacity < need) {
        if (capacity > UINT64_MAX / 2)
            return false;
        capacity *= 2;
    }
    return grow_to(w, capacity);
}

bool put(BootStateWriter &w, const void *data, u64 n)
{
    if (!ensure_room(w, n))
        return false;
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n)
        std::memcpy(w.buffer + w.used, data, n);
    w.used += n;
    return true;
}

bool put_section_header(BootStateWriter &w, u32 id, u32 compressed, u64 stored)
{
    u8 h[BOOT_STATE_SECTION_HEADER_BYTES];
    // The id keeps its low 8 bits and the stored length its low 40 bits; the rest of each field is
    // written as zero. `stored` counts the bytes that follow this header, not the unpacked size.
    psx_le32_put(h, id & 0xFFu);
    psx_le32_put(h + 4, compressed);
    psx_le64_put(h + 8, stored & 0xFFFFFFFFFFull);
    return put(w, h, sizeof h);
}

// A finished payload: compressed outside raw mode from 256 bytes on (kept even when larger),
// stored as it is otherwise or when compression cannot be done.
bool put_section(BootStateWriter &w, u32 id, const u8 *payload, u64 n)
{
    // The upper limit exists because the unpacked length goes into a 32-bit prefix.
    if (!w.raw && n >= kCompressMin && n <= 0xFFFFFFFFull) {
        const uLong bound = compressBound(static_cast<uLong>(n));
        // The block holds a 4-byte unpacked length followed by the zlib stream, so the stored size
        // is packed + 4. A payload of 1000 bytes that packs to 300 is announced as 304, with 1000
        // in the prefix.
        u8 *block = static_cast<u8 *>(std::malloc(bound + 4));
        uLongf packed = bound;
        // Level 1 favours speed over size. If the allocation or the compression fails, control
        // falls through to the uncompressed form, so neither makes the save fail.
        if (block && compress2(block + 4, &packed, payload, static_cast<uLong>(n), 1) == Z_OK) {
            psx_le32_put(block, static_cast<u32>(n));
            const bool ok = put_section_header(w, id, 1, packed + 4) && put(w, block, packed + 4);
            std::free(block);
            return ok;
        }
        std::free(block);
    }
    return put_section_header(w, id, 0, n) && put(w, payload, n);
}

// ---- The sections built here ----

void write_cpu(u8 *out, const CPUState &cpu)
{
    // A fixed little-endian layout without padding: general registers at 0, pc, hi and lo at 128,
    // the three 32-word register groups at 140, 268 and 396, two 64-bit cycle values at 524 and
    // 532, then the load state. The last word ends at 592. Moving an offset changes the format of
    // the section.
    for (int i = 0; i < 32; ++i)
        psx_le32_put(out + 4 * i, cpu.gpr[i]);
    // The stored pc is the answer of dirty_ram_checkpoint_pc, not simply cpu.pc, so the two may
    // differ.
    psx_le32_put(out + 128, dirty_ram_checkpoint_pc(cpu.pc));
    psx_le32_put(out + 132, cpu.hi);
    psx_le32_put(out + 136, cpu.lo);
    for (int i = 0; i < 32; ++i) {
        psx_le32_put(out + 140 + 4 * i, cpu.cop0[i]);
        psx_le32_put(out + 268 + 4 * i, cpu.gte_data[i]);
        psx_le32_put(out + 396 + 4 * i, cpu.gte_ctrl[i]);
    }
    psx_le64_put(out + 524, cpu.muldiv_ready_cycle);
    psx_le64_put(out + 532, cpu.gte_ready_cycle);
    // 33 bytes from 540 end at 572, which is why the three single bytes follow at 573 to 575 and
    // the next word lands on 576.
    std::memcpy(out + 540, cpu.load_absorb, 33);
    out[573] = cpu.load_absorb_which;
    out[574] = cpu.load_fudge;
    out[575] = cpu.load_pending_reg;
    psx_le32_put(out + 576, cpu.load_pending_cycles);
    psx_le32_put(out + 580, cpu.pending_load_reg);
    psx_le32_put(out + 584, cpu.pending_load_value);
    psx_le32_put(out + 588, cpu.pending_load_age);
}

void write_bitmap(u8 *out)
{
    // payload_size asks for the same word count to size the section, at 4 bytes a word, so the
    // count must not change between the two calls.
    const u32 words = dirty_ram_get_bitmap_word_count();
    for (u32 i = 0; i < words; ++i)
        psx_le32_put(out + 4 * i, dirty_ram_get_bitmap_word(i));
}

void write_cycle_scale(u8 *out)
{
    u32 words[3];
    psx_guest_cycle_scale_snapshot(words);
    for (int i = 0; i < 3; ++i)
        psx_le32_put(out + 4 * i, words[i]);
}

void write_raster(u8 *out)
{
    // Both 80-byte records are written even when only one of the two sources is active; the second
    // starts at byte 80 and the section is 160 bytes long.
    interrupts_raster_wire_write(out);
    source_gpu_raster_wire_write(out + PSX_RASTER_RECORD_BYTES);
}

bool raster_written(void) { return interrupts_raster_comparison_active() || source_gpu_runtime_active(); }

// ---- The section table ----

// The write order; each id is written when `present` says so.
constexpr u8 kWriteOrder[] = {BS_SEC_CPU,        BS_SEC_RAM,          BS_SEC_CHECKPOINT,   BS_SEC_SCHEDULER,
                              BS_SEC_MEMCTL,     BS_SEC_SCRATCHPAD,   BS_SEC_MOD_MEMORY,   BS_SEC_IRQ,
                              BS_SEC_TIMERS,     BS_SEC_CYCLES,       BS_SEC_GPU,          BS_SEC_VRAM,
                              BS_SEC_SPU,        BS_SEC_SPU_RAM,      BS_SEC_CDROM,        BS_SEC_DMA,
                              BS_SEC_SIO,        BS_SEC_MDEC,         BS_SEC_ICACHE,       BS_SEC_DIRTY_BITMAP,
                              BS_SEC_GAME_STARTED, BS_SEC_SPU_CD,     BS_SEC_CYCLE_SCALE,  BS_SEC_RASTER,
                              BS_SEC_SOURCE_GPU, BS_SEC_TIMERS_SOURCE, BS_SEC_DMA_SOURCE, BS_SEC_IRQ_TIMING,
                              BS_SEC_MOD_SNAPSHOT, BS_SEC_DISC};

bool present(u32 id, const WriteContext &ctx)
{
    // The answers must stay the same through one write_blob call: the first pass counts the
    // sections for the header and the second writes them. Optional sections have a case here, and
    // all other ids are written unconditionally.
    switch (id) {
    case BS_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_bytes() != 0;
    case BS_SEC_CYCLE_SCALE: return psx_guest_cycle_scale_config() != 1;
    case BS_SEC_RASTER: return raster_written();
    case BS_SEC_SOURCE_GPU: return source_gpu_runtime_active() != 0;
    case BS_SEC_TIMERS_SOURCE: return timers_source_active() != 0;
    case BS_SEC_DMA_SOURCE: return dma_src_active() != 0;
    case BS_SEC_MOD_SNAPSHOT: return ctx.mod_capture_len != 0;
    case BS_SEC_DISC: return disc_section_present();
    default: return true;
    }
}

u64 payload_size(u32 id, const WriteContext &ctx)
{
    // The size must equal what write_payload fills for the same id, since in raw mode the cursor
    // moves on by this number whatever the writer did. A new section needs an entry here, in
    // write_payload and in kWriteOrder, and also in `present` if it is optional.
    switch (id) {
    case BS_SEC_CPU: return BS_SEC_CPU_BYTES;
    case BS_SEC_RAM: return memory_get_ram_bytes();
    case BS_SEC_CHECKPOINT: return kCheckpointBytes;
    case BS_SEC_SCHEDULER: return kSchedulerBytes;
    case BS_SEC_MEMCTL: return memory_control_snapshot_bytes();
    case BS_SEC_SCRATCHPAD: return kScratchpadBytes;
    case BS_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_bytes();
    case BS_SEC_IRQ: return kIrqBytes;
    case BS_SEC_TIMERS: return kTimersBytes;
    case BS_SEC_CYCLES: return kCyclesBytes;
    case BS_SEC_GPU: return gpu_snapshot_bytes();
    case BS_SEC_VRAM: return kVramBytes;
    case BS_SEC_SPU: return spu_snapshot_bytes();
    case BS_SEC_SPU_RAM: return spu_get_ram_bytes();
    case BS_SEC_CDROM: return cdrom_snapshot_bytes();
    case BS_SEC_DMA: return dma_snapshot_bytes();
    case BS_SEC_SIO: return sio_snapshot_bytes();
    case BS_SEC_MDEC: return mdec_snapshot_bytes();
    case BS_SEC_ICACHE: return psx_icache_snapshot_bytes();
    case BS_SEC_DIRTY_BITMAP: return 4ull * dirty_ram_get_bitmap_word_count();
    case BS_SEC_GAME_STARTED: return kGameStartedBytes;
    case BS_SEC_SPU_CD: return spu_cd_snapshot_bytes();
    case BS_SEC_CYCLE_SCALE: return kCycleScaleBytes;
    case BS_SEC_RASTER: return kRasterBytes;
    case BS_SEC_SOURCE_GPU: return kSourceGpuBytes;
    case BS_SEC_TIMERS_SOURCE: return kTimersSourceBytes;
    case BS_SEC_DMA_SOURCE: return dma_src_wire_bytes();
    case BS_SEC_IRQ_TIMING: return kIrqTimingBytes;
    case BS_SEC_MOD_SNAPSHOT: return ctx.mod_capture_len;
    case BS_SEC_DISC: return kDiscSectionBytes;
    default: return 0;
    }
}

// Fills a payload of payload_size(id) bytes (VRAM is written elsewhere).
bool write_payload(u32 id, u8 *out, const WriteContext &ctx)
{
    switch (id) {
    case BS_SEC_CPU: write_cpu(out, *ctx.cpu); return true;
    case BS_SEC_RAM: std::memcpy(out, memory_get_ram_ptr(), memory_get_ram_bytes()); return true;
    case BS_SEC_CHECKPOINT: dirty_ram_checkpoint_write(out); return true;
    // A scheduler that cannot fill exactly this space makes the whole save fail, as does any other
    // false from this function.
    case BS_SEC_SCHEDULER: return psx_scheduler_snapshot_write(out, kSchedulerBytes) != 0;
    case BS_SEC_MEMCTL: memory_control_snapshot_write(out); return true;
    case BS_SEC_SCRATCHPAD: std::memcpy(out, memory_get_scratchpad_ptr(), kScratchpadBytes); return true;
    case BS_SEC_MOD_MEMORY: psx_mod_memory_snapshot_write(out); return true;
    case BS_SEC_IRQ: interrupts_section_write(out); return true;
    case BS_SEC_TIMERS: timers_section_write(out); return true;
    case BS_SEC_CYCLES: psx_le64_put(out, psx_cycles_snapshot_counter()); return true;
    case BS_SEC_GPU: gpu_snapshot_write(out); return true;
    case BS_SEC_SPU: spu_snapshot_write(out); return true;
    case BS_SEC_SPU_RAM: std::memcpy(out, spu_get_ram_ptr(), spu_get_ram_bytes()); return true;
    case BS_SEC_CDROM: cdrom_snapshot_write(out); return true;
    case BS_SEC_DMA: dma_snapshot_write(out); return true;
    case BS_SEC_SIO: sio_snapshot_write(out); return true;
    case BS_SEC_MDEC: mdec_snapshot_write(out); return true;
    case BS_SEC_ICACHE: psx_icache_snapshot_write(out); return true;
    case BS_SEC_DIRTY_BITMAP: write_bitmap(out); return true;
    case BS_SEC_GAME_STARTED: psx_le32_put(out, fntrace_is_game_started() ? 1u : 0u); return true;
    case BS_SEC_SPU_CD: spu_cd_snapshot_write(out); return true;
    case BS_SEC_CYCLE_SCALE: write_cycle_scale(out); return true;
    case BS_SEC_RASTER: write_raster(out); return true;
    case BS_SEC_SOURCE_GPU: source_gpu_service_wire_write(out); return true;
    case BS_SEC_TIMERS_SOURCE: timers_source_wire_write(out); return true;
    case BS_SEC_DMA_SOURCE:
        // A payload above the limit is refused before anything is written to `out`.
        if (dma_src_wire_bytes() > kDmaSourceMaxBytes)
            return false;
        dma_src_wire_write(out);
        return true;
    case BS_SEC_IRQ_TIMING: interrupts_timing_wire_write(out); return true;
    case BS_SEC_MOD_SNAPSHOT: std::memcpy(out, ctx.mod_capture, ctx.mod_capture_len); return true;
    case BS_SEC_DISC: disc_section_write(out); return true;
    default: return false;
    }
}

// ---- VRAM ----

bool vram_mirror_alloc(void)
{
    // Zero-filled and allocated once. Having memory says nothing about its contents, which is what
    // the valid flag is for.
    if (!s_vram_mirror)
        s_vram_mirror = static_cast<u16 *>(std::calloc(kVramBytes / 2, 2));
    return s_vram_mirror != nullptr;
}

// Brings the mirror up to date: the dirty rows only while it is valid and not everything is
// dirty, else all of VRAM; a verification pass catches rows the dirty mask missed.
bool refresh_mirror(void)
{
    if (!vram_mirror_alloc())
        return false;
    const int rows = gpu_vram_dirty_row_count();
    s_last_vram_dirty_rows = rows;
    const u16 *vram = gpu_get_vram();
    // Without a directly readable VRAM array, the pixels are fetched through the renderer, and the
    // dirty rows cannot be copied one by one.
    if (!vram) {
        gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
        s_vram_mirror_valid = 1;
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
    } else if (s_vram_mirror_valid && rows <= 511) {
        // One bit per row, 64 rows to a word: row 70 is bit 6 of word 1, and its pixels start at
        // 70 * 1024 = 71680 in both arrays.
        const u64 *mask = gpu_vram_dirty_mask();
        for (u32 row = 0; row < 512; ++row)
            if ((mask[row / 64] >> (row % 64)) & 1u)
                std::memcpy(s_vram_mirror + row * 1024, vram + row * 1024, kVramRowBytes);
        s_last_vram_incremental = 1;
    } else {
        std::memcpy(s_vram_mirror, vram, kVramBytes);
        s_vram_mirror_valid = 1;
        s_last_vram_incremental = 0;
    }
    // The comparison runs before the mask is cleared and against a fresh transfer from the
    // renderer. On a mismatch that transfer replaces the mirror, so the blob gets the pixels just
    // read.
    if (gpu_vram_dirty_verify_enabled()) {
        u16 *check = static_cast<u16 *>(std::malloc(kVramBytes));
        if (!check)
            return false;
        gr_vram_transfer_out(0, 0, 1024, 512, check);
        if (std::memcmp(check, s_vram_mirror, kVramBytes) != 0) {
            std::fprintf(stderr, "quillfern: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                         static_cast<unsigned>(s_last_vram_dirty_rows), s_last_vram_incremental);
            std::memcpy(s_vram_mirror, check, kVramBytes);
            s_last_vram_incremental = 0;
            s_last_vram_dirty_rows = 512;
        }
        std::free(check);
    }
    // Cleared last, once the mirror holds the marked rows. The failure returns above leave the
    // mask set, so the next refresh still copies those rows.
    gpu_vram_dirty_clear();
    return true;
}

void note_full_vram_read(void)
{
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

bool write_vram(BootStateWriter &w)
{
    // The other paths below leave the mirror and the dirty mask alone, so an ordinary compressed
    // save does not interrupt the incremental series of raw ones.
    if (w.raw && gpu_vram_dirty_tracking()) {
        if (!refresh_mirror())
            return false;
        return put_section(w, BS_SEC_VRAM, reinterpret_cast<const u8 *>(s_vram_mirror), kVramBytes);
    }
    note_full_vram_read();
    // The transfer stores 16-bit pixels directly into the blob, so it needs an even offset. A
    // section of odd length earlier in the blob sends VRAM through the separate block below
    // instead.
    if (w.raw && (w.used & 1u) == 0) {
        if (!put_section_header(w, BS_SEC_VRAM, 0, kVramBytes) || !ensure_room(w, kVramBytes))
            return false;
        // The pointer is formed after ensure_room, which may have moved the buffer.
        gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<u16 *>(w.buffer + w.used));
        w.used += kVramBytes;
        return true;
    }
    u16 *block = static_cast<u16 *>(std::malloc(kVramBytes));
    if (!block)
        return false;
    gr_vram_transfer_out(0, 0, 1024, 512, block);
    const bool ok = put_section(w, BS_SEC_VRAM, reinterpret_cast<const u8 *>(block), kVramBytes);
    std::free(block);
    return ok;
}

// ---- One section ----

bool write_section(BootStateWriter &w, u32 id, const WriteContext &ctx)
{
    if (id == BS_SEC_VRAM)
        return write_vram(w);
    // Cycles still pending have to be added to the counter before write_payload takes its
    // snapshot.
    if (id == BS_SEC_CYCLES)
        psx_cycles_flush_pending();
    const u64 n = payload_size(id, ctx);
    if (w.raw) {
        // The header goes out before the payload exists, which works because raw sections are
        // stored at their announced size. `used` moves past the payload only once it has been
        // filled.
        if (!put_section_header(w, id, 0, n) || !ensure_room(w, n))
            return false;
        if (!write_payload(id, w.buffer + w.used, ctx))
            return false;
        w.used += n;
        return true;
    }
    // malloc(0) may return null, which would look like a failed allocation, so an empty section
    // asks for one byte.
    u8 *block = static_cast<u8 *>(std::malloc(n ? n : 1));
    if (!block)
        return false;
    const bool ok = write_payload(id, block, ctx) && put_section(w, id, block, n);
    std::free(block);
    return ok;
}

// ---- The whole blob ----

void write_header(u8 *h, u32 version, u32 bios_id, u32 entry_pc, u32 count, u32 cookie)
{
    // Nine little-endian words in this order: the magic is at byte 0, the section count at 28 and
    // the layout cookie at 32.
    const u32 words[9] = {BOOT_STATE_MAGIC,          version, bios_id, entry_pc, BOOT_STATE_CODEGEN_HASH,
                          BOOT_STATE_ABI_TAG, BOOT_STATE_CODEGEN_VERSION, count, cookie};
    for (int i = 0; i < 9; ++i)
        psx_le32_put(h + 4 * i, words[i]);
}

bool write_blob(BootStateWriter &w, const CPUState *cpu, u32 bios_id, u32 entry_pc)
{
    if (!cpu || !psx_mod_snapshot_ready())
        return false;
    // Pending cycles are flushed first so that the devices are serviced up to the current cycle.
    // All this happens before any size is asked for or any payload is taken, so the sections
    // describe the same moment.
    psx_cycles_flush_pending();
    psx_devices_service_to_now();
    spu_catch_up();
    const u32 cookie = boot_state_layout_cookie();
    u8 *capture = nullptr;
    u32 capture_len = 0;
    if (!psx_mod_snapshot_capture(&capture, &capture_len)) {
        // The capture belongs to this function whatever the result, so it is freed here too, and
        // otherwise after the last section.
        std::free(capture);
        return false;
    }
    const WriteContext ctx = {cpu, capture, capture ? capture_len : 0u};
    // This dry pass gives the section count for the header and the raw size of the blob. A total
    // of 3000000 bytes makes a raw writer allocate 3014656 at once. For a compressed blob only the
    // count is used.
    u32 count = 0;
    u64 total = BOOT_STATE_HEADER_BYTES;
    for (u32 id : kWriteOrder) {
        if (!present(id, ctx))
            continue;
        ++count;
        total += BOOT_STATE_SECTION_HEADER_BYTES + payload_size(id, ctx);
    }
    // A reused raw buffer that is already large enough is kept as it is, with no reallocation.
    bool ok = !w.raw || w.capacity >= total || grow_to(w, round_up_raw(total));
    u8 header[BOOT_STATE_HEADER_BYTES];
    // The version depends on the content: the mod snapshot version is used only when a nonempty
    // capture is being written.
    write_header(header, ctx.mod_capture_len ? BOOT_STATE_VERSION_MOD_SNAPSHOT : BOOT_STATE_VERSION, bios_id,
                 entry_pc, count, cookie);
    ok = ok && put(w, header, sizeof header);
    // After the first failure the remaining sections are skipped. The buffer then holds a partial
    // blob, which callers report as a failure.
    for (u32 id : kWriteOrder)
        if (ok && present(id, ctx))
            ok = write_section(w, id, ctx);
    std::free(capture);
    return ok;
}

bool save_to_memory(CPUState *cpu, u32 bios_id, u32 entry_pc, u8 **out, size_t *out_len, int raw,
                    size_t start_capacity)
{
    if (!out || !out_len)
        return false;
    *out = nullptr;
    *out_len = 0;
    // On success the buffer passes to the caller, who frees it with free. On failure it is freed
    // here and the outputs stay null and 0.
    BootStateWriter w = {nullptr, 0, 0, raw};
    if (start_capacity && !grow_to(w, start_capacity))
        return false;
    if (!write_blob(w, cpu, bios_id, entry_pc)) {
        std::free(w.buffer);
        return false;
    }
    *out = w.buffer;
    *out_len = static_cast<size_t>(w.used);
    return true;
}

} // namespace

// Null when the memory cannot be allocated. A caller that fills the mirror itself has to report
// whether it now matches VRAM through vram_mirror_set_valid.
u16 *vram_mirror(void) { return vram_mirror_alloc() ? s_vram_mirror : nullptr; }
void vram_mirror_set_valid(int valid) { s_vram_mirror_valid = valid; }

void vram_mirror_note_load(const u8 *pixels)
{
    // `pixels` must be the full VRAM image that was just loaded. Copying it and clearing the mask
    // lets the next raw write copy only rows changed since the load. Without tracking or memory
    // the mirror is marked invalid, which forces a full copy later.
    if (gpu_vram_dirty_tracking() && vram_mirror_alloc()) {
        std::memcpy(s_vram_mirror, pixels, kVramBytes);
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
        return;
    }
    s_vram_mirror_valid = 0;
}

} // namespace QuillfernV4::boot_state

using namespace QuillfernV4::boot_state;

u32 boot_state_layout_cookie(void)
{
    // The parts are combined by XOR, so their order does not matter. Each condition that holds
    // changes the cookie, which ties a state to the memory layout and settings it was made under.
    u32 cookie = psx_mod_memory_layout_cookie() ^ psx_mod_snapshot_layout_cookie() ^ BOOT_STATE_BASE_TAG;
    if (psx_ram_8mb_active())
        cookie ^= BOOT_STATE_RAM_TAG;
    // Read from the environment on each call; an unset or empty variable leaves the cookie
    // unchanged.
    const char *model = std::getenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
    if (model && model[0])
        cookie ^= psx_fnv1a32(PSX_FNV1A32_BASIS, model, std::strlen(model));
    return cookie;
}

int boot_state_save_buffer(CPUState *cpu, u32 bios_id, u32 entry_pc, u8 **out, size_t *out_len)
{
    return save_to_memory(cpu, bios_id, entry_pc, out, out_len, 0, kSaveBufferStart) ? 1 : 0;
}

int boot_state_save_buffer_raw(CPUState *cpu, u32 bios_id, u32 entry_pc, u8 **out, size_t *out_len)
{
    // A start capacity of 0 leaves the first allocation to write_blob, which knows the full raw
    // size.
    return save_to_memory(cpu, bios_id, entry_pc, out, out_len, 1, 0) ? 1 : 0;
}

int boot_state_capture_raw(CPUState *cpu, u32 bios_id, u32 entry_pc, u8 **buffer, size_t *capacity,
                           size_t *out_len)
{
    // The buffer and its capacity must be both empty or both set. The buffer must come from the
    // malloc family, because growth passes it to realloc.
    if (!buffer || !capacity || !out_len || (*buffer == nullptr) != (*capacity == 0))
        return 0;
    // Meant for repeated captures into one buffer. The pointer and capacity are handed back even
    // on failure, since realloc may have moved the block, and the caller keeps ownership either
    // way. `out_len` changes only on success.
    BootStateWriter w = {*buffer, 0, *capacity, 1};
    const bool ok = write_blob(w, cpu, bios_id, entry_pc);
    *buffer = w.buffer;
    *capacity = static_cast<size_t>(w.capacity);
    if (ok)
        *out_len = static_cast<size_t>(w.used);
    return ok ? 1 : 0;
}

// The file is replaced as every file the player owns is (config/atomic_write.h): a crash never
// leaves a slot that is empty or cut short, and a path that is a symbolic link is written through.
static char s_save_error[200];

int boot_state_save(CPUState *cpu, u32 bios_id, u32 entry_pc, const char *path)
{
    // Cleared on entry, so the text belongs to the latest call. A null path fails with the text
    // left empty.
    s_save_error[0] = '\0';
    if (!path)
        return 0;
    u8 *blob = nullptr;
    size_t length = 0;
    // Set in advance for a failed build; when the build succeeds but the file write fails,
    // atomic_write_through_link is given this string for its own reason.
    std::string why = "the state could not be built";
    bool ok = boot_state_save_buffer(cpu, bios_id, entry_pc, &blob, &length) != 0;
    ok = ok && psx::atomic_write_through_link(path, std::string_view(reinterpret_cast<const char *>(blob), length),
                                              &why);
    std::free(blob);
    if (!ok)
        std::snprintf(s_save_error, sizeof s_save_error, "%s", why.c_str());
    return ok ? 1 : 0;
}

// Points to a static buffer that the next boot_state_save overwrites.
const char *boot_state_save_error(void) { return s_save_error; }

void boot_state_set_capture(const char *path, u32 bios_id, u32 entry_pc)
{
    // A null or empty path disarms a pending capture, and a second call replaces the first.
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_checksum = bios_id;
    s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState *cpu)
{
    if (!s_capture_path[0])
        return;
    char path[sizeof s_capture_path];
    // The path is copied and cleared before the save, so one request gives one attempt: a failed
    // save is not tried again at the next trigger.
    std::memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = '\0';
    boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path);
}

int boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }

void boot_state_vram_mirror_reset(void)
{
    // The mirror memory is kept; only its contents are distrusted, so the next tracked raw write
    // copies all of VRAM.
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}
