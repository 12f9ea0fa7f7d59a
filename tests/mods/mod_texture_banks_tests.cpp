// Mod texture banks and packet arenas: definitions that never change in place, bank numbers
// folded to 16 bits, the 256 MiB budget given back on forget, the resolver asked once at a time,
// resets refused while it or a render pass runs, the renderer told what to forget (its entry is
// wrapped and records it), the 16 arenas, tagged packets and "1PTH" precision blocks in the GPU-DMA arena.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/mod_arena.h"
#include "core/psx_cycles.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "platform/standin_calls.h"
#include "tests/mods/runtime_fixture.h"

// The renderer's side of forgetting is wrapped and recorded: these cases check what it is told.
extern "C" void __wrap_gl_renderer_forget_texture_bank_range(u32 first, u32 count)
{
    standin_record("gl_renderer_forget_texture_bank_range", standin_join({std::to_string(first), std::to_string(count)}));
}

namespace {

using namespace runtime_test;

// Pixel i holds seed + i cut to 16 bits, so neighbours differ and a swapped or shifted copy shows
// up. Above 65,536 pixels the values start over.
std::vector<u16> pattern(u32 count, u16 seed)
{
    std::vector<u16> pixels(count);
    for (u32 i = 0; i < count; ++i)
        pixels[i] = static_cast<u16>(seed + i);
    return pixels;
}

class TextureBanks : public ModRuntime {
protected:
    // The order matters. A set render-pass flag makes the bank reset return 0, so the flag is
    // cleared before the asserted reset. The recorded calls are emptied last, so that nothing
    // recorded during set-up can be taken for a call made by the case itself.
    void SetUp() override
    {
        ModRuntime::SetUp();
        boot_memory(cpu_);
        psx_mod_memory_reset_session();
        g_psx_render_pass_active = 0;
        ASSERT_EQ(mod_texture_banks_reset_session(), 1);
        standin_calls_reset();
    }

    void TearDown() override
    {
        // A case that stops at a failed ASSERT may leave the flag at 1, and the reset below would
        // then be refused and leave its banks to the next case.
        g_psx_render_pass_active = 0;
        mod_texture_banks_reset_session();
        psx_mod_memory_reset_session();
        ModRuntime::TearDown();
    }

    // The bank's pixels as the renderer sees them, with their size.
    static std::vector<u16> lookup(u32 bank, s32 *width = nullptr, u32 *height = nullptr)
    {
        // Neither start value is a valid answer for an undefined bank. Cases that expect 0 by 0
        // therefore also prove that the lookup writes both outputs when it finds nothing.
        s32 w = -1;
        u32 h = 99;
        const u16 *pixels = mod_texture_bank_pixels(bank, &w, &h);
        if (width)
            *width = w;
        if (height)
            *height = h;
        // A null result becomes an empty vector. That is unambiguous, because a definition with
        // width 0 or height 0 is refused and so a defined bank has at least one pixel.
        return pixels ? std::vector<u16>(pixels, pixels + static_cast<u32>(w) * h) : std::vector<u16>{};
    }

    CPUState cpu_;
};

// The bank holds 8 pixels, 100 to 107. A repeated definition is compared by content and shape, not
// by pointer: an equal copy in another buffer gives 1, while pixel 5 changed from 105 to 104 gives
// 0. The 2 by 4 attempt passes the same 8 pixels, so a comparison of the pixel data alone would
// wrongly accept it.
TEST_F(TextureBanks, ABankIsDefinedOnceAndNeverChangesInPlace)
{
    const std::vector<u16> first = pattern(4 * 2, 100);
    ASSERT_EQ(psx_mod_define_texture_bank(7, 4, 2, first.data()), 1);
    std::vector<u16> same = first;
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 2, same.data()), 1) << "the same pixels again";
    std::vector<u16> other = first;
    other[5] ^= 1;
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 2, other.data()), 0) << "one pixel different";
    EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 4, first.data()), 0) << "another shape";
    s32 width = 0;
    u32 height = 0;
    EXPECT_EQ(lookup(7, &width, &height), first);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2u);

    // Changes the caller's buffer after the call that passed it. A bank that kept the pointer
    // would now show 0xFFFF as its first pixel.
    same[0] = 0xFFFF;
    EXPECT_EQ(lookup(7), first) << "the bank keeps its own copy";
}

