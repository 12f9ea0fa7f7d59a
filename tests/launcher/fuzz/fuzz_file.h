// The launcher's binding files are read from a path: each fuzz input is written to a file of a
// private folder that lives as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace launcher_fuzz {

class FuzzFile {
public:
    explicit FuzzFile(const char *name)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "launcher_fuzz.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        path_ = (dir_ / name).string();
    }
    ~FuzzFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FuzzFile(const FuzzFile &) = delete;
    FuzzFile &operator=(const FuzzFile &) = delete;

    const char *put(const std::uint8_t *data, std::size_t size) const
    {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        return path_.c_str();
    }

    std::string read() const
    {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path dir_;
    std::string path_;
};

} // namespace launcher_fuzz
