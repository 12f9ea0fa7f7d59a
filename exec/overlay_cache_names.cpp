// Cache file names, directory listing and library access of the overlay cache.
#include "exec/overlay_cache_names.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Recognises library files by name, lists them, opens them through the dynamic loader and checks
// where a path really leads. Library names go through name_is_valid first, which lets the parser
// read digits at fixed offsets. overlay_cache_library_open works in stages: the resolved path must
// lie inside the root, each step from the root down must pass the ownership and permission test,
// and only then is dlopen called. The first refusal ends it and leaves its reason in the caller's
// buffer.
constexpr size_t kShortNameLength = 20;
// The short form is 8 + 1 + 8 + 3 characters; the long one adds an underscore and eight more
// digits.
constexpr size_t kLongNameLength = 29;

bool all_hex(const char *text, size_t count)
{
    // The cast matters because isxdigit is undefined for negative char values.
    for (size_t i = 0; i < count; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

u32 hex_value(const char *text)
{
    u32 value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        // Expects a character all_hex has accepted. Digits sort below letters in ASCII, and
        // setting bit 0x20 folds case: "B" becomes "b" and gives 11.
        const u32 digit = c <= '9' ? u32(c - '0') : u32((c | 0x20) - 'a' + 10);
        value = value << 4 | digit;
    }
    return value;
}

bool name_is_valid(const char *name)
{
    if (name == nullptr)
        return false;
    const size_t length = std::strlen(name);
    // With the length fixed to one of two values, every offset used below lies inside the string.
    if (length != kShortNameLength && length != kLongNameLength)
        return false;
    if (name[8] != '_' || std::strcmp(name + length - 3, ".so") != 0)
        return false;
    if (!all_hex(name, 8) || !all_hex(name + 9, 8))
        return false;
    return length == kShortNameLength || (name[17] == '_' && all_hex(name + 18, 8));
}

// dir + "/" + name into out when it fits the cache path limit.
bool join_path(const char *dir, const char *name, char *out)
{
    const int n = std::snprintf(out, OVERLAY_CACHE_PATH_MAX + 1, "%s/%s", dir, name);
    // snprintf returns the length it wanted to write, so a path that was cut short is refused
    // rather than used. The buffer must hold OVERLAY_CACHE_PATH_MAX + 1 bytes.
    return n >= 0 && n <= OVERLAY_CACHE_PATH_MAX;
}

bool is_regular_file(const char *path, struct stat *st)
{
    // stat follows symbolic links, so a link to a regular file is accepted here.
    return ::stat(path, st) == 0 && S_ISREG(st->st_mode);
}

// The first library in dir (regular file with a valid name), if any.
bool dir_holds_library(const char *dir)
{
    DIR *d = ::opendir(dir);
    if (d == nullptr)
        return false;
    bool found = false;
    char path[OVERLAY_CACHE_PATH_MAX + 1];
    struct stat st;
    while (const dirent *e = ::readdir(d)) {
        if (name_is_valid(e->d_name) && join_path(dir, e->d_name, path) && is_regular_file(path, &st)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

void set_why(char *why, size_t size, const char *text)
{
    if (why != nullptr && size > 0)
        std::snprintf(why, size, "%s", text);
}

bool owned_and_private(const struct stat &st)
{
    // Mode 0755 passes; 0775 fails on the group write bit, even if the group has no other member.
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool canonical(const char *path, std::string &out)
{
    // realpath succeeds only for something that exists, so a missing file fails here as well.
    char buffer[PATH_MAX];
    if (path == nullptr || path[0] == '\0' || ::realpath(path, buffer) == nullptr)
        return false;
    out = buffer;
    return true;
}

} // namespace

extern "C" {

int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *region_crc)
{
    if (!name_is_valid(name))
        return 0;
    if (region != nullptr)
        *region = hex_value(name);
    // For "80010000_1A2B3C4D.so" the region is 0x80010000 and the CRC 0x1A2B3C4D, read from offset
    // 9 just after the underscore.
    if (region_crc != nullptr)
        *region_crc = hex_value(name + 9);
    return 1;
}

int psx_overlay_posix_scan_cache_dir(const char *dir, OverlayCacheScanFn callback, void *context)
{
    DIR *d = dir != nullptr ? ::opendir(dir) : nullptr;
    if (d == nullptr)
        return 0;
    int count = 0;
    // One record is reused for every file, so a callback has to copy what it wants to keep.
    CacheFileInfo info;
    struct stat st;
    while (const dirent *e = ::readdir(d)) {
        if (!name_is_valid(e->d_name))
            continue;
        char path[OVERLAY_CACHE_PATH_MAX + 1];
        if (!join_path(dir, e->d_name, path) || !is_regular_file(path, &st))
            continue;
        ++count;
        // The zeroed record supplies the NUL that the memcpy of the name leaves out.
        std::memset(&info, 0, sizeof info);
        std::memcpy(info.name, e->d_name, std::strlen(e->d_name)); // a valid name is at most 29 characters
        std::snprintf(info.path, sizeof info.path, "%s", path);
        psx_overlay_cache_name_parse(e->d_name, &info.region, &info.region_crc);
        info.mtime = static_cast<s64>(st.st_mtime);
        if (callback != nullptr && callback(&info, context) != 0)
            break;
    }
    ::closedir(d);
    return count;
}

int psx_overlay_posix_find_other_cache_tag(const char *arch_dir, const char *own_tag, char *out, size_t size)
{
    DIR *d = arch_dir != nullptr ? ::opendir(arch_dir) : nullptr;
    if (d == nullptr)
        return 0;
    int found = 0;
    char tag_dir[OVERLAY_CACHE_PATH_MAX + 1];
    while (const dirent *e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "cg", 2) != 0 || (own_tag != nullptr && std::strcmp(e->d_name, own_tag) == 0))
            continue;
        // A tag folder with no library in it is passed over, so an empty leftover folder is not
        // reported.
        if (!join_path(arch_dir, e->d_name, tag_dir) || !dir_holds_library(tag_dir))
            continue;
        if (out != nullptr && size > 0)
            std::snprintf(out, size, "%s", e->d_name);
        found = 1;
        break;
    }
    ::closedir(d);
    return found;
}

void *psx_overlay_posix_library_open(const char *path, char *err, size_t err_size)
{
    if (path == nullptr || std::strchr(path, '/') == nullptr) {
        set_why(err, err_size, "not a path to a library file");
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
    // RTLD_LOCAL keeps one library's exports from satisfying another's references, which matters
    // as many may export the same func_ names.
    void *handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message once read, so the text is fetched a single time and kept.
        const char *text = ::dlerror();
        set_why(err, err_size, text != nullptr ? text : "unknown dlopen error");
    }
    return handle;
}

void *psx_overlay_posix_library_symbol(void *handle, const char *symbol)
{
    if (handle == nullptr || symbol == nullptr)
        return nullptr;
    return ::dlsym(handle, symbol);
}

void *psx_overlay_posix_library_entry(void *handle, u32 guest_address)
{
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "func_%08X", guest_address);
    return psx_overlay_posix_library_symbol(handle, symbol);
}

void psx_overlay_posix_library_close(void *handle)
{
    if (handle != nullptr)
        ::dlclose(handle);
}

int overlay_path_canonicalize(const char *path, char *out, size_t size)
{
    std::string resolved;
    // The extra byte is for the NUL; a path that does not fit is refused whole, never cut.
    if (out == nullptr || size <= 1 || !canonical(path, resolved) || resolved.size() + 1 > size)
        return 0;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return 1;
}

void overlay_cache_game_id_sanitize(const char *game_id, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    if (game_id == nullptr || game_id[0] == '\0')
        game_id = "UNKNOWN";
    size_t i = 0;
    for (; game_id[i] != '\0' && i + 1 < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(game_id[i]);
        // Dots and slashes are replaced too, so ".." becomes "__" and cannot climb out of a
        // folder. The 0x80 test keeps the result the same in locales that count other bytes as
        // letters.
        out[i] = (std::isalnum(c) && c < 0x80) || c == '-' ? char(c) : '_';
    }
    out[i] = '\0';
}

int overlay_cache_path_contained(const char *root, const char *path, char *why, size_t why_size)
{
    std::string canon_root, canon_path;
    if (!canonical(root, canon_root)) {
        set_why(why, why_size, "cache folder does not resolve");
        return 0;
    }
    if (!canonical(path, canon_path)) {
        set_why(why, why_size, "path does not resolve");
        return 0;
    }
    // The closing slash stops root "/cache" from matching "/cache2/x.so". The root "/" already
    // ends in one.
    if (canon_root != "/")
        canon_root += '/';
    // A path equal to the root is shorter than the root with its slash, so the root itself does
    // not count as inside.
    if (canon_path.size() <= canon_root.size() || canon_path.compare(0, canon_root.size(), canon_root) != 0) {
        set_why(why, why_size, "resolves outside the cache folder");
        return 0;
    }
    return 1;
}

int overlay_cache_library_trusted(const char *root, const char *path, char *why, size_t why_size)
{
    if (!overlay_cache_path_contained(root, path, why, why_size))
        return 0;
    std::string canon_root, canon_path;
    canonical(root, canon_root);
    canonical(path, canon_path);
    struct stat st;
    if (::stat(canon_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        set_why(why, why_size, "not a regular file");
        return 0;
    }
    // From the root down to the file: each step must be ours and writable by nobody else.
    size_t end = canon_root.size();
    while (true) {
        // For root "/c" and file "/c/g/a.so" the steps are "/c", "/c/g" and "/c/g/a.so". Searching
        // from end + 1 skips the slash that closes the current step.
        const std::string step = canon_path.substr(0, end);
        if (::stat(step.c_str(), &st) != 0 || !owned_and_private(st)) {
            set_why(why, why_size, "cache tree not owned by this user or writable by others");
            return 0;
        }
        if (end >= canon_path.size())
            return 1;
        const size_t next = canon_path.find('/', end + 1);
        end = next == std::string::npos ? canon_path.size() : next;
    }
}

void *overlay_cache_library_open(const char *root, const char *path, char *err, size_t err_size)
{
    if (!overlay_cache_library_trusted(root, path, err, err_size))
        return nullptr;
    return psx_overlay_posix_library_open(path, err, err_size);
}

} // extern "C"
