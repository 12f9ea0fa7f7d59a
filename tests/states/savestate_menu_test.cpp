// The save-state and replay panel's model and rasteriser: golden images of its forms (compressed
// ARGB under tests/fixtures/savestate_menu; PSX_UPDATE_GOLDEN=1 rewrites them) and pixel checks at
// the places and in the colours of the layout, with the slots' thumbnails, dates and names answered
// by a counting fake (the link wraps the slot readers and the runtime menu model's renderer).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "input/host_keymap.h"
#include "menu_image.h"
#include "platform/standin_calls.h"
#include "states/psx_savestate_menu.h"
#include "states/savestate.h"

namespace fs = std::filesystem;
using menu_image::at;
using menu_image::has_text;

namespace {

// Colours are 0xAARRGGBB with full alpha, as the panel's buffer holds them: kGold is red FF, green
// D2, blue 4D. They are compared exactly, so a one-step change in a drawn shade fails the pixel
// checks.
constexpr u32 kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kGold = 0xFFFFD24Du, kLight = 0xFFE2E5EBu;
constexpr u32 kGrey = 0xFF7F8796u, kKeys = 0xFFB8BDC8u, kCardSelected = 0xFF2B2830u, kCard = 0xFF191D27u;
constexpr u32 kCardBorder = 0xFF303746u, kEmptyFill = 0xFF242A35u, kEmptyBorder = 0xFF3A4352u;
constexpr u32 kPlaceholder = 0xFF707887u, kDisc = 0xFFE8262Au, kNoticeBand = 0xFF3A3218u;
constexpr u32 kDateSelected = 0xFFFFFFFFu, kDate = 0xFFB2B8C2u;

// What the fakes below answer. A slot missing from a map means that its reader reports failure,
// and the counters let a test tell a redraw that went back to the slots from one that did not.
struct Slots {
    std::map<int, std::vector<u32>> thumbs;      // save-state thumbnails
    std::map<int, long long> mtimes;             // save-state file times
    std::map<int, std::string> names;            // replays that read cleanly
    std::map<int, std::vector<u32>> replay_thumbs;
    int thumb_reads = 0, info_reads = 0, mtime_reads = 0;
    std::string folder;
    int runtime_renders = 0;
    // Overwritten at each render, so after several renders it speaks for the last one only.
    bool runtime_saw_background = false;
};

// One object serves both the C fakes and the tests. It is built on first use, and SetUp assigns a
// fresh value over it so that nothing carries from case to case.
Slots &slots()
{
    static Slots s;
    return s;
}

// Red grows with x and green with y, so a sample taken one texel off shows up as a different
// colour. With seed 0x40 and alpha 0x12, texel (10, 5) is 0x12540A40: 20 + 0x40 gives red 0x54,
// and 10 gives green 0x0A. Red wraps past 0xFF, and blue is the bare seed.
std::vector<u32> gradient(u32 seed, u32 alpha)
{
    std::vector<u32> p(128 * 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) p[y * 128 + x] = alpha << 24 | ((x * 2 + seed) & 0xFF) << 16 | ((y * 2) & 0xFF) << 8 | seed;
    return p;
}

} // namespace

