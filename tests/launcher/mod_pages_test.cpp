// The mods view's pages and the quick-mods list drawn headless against a fake mod provider whose
// slots a test may null. ImGui's plain text, selectables, collapsing headers and checkboxes are
// wrapped so that a test sees each text with its colour, the rows in their order and whether a box
// was drawn disabled; the pickers, the desktop link opener and the BIOS refresh are wrapped so that
// a test sees what was asked and can answer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_mod_pages.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_widgets.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace {

// The text is copied because callers may pass a temporary buffer, and the colour is the one in
// force when the text was drawn.
struct Shown {
    std::string text;
    ImVec4 colour;
};
// on is the value before ImGui handles the click of that frame, so a box that is just being
// toggled is logged with its old state.
struct Box {
    std::string label;
    bool on;
    bool disabled;
};
std::vector<Shown> g_shown;
std::vector<std::string> g_rows, g_headers;
std::vector<Box> g_boxes;
std::vector<PickRequest> g_picks;
// done is kept so that a test can play the user's choice later by calling it with a path.
struct FilePick {
    std::string title, filter;
    std::vector<std::string> patterns;
    PickDone done;
};
std::vector<FilePick> g_file_picks;
std::vector<std::string> g_opened;
int g_bios_refreshes = 0;

} // namespace

extern "C" void __real__ZN5ImGui15TextUnformattedEPKcS1_(const char *, const char *);
// The names follow the linker's --wrap convention: calls to the wrapped symbol land in __wrap_ and
// __real_ reaches the genuine function. The mangled name encodes the parameter types, so a changed
// signature needs a new name here. An end pointer limits the text; without one it runs to its
// terminator.
extern "C" void __wrap__ZN5ImGui15TextUnformattedEPKcS1_(const char *text, const char *end)
{
    g_shown.push_back({end ? std::string(text, end) : std::string(text), ImGui::GetStyleColorVec4(ImGuiCol_Text)});
    __real__ZN5ImGui15TextUnformattedEPKcS1_(text, end);
}
extern "C" bool __real__ZN5ImGui10SelectableEPKcbiRK6ImVec2(const char *, bool, int, const ImVec2 &);
// The label is the whole row, with its second line after a newline, so a test can compare title
// and subtitle at once.
extern "C" bool __wrap__ZN5ImGui10SelectableEPKcbiRK6ImVec2(const char *label, bool selected, int flags,
                                                            const ImVec2 &size)
{
    g_rows.emplace_back(label);
    return __real__ZN5ImGui10SelectableEPKcbiRK6ImVec2(label, selected, flags, size);
}
extern "C" bool __real__ZN5ImGui16CollapsingHeaderEPKci(const char *, int);
extern "C" bool __wrap__ZN5ImGui16CollapsingHeaderEPKci(const char *label, int flags)
{
    g_headers.emplace_back(label);
    return __real__ZN5ImGui16CollapsingHeaderEPKci(label, flags);
}
extern "C" bool __real__ZN5ImGui8CheckboxEPKcPb(const char *, bool *);
// The disabled flag and the value are read before the real call, because that call may change *v
// when the box is clicked.
extern "C" bool __wrap__ZN5ImGui8CheckboxEPKcPb(const char *label, bool *v)
{
    const bool disabled = (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    g_boxes.push_back({label, *v, disabled});
    return __real__ZN5ImGui8CheckboxEPKcPb(label, v);
}
// Does not go on to the real picker: no dialog opens, and the request waits in g_picks until the
// test calls its done.
extern "C" void __wrap__Z7ui_pickP13LauncherModel11PickRequest(LauncherModel *, PickRequest request)
{
    g_picks.push_back(std::move(request));
}
// Copies the n patterns into strings, since the array belongs to the caller and may be gone when
// the test looks. A null filter is logged as an empty one.
extern "C" void __wrap__Z12ui_pick_fileP13LauncherModelPKcPKS2_iS2_PFvS0_S2_E(LauncherModel *, const char *title,
                                                                                const char *const *patterns, int n,
                                                                                const char *filter, PickDone done)
{
    g_file_picks.push_back({title, filter ? filter : "", std::vector<std::string>(patterns, patterns + n), done});
}
// Reports success with no error text, so the pages see each link as opened while nothing leaves
// the test.
extern "C" bool __wrap__Z18launcher_open_linkPKcRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const char *url, std::string &error)
{
    g_opened.emplace_back(url);
    error.clear();
    return true;
}
extern "C" void __wrap_launcher_model_refresh_bios_status(LauncherModel *) { ++g_bios_refreshes; }

namespace {

constexpr const char kHost[] = "host";

// Takes N from the array itself, cuts longer text to N - 1 characters and always terminates it, so
// fixture strings cannot overrun the C structs' fields.
template <size_t N> void put(char (&out)[N], const std::string &text) { std::snprintf(out, N, "%s", text.c_str()); }

// Fields not set here stay zero, so a package starts disabled and not removable until a test says
// otherwise.
TalvikLauncherCModPackage package(const char *id, const char *name, const char *author = "", const char *version = "1.0")
{
    TalvikLauncherCModPackage p{};
    put(p.id, id);
    put(p.name, name);
    put(p.author, author);
    put(p.version, version);
    return p;
}

// Quick listing and camera controls are left at zero; tests that need them set the fields on the
// stored record.
TalvikLauncherCModFeature feature(const char *package_id, const char *id, const char *name, const char *group = "",
                                  bool enabled = false, u32 channel = TALVIK_MOD_CHANNEL_STABLE)
{
    TalvikLauncherCModFeature f{};
    put(f.package_id, package_id);
    put(f.id, id);
    put(f.name, name);
    put(f.group, group);
    f.enabled = enabled ? 1 : 0;
    f.channel = channel;
    return f;
}

// Neither ready nor given a status text, which is how a resource without a selected file looks to
// the page.
TalvikLauncherCModResource resource(const char *id, const char *label, bool required, const char *path = "",
                                    const char *format = "file")
{
    TalvikLauncherCModResource r{};
    put(r.id, id);
    put(r.label, label);
    put(r.path, path);
    put(r.format, format);
    r.required = required ? 1 : 0;
    return r;
}

// A mod catalog held as plain records; every changing call is logged as a text, and a call whose
// text is in refuse fails with error as the provider's message.
struct FakeMods {
    std::vector<TalvikLauncherCModPackage> packages;
    // Looked up with operator[], so asking about an unknown package adds an empty list and answers
    // 0 versions.
    std::map<std::string, std::vector<TalvikLauncherCModVersion>> versions;
    std::vector<TalvikLauncherCModFeature> features;
    std::map<std::string, std::vector<TalvikLauncherCModResource>> resources; // by "package/feature"
    std::vector<std::string> calls;
    // Matched against the whole logged text: "enable fan.b/b=0" refuses switching that feature off
    // but still lets it be switched on.
    std::set<std::string> refuse;
    std::string error = "mod store is read-only";
    TalvikLauncherCModProvider table{};

