// Test helpers: a temporary mods folder, removed at the end, and manifest texts to put in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace QuillfernV4::testing {

// A manifest with the given id and version, one target for every game, and `tables` after it.
inline std::string package_manifest(const std::string &id, const std::string &version, const std::string &tables,
                                    const std::string &top = "")
{
    return "format_version = 10\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" +
           top + "\n[[target]]\ngame_id = \"*\"\n" + tables;
}

inline std::string feature_table(const std::string &id, const std::string &lines = "")
{
    return "[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\n" + lines + "\n";
}

class ModsFolder {
public:
    ModsFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mods-folder.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
    }
    ~ModsFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ModsFolder(const ModsFolder &) = delete;
    ModsFolder &operator=(const ModsFolder &) = delete;

    const std::filesystem::path &root() const { return root_; }

    // Writes `text` to <root>/<relative>, creating the folders on the way; returns the path.
    std::filesystem::path write(const std::filesystem::path &relative, const std::string &text) const
    {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    // <root>/<tree>/<id>/<version>/manifest.toml for a package of that id and version.
    std::filesystem::path write_package(const std::string &tree, const std::string &id, const std::string &version,
                                        const std::string &tables) const
    {
        return write(std::filesystem::path(tree) / id / version / "manifest.toml",
                     package_manifest(id, version, tables));
    }

private:
    std::filesystem::path root_;
};

} // namespace QuillfernV4::testing