extern "C" {
// The read is counted before the checks, so an empty slot costs one too. That is why a full reread
// counts 12 even when only two slots have pictures.
int __wrap_savestate_read_thumb(int slot, u32 *pixels, int width, int height)
{
    ++slots().thumb_reads;
    if (width != 128 || height != 96) return 0;
    auto it = slots().thumbs.find(slot);
    if (it == slots().thumbs.end()) return 0;
    // The whole vector is copied, so a stored thumbnail must hold exactly 128 x 96 pixels, the
    // size checked above.
    std::memcpy(pixels, it->second.data(), it->second.size() * 4);
    return 1;
}
int __wrap_savestate_slot_mtime(int slot, long long *out)
{
    ++slots().mtime_reads;
    auto it = slots().mtimes.find(slot);
    if (it == slots().mtimes.end()) return 0;
    *out = it->second;
    return 1;
}
int __wrap_replay_session_slot_info(int slot, char *name, size_t size, u32 *thumb)
{
    ++slots().info_reads;
    // Cleared before the lookup, so a replay that has a name but no picture still succeeds with a
    // fully transparent thumbnail. The second replay of replays_scene takes this path and is drawn
    // as a disc.
    if (thumb) std::memset(thumb, 0, 128 * 96 * 4);
    auto it = slots().names.find(slot);
    if (it == slots().names.end()) return 0;
    std::snprintf(name, size, "%s", it->second.c_str());
    auto t = slots().replay_thumbs.find(slot);
    if (thumb && t != slots().replay_thumbs.end()) std::memcpy(thumb, t->second.data(), t->second.size() * 4);
    return 1;
}
int __wrap_replay_session_slot_path(int slot, char *out, size_t size)
{
    // Slots count from 0 and file names from 1: slot 0 is r01.qfrnpl and slot 11 is r12.qfrnpl.
    // The pattern must stay the same as in the fixture's replay_file, or the panel will not find
    // the files made there.
    if (slot < 0 || slot >= 12) return 0;
    std::snprintf(out, size, "%s/r%02d.qfrnpl", slots().folder.c_str(), slot + 1);
    return 1;
}
void __wrap_talvik_runtime_ui_render_argb8888(TalvikRuntimeUi *, u32 *pixels, int width, int height, int stride)
{
    ++slots().runtime_renders;
    // The first and last pixels stand for the whole buffer. The marker written to pixels[0] below
    // would still be there at the next call if the panel did not clear first, and this would then
    // turn false.
    slots().runtime_saw_background = pixels[0] == kBackground && pixels[640 * 480 - 1] == kBackground;
    standin_record("talvik_runtime_ui_render_argb8888",
                   standin_join({std::to_string(width), std::to_string(height), std::to_string(stride)}));
    pixels[0] = 0xFF123456u;
}
}

namespace {

class SavestateMenu : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // The panel's dates are compared as text, so the zone is fixed: 1700000000 must read
        // 2023-11-14 22:13 on whatever machine runs the test. tzset makes the C library pick up
        // the change.
        setenv("TZ", "UTC", 1);
        tzset();
        dir = fs::current_path() / "menu";
        fs::remove_all(dir);
        fs::create_directories(dir);
        // This empties the folder name as well, so the folder has to be set after it.
        slots() = Slots{};
        slots().folder = dir.string();
        host_keymap_load(nullptr);
        psx_savestate_menu_reset_for_tests();
        standin_calls_reset();
    }
    void TearDown() override
    {
        psx_savestate_menu_reset_for_tests();
        fs::remove_all(dir);
    }
    // A replay slot file with a modification time (the panel's date and its "file exists").
    void replay_file(int slot, long long mtime)
    {
        char name[32];
        std::snprintf(name, sizeof name, "r%02d.qfrnpl", slot + 1);
        // The temporary stream is closed at the end of this statement. The time is set only
        // afterwards, because a later flush would replace it with the current time.
        std::ofstream(dir / name) << "replay";
        // The first entry is the access time and the second the modification time.
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    }
    void states_scene()
    {
        // The low alpha is deliberate: the panel must draw this thumbnail opaque all the same.
        // Slot 2 is left without data and gives the NEW card.
        slots().thumbs[0] = gradient(0x40, 0x12);
        slots().thumbs[1] = gradient(0x90, 0xFF);
        slots().mtimes[0] = 1700000000;
        slots().mtimes[1] = 1700003600;
        psx_savestate_menu_set_state(1, 1);
    }
    void replays_scene()
    {
        // The two bytes C2 B7 are one UTF-8 middle dot, which the panel shows as a hyphen. The
        // three visible cards cover three cases: a name with a picture, a name with only a file,
        // and nothing at all.
        slots().names[0] = "Game \xC2\xB7 1:05 \xC2\xB7 2023-11-14 22:13";
        slots().replay_thumbs[0] = gradient(0x20, 0xFF);
        replay_file(0, 1700000000);
        slots().names[1] = "Power-on run";
        replay_file(1, 1700007200);
        psx_savestate_menu_set_replays(1);
        psx_savestate_menu_set_state(1, 0);
    }
};

