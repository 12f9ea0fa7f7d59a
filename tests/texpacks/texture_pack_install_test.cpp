// The texture-pack install check over pack folders, "texture-pack.toml" files and images written
// by each test in its own temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/gpu_hd_textures.h"
#include "texpacks/texture_pack_install.h"
#include "tests/texpacks/texture_image_fixtures.h"

namespace fs = std::filesystem;
using namespace texpacks_test;

namespace {

const std::string kTarget = "SLUS-01234";
const std::string kNotInstalled = "No texture pack installed";
// Names kTarget in its text, so tests with another target have to build their own message.
const std::string kIncompatible = "Not installed - Incompatible or unidentified pack: no target for SLUS-01234. "
                                  "Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.";
const std::string kSeveral = "Not installed - Several compatible packs found; select the desired pack folder.";

// 64 x 32 texels (C16, so the hashed area is as wide as the replaced part).
const std::string kC16A = "texupload-C16-00000000000000A1-64x32-0-0-64x32";
// The three C16 names differ in one hex digit only, so a pack can hold several separate entries of
// the same size.
const std::string kC16B = "texupload-C16-00000000000000A2-64x32-0-0-64x32";
const std::string kC16C = "texupload-C16-00000000000000A3-64x32-0-0-64x32";
// A hashed area of 64 words (128 texels at two texels per word) replacing 128 x 32 texels.
const std::string kP8 = "texupload-P8-00000000000000A1-0000000000000001-64x32-0-0-128x32-P0-255";

// mkdtemp replaces the X characters in place, which is why the template is a writable array. The
// path is made absolute at once, because a test changes the working directory and the expected
// results are absolute paths.
fs::path fresh_dir()
{
    char pattern[] = "packinstall.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the bytes are written out before a check reads them.
void write_file(const fs::path &path, const std::string &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string image(int w, int h) { return png(w, h, pattern(w, h, 7)); }

// result starts at -1, which is neither of the two values the tests expect, 0 for refused and 1
// for installed.
struct Outcome {
    int result = -1;
    std::string resolved;
    std::string message;
};

// Runs the install check once and collects its three outputs. Both buffers are filled with 'x'
// first, so text that the call fails to write or empty shows up in the comparison. Reading them
// back as strings relies on the call having written a terminator.
Outcome check(const std::string &selection, const std::string &target = kTarget, int resolved_size = 4096)
{
    // One byte more than the size passed on, so the buffer exists even for a resolved_size of 0.
    std::vector<char> resolved(static_cast<std::size_t>(resolved_size) + 1, 'x');
    char message[1024];
    std::memset(message, 'x', sizeof message);
    Outcome out;
    out.result = gpu_hd_textures_validate_install(selection.c_str(), target.c_str(), resolved.data(), resolved_size,
                                                  message, sizeof message);
    // With a size of 0 the call has no room for a terminator, so the buffer must not be read as a
    // string.
    out.resolved = resolved_size > 0 ? resolved.data() : "";
    out.message = message;
    return out;
}

// Gives each test its own folder, so packs left by one test cannot be found by the search of
// another.
class PackInstallTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fresh_dir(); }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing. remove_all deletes
        // symbolic links without following them, so the looping links that some tests make do no
        // harm here.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A pack folder with one valid 64 x 32 image.
    fs::path pack(const fs::path &folder)
    {
        // Each pack starts with this one image, so expected image counts begin at 1, and tests
        // that add images use other names.
        write_file(folder / "replacements" / (kC16A + ".png"), image(64, 32));
        return folder;
    }

    fs::path dir_;
};

// Identifiers are compared after letters are made upper case and spaces, hyphens, underscores and
// dots are dropped.
TEST(PackInstallIds, NormalizedIdentifiersMatch)
{
    using texture_pack_install::normalized;
    using texture_pack_install::target_matches;
    EXPECT_EQ(normalized("ab_1.2"), "AB12");
    EXPECT_EQ(normalized("  -_."), "");
    EXPECT_EQ(normalized("Slus-01234"), "SLUS01234");
    EXPECT_TRUE(target_matches("ab_1.2", "AB-12"));
    EXPECT_TRUE(target_matches("slus_012.34", "SLUS-01234"));
    EXPECT_FALSE(target_matches("SLUS-01235", "SLUS-01234"));
    // The whole identifier has to match; a target that is merely a prefix is not enough.
    EXPECT_FALSE(target_matches("SLUS-012345", "SLUS-01234"));
}

// An empty or null selection gives the plain message, while a path that is missing or is a file
// gives the longer one. All of them return 0.
TEST_F(PackInstallTest, SelectionThatIsNoFolder)
{
    write_file(dir_ / "plain", "x");
    const std::string missing = "No texture pack installed - selected folder is missing.";
    EXPECT_EQ(check("").message, kNotInstalled);
    EXPECT_EQ(check("").result, 0);
    EXPECT_EQ(check((dir_ / "missing").string()).message, missing);
    EXPECT_EQ(check((dir_ / "plain").string()).message, missing);
    EXPECT_EQ(check((dir_ / "missing").string()).result, 0);

    // Starting both buffers with text shows that a null selection still sets the message and
    // empties the path.
    char message[64] = "x";
    char resolved[64] = "x";
    EXPECT_EQ(gpu_hd_textures_validate_install(nullptr, kTarget.c_str(), resolved, sizeof resolved, message,
                                               sizeof message), 0);
    EXPECT_EQ(std::string(message), kNotInstalled);
    EXPECT_EQ(std::string(resolved), "");
}

// Covers the three image formats, an image in a subfolder and an extension in mixed case; all
// three files have to be counted.
TEST_F(PackInstallTest, InstalledPackReportsItsAbsolutePath)
{
    const fs::path folder = dir_ / "SLUS-01234";
    write_file(folder / "replacements" / (kC16A + ".png"), image(64, 32));
    write_file(folder / "replacements" / "sub" / (kC16B + ".jpg"), jpeg(64, 32, pattern(64, 32, 3)));
    write_file(folder / "replacements" / (kC16C + ".WebP"), lossless_webp(64, 32, pattern(64, 32, 4)));
    const Outcome out = check(folder.string());
    EXPECT_EQ(out.message, "Installed - 3 validated images; target SLUS-01234. Asset coverage depends on the pack.");
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.resolved, folder.string());

