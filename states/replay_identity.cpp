// The replay identity and the disc digest. A cue sheet's digest covers the sheet's own bytes and
// every BINARY track it names, so a replay refuses another dump of the same game; a single image's
// digest is its SHA-256. The cue sheet is outside input: it is read within 1 MiB and parsed line by
// line without trusting any length in it.
#include "states/replay_identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "core/psx_text.h"
#include "disc/disc_file.h"
#include "disc/psx_sha256.h"
#include "states/disc_digest_cache.h"

// Gives the raw pin text. It passes through replay_build_pin_normalise before use, so NULL or
// malformed text here becomes 40 zeros.
const char *replay_build_pin_builtin(void);

namespace {

// The longest text that fits an identity field with its terminator.
constexpr size_t kTextMax = INPUT_ROUTE_TEXT_SIZE - 1;
constexpr const char *kBadFileLine = "cue FILE line is not a quoted BINARY track";

// What the identity is built from. digest and digest_kind mean something only while digest_valid
// is set, and they belong to the path in disc.
struct Product {
    char serial[INPUT_ROUTE_TEXT_SIZE] = {};
    char disc[REPLAY_DISC_PATH_MAX] = {};
    char bios_stem[INPUT_ROUTE_TEXT_SIZE] = {};
    int digest_valid = 0;
    u32 digest_kind = 0;
    u8 digest[32] = {};
};

// Shared by the replay_identity functions below, which take no lock themselves; calls from several
// threads need one around them.
Product s_product;

// out needs 2 * count + 1 bytes: 65 for a SHA-256. The digits' case matters, because cue_digest
// hashes this text; upper-case digits would change every cue digest.
void hex(const u8 *bytes, size_t count, char *out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

int hash_file(const char *path, u8 out[32], int use_cache)
{
    return use_cache ? disc_digest_cache_sha256(path, out) : disc_digest_full_sha256(path, out);
}

// Ignores case, so "GAME.CUE" counts as a sheet. The casts keep bytes above 0x7F from reaching
// tolower as negative values, which is undefined.
bool ends_with_cue(const char *path)
{
    const size_t n = std::strlen(path);
    if (n < 4) return false;
    const char *tail = path + n - 4;
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'c' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'u' && std::tolower(static_cast<unsigned char>(tail[3])) == 'e';
}

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// word must be given in upper case, since only the line's side is converted. It matches a prefix;
// the caller checks what follows.
bool word_at(const std::string &line, size_t at, const char *word)
{
    const size_t n = std::strlen(word);
    if (line.size() < at + n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(line[at + i])) != word[i]) return false;
    return true;
}

// Whether the line is a FILE line at all: the word FILE (any case) not running on into a longer word.
bool is_file_line(const std::string &line, size_t *after)
{
    size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    if (!word_at(line, i, "FILE")) return false;
    i += 4;
    // Refuses "FILENAME" but accepts FILE followed directly by a quote. That line then fails in
    // binary_track_name, so it is reported as an error rather than skipped.
    if (i < line.size() && is_word_char(line[i])) return false;
    *after = i;
    return true;
}

// The quoted name of a FILE line that names a BINARY track; false for anything else.
bool binary_track_name(const std::string &line, size_t at, std::string *name)
{
    // For FILE "a.bin" BINARY, at is 4, the quotes are at 5 and 11, the word BINARY starts at 13
    // and the line must end at 19. *name may already be set when a later test returns false.
    size_t i = at;
    if (i >= line.size() || !is_space(line[i])) return false;
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size() || line[i] != '"') return false;
    const size_t close = line.find('"', i + 1);
    if (close == std::string::npos || close == i + 1 || close - i - 1 >= REPLAY_DISC_PATH_MAX) return false;
    *name = line.substr(i + 1, close - i - 1);
    i = close + 1;
    if (i >= line.size() || !is_space(line[i])) return false;
    while (i < line.size() && is_space(line[i])) ++i;
    if (!word_at(line, i, "BINARY")) return false;
    i += 6;
    while (i < line.size() && is_space(line[i])) ++i;
    // Trailing blanks are allowed; any other text after BINARY refuses the line.
    return i == line.size();
}

