// DMA source timing models, driven through recording fakes of RAM and the devices. The GPU's
// readiness and VRAM expectation are steered through link-time wraps (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock_test_reset.h"
#include "dma_test_driving.h"
#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "core/dma_source.h"
#include "core/event_ring.h"
#include "core/profile_stop.h"

namespace {

// Runs guest DMA transfers under the selectable source timing models and checks which words move
// at which cycle, what the registers show, and what saved state is accepted. A test picks models
// through environment variables, re-initialises the controller, starts a channel and lets guest
// time pass; the fake ports stamp device words with the current cycle. Transfers spend a credit of
// 64 at the kick and 128 more at each 128-cycle edge, which is where the expected counts come
// from. Unsupported settings end the process, so those cases run as death tests.
struct GpuSteer {
    bool on = false;
    int ready = 1;
    u32 upload_words = 0x100000;
};
GpuSteer g_gpu;

} // namespace

// The linker's wrap option sends calls to the __wrap_ functions and keeps the original reachable
// under its __real_ name. With steering off, the calls go through to the original.
extern "C" int __real_gpu_dma_source_ll_ready(void);
extern "C" u32 __real_gpu_dma_vram_upload_words(void);
extern "C" int __wrap_gpu_dma_source_ll_ready(void) { return g_gpu.on ? g_gpu.ready : __real_gpu_dma_source_ll_ready(); }
extern "C" u32 __wrap_gpu_dma_vram_upload_words(void)
{
    return g_gpu.on ? g_gpu.upload_words : __real_gpu_dma_vram_upload_words();
}

namespace {

// This must stay a power of two: the RAM helpers use kRamBytes - 4 as an address mask.
constexpr u32 kRamBytes = 0x200000;
constexpr u32 kDicr = 0x1F8010F4;
constexpr u32 kRoute = 0; // index into kEnv

using namespace dma_test;

// One device event: which device saw a word, and when.
struct Event {
    char device; // 'g' GP0, 's' SPU write
    u32 word;
    u64 cycle;
};

struct Devices {
    std::vector<u8> ram = std::vector<u8>(kRamBytes);
    std::vector<Event> events;
    std::vector<u32> gp0_sources;
};

// The port functions take no context argument, so they reach the running test's devices through
// this pointer. It is valid only between SetUp and TearDown.
Devices *g_dev;

u32 ram_read(u32 address)
{
    u32 v;
    // The mask wraps the address at 2 MB and drops the two low bits, so 0x200106 reads the word at
    // 0x104.
    std::memcpy(&v, &g_dev->ram[address & (kRamBytes - 4)], 4);
    return v;
}
void ram_write(u32 address, u32 value) { std::memcpy(&g_dev->ram[address & (kRamBytes - 4)], &value, 4); }
u8 *ram_ptr() { return g_dev->ram.data(); }
u32 gpu_read() { return 0x6000; }
// The cycle stamp lets a test tell words moved at the kick from words moved at a later edge.
void gpu_gp0(u32 word) { g_dev->events.push_back({'g', word, psx_get_cycle_count()}); }
void gpu_source(u32 address) { g_dev->gp0_sources.push_back(address); }
int gpu_space() { return 1; }
u32 gpu_event() { return 0xFFFFFFFF; }
int mdec_ready() { return 1; }
void mdec_in_word(u32) {}
u32 mdec_in_words(const u32 *, u32 count) { return count; }
u32 mdec_out_word() { return 0; }
void spu_write(u32 word) { g_dev->events.push_back({'s', word, psx_get_cycle_count()}); }
u32 spu_read() { return 0x7000; }
int cd_ready() { return 1; }
u32 cd_read() { return 0; }
u32 cd_sector_words() { return 512; }
s32 cd_lba() { return -1; }
void capture_before(u32, u32) {}
void capture_on(u32, u32, const u8 *) {}

// The entries are positional and must follow the order of the members of DmaPorts. mdec_ready
// fills two slots.
const DmaPorts kFakePorts = {ram_read,      ram_write,   ram_ptr,   gpu_read,        gpu_gp0,     gpu_source,
                             gpu_space,     gpu_event,   mdec_ready, mdec_in_word,   mdec_in_words, mdec_ready,
                             mdec_out_word, spu_write,   spu_read,  cd_ready,        cd_read,     cd_sector_words,
                             cd_lba,        capture_before, capture_on};

const char *const kEnv[] = {"PSX_INPUT_ROUTE_FILE", "PSX_GPU_DMA_MODEL", "PSX_CD_DMA_MODEL",
                            "PSX_INPUT_ROUTE_DMA_MODEL"};

// Models are chosen from the environment when the controller is initialised, so a variable left
// behind would carry one test's model into the next.
void clear_model_env()
{
    for (const char *name : kEnv)
        unsetenv(name);
}

class DmaSource : public ::testing::Test {
protected:
    Devices dev;

