// The dashboard's game panel drawn headless over a PS1 model. The translation seam is wrapped so
// that a test sees every fixed text a frame shows; texture loading is wrapped to hand out numbered
// textures of a scripted size (no GL here), and the cover job and the memory-card icon reader are
// wrapped so that a test scripts their answers and sees what they were given (or lets the real job
// run, against a stand-in curl).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_artwork.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_screens.h"
#include "tests/launcher/launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

using namespace launcher_test;

namespace {

// Draws the game panel in a headless ImGui window over a model and checks what a frame shows, what
// a click does and which state is left behind. The __wrap_ functions take the place of launcher
// calls: they record texts, serials and load counts in the globals here and answer from other
// globals that a test sets. The fixture sets the script back before each test and prepares a game
// description with one disc file; the test then calls make to create the model. After that, tests
// alternate frame and click, since ImGui acts on input only when a frame runs.
std::vector<std::string> g_texts;
int g_loads = 0;
std::vector<std::string> g_fetch_serials;
// The scripted poll returns this state on each call until a test changes it, so a whole fetch is
// played by setting it together with g_job_finished.
int g_job_state = LAUNCHER_COVER_IDLE;
bool g_job_finished = false;
bool g_card_icon = false;
int g_texture_side = 0; // 0: 200 x 300 pictures
int g_msu1_applied = 0, g_msu1_skipped = 0;

} // namespace

extern "C" const char *__real_launcher_i18n_text(const char *);
// Records the text as the panel asked for it, before the lookup, so expectations are written in
// the source wording and do not depend on a translation. A null is passed on without being
// recorded.
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    if (text) g_texts.emplace_back(text);
    return __real_launcher_i18n_text(text);
}
// The path is ignored. The load count also makes the texture number, so the first load of a test
// gives 101, clear of the numbers 1 and 11 that tests hand out themselves for the cover and the
// verdict icon.
extern "C" LauncherTexture __wrap_launcher_texture_load(const char *)
{
    ++g_loads;
    if (g_texture_side > 0) return LauncherTexture{static_cast<u32>(100 + g_loads), g_texture_side, g_texture_side};
    return LauncherTexture{static_cast<u32>(100 + g_loads), 200, 300};
}
// Only empties the handle: the numbers handed out above were never textures, so there is nothing
// to release.
extern "C" void __wrap_launcher_texture_free(LauncherTexture *texture)
{
    if (texture) *texture = LauncherTexture{};
}
// With g_real_cover_job set the launcher's own cover job runs (curl found on PATH, the picture
// check, the rename over the cover file) instead of the script.
bool g_real_cover_job = false;
extern "C" bool __real_launcher_cover_tool_available(void);
extern "C" bool __real_launcher_cover_job_start(const char *const *, s32, const char *, LauncherCoverFetcher, void *);
extern "C" s32 __real_launcher_cover_job_poll(char *);
extern "C" bool __real_launcher_cover_job_take_finished(void);
// Scripted tests report the tool as present, so their result does not depend on what is installed
// on the machine.
extern "C" bool __wrap_launcher_cover_tool_available(void)
{
    return g_real_cover_job ? __real_launcher_cover_tool_available() : true;
}
// The serials are copied before the script or the real job is chosen, so a test can check them in
// both modes. The scripted start reports success and does nothing else.
extern "C" bool __wrap_launcher_cover_job_start(const char *const *serials, s32 count, const char *destination,
                                                LauncherCoverFetcher fetcher, void *user)
{
    g_fetch_serials.assign(serials, serials + count);
    return g_real_cover_job ? __real_launcher_cover_job_start(serials, count, destination, fetcher, user) : true;
}
// The scripted answer leaves the serial buffer unwritten.
extern "C" s32 __wrap_launcher_cover_job_poll(char *serial)
{
    return g_real_cover_job ? __real_launcher_cover_job_poll(serial) : g_job_state;
}
// The exchange gives the finished flag out once and clears it, so a single true set by a test is
// seen by one call and the next one gets false.
extern "C" bool __wrap_launcher_cover_job_take_finished(void)
{
    return g_real_cover_job ? __real_launcher_cover_job_take_finished() : std::exchange(g_job_finished, false);
}
// A scripted icon fills 16 x 16 pixels of four bytes, 1,024 bytes in all, so the caller's buffer
// must hold that much. Without an icon the buffer stays as it was, and the last output is left
// unwritten in both cases.
extern "C" bool __wrap_launcher_icon_from_memcard(const char *, const char *const *, s32, u8 *out, s32 *)
{
    if (g_card_icon) std::memset(out, 0x7f, 16 * 16 * 4);
    return g_card_icon;
}

