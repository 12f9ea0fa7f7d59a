// Where the screens drew the items an outside test clicks, and what some of them read: with
// TALVIK_TEST_ITEM_LOG naming a file, each call appends "item <id> <frame> <x> <y> <w> <h>" (or
// "text <id> <frame> <x> <y> <w> <h> <text>") for Dear ImGui's last item, in window coordinates, so
// that a test driving the real program with X input finds its targets and reads the words a player
// sees. Off (the variable unset or empty), a call costs one branch. Main thread only.
#pragma once

// Logs the last item under id; needs a current Dear ImGui frame.
void launcher_test_item_log(const char *id);
// Logs the current window (its outer rectangle) under id, in the same form.
void launcher_test_window_log(const char *id);
// Logs the last item under id (which holds no space) with the text it drew; a line break in the
// text is written as "\n" and a backslash as "\\", so that one entry stays one line.
void launcher_test_text_log(const char *id, const char *text);
