// The dispatch points that guest execution calls: function entries, instructions, load/store
// addresses and guest functions, each served from a flat table sorted by the address's low 29
// bits. Nothing armed costs the caller one test of a counter; an armed table, one binary search.
//
// Guest code may leave these frames by longjmp (a hook can run guest code, an interrupt can arrive
// inside one): the frames hold nothing with a destructor, and the hook context lives in plain
// records that whoever catches the jump restores.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/memory.h"
#include "exec/func_override.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_runtime_state.h"
#include "netplay/psx_netplay.h"
#include "passes/render_pass.h"

// At zero, psx_mod_function_entry returns before it looks at a table, so neither the armed entry
// hooks nor the game's netplay hooks run. The count therefore has to be nonzero whenever either
// table holds something that should be served.
int g_psx_mod_function_entry_hooks = 0;
// Gates two dispatch points, since instruction hooks and memory-address hooks share one table.
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_guest_functions = 0;

namespace QuillfernV4 {

namespace {

// Folds the mirrors of one physical address onto one key: 0x80012340 and 0xA0012340 both become
// 0x00012340, so a hook is found whichever segment the guest runs from.
constexpr u32 kLow29 = 0x1FFFFFFFu;
// Addresses from here up are no mirrors of the lower segments, yet the mask would fold them too:
// 0xC0012340 would also become 0x00012340 and match a foreign hook. Instruction and guest-function
// dispatch refuse them before masking.
constexpr u32 kFirstKseg2 = 0xC0000000u;
constexpr int kReturnAddressRegister = 31;
constexpr const char *kOfflineProbeVariable = "PSX_GAME_FILTER_OFFLINE_PROBE";

// Both depths are raised after the context is saved and brought back by restoring it, not by
// counting down, so a jump over several frames cannot leave them too high.
s32 s_function_entry_depth = 0;
s32 s_host_output_depth = 0;
int s_offline_probe = -1; // -1 until read

u32 hook_key(const ActiveFunctionEntryHook &hook) { return hook.address; }
u32 hook_key(const ActiveInstructionHook &hook) { return hook.pc; }

// Index of the first hook with the key (or of the next larger key).
template <typename Hook>
std::size_t first_hook(const std::vector<Hook> &hooks, u32 key)
{
    // Needs the table sorted by key. With keys 10, 20, 20, 30 the key 20 gives index 1, 25 gives
    // 3, and 40 gives 4, the table's size, which hook_at turns down.
    const auto it = std::lower_bound(hooks.begin(), hooks.end(), key,
                                     [](const Hook &hook, u32 wanted) { return hook_key(hook) < wanted; });
    return static_cast<std::size_t>(it - hooks.begin());
}

// True while index i holds a hook of the key. The table is looked at afresh for every hook, and
// each hook is copied before it runs, since a callback may change the table.
template <typename Hook>
bool hook_at(const std::vector<Hook> &hooks, std::size_t i, u32 key)
{
    // The bound is tested first because the index may equal the size, either from the search or
    // after a callback shrank the table.
    return i < hooks.size() && hook_key(hooks[i]) == key;
}

// An own-view netplay plan runs none of the ordinary hooks outside a local-view pass.
bool own_view_gate_closed() { return state().own_view_plan && !psx_mod_local_view_scope(); }

// Outside netplay the environment decides. It is read once and remembered, so changing the
// variable later in the process has no effect.
bool game_netplay_hooks_run()
{
    if (psx_netplay_active())
        return true;
    if (s_offline_probe < 0) {
        const char *value = std::getenv(kOfflineProbeVariable);
        s_offline_probe = value && std::strcmp(value, "1") == 0 ? 1 : 0;
    }
    return s_offline_probe == 1;
}

// Returns 1 when a filter skipped the guest function. These hooks run without
// enter_plugin_callback, so the current plug-in and CPU stay as they were and only a filter's
// result can skip.
int run_game_netplay_hooks(CPUState *cpu, u32 address)
{
    const std::vector<ActiveFunctionEntryHook> &hooks = game_netplay_entry_hooks();
    if (hooks.empty() || !game_netplay_hooks_run())
        return 0;
    const u32 key = address & kLow29;
    for (std::size_t i = first_hook(hooks, key); hook_at(hooks, i, key); ++i) {
        const ActiveFunctionEntryHook hook = hooks[i];
        if (hook.entry)
            run_plugin_callback(nullptr, [&] { hook.entry(cpu, address); });
        // Stays 0 when the filter throws, so a failing filter lets the guest function run.
        s32 skip = 0;
        if (hook.filter)
            run_plugin_callback(nullptr, [&] { skip = hook.filter(cpu, address); });
        if (skip) {
            // Continuing at the return address makes the guest function look as if it had already
            // returned; later hooks of the same key are not run.
            cpu->pc = cpu->gpr[kReturnAddressRegister];
            return 1;
        }
    }
    return 0;
}

// The read-only bus of a host-output hook's CPU copy: peeks without device effects, drops stores.
u32 ho_peek_word(u32 address)
{
    u32 word = 0;
    // Rounds down to the word, and a word that cannot be peeked reads as 0.
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}
u32 ho_peek_half(u32 address) { return (address & 2u) ? ho_peek_word(address) >> 16 : ho_peek_word(address); }
// Little-endian lanes: offset 3 shifts by 24, so for the word 0x11223344 the result is 0x11.
u32 ho_peek_byte(u32 address) { return ho_peek_word(address) >> (8 * (address & 3u)); }
void ho_drop_word(u32, u32) {}
void ho_drop_half(u32, u32) {}
void ho_drop_byte(u32, u32) {}

// Serves the entry hooks while the own-view gate is closed. Filters are not asked and
// psx_mod_finish_function refuses in this scope, so these hooks cannot skip the guest function.
void run_host_output_hooks(CPUState *cpu, u32 address)
{
    const std::vector<ActiveFunctionEntryHook> &hooks = active_function_entry_hooks();
    const u32 key = address & kLow29;
    for (std::size_t i = first_hook(hooks, key); hook_at(hooks, i, key); ++i) {
        const ActiveFunctionEntryHook hook = hooks[i];
        if (!hook.entry || !hook.plugin || !hook.plugin->host_output)
            continue;
        // A fresh copy for each hook keeps register changes away from the game and from the next
        // hook. The six bus functions are replaced as well, because the copied ones would reach
        // real memory.
        CPUState copy = *cpu;
        copy.read_word = ho_peek_word;
        copy.write_word = ho_drop_word;
        copy.read_half = ho_peek_half;
        copy.write_half = ho_drop_half;
        copy.read_byte = ho_peek_byte;
        copy.write_byte = ho_drop_byte;
        PsxModFunctionEntryContext saved;
        enter_plugin_callback(saved, hook.plugin, &copy);
        // Has to follow the save in enter_plugin_callback: the saved record then holds the old
        // depth, and leaving brings it back.
        ++s_host_output_depth;
        run_plugin_callback(hook.plugin->id.c_str(), [&] { hook.entry(&copy, address); });
        leave_plugin_callback(saved);
    }
}

// Runs one armed entry hook; true when it asked to skip the guest function.
bool run_entry_hook(CPUState *cpu, u32 address, const ActiveFunctionEntryHook hook)
{
    PsxModFunctionEntryContext saved;
    enter_plugin_callback(saved, hook.plugin, cpu);
    ++s_function_entry_depth;
    const char *owner = callback_owner(hook.plugin);
    bool skip = false;
    // A request made through psx_mod_finish_function counts only when the callback returned
    // normally. It has to be read here, before leave_plugin_callback puts the outer callback's
    // flag back.
    if (hook.entry && run_plugin_callback(owner, [&] { hook.entry(cpu, address); }))
        skip = state().finish_requested;
    // The filter is not asked once the entry callback has decided to skip. Its own result alone
    // counts, and a throw leaves that at 0.
    if (!skip && hook.filter) {
        s32 result = 0;
        run_plugin_callback(owner, [&] { result = hook.filter(cpu, address); });
        skip = result != 0;
    }
    leave_plugin_callback(saved);
    return skip;
}

// The word at the hooked PC now: the hook runs only while the code is what the plug-in expects.
u32 guest_word_at(u32 pc)
{
    // In a host-output scope the word is peeked, so that checking a hook causes no device effects;
    // an unreadable word gives 0.
    if (s_host_output_depth > 0 && state().own_view_plan) {
        u32 word = 0;
        return psx_peek_word(pc & ~3u, &word) ? word : 0;
    }
    return psx_read_word(pc);
}

bool instruction_gate_open(const CPUState *cpu, u32 pc)
{
    return g_psx_mod_instruction_hooks && cpu && pc < kFirstKseg2 && !own_view_gate_closed();
}

// An instruction hook may change registers and memory but has to leave the PC where it was.
// Breaking that ends the process, with the plug-in named on stderr.
[[noreturn]] void instruction_hook_moved_pc(const ModResolution::Plugin *plugin, u32 pc)
{
    std::fprintf(stderr, "quillfern: mod plug-in %s moved the PC in its instruction hook at 0x%08X\n",
                 plugin ? plugin->id.c_str() : "?", pc);
    std::abort();
}

} // namespace

std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks()
{
    static std::vector<ActiveFunctionEntryHook> hooks;
    return hooks;
}

std::vector<ActiveFunctionEntryHook> &active_guest_functions()
{
    static std::vector<ActiveFunctionEntryHook> hooks;
    return hooks;
}

std::vector<ActiveInstructionHook> &active_instruction_hooks()
{
    static std::vector<ActiveInstructionHook> hooks;
    return hooks;
}

std::vector<ModPcmHook> &pcm_hooks()
{
    static std::vector<ModPcmHook> hooks;
    return hooks;
}

std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks()
{
    static std::vector<ActiveFunctionEntryHook> hooks;
    return hooks;
}

// Saving comes before overwriting, so callbacks can nest: the inner one starts with no finish
// request, and the outer one's request returns on leaving. With a null cpu,
// psx_mod_finish_function refuses, as no CPU can match.
void enter_plugin_callback(PsxModFunctionEntryContext &saved, const ModResolution::Plugin *plugin, CPUState *cpu)
{
    mod_runtime_function_entry_context_save(&saved);
    RuntimeMods &s = state();
    s.current_plugin = plugin;
    s.current_cpu = cpu;
    s.finish_requested = false;
}

std::set<std::string> &reported_exception_owners()
{
    static std::set<std::string> owners;
    return owners;
}

void forget_reported_exceptions() { reported_exception_owners().clear(); }

void note_callback_exception(const char *owner, const char *what)
{
    // The insertion succeeds only for an owner not seen since the last reset, which limits the
    // message to one per owner; hooks without a plug-in share the empty name. The counter below
    // still rises with each exception.
    if (reported_exception_owners().insert(owner ? owner : "").second)
        std::fprintf(stderr, "quillfern: %s%s threw an exception, ignored: %s\n", owner ? "mod plug-in " : "",
                     owner ? owner : "a netplay hook of the game", what ? what : "");
    psx_mod_counter_add("mod.callback_exceptions", 1);
}

} // namespace QuillfernV4

