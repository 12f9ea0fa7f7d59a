// The desktop file dialogs with fake zenity and kdialog programs: small shell scripts on a PATH of
// the test's own that record their arguments and environment and answer as told (standard output,
// standard error, exit status, or death by a signal). The warning box is replaced by a recorder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture_fd.h"
#include "host_test_util.h"
#include "launcher/child_process.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/talvik_launcher.h"

namespace fs = std::filesystem;

namespace {

// Compared in full with the recorded box text, so a change of wording in the picker has to be made
// here too.
const char kRefusedText[] = "That file type is not allowed for this picker.\nPlease choose a file matching the filter "
                            "(for PlayStation discs, select the .cue sheet).";

// One call of the warning box. The strings are copies, so they can be read after the picker's own
// buffers are gone.
struct Box {
    std::string title;
    std::string text;
};
// Global because record_box is handed over as a plain function, which has no way to reach the
// fixture. SetUp empties it, and tests that pick several times clear it again themselves.
std::vector<Box> g_boxes;

void record_box(const char *title, const char *text) { g_boxes.push_back({title, text}); }

// How a fake dialog answers.
struct Answer {
    // Left implicit so that a braced list turns into an Answer: {"/z\n"} prints a path and exits
    // 0, which is a choice, while {"", 1} prints nothing and exits 1, which is a cancel.
    Answer(std::string printed = "", int exit_status = 0, std::string complaint = "", bool dies = false)
        : out(std::move(printed)), status(exit_status), err(std::move(complaint)), killed(dies)
    {
    }
    std::string out;
    int status;
    std::string err;
    // When set, status is not used: the script ends itself with a signal after it has printed both
    // streams.
    bool killed;
};

// A line end at the end of the text adds no empty element, and empty text gives no lines. Blank
// lines in the middle are kept, so an empty argument would show up in a comparison.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Counts what /proc/self/fd lists, leaving out "." and "..". The descriptor that opendir itself
// holds is in the count too, so the number is useful only for comparing two calls, where it
// cancels out.
int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// Gives each test a temporary folder whose bin subfolder is the whole PATH, so no dialog installed
// on the machine can be found. fake() puts a script there, the test calls the picker, and ran(),
// args() and environment() then read what the script recorded beside bin. Every variable the
// picker's choices depend on starts unset, and refusals land in g_boxes instead of opening a
// window.
class FilePicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_boxes.clear();
        launcher_file_picker_set_warning_box(record_box);
        // bin holds nothing until a test calls fake() or unstartable(), so a test that calls
        // neither runs with no dialog program at all.
        setenv("PATH", bin().c_str(), 1);
    }
    // The recorder must not stay installed for tests outside this fixture.
    void TearDown() override { launcher_file_picker_set_warning_box(nullptr); }

    fs::path bin() const { return dir_ / "bin"; }

    // Installs a program that answers as told, replacing an earlier one of the same name. The
    // answers go into files that the script prints with cat, so they need no shell quoting and may
    // be very large. The records lie in dir_, not bin, and so outlive the removal of bin.
    void fake(const std::string &name, const Answer &answer)
    {
        const fs::path record = dir_ / name;
        host_test::write_file(record.string() + ".out", answer.out);
        host_test::write_file(record.string() + ".err", answer.err);
        // The arguments are recorded first, one on a line, so the .args file exists even when the
        // script goes on to fail or is killed. env and cat are named by full path because PATH
        // holds only the fakes. All of standard output is written before standard error begins.
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".args'\n/usr/bin/env > '" +
                             record.string() + ".env'\n/bin/cat '" + record.string() + ".out'\n/bin/cat '" +
                             record.string() + ".err' >&2\n";
        // $$ is the script's own shell, so the picker sees a death by signal 9 and not an exit
        // status.
        script += answer.killed ? "kill -9 $$\n" : "exit " + std::to_string(answer.status) + "\n";
        host_test::write_file(bin() / name, script);
        // The lookup passes over files without the execute bit. A failed ASSERT here leaves only
        // this helper; the test that called it goes on.
        ASSERT_EQ(chmod((bin() / name).c_str(), 0755), 0);
    }
    // An executable script whose interpreter does not exist: found on PATH, but it cannot start.
    void unstartable(const std::string &name)
    {
        // Starting it fails with "No such file or directory" although the script itself is there,
        // because the kernel reports the missing interpreter that way.
        host_test::write_file(bin() / name, "#!/nonexistent/interpreter\n");
        ASSERT_EQ(chmod((bin() / name).c_str(), 0755), 0);
    }

    // A folder under the test's own whose path has exactly `length` characters.
    fs::path folder_of_length(size_t length) const
    {
        // Each pass adds a "/" and at most 200 letters, since a single name may not exceed 255
        // bytes on common file systems. For length 504 from a start of 40 characters: 40 + 201 =
        // 241, 241 + 201 = 442, then 61 letters and the slash give 504. The folder is only named
        // here; the caller creates it.
        fs::path folder = dir_ / std::to_string(length);
        while (folder.string().size() + 1 < length)
            folder /= std::string(std::min<size_t>(200, length - folder.string().size() - 1), 'd');
        return folder;
    }

    // The record stays after a run, so a test that picks more than once must remove the .args file
    // before it can ask again.
    bool ran(const std::string &name) const { return fs::exists(dir_ / (name + ".args")); }
    std::vector<std::string> args(const std::string &name) const
    {
        // Holds the last run only, as the script overwrites its record. The program's own name is
        // not among them.
        return lines_of(host_test::read_file(dir_ / (name + ".args")));
    }
    std::vector<std::string> environment(const std::string &name) const
    {
        return lines_of(host_test::read_file(dir_ / (name + ".env")));
    }

    // Declared before dir_, which is initialised from it; members are built in the order they are
    // declared.
    host_test::TempDir temp_;
    const fs::path dir_ = temp_.path();
    host_test::ScopedEnv path_{"PATH", std::nullopt};
    // With both desktop variables unset zenity is tried first, whatever desktop the tests are run
    // on.
    host_test::ScopedEnv session_{"XDG_SESSION_DESKTOP", std::nullopt};
    host_test::ScopedEnv current_{"XDG_CURRENT_DESKTOP", std::nullopt};
    host_test::ScopedEnv host_library_{"TALVIK_HOST_LD_LIBRARY_PATH", std::nullopt};
    host_test::ScopedEnv selftest_{"TALVIK_UI_PICKER_SELFTEST", std::nullopt};
    // Starts filled so that a picker which leaves the buffer alone is told from one that empties
    // it.
    char out_[4096] = "stale";
};

