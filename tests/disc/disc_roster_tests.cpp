// The disc-set roster, serial keys and lists, the judged serial, and the content identities: the
// content digest and the check against accepted digests and TOC fingerprints.
#include "disc/disc_roster.h"

#include "identity_fixtures.h"

using namespace disc_test;
using namespace QuillfernV4;

namespace {

using Paths = std::vector<fs::path>;

// For tests that fill the program-wide disc tables. These outlive a test, so they are emptied
// before it, against leftovers from an earlier one, and after it, so that its entries do not reach
// the next.
class DiscSetTables : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        g_disc_metadata_roster.clear();
        g_route_disc_serials.clear();
        g_program_discs.clear();
        // Both functions return a reference to the stored list, so this empties the list itself
        // and not a copy.
        required_disc_sha256().clear();
        required_disc_fps().clear();
    }
};

// The same two-track disc as a CHD and as a cue sheet over a data-track file and an audio-track
// file.
struct TwoTrackDisc {
    fs::path chd, cue;
    // The bytes of the two track files, kept so that a test can work out the expected digests
    // without reading the images back.
    std::vector<u8> data, audio;
};

TwoTrackDisc make_two_track_disc(const fs::path &dir)
{
    TwoTrackDisc d;
    d.data = raw_from_iso(build_iso(dir, boot_line("SCUS_123.45")));
    const CdTrack audio = audio_track(75);
    d.audio = audio.data;
    d.chd = dir / "two.chd";
    d.cue = dir / "two.cue";
    // The CHD and the two track files are made from the same bytes, so the two forms differ in
    // container alone and must yield the same layout fingerprint.
    write_track_chd(d.chd, {data_track(d.data), audio});
    write_bytes(dir / "two (Track 1).bin", d.data);
    write_bytes(dir / "two (Track 2).bin", d.audio);
    write_text(d.cue, "FILE \"two (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"two (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    return d;
}

// Returns the digest, or an empty string on failure, and checks that the return value agrees with
// it. An empty path is the exception: it must succeed and give an empty digest. The output starts
// as "stale" so that a failure which left it unchanged would be noticed.
std::string content_sha256(const fs::path &path, std::string *error = nullptr)
{
    std::string hex = "stale";
    const bool ok = disc_content_sha256(path, hex, error);
    EXPECT_EQ(ok, !hex.empty() || path.empty()) << path;
    return hex;
}

} // namespace

TEST(DiscRoster, IndexBySameFileThenByStem)
{
    const Paths roster = {"/g/Disc 1.cue", "/g/Disc 2.cue"};
    EXPECT_EQ(disc_roster_index(roster, "/g/Disc 2.bin"), 1);
    EXPECT_EQ(disc_roster_index(roster, "/g/sub/../Disc 2.chd"), 1);
    // No entry lies in this folder, so the stem decides, without regard to case or extension.
    EXPECT_EQ(disc_roster_index(roster, "/elsewhere/DISC 2.CHD"), 1);
    EXPECT_EQ(disc_roster_index(roster, "/g/Disc 3.cue"), -1);
    EXPECT_EQ(disc_roster_index(roster, ""), -1);
    EXPECT_EQ(disc_roster_index({}, "/g/Disc 1.cue"), -1);

    // The same file wins over an earlier entry of the same stem.
    const Paths stems = {"/a/GAME.cue", "/b/game.cue"};
    EXPECT_EQ(disc_roster_index(stems, "/b/game.bin"), 1);
    // Neither entry is the same file, and both stems equal "game" once case is ignored, so the
    // first one wins.
    EXPECT_EQ(disc_roster_index(stems, "/c/Game.iso"), 0);
    // This lookup ignores folders, so the path that gave 1 above gives 0 here. The two functions
    // are not interchangeable when stems repeat.
    EXPECT_EQ(roster_index_for_disc(stems, "/b/game.bin"), 0) << "the stem alone";
    EXPECT_EQ(roster_index_for_disc(stems, "/z/other.bin"), -1);
    EXPECT_EQ(roster_index_for_disc(stems, ""), -1);

    // A relative path is taken against the working folder.
    EXPECT_EQ(disc_roster_index({fs::current_path() / "rel" / "d.cue", "/x/y.cue"}, "rel/d.bin"), 0);
}

TEST(DiscRoster, SerialKeys)
{
    struct Case {
        const char *text, *key;
    };
    // The rows fit one rule: given at least four letters and then five digits, the key is the
    // first four letters, a dash and the first five digits, with separators skipped. So "slus
    // 000.01 (v1.1)" gives SLUS-00001, the digits of v1.1 coming too late to count. "SCUS1234" has
    // one digit too few and "1234-56789" has no letters, so such texts are merely upper-cased.
    const Case cases[] = {
        {"scus_123.45", "SCUS-12345"}, {"SCUS-12345", "SCUS-12345"}, {"ABCDE12345", "ABCD-12345"},
        {"abc-12", "ABC-12"},          {"SCUS1234", "SCUS1234"},     {"slus 000.01 (v1.1)", "SLUS-00001"},
        {"SCUS12345678", "SCUS-12345"}, {"ABCDEF1234", "ABCDEF1234"}, {"", ""},
        {"1234-56789", "1234-56789"},  {"odd name", "ODD NAME"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(disc_roster_serial_key(c.text), c.key) << c.text;
}

TEST(DiscRoster, SerialListForThePlayer)
{
    // A blank entry disappears along with its separator. Text that forms no serial keeps its case
    // here, whereas its key above is "ODD NAME".
    EXPECT_EQ(disc_roster_serial_list({"scus_123.45", "", "odd name"}), "SCUS-12345, odd name");
    EXPECT_EQ(disc_roster_serial_list({"sles-00001", "SLES_000.02"}), "SLES-00001, SLES-00002");
    EXPECT_EQ(disc_roster_serial_list({"", ""}), "");
    EXPECT_EQ(disc_roster_serial_list({}), "");
}

TEST(DiscRoster, ProgramSubset)
{
    const Paths roster = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
    // Disc numbers count from 1, so 2 picks the second entry, and 5 is dropped because the roster
    // has three.
    EXPECT_EQ(disc_roster_program_subset(roster, {2, 5}), (Paths{"/d/2.cue"}));
    // An empty list stands for the whole roster, not for no discs.
    EXPECT_EQ(disc_roster_program_subset(roster, {}), roster);
    // The order and the repeats of the list are kept, while 0 and -1 are dropped as out of range.
    EXPECT_EQ(disc_roster_program_subset(roster, {3, 0, -1, 1, 3}), (Paths{"/d/3.cue", "/d/1.cue", "/d/3.cue"}));
    EXPECT_EQ(disc_roster_program_subset({}, {1}), Paths{});
}

// The answer is the serial at the disc's roster index, the fallback, or nothing. The serials run
// parallel to the roster and are indexed from 0, while the program list counts from 1, so {1}
// covers disc1 and leaves disc2 to the fallback.
TEST(DiscRoster, ExpectedSerial)
{
    const Paths roster = {"/d/disc1.cue", "/d/disc2.cue"};
    const std::vector<std::string> serials = {"SCUS-00001", "SCUS-00002"};
    EXPECT_EQ(disc_roster_expected_serial(roster, serials, {1}, "/d/disc2.cue", "FALLBACK"), "FALLBACK")
        << "a disc of the set that this program does not boot";
    EXPECT_EQ(disc_roster_expected_serial(roster, serials, {1}, "/d/disc1.bin", "FALLBACK"), "SCUS-00001");
    EXPECT_EQ(disc_roster_expected_serial(roster, serials, {1}, "/d/other.cue", "FALLBACK"), "")
        << "a disc outside the roster";
    // With no program list disc2 counts as one of the program's discs, so its own serial replaces
    // the fallback seen in the first check.
    EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/d/disc2.cue", "FALLBACK"), "SCUS-00002");
    EXPECT_EQ(disc_roster_expected_serial(roster, {}, {1}, "/d/disc2.cue", "FALLBACK"), "FALLBACK")
        << "no route serials";
    // The blank at index 1 is returned as it stands; the fallback does not fill in for it.
    EXPECT_EQ(disc_roster_expected_serial(roster, {"SCUS-00001", ""}, {}, "/d/disc2.cue", "FALLBACK"), "");
    EXPECT_EQ(disc_roster_expected_serial(roster, {"SCUS-00001"}, {}, "/d/disc2.cue", "FALLBACK"), "")
        << "a roster index past the serial list";
}

TEST_F(DiscSetTables, SerialForListJudgement)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    // The boot line names MAIN.EXE, which gives no serial, while ID.TXT mentions two. A serial can
    // therefore come only from searching the image for the route serials.
    write_bytes(dir / "noserial.iso",
                build_iso(dir, boot_line("MAIN.EXE"), {{"ID.TXT", "product SLUS_999.99 and SCUS_000.01"}}));
    const fs::path disc = dir / "noserial.iso";
    const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
    // The later checks change one of these conditions at a time, so they mean something only if
    // the starting identity meets them all.
    ASSERT_TRUE(id.opened && id.iso_header_found && id.serial.empty());

    EXPECT_EQ(serial_for_list_judgement(disc, id), "") << "no route serials";
    // The blank entry is skipped, and "slus-99999" is found although the image spells it
    // SLUS_999.99.
    g_route_disc_serials = {"", "slus-99999", "SCUS-00001"};
    EXPECT_EQ(serial_for_list_judgement(disc, id), "SLUS-99999") << "the first route serial found, upper-cased";
    g_route_disc_serials = {"SCES-00002"};
    EXPECT_EQ(serial_for_list_judgement(disc, id), "");

    // Puts back a route serial that the image does contain, so that the empty results below come
    // from the condition changed in each and not from a failed search.
    g_route_disc_serials = {"slus-99999"};
    // The roster names a .cue and the disc is an .iso; the shared folder and stem are enough to
    // make it a roster disc.
    g_disc_metadata_roster = {dir / "noserial.cue"};
    EXPECT_EQ(serial_for_list_judgement(disc, id), "") << "a disc of the roster keeps its own serial";
    g_disc_metadata_roster.clear();
    DiscIdentity given = id;
    given.expected_serial_given = true;
    EXPECT_EQ(serial_for_list_judgement(disc, given), "");
    DiscIdentity headerless = id;
    headerless.iso_header_found = false;
    EXPECT_EQ(serial_for_list_judgement(disc, headerless), "");
    DiscIdentity with_serial = id;
    // A serial of the disc's own is returned directly, even though the route serial could be found
    // in the image.
    with_serial.serial = "SCES-11111";
    EXPECT_EQ(serial_for_list_judgement(disc, with_serial), "SCES-11111");
}

TEST(DiscContent, DigestOfTheDataFileOrOfEveryRawSector)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const DiscSet set = make_disc_set(dir, "one", build_iso(dir, boot_line("SCUS_123.45")));
    // The digest covers the bytes as stored, so the cooked and raw images of one disc have
    // different digests.
    EXPECT_EQ(content_sha256(set.iso), sha256_hex(set.cooked));
    EXPECT_EQ(content_sha256(set.cue), sha256_hex(set.raw));
    EXPECT_EQ(content_sha256(set.bin), sha256_hex(set.raw));
    EXPECT_EQ(content_sha256(set.chd), sha256_hex(set.raw)) << "a one-file disc: the CHD's sectors are the file";
    EXPECT_EQ(content_sha256(""), "");

    const TwoTrackDisc two = make_two_track_disc(dir);
    const DiscIdentity chd = identify_disc(two.chd, "", 0, false, false, nullptr);
    const DiscIdentity cue = identify_disc(two.cue, "", 0, false, false, nullptr);
    ASSERT_TRUE(chd.toc_mounted && cue.toc_mounted);
    EXPECT_EQ(chd.track_count, 2);
    EXPECT_EQ(chd.toc_fingerprint, cue.toc_fingerprint);
    // Expected bytes for the CHD: both tracks joined in track order. The cue's digest covers the
    // data file alone, so one disc has two digests here, and a list meant to accept both forms has
    // to hold both.
    std::vector<u8> all = two.data;
    all.insert(all.end(), two.audio.begin(), two.audio.end());
    EXPECT_EQ(content_sha256(two.chd), sha256_hex(all));
    EXPECT_EQ(content_sha256(two.cue), sha256_hex(two.data));
    EXPECT_NE(content_sha256(two.chd), content_sha256(two.cue));
}

TEST(DiscContent, DigestFailures)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const auto iso = build_iso(dir, boot_line("SCUS_123.45"));
    // Without a CHD header this fails at the start of decoding. broken.chd opens and fails
    // partway, which is why the two messages differ.
    write_text(dir / "garbage.chd", std::string(4096, 'x'));
    write_track_chd(dir / "broken.chd", {data_track(raw_from_iso(padded(iso, 400)))}, 30);
    // The error must name the missing data file, not the cue that was asked for.
    write_text(dir / "lost.cue", "FILE \"lost data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // A folder with an image's name exists but has no bytes to hash, so it must fail like a
    // missing file.
    fs::create_directories(dir / "folder.iso");
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "garbage.chd", "cannot decode image fingerprint: " + (dir / "garbage.chd").string()},
        {dir / "broken.chd", "cannot finish decoding image fingerprint: " + (dir / "broken.chd").string()},
        {dir / "lost.cue", "cannot fingerprint image: " + (dir / "lost data.bin").string()},
        {dir / "missing.iso", "cannot fingerprint image: " + (dir / "missing.iso").string()},
        {dir / "folder.iso", "cannot fingerprint image: " + (dir / "folder.iso").string()},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(content_sha256(c.path, &error), "") << c.path;
        EXPECT_EQ(error, c.error);
        // A failure must empty the output even when no error text is wanted; otherwise a caller
        // could take the old digest for this image's.
        std::string hex = "stale";
        EXPECT_FALSE(disc_content_sha256(c.path, hex, nullptr)) << "no error text asked for";
        EXPECT_EQ(hex, "");
    }
}

