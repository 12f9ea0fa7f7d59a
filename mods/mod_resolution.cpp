// Resolution of the catalog and the effective selections into the content plan of one game.
#include "mods/mod_resolution.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "mods/mod_media.h"
#include "mods/mod_package_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plan_checks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_requirements.h"
#include "mods/mod_resource_path.h"

namespace QuillfernV4 {

namespace {

namespace fs = std::filesystem;

// Shared by all resolutions in the process. Relaxed order is enough because the number guards no
// other data.
std::atomic<u64> g_media_loads{0};

constexpr std::string_view kBuiltinPrefix = "builtin:";

using ActivePackages = std::map<std::string, const ModPackage *>;
using MediaBuffer = std::shared_ptr<const std::vector<u8>>;

// Returns a reference to one static empty selection when the id is absent, so callers can hold the
// result without a null check. A found reference stays good while the map keeps that entry.
const ModSelection &selection_in(const std::map<std::string, ModSelection> &selections, const std::string &id)
{
    static const ModSelection empty;
    const auto entry = selections.find(id);
    return entry == selections.end() ? empty : entry->second;
}

// An id that names no feature of the package counts as off, not as an error.
bool feature_on(const ModPackage &package, const ModSelection &selection, const std::string &feature_id)
{
    const ModFeature *feature = find_feature(package, feature_id);
    return feature && is_feature_enabled(package, selection, *feature);
}

// Works for any element type with feature and conditions members; here these are patches,
// overlays, plugins and resources.
template <typename Element>
bool element_selected(const ModPackage &package, const ModSelection &selection, const Element &element)
{
    return feature_on(package, selection, element.feature) &&
           conditions_match(package, selection, element.feature, element.conditions);
}

// An empty digest in the target sets no limit, and "*" accepts every game. The three tests must
// all pass.
bool target_matches(const ModTarget &target, const std::string &game_id, const std::string &exe_sha256,
                    const std::string &disc_sha256)
{
    return (target.game_id == "*" || target.game_id == game_id) &&
           (target.exe_sha256.empty() || target.exe_sha256 == exe_sha256) &&
           (target.disc_sha256.empty() || target.disc_sha256 == disc_sha256);
}

bool compare_integers(s64 left, ModIntegerPredicateOp op, s64 right)
{
    switch (op) {
    case ModIntegerPredicateOp::eq: return left == right;
    case ModIntegerPredicateOp::ne: return left != right;
    case ModIntegerPredicateOp::lt: return left < right;
    case ModIntegerPredicateOp::le: return left <= right;
    case ModIntegerPredicateOp::gt: return left > right;
    case ModIntegerPredicateOp::ge: return left >= right;
    }
    // Reached only by a value outside the listed operators; such a predicate does not hold.
    return false;
}

// The option's value text plus the addend; false when it is no canonical integer or the sum overflows.
bool option_integer(const std::string &text, s64 addend, s64 &value)
{
    s64 parsed = 0;
    // The builtin reports overflow instead of performing a signed addition that would be
    // undefined.
    return parse_canonical_int64(text, parsed) && !__builtin_add_overflow(parsed, addend, &value);
}

// The little-endian bytes of a value in u8, u16le or u32le; false when it is negative or too large.
bool encode_unsigned(s64 value, ModValueEncoding encoding, std::vector<u8> &bytes)
{
    const u32 width = encoding_width(encoding);
    // Encodings with no width or more than four bytes are refused; callers handle the LUI/ORI pair
    // before they get here. As an example, 0x1234 in u16le becomes the bytes 34 12.
    if (value < 0 || width == 0 || width > 4 || static_cast<u64>(value) > encoding_max_value(encoding)) return false;
    bytes.clear();
    for (u32 i = 0; i < width; ++i) bytes.push_back(static_cast<u8>(static_cast<u64>(value) >> (8 * i)));
    return true;
}

// The two 16-bit immediates of a LUI/ORI pair, each low byte first: the upper half, then the lower.
bool encode_lui_ori(s64 value, std::vector<u8> &upper, std::vector<u8> &lower)
{
    const u64 bits = static_cast<u64>(value);
    // A negative value turns into a huge unsigned one, so this single test rejects both ends.
    // 0x80123456 gives upper bytes 12 80 and lower bytes 56 34. ORI zero-extends its immediate, so
    // the upper half needs no carry correction.
    if (bits > 0xFFFFFFFFu) return false;
    upper = {static_cast<u8>(bits >> 16), static_cast<u8>(bits >> 24)};
    lower = {static_cast<u8>(bits), static_cast<u8>(bits >> 8)};
    return true;
}

// A span that reaches past the guard counts as different, so fill_sparse keeps it.
bool bytes_equal_guard(const std::vector<u8> &guard, u64 at, const std::vector<u8> &bytes)
{
    return at <= guard.size() && bytes.size() <= guard.size() - at &&
           std::equal(bytes.begin(), bytes.end(), guard.begin() + static_cast<std::ptrdiff_t>(at));
}

// Overwrites in place and does not grow the target; a span that does not fit leaves it unchanged.
bool replace_at(std::vector<u8> &target, u64 at, const std::vector<u8> &bytes)
{
    if (at > target.size() || bytes.size() > target.size() - at) return false;
    std::copy(bytes.begin(), bytes.end(), target.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// One resolution: the working state and the steps that fill the plan.
class Resolver {
public:
    // Keeps references to the manager and the three strings, so they must outlive the resolver.
    Resolver(const ModPackageManager &manager, const std::string &game_id, const std::string &exe_sha256,
             const std::string &disc_sha256, bool preview)
        : manager_(manager), game_id_(game_id), exe_sha256_(exe_sha256), disc_sha256_(disc_sha256),
          preview_(preview)
    {
    }

    // Runs in two stages. The first picks the active packages, checks them and orders them,
    // collecting every problem instead of stopping at the first. Content is added only if that
    // stage left no errors, because the second stage relies on a complete, ordered set. Errors
    // found while adding content do not stop the remaining packages, so a returned plan can hold
    // both content and errors.
    ModResolution run()
    {
        effective_ = manager_.effective_selections(&plan_.implicit_features, &plan_.diagnostics, &plan_.errors);
        find_active_packages();
        for (const auto &[id, package] : active_) check_package(*package);
        // The map is ordered by id, so packages that do not depend on each other come out in a
        // repeatable order.
        for (const auto &[id, package] : active_) visit(id);
        if (!plan_.errors.empty()) {
            plan_.packages.clear();
            // A member is not moved on return by itself, so the move is spelled out. It leaves
            // plan_ drained, which makes a resolver good for a single run.
            return std::move(plan_);
        }
        for (const ModPackage *package : ordered_) add_content(*package);
        finish_resolution(plan_, disc_sha256_, effective_);
        return std::move(plan_);
    }

private:
    enum class Visit { in_progress, done };

    const ModPackageManager &manager_;
    const std::string &game_id_;
    const std::string &exe_sha256_;
    const std::string &disc_sha256_;
    const bool preview_;
    ModResolution plan_;
    std::map<std::string, ModSelection> effective_;
    // Points at packages owned by the manager, which must not change its catalog while the
    // resolution runs.
    ActivePackages active_;
    std::map<std::string, Visit> visits_;
    // Dependencies come before the packages that need them; plan_.packages is filled in the same
    // order.
    std::vector<const ModPackage *> ordered_;
    // The key is feature and resource id without the package, so it is valid within one package
    // only.
    std::map<std::pair<std::string, std::string>, MediaBuffer> media_cache_;

    void error(std::string message) { plan_.errors.push_back(std::move(message)); }
    void element_error(const ModPackage &package, const std::string &feature, const std::string &text)
    {
        error(package.id + "/" + feature + ": " + text);
    }

    // A package becomes active when a selected version is found, at least one feature is enabled
    // and one of its targets fits. Having no enabled feature drops it silently, while a wrong
    // target is an error.
    void find_active_packages()
    {
        for (const auto &[id, versions] : manager_.packages) {
            const ModSelection &selection = selection_in(effective_, id);
            const ModPackage *package = find_selected(manager_.packages, id, selection);
            if (!package) {
                // Reported only if a selection exists for the id; a catalog entry without one is
                // simply not in use.
                if (effective_.count(id)) error("selected package/version is not installed: " + id);
                continue;
            }
            if (!has_enabled_feature(*package, selection)) continue;
            const bool targeted = std::any_of(package->targets.begin(), package->targets.end(), [&](const ModTarget &t) {
                return target_matches(t, game_id_, exe_sha256_, disc_sha256_);
            });
            if (!targeted) {
                error("package does not target this game/image: " + id);
                // Staying out of active_ has a further effect: each active package that depends on
                // this one also reports it as missing.
                continue;
            }
            active_[id] = package;
        }
    }

    void check_package(const ModPackage &package)
    {
        for (const ModRequirement &dependency : package.dependencies) {
            // Looks among the active packages, so a dependency that is installed but switched off
            // counts as missing.
            const auto required = active_.find(dependency.id);
            if (required == active_.end()) {
                error(package.id + " requires enabled package " + dependency.id);
            } else if (!version_satisfies(required->second->version, dependency.version)) {
                error(package.id + " requires " + dependency.id + " " + dependency.version);
            }
        }
        for (const std::string &other : package.conflicts) {
            // One side naming the other is enough for a conflict. If both name each other, two
            // errors are recorded.
            if (active_.count(other)) error(package.id + " conflicts with " + other);
        }
        const ModSelection &selection = selection_in(effective_, package.id);
        std::string subject;
        std::string reason;
        if (!package_constraints_satisfied(package, selection, &subject, &reason)) {
            element_error(package, subject, reason);
        }
        if (effective_.count(package.id)) check_option_values(package, selection);
        // Checked here so that an unavailable resolver stops the run before any content is built.
        if (package.resolver.starts_with(kBuiltinPrefix)) {
            const std::string id = package.resolver.substr(kBuiltinPrefix.size());
            if (!builtin_resolvers().count(id)) error(package.id + ": built-in resolver is unavailable: " + id);
        }
    }

    void check_option_values(const ModPackage &package, const ModSelection &selection)
    {
        for (const ModOption &option : package.options) {
            const ModFeature *feature = find_feature(package, option.feature);
            // Values kept for a disabled feature are not checked, so a stale entry there cannot
            // block the plan.
            if (!feature || !is_feature_enabled(package, selection, *feature)) continue;
            const std::map<std::string, std::string> *values = &selection.values;
            // A legacy feature reads its values from the selection itself, other features from
            // their own entry in the selection. Without such an entry there is nothing to check.
            if (!feature->legacy) {
                const auto chosen = selection.features.find(feature->id);
                if (chosen == selection.features.end()) continue;
                values = &chosen->second.values;
            }
            const auto value = values->find(option.id);
            // An option with no stored value passes; only a stored value that breaks the option's
            // rules is an error.
            if (value != values->end() && !valid_option_value(option, value->second)) {
                element_error(package, feature->id, "invalid value for " + option.id);
            }
        }
    }

    // Depth-first walk that appends a package after its dependencies. If A needs B and B needs A,
    // visiting A reaches B, which reaches A while it is still in progress; that records the cycle
    // and ends the recursion. A package shared by two dependents is already done the second time
    // and is not added again.
    void visit(const std::string &id)
    {
        const auto state = visits_.find(id);
        if (state != visits_.end()) {
            if (state->second == Visit::in_progress) error("dependency cycle includes " + id);
            return;
        }
        visits_[id] = Visit::in_progress;
        const ModPackage &package = *active_.at(id);
        std::vector<std::string> dependencies;
        for (const ModRequirement &dependency : package.dependencies) {
            // Inactive dependencies were already reported by check_package, and visiting them
            // would make the at() lookup throw.
            if (active_.count(dependency.id)) dependencies.push_back(dependency.id);
        }
        // Sorted so that the order in which a package lists its dependencies does not influence
        // the plan.
        std::sort(dependencies.begin(), dependencies.end());
        for (const std::string &dependency : dependencies) visit(dependency);
        visits_[id] = Visit::done;
        ordered_.push_back(&package);
        plan_.packages.push_back(plan_package_reference(package));
    }

    // A built-in resolver takes the place of the derived discs and patches only; overlays, plugins
    // and resources are added for both kinds of package.
    void add_content(const ModPackage &package)
    {
        const ModSelection &selection = selection_in(effective_, package.id);
        if (package.resolver != "declarative") {
            run_builtin_resolver(package, selection);
        } else {
            add_derived_discs(package, selection);
            add_patches(package, selection);
        }
        add_overlays(package, selection);
        add_plugins(package, selection);
        add_resources(package, selection);
        // Another package may use the same feature and resource ids, and would be given the wrong
        // bytes if the entries stayed. Buffers already placed in the plan live on through their
        // shared pointers.
        media_cache_.clear();
    }

    void run_builtin_resolver(const ModPackage &package, const ModSelection &selection)
    {
        const auto resolver = builtin_resolvers().find(package.resolver.substr(kBuiltinPrefix.size()));
        if (resolver == builtin_resolvers().end()) return;
        const ModBuiltinResolverContext context{active_, effective_};
        // The resolver writes straight into the plan's writes and errors. The general message is
        // added only while the plan has no errors, so that a failure does not pass unnoticed.
        if (!resolver->second(package, selection, context, plan_.writes, plan_.errors) && plan_.errors.empty()) {
            error(package.id + ": built-in resolver failed");
        }
    }

    void add_derived_discs(const ModPackage &package, const ModSelection &selection)
    {
        // Derived discs are taken only from a package whose first feature is a legacy one, and
        // then follow the package-wide enabled flag instead of a feature's.
        if (package.features.empty() || !package.features.front().legacy || !selection.enabled) return;
        for (const ModDerivedDisc &disc : package.derived_discs) {
            if (!conditions_match(package, selection, "legacy", disc.conditions)) continue;
            plan_.derived_discs.push_back({disc.kind, disc.patch, disc.patch_sha256,
                                           static_cast<u64>(disc.output_size), disc.output_sha256, package.id});
        }
    }

    // A patch without this predicate passes. An option text that is no canonical integer makes the
    // predicate fail, so the patch is left out without an error.
    bool when_integer_holds(const ModPackage &package, const ModSelection &selection, const ModPatch &patch)
    {
        if (!patch.has_when_integer) return true;
        s64 value = 0;
        const std::string text = effective_option_value(package, selection, patch.feature, patch.when_integer_option);
        return parse_canonical_int64(text, value) && compare_integers(value, patch.when_integer_op, patch.when_integer_value);
    }

    void add_patches(const ModPackage &package, const ModSelection &selection)
    {
        std::vector<const ModPatch *> patches;
        for (const ModPatch &patch : package.patches) {
            if (element_selected(package, selection, patch) && when_integer_holds(package, selection, patch)) {
                patches.push_back(&patch);
            }
        }
        // The stable sort keeps patches of equal order in the sequence the package lists them.
        std::stable_sort(patches.begin(), patches.end(),
                         [](const ModPatch *a, const ModPatch *b) { return a->order < b->order; });
        for (const ModPatch *patch : patches) {
            ModResolution::Write write;
            write.target = patch->target;
            write.offset = patch->offset;
            write.expected = patch->expected;
            write.package = package.id;
            write.feature = patch->feature;
            bool keep = true;
            // The three sources of bytes are tried in a fixed precedence: sparse fields, then an
            // option value, then the literal replacement. The first two can decide that no write
            // is needed; a literal replacement is kept as it stands.
            if (!patch->fields.empty()) {
                keep = fill_sparse(package, selection, *patch, write);
            } else if (!patch->replace_from_option.empty()) {
                keep = fill_typed(package, selection, *patch, write);
            } else {
                write.replacement = patch->replace;
            }
            if (keep) plan_.writes.push_back(std::move(write));
        }
    }

    // The replacement arrives as a copy of the expected bytes, so whatever is not overwritten here
    // keeps its guarded value.
    bool encode_typed(const ModPatch &patch, s64 value, std::vector<u8> &replacement)
    {
        if (patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32) {
            std::vector<u8> upper;
            std::vector<u8> lower;
            // The immediate is the low halfword of a little-endian MIPS instruction, so the pair's
            // immediates sit at bytes 0 and 4 of two adjacent instructions. The opcode halves at 2
            // and 6 stay as they were.
            return encode_lui_ori(value, upper, lower) && replace_at(replacement, 0, upper) &&
                   replace_at(replacement, 4, lower);
        }
        std::vector<u8> bytes;
        return patch.replace_from_offset >= 0 && encode_unsigned(value, patch.replace_from_encoding, bytes) &&
               replace_at(replacement, static_cast<u64>(patch.replace_from_offset), bytes);
    }

    // A patch whose replacement comes from an integer option; false when it makes no write.
    bool fill_typed(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                    ModResolution::Write &write)
    {
        const std::string text = effective_option_value(package, selection, patch.feature, patch.replace_from_option);
        const ModOption *option = find_option(package, patch.feature, patch.replace_from_option);
        // Compared as text, before any parsing, so a default setting makes no write and cannot
        // raise an encoding error.
        if (patch.omit_when_default && option && text == option->default_value) return false;
        s64 value = 0;
        write.replacement = patch.expected;
        if (!option_integer(text, patch.replace_from_addend, value) || !encode_typed(patch, value, write.replacement)) {
            element_error(package, patch.feature, "could not encode replace_from option " + patch.replace_from_option);
            return false;
        }
        // Without omit_when_default, a result equal to the expected bytes is dropped as a write
        // that changes nothing. With it, a value other than the default is written even if its
        // bytes match.
        return patch.omit_when_default || write.replacement != write.expected;
    }

    // The bytes of one sparse field: one span, or two for a LUI/ORI pair. False when encoding fails.
    bool field_spans(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                     const ModPatchField &field, std::vector<ModResolution::Write::Field> &spans)
    {
        const u64 at = static_cast<u64>(field.offset);
        // Literal bytes take precedence over an option and need no encoding.
        if (!field.replace.empty()) {
            spans.push_back({at, field.replace});
            return true;
        }
        s64 value = 0;
        if (field.offset < 0 ||
            !option_integer(effective_option_value(package, selection, patch.feature, field.option), field.addend, value)) {
            return false;
        }
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            std::vector<u8> upper;
            std::vector<u8> lower;
            if (!encode_lui_ori(value, upper, lower)) return false;
            spans.push_back({at, std::move(upper)});
            // Four bytes on is the next instruction, whose low halfword holds the ORI immediate.
            spans.push_back({at + 4, std::move(lower)});
            return true;
        }
        std::vector<u8> bytes;
        if (!encode_unsigned(value, field.encoding, bytes)) return false;
        spans.push_back({at, std::move(bytes)});
        return true;
    }

    // A sparse patch: only the fields that change a byte of the guard; false when none is left.
    bool fill_sparse(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                     ModResolution::Write &write)
    {
        for (const ModPatchField &field : patch.fields) {
            std::vector<ModResolution::Write::Field> spans;
            if (!field_spans(package, selection, patch, field, spans)) {
                element_error(package, patch.feature, "could not encode sparse field option " + field.option);
                // One field that cannot be encoded abandons the whole patch, since a partial set
                // of fields would leave the target half changed.
                return false;
            }
            for (ModResolution::Write::Field &span : spans) {
                // Each span is judged by itself, so one LUI/ORI half can be dropped. If the guard
                // holds 0x80120000 and the option gives 0x80123456, the upper span matches and
                // goes, and only 56 34 at the lower offset is kept.
                if (!bytes_equal_guard(patch.expected, span.offset, span.bytes)) write.fields.push_back(std::move(span));
            }
        }
        // Fields can be listed in any order, so they are put in ascending offset order for the
        // plan.
        std::stable_sort(write.fields.begin(), write.fields.end(),
                         [](const auto &a, const auto &b) { return a.offset < b.offset; });
        return !write.fields.empty();
    }

    // A verified resource's media, loaded once per package and resolution.
    bool load_media(const ModPackage &package, const ModSelection &selection, const ModResource &resource,
                    MediaBuffer &out, std::string &message)
    {
        // An overlay and a resource entry that name the same resource share one loaded buffer
        // through this key.
        const auto key = std::make_pair(resource.feature, resource.id);
        if (const auto cached = media_cache_.find(key); cached != media_cache_.end()) {
            out = cached->second;
            return true;
        }
        const fs::path path = effective_resource_path(package, selection, resource.feature, resource.id, {});
        // Counts attempts that reach the loader, failed ones included; cache hits return earlier
        // and are not counted.
        g_media_loads.fetch_add(1, std::memory_order_relaxed);
        if (!load_mod_media(path, resource.format, resource.size, resource.sha256, out, &message)) return false;
        // Stored after success only, so a later request for a resource that failed tries again and
        // gets its own message.
        media_cache_[key] = out;
        return true;
    }

    bool when_feature_holds(const ModOverlay &overlay)
    {
        if (!overlay.has_when_feature) return true;
        // An inactive package or an unknown feature counts as off. An overlay that asks for the
        // feature to be off is therefore applied when the other package is absent.
        bool state = false;
        const auto other = active_.find(overlay.when_feature_package);
        if (other != active_.end() && find_feature(*other->second, overlay.when_feature_id)) {
            state = feature_on(*other->second, selection_in(effective_, other->first), overlay.when_feature_id);
        }
        return state == overlay.when_feature_enabled;
    }

    bool overlay_payload(const ModPackage &package, const ModSelection &selection, const ModOverlay &overlay,
                         std::vector<u8> &payload, std::string &message)
    {
        if (overlay.resource.empty()) return read_file(overlay.file, payload, &message);
        const ModResource *resource = find_resource(package, overlay.feature, overlay.resource);
        MediaBuffer media;
        // Short-circuit order matters: an unknown resource is not dereferenced, and media stays
        // null unless the load succeeds.
        const bool loaded = resource && load_media(package, selection, *resource, media, message);
        const u64 start = static_cast<u64>(overlay.resource_offset);
        // The load result is tested before media is used, and the start before the subtraction, so
        // neither a null buffer nor a wrapped length is reached. With 1000 bytes of media and
        // offset 900, a size of 100 fits and 101 does not.
        if (!loaded || overlay.resource_offset < 0 || start > media->size() || overlay.size > media->size() - start) {
            // A message from the loader is more precise, so the general text is used only when
            // there is none.
            if (message.empty()) message = "overlay resource is unavailable or out of bounds";
            return false;
        }
        const auto first = media->begin() + static_cast<std::ptrdiff_t>(start);
        payload.assign(first, first + static_cast<std::ptrdiff_t>(overlay.size));
        return true;
    }

    void add_overlays(const ModPackage &package, const ModSelection &selection)
    {
        std::vector<const ModOverlay *> overlays;
        for (const ModOverlay &overlay : package.overlays) {
            // In a preview, overlays fed by a resource are passed over when the package has
            // prepare steps; overlays with their own file are still resolved.
            if (preview_ && !overlay.resource.empty() && !package.prepare.empty()) continue;
            if (element_selected(package, selection, overlay) && when_feature_holds(overlay)) overlays.push_back(&overlay);
        }
        std::stable_sort(overlays.begin(), overlays.end(),
                         [](const ModOverlay *a, const ModOverlay *b) { return a->order < b->order; });
        for (const ModOverlay *overlay : overlays) {
            std::vector<u8> payload;
            std::string message;
            if (!overlay_payload(package, selection, *overlay, payload, message)) {
                element_error(package, overlay->feature, message);
                // A failed overlay is reported and skipped while the rest are still examined, so
                // one run can list several problems.
                continue;
            }
            const std::string_view bytes(reinterpret_cast<const char *>(payload.data()), payload.size());
            // The bytes are compared with the size and digest recorded for the overlay, because
            // its source may have changed on disk since then. The size test comes first and spares
            // the hash on a mismatch.
            if (payload.size() != overlay->size || fingerprint_text(bytes) != overlay->sha256) {
                element_error(package, overlay->feature, "overlay payload changed after installation");
                continue;
            }
            // The payload is moved into the plan, so using it later needs no further read of the
            // file.
            plan_.overlays.push_back({overlay->target, overlay->offset, std::move(payload), overlay->sha256,
                                      overlay->expected_sha256, package.id, overlay->feature});
        }
    }

    void add_plugins(const ModPackage &package, const ModSelection &selection)
    {
        std::vector<const ModPlugin *> plugins;
        for (const ModPlugin &plugin : package.plugins) {
            if (element_selected(package, selection, plugin)) plugins.push_back(&plugin);
        }
        std::stable_sort(plugins.begin(), plugins.end(),
                         [](const ModPlugin *a, const ModPlugin *b) { return a->order < b->order; });
        for (const ModPlugin *plugin : plugins) {
            // The plan may name only plugins that the registry knows; an unknown id becomes an
            // error and the others are still added.
            if (!mod_plugin_registered(plugin->id)) {
                element_error(package, plugin->feature, "trusted plugin is unavailable: " + plugin->id);
                continue;
            }
            plan_.plugins.push_back({plugin->id, package.id, plugin->feature, plugin->local_view, plugin->input,
                                     plugin->host_output, plugin->host_only});
        }
    }

    void add_resources(const ModPackage &package, const ModSelection &selection)
    {
        for (const ModResource &resource : package.resources) {
            // Resources marked input_only do not enter the plan. In a preview, a package with
            // prepare steps contributes no resources, which also avoids an error for a required
            // one that is not there yet.
            if (resource.input_only || (preview_ && !package.prepare.empty())) continue;
            if (!element_selected(package, selection, resource)) continue;
            const fs::path fallback = manager_.generated_resource_default(package.id, resource.feature, resource.id);
            const fs::path path = effective_resource_path(package, selection, resource.feature, resource.id, fallback);
            // No path means nothing was selected and no fallback exists, which is an error just
            // for a required resource.
            if (path.empty()) {
                if (resource.required) element_error(package, resource.feature, "required resource not selected: " + resource.id);
                continue;
            }
            MediaBuffer media;
            // Only a resource with a digest is loaded and checked here. Without one the plan
            // carries the path and a null media pointer, so users of the plan must allow for both.
            if (!resource.sha256.empty()) {
                std::string message;
                if (!load_media(package, selection, resource, media, message)) {
                    element_error(package, resource.feature, resource.id + ": " + message);
                    continue;
                }
            }
            plan_.resources.push_back(
                {package.id, resource.feature, resource.id, path, resource.format, resource.sha256, std::move(media)});
        }
    }
};

// Tells whether the disc digest could affect this package. Derived discs need it in any case.
// Otherwise one target that fits game and executable and names no disc digest settles the match,
// giving false even if another fitting target names one. If no target fits game and executable, a
// digest could not help, so the answer is false too.
bool needs_digest_for(const ModPackage &package, const std::string &game_id, const std::string &exe_sha256)
{
    if (!package.derived_discs.empty()) return true;
    bool named = false;
    for (const ModTarget &target : package.targets) {
        if (!(target.game_id == "*" || target.game_id == game_id)) continue;
        if (!(target.exe_sha256.empty() || target.exe_sha256 == exe_sha256)) continue;
        if (target.disc_sha256.empty()) return false;
        named = true;
    }
    return named;
}

} // namespace

// Makes a copy, so the plan's packages stay valid after the manager's catalog changes.
std::shared_ptr<const ModPackage> plan_package_reference(const ModPackage &package)
{
    return std::make_shared<const ModPackage>(package);
}

u64 mod_resolution_media_loads() { return g_media_loads.load(std::memory_order_relaxed); }

void mod_reset_resolution_media_loads_for_tests() { g_media_loads.store(0, std::memory_order_relaxed); }

ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const std::string &disc_sha256, bool preview) const
{
    // The temporary resolver lives until the end of this expression, so the references it holds to
    // the arguments remain valid throughout.
    return Resolver(*this, game_id, exe_sha256, disc_sha256, preview).run();
}

bool ModPackageManager::needs_disc_digest(const std::string &game_id, const std::string &exe_sha256) const
{
    for (const auto &[id, versions] : packages) {
        const ModSelection &selection = selection_of(id);
        const ModPackage *package = find_selected(packages, id, selection);
        // Packages that are not installed in the selected version or have nothing enabled cannot
        // require the digest. The loop ends at the first package that does.
        if (!package || !has_enabled_feature(*package, selection)) continue;
        if (needs_digest_for(*package, game_id, exe_sha256)) return true;
    }
    return false;
}

std::string ModPackageManager::feature_option_value(const ModResolution &plan, const std::string &package_id,
                                                    const std::string &feature_id,
                                                    const std::string &option_key) const
{
    const ModPackage *package = selected_package(package_id);
    if (!package) return {};
    const auto planned = plan.selections.find(package_id);
    const ModSelection empty;
    // The selection is read from the plan, so the value matches what was resolved even if the
    // manager's own selections have changed since. The package definition still comes from the
    // manager. A package without an entry in the plan is evaluated with an empty selection.
    return effective_option_value(*package, planned == plan.selections.end() ? empty : planned->second, feature_id,
                                  option_key);
}

} // namespace QuillfernV4
