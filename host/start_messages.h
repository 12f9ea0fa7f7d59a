// How the shell tells the player that a start failed: warnings shown before the start gives up,
// and the refusal that ends it.
#pragma once

#include <string>

// The last warning shown to the player, and how many were shown (written by launcher_warning and
// by the launch checks that show their own box).
extern int s_player_message_seq;
extern std::string s_player_message_title;
extern std::string s_player_message_text;

// Reports a refused start and returns 1, the process's exit status. seq is s_player_message_seq
// as the caller read it before it might have shown a warning: when a warning was shown since, the
// refusal records that warning's title and text and shows nothing more; otherwise it records its
// own and shows them in a box when the start may show boxes (s_start_message_boxes). Prints
// "quillfern: start refused (<kind>)" and sets the exit origin "start_refused".
int refuse_start(const char *kind, const char *title, const std::string &message, int seq);

// Shows a warning (on standard error as one line, "<title>: <text>", and in a box when the start
// may show boxes) and keeps it as the last warning.
void launcher_warning(const char *title, const std::string &text);

// A message's text on one line: its lines joined by blanks, a paragraph that ends without a
// full stop, colon, exclamation or question mark closed with a full stop.
std::string start_message_line(const std::string &text);

// A box with the text when the start may show boxes (s_start_message_boxes); else nothing.
void show_start_message_box(const char *title, const std::string &text);