// Compares the image with its golden (or writes it with PSX_UPDATE_GOLDEN=1).
void expect_golden(const u32 *img, const char *name)
{
    const fs::path path = fs::path(PSX_TEST_FIXTURES_DIR) / "savestate_menu" / (std::string(name) + ".argb.z");
    const uLong bytes = 640 * 480 * 4;
    const char *update = std::getenv("PSX_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) {
        // compressBound gives the worst-case size. packed_size goes in as the room available and
        // comes back as the bytes used, and only those are written.
        std::vector<Bytef> packed(compressBound(bytes));
        uLongf packed_size = packed.size();
        ASSERT_EQ(compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef *>(img), bytes, 9), Z_OK);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(packed.data()), static_cast<std::streamsize>(packed_size));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden " << path;
    const std::string packed((std::istreambuf_iterator<char>(in)), {});
    std::vector<u32> golden(640 * 480);
    // Goes in as the capacity of golden, 640 x 480 x 4 = 1228800 bytes, and comes back as the
    // length unpacked.
    uLongf size = bytes;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(golden.data()), &size, reinterpret_cast<const Bytef *>(packed.data()),
                         packed.size()),
              Z_OK);
    // A shorter image would unpack without an error and leave the tail of golden at zero, so the
    // length is checked separately.
    ASSERT_EQ(size, bytes);
    // The whole image is scanned, but only the first mismatch is kept, since the counter is 0 just
    // once. Index 2000 is reported as (80, 3): 2000 = 3 x 640 + 80.
    int differing = 0, first = -1;
    for (int i = 0; i < 640 * 480; ++i)
        if (golden[i] != img[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0) << name << ": first difference at (" << first % 640 << ", " << first / 640 << ")";
}

// ---- Golden images ----

TEST_F(SavestateMenu, GoldenStatesModeWithTwoThumbnailsAndANewSlot)
{
    states_scene();
    expect_golden(menu_image::image(), "states");
}

TEST_F(SavestateMenu, GoldenReplaysModeWithANameADatePowerOnAndEmpty)
{
    replays_scene();
    expect_golden(menu_image::image(), "replays");
}

TEST_F(SavestateMenu, GoldenNoticeAndUnavailable)
{
    replays_scene();
    psx_savestate_menu_set_notice("Replay exported to the saves/replays folder");
    expect_golden(menu_image::image(), "notice");
    // Drops the notice and the replays mode, so that the second image starts from a fresh panel in
    // states mode, where the unavailable text is shown.
    psx_savestate_menu_reset_for_tests();
    states_scene();
    psx_savestate_menu_set_unavailable("SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE");
    expect_golden(menu_image::image(), "unavailable");
}

TEST_F(SavestateMenu, GoldenRuntimePageInItsThreeForms)
{
    const struct {
        int swapped, available;
        const char *name;
    } forms[] = {{0, 0, "runtime_unavailable"}, {1, 1, "runtime_port2"}, {0, 1, "runtime_port1"}};
    for (const auto &f : forms) {
        psx_savestate_menu_set_runtime_settings(1, f.swapped, f.available);
        expect_golden(menu_image::image(), f.name);
    }
}

// ---- The layout ----

