/*
 * Turns the collected contributions of a plan into a final verdict. finish_resolution runs the
 * four check functions, which drop duplicates, keep the first of two conflicting contributions and
 * append a message to the plan's errors for each conflict. One error from here or from earlier is
 * enough for the plan to be emptied; otherwise plan_text renders what remains and its hash becomes
 * the fingerprint. Writes have to be settled before overlays, because each overlay is compared
 * with the writes that survived. The comparisons share one scheme: intersect two byte ranges, then
 * walk the common positions.
 */
#include "mods/mod_plan_checks.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "mods/mod_package_files.h"

namespace QuillfernV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

std::string hex_number(u64 value)
{
    // Sixteen digits and the terminator are the most a u64 needs, so snprintf never truncates
    // here.
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string owner(const std::string &package, const std::string &feature) { return package + "/" + feature; }

// The half-open range [begin, end) of positions two spans share; empty when begin >= end.
struct Shared {
    u64 begin;
    u64 end;
};

// Takes the later start and the earlier end: 4 bytes at 16 and 8 bytes at 18 give [18, 20).
// Disjoint ranges give begin past end, as in [8, 4) for 4 bytes at 0 and 4 at 8, so a loop from
// begin to end simply does not run. Start plus size has to fit in a u64; well_formed ensures that
// for writes.
Shared shared_positions(u64 a_start, u64 a_size, u64 b_start, u64 b_size)
{
    return {std::max(a_start, b_start), std::min(a_start + a_size, b_start + b_size)};
}

// Records a conflict twice: as a diagnostic with separate parts, and as a line in errors, which is
// what makes finish_resolution reject the plan. The newcomer is named first and the earlier holder
// last, as in "a/f collides at main_exe:0x1f-0x20 with b/g".
void report_conflict(ModResolution &plan, const std::string &verb, ModPatchTarget target, u64 position,
                     const std::string &package, const std::string &feature, const std::string &other_package,
                     const std::string &other_feature)
{
    const std::string resource = overlap_resource(target, position);
    const std::string message =
        owner(package, feature) + " " + verb + " at " + resource + " with " + owner(other_package, other_feature);
    plan.diagnostics.push_back({message, resource, package, feature, other_package, other_feature});
    plan.errors.push_back(message);
}

// Subtracts rather than adds so that the test itself cannot wrap. With offset at the maximum minus
// 3, a size of 3 fits and a size of 4 does not.
bool fits(u64 offset, u64 size) { return size <= std::numeric_limits<u64>::max() - offset; }

// Guards the index arithmetic of the later comparisons. A write needs a non-empty guard and takes
// one of two shapes: a replacement exactly as long as the guard, or a list of non-empty fields
// with no replacement. Fields must ascend, stay apart and lie inside the guard; they may touch.
bool well_formed(const Write &write)
{
    if (write.expected.empty() || !fits(write.offset, write.expected.size())) return false;
    if (write.fields.empty()) return write.replacement.size() == write.expected.size();
    if (!write.replacement.empty()) return false;
    u64 previous_end = 0;
    for (const Write::Field &field : write.fields) {
        // The offset is tested against the guard size before the subtraction, which would
        // otherwise wrap. In an 8-byte guard, a field at 6 with 3 bytes fails because only 2
        // remain. After a field that ends at 2, one at offset 2 passes and one at 1 fails.
        if (field.bytes.empty() || field.offset < previous_end || field.offset > write.expected.size() ||
            field.bytes.size() > write.expected.size() - field.offset) {
            return false;
        }
        previous_end = field.offset + field.bytes.size();
    }
    return true;
}

// Leaves out the target, which accept_write has already matched, and the package and feature, so
// two features that ask for the same change count as identical. Comparing fields index by index is
// enough because well_formed fixes their order.
bool identical(const Write &a, const Write &b)
{
    if (a.offset != b.offset || a.expected != b.expected || a.replacement != b.replacement ||
        a.fields.size() != b.fields.size()) {
        return false;
    }
    for (size_t i = 0; i < a.fields.size(); ++i) {
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    }
    return true;
}

// The first position both guards cover on which they differ.
bool guard_mismatch(const Write &a, const Write &b, u64 &position)
{
    const Shared shared = shared_positions(a.offset, a.expected.size(), b.offset, b.expected.size());
    for (u64 at = shared.begin; at < shared.end; ++at) {
        if (a.expected[at - a.offset] != b.expected[at - b.offset]) {
            position = at;
            return true;
        }
    }
    return false;
}

// Compares a new write with the accepted ones; false when it must be dropped.
bool accept_write(ModResolution &plan, const std::vector<Write> &accepted, const Write &write)
{
    for (const Write &earlier : accepted) {
        if (earlier.target != write.target) continue;
        // A repeat is dropped without an error, and the surviving write stays credited to the
        // feature that came first.
        if (identical(earlier, write)) return false;
        u64 position = 0;
        // Both guards describe the bytes expected before patching, so two that differ on a shared
        // position cannot both hold. Guard 0a0b at 0x10 and guard 0c at 0x11 share only 0x11,
        // where 0b meets 0c.
        if (guard_mismatch(write, earlier, position)) {
            report_conflict(plan, "has an incompatible guard", write.target, position, write.package, write.feature,
                            earlier.package, earlier.feature);
            return false;
        }
        // Only bytes that are actually written count here. Writes that overlap and agree on every
        // shared byte are both kept.
        if (write_overlap_mismatch(earlier, write, position)) {
            report_conflict(plan, "collides", write.target, position, write.package, write.feature, earlier.package,
                            earlier.feature);
            return false;
        }
    }
    return true;
}

// The order of plan.writes decides who holds a contested position: a write is compared only with
// those accepted before it, and a rejected one takes no part in later comparisons.
void check_writes(ModResolution &plan)
{
    std::vector<Write> accepted;
    for (Write &write : plan.writes) {
        if (!well_formed(write)) {
            plan.errors.push_back(owner(write.package, write.feature) + ": resolver emitted invalid write");
            continue;
        }
        // The move comes after the comparison, which still reads the write's bytes and owner.
        if (accept_write(plan, accepted, write)) accepted.push_back(std::move(write));
    }
    plan.writes = std::move(accepted);
}

// The first position where the overlay's payload differs from a byte the write owns.
bool overlay_write_mismatch(const Overlay &overlay, const Write &write, u64 &position)
{
    bool found = false;
    // Looks at owned bytes only, so an overlay may cover a sparse write's guard bytes between the
    // fields with other values. The visitor cannot stop the iteration, hence the flag that turns
    // the remaining visits into no-ops.
    for_each_owned_span(write, [&](u64 start, const std::vector<u8> &bytes) {
        if (found) return;
        const Shared shared = shared_positions(start, bytes.size(), overlay.offset, overlay.payload.size());
        for (u64 at = shared.begin; at < shared.end; ++at) {
            if (bytes[at - start] != overlay.payload[at - overlay.offset]) {
                position = at;
                found = true;
                return;
            }
        }
    });
    return found;
}

// The expected hash takes part: equal payloads at one offset with different expected hashes are
// not duplicates, and both stay in the plan.
bool same_overlay(const Overlay &a, const Overlay &b)
{
    return a.offset == b.offset && a.payload == b.payload && a.expected_sha256 == b.expected_sha256;
}

// Compares a new overlay with the plan's writes and the accepted overlays; false when it must be dropped.
bool accept_overlay(ModResolution &plan, const std::vector<Overlay> &accepted, const Overlay &overlay)
{
    u64 position = 0;
    for (const Write &write : plan.writes) {
        if (write.target != overlay.target || !overlay_write_mismatch(overlay, write, position)) continue;
        report_conflict(plan, "collides", overlay.target, position, overlay.package, overlay.feature, write.package,
                        write.feature);
        return false;
    }
    for (const Overlay &earlier : accepted) {
        if (earlier.target != overlay.target) continue;
        const Shared shared =
            shared_positions(earlier.offset, earlier.payload.size(), overlay.offset, overlay.payload.size());
        // This comes before the duplicate test, so overlays with an empty payload, which share no
        // position with anything, are kept even when repeated.
        if (shared.begin >= shared.end) continue;
        if (same_overlay(earlier, overlay)) return false;
        for (u64 at = shared.begin; at < shared.end; ++at) {
            if (earlier.payload[at - earlier.offset] != overlay.payload[at - overlay.offset]) {
                report_conflict(plan, "collides", overlay.target, at, overlay.package, overlay.feature,
                                earlier.package, earlier.feature);
                return false;
            }
        }
    }
    return true;
}

// Expects plan.writes to have been through check_writes already, as accept_overlay reads that list
// directly. As with writes, earlier overlays win over later ones.
void check_overlays(ModResolution &plan)
{
    std::vector<Overlay> accepted;
    for (Overlay &overlay : plan.overlays) {
        if (accept_overlay(plan, accepted, overlay)) accepted.push_back(std::move(overlay));
    }
    plan.overlays = std::move(accepted);
}

// Adds one error naming the package of every provider and leaves the list itself alone; the error
// causes the whole plan to be emptied later. A plan that passes therefore has at most one entry,
// which derived_disc_ready relies on when it takes the front.
void check_derived_discs(ModResolution &plan)
{
    if (plan.derived_discs.size() < 2) return;
    std::string message = "more than one derived-disc provider is active: ";
    for (size_t i = 0; i < plan.derived_discs.size(); ++i) {
        if (i) message += ", ";
        message += plan.derived_discs[i].package;
    }
    plan.errors.push_back(message);
}

// The first plug-in with a given id holds it. A repeat from the same package and feature is
// dropped silently; one from any other owner is dropped with a conflict.
void check_plugins(ModResolution &plan)
{
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin &plugin : plan.plugins) {
        const auto holder = std::find_if(kept.begin(), kept.end(),
                                         [&](const ModResolution::Plugin &k) { return k.id == plugin.id; });
        if (holder == kept.end()) {
            kept.push_back(std::move(plugin));
            continue;
        }
        if (holder->package == plugin.package && holder->feature == plugin.feature) continue;
        const std::string resource = "plugin:" + plugin.id;
        const std::string message = owner(plugin.package, plugin.feature) + " collides at " + resource + " with " +
                                    owner(holder->package, holder->feature);
        plan.diagnostics.push_back({message, resource, plugin.package, plugin.feature, holder->package,
                                    holder->feature});
        plan.errors.push_back(message);
    }
    plan.plugins = std::move(kept);
}

