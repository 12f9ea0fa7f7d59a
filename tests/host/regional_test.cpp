// The regional dispatcher over a package folder made by the test: a catalog, backend files and
// ISO images whose SYSTEM.CNF names the serials, with SHA-256 digests from sha256sum.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <toml.hpp>

#include "entry_test_util.h"
#include "host/regional.h"

namespace regional = QuillfernV4::regional;
namespace fs = std::filesystem;

namespace {

using entry_test::CapturedFd;
using host_test::TempDir;
using host_test::write_file;

// What a catalog entry needs to know about one image. The values are taken when the image is made,
// so a test that alters a copy of the image still compares it with the original digest and size.
struct Disc {
    fs::path image;
    std::string serial;
    std::string sha256;
    std::uintmax_t size = 0;
};

// Lays out a package with this program at bin/game, a second backend at other/game2 and one disc
// for each. No catalog is written during set-up: a test writes its own, then calls
// regional::load() directly or goes through startup(), and inspects the status, the captured
// output, the dispatcher's variables and the selection record.
class RegionalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dispatcher keeps its state in namespace variables that outlive a test, so they are
        // cleared both before and after.
        regional::reset();
        // The boot file name and the catalog serial are spelled differently: SLES_123.45 on the
        // disc corresponds to SLES-12345 in the catalog.
        ASSERT_TRUE(make_disc("own.iso", "SLES_123.45", "SLES-12345", own_));
        ASSERT_TRUE(make_disc("other.iso", "SLES_543.21", "SLES-54321", other_));
        // Empty files are enough, since identification only needs the backend to exist as a file.
        write_file(program_, "");
        write_file(pkg_ / "other" / "game2", "");
    }
    void TearDown() override { regional::reset(); }

    bool make_disc(const char *name, const char *boot_file, const char *serial, Disc &disc)
    {
        disc.image = dir_ / "discs" / name;
        fs::create_directories(disc.image.parent_path());
        if (!entry_test::make_iso(disc.image, boot_file)) return false;
        disc.serial = serial;
        disc.sha256 = entry_test::sha256sum(disc.image);
        disc.size = fs::file_size(disc.image);
        // A SHA-256 digest is 64 hex digits. Any other length means the digest was not obtained,
        // and set-up stops instead of testing with a bad one.
        return disc.sha256.size() == 64;
    }

    // Returns one complete [[profile]] table ending in a newline, so several results can be joined
    // into one catalog. The backend is written relative to the package folder.
    static std::string profile_table(const Disc &disc, const std::string &backend)
    {
        return "[[profile]]\nid = \"" + disc.serial + "\"\nsha256 = \"" + disc.sha256 + "\"\nsize = " +
               std::to_string(disc.size) + "\nbackend = \"" + backend + "\"\n";
    }

    // The usual catalog: this program serves the own disc, another backend the other disc.
    void write_catalog(const std::string &head = "")
    {
        // The head must come first: in TOML, a key placed after a [[profile]] header would belong
        // to that profile and not to the top level.
        write_file(pkg_ / "regional-launch.toml",
                   head + profile_table(own_, "bin/game") + profile_table(other_, "other/game2"));
    }

    // Runs the dispatcher as main would, with the program's path put in front of args. A result of
    // -1 means the program carries on, while 0 or 1 is the exit status of a finished run. It does
    // not clear earlier state, so a test that starts again calls regional::reset() first.
    int startup(std::vector<std::string> args)
    {
        args.insert(args.begin(), program_.string());
        // The pointers refer to the strings inside args, so they are collected only after the
        // insertion, which may move those strings.
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        CapturedFd out(1);
        CapturedFd err(2);
        const int status = regional::startup((int)argv.size(), argv.data());
        out_ = out.text();
        err_ = err.text();
        return status;
    }

    // Parsing throws if the record is missing or lacks the key, which fails the test instead of
    // returning an empty string.
    std::string remembered(const char *key) const
    {
        return toml::find<std::string>(toml::parse((pkg_ / "europe-selection.toml").string()), key);
    }

    // Declaration order matters: pkg_ is built from dir_, and program_ from pkg_.
    TempDir dir_;
    const fs::path pkg_ = dir_ / "pkg";
    const fs::path program_ = pkg_ / "bin" / "game";
    Disc own_;
    Disc other_;
    std::string out_;
    std::string err_;
};