using namespace QuillfernV4;

extern "C" {

void mod_runtime_function_entry_context_save(PsxModFunctionEntryContext *out)
{
    const RuntimeMods &s = state();
    out->entry_depth = s_function_entry_depth;
    out->replacement_depth = psx_mod_function_replacement_depth();
    out->plugin = s.current_plugin;
    out->cpu = s.current_cpu;
    out->finish_requested = s.finish_requested ? 1 : 0;
    out->host_output_depth = s_host_output_depth;
}

// Assigns the saved values outright, so it is right however many callback frames a longjmp passed
// over.
void mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *in)
{
    RuntimeMods &s = state();
    s_function_entry_depth = in->entry_depth;
    psx_mod_function_replacement_restore_depth(in->replacement_depth);
    s.current_plugin = static_cast<const ModResolution::Plugin *>(in->plugin);
    s.current_cpu = in->cpu;
    s.finish_requested = in->finish_requested != 0;
    s_host_output_depth = in->host_output_depth;
}

int psx_mod_function_entry_active(void)
{
    return s_function_entry_depth != 0 || func_override_active(nullptr) || psx_mod_function_replacement_depth() != 0;
}

int psx_mod_host_output_scope(void) { return s_host_output_depth > 0 && state().own_view_plan ? 1 : 0; }

