/*
 * Makes host paths absolute and cuts a model token out of a BIOS file name; a path that already
 * has a root directory is returned as it is, without asking for the current directory.
 */
#include "config/host_paths.h"

#include <cctype>

namespace fs = std::filesystem;

namespace QuillfernV4 {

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
    // "scph-22a.bin" gives "22A"; without a dash the whole stem is kept.
    std::string token = p.stem().string();
    const size_t dash = token.rfind('-');
    if (dash != std::string::npos) token = token.substr(dash + 1);
    for (char &c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return token;
}

} // namespace QuillfernV4
