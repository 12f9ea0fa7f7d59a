// The SDL software presenter under SDL's dummy video driver: where the picture goes, the texture
// and buffer that only grow, the slow-present fallback, present shots, fullscreen switching and
// the latency ring's swap stamps.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "debug/latency_ring.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/present_shot.h"
#include "host/run_modes.h"
#include "host/sdl_facade.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "host/video_telemetry.h"
#include "host/window_fullscreen.h"
#include "ui/host_osd.h"
#include "ui/psx_runtime_menu.h"

namespace fs = std::filesystem;

namespace {

TEST(SoftwarePresentGeometry, Destinations)
{
    // 480 lines at 16:9 are 853.33 wide, so scale 2 gives 1706 with the fraction dropped; 4:3
    // gives 640. An aspect with a zero term falls back to 4:3 instead of dividing by it.
    EXPECT_EQ(software_logical_width(16, 9, 2), 1706);
    EXPECT_EQ(software_logical_width(4, 3, 1), 640);
    EXPECT_EQ(software_logical_width(0, 3, 1), 640);
    // Pillarboxed pictures get a 4:3 area of 640 x 480 times the scale, centred in the logical
    // width: (1706 - 1280) / 2 = 213. Each picture line is two logical lines tall, so 224 lines
    // give 448 and a top bar of (480 - 448) / 2 = 16. One line at scale 2 gives 4 and (960 - 4) /
    // 2 = 478. A picture height of 0 means the full height.
    struct Case {
        int logical_w, scale, pillarbox, picture_height;
        PsxPresentDest d;
    } cases[] = {
        {1706, 2, 1, 240, {213, 0, 1280, 960}},
        {640, 1, 1, 224, {0, 16, 640, 448}},
        {640, 1, 1, 0, {0, 0, 640, 480}},
        {640, 1, 1, 240, {0, 0, 640, 480}},
        {854, 1, 0, 224, {0, 0, 854, 480}}, // not pillarboxed: the whole logical width
        {1280, 2, 1, 1, {0, 478, 1280, 4}},
    };
    for (const Case &c : cases) {
        const PsxPresentDest d = software_present_dest(c.logical_w, c.scale, c.pillarbox, c.picture_height);
        EXPECT_EQ(d.x, c.d.x) << c.logical_w << " " << c.picture_height;
        EXPECT_EQ(d.y, c.d.y) << c.logical_w << " " << c.picture_height;
        EXPECT_EQ(d.w, c.d.w) << c.logical_w << " " << c.picture_height;
        EXPECT_EQ(d.h, c.d.h) << c.logical_w << " " << c.picture_height;
    }
}

TEST(PresentShotPath, StaysInsideTheCapturesFolder)
{
    // A ".." may cancel a folder named earlier in the same path, but may not climb above the
    // captures folder: "run1/../shot.png" passes and "a/../../shot.png" does not. Absolute paths
    // are refused, and so is a path that ends without a file name, such as "a/.." or "dir/".
    struct Case {
        const char *path;
        const char *resolved; // null: refused
    } cases[] = {
        {"shot.png", "/opt/game/captures/shot.png"},
        {"run1/shot.png", "/opt/game/captures/run1/shot.png"},
        {"run1/../shot.png", "/opt/game/captures/shot.png"},
        {"./a/./b.png", "/opt/game/captures/a/b.png"},
        {"../shot.png", nullptr},
        {"a/../../shot.png", nullptr},
        {"/tmp/shot.png", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"a/..", nullptr},
        {"dir/", nullptr},
    };
    for (const Case &c : cases) {
        char out[512];
        const int ok = present_shot_resolve("/opt/game/captures", c.path, out, sizeof out);
        EXPECT_EQ(ok, c.resolved ? 1 : 0) << c.path;
        // A refusal promises nothing about the buffer, so the text is compared only after a
        // success.
        if (ok && c.resolved) {
            EXPECT_STREQ(out, c.resolved) << c.path;
        }
    }
    // The resolved path needs 27 characters and a terminator; a buffer that is too short means
    // refusal, not a truncated path.
    char tiny[8];
    EXPECT_EQ(present_shot_resolve("/opt/game/captures", "shot.png", tiny, sizeof tiny), 0);
}

// A file that can't be opened gives an empty vector, so the failure surfaces in the caller's size
// or decode check. Binary mode keeps the PNG bytes untouched.
std::vector<u8> read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a cleared shot state and a captures folder under the working directory. The
// folder is deleted with all its contents afterwards, so nothing worth keeping may live there.
class PresentShots : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        present_shot_reset();
        dir = fs::current_path() / "captures";
        present_shot_set_captures_dir(dir.c_str());
    }
    void TearDown() override
    {
        present_shot_reset();
        fs::remove_all(dir);
        // These are process-wide and make requests fail while set, so they must not leak into the
        // next test.
        g_headless = 0;
        g_vk_active = 0;
    }
};