// Texts put straight into a draw list (the cover tools' status box), as drawn.
std::vector<std::string> g_drawn;
// AddText is a C++ member, so it is wrapped under its mangled symbol with the draw list as an
// explicit first parameter. The symbol encodes the parameter types: if ImGui changes this
// overload's signature, both names and both declarations must change with it.
extern "C" void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList *, const ImFont *, float,
                                                                                  const ImVec2 &, ImU32, const char *,
                                                                                  const char *, float, const ImVec4 *);
extern "C" void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList *list, const ImFont *font, float size, const ImVec2 &at, ImU32 colour, const char *begin,
    const char *end, float wrap, const ImVec4 *clip)
{
    // A null end means that the text runs to its terminator; otherwise the range may stop earlier,
    // so the length is taken from end.
    if (begin) g_drawn.emplace_back(begin, end ? end : begin + std::strlen(begin));
    __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, at, colour, begin, end, wrap,
                                                                       clip);
}
// Counting is all these two do. The model keeps its patch offer, which lets one test press both
// buttons one after the other.
extern "C" void __wrap_launcher_model_apply_msu1_patch(LauncherModel *) { ++g_msu1_applied; }
extern "C" void __wrap_launcher_model_skip_msu1_patch(LauncherModel *) { ++g_msu1_skipped; }

namespace {

namespace fs = std::filesystem;

// The ImGui context and the host window share this size, and the expected size of the enlarged
// gallery is worked out from it.
constexpr float kWidth = 900.0f, kHeight = 1100.0f;

// Derives the serial from the path alone: a path containing "Disc 1" gives SLUS-00001 and any
// other gives SLUS-00002. The whole path is searched, folders included. This lets two discs of one
// game have different serials without real images.
int serial_verify(const char *path, TalvikLauncherCDiscVerify *out)
{
    const bool first = std::strstr(path, "Disc 1") != nullptr;
    std::strcpy(out->serial, first ? "SLUS-00001" : "SLUS-00002");
    out->identified = 1;
    out->verdict = 1;
    return 1;
}

// Fixture for a panel over a PS1 game. Changes to game_ such as discs or a verifier go in before
// make, which builds the model from it; changes to the model's own fields go in after make and
// show in the next frame.
class GamePanel : public ModelFiles {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        // These globals outlive a test, so a script left over from one would steer the next. The
        // recorded texts are not reset here: frame clears g_texts, and tests that read g_drawn
        // clear it themselves.
        g_loads = 0;
        g_fetch_serials.clear();
        g_job_state = LAUNCHER_COVER_IDLE;
        g_job_finished = false;
        g_real_cover_job = false;
        g_card_icon = false;
        g_texture_side = 0;
        g_msu1_applied = g_msu1_skipped = 0;
        g_artwork = ArtworkGallery{};
        // A cover is present by default, so a test of the empty panel has to clear this texture
        // first.
        g_boxart = LauncherTexture{1, 200, 300};
        // Tall enough for the cover to be drawn; the short-panel test lowers it.
        g_game_visible_h = kHeight;
        g_cover_line[0] = '\0';
        setenv("TALVIK_UI_BUILTIN_FILE_PICKER", "1", 1);
        disc_ = (work_ / "game.cue").string();
        write_file(disc_, "disc");
        reset_disc_verifier(1);
        g_disc_verifier.verdict.identified = 1;
        // The serial that tests with the plain disc work with: their artwork folder and the
        // fetched cover are named after it.
        std::strcpy(g_disc_verifier.verdict.serial, "SLUS-01234");
        game_ = ps1_game();
        game_.disc_verify = fake_disc_verify;
        // Runs for each frame the context draws. The window is pinned to the corner and given a
        // fixed size so that item positions stay predictable, and the null check allows frames
        // before make has created a model.
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            if (model_.get()) draw_game_panel(model_.get(), &theme_, false);
            ImGui::End();
        });
    }
    void TearDown() override
    {
        unsetenv("TALVIK_UI_BUILTIN_FILE_PICKER");
        // Both are overwritten without freeing, since they hold made-up texture numbers.
        g_artwork = ArtworkGallery{};
        g_boxart = LauncherTexture{};
        ModelFiles::TearDown();
    }

    void make(const char *image)
    {
        TalvikLauncherCSettings settings{};
        model_ = init_model(&settings, &game_, image);
        artwork_ = root_ / "artwork";
        // The model gets a pointer into artwork_, so that path must not change while the model is
        // drawn. The folder is not created here; artwork does that when a test wants pictures.
        model_->verdict.disc_artwork = artwork_.c_str();
    }
    // Artwork files for a serial (their contents do not matter: loading is faked).
    void artwork(const char *serial, std::initializer_list<const char *> names)
    {
        fs::create_directories(artwork_ / serial);
        for (const char *name : names) write_file(artwork_ / serial / name, "picture");
    }
    // Draws two frames and returns the texts of the second only. The first lets the new mouse
    // position and layout settle. The mouse is parked outside the window unless an item is to be
    // hovered, so a position left by an earlier click does not add hover texts.
    std::vector<std::string> frame(const ImRect *hover = nullptr)
    {
        ui_.mouse_move(-100, -100);
        if (hover) ui_.mouse_move(hover->GetCenter().x, hover->GetCenter().y);
        ui_.frames(1);
        g_texts.clear();
        ui_.frames(1);
        return g_texts;
    }
    static bool has(const std::vector<std::string> &texts, const std::string &text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool found(const char *label)
    {
        ImRect rect;
        return ui_.item_rect("host", label, &rect);
    }
    // Position, press and release each get a frame of their own, because ImGui must see the item
    // hovered before the button goes down and must see the release separately. The item has to be
    // laid out already, so a frame comes first. A failed ASSERT_TRUE leaves only this helper; the
    // test goes on.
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

    TalvikLauncherCGameInfo game_{};
    std::string disc_;
    fs::path artwork_;
    Model model_;
    LauncherTheme theme_{};
    // Declared last and so destroyed first: its draw callback reads model_ and theme_, which must
    // still exist as long as a frame could be drawn.
    imgui_headless::Context ui_{kWidth, kHeight};
};

