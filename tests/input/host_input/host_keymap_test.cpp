// config.ini's [KeyMap] bindings of the host hotkeys: reading, defaults, matching with modifier
// groups and the labels, against files written by the tests in their private folder.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "input/host_keymap.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Event matching takes a keycode and a scancode for the same key. Keeping both sets here lets a
// case change one half and leave the other right.
constexpr u32 kF5 = SDLK_F5, kF6 = SDLK_F6, kF10 = SDLK_F10;
// These are SDL scancodes, which follow the USB HID key numbers: F5 is 62, F6 is 63 and F10 is 67.
constexpr u32 kScF5 = 62, kScF6 = 63, kScF10 = 67;

// The bindings outlive a single test, so each test loads its own text or the defaults and then
// queries the matchers and labels by action number.
class HostKeymap : public ::testing::Test {
protected:
    void SetUp() override { testsupport::enter_private_dir(); }
    // Loading a null path puts the default bindings back, so a later test does not inherit this
    // one's keys.
    void TearDown() override { host_keymap_load(nullptr); }

    static void load(const std::string &text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the loader opens it.
        std::ofstream("keymap.ini", std::ios::trunc) << text;
        host_keymap_load("keymap.ini");
        fs::remove("keymap.ini");
    }
    // The size is passed apart from the real buffer so that cutting can be tested; it must not
    // exceed 64. The result is copied into a string before the buffer goes away.
    static std::string label(int action, u32 size = 64)
    {
        char buffer[64];
        return host_keymap_label(action, buffer, size);
    }
};

TEST_F(HostKeymap, AListedValueBindsEveryKeyAndAnEmptyOneUnbinds)
{
    load("[KeyMap]\nQuickLoad = Shift+F5, F6\n");
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_QUICK_LOAD, kF5, kScF5, KMOD_LSHIFT));
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_QUICK_LOAD, kF6, kScF6, KMOD_NONE));
    EXPECT_EQ(label(HOST_KEYMAP_QUICK_LOAD), "Shift+F5");

    load("[KeyMap]\nQuickLoad =\n");
    EXPECT_EQ(host_keymap_entry(HOST_KEYMAP_QUICK_LOAD)->count, 0u);
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_QUICK_LOAD, kF5, kScF5, KMOD_LSHIFT));
    EXPECT_EQ(label(HOST_KEYMAP_QUICK_LOAD), "");

    // The file names another action, so QuickLoad, emptied by the load before, is back on its
    // default Shift+F5.
    load("[KeyMap]\nQuickSave = F4\n");
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_QUICK_LOAD, kF5, kScF5, KMOD_RSHIFT));
    EXPECT_EQ(label(HOST_KEYMAP_QUICK_LOAD), "Shift+F5");
}

TEST_F(HostKeymap, ValuesThatAddNothing)
{
    // Section and action names match in any letter case. Two words for unbound and a list of bare
    // commas all give zero bindings, while QuickSave lists five keys.
    load("[keymap]\nrewind = (unbound)\nSAVESTATEMENU = none\nturbo = , ,\nquicksave = F1, F2, F3, F4, F7\n");
    for (int action : {HOST_KEYMAP_REWIND, HOST_KEYMAP_SAVE_STATE_MENU, HOST_KEYMAP_TURBO})
        EXPECT_EQ(host_keymap_entry(action)->count, 0u) << action;
    EXPECT_EQ(host_keymap_entry(HOST_KEYMAP_QUICK_SAVE)->count, 4u);
    // F7 is the fifth key of the list, and an action holds four.
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_QUICK_SAVE, SDLK_F7, 0));
}

TEST_F(HostKeymap, OnlyTheKeyMapSectionCountsAndALaterLineReplaces)
{
    // QuickSave is set to F9 and then F11 inside the section. The second line replaces the first
    // instead of adding to it, so one binding remains.
    load("QuickSave = F2\n[Other]\nQuickSave = F3\n  # QuickSave = F4\n; x\n[KeyMap]\n\tQuickSave = F9\n"
         "QuickSave = F11\nReset = F2\n[]\nTurbo = F12\n");
    const HostKeymapEntry *qs = host_keymap_entry(HOST_KEYMAP_QUICK_SAVE);
    ASSERT_EQ(qs->count, 1u);
    EXPECT_EQ(qs->bindings[0].keycode, (u32)SDLK_F11);
    EXPECT_TRUE(host_keymap_match(HOST_KEYMAP_TURBO, SDLK_TAB, 0)); // default: "[]" ended the section
}

TEST_F(HostKeymap, AnUnknownKeyIsReportedAndSkipped)
{
    testing::internal::CaptureStderr();
    load("[KeyMap]\nRewind = Ctrl+NoSuchKey, F2\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'NoSuchKey'\n");
    EXPECT_EQ(host_keymap_entry(HOST_KEYMAP_REWIND)->count, 1u);
    EXPECT_EQ(label(HOST_KEYMAP_REWIND), "F2");
}

