// Primitive role tagging: the writers over packets in guest RAM and the GPU-DMA arena, the slot
// rule, ageing, the guarded two-pass matching, the HUD and background statistics, roles, the
// sprite tag of the overlay table, the mods' forwarders and what resets and checkpoints keep. The
// frame counter is wrapped at link time (see the CMake file); everything else is the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "exec/overlay_abi.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_tags.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_widescreen.h"
#include "mods/mod_api.h"
#include "tests/geometry/gp0_command_support.h"

namespace {

using gp0_test::executing;
using gp0_test::clear_table;

// Stands in for the GPU's frame counter through the wrapped function below, so a test ages its
// tags by adding to it instead of running frames. The arithmetic is unsigned, so adding a negative
// count cast to u32 moves the clock back.
u32 g_frame = 0;

} // namespace

extern "C" {
// The GPU's frame counter is a C++ function: its wrap goes by the mangled name.
u32 __wrap__Z16gpu_frame_numberv(void) { return g_frame; }
}

namespace {

// The lookups use the address cut to 21 bits, here 0x10000. Shifted right by two and masked with
// 4095 that gives slot 0 in ws_tags. The guarded tables key the command word one word later, so
// the same packet lands in slot 1 there.
constexpr u32 kPacket = 0x80010000u;
// Guest address of the word the sprite tag takes its anchor from. It lies above every packet these
// tests write, so no packet overwrites it.
constexpr u32 kAnchorWord = 0x800F0000u;
// Packets whose keys share a home slot in a 4,096-slot table lie 16 KiB apart.
constexpr u32 kSameHome = 0x4000u;

// Packs a vertex or a size as GP0 expects it, y in the high half and x in the low half. The masks
// stop a negative x from spilling into y. For example, xy(320, 240) is 0x00F00140.
u32 xy(int x, int y) { return static_cast<u32>(y & 0xFFFF) << 16 | static_cast<u32>(x & 0xFFFF); }

// Four words: an opaque flat triangle with its colour in the command word, then three vertices.
// The packet helper adds the link word in front, so the command itself starts at packet + 4.
const std::vector<u32> kTriangle = {0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)};
const std::vector<u32> kMaskQuad = {0x28000000u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)};
// Four words of an opaque textured rectangle: command and colour, position, texture coordinates,
// then the size as height and width halves.
const std::vector<u32> kRect = {0x64808080u, xy(0, 0), 0x00000000u, xy(16, 16)};

// Writes one guest word. The mod arena is asked first; an address it does not resolve falls
// through to main RAM, wrapped to 2 MiB. A packet running past the end of RAM therefore has its
// last words written at the start of RAM instead of outside the buffer.
void poke(u32 address, u32 value)
{
    if (u8 *arena = mod_arena_resolve(address & 0x1FFFFFFFu, 4)) {
        std::memcpy(arena, &value, sizeof value);
        return;
    }
    std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, sizeof value);
}

void put_packet(u32 packet, const std::vector<u32> &command) { gp0_test::put_packet(poke, packet, command); }

// Empties every tag table between cases. The count of background tags is held apart from its
// table, so it must be zeroed as well or the two would disagree.
void clear_tables()
{
    clear_table(ws_tags);
    clear_table(ws_hud_anchor_tags);
    clear_table(ws_background_tags);
    clear_table(ws_reveal_clear_tags);
    clear_table(ws_screen_mask_tags);
    clear_table(ws_radial_screen_mask_tags);
    clear_table(ws_repeat_rect_tags);
    clear_table(ws_feedback_rect_tags);
    clear_table(ws_primitive_roles);
    ws_background_tags_used = 0;
}

// Reads one half of the statistics; the other pointer may be null. Tests take a reading before and
// after the step under test and compare the difference, so counts left by earlier steps do not
// matter.
GpuWsTagStats hud_stats()
{
    GpuWsTagStats hud{};
    gpu_ws_get_tag_stats(&hud, nullptr);
    return hud;
}

GpuWsTagStats background_stats()
{
    GpuWsTagStats background{};
    gpu_ws_get_tag_stats(nullptr, &background);
    return background;
}

// Counts slots in tables that mark occupancy with a used flag. Packet tags and roles have no such
// count here: for them a key of 0 means free.
template <class Tag, int N> int used_slots(const Tag (&table)[N])
{
    int n = 0;
    for (const Tag &tag : table) n += tag.used ? 1 : 0;
    return n;
}

template <int N> int keyed_slots(const WsPacketTag (&table)[N])
{
    int n = 0;
    for (const WsPacketTag &tag : table) n += tag.key != 0 ? 1 : 0;
    return n;
}

// Gives the slot a packet key reaches after a number of probes: the home slot is key / 4 modulo
// 4,096, and each probe moves one slot on, wrapping at the end. Keys 0x10000 and 0x14000 both
// start at slot 0.
const WsPacketTag &packet_slot(u32 key, int probe) { return ws_tags[((key >> 2) + static_cast<u32>(probe)) & 4095u]; }

// Common ground for the tests: fresh GPU, fresh widescreen settings, zeroed guest RAM and empty
// tables. A test picks its own presentation mode with one of the two helpers at the bottom,
// because several writers refuse to store a tag in the wrong one.
class WsTags : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Far enough above zero that a tag can be made to look 1,000 frames ahead of the clock
        // without the counter wrapping.
        g_frame = 7000;
        gpu_init();
        gpu_ws_config_reset();
        ws_native_wide_switches_reset();
        // A 2D layout keeps every frame wide, so that the native-wide decision stays out of the way.
        gpu_ws_set_full_2d(1);
        psx_mod_memory_reset_session();
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        clear_tables();
        // All ones marks the source address of the current command as unknown. With it no lookup
        // can match until a test calls executing().
        gp0_cmd_source_addr = -1;
        gp0_words_needed = 0;
    }
    // The module keeps its state in globals shared by the whole test program, so settings, arena
    // and tables are put back here and not left for whichever suite runs next.
    void TearDown() override
    {
        gpu_ws_config_reset();
        ws_native_wide_switches_reset();
        psx_mod_memory_reset_session();
        clear_tables();
        gp0_cmd_source_addr = -1;
    }

    // The last argument picks the mode: 0 is off, 1 squeezes, 2 is native wide. The third is the
    // address of the anchor word, which the sprite tag needs.
    static void squeeze_16_9() { gpu_ws_configure(16, 9, kAnchorWord, 0, 1); }
    static void native_wide_16_9() { gpu_ws_configure(16, 9, kAnchorWord, 0, 2); }
};

// ---- a scene reset frees every guarded tag ----

template <class Tag, int N> void fill_table(Tag (&table)[N])
{
    // A step of 37 scatters the marks: a table of 4,096 slots gets 111 of them, one of 256 slots
    // gets 7.
    for (int i = 0; i < N; i += 37) {
        table[i].used = 1;
        table[i].key = 0x80010000u + 4u * static_cast<u32>(i);
        table[i].frame = g_frame;
    }
}

// Every table is filled in slots spread over all its pages, then the reset must leave none in use
// (a table the reset skips, or a page it skips, keeps tags a later lookup would honour).
TEST_F(WsTags, ASceneResetFreesEveryGuardedTag)
{
    fill_table(ws_hud_anchor_tags);
    fill_table(ws_background_tags);
    fill_table(ws_reveal_clear_tags);
    fill_table(ws_screen_mask_tags);
    fill_table(ws_radial_screen_mask_tags);
    fill_table(ws_repeat_rect_tags);
    fill_table(ws_feedback_rect_tags);
    // Proves that the filling worked. Without it the zero counts below would also pass on tables
    // that had been empty from the start.
    ASSERT_GT(used_slots(ws_radial_screen_mask_tags), 100);
    gpu_ws_reset_scene_state();
    EXPECT_EQ(used_slots(ws_hud_anchor_tags), 0);
    EXPECT_EQ(used_slots(ws_background_tags), 0);
    EXPECT_EQ(used_slots(ws_reveal_clear_tags), 0);
    EXPECT_EQ(used_slots(ws_screen_mask_tags), 0);
    EXPECT_EQ(used_slots(ws_radial_screen_mask_tags), 0);
    EXPECT_EQ(used_slots(ws_repeat_rect_tags), 0);
    EXPECT_EQ(used_slots(ws_feedback_rect_tags), 0);
    // Slot 0 was filled with exactly this key in the current frame, so the lookup must fail
    // because the slot was freed and not because of its age or key.
    EXPECT_EQ(gpu_ws_find_rect_tag(ws_feedback_rect_tags, WS_FEEDBACK_RECT_SLOTS, 0x80010000u), nullptr);
}

