// The dashboard's saves panel: memory cards, battery saves and passwords.
#include "launcher/launcher_saves_panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/psx_text.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_pages.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"

namespace {

// The save_kind that gets the memory-card form in panel_save_draw; any other value gets the
// battery-save and password rows.
constexpr int kSaveMemoryCards = 2;
constexpr float kGridCellWidth = 300.0f;
// draw_grid drops a fill request unless more height than this is left.
constexpr float kFillMinHeight = 180.0f;
constexpr float kQuickModsCellHeight = 250.0f;
constexpr float kCardButtonHeight = 32.0f;
constexpr float kWideButtonWidth = 150.0f;
constexpr float kDisabledAlpha = 0.4f;
constexpr float kRowButtonW = 84.0f, kRowButtonH = 30.0f;
// The two buttons alone; each caller subtracts the gaps around them itself.
constexpr float kRowButtonsW = 2.0f * kRowButtonW;
constexpr float kSaveValueX = 76.0f;
const char *const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
const char *const kSramPatterns[] = {"*.srm", "*.sav"};

// ImGui redraws the password row from nothing each frame, so the edit mode and the half-typed text
// have to live outside it. The buffer is filled when Edit is pressed and reaches the model only
// through Save.
bool s_pw_editing;
char s_pw_buf[128];

// Counts the set bits among the low 15, one per block, so a stray higher bit cannot push the count
// past 15: 0x8007 gives 3. The cast comes first because std::popcount takes unsigned types only.
int blocks_used(const LauncherModel *model, int card)
{
    return std::popcount(static_cast<unsigned>(launcher_model_memcard_blocks_used(model, card)) & 0x7FFFu);
}

// Named, so that a card's widgets are found by "card0/Browse" and the like.
void push_card_id(int card)
{
    char id[16];
    std::snprintf(id, sizeof id, "card%d", card);
    ImGui::PushID(id);
}

bool card_enabled(const LauncherModel *model, int card) { return model->settings.memcard_enabled[card] != 0; }

// The card file's name, or "Memory Card N" without one, at most 39 characters.
void card_name(const LauncherModel *model, int card, char (&out)[40])
{
    const char *path = model->settings.memcard_paths[card];
    const char *name = path;
    // Either slash ends a folder, so "saves\a.mcd" gives "a.mcd". An empty path, or one that ends
    // in a slash, leaves an empty name and falls through to the numbered label.
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    if (name[0]) psx_copy_text(out, sizeof out, name);
    else std::snprintf(out, sizeof out, "%s %d", launcher_i18n_text("Memory Card"), card + 1);
}

// The card picture height high (the texture's own aspect), or an empty box of width w; answers the
// width taken.
float card_picture(float height, float w)
{
    // The size checks also keep the division below from a zero height. A texture of 74 by 82 drawn
    // 108 high comes out about 97 wide; callers place their text by the returned width, as it need
    // not equal w.
    if (g_memcard.texture && g_memcard.width > 0 && g_memcard.height > 0) {
        const float width = height * static_cast<float>(g_memcard.width) / static_cast<float>(g_memcard.height);
        ImGui::Image((ImTextureID)(intptr_t)g_memcard.texture, ImVec2(width, height));
        return width;
    }
    ImGui::Dummy(ImVec2(w, height));
    return w;
}

void enabled_box(LauncherModel *model, int card)
{
    // The checkbox flips this copy only. The model does its own toggling, so the call must run
    // once per click and the next frame reads the result back.
    bool on = card_enabled(model, card);
    if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) launcher_model_toggle_memcard(model, card);
}

// Draws the text unformatted, so a percent sign in a file name stays as it is.
void colored_text(const DazColor &color, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(color));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void name_and_count(const LauncherModel *model, const LauncherTheme *theme, int card, bool same_line)
{
    // The 40 is fixed by card_name, which takes a reference to an array of exactly that size.
    char name[40], count[24];
    card_name(model, card, name);
    std::snprintf(count, sizeof count, "%d / 15", blocks_used(model, card));
    colored_text(card_enabled(model, card) ? theme->accent : theme->text_muted, name);
    if (same_line) ImGui::SameLine(0.0f, 12.0f);
    colored_text(theme->text_muted, count);
}

