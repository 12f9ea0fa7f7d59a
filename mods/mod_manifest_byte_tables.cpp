// The byte-level manifest tables: [[resource]] (files and folders a feature takes, verified media,
// source bindings), [[patch]] (guarded byte patches: literal, computed from an option, or sparse)
// and [[overlay]] (whole disc ranges from a package file or a slice of a verified resource).
#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "mods/mod_manifest_reader.h"
#include "mods/mod_package_files.h"

namespace QuillfernV4::manifest {

namespace {

const toml::array &entries_of(const toml::value &root, const char *key) { return toml::find(root, key).as_array(); }

bool is_one_of(const std::string &text, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), text) != names.end();
}

// ---------------------------------------------------------------------------------------------
// [[resource]]

constexpr u64 kMode2MaxBytes = 1051200000;
constexpr u64 kMediaMaxBytes = 536870912;

bool verified_media(const toml::value &entry, const std::string &format)
{
    return has_key(entry, "size") || has_key(entry, "sha256") || is_one_of(format, {"n64-rom", "psx-disc", "psx-mode2"});
}

void read_verified_media(const toml::value &entry, const ModPackage &package, ModResource &resource)
{
    require_format(package, 8, "verified media requires format_version 8");
    const s64 size = required_integer(entry, "size");
    resource.sha256 = required_string(entry, "sha256");
    const u64 cap = resource.format == "psx-mode2" ? kMode2MaxBytes : kMediaMaxBytes;
    const bool size_ok = size >= 1 && static_cast<u64>(size) <= cap;
    if (!size_ok || !valid_sha256(resource.sha256) || !is_one_of(resource.format, {"file", "n64-rom", "psx-disc", "psx-mode2"})) {
        fail("invalid verified media identity or format");
    }
    resource.size = static_cast<u64>(size);
}

void check_resource_default(const ModResource &resource)
{
    if (resource.default_path.empty()) return;
    if (!safe_archive_name(resource.default_path) || resource.input_only || !resource.shared_source.empty() ||
        !is_one_of(resource.format, {"file", "directory", "folder"})) {
        fail("resource default must be a safe package-relative file or folder");
    }
}

void check_source_bindings(const ModResource &resource, const ModPackage &package)
{
    constexpr const char *kBadSharedSource = "shared_source requires an input resource and valid id";
    if (resource.input_only || resource.hidden) {
        require_format(package, 9, "source bindings require format_version 9");
        if (!resource.shared_source.empty() && (!resource.input_only || !valid_id(resource.shared_source))) {
            fail(kBadSharedSource);
        }
        if (resource.input_only && package.prepare.empty()) fail("source inputs require a trusted preparer");
    } else if (!resource.shared_source.empty()) {
        require_format(package, 9, "source bindings require format_version 9");
        fail(kBadSharedSource);
    }
}

ModResource read_resource(const toml::value &entry, const ModPackage &package, bool feature_style)
{
    ModResource resource;
    resource.feature = entry_feature(entry, feature_style);
    resource.id = required_string(entry, "id");
    resource.label = required_string(entry, "label");
    resource.description = lenient_string(entry, "description");
    resource.file_patterns = lenient_string(entry, "file_patterns");
    resource.file_description = lenient_string(entry, "file_description");
    resource.texture_game_id = lenient_string(entry, "texture_game_id");
    resource.format = lenient_string(entry, "format", "file");
    resource.required = lenient_bool(entry, "required");
    read_conditions(entry, package, resource.feature, resource.conditions, "resource");
    if (!resource.conditions.empty()) require_format(package, 10, "conditional resources require format_version 10");
    if (verified_media(entry, resource.format)) read_verified_media(entry, package, resource);
    resource.shared_source = lenient_string(entry, "shared_source");
    resource.input_only = lenient_bool(entry, "input_only");
    resource.hidden = lenient_bool(entry, "hidden");
    resource.default_path = lenient_string(entry, "default");
    check_resource_default(resource);
    check_source_bindings(resource, package);
    if (!find_feature(package, resource.feature)) fail("resource references unknown feature");
    if (!valid_id(resource.id) || find_resource(package, resource.feature, resource.id)) {
        fail("invalid or duplicate resource id");
    }
    if (resource.label.empty()) fail("resource label is empty");
    if (!is_one_of(resource.format, {"file", "directory", "folder", "n64-rom", "psx-disc", "psx-mode2"})) {
        fail("unsupported resource format");
    }
    return resource;
}

