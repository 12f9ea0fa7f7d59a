// Test-only: the program start-up's calls into the setup host, as the game program makes them.
// With SETUP_DRIVER_RELAUNCH set the launcher is taken to have asked for a relaunch with that
// disc; RELAUNCH_EXE names the program the launcher asks for (the link wraps the launcher's own
// answer, which only its window sets). Otherwise the setup host goes on, which it says on stdout.
#include <cstdio>
#include <cstdlib>

#include "launcher/codegen_setup.h"
#include "launcher/talvik_launcher.h"

extern "C" int __wrap_talvik_launcher_relaunch_exe(char *buffer, int size)
{
    const char *exe = std::getenv("RELAUNCH_EXE");
    if (exe == nullptr || buffer == nullptr || size <= 0) return 0;
    std::snprintf(buffer, (size_t)size, "%s", exe);
    return 1;
}

int main(int argc, char **argv)
{
    psx_game_codegen_forward_if_built(argc, argv);
    if (const char *disc = std::getenv("SETUP_DRIVER_RELAUNCH")) {
        // The launcher's set-up ran first and left the project and product known.
        TalvikLauncherCGameInfo game{};
        psx_game_codegen_setup_apply(&game);
        psx_game_codegen_relaunch_or_exit(disc);
    }
    std::printf("setup host goes on\n");
    return 0;
}