const char *const kDiscPatterns[] = {"*.cue", "*.bin"};
const char *const kSavePatterns[] = {"*.sav"};

// One picker call and the full argument list the named program must receive. pick is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct CommandCase {
    const char *name;
    const char *program;
    s32 (*pick)(char *out, s32 size);
    std::vector<std::string> args;
};

TEST_F(FilePicker, EachDialogGetsItsCommandLineOneArgumentPerElement)
{
    // Titles and filters contain spaces and must still arrive as single elements. The programs
    // differ in form: zenity takes "label | patterns" and a start folder ending in "/", while
    // kdialog takes "patterns | label" and the folder as given. Null and empty titles or folders
    // get the defaults, and a missing filter becomes "*", to which zenity adds an "All files"
    // entry.
    const CommandCase cases[] = {
        {"zenity open, label", "zenity",
         [](char *o, s32 n) { return launcher_try_pick_file("Pick disc", kDiscPatterns, 2, "Discs", o, n); },
         {"--file-selection", "--title=Pick disc", "--file-filter=Discs | *.cue *.bin"}},
        {"zenity open, patterns only", "zenity",
         [](char *o, s32 n) { return launcher_try_pick_file("Pick disc", kDiscPatterns, 2, "", o, n); },
         {"--file-selection", "--title=Pick disc", "--file-filter=*.cue *.bin"}},
        {"zenity open, nothing", "zenity",
         [](char *o, s32 n) { return launcher_try_pick_file(nullptr, nullptr, 0, nullptr, o, n); },
         {"--file-selection", "--title=Select file", "--file-filter=*", "--file-filter=All files | *"}},
        {"zenity rom", "zenity", [](char *o, s32 n) { return (s32)launcher_pick_rom(o, n); },
         {"--file-selection", "--title=Select game file", "--file-filter=*", "--file-filter=All files | *"}},
        {"zenity folder", "zenity",
         [](char *o, s32 n) { return launcher_try_pick_folder_in("Pick folder", "/home/u/games", o, n); },
         {"--file-selection", "--directory", "--title=Pick folder", "--filename=/home/u/games/"}},
        {"zenity folder, defaults", "zenity", [](char *o, s32 n) { return launcher_try_pick_folder("", o, n); },
         {"--file-selection", "--directory", "--title=Select folder", "--filename=./"}},
        {"zenity save, label", "zenity",
         [](char *o, s32 n) { return launcher_try_pick_save_file("Save state", kSavePatterns, 1, "Saves", o, n); },
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save state", "--file-filter=Saves | *.sav"}},
        {"zenity save, nothing", "zenity",
         [](char *o, s32 n) { return launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, o, n); },
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save file", "--file-filter=*",
          "--file-filter=All files | *"}},
        {"kdialog open, label", "kdialog",
         [](char *o, s32 n) { return launcher_try_pick_file("Pick disc", kDiscPatterns, 2, "Discs", o, n); },
         {"--getopenfilename", ".", "*.cue *.bin | Discs", "--title", "Pick disc"}},
        {"kdialog open, nothing", "kdialog",
         [](char *o, s32 n) { return launcher_try_pick_file(nullptr, nullptr, 0, nullptr, o, n); },
         {"--getopenfilename", ".", "*", "--title", "Select file"}},
        {"kdialog folder", "kdialog",
         [](char *o, s32 n) { return launcher_try_pick_folder_in("Pick folder", "/home/u/games", o, n); },
         {"--getexistingdirectory", "/home/u/games", "--title", "Pick folder"}},
        {"kdialog folder, defaults", "kdialog",
         [](char *o, s32 n) { return launcher_try_pick_folder_in(nullptr, nullptr, o, n); },
         {"--getexistingdirectory", ".", "--title", "Select folder"}},
        {"kdialog save, label", "kdialog",
         [](char *o, s32 n) { return launcher_try_pick_save_file("Save state", kSavePatterns, 1, "Saves", o, n); },
         {"--getsavefilename", ".", "*.sav | Saves", "--title", "Save state"}},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves just the one program of this case on PATH; otherwise a zenity from an earlier
        // case would be picked ahead of kdialog.
        fs::remove_all(bin());
        // Without this, a picker that started nothing would be compared with the arguments of the
        // case before.
        fs::remove(dir_ / (std::string(c.program) + ".args"));
        // Exit status 1 is a cancel: the arguments are recorded all the same, and the pick must
        // give 0 and an empty buffer.
        fake(c.program, {"", 1});
        EXPECT_EQ(c.pick(out_, sizeof out_), 0);
        EXPECT_EQ(args(c.program), c.args);
        EXPECT_STREQ(out_, "");
    }
}