// Leaves one style variable pushed, which the caller must pop. It multiplies the current alpha, so
// a card inside an already dimmed area dims further. It only changes the look: the Browse and New
// buttons of a disabled card still work.
void push_card_alpha(const LauncherModel *model, int card)
{
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (card_enabled(model, card) ? 1.0f : kDisabledAlpha));
}

void block_strip(const LauncherModel *model, const LauncherTheme *theme, int card)
{
    // The same 15 bits that blocks_used counts, so the strip and the number beside it agree.
    memcard_block_strip(theme, static_cast<uint16_t>(launcher_model_memcard_blocks_used(model, card) & 0x7FFF));
}

void draw_card_wide(LauncherModel *model, const LauncherTheme *theme, int card)
{
    push_card_id(card);
    const ImVec2 p = ImGui::GetCursorPos();
    const float picture_w = card_picture(kMemcardPictureH, kMemcardPictureW);
    ImGui::SetCursorPos(ImVec2(p.x + picture_w + 18.0f, p.y));
    // The group makes each new line inside it start beside the picture instead of at the window's
    // left edge.
    ImGui::BeginGroup();
    enabled_box(model, card);
    ImGui::SameLine(0.0f, 16.0f);
    name_and_count(model, theme, card, true);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    push_card_alpha(model, card);
    block_strip(model, theme, card);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    memcard_browse_new(model, theme->spacing_sm, card, kWideButtonWidth);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // When the text column ends above the picture's bottom edge, this moves the cursor down to it,
    // so that what follows does not overlap the picture.
    if (ImGui::GetCursorPosY() < p.y + kMemcardPictureH) ImGui::SetCursorPosY(p.y + kMemcardPictureH);
    ImGui::PopID();
}

imgui_compat::GrowStyle card_style(const LauncherTheme *theme)
{
    return {launcher_color(theme->panel), launcher_color(theme->border), theme->rounding_lg, 1.0f,
            ImVec2(theme->spacing_md, theme->spacing_md)};
}

// Expects cards to be 1 or 2, since the label, dot and id arrays hold two entries each.
void draw_tabbed(LauncherModel *model, const LauncherTheme *theme, int cards)
{
    char labels[2][48];
    const char *label_of[2];
    bool dots[2];
    for (int i = 0; i < cards; ++i) {
        // For example "Card 1 · 3/15" for a first card with three blocks in use.
        std::snprintf(labels[i], sizeof labels[i], "%s %d · %d/15", launcher_i18n_text("Card"), i + 1,
                      blocks_used(model, i));
        label_of[i] = labels[i];
        dots[i] = card_enabled(model, i);
    }
    const float width = ImGui::GetContentRegionAvail().x;
    const int current = launcher_model_card_tab(model);
    const int chosen = tvui_tab_rows("card_tabs", cards, current, label_of, dots, width, dash_tabs_look(theme), 8, 0);
    // Each label as shown (the text a test reads a card's count from), at the tab row's place.
    static const char *const kTabIds[2] = {"##card_tab1", "##card_tab2"};
    for (int i = 0; i < cards; ++i) launcher_test_text_log(kTabIds[i], label_of[i]);
    if (chosen != current) launcher_model_set_card_tab(model, chosen);
    // Asked again after the change above, so a click shows the new tab's card in the same frame,
    // and the model has the last word on which tab is current.
    const int tab = launcher_model_card_tab(model);
    begin_container("mc_tab", ImVec2(width, 0.0f), kContainerGrowY);
    imgui_compat::compat_begin_grow("mcp", width, card_style(theme));
    // Measured inside the padded box, so the wide form depends on the room really left for the
    // card, not on the panel's width.
    if (ImGui::GetContentRegionAvail().x >= kMemcardWideFrom) draw_card_wide(model, theme, tab);
    else draw_memcard_slot(model, theme, tab);
    imgui_compat::compat_end_grow();
    end_container();
}

