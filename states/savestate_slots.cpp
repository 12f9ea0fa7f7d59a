// Save-state configuration and slot files: where the files of a slot live (per BIOS, per disc,
// per mod content), reading and writing them, thumbnails, and the one-time move of files from
// before BIOS folders existed. Slot files are outside input: they are read within size caps and
// only as regular files, and replaced atomically so that a failed write keeps the old state.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "core/psx_le.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "netplay/psx_netplay.h"
#include "states/boot_state.h"
#include "states/savestate.h"
#include "states/savestate_internal.h"
#include "states/savestate_thumb_file.h"

namespace fs = std::filesystem;

namespace QuillfernV4::savestate {

// Shared configuration behind the slot files. savestate_configure fills in root, folder and
// identity values and has to run first, because build_slot_path refuses names until then. Disc and
// content scope have their own setters and survive a later savestate_configure. Paths are built
// from this struct at each call, so a changed scope takes effect with the next slot operation.
SaveStateConfig g_config;

namespace {

constexpr u64 kSlotFileMax = 16ull << 20;
constexpr u64 kResidencyMax = 64ull << 20;
// The marker's presence alone ends the migration; its moved and skipped counts are not read back
// here.
const char kMarkerName[] = ".pst_bios_isolated";

// Stops at one character, so "/" stays the root folder while "saves//" becomes "saves".
void trim_trailing_separators(char *path)
{
    size_t n = std::strlen(path);
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\'))
        path[--n] = '\0';
}

// stat follows symbolic links, so a link to a regular file counts. mtime may be null and is left
// untouched on failure.
bool regular_nonempty(const char *path, long long *mtime)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    if (mtime)
        *mtime = static_cast<long long>(st.st_mtime);
    return true;
}

// "state_" + eight hexadecimal digits + "_slot" + two digits + ".pst" and nothing else.
bool legacy_slot_name(const std::string &name)
{
    // The fixed offsets rest on the total of 25 characters: in "state_80010000_slot03.pst" the
    // digits start at 6, "_slot" at 14, the slot number at 19 and ".pst" at 21. Checking the size
    // first keeps the indexing below in range and excludes names with a disc or mods token.
    if (name.size() != 6 + 8 + 5 + 2 + 4 || name.compare(0, 6, "state_") != 0 || name.compare(14, 5, "_slot") != 0 ||
        name.compare(21, 4, ".pst") != 0)
        return false;
    // The cast matters because a negative char passed to isxdigit or isdigit is undefined
    // behaviour.
    for (size_t i = 6; i < 14; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return std::isdigit(static_cast<unsigned char>(name[19])) && std::isdigit(static_cast<unsigned char>(name[20]));
}

// An old slot file belongs to the open BIOS when its header names it.
bool made_by_openbios(const fs::path &file, u32 wordsum)
{
    // Only the first 12 bytes are needed: three little-endian words with the magic at 0, the
    // version at 4 and the BIOS word sum at 8. A word sum of 0 means none is known and matches no
    // file.
    std::string head;
    if (!wordsum || !psx::read_input_file_prefix(file, kSlotFileMax * 4, 12, head) || head.size() < 12)
        return false;
    const u8 *p = reinterpret_cast<const u8 *>(head.data());
    const u32 version = psx_le32_get(p + 4);
    return psx_le32_get(p) == BOOT_STATE_MAGIC && (version == 17 || version == 18) && psx_le32_get(p + 8) == wordsum;
}

// Moves old-style files from the root into a BIOS folder: "openbios" when the header carries this
// word sum, "scph1001" for the rest, including files whose header cannot be read.
void migrate_legacy_files(const char *root, u32 wordsum)
{
    const fs::path marker = fs::path(root) / kMarkerName;
    std::error_code ec;
    if (!root[0] || fs::exists(marker, ec))
        return;
    savestate_make_dirs(root);
    int moved = 0, skipped = 0;
    fs::directory_iterator it(root, ec);
    // The loop uses the non-throwing increment and ends on its error. Per-file errors go to
    // type_ec and mv instead, so one bad entry does not stop the scan.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (!legacy_slot_name(name) || !it->is_regular_file(type_ec))
            continue;
        const fs::path dir = fs::path(root) / (made_by_openbios(it->path(), wordsum) ? "openbios" : "scph1001");
        fs::create_directories(dir, type_ec);
        const fs::path target = dir / name;
        std::error_code mv;
        // POSIX rename replaces an existing target, so the existence test has to come first to
        // keep a state already in the BIOS folder. The comma expression then yields the error
        // rename left in mv; either case leaves the old file in the root and counts it as skipped.
        if (fs::exists(target, mv) || (fs::rename(it->path(), target, mv), mv)) {
            ++skipped;
            continue;
        }
        ++moved;
    }
    char text[96];
    std::snprintf(text, sizeof text, "quillfern-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written after the loop, so a run that is cut short is repeated at the next configure; files
    // already moved are no longer in the root and are not met again.
    psx::atomic_write_file(marker, text);
    if (moved || skipped)
        std::printf("quillfern: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root);
}

// Only counts and reports, changing no file. savestate_configure calls it only if a disc scope was
// set beforehand, since without one the names carry no disc token and such files are still found.
void report_files_without_disc(const char *dir)
{
    int count = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("state_", 0) == 0 && it->path().extension() == ".pst" && name.find("_disc") == std::string::npos)
            ++count;
    }
    if (count)
        std::printf("quillfern: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                    "says which disc they were taken on, so rename with the disc token to use one.\n",
                    count, dir);
}

bool write_thumb_file(const char *path, const u32 *pixels)
{
    std::string bytes(SAVESTATE_THUMB_FILE_BYTES, '\0');
    savestate_thumb_encode(pixels, reinterpret_cast<u8 *>(bytes.data()));
    return psx::atomic_write_through_link(path, bytes);
}

} // namespace

