// The START FROM panel with its thumbnail cache.
#include "launcher/launcher_start_from.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "config/input_file.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "states/input_route_file.h"

namespace {

// A tall row holds the 42-high picture with 8 above and 8 below: 8 + 42 + 8 = 58. A change to the
// picture's height or top has to be carried into this value by hand.
constexpr float kTallRowHeight = 58.0f;
constexpr float kMarkX = 15.0f;
constexpr float kContentX = 30.0f;
constexpr float kPictureW = 56.0f, kPictureH = 42.0f, kPictureTop = 8.0f, kPictureRounding = 3.0f;
// Counted from the picture's left edge: its width of 56 and a gap of 8.
constexpr float kTextAfterPicture = 64.0f;
constexpr float kEdgeGap = 8.0f;
constexpr float kSectionGap = 6.0f, kRowGap = 4.0f;
// Checked on both sides before any pixels are read, so one picture needs at most 512 x 512 x 4
// bytes, which is 1 MiB.
constexpr int kThumbMaxSide = 512;
constexpr size_t kRowText = 160, kOlderText = 96;

// Thumbnails are read from the player's saves folder and from replays traded between players.
constexpr std::uint64_t kThumbFileCap = INPUT_ROUTE_MAX_FILE_BYTES;

// A deque, so that the textures handed out stay where they are as the cache grows.
std::deque<std::pair<std::string, LauncherTexture>> g_start_thumbs;

// Local time to the minute, or an empty string when the conversion fails or the text does not fit.
// The first byte is written without a look at size, so the buffer must hold at least one.
void time_text(s64 mtime, char *out, size_t size)
{
    out[0] = '\0';
    const time_t t = static_cast<time_t>(mtime);
    struct tm local;
    // strftime leaves the buffer's contents unspecified when it returns 0, so the string is ended
    // again here.
    if (!localtime_r(&t, &local) || strftime(out, size, "%Y-%m-%d %H:%M", &local) == 0) out[0] = '\0';
}

// The pixels at the entry's offset, 4 bytes each with blue first, as opaque RGBA; empty when short.
std::vector<unsigned char> read_thumb_pixels(const LauncherStartEntry &e)
{
    // start_entry_thumbnail lets through sides from 1 to 512, so the product neither wraps nor
    // starts from a negative number. An 80 x 60 picture takes 19200 bytes.
    const size_t bytes = size_t(e.thumb_w) * size_t(e.thumb_h) * 4;
    std::vector<unsigned char> pixels(bytes);
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(e.thumb_path, kThumbFileCap, &size);
    if (fd < 0) return {};
    // The offset picks the picture out of a file that may hold other data before it.
    const ssize_t got = pread(fd, pixels.data(), bytes, static_cast<off_t>(e.thumb_offset));
    // Closed before the length is judged, so both ways out give the descriptor back.
    close(fd);
    // An error (-1) and a short read both give the empty vector, so a half-filled picture is not
    // shown.
    if (got != static_cast<ssize_t>(bytes)) return {};
    // Swapping the first and third byte turns blue-green-red into red-green-blue: 10 20 30 0
    // becomes 30 20 10 255. The fourth byte read from the file is dropped.
    for (size_t i = 0; i < bytes; i += 4) {
        std::swap(pixels[i], pixels[i + 2]);
        pixels[i + 3] = 255;
    }
    return pixels;
}

// A build value of 2 marks an entry that another build made; other values give null, for which
// start_row draws no badge.
const char *badge_of(const LauncherStartEntry &e) { return e.build == 2 ? launcher_i18n_text("other build") : nullptr; }

// The index counts through the model's whole list, not through one section. That keeps the row
// ids, such as "##start3", distinct across both sections, and it is the number the selection
// stores. The entry is used without a null test, so the index must be below the model's count.
void draw_entry_row(LauncherModel *model, const LauncherTheme *theme, int index, float width)
{
    const LauncherStartEntry *e = launcher_model_start_entry(model, index);
    char id[32], title[kRowText], subtitle[kRowText];
    std::snprintf(id, sizeof id, "##start%d", index);
    start_entry_texts(e, title, sizeof title, subtitle, sizeof subtitle);
    ImGui::Dummy(ImVec2(0.0f, kRowGap));
    if (start_row(id, launcher_model_start_selected(model) == index, true, start_entry_thumbnail(e), title, subtitle,
                  width, badge_of(*e), theme))
        launcher_model_select_start(model, index);
}

// The text goes through "%s" because TextWrapped takes a format: a percent sign in a translation
// is then printed as it stands.
void muted_wrapped(const LauncherTheme *theme, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// One section: kind 1 lists save states, 2 replays. It filters the model's list and keeps its
// order, so the newest-first order of the scan carries over to the screen.
void draw_section(LauncherModel *model, const LauncherTheme *theme, s32 kind, float width)
{
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    ImGui::TextUnformatted(launcher_i18n_text(kind == 1 ? "Save states" : "Replays"));
    ImGui::PopStyleColor();
    const int count = launcher_model_start_count(model);
    int shown = 0;
    for (int i = 0; i < count; ++i)
        if (launcher_model_start_entry(model, i)->kind == kind) {
            draw_entry_row(model, theme, i, width);
            ++shown;
        }
    if (shown == 0)
        muted_wrapped(theme, launcher_i18n_text(kind == 1
                                                    ? "No save state yet. In the game, the save-state menu (F7) makes one."
                                                    : "No replay yet. Tick Record replay below, or record in the game (F12)."));
    // The four words follow LauncherStartScanInfo's order: build identity known, other save
    // states, dropped save states, dropped replays.
    const s32 *extra = model->start.start_extra;
    const s32 dropped = kind == 1 ? extra[2] : extra[3];
    if (dropped > 0) {
        char line[kOlderText];
        std::snprintf(line, sizeof line, "%d %s", dropped, launcher_i18n_text("older ones are not listed."));
        muted_wrapped(theme, line);
    }
    // The scan counts foreign files for save states alone, so the replay section has no such line.
    if (kind == 1 && extra[1] > 0) {
        char line[kRowText];
        std::snprintf(line, sizeof line, "%d %s", extra[1],
                      launcher_i18n_text("of the other BIOS or of another program are not listed."));
        muted_wrapped(theme, line);
    }
}

void draw_warnings(LauncherModel *model, const LauncherTheme *theme)
{
    const LauncherStartEntry *selected = launcher_model_start_entry(model, launcher_model_start_selected(model));
    // Power on is a negative selection with no entry behind it, hence the null test.
    if (selected && selected->build == 2) {
        ImGui::Dummy(ImVec2(0.0f, kSectionGap));
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->warn));
        ImGui::TextWrapped("%s", launcher_i18n_text(
                                     selected->kind == 1
                                         ? "Another build made this save state. This build refuses it and starts from power-on."
                                         : "Another build made this replay. It may go out of sync."));
        ImGui::PopStyleColor();
    }
    // Without this build's identity the entries' build values mean nothing, so a missing badge
    // does not prove a match, and this line says so. An empty list has nothing to check.
    if (launcher_model_start_count(model) > 0 && model->start.start_extra[0] == 0) {
        ImGui::Dummy(ImVec2(0.0f, kSectionGap));
        const char *line =
            launcher_i18n_text("Not checked: whether this build made them (no overlay_codegen_hash.h beside the game).");
        muted_wrapped(theme, line);
        // The log takes the rectangle of Dear ImGui's last item, so this call has to follow the
        // drawn line directly.
        launcher_test_text_log("##start_from_not_checked", line);
    }
}

} // namespace

