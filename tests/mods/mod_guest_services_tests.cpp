// The guest services that reach the machine: RAM writes seen store by store (the link wraps the
// host store functions), SPU uploads seen register by register and word by word (the SPU's
// register write and DMA port are wrapped), image loads seen as GP0/GP1 words (the GPU's ports are
// wrapped) and landing in VRAM, and every guest-visible service refusing inside a host-output hook
// of an own-view plan. Each wrap records the call and passes it on.
#include <cstring>
#include <string>
#include <vector>

#include "core/mod_arena.h"
#include "core/psx_cycles.h"
#include "exec/psx_bios_backend.h"
#include "gpu/gpu.h"
#include "media/spu.h"
#include "mods/mod_guest_services.h"
#include "tests/mods/runtime_fixture.h"

namespace {

// One wrapped call. Ports that take just a word (dma, gp0, gp1) store 0 as the address. The
// defaulted operator== lets a test compare whole vectors, which checks the order and number of
// calls as well as their contents.
struct Seen {
    std::string what; // "byte", "word", "spu", "dma", "gp0", "gp1"
    u32 address;
    u32 value;
    bool operator==(const Seen &) const = default;
};

// Shared by the wraps and filled in call order. Tests that check it after spu_init, gpu_init or
// put_words without clearing it first also rely on those steps leaving no record.
std::vector<Seen> g_seen;

void seen(const char *what, u32 address, u32 value) { g_seen.push_back(Seen{what, address, value}); }

} // namespace

extern "C" {
void __real_psx_host_write_byte(u32 address, u32 value);
void __real_psx_host_write_word(u32 address, u32 value);
void __real_spu_write(u32 address, u32 value);
void __real_spu_dma_write(u32 word);
void __real_gpu_write_gp0(u32 word);
void __real_gpu_write_gp1(u32 word);

// The linker's wrap option sends calls to psx_host_write_byte here and lets __real_ name the
// original. It redirects references between object files, so a call made inside the object that
// defines the function would not be recorded. The same holds for the wraps below.
void __wrap_psx_host_write_byte(u32 address, u32 value)
{
    seen("byte", address, value);
    __real_psx_host_write_byte(address, value);
}
void __wrap_psx_host_write_word(u32 address, u32 value)
{
    seen("word", address, value);
    __real_psx_host_write_word(address, value);
}
void __wrap_spu_write(u32 address, u32 value)
{
    seen("spu", address, value);
    __real_spu_write(address, value);
}
void __wrap_spu_dma_write(u32 word)
{
    seen("dma", 0, word);
    __real_spu_dma_write(word);
}
void __wrap_gpu_write_gp0(u32 word)
{
    seen("gp0", 0, word);
    __real_gpu_write_gp0(word);
}
void __wrap_gpu_write_gp1(u32 word)
{
    seen("gp1", 0, word);
    __real_gpu_write_gp1(word);
}
}

namespace {

using namespace runtime_test;

// The first address past 2 MB of RAM as seen through KSEG0: 0x80000000 + 0x200000.
constexpr u32 kRamEnd2Mb = 0x80200000u;

class GuestServices : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        boot_memory(cpu_);
        // Cleared last, so that nothing the base set-up or boot_memory stores can count as a
        // service's work.
        g_seen.clear();
    }

    void TearDown() override
    {
        g_seen.clear();
        ModRuntime::TearDown();
    }

    // Word i goes to address + 4 * i. Guest memory is little-endian, so 0x00020001 lays down
    // halfword 1 first and halfword 2 after it.
    static void put_words(u32 address, const std::vector<u32> &words)
    {
        for (std::size_t i = 0; i < words.size(); ++i)
            psx_write_word(address + 4 * static_cast<u32>(i), words[i]);
    }

    CPUState cpu_;
};

