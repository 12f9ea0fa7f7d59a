// The other console families' features of the launcher model: transfer paks, battery saves, MSU-1,
// the light sensor, the display extras and the light gun (passwords and the ROM patch have files
// of their own).
#include "launcher/launcher_model_features.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/ips_patch.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_internal.h"

namespace {

// The backup name "<save>.bak" is built in a buffer of this size; a longer name is not made.
constexpr size_t kBackupNameCap = 600;

bool nonempty(const char *text) { return text && text[0]; }

// The limit follows the visible player count, so switching the multitap off can put a port out of
// reach while its paths stay stored.
bool port_valid(const LauncherModel *m, int port) { return port >= 0 && port < launcher_model_pak_ports(m); }

// ---- transfer paks ----

void inspect_pak(LauncherModel *m, int port)
{
    LauncherPakState &p = m->paks;
    const TalvikLauncherCSettings &s = m->settings;
    // The old report goes before the early return below, so a port with no ROM or no inspector
    // does not keep showing the previous pak.
    p.pak_info[port] = TalvikLauncherCPakInfo{};
    p.pak_info_valid[port] = false;
    if (!p.pak_inspect || !s.pak_rom_paths[port][0]) return;
    // The inspector is told that no save was chosen by a null pointer, not by an empty text.
    const char *save = s.pak_save_paths[port][0] ? s.pak_save_paths[port] : nullptr;
    if (p.pak_inspect(s.pak_rom_paths[port], save, &p.pak_info[port], 0)) p.pak_info_valid[port] = true;
}

// ---- battery saves ----

bool file_exists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Compares device and inode, so a link or another spelling of the same path is recognised. If
// either file is missing the answer is false, which lets an import go ahead when the game has no
// save yet.
bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Keeps the save as "<save>.bak"; true when there is nothing to keep or the copy was made. A failed
// copy must stop the caller, or the only copy of the player's save would be lost.
bool back_up_save(const char *save)
{
    if (!file_exists(save)) return true;
    char backup[kBackupNameCap];
    const int length = std::snprintf(backup, sizeof backup, "%s.bak", save);
    // A shortened name would point at some other file, so it counts as a failed backup. A save
    // path of up to 595 characters fits: 595 + 4 for ".bak" + 1 for the end is 600.
    if (length < 0 || static_cast<size_t>(length) >= sizeof backup) return false;
    return lm_copy_file(save, backup);
}

// ---- MSU-1 ----

// "<folder><name>.msu1<ext>" for the image path; false when it does not fit a model path.
bool msu1_output_path(const char *image, char *out, size_t size)
{
    const char *name = lm_last_component(image);
    // The dot is looked for in the last component alone, so "/roms.v1/game" becomes
    // "/roms.v1/game.msu1". For "/roms/game.sfc" the folder part is 6 characters, the stem 4, and
    // the result "/roms/game.msu1.sfc".
    const char *dot = std::strrchr(name, '.');
    const char *ext = dot ? dot : "";
    const int folder_length = static_cast<int>(name - image);
    const int stem_length = static_cast<int>(dot ? static_cast<size_t>(dot - name) : std::strlen(name));
    const int length = std::snprintf(out, size, "%.*s%.*s.msu1%s", folder_length, image, stem_length, name, ext);
    // The caller's buffer is larger than a model path, so both limits are tested; a result that
    // fitted just the buffer would be cut when stored as the image path.
    return length > 0 && static_cast<size_t>(length) < size && length < TALVIK_LAUNCHER_PATH_CAP;
}

bool write_whole(const char *path, const u8 *bytes, size_t size)
{
    FILE *file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "launcher: cannot write %s\n", path);
        return false;
    }
    const bool complete = std::fwrite(bytes, 1, size, file) == size;
    // fclose stands first so that the file is closed even after a short fwrite. Its own result
    // counts too, because buffered bytes may reach the disk only then.
    if (std::fclose(file) != 0 || !complete) {
        std::fprintf(stderr, "launcher: short write to %s\n", path);
        return false;
    }
    return true;
}

// ---- light sensor ----