TEST_F(FilePicker, LongTitlesFiltersAndFoldersAreCutOrReplaced)
{
    const std::string title(1000, 't');
    const std::string label(1000, 'l');
    fake("zenity", {"", 1});
    launcher_try_pick_file(title.c_str(), kDiscPatterns, 2, label.c_str(), out_, sizeof out_);
    // The whole element is cut at 639 characters. "--title=" takes 8 of them, which leaves 631 of
    // the 1000.
    EXPECT_EQ(args("zenity")[1], "--title=" + title.substr(0, 639 - 8));
    // Here the limit is 767 and "--file-filter=" takes 14, so 753 letters of the label remain and
    // the patterns after it are lost entirely.
    EXPECT_EQ(args("zenity")[2], "--file-filter=" + label.substr(0, 767 - 14));

    // A folder whose element would be cut is not named at all; one that fits is passed whole.
    const std::string deep = "/" + std::string(4186, 'd');
    // "--filename=" is 11 characters and the closing "/" is one more. deep has 4187, which makes
    // 4199 and fits; one more letter makes 4200, and the dialog starts in "./" instead of in a
    // folder with a shortened name.
    launcher_try_pick_folder_in("F", (deep + "d").c_str(), out_, sizeof out_);
    EXPECT_EQ(args("zenity")[3], "--filename=./");
    launcher_try_pick_folder_in("F", deep.c_str(), out_, sizeof out_);
    EXPECT_EQ(args("zenity")[3], "--filename=" + deep + "/");

    // zenity would still be tried first, so it has to go before kdialog can be looked at.
    fs::remove(bin() / "zenity");
    fake("kdialog", {"", 1});
    launcher_try_pick_file(title.c_str(), kDiscPatterns, 2, label.c_str(), out_, sizeof out_);
    // kdialog's filter puts the patterns first, so they survive the cut: "*.cue *.bin | " is 14
    // characters and 753 letters of the label follow, 767 in all.
    EXPECT_EQ(args("kdialog")[2], ("*.cue *.bin | " + label).substr(0, 767));
    EXPECT_EQ(args("kdialog")[4], title.substr(0, 511));
}

TEST_F(FilePicker, JoinedPatternsStopAtTheFirstThatDoesNotFit)
{
    const std::string long_pattern = "*." + std::string(240, 'x');
    // The empty and the null pattern are passed over without leaving a space behind, and they do
    // not end the list.
    const char *const patterns[] = {"*.cue", "", nullptr, long_pattern.c_str(), "*.bin", "*.iso"};
    fake("zenity", {"", 1});
    launcher_try_pick_file("T", patterns, 6, nullptr, out_, sizeof out_);
    // "*.cue" (5) + " " + 242 = 248; " *.bin" would make 254, " *.iso" 260.
    EXPECT_EQ(args("zenity")[2], "--file-filter=*.cue " + long_pattern + " *.bin");
}

// A null value leaves the variable unset and "" sets it to nothing; the two are separate cases.
struct DesktopCase {
    const char *session;
    const char *current;
    const char *first;
};