    void SetUp() override
    {
        g_dev = &dev;
        g_gpu = GpuSteer{};
        // Steering is on by default here, so the GPU is ready and expects 0x100000 upload words
        // whatever state the real GPU module is in.
        g_gpu.on = true;
        clear_model_env();
        reset_guest_clock_for_test();
        dma_set_ports(&kFakePorts);
    }
    void TearDown() override
    {
        // The variables must be gone before dma_init, which reads them; otherwise the controller
        // would be left with this test's models. The ports are taken away before g_dev becomes
        // null, because the port functions dereference it.
        clear_model_env();
        dma_init();
        dma_set_ports(nullptr);
        reset_guest_clock_for_test();
        g_gpu = GpuSteer{};
        g_dev = nullptr;
    }

    // Route plus the named models, then a fresh controller.
    static void select(const char *gpu, const char *cd = nullptr, const char *otc = nullptr)
    {
        // The route is set for every selection, since a model named without one is refused.
        setenv(kEnv[kRoute], "route.bin", 1);
        // A null argument leaves its variable untouched rather than clearing it, so a second
        // select in the same test keeps the models that it does not name.
        if (gpu)
            setenv("PSX_GPU_DMA_MODEL", gpu, 1);
        if (cd)
            setenv("PSX_CD_DMA_MODEL", cd, 1);
        if (otc)
            setenv("PSX_INPUT_ROUTE_DMA_MODEL", otc, 1);
        dma_init();
        psx_devices_mmio_sync();
    }
    size_t count_at(char device, u64 cycle) const
    {
        size_t n = 0;
        for (const Event &e : dev.events)
            n += e.device == device && e.cycle == cycle;
        return n;
    }
    size_t count(char device) const
    {
        size_t n = 0;
        for (const Event &e : dev.events)
            n += e.device == device;
        return n;
    }
};

// ---- Selection ----

struct BadSelection {
    const char *variable;
    const char *value;
    // Whether a route is set as well. The cases with false use a valid model name, so the missing
    // route is the sole reason for the stop.
    bool route;
    const char *message;
};

class DmaSourceSelection : public DmaSource, public ::testing::WithParamInterface<BadSelection> {};

TEST_P(DmaSourceSelection, InvalidValueOrMissingRouteStopsWithStatusTwo)
{
    const BadSelection &c = GetParam();
    // The statement runs in a child process, so neither its environment changes nor its exit reach
    // the other tests.
    EXPECT_EXIT(
        {
            if (c.route)
                setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
            setenv(c.variable, c.value, 1);
            dma_init();
        },
        ::testing::ExitedWithCode(2), std::string("\\[dma-model\\] ") + c.message);
}

// The names have to match exactly: one bad value stops short of a longer valid name, and another
// has only a trailing space too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, DmaSourceSelection,
    ::testing::Values(
        BadSelection{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded", true, "invalid source GPU model or missing route"},
        BadSelection{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", false,
                     "invalid source GPU model or missing route"},
        BadSelection{"PSX_CD_DMA_MODEL", "octoshock-2.2.2 ", true, "invalid source CD model or missing route"},
        BadSelection{"PSX_CD_DMA_MODEL", "octoshock-2.2.2", false, "invalid source CD model or missing route"},
        BadSelection{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2", true, "invalid source OTC model or missing route"},
        BadSelection{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", false,
                     "invalid source OTC model or missing route"}));

TEST_F(DmaSource, ModelsChooseRowsAndTheConfigurationWord)
{
    select(nullptr);
    EXPECT_EQ(dsm_flags(), 0u);
    EXPECT_FALSE(dma_src_active());
    // Without a model DPCR starts at 0x07654321; with the upload model selected it starts at 0.
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
    select("octoshock-2.2.2-vram-upload");
    EXPECT_EQ(dsm_flags(), 1u | 0x10u);
    EXPECT_EQ(dma_get_dpcr(), 0u);
    // Bits 9 and 10 of CHCR hold the sync mode: 0x401 asks for a linked list and 0x201 for block
    // transfer. An answer of -1 means that no source machine takes the kick.
    dma_write(chcr(2), 0x00000401);
    EXPECT_EQ(dsm_kick_machine(2), -1); // the linked list stays native with the upload model
    dma_write(chcr(2), 0x00000201);
    EXPECT_EQ(dsm_kick_machine(2), DSM_UPLOAD);
    select("octoshock-2.2.2-bounded-quad", "octoshock-2.2.2", "octoshock-2.2.2-otc");
    // The GPU model now gives 3 where upload alone gave 1, CD adds 4 and OTC adds 8. Bit 0x10 was
    // already there with the upload model.
    EXPECT_EQ(dsm_flags(), 3u | 4u | 8u | 0x10u);
    EXPECT_EQ(dsm_kick_machine(5), -1);
    EXPECT_EQ(dsm_kick_machine(6), DSM_OTC);
    EXPECT_EQ(dsm_kick_machine(0), -1); // the MDEC rows need the MDEC's own source model
}

// ---- Block machine ----

TEST_F(DmaSource, BurstMovesSixtyFourWordsAtTheKickAndHaltsTheCpuUntilItsLastWord)
{
    select("octoshock-2.2.2-vram-upload");
    // Each word holds its own index, so a last event of 199 shows that the transfer ended on the
    // right word.
    for (u32 i = 0; i < 200; i++)
        ram_write(0x1000 + 4 * i, i);
    start(2, 0x1000, 200, 0x01000001);
    // 64 words on the kick's credit, 128 at the edge at cycle 128, the last 8 at cycle 256; the
    // kick returns only when the CPU may run again.
    EXPECT_EQ(count_at('g', 0), 64u);
    EXPECT_EQ(count_at('g', 128), 128u);
    EXPECT_EQ(count_at('g', 256), 8u);
    EXPECT_EQ(psx_get_cycle_count(), 256u);
    EXPECT_EQ(dev.events.back().word, 199u);
    EXPECT_FALSE(dma_cpu_source_halted());
    EXPECT_FALSE(dma_source_transfer_active());
    EXPECT_FALSE(busy(2));
}

TEST_F(DmaSource, ChoppedBurstMovesEightWordsAndShowsItsProgressInTheRegisters)
{
    select("octoshock-2.2.2-vram-upload");
    // Bit 8 of CHCR turns chopping on. The same credit then moves an eighth of the words: 8 for
    // the 64 at the kick and 16 for the 128 at an edge, so 40 words go as 8 + 16 + 16.
    start(2, 0x1000, 40, 0x01000101);
    EXPECT_EQ(count('g'), 8u);
    EXPECT_FALSE(dma_cpu_source_halted());
    EXPECT_TRUE(dma_source_transfer_active());
    // A chopped burst writes its progress back: the address moves on by 8 words of 4 bytes and the
    // count falls from 40 to 32.
    EXPECT_EQ(dma_read(madr(2)), 0x1000u + 8 * 4);
    EXPECT_EQ(dma_read(bcr(2)) & 0xFFFF, 32u);
    EXPECT_EQ(dsm_row(DSM_UPLOAD)->credit, 0);
    // One cycle short of the edge nothing more has moved, so credit arrives in whole steps at the
    // edge and does not trickle in.
    pass(127);
    EXPECT_EQ(count('g'), 8u);
    pass(1);
    EXPECT_EQ(count_at('g', 128), 16u);
    pass(256);
    EXPECT_EQ(count('g'), 40u);
    EXPECT_FALSE(busy(2));
}

TEST_F(DmaSource, SpuRowMovesTwoWordsThenOnePerFortyEightCyclesOfCredit)
{
    select("octoshock-2.2.2-vram-upload");
    // One block of 10 words. A word starts while the credit is above 0 and then takes 48, so the
    // balance can go negative and the debt is carried into the next edge. That gives 2 + 2 + 3 + 3
    // = 10 words.
    start(4, 0x2000, 0x0001000A, 0x01000201);
    // Credit 64 - 48 - 48 = -32; edges add 128: 96 (2 words, 0), 128 (3 words, -16), 112 (3 words).
    EXPECT_EQ(count_at('s', 0), 2u);
    EXPECT_EQ(dsm_row(DSM_SPU)->credit, -32);
    pass(128);
    EXPECT_EQ(count_at('s', 128), 2u);
    pass(128);
    EXPECT_EQ(count_at('s', 256), 3u);
    EXPECT_EQ(dsm_row(DSM_SPU)->credit, -16);
    pass(128);
    EXPECT_EQ(count_at('s', 384), 3u);
    EXPECT_FALSE(busy(4));
}

TEST_F(DmaSource, SyncModeOneUploadSetsTheReadWaitAndDoesNotHaltTheCpu)
{
    struct Case {
        u32 bs, wait;
    };
    // The wait is the block size minus one, limited to 200: 16 gives 15, 201 just reaches the
    // limit, 400 is cut to it and 1 gives no wait.
    for (const Case c : {Case{16, 15}, Case{201, 200}, Case{400, 200}, Case{1, 0}}) {
        SCOPED_TRACE(c.bs);
        select("octoshock-2.2.2-vram-upload");
        start(2, 0x1000, (10u << 16) | c.bs, 0x01000201);
        EXPECT_FALSE(dma_cpu_source_halted());
        EXPECT_EQ(dma_cpu_read_penalty(), c.wait);
        // The global must agree with the accessor, since both expose the published wait.
        EXPECT_EQ(g_dma_cpu_read_wait, c.wait);
        // The same upload with chopping pays no wait.
        select("octoshock-2.2.2-vram-upload");
        start(2, 0x1000, (10u << 16) | c.bs, 0x01000301);
        EXPECT_EQ(dma_cpu_read_penalty(), 0u);
    }
}

TEST_F(DmaSource, UploadLongerThanTheGpuExpectsStops)
{
    // The transfer below is one block of 0x10 = 16 words, one more than the GPU is set to expect.
    g_gpu.upload_words = 15;
    EXPECT_EXIT(
        {
            select("octoshock-2.2.2-vram-upload");
            start(2, 0x1000, 0x00010010, 0x01000201);
        },
        ::testing::ExitedWithCode(2), "\\[dma-model\\] source GPU upload: the GPU is not expecting this many");
}

// ---- Linked-list machine ----

TEST_F(DmaSource, ListEndHeaderCostsTenAndEndsTheList)
{
    select("octoshock-2.2.2-bounded-linked-list");
    ram_write(0x100, 0x00FFFFFF);
    start(2, 0x100, 0, 0x01000401);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dsm_row(DSM_LL)->node_count, 1u);
    // At the end of the list MADR holds the end marker taken from the last header, not the address
    // of the node it came from.
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
    // Empty nodes cost 10 each: credit 64 starts seven of a longer chain, then the machine waits.
    select("octoshock-2.2.2-bounded-linked-list");
    for (u32 i = 0; i < 10; i++)
        ram_write(0x200 + 4 * i, i == 9 ? 0x00FFFFFF : 0x200 + 4 * (i + 1));
    start(2, 0x200, 0, 0x01000401);
    EXPECT_EQ(dsm_row(DSM_LL)->node_count, 7u);
    // The seventh node starts on a credit of 4 and leaves -6. The edge then brings it to 122,
    // enough for the remaining three nodes at 30.
    EXPECT_EQ(dsm_row(DSM_LL)->credit, 64 - 7 * 10);
    EXPECT_TRUE(busy(2));
    EXPECT_FALSE(dma_cpu_source_halted()); // a list never halts the CPU
    pass(128);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dsm_row(DSM_LL)->node_count, 10u);
}

