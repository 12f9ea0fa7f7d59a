// Disc identification over images made at test time: boot serial and region, the expected-serial
// search, where the volume descriptor is looked for, every identification sentence, CRC-32 and
// the TOC fingerprint, and the netplay expectation.
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"

#include "identity_fixtures.h"

using namespace disc_test;
using namespace QuillfernV4;

namespace {

// Runs the identification with everything optional switched off: no CRC to compare (0 and false),
// no netplay expectation (nullptr). The CRC-32 is computed only when compute_crc is passed, so a
// test that looks at crc32 or crc_computed must ask for it.
DiscIdentity identify(const fs::path &path, const std::string &expected = "", bool compute_crc = false)
{
    return identify_disc(path, expected, 0, false, compute_crc, nullptr);
}

// The fingerprint text of the rule, written out by hand, hashed.
std::string fingerprint_of(const std::string &layout)
{
    // The label is taken from the header while the layout is spelled out by the caller, so these
    // tests catch a change in the layout text, its line order or its line ends, but not a change
    // of the label alone.
    return sha256_hex(std::string(kDiscTocFingerprintLabel) + "\n" + layout);
}

constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;

// A text and the byte offset in the cooked image where its first character goes. The offset counts
// 2048-byte sectors of user data, so it names the same disc content in the .iso and in the .chd.
struct Placed {
    std::size_t offset;
    std::string text;
};

// A cooked probe image of size bytes: a volume descriptor at sector 16 (no SYSTEM.CNF, so only the
// scan can find a serial) and each text at its offset.
std::vector<u8> probe_with(std::size_t size, const std::vector<Placed> &texts)
{
    // Zero fill means that the placed texts and the descriptor are all there is to find. The
    // caller must pick a size that holds sector 16 (at least 34,816 bytes) and the end of each
    // text.
    std::vector<u8> image(size, 0);
    put_bytes(image, 16 * 2048, volume_descriptor("PROBE"));
    // Written after the descriptor, so a text placed within bytes 32,768 to 34,815 would overwrite
    // it and the image would no longer be recognized as a volume.
    for (const Placed &placed : texts)
        put_bytes(image, placed.offset, std::vector<u8>(placed.text.begin(), placed.text.end()));
    return image;
}

// The image as <name>.iso and, when chd_too, the same sectors as <name>.chd; the paths written.
std::vector<fs::path> write_probe(const fs::path &dir, const std::string &name, const std::vector<u8> &cooked,
                                  bool chd_too)
{
    // The .iso is always the first entry. The same name gives the same paths, so a test that loops
    // over cases overwrites the images of the case before and must finish with them first.
    std::vector<fs::path> paths{dir / (name + ".iso")};
    write_bytes(paths[0], cooked);
    if (chd_too) {
        paths.push_back(dir / (name + ".chd"));
        // The CHD stores raw sectors, so the cooked bytes are wrapped sector by sector first. The
        // cooked size should be a whole number of 2048-byte sectors, as all the probe sizes here
        // are.
        write_track_chd(paths[1], {data_track(raw_from_iso(cooked))});
    }
    return paths;
}

// The netplay expectation and the per-disc fingerprints are globals. Resetting them both before
// and after each test keeps a test from seeing values left by another one, and from leaving its
// own behind even when it fails.
class NetplayGlobals : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        g_netplay_disc_expect = NetplayDiscExpect{};
        g_disc_netplay_fps.clear();
    }
};

} // namespace

