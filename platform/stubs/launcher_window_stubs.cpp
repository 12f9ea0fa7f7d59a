// Stand-ins for the host checks the launcher calls, until they are built: the disc check says it is
// not built, and the other checks find nothing usable. Until the launcher's screens exist, the
// launcher counts as not built for the menus that would offer to go back to it.
#include <cstring>

#include "launcher/talvik_launcher.h"
#include "platform/standin_calls.h"

int talvik_launcher_window_built(void) { return 0; }

int qe_disc_verify(const char *path, TalvikLauncherCDiscVerify *out)
{
    standin_record("qe_disc_verify", path ? path : "null");
    if (out) std::memset(out, 0, sizeof *out);
    return TALVIK_DISC_VERIFY_NOT_BUILT;
}

int qe_bios_verify(const char *path, TalvikLauncherCBiosVerify *out)
{
    standin_record("qe_bios_verify", path ? path : "null");
    if (out) std::memset(out, 0, sizeof *out);
    return 0;
}

int qe_prepare_disc(const char *input, char *, int, char *message, int message_size)
{
    standin_record("qe_prepare_disc", input ? input : "null");
    if (message && message_size > 0) message[0] = '\0';
    return -1;
}

int qe_bios_prepare(const char *path, char *message, int message_size, TalvikProgressFn, void *)
{
    standin_record("qe_bios_prepare", path ? path : "null");
    if (message && message_size > 0) message[0] = '\0';
    return -1;
}
