// The session's disc and BIOS choice, the checks that bind them, and the session's mods, driven
// in-process against three BIOS registries: empty (the setup host), one backend that takes a
// player-selected image, and that one plus a backend with its own built-in image.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disc/crc32.h"
#include "disc/disc_roster.h"
#include "disc/launch_validation.h"
#include "exec/dirty_ram_interp.h"
#include "exec/func_override.h"
#include "exec/mod_immediate.h"
#include "exec/psx_bios_backend.h"
#include "geometry/pgxp.h"
#include "geometry/ws_config.h"
#include "states/savestate.h"
#include "host/cadence_settings.h"
#include "host/present_cadence.h"
#include "host/session_mods.h"
#include "host/session_services.h"
#include "mods/host_enhancements.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_api.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_internal_resolution.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"
#include "host/session_reset.h"
#include "host/start_messages.h"
#include "host/turbo_loads_gate.h"
#include "host/startup_phases.h"
#include "input/controller_policy.h"
#include "input/memcard.h"
#include "ui/text_xlate_tables.h"
#include "start_config_fixture.h"
#include "tests/support/netplay_profile.h"
#include "ui/host_overlay.h"
#include "ui/psx_disc_tray.h"
#include "debug/starvation_ring.h"

namespace {

using namespace start_config_test;

// The disc tray's session reset forgets an automatic disc attempt: one is made (and remembered) here,
// so that a second poll for the same disc afterwards shows whether the reset ran in between.
void remember_a_tray_attempt()
{
    // The first poll makes the attempt. The second, with the same arguments, must answer -1, which
    // shows that the attempt is remembered before the test goes on.
    psx_disc_tray_auto_poll(7, 1);
    ASSERT_EQ(psx_disc_tray_auto_poll(7, 1), -1);
}

// Asking is itself a poll: if the attempt was forgotten, this call makes and remembers a new one.
// Ask once per remembered attempt, as a second question would get -1 whatever happened before.
bool tray_attempt_forgotten() { return psx_disc_tray_auto_poll(7, 1) != -1; }

// 512 x 1024 bytes. The refusal texts below quote it both ways, as 524288 bytes and as 512 KB, so
// a change here has to be carried into them.
constexpr u32 kBiosBytes = 524288;
// Its address is what counts: the pointer in the last field of kOpenImage is what sets the
// built-in image apart from kRetailImage, where that field is null.
const u8 kBundledMarker = 1;

// Images of one repeated letter have equal size but different checksums, so a test that uses
// another letter is refused for its content and not for its length.
std::string bios_bytes(char fill) { return std::string(kBiosBytes, fill); }

u32 crc_of(const std::string &bytes) { return crc32_compute(bytes.data(), bytes.size()); }

// The image descriptions below compute their checksums from these strings during static
// initialisation, which runs in the order of definition. The strings must therefore stay above
// them.
const std::string kRetail = bios_bytes('R');
const std::string kOpen = bios_bytes('O');

const PsxBiosImageInfo kRetailImage = {0, 0, 0, 0, 0, kBiosBytes, crc_of(kRetail), 0, nullptr, "TEST-RETAIL", nullptr};
const PsxBiosImageInfo kOpenImage = {0, 0, 0, 0, 0, kBiosBytes, crc_of(kOpen), 0, nullptr, "TEST-OPEN", &kBundledMarker};
const PsxBiosBackend kRetailBackend = {&kRetailImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
const PsxBiosBackend kOpenBackend = {&kOpenImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};

std::string refusal_json()
{
    char buf[4096];
    psx_start_refusal_json(buf, sizeof buf);
    return buf;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Adds a replaceable BIOS registry and helpers that write images, discs and a game configuration
// to the StartConfig fixture. The start code keeps much of its state in globals, so the fixture
// resets them before and after a test and each test begins from the same values.
class SessionChoice : public StartConfig {
protected:
    void SetUp() override
    {
        StartConfig::SetUp();
        reset_session_state();
    }

    void TearDown() override
    {
        reset_session_state();
        // The registry was seeded from backends_, which dies with the fixture, so the program's
        // own list goes back in before that.
        psx_bios_registry_reseed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
        StartConfig::TearDown();
    }

    // These values outlive a test. The generation goes back to 0 so that a test can tell from a 1
    // that exactly one session reset ran.
    static void reset_session_state()
    {
        s_wrong_disc_sentence.clear();
        s_bios_exe_dir.clear();
        s_bundled_bios_rel = "bios/openbios.bin";
        session_mods_state_reset();
        controller_policy_reset();
        present_cadence_reset();
        g_openxr_ready_execution_generation = 0;
    }

    // The list is moved into a member before its address is handed on, so the array stays in place
    // for the rest of the test. An empty list is valid and seeds a count of zero.
    void registry(std::vector<const PsxBiosBackend *> backends)
    {
        backends_ = std::move(backends);
        psx_bios_registry_reseed(backends_.data(), static_cast<u32>(backends_.size()));
    }

    // The name may contain a directory: "bios/openbios.bin" puts the image where the bundled one
    // is looked for, which is the relative path set in reset_session_state.
    fs::path write_bios(const std::string &name, const std::string &bytes)
    {
        const fs::path path = bin_ / name;
        host_test::write_file(path, bytes);
        return path;
    }

    // A game.toml titled title beside the program, loaded and applied as steps 10 and 11 do.
    void load_game(const std::string &title)
    {
        // The text written by write_game must contain "Test Game", whose 9 characters are
        // replaced. Without it find returns npos and replace throws. The title goes into the TOML
        // text unescaped, so it must not contain quotes.
        write_game();
        std::string text = host_test::read_file(bin_ / "game.toml");
        text.replace(text.find("Test Game"), 9, title);
        host_test::write_file(bin_ / "game.toml", text);
        // The configuration is loaded before the player settings are read. A failed ASSERT leaves
        // this helper but not the calling test, which would then go on with a half-loaded start.
        ASSERT_EQ(capture([this] { return startup_load_game_config(start_); }).code, kStartGoesOn);
        ASSERT_EQ(capture([this] { return startup_read_player_settings(start_); }).code, kStartGoesOn);
    }

    // The boot file name is where the disc's serial comes from: SLUS_123.45 by default. A test
    // gets a wrong disc by expecting another serial, not by making a different image.
    fs::path make_disc(const std::string &name, const std::string &boot_file = "SLUS_123.45")
    {
        const fs::path disc = bin_ / name;
        fs::create_directories(bin_);
        EXPECT_TRUE(entry_test::make_iso(disc, boot_file));
        return disc;
    }

    std::vector<const PsxBiosBackend *> backends_;
};

// ---- Disc choice ----

TEST_F(SessionChoice, NothingConfiguredStartsWithAnEmptyDrive)
{
    // No game configuration is loaded here, which is why a missing disc is acceptable. The same
    // call after load_game refuses the start with no_disc.
    const Printed printed = capture([this] { return startup_choose_disc(start_); });
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_TRUE(start_.default_disc_path.empty());
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
}

TEST_F(SessionChoice, MissingSessionDiscFallsBackToDiscCfgThenToAnEmptyDrive)
{
    const fs::path remembered = make_disc("remembered.iso");
    // The remembered path is written with a newline at the end, and the comparison below holds
    // only if that newline is not taken as part of the path.
    host_test::write_file(bin_ / "disc.cfg", remembered.string() + "\n");
    start_.default_disc_path = bin_ / "gone.iso";
    EXPECT_EQ(capture([this] { return startup_choose_disc(start_); }).code, kStartGoesOn);
    EXPECT_EQ(start_.default_disc_path, remembered);

    // With the remembered image gone as well, both sources name files that do not exist. The path
    // must end up empty, not keep the name of the missing disc.
    fs::remove(remembered);
    start_.default_disc_path = bin_ / "gone.iso";
    const Printed printed = capture([this] { return startup_choose_disc(start_); });
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_TRUE(start_.default_disc_path.empty());
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
}

TEST_F(SessionChoice, InvalidDiscOptionIsNeverReplaced)
{
    const fs::path good = make_disc("good.iso");
    // Both disc.cfg and the session name a disc that opens, so there are two tempting fallbacks.
    // An empty path after the call proves that neither took the place of the option.
    host_test::write_file(bin_ / "disc.cfg", good.string() + "\n");
    start_.default_disc_path = good;

    struct Case {
        const char *what;
        bool wrong_serial; // the option names a disc of another game
        bool game_toml;
        const char *refusal;
    };
    // A named disc that does not open refuses the start with or without a game configuration.
    for (const Case &c : {Case{"wrong disc", true, false, "wrong_disc"}, Case{"missing, game.toml", false, true, "no_disc"},
                          Case{"missing, no game.toml", false, false, "no_disc"}}) {
        SCOPED_TRACE(c.what);
        // The record would otherwise survive from the case before, and a case that recorded
        // nothing could pass on its predecessor's refusal.
        psx_start_refusal_reset();
        g_active_config_path = c.game_toml ? (bin_ / "game.toml").string() : "";
        // In the wrong-disc case the option names good.iso, which opens and boots SLUS_123.45,
        // while SCES-99999 is expected. The serial alone causes the refusal.
        start_.game.expected_serial = c.wrong_serial ? "SCES-99999" : "";
        start_.default_disc_path = good;
        start_.options.disc_path = c.wrong_serial ? good.string() : (bin_ / "missing.iso").string();
        const Printed printed = capture([this] { return startup_choose_disc(start_); });
        EXPECT_TRUE(start_.default_disc_path.empty());
        EXPECT_EQ(printed.code, 1);
        ASSERT_NE(psx_start_refusal_kind(), nullptr);
        EXPECT_STREQ(psx_start_refusal_kind(), c.refusal);
    }
}

TEST_F(SessionChoice, WithoutAnyDiscOneLineSaysWhatToGiveAndRefusesNoDisc)
{
    // The loaded game configuration turns a missing disc into a refusal. The error output is
    // compared as a whole, so an additional line would fail the test too.
    load_game("Demo");
    const Printed printed = capture([this] { return startup_choose_disc(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.err,
              "quillfern: no disc image: start the game with --disc IMAGE (.cue, .bin, .img, .iso or .chd)\n"
              "quillfern: start refused (no_disc)\n");
    const std::string json = refusal_json();
    EXPECT_TRUE(contains(json, "\"title\": \"No disc selected\"")) << json;
    EXPECT_TRUE(contains(json, "No disc image was given, so the game cannot start.")) << json;
}

// ---- BIOS choice ----

TEST_F(SessionChoice, EmptyRegistryIsTheSetupHost)
{
    registry({});
    const Printed printed = capture([this] { return startup_choose_bios(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(printed.err.starts_with("Setup host — finish Generate & rebuild: This executable is the first-run "
                                        "setup host (no game/BIOS code linked). Use Generate & rebuild"))
        << printed.err;
    EXPECT_TRUE(contains(printed.err, "build-release/<game>.exe directly.\nquillfern: start refused (setup_program)\n"));
    const std::string json = refusal_json();
    EXPECT_TRUE(contains(json, "\"kind\": \"setup_program\"")) << json;
    EXPECT_TRUE(contains(json, "\"title\": \"Setup host — finish Generate & rebuild\"")) << json;
    EXPECT_TRUE(contains(json, "This executable is the first-run setup host")) << json;
}

TEST_F(SessionChoice, SelectableBackendActivatesTheImageNamedByBios)
{
    registry({&kRetailBackend});
    start_.options.bios_path = write_bios("retail.bin", kRetail).string();
    // The flag separates a path the player gave from the default one. It decides which message a
    // missing file gets, as the tests with deleted.bin and nothing.bin show.
    start_.options.bios_given = true;
    const Printed printed = capture([this] { return startup_choose_bios(start_); });
    EXPECT_EQ(printed.code, kStartGoesOn) << printed.err;
    // The comparison is by address: the active backend is the very object that was registered, not
    // merely one with equal contents.
    EXPECT_EQ(psx_bios_active(), &kRetailBackend);
    EXPECT_EQ(start_.bios_path, bin_ / "retail.bin");
    EXPECT_TRUE(contains(printed.out, "quillfern runtime: loading BIOS from " + (bin_ / "retail.bin").string() + "\n"));
}

TEST_F(SessionChoice, ImageOfAnotherCrcIsAMismatchAndRefusesNoBios)
{
    registry({&kRetailBackend});
    // Has the size of the accepted image, so only the checksum can give it away.
    const std::string other = bios_bytes('X');
    start_.options.bios_path = write_bios("other.bin", other).string();
    start_.options.bios_given = true;
    const Printed printed = capture([this] { return startup_choose_bios(start_); });
    EXPECT_EQ(printed.code, 1);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "BIOS Mismatch: That BIOS (524288 bytes, CRC32 %08X) is not an image this build was compiled from.",
                  crc_of(other));
    EXPECT_TRUE(printed.err.starts_with(expected)) << printed.err;
    EXPECT_TRUE(contains(printed.err, "quillfern: start refused (no_bios)\n"));
    // A refused image must leave no backend active, or later code could run with a BIOS that was
    // turned down.
    EXPECT_EQ(psx_bios_active(), nullptr);
}

TEST_F(SessionChoice, DeletedBiosCfgIsSkippedSilentlyAndOneLineSaysWhatToGive)
{
    registry({&kRetailBackend});
    // A remembered path that no longer exists counts as no choice at all. The whole error text is
    // compared below, so any mention of the deleted file would fail.
    host_test::write_file(bin_ / "bios.cfg", (bin_ / "deleted.bin").string() + "\n");
    start_.options.bios_path = "bios/openbios.bin"; // the default path, not given
    const Printed printed = capture([this] { return startup_choose_bios(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.err, "No PlayStation BIOS: No PlayStation BIOS was given, so the game cannot start. Start the game "
                           "with --bios and an image this build accepts: TEST-RETAIL (512 KB).\n"
                           "quillfern: start refused (no_bios)\n");
    EXPECT_STREQ(psx_start_refusal_kind(), "no_bios");
}

TEST_F(SessionChoice, ABiosGivenWhereNothingIsNamesItsPath)
{
    registry({&kRetailBackend});
    start_.options.bios_path = (bin_ / "nothing.bin").string();
    // The file is missing just as in the bios.cfg case, but this path was asked for by the player,
    // so the message has to name it.
    start_.options.bios_given = true;
    const Printed printed = capture([this] { return startup_choose_bios(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.err, "PlayStation BIOS Not Found: There is no PlayStation BIOS at the path given. Start the game "
                           "with --bios and an image this build accepts: TEST-RETAIL (512 KB). Selected path: " +
                               (bin_ / "nothing.bin").string() + "\nquillfern: start refused (no_bios)\n");
    EXPECT_EQ(s_player_message_title, "PlayStation BIOS Not Found");
}

TEST_F(SessionChoice, RejectedRetailImageFallsBackToTheBuiltInImageWithoutPrompt)
{
    registry({&kRetailBackend, &kOpenBackend});
    // The fallback needs both this permission and a matching image at the bundled path. The given
    // file is refused first, and the start then goes on with the built-in backend and its path
    // instead of ending.
    s_openbios_allowed = 1;
    write_bios("bios/openbios.bin", kOpen);
    start_.options.bios_path = write_bios("other.bin", bios_bytes('X')).string();
    start_.options.bios_given = true;
    const Printed printed = capture([this] { return startup_choose_bios(start_); });
    EXPECT_EQ(printed.code, kStartGoesOn) << printed.err;
    EXPECT_EQ(psx_bios_active(), &kOpenBackend);
    EXPECT_EQ(start_.bios_path, bin_ / "bios/openbios.bin");
    EXPECT_FALSE(contains(printed.err, "PlayStation BIOS needed"));
}

TEST_F(SessionChoice, MissingBundledImageWarnsBundledBiosMissing)
{
    registry({&kRetailBackend, &kOpenBackend});
    // The built-in image is allowed but its file is not written, so the same fallback now fails.
    // The title must speak of the bundled image, since the player did not give a wrong one.
    s_openbios_allowed = 1;
    const Printed printed = capture([this] { return startup_choose_bios(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(printed.err.starts_with("Bundled BIOS Missing: This build ships its own BIOS (TEST-OPEN), but the "
                                        "bundled image is missing or does not match. Expected next to the "
                                        "executable: bios/openbios.bin. Reinstall or rebuild.\n"))
        << printed.err;
    const std::string json = refusal_json();
    EXPECT_TRUE(contains(json, "\"kind\": \"no_bios\"")) << json;
    EXPECT_TRUE(contains(json, "\"title\": \"Bundled BIOS Missing\"")) << json;
}

// ---- Binding checks ----

class SessionBinding : public SessionChoice {
protected:
    // Leaves the start as it stands after a successful BIOS choice: one backend, its matching
    // image and an existing card directory. Each binding test then changes the one thing it is
    // about.
    void SetUp() override
    {
        SessionChoice::SetUp();
        registry({&kRetailBackend});
        start_.bios_path = write_bios("retail.bin", kRetail);
        start_.player.memcard_dir = dir_ / "cards";
        fs::create_directories(start_.player.memcard_dir);
    }
};

TEST_F(SessionBinding, ProgramSetHeldElsewhereRefusesAlreadyRunningWithTheWarning)
{
    // More than one program disc makes the game a set whose programs share memory cards, and the
    // lock file in the card directory guards those. The next test leaves this list alone and finds
    // no lock file.
    g_program_discs = {1, 2};
    // Another open file description holding the flock stands for the other process.
    const fs::path lock = start_.player.memcard_dir / ".program-set.lock";
    // A flock belongs to the open file description, so a second open of the file conflicts even
    // within one process. The descriptor has to stay open until the bind has returned, because
    // closing it releases the lock.
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    remember_a_tray_attempt();
    const Printed printed = capture([this] { return startup_bind_session(start_); });
    close(fd);
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(printed.err.starts_with("Already running: Another program of this game is running from this folder."));
    const std::string json = refusal_json();
    EXPECT_TRUE(contains(json, "\"kind\": \"already_running\"")) << json;
    EXPECT_TRUE(contains(json, "They share the same memory cards")) << json;
    // The attempt is still remembered, so the lock was checked before the session reset. A start
    // refused because of another running program leaves the session state untouched.
    EXPECT_FALSE(tray_attempt_forgotten());
}

TEST_F(SessionBinding, SingleProgramGameTakesNoLock)
{
    EXPECT_EQ(capture([this] { return startup_bind_session(start_); }).code, kStartGoesOn);
    EXPECT_FALSE(fs::exists(start_.player.memcard_dir / ".program-set.lock"));
}

TEST_F(SessionBinding, PrivateModDiscIsMountedAndTheStockDiscNamed)
{
    start_.default_disc_path = "/discs/stock.cue";
    // A mod can supply its own disc image. The stock path stays in default_disc_path and the mod's
    // path goes to mount_disc_path, so the player's choice is not overwritten.
    QuillfernV4::state().effective_disc_path = "/cache/private.cue";
    const Printed printed = capture([this] { return startup_bind_session(start_); });
    // Runs straight after the bind, so the mod's disc path does not reach a later test whatever
    // the checks below find.
    QuillfernV4::reset_runtime_state();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_TRUE(printed.out.starts_with(
        "quillfern: stock disc remains /discs/stock.cue; mounting private mod cache /cache/private.cue\n"));
    EXPECT_EQ(start_.mount_disc_path, "/cache/private.cue");
}

TEST_F(SessionBinding, RetailDiscMismatchExitsOneWithoutRecordAfterTheSessionReset)
{
    start_.default_disc_path = make_disc("game.iso");
    // A digest of 64 hex digits that the small test image does not match, so the content check
    // fails although the disc itself opens.
    QuillfernV4::required_disc_sha256() = {std::string(64, '0')};
    remember_a_tray_attempt();
    const Printed printed = capture([this] { return startup_bind_session(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(printed.err.starts_with("quillfern: ")) << printed.err;
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    EXPECT_FALSE(contains(printed.out, "loading BIOS from"));
    // The session reset ran before the check; the boot reset did not.
    EXPECT_TRUE(tray_attempt_forgotten());
    EXPECT_TRUE(standin_calls_named("starvation_ring_reset").empty());
    EXPECT_EQ(g_openxr_ready_execution_generation, 1u);
}

TEST_F(SessionBinding, FailedFinalActivationRefusesBiosMismatchAfterTheBootReset)
{
    // Replaces the image after the point where the choice would have accepted it. The size is
    // right but the checksum is not, so the failure comes from the activation inside the bind.
    start_.bios_path = write_bios("changed.bin", bios_bytes('Y'));
    const std::string bios = start_.bios_path.string();
    const Printed printed = capture([this] { return startup_bind_session(start_); });
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.out, "quillfern runtime: loading BIOS from " + bios + "\n");
    EXPECT_TRUE(contains(printed.err, "quillfern: BIOS activate failed for " + bios + "\n"));
    // One call shows that the boot reset had already run when the activation failed. The loading
    // line in the output also comes before the failure.
    EXPECT_EQ(standin_calls_named("starvation_ring_reset").size(), 1u);
    const std::string json = refusal_json();
    // The mismatch warning came after the sequence was read, so the refusal carries it.
    EXPECT_TRUE(contains(json, "\"kind\": \"bios_mismatch\"")) << json;
}

TEST_F(SessionBinding, SessionResetClearsTheAppliedVideoAndSkipsGenerationZero)
{
    // Each value differs from what the reset must leave. Note that the resting value of
    // g_video_ss_applied_milli is 1000 and not 0.
    g_video_boot_valid = 1;
    g_video_res_applied = 4;
    g_video_ss_applied_milli = 2000;
    g_video_live_res_failed = 1;
    // Adding 1 to the largest 32-bit value wraps to 0, which the counter must skip: the next
    // generation after 0xFFFFFFFF is 1.
    g_openxr_ready_execution_generation = 0xFFFFFFFFu;
    QuillfernV4::mod_runtime_set_mounted_disc_resolver([] { return "disc2.cue"; }, [] { return 2; });
    ASSERT_EQ(psx_mod_mounted_disc(), 2);
    startup_session_reset(start_);
    EXPECT_EQ(g_video_boot_valid, 0);
    EXPECT_EQ(g_video_res_applied, 0);
    EXPECT_EQ(g_video_ss_applied_milli, 1000);
    EXPECT_EQ(g_video_live_res_failed, 0);
    EXPECT_EQ(g_openxr_ready_execution_generation, 1u);
    EXPECT_EQ(psx_mod_mounted_disc(), 0) << "the mod runtime's mounted-disc functions are removed";
}

// ---- Session mods ----

// What the committed plan's one plug-in does while it activates.
std::function<void()> g_plugin_activation;
// The registry keeps the first callback of a slot, so this one function stays registered while
// tests change what it does through g_plugin_activation. Calling an empty std::function throws,
// hence the check.
void run_plugin_activation()
{
    if (g_plugin_activation) g_plugin_activation();
}
constexpr const char *kSessionPlugin = "session.test";

// Runs the mod commit against a runtime that each test sets up itself, through commit_plugin or by
// setting its state. Plug-ins, overrides and netplay state are process-wide, so they are dropped
// on both sides of a test.
class SessionMods : public SessionChoice {
protected:
    void SetUp() override
    {
        SessionChoice::SetUp();
        forget_mods();
    }

    void TearDown() override
    {
        forget_mods();
        SessionChoice::TearDown();
    }

    static void forget_mods()
    {
        // The stored action often captures locals of the test by reference. It is dropped here so
        // that a later activation cannot call it after those locals are gone.
        g_plugin_activation = nullptr;
        QuillfernV4::reset_runtime_state();
        QuillfernV4::function_override_plugins().clear();
        func_override_clear();
        psx_mod_netplay_reset_for_tests();
        // A netplay commit limits widening to the player's own view; later tests start offline.
        gpu_ws_set_local_view_only(0);
    }

    Printed commit() { return capture([this] { return startup_commit_session_mods(start_); }); }

    // The plan the commit makes: a bundled package whose one feature, on by default, brings the
    // plug-in, whose activation runs action. With a netplay role, a netplay start without a shared
    // plan keeps the plug-in for this player's own view.
    void commit_plugin(std::function<void()> action, const char *netplay_role = nullptr)
    {
        // Registered whatever an earlier test left: an override registered under the plug-in's
        // name already makes it known to the registry, without its activation callback (the
        // registry keeps the first callback of a slot and refuses the rest).
        QuillfernV4::mod_register_activation_plugin(kSessionPlugin, run_plugin_activation);
        // May be called again within one test: the new action replaces the old one and the runtime
        // is initialised again. The action must not run after the locals it captured have gone.
        g_plugin_activation = std::move(action);
        const fs::path mods = bin_ / "mods";
        // The directory names repeat the manifest's id and version, session and 1.0.0. Change them
        // together.
        fs::create_directories(mods / "bundled" / "session" / "1.0.0");
        host_test::write_file(mods / "bundled" / "session" / "1.0.0" / "manifest.toml",
                              std::string("format_version = 10\nid = \"session\"\nversion = \"1.0.0\"\n"
                                          "name = \"Session\"\n\n[[target]]\ngame_id = \"*\"\n\n[[feature]]\n"
                                          "id = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n[[plugin]]\n"
                                          "feature = \"f\"\nid = \"") +
                                  kSessionPlugin + "\"\n" +
                                  (netplay_role ? std::string("netplay = \"") + netplay_role + "\"\n" : ""));
        std::string error;
        // Reads the package just written, so this has to come after the manifest. The plug-in does
        // not activate until the test calls commit.
        ASSERT_TRUE(QuillfernV4::mod_runtime_initialize(mods, "", 0, {}, &error)) << error;
    }
};

TEST_F(SessionMods, FailedOfflineCommitRefusesMods)
{
    // The commit checks the disc against the build's required content first.
    start_.default_disc_path = make_disc("game.iso");
    QuillfernV4::required_disc_sha256() = {std::string(64, '0')};
    std::string reason;
    // Runs the same check directly to learn its reason text, which the expected line below then
    // contains. It also proves that the disc really fails the check.
    ASSERT_FALSE(QuillfernV4::required_original_disc_matches(start_.default_disc_path, &reason));
    const Printed printed = commit();
    // The digest list is global, and a commit in a later test would fail on it, so it is cleared
    // before the results are looked at.
    QuillfernV4::required_disc_sha256().clear();
    EXPECT_EQ(printed.code, 1);
    EXPECT_TRUE(printed.err.starts_with("quillfern: cannot launch with selected mods: " + reason + "\n")) << printed.err;
    const std::string json = refusal_json();
    EXPECT_TRUE(contains(json, "\"kind\": \"mods\"")) << json;
    EXPECT_TRUE(contains(json, "\"title\": \"Mods could not be applied\"")) << json;
    EXPECT_TRUE(contains(json, "The game cannot start with the selected mods.\\n\\nUnsupported disc image.")) << json;
    EXPECT_TRUE(standin_calls_named("mod_runtime_activate_plugins").empty());
}

// The local commits recorded in the launch-timing ring.
u32 runtime_commits()
{
    // The buffer has room for the full ring and is then cut down to the number of records the
    // snapshot returned. Without the cut, unused zeroed records would be examined as well.
    std::vector<HostLaunchTimingRecord> records(QuillfernV4::HostLaunchTimingRing::kSlots);
    records.resize(host_launch_timing_snapshot(records.data(), QuillfernV4::HostLaunchTimingRing::kSlots, nullptr,
                                               nullptr));
    return static_cast<u32>(std::count_if(records.begin(), records.end(), [](const HostLaunchTimingRecord &record) {
        return record.stage == static_cast<u32>(QuillfernV4::HostLaunchStage::commit);
    }));
}

TEST_F(SessionMods, NetplayCommitVariantsAndTheirFailureLines)
{
    start_.netplay.enabled = 1;
    // The title's simulation plug-in is not registered: its commit fails, with or without content
    // negotiation, and the line says which kind of session could not start.
    static const ZIDOviNetplayProfile profile = testsupport::netplay_profile();
    const std::string refusal = "Title netplay simulation plugin is not registered";
    struct Case {
        int negotiation;
        const char *line;
    };
    for (const Case &c : {Case{0, "quillfern: cannot clear mods for netplay: "},
                          Case{1, "quillfern: cannot apply netplay mods: "}}) {
        SCOPED_TRACE(c.negotiation);
        // The ring keeps records from earlier commits. It is emptied so that the count of zero
        // below speaks for this case alone.
        QuillfernV4::host_launch_timing_ring().reset();
        standin_calls_reset();
        psx_start_refusal_reset();
        testsupport::register_netplay_profile(&profile);
        // Both cases fail for the same missing plug-in. The switch changes only which operation is
        // named: 0 clears the mods, 1 applies a negotiated set.
        g_netplay_content_negotiation = c.negotiation;
        const Printed printed = commit();
        EXPECT_EQ(printed.code, 1);
        EXPECT_TRUE(printed.err.starts_with(std::string(c.line) + refusal + "\n")) << printed.err;
        // A commit that failed must not leave netplay mode switched on.
        EXPECT_EQ(psx_mod_netplay_is_active(), 0);
        EXPECT_EQ(runtime_commits(), 0u) << "no local commit ran";
        EXPECT_TRUE(contains(refusal_json(), "\"title\": \"Mods could not be switched off\""));
    }
}

TEST_F(SessionMods, LobbyAndDirectNetplayCommitsWithoutAModRuntimeGoOnWithoutAFingerprint)
{
    start_.netplay.enabled = 1;
    g_netplay_content_negotiation = 1;
    // The cast gives both list elements one type; a bare nullptr beside a string literal would not
    // compile here. Null means that no lobby answer is set, which leads to the direct path.
    for (const char *caps : {static_cast<const char *>(nullptr), "4:3"}) {
        SCOPED_TRACE(caps ? "lobby record without mods" : "no lobby record: the direct path");
        QuillfernV4::host_launch_timing_ring().reset();
        standin_calls_reset();
        if (caps) standin_answer_set("psx_lobby_match_caps", caps);
        // Plants a fingerprint as if from an earlier session. The commit has to replace it with an
        // empty one, since without a mod runtime there is no plan to describe.
        QuillfernV4::mod_runtime_set_session_plan_fp(std::string(64, '9'));
        EXPECT_EQ(commit().code, kStartGoesOn);
        EXPECT_EQ(QuillfernV4::session_plan_fp(), "");
        EXPECT_EQ(runtime_commits(), 0u) << "no local commit ran";
    }
}

TEST_F(SessionMods, ProfileAspectCodes)
{
    // The ratio has to match exactly. 1920:822 is close to 21:9, but 1920 x 9 = 17280 and 822 x 21
    // = 17262 differ, so it gets code 0. 2100:900 gives 18900 both ways and gets code 2. Zero or
    // negative sides also give 0.
    EXPECT_EQ(mod_netplay_aspect_code(1920, 822), 0);
    EXPECT_EQ(mod_netplay_aspect_code(21, 9), 2);
    EXPECT_EQ(mod_netplay_aspect_code(16, 9), 1);
    EXPECT_EQ(mod_netplay_aspect_code(0, 9), 0);
    EXPECT_EQ(mod_netplay_aspect_code(16, -9), 0);

    // The match's aspect goes to the title's profile: taken when it allows it, else 4:3.
    static const ZIDOviNetplayProfile every_aspect = [] {
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        // The bit number is the aspect code: 7 sets bits 0, 1 and 2 and so allows 4:3, 16:9 and
        // 21:9. The mask 3 below lacks bit 2, so a 21:9 match falls back to code 0.
        p.aspect_mask = 7;
        return p;
    }();
    static const ZIDOviNetplayProfile no_ultrawide = [] {
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        p.aspect_mask = 3;
        return p;
    }();
    struct Case {
        const char *caps;
        const ZIDOviNetplayProfile *profile;
        int aspect;
        const char *display; // the display aspect the session is fixed to
    };
    start_.netplay.enabled = 1;
    // The title commit runs for real over an empty catalog, with the profile's simulation plug-in.
    if (!QuillfernV4::mod_plugin_registered("test.simulation")) {
        // Plug-in registrations outlast a test, so the simulation plug-in is registered only if an
        // earlier test has not done so. Its reset action does nothing.
        ASSERT_TRUE(QuillfernV4::mod_register_session_reset_plugin("test.simulation", [] {}));
    }
    for (const Case c : {Case{"1920:822", &every_aspect, 0, "4:3"}, Case{"2100:900", &every_aspect, 2, "21:9"},
                         Case{"2100:900", &no_ultrawide, 0, "4:3"}}) {
        SCOPED_TRACE(std::string(c.caps) + " mask " + std::to_string(c.profile->aspect_mask));
        standin_calls_reset();
        testsupport::register_netplay_profile(c.profile);
        // Code 1 is the expected result of none of the cases, so finding 0 or 2 afterwards proves
        // that the commit set the aspect.
        ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
        standin_answer_set("psx_lobby_match_caps", c.caps);
        QuillfernV4::state().initialized = true;
        const Printed printed = commit();
        EXPECT_EQ(printed.code, kStartGoesOn) << printed.err;
        EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect);
        EXPECT_EQ(psx_mod_netplay_is_active(), 1) << "the title's commit ran";
        EXPECT_TRUE(contains(printed.out, std::string("quillfern: mod selected fixed display aspect ") + c.display +
                                              "\n"))
            << printed.out;
    }
}

TEST_F(SessionMods, AProfileThatAllowsNoAspectLeavesTheDisplayAspectToThePlayer)
{
    // The helper's profile is used unchanged: it allows no aspect, not even 4:3, so there is
    // nothing to fall back to and the session must not fix one.
    static const ZIDOviNetplayProfile no_aspects = testsupport::netplay_profile();
    start_.netplay.enabled = 1;
    if (!QuillfernV4::mod_plugin_registered("test.simulation")) {
        ASSERT_TRUE(QuillfernV4::mod_register_session_reset_plugin("test.simulation", [] {}));
    }
    testsupport::register_netplay_profile(&no_aspects);
    standin_answer_set("psx_lobby_match_caps", "2100:900");
    QuillfernV4::state().initialized = true;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // 16:10 is none of the aspects a match can fix, so if it is still there after the commit,
    // nothing has written to it.
    g_video_aspect_num = 16;
    g_video_aspect_den = 10;
    const Printed printed = commit();
    const int kept_num = g_video_aspect_num, kept_den = g_video_aspect_den;
    // Put back before the checks, with the results held in kept_num and kept_den, so the player's
    // aspect does not leak into other tests.
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    EXPECT_EQ(printed.code, kStartGoesOn) << printed.err;
    EXPECT_EQ(psx_mod_netplay_is_active(), 1) << "the title's commit ran";
    EXPECT_FALSE(contains(printed.out, "fixed display aspect")) << printed.out;
    EXPECT_EQ(kept_num, 16);
    EXPECT_EQ(kept_den, 10);
}

TEST_F(SessionMods, LoadMultiplierOneIsTurboWithoutSinkZeroIsUncapped)
{
    struct Case {
        s32 multiplier;
        int sink;
        const char *line;
    };
    for (const Case &c : {Case{1, 0, "quillfern: mod selected 1x load acceleration (8 release frames)\n"},
                          Case{3, 1, "quillfern: mod selected 3x load acceleration (8 release frames)\n"},
                          Case{0, 0, "quillfern: mod selected uncapped load acceleration (8 release frames)\n"}}) {
        SCOPED_TRACE(c.multiplier);
        // The configuration allows the sink, so a 0 afterwards comes from the multiplier. A
        // multiplier of 3 keeps the sink; 1 and 0 switch it off although turbo loading itself is
        // on.
        g_turbo_audio_sink_config_enabled = 1;
        // What the plug-ins set while they activate.
        commit_plugin([&c] {
            g_mod_load_wall_multiplier = c.multiplier;
            g_mod_load_release_frames = 8;
        });
        const Printed printed = commit();
        EXPECT_EQ(printed.code, kStartGoesOn);
        EXPECT_EQ(printed.out, c.line);
        EXPECT_EQ(g_turbo_loads_enabled, 1);
        EXPECT_EQ(g_turbo_load_wall_multiplier, c.multiplier);
        EXPECT_EQ(g_turbo_load_release_frames, 8);
        EXPECT_EQ(g_turbo_audio_sink_enabled, c.sink);
    }
}

TEST_F(SessionMods, ModOwnedValuesOfAnEarlierSessionAreDropped)
{
    // Acts as an earlier session whose mods set these values. No plug-in runs in this commit, so
    // what remains afterwards is what the reset and the configuration give.
    g_turbo_audio_sink_config_enabled = 1;
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 30;
    g_mod_load_wall_multiplier = 4;
    g_mod_disc_speed_divisor = 0;
    g_mod_controller_mode_override[1] = 2;
    const Printed printed = commit();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_wall_multiplier, 0);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
    // The value for "no mod has chosen" is -1, because 0 is a real choice: as a multiplier it
    // means uncapped.
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(g_mod_controller_mode_override[1], -1);
    EXPECT_EQ(start_.player.p2_mode, 1);
}

TEST_F(SessionMods, ControllerModeOverrideOfTheActivatedModsReplacesTheConfiguredMode)
{
    start_.player.p1_mode = 0;
    // The override for the first pad is set during activation, so the commit has to read it after
    // the plug-ins have run. The second pad has no override and keeps its configured mode.
    commit_plugin([] { g_mod_controller_mode_override[0] = 2; });
    EXPECT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(start_.player.p1_mode, 2);
    EXPECT_EQ(start_.player.p2_mode, 1);
}

TEST_F(SessionMods, FailuresAfterTheCommitExitOneWithoutARecord)
{
    struct Case {
        const char *what;
        const char *answer_name;
        const char *answer;
        bool netplay;
        const char *line;
    };
    for (const Case &c :
         {Case{"resources", "mod_texture_banks_begin_session", "0", false,
               "quillfern: cannot reset enhancement resources at session start\n"},
          Case{"save-state scope", "mod_runtime_savestate_scope", "two scopes", false,
               "quillfern: cannot establish save-state scope: two scopes\n"},
          Case{"scope refused", "mod_runtime_savestate_scope.scope", "bad scope", false,
               "quillfern: cannot establish save-state scope: the mods' save-state scope \"bad scope\" is not a "
               "content digest\n"}}) {
        SCOPED_TRACE(c.what);
        // Also drops the answer set for the case before. Otherwise the failing texture banks of
        // the first case would end the later ones before they reach the save-state scope.
        standin_calls_reset();
        psx_start_refusal_reset();
        standin_answer_set(c.answer_name, c.answer);
        const Printed printed = commit();
        EXPECT_EQ(printed.code, 1);
        EXPECT_EQ(printed.err, c.line);
        EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    }
}

// Two overrides of the committed plug-in at one address: the plug-ins do not come up and the start
// ends with the activation's reason, without a refusal record.
TEST_F(SessionMods, AnOverrideThatCannotArmEndsTheStartWithoutARecord)
{
    const auto handled = [](CPUState *) { return 1; };
    // On the PlayStation 0x80030000 and 0xA0030000 are two views of physical address 0x00030000.
    // Both registrations succeed, and the clash shows when the commit arms the overrides.
    ASSERT_EQ(psx_mod_register_function_override("session.test:a", 0x80030000u, handled, nullptr, 0, 0), 1);
    ASSERT_EQ(psx_mod_register_function_override("session.test:b", 0xA0030000u, handled, nullptr, 0, 0), 1);
    bool activated = false;
    commit_plugin([&activated] { activated = true; });
    const Printed printed = commit();
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.err, "quillfern: Cannot arm function override session.test:b (registration error 3)\n");
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    // The overrides are armed before the plug-ins activate, so a clash ends the start before the
    // plug-in's own code has run.
    EXPECT_FALSE(activated);
}

// A plug-in that picks an immediate alternative online ends the start; offline the same choice
// stands, and a selector left by an earlier session is cleared before the plug-ins activate.
TEST_F(SessionMods, ImmediateSelectorsChosenOnlineEndTheStartWithoutARecord)
{
    const ZIDOviImmediateSite site{0x80030000u, 0x24020005u, 5, 2, {7, 9}};
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    // 99 is a value the commit would not leave, so the 0 checked later must have been read during
    // activation.
    u32 selector_at_activation = 99;
    commit_plugin(
        [&selector_at_activation] {
            selector_at_activation = psx_mod_immediate_selector(5);
            psx_mod_set_immediate_selector(5, 2);
        },
        "local_view");
    // The offline commit accepts the choice, and the selector is still 2 when the online commit
    // begins. That one must show 0 to the plug-in first, and then fails because the plug-in
    // chooses 2 again.
    EXPECT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(psx_mod_immediate_selector(5), 2u);

    start_.netplay.enabled = 1;
    const Printed online = commit();
    EXPECT_EQ(online.code, 1);
    EXPECT_EQ(online.err, "quillfern: immediate-selector enhancements are offline-only\n");
    EXPECT_EQ(selector_at_activation, 0u) << "the reset cleared the offline session's choice";
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    start_.netplay.enabled = 0;
    // The selectors and the site table are global, and site is a local of this test, so both are
    // cleared by hand.
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
}

// A HUD callback left by an earlier session is gone before the plug-ins activate.
TEST_F(SessionMods, PlugInsActivateWithoutALeftoverHud)
{
    // The callback is a lambda without captures and cannot reach locals, so the counter is static.
    // It is set to 0 at the start because a repeated run would find the old count.
    static int s_hud_draws = 0;
    s_hud_draws = 0;
    psx_host_set_hud_draw_cb([](int, int, void *) { ++s_hud_draws; }, nullptr);
    psx_host_hud_draw(640, 480);
    ASSERT_EQ(s_hud_draws, 1);
    int draws_at_activation = -1;
    commit_plugin([&draws_at_activation] {
        // Draws from inside the activation. With the old callback still in place the count would
        // reach 2; it must stay at the 1 drawn before the commit.
        psx_host_hud_draw(640, 480);
        draws_at_activation = s_hud_draws;
    });
    EXPECT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(draws_at_activation, 1) << "no callback left to draw";
}

// Overrides that plug-ins register while they activate are installed before the guest runs.
TEST_F(SessionMods, OverridesRegisteredDuringActivationAreInstalled)
{
    func_override_clear();
    commit_plugin([] {
        EXPECT_EQ(func_override_add("f", 0x80030000u, [](CPUState *) { return 1; }, 0), FUNC_OVERRIDE_OK);
    });
    EXPECT_EQ(commit().code, kStartGoesOn);
    // The hook must point to the override handler once the commit returns, or the override added
    // during activation would have no way to be called.
    EXPECT_EQ(g_psx_func_override_hook, &func_override_hook);
    func_override_clear();
}

TEST_F(SessionMods, ExtendedMemoryCardsAreRefusedOnlineWithoutARecord)
{
    // The two functions do no real work: what the commit looks at is whether a codec is installed.
    // The same lambda serves as leftover state and as the plug-in's activation.
    const auto install_codec = [] {
        memcard_set_extension_codec([](int, const u8 *, const u8 *, u32) { return 1; },
                                    [](int, const u8 *, u8 *, u32) { return 0; });
    };
    // A codec left by an earlier session is removed by the reset.
    install_codec();
    start_.netplay.enabled = 1;
    EXPECT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(memcard_extension_codec_active(), 0);

    // The netplay commit keeps the plug-in for this player's own view.
    commit_plugin(install_codec, "local_view");
    const Printed online = commit();
    EXPECT_EQ(online.code, 1);
    EXPECT_EQ(online.err, "quillfern: selected mod uses extended memory cards, which are unsupported in netplay\n");
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);

    // The same mod is accepted offline, which shows that the refusal comes from netplay and not
    // from the codec itself.
    start_.netplay.enabled = 0;
    EXPECT_EQ(commit().code, kStartGoesOn);
    memcard_set_extension_codec(nullptr, nullptr);
}

TEST_F(SessionMods, ResetRunsInItsOrderAndTheScopeFailureMarksTheScopeInvalid)
{
    ws_local_view_only = 1;
    // A PGXP request left from an earlier session is gone before this session's plug-ins file theirs.
    // So are the host-enhancement requests and the line request of the built-in mods.
    pgxp_mod_request(1, 1, 1);
    psx_host_enh_request_audio();
    psx_mod_set_internal_resolution(720);
    int request_at_activation = -1;
    PsxHostEnhRequests requests_at_activation;
    // A non-zero fill makes sure that the later comparison with an empty request set succeeds
    // because the plug-in's query wrote the zeros.
    std::memset(&requests_at_activation, 0x5A, sizeof requests_at_activation);
    int lines_at_activation = -1;
    commit_plugin([&] {
        request_at_activation = pgxp_mod_requested(nullptr, nullptr);
        psx_host_enh_requests(&requests_at_activation);
        lines_at_activation = psx_mod_internal_resolution_request();
    });
    EXPECT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(request_at_activation, 0);
    const PsxHostEnhRequests none{};
    EXPECT_EQ(std::memcmp(&requests_at_activation, &none, sizeof none), 0);
    EXPECT_EQ(lines_at_activation, 0);
    // Calls in the order they must happen. When a step is added to or moved within the reset, this
    // list has to follow.
    const std::vector<std::string> expected = {
        "mod_input_session_reset",
        "gpu_ws_session_reset", "host_bezel_clear",
        "render_pass_reset_session", "mod_texture_banks_begin_session",
        "psx_projection_reset_session",
        "mod_runtime_savestate_scope", "gpu_ws_set_netplay_local_viewport"};
    std::vector<std::string> seen;
    // Calls that are not listed are skipped, but a listed call that is missing, repeated or out of
    // place makes the comparison fail.
    for (const std::string &name : recorded_names())
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) seen.push_back(name);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(QuillfernV4::g_progress_hook, &starvation_watchdog_heartbeat) << "long disc reads keep the watchdog fed";
    EXPECT_EQ(ws_local_view_only, 0) << "widening is not limited to local views offline";

    // The save-state module answers for its scope: slot paths exist only while it is valid.
    savestate_configure(".", 0x1234u, 0x80010000u, "bios", 0);
    char path[512];
    EXPECT_EQ(savestate_slot_path(1, path, sizeof path), 1) << "no mods: a valid scope";
    standin_calls_reset();
    standin_answer_set("mod_runtime_savestate_scope.scope", "x");
    // The result is not looked at, since the failing exit code is checked in another test. What
    // matters here is that the save-state module gives out no slot path afterwards.
    capture([this] { return startup_commit_session_mods(start_); });
    EXPECT_EQ(savestate_slot_path(1, path, sizeof path), 0) << "a refused scope leaves it invalid";
    savestate_set_content_scope("");
}

TEST_F(SessionMods, ThePlayersLanguageBecomesTheTranslationLanguage)
{
    // Removes a language that may be set in the environment of the test run, so that the player's
    // setting alone decides the result.
    unsetenv("PSX_LANG");
    text_xlate::reset_for_tests();
    start_.player.language = "fr";
    EXPECT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(text_xlate::tables_snapshot().lang, "fr");
    text_xlate::reset_for_tests();
}

TEST_F(SessionMods, BaselineIsTakenOnceAndRestoredWithEnvironmentAndCommandLineLast)
{
    // These are the player's own values, which the first commit records. The second commit must
    // bring them back after the mods have changed them.
    g_video_vsync = 1;
    g_frame_interpolation = 1;
    g_auto_skip_fmv = 0;
    g_guest_frame_period_ms = 16.0;
    g_frame_period_ms = 16.0;
    ASSERT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(g_mod_owned_baseline.valid, 1);
    // The first commit has no earlier session to undo, so it does not clear the texture bank
    // resolver. After the second commit exactly one such call is expected.
    EXPECT_TRUE(standin_calls_named("mod_texture_bank_resolver_clear").empty());

    // What the first session's mods changed.
    g_video_vsync = 0;
    g_frame_interpolation = 0;
    g_auto_skip_fmv = 1;
    g_guest_frame_period_ms = 20.0;
    g_frame_period_ms = 20.0;
    // This flag is what makes the two frame periods belong to a mod: while it is set, the next
    // commit brings them back from 20 to 16 and then clears it.
    g_mod_native_vblank_rate = 1;
    g_mod_texfilter = 3;

    // The baseline restores interpolation to 1 and the environment then sets it to 0. Applied in
    // the other order, the result would be 1.
    setenv("PSX_FRAME_INTERPOLATION", "0", 1);
    start_.options.renderer_request = 2;
    start_.options.window_title = "Window";
    start_.options.memcard_dir = "cards/../saves";
    start_.player.card1 = "/x/card1.mcd";
    ASSERT_EQ(commit().code, kStartGoesOn);
    unsetenv("PSX_FRAME_INTERPOLATION");
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_frame_interpolation, 0); // the environment wins over the restored value
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_EQ(g_guest_frame_period_ms, 16.0);
    EXPECT_EQ(g_frame_period_ms, 16.0);
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    EXPECT_EQ(g_mod_texfilter, -1);
    EXPECT_EQ(standin_calls_named("mod_texture_bank_resolver_clear").size(), 1u);
    EXPECT_EQ(g_video_renderer, 2);
    EXPECT_EQ(start_.game.window_title, "Window");
    // The relative option is resolved against the program's directory and normalised, so
    // "cards/../saves" becomes saves beside the program.
    EXPECT_EQ(start_.player.memcard_dir, bin_ / "saves");
    // A card directory given on the command line also drops the separately configured card file,
    // which would otherwise still point elsewhere.
    EXPECT_TRUE(start_.player.card1.empty());

    // Without a native-rate mod the periods follow the video standard and are not restored.
    g_guest_frame_period_ms = 20.0;
    // The second commit left the native-rate flag at 0, so this one treats a period of 20 as the
    // video standard's own and keeps it.
    ASSERT_EQ(commit().code, kStartGoesOn);
    EXPECT_EQ(g_guest_frame_period_ms, 20.0);
}

} // namespace