TEST_F(DmaSource, ListNodeWithWordsCostsFifteenPlusOnePerWord)
{
    select("octoshock-2.2.2-bounded-linked-list");
    for (u32 i = 0; i < 8; i++) {
        const u32 node = 0x400 + 8 * i;
        // Nodes are 8 bytes apart, a header and one word, and the last one links to the end
        // marker.
        ram_write(node, (1u << 24) | (i == 7 ? 0xFFFFFF : node + 8));
        ram_write(node + 4, 0xE1000000 | i);
    }
    start(2, 0x400, 0, 0x01000401);
    // After four nodes the credit is exactly 0, and a fifth needs it to be above 0.
    EXPECT_EQ(dsm_row(DSM_LL)->node_count, 4u); // 64 / 16
    EXPECT_EQ(count('g'), 4u);
    // The reported source address is that of the payload word, 4 bytes past the header at 0x400.
    EXPECT_EQ(dev.gp0_sources.front(), 0x404u);
}

TEST_F(DmaSource, PayloadOutsideTheBoundedProfileStops)
{
    EXPECT_EXIT(
        {
            select("octoshock-2.2.2-bounded-linked-list");
            ram_write(0x100, 0x01FFFFFF);
            ram_write(0x104, 0x20000000);
            start(2, 0x100, 0, 0x01000401);
        },
        ::testing::ExitedWithCode(2), "\\[dma-model\\] source GPU linked list: command outside the bounded profile");
}