TEST(DiscIdentity, BootSerialAndRegionFromSystemCnf)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    struct Case {
        std::string system_cnf, serial, region;
    };
    // The usual boot file name SCUS_123.45 becomes SCUS-12345: the underscore turns into a dash
    // and the dot goes. ABCDE12345 shows that only four letters are kept, and that an unknown
    // prefix still gives a serial but no region. The last case has a boot file without a serial
    // and takes the one named further down in SYSTEM.CNF.
    const Case cases[] = {
        {"BOOT = cdrom:\\SCUS_123.45;1\r\nTCB = 4\r\n", "SCUS-12345", "NTSC-U"},
        {"BOOT=CDROM:/SLES_123.45;1\n", "SLES-12345", "PAL"},
        {boot_line("ABCDE12345"), "ABCD-12345", ""},
        {boot_line("MAIN.EXE"), "", ""},
        {boot_line("GAME\\SLPM_861.23"), "SLPM-86123", "NTSC-J"},
        {"BOOT = cdrom:\\\\//SCED_000.07;1\r\n", "SCED-00007", "PAL"},
        {"BOOT = cdrom:MAIN.EXE;1\r\nARG = cdrom:\\SLUS_912.34;1\r\n", "SLUS-91234", "NTSC-U"},
    };
    for (const auto &c : cases) {
        const auto iso = build_iso(dir, c.system_cnf);
        ASSERT_FALSE(iso.empty());
        write_bytes(dir / "disc.iso", iso);
        const DiscIdentity id = identify(dir / "disc.iso");
        EXPECT_TRUE(id.opened && id.iso_header_found && id.toc_mounted) << c.system_cnf;
        EXPECT_EQ(id.volume_id, "IDENTITY DISC") << c.system_cnf;
        EXPECT_EQ(id.serial, c.serial) << c.system_cnf;
        EXPECT_EQ(id.region, c.region) << c.system_cnf;
        // Finding no serial, as with MAIN.EXE, is not an error: the message stays empty.
        EXPECT_EQ(id.message, "") << c.system_cnf;
    }

    // SYSTEM.CNF's serial wins over a "cdrom:" path that lies earlier in the image.
    write_bytes(dir / "two.iso", build_iso(dir, boot_line("SCUS_123.45"), {{"A.TXT", "cdrom:\\SLES_999.99;1"}}));
    const auto two = read_bytes(dir / "two.iso");
    const std::string earlier = "SLES_999.99", own = "SCUS_123.45";
    // Guards the premise of the next check. If the image builder placed A.TXT after SYSTEM.CNF, a
    // plain first-match scan would also return SCUS-12345 and the check would prove nothing.
    ASSERT_LT(std::search(two.begin(), two.end(), earlier.begin(), earlier.end()),
              std::search(two.begin(), two.end(), own.begin(), own.end()));
    EXPECT_EQ(identify(dir / "two.iso").serial, "SCUS-12345");
    write_bytes(dir / "scan.iso", build_iso(dir, boot_line("MAIN.EXE"), {{"A.TXT", "cdrom:\\SLES_999.99;1"}}));
    EXPECT_EQ(identify(dir / "scan.iso").serial, "SLES-99999") << "found by the scan when SYSTEM.CNF names none";
}

TEST(DiscIdentity, RegionByTheSerialPrefix)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    // At 40,000 bytes the file is long enough for both descriptor places (the raw one needs
    // 39,704), yet it has no volume and no serial. The region can therefore come only from the
    // expected serial passed in.
    write_bytes(dir / "blank.img", std::vector<u8>(40000, 0));
    struct Case {
        const char *serial, *region;
    };
    // Four characters decide, whatever their case: "sles" alone is enough for PAL, while "SCU" is
    // one short and gives no region, as does an unlisted prefix such as ABCD.
    const Case cases[] = {
        {"SCUS-00001", "NTSC-U"}, {"slus-00001", "NTSC-U"}, {"LSP9-00001", "NTSC-U"}, {"SCES-00001", "PAL"},
        {"sles", "PAL"},          {"SCED-00001", "PAL"},    {"SLED-00001", "PAL"},    {"SCPS-00001", "NTSC-J"},
        {"SLPS-00001", "NTSC-J"}, {"SLPM-00001", "NTSC-J"}, {"SCPM-00001", "NTSC-J"}, {"ESPM-00001", "NTSC-J"},
        {"SCU", ""},              {"ABCD-00001", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(identify(dir / "blank.img", c.serial).region, c.region) << c.serial;
}

// One disc in four forms must give the same facts, since a player may launch any of them. Only the
// flags that tell how the image was reached may differ.
TEST(DiscIdentity, SameSerialFromIsoCueAndChd)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const DiscSet set = make_disc_set(dir, "game", build_iso(dir, boot_line("SCUS_123.45")));
    std::string fingerprint;
    // The .bin is passed directly on purpose: it is expected to be resolved to the cue that lists
    // it, so it reports uses_cue like the cue itself and is the one path with owning_cue_found
    // set.
    for (const fs::path &path : {set.iso, set.cue, set.bin, set.chd}) {
        const DiscIdentity id = identify(path);
        EXPECT_TRUE(id.opened && id.iso_header_found && id.toc_mounted) << path;
        EXPECT_EQ(id.serial, "SCUS-12345") << path;
        EXPECT_EQ(id.region, "NTSC-U") << path;
        EXPECT_EQ(id.volume_id, "IDENTITY DISC") << path;
        EXPECT_EQ(id.is_chd, path == set.chd) << path;
        EXPECT_EQ(id.uses_cue, path == set.cue || path == set.bin) << path;
        EXPECT_EQ(id.owning_cue_found, path == set.bin) << path;
        EXPECT_EQ(id.track_count, 1) << path;
        // The lead-out is counted in sectors, so it equals the cooked size divided by 2048 for the
        // raw and CHD forms too.
        EXPECT_EQ(id.leadout_lba, set.cooked.size() / 2048) << path;
        // The first path, the .iso, sets the reference that the other three are compared with;
        // after the loop the reference itself is checked against the handwritten layout.
        if (fingerprint.empty())
            fingerprint = id.toc_fingerprint;
        EXPECT_EQ(id.toc_fingerprint, fingerprint) << path;
    }
    EXPECT_EQ(fingerprint, fingerprint_of("tracks=1\nleadout=" + std::to_string(set.cooked.size() / 2048) +
                                          "\nt=1,a=0,start=0,pregap=0\n"));
}