TEST_F(HostKeymap, ModifierGroupsMustBeEqual)
{
    host_keymap_load(nullptr);
    // QuickSave is plain F5, MouseCapture Ctrl+F10.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_QUICK_SAVE, kF5, kScF5, KMOD_NUM | KMOD_CAPS | KMOD_LGUI));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_QUICK_SAVE, kF5, kScF5, KMOD_LSHIFT));
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_MOUSE_CAPTURE, kF10, kScF10, KMOD_LCTRL));
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_MOUSE_CAPTURE, kF10, kScF10, KMOD_RCTRL));
    // Left and right Ctrl count as one group, so holding both still equals the single Ctrl of the
    // binding.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_MOUSE_CAPTURE, kF10, kScF10, KMOD_LCTRL | KMOD_RCTRL));
    // An extra group is refused just as a missing one is, which keeps Ctrl+Alt+F10 apart from
    // Ctrl+F10.
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_MOUSE_CAPTURE, kF10, kScF10, KMOD_LCTRL | KMOD_LALT));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_OPEN_LAUNCHER, kF10, kScF10, KMOD_LCTRL));
    // The scancode alone matches (a keyboard layout that names the key otherwise).
    EXPECT_TRUE(host_keymap_match_event(HOST_KEYMAP_QUICK_SAVE, 0x41, kScF5, 0));
    // This form gets no scancode, so a foreign keycode has nothing else to match by.
    EXPECT_FALSE(host_keymap_match(HOST_KEYMAP_QUICK_SAVE, 0x41, 0));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEYMAP_ACTION_COUNT, kF5, kScF5, 0));
}

TEST_F(HostKeymap, HeldKeysMatchWithTheirModifiers)
{
    host_keymap_load(nullptr);
    // The array is indexed by scancode, like SDL's keyboard state.
    std::array<u8, 512> keys{};
    keys[43] = 1; // Tab: Turbo
    EXPECT_TRUE(host_keymap_down(HOST_KEYMAP_TURBO, keys.data(), 0));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_TURBO, keys.data(), KMOD_LALT));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_FULLSCREEN, keys.data(), 0));
    EXPECT_FALSE(host_keymap_down(HOST_KEYMAP_TURBO, nullptr, 0));
}

struct LabelCase {
    const char *value;
    const char *label;
};

class HostKeymapLabels : public HostKeymap, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(HostKeymapLabels, FirstBindingWithGroupsThenTheKeyName)
{
    load(std::string("[KeyMap]\nCaptureMark = ") + GetParam().value + "\n");
    EXPECT_EQ(label(HOST_KEYMAP_CAPTURE_MARK), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Keys, HostKeymapLabels,
                         ::testing::Values(LabelCase{"Ctrl+=", "Ctrl+EQUAL"}, LabelCase{"Shift+alt+CTRL+F2", "Ctrl+Alt+Shift+F2"},
                                           LabelCase{"'", "APOS"}, LabelCase{"[", "LBRK"}, LabelCase{"\\", "BSLH"},
                                           LabelCase{"`", "GRAVE"}, LabelCase{";", "SEMI"}, LabelCase{"Alt+Return", "Alt+RETURN"},
                                           LabelCase{"Keypad +", "KEYPAD +"}, LabelCase{"a", "A"}, LabelCase{"Tab, F1", "TAB"}));

TEST_F(HostKeymap, LabelsAreCutToTheBuffer)
{
    host_keymap_load(nullptr);
    EXPECT_EQ(label(HOST_KEYMAP_MOUSE_CAPTURE), "Ctrl+F10");
    // The size includes the terminator, so 4 leaves room for three characters of "Ctrl+F10".
    EXPECT_EQ(label(HOST_KEYMAP_MOUSE_CAPTURE, 4), "Ctr");
    EXPECT_EQ(label(HOST_KEYMAP_MOUSE_CAPTURE, 1), "");
    // Without a buffer the result is still a readable empty string, not null.
    EXPECT_STREQ(host_keymap_label(HOST_KEYMAP_MOUSE_CAPTURE, nullptr, 10), "");
}

TEST_F(HostKeymap, TheFileBesideTheExecutableComesFirst)
{
    fs::create_directory("bin");
    std::ofstream("bin/config.ini") << "[KeyMap]\nTurbo = F2\n";
    std::ofstream("config.ini") << "[KeyMap]\nTurbo = F3\n";
    load_host_keymap("bin/quillfern");
    EXPECT_EQ(label(HOST_KEYMAP_TURBO), "F2");
    // That folder holds no config.ini, so the one in the current folder is used.
    load_host_keymap("elsewhere/quillfern");
    EXPECT_EQ(label(HOST_KEYMAP_TURBO), "F3");
    fs::remove("config.ini");
    fs::create_directory("config.ini"); // not a regular file: no file at all
    load_host_keymap("elsewhere/quillfern");
    EXPECT_EQ(label(HOST_KEYMAP_TURBO), "TAB");
    fs::remove_all("bin");
    fs::remove("config.ini");
}

} // namespace
