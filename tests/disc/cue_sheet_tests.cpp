/*
 * Checks the cue sheet reader by writing cue text and track files into a scratch folder, parsing
 * the cue by its path and comparing the resulting files and tracks with hand-worked values. A FILE
 * line opens a file and drops any pending track, a TRACK line starts a pending track, and INDEX 01
 * is what records it, so the order of lines in each text matters. Times are counted in frames at
 * 75 to the second. Later cases cover how names resolve on disk, which files are refused, and
 * whether the ISO reader and the disc path resolver agree with the parsed sheet.
 */
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"

#include "test_support.h"

using namespace disc_test;
using namespace QuillfernV4;

namespace {

// Gives each test a scratch folder with real files in it, since the parser takes a path and looks
// up track files next to the cue.
struct CueFixture : ::testing::Test {
    fs::path dir;
    void SetUp() override { dir = scratch_dir(); }

    // Goes through the disk on each call; calling it again with the same name replaces the earlier
    // text, which the table-driven tests rely on. A name with a folder in it needs that folder to
    // exist already, so touch a file there first.
    CueSheet parse(const std::string &text, const std::string &name = "disc.cue")
    {
        write_text(dir / name, text);
        return parse_cue_sheet(dir / name);
    }
    // Creates the parent folders too, so a name such as sub/b.bin works in one call. The content
    // is zeros and the default size is one raw sector; the parser tests ask only whether the file
    // is there.
    void touch(const fs::path &relative, std::size_t bytes = 2352)
    {
        fs::create_directories((dir / relative).parent_path());
        write_bytes(dir / relative, std::vector<unsigned char>(bytes, 0));
    }
};

} // namespace

TEST_F(CueFixture, MultiFileDumpWithAudioGapsAndIndexes)
{
    touch("Game (Track 1).bin");
    touch("Game (Track 2).bin");
    touch("Game (Track 3).bin");
    // The lines end in CR LF on purpose: a carriage return left on a line would end up in its last
    // word, such as BINARY or AUDIO.
    const auto sheet = parse("REM a typical multi-track dump\r\n"
                             "FILE \"Game (Track 1).bin\" BINARY\r\n"
                             "  TRACK 01 MODE2/2352\r\n"
                             "    INDEX 01 00:00:00\r\n"
                             "    POSTGAP 00:02:00\r\n"
                             "FILE \"Game (Track 2).bin\" BINARY\r\n"
                             "  TRACK 02 AUDIO\r\n"
                             "    INDEX 00 00:00:00\r\n"
                             "    INDEX 01 00:02:00\r\n"
                             "FILE \"Game (Track 3).bin\" BINARY\r\n"
                             "  TRACK 03 AUDIO\r\n"
                             "    PREGAP 00:02:00\r\n"
                             "    INDEX 01 00:00:00\r\n");
    ASSERT_TRUE(sheet.ok);
    ASSERT_EQ(sheet.files.size(), 3u);
    EXPECT_EQ(sheet.files[1].name, "Game (Track 2).bin");
    EXPECT_EQ(sheet.files[1].path, dir / "Game (Track 2).bin");
    EXPECT_TRUE(sheet.usable());
    ASSERT_EQ(sheet.tracks.size(), 3u);

    const auto &t1 = sheet.tracks[0];
    EXPECT_EQ(t1.number, 1);
    EXPECT_FALSE(t1.audio);
    EXPECT_EQ(t1.sector_size, 2352u);
    EXPECT_EQ(t1.file_index, 0u);
    // A gap of 00:02:00 is 2 * 75 = 150 sectors.
    EXPECT_EQ(t1.postgap, 150u);

    const auto &t2 = sheet.tracks[1];
    EXPECT_TRUE(t2.audio);
    EXPECT_EQ(t2.file_index, 1u);
    EXPECT_TRUE(t2.has_index0);
    // A gap stored in the file is described by the distance from INDEX 00 to INDEX 01, here 0 to
    // 150, and must not be counted again as pregap. Track 3 is the opposite case: its PREGAP has
    // no data in the file, so it has a pregap of 150 and no index 0.
    EXPECT_EQ(t2.index0, 0u);
    EXPECT_EQ(t2.index1, 150u);
    EXPECT_EQ(t2.pregap, 0u);

    const auto &t3 = sheet.tracks[2];
    EXPECT_EQ(t3.number, 3);
    EXPECT_EQ(t3.file_index, 2u);
    EXPECT_EQ(t3.pregap, 150u);
    EXPECT_FALSE(t3.has_index0);
    EXPECT_EQ(sheet.data_file_index(), 0u);
}

