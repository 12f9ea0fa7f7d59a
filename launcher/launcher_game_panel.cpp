/*
 * Draws the dashboard's game panel from top to bottom: cover, headline, file row, Browse buttons,
 * then warnings and offers. draw_game_panel opens a filling child or a growing box and passes the
 * inner width to panel_contents, which first asks game_panel_cover_height how much room the cover
 * may take. disc_based splits the path: disc systems get the image gallery and the verdict block,
 * the others box art, a ROM headline and a report. cover_area records where the cover landed and
 * cover_tools reads that later in the same frame, so their order matters. The gallery, the box art
 * and the status line live in globals that outlast the frame.
 */
#include "launcher/launcher_game_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_artwork.h"
#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_icons.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_names.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_saves_panel.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_views.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

// Fixed and not part of the theme, so a failed or refused disc has the same red under every theme.
const DazColor kFailureRed = {0.945f, 0.322f, 0.322f, 1.0f};

namespace {

// The tallest the cover gets, however much room the panel has.
constexpr float kCoverMax = 368.0f;
// With less height than this the cover is left out and not drawn tiny.
constexpr float kCoverMin = 96.0f;
// Limits the summed width times height of the loaded gallery images. Eight images of 2048 x 2048
// reach it exactly and still fit; a ninth does not.
constexpr double kGalleryPixelBudget = 33554432.0;
constexpr double kCoverLineSeconds = 8.0;
// Joined straight onto the user directory with no separator added, so that path has to end in its
// own.
const char *const kCoverFile = "launcher-cover.jpg";
const char *const kGalleryPopup = "Cover gallery";
const char *const kIconMenu = "##desk_icon_menu";

// Filled by the first panel drawn or by cover_show, and kept afterwards. The download, the icon
// menu and cover_show all use this one path.
std::string s_cover_path;
// -1 until asked, then 1 when the download tool is available and 0 when it is not. The answer is
// kept for the rest of the process.
int s_cover_tool = -1;
// 0 when no save icon was found, else the number of the memory card, 1 or 2, it came from.
int s_icon_save_card = 0;
// Four bytes a pixel. The contents count just while s_icon_save_card is above 0.
u8 s_icon_save_px[LAUNCHER_ICON_SAVE_SIDE * LAUNCHER_ICON_SAVE_SIDE * 4];

const char *tr(const char *text) { return launcher_i18n_text(text); }

bool nonempty(const char *text) { return text && text[0]; }

// Dear ImGui adds the style's item spacing after the dummy, so the visible distance is larger than
// the height given.
void gap(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

void text_in(const DazColor &colour, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The wrap position is an x coordinate within the window and not a width, hence the cursor's x is
// added.
void wrapped_at(const DazColor &colour, const char *text, float width)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Without a system profile this answers false, so the panel takes the cartridge path.
bool disc_based(const LauncherModel *m) { return m->media.system && !m->media.system->cartridge; }

const char *medium_noun(const LauncherModel *m) { return nonempty(m->media.media_noun) ? m->media.media_noun : "ROM"; }

// Copies the text, cut to the buffer, so the caller's string need not outlive the call; null
// empties the line. The deadline is on Dear ImGui's clock, the one cover_status_box compares with.
void set_cover_line(const char *text, double seconds)
{
    std::snprintf(g_cover_line, sizeof g_cover_line, "%s", text ? text : "");
    g_cover_line_until = ImGui::GetTime() + seconds;
}

void cover_state_line(int state) { set_cover_line(launcher_cover_state_text(state), kCoverLineSeconds); }

// ---- cover and gallery -------------------------------------------------------------------------

std::string artwork_folder(const LauncherModel *m)
{
    if (nonempty(m->verdict.disc_artwork)) return m->verdict.disc_artwork;
    // Normalising can leave a slash at the end, which would double up with the one added below.
    // Stopping at one character keeps a root path from becoming empty.
    std::string root = std::filesystem::path(asset("assets")).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/artwork";
}

// The textures are released before their handles are dropped, since the gallery owns them. It also
// resets the index and closes the enlarged view, as both refer to the old images. The key is left
// for refresh_gallery to replace.
void free_gallery(void)
{
    for (LauncherTexture &texture : g_artwork.textures) launcher_texture_free(&texture);
    g_artwork.textures.clear();
    g_artwork.paths.clear();
    g_artwork.index = 0;
    g_artwork.enlarged = false;
}

// Rebuilt only when the disc serial changes; later images past the pixel budget are left out.
void refresh_gallery(const LauncherModel *m)
{
    const std::string key = m->verdict.disc_serial;
    if (key == g_artwork.key) return;
    free_gallery();
    // Stored before the scan, so a folder without readable images is scanned once for a serial and
    // not on every frame. Files added later are not noticed until the serial changes.
    g_artwork.key = key;
    double pixels = 0.0;
    for (const std::string &path : launcher_artwork::scan(artwork_folder(m), key)) {
        LauncherTexture texture = launcher_texture_load(path.c_str());
        if (texture.texture == 0) continue;
        // Multiplied as doubles so that large dimensions can't overflow an int.
        const double more = static_cast<double>(texture.width) * static_cast<double>(texture.height);
        // Skips this image but goes on, because a smaller one may still fit. At 30000000 pixels a
        // 2048 x 2048 image would make 34194304 and is released, while a following 1024 x 1024 one
        // makes 31048576 and stays.
        if (pixels + more > kGalleryPixelBudget) {
            launcher_texture_free(&texture);
            continue;
        }
        pixels += more;
        // Both lists grow together, so one index names the path and its texture.
        g_artwork.paths.push_back(path);
        g_artwork.textures.push_back(texture);
    }
}

// Gallery images win over the box art. The test for an empty gallery also protects the modulo from
// a zero divisor. The result is a copy of the handle and still belongs to its global, so callers
// must not free it.
LauncherTexture shown_cover(void)
{
    if (!g_artwork.textures.empty()) return g_artwork.textures[g_artwork.index % g_artwork.textures.size()];
    return g_boxart;
}

// Scales the image to the largest size that fits both limits, enlarging small ones too, and
// centres it across max_w. A 600 x 800 image in 300 x 368 takes the smaller of 0.46 and 0.5,
// becomes 276 x 368 and starts 12 from the left.
void draw_fitted(LauncherTexture texture, float max_w, float max_h, float left, const char *id)
{
    // A texture reporting a zero size would otherwise divide by zero below.
    const float w = static_cast<float>(std::max(texture.width, 1));
    const float h = static_cast<float>(std::max(texture.height, 1));
    const float scale = std::min(max_h / h, std::max(max_w, 1.0f) / w);
    const ImVec2 size(w * scale, h * scale);
    ImGui::SetCursorPosX(left + (max_w - size.x) * 0.5f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture.texture)), at,
                                         ImVec2(at.x + size.x, at.y + size.y));
    // The draw list doesn't move the cursor, so this button reserves the image's space. It also
    // becomes the last item, whose rectangle and clicks cover_area reads.
    ImGui::InvisibleButton(id, size);
}

// The enlarged flag decides whether the popup is open: a click on the cover sets it, and this
// function opens the popup to match. It shares shown_cover with the panel, so both show the same
// image.
void gallery_modal(void)
{
    if (!g_artwork.enlarged) return;
    if (!ImGui::IsPopupOpen(kGalleryPopup)) {
        ImGui::OpenPopup(kGalleryPopup);
        // Sized just on the frame that opens it, so a size the player drags it to afterwards is
        // kept.
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f));
    }
    // The title bar's close button clears the flag through the pointer. EndPopup belongs to a true
    // answer alone, so the early return must skip it.
    if (!ImGui::BeginPopupModal(kGalleryPopup, &g_artwork.enlarged, ImGuiWindowFlags_NoSavedSettings)) return;
    const LauncherTexture texture = shown_cover();
    // Two rows are held back for the Close button under the image. The lower limit of 1 keeps the
    // height positive in a very small window.
    const float avail_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - 2.0f * ImGui::GetFrameHeightWithSpacing());
    if (texture.texture) draw_fitted(texture, ImGui::GetContentRegionAvail().x, avail_h, ImGui::GetCursorPosX(),
                                     "##large_cover");
    if (ImGui::Button(tr("Close"))) {
        // Closing the popup is not enough: with the flag still set it would be opened again on the
        // next frame.
        g_artwork.enlarged = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Called with at least two images, so count is never zero here. The cursor is put back afterwards,
// which leaves the arrows beside the cover and the counter beneath it.
void gallery_arrows(float panel_left, float panel_w, float cover_top, float cover_h)
{
    const unsigned count = static_cast<unsigned>(g_artwork.textures.size());
    const float frame = ImGui::GetFrameHeight();
    const ImVec2 after = ImGui::GetCursorPos();
    const float middle = cover_top + (cover_h - frame) * 0.5f;
    ImGui::SetCursorPos(ImVec2(panel_left, middle));
    // Adding count before subtracting avoids going below zero: with 3 images, index 0 goes to (0 +
    // 3 - 1) % 3 = 2, the last one.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g_artwork.index = (g_artwork.index + count - 1) % count;
    ImGui::SetCursorPos(ImVec2(panel_left + panel_w - frame, middle));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % count;
    ImGui::SetCursorPos(after);
    ImGui::TextDisabled("%u / %u", g_artwork.index % count + 1, count);
}

// Where the cover was drawn this frame: the cover tools' status box sits on its bottom edge.
ImVec2 s_cover_min, s_cover_max;

void cover_area(const LauncherModel *m, float cover_h, float panel_w)
{
    refresh_gallery(m);
    const LauncherTexture texture = shown_cover();
    const float left = ImGui::GetCursorPosX();
    const float top = ImGui::GetCursorPosY();
    if (texture.texture == 0) {
        // Takes the height the cover would have had, so the rows below keep their place, and gives
        // the tools a rectangle to work with.
        ImGui::Dummy(ImVec2(panel_w, cover_h));
        s_cover_min = ImGui::GetItemRectMin();
        s_cover_max = ImGui::GetItemRectMax();
        ImGui::PushTextWrapPos(left + panel_w);
        ImGui::TextDisabled("%s", tr("No readable cover images in this folder."));
        ImGui::PopTextWrapPos();
    } else {
        const bool several = g_artwork.textures.size() > 1;
        // Leaves a column for an arrow on both sides. With a frame height of 26 the margin is 30,
        // so a 300 wide panel fits the cover into 240.
        const float margin = several ? ImGui::GetFrameHeight() + 4.0f : 0.0f;
        draw_fitted(texture, panel_w - 2.0f * margin, cover_h, left + margin, "##enlarge_cover");
        // Must directly follow draw_fitted, as must the click and hover tests: they refer to the
        // last item, and the arrows would replace it.
        s_cover_min = ImGui::GetItemRectMin();
        s_cover_max = ImGui::GetItemRectMax();
        if (ImGui::IsItemClicked()) g_artwork.enlarged = true;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Click to enlarge"));
        if (several) gallery_arrows(left, panel_w, top, cover_h);
    }
    // Comes after the click test, so the enlarged view opens in the frame of the click.
    gallery_modal();
    gap(10.0f);
}

// ---- cover tools ---------------------------------------------------------------------------------

void cover_status_box(const LauncherTheme *th, float panel_w)
{
    if (!g_cover_line[0] || ImGui::GetTime() > g_cover_line_until) return;
    const float text_h = ImGui::CalcTextSize(g_cover_line, nullptr, false, panel_w - 12.0f).y;
    // The box grows upwards from the cover's bottom edge with 5 of padding above and below. Text
    // 34 high over a cover ending at 400 gives a box from 356 to 400 with the text starting at
    // 361.
    const ImVec2 min(s_cover_min.x, s_cover_max.y - text_h - 10.0f);
    const ImVec2 max(min.x + panel_w, s_cover_max.y);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, launcher_color(th->panel, 0.92f), 4.0f);
    draw->AddRect(min, max, launcher_color(th->border), 4.0f, 0, 1.0f);
    // A null font with size 0 means the current font. The wrap width has to equal the one measured
    // above, or the text would not fit the box.
    draw->AddText(nullptr, 0.0f, ImVec2(min.x + 6.0f, min.y + 5.0f), launcher_color(th->text), g_cover_line, nullptr,
                  panel_w - 12.0f);
}

