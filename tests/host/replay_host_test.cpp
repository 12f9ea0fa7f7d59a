// The host's replay callbacks: refusals of a recording, the product and settings texts, applying a
// replay's settings, the RAM view, the digests and their switch, the power-on test, the slot base, the mods
// fingerprint, the overlay tier pin and the pad feed. The link wraps the neighbours each case steers
// (netplay, route and self-check flags, the multitap, the card swap, the slot path, rewind, the
// port devices, the mods fingerprint, the tier hold, the save-state requests and netplay's state
// digests).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "disc/cdrom.h"
#include "exec/overlay_abi.h"
#include "host/host_settings.h"
#include "host/replay_frame_host.h"
#include "host/replay_host.h"
#include "host/session_mods.h"
#include "host/session_runtime.h"
#include "input/host_input_needs.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "netplay/netplay_state_digest.h"
#include "platform/standin_calls.h"
#include "states/replay_file.h"
#include "states/replay_host.h"
#include "states/replay_session.h"
#include "states/savestate.h"

namespace fs = std::filesystem;

namespace {

// Calls the replay host's callbacks directly and compares what they return, write and change.
// Settings, pads, memory and save state paths are the real code, while selected neighbours are
// `__wrap_` functions that answer from one static Fake and note some of their calls there. The
// fixture puts the fake, the environment switches and the modules' kept state back before each
// test, since all of them last as long as the process. Some switches are read once and then
// remembered, so a test that changes one resets the replay host before asking again. The settings
// tests start from one known set of values, which lets them compare the captured text whole.
struct Fake {
    // Any of these being nonzero refuses a recording. They start at 0, so a test meets the
    // refusals it sets up itself.
    int netplay = 0, route_recording = 0, route_ports = 0, multitap = 0, selfcheck = 0;
    int cards_swappable = 1, rewind_open = 0;
    // 0 is accepted for recording; the refusal test uses 3 and 4 as devices that are not.
    std::array<int, 2> devices{};
    // True passes the question on to the real save state code. False answers with `slot_path`,
    // where empty text means that there is no path.
    bool slot_path_real = true;
    std::string slot_path; // answered when not real; empty: none
    std::string fingerprint;
    // Answers of the tier hold and of the two save state requests; 0 makes the matching call fail.
    int hold_ok = 1, anchor_ok = 1, blob_ok = 1;
    int holds = 0, releases = 0, anchors = 0, blobs = 0;
    // Indexed by slot: by default the first card is present and the second is not.
    int card_present[2] = {1, 0};
    // What netplay's digests answer, and the CPU contexts they were handed.
    u32 core = 0, av = 0, aux = 0, ext = 0;
    NetplayCoreDigestParts parts{};
    // Null means that the digest was not asked for, which lets a test tell a skipped call from one
    // with the wrong context.
    const CPUState *core_cpu = nullptr, *parts_cpu = nullptr;
};

// The fixture assigns a fresh Fake into the same object, so the reference handed out by
// `fake_fingerprint` stays valid across tests.
Fake &fake()
{
    static Fake f;
    return f;
}

} // namespace

