// Test helper: a real program of ours (the setup host, then the product it becomes) driven as a
// player drives it, on an Xvfb server of the test program's own: started in a process group of its
// own, its items found through its item log (TALVIK_TEST_ITEM_LOG), clicked with real X input
// through xdotool, its window's pixels read through Xlib. Every wait polls with a limit: one step
// may take step_wait, the whole run run_wait; past that the waits give up at once and the run's
// processes are killed when the test ends. What some items read comes through their text entries.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "x11_window_pixels.h"

namespace setup_drive {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts Xvfb on a free display at 1600x1000 for the whole test program and points DISPLAY at it;
// the environment as GoogleTest holds it.
const ::testing::Environment *add_xvfb_environment();

// Runs a tool with an argument vector (no shell); its standard output. A tool still running after
// ten seconds is killed.
std::string tool_output(const std::vector<std::string> &words);

// Makes a fixture project of the stand-in code generator in root with the maker in this source
// tree; whether it was made.
bool make_fixture_project(const fs::path &source_dir, const fs::path &root);

struct Item {
    int frame = -1;
    int x = 0, y = 0, w = 0, h = 0;
    std::string text; // for a text entry, what the item drew
    bool found() const { return frame >= 0; }
};

using ItemLog = std::map<std::string, std::vector<Item>>;

// The item log's entries by id, in order, one map for each program that wrote the file in turn: a
// program that takes over the process (exec) appends to the same file and counts its frames from
// the start again. An entry is "item <id> <frame> <x> <y> <w> <h>", or a text entry "text <id>
// <frame> <x> <y> <w> <h> <text>" (the id holds no space; the text's line breaks and backslashes
// come escaped); a line that does not parse is skipped.
std::vector<ItemLog> read_item_log(const fs::path &path);

// The setup host placed in a fixture project (setup_, in root_), its player's home, and the disc
// image (cue_, named by the test) that the wizard's disc browser is hinted to.
class Drive : public ::testing::Test {
protected:
    Drive(std::chrono::seconds step_wait, std::chrono::seconds run_wait, const std::string &cue_name);
    void TearDown() override;

    // The caller's environment for a run of the setup host: without the variables that would steer
    // it, its code generator, its build or the product it becomes some other way, and with HOME in
    // the fixture, the project root, the built-in browser, the disc hint, the item log, the frame
    // limit (frames the launcher may present before it quits by itself), boot timing, keyboard
    // navigation shown always and no sound.
    std::map<std::string, std::string> setup_environment(const char *frame_limit) const;
    // Starts program with this environment and these arguments (no shell) in work_, its output
    // appended to out_ and err_, in a session (and process group) of its own.
    void start(const fs::path &program, const std::map<std::string, std::string> &environment,
               const std::vector<std::string> &args = {});
    // The program's exit status once it has ended; -1 (and a failure) when it is still running
    // after the step's wait, when its group is killed.
    int finish();
    // The program's process group and every other process of its session are killed (the test's
    // end does it too).
    void kill_run();

    Clock::time_point step_end() const;
    // Whether the program still runs; an ended one is left for finish() to reap, with its status.
    bool running() const;
    std::string out() const;
    std::string err() const;

    // Waits until the next program writes the item log (a relaunch) and reads its entries from then
    // on; whether it came within the step.
    bool next_program();
    // The current program's entries.
    ItemLog current_log() const;
    // The latest entry of id drawn after frame by the current program; not found when there is none.
    Item latest(const std::string &id, int after = -1) const;
    int last_frame() const;
    // Waits until id is drawn after frame and passes test; a failure after the step's wait.
    Item wait_for(const std::string &id, int after, const std::function<bool(const Item &)> &test);
    Item wait_for(const std::string &id, int after = -1);
    // Waits until id is drawn after frame reading text; whether it was.
    bool comes_to_read(const std::string &id, int after, const std::string &text);
    // What id read in the current program, frame by frame, with a repeat of the same words kept once.
    std::vector<std::string> texts_of(const std::string &id) const;
    // Waits until a frame later than frame has been drawn.
    void wait_past(int frame);
    // Waits until the text is in the file from offset on, for the step or (limit given) that long
    // within the run; whether it came.
    bool comes_in(const fs::path &file, const std::string &text, size_t offset = 0, std::chrono::seconds limit = {});

    // The program's first window, as xdotool names it (searched until found, within the step).
    std::string window();
    // Points at the item's middle as it is drawn now (with a size), lets a frame see the pointer
    // there, then clicks; the frame after which the click was made.
    int click(const std::string &id);
    // Whether text of the colour is drawn inside the item's rectangle on screen.
    bool shows_colour(const Item &item, const unsigned char colour[3]);
    // Waits until the item, drawn after frame, shows the colour.
    bool comes_to_show(const std::string &id, int after, const unsigned char colour[3]);
    // Browses to the file in the built-in browser: into each folder named, then the file, then
    // "Use selected file".
    void pick(const std::vector<std::string> &folders, const std::string &file);
    // The disc in the wizard: the browser starts in the hint's folder with the hint's path filled
    // in, so that "Use selected file" takes it at once; the disc row then reads OK and the verdict
    // "Disc verified".
    void choose_hinted_disc();

    host_test::TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path log_ = dir_ / "items.log";
    fs::path out_ = dir_ / "run.out";
    fs::path err_ = dir_ / "run.err";
    fs::path home_ = dir_ / "home";
    fs::path root_ = dir_ / "project";
    fs::path discs_ = dir_ / "discs";
    fs::path cue_;
    // The setup program lies in the project, beside the game.toml it reads.
    fs::path setup_ = root_ / "Cobalt_Rails_Setup";
    fs::path product_ = root_ / "build-release" / "Cobalt_Rails_Davorailed";
    pid_t pid_ = -1;

private:
    size_t program_ = 0;
    std::chrono::seconds step_wait_, run_wait_;
    Clock::time_point run_end_;
    std::string window_;
};

} // namespace setup_drive