TEST_F(PresentShots, ATwoByOnePictureHasAnEighteenByteIdat)
{
    const u32 px[2] = {0xFF102030, 0xFFA0B0C0};
    // The "sub" folder does not exist yet; the writer has to create the missing parents itself.
    ASSERT_EQ(present_shot_write_argb((dir / "sub" / "two.png").c_str(), px, 2, 1, 8), 1);
    const std::vector<u8> png = read_file(dir / "sub" / "two.png");
    // The 8-byte signature and the 25-byte IHDR chunk end at 33, where the IDAT length starts,
    // big-endian, with the chunk type at 37. The size check keeps the fixed indexes below inside
    // the vector.
    ASSERT_GE(png.size(), 45u);
    EXPECT_EQ(png[33], 0);
    // 2 bytes of zlib header, 5 of stored-block header, 7 for the row (a filter byte and two RGB
    // pixels) and 4 of checksum. A writer that really compressed would change this number.
    EXPECT_EQ(png[36], 18) << "2 + (5 + 7) + 4 bytes";
    EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    int w = 0;
    int h = 0;
    int n = 0;
    u8 *rgb = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // Alpha is dropped and the order is red, green, blue: 0xFF102030 becomes 10 20 30.
    const u8 want[6] = {0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0};
    EXPECT_EQ(std::vector<u8>(rgb, rgb + 6), std::vector<u8>(want, want + 6));
    stbi_image_free(rgb);
}

TEST_F(PresentShots, RequestsAreRefusedWhereNoPresenterCanTakeThem)
{
    // The sequence number counts finished shots, so none of the refusals below may move it.
    const u32 seq = present_shot_seq();
    g_headless = 1;
    EXPECT_EQ(present_shot_request("a.png"), 0);
    g_headless = 0;
    g_vk_active = 1;
    EXPECT_EQ(present_shot_request("a.png"), 0);
    g_vk_active = 0;
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_request("../a.png"), 0);
    EXPECT_EQ(present_shot_request("/tmp/a.png"), 0);
    EXPECT_EQ(psx_video_telemetry_capture(std::string(512, 'a').c_str()), 0);
    EXPECT_EQ(present_shot_seq(), seq);
    char buf[512];
    // Refused requests leave nothing pending for a presenter to pick up.
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);

    // The telemetry entry point feeds the same pending request that present_shot_take hands out.
    EXPECT_EQ(psx_video_telemetry_capture("ok.png"), 1);
    // A take that fails for lack of room does not use up the request; the next one still gets it.
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_EQ(fs::path(buf), dir / "ok.png");
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0) << "taken once";
    // Taking only hands over the path. Reporting the result is what advances the sequence and sets
    // the ok flag.
    present_shot_done(1);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
}