extern "C" {
int __wrap_psx_netplay_active(void) { return fake().netplay; }
int __wrap_input_route_session_recording(void) { return fake().route_recording; }
int __wrap_input_route_session_owns_ports(void) { return fake().route_ports; }
int __wrap_sio_get_multitap(void) { return fake().multitap; }
int __wrap_psx_selfcheck_input_locked(void) { return fake().selfcheck; }
int __wrap_memcard_replay_supported(void) { return fake().cards_swappable; }
int __wrap_psx_rewind_is_open(void) { return fake().rewind_open; }
// Masking with 1 keeps the index inside the two entries.
int __wrap_sio_get_port_device(int port) { return fake().devices[static_cast<size_t>(port & 1)]; }
int __real_savestate_slot_path(int slot, char *buffer, size_t size);
int __wrap_savestate_slot_path(int slot, char *buffer, size_t size)
{
    // Forwarding by default lets `configure_states` decide whether a slot path exists.
    if (fake().slot_path_real) return __real_savestate_slot_path(slot, buffer, size);
    if (fake().slot_path.empty()) return 0;
    std::snprintf(buffer, size, "%s", fake().slot_path.c_str());
    return 1;
}
int __wrap_overlay_loader_tier_hold(u32 holder)
{
    // Checked inside the wrap, so each hold in the tests must be taken under holder 0, the one
    // released below.
    EXPECT_EQ(holder, 0u);
    ++fake().holds;
    return fake().hold_ok;
}
void __wrap_overlay_loader_tier_release(u32 holder)
{
    EXPECT_EQ(holder, 0u);
    ++fake().releases;
}
int __wrap_savestate_request_anchor(void)
{
    ++fake().anchors;
    return fake().anchor_ok;
}
// The data is ignored and just the call is counted, so tests can pass a null pointer with size 0.
int __wrap_savestate_request_load_blob_quiet(const u8 *, size_t)
{
    ++fake().blobs;
    return fake().blob_ok;
}
u32 __wrap_netplay_core_digest(const CPUState *cpu)
{
    // Kept so a test can show that the registered context was handed on and not a copy of it.
    fake().core_cpu = cpu;
    return fake().core;
}
void __wrap_netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out)
{
    fake().parts_cpu = cpu;
    *out = fake().parts;
}
u32 __wrap_netplay_av_digest(void) { return fake().av; }
u32 __wrap_netplay_aux_digest(void) { return fake().aux; }
u32 __wrap_netplay_baseline_ext_digest(void) { return fake().ext; }
int __wrap_memcard_export_raw(int slot, u8 *out)
{
    // A missing card fails without touching the buffer, so whatever the caller had there stays.
    if (!fake().card_present[slot & 1]) return -1;
    // A different fill for each slot shows whether an image landed in the wrong half of the
    // buffer.
    std::memset(out, slot ? 0xBB : 0xAA, MEMCARD_IMAGE_BYTES);
    return 0;
}
}

// The mod runtime's fingerprint, wrapped under its C++ symbol.
const std::string &fake_fingerprint() asm("__wrap__ZN11QuillfernV423mod_runtime_fingerprintB5cxx11Ev");
// The label sits on a separate declaration because GCC does not take one on a definition. It
// spells the mangled name, including the namespace and the `cxx11` tag of the returned string, so
// renaming or moving the wrapped function means changing the label as well.
const std::string &fake_fingerprint() { return fake().fingerprint; }

namespace {

// The stream closes on return, so the bytes are on file before a test asks for a hash. An existing
// file is replaced, which the rehash test uses.
void write(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string product()
{
    // One byte more than the longest text leaves room for the closing zero.
    char text[REPLAY_PRODUCT_MAX + 1] = {};
    replay_host_product(text, sizeof text);
    return text;
}

std::string codegen_line()
{
    char line[32];
    // The hash is asked of the loader at run time, so the expected texts do not have to change
    // along with it.
    std::snprintf(line, sizeof line, "codegen=%08x\n", overlay_loader_codegen_hash());
    return line;
}

class ReplayHost : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // Comes first so that resets reaching a wrap already find neutral answers.
        fake() = Fake{};
        standin_calls_reset();
        standin_record_osd_pushes();
        replay_host_reset_for_tests();
        savestate_reset_for_tests();
        sio_init();
        memory_set_low_ram_view_old(0);
        dir = fs::current_path() / "replay_host";
        // Clears what an interrupted earlier run may have left, as TearDown would not have run
        // then.
        fs::remove_all(dir);
        fs::create_directories(dir);
        g_replay_scripted_record = 0;
        unsetenv("PSX_REPLAY_TEST_INPUT_SEED");
        unsetenv("PSX_REPLAY_NO_DIGESTS");
        unsetenv("PSX_REPLAY_NO_OVERLAY_PIN");
        unsetenv("PSX_LOAD_SLOT");
    }
    void TearDown() override
    {
        replay_host_reset_for_tests();
        savestate_reset_for_tests();
        memory_set_low_ram_view_old(0);
        g_replay_scripted_record = 0;
        // Tests register a local CPUState here. It is gone once the test body returns, so the
        // pointer must not stay for the next test.
        s_replay_cpu = nullptr;
        fs::remove_all(dir);
        fake() = Fake{};
    }
    // Gives the real save state code a folder and game values. Without this call a recording is
    // refused for lack of save states.
    void configure_states() { savestate_configure(dir.c_str(), 0x1234u, 0x80010000u, "", 0); }
};

// ---- May a recording start ----