TEST_F(SavestateMenu, BandsCardsAndTheSelection)
{
    states_scene();
    const u32 *img = menu_image::image();
    // The top band covers rows 0 to 60 and the bottom one rows 410 to 479. The two checks after
    // the loop take the first background row below and the last one above.
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{0, 0}, {639, 0}, {0, 60}, {639, 60}, {0, 410}, {639, 479}, {10, 470}})
        EXPECT_EQ(at(img, x, y), kBand) << x << "," << y;
    EXPECT_EQ(at(img, 0, 61), kBackground);
    EXPECT_EQ(at(img, 10, 409), kBackground);
    for (int k = 0; k < 3; ++k) {
        // Cards start at rows 58, 172 and 286 and span x 28 to 611 and 108 rows, which leaves 6
        // rows between them. The first one begins inside the top band, so its border shows there
        // only if cards are painted after the band.
        const int y0 = 58 + 114 * k;
        const bool selected = k == 1;
        SCOPED_TRACE(k);
        EXPECT_EQ(at(img, 28, y0 + 50), selected ? kGold : kCardBorder);
        EXPECT_EQ(at(img, 611, y0 + 107), selected ? kGold : kCardBorder);
        EXPECT_EQ(at(img, 300, y0), selected ? kGold : kCardBorder);
        EXPECT_EQ(at(img, 40, y0 + 100), selected ? kCardSelected : kCard);
        EXPECT_EQ(at(img, 27, y0 + 50), kBackground);
        EXPECT_EQ(at(img, 612, y0 + 50), kBackground);
        char label[32];
        std::snprintf(label, sizeof label, "SLOT %02d", k + 1);
        EXPECT_TRUE(has_text(img, 46, y0 + 18, label, selected ? kGold : kLight));
    }
    EXPECT_TRUE(has_text(img, 524, 58 + 114 + 82, "SELECT", kGold));
    EXPECT_TRUE(has_text(img, 24, 14, "SAVE STATES", kGold, 2));
    EXPECT_TRUE(has_text(img, 330, 42, "TAB / L1 R1: REPLAYS", kGrey));
    EXPECT_TRUE(has_text(img, 330, 16, "F7 MENU", kKeys));
    EXPECT_TRUE(has_text(img, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kKeys));
}

TEST_F(SavestateMenu, ScaleTwoTextIsTwoByTwoBlocksSixteenPixelsApart)
{
    states_scene();
    const u32 *img = menu_image::image();
    const u8 *s = font8_glyph('S');
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            // Bit 0 of a glyph row is its leftmost pixel. Unset bits are checked as well, so a
            // glyph that is too thick fails just as a broken one does.
            const bool set = (s[row] >> col) & 1u;
            // d walks the 2 x 2 block: d % 2 is the column and d / 2 the row inside it.
            for (int d = 0; d < 4; ++d)
                EXPECT_EQ(at(img, 24 + 2 * col + d % 2, 14 + 2 * row + d / 2) == kGold, set) << col << "," << row;
        }
    EXPECT_TRUE(has_text(img, 24 + 16, 14, "A", kGold, 2));
}

TEST_F(SavestateMenu, ThumbnailsAreSampledNearestWithAlphaForced)
{
    states_scene();
    const u32 *img = menu_image::image();
    const std::vector<u32> &t = slots().thumbs[0];
    const int y0 = 58;
    // The 128 x 96 source is stretched to 136 x 102 with truncating integer division. The last
    // column gives 135 * 128 / 136 = 127 and the last row 101 * 96 / 102 = 95, so the corners hit
    // the source's corners without reading past them.
    for (const auto &[col, row] : std::vector<std::pair<int, int>>{{0, 0}, {135, 101}, {67, 51}, {17, 13}, {100, 80}})
        EXPECT_EQ(at(img, 146 + col, y0 + 3 + row), 0xFF000000u | t[(row * 96 / 102) * 128 + col * 128 / 136])
            << col << "," << row;
    EXPECT_EQ(at(img, 145, y0 + 3), kCard) << "left of the thumbnail";
    EXPECT_EQ(at(img, 282, y0 + 3), kCard) << "right of it";
    const int y2 = 58 + 2 * 114; // slot 3 has no thumbnail
    EXPECT_EQ(at(img, 146, y2 + 3), kEmptyBorder);
    EXPECT_EQ(at(img, 281, y2 + 104), kEmptyBorder);
    EXPECT_EQ(at(img, 150, y2 + 10), kEmptyFill);
    EXPECT_TRUE(has_text(img, 197, y2 + 46, "NEW", kPlaceholder));
    EXPECT_TRUE(has_text(img, 306, y2 + 42, "NEW SLOT", kDate));
    // The second slot's time is 3600 seconds later, hence 23:13, and it takes the brighter colour
    // because it is selected.
    EXPECT_TRUE(has_text(img, 306, 58 + 42, "2023-11-14 22:13", kDate));
    EXPECT_TRUE(has_text(img, 306, 58 + 114 + 42, "2023-11-14 23:13", kDateSelected));
}

