// Choosing the image: the locked disc, the roster slot a path belongs to, START FROM, sibling
// discs, the disc verifier's verdict, the cartridge check, and the texts shown for the image.
// Digests of "123456789" are its check values (CRC-32 CBF43926; SHA-1 and SHA-256 from Python's
// hashlib); texts are the launcher's own, worked out by hand from its rules.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/talvikui_checksum.h"
#include "tests/launcher/launcher_model_support.h"

using namespace launcher_test;

namespace {

// Cartridge tests use these nine bytes as the hashed part of an image, so the digests below hold
// as long as nothing is added to them. A test that pads the text, as the copier header case does,
// has to compute its own CRC-32.
const std::string kCheckText = "123456789";
constexpr u32 kCheckCrc = 0xCBF43926u;
// Lower case matters here: the header test compares this text exactly with rom_sha1, while the
// model's CRC-32 text is expected in upper case.
const char *const kCheckSha1 = "f7c3bc1d808e04732adf679965ccc34ca7ae3441";
// One row of raw bytes, because rom_sha256_list takes 32-byte digests rather than hex text, with
// rom_sha256_count giving the rows. The same digest also stands as hex in two expected texts of
// this file, so a change here has to be made there too.
const u8 kCheckSha256[1][32] = {{0x15, 0xe2, 0xb0, 0xd3, 0xc3, 0x38, 0x91, 0xeb, 0xb0, 0xf1, 0xef,
                                 0x60, 0x9e, 0xc4, 0x19, 0x42, 0x0c, 0x20, 0xe3, 0x20, 0xce, 0x94,
                                 0xc6, 0x5f, 0xbc, 0x8c, 0x33, 0x12, 0x44, 0x8e, 0xb2, 0x25}};

// Copies the text into a string before the buffer is destroyed. The size must be at least 1: an
// empty vector gives no terminated text to build the string from.
std::string headline(const LauncherModel *m, int size = 128)
{
    std::vector<char> buffer(static_cast<size_t>(size));
    launcher_model_rom_headline(m, buffer.data(), size);
    return buffer.data();
}

// Builds the result from the pointer that the call returns, not from the buffer, so the returned
// pointer is tested as well. The conversion to a string happens while the buffer still exists. The
// serial flag is passed straight through and may be null.
std::string note(const LauncherModel *m, bool *serial = nullptr, int size = 256)
{
    std::vector<char> buffer(static_cast<size_t>(size));
    return launcher_model_disc_note(m, buffer.data(), size, serial);
}

class ImageSelection : public ModelFiles {
protected:
    // The name may contain folders, which are created under the work folder first. The default
    // bytes are for tests where it matters that the image opens, not what it holds.
    std::string file(const std::string &name, const std::string &bytes = "image")
    {
        const fs::path path = work_ / name;
        fs::create_directories(path.parent_path());
        write_file(path, bytes);
        return path.string();
    }
};

// ---- the locked disc and the roster slot ----

TEST_F(ImageSelection, LockedDiscIsVerifiedAgainButNotReplaced)
{
    const std::string locked = file("regional.cue"), other = file("other.cue");
    TalvikLauncherCGameInfo g = ps1_game();
    g.disc_verify = fake_disc_verify;
    g.disc_locked = 1;
    // The fake verifier is global and records each path it is given, so it has to be reset before
    // init_model, which already verifies the starting image. The path lists below count from this
    // point.
    reset_disc_verifier(1);
    Model m = init_model(nullptr, &g, locked.c_str());
    ASSERT_EQ(g_disc_verifier.paths, std::vector<std::string>{locked});

    launcher_model_set_rom(m.get(), locked.c_str());
    EXPECT_EQ(g_disc_verifier.paths, (std::vector<std::string>{locked, locked})) << "the same path runs it again";
    launcher_model_set_rom(m.get(), other.c_str());
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_EQ(g_disc_verifier.paths.size(), 2u) << "another path or none is ignored";
    EXPECT_EQ(std::string(m->rom.rom_path), locked);
    EXPECT_TRUE(m->rom.rom_loaded);

    // The lock is lifted in the model, not in g, because set_rom goes by the model's own flag
    // after initialisation. The call that was ignored above now takes effect, which shows that the
    // flag alone had held it back.
    m->verdict.disc_locked = false;
    launcher_model_set_rom(m.get(), other.c_str());
    EXPECT_EQ(std::string(m->rom.rom_path), other);
}

// A path is matched to a slot by its key first, which is folder and name without the extension,
// and then by its lower-case stem if exactly one slot has that stem. disc_selected is a position
// counted from 0, while settings.selected_disc holds the disc's number, so the two differ by one
// here and must move together.
TEST_F(ImageSelection, PathKeyWinsThenOnlyAUniqueStemMovesTheSelection)
{
    const TalvikLauncherCDisc discs[] = {{1, nullptr, "/games/a/Game.cue"},
                                         {2, nullptr, "/games/b/Game.cue"},
                                         {3, nullptr, "/games/c/Intro.cue"},
                                         {4, nullptr, "/games/d/Finale.cue"}};
    TalvikLauncherCGameInfo g = ps1_game();
    g.discs = discs;
    g.disc_count = 4;
    TalvikLauncherCSettings s{};
    s.selected_disc = 3;
    Model m = init_model(&s, &g);
    ASSERT_EQ(m->roster.disc_selected, 2);

    launcher_model_set_rom(m.get(), "/third/Game.cue");
    EXPECT_EQ(m->roster.disc_selected, 2) << "two slots have the stem game: the selection stays";
    EXPECT_STREQ(m->roster.disc_paths[2], "/third/Game.cue") << "the loaded path goes into the selected slot";
    EXPECT_EQ(m->settings.selected_disc, 3);

    // After the previous call slot 2 also holds a Game.cue, so three slots now share the stem game
    // and the stem cannot decide. The key can: the path becomes /games/b/Game, which is the key of
    // slot 1.
    launcher_model_set_rom(m.get(), "/games\\b\\Game.bin");
    EXPECT_EQ(m->roster.disc_selected, 1) << "same key: backslashes count as '/', the extension does not count";
    EXPECT_EQ(m->settings.selected_disc, 2);
    EXPECT_STREQ(m->roster.disc_paths[1], "/games\\b\\Game.bin");

    // The folder differs from /games/d, so no key matches, and the choice falls to the stem:
    // FINALE.iso is lowered to finale, which slot 3 alone has.
    launcher_model_set_rom(m.get(), "/elsewhere/FINALE.iso");
    EXPECT_EQ(m->roster.disc_selected, 3) << "one slot with the stem finale";
    EXPECT_EQ(m->settings.selected_disc, 4);

    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_EQ(m->roster.disc_selected, 3);
    EXPECT_STREQ(m->roster.disc_paths[3], "/elsewhere/FINALE.iso") << "nothing loaded: the slot keeps its image";
}

TEST(LauncherModelPaths, AnOverlongPathIsNotMatchedByItsCutCopy)
{
    // 1 + 506 + 4 = 511 characters, the longest path that a 512-byte buffer holds with its
    // terminator.
    const std::string kept = "/" + std::string(506, 'k') + ".cue";
    ASSERT_EQ(kept.size(), 511u);
    // Its 200 letters are cut to a stem of 127, the same as the stem of the kept path. With two
    // slots sharing it, the stem cannot select either one, so a change of slot could come only
    // from a key match.
    const std::string other = "/other/" + std::string(200, 'k') + ".bin";
    const TalvikLauncherCDisc discs[] = {{1, nullptr, other.c_str()}, {2, nullptr, kept.c_str()}};
    TalvikLauncherCGameInfo g = ps1_game();
    g.discs = discs;
    g.disc_count = 2;
    Model m = init_model(nullptr, &g);
    ASSERT_EQ(m->roster.disc_selected, 0);
    // 511 + 89 = 600 characters, whose first 511 are exactly the path of slot 1. If the key were
    // built from the cut copy in rom_path, slot 1 would be selected for a file that is not its
    // image.
    const std::string overlong = kept + std::string(89, 'x');
    launcher_model_set_rom(m.get(), overlong.c_str());
    EXPECT_EQ(std::string(m->rom.rom_path), kept) << "cut at 511 characters";
    EXPECT_EQ(m->roster.disc_selected, 0) << "no key; both slots share the cut stem";
}

TEST(LauncherModelPaths, KeyAndStemRules)
{
    // 511 characters plus the terminator just fill the key buffer. One character more gives no key
    // at all, because a cut key could equal that of another file, whereas a long stem is cut and
    // still used.
    const std::string longest = "/" + std::string(510, 'k');
    // The key keeps folder and case, turns backslashes into '/' and drops the last extension. A
    // dot in a folder name (/a.b/file) or at the start of the file name (.hidden) begins no
    // extension, and arch.tar.gz loses just .gz.
    const struct {
        std::string path;
        bool has_key;
        std::string key, stem;
    } cases[] = {
        {"/a/b/Game.cue", true, "/a/b/Game", "game"},
        {"C:\\x\\Game.BIN", true, "C:/x/Game", "game"},
        {"/a.b/file", true, "/a.b/file", "file"},
        {"/a/.hidden", true, "/a/.hidden", ".hidden"},
        {"/a/arch.tar.gz", true, "/a/arch.tar", "arch.tar"},
        {"", false, "", ""},
        {longest, true, longest, std::string(127, 'k')},
        {longest + "k", false, "", std::string(127, 'k')},
    };
    for (const auto &c : cases) {
        // The helpers receive no size, so these lengths are part of the agreement with them: 512
        // for a key and 128 for a stem, terminators included.
        char key[512], stem[128];
        EXPECT_EQ(lm_path_key(c.path.c_str(), key), c.has_key) << c.path.size();
        // The text is compared even when the call returned false. A refused path must therefore
        // leave an empty string in the buffer, not old or partial text.
        EXPECT_EQ(std::string(key), c.key) << c.path;
        EXPECT_EQ(lm_path_stem(c.path.c_str(), stem), !c.stem.empty()) << c.path;
        EXPECT_EQ(std::string(stem), c.stem) << c.path;
    }
    char stem[128];
    EXPECT_TRUE(lm_path_stem(("/d/" + std::string(200, 'Q') + ".cue").c_str(), stem));
    EXPECT_EQ(std::string(stem), std::string(127, 'q')) << "lower-cased, at most 127 characters";
}

TEST(LauncherModelDiscs, NumbersLabelsAndPaths)
{
    // Disc numbers may be given or left at 0. A 0 is replaced by the position plus one, so
    // position 2 becomes disc 3, while the 5 at position 0 is kept although it does not fit its
    // place.
    const TalvikLauncherCDisc discs[] = {{5, "Intro", "/set/one.cue"}, {0, nullptr, "/set/two.cue"},
                                         {0, nullptr, "C:\\set\\three.bin"}};
    TalvikLauncherCGameInfo g = ps1_game();
    g.discs = discs;
    g.disc_count = 3;
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_disc_count(m.get()), 3);
    EXPECT_EQ(launcher_model_disc_number(m.get(), 2), 3) << "number 0 at position 2";
    EXPECT_EQ(launcher_model_disc_number(m.get(), 0), 5);
    // Position 3 is the first one past the three discs. The answer 0 means no such disc, which
    // stays distinct because a disc without a number is reported by its position plus one.
    EXPECT_EQ(launcher_model_disc_number(m.get(), 3), 0);
    EXPECT_EQ(launcher_model_disc_number(m.get(), -1), 0);
    EXPECT_EQ(launcher_model_disc_number(nullptr, 0), 0);
    // This disc has no label of its own, so the text is made from the number worked out above.
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Disc 3");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 2), "three.bin");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "two.cue");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 7), "");

