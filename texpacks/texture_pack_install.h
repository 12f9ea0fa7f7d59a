// The check made before a folder chosen by the player becomes the texture pack of a texture-pack
// mod: find the pack folder inside the selection, load it once and decode every replacement image.
// The entry point itself, gpu_hd_textures_validate_install, is declared with the session's in
// texpacks/gpu_hd_textures.h; these are the game-identifier rules it matches folders by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace texture_pack_install {

// How many replacement images, and how many of their bytes in all, the check validates at most.
struct InstallLimits {
    std::uint64_t max_images;
    std::uint64_t max_total_bytes;
};
inline constexpr InstallLimits kInstallLimits{65536, std::uint64_t{4} << 30};
// Limits for the checks made afterwards, for tests (which cannot write 65,536 images or 4 GiB of
// them); kInstallLimits puts the real ones back.
void set_install_limits_for_tests(const InstallLimits &limits);

// The identifier's letters and digits, upper-cased: "ab_1.2" and "AB-12" both give "AB12".
std::string normalized(std::string_view id);
// Whether a folder name or a declared game id serves the target.
bool target_matches(std::string_view candidate, std::string_view target);

} // namespace texture_pack_install
