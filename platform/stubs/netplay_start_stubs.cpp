// The texts of a netplay start that failed and of a refused seat, until the session's own words
// are built.
#include <cstdio>

#include "netplay/psx_netplay_session.h"

namespace {

const char *const kNoNetplay = "This build has no netplay: it was built without the netplay library.";

// Both public text functions end here, so the message and the report carry the same words. Each
// buffer may be null or zero-sized and is then skipped, independently of the other.
void no_netplay_text(int code, char *out, size_t out_size, char *system_text, size_t system_size)
{
    // Only code -1 selects the missing-library text; any other code, 0 included, gets the general
    // one. A text longer than the buffer is cut but still terminated.
    if (out && out_size) std::snprintf(out, out_size, "%s", code == -1 ? kNoNetplay : "Netplay could not start.");
    if (system_text && system_size) system_text[0] = '\0';
}

// Class 0 does not get here, since netplay_seat_refusal accepts it first; an unlisted value such
// as 4 takes the default wording.
const char *controller_name(int controller_class)
{
    switch (controller_class) {
    case 1: return "PS1 Mouse";
    case 2: return "neGcon";
    case 3: return "GunCon";
    default: return "device that is not a pad";
    }
}

} // namespace

int psx_netplay_built(void) { return 0; }

void netplay_start_failure_text(int code, const char *, const char *, char *out, size_t out_size, char *system_text,
                                size_t system_size)
{
    no_netplay_text(code, out, out_size, system_text, system_size);
}

void netplay_start_failure_report_text(int code, const char *, const char *, char *out, size_t out_size,
                                       char *system_text, size_t system_size)
{
    no_netplay_text(code, out, out_size, system_text, system_size);
}

int netplay_seat_refusal(int controller_class, int port, char *why, size_t why_size)
{
    if (controller_class == 0) return 0;
    // The explanation is optional: without a usable buffer the seat is still refused with 1.
    if (why && why_size)
        std::snprintf(why, why_size,
                      "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that "
                      "port and start again.",
                      port, controller_name(controller_class));
    return 1;
}