// Takes up the end of a download on the drawing side. A saved cover is loaded before its message
// is set; other outcomes just show their text.
void poll_cover_job(LauncherModel *m)
{
    const int state = launcher_cover_job_poll(nullptr);
    if (launcher_cover_job_take_finished()) {
        if (state == LAUNCHER_COVER_SAVED) cover_show(m);
        cover_state_line(state);
    }
    // Has to run before fetch_button, which treats the undecided -1 as unavailable.
    if (s_cover_tool < 0) s_cover_tool = launcher_cover_tool_available() ? 1 : 0;
}

void fetch_button(const LauncherModel *m, const LauncherTheme *th)
{
    // Disables the button during a download, so a second one can't be started from here.
    const bool running = launcher_cover_job_poll(nullptr) == LAUNCHER_COVER_RUNNING;
    if (corner_button("##cover_fetch", s_cover_tool == 1 && !running, 0, th)) {
        char serials[2][16];
        const int count = cover_serials(m, serials);
        if (count == 0) {
            cover_state_line(LAUNCHER_COVER_NO_SERIAL);
        } else {
            // Both entries are valid strings even when count is 1, because cover_serials empties
            // the two buffers first.
            const char *list[2] = {serials[0], serials[1]};
            // The running message appears just when the job really started; otherwise the earlier
            // line stays.
            if (launcher_cover_job_start(list, count, s_cover_path.c_str(), nullptr, nullptr))
                cover_state_line(LAUNCHER_COVER_RUNNING);
        }
    }
    // Allowed on a disabled button because the tooltip is what explains a missing download tool.
    if (!imgui_compat::item_hovered_for(imgui_compat::kHoverDelayShort, ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    if (s_cover_tool == 1)
        ImGui::TextUnformatted(tr("Downloads this game's cover from the public cover-art repository.\nSaves it in the "
                                  "game folder as launcher-cover.jpg.\nClick again to fetch it once more."));
    else
        ImGui::TextUnformatted(launcher_cover_state_text(LAUNCHER_COVER_NO_CURL));
    ImGui::EndTooltip();
}

// Runs on the click that opens the menu and not per frame, since it reads the memory card files.
// The number is reset first, so an icon found for an earlier game is not offered again.
void find_save_icon(const LauncherModel *m)
{
    char serials[2][16];
    const int count = cover_serials(m, serials);
    s_icon_save_card = 0;
    if (count == 0) return;
    const char *list[2] = {serials[0], serials[1]};
    // The first card with a matching save wins, and setting the number ends the loop.
    for (int card = 0; card < 2 && s_icon_save_card == 0; ++card) {
        const char *path = m->settings.memcard_paths[card];
        if (nonempty(path) && launcher_icon_from_memcard(path, list, count, s_icon_save_px, nullptr))
            s_icon_save_card = card + 1;
    }
}

void icon_from_cover(LauncherModel *m)
{
    int width = 0, height = 0;
    unsigned char *pixels = launcher_image_load_rgba(s_cover_path.c_str(), &width, &height);
    if (!pixels) {
        cover_state_line(LAUNCHER_COVER_NOT_A_PICTURE);
        return;
    }
    // Runs before the pixels are released. The buffer belongs to this function, and the null case
    // above leaves nothing to free.
    icon_write(m, pixels, width, height, false);
    launcher_image_free(pixels);
}

void icon_menu(LauncherModel *m, const LauncherTheme *th)
{
    if (!ImGui::BeginPopup(kIconMenu)) return;
    // Checked on every frame the menu is open, so a download that ends meanwhile enables the
    // entry.
    const bool cover = launcher_cover_check_file(s_cover_path.c_str(), nullptr, nullptr);
    if (ImGui::MenuItem(tr("Icon from the cover"), nullptr, false, cover)) icon_from_cover(m);
    if (s_icon_save_card > 0) {
        char label[128];
        std::snprintf(label, sizeof label, "%s (%s %d)", tr("Icon from the game's save"), tr("Memory Card"),
                      s_icon_save_card);
        if (ImGui::MenuItem(label)) icon_write(m, s_icon_save_px, 16, 16, true);
    }
    ImGui::Separator();
    text_in(th->text_muted, tr(cover ? "The file is launcher-icon.ico in the game folder.\nUse it in your shortcut: "
                                       "Properties, Change Icon."
                                     : "Fetch the cover first, or save in the game\nto have its save icon here."));
    ImGui::EndPopup();
}

void cover_tools(LauncherModel *m, const LauncherTheme *th, ImVec2 panel_start, float panel_w)
{
    // panel_contents zeroes the rectangle before the cover is drawn, so this is true just when a
    // cover area was laid out this frame.
    if (s_cover_max.x > s_cover_min.x) cover_status_box(th, panel_w);
    poll_cover_job(m);
    // The two buttons lie over the panel's top right corner. Restoring the cursor at the end lets
    // the headline continue under the cover as if they were not there.
    const ImVec2 back = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(panel_start.x + panel_w - 30.0f, panel_start.y));
    fetch_button(m, th);
    ImGui::SetCursorPos(ImVec2(panel_start.x + panel_w - 30.0f, panel_start.y + 36.0f));
    if (corner_button("##desk_icon", true, 1, th)) {
        // The search comes before the popup opens, so the menu's first frame already knows whether
        // a save icon exists.
        find_save_icon(m);
        ImGui::OpenPopup(kIconMenu);
    }
    // Has to come before icon_menu, whose items would replace the button as the last item.
    if (imgui_compat::item_hovered_for(imgui_compat::kHoverDelayShort))
        ImGui::SetTooltip("%s", tr("Makes a desktop icon file for this game, from its cover\nor from the icon of its "
                                   "save on a memory card."));
    icon_menu(m, th);
    ImGui::SetCursorPos(back);
}

// ---- verdict block ---------------------------------------------------------------------------------

void centred_headline(const LauncherModel *m, const LauncherTheme *th, float width)
{
    const VerdictHeadline head = verdict_headline(m, th);
    const char *text = tr(head.text);
    const float line_h = ImGui::GetTextLineHeight();
    const float icon_h = line_h * 1.35f;
    float icon_w = 0.0f;
    // Stands in for an icon that didn't load. With no disc selected there is nothing to judge, so
    // the text stands alone.
    const bool mark = !head.has_icon && m->rom.rom_loaded;
    if (head.has_icon)
        icon_w = head.icon.height > 0 ? icon_h * static_cast<float>(head.icon.width) / static_cast<float>(head.icon.height)
                                      : icon_h;
    else if (mark)
        icon_w = line_h;
    const float text_w = ImGui::CalcTextSize(text).x;
    const float whole = icon_w + (icon_w > 0.0f ? 6.0f : 0.0f) + text_w;
    // Text wider than the panel starts at the left edge instead of being pushed out past it.
    const float left = ImGui::GetCursorPosX() + std::max(0.0f, (width - whole) * 0.5f);
    ImGui::SetCursorPosX(left);
    if (head.has_icon) {
        image_fit(head.icon, icon_w, icon_h);
        ImGui::SameLine(0.0f, 6.0f);
    } else if (mark) {
        // Verdict 2, verified with warnings, still counts as a pass for the mark; the headline's
        // colour carries the difference.
        state_mark(m->verdict.disc_verdict == 1 || m->verdict.disc_verdict == 2, th, &head.colour);
        ImGui::SameLine(left + icon_w + 6.0f);
    }
    text_in(head.colour, text);
    launcher_test_text_log("##verdict_headline", text);
    gap(8.0f);
}

void checklist(LauncherModel *m, const LauncherTheme *th, float width)
{
    const bool chosen = m->rom.rom_loaded;
    // Measured on the translated label so that a longer translation widens the column, with 96 as
    // the least.
    const float key_w = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18.0f);
    if (!ImGui::BeginTable("verdict_checklist", 3, 0, ImVec2(width, 0.0f))) return;
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, key_w);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 28.0f);
    const LauncherDiscVerdict &v = m->verdict;
    // Kept in a variable because the colour push and pop around the serial row must take the same
    // decision.
    const bool refused = launcher_model_disc_serial_refused(m);
    if (refused) ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(kFailureRed));
    kv_row("Serial", nonempty(v.disc_serial) ? v.disc_serial : "—", th, chosen, launcher_model_disc_serial_ok(m),
           refused ? &kFailureRed : nullptr);
    if (refused) ImGui::PopStyleColor();
    kv_row("Region", nonempty(v.disc_region) ? v.disc_region : "—", th, chosen, nonempty(v.disc_region), nullptr);
    kv_row("ISO header", chosen ? tr(v.disc_identified ? "OK" : "Mismatch") : "—", th, chosen, v.disc_identified,
           nullptr);
    // The row exists just when setup refuses the image, so an accepted disc shows no line about
    // it.
    if (launcher_model_disc_refused_by_setup(m)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        text_in(th->text_muted, tr("Disc image"));
        ImGui::TableSetColumnIndex(1);
        ImGui::TextWrapped("%s", tr("Not the image this kit was made from"));
        ImGui::TableSetColumnIndex(2);
        state_mark(false, th, &kFailureRed);
    }
    // The track count matters for netplay, so the row needs netplay available and a known count.
    // Its mark comes from netplay_disc_ok and not from the verdict.
    if (chosen && m->options.netplay_available && v.disc_track_count > 0) {
        char tracks[16];
        std::snprintf(tracks, sizeof tracks, "%d", v.disc_track_count);
        kv_row("Tracks", tracks, th, true, v.netplay_disc_ok != 0, nullptr);
    }
    ImGui::EndTable();
}

