// The launcher model's file helpers and its sidecars: the chosen image and BIOS are remembered in
// "rom.cfg", "disc.cfg" and "bios.cfg" for the next launcher run and for the game session.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "launcher/launcher_model_internal.h"

namespace fs = std::filesystem;

namespace {

// Reads and writes short text files that name the chosen image, discs and BIOS, on top of small
// path, string and file-copy helpers. Setup choices go to the working folder, the program's folder
// and the product's folder, or just to the game's callbacks when it asks for that; an empty choice
// deletes its file. When reading back, the working folder is tried before the program's, and a
// remembered path counts only if the file still opens. The program folder is worked out once and
// shared through static strings, which tests can override.
constexpr size_t kCopyChunk = 8192;
// 512 MiB, the most lm_read_whole_file will load into memory.
constexpr std::uint64_t kWholeFileCap = 512ull * 1024 * 1024;
// Sidecars are a few lines; a larger file is still read for its first line only.
constexpr std::uint64_t kSidecarFileCap = 64ull * 1024 * 1024;
// A multi-disc "disc.cfg" holds at most this many characters.
constexpr size_t kDiscTextMax = 4159;

// The flag is kept apart from the text because an empty override is meaningful: it stands for
// having no program folder at all.
std::string s_program_dir_override;
bool s_program_dir_overridden = false;
std::string s_program_dir;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool nonempty(const char *text) { return text && text[0]; }

// The product's folder: product_path before its last separator, when that is not empty and fits.
std::string product_dir(const LauncherModel *m)
{
    const char *path = m->game.product_path;
    const char *sep = nullptr;
    for (const char *p = path; *p; ++p)
        if (is_separator(*p)) sep = p;
    // "/opt/game/run" gives "/opt/game". A bare name, or a file directly under the root, gives an
    // empty result, and the caller then skips this folder.
    if (!sep || sep == path) return {};
    const size_t length = static_cast<size_t>(sep - path);
    return length <= kLmFirstLineMax ? std::string(path, length) : std::string();
}

// Each of the three texts may be null or empty, which removes that file from the folder, so a
// cleared choice does not come back on the next run.
void write_setup_files(const char *folder, const char *rom_name, const char *image, const char *discs,
                       const char *bios)
{
    lm_write_sidecar_in_dir(folder, rom_name, image);
    lm_write_sidecar_in_dir(folder, "disc.cfg", discs);
    lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
}

// One disc that opens is enough; the others may still be missing when the list is written.
bool any_disc_ready(const LauncherModel *m)
{
    for (int i = 0; i < m->roster.disc_count; ++i)
        if (lm_file_opens(lm_disc_effective_path(m, i))) return true;
    return false;
}

// The slots' effective paths, one line each; empty when it would not fit.
std::string joined_disc_text(const LauncherModel *m)
{
    // A slot without a path still gets its line, so line n keeps belonging to disc n. A list that
    // is too long is dropped whole, because a shortened one could end in the middle of a path.
    std::string text;
    for (int i = 0; i < m->roster.disc_count; ++i) {
        if (i > 0) text += '\n';
        text += lm_disc_effective_path(m, i);
    }
    return text.size() <= kDiscTextMax ? text : std::string();
}

// A game with several discs and a callback for them gets the full list; otherwise the single-image
// callback is used if it is set. The disc paths are borrowed from the model and the roster, not
// copied.
void tell_game(LauncherModel *m, const char *image, const char *bios)
{
    const LauncherGameProfile &g = m->game;
    if (m->roster.disc_count > 1 && g.persist_setup_discs) {
        const char *paths[TALVIK_LAUNCHER_MAX_DISCS];
        const int count = m->roster.disc_count;
        for (int i = 0; i < count; ++i) paths[i] = lm_disc_effective_path(m, i);
        g.persist_setup_discs(g.persist_ctx, paths, count, bios ? bios : "");
    } else if (g.persist_setup) {
        // The first argument turns a missing image into an empty text, while the last passes the
        // pointer through and may be null.
        g.persist_setup(g.persist_ctx, image ? image : "", bios ? bios : "", image);
    }
}

} // namespace

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 names pass through untouched.
char lm_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns a pointer into the given path, so callers can subtract the two to get the folder's
// length. A path ending in a separator gives an empty text.
const char *lm_last_component(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p; ++p)
        if (is_separator(*p)) last = p + 1;
    return last;
}