    // A relative selection with a trailing separator still gives the absolute, normal path.
    const fs::path previous = fs::current_path();
    // The working directory is put back before anything is checked, since fresh_dir creates its
    // folders relative to it and TearDown removes this one.
    fs::current_path(dir_);
    const Outcome relative = check("./SLUS-01234/");
    fs::current_path(previous);
    EXPECT_EQ(relative.result, 1) << relative.message;
    EXPECT_EQ(relative.resolved, folder.string());
}

// length leaves out the terminator, so a buffer of length bytes is one too small and length + 1 is
// the smallest that works.
TEST_F(PackInstallTest, ResolvedBufferMustHoldThePathAndItsTerminator)
{
    const fs::path folder = pack(dir_ / "SLUS-01234");
    const int length = static_cast<int>(folder.string().size());
    const Outcome tight = check(folder.string(), kTarget, length);
    EXPECT_EQ(tight.message, "Not installed - Selected path is too long.");
    EXPECT_EQ(tight.result, 0);
    EXPECT_EQ(tight.resolved, "") << "emptied first and left empty";
    const Outcome enough = check(folder.string(), kTarget, length + 1);
    EXPECT_EQ(enough.result, 1) << enough.message;
    EXPECT_EQ(enough.resolved, folder.string());

    // A message buffer of one byte has room for the terminator only, and a null path buffer of
    // size 0 must be accepted.
    char message[1];
    EXPECT_EQ(gpu_hd_textures_validate_install(folder.c_str(), kTarget.c_str(), nullptr, 0, message, sizeof message), 0);
    EXPECT_EQ(message[0], '\0');
}