    // Position 0 is selected at the start. Storing a path for another position must leave the
    // selected image alone, and a null path has to bring back the game's default, so the default
    // must survive being overridden.
    launcher_model_set_disc_path(m.get(), 1, "/mine/2.cue");
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "/mine/2.cue");
    EXPECT_STREQ(m->rom.rom_path, "") << "not the selected disc: nothing is selected";
    launcher_model_set_disc_path(m.get(), 1, nullptr);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "/set/two.cue") << "the default path again";
    launcher_model_set_disc_path(m.get(), 0, "/mine/1.cue");
    EXPECT_STREQ(m->rom.rom_path, "/mine/1.cue") << "the selected disc's image is selected";
    // All three slots have a path, yet none counts as ready: a disc is ready when its image opens.
    // The sibling test below reaches 2 once both files are there.
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 0);

    // An index past the end is written straight into the model. The getter limits it to the last
    // position, 3 - 1 = 2, and answers -1 where there is no disc to point to.
    m->roster.disc_selected = 9;
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 2) << "clamped to the roster";
    Model none = init_model(nullptr, nullptr);
    EXPECT_EQ(launcher_model_disc_selected(none.get()), -1);
    EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
}

TEST_F(ImageSelection, SiblingDiscsAreFoundByTheirToken)
{
    // Relative to the working folder, so that only the names below hold tokens.
    for (const char *name : {"Disc 10/Game (Disc 1).cue", "Disc 10/Game (Disc 2).cue", "game_cd1.bin", "game_cd2.bin"})
        file(name);
    // Neither default path opens, so there is no image to derive a sibling from until one slot is
    // given a file that exists.
    const TalvikLauncherCDisc discs[] = {{1, nullptr, "/missing/d1.cue"}, {2, nullptr, "/missing/d2.cue"}};
    TalvikLauncherCGameInfo g = ps1_game();
    g.discs = discs;
    g.disc_count = 2;
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0) << "no disc opens: no anchor";

    // The path is relative, so it opens only while the process runs in the work folder. It has two
    // places that look like a disc token, the folder Disc 10 and the (Disc 1) in the file name;
    // changing the folder as well would lead to a file that does not exist.
    launcher_model_set_disc_path(m.get(), 0, "Disc 10/Game (Disc 1).cue");
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "Disc 10/Game (Disc 2).cue") << "the folder Disc 10 stays";
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0) << "every disc opens";

    launcher_model_set_disc_path(m.get(), 0, "game_cd1.bin");
    // Slot 1 still holds the sibling found above, and that file opens. Setting it to null puts the
    // missing default back, so that there is a slot to fill again.
    launcher_model_set_disc_path(m.get(), 1, nullptr);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "game_cd2.bin");

    fs::remove(work_ / "game_cd2.bin");
    // Without this reset the slot would still name the removed game_cd2.bin. The last check needs
    // the default path there, to show that a candidate which does not exist is not stored.
    launcher_model_set_disc_path(m.get(), 1, nullptr);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0) << "the sibling does not exist";
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "/missing/d2.cue");
}