// What makes an image untrustworthy is named: an empty file, an image shorter than its volume, a
// sector of SYSTEM.CNF failing its EDC in the raw image or in its CHD; the whole disc has none.
TEST(DiscIdentity, DamageTheIdentificationMeetsIsNamed)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const DiscSet set = make_disc_set(dir, "game", build_iso(dir, boot_line("SCUS_123.45")));
    const u32 volume = (u32)(set.cooked.size() / 2048);
    // The reader is used only to learn which sector holds SYSTEM.CNF, so that the damage below
    // hits the right place wherever the image builder puts the file.
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(set.iso.string()));
    PS1::ISOFileEntry cnf;
    ASSERT_TRUE(reader.FindFile("SYSTEM.CNF", cnf));
    reader.Close();

    // Drops just the last sector, so the volume descriptor and SYSTEM.CNF stay intact and the
    // shortened length is the sole damage.
    write_bytes(dir / "cut.iso", std::vector<u8>(set.cooked.begin(), set.cooked.begin() + (volume - 1) * 2048));
    std::vector<u8> raw = set.raw;
    // In a raw Mode 2 sector the user data starts after 12 bytes of sync, 4 of header and 8 of
    // subheader, 24 in all. Flipping one bit of the first data byte without updating the EDC makes
    // the sector fail its check.
    raw.at(cnf.lba * 2352 + 24) ^= 0x20;
    // A clean set is written first to get a matching cue, then its .bin and .chd are overwritten
    // with the damaged sectors. flipped.iso keeps the good data, which is why it is not among the
    // cases.
    const DiscSet flipped = make_disc_set(dir, "flipped", set.cooked);
    write_bytes(flipped.bin, raw);
    write_track_chd(flipped.chd, {data_track(raw)});
    write_bytes(dir / "empty.iso", {});
    const std::string cnf_damage = "SYSTEM.CNF or the directory that lists it cannot be read: sector " +
                                   std::to_string(cnf.lba) + ": it fails its EDC check";
    const struct {
        fs::path path;
        std::string damage;
    } cases[] = {
        {set.iso, ""},
        {set.cue, ""},
        {set.chd, ""},
        {dir / "cut.iso", "the image is shorter than its volume: " + std::to_string(volume - 1) +
                              " sectors where its volume descriptor says " + std::to_string(volume)},
        {flipped.cue, cnf_damage},
        {flipped.chd, cnf_damage},
        {dir / "empty.iso", "the image file is empty"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(identify(c.path).damage, c.damage) << c.path;
}

TEST(DiscIdentity, ExpectedSerialSearch)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    struct Case {
        std::string notes, expected;
        bool found;
    };
    // The expected serial is folded to upper case, but the bytes of the image are compared as they
    // are: SCUS-12345 matches "scus-12345", lower-case text on the disc does not. The boot file
    // form SCUS_123.45 counts as well, and an expected text that has no serial shape, MY-GAME-ID,
    // is still looked for.
    const Case cases[] = {
        {"disc of SCUS-12345", "scus-12345", true},
        {"boot file SCUS_123.45", "scus-12345", true},
        {"lower case scus-12345 and scus_123.45", "scus-12345", false},
        {"other SLUS_000.01", "scus-12345", false},
        {"free text MY-GAME-ID", "my-game-id", true},
    };
    for (const auto &c : cases) {
        write_bytes(dir / "disc.iso", build_iso(dir, boot_line("MAIN.EXE"), {{"NOTES.TXT", c.notes}}));
        const DiscIdentity id = identify(dir / "disc.iso", c.expected);
        EXPECT_TRUE(id.expected_serial_given);
        EXPECT_EQ(id.expected_serial_found, c.found) << c.notes;
        // Meeting the expected serial in some file says nothing about what the disc boots, so it
        // must not turn into the disc's own serial.
        EXPECT_EQ(id.serial, "");
    }
    // The disc's own boot serial counts even where the scan would not find the text; without an
    // expected serial nothing is searched.
    const DiscSet set = make_disc_set(dir, "boot", build_iso(dir, boot_line("SLES_543.21")));
    EXPECT_TRUE(identify(set.chd, "sles-54321").expected_serial_found);
    const DiscIdentity none = identify(set.chd);
    EXPECT_FALSE(none.expected_serial_given);
    EXPECT_FALSE(none.expected_serial_found);
}