TEST_F(GuestServices, HostRamWritesAreBytesUpToAWordBoundaryThenWordsThenBytes)
{
    const u8 bytes[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // From offset 2, two single bytes reach the boundary at 4. The next four, 33 44 55 66, go out
    // as one word with the lowest address in the low bits, 0x66554433, and 0x77 is left over as a
    // byte at 8.
    ASSERT_EQ(psx_mod_host_write_ram(0x80010002u, bytes, 7), 1);
    const std::vector<Seen> expected = {{"byte", 0x80010002u, 0x11},
                                        {"byte", 0x80010003u, 0x22},
                                        {"word", 0x80010004u, 0x66554433u},
                                        {"byte", 0x80010008u, 0x77}};
    EXPECT_EQ(g_seen, expected);
    // The shift drops the two bytes below the start address, which this write does not cover.
    EXPECT_EQ(psx_read_word(0x80010000u) >> 16, 0x2211u);
    EXPECT_EQ(psx_read_word(0x80010004u), 0x66554433u);
    EXPECT_EQ(psx_read_byte(0x80010008u), 0x77u);

    g_seen.clear();
    // An aligned start with four bytes needs neither byte phase, and the store keeps the address
    // as it was passed, segment bits included.
    EXPECT_EQ(psx_mod_host_write_ram(0xA0010010u, bytes, 4), 1) << "an uncached address";
    EXPECT_EQ(g_seen, (std::vector<Seen>{{"word", 0xA0010010u, 0x44332211u}}));
    // A null pointer is accepted here because the length is 0; with length 4 it is refused, as the
    // next test shows.
    EXPECT_EQ(psx_mod_host_write_ram(0x80010000u, nullptr, 0), 1) << "nothing to write";
}

TEST_F(GuestServices, HostRamWritesOutsideGuestRamAreRefusedWhole)
{
    const u8 bytes[8] = {};
    struct Case {
        const char *what;
        u32 address;
        const void *data;
        u32 length;
    };
    // The first row begins six bytes before the end and asks for seven, so six of them would fit.
    // The empty record after the loop shows that the range is checked before the first store, not
    // while storing.
    for (const Case &c : {Case{"one byte past the end", kRamEnd2Mb - 6, bytes, 7},
                          Case{"starting at the end", kRamEnd2Mb, bytes, 1},
                          Case{"above KSEG1", 0xC0000000u, bytes, 1},
                          Case{"the scratchpad", 0x1F800000u, bytes, 4},
                          Case{"no bytes", 0x80010000u, nullptr, 4}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_mod_host_write_ram(c.address, c.data, c.length), 0);
    }
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(psx_mod_host_write_ram(kRamEnd2Mb - 7, bytes, 7), 1) << "ending at the last byte";
}

TEST_F(GuestServices, DriveDmaWritesNeedWholeWords)
{
    const u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(psx_mod_dma_write_ram(0x80012000u, bytes, 6, -1), 0) << "length not a multiple of 4";
    EXPECT_EQ(psx_mod_dma_write_ram(0x80012002u, bytes, 8, -1), 0) << "address not a multiple of 4";
    // Six bytes would have held one complete word, so the zero here shows that a refused transfer
    // stores no part of its data.
    EXPECT_EQ(psx_read_word(0x80012000u), 0u);
    ASSERT_EQ(psx_mod_dma_write_ram(0x80012000u, bytes, 8, -1), 1);
    EXPECT_EQ(psx_read_word(0x80012000u), 0x04030201u);
    EXPECT_EQ(psx_read_word(0x80012004u), 0x08070605u);
}

TEST_F(GuestServices, SpuUploadSetsTheTransferUpFeedsTheWordsAndStops)
{
    spu_init();
    put_words(0x80020000u, {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u});
    // Drops whatever the set-up recorded, so the indexes below count from the first register write
    // of the upload.
    g_seen.clear();
    ASSERT_EQ(psx_mod_spu_upload(8, 0x80020000u, 16, 1), 1);
    // One transfer address, one control write, 16 / 4 = 4 data words and a closing control write
    // make 7.
    ASSERT_EQ(g_seen.size(), 7u);
    // The address register counts in units of 8 bytes: SPU address 8 is written as 1, and address
    // 16 further down as 2.
    EXPECT_EQ(g_seen[0], (Seen{"spu", 0x1F801DA6u, 1}));
    EXPECT_EQ(g_seen[1].address, 0x1F801DAAu);
    // The mask picks out the two transfer-mode bits. The other control bits are left out of the
    // comparison because the upload does not own them.
    EXPECT_EQ(g_seen[1].value & 0x30u, 0x20u) << "DMA write";
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(g_seen[2 + i], (Seen{"dma", 0, 0x11111111u * (i + 1)}));
    EXPECT_EQ(g_seen[6].address, 0x1F801DAAu);
    EXPECT_EQ(g_seen[6].value & 0x30u, 0u) << "transfer mode off";
    EXPECT_EQ(spu_ctrl_read() & 0x30u, 0u);
    u32 stored[4];
    // Reads SPU RAM back at the byte offset given as the SPU address, so the test covers where the
    // data landed and not just what went through the port.
    std::memcpy(stored, spu_get_ram() + 8, sizeof stored);
    EXPECT_EQ(stored[0], 0x11111111u);
    EXPECT_EQ(stored[3], 0x44444444u);

    g_seen.clear();
    // With count 0 the service still writes the address and the control register but feeds no
    // words. The final argument 0 leaves out the closing control write that made the seventh
    // record above.
    ASSERT_EQ(psx_mod_spu_upload(16, 0x80020000u, 0, 0), 1) << "set-up only";
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], (Seen{"spu", 0x1F801DA6u, 2}));
    EXPECT_EQ(spu_ctrl_read() & 0x30u, 0x20u) << "no stop: the transfer mode stays";
}

