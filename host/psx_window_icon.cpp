/*
 * Looks for a PNG near the program, decodes it and gives it to SDL as the window's icon.
 * psx_apply_window_icon takes the path from the remembered search, reads the file under a size
 * cap, decodes it to RGBA and wraps the pixels in a temporary surface. The search result sits in
 * two unlocked statics until psx_window_icon_reset clears them, so the calls belong on one thread.
 */
#include "host/psx_window_icon.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/input_file.h"
#include "host/sdl_facade.h"
#include "host/window_icon_decode.h"

namespace fs = std::filesystem;

namespace {

// An icon is a small picture; these bound what a replaced file can make us read and decode.
constexpr std::uint64_t kIconFileCap = 8u << 20;
constexpr int kIconMaxSide = 2048;

// Kept apart from the string because an empty string is a result too: nothing was found, and the
// search is not repeated.
bool s_icon_resolved = false;
std::string s_icon_cached;

// The parent of p made absolute; empty when that fails.
fs::path absolute_parent(const char *p)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    return ec ? fs::path() : abs.parent_path();
}

fs::path icon_base_folder(const char *argv0)
{
    const char *appimage = std::getenv("APPIMAGE");
    if (appimage && appimage[0]) {
        fs::path dir = absolute_parent(appimage);
        if (!dir.empty()) return dir;
    }
    if (argv0 && argv0[0]) {
        fs::path dir = absolute_parent(argv0);
        if (!dir.empty()) return dir;
    }
    if (char *base = SDL_GetBasePath()) {
        fs::path dir(base);
        // SDL2 hands over ownership of this text; dir already holds its own copy.
        SDL_free(base);
        return dir;
    }
    return ".";
}

std::string find_icon(const char *argv0)
{
    const fs::path base = icon_base_folder(argv0);
    // The first regular file wins. The last candidate suits a program in a subfolder: from
    // /opt/game/bin it reaches /opt/game/assets.
    const fs::path candidates[] = {base / "assets" / "quillfern.png", base / "quillfern.png",
                                   base / ".." / "assets" / "quillfern.png"};
    for (const fs::path &candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return {};
}

void set_icon_from_rgba(SDL_Window *window, unsigned char *rgba, int w, int h)
{
    // ABGR8888 is the bytes R, G, B, A in memory order on little-endian hosts: stb_image's layout.
    SDL_Surface *surface = psx_sdl_create_surface_from(w, h, SDL_PIXELFORMAT_ABGR8888, rgba, w * 4);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    // SDL_SetWindowIcon keeps its own copy, so the surface can go now and the caller can free the
    // pixels afterwards.
    psx_sdl_destroy_surface(surface);
}

} // namespace

extern "C" {

const char *psx_window_icon_path(const char *argv0)
{
    if (!s_icon_resolved) {
        s_icon_cached = find_icon(argv0);
        s_icon_resolved = true;
    }
    return s_icon_cached.c_str();
}

void psx_apply_window_icon(SDL_Window *window, const char *argv0)
{
    if (!window) return;
    const char *path = psx_window_icon_path(argv0);
    if (!path[0]) return;

    std::string bytes;
    if (!psx::read_input_file(path, kIconFileCap, bytes)) return;
    int w = 0;
    int h = 0;
    unsigned char *rgba = psx_window_icon_decode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                                                 kIconMaxSide, &w, &h);
    if (!rgba) return;
    set_icon_from_rgba(window, rgba, w, h);
    psx_window_icon_free(rgba);
}

// Pointers returned earlier by psx_window_icon_path point into the string cleared here and must
// not be used afterwards.
void psx_window_icon_reset(void)
{
    s_icon_resolved = false;
    s_icon_cached.clear();
}

} // extern "C"