TEST_F(FilePicker, KdialogGoesFirstOnKdePlasmaAndLxqtDesktops)
{
    // The names are looked for anywhere in the value and without regard to case, as
    // "X-Kde-Session" shows. XDG_SESSION_DESKTOP decides whenever it is not empty, so GNOME there
    // outweighs KDE in the other variable; unset or empty, it gives way to XDG_CURRENT_DESKTOP.
    const DesktopCase cases[] = {
        {"KDE", nullptr, "kdialog"},          {"kde", nullptr, "kdialog"},   {"plasma", nullptr, "kdialog"},
        {"PLASMA", nullptr, "kdialog"},       {"LXQt", nullptr, "kdialog"},  {"lxqt", nullptr, "kdialog"},
        {"X-Kde-Session", nullptr, "kdialog"}, {"", "KDE", "kdialog"},       {nullptr, "Plasma", "kdialog"},
        {"GNOME", "KDE", "zenity"},           {nullptr, "XFCE", "zenity"},   {nullptr, nullptr, "zenity"},
        {"", "", "zenity"},
    };
    for (const DesktopCase &c : cases) {
        SCOPED_TRACE(std::string(c.session ? c.session : "(unset)") + " / " + (c.current ? c.current : "(unset)"));
        host_test::ScopedEnv session("XDG_SESSION_DESKTOP", c.session ? std::optional<std::string>(c.session)
                                                                      : std::nullopt);
        host_test::ScopedEnv current("XDG_CURRENT_DESKTOP", c.current ? std::optional<std::string>(c.current)
                                                                      : std::nullopt);
        // ran() would otherwise still see the records of the previous desktop.
        fs::remove(dir_ / "zenity.args");
        fs::remove(dir_ / "kdialog.args");
        fake("zenity", {"/z\n"});
        fake("kdialog", {"/k\n"});
        EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 1);
        // The two fakes print different paths, so the result itself tells which of them was asked.
        EXPECT_STREQ(out_, std::string(c.first) == "zenity" ? "/z" : "/k");
        EXPECT_FALSE(ran(std::string(c.first) == "zenity" ? "kdialog" : "zenity"));
    }
}

TEST_F(FilePicker, TheOtherProgramRunsWhenTheFirstCannotBeRun)
{
    host_test::ScopedEnv session("XDG_SESSION_DESKTOP", "KDE");
    // kdialog passes the lookup and fails only at the start, which has to be reported on standard
    // error before zenity gets its turn.
    unstartable("kdialog");
    fake("zenity", {"/home/u/game.cue\n"});
    entry_test::CapturedFd err(2);
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 1);
    EXPECT_EQ(err.text(), "[launcher] file picker: kdialog could not be started; falling back to the built-in "
                          "browser — No such file or directory\n");
    EXPECT_STREQ(out_, "/home/u/game.cue");
    EXPECT_TRUE(ran("zenity"));
}

TEST_F(FilePicker, KdialogFollowsAFailedZenityElsewhere)
{
    host_test::ScopedEnv session("XDG_SESSION_DESKTOP", "GNOME");
    // Status 5 is a failure and not a cancel, so the search goes on to kdialog. The first line of
    // its complaint ends the message.
    fake("zenity", {"", 5, "no display\n"});
    fake("kdialog", {"/k\n"});
    entry_test::CapturedFd err(2);
    EXPECT_EQ(launcher_try_pick_folder("F", out_, sizeof out_), 1);
    EXPECT_EQ(err.text(),
              "[launcher] file picker: zenity exited 5; falling back to the built-in browser — no display\n");
    EXPECT_STREQ(out_, "/k");
}

TEST_F(FilePicker, ACancelOrAChoiceIsFinalAndTheOtherProgramDoesNotRun)
{
    host_test::ScopedEnv session("XDG_SESSION_DESKTOP", "KDE");
    // A cancel gives 0 at once. Were it treated like a failure, the user would close one dialog
    // only to get a second.
    fake("kdialog", {"", 1});
    fake("zenity", {"/z\n"});
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 0);
    EXPECT_FALSE(ran("zenity"));
}

TEST_F(FilePicker, AFileThatIsNotExecutableIsNotOnThePath)
{
    host_test::ScopedEnv session("XDG_SESSION_DESKTOP", "KDE");
    fake("kdialog", {"/k\n"});
    // Done after fake(), which sets the execute bit. Found by name alone, kdialog would be started
    // and its failure reported; here it counts as absent, so standard error stays empty.
    ASSERT_EQ(chmod((bin() / "kdialog").c_str(), 0644), 0);
    EXPECT_FALSE(launcher_native_file_picker_available());
    fake("zenity", {"/z\n"});
    EXPECT_TRUE(launcher_native_file_picker_available());
    entry_test::CapturedFd err(2);
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 1);
    EXPECT_EQ(err.text(), "");
    EXPECT_STREQ(out_, "/z");
}

