// What ties save states to the mod plan: the save-state scope (which content plan a state belongs
// to, so that states of an isolated mod set are kept apart) and the plan's re-application after a
// state was restored.
#include <cstdio>
#include <map>
#include <string>

#include "core/memory.h"
#include "disc/psx_sha256.h"
#include "exec/mod_immediate.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_snapshot.h"

namespace QuillfernV4 {

namespace {

// Names the digest of a scope under live immediate selectors. It must never change: the scope
// names the stored save-state slots.
constexpr char kImmediateScopeLabel[] = "quillfern mod immediate scope\n";
// sizeof counts the terminating NUL, so one is taken off to get the label's text length.
static_assert(sizeof kImmediateScopeLabel - 1 == 30, "the scope digest's label is 30 bytes");

// Accepts exactly 64 characters of 0-9 and a-f, the text form of a 32-byte digest. Upper-case
// digits are refused, since the fingerprint becomes the scope text unchanged and one digest must
// have one spelling.
bool lower_hex_digest(const std::string &text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// One isolated package is enough to isolate the states of the whole plan; null package pointers
// are skipped.
bool plan_has_isolated_package(const ModResolution &plan)
{
    for (const auto &package : plan.packages)
        if (package && package->save_compatibility == "isolated")
            return true;
    return false;
}

// Looks only at what the resolution recorded: a successful result, a well-formed fingerprint, and
// for each resource its bytes and a digest of the right length. Nothing is hashed again here.
bool plan_verified(const ModResolution &plan)
{
    if (!plan.ok || !lower_hex_digest(plan.fingerprint))
        return false;
    for (const ModResolution::Resource &resource : plan.resources)
        if (!resource.bytes || resource.sha256.size() != 64)
            return false;
    return true;
}

// Hashes the label, the base scope, a newline and every selector in index order as decimal text
// with a comma after it, so selectors 3, 0 and 12 would contribute "3,0,12,". The commas keep 1,2
// apart from 12. Changing any part of this text gives the same setup another scope.
std::string immediate_scope_digest(const std::string &scope)
{
    std::string text = kImmediateScopeLabel;
    text += scope;
    text += '\n';
    for (u32 i = 0; i < PSX_MOD_IMMEDIATE_SELECTORS; ++i)
        text += std::to_string(psx_mod_immediate_selector(i)) + ",";
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (u8 byte : digest) {
        // High nibble first: byte 0xA5 becomes "a5", and the 32 bytes become 64 digits.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// Guest address to the byte the plan's main-executable writes leave there (a later write wins).
std::map<u32, u8> planned_main_bytes(const ModResolution &plan)
{
    std::map<u32, u8> bytes;
    for (const ModResolution::Write &write : plan.writes) {
        if (write.target != ModPatchTarget::main_exe)
            continue;
        const u32 base = static_cast<u32>(write.offset);
        // Without fields the whole replacement is laid down from the write's offset. With fields
        // only their bytes count, each placed relative to that offset: a field at 4 with two bytes
        // covers base + 4 and base + 5.
        if (write.fields.empty()) {
            for (std::size_t i = 0; i < write.replacement.size(); ++i)
                bytes[base + static_cast<u32>(i)] = write.replacement[i];
            continue;
        }
        for (const ModResolution::Write::Field &field : write.fields)
            for (std::size_t i = 0; i < field.bytes.size(); ++i)
                bytes[base + static_cast<u32>(field.offset) + static_cast<u32>(i)] = field.bytes[i];
    }
    return bytes;
}

// A restored state may hold the guarded bytes (saved before the writes) or the plan's own bytes
// (saved after); the first address holding neither is reported in *address.
bool restored_guards_hold(const ModResolution &plan, u32 *address)
{
    const std::map<u32, u8> planned = planned_main_bytes(plan);
    for (const ModResolution::Write &write : plan.writes) {
        if (write.target != ModPatchTarget::main_exe)
            continue;
        for (std::size_t i = 0; i < write.expected.size(); ++i) {
            const u32 at = static_cast<u32>(write.offset) + static_cast<u32>(i);
            const u8 found = static_cast<u8>(psx_read_byte(at) & 0xFFu);
            if (found == write.expected[i])
                continue;
            // The comparison is with the final planned byte, after overlapping writes have been
            // merged, because that is what memory holds once the whole plan was applied.
            const auto it = planned.find(at);
            if (it != planned.end() && it->second == found)
                continue;
            *address = at;
            return false;
        }
    }
    return true;
}

// Each plugin gets its own enter and leave pair around the call, in plan order, so no plugin runs
// under the context of the one before it.
void run_savestate_callbacks(const ModResolution &plan)
{
    for (const ModResolution::Plugin &plugin : plan.plugins) {
        PsxModFunctionEntryContext saved;
        enter_plugin_callback(saved, &plugin, nullptr);
        run_plugin_callback(plugin.id.c_str(), [&] { mod_invoke_savestate_plugin(plugin.id); });
        leave_plugin_callback(saved);
    }
}

} // namespace

// True with an empty scope means the ordinary shared states; false means that no scope could be
// determined, with the reason in error if the caller passed one.
bool mod_runtime_savestate_scope(std::string *scope, std::string *error)
{
    scope->clear();
    if (error)
        error->clear();
    const RuntimeMods &s = state();
    if (!s.initialized) {
        // Without a catalog root an uninitialized runtime is no failure, and the empty scope
        // stands. With a root set, the same condition is an error.
        if (s.manager.root.empty())
            return true;
        if (error)
            *error = "Save-state mod catalog is unavailable";
        return false;
    }
    if (!s.plan_installed) {
        if (error)
            *error = "Save-state content plan has not been committed";
        return false;
    }
    if (plan_has_isolated_package(s.plan)) {
        if (!plan_verified(s.plan)) {
            if (error && error->empty())
                *error = "Isolated save states require a verified content plan";
            return false;
        }
        *scope = s.plan.fingerprint;
    }
    // This comes last so that the digest covers the fingerprint, or the empty scope when no
    // package is isolated. The result replaces the plain scope.
    if (g_psx_mod_immediate_live)
        *scope = immediate_scope_digest(*scope);
    return true;
}

} // namespace QuillfernV4

// Checks the restored memory, writes the plan's main-executable bytes again, then tells the
// plugins. The callbacks come last so that they run with those bytes in place.
void mod_runtime_on_savestate_loaded(void)
{
    using namespace QuillfernV4;
    RuntimeMods &s = state();
    if (!s.initialized || !s.plan.ok || s.own_view_plan)
        return;
    u32 failed_at = 0;
    // The guard is consulted only until main_writes_done is set. A refusal returns before the
    // first write, so memory, the flag and the plugins are left untouched.
    if (!s.main_writes_done && !restored_guards_hold(s.plan, &failed_at)) {
        std::fprintf(stderr,
                     "quillfern: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     s.plan.fingerprint.c_str(), failed_at);
        return;
    }
    bool applied = false;
    for (const ModResolution::Write &write : s.plan.writes) {
        if (write.target != ModPatchTarget::main_exe)
            continue;
        apply_main_write(write);
        applied = true;
    }
    // Set even when the plan has no main-executable writes; only the message below depends on
    // whether something was applied.
    s.main_writes_done = true;
    run_savestate_callbacks(s.plan);
    if (applied)
        std::printf("quillfern: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
}