// The one place where slot file names are made. With entry pc 0x80010000, disc 2 and no mods, slot
// 3 gives "state_80010000_disc2_slot03.pst" and slot 12 "state_80010000_disc2_quick.pst". The disc
// is a parameter so that savestate_slot_disc can look for other discs' files without changing the
// scope.
bool build_slot_path(int slot, int disc, const char *ext, char *buffer, size_t size)
{
    // An invalid content scope blocks naming altogether. Its token is empty, so without this test
    // a rejected digest would share the files of a session without mods.
    if (!g_config.configured || !g_config.content_scope_valid || slot < 0 || slot > SAVESTATE_QUICK_SLOT || !buffer)
        return false;
    char disc_token[16] = "";
    if (disc > 0)
        std::snprintf(disc_token, sizeof disc_token, "_disc%d", disc);
    // An empty folder leaves out the separator, so the name is relative to the working directory
    // instead of landing in "/".
    const char *sep = g_config.dir[0] ? "/" : "";
    const int n = slot == SAVESTATE_QUICK_SLOT
                      ? std::snprintf(buffer, size, "%s%sstate_%08X%s%s_quick.%s", g_config.dir, sep,
                                      g_config.entry_pc, disc_token, g_config.content_token, ext)
                      : std::snprintf(buffer, size, "%s%sstate_%08X%s%s_slot%02d.%s", g_config.dir, sep,
                                      g_config.entry_pc, disc_token, g_config.content_token, slot, ext);
    // snprintf returns the length it wanted, so a cut name is reported as failure. The buffer may
    // then hold a partial path and must not be used.
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Also returns the content scope to valid with no token, and leaves slots unnameable until
// savestate_configure runs again.
void reset_config(void) { g_config = SaveStateConfig{}; }

} // namespace QuillfernV4::savestate

using namespace QuillfernV4::savestate;

void savestate_make_dirs(const char *path)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", path);
    trim_trailing_separators(buf);
    // Starting at 1 skips a leading separator and requires a non-empty path. "/a/b" creates "/a"
    // by ending the string at the second separator for a moment, restores it, and leaves "/a/b" to
    // the final mkdir.
    for (size_t i = 1; buf[i]; ++i) {
        if (buf[i] != '/' && buf[i] != '\\')
            continue;
        const char keep = buf[i];
        buf[i] = '\0';
        mkdir(buf, 0755);
        buf[i] = keep;
    }
    mkdir(buf, 0755);
}