TEST_F(TextureBanks, BankNumbersAreTheLowSixteenBits)
{
    const std::vector<u16> pixels = pattern(1, 9);
    // 65536 & 0xFFFF is 0, and bank 0 cannot be defined. 65537 folds to 1, so both numbers reach
    // the same bank below.
    EXPECT_EQ(psx_mod_define_texture_bank(65536, 1, 1, pixels.data()), 0) << "bank 0";
    EXPECT_EQ(psx_mod_define_texture_bank(0, 1, 1, pixels.data()), 0);
    ASSERT_EQ(psx_mod_define_texture_bank(65537, 1, 1, pixels.data()), 1);
    EXPECT_EQ(lookup(1), pixels);
    EXPECT_EQ(lookup(65537), pixels);
    EXPECT_TRUE(lookup(0).empty());
    // Starts at 5 so that the 0 expected below proves the width is written even when the call
    // gives up for want of a height pointer.
    s32 width = 5;
    EXPECT_EQ(mod_texture_bank_pixels(1, &width, nullptr), nullptr) << "no height out";
    EXPECT_EQ(width, 0);
}

TEST_F(TextureBanks, DefinitionsOutsideTheLimitsAreRefused)
{
    // 525,825 pixels, enough for every shape tried here, the refused ones included. A size check
    // that let one through would still read inside the buffer and fail as an expectation, not as a
    // crash.
    const std::vector<u16> pixels = pattern(1025 * 513, 0);
    struct Case {
        const char *what;
        u32 width, height;
        const u16 *pixels;
    };
    for (const Case &c : {Case{"width 0", 0, 1, pixels.data()}, Case{"width 1,025", 1025, 1, pixels.data()},
                          Case{"height 0", 1, 0, pixels.data()}, Case{"height 513", 1, 513, pixels.data()},
                          Case{"no pixels", 1, 1, nullptr}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_mod_define_texture_bank(3, c.width, c.height, c.pixels), 0);
        EXPECT_TRUE(lookup(3).empty());
    }
    // Works on bank 3 because the refused calls left it undefined. Had one of them stored
    // something, this would be refused as another shape.
    EXPECT_EQ(psx_mod_define_texture_bank(3, 1024, 512, pixels.data()), 1) << "the largest bank";
}

TEST_F(TextureBanks, AllBanksTogetherStopAt256MiBAndForgettingGivesTheBytesBack)
{
    // One such bank is 1024 * 512 pixels of 2 bytes, exactly 1 MiB, so the 256 banks of the loop
    // fill the budget to the last byte.
    const std::vector<u16> pixels = pattern(1024 * 512, 0);
    for (u32 bank = 1; bank <= 256; ++bank)
        ASSERT_EQ(psx_mod_define_texture_bank(bank, 1024, 512, pixels.data()), 1) << bank;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, pixels.data()), 0) << "one pixel over 256 MiB";
    // The budget is full here, so this succeeds only if an identical definition is recognised
    // before its size is counted again.
    EXPECT_EQ(psx_mod_define_texture_bank(256, 1024, 512, pixels.data()), 1) << "redefining takes nothing";

    // Frees 524,288 pixels. The three definitions that follow use 1 + 523,264 + 1,023 of them,
    // which is the whole amount, so the single pixel for bank 260 no longer fits.
    ASSERT_EQ(psx_mod_forget_texture_bank_range(256, 1), 1);
    EXPECT_TRUE(lookup(256).empty());
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, pixels.data()), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(258, 1024, 511, pixels.data()), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(259, 1023, 1, pixels.data()), 1) << "up to exactly 256 MiB";
    EXPECT_EQ(psx_mod_define_texture_bank(260, 1, 1, pixels.data()), 0);
}

