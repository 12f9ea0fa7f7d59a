// Asset paths resolved against the program folder, which the test names through a wrapped
// SDL_GetBasePath (null: unknown).
#include <SDL2/SDL.h>

#include <string>

#include <gtest/gtest.h>

#include "launcher/launcher_screens.h"

namespace {

// What the wrapped SDL_GetBasePath reports as the program folder. Each case sets it just before
// calling asset(), and null makes SDL report no folder at all.
const char *g_base = nullptr;

} // namespace

// SDL_GetBasePath gives its caller a string to release with SDL_free, so this returns an
// SDL_strdup copy; freeing a literal held by g_base would corrupt the heap. The linker's --wrap
// option sends calls here by this exact name.
extern "C" char *__wrap_SDL_GetBasePath(void) { return g_base ? SDL_strdup(g_base) : nullptr; }

namespace {

TEST(Asset, NamesGoInsideTheProgramFolderWithOneSlashAndAbsolutePathsStay)
{
    // A name counts as a drive path with a letter, a colon and a slash of either kind: c:\x stays,
    // written c:/x, while C:x and 1:/x are joined to the folder.
    const struct {
        const char *base;
        const char *name;
        const char *path;
    } cases[] = {
        {"/opt/game/", "assets/img/verdict_ok.tga", "/opt/game/assets/img/verdict_ok.tga"},
        {"/opt/game", "assets/img/verdict_ok.tga", "/opt/game/assets/img/verdict_ok.tga"},
        {"C:\\Games\\Cobalt\\", "assets\\shaders", "C:/Games/Cobalt/assets/shaders"},
        {"/opt/game/", "/usr/share/x.png", "/usr/share/x.png"},
        {"/opt/game/", "C:/x\\y.png", "C:/x/y.png"},
        {"/opt/game/", "c:\\x", "c:/x"},
        {"/opt/game/", "C:x", "/opt/game/C:x"},
        {"/opt/game/", "1:/x", "/opt/game/1:/x"},
        {"/opt/game", "", "/opt/game"},
        {"/opt/game/", "", "/opt/game/"},
        {nullptr, "assets/fonts", "assets/fonts"},
        {"", "assets/fonts", "assets/fonts"},
    };
    for (const auto &c : cases) {
        g_base = c.base;
        EXPECT_EQ(asset(c.name), c.path) << (c.base ? c.base : "(none)") << " + " << c.name;
    }
    g_base = "/opt/game/";
    EXPECT_EQ(asset(nullptr), "/opt/game/");
    g_base = nullptr;
}

} // namespace