TEST_F(GamePanel, CoverSerialsCutALongSerialAndLookALaterDiscUpUnderTheFirstDiscsToo)
{
    make(disc_.c_str());
    char serials[2][16];
    // Fifteen letters and the terminator fill a 16-byte row of serials exactly.
    std::strcpy(model_->verdict.disc_serial, "ABCDEFGHIJKLMNO");
    model_->verdict.disc_serial[15] = '\0';
    EXPECT_EQ(cover_serials(model_.get(), serials), 1);
    EXPECT_STREQ(serials[0], "ABCDEFGHIJKLMNO");
    // An empty serial yields no entry at all, not an empty one.
    model_->verdict.disc_serial[0] = '\0';
    EXPECT_EQ(cover_serials(model_.get(), serials), 0);

    const std::string one = (work_ / "Game (Disc 1).cue").string();
    const std::string two = (work_ / "Game (Disc 2).cue").string();
    write_file(one, "one");
    write_file(two, "two");
    const TalvikLauncherCDisc discs[2] = {{1, nullptr, one.c_str()}, {2, nullptr, two.c_str()}};
    game_.discs = discs;
    game_.disc_count = 2;
    game_.disc_verify = serial_verify;
    make(one.c_str());
    EXPECT_EQ(cover_serials(model_.get(), serials), 1) << "the first disc is looked up under its own serial only";
    EXPECT_STREQ(serials[0], "SLUS-00001");
    // The argument is a zero-based index, while the discs are numbered from 1 in their first
    // field: index 1 selects the disc numbered 2.
    launcher_model_select_disc(model_.get(), 1);
    ASSERT_STREQ(model_->verdict.disc_serial, "SLUS-00002");
    // The selected disc's own serial comes first and the first disc's second, so a cover filed
    // only under disc 1 can still be found for disc 2.
    EXPECT_EQ(cover_serials(model_.get(), serials), 2);
    EXPECT_STREQ(serials[0], "SLUS-00002");
    EXPECT_STREQ(serials[1], "SLUS-00001");
}