// ---------------------------------------------------------------------------------------------
// [[patch]]

constexpr u64 kRawSectorBytes = 2352;
constexpr u64 kUserSectorBytes = 2048;
constexpr u64 kMaxSectorNumber = 0xFFFFFFFFu;
constexpr u64 kGuestAddressSpace = 0x100000000ull;

bool linked_lui_ori_pair(const std::vector<u8> &bytes, u64 at)
{
    const auto word = [&](u64 i) {
        return static_cast<u32>(bytes[i]) | static_cast<u32>(bytes[i + 1]) << 8 | static_cast<u32>(bytes[i + 2]) << 16 |
               static_cast<u32>(bytes[i + 3]) << 24;
    };
    const u32 lui = word(at);
    const u32 ori = word(at + 4);
    const u32 rt = (lui >> 16) & 31;
    return (lui >> 26) == 15 && ((lui >> 21) & 31) == 0 && rt != 0 && (ori >> 26) == 13 && ((ori >> 21) & 31) == rt &&
           ((ori >> 16) & 31) == rt;
}

// True when the bytes [offset, offset + width) lie inside a guard of `length` bytes.
bool inside_guard(s64 offset, u64 width, size_t length)
{
    return offset >= 0 && static_cast<u64>(offset) <= length && length - static_cast<u64>(offset) >= width;
}

bool range_fits_encoding(const ModOption &option, s64 addend, ModValueEncoding encoding)
{
    s64 low = 0;
    s64 high = 0;
    if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high)) {
        return false;
    }
    return low >= 0 && static_cast<u64>(high) <= encoding_max_value(encoding);
}

const ModOption *integer_option(const ModPackage &package, const std::string &feature, const std::string &id)
{
    const ModOption *option = find_option(package, feature, id);
    return option && option->type == ModOptionType::integer ? option : nullptr;
}

std::vector<u8> hex_of(const std::string &text, const char *message)
{
    std::vector<u8> bytes;
    if (!parse_hex_bytes(text, bytes) || bytes.empty()) fail(message);
    return bytes;
}

void read_patch_target(const toml::value &entry, ModPatch &patch)
{
    const std::string target = required_string(entry, "target");
    if (target == "main_exe") {
        patch.target = ModPatchTarget::main_exe;
        const s64 address = required_integer(entry, "address");
        if (address < 0) fail("patch address is negative");
        patch.offset = static_cast<u64>(address);
        return;
    }
    if (target == "disc_raw" || target == "disc") {
        patch.target = ModPatchTarget::disc_raw;
    } else if (target == "disc_user") {
        patch.target = ModPatchTarget::disc_user;
    } else {
        fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    const s64 offset = required_integer(entry, "offset");
    if (offset < 0) fail("patch offset is negative");
    patch.offset = static_cast<u64>(offset);
}

void read_replace_from(const toml::value &table, const ModPackage &package, ModPatch &patch)
{
    require_format(package, 2, "replace_from requires format_version 2");
    require_known_keys(table, {"option", "encoding", "offset", "addend", "omit_when_default"},
                       "replace_from has unknown field: ");
    patch.replace_from_option = required_string(table, "option");
    const std::string encoding = required_string(table, "encoding");
    patch.replace_from_offset = lenient_integer(table, "offset", 0);
    if (patch.replace_from_offset < 0) fail("replace_from offset must not be negative");
    patch.replace_from_addend = lenient_integer(table, "addend", 0);
    patch.omit_when_default = lenient_bool(table, "omit_when_default");
    if (!parse_value_encoding(encoding, patch.replace_from_encoding)) fail("replace_from encoding is unsupported");
    const bool mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    if (mips || patch.omit_when_default) {
        require_format(package, 3, "typed MIPS encodings and omit_when_default require format_version 3");
    }
    const ModOption *option = integer_option(package, patch.feature, patch.replace_from_option);
    if (!option) fail("replace_from must reference a same-feature integer option");
    if (!inside_guard(patch.replace_from_offset, encoding_width(patch.replace_from_encoding), patch.expected.size())) {
        fail("replace_from value exceeds expected byte range");
    }
    if (!range_fits_encoding(*option, patch.replace_from_addend, patch.replace_from_encoding)) {
        fail("replace_from option range/addend does not fit encoding");
    }
    if (!mips) return;
    if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.replace_from_addend != 0 ||
        patch.offset % 4 != 0 || patch.replace_from_offset != 0) {
        fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
             "without an addend");
    }
    if (!linked_lui_ori_pair(patch.expected, 0)) fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