TEST_F(RegionalTest, CatalogIsLookedForInTheProgramsFolderAndThreeAbove)
{
    // At depth 3 the program is pkg/d0/d1/d2/prog and the catalog lies three folders above its
    // own, the last place looked at. Depths 4 and 5 must find nothing.
    for (int depth = 0; depth <= 5; ++depth) {
        regional::reset();
        fs::path folder = pkg_;
        std::string rel;
        for (int i = 0; i < depth; ++i) {
            folder /= "d" + std::to_string(i);
            rel += "d" + std::to_string(i) + "/";
        }
        const fs::path program = folder / "prog";
        write_file(program, "");
        // The backend path has to follow the depth, such as "d0/d1/prog" at depth 2. Otherwise the
        // catalog would be refused for not declaring this program, which is a different outcome
        // from not being found.
        write_file(pkg_ / "regional-launch.toml", profile_table(own_, rel + "prog"));
        regional::load(program.c_str());
        SCOPED_TRACE(depth);
        EXPECT_EQ(regional::profiles.empty(), depth > 3);
        EXPECT_EQ(regional::root.empty(), depth > 3);
    }
}

TEST_F(RegionalTest, WithoutCatalogNoArgumentIsRead)
{
    // The disc is a valid one, so nothing but the absent catalog explains why the probe is not
    // answered and the program simply carries on.
    EXPECT_EQ(startup({"--regional-probe", "--disc", own_.image.string()}), -1);
    EXPECT_TRUE(regional::launch_flags.empty());
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
    EXPECT_EQ(regional::picked(own_.image), 0);
}

TEST_F(RegionalTest, RefusedCatalogs)
{
    struct Case {
        std::string catalog;
        const char *message; // null: any message of the TOML reader
    };
    const std::string own = profile_table(own_, "bin/game");
    const std::string sha = own_.sha256;
    // Swaps the first occurrence of a piece of the valid table, so each case differs from a good
    // catalog in one place. A piece that does not occur makes replace() throw, so a stale pattern
    // cannot pass unnoticed.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string text = own;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The cases run from undeclared programs and wrong types through bad backends and identities
    // to broken TOML. In the duplicates, "bin/../bin/game" collides with "bin/game" because
    // backends are compared after resolving. The last two hold an invalid UTF-8 byte and 100,000
    // nested brackets, which must end in an error message and not a crash.
    const Case cases[] = {
        {profile_table(other_, "other/game2"), "Executable not declared in regional catalog"},
        {"disc_selection_locked = true\n", nullptr},
        {"profile = []\n", "Executable not declared in regional catalog"},
        {"profile = 3\n", nullptr},
        {with("bin/game", "../outside.bin"), "Profile backend escapes package"},
        {with("bin/game", "/bin/game"), "Profile backend must be relative"},
        {with("bin/game", ""), "Profile backend must be relative"},
        {with("\"" + sha + "\"", "\"" + sha.substr(1) + "\""), "Invalid regional identity"},
        {with("size = " + std::to_string(own_.size), "size = 0"), "Invalid regional identity"},
        {with("id = \"SLES-12345\"", "id = \"\""), "Invalid regional identity"},
        {with("size = " + std::to_string(own_.size), "size = \"1\""), nullptr},
        {with("id = \"SLES-12345\"\n", ""), nullptr},
        {own + profile_table(own_, "other/game2"), "Duplicate regional profile"},
        {own + profile_table(other_, "bin/../bin/game"), "Duplicate regional profile"},
        {"[[profile\n", nullptr},
        {"x = '\xff'\n" + own, nullptr},
        {"x = " + std::string(100000, '[') + "\n" + own, nullptr},
    };
    // The file outside really exists, so its entry is refused for where it lies and not for being
    // missing.
    write_file(dir_ / "outside.bin", "");
    for (const Case &c : cases) {
        regional::reset();
        write_file(pkg_ / "regional-launch.toml", c.catalog);
        SCOPED_TRACE(c.catalog);
        EXPECT_EQ(startup({"--regional-probe"}), 1);
        ASSERT_EQ(err_.rfind("regional launcher: ", 0), 0u) << err_;
        if (c.message) {
            EXPECT_EQ(err_, std::string("regional launcher: ") + c.message + "\n");
        }
        EXPECT_EQ(out_, "");
    }
}

