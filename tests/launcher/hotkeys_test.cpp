// The launcher's hotkey lists against config.ini's [KeyMap]: what the screen shows for a file (or
// none), how a list splits into combinations, and the exact lines each edit leaves in the file.
#include <SDL2/SDL.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_hotkeys.h"

namespace {

using binding_files::slurp;
using binding_files::spit;

// Writes config.ini texts, loads them into a model and checks the shown hotkey lists, their slots
// and the exact file text after each edit. The fixture points the launcher's global config path at
// a file in its own folder and picks a console, which decides the defaults. Actions are addressed
// by number, the same number that indexes the model's labels and picks a bit in the reset mask. An
// edit changes model text and file together, so most edit tests compare both.
constexpr int kFullscreen = 0;
constexpr int kOpenLauncher = 16;
// Left Ctrl, right Alt and both Shift keys stand for their modifier, so the tests also show that
// the side does not matter and that two Shift bits give one "Shift+".
constexpr u32 kCtrl = KMOD_LCTRL;
constexpr u32 kAlt = KMOD_RALT;
constexpr u32 kShift = KMOD_LSHIFT | KMOD_RSHIFT;
// Any profile other than the PSX one serves here: it leads to the shorter default lists.
const LauncherSystemProfile kOtherConsole = {"snes", "Other", 2, 12, 2, nullptr, 0, 0, false, true,
                                             false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};

class Hotkeys : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        config_ = (dir_ / "config.ini").string();
        // Points into config_'s buffer, so config_ must not change while this is set; TearDown
        // clears it before the string is destroyed.
        g_launcher_config_path = config_.c_str();
        model_->media.system = &kSystemProfilePsx;
    }
    void TearDown() override
    {
        g_launcher_config_path = nullptr;
        FolderTest::TearDown();
    }
    // The model shows what the last reload read, so a new file text needs a reload to become
    // visible.
    void load(const std::string &config_text)
    {
        spit(config_, config_text);
        reload_hotkey_display(model_.get());
    }
    std::string text(int action) const { return model_->hotkey_labels[action]; }
    std::string file() const { return slurp(config_); }

    std::string config_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(Hotkeys, DefaultsWithoutConfigDependOnTheConsole)
{
    reload_hotkey_display(model_.get());
    EXPECT_EQ(text(kFullscreen), "F11,Alt+Return,Ctrl+F");
    EXPECT_EQ(text(kOpenLauncher), "Ctrl+L,F10");
    EXPECT_EQ(text(26), "Ctrl+M");
    EXPECT_EQ(text(5), "") << "an action without a default has no text";
    model_->media.system = &kOtherConsole;
    reload_hotkey_display(model_.get());
    EXPECT_EQ(text(kFullscreen), "Alt+Return");
    EXPECT_EQ(text(kOpenLauncher), "Ctrl+L");
    // Without a console, the defaults are the same as for a console other than the PSX.
    model_->media.system = nullptr;
    reload_hotkey_display(model_.get());
    EXPECT_EQ(text(kFullscreen), "Alt+Return");
    EXPECT_FALSE(std::filesystem::exists(config_)) << "loading never creates the file";
}

TEST_F(Hotkeys, ReadsKeyMapLines)
{
    // The rows cover the reader's tolerance: section and key ignore case, a # ends the value,
    // blanks inside a list stay, the last of two values wins, and a header without its closing
    // bracket still opens the section. A line without an equals sign leaves the default.
    const struct {
        const char *config;
        const char *fullscreen;
    } cases[] = {
        {"[KeyMap]\nFullscreen = None\n", "(unbound)"},
        {"[KeyMap]\nFullscreen =\n", "(unbound)"},
        {"[KeyMap]\nFullscreen = (UNBOUND)\n", "(unbound)"},
        {"[keymap]\nfullscreen = F11 # my key\n", "F11"},
        {"\t[KeyMap]\r\n  Fullscreen\t=\tF2 , Ctrl+F \r\n", "F2 , Ctrl+F"},
        {"[Other]\nFullscreen = F2\n", "F11,Alt+Return,Ctrl+F"},
        {"[KeyMap]\nFullscreen = F2\n[Other]\nFullscreen = F3\n", "F2"},
        {"[KeyMap]\nFullscreen = F2\n[KeyMap]\nFullscreen = F4\n", "F4"},
        {"[KeyMap]\n#Fullscreen = F2\nFullscreenX = F3\nFullscreen F4\n", "F11,Alt+Return,Ctrl+F"},
        {"[KeyMap\nFullscreen = F5\n", "F5"},
    };
    for (const auto &c : cases) {
        load(c.config);
        EXPECT_EQ(text(kFullscreen), c.fullscreen) << c.config;
        // No row sets this action, so it must keep its default whatever the file holds.
        EXPECT_EQ(text(kOpenLauncher), "Ctrl+L,F10") << c.config;
    }
}

