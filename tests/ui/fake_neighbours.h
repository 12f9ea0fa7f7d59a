// What the disc tray, the fallback game menu and the on-screen display meet around them, faked for
// their tests: the link wraps the drive's roster, the rewind history and panel, the save-state
// panel, the netplay flag, the cycle counter and SDL's clock (see tests/ui/CMakeLists.txt), and
// these answer from one record a test sets.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace ui_test {

struct FakeNeighbours {
    // The drive's roster: image paths of discs 1..n, the discs whose image does not open, and the
    // mounted disc (0 for none).
    std::vector<std::string> paths;
    std::set<int> failing;
    int selected = 0;
    std::vector<int> selects; // every disc number the tray asked the drive to mount
    int reinserts = 0;

    int rewind_snapshots = 0; // dropped (and reported) at the next discard
    int discards = 0;
    int slot_notices = 0;
    int netplay = 0;
    u64 cycles = 0;

    // The save-state panel's picture: shown while non-empty; and whether it asks for presents.
    std::vector<u32> panel_image;
    int panel_width = 0, panel_height = 0;
    int panel_needs_present = 0;

    // The rewind panel: its picture (shown while non-empty), slide and present request.
    std::vector<u32> rewind_image;
    int rewind_width = 0, rewind_height = 0;
    float rewind_slide = 0.0f;
    int rewind_needs_present = 0;

    // SDL's millisecond clock.
    u64 ticks = 0;
};

FakeNeighbours &fakes();
// Everything back to a drive without a roster, nothing held, no netplay.
void reset_fakes();
// A roster of these image paths with disc `selected` mounted.
void set_roster(std::vector<std::string> paths, int selected);

} // namespace ui_test