// Everything up to and including the sheet path's last "/" or "\".
std::string sheet_folder(const char *path)
{
    // Keeps the separator so that a track name can be appended as it is: "discs/a.cue" gives
    // "discs/". A bare file name gives an empty folder, which leaves the tracks relative to the
    // working directory.
    const std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// Hashes text rather than raw digests: the sheet's hash in hex, then a newline and the hex hash of
// each track in sheet order. Two tracks make 64 + 2 * 65 = 194 bytes. Changing this layout would
// make existing cue digests stop matching. digest is written only on success.
const char *cue_digest(const char *path, const u8 sheet_hash[32], u8 digest[32], int use_cache)
{
    std::string text;
    if (!psx::read_input_file(path, PS1::kMaxCueSheetBytes, text)) return "cannot read the cue sheet";
    // Skips a UTF-8 byte order mark, which would otherwise hide a FILE word at the start of the
    // first line. The sheet's hash still covers the mark.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    char line_hex[65];
    hex(sheet_hash, 32, line_hex);
    psx_sha256_update(&ctx, line_hex, 64);
    const std::string folder = sheet_folder(path);
    int tracks = 0;
    // With <=, a start equal to the size gives one last empty line; after that, start is size + 1
    // and the loop ends. CR LF yields an extra empty line, which is skipped like any line without
    // FILE.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t after = 0;
        if (!is_file_line(line, &after)) continue;
        std::string name;
        // One unusable FILE line fails the whole sheet, since leaving the track out would give a
        // digest that does not cover the disc.
        if (!binary_track_name(line, after, &name)) return kBadFileLine;
        const std::string track = folder + name;
        if (track.size() >= REPLAY_DISC_PATH_MAX) return "cue track path too long";
        u8 track_hash[32];
        if (!hash_file(track.c_str(), track_hash, use_cache)) return "cannot read a cue track";
        hex(track_hash, 32, line_hex);
        psx_sha256_update(&ctx, "\n", 1);
        psx_sha256_update(&ctx, line_hex, 64);
        ++tracks;
    }
    if (tracks == 0) return "cue sheet has no tracks";
    psx_sha256_final(&ctx, digest);
    return nullptr;
}

// Accepts exactly 40 lower-case hex digits; upper-case digits fail.
bool is_pin(const char *text)
{
    if (!text || std::strlen(text) != 40) return false;
    for (const char *c = text; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
    return true;
}

} // namespace

