// Guest memory map: mirrors, the 8 MB mode, expansion region 1 and the arenas, KSEG2, the ROM,
// side-effect-free peeks, BIOS loading and the memory-control state section.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "../support/bios_file.h"
#include "core/memory.h"
#include "core/mod_arena.h"

namespace {

class MemoryMap : public ::testing::Test {
protected:
    void SetUp() override { init(false); }
    // Later cases (the DMA's host writes among them) expect the 2 MiB machine back.
    void TearDown() override
    {
        init(false);
        psx_ram_reset_size_request();
        psx_mod_memory_reset_session();
    }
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
    for (u32 alias : {0x00200100u, 0xA0400100u, 0x00600100u, 0x20000100u, 0x40000100u})
        EXPECT_EQ(psx_read_word(alias), 0xCAFEBABEu) << std::hex << alias;
}

TEST_F(MemoryMap, EightMbModeHasNoMirrors)
{
    init(true);
    EXPECT_TRUE(psx_ram_8mb_active());
    EXPECT_EQ(memory_get_ram_bytes(), PSX_RAM_BUFFER_BYTES);
    psx_write_word(0x80000100, 0xCAFEBABE);
    EXPECT_EQ(psx_read_word(0x00200100), 0u);
    psx_write_word(0x80700100, 0x12345678);
    EXPECT_EQ(psx_read_word(0x00700100), 0x12345678u);
}

TEST_F(MemoryMap, SizeRequestTakesEffectOnlyAtInit)
{
    psx_mod_set_main_ram_8mb(1);
    EXPECT_FALSE(psx_ram_8mb_active());
    psx_ram_reset_size_request();
    init(false);
    EXPECT_FALSE(psx_ram_8mb_active());
}

TEST_F(MemoryMap, LittleEndianAssemblyOfNarrowAccesses)
{
    psx_write_word(0x80001000, 0x44332211);
    EXPECT_EQ(psx_read_byte(0x80001000), 0x11u);
    EXPECT_EQ(psx_read_byte(0x80001003), 0x44u);
    EXPECT_EQ(psx_read_half(0x80001002), 0x4433u);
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
    psx_write_word(0x1F000000, 0);
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
}

TEST_F(MemoryMap, ArenaComesBeforeTheExpansionRuleAndStraddlingFallsThrough)
{
    ASSERT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    psx_write_word(0x9F000000, 0x01020304);
    EXPECT_EQ(psx_read_word(0x1F000000), 0x01020304u);
    EXPECT_EQ(psx_read_half(0x1F00000E), 0u);
    EXPECT_EQ(psx_read_word(0x1F00000E), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(0x1F000010), 0xFFFFFFFFu);
}

TEST_F(MemoryMap, GpuDmaArenaIsUnmappedUntilAllocated)
{
    EXPECT_EQ(psx_read_word(0x00800000), 0u);
    psx_write_word(0x80800000, 0x55);
    EXPECT_EQ(psx_read_word(0x00800000), 0u);
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80800000u);
    psx_write_word(0x80800004, 0xABCD);
    EXPECT_EQ(psx_read_word(0x00800004), 0xABCDu);
    EXPECT_EQ(psx_read_word(0x00800006), 0u) << "straddles the used end: unmapped";
}

TEST_F(MemoryMap, Kseg2ReadsZeroExceptCacheControl)
{
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x804);
    EXPECT_EQ(psx_read_word(PSX_CACHE_CONTROL_ADDR), 0x804u);
    EXPECT_EQ(memory_get_cache_control(), 0x804u);
    u64 reads = memory_kseg2_reads_ignored();
    EXPECT_EQ(psx_read_half(PSX_CACHE_CONTROL_ADDR), 0u) << "the register is word-only";
    EXPECT_EQ(psx_read_word(0xC0000000), 0u);
    EXPECT_EQ(memory_kseg2_reads_ignored(), reads + 2);
    u64 writes = memory_kseg2_writes_ignored();
    psx_write_byte(PSX_CACHE_CONTROL_ADDR, 0);
    EXPECT_EQ(memory_get_cache_control(), 0x804u);
    EXPECT_EQ(memory_kseg2_writes_ignored(), writes + 1);
}

TEST_F(MemoryMap, RomIsReadOnlyAndHoldsTheFile)
{
    u32 expected = 0;
    for (u32 i = 0; i < 4; ++i)
        expected |= static_cast<u32>(testsupport::bios_pattern_byte(0x100 + i)) << (8 * i);
    EXPECT_EQ(psx_read_word(0xBFC00100), expected);
    psx_write_word(0xBFC00100, 0);
    EXPECT_EQ(psx_read_word(0x9FC00100), expected);
}

