/*
 * Keeps the process-wide mod record in a function-local static and gives the rest of the runtime
 * accessors over it, beside two maps for live option values and forced vsync. Main-executable
 * writes reach guest memory through one byte writer that also marks the range as changed code.
 * Separately, a fixed table counts events by name: adding finds or appends a row stamped with the
 * current frame count, and the snapshot copies rows out.
 */
#include "mods/mod_runtime_state.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "mods/mod_runtime.h"
#include "netplay/netplay_mod_policy.h"

namespace QuillfernV4 {

namespace {

// Drops the top three address bits, so the cached and uncached views of a byte become one physical
// address: 0x80010000 and 0xA0010000 both give 0x00010000.
constexpr u32 kLow29 = 0x1FFFFFFFu;
// Keeps the joined parts apart: without it "a" + "bc" and "ab" + "c" would make the same key.
constexpr char kOptionKeySeparator = '\x1F';

bool s_netplay_lobby_view = false;
bool s_netplay_content_negotiation_enabled = false;

// Writes bytes at a guest address (32-bit arithmetic) and marks them as changed code.
void write_guest_bytes(u32 address, const std::vector<u8> &bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        psx_host_write_byte(address + static_cast<u32>(i), bytes[i]);
    dirty_ram_mark_executable_range(address & kLow29, static_cast<u32>(bytes.size()));
}

} // namespace

ModDiscRequestProvider g_disc_request_provider = nullptr;
const ModResolution::Plugin *g_disc_request_owner = nullptr;
PsxModProgressHook g_progress_hook = nullptr;
u64 g_mod_vblanks = 0;
// A bare pointer: whoever sets it must keep the function alive until it is set back.
thread_local const ModProgressFunction *current_progress_fn = nullptr;

RuntimeMods &state()
{
    static RuntimeMods record;
    return record;
}

// Assigns over the same object, so references from state() stay valid but pointers into its old
// containers do not. The option and vsync maps and the counters live outside the record and
// survive.
void reset_runtime_state() { state() = RuntimeMods(); }

bool preparation_continues(float fraction, const std::string &message, std::string *error)
{
    // A thread without a progress function cannot be canceled, and *error stays untouched.
    if (!current_progress_fn || !*current_progress_fn)
        return true;
    const bool go_on = (*current_progress_fn)(fraction, message);
    if (!go_on && error)
        *error = "Preparation canceled.";
    return go_on;
}

std::string live_option_key(const char *package, const char *feature, const char *option)
{
    std::string key = package;
    key += kOptionKeySeparator;
    key += feature;
    key += kOptionKeySeparator;
    key += option;
    return key;
}

void apply_main_write(const ModResolution::Write &write)
{
    const u32 base = static_cast<u32>(write.offset);
    if (write.fields.empty()) {
        write_guest_bytes(base, write.replacement);
        return;
    }
    // Field offsets count from the write's own offset, and the gaps between fields keep the
    // guest's bytes: offset 0x80010000 with a field at 8 writes from 0x80010008.
    for (const ModResolution::Write::Field &field : write.fields)
        write_guest_bytes(base + static_cast<u32>(field.offset), field.bytes);
}

std::map<std::string, std::string> &live_option_values()
{
    static std::map<std::string, std::string> values;
    return values;
}

void reset_live_option_overrides() { live_option_values().clear(); }

std::map<std::string, bool> &vsync_forced_features()
{
    static std::map<std::string, bool> features;
    return features;
}

const std::string &mod_runtime_fingerprint() { return state().plan.fingerprint; }

std::string mod_runtime_session_plan_fp()
{
    const std::string &agreed = session_plan_fp();
    return (agreed.empty() ? mod_runtime_fingerprint() : agreed).substr(0, 64);
}
const std::filesystem::path &mod_runtime_root() { return state().manager.root; }
const std::filesystem::path &mod_runtime_effective_disc_path() { return state().effective_disc_path; }
void mod_runtime_set_netplay_lobby_view(bool on) { s_netplay_lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return s_netplay_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_netplay_content_negotiation_enabled = on; }
bool mod_runtime_netplay_content_negotiation() { return s_netplay_content_negotiation_enabled; }

} // namespace QuillfernV4

// ---- Named counters: written on the emulation thread, read by the debug server's handler there ----

namespace {

struct ModCounter {
    const char *name;
    u64 value;
    u64 vblank; // g_mod_vblanks at the last change
};

ModCounter g_mod_counters[PSX_MOD_COUNTER_ROWS];
u32 g_mod_counter_count = 0;
u64 g_mod_counter_overflow = 0;

ModCounter *find_counter(const char *name)
{
    // Repeated calls from one place usually pass the same pointer, so addresses are tried before
    // the slower text comparison, which joins equal names stored at different addresses.
    for (u32 i = 0; i < g_mod_counter_count; ++i)
        if (g_mod_counters[i].name == name)
            return &g_mod_counters[i];
    for (u32 i = 0; i < g_mod_counter_count; ++i)
        if (std::strcmp(g_mod_counters[i].name, name) == 0)
            return &g_mod_counters[i];
    return nullptr;
}

} // namespace

void QuillfernV4::mod_counters_clear_for_tests()
{
    g_mod_counter_count = 0;
    g_mod_counter_overflow = 0;
}

extern "C" {

void mod_runtime_set_progress_hook(PsxModProgressHook hook) { QuillfernV4::g_progress_hook = hook; }

void psx_mod_counter_add(const char *name, u32 amount)
{
    if (!name || !name[0])
        return;
    if (ModCounter *row = find_counter(name)) {
        row->value += amount;
        row->vblank = QuillfernV4::g_mod_vblanks;
        return;
    }
    // A full table takes no new names and pools their amounts in one total; names that already
    // have a row keep counting.
    if (g_mod_counter_count == PSX_MOD_COUNTER_ROWS) {
        g_mod_counter_overflow += amount;
        return;
    }
    // Stores the pointer, not the text, so the name must stay alive and unchanged while the row
    // exists.
    g_mod_counters[g_mod_counter_count++] = ModCounter{name, amount, QuillfernV4::g_mod_vblanks};
}

// Returns the rows in use, not the rows copied, so a caller can notice short arrays: 5 rows and a
// capacity of 3 copy three and return 5.
u32 psx_mod_counters_snapshot(const char **names, u64 *values, u64 *stamps, int capacity, u64 *overflow)
{
    const u32 copied = capacity <= 0 ? 0 : std::min<u32>(static_cast<u32>(capacity), g_mod_counter_count);
    for (u32 i = 0; i < copied; ++i) {
        names[i] = g_mod_counters[i].name;
        values[i] = g_mod_counters[i].value;
        stamps[i] = g_mod_counters[i].vblank;
    }
    if (overflow)
        *overflow = g_mod_counter_overflow;
    return g_mod_counter_count;
}

} // extern "C"
