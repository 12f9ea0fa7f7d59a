/*
 * Puts itself between the server and two of its functions, using the linker's wrap naming: calls
 * arrive at __wrap_ and go on to the original through __real_. A lookup records the name, then
 * returns the test row for "test_run" or passes the name on. That row's handler calls the action
 * last set, or does nothing when it is empty.
 */
#include "tests/debug/debug_test_commands.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "debug/debug_commands.h"

namespace debug_test {

namespace {

std::mutex s_mutex;
std::function<void(int, const char *)> s_action;
std::vector<std::string> s_looked_up;

void run_test_action(int id, const char *request)
{
    if (s_action) s_action(id, request);
}

const DebugCommand s_test_row = {"test_run", run_test_action};

} // namespace

void set_test_action(std::function<void(int, const char *)> action) { s_action = std::move(action); }

std::vector<std::string> take_looked_up()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Copied out and emptied under one lock, so no name is lost or returned twice.
    return std::exchange(s_looked_up, {});
}

} // namespace debug_test

extern "C" {
const DebugCommand *__real_debug_command_find(const char *name);
const DebugCommand *__wrap_debug_command_find(const char *name)
{
    {
        std::lock_guard<std::mutex> lock(debug_test::s_mutex);
        debug_test::s_looked_up.emplace_back(name);
    }
    if (std::strcmp(name, debug_test::s_test_row.name) == 0) return &debug_test::s_test_row;
    return __real_debug_command_find(name);
}

void __real_psx_crash_trace_set_exit_origin(const char *origin);
void __wrap_psx_crash_trace_set_exit_origin(const char *origin)
{
    std::fprintf(stderr, "exit origin: %s\n", origin ? origin : "(null)");
    __real_psx_crash_trace_set_exit_origin(origin);
}
}
