// Native-wide presentation: the evidence the GTE and the command path leave, game mode, the
// native-4:3 decision with its latch, retained-scene hold and movie check, the wide surface's sync
// and the GTE screen-position map. The frame counter, the MDEC's answer and the renderer's wide
// surface are wrapped at link time (see the CMake file); everything else is the real module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"
#include "platform/standin_calls.h"

namespace {

// Time in these tests moves only when this is written: the wrapped frame counter below returns it,
// so the age of a stamp is the difference between two values the test chose.
u32 g_frame = 0;
int g_mdec_answer = 0;
// Keeps the argument of each question, so a test can check both the window asked for and how often
// the module asked.
std::vector<u32> g_mdec_asked;
// One string per call to the wrapped wide surface, in call order. Tests clear it before a step and
// then compare the whole log or its last entries.
std::vector<std::string> g_wide;

int g_retained = 0;
// The predicate setters take a plain function, so the answer sits in a global that a test can
// change after registering it.
int retained_scene() { return g_retained; }
int g_world = 0;
int world_scene() { return g_world; }
int g_native = 0;
int native_scene() { return g_native; }

} // namespace

extern "C" {
// The GPU's frame counter is a C++ function: its wrap goes by the mangled name.
u32 __wrap__Z16gpu_frame_numberv(void) { return g_frame; }
// The answer does not depend on n, so the window has to be checked through g_mdec_asked.
int __wrap_mdec_recently_active(u32 n)
{
    g_mdec_asked.push_back(n);
    return g_mdec_answer;
}
void __wrap_gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    g_wide.push_back("view " + std::to_string(enabled) + " " + std::to_string(shift) + " " +
                     std::to_string(pad_left) + " " + std::to_string(pad_right));
}
void __wrap_gr_wide_configure(int width, int offset)
{
    g_wide.push_back("configure " + std::to_string(width) + " " + std::to_string(offset));
}
void __wrap_gr_wide_set_target(int x) { g_wide.push_back("target " + std::to_string(x)); }
void __wrap_gr_wide_disable_target(void) { g_wide.push_back("no target"); }
}

namespace {

// GP1(08h) with a horizontal resolution of 1 is 320 pixels wide; the second value adds bit 4, the
// 24-bit colour depth.
constexpr u32 kMode320 = 0x08000001u, kMode320Depth24 = 0x08000011u;

// GP1(05h) takes x in the low 10 bits and y above them: (320, 16) gives 0x05004140. Nothing is
// masked here, so x must stay below 1024.
void display_start(u32 x, u32 y) { gpu_write_gp1(0x05000000u | x | y << 10); }
void draw_area(u32 left, u32 top, u32 right, u32 bottom)
{
    // Both corners are inclusive: left 0 and right 319 make an area 320 pixels wide.
    gpu_write_gp0(0xE3000000u | left | top << 10);
    gpu_write_gp0(0xE4000000u | right | bottom << 10);
}

class NativeWide : public ::testing::Test {
protected:
    void SetUp() override
    {
        // High enough that ages taken off it, such as f() - 46, stay positive, and far from the
        // initial stamps of -1000.
        g_frame = 5000;
        gpu_init();
        gpu_ws_config_reset();
        unsetenv("PSX_WS_FORCE_2D");
        // Has to follow the unsetenv, because the module takes the variable in again only on this
        // call. TearDown just clears the variable and leaves the call to the next SetUp.
        ws_native_wide_switches_reset();
        gpu_ws_reset_scene_state();
        ws_fb_n = 0;
        standin_calls_reset();
        g_mdec_answer = 0;
        g_retained = g_world = g_native = 0;
        gpu_write_gp1(kMode320);
        // The horizontal range is 0xC60 - 0x260 = 2,560 video clocks: 320 pixels at 8 clocks each,
        // and 256 pixels at 10 clocks when a test changes the mode.
        gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
        gpu_write_gp1(0x03000000u); // display on
        // The logs are emptied last, since the GP1 commands above can themselves reach the wide
        // surface.
        g_mdec_asked.clear();
        g_wide.clear();
    }
    void TearDown() override
    {
        gpu_ws_config_reset();
        unsetenv("PSX_WS_FORCE_2D");
        ws_fb_n = 0;
        standin_calls_reset();
    }