TEST_F(PackInstallTest, MessageIsCutToItsBuffer)
{
    char message[10];
    std::memset(message, 'x', sizeof message);
    char resolved[16];
    std::memset(resolved, 'x', sizeof resolved);
    EXPECT_EQ(gpu_hd_textures_validate_install("", kTarget.c_str(), resolved, sizeof resolved, message, sizeof message), 0);
    // Ten bytes hold nine characters and the terminator.
    EXPECT_EQ(std::string(message), "No textur");
    EXPECT_EQ(resolved[0], '\0');

    // With a size of 0 not even a terminator may be written, so the old text has to survive.
    char untouched[4] = "abc";
    EXPECT_EQ(gpu_hd_textures_validate_install("", kTarget.c_str(), nullptr, 0, untouched, 0), 0);
    EXPECT_EQ(std::string(untouched), "abc");
}

// Picking the inner folder, with or without a trailing separator, must report the pack folder and
// not the folder picked.
TEST_F(PackInstallTest, SelectingTheReplacementsFolderValidatesItsParent)
{
    const fs::path folder = pack(dir_ / "SLUS-01234");
    for (const std::string &selection : {(folder / "replacements").string(), (folder / "replacements/").string()}) {
        const Outcome out = check(selection);
        EXPECT_EQ(out.result, 1) << selection << ": " << out.message;
        EXPECT_EQ(out.resolved, folder.string());
    }
}

