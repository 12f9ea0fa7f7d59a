// Widescreen diagnostics: the debug record filled from the widescreen state, the per-frame latch
// of the backdrop debug selection, and the primitive census the GP0 command path records with its
// switch, allocation failure and CSV dump (into a captures folder made per test). The frame
// counter is wrapped at link time (see the CMake file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../gpu/recording_backend.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_config.h"
#include "geometry/ws_diagnostics.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_render_state.h"
#include "geometry/ws_tags.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "host/host_frame.h"
#include "host/present_shot.h"
#include "mods/mod_api.h"
#include "tests/geometry/gp0_command_support.h"

namespace {

// The frame number the wrapped counter returns. Tests assign it directly, to stamp census entries
// with known frames or to make a tag grow old without running real frames.
u32 g_frame = 0;

} // namespace

extern "C" {
// The GPU's frame counter is a C++ function: its wrap goes by the mangled name.
u32 __wrap__Z16gpu_frame_numberv(void) { return g_frame; }
}

namespace {

using namespace gp0_test;

// The address of a packet's head word. The command itself starts one word later, so a tag is
// placed on kPacket while a draw that should find it names kPacket + 4 as its source.
constexpr u32 kPacket = 0x80010000u;
constexpr u32 kAnchorWord = 0x800F0000u;

// The scene predicate is a plain function pointer and carries no state of its own, so its answer
// sits in this global, which SetUp puts back to 0.
int g_native_scene = 0;
int native_scene() { return g_native_scene; }

// The state these tests touch is global to the process, so SetUp and TearDown both put it back. A
// test that changes a global neither of them resets has to restore it itself.
class WsDiagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_frame = 5000;
        g_native_scene = 0;
        start_wide_320x240_frame(clear_tables);
        gp0_next_source_addr = -1;
        clear_recorded_calls();
        // Starts each test without a ring and with the sequence at 0. The first draw then has to
        // allocate, which the allocation failure test depends on, and entry numbers can be checked
        // from 0.
        free_census();
        ws_census_on = 1;
        // The process id keeps test processes that run side by side out of each other's folder. An
        // id can come round again, so leftovers under the same name are removed before the folder
        // is made.
        captures_ = std::filesystem::path(::testing::TempDir()) / ("ws_census_" + std::to_string(getpid()));
        std::filesystem::remove_all(captures_);
        std::filesystem::create_directories(captures_);
        present_shot_set_captures_dir(captures_.c_str());
    }
    void TearDown() override
    {
        gpu_ws_config_reset();
        gpu_ws_set_native_scene_predicate(nullptr);
        ws_native_wide_switches_reset();
        ws_backdrop_reset();
        gpu_ws_reset_scene_state();
        clear_tables();
        gp0_cmd_source_addr = -1;
        gp0_next_source_addr = -1;
        g_ws_bd_from_interp = 0;
        // A null allocator selects the normal one again. Without this, the allocator that fails on
        // purpose would stay in place for the next test and switch its census off at the first
        // draw.
        ws_census_set_alloc(nullptr);
        free_census();
        ws_census_on = 1;
        ws_bd_selection = WsBackdropSelection{};
        ws_margin_override = -1;
        ws_activation_guard_pixels = 0;
        // The captures setting is moved away before the folder is deleted, so it does not go on
        // naming a folder that is gone.
        present_shot_set_captures_dir("captures");
        std::filesystem::remove_all(captures_);
    }

    static void free_census()
    {
        // The ring is released with std::free, so an allocator given to ws_census_set_alloc must
        // return null or memory that free accepts. Pointer and sequence are cleared together, so
        // the count never speaks for entries of a released ring.
        std::free(ws_census);
        ws_census = nullptr;
        ws_census_seq = 0;
    }
    // One drawing command through the GP0 port, gathered from the given packet.
    static void draw(u32 packet, const std::vector<u32> &words)
    {
        // The source has to be set before the first word is written, and it goes back to -1,
        // meaning no source, afterwards. The cast turns a packet address of 0xFFFFFFFF into that
        // same -1, which is how a test draws without a known source.
        gp0_next_source_addr = static_cast<s32>(packet);
        for (u32 w : words) gpu_write_gp0(w);
        gp0_next_source_addr = -1;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file. A test that
    // needs to know whether the file exists must ask the filesystem.
    std::string read(const std::string &name) const
    {
        std::ifstream in(captures_ / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path captures_;

    static void clear_tables()
    {
        clear_table(ws_tags);
        clear_table(ws_background_tags);
        clear_table(ws_hud_anchor_tags);
        clear_table(ws_primitive_roles);
    }
    static void native_wide(int num = 16, int den = 9) { gpu_ws_configure(num, den, kAnchorWord, 0, 2); }
};


// Dumps are compared with this text exactly, so a column added, renamed or moved must change here
// and in the expected rows. The order is that of the fields in WsCensusRecord.
const char kHeader[] = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";

// ---- The debug record ----

// Offsets worked out from the field list: sixteen i32 (view_padding takes two), the u64 frame, seven
// u32, then the auto-UI, aspect-cone, angle and backdrop groups on their natural alignment.
static_assert(offsetof(GpuWsDebugInfo, configured) == 0);
static_assert(offsetof(GpuWsDebugInfo, active) == 4);
static_assert(offsetof(GpuWsDebugInfo, game_mode) == 8);
static_assert(offsetof(GpuWsDebugInfo, present_native_43) == 12);
static_assert(offsetof(GpuWsDebugInfo, x_margin) == 16);
static_assert(offsetof(GpuWsDebugInfo, activation_margin) == 20);
static_assert(offsetof(GpuWsDebugInfo, squash) == 24 && sizeof(GpuWsDebugInfo::squash) == 8);
static_assert(offsetof(GpuWsDebugInfo, mode) == 32);
static_assert(offsetof(GpuWsDebugInfo, nw_extra) == 36);
static_assert(offsetof(GpuWsDebugInfo, view_anchor) == 40);
static_assert(offsetof(GpuWsDebugInfo, view_left) == 44);
static_assert(offsetof(GpuWsDebugInfo, view_right) == 48);
static_assert(offsetof(GpuWsDebugInfo, view_shift) == 52);
static_assert(offsetof(GpuWsDebugInfo, view_padding) == 56 && sizeof(GpuWsDebugInfo::view_padding) == 8);
static_assert(offsetof(GpuWsDebugInfo, cur_frame) == 64 && sizeof(GpuWsDebugInfo::cur_frame) == 8);
static_assert(offsetof(GpuWsDebugInfo, bg2d_generations) == 72);
static_assert(offsetof(GpuWsDebugInfo, last_tag_frame) == 76);
static_assert(offsetof(GpuWsDebugInfo, last_3d_frame) == 80);
static_assert(offsetof(GpuWsDebugInfo, gte_verts) == 84);
static_assert(offsetof(GpuWsDebugInfo, last_world3d_frame) == 88);
static_assert(offsetof(GpuWsDebugInfo, ovh_prims) == 92);
static_assert(offsetof(GpuWsDebugInfo, last_ovh_frame) == 96);
// last_ovh_frame ends at byte 100, so four bytes of padding come before this group. From here the
// groups follow without gaps: 104 + 32 = 136, 136 + 80 = 216, 216 + 24 = 240 and 240 + 64 = 304,
// the size of the whole record.
static_assert(offsetof(GpuWsDebugInfo, auto_ui) == 104 && sizeof(GpuWsAutoUiDebug) == 32);
static_assert(offsetof(GpuWsAutoUiDebug, ot_rank) == 12 && offsetof(GpuWsAutoUiDebug, candidates) == 16);
static_assert(offsetof(GpuWsDebugInfo, aspect_cone) == 136 && sizeof(GpuWsAspectConeDebug) == 80);
static_assert(offsetof(GpuWsAspectConeDebug, queue_reject) == 56);
static_assert(offsetof(GpuWsAspectConeDebug, queue_highwater) == 64);
static_assert(offsetof(GpuWsDebugInfo, terrain_angle) == 216 && sizeof(GpuWsTerrainAngleDebug) == 24);
static_assert(offsetof(GpuWsTerrainAngleDebug, max_vanilla) == 16);
static_assert(offsetof(GpuWsDebugInfo, backdrop) == 240 && sizeof(GpuWsBackdropDebug) == 64);
static_assert(offsetof(GpuWsBackdropDebug, last_short) == 12);
static_assert(offsetof(GpuWsBackdropDebug, x) == 24);
static_assert(offsetof(GpuWsBackdropDebug, reveal) == 32);
static_assert(offsetof(GpuWsBackdropDebug, right_pct) == 44);
static_assert(offsetof(GpuWsBackdropDebug, evaluations) == 48);
static_assert(sizeof(GpuWsDebugInfo) == 304);

TEST_F(WsDiagnostics, ANullRecordIsIgnoredAndARatioOfOneIsNeitherConfiguredNorActive)
{
    gpu_ws_get_debug(nullptr);
    gpu_ws_configure(4, 3, kAnchorWord, 0, 1); // squeeze mode at 4:3: ratio 1/1
    GpuWsDebugInfo info;
    // The record starts out filled with a non-zero pattern, so the zeros expected below show that
    // the call wrote those fields and did not merely leave them alone.
    std::memset(&info, 0xA5, sizeof info);
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.configured, 0);
    EXPECT_EQ(info.active, 0);
    EXPECT_EQ(info.squash[0], 1);
    EXPECT_EQ(info.squash[1], 1);
    EXPECT_EQ(info.mode, 1);
}

TEST_F(WsDiagnostics, TheActivationMarginAddsTheGuardOnlyToAPositiveMargin)
{
    native_wide();
    ws_activation_guard_pixels = 6;
    struct Case {
        // With a guard of 6, margins 10 and 1 become 16 and 7, but 0 stays 0 instead of becoming
        // 6. An override of 0 is a real margin of zero, unlike the -1 that TearDown stores.
        int override_pixels, margin, activation;
    } cases[] = {{10, 10, 16}, {1, 1, 7}, {0, 0, 0}};
    for (const Case &c : cases) {
        ws_margin_override = c.override_pixels;
        GpuWsDebugInfo info{};
        gpu_ws_get_debug(&info);
        EXPECT_EQ(info.x_margin, c.margin) << c.override_pixels;
        EXPECT_EQ(info.activation_margin, c.activation) << c.override_pixels;
    }
}

TEST_F(WsDiagnostics, TheNativeWideExtraIsTwiceTheSideOffsetOnlyInModeTwoOutsideNative43Frames)
{
    GpuWsDebugInfo info{};
    // The side offset is ((16·3 - 9·4)·320 + 36) / 72 = 3876 / 72, which integer division cuts to
    // 53. The extra width covers both sides, hence 106.
    native_wide(); // 16:9 over 320 columns: 53 a side
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.nw_extra, 106);
    EXPECT_EQ(info.present_native_43, 0);

    gpu_ws_set_native_scene_predicate(native_scene);
    g_native_scene = 1;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.present_native_43, 1);
    EXPECT_EQ(info.nw_extra, 0);
    EXPECT_EQ(info.active, 0);
    // The predicate stays installed, so its answer has to return to 0 here. Otherwise the squeeze
    // part below would still be judged as a native 4:3 frame.
    g_native_scene = 0;

    gpu_ws_configure(16, 9, kAnchorWord, 0, 1); // squeeze
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.nw_extra, 0);
    EXPECT_EQ(info.active, 1);
}

