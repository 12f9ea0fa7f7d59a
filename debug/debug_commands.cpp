// The command table and the commands of the server itself.
#include <cstdlib>
#include <cstring>

#include "debug/crash_trace.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/dirty_ram_commands.h"
#include "debug/overlay_commands.h"
#include "debug/probe_commands.h"

namespace {

// The reply reaches the client before the process ends: shutdown lets the I/O thread send what
// is in the reply buffer once this command is marked done, and waits for it.
void handle_quit(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    debug_server_reply_now();
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    std::exit(0);
}

const DebugCommand s_commands[] = {
    {"quit", handle_quit},
    DEBUG_OVERLAY_COMMAND_ROWS,
    DEBUG_PROBE_COMMAND_ROWS,
    DEBUG_DIRTY_RAM_COMMAND_ROWS,
    {nullptr, nullptr},
};

} // namespace

const DebugCommand *debug_command_find(const char *name)
{
    for (const DebugCommand *row = s_commands; row->name; ++row)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}

const DebugCommand *debug_command_table(void) { return s_commands; }