    // Stamps are signed and can be negative, so the frame is compared as a signed number too.
    static s32 f() { return static_cast<s32>(g_frame); }
    // The last argument is the mode: 2 is native wide and 1 is squeeze.
    static void wide_16_9() { gpu_ws_configure(16, 9, 0, 0, 2); }
    // Game mode from a sprite tag of this frame, so that the evidence decides.
    static void tagged_now() { ws_last_tag_stamp = f(); }
    // The backdrop coverage set its veto at this frame, its latest short one.
    static void veto_from(s32 frame)
    {
        ws_bdx.result.veto = ws_bdx.result.prev_short = 1;
        // Both frames are equal because the veto counts only while its frame is the latest short
        // one; a test that wants it overtaken changes last_short afterwards.
        ws_bdx.result.veto_frame = ws_bdx.result.last_short = frame;
    }
    // Renews the tag along with the frame. Without it the frame would lose game mode and be native
    // for that reason alone, hiding what the latch or the veto decided.
    static int native_at(u32 frame)
    {
        g_frame = frame;
        tagged_now();
        return gpu_ws_present_native_43();
    }
};

// ---- The wide surface ----

TEST_F(NativeWide, FourThreeGivesNoOffsetAndNoWideTargetButModeTwoStillTargetsAWideFrame)
{
    display_start(0, 0);
    draw_area(0, 0, 319, 239);
    g_wide.clear();
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(g_wide, (std::vector<std::string>{"view 0 0 0 0", "no target"}));

    g_wide.clear();
    gpu_ws_set_full_2d(1); // a game-mode frame, wide by configuration
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(ws_native_wide_active(), 1);
    EXPECT_EQ(g_wide, (std::vector<std::string>{"configure 320 0", "target 0"}));
}

TEST_F(NativeWide, SixteenNineTargetsTheDisplayThenARecordedBufferThenNothing)
{
    display_start(640, 0);
    display_start(64, 0); // the held buffers are 640 and 64; the picture is at 64
    gpu_ws_set_full_2d(1);
    wide_16_9();
    // (12 * 320 + 36) / 72 = 53.8, truncated to 53.
    EXPECT_EQ(ws_nw_offset(), 53);

    g_wide.clear();
    draw_area(64, 0, 383, 239); // overlaps the displayed rectangle
    ASSERT_GE(g_wide.size(), 2u);
    // The width is the display plus the offset on both sides: 320 + 2 * 53 = 426. The configure
    // call comes just before the target, hence the second entry from the end.
    EXPECT_EQ(g_wide[g_wide.size() - 2], "configure 426 53");
    EXPECT_EQ(g_wide.back(), "target 64");

    g_wide.clear();
    draw_area(640, 0, 959, 239); // off the picture, at a held buffer
    EXPECT_EQ(g_wide.back(), "target 640");

    g_wide.clear();
    // 700 to 1019 overlaps the buffer held at 640, yet gets no target: overlap is enough for the
    // displayed picture but not for a held buffer.
    draw_area(700, 0, 1019, 239); // neither
    EXPECT_EQ(g_wide.back(), "no target");
}

TEST_F(NativeWide, DisplayCommandsKeepTheWideSurfaceInStep)
{
    gpu_ws_set_full_2d(1);
    wide_16_9();
    // All of VRAM, so the draw area overlaps the picture wherever the commands below move it.
    draw_area(0, 0, 1023, 511);
    g_wide.clear();
    display_start(320, 0);
    EXPECT_EQ(g_wide.back(), "target 320") << "GP1(05h) moved the picture";
    g_wide.clear();
    gpu_write_gp1(0x08000000u); // 256 pixels: offset (12*256 + 36) / 72 = 43
    ASSERT_GE(g_wide.size(), 2u);
    EXPECT_EQ(g_wide[g_wide.size() - 2], "configure 342 43");
    g_wide.clear();
    gpu_write_gp1(0x03000001u); // display off: no shown picture, and 0 is not a held buffer
    ASSERT_FALSE(g_wide.empty());
    EXPECT_EQ(g_wide.back(), "no target");
}

// ---- Movies ----

TEST_F(NativeWide, ATwentyFourBitOrMovieFrameIsNativeEvenInA3dScene)
{
    wide_16_9();
    gpu_ws_set_full_2d(1); // game mode, and wide by configuration
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // Exactly one question, with a window of 30. The second call in the same frame must reuse the
    // answer.
    ASSERT_EQ(g_mdec_asked, (std::vector<u32>{30u}));
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(g_mdec_asked.size(), 1u) << "the movie check runs once per frame";

    // The movie check is kept for the frame, so the new MDEC answer can only show after the
    // counter moves.
    g_frame++;
    g_mdec_answer = 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the MDEC decoded colour within 30 periods";
    EXPECT_EQ(ws_native_wide_active(), 0);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(g_mdec_asked.size(), 2u);

    g_frame++;
    // With the MDEC silent again, the 24-bit depth alone has to make the frame native.
    g_mdec_answer = 0;
    gpu_write_gp1(kMode320Depth24);
    // Notes of one frame add up: 3 * 600 = 1,800 vertices, far above the 512 of a full load.
    for (int i = 0; i < 3; i++) psx_ws_note_gte_project(3 * 200); // a full 3D load
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(g_mdec_asked.size(), 2u) << "a 24-bit display needs no MDEC question";
}

// ---- GTE evidence ----

TEST_F(NativeWide, GteNotesStampFramesAtTheirThresholds)
{
    struct Case {
        u32 vertices;
        bool world_scale, world3d, gte;
    };
    // Each threshold appears with the value just below it: 3 vertices for the GTE stamp, 48 for a
    // 3D world and 512 for the world scale.
    const Case cases[] = {
        {2, false, false, false}, {3, false, false, true},  {47, false, false, true},
        {48, false, true, true},  {511, false, true, true}, {512, true, true, true},
    };
    gpu_ws_set_gte_game_mode(1);
    for (const Case &c : cases) {
        // A new frame starts the count from zero, and stamps left by the case before can no longer
        // equal f().
        g_frame += 10;
        // Split in two so that the threshold is reached by the sum of the frame and not by one
        // call: 48 arrives as 47 and 1.
        psx_ws_note_gte_project(c.vertices - 1);
        psx_ws_note_gte_project(1);
        EXPECT_EQ(ws_gte_count, static_cast<s32>(c.vertices));
        // Entry 0 moves on any frame that reaches the threshold; entry 1, tested below, needs the
        // frame before it to reach it as well.
        EXPECT_EQ(ws_world_scale[0] == f(), c.world_scale) << c.vertices;
        EXPECT_EQ(ws_last_world3d_stamp == f(), c.world3d) << c.vertices;
        EXPECT_EQ(ws_last_gte_stamp == f(), c.gte) << c.vertices;
    }
    gpu_ws_set_gte_game_mode(0);
    g_frame += 10;
    psx_ws_note_gte_project(600);
    EXPECT_NE(ws_last_gte_stamp, f()) << "the GTE stamp needs GTE game mode";
}

TEST_F(NativeWide, SustainedStampsMoveOnlyOnConsecutiveFramesAndAGapForgetsTheCount)
{
    psx_ws_note_gte_project(600);
    const s32 first = f();
    // One heavy frame is not enough for the sustained stamps, as no frame came directly before it.
    EXPECT_NE(ws_world_scale[1], first);
    EXPECT_NE(ws_sust_world3d_stamp, first);
    g_frame++;
    psx_ws_note_gte_project(600);
    EXPECT_EQ(ws_gte_prev_verts, 600);
    EXPECT_EQ(ws_world_scale[1], first + 1);
    EXPECT_EQ(ws_sust_world3d_stamp, first + 1);
    psx_ws_note_gte_project(600); // the same frame again moves nothing
    EXPECT_EQ(ws_world_scale[1], first + 1);

    // Frame first + 2 gets no notes. At first + 3 the previous count is therefore 0, the immediate
    // stamp moves and the sustained ones stay at first + 1.
    g_frame += 2; // a gap
    psx_ws_note_gte_project(600);
    EXPECT_EQ(ws_gte_prev_verts, 0);
    EXPECT_EQ(ws_world_scale[0], first + 3);
    EXPECT_EQ(ws_world_scale[1], first + 1);
    EXPECT_EQ(ws_sust_world3d_stamp, first + 1);
}

// ---- Game mode ----

TEST_F(NativeWide, AConfiguredGameplayGateDecidesGameModeAlone)
{
    u8 *ram = memory_get_ram_ptr();
    u32 saved = 0, word = 7;
    // Guest RAM outlives the test, so the word is put back at the end. Only EXPECT is used in
    // between, since a failed ASSERT would return before the restore.
    std::memcpy(&saved, ram + 0x3000, 4);
    std::memcpy(ram + 0x3000, &word, 4);
    // The word 7 matches the second entry, so the whole list has to be searched. The 6 used later
    // lies between the two and must not match as if they were a range.
    const u32 values[2] = {5, 7};
    gpu_ws_set_gameplay_state_gate(0x80003000u, values, 2);
    EXPECT_EQ(ws_game_mode(), 1) << "the word matches, nothing else is needed";
    word = 6;
    std::memcpy(ram + 0x3000, &word, 4);
    gpu_ws_set_full_2d(1);
    tagged_now();
    EXPECT_EQ(ws_game_mode(), 0) << "a mismatch beats full 2D and a fresh tag";

    psx_mod_set_world_scene_predicate(world_scene);
    g_world = 1;
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_game_mode(), 0) << "the world predicate counts in mode 2 only";
    wide_16_9();
    EXPECT_EQ(ws_game_mode(), 1) << "a world scene wins in mode 2";
    std::memcpy(ram + 0x3000, &saved, 4);
}

