// Installing package versions from ZIP archives (made by the tests' own writer and by the zip
// tool over folders written here), and removing installed versions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "tests/mods/mods_folder.h"
#include "tests/mods/zip_writer.h"

namespace QuillfernV4 {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::feature_table;
using testing::ModsFolder;
using testing::package_manifest;
using testing::ZipTestEntry;

// The id and version here must match the defaults of installed(), since most tests look for the
// published folder there.
const std::string kManifest = package_manifest("pkg", "1.0.0", feature_table("f"));

// Single quotes keep the shell from splitting or expanding the path; the path itself must contain
// no single quote.
std::string quote(const fs::path &path) { return "'" + path.string() + "'"; }

// Binary mode keeps the bytes exact. A file that cannot be opened yields an empty string, just as
// an empty file does.
std::string file_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every path under `top` with its kind and, for files, its bytes; links stand out as links.
std::map<std::string, std::string> tree_of(const fs::path &top)
{
    std::map<std::string, std::string> tree;
    // The iterator does not descend into linked folders by default, so nothing outside `top`
    // enters the result.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(top)) {
        const std::string relative = fs::relative(entry.path(), top).string();
        // The link test must come first, because is_directory() follows a link and would report a
        // link to a folder as a folder.
        if (entry.is_symlink())
            tree[relative] = "link";
        else if (entry.is_directory())
            tree[relative] = "dir";
        else
            tree[relative] = "file:" + file_text(entry.path());
    }
    return tree;
}

// Sets one little-endian field of the central-directory record of the entry named `name`.
void patch_central_field(std::string &archive, const std::string &name, std::size_t offset, std::uint32_t value,
                         std::size_t bytes)
{
    // Each central record starts with this signature, holds its name length at offset 28 and its
    // name at offset 46. Records with another name are passed over, and the first match is the one
    // patched.
    for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 4)) {
        const std::size_t name_bytes = static_cast<unsigned char>(archive[at + 28]) |
                                       (static_cast<unsigned char>(archive[at + 29]) << 8);
        if (archive.compare(at + 46, name_bytes, name) != 0) continue;
        // Lowest byte first: 20002 is 0x4E22, so four bytes are written as 22 4E 00 00. The
        // archive keeps its length, so the offsets stored in it stay valid.
        for (std::size_t i = 0; i < bytes; ++i) archive[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return;
    }
    // This failure does not stop the test; the archive is simply left as it was.
    ADD_FAILURE() << "no central record for " << name;
}

// Reads four bytes whatever the field's real width. For a two-byte field such as the flags at
// offset 8, the next field lands in the upper half, so the caller has to mask the result.
std::uint32_t central_field(const std::string &archive, const std::string &name, std::size_t offset)
{
    for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 4)) {
        const std::size_t name_bytes = static_cast<unsigned char>(archive[at + 28]) |
                                       (static_cast<unsigned char>(archive[at + 29]) << 8);
        if (archive.compare(at + 46, name_bytes, name) != 0) continue;
        std::uint32_t value = 0;
        // The cast to unsigned char comes before the widening; a plain char of 0x80 or more could
        // otherwise be sign-extended and set all the higher bits.
        for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(archive[at + offset + i])) << (8 * i);
        return value;
    }
    ADD_FAILURE() << "no central record for " << name;
    return 0;
}

// The mods folder lies below the temporary root and is not created by the fixture, while archives
// and sources are written beside it. That lets a test prove that a refused install wrote nothing
// by checking that mods() does not exist.
class Install : public ::testing::Test {
protected:
    fs::path mods() const { return folder_.root() / "mods"; }
    fs::path installed(const std::string &id = "pkg", const std::string &version = "1.0.0") const
    {
        return mods() / "installed" / id / version;
    }
    // The staging name is derived from the CRC-32 of the whole archive. A caller must pass exactly
    // the bytes that were installed; an archive with one byte patched has a different staging
    // folder.
    fs::path staging_for(const std::string &archive) const
    {
        return mods() / ".staging" / ("install-" + std::to_string(testing::zlib_crc(archive)));
    }