TEST_F(GamePanel, TheCoverFetchSendsTheSerialsOfTheSelectedDiscFirst)
{
    const std::string one = (work_ / "Game (Disc 1).cue").string();
    const std::string two = (work_ / "Game (Disc 2).cue").string();
    write_file(one, "one");
    write_file(two, "two");
    const TalvikLauncherCDisc discs[2] = {{1, nullptr, one.c_str()}, {2, nullptr, two.c_str()}};
    game_.discs = discs;
    game_.disc_count = 2;
    game_.disc_verify = serial_verify;
    make(one.c_str());
    launcher_model_select_disc(model_.get(), 1);
    // The fetch button needs a drawn frame before click can find its rectangle.
    frame();
    click("##cover_fetch");
    EXPECT_EQ(g_fetch_serials, (std::vector<std::string>{"SLUS-00002", "SLUS-00001"}));
    EXPECT_STREQ(g_cover_line, "Fetching the cover...");
}

// The cover tools answer on the screen: the status box over the cover's bottom edge draws the
// fetch's state, while it runs and after it saved the cover.
TEST_F(GamePanel, TheCoverFetchsStateIsDrawnOverTheCover)
{
    make(disc_.c_str());
    frame();
    g_drawn.clear();
    click("##cover_fetch");
    frame();
    EXPECT_TRUE(has(g_drawn, "Fetching the cover...")) << "no status box after the click";
    g_job_state = LAUNCHER_COVER_SAVED;
    g_job_finished = true;
    // This call uses up the finished flag and may still draw the old line in its first frame. The
    // list is therefore cleared afterwards, and only the next call is judged.
    frame();
    g_drawn.clear();
    frame();
    EXPECT_TRUE(has(g_drawn, "Cover saved."));
    EXPECT_FALSE(has(g_drawn, "Fetching the cover..."));
}

// The fetch as the launcher makes it, from a local fixture: the cover job, its curl fetcher and the
// picture check run for real; the curl they find first on PATH is the cover tests' stand-in, which
// answers 200 and hands out a JPEG of this repository as the download. The status box then reads
// "Cover saved." and the cover file holds the picture.
TEST_F(GamePanel, ACoverFetchedFromALocalFixtureReadsCoverSaved)
{
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(COVER_FAKE_CURL, bin / "curl");
    fs::permissions(bin / "curl", fs::perms(0755));
    write_file(bin / "answers", std::string("0 200 ") + COVER_FIXTURE_JPEG + " normal\n");
    // Replaces PATH with the one folder, so no other curl can be picked up, and puts the old value
    // back when the test leaves its scope, also after a failed assertion.
    struct PathOnly {
        std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
        explicit PathOnly(const fs::path &folder) { setenv("PATH", folder.c_str(), 1); }
        ~PathOnly() { setenv("PATH", old.c_str(), 1); }
    } path_only(bin);
    // Set before the first frame, so the panel's question whether the tool is available already
    // goes to the real job code.
    g_real_cover_job = true;
    make(disc_.c_str());
    frame();
    click("##cover_fetch");
    bool saved = false;
    // The real job takes its own time, so the test keeps drawing until the line appears, with a
    // short sleep between tries. The limit of 60 seconds makes a stuck job fail instead of hanging
    // the run.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!saved && std::chrono::steady_clock::now() < give_up) {
        // Cleared on each turn so that only strings of the latest frames count.
        g_drawn.clear();
        frame();
        saved = has(g_drawn, "Cover saved.");
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(saved) << "the status box never read \"Cover saved.\"";
    EXPECT_EQ(g_fetch_serials, (std::vector<std::string>{"SLUS-01234"}));
    const std::string args = read_file(bin / "call1.args");
    EXPECT_NE(args.find("/covers/default/SLUS-01234.jpg"), std::string::npos) << "the serial's cover was asked for";
    // Compared byte for byte, so the download must arrive under its final name unchanged.
    EXPECT_EQ(read_file(work_ / "launcher-cover.jpg"), read_file(COVER_FIXTURE_JPEG));
}

