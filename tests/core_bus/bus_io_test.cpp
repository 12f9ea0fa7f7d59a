// The bus's I/O dispatch, interrupt-register semantics, store filters and watches, against
// recording devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../support/bios_file.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "exec/psx_bios_backend.h"
#include "recording_devices.h"
#include "states/source_gpu_runtime.h"

namespace {

// Sends guest loads and stores through the bus entry points and checks which device call results,
// with what address, value and order. g_devices stands behind the bus: tests preload its reads
// map, and its calls list records what arrived, including the syncs that precede device accesses.
// RAM, the interrupt registers and the global counters are the real ones, so tests compare
// counters before and after. The store filters also depend on g_debug_last_store_pc, the
// game-start flag, the active BIOS and intact BIOS code in RAM, which must be set up before the
// store under test.
PsxBiosImageInfo s_scph1001 = {0, 0, 0, 0, 0, 524288, PSX_BIOS_SCPH1001_CRC32, 0, "", "scph1001", nullptr};
// Activating this backend makes the bus treat the loaded ROM as the SCPH-1001 image. Tests that
// activate it call psx_bios_registry_reseed(nullptr, 0) before they end, since the choice outlives
// the fixture.
PsxBiosBackend s_scph1001_backend = {&s_scph1001, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};

class BusIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the ROM file is written once per process while memory_init() still runs for
        // each test.
        static const std::string bios = testsupport::write_bios_file("bios_bus", PSX_BIOS_ROM_BYTES);
        memory_init(bios.c_str());
        g_devices.reset();
        g_source_gpu_runtime_on = 0;
        i_stat = 0;
        i_mask = 0;
        // Store filters match on the PC of the last store, so a value left by an earlier test
        // could make plain setup stores disappear.
        g_debug_last_store_pc = 0;
    }
    static MemoryBusCounters counters()
    {
        MemoryBusCounters c;
        memory_get_bus_counters(&c);
        return c;
    }
    // The BIOS copies kernel code to RAM 0x500+ from ROM 0x10000 and the shell to RAM 0x30000+
    // from ROM 0x18000; the filters trust that code only while it is unmodified.
    static void copy_bios_code_to_ram()
    {
        // Copies through raw pointers, not the bus, so no filter can drop a word and nothing is
        // logged in g_devices. The ranges filled are RAM 0x500 to 0x7FFF and 0x30000 to 0x67FFF.
        u8 *ram = memory_get_ram_ptr();
        const u8 *rom = memory_get_bios_ptr();
        std::memcpy(ram + 0x500, rom + 0x10000, 0x8000 - 0x500);
        std::memcpy(ram + 0x30000, rom + 0x18000, 0x68000 - 0x18000);
    }
};

TEST_F(BusIo, InterruptStatusAcknowledgeUsesLaneMasks)
{
    i_stat = 0x7FF;
    const u64 vblank_acks = counters().vblank_acks;
    psx_write_half(0x1F801072, 0);
    EXPECT_EQ(i_stat, 0x7FFu) << "bits 16-31 are outside the register";
    // Writing a 0 bit acknowledges and a 1 bit keeps, but only within the written lanes: 0xFFFE
    // clears bit 0 alone, which is also counted as a vblank acknowledge.
    psx_write_half(0x1F801070, 0xFFFE);
    EXPECT_EQ(i_stat, 0x7FEu);
    EXPECT_EQ(counters().vblank_acks, vblank_acks + 1);
    // The byte lane covers bits 8 to 15, so a zero here clears bits 8 to 10 and leaves the low
    // byte at 0xFE.
    psx_write_byte(0x1F801071, 0x00);
    EXPECT_EQ(i_stat, 0x0FEu);
    psx_write_word(0x1F801070, 0xFFFFFFF7);
    EXPECT_EQ(i_stat, 0x0F6u);
}

