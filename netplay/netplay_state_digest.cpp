// The state digests. Each section is written as its device writes it into a scratch buffer kept
// across calls, so that a digest taken every frame allocates only until the buffers have reached
// the sections' sizes. Guest code may run above these frames (the self-check polls at block
// edges), so nothing here owns an object with a destructor.
#include "netplay/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "core/text_source_guard.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "disc/crc32.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "input/sio.h"
#include "media/mdec_snapshot.h"
#include "media/spu.h"
#include "media/spu_snapshot.h"
#include "netplay/mod_netplay.h"

// The cache tags and VRAM are hashed straight from memory as the little-endian words they are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digests hash host words as little-endian bytes");

namespace {

// The running register of a CRC before any byte; a CRC's final value is its complement.
constexpr u32 kCrcStart = 0xFFFFFFFFu;
// 1,024 by 512 pixels of two bytes each, 1,048,576 bytes in all.
constexpr size_t kVramBytes = 1024u * 512u * 2u;
constexpr u32 kLowRamViewBytes = 16;
constexpr size_t kTagTableBytes = sizeof g_psx_icache_tv;
// The table's size is part of what peers compare: a build with another size would produce a
// different core digest from the same machine state.
static_assert(kTagTableBytes == 4096, "the core digest hashes 1,024 cache tags");

// Owns bytes through a raw pointer, since a destructor is not allowed here. The buffer only grows,
// and is given up only by the reset for tests.
struct Scratch {
    u8 *bytes;
    size_t capacity;
};

Scratch s_cdrom_scratch;
Scratch s_gpu_scratch;
// Sharing works because each section is reduced to its CRC before the next one is written. A
// pointer into this buffer must not be kept across another digest.
Scratch s_shared_scratch; // SPU, MDEC, DMA and the whole-section SIO fallback
Scratch s_sio_digest_scratch;
Scratch s_sio_parts_scratch;

// -1 until the first question, then 0 or 1.
int s_spu_regs_only = -1; // PSX_RB_SPU_DIG_REGS_ONLY, not read yet

// Room for size bytes, or null when the buffer could not grow (it keeps its old contents then).
u8 *scratch_reserve(Scratch &scratch, size_t size)
{
    // For size 0 on a fresh buffer this returns null, which would look like a failed allocation,
    // so callers deal with empty sections before they get here.
    if (size <= scratch.capacity) return scratch.bytes;
    // Allocated before the old buffer is freed, so that a failure leaves the scratch usable. The
    // old bytes are not copied, because callers overwrite the whole section.
    u8 *grown = new (std::nothrow) u8[size];
    if (!grown) return nullptr;
    delete[] scratch.bytes;
    scratch.bytes = grown;
    scratch.capacity = size;
    return grown;
}

// Feeds the word in as four little-endian bytes and returns the running register, not a finished
// CRC. Calls can therefore be chained, and the caller decides whether to complement the result.
u32 crc_word(u32 crc, u32 word)
{
    u8 bytes[4];
    psx_le32_put(bytes, word);
    return crc32_update(crc, bytes, sizeof bytes);
}

// The CRC of a device's section into *crc (0 when the section is empty); false when the scratch
// buffer could not hold it.
bool section_crc(Scratch &scratch, u64 size, void (*write)(u8 *), u32 *crc)
{
    *crc = 0;
    if (size == 0) return true;
    u8 *bytes = scratch_reserve(scratch, size);
    if (!bytes) return false;
    // The writer gets no size, so it must fill exactly the number of bytes its device reported.
    write(bytes);
    *crc = crc32_compute(bytes, size);
    return true;
}

bool spu_regs_only()
{
    // The environment is read once and the answer kept, so the notice appears once and a later
    // change of the variable has no effect. Only the exact value "1" switches it on.
    if (s_spu_regs_only < 0) {
        const char *value = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = value && std::strcmp(value, "1") == 0;
        if (s_spu_regs_only)
            std::fputs("quillfern: rb SPU digest REGS-ONLY "
                       "(PSX_RB_SPU_DIG_REGS_ONLY=1 \u2014 skip SPU RAM in spu/aux)\n",
                       stderr);
    }
    return s_spu_regs_only != 0;
}

// ---- The core parts ----

u32 cpu_crc(const CPUState &cpu)
{
    // 102 words, 408 bytes. Nothing checks the writes below against this size, so a register added
    // to the list must be added here too. The order is part of the digest and has to be the same
    // on every peer.
    u8 bytes[(32 + 3 + 3 + 32 + 32) * 4];
    u8 *p = bytes;
    const auto put = [&p](u32 word) {
        psx_le32_put(p, word);
        p += 4;
    };
    for (const u32 r : cpu.gpr) put(r);
    put(cpu.pc);
    put(cpu.hi);
    put(cpu.lo);
    put(cpu.cop0[PSX_COP0_SR]);
    put(cpu.cop0[PSX_COP0_CAUSE]);
    put(cpu.cop0[PSX_COP0_EPC]);
    for (const u32 r : cpu.gte_data) put(r);
    for (const u32 r : cpu.gte_ctrl) put(r);
    return crc32_compute(bytes, sizeof bytes);
}

u32 irq_crc()
{
    // The 20 bytes of counters and masks and the cache tags form one CRC, so a difference in
    // either shows up as an interrupt difference.
    u8 head[8 + 4 + 4 + 4];
    psx_le64_put(head, psx_cycle_count);
    psx_le32_put(head + 8, i_stat);
    psx_le32_put(head + 12, i_mask);
    psx_le32_put(head + 16, interrupts_get_cycles_since_vblank());
    const u32 crc = crc32_update(kCrcStart, head, sizeof head);
    return ~crc32_update(crc, g_psx_icache_tv, kTagTableBytes);
}

u32 timers_crc()
{
    u32 counts[3], modes[3], targets[3], phases[3], remainders[3];
    timers_get_snapshot(counts, modes, targets, phases, remainders);
    // 48 bytes, grouped by field rather than by timer: counts at 0, modes at 6, targets at 18,
    // phases at 24 and remainders at 36. Counts and targets take two bytes each, the others four.
    u8 bytes[6 + 12 + 6 + 12 + 12];
    for (int i = 0; i < 3; ++i) {
        psx_le16_put(bytes + 2 * i, counts[i]);
        psx_le32_put(bytes + 6 + 4 * i, modes[i]);
        psx_le16_put(bytes + 18 + 2 * i, targets[i]);
        psx_le32_put(bytes + 24 + 4 * i, phases[i]);
        psx_le32_put(bytes + 36 + 4 * i, remainders[i]);
    }
    return crc32_compute(bytes, sizeof bytes);
}

u32 ram_crc()
{
    const u8 *ram = memory_get_ram_ptr();
    const u32 size = memory_get_ram_bytes();
    if (!ram || size == 0) return 0;
    // The first 16 bytes come from the low view when there is one, and the rest from the RAM
    // pointer at the same offset, so each address is hashed once.
    const u8 *low = memory_low_ram_view();
    const u32 head = size < kLowRamViewBytes ? size : kLowRamViewBytes;
    const u32 crc = crc32_update(kCrcStart, low ? low : ram, head);
    return ~crc32_update(crc, ram + head, size - head);
}

u32 dirty_crc()
{
    const u32 count = dirty_ram_get_bitmap_word_count();
    // No bitmap gives 0, the same as missing RAM in ram_crc, rather than the CRC of an empty
    // input.
    if (count == 0) return 0;
    u32 crc = kCrcStart;
    for (u32 i = 0; i < count; ++i) crc = crc_word(crc, dirty_ram_get_bitmap_word(i));
    return ~crc;
}

// ---- The device digests: false when a scratch buffer could not grow ----

bool av_digest(u32 *out)
{
    // This digest is the running register, never complemented, unlike the section CRCs. With
    // neither a section nor VRAM it is therefore 0xFFFFFFFF, not 0.
    u32 crc = kCrcStart;
    if (const u32 size = gpu_snapshot_bytes()) {
        u8 *section = scratch_reserve(s_gpu_scratch, size);
        if (!section) return false;
        gpu_snapshot_write(section);
        // Must run between the write and the CRC: it edits only the scratch copy, and what it
        // masks would otherwise count in the digest.
        gpu_snapshot_mask_present_helpers(section, size);
        crc = crc32_update(crc, section, size);
    }
    if (const u16 *vram = gpu_get_vram()) crc = crc32_update(crc, vram, kVramBytes);
    *out = crc;
    return true;
}

bool spu_digest(u32 *out)
{
    u32 regs = 0;
    if (!section_crc(s_shared_scratch, spu_snapshot_bytes(), spu_snapshot_write, &regs)) return false;
    // The section enters as its finished CRC, one word, and the sound RAM follows byte by byte. A
    // peer that skips the RAM gets another value, so the regs-only setting must be the same on all
    // peers.
    u32 crc = crc_word(kCrcStart, regs);
    const u8 *ram = spu_get_ram_ptr();
    if (ram && !spu_regs_only()) crc = crc32_update(crc, ram, spu_get_ram_bytes());
    *out = crc;
    return true;
}

bool aux_digest(u32 *out)
{
    u32 spu = 0, mdec = 0;
    // Both sections use the shared scratch in turn; by the time the MDEC overwrites it, the sound
    // part is already a single number.
    if (!spu_digest(&spu) || !section_crc(s_shared_scratch, mdec_snapshot_bytes(), mdec_snapshot_write, &mdec))
        return false;
    *out = crc_word(crc_word(kCrcStart, spu), mdec);
    return true;
}

bool cdrom_digest(u32 *out) { return section_crc(s_cdrom_scratch, cdrom_snapshot_bytes(), cdrom_snapshot_write, out); }

bool dma_digest(u32 *out) { return section_crc(s_shared_scratch, dma_snapshot_bytes(), dma_snapshot_write, out); }

bool sio_digest(u32 *out)
{
    *out = 0;
    const u32 size = sio_snapshot_bytes();
    if (size == 0) return true;
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    // Ends that do not describe this section cannot say where the pacing begins: hash it all.
    const bool fits = ends[4] == size && ends[3] <= size;
    // The usual path and the fallback use different buffers, so the shared one need not grow to
    // this section's size while the ends fit.
    u8 *section = scratch_reserve(fits ? s_sio_digest_scratch : s_shared_scratch, size);
    if (!section) return false;
    sio_snapshot_write(section);
    *out = crc32_compute(section, fits ? ends[3] : size);
    return true;
}

} // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out)
{
    if (!out) return;
    *out = NetplayCoreDigestParts{};
    // Without a CPU every part stays 0, so netplay_core_digest answers 0 as well.
    if (!cpu) return;
    out->cpu = cpu_crc(*cpu);
    out->irq = irq_crc();
    out->timers = timers_crc();
    out->ram = ram_crc();
    out->dirty = dirty_crc();
    u8 words[6 * 4];
    size_t length = 5 * 4;
    psx_le32_put(words, out->cpu);
    psx_le32_put(words + 4, out->irq);
    psx_le32_put(words + 8, out->timers);
    psx_le32_put(words + 12, out->ram);
    psx_le32_put(words + 16, out->dirty);
    // The title's word is hashed only when a title supplies a digest: 24 bytes instead of 20. A
    // title digest of 0 therefore still differs from having none.
    if (psx_mod_netplay_has_state_digest()) {
        out->title = psx_mod_netplay_state_digest();
        psx_le32_put(words + 20, out->title);
        length += 4;
    }
    out->core = crc32_compute(words, length);
}

