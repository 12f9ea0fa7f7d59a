// The host's launcher callbacks against discs, BIOS images, memory cards and preparation tools made
// at test time. The BIOS-module builder's probe, cache look-up, build and progress slot are wrapped
// by the link (each passes through to the real one until a case scripts it).
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bios_bytes.h"
#include "capture_fd.h"
#include "entry_test_util.h"
#include "disc/disc_roster.h"
#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"
#include "exec/psx_bios_module.h"
#include "host/host_settings.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_handoff.h"
#include "host/netplay_start.h"
#include "host/regional.h"
#include "host/start_refusal.h"
#include "host_test_util.h"
#include "input/memcard.h"
#include "launcher/bios_accepted_images.h"
#include "launcher/talvik_launcher.h"

namespace fs = std::filesystem;
namespace regional = QuillfernV4::regional;

namespace {

// What the wrapped BIOS-module calls answer (-1: the real one answers) and what they saw.
struct ScriptedBiosModule {
    int supported = -1;
    int cached = -1;
    bool acquire_scripted = false;
    const PsxBiosBackend *acquired = nullptr;
    const char *acquire_message = "";
    int acquire_calls = 0;
    std::vector<std::pair<PsxBiosModuleProgressFn, void *>> progress_slots;
};
ScriptedBiosModule g_module;

} // namespace

extern "C" {
int __real_psx_bios_module_supported(const char *exe_dir);
int __real_psx_bios_module_is_cached(const char *path, const char *exe_dir);
const PsxBiosBackend *__real_psx_bios_module_acquire(const char *path, const char *exe_dir, int allow_build,
                                                     char *message, size_t message_size);
void __real_psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void *context);

int __wrap_psx_bios_module_supported(const char *exe_dir)
{
    return g_module.supported >= 0 ? g_module.supported : __real_psx_bios_module_supported(exe_dir);
}

int __wrap_psx_bios_module_is_cached(const char *path, const char *exe_dir)
{
    return g_module.cached >= 0 ? g_module.cached : __real_psx_bios_module_is_cached(path, exe_dir);
}

void __wrap_psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void *context)
{
    g_module.progress_slots.emplace_back(callback, context);
    __real_psx_bios_module_set_progress(callback, context);
}

// A scripted build reports one step through the progress slot installed at the time.
const PsxBiosBackend *__wrap_psx_bios_module_acquire(const char *path, const char *exe_dir, int allow_build,
                                                     char *message, size_t message_size)
{
    if (!g_module.acquire_scripted)
        return __real_psx_bios_module_acquire(path, exe_dir, allow_build, message, message_size);
    ++g_module.acquire_calls;
    if (!g_module.progress_slots.empty() && g_module.progress_slots.back().first)
        g_module.progress_slots.back().first(g_module.progress_slots.back().second, "Compiling", 0.5f);
    std::snprintf(message, message_size, "%s", g_module.acquire_message);
    return g_module.acquired;
}
}

