/*
 * Checks how resolve_disc_path turns a chosen path into the path to mount and the path that holds
 * the data. A test writes image and cue files into its scratch folder, resolves a path and
 * compares the DiscPathResolution fields, often with the exact text meant for the player. The
 * cases run from paths left alone, through cues that are usable or own a chosen track file, to
 * cues replaced by a sibling image or not usable. The image files are zero-filled, so the outcomes
 * rest on names, folder listings and cue text.
 */
#include "disc/disc_path.h"

#include "test_support.h"

using namespace disc_test;
using namespace QuillfernV4;

namespace {

struct DiscPathFixture : ::testing::Test {
    fs::path dir;
    void SetUp() override { dir = scratch_dir(); }
    // One raw CD sector of zeros, 2352 bytes, which is the sector size the cues declare for their
    // data tracks.
    void touch(const std::string &name) { write_bytes(dir / name, std::vector<unsigned char>(2352)); }
    void cue(const std::string &name, const std::string &text) { write_text(dir / name, text); }
};

// One file per track. Track 2 keeps its pregap in its file, so INDEX 01 lies two seconds, or 150
// sectors, in. The one-sector files the tests create are shorter than that, so these tests also
// need resolving to accept a cue without checking its index positions against file sizes.
const char *kThreeTrackCue = "FILE \"Game (Track 1).bin\" BINARY\n"
                             "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                             "FILE \"Game (Track 2).bin\" BINARY\n"
                             "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                             "FILE \"Game (Track 3).bin\" BINARY\n"
                             "  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";

// The pass-through result: three paths equal to the input, no flag set and nothing to tell the
// player.
void expect_untouched(const DiscPathResolution &r, const fs::path &path)
{
    EXPECT_EQ(r.requested_path, path);
    EXPECT_EQ(r.mount_path, path);
    EXPECT_EQ(r.data_path, path);
    EXPECT_FALSE(r.uses_cue);
    EXPECT_FALSE(r.owning_cue_found);
    EXPECT_FALSE(r.fell_back);
    EXPECT_TRUE(r.explanation.empty());
}

} // namespace

TEST_F(DiscPathFixture, ChdAndUnknownExtensionsMountAsTheyAre)
{
    touch("disc.chd");
    touch("disc.cue"); // a namesake cue does not matter for a CHD
    touch("disc.xyz");
    expect_untouched(resolve_disc_path(dir / "disc.chd"), dir / "disc.chd");
    // Only disc.chd was created, so on a case-sensitive file system this path names no file. It
    // still comes back as spelled: passing a path through does not need the file to exist.
    expect_untouched(resolve_disc_path(dir / "DISC.CHD"), dir / "DISC.CHD");
    expect_untouched(resolve_disc_path(dir / "disc.xyz"), dir / "disc.xyz");
}

TEST_F(DiscPathFixture, UsableCueWithAudioFirstPointsDataAtTheDataTrack)
{
    touch("audio.bin");
    touch("data.bin");
    // Audio comes first so that taking the first FILE as the data would fail the data_path check.
    // The names are unquoted, which the cue reader must accept too.
    cue("disc.cue", "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                    "FILE data.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "disc.cue");
    EXPECT_TRUE(r.uses_cue);
    EXPECT_FALSE(r.fell_back);
    EXPECT_EQ(r.mount_path, dir / "disc.cue");
    EXPECT_EQ(r.data_path, dir / "data.bin");
    EXPECT_TRUE(r.explanation.empty());
}

TEST_F(DiscPathFixture, TrackFileOfMultiTrackDumpMountsItsCue)
{
    touch("Game (Track 1).bin");
    touch("Game (Track 2).bin");
    touch("Game (Track 3).bin");
    cue("Game.cue", kThreeTrackCue);
    // The chosen file is an audio track, so three paths differ here: the request stays as given,
    // the mount moves to the cue and the data moves to track 1.
    const auto r = resolve_disc_path(dir / "Game (Track 2).bin");
    EXPECT_EQ(r.requested_path, dir / "Game (Track 2).bin");
    EXPECT_EQ(r.mount_path, dir / "Game.cue");
    EXPECT_EQ(r.data_path, dir / "Game (Track 1).bin");
    EXPECT_TRUE(r.uses_cue);
    EXPECT_TRUE(r.owning_cue_found);
    EXPECT_FALSE(r.fell_back);
    EXPECT_EQ(r.explanation, "Mounting \"Game.cue\" instead of \"Game (Track 2).bin\" so the "
                             "disc's 3 tracks (including CD audio) are available.");
}

