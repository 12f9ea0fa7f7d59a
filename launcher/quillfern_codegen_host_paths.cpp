/*
 * Joins and cuts path text in caller-supplied buffers and asks the file system what a path names.
 * The text helpers look only at characters and answer 0 when a result does not fit, so a caller
 * never goes on with a shortened path. The file checks turn a null path and a failed system call
 * alike into 0, so a caller cannot tell an absent file from one it may not look at.
 */
#include "launcher/quillfern_codegen_host_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool copy_fitting(char *out, size_t out_size, const char *text, size_t length)
{
    if (length >= out_size) return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

} // namespace

int join_path(char *out, size_t out_size, const char *first, const char *second)
{
    if (out == nullptr || out_size == 0 || first == nullptr || second == nullptr) return 0;
    const size_t first_length = std::strlen(first);
    const bool separate = first_length > 0 && !is_separator(first[first_length - 1]);
    const int written = std::snprintf(out, out_size, "%s%s%s", first, separate ? "/" : "", second);
    // snprintf returns the length the whole text needs, so a value equal to out_size already means
    // the terminator had no room.
    if (written < 0 || (size_t)written >= out_size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int dirname_copy(char *out, size_t out_size, const char *path)
{
    if (out == nullptr || out_size == 0 || path == nullptr) return 0;
    // For "/a/b//" end moves from 6 to 4, 3 and then 2, leaving "/a".
    size_t end = std::strlen(path);
    while (end > 0 && is_separator(path[end - 1])) --end;
    while (end > 0 && !is_separator(path[end - 1])) --end;
    while (end > 0 && is_separator(path[end - 1])) --end;
    if (end == 0) return copy_fitting(out, out_size, ".", 1);
    return copy_fitting(out, out_size, path, end);
}

int host_is_regular_file(const char *path)
{
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

int host_is_directory(const char *path)
{
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int host_paths_same_file(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return 0;
    char resolved_a[PATH_MAX];
    char resolved_b[PATH_MAX];
    if (realpath(a, resolved_a) == nullptr || realpath(b, resolved_b) == nullptr) return 0;
    return std::strcmp(resolved_a, resolved_b) == 0;
}