TEST_F(FilePicker, ThePathLookupSkipsEmptyEntriesAndReadsOnlyTheFirst4095Characters)
{
    fake("zenity", {"/z\n"});
    {
        host_test::ScopedCwd cwd(bin());
        // The working folder holds a zenity, and empty entries stand at both ends of the list. A
        // shell would read those as the working folder; this lookup must not.
        host_test::ScopedEnv path("PATH", ":" + (dir_ / "elsewhere").string() + ":");
        EXPECT_FALSE(launcher_native_file_picker_available());
    }
    // The filler has 4094 characters less the length of bin, so with the ":" and bin the list is
    // exactly 4095 long. For a bin of 30 characters: 4064 + 1 + 30.
    const std::string filler = "/" + std::string(4093 - bin().string().size(), 'f');
    host_test::ScopedEnv fits("PATH", filler + ":" + bin().string());
    EXPECT_TRUE(launcher_native_file_picker_available());
    // One more letter makes 4096, so the last character of bin falls outside what is read and the
    // remaining name leads nowhere.
    host_test::ScopedEnv beyond("PATH", filler + "f:" + bin().string());
    EXPECT_FALSE(launcher_native_file_picker_available());

    // Folder, "/" and name must stay below 512 characters.
    const fs::path too_deep = folder_of_length(512 - 7);
    const fs::path deep = folder_of_length(511 - 7);
    for (const fs::path &folder : {too_deep, deep}) {
        fs::create_directories(folder);
        // The copy keeps the execute bit, so the length of the path is the only thing that
        // separates the two folders.
        fs::copy_file(bin() / "zenity", folder / "zenity");
    }
    host_test::ScopedEnv too_long("PATH", too_deep.string());
    EXPECT_FALSE(launcher_native_file_picker_available());
    host_test::ScopedEnv just_fits("PATH", deep.string());
    EXPECT_TRUE(launcher_native_file_picker_available());
}

TEST_F(FilePicker, TheChosenPathIsTheFirstLineOfTheOutput)
{
    fake("zenity", {"/home/u/game.CUE\n"});
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 2, "Discs", out_, sizeof out_), 1);
    EXPECT_STREQ(out_, "/home/u/game.CUE");
    // The line ends at the "\r", which must not become part of the path, and the second line is
    // ignored.
    fake("zenity", {"/home/u/disc.bin\r\nsecond line\n"});
    EXPECT_TRUE(launcher_pick_file(nullptr, kDiscPatterns, 2, "Discs", out_, sizeof out_));
    EXPECT_STREQ(out_, "/home/u/disc.bin");
    // Output that simply stops, with no line end, still gives a path.
    fake("zenity", {"/home/u/no line end"});
    EXPECT_TRUE(launcher_pick_folder(nullptr, out_, sizeof out_));
    EXPECT_STREQ(out_, "/home/u/no line end");
    EXPECT_TRUE(g_boxes.empty());
}

struct PatternCase {
    const char *path;
    std::vector<const char *> patterns;
    bool accepted;
};

TEST_F(FilePicker, AChosenFileMustMatchAPattern)
{
    // "*" and "*.*" accept any name, even one without a dot. Otherwise only the form "*.ext"
    // counts, compared without regard to case with what follows the last dot of the file name:
    // "game.tar.gz" has the extension "gz", so "*.tar.gz" refuses it, and a dot in a folder name
    // does not help. Empty patterns are skipped, and a list with nothing else in it accepts
    // everything, but one with only unusable patterns accepts nothing.
    const PatternCase cases[] = {
        {"/home/u/readme", {"*.cue"}, false},
        {"/home/u/readme", {"*.cue", "*"}, true},
        {"/home/u/readme", {"*.*"}, true},
        {"/home/u/game.Cue", {"*.CUE"}, true},
        {"/home/u/game.cue.bak", {"*.cue"}, false},
        {"/home/u.cue/readme", {"*.cue"}, false},
        {"/home/u/game.tar.gz", {"*.tar.gz"}, false},
        {"/home/u/game.", {"*."}, false},
        {"/home/u/game.cue", {"game.*", "cue", ".cue", "*cue"}, false},
        {"/home/u/game.cue", {"", "*.bin", "*.cue"}, true},
        {"/home/u/readme", {""}, true},
        {"/home/u/readme", {}, true},
    };
    for (const PatternCase &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " against " + std::to_string(c.patterns.size()) + " patterns");
        g_boxes.clear();
        fake("zenity", {std::string(c.path) + "\n"});
        const s32 outcome = launcher_try_pick_file(nullptr, c.patterns.data(), (s32)c.patterns.size(), nullptr,
                                                   out_, sizeof out_);
        EXPECT_EQ(outcome, c.accepted ? 1 : 0);
        EXPECT_STREQ(out_, c.accepted ? c.path : "");
        // An ASSERT, because g_boxes[0] is read below and must exist.
        ASSERT_EQ(g_boxes.size(), c.accepted ? 0u : 1u);
        if (!c.accepted) {
            // No title was passed, so the box carries the default title of the open dialog.
            EXPECT_EQ(g_boxes[0].title, "Select file");
            EXPECT_EQ(g_boxes[0].text, kRefusedText);
        }
    }
}

