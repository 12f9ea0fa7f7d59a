// One version of one mod package as its manifest describes it, held in memory, and the small
// package-level helpers every later stage shares: ids, semantic versions, SHA-256 texts, hex byte
// strings, canonical integers, channel names, value encodings, lookups and option-value rules.
//
// Every record is a plain value: copying a ModPackage copies it deeply, nothing points into
// another record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

enum class ModChannel : u32 { stable = 0, experimental = 1, developer = 2 };

// What a patch or overlay changes: the main executable in guest memory, the disc image as raw
// 2352-byte sectors, or the disc's 2048-byte user data.
enum class ModPatchTarget : u32 { main_exe = 0, disc_raw = 1, disc_user = 2 };

// How an integer option value is written into patch bytes. mips_lui_ori_u32 fills the immediates
// of a LUI/ORI pair: the upper half at bytes 0-1, the lower half at bytes 4-5, both low byte first.
enum class ModValueEncoding : u32 { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };

// The option's effective value on the left, the stated value on the right.
enum class ModIntegerPredicateOp : u32 { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

enum class ModOptionType : u32 { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : u32 { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : u32 { nondecreasing = 0, nonincreasing = 1 };

// Which root of the mods folder a package version was found in.
enum class ModPackageOrigin : u32 { bundled = 0, installed = 1 };

// Option id to the value text it must have.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id; // "*" matches every game
    std::string exe_sha256;
    std::string disc_sha256;
};

// A package-level dependency.
struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false; // the one synthetic feature of a package without [[feature]] tables
    bool quick = false;
    bool netplay_host_only = false;
    bool vsync_off = false;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;
    s64 min = 0;
    s64 max = 0;
    s64 step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;
};

struct ModResource {
    std::string feature;
    ModConditions conditions;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string texture_game_id;
    std::string format = "file";
    bool required = false;
    u64 size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

// A feature of another package that a feature needs.
struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

struct ModPatchField {
    s64 offset = 0;
    std::vector<u8> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    s64 addend = 0;
};

// Exactly one of literal (`replace`), computed (`replace_from_option`) or sparse (`fields`).
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    u64 offset = 0;
    std::vector<u8> expected;
    std::vector<u8> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    s64 replace_from_offset = 0;
    s64 replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    s64 when_integer_value = 0;
    std::vector<ModPatchField> fields;
    s64 order = 0;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    u64 offset = 0;
    std::filesystem::path file;
    std::string resource;
    s64 resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    u64 size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_id;
    bool when_feature_enabled = true;
    s64 order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    s64 order = 0;
    // Netplay roles, named after the manifest's `netplay` values; at most one is true.
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
};

// A disc built by applying a binary delta to the player's disc (legacy packages only).
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    s64 output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

struct ModPackage {
    u32 format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    bool also_bundled = false;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

struct SemanticVersion {
    s64 major = 0;
    s64 minor = 0;
    s64 patch = 0;
    std::string pre_release;
    bool valid = false;
};

// Answers an option key with its value text.
using ModOptionValueGetter = std::function<std::string(const std::string &option_key)>;

// 1 to 96 of "a"-"z", "0"-"9", "-", "." and "_", neither beginning nor ending with ".".
bool valid_id(std::string_view text);
// Exactly 64 lowercase hexadecimal digits.
bool valid_sha256(std::string_view text);

// MAJOR.MINOR.PATCH with an optional "-" pre-release (everything after the first "-"); no build
// suffix. Leading zeros are allowed.
SemanticVersion parse_semver(std::string_view text);
// Negative, zero or positive; texts that are not both versions compare bytewise.
int compare_semver(std::string_view a, std::string_view b);

// Accepts exactly the text printing a signed 64-bit value gives ("-0", "05", "+5" are refused).
bool parse_canonical_int64(std::string_view text, s64 &out);
// Hex digit pairs of either case; "_" and whitespace are dropped first. No digits is zero bytes.
bool parse_hex_bytes(std::string_view text, std::vector<u8> &out);

const ModFeature *find_feature(const ModPackage &package, std::string_view feature);
const ModOption *find_option(const ModPackage &package, std::string_view feature, std::string_view option);
const ModResource *find_resource(const ModPackage &package, std::string_view feature, std::string_view resource);

bool valid_option_value(const ModOption &option, std::string_view value);

// "stable", "experimental" or "developer" ("stable" for any other value).
const char *mod_channel_name(ModChannel channel);
// Exact, case-sensitive names; `out` is untouched on false.
bool mod_channel_from_name(std::string_view name, ModChannel &out);

// Evaluates an ordered_integer constraint over the values `value_of` gives. On failure *message
// (when given) names the first failing pair by option label, or says a value is not an integer.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint,
                          const ModOptionValueGetter &value_of, std::string *message);

bool parse_value_encoding(std::string_view name, ModValueEncoding &out);
bool parse_integer_predicate_op(std::string_view name, ModIntegerPredicateOp &out);
// Bytes a value occupies (1, 2, 4, 8) and the largest value that fits; 0 for an unknown encoding.
u32 encoding_width(ModValueEncoding encoding);
u64 encoding_max_value(ModValueEncoding encoding);

} // namespace QuillfernV4