TEST_F(ReplayHost, RecordingRefusalsComeInTheirOrder)
{
    configure_states();
    struct Step {
        std::function<void()> clear; // what makes this refusal go away
        const char *reason;
    };
    // All ten obstacles stand at once. Each step checks the reason given first and then removes
    // just that obstacle, so two refusals that changed places would fail here.
    fake().netplay = fake().route_recording = fake().route_ports = fake().multitap = fake().selfcheck = 1;
    fake().cards_swappable = 0;
    fake().slot_path_real = false;
    fake().rewind_open = 1;
    fake().devices = {3, 4};
    const Step steps[] = {
        {[] { fake().netplay = 0; }, "netplay is active"},
        {[] { fake().route_recording = 0; }, "a route is recording"},
        {[] { fake().route_ports = 0; }, "an input route is playing"},
        {[] { fake().multitap = 0; }, "a multitap is attached"},
        {[] { fake().selfcheck = 0; }, "a deterministic self-check owns input"},
        {[] { fake().cards_swappable = 1; }, "extended memory cards are not supported by this replay format"},
        {[] { fake().slot_path_real = true; }, "save states are not available for this game"},
        {[] { fake().rewind_open = 0; }, "rewind is open"},
        {[] { fake().devices[0] = 0; }, "port 1 needs a pad or the keyboard"},
        {[] { fake().devices[1] = 0; }, "port 2 needs a pad or the keyboard"},
    };
    for (const Step &step : steps) {
        // The starting text would show up in the comparison if a refusal gave no reason.
        char reason[96] = "unset";
        EXPECT_EQ(replay_host_can_record(reason, sizeof reason), 0);
        EXPECT_STREQ(reason, step.reason);
        step.clear();
    }
    // With the last obstacle gone the answer turns to 1. The call also shows that the reason
    // buffer may be left out.
    EXPECT_EQ(replay_host_can_record(nullptr, 0), 1);
    // The same flag caused the third refusal above; the scripted switch is what lifts it.
    fake().route_ports = 1;
    g_replay_scripted_record = 1;
    EXPECT_EQ(replay_host_can_record(nullptr, 0), 1) << "a scripted recording may run under an input route's ports";
}

// ---- The product text ----

TEST_F(ReplayHost, ProductTextCarriesTheHashesCodegenRendererAndPlatformInOrder)
{
    // "abc" and "123456789" are the usual check inputs of SHA-256 and CRC-32, so the hashes
    // expected below can be looked up independently.
    write(dir / "exe", "abc");
    write(dir / "bios.bin", "123456789");
    replay_record_executable((dir / "exe").c_str());
    replay_record_bios((dir / "bios.bin").c_str());
    EXPECT_EQ(product(), "exe_sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n" + codegen_line() +
                             "bios_crc32=cbf43926\nrenderer=software\nplatform=linux-x64\n");

    setenv("PSX_REPLAY_TEST_INPUT_SEED", "4242", 1);
    EXPECT_EQ(product().find("input_seed"), std::string::npos) << "only a scripted recording carries the seed";
    g_replay_scripted_record = 1;
    EXPECT_TRUE(product().ends_with("platform=linux-x64\ninput_seed=4242\n"));
    // An empty seed counts as no seed, even for a scripted recording.
    setenv("PSX_REPLAY_TEST_INPUT_SEED", "", 1);
    EXPECT_EQ(product().find("input_seed"), std::string::npos);
}

TEST_F(ReplayHost, ProductHashesOnceAndAgainAfterABiosChange)
{
    write(dir / "exe", "abc");
    write(dir / "bios.bin", "123456789");
    replay_record_executable((dir / "exe").c_str());
    replay_record_bios((dir / "bios.bin").c_str());
    // This first call does the hashing. The files change afterwards, and the old value has to
    // stay.
    ASSERT_NE(product().find("bios_crc32=cbf43926\n"), std::string::npos);
    write(dir / "bios.bin", "abc");
    write(dir / "exe", "changed");
    EXPECT_NE(product().find("bios_crc32=cbf43926\n"), std::string::npos) << "hashed once per pair";
    // The path is the same as before: naming the BIOS again is what drops the kept hash, so the
    // new content "abc" gives 352441c2.
    replay_record_bios((dir / "bios.bin").c_str());
    const std::string again = product();
    EXPECT_NE(again.find("bios_crc32=352441c2\n"), std::string::npos) << again;
    // The second path is ignored, so the first one is still reported.
    replay_record_executable((dir / "other").c_str());
    EXPECT_EQ(std::string(replay_recorded_executable()), (dir / "exe").string()) << "the executable is set once";
}

