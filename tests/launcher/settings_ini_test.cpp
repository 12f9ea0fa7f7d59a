// The Super Nintendo family's settings in a temporary config.ini: which values read and how, which
// changes are written and as what text, and that no other console's file is touched.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_settings_ini.h"

namespace {

using binding_files::slurp;
using binding_files::spit;
using S = TalvikLauncherCSettings;

// Runs the settings load and save functions on one temporary file and compares values or the
// file's whole text. read() writes a text and loads it over a copy of start_, so a line that is
// rejected leaves the starting value in place. written() saves a changed copy against start_ and
// returns the file, which shows that only differences are written. The game record names the
// console and says which settings are offered; a test changes it or start_ before calling either
// helper.
class SettingsIni : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, since dir_ is used on the next line.
        FolderTest::SetUp();
        path_ = (dir_ / "config.ini").string();
        game_.system_name = "Super Nintendo";
        // Points into path_, so path_ must not be assigned again after this.
        game_.config_ini_path = path_.c_str();
        game_.display_aspect_offered = 1;
        game_.vsync_offered = 1;
        game_.msu1_offered = 1;
        game_.shader_offered = 1;
        // Starting values other than zero make a rejected line visible: a volume of -1 leaves 50,
        // while a valid 0 really gives 0.
        start_.window_scale = 3;
        start_.volume = 50;
        start_.vsync = 1;
        start_.input_source[0] = TALVIK_SOURCE_GAMEPAD;
        start_.rewind_depth = 60;
    }
    S read(const std::string &text)
    {
        spit(path_, text);
        S s = start_;
        launcher_settings_load(&s, &game_);
        return s;
    }
    std::string written(const S &now)
    {
        // start_ is the baseline, so a test that needs a field to count as changed can alter
        // either side.
        launcher_settings_save(&now, &start_, &game_);
        return slurp(path_);
    }

    std::string path_;
    TalvikLauncherCGameInfo game_{};
    S start_{};
};

struct ReadCase {
    const char *lines;
    // A plain function that picks the field to check, so that one table can cover settings of
    // different names.
    int (*field)(const S &);
    int expected;
};

int window_scale(const S &s) { return s.window_scale; }
int vsync(const S &s) { return s.vsync; }
int aspect(const S &s) { return s.aspect; }
int volume(const S &s) { return s.volume; }
int fullscreen(const S &s) { return s.fullscreen; }
int output_method(const S &s) { return s.output_method; }
int linear_filtering(const S &s) { return s.linear_filtering; }
int source_p2(const S &s) { return s.input_source[1]; }
int rewind_depth(const S &s) { return s.rewind_depth; }

TEST_F(SettingsIni, ValuesReadByTheirKind)
{
    // An expected value equal to the starting one means the line was ignored: WindowScale = 9
    // leaves 3, while 8 is taken. VSync = false gives 2, not 0, and the number 2 is not accepted
    // for it, so the starting 1 stays.
    const ReadCase cases[] = {
        {"[Graphics]\nWindowScale = 9\n", window_scale, 3},
        {"[Graphics]\nWindowScale = 8\n", window_scale, 8},
        {"[Graphics]\nWindowScale = 4x\n", window_scale, 3},
        {"[Graphics]\nWindowScale = 99999999999999999999\n", window_scale, 3},
        {"[Graphics]\nVSync = Adaptive\n", vsync, 3},
        {"[Graphics]\nVSync = false\n", vsync, 2},
        {"[Graphics]\nVSync = TRUE\n", vsync, 1},
        {"[Graphics]\nVSync = 2\n", vsync, 1},
        {"[Graphics]\nDisplayAspect = squarepixels\n", aspect, 1},
        {"[Graphics]\nDisplayAspect = 1:1\n", aspect, 2},
        {"[Graphics]\nDisplayAspect = crt # old sets\n", aspect, 0},
        {"[Sound]\nVolume = 80 ; comment\n", volume, 80},
        {"[Sound]\nVolume = -1\n", volume, 50},
        {"[Sound]\nvolume=0\n", volume, 0},
        {"[graphics]\nFullscreen = 2\n", fullscreen, 2},
        {"[ Graphics ]\nFullscreen = 1\n", fullscreen, 1},
        {"[Graphics\nFullscreen = 1\n", fullscreen, 0},
        {"[Sound]\nFullscreen = 1\n", fullscreen, 0},
        {"[Graphics]\nOutputMethod = opengl\n", output_method, 2},
        {"[Graphics]\nOutputMethod = SDL-Software\n", output_method, 1},
        {"[Graphics]\nOutputMethod = 2\n", output_method, 0},
        {"[Graphics]\nLinearFiltering = True\n", linear_filtering, 1},
        {"[Graphics]\nLinearFiltering = 2\n", linear_filtering, 0},
        {"[Controller]\nSourceP2 = 2\n", source_p2, 2},
        {"[Controller]\nSourceP2 = 3\n", source_p2, 0},
        {"[Rewind]\nDepth = 100\n", rewind_depth, 60},
        {"[Graphics]\n; WindowScale = 5\n#WindowScale = 6\nWindowScale 7\n", window_scale, 3},
        {"[Graphics]\r\nWindowScale = 5\r\n", window_scale, 5},
    };
    for (const ReadCase &c : cases) EXPECT_EQ(c.field(read(c.lines)), c.expected) << c.lines;
    // The same line was ignored in the table above, where the rewind setting was not offered.
    game_.rewind_offered = 1;
    EXPECT_EQ(read("[Rewind]\nDepth = 100\n").rewind_depth, 100) << "offered now";
}

