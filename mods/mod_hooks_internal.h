// What the mod runtime's activation, dispatch points and guest-facing API share: the armed hook
// tables, the registrations that live for the process and the hook context of plug-in callbacks.
//
// Emulation thread only, no lock. Dispatch runs inside guest execution, which may leave these
// frames by longjmp: the context is saved into and restored from plain records, never by an
// object whose destructor restores it.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_resolution.h"
#include "mods/mod_runtime.h"

namespace QuillfernV4 {

// An armed function-entry hook, guest function or game netplay hook.
struct ActiveFunctionEntryHook {
    u32 address = 0; // low 29 bits
    ModEntryCallback entry = nullptr;
    ModFilterCallback filter = nullptr;            // always null for guest functions
    const ModResolution::Plugin *plugin = nullptr; // null for game netplay hooks
};

// An armed instruction or memory-address hook.
struct ActiveInstructionHook {
    u32 pc = 0;   // low 29 bits
    u32 word = 0; // the instruction the plug-in expects there
    ModInstructionCallback instruction = nullptr;
    const ModResolution::Plugin *plugin = nullptr;
    ModMemoryCallback memory_address = nullptr;
};

struct FunctionOverridePlugin {
    std::string name;      // "<plug-in id>:<function>" or a bare plug-in id
    std::string plugin_id; // before the first ':'
    u32 address = 0;       // as registered
    PsxModOverrideCallback callback = nullptr;
    u32 guard_words[4] = {};
    u32 guard_count = 0;
    s32 cycles = 0;
    bool armed = false;
};

using ModPcmHook = std::pair<ModPcmCallback, const ModResolution::Plugin *>;

// Sorted by key, stable: hooks of one key keep plan order.
std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks();
std::vector<ActiveFunctionEntryHook> &active_guest_functions();
std::vector<ActiveInstructionHook> &active_instruction_hooks();
std::vector<ModPcmHook> &pcm_hooks();
// Registered by the game's code; never cleared.
std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks();
// In registration order; only `armed` follows the sessions.
std::vector<FunctionOverridePlugin> &function_override_plugins();
std::map<std::string, PsxModOptionChangedCallback> &option_changed_plugins();

// Empties the armed tables and takes the PCM overlay off the sound unit (game netplay hooks stay).
void clear_function_entry_hooks();
// Arms the tables from the registry for the plan's plug-ins, in plan order.
void arm_function_entry_hooks(const std::vector<ModResolution::Plugin> &plugins);

// Saves the context and makes the plug-in's callback the running one (cpu may be null).
void enter_plugin_callback(PsxModFunctionEntryContext &saved, const ModResolution::Plugin *plugin, CPUState *cpu);
inline void leave_plugin_callback(const PsxModFunctionEntryContext &saved)
{
    mod_runtime_function_entry_context_restore(&saved);
}

// A callback threw: says so once per owner (a plug-in id; null for the game's own hooks) and
// counts it.
void note_callback_exception(const char *owner, const char *what);
// Each owner is reported again after this (a new session).
void forget_reported_exceptions();
inline const char *callback_owner(const ModResolution::Plugin *plugin) { return plugin ? plugin->id.c_str() : nullptr; }

// Runs a plug-in callback; an exception stops at this frame, which C code or a device called:
// false when it threw (the callback is then taken as having done nothing).
template <typename Call>
bool run_plugin_callback(const char *owner, const Call &call)
{
    try {
        call();
        return true;
    } catch (const std::exception &e) {
        note_callback_exception(owner, e.what());
    } catch (...) {
        note_callback_exception(owner, "an exception that is not a std::exception");
    }
    return false;
}

} // namespace QuillfernV4