TEST_F(WsDiagnostics, TheBackdropExtentIsZeroWhileNoRectangleWasSeen)
{
    ws_bdx.result.min_x = -40;
    ws_bdx.result.max_x = 300;
    GpuWsDebugInfo info{};
    // The limits stay at -40 and 300 throughout and only the rectangle count changes. With a count
    // of 0 the record reports 0 to 0, so limits that belong to no rectangle are not passed off as
    // a measurement.
    ws_bdx.result.rects = 0;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.backdrop.x[0], 0);
    EXPECT_EQ(info.backdrop.x[1], 0);
    ws_bdx.result.rects = 2;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.backdrop.x[0], -40);
    EXPECT_EQ(info.backdrop.x[1], 300);
}

TEST_F(WsDiagnostics, AScriptedNativeWideSceneFillsEveryField)
{
    native_wide(); // mode 2, 16:9: no squeeze (ratio 1/1), 53 columns a side
    gpu_ws_set_activation_guard_pixels(4);
    // The value lies above 32 bits on purpose: a copy through a u32 would give 5000, the same as
    // the wrapped counter, and the check of cur_frame would catch it.
    s_frame_count = 0x100001388ull; // low 32 bits 5000
    g_bg2d_host_generation = 9;
    ws_last_tag_stamp = 4999;
    ws_last_3d_stamp = 4990;
    ws_gte_prev_verts = 700;
    ws_last_world3d_stamp = 4991;
    ws_ovh_prev = 4;
    ws_last_ovh_stamp = 4998;
    gpu_ws_set_auto_ui_squash(1);
    ws_auto_ui_candidate_count = 12;
    ws_auto_ui_transform_count = 5;
    ws_bdx.result = WsBdxResult{};
    ws_bdx.result.eval_frame = 4999;
    ws_bdx.result.rects = 3;
    // The extent of a backdrop that fills the wide picture: 53 columns left of 0, and 320 + 53 =
    // 373 on the right.
    ws_bdx.result.min_x = -53;
    ws_bdx.result.max_x = 373;
    ws_bdx.result.reveal = 53;
    ws_bdx.result.is_full = 1;
    ws_bdx.result.canon_pct = 100;
    ws_bdx.result.left_pct = 90;
    ws_bdx.result.right_pct = 80;
    ws_bdx.result.last_short = 4900;
    ws_bdx.result.evaluations = 30;
    ws_bdx.result.short_frames = 2;

    GpuWsDebugInfo info{};
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.configured, 0); // native wide widens the frame instead of squeezing it
    EXPECT_EQ(info.active, 0);
    EXPECT_EQ(info.game_mode, 1); // the wide 2D layout counts as game
    EXPECT_EQ(info.present_native_43, 0);
    EXPECT_EQ(info.x_margin, 53); // the side offset, no cull guard
    // The margin of 53 plus the guard of 4 set above.
    EXPECT_EQ(info.activation_margin, 57);
    EXPECT_EQ(info.squash[0], 1);
    EXPECT_EQ(info.squash[1], 1);
    EXPECT_EQ(info.mode, 2);
    EXPECT_EQ(info.nw_extra, 106);
    EXPECT_EQ(info.view_anchor, 0); // no camera configured: the centred window
    EXPECT_EQ(info.view_left, 53);
    EXPECT_EQ(info.view_right, 53);
    EXPECT_EQ(info.view_shift, 0);
    EXPECT_EQ(info.view_padding[0], 0);
    EXPECT_EQ(info.view_padding[1], 0);
    EXPECT_EQ(info.cur_frame, 0x100001388ull);
    EXPECT_EQ(info.bg2d_generations, 9u);
    EXPECT_EQ(info.last_tag_frame, 4999u);
    EXPECT_EQ(info.last_3d_frame, 4990u);
    EXPECT_EQ(info.gte_verts, 700u);
    EXPECT_EQ(info.last_world3d_frame, 4991u);
    EXPECT_EQ(info.ovh_prims, 4u);
    EXPECT_EQ(info.last_ovh_frame, 4998u);
    EXPECT_EQ(info.auto_ui.configured, 1);
    EXPECT_EQ(info.auto_ui.in_place, 0);
    EXPECT_EQ(info.auto_ui.dense, 0);
    EXPECT_EQ(info.auto_ui.ot_rank, -1); // no prepass yet
    EXPECT_EQ(info.auto_ui.candidates, 12u);
    EXPECT_EQ(info.auto_ui.transforms, 5u);
    EXPECT_EQ(info.aspect_cone.calls, 0u);
    EXPECT_EQ(info.terrain_angle.calls, 0u);
    EXPECT_EQ(info.backdrop.veto, 0);
    EXPECT_EQ(info.backdrop.eval_frame, 4999u);
    EXPECT_EQ(info.backdrop.rects, 3u);
    EXPECT_EQ(info.backdrop.last_short, 4900u);
    EXPECT_EQ(info.backdrop.is_full, 1);
    EXPECT_EQ(info.backdrop.is_short, 0);
    EXPECT_EQ(info.backdrop.x[0], -53);
    EXPECT_EQ(info.backdrop.x[1], 373);
    EXPECT_EQ(info.backdrop.reveal, 53);
    EXPECT_EQ(info.backdrop.canon_pct, 100u);
    EXPECT_EQ(info.backdrop.left_pct, 90u);
    EXPECT_EQ(info.backdrop.right_pct, 80u);
    EXPECT_EQ(info.backdrop.evaluations, 30u);
    EXPECT_EQ(info.backdrop.short_frames, 2u);
    // TearDown does not assign these counters itself, so the test clears them. The EXPECT checks
    // above let the test run on to this point after a failure; an ASSERT placed among them would
    // skip the clearing.
    gpu_ws_set_auto_ui_squash(0);
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
    s_frame_count = 0;
    g_bg2d_host_generation = 0;
}

