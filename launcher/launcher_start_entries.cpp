// START FROM's files: the header-only scan of the saves folder and the hand-over to the game session.
#include "launcher/launcher_start_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/input_file.h"
#include "core/psx_text.h"
#include "launcher/launcher_model_settings.h"
#include "states/boot_state.h"
#include "states/input_route_file.h"
#include "states/replay_file.h"
#include "states/savestate.h"

namespace {

namespace fs = std::filesystem;

const char *const kBios[] = {"scph1001", "openbios"};
const char kReplaySuffix[] = ".qfrnpl";
// A name with this suffix also ends in kReplaySuffix, so partial replays pass the same listing
// test as whole ones, and replay_entry tells them apart afterwards.
const char kPartialSuffix[] = ".partial.qfrnpl";
const char kReplayMagic[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '3', '\0'};
const char kSlotVar[] = "PSX_LOAD_SLOT";
const char kReplayVar[] = "PSX_REPLAY_FILE";

constexpr size_t kStateHeaderBytes = sizeof(BootStateHeader);
// The magic, the width and the height, four bytes each; the pixels follow at offset 12.
constexpr size_t kThumbHeadBytes = 12;
// The magic fills bytes 0 to 7, the version sits at 8, the frame count at 16 and the extension's
// byte length at 24. The extension's records begin right after, at 28.
constexpr size_t kReplayHeaderBytes = 28;
// Record text past this many bytes is not read, so a title is cut there and a "codegen=" further
// in is not found.
constexpr size_t kRecordTextMax = 1023;
constexpr size_t kCodegenHeaderMax = 2047;
constexpr u32 kReplayVersion = 3;
// The game refuses save states above 16 MiB, and a thumbnail of 512 x 512 pixels needs far less;
// anything larger in the saves folder is not one of ours.
constexpr u64 kStateFileCap = 16ull << 20;
constexpr u64 kThumbFileCap = 16ull << 20;
constexpr u64 kCodegenFileCap = 1ull << 20;
// A saves folder with more names than this is not listed further.
constexpr size_t kFolderNamesCap = 65536;

static_assert(sizeof(BootStateHeader) == 36, "the save-state header check reads 36 bytes");

// One file whose name follows the slot grammar, before it becomes an entry.
struct SlotFile {
    // Points at one of the kBios literals, so it stays valid when the struct is copied; nothing
    // here owns it.
    const char *bios;
    u32 game;
    // 0 when the name has no "_disc" part; a written disc number is at least 1.
    s32 disc;
    // As written in the file name: collect_slot_files keeps 0 to 11 for states but 1 to 12 for
    // replays.
    s32 slot;
    s64 mtime;
    std::string path;
    // Filled from the header for states only; it stays 0 for slot replays, whose build is read
    // later from the replay itself.
    u32 build;
};

struct ReplayInfo {
    u32 frames;
    u8 from_power_on;
    u8 codegen_known;
    u32 codegen;
    std::string title;
    // Counted from the start of the replay file; 0 means no usable thumbnail, since a real one
    // lies behind the 28-byte header.
    u32 thumb_offset;
    u32 thumb_w;
    u32 thumb_h;
};

// The working set of one scan. Files found by name go to states and replays first; once the newest
// has picked the program, the matching ones become entries in the other two lists.
struct Scan {
    u32 codegen = 0;
    bool codegen_known = false;
    std::vector<SlotFile> states;
    std::vector<SlotFile> replays;
    std::vector<LauncherStartEntry> state_entries;
    std::vector<LauncherStartEntry> replay_entries;
    LauncherStartScanInfo info{};
};

LauncherStartEntry g_scan_buffer[START_SCAN_MAX_ENTRIES];
// Index 0 belongs to the slot variable, index 1 to the replay variable. True while the variable
// holds a value that apply_var put there.
bool g_set_by_us[2];
std::string g_session_saves;

u32 le32(const unsigned char *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u32 le16(const unsigned char *p) { return u32(p[0]) | u32(p[1]) << 8; }

bool ends_with(const std::string &text, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A file handed to us by the player: opened without blocking, a regular file within cap, closed on
// every path.
struct InputFd {
    int fd = -1;
    u64 size = 0;
    InputFd(const std::string &path, u64 cap) { fd = psx::open_input_file(path, cap, &size); }
    ~InputFd()
    {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    InputFd(const InputFd &) = delete;
    InputFd &operator=(const InputFd &) = delete;
    bool read_exact(u64 offset, void *out, size_t n) const
    {
        // A short read counts as failure, so a truncated file never leaves a caller with a
        // half-filled header.
        return fd >= 0 && pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    }
    size_t read_some(u64 offset, void *out, size_t n) const
    {
        const ssize_t got = fd >= 0 ? pread(fd, out, n, static_cast<off_t>(offset)) : -1;
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
};

bool regular_nonempty(const std::string &path, s64 *mtime)
{
    // stat follows symbolic links, so a link to a regular file passes here just as it does in
    // files_of.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    if (mtime) *mtime = static_cast<s64>(st.st_mtime);
    return true;
}

// The names of the folder's regular files (symbolic links to them too), in the file system's order.
std::vector<std::string> files_of(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing folder sets ec at once and gives an empty list. A successful increment clears ec,
    // so an entry whose type cannot be read is skipped and the walk goes on, while a failing
    // increment ends it.
    for (; !ec && it != fs::directory_iterator() && names.size() < kFolderNamesCap; it.increment(ec))
        if (it->is_regular_file(ec) && !ec) names.push_back(it->path().filename().string());
    return names;
}

// Reads the decimal digits at p (at most max_digits; 0: any number, capped) into *out.
bool read_decimal(const char *&p, int max_digits, s32 *out)
{
    s64 value = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && (max_digits == 0 || digits < max_digits)) {
        // Digits beyond the cap are still consumed but no longer change the value. It can reach at
        // most 9999999999 before this test stops it, which fits s64, and the result is then
        // clamped to 1000000000.
        if (value < 1000000000) value = value * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    *out = static_cast<s32>(std::min<s64>(value, 1000000000));
    return digits > 0;
}

// Reads hexadecimal digits at p (at most max_digits; 0: any number, keeping the low 32 bits) after an
// optional "0x" when allow_prefix is set; answers whether a digit was read.
bool read_hex(const char *&p, int max_digits, bool allow_prefix, u32 *out)
{
    // The prefix is skipped only when a hex digit follows it. For "0x1f" the digits are "1f"; for
    // "0xg" only the leading 0 is read and p stops at the x.
    if (allow_prefix && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    u32 value = 0;
    int digits = 0;
    while ((max_digits == 0 || digits < max_digits) && std::isxdigit(static_cast<unsigned char>(*p))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
        value = value << 4 | u32(c <= '9' ? c - '0' : c - 'a' + 10);
        ++digits;
    }
    *out = value;
    return digits > 0;
}

// Moves p past the literal only on a match, so after a failure p still points at the same text.
bool take(const char *&p, const char *literal)
{
    const size_t n = std::strlen(literal);
    if (std::strncmp(p, literal, n) != 0) return false;
    p += n;
    return true;
}

// One form of the slot grammar: P "_" H [ "_disc" D ] "_slot" N S, the whole name.
bool parse_slot_form(const char *name, const char *prefix, const char *suffix, bool with_disc, u32 *game, s32 *disc,
                     s32 *slot)
{
    // With prefix "state" and suffix ".pst", "state_1a2b_disc2_slot03.pst" gives game 0x1a2b, disc
    // 2 and slot 3.
    const char *p = name;
    *disc = 0;
    if (!take(p, prefix) || !take(p, "_") || !read_hex(p, 8, false, game)) return false;
    if (with_disc && (!take(p, "_disc") || !read_decimal(p, 0, disc) || *disc < 1)) return false;
    // At most two digits belong to the slot, so "_slot123.pst" leaves "3.pst" and fails the
    // comparison with the suffix, as does any other trailing text.
    return take(p, "_slot") && read_decimal(p, 2, slot) && std::strcmp(p, suffix) == 0;
}

// Tries the form with a disc first, then the one without. A failed try may already have written
// some outputs, so they count only when the answer is true.
bool parse_slot_name(const char *name, const char *prefix, const char *suffix, u32 *game, s32 *disc, s32 *slot)
{
    return parse_slot_form(name, prefix, suffix, true, game, disc, slot) ||
           parse_slot_form(name, prefix, suffix, false, game, disc, slot);
}

// The save state's build identity from its header, when the header is ours.
bool state_header(const std::string &path, u32 *build, s64 *mtime)
{
    InputFd file(path, kStateFileCap);
    struct stat st;
    // The time comes from the open descriptor, so it belongs to the very file whose header is read
    // next, even if the path is replaced meanwhile.
    if (file.fd < 0 || file.size == 0 || fstat(file.fd, &st) != 0) return false;
    unsigned char head[kStateHeaderBytes];
    if (!file.read_exact(0, head, sizeof head) || le32(head) != BOOT_STATE_MAGIC) return false;
    *build = le32(head + offsetof(BootStateHeader, codegen_hash));
    *mtime = static_cast<s64>(st.st_mtime);
    return true;
}

// START_LABEL_MAX has to stay below the 96 bytes of the label, because the terminator is written
// at label[n].
void copy_label(char (&label)[96], const char *text)
{
    size_t n = std::min(std::strlen(text), size_t(START_LABEL_MAX));
    // Titles are UTF-8: a cut never leaves half a character behind.
    if (n < std::strlen(text))
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Control characters, line breaks and tabs among them, become spaces, so a title from a
        // file stays on one line. Bytes of 128 and up pass unchanged and keep UTF-8 intact.
        label[i] = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
    }
    label[n] = '\0';
}

// Any mismatch returns early and leaves the entry's thumbnail fields zeroed; the state itself is
// still listed.
void state_thumbnail(LauncherStartEntry &entry, const std::string &state_path)
{
    // The path ends in ".pst", as parse_slot_name has checked, so dropping four characters leaves
    // the stem: "x.pst" becomes "x.thumb".
    const std::string thumb = state_path.substr(0, state_path.size() - 4) + ".thumb";
    InputFd file(thumb, kThumbFileCap);
    unsigned char head[kThumbHeadBytes];
    if (!file.read_exact(0, head, sizeof head) || le32(head) != SAVESTATE_THUMB_MAGIC) return;
    const u32 w = le32(head + 4), h = le32(head + 8);
    if (w < 1 || w > START_THUMB_MAX_SIDE || h < 1 || h > START_THUMB_MAX_SIDE) return;
    // Four bytes a pixel after the 12-byte head: a picture of 2 by 3 needs 24 + 12 = 36 bytes. The
    // side limits are tested first, and the product is taken in 64 bits.
    if (file.size < u64(w) * h * 4 + kThumbHeadBytes) return;
    psx_copy_text(entry.thumb_path, sizeof entry.thumb_path, thumb.c_str());
    entry.thumb_offset = kThumbHeadBytes;
    entry.thumb_w = static_cast<s32>(w);
    entry.thumb_h = static_cast<s32>(h);
}

// The text record's "codegen=<hex>" at its start or at a line start.
void product_codegen(const std::string &text, ReplayInfo &info)
{
    const size_t at = text.find("codegen=");
    // Only the first occurrence is looked at. If it stands in the middle of a line, the build
    // stays unknown even when a proper line follows.
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return;
    const char *p = text.c_str() + at + 8;
    u32 value = 0;
    if (!read_hex(p, 0, true, &value)) return;
    info.codegen = value;
    info.codegen_known = 1;
}

std::string record_text(const InputFd &file, u64 payload_at, u32 length)
{
    char text[kRecordTextMax];
    const size_t got = file.read_some(payload_at, text, std::min<size_t>(length, sizeof text));
    return std::string(text, got);
}

// The parameter at is the record's start. Its 8-byte head is followed by width and height as
// 16-bit values, then the pixels at at + 12. A bad size leaves info without a thumbnail but does
// not reject the replay.
void replay_thumbnail(const InputFd &file, u64 at, u32 length, ReplayInfo &info)
{
    unsigned char sizes[4];
    if (length < 4 || !file.read_exact(at + 8, sizes, sizeof sizes)) return;
    const u32 w = le16(sizes), h = le16(sizes + 2);
    if (w < 1 || w > START_THUMB_MAX_SIDE || h < 1 || h > START_THUMB_MAX_SIDE) return;
    if (length < u64(w) * h * 4 + 4) return;
    info.thumb_offset = static_cast<u32>(at + 12);
    info.thumb_w = w;
    info.thumb_h = h;
}

// Whether the replay's header and record heads are sound; its facts go to info.
bool read_replay(const std::string &path, ReplayInfo &info)
{
    // Earlier contents are cleared first. On a false answer info may hold facts from the records
    // read so far, so callers must not use it then.
    info = ReplayInfo{};
    InputFd file(path, INPUT_ROUTE_MAX_FILE_BYTES);
    unsigned char head[kReplayHeaderBytes];
    if (!file.read_exact(0, head, sizeof head) || std::memcmp(head, kReplayMagic, sizeof kReplayMagic) != 0) return false;
    const u32 frames = le32(head + 16), extension = le32(head + 24);
    if (le32(head + 8) != kReplayVersion || frames < 1 || frames > REPLAY_MAX_FRAMES) return false;
    if (extension % 4 != 0 || extension > INPUT_ROUTE_MAX_EXTENSION_BYTES) return false;
    const u64 end = kReplayHeaderBytes + u64(extension);
    // Fewer than 8 bytes left cannot hold a record head, so such a rest ends the loop without an
    // error.
    for (u64 at = kReplayHeaderBytes; at + 8 <= end;) {
        unsigned char record[8];
        if (!file.read_exact(at, record, sizeof record)) return false;
        const u32 tag = le32(record), length = le32(record + 4);
        // Payloads are padded to a multiple of four, computed in 64 bits so that a length near the
        // 32-bit limit cannot wrap to a small one. A length of 5 takes 8 bytes, moving at from 28
        // to 44.
        const u64 padded = (u64(length) + 3) & ~u64(3);
        // The loop condition guarantees at + 8 <= end, so the subtraction cannot wrap below zero.
        // A record reaching past the extension rejects the whole replay.
        if (length > end || padded > end - (at + 8)) return false;
        if (tag == REPLAY_TAG_POWER_ON) info.from_power_on = 1;
        else if (tag == REPLAY_TAG_THUMBNAIL) replay_thumbnail(file, at, length, info);
        else if (tag == REPLAY_TAG_NAME) {
            const std::string text = record_text(file, at + 8, length);
            // The title ends at the first null byte, or takes the whole text when there is none.
            info.title = text.substr(0, text.find('\0'));
        } else if (tag == REPLAY_TAG_PRODUCT) product_codegen(record_text(file, at + 8, length), info);
        at += 8 + padded;
    }
    info.frames = frames;
    return true;
}

// A state's identity is the header's code hash; the hash earlier builds wrote still loads in every
// build, so it counts as the scanned one.
s32 build_of(const Scan &scan, bool known, u32 identity)
{
    // The answers are 0 for unknown, 1 for the same build and 2 for a different one. Without the
    // scanned program's own hash, every entry is 0.
    if (!scan.codegen_known || !known) return 0;
    return identity == scan.codegen ? 1 : 2;
}

// A replay entry; label_fallback is used when the replay has no title.
bool replay_entry(const Scan &scan, const std::string &path, const std::string &label_fallback, LauncherStartEntry &e)
{
    s64 mtime = 0;
    ReplayInfo info;
    // The entry is written only after both checks pass, so a false answer leaves e as it was.
    if (!regular_nonempty(path, &mtime) || !read_replay(path, info)) return false;
    e = LauncherStartEntry{};
    e.kind = 2;
    // No slot. slot_replay_entries puts the real number in afterwards, while named replays keep
    // -1.
    e.slot = -1;
    e.mtime = mtime;
    e.frames = info.frames;
    e.from_power_on = info.from_power_on;
    e.partial = ends_with(path, kPartialSuffix) ? 1 : 0;
    e.build = build_of(scan, info.codegen_known, info.codegen);
    copy_label(e.label, info.title.empty() ? label_fallback.c_str() : info.title.c_str());
    psx_copy_text(e.path, sizeof e.path, path.c_str());
    if (info.thumb_offset != 0) {
        // The picture is inside the replay file, so the thumbnail path is the replay's own path
        // and the offset leads to the pixels.
        psx_copy_text(e.thumb_path, sizeof e.thumb_path, path.c_str());
        e.thumb_offset = info.thumb_offset;
        e.thumb_w = static_cast<s32>(info.thumb_w);
        e.thumb_h = static_cast<s32>(info.thumb_h);
    }
    return true;
}

void collect_slot_files(Scan &scan, const fs::path &saves)
{
    // The order of kBios matters for ties: newest keeps the first file met, so a scph1001 file
    // wins over an openbios one with the same time.
    for (const char *bios : kBios) {
        const fs::path folder = saves / bios;
        for (const std::string &name : files_of(folder)) {
            SlotFile file{bios, 0, 0, 0, 0, (folder / name).string(), 0};
            if (parse_slot_name(name.c_str(), "state", ".pst", &file.game, &file.disc, &file.slot)) {
                if (file.slot <= 11 && state_header(file.path, &file.build, &file.mtime))
                    scan.states.push_back(file);
            } else if (parse_slot_name(name.c_str(), "replay", kReplaySuffix, &file.game, &file.disc, &file.slot)) {
                if (file.slot >= 1 && file.slot <= 12 && regular_nonempty(file.path, &file.mtime))
                    scan.replays.push_back(file);
            }
        }
    }
}

// The newest file, the first met among equal times.
const SlotFile *newest(const std::vector<SlotFile> &files)
{
    // The result points into the vector, so the vector must not grow or shrink while it is in use.
    // An empty vector gives null.
    const SlotFile *best = nullptr;
    for (const SlotFile &file : files)
        if (!best || file.mtime > best->mtime) best = &file;
    return best;
}

// The disc is left out on purpose of the comparison, so files of different discs with the same
// game number and BIOS count as one program.
bool same_program(const SlotFile &a, const SlotFile &b) { return a.game == b.game && std::strcmp(a.bios, b.bios) == 0; }

bool newer(const LauncherStartEntry &a, const LauncherStartEntry &b)
{
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    // Equal times fall back to the path, which makes the order independent of how the file system
    // lists the folder.
    return std::strcmp(a.path, b.path) < 0;
}

// Sorts newest first, cuts the list to START_SCAN_KEEP_PER_KIND and returns how many entries were
// cut.
s32 keep_newest(std::vector<LauncherStartEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), newer);
    const size_t keep = START_SCAN_KEEP_PER_KIND;
    if (entries.size() <= keep) return 0;
    const s32 dropped = static_cast<s32>(entries.size() - keep);
    entries.resize(keep);
    return dropped;
}

void state_entries(Scan &scan, const SlotFile &reference)
{
    for (const SlotFile &file : scan.states) {
        if (!same_program(file, reference)) {
            ++scan.info.other_count;
            continue;
        }
        LauncherStartEntry e{};
        e.kind = 1;
        e.slot = file.slot;
        e.disc = file.disc;
        // A legacy hash is replaced by the scanned one and so yields 1, or 0 when the scanned hash
        // is unknown.
        e.build = build_of(scan, true, file.build == BOOT_STATE_LEGACY_CODEGEN_HASH ? scan.codegen : file.build);
        e.mtime = file.mtime;
        char label[32];
        // States are numbered from 0 in their file names, so slot 0 is shown as "Slot 1" and slot
        // 11 as "Slot 12".
        std::snprintf(label, sizeof label, "Slot %d", file.slot + 1);
        copy_label(e.label, label);
        psx_copy_text(e.path, sizeof e.path, file.path.c_str());
        state_thumbnail(e, file.path);
        scan.state_entries.push_back(e);
    }
}

// These replays are not tied to a program by their names, so they are listed whatever the
// reference is, even when there is none.
void named_replay_entries(Scan &scan, const fs::path &saves)
{
    const fs::path folder = saves / "replays";
    for (const std::string &name : files_of(folder)) {
        if (name.size() <= 6 || !ends_with(name, kReplaySuffix)) continue;
        LauncherStartEntry e;
        const std::string stem = name.substr(0, name.size() - (sizeof kReplaySuffix - 1));
        if (replay_entry(scan, (folder / name).string(), stem, e)) scan.replay_entries.push_back(e);
    }
}

void slot_replay_entries(Scan &scan, const SlotFile &reference)
{
    for (const SlotFile &file : scan.replays) {
        if (!same_program(file, reference)) continue;
        char label[32];
        std::snprintf(label, sizeof label, "Replay %d", file.slot);
        LauncherStartEntry e;
        if (!replay_entry(scan, file.path, label, e)) continue;
        // Replay files count from 1 and states from 0. Taking one off gives both kinds the same
        // numbering in the entry, so "Replay 3" has slot 2.
        e.slot = file.slot - 1;
        e.disc = file.disc;
        scan.replay_entries.push_back(e);
    }
}

// An empty value means the variable should be gone, but it is removed only if an earlier call set
// it. A variable the player put in the environment survives when nothing is chosen.
void apply_var(const char *name, const char *value, bool &set_by_us)
{
    if (value[0]) {
        setenv(name, value, 1);
        set_by_us = true;
    } else if (set_by_us) {
        unsetenv(name);
        set_by_us = false;
    }
}

// The build's identity beside the program, else in the overlay toolchain the build stages there.
bool program_codegen_hash(const char *program_dir, u32 *out)
{
    if (psx_start_codegen_hash(program_dir, out) == 1) return true;
    if (!program_dir || !program_dir[0]) return false;
    const std::string staged = (fs::path(program_dir) / "overlay_toolchain" / "include").string();
    return psx_start_codegen_hash(staged.c_str(), out) == 1;
}

} // namespace

extern "C" {

int psx_start_codegen_hash(const char *folder, u32 *out)
{
    if (!folder || !folder[0] || !out) return 0;
    std::string text;
    if (!psx::read_input_file_prefix(fs::path(folder) / "overlay_codegen_hash.h", kCodegenFileCap, kCodegenHeaderMax,
                                     text))
        return 0;
    static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
    for (size_t at = text.find(kName); at != std::string::npos; at = text.find(kName, at + 1)) {
        const char *start = text.c_str() + at + sizeof kName - 1;
        // The name must be followed by a blank or tab. That passes over a longer name that merely
        // begins the same way, and a line such as an #ifndef that ends right after it.
        if (*start != ' ' && *start != '\t') continue;
        const char *p = start;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        u32 value = 0;
        if (!read_hex(p, 0, true, &value)) continue;
        // Blanks, prefix and digits together must span three characters: " 5" has two and is
        // passed over, " 0x5" has four and is taken.
        if (p - start < 3) continue;
        *out = value;
        return 1;
    }
    return 0;
}

int psx_start_scan(const char *saves_dir, const char *program_dir, LauncherStartEntry *out, int max_count,
                   LauncherStartScanInfo *info)
{
    Scan scan;
    scan.codegen_known = program_codegen_hash(program_dir, &scan.codegen);
    scan.info.codegen_known = scan.codegen_known ? 1 : 0;
    int written = 0;
    if (saves_dir && saves_dir[0] && out && max_count > 0) {
        const fs::path saves(saves_dir);
        collect_slot_files(scan, saves);
        // The newest state decides which program the list is for, and the newest slot replay does
        // so only when there are no states. The pointer stays valid because the later steps add to
        // the entry lists, not to states or replays.
        const SlotFile *reference = newest(scan.states);
        if (!reference) reference = newest(scan.replays);
        if (reference) state_entries(scan, *reference);
        scan.info.states_dropped = keep_newest(scan.state_entries);
        named_replay_entries(scan, saves);
        if (reference) slot_replay_entries(scan, *reference);
        scan.info.replays_dropped = keep_newest(scan.replay_entries);
        // States are written before replays, so a small max_count cuts the replays first.
        for (const auto *list : {&scan.state_entries, &scan.replay_entries})
            for (const LauncherStartEntry &e : *list)
                if (written < max_count) out[written++] = e;
    }
    // Filled in even when no folder or output buffer was given; the counts are then zero and only
    // codegen_known tells something.
    if (info) *info = scan.info;
    return written;
}

void psx_start_from_load(LauncherModel *model, const char *program_dir, const char *saves_dir)
{
    // Nothing is scanned when the model does not offer START FROM.
    if (!launcher_model_start_from_available(model)) return;
    std::string saves = saves_dir ? saves_dir : "";
    if (saves.empty()) saves = (fs::path(program_dir ? program_dir : "") / "saves").string();
    LauncherStartScanInfo info{};
    const int count = psx_start_scan(saves.c_str(), program_dir, g_scan_buffer, START_SCAN_MAX_ENTRIES, &info);
    // The model receives these by position, so the order must match what
    // launcher_model_set_start_entries expects.
    const s32 extra[4] = {info.codegen_known, info.other_count, info.states_dropped, info.replays_dropped};
    launcher_model_set_start_entries(model, g_scan_buffer, count, extra);
}

void psx_start_from_set_session_saves(const char *folder)
{
    g_session_saves = folder ? folder : "";
}

// The pointer belongs to g_session_saves and is valid only until the folder is set again. Null
// stands for no folder.
const char *psx_start_from_session_saves(void) { return g_session_saves.empty() ? nullptr : g_session_saves.c_str(); }

void psx_start_from_vars(const LauncherModel *model, int clear, PsxStartFromVars *out)
{
    if (!out) return;
    *out = PsxStartFromVars{};
    out->slot_name = kSlotVar;
    out->replay_name = kReplayVar;
    // Both values are still empty here, which psx_start_from_apply turns into removal; the model
    // is not touched on this path.
    if (clear) return;
    int slot = -1;
    const char *path = nullptr;
    // Answer 1 fills only the slot and answer 2 only the replay path; with any other answer both
    // stay empty. The two values are therefore never set together.
    const int answer = launcher_model_start_handover(model, &slot, &path);
    if (answer == 1) std::snprintf(out->slot_value, sizeof out->slot_value, "%d", slot);
    if (answer == 2) psx_copy_text(out->replay_value, sizeof out->replay_value, path);
}

// Both variables are applied each time, so switching from a slot to a replay sets the one and
// removes the other that an earlier call left behind.
void psx_start_from_apply(const LauncherModel *model, int clear)
{
    PsxStartFromVars vars;
    psx_start_from_vars(model, clear, &vars);
    apply_var(vars.slot_name, vars.slot_value, g_set_by_us[0]);
    apply_var(vars.replay_name, vars.replay_value, g_set_by_us[1]);
}

} // extern "C"