TEST_F(CueFixture, LowerCaseKeywordsParseLikeUpperCase)
{
    touch("MiXeD.bin");
    const auto lower = parse("file \"MiXeD.bin\" binary\n"
                             "  track 01 mode1/2048\n"
                             "    index 00 10:00:00\n"
                             "    index 01 10:02:00\n",
                             "lower.cue");
    const auto upper = parse("FILE \"MiXeD.bin\" BINARY\n"
                             "  TRACK 01 MODE1/2048\n"
                             "    INDEX 00 10:00:00\n"
                             "    INDEX 01 10:02:00\n",
                             "upper.cue");
    ASSERT_EQ(lower.files.size(), 1u);
    // Keywords are matched without regard to case, but the name must keep its own spelling.
    EXPECT_EQ(lower.files[0].name, "MiXeD.bin");
    EXPECT_TRUE(lower.files[0].binary);
    ASSERT_EQ(lower.tracks.size(), 1u);
    ASSERT_EQ(upper.tracks.size(), 1u);
    for (const auto *s : {&lower, &upper}) {
        const auto &t = s->tracks[0];
        EXPECT_EQ(t.sector_size, 2048u);
        EXPECT_TRUE(t.has_index0);
        // 10:00:00 is 10 * 60 * 75 = 45000 frames, and two seconds more make 45150.
        EXPECT_EQ(t.index0, 45000u);
        EXPECT_EQ(t.index1, 45150u);
    }
}

TEST_F(CueFixture, FileNameForms)
{
    touch("sub/b.bin");
    touch("game.bin");
    const auto sheet = parse("FILE \"My Game [v1.1] (a).bin\" BINARY\n"
                             "FILE plain.bin BINARY\n"
                             "FILE sub\\b.bin BINARY\n"
                             "FILE \"GAME.BIN\" BINARY\n"
                             "FILE \"\" BINARY\n"
                             "FILE \"unterminated.bin BINARY\n"
                             "FILE \"song.wav\" WAVE\n"
                             "FILE \"notype.bin\"\n");
    // Eight FILE lines give six entries: the empty quotes and the unterminated name add none, so
    // song.wav lands at index 4 and notype.bin at index 5.
    ASSERT_EQ(sheet.files.size(), 6u);
    EXPECT_EQ(sheet.files[0].name, "My Game [v1.1] (a).bin");
    EXPECT_FALSE(sheet.files[0].exists);
    EXPECT_TRUE(sheet.files[0].binary);
    EXPECT_EQ(sheet.files[1].name, "plain.bin");
    // Backslashes are kept in the name but resolve as folders below the cue.
    EXPECT_EQ(sheet.files[2].name, "sub\\b.bin");
    EXPECT_EQ(sheet.files[2].path, dir / "sub/b.bin");
    EXPECT_TRUE(sheet.files[2].exists);
    // A name that differs only in letter case finds the file on disk.
    EXPECT_EQ(sheet.files[3].path, dir / "game.bin");
    EXPECT_TRUE(sheet.files[3].exists);
    EXPECT_FALSE(sheet.files[4].binary);
    EXPECT_EQ(sheet.files[4].name, "song.wav");
    // A FILE line without a type is kept, but counts as non-binary just like WAVE.
    EXPECT_FALSE(sheet.files[5].binary);
    EXPECT_TRUE(sheet.has_non_binary_file());
    EXPECT_FALSE(sheet.usable());
}