// The mount path changes here as well, but with a single track there are no further tracks to
// announce, so the explanation stays empty.
TEST_F(DiscPathFixture, SingleTrackOwningCueSwitchesSilently)
{
    touch("solo.bin");
    cue("solo.cue", "FILE solo.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "solo.bin");
    EXPECT_EQ(r.mount_path, dir / "solo.cue");
    EXPECT_TRUE(r.uses_cue);
    EXPECT_TRUE(r.owning_cue_found);
    EXPECT_TRUE(r.explanation.empty());
}

TEST_F(DiscPathFixture, NamesakeCueThatDoesNotListTheImageIsPassedOver)
{
    touch("track.bin");
    touch("other.bin");
    // This cue is usable in itself, since other.bin exists. It is passed over because sharing a
    // stem with track.bin is not ownership; the FILE lines decide.
    cue("track.cue", "FILE other.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    expect_untouched(resolve_disc_path(dir / "track.bin"), dir / "track.bin");

    // The owner has another stem and an upper-case extension, and the misleading track.cue is
    // still in the folder, so the search has to go on past it.
    cue("Album.CUE", "FILE track.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "track.bin");
    EXPECT_EQ(r.mount_path, dir / "Album.CUE");
    EXPECT_TRUE(r.owning_cue_found);
}

TEST_F(DiscPathFixture, FileNameDifferingInCaseIsUsable)
{
    touch("game.bin");
    cue("game.cue", "FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "game.cue");
    EXPECT_TRUE(r.uses_cue);
    // The path carries the spelling found on disk, not the cue's GAME.BIN, which would not open on
    // a case-sensitive file system.
    EXPECT_EQ(r.data_path, dir / "game.bin");
}

TEST_F(DiscPathFixture, MissingBinFallsBackToSiblingImage)
{
    touch("game.img");
    cue("game.cue", "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "game.cue");
    EXPECT_FALSE(r.uses_cue);
    EXPECT_TRUE(r.fell_back);
    EXPECT_EQ(r.mount_path, dir / "game.img");
    EXPECT_EQ(r.data_path, dir / "game.img");
    EXPECT_EQ(r.explanation, "The cue sheet \"game.cue\" does not resolve to a usable BINARY "
                             "payload; falling back to \"game.img\". CD audio tracks described by "
                             "the cue will not be available.");
}

TEST_F(DiscPathFixture, SiblingImageFoundByListingIgnoresExtensionCase)
{
    touch("game.ISO");
    // The named file is absent and there is no TRACK line, so the cue offers no data file and the
    // image must come from its stem, game.
    cue("game.cue", "FILE \"game.bin\" BINARY\n");
    const auto r = resolve_disc_path(dir / "game.cue");
    EXPECT_TRUE(r.fell_back);
    EXPECT_EQ(r.mount_path, dir / "game.ISO");
}

TEST_F(DiscPathFixture, FallbackPrefersThePresentDataFile)
{
    touch("data.bin");
    // One missing file makes the whole cue unusable, though the data track is present. The
    // fallback is that data file, even though its stem differs from the cue's.
    cue("disc.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                    "FILE gone.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    const auto r = resolve_disc_path(dir / "disc.cue");
    EXPECT_TRUE(r.fell_back);
    EXPECT_EQ(r.mount_path, dir / "data.bin");
    EXPECT_NE(r.explanation.find("falling back to \"data.bin\""), std::string::npos);
}

TEST_F(DiscPathFixture, UnusableCueExplanations)
{
    struct Case {
        const char *cue_text; // null: no cue file at all
        const char *explanation;
    };
    const Case cases[] = {
        {nullptr, "The cue sheet \"x.cue\" could not be read."},
        {"FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
         "The cue sheet \"x.cue\" references a non-BINARY track payload (WAVE/MP3), which has no "
         "fixed sector geometry and cannot be mounted."},
        {"REM nothing here\n", "The cue sheet \"x.cue\" names no FILE."},
        {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "FILE \"sub\\b.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         "The cue sheet \"x.cue\" references files that are not next to it: \"a.bin\", "
         "\"sub\\b.bin\"."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.explanation);
        // Clears the previous row's cue. On the first pass there is none, which fs::remove reports
        // by returning false, not by throwing.
        fs::remove(dir / "x.cue");
        if (c.cue_text)
            cue("x.cue", c.cue_text);
        // The file stays for the later rows, so the WAVE row is refused for its format and not for
        // a missing file.
        if (!c.cue_text)
            touch("song.wav"); // present but not binary: never a fallback
        const auto r = resolve_disc_path(dir / "x.cue");
        EXPECT_EQ(r.explanation, c.explanation);
        // With no image to fall back on, the cue itself is still returned as the path, so uses_cue
        // and the explanation are what tell this from success.
        EXPECT_EQ(r.mount_path, dir / "x.cue");
        EXPECT_EQ(r.data_path, dir / "x.cue");
        EXPECT_FALSE(r.uses_cue);
        EXPECT_FALSE(r.fell_back);
    }
}

TEST_F(DiscPathFixture, RelativePathBecomesAbsolute)
{
    touch("Game (Track 1).bin");
    touch("Game (Track 2).bin");
    touch("Game (Track 3).bin");
    cue("Game.cue", kThreeTrackCue);
    const auto old = fs::current_path();
    fs::current_path(dir);
    const auto cue_r = resolve_disc_path("Game.cue");
    const auto bin_r = resolve_disc_path("Game (Track 3).bin");
    // The working folder belongs to the whole process, so it is put back before the checks. They
    // then also show that the results were made absolute during the calls.
    fs::current_path(old);
    EXPECT_EQ(cue_r.requested_path, dir / "Game.cue");
    EXPECT_EQ(cue_r.data_path, dir / "Game (Track 1).bin");
    EXPECT_TRUE(cue_r.uses_cue);
    EXPECT_EQ(bin_r.requested_path, dir / "Game (Track 3).bin");
    EXPECT_EQ(bin_r.mount_path, dir / "Game.cue");
}

TEST_F(DiscPathFixture, FifoNamedLikeACueNeitherBlocksNorCounts)
{
    // Looking for the cue that owns a track image opens every *.cue beside it.
    touch("Game (Track 1).bin");
    make_fifo(dir / "x.cue");
    DiscPathResolution alone;
    // Opening a FIFO for reading normally waits for a writer, so a plain open of x.cue would hang
    // the search.
    EXPECT_TRUE(returns_without_blocking(dir / "x.cue", [&] { alone = resolve_disc_path(dir / "Game (Track 1).bin"); }));
    expect_untouched(alone, dir / "Game (Track 1).bin");

    // The real owner is found whichever of the two the listing yields first.
    touch("Game (Track 2).bin");
    touch("Game (Track 3).bin");
    cue("Game.cue", kThreeTrackCue);
    DiscPathResolution owned;
    EXPECT_TRUE(returns_without_blocking(dir / "x.cue", [&] { owned = resolve_disc_path(dir / "Game (Track 2).bin"); }));
    EXPECT_EQ(owned.mount_path, dir / "Game.cue");
    EXPECT_TRUE(owned.owning_cue_found);

    // Chosen itself, it is a cue sheet that could not be read.
    DiscPathResolution chosen;
    EXPECT_TRUE(returns_without_blocking(dir / "x.cue", [&] { chosen = resolve_disc_path(dir / "x.cue"); }));
    EXPECT_EQ(chosen.explanation, "The cue sheet \"x.cue\" could not be read.");
    EXPECT_FALSE(chosen.uses_cue);
}