TEST_F(BusIo, InterruptMaskByteWriteMergesAndTraces)
{
    psx_write_word(0x1F801074, 0x001);
    u32 set_before = memory_get_imask_bit7_set_count();
    // Drops the calls made by the word write above, so that the list checked below belongs to the
    // byte write alone.
    g_devices.calls.clear();
    // A byte write here adds to the mask: 0x001 with 0x80 gives 0x081. The halfword write further
    // down replaces the low half, so bit 0 is lost there.
    psx_write_byte(0x1F801074, 0x80);
    EXPECT_EQ(i_mask, 0x081u);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set_before + 1);
    u32 next = 0;
    u64 total = 0;
    const ImaskTraceEntry *ring = memory_get_imask_trace(&next, &total);
    // next is the slot to be filled next, so the newest entry is the one before it. Adding the
    // ring size first keeps the index in range when next is 0.
    const ImaskTraceEntry &e = ring[(next + PSX_IMASK_TRACE_ENTRIES - 1) % PSX_IMASK_TRACE_ENTRIES];
    EXPECT_EQ(e.old_mask, 0x001u);
    EXPECT_EQ(e.new_mask, 0x081u);
    EXPECT_EQ(e.width_bits, 8);
    EXPECT_EQ(e.bit7_set, 1);
    EXPECT_EQ(g_devices.without("sync"), (std::vector<DeviceCall>{{"sio_card_handoff_on_imask", 0x001, 0x081}}));
    psx_write_half(0x1F801074, 0x0080);
    EXPECT_EQ(i_mask, 0x080u) << "a halfword replaces its lane";
    // Only the eleven bits 0 to 10 are kept, however wide the write.
    psx_write_word(0x1F801074, 0xFFFFFFFF);
    EXPECT_EQ(i_mask, 0x7FFu);
}

TEST_F(BusIo, InterruptRegisterReads)
{
    i_stat = 0x345;
    i_mask = 0x123;
    EXPECT_EQ(psx_read_word(0x1F801070), 0x345u);
    // A narrow read takes its lane from the register: byte 1 of 0x345 is 0x03. The upper half of
    // the mask register reads as zero.
    EXPECT_EQ(psx_read_byte(0x1F801071), 0x03u);
    EXPECT_EQ(psx_read_half(0x1F801076), 0u);
    EXPECT_EQ(psx_read_word(0x1F801074), 0x123u);
    EXPECT_EQ(g_devices.count("sio_tick"), 2u) << "I_STAT reads tick the serial port by 0";
}

// Reads of the interrupt status and mask, at every width and lane, take the status-read sync;
// their writes and every other device read take the full one. Each still counts as an access.
TEST_F(BusIo, InterruptRegisterReadsTakeTheStatusReadSync)
{
    const u64 before = g_mmio_access_count;
    psx_read_word(0x1F801070);
    psx_read_half(0x1F801072);
    psx_read_byte(0x1F801077);
    psx_read_word(0x1F801074);
    EXPECT_EQ(g_devices.count("status_sync"), 4u);
    EXPECT_EQ(g_devices.count("sync"), 0u);
    EXPECT_EQ(g_mmio_access_count, before + 4);
    // Forgets the four status syncs so that the second group is counted from zero.
    g_devices.reset();
    psx_write_word(0x1F801070, 0xFFFFFFFF);
    psx_write_half(0x1F801074, 0);
    // This word and 0x1F80106C are the neighbours on either side of the interrupt registers. They
    // pin both ends of the range that gets the lighter sync.
    psx_read_word(0x1F801078);
    psx_read_word(0x1F80106C);
    psx_read_word(0x1F801100);
    EXPECT_EQ(g_devices.count("status_sync"), 0u);
    EXPECT_EQ(g_devices.count("sync"), 5u);
}

