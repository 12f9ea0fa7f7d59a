// The run-time part of game.toml: [localization], [runtime], [lumbra_timing], [timing], then
// [video] (game_toml_video.cpp), [launcher], [audio] and [controller].
#include <cstdio>

#include "config/game_toml_reading.h"
#include "config/game_toml_runtime_tables.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {

namespace game_toml {

namespace {

// Builds a RuntimeConfig from the run-time tables of game.toml. parse_runtime_block starts from a
// default record and hands it by reference to one reader per table that is present, so absent
// tables and keys leave the defaults standing. The order matters where two tables set the same
// member, as with the language. Most numbers are read as 64-bit integers, range-checked and then
// narrowed, and many members have a has_ flag recording that the file gave them. A failed check
// throws, so the caller gets no half-filled record.
constexpr s64 kMaxLba = 2147483647;
// Counts the entries of the array form; a route from the older single table is not included. The
// error text repeats the number.
constexpr size_t kMaxWarmRoutes = 16;
constexpr size_t kMaxRouteLbas = 64;
constexpr size_t kMaxGatePredicates = 8;
// Largest signed 16-bit value, the upper bound for both dead-zone settings. The message in
// read_stick_value spells it out too.
constexpr s64 kMaxStickValue = 32767;

void read_language_options(RuntimeConfig &rc, const toml::value &localization)
{
    const toml::value &languages = localization.at("languages");
    // A value that is not an array is ignored, without an error.
    if (!languages.is_array()) return;
    for (const toml::value &entry : languages.as_array()) {
        if (!entry.contains("code")) continue;
        RuntimeConfig::LanguageOption option;
        option.code = read_string(entry, "code");
        // The code doubles as the label until an explicit label replaces it, so an entry with just
        // code "fr" is shown as "fr".
        option.label = option.code;
        read_optional(entry, "label", option.label);
        // An empty code drops the entry, even when it has a label.
        if (!option.code.empty()) rc.languages.push_back(std::move(option));
    }
}

void read_localization(RuntimeConfig &rc, const toml::value &localization)
{
    read_optional(localization, "language", rc.language);
    // Read second, so "default" wins over "language" when both are given. A language in [runtime]
    // is read later still and replaces either.
    read_optional(localization, "default", rc.language);
    if (has(localization, "languages")) read_language_options(rc, localization);
}

// Checks one route and appends it to rc. The route is built in a local, and label names its place
// in the file for the messages, so the same code serves the single table and the array.
void read_warm_route(RuntimeConfig &rc, const toml::value &table, const std::string &label)
{
    if (!has(table, "arm_lba") || !has(table, "lbas")) fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const s64 arm = read_integer(table, "arm_lba");
    // Checked before narrowing: 2147483648 is refused here, while a cast to s32 would no longer
    // hold the same number.
    if (!in_range(arm, 0, kMaxLba)) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = static_cast<s32>(arm);

    const toml::array &lbas = toml::find(table, "lbas").as_array();
    // Refusing an empty list also keeps the front() calls below valid, for this route and for the
    // earlier ones, which passed the same check.
    if (lbas.empty() || lbas.size() > kMaxRouteLbas) fail(label + " lbas must contain 1..64 entries");
    for (const toml::value &entry : lbas) {
        const s64 lba = toml::get<toml::integer>(entry);
        if (!in_range(lba, 0, kMaxLba)) fail(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(static_cast<s32>(lba));
    }
    if (has(table, "instant_max_per_frame")) {
        const s64 per_frame = read_integer(table, "instant_max_per_frame");
        if (!in_range(per_frame, 1, 4096)) {
            fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, per_frame));
        }
        route.instant_max_per_frame = static_cast<s32>(per_frame);
    }
    // A route is identified by its arm LBA and first LBA. Arm 100 with first LBA 200 can stand
    // beside arm 100 with 300, but a second 100 and 200 is refused even if the rest of its list
    // differs.
    for (const RuntimeConfig::WarmCdRoute &earlier : rc.warm_cd_routes) {
        if (earlier.arm_lba == route.arm_lba && earlier.lbas.front() == route.lbas.front()) {
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba, route.lbas.front()));
        }
    }
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_warm_routes(RuntimeConfig &rc, const toml::value &runtime)
{
    // The older single table is still honoured and goes in first, so the array's routes are also
    // compared with it for duplicates.
    if (has(runtime, "warm_cd_route")) {
        std::fputs("quillfern: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        read_warm_route(rc, runtime.at("warm_cd_route"), "[runtime.warm_cd_route]");
    }
    if (!has(runtime, "warm_cd_routes")) return;
    const toml::value &routes = runtime.at("warm_cd_routes");
    // is_array must be tested first, because as_array throws toml11's own error on another type.
    // An empty array is an error; to have no routes, leave the key out.
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > kMaxWarmRoutes) {
        fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    }
    size_t index = 0;
    for (const toml::value &route : routes.as_array()) {
        // Tested here so that a stray number or string gets this message and not a type error from
        // the key lookups.
        if (!route.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
        // Entries are numbered from 0 in messages, so the second route is "entry 1".
        read_warm_route(rc, route, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++));
    }
}