void savestate_configure(const char *root_dir, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum)
{
    SaveStateConfig &c = g_config;
    c.bios_checksum = bios_checksum;
    c.entry_pc = entry_pc;
    c.openbios_wordsum = openbios_wordsum;
    std::snprintf(c.root, sizeof c.root, "%s", root_dir ? root_dir : "");
    trim_trailing_separators(c.root);
    std::snprintf(c.bios_token, sizeof c.bios_token, "%s", bios_token ? bios_token : "");
    c.dir[0] = '\0';
    c.configured = 1;
    // With no root, dir stays empty: no folder is created, nothing is migrated, and slot names are
    // relative.
    if (!c.root[0])
        return;
    // Without a BIOS token the files live directly in the root, so the migration, which would move
    // them into a BIOS folder, must not run.
    if (!c.bios_token[0]) {
        std::snprintf(c.dir, sizeof c.dir, "%s", c.root);
        savestate_make_dirs(c.dir);
        return;
    }
    migrate_legacy_files(c.root, openbios_wordsum);
    const int n = std::snprintf(c.dir, sizeof c.dir, "%s/%s", c.root, c.bios_token);
    // dir holds 511 characters and a terminator. A joined path that would be cut could name some
    // other folder, so the root itself is used instead.
    if (n < 0 || n > 511)
        std::snprintf(c.dir, sizeof c.dir, "%s", c.root);
    savestate_make_dirs(c.dir);
    if (c.disc_token[0])
        report_files_without_disc(c.dir);
}

int savestate_set_content_scope(const char *digest)
{
    SaveStateConfig &c = g_config;
    int valid = 1;
    char token[sizeof c.content_token] = "";
    if (digest && digest[0]) {
        // The length test comes first so that the loop reads 64 characters only from a string that
        // has them. "_mods_" plus 64 digits is 70 characters, which with the terminator fills the
        // 71-byte token exactly.
        valid = std::strlen(digest) == 64;
        for (int i = 0; valid && i < 64; ++i)
            valid = (digest[i] >= '0' && digest[i] <= '9') || (digest[i] >= 'a' && digest[i] <= 'f');
        if (valid)
            std::snprintf(token, sizeof token, "_mods_%s", digest);
    }
    // Requests are cancelled only on a real change, because a waiting save or load would otherwise
    // run against a different set of files. Setting the same digest again leaves them waiting.
    if (valid != c.content_scope_valid || std::strcmp(token, c.content_token) != 0) {
        c.content_scope_valid = valid;
        std::memcpy(c.content_token, token, sizeof token);
        savestate_cancel_pending();
    }
    return valid;
}

// The largest int has ten digits, so "_disc2147483647" and its terminator just fit the 16-byte
// token.
void savestate_set_disc_scope(int disc)
{
    g_config.disc_number = disc > 0 ? disc : 0;
    if (g_config.disc_number > 0)
        std::snprintf(g_config.disc_token, sizeof g_config.disc_token, "_disc%d", g_config.disc_number);
    else
        g_config.disc_token[0] = '\0';
}

int savestate_disc_scope(void) { return g_config.disc_number; }

// Replaces the whole list; a null pointer or a count of 0 empties it. Numbers of 0 or below are
// dropped, and at most eight are kept, in the order given.
void savestate_set_disc_roster(const int *discs, int count)
{
    g_config.disc_roster_count = 0;
    for (int i = 0; discs && i < count && g_config.disc_roster_count < 8; ++i)
        if (discs[i] > 0)
            g_config.disc_roster[g_config.disc_roster_count++] = discs[i];
}

void savestate_note_disc_mounted(int disc)
{
    // A session without a disc number keeps its names without a token, so a mount must not
    // introduce one. The rewind history is dropped either way.
    if (g_config.disc_number > 0 && disc > 0)
        savestate_set_disc_scope(disc);
    psx_rewind_discard_history();
}

void savestate_set_title_blocked(int flag)
{
    g_config.title_blocked = flag ? 1 : 0;
    // Blocking withdraws what is already waiting; unblocking does not bring it back.
    if (flag)
        savestate_cancel_pending();
}

