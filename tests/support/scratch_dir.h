// Test helper: the tests of one process start in the process's folder (see test_main.cpp); those
// that write fixed file names (the crash file) move into a folder of their own first, so that no
// test reads a file that an earlier one left.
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
