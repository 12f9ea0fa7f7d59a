// Three small services behind the game panel: the artwork scan that finds a game's cover images in
// a folder named after its disc serial (front cover first), the desktop-icon writer that turns the
// cover or a memory card's save icon into icon files in the game folder, and the "file:" address of
// a folder for the desktop to open. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"

// The game panel's gallery of artwork files for one disc serial. The textures are freed by their
// owner (the game panel on a rebuild, the frame loop at the end of a launcher run).
struct ArtworkGallery {
    std::string key; // the disc serial the gallery was built for
    std::vector<std::string> paths; // display order
    std::vector<LauncherTexture> textures; // one per loaded path, same order
    unsigned index = 0; // the image shown
    bool enlarged = false; // the "Cover gallery" view is open
};
extern ArtworkGallery g_artwork;

// The game panel's status line about the cover tools (at most 199 characters) and the Dear ImGui
// time until which it shows.
extern char g_cover_line[200];
extern double g_cover_line_until;

namespace launcher_artwork {

// 0 front, 1 back, 2 disc, 3 other, by the first of those words in the lower-cased file name.
int rank(const std::string &path);
// The accepted artwork files (regular files, not links, .png .jpg .jpeg .tga, at most 32 MiB) in
// folder/key, by rank then by path text. Empty, without touching the disk, for a key that is not 1
// to 64 letters, digits, "-", "." and "_" or that begins with "."; empty on any failure.
std::vector<std::string> scan(const std::string &folder, const std::string &key);

} // namespace launcher_artwork

// Writes launcher-icon.ico and launcher-icon.png into the game folder from an RGBA picture
// (pixel_art: nearest source pixel instead of averaging) and says in the cover status line, for 8
// seconds, whether the icon was saved. Call inside a frame.
void icon_write(LauncherModel *model, const u8 *rgba, int width, int height, bool pixel_art);

// The "file:" address of a path, lexically normalised (a leading "//" network path kept), every byte
// but ASCII letters, digits, "-", ".", "/", "_", "~" and a drive letter's colon escaped as %XX.
std::string launcher_directory_path_url(const std::string &path);
// The address of an existing folder into url, or why not into error ("No folder selected." for an
// empty one); both cleared first.
bool launcher_directory_url(const char *folder, std::string &url, std::string &error);

// The desktop's opener (SDL_OpenURL) reached only with addresses of our own making: an existing
// folder's "file:" address, or an "http://" or "https://" link (any other link is refused). False
// with why in error: the folder's error, the opener's own text (empty when it gives none), or the
// refusal.
bool launcher_open_folder(const char *folder, std::string &error);
bool launcher_open_link(const char *url, std::string &error);
