/*
 * Finds the preset files under the shader folder and draws the settings row that picks one,
 * browses for another file, opens the folder or clears the choice. draw_shader_row scans the
 * folder into g_shader_presets before it draws the combo, and the combo scans again while it is
 * open, so files added meanwhile show up. The choice itself lives in the model's settings as path
 * text. It is matched to the list by asking whether both name the same file, because one file can
 * be written as several paths. A listed preset passes through stored_path_of before it is stored,
 * a browsed file is stored as picked.
 */
#include "launcher/launcher_shader_presets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_artwork.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_settings_internal.h"
#include "launcher/launcher_widgets.h"

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

constexpr const char kShaderFolder[] = "assets/shaders";
// Compared whole and case-sensitively with the game's system_name.
constexpr const char kProgramRelativeFamily[] = "SUPER NINTENDO";
constexpr float kComboMinWidth = 120.0f;
constexpr float kBrowseWidth = 78.0f;
constexpr float kFolderWidth = 72.0f;
constexpr float kClearWidth = 64.0f;
constexpr float kButtonHeight = 30.0f;

const char *tr(const char *text) { return launcher_i18n_text(text); }

bool hidden_name(const fs::path &name)
{
    const std::string text = name.string();
    return !text.empty() && (text[0] == '_' || text[0] == '.');
}

// A ".." part also counts as hidden since it begins with a dot, so a path that leads out of the
// shader folder is refused too.
bool any_hidden(const fs::path &relative)
{
    for (const fs::path &part : relative)
        if (hidden_name(part)) return true;
    return false;
}

// The case of the extension does not matter: "CRT.GLSLP" passes.
bool preset_extension(const fs::path &path)
{
    std::string ext = path.extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".glsl" || ext == ".glslp";
}

// Asks the file system, so different spellings of one file match. A path that does not exist gives
// an error, which counts as no match.
bool same_file(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// What a chosen preset is stored as: beside the program for the family that resolves it there, else
// relative to the working folder; the full path when no relative path can be made.
std::string stored_path_of(const LauncherModel *model, const ShaderPresetEntry &preset)
{
    std::error_code ec;
    const fs::path path(preset.path);
    fs::path relative;
    const char *family = model->game.system_name;
    if (family && std::strcmp(family, kProgramRelativeFamily) == 0) {
        // For example "crt/scan.glsl" inside the shader folder is stored as
        // "assets/shaders/crt/scan.glsl", whatever the working folder is.
        const fs::path inside = fs::relative(path, shader_preset_folder(), ec);
        if (!ec && !inside.empty()) relative = fs::path(kShaderFolder) / inside;
    } else {
        relative = fs::relative(path, fs::current_path(ec), ec);
    }
    // No relative path exists, for instance, between two Windows drives.
    if (ec || relative.empty()) return preset.path;
    return relative.generic_string();
}

// The returned text may point into g_shader_presets, so it is valid only until the next refresh.
const char *preview_text(const LauncherModel *model)
{
    const char *stored = model->settings.shader_path;
    for (const ShaderPresetEntry &preset : g_shader_presets)
        if (shader_path_matches(preset.path, stored)) return preset.label.c_str();
    return stored[0] ? tr("Custom") : tr("None");
}

void preset_combo(LauncherModel *model, float width)
{
    const char *stored = model->settings.shader_path;
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo("##shader_preset", preview_text(model));
    if (stored[0] && !open && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
        imgui_compat::item_hovered_for(imgui_compat::kHoverDelayNormal))
        ImGui::SetTooltip("%s", stored);
    if (!open) return;
    // Must stay below BeginCombo: the refresh frees the labels, and the preview text may be one of
    // them.
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), stored[0] == '\0')) launcher_model_clear_shader_path(model);
    bool matched = false;
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
        const ShaderPresetEntry &preset = g_shader_presets[i];
        const bool selected = shader_path_matches(preset.path, stored);
        matched = matched || selected;
        // Equal labels stay apart by their place in the list.
        const std::string entry = preset.label + "##" + std::to_string(i);
        if (ImGui::Selectable(entry.c_str(), selected))
            launcher_model_set_shader_path(model, stored_path_of(model, preset).c_str());
        if (imgui_compat::item_hovered_for(imgui_compat::kHoverDelayNormal))
            ImGui::SetTooltip("%s", preset.path.c_str());
    }
    // A stored file outside the list gets a greyed, selected row, so the open list still shows
    // that something is set.
    if (stored[0] && !matched) ImGui::Selectable(tr("Custom"), true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
}