TEST_F(FilePicker, TheRefusalBoxCarriesThePickersTitleAndSavesAreNotChecked)
{
    const char *const cue[] = {"*.cue"};
    fake("zenity", {"/home/u/readme\n"});
    EXPECT_FALSE(launcher_pick_file("Choose a disc", cue, 1, "PlayStation discs", out_, sizeof out_));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].title, "Choose a disc");
    EXPECT_STREQ(out_, "");
    // The same path that was just refused for opening is accepted for saving, and the count of
    // boxes stays at 1.
    EXPECT_EQ(launcher_try_pick_save_file("Save", cue, 1, nullptr, out_, sizeof out_), 1);
    EXPECT_STREQ(out_, "/home/u/readme");
    EXPECT_EQ(g_boxes.size(), 1u);
}

TEST_F(FilePicker, APathLongerThanTheBufferIsRefusedNotCut)
{
    fake("zenity", {"/home/u/game.cue\n"});
    // The path has 16 characters and needs 17 bytes with its terminator, so this buffer is one
    // short. A cut path could name some other file, so the answer is 0, an empty buffer and a box.
    char small[16] = "stale";
    EXPECT_EQ(launcher_try_pick_folder("Disc folder", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].title, "Disc folder");
    EXPECT_NE(g_boxes[0].text.find("too long"), std::string::npos);
    char exact[17];
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, exact, sizeof exact), 1);
    EXPECT_STREQ(exact, "/home/u/game.cue");

    // More output than is kept, with no line end in it: the path would be cut.
    g_boxes.clear();
    fake("zenity", {"/" + std::string(5000, 'p') + "\n"});
    // This buffer could hold all 5001 characters, so the refusal comes from how much output the
    // picker itself keeps.
    std::vector<char> large(8192, 'x');
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, large.data(), (s32)large.size()), 0);
    EXPECT_STREQ(large.data(), "");
    EXPECT_EQ(g_boxes.size(), 1u);
}

// message is the whole of standard error for the case; an empty one means that nothing may be
// printed.
struct FailureCase {
    const char *name;
    Answer answer;
    s32 outcome;
    std::string message;
};

TEST_F(FilePicker, ExitStatusesAndSignalsAreClassified)
{
    const std::string tail = "; falling back to the built-in browser";
    // 0 is a cancel and -1 a dialog that failed. Status 1 is silent even when the program
    // complained. Death by a signal fails although a path was printed before it, and status 0
    // needs a first line that is not blank: the path on the second line is not used. Blanks and
    // line ends at the end of a complaint are dropped.
    const FailureCase cases[] = {
        {"cancelled", {"", 1, "ignored\n"}, 0, ""},
        {"status 5", {"", 5, "Gtk-WARNING: cannot open display \t\r\n"}, -1,
         "[launcher] file picker: zenity exited 5" + tail + " — Gtk-WARNING: cannot open display\n"},
        {"status 5, silent", {"", 5}, -1, "[launcher] file picker: zenity exited 5" + tail + "\n"},
        {"killed", {"/home/u/game.cue\n", 0, "", true}, -1,
         "[launcher] file picker: zenity was killed by signal 9" + tail + "\n"},
        {"no path", {"", 0}, -1, "[launcher] file picker: zenity exited 0 without printing a path" + tail + "\n"},
        {"blank line", {"\n/home/u/game.cue\n", 0}, -1,
         "[launcher] file picker: zenity exited 0 without printing a path" + tail + "\n"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake("zenity", c.answer);
        entry_test::CapturedFd err(2);
        EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), c.outcome);
        EXPECT_EQ(err.text(), c.message);
        EXPECT_STREQ(out_, "");
    }
}

TEST_F(FilePicker, LargeOutputOnBothStreamsIsDrainedAndItsStartKept)
{
    // Far more than a pipe holds by default, and the script writes all of one stream before the
    // other. A picker that stopped reading when its buffer was full, or read only one stream,
    // would leave the script blocked and never see status 7.
    fake("zenity", {std::string(300000, 'o'), 7, std::string(300000, 'e')});
    entry_test::CapturedFd err(2);
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), -1);
    EXPECT_EQ(err.text(), "[launcher] file picker: zenity exited 7; falling back to the built-in browser — " +
                              std::string(511, 'e') + "\n");
}

