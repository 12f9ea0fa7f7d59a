// Fuzz-target helper: a scratch folder for the files a reader must find by path, made below the
// system's temporary folder (TMPDIR when set) on first use and removed with everything in it when
// the process ends, so that fuzzing leaves nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz_support {

inline std::filesystem::path &scratch_root()
{
    static std::filesystem::path root;
    return root;
}

inline void remove_scratch_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch_root(), ignored);
}

// The process's one scratch folder, "<name>.XXXXXX"; the process aborts when it cannot be made.
inline const std::filesystem::path &scratch_folder(const char *name)
{
    static const bool made = [name] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        scratch_root() = pattern;
        std::atexit(remove_scratch_folder);
        return true;
    }();
    (void)made;
    return scratch_root();
}

} // namespace fuzz_support