TEST_F(ReplayHost, AFileNotReadToItsEndLeavesItsLineOut)
{
    replay_record_executable((dir / "missing").c_str());
    // A folder can be opened for reading on Linux but gives no data, which covers a failing read
    // next to the missing file above.
    replay_record_bios(dir.c_str());
    EXPECT_EQ(product(), codegen_line() + "renderer=software\nplatform=linux-x64\n");
}

// ---- The settings text ----

class ReplaySettings : public ReplayHost {
protected:
    // Sets the first fourteen lines of `kKnown`, either in the real modules or in the fake. The
    // last two lines, about low RAM, are not set here.
    void set_known()
    {
        cdrom_set_speed(2);
        cdrom_set_instant_rate(16);
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = 3;
        sio_set_pad_connected(0, 1);
        sio_set_pad_config_capable(0, 1);
        fake().fingerprint = "fp";
        cdrom_set_game_speed(4);
        g_auto_skip_fmv = 0;
        g_idle_skip_enabled = 1;
        sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_connected(1, 0);
        sio_set_pad_config_capable(1, 0);
        sio_set_pad_analog(1, 0, 0x80, 0x80, 0x80, 0x80);
    }
    static std::string capture()
    {
        char text[REPLAY_SETTINGS_MAX + 1] = {};
        replay_host_settings_capture(text, sizeof text);
        return text;
    }
    // Has to match `set_known` value for value and in the order the capture writes, as the tests
    // compare the whole text.
    const std::string kKnown = "cd_speed=2\ncd_instant_rate=16\nturbo_loads=1\nturbo_load_wall=3\np1_connected=1\n"
                               "p1_config_capable=1\nmods=fp\ncd_game_speed=4\nauto_skip_fmv=0\nidle_skip=1\n"
                               "p1_analog=1\np2_connected=0\np2_config_capable=0\np2_analog=0\n"
                               "game_entry_low_ram=kept\nlow_ram_stores=all\n";
};

TEST_F(ReplaySettings, CaptureWritesTheSixteenLinesInTheirOrder)
{
    set_known();
    EXPECT_EQ(capture(), kKnown);
}

TEST_F(ReplaySettings, ApplyNotesWhatDiffersAndRestorePutsTheSavedTextBack)
{
    set_known();
    // The old text must be gone afterwards, which shows that the list is written anew and not
    // added to.
    char differences[512] = "stale";
    // Each known setting gets a value other than its current one. Most are simply applied. The
    // list names what could not be: the mods, the unknown key and the low RAM value. The line
    // without an equals sign is skipped without a note.
    replay_host_settings_apply("cd_speed=6\ncd_instant_rate=5000\nturbo_loads=0\nturbo_load_wall=1\np1_connected=0\n"
                               "p1_config_capable=0\nmods=other-mods\ncd_game_speed=0\nauto_skip_fmv=1\nidle_skip=0\n"
                               "p1_analog=0\np2_connected=1\np2_config_capable=1\np2_analog=1\nno equals sign\n"
                               "new_key=7\nlow_ram_stores=some\n",
                               differences, sizeof differences);
    EXPECT_STREQ(differences, "enabled mods, new_key, low_ram_stores");
    EXPECT_EQ(cdrom_get_speed(), 6);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096) << "the drive clamps the instant rate";
    EXPECT_EQ(cdrom_get_game_speed(), 0) << "0 is instant mode";
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_wall_multiplier, 1);
    EXPECT_EQ(g_auto_skip_fmv, 1);
    EXPECT_EQ(g_idle_skip_enabled, 0);
    EXPECT_EQ(sio_get_pad_connected(0), 0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_NE(sio_get_pad_analog(1), 0);
    // Turning analog on through the text leaves the sticks centred at 0x80.
    u8 sticks[4];
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sticks[3], 0x80);
    EXPECT_NE(memory_low_ram_view(), g_psx_ram) << "a text without game_entry_low_ram keeps the old view";

    // Depends on the apply call above having saved the current text first; the capture then has to
    // match line for line, including the low RAM view.
    replay_host_settings_restore();
    EXPECT_EQ(capture(), kKnown);
}