TEST_F(GamePanel, OneGalleryImageHasNoArrowsAndSeveralCycle)
{
    make(disc_.c_str());
    artwork("SLUS-01234", {"front.png"});
    frame();
    EXPECT_TRUE(found("##enlarge_cover"));
    EXPECT_FALSE(found("##cover_previous"));
    EXPECT_FALSE(found("##cover_next"));
    EXPECT_EQ(g_artwork.textures.size(), 1u);

    artwork("SLUS-09999", {"front.png", "back.png", "disc.png"});
    // Writing the serial into the model is enough: the next frame sees that it differs from the
    // gallery's and loads the other folder.
    std::strcpy(model_->verdict.disc_serial, "SLUS-09999");
    frame();
    ASSERT_EQ(g_artwork.textures.size(), 3u);
    EXPECT_TRUE(found("##cover_previous"));
    const int loads = g_loads;
    // With three pictures the index wraps both ways: previous goes from 0 to 2, and the two next
    // clicks go from 2 to 0 and then to 1.
    click("##cover_previous");
    EXPECT_EQ(g_artwork.index, 2u);
    click("##cover_next");
    click("##cover_next");
    EXPECT_EQ(g_artwork.index, 1u);
    frame();
    EXPECT_EQ(g_loads, loads) << "the gallery is rebuilt only when the serial changes";
    std::strcpy(model_->verdict.disc_serial, "SLUS-01234");
    frame();
    // Returning to the first serial loads its single picture again and sets the index from 1 back
    // to 0, which keeps it inside the smaller gallery.
    EXPECT_EQ(g_loads, loads + 1);
    EXPECT_EQ(g_artwork.index, 0u);
}

TEST_F(GamePanel, WithoutArtworkOrCoverThePanelSaysSo)
{
    make(disc_.c_str());
    // No artwork folder exists in this test, so clearing the box art leaves the panel without any
    // picture.
    g_boxart = LauncherTexture{};
    const std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "No readable cover images in this folder."));
    g_boxart = LauncherTexture{1, 200, 300};
    EXPECT_FALSE(has(frame(), "No readable cover images in this folder."));
}

TEST_F(GamePanel, AShortPanelDropsTheCoverAndKeepsTheRest)
{
    make(disc_.c_str());
    // With no picture at all, the "No readable cover images" text shows whether the cover area is
    // drawn.
    g_boxart = LauncherTexture{};
    ui_.frames(1);
    // Subtracting the cover's share from a height of 500 leaves what the panel keeps for
    // everything else. This works only while that share is below the cap of the cover height.
    const float reserve = 500.0f - game_panel_cover_height(model_.get(), 500.0f, 800.0f);
    // The limit lies at 96 pixels of room for the cover: with 95 the area is dropped, with 96 it
    // is back, while the buttons and the verdict stay.
    g_game_visible_h = reserve + 95.0f;
    const std::vector<std::string> texts = frame();
    EXPECT_FALSE(has(texts, "No readable cover images in this folder."));
    EXPECT_FALSE(found("##enlarge_cover"));
    EXPECT_TRUE(found("##cover_fetch"));
    EXPECT_TRUE(found("##desk_icon"));
    EXPECT_TRUE(has(texts, "Disc verified"));
    EXPECT_TRUE(has(texts, "Browse For"));
    g_game_visible_h = reserve + 96.0f;
    EXPECT_TRUE(has(frame(), "No readable cover images in this folder."));
}

TEST_F(GamePanel, TheCoverHeightKeepsItsReserveAndIsCappedAt368)
{
    make(disc_.c_str());
    ui_.frames(1);
    // The height is asked for outside the draw callback here, so the test opens a frame by hand
    // and must close it with EndFrame.
    ImGui::NewFrame();
    const float padding = 2.0f * ImGui::GetStyle().WindowPadding.y;
    // The rest of the panel takes 372 pixels plus the window padding. With a vertical padding of
    // 8, a height of 600 leaves 600 - 16 - 372 = 212, while 2000 would leave 1612 and is capped.
    EXPECT_FLOAT_EQ(game_panel_cover_height(model_.get(), 600.0f, 800.0f), 600.0f - padding - 372.0f);
    EXPECT_FLOAT_EQ(game_panel_cover_height(model_.get(), 2000.0f, 800.0f), 368.0f);
    ImGui::EndFrame();
}