// ---- the guard hash the writers store ----

TEST_F(WsTags, WritersStoreTheGuardHashOfTheCommandWords)
{
    // The screen mask writer stores a tag in the native-wide configuration, so the mode has to be
    // set before tagging.
    native_wide_16_9();
    put_packet(kPacket, kMaskQuad);
    gpu_ws_tag_screen_mask_quad(kPacket);
    // Guarded tables are indexed by the address of the command, not of the packet: 0x80010004
    // becomes 0x10004, and a quarter of that modulo 4,096 is slot 1.
    const WsHashedTag &tag = ws_screen_mask_tags[((kPacket + 4) & 0x1FFFFFu) >> 2 & 4095u];
    ASSERT_EQ(tag.used, 1);
    EXPECT_EQ(tag.key, (kPacket + 4) & 0x1FFFFFu);
    EXPECT_EQ(tag.words, 5u);
    // Worked out by hand from the rule with an independent script.
    EXPECT_EQ(tag.hash, 0x75366AA4F8404F2Aull);
}

// ---- ageing ----

struct AgeCase {
    const char *what;
    s32 frames_later; // current frame minus the tag's frame
    bool honoured;
};

// Runs the same six ages against two kinds of tag, the packet tags and the HUD anchors, which live
// in separate tables but must share one ageing rule.
class WsTagAgeing : public WsTags, public ::testing::WithParamInterface<AgeCase> {};

// A tag counts while the current frame minus its own is 0, 1 or 2. The difference has to be
// treated as signed: a tag from the future gives a negative age and is refused, where a plain
// "less than 3" would let it through.
TEST_P(WsTagAgeing, APacketTagIsHonouredForThreeFramesAndNeverFromTheFuture)
{
    const AgeCase c = GetParam();
    // Screen tags carrying a guard are honoured in squeeze mode, so in any other mode even a fresh
    // tag would look expired.
    squeeze_16_9();
    put_packet(kPacket, kTriangle);
    gpu_ws_tag_screen_prim(kPacket, 100);
    // For the case of -1 the cast adds 0xFFFFFFFF, which wraps 7000 round to 6999 and leaves the
    // tag one frame ahead of the clock.
    g_frame += static_cast<u32>(c.frames_later);
    executing(kPacket + 4, kTriangle);
    EXPECT_EQ(psx_ws_prim_is_tagged(), c.honoured ? 1 : 0);
    s32 anchor = 0;
    EXPECT_EQ(ws_tagged_anchor(&anchor), c.honoured ? 1 : 0);
    if (c.honoured) {
        EXPECT_EQ(anchor, 100);
    }
}

// A HUD anchor found with the right key but the wrong age is counted as stale, and that covers
// tags stamped ahead as well as old ones. Each lookup here moves exactly one of the two counters,
// hit or stale.
TEST_P(WsTagAgeing, AHudAnchorIsHonouredForThreeFramesAndCountsStaleAfter)
{
    const AgeCase c = GetParam();
    native_wide_16_9();
    put_packet(kPacket, kTriangle);
    gpu_ws_tag_hud_prim(kPacket, 1);
    g_frame += static_cast<u32>(c.frames_later);
    executing(kPacket + 4, kTriangle);
    const GpuWsTagStats before = hud_stats();
    int side = 0;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, nullptr), c.honoured ? 1 : 0);
    const GpuWsTagStats after = hud_stats();
    EXPECT_EQ(after.hit - before.hit, c.honoured ? 1u : 0u);
    EXPECT_EQ(after.stale - before.stale, c.honoured ? 0u : 1u);
    if (c.honoured) {
        EXPECT_EQ(after.last_hit_frame, g_frame);
    }
}

// The pairs 2 and 3, and 0 and -1, sit on either side of the two limits, so a limit moved by one
// frame fails a case.
INSTANTIATE_TEST_SUITE_P(Frames, WsTagAgeing,
                         ::testing::Values(AgeCase{"same frame", 0, true}, AgeCase{"one later", 1, true},
                                           AgeCase{"two later", 2, true}, AgeCase{"three later", 3, false},
                                           AgeCase{"stamped one frame ahead", -1, false},
                                           AgeCase{"stamped far ahead", -1000, false}));

// ---- the slot rule ----

TEST_F(WsTags, NinePacketsOfOneHomeSlotOverwriteTheHomeAndProbeSevenIsReusedFirst)
{
    squeeze_16_9();
    // All ten keys are multiples of 16 KiB, so every one starts at slot 0 and the order of tagging
    // alone decides who ends up where.
    for (u32 i = 0; i < 10; i++) put_packet(kPacket + i * kSameHome, kTriangle);
    const u32 home_key = kPacket & 0x1FFFFFu;
    // The first eight tags fill probes 0 to 7. The ninth finds no free or expired slot among the
    // eight, so it replaces the home slot and the tag of the first packet is lost.
    for (u32 i = 0; i < 9; i++) gpu_ws_tag_screen_prim(kPacket + i * kSameHome, static_cast<s32>(i));
    EXPECT_EQ(packet_slot(home_key, 0).key, home_key + 8 * kSameHome); // the ninth took the home slot
    for (int probe = 1; probe < 8; probe++)
        EXPECT_EQ(packet_slot(home_key, probe).key, home_key + static_cast<u32>(probe) * kSameHome);
    EXPECT_EQ(keyed_slots(ws_tags), 8);

    // Two frames on nothing is old enough to make room, and the home slot goes again.
    g_frame += 2;
    gpu_ws_tag_screen_prim(kPacket + 9 * kSameHome, 9);
    EXPECT_EQ(packet_slot(home_key, 0).key, home_key + 9 * kSameHome);
    // Three frames after the first round the last probe is the first to be reused.
    g_frame += 1;
    // Probes 1 to 7 are now three frames old, while the home slot was rewritten one frame ago. The
    // search settles on the last expired slot, so packet 8 goes to probe 7. Its own earlier tag
    // had already been overwritten, so there is no slot of its own to return to.
    gpu_ws_tag_screen_prim(kPacket + 8 * kSameHome, 8);
    EXPECT_EQ(packet_slot(home_key, 7).key, home_key + 8 * kSameHome);
    EXPECT_EQ(packet_slot(home_key, 7).value, 8);
    // Probe 6 has expired too but keeps its old key, which shows that a single slot is reused and
    // the other expired ones are left alone.
    EXPECT_EQ(packet_slot(home_key, 6).key, home_key + 6 * kSameHome);
}

// Strip tags and screen tags share one table and one key per packet, so the later call wins. The
// stride and width of the strip must go back to 0, or the plain tag would later be read as a tiled
// one.
TEST_F(WsTags, ATagForAKeyAlreadyStoredReplacesItsOwnSlot)
{
    squeeze_16_9();
    put_packet(kPacket, kTriangle);
    gpu_ws_tag_tiled_strip(kPacket, 10, 64, 32);
    gpu_ws_tag_screen_prim(kPacket, 20);
    EXPECT_EQ(keyed_slots(ws_tags), 1);
    const WsPacketTag &tag = packet_slot(kPacket & 0x1FFFFFu, 0);
    EXPECT_EQ(tag.value, 20);
    EXPECT_EQ(tag.stride, 0); // the slot is written whole
    EXPECT_EQ(tag.width, 0);
}

