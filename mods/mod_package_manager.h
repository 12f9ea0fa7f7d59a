// The catalog of one mods folder and the player's selections for it.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_package.h"

namespace QuillfernV4 {

class ModPackageManager {
public:
    // Reads and checks one package version's manifest.toml completely. On failure returns false
    // and sets *error (when given) to the manifest path, ": " and the first problem found; `out`
    // is then partly filled and meant to be discarded. Never throws, writes nothing, keeps no state.
    static bool read_manifest(const std::filesystem::path &manifest, ModPackage &out, std::string *error = nullptr);
};

} // namespace QuillfernV4