void disc_note(LauncherModel *m, const LauncherTheme *th, float width, bool reveal)
{
    char note[256];
    bool is_error = false;
    launcher_model_disc_note(m, note, sizeof note, &is_error);
    // The model is asked about revealing just when the caller wants it, and before the return for
    // an empty note.
    const bool scroll = reveal && launcher_model_disc_note_reveal(m) != 0;
    if (!note[0]) return;
    gap(4.0f);
    wrapped_at(is_error ? kFailureRed : th->warn, note, width);
    if (scroll) {
        // Leaves the scrolling to the code that reads these globals. The top and bottom are screen
        // coordinates of the wrapped text, the last item drawn.
        g_disc_note_reveal = true;
        g_disc_note_top = ImGui::GetItemRectMin().y;
        g_disc_note_bottom = ImGui::GetItemRectMax().y;
    }
}

void disc_combo(LauncherModel *m, float width)
{
    // Read once before the list, so picking another disc changes the highlight on the next frame.
    // A negative value means no disc is selected and gives an empty preview.
    const int selected = launcher_model_disc_selected(m);
    const char *preview = selected >= 0 ? launcher_model_disc_label(m, selected) : "";
    std::string shown = preview;
    ImGui::SetNextItemWidth(width);
    if (!ImGui::BeginCombo("##disc_selection", shown.c_str())) return;
    const int count = launcher_model_disc_count(m);
    for (int disc = 0; disc < count; ++disc) {
        // The index becomes part of the id, so two discs with equal labels remain separate
        // entries.
        ImGui::PushID(disc);
        if (ImGui::Selectable(launcher_model_disc_label(m, disc), disc == selected)) launcher_model_select_disc(m, disc);
        // Opens the list with the focus on the current disc, which matters for keyboard and
        // gamepad.
        if (disc == selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// ---- file and picking ------------------------------------------------------------------------------

void pick_patterns(const LauncherModel *m, const char *const **patterns, int *count, const char **label)
{
    *patterns = nullptr;
    *count = 0;
    *label = nullptr;
    // Both a count and a list are needed; otherwise the caller gets null, 0 and null. The pointers
    // still refer to the model's data.
    if (m->media.image_pick_count > 0 && m->media.image_pick_patterns) {
        *patterns = m->media.image_pick_patterns;
        *count = m->media.image_pick_count;
        *label = m->media.image_pick_label;
    }
}

// Decides both whether browse_buttons adds its message and second button and whether
// game_panel_cover_height reserves 84 for them, so the two can't disagree.
bool picker_fallback_needed(void)
{
    return !builtin_picker_forced() && (g_native_picker_failed || !launcher_native_file_picker_available());
}

void browse_buttons(LauncherModel *m, float panel_w)
{
    const char *noun = medium_noun(m);
    const int selected = launcher_model_disc_selected(m);
    const int number = selected >= 0 ? launcher_model_disc_number(m, selected) : 0;
    // The number helps just when there are several discs. For the noun Disc and number 2 the
    // button reads Browse For Disc 2, and with a single disc it reads Browse For Disc.
    const bool numbered = launcher_model_disc_count(m) >= 2 && number > 0;
    char label[96], title[128];
    if (numbered) {
        std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), noun, number);
        // The translated text is itself the format string, so a translation has to keep %s before
        // %d. The title without a number needs its single %s in the same way.
        std::snprintf(title, sizeof title, tr("Select %s %d"), noun, number);
    } else {
        std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), noun);
        std::snprintf(title, sizeof title, tr("Select %s"), noun);
    }
    const char *const *patterns;
    int count;
    const char *filter;
    pick_patterns(m, &patterns, &count, &filter);
    if (ImGui::Button(label, ImVec2(panel_w, 34.0f))) request_rom_picker(m, title, patterns, count, filter, false);
    if (!picker_fallback_needed()) return;
    // This function isn't handed a theme, and g_th may be null, hence the fallback grey.
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(g_th ? g_th->text_muted : DazColor{0.6f, 0.6f, 0.6f, 1.0f}));
    ImGui::TextUnformatted(tr(g_native_picker_failed ? "The desktop file picker could not run."
                                                     : "No desktop file picker (zenity/kdialog) found."));
    ImGui::PopStyleColor();
    char builtin[64];
    std::snprintf(builtin, sizeof builtin, "%s %s%s", tr("Browse For"), noun, tr(" (built-in)"));
    if (ImGui::Button(builtin, ImVec2(panel_w, 28.0f))) {
        std::snprintf(title, sizeof title, tr("Select %s"), noun);
        PickRequest request = rom_pick_request(m, title, patterns, count, filter, false);
        // The callback can run after this function has returned, so it captures the model's
        // pointer and nothing local; the model has to outlive the picker. Null means no file was
        // picked and leaves the current ROM in place.
        request.done = [m](const char *picked) {
            if (picked) launcher_model_set_rom(m, picked);
        };
        open_builtin_picker(m, std::move(request));
    }
}