TEST(LauncherModelDiscs, SaveStatesFollowTheirDiscAndReplaysDoNot)
{
    const TalvikLauncherCDisc discs[] = {{1, nullptr, "/s/d1.cue"}, {2, nullptr, "/s/d2.cue"}, {3, nullptr, "/s/d3.cue"}};
    TalvikLauncherCGameInfo g = ps1_game();
    g.discs = discs;
    g.disc_count = 3;
    Model m = init_model(nullptr, &g);
    ASSERT_TRUE(m->options.start_from_offered);
    // A reference into the model: the entries are written directly, so the test needs no save
    // files on disk.
    LauncherStartFrom &s = m->start;
    // Entry 0 is a save state of disc number 2, entry 1 a replay, entry 2 a save state with no
    // disc set, and entry 3 has kind 0, which cannot be selected.
    s.start_count = 4;
    s.start_entries[0].kind = 1;
    s.start_entries[0].slot = 1;
    s.start_entries[0].disc = 2;
    s.start_entries[1].kind = 2;
    s.start_entries[2].kind = 1;
    s.start_entries[3].kind = 0;
    // Set beforehand so that the 0 expected below is a change: starting from a save state switches
    // replay recording off.
    m->settings.record_replay = 1;

    // The entry holds a disc number counted from 1, so disc 2 leads to position 1, and the image
    // of that slot is selected along with it.
    launcher_model_select_start(m.get(), 0);
    EXPECT_EQ(s.start_selected, 0);
    EXPECT_EQ(m->roster.disc_selected, 1) << "the save state's disc 2";
    EXPECT_STREQ(m->rom.rom_path, "/s/d2.cue");
    EXPECT_EQ(m->settings.record_replay, 0);
    launcher_model_select_disc(m.get(), 2);
    EXPECT_EQ(s.start_selected, -1) << "a save state of disc 2 cannot start disc 3";
    EXPECT_STREQ(m->rom.rom_path, "/s/d3.cue");

    launcher_model_select_start(m.get(), 2);
    launcher_model_select_disc(m.get(), 0);
    EXPECT_EQ(s.start_selected, 2) << "a save state of an unknown disc stays";
    launcher_model_select_start(m.get(), 1);
    launcher_model_select_disc(m.get(), 1);
    EXPECT_EQ(s.start_selected, 1) << "a replay stays";

    for (int index : {3, 4, -1}) {
        // The replay is selected first in each round, so the -1 that follows comes from the
        // refused index and is not left over. Index 3 has kind 0, 4 equals start_count, and -1
        // asks for no entry.
        launcher_model_select_start(m.get(), 1);
        launcher_model_select_start(m.get(), index);
        EXPECT_EQ(s.start_selected, -1) << index;
    }
    m->options.start_from_offered = false;
    launcher_model_select_start(m.get(), 1);
    EXPECT_EQ(s.start_selected, -1);
}

// ---- the disc verifier ----