int savestate_title_blocked(void) { return g_config.title_blocked; }
// This and the other string getters return g_config's own buffers, so the text changes under the
// caller at the next configure or reset.
const char *savestate_dir(void) { return g_config.dir; }
const char *savestate_root_dir(void) { return g_config.root; }
const char *savestate_bios_token(void) { return g_config.bios_token; }
u32 savestate_openbios_wordsum(void) { return g_config.openbios_wordsum; }

void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc)
{
    if (bios_checksum)
        *bios_checksum = g_config.bios_checksum;
    if (entry_pc)
        *entry_pc = g_config.entry_pc;
}

int savestate_slot_path(int slot, char *buffer, size_t size)
{
    return build_slot_path(slot, g_config.disc_number, "pst", buffer, size) ? 1 : 0;
}

// Finds the disc whose file stands for the slot: the current one if it has a state, otherwise the
// roster disc with the newest. With disc 1 current and files for disc 2 at time 100 and disc 3 at
// 200, the answer is 3. It returns 0 if nothing is found or no disc scope is set.
int savestate_slot_disc(int slot)
{
    const int current = g_config.disc_number;
    if (current <= 0)
        return 0;
    char path[1024];
    if (build_slot_path(slot, current, "pst", path, sizeof path) && regular_nonempty(path, nullptr))
        return current;
    // During netplay only the current disc's state counts.
    if (psx_netplay_active())
        return 0;
    int best = 0;
    long long best_time = 0;
    for (int i = 0; i < g_config.disc_roster_count; ++i) {
        const int disc = g_config.disc_roster[i];
        long long t = 0;
        if (disc == current || !build_slot_path(slot, disc, "pst", path, sizeof path) || !regular_nonempty(path, &t))
            continue;
        // The first file found is taken whatever its time; after that only a strictly newer one
        // wins, so equal times go to the disc listed earlier in the roster.
        if (!best || t > best_time) {
            best = disc;
            best_time = t;
        }
    }
    return best;
}

static int slot_file(int slot, char *path, size_t size)
{
    const int disc = savestate_slot_disc(slot);
    // A result of 0 falls back to the current scope, which is what lets slots without any disc
    // token be found.
    return build_slot_path(slot, disc ? disc : g_config.disc_number, "pst", path, size);
}

int savestate_slot_exists(int slot)
{
    char path[1024];
    return slot_file(slot, path, sizeof path) && regular_nonempty(path, nullptr);
}

int savestate_slot_mtime(int slot, long long *out_time)
{
    char path[1024];
    return slot_file(slot, path, sizeof path) && regular_nonempty(path, out_time);
}

// Looks only at the current disc's file, so it can fail for a slot that savestate_slot_exists
// reports because of another disc. On success the caller releases the buffer with free.
int savestate_read_slot(int slot, u8 **out, size_t *out_len)
{
    char path[1024];
    if (!out || !out_len || !savestate_slot_path(slot, path, sizeof path))
        return 0;
    *out = nullptr;
    *out_len = 0;
    std::string bytes;
    if (!psx::read_input_file(path, kSlotFileMax, bytes) || bytes.empty())
        return 0;
    *out = static_cast<u8 *>(std::malloc(bytes.size()));
    if (!*out)
        return 0;
    std::memcpy(*out, bytes.data(), bytes.size());
    *out_len = bytes.size();
    return 1;
}

