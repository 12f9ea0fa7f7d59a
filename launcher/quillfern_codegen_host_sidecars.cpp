// The sidecars are written in several folders because the setup host, the working folder and the
// product each lie elsewhere, and the game looks beside itself and in its working folder.
#include "launcher/quillfern_codegen_host_sidecars.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"

char g_wizard_bios[1100];
int g_wizard_bios_explicit = 0;
char g_wizard_discs[QUILLFERN_WIZARD_DISCS][QUILLFERN_WIZARD_DISC_SIZE];
int g_wizard_disc_count = 0;

namespace {

constexpr size_t kSidecarPathSize = 1200;
// Room for a full disc set: eight entries of at most 1023 characters and seven line feeds make
// 8191 bytes, and the line feed written at the end of the file makes 8192. Raise this together
// with the disc count or the entry size.
constexpr size_t kDiscListSize = 8240;
constexpr size_t kCopyBlock = 16384;
constexpr const char *kTrailing = " \t\r\n";

// Fails while no project root is known, so callers skip the project's copy instead of building a
// path from an empty folder.
bool project_sidecar(char *out, size_t out_size, const char *name)
{
    return g_project_root[0] != '\0' && join_path(out, out_size, g_project_root, name);
}

void write_in_project(const char *name, const char *text)
{
    char path[kSidecarPathSize];
    if (project_sidecar(path, sizeof path, name)) write_line_file(path, text);
}

void write_beside_product(const char *name, const char *text)
{
    if (g_exe_path[0] != '\0') write_sidecar_near_exe(g_exe_path, name, text);
}

// The product's name is appended only because write_sidecar_near_exe expects an executable's path
// and strips the last part again; the product need not exist yet.
void write_in_build_dir(const char *name, const char *text)
{
    char build_exe[kSidecarPathSize];
    if (g_build_dir[0] != '\0' && join_path(build_exe, sizeof build_exe, g_build_dir, g_exe_basename))
        write_sidecar_near_exe(build_exe, name, text);
}

// The four places in order: project root, working folder, beside the product, build folder.
void write_everywhere(const char *name, const char *text)
{
    write_in_project(name, text);
    write_line_file(name, text);
    write_beside_product(name, text);
    write_in_build_dir(name, text);
}

// The explicit flag is set even when the text is empty or names no existing file. Both cases leave
// the choice empty, and writing that empty text removes bios.cfg in the four places, so no earlier
// choice survives there.
void record_bios(const char *bios)
{
    g_wizard_bios_explicit = 1;
    if (bios[0] == '\0' || !absolutize_existing_file(g_wizard_bios, sizeof g_wizard_bios, bios))
        g_wizard_bios[0] = '\0';
    write_everywhere("bios.cfg", g_wizard_bios);
}

void trim_trailing(char *text)
{
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr(kTrailing, text[length - 1]) != nullptr) text[--length] = '\0';
}

// Reads at most size - 1 bytes of an outside file into buffer: the count read, or -1.
long read_prefix(const char *path, char *buffer, size_t size)
{
    std::string text;
    // Reading one byte less than the buffer holds leaves room for the terminator. On failure the
    // buffer is left untouched, so callers must not read it after -1.
    if (size == 0 || !psx::read_input_file_prefix(path, UINT64_MAX, size - 1, text)) return -1;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<long>(text.size());
}

bool product_sidecar(char *out, size_t out_size, const char *product, const char *name)
{
    char dir[kSidecarPathSize];
    return dirname_copy(dir, sizeof dir, product) && join_path(out, out_size, dir, name);
}

// Copies from the current position until end of file, retrying a read that a signal interrupted.
// Both descriptors stay open; the caller closes them.
bool copy_file_to(int from, int to)
{
    char block[kCopyBlock];
    for (;;) {
        const ssize_t got = read(from, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!psx::write_all(to, block, static_cast<size_t>(got))) return false;
    }
}

// The BIOS a relaunch carries when the player made no choice: bios.cfg's in the working folder,
// else in the project root.
bool remembered_bios(char *out, size_t out_size)
{
    char line[sizeof g_wizard_bios];
    char path[kSidecarPathSize];
    // A remembered path that no longer resolves counts as none, so the project's copy still gets
    // its turn. The bare file name depends on the working folder, so this has to run before the
    // host changes to the project root.
    if (read_line_file("bios.cfg", line, sizeof line) && absolutize_existing_file(out, out_size, line)) return true;
    return project_sidecar(path, sizeof path, "bios.cfg") && read_line_file(path, line, sizeof line) &&
           absolutize_existing_file(out, out_size, line);
}