void copy_trimmed(char *dst, size_t cap, const char *text)
{
    if (!text) text = "";
    const char *start = text;
    while (*start == ' ' || *start == '\t') ++start;
    // The backward scan stops at start, so a text of nothing but blanks ends up empty.
    const char *end = start + std::strlen(start);
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // The cut comes after the trimming, so leading blanks do not use up room in the field.
    const size_t length = std::min(static_cast<size_t>(end - start), cap - 1);
    std::memcpy(dst, start, length);
    dst[length] = '\0';
}

// ---- light gun ----

void zapper_changed(LauncherModel *m, s32 &setting, bool now_on)
{
    // Games that offer a bindings reset keep the choice in the settings as 1 or -1, leaving 0 for
    // "never chosen". For the others both switches go to the bindings store together, so the
    // caller must have flipped its switch in the game profile already.
    if (m->display.bindings_reset_offered) {
        setting = now_on ? 1 : -1;
        return;
    }
    launcher_binds_set_zapper(m->game.zapper_mouse, m->game.zapper_crosshair);
}

} // namespace

extern "C" {

// The smallest of three limits: 4 visible players with a pak_port_count of 2 give 2 ports. A
// negative count gives 0, which makes port_valid refuse every port.
int launcher_model_pak_ports(const LauncherModel *m)
{
    if (!m) return 0;
    const int players = launcher_model_visible_player_count(m);
    return std::clamp(std::min(players, static_cast<int>(m->paks.pak_port_count)), 0, TALVIK_LAUNCHER_PAK_PORTS);
}

// A ROM path turns the pak on even if it had been switched off by hand. Emptying the path leaves
// the switch alone; inspect_pak then just drops the report.
void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path)
{
    if (!m || !port_valid(m, port)) return;
    TalvikLauncherCSettings &s = m->settings;
    lm_copy(s.pak_rom_paths[port], path);
    if (s.pak_rom_paths[port][0]) s.pak_enabled[port] = 1;
    inspect_pak(m, port);
}

// The inspector is given the ROM and the save together, so a new save means asking again.
void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path)
{
    if (!m || !port_valid(m, port)) return;
    lm_copy(m->settings.pak_save_paths[port], path);
    inspect_pak(m, port);
}

// The switch goes back to 0, "not chosen", which reads as off because the ROM path is empty too.
void launcher_model_clear_tpak(LauncherModel *m, int port)
{
    if (!m || !port_valid(m, port)) return;
    TalvikLauncherCSettings &s = m->settings;
    s.pak_rom_paths[port][0] = '\0';
    s.pak_save_paths[port][0] = '\0';
    s.pak_enabled[port] = 0;
    m->paks.pak_info[port] = TalvikLauncherCPakInfo{};
    m->paks.pak_info_valid[port] = false;
}

// The setting has three states: 1 is on, -1 is off, and 0 follows the ROM path.
bool launcher_model_tpak_enabled(const LauncherModel *m, int port)
{
    if (!m || !port_valid(m, port)) return false;
    const s32 enabled = m->settings.pak_enabled[port];
    if (enabled > 0) return true;
    return enabled == 0 && m->settings.pak_rom_paths[port][0] != '\0';
}

// Stores the opposite of what launcher_model_tpak_enabled shows. From 0 with a ROM path the pak
// reads as on, so the result is -1; from 0 without one it is 1.
void launcher_model_toggle_tpak(LauncherModel *m, int port)
{
    if (!m || !port_valid(m, port)) return;
    s32 &enabled = m->settings.pak_enabled[port];
    if (enabled == 0) enabled = m->settings.pak_rom_paths[port][0] ? -1 : 1;
    else enabled = enabled > 0 ? -1 : 1;
}

// The same-file test guards against lm_copy_file, which truncates its target before it reads:
// copying the save onto itself would leave it empty.
void launcher_model_import_sram(LauncherModel *m, const char *path)
{
    if (!m || !nonempty(m->game.sram_path) || !nonempty(path)) return;
    const char *save = m->game.sram_path;
    if (same_file(path, save) || !back_up_save(save)) return;
    lm_copy_file(path, save);
}

