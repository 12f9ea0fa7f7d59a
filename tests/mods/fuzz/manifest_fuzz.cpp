// Manifest reader: any manifest.toml reads or is refused with a message, never a crash, a hang or
// an escaping exception. The bytes are written as manifest.toml into a package folder that also
// holds a delta file, so that derived-disc entries can succeed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package_manager.h"

namespace {

namespace fs = std::filesystem;

class PackageFolder {
public:
    PackageFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "mods-manifest-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        std::ofstream(folder_ / "delta.vcdiff", std::ios::binary) << "delta";
    }
    ~PackageFolder()
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    PackageFolder(const PackageFolder &) = delete;
    PackageFolder &operator=(const PackageFolder &) = delete;

    fs::path manifest() const { return folder_ / "manifest.toml"; }

private:
    fs::path folder_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const PackageFolder folder;
    {
        std::ofstream out(folder.manifest(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    QuillfernV4::ModPackage package;
    std::string error;
    if (!QuillfernV4::ModPackageManager::read_manifest(folder.manifest(), package, &error) && error.empty()) {
        std::abort(); // a refusal always says why
    }
    return 0;
}