// Draws one card in an outer container and an inner box. With fill the box takes the height that
// is there and draw_memcard_slot stretches to it; without it both grow with their content.
void draw_grid_cell(LauncherModel *model, const LauncherTheme *theme, int card, float cell_width, bool fill)
{
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", card);
    std::snprintf(inner, sizeof inner, "mcp%d", card);
    // Clears the background of the child windows opened below; the growing form brings its own
    // panel colour through card_style.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    begin_container(outer, ImVec2(cell_width, 0.0f), fill ? 0 : kContainerGrowY);
    if (fill) {
        // Scrolling is off because the slot sizes its picture and spacer from the height of this
        // box.
        imgui_compat::begin_child(inner, ImVec2(0.0f, 0.0f), true,
                                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_memcard_slot(model, theme, card);
        ImGui::EndChild();
    } else {
        imgui_compat::compat_begin_grow(inner, cell_width, card_style(theme));
        draw_memcard_slot(model, theme, card);
        imgui_compat::compat_end_grow();
    }
    end_container();
    ImGui::PopStyleColor();
}

// The quick-mods list in a cell of its own beside the cards, named like them.
void draw_quick_mods_cell(LauncherModel *model, const LauncherTheme *theme, int cell, float cell_width)
{
    // The cell number follows on from the cards, so beside two cards these ids are "mcc2" and
    // "mcp2" and clash with neither.
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", cell);
    std::snprintf(inner, sizeof inner, "mcp%d", cell);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    begin_container(outer, ImVec2(cell_width, kQuickModsCellHeight), 0);
    // Unlike a filled card this child keeps its scrolling, so a list taller than the fixed cell
    // can still be reached.
    imgui_compat::begin_child(inner, ImVec2(0.0f, 0.0f), true);
    draw_quick_mods(model, theme);
    ImGui::EndChild();
    end_container();
    ImGui::PopStyleColor();
}

void draw_grid(LauncherModel *model, const LauncherTheme *theme)
{
    const int slots = model->media.system ? model->media.system->card_tab_count : 2;
    // Only a count of exactly 1 gives a single card; any other count, 0 included, gives two.
    const int cards = slots == 1 ? 1 : 2;
    const int cells = model->verdict.quick_controls ? cards + 1 : cards;
    const float gap = theme->spacing_sm;
    const SaveGridLayout layout = save_grid_layout(ImGui::GetContentRegionAvail().x, gap, cells);
    const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > kFillMinHeight;
    // draw_memcard_slot reads this flag instead of taking a parameter, so the decision made here
    // is written back before the cells are drawn. It is cleared after the loop, so a request to
    // fill lasts for one drawing of the grid and has to be made again for the next.
    g_save_fill_h = fill;
    for (int i = 0; i < cells; ++i) {
        // With two columns and three cells, cells 0 and 1 share a row, and cell 2 starts a new one
        // below a spacer.
        if (i % layout.columns != 0) ImGui::SameLine(0.0f, gap);
        else if (i > 0) ImGui::Dummy(ImVec2(0.0f, gap));
        if (i < cards) draw_grid_cell(model, theme, i, layout.cell_width, fill);
        else draw_quick_mods_cell(model, theme, i, layout.cell_width);
    }
    g_save_fill_h = false;
}

// The picker's callback receives the model and a path but no card number, so each card needs a
// function of its own.
void pick_card(LauncherModel *model, int card, const char *path) { launcher_model_set_memcard_path(model, card, path); }
void pick_card0(LauncherModel *model, const char *path) { pick_card(model, 0, path); }
void pick_card1(LauncherModel *model, const char *path) { pick_card(model, 1, path); }

// Only a regular file counts: a null or empty path, a missing file and a folder all answer false.
// The disk is asked on every draw, so the row follows a file that appears or goes away.
bool save_file_present(const char *path)
{
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The longest start of text that fits width, then "…"; "…" alone when nothing does.
std::string elide_right(const char *text, float width)
{
    static const char kEllipsis[] = "…";
    if (ImGui::CalcTextSize(text).x <= width) return text;
    const float ellipsis = ImGui::CalcTextSize(kEllipsis).x;
    size_t keep = std::strlen(text);
    while (keep > 0) {
        // Drops one character per pass, from the end. The inner loop steps back over UTF-8
        // continuation bytes so that a character is never cut in half: from "aé", three bytes
        // long, keep goes from 3 past the second byte of "é" straight to 1.
        --keep;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        if (ImGui::CalcTextSize(text, text + keep).x + ellipsis <= width) break;
    }
    return std::string(text, keep) + kEllipsis;
}

void password_row(LauncherModel *model, const LauncherTheme *theme)
{
    const LauncherGameProfile &game = model->game;
    // The first label that is neither null nor empty wins, in this order.
    const char *label = game.password_label && game.password_label[0]           ? game.password_label
                        : game.password_save_label && game.password_save_label[0] ? game.password_save_label
                                                                                   : "Password";
    colored_text(theme->text_muted, label);
    ImGui::SameLine(0.0f, theme->spacing_lg);
    if (s_pw_editing) {
        // Leaves room for both buttons and the two gaps, but never less than 80: with gaps of 8, a
        // room of 400 gives 400 - 168 - 16 = 216, while 200 would give 16 and is raised to 80.
        ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - kRowButtonsW - 2.0f * theme->spacing_sm));
        ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
        ImGui::SameLine(0.0f, theme->spacing_sm);
        if (ImGui::Button(launcher_i18n_text("Save"), ImVec2(kRowButtonW, kRowButtonH))) {
            launcher_model_password_commit(model, s_pw_buf);
            s_pw_editing = false;
        }
        ImGui::SameLine(0.0f, theme->spacing_sm);
        // The typed text stays in the buffer, but nothing shows it again, as Edit overwrites it
        // with the game's own text.
        if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(kRowButtonW, kRowButtonH))) s_pw_editing = false;
        return;
    }
    if (game.password_text[0]) ImGui::TextUnformatted(game.password_text);
    else colored_text(theme->text_muted, "(Not set)");
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kRowButtonW);
    if (ImGui::Button(launcher_i18n_text("Edit"), ImVec2(kRowButtonW, kRowButtonH))) {
        psx_copy_text(s_pw_buf, sizeof s_pw_buf, game.password_text);
        s_pw_editing = true;
    }
}