TEST_F(DmaSource, ListToRamStops)
{
    EXPECT_EXIT(
        {
            select("octoshock-2.2.2-bounded-linked-list");
            start(2, 0x100, 0, 0x01000400);
        },
        ::testing::ExitedWithCode(2), "\\[dma-model\\] source GPU linked list: direction to RAM");
}

// ---- OTC machine and bus errors ----

TEST_F(DmaSource, OtcMachineNeedsTheTriggerAndBuildsTheChain)
{
    select(nullptr, nullptr, "octoshock-2.2.2-otc");
    // Bit 28, the start trigger, is missing. The channel shows busy, but its row is held and RAM
    // stays untouched.
    start(6, 0x100, 3, 0x01000002);
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(dsm_row(DSM_OTC)->held, 1);
    EXPECT_EQ(ram_read(0x100), 0u);
    select(nullptr, nullptr, "octoshock-2.2.2-otc");
    start(6, 0x100, 3, 0x11000002);
    // Three entries are written downwards from 0x100, each pointing at the one 4 bytes below, and
    // the third gets the end marker instead. MADR still reads the start address afterwards.
    EXPECT_EQ(ram_read(0x100), 0xFCu);
    EXPECT_EQ(ram_read(0xFC), 0xF8u);
    EXPECT_EQ(ram_read(0xF8), 0xFFFFFFu);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(dma_read(madr(6)), 0x100u);
}

