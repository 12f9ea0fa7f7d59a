// Stand-ins for the launcher model's image selection and BIOS status until they are built: the
// image is taken as given (path, file name and size, no verdict), and the BIOS status is the
// game's BIOS check as it answers.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "platform/standin_calls.h"

namespace {

// cap must be at least 1, because cap - 1 would wrap at 0. Longer text is cut to cap - 1 bytes,
// and null gives an empty string.
void copy_text(char *dst, size_t cap, const char *text)
{
    const size_t n = text ? strnlen(text, cap - 1) : 0;
    if (n) std::memcpy(dst, text, n);
    dst[n] = '\0';
}

// Returns a pointer into path, past the last slash of either kind: "a\b/c.bin" gives "c.bin", and
// a trailing slash gives an empty name.
const char *file_name_of(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

} // namespace

extern "C" void launcher_model_set_rom(LauncherModel *m, const char *path)
{
    standin_record("launcher_model_set_rom", path ? path : "null");
    if (!m) return;
    LauncherRomReport &r = m->rom;
    // The reset comes before the copy, so path must not point into m->rom.
    r = LauncherRomReport{};
    m->patch.patched_rom_path[0] = '\0';
    m->patch.patched_rom_sha1[0] = '\0';
    copy_text(r.rom_path, sizeof r.rom_path, path);
    r.rom_loaded = r.rom_path[0] != '\0';
    copy_text(r.rom_file_name, sizeof r.rom_file_name, r.rom_loaded ? file_name_of(r.rom_path) : "(none)");
    struct stat st{};
    // A missing, empty or non-regular file only loses its size text; rom_loaded stays true for a
    // non-empty path.
    if (!r.rom_loaded || ::stat(r.rom_path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        copy_text(r.rom_size_text, sizeof r.rom_size_text, "--");
        return;
    }
    const double megabytes = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    // The Mbit figure is truncated: 1,572,864 bytes give "1.50 MB (12 Mbit)", 100,000 give "0.10
    // MB (0 Mbit)".
    std::snprintf(r.rom_size_text, sizeof r.rom_size_text, "%.2f MB (%ld Mbit)", megabytes,
                  static_cast<long>(st.st_size * 8 / (1024 * 1024)));
}

extern "C" void launcher_model_refresh_bios_status(LauncherModel *m)
{
    standin_record("launcher_model_refresh_bios_status", "");
    if (!m) return;
    const LauncherGameProfile &g = m->game;
    TalvikLauncherCBiosVerify verdict{};
    int ok = 0;
    // The check that also takes the image path wins, so a new image may change the verdict. With
    // neither check, ok stays 0, which clears the four flags and the text.
    if (g.bios_verify_with_rom) ok = g.bios_verify_with_rom(g.bios_verify_ctx, m->settings.bios_path, m->rom.rom_path, &verdict);
    else if (g.bios_verify) ok = g.bios_verify(m->settings.bios_path, &verdict);
    LauncherBiosState &b = m->bios;
    b.bios_usable = ok && verdict.usable;
    b.bios_wrong_dump = ok && verdict.wrong_dump;
    b.bios_needs_prepare = ok && verdict.needs_prepare;
    b.bios_builtin = ok && verdict.builtin;
    copy_text(b.bios_status, sizeof b.bios_status, ok ? verdict.message : "");
}
