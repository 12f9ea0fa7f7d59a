// Stand-ins for what the launch checks ask of the host shell until its start-up helpers are
// built: the run-mode flags (a start that is neither headless nor interactive), the player-message
// slot with a warning that is printed and remembered but never shown in a box, and the program's
// folder and the upward search for runtime files.
#include "host/program_paths.h"
#include "host/run_modes.h"
#include "host/start_messages.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "disc/host_paths.h"

namespace fs = std::filesystem;

int g_headless = 0;
int g_hidden_window = 0;
int s_start_interactive = 0;

int s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

void launcher_warning(const char *title, const std::string &text)
{
    const char *shown_title = title ? title : "";
    ++s_player_message_seq;
    s_player_message_title = shown_title;
    s_player_message_text = text;
    std::fprintf(stderr, "%s: %s\n", shown_title, text.c_str());
}

namespace {

fs::path absolute_parent(const char *p)
{
    std::error_code ec;
    const fs::path abs = QuillfernV4::host_absolute(p, ec);
    return ec ? fs::path() : abs.parent_path();
}

} // namespace

fs::path exe_dir_from_argv(const char *argv0)
{
    const char *appimage = std::getenv("APPIMAGE");
    if (appimage && appimage[0]) {
        fs::path dir = absolute_parent(appimage);
        if (!dir.empty()) return dir;
    }
    if (argv0 && argv0[0]) {
        fs::path dir = absolute_parent(argv0);
        if (!dir.empty()) return dir;
    }
    return ".";
}

fs::path find_upward(const fs::path &start, const fs::path &rel)
{
    std::error_code ec;
    fs::path dir = QuillfernV4::host_absolute(start, ec);
    if (ec) dir = fs::current_path(ec);
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (fs::exists(dir / rel, ec)) return dir;
        if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
        dir = dir.parent_path();
    }
}