u32 netplay_core_digest(const CPUState *cpu)
{
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(cpu, &parts);
    return parts.core;
}

u32 netplay_av_digest(void)
{
    u32 digest = 0;
    // 0 stands for a digest that could not be taken, here and in the device digests below, so a
    // caller cannot tell it from a digest that happens to be 0.
    return av_digest(&digest) ? digest : 0;
}

u32 netplay_spu_regs_digest(void)
{
    u32 crc = 0;
    return section_crc(s_shared_scratch, spu_snapshot_bytes(), spu_snapshot_write, &crc) ? crc : 0;
}

u32 netplay_spu_digest(void)
{
    u32 digest = 0;
    return spu_digest(&digest) ? digest : 0;
}

u32 netplay_mdec_digest(void)
{
    u32 crc = 0;
    return section_crc(s_shared_scratch, mdec_snapshot_bytes(), mdec_snapshot_write, &crc) ? crc : 0;
}

u32 netplay_aux_digest(void)
{
    u32 digest = 0;
    return aux_digest(&digest) ? digest : 0;
}

u32 netplay_cdrom_digest(void)
{
    u32 crc = 0;
    return cdrom_digest(&crc) ? crc : 0;
}

u32 netplay_spad_digest(void)
{
    // Hashed in place, without a scratch buffer, so this digest has no allocation that could fail.
    const u8 *scratchpad = memory_get_scratchpad_ptr();
    return scratchpad ? crc32_compute(scratchpad, PSX_SCRATCHPAD_BYTES) : 0;
}

