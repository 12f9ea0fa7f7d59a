// The post-processing shader presets the display panel offers: the .glsl and .glslp files found
// under "assets/shaders" beside the program (listed, never read), their display names, which one a
// stored shader path names, and the shader row that stores a choice. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

struct ShaderPresetEntry {
    std::string label;
    std::string path; // full path with "/" separators
};

// The presets of the last refresh, sorted by label (byte order).
extern std::vector<ShaderPresetEntry> g_shader_presets;

// The shader folder: asset("assets/shaders"), resolved on the first call and kept.
const std::string &shader_preset_folder(void);
// Lists the shader folder again, walking it recursively; a missing or unreadable folder, or an error
// during the walk, leaves what was found so far (nothing for a missing folder). Folders and files
// whose name begins with "_" or "." are left out.
void refresh_shader_presets(void);
// The display name of a preset from its path relative to the shader folder: the extension dropped,
// "-", "/" and "_" as blanks, and each word's first letter in capitals.
std::string shader_preset_label(const std::string &relative_path);
// Whether the preset is the stored choice: the same file as the stored path, or as the stored path
// taken relative to the program's folder. False for a null or empty stored path.
bool shader_path_matches(const std::string &preset_path, const char *stored_path);
// The row of the display panel that chooses among None, the presets and a picked file.
void draw_shader_row(LauncherModel *model, const LauncherTheme *theme);