TEST_F(WsDiagnostics, TheGateSnapshotLatchesAndClearsTheFramesCounts)
{
    ws_bd_selection.selected = 7;
    ws_bd_selection.tagged = 3;
    // The snapshot publishes both live counts, returns the tagged one and zeroes the live pair. A
    // second call with no selection in between therefore publishes 0 rather than repeating the old
    // numbers.
    EXPECT_EQ(psx_ws_dbg_gate_frame_snapshot(), 3u);
    EXPECT_EQ(ws_dbg_gate_frame_matches, 7u);
    EXPECT_EQ(ws_dbg_gate_frame_tagged, 3u);
    EXPECT_EQ(ws_bd_selection.selected, 0u);
    EXPECT_EQ(ws_bd_selection.tagged, 0u);
    EXPECT_EQ(psx_ws_dbg_gate_frame_snapshot(), 0u); // nothing matched since
    EXPECT_EQ(ws_dbg_gate_frame_matches, 0u);
}

// ---- The census ----

static_assert(sizeof(WsCensusRecord) == 24);
static_assert(offsetof(WsCensusRecord, src_addr) == 4 && offsetof(WsCensusRecord, cam_x) == 8 &&
              offsetof(WsCensusRecord, cam_y) == 10 && offsetof(WsCensusRecord, x) == 12 &&
              offsetof(WsCensusRecord, y) == 14 && offsetof(WsCensusRecord, xmin) == 16 &&
              offsetof(WsCensusRecord, xmax) == 18 && offsetof(WsCensusRecord, base_x) == 20 &&
              offsetof(WsCensusRecord, opcode) == 22 && offsetof(WsCensusRecord, tagged) == 23);

