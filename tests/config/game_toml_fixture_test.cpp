// game.toml fixture files: one complete description and one broken file per message family.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "config/config_loader.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;

namespace {

// Checks the loader against files on disk. The GameTomlFixture tests read complete/game.toml and
// compare the resulting fields, while the parameterised test reads one file under broken/ per case
// and compares the error text. Each test loads its file afresh, so none depends on another having
// run. Every path starts from this root, which comes from a macro and has to be absolute: the
// loader stores absolute paths, and the expected values are built from the root without
// conversion.
const fs::path kFixtures = CONFIG_TEST_FIXTURE_DIR;

// Covers the keys that identify the game and its discs. Expected paths are written as root / "..."
// because relative entries are resolved against the directory holding game.toml, not the working
// directory of the test run.
TEST(GameTomlFixture, CompleteFileGameAndDiscs)
{
    const fs::path root = kFixtures / "complete";
    const GameConfig cfg = load_game_config(root / "game.toml");
    EXPECT_EQ(cfg.config_path, root / "game.toml");
    EXPECT_EQ(cfg.project_root, root);
    EXPECT_EQ(cfg.name, "Cobalt Rails");
    EXPECT_EQ(cfg.id, "SLUS-01234");
    EXPECT_EQ(cfg.region, "NTSC-U");
    EXPECT_EQ(cfg.players, 2);
    EXPECT_EQ(cfg.exe_path, root / "build/SLUS_012.34.exe");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010800u);
    EXPECT_EQ(cfg.text_size, 0x80000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    // One entry is relative and gains the root; the other is absolute and stays as written. The
    // order of the list matters, since program_discs refers to discs by position.
    EXPECT_EQ(cfg.discs, (std::vector<fs::path>{root / "discs/disc1.cue", "/media/discs/disc2.cue"}));
    EXPECT_EQ(cfg.disc_serials.size(), 3u);
    // Positions are 1-based, so 2 means disc2.cue and 1 means disc1.cue. The order given in the
    // file is kept rather than sorted.
    EXPECT_EQ(cfg.program_discs, (std::vector<s32>{2, 1}));
    EXPECT_TRUE(cfg.has_disc_crc);
    EXPECT_EQ(cfg.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(cfg.disc_sha1, "abcdef0123456789abcdef0123456789abcdef01");
    EXPECT_EQ(cfg.required_disc_sha256,
              std::vector<std::string>{"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"});
    EXPECT_EQ(cfg.required_disc_fps.size(), 1u);
}

TEST(GameTomlFixture, CompleteFileNetplayAndDavorailer)
{
    const fs::path root = kFixtures / "complete";
    const GameConfig cfg = load_game_config(root / "game.toml");
    EXPECT_TRUE(cfg.netplay_content_negotiation);
    EXPECT_TRUE(cfg.netplay_require_cue);
    EXPECT_EQ(cfg.netplay_required_tracks, 3);
    EXPECT_TRUE(cfg.netplay_has_required_leadout_lba);
    EXPECT_EQ(cfg.netplay_required_leadout_lba, 123456);
    EXPECT_EQ(cfg.netplay_required_disc_fp, "abcdef");
    EXPECT_EQ(cfg.netplay_required_disc_fps, (std::vector<std::string>{"aa", "bb"}));
    EXPECT_EQ(cfg.netplay_local_viewport, "vertical_split");
    EXPECT_EQ(cfg.netplay_local_viewport_aspect, "16:9");
    EXPECT_EQ(cfg.netplay_local_viewport_renderer, "projection");
    // Addresses keep the segment bits they were written with: 0x00012004 does not become
    // 0x80012004. 0xC0000000 is accepted in this list, although mod_instruction_sites refuses it.
    EXPECT_EQ(cfg.netplay_local_viewport_width_sites, (std::vector<u32>{0x80012000, 0x00012004, 0xC0000000}));
    EXPECT_EQ(cfg.netplay_local_viewport_state_addr, 0x800C0000u);
    EXPECT_EQ(cfg.netplay_local_viewport_state_values, (std::vector<u32>{1, 2}));

    EXPECT_EQ(cfg.seeds_path, root / "seeds/seeds.txt");
    EXPECT_EQ(cfg.bios_thunks_path, fs::path("/opt/bios/thunks.json"));
    EXPECT_EQ(cfg.bios_config_path, root / "bios/bios.toml");
    EXPECT_EQ(cfg.out_dir, root / "out");
    EXPECT_FALSE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "reachable");
    EXPECT_EQ(cfg.out_stem, "SLUS_012.34");
    // ASSERT rather than EXPECT, because the lines below index the vector; with a shorter list the
    // test has to stop here instead of reading past the end.
    ASSERT_EQ(cfg.patches.size(), 2u);
    EXPECT_EQ(cfg.patches[0].id, "skip-check");
    EXPECT_EQ(cfg.patches[0].address, 0x80012340u);
    EXPECT_EQ(cfg.patches[0].expected, 0x10400003u);
    EXPECT_EQ(cfg.patches[0].note, "skips the region check");
    // The address is stored in its KUSEG form. Aliases are folded together for the duplicate
    // check, not in the stored value.
    EXPECT_EQ(cfg.patches[1].address, 0x00012350u);
    EXPECT_EQ(cfg.patches[1].replacement, 0x24020002u);
    EXPECT_EQ(cfg.patches[1].note, "");
}

TEST(GameTomlFixture, CompleteFileSiteTables)
{
    const GameConfig cfg = load_game_config(kFixtures / "complete" / "game.toml");
    EXPECT_TRUE(cfg.offer_vulkan);
    EXPECT_EQ(cfg.data_shard_funcs, (std::vector<u32>{0x80040000, 0x80040100}));
    EXPECT_EQ(cfg.mod_instruction_sites, (std::vector<u32>{0x80012340, 0xA0010000}));
    EXPECT_EQ(cfg.mod_function_entry_funcs, std::vector<u32>{0x80020000});
    EXPECT_EQ(cfg.hot_funcs, (std::vector<u32>{0x80030000, 0x80030100}));
    EXPECT_TRUE(cfg.load_charge_batch);
    // Matches what load_charge_batch does when it is on and its own list is empty: the hot_funcs
    // list is taken over whole.
    EXPECT_EQ(cfg.load_charge_batch_funcs, cfg.hot_funcs);
    EXPECT_EQ(cfg.vsync_query_func, 0x80050000u);
    EXPECT_EQ(cfg.vsync_query_counter_addr, 0x800A0000u);
    EXPECT_EQ(cfg.vsync_query_gpustat_ptr_addr, 0x800A0004u);
    EXPECT_EQ(cfg.vsync_query_timer1_ptr_addr, 0x800A0008u);
    EXPECT_EQ(cfg.vsync_query_timer1_cache_addr, 0x800A000Cu);
    EXPECT_EQ(cfg.vsync_query_event_horizon_sites, (std::vector<u32>{0x80050010, 0x80050020}));
    EXPECT_EQ(cfg.vsync_query_event_horizon_extra_sites, std::vector<u32>{0x80050030});
    EXPECT_TRUE(cfg.vsync_query_event_horizon_any);
    ASSERT_EQ(cfg.draw_distance_clamps.size(), 2u);
    // The lowest value a signed 32-bit max can hold, which the loader's range check must let
    // through.
    EXPECT_EQ(cfg.draw_distance_clamps[0].max, INT32_MIN);
    EXPECT_EQ(cfg.draw_distance_clamps[1].expected, 0x00801021u);
    ASSERT_EQ(cfg.mod_immediate_sites.size(), 2u);
    // Immediates are held as 16-bit patterns, so a negative number appears in two's complement:
    // -32768 is 0x8000, and -1 and 65535 both give 0xFFFF. Equal patterns are kept, not merged.
    EXPECT_EQ(cfg.mod_immediate_sites[0].values, (std::vector<u16>{1, 0xFFFF, 0x8000, 0xFFFF}));
    // 63 is the highest group accepted; 64 is refused.
    EXPECT_EQ(cfg.mod_immediate_sites[1].group, 63u);
}

// One broken file and the exact error expected from it. file is the name without directory or
// extension and doubles as the label in test output.
struct BrokenCase {
    const char *file;
    const char *message; // "{path}: " stands for the file's own path
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BrokenCase. Without it a failing case would be printed as the raw bytes of the struct, which are
// pointer values and say nothing about the file.
void PrintTo(const BrokenCase &c, std::ostream *os)
{
    *os << c.file;
}

class GameTomlBrokenFixture : public ::testing::TestWithParam<BrokenCase> {};

// Loads the file named by the parameter and expects a std::runtime_error with the full message. An
// exception of another type is not caught here and fails the test through GoogleTest.
TEST_P(GameTomlBrokenFixture, FailsWithItsMessage)
{
    const fs::path path = kFixtures / "broken" / (std::string(GetParam().file) + ".toml");
    std::string expected = GetParam().message;
    const std::string marker = "{path}: ";
    // rfind with position 0 tests for a prefix without searching the rest. "{path}: missing
    // [davorailer] block" becomes the real path, a colon and the remainder; a message without the
    // marker, such as the one for bad_hex, is compared as it stands.
    if (expected.rfind(marker, 0) == 0) expected = path.string() + ": " + expected.substr(marker.size());
    try {
        load_game_config(path);
        // Reached when a broken file loads without complaint. FAIL also returns from the test
        // body.
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        const std::string what = e.what();
        // The text after the path comes from the TOML library and can change with it, so this case
        // compares the prefix alone and leaves its message in the table empty.
        if (std::string(GetParam().file) == "syntax_error") {
            EXPECT_EQ(what.rfind("TOML syntax error in " + path.string() + ": ", 0), 0u) << what;
        } else {
            EXPECT_EQ(what, expected);
        }
    }
}

// Messages with the marker carry the file's path; the others are thrown without it, and
// "game.toml: " in two of them is literal text, not the path. Each file must reach its intended
// check, so everything the loader examines earlier has to be valid. For example, draw_distance_reg
// uses 0x3C040010, a LUI that writes register 4 but does not read it, and mod_immediate_values
// uses 65536, one past the largest 16-bit value.
INSTANTIATE_TEST_SUITE_P(
    Files, GameTomlBrokenFixture,
    ::testing::Values(
        BrokenCase{"syntax_error", ""}, BrokenCase{"no_game_block", "{path}: missing [game] (or [program]) block"},
        BrokenCase{"no_exe", "{path}: [game] missing 'exe' or 'rom' field"},
        BrokenCase{"no_load_address",
                   "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        BrokenCase{"no_text_size",
                   "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        BrokenCase{"bad_hex", "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
        BrokenCase{"program_discs",
                   "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 2 disc(s)"},
        BrokenCase{"empty_digest_list", "game.required_disc_sha256 must not be empty"},
        BrokenCase{"bad_digest", "game.required_disc_fps requires 64 hexadecimal characters per hash"},
        BrokenCase{"netplay_viewport", "[netplay] local_viewport must be \"vertical_split\", got 'horizontal_split'"},
        BrokenCase{"netplay_width_sites", "[netplay] local_viewport_width_sites requires projection renderer"},
        BrokenCase{"netplay_state_gate",
                   "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        BrokenCase{"no_davorailer", "{path}: missing [davorailer] block"},
        BrokenCase{"no_seeds", "{path}: [davorailer] missing 'seeds' field"},
        BrokenCase{"bad_discovery", "{path}: [davorailer].discovery must be 'whole-image' or 'reachable'"},
        BrokenCase{"patch_duplicate_address",
                   "{path}: duplicate [[davorailer.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one "
                   "site)"},
        BrokenCase{"mod_instruction_site", "mod instruction site must be aligned main RAM"},
        BrokenCase{"vsync_query_partial",
                   "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                   "timer1_cache_addr must be set together"},
        BrokenCase{"draw_distance_reg",
                   "{path}: draw-distance clamp at 0x80060000: expected 0x3C040010 must be an ALU instruction that "
                   "reads reg 4"},
        BrokenCase{"quality",
                   "{path}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                   "title's [video] keys are its only look, and players adjust it through the built-in CRT Filter "
                   "and Image Filtering mods, docs/config_schema.md)"},
        BrokenCase{"video_renderer", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        BrokenCase{"mod_immediate_values", "{path}: mod_immediate site 0x80070000: value 65536 does not fit 16 bits"}));

} // namespace

namespace {

TEST(GameTomlFixture, CompleteFileRuntimeTables)
{
    const fs::path root = kFixtures / "complete";
    // The runtime member is taken out of a temporary GameConfig into an object of its own, so rc
    // stays valid after the temporary is destroyed at the end of this statement.
    const RuntimeConfig rc = load_game_config(root / "game.toml").runtime;
    EXPECT_EQ(rc.language, "de");
    ASSERT_EQ(rc.languages.size(), 2u);
    EXPECT_EQ(rc.languages[1].label, "en");
    EXPECT_EQ(rc.debug_port, 4370);
    EXPECT_EQ(rc.controller, "dualshock");
    EXPECT_EQ(rc.memcard_dir, root / "memcards");
    EXPECT_EQ(rc.instant_max_per_frame, 64);
    ASSERT_EQ(rc.warm_cd_routes.size(), 1u);
    // The sector list must come back in this order as well as with these values, since vector
    // equality compares element by element.
    EXPECT_EQ(rc.warm_cd_routes[0].lbas, (std::vector<s32>{1001, 1002, 1003}));
    EXPECT_EQ(rc.overlay_region_floor, 0x80100000u);
    EXPECT_EQ(rc.lumbra_mode, "stock");
    EXPECT_EQ(rc.lumbra_extra_late, 3);
    EXPECT_EQ(rc.guest_cycle_scale, 2);
    ASSERT_EQ(rc.guest_cycle_scale_gate.size(), 1u);
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFFu);
    EXPECT_EQ(rc.renderer, 2);
    EXPECT_EQ(rc.internal_resolution, 1080);
    EXPECT_EQ(rc.dynamic_resolution_min, 480);
    EXPECT_EQ(rc.supersample_milli, 1500);
    EXPECT_EQ(rc.post_shader, root / "shaders/crt.glsl");
    EXPECT_EQ(rc.vsync, -1);
    EXPECT_EQ(rc.aspect_w, 16);
    EXPECT_TRUE(rc.offer_vulkan);
    EXPECT_TRUE(rc.quick_controls);
    EXPECT_EQ(rc.buffer_ms, 120);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 2);
    EXPECT_TRUE(rc.has_p1_device);
    EXPECT_FALSE(rc.multitap);
    // The flag records that a value was set, independently of the value: multitap is false here
    // and the flag is still true. Testing multitap alone could not tell an explicit false from a
    // missing key.
    EXPECT_TRUE(rc.has_multitap);
    EXPECT_EQ(rc.direct_shortcut, "fast_forward_toggle");
    EXPECT_EQ(rc.anti_deadzone, 1200);
}

} // namespace

namespace {

// These settings live directly on GameConfig, unlike those in the runtime member. Several tables
// are checked by entry count, and the ASSERT lines come before the places where an entry is
// indexed.
TEST(GameTomlFixture, CompleteFileWidescreenTables)
{
    const GameConfig cfg = load_game_config(kFixtures / "complete" / "game.toml");
    EXPECT_TRUE(cfg.widescreen_native_wide);
    EXPECT_EQ(cfg.widescreen_sprite_anchor_addr, 0x800F0000u);
    EXPECT_FALSE(cfg.widescreen_auto_ui_in_place);
    EXPECT_EQ(cfg.widescreen_nw_textured_edge_scale, 150);
    ASSERT_EQ(cfg.widescreen_signed_x_bounds.size(), 1u);
    EXPECT_EQ(cfg.widescreen_cull_bias_sites, std::vector<u32>{0x80011100});
    EXPECT_EQ(cfg.widescreen_cull_guard_pixels, 16u);
    EXPECT_EQ(cfg.widescreen_cull_packed_x.size(), 1u);
    EXPECT_EQ(cfg.widescreen_cull_keep.size(), 1u);
    ASSERT_EQ(cfg.widescreen_cull_sxy.size(), 1u);
    EXPECT_EQ(cfg.widescreen_cull_sxy[0].vertex_count, 3u);
    ASSERT_EQ(cfg.widescreen_cull_aspect_cone_sites.size(), 1u);
    EXPECT_EQ(cfg.widescreen_cull_aspect_cone_sites[0].cosine_threshold, 0x100u);
    EXPECT_EQ(cfg.widescreen_bg2d_ring_cols, 32u);
    EXPECT_EQ(cfg.widescreen_dome_call_sites, std::vector<u32>{0x80060100});
}

} // namespace