// The scan reads the first 16 MiB in pieces; a path is found wherever the edges between them fall
// (the edges lie at multiples of 64 KiB), and nothing past the first 16 MiB is looked at.
TEST(DiscIdentity, BootSerialScanFindsPathsAcrossTheEdgesOfItsReads)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    // Twenty characters: "cdrom:\" takes 7, the file name 11 and ";1" the last 2. The offsets
    // below are built on these lengths, so a change here shifts where each case meets its edge.
    const std::string path = "cdrom:\\SLES_999.99;1";
    // At 150 KiB the run is longer than two whole 64 KiB pieces. Starting near 60 KiB it crosses
    // the edges at 64, 128 and 192 KiB, so the scan has to remember the prefix across pieces made
    // of nothing but slashes.
    const std::string slashes(150 * kKiB, '/');
    struct Case {
        const char *name;
        std::size_t size;
        std::vector<Placed> texts;
        std::string serial;
        bool chd_too;
    };
    // The number subtracted is how many characters lie before the edge. With 64 KiB - 3 the first
    // piece ends in "cdr"; with 128 KiB - 12 it ends in "cdrom:\SLES_"; with - 18 the file name
    // ends exactly at the edge and ";1" starts the next piece. At the limit, 16 MiB - 18 still
    // holds the whole name and is found, while - 12 leaves only "SLES_" and is not.
    const Case cases[] = {
        {"prefix across 64 KiB", 256 * kKiB, {{64 * kKiB - 3, path}}, "SLES-99999", true},
        {"slash run across 64 KiB", 256 * kKiB, {{64 * kKiB - 7, "cdrom:\\\\//SLES_999.99;1"}}, "SLES-99999", true},
        {"file name across 128 KiB", 256 * kKiB, {{128 * kKiB - 12, path}}, "SLES-99999", true},
        {"file name ends at 64 KiB", 256 * kKiB, {{64 * kKiB - 18, path}}, "SLES-99999", true},
        {"slash run longer than a read", 512 * kKiB,
         {{60 * kKiB, "cdrom:" + slashes + "SLES_999.99;1"}}, "SLES-99999", true},
        {"the first of two paths, it across 64 KiB", 256 * kKiB,
         {{64 * kKiB - 4, "cdrom:\\SCES_111.11;1"}, {200 * kKiB, path}}, "SCES-11111", true},
        {"no serial across 64 KiB, one after it", 256 * kKiB,
         {{64 * kKiB - 5, "cdrom:\\MAIN.EXE;1"}, {64 * kKiB + 100, path}}, "SLES-99999", true},
        {"a path that ends the image", 200 * kKiB, {{200 * kKiB - 18, "cdrom:\\SLES_999.99"}}, "SLES-99999", true},
        {"past the first read", 2 * kMiB, {{kMiB + 7, path}}, "SLES-99999", true},
        {"ends at the 16 MiB limit", 17 * kMiB, {{16 * kMiB - 18, path}}, "SLES-99999", false},
        {"cut by the 16 MiB limit", 17 * kMiB, {{16 * kMiB - 12, path}}, "", false},
        {"past the 16 MiB limit", 17 * kMiB, {{16 * kMiB + 1, path}}, "", false},
    };
    for (const auto &c : cases)
        for (const fs::path &image : write_probe(dir, "probe", probe_with(c.size, c.texts), c.chd_too)) {
            const DiscIdentity id = identify(image);
            EXPECT_TRUE(id.opened && id.iso_header_found) << c.name << " " << image.extension();
            // Even where the limit hides the path, the scan itself completed, so no error sentence
            // is expected.
            EXPECT_EQ(id.message, "") << c.name << " " << image.extension();
            EXPECT_EQ(id.serial, c.serial) << c.name << " " << image.extension();
            // The paths that can be found here start with SLES or SCES, both PAL, so a found
            // serial always means PAL in this table.
            EXPECT_EQ(id.region, c.serial.empty() ? "" : "PAL") << c.name << " " << image.extension();
        }
}

// The expected serial, as given or as its boot file name, counts wherever it lies in the first
// 16 MiB, across the edges between the scan's reads too.
TEST(DiscIdentity, ExpectedSerialSearchAcrossTheEdgesOfItsReads)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    struct Case {
        const char *name;
        std::size_t size;
        std::vector<Placed> texts;
        bool found, chd_too;
    };
    // SCUS-12345 has 10 characters and SCUS_123.45 has 11. At 64 KiB - 4 the edge falls after
    // "SCUS", at 128 KiB - 6 after "SCUS_1", and at 64 KiB - 10 the serial ends right on it. At 16
    // MiB - 5 only "SCUS-" lies inside the limit, which must not count as a match.
    const Case cases[] = {
        {"serial across 64 KiB", 256 * kKiB, {{64 * kKiB - 4, "SCUS-12345"}}, true, true},
        {"boot file name across 128 KiB", 256 * kKiB, {{128 * kKiB - 6, "SCUS_123.45"}}, true, true},
        {"serial ends at 64 KiB", 256 * kKiB, {{64 * kKiB - 10, "SCUS-12345"}}, true, true},
        {"past the first read", 2 * kMiB, {{kMiB + 3, "SCUS_123.45"}}, true, true},
        {"cut by the 16 MiB limit", 17 * kMiB, {{16 * kMiB - 5, "SCUS-12345"}}, false, false},
        {"past the 16 MiB limit", 17 * kMiB, {{16 * kMiB + 1, "SCUS-12345"}}, false, false},
    };
    for (const auto &c : cases)
        for (const fs::path &image : write_probe(dir, "probe", probe_with(c.size, c.texts), c.chd_too)) {
            // The serial is given in lower case while the images hold upper case, so each case
            // also relies on the case folding. There is no "cdrom:" path, so the match can come
            // only from the text search.
            const DiscIdentity id = identify(image, "scus-12345");
            EXPECT_TRUE(id.iso_header_found) << c.name << " " << image.extension();
            EXPECT_EQ(id.expected_serial_found, c.found) << c.name << " " << image.extension();
        }
}

