// The built-in file browser over temporary folders: its start point, listing, pattern rule, sort,
// folder moves, confirmations and completion; and its frames drawn headless, clicked through.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "tests/ui/imgui_headless.h"
#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_theme.h"
#include "launcher_model_support.h"

namespace fs = std::filesystem;

namespace {

// What a completion was told. A null path and no call at all both leave last empty, so count is
// needed to tell a cancel from silence.
struct Calls {
    int count = 0;
    std::optional<std::string> last;
};

// The completion refers to calls, which must outlive the browser's hold on it. The path is copied,
// so the record does not depend on the pointer after the call.
PickCompletion recorder(Calls &calls)
{
    return [&calls](const char *path) {
        ++calls.count;
        calls.last = path ? std::optional<std::string>(path) : std::nullopt;
    };
}

// Reduces entries to file names, with "[" before folders, so order and kind can be compared in one
// list.
std::vector<std::string> names(const std::vector<PickerEntry> &entries)
{
    std::vector<std::string> out;
    for (const PickerEntry &entry : entries)
        out.push_back((entry.folder ? "[" : "") + fs::path(entry.path).filename().string());
    return out;
}

// Fixture around the browser's global state, g_picker. open() sends a request whose completion
// records into calls_; the tests then set the fields as typing would and call the browser's
// functions directly.
class BuiltinPicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Closes whatever is still open. The empty game path set next and the temporary HOME keep
        // the fallbacks for the start folder under the test's control.
        builtin_picker_finish(nullptr);
        model_->rom.rom_path[0] = '\0';
        setenv("HOME", dir_.c_str(), 1);
    }
    // The browser may still hold a completion over this test's locals: dropped uncalled.
    void TearDown() override
    {
        // Must come before the finish, which would otherwise call the completion.
        g_picker.done = nullptr;
        builtin_picker_finish(nullptr);
    }

    fs::path file(const std::string &name)
    {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        host_test::write_file(path, "x");
        return path;
    }
    void open(s32 mode, const std::string &start, std::vector<std::string> patterns = {}, std::string label = "")
    {
        // Mode 0 opens a file, 1 saves one and 2 picks a folder.
        PickRequest request;
        request.mode = mode;
        request.start_path = start;
        request.patterns = std::move(patterns);
        request.filter_label = std::move(label);
        request.done = recorder(calls_);
        open_builtin_picker(model_.get(), std::move(request));
    }
    void type_name(const std::string &text)
    {
        snprintf(g_picker.name, sizeof g_picker.name, "%s", text.c_str());
        // Does what an edit of the field does: an overwrite already asked about has to be asked
        // about again.
        g_picker.overwrite_armed = false;
    }

    // Declared first because dir_ is initialised from it. The two variables below are unset for
    // the test and restored when it ends.
    host_test::TempDir temp_;
    const fs::path dir_ = temp_.path();
    host_test::ScopedEnv home_{"HOME", std::nullopt};
    host_test::ScopedEnv image_{"TALVIK_APPIMAGE_PATH", std::nullopt};
    launcher_test::Model model_;
    Calls calls_;
};

TEST_F(BuiltinPicker, PatternsMatchTheLastComponentIgnoringCase)
{
    // A pattern is a whole name or "*." with an extension, not a general wildcard: "g?me.cue"
    // matches just a literal question mark and "x*.cue" does not match xa.cue. No patterns, an
    // empty one, "*" and "*.*" let everything through, even a name without a dot.
    const struct {
        std::vector<std::string> patterns;
        const char *path;
        bool match;
    } cases[] = {
        {{"*.cue"}, "/d/Game.Cue", true},     {{"*.CUE"}, "/d/Game.Cue", true},
        {{"game.cue"}, "/d/GAME.CUE", true},  {{"game.cue"}, "/d/my game.cue", false},
        {{"*.cue"}, "/d/.cue", true},         {{"*.cue"}, "/d.cue/x.bin", false},
        {{}, "/d/anything", true},            {{"*.bin", ""}, "/d/x.iso", true},
        {{"*"}, "/d/x", true},                {{"*.*"}, "/d/x", true},
        {{"g?me.cue"}, "/d/game.cue", false}, {{"g?me.cue"}, "/d/g?me.cue", true},
        {{"x*.cue"}, "/d/xa.cue", false},     {{"*.bin", "*.rom"}, "/d/scph.ROM", true},
    };
    for (const auto &c : cases) {
        g_picker.patterns = c.patterns;
        EXPECT_EQ(builtin_picker_matches(c.path), c.match) << c.path;
    }
}

