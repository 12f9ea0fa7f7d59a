// The host's replay callbacks: the replay session reaches the save states, the pads, the memory
// cards, the settings, the digests and the OSD only through these, so that a replay recorded here
// can be checked anywhere. The settings text a replay carries is outside input on playback: every
// value is parsed as a number and only applied within the range the setting accepts.
//
// The state digests are this host's own until netplay's are built: the core digest covers the CPU
// registers and main RAM as the digests see it; the other three parts are 0 on both sides.
#include "host/replay_host.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/input_file.h"
#include "core/bios_hle.h"
#include "core/memory.h"
#include "core/psx_clock.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/psx_text.h"
#include "core/psx_video_timing.h"
#include "disc/cdrom.h"
#include "disc/crc32.h"
#include "disc/psx_sha256.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_tier_witness.h"
#include "gpu/gpu_render.h"
#include "host/host_settings.h"
#include "host/replay_frame_host.h"
#include "host/session_mods.h"
#include "host/session_runtime.h"
#include "host/session_services.h"
#include "input/host_input_needs.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "mods/mod_runtime_state.h"
#include "netplay/psx_netplay.h"
#include "states/psx_rewind.h"
#include "states/replay_file.h"
#include "states/replay_host.h"
#include "states/replay_identity.h"
#include "states/replay_session.h"
#include "states/savestate.h"
#include "ui/host_osd.h"


namespace {

// Answers the replay session's requests by calling the emulator's own subsystems. Settings travel
// as key=value lines: settings_text writes them, replay_settings_apply_text reads them back, and
// the same pair saves and restores the player's own settings around a playback. Starting a replay
// takes an overlay tier pin that outlives the call and is released once the session is idle. The
// executable and BIOS hashes are computed at most once per recorded pair of paths, under the
// replay identity mutex shared with the prefetch thread.
constexpr size_t kHashPieceBytes = 1u << 20;
constexpr u64 kExecutableCap = 1ull << 30;
constexpr u64 kBiosFileCap = 64ull << 20;
constexpr size_t kFingerprintMax = 200;
constexpr size_t kLowRamViewBytes = 16;
constexpr u32 kOverlayPinHolder = 0;
constexpr u16 kNothingHeld = 0xFFFF;
constexpr u8 kStickCentre = 0x80;

// `hashed` means the work was attempted, not that it succeeded; the two valid flags say which
// result may be used. A file that could not be read is therefore not tried again until a path is
// recorded anew.
struct ProductHashes {
    std::string exe_path, bios_path;
    bool hashed = false;
    char exe_sha256[65] = {};
    bool exe_valid = false;
    u32 bios_crc32 = 0;
    bool bios_valid = false;
};

// The environment is read on the first state digest and the answers kept, so the per-frame path
// does not look the variables up again.
struct DigestSwitches {
    int read = 0;
    bool none = false;  // PSX_REPLAY_NO_DIGESTS begins with "1"
    bool parts = false; // PSX_REPLAY_DIGEST_PARTS begins with "1"
};

ProductHashes s_hashes;
DigestSwitches s_digests;
bool s_pinned = false;
std::string s_saved_settings;
std::string s_disc_serial;
std::string s_game_title;
std::string s_fingerprint;
char s_export_dir[REPLAY_PATH_MAX] = {};
// The host frame's VBlank index; -1 until the first frame sets it, which keeps
// replay_host_at_power_on false before then.
s32 s_vblank = -1;
std::vector<u8> s_ram_view;

bool begins_with_one(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] == '1';
}

// Takes the replay's overlay tier pin; *took says whether this call took it.
bool pin(bool *took)
{
    *took = false;
    // Answers true without taking anything when the pin is already held or switched off, so
    // callers carry on but know there is nothing of theirs to undo.
    if (s_pinned || begins_with_one("PSX_REPLAY_NO_OVERLAY_PIN")) return true;
    if (!overlay_loader_tier_hold(kOverlayPinHolder)) return false;
    s_pinned = true;
    *took = true;
    return true;
}

// Safe to repeat: the flag keeps a second call from releasing a hold that was not taken.
void unpin()
{
    if (!s_pinned) return;
    s_pinned = false;
    overlay_loader_tier_release(kOverlayPinHolder);
}