// The region rule, given an identification made with one expected serial and another expected
// serial, gives the region an identification with the other reports: the session takes the launch
// check's identification (made with the disc set's serial) and asks with its own. The region is
// the disc's own serial's when the volume was found and named one, the expected serial's when the
// image opened otherwise, none when it did not open.
TEST(DiscIdentity, TheRegionRuleGivesTheRegionOfAnIdentificationWithAnyExpectedSerial)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const DiscSet own = make_disc_set(dir, "own", build_iso(dir, boot_line("SCUS_123.45")));
    write_bytes(dir / "none.iso", build_iso(dir, boot_line("MAIN.EXE")));
    write_bytes(dir / "blank.img", std::vector<u8>(40000, 0));
    write_track_chd(dir / "nofs.chd", generated_disc_tracks(generate_disc().bin));
    // Whose serial decides the region: Own for the serial on the disc, Asked for the one passed
    // in, None when the image cannot be opened.
    enum class Region { Own, Asked, None };
    struct Case {
        fs::path image;
        Region region;
    };
    // The three Asked images differ in why they have no serial: none.iso has a volume whose boot
    // file names none, blank.img has no volume, and nofs.chd opens as a CHD without a file system.
    // missing.iso is never written.
    const Case cases[] = {
        {own.iso, Region::Own},           {own.cue, Region::Own},          {own.chd, Region::Own},
        {dir / "none.iso", Region::Asked}, {dir / "blank.img", Region::Asked}, {dir / "nofs.chd", Region::Asked},
        {dir / "missing.iso", Region::None},
    };
    struct Asked {
        std::string serial, region;
    };
    // Covers no serial at all, a lower-case one, an upper-case one and one whose prefix has no
    // region. Each is used both to identify and to ask, giving 16 pairs for every image.
    const Asked asked[] = {{"", ""}, {"sces-00001", "PAL"}, {"SLPS-00001", "NTSC-J"}, {"ABCD-00001", ""}};
    for (const auto &c : cases)
        for (const Asked &given : asked) {
            const DiscIdentity id = identify(c.image, given.serial);
            for (const Asked &a : asked) {
                // The serial used for the identification plays no part in the wanted region. If a
                // region worked out from it stuck to the result, the pairs where the two serials
                // differ would fail.
                const std::string want = c.region == Region::Own ? "NTSC-U" : c.region == Region::Asked ? a.region : "";
                EXPECT_EQ(disc_region_for(id, a.serial), want)
                    << c.image.filename() << " identified with '" << given.serial << "', asked with '" << a.serial << "'";
                // Ties the rule to the identification itself: asking an existing result and
                // identifying afresh with the asked serial must agree, or a session could show
                // another region than the launch check.
                EXPECT_EQ(identify(c.image, a.serial).region, want) << c.image.filename() << " asked with '" << a.serial;
            }
        }
}

TEST(DiscIdentity, VolumeDescriptorIsLookedForAtTheRawThenTheCookedPlace)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    struct Case {
        const char *name;
        std::size_t size;
        std::vector<std::size_t> descriptors;
        bool found;
        const char *volume;
    };
    // The raw place is 16 * 2352 + 24 = 37,656 and the cooked one 16 * 2048 = 32,768. Adding the
    // 2048 bytes of the descriptor gives the smallest usable sizes, 39,704 and 34,816; one byte
    // less and that place is not accepted. When both hold a descriptor, the raw one is taken.
    const Case cases[] = {
        {"cooked, smallest", 34816, {32768}, true, "AT 32768"},
        {"cooked, one byte short", 34815, {32768}, false, ""},
        {"raw place needs 39704 bytes", 39703, {37656}, false, ""},
        {"raw place", 39704, {37656}, true, "AT 37656"},
        {"raw place wins", 39704, {37656, 32768}, true, "AT 37656"},
        {"cooked place in a raw-sized file", 39704, {32768}, true, "AT 32768"},
    };
    for (const auto &c : cases) {
        std::vector<u8> image(c.size, 0);
        // Each descriptor carries its own offset as the volume name, so volume_id tells which of
        // the two places was read.
        for (const std::size_t at : c.descriptors)
            put_bytes(image, at, volume_descriptor("AT " + std::to_string(at)));
        write_bytes(dir / "probe.img", image);
        const DiscIdentity id = identify(dir / "probe.img", "SCES-00001");
        EXPECT_TRUE(id.opened) << c.name;
        EXPECT_EQ(id.iso_header_found, c.found) << c.name;
        EXPECT_EQ(id.volume_id, c.volume) << c.name;
        EXPECT_EQ(id.message, c.found ? "" : "No ISO9660 CD001 header was found at the standard PS1 disc locations.")
            << c.name;
        EXPECT_EQ(id.region, "PAL") << c.name << ": the region of the expected serial";
    }

    // A raw image whose sector 16 is damaged, with a descriptor at byte 32,768 as well.
    std::vector<u8> raw = raw_from_iso(build_iso(dir, boot_line("SCUS_123.45")));
    // Byte 0 of a descriptor is its type and "CD001" starts at byte 1, so this spoils the first
    // letter of the signature at the raw place and the probe has to go on to the cooked one.
    raw[37656 + 1] = 'X';
    // In the raw image this range lies in sectors 13 and 14, inside the system area in front of
    // the volume descriptors, so neither the directory nor SYSTEM.CNF is overwritten.
    put_bytes(raw, 32768, volume_descriptor("SECOND PLACE"));
    write_bytes(dir / "damaged.bin", raw);
    const DiscIdentity id = identify(dir / "damaged.bin");
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_EQ(id.volume_id, "SECOND PLACE");
    EXPECT_EQ(id.serial, "SCUS-12345") << "found by the scan of the image";
}