TEST_F(GamePanel, ALockedDiscHidesBrowseAndTheSelector)
{
    const std::string one = (work_ / "Game (Disc 1).cue").string();
    const std::string two = (work_ / "Game (Disc 2).cue").string();
    write_file(one, "one");
    write_file(two, "two");
    const TalvikLauncherCDisc discs[2] = {{1, nullptr, one.c_str()}, {2, nullptr, two.c_str()}};
    game_.discs = discs;
    game_.disc_count = 2;
    make(one.c_str());
    // The unlocked frame is checked first with two discs, so the missing selector afterwards can
    // only come from the lock.
    const std::vector<std::string> open = frame();
    EXPECT_TRUE(has(open, "Disc to boot"));
    EXPECT_TRUE(has(open, "Browse For"));
    model_->verdict.disc_locked = true;
    const std::vector<std::string> locked = frame();
    EXPECT_FALSE(has(locked, "Disc to boot"));
    EXPECT_FALSE(has(locked, "Browse For"));
    EXPECT_TRUE(has(locked, "This disc was chosen before the game started. To change it, quit and start again."));
}

TEST_F(GamePanel, TheVerdictHeadlineNamesTheVerdictInItsColour)
{
    make(disc_.c_str());
    theme_.good = DazColor{0.1f, 0.9f, 0.2f, 1.0f};
    theme_.warn = DazColor{0.9f, 0.7f, 0.1f, 1.0f};
    theme_.text_muted = DazColor{0.5f, 0.5f, 0.5f, 1.0f};
    // Only this verdict icon gets a texture; the other rows therefore expect number 0.
    g_verdict_ok = LauncherTexture{11, 32, 32};
    // The last row pairs verdict 1 with no chosen disc: the missing disc must win over a verdict
    // that is still stored. The failure colour is fixed and does not come from the theme.
    const struct {
        bool chosen;
        int verdict;
        const char *text;
        DazColor colour;
        u32 icon;
    } cases[] = {{true, 1, "Disc verified", theme_.good, 11},
                 {true, 2, "Disc verified (warnings)", theme_.warn, 0},
                 {true, 3, "Disc verification failed", DazColor{0.945f, 0.322f, 0.322f, 1.0f}, 0},
                 {true, 0, "Disc not recognized", theme_.warn, 0},
                 {false, 1, "No disc selected", theme_.text_muted, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        model_->rom.rom_loaded = c.chosen;
        model_->verdict.disc_verdict = c.verdict;
        const VerdictHeadline head = verdict_headline(model_.get(), &theme_);
        EXPECT_STREQ(head.text, c.text);
        EXPECT_FLOAT_EQ(head.colour.r, c.colour.r);
        EXPECT_FLOAT_EQ(head.colour.g, c.colour.g);
        EXPECT_FLOAT_EQ(head.colour.b, c.colour.b);
        EXPECT_EQ(head.icon.texture, c.icon);
    }
    // The fixture does not reset this icon, so the test clears it for those that follow.
    g_verdict_ok = LauncherTexture{};
}

TEST_F(GamePanel, AFinishedCoverJobShowsItsStateTextForEightSeconds)
{
    make(disc_.c_str());
    g_job_state = LAUNCHER_COVER_NONE_AT_SOURCE;
    g_job_finished = true;
    frame();
    EXPECT_STREQ(g_cover_line, "No cover for this disc at the source.");
    // The end time is set in one of the frames just drawn, so slightly less than eight seconds may
    // remain; the tolerance covers that.
    EXPECT_NEAR(g_cover_line_until - ImGui::GetTime(), 8.0, 0.1);
}

TEST_F(GamePanel, TheIconMenuOffersTheCoverAndAMemoryCardsSaveIcon)
{
    make(disc_.c_str());
    // The path names the second card slot and need not exist, since the wrapped reader answers
    // without opening it.
    std::strcpy(model_->settings.memcard_paths[1], "/cards/two.mcd");
    g_card_icon = true;
    frame();
    click("##desk_icon");
    // The click opens the menu, and this call moves the mouse away again; the menu has to stay
    // open and list its entries in the recorded frame.
    const std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "Icon from the cover"));
    EXPECT_TRUE(has(texts, "Icon from the game's save"));
    EXPECT_TRUE(has(texts, "Memory Card"));
    EXPECT_TRUE(has(texts, "Fetch the cover first, or save in the game\nto have its save icon here."));
}

