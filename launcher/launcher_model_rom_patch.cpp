// The ROM patch of another console family: the player's IPS or BPS file applied to the verified
// image before PLAY, checked against the patched image the game was built for, and kept in the
// game's cache folder under a name made of both files' SHA-1s, so that the same pair is found again.
#include "launcher/launcher_model_features.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/atomic_write.h"

#include "launcher/ips_patch.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/talvikui_checksum.h"

namespace {

constexpr size_t kCacheNameCap = 512;
// Room for a name that turns out too long, so that its length can be told.
constexpr size_t kNameBuffer = kCacheNameCap * 2;
constexpr size_t kMaxExtension = 12;

const char kNotVerified[] = "The source ROM must verify before applying a patch.";
const char kUnavailable[] = "Patch file or cache directory is unavailable.";
const char kUnreadable[] = "Could not read the source ROM or patch file.";
const char kRejected[] = "Patch rejected: wrong source, invalid data, or checksum failure.";
const char kOtherRelease[] = "This executable was built for a different patch release.";
const char kNameTooLong[] = "The patched-ROM cache path is too long.";
const char kWriteFailed[] = "Could not write the patched-ROM cache.";
const char kPublishFailed[] = "Could not publish the patched-ROM cache.";
const char kPrepared[] = "Patch prepared and checksum-verified.";

bool nonempty(const char *text) { return text && text[0]; }

void forget_patched_image(LauncherModel *m)
{
    m->patch.patched_rom_path[0] = '\0';
    m->patch.patched_rom_sha1[0] = '\0';
}

bool fail(LauncherModel *m, const char *message)
{
    lm_copy(m->patch.rom_patch_status, message);
    return false;
}

void sha1_hex_of(const u8 *bytes, size_t size, char out[41])
{
    u8 digest[20];
    talvikui_sha1_compute(bytes, size, digest);
    talvikui_sha1_hex(digest, out);
}

// The source file's extension (from its name's last '.', at most 12 characters), else ".rom".
const char *cache_extension(const char *source)
{
    const char *dot = std::strrchr(lm_last_component(source), '.');
    return dot && std::strlen(dot) <= kMaxExtension ? dot : ".rom";
}

// false when the name would be 512 characters or more.
bool cache_name(const LauncherModel *m, const char *patch_sha1, char *out, size_t size)
{
    const char *dir = m->patch.rom_patch_cache_dir;
    const size_t dir_length = std::strlen(dir);
    const bool ends_in_separator = dir[dir_length - 1] == '/' || dir[dir_length - 1] == '\\';
    const int length = std::snprintf(out, size, "%s%s%s-%s%s", dir, ends_in_separator ? "" : "/", m->rom.rom_sha1,
                                     patch_sha1, cache_extension(m->rom.rom_path));
    return length >= 0 && static_cast<size_t>(length) < kCacheNameCap && static_cast<size_t>(length) < size;
}

// The cache goes through the one atomic writer: its bytes reach the disk before the rename, so a
// crash at any moment leaves the old image or the new one, never none or a cut-short one.
const char *publish(const char *name, const u8 *bytes, size_t size)
{
    std::string error;
    if (psx::atomic_write_file(name, std::string_view(reinterpret_cast<const char *>(bytes), size), &error))
        return nullptr;
    return error.rfind("temporary write failed", 0) == 0 ? kWriteFailed : kPublishFailed;
}

struct PatchFiles {
    u8 *source = nullptr, *patch = nullptr, *patched = nullptr;
    size_t source_size = 0, patch_size = 0, patched_size = 0;
    ~PatchFiles()
    {
        std::free(source);
        std::free(patch);
        std::free(patched);
    }
};

// The verified source and the patch read whole and the patch applied; what follows needs only the
// patched image and the digests.
bool prepare_patched_image(LauncherModel *m, PatchFiles &f)
{
    const LauncherRomReport &r = m->rom;
    if (!r.rom_loaded || r.rom_state != 1 || !r.rom_sha1[0]) return fail(m, kNotVerified);
    if (!nonempty(m->settings.rom_patch_path) || !nonempty(m->patch.rom_patch_cache_dir)) return fail(m, kUnavailable);
    if (!lm_read_whole_file(r.rom_path, &f.source, &f.source_size) ||
        !lm_read_whole_file(m->settings.rom_patch_path, &f.patch, &f.patch_size))
        return fail(m, kUnreadable);
    if (!rom_patch_apply(f.source, f.source_size, f.patch, f.patch_size, &f.patched, &f.patched_size))
        return fail(m, kRejected);
    return true;
}

} // namespace

extern "C" {

void launcher_model_set_rom_patch(LauncherModel *m, const char *path)
{
    if (!m || !m->patch.rom_patch_offered) return;
    lm_copy(m->settings.rom_patch_path, path);
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != '\0';
    forget_patched_image(m);
    m->patch.rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel *m)
{
    if (!m) return;
    TalvikLauncherCSettings &s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
    s.rom_patch_work[0] = '\0';
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_tail[0] = '\0';
    forget_patched_image(m);
    m->patch.rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel *m)
{
    if (!m || !m->patch.rom_patch_offered) return;
    TalvikLauncherCSettings &s = m->settings;
    if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
        lm_copy(m->patch.rom_patch_status, "Select a patch file first.");
        return;
    }
    forget_patched_image(m);
    s.rom_patch_enabled = !s.rom_patch_enabled;
}

bool launcher_model_prepare_rom_patch(LauncherModel *m)
{
    if (!m) return true;
    TalvikLauncherCSettings &s = m->settings;
    if (!m->patch.rom_patch_offered || !s.rom_patch_enabled) {
        forget_patched_image(m);
        lm_copy(s.rom_patch_work, m->rom.rom_path);
        s.rom_patch_sha1[0] = '\0';
        s.rom_patch_tail[0] = '\0';
        return true;
    }
    PatchFiles f;
    if (!prepare_patched_image(m, f)) return false;

    char patch_sha1[41], patched_sha1[41];
    sha1_hex_of(f.patch, f.patch_size, patch_sha1);
    sha1_hex_of(f.patched, f.patched_size, patched_sha1);
    const char *expected = m->patch.rom_patch_expected_sha1;
    if (nonempty(expected) && !lps_streq_ci(expected, patched_sha1)) return fail(m, kOtherRelease);

    char name[kNameBuffer];
    if (!cache_name(m, patch_sha1, name, sizeof name)) return fail(m, kNameTooLong);
    if (const char *why = publish(name, f.patched, f.patched_size)) return fail(m, why);

    std::snprintf(s.rom_patch_tail, sizeof s.rom_patch_tail, "%08x",
                  static_cast<unsigned>(talvikui_crc32_compute(f.patched, f.patched_size)));
    lm_copy(m->patch.patched_rom_path, name);
    lm_copy(m->patch.patched_rom_sha1, patched_sha1);
    lm_copy(s.rom_patch_sha1, patched_sha1);
    lm_copy(s.rom_patch_work, m->rom.rom_path);
    lm_copy(m->patch.rom_patch_status, kPrepared);
    return true;
}

} // extern "C"
