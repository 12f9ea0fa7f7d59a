// Choosing the image the game runs from: the selection itself with its roster slot, the disc
// verifier's verdict and the cartridge check, multi-disc sets, START FROM, and the texts that tell
// the player what the image is.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/talvikui_checksum.h"

namespace {

// One less than the 512 bytes of lm_path_key's output, leaving room for the terminator; kStemMax
// pairs with the 128 bytes of lm_path_stem in the same way.
constexpr size_t kPathMax = 511;
constexpr size_t kStemMax = 127;
constexpr size_t kRequirementCap = 640;
constexpr size_t kTokenCap = 24;
// Room for any int: "-2147483648" is 11 characters plus the terminator. kTokenCap adds enough for
// "disc" and a space before it.
constexpr size_t kNumberCap = 12;
constexpr size_t kNoteCap = 256;
constexpr size_t kHeadlineCap = 64;
constexpr std::uint64_t kBytesPerMegabyte = 1024 * 1024;
constexpr std::uint64_t kBytesPerMegabit = 1024 * 1024 / 8;
// A copier tool put 512 bytes before some dumps, which makes their size 512 above a kilobyte.
constexpr size_t kCopierHeader = 512;
constexpr size_t kNesHeader = 16;
// Families without a verifier of their own still show a disc as identified.
constexpr const char *kPlaceholderSerial = "UNVERIFIED";

bool nonempty(const char *text) { return text && text[0]; }

// Where the extension of the last component begins (its end when it has none).
const char *extension_start(const char *component)
{
    // A dot that opens the name is not taken as an extension, so ".cue" keeps its whole name as
    // stem, while "game.v1.cue" loses just ".cue".
    const char *dot = std::strrchr(component, '.');
    return dot && dot != component ? dot : component + std::strlen(component);
}

bool is_cartridge_system(const LauncherModel *m) { return m->media.system && m->media.system->cartridge; }

const char *media_noun(const LauncherModel *m) { return nonempty(m->media.media_noun) ? m->media.media_noun : "ROM"; }

const char *game_title(const LauncherModel *m) { return nonempty(m->game.title) ? m->game.title : "This game"; }

bool valid_disc(const LauncherModel *m, int disc) { return disc >= 0 && disc < m->roster.disc_count; }

void to_lower_hex(const u8 *bytes, size_t count, char *out)
{
    // The output needs 2 * count + 1 bytes: 65 for a SHA-256 digest.
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
}

// ---- The file's size ----

void clear_report(LauncherModel *m)
{
    // Runs after rom_loaded and rom_path are set, because the file name is taken from them.
    // Dropping the patched path makes launcher_model_effective_rom_path fall back to the newly
    // chosen image until it is patched again.
    LauncherRomReport &r = m->rom;
    r.rom_sha1[0] = '\0';
    m->patch.patched_rom_path[0] = '\0';
    m->patch.patched_rom_sha1[0] = '\0';
    lm_copy(r.rom_file_name, r.rom_loaded ? lm_last_component(r.rom_path) : "(none)");
    r.rom_size_text[0] = '\0';
    r.rom_crc_match = r.rom_sha256_match = r.rom_sha1_match = false;
    r.rom_state = 0;
    r.rom_sha256[0] = '\0';
    r.rom_crc32[0] = '\0';
    r.rom_identified_as[0] = '\0';
    r.rom_detail[0] = '\0';
}

void set_size_text(LauncherRomReport &r, std::uint64_t size)
{
    // The megabits are whole and rounded down, at 131072 bytes each: 3145728 bytes give "3.00 MB
    // (24 Mbit)", and 700000 bytes give "0.67 MB (5 Mbit)".
    std::snprintf(r.rom_size_text, sizeof r.rom_size_text, "%.2f MB (%ld Mbit)",
                  static_cast<double>(size) / static_cast<double>(kBytesPerMegabyte),
                  static_cast<long>(size / kBytesPerMegabit));
}

void set_unreadable(LauncherRomReport &r, const char *why)
{
    r.rom_state = 6;
    lm_copy(r.rom_detail, why);
}

// A cartridge is read whole and judged; a disc is only measured (its verifier reads it).
void measure_and_check(LauncherModel *m)
{
    LauncherRomReport &r = m->rom;
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(r.rom_path, UINT64_MAX, &size);
    // The descriptor was needed just for the size. When the open fails or the size is 0 the size
    // text stays empty, which launcher_model_set_rom turns into the "--" that blocks a launch.
    if (fd >= 0) ::close(fd);
    if (fd >= 0 && size > 0) set_size_text(r, size);
    if (!is_cartridge_system(m)) return;
    if (fd < 0 || size == 0) {
        set_unreadable(r, fd < 0 ? "This file could not be opened. It may have been moved or deleted."
                                 : "This file is empty.");
        return;
    }
    unsigned char *bytes = nullptr;
    size_t count = 0;
    if (!lm_read_whole_file(r.rom_path, &bytes, &count)) {
        set_unreadable(r, "This file could not be read.");
        return;
    }
    lm_check_cart_image(m, bytes, count);
    // The bytes are gone after this, so the check has to copy whatever it wants to keep into the
    // model.
    std::free(bytes);
}

// ---- The roster slot ----

int unique_stem_match(const LauncherModel *m, const char *stem)
{
    int found = -1;
    char slot_stem[kStemMax + 1];
    for (int i = 0; i < m->roster.disc_count; ++i) {
        if (!lm_path_stem(lm_disc_effective_path(m, i), slot_stem) || std::strcmp(slot_stem, stem) != 0) continue;
        // Two slots with the same stem make the name ambiguous, and no slot is better than a wrong
        // one. This happens with sets kept as "disc1/game.bin" and "disc2/game.bin".
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

int slot_of_path(const LauncherModel *m, const char *path)
{
    // The full path without its extension is tried first, so "/games/a.cue" finds the slot holding
    // "/games/a.bin". Only when no slot has that key does the bare file name decide, which
    // recognises a set that was moved to another folder.
    char key[kPathMax + 1], slot_key[kPathMax + 1];
    if (lm_path_key(path, key))
        for (int i = 0; i < m->roster.disc_count; ++i)
            if (lm_path_key(lm_disc_effective_path(m, i), slot_key) && std::strcmp(slot_key, key) == 0) return i;
    char stem[kStemMax + 1];
    return lm_path_stem(path, stem) ? unique_stem_match(m, stem) : -1;
}

// The chosen path as given: one too long to keep whole has no key, so its cut copy cannot stand for
// another file's.
void place_in_roster(LauncherModel *m, const char *chosen)
{
    LauncherDiscRoster &roster = m->roster;
    if (roster.disc_count <= 0) {
        roster.disc_selected = -1;
        m->settings.selected_disc = 0;
        return;
    }
    // A path that matches no slot replaces the one in the selected slot, so the selection has to
    // be a valid index before the lookup.
    if (!valid_disc(m, roster.disc_selected)) roster.disc_selected = 0;
    const int slot = slot_of_path(m, chosen);
    if (slot >= 0) roster.disc_selected = slot;
    // Clearing the image leaves the slot's stored path alone, so the roster still knows where that
    // disc was.
    if (m->rom.rom_loaded) lm_copy(roster.disc_paths[roster.disc_selected], m->rom.rom_path);
    // The settings keep the disc's number, not its slot index; 0 stands for a game without a
    // roster.
    m->settings.selected_disc = launcher_model_disc_number(m, roster.disc_selected);
}

// ---- The disc verifier ----

void clear_verdict(LauncherDiscVerdict &v)
{
    v.disc_serial[0] = v.disc_region[0] = '\0';
    v.disc_identified = false;
    v.disc_verdict = 0;
    v.disc_track_count = 0;
    v.netplay_disc_ok = 0;
    v.netplay_fp[0] = v.disc_message[0] = v.expected_serial[0] = '\0';
    v.serial_match = 0;
}

void adopt_verdict(LauncherModel *m, const TalvikLauncherCDiscVerify &answer)
{
    // A regional pick ends this launcher session: regional_handoff closes the mods gate, and a
    // nonzero exit_request keeps launcher_model_launch_due from firing. clear_verdict does not
    // take either of them back.
    if (answer.regional_pick) {
        m->game.regional_handoff = true;
        m->views.exit_request = 2;
    }
    LauncherDiscVerdict &v = m->verdict;
    lm_copy(v.disc_serial, answer.serial);
    lm_copy(v.disc_region, answer.region);
    v.disc_identified = answer.identified != 0;
    v.disc_verdict = answer.verdict;
    v.disc_track_count = answer.track_count;
    v.netplay_disc_ok = answer.netplay_disc_ok;
    lm_copy(v.netplay_fp, answer.netplay_fp);
    lm_copy(v.disc_message, answer.message);
    v.serial_match = answer.serial_match;
    lm_copy(v.expected_serial, answer.expected_serial);
}

// The verifier's own fields only: whether the disc is locked and the note already revealed stay.
void run_verify(LauncherModel *m)
{
    LauncherDiscVerdict &v = m->verdict;
    // Cleared before asking, so an image without an answer cannot keep the verdict of the one
    // chosen before it.
    clear_verdict(v);
    if (m->game.disc_verify && m->rom.rom_loaded) {
        TalvikLauncherCDiscVerify answer{};
        // A return of 0 means no judgement was made, and the answer is then ignored whatever it
        // holds.
        if (m->game.disc_verify(m->rom.rom_path, &answer) != 0) {
            adopt_verdict(m, answer);
            return;
        }
    }
    // The PS1's verifier is the game's: a disc it could not judge stays unchecked.
    if (!m->rom.rom_loaded || lm_is_psx_profile(m)) return;
    // This pass rests on no check of the contents: outside the PS1 profile, a loaded image that
    // got no answer receives verdict 1. netplay_disc_ok stays 0, which does no harm there because
    // launcher_model_netplay_disc_ok returns before reading it.
    lm_copy(v.disc_serial, kPlaceholderSerial);
    lm_copy(v.disc_region, nonempty(m->game.region_label) ? m->game.region_label : "NTSC-U");
    v.disc_identified = true;
    v.disc_verdict = 1;
}

// ---- the cartridge check ----

const char *archive_kind(const unsigned char *b, size_t n)
{
    // Each signature is compared after a length test, so a file of a few bytes is not read past
    // its end.
    if (n >= 4 && b[0] == 'P' && b[1] == 'K' &&
        ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)))
        return "ZIP";
    static const unsigned char k7z[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (n >= sizeof k7z && std::memcmp(b, k7z, sizeof k7z) == 0) return "7-Zip";
    static const unsigned char kRar[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
    if (n >= sizeof kRar && std::memcmp(b, kRar, sizeof kRar) == 0) return "RAR";
    if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return "gzip";
    return nullptr;
}

// SHA-256 is kept both raw and as text because the game's SHA-256 list holds raw bytes, while its
// SHA-1 list and the fingerprint records hold hex text.
struct CartDigests {
    u32 crc = 0;
    u8 sha256[32] = {};
    char sha256_hex[65] = {};
    char sha1_hex[41] = {};
    char crc_hex[9] = {};
};

CartDigests digests_of(const unsigned char *data, size_t size)
{
    CartDigests d;
    d.crc = talvikui_crc32_compute(data, size);
    talvikui_sha256_compute(data, size, d.sha256);
    to_lower_hex(d.sha256, sizeof d.sha256, d.sha256_hex);
    u8 sha1[20];
    talvikui_sha1_compute(data, size, sha1);
    talvikui_sha1_hex(sha1, d.sha1_hex);
    std::snprintf(d.crc_hex, sizeof d.crc_hex, "%08X", static_cast<unsigned>(d.crc));
    return d;
}

bool sha256_listed(const LauncherMediaRequirements &r, const u8 digest[32])
{
    for (u64 i = 0; r.rom_sha256_list && i < r.rom_sha256_count; ++i)
        if (std::memcmp(r.rom_sha256_list[i], digest, 32) == 0) return true;
    return false;
}

bool sha1_listed(const LauncherMediaRequirements &r, const char *hex)
{
    for (u64 i = 0; r.rom_sha1_list && i < r.rom_sha1_count; ++i)
        if (r.rom_sha1_list[i] && lps_streq_ci(r.rom_sha1_list[i], hex)) return true;
    return false;
}

// Every digest the record gives matches, and it gives at least one.
bool record_matches(const TalvikLauncherCRomFingerprint &f, const CartDigests &d)
{
    const struct {
        const char *given, *computed;
    } pairs[] = {{f.sha256_hex, d.sha256_hex}, {f.sha1_hex, d.sha1_hex}, {f.crc32_hex, d.crc_hex}};
    bool any = false;
    for (const auto &p : pairs) {
        // A digest the record leaves out is skipped, but a given one that differs rejects the
        // record even if the others match. A record with no digests at all would otherwise match
        // every file, hence the any flag.
        if (!nonempty(p.given)) continue;
        if (!lps_streq_ci(p.given, p.computed)) return false;
        any = true;
    }
    return any;
}

// The first matching record, unless a later matching one is accepted and the first is not.
const TalvikLauncherCRomFingerprint *matching_record(const LauncherMediaRequirements &r, const CartDigests &d)
{
    const TalvikLauncherCRomFingerprint *winner = nullptr;
    for (int i = 0; r.rom_fingerprints && i < r.rom_fingerprint_count; ++i) {
        const TalvikLauncherCRomFingerprint &f = r.rom_fingerprints[i];
        if (!record_matches(f, d)) continue;
        if (!winner) winner = &f;
        else if (!winner->accepted && f.accepted) return &f;
    }
    return winner;
}

bool any_accepted_record(const LauncherMediaRequirements &r)
{
    for (int i = 0; r.rom_fingerprints && i < r.rom_fingerprint_count; ++i)
        if (r.rom_fingerprints[i].accepted) return true;
    return false;
}

// Every expectation the game gives is met, and it gives at least one.
bool expectations_met(const LauncherMediaRequirements &r, const LauncherRomReport &rom)
{
    // The counts decide what is expected, not the lists: a game that gives a CRC32 and a SHA-1
    // needs both, and a match on the CRC32 alone is not enough.
    const bool crc = r.rom_crc32_known != 0, sha256 = r.rom_sha256_count > 0, sha1 = r.rom_sha1_count > 0;
    if (!crc && !sha256 && !sha1) return false;
    return (!crc || rom.rom_crc_match) && (!sha256 || rom.rom_sha256_match) && (!sha1 || rom.rom_sha1_match);
}

void explain_wrong_image(LauncherModel *m, const TalvikLauncherCRomFingerprint *record, const unsigned char *data,
                         size_t size)
{
    LauncherRomReport &rom = m->rom;
    char requirement[kRequirementCap];
    lm_rom_requirement(m, requirement, sizeof requirement);
    // lm_check_cart_image has already dealt with accepted records, so a record here names a known
    // image that this game cannot use (state 3). Without one the image is unknown (state 4), and
    // the game's own identify callback may still put a name to it.
    if (record) {
        rom.rom_state = 3;
        std::snprintf(rom.rom_detail, sizeof rom.rom_detail, "This is %s. %s needs %s.",
                      nonempty(record->name) ? record->name : "a different ROM", game_title(m), requirement);
        if (nonempty(record->note)) lm_appendf(rom.rom_detail, sizeof rom.rom_detail, " %s", record->note);
    } else {
        rom.rom_state = 4;
        char name[sizeof rom.rom_identified_as] = {};
        const LauncherMediaRequirements &r = m->media;
        if (r.rom_identify && r.rom_identify(r.rom_identify_ctx, data, size, name, sizeof name) && name[0]) {
            // The callback fills the buffer itself, so the end is forced before the name is used
            // as a string.
            name[sizeof name - 1] = '\0';
            std::snprintf(rom.rom_detail, sizeof rom.rom_detail, "This file matches no known dump. %s %s needs %s.",
                          name, game_title(m), requirement);
        } else {
            std::snprintf(rom.rom_detail, sizeof rom.rom_detail,
                          "This file matches no known dump: it may be another revision or region, a hack, a "
                          "translation or a bad dump. %s needs %s.",
                          game_title(m), requirement);
        }
    }
    if (nonempty(m->media.rom_wrong_note))
        lm_appendf(rom.rom_detail, sizeof rom.rom_detail, " %s", m->media.rom_wrong_note);
}

// ---- multi-disc sets ----

// The anchor's path with every "disc 1" (in the path's own letters, not followed by a digit) made
// "disc N"; empty when the token does not occur or the result would be too long.
std::string sibling_path(const char *anchor, const char *word, const char *separator, int from, int to)
{
    // With "disc", a space, 1 and 2, "/Disc 1/Game (Disc 1).cue" becomes "/Disc 2/Game (Disc
    // 2).cue": folders change along with the file name. "Disc 10" stays as it is because a digit
    // follows the token. The word must be passed in lower case, since the path's letters are
    // lowered before they are compared.
    char token[kTokenCap], number[kNumberCap];
    std::snprintf(token, sizeof token, "%s%s%d", word, separator, from);
    std::snprintf(number, sizeof number, "%d", to);
    const size_t token_length = std::strlen(token), word_length = std::strlen(word);
    std::string result;
    bool found = false;
    for (const char *p = anchor; *p;) {
        size_t i = 0;
        while (i < token_length && p[i] && lm_ascii_lower(p[i]) == token[i]) ++i;
        const bool digit_follows = i == token_length && p[i] >= '0' && p[i] <= '9';
        if (i < token_length || digit_follows) {
            result += *p++;
            continue;
        }
        // The word is copied from the path and not from the token, which keeps "DISC" or "Disc" as
        // written; that matters where file names are case-sensitive.
        result.append(p, word_length);
        result += separator;
        result += number;
        p += token_length;
        found = true;
    }
    return found && result.size() <= kPathMax ? result : std::string();
}

bool fill_from_anchor(LauncherModel *m, int slot, const char *anchor, int anchor_number)
{
    // Tried in the order "disc 1", "disc1", "cd 1", "cd1", and the first candidate that opens is
    // taken. A name that is merely well formed is not stored.
    static const char *const kWords[] = {"disc", "cd"};
    static const char *const kSeparators[] = {" ", ""};
    const int number = launcher_model_disc_number(m, slot);
    for (const char *word : kWords)
        for (const char *separator : kSeparators) {
            const std::string candidate = sibling_path(anchor, word, separator, anchor_number, number);
            if (candidate.empty() || !lm_file_opens(candidate.c_str())) continue;
            // Going through the public setter also reloads the image when this slot is the
            // selected one.
            launcher_model_set_disc_path(m, slot, candidate.c_str());
            return true;
        }
    return false;
}

// ---- texts ----

// The note that the disc belongs to another build; false when there is none.
bool serial_note(const LauncherModel *m, char *buffer, size_t size)
{
    const LauncherDiscVerdict &v = m->verdict;
    // 2 is the mismatch value of serial_match; other values give no note. With neither serial
    // known there is nothing to tell, so that case gives none either.
    if (!m->rom.rom_loaded || v.serial_match != 2) return false;
    const bool serial = v.disc_serial[0] != '\0', expected = v.expected_serial[0] != '\0';
    if (!serial && !expected) return false;
    if (!serial) std::snprintf(buffer, size, "No serial was found on this disc. This build needs %s.", v.expected_serial);
    else if (expected)
        std::snprintf(buffer, size, "This disc is %s. This build needs %s.", v.disc_serial, v.expected_serial);
    else std::snprintf(buffer, size, "This disc is %s. This build is made for another disc.", v.disc_serial);
    return true;
}

void describe_record(char *out, size_t size, const TalvikLauncherCRomFingerprint &f)
{
    lm_appendf(out, size, "%s", nonempty(f.name) ? f.name : "the supported ROM");
    // One digest is enough to find the right dump, so the strongest one given is shown. The text
    // is appended, which lets lm_rom_requirement join several records with " or ".
    if (nonempty(f.sha256_hex)) lm_appendf(out, size, " (SHA-256 %s)", f.sha256_hex);
    else if (nonempty(f.sha1_hex)) lm_appendf(out, size, " (SHA-1 %s)", f.sha1_hex);
    else if (nonempty(f.crc32_hex)) lm_appendf(out, size, " (CRC32 %s)", f.crc32_hex);
}

} // namespace

bool lm_path_key(const char *path, char out[512])
{
    out[0] = '\0';
    // Looking one byte past the limit tells a path of exactly 511 characters, which is kept, from
    // a longer one, which is refused instead of cut.
    const size_t length = path ? strnlen(path, kPathMax + 1) : 0;
    if (length == 0 || length > kPathMax) return false;
    // The subtraction relies on lm_last_component returning a pointer into path itself. Letter
    // case is kept in the key, unlike in the stem.
    const size_t end = static_cast<size_t>(extension_start(lm_last_component(path)) - path);
    for (size_t i = 0; i < end; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    out[end] = '\0';
    return end > 0;
}

bool lm_path_stem(const char *path, char out[128])
{
    out[0] = '\0';
    if (!path) return false;
    const char *component = lm_last_component(path);
    // Lowering the letters and dropping the extension make "GAME.CUE" and "game.bin" the same
    // stem. Stems are cut at 127 characters, and a path that ends in its folder has none and gives
    // false.
    const size_t length = std::min(static_cast<size_t>(extension_start(component) - component), kStemMax);
    for (size_t i = 0; i < length; ++i) out[i] = lm_ascii_lower(component[i]);
    out[length] = '\0';
    return length > 0;
}

void lm_rom_requirement(const LauncherModel *m, char *out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = '\0';
    size = std::min(size, kRequirementCap);
    const LauncherMediaRequirements &r = m->media;
    // Accepted records come first and are all listed. Without them a single digest is named,
    // SHA-256 before SHA-1 before CRC32. The text stays empty when the game gives nothing to
    // compare with, and launcher_model_rom_report then leaves out its "Required" line.
    if (any_accepted_record(r)) {
        bool first = true;
        for (int i = 0; i < r.rom_fingerprint_count; ++i) {
            if (!r.rom_fingerprints[i].accepted) continue;
            if (!first) lm_appendf(out, size, " or ");
            describe_record(out, size, r.rom_fingerprints[i]);
            first = false;
        }
    } else if (r.rom_sha256_list && r.rom_sha256_count > 0) {
        char hex[65];
        to_lower_hex(r.rom_sha256_list[0], 32, hex);
        std::snprintf(out, size, "the ROM it was built from (SHA-256 %s)", hex);
    } else if (r.rom_sha1_list && r.rom_sha1_count > 0 && nonempty(r.rom_sha1_list[0])) {
        std::snprintf(out, size, "the ROM it was built from (SHA-1 %s)", r.rom_sha1_list[0]);
    } else if (r.rom_crc32_known) {
        std::snprintf(out, size, "the ROM it was built from (CRC32 %08X)", static_cast<unsigned>(r.rom_crc32));
    }
}

void lm_check_cart_image(LauncherModel *m, const unsigned char *bytes, size_t size)
{
    const unsigned char *data = bytes;
    size_t count = size;
    // Digests are taken without the added header, since it is not part of the cartridge. A file of
    // 524800 bytes leaves 512 over a multiple of 1024, so its last 524288 bytes are hashed. A NES
    // image of 40976 bytes is hashed from byte 16, as 40960 bytes.
    if (count % 1024 == kCopierHeader) {
        data += kCopierHeader;
        count -= kCopierHeader;
    } else if (count >= kNesHeader && std::memcmp(data, "NES\x1A", 4) == 0) {
        data += kNesHeader;
        count -= kNesHeader;
    }
    const CartDigests d = digests_of(data, count);
    LauncherRomReport &rom = m->rom;
    lm_copy(rom.rom_crc32, d.crc_hex);
    lm_copy(rom.rom_sha256, d.sha256_hex);
    lm_copy(rom.rom_sha1, d.sha1_hex);
    const LauncherMediaRequirements &r = m->media;
    rom.rom_crc_match = r.rom_crc32_known && d.crc == r.rom_crc32;
    rom.rom_sha256_match = sha256_listed(r, d.sha256);
    rom.rom_sha1_match = sha1_listed(r, d.sha1_hex);
    const TalvikLauncherCRomFingerprint *record = matching_record(r, d);
    lm_copy(rom.rom_identified_as, record ? record->name : "");

    // Looks at the file as it was read, because a signature sits at its very start and the header
    // step may have moved data past it.
    const char *archive = archive_kind(bytes, size);
    const bool expectations = r.rom_crc32_known || r.rom_sha256_count > 0 || r.rom_sha1_count > 0;
    // The order matters. Met expectations win over any record. The archive test comes before the
    // "nothing to compare with" case, so a ZIP is explained even for a game without fingerprints,
    // but a file that matches a record is not called an archive. What is left failed a comparison
    // the game asked for.
    if (expectations_met(r, rom)) {
        rom.rom_state = 1;
    } else if (!record && archive) {
        rom.rom_state = 5;
        std::snprintf(rom.rom_detail, sizeof rom.rom_detail,
                      "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                      archive, media_noun(m), media_noun(m));
    } else if (record && record->accepted) {
        rom.rom_state = 1;
    } else if (!expectations && !any_accepted_record(r)) {
        rom.rom_state = 2;
    } else {
        explain_wrong_image(m, record, data, count);
    }
}

void lm_verify_disc(LauncherModel *m)
{
    if (m) run_verify(m);
}

extern "C" {

void launcher_model_set_rom(LauncherModel *m, const char *path)
{
    if (!m) return;
    LauncherRomReport &r = m->rom;
    char chosen[kPathMax + 1];
    lm_copy(chosen, path);
    // A locked disc may be chosen again, which repeats its checks, but it can be neither replaced
    // nor cleared.
    if (m->verdict.disc_locked && (!path || std::strcmp(chosen, r.rom_path) != 0)) return;
    // Worked out before rom_path is overwritten below, as it compares the new choice with the
    // current one.
    const bool reselects_refused = path && r.rom_loaded && m->game.setup_disc_refused && std::strcmp(chosen, r.rom_path) == 0;
    m->job.job_error[0] = '\0';
    m->verdict.disc_note_shown[0] = '\0';
    m->verdict.disc_note_reveal = 0;
    r.rom_loaded = chosen[0] != '\0';
    lm_copy(r.rom_path, chosen);
    clear_report(m);
    if (r.rom_loaded) measure_and_check(m);
    if (!r.rom_size_text[0]) lm_copy(r.rom_size_text, "--");
    // Gets the path as passed, not the copy cut to 511 characters, so that lm_path_key can refuse
    // one that is too long.
    place_in_roster(m, path ? path : "");
    if (!is_cartridge_system(m)) run_verify(m);
    // The refusal lasts only while the same image is chosen again and still gets verdict 3;
    // another image starts without it.
    m->game.setup_disc_refused = reselects_refused && m->verdict.disc_verdict == 3;
    LauncherGameProfile &g = m->game;
    // rom_crc_match was reset by clear_report and is set again by the cartridge check alone, so a
    // disc image does not get this offer.
    g.msu1_patch_offered =
        g.msu1_offered && nonempty(g.msu1_patch_path) && r.rom_loaded && r.rom_crc_match && !g.msu1_patch_done;
    if (m->media.bios_applies && g.bios_verify_with_rom) launcher_model_refresh_bios_status(m);
}

void launcher_model_select_disc(LauncherModel *m, int disc)
{
    if (!m || !valid_disc(m, disc) || disc == m->roster.disc_selected) return;
    // The slot must change before launcher_model_set_rom runs, because place_in_roster writes the
    // path into the selected slot when it finds no match.
    m->roster.disc_selected = disc;
    LauncherStartFrom &s = m->start;
    if (s.start_selected >= 0 && s.start_selected < s.start_count) {
        const LauncherStartEntry &entry = s.start_entries[s.start_selected];
        // A start entry of kind 1 can be tied to a disc number. With an entry for disc 2 selected,
        // switching to disc 1 drops it; entries with disc 0 stay.
        if (entry.kind == 1 && entry.disc > 0 && entry.disc != launcher_model_disc_number(m, disc))
            s.start_selected = -1;
    }
    launcher_model_set_rom(m, lm_disc_effective_path(m, disc));
}

void launcher_model_select_start(LauncherModel *m, int index)
{
    if (!m) return;
    LauncherStartFrom &s = m->start;
    const bool offered = m->options.start_from_offered && index >= 0 && index < s.start_count &&
                         index < LM_START_ENTRIES && (s.start_entries[index].kind == 1 || s.start_entries[index].kind == 2);
    if (!offered) {
        s.start_selected = -1;
        return;
    }
    const LauncherStartEntry &entry = s.start_entries[index];
    // The disc is switched first, and start_selected is set afterwards, because
    // launcher_model_select_disc may reset it when the previous entry belonged to another disc.
    if (entry.kind == 1 && entry.disc > 0)
        for (int disc = 0; disc < m->roster.disc_count; ++disc)
            if (launcher_model_disc_number(m, disc) == entry.disc) launcher_model_select_disc(m, disc);
    s.start_selected = index;
    m->settings.record_replay = 0;
}

void launcher_model_set_disc_path(LauncherModel *m, int disc, const char *path)
{
    if (!m || !valid_disc(m, disc)) return;
    lm_copy(m->roster.disc_paths[disc], path);
    if (disc == m->roster.disc_selected) launcher_model_set_rom(m, lm_disc_effective_path(m, disc));
}

int launcher_model_autofill_sibling_discs(LauncherModel *m)
{
    if (!m || m->roster.disc_count < 2) return 0;
    int anchor = -1;
    // The first slot whose file opens serves as the pattern for the rest. If slot 1 holds "Game
    // Disc 2.cue" in a set of three, slot 0 is tried as "Game Disc 1.cue" and slot 2 as "Game Disc
    // 3.cue"; the result is 2 if both exist.
    for (int i = 0; i < m->roster.disc_count && anchor < 0; ++i)
        if (lm_file_opens(lm_disc_effective_path(m, i))) anchor = i;
    if (anchor < 0) return 0;
    char anchor_path[kPathMax + 1];
    // Copied because filling a slot writes to the roster, while the pattern is needed until the
    // loop ends.
    lm_copy(anchor_path, lm_disc_effective_path(m, anchor));
    const int anchor_number = launcher_model_disc_number(m, anchor);
    int filled = 0;
    for (int i = 0; i < m->roster.disc_count; ++i) {
        if (i == anchor || lm_file_opens(lm_disc_effective_path(m, i))) continue;
        // With the same number the rewritten path would be the anchor's own file, and two slots
        // would share it.
        if (launcher_model_disc_number(m, i) == anchor_number) continue;
        if (fill_from_anchor(m, i, anchor_path, anchor_number)) ++filled;
    }
    return filled;
}

int launcher_model_disc_count(const LauncherModel *m) { return m ? m->roster.disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel *m)
{
    if (!m || m->roster.disc_count <= 0) return -1;
    // The stored index may be out of range until an image is placed, so callers get the nearest
    // valid slot; -1 means there is no roster.
    return std::clamp(m->roster.disc_selected, 0, m->roster.disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel *m, int disc)
{
    if (!m || !m->roster.discs || !valid_disc(m, disc)) return 0;
    const int number = m->roster.discs[disc].number;
    // A roster entry without a number of its own counts from its position, so slot 0 is disc 1. A
    // result of 0 means there is no such disc.
    return number > 0 ? number : disc + 1;
}

const char *launcher_model_disc_path(const LauncherModel *m, int disc) { return m ? lm_disc_effective_path(m, disc) : ""; }

const char *launcher_model_disc_suggested_name(const LauncherModel *m, int disc)
{
    if (!m || !m->roster.discs || !valid_disc(m, disc)) return "";
    const char *fallback = m->roster.discs[disc].default_path;
    return fallback ? lm_last_component(fallback) : "";
}

int launcher_model_disc_ready(const LauncherModel *m, int disc)
{
    return m && lm_file_opens(lm_disc_effective_path(m, disc)) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel *m)
{
    int ready = 0;
    // Tries the files anew on every call, so it notices discs moved or deleted meanwhile, at the
    // price of file access whenever the setup gate asks about a set.
    for (int i = 0; m && i < m->roster.disc_count; ++i) ready += launcher_model_disc_ready(m, i);
    return ready;
}

const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->rom.rom_path : ""; }

const char *launcher_model_effective_rom_path(const LauncherModel *m)
{
    if (!m) return "";
    return m->patch.patched_rom_path[0] ? m->patch.patched_rom_path : m->rom.rom_path;
}

bool launcher_model_rom_verified(const LauncherModel *m) { return m && m->rom.rom_loaded && m->rom.rom_state == 1; }

bool launcher_model_rom_has_fingerprint(const LauncherModel *m)
{
    if (!m) return false;
    const LauncherMediaRequirements &r = m->media;
    // The same sources that lm_check_cart_image weighs before it settles on state 2, "not
    // verified"; a new kind of fingerprint has to be added in both places.
    return r.rom_crc32_known || r.rom_sha256_count > 0 || r.rom_sha1_count > 0 || any_accepted_record(r);
}

int launcher_model_rom_headline(const LauncherModel *m, char *buffer, int size)
{
    const size_t cap = buffer && size > 0 ? static_cast<size_t>(size) : 0;
    if (cap) buffer[0] = '\0';
    if (!m) return 0;
    // Indexed by rom_state. State 0 has two meanings: a loaded image nobody judged gives entry 0,
    // and no image gives "No ROM loaded".
    static const char *const kLines[] = {"%s not recognized", "%s verified",       "%s not verified", "Wrong %s",
                                         "%s not recognized", "Archive, not a %s", "%s unreadable"};
    const int state = m->rom.rom_state;
    const char *format = state >= 1 && state <= 6 ? kLines[state] : m->rom.rom_loaded ? kLines[0] : "No %s loaded";
    // Returns the length the whole headline needs, as snprintf does, even without a buffer. The
    // result can therefore exceed what was written, unlike that of launcher_model_rom_report,
    // which counts the text in the buffer.
    return std::snprintf(cap ? buffer : nullptr, cap, format, media_noun(m));
}

int launcher_model_rom_report(const LauncherModel *m, char *buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    if (!m) return 0;
    const size_t cap = static_cast<size_t>(size);
    const LauncherRomReport &r = m->rom;
    char headline[kHeadlineCap];
    launcher_model_rom_headline(m, headline, sizeof headline);
    lm_appendf(buffer, cap, "%s: %s\n", m->game.title ? m->game.title : "", headline);
    lm_appendf(buffer, cap, "File: %s\n", r.rom_path[0] ? r.rom_path : "(none)");
    // The three digests are written together by the cartridge check, so one test covers them; a
    // disc image has none to list.
    if (r.rom_sha256[0]) {
        lm_appendf(buffer, cap, "SHA-256: %s\n", r.rom_sha256);
        lm_appendf(buffer, cap, "SHA-1: %s\n", r.rom_sha1);
        lm_appendf(buffer, cap, "CRC32: %s\n", r.rom_crc32);
    }
    if (r.rom_identified_as[0]) lm_appendf(buffer, cap, "Identified as: %s\n", r.rom_identified_as);
    char requirement[kRequirementCap];
    lm_rom_requirement(m, requirement, sizeof requirement);
    if (requirement[0]) lm_appendf(buffer, cap, "Required: %s\n", requirement);
    if (r.rom_detail[0]) lm_appendf(buffer, cap, "%s\n", r.rom_detail);
    return static_cast<int>(std::strlen(buffer));
}

bool launcher_model_disc_serial_ok(const LauncherModel *m)
{
    // An unchecked serial passes as long as one was read; only the mismatch value 2 fails.
    return m && m->verdict.disc_serial[0] && m->verdict.serial_match != 2;
}

bool launcher_model_disc_serial_refused(const LauncherModel *m)
{
    return m && m->rom.rom_loaded && m->verdict.disc_verdict == 3 && m->verdict.serial_match == 2;
}

const char *launcher_model_disc_note(const LauncherModel *m, char *buffer, int size, bool *is_serial_note)
{
    if (is_serial_note) *is_serial_note = false;
    if (!buffer || size <= 0) return "";
    buffer[0] = '\0';
    if (!m || !m->rom.rom_loaded) return buffer;
    const size_t cap = static_cast<size_t>(size);
    // The serial note takes precedence over the verifier's netplay message, which appears only
    // when netplay is offered and the disc does not qualify.
    if (serial_note(m, buffer, cap)) {
        if (is_serial_note) *is_serial_note = true;
    } else if (m->options.netplay_available && m->verdict.disc_message[0] && m->verdict.netplay_disc_ok == 0) {
        lm_copy(buffer, cap, m->verdict.disc_message);
    }
    return buffer;
}

int launcher_model_disc_note_reveal(LauncherModel *m)
{
    if (!m) return 0;
    LauncherDiscVerdict &v = m->verdict;
    char note[kNoteCap];
    if (!serial_note(m, note, sizeof note)) {
        v.disc_note_shown[0] = '\0';
        v.disc_note_reveal = 0;
        return 0;
    }
    // A new note makes two calls in a row answer 1: this one, and the next, which counts
    // disc_note_reveal down from 1 to 0. Later calls answer 0 until the text changes or
    // launcher_model_set_rom clears the shown note, so choosing an image again reveals it again.
    if (std::strcmp(note, v.disc_note_shown) != 0) {
        lm_copy(v.disc_note_shown, note);
        v.disc_note_reveal = 1;
        return 1;
    }
    if (v.disc_note_reveal < 1) return 0;
    --v.disc_note_reveal;
    return 1;
}

float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin)
{
    // The result is how far to scroll, positive towards the bottom. With a view of 0 to 100 and a
    // margin of 10, an item at 90 to 120 gives 30.
    const float top = item_top - margin, bottom = item_bottom + margin;
    if (bottom > view_bottom) {
        const float room_above = top - view_top;
        // An item taller than the view stops with its top at the view's top: 50 to 200 in that
        // same view would need 110 but gets 40.
        return room_above <= 0.0f ? 0.0f : std::min(bottom - view_bottom, room_above);
    }
    return view_top > top ? top - view_top : 0.0f;
}

} // extern "C"
