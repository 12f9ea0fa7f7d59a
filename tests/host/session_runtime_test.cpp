// The session's start and end: the runtime brought up in its order (in-process, headless), SDL
// with input and audio under SDL's dummy drivers, and whole runs of the program on a ROM whose
// only instruction returns to PC 0, so that the guest run, the exit trace and the shutdown are
// seen from outside.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "core/kernel_bless.h"
#include "core/psx_scheduler.h"
#include "core/memory.h"
#include "config/user_settings.h"
#include "disc/cdrom.h"
#include "disc/crc32.h"
#include "exec/overlay_tier_witness.h"
#include "exec/psx_bios_backend.h"
#include "platform/interp_bios.h"
#include "platform/interp_rom.h"
#include "host/launcher_handoff.h"
#include "host/netplay_start.h"
#include "host/run_modes.h"
#include "host/session_mods.h"
#include "host/session_runtime.h"
#include "host/session_services.h"
#include "host/startup_phases.h"
#include "host/video_settings.h"
#include "input/controller_map.h"
#include "input/host_players.h"
#include "input/pad_sampling.h"
#include "input/sio.h"
#include "mods/mod_api.h"
#include "mods/mod_disc_view.h"
#include "mods/mod_runtime_state.h"
#include "media/audio_output.h"
#include "states/disc_digest_cache.h"
#include "ui/host_osd.h"
#include "start_config_fixture.h"

