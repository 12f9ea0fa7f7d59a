// Whole-file SHA-256 of disc images and the cache that spares hashing an image twice. Images are
// outside input: they open through the guarded opener (no blocking, regular files only, within the
// disc-image size cap). The cache file is ours but lives in the player's folder, so it is read
// within a size cap, every line is parsed defensively, and it is opened for appending without
// blocking and only when it is a regular file.
#include "states/disc_digest_cache.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/input_file.h"
#include "disc/disc_file.h"
#include "disc/psx_sha256.h"

namespace {

// Also the size of the one buffer sha256_file reuses, so memory stays the same however large the
// image is.
constexpr size_t kPieceBytes = 1u << 20;
constexpr u64 kFingerprintBytes = 64u * 1024u;
constexpr u64 kCacheFileCap = 64ull << 20;

// A plain string, unlike the atomics below, so it must not change while another thread is inside a
// lookup or an append.
std::string s_cache_path;
// Stays set until disc_digest_cache_cancel(0); no hash clears it, so later hashes fail at once
// while it is up.
std::atomic<int> s_cancel{0};
std::atomic<u64> s_stats{0}, s_fingerprint_reads{0}, s_full_hashes{0}, s_pieces{0}, s_lines_appended{0};
std::atomic<DiscDigestPieceHook> s_piece_hook{nullptr};

// Reads exactly `length` bytes at `offset`.
bool read_at(int fd, u8 *out, size_t length, u64 offset)
{
    // pread may return less than asked, so the loop goes on from what has arrived. Reaching the
    // end of the file early counts as failure, not as a short success. The descriptor's own offset
    // does not move.
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// `out` needs 2 * count + 1 characters; the byte 0xAF becomes "af".
void hex(const u8 *bytes, size_t count, char *out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

// Needs 64 hexadecimal digits at `text`. The %2x conversion alone would also take a single digit
// or leading blanks, so line_matches checks the character set and the length first.
bool hex_digest(const char *text, u8 out[32])
{
    for (int i = 0; i < 32; ++i) {
        unsigned byte = 0;
        if (std::sscanf(text + 2 * i, "%2x", &byte) != 1) return false;
        out[i] = static_cast<u8>(byte);
    }
    return true;
}

// A path that could end a cache line early or start a new one.
bool forges_lines(const char *path) { return std::strpbrk(path, "\t\r\n") != nullptr; }

// What must agree, besides the path, for a cached digest to count. The integer types are those of
// the %llu and %lld formats that read and write the line.
struct CacheKey {
    unsigned long long size = 0;
    long long mtime = 0;
    char fingerprint[17] = {};
};

// Takes the line by value because it trims the line ending. `out` is written only once every other
// field has matched.
bool line_matches(std::string line, const char *path, const CacheKey &key, u8 out[32])
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    unsigned long long size = 0;
    long long mtime = 0;
    char fingerprint[17] = {};
    char digest[65] = {};
    int consumed = 0;
    // %n is not counted in the result, so a full match gives 4; it stores the offset at which the
    // path text begins.
    if (std::sscanf(line.c_str(), "%llu\t%lld\t%16[0-9a-f]\t%64[0-9a-f]\t%n", &size, &mtime, fingerprint, digest,
                    &consumed) != 4 ||
        consumed <= 0)
        return false;
    // The scan accepts shorter digit runs, so the digest length is tested here. The path is
    // compared up to the end of the line: a line for "a.bin2" does not answer for "a.bin".
    if (std::strlen(digest) != 64 || size != key.size || mtime != key.mtime ||
        std::strcmp(fingerprint, key.fingerprint) != 0 || line.compare(static_cast<size_t>(consumed), std::string::npos, path) != 0)
        return false;
    return hex_digest(digest, out);
}

// The digest of the last line that describes this version of the file.
bool cache_lookup(const char *path, const CacheKey &key, u8 out[32])
{
    std::string text;
    // An unreadable cache file is simply a miss, and the caller then hashes the image.
    if (!psx::read_input_file(s_cache_path, kCacheFileCap, text)) return false;
    bool found = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is still tried.
        if (end == std::string::npos) end = text.size();
        u8 digest[32];
        // No early exit, so a later match overwrites an earlier one. Lines that do not parse are
        // passed over.
        if (line_matches(text.substr(start, end - start), path, key, digest)) {
            std::memcpy(out, digest, 32);
            found = true;
        }
        start = end + 1;
    }
    return found;
}

// Best effort: it reports nothing, since the caller already has its digest and a lost line only
// costs another hash later.
void cache_append(const char *path, const CacheKey &key, const u8 digest[32])
{
    const int fd = ::open(s_cache_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char digest_hex[65];
        hex(digest, 32, digest_hex);
        // The first call only measures the line, so a path of any length fits the buffer. Both
        // calls must keep the same format and arguments.
        const int length = std::snprintf(nullptr, 0, "%llu\t%lld\t%s\t%s\t%s\n", key.size, key.mtime, key.fingerprint,
                                         digest_hex, path);
        std::vector<char> line(static_cast<size_t>(length) + 1);
        std::snprintf(line.data(), line.size(), "%llu\t%lld\t%s\t%s\t%s\n", key.size, key.mtime, key.fingerprint,
                      digest_hex, path);
        // The whole line goes out in one write, without the terminating zero, and counts only if
        // all of it was written.
        if (::write(fd, line.data(), static_cast<size_t>(length)) == length) ++s_lines_appended;
    }
    ::close(fd);
}

bool fingerprint_fd(int fd, u64 size, char out[17])
{
    const auto buffer = std::make_unique_for_overwrite<u8[]>(kFingerprintBytes);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    // An empty file gives a head of 0 bytes: read_at succeeds at once and the fingerprint is that
    // of no data.
    const size_t head = static_cast<size_t>(size < kFingerprintBytes ? size : kFingerprintBytes);
    // Counted before the read, so a failed read is included.
    ++s_fingerprint_reads;
    if (!read_at(fd, buffer.get(), head, 0)) return false;
    psx_sha256_update(&ctx, buffer.get(), head);
    // The two ranges may overlap: for a 100 KiB file the tail starts at 36 KiB, so 28 KiB enter
    // the hash twice.
    if (size > kFingerprintBytes) {
        ++s_fingerprint_reads;
        if (!read_at(fd, buffer.get(), kFingerprintBytes, size - kFingerprintBytes)) return false;
        psx_sha256_update(&ctx, buffer.get(), kFingerprintBytes);
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    // 8 bytes give 16 digits and the terminating zero, which fills `out` exactly.
    hex(digest, 8, out);
    return true;
}

} // namespace

extern "C" {

void disc_digest_cache_set_path(const char *path) { s_cache_path = path ? path : ""; }

void disc_digest_cache_cancel(int flag) { s_cancel.store(flag ? 1 : 0); }

int disc_digest_cache_cancelled(void) { return s_cancel.load(); }

// Reads from the start to the end of the file without looking at the cache. `out` is left alone on
// failure.
int sha256_file(const char *path, u8 out[32])
{
    if (!path || s_cancel.load()) return 0;
    u64 size = 0;
    const int fd = psx::open_input_file(path, PS1::kMaxDiscImageBytes, &size);
    if (fd < 0) return 0;
    ++s_full_hashes;
    // Not cleared first: each read fills what is hashed, and a disc smaller than a piece leaves the
    // rest of its pages untouched.
    const auto piece = std::make_unique_for_overwrite<u8[]>(kPieceBytes);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    bool ok = true;
    for (u64 number = 0;; ++number) {
        // Polled before each read, so a cancel takes effect after at most one more piece.
        if (s_cancel.load()) {
            ok = false;
            break;
        }
        const ssize_t n = ::read(fd, piece.get(), kPieceBytes);
        if (n < 0) {
            ok = false;
            break;
        }
        // The end of the file ends the loop, not the size reported at opening; a short read is
        // hashed for just the bytes it brought.
        if (n == 0) break;
        psx_sha256_update(&ctx, piece.get(), static_cast<u64>(n));
        ++s_pieces;
        // Loaded once, so the pointer tested is the pointer called even if another thread swaps
        // the hook.
        if (const DiscDigestPieceHook hook = s_piece_hook.load()) hook(number);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) return 0;
    psx_sha256_final(&ctx, out);
    return 1;
}

int disc_digest_full_sha256(const char *path, u8 out[32]) { return sha256_file(path, out); }

// `size` is the caller's word and places the tail read; one larger than the file makes a read fail
// and gives 0.
int disc_digest_fingerprint(const char *path, u64 size, char out[17])
{
    const int fd = psx::open_input_file(path, PS1::kMaxDiscImageBytes, nullptr);
    if (fd < 0) return 0;
    const bool ok = fingerprint_fd(fd, size, out);
    ::close(fd);
    return ok ? 1 : 0;
}

int disc_digest_cache_sha256(const char *path, u8 out[32])
{
    if (!path) return 0;
    // Without a usable key or cache file the image is hashed each time.
    if (s_cache_path.empty() || forges_lines(path)) return sha256_file(path, out);
    u64 size = 0;
    const int fd = psx::open_input_file(path, PS1::kMaxDiscImageBytes, &size);
    if (fd < 0) return 0;
    struct stat st {};
    ++s_stats;
    CacheKey key;
    // Size, time and fingerprint come from one open descriptor, so they describe the same file
    // even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        key.size = static_cast<unsigned long long>(st.st_size);
        key.mtime = static_cast<long long>(st.st_mtim.tv_sec);
        ok = fingerprint_fd(fd, static_cast<u64>(st.st_size), key.fingerprint);
    }
    ::close(fd);
    if (!ok) return 0;
    if (cache_lookup(path, key, out)) return 1;
    u8 digest[32];
    // A failed or cancelled hash returns before the append, so no partial digest reaches the
    // cache.
    if (!sha256_file(path, digest)) return 0;
    cache_append(path, key, digest);
    std::memcpy(out, digest, 32);
    return 1;
}

void disc_digest_cache_counters(DiscDigestCacheCounters *out)
{
    // Each counter is loaded on its own; while a hash runs, the values need not belong to the same
    // moment.
    out->stats = s_stats.load();
    out->fingerprint_reads = s_fingerprint_reads.load();
    out->full_hashes = s_full_hashes.load();
    out->pieces = s_pieces.load();
    out->lines_appended = s_lines_appended.load();
}

void disc_digest_cache_counters_reset(void)
{
    s_stats = 0;
    s_fingerprint_reads = 0;
    s_full_hashes = 0;
    s_pieces = 0;
    s_lines_appended = 0;
}

void disc_digest_cache_set_piece_hook(DiscDigestPieceHook hook) { s_piece_hook.store(hook); }

} // extern "C"
