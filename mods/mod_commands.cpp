// The table of text commands that plug-ins register and the debug server runs. The one structure
// of the mod API that another thread reaches: registration and lookup hold the lock, a command's
// callback runs outside it.
#include <cstring>
#include <mutex>

#include "mods/mod_api.h"
#include "mods/mod_runtime_state.h"

namespace QuillfernV4 {

namespace {

constexpr std::size_t kMaxCommandName = PSX_MOD_COMMAND_NAME_BYTES - 1;

bool has_text(const char *text) { return text && text[0]; }

struct ModCommand {
    char name[PSX_MOD_COMMAND_NAME_BYTES];
    PsxModCommandCallback callback;
};

std::mutex g_mod_commands_lock;
ModCommand g_mod_commands[PSX_MOD_COMMANDS];
int g_mod_command_count = 0;

// Under the lock.
ModCommand *find_command(const char *name)
{
    for (int i = 0; i < g_mod_command_count; ++i)
        if (std::strcmp(g_mod_commands[i].name, name) == 0)
            return &g_mod_commands[i];
    return nullptr;
}

PsxModCommandCallback command_callback(const char *name)
{
    const std::lock_guard<std::mutex> lock(g_mod_commands_lock);
    if (g_mod_command_count == 0 || !name)
        return nullptr;
    const ModCommand *command = find_command(name);
    return command ? command->callback : nullptr;
}

} // namespace

void mod_commands_clear_for_tests()
{
    const std::lock_guard<std::mutex> lock(g_mod_commands_lock);
    g_mod_command_count = 0;
}

} // namespace QuillfernV4

using namespace QuillfernV4;

extern "C" {

int psx_mod_register_command(const char *name, PsxModCommandCallback callback)
{
    if (!has_text(name) || std::strlen(name) > kMaxCommandName || !callback)
        return 0;
    const std::lock_guard<std::mutex> lock(g_mod_commands_lock);
    if (ModCommand *existing = find_command(name)) {
        existing->callback = callback;
        return 1;
    }
    if (g_mod_command_count == PSX_MOD_COMMANDS)
        return 0;
    ModCommand &row = g_mod_commands[g_mod_command_count++];
    std::memcpy(row.name, name, std::strlen(name) + 1);
    row.callback = callback;
    return 1;
}

int psx_mod_run_command(const char *name, const char *arguments, char *reply, int reply_size)
{
    if (!reply || reply_size <= 0)
        return -1;
    const PsxModCommandCallback callback = command_callback(name);
    reply[0] = 0;
    if (!callback)
        return -1;
    const int result = callback(arguments ? arguments : "", reply, reply_size);
    reply[reply_size - 1] = 0;
    return result;
}

} // extern "C"
