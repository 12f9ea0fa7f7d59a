// Stand-ins for the launcher's screen switch, binding capture and the mod commit until they
// are built: the screens count as not built, capture takes no event, PLAY starts
// nothing, and the preparation finds every path ready (it still remembers what it looked at). The
// commit job's worker calls the provider's plain commit so that a job armed by hand still finishes.
#include <cstdio>

#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_screens.h"

bool try_capture(LauncherModel *, const SDL_Event *) { return false; }

void cover_show(LauncherModel *) {}

bool launcher_screens_built(void) { return false; }

bool launch_play_now(LauncherModel *) { return false; }

bool mod_commit_launch(LauncherModel *) { return true; }

void LauncherModPreparation::copy_error(const char *text)
{
    std::snprintf(error, sizeof error, "%s", text && text[0] ? text : "The mod operation failed.");
}

bool LauncherModPreparation::observe(const TalvikLauncherCModProvider *provider_, const char *rom_path_, u64 generation_)
{
    provider = provider_;
    rom_path = rom_path_ ? rom_path_ : "";
    generation = generation_;
    observed = true;
    failed = false;
    return true;
}

int LauncherModPreparation::request(const TalvikLauncherCModProvider *, const char *, bool) { return 1; }

void LauncherModCommitJob::work()
{
    succeeded = commit_fn && commit_fn(context, rom_path.c_str()) != 0;
    done = true;
}