TEST_F(DmaSource, BusErrorSetsDicrBitFifteenAndRaisesOnlyFromAFalseCondition)
{
    select(nullptr, nullptr, "octoshock-2.2.2-otc");
    start(6, 0x800010, 3, 0x11000002);
    EXPECT_FALSE(busy(6));
    EXPECT_FALSE(dsm_row_running(DSM_OTC));
    EXPECT_NE(dma_get_dicr() & (1u << 15), 0u);
    EXPECT_NE(i_stat & 8u, 0u);

    select(nullptr, nullptr, "octoshock-2.2.2-otc");
    // Bit 23 is the master enable and bit 22 the enable for channel 6, so that completion sets
    // flag 30, which is 24 + 6.
    dma_write(kDicr, 0x00800000 | (1u << 22));
    start(6, 0x100, 1, 0x11000002); // completes: flag 30 set, condition true, line 3 raised
    ASSERT_NE(i_stat & 8u, 0u);
    interrupts_write_istat(~8u, 0xFFFFFFFF);
    ASSERT_EQ(i_stat & 8u, 0u);
    start(6, 0x800010, 3, 0x11000002);
    EXPECT_NE(dma_get_dicr() & (1u << 15), 0u);
    EXPECT_EQ(i_stat & 8u, 0u);
}