TEST_F(WsTags, TheRoleTableProbesFourSlots)
{
    const u32 home_key = kPacket & 0x1FFFFFu;
    for (u32 i = 0; i < 5; i++) gpu_ws_tag_world_primitive(kPacket + i * kSameHome, 1);
    // Roles use the same home slot rule as packet tags but search four slots, so probe 4 must stay
    // empty however many keys collide.
    const auto role_at = [&](int probe) { return ws_primitive_roles[((home_key >> 2) + probe) & 4095u].key; };
    EXPECT_EQ(role_at(0), home_key + 4 * kSameHome); // the fifth took the home slot
    EXPECT_EQ(role_at(3), home_key + 3 * kSameHome);
    EXPECT_EQ(role_at(4), 0u);
    g_frame += 3;
    // All four slots are three frames old by now, the home slot included, yet the last probe is
    // taken. The home slot is the fallback for when no other slot can be reused.
    gpu_ws_tag_world_primitive(kPacket + 5 * kSameHome, 1);
    EXPECT_EQ(role_at(3), home_key + 5 * kSameHome); // the last of probes 1-3 once 3 frames old
    EXPECT_EQ(role_at(4), 0u);
}

// ---- HUD anchor tags ----

TEST_F(WsTags, AColourChangedBetweenTaggingAndDrawingCountsOneGuardMismatch)
{
    // The guard is a hash over the command words taken at tagging time. If the words differ when
    // the command is drawn, the packet has probably been rebuilt for something else, so the tag
    // must not apply.
    native_wide_16_9();
    put_packet(kPacket, kTriangle);
    gpu_ws_tag_hud_prim(kPacket, 1);
    std::vector<u32> drawn = kTriangle;
    drawn[0] = 0x2000FF00u; // the game changed the colour after tagging
    executing(kPacket + 4, drawn);
    const GpuWsTagStats before = hud_stats();
    // A value that no side can take, so the check further down can tell that a failed lookup
    // leaves the caller's variable alone.
    int side = 7;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, nullptr), 0);
    EXPECT_EQ(side, 7);
    const GpuWsTagStats after = hud_stats();
    EXPECT_EQ(after.guard_mismatch - before.guard_mismatch, 1u);
    EXPECT_EQ(after.hit, before.hit);
    EXPECT_EQ(after.stale, before.stale);
}

// The raw argument of the writer, the side the lookup reports and the signed byte held in the
// table.
struct SideCase {
    s32 argument;
    int side;
    s8 stored;
};

class WsHudSide : public WsTags, public ::testing::WithParamInterface<SideCase> {};

// Magnitudes are dropped: -5 is stored as -1 and 3 as 1. The smallest 32-bit value is among the
// cases because its low byte is 0, so narrowing it to a byte before taking the sign would turn
// left into centre.
TEST_P(WsHudSide, TheSideIsStoredAsASignAndTheProjectedFlagBesideIt)
{
    const SideCase c = GetParam();
    squeeze_16_9();
    put_packet(kPacket, kTriangle);
    gpu_ws_tag_hud_prim_projected(kPacket, static_cast<u32>(c.argument));
    const GpuWsTagStats tagged = hud_stats();
    EXPECT_EQ(tagged.last_tag_frame, g_frame);
    const WsHashedTag &tag = ws_hud_anchor_tags[((kPacket + 4) & 0x1FFFFFu) >> 2 & 4095u];
    EXPECT_EQ(tag.side, c.stored);
    EXPECT_EQ(tag.projected, 1);
    // Moves on while the tag is still alive, so the frame of the last hit can be told apart from
    // the frame of the last tagging.
    g_frame += 2;
    executing(kPacket + 4, kTriangle);
    int side = 99, projected = 0;
    ASSERT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 1);
    EXPECT_EQ(side, c.side);
    EXPECT_EQ(projected, 1);
    EXPECT_EQ(hud_stats().last_hit_frame, g_frame);
}

INSTANTIATE_TEST_SUITE_P(Sides, WsHudSide,
                         ::testing::Values(SideCase{-5, -1, -1}, SideCase{0, 0, 0}, SideCase{3, 1, 1},
                                           SideCase{std::numeric_limits<s32>::min(), -1, -1}));

TEST_F(WsTags, HudAnchorsNeedTheWideConfigurationOrASqueeze)
{
    put_packet(kPacket, kTriangle);
    // Applies a configuration, tags once and returns how many rejections that added. The call
    // itself is counted whether or not it is accepted.
    const auto rejected_by = [&](auto configure) {
        configure();
        const GpuWsTagStats before = hud_stats();
        gpu_ws_tag_hud_prim(kPacket, 0);
        const GpuWsTagStats after = hud_stats();
        EXPECT_EQ(after.tag_calls - before.tag_calls, 1u);
        return after.tag_rejected - before.tag_rejected;
    };
    // The refused settings run first, so the empty table checked after them cannot be hiding a tag
    // stored earlier. A 4:3 target is refused in both modes because there is no extra width to
    // anchor to.
    EXPECT_EQ(rejected_by([] { gpu_ws_configure(16, 9, 0, 0, 0); }), 1u);    // off
    EXPECT_EQ(rejected_by([] { gpu_ws_configure(4, 3, 0, 0, 2); }), 1u);     // native wide at 4:3
    EXPECT_EQ(rejected_by([] { gpu_ws_configure(4, 3, 0, 0, 1); }), 1u);     // squeeze by 1
    EXPECT_EQ(used_slots(ws_hud_anchor_tags), 0);
    EXPECT_EQ(rejected_by([] { gpu_ws_configure(16, 9, 0, 0, 2); }), 0u);    // wide
    EXPECT_EQ(rejected_by([] { gpu_ws_configure(16, 9, 0, 0, 1); }), 0u);    // squeeze
    // Two tags were accepted, but both belong to the same packet, so the second went into the slot
    // of the first.
    EXPECT_EQ(used_slots(ws_hud_anchor_tags), 1);
}

TEST_F(WsTags, TheHudLookupNeedsAKnownAlignedSourceAndACommandOfOneToTwelveWords)
{
    native_wide_16_9();
    put_packet(kPacket, kTriangle);
    gpu_ws_tag_hud_prim(kPacket, -1);
    executing(kPacket + 4, kTriangle);
    // Shows that the tag can be found at all. The refusals below are then down to the one
    // condition each of them breaks.
    ASSERT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 1);
    const GpuWsTagStats before = hud_stats();
    // The word count has to be 1 to 12, so 0 and 13 test both sides. After that come an address
    // that is not word-aligned and the value meaning an unknown source.
    gp0_words_needed = 0;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
    gp0_words_needed = 13;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
    executing(kPacket + 6, kTriangle);
    EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
    executing(0xFFFFFFFFu, kTriangle);
    EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
    const GpuWsTagStats after = hud_stats();
    // These lookups give up before any slot is compared, so none of the three counters may move. A
    // miss for lack of a usable command is not a stale tag or a guard mismatch.
    EXPECT_EQ(after.hit + after.stale + after.guard_mismatch, before.hit + before.stale + before.guard_mismatch);
}

// ---- background tags ----

struct BackgroundCase {
    const char *what;
    std::vector<u32> command;
    bool stored;
};

// Feeds one command per case through the background writer, in the native-wide mode that it
// requires.
class WsBackgroundTag : public WsTags, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(WsBackgroundTag, OnlyOpaquePolygonsAndVariableTexturedRectanglesAreTagged)
{
    const BackgroundCase c = GetParam();
    native_wide_16_9();
    put_packet(kPacket, c.command);
    const GpuWsTagStats before = background_stats();
    gpu_ws_tag_background_prim(kPacket);
    const GpuWsTagStats after = background_stats();
    EXPECT_EQ(after.tag_calls - before.tag_calls, 1u);
    EXPECT_EQ(after.tag_rejected - before.tag_rejected, c.stored ? 0u : 1u);
    EXPECT_EQ(used_slots(ws_background_tags), c.stored ? 1 : 0);
    // The separate count has to follow the table, and a refused command must leave it at 0.
    EXPECT_EQ(ws_background_tags_used, c.stored ? 1 : 0);
    if (c.stored) {
        EXPECT_EQ(ws_background_tag_frame, static_cast<s32>(g_frame));
        EXPECT_EQ(after.last_tag_frame, g_frame);
    }
}