namespace {

using namespace start_config_test;

// This size goes into the hand-made image record near the end. The ROM that the sessions boot
// takes its size from PSX_INTERP_ROM_BYTES instead.
constexpr u32 kRomBytes = 524288;

// The interpreter-only backend's ROM: without a disc in the drive its reset vector ends the run at
// once.
std::string interp_rom()
{
    // The string gets its full length first because interp_rom_image receives only a pointer and
    // writes the image straight into this buffer.
    std::string rom(PSX_INTERP_ROM_BYTES, '\0');
    interp_rom_image(reinterpret_cast<u8 *>(rom.data()));
    return rom;
}

// The record holds its size and CRC as constants, while the image is generated by code. Both are
// recomputed from the generated bytes here, so a change to the image without a matching change to
// the record fails.
TEST(InterpRom, TheBackendsRecordDeclaresTheRomsSizeAndCrc)
{
    const std::string rom = interp_rom();
    const PsxBiosImageInfo *image = psx_interp_bios_backend()->image;
    EXPECT_EQ(image->size, rom.size());
    EXPECT_EQ(image->crc32, crc32_compute(rom.data(), rom.size()));
    EXPECT_EQ(std::string(image->image_id), "quillfern-interp-bios");
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string refusal_json_text()
{
    char buf[4096];
    psx_start_refusal_json(buf, sizeof buf);
    return buf;
}

// ---- Rules of their own ----

TEST(SessionRules, SystemCnfBootFile)
{
    // The text is a std::string and not a C string because one case has a NUL in its middle, which
    // a pointer would cut off before the parser saw it.
    struct Case {
        std::string cnf;
        const char *boot;
    };
    const std::string long_name(70, 'a');
    // The result is the bare file name in lower case: directories in either slash style and the ;1
    // version are dropped, and a space, tab or NUL ends the name. The case with 2040 spaces shows
    // how far the text is read: "cdrom:" ends at byte 2046, so a limit of 2047 bytes leaves one
    // letter, "l". That case also has no BOOT key, so the device prefix alone is enough. Another
    // device gives an empty name.
    for (const Case &c : {Case{"BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n", "slus_123.45"},
                          Case{"BOOT=cdrom:/\\//DIR\\SUB\\MAIN.EXE;1", "main.exe"},
                          Case{"BOOT = cdrom:GAME.EXE TCB", "game.exe"},
                          Case{"BOOT = cdrom:A.EXE\tX", "a.exe"},
                          Case{std::string("BOOT = cdrom:NUL") + '\0' + "X.EXE", "nul"},
                          Case{"BOOT = CDROM:" + long_name, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                          Case{std::string(2040, ' ') + "cdrom:LATE.EXE", "l"},
                          Case{"BOOT = disc:MAIN.EXE", ""}}) {
        // The label is cut to 40 characters because one case begins with 2040 spaces.
        SCOPED_TRACE(c.cnf.substr(0, 40));
        EXPECT_EQ(system_cnf_boot_file(c.cnf), c.boot);
    }
}

// 0 stands for instant and 1 for normal speed. A missing value, an unknown word such as "8x" and a
// known word in the wrong case all come out as 1, so a bad setting never changes the speed.
TEST(SessionRules, DiscSpeedDivisor)
{
    EXPECT_EQ(disc_speed_divisor(std::nullopt), 1);
    EXPECT_EQ(disc_speed_divisor(std::string("instant")), 0);
    EXPECT_EQ(disc_speed_divisor(std::string("4x")), 4);
    EXPECT_EQ(disc_speed_divisor(std::string("2x")), 2);
    EXPECT_EQ(disc_speed_divisor(std::string("8x")), 1);
    EXPECT_EQ(disc_speed_divisor(std::string("Instant")), 1);
}

// A negative setting means unset and takes the second argument; 0 is a real setting and stays 0.
// Values above the 16-bit axis maximum are cut to it, so 40000 becomes 32767.
TEST(SessionRules, Deadzones)
{
    EXPECT_EQ(session_deadzone(0, 3277), 0);
    EXPECT_EQ(session_deadzone(40000, 3277), 32767);
    EXPECT_EQ(session_deadzone(-1, 3277), 3277);
    EXPECT_EQ(session_deadzone(-1, 100), 100);
    EXPECT_EQ(session_deadzone(32767, 3277), 32767);
}

// Guest memory for the trace tests. Each word is computed from its own address, so a dump that
// reads the wrong place shows a wrong value: 0x801FFEC0 reads as 0x25BA5B65.
u32 stack_word(u32 address) { return address ^ 0xA5A5A5A5u; }

PsxFntraceEntry s_entries[256];

// Looks entries up as a ring of 256 would. The largest count in the test is 200, so no sequence
// number wraps onto another.
const PsxFntraceEntry *trace_entry(u64 seq) { return &s_entries[seq % 256]; }

// Writes the expected JSON a second time, independently of exit_trace_json. The PC and RA are
// fixed text and must match the values the test puts into its CPU state; only the entry count and
// SP vary.
std::string expected_trace(u64 count, u32 sp)
{
    std::string json = "{\n  \"final_pc\": \"0x80012344\",\n  \"final_ra\": \"0x80010010\",\n  \"final_sp\": \"0x" +
                       [&] {
                           // Eight hex digits and the terminator.
                           char hex[9];
                           std::snprintf(hex, sizeof hex, "%08X", sp);
                           return std::string(hex);
                       }() +
                       "\",\n  \"fntrace_seq\": " + std::to_string(count) + ",\n  \"tail\": [\n";
    // The count is compared before subtracting because both are unsigned: 3 - 128 would wrap to a
    // huge start and give no rows. With 200 entries the first row is 72.
    const u64 first = count > 128 ? count - 128 : 0;
    for (u64 seq = first; seq < count; ++seq) {
        const u32 n = static_cast<u32>(seq);
        char line[200];
        // The formulas must stay the same as those that fill s_entries in the test. Row 72, for
        // example, has frame 144 and SP 0x801EFFB8. The last row gets no comma, since JSON allows
        // none before the closing bracket.
        std::snprintf(line, sizeof line,
                      "    {\"seq\":%u,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\"}%s\n",
                      n, n * 2, 0x80020000u + n, 0x80030000u + n, 0x801F0000u - n, n, n + 1, seq + 1 < count ? "," : "");
        json += line;
    }
    json += "  ],\n  \"stack\": [\n";
    for (u32 i = 0; i < 40; ++i) {
        // The window starts 64 bytes below SP, rounded down to a word, so an SP that is off
        // alignment still gives aligned reads. Sixteen words lie below SP and 24 from it upwards:
        // for 0x801FFF00 the rows run from 0x801FFEC0 to 0x801FFF5C.
        const u32 address = ((sp - 64) & ~3u) + 4 * i;
        char line[80];
        std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", address, stack_word(address),
                      i + 1 < 40 ? "," : "");
        json += line;
    }
    return json + "  ]\n}\n";
}

TEST(SessionRules, ExitTraceHoldsTheLast128EntriesAnd40StackWords)
{
    // The values follow the formulas in expected_trace, in the order frame, target, RA, SP, A0,
    // A1. The sequence number is not stored; it is the number by which the entry is asked for.
    for (u32 n = 0; n < 256; ++n) s_entries[n] = {n * 2, 0x80020000u + n, 0x80030000u + n, 0x801F0000u - n, n, n + 1, 0, 0, 0};
    CPUState cpu = {};
    cpu.pc = 0x80012344u;
    cpu.gpr[31] = 0x80010010u;
    // The stack words are read through this hook, which is null in the zeroed CPU state, so it has
    // to be set before the trace is built.
    cpu.read_word = stack_word;
    // The counts cover an empty tail, one shorter than the 128-row window and one longer than it.
    for (const u64 count : {0ull, 3ull, 200ull}) {
        // Both values round to the same first stack address, but the unrounded SP must still
        // appear in final_sp.
        for (const u32 sp : {0x801FFF02u, 0x801FFF00u}) {
            SCOPED_TRACE(count);
            cpu.gpr[29] = sp;
            EXPECT_EQ(exit_trace_json(cpu, count, trace_entry), expected_trace(count, sp));
        }
    }
    // Worked by hand: SP 0x801FFF02 starts the stack at 0x801FFEC0; no entry leaves an empty tail.
    cpu.gpr[29] = 0x801FFF02u;
    const std::string empty = exit_trace_json(cpu, 0, trace_entry);
    EXPECT_TRUE(contains(empty, "\"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n    {\"addr\":\"0x801FFEC0\","));
    EXPECT_TRUE(contains(exit_trace_json(cpu, 200, trace_entry), "  \"tail\": [\n    {\"seq\":72,"));
}

// ---- The runtime in its order, in-process ----

class SessionRuntime : public StartConfig {
protected:
    // The base class goes first because the lines after it fill the start record and write into
    // its directories. The BIOS is the interpreter's ROM, so a guest run started from here with an
    // empty drive ends by itself.
    void SetUp() override
    {
        StartConfig::SetUp();
        session_mods_state_reset();
        g_verbose = 1; // the roster line is a developer diagnostic
        start_.bios_path = bin_ / "rom.bin";
        host_test::write_file(start_.bios_path, interp_rom());
        start_.player.memcard_dir = dir_ / "cards";
        fs::create_directories(start_.player.memcard_dir);
    }

    // The runtime keeps much of its state in process-wide variables, and all tests share one
    // process. Whatever a start leaves there is put back here so that the next test does not
    // inherit it; the base class is taken down last.
    void TearDown() override
    {
        sdl_audio_shutdown();
        sdl_audio_output_reset();
        cdrom_disc_roster_set(nullptr, 0, 0); // the drive keeps its roster across resets
        disc_digest_cache_cancel(0);          // a session's shutdown cancels disc hashing for good
        session_mods_state_reset();
        g_verbose = 0;
        StartConfig::TearDown();
    }

    // Runs the start-up step on the fixture's own start record with its output captured. The code
    // is kStartGoesOn when the start may continue, otherwise the exit status. Tests set up start_
    // before the call and can read back what the runtime changed in it.
    Printed init() { return capture([this] { return startup_init_runtime(start_); }); }

    // Builds a small PlayStation image with genisoimage, which must be installed. It holds a
    // SYSTEM.CNF and the boot file that it names. The boot file is plain filler of the given
    // length, so only its name and size carry meaning: "SLUS_123.45" gives the serial SLUS-12345.
    fs::path iso(const std::string &name, const std::string &boot_file, size_t boot_bytes)
    {
        const fs::path tree = dir_ / (name + ".tree");
        fs::create_directories(tree);
        host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\n");
        host_test::write_file(tree / boot_file, std::string(boot_bytes, 'x'));
        const fs::path image = dir_ / name;
        const std::string command = "genisoimage -quiet -sysid PLAYSTATION -o " + entry_test::quote(image) + " " +
                                    entry_test::quote(tree) + " 2>/dev/null";
        // A fatal assertion cannot be used in a function that returns a value. If the tool fails,
        // the test is marked as failed here and goes on with a path to an image that was not made.
        EXPECT_EQ(std::system(command.c_str()), 0);
        fs::remove_all(tree);
        return image;
    }
};

TEST_F(SessionRuntime, EmptyDriveSkipsTheDiscStepsAndStillPrintsTheRoster)
{
    host_osd_set_rec(1); // a REC mark left by an earlier session
    // Cleared beforehand so that the true value checked further down can only come from the start
    // itself.
    QuillfernV4::state().disc_patches_enabled = false;
    const Printed printed = init();
    EXPECT_EQ(printed.code, kStartGoesOn) << printed.err;
    EXPECT_EQ(printed.out, "quillfern: renderer backend requested: software\n"
                           "quillfern: internal resolution Native (reference 240 lines): 1x requested\n"
                           "quillfern: runtime disc roster registered=0 selected=0\n");
    // The stand-ins in the order of the steps, with their arguments.
    std::vector<std::string> names;
    for (const std::string &name : recorded_names())
        if (name != "standin") names.push_back(name);
    const std::vector<std::string> expected_order = {
        "gpu_texture_correction_set", "replay_session_shutdown",
        "replay_vblank_set", "replay_digest_thread_join", "disc_digest_cache_cancel", "disc_digest_cache_cancel",
        "replay_identity_set_product", "input_route_session_set_product", "input_route_session_set_disc_roster",
        "input_route_session_set_event_executor", "disc_digest_cache_set_path", "replay_set_disc_serial",
        "replay_digest_prefetch_start"};
    // Only the calls in the expected list are kept, so other recorded calls may come in between. A
    // listed call that is missing, repeated or out of place still fails the comparison.
    std::vector<std::string> seen;
    for (const std::string &name : names)
        if (std::find(expected_order.begin(), expected_order.end(), name) != expected_order.end()) seen.push_back(name);
    EXPECT_EQ(seen, expected_order);
    EXPECT_TRUE(QuillfernV4::state().disc_patches_enabled) << "the drive reads the patched view from now on";
    // The flag is process-wide, so the test switches it off again for those that follow.
    QuillfernV4::state().disc_patches_enabled = false;
    const std::string rom = start_.bios_path.string();
    // Arguments are recorded joined by a comma and a space. Without a disc the first two are
    // empty, which leaves only the separators before the ROM's path.
    EXPECT_EQ(standin_calls_named("replay_identity_set_product")[0].args, ", , " + rom);
    const std::vector<StandinCall> cancels = standin_calls_named("disc_digest_cache_cancel");
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[0].args, "1") << "the join stops a running prefetch";
    EXPECT_EQ(cancels[1].args, "0") << "then the flag is cleared for the new game";
    EXPECT_EQ(standin_calls_named("input_route_session_set_disc_roster")[0].args, "[]/0")
        << "an empty drive offers no disc to a route";
    EXPECT_EQ(standin_calls_named("disc_digest_cache_set_path")[0].args,
              (start_.player.memcard_dir / "disc_digests.tsv").string());
    EXPECT_EQ(host_osd_rec_image(nullptr, nullptr, nullptr), 0) << "the replay's REC mark is hidden";
    // The fallback game menu is made, its disc item ranging over no roster.
    ASSERT_NE(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_model()->desc.items[0].max, 1);
}

// The file exists but has no bytes, so the usual mount refusal, which says the image was found and
// verified, would mislead the player. The sentence differs, while the refusal kind stays
// disc_not_mounted.
TEST_F(SessionRuntime, AnEmptyDiscFileIsRefusedAsEmptyNotAsFoundAndVerified)
{
    start_.mount_disc_path = bin_ / "empty.iso";
    host_test::write_file(start_.mount_disc_path, "");
    const Printed printed = init();
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(printed.err.starts_with("Disc Could Not Be Mounted: The disc image is an empty file: the CD-ROM drive "
                                        "cannot mount it, so the game would boot with an empty drive. Selected: " +
                                        start_.mount_disc_path.string()))
        << printed.err;
    EXPECT_FALSE(contains(printed.err, "found and verified")) << printed.err;
    EXPECT_TRUE(contains(printed.err, "quillfern: start refused (disc_not_mounted)\n"));
}

TEST_F(SessionRuntime, DriveWithoutTheDiscRefusesDiscNotMounted)
{
    start_.mount_disc_path = bin_ / "broken.cue";
    // The cue sheet itself is present, but the .bin it names is never written, so the failure
    // comes from the drive's mount and not from a missing selection.
    host_test::write_file(start_.mount_disc_path, "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const Printed printed = init();
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(printed.err.starts_with("Disc Could Not Be Mounted: The disc image was found and verified, but the "
                                        "CD-ROM drive could not mount it, so the game would boot with an empty "
                                        "drive. Selected: " + start_.mount_disc_path.string()))
        << printed.err;
    EXPECT_TRUE(contains(printed.err, ". If this is a .cue, check that every FILE line it names exists next to it; "
                                      "selecting the .bin directly also works.\n"));
    EXPECT_TRUE(contains(printed.err, "quillfern: start refused (disc_not_mounted)\n"));
    EXPECT_STREQ(psx_start_refusal_kind(), "disc_not_mounted");
    // The refusal ends the start before the roster is announced.
    EXPECT_FALSE(contains(printed.out, "runtime disc roster"));
}

TEST_F(SessionRuntime, DiscSetRosterSelectsTheMountedDiscAndTheInputRouteRosterHoldsIt)
{
    const fs::path one = iso("one.iso", "SLUS_123.45", 4096);
    const fs::path two = iso("two.iso", "SLUS_123.46", 4096);
    start_.game.program_roster = {one, two};
    g_disc_metadata_roster = {one, two};
    // The second disc is selected on purpose: a roster that fell back to its first entry would
    // show up as disc 1. Disc numbers count from 1.
    start_.mount_disc_path = two;
    const Printed printed = init();
    ASSERT_EQ(printed.code, kStartGoesOn) << printed.err;
    EXPECT_TRUE(contains(printed.out, "quillfern: runtime disc roster registered=2 selected=2\n")) << printed.out;
    EXPECT_EQ(g_session_disc_number, 2);
    // Plug-ins see the roster's selected disc: its number and its image.
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    EXPECT_EQ(QuillfernV4::mounted_disc_path(QuillfernV4::state()), two);
    EXPECT_EQ(standin_calls_named("input_route_session_set_disc_roster")[0].args,
              "[" + one.string() + "," + two.string() + "]/2");
    ASSERT_NE(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_model()->desc.items[0].max, 2);
    // The tray calls the host's hook with the host's record: a change to disc 1 becomes the session's.
    EXPECT_EQ(psx_disc_tray_cycle(1, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OK);
    EXPECT_EQ(g_session_disc_number, 1);
    EXPECT_EQ(start_.mount_disc_path, one);
    EXPECT_EQ(psx_mod_mounted_disc(), 1);
    EXPECT_EQ(QuillfernV4::mounted_disc_path(QuillfernV4::state()), one);
    // A start with several discs registers a process-wide resolver. It is cleared so that it does
    // not answer for a later test.
    QuillfernV4::mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
}

// The tray's hook writes into the host's record of the current disc and the settings.toml beside the
// program, so that a later start offers the disc the player inserted.
TEST_F(SessionRuntime, ADiscInsertedFromTheTrayBecomesTheSessionsDiscAndIsRemembered)
{
    const fs::path one = iso("one.iso", "SLUS_123.45", 4096);
    const fs::path two = iso("two.iso", "SLUS_123.46", 4096);
    start_.game.program_roster = {one, two};
    start_.mount_disc_path = one;
    ASSERT_EQ(init().code, kStartGoesOn);
    ASSERT_EQ(g_session_disc_number, 1);
    // The file is written after the start and names disc 1, so the disc 2 read back below can only
    // have been saved by the tray's hook.
    write_settings("[disc]\nselected = 1\n");
    ASSERT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OK);
    EXPECT_EQ(g_session_disc_number, 2);
    EXPECT_EQ(start_.mount_disc_path, two);
    const QuillfernV4::UserSettings saved = QuillfernV4::load_user_settings(bin_ / "settings.toml");
    EXPECT_TRUE(saved.has_disc_selected);
    EXPECT_EQ(saved.disc_selected, 2);
    EXPECT_EQ(saved.disc_path, two);
    const std::vector<StandinCall> followed = standin_calls_named("replay_identity_follow_disc");
    ASSERT_FALSE(followed.empty());
    // The last recorded call counts, since the start may have made one for disc 1. The serial is
    // taken from the new disc's boot name: SLUS_123.46 becomes SLUS-12346.
    EXPECT_EQ(followed.back().args, "SLUS-12346, " + two.string());
}

// With the device set to "none" the first port stays unconnected unless PSX_DEV_INPUT is 1. The
// value 0 comes first, which shows that it is the variable's value and not its presence that
// counts.
TEST_F(SessionRuntime, DeveloperInputConnectsTheFirstPortOfAPlayerWithoutADevice)
{
    start_.player.p1_device = "none";
    for (const char *dev_input : {"0", "1"}) {
        SCOPED_TRACE(dev_input);
        setenv("PSX_DEV_INPUT", dev_input, 1);
        // The reset stands between setting the variable and the start so that nothing from the
        // previous pass carries over.
        pad_sampling_reset();
        const Printed printed = init();
        ASSERT_EQ(printed.code, kStartGoesOn) << printed.err;
        EXPECT_EQ(sio_get_pad_connected(0), dev_input[0] == '1' ? 1 : 0);
    }
    unsetenv("PSX_DEV_INPUT");
    pad_sampling_reset();
}

TEST_F(SessionRuntime, SingleDiscRegistersNoMountedDiscResolver)
{
    const fs::path one = iso("one.iso", "SLUS_123.45", 4096);
    start_.game.program_roster = {one};
    start_.mount_disc_path = one;
    // Removes a resolver that an earlier test may have left, so that the 0 below shows that this
    // start registered none. One disc is in the drive all the same; 0 here means that no disc
    // number is available.
    QuillfernV4::mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    const Printed printed = init();
    EXPECT_TRUE(contains(printed.out, "quillfern: runtime disc roster registered=1 selected=1\n")) << printed.out;
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
}

TEST_F(SessionRuntime, WarmRoutesAreRegisteredAndAnnounced)
{
    QuillfernV4::RuntimeConfig::WarmCdRoute route;
    route.arm_lba = 1234;
    // Only these sectors count as entries. The arming sector 1234 is reported apart from them,
    // hence "3 entries" in the message and the statistics.
    route.lbas = {1235, 1240, 1300};
    route.instant_max_per_frame = 12;
    start_.game.warm_cd_routes = {route};
    const Printed printed = init();
    EXPECT_TRUE(contains(printed.out, "quillfern: warm CD route armed at LBA 1234 (3 entries, 12 sectors/frame)\n"));
    char stats[512];
    cdrom_warm_route_stats_json(stats, sizeof stats);
    EXPECT_TRUE(contains(stats, "\"arm_lba\":1234,\"route_entries\":3,")) << stats;
    EXPECT_TRUE(contains(stats, "\"rate\":12,")) << stats;
}

TEST_F(SessionRuntime, DiscRegionAndTheTextGuardFromTheDiscBootFile)
{
    g_active_config_path = (bin_ / "game.toml").string();
    start_.game.load_address = 0x80010000u;
    start_.game.exe_path = bin_ / "not_there.exe";
    // The guard leaves out the first 2048 bytes, the header of a PS-X EXE, and covers the rest
    // from the load address on. Here 0x100 bytes remain, so the range ends at 0x80010100. The
    // local executable named above does not exist, so the boot file on the disc is used.
    start_.mount_disc_path = iso("big.iso", "SLUS_123.45", 2048 + 0x100);
    const Printed printed = init();
    EXPECT_EQ(printed.code, kStartGoesOn) << printed.err;
    EXPECT_TRUE(contains(printed.out, "quillfern: disc region NTSC-U (serial SLUS-12345)\n")) << printed.out;
    EXPECT_TRUE(contains(printed.out, "quillfern: text image guard armed (0x80010000..0x80010100, disc slus_123.45)\n"))
        << printed.out;
}

TEST_F(SessionRuntime, BootFileOfExactly2048BytesArmsNothing)
{
    g_active_config_path = (bin_ / "game.toml").string();
    start_.game.load_address = 0x80010000u;
    // A file of 2048 bytes is all header and leaves no text to guard, so the start prints its
    // warning and goes on without the guard.
    start_.mount_disc_path = iso("small.iso", "SLUS_123.45", 2048);
    const Printed printed = init();
    EXPECT_FALSE(contains(printed.out, "text image guard armed"));
    EXPECT_TRUE(contains(printed.out, "quillfern: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) "
                                      "— native text dispatch will be conservative\n"));
}

TEST_F(SessionRuntime, ExecutableOnTheDiscIsUsedFirstUnderItsOwnName)
{
    g_active_config_path = (bin_ / "game.toml").string();
    start_.game.load_address = 0x80010000u;
    // Only the last part of this Windows-style path is looked for on the disc, so the directory
    // need not exist there.
    start_.game.exe_path = "bin\\MAIN.EXE";
    // The tree is built by hand because iso() puts only one program on its image.
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree);
    host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\n");
    host_test::write_file(tree / "SLUS_123.45", std::string(4096, 'x'));
    // The sizes differ so that the range shows which file was taken: MAIN.EXE ends at 0x80010010,
    // while the boot file's 4096 bytes would end at 0x80010800.
    host_test::write_file(tree / "MAIN.EXE", std::string(2048 + 16, 'm'));
    start_.mount_disc_path = dir_ / "main.iso";
    ASSERT_EQ(std::system(("genisoimage -quiet -o " + entry_test::quote(start_.mount_disc_path) + " " +
                           entry_test::quote(tree) + " 2>/dev/null")
                              .c_str()),
              0);
    const Printed printed = init();
    EXPECT_TRUE(contains(printed.out, "quillfern: text image guard armed (0x80010000..0x80010010, disc MAIN.EXE)\n"))
        << printed.out;
}

TEST_F(SessionRuntime, LocalExecutableArmsTheGuardBeforeTheDisc)
{
    g_active_config_path = (bin_ / "game.toml").string();
    start_.game.load_address = 0x80010000u;
    start_.game.exe_path = bin_ / "game.exe";
    // 0x40 bytes follow the 2048-byte header, so the guarded range ends at 0x80010040.
    host_test::write_file(start_.game.exe_path, std::string(2048 + 0x40, 'e'));
    const Printed printed = init();
    EXPECT_TRUE(contains(printed.out, "quillfern: text image guard armed (0x80010000..0x80010040, local EXE)\n"));
}

TEST_F(SessionRuntime, DiscSpeed)
{
    struct Case {
        const char *speed;
        s32 mod_divisor;
        s32 mod_rate;
        s32 configured_rate;
        const char *line; // null: none
    };
    // -1 means that no plug-in has set a value. A plug-in's divisor beats the configured speed, so
    // 2 replaces the 1 that "8x" gives. Its instant rate counts only above 0: with 24 configured,
    // 7 wins, but 0 leaves the 24. At normal speed nothing is printed.
    for (const Case &c : {Case{"8x", -1, -1, 0, nullptr}, Case{"instant", -1, -1, 20, "divisor=0 (applied post-BIOS, instant budget 20/frame)"},
                          Case{"instant", -1, 0, 24, "divisor=0 (applied post-BIOS, instant budget 24/frame)"},
                          Case{"instant", -1, 7, 24, "divisor=0 (applied post-BIOS, instant budget 7/frame)"},
                          Case{"8x", 2, -1, 0, "divisor=2 (applied post-BIOS"}}) {
        SCOPED_TRACE(std::string(c.speed) + " " + std::to_string(c.mod_rate));
        start_.game.disc_speed = c.speed;
        g_mod_disc_speed_divisor = c.mod_divisor;
        g_mod_disc_instant_rate = c.mod_rate;
        start_.game.instant_max_per_frame = c.configured_rate;
        const Printed printed = init();
        // Reads the speed back from the drive, so a message that is right without the setting
        // having been applied does not pass.
        EXPECT_EQ(cdrom_get_game_speed(), c.mod_divisor >= 0 ? c.mod_divisor : disc_speed_divisor(std::string(c.speed)));
        if (c.line)
            EXPECT_TRUE(contains(printed.out, std::string("quillfern: disc speed ") + c.line)) << printed.out;
        else
            EXPECT_FALSE(contains(printed.out, "disc speed"));
    }
}

TEST_F(SessionRuntime, RejectedInputRouteRosterEndsWithTwo)
{
    standin_answer_set("input_route_session_set_disc_roster", "0");
    const Printed printed = init();
    EXPECT_EQ(printed.code, 2);
    EXPECT_EQ(printed.err, "input route disc roster setup failed\n");
}

TEST_F(SessionRuntime, GuestRunHandsOverThenShutsDownWithTheDebugServerLast)
{
    start_.options.debug_port = 0;
    ASSERT_EQ(init().code, kStartGoesOn);
    // Drops the calls recorded during the start, because the comparison below covers the guest run
    // and its shutdown alone.
    standin_calls_reset();
    host_osd_set_rec(1); // recording when the guest run ends
    const Printed printed = capture([this] { return startup_run_session(start_); });
    // The run writes its trace into the current directory, so the test removes it there.
    fs::remove("psx_cps_exit_trace.json");
    EXPECT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(s_replay_cpu->load_pending_reg, PSX_LOAD_REG_NONE);
    // The whole list is compared, unlike in the empty-drive test, so any additional call fails as
    // well. The debug server stays last, which keeps it up while the rest is shut down.
    const std::vector<std::string> expected = {
        "psx_netplay_bind_guest_saves", "debug_server_init", "psx_netplay_bind_cpu",
        "psx_selfcheck_init", "replay_session_shutdown", "replay_overlay_unpin_if_idle", "replay_digest_thread_join",
        "disc_digest_cache_cancel", "replay_session_shutdown", "psx_netplay_shutdown",
        "debug_server_shutdown"};
    EXPECT_EQ(recorded_names(), expected);
    EXPECT_EQ(host_osd_rec_image(nullptr, nullptr, nullptr), 0) << "the REC mark is hidden at the end";
    // A port option of 0 does not reach the server as 0; it is started on 4370.
    EXPECT_EQ(standin_calls_named("debug_server_init")[0].args, "4370");
    EXPECT_TRUE(contains(printed.out, "quillfern runtime: executing from PC=0xBFC00000\n"));
}

// A match launched from the lobby that asked to return before the guest ran: the teardown ends the
// match, keeps the process and leaves nothing of it for the next one.

TEST_F(SessionRuntime, ALobbyReturnClearsTheSoftwareGpuLockAndReleasesTheOverlayPin)
{
    start_.options.debug_port = 0;
    ASSERT_EQ(init().code, kStartGoesOn);
    g_netplay_from_lobby = 1;
    psx_request_return_to_lobby();
    // These are the marks that a match leaves on the process: the lock on the software GPU and a
    // hold on the overlay tier. They are set by hand because no match is played here, and the
    // check that follows makes sure the hold was really taken.
    s_netplay_sw_gpu_locked = 1;
    s_netplay_overlay_pinned = overlay_loader_tier_hold(1);
    ASSERT_EQ(overlay_tier_held(), 1);
    const Printed printed = capture([this] { return startup_run_session(start_); });
    g_netplay_from_lobby = 0;
    // A return to the lobby counts as a normal end, and the request itself is used up, so the next
    // session does not see it.
    EXPECT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
    EXPECT_EQ(s_netplay_overlay_pinned, 0);
    EXPECT_EQ(overlay_tier_held(), 0);
}

// ---- SDL, input and audio under the dummy drivers ----

class SessionSdl : public SessionRuntime {
protected:
    // The drivers have to be in the environment before SDL starts, since it chooses them when a
    // subsystem is initialised. Headless mode is switched off because it would open neither video
    // nor audio.
    void SetUp() override
    {
        SessionRuntime::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        g_headless = 0;
    }

