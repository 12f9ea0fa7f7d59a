// Test helper: a private overlay cache folder (0700, removed afterwards) with libraries, manifests
// and sidecars placed by relative path, every folder 0700 and every file 0600/0700, so that the
// trust checks see a tree only this user can write whatever the umask.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "exec/overlay_abi.h"

namespace overlaytest {

namespace fs = std::filesystem;

class CacheTree {
public:
    CacheTree()
    {
        std::string tmpl = (fs::temp_directory_path() / "overlay-cache.XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        ::chmod(root_.c_str(), 0700);
    }
    ~CacheTree()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    CacheTree(const CacheTree &) = delete;
    CacheTree &operator=(const CacheTree &) = delete;

    const std::string &root() const { return root_; }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }

    // Makes every folder of rel (0700).
    std::string dir(const std::string &rel) const
    {
        fs::path at = root_;
        for (const auto &part : fs::path(rel)) {
            at /= part;
            fs::create_directory(at);
            ::chmod(at.c_str(), 0700);
        }
        return at.string();
    }
    std::string library(const std::string &source_so, const std::string &rel) const
    {
        dir(fs::path(rel).parent_path().string());
        const std::string to = path(rel);
        fs::copy_file(source_so, to, fs::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0700);
        return to;
    }
    std::string file(const std::string &rel, const std::string &text) const
    {
        dir(fs::path(rel).parent_path().string());
        const std::string to = path(rel);
        std::ofstream(to, std::ios::binary) << text;
        ::chmod(to.c_str(), 0600);
        return to;
    }

private:
    std::string root_;
};

// The tag folder of a flavour for the given game id and configuration hash.
inline std::string tag_dir(const std::string &game, const std::string &flavour, unsigned config_hash)
{
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", PSX_OVERLAY_CODEGEN_VER, PSX_OVERLAY_CODEGEN_HASH,
                  config_hash, PSX_OVERLAY_COMPILER_FLAVOUR);
    return game + "/" + flavour + "/" + PSX_OVERLAY_ARCH_ABI + "/" + tag;
}

} // namespace overlaytest