// ---- Serving ----

TEST_F(DmaSource, EdgesServeTheUploadBeforeTheSpu)
{
    select("octoshock-2.2.2-vram-upload");
    // The SPU is started first, so service at the edge in kick order would put it first again.
    // Both transfers are long enough to have words left at cycle 128.
    start(4, 0x2000, 0x00010040, 0x01000201);
    start(2, 0x1000, 0x40, 0x01000101);
    ASSERT_EQ(dev.events.front().device, 's'); // kick order
    dev.events.clear();
    pass(128);
    ASSERT_FALSE(dev.events.empty());
    EXPECT_EQ(dev.events.front().device, 'g');
    EXPECT_EQ(dev.events.back().device, 's');
}

TEST_F(DmaSource, SourceKickWritesNoStartTraceAndNoKickEvent)
{
    select("octoshock-2.2.2-vram-upload");
    event_ring_clear();
    dma_debug_clear_trace();
    start(2, 0x1000, 0x40, 0x01000101);
    const DmaTraceEntry *ring = nullptr;
    EXPECT_EQ(dma_debug_get_trace(&ring), 0u);
    // Other event kinds may be in the ring; the check is that neither a kick nor an ENQ record was
    // added.
    for (u64 seq = 0; seq < event_ring_total(); seq++) {
        EventRingRecord r{};
        ASSERT_TRUE(event_ring_get(seq, &r));
        EXPECT_NE(r.kind, EVR_DMA_KICK);
        EXPECT_NE(r.kind, EVR_ENQ);
    }
}

TEST_F(DmaSource, ClearingBitTwentyFourEndsTheBlockWithoutCompleting)
{
    select("octoshock-2.2.2-vram-upload");
    dma_write(kDicr, 0x00800000 | (1u << 18));
    // Three chopped blocks of 100 words each, with the channel's interrupt enabled, so a
    // completion would show up as DICR flag 26.
    start(2, 0x1000, (3u << 16) | 100, 0x01000301);
    ASSERT_EQ(count('g'), 8u);
    dma_write(chcr(2), 0x00000301);
    // Clearing bit 24 moves the remaining 92 words of the current block during the register write
    // itself. The other two blocks are dropped.
    EXPECT_EQ(count('g'), 100u); // the block in progress finishes
    EXPECT_FALSE(dma_source_transfer_active());
    EXPECT_EQ(dma_get_dicr() & (1u << 26), 0u);
}

// ---- Stored forms ----

TEST_F(DmaSource, WireRecordRoundTripsAndPerturbFlipsOneField)
{
    select("octoshock-2.2.2-vram-upload", "octoshock-2.2.2");
    start(2, 0x1000, 40, 0x01000101);
    std::vector<u8> a(dma_src_wire_bytes()), b(dma_src_wire_bytes());
    ASSERT_EQ(a.size(), 296u);
    dma_src_wire_write(a.data());
    // Perturbing flips the lowest bit of one named field and answers 1, or 0 when the row name,
    // the field name or the pointer does not fit.
    EXPECT_EQ(dma_src_perturb("cd.credit"), 1);
    dma_src_wire_write(b.data());
    EXPECT_NE(a, b);
    EXPECT_EQ(b[3 * 40 + 28] ^ a[3 * 40 + 28], 1); // row 3, credit at offset 28
    EXPECT_EQ(dma_src_perturb("cd.nothing"), 0);
    EXPECT_EQ(dma_src_perturb("dvd.credit"), 0);
    EXPECT_EQ(dma_src_perturb(nullptr), 0);
    EXPECT_EQ(dma_src_perturb("wait.published"), 1);
    EXPECT_EQ(dma_cpu_read_penalty(), 1u);
    // The length must be exact, so one byte less is refused, as is a null buffer.
    EXPECT_EQ(dma_src_wire_read(a.data(), 295), 0);
    EXPECT_EQ(dma_src_wire_read(nullptr, 296), 0);
    ASSERT_EQ(dma_src_wire_read(a.data(), 296), 1);
    dma_src_wire_write(b.data());
    // Reading the first record back undoes both perturbations, the CD credit and the published
    // wait.
    EXPECT_EQ(a, b);
}

