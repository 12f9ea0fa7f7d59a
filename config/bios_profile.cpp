/*
 * Turns a BIOS profile written in TOML into a BiosProfile, stopping with an exception at the first
 * problem. The absolute config path and the project root are settled first, because the section
 * readers name the one in their errors and resolve relative paths against the other. The [program]
 * table is then read before [davorailer], since the first derives an output stem that the second
 * may override. Optional keys that are absent leave the defaults set in the structs.
 */
#include "config/bios_profile.h"

#include "config/game_toml_reading.h"
#include "config/project_paths.h"
#include "config/toml_file.h"
#include "disc/host_paths.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {

using namespace game_toml;

namespace {

void read_program(BiosProfile &bios, const toml::value &program)
{
    bios.name = read_string(program, "name");
    read_optional(program, "id", bios.id);
    std::string rom;
    // When both keys are present 'rom' is used and 'exe' is ignored.
    if (has(program, "rom")) {
        rom = read_string(program, "rom");
    } else if (has(program, "exe")) {
        rom = read_string(program, "exe");
    } else {
        fail_at(bios.config_path, "[program] missing 'rom' or 'exe' field");
    }
    bios.rom_path = resolve_bios_rom(host_resolve(bios.project_root, rom));
    // The stem comes from the file name as the profile writes it, not from the resolved rom_path,
    // so what resolve_bios_rom returns has no effect on it.
    bios.out_stem = derive_out_stem(fs::path(rom).filename().string());
    bios.load_address = read_hex(program, "load_address", "program.load_address");
    // The entry point defaults to the load address, so this must stand between the two reads. With
    // load_address 0xBFC00000 and no entry_pc, both fields hold 0xBFC00000.
    bios.entry_pc = bios.load_address;
    read_optional_hex(program, "entry_pc", "program.entry_pc", bios.entry_pc);
    bios.text_size = read_hex(program, "text_size", "program.text_size");
    if (has(program, "image")) {
        const toml::value &image = program.at("image");
        read_optional(image, "sha256", bios.image_sha256);
        read_optional_bool(image, "redistributable", bios.redistributable);
    }
}

// Both lists may be missing, which leaves the matching vector empty. Inside an entry the keys are
// required, apart from table_ram_addr, which stays 0 when it is not given.
void read_vectors_and_aliases(BiosProfile &bios, const toml::value &dav)
{
    if (has(dav, "bios_vectors")) {
        for (const toml::value &entry : toml::find(dav, "bios_vectors").as_array()) {
            BiosVectorTable table;
            table.ram_addr = read_hex(entry, "ram_addr", "bios_vectors.ram_addr");
            table.index_reg = static_cast<u32>(read_integer(entry, "index_reg"));
            table.table_rom_addr = read_hex(entry, "table_rom_addr", "bios_vectors.table_rom_addr");
            table.table_count = static_cast<u32>(read_integer(entry, "table_count"));
            read_optional_hex(entry, "table_ram_addr", "bios_vectors.table_ram_addr", table.table_ram_addr);
            bios.vector_tables.push_back(table);
        }
    }
    if (has(dav, "bios_aliases")) {
        for (const toml::value &entry : toml::find(dav, "bios_aliases").as_array()) {
            BiosAlias alias;
            alias.ram_addr = read_hex(entry, "ram_addr", "bios_aliases.ram_addr");
            alias.target_key = read_hex(entry, "target_key", "bios_aliases.target_key");
            bios.aliases.push_back(alias);
        }
    }
}

void read_address_model(BiosProfile &bios, const toml::value &model)
{
    u32 mask = 0;
    // The mask is checked but not stored: a profile may leave it out, but cannot choose another
    // value. The presence test comes first, as the initial 0 would otherwise fail the comparison
    // for a profile without the key.
    if (read_optional_hex(model, "normalize_mask", "address_model.normalize_mask", mask) && mask != kPhysicalMask) {
        fail_at(bios.config_path, "address_model.normalize_mask must be 0x1FFFFFFF");
    }
    // An address model without copy ranges is valid and adds nothing to the profile.
    if (!has(model, "copy")) return;
    for (const toml::value &entry : toml::find(model, "copy").as_array()) {
        BiosAddrCopy copy;
        copy.name = read_string(entry, "name");
        copy.rom_lo = read_hex(entry, "rom_lo", "address_model.copy.rom_lo");
        copy.rom_hi = read_hex(entry, "rom_hi", "address_model.copy.rom_hi");
        copy.ram_lo = read_hex(entry, "ram_lo", "address_model.copy.ram_lo");
        copy.runtime_base = read_hex(entry, "runtime_base", "address_model.copy.runtime_base");
        const std::string dispatch = read_string(entry, "dispatch_key");
        // The two words are matched exactly, so "RAM" is refused. Without this check the
        // comparison below would turn a misspelt value into "rom" unnoticed.
        if (dispatch != "ram" && dispatch != "rom") {
            fail_at(bios.config_path, "address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                    copy.name, dispatch);
        }
        copy.dispatch_from_ram = dispatch == "ram";
        read_optional_bool(entry, "kernel_bless", copy.kernel_bless);
        bios.address_copies.push_back(std::move(copy));
    }
}

// The caller must have checked that install_slots exists, because toml::find throws for a missing
// key. ram_addr is read first in each entry so that the error about a bad resume word can name the
// slot. An entry without len keeps the default of 16.
void read_install_slots(BiosProfile &bios, const toml::value &dav)
{
    for (const toml::value &entry : toml::find(dav, "install_slots").as_array()) {
        BiosInstallSlot slot;
        slot.ram_addr = read_hex(entry, "ram_addr", "install_slots.ram_addr");
        read_optional_hex(entry, "len", "install_slots.len", slot.len);
        // The default goes through the same comparisons as a written value, so leaving the key out
        // and writing "jalr" give the same slot.
        std::string resume = "jalr";
        read_optional(entry, "resume", resume);
        if (resume == "jalr") {
            slot.resume = kBiosResumeJalr;
        } else if (resume == "fallthrough") {
            slot.resume = kBiosResumeFallthrough;
        } else if (resume == "none") {
            slot.resume = kBiosResumeNone;
        } else {
            fail_at(bios.config_path,
                    "install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                    slot.ram_addr, resume);
        }
        bios.install_slots.push_back(slot);
    }
}

void read_davorailer(BiosProfile &bios, const toml::value &dav)
{
    if (!has(dav, "seeds")) fail_at(bios.config_path, "[davorailer] missing 'seeds' field");
    bios.seeds_path = host_resolve(bios.project_root, read_string(dav, "seeds"));
    // Used when the key is absent, and resolved against the project root like a written value, so
    // the output folder does not depend on the current directory.
    std::string out_dir = "generated";
    read_optional(dav, "out_dir", out_dir);
    bios.out_dir = host_resolve(bios.project_root, out_dir);
    read_optional_bool(dav, "strict", bios.strict);
    // Replaces the stem that read_program derived, but only if the key is present; calling the two
    // readers in the other order would lose this override.
    read_optional(dav, "out_stem", bios.out_stem);
    read_vectors_and_aliases(bios, dav);
    if (has(dav, "address_model")) read_address_model(bios, dav.at("address_model"));
    if (has(dav, "install_slots")) read_install_slots(bios, dav);
    // Both addresses are optional, and each stays 0 when it is not given.
    if (has(dav, "runtime_exports")) {
        const toml::value &exports = dav.at("runtime_exports");
        read_optional_hex(exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", bios.shell_entry_phys);
        read_optional_hex(exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", bios.deliver_event_ret);
    }
}

// A file that cannot be read says so; only what was read can hold a syntax error.
toml::value parse_profile(const fs::path &path)
{
    const std::string text = read_toml_file_text(path);
    // The syntax error is rethrown as std::runtime_error, the type the header promises, because
    // toml11's own exception does not derive from it.
    try {
        return parse_toml_text(text, path.string());
    } catch (const toml::syntax_error &e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", path.string(), e.what()));
    }
}

} // namespace

BiosProfile load_bios_config(const fs::path &path)
{
    BiosProfile bios;
    // A path that starts at a root is kept as written, even one without a drive letter on Windows,
    // which is_absolute would not accept. Other paths are taken from the current folder.
    bios.config_path = path.has_root_directory() ? path : fs::absolute(path);
    // status follows symbolic links, so a link whose destination is gone is reported as not found
    // too. Testing here gives a missing file this plain message before the root search and the
    // parser see it.
    const fs::file_type type = fs::status(bios.config_path).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) {
        fail(fmt::format("config file not found: {}", bios.config_path.string()));
    }
    bios.project_root = find_project_root(bios.config_path);
    const toml::value root = parse_profile(bios.config_path);

    // Tested before the other blocks are read, so that a misplaced [runtime] gets its explanation
    // and not an error about some missing field.
    if (has(root, "runtime")) {
        fail_at(bios.config_path,
                "a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
                "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
                "[davorailer.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
                "kernel-call HLE tier.)");
    }
    // [program] wins when both blocks exist. With neither, the key becomes "game", and the next
    // test fails and names both.
    const char *program_key = has(root, "program") ? "program" : "game";
    if (!has(root, program_key)) fail_at(bios.config_path, "missing [program] (or [game]) block");
    read_program(bios, root.at(program_key));
    if (!has(root, "davorailer")) fail_at(bios.config_path, "missing [davorailer] block");
    read_davorailer(bios, root.at("davorailer"));
    return bios;
}

} // namespace QuillfernV4