// Leaves errors, diagnostics and the implicit features in place, since install_plan still prints
// the implicit features and reports the errors of a plan that failed.
void empty_content(ModResolution &plan)
{
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
    plan.fingerprint.clear();
    plan.selections.clear();
    plan.ok = false;
}

// The state and the value map that the plan text reads for one feature.
struct FeatureView {
    bool enabled = false;
    // Null means that no stored values apply and each option falls back to its default. Otherwise
    // it points into the ModSelection, which must outlive the view.
    const std::map<std::string, std::string> *values = nullptr;
};

// Works out the state in layers: the feature's default, then the selection. A legacy feature reads
// the selection's own switch and values, while others read their entry under the feature id.
FeatureView view_of(const ModFeature &feature, const ModSelection *selection)
{
    FeatureView view{feature.default_enabled, nullptr};
    if (!selection) return view;
    if (feature.legacy) return {selection->enabled, &selection->values};
    const auto entry = selection->features.find(feature.id);
    if (entry == selection->features.end()) return view;
    // An entry may hold option values without a deliberate on or off choice; the default state
    // then stands, but the values below still apply.
    if (entry->second.enabled_explicit) view.enabled = entry->second.enabled;
    view.values = &entry->second.values;
    return view;
}

// Host-only features are left out so that their settings do not alter these lines. A package with
// no other feature, or with none at all, adds nothing, not even its id and version.
void append_package_lines(std::string &text, const ModPackage &package, const ModSelection *selection)
{
    const bool listed = std::any_of(package.features.begin(), package.features.end(),
                                    [](const ModFeature &feature) { return !feature.netplay_host_only; });
    if (!listed) return;
    text += package.id + "@" + package.version + "\n";
    for (const ModFeature &feature : package.features) {
        if (feature.netplay_host_only) continue;
        const FeatureView view = view_of(feature, selection);
        text += "feature:" + feature.id + "=" + (view.enabled ? "enabled" : "disabled") + "\n";
        for (const ModOption &option : package.options) {
            if (option.feature != feature.id) continue;
            // Writes the default when nothing is stored, so a missing entry and one that stores
            // the default value yield the same text.
            std::string value = option.default_value;
            if (view.values) {
                if (const auto entry = view.values->find(option.id); entry != view.values->end()) value = entry->second;
            }
            text += "feature:" + feature.id + ":" + option.id + "=" + value + "\n";
        }
    }
}

