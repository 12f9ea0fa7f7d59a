// libFuzzer target for the reader of moderation.ini: any file gives at most 512 entries, each with
// a non-empty trimmed id of at most 39 characters and level 1 or 2, a blocked list whose length
// the written text matches, and a file that, written back and read again, holds as many entries.
// Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/moderation_fuzz -max_total_time=300 -max_len=8192
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fuzz_file.h"
#include "launcher/talvik_moderation.h"

namespace {

bool entry_sound(s32 index)
{
    char id[TALVIK_MODERATION_ID_CAP];
    char label[TALVIK_MODERATION_LABEL_CAP];
    s32 level = 0;
    if (!talvik_moderation_get(index, id, sizeof id, label, sizeof label, &level)) return false;
    const std::size_t n = std::strlen(id);
    // Ids are trimmed of leading spaces and tabs, and of trailing spaces, tabs, CRs and LFs.
    const auto leading_blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto trailing_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return n > 0 && n < TALVIK_MODERATION_ID_CAP && !leading_blank(id[0]) && !trailing_blank(id[n - 1]) &&
           !std::strchr(id, '=') &&
           (level == TALVIK_MODERATION_IGNORED || level == TALVIK_MODERATION_BLOCKED);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("moderation.ini");
    const char *path = file.put(data, size);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    talvik_moderation_load(folder.c_str());
    const s32 count = talvik_moderation_count();
    if (count < 0 || count > TALVIK_MODERATION_MAX_ENTRIES) std::abort();
    for (s32 i = 0; i < count; ++i)
        if (!entry_sound(i)) std::abort();
    const std::size_t length = talvik_moderation_blocked_list(nullptr, 0);
    std::vector<char> list(length + 1, 'x');
    if (talvik_moderation_blocked_list(list.data(), list.size()) != length || std::strlen(list.data()) != length)
        std::abort();
    if (talvik_moderation_save() != 0) std::abort();
    talvik_moderation_load(folder.c_str());
    if (talvik_moderation_count() != count) std::abort();
    return 0;
}