void start_entry_texts(const LauncherStartEntry *e, char *title, size_t title_size, char *subtitle,
                       size_t subtitle_size)
{
    char when[64];
    time_text(e->mtime, when, sizeof when);
    if (e->kind == 1) {
        // A disc number of 0 or less leaves the title as the label alone.
        if (e->disc > 0) std::snprintf(title, title_size, "%s · %s %d", e->label, launcher_i18n_text("Disc"), e->disc);
        else std::snprintf(title, title_size, "%s", e->label);
        std::snprintf(subtitle, subtitle_size, "%s", when);
        return;
    }
    std::snprintf(title, title_size, "%s", e->label);
    // The length counts 60 frames to a second: 7384 frames give 7384 / 3600 = 2 minutes and 123 %
    // 60 = 3 seconds, shown as "2:03".
    std::snprintf(subtitle, subtitle_size, "%s · %u:%02u · %s%s", when, e->frames / 3600u, (e->frames / 60u) % 60u,
                  launcher_i18n_text(e->from_power_on ? "from power-on" : "from a save state"),
                  e->partial ? launcher_i18n_text(" · not finished") : "");
}

const LauncherTexture *start_entry_thumbnail(const LauncherStartEntry *e)
{
    // Entries without a picture leave here before the cache is touched.
    if (!e || !e->thumb_path[0] || e->thumb_w <= 0 || e->thumb_h <= 0) return nullptr;
    // Path and offset together name a picture, so two pictures in one file get separate cache
    // entries.
    const std::string key = std::string(e->thumb_path) + "@" + std::to_string(e->thumb_offset);
    for (const auto &[cached, texture] : g_start_thumbs)
        if (cached == key) return texture.texture ? &texture : nullptr;
    LauncherTexture texture{};
    if (e->thumb_w <= kThumbMaxSide && e->thumb_h <= kThumbMaxSide) {
        const std::vector<unsigned char> pixels = read_thumb_pixels(*e);
        if (!pixels.empty()) texture = launcher_texture_from_rgba(pixels.data(), e->thumb_w, e->thumb_h);
    }
    // An oversized or unreadable picture is stored too, with an empty texture; otherwise its file
    // would be tried again on every frame the row is drawn.
    g_start_thumbs.emplace_back(key, texture);
    return texture.texture ? &g_start_thumbs.back().second : nullptr;
}

