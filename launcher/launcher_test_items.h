// Where the screens drew the items an outside test clicks: with TALVIK_TEST_ITEM_LOG naming a file,
// each call appends "item <id> <frame> <x> <y> <w> <h>" for Dear ImGui's last item, in window
// coordinates, so that a test driving the real program with X input finds its targets. Off (the
// variable unset or empty), a call costs one branch. Main thread only.
#pragma once

// Logs the last item under id; needs a current Dear ImGui frame.
void launcher_test_item_log(const char *id);
// Logs the current window (its outer rectangle) under id, in the same form.
void launcher_test_window_log(const char *id);
