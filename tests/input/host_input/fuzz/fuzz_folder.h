// The readers find their file beside the executable, so each fuzz input is written under the fixed
// name into a private folder that lives as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace input_fuzz {

class FuzzFolder {
public:
    FuzzFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "input_fuzz.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
    }
    ~FuzzFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FuzzFolder(const FuzzFolder &) = delete;
    FuzzFolder &operator=(const FuzzFolder &) = delete;

    // Puts the bytes in <folder>/<name>; returns the executable path whose sidecar that file is.
    std::string put(const char *name, const std::uint8_t *data, std::size_t size) const
    {
        std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        return (dir_ / "game").string();
    }

private:
    std::filesystem::path dir_;
};

} // namespace input_fuzz
