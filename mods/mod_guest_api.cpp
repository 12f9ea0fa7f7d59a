// The guest-facing mod API: guest memory and the arenas under the own-view rule, option values with their live overrides, the running plug-in's resources, the game-start
// answer, the guest-cycle-scale gate's RAM reader and the vsync note.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/text_source_guard.h"
#include "exec/fntrace.h"
#include "mods/mod_api.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_runtime_state.h"
#include "netplay/netplay_mod_policy.h"
#include "netplay/psx_netplay.h"

namespace QuillfernV4 {

namespace {

constexpr u32 kLow29 = 0x1FFFFFFFu;

// Inside a host-output hook under an own-view plan.
bool host_output_scope() { return psx_mod_host_output_scope() != 0; }

// Writes that must not reach the shared guest under an own-view plan.
bool guest_writes_dropped()
{
    if (host_output_scope())
        return true;
    // Outside a host-output hook, a plug-in marked host_output is still held back under an
    // own-view plan, whichever of its callbacks is running.
    const RuntimeMods &s = state();
    return s.own_view_plan && s.current_plugin && s.current_plugin->host_output;
}

// The aligned word that holds the address, fetched by peeking instead of by a guest read; 0 when
// the peek fails. The half and byte readers cut their part out of it.
u32 peeked_word(u32 address)
{
    u32 word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}

bool plan_valid()
{
    const RuntimeMods &s = state();
    return s.initialized && s.plan.ok;
}

bool has_text(const char *text) { return text && text[0]; }

// Copies text with its NUL when it is not empty and fits; the buffer is empty otherwise.
int copy_out(const std::string &text, char *buffer, u32 size)
{
    // The NUL needs room too: "on" fits a buffer of 3 bytes but not one of 2. A text that does not
    // fit is refused whole, never cut short.
    if (text.empty() || size < text.size() + 1)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

bool plugin_of(const ModResolution::Plugin &plugin, const char *package, const char *feature)
{
    return plugin.package == package && plugin.feature == feature;
}

bool plan_has_feature_plugin(const char *package, const char *feature)
{
    for (const ModResolution::Plugin &plugin : state().plan.plugins)
        if (plugin_of(plugin, package, feature))
            return true;
    return false;
}

// The resource entry of the running plug-in's feature: the first with the id (and, for bytes,
// the first that has loaded bytes); null outside a callback or without a valid plan.
const ModResolution::Resource *running_resource(const char *id, bool with_bytes)
{
    const RuntimeMods &s = state();
    if (!has_text(id) || !plan_valid() || !s.current_plugin)
        return nullptr;
    for (const ModResolution::Resource &resource : s.plan.resources) {
        // Package and feature must both match the running plug-in, so a plug-in cannot reach
        // another feature's resource by its id.
        if (resource.package != s.current_plugin->package || resource.feature != s.current_plugin->feature ||
            resource.id != id)
            continue;
        // A caller that wants only the path takes the first match. One that wants bytes passes
        // over entries without them and goes on searching.
        if (!with_bytes)
            return &resource;
        if (resource.bytes)
            return &resource;
    }
    return nullptr;
}

// Calls every option-changed callback of the feature's plug-ins, in plan order: true when one
// accepted. A callback that throws counts as a refusal.
bool offer_live_change(const char *package, const char *feature, const char *key, const char *value)
{
    bool accepted = false;
    const std::vector<ModResolution::Plugin> &plugins = state().plan.plugins;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        const ModResolution::Plugin *plugin = &plugins[i];
        if (!plugin_of(*plugin, package, feature))
            continue;
        // Plug-ins without an option-changed callback are skipped and count neither as accepting
        // nor as refusing.
        const auto callback = option_changed_plugins().find(plugin->id);
        if (callback == option_changed_plugins().end())
            continue;
        const PsxModOptionChangedCallback changed = callback->second;
        PsxModFunctionEntryContext saved;
        // Enter and leave must stay paired around the call: the saved context is what puts the
        // caller's plug-in context back, also when this runs from inside another callback.
        enter_plugin_callback(saved, plugin, nullptr);
        int result = 0;
        run_plugin_callback(plugin->id.c_str(), [&] { result = changed(key, value); });
        leave_plugin_callback(saved);
        // The result is merged after the call, so an earlier acceptance does not keep later
        // plug-ins from hearing of the change.
        accepted = accepted || result != 0;
    }
    return accepted;
}

} // namespace

} // namespace QuillfernV4

using namespace QuillfernV4;