// A null text makes each of these writes a removal. The build folder is included because
// write_everywhere may have left a copy there.
void remove_relaunch_bios_cfgs(const char *product)
{
    if (product != nullptr) write_sidecar_near_exe(product, "bios.cfg", nullptr);
    write_line_file("bios.cfg", nullptr);
    write_in_project("bios.cfg", nullptr);
    write_in_build_dir("bios.cfg", nullptr);
}

} // namespace

// Touches memory only; the sidecar files stay. With the explicit flag back at 0, a relaunch may
// again pick up the BIOS remembered in bios.cfg.
void quillfern_codegen_host_clear_wizard(void)
{
    g_wizard_bios[0] = '\0';
    g_wizard_bios_explicit = 0;
    std::memset(g_wizard_discs, 0, sizeof g_wizard_discs);
    g_wizard_disc_count = 0;
}

int write_line_file(const char *path, const char *text)
{
    if (path == nullptr || path[0] == '\0') return 0;
    if (text == nullptr || text[0] == '\0') {
        // The result is ignored, so removing a file that is already absent also answers 1.
        unlink(path);
        return 1;
    }
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) return 0;
    std::fprintf(file, "%s\n", text);
    std::fclose(file);
    return 1;
}

void write_sidecar_near_exe(const char *executable, const char *file_name, const char *text)
{
    char path[kSidecarPathSize];
    if (executable == nullptr || file_name == nullptr || !product_sidecar(path, sizeof path, executable, file_name))
        return;
    write_line_file(path, text);
}

int read_line_file(const char *path, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0) return 0;
    // Emptied before the read, so that a missing or unreadable file leaves the caller an empty
    // string.
    buffer[0] = '\0';
    if (path == nullptr || read_prefix(path, buffer, size) < 0) return 0;
    buffer[std::strcspn(buffer, "\n")] = '\0';
    trim_trailing(buffer);
    return buffer[0] != '\0';
}

int read_first_line(const char *path, char buffer[256]) { return read_line_file(path, buffer, 256); }

int host_persist_setup(void *, const char *disc, const char *bios, const char *)
{
    if (bios != nullptr) record_bios(bios);
    // The disc text is stored as received, while record_bios makes its path absolute. A null or
    // empty disc leaves the existing disc.cfg files alone.
    if (disc != nullptr && disc[0] != '\0') write_everywhere("disc.cfg", disc);
    return 0;
}

int host_persist_setup_discs(void *context, const char *const *discs, int count, const char *bios)
{
    // The BIOS is recorded before the disc arguments are checked, so a call without discs still
    // keeps it. The null disc stops this call from writing disc.cfg itself.
    host_persist_setup(context, nullptr, bios, nullptr);
    if (discs == nullptr || count <= 0) return 0;
    const int kept = count < QUILLFERN_WIZARD_DISCS ? count : QUILLFERN_WIZARD_DISCS;
    // Clears the whole table first, so a shorter set leaves no entries of the previous one behind.
    std::memset(g_wizard_discs, 0, sizeof g_wizard_discs);
    g_wizard_disc_count = 0;
    for (int i = 0; i < kept; ++i) {
        std::snprintf(g_wizard_discs[i], sizeof g_wizard_discs[i], "%s", discs[i] != nullptr ? discs[i] : "");
        // Empty entries keep their position: "a", "", "c" gives a count of 3 and the text "a", an
        // empty line, "c", while "a", "" gives a count of 1.
        if (g_wizard_discs[i][0] != '\0') g_wizard_disc_count = i + 1;
    }
    std::string joined;
    bool any = false;
    for (int i = 0; i < kept; ++i) {
        const size_t length = std::strlen(g_wizard_discs[i]);
        // The 2 covers a separator and a spare byte. With the present sizes the largest sum is
        // 7167 + 1023 + 2 = 8192, below the limit of 8239.
        if (joined.size() + length + 2 > kDiscListSize - 1) return 0;
        if (i > 0) joined += '\n';
        joined += g_wizard_discs[i];
        any = any || length > 0;
    }
    // A set of nothing but empty entries would still join to line feeds and overwrite disc.cfg
    // with blank lines, so it is not written.
    if (any) write_everywhere("disc.cfg", joined.c_str());
    return 0;
}