TEST_F(BuiltinPicker, AStartingDiscImageShowsItsFolderAndFillsTheFileField)
{
    const fs::path disc = file("discs/Cobalt Rails.cue");
    file("discs/track.bin");
    for (s32 mode : {0, 1, 2}) {
        open(mode, disc.string(), {"*.cue"});
        EXPECT_TRUE(g_picker.open);
        EXPECT_STREQ(g_picker.folder, (dir_ / "discs").c_str()) << mode;
        // A folder pick has no file field to fill, so only its folder comes from the disc's path.
        EXPECT_STREQ(g_picker.name, mode == 2 ? "" : disc.c_str()) << mode;
        EXPECT_TRUE(g_picker.focus_name);
    }
    open(0, disc.string(), {"*.cue"});
    const std::vector<PickerEntry> entries = builtin_picker_list();
    // The pattern leaves track.bin out, and the remaining entry carries the same full path as the
    // file field.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, g_picker.name);
}

TEST_F(BuiltinPicker, TheStartFallsBackToTheGameFileTheBundleFolderHomeAndTheWorkingFolder)
{
    const fs::path game = file("g/game.cue");
    const fs::path bundle = file("bundle/Game.AppImage");
    snprintf(model_->rom.rom_path, sizeof model_->rom.rom_path, "%s", game.c_str());
    // The requested start does not exist, so the loaded game file is next in line. Each block
    // below removes the source just used to expose the following one.
    open(0, (dir_ / "missing").string());
    EXPECT_STREQ(g_picker.folder, (dir_ / "g").c_str());
    EXPECT_STREQ(g_picker.name, game.c_str());

    model_->rom.rom_path[0] = '\0';
    setenv("TALVIK_APPIMAGE_PATH", bundle.c_str(), 1);
    open(0, "");
    EXPECT_STREQ(g_picker.folder, (dir_ / "bundle").c_str());
    EXPECT_STREQ(g_picker.name, "");

    unsetenv("TALVIK_APPIMAGE_PATH");
    open(0, "");
    EXPECT_STREQ(g_picker.folder, dir_.c_str());

    // A HOME that does not exist is passed over as well, which leaves the working folder.
    setenv("HOME", (dir_ / "nowhere").c_str(), 1);
    open(2, "");
    EXPECT_STREQ(g_picker.folder, fs::current_path().c_str());
}

TEST_F(BuiltinPicker, TitlesDefaultByMode)
{
    const char *titles[] = {"Select file", "Save file", "Select folder"};
    for (s32 mode : {0, 1, 2}) {
        open(mode, dir_.string());
        EXPECT_STREQ(g_picker.title, titles[mode]);
    }
    // Finishing also puts the title back to its default, so the folder title does not linger.
    builtin_picker_finish(nullptr);
    EXPECT_STREQ(g_picker.title, "Select file");
    EXPECT_FALSE(g_picker.open);
}

