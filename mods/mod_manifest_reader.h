// What the manifest reader's table readers share: the way keys are read (required, optional with
// the library's type message, lenient falling back silently), the one failure path, the
// format-version gates and the condition keys. Private to the mod-package module.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

#include "mods/mod_package.h"

namespace QuillfernV4::manifest {

// A manifest check that failed; its text is the message after the manifest path.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string &message);
// Fails with `message` when the manifest declares a format_version below `minimum`.
void require_format(const ModPackage &package, u32 minimum, const char *message);

bool has_key(const toml::value &table, const char *key);
std::string required_string(const toml::value &table, const char *key);
s64 required_integer(const toml::value &table, const char *key);
// Absent: the fallback; present with another type: the library's type error.
std::string optional_string(const toml::value &table, const char *key, std::string fallback = {});
// Absent or of another type: the fallback.
std::string lenient_string(const toml::value &table, const char *key, std::string fallback = {});
bool lenient_bool(const toml::value &table, const char *key, bool fallback = false);
s64 lenient_integer(const toml::value &table, const char *key, s64 fallback);

// Fails with `prefix` and the first key (in key order) that is not among `allowed`.
void require_known_keys(const toml::value &table, std::initializer_list<std::string_view> allowed,
                        const std::string &prefix);

// The `feature` of an option, resource or patch entry: required in feature-style packages,
// "legacy" (whatever the entry says) in legacy ones.
std::string entry_feature(const toml::value &entry, bool feature_style);

// The when_option / when_value / when keys of an element of `feature` into `out`, each checked
// against the feature's options. `kind` names the element in messages ("patch", "plugin", ...).
void read_conditions(const toml::value &entry, const ModPackage &package, const std::string &feature,
                     ModConditions &out, const char *kind);

// The document being read and the record it fills, for the byte-level table readers.
struct ManifestTables {
    const toml::value &root;
    ModPackage &package;
    bool feature_style;
};

// The byte-level tables, each called at its place in the reading order: [[resource]] after the
// options, [[patch]] after the requirements, [[overlay]] (with its check of the targets' disc
// hashes) after the patches.
void read_resource_tables(const ManifestTables &tables);
void read_patch_tables(const ManifestTables &tables);
void read_overlay_tables(const ManifestTables &tables);

} // namespace QuillfernV4::manifest