TEST_F(FilePicker, WithoutPathNothingIsStarted)
{
    fake("zenity", {"/z\n"});
    fake("kdialog", {"/k\n"});
    // Removes the PATH that SetUp made. The "try" functions then answer -1, which tells "no dialog
    // could run" from a cancel's 0; the others return a bool and give false for both.
    unsetenv("PATH");
    EXPECT_FALSE(launcher_native_file_picker_available());
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), -1);
    EXPECT_FALSE(launcher_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_));
    EXPECT_FALSE(launcher_pick_rom(out_, sizeof out_));
    EXPECT_EQ(launcher_try_pick_folder(nullptr, out_, sizeof out_), -1);
    EXPECT_EQ(launcher_try_pick_folder_in(nullptr, "/", out_, sizeof out_), -1);
    EXPECT_FALSE(launcher_pick_folder(nullptr, out_, sizeof out_));
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), -1);
    EXPECT_FALSE(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_));
    EXPECT_STREQ(out_, "");
    EXPECT_FALSE(ran("zenity"));
    EXPECT_FALSE(ran("kdialog"));
}

TEST_F(FilePicker, NoBufferMeansNoDialog)
{
    fake("zenity", {"/z\n"});
    // A null buffer, a size of zero and a negative size each answer -1 before any program is
    // started.
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 64), -1);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, out_, 0), -1);
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, out_, -4), -1);
    EXPECT_FALSE(ran("zenity"));
}

TEST_F(FilePicker, EveryPipeEndIsReleasedWhateverTheOutcome)
{
    // Taken before the first pick. A choice, a cancel, a failure and a program that cannot start
    // follow, so a descriptor lost on any of these ways shows in the second count.
    const int before = open_descriptors();
    fake("zenity", {"/z\n"});
    launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
    fake("zenity", {"", 1});
    launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
    fake("zenity", {"", 3, "x"});
    {
        // The captures live in blocks of their own so that they are gone again before the
        // descriptors are counted.
        entry_test::CapturedFd err(2);
        launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
    }
    unstartable("zenity");
    {
        entry_test::CapturedFd err(2);
        launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// Each of the variables that would point the dialog at our own libraries and plugins.
class ChildEnvironment : public FilePicker, public ::testing::WithParamInterface<const char *> {};

TEST_P(ChildEnvironment, TheDialogDoesNotGetTheVariable)
{
    const std::string name = GetParam();
    host_test::ScopedEnv variable(name.c_str(), "/opt/bundle/marker");
    // A name that only begins like the removed one must get through, which shows that whole names
    // are compared and not prefixes.
    host_test::ScopedEnv neighbour((name + "X").c_str(), "kept");
    fake("zenity", {"/z\n"});
    ASSERT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 1);
    const std::vector<std::string> seen = environment("zenity");
    // rfind with position 0 looks at the start of the entry only, so the name may still occur
    // inside some other variable's value.
    for (const std::string &entry : seen) EXPECT_NE(entry.rfind(name + "=", 0), 0u) << entry;
    EXPECT_NE(std::find(seen.begin(), seen.end(), name + "X=kept"), seen.end());
}

// Each name runs as a test of its own with a fresh fixture. The last one is dropped under its own
// name too, although its value is handed on as LD_LIBRARY_PATH.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, ChildEnvironment,
    ::testing::Values("LD_LIBRARY_PATH", "LD_PRELOAD", "LD_AUDIT", "GTK_PATH", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX",
                      "GTK_IM_MODULE_FILE", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GIO_MODULE_DIR",
                      "GSETTINGS_SCHEMA_DIR", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
                      "GST_PLUGIN_PATH", "QT_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH", "FONTCONFIG_FILE",
                      "FONTCONFIG_PATH", "PYTHONHOME", "PYTHONPATH", "PERLLIB", "PERL5LIB", "APPDIR", "APPIMAGE",
                      "ARGV0", "OWD", "TALVIK_HOST_LD_LIBRARY_PATH"));

TEST_F(FilePicker, TheHostLibraryPathBecomesTheDialogsLibraryPath)
{
    host_test::ScopedEnv ours("LD_LIBRARY_PATH", "/opt/bundle/lib");
    host_test::ScopedEnv home("HOME", "/home/u");
    fake("zenity", {"/z\n"});
    launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
    std::vector<std::string> seen = environment("zenity");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "HOME=/home/u"), 1);
    // Counted by prefix so that a second entry would be noticed as well; with no host value the
    // dialog must get none at all.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string &e) { return e.rfind("LD_LIB", 0) == 0; }),
              0);

    // Our own LD_LIBRARY_PATH is still set here. The host's value has to take its place, not stand
    // beside it, hence a count of exactly one.
    host_test::ScopedEnv host("TALVIK_HOST_LD_LIBRARY_PATH", "/usr/lib/x86_64-linux-gnu");
    launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
    seen = environment("zenity");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string &e) { return e.rfind("LD_LIB", 0) == 0; }),
              1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu"), 1);

    // An empty host value counts as unset: the dialog gets no LD_LIBRARY_PATH rather than an empty
    // one.
    host_test::ScopedEnv empty("TALVIK_HOST_LD_LIBRARY_PATH", "");
    launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
    seen = environment("zenity");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string &e) { return e.rfind("LD_LIB", 0) == 0; }),
              0);
}