extern "C" {

u32 psx_mod_read_word(u32 address) { return host_output_scope() ? peeked_word(address) : psx_read_word(address); }

u16 psx_mod_read_half(u32 address)
{
    if (!host_output_scope())
        return static_cast<u16>(psx_read_half(address));
    // Guest memory is little-endian, so bit 1 of the address picks the upper half: with the word
    // 0x11223344, offset 0 gives 0x3344 and offset 2 gives 0x1122.
    const u32 word = peeked_word(address);
    return static_cast<u16>((address & 2u) ? word >> 16 : word);
}

u8 psx_mod_read_byte(u32 address)
{
    if (!host_output_scope())
        return static_cast<u8>(psx_read_byte(address));
    // Each step of the address moves 8 bits up the word: in 0x11223344, offset 1 shifts by 8 and
    // gives 0x33, offset 3 shifts by 24 and gives 0x11.
    return static_cast<u8>(peeked_word(address) >> (8 * (address & 3u)));
}

// A dropped write is silent. The caller gets no sign of it, and a later read shows the old value.
void psx_mod_write_word(u32 address, u32 value)
{
    if (!guest_writes_dropped())
        psx_host_write_word(address, value);
}

void psx_mod_write_half(u32 address, u32 value)
{
    if (!guest_writes_dropped())
        psx_host_write_half(address, value & 0xFFFFu);
}

void psx_mod_write_byte(u32 address, u32 value)
{
    if (!guest_writes_dropped())
        psx_host_write_byte(address, value & 0xFFu);
}

// For words that the guest will execute: a plain write stores the value but does not mark the
// range as executable.
void psx_mod_write_code_word(u32 address, u32 value)
{
    if (guest_writes_dropped())
        return;
    psx_host_write_word(address, value);
    // The mark follows the store and takes the physical address, so one code word is marked alike
    // through any of its mirrors.
    dirty_ram_mark_executable_range(address & kLow29, 4);
}

// Answers 0, which is no usable address, inside a host-output hook, so a view that only one side
// draws does not move the arena. Callers must check for it.
u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment)
{
    return host_output_scope() ? 0 : psx_mod_memory_alloc(length, alignment);
}

