// SDL2 comes in with the first SDL call, and that call (and every later one) reaches the library
// with its arguments intact. Each case runs in a fresh process, the only way to see the program
// before its first SDL call.
#include <dlfcn.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/sdl_facade_video.h"
#include "host/sdl_lazy_load.h"
#include "host/software_present.h"

namespace {

constexpr const char kSdlLibrary[] = "libSDL2-2.0.so.0";

bool sdl_mapped()
{
    void *handle = dlopen(kSdlLibrary, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Exits 0 when check holds, else with the line that failed.
#define EXIT_UNLESS(check)                                                                             \
    do {                                                                                               \
        if (!(check))                                                                                  \
            std::_Exit(__LINE__ % 250 + 1);                                                            \
    } while (0)

class SdlLazyLoad : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SdlLazyLoad, TheLibraryIsNotMappedBeforeTheFirstCall)
{
    EXPECT_EXIT(
        {
            EXIT_UNLESS(!sdl_mapped());
            EXIT_UNLESS(psx_sdl_library_loaded() == 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A variadic first call with integer, pointer and floating arguments: the binding in between must
// keep every argument register and the vector-register count.
TEST_F(SdlLazyLoad, TheFirstCallLoadsTheLibraryAndKeepsItsArguments)
{
    EXPECT_EXIT(
        {
            const int result = SDL_SetError("%d %s %.2f %ld %.1f", 42, "pad", 2.25, 1234567890123L, -0.5);
            EXIT_UNLESS(result == -1);
            EXIT_UNLESS(psx_sdl_library_loaded() == 1);
            EXIT_UNLESS(sdl_mapped());
            EXIT_UNLESS(std::strcmp(SDL_GetError(), "42 pad 2.25 1234567890123 -0.5") == 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A plain first call, then calls that find their slots already filled.
TEST_F(SdlLazyLoad, LaterCallsGoStraightToTheLibrary)
{
    EXPECT_EXIT(
        {
            EXIT_UNLESS(SDL_SetHint("PSX_LAZY_LOAD_TEST_HINT", "7") == SDL_TRUE);
            EXIT_UNLESS(psx_sdl_library_loaded() == 1);
            EXIT_UNLESS(SDL_SetHint("PSX_LAZY_LOAD_TEST_HINT", "8") == SDL_TRUE);
            EXIT_UNLESS(SDL_SetError("%s", "second") == -1);
            EXIT_UNLESS(std::string(SDL_GetError()) == "second");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Before the library is in, a display query answers as SDL does before its video is started (no
// display), and leaves the library out.
TEST_F(SdlLazyLoad, ADisplayQueryBeforeTheLibraryIsInFindsNoDisplayAndLoadsNothing)
{
    EXPECT_EXIT(
        {
            SDL_DisplayMode mode{};
            EXIT_UNLESS(psx_sdl_display_current_mode(0, &mode) == 0);
            EXIT_UNLESS(psx_sdl_display_pixel_height(nullptr) == 0);
            EXIT_UNLESS(!sdl_mapped());
            EXIT_UNLESS(psx_sdl_library_loaded() == 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Once the library is in, SDL answers: no display before its video is started, then the display
// it reports (the dummy video driver's one mode is 1024 x 768).
TEST_F(SdlLazyLoad, ADisplayQueryOnceTheLibraryIsInIsSdlsAnswer)
{
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            EXIT_UNLESS(SDL_SetHint("PSX_LAZY_LOAD_TEST_HINT", "1") == SDL_TRUE);
            SDL_DisplayMode mode{};
            EXIT_UNLESS(psx_sdl_display_current_mode(0, &mode) == 0);
            EXIT_UNLESS(std::strstr(SDL_GetError(), "not been initialized") != nullptr);
            EXIT_UNLESS(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
            EXIT_UNLESS(psx_sdl_display_current_mode(0, &mode) == 1);
            EXIT_UNLESS(mode.w == 1024 && mode.h == 768);
            EXIT_UNLESS(psx_sdl_display_pixel_height(nullptr) == 768);
            EXIT_UNLESS(psx_sdl_display_current_mode(1, &mode) == 0);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