TEST_F(SavestateMenu, ReplayCardsShowNameDateEmptyAndThePowerOnDisc)
{
    replays_scene();
    const u32 *img = menu_image::image();
    EXPECT_TRUE(has_text(img, 24, 14, "REPLAYS", kGold, 2));
    EXPECT_TRUE(has_text(img, 330, 42, "TAB / L1 R1: STATES", kGrey));
    EXPECT_TRUE(has_text(img, 46, 58 + 18, "REPLAY 01", kGold));
    // Names are drawn in capitals with the middle dots turned into hyphens, so "Game" is looked
    // for as "GAME".
    EXPECT_TRUE(has_text(img, 306, 58 + 22, "GAME - 1:05 - 2023-11-14 22:13", kLight));
    EXPECT_TRUE(has_text(img, 306, 58 + 42, "2023-11-14 22:13", kDateSelected));
    const int y1 = 58 + 114;
    // The disc sits at the middle of the 136 x 102 picture area, 146 + 68 = 214 across and 3 + 51
    // = 54 down. Its radius is 12, so the points 12 away belong to it and those 13 away do not.
    EXPECT_EQ(at(img, 214, y1 + 54), kDisc);
    EXPECT_EQ(at(img, 214 + 12, y1 + 54), kDisc);
    EXPECT_EQ(at(img, 214, y1 + 54 - 12), kDisc);
    EXPECT_EQ(at(img, 214 + 9, y1 + 54 + 8), kEmptyFill) << "81 + 64 is beyond the radius";
    EXPECT_EQ(at(img, 214 + 13, y1 + 54), kEmptyFill);
    // 7200 seconds after 22:13 crosses midnight, so the day changes too.
    EXPECT_TRUE(has_text(img, 306, y1 + 42, "2023-11-15 00:13", kDate));
    const int y2 = 58 + 228;
    EXPECT_TRUE(has_text(img, 197, y2 + 46, "---", kPlaceholder));
    EXPECT_TRUE(has_text(img, 306, y2 + 42, "EMPTY", kDate));
    EXPECT_TRUE(has_text(img, 32, 454, "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC", kKeys));
}

TEST_F(SavestateMenu, AReplayThumbnailCountsOnlyWithAlpha)
{
    replays_scene();
    // The colours stay and only the alpha goes, which shows that the panel judges by alpha and not
    // by whether the pixels are zero.
    slots().replay_thumbs[0] = gradient(0x20, 0x00);
    psx_savestate_menu_note_slots_changed();
    const u32 *img = menu_image::image();
    EXPECT_EQ(at(img, 214, 58 + 54), kDisc) << "a transparent first pixel: no thumbnail, the file exists";
}