TEST(DiscContent, RequiredContentRunsOnlyTheChecksThatHaveAList)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const auto iso = build_iso(dir, boot_line("SCUS_123.45"));
    const DiscSet set = make_disc_set(dir, "req", iso);
    // An ISO 9660 volume descriptor sits in sector 16, at byte 32768 of a cooked image. At 40000
    // bytes this file reaches past it, so it lacks a volume because of its content and not its
    // length.
    const std::vector<u8> blank(40000, 7);
    write_bytes(dir / "blank.img", blank);
    // The layout reads fine, the content cannot be read whole.
    write_track_chd(dir / "broken.chd", {data_track(raw_from_iso(padded(iso, 400)))}, 30);
    const std::string layout = identify_disc(set.cue, "", 0, false, false, nullptr).toc_fingerprint;
    const std::string broken_layout = identify_disc(dir / "broken.chd", "", 0, false, false, nullptr).toc_fingerprint;
    const std::string digest = sha256_hex(set.raw);

    // A check that passes must leave the error text alone, so this marker has to survive the
    // successful calls below.
    std::string error = "untouched";
    EXPECT_TRUE(required_disc_content_matches(set.cue, {}, &error, {}));
    EXPECT_TRUE(required_disc_content_matches("", {}, &error, {}));
    EXPECT_EQ(error, "untouched");

    // Digests only: the disc reader is never asked, so an image without any volume passes on its
    // digest alone.
    EXPECT_TRUE(required_disc_content_matches(dir / "blank.img", {sha256_hex(blank)}, &error, {}));
    // The list holds alternatives: the first entry does not match, the second does, and that is
    // enough.
    EXPECT_TRUE(required_disc_content_matches(set.bin, {"0", digest}, &error, {}));
    // Fingerprints only: the content is never hashed, so a CHD whose sectors cannot all be decoded
    // passes on its layout alone.
    EXPECT_TRUE(required_disc_content_matches(dir / "broken.chd", {}, &error, {broken_layout}));
    EXPECT_TRUE(required_disc_content_matches(set.chd, {}, &error, {layout}));
    EXPECT_TRUE(required_disc_content_matches(set.cue, {digest}, &error, {layout}));
    EXPECT_EQ(error, "untouched");

    const std::string unverifiable_layout =
        "Cannot verify the required original disc layout. Select the original supported disc image.";
    struct Case {
        const char *name;
        fs::path path;
        std::vector<std::string> digests, fingerprints;
        std::string error;
    };
    // The layout is checked before the content: a row with both lists and no path gets the layout
    // message. "content unreadable" and "other content" pass on layout and fail on the digest, the
    // first adding the read error and the second the digest it found. The last row offers 63 of
    // the 64 digits, so a matching prefix is not accepted.
    const Case cases[] = {
        {"no path, layout", "", {digest}, {layout}, unverifiable_layout},
        {"no volume", dir / "blank.img", {}, {layout}, unverifiable_layout},
        {"missing image", dir / "missing.cue", {}, {layout}, unverifiable_layout},
        {"other layout", set.cue, {digest}, {std::string(64, 'f')},
         "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods."},
        {"no path, content", "", {digest}, {},
         "Cannot verify the required original disc. Select the original supported disc image."},
        {"content unreadable", dir / "broken.chd", {digest}, {broken_layout},
         "Cannot verify the required original disc. cannot finish decoding image fingerprint: " +
             (dir / "broken.chd").string()},
        {"other content", set.iso, {digest}, {layout},
         "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
             sha256_hex(set.cooked)},
        {"digests compare whole", set.cue, {digest.substr(0, 63)}, {},
         "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " + digest},
    };
    for (const auto &c : cases) {
        // Emptied so that the message of an earlier row cannot satisfy this one.
        error.clear();
        EXPECT_FALSE(required_disc_content_matches(c.path, c.digests, &error, c.fingerprints)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(required_disc_content_matches(c.path, c.digests, nullptr, c.fingerprints)) << c.name;
    }
}

TEST_F(DiscSetTables, RequiredOriginalDiscUsesTheBuildLists)
{
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
    const DiscSet set = make_disc_set(dir, "orig", build_iso(dir, boot_line("SCUS_123.45")));
    std::string error;
    EXPECT_TRUE(required_original_disc_matches(set.iso, &error)) << "a setup host requires nothing";
    // The accepted digest is that of the raw sectors. The cue leads to those bytes and passes; the
    // cooked image of the same disc does not.
    required_disc_sha256() = {sha256_hex(set.raw)};
    EXPECT_TRUE(required_original_disc_matches(set.cue, &error));
    EXPECT_FALSE(required_original_disc_matches(set.iso, &error));
    // Emptied so that the next refusal can come from the layout alone; this digest would have
    // accepted the CHD, whose sectors equal the raw file.
    required_disc_sha256().clear();
    required_disc_fps() = {std::string(64, '0')};
    EXPECT_FALSE(required_original_disc_matches(set.chd, &error));
    EXPECT_EQ(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
}