// Adds a hidden 640 x 480 window on top of the captures folder. Setup runs base first and teardown
// runs base last. A fatal failure in SetUp skips the test body but still runs TearDown, which
// therefore has to cope with a window that was never created.
class SoftwarePresenter : public PresentShots {
protected:
    void SetUp() override
    {
        PresentShots::SetUp();
        // SDL reads the driver hint during video initialisation, so it must be set first.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        psx_video_settings_reset();
        present_cadence_reset();
        psx_video_telemetry_reset();
        sdl_window = psx_sdl_create_window("presenter", 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // The window has to go while the video subsystem is still up.
        game_window_close();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        psx_video_settings_reset();
        present_cadence_reset();
        psx_video_telemetry_reset();
        PresentShots::TearDown();
    }
};

TEST_F(SoftwarePresenter, TheTextureNeverShrinks)
{
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    EXPECT_EQ(sdl_texture_width, 640);
    EXPECT_EQ(sdl_texture_height, 576);
    std::vector<u32> small(368 * 240, 0xFF112233);
    software_present_frame(small.data(), 368, 240, 240, 1, 0);
    EXPECT_EQ(sdl_texture_width, 640);
    EXPECT_EQ(sdl_texture_height, 576);
    // Each dimension grows by itself: 1024 exceeds 640 and widens the texture, while 512 fits in
    // the 576 already there.
    std::vector<u32> wide(1024 * 512, 0xFF112233);
    software_present_frame(wide.data(), 1024, 512, 512, 0, 0);
    EXPECT_EQ(sdl_texture_width, 1024);
    EXPECT_EQ(sdl_texture_height, 576);
    // Asking for less than is already held succeeds and keeps the larger buffer.
    EXPECT_EQ(ensure_sdl_pixel_buf_capacity(16), 1);
    EXPECT_GE(sdl_pixel_buf_capacity, 640u * 576u);
}

// The present is bracketed on the latency ring: swap begin before it, swap end after it.
TEST_F(SoftwarePresenter, ThePresentStampsTheSwapOfTheFrameOnTheLatencyRing)
{
    // Starting from an empty ring makes entry 0 the frame begun here. The frame must begin before
    // the present, which stamps its times on that entry.
    latency_ring_clear();
    latency_ring_frame_begin();
    std::vector<u32> pic(320 * 240, 0xFF336699);
    software_present_frame(pic.data(), 320, 240, 240, 1, 0);
    LatencyRingEntry e{};
    ASSERT_TRUE(latency_ring_entry(0, &e));
    EXPECT_NE(e.swap_begin, 0u);
    EXPECT_GE(e.swap_begin, e.input);
    // Equal stamps are allowed, since the dummy driver can finish within one clock step.
    EXPECT_GE(e.swap_end, e.swap_begin);
    EXPECT_EQ(e.paced, 0u) << "pacing is the host frame's mark";
    latency_ring_clear();
}

TEST_F(SoftwarePresenter, EveryPresentReachesTheTelemetry)
{
    std::vector<u32> pic(320 * 240, 0xFF336699);
    for (int i = 0; i < 3; ++i) software_present_frame(pic.data(), 320, 240, 240, 1, 0);
    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.presents, 3u);
    EXPECT_EQ(snap.errors, 0u);
    EXPECT_EQ(snap.path, PSX_PRESENT_PATH_SDL);
    // These two are the 640 x 480 of the output, not the 320 x 240 picture handed in.
    EXPECT_EQ(snap.frame_sizes[2], 640);
    EXPECT_EQ(snap.frame_sizes[3], 480);
}

TEST_F(SoftwarePresenter, APresentShotIsThePresentedPicture)
{
    std::vector<u32> pic(320 * 240, 0xFF336699);
    const u32 seq = present_shot_seq();
    // The request only waits; the next software present writes the file before it returns, so the
    // result can be checked straight after.
    ASSERT_EQ(present_shot_request("shots/frame.png"), 1);
    software_present_frame(pic.data(), 320, 240, 240, 1, 0);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    const std::vector<u8> png = read_file(dir / "shots" / "frame.png");
    int w = 0;
    int h = 0;
    int n = 0;
    u8 *rgb = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    const u8 *centre = rgb + (240 * 640 + 320) * 3;
    EXPECT_EQ(centre[0], 0x33);
    EXPECT_EQ(centre[1], 0x66);
    EXPECT_EQ(centre[2], 0x99);
    stbi_image_free(rgb);
}

TEST_F(SoftwarePresenter, TheThirdSlowPresentSwitchesVsyncOff)
{
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    // Only durations above 250000 count, so after this call and two of 300000 the count is 2.
    software_present_note_duration_us(250000); // not slow: 250 ms exactly
    software_present_note_duration_us(300000);
    software_present_note_duration_us(300000);
    EXPECT_EQ(g_present_slow_count, 2u);
    EXPECT_EQ(g_present_vsync_disabled, 0);
    software_present_note_duration_us(300000);
    EXPECT_EQ(g_present_slow_count, 3u);
    EXPECT_EQ(g_present_vsync_disabled, 1);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    software_present_note_duration_us(300000);
    EXPECT_EQ(g_present_slow_count, 3u) << "no more counting once off";
}

// The candidate mode wins only if its size equals the desktop's and its rate equals the requested
// one. 120 Hz offered for 144 falls back to the desktop's 60, as does having no candidate.
TEST(ExclusiveMode, RequestedRefreshOnlyAtTheSameSize)
{
    const SDL_DisplayMode desktop{SDL_PIXELFORMAT_RGB888, 1920, 1080, 60, nullptr};
    const SDL_DisplayMode other_size{SDL_PIXELFORMAT_RGB888, 1280, 720, 144, nullptr};
    const SDL_DisplayMode same_size{SDL_PIXELFORMAT_RGB888, 1920, 1080, 144, nullptr};
    const SDL_DisplayMode near_rate{SDL_PIXELFORMAT_RGB888, 1920, 1080, 120, nullptr};
    EXPECT_EQ(psx_exclusive_mode_pick(&desktop, &other_size, 144).refresh_rate, 60);
    EXPECT_EQ(psx_exclusive_mode_pick(&desktop, &same_size, 144).refresh_rate, 144);
    EXPECT_EQ(psx_exclusive_mode_pick(&desktop, &near_rate, 144).refresh_rate, 60);
    EXPECT_EQ(psx_exclusive_mode_pick(&desktop, nullptr, 144).refresh_rate, 60);
}