TEST_F(GuestServices, SpuUploadRefusesBadAddressesAndCounts)
{
    spu_init();
    struct Case {
        const char *what;
        u32 spu_address;
        u32 guest_address;
        u32 count;
    };
    // Each row breaks a single rule and keeps the others, so a refusal can be traced to one check.
    // For example, 0x80000 is a multiple of 8, and 0x80004 is a multiple of 4 whose range still
    // ends inside guest RAM.
    for (const Case &c : {Case{"SPU address not a multiple of 8", 4, 0x80020000u, 16},
                          Case{"SPU address above 0x7FFFF", 0x80000u, 0x80020000u, 16},
                          Case{"guest address not a multiple of 4", 8, 0x80020002u, 16},
                          Case{"count not a multiple of 4", 8, 0x80020000u, 6},
                          Case{"count above 0x80000", 8, 0x80020000u, 0x80004u},
                          Case{"range past guest RAM", 8, kRamEnd2Mb - 8, 16},
                          Case{"guest address above KSEG1", 8, 0xC0000000u, 16}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_mod_spu_upload(c.spu_address, c.guest_address, c.count, 1), 0);
    }
    EXPECT_TRUE(g_seen.empty());
    // 0x80000 - 8 is the highest multiple of 8 in range, and the four bytes fit behind it.
    EXPECT_EQ(psx_mod_spu_upload(0x7FFF8u, 0x80020000u, 4, 1), 1) << "the last SPU address";
}

// The five words expected ahead of the pixels: a GP1 word that turns GPU DMA off, then GP0 words
// for cache clear, copy to VRAM, position and size. The shift binds before the or, so x 10, y 20
// gives 0x0014000A.
std::vector<u32> load_image_words(u32 x, u32 y, u32 width, u32 height)
{
    return {0x04000000u, 0x01000000u, 0xA0000000u, x | y << 16, width | height << 16};
}

