// Guest memory map: mirrors, the 8 MB mode, expansion region 1 and the arenas, KSEG2, the ROM,
// side-effect-free peeks, range reads, BIOS loading and the memory-control state section.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "../support/bios_file.h"
#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "core/exec_words.h"
#include "core/memory.h"
#include "core/mod_arena.h"

namespace {

// Checks what guest loads, stores, peeks and range reads see at each part of the address space.
// Each test starts from a fresh 2 MiB machine whose ROM holds a patterned BIOS file; a test then
// stores through one address and reads back through another alias, width or function. RAM, arenas,
// cache control and the core hooks are process-wide state, so a test that changes the machine's
// shape depends on the set-up and tear-down to rebuild it. The range-read tests add a second model
// of the map, mapped_byte, and compare it with the bus.
class MemoryMap : public ::testing::Test {
protected:
    void SetUp() override { init(false); }
    // Later cases (the DMA's host writes among them) expect the 2 MiB machine back.
    void TearDown() override
    {
        // The size request is reset after init because init itself makes one through
        // psx_mod_set_main_ram_8mb.
        init(false);
        psx_ram_reset_size_request();
        psx_mod_memory_reset_session();
    }
    // Order matters: the RAM size is only a request until memory_init takes it up, so it has to be
    // set first. The BIOS path is a static, so the file is written once per process and reused by
    // later calls.
    static void init(bool ram_8mb)
    {
        static const std::string bios = testsupport::write_bios_file("bios_ok", PSX_BIOS_ROM_BYTES);
        psx_mod_set_main_ram_8mb(ram_8mb);
        psx_mod_memory_reset_session();
        memory_init(bios.c_str());
    }
};

TEST_F(MemoryMap, RamMirrorsAcrossSegmentsIn2MbMode)
{
    psx_write_word(0x80000100, 0xCAFEBABE);
    // Dropping the segment bits and wrapping at 2 MiB brings each alias to offset 0x100. For
    // example 0xA0400100 is physical 0x00400100, and 0x00400100 & 0x1FFFFF is 0x100.
    for (u32 alias : {0x00200100u, 0xA0400100u, 0x00600100u, 0x20000100u, 0x40000100u})
        EXPECT_EQ(psx_read_word(alias), 0xCAFEBABEu) << std::hex << alias;
}

TEST_F(MemoryMap, EightMbModeHasNoMirrors)
{
    init(true);
    EXPECT_TRUE(psx_ram_8mb_active());
    EXPECT_EQ(memory_get_ram_bytes(), PSX_RAM_BUFFER_BYTES);
    psx_write_word(0x80000100, 0xCAFEBABE);
    // In 2 MiB mode this address would alias 0x100 and read 0xCAFEBABE; here it is a cell of its
    // own, still zero from init.
    EXPECT_EQ(psx_read_word(0x00200100), 0u);
    // 0x00700100 lies in the last 2 MiB of the 8 MiB, so the larger buffer is reachable up there,
    // and through both segments.
    psx_write_word(0x80700100, 0x12345678);
    EXPECT_EQ(psx_read_word(0x00700100), 0x12345678u);
}

TEST_F(MemoryMap, SizeRequestTakesEffectOnlyAtInit)
{
    // No memory_init follows this request, so the running machine keeps its size.
    psx_mod_set_main_ram_8mb(1);
    EXPECT_FALSE(psx_ram_8mb_active());
    psx_ram_reset_size_request();
    init(false);
    EXPECT_FALSE(psx_ram_8mb_active());
}

TEST_F(MemoryMap, LittleEndianAssemblyOfNarrowAccesses)
{
    // The bytes lie in memory as 11 22 33 44, so the half at offset 2 is made of 33 and 44 and
    // reads 0x4433.
    psx_write_word(0x80001000, 0x44332211);
    EXPECT_EQ(psx_read_byte(0x80001000), 0x11u);
    EXPECT_EQ(psx_read_byte(0x80001003), 0x44u);
    EXPECT_EQ(psx_read_half(0x80001002), 0x4433u);
    // The narrow stores take a u32 and use only its low bits: this one stores 0xAABB and the byte
    // store below stores 0xFF. The neighbouring bytes must survive, which gives 0xAABBFF11 in the
    // end.
    psx_write_half(0x80001002, 0xFFFFAABB);
    EXPECT_EQ(psx_read_word(0x80001000), 0xAABB2211u);
    psx_write_byte(0x80001001, 0x1FF);
    EXPECT_EQ(psx_read_word(0x80001000), 0xAABBFF11u);
}

TEST_F(MemoryMap, ExpansionRegionReadsAllOnesOutsideTheArena)
{
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_half(0x1F000000), 0xFFFFu);
    EXPECT_EQ(psx_read_byte(0x1F000000), 0xFFu);
    // The store is dropped, so the region still reads as all ones.
    psx_write_word(0x1F000000, 0);
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
}

