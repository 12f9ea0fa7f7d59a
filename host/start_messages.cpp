#include "host/start_messages.h"

#include <cstdio>

#include <SDL2/SDL.h>

#include "debug/crash_trace.h"
#include "host/run_modes.h"
#include "host/start_refusal.h"

int s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

namespace {

void show_warning_box(const char *title, const std::string &text)
{
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text.c_str(), nullptr);
}

} // namespace

int refuse_start(const char *kind, const char *title, const std::string &message, int seq)
{
    if (seq == s_player_message_seq) {
        psx_start_refusal_set(kind, title, message.c_str());
        if (s_start_interactive && !g_headless) show_warning_box(title ? title : "", message);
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
    std::fprintf(stderr, "%s: %s\n", shown_title, text.c_str());
    if (!g_headless && !g_hidden_window) show_warning_box(shown_title, text);
}