namespace {

using host_test::bytes_with_crc;
using host_test::write_file;

// The synthetic CRC-32 of each known retail image, in table order (SCPH-1001 first).
constexpr u32 kKnownCrcs[PSX_BIOS_MODULE_KNOWN_COUNT] = {0x1001AAAAu, 0x5500BBBBu, 0x5501CCCCu, 0x5552DDDDu};
constexpr u32 kOtherCrc = 0x0BADF00Du;

const u8 kBundledBytes[4] = {1, 2, 3, 4};
const PsxBiosImageInfo kBundledImage = {0, 0, 0, 0, 0, 524288, 0x0FE0FE0Fu, 0, nullptr, "openbios", kBundledBytes};
const PsxBiosImageInfo kRetailImage = {0, 0, 0, 0, 0, 524288, kKnownCrcs[0], 0, nullptr, "SCPH1001.BIN", nullptr};
const PsxBiosBackend kBundled = {&kBundledImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
const PsxBiosBackend kRetail = {&kRetailImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
// A backend of the build made from an image of its own (the interpreter-only ROM, say).
const PsxBiosImageInfo kOwnImage = {0, 0, 0, 0, 0, 524288, kOtherCrc, 0, nullptr, "own-bios", nullptr};
const PsxBiosBackend kOwn = {&kOwnImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};

// What the launcher's progress function was told.
struct ProgressLog {
    std::vector<std::pair<float, std::string>> steps;
};

void log_progress(void *context, float fraction, const char *status)
{
    static_cast<ProgressLog *>(context)->steps.emplace_back(fraction, status ? status : "");
}

std::string launcher_rows()
{
    char json[2048];
    psx_start_launcher_status_json(json, sizeof json);
    return json;
}

class LauncherCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        psx_bios_module_set_known_crcs(kKnownCrcs);
        psx_bios_registry_reseed(nullptr, 0);
        s_openbios_allowed = 1;
        g_lnch_argv0 = (dir_ / "bin" / "game").string();
        fs::create_directories(dir_ / "bin");
    }

    void TearDown() override
    {
        reset();
        psx_bios_module_set_known_crcs(nullptr);
        psx_bios_registry_reseed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    }

    void reset()
    {
        g_module = ScriptedBiosModule{};
        launcher_handoff_reset();
        regional::reset();
        g_disc_metadata_roster.clear();
        g_route_disc_serials.clear();
        g_program_discs.clear();
        g_session_disc_fp.clear();
        g_session_netplay_disc_ok = 0;
        g_launcher_disc_path.clear();
        s_bios_exe_dir.clear();
        psx_start_refusal_reset();
    }

    // A cooked ISO 9660 image booting MAIN.EXE (no serial in its name) or boot_file, with text in
    // the boot file. False when genisoimage failed.
    fs::path make_disc(const std::string &name, const std::string &boot_file, const std::string &text = "")
    {
        const fs::path tree = dir_ / (name + ".tree");
        const fs::path image = dir_ / "discs" / name;
        fs::create_directories(image.parent_path());
        write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\n");
        write_file(tree / boot_file, std::string(4096, 'x') + text);
        const std::string command =
            "genisoimage -quiet -V DISC -sysid PLAYSTATION -o '" + image.string() + "' '" + tree.string() + "' 2>/dev/null";
        const bool made = std::system(command.c_str()) == 0;
        fs::remove_all(tree);
        return made ? image : fs::path();
    }

    fs::path write_bios(const std::string &name, const std::string &bytes)
    {
        const fs::path file = dir_ / name;
        write_file(file, bytes);
        return file;
    }

    TalvikLauncherCDiscVerify verify_disc(const fs::path &disc)
    {
        TalvikLauncherCDiscVerify record{};
        entry_test::CapturedFd err(2);
        EXPECT_EQ(qe_disc_verify(disc.c_str(), &record), 1);
        err_ = err.text();
        return record;
    }

    TalvikLauncherCBiosVerify verify_bios(const char *path)
    {
        TalvikLauncherCBiosVerify record;
        std::memset(&record, 0x5A, sizeof record);
        EXPECT_EQ(qe_bios_verify(path, &record), 1);
        return record;
    }

    host_test::TempDir dir_;
    std::string err_;
};

TEST_F(LauncherCallbacks, DiscCheckWithoutPathOrRecordLeavesTheRecord)
{
    TalvikLauncherCDiscVerify record, before;
    std::memset(&record, 0x5A, sizeof record);
    before = record;
    EXPECT_EQ(qe_disc_verify("", &record), 0);
    EXPECT_EQ(qe_disc_verify(nullptr, &record), 0);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    EXPECT_EQ(qe_disc_verify("disc.iso", nullptr), 0);
    EXPECT_EQ(g_launcher_disc_path, "") << "nothing was checked";
}

TEST_F(LauncherCallbacks, RegionalCatalogAnswersForOtherAndUnknownDiscs)
{
    const fs::path own = make_disc("own.iso", "SLES_123.45");
    const fs::path other = make_disc("other.iso", "SLES_543.21");
    const fs::path stranger = make_disc("stranger.iso", "SLES_999.99");
    ASSERT_FALSE(own.empty() || other.empty() || stranger.empty());
    const fs::path pkg = dir_ / "pkg";
    const auto profile = [](const fs::path &disc, const char *serial, const char *backend) {
        return "[[profile]]\nid = \"" + std::string(serial) + "\"\nsha256 = \"" + entry_test::sha256sum(disc) +
               "\"\nsize = " + std::to_string(fs::file_size(disc)) + "\nbackend = \"" + backend + "\"\n";
    };
    write_file(pkg / "regional-launch.toml",
               profile(own, "SLES-12345", "bin/game") + profile(other, "SLES-54321", "other/game2"));
    write_file(pkg / "bin" / "game", "");
    write_file(pkg / "other" / "game2", "");
    regional::load((pkg / "bin" / "game").c_str());
    g_session_disc_fp = std::string(64, 'f');
    g_session_netplay_disc_ok = 1;

    const struct {
        fs::path disc;
        int verdict, pick;
    } cases[] = {{other, 1, 1}, {stranger, 3, 0}};
    for (const auto &c : cases) {
        TalvikLauncherCDiscVerify expected{};
        expected.verdict = c.verdict;
        expected.regional_pick = c.pick;
        const TalvikLauncherCDiscVerify record = verify_disc(c.disc);
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << c.disc;
        EXPECT_EQ(g_launcher_disc_path, c.disc.string());
        EXPECT_EQ(g_session_disc_fp, "") << "no earlier disc's fingerprint is left for the session";
        EXPECT_EQ(g_session_netplay_disc_ok, 0);
    }
    regional::reset();
    regional::load((pkg / "bin" / "game").c_str());
    const TalvikLauncherCDiscVerify mine = verify_disc(own);
    EXPECT_EQ(mine.regional_pick, 0) << "this build's own disc goes on to the checks";
    EXPECT_EQ(mine.verdict, 1);
    EXPECT_STREQ(mine.serial, "SLES-12345");
}

TEST_F(LauncherCallbacks, RosterDiscWithoutBootSerialTakesTheJudgedSerial)
{
    g_disc_metadata_roster = {dir_ / "discs" / "disc1.iso", dir_ / "discs" / "disc2.iso"};
    g_route_disc_serials = {"SLUS-00011", "SLUS-00022"};
    const fs::path plain = make_disc("copy.iso", "MAIN.EXE", "label SLUS-00022 label");
    const fs::path foreign = make_disc("foreign.iso", "MAIN.EXE", "nothing here");
    ASSERT_FALSE(plain.empty() || foreign.empty());

    const TalvikLauncherCDiscVerify matched = verify_disc(plain);
    EXPECT_STREQ(matched.serial, "SLUS-00022");
    EXPECT_EQ(matched.serial_match, 1);
    EXPECT_STREQ(matched.expected_serial, "SLUS-00011, SLUS-00022");
    EXPECT_EQ(matched.verdict, 1);

    const TalvikLauncherCDiscVerify refused = verify_disc(foreign);
    EXPECT_STREQ(refused.serial, "");
    EXPECT_EQ(refused.serial_match, 2);
    EXPECT_EQ(refused.verdict, 3);
    EXPECT_EQ(err_, "verdict=refused serial= expected=SLUS-00011, SLUS-00022 tracks=1; the disc does not carry the "
                    "expected serial\n");
}

TEST_F(LauncherCallbacks, ExpectedSerialMissingFromTheDiscRefusesIt)
{
    g_lnch_expected_serial = "SCUS-94900";
    const fs::path disc = make_disc("noserial.iso", "MAIN.EXE");
    ASSERT_FALSE(disc.empty());
    const TalvikLauncherCDiscVerify record = verify_disc(disc);
    EXPECT_STREQ(record.serial, "");
    EXPECT_EQ(record.serial_match, 2);
    EXPECT_STREQ(record.expected_serial, "SCUS-94900");
    EXPECT_EQ(record.verdict, 3);
    EXPECT_EQ(record.identified, 1);
    const std::string line =
        "verdict=refused serial= expected=SCUS-94900 tracks=1; the disc does not carry the expected serial";
    EXPECT_EQ(err_, line + "\n");
    EXPECT_NE(launcher_rows().find("\"disc\": \"" + line + "\""), std::string::npos) << launcher_rows();
}

TEST_F(LauncherCallbacks, WithoutNetplayTheDiscIsNetplayReadyAndHasNoFingerprint)
{
    const fs::path disc = make_disc("game.iso", "SLUS_000.11");
    ASSERT_FALSE(disc.empty());
    g_session_disc_fp = std::string(64, 'a');
    g_session_netplay_disc_ok = 1;
    const TalvikLauncherCDiscVerify record = verify_disc(disc);
    EXPECT_EQ(record.netplay_disc_ok, 1);
    EXPECT_STREQ(record.netplay_fp, "");
    EXPECT_EQ(record.track_count, 0) << "tracks are counted for netplay only";
    EXPECT_EQ(record.verdict, 1);
    EXPECT_STREQ(record.serial, "SLUS-00011");
    EXPECT_STREQ(record.region, "NTSC-U");
    EXPECT_EQ(g_session_disc_fp, "");
    EXPECT_EQ(g_session_netplay_disc_ok, 0);
    EXPECT_EQ(err_, "verdict=ok serial=SLUS-00011 expected= tracks=1\n");
}

TEST_F(LauncherCallbacks, UnreadableDiscIsRefused)
{
    const TalvikLauncherCDiscVerify record = verify_disc(dir_ / "missing.iso");
    EXPECT_EQ(record.verdict, 3);
    EXPECT_EQ(record.identified, 0);
    EXPECT_NE(launcher_rows().find("verdict=refused"), std::string::npos) << launcher_rows();
}

TEST_F(LauncherCallbacks, BiosWithoutChoice)
{
    const PsxBiosBackend *bundled[] = {&kBundled};
    const PsxBiosBackend *retail[] = {&kRetail};
    const struct {
        int openbios;
        const PsxBiosBackend *const *registry;
        u32 count;
        int usable;
        const char *message;
    } cases[] = {
        {1, bundled, 1, 1, "Using bundled OpenBIOS."},
        {1, nullptr, 0, 1,
         "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001.BIN). Play uses build-release/ after "
         "rebuild."},
        {0, bundled, 1, 0, "PlayStation BIOS required (SCPH1001.BIN)."},
        {1, retail, 1, 0, "PlayStation BIOS required (SCPH1001.BIN)."},
    };
    for (const auto &c : cases) {
        s_openbios_allowed = c.openbios;
        psx_bios_registry_reseed(c.registry, c.count);
        for (const char *none : {"", static_cast<const char *>(nullptr)}) {
            const TalvikLauncherCBiosVerify record = verify_bios(none);
            EXPECT_EQ(record.usable, c.usable) << c.message;
            EXPECT_EQ(record.needs_prepare, 0);
            EXPECT_EQ(record.wrong_dump, 0);
            EXPECT_STREQ(record.message, c.message);
            EXPECT_NE(launcher_rows().find(std::string("\"bios\": \"") + c.message), std::string::npos);
        }
    }
    EXPECT_EQ(qe_bios_verify("", nullptr), 0);
}

TEST_F(LauncherCallbacks, BiosFileChecks)
{
    const PsxBiosBackend *retail[] = {&kRetail};
    const PsxBiosBackend *bundled[] = {&kBundled};
    const PsxBiosBackend *own[] = {&kRetail, &kOwn};
    const fs::path expected = write_bios("expected.bin", bytes_with_crc(kKnownCrcs[0]));
    const fs::path other = write_bios("other.bin", bytes_with_crc(kOtherCrc));
    const fs::path known = write_bios("scph5501.bin", bytes_with_crc(kKnownCrcs[2]));
    const fs::path long_file = write_bios("long.bin", std::string(524289, 'b'));
    fs::create_directories(dir_ / "folder.bin");
    char other_text[160];
    std::snprintf(other_text, sizeof other_text, "CRC32 %08X (this build expects SCPH-1001, CRC32 %08X).", kOtherCrc,
                  kKnownCrcs[0]);
    const char *prepare = "SCPH-5501 (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                          "launch.";
    const struct {
        const char *name;
        fs::path file;
        const PsxBiosBackend *const *registry;
        u32 count;
        int supported, cached, can_regen;
        int usable, wrong_dump, needs_prepare;
        std::string message;
    } cases[] = {
        {"too long", long_file, nullptr, 0, 0, 0, 0, 0, 0, 0,
         "BIOS must be exactly 524288 bytes (got 524289). Use SCPH1001.BIN."},
        {"missing", dir_ / "none.bin", nullptr, 0, 0, 0, 0, 0, 0, 0, "BIOS file not found."},
        {"a folder", dir_ / "folder.bin", nullptr, 0, 0, 0, 0, 0, 0, 0, "BIOS file not found."},
        {"expected, empty registry", expected, nullptr, 0, 0, 0, 0, 1, 0, 0, "SCPH1001.BIN (CRC OK)."},
        {"wrong dump, empty registry", other, nullptr, 0, 0, 0, 0, 1, 1, 0, other_text},
        {"compiled in", expected, retail, 1, 0, 0, 0, 1, 0, 0, "SCPH1001.BIN (CRC OK)."},
        {"the build's own image", other, own, 2, 0, 0, 0, 1, 0, 0,
         "other.bin (CRC OK, a BIOS image this build runs)."},
        {"known, not cached", known, retail, 1, 1, 0, 0, 0, 0, 1, prepare},
        {"known, cached", known, retail, 1, 1, 1, 0, 1, 0, 0, "SCPH-5501 (CRC OK, ready)."},
        {"unknown, can rebuild", other, retail, 1, 1, 0, 1, 0, 1, 1,
         "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."},
        {"unknown, cannot add", other, retail, 1, 0, 0, 0, 0, 1, 0,
         "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or clear "
         "the field for OpenBIOS."},
        {"bundled only", expected, bundled, 1, 0, 0, 0, 0, 0, 0,
         "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field to play."},
    };
    for (const auto &c : cases) {
        psx_bios_registry_reseed(c.registry, c.count);
        g_module.supported = c.supported;
        g_module.cached = c.cached;
        g_lnch_can_regen = c.can_regen;
        const TalvikLauncherCBiosVerify record = verify_bios(c.file.c_str());
        EXPECT_EQ(record.usable, c.usable) << c.name;
        EXPECT_EQ(record.wrong_dump, c.wrong_dump) << c.name;
        EXPECT_EQ(record.needs_prepare, c.needs_prepare) << c.name;
        EXPECT_EQ(record.builtin, 0) << c.name;
        EXPECT_EQ(record.message, c.message) << c.name;
        EXPECT_NE(launcher_rows().find("\"bios\": \"" + c.message + "\""), std::string::npos) << c.name;
    }
}

TEST_F(LauncherCallbacks, BiosPreparation)
{
    const fs::path known = write_bios("scph5501.bin", bytes_with_crc(kKnownCrcs[2]));
    g_module.acquire_scripted = true;
    char error[64];
    ProgressLog log;

    std::snprintf(error, sizeof error, "old");
    EXPECT_EQ(qe_bios_prepare("", error, sizeof error, log_progress, &log), 0);
    EXPECT_STREQ(error, "No BIOS selected.");
    EXPECT_EQ(qe_bios_prepare(nullptr, nullptr, 0, log_progress, &log), 0);
    EXPECT_EQ(g_module.acquire_calls, 0);

    g_module.acquired = &kRetail;
    EXPECT_EQ(qe_bios_prepare(known.c_str(), error, sizeof error, log_progress, &log), 1);
    EXPECT_STREQ(error, "");
    const std::vector<std::pair<float, std::string>> steps = {{0.5f, "Compiling"}, {1.0f, "BIOS ready."}};
    EXPECT_EQ(log.steps, steps);
    ASSERT_EQ(g_module.progress_slots.size(), 2u);
    EXPECT_EQ(g_module.progress_slots.back().first, nullptr) << "the forwarder is removed after the build";
    EXPECT_EQ(g_module.progress_slots.back().second, nullptr);

    g_module.acquired = nullptr;
    g_module.acquire_message = "no bundled backend (setup host)";
    log.steps.clear();
    EXPECT_EQ(qe_bios_prepare(known.c_str(), error, sizeof error, log_progress, &log), 0);
    EXPECT_STREQ(error, "no bundled backend (setup host)");
    ASSERT_EQ(g_module.progress_slots.size(), 4u);
    EXPECT_EQ(g_module.progress_slots.back().first, nullptr) << "removed on failure too";
    EXPECT_EQ(log.steps.size(), 1u) << "no ready report";

    char tiny[4];
    EXPECT_EQ(qe_bios_prepare(known.c_str(), tiny, sizeof tiny, nullptr, nullptr), 0);
    EXPECT_STREQ(tiny, "no ") << "cut at the buffer";
    EXPECT_EQ(g_module.progress_slots.back().first, nullptr);
}

TEST_F(LauncherCallbacks, ProgressForwarderNeedsContextAndFunction)
{
    ProgressLog log;
    qe_bios_prepare_progress(nullptr, "step", 0.25f);
    QeBiosPrepareProgress none{nullptr, &log};
    qe_bios_prepare_progress(&none, "step", 0.25f);
    QeBiosPrepareProgress forward{log_progress, &log};
    qe_bios_prepare_progress(&forward, "step", 0.25f);
    const std::vector<std::pair<float, std::string>> steps = {{0.25f, "step"}};
    EXPECT_EQ(log.steps, steps);
}

TEST_F(LauncherCallbacks, MemoryCardSummary)
{
    TalvikLauncherCMemcard card;
    std::memset(&card, 0x5A, sizeof card);
    EXPECT_EQ(qe_memcard_inspect("", &card), 0);
    EXPECT_EQ(card.formatted, 0x5A5A5A5A) << "untouched";
    EXPECT_EQ(qe_memcard_inspect((dir_ / "card.mcd").c_str(), nullptr), 0);

    EXPECT_EQ(qe_memcard_inspect((dir_ / "missing.mcd").c_str(), &card), 1);
    EXPECT_EQ(card.formatted, 0);
    EXPECT_EQ(card.used_blocks, 0);
    for (u8 used : card.block_used) EXPECT_EQ(used, 0);

    u8 image[MEMCARD_IMAGE_BYTES];
    memcard_format_image(image);
    image[3 * 128] = 0x51; // directory entry 3 starts a save
    write_file(dir_ / "card.mcd", std::string(reinterpret_cast<const char *>(image), sizeof image));
    EXPECT_EQ(qe_memcard_inspect((dir_ / "card.mcd").c_str(), &card), 1);
    EXPECT_EQ(card.formatted, 1);
    EXPECT_EQ(card.used_blocks, 1);
    for (int i = 0; i < MEMCARD_DIRECTORY_FRAMES; ++i) EXPECT_EQ(card.block_used[i], i == 2 ? 1 : 0) << i;
}

TEST_F(LauncherCallbacks, AcceptedImages)
{
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    const PsxBiosBackend *both[] = {&kBundled, &kRetail};
    psx_bios_registry_reseed(both, 2);
    EXPECT_EQ(bios_accepted_images(), "SCPH1001.BIN (512 KB)");
    s_bios_exe_dir = (dir_ / "bin").string();
    g_module.supported = 1;
    EXPECT_EQ(bios_accepted_images(),
              "SCPH1001.BIN (512 KB), SCPH-1001 (512 KB, built on first use), SCPH-5500 (512 KB, built on first use), "
              "SCPH-5501 (512 KB, built on first use), SCPH-5552 (512 KB, built on first use)");
    const PsxBiosBackend *only_bundled[] = {&kBundled};
    psx_bios_registry_reseed(only_bundled, 1);
    g_module.supported = 0;
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
}

class PrepareDisc : public LauncherCallbacks {
protected:
    void SetUp() override
    {
        LauncherCallbacks::SetUp();
        if (const char *path = std::getenv("PATH")) saved_path_ = path;
        tool_ = dir_ / "bin" / "tools" / "prepare_disc.py";
        source_ = dir_ / "dump.img";
        write_file(source_, std::string(2448 * 4, 'd'));
    }

    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        LauncherCallbacks::TearDown();
    }

