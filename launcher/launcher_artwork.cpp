/*
 * Finds a game's cover pictures, saves the launcher's icon files, and opens folders and web links
 * through SDL. A scan checks the key, lists the one folder it names, filters the files by type and
 * size, and sorts them by what their names say they show. Opening a folder first turns its path
 * into a file URL, while a web link goes to SDL as it is once its scheme has been checked. Saving
 * an icon leaves its outcome in a shared message line with a deadline, and the opening calls hand
 * back an error text instead.
 */
#include "launcher/launcher_artwork.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_icons.h"
#include "ui/imgui_compat.h"

ArtworkGallery g_artwork;
char g_cover_line[200];
// On the clock of ImGui::GetTime, in seconds.
double g_cover_line_until = 0.0;

namespace {

namespace fs = std::filesystem;

// 32 MiB; a file of exactly this size is still accepted.
constexpr uintmax_t kArtworkMaxBytes = 33554432;
constexpr size_t kKeyMaxBytes = 64;
constexpr double kIconLineSeconds = 8.0;

// Changes ASCII letters only, so the bytes of UTF-8 names pass through intact and the locale plays
// no part.
std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return text;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The key becomes a single folder name below the artwork folder. With no slash and no leading dot
// it cannot lead elsewhere: "SLUS_090.17" passes, "../x" and ".." do not.
bool valid_key(const std::string &key)
{
    if (key.empty() || key.size() > kKeyMaxBytes || key[0] == '.') return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

bool accepted_extension(const fs::path &path)
{
    const std::string ext = lower(path.extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga";
}

bool accepted_file(const fs::directory_entry &entry)
{
    std::error_code error;
    // symlink_status does not follow links, so a link to a picture is not a regular file here and
    // is skipped.
    const fs::file_status status = entry.symlink_status(error);
    if (error || !fs::is_regular_file(status) || !accepted_extension(entry.path())) return false;
    const uintmax_t size = entry.file_size(error);
    return !error && size <= kArtworkMaxBytes;
}

// Looks at the folder itself, not its subfolders. A missing folder gives an empty list, and an
// error midway keeps what was found so far.
std::vector<std::string> collect(const fs::path &dir)
{
    std::vector<std::string> found;
    std::error_code error;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        if (accepted_file(*it)) found.push_back(it->path().string());
    return found;
}

bool kept_in_url(const std::string &s, size_t i)
{
    const char c = s[i];
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~') return true;
    // A colon stays only where it follows a drive letter, as in "C:/x"; elsewhere it is escaped as
    // %3A.
    return c == ':' && i == 1 && s.size() > 2 && s[2] == '/';
}

bool open_url(const std::string &url, std::string &error)
{
    if (SDL_OpenURL(url.c_str()) == 0) return true;
    error = SDL_GetError();
    return false;
}

} // namespace

namespace launcher_artwork {

// Judges the file name alone, so a folder called "back" has no effect. The first match wins:
// "disc_back.png" ranks 1, not 2.
int rank(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = lower(slash == std::string::npos ? path : path.substr(slash + 1));
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

std::vector<std::string> scan(const std::string &folder, const std::string &key)
{
    if (!valid_key(key)) return {};
    // The path operations and fs::absolute report failure by throwing; the caller then gets an
    // empty list.
    try {
        const fs::path dir = fs::absolute(fs::path(folder) / key).lexically_normal();
        std::vector<std::string> found = collect(dir);
        std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
            // Folders are read in no particular order, so equal ranks fall back to the path.
            // b_front, a_disc, a_back and a_front come out as a_front, b_front, a_back, a_disc.
            const int ra = rank(a), rb = rank(b);
            return ra != rb ? ra < rb : a < b;
        });
        return found;
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace launcher_artwork

void icon_write(LauncherModel *model, const u8 *rgba, int width, int height, bool pixel_art)
{
    // The file names are appended directly, so this has to end with a separator.
    const std::string dir = launcher_model_user_dir(model);
    const std::string ico = dir + "launcher-icon.ico";
    const std::string png = dir + "launcher-icon.png";
    const bool saved = launcher_icon_write_ico(ico.c_str(), rgba, width, height, pixel_art);
    launcher_icon_write_png(png.c_str(), rgba, width, height, 256, pixel_art);
    // The message depends on the ICO alone; the PNG's result does not affect it.
    if (saved)
        std::snprintf(g_cover_line, sizeof g_cover_line, "%s %s", launcher_i18n_text("Icon saved in the game folder:"),
                      "launcher-icon.ico");
    else
        std::snprintf(g_cover_line, sizeof g_cover_line, "%s",
                      launcher_i18n_text("The icon could not be saved in the game folder."));
    g_cover_line_until = ImGui::GetTime() + kIconLineSeconds;
}

std::string launcher_directory_path_url(const std::string &path)
{
    // A network path's two leading slashes are its own; normalising would fold them into one.
    const bool network = path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/';
    std::string s = fs::path(path).lexically_normal().string();
    if (network && s.compare(0, 2, "//") != 0) s.insert(0, "/");
    std::string url = s.compare(0, 2, "//") == 0 ? "file:" : !s.empty() && s[0] == '/' ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size(); ++i) {
        if (kept_in_url(s, i)) {
            url += s[i];
            continue;
        }
        // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15: 0xC3 is written as
        // %C3. A signed char could index before the table.
        const unsigned char byte = (unsigned char)s[i];
        url += '%';
        url += kHex[byte >> 4];
        url += kHex[byte & 15];
    }
    return url;
}

// Success leaves error empty and url filled; every failure leaves url empty.
bool launcher_directory_url(const char *folder, std::string &url, std::string &error)
{
    url.clear();
    error.clear();
    if (!folder || !folder[0]) {
        error = launcher_i18n_text("No folder selected.");
        return false;
    }
    try {
        std::error_code code;
        const fs::path absolute = fs::absolute(folder, code);
        if (code) {
            error = code.message();
            return false;
        }
        const fs::file_status status = fs::status(absolute, code);
        if (code) {
            error = code.message();
            return false;
        }
        if (!fs::is_directory(status)) {
            error = launcher_i18n_text("The selected folder does not exist.");
            return false;
        }
        url = launcher_directory_path_url(absolute.string());
        return true;
    } catch (const std::exception &e) {
        url.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}

bool launcher_open_folder(const char *folder, std::string &error)
{
    std::string url;
    // The && keeps SDL from being called without a URL, and error comes from whichever step
    // failed.
    return launcher_directory_url(folder, url, error) && open_url(url, error);
}

bool launcher_open_link(const char *url, std::string &error)
{
    error.clear();
    const bool web = url && (std::strncmp(url, "https://", 8) == 0 || std::strncmp(url, "http://", 7) == 0);
    if (!web) {
        error = launcher_i18n_text("Only web links can be opened.");
        return false;
    }
    return open_url(url, error);
}