void file_and_picking(LauncherModel *m, const LauncherTheme *th, float panel_w)
{
    gap(10.0f);
    if (ImGui::BeginTable("meta", 2, 0, ImVec2(panel_w, 0.0f))) {
        ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, 76.0f);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        // Disc systems show their region in the checklist, so this row is for the others.
        if (!disc_based(m) && nonempty(m->game.region_label)) kv_row("Region", m->game.region_label, th, false, false, nullptr);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        text_in(th->text_muted, tr("File"));
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(m->rom.rom_file_name);
        ImGui::EndTable();
    }
    gap(12.0f);
    // Returns before the buttons, so a disc fixed at game start can't be replaced from this panel.
    if (m->verdict.disc_locked) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + panel_w);
        ImGui::TextDisabled("%s", tr("This disc was chosen before the game started. To change it, quit and start again."));
        ImGui::PopTextWrapPos();
        return;
    }
    browse_buttons(m, panel_w);
}

void rom_headline(LauncherModel *m, const LauncherTheme *th, float panel_w)
{
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    const bool verified = launcher_model_rom_verified(m);
    // The mark is counted as one line height wide, and the text position below uses the same
    // figure. Changing one without the other puts the headline off centre.
    const float whole = ImGui::GetTextLineHeight() + 6.0f + ImGui::CalcTextSize(headline).x;
    const float left = ImGui::GetCursorPosX() + std::max(0.0f, (panel_w - whole) * 0.5f);
    ImGui::SetCursorPosX(left);
    state_mark(verified, th, nullptr);
    ImGui::SameLine(left + ImGui::GetTextLineHeight() + 6.0f);
    text_in(verified ? th->good : th->warn, headline);
}