// A plain write gives a line such as "main_exe@1f0:0a>0b:pkg:feat". A sparse one gives
// "sparse_main_exe@1f0:guard=0a0b:owned=1=ff,:pkg:feat", with field offsets relative to the write
// and a comma after each field, the last included. Changing any of this changes the fingerprint of
// plans that contain writes.
void append_write_line(std::string &text, const Write &write)
{
    const std::string at = std::string(mod_patch_target_name(write.target)) + "@" + hex_number(write.offset);
    if (write.fields.empty()) {
        text += at + ":" + hex_bytes(write.expected) + ">" + hex_bytes(write.replacement);
    } else {
        text += "sparse_" + at + ":guard=" + hex_bytes(write.expected) + ":owned=";
        for (const Write::Field &field : write.fields) text += hex_number(field.offset) + "=" + hex_bytes(field.bytes) + ",";
    }
    text += ":" + write.package + ":" + write.feature + "\n";
}

// A resource with loaded bytes is identified by format, size and hash, without its path. One
// without them is identified by its path alone, so its line changes with the location.
void append_resource_line(std::string &text, const ModResolution::Resource &resource)
{
    text += "resource:" + resource.package + ":" + resource.feature + ":" + resource.id + "=";
    if (resource.bytes) {
        text += resource.format + ":" + std::to_string(resource.bytes->size()) + ":" + resource.sha256;
    } else {
        text += resource.path.string();
    }
    text += "\n";
}

} // namespace