TEST_F(ImageSelection, VerdictIsCopiedAndARegionalPickHandsTheDiscOver)
{
    const std::string disc = file("game.cue");
    TalvikLauncherCGameInfo g = ps1_game();
    g.disc_verify = fake_disc_verify;
    reset_disc_verifier(2);
    // A reference to the fake's global verdict, so the edits further down reach the model at its
    // next verification. The fields up to expected_serial have to be set before init_model, which
    // runs the verifier.
    TalvikLauncherCDiscVerify &v = g_disc_verifier.verdict;
    // Serial and fingerprint are filled to the last byte with no terminator. The model must bound
    // its copies by the field sizes, which leaves 15 and 64 characters, and terminate them itself.
    std::memset(v.serial, 'S', sizeof v.serial);
    std::strcpy(v.region, "PAL");
    v.identified = 1;
    v.track_count = 3;
    v.netplay_disc_ok = 1;
    std::memset(v.netplay_fp, 'f', sizeof v.netplay_fp);
    std::strcpy(v.message, "Audio tracks differ.");
    v.serial_match = 1;
    std::strcpy(v.expected_serial, "QFRN-00042");
    Model m = init_model(nullptr, &g, disc.c_str());
    const LauncherDiscVerdict &d = m->verdict;
    EXPECT_EQ(std::string(d.disc_serial), std::string(15, 'S')) << "an unterminated serial is cut";
    EXPECT_STREQ(d.disc_region, "PAL");
    EXPECT_TRUE(d.disc_identified);
    EXPECT_EQ(d.disc_verdict, 2);
    EXPECT_EQ(d.disc_track_count, 3);
    EXPECT_EQ(d.netplay_disc_ok, 1);
    EXPECT_EQ(std::string(d.netplay_fp), std::string(64, 'f'));
    EXPECT_STREQ(d.disc_message, "Audio tracks differ.");
    EXPECT_EQ(d.serial_match, 1);
    EXPECT_STREQ(d.expected_serial, "QFRN-00042");
    EXPECT_FALSE(m->game.regional_handoff);
    EXPECT_EQ(m->views.exit_request, 0);

    // The first verification left the hand-over off. Selecting the same path again runs the
    // verifier once more, so this one flag accounts for the changed results.
    v.regional_pick = 1;
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_TRUE(m->game.regional_handoff);
    EXPECT_EQ(m->views.exit_request, 2) << "the launcher closes without playing";
}