TEST_F(SavestateMenu, HintBarIconsAtTheirOffsets)
{
    replays_scene();
    const u32 *img = menu_image::image();
    const u32 cross = 0xFF5FA8FFu, circle = 0xFFFF6B6Bu, triangle = 0xFF5FE0B0u, square = 0xFFFF7EB6u, dpad = 0xFFD7DCE6u;
    // Each step of the two diagonals is a 2 x 2 block, so the pixel one right and one down of the
    // first diagonal is coloured as well, even at the last step.
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(at(img, 136 + i, 428 + i), cross) << i;
        EXPECT_EQ(at(img, 137 + i, 429 + i), cross) << "2 x 2 blocks " << i;
        EXPECT_EQ(at(img, 146 - i, 428 + i), cross) << i;
    }
    // The ring is centred on (479, 433): distances 7 and 8 are coloured, while 5 and 9 are not.
    EXPECT_EQ(at(img, 479, 433), kBand) << "the circle's hole";
    EXPECT_EQ(at(img, 479, 426), circle);
    EXPECT_EQ(at(img, 479 + 8, 433), circle);
    EXPECT_EQ(at(img, 479 + 9, 433), kBand);
    EXPECT_EQ(at(img, 479 + 5, 433), kBand) << "radius 5 is hole";
    EXPECT_EQ(at(img, 352 + 9, 427), triangle);
    EXPECT_EQ(at(img, 352 + 3, 439), triangle);
    EXPECT_EQ(at(img, 352 + 9, 439), triangle);
    EXPECT_EQ(at(img, 352 + 9, 433), kBand);
    // The outline runs from x 233 to 245 and from row 427 to 439. Two pixels in from the corner
    // are still coloured, and the third already shows the band.
    EXPECT_EQ(at(img, 230 + 3, 427), square);
    EXPECT_EQ(at(img, 230 + 4, 428), square);
    EXPECT_EQ(at(img, 230 + 15, 439), square);
    EXPECT_EQ(at(img, 230 + 5, 429), kBand) << "a two-pixel outline";
    // Opposite corners of the upright bar and then of the level bar are checked, followed by one
    // pixel just outside each.
    EXPECT_EQ(at(img, 32 + 7, 426), dpad);
    EXPECT_EQ(at(img, 32 + 11, 440), dpad);
    EXPECT_EQ(at(img, 32 + 2, 431), dpad);
    EXPECT_EQ(at(img, 32 + 16, 435), dpad);
    EXPECT_EQ(at(img, 32 + 2, 430), kBand);
    EXPECT_EQ(at(img, 32 + 6, 426), kBand);
    EXPECT_TRUE(has_text(img, 56, 428, "SLOT", kLight));
    EXPECT_TRUE(has_text(img, 156, 428, "PLAY", kLight));
    EXPECT_TRUE(has_text(img, 254, 428, "EXPORT", kLight));
    EXPECT_TRUE(has_text(img, 376, 428, "DELETE", kLight));
    EXPECT_TRUE(has_text(img, 494, 428, "BACK", kLight));
    // States mode has no delete action, so the circle and its BACK label move left into the
    // triangle's place. The image has to be fetched again after the change.
    psx_savestate_menu_set_replays(0);
    img = menu_image::image();
    EXPECT_EQ(at(img, 352 + 9, 426), circle) << "in states mode the circle sits at 352";
    EXPECT_TRUE(has_text(img, 376, 428, "BACK", kLight));
    EXPECT_TRUE(has_text(img, 156, 428, "LOAD", kLight));
    EXPECT_TRUE(has_text(img, 254, 428, "SAVE", kLight));
}

TEST_F(SavestateMenu, TheFirstVisibleSlotFollowsTheSelection)
{
    // The selection is kept in the middle of the three cards where possible: first is selected -
    // 1, held between 0 and 9. Selecting 5 shows 05-07, while 0 and 11 meet the two ends.
    const struct {
        int selected;
        const char *range;
        int first;
    } cases[] = {{0, "01-03 / 12", 0}, {11, "10-12 / 12", 9}, {5, "05-07 / 12", 4}, {1, "01-03 / 12", 0}, {10, "10-12 / 12", 9}};
    for (const auto &c : cases) {
        psx_savestate_menu_set_state(1, c.selected);
        const u32 *img = menu_image::image();
        EXPECT_TRUE(has_text(img, 24, 42, c.range, kGrey)) << c.range;
        char label[32];
        std::snprintf(label, sizeof label, "SLOT %02d", c.first + 1);
        EXPECT_TRUE(has_text(img, 46, 58 + 18, label, c.first == c.selected ? kGold : kLight)) << c.range;
    }
}

