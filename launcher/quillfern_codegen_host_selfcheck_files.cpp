// The files the self-check reads from the project and the toolchain folder, and the version rule
// it applies; both files are outside input, read within caps and parsed without trusting them.
#include "launcher/quillfern_codegen_host_selfcheck_files.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"

namespace {

constexpr size_t kManifestCap = 4095;
constexpr size_t kVersionCap = 63;
constexpr size_t kTomlLineCap = 511;
constexpr std::uint64_t kOutsideFileCap = 16u << 20;

const char *skip_blanks(const char *c)
{
    while (*c == ' ' || *c == '\t') ++c;
    return c;
}

// A leading "v" counts only before a digit, so that "v1.0.15" compares as 1.0.15.
const char *version_digits(const char *text)
{
    if ((text[0] == 'v' || text[0] == 'V') && std::isdigit((unsigned char)text[1])) return text + 1;
    return text;
}

// Sets exhausted when no digit stands at the cursor, which tells a missing part from a written 0.
// Once the number has reached 1000000000000, further digits are skipped but not added, so a very
// long run of digits cannot overflow, and the cursor still ends behind it.
unsigned long long read_number(const char **text, bool *exhausted)
{
    *exhausted = !std::isdigit((unsigned char)**text);
    unsigned long long number = 0;
    for (; std::isdigit((unsigned char)**text); ++*text)
        if (number < 1000000000000ULL) number = number * 10 + (unsigned long long)(**text - '0');
    return number;
}

} // namespace

int quillfern_codegen_host_installed_toolchain_version(const char *folder, char *out, size_t out_size)
{
    char manifest[1500];
    if (!join_path(manifest, sizeof manifest, folder, "norvane-toolchain.json")) return 0;
    std::string text;
    if (!psx::read_input_file_prefix(manifest, kOutsideFileCap, kManifestCap, text)) return 0;
    const size_t key = text.find("\"version\"");
    if (key == std::string::npos) return 0;
    // The quoted key is 9 characters long, so the search starts behind its closing quote and the
    // next quote opens the value: "version": "1.2" yields 1.2.
    const size_t open = text.find('"', key + 9);
    if (open == std::string::npos) return 0;
    const size_t close = text.find('"', open + 1);
    // An empty value counts as missing, just like an unterminated one.
    if (close == std::string::npos || close == open + 1) return 0;
    const std::string value = text.substr(open + 1, std::min(close - open - 1, kVersionCap));
    std::snprintf(out, out_size, "%s", value.c_str());
    // A value that begins with a NUL byte is as good as none.
    return out[0] != '\0';
}

// Compares part by part as numbers, not as text: 1.0.15 passes a minimum of 1.0.9 because 15 > 9.
// The first unequal part decides. When only one side has run out, the longer one wins, so 1.2 does
// not pass 1.2.0, while 1.2.0 passes 1.2.
int quillfern_codegen_host_version_at_least(const char *installed, const char *minimum)
{
    const char *a = version_digits(installed);
    const char *b = version_digits(minimum);
    for (;;) {
        bool a_exhausted = false, b_exhausted = false;
        const unsigned long long na = read_number(&a, &a_exhausted);
        const unsigned long long nb = read_number(&b, &b_exhausted);
        if (a_exhausted && b_exhausted) return 1;
        if (na != nb) return na > nb;
        if (a_exhausted || b_exhausted) return !(a_exhausted && !b_exhausted);
        // One dot is stepped over. Any other character, such as the dash in 1.0.9-beta, stays put,
        // so the next read finds no digit and that side counts as run out.
        if (*a == '.') ++a;
        if (*b == '.') ++b;
    }
}

int quillfern_codegen_host_overlay_cache_configured(void)
{
    char path[1100];
    if (!join_path(path, sizeof path, g_project_root, "game.toml")) return 0;
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, kOutsideFileCap, &size);
    if (fd < 0) return 0;
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        // Only a successful fdopen takes over the descriptor; here it must still be closed by
        // hand, whereas later fclose closes both.
        close(fd);
        return 0;
    }
    int configured = 0;
    char line[kTomlLineCap + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const char *c = skip_blanks(line);
        if (std::strncmp(c, "overlay_cache", 13) != 0) continue;
        c = skip_blanks(c + 13);
        // Demanding the equals sign here rejects longer keys that merely begin with the same
        // letters, such as overlay_cache_dir.
        if (*c != '=') continue;
        c = skip_blanks(c + 1);
        // Assigned rather than accumulated, so a later false undoes an earlier true.
        configured = std::strncmp(c, "true", 4) == 0;
    }
    std::fclose(file);
    return configured;
}