TEST_F(PackInstallTest, WhichFoldersAreCandidates)
{
    struct Case {
        std::string folder;
        std::string toml; // "" for no texture-pack.toml
        std::string target;
        bool installed;
    };
    const Case cases[] = {
        {"ab_1.2", "", "AB-12", true},
        {"slus_01234", "", kTarget, true},
        {"my textures", "game_ids = [\"SCES-00001\", \"slus-01234\"]\n", kTarget, true},
        {"SLUS-01234", "game_ids = [\"SCES-00001\"]\n", kTarget, false},
        {"SLUS-01234", "game_ids = []\n", kTarget, false},
        {"SLUS-01235", "", kTarget, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A numbered folder for each case keeps the search from reaching the packs of the other
        // cases.
        const fs::path selection = dir_ / std::to_string(n++);
        const fs::path folder = pack(selection / c.folder);
        if (!c.toml.empty()) write_file(folder / "texture-pack.toml", c.toml);
        const std::string expected_miss = "Not installed - Incompatible or unidentified pack: no target for " +
                                          c.target +
                                          ". Select a matching game-ID folder or a pack declaring game_ids in "
                                          "texture-pack.toml.";
        // Each pack is checked twice, once found below the selection and once selected itself, and
        // both ways must agree.
        for (const fs::path &picked : {selection, folder}) {
            const Outcome out = check(picked.string(), c.target);
            EXPECT_EQ(out.result, c.installed ? 1 : 0) << c.folder << " " << out.message;
            if (c.installed)
                EXPECT_EQ(out.resolved, folder.string()) << c.folder;
            else
                EXPECT_EQ(out.message, expected_miss) << c.folder;
        }
    }
}

TEST_F(PackInstallTest, BadTomlFilesAreReportedWithTheReadersText)
{
    // In order: an array that is not closed, a file without game_ids, a string in place of the
    // array, and an array of numbers.
    const char *const texts[] = {"game_ids = [\"SLUS-01234\"\n", "name = \"pack\"\n", "game_ids = \"SLUS-01234\"\n",
                                 "game_ids = [1, 2]\n"};
    int n = 0;
    for (const char *text : texts) {
        // The folder name matches the target, so a refusal can only come from the bad file; the
        // check must not fall back on the name.
        const fs::path folder = pack(dir_ / std::to_string(n++) / "SLUS-01234");
        write_file(folder / "texture-pack.toml", text);
        const Outcome out = check(folder.string());
        EXPECT_EQ(out.result, 0) << text;
        // rfind with position 0 tests for a prefix. The next check wants more than 8 characters
        // after it, so that the reader's own text is present without fixing its wording.
        EXPECT_EQ(out.message.rfind("Not installed - ", 0), 0u) << out.message;
        EXPECT_GT(out.message.size(), std::strlen("Not installed - ") + 8) << out.message;
    }
    // Folder "1" belongs to the second text, the one without game_ids, because the numbering
    // starts at 0.
    const Outcome missing_key = check((dir_ / "1" / "SLUS-01234").string());
    EXPECT_NE(missing_key.message.find("game_ids"), std::string::npos) << missing_key.message;
}

// A pack is found up to four levels below the selection: a/b/c/SLUS-01234 is the deepest that
// works, and one folder more is too deep. Folders named dumps or replacements are not searched, at
// the top or further down.
TEST_F(PackInstallTest, SearchBelowTheSelection)
{
    struct Case {
        std::string pack_at; // below the selection
        std::string message; // "" when installed
    };
    const Case cases[] = {
        {"SLUS-01234", ""},
        {"a/b/c/SLUS-01234", ""},
        {"a/b/c/d/SLUS-01234", kIncompatible},
        {"dumps/SLUS-01234", kIncompatible},
        {"replacements/SLUS-01234", kIncompatible},
        {"x/replacements/SLUS-01234", kIncompatible},
    };
    int n = 0;
    for (const Case &c : cases) {
        const fs::path selection = dir_ / std::to_string(n++);
        const fs::path folder = pack(selection / c.pack_at);
        const Outcome out = check(selection.string());
        if (c.message.empty()) {
            EXPECT_EQ(out.result, 1) << c.pack_at << ": " << out.message;
            EXPECT_EQ(out.resolved, folder.string());
        } else {
            EXPECT_EQ(out.message, c.message) << c.pack_at;
            EXPECT_EQ(out.resolved, "");
        }
    }
}

// The three links lead to a matching pack, to a folder containing one, and back to the selection
// itself. Following either of the first two would find a pack, so the expected message shows that
// they were left alone.
TEST_F(PackInstallTest, LinksAreNeitherTestedNorEntered)
{
    const fs::path elsewhere = dir_ / "elsewhere";
    pack(elsewhere / "SLUS-01234");
    const fs::path selection = dir_ / "selection";
    fs::create_directories(selection);
    fs::create_directory_symlink(elsewhere / "SLUS-01234", selection / "SLUS-01234");
    fs::create_directory_symlink(elsewhere, selection / "linked");
    fs::create_directory_symlink(selection, selection / "loop");
    EXPECT_EQ(check(selection.string()).message, kIncompatible);
}

// The two names are equal once normalized, and the packs lie at different depths; neither may win
// by being found first.
TEST_F(PackInstallTest, SeveralMatchingPacksAskForAChoice)
{
    pack(dir_ / "SLUS-01234");
    pack(dir_ / "copy" / "slus_01234");
    EXPECT_EQ(check(dir_.string()).message, kSeveral);
    EXPECT_EQ(check(dir_.string()).result, 0);
}

TEST_F(PackInstallTest, TheWalkStopsAtItsEntryLimit)
{
    const std::string limit = "Not installed - Folder scan limit reached; select the pack folder itself.";
    const fs::path selection = dir_ / "selection";
    fs::create_directories(selection / "a");
    // Opening a stream creates the empty file, which is enough because the limit counts entries
    // and not bytes.
    for (int i = 0; i < 4095; ++i) std::ofstream(selection / "a" / std::to_string(i)).flush();
    EXPECT_EQ(check(selection.string()).message, kIncompatible) << "4,096 entries: a and its 4,095 files";
    // The 4,097th entry, the first one above the limit.
    std::ofstream(selection / "one-more").flush();
    EXPECT_EQ(check(selection.string()).message, limit);
}

TEST_F(PackInstallTest, LoadingProblemsOfThePack)
{
    // Two files of one canonical name: an ambiguous entry, which loading does not note.
    const fs::path ambiguous = pack(dir_ / "1" / "SLUS-01234");
    // The same file name in a subfolder: the path differs, but the replacement it names is the
    // same.
    write_file(ambiguous / "replacements" / "sub" / (kC16A + ".png"), image(64, 32));
    EXPECT_EQ(check(ambiguous.string()).message, "Not installed - Ambiguous replacement names.");

    const fs::path noted = pack(dir_ / "2" / "SLUS-01234");
    // Starts like a replacement name but does not parse as one. The image itself is valid, so only
    // the name can be the cause.
    write_file(noted / "replacements" / "texupload-nonsense.png", image(64, 32));
    EXPECT_EQ(check(noted.string()).message, "Not installed - invalid or unsupported replacement filename");

    const fs::path unloadable = dir_ / "3" / "SLUS-01234";
    fs::create_directories(unloadable);
    // The link's target is its own name, so it points to itself and cannot be resolved. Only the
    // prefix and one word of the message are checked.
    fs::create_directory_symlink("replacements", unloadable / "replacements");
    const Outcome out = check(unloadable.string());
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.message.rfind("Not installed - ", 0), 0u) << out.message;
    EXPECT_NE(out.message.find("replacement"), std::string::npos) << out.message;
}

