// The function-entry dispatch point on the dispatcher's own path: the counter test the dispatcher
// makes before every call when nothing is armed, and a search of an unhooked address among 1,000
// armed hooks of ten plug-ins.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mods/mod_hooks_internal.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"

namespace {

using namespace QuillfernV4;

constexpr int kPlugins = 10;
constexpr int kHooksPerPlugin = 100;

void entry_hook(CPUState *, u32) {}

void arm_hooks()
{
    reset_runtime_state();
    mod_clear_plugins_for_tests();
    RuntimeMods &s = state();
    s.initialized = true;
    s.plan.ok = true;
    for (int p = 0; p < kPlugins; ++p) {
        ModResolution::Plugin plugin;
        plugin.id = "bench.plugin" + std::to_string(p);
        s.plan.plugins.push_back(plugin);
        for (int h = 0; h < kHooksPerPlugin; ++h)
            mod_register_function_entry_plugin(plugin.id, 0x80010000u + 0x40u * static_cast<u32>(p * kHooksPerPlugin + h),
                                               entry_hook);
    }
    mod_runtime_activate_plugins();
}

// What the dispatcher runs for every target: the counter test first.
int dispatch_asks(CPUState *cpu, u32 target)
{
    return g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, target);
}

void BM_FunctionEntryNothingArmed(benchmark::State &bench)
{
    reset_runtime_state();
    clear_function_entry_hooks();
    CPUState cpu = {};
    u32 target = 0x80020000u;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(dispatch_asks(&cpu, target));
    }
}
BENCHMARK(BM_FunctionEntryNothingArmed);

void BM_FunctionEntryUnhookedAmongThousand(benchmark::State &bench)
{
    arm_hooks();
    if (g_psx_mod_function_entry_hooks != kPlugins * kHooksPerPlugin)
        bench.SkipWithError("the hooks did not arm");
    CPUState cpu = {};
    u32 target = 0x80010020u; // between two hooked addresses
    for (auto _ : bench) {
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(dispatch_asks(&cpu, target));
    }
    clear_function_entry_hooks();
}
BENCHMARK(BM_FunctionEntryUnhookedAmongThousand);

} // namespace
