// State file: any state.toml loads or is refused with a message, never a crash, a hang or an
// escaping exception; and whatever was loaded is saved and read back to the same choices.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package_manager.h"

namespace {

namespace fs = std::filesystem;

class ModsRoot {
public:
    ModsRoot()
    {
        std::string pattern = (fs::temp_directory_path() / "mods-state-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
    }
    ~ModsRoot()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ModsRoot(const ModsRoot &) = delete;
    ModsRoot &operator=(const ModsRoot &) = delete;

    const fs::path &root() const { return root_; }

private:
    fs::path root_;
};

// With no catalog the file keeps versions, feature choices, quick mods and sources (package-level
// switches and values are written for installed legacy packages only).
bool same_kept_choices(const QuillfernV4::ModPackageManager &a, const QuillfernV4::ModPackageManager &b)
{
    if (a.quick_mods != b.quick_mods || a.sources != b.sources || a.selections.size() != b.selections.size()) {
        return false;
    }
    for (const auto &[id, selection] : a.selections) {
        const auto other = b.selections.find(id);
        if (other == b.selections.end() || other->second.version != selection.version ||
            other->second.features != selection.features) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const ModsRoot folder;
    {
        std::ofstream out(folder.root() / "state.toml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    QuillfernV4::ModPackageManager manager(folder.root());
    std::string error;
    if (!manager.load_state(&error)) {
        if (error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    if (!manager.save_state(&error)) std::abort();
    QuillfernV4::ModPackageManager reread(folder.root());
    if (!reread.load_state(&error) || !same_kept_choices(manager, reread)) std::abort();
    return 0;
}