bool is_ascii_letter(char c)
{
    // Explicit ranges keep the answer independent of the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Judges the text alone, without looking at the disk. Both slash and backslash separate components
// on every platform, so a game.toml gets the same verdict on Windows and Linux. Empty text passes.
void check_project_relative(const std::string &text, const char *label)
{
    if (text.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", label));
    const bool rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
    // Catches "C:\dir" and also "C:dir", which has no separator after the colon.
    const bool drive = text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
    if (rooted || drive) fail(fmt::format("{} must be project-relative", label));
    size_t start = 0;
    // Walks the components. For "a/../b" the first pass compares "a", the second starts at 2,
    // finds ".." and fails, although the path would end up inside the project. "a..b" passes
    // because whole components are compared. A trailing separator leaves start equal to size,
    // which compare accepts as an empty component.
    while (start <= text.size()) {
        const size_t end = text.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (text.compare(start, stop - start, "..") == 0) fail(fmt::format("{} must stay inside the project", label));
        // Must come before the increment: npos + 1 wraps to 0 and the walk would start over
        // without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void read_overlay_region_floor(RuntimeConfig &rc, const toml::value &runtime)
{
    static constexpr const char *kRange = "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, "
                                          "KSEG0/KSEG1 prefix allowed): ";
    const toml::value &value = runtime.at("overlay_region_floor");
    u32 floor = 0;
    // The floor may be a hex string or a TOML integer. The integer is checked as 64-bit first, so
    // -1 is refused and cannot wrap to 0xFFFFFFFF.
    if (value.is_string()) {
        floor = hex32(toml::get<std::string>(value), "runtime.overlay_region_floor");
    } else {
        const s64 number = value.as_integer();
        if (!in_range(number, 0, 0xFFFFFFFFll)) fail(fmt::format("{}{}", kRange, number));
        floor = static_cast<u32>(number);
    }
    // The limits apply to the physical address, but the value is stored with its segment prefix.
    // 0x80010000 has physical address 0x10000 and is accepted, while 0x8000F000 gives 0xF000 and
    // is refused.
    const u32 phys = physical(floor);
    if (phys < 0x10000u || phys > 0x7FFFFFu) fail(fmt::format("{}0x{:08X}", kRange, floor));
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
}

void read_runtime_services(RuntimeConfig &rc, const fs::path &project_root, const toml::value &runtime)
{
    // Runs after [localization], so this value replaces the language set there.
    read_optional(runtime, "language", rc.language);
    if (has(runtime, "debug_port")) {
        const s64 port = read_integer(runtime, "debug_port");
        if (!in_range(port, 0, 65535)) fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", port));
        // Port 0 is in range; has_debug_port tells it from an absent key.
        rc.debug_port = static_cast<u16>(port);
        rc.has_debug_port = true;
    }
    // read_optional returns whether the key was present, so the flag is set even for an empty
    // title.
    rc.has_window_title = read_optional(runtime, "window_title", rc.window_title);
    if (has(runtime, "controller")) {
        // Lower-cased before the comparison, so "DualShock" is accepted and stored as "dualshock".
        rc.controller = ascii_lower(read_string(runtime, "controller"));
        if (rc.controller != "digital" && rc.controller != "dualshock") {
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
        }
        rc.has_controller = true;
    }
    if (has(runtime, "memcard_dir")) {
        rc.memcard_dir = resolve_path(project_root, read_string(runtime, "memcard_dir"));
        rc.has_memcard_dir = true;
    }
    rc.has_disc_speed = read_optional(runtime, "disc_speed", rc.disc_speed);
    if (has(runtime, "instant_max_per_frame")) {
        const s64 per_frame = read_integer(runtime, "instant_max_per_frame");
        if (!in_range(per_frame, 1, 4096)) {
            fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", per_frame));
        }
        rc.instant_max_per_frame = static_cast<s32>(per_frame);
        rc.has_instant_max_per_frame = true;
    }
    read_warm_routes(rc, runtime);
}

// Mostly plain switches, where an absent key keeps the default. The lists append to what rc
// already holds.
void read_runtime_switches(RuntimeConfig &rc, const toml::value &runtime)
{
    read_optional_bool(runtime, "fast_boot", rc.fast_boot);
    read_optional_bool(runtime, "openbios", rc.openbios);
    read_optional_bool(runtime, "bios_hle", rc.bios_hle);
    read_optional_bool(runtime, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    read_optional_bool(runtime, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    read_optional_bool(runtime, "hle_scheduler", rc.hle_scheduler);
    read_optional_bool(runtime, "overlay_cache", rc.overlay_cache);
    read_optional_bool(runtime, "overlay_capture_history", rc.overlay_capture_history);
    if (has(runtime, "overlay_capture_persist_dir")) {
        // Stored as written and not resolved against the project root, unlike memcard_dir; the
        // check below refuses rooted paths and "..".
        rc.overlay_capture_persist_dir = read_string(runtime, "overlay_capture_persist_dir");
        check_project_relative(rc.overlay_capture_persist_dir, "runtime.overlay_capture_persist_dir");
    }
    rc.has_turbo_loads = read_optional(runtime, "turbo_loads", rc.turbo_loads);
    rc.has_offer_turbo_loads = read_optional(runtime, "offer_turbo_loads", rc.offer_turbo_loads);
    read_optional_bool(runtime, "turbo_audio_sink", rc.turbo_audio_sink);
    read_optional_bool(runtime, "idle_skip_store_counters", rc.idle_skip_store_counters);
    append_hex_list(runtime, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites",
                    rc.idle_skip_store_counter_sites);
    read_optional_bool(runtime, "idle_skip", rc.idle_skip);
    if (read_optional(runtime, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd)) {
        // An empty command counts as not configured, so the flag follows the text and not the
        // presence of the key.
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (read_optional(runtime, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc)) {
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    read_optional(runtime, "overlay_backend", rc.overlay_backend);
    if (has(runtime, "overlay_region_floor")) read_overlay_region_floor(rc, runtime);
    append_hex_list(runtime, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

// Shared by both offsets; key also names the offending entry in the message.
s32 read_lumbra_offset(const toml::value &lumbra, const char *key)
{
    const s64 value = read_integer(lumbra, key);
    if (!in_range(value, 0, 60)) fail(fmt::format("[lumbra_timing] {} out of range (0..60): {}", key, value));
    return static_cast<s32>(value);
}

void read_lumbra_timing(RuntimeConfig &rc, const toml::value &lumbra)
{
    // The presence of the table is the switch: an empty [lumbra_timing] turns it on.
    rc.lumbra_timing = true;
    if (has(lumbra, "mode")) rc.lumbra_mode = ascii_lower(read_string(lumbra, "mode"));
    if (has(lumbra, "extra_early")) rc.lumbra_extra_early = read_lumbra_offset(lumbra, "extra_early");
    if (has(lumbra, "extra_late")) rc.lumbra_extra_late = read_lumbra_offset(lumbra, "extra_late");
}

// Takes a TOML integer, not a quoted hex string as the address lists do; 0x80012344 without quotes
// is a valid TOML integer. Since these are signed 64-bit, 0xFFFFFFFF fits and -1 is refused.
u32 read_gate_word(const toml::value &predicate, const char *key)
{
    const s64 value = read_integer(predicate, key);
    if (!in_range(value, 0, 0xFFFFFFFFll))
        fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
    return static_cast<u32>(value);
}

RuntimeConfig::GuestCycleScaleGatePred read_gate_predicate(const toml::value &element)
{
    RuntimeConfig::GuestCycleScaleGatePred pred;
    pred.addr = read_gate_word(element, "addr");
    pred.value = read_gate_word(element, "value");
    // Size and mask are optional and keep the defaults of the predicate type; addr and value are
    // required, and their absence throws.
    if (has(element, "size")) pred.size = read_gate_word(element, "size");
    if (has(element, "mask")) pred.mask = read_gate_word(element, "mask");
    // Tested first in the condition below, so a size of 0 stops there and does not reach the
    // remainder operation. With size 4, 0x80012344 passes: shifted right by 23 it is 0x100, whose
    // low six bits are clear. 0x80012346 fails on alignment, and 0x1F801000 fails because the
    // shift gives 0x3F.
    const bool size_ok = pred.size == 1 || pred.size == 2 || pred.size == 4;
    // Bits 23..28 clear: main RAM or its mirrors below 8 MiB, with any segment prefix.
    if (!size_ok || pred.addr % pred.size != 0 || ((pred.addr >> 23) & 0x3F) != 0) {
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    }
    return pred;
}

void read_timing(RuntimeConfig &rc, const toml::value &timing)
{
    if (has(timing, "guest_cycle_scale")) {
        const s64 scale = read_integer(timing, "guest_cycle_scale");
        if (!in_range(scale, 1, 64)) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<s32>(scale);
    }
    read_optional_bool(timing, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    read_optional_bool(timing, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
    if (!has(timing, "guest_cycle_scale_gate")) return;
    const toml::value &gate = timing.at("guest_cycle_scale_gate");
    // A lone predicate may be written as a table, without the array around it.
    if (gate.is_table()) {
        rc.guest_cycle_scale_gate.push_back(read_gate_predicate(gate));
        return;
    }
    const toml::array &predicates = gate.as_array();
    // An empty array passes and adds no predicate. Otherwise the predicates keep their file order.
    if (predicates.size() > kMaxGatePredicates) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value &element : predicates) rc.guest_cycle_scale_gate.push_back(read_gate_predicate(element));
}

void read_audio(RuntimeConfig &rc, const toml::value &audio)
{
    if (has(audio, "buffer_ms")) {
        const s64 ms = read_integer(audio, "buffer_ms");
        if (!in_range(ms, 30, 500)) fail(fmt::format("[audio] buffer_ms out of range (30..500): {}", ms));
        rc.buffer_ms = static_cast<s32>(ms);
    }
    read_optional_bool(audio, "spu_hq", rc.spu_hq);
}

s32 pad_mode_of_analog(bool analog)
{
    return analog ? kPadModeAnalog : kPadModeDigital;
}

// Later reads overwrite earlier ones, so the order sets the precedence: the booleans come before
// the mode names, and within each group the default comes before the single pads. With
// default_analog false and p1_analog true, pad 1 ends up analog and pad 2 digital.
void read_pad_modes(RuntimeConfig &rc, const toml::value &controller)
{
    // Reused by three reads; it is looked at just after a read that returned true, so a value left
    // by an earlier key has no effect.
    bool analog = false;
    if (read_optional(controller, "default_analog", analog)) {
        rc.p1_mode = rc.p2_mode = pad_mode_of_analog(analog);
        rc.has_pad_config = true;
    }
    if (read_optional(controller, "p1_analog", analog)) {
        rc.p1_mode = pad_mode_of_analog(analog);
        rc.has_pad_config = true;
    }
    if (read_optional(controller, "p2_analog", analog)) {
        rc.p2_mode = pad_mode_of_analog(analog);
        rc.has_pad_config = true;
    }
    // Sets both pads, and so also replaces what p1_analog or p2_analog chose above.
    if (has(controller, "default_mode")) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(read_string(controller, "default_mode"), kPadModeAnalog);
        rc.has_pad_config = true;
    }
    if (has(controller, "p1_mode")) {
        rc.p1_mode = pad_mode_from_string(read_string(controller, "p1_mode"), kPadModeAnalog);
        rc.has_pad_config = true;
    }
    if (has(controller, "p2_mode")) {
        rc.p2_mode = pad_mode_from_string(read_string(controller, "p2_mode"), kPadModeAnalog);
        rc.has_pad_config = true;
    }
}

s32 read_stick_value(const toml::value &controller, const char *key)
{
    const s64 value = read_integer(controller, key);
    if (!in_range(value, 0, kMaxStickValue)) {
        fail(fmt::format("[controller] {} out of range (0..32767): {}", key, value));
    }
    return static_cast<s32>(value);
}

void read_direct_shortcut(RuntimeConfig &rc, const toml::value &controller)
{
    rc.direct_shortcut = read_string(controller, "direct_shortcut");
    const std::string &name = rc.direct_shortcut;
    // Names are compared with their case as written, so "Rewind" is refused.
    if (name != "rewind" && name != "save_state_menu" && name != "fast_forward" && name != "fast_forward_toggle") {
        fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                         "fast_forward_toggle, got '{}'",
                         name));
    }
    // The shortcut and its button go together; a missing button is reported here by name.
    if (!has(controller, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
    rc.direct_shortcut_button = read_string(controller, "direct_shortcut_button");
}

void read_controller(RuntimeConfig &rc, const toml::value &controller)
{
    read_pad_modes(rc, controller);
    // An empty device name clears the flag and so counts as no choice.
    if (read_optional(controller, "p1_device", rc.p1_device)) rc.has_p1_device = !rc.p1_device.empty();
    if (read_optional(controller, "p2_device", rc.p2_device)) rc.has_p2_device = !rc.p2_device.empty();
    read_optional_bool(controller, "lock_mode", rc.lock_mode);
    read_optional_bool(controller, "lock_device", rc.lock_device);
    if (has(controller, "deadzone")) {
        rc.deadzone = read_stick_value(controller, "deadzone");
        rc.has_deadzone = true;
    }
    if (has(controller, "multitap_port")) {
        const s64 port = read_integer(controller, "multitap_port");
        if (port != 1 && port != 2) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", port));
        rc.multitap_port = static_cast<s32>(port);
        rc.has_multitap_port = true;
    }
    // The flag records that the key was given, so multitap = false still sets has_multitap.
    rc.has_multitap = read_optional(controller, "multitap", rc.multitap);
    rc.has_multitap_analog = read_optional(controller, "multitap_analog", rc.multitap_analog);
    read_optional_bool(controller, "legacy_pad_config", rc.legacy_pad_config);
    // direct_shortcut_button is looked at inside this call, so without direct_shortcut it is
    // ignored.
    if (has(controller, "direct_shortcut")) read_direct_shortcut(rc, controller);
    read_optional_bool(controller, "select_shortcuts", rc.select_shortcuts);
    read_optional_bool(controller, "experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
    read_optional_bool(controller, "experimental_jogcon_force_feedback_invert",
                       rc.experimental_jogcon_force_feedback_invert);
    if (has(controller, "anti_deadzone")) {
        rc.anti_deadzone = read_stick_value(controller, "anti_deadzone");
        rc.has_anti_deadzone = true;
    }
}

} // namespace

} // namespace game_toml

RuntimeConfig parse_runtime_block(const toml::value &root, const fs::path &project_root)
{
    using namespace game_toml;
    RuntimeConfig rc;
    // Must stay ahead of [runtime], whose language takes precedence.
    if (has(root, "localization")) read_localization(rc, root.at("localization"));
    if (has(root, "runtime")) {
        read_runtime_services(rc, project_root, root.at("runtime"));
        read_runtime_switches(rc, root.at("runtime"));
    }
    if (has(root, "lumbra_timing")) read_lumbra_timing(rc, root.at("lumbra_timing"));
    if (has(root, "timing")) read_timing(rc, root.at("timing"));
    if (has(root, "video")) read_video(rc, project_root, root.at("video"));
    if (has(root, "launcher")) read_optional_bool(root.at("launcher"), "quick_controls", rc.quick_controls);
    if (has(root, "audio")) read_audio(rc, root.at("audio"));
    if (has(root, "controller")) read_controller(rc, root.at("controller"));
    return rc;
}

} // namespace QuillfernV4