void picked_shader(LauncherModel *model, const char *path) { launcher_model_set_shader_path(model, path); }

void open_shader_folder()
{
    std::error_code ec;
    // The folder may not exist yet, and there would be nothing to open.
    fs::create_directories(shader_preset_folder(), ec);
    std::string error;
    launcher_open_folder(shader_preset_folder().c_str(), error);
}

} // namespace

const std::string &shader_preset_folder(void)
{
    static const std::string s_folder = asset(kShaderFolder);
    return s_folder;
}

// "crt/scan-lines_v2.glslp" becomes "Crt Scan Lines V2". Only the last extension goes and only a
// blank starts a new word, so "a.b.glsl" becomes "A.b".
std::string shader_preset_label(const std::string &relative_path)
{
    std::string label = fs::path(relative_path).replace_extension().generic_string();
    bool word_start = true;
    for (char &c : label) {
        if (c == '-' || c == '/' || c == '_') c = ' ';
        const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (word_start && !blank) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        word_start = blank;
    }
    return label;
}

void refresh_shader_presets(void)
{
    g_shader_presets.clear();
    const fs::path folder(shader_preset_folder());
    std::error_code ec;
    if (!fs::exists(folder, ec) || ec) return;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path &path = it->path();
        if (hidden_name(path.filename())) {
            // Without this the walk would still go down into the hidden folder and list its files.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // Kept apart from ec, which reports on the walk itself: a file whose type cannot be read
        // is just skipped.
        std::error_code type_ec;
        if (!fs::is_regular_file(path, type_ec) || !preset_extension(path)) continue;
        // Only the part below the shader folder is tested for hidden names, so a program kept
        // under a folder such as ".local" still lists its presets.
        const fs::path relative = path.lexically_relative(folder);
        if (relative.empty() || any_hidden(relative)) continue;
        g_shader_presets.push_back({shader_preset_label(relative.generic_string()), path.generic_string()});
    }
    // Equal labels, as from "a.glsl" and "a.glslp", may land in either order.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.label < b.label; });
}

bool shader_path_matches(const std::string &preset_path, const char *stored_path)
{
    if (!stored_path || !stored_path[0]) return false;
    // A relative stored path is tried against the working folder first, then against the program's
    // folder, which covers both forms that stored_path_of writes.
    if (same_file(preset_path, stored_path)) return true;
    return same_file(preset_path, asset(stored_path));
}

void draw_shader_row(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme || !model->options.shader_offered) return;
    row_label("Shader", theme);
    const float gap = theme->spacing_sm;
    // The combo takes what the three buttons and gaps leave: with a gap of 8 they need 78 + 72 +
    // 64 + 24 = 238, so 500 available gives 262, while 300 would give 62 and is raised to 120.
    const float width = std::max(kComboMinWidth, ImGui::GetContentRegionAvail().x - kBrowseWidth - kFolderWidth -
                                                     kClearWidth - 3.0f * gap);
    refresh_shader_presets();
    ImGui::PushID("shader_row");
    preset_combo(model, width);
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button(tr("Browse"), ImVec2(kBrowseWidth, kButtonHeight))) {
        static const char *const kPatterns[] = {"*.glsl", "*.glslp"};
        ui_pick_file(model, tr("Select GLSL shader"), kPatterns, 2, tr("GLSL shader (.glsl .glslp)"), picked_shader);
    }
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button(tr("Folder"), ImVec2(kFolderWidth, kButtonHeight))) open_shader_folder();
    settings_delayed_tooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0.0f, gap);
    ImGui::BeginDisabled(model->settings.shader_path[0] == '\0');
    if (ImGui::Button(tr("Clear"), ImVec2(kClearWidth, kButtonHeight))) launcher_model_clear_shader_path(model);
    ImGui::EndDisabled();
    ImGui::PopID();
}