TEST_F(CueFixture, ExactNameWinsOverCaseInsensitiveMatch)
{
    // Both spellings would satisfy a search that ignores case, so only an exact match tried first
    // gives a fixed answer. This needs a file system that keeps the two names apart; on one that
    // folds case they would be a single file.
    touch("Disc.bin", 10);
    touch("DISC.BIN", 20);
    const auto sheet = parse("FILE \"DISC.BIN\" BINARY\n");
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_EQ(sheet.files[0].path, dir / "DISC.BIN");
}

TEST_F(CueFixture, EmptyQuotesAddNoFileButResetPendingTrack)
{
    touch("a.bin");
    const auto sheet = parse("FILE \"a.bin\" BINARY\n"
                             "TRACK 01 MODE2/2352\n"
                             "FILE \"\" BINARY\n"
                             "INDEX 01 00:00:00\n");
    // The empty FILE line drops track 1 while it still waits for its INDEX 01, so the INDEX that
    // follows has no track to complete. The first file stays in the list.
    EXPECT_EQ(sheet.files.size(), 1u);
    EXPECT_TRUE(sheet.tracks.empty());
}

TEST_F(CueFixture, GapAndTrackQuirks)
{
    touch("a.bin");
    const auto sheet = parse("FILE a.bin BINARY\n"
                             "TRACK 01 MODE2/2352\n"
                             "INDEX 01 00:00:00\n"
                             "PREGAP 00:02:00\n"      // after INDEX 01: ignored
                             "POSTGAP 00:02:00\n"     // applies to track 1
                             "TRACK 02 AUDIO\n"       // never gets an INDEX 01
                             "TRACK 03 AUDIO\n"       // replaces the pending track 2
                             "PREGAP 00:01:00\n"
                             "INDEX 01 00:10:00\n"
                             "TRACK 00 AUDIO\n"       // numbered 0: never recorded
                             "INDEX 01 00:20:00\n"
                             "POSTGAP 00:00:10\n");   // follows no recorded track
    // Only tracks 1 and 3 reach an INDEX 01 with a valid number. Tracks are therefore looked up by
    // position here, and the number of the second entry is 3.
    ASSERT_EQ(sheet.tracks.size(), 2u);
    EXPECT_EQ(sheet.tracks[0].number, 1);
    EXPECT_EQ(sheet.tracks[0].pregap, 0u);
    EXPECT_EQ(sheet.tracks[0].postgap, 150u);
    EXPECT_EQ(sheet.tracks[1].number, 3);
    // One second is 75 frames, and the INDEX 01 at ten seconds is 750.
    EXPECT_EQ(sheet.tracks[1].pregap, 75u);
    EXPECT_EQ(sheet.tracks[1].index1, 750u);
    // The last POSTGAP comes after the unrecorded track 00. Were it applied to the last recorded
    // track instead, track 3 would show 10 here.
    EXPECT_EQ(sheet.tracks[1].postgap, 0u);
}

TEST_F(CueFixture, IndexBeforeAnyFileIsIgnored)
{
    touch("a.bin");
    // The FILE line comes too late: it adds its file but does not bring back a track whose INDEX
    // 01 was passed over.
    const auto sheet = parse("TRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE a.bin BINARY\n");
    EXPECT_TRUE(sheet.tracks.empty());
    EXPECT_EQ(sheet.files.size(), 1u);
}

TEST_F(CueFixture, TrackTypes)
{
    struct Case {
        const char *type;
        bool audio;
        // Zero means the type is not one the parser knows. The track is recorded all the same, so
        // code that divides by or steps with the sector size has to check for it.
        u32 sector_size;
    };
    const Case cases[] = {
        {"AUDIO", true, 2352},        {"MODE1/2048", false, 2048}, {"MODE1/2352", false, 2352},
        {"MODE2/2352", false, 2352},  {"MODE2/2336", false, 2336}, {"CDI/2352", false, 2352},
        {"MODE2/2324", false, 0},     {"CDG", false, 0},           {"mode2/2352", false, 2352},
    };
    touch("a.bin");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const auto sheet =
            parse(std::string("FILE a.bin BINARY\nTRACK 01 ") + c.type + "\nINDEX 01 00:00:00\n");
        // MODE2/2324 shows that the size is not simply read from the digits after the slash: the
        // type as a whole must be known, or the size is 0.
        ASSERT_EQ(sheet.tracks.size(), 1u);
        EXPECT_EQ(sheet.tracks[0].audio, c.audio);
        EXPECT_EQ(sheet.tracks[0].sector_size, c.sector_size);
    }
}