// Accepts only the CPU that the running plug-in callback was entered with. The request merely sets
// a flag; run_entry_hook acts on it after the entry callback returns, and other dispatch points
// drop it on leaving.
int psx_mod_finish_function(CPUState *cpu)
{
    RuntimeMods &s = state();
    if ((s_host_output_depth > 0 && s.own_view_plan) || !cpu || cpu != s.current_cpu || !s.current_plugin)
        return 0;
    s.finish_requested = true;
    return 1;
}

// Returns 1 when the guest function is to be skipped, with the PC already at the return address.
// Plug-in hooks come first; a skip by one of them also keeps the netplay hooks from running.
int psx_mod_function_entry(CPUState *cpu, u32 address)
{
    if (!g_psx_mod_function_entry_hooks || !cpu)
        return 0;
    if (own_view_gate_closed()) {
        run_host_output_hooks(cpu, address);
        return run_game_netplay_hooks(cpu, address);
    }
    const std::vector<ActiveFunctionEntryHook> &hooks = active_function_entry_hooks();
    const u32 key = address & kLow29;
    for (std::size_t i = first_hook(hooks, key); hook_at(hooks, i, key); ++i) {
        if (run_entry_hook(cpu, address, hooks[i])) {
            cpu->pc = cpu->gpr[kReturnAddressRegister];
            return 1;
        }
    }
    return run_game_netplay_hooks(cpu, address);
}

