// Resource paths, generated defaults and the media preparation pass of the package manager.
#include <stdexcept>

#include "mods/host_launch_timing.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_resource_path.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

// Both spellings mean that the resource is a folder; any other format string is treated as a
// single file.
bool directory_format(const std::string &format) { return format == "directory" || format == "folder"; }

// The package's own default: it must exist with the resource's kind and, links resolved, stay
// inside the package folder.
fs::path package_default_path(const ModPackage &package, const ModResource &resource)
{
    // Joining replaces the package folder altogether when default_path is absolute, and keeps any
    // ".." it contains, so nothing may rely on this path before the containment test below.
    const fs::path candidate = package.directory / resource.default_path;
    std::error_code ec;
    // The error_code overloads answer false instead of throwing, so a missing or unreadable
    // default ends here just like one of the wrong kind.
    const bool right_kind = directory_format(resource.format) ? fs::is_directory(candidate, ec)
                                                               : fs::is_regular_file(candidate, ec);
    if (!right_kind)
        return {};
    const fs::path canonical_candidate = fs::canonical(candidate, ec);
    if (ec)
        return {};
    // Both sides are resolved. If only the candidate were, a package folder that is itself reached
    // through a link would seem not to contain its own files.
    const fs::path canonical_directory = fs::canonical(package.directory, ec);
    if (ec)
        return {};
    // With the package in /mods/a, the file /mods/a/x.bin gives "x.bin" and passes, while
    // /mods/ab/x.bin gives "../ab/x.bin" and is refused, which a plain text prefix test would let
    // through. The result is empty when the two have different roots, and that test must come
    // first because begin() of an empty path can't be dereferenced.
    const fs::path relative = canonical_candidate.lexically_relative(canonical_directory);
    if (relative.empty() || relative.has_root_directory() || *relative.begin() == "..")
        return {};
    // The joined path is returned, not the resolved one, so links inside the package stay in the
    // spelling the caller gets.
    return candidate;
}

// A trailing separator counts as an empty component, so "art/" is refused while "art/logo.png"
// passes. A root directory is a component of its own and isn't caught here; the caller has to
// reject rooted paths first.
bool plain_relative_components(const fs::path &path)
{
    for (const fs::path &component : path)
        if (component.empty() || component == "." || component == "..")
            return false;
    return true;
}

// Ends a preparation pass from any depth; prepare_resources catches the exception and hands its
// text to the caller.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

bool feature_on(const ModPackage &package, const ModSelection &selection, const ModFeature &feature)
{
    return is_feature_enabled(package, selection, feature);
}

} // namespace

fs::path effective_resource_path(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                                 const std::string &resource_id, const fs::path &fallback)
{
    const ModFeature *feature = find_feature(package, feature_id);
    if (!feature || feature->legacy)
        return {};
    // A recorded pick is returned as it stands, without testing that the file exists. An empty
    // pick counts as none and falls through to the defaults.
    if (const auto picked = selection.features.find(feature_id); picked != selection.features.end()) {
        const auto path = picked->second.resources.find(resource_id);
        if (path != picked->second.resources.end() && !path->second.empty())
            return path->second;
    }
    const ModResource *resource = find_resource(package, feature_id, resource_id);
    // Once the package declares a default, that default alone decides: if package_default_path
    // refuses it, the result is empty and the fallback isn't used.
    if (resource && !resource->default_path.empty() && !package.directory.empty())
        return package_default_path(package, *resource);
    return fallback;
}

fs::path ModPackageManager::generated_resource_default(const std::string &package_id, const std::string &feature_id,
                                                       const std::string &resource_id) const
{
    const auto it = generated_resource_defaults.find(ModResourceKey{package_id, feature_id, resource_id});
    return it == generated_resource_defaults.end() ? fs::path() : it->second;
}