TEST_F(GamePanel, TheEnlargedViewOpensOverTheCoverAndClosesWithoutARebuild)
{
    make(disc_.c_str());
    artwork("SLUS-01234", {"front.png", "back.png"});
    frame();
    const int loads = g_loads;
    click("##enlarge_cover");
    EXPECT_TRUE(g_artwork.enlarged);
    const std::vector<std::string> texts = frame();
    ImGuiWindow *gallery = imgui_headless::Context::window("Cover gallery");
    ASSERT_NE(gallery, nullptr);
    EXPECT_TRUE(gallery->Active);
    // 0.8 of 900 is 720 pixels and 0.85 of 1100 is 935.
    EXPECT_NEAR(gallery->Size.x, 0.8f * kWidth, 1.0f);
    EXPECT_NEAR(gallery->Size.y, 0.85f * kHeight, 1.0f);
    EXPECT_TRUE(has(texts, "Close"));
    ImRect close;
    ASSERT_TRUE(ui_.item_rect("Cover gallery", "Close", &close));
    // The click helper searches the host window only, so the press on Close in the gallery's own
    // window is spelled out here.
    ui_.mouse_move(close.GetCenter().x, close.GetCenter().y);
    ui_.frames(1);
    ui_.mouse_button(0, true);
    ui_.frames(1);
    ui_.mouse_button(0, false);
    ui_.frames(2);
    EXPECT_FALSE(g_artwork.enlarged);
    EXPECT_EQ(g_loads, loads);
}

TEST_F(GamePanel, GalleryImagesPastThePixelBudgetAreLeftOut)
{
    make(disc_.c_str());
    artwork("SLUS-01234", {"front.png", "back.png", "disc.png"});
    g_texture_side = 4096; // two of these fill the 2^25 pixels exactly
    frame();
    EXPECT_EQ(g_artwork.textures.size(), 2u);
    // Paths and textures must stay the same length and order, since one index serves both. A 4096
    // x 4096 picture has 2^24 pixels, so front and back just fit and the third is left out.
    ASSERT_EQ(g_artwork.paths.size(), 2u);
    EXPECT_EQ(fs::path(g_artwork.paths[0]).filename(), "front.png");
    EXPECT_EQ(fs::path(g_artwork.paths[1]).filename(), "back.png");
}

TEST_F(GamePanel, ACartridgeGameOfferingAnMsu1PatchAsksWhetherToPatch)
{
    TalvikLauncherCGameInfo cart = cart_game();
    const std::string rom = (work_ / "game.sfc").string();
    write_file(rom, std::string(1024, 'r'));
    TalvikLauncherCSettings settings{};
    model_ = init_model(&settings, &cart, rom.c_str());
    // Set in the model after it was created; the panel reads the offer anew in each frame, as the
    // end of the test shows by withdrawing it.
    model_->game.msu1_patch_offered = true;
    const std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "MSU-1 patch available"));
    EXPECT_FALSE(has(texts, "Disc verified"));
    click("Patch ROM");
    click("Skip (Play Unpatched)");
    EXPECT_EQ(g_msu1_applied, 1);
    EXPECT_EQ(g_msu1_skipped, 1);
    model_->game.msu1_patch_offered = false;
    EXPECT_FALSE(has(frame(), "MSU-1 patch available"));
}

TEST_F(GamePanel, ACartridgeGameWithABatterySaveShowsItsSaveRowBelowTheFile)
{
    TalvikLauncherCGameInfo cart = cart_game();
    const std::string rom = (work_ / "game.sfc").string();
    write_file(rom, std::string(1024, 'r'));
    TalvikLauncherCSettings settings{};
    model_ = init_model(&settings, &cart, rom.c_str());
    // Cleared by hand so that the first check does not depend on what the model was created with.
    model_->game.sram_offered = false;
    model_->game.sram_path = nullptr;
    EXPECT_FALSE(has(frame(), "Save")) << "no save row without a battery save";
    EXPECT_FALSE(found("Import"));
    const std::string save = (work_ / "game.srm").string();
    model_->game.sram_offered = true;
    // The model borrows the string's buffer, so save must outlive the frames below. The file is
    // never written: the row appears for the offer and path alone.
    model_->game.sram_path = save.c_str();
    const std::vector<std::string> texts = frame();
    EXPECT_TRUE(has(texts, "Save"));
    EXPECT_TRUE(found("Import"));
    EXPECT_TRUE(found("Clear"));
}

} // namespace