// Reads an outside file in 1 MiB pieces; false unless it was read to its end.
template <typename Piece> bool read_whole(const std::string &path, u64 cap, Piece piece)
{
    const int fd = psx::open_input_file(path, cap, nullptr);
    if (fd < 0) return false;
    std::vector<u8> buffer(kHashPieceBytes);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        piece(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

void hash_executable()
{
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    s_hashes.exe_valid = !s_hashes.exe_path.empty() &&
                         read_whole(s_hashes.exe_path, kExecutableCap,
                                    [&](const u8 *data, size_t n) { psx_sha256_update(&ctx, data, n); });
    // A partly read file leaves the context unfinished and no text is written; exe_valid keeps the
    // old text from being used.
    if (!s_hashes.exe_valid) return;
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    // Each call writes two digits and a terminator that the next one overwrites, so 32 bytes
    // become 64 characters and the last terminator fills the 65th byte. A byte of 10 becomes "0a".
    for (int i = 0; i < 32; ++i) std::snprintf(s_hashes.exe_sha256 + 2 * i, 3, "%02x", digest[i]);
}

void hash_bios()
{
    u32 crc = 0xFFFFFFFFu;
    s_hashes.bios_valid = !s_hashes.bios_path.empty() &&
                          read_whole(s_hashes.bios_path, kBiosFileCap,
                                     [&](const u8 *data, size_t n) { crc = crc32_update(crc, data, n); });
    // The running value starts at all ones and is inverted at the end. With no file read this
    // stores 0, so bios_valid must be checked before the number is used.
    s_hashes.bios_crc32 = ~crc;
}

const char *renderer_name()
{
    switch (gr_backend()) {
    case 2: return "vulkan";
    case 1: return "opengl";
    default: return "software";
    }
}

void append(std::string &text, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &text, const char *format, ...)
{
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
}

// One line per setting that a replay carries. A key added here also needs a branch in
// apply_setting, or playback will note it as a difference and a restore will not bring it back.
std::string settings_text()
{
    std::string text;
    append(text, "cd_speed=%d\n", cdrom_get_speed());
    append(text, "cd_instant_rate=%d\n", cdrom_get_instant_rate());
    append(text, "turbo_loads=%d\n", g_turbo_loads_enabled ? 1 : 0);
    append(text, "turbo_load_wall=%d\n", static_cast<int>(g_turbo_load_wall_multiplier));
    append(text, "p1_connected=%d\n", sio_get_pad_connected(0) ? 1 : 0);
    append(text, "p1_config_capable=%d\n", sio_get_pad_config_capable(0) ? 1 : 0);
    append(text, "mods=%s\n", replay_mods_fingerprint());
    append(text, "cd_game_speed=%d\n", cdrom_get_game_speed());
    append(text, "auto_skip_fmv=%d\n", g_auto_skip_fmv ? 1 : 0);
    append(text, "idle_skip=%d\n", g_idle_skip_enabled ? 1 : 0);
    append(text, "p1_analog=%d\n", sio_get_pad_analog(0) ? 1 : 0);
    append(text, "p2_connected=%d\n", sio_get_pad_connected(1) ? 1 : 0);
    append(text, "p2_config_capable=%d\n", sio_get_pad_config_capable(1) ? 1 : 0);
    append(text, "p2_analog=%d\n", sio_get_pad_analog(1) ? 1 : 0);
    text += "game_entry_low_ram=kept\nlow_ram_stores=all\n";
    return text;
}

// Adds one name to a comma-separated list, such as "enabled mods, low_ram_stores". The buffer must
// already hold terminated text; a null or full one is left alone, and a name that does not fit is
// cut.
void note(char *differences, size_t size, const char *what)
{
    if (!differences || !size) return;
    const size_t used = std::strlen(differences);
    if (used + 1 >= size) return;
    std::snprintf(differences + used, size - used, "%s%s", used ? ", " : "", what);
}

void set_analog(int port, bool analog)
{
    // Setting the mode also centres the sticks, so a port already in the wanted mode is left
    // untouched.
    if ((sio_get_pad_analog(port) != 0) == analog) return;
    sio_set_pad_analog(port, analog ? 1 : 0, kStickCentre, kStickCentre, kStickCentre, kStickCentre);
}

// The keys whose value is an integer: every one of them is kept in a 32-bit int, and the drive
// knows no negative speed divisor (0 is instant mode).
bool integer_key(const std::string &key) { return key != "mods" && key != "game_entry_low_ram" && key != "low_ram_stores"; }

bool accepted_integer(const std::string &key, long long n)
{
    // A cd_speed of -1 is refused here, while the same value passes for a key such as
    // turbo_load_wall.
    const long long lowest = key == "cd_speed" || key == "cd_game_speed" ? 0 : INT32_MIN;
    return n >= lowest && n <= INT32_MAX;
}

// One key=value setting. An integer the setting cannot hold is refused and noted rather than
// applied: read into a narrower type it would become another value (4294967295 a divisor of -1).
void apply_setting(const std::string &key, const std::string &value, char *differences, size_t size)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good value look out of range.
    errno = 0;
    const long long n = std::strtoll(value.c_str(), nullptr, 10);
    if (integer_key(key) && (errno == ERANGE || !accepted_integer(key, n))) {
        note(differences, size, key.c_str());
        return;
    }
    const int v = static_cast<int>(n);
    if (key == "cd_speed" || key == "cd_game_speed") {
        if (key == "cd_speed")
            cdrom_set_speed(v);
        else
            cdrom_set_game_speed(v);
    } else if (key == "cd_instant_rate") {
        // A rate below 1 leaves the drive's current rate in place.
        if (n >= 1) cdrom_set_instant_rate(v);
    } else if (key == "turbo_loads") {
        g_turbo_loads_enabled = n != 0;
    } else if (key == "auto_skip_fmv") {
        g_auto_skip_fmv = n != 0;
    } else if (key == "idle_skip") {
        g_idle_skip_enabled = n != 0;
    } else if (key == "turbo_load_wall") {
        g_turbo_load_wall_multiplier = static_cast<s32>(v);
    } else if (key == "p1_connected" || key == "p2_connected") {
        // The second character of the key is the player's digit: '1' gives port 0 and '2' gives
        // port 1.
        sio_set_pad_connected(key[1] - '1', n != 0);
    } else if (key == "p1_config_capable" || key == "p2_config_capable") {
        sio_set_pad_config_capable(key[1] - '1', n != 0);
    } else if (key == "p1_analog" || key == "p2_analog") {
        set_analog(key[1] - '1', n != 0);
    } else if (key == "game_entry_low_ram") {
        if (value != "kept") memory_set_low_ram_view_old(1);
    } else if (key == "mods") {
        // Mods are compared and not switched: a replay made with another set still has its other
        // settings applied, and the mismatch is reported.
        if (value != replay_mods_fingerprint()) note(differences, size, "enabled mods");
    } else if (key == "low_ram_stores") {
        if (value != "all") note(differences, size, key.c_str());
    } else {
        // An unknown key changes nothing and is reported under its own name.
        note(differences, size, key.c_str());
    }
}

// The core digest's parts and the pc, then what each digest took.
void print_digest_parts(const CPUState &cpu, const long long us[4])
{
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(&cpu, &parts);
    std::printf("replay_digest_parts: cpu=%08x clock_irq=%08x timers=%08x ram=%08x dirty=%08x pc=%08x\n", parts.cpu,
                parts.irq, parts.timers, parts.ram, parts.dirty, cpu.pc);
    std::printf("replay_digest_us: core=%lld av=%lld aux=%lld ext=%lld\n", us[0], us[1], us[2], us[3]);
}

// Microseconds since *since, which moves on to now.
long long lap_micros(u64 *since)
{
    const u64 now = psx_monotonic_ns();
    const long long took = static_cast<long long>((now - *since) / 1000u);
    *since = now;
    return took;
}

} // namespace