// Takes a count and a size, as calloc does, and fails every request.
void *no_memory(size_t, size_t) { return nullptr; }

TEST_F(WsDiagnostics, TheSwitchStoresOneForAnyNonZeroValue)
{
    for (int value : {5, -1, 1}) {
        // Switching off before each value makes every round start from 0, so a 1 left by the
        // previous round cannot pass for a result.
        gpu_ws_census_set(0);
        EXPECT_EQ(ws_census_on, 0);
        gpu_ws_census_set(value);
        EXPECT_EQ(ws_census_on, 1) << value;
    }
}

TEST_F(WsDiagnostics, AFailedAllocationSwitchesTheCensusOff)
{
    // The ring is allocated by the first recorded draw, so the failure shows up there and not at
    // the switch. The draw turns the census off and counts nothing; a working allocator alone does
    // not revive it, because a switched-off census does not try again.
    ws_census_set_alloc(no_memory);
    draw(kPacket, {0x60000000u, xy(1, 2), 0x00100010u});
    EXPECT_EQ(ws_census_on, 0);
    EXPECT_EQ(ws_census, nullptr);
    EXPECT_EQ(gpu_ws_census_seq(), 0u);
    ws_census_set_alloc(nullptr);
    draw(kPacket, {0x60000000u, xy(1, 2), 0x00100010u});
    EXPECT_EQ(ws_census, nullptr); // stays off until switched on
    gpu_ws_census_set(1);
    draw(kPacket, {0x60000000u, xy(1, 2), 0x00100010u});
    EXPECT_NE(ws_census, nullptr);
    EXPECT_EQ(gpu_ws_census_seq(), 1u);
}

