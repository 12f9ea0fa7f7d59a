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
// own and shows them in a box when the start is interactive and not headless. Prints
// "quillfern: start refused (<kind>)" and sets the exit origin "start_refused".
int refuse_start(const char *kind, const char *title, const std::string &message, int seq);

// Shows a warning (standard error, and a box unless headless or the window is hidden) and keeps
// it as the last warning.
void launcher_warning(const char *title, const std::string &text);