TEST_F(MemoryMap, ArenaComesBeforeTheExpansionRuleAndStraddlingFallsThrough)
{
    // Sixteen bytes are used, which maps physical 0x1F000000 to 0x1F00000F to the arena. The
    // addresses returned are KSEG0 ones; the reads below reach the same bytes through KUSEG.
    ASSERT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    psx_write_word(0x9F000000, 0x01020304);
    EXPECT_EQ(psx_read_word(0x1F000000), 0x01020304u);
    // A half at 0x0E ends exactly at the used end, 0x10, so it still belongs to the arena and
    // reads its zero fill.
    EXPECT_EQ(psx_read_half(0x1F00000E), 0u);
    // A word at 0x0E would end at 0x12. An access must fit the used part whole, so this one gets
    // no arena bytes at all and falls to the expansion rule.
    EXPECT_EQ(psx_read_word(0x1F00000E), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(0x1F000010), 0xFFFFFFFFu);
}

TEST_F(MemoryMap, GpuDmaArenaIsUnmappedUntilAllocated)
{
    // Physical 0x00800000 is the first address after the 8 MiB RAM window, so before an allocation
    // it reads zero and the store below is lost.
    EXPECT_EQ(psx_read_word(0x00800000), 0u);
    psx_write_word(0x80800000, 0x55);
    EXPECT_EQ(psx_read_word(0x00800000), 0u);
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80800000u);
    psx_write_word(0x80800004, 0xABCD);
    EXPECT_EQ(psx_read_word(0x00800004), 0xABCDu);
    // The word would cover offsets 6 to 9 while only 8 bytes are used. Outside this arena the
    // answer is zero, not the all ones of expansion region 1.
    EXPECT_EQ(psx_read_word(0x00800006), 0u) << "straddles the used end: unmapped";
}

TEST_F(MemoryMap, Kseg2ReadsZeroExceptCacheControl)
{
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x804);
    EXPECT_EQ(psx_read_word(PSX_CACHE_CONTROL_ADDR), 0x804u);
    EXPECT_EQ(memory_get_cache_control(), 0x804u);
    // The counters run on for the whole process, so the checks compare differences. Two reads are
    // ignored below: the half at the cache-control address and the word at 0xC0000000.
    u64 reads = memory_kseg2_reads_ignored();
    EXPECT_EQ(psx_read_half(PSX_CACHE_CONTROL_ADDR), 0u) << "the register is word-only";
    EXPECT_EQ(psx_read_word(0xC0000000), 0u);
    EXPECT_EQ(memory_kseg2_reads_ignored(), reads + 2);
    u64 writes = memory_kseg2_writes_ignored();
    // A byte store to the register is ignored and counted too, and leaves the 0x804 in place.
    psx_write_byte(PSX_CACHE_CONTROL_ADDR, 0);
    EXPECT_EQ(memory_get_cache_control(), 0x804u);
    EXPECT_EQ(memory_kseg2_writes_ignored(), writes + 1);
}

TEST_F(MemoryMap, RomIsReadOnlyAndHoldsTheFile)
{
    // The word is built little-endian from the file's bytes 0x100 to 0x103, the way the bus should
    // assemble it.
    u32 expected = 0;
    for (u32 i = 0; i < 4; ++i)
        expected |= static_cast<u32>(testsupport::bios_pattern_byte(0x100 + i)) << (8 * i);
    EXPECT_EQ(psx_read_word(0xBFC00100), expected);
    psx_write_word(0xBFC00100, 0);
    // The second read uses the KSEG0 alias of the same ROM word, so it shows both that the store
    // was dropped and that the two segments share the ROM.
    EXPECT_EQ(psx_read_word(0x9FC00100), expected);
}