extern "C" {

const char *replay_host_game_title(void) { return s_game_title.empty() ? nullptr : s_game_title.c_str(); }

// Whole nominal rates, not the exact video timing.
s32 replay_host_frame_rate(void) { return psx_video_timing_is_pal() ? 50 : 60; }

// Derives a replay's folder and base name from the path of save slot 0. For
// "/s/state_GAME_slot0.sav" the folder is "/s" and the base "replay_GAME". Answers 0 when there is
// no slot path, the name has another shape or a buffer is too small.
int replay_host_slot_base(char *folder, size_t folder_size, char *base, size_t base_size)
{
    char path[REPLAY_PATH_MAX];
    if (!savestate_slot_path(0, path, sizeof path)) return 0;
    const std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // The last "_slot" is taken, so a game name that contains the same text stays whole.
    const size_t slot = name.rfind("_slot");
    // 6 is the length of "state_". In "state_slot0" the marker starts at 5 and overlaps the
    // prefix, which leaves no room for a name, so it is refused.
    if (name.compare(0, 6, "state_") != 0 || slot == std::string::npos || slot < 6) return 0;
    const std::string stem = "replay_" + name.substr(6, slot - 6);
    // Both lengths are checked before either copy, so a refusal leaves both buffers as they were.
    if (dir.size() >= folder_size || stem.size() >= base_size) return 0;
    psx_copy_text(folder, folder_size, dir.c_str());
    psx_copy_text(base, base_size, stem.c_str());
    return 1;
}

void replay_host_osd(const char *text, u32 milliseconds)
{
    std::printf("replay_osd: %s\n", text ? text : "");
    std::fflush(stdout);
    host_osd_push(text, milliseconds);
}

// The first obstacle found gives the reason, so the order of the checks decides which message is
// shown when several apply. A scripted recording is let through while an input route owns the
// ports.
int replay_host_can_record(char *reason, size_t size)
{
    const char *why = nullptr;
    if (psx_netplay_active())
        why = "netplay is active";
    else if (input_route_session_recording())
        why = "a route is recording";
    else if (input_route_session_owns_ports() && !g_replay_scripted_record)
        why = "an input route is playing";
    else if (sio_get_multitap())
        why = "a multitap is attached";
    else if (psx_selfcheck_input_locked())
        why = "a deterministic self-check owns input";
    else if (!memcard_replay_supported())
        why = "extended memory cards are not supported by this replay format";
    else if (char path[REPLAY_PATH_MAX]; !savestate_slot_path(0, path, sizeof path))
        why = "save states are not available for this game";
    else if (psx_rewind_is_open())
        why = "rewind is open";
    if (why) {
        psx_copy_text(reason, size, why);
        return 0;
    }
    for (int port = 0; port < 2; ++port) {
        // Device 0 is the only kind accepted, in both ports. The message counts ports from 1, so
        // index 0 is reported as port 1.
        if (sio_get_port_device(port) == 0) continue;
        if (reason && size) std::snprintf(reason, size, "port %d needs a pad or the keyboard", port + 1);
        return 0;
    }
    return 1;
}

int replay_host_identity(InputRouteMeta *meta, char *reason, size_t size)
{
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return replay_identity_identity(meta, psx_bios_hle_enabled() ? 1 : 0, psx_bios_hle_boot_skip_enabled() ? 1 : 0,
                                    reason, size);
}

// The pin is taken before the anchor is requested and stays held after success, until
// replay_overlay_unpin_if_idle finds the session idle.
int replay_host_request_anchor(void)
{
    bool took = false;
    if (!pin(&took)) return 0;
    if (savestate_request_anchor()) return 1;
    // Only a pin taken by this call is given back; one held from before still belongs to the
    // replay that took it.
    if (took) unpin();
    return 0;
}

int replay_host_take_anchor(u8 **blob, size_t *size) { return savestate_take_anchor(blob, size); }

// Follows the same pin rule as replay_host_request_anchor. A 1 means the load was accepted; its
// outcome comes from replay_host_take_load_result.
int replay_host_load_anchor(const u8 *blob, size_t size)
{
    bool took = false;
    if (!pin(&took)) return 0;
    if (savestate_request_load_blob_quiet(blob, size)) return 1;
    if (took) unpin();
    return 0;
}

// 1 for a completed load, -1 for a failed one, 0 while there is nothing to report.
int replay_host_take_load_result(void)
{
    if (savestate_take_load_completed()) return 1;
    if (savestate_take_load_failed()) return -1;
    return 0;
}

void replay_host_settings_capture(char *out, size_t size) { psx_copy_text(out, size, settings_text().c_str()); }

void replay_host_settings_apply(const char *text, char *differences, size_t size)
{
    // Saved before anything changes, so that the restore has the player's values. A second apply
    // without a restore between them would save the first replay's settings instead.
    s_saved_settings = settings_text();
    memory_set_low_ram_view_old(1);
    replay_settings_apply_text(text, differences, size);
}

// The null buffer discards the differences, which note accepts.
void replay_host_settings_restore(void) { replay_settings_apply_text(s_saved_settings.c_str(), nullptr, 0); }

int replay_host_thumb(u32 *pixels)
{
    savestate_render_thumb(pixels);
    return 1;
}

// When the low RAM view is separate memory, the answer is a copy of main RAM with the view laid
// over its first 16 bytes. That copy is a snapshot, rebuilt on the next call, so the pointer
// should not be kept across frames.
const u8 *replay_host_ram(void)
{
    const u8 *view = memory_low_ram_view();
    if (view == g_psx_ram) return g_psx_ram;
    s_ram_view.assign(g_psx_ram, g_psx_ram + REPLAY_RAM_BYTES);
    std::memcpy(s_ram_view.data(), view, kLowRamViewBytes);
    return s_ram_view.data();
}

u64 replay_host_cycle(void) { return psx_get_cycle_count(); }

// Answers 0 and leaves the four outputs unwritten when there is no CPU state or digests are
// switched off, so the caller must check the result before using them.
int replay_host_state_digest(u32 *core, u32 *av, u32 *aux, u32 *ext)
{
    if (!s_digests.read) {
        s_digests.read = 1;
        s_digests.none = begins_with_one("PSX_REPLAY_NO_DIGESTS");
        s_digests.parts = begins_with_one("PSX_REPLAY_DIGEST_PARTS");
    }
    if (!s_replay_cpu || s_digests.none) return 0;
    long long us[4];
    // lap_micros moves this mark forward at each step, so every figure covers just the digest
    // computed before it.
    u64 since = psx_monotonic_ns();
    *core = netplay_core_digest(s_replay_cpu);
    us[0] = lap_micros(&since);
    *av = netplay_av_digest();
    us[1] = lap_micros(&since);
    *aux = netplay_aux_digest();
    us[2] = lap_micros(&since);
    *ext = netplay_baseline_ext_digest();
    us[3] = lap_micros(&since);
    if (s_digests.parts) print_digest_parts(*s_replay_cpu, us);
    return 1;
}

const char *replay_host_export_dir(void)
{
    const char *root = savestate_root_dir();
    const char *dir = savestate_dir();
    // The save root wins over the save state folder, and the current directory is used when both
    // are null or empty.
    const char *base = root && root[0] ? root : dir && dir[0] ? dir : ".";
    std::snprintf(s_export_dir, sizeof s_export_dir, "%s/replays", base);
    return s_export_dir;
}

const char *replay_host_disc_serial(void) { return s_disc_serial.empty() ? "replay" : s_disc_serial.c_str(); }

// True only during VBlank 0 of a start that loads no save slot. PSX_LOAD_SLOT counts when it is
// set at all, even to empty text.
int replay_host_at_power_on(void) { return s_vblank == 0 && !std::getenv("PSX_LOAD_SLOT") ? 1 : 0; }

void replay_host_power_on_begin(void)
{
    bool took = false;
    pin(&took);
}

// `images` must have room for two cards. The mask says which were filled: 3 for both, 2 for the
// second alone. No card at all is still a success, with a mask of 0.
int replay_host_cards_capture(u8 *images, u32 *mask)
{
    *mask = 0;
    for (int card = 0; card < 2; ++card)
        if (memcard_export_raw(card, images + static_cast<size_t>(card) * REPLAY_CARD_BYTES) == 0) *mask |= 1u << card;
    return 1;
}

// memcard_replay_begin answers 0 for success, the reverse of what the session expects, hence the
// comparison.
int replay_host_cards_install(const u8 *images, u32 mask) { return memcard_replay_begin(images, mask) == 0 ? 1 : 0; }

void replay_host_cards_restore(void) { memcard_replay_end(); }

// Describes the program that makes the recording, one key=value line per fact. A hash line is left
// out when its file could not be read, so a missing line means unknown and not zero.
void replay_host_product(char *out, size_t size)
{
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    // The prefetch thread hashes these files only for a start that asks for a replay; otherwise
    // the first call here reads both of them and takes that much longer.
    replay_product_hash_locked();
    std::string text;
    if (s_hashes.exe_valid) append(text, "exe_sha256=%s\n", s_hashes.exe_sha256);
    append(text, "codegen=%08x\n", overlay_loader_codegen_hash());
    if (s_hashes.bios_valid) append(text, "bios_crc32=%08x\n", s_hashes.bios_crc32);
    append(text, "renderer=%s\n", renderer_name());
    text += "platform=linux-x64\n";
    const char *seed = std::getenv("PSX_REPLAY_TEST_INPUT_SEED");
    if (seed && seed[0] && g_replay_scripted_record) append(text, "input_seed=%lu\n", std::strtoul(seed, nullptr, 10));
    psx_copy_text(out, size, text.c_str());
}

// The caller must hold replay_identity_mutex. This does not take it, because std::mutex is not
// recursive and a second lock on the same thread would hang.
void replay_product_hash_locked(void)
{
    if (s_hashes.hashed) return;
    s_hashes.hashed = true;
    hash_executable();
    hash_bios();
}

int replay_product_hashed_locked(void) { return s_hashes.hashed ? 1 : 0; }

void replay_record_executable(const char *path)
{
    // The first non-empty path wins and later calls are ignored, unlike replay_record_bios, where
    // the latest path replaces the old one.
    if (!s_hashes.exe_path.empty()) return;
    s_hashes.exe_path = path ? path : "";
    s_hashes.hashed = false;
}

const char *replay_recorded_executable(void) { return s_hashes.exe_path.c_str(); }

void replay_record_bios(const char *path)
{
    s_hashes.bios_path = path ? path : "";
    // One flag covers both files, so a new BIOS path makes the next request hash the executable
    // again as well.
    s_hashes.hashed = false;
    s_hashes.exe_valid = s_hashes.bios_valid = false;
}

const char *replay_recorded_bios(void) { return s_hashes.bios_path.c_str(); }

void replay_set_disc_serial(const char *serial) { s_disc_serial = serial ? serial : ""; }

void replay_set_game_title(const char *title) { s_game_title = title ? title : ""; }

// The pointer stays good until the next call, which rebuilds the string; "none" stands in for an
// empty fingerprint.
const char *replay_mods_fingerprint(void)
{
    s_fingerprint.clear();
    // Keeping only visible ASCII matters because the result becomes a line of the settings text,
    // where a newline would start another setting.
    for (const char c : QuillfernV4::mod_runtime_fingerprint())
        if (c >= 0x21 && c <= 0x7E && s_fingerprint.size() < kFingerprintMax) s_fingerprint += c;
    if (s_fingerprint.empty()) s_fingerprint = "none";
    return s_fingerprint.c_str();
}

void replay_settings_apply_text(const char *text, char *differences, size_t size)
{
    // note appends to what is there, so the list must start out as empty text.
    if (differences && size) differences[0] = '\0';
    const std::string all = text ? text : "";
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        // Steps over the newline: in "cd_speed=2\nidle_skip=1" the first line ends at 10 and the
        // next begins at 11. A last line without a newline sets start past the end, which stops
        // the loop.
        start = end + 1;
        const size_t eq = line.find('=');
        // Blank lines and lines without '=' are skipped unreported. The split is at the first '=',
        // so a value may contain more of them.
        if (eq == std::string::npos) continue;
        apply_setting(line.substr(0, eq), line.substr(eq + 1), differences, size);
    }
}