    // The base class closes the audio device first. Then the SDL subsystems are shut down, and
    // only after that are the driver variables removed, so the next test starts SDL afresh.
    void TearDown() override
    {
        unsetenv("QUILLFERN_AUDIO_LEGACY");
        SessionRuntime::TearDown();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
        host_players_reset();
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
    }

    // Runs the SDL step alone, without init(), and keeps only its code.
    int start_sdl() { return capture([this] { return startup_start_sdl_input_audio(start_); }).code; }
};

TEST_F(SessionSdl, DeadzonesOfThePlayersAndTheGlobalValue)
{
    struct Case {
        s32 global, p1, p2;
        s32 want1, want2;
    };
    // A player's own value wins when it is not negative, then the global one, then the default of
    // 3277. Each is limited to 32767. In the second case player one takes the global 40000, cut to
    // 32767, while player two keeps his 5.
    for (const Case &c : {Case{0, -1, -1, 0, 0}, Case{40000, -1, 5, 32767, 5}, Case{-1, -1, -1, 3277, 3277},
                          Case{-1, 100, 40000, 100, 32767}}) {
        SCOPED_TRACE(c.global);
        start_.player.deadzone_all = c.global;
        start_.player.p1_deadzone = c.p1;
        start_.player.p2_deadzone = c.p2;
        ASSERT_EQ(start_sdl(), kStartGoesOn);
        EXPECT_EQ(g_players[0].deadzone, c.want1);
        EXPECT_EQ(g_players[1].deadzone, c.want2);
        // The controller code's single deadzone follows the first player.
        EXPECT_EQ(controller_deadzone, c.want1);
        // Every pass opens the audio device again, so it has to be closed first.
        sdl_audio_shutdown();
    }
}

TEST_F(SessionSdl, AudioDeviceWithTheResamplerOrTheLegacyQueue)
{
    // -1 is neither of the two possible answers, so a call that leaves the variable untouched
    // cannot pass for one.
    int legacy = -1, rate = 0;
    ASSERT_EQ(start_sdl(), kStartGoesOn);
    EXPECT_NE(sdl_audio_device_id(), 0u);
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 0);
    EXPECT_GT(rate, 0);
    // The device is closed and the output's state reset before the variable is set, so that the
    // second start chooses its path anew.
    sdl_audio_shutdown();
    sdl_audio_output_reset();