TEST_F(MemoryMap, UnmappedSpaceReadsZero)
{
    // 0x1E000000 lies below expansion region 1, and 0x1FC80000 is the first address after the 512
    // KiB ROM (0x1FC00000 + 0x80000).
    EXPECT_EQ(psx_read_word(0x1E000000), 0u);
    EXPECT_EQ(psx_read_word(0x1FC80000), 0u);
}

TEST_F(MemoryMap, BiosWordSumMatchesTheImage)
{
    // The checksum is the plain sum of the image's little-endian words, wrapping modulo 2^32 in a
    // u32.
    u32 sum = 0;
    for (u32 off = 0; off < PSX_BIOS_ROM_BYTES; off += 4) {
        u32 w = 0;
        for (u32 i = 0; i < 4; ++i)
            w |= static_cast<u32>(testsupport::bios_pattern_byte(off + i)) << (8 * i);
        sum += w;
    }
    EXPECT_EQ(memory_get_bios_checksum(), sum);
}

TEST_F(MemoryMap, PeekSeesRamScratchpadAndRomOnly)
{
    u32 v = 0;
    psx_write_word(0x80000010, 0x77);
    // The peek follows the 2 MiB mirror: 0x00200010 finds the word stored at 0x10.
    EXPECT_TRUE(psx_peek_word(0x00200010, &v));
    EXPECT_EQ(v, 0x77u);
    // 0x1F8003FC is the last word of the 1 KiB scratchpad, and 0x1F800400 the first address after
    // it.
    EXPECT_TRUE(psx_peek_word(0x1F8003FC, &v));
    EXPECT_FALSE(psx_peek_word(0x1F800400, &v));
    EXPECT_FALSE(psx_peek_word(0x1F801070, &v));
    // This is the last word of the ROM.
    EXPECT_TRUE(psx_peek_word(0xBFC7FFFC, &v));
    EXPECT_FALSE(psx_peek_word(0x80000011, &v)) << "misaligned";
    EXPECT_FALSE(psx_peek_word(0xC0000000, &v));
    // The allocation makes 0x1F000000 readable on the bus, so the refusal below comes from the
    // peek's own rule and not from an empty arena.
    psx_mod_memory_alloc(16, 0);
    EXPECT_FALSE(psx_peek_word(0x1F000000, &v)) << "arenas are not peeked";
}

// ---- Range reads ----

constexpr u32 kRangeBytes = 128;

// Every offset of the 8 MiB RAM buffer and of the scratchpad holds its own byte, and RAM offsets
// 2 MiB apart differ, so a read that forgot the mirror would see other bytes.
u8 ram_pattern(u32 offset) { return static_cast<u8>(offset * 13u + (offset >> 21) * 101u + 5u); }
// 29 is odd, so any 256 offsets in a row hold 256 different bytes: offset 0 gives 17, offset 1
// gives 46. A read that is off by a little cannot match.
u8 scratchpad_pattern(u32 offset) { return static_cast<u8>(offset * 29u + 17u); }

// Writes through the host pointers and fills the whole 8 MiB buffer, although the 2 MiB machine
// shows only its first quarter. The bytes above 2 MiB are there to expose a read that skipped the
// mirror. Call it after init, which clears RAM and scratchpad.
void fill_ram_and_scratchpad()
{
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < PSX_RAM_BUFFER_BYTES; ++i) ram[i] = ram_pattern(i);
    u8 *scratchpad = memory_get_scratchpad_ptr();
    for (u32 i = 0; i < PSX_SCRATCHPAD_BYTES; ++i) scratchpad[i] = scratchpad_pattern(i);
}