// Records where a generated file is expected, without requiring that it exists yet. Resources with
// a shared source are refused, because feature_resource_path finds those through the source. On
// refusal the stored defaults stay as they were.
bool ModPackageManager::set_generated_feature_resource_default(const std::string &package_id,
                                                               const std::string &feature_id,
                                                               const std::string &resource_id,
                                                               const fs::path &relative, std::string *error)
{
    auto refuse = [error](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };
    const ModPackage *package = selected_package(package_id);
    const ModResource *resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    // Both root tests are needed: on Windows "C:art" has a root name but no root directory. A null
    // resource also covers an unknown package.
    if (!resource || !resource->shared_source.empty() || relative.empty() || relative.has_root_directory() ||
        relative.has_root_name())
        return refuse("invalid generated resource default");
    if (!plain_relative_components(relative))
        return refuse("generated resource default must stay relative to mods root");
    std::error_code ec;
    const fs::path absolute = fs::absolute(root / relative, ec);
    if (ec)
        return refuse(ec.message());
    generated_resource_defaults[ModResourceKey{package_id, feature_id, resource_id}] = absolute;
    return true;
}

// A resource without a shared source is resolved from its own package. One with a shared source
// takes the path bound to that source, or else the first non-empty path among the selected
// packages that declare the same source, the asking package included at its place in the order.
fs::path ModPackageManager::feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id) const
{
    const ModPackage *package = selected_package(package_id);
    if (!package)
        return {};
    const ModResource *resource = find_resource(*package, feature_id, resource_id);
    if (!resource || resource->shared_source.empty())
        return effective_resource_path(*package, selection_of(package_id), feature_id, resource_id,
                                       generated_resource_default(package_id, feature_id, resource_id));
    if (const auto bound = sources.find(resource->shared_source); bound != sources.end())
        return bound->second;
    for (const auto &[id, versions] : packages) {
        const ModPackage *other = selected_package(id);
        const auto selection = selections.find(id);
        // A package without a stored selection can't supply a shared source, even if it ships a
        // default for it.
        if (!other || selection == selections.end())
            continue;
        for (const ModResource &candidate : other->resources) {
            if (candidate.shared_source != resource->shared_source)
                continue;
            // Calls effective_resource_path directly; going through feature_resource_path would
            // enter this same loop again for the same source and never end.
            fs::path path = effective_resource_path(*other, selection->second, candidate.feature, candidate.id,
                                                    generated_resource_default(id, candidate.feature, candidate.id));
            if (!path.empty())
                return path;
        }
    }
    return {};
}

namespace {

// One preparation pass. Features are chosen from `effective`, while results go only into
// `staging`, so the manager keeps its old selections until the whole pass has succeeded. The
// references are valid only during the prepare_resources call that builds it, and the member order
// must match the initializer there.
struct PreparePass {
    const ModPackageManager &manager;
    const std::string &game_id;
    const fs::path &disc_path;
    const fs::path &import_dir;
    bool verify_only;
    const ModPackageManager::PrepareProgress &progress;
    std::map<std::string, ModSelection> effective;
    std::map<std::string, ModSelection> staging;

    // A package that lists no targets matches no game; "*" matches every game.
    bool targets_game(const ModPackage &package) const
    {
        for (const ModTarget &target : package.targets)
            if (target.game_id == "*" || target.game_id == game_id)
                return true;
        return false;
    }

    bool resource_applies(const ModPackage &package, const ModSelection &selection, const ModFeature &feature,
                          const ModResource &resource) const
    {
        return resource.feature == feature.id && conditions_match(package, selection, feature.id, resource.conditions);
    }

    // A callback that answers false cancels the pass by exception; without a callback the pass
    // can't be canceled here.
    void ask_progress(const std::string &message) const
    {
        if (progress && !progress(-1.0f, message))
            fail("Preparation canceled.");
    }

    std::map<std::string, fs::path> collect_inputs(const ModPackage &package, const ModSelection &selection,
                                                   const ModFeature &feature) const
    {
        std::map<std::string, fs::path> inputs;
        for (const ModResource &resource : package.resources) {
            if (!resource.input_only || !resource_applies(package, selection, feature, resource))
                continue;
            // Paths come from the manager, not from `staging`, so a feature doesn't see what an
            // earlier feature produced in the same pass.
            fs::path path = manager.feature_resource_path(package.id, feature.id, resource.id);
            if (path.empty() && resource.required)
                fail(package.name + ": select " + resource.label);
            // An optional input without a path is still passed on, as an empty path under its id.
            inputs[resource.id] = path;
        }
        return inputs;
    }