struct SelftestCase {
    const char *value;
    bool runs;
};

TEST_F(FilePicker, TheSelftestRunsOnlyWhenAskedFor)
{
    // Unset, "", "0" and "false" leave it off. The comparison minds case, so "FALSE" turns it on
    // like any other text.
    const SelftestCase cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false},
                                  {"FALSE", true},  {"1", true}, {"yes", true}};
    fake("zenity", {"/discs/a.cue\n"});
    for (const SelftestCase &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        host_test::ScopedEnv value("TALVIK_UI_PICKER_SELFTEST", c.value ? std::optional<std::string>(c.value)
                                                                        : std::nullopt);
        fs::remove(dir_ / "zenity.args");
        entry_test::CapturedFd out(1);
        // The return value says whether the selftest ran, not whether the pick worked.
        EXPECT_EQ(launcher_file_picker_selftest(), c.runs);
        EXPECT_EQ(out.text(), c.runs ? "[picker-selftest] native_available=1\n"
                                       "[picker-selftest] result=1 path=[/discs/a.cue]\n"
                                       "[picker-selftest] builtin_fallback=no\n"
                                     : "");
        EXPECT_EQ(ran("zenity"), c.runs);
    }
}

TEST_F(FilePicker, TheSelftestReportsTheFallbackWithoutADialog)
{
    host_test::ScopedEnv value("TALVIK_UI_PICKER_SELFTEST", "1");
    entry_test::CapturedFd out(1);
    // No program was installed, so the pick gives -1 and the built-in browser would take over; the
    // call is still true because the selftest did run.
    EXPECT_TRUE(launcher_file_picker_selftest());
    EXPECT_EQ(out.text(), "[picker-selftest] native_available=0\n"
                          "[picker-selftest] result=-1 path=[]\n"
                          "[picker-selftest] builtin_fallback=yes\n");
}

TEST_F(FilePicker, TheLauncherRunAnswers2AfterTheSelftestWithoutOpeningAWindow)
{
    // "FALSE" in capitals counts as switched on. The cancel below gives result=0 with no fallback,
    // since the dialog did run.
    host_test::ScopedEnv value("TALVIK_UI_PICKER_SELFTEST", "FALSE");
    fake("zenity", {"", 1});
    entry_test::CapturedFd out(1);
    char result[64] = "";
    EXPECT_EQ(talvik_launcher_run_window("Launcher", nullptr, nullptr, nullptr, nullptr, result, sizeof result),
              TALVIK_LAUNCHER_WINDOW_FAILED);
    EXPECT_EQ(out.text(), "[picker-selftest] native_available=1\n"
                          "[picker-selftest] result=0 path=[]\n"
                          "[picker-selftest] builtin_fallback=no\n");
}

// Calls the lookup directly with a list of its own, so PATH plays no part, and shows both ways of
// treating an empty entry.
TEST(ChildProcessLookup, EmptyEntriesAreTheWorkingFolderOrSkipped)
{
    host_test::TempDir dir;
    host_test::write_file(dir / "tool", "#!/bin/sh\n");
    ASSERT_EQ(chmod((dir / "tool").c_str(), 0755), 0);
    host_test::ScopedCwd cwd(dir.path());
    char out[512];
    // The "::" in the middle holds the empty entry. Read as the working folder it finds the tool
    // there and gives "./tool".
    EXPECT_EQ(psx_child_find_in_list("/nonexistent::/also-not", "tool", PSX_CHILD_EMPTY_ENTRY_IS_CWD, out, sizeof out),
              1);
    EXPECT_STREQ(out, "./tool");
    // The same list with the entry skipped finds nothing, and out must be emptied so that the
    // earlier result does not linger.
    EXPECT_EQ(psx_child_find_in_list("/nonexistent::/also-not", "tool", PSX_CHILD_EMPTY_ENTRY_SKIPPED, out, sizeof out),
              0);
    EXPECT_STREQ(out, "");
    // Skipping the empty entry after the last ":" does not disturb the real folder before it,
    // which gives the full path.
    EXPECT_EQ(psx_child_find_in_list((dir.path().string() + ":").c_str(), "tool", PSX_CHILD_EMPTY_ENTRY_SKIPPED, out,
                                     sizeof out),
              1);
    EXPECT_EQ(std::string(out), (dir / "tool").string());
}

} // namespace