TEST_F(BusIo, SerialByteLoadIsTheUnshiftedWord)
{
    g_devices.reads[0x1F801044] = 0xABCD;
    // The load goes to the register at 0x1F801044 and returns its low byte, 0xCD. Shifting by lane
    // would have given 0xAB.
    EXPECT_EQ(psx_read_byte(0x1F801045), 0xCDu);
    u64 open = g_io_openbus_reads;
    EXPECT_EQ(psx_read_byte(0x1F801054), 0u);
    EXPECT_EQ(g_io_openbus_reads, open + 1);
    EXPECT_EQ(psx_read_half(0x1F80104A), 0u);
    // The two reads are the byte at 0x1F801045 and the halfword at 0x1F80104A. The open-bus read
    // at 0x1F801054 never reaches the serial port.
    EXPECT_EQ(g_devices.count("sio_read"), 2u);
    psx_write_byte(0x1F80104B, 0x1FF);
    // The write arrives at the word-aligned register with its value cut to eight bits.
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"sio_write", 0x1F801048, 0xFF}));
}

TEST_F(BusIo, EveryIoAccessSyncsDevicesFirst)
{
    u64 before = g_mmio_access_count;
    psx_read_word(0x1F801814);
    psx_write_word(0x1F801810, 0xE1000000);
    psx_read_half(0x1F801C00);
    EXPECT_EQ(g_mmio_access_count, before + 3);
    // An assertion, because the lines below index the list and would read past its end if the
    // calls were missing.
    ASSERT_GE(g_devices.calls.size(), 2u);
    // The sync has to come before the device read; otherwise the status returned would describe an
    // earlier moment than the access.
    EXPECT_EQ(g_devices.calls[0].fn, "sync");
    EXPECT_EQ(g_devices.calls[1].fn, "gpu_read_gpustat");
    psx_read_word(0x80000000);
    EXPECT_EQ(g_mmio_access_count, before + 3) << "RAM is not I/O";
}

TEST_F(BusIo, GpuPortsAreWordOnly)
{
    u64 open = g_io_openbus_reads;
    EXPECT_EQ(psx_read_half(0x1F801814), 0u);
    EXPECT_EQ(psx_read_half(0x1F801800), 0u) << "CD-ROM halfwords are open bus";
    EXPECT_EQ(g_io_openbus_reads, open + 2);
    g_devices.calls.clear();
    psx_write_word(0x1F801810, 0x02000000);
    psx_write_word(0x1F801814, 0x08000001);
    // The source is set before the word is sent, so the GPU can attribute the command. For a plain
    // CPU store it is the port address, and GP1 writes set none.
    EXPECT_EQ(g_devices.without("sync"), (std::vector<DeviceCall>{{"gpu_set_gp0_source", 0x1F801810},
                                                                  {"gpu_write_gp0", 0x02000000},
                                                                  {"gpu_write_gp1", 0x08000001}}));
}

TEST_F(BusIo, ShellPacketWriterAttributesGp0ToItsPacket)
{
    psx_bios_activate(&s_scph1001_backend);
    copy_bios_code_to_ram();
    CPUState cpu = {};
    // With the store PC at the shell's packet writer, the source becomes the physical address of
    // the word just before a0: 0x80123458 gives 0x00123454.
    cpu.gpr[4] = 0x80123458;
    debug_server_set_cpu(&cpu);
    g_debug_last_store_pc = 0x80050B1C;
    psx_write_word(0x1F801810, 0);
    EXPECT_EQ(g_devices.without("sync")[0], (DeviceCall{"gpu_set_gp0_source", 0x00123454}));
    // Changing one bit of the instruction at that PC is enough to lose the trust in the shell
    // code, and the source falls back to the port address.
    memory_get_ram_ptr()[0x50B1C] ^= 1;
    g_devices.calls.clear();
    psx_write_word(0x1F801810, 0);
    EXPECT_EQ(g_devices.without("sync")[0], (DeviceCall{"gpu_set_gp0_source", 0x1F801810})) << "patched shell";
    // cpu is a local, so the debug server must let go of its address before the test returns.
    debug_server_set_cpu(nullptr);
    psx_bios_registry_reseed(nullptr, 0);
}

