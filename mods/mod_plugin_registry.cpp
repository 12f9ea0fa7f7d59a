/*
 * Stores callbacks and hooks under plug-in ids and hands them back, or runs them, by id. A
 * registration checks its arguments first, then finds or creates the id's entry and refuses a
 * duplicate, so what was stored first stays. Queries and invocations go through find_plugin, which
 * treats an unknown id as having nothing registered. The audit walks folders for manifests,
 * gathers the ids they declare and lists registered ids missing from that set. The C functions at
 * the end forward to the C++ ones once the id is known not to be null.
 */
#include "mods/mod_plugin_registry.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "mods/mod_package_manager.h"

namespace QuillfernV4 {

namespace {

// Drops the top three address bits, so the same location seen through different segments compares
// equal: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr u32 kFirstUncachedSegment = 0xC0000000u;

RegisteredPlugin *find_plugin(const std::string &id)
{
    auto &plugins = registered_plugins();
    const auto it = plugins.find(id);
    return it == plugins.end() ? nullptr : &it->second;
}

// The slot is a member pointer, so one body serves the four plain callbacks and the PCM one.
// Callback is deduced from both arguments, which must therefore agree in type.
template <typename Callback>
bool register_callback(const std::string &id, Callback callback, Callback RegisteredPlugin::*slot)
{
    if (!valid_id(id) || !callback)
        return false;
    // May create the entry. A new entry has an empty slot, so a refusal below means the entry
    // existed before and no blank one is left behind.
    RegisteredPlugin &plugin = registered_plugins()[id];
    if (plugin.*slot)
        return false;
    plugin.*slot = callback;
    return true;
}

// Leaves function_override out on purpose of its callers: mod_plugin_registered adds the marker
// itself, while the id list does without it.
bool has_callback(const RegisteredPlugin &plugin)
{
    return plugin.savestate || plugin.activation || plugin.session_reset || plugin.vblank || plugin.pcm ||
           !plugin.function_entry_hooks.empty() || !plugin.guest_functions.empty() ||
           !plugin.instruction_hooks.empty();
}

// Entry and filter hooks share one list, so an entry hook blocks a filter at the same address
// under the same id, and the reverse. Another id may still hook that address. The callers have
// already checked id, address and callback.
bool register_entry_hook(const std::string &id, u32 address, ModFunctionEntryHook hook)
{
    RegisteredPlugin &plugin = registered_plugins()[id];
    for (const ModFunctionEntryHook &existing : plugin.function_entry_hooks)
        if ((existing.address & kLow29) == (address & kLow29))
            return false;
    plugin.function_entry_hooks.push_back(hook);
    return true;
}

// Word-aligned, below the uncached segment's end and inside the first 8 MiB of physical space.
bool valid_instruction_address(u32 address)
{
    // The mask tests bits 23 to 28 and the two lowest at once. 0x80012344 passes; 0x80012346 fails
    // on bit 1 and 0x80800000 on bit 23.
    return address < kFirstUncachedSegment && (address & 0x1F800003u) == 0;
}

// Looks at the top six bits only, the primary opcode of a MIPS instruction. For example 0x8C820004
// >> 26 is 0x23, a word load, which is in the table.
bool load_or_store(u32 word)
{
    static constexpr u32 kOpcodes[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
                                       0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x32, 0x3A};
    const u32 opcode = word >> 26;
    return std::find(std::begin(kOpcodes), std::end(kOpcodes), opcode) != std::end(kOpcodes);
}

// An unknown id or an empty slot is passed over silently, so callers need not ask first whether
// the plug-in has this callback.
void invoke(const std::string &id, ModPluginCallback RegisteredPlugin::*slot)
{
    if (const RegisteredPlugin *plugin = find_plugin(id); plugin && plugin->*slot)
        (plugin->*slot)();
}

// A manifest that can't be read adds an error and no ids, so a plug-in declared only there is also
// listed as undeclared.
void audit_manifest(const std::filesystem::path &manifest, std::set<std::string> &declared, ModPluginAudit &audit)
{
    ModPackage package;
    std::string error;
    if (!ModPackageManager::read_manifest(manifest, package, &error)) {
        audit.errors.push_back(error);
        return;
    }
    ++audit.manifests;
    for (const ModPlugin &plugin : package.plugins)
        declared.insert(plugin.id);
}

void audit_root(const std::filesystem::path &root, std::set<std::string> &declared, ModPluginAudit &audit)
{
    namespace fs = std::filesystem;
    // The error_code overloads report failures here instead of throwing, so one bad root doesn't
    // stop the audit of the others.
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        audit.errors.push_back(root.string() + ": not a directory");
        return;
    }
    fs::recursive_directory_iterator it(root, ec);
    // If the iterator can't be opened, ec is set and the body never runs. An error while advancing
    // ends this root's walk, but the manifests read before it still count.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, because a file whose status can't be read should be skipped without
        // ending the walk.
        std::error_code status_ec;
        if (it->path().filename() == "manifest.toml" && it->is_regular_file(status_ec))
            audit_manifest(it->path(), declared, audit);
    }
    if (ec)
        audit.errors.push_back(root.string() + ": " + ec.message());
}

} // namespace