void import_sram(LauncherModel *model, const char *path) { launcher_model_import_sram(model, path); }

void save_file_row(LauncherModel *model, const LauncherTheme *theme)
{
    const char *save = model->game.sram_path;
    const bool present = save_file_present(save);
    const float row_x = ImGui::GetCursorPosX();
    colored_text(theme->text_muted, launcher_i18n_text("Save"));
    // An offset from the row's start instead of a gap after the label, so the value column stays
    // put whatever the translated label's length.
    ImGui::SameLine(row_x + kSaveValueX);
    if (!present) {
        colored_text(theme->text_muted, "no save yet");
    } else {
        const char *name = save;
        for (const char *c = save; *c; ++c)
            if (*c == '/' || *c == '\\') name = c + 1;
        // Takes off the two buttons, the gap between them and some air before them: with gaps of 8
        // and 12, a room of 400 leaves 212 for the name.
        const float room = ImGui::GetContentRegionAvail().x - kRowButtonsW - theme->spacing_sm - theme->spacing_md;
        ImGui::TextUnformatted(elide_right(name, room).c_str());
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kRowButtonsW - theme->spacing_sm);
    if (ImGui::Button("Import", ImVec2(kRowButtonW, kRowButtonH)))
        ui_pick_file(model, "Import SRAM save", kSramPatterns, 2, "Battery save (.srm .sav)", import_sram);
    ImGui::SameLine(0.0f, theme->spacing_sm);
    // Clear needs a file to act on; Import stays active, as it can bring in the first save.
    ImGui::BeginDisabled(!present);
    if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(kRowButtonW, kRowButtonH))) launcher_model_clear_sram(model);
    ImGui::EndDisabled();
}

} // namespace

SaveGridLayout save_grid_layout(float available_width, float gap, int cells)
{
    cells = std::max(cells, 1);
    // A row of n cells needs n * 300 plus n - 1 gaps, so one gap is added to the width before
    // dividing. With a gap of 10, a width of 620 gives 630 / 310, two columns, and 600 gives one.
    // Raising cells to at least 1 beforehand keeps the clamp's bounds in order.
    const int columns = std::clamp(static_cast<int>((gap + available_width) / (gap + kGridCellWidth)), 1, cells);
    // Only a lone column shrinks: a width of 250 gives a cell of 250. Otherwise cells stay 300
    // wide and spare width is left over.
    const float cell = columns == 1 && available_width < kGridCellWidth ? available_width : kGridCellWidth;
    return {columns, cell};
}

float memcard_fill_picture_height(float width, float available_height)
{
    // The picture may take half the width, and 110 of the height is held back for what stands
    // below it. For 300 by 250 that is the smaller of about 166 and 140, so 140; a height of 180
    // would give 70 and is raised to 92.
    return std::clamp(std::min(width * 0.5f / kMemcardAspect, available_height - 110.0f), 92.0f, 200.0f);
}