void msu1_block(LauncherModel *m, const LauncherTheme *th, float panel_w)
{
    gap(10.0f);
    const imgui_compat::GrowStyle boxed = {launcher_color(th->panel_raised), launcher_color(th->warn),
                                           ImGui::GetStyle().ChildRounding, 1.0f, ImGui::GetStyle().WindowPadding};
    imgui_compat::compat_begin_grow("msu1_patch_block", panel_w, boxed);
    // The box takes its padding out of the panel's width on both sides: 320 with a padding of 16
    // leaves 288 for the text and buttons.
    const float inner = panel_w - 2.0f * ImGui::GetStyle().WindowPadding.x;
    text_in(th->warn, tr("MSU-1 patch available"));
    wrapped_at(th->text_muted,
               tr("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never "
                  "modified)?"),
               inner);
    gap(8.0f);
    if (ImGui::Button(tr("Patch ROM"), ImVec2(inner, 32.0f))) launcher_model_apply_msu1_patch(m);
    gap(th->spacing_xs);
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(inner, 32.0f))) launcher_model_skip_msu1_patch(m);
    imgui_compat::compat_end_grow();
}

// The report's text and the extra 40 for its button are budgeted in game_panel_cover_height under
// the same conditions.
void rom_report(LauncherModel *m, const LauncherTheme *th, float panel_w)
{
    if (!m->rom.rom_detail[0]) return;
    gap(4.0f);
    wrapped_at(th->text_muted, m->rom.rom_detail, panel_w);
    if (ImGui::SmallButton(tr("Copy details"))) {
        char report[2048];
        launcher_model_rom_report(m, report, sizeof report);
        ImGui::SetClipboardText(report);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
}

// The other families' battery save and password rows; the cover's height budget keeps room for them.
bool save_row_offered(const LauncherModel *m)
{
    return m->game.sram_offered || nonempty(m->game.password_text_path) || nonempty(m->game.password_save_path);
}

void below_file(LauncherModel *m, const LauncherTheme *th, float panel_w)
{
    // The tabbed dashboard has its selector here, in a box. Otherwise draw_verdict_block draws it,
    // as panel_contents passes the opposite of the same test, so the selector appears once.
    if (disc_based(m) && launcher_model_dashboard_tabbed(m) && !m->verdict.disc_locked)
        draw_disc_selector(m, th, panel_w, true);
    const char *bios_name = m->media.bios_expected_label;
    if (nonempty(bios_name) && launcher_model_bios_missing(m)) {
        char line[192];
        gap(8.0f);
        std::snprintf(line, sizeof line, "%s %s", bios_name, tr("required"));
        wrapped_at(th->warn, line, panel_w);
        if (nonempty(m->bios.bios_status)) wrapped_at(th->text_muted, m->bios.bios_status, panel_w);
        wrapped_at(th->text_muted, tr("Select it in Settings > System."), panel_w);
    }
    if (nonempty(m->job.job_error)) wrapped_at(th->warn, m->job.job_error, panel_w);
    if (m->game.msu1_patch_offered) msu1_block(m, th, panel_w);
    if (save_row_offered(m)) {
        gap(4.0f);
        ImGui::PushStyleColor(ImGuiCol_Separator, ImVec4(th->border.r, th->border.g, th->border.b, th->border.a));
        ImGui::Separator();
        ImGui::PopStyleColor();
        draw_save_row(m, th);
    }
}

void panel_contents(LauncherModel *m, const LauncherTheme *th, float panel_w)
{
    // Taken before the cover moves the cursor, because cover_tools places its buttons from the
    // panel's top corner.
    const ImVec2 start = ImGui::GetCursorPos();
    const float cover_h = game_panel_cover_height(m, g_game_visible_h, panel_w);
    const bool disc = disc_based(m);
    if (s_cover_path.empty()) s_cover_path = std::string(launcher_model_user_dir(m)) + kCoverFile;
    // Forgets last frame's cover. When the cover is left out below, the rectangle stays empty and
    // no status box is drawn.
    s_cover_min = s_cover_max = ImVec2(0.0f, 0.0f);
    if (cover_h >= kCoverMin) {
        if (disc)
            cover_area(m, cover_h, panel_w);
        else
            hero_boxart_centered(g_boxart, cover_h, panel_w);
    }
    // Comes after the cover so that the buttons and the status box are painted on top of it.
    if (disc && launcher_model_dashboard_tabbed(m)) cover_tools(m, th, start, panel_w);
    if (disc)
        draw_verdict_block(m, th, panel_w, !launcher_model_dashboard_tabbed(m), true);
    else
        rom_headline(m, th, panel_w);
    if (!disc) rom_report(m, th, panel_w);
    file_and_picking(m, th, panel_w);
    below_file(m, th, panel_w);
}

} // namespace