std::map<std::string, RegisteredPlugin> &registered_plugins()
{
    // A function-local static is built on the first call. Static constructors in other source
    // files can thus register safely, whatever order they run in; a map at namespace scope might
    // not exist yet.
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver> &builtin_resolvers()
{
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

std::map<std::string, ModMediaPreparer> &media_preparers()
{
    static std::map<std::string, ModMediaPreparer> preparers;
    return preparers;
}

bool mod_register_savestate_plugin(const std::string &id, ModPluginCallback callback)
{
    return register_callback(id, callback, &RegisteredPlugin::savestate);
}

bool mod_register_activation_plugin(const std::string &id, ModPluginCallback callback)
{
    return register_callback(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_session_reset_plugin(const std::string &id, ModPluginCallback callback)
{
    return register_callback(id, callback, &RegisteredPlugin::session_reset);
}

bool mod_register_vblank_plugin(const std::string &id, ModPluginCallback callback)
{
    return register_callback(id, callback, &RegisteredPlugin::vblank);
}

bool mod_register_pcm_plugin(const std::string &id, ModPcmCallback callback)
{
    return register_callback(id, callback, &RegisteredPlugin::pcm);
}

bool mod_register_function_entry_plugin(const std::string &id, u32 address, ModEntryCallback callback)
{
    if (!valid_id(id) || address == 0 || !callback)
        return false;
    // Exactly one of the two callbacks is set, which tells an entry hook from a filter hook later.
    return register_entry_hook(id, address, ModFunctionEntryHook{address, callback, nullptr});
}

bool mod_register_function_filter_plugin(const std::string &id, u32 address, ModFilterCallback callback)
{
    if (!valid_id(id) || address == 0 || !callback)
        return false;
    return register_entry_hook(id, address, ModFunctionEntryHook{address, nullptr, callback});
}

bool mod_register_guest_function_plugin(const std::string &id, u32 address, ModEntryCallback callback)
{
    // The range is tested on the masked address and the segment on the full one: 0x8F000010 masks
    // to 0x0F000010 and is accepted, while 0x80010000 masks to 0x00010000 and is refused.
    const u32 masked = address & kLow29;
    if (!callback || !valid_id(id) || (address & 3u) != 0 || masked < 0x0F000000u || masked > 0x0FFFFFFFu ||
        address >= kFirstUncachedSegment)
        return false;
    // Searches the plug-ins of all ids, so one address can't lead to two functions. Stored
    // addresses are already masked and compare directly.
    for (const auto &[other_id, plugin] : registered_plugins())
        for (const ModFunctionEntryHook &existing : plugin.guest_functions)
            if (existing.address == masked)
                return false;
    registered_plugins()[id].guest_functions.push_back(ModFunctionEntryHook{masked, callback, nullptr});
    return true;
}

bool mod_register_instruction_plugin(const std::string &id, u32 address, u32 instruction,
                                     ModInstructionCallback callback)
{
    if (!callback || !valid_id(id) || !valid_instruction_address(address))
        return false;
    const u32 masked = address & kLow29;
    RegisteredPlugin &plugin = registered_plugins()[id];
    // Compares the address alone, so a memory hook already in this list at the same pc also causes
    // a refusal, whatever its instruction word.
    for (const ModInstructionHook &existing : plugin.instruction_hooks)
        if (existing.pc == masked)
            return false;
    plugin.instruction_hooks.push_back(ModInstructionHook{masked, instruction, callback, nullptr});
    return true;
}

bool mod_register_memory_address_plugin(const std::string &id, u32 address, u32 instruction,
                                        ModMemoryCallback callback)
{
    if (!load_or_store(instruction) || !callback || !valid_id(id) || !valid_instruction_address(address))
        return false;
    const u32 masked = address & kLow29;
    RegisteredPlugin &plugin = registered_plugins()[id];
    // Instruction hooks have no memory_callback and are passed over. Memory hooks for different
    // words may share an address.
    for (const ModInstructionHook &existing : plugin.instruction_hooks)
        if (existing.memory_callback && existing.pc == masked && existing.instruction == instruction)
            return false;
    plugin.instruction_hooks.push_back(ModInstructionHook{masked, instruction, nullptr, callback});
    return true;
}

// Stores only a flag. It makes mod_plugin_registered true, but an id with nothing else stays out
// of the id list and so out of the audit's undeclared list.
bool mod_register_function_override_marker(const std::string &id)
{
    if (!valid_id(id))
        return false;
    RegisteredPlugin &plugin = registered_plugins()[id];
    if (plugin.function_override)
        return false;
    plugin.function_override = true;
    return true;
}

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver)
{
    if (!valid_id(id) || !resolver)
        return false;
    // emplace leaves an existing entry alone and reports through second whether it inserted.
    return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

bool mod_register_media_preparer(const std::string &id, ModMediaPreparerFunction prepare,
                                 ModMediaPreparerFunction verify)
{
    if (!valid_id(id) || !prepare)
        return false;
    return media_preparers().emplace(id, ModMediaPreparer{std::move(prepare), std::move(verify)}).second;
}

// Static constructors don't run again, so after clearing, a test has to register what it needs
// itself.
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }
void mod_clear_media_preparers_for_tests() { media_preparers().clear(); }

bool mod_plugin_registered(const std::string &id)
{
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin && (has_callback(*plugin) || plugin->function_override);
}

std::vector<std::string> mod_registered_plugin_ids()
{
    std::vector<std::string> ids;
    for (const auto &[id, plugin] : registered_plugins())
        if (has_callback(plugin))
            ids.push_back(id);
    return ids;
}

ModPcmCallback mod_pcm_callback(const std::string &id)
{
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin ? plugin->pcm : nullptr;
}

// Returns a copy, as the other hook queries do, so the caller's list is unaffected by later
// registrations.
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id)
{
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin ? plugin->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id)
{
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin ? plugin->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id)
{
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin ? plugin->instruction_hooks : std::vector<ModInstructionHook>{};
}

void mod_invoke_activation_plugin(const std::string &id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string &id) { invoke(id, &RegisteredPlugin::vblank); }
void mod_invoke_savestate_plugin(const std::string &id) { invoke(id, &RegisteredPlugin::savestate); }

void mod_reset_plugin_sessions()
{
    // The callbacks run while the live map is being walked, so a session-reset callback must not
    // clear the registry.
    for (const auto &[id, plugin] : registered_plugins())
        if (plugin.session_reset)
            plugin.session_reset();
}

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots)
{
    ModPluginAudit audit;
    // One set for all roots: an id declared under any of them counts as declared, so the
    // comparison has to wait until every root has been walked.
    std::set<std::string> declared;
    for (const std::filesystem::path &root : roots)
        audit_root(root, declared, audit);
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : mod_registered_plugin_ids())
        if (!declared.count(id))
            audit.undeclared.push_back(id);
    return audit;
}

} // namespace QuillfernV4

namespace {

int c_result(bool stored) { return stored ? 1 : 0; }

} // namespace

extern "C" {

// The null test must come before the call, since building a std::string from a null pointer is
// undefined. The other C functions follow the same pattern.
int psx_mod_register_savestate_plugin(const char *id, PsxModPluginCallback callback)
{
    return id ? c_result(QuillfernV4::mod_register_savestate_plugin(id, callback)) : 0;
}

int psx_mod_register_activation_plugin(const char *id, PsxModPluginCallback callback)
{
    return id ? c_result(QuillfernV4::mod_register_activation_plugin(id, callback)) : 0;
}

int psx_mod_register_session_reset_plugin(const char *id, PsxModPluginCallback callback)
{
    return id ? c_result(QuillfernV4::mod_register_session_reset_plugin(id, callback)) : 0;
}

int psx_mod_register_vblank_plugin(const char *id, PsxModPluginCallback callback)
{
    return id ? c_result(QuillfernV4::mod_register_vblank_plugin(id, callback)) : 0;
}

int psx_mod_register_pcm_plugin(const char *id, PsxModPcmCallback callback)
{
    return id ? c_result(QuillfernV4::mod_register_pcm_plugin(id, callback)) : 0;
}

} // extern "C"