// The cases come in pairs that differ in one property. Command bytes 0x20 and 0x22 differ in the
// semi-transparency bit, as do 0x64 and 0x66, and the transparent one is refused. Command byte
// 0x60 lacks the texture that 0x64 has.
INSTANTIATE_TEST_SUITE_P(
    Commands, WsBackgroundTag,
    ::testing::Values(BackgroundCase{"opaque flat triangle", kTriangle, true},
                      BackgroundCase{"semi-transparent triangle", {0x22FF0000u, 0, 0, 0}, false},
                      BackgroundCase{"opaque textured quad", {0x2C808080u, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                      BackgroundCase{"opaque gouraud quad", {0x38000000u, 0, 0, 0, 0, 0, 0, 0}, true},
                      BackgroundCase{"textured rectangle", kRect, true},
                      BackgroundCase{"raw textured rectangle", {0x65808080u, 0, 0, xy(16, 16)}, true},
                      BackgroundCase{"semi-transparent textured rectangle", {0x66808080u, 0, 0, xy(16, 16)}, false},
                      BackgroundCase{"flat rectangle", {0x60808080u, 0, xy(16, 16)}, false},
                      BackgroundCase{"line", {0x40FFFFFFu, 0, xy(10, 10)}, false}));

// HUD anchors are accepted under a squeeze as well, background tags are not, so the two writers
// cannot share one mode check.
TEST_F(WsTags, BackgroundTagsNeedTheWideConfiguration)
{
    squeeze_16_9();
    put_packet(kPacket, kTriangle);
    const GpuWsTagStats before = background_stats();
    gpu_ws_tag_background_prim(kPacket);
    EXPECT_EQ(background_stats().tag_rejected - before.tag_rejected, 1u);
    EXPECT_EQ(used_slots(ws_background_tags), 0);
}

// ---- the other writers' checks ----

TEST_F(WsTags, ARadialRatioOutsideOneToSixtyFourStoresNothingAndIsReturned)
{
    native_wide_16_9();
    put_packet(kPacket, kMaskQuad);
    // One value below the range, one above it, and the two special values that a careless range
    // check can let through.
    for (float ratio : {0.5f, 65.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const float answer = gpu_ws_tag_radial_screen_mask_quad(kPacket, ratio);
        // NaN is not equal to itself, so the returned NaN needs its own test.
        EXPECT_TRUE(answer == ratio || (std::isnan(answer) && std::isnan(ratio)));
        EXPECT_EQ(used_slots(ws_radial_screen_mask_tags), 0) << ratio;
    }
    // The upper limit belongs to the range. Both ratios can be held exactly in binary, so
    // comparing for equality is sound.
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kPacket, 64.0f), 64.0f);
    EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kPacket, 1.5f), 1.5f);
    ASSERT_EQ(used_slots(ws_radial_screen_mask_tags), 1); // the second replaced the first
    const WsRadialMaskTag &tag = ws_radial_screen_mask_tags[((kPacket + 4) & 0x1FFFFFu) >> 2 & 4095u];
    EXPECT_EQ(tag.ratio, 1.5f);
    EXPECT_EQ(tag.words, 5u);
}

