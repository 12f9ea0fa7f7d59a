// The START FROM panel drawn headless over a PS1 model with hand-made entries. The translation seam
// is wrapped so that the tests see the fixed texts a frame shows, and the texture maker so that
// they see the pixels handed to it (no GL context here).
#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_text.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_widgets.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// The wrapper below appends to this list on each non-null lookup, and nothing empties it by
// itself. A test therefore reads it through frame(), which clears it just before the frame it
// reports. The entries are the source texts handed in, not their translations.
std::vector<std::string> g_texts;
struct TextureCall {
    std::vector<unsigned char> pixels;
    int w, h;
};
// Global, so it outlives a test. The fixture's constructor clears it, which also restarts the
// texture numbers, since these are derived from its size.
std::vector<TextureCall> g_texture_calls;

} // namespace

extern "C" const char *__real_launcher_i18n_text(const char *);
// The __wrap_ and __real_ names follow the linker's --wrap convention: calls to launcher_i18n_text
// from other objects land here, and the __real_ name reaches the genuine function. Renaming either
// one breaks the link or the interception.
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    // A std::string cannot be built from a null pointer, so null is not recorded but is still
    // passed on.
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}

extern "C" LauncherTexture __wrap_launcher_texture_from_rgba(const unsigned char *pixels, int w, int h)
{
    // Copies the pixels, so the tests do not depend on how long the caller keeps its buffer. The
    // cast comes first so that the product is computed in size_t; a 2 x 1 image copies 8 bytes.
    g_texture_calls.push_back({std::vector<unsigned char>(pixels, pixels + size_t(w) * h * 4), w, h});
    // Runs after the push, so the first texture of a test is 101, the second 102. A test can tell
    // from the number which call made a texture.
    return LauncherTexture{static_cast<u32>(100 + g_texture_calls.size()), w, h};
}

namespace {

using namespace launcher_test;

const char kNoStates[] = "No save state yet. In the game, the save-state menu (F7) makes one.";
const char kNoReplays[] = "No replay yet. Tick Record replay below, or record in the game (F12).";
const char kNotChecked[] = "Not checked: whether this build made them (no overlay_codegen_hash.h beside the game).";
const char kStateRefused[] = "Another build made this save state. This build refuses it and starts from power-on.";

// Kind 1 is a save state and kind 2 a replay; only a save state gets a slot. Everything not set
// here stays zero, so a plain entry has no disc number, no foreign build mark and no thumbnail.
LauncherStartEntry entry(s32 kind, const char *label, s64 mtime)
{
    LauncherStartEntry e{};
    e.kind = kind;
    e.slot = kind == 1 ? 2 : -1;
    e.mtime = mtime;
    e.frames = 600;
    psx_copy_text(e.label, sizeof e.label, label);
    psx_copy_text(e.path, sizeof e.path, kind == 1 ? "/saves/state.pst" : "/saves/run.qfrnpl");
    return e;
}

// Formats in the local time zone of the machine running the test, so the expected row text holds
// in any zone instead of being a fixed string.
std::string local_time_text(s64 mtime)
{
    const time_t t = static_cast<time_t>(mtime);
    struct tm local;
    char out[64] = "";
    localtime_r(&t, &local);
    strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
    return out;
}

class StartFromPanel : public ::testing::Test {
protected:
    StartFromPanel()
    {
        TalvikLauncherCGameInfo g = ps1_game();
        model_ = init_model(nullptr, &g);
        launcher_theme_by_name(&theme_, "PS");
        // g_th points into this fixture, so the destructor resets it before theme_ goes away.
        g_th = &theme_;
        g_texture_calls.clear();
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 700));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_start_from(model_.get(), &theme_);
            ImGui::End();
        });
    }
    ~StartFromPanel() override { g_th = nullptr; }

    // The four values of extra go to the model beside the entries. With a leading 0 and at least
    // one entry the kNotChecked note appears; the default 1 keeps it off.
    void install(const std::vector<LauncherStartEntry> &entries, std::array<s32, 4> extra = {1, 0, 0, 0})
    {
        launcher_model_set_start_entries(model_.get(), entries.data(), static_cast<int>(entries.size()), extra.data());
    }
    // The first frame lets a changed model or selection settle, and its texts are thrown away.
    // Only the second frame is reported, as a copy that later frames do not alter.
    std::vector<std::string> frame()
    {
        ui_.frames(1);
        g_texts.clear();
        ui_.frames(1);
        return g_texts;
    }
    static bool has(const std::vector<std::string> &texts, const std::string &text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Moving, pressing and releasing each get their own frame, because ImGui sees the item hovered
    // first and a button normally fires on release. The ASSERT leaves only this helper, so the
    // calling test goes on after a failure.
    void click(const char *id)
    {
        ImRect rect;
        ASSERT_TRUE(ui_.item_rect("host", id, &rect)) << id;
        ui_.mouse_move(rect.GetCenter().x, rect.GetCenter().y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
    }

    Model model_;
    LauncherTheme theme_{};
    // Declared last and so destroyed first, while model_ and theme_, which the draw callback uses,
    // still exist.
    imgui_headless::Context ui_{500, 700};
};

TEST_F(StartFromPanel, WithoutEntriesPowerOnIsSelectedAndBothSectionsSayHowToMakeOne)
{
    // The leading 0 alone would call for the kNotChecked note; the empty list is what keeps it
    // away.
    install({}, {0, 0, 0, 0});
    const std::vector<std::string> texts = frame();
    for (const char *text : {"START FROM", "Power on", "The game starts as the console does.", "Save states", kNoStates,
                             "Replays", kNoReplays})
        EXPECT_TRUE(has(texts, text)) << text;
    EXPECT_FALSE(has(texts, kNotChecked)) << "no entries: nothing to check";
    EXPECT_EQ(launcher_model_start_selected(model_.get()), -1);
}

TEST_F(StartFromPanel, SectionsListTheirKindAndTheScanNotes)
{
    install({entry(2, "Boss rush", 1000)}, {0, 3, 0, 6});
    std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, kNoStates)) << "only replays: the save-state section is empty";
    EXPECT_FALSE(has(texts, kNoReplays));
    EXPECT_TRUE(has(texts, "older ones are not listed."));
    EXPECT_TRUE(has(texts, "of the other BIOS or of another program are not listed."));
    EXPECT_TRUE(has(texts, kNotChecked));

    EXPECT_EQ(launcher_model_start_selected(model_.get()), -1);
    // The number in the id is the entry's index in the installed list, the same index the model
    // reports as selected. Power on is reported as -1.
    click("##start0");
    EXPECT_EQ(launcher_model_start_selected(model_.get()), 0);
    click("##power_on");
    EXPECT_EQ(launcher_model_start_selected(model_.get()), -1);
}