TEST_F(BusIo, RootCounterByteWriteReadMerges)
{
    g_devices.reads[0x1F801104] = 0x1234;
    psx_write_byte(0x1F801105, 0xAB);
    // The counters take whole registers, so a byte store first reads the old value and replaces
    // its lane: 0x1234 with 0xAB in byte 1 becomes 0xAB34.
    EXPECT_EQ(g_devices.without("sync"), (std::vector<DeviceCall>{{"timers_read", 0x1F801104},
                                                                  {"timers_write", 0x1F801104, 0xAB34}}));
    g_devices.calls.clear();
    psx_write_half(0x1F801108, 0x12345);
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"timers_write", 0x1F801108, 0x2345}));
    u64 open = g_io_openbus_reads;
    // Byte loads from a counter are not dispatched at all, unlike byte stores: the result is 0 and
    // the open-bus count goes up.
    EXPECT_EQ(psx_read_byte(0x1F801100), 0u);
    EXPECT_EQ(g_io_openbus_reads, open + 1);
}

TEST_F(BusIo, DmaNarrowAccessesUseTheAlignedWord)
{
    g_devices.reads[0x1F8010F0] = 0x87654321;
    // Lanes are cut from the aligned word 0x87654321: byte 2 is 0x65 and the upper half is 0x8765.
    EXPECT_EQ(psx_read_byte(0x1F8010F2), 0x65u);
    EXPECT_EQ(psx_read_half(0x1F8010F2), 0x8765u);
    psx_write_half(0x1F8010F6, 0xBEEF);
    // Narrow DMA stores are not merged with a read. The value is shifted into its lane and sent
    // with a mask of the written bits, so the device can tell written bits from untouched ones.
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"dma_write_masked", 0x1F8010F4, 0xBEEF0000, 0xFFFF0000}));
    psx_write_byte(0x1F8010F5, 0x12);
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"dma_write_masked", 0x1F8010F4, 0x1200, 0xFF00}));
}

TEST_F(BusIo, CdromPortsFoldOntoFour)
{
    g_devices.reads[0x1F801801] = 0x42;
    // Only the low two address bits select a port: 0x1F801805 reads port 1, and 0x1F80180E writes
    // port 2.
    EXPECT_EQ(psx_read_byte(0x1F801805), 0x42u);
    psx_write_byte(0x1F80180E, 0x1FF);
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"cdrom_write", 0x1F801802, 0xFF, 1}));
    psx_write_word(0x1F801803, 7);
    // The last field is the access width in bytes. The word store keeps its unaligned address and
    // arrives as a single call of width 4.
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"cdrom_write", 0x1F801803, 7, 4}));
}

TEST_F(BusIo, MdecNarrowWritesMergeIntoTheReadWord)
{
    g_devices.reads[0x1F801824] = 0x11223344;
    psx_write_byte(0x1F801826, 0xAA);
    // Byte 2 of the value read back is replaced and the whole word is written: 0x11223344 becomes
    // 0x11AA3344.
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"mdec_write", 0x1F801824, 0x11AA3344}));
}

TEST_F(BusIo, SpuIsHalfwordAndWord)
{
    g_devices.reads[0x1F801DAA] = 0xC001;
    EXPECT_EQ(psx_read_half(0x1F801DAA), 0xC001u);
    psx_write_half(0x1F801DAA, 0x18000);
    // Bits above 15 are dropped from a halfword store, so 0x18000 arrives as 0x8000. The byte
    // store below is counted as open bus.
    EXPECT_EQ(g_devices.calls.back(), (DeviceCall{"spu_write", 0x1F801DAA, 0x8000}));
    u64 open = g_io_openbus_writes;
    psx_write_byte(0x1F801DAA, 1);
    EXPECT_EQ(g_io_openbus_writes, open + 1);
}