struct ByteRange {
    u64 begin;
    u64 end;
};

// The bytes a field writes: a literal its own, a MIPS pair only its two 16-bit immediates.
std::vector<ByteRange> owned_ranges(const ModPatchField &field, u64 width)
{
    const u64 at = static_cast<u64>(field.offset);
    if (field.replace.empty() && field.encoding == ModValueEncoding::mips_lui_ori_u32) {
        return {{at, at + 2}, {at + 4, at + 6}};
    }
    return {{at, at + width}};
}

void read_dynamic_field(const toml::value &table, const ModPackage &package, const ModPatch &patch, ModPatchField &field)
{
    if (!has_key(table, "option") || !has_key(table, "encoding")) fail("sparse dynamic field requires option and encoding");
    field.option = required_string(table, "option");
    if (!parse_value_encoding(required_string(table, "encoding"), field.encoding)) {
        fail("sparse dynamic field encoding is unsupported");
    }
    field.addend = lenient_integer(table, "addend", 0);
    const ModOption *option = integer_option(package, patch.feature, field.option);
    if (!option) fail("sparse dynamic field must reference a same-feature integer option");
    if (!range_fits_encoding(*option, field.addend, field.encoding)) {
        fail("sparse dynamic field option range/addend does not fit encoding");
    }
    if (field.encoding != ModValueEncoding::mips_lui_ori_u32) return;
    const u64 at = static_cast<u64>(field.offset);
    if (patch.target != ModPatchTarget::main_exe || field.addend != 0 || (patch.offset % 4 + at % 4) % 4 != 0 ||
        !inside_guard(field.offset, 8, patch.expected.size()) || !linked_lui_ori_pair(patch.expected, at)) {
        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }
}

void read_sparse_fields(const toml::value &fields, const ModPackage &package, ModPatch &patch)
{
    require_format(package, 4, "sparse patch fields require format_version 4");
    const toml::array &tables = fields.as_array();
    if (tables.empty()) fail("sparse patch fields must not be empty");
    std::vector<ByteRange> owned;
    for (const toml::value &table : tables) {
        require_known_keys(table, {"offset", "replace", "option", "encoding", "addend"},
                           "sparse patch field has unknown field: ");
        ModPatchField field;
        field.offset = lenient_integer(table, "offset", 0);
        if (field.offset < 0) fail("sparse patch field offset must not be negative");
        const bool literal = has_key(table, "replace");
        const bool dynamic = has_key(table, "option") || has_key(table, "encoding") || has_key(table, "addend");
        if (literal == dynamic) fail("sparse patch field requires exactly one of literal replace or option encoding");
        u64 width = 0;
        if (literal) {
            field.replace = hex_of(required_string(table, "replace"), "sparse patch literal field must be non-empty hex");
            width = field.replace.size();
        } else {
            read_dynamic_field(table, package, patch, field);
            width = encoding_width(field.encoding);
        }
        if (!inside_guard(field.offset, width, patch.expected.size())) fail("sparse patch field exceeds expected guard");
        for (const ByteRange &mine : owned_ranges(field, width)) {
            for (const ByteRange &earlier : owned) {
                if (mine.begin < earlier.end && earlier.begin < mine.end) fail("sparse patch fields overlap");
            }
        }
        const std::vector<ByteRange> mine = owned_ranges(field, width);
        owned.insert(owned.end(), mine.begin(), mine.end());
        patch.fields.push_back(std::move(field));
    }
}

void check_placement(const ModPatch &patch)
{
    const u64 length = patch.expected.size();
    if (patch.target == ModPatchTarget::main_exe) {
        if (patch.offset >= kGuestAddressSpace || length > kGuestAddressSpace - patch.offset) {
            fail("main_exe patch exceeds 32-bit guest address space");
        }
        return;
    }
    const u64 sector = patch.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
    if (length > sector - patch.offset % sector) fail("disc patch may not cross a sector boundary");
    if (patch.offset / sector > kMaxSectorNumber) fail("disc patch LBA exceeds runtime index range");
}

