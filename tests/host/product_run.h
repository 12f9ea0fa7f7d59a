// Running the game program as a player would, for the product tests: a home of its own, the discs
// it boots, and (from product_window.h) the program as a child process, in a window on an Xvfb
// server of the test's own whose screen is a file, and the lines its output must hold in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_window.h"
#include "tests/disc/iso_fixtures.h"

namespace product_run {

namespace fs = std::filesystem;
using namespace product_window;

// A home of the program's own under dir, and the dummy audio driver.
inline entry_test::EnvList home_env(const fs::path &dir)
{
    const fs::path home = dir / "home";
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_STATE_HOME", (home / ".local/state").string()},
            {"SDL_AUDIODRIVER", "dummy"}};
}

// <stem>.iso in dir, holding these files.
inline bool make_disc(const fs::path &dir, const std::string &stem,
                      const std::vector<std::pair<std::string, std::string>> &files)
{
    const fs::path tree = dir / (stem + "_tree");
    fs::create_directories(tree);
    for (const auto &[name, bytes] : files) host_test::write_file(tree / name, bytes);
    const bool made = disc_test::make_iso(tree, dir / (stem + ".iso"));
    fs::remove_all(tree);
    return made;
}

// The disc demo's data file, whose CRC-32 the demo prints.
inline std::string demo_data_file()
{
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// A line "tty: frame N sum S" that the state-frames guest (tests/guest/state_frames.c) prints each
// frame, and where it stands in the text.
struct FrameLine {
    uint32_t frame = 0, sum = 0;
    size_t at = 0;
};

inline std::vector<FrameLine> frame_lines(const std::string &text)
{
    static const std::regex line(R"(tty: frame ([0-9]+) sum ([0-9a-f]+)\n)");
    std::vector<FrameLine> lines;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back({static_cast<uint32_t>(std::stoul((*it)[1].str())),
                         static_cast<uint32_t>(std::stoul((*it)[2].str(), nullptr, 16)),
                         static_cast<size_t>(it->position())});
    return lines;
}

} // namespace product_run