// Gives the untranslated text, the colour and the icon together; the drawing side translates. An
// icon whose texture is 0 is reported as absent, which makes centred_headline draw a mark instead.
VerdictHeadline verdict_headline(const LauncherModel *m, const LauncherTheme *th)
{
    auto with = [](const char *text, const DazColor &colour, const LauncherTexture &icon) {
        return VerdictHeadline{text, colour, icon, icon.texture != 0};
    };
    if (!m->rom.rom_loaded) return with("No disc selected", th->text_muted, g_verdict_none);
    switch (m->verdict.disc_verdict) {
    case 1:
        return with("Disc verified", th->good, g_verdict_ok);
    case 2:
        return with("Disc verified (warnings)", th->warn, g_verdict_warn);
    case 3:
        return with("Disc verification failed", kFailureRed, g_verdict_bad);
    // Covers 0 and values unknown here: a disc is chosen but has no verdict.
    default:
        return with("Disc not recognized", th->warn, g_verdict_none);
    }
}

// Subtracts the rows under the cover from the visible height. A single disc with a padding of 16
// and 700 visible leaves 700 - 32 - 372 = 296; a missing BIOS takes 110 more and leaves 186. The
// result can be negative, and panel_contents compares it with kCoverMin. A row added to the panel
// needs its share here, or the content outgrows the visible height.
float game_panel_cover_height(const LauncherModel *m, float visible_h, float width)
{
    const bool several = launcher_model_disc_count(m) > 1;
    float reserve;
    // Several discs add the selector, and its boxed form on the tabbed dashboard needs 30 more
    // than the plain one.
    if (disc_based(m))
        reserve = several ? (launcher_model_dashboard_tabbed(m) ? 464.0f : 434.0f) : 372.0f;
    else
        reserve = several ? 260.0f : 198.0f;
    if (m->game.sram_offered) reserve += 96.0f;
    if (nonempty(m->game.password_text_path)) reserve += 96.0f;
    if (nonempty(m->media.bios_expected_label) && launcher_model_bios_missing(m)) reserve += 110.0f;
    if (m->game.msu1_patch_offered) reserve += 198.0f;
    if (picker_fallback_needed()) reserve += 84.0f;
    // Measured and not a constant, because the message can wrap to several lines at this width.
    if (nonempty(m->job.job_error))
        reserve += ImGui::CalcTextSize(m->job.job_error, nullptr, false, width).y + ImGui::GetStyle().ItemSpacing.y;
    if (!disc_based(m) && m->rom.rom_detail[0])
        reserve += ImGui::CalcTextSize(m->rom.rom_detail, nullptr, false, width).y + 40.0f;
    const float height = visible_h - 2.0f * ImGui::GetStyle().WindowPadding.y - reserve;
    return std::min(height, kCoverMax);
}