TEST_F(MemoryMap, UnmappedSpaceReadsZero)
{
    EXPECT_EQ(psx_read_word(0x1E000000), 0u);
    EXPECT_EQ(psx_read_word(0x1FC80000), 0u);
}

TEST_F(MemoryMap, BiosWordSumMatchesTheImage)
{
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
    EXPECT_TRUE(psx_peek_word(0x00200010, &v));
    EXPECT_EQ(v, 0x77u);
    EXPECT_TRUE(psx_peek_word(0x1F8003FC, &v));
    EXPECT_FALSE(psx_peek_word(0x1F800400, &v));
    EXPECT_FALSE(psx_peek_word(0x1F801070, &v));
    EXPECT_TRUE(psx_peek_word(0xBFC7FFFC, &v));
    EXPECT_FALSE(psx_peek_word(0x80000011, &v)) << "misaligned";
    EXPECT_FALSE(psx_peek_word(0xC0000000, &v));
    psx_mod_memory_alloc(16, 0);
    EXPECT_FALSE(psx_peek_word(0x1F000000, &v)) << "arenas are not peeked";
}

TEST_F(MemoryMap, InstructionPeekHasNoMirrors)
{
    u32 v = 0;
    psx_write_word(0x80000100, 0x24020001);
    EXPECT_TRUE(memory_peek_instruction_word(0x80000100, &v));
    EXPECT_EQ(v, 0x24020001u);
    EXPECT_FALSE(memory_peek_instruction_word(0x80200100, &v));
    EXPECT_TRUE(memory_peek_instruction_word(0xBFC00000, &v));
    EXPECT_FALSE(memory_peek_instruction_word(0x80000100, nullptr));
}

TEST_F(MemoryMap, InitClearsRamScratchpadAndControlButKeepsCacheControl)
{
    psx_write_word(0x80000040, 1);
    psx_write_word(0x1F800000, 2);
    psx_write_word(0x1F801000, 3);
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x1E988);
    init(false);
    EXPECT_EQ(psx_read_word(0x80000040), 0u);
    EXPECT_EQ(psx_read_word(0x1F800000), 0u);
    EXPECT_EQ(psx_read_word(0x1F801000), 0u);
    EXPECT_EQ(memory_get_cache_control(), 0x1E988u);
}

TEST_F(MemoryMap, MemoryControlSectionIsExactly72Bytes)
{
    ASSERT_EQ(memory_control_snapshot_bytes(), 72u);
    for (u32 i = 0; i < 16; ++i)
        psx_write_word(0x1F801000 + 4 * i, 0x100 + i);
    psx_write_word(0x1F801060, 0xB88);
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x804);
    u8 section[72];
    memory_control_snapshot_write(section);
    EXPECT_EQ(section[0], 0x00);
    EXPECT_EQ(section[1], 0x01);
    EXPECT_EQ(section[64], 0x88);
    EXPECT_EQ(section[68], 0x04);

    init(false);
    u8 longer[73] = {};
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
    EXPECT_EQ(memory_low_ram_view()[4], 0xDD);
    u8 entry[16];
    EXPECT_EQ(memory_low_ram_at_entry(entry), 0);
    memory_note_game_entry();
    ASSERT_EQ(memory_low_ram_at_entry(entry), 1);
    EXPECT_EQ(entry[7], 0xAA);
    EXPECT_EQ(memory_low_ram_view()[4], 0) << "game entry zeroes the older copy";
    memory_set_low_ram_view_old(0);
    EXPECT_EQ(memory_low_ram_view(), memory_get_ram_ptr());
}

using MemoryInitDeath = MemoryMap;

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
    const std::string fifo = testsupport::write_bios_file("bios_fifo", 0) + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An open that blocks is ended by the alarm, which fails the expectation in seconds.
    for (const std::string &path : {fifo, std::string("/dev/zero")})
        EXPECT_EXIT((::alarm(5), memory_init(path.c_str())), ::testing::ExitedWithCode(1),
                    "FATAL: cannot open BIOS file: " + path + " \\(not a regular file\\)");
    ::unlink(fifo.c_str());
}

TEST_F(MemoryInitDeath, LongerBiosFileUsesItsFirst512K)
{
    std::string path = testsupport::write_bios_file("bios_long", PSX_BIOS_ROM_BYTES + 100);
    memory_init(path.c_str());
    EXPECT_EQ(psx_read_byte(0xBFC7FFFF), testsupport::bios_pattern_byte(PSX_BIOS_ROM_BYTES - 1));
}

} // namespace