void draw_memcard_slot(LauncherModel *model, const LauncherTheme *theme, int slot)
{
    push_card_id(slot);
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 p = ImGui::GetCursorPos();
    const bool fill = g_save_fill_h;
    const float picture_h = fill ? memcard_fill_picture_height(w, ImGui::GetContentRegionAvail().y) : kMemcardPictureH;
    const float picture_w = card_picture(picture_h, picture_h * kMemcardAspect);
    const float text_x = p.x + picture_w + 14.0f;
    // The rows beside the picture are placed by absolute positions, as the normal flow would put
    // them below it.
    ImGui::SetCursorPos(ImVec2(text_x, p.y));
    enabled_box(model, slot);
    const float name_y = p.y + ImGui::GetFrameHeight() + 10.0f;
    ImGui::SetCursorPos(ImVec2(text_x, name_y));
    char name[40], count[24];
    card_name(model, slot, name);
    colored_text(card_enabled(model, slot) ? theme->accent : theme->text_muted, name);
    std::snprintf(count, sizeof count, "%d / 15", blocks_used(model, slot));
    ImGui::SetCursorPos(ImVec2(text_x, name_y + ImGui::GetTextLineHeight() + 6.0f));
    colored_text(theme->text_muted, count);
    ImGui::SetCursorPos(ImVec2(p.x, p.y + picture_h + 14.0f));
    push_card_alpha(model, slot);
    block_strip(model, theme, slot);
    // When filling, the spacer takes up the height that is left apart from the 32 of the buttons,
    // which moves them to the cell's bottom: 100 left gives 68. It never gets smaller than 16.
    ImGui::Dummy(ImVec2(0.0f, fill ? std::max(ImGui::GetContentRegionAvail().y - 32.0f, 16.0f) : 16.0f));
    memcard_browse_new(model, theme->spacing_sm, slot, (ImGui::GetContentRegionAvail().x - theme->spacing_sm) * 0.5f);
    ImGui::PopStyleVar();
    ImGui::PopID();
}

void memcard_browse_new(LauncherModel *model, float gap, int slot, float button_width)
{
    // There are pick callbacks for these two slots only, so any other slot draws no buttons.
    if (slot != 0 && slot != 1) return;
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(button_width, kCardButtonHeight)))
        ui_pick_file(model, "Select memory card image", kCardPatterns, 3, "PS1 memory card (.mcd .mcr .mc)",
                     slot == 0 ? pick_card0 : pick_card1);
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button(launcher_i18n_text("New"), ImVec2(button_width, kCardButtonHeight))) {
        PickRequest request;
        request.mode = 1;
        request.title = "Create new memory card";
        request.patterns.assign(std::begin(kCardPatterns), std::end(kCardPatterns));
        request.filter_label = "PS1 memory card (.mcd)";
        // Captures the model pointer and the slot by value, so the callback does not depend on
        // this call's locals; the model must still exist when it runs. A null path creates
        // nothing.
        request.done = [model, slot](const char *path) {
            if (path) launcher_model_new_memcard(model, slot, path);
        };
        ui_pick(model, std::move(request));
    }
}

// Either of the two password paths is enough for the password row. With neither a password nor a
// save path nothing is drawn, and the spacer appears only between two rows.
void draw_save_row(LauncherModel *model, const LauncherTheme *theme)
{
    const LauncherGameProfile &game = model->game;
    const bool has_password = (game.password_text_path && game.password_text_path[0]) ||
                              (game.password_save_path && game.password_save_path[0]);
    const bool has_save = game.sram_path && game.sram_path[0];
    if (has_password) {
        password_row(model, theme);
        if (!has_save) return;
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
    }
    if (has_save) save_file_row(model, theme);
}

void panel_save_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const LauncherProfilePanels *panels = launcher_model_profile_panels(model);
    if (!panels || panels->save_kind != kSaveMemoryCards) {
        imgui_compat::compat_begin_grow("save", ImGui::GetContentRegionAvail().x, card_style(theme));
        eyebrow_tracked(launcher_i18n_text("SAVES"));
        draw_save_row(model, theme);
        imgui_compat::compat_end_grow();
        return;
    }
    // A positive count of tabs selects the tabbed form; zero or less falls back to the grid, which
    // works out its own number of cards.
    const int cards = launcher_model_card_tabs(model);
    if (cards > 0) draw_tabbed(model, theme, cards);
    else draw_grid(model, theme);
}
