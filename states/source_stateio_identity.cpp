// State identities: SHA-256 texts of the executable, the input route and the configuration.
#include "states/source_stateio_identity.h"

#include "config/input_file.h"
#include "core/psx_text.h"
#include "disc/psx_sha256.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

// Turns files and the process environment into SHA-256 hex texts, and compares a recorded
// configuration digest with those the present environment can produce. File digests stream through
// one descriptor loop; configuration digests gather the PSX_ entries, sort them and feed them one
// by one to a single hash, with DigestSwitches choosing how path and key-off entries are
// represented. The executable, route and last content binding are cached in static buffers without
// locking, so calls must stay on one thread. The accepting function tries the current rule first
// and then the older ones.
extern char **environ;

namespace {

constexpr std::size_t kHexSize = SOURCE_STATEIO_HEX_SIZE;
constexpr std::size_t kReadChunk = 65536;
// The files hashed (the executable, route and replay files, clock tapes) are streamed, so the cap
// only keeps a runaway path (a sparse file of terabytes) from stalling the resume machinery.
constexpr std::uint64_t kMaxHashedFileBytes = 4ull << 30;
constexpr std::size_t kMaxPathChars = 1023;
// The longest binding is "content:" (8), 64 hex digits, a colon and at most 19 size digits: 92
// characters and the terminating zero.
constexpr std::size_t kBindingSize = 128;
constexpr std::size_t kMaxConfigEntries = 512;

constexpr std::string_view kClockTape = "PSX_CD_SOURCE_CLOCK_TAPE";
constexpr std::string_view kKeyoffModel = "PSX_SPU_KEYOFF_MODEL";

// Variables that only steer the resume and capture machinery: a state stays resumable whatever
// they say.
constexpr std::string_view kExcluded[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR",       "PSX_INPUT_ROUTE_FILE",
    "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_TAS_SAVE_STATE_AT",
    "PSX_TAS_SAVE_STATE_PATH",           "PSX_TAS_RESUME_STATE",
    "PSX_TAS_RESUME_MANIFEST",           "PSX_TAS_RESUME_COMPATIBLE_BUILD",
    "PSX_TAS_RESUME_DISC_RELOCATION",    "PSX_TAS_RESUME_LEGACY_CLOCK_PATH",
    "PSX_TAS_RESUME_SPU_KEYOFF_FROM",    "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256",
    "PSX_SOURCE_CPU_BOUNDARY_WINDOW",    "PSX_SOURCE_GPU_COMMAND_WINDOW",
    "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",    "PSX_LOAD_SLOT",
    "PSX_E_SURVEY",                      "PSX_TAS_PERTURB_RESTORE",
    "PSX_STARVATION_TIMEOUT_US",
};

// Variables whose value is a file path: the digest stands for what the file holds.
constexpr std::string_view kBound[] = {kClockTape, "PSX_REPLAY_FILE"};

// An empty first character marks a cache as not yet filled.
char s_exe_hex[kHexSize];
char s_route_hex[kHexSize];
// A cache of one entry: path and text belong together and are replaced only after a binding has
// fully succeeded.
char s_binding_path[kMaxPathChars + 1];
char s_binding_text[kBindingSize];

// Selects the digest rule. A legacy clock path takes precedence over content binding for the clock
// tape; with neither, path variables are hashed as their plain text.
struct DigestSwitches {
    bool content_binding;
    const char *legacy_clock_path; // null: none
    bool leave_out_keyoff;
};

void clear(char *out)
{
    if (out)
        out[0] = '\0';
}

void to_hex(const u8 digest[32], char out[kHexSize])
{
    for (int i = 0; i < 32; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

bool env_set(const char *value) { return value && value[0] != '\0'; }

bool hash_descriptor(int fd, char out[kHexSize])
{
    std::vector<u8> chunk(kReadChunk);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0) {
            // A signal may interrupt the read before any data arrives; that is no file error, so
            // the read is repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        psx_sha256_update(&ctx, chunk.data(), (u64)got);
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    to_hex(digest, out);
    return true;
}

// The path names a file a user chose; a FIFO or a device would block a plain open or read.
int open_hashed_file(const char *path)
{
    return psx::open_input_file(path, kMaxHashedFileBytes, nullptr);
}

// Hex digest and size of one file, both taken from one open descriptor.
bool hash_and_measure(const char *path, char out[kHexSize], long long *size)
{
    const int fd = open_hashed_file(path);
    if (fd < 0)
        return false;
    bool ok = hash_descriptor(fd, out);
    // The size is taken from the descriptor just hashed, so a path renamed meanwhile cannot pair
    // one file's digest with another's size. A failed hash also yields -1 and leaves through the
    // same test.
    const off_t end = ok ? ::lseek(fd, 0, SEEK_END) : -1;
    ::close(fd);
    if (end < 0)
        return false;
    *size = (long long)end;
    return true;
}

// The whole text or nothing: a binding cut short would name other content.
bool copy_whole(const char *text, char *out, std::size_t out_size)
{
    if (psx_copy_text(out, out_size, text))
        return true;
    clear(out);
    return false;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool listed(std::string_view name, const std::string_view *list, std::size_t count)
{
    return std::find(list, list + count, name) != list + count;
}

bool takes_entry(std::string_view entry)
{
    // An entry without '=' is turned away here, which is what lets feed_entry step past the name
    // and the '=' to find the value. "PSX_A=1" is taken; "PATH=/bin" and "PSX_LOAD_SLOT=3" are
    // not.
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos)
        return false;
    const std::string_view name = entry.substr(0, eq);
    return name.size() >= 4 && name.substr(0, 4) == "PSX_" &&
           !listed(name, kExcluded, std::size(kExcluded));
}

std::vector<const char *> collect_entries()
{
    std::vector<const char *> entries;
    for (char **env = environ; env && *env && entries.size() < kMaxConfigEntries; ++env) {
        if (takes_entry(*env))
            entries.push_back(*env);
    }
    // The environment has no fixed order, so the entries are sorted by bytes to give equal
    // settings an equal digest.
    std::sort(entries.begin(), entries.end(),
              [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    return entries;
}

void feed(PsxSha256Context *ctx, std::string_view text) { psx_sha256_update(ctx, text.data(), text.size()); }

void feed_entry(PsxSha256Context *ctx, const char *entry, const DigestSwitches &sw)
{
    const std::string_view whole = entry;
    const std::string_view name = name_of(whole);
    const char *value = entry + name.size() + 1;
    if (sw.leave_out_keyoff && name == kKeyoffModel)
        return;
    char binding[kBindingSize];
    // The name and its '=' are hashed in every branch; only the value part is replaced. For the
    // clock tape the old path stands in for the present one, reproducing the bytes hashed when the
    // state was saved.
    if (sw.legacy_clock_path && name == kClockTape) {
        feed(ctx, whole.substr(0, name.size() + 1));
        // When a bound file cannot be hashed, the condition below fails and the entry goes in with
        // its plain path, so a digest still results.
        feed(ctx, sw.legacy_clock_path);
    } else if (sw.content_binding && value[0] != '\0' && listed(name, kBound, std::size(kBound)) &&
               source_stateio_content_binding(value, binding, sizeof binding)) {
        feed(ctx, whole.substr(0, name.size() + 1));
        feed(ctx, binding);
    } else {
        feed(ctx, whole);
    }
    // The line break closes each entry, so that the end of one value cannot run into the next name
    // and give two different environments the same stream.
    feed(ctx, "\n");
}

void config_digest(const DigestSwitches &sw, char out[kHexSize])
{
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    for (const char *entry : collect_entries())
        feed_entry(&ctx, entry, sw);
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    to_hex(digest, out);
}

// The tape named now must hold what the old path held: its digest is given beside the old path.
bool legacy_clock_vouched(const char *legacy_path)
{
    // A line break inside the path would look like the end of one entry and the start of another
    // in the hashed stream.
    if (std::strpbrk(legacy_path, "\r\n"))
        return false;
    const char *recorded = std::getenv("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256");
    const char *tape = std::getenv("PSX_CD_SOURCE_CLOCK_TAPE");
    if (!recorded || std::strlen(recorded) != 64 || !env_set(tape))
        return false;
    char tape_hex[kHexSize];
    // The comparison is exact, and the computed text is lower-case, so a recorded digest in upper
    // case does not match.
    return source_stateio_file_sha256(tape, tape_hex) && std::strcmp(tape_hex, recorded) == 0;
}

int legacy_digest(bool leave_out_keyoff, char out[kHexSize])
{
    const char *legacy_path = std::getenv("PSX_TAS_RESUME_LEGACY_CLOCK_PATH");
    // Without an old path the tape's present path is hashed as it stands. With one, the digest is
    // made only if the tape is vouched for; otherwise there is no digest at all, rather than one
    // under another rule.
    if (!env_set(legacy_path)) {
        config_digest({false, nullptr, leave_out_keyoff}, out);
        return 1;
    }
    if (!legacy_clock_vouched(legacy_path)) {
        clear(out);
        return 0;
    }
    config_digest({false, legacy_path, leave_out_keyoff}, out);
    return 1;
}

bool env_equals(const char *name, const char *expected)
{
    const char *value = std::getenv(name);
    return value && std::strcmp(value, expected) == 0;
}

bool keyoff_resume_asked()
{
    // All four settings must agree before the key-off entry may be left out of a digest; one alone
    // does not loosen the comparison.
    return env_equals("PSX_TAS_RESUME_SPU_KEYOFF_FROM", "unversioned") &&
           env_equals("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9") &&
           env_equals("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1") && env_set(std::getenv("PSX_TAS_RESUME_STATE"));
}

bool cached(const char *cache, char out[kHexSize])
{
    if (cache[0] == '\0')
        return false;
    std::memcpy(out, cache, kHexSize);
    return true;
}

int hash_into_cache(const char *path, char *cache, char out[kHexSize])
{
    // Only a success fills the cache, so a file that could not be read is tried again at the next
    // call.
    if (!source_stateio_file_sha256(path, out))
        return 0;
    std::memcpy(cache, out, kHexSize);
    return 1;
}

} // namespace

int source_stateio_file_sha256(const char *path, char out[SOURCE_STATEIO_HEX_SIZE])
{
    if (!out)
        return 0;
    clear(out);
    if (!env_set(path))
        return 0;
    const int fd = open_hashed_file(path);
    if (fd < 0)
        return 0;
    const bool ok = hash_descriptor(fd, out);
    ::close(fd);
    if (!ok)
        clear(out);
    return ok ? 1 : 0;
}

int source_stateio_exe_sha256(char out[SOURCE_STATEIO_HEX_SIZE])
{
    if (!out)
        return 0;
    if (cached(s_exe_hex, out))
        return 1;
    clear(out);
    char target[kMaxPathChars + 1];
    // readlink adds no terminating zero; asking for one byte less than the buffer leaves room for
    // it at target[length].
    const ssize_t length = ::readlink("/proc/self/exe", target, kMaxPathChars);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return hash_into_cache(target, s_exe_hex, out);
}

int source_stateio_route_sha256(char out[SOURCE_STATEIO_HEX_SIZE])
{
    if (!out)
        return 0;
    if (cached(s_route_hex, out))
        return 1;
    clear(out);
    const char *route = std::getenv("PSX_INPUT_ROUTE_FILE");
    if (!env_set(route))
        return 0;
    return hash_into_cache(route, s_route_hex, out);
}

int source_stateio_content_binding(const char *path, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    clear(out);
    if (!env_set(path) || std::strlen(path) > kMaxPathChars)
        return 0;
    // The stored path starts empty and an empty path was refused above, so the first call cannot
    // match by accident. A match skips opening the file.
    if (std::strcmp(path, s_binding_path) == 0)
        return copy_whole(s_binding_text, out, out_size) ? 1 : 0;
    char hex[kHexSize];
    long long size = 0;
    if (!hash_and_measure(path, hex, &size))
        return 0;
    char text[kBindingSize];
    const int length = std::snprintf(text, sizeof text, "content:%s:%lld", hex, size);
    // The caller's copy is made before the cache is touched, so a buffer that is too small fails
    // without replacing the earlier binding.
    if (length < 0 || (std::size_t)length >= sizeof text || !copy_whole(text, out, out_size))
        return 0;
    std::memcpy(s_binding_path, path, std::strlen(path) + 1);
    std::memcpy(s_binding_text, text, (std::size_t)length + 1);
    return 1;
}

int source_stateio_config_digest_hex(char out[SOURCE_STATEIO_HEX_SIZE])
{
    if (!out)
        return 0;
    config_digest({true, nullptr, false}, out);
    return 1;
}

int source_stateio_config_digest_legacy_hex(char out[SOURCE_STATEIO_HEX_SIZE])
{
    if (!out)
        return 0;
    return legacy_digest(false, out);
}

int source_stateio_config_digest_spu_keyoff_legacy_hex(char out[SOURCE_STATEIO_HEX_SIZE], int with_legacy_clock)
{
    if (!out)
        return 0;
    if (!keyoff_resume_asked()) {
        clear(out);
        return 0;
    }
    // With the legacy clock, paths are hashed as text; without it, bound files are still
    // represented by their content. Both leave out the key-off entry.
    if (with_legacy_clock)
        return legacy_digest(true, out);
    config_digest({true, nullptr, true}, out);
    return 1;
}

int source_stateio_config_digest_accepts(const char *recorded, int *variant)
{
    if (variant)
        *variant = 0;
    if (!recorded)
        return 0;
    char digest[kHexSize];
    // The argument is evaluated before the body runs, so digest already holds the variant under
    // test. A variant that fails is skipped by the ok test.
    const auto matches = [&](int ok) { return ok && std::strcmp(digest, recorded) == 0; };
    int found = -1;
    // The first match wins, so variants that coincide report the lowest number. With neither bound
    // variable nor a legacy path set, variants 0 and 1 hash the same bytes and 0 is reported.
    if (matches(source_stateio_config_digest_hex(digest)))
        found = 0;
    else if (matches(source_stateio_config_digest_legacy_hex(digest)))
        found = 1;
    else if (matches(source_stateio_config_digest_spu_keyoff_legacy_hex(digest, 0)))
        found = 2;
    else if (matches(source_stateio_config_digest_spu_keyoff_legacy_hex(digest, 1)))
        found = 3;
    if (found < 0)
        return 0;
    if (variant)
        *variant = found;
    return 1;
}