TEST(DiscIdentity, EachIdentificationSentenceFromAFixtureThatCausesIt)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const auto iso = build_iso(dir, boot_line("SCUS_123.45"));
    // The hunks hold 8 sectors each, so hunk 30 begins at sector 240. A larger volume could have
    // its own files there, and the CHD would fail earlier, with another sentence.
    ASSERT_LT(iso.size() / 2048, 240u) << "the broken hunk must lie past the volume's own sectors";

    write_text(dir / "garbage.chd", std::string(4096, 'x'));
    write_track_chd(dir / "nofs.chd", generated_disc_tracks(generate_disc().bin));
    // Hunk 30 holds sectors 240..247: inside the scan, past sector 16 and SYSTEM.CNF.
    write_track_chd(dir / "scan.chd", {data_track(raw_from_iso(padded(iso, 400)))}, 30);
    // Hunk 1024 holds sectors 8192..8199: past the scan, reached only by the CRC-32.
    write_track_chd(dir / "crc.chd", {data_track(raw_from_iso(padded(iso, 8200)))}, 1024);
    // Neither lost.bin nor any other file by that stem is written, so there is nothing to fall
    // back to and the image does not open.
    write_text(dir / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    write_bytes(dir / "blank.img", std::vector<u8>(40000, 0));
    write_bytes(dir / "odd.bin", raw_from_iso(iso));
    // The track is declared with 2336-byte sectors while odd.bin holds 2352-byte ones. Mounting
    // the TOC fails, yet the serial is read and the CRC-32 computed, which shows that these steps
    // do not depend on the mount.
    write_text(dir / "odd.cue", "FILE \"odd.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");

    // The message comes together with the facts that must still hold: a late failure does not wipe
    // what earlier steps found, so scan.chd and crc.chd keep their serial, header and TOC.
    struct Case {
        const char *file;
        bool compute_crc;
        std::string message;
        bool opened, header, toc, crc;
        std::string serial, region;
    };
    const std::string lost = "The cue sheet \"lost.cue\" references files that are not next to it: \"lost.bin\".";
    const Case cases[] = {
        {"garbage.chd", true, "Could not open or decode the CHD disc image.", false, false, false, false, "", ""},
        {"nofs.chd", true, "No ISO9660 CD001 header was found in the CHD data track.", true, false, true, false, "",
         "PAL"},
        {"scan.chd", false, "The CHD header is present, but its data track could not be scanned.", true, true, true,
         false, "SCUS-12345", "NTSC-U"},
        {"crc.chd", true, "The CHD opened, but a raw sector could not be decoded.", true, true, true, false,
         "SCUS-12345", "NTSC-U"},
        {"lost.cue", true, lost, false, false, false, false, "", ""},
        {"missing.iso", true, "Could not open the disc image or its CUE-referenced BIN file.", false, false, false,
         false, "", ""},
        {"blank.img", true, "No ISO9660 CD001 header was found at the standard PS1 disc locations.", true, false, true,
         false, "", "PAL"},
        {"odd.cue", true, "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).",
         true, true, false, true, "SCUS-12345", "NTSC-U"},
    };
    for (const auto &c : cases) {
        // The expected serial is PAL and the volume's own is NTSC-U, so the region shows its
        // source: PAL for an opened image without a serial of its own, NTSC-U where the disc names
        // one, nothing where the image did not open.
        const DiscIdentity id = identify(dir / c.file, "sced-00001", c.compute_crc);
        EXPECT_EQ(id.message, c.message) << c.file;
        EXPECT_EQ(id.opened, c.opened) << c.file;
        EXPECT_EQ(id.iso_header_found, c.header) << c.file;
        EXPECT_EQ(id.toc_mounted, c.toc) << c.file;
        EXPECT_EQ(id.crc_computed, c.crc) << c.file;
        EXPECT_EQ(id.serial, c.serial) << c.file;
        EXPECT_EQ(id.region, c.region) << c.file;
    }
    // The TOC facts stand whatever the later steps met.
    const DiscIdentity crc = identify(dir / "crc.chd", "", true);
    // The image was padded to 8200 sectors, 8 beyond the 8192 that make up the first 16 MiB. The
    // lead-out counts them all, although the last hunk cannot be decoded.
    EXPECT_EQ(crc.leadout_lba, 8200u);
    EXPECT_EQ(crc.toc_fingerprint, fingerprint_of("tracks=1\nleadout=8200\nt=1,a=0,start=0,pregap=0\n"));
    // The expected serial equals the disc's own boot serial here and is still reported as not
    // found, because a scan that broke off gives no answer to the search.
    EXPECT_FALSE(identify(dir / "scan.chd", "SCUS-12345").expected_serial_found) << "the scan did not finish";
}