TEST_F(StartFromPanel, RowTextsJoinLabelDiscTimeLengthAndOrigin)
{
    const s64 when = 1700000000;
    LauncherStartEntry replay = entry(2, "Boss rush", when);
    // Lengths count 60 frames to the second: 90000 / 60 = 1500 seconds, shown as 25:00.
    replay.frames = 90000;
    replay.from_power_on = 1;
    replay.partial = 1;
    LauncherStartEntry state = entry(1, "Slot 3", when);
    // The disc number goes into the title, not the subtitle, and 0 adds nothing. A save state's
    // subtitle is its time alone, although entry() gave it 600 frames.
    state.disc = 2;
    LauncherStartEntry short_replay = entry(2, "Short", when);
    short_replay.frames = 3659; // 1:00 (59 frames short of 1:01)

    char title[160], subtitle[160];
    start_entry_texts(&replay, title, sizeof title, subtitle, sizeof subtitle);
    EXPECT_STREQ(title, "Boss rush");
    EXPECT_EQ(subtitle, local_time_text(when) + " · 25:00 · from power-on · not finished");
    start_entry_texts(&short_replay, title, sizeof title, subtitle, sizeof subtitle);
    EXPECT_EQ(subtitle, local_time_text(when) + " · 1:00 · from a save state");
    start_entry_texts(&state, title, sizeof title, subtitle, sizeof subtitle);
    EXPECT_STREQ(title, "Slot 3 · Disc 2");
    EXPECT_EQ(subtitle, local_time_text(when));
    state.disc = 0;
    start_entry_texts(&state, title, sizeof title, subtitle, sizeof subtitle);
    EXPECT_STREQ(title, "Slot 3");
}