TEST_F(BuiltinPicker, FoldersComeFirstThenLowerCasedByteOrderAndFolderModeListsNoFiles)
{
    file("list/b.CUE");
    file("list/A.cue");
    file("list/a.bin");
    file("list/Zeta/x");
    file("list/alpha/x");
    file("list/_under.cue");
    // A link to a folder is listed as a folder. The broken one beside it matches the pattern but
    // is left out.
    fs::create_symlink(dir_ / "list" / "alpha", dir_ / "list" / "linked");
    fs::create_symlink(dir_ / "list" / "none", dir_ / "list" / "broken.cue");
    open(0, (dir_ / "list").string(), {"*.cue"});
    // In ASCII "_" lies between the capitals and the small letters, so comparing lower-cased names
    // puts _under.cue ahead of A.cue; comparing upper-cased ones would put it last.
    EXPECT_EQ(names(builtin_picker_list()),
              (std::vector<std::string>{"[alpha", "[linked", "[Zeta", "_under.cue", "A.cue", "b.CUE"}));
    open(2, (dir_ / "list").string(), {"*.cue"});
    EXPECT_EQ(names(builtin_picker_list()), (std::vector<std::string>{"[alpha", "[linked", "[Zeta"}));
}

TEST_F(BuiltinPicker, AMissingFolderListsEmptyAndSaysSoOnlyWithoutAnEarlierMessage)
{
    open(0, dir_.string());
    // Writes the folder field directly, as typing there would, without entering it yet.
    snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (dir_ / "nope").c_str());
    EXPECT_TRUE(builtin_picker_list().empty());
    EXPECT_STREQ(g_picker.message, "Unable to open this folder.");

    builtin_picker_folder_entered();
    EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");
    // Listing fails again here but must keep the more exact message left by entering the folder.
    EXPECT_TRUE(builtin_picker_list().empty());
    EXPECT_STREQ(g_picker.message, "That folder does not exist or cannot be opened.");

    snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir_.c_str());
    builtin_picker_folder_entered();
    EXPECT_STREQ(g_picker.message, "");
}

TEST_F(BuiltinPicker, UpAndHomeMoveTheFolderAndClearTheFields)
{
    open(0, file("a/b/c.cue").string());
    builtin_picker_up();
    EXPECT_STREQ(g_picker.folder, (dir_ / "a").c_str());
    EXPECT_STREQ(g_picker.name, "");
    // With a trailing slash, the plain parent of a/b/ would be a/b itself; going up must still
    // reach a.
    snprintf(g_picker.folder, sizeof g_picker.folder, "%s/", (dir_ / "a" / "b").c_str());
    builtin_picker_up();
    EXPECT_STREQ(g_picker.folder, (dir_ / "a").c_str());
    snprintf(g_picker.folder, sizeof g_picker.folder, "/");
    builtin_picker_up();
    EXPECT_STREQ(g_picker.folder, "/");
    // A one-part relative name has no parent to move to, so the field stays as it is.
    snprintf(g_picker.folder, sizeof g_picker.folder, "relative");
    builtin_picker_up();
    EXPECT_STREQ(g_picker.folder, "relative");
    snprintf(g_picker.message, sizeof g_picker.message, "old");
    builtin_picker_home();
    EXPECT_STREQ(g_picker.folder, dir_.c_str());
    EXPECT_STREQ(g_picker.message, "");
}

TEST_F(BuiltinPicker, ClickingAFolderEntersItAndClickingAFileSelectsIt)
{
    const fs::path disc = file("f/sub/d.cue");
    open(0, (dir_ / "f").string());
    // The second value marks a folder, which is entered; a file's path goes into the name field
    // instead.
    builtin_picker_click({(dir_ / "f" / "sub").string(), true});
    EXPECT_STREQ(g_picker.folder, (dir_ / "f" / "sub").c_str());
    snprintf(g_picker.message, sizeof g_picker.message, "old");
    builtin_picker_click({disc.string(), false});
    EXPECT_STREQ(g_picker.name, disc.c_str());
    EXPECT_STREQ(g_picker.message, "");
}