    // The slots are plain C function pointers, so the lambdas capture nothing and find their
    // catalog through the context pointer. Feature slots are filled in from the start, while the
    // package-level enable slot stays null until a test provides it.
    FakeMods()
    {
        table.context = this;
        table.package_count = [](void *c) { return static_cast<int>(self(c)->packages.size()); };
        // An index out of range answers 0 and leaves *out untouched; the other indexed getters
        // below keep the same rule.
        table.package_get = [](void *c, int i, TalvikLauncherCModPackage *out) {
            FakeMods *m = self(c);
            if (i < 0 || i >= static_cast<int>(m->packages.size())) return 0;
            *out = m->packages[static_cast<size_t>(i)];
            return 1;
        };
        table.version_count = [](void *c, const char *id) {
            return static_cast<int>(self(c)->versions[id].size());
        };
        table.version_get = [](void *c, const char *id, int i, TalvikLauncherCModVersion *out) {
            auto &list = self(c)->versions[id];
            if (i < 0 || i >= static_cast<int>(list.size())) return 0;
            *out = list[static_cast<size_t>(i)];
            return 1;
        };
        table.select = [](void *c, const char *id, const char *v) { return self(c)->call(std::string("select ") + id + " " + v); };
        table.install = [](void *c, const char *path) { return self(c)->call(std::string("install ") + path); };
        table.remove = [](void *c, const char *id, const char *v) {
            return self(c)->call(std::string("remove ") + id + " " + v);
        };
        table.error = [](void *c) { return self(c)->error.c_str(); };
        table.feature_count = [](void *c) { return static_cast<int>(self(c)->features.size()); };
        table.feature_get = [](void *c, int i, TalvikLauncherCModFeature *out) {
            FakeMods *m = self(c);
            if (i < 0 || i >= static_cast<int>(m->features.size())) return 0;
            *out = m->features[static_cast<size_t>(i)];
            return 1;
        };
        // Reports no options for any feature, so the option widget is tested by drawing it
        // directly with an option of the test's own.
        table.feature_option_get = [](void *, const char *, const char *, int, TalvikLauncherCModOption *) { return 0; };
        // Logged before it is decided, so refused calls appear in calls too, but the record
        // changes just on success. Records with the same package and feature id are all switched
        // together.
        table.feature_enable = [](void *c, const char *pkg, const char *id, int on) {
            FakeMods *m = self(c);
            if (!m->call(std::string("enable ") + pkg + "/" + id + "=" + (on ? "1" : "0"))) return 0;
            for (auto &f : m->features)
                if (std::strcmp(f.package_id, pkg) == 0 && std::strcmp(f.id, id) == 0) f.enabled = on ? 1 : 0;
            return 1;
        };
        // Logs the value without storing it; a test that draws an option again has to put the
        // wanted value back itself.
        table.feature_set_option = [](void *c, const char *pkg, const char *id, const char *key, const char *value) {
            return self(c)->call(std::string("set ") + pkg + "/" + id + "/" + key + "=" + value);
        };
        table.feature_resource_count = [](void *c, const char *pkg, const char *id) {
            return static_cast<int>(self(c)->resources[std::string(pkg) + "/" + id].size());
        };
        table.feature_resource_get = [](void *c, const char *pkg, const char *id, int i,
                                        TalvikLauncherCModResource *out) {
            auto &list = self(c)->resources[std::string(pkg) + "/" + id];
            if (i < 0 || i >= static_cast<int>(list.size())) return 0;
            *out = list[static_cast<size_t>(i)];
            return 1;
        };
        // Stores an accepted path in the record, so the next query sees the resource as selected.
        // The walk through missing files depends on that to move on.
        table.feature_resource_set_path = [](void *c, const char *pkg, const char *id, const char *res,
                                             const char *path) {
            FakeMods *m = self(c);
            if (!m->call(std::string("path ") + pkg + "/" + id + "/" + res + "=" + path)) return 0;
            for (auto &r : m->resources[std::string(pkg) + "/" + id])
                if (std::strcmp(r.id, res) == 0) put(r.path, path);
            return 1;
        };
    }
    // table.context points at this object, so a copy would carry a table that still worked on the
    // original. Copying the table alone, as some tests do to restore it, is fine because the
    // context stays the same.
    FakeMods(const FakeMods &) = delete;
    FakeMods &operator=(const FakeMods &) = delete;