TEST_F(RegionalTest, BackendMayClimbOnlyWithinThePackage)
{
    // bin/sub does not exist, but "sub/.." cancels out and the stored backend is the plain path of
    // this program.
    write_file(pkg_ / "regional-launch.toml", profile_table(own_, "bin/sub/../game"));
    regional::load(program_.c_str());
    ASSERT_EQ(regional::profiles.size(), 1u);
    EXPECT_EQ(regional::profiles[0].backend, program_);

    // A link inside the package that leads out of it escapes too.
    regional::reset();
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(dir_ / "outside", pkg_ / "link");
    // The first entry is valid: a single bad backend is enough to refuse the whole catalog.
    write_file(pkg_ / "regional-launch.toml", profile_table(own_, "bin/game") + profile_table(other_, "link/x"));
    EXPECT_EQ(startup({}), 1);
    EXPECT_EQ(err_, "regional launcher: Profile backend escapes package\n");
}

TEST_F(RegionalTest, DiscSelectionLockIsTrueOnlyAsABoolean)
{
    // A string or a number in place of the boolean reads as unlocked and does not cause a refusal:
    // both profiles still load.
    for (const auto &[head, locked] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"disc_selection_locked = true\n", true}, {"disc_selection_locked = \"true\"\n", false},
             {"disc_selection_locked = 1\n", false}, {"disc_selection_locked = false\n", false}}) {
        regional::reset();
        write_catalog(head);
        regional::load(program_.c_str());
        EXPECT_EQ(regional::disc_selection_locked, locked) << head;
        EXPECT_EQ(regional::profiles.size(), 2u);
    }
}

TEST_F(RegionalTest, IdentifyMatchesSerialSizeDigestAndBackend)
{
    write_catalog();
    regional::load(program_.c_str());
    const regional::Profile *own = regional::identify(own_.image, true);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->id, "SLES-12345");
    ASSERT_NE(regional::identify(other_.image, true), nullptr);
    EXPECT_EQ(regional::identify(other_.image, true)->id, "SLES-54321");

    // A backend that is not a file matches only when the backend is not required.
    fs::remove(pkg_ / "other" / "game2");
    EXPECT_EQ(regional::identify(other_.image, true), nullptr);
    EXPECT_NE(regional::identify(other_.image, false), nullptr);

    // Same serial and size, other content: the digest decides.
    std::string bytes = host_test::read_file(own_.image);
    // XOR with 0x55 changes the byte whatever its value, for example 0x00 to 0x55, while the
    // length stays the same.
    bytes[bytes.size() - 1] ^= 0x55;
    write_file(dir_ / "discs" / "changed.iso", bytes);
    EXPECT_EQ(regional::identify(dir_ / "discs" / "changed.iso", true), nullptr);

    // Same content with one more byte: the size decides.
    write_file(dir_ / "discs" / "longer.iso", host_test::read_file(own_.image) + "x");
    EXPECT_EQ(regional::identify(dir_ / "discs" / "longer.iso", true), nullptr);

    // A missing image and a folder both give null, not an exception.
    EXPECT_EQ(regional::identify(dir_ / "discs" / "missing.iso", true), nullptr);
    EXPECT_EQ(regional::identify(dir_ / "discs", true), nullptr);
}

TEST_F(RegionalTest, UpperCaseDigestLoadsButNeverMatches)
{
    // The load check accepts 64 hex digits in either case, but the digest computed from the disc
    // is in lower case and the comparison is exact.
    Disc upper = own_;
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
    // A digest made up of decimal digits alone would have no letter to change, and the test would
    // prove nothing.
    ASSERT_NE(upper.sha256, own_.sha256);
    write_file(pkg_ / "regional-launch.toml", profile_table(upper, "bin/game"));
    regional::load(program_.c_str());
    ASSERT_EQ(regional::profiles.size(), 1u);
    EXPECT_EQ(regional::identify(own_.image, true), nullptr);
}

