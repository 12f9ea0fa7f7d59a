// [video] fov_scale of the game's configuration. The file is outside input: it reaches the parser
// only through the checked reader, and any problem with it falls back to the faithful 1.0.
#include "geometry/projection_scale_config.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "config/toml_file.h"

namespace {

// Looks up one number in a TOML file and turns a missing or unusable value into 1.0. fov_scale_of
// walks from the root table to the entry; absence on the way is silent, while a bad value throws
// Refusal. The C entry point catches that and the parser's standard exceptions and passes both to
// refused, which prints the reason.
constexpr double kFaithful = 1.0;
constexpr double kMaxFovScale = 8.0;

struct Refusal {
    std::string why;
};

double fov_scale_of(const toml::value &document) {
    if (!document.is_table()) return kFaithful;
    const toml::table &root = document.as_table();
    const auto video = root.find("video");
    if (video == root.end() || !video->second.is_table()) return kFaithful;
    const toml::table &table = video->second.as_table();
    const auto entry = table.find("fov_scale");
    if (entry == table.end()) return kFaithful;
    const toml::value &value = entry->second;
    double scale = 0.0;
    if (value.is_floating()) scale = value.as_floating();
    else if (value.is_integer()) scale = static_cast<double>(value.as_integer());
    else throw Refusal{"must be a number"};
    // NaN would pass both comparisons, since each is false for it, so isfinite has to come first.
    // 8.0 itself is accepted, 0 is not.
    if (!std::isfinite(scale) || scale <= 0.0 || scale > kMaxFovScale) throw Refusal{"must be > 0 and <= 8"};
    return scale;
}

double refused(const std::string &why) {
    std::fprintf(stderr, "quillfern: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why.c_str());
    return kFaithful;
}

}  // namespace

extern "C" double psx_projection_scale_load_config(const char *path) {
    if (!path) return refused("no file given");
    try {
        return fov_scale_of(QuillfernV4::parse_toml_file(path));
    } catch (const Refusal &refusal) {
        return refused(refusal.why);
    } catch (const std::exception &error) {
        return refused(error.what());
    }
}
