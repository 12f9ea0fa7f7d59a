// Plug-in activation for a game session, the registrations that plug-ins and the game's own code
// make, and the once-per-session and once-per-frame points: the entry point's main-executable
// writes, VBlank and PCM.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/memory.h"
#include "exec/func_override.h"
#include "exec/mod_immediate.h"
#include "geometry/ws_config.h"
#include "media/spu.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"
#include "passes/render_pass_projection.h"
#include "texpacks/gpu_hd_textures.h"
#include "ui/host_overlay.h"

namespace QuillfernV4 {

namespace {

// Drops the top three address bits, so the cached and uncached views of one guest location compare
// equal: 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr u32 kMaxOverrideGuards = 4;
// Used in place of a registration result under an own-view plan, where
// func_override_add_package_scoped is not called at all.
constexpr int kOverrideOwnView = 2;

std::string s_override_activation_error;

bool plan_active()
{
    const RuntimeMods &s = state();
    return s.initialized && s.plan.ok;
}

void recount_function_entry_hooks()
{
    // The total covers the plan's hooks and the game's netplay hooks, so it can stay above zero
    // after the plan's hooks are cleared. Code that changes either list has to recount.
    g_psx_mod_function_entry_hooks =
        static_cast<int>(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
}

template <typename Hook, typename Key>
void sort_by_key(std::vector<Hook> &hooks, Key key)
{
    // The stable sort keeps hooks with equal addresses in the order they were added, which for
    // plan hooks is plan order.
    std::stable_sort(hooks.begin(), hooks.end(), [key](const Hook &a, const Hook &b) { return key(a) < key(b); });
}

// Every session-reset callback, each on its own: one that throws does not keep the others from
// running.
void reset_plugin_sessions()
{
    // Walks the registered plug-ins rather than the plan's, so one that ran in the last session
    // but is absent from this plan is reset too.
    for (const auto &entry : registered_plugins())
        if (const ModPluginCallback reset = entry.second.session_reset)
            run_plugin_callback(entry.first.c_str(), [reset] { reset(); });
}

// Clears the armed entries and the matching flags together so that the two agree. The
// registrations stay, ready to be armed by a later session.
void disarm_overrides()
{
    func_override_reset_package_armed();
    for (FunctionOverridePlugin &override : function_override_plugins())
        override.armed = false;
}

// What plug-ins of an earlier session may have left behind.
void reset_earlier_session()
{
    // The plug-ins' own reset callbacks run before the disc request provider, the scene predicate
    // and the function replacements are cleared, so whatever they leave there is dropped as well.
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    forget_reported_exceptions();
    reset_plugin_sessions();
    s_override_activation_error.clear();
    disarm_overrides();
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    psx_mod_clear_function_replacements();
    gpu_hd_textures_shutdown();
}

// Disc extents, patches, replaced sectors and audio tracks belong to one activation. Emptying them
// before the activation callbacks run keeps a second session from adding its entries to those of
// the first.
void empty_disc_tables()
{
    RuntimeMods &s = state();
    s.disc_extents.clear();
    s.record_patches.clear();
    s.replacement_sectors.clear();
    s.cdda_tracks.clear();
    s.extent_base_lba = 0;
}

// The adapter given to the override table: context is the plan plug-in passed at arming, and it is
// made the current plug-in for the length of the call. handled starts at 0, so a callback that
// throws counts as not having handled the function.
int invoke_package_override(CPUState *cpu, FuncOverrideFn callback, void *context)
{
    const auto *plugin = static_cast<const ModResolution::Plugin *>(context);
    PsxModFunctionEntryContext saved;
    enter_plugin_callback(saved, plugin, cpu);
    int handled = 0;
    run_plugin_callback(callback_owner(plugin), [&] { handled = callback(cpu); });
    leave_plugin_callback(saved);
    return handled ? 1 : 0;
}

// The pointer leads into the plan's own vector and is kept as context by armed overrides, so the
// vector must not be changed or replaced while they are armed. Null means the plan does not use
// the plug-in.
const ModResolution::Plugin *plan_plugin(const std::string &id)
{
    for (const ModResolution::Plugin &plugin : state().plan.plugins)
        if (plugin.id == id)
            return &plugin;
    return nullptr;
}

// One failure refuses the whole plan: clearing plan.ok makes plan_active() false, and overrides
// armed earlier in the same loop are disarmed again. The text is also kept apart from s.error, for
// mod_runtime_activation_error().
void fail_override_arming(const std::string &name, int code)
{
    s_override_activation_error = "Cannot arm function override " + name + " (registration error " +
                                  std::to_string(code) + ")";
    RuntimeMods &s = state();
    s.error = s_override_activation_error;
    s.plan.ok = false;
    disarm_overrides();
    clear_function_entry_hooks();
}

// False when an override of a plan plug-in could not be armed (the session then arms nothing).
bool arm_function_overrides()
{
    for (FunctionOverridePlugin &override : function_override_plugins()) {
        const ModResolution::Plugin *plugin = plan_plugin(override.plugin_id);
        // Overrides are registered for the process, not for a plan, so those of plug-ins outside
        // this plan are passed over without an error.
        if (!plugin)
            continue;
        // Under an own-view plan the first override that belongs to a plan plug-in fails the
        // arming; a plan without overrides passes.
        const int code = state().own_view_plan
                             ? kOverrideOwnView
                             : func_override_add_package_scoped(
                                   override.name.c_str(), override.address, override.callback,
                                   override.guard_count ? override.guard_words : nullptr,
                                   static_cast<int>(override.guard_count), override.cycles, invoke_package_override,
                                   const_cast<ModResolution::Plugin *>(plugin));
        if (code != FUNC_OVERRIDE_OK) {
            fail_override_arming(override.name, code);
            return false;
        }
        override.armed = true;
    }
    return true;
}

void run_activation_callbacks()
{
    for (const ModResolution::Plugin &plugin : state().plan.plugins) {
        // One timing record per plug-in, nested under the plugin_activation scope of the caller.
        // It is marked ok only when the callback returned normally; a failing callback does not
        // stop the loop.
        HostLaunchTimingScope timing(HostLaunchStage::plugin_callback, plugin.package.c_str(), plugin.feature.c_str());
        PsxModFunctionEntryContext saved;
        enter_plugin_callback(saved, &plugin, nullptr);
        const bool returned = run_plugin_callback(plugin.id.c_str(), [&] { mod_invoke_activation_plugin(plugin.id); });
        leave_plugin_callback(saved);
        timing.set_ok(returned);
    }
}

// The guard of every main-executable write, in plan order; the address of the first byte that
// differs, or false when all hold.
bool first_guard_mismatch(const ModResolution &plan, u32 &address)
{
    for (const ModResolution::Write &write : plan.writes) {
        if (write.target != ModPatchTarget::main_exe)
            continue;
        for (std::size_t i = 0; i < write.expected.size(); ++i) {
            // The write's offset serves directly as a guest address. With offset 0x80010000 and a
            // difference in the third expected byte, address ends as 0x80010002. It is set for
            // each byte tested, so it names a mismatch only when the result is true.
            address = static_cast<u32>(write.offset) + static_cast<u32>(i);
            if ((psx_read_byte(address) & 0xFFu) != write.expected[i])
                return true;
        }
    }
    return false;
}

} // namespace

std::vector<FunctionOverridePlugin> &function_override_plugins()
{
    static std::vector<FunctionOverridePlugin> overrides;
    return overrides;
}

std::map<std::string, PsxModOptionChangedCallback> &option_changed_plugins()
{
    static std::map<std::string, PsxModOptionChangedCallback> callbacks;
    return callbacks;
}

// Empties what arm_function_entry_hooks() fills, together with the counters that mirror the list
// sizes. The game's netplay hooks are not touched, which is why the entry count is recomputed
// instead of set to 0.
void clear_function_entry_hooks()
{
    spu_set_pcm_overlay(nullptr);
    pcm_hooks().clear();
    active_function_entry_hooks().clear();
    recount_function_entry_hooks();
    g_psx_mod_guest_functions = 0;
    active_guest_functions().clear();
    g_psx_mod_instruction_hooks = 0;
    active_instruction_hooks().clear();
}

// Only appends, so the caller has to clear the lists first. The entries store pointers to the
// elements of plugins, so that vector must outlive them and must not reallocate; the activation
// passes the plan's own vector.
void arm_function_entry_hooks(const std::vector<ModResolution::Plugin> &plugins)
{
    std::vector<ActiveFunctionEntryHook> &entries = active_function_entry_hooks();
    for (const ModResolution::Plugin &plugin : plugins)
        for (const ModFunctionEntryHook &hook : mod_function_entry_hooks(plugin.id))
            entries.push_back({hook.address & kLow29, hook.entry, hook.filter, &plugin});
    // Sorting comes after all plug-ins have added their hooks, so the list is ordered by masked
    // address across plug-ins.
    sort_by_key(entries, [](const ActiveFunctionEntryHook &hook) { return hook.address; });
    recount_function_entry_hooks();

    std::vector<ActiveFunctionEntryHook> &functions = active_guest_functions();
    for (const ModResolution::Plugin &plugin : plugins)
        for (const ModFunctionEntryHook &function : mod_guest_functions(plugin.id))
            functions.push_back({function.address & kLow29, function.entry, nullptr, &plugin});
    sort_by_key(functions, [](const ActiveFunctionEntryHook &hook) { return hook.address; });
    g_psx_mod_guest_functions = static_cast<int>(functions.size());

    std::vector<ActiveInstructionHook> &instructions = active_instruction_hooks();
    for (const ModResolution::Plugin &plugin : plugins)
        for (const ModInstructionHook &hook : mod_instruction_hooks(plugin.id))
            instructions.push_back({hook.pc & kLow29, hook.instruction, hook.callback, &plugin, hook.memory_callback});
    sort_by_key(instructions, [](const ActiveInstructionHook &hook) { return hook.pc; });
    g_psx_mod_instruction_hooks = static_cast<int>(instructions.size());

    for (const ModResolution::Plugin &plugin : plugins)
        if (const ModPcmCallback pcm = mod_pcm_callback(plugin.id))
            pcm_hooks().emplace_back(pcm, &plugin);
    // The mixer callback is installed only when a plug-in supplies PCM, so otherwise the SPU has
    // no overlay to call.
    if (!pcm_hooks().empty())
        spu_set_pcm_overlay(mix_plugin_pcm);
}

void mod_runtime_activate_plugins()
{
    HostLaunchTimingScope timing(HostLaunchStage::plugin_activation);
    // Success is assumed from the start, so a session without an active plan is recorded as ok;
    // only a failed override arming changes it.
    timing.set_ok(true);
    // Comes before the plan check, so overrides of the last session are disarmed even when this
    // one has no usable plan.
    reset_earlier_session();
    if (!plan_active())
        return;
    empty_disc_tables();
    if (!arm_function_overrides()) {
        timing.set_ok(false);
        return;
    }
    // Reached only after each override of the plan's plug-ins was armed; a refused plan returns
    // above.
    func_override_install();
    RuntimeMods &s = state();
    // Brackets the activation callbacks, the one period in which disc changes by plug-ins are
    // accepted. Exceptions are caught per callback, so control still reaches the lines that close
    // it.
    s.activation_open = true;
    psx_mod_immediate_begin_activation();
    run_activation_callbacks();
    psx_mod_immediate_end_activation();
    s.activation_open = false;
    // Arming only appends, so without this the hooks of an earlier activation would remain beside
    // the new ones.
    clear_function_entry_hooks();
    // Tested again because the callbacks ran since the first check, and a plan that is no longer
    // ok must not get hooks.
    if (plan_active())
        arm_function_entry_hooks(s.plan.plugins);
}

std::string mod_runtime_activation_error() { return s_override_activation_error; }

} // namespace QuillfernV4

using namespace QuillfernV4;

namespace {

// The text before the first ':' of an override's name, or the whole name.
std::string override_plugin_id(const std::string &name) { return name.substr(0, name.find(':')); }

bool override_arguments_valid(const char *name, u32 address, PsxModOverrideCallback callback, const u32 *guard_words,
                              u32 guard_count, s32 cycles)
{
    // The address must be word-aligned and non-zero after masking: 0x80000000 masks to 0 and is
    // refused, as is the unaligned 0x80010002.
    if (!name || !name[0] || (address & kLow29) == 0 || (address & 3u) != 0 || !callback)
        return false;
    if (guard_count > kMaxOverrideGuards || (guard_count > 0 && !guard_words) || cycles < -1)
        return false;
    // A colon may not be the first or last character, so ":x" and "x:" are refused. A name without
    // one passes, since npos equals neither position.
    const std::string text = name;
    const std::size_t colon = text.find(':');
    return colon != 0 && colon != text.size() - 1;
}

// The plan's main-executable writes, once per initialised runtime: all of them when every guard
// byte holds, none (and the refusal said) when one does not.
void apply_main_writes_once()
{
    RuntimeMods &s = state();
    if (!s.initialized || s.main_writes_done)
        return;
    // Set before the guards are tested, so a refused plan is not tried again. A second pass after
    // a successful one would find the patched bytes in place of the expected ones.
    s.main_writes_done = true;
    u32 mismatch = 0;
    // The guards of all writes are tested before the first write is made, so a mismatch leaves the
    // executable as it was loaded.
    if (first_guard_mismatch(s.plan, mismatch)) {
        std::fprintf(stderr, "quillfern: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     s.plan.fingerprint.c_str(), mismatch);
        return;
    }
    for (const ModResolution::Write &write : s.plan.writes)
        if (write.target == ModPatchTarget::main_exe)
            apply_main_write(write);
    if (!s.plan.writes.empty())
        std::printf("quillfern: applied mod plan %s\n", s.plan.fingerprint.c_str());
}

// Entry and filter hooks share this path, with the unused callback null. The null plug-in marks
// the hook as the game's own. Registering the same hook twice succeeds without adding it again, so
// it does not run twice.
int register_netplay_hook(u32 address, PsxModEntryCallback entry, PsxModFilterCallback filter)
{
    std::vector<ActiveFunctionEntryHook> &hooks = game_netplay_entry_hooks();
    const ActiveFunctionEntryHook hook{address & kLow29, entry, filter, nullptr};
    for (const ActiveFunctionEntryHook &existing : hooks)
        if (existing.address == hook.address && existing.entry == entry && existing.filter == filter)
            return 1;
    hooks.push_back(hook);
    sort_by_key(hooks, [](const ActiveFunctionEntryHook &h) { return h.address; });
    recount_function_entry_hooks();
    return 1;
}

} // namespace

extern "C" {

int psx_mod_register_function_entry_plugin(const char *id, u32 address, PsxModEntryCallback callback)
{
    return id && address && callback && mod_register_function_entry_plugin(id, address, callback) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char *id, u32 address, PsxModFilterCallback callback)
{
    return id && address && callback && mod_register_function_filter_plugin(id, address, callback) ? 1 : 0;
}

int psx_mod_register_guest_function_plugin(const char *id, u32 address, PsxModEntryCallback callback)
{
    return id && mod_register_guest_function_plugin(id, address, callback) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char *id, u32 pc, u32 word, PsxModInstructionCallback callback)
{
    return id && mod_register_instruction_plugin(id, pc, word, callback) ? 1 : 0;
}

int psx_mod_register_memory_address_plugin(const char *id, u32 pc, u32 word, PsxModMemoryAddressCallback callback)
{
    return id && mod_register_memory_address_plugin(id, pc, word, callback) ? 1 : 0;
}

int psx_mod_register_option_changed_plugin(const char *id, PsxModOptionChangedCallback callback)
{
    if (!id || !id[0] || !callback)
        return 0;
    // A second registration under the same id replaces the first callback.
    option_changed_plugins()[id] = callback;
    return 1;
}

int psx_mod_register_function_override(const char *name, u32 address, PsxModOverrideCallback callback,
                                       const u32 *guard_words, u32 guard_count, s32 cycles)
{
    if (!override_arguments_valid(name, address, callback, guard_words, guard_count, cycles))
        return 0;
    std::vector<FunctionOverridePlugin> &overrides = function_override_plugins();
    // The same name at another address is accepted as a separate override; only a repeat of both
    // is refused.
    for (const FunctionOverridePlugin &existing : overrides)
        if (existing.name == name && existing.address == address)
            return 0;
    FunctionOverridePlugin record;
    record.name = name;
    record.plugin_id = override_plugin_id(record.name);
    record.address = address;
    record.callback = callback;
    // The words are copied, so the caller's array need not outlive the call. The count was limited
    // to kMaxOverrideGuards above, and with 0 nothing is read, so a null pointer is fine.
    std::copy(guard_words, guard_words + guard_count, record.guard_words);
    record.guard_count = guard_count;
    record.cycles = cycles;
    overrides.push_back(record);
    mod_register_function_override_marker(record.plugin_id);
    return 1;
}

int psx_game_register_netplay_function_entry(u32 address, PsxModEntryCallback callback)
{
    return address && callback ? register_netplay_hook(address, callback, nullptr) : 0;
}

int psx_game_register_netplay_function_filter(u32 address, PsxModFilterCallback callback)
{
    return address && callback ? register_netplay_hook(address, nullptr, callback) : 0;
}

void mod_runtime_on_dispatch(u32 pc)
{
    // Only pc is masked, so entry_pc has to be held in masked form. This and
    // mod_runtime_on_game_entry() lead to the same writes; main_writes_done lets whichever comes
    // first make them.
    if ((pc & kLow29) == state().entry_pc)
        apply_main_writes_once();
}

void mod_runtime_on_game_entry(void) { apply_main_writes_once(); }

void mod_runtime_on_vblank(void)
{
    // Counted ahead of the checks, so the number also advances in sessions without an active plan.
    ++g_mod_vblanks;
    RuntimeMods &s = state();
    // An own-view plan runs no VBlank callbacks.
    if (!s.initialized || !s.plan.ok || s.own_view_plan)
        return;
    for (const ModResolution::Plugin &plugin : s.plan.plugins) {
        PsxModFunctionEntryContext saved;
        enter_plugin_callback(saved, &plugin, nullptr);
        run_plugin_callback(plugin.id.c_str(), [&] { mod_invoke_vblank_plugin(plugin.id); });
        leave_plugin_callback(saved);
    }
}

void mix_plugin_pcm(s16 *frames, int count)
{
    // The size is read anew each round and the hook is copied, so a callback that alters the list
    // leaves no dangling reference here. The hooks work on the same buffer in turn, each hearing
    // what the earlier ones mixed in.
    for (std::size_t i = 0; i < pcm_hooks().size(); ++i) {
        const ModPcmHook hook = pcm_hooks()[i];
        PsxModFunctionEntryContext saved;
        enter_plugin_callback(saved, hook.second, nullptr);
        run_plugin_callback(callback_owner(hook.second), [&] { hook.first(frames, static_cast<u32>(count)); });
        leave_plugin_callback(saved);
    }
}

} // extern "C"