// An added file is ignored, counted or refused, depending on its name and content. For the 64 x 32
// entry, 256 x 128 is four times the size on both sides and passes; 256 x 64 is 4 by 2 and 96 x 48
// is 1.5 times, so both are refused. The P8 entry is measured by the 128 x 32 texels it replaces,
// so an image of 64 x 32 is too narrow. An empty file gets the same message as one that is too
// large.
TEST_F(PackInstallTest, ValidationOfTheReplacementImages)
{
    struct Case {
        std::string name;  // below "replacements"
        std::string bytes; // "" for an empty file
        std::string message;
    };
    const std::string prefix = "Not installed - ";
    const Case cases[] = {
        {"readme.txt", "just text", "Installed - 1 validated images; target SLUS-01234. Asset coverage depends on the pack."},
        {"picture.png", image(64, 32), prefix + "Invalid replacement filename: picture.png"},
        {kC16B + ".png", "", prefix + "Replacement image exceeds installer limits."},
        {kC16B + ".png", png_with_short_data(64, 32, pattern(64, 32, 1)),
         prefix + "Invalid image " + kC16B + ".png: malformed PNG/JPEG texture image payload"},
        {kC16B + ".jpeg", "not an image", prefix + "Invalid image " + kC16B + ".jpeg: texture image must be PNG, JPEG, or WebP"},
        {"deep/er/" + kC16B + ".png", image(256, 128),
         "Installed - 2 validated images; target SLUS-01234. Asset coverage depends on the pack."},
        {kC16B + ".png", image(256, 64), prefix + "Replacement image has an incompatible scale: " + kC16B + ".png"},
        {kC16B + ".png", image(96, 48), prefix + "Replacement image has an incompatible scale: " + kC16B + ".png"},
        {kP8 + ".png", image(128, 32), "Installed - 2 validated images; target SLUS-01234. Asset coverage depends on the pack."},
        {kP8 + ".png", image(64, 32), prefix + "Replacement image has an incompatible scale: " + kP8 + ".png"},
    };
    int n = 0;
    // Each case gets a fresh pack with its one valid image, so the accepted counts are 1 when the
    // added file is ignored and 2 when it is used.
    for (const Case &c : cases) {
        const fs::path folder = pack(dir_ / std::to_string(n++) / "SLUS-01234");
        write_file(folder / "replacements" / c.name, c.bytes);
        const Outcome out = check(folder.string());
        EXPECT_EQ(out.message, c.message) << c.name;
        // The expected result follows from the message: 1 if it begins with "Installed", otherwise
        // 0.
        EXPECT_EQ(out.result, c.message.rfind("Installed", 0) == 0 ? 1 : 0) << c.name;
    }
}

TEST_F(PackInstallTest, ImagesAboveTheFileCapAreRefusedBeforeReading)
{
    const fs::path folder = pack(dir_ / "SLUS-01234");
    const fs::path big = folder / "replacements" / (kC16B + ".png");
    // Without the call to flush, this line would be read as the declaration of a stream named big.
    std::ofstream(big).flush();
    // 64 MiB is 67,108,864 bytes, and this is one more. resize_file fills the file with zeros, so
    // the test needs no buffer of that size.
    fs::resize_file(big, (64u << 20) + 1);
    EXPECT_EQ(check(folder.string()).message, "Not installed - Replacement image exceeds installer limits.");
    // At exactly the cap the file is let through to the decoder, which then refuses the zeros as
    // an unknown format. The different message shows which step stopped it.
    fs::resize_file(big, 64u << 20);
    EXPECT_EQ(check(folder.string()).message,
              "Not installed - Invalid image " + kC16B + ".png: texture image must be PNG, JPEG, or WebP");
}