TEST_F(GuestServices, AnImageLoadSendsTheConsolesWordsAndLandsInVram)
{
    gpu_init();
    put_words(0x80030000u, {0x00020001u, 0x00040003u});
    // Three pixels are three halfwords, rounded up to two words. The fourth halfword, 4, is sent
    // as padding.
    ASSERT_EQ(psx_mod_psyq_load_image(10, 20, 3, 1, 0x80030000u), 1);
    std::vector<u32> expected = load_image_words(10, 20, 3, 1);
    expected.push_back(0x00020001u);
    expected.push_back(0x00040003u);
    std::vector<u32> words;
    for (const Seen &s : g_seen)
        words.push_back(s.value);
    // Only the values are compared here; the two checks after it establish which port took the
    // first and the last word.
    EXPECT_EQ(words, expected);
    EXPECT_EQ(g_seen.front().what, "gp1");
    EXPECT_EQ(g_seen.back().what, "gp0") << "no final GP1 below 32 halfwords";
    const u16 *vram = gpu_get_vram();
    // VRAM is a flat array of halfwords, 1,024 to a row, so a pixel is at y * 1024 + x.
    EXPECT_EQ(vram[20 * 1024 + 10], 1);
    EXPECT_EQ(vram[20 * 1024 + 11], 2);
    EXPECT_EQ(vram[20 * 1024 + 12], 3);
    EXPECT_EQ(vram[20 * 1024 + 13], 0) << "the pad halfword is not drawn";

    std::vector<u32> pixels;
    // Word i holds pixels 2i + 1 and 2i + 2, so the 16 words count from 1 to 32 and a misplaced
    // pixel shows up by its value.
    for (u32 i = 0; i < 16; ++i)
        pixels.push_back((2 * i + 2) << 16 | (2 * i + 1));
    put_words(0x80031000u, pixels);
    g_seen.clear();
    // The width is 31, yet the final GP1 is expected: the limit of 32 halfwords applies to the
    // rounded-up count, 16 words of two.
    ASSERT_EQ(psx_mod_psyq_load_image(100, 200, 31, 1, 0x80031000u), 1);
    ASSERT_EQ(g_seen.size(), 5u + 16u + 1u);
    EXPECT_EQ(g_seen.back(), (Seen{"gp1", 0, 0x04000002u}));
    // Index 20 is the five leading words plus pixel word 15, the last one before the final GP1.
    EXPECT_EQ(g_seen[20], (Seen{"gp0", 0, pixels[15]}));
    EXPECT_EQ(vram[200 * 1024 + 100], 1);
    EXPECT_EQ(vram[200 * 1024 + 130], 31);
}

TEST_F(GuestServices, AnImageLoadRefusesWhatTheConsoleCouldNotLoad)
{
    gpu_init();
    struct Case {
        const char *what;
        u32 x, y, width, height, address;
    };
    // The limits are tested one step outside: sizes run from 1 to 1,024 by 512, positions up to
    // 1,023 and 511. The row past guest RAM needs 4 * 2 = 8 bytes where 4 remain.
    for (const Case &c : {Case{"width 0", 0, 0, 0, 1, 0x80030000u}, Case{"width 1,025", 0, 0, 1025, 1, 0x80030000u},
                          Case{"height 0", 0, 0, 1, 0, 0x80030000u}, Case{"height 513", 0, 0, 1, 513, 0x80030000u},
                          Case{"x 1,024", 1024, 0, 1, 1, 0x80030000u}, Case{"y 512", 0, 512, 1, 1, 0x80030000u},
                          Case{"unaligned pixels", 0, 0, 1, 1, 0x80030002u},
                          Case{"pixels past guest RAM", 0, 0, 4, 1, kRamEnd2Mb - 4},
                          Case{"pixels above KSEG1", 0, 0, 1, 1, 0xC0000000u}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.width, c.height, c.address), 0);
    }
    EXPECT_TRUE(g_seen.empty());
}

// ---- Guest calls through a backend that stands for the guest code ----

// The called function: v0 = a0 + a1, other registers and the timing fields changed, and
// g_call_cycles guest cycles charged.
u32 g_call_cycles = 0;
// Leaves values in the timing fields that differ from those the test puts there, so a field that
// was restored can be told from one that was not.
void timed_call(CPUState *cpu, u32, u32)
{
    cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[5];
    cpu->gpr[8] = 0xDEADu;
    cpu->hi = 0xDEADu;
    cpu->pc = 0x80012345u;
    cpu->muldiv_ready_cycle = 777;
    cpu->gte_ready_cycle = 778;
    cpu->load_absorb[32] = 7;
    cpu->load_absorb_which = 3;
    cpu->load_fudge = 2;
    cpu->load_pending_reg = 9;
    cpu->load_pending_cycles = 4;
    cpu->pending_load_reg = 5;
    cpu->pending_load_value = 0xBEEFu;
    cpu->pending_load_age = 6;
    // Charges in steps of at most 64 and takes exactly what is left in the last one, so 300
    // becomes four steps of 64 and one of 44.
    for (u32 left = g_call_cycles; left; left -= left < 64 ? left : 64)
        psx_cyc_charge(left < 64 ? left : 64);
}