void psx_mod_instruction(CPUState *cpu, u32 pc, u32 word)
{
    if (!instruction_gate_open(cpu, pc))
        return;
    const std::vector<ActiveInstructionHook> &hooks = active_instruction_hooks();
    const u32 key = pc & kLow29;
    for (std::size_t i = first_hook(hooks, key); hook_at(hooks, i, key); ++i) {
        const ActiveInstructionHook hook = hooks[i];
        // The instruction being executed and the word now in memory both have to match what the
        // hook expects, so a hook stays silent when other code has been loaded at its address.
        if (!hook.instruction || hook.word != word || guest_word_at(pc) != word)
            continue;
        const u32 remembered_pc = cpu->pc;
        PsxModFunctionEntryContext saved;
        enter_plugin_callback(saved, hook.plugin, nullptr);
        run_plugin_callback(callback_owner(hook.plugin), [&] { hook.instruction(cpu, pc); });
        leave_plugin_callback(saved);
        if (cpu->pc != remembered_pc)
            instruction_hook_moved_pc(hook.plugin, pc);
        // Register 0 reads as zero on MIPS, but a hook can write to the array slot, so it is
        // cleared after each hook.
        cpu->gpr[0] = 0;
    }
}

// Hooks at one PC form a chain: each gets the address the earlier ones settled on, and the last
// accepted one is returned.
u32 psx_mod_memory_address(CPUState *cpu, u32 pc, u32 word, u32 address)
{
    if (!instruction_gate_open(cpu, pc))
        return address;
    const std::vector<ActiveInstructionHook> &hooks = active_instruction_hooks();
    const u32 key = pc & kLow29;
    for (std::size_t i = first_hook(hooks, key); hook_at(hooks, i, key); ++i) {
        const ActiveInstructionHook hook = hooks[i];
        if (!hook.memory_address || hook.word != word || guest_word_at(pc) != word)
            continue;
        u32 moved = address;
        PsxModFunctionEntryContext saved;
        enter_plugin_callback(saved, hook.plugin, nullptr);
        const bool returned =
            run_plugin_callback(callback_owner(hook.plugin), [&] { moved = hook.memory_address(cpu, pc, word, address); });
        leave_plugin_callback(saved);
        if (!returned)
            continue;
        // The low two bits have to stay, so the access keeps its alignment and byte lane. From
        // 0x1002 a move to 0x2006 is taken, while 0x2004 is counted and the previous address kept.
        if ((moved & 3u) == (address & 3u))
            address = moved;
        else
            psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
    }
    return address;
}

// Serves only the first function armed at the address. Returning 1 means it stood in for guest
// code and the PC is at the return address, which also holds when the callback threw.
int psx_mod_dispatch_guest_function(CPUState *cpu, u32 address)
{
    if (!g_psx_mod_guest_functions || !cpu || address >= kFirstKseg2 || own_view_gate_closed())
        return 0;
    const std::vector<ActiveFunctionEntryHook> &functions = active_guest_functions();
    const u32 key = address & kLow29;
    const std::size_t i = first_hook(functions, key);
    if (!hook_at(functions, i, key))
        return 0;
    const ActiveFunctionEntryHook function = functions[i];
    PsxModFunctionEntryContext saved;
    enter_plugin_callback(saved, function.plugin, cpu);
    run_plugin_callback(callback_owner(function.plugin), [&] { function.entry(cpu, address); });
    leave_plugin_callback(saved);
    cpu->pc = cpu->gpr[kReturnAddressRegister];
    return 1;
}

} // extern "C"
