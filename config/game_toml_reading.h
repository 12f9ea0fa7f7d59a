// Value readers shared by the sections of the game.toml reader. Presence is tested with
// toml::value::contains (a non-table raises toml11's type error); required keys are read
// directly so their absence raises toml11's own error.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_values.h"
#include "config/guest_address.h"
#include "core/psx_types.h"
#include "disc/host_paths.h"

namespace QuillfernV4::game_toml {

// MIPS I instruction fields.
constexpr u32 opcode_of(u32 word)
{
    return word >> 26;
}
constexpr u32 rs_of(u32 word)
{
    return (word >> 21) & 31;
}
constexpr u32 rt_of(u32 word)
{
    return (word >> 16) & 31;
}
constexpr u32 rd_of(u32 word)
{
    return (word >> 11) & 31;
}
constexpr u32 funct_of(u32 word)
{
    return word & 63;
}
constexpr u32 imm_of(u32 word)
{
    return word & 0xFFFF;
}
// shamt and funct together: 0x24 is "and" with shamt 0, 0x2A slt, 0x2B sltu.
constexpr u32 low11_of(u32 word)
{
    return word & 0x7FF;
}

inline u32 physical(u32 address)
{
    return physical_address(address);
}

inline bool in_range(s64 value, s64 lo, s64 hi)
{
    return value >= lo && value <= hi;
}

[[noreturn]] inline void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// "{path}: {message}" for the messages that name the file.
template <typename... Args>
[[noreturn]] void fail_at(const std::filesystem::path &file, fmt::format_string<Args...> format, Args &&...args)
{
    throw std::runtime_error(file.string() + ": " + fmt::format(format, std::forward<Args>(args)...));
}

inline bool has(const toml::value &table, const char *key)
{
    return table.contains(key);
}

inline std::string read_string(const toml::value &table, const char *key)
{
    return toml::find<std::string>(table, key);
}

inline s64 read_integer(const toml::value &table, const char *key)
{
    return toml::find<toml::integer>(table, key);
}

inline bool read_bool(const toml::value &table, const char *key)
{
    return toml::find<bool>(table, key);
}

template <typename T>
bool read_optional(const toml::value &table, const char *key, T &out)
{
    if (!table.contains(key)) return false;
    out = toml::find<T>(table, key);
    return true;
}

inline void read_optional_bool(const toml::value &table, const char *key, bool &out)
{
    read_optional<bool>(table, key, out);
}

inline u32 hex32(const std::string &text, const std::string &field)
{
    return static_cast<u32>(parse_hex(text, field));
}

inline u32 read_hex(const toml::value &table, const char *key, const std::string &field)
{
    return hex32(read_string(table, key), field);
}

inline bool read_optional_hex(const toml::value &table, const char *key, const std::string &field, u32 &out)
{
    if (!table.contains(key)) return false;
    out = read_hex(table, key, field);
    return true;
}

inline std::vector<u32> read_hex_array(const toml::value &table, const char *key, const std::string &field)
{
    std::vector<u32> out;
    for (const toml::value &entry : toml::find(table, key).as_array())
        out.push_back(hex32(toml::get<std::string>(entry), field));
    return out;
}

// Appends the converted entries of an optional array of hex strings.
inline void append_hex_list(const toml::value &table, const char *key, const std::string &field, std::vector<u32> &out)
{
    if (!table.contains(key)) return;
    for (u32 v : read_hex_array(table, key, field)) out.push_back(v);
}

inline std::filesystem::path resolve_path(const std::filesystem::path &project_root, const std::string &value)
{
    return host_resolve(project_root, value);
}

} // namespace QuillfernV4::game_toml