    static FakeMods *self(void *c) { return static_cast<FakeMods *>(c); }
    // The log keeps the order of the changing calls, which the rollback test compares in full.
    int call(const std::string &text)
    {
        calls.push_back(text);
        return refuse.count(text) ? 0 : 1;
    }
    // No feature slots: the packages page switches packages itself.
    void without_features()
    {
        table.feature_count = nullptr;
        table.feature_get = nullptr;
        table.feature_option_get = nullptr;
        table.feature_enable = nullptr;
        table.feature_set_option = nullptr;
    }
};

// An exact float comparison: it holds as long as a page passes the theme's colour on unchanged,
// and fails if the colour is scaled or faded on the way.
bool same(const ImVec4 &a, const DazColor &b) { return a.x == b.r && a.y == b.g && a.z == b.b && a.w == b.a; }

class ModPages : public ::testing::Test {
protected:
    ModPages()
    {
        launcher_theme_by_name(&theme_, "PS");
        // The global theme pointer refers to this fixture's member, so the destructor has to reset
        // it.
        g_th = &theme_;
        model_->media.system = &kSystemProfilePsx;
        // A disc loaded, its verdict set to 1 and no job running is the starting state in which
        // the pages accept changes; tests set job_running to lock the mods.
        model_->rom.rom_loaded = true;
        std::snprintf(model_->rom.rom_path, sizeof model_->rom.rom_path, "/discs/game.cue");
        model_->verdict.disc_verdict = 1;
        model_->options.mod_provider = &mods_.table;
        // The logs are globals and outlive the fixture, so leftovers of the previous test have to
        // go before the first frame.
        g_shown.clear();
        g_rows.clear();
        g_headers.clear();
        g_boxes.clear();
        g_picks.clear();
        g_file_picks.clear();
        g_opened.clear();
        g_bios_refreshes = 0;
        // Runs on each frame and draws whatever draw_ holds at that moment, so a test can swap the
        // content without touching the context. The host window covers the full 1200 by 900
        // display at a fixed place, which keeps positions predictable.
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 900));
            ImGui::Begin(kHost, nullptr, ImGuiWindowFlags_NoDecoration);
            if (draw_) draw_();
            ImGui::End();
        });
    }
    ~ModPages() override { g_th = nullptr; }

    void page(void (*draw)(LauncherModel *, const LauncherTheme *))
    {
        draw_ = [this, draw] { draw(model_.get(), &theme_); };
    }
    // One settled frame's texts, rows, headers and boxes.
    void frame()
    {
        // Parks the mouse outside the display so that no hover colour or tooltip gets into the
        // logs. The first frame settles the layout, the logs are cleared, and the second frame is
        // recorded, so they hold exactly one frame.
        ui_.mouse_move(-100.0f, -100.0f);
        ui_.frames(1);
        g_shown.clear();
        g_rows.clear();
        g_headers.clear();
        g_boxes.clear();
        ui_.frames(1);
    }
    // Finds the first text that matches exactly. The pointer refers into g_shown and becomes
    // invalid when the list is cleared or grows, so it has to be used before another frame is
    // drawn.
    const Shown *text(const std::string &t) const
    {
        for (const Shown &s : g_shown)
            if (s.text == t) return &s;
        return nullptr;
    }
    bool shows(const std::string &t) const { return text(t) != nullptr; }
    // Where the item of that label path is drawn; the first frames of a window settle its layout.
    bool find_item(const char *window, const char *path, ImRect *rect)
    {
        // Draws up to three frames, one before each lookup. They add to the logs, so a test that
        // compares rows or texts calls frame() afterwards.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ui_.frames(1);
            if (ui_.item_rect(window, path, rect)) return true;
        }
        return false;
    }
    bool has_item(const char *window, const char *path)
    {
        ImRect rect;
        return find_item(window, path, &rect);
    }
    // A failed ASSERT returns from this helper alone; the test goes on with the failure recorded
    // and without the click.
    void click(const char *window, const char *path)
    {
        ImRect rect;
        ASSERT_TRUE(find_item(window, path, &rect)) << window << " " << path;
        click_at(rect.GetCenter());
    }
    // Move, press and release each get a frame of their own, because ImGui has to see the item
    // hovered, then held, then released to count a click.
    void click_at(ImVec2 at)
    {
        ui_.mouse_move(at.x, at.y);
        ui_.frames(1);
        ui_.mouse_button(0, true);
        ui_.frames(1);
        ui_.mouse_button(0, false);
        ui_.frames(1);
    }
    std::string status() { return model_->mods.mod_error; }

    FakeMods mods_;
    launcher_test::Model model_;
    LauncherTheme theme_{};
    // Often captures a test's locals by reference, so frames may be drawn only while those locals
    // are alive.
    std::function<void()> draw_;
    // Declared last and so destroyed first, while the draw function, the theme, the model and the
    // mods it reaches still exist.
    imgui_headless::Context ui_{1200, 900};
};

// ---- Packages page ----

TEST_F(ModPages, PackagesNeedBothPackageSlotsAndAnEmptyCatalogSaysSo)
{
    page(draw_mod_packages);
    for (int missing = 0; missing < 2; ++missing) {
        // Saves the whole table and restores it at the end of the pass, so that exactly one slot
        // is missing each time.
        TalvikLauncherCModProvider saved = mods_.table;
        if (missing == 0) mods_.table.package_count = nullptr;
        else mods_.table.package_get = nullptr;
        frame();
        // Without either slot the page draws nothing at all, not even its search box or the
        // message for an empty catalog.
        EXPECT_TRUE(g_shown.empty()) << missing;
        EXPECT_FALSE(has_item(kHost, "##mod_search")) << missing;
        mods_.table = saved;
    }
    frame();
    EXPECT_TRUE(shows("No matching packages."));
    const Shown *pane = text("Install or select a package to configure it.");
    ASSERT_NE(pane, nullptr);
    // The hint in the detail pane is muted, unlike a package title, which uses the link colour.
    EXPECT_TRUE(same(pane->colour, theme_.text_muted));
}

TEST_F(ModPages, InstallPicksAPackageFileAndReportsTheResult)
{
    page(draw_mod_packages);
    // The button's label, the pattern and the filter label come from defaults here, because the
    // zeroed table names no extension or filter label.
    click(kHost, "Install .zidovi");
    ASSERT_EQ(g_file_picks.size(), 1u);
    EXPECT_EQ(g_file_picks[0].title, "Install Mod Package");
    EXPECT_EQ(g_file_picks[0].patterns, std::vector<std::string>{"*.zidovi"});
    EXPECT_EQ(g_file_picks[0].filter, "Quillfern mod package (.zidovi)");
    // Plays the user's choice: the callback hands the path to the provider's install slot and puts
    // the outcome in the model's message.
    g_file_picks[0].done(model_.get(), "/home/p/mods/lantern.zidovi");
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"install /home/p/mods/lantern.zidovi"});
    EXPECT_EQ(status(), "Package installed. Changes apply when you press PLAY.");

    // The pick itself succeeds and the provider refuses, so its own text has to replace the
    // success message.
    mods_.refuse.insert("install /x.zidovi");
    g_file_picks[0].done(model_.get(), "/x.zidovi");
    EXPECT_EQ(status(), "mod store is read-only");

    // Both fields override the defaults, and the extension shows up in the button's label as well
    // as in the pattern.
    mods_.table.package_extension = ".qfm";
    mods_.table.package_filter_label = "Lantern mods";
    g_file_picks.clear();
    click(kHost, "Install .qfm");
    ASSERT_EQ(g_file_picks.size(), 1u);
    EXPECT_EQ(g_file_picks[0].patterns, std::vector<std::string>{"*.qfm"});
    EXPECT_EQ(g_file_picks[0].filter, "Lantern mods");
}

