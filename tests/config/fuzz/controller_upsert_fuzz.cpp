// The [controller] edit of a hand-written game.toml: any text in the file, any of a few keys. The
// edit never crashes or hangs; when the text was TOML, so is the result, and the key reads back
// as the value that was set.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "config/controller_upsert.h"
#include "config/toml_file.h"
#include "tests/support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path &scratch() { return fuzz_support::scratch_folder("controller_upsert_fuzz"); }

bool parses(const std::string &text)
{
    try {
        (void)QuillfernV4::parse_toml_text(text, "game.toml");
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

std::string read_back(const fs::path &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const char *const kKeys[] = {"rumble", "analog", "multitap", "a-b_1", "bad key", ""};
    if (size < 1) return 0;
    const char *key = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
    const bool value = (data[0] & 0x80) != 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const fs::path path = scratch() / "game.toml";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const bool was_toml = parses(text);
    const bool done = QuillfernV4::upsert_game_toml_controller_bool(path, key, value);
    if (done && was_toml) {
        const std::string after = read_back(path);
        try {
            const toml::value root = QuillfernV4::parse_toml_text(after, "game.toml");
            if (toml::find<bool>(root, "controller", key) != value) std::abort();
        } catch (const std::exception &) {
            std::fprintf(stderr, "the edit of a valid file is no longer valid or lost the key:\n%s\n", after.c_str());
            std::abort();
        }
    }
    return 0;
}