// An image must have matched when the game states any checksum or has an accepted fingerprint.
// With neither there is nothing to compare against, and any image passes.
bool lm_cart_image_verified_enough(const LauncherModel *m)
{
    const LauncherMediaRequirements &r = m->media;
    const bool expectations = r.rom_crc32_known || r.rom_sha256_count > 0 || r.rom_sha1_count > 0;
    bool accepted_fingerprint = false;
    for (int i = 0; i < r.rom_fingerprint_count && r.rom_fingerprints; ++i)
        if (r.rom_fingerprints[i].accepted) accepted_fingerprint = true;
    if (expectations || accepted_fingerprint) return m->rom.rom_state == 1;
    return true;
}

// Cuts the text to cap - 1 characters and ends it with a zero; null leaves dst empty.
void lm_copy(char *dst, size_t cap, const char *text)
{
    if (!dst || cap == 0) return;
    const size_t n = text ? strnlen(text, cap - 1) : 0;
    if (n) std::memcpy(dst, text, n);
    dst[n] = '\0';
}

// Two nulls are equal, and null differs from any text. The loop stops at the shorter text, so the
// last comparison is what tells "rom" from "rom2".
bool lps_streq_ci(const char *a, const char *b)
{
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b)
        if (lm_ascii_lower(*a) != lm_ascii_lower(*b)) return false;
    return *a == *b;
}

// Compares file names alone, so "/a/Game.bin" and "b\game.BIN" match. Unlike lps_streq_ci, two
// nulls do not.
bool lm_same_cache_name(const char *a, const char *b)
{
    if (!a || !b) return false;
    return lps_streq_ci(lm_last_component(a), lm_last_component(b));
}