TEST_F(ImageSelection, PlaceholderIdentityOnlyForAFamilyWithoutVerifier)
{
    const std::string disc = file("game.cue");
    TalvikLauncherCGameInfo g = ps1_game();
    g.disc_verify = fake_disc_verify;
    // The second argument makes the fake fail, while the verdict still carries a good state and,
    // from the next line, a serial. The model has to look at the result of the call first and take
    // nothing from a failed one.
    reset_disc_verifier(1, 0);
    std::strcpy(g_disc_verifier.verdict.serial, "TLVK-00001");
    Model m = init_model(nullptr, &g, disc.c_str());
    EXPECT_EQ(g_disc_verifier.paths.size(), 1u);
    EXPECT_EQ(m->verdict.disc_verdict, 0) << "the PS1's verifier failed: the disc stays unchecked";
    EXPECT_STREQ(m->verdict.disc_serial, "");
    EXPECT_FALSE(launcher_model_can_launch(m.get()));

    // Static because the model keeps a pointer to the profile: an ordinary local declared after m
    // would be destroyed before it. The values are given by position, so a member added in the
    // middle of the profile shifts those behind it.
    static const LauncherSystemProfile kDiscFamily = {"disc", "Disc Family", 2, 12, 1, nullptr, 0, 0, false, false,
                                                      false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    m->media.system = &kDiscFamily;
    // Without a verifier and outside the PS1 profile, the model makes up an accepted identity for
    // the image. Its region comes from the game's label, with NTSC-U standing in for an empty one.
    m->game.disc_verify = nullptr;
    m->game.region_label = "";
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_EQ(m->verdict.disc_verdict, 1);
    EXPECT_TRUE(m->verdict.disc_identified);
    EXPECT_EQ(std::strlen(m->verdict.disc_serial), 10u);
    EXPECT_STREQ(m->verdict.disc_region, "NTSC-U");
    m->game.region_label = "PAL";
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_STREQ(m->verdict.disc_region, "PAL");
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_EQ(m->verdict.disc_verdict, 0) << "no image: nothing to identify";
}

TEST_F(ImageSelection, ReselectingARefusedDiscKeepsItRefused)
{
    const std::string disc = file("game.cue"), other = file("other.cue");
    TalvikLauncherCGameInfo g = ps1_game();
    g.disc_verify = fake_disc_verify;
    reset_disc_verifier(3);
    Model m = init_model(nullptr, &g, disc.c_str());
    // The refusal is set by hand. set_rom keeps it only if the path is unchanged and the verifier
    // still does not accept the disc; the steps below change first the path and then the verdict,
    // one at a time.
    m->game.setup_disc_refused = true;
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_TRUE(m->game.setup_disc_refused);
    EXPECT_TRUE(launcher_model_disc_refused_by_setup(m.get()));
    launcher_model_set_rom(m.get(), other.c_str());
    EXPECT_FALSE(m->game.setup_disc_refused) << "another disc";
    m->game.setup_disc_refused = true;
    launcher_model_set_rom(m.get(), other.c_str());
    EXPECT_TRUE(m->game.setup_disc_refused);
    // The path stays the same this time, so the new verdict alone clears the refusal.
    g_disc_verifier.verdict.verdict = 1;
    launcher_model_set_rom(m.get(), other.c_str());
    EXPECT_FALSE(m->game.setup_disc_refused) << "accepted now";
}

// Holds copies of both paths, so a recorded call stays readable after the model has changed its
// own buffers.
struct BiosWithRomCall {
    std::string bios, image;
};
// Calls add up across selections, so tests clear the list before the step they look at. Its
// address also serves as the callback context, which lets the callback check that the context
// arrives unchanged.
std::vector<BiosWithRomCall> g_bios_with_rom;
int bios_with_rom(void *ctx, const char *bios, const char *image, TalvikLauncherCBiosVerify *out)
{
    EXPECT_EQ(ctx, &g_bios_with_rom);
    // Building the strings needs both pointers to be non-null, so the model has to pass text even
    // when nothing is selected.
    g_bios_with_rom.push_back({bios, image});
    out->usable = 1;
    return 1;
}

TEST_F(ImageSelection, SizeTextAndTheBiosCheckThatDependsOnTheImage)
{
    const std::string disc = file("big.bin");
    // Growing the file keeps the test from writing the bytes itself. 3 x 1024 x 1024 bytes are
    // 3.00 MB, and 3 x 8 = 24 Mbit.
    fs::resize_file(disc, 3 * 1024 * 1024);
    TalvikLauncherCGameInfo g = ps1_game();
    g.bios_verify_with_rom = bios_with_rom;
    g.bios_verify_ctx = &g_bios_with_rom;
    Model m = init_model(nullptr, &g, disc.c_str());
    EXPECT_STREQ(m->rom.rom_size_text, "3.00 MB (24 Mbit)");
    EXPECT_STREQ(m->rom.rom_file_name, "big.bin");
    // Initialisation has already called the BIOS check with the first image, so the record is
    // emptied to make the next entry belong to the next selection.
    g_bios_with_rom.clear();
    launcher_model_set_rom(m.get(), "/gone/missing.bin");
    EXPECT_STREQ(m->rom.rom_size_text, "--");
    EXPECT_STREQ(m->rom.rom_file_name, "missing.bin");
    ASSERT_FALSE(g_bios_with_rom.empty()) << "the BIOS check sees the image";
    EXPECT_EQ(g_bios_with_rom.back().image, "/gone/missing.bin");

    // With the BIOS switched off for this game, a new selection must not call the check. Clearing
    // the image also resets the name and size texts.
    m->media.bios_applies = false;
    g_bios_with_rom.clear();
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_TRUE(g_bios_with_rom.empty());
    EXPECT_STREQ(m->rom.rom_file_name, "(none)");
    EXPECT_STREQ(m->rom.rom_size_text, "--");
    EXPECT_FALSE(m->rom.rom_loaded);
}

// ---- the cartridge check ----

int identify_beta(void *, const u8 *, size_t, char *name, int size)
{
    // Gives the same name whatever the bytes are, so the case that uses it depends only on how the
    // model puts the name into its text. The return value 1 says that a name was written.
    std::snprintf(name, static_cast<size_t>(size), "Tin Orchard (Beta)");
    return 1;
}

TEST_F(ImageSelection, CartridgeHeadersAreStrippedBeforeHashing)
{
    TalvikLauncherCGameInfo g = cart_game();
    g.rom_crc32_known = 1;
    g.rom_crc32 = kCheckCrc;
    // A 16-byte header, 4 + 12, stands before the nine bytes. The digests come out as the check
    // values only if all 16 bytes are left out.
    const std::string nes = file("game.nes", std::string("NES\x1A", 4) + std::string(12, '\x7F') + kCheckText);
    Model m = init_model(nullptr, &g, nes.c_str());
    EXPECT_STREQ(m->rom.rom_crc32, "CBF43926");
    EXPECT_STREQ(m->rom.rom_sha1, kCheckSha1);
    EXPECT_TRUE(m->rom.rom_crc_match);
    EXPECT_EQ(m->rom.rom_state, 1);
    EXPECT_TRUE(launcher_model_rom_verified(m.get()));

    // The payload is filled up to 1024 bytes, so the file has 512 + 1024 = 1536 bytes, 512 more
    // than a multiple of 1024. The header's bytes are not zero, so hashing them would give another
    // CRC-32.
    const std::string payload = kCheckText + std::string(1024 - kCheckText.size(), '\0');
    const std::string copier = file("game.smc", std::string(512, '\xEE') + payload);
    launcher_model_set_rom(m.get(), copier.c_str());
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08X",
                  talvikui_crc32_compute(reinterpret_cast<const u8 *>(payload.data()), payload.size()));
    EXPECT_STREQ(m->rom.rom_crc32, expected) << "the 512-byte copier header is not hashed";
    // The header was removed correctly, but the padded payload does not have the expected CRC-32,
    // so the image is still not recognised.
    EXPECT_EQ(m->rom.rom_state, 4);

    const std::string plain = file("game.sfc", kCheckText);
    launcher_model_set_rom(m.get(), plain.c_str());
    EXPECT_EQ(m->rom.rom_state, 1);
    EXPECT_EQ(std::string(m->rom.rom_sha256), "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
}

TEST_F(ImageSelection, CartridgeStates)
{
    const std::string check = file("game.sfc", kCheckText);
    const std::string zip = file("game.zip", std::string("PK\x03\x04", 4) + "payload");
    const std::string empty = file("empty.sfc", "");
    const char *const upper_sha1[] = {"F7C3BC1D808E04732ADF679965CCC34CA7AE3441"};
    const char *const other_sha1[] = {"0123456789abcdef0123456789abcdef01234567"};
    // Both records match the file, and the fifth value says whether a match is accepted. Rev A
    // comes second and has to win over the Proto record before it. The lower-case CRC text shows
    // that case does not count.
    const TalvikLauncherCRomFingerprint proto_then_rev_a[] = {
        {"Tin Orchard (Proto)", nullptr, nullptr, "cbf43926", 0, "Proto dumps stop in level 2."},
        {"Tin Orchard (Rev A)", nullptr, kCheckSha1, "CBF43926", 1, nullptr}};
    // Here the accepted record asks for another SHA-1, so the Proto record is the sole match. That
    // gives state 3, a known but wrong dump, and its note ends the text.
    const TalvikLauncherCRomFingerprint proto_and_usa[] = {
        {"Tin Orchard (Proto)", nullptr, nullptr, "cbf43926", 0, "Proto dumps stop in level 2."},
        {"Tin Orchard (USA)", nullptr, "0123456789abcdef0123456789abcdef01234567", nullptr, 1, nullptr}};
    const struct {
        const char *what;
        std::string path;
        void (*describe)(TalvikLauncherCGameInfo &);
        // In this table 1 is a verified image, 2 one with nothing to compare against, 4 one that
        // misses the expectation, 5 an archive and 6 an empty or unopened file. State 3 needs
        // fingerprint records and is tested after the loop.
        int state;
        const char *detail;
    } cases[] = {
        {"no expectation", check, [](TalvikLauncherCGameInfo &) {}, 2, ""},
        {"CRC-32 met", check, [](TalvikLauncherCGameInfo &g) { g.rom_crc32_known = 1, g.rom_crc32 = kCheckCrc; }, 1, ""},
        {"SHA-256 listed", check,
         [](TalvikLauncherCGameInfo &g) { g.rom_sha256_list = kCheckSha256, g.rom_sha256_count = 1; }, 1, ""},
        {"CRC-32 missed", check,
         [](TalvikLauncherCGameInfo &g) { g.rom_crc32_known = 1, g.rom_crc32 = 0x1234ABCD, g.rom_wrong_note = "Use 1.1."; },
         4,
         "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
         "dump. Tin Orchard needs the ROM it was built from (CRC32 1234ABCD). Use 1.1."},
        {"named by the game", check,
         [](TalvikLauncherCGameInfo &g) { g.rom_crc32_known = 1, g.rom_crc32 = 0x1234ABCD, g.rom_identify = identify_beta; },
         4,
         "This file matches no known dump. Tin Orchard (Beta) Tin Orchard needs the ROM it was built from (CRC32 "
         "1234ABCD)."},
        {"archive", zip, [](TalvikLauncherCGameInfo &g) { g.rom_crc32_known = 1, g.rom_crc32 = kCheckCrc; }, 5,
         "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
        {"empty", empty, [](TalvikLauncherCGameInfo &) {}, 6, "This file is empty."},
        {"missing", (work_ / "gone.sfc").string(), [](TalvikLauncherCGameInfo &) {}, 6,
         "This file could not be opened. It may have been moved or deleted."},
    };
    for (const auto &c : cases) {
        // Each case starts from a new description, so an expectation set by one row cannot decide
        // the next.
        TalvikLauncherCGameInfo g = cart_game();
        c.describe(g);
        Model m = init_model(nullptr, &g, c.path.c_str());
        EXPECT_EQ(m->rom.rom_state, c.state) << c.what;
        EXPECT_STREQ(m->rom.rom_detail, c.detail) << c.what;
    }

    TalvikLauncherCGameInfo g = cart_game();
    g.rom_sha1_list = upper_sha1;
    g.rom_sha1_count = 1;
    Model sha1 = init_model(nullptr, &g, check.c_str());
    EXPECT_TRUE(sha1->rom.rom_sha1_match) << "SHA-1 texts compare without regard to case";
    EXPECT_EQ(sha1->rom.rom_state, 1);
    // rom_sha1_count is still 1 from above, so the image now meets the CRC-32 but misses the
    // SHA-1.
    g.rom_sha1_list = other_sha1;
    g.rom_crc32_known = 1;
    g.rom_crc32 = kCheckCrc;
    EXPECT_EQ(init_model(nullptr, &g, check.c_str())->rom.rom_state, 4) << "every given expectation must be met";

    // Starting afresh drops the SHA-1 and CRC-32 expectations set above, which would otherwise be
    // judged together with the records.
    g = cart_game();
    g.rom_fingerprints = proto_then_rev_a;
    g.rom_fingerprint_count = 2;
    Model rev_a = init_model(nullptr, &g, check.c_str());
    EXPECT_STREQ(rev_a->rom.rom_identified_as, "Tin Orchard (Rev A)") << "the accepted match replaces the first";
    EXPECT_EQ(rev_a->rom.rom_state, 1);

    g.rom_fingerprints = proto_and_usa;
    Model proto = init_model(nullptr, &g, check.c_str());
    EXPECT_STREQ(proto->rom.rom_identified_as, "Tin Orchard (Proto)");
    EXPECT_EQ(proto->rom.rom_state, 3);
    EXPECT_STREQ(proto->rom.rom_detail, "This is Tin Orchard (Proto). Tin Orchard needs Tin Orchard (USA) (SHA-1 "
                                        "0123456789abcdef0123456789abcdef01234567). Proto dumps stop in level 2.");
}

TEST_F(ImageSelection, ThePs1ProfileNeverReadsTheImage)
{
    // The bytes are those of the archive case above, which gave state 5 for a cartridge. State 0
    // here shows that the content was not looked at, even though a CRC-32 is expected.
    const std::string zip = file("game.zip", std::string("PK\x03\x04", 4) + "payload");
    TalvikLauncherCGameInfo g = ps1_game();
    g.rom_crc32_known = 1;
    Model m = init_model(nullptr, &g, zip.c_str());
    EXPECT_EQ(m->rom.rom_state, 0);
    EXPECT_STREQ(m->rom.rom_sha256, "");
    EXPECT_STREQ(m->rom.rom_crc32, "");
    // The size is still shown: 4 + 7 = 11 bytes round to 0.00 MB and 0 Mbit.
    EXPECT_STREQ(m->rom.rom_size_text, "0.00 MB (0 Mbit)");
}

TEST_F(ImageSelection, Msu1PatchIsOfferedForTheVerifiedImage)
{
    const std::string check = file("game.sfc", kCheckText);
    TalvikLauncherCGameInfo g = cart_game();
    g.msu1_offered = 1;
    g.msu1_patch_path = "/patches/msu1.ips";
    g.rom_crc32_known = 1;
    g.rom_crc32 = kCheckCrc;
    Model m = init_model(nullptr, &g, check.c_str());
    EXPECT_TRUE(m->game.msu1_patch_offered);
    m->game.msu1_patch_done = true;
    launcher_model_set_rom(m.get(), check.c_str());
    EXPECT_FALSE(m->game.msu1_patch_offered) << "written or skipped already";
    // Cleared again so that the next refusal can come only from the changed CRC-32 and not from
    // this flag.
    m->game.msu1_patch_done = false;
    // The expectation is changed in the model and takes effect at the next selection, which checks
    // the same file again and no longer finds it verified.
    m->media.rom_crc32 = 1;
    launcher_model_set_rom(m.get(), check.c_str());
    EXPECT_FALSE(m->game.msu1_patch_offered) << "not the image the patch is for";
}

// ---- texts ----

TEST_F(ImageSelection, DiscNotesAndTheirReveal)
{
    const std::string disc = file("game.cue");
    TalvikLauncherCGameInfo g = ps1_game();
    g.disc_verify = fake_disc_verify;
    const struct {
        const char *serial, *expected;
        int match;
        const char *note;
    } cases[] = {
        {"", "QFRN-00042", 2, "No serial was found on this disc. This build needs QFRN-00042."},
        {"TLVK-00001", "QFRN-00042", 2, "This disc is TLVK-00001. This build needs QFRN-00042."},
        {"TLVK-00001", "", 2, "This disc is TLVK-00001. This build is made for another disc."},
        {"", "", 2, ""},
        {"TLVK-00001", "QFRN-00042", 1, ""},
    };
    for (const auto &c : cases) {
        reset_disc_verifier(3);
        std::strcpy(g_disc_verifier.verdict.serial, c.serial);
        std::strcpy(g_disc_verifier.verdict.expected_serial, c.expected);
        g_disc_verifier.verdict.serial_match = c.match;
        Model m = init_model(nullptr, &g, disc.c_str());
        // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails the check.
        bool serial = !c.note[0];
        EXPECT_EQ(note(m.get(), &serial), c.note);
        EXPECT_EQ(serial, c.note[0] != '\0') << c.note;
        // Refusal follows serial_match alone: the fourth row is refused although it has no note to
        // show. For the disc to count as good, a serial must also have been read, as in the last
        // row.
        const bool refused = c.match == 2;
        EXPECT_EQ(launcher_model_disc_serial_refused(m.get()), refused) << c.note;
        EXPECT_EQ(launcher_model_disc_serial_ok(m.get()), c.serial[0] && !refused) << c.note;
    }

    reset_disc_verifier(3);
    std::strcpy(g_disc_verifier.verdict.serial, "TLVK-00001");
    g_disc_verifier.verdict.serial_match = 2;
    Model m = init_model(nullptr, &g, disc.c_str());
    std::vector<int> answers;
    // Each call uses up one showing, so the calls are made in order and the answers are compared
    // as one list.
    for (int call = 0; call < 4; ++call) answers.push_back(launcher_model_disc_note_reveal(m.get()));
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 0, 0})) << "a new note is revealed on two calls";
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1) << "selecting the disc again shows it again";

    g_disc_verifier.verdict.serial_match = 0;
    std::strcpy(g_disc_verifier.verdict.message, "Netplay needs the retail disc.");
    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_EQ(note(m.get()), "") << "the netplay note only with netplay";
    // The note is worked out at each call, so the option takes effect without selecting the disc
    // again.
    m->options.netplay_available = true;
    bool serial = true;
    EXPECT_EQ(note(m.get(), &serial), "Netplay needs the retail disc.");
    EXPECT_FALSE(serial);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(note(m.get(), nullptr, 8), "Netplay") << "cut to the buffer";
    EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 0) << "only the serial note is revealed";
    m->verdict.netplay_disc_ok = 1;
    EXPECT_EQ(note(m.get()), "");
    // Even without a buffer the result is an empty text and not null.
    EXPECT_STREQ(launcher_model_disc_note(m.get(), nullptr, 0, &serial), "");
}