u32 netplay_dma_digest(void)
{
    u32 crc = 0;
    return dma_digest(&crc) ? crc : 0;
}

u32 netplay_sio_digest(void)
{
    u32 crc = 0;
    return sio_digest(&crc) ? crc : 0;
}

void netplay_sio_digest_parts(NetplaySioDigestParts *out)
{
    if (!out) return;
    *out = NetplaySioDigestParts{};
    const u32 size = sio_snapshot_bytes();
    if (size == 0) return;
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    // Unlike netplay_sio_digest, which falls back to the whole section, this one leaves all parts
    // 0 when the ends do not match it, since no split would mean anything.
    if (ends[4] != size) return;
    // Ends that never decrease keep the unsigned length ends[i] - start from wrapping, and as the
    // last one equals size, every part lies inside the section.
    for (int i = 1; i < 5; ++i)
        if (ends[i] < ends[i - 1]) return;
    u8 *section = scratch_reserve(s_sio_parts_scratch, size);
    if (!section) return;
    sio_snapshot_write(section);
    u32 start = 0;
    // Each part runs from the previous end to its own: ends beginning 16, 40 hash bytes 0 to 15,
    // then 16 to 39.
    for (int i = 0; i < 5; ++i) {
        out->parts[i] = crc32_compute(section + start, ends[i] - start);
        start = ends[i];
    }
}