TEST_F(SoftwarePresenter, FullscreenKeepsTheSavedWindowedGeometry)
{
    // Differs from the 640 x 480 the window was created with, so the saved geometry must come from
    // the window's current size.
    SDL_SetWindowSize(sdl_window, 800, 600);
    PsxWindowFullscreen state;
    psx_window_fullscreen_reset(&state);
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &state, PSX_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
    EXPECT_EQ(state.mode, 1);
    EXPECT_EQ(state.w, 800);
    EXPECT_EQ(state.h, 600);
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &state, PSX_FULLSCREEN_EXCLUSIVE), 0) << SDL_GetError();
    EXPECT_EQ(state.mode, 2);
    EXPECT_EQ(state.w, 800) << "leaving desktop fullscreen saves nothing";
    EXPECT_EQ(state.h, 600);
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &state, PSX_WINDOWED), 0) << SDL_GetError();
    EXPECT_EQ(state.mode, 0);
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &state, PSX_WINDOWED), 0);
    // An unknown mode or a null window is refused and leaves the state as it was; asking again for
    // the current mode succeeds.
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &state, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &state, 1), -1);
    EXPECT_EQ(state.mode, 0);
}

// The window as the next present leaves it (rows top first, 0xRRGGBB).
struct Shot {
    // A width of 0 marks a shot that failed. Check it before calling at(), which does no bounds
    // check.
    int w = 0, h = 0;
    std::vector<u32> rgb;
    u32 at(int x, int y) const { return rgb[static_cast<size_t>(y) * w + x]; }
};

Shot shot_of_present(const fs::path &dir, const std::vector<u32> &pic, int w, int h)
{
    Shot shot;
    if (present_shot_request("osd.png") != 1) return shot;
    software_present_frame(pic.data(), w, h, h, 1, 0);
    const std::vector<u8> png = read_file(dir / "osd.png");
    int n = 0;
    u8 *rgb = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &shot.w, &shot.h, &n, 3);
    // A fresh Shot, because the decoder may already have written a size into this one.
    if (!rgb) return Shot{};
    shot.rgb.resize(static_cast<size_t>(shot.w) * shot.h);
    for (size_t i = 0; i < shot.rgb.size(); ++i)
        shot.rgb[i] = u32{rgb[3 * i]} << 16 | u32{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    stbi_image_free(rgb);
    return shot;
}

// A message on the software picture: its dark box at the margin (8, 8), the picture elsewhere; with
// the fallback menu open over the picture the message stays on top of the menu.
TEST_F(SoftwarePresenter, TheOsdIsDrawnOverThePictureAndOverAnOpenMenu)
{
    host_osd_reset_for_tests();
    host_osd_push("Disc unavailable. Check files and choose again.", 60000);
    const std::vector<u32> pic(320 * 240, 0xFF336699);
    Shot shot = shot_of_present(dir, pic, 320, 240);
    ASSERT_EQ(shot.w, 640);
    // 47 characters wrap before "choose": lines of 33 and 13 characters, 536 x 44 at (8, 8).
    EXPECT_EQ(shot.at(8, 8), 0x202020u);
    // The last pixel inside the box: 8 + 536 - 1 = 543 across and 8 + 44 - 1 = 51 down. One pixel
    // further right is already picture.
    EXPECT_EQ(shot.at(8 + 33 * 16 + 7, 8 + 43), 0x202020u);
    EXPECT_EQ(shot.at(8 + 33 * 16 + 8, 8 + 43), 0x336699u) << "right of the box: the picture";
    EXPECT_EQ(shot.at(7, 7), 0x336699u);
    EXPECT_EQ(shot.at(320, 240), 0x336699u);

    psx_runtime_menu_init();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    shot = shot_of_present(dir, pic, 320, 240);
    // Menu and message are cleared before the assertion, which would leave the function on failure
    // and let them spill into later tests.
    psx_runtime_menu_close();
    host_osd_reset_for_tests();
    ASSERT_EQ(shot.w, 640);
    EXPECT_NE(shot.at(320, 240), 0x336699u) << "the menu covers the picture";
    EXPECT_NE(shot.at(7, 7), 0x336699u);
    // The same colour as without the menu, so the box is drawn after the menu and not dimmed by
    // it.
    EXPECT_EQ(shot.at(8, 8), 0x202020u) << "the message on top of the menu";
    EXPECT_EQ(shot.at(8 + 33 * 16 + 7, 8 + 43), 0x202020u);
}

} // namespace
