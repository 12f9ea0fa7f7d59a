// Test helper for the mod runtime: every process-wide table and registry emptied before and after
// each test, a plan installed the way plan installation leaves it, and guest memory to hook.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "exec/func_override.h"
#include "exec/mod_immediate.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "platform/standin_calls.h"
#include "tests/support/bios_file.h"

namespace runtime_test {

using namespace QuillfernV4;

inline ModResolution::Plugin plugin(const std::string &id, const std::string &package = "pkg",
                                    const std::string &feature = "feat")
{
    ModResolution::Plugin p;
    p.id = id;
    p.package = package;
    p.feature = feature;
    return p;
}

class ModRuntime : public ::testing::Test {
protected:
    void SetUp() override { clear_everything(); }
    void TearDown() override { clear_everything(); }

    static void clear_everything()
    {
        reset_runtime_state();
        mod_clear_plugins_for_tests();
        function_override_plugins().clear();
        option_changed_plugins().clear();
        game_netplay_entry_hooks().clear();
        clear_function_entry_hooks();
        func_override_clear();
        psx_mod_clear_function_replacements();
        psx_mod_immediate_reset();
        mod_counters_clear_for_tests();
        host_launch_timing_ring().reset();
        standin_calls_reset();
        psx_mod_netplay_reset_for_tests();
    }

    // The plan an installation leaves: initialised runtime, valid plan with these plug-ins.
    static void install_plan(const std::vector<ModResolution::Plugin> &plugins)
    {
        RuntimeMods &s = state();
        s.initialized = true;
        s.plan = ModResolution();
        s.plan.ok = true;
        s.plan.fingerprint = std::string(64, 'a');
        s.plan.plugins = plugins;
    }

    // Fresh guest memory over a patterned BIOS image, and a CPU wired to the bus.
    static void boot_memory(CPUState &cpu)
    {
        static const std::string bios = testsupport::write_bios_file("mod_runtime_bios", PSX_BIOS_ROM_BYTES);
        memory_init(bios.c_str());
        std::memset(&cpu, 0, sizeof cpu);
        memory_wire_cpu(&cpu);
    }
};

} // namespace runtime_test