TEST_F(StartFromPanel, ASelectedSaveStateOfAnotherBuildIsMarkedAndWarnedAbout)
{
    LauncherStartEntry other = entry(1, "Slot 1", 1000);
    // Build 2 marks an entry made by another build. The row's mark shows at once, while the
    // warning text waits until the entry is selected.
    other.build = 2;
    install({other, entry(1, "Slot 2", 900)});
    std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "other build"));
    EXPECT_FALSE(has(texts, kStateRefused)) << "only the selected entry is warned about";
    launcher_model_select_start(model_.get(), 0);
    texts = frame();
    EXPECT_TRUE(has(texts, kStateRefused));
    EXPECT_FALSE(has(texts, kNotChecked));
    click("##power_on");
    EXPECT_FALSE(has(frame(), kStateRefused));

    LauncherStartEntry replay = entry(2, "Run", 800);
    replay.build = 2;
    // Installing replaces the list, so index 0 now means the replay. The same build value gives a
    // milder warning here, since a replay is not refused.
    install({replay});
    launcher_model_select_start(model_.get(), 0);
    EXPECT_TRUE(has(frame(), "Another build made this replay. It may go out of sync."));
}

class StartFromThumbnails : public StartFromPanel {
protected:
    StartFromThumbnails()
    {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/start_from_test.XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    ~StartFromThumbnails() override
    {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(StartFromThumbnails, PixelsAreReadOnceAtTheirOffsetAsOpaqueRgba)
{
    // The explicit lengths 12 and 8 below are needed because the literals contain zero bytes, at
    // which a std::string built from the bare literal would stop.
    const fs::path file = root_ / "state.thumb";
    // A head of 12 bytes, then 2 x 1 pixels in blue, green, red, ignored order.
    write_file(file, std::string("PSTH\x02\0\0\0\x01\0\0\0", 12) + std::string("\x10\x20\x30\x00\x01\x02\x03\x04", 8));
    LauncherStartEntry e = entry(1, "Slot 1", 1000);
    psx_copy_text(e.thumb_path, sizeof e.thumb_path, file.c_str());
    e.thumb_offset = 12;
    e.thumb_w = 2;
    e.thumb_h = 1;
    install({e});
    ui_.frames(3);
    ASSERT_EQ(g_texture_calls.size(), 1u) << "loaded on its first frame only";
    // Blue and red change places, so 10 20 30 becomes 30 20 10. The fourth byte is replaced by 255
    // whatever the file holds, here 00 and 04.
    const std::vector<unsigned char> rgba = {0x30, 0x20, 0x10, 255, 0x03, 0x02, 0x01, 255};
    EXPECT_EQ(g_texture_calls[0].pixels, rgba);
    EXPECT_EQ(g_texture_calls[0].w, 2);
    EXPECT_EQ(g_texture_calls[0].h, 1);
    // Asking again outside a frame must return the stored texture; a second load would have been
    // numbered 102.
    const LauncherTexture *texture = start_entry_thumbnail(&e);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->texture, 101u);
}

TEST_F(StartFromThumbnails, AShortFileKeepsThePlaceholderForGoodAndZeroSizesLoadNothing)
{
    const fs::path file = root_ / "cut.thumb";
    write_file(file, std::string("PSTH\x80\0\0\0\x60\0\0\0", 12));
    LauncherStartEntry cut = entry(1, "Slot 1", 1000);
    psx_copy_text(cut.thumb_path, sizeof cut.thumb_path, file.c_str());
    // The file ends where the pixels should begin, while 128 x 96 x 4 = 49152 bytes are wanted
    // from this offset.
    cut.thumb_offset = 12;
    cut.thumb_w = 128;
    cut.thumb_h = 96;
    LauncherStartEntry sizeless = cut;
    sizeless.thumb_w = 0;
    sizeless.thumb_h = 0;
    psx_copy_text(sizeless.thumb_path, sizeof sizeless.thumb_path, (root_ / "none.thumb").c_str());
    install({cut, sizeless});
    ui_.frames(2);
    EXPECT_TRUE(g_texture_calls.empty());
    EXPECT_EQ(start_entry_thumbnail(&cut), nullptr);

    // The file is now complete, with 12 + 49152 bytes, so only the remembered failure can explain
    // a null result.
    write_file(file, std::string("PSTH\x80\0\0\0\x60\0\0\0", 12) + std::string(128 * 96 * 4, '\x7F'));
    ui_.frames(2);
    EXPECT_EQ(start_entry_thumbnail(&cut), nullptr) << "a failed load is not tried again";
    EXPECT_TRUE(g_texture_calls.empty());
    EXPECT_EQ(start_entry_thumbnail(&sizeless), nullptr);
}

} // namespace