TEST_F(TextureBanks, ForgettingARangeTellsTheRendererAndClearsTheBanks)
{
    const std::vector<u16> pixels = pattern(2, 1);
    for (u32 bank : {10u, 11u, 12u, 65535u})
        ASSERT_EQ(psx_mod_define_texture_bank(bank, 2, 1, pixels.data()), 1);
    // The second argument is a count, not a last bank: 10 and 2 cover banks 10 and 11, and bank 12
    // must survive.
    ASSERT_EQ(psx_mod_forget_texture_bank_range(10, 2), 1);
    EXPECT_TRUE(lookup(10).empty());
    EXPECT_TRUE(lookup(11).empty());
    EXPECT_EQ(lookup(12), pixels);
    EXPECT_EQ(standin_calls_named("gl_renderer_forget_texture_bank_range").back().args, "10, 2");

    // Emptied so that the check after the loop sees calls made by the refused ranges alone. A
    // refused range must neither reach the renderer nor clear part of the banks: 65535 with count
    // 2 leaves bank 65,535 defined.
    standin_calls_reset();
    struct Case {
        const char *what;
        u32 first, count;
    };
    for (const Case &c : {Case{"first bank 0", 0, 1}, Case{"count 0", 12, 0}, Case{"past bank 65,535", 65535, 2},
                          Case{"folded to bank 0", 65536, 1}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_mod_forget_texture_bank_range(c.first, c.count), 0);
    }
    EXPECT_TRUE(standin_calls_named("gl_renderer_forget_texture_bank_range").empty());
    EXPECT_EQ(lookup(65535), pixels);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
    EXPECT_TRUE(lookup(65535).empty());
}

// ---- The resolver ----

int g_resolver_calls = 0;
std::vector<u32> g_resolved;
bool g_define_in_resolver = false;
// The nested results start at -1, a value none of the checks expects, so a 0 or 1 found afterwards
// proves that the resolver really ran and made the call.
int g_nested_forget = -1;
int g_nested_reset = -1;
int g_nested_begin = -1;
int g_nested_keep = -1;
// A non-null marker that is compared but never dereferenced. Finding null later proves that the
// nested lookup ran and returned nothing.
const u16 *g_nested_pixels = reinterpret_cast<const u16 *>(1);

// Runs from inside mod_texture_bank_pixels when the bank asked for is undefined, and tries the
// calls that could disturb that lookup: a second lookup, a forget, and three ways to reset or
// begin a session. It stores their results for the case to check, since the expectations are made
// after the lookup returns. Defining the bank is the one change it can make, and it does so last.
void resolver(u32 bank)
{
    ++g_resolver_calls;
    g_resolved.push_back(bank);
    s32 width;
    u32 height;
    g_nested_pixels = mod_texture_bank_pixels(bank + 1, &width, &height);
    g_nested_forget = psx_mod_forget_texture_bank_range(1, 1);
    g_nested_reset = mod_texture_banks_reset_session();
    g_nested_begin = mod_texture_banks_begin_session(1);
    g_nested_keep = mod_texture_banks_begin_session(0);
    if (g_define_in_resolver) {
        // The pixels are seeded with the bank number, so bank 20 gets 20, 21, 22. The vector dies
        // when this block ends, which is fine because a bank keeps its own copy.
        const std::vector<u16> pixels = pattern(3, static_cast<u16>(bank));
        psx_mod_define_texture_bank(bank, 3, 1, pixels.data());
    }
}

TEST_F(TextureBanks, TheResolverIsAskedOnceAtATimeAndAgainWhileTheBankStaysUndefined)
{
    g_resolver_calls = 0;
    g_resolved.clear();
    g_define_in_resolver = false;
    // Bank 1 is the one the resolver tries to forget. It has to exist beforehand, or the refused
    // forget could not be told from one that went through.
    const std::vector<u16> kept = pattern(1, 5);
    ASSERT_EQ(psx_mod_define_texture_bank(1, 1, 1, kept.data()), 1);
    psx_mod_set_texture_bank_resolver(resolver);

    s32 width = 0;
    u32 height = 0;
    EXPECT_TRUE(lookup(20, &width, &height).empty());
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0u);
    // The resolver itself looks up bank 21, also undefined. Without a guard against re-entry that
    // lookup would call the resolver for 21, then 22, and so on without end.
    EXPECT_EQ(g_resolved, std::vector<u32>{20}) << "a nested lookup does not ask again";
    EXPECT_EQ(g_nested_pixels, nullptr);
    EXPECT_EQ(g_nested_forget, 0);
    EXPECT_EQ(g_nested_reset, 0);
    EXPECT_EQ(g_nested_begin, 0);
    EXPECT_EQ(g_nested_keep, 1);
    EXPECT_EQ(lookup(1), kept) << "nothing was forgotten meanwhile";

    EXPECT_TRUE(lookup(20).empty());
    EXPECT_EQ(g_resolver_calls, 2) << "asked again at the next lookup";
    EXPECT_EQ(lookup(1), kept);
    EXPECT_EQ(g_resolver_calls, 2) << "defined banks are not asked for";

    // The resolver now defines the bank while the lookup waits, and the same lookup returns the
    // new pixels. This is the third call, and the count stays at 3 once the resolver is removed.
    g_define_in_resolver = true;
    EXPECT_EQ(lookup(20, &width, &height), pattern(3, 20));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 1u);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(20, 1), 1) << "refused only while it runs";

    psx_mod_set_texture_bank_resolver(nullptr);
    EXPECT_TRUE(lookup(21).empty());
    EXPECT_EQ(g_resolver_calls, 3);
}

