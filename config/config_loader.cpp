/*
 * Fills one GameConfig from a game.toml, or throws at the first thing it cannot accept. The
 * absolute path and the project root come first, because executable and disc paths are resolved
 * against that root. The parsed tree then goes to one section reader after another, which write
 * into the same record. Memory layout values come from the [game] table, else from the
 * executable's header, else from a fallback. The executable value found in the game table is
 * handed to a later reader, so that table has to be read early.
 */
#include "config/config_loader.h"
#include "config/game_toml_runtime.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "config/game_toml_reading.h"
#include "config/game_toml_sections.h"
#include "config/project_paths.h"
#include "config/ps1_exe_parser.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {

using namespace game_toml;

namespace {

constexpr u32 kSetModeLoadAddress = 0x80010000u;
constexpr u32 kDefaultStackBase = 0x801FFFF0u;
constexpr size_t kHeaderStackWord = 0x38;
// Must stay a power of two: the rounding of text_size uses kPageSize - 1 as a bit mask.
constexpr u32 kPageSize = 4096;

// An empty optional means the key is absent, which keeps a written 0 distinct from no value.
struct AddressKeys {
    std::optional<u32> load_address;
    std::optional<u32> entry_pc;
    std::optional<u32> text_size;
    std::optional<u32> stack_base;