// The semi-transparent forms 0x2A and 0x3A are accepted along with the opaque ones, since a mask
// may darken what lies beneath. The raw form 0x29, textured quads and triangles are refused.
TEST_F(WsTags, ARadialMaskIsAFlatQuadOfFiveWordsOrAGouraudQuadOfEight)
{
    native_wide_16_9();
    const std::vector<std::pair<std::vector<u32>, bool>> cases = {
        {kMaskQuad, true},
        {{0x2A000000u, 0, 0, 0, 0}, true},
        {{0x38000000u, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0x3A000000u, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0x29000000u, 0, 0, 0, 0}, false},
        {{0x2C808080u, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {kTriangle, false},
    };
    for (const auto &[command, stored] : cases) {
        // All cases reuse one packet address, so a tag left by an accepted command would be
        // counted for the refused one after it.
        clear_tables();
        put_packet(kPacket, command);
        EXPECT_EQ(gpu_ws_tag_radial_screen_mask_quad(kPacket, 2.0f), 2.0f);
        EXPECT_EQ(used_slots(ws_radial_screen_mask_tags), stored ? 1 : 0) << std::hex << command[0];
    }
}

TEST_F(WsTags, ATiledStripNeedsAWidthUpTo256AndAStrideNoSmallerThanIt)
{
    squeeze_16_9();
    put_packet(kPacket, kRect);
    // Each refused row breaks one limit: width above 256, stride below width, stride above 4,096,
    // width 0. The accepted rows sit on the limits: a stride equal to the width, and both maxima
    // together.
    const struct {
        s32 stride, width;
        bool stored;
    } cases[] = {{300, 300, false}, {16, 32, false}, {4097, 32, false}, {64, 0, false},
                 {32, 32, true},    {4096, 256, true}};
    for (const auto &c : cases) {
        clear_tables();
        gpu_ws_tag_tiled_strip(kPacket, 40, c.stride, c.width);
        EXPECT_EQ(keyed_slots(ws_tags), c.stored ? 1 : 0) << c.stride << " " << c.width;
        if (!c.stored) continue;
        const WsPacketTag &tag = packet_slot(kPacket & 0x1FFFFFu, 0);
        EXPECT_EQ(tag.value, 40);
        EXPECT_EQ(tag.stride, c.stride);
        EXPECT_EQ(tag.width, c.width);
        // A guarded tag is tied to the command words, unlike the sprite tag, which goes by address
        // alone.
        EXPECT_EQ(tag.guarded, 1u);
    }
}

struct RepeatCase {
    const char *what;
    s32 period;
    u32 texture_word; // u in the low byte
    u32 size_word;    // width low half, height high half
    bool stored;
};

// Checks the repeat writer against the size and texture words of a rectangle, as well as against
// the period passed in.
class WsRepeatRect : public WsTags, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(WsRepeatRect, PeriodWidthUAndHeightAreChecked)
{
    const RepeatCase c = GetParam();
    native_wide_16_9();
    put_packet(kPacket, {0x64808080u, xy(0, 0), c.texture_word, c.size_word});
    gpu_ws_tag_repeat_rect(kPacket, c.period);
    ASSERT_EQ(used_slots(ws_repeat_rect_tags), c.stored ? 1 : 0);
    if (c.stored) {
        // This table has 256 slots, not 4,096, hence the smaller mask. The command at 0x10004
        // lands in slot 1 either way.
        const WsRectTag &tag = ws_repeat_rect_tags[((kPacket + 4) & 0x1FFFFFu) >> 2 & 255u];
        EXPECT_EQ(tag.value, static_cast<u32>(c.period));
        EXPECT_EQ(tag.words, 4u);
    }
}

// The texture span may end exactly at 256: u 200 with width 56 is stored, u 201 with the same
// width ends at 257 and is refused. Height runs from 1 to 511 and the period from 1 to 4,096.
INSTANTIATE_TEST_SUITE_P(
    Cases, WsRepeatRect,
    ::testing::Values(RepeatCase{"smallest", 1, 0, xy(1, 1), true}, RepeatCase{"largest", 4096, 0, xy(256, 511), true},
                      RepeatCase{"u plus width reaches 256", 64, 200, xy(56, 8), true},
                      RepeatCase{"period 0", 0, 0, xy(16, 16), false},
                      RepeatCase{"period 4097", 4097, 0, xy(16, 16), false},
                      RepeatCase{"width 0", 64, 0, xy(0, 16), false},
                      RepeatCase{"width 257", 64, 0, xy(257, 16), false},
                      RepeatCase{"u plus width past 256", 64, 201, xy(56, 8), false},
                      RepeatCase{"height 0", 64, 0, xy(16, 0), false},
                      RepeatCase{"height 512", 64, 0, xy(16, 512), false}));

// Three writers see the same command, and their rules differ. The semi-transparent rectangle suits
// feedback but not the black reveal, the fixed-size sprite suits none, and the gouraud quad is
// refused here although the radial mask writer takes it.
TEST_F(WsTags, RectangleAndMaskWritersTakeOnlyTheirCommands)
{
    native_wide_16_9();
    const std::vector<u32> raw = {0x65808080u, 0, 0, xy(16, 16)}, semi = {0x66808080u, 0, 0, xy(16, 16)};
    const std::vector<u32> sprite = {0x7C808080u, 0, 0};
    struct Case {
        std::vector<u32> command;
        bool reveal, feedback, mask;
    };
    const std::vector<Case> cases = {{kRect, true, true, false},
                                     {raw, true, true, false},
                                     {semi, false, true, false},
                                     {sprite, false, false, false},
                                     {kMaskQuad, false, false, true},
                                     {{0x2A000000u, 0, 0, 0, 0}, false, false, true},
                                     {{0x38000000u, 0, 0, 0, 0, 0, 0, 0}, false, false, false}};
    for (const Case &c : cases) {
        clear_tables();
        put_packet(kPacket, c.command);
        gpu_ws_tag_black_reveal_rect(kPacket);
        gpu_ws_tag_feedback_rect(kPacket);
        gpu_ws_tag_screen_mask_quad(kPacket);
        EXPECT_EQ(used_slots(ws_reveal_clear_tags), c.reveal ? 1 : 0) << std::hex << c.command[0];
        EXPECT_EQ(used_slots(ws_feedback_rect_tags), c.feedback ? 1 : 0) << std::hex << c.command[0];
        EXPECT_EQ(used_slots(ws_screen_mask_tags), c.mask ? 1 : 0) << std::hex << c.command[0];
        if (c.feedback) {
            EXPECT_EQ(ws_feedback_rect_tags[((kPacket + 4) & 0x1FFFFFu) >> 2 & 255u].value, 1u);
        }
    }
    // Outside the wide configuration none of them stores anything.
    squeeze_16_9();
    clear_tables();
    put_packet(kPacket, kRect);
    gpu_ws_tag_black_reveal_rect(kPacket);
    gpu_ws_tag_feedback_rect(kPacket);
    gpu_ws_tag_repeat_rect(kPacket, 16);
    // The quad goes to its own address, because writing it over the rectangle would change what
    // the earlier packet holds.
    put_packet(kPacket + 0x100, kMaskQuad);
    gpu_ws_tag_screen_mask_quad(kPacket + 0x100);
    EXPECT_EQ(used_slots(ws_reveal_clear_tags) + used_slots(ws_feedback_rect_tags) +
                  used_slots(ws_repeat_rect_tags) + used_slots(ws_screen_mask_tags),
              0);
}

// The arguments after the packet are the source left and right, then the anchor left and right. A
// source of no width, 50 to 50, is refused; dividing by its width would have no result.
TEST_F(WsTags, AStretchedTagNeedsItsSourceLeftOfItsRightAndKeepsFourEdges)
{
    squeeze_16_9();
    put_packet(kPacket, kTriangle);
    gpu_ws_tag_stretched_prim(kPacket, 50, 50, 0, 320);
    EXPECT_EQ(keyed_slots(ws_tags), 0);
    gpu_ws_tag_stretched_prim(kPacket, 40, 60, 8, 312);
    const WsPacketTag &tag = packet_slot(kPacket & 0x1FFFFFu, 0);
    // The general anchor value repeats the left anchor edge, so readers that know nothing of
    // stretching still find a position.
    EXPECT_EQ(tag.value, 8);
    EXPECT_EQ(tag.guarded, 1u);
    EXPECT_EQ(tag.stretch_source_left, 40);
    EXPECT_EQ(tag.stretch_source_right, 60);
    EXPECT_EQ(tag.stretch_anchor_left, 8);
    EXPECT_EQ(tag.stretch_anchor_right, 312);
}

// ---- command capture ----

struct CaptureCase {
    const char *what;
    u32 packet;
    std::vector<u32> command;
};

class WsCapture : public WsTags, public ::testing::WithParamInterface<CaptureCase> {};

// Three writers are called with each bad packet, yet the HUD statistics gain one rejection,
// because the other two do not count there.
TEST_P(WsCapture, RefusedPacketsStoreNothingAndCountRejected)
{
    const CaptureCase c = GetParam();
    native_wide_16_9();
    // Packets that are refused for their address alone need no contents, so the unaligned address
    // and the all-ones one are not written to.
    if ((c.packet & 3) == 0 && c.packet != 0xFFFFFFFCu) put_packet(c.packet, c.command);
    const GpuWsTagStats before = hud_stats();
    gpu_ws_tag_hud_prim(c.packet, 0);
    gpu_ws_tag_screen_prim(c.packet, 0);
    gpu_ws_tag_black_reveal_rect(c.packet);
    EXPECT_EQ(hud_stats().tag_rejected - before.tag_rejected, 1u);
    EXPECT_EQ(used_slots(ws_hud_anchor_tags) + used_slots(ws_reveal_clear_tags) + keyed_slots(ws_tags), 0);
}

// The last case starts its command 8 bytes before the end of RAM while the rectangle needs 16.
// Capture must refuse it instead of reading on from the start of RAM.
INSTANTIATE_TEST_SUITE_P(
    Cases, WsCapture,
    ::testing::Values(CaptureCase{"GPU fill below 20h", kPacket, {0x02000000u, 0, xy(16, 16)}},
                      CaptureCase{"environment command", kPacket, {0xE1000000u}},
                      CaptureCase{"VRAM copy", kPacket, {0x80000000u, 0, 0, 0}},
                      CaptureCase{"polyline: no fixed word count", kPacket, {0x48FFFFFFu, 0, 0, 0x55555555u}},
                      CaptureCase{"packet address all ones but the low bits", 0xFFFFFFFCu, {}},
                      CaptureCase{"packet not word-aligned", kPacket + 2, {}},
                      CaptureCase{"command past the end of RAM", 0x801FFFF4u, kRect}));

TEST_F(WsTags, CaptureReadsRamUpToItsLastWordAndTheUsedArena)
{
    std::vector<u32> words(WS_TAG_MAX_WORDS);
    int count = 0;
    // The last 16 bytes of 2 MiB hold a whole rectangle; an address beyond RAM - 4 is refused.
    put_packet(0x801FFFECu, kRect);
    EXPECT_EQ(ws_hud_command_words(0x801FFFF0u, words.data(), &count), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(words[3], kRect[3]);
    // One word past the end is refused and not treated as a mirror of address 0. The next address
    // fails for alignment.
    EXPECT_EQ(ws_hud_command_words(0x80200000u, words.data(), &count), 0);
    EXPECT_EQ(ws_hud_command_words(0x80010002u, words.data(), &count), 0);
    // The GPU-DMA arena, inside its used part only.
    const u32 arena = psx_mod_gpu_dma_memory_alloc(64, 4);
    ASSERT_NE(arena, 0u);
    put_packet(arena, kTriangle);
    EXPECT_EQ(ws_hud_command_words(arena + 4, words.data(), &count), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(words[0], kTriangle[0]);
    // The command begins at offset 52 and needs 16 bytes, ending at 68, four bytes beyond what was
    // allocated.
    put_packet(arena + 48, kTriangle); // the command's last word lies past the used 64 bytes
    EXPECT_EQ(ws_hud_command_words(arena + 52, words.data(), &count), 0);
    // A writer keys an arena packet by its arena address.
    native_wide_16_9();
    gpu_ws_tag_hud_prim(arena, 1);
    executing(arena + 4, kTriangle);
    int side = 0;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, nullptr), 1);
    EXPECT_EQ(side, 1);
}

// ---- squeeze versus native wide, and the two passes ----

TEST_F(WsTags, AScreenTagIsHonouredOnlyInSqueezeModeAndOnlyThroughThePacketAddress)
{
    squeeze_16_9();
    put_packet(kPacket, kRect);
    gpu_ws_tag_tiled_strip(kPacket, 60, 128, 64);
    executing(kPacket + 4, kRect);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    const WsScreenTag *screen = ws_screen_tag();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->anchor, 60);
    // The stride given to the strip writer comes back as the repeat period of the screen tag.
    EXPECT_EQ(screen->period, 128);
    EXPECT_EQ(screen->tile_width, 64);
    // A changed command no longer matches the guard.
    std::vector<u32> changed = kRect;
    changed[0] = 0x64404040u;
    executing(kPacket + 4, changed);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    EXPECT_EQ(ws_screen_tag(), nullptr);
    // In native-wide mode the guarded tag is never honoured.
    ws_mode = 2;
    executing(kPacket + 4, kRect);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    EXPECT_EQ(ws_screen_tag(), nullptr);
    // A guarded tag whose key is the command's own address (the second pass) is not honoured.
    squeeze_16_9();
    clear_tables();
    // The packet now starts where the executing command does. The first pass looks for 0x10000 and
    // finds no tag; the second looks for 0x10004 and does find one, but it carries a guard and so
    // must be turned down.
    put_packet(kPacket + 4, kRect);
    gpu_ws_tag_screen_prim(kPacket + 4, 60);
    ASSERT_EQ(keyed_slots(ws_tags), 1);
    executing(kPacket + 4, kRect);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    s32 anchor = 0;
    EXPECT_EQ(ws_tagged_anchor(&anchor), 0);
}

// Unlike guarded tags, the sprite tag is accepted under either key, the packet address or the
// command address, and in native-wide mode as well.
TEST_F(WsTags, ASpriteTagIsHonouredInNativeWideModeThroughEitherPass)
{
    native_wide_16_9();
    poke(kAnchorWord, 0x0000009Au);
    const OverlayCallbacks *table = overlay_loader_callbacks();
    table->ws_sprite_tag(kPacket, nullptr);
    executing(kPacket + 4, kRect);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    // The second pass: the command's own address as the key.
    clear_tables();
    // The command set up earlier is still current, so a tag on its own address is reached in the
    // second pass.
    table->ws_sprite_tag(kPacket + 4, nullptr);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    // Not in mode 0.
    gpu_ws_configure(16, 9, kAnchorWord, 0, 0);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(WsTags, AnEmptySlotNeverMatchesTheCommandAtAddressFour)
{
    // The packet key of address 0 is no key; a free slot (key 0, frame 0) must not pass for a tag.
    g_frame = 1;
    native_wide_16_9();
    executing(0x80000004u, kTriangle);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    s32 anchor = 0;
    // Gives the lookup a scale other than 1, so a refusal cannot be put down to the lack of a
    // squeeze.
    ws_xnum = 2;
    EXPECT_EQ(ws_tagged_anchor(&anchor), 0);
}

TEST_F(WsTags, TheScreenTagGivesWayToNativePresentationAndNeedsASqueeze)
{
    squeeze_16_9();
    put_packet(kPacket, kRect);
    gpu_ws_tag_screen_prim(kPacket, 60);
    executing(kPacket + 4, kRect);
    ASSERT_NE(ws_screen_tag(), nullptr);
    // From here the scene claims native presentation, so the squeeze tag must stop applying
    // although mode, tag and command are unchanged.
    gpu_ws_set_native_scene_predicate([] { return 1; });
    EXPECT_EQ(ws_screen_tag(), nullptr);
    s32 anchor = 0;
    EXPECT_EQ(ws_tagged_anchor(&anchor), 0);
    // Cleared before the next check, so that the failure there comes from the unknown source
    // address. It also keeps this predicate from outliving the test.
    gpu_ws_set_native_scene_predicate(nullptr);
    gp0_cmd_source_addr = -1;
    EXPECT_EQ(ws_screen_tag(), nullptr);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(WsTags, TheTaggedAnchorGivesWayToALiveHudAnchor)
{
    squeeze_16_9();
    put_packet(kPacket, kRect);
    gpu_ws_tag_screen_prim(kPacket, 60);
    executing(kPacket + 4, kRect);
    s32 anchor = 0;
    ASSERT_EQ(ws_tagged_anchor(&anchor), 1);
    EXPECT_EQ(anchor, 60);
    // The same packet now has both a screen tag and a HUD anchor. The explicit HUD anchor wins,
    // and the caller's variable is left untouched.
    gpu_ws_tag_hud_prim(kPacket, 1);
    anchor = 0;
    EXPECT_EQ(ws_tagged_anchor(&anchor), 0);
    EXPECT_EQ(anchor, 0);
    // Without a squeeze there is no anchor to give.
    ws_xnum = ws_xden = 1;
    // The HUD anchor has to go first, or it would explain the refusal by itself and the missing
    // squeeze would not be tested.
    clear_table(ws_hud_anchor_tags);
    EXPECT_EQ(ws_tagged_anchor(&anchor), 0);
}

// ---- the sprite tag of the overlay table ----

u32 g_read_calls = 0;
// A bus read that counts its calls. It answers 0x7FFF, which is unlike the expected anchor, so a
// tag built from it would also show in the stored value.
u32 counting_read(u32)
{
    g_read_calls++;
    return 0x7FFFu;
}

TEST_F(WsTags, TheSpriteTagKeysRegisterA0AndSignExtendsTheAnchorWordsLowHalf)
{
    squeeze_16_9();
    ws_native_wide_switches_reset(); // game mode from the tag alone
    // The low half, 0xFFF0, is -16 as a signed 16-bit number. The high half is filled so that
    // using the whole word would give a visibly wrong anchor.
    poke(kAnchorWord, 0x1234FFF0u);
    CPUState cpu{};
    cpu.gpr[4] = kPacket; // a0, as compiled code passes it
    g_read_calls = 0;
    g_frame += 5;
    EXPECT_EQ(ws_game_mode(), 0);
    overlay_loader_callbacks()->ws_sprite_tag(cpu.gpr[4], counting_read);
    const WsPacketTag &tag = packet_slot(kPacket & 0x1FFFFFu, 0);
    EXPECT_EQ(tag.key, kPacket & 0x1FFFFFu);
    EXPECT_EQ(tag.frame, g_frame);
    EXPECT_EQ(tag.value, -16);
    // No guard, no word count and no hash: the sprite tag knows the packet address but not its
    // contents, which may not have been written yet.
    EXPECT_EQ(tag.guarded, 0u);
    EXPECT_EQ(tag.words, 0u);
    EXPECT_EQ(tag.hash, 0u);
    EXPECT_EQ(g_read_calls, 0u); // the anchor word is peeked, never read through the bus
    EXPECT_EQ(ws_last_tag_stamp, static_cast<s32>(g_frame));
    // The game mode was 0 before the tag and is 1 after it, with all other inputs to that decision
    // left alone.
    EXPECT_EQ(ws_game_mode(), 1);
    gpu_ws_set_full_2d(1); // keep the frame squeezed rather than native
    s32 anchor = 0;
    // No packet was put in memory for this command. The address is enough to match, because the
    // tag has no guard to compare.
    executing(kPacket + 4, kRect);
    ASSERT_EQ(ws_tagged_anchor(&anchor), 1);
    EXPECT_EQ(anchor, -16);
}

// Walks through the conditions one at a time: mode 0, then no anchor address, then a packet whose
// key is 0. The last call meets all of them and shows that the setup can store a tag.
TEST_F(WsTags, TheSpriteTagNeedsWidescreenAndAnAnchorAddress)
{
    poke(kAnchorWord, 5);
    gpu_ws_configure(16, 9, kAnchorWord, 0, 0);
    psx_ws_sprite_tag(kPacket, nullptr);
    gpu_ws_configure(16, 9, 0, 0, 1);
    psx_ws_sprite_tag(kPacket, nullptr);
    EXPECT_EQ(keyed_slots(ws_tags), 0);
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1);
    psx_ws_sprite_tag(0, nullptr); // key 0 is no key
    EXPECT_EQ(keyed_slots(ws_tags), 0);
    psx_ws_sprite_tag(kPacket, nullptr);
    EXPECT_EQ(keyed_slots(ws_tags), 1);
}

// ---- roles ----

TEST_F(WsTags, HudAndWorldRolesShareASlotWithinAFrameAndForgetEachOtherAcrossFrames)
{
    const u32 key = kPacket & 0x1FFFFFu;
    gpu_ws_tag_world_primitive(kPacket, 2);
    gpu_ws_tag_hud_primitive(kPacket, static_cast<u32>(-3));
    const WsPrimitiveRole *role = gpu_ws_find_role(key);
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->wide, 1);
    // Minus 3 is reduced to its sign, and -1 kept in an unsigned byte reads as 255.
    EXPECT_EQ(role->hud_side, 255);
    g_frame += 1;
    gpu_ws_tag_hud_primitive(kPacket, 1); // an older slot: the wide flag goes
    role = gpu_ws_find_role(key);
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->wide, 0);
    EXPECT_EQ(role->hud_side, 1);
    g_frame += 1;
    gpu_ws_tag_world_primitive(kPacket, 1); // and the side
    role = gpu_ws_find_role(key);
    EXPECT_EQ(role->hud_side, 0);
    EXPECT_EQ(role->wide, 1);
    // Clearing the wide flag leaves the slot in place, so the role is still found but no longer
    // widens anything. It goes once it is three frames old.
    gpu_ws_tag_world_primitive(kPacket, 0);
    EXPECT_EQ(gpu_ws_find_role(key)->wide, 0);
    g_frame += 3;
    EXPECT_EQ(gpu_ws_find_role(key), nullptr);
}