// The byte the 2 MiB machine's map puts at a guest address (I/O aside): RAM mirrored every 2 MiB
// in every segment, expansion region 1 all ones, the scratchpad, the ROM, zero elsewhere and in
// KSEG2.
u8 mapped_byte(u32 address)
{
    // This has to come before the segment mask: 0xC0000000 & 0x1FFFFFFF is 0, which would be taken
    // for RAM.
    if (address >= 0xC0000000u) return 0;
    const u32 phys = address & 0x1FFFFFFFu;
    // The whole 8 MiB window shows the first 2 MiB: 0x00600100 gives offset 0x100.
    if (phys < 0x00800000u) return ram_pattern(phys & (PSX_RAM_2MB_BYTES - 1));
    if (phys >= 0x1F000000u && phys < 0x1F800000u) return 0xFF;
    if (phys >= 0x1F800000u && phys < 0x1F800000u + PSX_SCRATCHPAD_BYTES) return scratchpad_pattern(phys - 0x1F800000u);
    if (phys >= 0x1FC00000u && phys < 0x1FC00000u + PSX_BIOS_ROM_BYTES) return testsupport::bios_pattern_byte(phys - 0x1FC00000u);
    return 0;
}

// Collects the range with single byte loads, as the reference for range_bytes. The u32 address
// wraps, so a range from 0xFFFFFFC0 goes on at address 0 after 64 bytes.
std::vector<u8> bus_bytes(u32 address)
{
    std::vector<u8> bytes(kRangeBytes);
    for (u32 i = 0; i < kRangeBytes; ++i) bytes[i] = static_cast<u8>(psx_read_byte(address + i));
    return bytes;
}

// The buffer starts as 0xEE, so bytes that the range read left untouched show up as a difference
// instead of passing as zeros.
std::vector<u8> range_bytes(u32 address)
{
    std::vector<u8> bytes(kRangeBytes, 0xEE);
    psx_read_bytes(address, bytes.data(), kRangeBytes);
    return bytes;
}

// One start address for a read of kRangeBytes. The cases that cross a border start 64 bytes before
// it, so half of the range falls on each side: 0x801FFFC0 reaches 0x80200000 after 0x40 bytes.
struct RangeCase {
    const char *name;
    u32 address;
    bool io; // reaches device registers: only the bus knows its bytes
};

// Inside one region, across a region's end or a mirror's, into or out of I/O, and over the top of
// the address space: a range read gives the bytes the bus gives one by one.
TEST_F(MemoryMap, RangeReadGivesTheBusBytesInsideAndAcrossRegions)
{
    const RangeCase cases[] = {
        {"ram", 0x80010000u, false},
        {"ram mirror above 2 MiB", 0x00600100u, false},
        {"ram across the 2 MiB mirror's end", 0x801FFFC0u, false},
        {"kuseg into kseg0", 0x7FFFFFC0u, false},
        {"scratchpad", 0x1F800100u, false},
        {"scratchpad into unmapped space", 0x1F8003C0u, false},
        {"expansion 1 into the scratchpad", 0x1F7FFFC0u, false},
        {"unmapped space into i/o", 0x1F800FC0u, true},
        {"i/o interrupt and dma registers", 0x1F801070u, true},
        {"rom", 0xBFC00100u, false},
        {"rom into unmapped space", 0xBFC7FFC0u, false},
        {"kseg2", 0xFFFE0100u, false},
        {"over 4 GiB into ram", 0xFFFFFFC0u, false},
    };
    fill_ram_and_scratchpad();
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> got = range_bytes(c.address);
        EXPECT_EQ(got, bus_bytes(c.address));
        // mapped_byte knows nothing of device registers, so these ranges are compared with the bus
        // alone.
        if (c.io) continue;
        // The comparison with the independent model catches an error that the bus and the range
        // read have in common.
        std::vector<u8> want(kRangeBytes);
        for (u32 i = 0; i < kRangeBytes; ++i) want[i] = mapped_byte(c.address + i);
        EXPECT_EQ(got, want);
    }
}

u32 s_noted_reads = 0;
// Adds up bytes rather than calls, so a full range has to come to 128.
void note_read(u32, u32 bytes) { s_noted_reads += bytes; }
// Depends on the address alone, so every answer can be worked out again afterwards. From
// 0x80010000 byte i is 3i here and 13i + 5 in RAM; the two differ by 10i + 5, which is odd, so no
// replayed byte can be mistaken for the RAM byte.
u32 replayed_byte(u32 address, u32, u32) { return (address * 3u) & 0xFFu; }