TEST_F(CueFixture, TimesAreTakenAsWrittenAndOverflowIsMalformed)
{
    struct Case {
        const char *time;
        // False when the time is malformed; the track then has no INDEX 01 and is never recorded.
        bool recorded;
        u32 frames;
    };
    // The total is (minutes * 60 + seconds) * 75 + frames, and the limits apply to that total
    // rather than to its parts. So 00:-1:80 gives -75 + 80 = 5 and is kept, while 954437 minutes
    // give 4294966500, which is 796 below 2^32, and one minute more no longer fits.
    const Case cases[] = {
        {"00:00:00", true, 0},
        {"01:02:03", true, 4500 + 150 + 3},
        {"00:60:75", true, 60 * 75 + 75},         // no range check on seconds and frames
        {"00:-1:80", true, 5},                    // representable: kept
        {"954437:00:00", true, 954437u * 4500u},  // just below 2^32
        {"954438:00:00", false, 0},               // above 0xFFFFFFFF
        {"-1:00:00", false, 0},                   // negative
        {"99999999999:00:00", false, 0},          // not a 32-bit number
        {"00:02", false, 0},
    };
    touch("a.bin");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        const auto sheet = parse(std::string("FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 ") +
                                 c.time + "\n");
        ASSERT_EQ(sheet.tracks.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(sheet.tracks[0].index1, c.frames);
        }
    }
}

TEST_F(CueFixture, AnyLineHoldingFileIsAFileLine)
{
    touch("a.bin");
    const auto sheet = parse("CDTEXTFILE \"disc.cdt\"\n"
                             "FILE a.bin BINARY\n"
                             "TRACK 01 MODE2/2352\n"
                             // Holds the letters FILE: adds no file (no closing quote after
                             // them) but still resets the pending track.
                             "TITLE \"my profile\"\n"
                             "INDEX 01 00:00:00\n");
    // CDTEXTFILE ends in the letters FILE and has a quoted name, so it counts as a file. It takes
    // index 0 and pushes a.bin to index 1, and having no BINARY type it also makes the sheet
    // report a non-binary file.
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_EQ(sheet.files[0].name, "disc.cdt");
    EXPECT_FALSE(sheet.files[0].binary);
    EXPECT_TRUE(sheet.has_non_binary_file());
    EXPECT_TRUE(sheet.tracks.empty());
}

TEST_F(CueFixture, DataFileIndexSkipsAudioTracks)
{
    touch("a.bin");
    touch("b.bin");
    const auto audio_first = parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                   "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_EQ(audio_first.data_file_index(), 1u);
    const auto audio_only = parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                  "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    // Without a data track the answer falls back to 0, and a sheet with no files gives 0 as well.
    // The index alone does not prove that there is a data track or even a file; check usable() or
    // the lists first.
    EXPECT_EQ(audio_only.data_file_index(), 0u);
    EXPECT_EQ(CueSheet{}.data_file_index(), 0u);
}

TEST_F(CueFixture, EmptyMissingAndMissingFiles)
{
    const auto empty = parse("");
    // The ok flag says only that the text could be read. An empty sheet is ok but not usable,
    // whereas a cue that cannot be opened is neither.
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_FALSE(empty.usable());

    const auto unreadable = parse_cue_sheet(dir / "nope.cue");
    EXPECT_FALSE(unreadable.ok);
    EXPECT_FALSE(unreadable.usable());

    fs::create_directories(dir / "folder.bin");
    const auto missing = parse("FILE gone.bin BINARY\nFILE folder.bin BINARY\n");
    ASSERT_EQ(missing.files.size(), 2u);
    EXPECT_FALSE(missing.files[0].exists);
    EXPECT_FALSE(missing.files[1].exists); // a directory is not a track file
    EXPECT_FALSE(missing.usable());
    // This query goes by the type written on the FILE line, not by the disk, so missing files
    // declared BINARY do not count as non-binary.
    EXPECT_FALSE(missing.has_non_binary_file());
}