void replay_vblank_set(s32 vblank) { s_vblank = vblank; }

void replay_overlay_unpin_if_idle(void)
{
    // State 0 is idle. The check makes this harmless to call on any frame, since a replay in
    // progress keeps its pin.
    if (replay_session_state() == 0) unpin();
}

// Puts the replay's player 1 into port 0 and a neutral pad into port 1, so live input from a
// second player cannot disturb the replay.
void apply_replay_p1_to_sio(void)
{
    sio_set_pad_state_slot(1, kNothingHeld);
    sio_set_pad_sticks(1, kStickCentre, kStickCentre, kStickCentre, kStickCentre);
    const u32 s = g_replay_p1_sticks;
    sio_set_pad_state_slot(0, g_replay_p1_buttons);
    // The lowest byte goes first, matching pack_sticks: 0x00FF8080 gives 80, 80, FF, 00.
    sio_set_pad_sticks(0, static_cast<u8>(s), static_cast<u8>(s >> 8), static_cast<u8>(s >> 16), static_cast<u8>(s >> 24));
}

void replay_host_reset_for_tests(void)
{
    s_hashes = ProductHashes{};
    s_digests = DigestSwitches{};
    s_saved_settings.clear();
    s_vblank = -1;
    if (s_pinned) unpin();
}

} // extern "C"