// Pass with_selector as false where the selector is drawn elsewhere, or it appears twice. reveal
// lets a note ask to be scrolled into view.
void draw_verdict_block(LauncherModel *model, const LauncherTheme *theme, float width, bool with_selector, bool reveal)
{
    if (!model || !theme) return;
    centred_headline(model, theme, width);
    if (with_selector) draw_disc_selector(model, theme, width, false);
    checklist(model, theme, width);
    disc_note(model, theme, width, reveal);
}

void draw_disc_selector(LauncherModel *model, const LauncherTheme *theme, float width, bool boxed)
{
    // Draws nothing for a locked disc or fewer than two discs, so callers need not test for that.
    if (!model || !theme || model->verdict.disc_locked || launcher_model_disc_count(model) < 2) return;
    if (!boxed) {
        text_in(theme->text_muted, tr("Disc Selection"));
        gap(4.0f);
        disc_combo(model, width);
        gap(10.0f);
        return;
    }
    gap(10.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The background is painted before its contents, so the height must be known in advance: the
    // combo's height plus 8 above and below.
    const float height = ImGui::GetFrameHeight() + 16.0f;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const float rounding = ImGui::GetStyle().ChildRounding;
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), launcher_color(theme->panel_raised), rounding);
    draw->AddRect(at, ImVec2(at.x + width, at.y + height), launcher_color(theme->border), rounding, 0, 1.0f);
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + 12.0f, start.y + 8.0f));
    ImGui::AlignTextToFramePadding();
    text_in(theme->text_muted, tr("Disc to boot"));
    ImGui::SameLine(0.0f, 12.0f);
    // Fills the rest of the row up to 12 before the box's right edge. From x 16 with width 300 and
    // the cursor at 120 it is 184 wide.
    disc_combo(model, std::max(1.0f, start.x + width - ImGui::GetCursorPosX() - 12.0f));
    ImGui::SetCursorPos(ImVec2(start.x, start.y + height));
    // Moving the cursor alone doesn't extend the content in Dear ImGui; an item, even an empty
    // one, does.
    ImGui::Dummy(ImVec2(width, 0.0f));
}

