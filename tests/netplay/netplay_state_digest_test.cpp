// The state digests against zlib's crc32 over the bytes each one covers, taken from a machine put
// into chosen states. The link wraps the section sizes, the SIO part ends and the memory pointers
// so that a case can make a section empty or a memory absent, or hand the digests ends that do not
// fit; every double passes through to the real function unless its case says otherwise.
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "core/text_source_guard.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/mdec_snapshot.h"
#include "media/spu.h"
#include "media/spu_snapshot.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_state_digest.h"
#include "tests/support/bios_file.h"
#include "tests/support/counted_new.h"
#include "tests/support/netplay_profile.h"
#include "tests/support/powered_machine.h"

namespace {

using Bytes = std::vector<u8>;

// What the doubles answer instead of the real functions; empty: pass through.
struct Doubles {
    // A set flag makes the size function answer 0, while the matching write function keeps its
    // real behaviour. The helpers below ask the same size functions, so gpu_section() and the
    // others also come back empty while a flag is on; expected values have to be built with that
    // in mind.
    bool no_gpu_section = false, no_spu_section = false, no_mdec_section = false;
    bool no_cdrom_section = false, no_dma_section = false;
    bool no_scratchpad = false, no_ram = false, no_vram = false, no_spu_ram = false, no_dirty_words = false;
    // Replaces the five end offsets as a group. The section's size and bytes still come from the
    // real serial port, so a case can hand out ends that disagree with the section.
    std::optional<std::array<u32, 5>> sio_ends;
};

// The wrappers are plain C functions with no argument to carry a case's choices, so both sides
// share this one object. A flag stays in force until boot() or TearDown() assigns a fresh Doubles.
Doubles &doubles()
{
    static Doubles d;
    return d;
}

} // namespace

extern "C" {
// With the linker's wrap option, a call to gpu_snapshot_bytes from another object file lands in
// __wrap_gpu_snapshot_bytes, and __real_gpu_snapshot_bytes names the original. C linkage is needed
// because the linker matches the names literally, and C++ mangling would break the match. Calls
// made in this test are redirected as well, not just those made by the digests.
u32 __real_gpu_snapshot_bytes(void);
u32 __wrap_gpu_snapshot_bytes(void) { return doubles().no_gpu_section ? 0 : __real_gpu_snapshot_bytes(); }
u32 __real_spu_snapshot_bytes(void);
u32 __wrap_spu_snapshot_bytes(void) { return doubles().no_spu_section ? 0 : __real_spu_snapshot_bytes(); }
u64 __real_mdec_snapshot_bytes(void);
u64 __wrap_mdec_snapshot_bytes(void) { return doubles().no_mdec_section ? 0 : __real_mdec_snapshot_bytes(); }
u32 __real_cdrom_snapshot_bytes(void);
u32 __wrap_cdrom_snapshot_bytes(void) { return doubles().no_cdrom_section ? 0 : __real_cdrom_snapshot_bytes(); }
u32 __real_dma_snapshot_bytes(void);
u32 __wrap_dma_snapshot_bytes(void) { return doubles().no_dma_section ? 0 : __real_dma_snapshot_bytes(); }
u8 *__real_memory_get_scratchpad_ptr(void);
u8 *__wrap_memory_get_scratchpad_ptr(void)
{
    return doubles().no_scratchpad ? nullptr : __real_memory_get_scratchpad_ptr();
}
u8 *__real_memory_get_ram_ptr(void);
u8 *__wrap_memory_get_ram_ptr(void) { return doubles().no_ram ? nullptr : __real_memory_get_ram_ptr(); }
u16 *__real_gpu_get_vram(void);
u16 *__wrap_gpu_get_vram(void) { return doubles().no_vram ? nullptr : __real_gpu_get_vram(); }
u8 *__real_spu_get_ram_ptr(void);
u8 *__wrap_spu_get_ram_ptr(void) { return doubles().no_spu_ram ? nullptr : __real_spu_get_ram_ptr(); }
u32 __real_dirty_ram_get_bitmap_word_count(void);
u32 __wrap_dirty_ram_get_bitmap_word_count(void)
{
    return doubles().no_dirty_words ? 0 : __real_dirty_ram_get_bitmap_word_count();
}
void __real_sio_snapshot_section_ends(u32 out[5]);
void __wrap_sio_snapshot_section_ends(u32 out[5])
{
    if (!doubles().sio_ends) return __real_sio_snapshot_section_ends(out);
    for (int i = 0; i < 5; ++i) out[i] = (*doubles().sio_ends)[static_cast<size_t>(i)];
}
}

namespace {

// 1024 by 512 pixels of two bytes each, 1,048,576 bytes in all; the fill loop in boot() halves it
// to count pixels.
constexpr size_t kVramBytes = 1024 * 512 * 2;

// zlib's standard CRC-32, and its complement (the running register without the final inversion).
u32 zcrc(const Bytes &bytes) { return static_cast<u32>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))); }
// The CRC of no bytes is 0, so its complement is 0xFFFFFFFF. That tells a complemented digest over
// nothing apart from the plain 0 that stands for an empty section or a failed call.
u32 zcrc_complement(const Bytes &bytes) { return ~zcrc(bytes); }