TEST_F(ModPages, ASearchMatchingNothingKeepsTheFirstListedPackageSelectedAndDetailed)
{
    mods_.packages = {package("psx.feature.rewind", "Rewind"), package("fan.lantern", "Lantern"),
                      package("fan.birch", "Birch")};
    // Index 0 is a built-in package that the page does not list, so the selection has to move on
    // to index 1, the first package that could be listed.
    model_->mods.mod_selected_package = 0;
    put(model_->mods.mod_search, "no such words");
    page(draw_mod_packages);
    frame();
    // The move happens although the search hides every row: the list is empty, but the detail pane
    // still shows Lantern with its title in the link colour.
    EXPECT_EQ(model_->mods.mod_selected_package, 1);
    EXPECT_TRUE(shows("No matching packages."));
    const Shown *name = text("Lantern");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(same(name->colour, theme_.link));
    EXPECT_TRUE(g_rows.empty());
}

TEST_F(ModPages, TheSearchIsOneCaseBlindPieceOfNameIdAuthorAndDescription)
{
    TalvikLauncherCModPackage p = package("fan.lantern", "Lantern Glow", "mira okafor");
    put(p.description, "Warm light for night stages");
    struct Case {
        const char *query;
        bool matches;
    } cases[] = {{"", true},           {"MIRA", true},          {"Okafor", true},  {"lantern glow", true},
                 {"glow lantern", false}, {"glow fan.lantern", true}, {"night stages", true},
                 {"stages night", false}, {"okafor warm", true},  {"xyz", false}};
    // The query has to occur in one piece in the name, id, author and description joined in that
    // order. "glow fan.lantern" runs from the end of the name into the id and "okafor warm" from
    // the author into the description, so both match; "glow lantern" and "stages night" have the
    // right words but not next to each other.
    for (const Case &c : cases) EXPECT_EQ(mod_text_matches(c.query, &p), c.matches) << c.query;
}

TEST_F(ModPages, TheAuthorLineLinksEachNamedPersonInTextOrder)
{
    // The first link's name stands last in the author text, and the third link's name does not
    // occur in it. The line therefore has to follow the text and not the array, and has to skip a
    // link without a match.
    TalvikLauncherCModAuthorLink links[3]{};
    put(links[0].name, "Bo Lind");
    put(links[0].url, "https://bo.example/");
    put(links[1].name, "Ana Ruiz");
    put(links[1].url, "https://ana.example/");
    put(links[2].name, "Zed");
    put(links[2].url, "https://zed.example/");
    draw_ = [&] { draw_linkified_mod_author("Ana Ruiz with Bo Lind", links, 3, &theme_); };
    frame();
    // Four pieces: the prefix, a name, the words between and the other name. Names take the link
    // colour while the rest stays muted.
    ASSERT_EQ(g_shown.size(), 4u);
    EXPECT_EQ(g_shown[0].text, "by: ");
    EXPECT_TRUE(same(g_shown[0].colour, theme_.text_muted));
    EXPECT_EQ(g_shown[1].text, "Ana Ruiz");
    EXPECT_TRUE(same(g_shown[1].colour, theme_.link));
    EXPECT_EQ(g_shown[2].text, " with ");
    EXPECT_TRUE(same(g_shown[2].colour, theme_.text_muted));
    EXPECT_EQ(g_shown[3].text, "Bo Lind");
    EXPECT_TRUE(same(g_shown[3].colour, theme_.link));
}

TEST_F(ModPages, OnlyWebLinksOfAModReachTheOpener)
{
    struct Case {
        const char *url;
        bool web;
        const char *opened;
    } cases[] = {{"https://example.org/mod", true, "https://example.org/mod"},
                 {"HTTP://Example.org/Mod", true, "http://Example.org/Mod"},
                 {"javascript:alert(1)", false, nullptr},
                 {"file:///etc/passwd", false, nullptr},
                 {"steam://run/1", false, nullptr},
                 {"/home/p/mods", false, nullptr},
                 {"https:/one-slash", false, nullptr}};
    // Just the http and https schemes followed by two slashes count as web links, whatever their
    // case. The capital HTTP is opened in lower case while the rest of the address is kept as
    // written. Other addresses are still shown, but muted and without reaching the opener.
    for (const Case &c : cases) {
        g_opened.clear();
        draw_ = [&] { draw_mod_source("", c.url, &theme_); };
        frame();
        const Shown *link = text("Project page");
        ASSERT_NE(link, nullptr) << c.url;
        EXPECT_TRUE(same(link->colour, c.web ? theme_.link : theme_.text_muted)) << c.url;
        EXPECT_EQ(mod_link_is_web(c.url), c.web) << c.url;
        // The link stands behind "Source: " on the same line; hovering it shows the whole address.
        ImGuiWindow *host = imgui_headless::Context::window(kHost);
        ASSERT_NE(host, nullptr);
        // The position is worked out from the window's padding and the width of "Source: ", then
        // 10 pixels right and 5 down, which lands inside the link's first letters. It has to be
        // adjusted if the prefix or the line's place changes.
        const ImVec2 on_link(host->Pos.x + host->WindowPadding.x + ImGui::CalcTextSize("Source: ").x + 10.0f,
                             host->Pos.y + host->WindowPadding.y + 5.0f);
        ui_.mouse_move(on_link.x, on_link.y);
        g_shown.clear();
        // A second frame is drawn so that the tooltip, which depends on the hover, has had time to
        // appear.
        ui_.frames(2);
        EXPECT_TRUE(shows(c.url)) << c.url;
        click_at(on_link);
        if (c.opened) EXPECT_EQ(g_opened, std::vector<std::string>{c.opened}) << c.url;
        else EXPECT_TRUE(g_opened.empty()) << c.url;
    }
}