    fs::path write_archive(const std::string &bytes, const std::string &name = "package.zip") const
    {
        return folder_.write("archives/" + name, bytes);
    }
    // The results are cleared first, so an id or message left from an earlier attempt cannot
    // satisfy a later check.
    bool install(const fs::path &archive)
    {
        error_.clear();
        id_.clear();
        version_.clear();
        return manager_.install_archive(archive, &id_, &version_, &error_);
    }
    // For archives that must be refused. If the install succeeds after all, the expectation fails
    // here and the test continues with whatever error_ holds.
    std::string install_error(const std::string &archive_bytes)
    {
        EXPECT_FALSE(install(write_archive(archive_bytes)));
        return error_;
    }
    // Runs `command` in <root>/<folder> (a shell line; the zip tool's output is dropped).
    void run_in(const std::string &folder, const std::string &command) const
    {
        // The parentheses make the redirection cover the whole command, including both sides of a
        // pipe. The && stops it from running in the wrong folder when the cd fails.
        const std::string line = "cd " + quote(folder_.root() / folder) + " && (" + command + ") >/dev/null 2>&1";
        // A fatal assertion only leaves this helper; the calling test carries on after it.
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
    // A package folder "src" with a manifest, nested files, a binary file and an empty folder.
    void write_source() const
    {
        folder_.write("src/manifest.toml", kManifest);
        // 20003 bytes in all, a size the byte-edit test relies on. The trailing "end" marks a
        // place that can be found again in an uncompressed archive.
        folder_.write("src/sub/x.txt", std::string(20000, 'x') + "end");
        // The explicit length of 5 is needed because the data begins with a NUL, at which a plain
        // C string would end.
        folder_.write("src/sub/deeper/y.bin", std::string("\0\1\2\3\xFF", 5));
        fs::create_directories(folder_.root() / "src/empty");
    }
    // The command must leave its archive as out.zip inside src. Delete that file before a second
    // call, since zip updates an existing archive instead of starting a new one.
    std::string zipped_source(const std::string &command)
    {
        write_source();
        run_in("src", command);
        return file_text(folder_.root() / "src" / "out.zip");
    }

    ModsFolder folder_;
    // Members are built in declaration order, so folder_ has to stay above the manager, whose root
    // is taken from it.
    ModPackageManager manager_{folder_.root() / "mods"};
    std::string error_;
    std::string id_;
    std::string version_;
};

TEST_F(Install, PublishesTheVersionWithNormalisedNamesAndNoStaging)
{
    const std::string archive = build_zip({
        ZipTestEntry("manifest.toml", kManifest),
        ZipTestEntry("data/", "", 0),
        ZipTestEntry("data/a.bin", std::string(3000, '\x5A')),
        ZipTestEntry("data\\b.txt", "backslashes", 0),
        ZipTestEntry("a/../top.txt", "top"),
        ZipTestEntry("dup.txt", "first"),
        ZipTestEntry("dup.txt", "second"),
    });
    ASSERT_TRUE(install(write_archive(archive))) << error_;
    EXPECT_EQ(id_, "pkg");
    EXPECT_EQ(version_, "1.0.0");
    // Comparing the whole tree also catches extra paths. The backslash name becomes data/b.txt,
    // a/../top.txt becomes top.txt without leaving a folder "a", and the later of the two dup.txt
    // entries wins.
    EXPECT_EQ(tree_of(installed()), (std::map<std::string, std::string>{
                                        {"manifest.toml", "file:" + kManifest},
                                        {"data", "dir"},
                                        {"data/a.bin", "file:" + std::string(3000, '\x5A')},
                                        {"data/b.txt", "file:backslashes"},
                                        {"top.txt", "file:top"},
                                        {"dup.txt", "file:second"},
                                    }));
    EXPECT_FALSE(fs::exists(staging_for(archive)));
    // The published folder is the staging folder, made for its owner alone.
    EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The install itself adds the package to the manager's list; no scan has run at this point.
    ASSERT_TRUE(manager_.packages.count("pkg"));
    const ModPackage &package = manager_.packages.at("pkg").at("1.0.0");
    EXPECT_EQ(package.origin, ModPackageOrigin::installed);
    EXPECT_EQ(package.directory, installed());

    // A fresh manager knows only what is on disk, so this shows that the published folder alone is
    // enough to find the package again as installed.
    ModPackageManager rescanned(mods());
    ASSERT_TRUE(rescanned.scan());
    EXPECT_EQ(rescanned.packages.at("pkg").at("1.0.0").origin, ModPackageOrigin::installed);
}

TEST_F(Install, ZipToolArchivesInstallAsUnzipExtractsThem)
{
    write_source();
    // Each command pairs with the archive path at the same index below. The second writes to a
    // pipe, where zip cannot go back to fill in sizes, and the third stores files without
    // compression.
    const std::vector<std::string> commands = {"zip -q -r out.zip .", "zip -q -r - . | cat > ../piped.zip",
                                               "zip -q -0 -r out.zip ."};
    const std::vector<std::string> archives = {"src/out.zip", "piped.zip", "src/out.zip"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        fs::remove(folder_.root() / "src/out.zip");
        run_in("src", commands[i]);
        const fs::path archive = folder_.root() / archives[i];
        const std::string unpacked = "unzipped" + std::to_string(i);
        // The unzip tool's result is the reference that the installed tree must equal, including
        // the empty folder.
        run_in(".", "unzip -q " + quote(archive) + " -d " + unpacked);
        fs::remove(folder_.root() / unpacked / "out.zip");

        // Every round gets its own mods folder, because the same package version cannot be
        // installed twice under one root.
        manager_.set_root(folder_.root() / ("mods" + std::to_string(i)));
        ASSERT_TRUE(install(archive)) << error_;
        const fs::path published = manager_.installed_root() / "pkg" / "1.0.0";
        EXPECT_EQ(tree_of(published), tree_of(folder_.root() / unpacked));
        // The .staging parent stays after a successful install; it only has to be empty.
        EXPECT_EQ(tree_of(manager_.root / ".staging"), (std::map<std::string, std::string>{}));
    }
    // The piped archive really carries data descriptors and empty local sizes.
    const std::string piped = file_text(folder_.root() / "piped.zip");
    // Bit 3 of the flags says that the sizes and checksum follow the data. The mask also drops the
    // compression method that central_field returns in the upper half.
    EXPECT_NE(central_field(piped, "sub/x.txt", 8) & 0x8, 0u);
    // The length is given explicitly to match all four signature bytes. In a local header the
    // compressed size is at offset 18, not at 20 as in the central record.
    const std::size_t local = piped.find(std::string("PK\x03\x04", 4));
    EXPECT_EQ(piped.substr(local + 18, 4), std::string(4, '\0'));
}

TEST_F(Install, ALinkStoredByZipIsRefusedAsALink)
{
    folder_.write("src/manifest.toml", kManifest);
    fs::create_symlink("../../outside/target", folder_.root() / "src/link");
    // The -y option stores the link itself; without it zip would try to follow the link to a
    // target that does not exist here.
    run_in("src", "zip -q -r -y out.zip .");
    EXPECT_FALSE(install(folder_.root() / "src/out.zip"));
    EXPECT_EQ(error_, "link in out.zip: a symbolic link, refused");
    EXPECT_FALSE(fs::exists(mods())) << "refused before anything is written";
    EXPECT_TRUE(manager_.packages.empty());
}

// What a modder reads when a package is refused names the archive they handed over and the entry
// in it, never the staging folder.
TEST_F(Install, RefusalsNameTheArchiveAndTheEntry)
{
    const ZipTestEntry manifest("manifest.toml", kManifest);
    // Octal 0120000 is the Unix file type of a symbolic link and 0777 its permissions; the entry's
    // content is the link target.
    const ZipTestEntry link = ZipTestEntry("evil", "/etc/passwd").with_unix_mode(0120777);
    struct Case {
        const char *what;
        std::vector<ZipTestEntry> entries;
        std::string message; // the whole message, or its start when `starts` is set
        bool starts = false;
    };
    // In the three file-and-folder conflicts the message names the file entry, whichever of the
    // two comes first. Names are compared after normalising but quoted as stored: x/../e resolves
    // to e, which e/f needs as a folder.
    const std::vector<Case> cases = {
        {"an invalid package id",
         {ZipTestEntry("manifest.toml", package_manifest("Red Bg", "1.0.0", feature_table("f")))},
         "manifest.toml in redbg.zip: invalid package id"},
        {"a manifest that does not parse", {ZipTestEntry("manifest.toml", "format_version = \n")},
         "manifest.toml in redbg.zip: ", true},
        {"a link made on Unix", {manifest, link}, "evil in redbg.zip: a symbolic link, refused"},
        {"a linked manifest", {ZipTestEntry("manifest.toml", "elsewhere.toml").with_unix_mode(0120644)},
         "manifest.toml in redbg.zip: a symbolic link, refused"},
        {"a file, then a file below it", {manifest, ZipTestEntry("a", "file"), ZipTestEntry("a/b", "below a file")},
         "a in redbg.zip: both a file and a folder, refused"},
        {"a folder, then a file of its name", {manifest, ZipTestEntry("d/", "", 0), ZipTestEntry("d", "file")},
         "d in redbg.zip: both a file and a folder, refused"},
        {"a file whose name a folder takes after climbing",
         {manifest, ZipTestEntry("x/../e", "file"), ZipTestEntry("e/f", "below")},
         "x/../e in redbg.zip: both a file and a folder, refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = build_zip(c.entries);
        EXPECT_FALSE(install(write_archive(archive, "redbg.zip")));
        if (c.starts) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(error_.rfind(c.message, 0), 0u) << error_;
            EXPECT_GT(error_.size(), c.message.size()) << "the reader's own words follow";
        } else {
            EXPECT_EQ(error_, c.message);
        }
        EXPECT_EQ(error_.find(".staging"), std::string::npos) << error_;
        EXPECT_FALSE(fs::exists(staging_for(archive)));
        EXPECT_FALSE(fs::exists(mods() / "installed"));
        EXPECT_TRUE(manager_.packages.empty());
    }
}

// Only a Unix archiver's link type is a link: a Unix file, and the same bits from a system whose
// attributes mean something else, install as files.
TEST_F(Install, OnlyAUnixLinkTypeIsALink)
{
    ZipTestEntry dos_bits("dos", "text");
    // The Unix mode occupies the upper 16 bits of the external attributes. Setting the field
    // directly, rather than through with_unix_mode, leaves the entry's creator system at its
    // default.
    dos_bits.external_attributes = 0120777u << 16;
    const std::string archive = build_zip({ZipTestEntry("manifest.toml", kManifest),
                                           ZipTestEntry("plain", "text").with_unix_mode(0100644), dos_bits,
                                           ZipTestEntry("folder/", "", 0).with_unix_mode(040755)});
    ASSERT_TRUE(install(write_archive(archive))) << error_;
    EXPECT_EQ(file_text(installed() / "plain"), "text");
    EXPECT_EQ(file_text(installed() / "dos"), "text");
    EXPECT_TRUE(fs::is_directory(installed() / "folder"));
}

TEST_F(Install, ZipToolArchivesTheReaderRefuses)
{
    write_source();
    // Large and repetitive, so that bzip2 really shrinks it; zip falls back to storing an entry
    // that compression would not make smaller.
    folder_.write("src/text.txt", std::string(100 * 1024, 't'));
    struct Case {
        std::string command;
        std::string message;
    };
    // The options ask in turn for encryption, for bzip2 compression and for Zip64 records. The
    // first two have messages of their own, while Zip64 is reported as an invalid central
    // directory.
    const std::vector<Case> cases = {
        {"zip -q -P pw out.zip manifest.toml", "encrypted ZIP entries are not supported"},
        {"zip -q -Z bzip2 out.zip manifest.toml text.txt", "ZIP compression method is not supported"},
        {"zip -q -fz out.zip manifest.toml", "ZIP central directory is invalid"},
    };
    for (const Case &c : cases) {
        fs::remove(folder_.root() / "src/out.zip");
        run_in("src", c.command);
        EXPECT_FALSE(install(folder_.root() / "src/out.zip")) << c.command;
        EXPECT_EQ(error_, c.message) << c.command;
    }
    EXPECT_FALSE(fs::exists(mods())) << "nothing is written for an archive that does not parse";
}

TEST_F(Install, TooManyEntriesOrTooManyBytesWriteNothing)
{
    folder_.write("many/manifest.toml", kManifest);
    // With the manifest this gives more than 4096 entries. Constructing the temporary stream
    // creates the empty file, and its destruction closes it.
    for (int i = 0; i < 4096; ++i) std::ofstream(folder_.root() / "many" / ("e" + std::to_string(i)));
    run_in("many", "zip -q -r ../many.zip .");
    EXPECT_FALSE(install(folder_.root() / "many.zip"));
    EXPECT_EQ(error_, "ZIP central directory is invalid");

    folder_.write("big/manifest.toml", kManifest);
    const fs::path zeros = folder_.root() / "big/zeros.bin";
    std::ofstream(zeros).close();
    // 257 MiB (269484032 bytes) set by resizing, without writing the data. Zeros compress to a
    // small archive, so it is the expanded size that triggers the refusal.
    fs::resize_file(zeros, 257u << 20);
    run_in("big", "zip -q -9 ../big.zip manifest.toml zeros.bin");
    EXPECT_FALSE(install(folder_.root() / "big.zip"));
    EXPECT_EQ(error_, "expanded archive exceeds the size limit");
    EXPECT_FALSE(fs::exists(mods()));
}

TEST_F(Install, UnsafeNamesFailBeforeAnythingIsWritten)
{
    // Climbing is refused only when it reaches the root or goes above it: "a/.." leaves no name
    // and "x/../../evil" ends one level up, while a/../top.txt installs in the first test. The
    // others are an absolute path, a drive prefix and a control character.
    for (const std::string name : {"../evil", "/abs", "C:x", "a/..", "x/../../evil", "a\nb"}) {
        const std::string archive =
            build_zip({ZipTestEntry("manifest.toml", kManifest), ZipTestEntry(name, "evil")});
        const std::string error = install_error(archive);
        EXPECT_EQ(error.rfind("unsafe ZIP path: ", 0), 0u) << error;
    }
    // A NUL patched into the name bytes of a real archive.
    write_source();
    folder_.write("src/abc.txt", "abc");
    run_in("src", "zip -q -r out.zip .");
    std::string archive = file_text(folder_.root() / "src/out.zip");
    // The name occurs in the local header and again in the central record, so every occurrence is
    // changed. Overwriting a byte in place keeps the name length and all offsets right.
    for (std::size_t at = archive.find("abc.txt"); at != std::string::npos; at = archive.find("abc.txt", at + 1))
        archive[at + 1] = '\0';
    // The whole name is reported, with the NUL in escaped form, instead of being cut off after the
    // "a".
    EXPECT_EQ(install_error(archive), "unsafe ZIP path: a\\x00c.txt");
    EXPECT_FALSE(fs::exists(mods()));
    EXPECT_FALSE(fs::exists(folder_.root() / "evil"));
    EXPECT_FALSE(fs::exists(folder_.root() / "archives" / "evil"));
}

TEST_F(Install, ByteEditsOfRealArchives)
{
    const std::string stored = zipped_source("zip -q -0 -r out.zip .");
    std::string flipped = stored;
    // Storing without compression leaves the text readable in the archive. The index picks the
    // last x before "end" and turns it into a y, so the length still fits and only the checksum
    // can disagree.
    flipped[flipped.find("xxxxend") + 3] ^= 0x01;
    EXPECT_EQ(install_error(flipped), "ZIP entry checksum failed: sub/x.txt");
    EXPECT_FALSE(fs::exists(staging_for(flipped)));
    // The parent folder shows that extraction had begun before the checksum failed, and that only
    // this install's own folder was removed.
    EXPECT_TRUE(fs::exists(mods() / ".staging"));

    std::string unequal = stored;
    // Offset 20 is the compressed size. It becomes 20002 while the uncompressed size stays 20003,
    // and for a stored entry the two must be equal.
    patch_central_field(unequal, "sub/x.txt", 20, 20002, 4);
    EXPECT_EQ(install_error(unequal), "stored ZIP entry has inconsistent size");
    EXPECT_FALSE(fs::exists(staging_for(unequal)));

    fs::remove(folder_.root() / "src/out.zip");
    const std::string deflated = zipped_source("zip -q -r out.zip .");
    const std::uint32_t size = central_field(deflated, "sub/x.txt", 24);
    ASSERT_EQ(size, 20003u);
    // The declared uncompressed size is set to 20002 and then to 20004. Both must fail, so the
    // inflated data has to match the declared size exactly, neither longer nor shorter.
    for (const std::uint32_t wrong : {size - 1, size + 1}) {
        std::string lying = deflated;
        patch_central_field(lying, "sub/x.txt", 24, wrong, 4);
        EXPECT_EQ(install_error(lying), "cannot inflate ZIP entry: sub/x.txt");
        EXPECT_FALSE(fs::exists(staging_for(lying)));
    }
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(manager_.packages.empty());
}

TEST_F(Install, TheManifestMustLieAtTheRoot)
{
    EXPECT_EQ(install_error(build_zip({ZipTestEntry("mymod/manifest.toml", kManifest)})),
              "archive root does not contain manifest.toml");
    EXPECT_EQ(install_error(build_zip({})), "archive root does not contain manifest.toml");
    // A folder named manifest.toml does not count as the manifest; the answer is the same as for
    // an empty archive.
    EXPECT_EQ(install_error(build_zip({ZipTestEntry("manifest.toml/", "", 0)})),
              "archive root does not contain manifest.toml");
    EXPECT_FALSE(fs::exists(mods()));

    // Here the manifest is in the right place but incomplete, so the error comes from reading it
    // and carries the entry and archive names.
    const std::string broken = build_zip({ZipTestEntry("manifest.toml", "format_version = 1\n")});
    const std::string error = install_error(broken);
    EXPECT_EQ(error.rfind("manifest.toml in package.zip: ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(staging_for(broken)));
}

TEST_F(Install, AnInstalledVersionIsNeverReplaced)
{
    const std::string first = build_zip({ZipTestEntry("manifest.toml", kManifest), ZipTestEntry("v", "1")});
    // Differs from the first archive only in the content of "v", so it has another checksum and
    // staging folder but the same id and version. Both are refused, which shows that the version
    // decides and not the bytes.
    const std::string second = build_zip({ZipTestEntry("manifest.toml", kManifest), ZipTestEntry("v", "2")});
    ASSERT_TRUE(install(write_archive(first))) << error_;
    EXPECT_EQ(install_error(first), "package version is already installed");
    EXPECT_EQ(install_error(second), "package version is already installed");
    EXPECT_FALSE(fs::exists(staging_for(first)));
    EXPECT_FALSE(fs::exists(staging_for(second)));
    EXPECT_EQ(file_text(installed() / "v"), "1");
}

TEST_F(Install, AStagingFolderLeftBehindIsReportedAndKept)
{
    const std::string archive = build_zip({ZipTestEntry("manifest.toml", kManifest)});
    const fs::path staging = staging_for(archive);
    // Placed at exactly the path this archive's install would use. A failed install deletes only a
    // staging folder it made itself, so the one found here, with its partial file, has to survive.
    fs::create_directories(staging);
    std::ofstream(staging / "partial").put('p');
    EXPECT_EQ(install_error(archive), "install staging path already exists; remove " + staging.string());
    EXPECT_TRUE(fs::exists(staging / "partial"));
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(Install, DeveloperOnlyPackagesNeedTheDeveloperBuild)
{
    const std::string archive = build_zip(
        {ZipTestEntry("manifest.toml", package_manifest("pkg", "1.0.0", feature_table("f", "channel = \"developer\"")))});
    EXPECT_EQ(install_error(archive),
              "this package contains only developer-channel features, which are not available in this build");
    EXPECT_FALSE(fs::exists(mods() / "installed"));
    EXPECT_FALSE(fs::exists(staging_for(archive)));

    // The same archive, and so the same staging path, now succeeds, which also shows that the
    // refused attempt left nothing in the way.
    manager_.allow_developer_features = true;
    EXPECT_TRUE(install(write_archive(archive))) << error_;
}

TEST_F(Install, ExtractionFaultsRemoveTheStagingFolder)
{
    const std::string shared = build_zip({ZipTestEntry("manifest.toml", kManifest, 0),
                                           ZipTestEntry("copy", kManifest, 0).with_local_header_offset(0)});
    EXPECT_EQ(install_error(shared), "ZIP entry payload is invalid");
    EXPECT_FALSE(fs::exists(staging_for(shared)));
    EXPECT_FALSE(fs::exists(mods() / "installed"));

    EXPECT_FALSE(install(folder_.root() / "absent.zip"));
    EXPECT_EQ(error_, "cannot open " + (folder_.root() / "absent.zip").string());
}

// Unlike in the install tests, the manager's root is the temporary folder itself. SetUp only
// writes packages and does not scan, so a test can add more packages or links first; removal then
// works on what scan_ok() listed.
class Removal : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.write_package("bundled", "b", "1.0.0", feature_table("f", "default_enabled = true"));
        folder_.write_package("installed", "i", "1.0.0", feature_table("x"));
        folder_.write_package("installed", "i", "2.0.0", feature_table("x"));
    }
    bool scan_ok() { return manager_.scan(&error_); }
    bool remove(const std::string &id, const std::string &version)
    {
        error_.clear();
        return manager_.remove_version(id, version, &error_);
    }
    bool listed(const std::string &id, const std::string &version) const
    {
        const auto found = manager_.packages.find(id);
        return found != manager_.packages.end() && found->second.count(version);
    }
    // Changes only the selections in memory, creating the package and feature entries when they
    // are absent. Nothing is written to the state file.
    void enable(const std::string &id, const std::string &feature, const std::string &version = "")
    {
        ModSelection &selection = manager_.selections[id];
        selection.version = version;
        selection.features[feature].enabled = true;
        selection.features[feature].enabled_explicit = true;
    }

    // The explicit mark makes this count as a choice, so that it outweighs default_enabled = true
    // in the manifest.
    void switch_off(const std::string &id, const std::string &feature)
    {
        ModFeatureSelection &choice = manager_.selections[id].features[feature];
        choice.enabled = false;
        choice.enabled_explicit = true;
    }

    ModsFolder folder_;
    ModPackageManager manager_{folder_.root()};
    std::string error_;
};

TEST_F(Removal, BundledAndUnknownVersionsStay)
{
    ASSERT_TRUE(scan_ok()) << error_;
    // Feature f is on by default. Switching it off rules out the active-version refusal, so the
    // error can only be about the package being bundled.
    switch_off("b", "f");
    EXPECT_FALSE(remove("b", "1.0.0"));
    EXPECT_EQ(error_, "cannot remove a bundled package; it ships with the game");
    EXPECT_TRUE(fs::exists(folder_.root() / "bundled/b/1.0.0/manifest.toml"));
    EXPECT_FALSE(remove("i", "3.0.0"));
    EXPECT_EQ(error_, "package version is not installed");
    EXPECT_FALSE(remove("nobody", "1.0.0"));
    EXPECT_EQ(error_, "package version is not installed");
}

TEST_F(Removal, TheActiveVersionStaysAndTheLastVersionTakesTheIdWithIt)
{
    ASSERT_TRUE(scan_ok()) << error_;
    // The selection names 2.0.0, so only that version is active and 1.0.0 of the same package can
    // still go.
    enable("i", "x", "2.0.0");
    EXPECT_FALSE(remove("i", "2.0.0"));
    EXPECT_EQ(error_, "cannot remove an active package version");
    EXPECT_TRUE(remove("i", "1.0.0")) << error_;
    EXPECT_FALSE(fs::exists(folder_.root() / "installed/i/1.0.0"));
    EXPECT_FALSE(listed("i", "1.0.0"));

    // Without the selection 2.0.0 is no longer active. As it is the last version left, its removal
    // must also drop the id from the list instead of leaving an empty entry.
    manager_.selections.clear();
    EXPECT_TRUE(remove("i", "2.0.0")) << error_;
    EXPECT_EQ(manager_.packages.count("i"), 0u);
    EXPECT_FALSE(fs::exists(folder_.root() / "installed/i/2.0.0"));
    // Neither the selections nor the state file are touched.
    EXPECT_FALSE(fs::exists(folder_.root() / "state.toml"));
}

TEST_F(Removal, VersionsOthersNeedStay)
{
    // Feature f is on by default and needs x from package i without naming a version. The need
    // falls on the highest one, so 2.0.0 is held while 1.0.0 can be removed.
    folder_.write_package("installed", "p", "1.0.0",
                          feature_table("f", "default_enabled = true") +
                              "[[requirement]]\nfeature = \"f\"\npackage = \"i\"\nrequires_feature = \"x\"\n");
    ASSERT_TRUE(scan_ok()) << error_;
    EXPECT_FALSE(remove("i", "2.0.0"));
    EXPECT_EQ(error_, "cannot remove a version required by p/f");
    EXPECT_TRUE(remove("i", "1.0.0")) << error_;

    // This need belongs to the whole package rather than to a feature, so the refusal names just
    // "q" and not "q/g".
    folder_.write_package("installed", "q", "1.0.0",
                          feature_table("g", "default_enabled = true") + "[[dependency]]\nid = \"i\"\nversion = \">=2.0.0\"\n");
    // Puts back the version removed above, giving the second round two candidates again; the
    // rescan is needed for the manager to see it.
    folder_.write_package("installed", "i", "1.0.0", feature_table("x"));
    ASSERT_TRUE(scan_ok()) << error_;
    // Takes away the first reason for refusing, so the error that follows can only come from q's
    // dependency.
    switch_off("p", "f");
    EXPECT_FALSE(remove("i", "2.0.0"));
    EXPECT_EQ(error_, "cannot remove a version required by q");
    EXPECT_TRUE(remove("i", "1.0.0")) << error_;
}

TEST_F(Removal, AnInstalledCopyOfABundledVersionIsRemovable)
{
    folder_.write_package("installed", "b", "1.0.0", feature_table("f"));
    ASSERT_TRUE(scan_ok()) << error_;
    // When the same version exists in both places, the installed copy is the one listed, which is
    // what makes it removable.
    ASSERT_EQ(manager_.packages.at("b").at("1.0.0").origin, ModPackageOrigin::installed);
    EXPECT_TRUE(remove("b", "1.0.0")) << error_;
    // The entry leaves the list completely at first. The bundled copy, untouched on disk, shows up
    // only after the next scan.
    EXPECT_FALSE(listed("b", "1.0.0"));
    EXPECT_FALSE(fs::exists(folder_.root() / "installed/b/1.0.0"));
    EXPECT_TRUE(fs::exists(folder_.root() / "bundled/b/1.0.0/manifest.toml"));
    ASSERT_TRUE(scan_ok()) << error_;
    EXPECT_EQ(manager_.packages.at("b").at("1.0.0").origin, ModPackageOrigin::bundled);
}

TEST_F(Removal, LinksNeverLeadTheDeletionOutOfTheModsFolder)
{
    ModsFolder outside;
    // write_package gives the path of the manifest, so its parent is the version folder.
    const fs::path version_target = outside.write_package("kept", "l", "1.0.0", feature_table("x")).parent_path();
    const fs::path package_target = outside.write_package("linked", "m", "1.0.0", feature_table("x")).parent_path();
    fs::create_directories(folder_.root() / "installed/l");
    // Two different cases: for l the version folder itself is a link inside a real package folder,
    // and for m the package folder is the link and the version below it is a real folder
    // elsewhere.
    fs::create_directory_symlink(version_target, folder_.root() / "installed/l/1.0.0");
    fs::create_directory_symlink(package_target.parent_path(), folder_.root() / "installed/m");
    ASSERT_TRUE(scan_ok()) << error_;
    ASSERT_TRUE(listed("l", "1.0.0"));
    ASSERT_TRUE(listed("m", "1.0.0"));

    EXPECT_TRUE(remove("l", "1.0.0")) << error_;
    // symlink_status looks at the link itself, so this proves that the link is gone; a plain
    // exists() would follow it and test the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_.root() / "installed/l/1.0.0")));
    EXPECT_TRUE(fs::exists(version_target / "manifest.toml"));

    // Deleting here would pass through the link and reach real files outside, so it has to fail.
    // The version then stays listed, because a failed removal must not change the list.
    EXPECT_FALSE(remove("m", "1.0.0"));
    EXPECT_EQ(error_.rfind("cannot remove package version: ", 0), 0u) << error_;
    EXPECT_TRUE(fs::exists(package_target / "manifest.toml"));
    EXPECT_TRUE(listed("m", "1.0.0"));
}

} // namespace
} // namespace QuillfernV4