TEST_F(SavestateMenu, NamesAreCutAt36AndShownInTheFont)
{
    // A character the font lacks becomes one question mark however many bytes it has. The limit is
    // 36: a name of exactly 36 stays whole, and the 37th character is replaced by two dots. The
    // first literal is split because B would otherwise be read as part of the hex escape.
    const struct {
        const char *name;
        const char *shown;
    } cases[] = {
        {"A\xC2\xB7" "B", "A-B"},
        {"caf\xC3\xA9 \xE2\x98\x83", "caf? ?"},
        {"123456789012345678901234567890123456", "123456789012345678901234567890123456"},
        {"1234567890123456789012345678901234567", "123456789012345678901234567890123456.."},
    };
    for (const auto &c : cases) {
        char out[64];
        psx_savestate_menu_display_name(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.shown);
    }
    // 37 middle dots take 74 bytes, so a cut by bytes would leave 18 characters instead of 36.
    std::string dots;
    for (int i = 0; i < 37; ++i) dots += "\xC2\xB7";
    char out[64];
    psx_savestate_menu_display_name(dots.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(36, '-') + "..") << "characters, not bytes, are counted";
    replays_scene();
    slots().names[0] = "1234567890123456789012345678901234567";
    psx_savestate_menu_note_slots_changed();
    EXPECT_TRUE(has_text(menu_image::image(), 306, 58 + 22, "123456789012345678901234567890123456..", kLight));
}

TEST_F(SavestateMenu, NoticeBandAndUnavailableText)
{
    replays_scene();
    psx_savestate_menu_set_notice("Replay deleted");
    const u32 *img = menu_image::image();
    // The notice band covers rows 446 to 470; the rows just outside keep the bottom band's colour.
    EXPECT_EQ(at(img, 0, 446), kNoticeBand);
    EXPECT_EQ(at(img, 639, 470), kNoticeBand);
    EXPECT_EQ(at(img, 0, 445), kBand);
    EXPECT_EQ(at(img, 0, 471), kBand);
    EXPECT_TRUE(has_text(img, 32, 454, "Replay deleted", kGold));
    // Both texts want the same place. The unavailable text belongs to states mode only, so it is
    // stored here but not drawn until the mode changes.
    psx_savestate_menu_set_unavailable("SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE");
    img = menu_image::image();
    EXPECT_TRUE(has_text(img, 32, 454, "Replay deleted", kGold)) << "replays mode keeps the notice";
    psx_savestate_menu_set_replays(0);
    img = menu_image::image();
    EXPECT_TRUE(has_text(img, 32, 454, "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE", kGold));
    EXPECT_EQ(at(img, 0, 446), kBand) << "the unavailable text has no band";
    int open = 0, slot = -1, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(unavailable, 1);
}

TEST_F(SavestateMenu, ACleanFrameReadsNothingAndADirtyOneRereadsTheTwelveSlots)
{
    states_scene();
    menu_image::image();
    EXPECT_EQ(slots().thumb_reads, 12);
    // Dates are read only for the three visible cards, while thumbnails are read for all twelve
    // slots.
    EXPECT_EQ(slots().mtime_reads, 3);
    // Zeroes the counters but keeps the pictures and times. The total of 12 below therefore also
    // proves that the unchanged frame drawn next added no reads.
    slots() = Slots{slots().thumbs, slots().mtimes, {}, {}, 0, 0, 0, dir.string()};
    menu_image::image();
    psx_savestate_menu_set_notice("");
    psx_savestate_menu_set_state(1, 1);
    menu_image::image();
    EXPECT_EQ(slots().thumb_reads, 12) << "set_state while open marks dirty";
    slots().thumb_reads = 0;
    menu_image::image();
    EXPECT_EQ(slots().thumb_reads, 0) << "a clean frame reads nothing";
    psx_savestate_menu_note_slots_changed();
    menu_image::image();
    EXPECT_EQ(slots().thumb_reads, 12);
}