TEST_F(RegionalTest, ProbeReportsTheProfileOrFailsSilently)
{
    write_catalog();
    // Without "--disc" and without a selection record there is no disc to report on.
    EXPECT_EQ(startup({"--regional-probe"}), 1);
    EXPECT_EQ(out_, "");

    regional::reset();
    EXPECT_EQ(startup({"--regional-probe", "--disc", other_.image.string()}), 0);
    EXPECT_EQ(out_, "regional profile=SLES-54321 backend=game2\n");
    // A probe only reports: it must not change which disc the next start boots.
    EXPECT_FALSE(fs::exists(pkg_ / "europe-selection.toml"));

    regional::reset();
    EXPECT_EQ(startup({"--regional-probe", "--disc", (dir_ / "discs" / "nothing.iso").string()}), 1);
    EXPECT_EQ(err_, "Unsupported European disc or missing backend\n");
    EXPECT_EQ(out_, "");
}

TEST_F(RegionalTest, SelectOnlyRemembersThenReports)
{
    write_catalog();
    // Status 0 ends the run after saving, so the disc is remembered without being booted.
    EXPECT_EQ(startup({"--regional-select-only", "--disc", own_.image.string()}), 0);
    EXPECT_EQ(out_, "regional profile=SLES-12345 backend=game\n");
    EXPECT_EQ(remembered("profile"), "SLES-12345");
    EXPECT_EQ(remembered("disc"), own_.image.string());
}

TEST_F(RegionalTest, ExecutionProbeOnThisBackend)
{
    write_catalog();
    // The disc belongs to this very program, so no switch is needed and the probe reports the
    // profile it entered.
    EXPECT_EQ(startup({"--regional-exec-probe", "--disc", own_.image.string()}), 0);
    EXPECT_EQ(out_, "regional entered=SLES-12345\n");
    EXPECT_EQ(regional::launch_flags, std::vector<std::string>{"--regional-exec-probe"});
}

TEST_F(RegionalTest, OwnDiscIsRememberedAndBooted)
{
    write_catalog();
    // The extra "." step must be gone from both the selection in memory and the saved record.
    const std::string given = (dir_ / "discs" / "." / "own.iso").string();
    EXPECT_EQ(startup({"--disc", given}), -1);
    EXPECT_EQ(regional::selected_disc, own_.image.string());
    EXPECT_EQ(remembered("disc"), own_.image.string());
    EXPECT_EQ(remembered("profile"), "SLES-12345");
    EXPECT_EQ(out_, "");

    // Only the record and what was there before: the temporary file went away.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(pkg_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bin", "europe-selection.toml", "other", "regional-launch.toml"}));

    // The next start without "--disc" boots the remembered disc.
    regional::reset();
    EXPECT_EQ(startup({}), -1);
    EXPECT_EQ(regional::selected_disc, own_.image.string());
}

TEST_F(RegionalTest, RememberedDiscThatWasDeleted)
{
    write_catalog();
    // A remembered disc that is gone costs a message, but the program still starts with nothing
    // selected. The same disc named by "--disc" is an explicit request, and its failure ends the
    // run with 1.
    write_file(pkg_ / "europe-selection.toml",
               "profile = \"SLES-12345\"\ndisc = \"" + (dir_ / "discs" / "gone.iso").string() + "\"\n");
    EXPECT_EQ(startup({}), -1);
    EXPECT_EQ(err_, "Unsupported European disc or missing backend\n");
    EXPECT_TRUE(regional::selected_disc.empty());

    regional::reset();
    EXPECT_EQ(startup({"--disc", (dir_ / "discs" / "gone.iso").string()}), 1);
    EXPECT_EQ(err_, "Unsupported European disc or missing backend\n");
}

