// The resolved content plan of one game: the guarded writes, overlays, derived disc, plug-ins and
// resources that the enabled mod packages contribute, and why a plan could not be made.
//
// A plain value: a new plan is empty with `ok` false; copies share only the immutable resource
// byte buffers; a moved-from plan is empty.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace QuillfernV4 {

struct ModResolution {
    struct Write {
        // One span a sparse write owns, relative to the write's offset.
        struct Field {
            u64 offset = 0;
            std::vector<u8> bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        u64 offset = 0;
        std::vector<u8> expected;    // the guard; never empty
        std::vector<u8> replacement; // plain write: as long as the guard; sparse write: empty
        std::vector<Field> fields;   // sparse write: sorted, disjoint, inside the guard
        std::string package;
        std::string feature;
    };

    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        u64 offset = 0;
        std::vector<u8> payload;
        std::string sha256;
        std::string expected_sha256; // of the stock bytes it replaces
        std::string package;
        std::string feature;
    };

    struct DerivedDisc {
        std::string kind; // "vcdiff"
        std::filesystem::path patch;
        std::string patch_sha256;
        u64 output_size = 0;
        std::string output_sha256;
        std::string package;
    };

    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        // Netplay roles, copied from the package's plug-in entry.
        bool local_view = false;
        bool input = false;
        bool host_output = false;
        bool host_only = false;
    };

    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        std::shared_ptr<const std::vector<u8>> bytes; // present exactly when sha256 is not empty
    };

    // A conflict or an unmet requirement; `message` is also in `errors`.
    struct Diagnostic {
        std::string message;
        std::string resource; // "plugin:<id>", "requirement:<package>/<feature>" or "<target>:0x<a>-0x<b>"
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };

    // `package`/`feature` was switched on because `required_by_package`/`required_by_feature` needs it.
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };

    bool ok = false; // set last, only on success
    std::string fingerprint;
    // The active packages in dependency order. Each is the plan's own reference to a copy of the
    // catalog's record, so a plan stays readable after the catalog rescans or drops the version.
    std::vector<std::shared_ptr<const ModPackage>> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections; // the effective selections the plan was made from
    std::vector<std::string> errors;
};

// The plan's reference to a package of the catalog: a copy of its own, so that it outlives every
// later rescan of the catalog.
std::shared_ptr<const ModPackage> plan_package_reference(const ModPackage &package);

} // namespace QuillfernV4
