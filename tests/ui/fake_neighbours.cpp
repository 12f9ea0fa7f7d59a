/*
 * Replaces the tray's and menu's neighbours (drive, rewind, save-state panel, netplay and clocks)
 * with functions that read and write one shared state. Tests set that state through fakes() and
 * set_roster(), run the code under test, then read back the counters and recorded calls. The
 * __wrap_ names follow the linker's --wrap option, which sends calls for a symbol to its __wrap_
 * version. Nothing locks the state.
 */
#include "tests/ui/fake_neighbours.h"

#include "ui/psx_host_menu.h"

namespace ui_test {

FakeNeighbours &fakes()
{
    static FakeNeighbours s_fakes;
    return s_fakes;
}

// Assigns over the one object, so references from fakes() stay valid.
void reset_fakes() { fakes() = FakeNeighbours{}; }

// Leaves counters, recorded selects and failing discs as they were.
void set_roster(std::vector<std::string> paths, int selected)
{
    fakes().paths = std::move(paths);
    fakes().selected = selected;
}

} // namespace ui_test

using ui_test::fakes;

extern "C" {

int __wrap_cdrom_disc_roster_count(void) { return static_cast<int>(fakes().paths.size()); }
int __wrap_cdrom_disc_selected(void) { return fakes().selected; }

const char *__wrap_cdrom_disc_roster_path(int i)
{
    // Discs count from 1. The returned pointer lasts only until the roster is replaced or reset.
    if (i < 1 || i > static_cast<int>(fakes().paths.size())) return nullptr;
    return fakes().paths[static_cast<size_t>(i - 1)].c_str();
}

// As the drive does: a bad number changes nothing; an image that does not open leaves no disc.
int __wrap_cdrom_disc_select(int i)
{
    // Recorded before the range check, so refused numbers are listed too.
    fakes().selects.push_back(i);
    if (i < 1 || i > static_cast<int>(fakes().paths.size())) return 0;
    if (fakes().failing.count(i)) {
        fakes().selected = 0;
        return 0;
    }
    fakes().selected = i;
    return 1;
}

void __wrap_debug_force_cd_reinsert(void) { ++fakes().reinserts; }

int __wrap_psx_rewind_discard_history(void)
{
    ++fakes().discards;
    // Hands back the count and clears it, so a second discard returns 0.
    const int dropped = fakes().rewind_snapshots;
    fakes().rewind_snapshots = 0;
    return dropped;
}

void __wrap_psx_savestate_menu_note_slots_changed(void) { ++fakes().slot_notices; }
int __wrap_psx_netplay_active(void) { return fakes().netplay; }
u64 __wrap_psx_get_cycle_count(void) { return fakes().cycles; }

int __wrap_psx_savestate_menu_needs_present(void) { return fakes().panel_needs_present; }
int __wrap_psx_rewind_needs_present(float *slide)
{
    if (slide) *slide = fakes().rewind_slide;
    return fakes().rewind_needs_present;
}
float __wrap_psx_rewind_slide(void) { return fakes().rewind_slide; }
u64 __wrap_psx_sdl_get_ticks(void) { return fakes().ticks; }

int __wrap_psx_rewind_overlay_image(const u32 **pixels, int *width, int *height)
{
    // An empty image means hidden: null pixels and zero sizes.
    const bool shown = !fakes().rewind_image.empty();
    *pixels = shown ? fakes().rewind_image.data() : nullptr;
    *width = shown ? fakes().rewind_width : 0;
    *height = shown ? fakes().rewind_height : 0;
    return shown;
}

int __wrap_psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height)
{
    // Unlike the rewind version, each out pointer may be null here.
    const bool shown = !fakes().panel_image.empty();
    if (pixels) *pixels = shown ? fakes().panel_image.data() : nullptr;
    if (width) *width = shown ? fakes().panel_width : 0;
    if (height) *height = shown ? fakes().panel_height : 0;
    return shown;
}

} // extern "C"