TEST_F(TextureBanks, ResetsEmptyEverythingUnlessARenderPassRunsAndBeginningWithoutResetKeepsAll)
{
    const std::vector<u16> pixels = pattern(2, 3);
    ASSERT_EQ(psx_mod_define_texture_bank(4, 2, 1, pixels.data()), 1);
    psx_mod_set_texture_bank_resolver(resolver);
    psx_mod_set_texture_bank_batching(1);
    const u32 arena = psx_mod_alloc_texture_packet_memory(64, 4);
    ASSERT_NE(arena, 0u);
    // Word 0 carries command 0x34 in its top byte, word 3 the low bank byte 5 and word 6 the high
    // byte 0, which makes bank 5.
    u32 packet[9] = {0x34000000u, 0, 0, 0x05000000u, 0, 0, 0, 0, 0};

    // Argument 0 begins a session without a reset: banks, batching, resolver and arenas stay, and
    // the renderer is told nothing.
    EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
    EXPECT_EQ(lookup(4), pixels);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 1);
    EXPECT_EQ(mod_texture_packet_bank(arena, packet, 9), 5u);
    EXPECT_TRUE(standin_calls_named("gl_renderer_forget_texture_bank_range").empty());

    // While a pass runs, both ways to reset return 0 and must leave the banks as they were. The
    // flag has to go back to 0 before the reset that is meant to succeed.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(mod_texture_banks_reset_session(), 0);
    EXPECT_EQ(mod_texture_banks_begin_session(1), 0);
    EXPECT_EQ(lookup(4), pixels);
    g_psx_render_pass_active = 0;

    ASSERT_EQ(mod_texture_banks_begin_session(1), 1);
    // First bank 1 with count 65,535 covers every number a bank can have, since 0 is not a bank.
    EXPECT_EQ(standin_calls_named("gl_renderer_forget_texture_bank_range").back().args, "1, 65535");
    g_resolver_calls = 0;
    EXPECT_TRUE(lookup(4).empty());
    EXPECT_EQ(g_resolver_calls, 0) << "the resolver is gone";
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching is off";
    EXPECT_EQ(mod_texture_packet_bank(arena, packet, 9), 0u) << "the arenas are gone";
    // Bank 4 was 2 by 1 before. A 1 by 1 definition would be refused as another shape if anything
    // of the old one had survived.
    EXPECT_EQ(psx_mod_define_texture_bank(4, 1, 1, pixels.data()), 1) << "a new definition";
}

TEST_F(TextureBanks, TheHostsResolverResetKeepsTheBanks)
{
    const std::vector<u16> pixels = pattern(1, 3);
    ASSERT_EQ(psx_mod_define_texture_bank(4, 1, 1, pixels.data()), 1);
    psx_mod_set_texture_bank_resolver(resolver);
    psx_mod_set_texture_bank_batching(1);
    // Drops the resolver and turns batching off, but unlike a session reset it leaves the defined
    // banks alone.
    mod_texture_bank_resolver_clear();
    g_resolver_calls = 0;
    EXPECT_TRUE(lookup(5).empty());
    EXPECT_EQ(g_resolver_calls, 0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    EXPECT_EQ(lookup(4), pixels);
}

TEST_F(TextureBanks, BatchingNeedsTheFlagABankNoMaskTestAndAnOrdinaryBlend)
{
    struct Case {
        int batching, bank, mask, blend, expected;
    };
    // The first three rows vary the blend among the accepted values 0, 1 and 3. Each later row
    // changes one thing from an accepted row: blend 2, a blend just outside 0 to 3 on either side,
    // batching off, bank 0, or the mask test on.
    for (const Case &c : {Case{1, 1, 0, 0, 1}, Case{1, 1, 0, 1, 1}, Case{1, 1, 0, 3, 1}, Case{1, 1, 0, 2, 0},
                          Case{1, 1, 0, -1, 0}, Case{1, 1, 0, 4, 0}, Case{0, 1, 0, 0, 0}, Case{1, 0, 0, 0, 0},
                          Case{1, 1, 1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.batching << c.bank << c.mask << " blend " << c.blend);
        psx_mod_set_texture_bank_batching(c.batching);
        EXPECT_EQ(mod_texture_bank_batchable(c.bank, c.mask, c.blend), c.expected);
    }
}

// ---- Packet arenas ----

TEST_F(TextureBanks, SixteenArenasOfAtLeastFortyBytes)
{
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(0, 4), 0u);
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << "the 17th";
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(64, 3), 0u);
}