// A traced bus sees every byte load: the lockstep replay answers them and shard recording notes
// them, so a range read goes byte by byte through it even over plain RAM.
TEST_F(MemoryMap, RangeReadOnATracedBusGoesThroughEveryLoad)
{
    fill_ram_and_scratchpad();
    const u32 address = 0x80010000u;
    // The hooks are shared by the whole process, so they are saved here and put back before the
    // test ends.
    const PsxCoreHooks saved = g_core_hooks;

    g_core_hooks.ds_note_read = note_read;
    s_noted_reads = 0;
    g_ds_recording = 1;
    const std::vector<u8> recorded = range_bytes(address);
    g_ds_recording = 0;
    EXPECT_EQ(s_noted_reads, kRangeBytes);
    // Recording only observes: the bytes still come from RAM. Offset 0x10005 holds 13 * 5 + 5 = 70
    // in its low byte.
    EXPECT_EQ(recorded[5], ram_pattern(0x10005));

    g_core_hooks.ls_read_hook = replayed_byte;
    // In this mode the loads take their value from ls_read_hook instead of memory.
    g_ls_mode = 2;
    const std::vector<u8> replayed = range_bytes(address);
    // Mode and hooks go back before the loop of ASSERTs, which leaves the test at the first
    // mismatch and would otherwise leave replay switched on for later tests.
    g_ls_mode = 0;
    g_core_hooks = saved;
    for (u32 i = 0; i < kRangeBytes; ++i) ASSERT_EQ(replayed[i], replayed_byte(address + i, 1, 0)) << i;
}

TEST_F(MemoryMap, InstructionPeekHasNoMirrors)
{
    u32 v = 0;
    psx_write_word(0x80000100, 0x24020001);
    EXPECT_TRUE(memory_peek_instruction_word(0x80000100, &v));
    EXPECT_EQ(v, 0x24020001u);
    // psx_peek_word accepts such a mirror address; the instruction peek takes only the RAM's first
    // copy.
    EXPECT_FALSE(memory_peek_instruction_word(0x80200100, &v));
    EXPECT_TRUE(memory_peek_instruction_word(0xBFC00000, &v));
    // The address is a good one, so the refusal is for the null output pointer.
    EXPECT_FALSE(memory_peek_instruction_word(0x80000100, nullptr));
}

TEST_F(MemoryMap, InitClearsRamScratchpadAndControlButKeepsCacheControl)
{
    psx_write_word(0x80000040, 1);
    psx_write_word(0x1F800000, 2);
    psx_write_word(0x1F801000, 3);
    // Cache control outlives init, and so also passes from one test to the next. A test that
    // checks it has to store its own value first.
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x1E988);
    init(false);
    EXPECT_EQ(psx_read_word(0x80000040), 0u);
    EXPECT_EQ(psx_read_word(0x1F800000), 0u);
    EXPECT_EQ(psx_read_word(0x1F801000), 0u);
    EXPECT_EQ(memory_get_cache_control(), 0x1E988u);
}

TEST_F(MemoryMap, MemoryControlSectionIsExactly72Bytes)
{
    // The 72 bytes are the sixteen words from 0x1F801000 (64 bytes), the word at 0x1F801060 (4)
    // and cache control (4).
    ASSERT_EQ(memory_control_snapshot_bytes(), 72u);
    for (u32 i = 0; i < 16; ++i)
        psx_write_word(0x1F801000 + 4 * i, 0x100 + i);
    psx_write_word(0x1F801060, 0xB88);
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x804);
    u8 section[72];
    memory_control_snapshot_write(section);
    // The words are little-endian. Register 0 holds 0x100, so its bytes begin 00 01; the low bytes
    // of 0xB88 and 0x804 stand at 64 and 68.
    EXPECT_EQ(section[0], 0x00);
    EXPECT_EQ(section[1], 0x01);
    EXPECT_EQ(section[64], 0x88);
    EXPECT_EQ(section[68], 0x04);

    // Clears the registers, so that both a refused and an accepted restore can be told from the
    // values written above.
    init(false);
    u8 longer[73] = {};
    // The length has to match exactly: one byte less, one byte more and a null pointer are each
    // refused.
    EXPECT_EQ(memory_control_snapshot_read(section, 71), 0);
    EXPECT_EQ(memory_control_snapshot_read(longer, 73), 0);
    EXPECT_EQ(memory_control_snapshot_read(nullptr, 72), 0);
    EXPECT_EQ(psx_read_word(0x1F801004), 0u) << "a refused section changes nothing";
    EXPECT_EQ(memory_control_snapshot_read(section, 72), 1);
    EXPECT_EQ(psx_read_word(0x1F801004), 0x101u);
    EXPECT_EQ(psx_read_word(0x1F801060), 0xB88u);
}