// The slot is replaced atomically, through a symbolic link to the file it names: a failed write
// leaves the previous state in place.
int savestate_write_slot(int slot, const u8 *data, size_t len)
{
    if (!data || !len)
        return 0;
    char path[1024];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, g_config.dir, g_config.configured);
        return 0;
    }
    // The folder may have been removed since savestate_configure, so it is created again before
    // the write. An empty dir means relative names and must not reach savestate_make_dirs.
    if (g_config.dir[0])
        savestate_make_dirs(g_config.dir);
    std::string error;
    if (!psx::atomic_write_through_link(path, std::string_view(reinterpret_cast<const char *>(data), len), &error)) {
        std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path, error.c_str());
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int slot, char *reason, size_t reason_size)
{
    if (reason && reason_size)
        reason[0] = '\0';
    // Tested separately because the read below would fail as well and give "missing" as the
    // reason. A slot that cannot be named, such as under an invalid content scope, does report
    // "missing".
    if (!g_config.configured) {
        if (reason && reason_size)
            std::snprintf(reason, reason_size, "not_configured");
        return 0;
    }
    u8 *blob = nullptr;
    size_t len = 0;
    if (!savestate_read_slot(slot, &blob, &len)) {
        if (reason && reason_size)
            std::snprintf(reason, reason_size, "missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(blob, len, g_config.bios_checksum, g_config.entry_pc, reason, reason_size);
    std::free(blob);
    return ok;
}

// Picks one display pixel per thumbnail pixel without blending. At 320x240 the last column reads x
// = 127 * 320 / 128 = 317 and the last row y = 95 * 240 / 96 = 237, so the scaled position stays
// below the size. A disabled display gives opaque black. pixels must hold 128 * 96 entries.
void savestate_render_thumb(u32 *pixels)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const u32 w = info.width > 0 ? static_cast<u32>(info.width) : 320u;
    const u32 h = info.height > 0 ? static_cast<u32>(info.height) : 240u;
    for (u32 y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (u32 x = 0; x < SAVESTATE_THUMB_W; ++x)
            pixels[y * SAVESTATE_THUMB_W + x] =
                info.disabled ? 0xFF000000u
                              : (gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_W, y * h / SAVESTATE_THUMB_H) |
                                 0xFF000000u);
}

// Saves what the display shows at the time of the call, under the current disc's name. It creates
// no folder, so it relies on savestate_configure or savestate_write_slot having done that.
int savestate_capture_thumb(int slot)
{
    char path[1024];
    if (!build_slot_path(slot, g_config.disc_number, "thumb", path, sizeof path))
        return 0;
    u32 *pixels = static_cast<u32 *>(std::malloc(4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H));
    if (!pixels)
        return 0;
    savestate_render_thumb(pixels);
    const bool ok = write_thumb_file(path, pixels);
    std::free(pixels);
    return ok ? 1 : 0;
}

int savestate_read_thumb(int slot, u32 *pixels, int width, int height)
{
    char path[1024];
    if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H)
        return 0;
    // The disc is chosen by its ".pst" file, so the picture comes from the same disc that
    // savestate_slot_exists and savestate_slot_mtime answer for.
    const int disc = savestate_slot_disc(slot);
    if (!build_slot_path(slot, disc ? disc : g_config.disc_number, "thumb", path, sizeof path))
        return 0;
    std::string bytes;
    if (!psx::read_input_file(path, SAVESTATE_THUMB_FILE_BYTES, bytes))
        return 0;
    return savestate_thumb_decode(reinterpret_cast<const u8 *>(bytes.data()), bytes.size(), pixels);
}

// The residency file of a slot after its blob was written: the session's blob, or no file.
void savestate_write_residency(int slot)
{
    char path[1024];
    if (!build_slot_path(slot, g_config.disc_number, "hdres", path, sizeof path))
        return;
    u8 *blob = nullptr;
    size_t len = 0;
    if (!gpu_hd_textures_residency_save(&blob, &len) || !blob || !len) {
        std::free(blob);
        // A file left from an earlier save in this slot would otherwise be loaded together with
        // the new state.
        std::remove(path);
        return;
    }
    // A failed atomic write keeps the old file, which no longer belongs to the state just saved,
    // so it is removed here too.
    if (!psx::atomic_write_through_link(path, std::string_view(reinterpret_cast<const char *>(blob), len)))
        std::remove(path);
    std::free(blob);
}

// An absent or empty file is normal and passes silently. A rejected blob is only logged, and as
// nothing is returned, the caller's load does not depend on it.
void savestate_restore_residency(int slot)
{
    char path[1024];
    if (!build_slot_path(slot, g_config.disc_number, "hdres", path, sizeof path))
        return;
    std::string bytes;
    if (!psx::read_input_file(path, kResidencyMax, bytes) || bytes.empty())
        return;
    if (!gpu_hd_textures_residency_load(reinterpret_cast<const u8 *>(bytes.data()), bytes.size()))
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     slot);
}