TEST_F(WsTags, RolesTakeTheAddressAsGivenWithoutChecks)
{
    // No packet in memory, no alignment: the key is the packet key of the address.
    gpu_ws_tag_hud_primitive(kPacket + 2, 0);
    EXPECT_NE(gpu_ws_find_role(kPacket & 0x1FFFFFu), nullptr);
    gpu_ws_tag_world_primitive(0, 1); // key 0 stores nothing
    gpu_ws_tag_world_primitive(0x80000002u, 1);
    int stored = 0;
    for (const WsPrimitiveRole &r : ws_primitive_roles) stored += r.key != 0 ? 1 : 0;
    EXPECT_EQ(stored, 1);
}

TEST_F(WsTags, AWorldRoleWithWideCoordinatesKeepsTheFullVertexXInNativeWideMode)
{
    const u32 vertex = 0x04320C00u; // x field 0x0C00: -1024 in 11 bits, 3072 in 16
    executing(kPacket + 4, {0x20FF0000u, vertex, 0, 0});
    // The role is filed under the packet, one word before the command, which is how the vertex
    // parser finds it while the command runs.
    gpu_ws_tag_world_primitive(kPacket, 1);
    s32 x = 0, y = 0;
    parse_vertex(vertex, &x, &y);
    EXPECT_EQ(x, -1024); // widescreen off
    native_wide_16_9();
    parse_vertex(vertex, &x, &y);
    EXPECT_EQ(x, 3072);
    // The y field, 0x0432, is still read as 11 bits: 1074 - 2048 = -974. The wider range applies
    // to x alone.
    EXPECT_EQ(y, -974);
    squeeze_16_9();
    parse_vertex(vertex, &x, &y);
    EXPECT_EQ(x, -1024);
    native_wide_16_9();
    // With the mode still native wide, removing the flag brings back the 11-bit x, so the widening
    // depends on the role and the mode together.
    gpu_ws_tag_world_primitive(kPacket, 0);
    parse_vertex(vertex, &x, &y);
    EXPECT_EQ(x, -1024);
}