TEST_F(SettingsIni, TextsKeepEverythingButMustFit)
{
    // In a text value the ; and # belong to the value, unlike in "Volume = 80 ; comment", where
    // the rest of the line is dropped.
    S s = read("[Sound]\nMsu1Dir = /music;tracks # here\n[Controller]\nGuidP1 = 030000005e0400008e02000010010000\n");
    EXPECT_STREQ(s.msu1_dir, "/music;tracks # here");
    EXPECT_STREQ(s.pad_guid[0], "030000005e0400008e02000010010000");
    // A starting text shows that an overlong one is dropped rather than cut to fit: 40 characters
    // need 41 bytes with the terminator, while 39 just fit.
    std::strcpy(start_.pad_guid[1], "kept");
    s = read("[Controller]\nGuidP2 = " + std::string(40, 'f') + "\nGuidP1 = " + std::string(39, 'e') + "\n");
    EXPECT_STREQ(s.pad_guid[1], "kept") << "40 characters do not fit a 40-byte field";
    EXPECT_EQ(s.pad_guid[0], std::string(39, 'e'));
    game_.shader_offered = 0;
    EXPECT_STREQ(read("[Graphics]\nShader = crt.glsl\n").shader_path, "");
}

TEST_F(SettingsIni, OverlongLinesAreSkippedWhole)
{
    // 15 characters and 2100 spaces make 2115. If the line were cut and its start still parsed,
    // the scale would become 4 instead of staying 3; the following line must still be read.
    const std::string longline = "WindowScale = 4" + std::string(2100, ' ');
    const S s = read("[Graphics]\n" + longline + "\nFullscreen = 2\n");
    EXPECT_EQ(s.window_scale, 3);
    EXPECT_EQ(s.fullscreen, 2);
    // 15 characters and 2032 spaces make 2047, a length that is still accepted.
    const std::string fits = "WindowScale = 4" + std::string(2047 - 15, ' ');
    EXPECT_EQ(read("[Graphics]\n" + fits + "\n").window_scale, 4);
}

TEST_F(SettingsIni, OnlyAChangedSourceIsWritten)
{
    // The comment, the blank line and Deadzone have to come back unchanged, while the change of
    // source also turns EnableGamepad1 to false.
    spit(path_, "; mine\n[Controller]\nSourceP1 = 2\n\n[GamepadMap]\nEnableGamepad1 = true\nDeadzone = 10\n");
    S now = start_;
    now.input_source[0] = TALVIK_SOURCE_KEYBOARD;
    EXPECT_EQ(written(now),
              "; mine\n[Controller]\nSourceP1 = 1\n\n[GamepadMap]\nEnableGamepad1 = false\nDeadzone = 10\n");
}

TEST_F(SettingsIni, ChangesAreWrittenAsTheirKindsText)
{
    // From an empty file the missing sections are created with a blank line between them. The
    // expected order is the writer's own, not that of the assignments below.
    spit(path_, "");
    S now = start_;
    now.vsync = 3;
    now.aspect = 1;
    now.output_method = 1;
    now.window_scale = 9;           // out of range: not written
    now.rewind_depth = 100;         // not offered: not written
    now.input_source[1] = TALVIK_SOURCE_GAMEPAD;
    std::strcpy(now.shader_path, "a\nb"); // would start a line of its own: not written
    std::strcpy(now.msu1_dir, "/msu;1");
    EXPECT_EQ(written(now), "[Graphics]\nOutputMethod = SDL-Software\nDisplayAspect = 8:7\nVSync = adaptive\n\n"
                            "[Sound]\nMsu1Dir = /msu;1\n\n[Controller]\nSourceP2 = 2\n\n[GamepadMap]\n"
                            "EnableGamepad2 = true\n");
    spit(path_, "");
    S off = start_;
    // A vsync of 2 is written as 0, and the aspect 0 counts as a change only because start_.aspect
    // becomes 2.
    off.vsync = 2;
    off.aspect = 0;
    std::memset(off.msu1_dir, 'x', sizeof off.msu1_dir); // no terminator: not written
    start_.aspect = 2;
    EXPECT_EQ(written(off), "[Graphics]\nDisplayAspect = 4:3\nVSync = 0\n");
}

TEST_F(SettingsIni, ThePlayStationsFileIsNeverTouched)
{
    const std::string text = "[Graphics]\nWindowScale = 5\n[Controller]\nSourceP1 = 1\n";
    spit(path_, text);
    struct stat before{};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    game_.system_name = "PLAYSTATION";
    EXPECT_FALSE(launcher_settings_supported(&game_));
    S s = start_;
    launcher_settings_load(&s, &game_);
    // Compares the whole structure, so a single field taken from the file would show.
    EXPECT_EQ(std::memcmp(&s, &start_, sizeof s), 0);
    s.window_scale = 6;
    s.input_source[0] = TALVIK_SOURCE_NONE;
    launcher_settings_save(&s, &start_, &game_);
    struct stat after{};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(slurp(path_), text);
    // Equal text alone would not prove that nothing was written. A file replaced by a new one
    // would have another inode, and one rewritten in place another modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Each of these calls passes one null pointer, and the test only needs them to return.
    launcher_settings_load(nullptr, &game_);
    launcher_settings_save(&s, nullptr, &game_);
    launcher_settings_save(&s, &start_, nullptr);
    EXPECT_FALSE(launcher_settings_supported(nullptr));
}

} // namespace