TEST_F(ModPages, OneVersionShowsNoComboAndRemovalMovesTheSelectionUp)
{
    for (int i = 0; i < 5; ++i) {
        std::string id = "fan.p" + std::to_string(i);
        mods_.packages.push_back(package(id.c_str(), ("Pack " + std::to_string(i)).c_str()));
        mods_.packages.back().removable = 1;
        mods_.versions[id] = {TalvikLauncherCModVersion{"1.0", 1, 1}};
    }
    // The second version gives fan.p3 a version combo; fan.p2, with a single version, has none.
    mods_.versions["fan.p3"].push_back(TalvikLauncherCModVersion{"0.9", 0, 1});
    page(draw_mod_packages);
    model_->mods.mod_selected_package = 2;
    frame();
    EXPECT_FALSE(has_item("##mod_detail", "##mod_version"));
    model_->mods.mod_selected_package = 3;
    frame();
    EXPECT_TRUE(has_item("##mod_detail", "##mod_version"));

    // The first click merely opens the confirmation. The provider is not called until the button
    // of the same name in the dialog's own window is clicked.
    click("##mod_detail", "Remove");
    frame();
    EXPECT_TRUE(shows("Remove Pack 3 1.0 from this installation?"));
    click("Remove mod package?", "Remove");
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"remove fan.p3 1.0"});
    // Removing index 3 selects 2. The fake keeps the package in its list, so the move comes from
    // the page and not from a shorter catalog.
    EXPECT_EQ(model_->mods.mod_selected_package, 2);

    model_->mods.mod_selected_package = 0;
    mods_.calls.clear();
    click("##mod_detail", "Remove");
    click("Remove mod package?", "Remove");
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"remove fan.p0 1.0"});
    // At index 0 there is nothing above, so the selection stays instead of going negative.
    EXPECT_EQ(model_->mods.mod_selected_package, 0);
}

TEST_F(ModPages, TheSevenBuiltInPackagesAreNeverListed)
{
    const char *builtins[] = {"psx.enhancement.crt-filter", "psx.enhancement.image-filtering",
                              "psx.enhancement.internal-resolution", "psx.enhancement.pgxp",
                              "psx.enhancement.enhanced-audio", "psx.feature.rewind", "psx.runtime.settings"};
    for (const char *id : builtins) mods_.packages.push_back(package(id, id));
    // Differs from a built-in id by one trailing character, so comparing prefixes instead of whole
    // ids would hide it.
    mods_.packages.push_back(package("psx.enhancement.crt-filter2", "Lookalike"));
    page(draw_mod_packages);
    frame();
    // The second line of a row is the version. No disabled mark follows, because with the feature
    // slots present switching belongs to the features.
    EXPECT_EQ(g_rows, std::vector<std::string>{"Lookalike\n1.0"});
    for (const char *id : builtins) EXPECT_TRUE(mod_builtin_package(id)) << id;
    EXPECT_FALSE(mod_builtin_package("psx.enhancement.crt-filter2"));
}

TEST_F(ModPages, WithoutFeaturesPackagesAreSwitchedOnThePackagesPage)
{
    // Once the feature slots are gone, the row gains its disabled mark and the detail pane an
    // Enabled box, which calls the package-level enable slot.
    mods_.without_features();
    mods_.table.enable = [](void *c, const char *id, int on) {
        return FakeMods::self(c)->call(std::string("package ") + id + "=" + (on ? "1" : "0"));
    };
    mods_.packages = {package("fan.lantern", "Lantern")};
    page(draw_mod_packages);
    frame();
    EXPECT_EQ(g_rows, std::vector<std::string>{"Lantern\n1.0  [disabled]"});
    click("##mod_detail", "Enabled");
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"package fan.lantern=1"});
}

TEST_F(ModPages, AnIntegerOptionIsClampedAndSnappedWhenItsEditEnds)
{
    TalvikLauncherCModFeature f = feature("fan.a", "a", "A", "", true);
    TalvikLauncherCModOption level{};
    put(level.key, "level");
    put(level.label, "Level");
    put(level.description, "How strong the glow is");
    level.type = TALVIK_MOD_OPTION_INT;
    // Values count from the minimum: 10, 25, 40, 55, 70, 85, 100. 58 is 3.2 steps above 10, which
    // rounds to 3 and gives 55; 500 is cut to 100 and 3 raised to 10; 100 is exactly six steps up
    // and stays.
    level.min = 10;
    level.max = 100;
    level.step = 15;
    draw_ = [&] { draw_mod_feature_option(model_.get(), &f, &level); };
    struct Case {
        const char *typed;
        const char *stored;
    } cases[] = {{"58", "55"}, {"500", "100"}, {"3", "10"}, {"100", "100"}};
    for (const Case &c : cases) {
        // The fake does not write the stored value back, so each row starts again from 40.
        put(level.value, "40");
        mods_.calls.clear();
        // The field is left of its step buttons.
        ImRect minus;
        ASSERT_TRUE(find_item(kHost, "level/##integer/-", &minus));
        // Aims 30 pixels left of the minus button, because that is where the text field ends. The
        // typed digits replace the 40 and are not added to it.
        click_at(ImVec2(minus.Min.x - 30.0f, minus.GetCenter().y));
        ui_.io().AddInputCharactersUTF8(c.typed);
        ui_.frames(1);
        // Storing on each keystroke would send half-typed numbers such as 5 on the way to 58 to
        // the provider.
        EXPECT_TRUE(mods_.calls.empty()) << "nothing is stored while typing " << c.typed;
        ui_.key(ImGuiKey_Enter, true);
        ui_.frames(1);
        ui_.key(ImGuiKey_Enter, false);
        ui_.frames(1);
        EXPECT_EQ(mods_.calls, std::vector<std::string>{std::string("set fan.a/a/level=") + c.stored}) << c.typed;
    }

    // A stored value that is no number shows the minimum: one step up from it is 25.
    put(level.value, "abc");
    mods_.calls.clear();
    click(kHost, "level/##integer/+");
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"set fan.a/a/level=25"});

    // A disabled option ignores the click on its plus button but still answers to hovering.
    level.disabled = 1;
    mods_.calls.clear();
    ImRect plus;
    ASSERT_TRUE(find_item(kHost, "level/##integer/+", &plus));
    click_at(plus.GetCenter());
    EXPECT_TRUE(mods_.calls.empty());
    ui_.mouse_move(plus.GetCenter().x, plus.GetCenter().y);
    g_shown.clear();
    ui_.frames(3);
    EXPECT_TRUE(shows("How strong the glow is")) << "a disabled option still explains itself";
}