// The buffer must already hold text ended by a zero. One that is full, or has no end within size,
// is left alone; a longer addition is cut to fit.
void lm_appendf(char *buffer, size_t size, const char *format, ...)
{
    if (!buffer || size == 0) return;
    const size_t used = strnlen(buffer, size);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

// With an empty folder the name is used as it stands, so it can be relative to the working folder
// or a complete path. A path that is too long is skipped, not shortened, since a shortened one
// would name a different file.
void lm_write_sidecar_in_dir(const char *folder, const char *name, const char *text)
{
    if (!nonempty(name)) return;
    std::string path;
    if (nonempty(folder)) {
        path = folder;
        if (!is_separator(path.back())) path += '/';
    }
    path += name;
    if (path.size() > kLmSidecarPathMax) return;
    if (!nonempty(text)) {
        std::error_code ec;
        fs::remove(path, ec);
        return;
    }
    // Written atomically, so a reader finds either the old file or the complete new one.
    psx::atomic_write_file(path, std::string(text) + "\n");
}

// A name that contains a separator is taken as a path of its own and the folder is ignored. The
// size must include the ending zero: 10 characters need a size of 11, and out is untouched when it
// is too small.
bool lm_cache_candidate_path(const char *folder, const char *name, char *out, size_t size)
{
    if (!nonempty(name) || !out || size == 0) return false;
    const bool own_path = std::strchr(name, '/') || std::strchr(name, '\\');
    std::string path = own_path || !nonempty(folder) ? std::string(name) : std::string(folder) + "/" + name;
    if (path.size() + 1 > size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// The text need not end with a zero. A blank first line, one that is too long or one with a zero
// byte inside is refused, and out then keeps its content. "game.bin\r\n" gives "game.bin".
bool lm_first_line_of(const char *text, size_t size, char out[1024])
{
    if (!text || !out) return false;
    const char *newline = static_cast<const char *>(std::memchr(text, '\n', size));
    size_t end = newline ? static_cast<size_t>(newline - text) : size;
    while (end > 0 && text[end - 1] == '\r') --end;
    if (end == 0 || end > kLmFirstLineMax || std::memchr(text, '\0', end)) return false;
    std::memcpy(out, text, end);
    out[end] = '\0';
    return true;
}

bool lm_read_first_line(const char *path, char out[1024])
{
    if (!nonempty(path) || !out) return false;
    std::string head;
    // Two characters beyond the longest line leave room for its CR LF, and one more shows the line
    // goes on.
    if (!psx::read_input_file_prefix(path, kSidecarFileCap, kLmFirstLineMax + 3, head)) return false;
    return lm_first_line_of(head.data(), head.size(), out);
}

// UINT64_MAX lifts the size limit, so a large disc image is judged only by whether it opens.
bool lm_file_opens(const char *path)
{
    if (!nonempty(path)) return false;
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, UINT64_MAX, &size);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A sidecar naming a file that no longer opens is treated like a missing one, and the search moves
// on to the program's folder. The line is held in a local buffer so that out changes only on
// success.
bool lm_try_cached_rom_name(const char *sidecar_name, char out[1024])
{
    if (!nonempty(sidecar_name) || !out) return false;
    char line[1024];
    if (lm_read_first_line(sidecar_name, line) && lm_file_opens(line)) {
        std::memcpy(out, line, std::strlen(line) + 1);
        return true;
    }
    char candidate[kLmSidecarPathMax + 1];
    const char *dir = lm_program_dir();
    if (!nonempty(dir) || !lm_cache_candidate_path(dir, sidecar_name, candidate, sizeof candidate)) return false;
    if (lm_read_first_line(candidate, line) && lm_file_opens(line)) {
        std::memcpy(out, line, std::strlen(line) + 1);
        return true;
    }
    return false;
}

// The caller owns the buffer and releases it with free. Both outputs are set only on success.
bool lm_read_whole_file(const char *path, unsigned char **out, size_t *out_size)
{
    if (!nonempty(path) || !out || !out_size) return false;
    std::string bytes;
    if (!psx::read_input_file(path, kWholeFileCap, bytes)) return false;
    // An empty file still gets one byte, because malloc(0) may return null and would then look
    // like a failed allocation.
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!buffer) return false;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    *out = buffer;
    *out_size = bytes.size();
    return true;
}

// The source is opened first, so a missing source does not truncate an existing target. The two
// must be different files. A failure later on can leave the target incomplete, so callers must
// heed the result.
bool lm_copy_file(const char *from, const char *to)
{
    if (!nonempty(from) || !nonempty(to)) return false;
    std::uint64_t size = 0;
    const int in = psx::open_input_file(from, UINT64_MAX, &size);
    if (in < 0) return false;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    unsigned char chunk[kCopyChunk];
    for (;;) {
        const ssize_t got = ::read(in, chunk, sizeof chunk);
        if (got <= 0) {
            // 0 is the end of the file and a successful copy; a negative count is a read error.
            ok = got == 0;
            break;
        }
        if (::write(out, chunk, static_cast<size_t>(got)) != got) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so this result counts as well.
    if (::close(out) != 0) ok = false;
    return ok;
}

const char *lm_program_dir(void)
{
    if (s_program_dir_overridden) return s_program_dir_override.c_str();
    // Only a successful lookup is remembered; after a failure the text stays empty and the next
    // call tries again.
    if (s_program_dir.empty()) {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) s_program_dir = self.parent_path().string();
    }
    return s_program_dir.c_str();
}

// Null restores the real folder, while an empty text makes the launcher behave as if it had none.
void lm_set_program_dir_for_tests(const char *dir)
{
    s_program_dir_overridden = dir != nullptr;
    s_program_dir_override = dir ? dir : "";
}

const char *lm_rom_cfg_name(const LauncherModel *m)
{
    return nonempty(m->game.rom_cfg_name) ? m->game.rom_cfg_name : "rom.cfg";
}

bool lm_is_psx_profile(const LauncherModel *m)
{
    return m->media.system && m->media.system->id && std::strcmp(m->media.system->id, "psx") == 0;
}

// The slot's own path wins over the roster's default. The result is an empty text, not null, when
// there is neither or the disc number is out of range, so callers can append or test it directly.
const char *lm_disc_effective_path(const LauncherModel *m, int disc)
{
    if (disc < 0 || disc >= m->roster.disc_count) return "";
    if (m->roster.disc_paths[disc][0]) return m->roster.disc_paths[disc];
    const char *fallback = m->roster.discs ? m->roster.discs[disc].default_path : nullptr;
    return fallback ? fallback : "";
}

// Null image or BIOS pointers are deliberate: they make write_setup_files delete the matching
// sidecar. A BIOS path left in the settings is not recorded for a game that does not use one.
void lm_persist_setup_sidecars(LauncherModel *m)
{
    if (!m) return;
    const char *image = m->rom.rom_path[0] ? m->rom.rom_path : nullptr;
    const char *bios = m->media.bios_applies && m->settings.bios_path[0] ? m->settings.bios_path : nullptr;
    // "disc.cfg" names the chosen image by default. The list replaces it only when the game has
    // several discs, at least one opens and the joined text fits.
    std::string discs = image ? image : "";
    if (m->roster.disc_count > 1 && any_disc_ready(m)) {
        const std::string joined = joined_disc_text(m);
        if (!joined.empty()) discs = joined;
    }
    if (!m->game.persist_via_callbacks) {
        const char *rom_name = lm_rom_cfg_name(m);
        write_setup_files("", rom_name, image, discs.c_str(), bios);
        const char *program = lm_program_dir();
        if (nonempty(program)) write_setup_files(program, rom_name, image, discs.c_str(), bios);
        const std::string product = product_dir(m);
        if (!product.empty()) write_setup_files(product.c_str(), rom_name, image, discs.c_str(), bios);
    }
    // Runs in both cases: persist_via_callbacks turns off the files, not the callbacks.
    tell_game(m, image, bios);
}

// For single-image cartridge games outside the setup host. The image has to open and satisfy
// lm_cart_image_verified_enough, so that a mismatched one is not remembered for the next run.
void lm_persist_cart_rom(LauncherModel *m)
{
    if (!m || m->options.setup_host || m->roster.disc_count > 1) return;
    if (!m->media.system || !m->media.system->cartridge || lm_is_psx_profile(m)) return;
    if (!m->rom.rom_path[0] || !lm_file_opens(m->rom.rom_path)) return;
    if (!lm_cart_image_verified_enough(m)) return;
    std::error_code ec;
    // Made absolute because the sidecar beside the program may be read by a run started in another
    // working folder, where a relative path would lead elsewhere.
    const std::string absolute = fs::absolute(m->rom.rom_path, ec).string();
    // The readers hold a line in 1024 characters including its end, so a longer path could not be
    // read back.
    if (ec || absolute.size() >= 1024) return;
    const char *name = lm_rom_cfg_name(m);
    char here[kLmSidecarPathMax + 1];
    // The candidate is already a full path, so the folder is passed as empty to keep it from being
    // added twice.
    if (lm_cache_candidate_path(nullptr, name, here, sizeof here)) lm_write_sidecar_in_dir("", here, absolute.c_str());
    char beside_program[kLmSidecarPathMax + 1];
    const char *program = lm_program_dir();
    if (nonempty(program) && lm_cache_candidate_path(program, name, beside_program, sizeof beside_program))
        lm_write_sidecar_in_dir("", beside_program, absolute.c_str());
}
