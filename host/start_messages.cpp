/*
 * Shows start problems to the player and records them for a refused start. launcher_warning stores
 * its message and raises the sequence number; refuse_start compares that number with the one its
 * caller passes in, to tell whether a more specific message has already been shown.
 */
#include "host/start_messages.h"

#include <cstdio>

#include <SDL2/SDL.h>

#include "debug/crash_trace.h"
#include "host/message_box.h"
#include "host/run_modes.h"
#include "host/start_refusal.h"

int s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

namespace {

bool ends_a_sentence(char c) { return c == '.' || c == ':' || c == '!' || c == '?'; }

} // namespace

// Joins the lines with spaces and turns a blank line into a sentence break: "No disc", a blank
// line and "Insert one" become "No disc. Insert one". After a full stop, colon, exclamation or
// question mark no extra stop is added, and leading blank lines leave nothing.
std::string start_message_line(const std::string &text)
{
    std::string line;
    bool paragraph = false;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(at, end - at);
        at = end + 1;
        if (piece.empty()) {
            paragraph = true;
            continue;
        }
        if (!line.empty()) line += paragraph && !ends_a_sentence(line.back()) ? ". " : " ";
        line += piece;
        paragraph = false;
    }
    return line;
}

void show_start_message_box(const char *title, const std::string &text)
{
    if (s_start_message_boxes) show_message_box(SDL_MESSAGEBOX_WARNING, title ? title : "", text);
}

int refuse_start(const char *kind, const char *title, const std::string &message, int seq)
{
    // An unchanged number means no warning came in between, so this message is recorded and shown.
    // Otherwise the stored warning becomes the recorded reason and no second box appears.
    if (seq == s_player_message_seq) {
        psx_start_refusal_set(kind, title, message.c_str());
        show_start_message_box(title, message);
    } else {
        psx_start_refusal_set(kind, s_player_message_title.c_str(), s_player_message_text.c_str());
    }
    std::fprintf(stderr, "quillfern: start refused (%s)\n", kind ? kind : "");
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
}

void launcher_warning(const char *title, const std::string &text)
{
    const char *shown_title = title ? title : "";
    ++s_player_message_seq;
    s_player_message_title = shown_title;
    s_player_message_text = text;
    std::fprintf(stderr, "%s: %s\n", shown_title, start_message_line(text).c_str());
    show_start_message_box(shown_title, text);
}