TEST(DiscIdentity, ReaderWithoutTracksFingerprintsOneTrack)
{
    // Never opened, so it has no track list. The fingerprint then falls back to a single data
    // track starting at 0, with a lead-out of 0, instead of an empty layout.
    PS1::ISOReader unopened;
    ASSERT_EQ(unopened.TrackCount(), 0u);
    EXPECT_EQ(disc_toc_fingerprint(unopened), fingerprint_of("tracks=1\nleadout=0\nt=1,a=0,start=0,pregap=0\n"));
}

TEST(DiscIdentity, Crc32OfThePlainDataFileOrOfEveryRawSector)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const DiscSet set = make_disc_set(dir, "crc", build_iso(dir, boot_line("SCUS_123.45")));
    struct Case {
        fs::path path;
        u32 crc;
    };
    // The CRC-32 depends on the form of the image: the .iso is hashed over its 2048-byte sectors,
    // the cue and the CHD over the raw 2352-byte ones. One disc thus has two valid values, and the
    // one to compare with must fit the form.
    const Case cases[] = {{set.iso, zlib_crc(set.cooked)}, {set.cue, zlib_crc(set.raw)}, {set.chd, zlib_crc(set.raw)}};
    for (const auto &c : cases) {
        const DiscIdentity id = identify_disc(c.path, "", c.crc, true, true, nullptr);
        EXPECT_TRUE(id.crc_computed) << c.path;
        EXPECT_EQ(id.crc32, c.crc) << c.path;
        EXPECT_TRUE(id.crc_check_requested && id.crc_matches) << c.path;
        // Flipping the lowest bit guarantees a value that differs from the right one, whatever the
        // CRC is.
        const DiscIdentity wrong = identify_disc(c.path, "", c.crc ^ 1, true, true, nullptr);
        EXPECT_FALSE(wrong.crc_matches) << c.path;
        // A requested check without the computation does nothing: crc32 stays 0 and crc_matches
        // false, so a caller must look at crc_computed before it reads a mismatch into that.
        const DiscIdentity not_asked = identify_disc(c.path, "", c.crc, true, false, nullptr);
        EXPECT_FALSE(not_asked.crc_computed || not_asked.crc_matches) << c.path;
        EXPECT_EQ(not_asked.crc32, 0u) << c.path;
        // The reverse case: the value is computed but, with no check requested, crc_matches stays
        // false even though the passed CRC is the right one.
        const DiscIdentity unchecked = identify_disc(c.path, "", c.crc, false, true, nullptr);
        EXPECT_TRUE(unchecked.crc_computed && !unchecked.crc_check_requested && !unchecked.crc_matches) << c.path;
    }
    // A data file larger than one 1 MiB chunk.
    std::vector<u8> big = padded(set.cooked, 1200);
    // 1200 sectors are 2,457,600 bytes, two full chunks of 1 MiB and a partial third. The changed
    // byte is the very last one, so the value is right only if the short last chunk is hashed to
    // its end.
    big[big.size() - 1] = 0x5A;
    write_bytes(dir / "big.iso", big);
    EXPECT_EQ(identify(dir / "big.iso", "", true).crc32, zlib_crc(big));
}