void sync_project_disc_cfg_to_product(const char *product)
{
    char project_cfg[kSidecarPathSize];
    char product_cfg[kSidecarPathSize];
    if (product == nullptr || product[0] == '\0' || !project_sidecar(project_cfg, sizeof project_cfg, "disc.cfg") ||
        !product_sidecar(product_cfg, sizeof product_cfg, product, "disc.cfg"))
        return;
    // When the product lies in the project root both names mean one file, and there is nothing to
    // copy.
    if (host_paths_same_file(project_cfg, product_cfg)) return;
    char first[2];
    // Reads a single byte: anything but a line break there means that the product has its own
    // disc.cfg, which is kept. A missing or empty file, or one starting with a line break, is
    // replaced.
    if (read_prefix(product_cfg, first, sizeof first) == 1 && first[0] != '\n' && first[0] != '\r') return;
    char text[kDiscListSize];
    if (read_prefix(project_cfg, text, sizeof text) < 0) return;
    // Only the end is trimmed, because write_line_file adds its own line feed. Inner line feeds
    // stay, so a multi-disc list is carried over whole.
    trim_trailing(text);
    if (text[0] != '\0') write_line_file(product_cfg, text);
}

void sync_project_settings_to_product(const char *product)
{
    char project_settings[kSidecarPathSize];
    char product_settings[kSidecarPathSize];
    char temporary[kSidecarPathSize + 16];
    if (product == nullptr || product[0] == '\0' ||
        !project_sidecar(project_settings, sizeof project_settings, "settings.toml") ||
        !product_sidecar(product_settings, sizeof product_settings, product, "settings.toml"))
        return;
    if (host_paths_same_file(project_settings, product_settings) || access(product_settings, F_OK) == 0) return;
    std::uint64_t size = 0;
    const int from = psx::open_input_file(project_settings, UINT64_MAX, &size);
    if (from < 0) return;
    // The temporary file lies in the product's folder, hence normally on the same file system,
    // which the hard link below requires.
    std::snprintf(temporary, sizeof temporary, "%s.setup.tmp", product_settings);
    const int to = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (to < 0) {
        close(from);
        return;
    }
    bool copied = copy_file_to(from, to);
    // The close comes first in the expression so that it runs even after a failed copy; an error
    // it reports also spoils the copy.
    copied = close(to) == 0 && copied;
    close(from);
    // Unlike a rename, link refuses an existing target, so a settings.toml that appeared since the
    // check above is not overwritten. The temporary name is removed either way; after a successful
    // link the contents live on under the final name.
    if (copied) link(temporary, product_settings);
    unlink(temporary);
}

// A given disc is written out; otherwise the product gets the project's disc.cfg if it needs one.
// The BIOS follows in order of preference: the recorded choice if its file still exists, nothing
// if a choice was recorded but yields no file, else the remembered one.
void persist_relaunch_sidecars(const char *product, const char *disc)
{
    if (disc != nullptr && disc[0] != '\0') {
        if (product != nullptr) write_sidecar_near_exe(product, "disc.cfg", disc);
        write_line_file("disc.cfg", disc);
        write_in_project("disc.cfg", disc);
    } else {
        sync_project_disc_cfg_to_product(product);
    }
    sync_project_settings_to_product(product);
    char bios[sizeof g_wizard_bios];
    const bool chosen = g_wizard_bios[0] != '\0' && absolutize_existing_file(bios, sizeof bios, g_wizard_bios);
    // Reached with OpenBIOS, which leaves the path empty but the flag at 1, or when the chosen
    // file has since vanished. Falling through to remembered_bios here would revive an older BIOS
    // against the player's choice.
    if (!chosen && g_wizard_bios_explicit) {
        remove_relaunch_bios_cfgs(product);
        return;
    }
    // With neither a choice nor a usable remembered path, the bios.cfg files are left as they are.
    if (!chosen && !remembered_bios(bios, sizeof bios)) return;
    std::snprintf(g_wizard_bios, sizeof g_wizard_bios, "%s", bios);
    if (product != nullptr) write_sidecar_near_exe(product, "bios.cfg", g_wizard_bios);
    write_line_file("bios.cfg", g_wizard_bios);
    write_in_project("bios.cfg", g_wizard_bios);
}
