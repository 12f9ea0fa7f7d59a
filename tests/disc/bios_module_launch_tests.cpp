// The BIOS check's second way: a known retail image that no linked backend matches gets a backend
// compiled from it. The BIOS-module service is scripted here in place of the build's own, so this
// runs as a program of its own.
#include "disc/launch_validation.h"

#include "exec/psx_bios_module.h"
#include "host/run_modes.h"
#include "host/start_messages.h"

#include "identity_fixtures.h"

#include <cstring>

using namespace disc_test;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Drives validate_bios_for_launch against a scripted BIOS-module service. The psx_bios_module_*
// functions defined here have external linkage, so the launch check calls them; they answer from
// s_script and record their calls in it. A test sets the script, runs the check on an image in the
// scratch folder, then looks at the result, the active backend, the captured stderr and the player
// message. Script, registry and message state are globals, so the fixture has to reset them before
// each test body.
constexpr u32 kBiosBytes = 524288;

// Holds both directions of the conversation: the fields up to reason are the answers the service
// gives, the rest are what it saw. An allow_build of -1 means acquire has not been called, since a
// real call stores the caller's value over it.
struct ModuleScript {
    int supported = 1;
    u32 known_crc = 0;
    int cached = 0;
    const PsxBiosBackend *built = nullptr;
    // Printed with %s, so it must stay a valid string and never be null.
    const char *reason = "";
    int supported_calls = 0;
    int acquire_calls = 0;
    std::string acquired_dir;
    int allow_build = -1;
};

// Global because the service functions are free functions and cannot reach the fixture.
ModuleScript s_script;

// Left zeroed: the tests recognise this backend by its address alone, not by size or CRC.
PsxBiosImageInfo s_built_image{};
PsxBiosBackend s_built_backend{&s_built_image, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};

class BiosModuleLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before known_crc is set below, because a fresh script has a CRC of 0.
        s_script = ModuleScript{};
        s_bios_exe_dir = "/opt/game";
        s_player_message_seq = 0;
        s_player_message_title.clear();
        s_player_message_text.clear();
        g_headless = 1;
        // An empty registry leaves no linked backend to match, so the check has to turn to the
        // module service.
        psx_bios_registry_reseed(nullptr, 0);
        retail = pattern(kBiosBytes, 1001);
        write_bytes(dir / "retail.bin", retail);
        s_script.known_crc = zlib_crc(retail);
    }
    void TearDown() override
    {
        s_bios_exe_dir.clear();
        g_headless = 0;
        // The registry is global, so it is emptied again instead of keeping a test's table.
        psx_bios_registry_reseed(nullptr, 0);
    }

    // Declared before dir, which refers to a member of it; members are initialised in declaration
    // order.
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    std::vector<u8> retail;
};

// Compared with the whole of stderr, so one extra line of output fails the test. The name inside
// it is the one psx_bios_module_known_id returns.
const std::string kPreparing = "Preparing your BIOS: SCPH-1001 is not part of this build, so it will be compiled "
                               "from your own image now. This happens once and can take a minute; the game starts "
                               "when it finishes.\n";

} // namespace

int psx_bios_module_supported(const char *exe_dir)
{
    // Counted before the folder is looked at, so a call with an empty folder is recorded too.
    ++s_script.supported_calls;
    return exe_dir && exe_dir[0] ? s_script.supported : 0;
}

const char *psx_bios_module_known_id(u32 crc32, u64 size)
{
    // Size and CRC must both match: another image of 524,288 bytes still gets nullptr.
    return size == kBiosBytes && crc32 == s_script.known_crc ? "SCPH-1001" : nullptr;
}

int psx_bios_module_is_cached(const char *, const char *) { return s_script.cached; }

const PsxBiosBackend *psx_bios_module_acquire(const char *, const char *exe_dir, int allow_build, char *reason,
                                              size_t reason_size)
{
    ++s_script.acquire_calls;
    // Copied into a string, so exe_dir must not be null here.
    s_script.acquired_dir = exe_dir;
    s_script.allow_build = allow_build;
    // Written on success as well; snprintf cuts the text to reason_size and keeps it terminated.
    std::snprintf(reason, reason_size, "%s", s_script.reason);
    return s_script.built;
}