// Copies bytes as they lie in memory, so multi-byte items keep the host's byte order. Use it for
// memories the digest reads as a block; add_le fixes the order for single values.
void add(Bytes &out, const void *bytes, size_t size)
{
    const u8 *p = static_cast<const u8 *>(bytes);
    out.insert(out.end(), p, p + size);
}
// Writes the low byte first and drops whatever lies above size bytes: 0xBEEF with size 2 gives EF
// BE, and with size 4 gives EF BE 00 00.
void add_le(Bytes &out, u64 value, int size)
{
    for (int i = 0; i < size; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
}
void add32(Bytes &out, u32 value) { add_le(out, value, 4); }
// Builds the input of a digest made from other digests: each value becomes four bytes, low byte
// first, in the order given, so swapping two values changes the resulting CRC.
Bytes words(std::initializer_list<u32> values)
{
    Bytes out;
    for (const u32 v : values) add32(out, v);
    return out;
}

// Asks for the size once, allocates exactly that much and lets the writer fill it. The writer is
// skipped for size 0, because an empty vector may have a null data pointer.
template <typename Size, typename Write> Bytes section(Size size, Write write)
{
    Bytes out(static_cast<size_t>(size()));
    if (!out.empty()) write(out.data());
    return out;
}
Bytes gpu_section() { return section(gpu_snapshot_bytes, gpu_snapshot_write); }
// The masking works on this copy, so the machine keeps its present helpers and gpu_section() still
// shows them.
Bytes gpu_section_masked()
{
    Bytes out = gpu_section();
    gpu_snapshot_mask_present_helpers(out.data(), static_cast<u32>(out.size()));
    return out;
}
Bytes spu_section() { return section(spu_snapshot_bytes, spu_snapshot_write); }
Bytes mdec_section() { return section(mdec_snapshot_bytes, mdec_snapshot_write); }
Bytes cdrom_section() { return section(cdrom_snapshot_bytes, cdrom_snapshot_write); }
Bytes dma_section() { return section(dma_snapshot_bytes, dma_snapshot_write); }
Bytes sio_section() { return section(sio_snapshot_bytes, sio_snapshot_write); }
Bytes vram()
{
    const u8 *pixels = reinterpret_cast<const u8 *>(gpu_get_vram());
    return Bytes(pixels, pixels + kVramBytes);
}
Bytes spu_ram() { return Bytes(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes()); }
Bytes scratchpad() { return Bytes(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + PSX_SCRATCHPAD_BYTES); }
// Takes the half-open range from..to, so neighbouring slices share an end without sharing a byte.
// It needs from <= to <= size; callers with doubtful ends must check before calling.
Bytes slice(const Bytes &bytes, u32 from, u32 to) { return Bytes(bytes.begin() + from, bytes.begin() + to); }

// Goes straight to the real function, so the answer is right even while a case has its own ends in
// doubles().
std::array<u32, 5> real_sio_ends()
{
    std::array<u32, 5> ends{};
    __real_sio_snapshot_section_ends(ends.data());
    return ends;
}

// The CPU registers with a distinct value in every word the core digest reads.
CPUState chosen_cpu()
{
    CPUState cpu{};
    // The bases and steps keep the words distinct, so a digest that swaps two registers or reads
    // one twice gives another CRC. For example gpr[1] is 0x11010101, cop0[1] is 0x20000001 and
    // gte_data[1] is 0x30030001. gpr[0] is deliberately not zero here: 0x10000000 must be hashed
    // as stored.
    for (u32 i = 0; i < 32; ++i) {
        cpu.gpr[i] = 0x10000000u + i * 0x01010101u;
        cpu.cop0[i] = 0x20000000u + i;
        cpu.gte_data[i] = 0x30000000u + i * 0x00030001u;
        cpu.gte_ctrl[i] = 0x40000000u + i * 0x00050001u;
    }
    cpu.pc = 0x80012344u;
    cpu.hi = 0x51525354u;
    cpu.lo = 0x61626364u;
    return cpu;
}

// The layout expected of the CPU part: 32 general registers, six single words, then 32 GTE data
// and 32 GTE control words. That is 102 words or 408 bytes, and of COP0 just the words 12, 13 and
// 14 are included.
Bytes cpu_bytes(const CPUState &cpu)
{
    Bytes out;
    for (const u32 r : cpu.gpr) add32(out, r);
    for (const u32 r : {cpu.pc, cpu.hi, cpu.lo, cpu.cop0[12], cpu.cop0[13], cpu.cop0[14]}) add32(out, r);
    for (const u32 r : cpu.gte_data) add32(out, r);
    for (const u32 r : cpu.gte_ctrl) add32(out, r);
    return out;
}

const std::string &bios_path()
{
    static const std::string path = testsupport::write_bios_file("bios_digest", PSX_BIOS_ROM_BYTES);
    return path;
}

// The machine and the digest code keep their state in globals that outlive a fixture object, so
// each test starts with a 2 MiB boot and ends by undoing the switches it may have set. A test that
// wants 8 MiB calls boot(true) itself.
class StateDigest : public ::testing::Test {
protected:
    void SetUp() override { boot(false); }
    void TearDown() override
    {
        doubles() = Doubles{};
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        netplay_state_digest_reset_for_tests();
        psx_mod_netplay_reset_for_tests();
        memory_set_low_ram_view_old(0);
        psx_mod_set_main_ram_8mb(0);
    }

    // A fresh machine in the session's order of bring-up, with recognisable contents in every
    // memory the digests read.
    static void boot(bool ram_8mb)
    {
        // Must come before the memories are filled: with no_ram or no_vram still set, the pointer
        // calls below would answer null and the loops would write through it.
        doubles() = Doubles{};
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        // Goes with the unsetenv above: the digest code prints its notice once and holds scratch
        // buffers between calls, so a test needs this reset to start with the switch unread and
        // the buffers not yet grown.
        netplay_state_digest_reset_for_tests();
        psx_mod_netplay_reset_for_tests();
        psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
        testsupport::power_on_machine(bios_path().c_str());
        memory_set_low_ram_view_old(0);
        u8 *ram = memory_get_ram_ptr();
        // i * 7 alone repeats every 256 bytes. Adding i >> 13 shifts each 8 KiB block by one more,
        // so byte 0 is 0 and byte 8192 is 1, and a digest that reads the wrong block within 2 MiB
        // is noticed.
        for (u32 i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = static_cast<u8>(i * 7 + (i >> 13));
        for (u32 i = 0; i < PSX_SCRATCHPAD_BYTES; ++i) memory_get_scratchpad_ptr()[i] = static_cast<u8>(i * 3 + 1);
        for (u32 i = 0; i < spu_get_ram_bytes(); ++i) spu_get_ram_ptr()[i] = static_cast<u8>(i * 5 + (i >> 9));
        u16 *pixels = gpu_get_vram();
        // i >> 10 is the row, since a row has 1024 pixels. Pixel 0 holds 0 and the first pixel of
        // row 1 holds 1024 * 11 + 1 = 11265.
        for (u32 i = 0; i < kVramBytes / 2; ++i) pixels[i] = static_cast<u16>(i * 11 + (i >> 10));
    }
};

// ---- The core digest ----

// Each part is the CRC of exactly the bytes it lists, in its order; core is the CRC of the five
// parts. Both RAM sizes, chosen values in every register, counter, tag and bitmap word.
TEST_F(StateDigest, CorePartsAreTheCrcsOfTheListedBytes)
{
    for (const bool ram_8mb : {false, true}) {
        SCOPED_TRACE(ram_8mb ? "8 MiB" : "2 MiB");
        // SetUp has already booted once, but the RAM size is chosen before power-on, so each size
        // needs its own boot. This also gives the second round a machine without the first round's
        // counters.
        boot(ram_8mb);
        ASSERT_EQ(memory_get_ram_bytes(), ram_8mb ? 0x800000u : 0x200000u);
        const CPUState cpu = chosen_cpu();
        // The value needs more than 32 bits: its upper word is 0x12. A digest that hashed just the
        // low four bytes of the counter would fail here.
        psx_cycle_count = 0x0000001234ABCDEFull;
        i_stat = 0x00000245u;
        i_mask = 0x0000070Du;
        interrupts_set_cycles_since_vblank(0x00012345u);
        // Besides the step of 4, the two low bits run through 0 to 3, so they have to be hashed
        // too. Word 5 is 0x80010000 + 20 + 1 = 0x80010015.
        for (u32 i = 0; i < PSX_ICACHE_WORDS; ++i) g_psx_icache_tv[i] = 0x80010000u + i * 4u + (i & 3u);
        const u32 counts[3] = {0x1234, 0x0042, 0xBEEF}, modes[3] = {0x0058, 0x0100, 0x0208};
        const u32 targets[3] = {0x4321, 0xFFFF, 0x0007}, phases[3] = {1, 0, 1}, remainders[3] = {0, 3, 5};
        timers_set_snapshot(counts, modes, targets, phases, remainders);
        // Reads the state back because the expected bytes are built from the arrays above, not
        // from the timers. Should the timers adjust a value on the way in, this reports it
        // directly instead of as an unexplained CRC mismatch.
        u32 got[5][3];
        timers_get_snapshot(got[0], got[1], got[2], got[3], got[4]);
        const u32 *set[5] = {counts, modes, targets, phases, remainders};
        for (int a = 0; a < 5; ++a)
            for (int i = 0; i < 3; ++i) ASSERT_EQ(got[a][i], set[a][i]) << "the counters keep the chosen state";
        const u32 count = dirty_ram_get_bitmap_word_count();
        // 16 words for 2 MiB and 64 for 8 MiB both work out at 128 KiB a word, or 4 KiB a bit.
        ASSERT_EQ(count, ram_8mb ? 64u : 16u);
        std::vector<u32> dirty(count);
        // The multiplier is odd, so the products stay distinct modulo 2^32 and none is zero; a
        // skipped or swapped bitmap word shows up in the CRC.
        for (u32 i = 0; i < count; ++i) dirty[i] = 0x9E3779B9u * (i + 1);
        dirty_ram_set_bitmap_words(dirty.data(), count);

        Bytes irq;
        add_le(irq, 0x0000001234ABCDEFull, 8);
        add32(irq, 0x245);
        add32(irq, 0x70D);
        add32(irq, 0x12345);
        for (u32 i = 0; i < PSX_ICACHE_WORDS; ++i) add32(irq, 0x80010000u + i * 4u + (i & 3u));
        ASSERT_EQ(irq.size(), 20u + 4096u);
        // Grouped by field and not by timer: three counts, then three modes, and so on. Counts and
        // targets take two bytes and the rest four, giving 6 + 12 + 6 + 12 + 12 = 48.
        Bytes timers;
        for (int i = 0; i < 3; ++i) add_le(timers, counts[i], 2);
        for (int i = 0; i < 3; ++i) add_le(timers, modes[i], 4);
        for (int i = 0; i < 3; ++i) add_le(timers, targets[i], 2);
        for (int i = 0; i < 3; ++i) add_le(timers, phases[i], 4);
        for (int i = 0; i < 3; ++i) add_le(timers, remainders[i], 4);
        ASSERT_EQ(timers.size(), 48u);
        Bytes ram;
        // Reading RAM directly is right here because boot() turned the low RAM view off; with the
        // view on, the first 16 bytes would have to come from the saved copy.
        add(ram, memory_get_ram_ptr(), memory_get_ram_bytes());
        Bytes bitmap;
        for (const u32 w : dirty) add32(bitmap, w);

        NetplayCoreDigestParts parts;
        netplay_core_digest_parts(&cpu, &parts);
        EXPECT_EQ(parts.cpu, zcrc(cpu_bytes(cpu)));
        EXPECT_EQ(cpu_bytes(cpu).size(), 408u);
        EXPECT_EQ(parts.irq, zcrc(irq));
        EXPECT_EQ(parts.timers, zcrc(timers));
        EXPECT_EQ(parts.ram, zcrc(ram));
        EXPECT_EQ(parts.dirty, zcrc(bitmap));
        EXPECT_EQ(parts.title, 0u);
        // Without a title digest the core covers five words, 20 bytes. The zero in parts.title is
        // not hashed as a sixth word, which would give a different CRC.
        EXPECT_EQ(parts.core, zcrc(words({parts.cpu, parts.irq, parts.timers, parts.ram, parts.dirty})));
        EXPECT_EQ(netplay_core_digest(&cpu), parts.core);
        EXPECT_EQ(netplay_master_digest(&cpu), zcrc_complement(words({parts.core, zcrc(cdrom_section())})));
    }
}

// The digests hash the PC as stored: callers that must not depend on it hash a copy with PC 0.
TEST_F(StateDigest, EveryCpuWordReadChangesTheCpuPart)
{
    const CPUState base = chosen_cpu();
    NetplayCoreDigestParts before;
    netplay_core_digest_parts(&base, &before);
    const struct {
        const char *name;
        std::function<void(CPUState &)> change;
    } cases[] = {
        {"r0", [](CPUState &c) { c.gpr[0] ^= 1; }},         {"r31", [](CPUState &c) { c.gpr[31] ^= 1; }},
        {"pc", [](CPUState &c) { c.pc = 0; }},               {"hi", [](CPUState &c) { c.hi ^= 1; }},
        {"lo", [](CPUState &c) { c.lo ^= 1; }},              {"sr", [](CPUState &c) { c.cop0[PSX_COP0_SR] ^= 1; }},
        {"cause", [](CPUState &c) { c.cop0[PSX_COP0_CAUSE] ^= 4; }},
        {"epc", [](CPUState &c) { c.cop0[PSX_COP0_EPC] ^= 4; }},
        {"gte data 31", [](CPUState &c) { c.gte_data[31] ^= 1; }},
        {"gte control 0", [](CPUState &c) { c.gte_ctrl[0] ^= 1; }},
    };
    // The irq and ram parts must stay put while cpu and core move, which shows that a register
    // feeds its own part and reaches the core only through it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CPUState cpu = base;
        c.change(cpu);
        NetplayCoreDigestParts after;
        netplay_core_digest_parts(&cpu, &after);
        EXPECT_NE(after.cpu, before.cpu);
        EXPECT_EQ(after.irq, before.irq);
        EXPECT_EQ(after.ram, before.ram);
        EXPECT_NE(after.core, before.core);
    }
    CPUState bus_only = base;
    // SR + 3 is the COP0 word just after the three that are hashed (SR, Cause and EPC), so this
    // catches a range that runs one word too far.
    bus_only.cop0[PSX_COP0_SR + 3] ^= 1;
    bus_only.muldiv_ready_cycle = 99;
    EXPECT_EQ(netplay_core_digest(&bus_only), before.core) << "other COP0 words and the timing fields are left out";
}

TEST_F(StateDigest, WithoutACpuContextEveryCoreAnswerIsZero)
{
    NetplayCoreDigestParts parts;
    // Fills the struct with non-zero bytes first, so the zeros expected below must have been
    // written by the call and cannot be left over from the stack.
    std::memset(&parts, 0xA5, sizeof parts);
    netplay_core_digest_parts(nullptr, &parts);
    const u32 *word = reinterpret_cast<const u32 *>(&parts);
    for (size_t i = 0; i < sizeof parts / 4; ++i) EXPECT_EQ(word[i], 0u) << "word " << i;
    EXPECT_EQ(sizeof parts, 7u * 4u);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(StateDigest, TheRamPartReadsTheFirstSixteenBytesThroughTheLowRamView)
{
    const CPUState cpu = chosen_cpu();
    u8 *ram = memory_get_ram_ptr();
    // RAM holds i * 7 at these offsets and none of these bytes equals it, so the CRC tells whether
    // the saved copy or RAM itself was read.
    const u8 old[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
    memory_low_ram_note_bytes(0, old, 16);
    memory_set_low_ram_view_old(1);
    Bytes seen(old, old + 16);
    add(seen, ram + 16, memory_get_ram_bytes() - 16);
    NetplayCoreDigestParts before;
    netplay_core_digest_parts(&cpu, &before);
    EXPECT_EQ(before.ram, zcrc(seen));

    ram[0] ^= 0xFF;
    NetplayCoreDigestParts after;
    netplay_core_digest_parts(&cpu, &after);
    EXPECT_EQ(after.ram, before.ram) << "byte 0 is read from the saved copy";
    // Offset 16 is the first byte past the saved copy, so together with byte 0 above this pins the
    // view's edge.
    ram[16] ^= 0xFF;
    netplay_core_digest_parts(&cpu, &after);
    EXPECT_NE(after.ram, before.ram) << "byte 16 is read from RAM";
}

TEST_F(StateDigest, ATitleStateDigestIsAppendedToTheCore)
{
    const CPUState cpu = chosen_cpu();
    NetplayCoreDigestParts plain;
    netplay_core_digest_parts(&cpu, &plain);
    EXPECT_EQ(plain.title, 0u);
    EXPECT_EQ(plain.core, zcrc(words({plain.cpu, plain.irq, plain.timers, plain.ram, plain.dirty})));

    // The profile is registered by address, so it has static storage: it must still exist when
    // TearDown() resets the netplay state after this body has returned.
    static ZIDOviNetplayProfile profile = [] {
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        p.state_digest = [] { return 0x7171ABCDu; };
        return p;
    }();
    testsupport::register_netplay_profile(&profile);
    psx_mod_netplay_set_active(1);
    NetplayCoreDigestParts titled;
    netplay_core_digest_parts(&cpu, &titled);
    EXPECT_EQ(titled.title, 0x7171ABCDu);
    // The title value goes in as a sixth word after the same five parts, so the core now covers 24
    // bytes. The five parts themselves are taken from the plain run, which shows they did not
    // change.
    EXPECT_EQ(titled.core, zcrc(words({plain.cpu, plain.irq, plain.timers, plain.ram, plain.dirty, 0x7171ABCDu})));
    EXPECT_NE(titled.core, plain.core);
    EXPECT_EQ(netplay_core_digest(&cpu), titled.core);

    psx_mod_netplay_set_active(0);
    netplay_core_digest_parts(&cpu, &titled);
    EXPECT_EQ(titled.title, 0u) << "a profile that does not govern the session adds nothing";
    EXPECT_EQ(titled.core, plain.core);
}

// ---- The device digests ----

// The plain digests are the CRC of their section or memory; the complements are ~crc32 of zlib over
// the listed byte sequences.
TEST_F(StateDigest, EveryDigestIsTheCrcOfItsListedBytes)
{
    const CPUState cpu = chosen_cpu();
    const Bytes sio = sio_section();
    const std::array<u32, 5> ends = real_sio_ends();
    // The slices below rely on this: the fifth end is the size of the section, so the five parts
    // together cover it without a remainder.
    ASSERT_EQ(ends[4], sio.size());
    const u32 spu_regs = zcrc(spu_section());
    const u32 mdec = zcrc(mdec_section());
    const u32 cdrom = zcrc(cdrom_section());
    const u32 dma = zcrc(dma_section());
    const u32 spad = zcrc(scratchpad());
    const u32 sio_digest = zcrc(slice(sio, 0, ends[3]));
    // Zero is also the answer for an empty section and for a failed call, so the comparisons below
    // would mean little if an expected value were 0.
    ASSERT_NE(spu_regs, 0u);
    ASSERT_NE(mdec, 0u);
    ASSERT_NE(cdrom, 0u);
    ASSERT_NE(dma, 0u);
    Bytes av = gpu_section_masked();
    add(av, gpu_get_vram(), kVramBytes);
    // The registers enter as their finished CRC, four bytes, and not as the section itself; SPU
    // RAM then follows in the same running CRC.
    Bytes spu = words({spu_regs});
    add(spu, spu_get_ram_ptr(), spu_get_ram_bytes());
    const u32 spu_digest = zcrc_complement(spu);
    const u32 aux = zcrc_complement(words({spu_digest, mdec}));

    EXPECT_EQ(netplay_av_digest(), zcrc_complement(av));
    EXPECT_EQ(netplay_spu_regs_digest(), spu_regs);
    EXPECT_EQ(netplay_spu_digest(), spu_digest);
    EXPECT_EQ(netplay_mdec_digest(), mdec);
    EXPECT_EQ(netplay_aux_digest(), aux);
    EXPECT_EQ(netplay_cdrom_digest(), cdrom);
    EXPECT_EQ(netplay_spad_digest(), spad);
    EXPECT_EQ(netplay_dma_digest(), dma);
    EXPECT_EQ(netplay_sio_digest(), sio_digest);
    // The aux value already holds the SPU and MDEC digests, so this one covers six devices or
    // memories through five words.
    EXPECT_EQ(netplay_baseline_ext_digest(), zcrc_complement(words({aux, cdrom, spad, dma, sio_digest})));
    EXPECT_EQ(netplay_master_digest(&cpu), zcrc_complement(words({netplay_core_digest(&cpu), cdrom})));
    NetplaySioDigestParts parts;
    netplay_sio_digest_parts(&parts);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(parts.parts[i], zcrc(slice(sio, i ? ends[i - 1] : 0, ends[i]))) << "part " << i;
}

TEST_F(StateDigest, TheAvDigestIgnoresThePresentHelpersAndSkipsWhatIsMissing)
{
    const u32 base = netplay_av_digest();
    // The first present helper (bytes 276-279 of the register core), put back through the GPU's
    // own reader.
    const Bytes unmasked = gpu_section();
    Bytes edited = unmasked;
    edited[276] ^= 0x55;
    edited[277] ^= 0x01;
    // The reader has to accept the edited section and the next check has to find the edit in the
    // machine. Otherwise an unchanged digest would only show that nothing had been altered.
    ASSERT_EQ(gpu_snapshot_read(edited.data(), static_cast<u32>(edited.size())), 1);
    ASSERT_EQ(gpu_section(), edited);
    EXPECT_EQ(netplay_av_digest(), base);
    ASSERT_EQ(gpu_snapshot_read(unmasked.data(), static_cast<u32>(unmasked.size())), 1);

    // Row 300, column 17. The same XOR further down restores the pixel, and the digest has to
    // return to its base value with it.
    gpu_get_vram()[1024 * 300 + 17] ^= 0x7FFF;
    EXPECT_NE(netplay_av_digest(), base) << "a VRAM pixel";
    gpu_get_vram()[1024 * 300 + 17] ^= 0x7FFF;
    EXPECT_EQ(netplay_av_digest(), base);

    // The flags are stepped through in an order that keeps the helpers usable: vram() is called
    // while VRAM is still present, and gpu_section_masked() after the section is back.
    doubles().no_gpu_section = true;
    EXPECT_EQ(netplay_av_digest(), zcrc_complement(vram())) << "no section: VRAM alone";
    doubles().no_vram = true;
    EXPECT_EQ(netplay_av_digest(), 0xFFFFFFFFu) << "neither: the complement of the CRC of nothing";
    doubles().no_gpu_section = false;
    EXPECT_EQ(netplay_av_digest(), zcrc_complement(gpu_section_masked())) << "no VRAM: the section alone";
}

TEST_F(StateDigest, TheRegsOnlySwitchLeavesSpuRamOutWhenExactlyOne)
{
    const u32 regs = zcrc(spu_section());
    const u32 mdec = zcrc(mdec_section());
    Bytes with_ram = words({regs});
    add(with_ram, spu_get_ram_ptr(), spu_get_ram_bytes());
    const std::string notice =
        "quillfern: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \u2014 skip SPU RAM in spu/aux)\n";
    const struct {
        // "10" starts like the accepted value and "true" means the same to a reader, so a prefix
        // comparison or a looser reading of the variable would fail these rows.
        const char *value;
        bool regs_only;
    } cases[] = {{"1", true}, {"true", false}, {"10", false}, {"0", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Each row needs this reset before the first digest call, so that the new value of the
        // variable is taken up and the notice may be printed again.
        netplay_state_digest_reset_for_tests();
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", c.value, 1);
        // The capture spans three digest calls, two of SPU and one of aux, so a notice printed per
        // call would appear more than once and fail the comparison.
        testing::internal::CaptureStderr();
        const u32 spu = netplay_spu_digest();
        const u32 aux = netplay_aux_digest();
        const u32 spu_again = netplay_spu_digest();
        const std::string err = testing::internal::GetCapturedStderr();
        const u32 expected = c.regs_only ? zcrc_complement(words({regs})) : zcrc_complement(with_ram);
        EXPECT_EQ(spu, expected);
        EXPECT_EQ(spu_again, expected);
        EXPECT_EQ(aux, zcrc_complement(words({expected, mdec})));
        EXPECT_EQ(err, c.regs_only ? notice : "") << "printed once, when on";
    }
    // The switch goes off first, so that the missing pointer alone accounts for the registers-only
    // result.
    unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
    netplay_state_digest_reset_for_tests();
    doubles().no_spu_ram = true;
    EXPECT_EQ(netplay_spu_digest(), zcrc_complement(words({regs}))) << "no SPU RAM";
}

TEST_F(StateDigest, EmptySectionsAndAbsentMemoriesGiveZero)
{
    const CPUState cpu = chosen_cpu();
    doubles().no_spu_section = doubles().no_mdec_section = doubles().no_cdrom_section = true;
    doubles().no_dma_section = doubles().no_scratchpad = doubles().no_ram = doubles().no_dirty_words = true;
    EXPECT_EQ(netplay_spu_regs_digest(), 0u);
    EXPECT_EQ(netplay_mdec_digest(), 0u);
    EXPECT_EQ(netplay_cdrom_digest(), 0u);
    EXPECT_EQ(netplay_dma_digest(), 0u);
    EXPECT_EQ(netplay_spad_digest(), 0u);
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(&cpu, &parts);
    EXPECT_EQ(parts.ram, 0u);
    EXPECT_EQ(parts.dirty, 0u);
    EXPECT_NE(parts.cpu, 0u);
    // The empty section still contributes four zero bytes before SPU RAM. Leaving them out would
    // give another CRC, so an empty section is not the same as no section.
    Bytes spu = words({0});
    add(spu, spu_get_ram_ptr(), spu_get_ram_bytes());
    EXPECT_EQ(netplay_spu_digest(), zcrc_complement(spu)) << "an empty section's CRC is hashed as 0";
    EXPECT_EQ(netplay_aux_digest(), zcrc_complement(words({zcrc_complement(spu), 0})));
}

// ---- The SIO digests ----

TEST_F(StateDigest, TheFifthSioPartIsLeftOutOfTheSioDigest)
{
    const std::array<u32, 5> ends = real_sio_ends();
    const Bytes before = sio_section();
    // Makes sure the fifth part is not empty; otherwise the last byte of the section would belong
    // to an earlier part and the edit below would test the wrong thing.
    ASSERT_LT(ends[3], ends[4]);
    const u32 digest = netplay_sio_digest();
    NetplaySioDigestParts parts_before;
    netplay_sio_digest_parts(&parts_before);

    // The last byte lies in the fifth part: the serial port takes the changed section back.
    Bytes edited = before;
    // Picks 1, or 2 if the byte is already 1, so the edit always changes the byte whatever the
    // port held.
    edited.back() = edited.back() == 1 ? 2 : 1;
    ASSERT_EQ(sio_snapshot_read(edited.data(), static_cast<u32>(edited.size())), 1);
    const Bytes after = sio_section();
    ASSERT_EQ(after, edited);

    EXPECT_EQ(netplay_sio_digest(), digest);
    NetplaySioDigestParts parts_after;
    netplay_sio_digest_parts(&parts_after);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(parts_after.parts[i], parts_before.parts[i]) << "part " << i;
    EXPECT_NE(parts_after.parts[4], parts_before.parts[4]);
    EXPECT_EQ(parts_after.parts[4], zcrc(slice(after, ends[3], ends[4])));
}

// Ends that do not describe the section: the digest falls back to the whole section when the fifth
// is not the size or the fourth lies beyond it; the parts need the fifth equal to the size and ends
// that never decrease.
TEST_F(StateDigest, SioEndsThatDoNotFitTheSection)
{
    const Bytes sio = sio_section();
    const u32 size = static_cast<u32>(sio.size());
    // The fixed ends below go up to 30, so they lie inside the section, and size - 1 stays above
    // them.
    ASSERT_GT(size, 40u);
    const u32 whole = zcrc(sio);
    // The digest checks just the last two ends, the parts check the whole row. With {9, 5, 20, 30,
    // size} the digest is still the CRC of bytes 0 to 30, but the second part would run from 9
    // back to 5, so all five parts are 0. In the last row the third end, 30, is above the fourth,
    // 20, with the same effect: a digest over 20 bytes and no parts.
    const struct {
        const char *name;
        std::array<u32, 5> ends;
        u32 digest;
        bool parts;
    } cases[] = {
        {"consistent", {5, 9, 20, 30, size}, zcrc(slice(sio, 0, 30)), true},
        {"empty parts", {0, 0, 30, 30, size}, zcrc(slice(sio, 0, 30)), true},
        {"fifth short of the size", {5, 9, 20, 30, size - 1}, whole, false},
        {"fifth beyond the size", {5, 9, 20, 30, size + 1}, whole, false},
        {"fourth beyond the size", {5, 9, 20, size + 1, size}, whole, false},
        {"decreasing", {9, 5, 20, 30, size}, zcrc(slice(sio, 0, 30)), false},
        {"fourth past the fifth", {5, 9, 30, 20, size}, zcrc(slice(sio, 0, 20)), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        doubles().sio_ends = c.ends;
        EXPECT_EQ(netplay_sio_digest(), c.digest);
        NetplaySioDigestParts parts;
        std::memset(&parts, 0xA5, sizeof parts);
        netplay_sio_digest_parts(&parts);
        for (size_t i = 0; i < 5; ++i) {
            const u32 from = i ? c.ends[i - 1] : 0;
            // The condition also guards slice(): in the rows without parts a range may run
            // backwards or past the end, and it must not be evaluated there.
            EXPECT_EQ(parts.parts[i], c.parts ? zcrc(slice(sio, from, c.ends[i])) : 0u) << "part " << i;
        }
    }
}

// ---- The machine and the scratch buffers ----

TEST_F(StateDigest, DigestsLeaveTheMachineUnchanged)
{
    CPUState cpu = chosen_cpu();
    // Collects the state as bytes through the machine's own writers and pointers, so the
    // comparison does not depend on the digests. The low RAM view is taken separately from RAM
    // because the two can differ in the first 16 bytes.
    const auto snapshot = [] {
        std::vector<Bytes> all = {gpu_section(), spu_section(), mdec_section(), cdrom_section(), dma_section(),
                                  sio_section(),  vram(),        spu_ram(),      scratchpad()};
        all.emplace_back(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
        all.emplace_back(memory_low_ram_view(), memory_low_ram_view() + 16);
        Bytes clock;
        add_le(clock, psx_cycle_count, 8);
        add32(clock, i_stat);
        add32(clock, i_mask);
        add32(clock, interrupts_get_cycles_since_vblank());
        add(clock, g_psx_icache_tv, sizeof g_psx_icache_tv);
        all.push_back(clock);
        return all;
    };
    const std::vector<Bytes> before = snapshot();
    const CPUState cpu_before = cpu;
    NetplayCoreDigestParts core;
    netplay_core_digest_parts(&cpu, &core);
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    netplay_av_digest();
    netplay_aux_digest();
    netplay_baseline_ext_digest();
    netplay_master_digest(&cpu);
    const std::vector<Bytes> after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    // Items are numbered in the order snapshot() adds them: 0 to 5 are the device sections, 6 to 8
    // VRAM, SPU RAM and scratchpad, 9 is RAM, 10 the low RAM view and 11 the clock and interrupt
    // state.
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "item " << i;
    EXPECT_EQ(std::memcmp(&cpu, &cpu_before, sizeof cpu), 0);
}

TEST_F(StateDigest, OnceTheBuffersHaveGrownNoDigestAllocates)
{
    const CPUState cpu = chosen_cpu();
    // Folds the results into one number so that the counted run needs no container of its own,
    // whose allocation would be counted along with those of the digests.
    const auto every_digest = [&cpu] {
        NetplayCoreDigestParts core;
        netplay_core_digest_parts(&cpu, &core);
        NetplaySioDigestParts sio;
        netplay_sio_digest_parts(&sio);
        return netplay_av_digest() ^ netplay_spu_regs_digest() ^ netplay_mdec_digest() ^ netplay_aux_digest() ^
               netplay_baseline_ext_digest() ^ netplay_master_digest(&cpu) ^ netplay_sio_digest() ^ core.core ^
               sio.parts[0];
    };
    // The first round may allocate while the scratch buffers grow; counting starts only after it.
    // Equal results then show that reused buffers give the same digests as fresh ones.
    const u32 first = every_digest();
    counted_new::start_counting();
    const u32 second = every_digest();
    EXPECT_EQ(counted_new::stop_counting(), 0u);
    EXPECT_EQ(second, first);
}

// A scratch buffer that cannot grow makes every digest that needs it 0 for that call, and the next
// call grows it.
TEST_F(StateDigest, ABufferThatCannotGrowGivesZeroForThatCall)
{
    const CPUState cpu = chosen_cpu();
    const Bytes sio = sio_section();
    const std::array<u32, 5> ends = real_sio_ends();
    const struct {
        const char *name;
        // The number of bytes whose allocation is made to fail. For a combined digest it is the
        // size of one section it depends on: aux fails through the SPU section, master and
        // baseline through the CD-ROM section.
        std::function<size_t()> size;
        std::function<u32()> digest;
    } cases[] = {
        {"GPU", [] { return gpu_snapshot_bytes(); }, [] { return netplay_av_digest(); }},
        {"SPU", [] { return spu_snapshot_bytes(); }, [] { return netplay_spu_digest(); }},
        {"SPU registers", [] { return spu_snapshot_bytes(); }, [] { return netplay_spu_regs_digest(); }},
        {"MDEC", [] { return static_cast<size_t>(mdec_snapshot_bytes()); }, [] { return netplay_mdec_digest(); }},
        {"aux", [] { return spu_snapshot_bytes(); }, [] { return netplay_aux_digest(); }},
        {"CD-ROM", [] { return cdrom_snapshot_bytes(); }, [] { return netplay_cdrom_digest(); }},
        {"master", [] { return cdrom_snapshot_bytes(); }, [&cpu] { return netplay_master_digest(&cpu); }},
        {"baseline", [] { return cdrom_snapshot_bytes(); }, [] { return netplay_baseline_ext_digest(); }},
        {"DMA", [] { return dma_snapshot_bytes(); }, [] { return netplay_dma_digest(); }},
        {"SIO", [] { return sio_snapshot_bytes(); }, [] { return netplay_sio_digest(); }},
        {"SIO parts", [] { return sio_snapshot_bytes(); },
         [] {
             // ORs the parts together, so the result is 0 only if all five are 0; with XOR two
             // equal parts could cancel out.
             NetplaySioDigestParts parts;
             netplay_sio_digest_parts(&parts);
             return parts.parts[0] | parts.parts[1] | parts.parts[2] | parts.parts[3] | parts.parts[4];
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const u32 expected = c.digest();
        ASSERT_NE(expected, 0u);
        // Computing the expected value has already grown the buffer. Without this reset the next
        // call would reuse it, allocate nothing and never meet the failure.
        netplay_state_digest_reset_for_tests();
        counted_new::fail_next_of(c.size());
        EXPECT_EQ(c.digest(), 0u);
        EXPECT_EQ(counted_new::pending_failure(), 0u) << "the digest asked for its section's size";
        // Clears a failure that was not used up, so that it cannot hit a later allocation. The
        // buffer is still ungrown at this point, and the next call has to allocate it and return
        // the full digest.
        counted_new::fail_next_of(0);
        EXPECT_EQ(c.digest(), expected);
    }
    EXPECT_EQ(netplay_sio_digest(), zcrc(slice(sio, 0, ends[3])));
}

} // namespace