TEST_F(ReplaySettings, NegativeDiscSpeedsAndAnInstantRateBelowOneAreNotApplied)
{
    set_known();
    // The two negative speeds are refused and noted, while an instant rate of 0 is passed over
    // without a note. The mods and low RAM lines match the current state, so they add nothing to
    // the list.
    char differences[128] = {};
    replay_settings_apply_text("cd_speed=-3\ncd_game_speed=-1\ncd_instant_rate=0\nmods=fp\nlow_ram_stores=all\n",
                               differences, sizeof differences);
    EXPECT_STREQ(differences, "cd_speed, cd_game_speed");
    EXPECT_EQ(cdrom_get_speed(), 2);
    EXPECT_EQ(cdrom_get_game_speed(), 4);
    EXPECT_EQ(cdrom_get_instant_rate(), 16);
    // The lowest values accepted are 0 for the speed and 1 for the instant rate. The empty list
    // also shows that keys missing from the text are not reported.
    replay_settings_apply_text("cd_speed=0\ncd_instant_rate=1\n", differences, sizeof differences);
    EXPECT_STREQ(differences, "");
    EXPECT_EQ(cdrom_get_speed(), 0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
}

// A replay's settings text is outside input: an integer a setting cannot hold is refused and noted,
// never narrowed into another value.
TEST_F(ReplaySettings, IntegersASettingCannotHoldAreRefusedAndNoted)
{
    // The refused values include ones that would look valid after narrowing to 32 bits: 4294967297
    // would become 1, 4294967296 would become 0 and 4294967295 would become -1. The 20-digit ones
    // do not fit 64 bits either. The accepted cases include both ends of the int range.
    const struct {
        const char *line;
        bool refused;
    } cases[] = {
        {"cd_speed=2147483648", true},       {"cd_speed=4294967295", true},
        {"cd_game_speed=2147483648", true},  {"cd_game_speed=4294967295", true},
        {"cd_speed=-1", true},               {"cd_speed=99999999999999999999", true},
        {"cd_instant_rate=4294967297", true}, {"turbo_load_wall=-2147483649", true},
        {"turbo_load_wall=2147483648", true}, {"p1_connected=4294967296", true},
        {"idle_skip=-99999999999999999999", true},
        {"cd_speed=2147483647", false},      {"cd_game_speed=0", false},
        {"turbo_load_wall=-2147483648", false}, {"p1_connected=1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Accepted cases change a setting, so each round starts again from the known values.
        set_known();
        char differences[128] = {};
        replay_settings_apply_text((std::string(c.line) + "\n").c_str(), differences, sizeof differences);
        const std::string line = c.line;
        // The part before the equals sign is the name a refusal puts in the list.
        const std::string key = line.substr(0, line.find('='));
        EXPECT_EQ(std::string(differences), c.refused ? key : "");
        if (c.refused) {
            EXPECT_EQ(capture(), kKnown) << "nothing of a refused value is applied";
        }
    }
    set_known();
    // Without a buffer for the differences the values are still applied.
    replay_settings_apply_text("cd_speed=2147483647\ncd_game_speed=0\n", nullptr, 0);
    EXPECT_EQ(cdrom_get_speed(), 2147483647);
    EXPECT_EQ(cdrom_get_game_speed(), 0);
}

TEST_F(ReplaySettings, TheModsFingerprintKeepsPrintableCharactersUpTo200)
{
    // The first input loses its space, tab, control and non-ASCII bytes, leaving "abc" and 250 z.
    // The cut at 200 then keeps 197 of them. Its literal is split before the c because a hex
    // escape would otherwise take that letter in as a digit. "!" and "~" are the two ends of the
    // range kept, and text with nothing left becomes "none".
    const struct {
        std::string fp;
        std::string kept;
    } cases[] = {
        {" a\tb\x01" "c\x7F\xC3\xA9" + std::string(250, 'z'), "abc" + std::string(197, 'z')},
        {"", "none"},
        {" \t\n", "none"},
        {"!~", "!~"},
    };
    for (const auto &c : cases) {
        fake().fingerprint = c.fp;
        EXPECT_EQ(std::string(replay_mods_fingerprint()), c.kept);
    }
}

// ---- RAM view, digests, power-on, pads ----

TEST_F(ReplayHost, TheRamViewSwapsInTheLowRamViewsSixteenBytes)
{
    // The pattern differs from the noted bytes below and starts with 0, the value checked at the
    // end to show that RAM was not written.
    for (u32 i = 0; i < REPLAY_RAM_BYTES; ++i) g_psx_ram[i] = static_cast<u8>(i * 13);
    // With the old view off the callback hands out RAM itself, without a copy.
    EXPECT_EQ(replay_host_ram(), g_psx_ram);
    const u8 old[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Noting the bytes does not change the view by itself; the switch on the next line does.
    memory_low_ram_note_bytes(0, old, 16);
    memory_set_low_ram_view_old(1);
    const u8 *view = replay_host_ram();
    ASSERT_NE(view, g_psx_ram);
    EXPECT_EQ(std::memcmp(view, old, 16), 0);
    EXPECT_EQ(std::memcmp(view + 16, g_psx_ram + 16, REPLAY_RAM_BYTES - 16), 0);
    EXPECT_EQ(g_psx_ram[0], 0u) << "RAM itself is untouched";
}

// The four digests are netplay's, of the registered CPU context; with the parts switch each also
// prints the core digest's parts, the pc and what each digest took.
TEST_F(ReplayHost, TheDigestsAreNetplaysOfTheRegisteredCpu)
{
    // Four different values, so two digests written to each other's output would be noticed.
    fake().core = 0xC0C0C0C0u;
    fake().av = 0xA1A1A1A1u;
    fake().aux = 0xB2B2B2B2u;
    fake().ext = 0xE3E3E3E3u;
    fake().parts = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55555555u, 0x66666666u, 0xC0C0C0C0u};
    u32 core = 1, av = 1, aux = 1, ext = 1;
    // Without a registered context the call fails before netplay's digest is asked, which the null
    // pointer below confirms.
    EXPECT_EQ(replay_host_state_digest(&core, &av, &aux, &ext), 0) << "no CPU context registered";
    EXPECT_EQ(fake().core_cpu, nullptr);
    CPUState cpu{};
    cpu.pc = 0x80012340u;
    s_replay_cpu = &cpu;
    ASSERT_EQ(replay_host_state_digest(&core, &av, &aux, &ext), 1);
    EXPECT_EQ(fake().core_cpu, &cpu);
    EXPECT_EQ(core, 0xC0C0C0C0u);
    EXPECT_EQ(av, 0xA1A1A1A1u);
    EXPECT_EQ(aux, 0xB2B2B2B2u);
    EXPECT_EQ(ext, 0xE3E3E3E3u);
    EXPECT_EQ(fake().parts_cpu, nullptr) << "the parts are taken only for the parts switch";

    // Makes the parts switch be read again. The registered context survives this reset, as the
    // next digest still receives it.
    replay_host_reset_for_tests();
    setenv("PSX_REPLAY_DIGEST_PARTS", "1", 1);
    testing::internal::CaptureStdout();
    const int answered = replay_host_state_digest(&core, &av, &aux, &ext);
    const std::string out = testing::internal::GetCapturedStdout();
    // SetUp does not clear this variable, so the test does it here, and the reset that follows
    // drops the remembered value.
    unsetenv("PSX_REPLAY_DIGEST_PARTS");
    replay_host_reset_for_tests();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(fake().parts_cpu, &cpu);
    // Five of the parts are printed, followed by the program counter of the registered context.
    const std::string parts_line =
        "replay_digest_parts: cpu=11111111 clock_irq=22222222 timers=33333333 ram=44444444 dirty=55555555 "
        "pc=80012340\n";
    ASSERT_EQ(out.compare(0, parts_line.size(), parts_line), 0) << out;
    // The timing line must start right where the parts line ends. Its figures vary from run to
    // run, so just its beginning is compared.
    EXPECT_EQ(out.find("replay_digest_us: core=", parts_line.size()), parts_line.size()) << out;
}

TEST_F(ReplayHost, DigestsAreSwitchedOffOncePerProcess)
{
    u32 core = 0, av = 0, aux = 0, ext = 0;
    CPUState cpu{};
    s_replay_cpu = &cpu;
    // "0" leaves the digests on, so it is the value that counts and not whether the variable is
    // set.
    setenv("PSX_REPLAY_NO_DIGESTS", "0", 1);
    ASSERT_EQ(replay_host_state_digest(&core, &av, &aux, &ext), 1);
    setenv("PSX_REPLAY_NO_DIGESTS", "1", 1);
    EXPECT_EQ(replay_host_state_digest(&core, &av, &aux, &ext), 1) << "the switch is read once per process";
    replay_host_reset_for_tests();
    EXPECT_EQ(replay_host_state_digest(&core, &av, &aux, &ext), 0);
    EXPECT_EQ(replay_host_state_digest(&core, &av, &aux, &ext), 0);
    replay_host_reset_for_tests();
    setenv("PSX_REPLAY_NO_DIGESTS", "0", 1);
    EXPECT_EQ(replay_host_state_digest(&core, &av, &aux, &ext), 1);
}

// Checks the indexes on both sides of 0. At 0 itself a load slot still says no, because the run
// then starts from a saved state.
TEST_F(ReplayHost, PowerOnIsOnlyTheFirstFrameWithoutALoadSlot)
{
    replay_vblank_set(-1);
    EXPECT_EQ(replay_host_at_power_on(), 0);
    replay_vblank_set(0);
    EXPECT_EQ(replay_host_at_power_on(), 1);
    setenv("PSX_LOAD_SLOT", "3", 1);
    EXPECT_EQ(replay_host_at_power_on(), 0);
    unsetenv("PSX_LOAD_SLOT");
    replay_vblank_set(1);
    EXPECT_EQ(replay_host_at_power_on(), 0);
}

TEST_F(ReplayHost, ReplayInputGoesToPortOneAndPortTwoIsReleased)
{
    // Port two starts with buttons held, so finding 0xFFFF there afterwards proves that they were
    // released.
    sio_set_pad_state_slot(1, 0x1234);
    g_replay_p1_buttons = 0xBFFF;
    // The sticks are packed low byte first: 0x11 goes to the first entry and 0x44 to the fourth.
    g_replay_p1_sticks = 0x44332211u;
    apply_replay_p1_to_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    u8 s[4];
    sio_get_pad_sticks(0, s);
    EXPECT_EQ(s[0], 0x11);
    EXPECT_EQ(s[1], 0x22);
    EXPECT_EQ(s[2], 0x33);
    EXPECT_EQ(s[3], 0x44);
    sio_get_pad_sticks(1, s);
    EXPECT_EQ(s[0], 0x80);
    EXPECT_EQ(s[1], 0x80);
    EXPECT_EQ(s[2], 0x80);
    EXPECT_EQ(s[3], 0x80);
    // The fixture does not reset these two globals, so the test puts back released buttons and
    // centred sticks.
    g_replay_p1_buttons = 0xFFFF;
    g_replay_p1_sticks = 0x80808080u;
}

TEST_F(ReplayHost, CardsCaptureMarksThePresentOnes)
{
    std::vector<u8> images(2 * REPLAY_CARD_BYTES, 0);
    // A starting value with other bits set shows that the mask is replaced and not merely added
    // to.
    u32 mask = 9;
    EXPECT_EQ(replay_host_cards_capture(images.data(), &mask), 1);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(images[0], 0xAA);
    EXPECT_EQ(images[REPLAY_CARD_BYTES], 0u);
    fake().card_present[1] = 1;
    replay_host_cards_capture(images.data(), &mask);
    // Bit 0 stands for the first card and bit 1 for the second, so both together give 3.
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(images[REPLAY_CARD_BYTES], 0xBB);
}

// ---- Slot base, export folder, serial, OSD ----

TEST_F(ReplayHost, TheSlotBaseComesFromSlotZerosStateFile)
{
    fake().slot_path_real = false;
    // The folder ends at the last separator of either kind and is "." when there is none. From the
    // file name, a leading `state_` becomes `replay_` and the closing `_slot00.pst` is cut, so an
    // earlier `_slot_` inside the name stays. A name lacking either part is refused.
    const struct {
        const char *path;
        bool ok;
        const char *folder, *base;
    } cases[] = {
        {"saves/scph1001/state_1234ABCD_slot00.pst", true, "saves/scph1001", "replay_1234ABCD"},
        {"C:\\saves\\state_1234ABCD_disc2_mods_ab_slot00.pst", true, "C:\\saves", "replay_1234ABCD_disc2_mods_ab"},
        {"mixed/dir\\state_X_slot00.pst", true, "mixed/dir", "replay_X"},
        {"state_X_slot00.pst", true, ".", "replay_X"},
        {"d/state_A_slot_B_slot00.pst", true, "d", "replay_A_slot_B"},
        {"d/other_X_slot00.pst", false, "", ""},
        {"d/state_X.pst", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        fake().slot_path = c.path;
        char folder[256] = {}, base[256] = {};
        EXPECT_EQ(replay_host_slot_base(folder, sizeof folder, base, sizeof base), c.ok ? 1 : 0);
        // After a refusal the two buffers are not compared, as their content is not part of the
        // answer.
        if (!c.ok) continue;
        EXPECT_STREQ(folder, c.folder);
        EXPECT_STREQ(base, c.base);
    }
}

// The slot base lies in the game's subfolder, while the exports go to `replays` directly under the
// configured folder. Once the configuration is gone the exports fall back to the current folder.
TEST_F(ReplayHost, TheSlotBaseFollowsTheConfiguredStateFolder)
{
    savestate_configure(dir.c_str(), 0x1234u, 0x80010000u, "scph1001", 0);
    char folder[1024] = {}, base[256] = {};
    ASSERT_EQ(replay_host_slot_base(folder, sizeof folder, base, sizeof base), 1);
    EXPECT_EQ(std::string(folder), (dir / "scph1001").string());
    EXPECT_STREQ(base, "replay_80010000");
    EXPECT_EQ(std::string(replay_host_export_dir()), dir.string() + "/replays");
    savestate_reset_for_tests();
    EXPECT_STREQ(replay_host_export_dir(), "./replays");
}

// An empty serial reads as "replay", so the callback has a usable name without a disc. A message
// goes both to standard output and to the on-screen display with its duration.
TEST_F(ReplayHost, DiscSerialAndOsd)
{
    replay_set_disc_serial("");
    EXPECT_STREQ(replay_host_disc_serial(), "replay");
    replay_set_disc_serial("SLUS-00001");
    EXPECT_STREQ(replay_host_disc_serial(), "SLUS-00001");
    testing::internal::CaptureStdout();
    replay_host_osd("Recording replay", 1200);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "replay_osd: Recording replay\n");
    const std::vector<StandinCall> pushed = standin_calls_named("host_osd_push");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].args, "Recording replay, 1200");
}