TEST_F(SavestateMenu, DirtyRules)
{
    states_scene();
    // The first draw uses up whatever was pending, so the count that comes back belongs to the
    // change alone: 12 if it marked the panel dirty, 0 if not.
    auto reads_after = [](const std::function<void()> &change) {
        menu_image::image();
        slots().thumb_reads = 0;
        change();
        menu_image::image();
        return slots().thumb_reads;
    };
    const std::string long_text(120, 'n');
    psx_savestate_menu_set_notice(long_text.c_str());
    EXPECT_EQ(reads_after([&] { psx_savestate_menu_set_notice((std::string(95, 'n') + "different tail").c_str()); }), 0)
        << "the first 95 characters decide";
    // 94 characters against the 95 kept is a real difference, so this one redraws.
    EXPECT_EQ(reads_after([&] { psx_savestate_menu_set_notice(std::string(94, 'n').c_str()); }), 12);
    EXPECT_EQ(reads_after([] { psx_savestate_menu_set_replays(0); }), 0);
    EXPECT_EQ(reads_after([] { psx_savestate_menu_set_unavailable("X"); }), 12);
    EXPECT_EQ(reads_after([] { psx_savestate_menu_set_unavailable("X"); }), 0);
    psx_savestate_menu_set_state(0, 1);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    // The outputs start with values other than null and zero, to show that the call clears them
    // itself when the panel is closed. The pointer is never followed.
    const u32 *pixels = reinterpret_cast<const u32 *>(1);
    int w = 1, h = 1;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // Closing twice must not get in the way of the next opening.
    psx_savestate_menu_set_state(0, 1);
    psx_savestate_menu_set_state(1, 1);
    slots().thumb_reads = 0;
    menu_image::image();
    EXPECT_EQ(slots().thumb_reads, 12) << "opening redraws";
    psx_savestate_menu_set_state(0, 1);
    psx_savestate_menu_set_state(0, 1);
    psx_savestate_menu_set_runtime_settings(1, 0, 1);
    slots().thumb_reads = 0;
    menu_image::image();
    EXPECT_EQ(slots().thumb_reads, 0) << "the runtime page reads no slots";
    // A slot past the end is held to the last one, so 25 becomes 11. The getter below is also
    // asked for the slot alone, with null for the other outputs.
    psx_savestate_menu_set_state(1, 25);
    int slot = 0;
    psx_savestate_menu_get_state(nullptr, &slot, nullptr);
    EXPECT_EQ(slot, 11);
}

TEST_F(SavestateMenu, TheRuntimePageWinsAndAMenuModelRendersEveryCall)
{
    states_scene();
    psx_savestate_menu_set_runtime_settings(1, 1, 1);
    const u32 *img = menu_image::image();
    EXPECT_TRUE(has_text(img, 24, 16, "RUNTIME SETTINGS", kGold, 2));
    EXPECT_TRUE(has_text(img, 360, 158, "PORT 2", kGold, 2));
    EXPECT_TRUE(has_text(img, 480, 20, "F1 MENU", kKeys));
    EXPECT_TRUE(has_text(img, 58, 284, "CTRL+F6 QUICK SWAP", kLight));
    // The frame at this point is gold while the runtime settings are available and grey when they
    // are not, as the next form shows.
    EXPECT_EQ(at(img, 36, 124), kGold);
    EXPECT_EQ(at(img, 100, 200), 0xFF202631u);
    psx_savestate_menu_set_runtime_settings(1, 0, 0);
    img = menu_image::image();
    EXPECT_TRUE(has_text(img, 296, 158, "UNAVAILABLE", 0xFFFF6B6Bu, 2));
    EXPECT_EQ(at(img, 36, 124), 0xFF596171u);
    psx_savestate_menu_set_runtime_settings(1, 0, 1);
    img = menu_image::image();
    EXPECT_TRUE(has_text(img, 360, 158, "PORT 1", kGold, 2));
    EXPECT_TRUE(has_text(img, 58, 236, "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1", kGrey));

    int model = 0;
    // The fake renderer ignores its model argument, so the address of an int is enough as a handle
    // that is not null.
    psx_savestate_menu_set_runtime_ui(reinterpret_cast<TalvikRuntimeUi *>(&model));
    // Nothing changes between these calls, yet each must render: the panel cannot tell whether the
    // model has changed, so the clean-frame shortcut does not apply here.
    for (int i = 0; i < 3; ++i) {
        img = menu_image::image();
        EXPECT_EQ(img[0], 0xFF123456u);
    }
    EXPECT_EQ(slots().runtime_renders, 3);
    EXPECT_TRUE(slots().runtime_saw_background) << "cleared to the background before each render";
    // The last number is the stride in bytes, 640 pixels x 4 = 2560.
    EXPECT_EQ(standin_calls_named("talvik_runtime_ui_render_argb8888")[0].args, "640, 480, 2560");
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
}

} // namespace