extern "C" {

// Returns NULL on success, else the fault's text. kind and digest are written only on success,
// which is why the cue digest goes through a local buffer.
const char *disc_digest_of(const char *path, u32 *kind, u8 digest[32], int use_cache)
{
    if (!path || !path[0]) return "no disc is mounted";
    u8 file_hash[32];
    // Needed for both kinds: for a single image this hash is the result, for a sheet it is the
    // first part of the cue digest.
    if (!hash_file(path, file_hash, use_cache)) return "cannot read the disc image";
    if (!ends_with_cue(path)) {
        *kind = REPLAY_DIGEST_FILE;
        std::memcpy(digest, file_hash, 32);
        return nullptr;
    }
    u8 cue[32];
    if (const char *error = cue_digest(path, file_hash, cue, use_cache)) return error;
    *kind = REPLAY_DIGEST_CUE;
    std::memcpy(digest, cue, 32);
    return nullptr;
}

// Works from the product's current path but neither uses nor updates the stored digest.
const char *disc_digest_path(u32 *kind, u8 digest[32], int use_cache)
{
    return disc_digest_of(s_product.disc, kind, digest, use_cache);
}

// Dropping digest_valid makes the next prefetch or identity call hash the new disc. The returned
// stem points into s_product, so the next call overwrites it.
const char *replay_identity_set_product(const char *serial, const char *disc_path, const char *bios_path)
{
    psx_copy_text(s_product.serial, sizeof s_product.serial, serial);
    psx_copy_text(s_product.disc, sizeof s_product.disc, disc_path);
    replay_bios_stem(bios_path, s_product.bios_stem, sizeof s_product.bios_stem);
    s_product.digest_valid = 0;
    return s_product.bios_stem;
}

// For a disc change: the BIOS stem stays, but the stored digest must go because it describes the
// previous disc.
void replay_identity_set_disc(const char *serial, const char *disc_path)
{
    psx_copy_text(s_product.serial, sizeof s_product.serial, serial);
    psx_copy_text(s_product.disc, sizeof s_product.disc, disc_path);
    s_product.digest_valid = 0;
}

// Does the slow hashing ahead of time, so that replay_identity_identity finds the digest ready. A
// failure stores nothing, and the next call tries again.
int replay_identity_prefetch_disc_digest(void)
{
    if (s_product.digest_valid) return 1;
    u32 kind = 0;
    u8 digest[32];
    if (disc_digest_path(&kind, digest, 1)) return 0;
    s_product.digest_kind = kind;
    std::memcpy(s_product.digest, digest, 32);
    s_product.digest_valid = 1;
    return 1;
}

int replay_identity_digest_valid(void) { return s_product.digest_valid; }

int replay_identity_identity(InputRouteMeta *meta, int calls_emulated, int boot_skip, char *reason, size_t size)
{
    // An empty BIOS stem, as a NULL path gives, blocks the identity just as a missing serial does.
    if (!s_product.serial[0] || !s_product.bios_stem[0]) {
        psx_copy_text(reason, size, "a disc with a boot serial and a BIOS file are required");
        return 0;
    }
    // Without an earlier prefetch the disc is hashed here, so this call can take long.
    if (!s_product.digest_valid) {
        u32 kind = 0;
        u8 digest[32];
        if (const char *error = disc_digest_path(&kind, digest, 1)) {
            psx_copy_text(reason, size, error);
            return 0;
        }
        s_product.digest_kind = kind;
        std::memcpy(s_product.digest, digest, 32);
        s_product.digest_valid = 1;
    }
    // meta is first touched after every check has passed, so a refusal leaves it unchanged.
    ReplayIdentity &id = meta->identity;
    id.present = 1;
    psx_copy_text(id.build_pin, sizeof id.build_pin, replay_build_pin());
    psx_copy_text(id.disc_serial, sizeof id.disc_serial, s_product.serial);
    psx_copy_text(id.bios_stem, sizeof id.bios_stem, s_product.bios_stem);
    psx_copy_text(id.boot_mode, sizeof id.boot_mode, replay_boot_mode(calls_emulated, boot_skip));
    id.disc_digest_kind = s_product.digest_kind;
    std::memcpy(id.disc_digest, s_product.digest, 32);
    return 1;
}

void replay_bios_stem(const char *path, char *out, size_t size)
{
    std::string name = path ? path : "";
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "bios/rom.v2.bin" gives "rom.v2". A leading dot is kept, so
    // ".bin" does not become an empty stem.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.size() > kTextMax) name.resize(kTextMax);
    psx_copy_text(out, size, name.c_str());
}

// The result is stored as the identity's boot_mode, so renaming a mode changes the identity of new
// recordings.
const char *replay_boot_mode(int calls_emulated, int boot_skip)
{
    if (calls_emulated) return boot_skip ? "hle" : "hle-calls";
    return boot_skip ? "hle-boot" : "lle";
}

void replay_build_pin_normalise(const char *text, char out[41])
{
    if (is_pin(text)) {
        // is_pin has proved the length to be 40, so 41 bytes include the terminator.
        std::memcpy(out, text, 41);
        return;
    }
    std::memset(out, '0', 40);
    out[40] = '\0';
}

const char *replay_build_pin(void)
{
    // Built once, on the first call; the returned pointer stays valid while the program runs.
    static const std::string pin = [] {
        char text[41];
        replay_build_pin_normalise(replay_build_pin_builtin(), text);
        return std::string(text);
    }();
    return pin.c_str();
}

} // extern "C"
