// The registry of native mod plug-ins, built-in resolvers and media preparers. Mod packages carry
// no code: a manifest names plug-ins by id, and the code behind each id is linked into the
// program and registers itself under that id at start-up (from static constructors, before main).
//
// No lock: registrations happen at start-up, before other threads exist; afterwards the registries
// are only read. Lookups never create entries; registrations that get past the id check may.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
#include "mods/mod_selection.h"

typedef void (*PsxModPluginCallback)(void);
typedef void (*PsxModPcmCallback)(s16 *samples, u32 count);

namespace QuillfernV4 {

using ModPluginCallback = PsxModPluginCallback;
using ModPcmCallback = PsxModPcmCallback;
using ModEntryCallback = void (*)(CPUState *cpu, u32 address);
using ModFilterCallback = s32 (*)(CPUState *cpu, u32 address);
using ModInstructionCallback = void (*)(CPUState *cpu, u32 pc);
using ModMemoryCallback = u32 (*)(const CPUState *cpu, u32 pc, u32 word, u32 address);

struct ModFunctionEntryHook {
    u32 address = 0; // entry and filter hooks: as registered; guest functions: masked with 0x1FFFFFFF
    ModEntryCallback entry = nullptr;
    ModFilterCallback filter = nullptr;
};

struct ModInstructionHook {
    u32 pc = 0;          // masked with 0x1FFFFFFF
    u32 instruction = 0; // the word that must be at pc for the hook to fire
    ModInstructionCallback callback = nullptr;
    ModMemoryCallback memory_callback = nullptr;
};

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback session_reset = nullptr;
    ModPluginCallback vblank = nullptr;
    ModPcmCallback pcm = nullptr;
    std::vector<ModFunctionEntryHook> function_entry_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
    bool function_override = false;
};

// What a built-in resolver may read of the resolution that calls it.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage *> &packages; // every active package, by id
    const std::map<std::string, ModSelection> &selections;     // the effective selections
};

using ModBuiltinResolver =
    std::function<bool(const ModPackage &package, const ModSelection &selection, const ModBuiltinResolverContext &context,
                       std::vector<ModResolution::Write> &writes, std::vector<std::string> &errors)>;

// What a media preparer is given; the context owns copies of everything but the package.
struct ModPrepareContext {
    const ModPackage *package = nullptr;
    std::string feature;
    std::filesystem::path disc_path;
    std::filesystem::path import_dir;
    std::filesystem::path base_dir; // the folder that holds the mods root
    std::map<std::string, std::filesystem::path> inputs;
    std::function<bool(float fraction, const std::string &message)> progress; // may be empty
};

// Fills `outputs` (resource id to path); false with `error` set on failure.
using ModMediaPreparerFunction = std::function<bool(const ModPrepareContext &context,
                                                    std::map<std::string, std::filesystem::path> &outputs,
                                                    std::string &error)>;
struct ModMediaPreparer {
    ModMediaPreparerFunction prepare; // always set
    ModMediaPreparerFunction verify;  // may be empty
};

struct ModPluginAudit {
    std::vector<std::string> undeclared; // registered ids that no audited manifest declares, ascending
    std::vector<std::string> declared;   // ids the audited manifests declare, ascending, no duplicates
    std::vector<std::string> errors;     // one text per unreadable manifest or unwalkable root
    std::uint64_t manifests = 0;         // manifests read successfully
};

// The process-wide registries, created on first use.
std::map<std::string, RegisteredPlugin> &registered_plugins();
std::map<std::string, ModBuiltinResolver> &builtin_resolvers();
std::map<std::string, ModMediaPreparer> &media_preparers();

// Callback registrations: stored when the id is valid, the callback set and the slot empty.
bool mod_register_savestate_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_activation_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_session_reset_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_pcm_plugin(const std::string &id, ModPcmCallback callback);

// Hook registrations. Entry and filter hooks: one per id and address (compared in the low 29
// bits). Guest functions: word-aligned in 0x0F000000..0x0FFFFFFF (any segment below 0xC0000000),
// one per masked address over all ids. Instruction hooks: word-aligned in the first 8 MiB, one
// per id and address. Memory hooks: loads and stores only, one per id, address and word.
bool mod_register_function_entry_plugin(const std::string &id, u32 address, ModEntryCallback callback);
bool mod_register_function_filter_plugin(const std::string &id, u32 address, ModFilterCallback callback);
bool mod_register_guest_function_plugin(const std::string &id, u32 address, ModEntryCallback callback);
bool mod_register_instruction_plugin(const std::string &id, u32 address, u32 instruction,
                                     ModInstructionCallback callback);
bool mod_register_memory_address_plugin(const std::string &id, u32 address, u32 instruction,
                                        ModMemoryCallback callback);
bool mod_register_function_override_marker(const std::string &id);

// A second registration under one id is refused; the first stays.
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver);
bool mod_register_media_preparer(const std::string &id, ModMediaPreparerFunction prepare,
                                 ModMediaPreparerFunction verify);

void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();
void mod_clear_media_preparers_for_tests();

// True when the id holds a callback, a hook or the override marker.
bool mod_plugin_registered(const std::string &id);
// The ids, ascending, that hold a callback or a hook (the override marker alone does not count).
std::vector<std::string> mod_registered_plugin_ids();
ModPcmCallback mod_pcm_callback(const std::string &id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id);
void mod_invoke_activation_plugin(const std::string &id);
void mod_invoke_vblank_plugin(const std::string &id);
void mod_invoke_savestate_plugin(const std::string &id);
// Every registered session-reset callback, in ascending id order.
void mod_reset_plugin_sessions();

// Walks the roots (folders, recursively, directory links not followed) for regular files named
// "manifest.toml" and compares the plug-in ids they declare with the registered ones.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots);

} // namespace QuillfernV4

// The C interface for plug-ins written in C: 1 when stored, else 0; a null id is refused.
extern "C" {
int psx_mod_register_savestate_plugin(const char *id, PsxModPluginCallback callback);
int psx_mod_register_activation_plugin(const char *id, PsxModPluginCallback callback);
int psx_mod_register_session_reset_plugin(const char *id, PsxModPluginCallback callback);
int psx_mod_register_vblank_plugin(const char *id, PsxModPluginCallback callback);
int psx_mod_register_pcm_plugin(const char *id, PsxModPcmCallback callback);
}
