// An Xvfb server of a test program's own, on a display no other server uses: Xvfb picks the
// display itself and names it through a pipe (-displayfd), so parallel test programs never race
// for a number.
#pragma once

#include <sys/types.h>

#include <string>

namespace xvfb_server {

struct Started {
    pid_t pid = -1;      // -1 when Xvfb could not be started
    std::string display; // ":N"; empty when the server named no display within 10 s
};

// Starts Xvfb with screen 0 of this size ("WxHxD"), its output discarded.
Started start(const char *screen);
// Ends a server start() began and waits for it; pid becomes -1. Nothing for a pid of -1.
void stop(pid_t &pid);

} // namespace xvfb_server