// The launcher's BIOS preparation installs a progress report; the scripted service reports none.
void psx_bios_module_set_progress(PsxBiosModuleProgressFn, void *) {}

TEST_F(BiosModuleLaunch, KnownRetailImageIsBuiltAfterTellingThePlayer)
{
    s_script.built = &s_built_backend;
    CaptureStderr();
    EXPECT_TRUE(validate_bios_for_launch(dir / "retail.bin"));
    EXPECT_EQ(GetCapturedStderr(), kPreparing);
    EXPECT_EQ(s_script.acquire_calls, 1);
    EXPECT_EQ(s_script.acquired_dir, "/opt/game");
    EXPECT_EQ(s_script.allow_build, 1);
    EXPECT_EQ(psx_bios_active(), &s_built_backend);
    EXPECT_EQ(s_player_message_seq, 0);

    s_script.cached = 1;
    CaptureStderr();
    EXPECT_TRUE(validate_bios_for_launch(dir / "retail.bin"));
    EXPECT_EQ(GetCapturedStderr(), "") << "a cached module is loaded without a word";
}

TEST_F(BiosModuleLaunch, FailedBuildIsNotPrepared)
{
    // built stays null from the reset script, and that null is what makes acquire fail; the reason
    // is only text for the message.
    s_script.reason = "the compiler was not found";
    CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(dir / "retail.bin"));
    // The text is dropped, but the call is needed to end the capture before another one can start.
    GetCapturedStderr();
    EXPECT_EQ(s_player_message_title, "BIOS Not Prepared");
    EXPECT_EQ(s_player_message_text,
              "Could not build a backend for this BIOS: the compiler was not found\n\nSee the log beside the "
              "executable. Clear the BIOS field to play on the bundled OpenBIOS.");
    EXPECT_EQ(psx_bios_active(), nullptr);
}

TEST_F(BiosModuleLaunch, UnknownImageIsRefusedAndNeverBuilt)
{
    // Same size as the retail image but another seed, so only the CRC tells them apart.
    write_bytes(dir / "unknown.bin", pattern(kBiosBytes, 2));
    CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(dir / "unknown.bin"));
    GetCapturedStderr();
    EXPECT_EQ(s_player_message_title, "BIOS Mismatch");
    EXPECT_EQ(s_script.acquire_calls, 0);

    // Without a program folder, or where modules cannot be built, a retail image is refused too.
    struct Case {
        const char *name;
        std::string exe_dir;
        int supported;
    };
    const Case cases[] = {{"no program folder", "", 1}, {"not supported here", "/opt/game", 0}};
    for (const auto &c : cases) {
        s_bios_exe_dir = c.exe_dir;
        s_script.supported = c.supported;
        // A backend is ready to hand out, so a refusal cannot come from a failed acquire; the
        // count of 0 below confirms that it was never asked.
        s_script.built = &s_built_backend;
        CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(dir / "retail.bin")) << c.name;
        GetCapturedStderr();
        EXPECT_EQ(s_player_message_title, "BIOS Mismatch") << c.name;
        EXPECT_EQ(s_script.acquire_calls, 0) << c.name;
    }
}

TEST_F(BiosModuleLaunch, LinkedBackendWinsWithoutAskingForModules)
{
    PsxBiosImageInfo image{};
    image.size = kBiosBytes;
    // Size and CRC are taken from the retail image, which makes this linked backend match it.
    image.crc32 = zlib_crc(retail);
    PsxBiosBackend linked{&image, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    const PsxBiosBackend *table[] = {&linked};
    psx_bios_registry_reseed(table, 1);
    EXPECT_TRUE(validate_bios_for_launch(dir / "retail.bin"));
    EXPECT_EQ(psx_bios_active(), &linked);
    // Not even the support question is asked, so the linked backends are searched before the
    // module service is consulted.
    EXPECT_EQ(s_script.supported_calls, 0);
    EXPECT_EQ(s_script.acquire_calls, 0);
}