// Fills out with the serials to try, the chosen disc's first, and returns how many there are. With
// disc 2 chosen, disc 1's serial follows as the second choice; if disc 2 has no serial, disc 1's
// moves up to the first place.
int cover_serials(const LauncherModel *model, char out[2][16])
{
    out[0][0] = out[1][0] = '\0';
    if (!model) return 0;
    int count = 0;
    if (nonempty(model->verdict.disc_serial)) std::snprintf(out[count++], 16, "%.15s", model->verdict.disc_serial);
    const int selected = launcher_model_disc_selected(model);
    // At selection 0 the first disc is already in the list. The verify callback is optional.
    if (launcher_model_disc_count(model) >= 2 && selected > 0 && model->game.disc_verify) {
        TalvikLauncherCDiscVerify first{};
        if (model->game.disc_verify(launcher_model_disc_path(model, 0), &first) && first.serial[0])
            std::snprintf(out[count++], 16, "%.15s", first.serial);
    }
    return count;
}

// Replaces the box art with the saved cover. The new texture is loaded before the old one is
// freed, so a missing or unreadable file leaves the present picture. On disc systems it shows just
// while the gallery is empty.
void cover_show(LauncherModel *model)
{
    if (!model) return;
    s_cover_path = std::string(launcher_model_user_dir(model)) + kCoverFile;
    if (!launcher_cover_check_file(s_cover_path.c_str(), nullptr, nullptr)) return;
    LauncherTexture texture = launcher_texture_load(s_cover_path.c_str());
    if (texture.texture == 0) return;
    launcher_texture_free(&g_boxart);
    g_boxart = texture;
}

void draw_game_panel(LauncherModel *model, const LauncherTheme *theme, bool fill)
{
    if (!model || !theme) return;
    if (fill) {
        if (imgui_compat::begin_child("game", ImVec2(0.0f, 0.0f), true))
            panel_contents(model, theme, ImGui::GetContentRegionAvail().x);
        // Needed whatever begin_child answered, unlike the popups above.
        ImGui::EndChild();
        return;
    }
    const ImGuiStyle &style = ImGui::GetStyle();
    // The 0 is the fill colour, fully transparent, so just the border is drawn.
    const imgui_compat::GrowStyle bordered = {0, ImGui::GetColorU32(ImGuiCol_Border), style.ChildRounding, 1.0f,
                                              style.WindowPadding};
    // Inside a growing column its width counts; a value of 0 or less falls back to the space
    // available.
    const float column = imgui_compat::compat_grow_width();
    const float width = column > 0.0f ? column : ImGui::GetContentRegionAvail().x;
    imgui_compat::compat_begin_grow("game", width, bordered);
    // compat_begin_grow took the outer width, so the padding of both sides comes off here.
    panel_contents(model, theme, width - 2.0f * style.WindowPadding.x);
    imgui_compat::compat_end_grow();
}

void panel_game_draw(LauncherModel *model, const LauncherTheme *theme) { draw_game_panel(model, theme, g_game_fill_h); }