// ---- Features page ----

TEST_F(ModPages, FeaturesNeedAllFiveSlotsAndAnEmptyCatalogSaysSo)
{
    page(draw_mod_features);
    // One feature is present, so an empty frame in the loop can come only from the missing slot
    // and not from an empty catalog.
    mods_.features = {feature("fan.a", "glow", "Glow")};
    for (int missing = 0; missing < 5; ++missing) {
        TalvikLauncherCModProvider saved = mods_.table;
        switch (missing) {
        case 0: mods_.table.feature_count = nullptr; break;
        case 1: mods_.table.feature_get = nullptr; break;
        case 2: mods_.table.feature_option_get = nullptr; break;
        case 3: mods_.table.feature_enable = nullptr; break;
        default: mods_.table.feature_set_option = nullptr; break;
        }
        frame();
        EXPECT_TRUE(g_shown.empty()) << missing;
        EXPECT_TRUE(g_rows.empty()) << missing;
        mods_.table = saved;
    }
    // Now all five slots are present and the catalog is empty, so the list and the detail pane
    // each show a message of their own.
    mods_.features.clear();
    frame();
    EXPECT_TRUE(shows("No mod features installed."));
    EXPECT_TRUE(shows("Install or select a feature to configure it."));
}

TEST_F(ModPages, ASearchMatchingNoFeatureStillDetailsOne)
{
    mods_.features = {feature("fan.a", "glow", "Glow"), feature("fan.b", "haze", "Haze")};
    put(model_->mods.mod_search, "nothing like this");
    // The selection is kept although the search hides its row, so the detail pane still shows
    // Haze, the second feature.
    model_->mods.mod_selected_feature = 1;
    page(draw_mod_features);
    frame();
    EXPECT_TRUE(shows("No matching features."));
    const Shown *title = text("Haze");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(same(title->colour, theme_.link));
}

TEST_F(ModPages, TheFeatureSearchSeesBadgesAndPackageIds)
{
    mods_.features = {feature("fan.a", "glow", "Glow", "", false, TALVIK_MOD_CHANNEL_EXPERIMENTAL),
                      feature("fan.b", "haze", "Haze"),
                      feature("fan.b", "dust", "Dust", "", false, TALVIK_MOD_CHANNEL_EXPERIMENTAL),
                      feature("fan.c", "tool", "Tool", "", false, TALVIK_MOD_CHANNEL_DEVELOPER)};
    page(draw_mod_features);
    struct Case {
        const char *query;
        std::vector<std::string> rows;
    } cases[] = {{"eXpErImEnTaL", {"Dust\nfan.b", "Glow\nfan.a"}},
                 {"fan.b", {"Dust\nfan.b", "Haze\nfan.b"}},
                 {"developer", {"Tool\nfan.c"}}};
    // The channel's badge text is searched along with the package id, without regard to case. The
    // matches come out sorted by title, so Dust stands before Glow although the provider lists
    // Glow first.
    for (const Case &c : cases) {
        put(model_->mods.mod_search, c.query);
        frame();
        EXPECT_EQ(g_rows, c.rows) << c.query;
    }
}

TEST_F(ModPages, GroupsThenTitlesThenIdsOrderTheListInByteOrder)
{
    // The empty group is shown as General. Capital letters come before small ones in byte order,
    // so Video stands before audio. In audio the titles are equal, so the package id decides
    // (fan.m before fan.z) and then the feature id (a before b).
    mods_.features = {feature("fan.z", "b", "Same", "audio"), feature("fan.a", "x", "Lamp", "Video"),
                      feature("fan.z", "a", "Same", "audio"), feature("fan.m", "m", "Same", "audio"),
                      feature("fan.q", "q", "Fog", ""),       feature("fan.z", "a", "Same", "audio")};
    mods_.features[5].enabled = 1; // an equal twin: provider order decides
    page(draw_mod_features);
    frame();
    EXPECT_EQ(g_headers, (std::vector<std::string>{"General", "Video", "audio"}));
    EXPECT_EQ(g_rows, (std::vector<std::string>{"Fog\nfan.q", "Lamp\nfan.a", "Same\nfan.m", "Same\nfan.z",
                                                "Same\nfan.z", "Same\nfan.z"}));
    // The two equal twins keep their provider order: the first one is off, the second on.
    std::vector<bool> audio_boxes;
    for (const Box &b : g_boxes)
        if (b.label == "##enabled") audio_boxes.push_back(b.on);
    // Six boxes for six rows, counted over the whole list: 0 and 1 are Fog and Lamp, 2 is fan.m,
    // and the three fan.z rows follow.
    ASSERT_EQ(audio_boxes.size(), 6u);
    EXPECT_EQ(audio_boxes[3], false) << "fan.z/a, first in provider order";
    EXPECT_EQ(audio_boxes[4], true) << "fan.z/a, second in provider order";
    EXPECT_EQ(audio_boxes[5], false) << "fan.z/b";
    EXPECT_TRUE(mod_feature_less(mods_.features[2], mods_.features[0]));
    // Equal features are not less than each other in either direction. A sort needs that
    // strictness, and it is what leaves the order of twins to the provider's list.
    EXPECT_FALSE(mod_feature_less(mods_.features[2], mods_.features[5]));
    EXPECT_FALSE(mod_feature_less(mods_.features[5], mods_.features[2]));
}