u32 netplay_baseline_ext_digest(void)
{
    u32 aux = 0, cdrom = 0, dma = 0, sio = 0;
    // One failed device makes the whole digest 0, so that a partial value is never compared with a
    // peer's complete one.
    if (!aux_digest(&aux) || !cdrom_digest(&cdrom)) return 0;
    const u32 spad = netplay_spad_digest();
    if (!dma_digest(&dma) || !sio_digest(&sio)) return 0;
    // The five words are chained in this fixed order: aux, CD-ROM, scratchpad, DMA, SIO. Swapping
    // two would change the digest for the same state.
    u32 crc = crc_word(kCrcStart, aux);
    crc = crc_word(crc, cdrom);
    crc = crc_word(crc, spad);
    crc = crc_word(crc, dma);
    return crc_word(crc, sio);
}

u32 netplay_master_digest(const CPUState *cpu)
{
    if (!cpu) return 0;
    const u32 core = netplay_core_digest(cpu);
    u32 cdrom = 0;
    if (!cdrom_digest(&cdrom)) return 0;
    // Folds the core and CD-ROM digests as two words and returns the running register without a
    // final complement, as netplay_baseline_ext_digest does.
    return crc_word(crc_word(kCrcStart, core), cdrom);
}

void netplay_state_digest_reset_for_tests(void)
{
    // Makes the next sound digest read the environment again, so a test can exercise both settings
    // in one process.
    s_spu_regs_only = -1;
    for (Scratch *scratch : {&s_cdrom_scratch, &s_gpu_scratch, &s_shared_scratch, &s_sio_digest_scratch,
                             &s_sio_parts_scratch}) {
        // Clearing the entry after the delete matters: a capacity left behind would make
        // scratch_reserve hand out the freed buffer.
        delete[] scratch->bytes;
        *scratch = Scratch{};
    }
}

} // extern "C"
