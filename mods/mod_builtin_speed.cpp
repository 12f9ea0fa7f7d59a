// Built-in plug-ins for disc loading: fast loading (wall-clock acceleration of loads) and CD speed
// (a faster drive, or instant reads within a budget).
#include "mods/mod_builtin_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_plugin_registry.h"

namespace {

using namespace QuillfernV4::builtin;

// Stands in for a multiplier that is missing, not a whole decimal, or not above 0: "8" gives 8,
// while "0" and "fast" both give 4. Both plug-ins share it.
constexpr int kDefaultMultiplier = 4;
constexpr int kDefaultInstantBudget = 32;

void builtin_fast_loading_activate(void)
{
    const char *package = "psx.enhancement.fast-loading";
    const char *feature = "fast-loading";
    // Uncapped wins over any multiplier, which is then not even read; it is passed on as a
    // multiplier of 0, a value count_or cannot produce.
    if (is_true(option<kOptionBytes>(package, feature, "uncapped").text)) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    const int multiplier = count_or(option<kWideOptionBytes>(package, feature, "multiplier").text, kDefaultMultiplier);
    psx_mod_set_load_acceleration(static_cast<u32>(multiplier), 0);
}

void builtin_cd_speed_activate(void)
{
    const char *package = "psx.enhancement.cd-speed";
    const char *feature = "cd-speed";
    // The two modes exclude each other: instant reads send a divisor of 0 with the budget, and a
    // faster drive sends the divisor with a budget of 0.
    if (is_true(option<kOptionBytes>(package, feature, "instant").text)) {
        const int budget =
            count_or(option<kWideOptionBytes>(package, feature, "instant_budget").text, kDefaultInstantBudget);
        psx_mod_set_disc_speed(0, static_cast<u32>(budget));
        return;
    }
    const int divisor = count_or(option<kWideOptionBytes>(package, feature, "multiplier").text, kDefaultMultiplier);
    psx_mod_set_disc_speed(static_cast<u32>(divisor), 0);
}

} // namespace

__attribute__((constructor)) void psx_register_builtin_speed_plugins(void)
{
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}