TEST_F(WsTags, RoleStatisticsAreNotKept)
{
    GpuWsTagStats hud{}, world{};
    // Filled with non-zero patterns so that the comparison with a zero struct shows the call
    // really wrote both results and did not leave them alone.
    std::memset(&hud, 0xAB, sizeof hud);
    std::memset(&world, 0xCD, sizeof world);
    gpu_ws_tag_hud_primitive(kPacket, 1);
    gpu_ws_get_role_stats(&hud, &world);
    const GpuWsTagStats zero{};
    EXPECT_EQ(std::memcmp(&hud, &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&world, &zero, sizeof zero), 0);
    gpu_ws_get_role_stats(nullptr, &world);
    gpu_ws_get_role_stats(&hud, nullptr);
}

// ---- the mods' forwarders ----

TEST_F(WsTags, TheModApiForwardsToTheWriters)
{
    native_wide_16_9();
    put_packet(kPacket, kTriangle);
    put_packet(kPacket + 0x100, kMaskQuad);
    put_packet(kPacket + 0x200, kRect);
    put_packet(kPacket + 0x300, kTriangle);
    psx_mod_anchor_hud_primitive(kPacket, static_cast<u32>(-1));
    psx_mod_anchor_hud_primitive_projected(kPacket + 0x300, 1);
    EXPECT_EQ(used_slots(ws_hud_anchor_tags), 2);
    psx_mod_tag_screen_mask_quad(kPacket + 0x100);
    EXPECT_EQ(used_slots(ws_screen_mask_tags), 1);
    EXPECT_EQ(psx_mod_tag_radial_screen_mask_quad(kPacket + 0x100, 3.0f), 3.0f);
    EXPECT_EQ(used_slots(ws_radial_screen_mask_tags), 1);
    psx_mod_tag_feedback_rect(kPacket + 0x200);
    EXPECT_EQ(used_slots(ws_feedback_rect_tags), 1);
    psx_mod_tag_hud_primitive(kPacket + 0x400, 1);
    psx_mod_tag_world_primitive(kPacket + 0x500, 1);
    EXPECT_EQ(gpu_ws_find_role((kPacket + 0x400) & 0x1FFFFFu)->hud_side, 1);
    EXPECT_EQ(gpu_ws_find_role((kPacket + 0x500) & 0x1FFFFFu)->wide, 1);
    executing(kPacket + 0x304, kTriangle);
    int side = 0, projected = 0;
    ASSERT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(projected, 1);
}

// ---- resets and the render-pass checkpoint ----

void tag_everything()
{
    put_packet(kPacket, kTriangle);
    put_packet(kPacket + 0x100, kMaskQuad);
    put_packet(kPacket + 0x200, kRect);
    gpu_ws_tag_hud_prim(kPacket, 1);
    gpu_ws_tag_background_prim(kPacket);
    gpu_ws_tag_black_reveal_rect(kPacket + 0x200);
    gpu_ws_tag_screen_mask_quad(kPacket + 0x100);
    gpu_ws_tag_radial_screen_mask_quad(kPacket + 0x100, 2.0f);
    gpu_ws_tag_repeat_rect(kPacket + 0x200, 32);
    gpu_ws_tag_feedback_rect(kPacket + 0x200);
    psx_ws_sprite_tag(kPacket + 0x300, nullptr);
    gpu_ws_tag_world_primitive(kPacket, 1);
}