void read_when_integer(const toml::value &table, const ModPackage &package, ModPatch &patch)
{
    require_format(package, 4, "when_integer requires format_version 4");
    require_known_keys(table, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.when_integer_option = required_string(table, "option");
    const std::string op = required_string(table, "op");
    patch.when_integer_value = required_integer(table, "value");
    if (!parse_integer_predicate_op(op, patch.when_integer_op)) fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    const ModOption *option = integer_option(package, patch.feature, patch.when_integer_option);
    if (!option) fail("when_integer must reference a same-feature integer option");
    const s64 value = patch.when_integer_value;
    if (value < option->min || value > option->max) fail("when_integer value is outside option bounds");
    const bool equality = patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
    if (equality) {
        const u64 distance = static_cast<u64>(value) - static_cast<u64>(option->min);
        if (option->step < 1 || distance % static_cast<u64>(option->step) != 0) {
            fail("when_integer equality value is not selectable");
        }
    }
    patch.has_when_integer = true;
}

ModPatch read_patch(const toml::value &entry, const ModPackage &package, bool feature_style, s64 index)
{
    ModPatch patch;
    patch.feature = entry_feature(entry, feature_style);
    if (!find_feature(package, patch.feature)) fail("patch references unknown feature");
    read_patch_target(entry, patch);
    patch.expected = hex_of(required_string(entry, "expected"), "patch expected must be non-empty hex");
    const int kinds = has_key(entry, "replace") + has_key(entry, "replace_from") + has_key(entry, "fields");
    if (kinds != 1) fail("patch requires exactly one of replace, replace_from, or fields");
    if (has_key(entry, "replace")) {
        std::vector<u8> replace;
        if (!parse_hex_bytes(required_string(entry, "replace"), replace) || replace.size() != patch.expected.size()) {
            fail("patch expected/replace must be equal-length non-empty hex");
        }
        patch.replace = std::move(replace);
    } else if (has_key(entry, "replace_from")) {
        read_replace_from(toml::find(entry, "replace_from"), package, patch);
    } else {
        read_sparse_fields(toml::find(entry, "fields"), package, patch);
    }
    check_placement(patch);
    patch.order = lenient_integer(entry, "order", index);
    read_conditions(entry, package, patch.feature, patch.conditions, "patch");
    if (!patch.conditions.empty()) {
        patch.when_option = patch.conditions.begin()->first;
        patch.when_value = patch.conditions.begin()->second;
    }
    if (has_key(entry, "when_integer")) read_when_integer(toml::find(entry, "when_integer"), package, patch);
    return patch;
}

// ---------------------------------------------------------------------------------------------
// [[overlay]]

void read_resource_slice(const toml::value &entry, const ModPackage &package, ModOverlay &overlay)
{
    require_format(package, 10, "resource overlays require format_version 10");
    overlay.resource = required_string(entry, "resource");
    const ModResource *resource = find_resource(package, overlay.feature, overlay.resource);
    if (!resource || resource->input_only || resource->format != "file" || resource->size == 0 ||
        !valid_sha256(resource->sha256)) {
        fail("overlay requires a verified same-feature file resource");
    }
    overlay.resource_offset = lenient_integer(entry, "resource_offset", 0);
    const s64 size = required_integer(entry, "size");
    if (overlay.resource_offset < 0 || size < 1 || static_cast<u64>(size) > resource->size ||
        static_cast<u64>(overlay.resource_offset) > resource->size - static_cast<u64>(size)) {
        fail("overlay resource slice is out of bounds");
    }
    overlay.size = static_cast<u64>(size);
}

void read_file_payload(const ModOverlay &overlay, u64 &size)
{
    std::vector<u8> payload;
    std::string error;
    if (!read_file(overlay.file, payload, &error)) fail(error);
    if (payload.empty()) fail("overlay payload is empty");
    const std::string_view bytes(reinterpret_cast<const char *>(payload.data()), payload.size());
    if (fingerprint_text(bytes) != overlay.sha256) fail("overlay payload checksum failed");
    size = payload.size();
}

void read_when_feature(const toml::value &table, const ModPackage &package, ModOverlay &overlay)
{
    require_format(package, 4, "overlay when_feature requires format_version 4");
    require_known_keys(table, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    overlay.when_feature_package = required_string(table, "package");
    overlay.when_feature_id = required_string(table, "feature");
    overlay.when_feature_enabled = toml::find<bool>(table, "enabled");
    if (!valid_id(overlay.when_feature_package) || !valid_id(overlay.when_feature_id)) {
        fail("overlay when_feature references an invalid id");
    }
    overlay.has_when_feature = true;
}

ModOverlay read_overlay(const toml::value &entry, const ModPackage &package, s64 index)
{
    ModOverlay overlay;
    overlay.feature = required_string(entry, "feature");
    if (!find_feature(package, overlay.feature)) fail("overlay references unknown feature");
    const std::string target = required_string(entry, "target");
    if (target == "disc_raw") {
        overlay.target = ModPatchTarget::disc_raw;
    } else if (target == "disc_user") {
        overlay.target = ModPatchTarget::disc_user;
    } else {
        fail("overlay target must be disc_raw or disc_user");
    }
    const s64 offset = required_integer(entry, "offset");
    if (offset < 0) fail("overlay offset is negative");
    overlay.offset = static_cast<u64>(offset);
    const bool from_file = has_key(entry, "file");
    if (from_file == has_key(entry, "resource")) fail("overlay requires exactly one file or resource");
    if (from_file) {
        const std::string name = required_string(entry, "file");
        if (!contained_package_file(package.directory, name)) fail("overlay file path is unsafe");
        overlay.file = package.directory / name;
    } else {
        read_resource_slice(entry, package, overlay);
    }
    overlay.sha256 = required_string(entry, "sha256");
    overlay.expected_sha256 = optional_string(entry, "expected_sha256");
    if (!valid_sha256(overlay.sha256) || (!overlay.expected_sha256.empty() && !valid_sha256(overlay.expected_sha256))) {
        fail("overlay hashes must be lowercase SHA-256");
    }
    if (!from_file && overlay.expected_sha256.empty()) fail("resource overlay requires expected_sha256");
    if (from_file) read_file_payload(overlay, overlay.size);
    if (overlay.size > std::numeric_limits<u64>::max() - overlay.offset) fail("overlay range overflows");
    overlay.order = lenient_integer(entry, "order", index);
    read_conditions(entry, package, overlay.feature, overlay.conditions, "overlay");
    if (has_key(entry, "when_feature")) read_when_feature(toml::find(entry, "when_feature"), package, overlay);
    return overlay;
}

} // namespace

bool contained_package_file(const std::filesystem::path &directory, const std::string &name)
{
    if (!safe_archive_name(name)) return false;
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(directory, ec);
    if (ec) return false;
    const std::filesystem::path file = std::filesystem::weakly_canonical(directory / name, ec);
    if (ec) return false;
    const auto mismatch = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return mismatch.first == root.end() && mismatch.second != file.end();
}

void read_resource_tables(const ManifestTables &tables)
{
    if (!has_key(tables.root, "resource")) return;
    require_format(tables.package, 5, "resources require format_version 5");
    for (const toml::value &entry : entries_of(tables.root, "resource")) {
        tables.package.resources.push_back(read_resource(entry, tables.package, tables.feature_style));
    }
}

void read_patch_tables(const ManifestTables &tables)
{
    if (!has_key(tables.root, "patch")) return;
    s64 index = 0;
    for (const toml::value &entry : entries_of(tables.root, "patch")) {
        tables.package.patches.push_back(read_patch(entry, tables.package, tables.feature_style, index++));
    }
}

void read_overlay_tables(const ManifestTables &tables)
{
    if (!has_key(tables.root, "overlay")) return;
    if (!tables.feature_style) fail("disc overlays require explicit [[feature]] ownership");
    s64 index = 0;
    for (const toml::value &entry : entries_of(tables.root, "overlay")) {
        tables.package.overlays.push_back(read_overlay(entry, tables.package, index++));
    }
    if (tables.package.overlays.empty()) return;
    for (const ModTarget &target : tables.package.targets) {
        if (!valid_sha256(target.disc_sha256)) fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }
}

} // namespace QuillfernV4::manifest