const PsxBiosImageInfo kTimedImage = {};
// Filled by position, so a change to the order of the fields in PsxBiosBackend must be carried
// over here. The call slot is the one entry with behaviour.
const PsxBiosBackend kTimedBackend = {&kTimedImage, nullptr, timed_call, nullptr, 0, nullptr, 0, nullptr};

TEST_F(GuestServices, UnchargedCallsPutTheTimingFieldsBackOnlyWhenTheFreezeHeld)
{
    const PsxBiosBackend *previous = psx_bios_active();
    ASSERT_EQ(psx_bios_activate(&kTimedBackend), 1);
    cpu_.gpr[8] = 8;
    cpu_.muldiv_ready_cycle = 5;
    cpu_.gte_ready_cycle = 6;
    cpu_.load_absorb[32] = 1;
    cpu_.load_absorb_which = 1;
    cpu_.load_fudge = 1;
    cpu_.load_pending_reg = PSX_LOAD_REG_NONE;
    cpu_.load_pending_cycles = 1;
    cpu_.pending_load_reg = 1;
    cpu_.pending_load_value = 1;
    cpu_.pending_load_age = 1;

    g_call_cycles = 0x10000;
    // Starts at 7 so that the 0 expected later must have been written by the service.
    int charged = 7;
    u64 counted = 0;
    const u64 before = psx_get_cycle_count();
    // The budget argument is 0, and 0x10000 cycles still pass as uncharged, so 0 does not mean
    // that no cycles are allowed. The clock stays where it was, and the cycles are reported
    // through counted instead.
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu_, 0x80010000u, 0x80010100u, 40, 2, 0, 0, 0, &charged, &counted),
              42u);
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(counted, 0x10000u);
    EXPECT_EQ(psx_get_cycle_count(), before);
    EXPECT_EQ(cpu_.gpr[8], 8u);
    EXPECT_EQ(cpu_.muldiv_ready_cycle, 5u);
    EXPECT_EQ(cpu_.gte_ready_cycle, 6u);
    EXPECT_EQ(cpu_.load_absorb[32], 1u);
    EXPECT_EQ(cpu_.load_absorb_which, 1u);
    EXPECT_EQ(cpu_.load_fudge, 1u);
    EXPECT_EQ(cpu_.load_pending_reg, PSX_LOAD_REG_NONE);
    EXPECT_EQ(cpu_.load_pending_cycles, 1u);
    EXPECT_EQ(cpu_.pending_load_reg, 1u);
    EXPECT_EQ(cpu_.pending_load_value, 1u);
    EXPECT_EQ(cpu_.pending_load_age, 1u) << "the last timing field comes back too";

    // The same 0x10000 cycles now exceed a budget of 0x100. The result 1 + 2 is still returned,
    // but the clock is not turned back.
    EXPECT_EQ(psx_mod_call_guest_uncharged(&cpu_, 0x80010000u, 0x80010100u, 1, 2, 0, 0, 0x100, &charged), 3u);
    EXPECT_EQ(charged, 1) << "past the budget";
    EXPECT_GE(psx_get_cycle_count() - before, 0x10000u) << "the cycles stay charged";
    EXPECT_EQ(cpu_.gpr[8], 8u) << "the registers come back either way";
    EXPECT_EQ(cpu_.muldiv_ready_cycle, 777u) << "the timing the call left stays with its cycles";
    EXPECT_EQ(cpu_.gte_ready_cycle, 778u);

    const u64 charged_before = psx_get_cycle_count();
    g_call_cycles = 300;
    EXPECT_EQ(psx_mod_call_guest(&cpu_, 0x80010000u, 0x80010100u, 5, 6, 0, 0), 11u);
    EXPECT_EQ(psx_get_cycle_count() - charged_before, 300u) << "an ordinary call is charged";
    // The active backend is shared by the whole process, so the earlier one is put back for the
    // tests that follow.
    if (previous)
        psx_bios_activate(previous);
}

// ---- Inside a host-output hook of an own-view plan ----