TEST_F(BusIo, ExpansionTwoIsExemptFromOpenBusCounting)
{
    u64 reads = g_io_openbus_reads, writes = g_io_openbus_writes;
    psx_read_word(0x1F802020);
    psx_write_byte(0x1F802023, 'x');
    EXPECT_EQ(g_io_openbus_reads, reads);
    EXPECT_EQ(g_io_openbus_writes, writes);
    // The exemption depends on the width: a halfword read at the same address as the uncounted
    // word read is counted.
    psx_read_half(0x1F802020);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
}

TEST_F(BusIo, MemoryControlAndRamSizeRegisters)
{
    psx_write_word(0x1F801060, 0x00000B88);
    // Narrow stores replace only their lane of the stored word: 0x0B88 with 0x0C in byte 1 becomes
    // 0x0C88.
    psx_write_byte(0x1F801061, 0x0C);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x00000C88u);
    EXPECT_EQ(psx_read_half(0x1F801062), 0u);
    psx_write_word(0x1F801008, 0x0013243F);
    psx_write_half(0x1F80100A, 0x1234);
    EXPECT_EQ(psx_read_word(0x1F801008), 0x1234243Fu);
    EXPECT_EQ(psx_read_byte(0x1F801009), 0x24u);
}

TEST_F(BusIo, ReferenceModeExpansionReadsZero)
{
    g_source_gpu_runtime_on = 1;
    EXPECT_EQ(psx_read_word(0x1F000000), 0u);
    // The mode flag is consulted on each access, so clearing it changes the very next read of the
    // same address from zero to all ones.
    g_source_gpu_runtime_on = 0;
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
}

TEST_F(BusIo, RenderPassRefusedReadReturnsZeroBeforeAnything)
{
    g_psx_render_pass_active = 1;
    g_devices.render_pass_reads_allowed = 0;
    // A nonzero device value proves that the 0 below comes from the refusal. The read must also
    // skip the sync and the access count, so that a refused read leaves no trace.
    g_devices.reads[0x1F801800] = 0x18;
    u64 before = g_mmio_access_count;
    EXPECT_EQ(psx_read_byte(0x1F801800), 0u);
    EXPECT_EQ(g_mmio_access_count, before);
    EXPECT_EQ(g_devices.count("sync"), 0u);
    // SetUp() does not clear this flag, and if it stayed set it could refuse reads in later tests.
    g_psx_render_pass_active = 0;
}

TEST_F(BusIo, NullStoresFromKnownPcsAreDroppedAfterGameStart)
{
    psx_write_word(0x80000000, 0x11);
    // From here the stores carry a PC that the null-store filter knows. The first one still lands
    // because the game-start flag is not set yet.
    g_debug_last_store_pc = 0x80012434;
    psx_write_word(0x80000000, 0x22);
    EXPECT_EQ(psx_read_word(0), 0x22u) << "before the game-start mark nothing is filtered";
    g_devices.game_started = 1;
    // Now both conditions hold, so 0x33 is dropped without an error and address 0 keeps 0x22.
    psx_write_word(0x80000000, 0x33);
    EXPECT_EQ(psx_read_word(0), 0x22u);
    psx_write_byte(0x80000000, 0x44);
    EXPECT_EQ(psx_read_word(0), 0x44u) << "filters act on word stores only";
    g_source_gpu_runtime_on = 1;
    psx_write_word(0x80000000, 0x55);
    EXPECT_EQ(psx_read_word(0), 0x55u) << "not in reference mode";
}

TEST_F(BusIo, KernelLowRamStoreIsDroppedOnlyWithIntactScph1001Kernel)
{
    g_devices.game_started = 1;
    // A PC inside the kernel code copied from ROM. On its own it filters nothing: the same kind of
    // store lands until the BIOS is identified and its code is in RAM.
    g_debug_last_store_pc = 0x00000F00;
    psx_write_word(0x80000008, 0x66);
    EXPECT_EQ(psx_read_word(8), 0x66u) << "not the SCPH-1001 image";
    psx_bios_activate(&s_scph1001_backend);
    copy_bios_code_to_ram();
    psx_write_word(0x80000008, 0x77);
    EXPECT_EQ(psx_read_word(8), 0x66u);
    psx_bios_registry_reseed(nullptr, 0);
}

