// Helpers for game.toml tests: a scratch project with a game.toml and the minimal tables.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "config_test_util.h"

namespace config_test {

// [game] with all four address keys (so no executable is read) and a [davorailer] with seeds.
inline const char *kMinimalGame = R"([game]
name = "Test"
exe = "game.exe"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"
)";

inline const char *kMinimalDavorailer = R"(
[davorailer]
seeds = "seeds.txt"
)";

// A scratch project folder (release marker) holding game.toml with the given text.
inline std::filesystem::path write_game_toml(const std::string &text)
{
    const std::filesystem::path dir = scratch_dir();
    write_file(dir / "licenses" / "quillfern-LICENSE", "");
    write_file(dir / "game.toml", text);
    return dir / "game.toml";
}

inline QuillfernV4::GameConfig load_text(const std::string &text)
{
    return QuillfernV4::load_game_config(write_game_toml(text));
}

// The message of the std::runtime_error that loading the text raises ("" when none).
inline std::string load_error(const std::string &text)
{
    const std::filesystem::path path = write_game_toml(text);
    try {
        QuillfernV4::load_game_config(path);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

inline std::string with_path(const std::string &message)
{
    return ((scratch_dir_path()) / "game.toml").string() + ": " + message;
}

} // namespace config_test
