/*
 * Makes host paths absolute and finds a BIOS dump by model when the named file is missing.
 * resolve_bios_rom reduces the wanted name to a model token and hands it to find_model_image,
 * which reduces each candidate with the same function, so prefix and letter case do not matter. No
 * state is kept: each call looks at the file system afresh.
 */
#include "disc/host_paths.h"

#include <cctype>
#include <optional>

namespace fs = std::filesystem;

namespace QuillfernV4 {

namespace {

std::string ascii_upper(std::string text)
{
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool is_bios_image_name(const fs::path &p)
{
    const std::string ext = ascii_upper(p.extension().string());
    return ext == ".BIN" || ext == ".ROM";
}

// The first regular file of folder (directory order) that is a .bin/.rom image of the model.
std::optional<fs::path> find_model_image(const fs::path &folder, const std::string &token)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An empty token, as from "scph-.bin", would otherwise match another dump whose name ends in a
    // dash.
    if (ec || token.empty()) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path &candidate = it->path();
        // A separate error code keeps an unreadable entry from ending the search; it is merely
        // skipped.
        std::error_code status_ec;
        if (!fs::is_regular_file(fs::status(candidate, status_ec)) || status_ec) continue;
        if (is_bios_image_name(candidate) && bios_model_token(candidate) == token) return candidate;
    }
    return std::nullopt;
}

} // namespace

fs::path host_absolute(const fs::path &p, std::error_code &ec)
{
    if (p.has_root_directory()) {
        ec.clear();
        return p;
    }
    return fs::absolute(p, ec);
}

fs::path host_resolve(const fs::path &base, const fs::path &p)
{
    if (p.has_root_directory()) return p;
    const fs::path joined = base / p;
    return joined.has_root_directory() ? joined : fs::absolute(joined);
}

std::string bios_model_token(const fs::path &p)
{
    std::string token = p.stem().string();
    const size_t dash = token.rfind('-');
    // Without a dash the whole stem is the token.
    if (dash != std::string::npos) token = token.substr(dash + 1);
    return ascii_upper(token);
}

fs::path resolve_bios_rom(const fs::path &p)
{
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    // A folder of that name does not count as the file, so the search still runs.
    if (p.empty() || (fs::exists(status) && !fs::is_directory(status))) return p;
    const std::string token = bios_model_token(p);
    if (auto found = find_model_image(p.parent_path(), token)) return *found;
    if (auto found = find_model_image(p.parent_path() / "bios", token)) return *found;
    return p;
}

} // namespace QuillfernV4