    // Interpreters of ours that exit with these codes, alone on PATH.
    void fake_interpreters(int python3_exit, int python_exit)
    {
        const fs::path bin = dir_ / "fakebin";
        for (const auto &[name, code] : {std::pair{"python3", python3_exit}, std::pair{"python", python_exit}}) {
            write_file(bin / name, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        setenv("PATH", bin.c_str(), 1);
    }

    int prepare(const fs::path &source)
    {
        std::memset(output_, 'o', sizeof output_);
        std::memset(error_, 'e', sizeof error_);
        return qe_prepare_disc(source.c_str(), output_, sizeof output_, error_, sizeof error_);
    }

    std::string saved_path_;
    fs::path tool_, source_;
    char output_[512];
    char error_[256];
};

TEST_F(PrepareDisc, ToolWritesACueSheetAndItsTrack)
{
    write_file(tool_, "import os, sys\n"
                      "src, out = sys.argv[1], sys.argv[3]\n"
                      "assert sys.argv[2] == '--out-dir'\n"
                      "open(os.path.join(out, 'Cobalt Rails.bin'), 'wb').write(open(src, 'rb').read()[:2352])\n"
                      "open(os.path.join(out, 'Cobalt Rails.cue'), 'w').write("
                      "'FILE \"Cobalt Rails.bin\" BINARY\\n  TRACK 01 MODE2/2352\\n    INDEX 01 00:00:00\\n')\n");
    g_lnch_prepare_disc_tool = tool_;
    ASSERT_EQ(prepare(source_), 1) << error_;
    EXPECT_EQ(std::string(output_), (dir_ / "bin" / "prepared_disc" / "Cobalt Rails.cue").string());
    EXPECT_STREQ(error_, "");
    EXPECT_EQ(fs::file_size(dir_ / "bin" / "prepared_disc" / "Cobalt Rails.bin"), 2352u);
}

TEST_F(PrepareDisc, FailuresAreExplained)
{
    write_file(tool_, "raise SystemExit(0)\n");
    const struct {
        const char *name;
        bool tool_known;
        int python3_exit, python_exit;
        bool source_there;
        const char *message;
    } cases[] = {
        {"no tool", false, 0, 0, true, "tools/prepare_disc.py not found near the executable."},
        {"no source", true, 0, 0, false, "Source dump not found."},
        {"both fail", true, 4, 9, true, "prepare_disc.py failed (exit 9). Check the dump is 2448 bytes/sector."},
        {"nothing written", true, 4, 0, true, "prepare_disc finished but no .cue/.bin was written."},
        {"nothing written by the first", true, 0, 9, true, "prepare_disc finished but no .cue/.bin was written."},
    };
    for (const auto &c : cases) {
        g_lnch_prepare_disc_tool = c.tool_known ? tool_ : fs::path();
        fake_interpreters(c.python3_exit, c.python_exit);
        EXPECT_EQ(prepare(c.source_there ? source_ : dir_ / "absent.img"), 0) << c.name;
        EXPECT_STREQ(error_, c.message) << c.name;
        EXPECT_STREQ(output_, "") << c.name;
    }
    EXPECT_EQ(qe_prepare_disc("", output_, sizeof output_, error_, sizeof error_), 0);
    EXPECT_EQ(qe_prepare_disc(source_.c_str(), nullptr, 0, error_, sizeof error_), 0);
    EXPECT_EQ(qe_prepare_disc((dir_ / "absent.img").c_str(), output_, sizeof output_, nullptr, 0), 0)
        << "no error buffer: nothing written to it";
}

} // namespace