TEST_F(RegionalTest, UnreadableSelectionRecordIsIgnored)
{
    write_catalog();
    // A syntax error, a value of the wrong type and a missing "disc" key are treated alike. The
    // probe then returns 1 because no disc is left to identify.
    for (const std::string record : {"disc = ", "disc = 3\n", "profile = \"x\"\n"}) {
        regional::reset();
        write_file(pkg_ / "europe-selection.toml", record);
        EXPECT_EQ(startup({"--regional-probe"}), 1) << record;
        EXPECT_EQ(err_, "Ignoring unreadable European selection record\n");
    }
    regional::reset();
    fs::remove(pkg_ / "europe-selection.toml");
    // A folder in the record's place cannot be read as a file either, and an ordinary start still
    // goes on.
    fs::create_directory(pkg_ / "europe-selection.toml");
    EXPECT_EQ(startup({}), -1);
    EXPECT_EQ(err_, "Ignoring unreadable European selection record\n");
}

TEST_F(RegionalTest, SelectionThatCannotBeSavedEndsTheRun)
{
    write_catalog();
    // A folder with something in it blocks the record's name, so the new file cannot take its
    // place. The exact message below also shows that the old record is not read when "--disc" is
    // given, or the "Ignoring unreadable" line would appear too.
    fs::create_directories(pkg_ / "europe-selection.toml" / "full");
    EXPECT_EQ(startup({"--disc", own_.image.string()}), 1);
    EXPECT_EQ(err_, "regional launcher: Cannot save regional selection\n");

    CapturedFd err(2);
    // This relies on the catalog loaded by the start above, so there is no reset in between. The
    // launcher gets -1 and a differently prefixed message instead of an ended run.
    EXPECT_EQ(regional::picked(own_.image), -1);
    EXPECT_EQ(err.text(), "regional selection: Cannot save regional selection\n");
}

TEST_F(RegionalTest, DiscOfAnotherBackendEndsTheRun)
{
    write_catalog();
    EXPECT_EQ(startup({"--disc", other_.image.string()}), 1);
    EXPECT_EQ(regional::pending, nullptr);

    regional::reset();
    // With this flag the switch is left in the pending variables for the test to inspect. The flag
    // itself is passed on as "--regional-exec-probe", the one that makes a backend report that it
    // was entered.
    EXPECT_EQ(startup({"--regional-ui-route-probe", "--disc", other_.image.string()}), 1);
    ASSERT_NE(regional::pending, nullptr);
    EXPECT_EQ(regional::pending->id, "SLES-54321");
    EXPECT_EQ(regional::pending_disc, other_.image.string());
    EXPECT_EQ(regional::launch_flags, std::vector<std::string>{"--regional-exec-probe"});
    EXPECT_FALSE(fs::exists(pkg_ / "europe-selection.toml"));
}

TEST_F(RegionalTest, LaunchFlagsKeepOnlyWhatTheDispatcherDoesNotKnow)
{
    write_catalog();
    // "--game" and "--disc" are dropped together with their values, and the unknown flag is kept
    // for the program.
    EXPECT_EQ(startup({"--game", "v", "--fullscreen-ish", "--disc", own_.image.string()}), -1);
    EXPECT_EQ(regional::launch_flags, std::vector<std::string>{"--fullscreen-ish"});

    regional::reset();
    // The start above remembered the own disc. With that record in place the probe would find it
    // and return 0.
    fs::remove(pkg_ / "europe-selection.toml");
    // A final "--game" has no value to take, so it is kept like an unknown flag.
    EXPECT_EQ(startup({"--regional-probe", "--game"}), 1);
    EXPECT_EQ(regional::launch_flags, std::vector<std::string>{"--game"});
}

TEST_F(RegionalTest, PickedAnswersTheLauncher)
{
    write_catalog();
    regional::load(program_.c_str());
    // 1 tells the launcher that another backend must take over. The choice is left in pending, and
    // nothing is saved by this program.
    EXPECT_EQ(regional::picked(other_.image), 1);
    ASSERT_NE(regional::pending, nullptr);
    EXPECT_EQ(regional::pending->id, "SLES-54321");
    EXPECT_FALSE(fs::exists(pkg_ / "europe-selection.toml"));

    // An image that cannot be identified gives -1, the same answer as a failed save.
    EXPECT_EQ(regional::picked(dir_ / "discs" / "nothing.iso"), -1);

    // 0 means this program can go on with the disc, which has been remembered by then.
    EXPECT_EQ(regional::picked(own_.image), 0);
    EXPECT_EQ(remembered("disc"), own_.image.string());
}

} // namespace