// An invisible button takes the click and the layout space; the rest is painted over it through
// the draw list, which adds no items. The hover test and both log calls depend on that, since they
// refer to the last item.
bool start_row(const char *id, bool selected, bool tall, const LauncherTexture *texture, const char *title,
               const char *subtitle, float width, const char *badge, const LauncherTheme *theme)
{
    const float line = ImGui::GetTextLineHeight();
    // The short form fits two text lines and 18 of padding: a line height of 16 gives 50.
    const float height = tall ? kTallRowHeight : 2.0f * line + 18.0f;
    // Read before the button, which moves the cursor on to the next row.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p.x + width, p.y + height);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, height));
    // The chosen start's row under one id, whichever it is, so that a test reads what START FROM holds.
    if (selected) launcher_test_text_log("##start_from", title);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList *draw = ImGui::GetWindowDrawList();

    if (selected) {
        draw->AddRectFilled(p, p1, launcher_color(theme->panel_raised), theme->rounding_sm);
        draw->AddRect(p, p1, launcher_color(theme->accent), theme->rounding_sm, 0, 1.5f);
    } else {
        draw->AddRectFilled(p, p1, launcher_color(hovered ? theme->control_hover : theme->control), theme->rounding_sm);
    }
    const ImVec2 mark(p.x + kMarkX, p.y + height * 0.5f);
    draw->AddCircle(mark, 6.5f, launcher_color(selected ? theme->accent : theme->text_muted), 0, 1.5f);
    if (selected) draw->AddCircleFilled(mark, 3.5f, launcher_color(theme->accent));

    float text_x = p.x + kContentX;
    if (tall) {
        const ImVec2 b0(text_x, p.y + kPictureTop), b1(text_x + kPictureW, p.y + kPictureTop + kPictureH);
        // A missing picture leaves a plain box of the same size, so the texts of the tall rows
        // stay aligned.
        if (texture && texture->texture)
            draw->AddImageRounded((ImTextureID)(intptr_t)texture->texture, b0, b1, ImVec2(0, 0), ImVec2(1, 1),
                                  IM_COL32_WHITE, kPictureRounding);
        else
            draw->AddRectFilled(b0, b1, launcher_color(theme->panel), kPictureRounding);
        draw->AddRect(b0, b1, launcher_color(theme->border), kPictureRounding, 0, 1.0f);
        text_x += kTextAfterPicture;
    }

    float text_end = p1.x - kEdgeGap;
    if (badge && badge[0]) {
        const ImVec2 size = ImGui::CalcTextSize(badge);
        const float half = size.y * 0.5f + 3.0f, mid = p.y + height * 0.5f;
        // The box is 6 wider than the text on each side. A badge text 60 wide puts its left edge
        // 80 from the row's right edge, and the title must then end 88 from it.
        const ImVec2 b1(p1.x - kEdgeGap, mid + half), b0(b1.x - size.x - 12.0f, mid - half);
        draw->AddRect(b0, b1, launcher_color(theme->warn), 4.0f, 0, 1.0f);
        draw->AddText(ImVec2(b0.x + 6.0f, mid - size.y * 0.5f), launcher_color(theme->warn), badge);
        text_end = b0.x - kEdgeGap;
        launcher_test_text_log((std::string(id) + "_badge").c_str(), badge);
    }

    const float mid = p.y + height * 0.5f;
    // The max keeps the rectangle from turning inside out when the badge leaves no room for text.
    // The last argument intersects it with the clip already in force, so a partly scrolled row
    // stays inside its parent.
    draw->PushClipRect(ImVec2(text_x, p.y), ImVec2(std::max(text_x, text_end), p1.y), true);
    draw->AddText(ImVec2(text_x, mid - line - 1.0f), launcher_color(theme->text), title ? title : "");
    draw->AddText(ImVec2(text_x, mid + 1.0f), launcher_color(theme->text_muted), subtitle ? subtitle : "");
    draw->PopClipRect();
    return clicked;
}

void draw_start_from(LauncherModel *model, const LauncherTheme *theme)
{
    // The helpers above use both pointers untested and rely on this check.
    if (!model || !theme) return;
    eyebrow_tracked(launcher_i18n_text("START FROM"));
    const float width = ImGui::GetContentRegionAvail().x;
    if (start_row("##power_on", launcher_model_start_selected(model) < 0, false, nullptr,
                  launcher_i18n_text("Power on"), launcher_i18n_text("The game starts as the console does."), width,
                  nullptr, theme))
        launcher_model_select_start(model, -1);
    draw_section(model, theme, 1, width);
    draw_section(model, theme, 2, width);
    // Drawn after the rows, so the selection is read once this frame's clicks have been handled.
    draw_warnings(model, theme);
}
