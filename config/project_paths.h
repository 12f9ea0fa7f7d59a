// Path helpers of the configuration readers and writers: the project folder a configuration file
// belongs to, install-relative storage of paths, and output stems.
#pragma once

#include <filesystem>
#include <string>

namespace QuillfernV4 {

// The folder of an installed release (licenses/quillfern-LICENSE beside the file) or the nearest
// source checkout within eight folders; the file's own folder when neither is found.
std::filesystem::path find_project_root(const std::filesystem::path &config_file);

// The install root that settings.toml may store paths against (empty: none).
void set_user_settings_install_root(const std::filesystem::path &root);
const std::filesystem::path &user_settings_install_root();

// p relative to folder when it lies inside it, or inside folder's parent when that parent is
// root; p unchanged otherwise.
std::filesystem::path relative_to_folder(const std::filesystem::path &p, const std::filesystem::path &folder,
                                         const std::filesystem::path &root);

// Drops a ".bin" or ".exe" ending (any letter case).
std::string derive_out_stem(const std::string &name);

} // namespace QuillfernV4