void expect_guarded_tables_freed()
{
    EXPECT_EQ(used_slots(ws_hud_anchor_tags), 0);
    EXPECT_EQ(used_slots(ws_background_tags), 0);
    EXPECT_EQ(used_slots(ws_reveal_clear_tags), 0);
    EXPECT_EQ(used_slots(ws_screen_mask_tags), 0);
    EXPECT_EQ(used_slots(ws_radial_screen_mask_tags), 0);
    EXPECT_EQ(used_slots(ws_repeat_rect_tags), 0);
    EXPECT_EQ(used_slots(ws_feedback_rect_tags), 0);
    EXPECT_EQ(ws_background_tags_used, 0);
}

TEST_F(WsTags, AGpuResetFreesTheGuardedTablesAndKeepsPacketTagsAndRoles)
{
    native_wide_16_9();
    tag_everything();
    ASSERT_EQ(used_slots(ws_hud_anchor_tags) + used_slots(ws_background_tags) + used_slots(ws_reveal_clear_tags) +
                  used_slots(ws_screen_mask_tags) + used_slots(ws_radial_screen_mask_tags) +
                  used_slots(ws_repeat_rect_tags) + used_slots(ws_feedback_rect_tags),
              7);
    ASSERT_EQ(ws_background_tags_used, 1);
    // GP1 command 0 resets the GPU. It must drop the tags tied to queued commands, while packet
    // tags and roles survive it.
    gpu_write_gp1(0x00000000u);
    expect_guarded_tables_freed();
    EXPECT_EQ(keyed_slots(ws_tags), 1);
    EXPECT_NE(gpu_ws_find_role(kPacket & 0x1FFFFFu), nullptr);
}

TEST_F(WsTags, AGpuSnapshotLoadFreesTheGuardedTables)
{
    native_wide_16_9();
    std::vector<u8> section(gpu_snapshot_bytes());
    // Saved before any tag exists, then loaded after tagging. The load has to free the guarded
    // tables itself, since their contents from before it do not belong to the restored state.
    gpu_snapshot_write(section.data());
    tag_everything();
    ASSERT_EQ(gpu_snapshot_read(section.data(), static_cast<u32>(section.size())), 1);
    expect_guarded_tables_freed();
    EXPECT_EQ(keyed_slots(ws_tags), 1);
}

TEST_F(WsTags, ThePassCheckpointRestoresEveryTableButTheRepeatRectangles)
{
    native_wide_16_9();
    tag_everything();
    if (!gpu_pass_checkpoint_save()) GTEST_SKIP() << "the GPU section is too large for a checkpoint here";
    // Imitates a pass that loses every tag, so whatever is found after the restore must have come
    // from the checkpoint.
    clear_tables();
    put_packet(kPacket + 0x400, kRect);
    gpu_ws_tag_repeat_rect(kPacket + 0x400, 64); // written during the pass
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(used_slots(ws_hud_anchor_tags), 1);
    EXPECT_EQ(used_slots(ws_background_tags), 1);
    EXPECT_EQ(used_slots(ws_reveal_clear_tags), 1);
    EXPECT_EQ(used_slots(ws_screen_mask_tags), 1);
    EXPECT_EQ(used_slots(ws_radial_screen_mask_tags), 1);
    EXPECT_EQ(used_slots(ws_feedback_rect_tags), 1);
    EXPECT_EQ(keyed_slots(ws_tags), 1);
    EXPECT_NE(gpu_ws_find_role(kPacket & 0x1FFFFFu), nullptr);
    // The saved repeat tag and the one made during the pass have different slots, 129 and 1. Had
    // the saved one returned as well, the count would be 2.
    ASSERT_EQ(used_slots(ws_repeat_rect_tags), 1); // the pass's own tag stays, the saved one is not back
    EXPECT_EQ(ws_repeat_rect_tags[((kPacket + 0x404) & 0x1FFFFFu) >> 2 & 255u].value, 64u);
}

// The bytes of every table the pass checkpoint guards, in one image.
std::vector<u8> guarded_tables_image()
{
    // Comparing raw bytes also covers free slots and fields no lookup reads. The repeat rectangles
    // are left out because the checkpoint does not restore them.
    std::vector<u8> image;
    // Takes the array by reference, so sizeof gives the size of the whole table. Passed by value
    // it would decay to a pointer and a few bytes would be copied.
    const auto append = [&](const auto &table) {
        const u8 *bytes = reinterpret_cast<const u8 *>(table);
        image.insert(image.end(), bytes, bytes + sizeof table);
    };
    append(ws_tags);
    append(ws_hud_anchor_tags);
    append(ws_background_tags);
    append(ws_reveal_clear_tags);
    append(ws_screen_mask_tags);
    append(ws_radial_screen_mask_tags);
    append(ws_feedback_rect_tags);
    append(ws_primitive_roles);
    return image;
}

// Tags n packets of each kind 64 bytes apart from base: their slots lie 16 apart, over many pages
// of every table.
void tag_spread(u32 base, int n)
{
    // Triangles, quads and rectangles start 0x8000 apart, so they do not overlap while n stays
    // below 512. In the table of 256 slots the positions repeat after 16 packets, so larger counts
    // also exercise replacement there.
    for (int i = 0; i < n; i++) {
        const u32 packet = base + 0x40u * static_cast<u32>(i);
        put_packet(packet, kTriangle);
        gpu_ws_tag_hud_prim(packet, 0);
        gpu_ws_tag_background_prim(packet);
        gpu_ws_tag_world_primitive(packet, 1);
        psx_ws_sprite_tag(packet, nullptr);
        put_packet(packet + 0x8000, kMaskQuad);
        gpu_ws_tag_screen_mask_quad(packet + 0x8000);
        gpu_ws_tag_radial_screen_mask_quad(packet + 0x8000, 1.5f);
        put_packet(packet + 0x10000, kRect);
        gpu_ws_tag_black_reveal_rect(packet + 0x10000);
        gpu_ws_tag_feedback_rect(packet + 0x10000);
    }
}

TEST_F(WsTags, ThePassCheckpointGivesBackExactlyThePartlyFilledTables)
{
    native_wide_16_9();
    tag_everything();
    tag_spread(kPacket + 0x20000, 20);
    const std::vector<u8> before = guarded_tables_image();
    if (!gpu_pass_checkpoint_save()) GTEST_SKIP() << "the GPU section is too large for a checkpoint here";
    g_frame += 5; // the pass's tags replace the saved ones where they meet
    tag_spread(kPacket + 0x20000, 60);
    // Changes the side of a HUD tag that was saved, so a restore that puts back just the missing
    // slots would leave the wrong side behind.
    gpu_ws_tag_hud_prim(kPacket, static_cast<u32>(-1));
    // Frees the guarded tables in the middle of the pass. The restore then has to cope with slots
    // that were rewritten, freed and filled again since the save.
    gpu_ws_reset_scene_state();
    tag_spread(kPacket + 0x40000, 30);
    // Makes sure the pass really altered the tables, otherwise the equality below would hold
    // without any restore.
    ASSERT_NE(guarded_tables_image(), before);
    gpu_pass_checkpoint_restore();
    // Compared inside EXPECT_TRUE, so a failure does not print the full contents of both images.
    EXPECT_TRUE(guarded_tables_image() == before);
}

// A checkpoint that is never restored must not leave its copy behind as the base for the next one.
// The second save has to hold the 40 packets tagged after the first.
TEST_F(WsTags, AKeptPassLeavesTheNextCheckpointItsOwnTables)
{
    native_wide_16_9();
    tag_spread(kPacket, 10);
    if (!gpu_pass_checkpoint_save()) GTEST_SKIP() << "the GPU section is too large for a checkpoint here";
    tag_spread(kPacket + 0x20000, 40); // kept: no restore
    const std::vector<u8> kept = guarded_tables_image();
    // Asserted and not skipped, because the first save has already shown that a checkpoint fits.
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    g_frame += 5;
    // Covers the ten packets tagged at the start and 70 more, so the restore must both bring back
    // old contents and remove new tags.
    tag_spread(kPacket, 80);
    gpu_pass_checkpoint_restore();
    EXPECT_TRUE(guarded_tables_image() == kept);
}

} // namespace