// The CPU step boundary skips its DMA questions while the attention flag is 0: it must be 1 whenever
// a machine holds the CPU or the published read wait lags the live one.
TEST_F(DmaSource, TheBoundaryIsToldToLookWhileAMachineHoldsTheCpuOrTheReadWaitLags)
{
    select("octoshock-2.2.2-vram-upload");
    EXPECT_EQ(g_dma_source_cpu_attention, 0u);
    start(2, 0x1000, 40, 0x01000101); // chopped: runs without holding the CPU
    EXPECT_EQ(g_dma_source_cpu_attention, 0u);
    // Keeps a record of the running transfer with no hold and no lag, used below to build the held
    // state and to return from it.
    std::vector<u8> quiet(dma_src_wire_bytes());
    dma_src_wire_write(quiet.data());

    EXPECT_EQ(dma_src_perturb("wait.live"), 1);
    EXPECT_EQ(g_dma_source_cpu_attention, 1u);
    dma_cpu_read_wait_boundary(); // the boundary publishes the live wait
    EXPECT_EQ(dma_cpu_read_penalty(), 1u);
    EXPECT_EQ(g_dma_source_cpu_attention, 0u);

    std::vector<u8> holding = quiet;
    // The hold is written straight into the record, at byte 1 of the upload row of 40 bytes,
    // because this chopped transfer would not set it by itself.
    holding[DSM_UPLOAD * 40 + 1] = 1; // halts CPU
    ASSERT_EQ(dma_src_wire_read(holding.data(), (u32)holding.size()), 1);
    EXPECT_TRUE(dma_cpu_source_halted());
    EXPECT_EQ(g_dma_source_cpu_attention, 1u);
    dma_cpu_read_wait_boundary();
    // The boundary publishes the wait but does not release the hold, so the flag has to stay up.
    // Reading a record without the hold brings it down again.
    EXPECT_EQ(g_dma_source_cpu_attention, 1u) << "still held";
    ASSERT_EQ(dma_src_wire_read(quiet.data(), (u32)quiet.size()), 1);
    EXPECT_EQ(g_dma_source_cpu_attention, 0u);
}

TEST_F(DmaSource, StateSectionCarriesTheSdb1TailAndIsRefusedWithoutTheCdModel)
{
    select(nullptr, "octoshock-2.2.2");
    // The tail is a 12-byte head, holding the tag and the configuration word, followed by the
    // 296-byte wire record: 12 + 296 = 308.
    ASSERT_EQ(dma_snapshot_bytes(), 271u + 308u);
    std::vector<u8> state(dma_snapshot_bytes());
    dma_snapshot_write(state.data());
    EXPECT_EQ(std::memcmp(state.data() + 271, "SDB1", 4), 0);
    EXPECT_EQ(state[275], 4u); // configuration word: CD model
    EXPECT_TRUE(dma_snapshot_validate(state.data(), (u32)state.size()));
    std::vector<u8> perturbed(state.size());
    dma_src_perturb("cd.credit");
    dma_snapshot_write(perturbed.data());
    EXPECT_NE(state, perturbed);
    EXPECT_TRUE(dma_snapshot_read(state.data(), (u32)state.size()));
    EXPECT_EQ(dsm_row(DSM_CD)->credit, 0);
    // A machine whose clock runs ahead of the tail's clock is refused.
    std::vector<u8> bad = state;
    // Offset 32 in a row is the machine's clock; this changes its low byte in row 3, the CD row.
    bad[271 + 12 + 3 * 40 + 32] = 0xFF;
    EXPECT_FALSE(dma_snapshot_validate(bad.data(), (u32)bad.size()));

    // Without a model the section shrinks to its 271-byte base, and a state that carries the tail
    // no longer matches the configuration.
    clear_model_env();
    dma_init();
    EXPECT_EQ(dma_snapshot_bytes(), 271u);
    EXPECT_FALSE(dma_snapshot_validate(state.data(), (u32)state.size()));
    EXPECT_FALSE(dma_snapshot_read(state.data(), (u32)state.size()));
}