TEST_F(BusIo, CardEventProtectionNeedsItsSwitch)
{
    setenv("PSX_ZORL_CARD_EVCB_PROTECT", "1", 1);
    // The switch value is cached, so the reset must follow setenv() for the new value to count.
    memory_bus_reset_switches();
    psx_bios_activate(&s_scph1001_backend);
    copy_bios_code_to_ram();
    g_devices.game_started = 1;
    const u32 p = 0x9000;
    // Builds the event block around p while the store PC is still 0, so the filter lets these
    // stores through. It later looks at the words beside p to decide whether p itself is
    // protected.
    psx_write_word(0x80000000 + p - 4, 0xF0000011);
    psx_write_word(0x80000000 + p, 0x4000);
    psx_write_word(0x80000000 + p + 4, 0x8000);
    psx_write_word(0x80000000 + p + 8, 0x2000);
    g_debug_last_store_pc = 0x00001CE4;
    psx_write_word(0x80000000 + p, 0x2000);
    EXPECT_EQ(psx_read_word(p), 0x4000u) << "a delivered card event stays delivered";
    // Changing the word at p + 4 from 0x8000 to 0x0001 takes the block out of the protected set,
    // so the same store of 0x2000 now lands.
    psx_write_word(0x80000000 + p + 4, 0x0001);
    psx_write_word(0x80000000 + p, 0x2000);
    EXPECT_EQ(psx_read_word(p), 0x2000u) << "other event classes are not protected";
    psx_bios_registry_reseed(nullptr, 0);
    unsetenv("PSX_ZORL_CARD_EVCB_PROTECT");
    // Drops the cached switch after it is unset; without this the protection would stay on for the
    // tests that follow.
    memory_bus_reset_switches();
}

// The protection is off unless its switch begins with "1", and it follows the switch both ways.
TEST_F(BusIo, CardEventProtectionFollowsItsSwitchOffAndOn)
{
    psx_bios_activate(&s_scph1001_backend);
    copy_bios_code_to_ram();
    g_devices.game_started = 1;
    const u32 p = 0x9000;
    // Only the first character decides: "10" turns the protection on, while "01", "on" and an
    // empty value leave it off.
    struct Case {
        const char *value; // null: unset
        bool dropped;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"10", true}, {"01", false}, {"on", false}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("PSX_ZORL_CARD_EVCB_PROTECT", c.value, 1);
        else
            unsetenv("PSX_ZORL_CARD_EVCB_PROTECT");
        memory_bus_reset_switches();
        // The previous round left the protected PC here. Clearing it keeps the filter away from
        // the stores that rebuild the block.
        g_debug_last_store_pc = 0;
        psx_write_word(0x80000000 + p - 4, 0xF0000011);
        psx_write_word(0x80000000 + p, 0x4000);
        // Another value at p + 4 that marks a protected block, besides the 0x8000 used in the test
        // above.
        psx_write_word(0x80000000 + p + 4, 0x0004);
        psx_write_word(0x80000000 + p + 8, 0x2000);
        g_debug_last_store_pc = 0x00001CE4;
        psx_write_word(0x80000000 + p, 0x2000);
        EXPECT_EQ(psx_read_word(p), c.dropped ? 0x4000u : 0x2000u) << (c.value ? c.value : "(unset)");
    }
    psx_bios_registry_reseed(nullptr, 0);
    unsetenv("PSX_ZORL_CARD_EVCB_PROTECT");
    memory_bus_reset_switches();
}