TEST_F(WsDiagnostics, TheDumpWritesTheHeaderAndOneRowPerEntryOfTheRange)
{
    // The recorded camera value is the upper half of each little-endian word: F6 FF is 0xFFF6, or
    // -10 as a signed 16-bit number, and 2C 01 is 0x012C, or 300.
    std::memcpy(memory_get_scratchpad_ptr() + 0x174, "\x00\x00\xF6\xFF", 4); // cam_x -10
    std::memcpy(memory_get_scratchpad_ptr() + 0x184, "\x00\x00\x2C\x01", 4); // cam_y 300
    gpu_write_gp0(0xE3000000u | 8u);                                          // draw area from x 8
    g_frame = 41;
    // x and y come from the first vertex, 5 and 6, while xmin and xmax span all three vertices, -7
    // to 30.
    draw(kPacket, {0x20FF0000u, xy(5, 6), xy(-7, 6), xy(30, 9)});        // flat triangle
    g_frame = 42;
    draw(0x80020000u, {0x40FFFFFFu, xy(100, 20), xy(-3, 40)});           // line: first x only
    draw(0x80020010u, {0x70000000u, xy(-2, 200)});                       // 8x8 rectangle
    g_frame = 43;
    draw(kPacket, {0x20FF0000u, xy(1, 1), xy(2, 2), xy(3, 3)});
    gpu_write_gp0(0xE1000000u); // not a drawing command: not recorded
    ASSERT_EQ(gpu_ws_census_seq(), 4u);

    // Both ends of the frame range count, so frame 41 gives one row and frame 42 two, while the
    // draw of frame 43 stays out.
    EXPECT_EQ(gpu_ws_census_dump(41, 42, "census.csv"), 3);
    EXPECT_EQ(read("census.csv"), std::string(kHeader) +
                                      "41,0x80010000,-10,300,5,6,-7,30,8,0x20,0\n"
                                      "42,0x80020000,-10,300,100,20,100,100,8,0x40,0\n"
                                      "42,0x80020010,-10,300,-2,200,-2,-2,8,0x70,0\n");
    struct stat st{};
    ASSERT_EQ(stat((captures_ / "census.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600u, 0600u); // 0644 before the umask: never writable by others
    // 0133 holds the permission bits outside 0644: execute for the owner, and write and execute
    // for group and others. The read bits of group and others go unchecked because a umask may
    // remove them.
    EXPECT_EQ(st.st_mode & 0133u, 0u);

    // The ring holds entries but none match, so the file is written anew and the three earlier
    // rows vanish. An empty census also answers 0, yet writes no file.
    EXPECT_EQ(gpu_ws_census_dump(43, 42, "census.csv"), 0); // first after last: the header only
    EXPECT_EQ(read("census.csv"), kHeader);
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "runs/one/census.csv"), 4); // folders are made
}

TEST_F(WsDiagnostics, AnEntryIsTaggedOnlyWithWidescreenOnAKnownSourceAndALiveTag)
{
    const std::vector<u32> rect = {0x60000000u, xy(100, 2), 0x00100010u};
    gp0_test::put_packet(poke, kPacket, rect);
    gp0_test::put_packet(poke, 0x80030000u, rect);
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1); // squeeze
    gpu_ws_tag_screen_prim(kPacket, 160);
    draw(kPacket + 4, rect);      // the tagged packet
    draw(0x80030004u, rect);      // an untagged one
    // This address becomes -1 as an s32, so the command counts as having no source.
    draw(0xFFFFFFFFu, rect);      // no source address
    // The tag was written in frame 5000 and the next draw happens in 5003, from the same address
    // with the same words, so only the tag's age can change the result.
    g_frame += 3;                 // the tag has aged out
    draw(kPacket + 4, rect);
    ASSERT_EQ(gpu_ws_census_seq(), 4u);
    EXPECT_EQ(ws_census[0].tagged, 1);
    EXPECT_EQ(ws_census[0].src_addr, kPacket + 4);
    EXPECT_EQ(ws_census[1].tagged, 0);
    EXPECT_EQ(ws_census[2].tagged, 0);
    EXPECT_EQ(ws_census[3].tagged, 0);
}