TEST_F(MemoryMap, LowRamCopies)
{
    psx_write_word(0x80000004, 0xAABBCCDD);
    memory_set_low_ram_view_old(1);
    // Byte 4 of the view is the lowest byte of the word stored at address 4.
    EXPECT_EQ(memory_low_ram_view()[4], 0xDD);
    u8 entry[16];
    // Until a game entry is noted there is no copy to hand out, and the call returns 0.
    EXPECT_EQ(memory_low_ram_at_entry(entry), 0);
    memory_note_game_entry();
    ASSERT_EQ(memory_low_ram_at_entry(entry), 1);
    // The copy holds RAM as it was at the entry; byte 7 is the top byte of 0xAABBCCDD.
    EXPECT_EQ(entry[7], 0xAA);
    EXPECT_EQ(memory_low_ram_view()[4], 0) << "game entry zeroes the older copy";
    memory_set_low_ram_view_old(0);
    // With the older copy switched off the view is the live RAM itself, the same pointer and not a
    // copy.
    EXPECT_EQ(memory_low_ram_view(), memory_get_ram_ptr());
}

using MemoryInitDeath = MemoryMap;

// EXPECT_EXIT runs memory_init in a child process, so the exit does not end the test program. The
// expected text is a regular expression, hence the escaped brackets; 524287 is one byte less than
// the 512 KiB needed.
TEST_F(MemoryInitDeath, ShortBiosFileEndsTheProcess)
{
    std::string path = testsupport::write_bios_file("bios_short", PSX_BIOS_ROM_BYTES - 1);
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file " + path + " is 524287 bytes \\(expected 524288\\)");
}

TEST_F(MemoryInitDeath, MissingBiosFileEndsTheProcess)
{
    EXPECT_EXIT(memory_init("no_such_bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: no_such_bios.bin");
}

// A FIFO or a device named as the BIOS is refused with the opener's reason instead of blocking in
// the open (a FIFO) or reading for ever (a device).
TEST_F(MemoryInitDeath, BiosThatIsNoRegularFileEndsTheProcessWithTheReason)
{
    // The helper is used only for a path in its directory. The suffix gives mkfifo a name of its
    // own, since it fails on one that exists.
    const std::string fifo = testsupport::write_bios_file("bios_fifo", 0) + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An open that blocks is ended by the alarm, which fails the expectation in seconds.
    for (const std::string &path : {fifo, std::string("/dev/zero")})
        EXPECT_EXIT((::alarm(5), memory_init(path.c_str())), ::testing::ExitedWithCode(1),
                    "FATAL: cannot open BIOS file: " + path + " \\(not a regular file\\)");
    ::unlink(fifo.c_str());
}

// Too long is accepted where too short is fatal, so memory_init returns and can run in this
// process. The last ROM byte must be the pattern for offset 0x7FFFF; the 100 bytes after it are
// not used.
TEST_F(MemoryInitDeath, LongerBiosFileUsesItsFirst512K)
{
    std::string path = testsupport::write_bios_file("bios_long", PSX_BIOS_ROM_BYTES + 100);
    memory_init(path.c_str());
    EXPECT_EQ(psx_read_byte(0xBFC7FFFF), testsupport::bios_pattern_byte(PSX_BIOS_ROM_BYTES - 1));
}

} // namespace
