// Test helper: tests of one executable run as parallel processes in one folder; those that write
// fixed file names (the crash file) move into a folder of their own first.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace testsupport {

inline void enter_private_dir()
{
    char tmpl[] = "scratch.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir && chdir(dir) != 0)
        std::abort();
}

} // namespace testsupport