// ---- The overlay tier pin ----

TEST_F(ReplayHost, AnAnchorRequestPinsTheTierAndARefusedOneReleasesItsOwnPin)
{
    EXPECT_EQ(replay_host_request_anchor(), 1);
    EXPECT_EQ(fake().holds, 1);
    // Loading an anchor needs the pin too, but finds it already taken by the request above and so
    // takes no second one.
    EXPECT_EQ(replay_host_load_anchor(nullptr, 0), 1);
    EXPECT_EQ(fake().holds, 1) << "pinned once";
    replay_overlay_unpin_if_idle();
    EXPECT_EQ(fake().releases, 1);

    fake().anchor_ok = 0;
    EXPECT_EQ(replay_host_request_anchor(), 0);
    EXPECT_EQ(fake().holds, 2);
    EXPECT_EQ(fake().releases, 2) << "the refused request releases the pin it took";

    // The hold itself fails now, so the request has to stop before it reaches the save states.
    fake().hold_ok = 0;
    const int anchors = fake().anchors;
    EXPECT_EQ(replay_host_request_anchor(), 0);
    EXPECT_EQ(fake().anchors, anchors) << "no request without the pin";

    fake().hold_ok = 1;
    fake().blob_ok = 0;
    EXPECT_EQ(replay_host_load_anchor(nullptr, 0), 0);
    // The count goes from 2 to 3: one release for this failed load and none for the hold that was
    // refused before it.
    EXPECT_EQ(fake().releases, 3);

    // Takes effect without a reset in between, unlike the digest switch.
    setenv("PSX_REPLAY_NO_OVERLAY_PIN", "1", 1);
    fake().anchor_ok = 1;
    const int holds = fake().holds;
    EXPECT_EQ(replay_host_request_anchor(), 1);
    EXPECT_EQ(fake().holds, holds) << "the pin is switched off";
    unsetenv("PSX_REPLAY_NO_OVERLAY_PIN");

    // With the pin allowed again, two power-on starts in a row take one hold between them.
    replay_host_power_on_begin();
    replay_host_power_on_begin();
    EXPECT_EQ(fake().holds, holds + 1);
}

} // namespace