TEST_F(WsDiagnostics, AFullRingDumpsOnlyTheNewestEntriesOldestFirst)
{
    // One real draw gets the ring allocated. The entries are then written by hand, which spares
    // the test from issuing WS_CENSUS_RECORDS commands to fill it.
    draw(kPacket, {0x60000000u, xy(1, 2), 0x00100010u});
    ASSERT_NE(ws_census, nullptr);
    ws_census[0].frame = 5; // never part of a dump below: the first pass stops at seq
    ws_census[1].frame = 7;
    ws_census[1].x = 1;
    ws_census[2].frame = 7;
    ws_census[2].x = 2;
    // Entry 0 with frame 5 and entry 1 with frame 7 are inside the range and give the two rows.
    // Entry 2 also carries frame 7 but lies beyond the sequence, so it is left out.
    ws_census_seq = 2; // entries 0 and 1 recorded
    EXPECT_EQ(gpu_ws_census_dump(5, 7, "a.csv"), 2);

    // After WS_CENSUS_RECORDS + 2 commands entries 0 and 1 are the newest and entry 2 the oldest.
    ws_census[0] = WsCensusRecord{};
    ws_census[0].frame = 7;
    ws_census[0].x = 3;
    ws_census[WS_CENSUS_RECORDS - 1].frame = 7;
    ws_census[WS_CENSUS_RECORDS - 1].x = 4;
    // The sequence keeps counting past the ring's size, and its remainder, 2, is the oldest slot.
    // The dump therefore runs from 2 to the last slot and then 0 and 1, which gives x values 2, 4,
    // 3, 1.
    ws_census_seq = WS_CENSUS_RECORDS + 2;
    EXPECT_EQ(gpu_ws_census_dump(7, 7, "b.csv"), 4);
    // Only frame and x were set by hand, so these zeros rely on a ring that starts zeroed, and on
    // entry 0 having been cleared of the real draw above.
    const std::string tail = ",0,0,0,0x00,0\n";
    EXPECT_EQ(read("b.csv"), std::string(kHeader) + "7,0x00000000,0,0,2,0" + tail + "7,0x00000000,0,0,4,0" + tail +
                                 "7,0x00000000,0,0,3,0" + tail + "7,0x00000000,0,0,1,0" + tail);
}