TEST(LauncherModelTexts, HeadlineByState)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    const struct {
        int state;
        bool loaded;
        const char *line;
    } cases[] = {
        {0, true, "Disc not recognized"}, {0, false, "No Disc loaded"},    {1, true, "Disc verified"},
        {2, true, "Disc not verified"},   {3, true, "Wrong Disc"},         {4, true, "Disc not recognized"},
        {5, true, "Archive, not a Disc"}, {6, true, "Disc unreadable"},
    };
    for (const auto &c : cases) {
        // State and loaded flag are set directly, so no image is needed. The flag matters for
        // state 0, which stands both for an image not recognised and for none at all.
        m->rom.rom_state = c.state;
        m->rom.rom_loaded = c.loaded;
        EXPECT_EQ(headline(m.get()), c.line);
    }
    m->rom.rom_state = 1;
    char cut[5];
    // Like snprintf, the call returns the length of the full line, here 4 + 1 + 8 = 13, even
    // though just four characters fit. A null buffer of size 0 is therefore a way to measure the
    // line.
    EXPECT_EQ(launcher_model_rom_headline(m.get(), cut, sizeof cut), 13) << "the whole line's length";
    EXPECT_STREQ(cut, "Disc");
    EXPECT_EQ(launcher_model_rom_headline(m.get(), nullptr, 0), 13);
    // An empty noun is replaced by ROM in the line.
    m->media.media_noun = "";
    m->rom.rom_loaded = false;
    m->rom.rom_state = 0;
    EXPECT_EQ(headline(m.get()), "No ROM loaded");
}