std::string hex_bytes(const std::vector<u8> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const u8 byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

const char *mod_patch_target_name(ModPatchTarget target)
{
    switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
    }
    // Reached only by a value outside the enumerators; it keeps the result non-null for callers
    // that build a std::string from it.
    return "main_exe";
}

std::string overlap_resource(ModPatchTarget target, u64 position)
{
    return std::string(mod_patch_target_name(target)) + ":0x" + hex_number(position) + "-0x" +
           hex_number(position + 1);
}

void for_each_owned_span(const ModResolution::Write &write, const ModOwnedSpanVisitor &visit)
{
    if (write.fields.empty()) {
        visit(write.offset, write.replacement);
        return;
    }
    for (const Write::Field &field : write.fields) visit(write.offset + field.offset, field.bytes);
}

// Tests owned spans, not guards, so writes whose guards meet but whose fields do not are not
// overlapping.
bool writes_overlap(const ModResolution::Write &a, const ModResolution::Write &b)
{
    bool overlap = false;
    for_each_owned_span(a, [&](u64 a_start, const std::vector<u8> &a_bytes) {
        for_each_owned_span(b, [&](u64 b_start, const std::vector<u8> &b_bytes) {
            const Shared shared = shared_positions(a_start, a_bytes.size(), b_start, b_bytes.size());
            overlap = overlap || shared.begin < shared.end;
        });
    });
    return overlap;
}

bool write_overlap_mismatch(const ModResolution::Write &a, const ModResolution::Write &b, u64 &position)
{
    // The return below leaves only the inner lambda, so this flag keeps later span pairs from
    // overwriting the first position found.
    bool found = false;
    for_each_owned_span(a, [&](u64 a_start, const std::vector<u8> &a_bytes) {
        for_each_owned_span(b, [&](u64 b_start, const std::vector<u8> &b_bytes) {
            if (found) return;
            const Shared shared = shared_positions(a_start, a_bytes.size(), b_start, b_bytes.size());
            for (u64 at = shared.begin; at < shared.end; ++at) {
                if (a_bytes[at - a_start] != b_bytes[at - b_start]) {
                    position = at;
                    found = true;
                    return;
                }
            }
        });
    });
    return found;
}

// Lists are rendered in plan order without sorting, so the same content in another order gives
// another fingerprint. A package missing from `effective` is rendered with its defaults.
std::string plan_text(const ModResolution &plan, const std::string &disc_sha256,
                      const std::map<std::string, ModSelection> &effective)
{
    std::string text = "source_disc=" + disc_sha256 + "\n";
    for (const auto &package : plan.packages) {
        const auto selection = effective.find(package->id);
        append_package_lines(text, *package, selection == effective.end() ? nullptr : &selection->second);
    }
    for (const Write &write : plan.writes) append_write_line(text, write);
    for (const Overlay &overlay : plan.overlays) {
        text += std::string(overlay.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") +
                "@" + hex_number(overlay.offset) + ":" + overlay.sha256 + ":" + overlay.expected_sha256 + ":" +
                overlay.package + ":" + overlay.feature + "\n";
    }
    for (const ModResolution::DerivedDisc &disc : plan.derived_discs) {
        text += "derived_disc:" + disc.kind + ":" + disc.patch_sha256 + ":" + std::to_string(disc.output_size) + ":" +
                disc.output_sha256 + ":" + disc.package + "\n";
    }
    for (const ModResolution::Plugin &plugin : plan.plugins) {
        // Host-only plug-ins stay out of the text, as host-only features do.
        if (!plugin.host_only) text += "plugin:" + plugin.id + ":" + plugin.package + ":" + plugin.feature + "\n";
    }
    for (const ModResolution::Resource &resource : plan.resources) append_resource_line(text, resource);
    return text;
}

void finish_resolution(ModResolution &plan, const std::string &disc_sha256,
                       const std::map<std::string, ModSelection> &effective)
{
    // The checks all run even after one has failed, so the errors cover every rule in one pass.
    // Errors already in the plan on entry count too.
    check_derived_discs(plan);
    check_plugins(plan);
    check_writes(plan);
    check_overlays(plan);
    if (!plan.errors.empty()) {
        empty_content(plan);
        return;
    }
    // The text is built from the lists as the checks left them, so dropped duplicates do not
    // influence the fingerprint.
    plan.fingerprint = fingerprint_text(plan_text(plan, disc_sha256, effective));
    plan.selections = effective;
    plan.ok = true;
}

} // namespace QuillfernV4