TEST_F(NativeWide, WithoutAGateGameModeComesFromTwoDOrGteOrATag)
{
    EXPECT_EQ(ws_game_mode(), 0);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(ws_game_mode(), 1);
    gpu_ws_set_full_2d(0);

    // "1" and "10" both switch it on and "0" does not, so the variable is not compared with one
    // exact string.
    for (const char *value : {"1", "10"}) {
        setenv("PSX_WS_FORCE_2D", value, 1);
        ws_native_wide_switches_reset();
        EXPECT_EQ(ws_game_mode(), 1) << value;
    }
    setenv("PSX_WS_FORCE_2D", "0", 1);
    ws_native_wide_switches_reset();
    EXPECT_EQ(ws_game_mode(), 0);

    ws_last_gte_stamp = f() - 45;
    EXPECT_EQ(ws_game_mode(), 0) << "GTE activity needs GTE game mode";
    gpu_ws_set_gte_game_mode(1);
    EXPECT_EQ(ws_game_mode(), 1) << "three vertices within 45 frames";
    ws_last_gte_stamp = f() - 46;
    EXPECT_EQ(ws_game_mode(), 0);
    // GTE game mode goes off again so that the tag alone decides below.
    gpu_ws_set_gte_game_mode(0);

    ws_last_tag_stamp = f() - 2;
    EXPECT_EQ(ws_game_mode(), 1) << "a sprite tag within 2 frames";
    ws_last_tag_stamp = f() - 3;
    EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(NativeWide, StampsStartLongAgoAndAFutureStampIsNeverRecent)
{
    // Frame 0 is the critical one: stamps starting at 0 would make it look as if a tag had just
    // been seen.
    g_frame = 0;
    gpu_ws_reset_scene_state();
    for (const s32 stamp : {ws_world_scale[0], ws_world_scale[1], ws_last_world3d_stamp, ws_sust_world3d_stamp,
                            ws_last_gte_stamp, ws_last_ovh_stamp, ws_sust_ovh_stamp, ws_last_tag_stamp})
        EXPECT_EQ(stamp, -1000);
    EXPECT_EQ(ws_game_mode(), 0);

    g_frame = 100;
    // The age is 100 - 101 = -1, which a plain "at most 2" test would accept; a stamp ahead of the
    // frame has to be refused separately.
    ws_last_tag_stamp = 101;
    EXPECT_EQ(ws_game_mode(), 0) << "a tag one frame ahead (after a rollback) is not recent";
    wide_16_9();
    ws_sust_ovh_stamp = 101;
    // A tag of the current frame gives game mode, leaving the future overhang as the only thing
    // that could make the frame wide.
    ws_last_tag_stamp = 100;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "nor is overhang ahead of the frame";
}

// ---- The latch ----

TEST_F(NativeWide, OverhangWithinSixFramesGivesWideAndConfirms)
{
    wide_16_9();
    ws_sust_ovh_stamp = f() - 6;
    EXPECT_EQ(native_at(g_frame), 0);
    EXPECT_EQ(ws_scene_latch[WS_LATCH_WORLD], 1);
    EXPECT_EQ(ws_scene_latch[WS_LATCH_CONFIRM], f());
    EXPECT_EQ(ws_native_wide_active(), 1);
    EXPECT_EQ(ws_nw_offset(), 53);

    // Drops the world latched above, which would otherwise keep the frame wide despite the old
    // overhang.
    gpu_ws_reset_scene_state();
    ws_sust_ovh_stamp = f() - 7;
    EXPECT_EQ(native_at(g_frame), 1) << "no latched world, old overhang";
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(native_at(g_frame), 1) << "asked again in the same frame";

    gpu_ws_reset_scene_state();
    g_frame++;
    // Asked directly and not through native_at, so that no tag is written and game mode stays off.
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "front end (no game mode) is native";
}

// The confirmation is renewed while the last 48-vertex frame is at most 2 frames back, and holds
// for 6 frames after that: with F the last such frame the scene is wide through F + 8 and native
// from F + 9.
TEST_F(NativeWide, TheWorldLatchOutlastsTheLast3dFrameByEightFrames)
{
    wide_16_9();
    const u32 start = 100, last_3d = 110;
    g_frame = start;
    // Overhang at 100 is recent only through 106. From there the 48-vertex frames carry the latch
    // to 110, renew it through 112 and leave it valid through 118, so 119 is the first native
    // frame.
    ws_sust_ovh_stamp = static_cast<s32>(start); // overhang latches the world at the start
    for (u32 frame = start; frame <= 125; frame++) {
        g_frame = frame;
        // Noted before the decision, because the frame's own 3D load counts as evidence for it. 48
        // vertices are a 3D world but not the 512 of a fresh load.
        if (frame <= last_3d) psx_ws_note_gte_project(48);
        const int expected = frame <= last_3d + 8 ? 0 : 1;
        EXPECT_EQ(native_at(frame), expected) << "frame F + " << static_cast<int>(frame - last_3d);
    }
}

TEST_F(NativeWide, ARollbackDropsTheLatchedWorld)
{
    wide_16_9();
    // Seen from frame 150 this stamp lies 50 frames ahead, so the overhang cannot give wide after
    // the rollback.
    ws_sust_ovh_stamp = 200;
    EXPECT_EQ(native_at(200), 0);
    ASSERT_EQ(ws_scene_latch[WS_LATCH_WORLD], 1);
    // Back to frame 150, where a recent 3D frame would otherwise renew the latched world.
    ws_last_world3d_stamp = 149;
    EXPECT_EQ(native_at(150), 1);
    EXPECT_EQ(ws_scene_latch[WS_LATCH_WORLD], 0);
    EXPECT_EQ(ws_scene_latch[WS_LATCH_FRAME], 150);
}

TEST_F(NativeWide, TheBackdropVetoNeedsRecentOverhangAndAFresh3dLoad)
{
    wide_16_9();
    struct Case {
        s32 overhang_age, world_scale_age;
        int native;
    };
    // With the veto set, wide needs overhang at most 6 frames old and a sustained 512-vertex load
    // at most 2 frames old; the second and third cases each miss one of them by a frame.
    const Case cases[] = {{6, 2, 0}, {6, 3, 1}, {7, 0, 1}, {0, 0, 0}};
    for (const Case &c : cases) {
        gpu_ws_reset_scene_state();
        g_frame += 20;
        veto_from(f());
        ws_sust_ovh_stamp = f() - c.overhang_age;
        ws_world_scale[1] = f() - c.world_scale_age;
        // A latched world, renewed by a 3D frame, would keep the general case wide.
        ws_scene_latch[WS_LATCH_WORLD] = 1;
        ws_last_world3d_stamp = f();
        EXPECT_EQ(native_at(g_frame), c.native) << c.overhang_age << " " << c.world_scale_age;
    }
}

// The decision sees the veto while its frame is the latest short one and at most 6 frames back:
// recent overhang without a fresh 3D load then gives a native frame, which is wide without it.
TEST_F(NativeWide, TheBackdropVetoCountsForSixFramesFromTheLatestShortFrame)
{
    wide_16_9();
    struct Case {
        const char *name;
        s32 veto_age, last_short_age;
        int native;
    };
    const Case cases[] = {{"fresh", 0, 0, 1},
                          {"six back", 6, 6, 1},
                          {"seven back", 7, 7, 0},
                          {"a later short frame", 6, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_ws_reset_scene_state();
        g_frame += 20;
        veto_from(f() - c.veto_age);
        ws_bdx.result.last_short = f() - c.last_short_age;
        // Ages 6 and 3 are the pair that the table above shows native under a live veto, so the
        // result tells whether the veto counted.
        ws_sust_ovh_stamp = f() - 6;
        ws_world_scale[1] = f() - 3;
        ws_scene_latch[WS_LATCH_WORLD] = 1;
        ws_last_world3d_stamp = f();
        EXPECT_EQ(native_at(g_frame), c.native);
    }
}

// ---- The retained scene ----

TEST_F(NativeWide, ARetainedSceneKeepsItsFirstDecisionWhileThePredicateHoldsIt)
{
    wide_16_9();
    display_start(0, 0);
    psx_mod_set_retained_scene_predicate(retained_scene);
    g_retained = 1;
    ws_sust_ovh_stamp = f();
    EXPECT_EQ(native_at(g_frame), 0) << "wide by overhang";
    EXPECT_EQ(s_ws_scene_hold[WS_HOLD_AREA_KEY], 0);
    EXPECT_EQ(s_ws_scene_hold[WS_HOLD_HELD], 1);
    // Twenty frames on, overhang and confirmation have both run out, so only the hold can still
    // give wide.
    EXPECT_EQ(native_at(g_frame + 20), 0) << "the evidence is gone but the decision is held";

    g_retained = 2;
    EXPECT_EQ(native_at(g_frame + 1), 0) << "2 holds over an unchanged display area";
    display_start(320, 16);
    EXPECT_EQ(native_at(g_frame + 1), 1) << "2 over another display area decides anew";
    EXPECT_EQ(s_ws_scene_hold[WS_HOLD_HELD], 0);

    g_retained = 1;
    EXPECT_EQ(native_at(g_frame + 1), 1);
    // The key is y above 10 bits of x: 16 * 1,024 + 320 = 16,704.
    EXPECT_EQ(s_ws_scene_hold[WS_HOLD_AREA_KEY], 16 << 10 | 320);
    ws_sust_ovh_stamp = f();
    EXPECT_EQ(native_at(g_frame), 1) << "held native although the evidence says wide";
    // Ending the hold also pushes the stamps far back, so even the overhang written for this very
    // frame no longer counts.
    g_retained = 0;
    EXPECT_EQ(native_at(g_frame), 1) << "another answer forgets the 3D evidence of the held scene";
    EXPECT_LT(ws_sust_ovh_stamp, f() - 900);
}

TEST_F(NativeWide, AMovieFrameResetsTheHoldToNativeAndNotHeld)
{
    wide_16_9();
    psx_mod_set_retained_scene_predicate(retained_scene);
    g_retained = 1;
    ws_sust_ovh_stamp = f();
    EXPECT_EQ(native_at(g_frame), 0);
    g_mdec_answer = 1;
    EXPECT_EQ(native_at(g_frame + 1), 1);
    // The hold stays valid but now records a native decision that is not held, so the wide one
    // from before the movie cannot come back through it.
    EXPECT_EQ(s_ws_scene_hold[WS_HOLD_VALID], 1);
    EXPECT_EQ(s_ws_scene_hold[WS_HOLD_NATIVE], 1);
    EXPECT_EQ(s_ws_scene_hold[WS_HOLD_HELD], 0);
}

// ---- The GTE screen-position map ----

TEST_F(NativeWide, TheGteMapKeepsSqueezedPositionsForEightFrames)
{
    gpu_ws_set_full_2d(1); // squeezed frames of the game, not native 4:3 ones
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_note_gte_sxy(100, -50);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(100, -50), 0) << "tracking off";
    // Any nonzero argument reads back as 1.
    EXPECT_EQ(gpu_ws_set_gte_sxy_tracking(5), 1);
    gpu_ws_note_gte_sxy(100, -50);
    gpu_ws_note_gte_sxy(-3, 255);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(100, -50), 1);
    // 1,124 wraps to 100 modulo 1,024, and 462 is -50 modulo 512, so both name the same entry.
    EXPECT_EQ(gpu_ws_gte_sxy_recent(100 + 1024, -50 + 512), 1) << "x is 10 bits, y 9 bits, both signed";
    EXPECT_EQ(gpu_ws_gte_sxy_recent(1021, -257), 1) << "(-3, 255) read back through the wrap";
    EXPECT_EQ(gpu_ws_gte_sxy_recent(101, -50), 0);
    g_frame += 8;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(100, -50), 1);
    g_frame++;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(100, -50), 0);

    gpu_ws_set_native_scene_predicate(native_scene);
    g_native = 1;
    gpu_ws_note_gte_sxy(7, 7);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(7, 7), 0) << "not in a native-4:3 frame";
    g_native = 0;
    // A new position is used, since an entry noted earlier could still answer for its own.
    wide_16_9();
    gpu_ws_note_gte_sxy(8, 8);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(8, 8), 0) << "only in squeeze mode";
}

} // namespace