    bool complete() const { return load_address && entry_pc && text_size && stack_base; }
};

std::optional<u32> optional_hex(const toml::value &game, const char *key, const char *field)
{
    u32 value = 0;
    if (!read_optional_hex(game, key, field, value)) return std::nullopt;
    return value;
}

// Every failure becomes nullopt and the parser's message is dropped, because a missing header is
// an error only when settle_addresses() has no other source for a value.
std::optional<Quillfern::PS1ExeHeader> read_exe_header(const fs::path &exe_path)
{
    if (exe_path.empty()) return std::nullopt;
    std::string ignored;
    std::optional<Quillfern::PS1Executable> exe = Quillfern::PS1ExeParser::parse_file(exe_path, ignored);
    if (!exe) return std::nullopt;
    return exe->header;
}

// Each value is settled on its own, so a written key can be combined with header values for the
// rest. The load address goes first because the entry point may fall back to it.
void settle_addresses(GameConfig &cfg, const AddressKeys &keys, bool set_mode)
{
    std::optional<Quillfern::PS1ExeHeader> header;
    // With all four keys written the executable is not opened here, so its absence cannot fail
    // this step.
    if (!keys.complete()) header = read_exe_header(cfg.exe_path);

    if (keys.load_address) {
        cfg.load_address = *keys.load_address;
    } else if (header) {
        cfg.load_address = header->load_address();
    } else if (set_mode) {
        cfg.load_address = kSetModeLoadAddress;
    } else {
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    }

    if (keys.entry_pc) {
        cfg.entry_pc = *keys.entry_pc;
    } else {
        // Needs no failure branch: without a header, this point is reached only with a load
        // address that was written or taken from set mode.
        cfg.entry_pc = header ? header->entry_pc() : cfg.load_address;
    }

    if (keys.text_size) {
        cfg.text_size = *keys.text_size;
    } else if (header) {
        // Rounds up to whole pages: 0x1234 + 0xFFF = 0x2233, masked to 0x2000, while an exact
        // 0x2000 stays as it is.
        cfg.text_size = (header->image_size() + kPageSize - 1) & ~(kPageSize - 1);
    } else if (set_mode) {
        cfg.text_size = 0;
    } else {
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    }

    // The word after the header's stack base and size fields; zero in ordinary executables.
    const u32 header_stack = header ? header->word(kHeaderStackWord) : 0;
    if (keys.stack_base) {
        cfg.stack_base = *keys.stack_base;
    } else {
        // A zero header word counts as no value, whereas a zero written in game.toml is kept by
        // the branch above.
        cfg.stack_base = header_stack != 0 ? header_stack : kDefaultStackBase;
    }
}

bool is_hex_digest(const std::string &text)
{
    // The cast matters: isxdigit() is undefined for a negative char, which a non-ASCII byte can
    // be.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// An absent key gives an empty list, but a written empty list is refused, so an empty result can
// only mean that the key is absent. Digests come out in lower case however they were written.
std::vector<std::string> read_digest_list(const toml::value &game, const char *key)
{
    std::vector<std::string> digests;
    if (!has(game, key)) return digests;
    const std::vector<std::string> entries = toml::find<std::vector<std::string>>(game, key);
    if (entries.empty()) fail(fmt::format("game.{} must not be empty", key));
    for (const std::string &entry : entries) {
        if (!is_hex_digest(entry)) fail(fmt::format("game.{} requires 64 hexadecimal characters per hash", key));
        digests.push_back(ascii_lower(entry));
    }
    return digests;
}

void read_discs(GameConfig &cfg, const toml::value &game)
{
    // The list wins when both keys are present. It must be filled before program_discs is checked,
    // since its size is the upper limit there.
    if (has(game, "discs")) {
        for (const std::string &disc : toml::find<std::vector<std::string>>(game, "discs")) {
            cfg.discs.push_back(resolve_path(cfg.project_root, disc));
        }
    } else if (has(game, "disc")) {
        cfg.discs.push_back(resolve_path(cfg.project_root, read_string(game, "disc")));
    }
    read_optional(game, "disc_serials", cfg.disc_serials);

    if (has(game, "program_discs")) {
        const s64 disc_count = static_cast<s64>(cfg.discs.size());
        std::set<s64> seen;
        for (const toml::value &entry : toml::find(game, "program_discs").as_array()) {
            const s64 position = toml::get<toml::integer>(entry);
            // insert().second is false for a repeat. With two discs, [2, 1] passes and keeps its
            // order, while [0], [3] and [1, 1] fail.
            if (position < 1 || position > disc_count || !seen.insert(position).second) {
                fail(fmt::format("[game] program_discs must list distinct 1-based positions in [game] discs; got {} "
                                 "with {} disc(s)",
                                 position, disc_count));
            }
            cfg.program_discs.push_back(static_cast<s32>(position));
        }
    }

    if (has(game, "disc_crc")) {
        // The flag is needed because 0 is a possible CRC value.
        cfg.has_disc_crc = true;
        cfg.disc_crc = read_hex(game, "disc_crc", "game.disc_crc");
    }
    if (has(game, "disc_sha1")) cfg.disc_sha1 = ascii_lower(read_string(game, "disc_sha1"));
    cfg.required_disc_sha256 = read_digest_list(game, "required_disc_sha256");
    cfg.required_disc_fps = read_digest_list(game, "required_disc_fps");
}

// Returns the executable value as written (empty when there is none).
std::string read_game_table(GameConfig &cfg, const toml::value &root, const toml::value &game, bool set_mode)
{
    // root.at("set") throws when the table is missing, so the set_mode test has to stay in front
    // of it.
    if (set_mode && !has(game, "name") && has(root.at("set"), "title")) {
        cfg.name = read_string(root.at("set"), "title");
    } else {
        cfg.name = read_string(game, "name");
    }
    read_optional(game, "id", cfg.id);
    read_optional(game, "region", cfg.region);
    cfg.players = 1;
    if (has(game, "players")) cfg.players = static_cast<s32>(static_cast<u32>(read_integer(game, "players")));

    std::string exe_value;
    if (has(game, "exe")) {
        exe_value = read_string(game, "exe");
    } else if (has(game, "rom")) {
        exe_value = read_string(game, "rom");
    } else if (!set_mode) {
        // Only set mode gets past this without an executable; exe_path then stays empty and
        // read_exe_header() returns nullopt at once.
        fail_at(cfg.config_path, "[game] missing 'exe' or 'rom' field");
    }
    if (!exe_value.empty()) cfg.exe_path = resolve_path(cfg.project_root, exe_value);

    AddressKeys keys;
    keys.load_address = optional_hex(game, "load_address", "game.load_address");
    keys.entry_pc = optional_hex(game, "entry_pc", "game.entry_pc");
    keys.text_size = optional_hex(game, "text_size", "game.text_size");
    keys.stack_base = optional_hex(game, "stack_base", "game.stack_base");
    // Has to follow the assignment of exe_path, which is where the header is read from.
    settle_addresses(cfg, keys, set_mode);

    read_discs(cfg, game);
    return exe_value;
}

// The result refers into root, so root must outlive it. [game] wins when both tables exist.
const toml::value &game_table(const GameConfig &cfg, const toml::value &root)
{
    if (has(root, "game")) return root.at("game");
    if (has(root, "program")) return root.at("program");
    fail_at(cfg.config_path, "missing [game] (or [program]) block");
}

// A file that cannot be read says so; only what was read can hold a syntax error.
toml::value parse_document(const fs::path &path)
{
    const std::string text = read_toml_file_text(path);
    try {
        return parse_toml_text(text, path.string());
    } catch (const toml::syntax_error &e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", path.string(), e.what()));
    }
}

void refuse_quality_presets(const GameConfig &cfg, const toml::value &root)
{
    if (!has(root, "quality")) return;
    fail_at(cfg.config_path,
            "[quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
            "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering "
            "mods, docs/config_schema.md)");
}

} // namespace

GameConfig load_game_config(const fs::path &path)
{
    GameConfig cfg;
    // A relative path is completed from the current directory.
    cfg.config_path = path.has_root_directory() ? path : fs::absolute(path);
    const fs::file_type type = fs::status(cfg.config_path).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) {
        fail(fmt::format("game config not found: {}", cfg.config_path.string()));
    }
    cfg.project_root = find_project_root(cfg.config_path);
    const toml::value root = parse_document(cfg.config_path);

    const toml::value &game = game_table(cfg, root);
    const bool set_mode = has(root, "set");
    const std::string exe_value = read_game_table(cfg, root, game, set_mode);

    read_netplay_section(cfg, root);
    const toml::value &davorailer = davorailer_table(cfg, root, set_mode);
    read_davorailer_section(cfg, davorailer, exe_value);
    read_codegen_lists(cfg, root, davorailer);
    read_widescreen_presentation(cfg, root);
    read_widescreen_cull(cfg, root);
    read_widescreen_background(cfg, root);
    // Replaces the whole runtime record, so a reader that stores into cfg.runtime has to run after
    // this line.
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    read_draw_distance_section(cfg, root);
    refuse_quality_presets(cfg, root);
    read_mod_immediate_section(cfg, root);
    return cfg;
}

} // namespace QuillfernV4