TEST(LauncherModelTexts, ReportLinesInOrder)
{
    TalvikLauncherCGameInfo g = cart_game();
    g.rom_crc32_known = 1;
    g.rom_crc32 = kCheckCrc;
    Model m = init_model(nullptr, &g);
    // The report is filled by hand, which fixes each line without a file. Only the requirement
    // line comes from the game description, through the CRC-32 set above.
    LauncherRomReport &r = m->rom;
    r.rom_loaded = true;
    r.rom_state = 1;
    std::strcpy(r.rom_path, "/carts/tin.sfc");
    std::strcpy(r.rom_sha256, "15e2");
    std::strcpy(r.rom_sha1, "f7c3");
    std::strcpy(r.rom_crc32, "CBF43926");
    std::strcpy(r.rom_identified_as, "Tin Orchard (USA)");
    std::strcpy(r.rom_detail, "Plays as sold.");
    const std::string whole = "Tin Orchard: ROM verified\n"
                              "File: /carts/tin.sfc\n"
                              "SHA-256: 15e2\n"
                              "SHA-1: f7c3\n"
                              "CRC32: CBF43926\n"
                              "Identified as: Tin Orchard (USA)\n"
                              "Required: the ROM it was built from (CRC32 CBF43926)\n"
                              "Plays as sold.\n";
    char buffer[512];
    EXPECT_EQ(launcher_model_rom_report(m.get(), buffer, sizeof buffer), static_cast<int>(whole.size()));
    EXPECT_EQ(std::string(buffer), whole);
    // Unlike the headline, the report returns the number of characters stored: 19 in a buffer of
    // 20. Null or size 0 stores nothing and gives 0.
    EXPECT_EQ(launcher_model_rom_report(m.get(), buffer, 20), 19);
    EXPECT_STREQ(buffer, "Tin Orchard: ROM ve");
    EXPECT_EQ(launcher_model_rom_report(m.get(), nullptr, 20), 0);
    EXPECT_EQ(launcher_model_rom_report(m.get(), buffer, 0), 0);

    // With the report emptied and no CRC-32 required, lines without a value disappear. The file
    // line stays and says (none).
    r = LauncherRomReport{};
    m->media.rom_crc32_known = 0;
    launcher_model_rom_report(m.get(), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Tin Orchard: No ROM loaded\nFile: (none)\n");
}

TEST(LauncherModelTexts, RequirementNamesTheAcceptedDumps)
{
    // Each accepted record is named with one digest, SHA-256 before the others, so the SHA-1 of
    // the first is not shown. The second is not accepted and is left out. The third has no name
    // and an empty SHA-256, so it falls back to a general name and its CRC-32. The array is static
    // so that the lambdas can use it without a capture and still become function pointers.
    static const TalvikLauncherCRomFingerprint records[] = {
        {"Tin Orchard (USA)", "AB12", "ignored", nullptr, 1, nullptr},
        {"Tin Orchard (Proto)", nullptr, "CD34", nullptr, 0, nullptr},
        {nullptr, "", nullptr, "1234ABCD", 1, nullptr},
    };
    static const char *const sha1_list[] = {"f7c3bc1d808e04732adf679965ccc34ca7ae3441"};
    const struct {
        const char *what;
        void (*set)(LauncherMediaRequirements &);
        const char *text;
    } cases[] = {
        {"accepted records", [](LauncherMediaRequirements &r) { r.rom_fingerprints = records, r.rom_fingerprint_count = 3; },
         "Tin Orchard (USA) (SHA-256 AB12) or the supported ROM (CRC32 1234ABCD)"},
        {"SHA-256 list", [](LauncherMediaRequirements &r) { r.rom_sha256_list = kCheckSha256, r.rom_sha256_count = 1; },
         "the ROM it was built from (SHA-256 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225)"},
        {"SHA-1 list", [](LauncherMediaRequirements &r) { r.rom_sha1_list = sha1_list, r.rom_sha1_count = 1; },
         "the ROM it was built from (SHA-1 f7c3bc1d808e04732adf679965ccc34ca7ae3441)"},
        {"CRC-32", [](LauncherMediaRequirements &r) { r.rom_crc32_known = 1, r.rom_crc32 = 0xAB; },
         "the ROM it was built from (CRC32 000000AB)"},
        {"nothing", [](LauncherMediaRequirements &) {}, ""},
    };
    for (const auto &c : cases) {
        TalvikLauncherCGameInfo g = cart_game();
        Model m = init_model(nullptr, &g);
        c.set(m->media);
        char text[640];
        lm_rom_requirement(m.get(), text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.what;
        // The yes or no answer has to agree with the text: a fingerprint exists exactly when there
        // is a requirement to show.
        EXPECT_EQ(launcher_model_rom_has_fingerprint(m.get()), c.text[0] != '\0') << c.what;
    }

    // Each entry takes 300 + 13 characters, so three of them with two joining words of 4 come to
    // 947. That would fit the 1024-byte buffer below, so the 639 characters expected come from the
    // model's own limit of 640 bytes with the terminator.
    static const std::string long_name(300, 'n');
    static const TalvikLauncherCRomFingerprint many[] = {{long_name.c_str(), "aa", nullptr, nullptr, 1, nullptr},
                                                         {long_name.c_str(), "bb", nullptr, nullptr, 1, nullptr},
                                                         {long_name.c_str(), "cc", nullptr, nullptr, 1, nullptr}};
    TalvikLauncherCGameInfo g = cart_game();
    g.rom_fingerprints = many;
    g.rom_fingerprint_count = 3;
    Model m = init_model(nullptr, &g);
    char text[1024];
    lm_rom_requirement(m.get(), text, sizeof text);
    EXPECT_EQ(std::strlen(text), 639u);
}

TEST(LauncherModelTexts, ScrollIntoView)
{
    // The change is added to the scroll position, so a positive value moves down. In the second
    // row, bottom plus margin is 230 + 10 = 240, which is 40 past the view's end at 200. In the
    // third, showing the bottom would take 200, but that would push the top out, so the move stops
    // at 50. In the fifth, the top less the margin is -55.
    const struct {
        float top, bottom, view_top, view_bottom, margin, change;
    } cases[] = {
        {100, 120, 0, 200, 10, 0},    // visible
        {190, 230, 0, 200, 10, 40},   // below: down until its bottom and margin show
        {50, 400, 0, 200, 0, 50},     // taller than the view: down until its top shows
        {0, 300, 0, 200, 10, 0},      // its top with the margin is above the view already
        {-50, -20, 0, 200, 5, -55},   // above: up
        {20, 60, 100, 300, 0, -80},   // above
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(c.top, c.bottom, c.view_top, c.view_bottom, c.margin), c.change)
            << c.top << ".." << c.bottom;
}

TEST(LauncherModelTexts, ImagePathsAndNullModels)
{
    TalvikLauncherCGameInfo g = cart_game();
    Model m = init_model(nullptr, &g, "/carts/tin.sfc");
    EXPECT_STREQ(launcher_model_rom_path(m.get()), "/carts/tin.sfc");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/carts/tin.sfc");
    // A patched image takes precedence over the selected one as long as its path is not empty.
    std::strcpy(m->patch.patched_rom_path, "/cache/tin-patched.sfc");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/cache/tin-patched.sfc");
    // The path is the same as before, and the patched image is dropped all the same: it belongs to
    // one selection and not to a path.
    launcher_model_set_rom(m.get(), "/carts/tin.sfc");
    EXPECT_STREQ(m->patch.patched_rom_path, "") << "a new selection drops the patched image";
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
    EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
    EXPECT_EQ(launcher_model_discs_ready_count(nullptr), 0);
    EXPECT_FALSE(launcher_model_rom_verified(nullptr));
    EXPECT_FALSE(launcher_model_rom_has_fingerprint(nullptr));
    EXPECT_EQ(launcher_model_autofill_sibling_discs(nullptr), 0);
    // These four return nothing to compare, so the check is that a null model is passed over
    // without a crash.
    launcher_model_set_rom(nullptr, "/x");
    launcher_model_select_disc(nullptr, 0);
    launcher_model_select_start(nullptr, 0);
    launcher_model_set_disc_path(nullptr, 0, "/x");
}

} // namespace