TEST_F(Hotkeys, LongValueIsCutToTheModelText)
{
    load("[KeyMap]\nReset = " + std::string(400, 'A') + "\n");
    // Of the 400 letters the first 259 are kept.
    EXPECT_EQ(text(1), std::string(259, 'A'));
}

TEST_F(Hotkeys, UnreadableConfigKeepsTheDefaults)
{
    // A folder under the config name makes the path exist but unreadable as a file.
    std::filesystem::create_directory(config_);
    reload_hotkey_display(model_.get());
    EXPECT_EQ(text(kFullscreen), "F11,Alt+Return,Ctrl+F");
}

TEST_F(Hotkeys, SplitsAtMostFourTokens)
{
    // None and the empty piece take no slot, so F1, F2, F3 and F4 fill the four slots and F5 is
    // dropped.
    load("[KeyMap]\nReset = F1, None ,F2,,F3,F4,F5\n");
    char slots[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP];
    ASSERT_EQ(launcher_binds_hotkey_slots(model_.get(), 1, slots), 4);
    EXPECT_STREQ(slots[0], "F1");
    EXPECT_STREQ(slots[1], "F2");
    EXPECT_STREQ(slots[2], "F3");
    EXPECT_STREQ(slots[3], "F4");
    load("[KeyMap]\nReset = None\n");
    EXPECT_EQ(launcher_binds_hotkey_slots(model_.get(), 1, slots), 0);
    EXPECT_EQ(launcher_binds_hotkey_slots(model_.get(), 27, slots), 0);
    EXPECT_EQ(launcher_binds_hotkey_slots(nullptr, 1, slots), 0);
}

TEST_F(Hotkeys, EditingSlotsWritesTheList)
{
    load("[KeyMap]\nFullscreen = F11, Ctrl+F\n");
    // The list holds two entries, so slot 2 is the next free one and the edit appends. Rewriting
    // the line also drops the blank after the comma.
    launcher_binds_set_hotkey_slot(model_.get(), kFullscreen, 2, SDLK_f, kAlt);
    EXPECT_EQ(file(), "[KeyMap]\nFullscreen = F11,Ctrl+F,Alt+F\n");
    EXPECT_EQ(text(kFullscreen), "F11,Ctrl+F,Alt+F");
    // Key 0 removes the slot and later entries move down, so Ctrl+F becomes slot 0.
    launcher_binds_set_hotkey_slot(model_.get(), kFullscreen, 0, 0, 0);
    EXPECT_EQ(file(), "[KeyMap]\nFullscreen = Ctrl+F,Alt+F\n");
    launcher_binds_set_hotkey_slot(model_.get(), kFullscreen, 1, 0, 0);
    launcher_binds_set_hotkey_slot(model_.get(), kFullscreen, 0, 0, 0);
    EXPECT_EQ(file(), "[KeyMap]\nFullscreen = None\n");
    EXPECT_EQ(text(kFullscreen), "(unbound)");
    reload_hotkey_display(model_.get());
    EXPECT_EQ(text(kFullscreen), "(unbound)") << "the file reads back as the screen showed it";
}