    setenv("QUILLFERN_AUDIO_LEGACY", "1", 1);
    ASSERT_EQ(start_sdl(), kStartGoesOn);
    EXPECT_NE(sdl_audio_device_id(), 0u);
    psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, &legacy, nullptr);
    EXPECT_EQ(legacy, 1);
}

TEST_F(SessionSdl, HeadlessOpensNoAudioDevice)
{
    g_headless = 1;
    ASSERT_EQ(start_sdl(), kStartGoesOn);
    EXPECT_EQ(sdl_audio_device_id(), 0u);
    // Not only is no device open: the video subsystem was never started.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// ---- Whole runs of the program ----

// Without a disc the interpreter-only BIOS has nothing to boot: the run ends as a failed boot.
constexpr int kNoDiscStatus = 1;

class SessionProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(bin_);
        // The program runs from a copy in its own directory, so the configuration files beside it
        // are those that the test writes there.
        fs::copy_file(PSX_RUNTIME_EXE, program_);
        host_test::write_file(rom_, interp_rom());
    }

    // Starts the real program as a separate process, so tests see only its status, output and
    // files. Additional arguments follow the headless switch and the ROM.
    entry_test::RunResult run(const std::vector<std::string> &extra = {}, const entry_test::EnvList &env = {})
    {
        std::vector<std::string> args = {"--headless", "--bios", rom_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        entry_test::EnvList all = {{"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "dummy"}};
        // The test's variables come after the dummy drivers so that they can replace them. The
        // OpenGL test relies on this when it passes no value for SDL_VIDEODRIVER in order to reach
        // a real display.
        all.insert(all.end(), env.begin(), env.end());
        return entry_test::run_program(program_, args, dir_.path(), all, work_);
    }

    // game.toml with an entry PC and a disc of its serial.
    std::vector<std::string> game_with_disc()
    {
        entry_test::write_game_toml(bin_ / "game.toml");
        const fs::path disc = dir_ / "game.iso";
        EXPECT_TRUE(entry_test::make_iso(disc, "SLUS_000.01"));
        return {"--disc", disc.string()};
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order in which they are declared.
    host_test::TempDir dir_;
    const fs::path bin_ = dir_ / "bin";
    const fs::path work_ = dir_ / "bin";
    const fs::path program_ = bin_ / "Cobalt_Rails_Davorailed";
    const fs::path rom_ = dir_ / "rom.bin";
};

TEST_F(SessionProgram, RunsFromTheResetVectorToTheExitTraceAndShutdown)
{
    const entry_test::RunResult result = run({"--verbose"});
    ASSERT_EQ(result.status, kNoDiscStatus) << result.err;
    EXPECT_TRUE(contains(result.err, "interp-bios: cannot boot the disc: no disc in the drive (start the game with "
                                     "--disc IMAGE)\n"))
        << result.err;
    const std::string lines = result.out;
    const std::vector<std::string> in_order = {
        "quillfern runtime: loading BIOS from " + rom_.string() + "\n",
        "quillfern: runtime disc roster registered=0 selected=0\n",
        "quillfern: bios_hle kernel-call tier unavailable on quillfern-interp-bios (no DeliverEvent anchor); kernel "
        "calls stay LLE\n",
        "quillfern: bios_backend=LLE (davorailed BIOS)  bios_boot=LLE (real intro)  image=quillfern-interp-bios\n",
        "quillfern runtime: executing from PC=0xBFC00000\n",
        "quillfern: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)\n",
        "quillfern runtime: execution completed, PC=0x00000000\n",
        "quillfern runtime: [slice diag] slice_fired=0 slice_irq_taken=0 dirty_insns=",
    };
    // Each search begins where the previous match ended, so the lines must come in this order,
    // though others may stand between them. The last entry stops before the instruction count,
    // which is left open.
    size_t at = 0;
    for (const std::string &line : in_order) {
        const size_t found = lines.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << lines;
        at = found + line.size();
    }
    const std::string trace = host_test::read_file(work_ / "psx_cps_exit_trace.json");
    EXPECT_TRUE(trace.starts_with("{\n  \"final_pc\": \"0x00000000\",\n")) << trace;
    EXPECT_TRUE(trace.ends_with("  ]\n}\n"));
}

TEST_F(SessionProgram, HeadlessRunsAskForSoftwareAndCreateNoWindow)
{
    const entry_test::RunResult result = run();
    ASSERT_EQ(result.status, kNoDiscStatus) << result.err;
    const size_t request = result.out.find("quillfern: renderer backend requested: software\n");
    const size_t frontend = result.out.find("quillfern: headless frontend enabled\n");
    ASSERT_NE(request, std::string::npos) << result.out;
    ASSERT_NE(frontend, std::string::npos) << result.out;
    EXPECT_LT(request, frontend);
    // Asking for Vulkan in a headless run is no error. The request is turned into software, and
    // the suffix in the message tells this apart from the plain default.
    const entry_test::RunResult vulkan = run({"--renderer", "vulkan"});
    EXPECT_NE(vulkan.out.find("quillfern: renderer backend requested: software (headless)\n"), std::string::npos)
        << vulkan.out << vulkan.err;
}

// A windowed session asking for Vulkan draws with it where a driver is; without Vulkan windows
// (SDL's dummy driver) the start says why and the software renderer takes over.
TEST_F(SessionProgram, AWindowedVulkanSessionRunsOnVulkanWhereItCanElseOnSoftware)
{
    // The arguments are written out because run() would add the headless switch, and this test
    // needs a window, if a hidden one.
    const std::vector<std::string> args = {"--bios", rom_.string(), "--renderer", "vulkan", "--hidden-window",
                                           "--no-launcher"};
    const entry_test::RunResult dummy = entry_test::run_program(
        program_, args, dir_.path(), {{"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "dummy"}}, work_);
    // Falling back is not a failure: the run still gets as far as the empty drive and ends with
    // that status.
    EXPECT_EQ(dummy.status, kNoDiscStatus) << dummy.out << dummy.err;
    EXPECT_TRUE(contains(dummy.out, "quillfern: renderer = vulkan (vulkan)\n")) << dummy.out;
    EXPECT_TRUE(contains(dummy.out, "quillfern: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n"))
        << dummy.out;
    EXPECT_FALSE(contains(dummy.out, "quillfern: vulkan: instance/device/swapchain")) << dummy.out;
    // The skip comes after the dummy-driver half, so the fallback is checked on machines without a
    // display too.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "Vulkan windows need an X display (run under xvfb-run)";
    const entry_test::RunResult x11 = entry_test::run_program(
        program_, args, dir_.path(), {{"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", std::nullopt}}, work_);
    EXPECT_EQ(x11.status, kNoDiscStatus) << x11.out << x11.err;
    EXPECT_TRUE(contains(x11.out, "quillfern: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"))
        << x11.out << x11.err;
    EXPECT_TRUE(contains(x11.out, "quillfern runtime: execution completed")) << x11.out;
}

// Hidden OpenGL never falls back to another renderer: without OpenGL windows the start fails; on
// an X display it runs hidden on OpenGL.
TEST_F(SessionProgram, HiddenOpenGlRefusesToFallBackAndRunsWhereOpenGlIs)
{
    // The dummy driver has no OpenGL windows: the window step fails.
    const entry_test::RunResult dummy = run({"--headless-opengl"});
    // A run without a disc also ends with 1, so the status alone does not show the failed window.
    // The messages below tell the two apart.
    EXPECT_EQ(dummy.status, 1);
    EXPECT_NE(dummy.out.find("quillfern: renderer backend requested: opengl (hidden context)\n"), std::string::npos)
        << dummy.out;
    EXPECT_EQ(dummy.out.find("quillfern: OpenGL rendering is not complete"), std::string::npos) << dummy.out;
    EXPECT_NE(dummy.err.find("quillfern: hidden OpenGL window failed: "), std::string::npos) << dummy.err;
    EXPECT_EQ(dummy.err.find("start refused"), std::string::npos) << "no refusal record";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the validation itself needs an X display (run under xvfb-run)";
    const entry_test::RunResult x11 = run({"--headless-opengl"}, {{"SDL_VIDEODRIVER", std::nullopt}});
    EXPECT_EQ(x11.status, kNoDiscStatus) << x11.err;
    EXPECT_NE(x11.out.find("quillfern: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"),
              std::string::npos)
        << x11.out << x11.err;
    EXPECT_EQ(x11.err.find("hidden OpenGL validation unavailable"), std::string::npos) << x11.err;
}

TEST_F(SessionProgram, ExitTraceReplacesASymlinkInsteadOfWritingThroughIt)
{
    const fs::path victim = dir_ / "victim.txt";
    host_test::write_file(victim, "keep");
    // The link is put where the program will write its trace, before the run starts. The trace
    // must end up as a regular file of that name, with the link's target unchanged.
    fs::create_symlink(victim, work_ / "psx_cps_exit_trace.json");
    ASSERT_EQ(run().status, kNoDiscStatus);
    EXPECT_EQ(host_test::read_file(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(work_ / "psx_cps_exit_trace.json"));
    EXPECT_TRUE(host_test::read_file(work_ / "psx_cps_exit_trace.json").starts_with("{\n  \"final_pc\""));
}

TEST_F(SessionProgram, DebugPortAboveTheRangeStartsNoServer)
{
    // 70000 is above the highest TCP port, 65535. The session goes on without a server and ends as
    // any run without a disc does.
    const entry_test::RunResult result = run({"--debug-port", "70000"});
    EXPECT_EQ(result.status, kNoDiscStatus) << result.err;
    EXPECT_TRUE(contains(result.err, "quillfern: --debug-port 70000 is not a port (1..65535); no debug server\n"));
    // 0 is outside the printed range too, yet it is accepted without the message.
    EXPECT_FALSE(contains(run({"--debug-port", "0"}).err, "is not a port"));
}

TEST_F(SessionProgram, InputRouteFailuresEndWithTwo)
{
    EXPECT_EQ(run({}, {{"PSX_INPUT_ROUTE_RECORD", "route.rec"}}).status, 2);
    // A variable that is set but empty still counts as a request for a route, so it is rejected
    // and not taken as unset.
    const entry_test::RunResult rejected = run({}, {{"PSX_INPUT_ROUTE_FILE", ""}});
    EXPECT_EQ(rejected.status, 2);
    EXPECT_TRUE(contains(rejected.err, "quillfern: prestart input route rejected\n"));
}

TEST_F(SessionProgram, ExitHaltEndsWithOne)
{
    const entry_test::RunResult result = run({}, {{"PSX_EXIT_HALT", "1"}});
    // The status equals that of a run without a disc, so it is the message, and the missing
    // completion line, that show the halt.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "top-level dispatch returned PC=0 (abnormal boot exit — inspect live)"));
    EXPECT_FALSE(contains(result.out, "execution completed"));
}

TEST_F(SessionProgram, LoadSlotOutsideTheRangeIsIgnoredWithAnEntryPc)
{
    const std::vector<std::string> disc = game_with_disc();
    // 12 is the first number past the last slot, 11. "3x" shows that the whole text must be a
    // number; it is not read as slot 3.
    for (const char *slot : {"12", "3x"}) {
        SCOPED_TRACE(slot);
        const entry_test::RunResult result = run(disc, {{"PSX_LOAD_SLOT", slot}});
        EXPECT_EQ(result.status, 1) << result.err; // the disc's boot file is no program
        EXPECT_TRUE(contains(result.err, std::string("quillfern: PSX_LOAD_SLOT=") + slot + " ignored (expected 0..11)\n"))
            << result.err;
    }
    // A slot within the range is only announced as staged here; the output is checked and the
    // status is not.
    const entry_test::RunResult staged = run(disc, {{"PSX_LOAD_SLOT", "4"}});
    EXPECT_TRUE(contains(staged.out, "quillfern: PSX_LOAD_SLOT=4 staged\n")) << staged.out;
}

TEST_F(SessionProgram, DiscOfTheGameNamesItsRegionAndArmsTheGuard)
{
    const entry_test::RunResult result = run(game_with_disc());
    // The disc's boot file is no program: the run goes as far as the boot and fails there.
    ASSERT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(contains(result.err, "tty: quillfern loader: cannot boot the disc: the boot file is no PS-X EXE: "
                                     "SLUS_000.01\n"))
        << result.err;
    EXPECT_TRUE(contains(result.out, "quillfern: disc region NTSC-U (serial SLUS-00001)\n")) << result.out;
    // The end 0x8001080B lies 0x80B, or 2059, bytes past the load address. With the 2048 header
    // bytes left out, that means a boot file of 4107 bytes. The guard goes by size alone, so it is
    // armed although the loader then rejects the file.
    EXPECT_TRUE(contains(result.out, "quillfern: text image guard armed (0x80010000..0x8001080B, disc slus_000.01)\n"))
        << result.out;
}

// ---- The guest run, in-process ----

const PsxBiosImageInfo kHugeTableImage = {0, 0, 0, 0, 0, kRomBytes, 0, 0, nullptr, "TEST-HUGE", nullptr};
// One row more than the runtime can hold. Every pointer but the image is null, so the count has to
// be refused before any row is read.
const PsxBiosBackend kHugeTableBackend = {&kHugeTableImage, nullptr, nullptr, nullptr, PSX_KBLESS_MAX_ENTRIES + 1,
                                          nullptr, 0, nullptr};

TEST_F(SessionRuntime, KernelTableThatDoesNotFitRefusesBuildDefect)
{
    const PsxBiosBackend *table[] = {&kHugeTableBackend};
    psx_bios_registry_reseed(table, 1);
    psx_bios_activate(&kHugeTableBackend);
    // The guest run is called directly, without init(), because the table is checked in this step.
    const Printed printed = capture([this] { return startup_run_session(start_); });
    // The built-in backends are put back before the checks, since the registry is shared by the
    // whole process.
    psx_bios_registry_reseed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(contains(printed.err, "quillfern: FATAL: kernel-bless table of TEST-HUGE has 16385 rows; the runtime "
                                      "holds 16384 (PSX_KBLESS_MAX_ENTRIES)\n"))
        << printed.err;
    // The same refusal is also kept as JSON, in words for the player: 16384 rows fit and the table
    // has 16385.
    EXPECT_TRUE(contains(refusal_json_text(), "has 16385 rows and the program holds 16384"));
}

} // namespace