TEST(DiscIdentity, NetplayChecksInOrderWithTheirTexts)
{
    // A disc that passes the TOC and cue rules but breaks the other three rules of the expectation
    // below. Each case then repairs or breaks one thing, and the text shows which rule was reached
    // first.
    DiscIdentity mounted;
    mounted.toc_mounted = true;
    mounted.uses_cue = true;
    mounted.track_count = 1;
    mounted.leadout_lba = 1000;
    mounted.toc_fingerprint = std::string(64, 'a');

    NetplayDiscExpect all;
    all.require_cue = true;
    all.required_tracks = 2;
    all.has_required_leadout_lba = true;
    all.required_leadout_lba = 2000;
    all.required_disc_fp = std::string(64, 'b');

    struct Case {
        const char *name;
        DiscIdentity id;
        NetplayDiscExpect expect;
        std::string message;
    };
    // The identity is taken by value, so a case changes its own copy and the shared base stays as
    // it is for the next one. The helper for expectations works the same way.
    auto with = [](DiscIdentity id, auto change) {
        change(id);
        return id;
    };
    auto expecting = [](NetplayDiscExpect e, auto change) {
        change(e);
        return e;
    };
    // The order is TOC, cue, track count, lead-out, fingerprint, and the first broken rule gives
    // the text. To reach a later rule, the earlier ones have to be met or switched off: the
    // fingerprint case sets required_tracks to 0 and the lead-out to the disc's own 1000. A
    // negative track count, as in the last case, also means no requirement.
    const Case cases[] = {
        {"TOC not mounted comes first", with(mounted, [](auto &i) { i.toc_mounted = false; }), all,
         "Disc TOC could not be opened for netplay."},
        {"a bare file", with(mounted, [](auto &i) { i.uses_cue = false; }), all,
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"a cue that fell back", with(mounted, [](auto &i) { i.fell_back = true; }), all,
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"a CHD passes the cue rule", with(mounted, [](auto &i) { i.uses_cue = false, i.is_chd = true; }), all,
         "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"tracks", mounted, all, "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"lead-out", mounted, expecting(all, [](auto &e) { e.required_tracks = 1; }),
         "Disc lead-out LBA 1000 != required 2000."},
        {"fingerprint", mounted, expecting(all, [](auto &e) { e.required_tracks = 0, e.required_leadout_lba = 1000; }),
         "Disc TOC fingerprint does not match this build's required dump."},
        {"all met", with(mounted, [&](auto &i) { i.track_count = 2, i.leadout_lba = 2000, i.toc_fingerprint = all.required_disc_fp; }),
         all, ""},
        {"nothing required", mounted,
         expecting(NetplayDiscExpect{}, [](auto &e) { e.required_tracks = -3; }), ""},
    };
    for (const auto &c : cases) {
        DiscIdentity id = c.id;
        id.netplay_ok = false;
        // The leftover text and the false flag prove that the check writes both results itself: a
        // passing disc must clear the old message and set netplay_ok.
        id.netplay_message = "stale";
        apply_netplay_disc_expect(id, c.expect);
        EXPECT_EQ(id.netplay_message, c.message) << c.name;
        EXPECT_EQ(id.netplay_ok, c.message.empty()) << c.name;
    }
}

TEST(DiscIdentity, RequireCueThroughTheDiscPathResolution)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const DiscSet set = make_disc_set(dir, "net", build_iso(dir, boot_line("SCUS_123.45")));
    // A directory of its own, so that no cue lies next to alone.bin and none can be found as its
    // owner.
    fs::create_directories(dir / "bare");
    write_bytes(dir / "bare" / "alone.bin", set.raw);
    write_bytes(dir / "fallback.bin", set.raw);
    // The cue names a missing file, but fallback.bin beside it has the same stem and is opened in
    // its place. That is enough to identify the disc, not to satisfy require_cue, since the track
    // layout of the cue was not used.
    write_text(dir / "fallback.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    NetplayDiscExpect expect;
    expect.require_cue = true;
    struct Case {
        fs::path path;
        bool ok;
    };
    const Case cases[] = {
        {set.bin, true}, {set.cue, true}, {set.chd, true}, {set.iso, false}, {dir / "bare" / "alone.bin", false},
        {dir / "fallback.cue", false},
    };
    for (const auto &c : cases) {
        const DiscIdentity id = identify_disc(c.path, "", 0, false, false, &expect);
        EXPECT_EQ(id.netplay_ok, c.ok) << c.path;
    }
    // The fallback image opens and gives its serial, so the refusal in the loop above comes from
    // the netplay rule and not from a failed read.
    const DiscIdentity fell = identify_disc(dir / "fallback.cue", "", 0, false, false, &expect);
    EXPECT_TRUE(fell.fell_back && fell.opened);
    EXPECT_EQ(fell.serial, "SCUS-12345");
}

TEST_F(NetplayGlobals, PerDiscFingerprintByUpperCaseStem)
{
    g_netplay_disc_expect.require_cue = true;
    g_netplay_disc_expect.required_tracks = 3;
    g_netplay_disc_expect.required_disc_fp = "game-wide";
    // Asked before any per-disc entry exists, so the game-wide fingerprint applies.
    EXPECT_EQ(netplay_expect_for_disc("/x/disc2.cue").required_disc_fp, "game-wide");
    g_disc_netplay_fps["DISC2"] = "for disc 2";
    // Directory, extension and letter case vary, and all three paths lead to the key DISC2. Keys
    // in the map must be upper case without an extension to be found. Only the fingerprint is
    // replaced; the cue and track rules still come from the game-wide expectation.
    for (const char *path : {"/x/disc2.cue", "/y/Disc2.chd", "DISC2.bin"}) {
        const NetplayDiscExpect e = netplay_expect_for_disc(path);
        EXPECT_EQ(e.required_disc_fp, "for disc 2") << path;
        EXPECT_TRUE(e.require_cue);
        EXPECT_EQ(e.required_tracks, 3);
    }
    EXPECT_EQ(netplay_expect_for_disc("/x/disc1.cue").required_disc_fp, "game-wide");
    // Removing the last extension leaves "disc2.part", which becomes DISC2.PART and does not match
    // the entry for DISC2.
    EXPECT_EQ(netplay_expect_for_disc("/x/disc2.part.cue").required_disc_fp, "game-wide") << "last extension only";
}
