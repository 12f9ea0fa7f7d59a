// Every combo of the PS1 settings pages opened once, as a player clicks through them: the pages
// drawn headless against the fake mod provider, with every collapsing header open. ImGui's combo
// and selectable calls are wrapped so that the test sees each combo a frame draws (its place,
// whether it is open or disabled) and the entries of the open one; Dear ImGui checks its ID stack
// when the open list ends, so a list that leaves an ID pushed ends the test program there.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_widgets.h"
#include "settings_fake_provider.h"
#include "tests/ui/imgui_headless.h"

namespace {

struct DrawnCombo {
    ImGuiID id = 0;
    std::string label;
    ImRect rect;
    bool disabled = false;
    bool open = false;
};

struct DrawnEntry {
    std::string label;
    ImRect rect;
};

std::vector<DrawnCombo> g_combos;  // this frame's combos
std::vector<DrawnEntry> g_entries; // this frame's entries of the open combo
bool g_in_open_combo = false;

} // namespace

extern "C" bool __real__ZN5ImGui10BeginComboEPKcS1_i(const char *, const char *, int);
extern "C" bool __wrap__ZN5ImGui10BeginComboEPKcS1_i(const char *label, const char *preview, int flags)
{
    DrawnCombo combo;
    combo.id = ImGui::GetCurrentWindow()->GetID(label);
    combo.label = label;
    combo.disabled = (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    combo.open = __real__ZN5ImGui10BeginComboEPKcS1_i(label, preview, flags);
    // An open combo's list is the current window now; the closed one's box is the last item.
    if (!combo.open) combo.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    g_in_open_combo = combo.open;
    g_combos.push_back(combo);
    return combo.open;
}
extern "C" void __real__ZN5ImGui8EndComboEv();
extern "C" void __wrap__ZN5ImGui8EndComboEv()
{
    g_in_open_combo = false;
    __real__ZN5ImGui8EndComboEv();
}
extern "C" bool __real__ZN5ImGui10SelectableEPKcbiRK6ImVec2(const char *, bool, int, const ImVec2 &);
extern "C" bool __wrap__ZN5ImGui10SelectableEPKcbiRK6ImVec2(const char *label, bool selected, int flags,
                                                           const ImVec2 &size)
{
    const bool pressed = __real__ZN5ImGui10SelectableEPKcbiRK6ImVec2(label, selected, flags, size);
    if (g_in_open_combo) g_entries.push_back({label, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())});
    return pressed;
}
extern "C" bool __real__ZN5ImGui16CollapsingHeaderEPKci(const char *, int);
extern "C" bool __wrap__ZN5ImGui16CollapsingHeaderEPKci(const char *label, int flags)
{
    ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    return __real__ZN5ImGui16CollapsingHeaderEPKci(label, flags);
}

namespace {

constexpr const char kHost[] = "host";
// The game program's renderer labels, in the order of its renderer codes.
const char *const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

class SettingsCombos : public ::testing::Test {
protected:
    SettingsCombos()
    {
        settings_test::fill_catalog(fake_);
        settings_test::ready_model(model_.get(), fake_);
        model_->options.renderer_labels = kRendererLabels;
        model_->options.renderer_count = 3;
        model_->settings.renderer = 1;
        model_->media.vsync_offered = true;
        model_->media.window_size_offered = true;
        model_->media.skip_fmv_offered = true;
        model_->media.aspect_flags = 7;
        model_->media.max_players = 4;
        launcher_theme_by_name(&theme_, "PS");
        g_th = &theme_;
        ui_.set_draw([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000.0f, 2000.0f));
            ImGui::Begin(kHost, nullptr, ImGuiWindowFlags_NoDecoration);
            draw_settings(model_.get(), &theme_);
            ImGui::End();
        });
    }
    ~SettingsCombos() override { g_psx_compact_settings = false; }

    void frame()
    {
        g_combos.clear();
        g_entries.clear();
        ui_.frames(1);
    }
    void click_at(ImVec2 at)
    {
        ui_.mouse_move(at.x, at.y);
        frame();
        ui_.mouse_button(0, true);
        frame();
        ui_.mouse_button(0, false);
        frame();
        frame(); // an opened list is drawn from the frame after the click
    }
    void click(const char *path)
    {
        ImRect rect;
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) found = ui_.item_rect(kHost, path, &rect);
        ASSERT_TRUE(found) << path;
        click_at(rect.GetCenter());
    }
    // A click far right of the page closes an open list without touching the page.
    void close_list() { click_at(ImVec2(1500.0f, 1900.0f)); }
    static const DrawnCombo *open_combo()
    {
        for (const DrawnCombo &combo : g_combos)
            if (combo.open) return &combo;
        return nullptr;
    }
    // Opens each enabled combo of the page not opened before, then closes it again.
    void open_every_combo(const std::string &page)
    {
        frame();
        frame();
        const std::vector<DrawnCombo> drawn = g_combos;
        for (const DrawnCombo &combo : drawn) {
            if (combo.disabled || !opened_.insert(combo.id).second) continue;
            SCOPED_TRACE(page + ": " + combo.label);
            click_at(combo.rect.GetCenter());
            const DrawnCombo *open = open_combo();
            ASSERT_NE(open, nullptr) << "the list did not open";
            EXPECT_EQ(open->id, combo.id);
            labels_.push_back(combo.label);
            close_list();
            EXPECT_EQ(open_combo(), nullptr);
        }
    }

    settings_test::FakeProvider fake_;
    launcher_test::Model model_;
    LauncherTheme theme_{};
    imgui_headless::Context ui_{1600, 2000};
    std::set<ImGuiID> opened_;
    std::vector<std::string> labels_;
};

TEST_F(SettingsCombos, EveryComboOfThePs1PagesOpensAndEachRendererCanBePicked)
{
    frame();
    open_every_combo("General");
    click("Settings tabs/Display");
    open_every_combo("Display");
    click("Settings tabs/Display/PSX display tabs/PGXP");
    open_every_combo("PGXP");
    click("Settings tabs/Display/PSX display tabs/Presentation");
    open_every_combo("Presentation");
    click("Settings tabs/Hotkeys");
    open_every_combo("Hotkeys");
    for (const char *needed : {"##renderer", "##display_mode", "##vsync"})
        EXPECT_NE(std::find(labels_.begin(), labels_.end(), needed), labels_.end()) << needed;

    click("Settings tabs/Display");
    frame();
    const DrawnCombo *renderer = nullptr;
    for (const DrawnCombo &combo : g_combos)
        if (combo.label == "##renderer") renderer = &combo;
    ASSERT_NE(renderer, nullptr);
    const ImVec2 box = renderer->rect.GetCenter();
    for (int index : {0, 2, 1}) {
        SCOPED_TRACE(kRendererLabels[index]);
        click_at(box);
        ASSERT_EQ(g_entries.size(), 3u);
        EXPECT_EQ(g_entries[(size_t)index].label, kRendererLabels[index]);
        click_at(g_entries[(size_t)index].rect.GetCenter());
        EXPECT_EQ(open_combo(), nullptr) << "picking an entry closes the list";
        EXPECT_EQ(model_->settings.renderer, index);
    }
}

} // namespace