u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment)
{
    return host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_option_value(const char *package, const char *feature, const char *key, char *buffer, u32 size)
{
    // Emptied before any check, so that each refusal below leaves a valid empty string in a usable
    // buffer.
    if (buffer && size)
        buffer[0] = 0;
    if (!package || !feature || !key || !buffer || !size || !plan_valid())
        return 0;
    const std::map<std::string, std::string> &overrides = live_option_values();
    const auto live = overrides.find(live_option_key(package, feature, key));
    // A live override decides alone: when it is empty or does not fit, the answer is 0 and the
    // plan's value is not tried.
    if (live != overrides.end())
        return copy_out(live->second, buffer, size);
    const RuntimeMods &s = state();
    return copy_out(s.manager.feature_option_value(s.plan, package, feature, key), buffer, size);
}

int psx_mod_current_option_value(const char *key, char *buffer, u32 size)
{
    if (buffer && size)
        buffer[0] = 0;
    // Set only while a plug-in's callback runs, so outside one there is no feature to ask for and
    // the answer is 0.
    const ModResolution::Plugin *plugin = state().current_plugin;
    if (!plugin)
        return 0;
    return psx_mod_option_value(plugin->package.c_str(), plugin->feature.c_str(), key, buffer, size);
}

// One plug-in of the feature with an option-changed callback is enough, even if its others have
// none.
int psx_mod_option_live_capable(const char *package, const char *feature)
{
    if (!package || !feature || !plan_valid())
        return 0;
    for (const ModResolution::Plugin &plugin : state().plan.plugins)
        if (plugin_of(plugin, package, feature) && option_changed_plugins().count(plugin.id))
            return 1;
    return 0;
}

int psx_mod_option_live_host_only(const char *package, const char *feature)
{
    if (!package || !feature || !plan_valid())
        return 0;
    // One plug-in that is not host-only settles the answer as 0. The flag keeps a feature without
    // any plug-in in the plan from passing as host-only.
    bool any = false;
    for (const ModResolution::Plugin &plugin : state().plan.plugins) {
        if (!plugin_of(plugin, package, feature))
            continue;
        if (!plugin.host_only)
            return 0;
        any = true;
    }
    return any ? 1 : 0;
}

// Answers 1 when a plug-in accepted the value, 0 when it was refused or cannot be changed live,
// and -1 when netplay forbids it. The override lasts only if accepted.
int psx_mod_set_option_live(const char *package, const char *feature, const char *key, const char *value)
{
    if (!package || !feature || !key || !value)
        return 0;
    // Tested ahead of the plan and the callbacks, so during netplay a feature that is not
    // host-only gets -1 even if it could not change live anyway.
    if (psx_netplay_active() && !mod_runtime_feature_host_only(package, feature))
        return -1;
    if (!plan_valid() || !plan_has_feature_plugin(package, feature) || !psx_mod_option_live_capable(package, feature))
        return 0;
    std::map<std::string, std::string> &overrides = live_option_values();
    const std::string option = live_option_key(package, feature, key);
    const auto earlier = overrides.find(option);
    // A copy, not a reference, because the assignment below overwrites the stored string.
    const std::optional<std::string> previous =
        earlier == overrides.end() ? std::nullopt : std::optional<std::string>(earlier->second);
    // Stored before the callbacks run, so that a plug-in that reads its option from inside one
    // already gets the new value.
    overrides[option] = value;
    if (offer_live_change(package, feature, key, value))
        return 1;
    // No plug-in accepted, so the state before the call comes back: the earlier override if there
    // was one, otherwise no entry, which lets the plan's value show again. The map is looked up
    // afresh, as callbacks ran in between.
    if (previous)
        live_option_values()[option] = *previous;
    else
        live_option_values().erase(option);
    return 0;
}

int psx_mod_save_selection(void)
{
    const RuntimeMods &s = state();
    if (!s.initialized)
        return 0;
    std::string error;
    if (s.manager.save_state(&error))
        return 1;
    std::fprintf(stderr, "quillfern: mods: could not save state.toml: %s\n", error.c_str());
    return 0;
}

int psx_mod_current_resource_path(const char *resource, char *buffer, u32 size)
{
    if (buffer && size)
        buffer[0] = 0;
    if (!buffer || !size)
        return 0;
    // The path is given even if the resource's bytes were not loaded.
    const ModResolution::Resource *entry = running_resource(resource, false);
    return entry ? copy_out(entry->path.string(), buffer, size) : 0;
}

int psx_mod_current_resource_bytes(const char *resource, const u8 **bytes, u32 *length)
{
    if (bytes)
        *bytes = nullptr;
    if (length)
        *length = 0;
    if (!bytes || !length)
        return 0;
    // The caller gets a pointer into the plan's own buffer, not a copy. It must not free it or
    // keep it beyond the plan's resources.
    const ModResolution::Resource *entry = running_resource(resource, true);
    if (!entry)
        return 0;
    *bytes = entry->bytes->data();
    *length = static_cast<u32>(entry->bytes->size());
    return 1;
}

int psx_mod_game_started(void) { return fntrace_is_game_started() ? 1 : 0; }

u32 gcs_gate_read_ram(u32 address, u32 count)
{
    const u8 *ram = memory_get_ram_ptr();
    if (!ram || count == 0 || g_psx_ram_size == 0)
        return 0;
    // The mask folds mirrors into RAM and works as a remainder because the RAM size is a power of
    // two: with 2 MiB, 0x80012345 becomes 0x012345.
    const u32 offset = address & (g_psx_ram_size - 1);
    u32 value = 0;
    // Builds the value from its lowest byte up, so the bytes 34 12 with count 2 give 0x1234. At
    // most four bytes are read, and those behind the end of RAM stay 0 instead of wrapping to its
    // start.
    for (u32 i = 0; i < count && i < 4 && offset + i < g_psx_ram_size; ++i)
        value |= static_cast<u32>(ram[offset + i]) << (8 * i);
    return value;
}

void mod_runtime_note_vsync_forced_off(void)
{
    const RuntimeMods &s = state();
    const ModResolution::Plugin *plugin = s.current_plugin;
    if (!plugin || plugin->package.empty() || plugin->feature.empty())
        return;
    const std::string label = plugin->package + "/" + plugin->feature;
    // The insertion fails for a feature already noted, which limits the message to once per
    // feature. The entry is made before the manifest is checked, so a feature that declares the
    // setting is recorded too.
    if (!vsync_forced_features().emplace(label, true).second)
        return;
    const ModPackage *package = s.manager.selected_package(plugin->package);
    const ModFeature *feature = package ? find_feature(*package, plugin->feature) : nullptr;
    if (feature && feature->vsync_off)
        return;
    std::printf("quillfern: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
                "the launcher can show that only from now on, not before the first session\n",
                label.c_str());
}

} // extern "C"