struct Refusals {
    u32 call = 1, uncharged = 1, counted = 1;
    int charged = 7, counted_charged = 7;
    u64 cycles = 7;
    int host_write = 1, dma_write = 1, cd_read = 1, cd_sector = 1, sample_bank = 1, bind = 1, play = 1, volume = 1,
        upload = 1, load_image = 1;
    u32 packet_memory = 1;
};
Refusals g_refusals;

// Just stores the results; the test checks them once the dispatch has returned. The arguments are
// ordinary ones, so that the refusals come from the hook's context.
void refusing_hook(CPUState *cpu, u32)
{
    static const u8 sector[2048] = {};
    static const u16 registers[8] = {};
    const u8 bytes[4] = {1, 2, 3, 4};
    Refusals &r = g_refusals;
    r.call = psx_mod_call_guest(cpu, 0x80010000u, 0x80010100u, 1, 2, 3, 4);
    r.uncharged = psx_mod_call_guest_uncharged(cpu, 0x80010000u, 0x80010100u, 1, 2, 3, 4, 0, &r.charged);
    r.counted = psx_mod_call_guest_uncharged_counted(cpu, 0x80010000u, 0x80010100u, 1, 2, 3, 4, 0, &r.counted_charged,
                                                     &r.cycles);
    r.host_write = psx_mod_host_write_ram(0x80060000u, bytes, 4);
    r.dma_write = psx_mod_dma_write_ram(0x80060000u, bytes, 4, -1);
    r.cd_read = psx_mod_resident_cd_read(0x80060000u, sector, 16, 1);
    r.cd_sector = psx_mod_resident_cd_sector(16, sector);
    r.sample_bank = psx_mod_spu_sample_bank(1, sector, 16);
    r.bind = psx_mod_spu_bind_voice_bank(0, 0);
    r.play = psx_mod_spu_private_voice_play(0, 1, registers, 0);
    r.volume = psx_mod_spu_private_voice_volume(0, 0x1000, 0x1000);
    r.upload = psx_mod_spu_upload(8, 0x80060000u, 4, 1);
    r.load_image = psx_mod_psyq_load_image(0, 0, 2, 1, 0x80060000u);
    r.packet_memory = psx_mod_alloc_texture_packet_memory(64, 4);
}

TEST_F(GuestServices, InsideAHostOutputHookEveryGuestVisibleServiceRefuses)
{
    spu_init();
    gpu_init();
    ModResolution::Plugin output = plugin("output");
    output.host_output = true;
    install_plan({output});
    ASSERT_EQ(psx_mod_register_function_entry_plugin("output", 0x80040000u, refusing_hook), 1);
    mod_runtime_activate_plugins();
    state().own_view_plan = true;
    // The epoch and the cycle count are taken just before the dispatch, so an accepted sample bank
    // or a charged guest call would show as a difference.
    const u32 epoch = spu_sample_bank_epoch();
    const u64 cycles = psx_get_cycle_count();
    psx_mod_function_entry(&cpu_, 0x80040000u);

    const Refusals &r = g_refusals;
    EXPECT_EQ(r.call, 0u);
    EXPECT_EQ(r.uncharged, 0u);
    EXPECT_EQ(r.counted, 0u);
    EXPECT_EQ(r.charged, 0) << "outputs are zeroed";
    EXPECT_EQ(r.counted_charged, 0);
    EXPECT_EQ(r.cycles, 0u);
    for (int result : {r.host_write, r.dma_write, r.cd_read, r.cd_sector, r.sample_bank, r.bind, r.play, r.volume,
                       r.upload, r.load_image})
        EXPECT_EQ(result, 0);
    EXPECT_EQ(r.packet_memory, 0u);
    EXPECT_TRUE(g_seen.empty()) << "no store, SPU register or GPU word";
    EXPECT_EQ(psx_read_word(0x80060000u), 0u);
    EXPECT_EQ(spu_sample_bank_epoch(), epoch);
    EXPECT_EQ(psx_mod_spu_sample_bank_epoch(), epoch) << "queries still answer";
    EXPECT_EQ(psx_get_cycle_count(), cycles);

    state().own_view_plan = false;
    EXPECT_EQ(psx_mod_host_write_ram(0x80060000u, "\1\2\3\4", 4), 1) << "outside the hook the same call works";
}

} // namespace