TEST_F(CueFixture, RelativeCuePathResolvesAgainstWorkingDirectory)
{
    touch("rel.bin");
    write_text(dir / "rel.cue", "FILE rel.bin BINARY\n");
    const auto old = fs::current_path();
    // The working directory belongs to the whole process. It is put back right after the parse and
    // before the assertions, because a failing ASSERT leaves the test at once and would strand
    // later tests in this folder.
    fs::current_path(dir);
    const auto sheet = parse_cue_sheet("rel.cue");
    fs::current_path(old);
    ASSERT_EQ(sheet.files.size(), 1u);
    // The path stays relative when the cue path was relative, so it leads to the file only while
    // the working directory is the same.
    EXPECT_EQ(sheet.files[0].path, fs::path("rel.bin"));
    EXPECT_TRUE(sheet.files[0].binary);
}

TEST_F(CueFixture, BareCueNameFindsFilesOfAnotherCaseInTheWorkingDirectory)
{
    touch("Disc (Track 1).BIN");
    write_text(dir / "bare.cue", "FILE \"disc (track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const auto old = fs::current_path();
    fs::current_path(dir);
    // A bare file name has an empty parent path. The search for another letter case must then list
    // the working directory, as listing an empty path would find nothing.
    const auto sheet = parse_cue_sheet("bare.cue");
    fs::current_path(old);
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_EQ(sheet.files[0].path, fs::path("Disc (Track 1).BIN"));
    EXPECT_TRUE(sheet.files[0].exists);
    EXPECT_TRUE(sheet.usable());
}

// A cue sheet names its track files inside its own folder: a name that leaves it (an absolute path,
// ".." above the folder) would read any file of the machine as disc data. Such a file is never
// looked at and the refusal names the cue line; a subfolder is fine.
TEST_F(CueFixture, TrackFilesOutsideTheCueSheetsFolderAreRefusedByTheirLine)
{
    struct Case {
        std::string name;
        bool outside;
    };
    // This file lies above the cues folder and really exists, so the refusals below come from
    // where it is and not from its absence.
    touch("x.bin");
    touch("cues/sub/track.bin");
    touch("cues/in.bin");
    // What counts is where the whole path ends, not whether it contains "..": sub/../in.bin comes
    // back to the cue's folder and is accepted, while sub/../../x.bin climbs one level further and
    // is refused. Backslashes are treated as separators in this check too.
    const Case cases[] = {
        {"../x.bin", true},
        {(dir / "x.bin").string(), true},
        {"sub/../../x.bin", true},
        {"sub\\..\\..\\x.bin", true},
        {"sub/track.bin", false},
        {"sub\\track.bin", false},
        {"sub/../in.bin", false},
        {"./in.bin", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "REM dumped by hand\nFILE \"" + c.name +
                                 "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        const CueSheet sheet = parse(text, "cues/disc.cue");
        ASSERT_EQ(sheet.files.size(), 1u);
        EXPECT_EQ(sheet.files[0].outside, c.outside);
        // An outside file reports exists as false although x.bin is on disk, which keeps usable()
        // false without a separate test.
        EXPECT_EQ(sheet.files[0].exists, !c.outside);
        EXPECT_EQ(sheet.usable(), !c.outside);
        PS1::ISOReader reader;
        // The reader and the resolver are given the same cue, since both must refuse what the
        // parsed sheet refuses.
        EXPECT_EQ(reader.Open((dir / "cues/disc.cue").string()), !c.outside);
        const DiscPathResolution resolved = resolve_disc_path(dir / "cues/disc.cue");
        if (!c.outside) {
            EXPECT_EQ(sheet.file_outside_folder(), nullptr);
            EXPECT_TRUE(resolved.uses_cue);
            continue;
        }
        ASSERT_NE(sheet.file_outside_folder(), nullptr);
        // Lines are counted from 1 and the REM line counts, so the FILE line is number 2.
        EXPECT_EQ(sheet.file_outside_folder()->line, 2);
        EXPECT_EQ(reader.OpenError(), "line 2 of the cue sheet names a track file outside its folder: " + c.name);
        EXPECT_FALSE(resolved.uses_cue);
        EXPECT_EQ(resolved.explanation, "The cue sheet \"disc.cue\" names a track file outside its folder on line 2: \"" +
                                            c.name + "\"; track files must lie in the cue sheet's folder or below it.");
    }
}

TEST_F(CueFixture, SpecialAndOversizedFilesAreNotCueSheets)
{
    make_fifo(dir / "fifo.cue");
    CueSheet from_fifo;
    // Preset to true so that the false expected below can only come from the parser's result, not
    // from the default value.
    from_fifo.ok = true;
    // Opening or reading a FIFO that has no writer would normally wait forever, so the parser has
    // to turn it down without blocking.
    EXPECT_TRUE(returns_without_blocking(dir / "fifo.cue", [&] { from_fifo = parse_cue_sheet(dir / "fifo.cue"); }));
    EXPECT_FALSE(from_fifo.ok);
    fs::create_directories(dir / "folder.cue");
    EXPECT_FALSE(parse_cue_sheet(dir / "folder.cue").ok);

    // 1 MiB is the most a cue sheet may hold; a sparse file of gigabytes is never read.
    touch("disc.bin");
    std::string text = "FILE disc.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // Trailing spaces bring the text to exactly 1048576 bytes, the largest size accepted; over.cue
    // below has one byte more and is rejected.
    text.resize(1u << 20, ' ');
    write_text(dir / "full.cue", text);
    const auto full = parse_cue_sheet(dir / "full.cue");
    EXPECT_TRUE(full.ok);
    EXPECT_TRUE(full.usable());
    EXPECT_EQ(full.tracks.size(), 1u);
    write_text(dir / "over.cue", text + " ");
    EXPECT_FALSE(parse_cue_sheet(dir / "over.cue").ok);
    write_text(dir / "sparse.cue", "");
    // The size is extended to 4 GiB without writing the data, so a parser that read the file
    // before checking its size would take gigabytes of memory here.
    fs::resize_file(dir / "sparse.cue", 4ull << 30);
    const auto sparse = parse_cue_sheet(dir / "sparse.cue");
    EXPECT_FALSE(sparse.ok);
    EXPECT_TRUE(sparse.files.empty());
}

TEST(CuePaths, ExtensionTestIgnoresCase)
{
    struct Case {
        const char *path;
        const char *ext;
        bool expected;
    };
    // Only the last extension counts, so disc.cue.bin is not a cue. A name that is nothing but
    // .cue has no extension by the rules of std::filesystem, and an empty ext matches just the
    // names without one.
    const Case cases[] = {
        {"a/disc.cue", ".cue", true}, {"disc.CUE", ".cue", true},  {"disc.cue.bin", ".cue", false},
        {"disc.chd", ".cue", false},  {"disc", "", true},           {".cue", ".cue", false},
        {"disc.cu", ".cue", false},   {"x/DISC.Chd", ".chd", true}, {"disc.bin", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.expected) << c.path << " " << c.ext;
}

TEST(CuePaths, AbsoluteNamesAreTakenAsTheyStand)
{
    const auto dir = scratch_dir();
    write_bytes(dir / "abs.bin", {1});
    // The folder argument has no effect on an absolute name, so it need not exist.
    EXPECT_EQ(resolve_cue_relative_file("/elsewhere", (dir / "abs.bin").string()), dir / "abs.bin");
    // A file that is not found still gives the joined path, which lets the caller name it in a
    // message; existence has to be checked separately.
    EXPECT_EQ(resolve_cue_relative_file(dir, "none.bin"), dir / "none.bin");
}
