// The message boxes that tell a player why a start failed. A box wraps its text so that it fits
// the screen, and while it is open SIGINT, SIGTERM and SIGHUP end the program (with the box) as
// they would without one: a start that nobody answers can always be stopped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The columns a box's lines are wrapped to: narrow enough for an 800-pixel screen in the fonts
// X11 boxes use.
constexpr std::size_t kMessageBoxColumns = 72;

// The text with each line longer than columns broken at its last blank within the limit (a word
// longer than a whole line is cut at the limit). Line ends of the text stay; blanks at a break go.
std::string message_box_wrap(std::string_view text, std::size_t columns);

// Shows the box (flags: SDL's message box flags) and waits until the player closes it. Nothing is
// shown without a desktop (neither DISPLAY nor WAYLAND_DISPLAY set) or when SDL cannot open a box.
void show_message_box(unsigned flags, const char *title, const std::string &text);