TEST_F(ModPages, ACameraModPointsAtTheBindingsOnlyWhileItIsOn)
{
    mods_.features = {feature("fan.a", "cam", "Free camera")};
    page(draw_mod_features);
    frame();
    EXPECT_FALSE(shows("3D camera controls")) << "a feature without camera input has no note";

    mods_.features[0].camera_controls = 1;
    frame();
    const Shown *heading = text("3D camera controls");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(same(heading->colour, theme_.accent));
    EXPECT_TRUE(shows("Enable this feature to expose its camera bindings on the Controller page."));
    // While the feature is off there is a hint but no button, because its bindings do not exist on
    // the Controller page yet.
    EXPECT_FALSE(has_item("##mod_feature_detail", "Review Camera Bindings"));

    mods_.features[0].enabled = 1;
    // Another player is chosen first, so the check below shows that the button resets the choice
    // to index 0.
    model_->views.config_player = 2;
    frame();
    EXPECT_TRUE(shows("This mod adds live camera input. Review the current right-stick and keyboard bindings "
                      "before playing."));
    click("##mod_feature_detail", "Review Camera Bindings");
    EXPECT_EQ(model_->views.view, LM_VIEW_CONTROLLER);
    EXPECT_EQ(model_->views.config_player, 0) << "the bindings reviewed are player 1's";
}

TEST_F(ModPages, ASelectionPastTheEndIsCutToTheLastFeature)
{
    mods_.features = {feature("fan.a", "a", "A"), feature("fan.b", "b", "B"), feature("fan.c", "c", "C")};
    // Three features end at index 2, so 7 is cut to 2 and the detail pane has a valid feature to
    // show.
    model_->mods.mod_selected_feature = 7;
    page(draw_mod_features);
    frame();
    EXPECT_EQ(model_->mods.mod_selected_feature, 2);
}

TEST_F(ModPages, DisableAllIsAllOrNothingAndRollsBackNewestFirst)
{
    mods_.features = {feature("fan.a", "a", "A", "", true), feature("fan.b", "b", "B", "", true),
                      feature("psx.feature.rewind", "rewind", "Rewind", "", true),
                      feature("fan.c", "c", "C", "", true), feature("fan.d", "d", "D", "", false)};
    // The third switch fails after a and b are already off. They are put back in reverse order, b
    // first, and c needs no undo since its refusal changed nothing. The built-in rewind is passed
    // over, and d is already off.
    mods_.refuse.insert("enable fan.c/c=0");
    page(draw_mod_features);
    click(kHost, "Disable all");
    EXPECT_EQ(mods_.calls, (std::vector<std::string>{"enable fan.a/a=0", "enable fan.b/b=0", "enable fan.c/c=0",
                                                     "enable fan.b/b=1", "enable fan.a/a=1"}));
    // d was off from the start, so it is left out; the others, rewind included, must be on again.
    for (const auto &f : mods_.features)
        if (std::strcmp(f.id, "d") != 0) {
            EXPECT_EQ(f.enabled, 1u) << f.id;
        }
    EXPECT_EQ(status(), "mod store is read-only");

    mods_.refuse.clear();
    // A refusal with no text from the provider has to fall back to the general message.
    mods_.error.clear();
    mods_.refuse.insert("enable fan.b/b=0");
    mods_.calls.clear();
    click(kHost, "Disable all");
    EXPECT_EQ(status(), "The mod operation failed.");

    // With nothing to switch off, no call is made and the action still counts as a success.
    for (auto &f : mods_.features) f.enabled = 0;
    mods_.calls.clear();
    model_->mods.mod_error[0] = '\0';
    click(kHost, "Disable all");
    EXPECT_TRUE(mods_.calls.empty());
    EXPECT_EQ(status(), "All mod features disabled. Changes apply on PLAY.");
}

TEST_F(ModPages, SwitchingWhileModsAreLockedChangesNothingAndEveryChangeRefreshesTheBios)
{
    mods_.features = {feature("fan.a", "a", "A")};
    model_->media.bios_applies = true;
    model_->game.bios_verify = [](const char *, TalvikLauncherCBiosVerify *) { return 1; };
    model_->job.job_running = true;
    // Makes sure the running job really locks the mods; otherwise the empty call log below would
    // have another cause.
    ASSERT_FALSE(launcher_model_can_open_mods(model_.get()));
    // The locked switch stops before the provider's enable slot, yet it reports an error text and
    // refreshes the BIOS status like any other attempt.
    change_mod_feature(model_.get(), &mods_.features[0], true);
    EXPECT_TRUE(mods_.calls.empty());
    EXPECT_EQ(status(), "mod store is read-only");
    EXPECT_EQ(g_bios_refreshes, 1);
    mods_.error.clear();
    change_mod_feature(model_.get(), &mods_.features[0], true);
    EXPECT_EQ(status(), "The mod operation failed.");

    model_->job.job_running = false;
    page(draw_mod_features);
    g_bios_refreshes = 0;
    // The item path nests the group, the package id, the feature id and then the box's label,
    // which keeps the equally named boxes of different features apart.
    click("##mod_feature_list", "##general/fan.a/a/##enabled");
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"enable fan.a/a=1"});
    EXPECT_EQ(g_bios_refreshes, 1);
}

// ---- Resources and quick mods ----

TEST_F(ModPages, PatternTextsDropEmptyPiecesAndKeepTheirOrder)
{
    struct Case {
        const char *text;
        std::vector<std::string> patterns;
    } cases[] = {{"*.bin,,*.cue", {"*.bin", "*.cue"}},
                 {",*.iso, *.img,", {"*.iso", " *.img"}},
                 {"", {}},
                 {",,", {}}};
    // Splits at commas and drops the empty pieces that doubled, leading or trailing commas leave.
    // Blanks are not trimmed, so " *.img" keeps the one in front.
    for (const Case &c : cases) EXPECT_EQ(mod_resource_patterns(c.text), c.patterns) << c.text;
}