// The count and total-size limits (65,536 images, 4 GiB) through smaller ones set for the test: at
// the limit the pack is installed, one image or one byte more is refused.
TEST_F(PackInstallTest, TheImageCountAndTotalSizeLimitsAreReachedExactly)
{
    // The limits set below outlast the test body, so the destructor puts the real ones back on
    // every way out of it, and later tests are not affected.
    struct RealLimitsBack {
        ~RealLimitsBack() { texture_pack_install::set_install_limits_for_tests(texture_pack_install::kInstallLimits); }
    } back;
    EXPECT_EQ(texture_pack_install::kInstallLimits.max_images, 65536u);
    EXPECT_EQ(texture_pack_install::kInstallLimits.max_total_bytes, 4294967296u);
    const fs::path folder = pack(dir_ / "SLUS-01234");
    write_file(folder / "replacements" / (kC16B + ".png"), image(64, 32));
    write_file(folder / "replacements" / (kC16C + ".png"), image(128, 64));
    // Added up from the files on disk, because the compressed sizes depend on zlib. Listing the
    // one folder is enough, as all three images lie directly in it.
    std::uint64_t total = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder / "replacements")) total += entry.file_size();
    const std::string installed = "Installed - 3 validated images; target SLUS-01234. Asset coverage depends on the pack.";
    const std::string refused = "Not installed - Replacement image exceeds installer limits.";
    struct Case {
        std::uint64_t max_images, max_total_bytes;
        // Refers to one of the two strings above, which live longer than the cases.
        const std::string &message;
    };
    // Exactly at both limits, one image over, one byte over, and finally the real limits.
    const Case cases[] = {
        {3, total, installed}, {2, total, refused}, {3, total - 1, refused}, {65536, 4294967296u, installed}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.max_images) + " images, " + std::to_string(c.max_total_bytes) + " bytes");
        texture_pack_install::set_install_limits_for_tests({c.max_images, c.max_total_bytes});
        EXPECT_EQ(check(folder.string()).message, c.message);
    }
}

TEST_F(PackInstallTest, LinksInsideTheReplacementsAreRefused)
{
    const std::string refused = "Not installed - Linked replacement files are not supported.";
    const fs::path file_link = pack(dir_ / "1" / "SLUS-01234");
    fs::create_directories(file_link / "replacements" / "deep");
    // The link is called x.txt, which would be ignored as a plain file; as a link it is refused
    // whatever its extension.
    fs::create_symlink(file_link / "replacements" / (kC16A + ".png"), file_link / "replacements" / "deep" / "x.txt");
    EXPECT_EQ(check(file_link.string()).message, refused);

    const fs::path folder_link = pack(dir_ / "2" / "SLUS-01234");
    fs::create_directories(dir_ / "outside");
    // The linked folder is empty, so the link alone has to cause the refusal.
    fs::create_directory_symlink(dir_ / "outside", folder_link / "replacements" / "more");
    EXPECT_EQ(check(folder_link.string()).message, refused);

    // Here the replacements folder itself is the link. It leads to a real folder with an image, so
    // the pack could be loaded if links were followed.
    const fs::path linked_root = dir_ / "3" / "SLUS-01234";
    fs::create_directories(linked_root);
    fs::create_directory_symlink(file_link / "replacements", linked_root / "replacements");
    EXPECT_EQ(check(linked_root.string()).message, refused);
}

TEST_F(PackInstallTest, CountsMustMatchThePacksEntries)
{
    const fs::path aliased = pack(dir_ / "1" / "SLUS-01234");
    // The alias gives the pack a second entry that uses the same file, which makes two entries for
    // one image.
    write_file(aliased / "config.yaml", "Aliases: ignored\n  " + kC16B + ": " + kC16A + ".png\n");
    EXPECT_EQ(check(aliased.string()).message,
              "Not installed - Incomplete or aliased pack: replacement/image counts differ.");

    // A matching folder without a single image counts as no pack at all: the plain message is
    // expected, and the resolved path stays empty.
    const fs::path empty = dir_ / "2" / "SLUS-01234";
    write_file(empty / "replacements" / "notes.txt", "nothing here");
    const Outcome out = check(empty.string());
    EXPECT_EQ(out.message, kNotInstalled);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.resolved, "");
}

} // namespace