TEST_F(WsDiagnostics, NothingRecordedMeansNoFileAndBadPathsAreRefused)
{
    EXPECT_EQ(gpu_ws_census_dump(0, 100, "empty.csv"), 0);
    EXPECT_FALSE(std::filesystem::exists(captures_ / "empty.csv"));

    // With nothing recorded a dump answers 0, as above, so an entry is needed before a refused
    // path can show its -1.
    draw(kPacket, {0x60000000u, xy(1, 2), 0x00100010u});
    std::filesystem::create_directories(captures_ / "folder");
    const std::filesystem::path outside = captures_.parent_path() / ("ws_census_outside_" + std::to_string(getpid()));
    {
        std::ofstream(outside) << "keep";
    }
    std::filesystem::create_symlink(outside, captures_ / "link.csv");
    // In turn: a folder in place of a file, a link to a file outside, a path that climbs out, an
    // absolute path and an empty one.
    for (const char *path : {"folder", "link.csv", "../outside.csv", "/tmp/census.csv", ""})
        EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, path), -1) << path;
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, nullptr), -1);
    EXPECT_FALSE(std::filesystem::exists(captures_.parent_path() / "outside.csv"));
    std::ifstream in(outside);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep"); // the link's target is untouched
    std::filesystem::remove(outside);
}

// A folder link planted inside the captures folder, at the top or further down, is refused: the
// dump lands neither in the folder it names nor anywhere else.
TEST_F(WsDiagnostics, ALinkInsideTheCapturesFolderIsNeverFollowed)
{
    draw(kPacket, {0x60000000u, xy(1, 2), 0x00100010u});
    const std::filesystem::path elsewhere =
        captures_.parent_path() / ("ws_census_elsewhere_" + std::to_string(getpid()));
    std::filesystem::remove_all(elsewhere);
    // The subfolder exists beforehand, so link/deeper/census.csv would succeed if the link were
    // followed; the refusal cannot come from a missing folder.
    std::filesystem::create_directories(elsewhere / "deeper");
    std::filesystem::create_symlink(elsewhere, captures_ / "link");
    std::filesystem::create_directories(captures_ / "runs");
    std::filesystem::create_symlink(elsewhere, captures_ / "runs" / "link");
    for (const char *path : {"link/census.csv", "link/deeper/census.csv", "runs/link/census.csv"})
        EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, path), -1) << path;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "deeper"));
    // The one entry is the subfolder deeper. A dump that had passed through either link would have
    // left census.csv beside it and made two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "runs/real/census.csv"), 1) << "real folders are still made";
    std::filesystem::remove_all(elsewhere);
}

} // namespace