    std::map<std::string, fs::path> run_preparer(const ModPackage &package, const ModFeature &feature,
                                                 const ModMediaPreparer &preparer,
                                                 std::map<std::string, fs::path> inputs) const
    {
        ModPrepareContext context;
        context.package = &package;
        context.feature = feature.id;
        context.disc_path = disc_path;
        context.import_dir = import_dir;
        context.base_dir = manager.root.parent_path();
        context.inputs = std::move(inputs);
        context.progress = progress;
        std::map<std::string, fs::path> outputs;
        std::string message;
        const ModMediaPreparerFunction &call = verify_only ? preparer.verify : preparer.prepare;
        HostLaunchTimingScope timing(HostLaunchStage::media_provider, package.id.c_str(), feature.id.c_str());
        // An empty function counts as a failure, the same as one that returns false.
        const bool ok = call && call(context, outputs, message);
        // Must come before fail, since the throw skips the rest of this scope.
        timing.set_ok(ok);
        if (!ok)
            fail(package.name + ": " + message);
        return outputs;
    }

    // Checks the outputs in both directions: everything returned must be declared, and every
    // required resource that applies must have been returned.
    void record_outputs(const ModPackage &package, const ModSelection &selection, const ModFeature &feature,
                        const std::map<std::string, fs::path> &outputs)
    {
        for (const auto &[id, path] : outputs) {
            const ModResource *resource = find_resource(package, feature.id, id);
            // Only the presence of a declared sha256 is tested here; the file isn't hashed.
            if (!resource || resource->input_only || resource->sha256.empty() ||
                !conditions_match(package, selection, feature.id, resource->conditions))
                fail("preparer returned an undeclared or unverified output");
            // The output is stored in the same place as a player's pick, so after the commit
            // effective_resource_path returns it ahead of the package default. Missing package and
            // feature entries are created on the way.
            staging[package.id].features[feature.id].resources[id] = path.string();
        }
        for (const ModResource &resource : package.resources)
            if (!resource.input_only && resource.required && resource_applies(package, selection, feature, resource) &&
                !outputs.count(resource.id))
                fail(package.name + ": preparer omitted " + resource.label);
    }

    void prepare_feature(const ModPackage &package, const ModSelection &selection, const ModFeature &feature)
    {
        // The preparer is looked up per package but runs once for each enabled feature, with that
        // feature's inputs alone.
        const auto preparer = media_preparers().find(package.prepare);
        if (preparer == media_preparers().end())
            fail(package.name + ": media preparer is not installed");
        ask_progress("Preparing " + feature.name);
        std::map<std::string, fs::path> inputs = collect_inputs(package, selection, feature);
        record_outputs(package, selection, feature, run_preparer(package, feature, preparer->second, std::move(inputs)));
    }

    void run()
    {
        for (const auto &[id, versions] : manager.packages) {
            const ModPackage *package = manager.selected_package(id);
            if (!package || package->prepare.empty() || !targets_game(*package))
                continue;
            const auto found = effective.find(id);
            // A package without an effective selection is judged with an empty one, leaving
            // is_feature_enabled to decide which of its features are on.
            const ModSelection selection = found == effective.end() ? ModSelection{} : found->second;
            for (const ModFeature &feature : package->features)
                if (feature_on(*package, selection, feature))
                    prepare_feature(*package, selection, feature);
        }
    }
};

} // namespace

// All or nothing: a failure or cancellation in any feature discards the results of every feature
// before it. A verify_only pass also replaces the selections when it succeeds.
bool ModPackageManager::prepare_resources(const std::string &game_id, const fs::path &disc_path,
                                          const fs::path &import_dir, std::string *error, bool verify_only,
                                          const PrepareProgress &progress)
{
    try {
        PreparePass pass{*this,   game_id,  disc_path, import_dir, verify_only,
                         progress, effective_selections(nullptr, nullptr, nullptr), selections};
        pass.run();
        // The last chance to cancel; a refusal here still leaves the stored selections untouched.
        pass.ask_progress("Verifying prepared content");
        selections = std::move(pass.staging);
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return false;
    }
}

} // namespace QuillfernV4