TEST_F(Hotkeys, RefusedSlotEditsLeaveFileAndText)
{
    const std::string before = "[KeyMap]\nFullscreen = F1,F2,F3,F4\nReset = F6\n";
    load(before);
    // Slot 4 lies past the last slot. The next edits would leave a gap after Reset's single entry,
    // use a negative slot, or name action 27, which is out of range.
    launcher_binds_set_hotkey_slot(model_.get(), kFullscreen, 4, SDLK_F5, 0);
    launcher_binds_set_hotkey_slot(model_.get(), 1, 2, SDLK_F5, 0);
    launcher_binds_set_hotkey_slot(model_.get(), 1, -1, SDLK_F5, 0);
    launcher_binds_set_hotkey_slot(model_.get(), 27, 0, SDLK_F5, 0);
    launcher_binds_set_hotkey_slot(nullptr, 1, 0, SDLK_F5, 0);
    launcher_binds_set_hotkey(model_.get(), 27, SDLK_F5, 0);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(text(kFullscreen), "F1,F2,F3,F4");
    EXPECT_EQ(text(1), "F6");
}

TEST_F(Hotkeys, FormatsModifiersInFixedOrder)
{
    // No file exists yet, so this edit also creates it with its section header.
    launcher_binds_set_hotkey(model_.get(), 1, SDLK_x, kShift | kCtrl);
    EXPECT_EQ(file(), "[KeyMap]\nReset = Ctrl+Shift+X\n");
    EXPECT_EQ(text(1), "Ctrl+Shift+X");
    launcher_binds_set_hotkey(model_.get(), 1, SDLK_RETURN, kShift | kAlt | kCtrl);
    EXPECT_EQ(text(1), "Ctrl+Alt+Shift+Return");
    launcher_binds_set_hotkey(model_.get(), 1, SDLK_KP_PLUS, 0);
    EXPECT_EQ(text(1), "Keypad +");
    // A key SDL has no name for is no binding.
    launcher_binds_set_hotkey(model_.get(), 1, SDL_SCANCODE_TO_KEYCODE(400), kCtrl);
    EXPECT_EQ(file(), "[KeyMap]\nReset = None\n");
    EXPECT_EQ(text(1), "(unbound)");
}

TEST_F(Hotkeys, ComparesCombinations)
{
    // Modifier order, letter case, outer blanks and a repeated modifier do not count. An unknown
    // key name or an empty text equals nothing, not even itself.
    const struct {
        const char *a, *b;
        int equal;
    } cases[] = {
        {"alt+ctrl+X", "Ctrl+Alt+X", 1},
        {" CTRL+alt+x\t", "Alt+Ctrl+Alt+X", 1},
        {"Ctrl+X", "X", 0},
        {"Shift+F5", "F5", 0},
        {"Ctrl+Nonsense", "Ctrl+Nonsense", 0},
        {"", "", 0},
        {nullptr, "X", 0},
        {"Keypad +", "keypad +", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(launcher_binds_hotkeys_equal(c.a, c.b), c.equal) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

TEST_F(Hotkeys, ResetRewritesOnlyTheChosenLines)
{
    // Set so that the check at the end can show that a reset also stops a running capture.
    model_->capture.hotkey_capturing = true;
    load("; mine\n[KeyMap]\nFullscreen = F2\nOpenLauncher = F4\nWindowBigger = F6\n");
    launcher_binds_reset_hotkeys(model_.get(), 1u << kOpenLauncher);
    EXPECT_EQ(file(), "; mine\n[KeyMap]\nFullscreen = F2\nOpenLauncher = Ctrl+L,F10\nWindowBigger = F6\n");
    EXPECT_EQ(text(kFullscreen), "F2");
    EXPECT_EQ(text(kOpenLauncher), "Ctrl+L,F10");
    EXPECT_FALSE(model_->capture.hotkey_capturing);

    model_->media.system = &kOtherConsole;
    // Bits 0 and 5 choose Fullscreen and WindowBigger. The latter has no default and is written as
    // None, while OpenLauncher keeps its earlier list although the console has changed, because
    // its bit is not set.
    launcher_binds_reset_hotkeys(model_.get(), (1u << kFullscreen) | (1u << 5));
    EXPECT_EQ(file(), "; mine\n[KeyMap]\nFullscreen = Alt+Return\nOpenLauncher = Ctrl+L,F10\nWindowBigger = None\n");
    EXPECT_EQ(text(5), "(unbound)");
}

} // namespace