TEST_F(TextureBanks, ARefusedAllocationTakesNoArena)
{
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(64, 3), 0u) << "an alignment the arena refuses";
    // If the refused call had used up a slot, the sixteenth allocation here would fail.
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
}

// A shaded textured triangle with bank bytes 15 (low) and 27 (high).
std::vector<u32> tagged_packet(u32 command, u16 bank)
{
    std::vector<u32> words(9, 0x00102030u);
    words[0] = command << 24 | 0x808080u;
    // In little-endian order the top byte of word 3 is packet byte 15 and that of word 6 is byte
    // 27. Bank 0x1234 thus gives 0x34404040 here and 0x12404040 below.
    words[3] = static_cast<u32>(bank & 0xFF) << 24 | 0x404040u;
    words[6] = static_cast<u32>(bank >> 8) << 24 | 0x404040u;
    return words;
}

TEST_F(TextureBanks, TaggedPacketsCarryTheirBankOnlyInsideAnArena)
{
    // A packet is 9 words, 36 bytes, so in 100 bytes the last place it can start is offset 64.
    // Offset 68 would end at 104 and is refused below.
    const u32 arena = psx_mod_alloc_texture_packet_memory(100, 4);
    ASSERT_NE(arena, 0u);
    // The same physical address seen through the uncached MIPS segment at 0xA0000000. The arena
    // test must ignore the segment bits for this address to match.
    const u32 uncached = (arena & 0x1FFFFFFFu) | 0xA0000000u;
    for (u32 command : {0x34u, 0x35u, 0x36u, 0x37u}) {
        SCOPED_TRACE(command);
        const std::vector<u32> words = tagged_packet(command, 0x1234);
        EXPECT_EQ(mod_texture_packet_bank(arena, words.data(), 9), 0x1234u);
        EXPECT_EQ(mod_texture_packet_bank(uncached + 64, words.data(), 9), 0x1234u) << "offset length - 36";
    }
    const std::vector<u32> words = tagged_packet(0x34, 0x1234);
    struct Case {
        const char *what;
        u32 address;
        u32 command;
        int count;
    };
    // Each row breaks one condition and keeps the others valid, so a 0 can be traced to that
    // condition. The packet is still tagged 0x1234, which a missing check would return.
    for (const Case &c : {Case{"another command", arena, 0x30u, 9}, Case{"another command", arena, 0x38u, 9},
                          Case{"not 9 words", arena, 0x34u, 8}, Case{"past length - 36", arena + 68, 0x34u, 9},
                          Case{"before the arena", arena - 4, 0x34u, 9},
                          Case{"guest RAM", 0x80010000u, 0x34u, 9}}) {
        SCOPED_TRACE(c.what);
        const std::vector<u32> packet = tagged_packet(c.command, 0x1234);
        EXPECT_EQ(mod_texture_packet_bank(c.address, packet.data(), c.count), 0u);
    }
    EXPECT_EQ(mod_texture_packet_bank(arena, nullptr, 9), 0u);
}

// The 40 bytes that follow a packet's 36: a tag, three weights and three x, y pairs. The defaults
// are all valid and include the limits themselves, a weight of 1 and positions of -2,048 and
// 2,048, so the sound case also proves that those limits are inclusive.
struct PrecisionBlock {
    u32 tag = 0x48545031u;
    float w[3] = {1.0f, 0.5f, 0.25f};
    float xy[6] = {-2048.0f, 2048.0f, 10.25f, 20.5f, 0.0f, -1.75f};
};