// The base's field offsets, worked out from its layout: 7 channels x 12 bytes, DPCR, DICR; four
// 18-byte transfer records (MDEC in, MDEC out, CD-ROM, GPU block: active, started, total, remaining,
// elapsed, RAM start); the 44-byte walker (active, stage, emit, aborted, then ten words: start,
// node, next link, node words, words done, countdown, nodes, limit, words, rank); seven 9-byte
// delayed completions (pending, words, cycles), one per channel.
constexpr size_t kTransfer = 92, kWalker = 164, kDelayed = 208;
// The offsets add up: 7 x 12 + 8 = 92, then 4 x 18 leads to 164, 44 more to 208, and 7 x 9 more to
// 271, the size of the base. Record 2 starts at 92 + 36 = 128.
constexpr size_t transfer_at(int record) { return kTransfer + 18 * record; }
// Skips the four single-byte fields at the front of the walker, so word 3, the node's word count,
// is at 164 + 4 + 12 = 180.
constexpr size_t walker_word(int index) { return kWalker + 4 + 4 * index; }

TEST_F(DmaSource, SourceRegimeStateIsRefusedWhenAnyBaseRecordIsOutOfReach)
{
    select("octoshock-2.2.2-bounded-linked-list");
    std::vector<u8> state(dma_snapshot_bytes());
    dma_snapshot_write(state.data());
    ASSERT_TRUE(dma_snapshot_validate(state.data(), (u32)state.size()));
    struct Case {
        const char *what;
        size_t offset;
        u8 value;
    };
    // Some values are outside a field's range, others are valid alone but clash with the rest.
    // Writing 1 to the second byte of the node's word count makes it 256, beyond the 255 that a
    // header's top byte can hold. Remaining becomes 1 while total is 0.
    const Case cases[] = {
        {"transfer active 2", transfer_at(2), 2},
        {"transfer started 2", transfer_at(3) + 1, 2},
        {"remaining above total", transfer_at(2) + 6, 1},
        {"walker active 2", kWalker, 2},
        {"walker stage 4", kWalker + 1, 4},
        {"walker emit 2", kWalker + 2, 2},
        {"walker aborted 2", kWalker + 3, 2},
        {"node of 256 words", walker_word(3) + 1, 1},
        {"countdown in the idle stage", walker_word(5), 1},
        {"active walk under the list model", kWalker, 1},
        {"SPU completion pending under the SPU model", kDelayed + 9 * 4, 1},
        {"delayed pending 2", kDelayed, 2},
    };
    for (const Case &c : cases) {
        // Each case starts from the accepted state and changes one byte, so the refusal can be put
        // down to that byte. Validating and reading have to agree on it.
        std::vector<u8> bad = state;
        bad[c.offset] = c.value;
        EXPECT_FALSE(dma_snapshot_validate(bad.data(), (u32)bad.size())) << c.what;
        EXPECT_FALSE(dma_snapshot_read(bad.data(), (u32)bad.size())) << c.what;
    }
    // Within reach: a countdown of 1 in the header stage, and the same values the native regime
    // takes as they are.
    std::vector<u8> header = state;
    header[kWalker + 1] = 1;
    header[walker_word(5)] = 1;
    EXPECT_TRUE(dma_snapshot_validate(header.data(), (u32)header.size()));
}

// ---- The stop helper ----

void note_shutdown(int status) { std::fprintf(stderr, "shutdown ran with %d\n", status); }

TEST(ProfileStop, PrintsTheLineRunsTheShutdownAndEndsWithTheStatus)
{
    // The pattern is matched against the child's error output and fixes the order too: the message
    // comes first, then the shutdown callback, which receives the exit status. The callback is
    // installed in the child, so it does not stay behind in the test process.
    EXPECT_EXIT(
        {
            psx_profile_set_shutdown(note_shutdown);
            psx_profile_stop(4, "[timer2-source-clock] scheduler crossed timer deadline\n");
        },
        ::testing::ExitedWithCode(4), "scheduler crossed timer deadline\nshutdown ran with 4");
    EXPECT_EXIT(psx_profile_stop(2, "[dma-model] %s\n", "x"), ::testing::ExitedWithCode(2), "\\[dma-model\\] x");
}

} // namespace