TEST_F(BuiltinPicker, OpenModeFinishesOnlyWithAnExistingMatchingRegularFile)
{
    const fs::path disc = file("o/game.cue");
    const fs::path other = file("o/game.txt");
    // A folder whose name fits the pattern, to show that the match alone is not enough.
    fs::create_directories(dir_ / "o" / "dir.cue");
    open(0, (dir_ / "o").string(), {"*.cue"}, "Disc image (.cue)");
    // Three ways to be wrong: an existing file of another type, a folder, and a file that is not
    // there. Each keeps the browser open and the completion uncalled.
    for (const fs::path &wrong : {other, dir_ / "o" / "dir.cue", dir_ / "o" / "gone.cue"}) {
        type_name(wrong.string());
        builtin_picker_confirm();
        EXPECT_STREQ(g_picker.message, "Select an existing file matching: Disc image (.cue)") << wrong;
        EXPECT_EQ(calls_.count, 0);
    }
    // Without a label there is nothing to name in the message, so the general wording is used; the
    // field still holds gone.cue.
    g_picker.filter_label.clear();
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.message, "Select an existing file of the right type.");
    type_name(disc.string());
    builtin_picker_confirm();
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(calls_.count, 1);
    EXPECT_EQ(calls_.last, disc.string());
}

TEST_F(BuiltinPicker, FolderModeFinishesWithAnExistingFolder)
{
    open(2, dir_.string());
    // Folder mode answers with the folder field, so that is the one made invalid here.
    snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (dir_ / "gone").c_str());
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
    snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir_.c_str());
    builtin_picker_confirm();
    EXPECT_EQ(calls_.last, dir_.string());
}

TEST_F(BuiltinPicker, SaveModeJoinsTheShownFolderAndAsksOnceBeforeOverwriting)
{
    fs::create_directories(dir_ / "F");
    open(1, (dir_ / "F").string(), {"*.mcd"});
    type_name("");
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.message, "Type a file name to save as.");
    // A trailing slash leaves no file name, which counts the same as an empty field.
    type_name("sub/");
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.message, "Type a file name to save as.");
    type_name("missing/out.mcd");
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.message, "That folder does not exist.");
    // A bare name is joined to the shown folder. Nothing exists there yet, so a single
    // confirmation is enough.
    type_name("out.mcd");
    builtin_picker_confirm();
    EXPECT_EQ(calls_.last, (dir_ / "F" / "out.mcd").string());

    file("F/out.mcd");
    open(1, (dir_ / "F").string(), {"*.mcd"});
    type_name("out.mcd");
    builtin_picker_confirm();
    EXPECT_TRUE(g_picker.overwrite_armed);
    EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
    // Even the same text typed again withdraws the first confirmation, so the next one asks anew
    // and the one after that saves.
    type_name("out.mcd"); // an edit of the name field
    builtin_picker_confirm();
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(calls_.count, 1);
    builtin_picker_confirm();
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(calls_.count, 2);
    EXPECT_EQ(calls_.last, (dir_ / "F" / "out.mcd").string());

    open(1, (dir_ / "F").string());
    // Confirming twice would overwrite a file; for a folder the second attempt must be refused
    // too.
    type_name((dir_ / "F").string());
    builtin_picker_confirm();
    builtin_picker_confirm();
    EXPECT_TRUE(g_picker.open) << "a folder is no file to save over";
    EXPECT_STREQ(g_picker.message, "That name belongs to something that is not a file.");
}

TEST_F(BuiltinPicker, APathLongerThanAPickHoldsIsRefusedNotCut)
{
    // The path is built from parts of 40 characters, since file systems limit one name (often to
    // 255), and stops near the limit with room for a file name.
    fs::path deep = dir_;
    while (deep.string().size() < kPickPathMax - 60) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    open(1, deep.string());
    // Fills the path exactly to the limit, the 1 being the slash. With a limit of 511 and a folder
    // of 460 characters, the name gets 50: 460 + 1 + 50 = 511. One more character is refused.
    const std::string fits(kPickPathMax - deep.string().size() - 1, 'n');
    type_name(fits + "x");
    builtin_picker_confirm();
    EXPECT_STREQ(g_picker.message, "That path is too long (at most 511 characters).");
    EXPECT_EQ(calls_.count, 0);
    type_name(fits);
    builtin_picker_confirm();
    EXPECT_EQ(calls_.last, (deep / fits).string());
    EXPECT_EQ(calls_.last->size(), (size_t)kPickPathMax);
}