void launcher_model_clear_sram(LauncherModel *m)
{
    if (!m || !nonempty(m->game.sram_path) || !file_exists(m->game.sram_path)) return;
    // The file is removed only once back_up_save has reported a complete copy.
    if (back_up_save(m->game.sram_path)) std::remove(m->game.sram_path);
}

void launcher_model_toggle_msu1(LauncherModel *m)
{
    if (!m || !m->game.msu1_offered) return;
    m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *dir)
{
    if (m && m->game.msu1_offered) lm_copy(m->settings.msu1_dir, dir);
}

// Reads the image and the patch into memory, applies the patch and writes the result as a new
// file, so the player's own image is not altered. The new file is selected through
// launcher_model_set_rom only after it was written in full; a failure before that leaves the
// chosen image and msu1_patch_done as they were.
void launcher_model_apply_msu1_patch(LauncherModel *m)
{
    if (!m || !m->game.msu1_patch_offered || !m->rom.rom_loaded || !nonempty(m->game.msu1_patch_path)) return;
    const char *patch_path = m->game.msu1_patch_path;
    u8 *image = nullptr, *patch = nullptr, *patched = nullptr;
    size_t image_size = 0, patch_size = 0, patched_size = 0;
    // The chain stops at the first failure. lm_read_whole_file sets its outputs only on success,
    // so the buffers not reached are still null and can be passed to free.
    const bool applied = lm_read_whole_file(m->rom.rom_path, &image, &image_size) &&
                         lm_read_whole_file(patch_path, &patch, &patch_size) &&
                         ips_apply(image, image_size, patch, patch_size, &patched, &patched_size);
    std::free(image);
    std::free(patch);
    if (!applied) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", patch_path);
        return;
    }
    char output[TALVIK_LAUNCHER_PATH_CAP + 16];
    const bool named = msu1_output_path(m->rom.rom_path, output, sizeof output);
    if (!named) std::fprintf(stderr, "launcher: cannot write %s\n", output);
    const bool written = named && write_whole(output, patched, patched_size);
    // Freed before the result is tested, so that a failed name or write does not leak the patched
    // image.
    std::free(patched);
    if (!written) return;
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", output);
    m->game.msu1_patch_done = true;
    launcher_model_set_rom(m, output);
}

// Withdrawing the offer makes a later launcher_model_apply_msu1_patch return at once, while the
// done flag reads as it would after patching.
void launcher_model_skip_msu1_patch(LauncherModel *m)
{
    if (!m || !m->game.msu1_patch_offered) return;
    m->game.msu1_patch_offered = false;
    m->game.msu1_patch_done = true;
}

void launcher_model_set_solar_zip(LauncherModel *m, const char *zip)
{
    if (!m || !m->game.solar_offered) return;
    copy_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, zip);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *country)
{
    if (!m || !m->game.solar_offered) return;
    copy_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, country);
}

void launcher_model_set_solar_source(LauncherModel *m, int source)
{
    if (!m || !m->game.solar_offered) return;
    m->settings.solar_source = source != 0;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int step)
{
    if (!m || !m->game.solar_offered) return;
    m->settings.solar_manual_step = std::clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int full_sun)
{
    if (!m || !m->game.solar_offered) return;
    m->settings.solar_full_sun = std::clamp(full_sun, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel *m)
{
    if (!m || !m->game.integer_scale_offered) return;
    m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel *m)
{
    if (!m || !m->game.hdpack_offered) return;
    m->settings.hdpack_enabled = !m->settings.hdpack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *dir)
{
    if (m && m->game.hdpack_offered) lm_copy(m->settings.hdpack_dir, dir);
}

// The flip has to come before zapper_changed, which reads both switches from the game profile.
void launcher_model_toggle_zapper_mouse(LauncherModel *m)
{
    if (!m || !m->game.zapper_offered) return;
    m->game.zapper_mouse = !m->game.zapper_mouse;
    zapper_changed(m, m->settings.zapper_mouse, m->game.zapper_mouse);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel *m)
{
    if (!m || !m->game.zapper_offered) return;
    m->game.zapper_crosshair = !m->game.zapper_crosshair;
    zapper_changed(m, m->settings.zapper_crosshair, m->game.zapper_crosshair);
}

} // extern "C"