// Writes the packet's 9 words and the block behind it into the arena at address.
void place(u32 address, const PrecisionBlock &block)
{
    const std::vector<u32> words = tagged_packet(0x34, 2);
    // Resolves packet and block together, 36 + 40 = 76 bytes, so an address too near the end of
    // the arena gives no pointer instead of a partial write.
    u8 *at = mod_arena_resolve(address & 0x1FFFFFFFu, 36 + sizeof block);
    // A failed ASSERT returns from this helper only, which is why it must return void. The copies
    // are skipped, but the calling case carries on.
    ASSERT_NE(at, nullptr);
    std::memcpy(at, words.data(), 36);
    std::memcpy(at + 36, &block, sizeof block);
}

TEST_F(TextureBanks, APrecisionBlockGivesWeightsAndPositionsWhenEveryValueIsSound)
{
    static_assert(sizeof(PrecisionBlock) == 40);
    // 84 - 76 = 8, so offset 8 is the last place where a packet with its block fits. Offset 12
    // would need 88 bytes.
    const u32 arena = psx_mod_alloc_texture_packet_memory(84, 4);
    ASSERT_NE(arena, 0u);
    const PrecisionBlock good;
    place(arena + 8, good);
    float w[3];
    float xy[6];
    ASSERT_EQ(mod_texture_packet_precision(arena + 8, w, xy), 1) << "offset length - 76";
    EXPECT_EQ(std::vector<float>(w, w + 3), std::vector<float>(good.w, good.w + 3));
    EXPECT_EQ(std::vector<float>(xy, xy + 6), std::vector<float>(good.xy, good.xy + 6));
    EXPECT_EQ(mod_texture_packet_precision((arena + 8) | 0x20000000u, w, xy), 1) << "physical address";
    EXPECT_EQ(mod_texture_packet_precision(arena + 12, w, xy), 0) << "past length - 76";

    // Every ordered comparison with a NaN is false, so a check that merely rejects values below or
    // above the limits would let it pass.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        int index; // 0..2 w, 3..8 xy, -1 the tag
        float value;
    };
    // Weights must be above 0 and at most 1, and positions within -2,048 to 2,048. Index 8 means
    // xy[5], the last y, and index 3 means xy[0], the first x.
    for (const Case &c : {Case{"w of 0", 1, 0.0f}, Case{"w above 1", 2, 1.0001f}, Case{"negative w", 0, -0.5f},
                          Case{"a NaN", 0, nan}, Case{"a NaN position", 8, nan},
                          Case{"x of 2,048.5", 3, 2048.5f}, Case{"y below -2,048", 4, -2048.5f},
                          Case{"an infinite x", 5, std::numeric_limits<float>::infinity()}, Case{"another tag", -1, 0}}) {
        SCOPED_TRACE(c.what);
        // Starts from the valid defaults, so the one value replaced below is the sole reason for
        // the refusal.
        PrecisionBlock bad;
        if (c.index < 0)
            bad.tag = 0x48545032u;
        else if (c.index < 3)
            bad.w[c.index] = c.value;
        else
            bad.xy[c.index - 3] = c.value;
        place(arena, bad);
        EXPECT_EQ(mod_texture_packet_precision(arena, w, xy), 0);
    }
    EXPECT_EQ(mod_texture_packet_precision(arena, nullptr, xy), 0);
}

TEST_F(TextureBanks, PrecisionDataNeedAnArenaOfEightyBytes)
{
    // 79 bytes are enough for an arena and even for the 76 bytes placed in it, yet precision data
    // are refused. The limit is the arena's length, and 80 bytes with the same contents are
    // accepted below.
    const u32 small = psx_mod_alloc_texture_packet_memory(79, 4);
    ASSERT_NE(small, 0u);
    place(small, PrecisionBlock());
    float w[3];
    float xy[6];
    EXPECT_EQ(mod_texture_packet_precision(small, w, xy), 0);
    EXPECT_EQ(mod_texture_packet_precision(0x80010000u, w, xy), 0) << "outside every arena";
    const u32 large = psx_mod_alloc_texture_packet_memory(80, 4);
    place(large, PrecisionBlock());
    EXPECT_EQ(mod_texture_packet_precision(large, w, xy), 1);
}

} // namespace