TEST_F(BuiltinPicker, TheCompletionRunsOnceAtRestAndMayOpenAnotherPickerAReplacedOneNever)
{
    Calls replaced;
    PickRequest first;
    first.done = recorder(replaced);
    // This request is replaced before any answer, and its completion must stay uncalled.
    open_builtin_picker(model_.get(), std::move(first));

    bool was_open = true;
    int chained = 0;
    PickRequest second;
    second.mode = 2;
    second.start_path = dir_.string();
    second.done = [&](const char *path) {
        // Seen from inside the completion: the browser is already closed, which is what lets the
        // call below open another one.
        was_open = g_picker.open;
        ++chained;
        EXPECT_EQ(std::string(path), dir_.string());
        PickRequest next;
        next.title = "Next";
        open_builtin_picker(model_.get(), std::move(next));
    };
    open_builtin_picker(model_.get(), std::move(second));
    builtin_picker_confirm();
    EXPECT_FALSE(was_open);
    EXPECT_EQ(chained, 1);
    EXPECT_EQ(replaced.count, 0);
    // The chained browser survives the end of the confirmation that led to it; clearing the state
    // after the completion would have closed it.
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Next");
}

// Frames of the browser in a headless window, clicked by the test.
class BuiltinPickerFrames : public BuiltinPicker {
protected:
    BuiltinPickerFrames()
    {
        // The draw function refers to this fixture and skips the contents once the browser closes,
        // so a click that finishes the pick is followed by an empty window.
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 700));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            if (g_picker.open) draw_builtin_rom_picker_contents(model_.get(), &theme_, false);
            ImGui::End();
        });
    }
    bool shown(const char *label)
    {
        ImRect rect;
        return ui_.item_rect("host", label, &rect);
    }
    // Move, press and release each get a frame of their own, because ImGui needs to see the item
    // hovered, then held, then let go to count a click. The label must have been drawn in an
    // earlier frame for its rectangle to be found.
    void click(const char *label)
    {
        ImRect rect;
        ASSERT_TRUE(ui_.item_rect("host", label, &rect)) << label;
        ui_.mouse_move(rect.GetCenter().x, rect.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
    }

    imgui_headless::Context ui_{900, 700};
    LauncherTheme theme_{};
};

TEST_F(BuiltinPickerFrames, CancelAnswersWithoutAPathAndUpAtTheRootChangesNothing)
{
    open(0, "/");
    ui_.frames(2);
    EXPECT_TRUE(shown("Use selected file"));
    click("Up");
    EXPECT_STREQ(g_picker.folder, "/");
    click("Cancel");
    EXPECT_FALSE(g_picker.open);
    // The completion did run, with a null path; count shows that the empty last is an answer.
    EXPECT_EQ(calls_.count, 1);
    EXPECT_EQ(calls_.last, std::nullopt);
}

TEST_F(BuiltinPickerFrames, TheSaveButtonTurnsIntoOverwriteForAnExistingFile)
{
    file("S/card.mcd");
    open(1, (dir_ / "S").string());
    type_name("card.mcd");
    ui_.frames(2);
    EXPECT_TRUE(shown("Save here"));
    click("Save here");
    EXPECT_TRUE(shown("Overwrite"));
    // One button changes its label, so the old one must be gone and not just joined by a second.
    EXPECT_FALSE(shown("Save here"));
    click("Overwrite");
    EXPECT_EQ(calls_.last, (dir_ / "S" / "card.mcd").string());
}

TEST_F(BuiltinPickerFrames, FolderModeOffersUseThisFolderWithoutAFileField)
{
    open(2, dir_.string());
    ui_.frames(2);
    EXPECT_TRUE(shown("Use this folder"));
    // ImGui shows no text for a label that begins with "##"; it identifies the file field, which
    // folder mode leaves out.
    EXPECT_FALSE(shown("##builtin_picker_selected"));
    click("Use this folder");
    EXPECT_EQ(calls_.last, dir_.string());
}

} // namespace