TEST_F(ModPages, TheFilesSectionColoursEachStateAndOffersOnlyFittingButtons)
{
    TalvikLauncherCModFeature f = feature("fan.a", "a", "A");
    TalvikLauncherCModResource pack = resource("pack", "Texture pack", false, "/packs/hd", "folder");
    put(pack.file_description, "HD texture pack");
    pack.ready = 1;
    put(pack.status, "Ready");
    TalvikLauncherCModResource uninstalled = resource("music", "Music", true);
    put(uninstalled.status, "Not installed yet");
    // Four states: required without a file, optional without a file, ready, and required with a
    // status text of its own.
    mods_.resources["fan.a/a"] = {resource("disc", "Second disc", true), resource("manual", "Manual", false),
                                  pack, uninstalled};
    draw_ = [&] { draw_mod_resource_files(model_.get(), &f, &theme_); };
    frame();
    std::vector<const Shown *> states;
    for (const Shown &s : g_shown)
        if (s.text == "Not selected" || s.text == "Ready" || s.text == "Not installed yet") states.push_back(&s);
    // The pointers refer into g_shown, so they are used before has_item() draws further frames.
    ASSERT_EQ(states.size(), 4u);
    EXPECT_TRUE(same(states[0]->colour, theme_.warn)) << "required and missing";
    EXPECT_TRUE(same(states[1]->colour, theme_.text_muted)) << "optional and missing";
    EXPECT_EQ(states[2]->colour.x, 0.25f);
    EXPECT_EQ(states[2]->colour.y, 0.80f);
    // Music is required too, but its own status text makes it muted and not a warning, unlike the
    // required disc with nothing selected.
    EXPECT_TRUE(same(states[3]->colour, theme_.text_muted));
    EXPECT_TRUE(shows("Manual (optional)"));
    // Of the stored path /packs/hd the last part alone is shown.
    EXPECT_TRUE(shows("hd"));

    // Without a selected path there is nothing to clear or open, so the disc offers just the
    // choice of a file.
    EXPECT_TRUE(has_item(kHost, "disc/Select file"));
    EXPECT_FALSE(has_item(kHost, "disc/Clear selection"));
    EXPECT_FALSE(has_item(kHost, "disc/Open folder"));
    EXPECT_TRUE(has_item(kHost, "pack/Select Texture Pack Folder"));
    EXPECT_TRUE(has_item(kHost, "pack/Open folder"));

    // The record is changed to an optional file with a path, which turns Select into Change and
    // brings up the button for clearing.
    mods_.resources["fan.a/a"][0].required = 0;
    put(mods_.resources["fan.a/a"][0].path, "/discs/two.cue");
    frame();
    EXPECT_TRUE(has_item(kHost, "disc/Change file"));
    EXPECT_FALSE(has_item(kHost, "disc/Open folder")) << "a file resource never opens a folder";
    click(kHost, "disc/Clear selection");
    // Clearing is sent as an ordinary path change with an empty path.
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"path fan.a/a/disc="});
    EXPECT_EQ(status(), "Second disc selection cleared. Changes apply on PLAY.");
}

TEST_F(ModPages, SwitchingOnAsksForEachMissingRequiredFileInTurn)
{
    mods_.features = {feature("fan.a", "a", "A")};
    TalvikLauncherCModResource first = resource("one", "First disc", true);
    put(first.file_patterns, "*.cue,,*.bin");
    put(first.file_description, "Disc images");
    mods_.resources["fan.a/a"] = {first, resource("two", "Second disc", true, "/d/two.cue"),
                                  resource("opt", "Extras", false), resource("three", "Third disc", true, "", "folder")};
    // Once the feature is on, the walk looks for required resources without a path. It asks for
    // "one", passes over "two", which has a path, and "opt", which is optional, and then reaches
    // "three".
    change_mod_feature(model_.get(), &mods_.features[0], true);
    ASSERT_EQ(g_picks.size(), 1u);
    EXPECT_EQ(g_picks[0].title, "First disc");
    EXPECT_EQ(g_picks[0].mode, 0);
    EXPECT_EQ(g_picks[0].patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
    EXPECT_EQ(g_picks[0].filter_label, "Disc images");
    // An accepted path is stored, confirmed in the message and followed by the next missing
    // resource's picker.
    g_picks[0].done("/d/one.cue");
    EXPECT_EQ(status(), "First disc verified. Changes apply on PLAY.");
    ASSERT_EQ(g_picks.size(), 2u);
    EXPECT_EQ(g_picks[1].title, "Third disc");
    // Mode 2 is requested for the resource with the folder format, mode 0 for the one that is a
    // file.
    EXPECT_EQ(g_picks[1].mode, 2);
    // A null path is a picker closed without a choice. The walk ends there with a reminder, sets
    // no path and leaves the feature on.
    g_picks[1].done(nullptr);
    EXPECT_EQ(status(), "Third disc not selected. Select it under Files before PLAY.");
    EXPECT_EQ(mods_.calls, (std::vector<std::string>{"enable fan.a/a=1", "path fan.a/a/one=/d/one.cue"}));
    EXPECT_EQ(g_picks.size(), 2u);

    // A refused pick ends the walk with the provider's message.
    mods_.refuse.insert("path fan.a/a/three=/d/3");
    // Starts again from index 0. "one" has had its path since the earlier pick, so "three" is the
    // first still missing.
    prompt_missing_mod_resources(model_.get(), "fan.a", "a", 0);
    ASSERT_EQ(g_picks.size(), 3u);
    g_picks[2].done("/d/3");
    EXPECT_EQ(status(), "mod store is read-only");
    EXPECT_EQ(g_picks.size(), 3u);
}

TEST_F(ModPages, QuickModsAreGreyedWhileModsAreLockedButShowTheirStates)
{
    mods_.features = {feature("fan.b", "b", "Bloom", "", true), feature("fan.a", "a", "Aura"),
                      feature("fan.c", "c", "Calm"), feature("psx.feature.rewind", "rewind", "Rewind")};
    // Calm is not marked quick and rewind is built in, so two boxes remain, sorted by title: Aura,
    // then Bloom.
    mods_.features[0].quick = mods_.features[1].quick = mods_.features[3].quick = 1;
    page(draw_quick_mods);
    frame();
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_FALSE(g_boxes[0].on); // Aura
    EXPECT_TRUE(g_boxes[1].on);  // Bloom
    EXPECT_FALSE(g_boxes[0].disabled);

    model_->job.job_running = true;
    // The lock changes how the boxes are drawn but not what they say: Bloom still shows as on.
    frame();
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_TRUE(g_boxes[0].disabled);
    EXPECT_TRUE(g_boxes[1].disabled);
    EXPECT_TRUE(g_boxes[1].on);
    // Clicking the greyed box must not reach the provider; the same click goes through below once
    // the job has ended.
    click("##quick_mod_list", "fan.a/a/##enabled");
    EXPECT_TRUE(mods_.calls.empty());

    model_->job.job_running = false;
    click("##quick_mod_list", "fan.a/a/##enabled");
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"enable fan.a/a=1"});
}

} // namespace