// Guest stores keep the precise (PGXP) shadow of the word they store; only stores that the DMA
// engine or the host make on the guest's behalf invalidate it, in RAM and in the scratchpad.
TEST_F(BusIo, PgxpForgetsOnlyWordsThatDmaOrTheHostStored)
{
    enum class By { Guest, Host, Dma };
    // Mirrors and segments are folded before the invalidation: 0xA0612345 names 0x12345 and
    // 0x9F800010 names 0x1F800010. A byte store reports its own address, not rounded down to a
    // word.
    struct Case {
        const char *what;
        By by;
        u32 address, size;
        bool invalidated;
        u32 word; // the address the invalidation names
    } cases[] = {
        {"guest word to RAM", By::Guest, 0x80012344, 4, false, 0},
        {"guest half to a RAM mirror", By::Guest, 0xA0212346, 2, false, 0},
        {"guest byte to the scratchpad", By::Guest, 0x1F800011, 1, false, 0},
        {"host word to RAM", By::Host, 0x80012344, 4, true, 0x12344},
        {"host byte to a RAM mirror", By::Host, 0xA0612345, 1, true, 0x12345},
        {"host half to the scratchpad", By::Host, 0x1F800012, 2, true, 0x1F800012},
        {"DMA word to RAM", By::Dma, 0x00012348, 4, true, 0x12348},
        {"DMA word to the scratchpad", By::Dma, 0x9F800010, 4, true, 0x1F800010},
    };
    for (const Case &c : cases) {
        g_devices.calls.clear();
        // A nonzero depth is how the bus recognises a store made by the DMA engine, which uses the
        // same psx_write functions as the guest.
        g_dma_exec_depth = c.by == By::Dma ? 1 : 0;
        if (c.by == By::Host) {
            if (c.size == 4) psx_host_write_word(c.address, 0x11223344);
            else if (c.size == 2) psx_host_write_half(c.address, 0x5566);
            else psx_host_write_byte(c.address, 0x77);
        } else {
            if (c.size == 4) psx_write_word(c.address, 0x11223344);
            else if (c.size == 2) psx_write_half(c.address, 0x5566);
            else psx_write_byte(c.address, 0x77);
        }
        g_dma_exec_depth = 0;
        // The whole call list is compared, so an unwanted second invalidation or any other device
        // call also fails the case.
        const std::vector<DeviceCall> expected =
            c.invalidated ? std::vector<DeviceCall>{{"pgxp_invalidate_word", c.word}} : std::vector<DeviceCall>{};
        EXPECT_EQ(g_devices.calls, expected) << c.what;
    }
}

TEST_F(BusIo, WatchedGameWordRecordsEveryWordStore)
{
    u64 seq = 0;
    // The ring lives on between tests, so only the growth of its sequence number is meaningful.
    memory_get_word_watch(&seq);
    psx_write_word(0x80079D44, 5);
    g_debug_last_store_pc = 0x80011111;
    // Reaches the same word through another segment and must be recorded too. The halfword store
    // after it is not, which is why the sequence grows by two and not three.
    psx_write_word(0xA0079D44, 6);
    psx_write_half(0x80079D44, 7);
    u64 after = 0;
    const WordWatchEntry *ring = memory_get_word_watch(&after);
    ASSERT_EQ(after, seq + 2);
    // The sequence number counts stores without wrapping at the ring size, so the newest entry is
    // at (after - 1) modulo that size.
    const WordWatchEntry &e = ring[(after - 1) % PSX_WORD_WATCH_ENTRIES];
    EXPECT_EQ(e.old_value, 5u);
    EXPECT_EQ(e.new_value, 6u);
    EXPECT_EQ(e.store_pc, 0x80011111u);
}

TEST_F(BusIo, LastStoreTracking)
{
    g_psx_track_last_store = 1;
    psx_write_word(0x80001234, 9);
    EXPECT_EQ(g_guest_last_store_addr, 0x80001234u);
    EXPECT_EQ(g_guest_last_store_val, 9u);
    psx_write_byte(0x80001234, 1);
    // A byte store replaces the tracked address with all ones, so a reader cannot take the earlier
    // word store for the latest one.
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
    // Tracking is a global switch that SetUp() does not touch, so the test turns it off itself.
    g_psx_track_last_store = 0;
}

} // namespace
