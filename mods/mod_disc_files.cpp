// Disc files as plug-ins and the resident packs see them: ISO 9660 lookup and reads through the
// patched view of the mounted disc, replacement of a file by sectors appended behind the disc,
// per-thread read sessions, the host's mounted-disc functions and a plug-in's disc requests.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <system_error>

#include "exec/fntrace.h"
#include "mods/mod_api.h"
#include "mods/mod_disc_view.h"
#include "mods/mod_hooks_internal.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_host.h"
#include "netplay/psx_netplay.h"

namespace QuillfernV4 {

namespace {

namespace fs = std::filesystem;

// ISO 9660 puts the primary volume descriptor in sector 16, with the root directory's record
// embedded at byte 156.
constexpr u32 kVolumeDescriptorLba = 16;
constexpr u32 kRootRecordOffset = 156;
// The fixed part of a directory record; the name follows it, and its length is the last fixed
// byte, at 32.
constexpr u32 kRecordHeaderBytes = 33;
constexpr u8 kDirectoryFlag = 0x02;
// The record's location and size fields, 8 bytes each because both are stored in little-endian and
// then big-endian order.
constexpr u32 kRecordPatchBytes = 16;
constexpr u32 kProgressStride = 0x200000;
// 100 minutes of 60 seconds of 75 frames, the range of a two-digit minute, second and frame
// address. Such addresses start 150 frames, or 2 seconds, ahead of LBA 0.
constexpr u64 kTimeCodeFrames = 450000;
constexpr u32 kLeadIn = 150;

// Without a path resolver the installed disc counts as the mounted one; without an index resolver
// the index is 0.
ModMountedDiscPathFn g_mounted_disc_path = nullptr;
ModMountedDiscIndexFn g_mounted_disc_index = nullptr;

// The reader is kept only while depth is above 0, and path names the image it has open.
struct ModDiscReadSessionState {
    int depth = 0;
    std::string path;
    std::unique_ptr<PS1::ISOReader> reader;
};

// Being thread-local, the state needs no lock, and a session opened on one thread has no effect on
// reads made by another.
ModDiscReadSessionState &read_session_state()
{
    static thread_local ModDiscReadSessionState session;
    return session;
}

u32 le32(const u8 *bytes)
{
    return static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
           static_cast<u32>(bytes[3]) << 24;
}

// The value 0x800 becomes 00 08 00 00 00 00 08 00.
void put_both_endian(u8 *out, u32 value)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<u8>(value >> (8 * i));
        out[7 - i] = static_cast<u8>(value >> (8 * i));
    }
}

std::string upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, so a char above 0x7F has to pass
    // through unsigned char.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Empty parts are dropped, so "\\DATA//file.bin" gives DATA and FILE.BIN, and a path of separators
// alone gives no components, which means the root.
std::vector<std::string> path_components(const std::string &path)
{
    std::vector<std::string> components;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty())
                components.push_back(upper(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        components.push_back(upper(current));
    return components;
}

enum class RecordWalk { next, found, end_of_sector, broken };

// One directory record at `offset` of a directory sector.
RecordWalk examine_record(const u8 *sector, u32 offset, const std::string &name, EffectiveFile &file, u32 &length)
{
    // Records do not cross sector boundaries; a zero length marks the unused tail of a sector, and
    // the walk goes on in the next one.
    length = sector[offset];
    if (length == 0)
        return RecordWalk::end_of_sector;
    // The name length is read only where the whole fixed part lies inside the sector. Near the end
    // it becomes 0, and the next check rejects the record, because any length above 33 would then
    // run past the sector.
    const u32 name_length = offset + kRecordHeaderBytes <= kUserSectorBytes ? sector[offset + 32] : 0;
    if (length <= kRecordHeaderBytes || offset + length > kUserSectorBytes || kRecordHeaderBytes + name_length > length)
        return RecordWalk::broken;
    const u8 *record = sector + offset;
    // One-byte names of 0 and 1 stand for the directory itself and its parent; they are skipped,
    // so a path cannot walk upwards.
    if (name_length == 1 && (record[33] == 0 || record[33] == 1))
        return RecordWalk::next;
    // The version suffix is cut off before comparing: "FILE.BIN;1" matches FILE.BIN, so callers
    // give names without it.
    std::string record_name(reinterpret_cast<const char *>(record + 33), name_length);
    record_name = upper(record_name.substr(0, record_name.find(';')));
    if (record_name != name)
        return RecordWalk::next;
    // Only the little-endian halves of the two fields are read.
    file.lba = le32(record + 2);
    file.size = le32(record + 10);
    file.directory = (record[25] & kDirectoryFlag) != 0;
    return RecordWalk::found;
}

// Finds `name` among the records of the directory `file` and makes it `file`.
bool enter_component(PS1::ISOReader &reader, const std::string &name, EffectiveFile &file)
{
    // The upper bound keeps the rounding-up below from wrapping in 32 bits.
    if (!file.directory || file.size == 0 || file.size > 0xFFFFFFFFu - (kUserSectorBytes - 1))
        return false;
    const u32 sectors = (file.size + kUserSectorBytes - 1) / kUserSectorBytes;
    // Kept apart because a match overwrites file.lba with the entry's own location, while
    // record_position still needs the directory's.
    const u32 directory_lba = file.lba;
    u8 sector[kUserSectorBytes];
    for (u32 index = 0; index < sectors; ++index) {
        if (!read_effective_user_sector(reader, directory_lba + index, sector))
            return false;
        for (u32 offset = 0; offset < kUserSectorBytes;) {
            u32 length = 0;
            const RecordWalk walk = examine_record(sector, offset, name, file, length);
            if (walk == RecordWalk::broken)
                return false;
            if (walk == RecordWalk::end_of_sector)
                break;
            if (walk == RecordWalk::found) {
                // A byte position that counts user data only. Offset 96 in the second sector of a
                // directory at LBA 22 gives 23 * 2048 + 96 = 47200.
                file.record_position =
                    (static_cast<u64>(directory_lba) + index) * kUserSectorBytes + static_cast<u64>(offset);
                return true;
            }
            // The length is at least 34 here, so the walk always advances.
            offset += length;
        }
    }
    return false;
}

// A file (not a directory) of 1 to 737,280,000 bytes.
bool readable_file(const EffectiveFile &file) { return !file.directory && file.size >= 1 && file.size <= kMaxDiscFileBytes; }

// Rounds up, in 64 bits so that the addition cannot wrap: 2048 bytes take 1 sector, 2049 take 2.
u32 sectors_of(u32 size) { return static_cast<u32>((static_cast<u64>(size) + kUserSectorBytes - 1) / kUserSectorBytes); }

// Looks a plug-in's path up on the mounted disc; false unless it names a readable file.
bool mounted_file(const char *path, PS1::ISOReader &own, PS1::ISOReader *&reader, EffectiveFile &file)
{
    if (!path || !path[0])
        return false;
    const fs::path image = mounted_disc_path(state());
    if (image.empty())
        return false;
    // The reader may be the caller's own object or the thread's session reader, which is why both
    // are passed in; own must live as long as the reader is used.
    reader = mod_disc_read_reader(image.string(), own);
    return reader && find_effective_file(*reader, path, file) && readable_file(file);
}

void report_progress()
{
    if (g_progress_hook)
        g_progress_hook();
}

bool read_file_into(PS1::ISOReader &reader, const EffectiveFile &file, u8 *buffer)
{
    // Sectors go through a local copy because the last one is usually partial and the buffer may
    // end exactly at the file's size. For 5000 bytes the third sector supplies only 904.
    u8 sector[kUserSectorBytes];
    const u32 sectors = sectors_of(file.size);
    for (u32 index = 0; index < sectors; ++index) {
        const u64 position = static_cast<u64>(index) * kUserSectorBytes;
        // The hook runs before the first sector, at every further 2 MiB (1024 sectors), and once
        // more after the last.
        if (position % kProgressStride == 0)
            report_progress();
        if (!read_effective_user_sector(reader, file.lba + index, sector))
            return false;
        std::memcpy(buffer + position, sector, std::min<u64>(kUserSectorBytes, file.size - position));
    }
    report_progress();
    return true;
}

// The CD EDC: CRC-32 with the reflected polynomial 0xD8018001, initial value 0, no final inversion.
u32 cd_edc(const u8 *bytes, std::size_t count)
{
    // Built once, on the first call; the language makes the initialization of a local static safe
    // between threads.
    static const auto kTable = [] {
        std::array<u32, 256> table{};
        for (u32 i = 0; i < 256; ++i) {
            u32 crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ ((crc & 1u) ? 0xD8018001u : 0u);
            table[i] = crc;
        }
        return table;
    }();
    u32 crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ bytes[i]) & 0xFFu];
    return crc;
}

// Mode 2 Form 1 data sectors without sync and header for the content, zero-padded, ECC left 0.
std::vector<u8> replacement_sector_bytes(const u8 *content, u32 size)
{
    const u32 sectors = sectors_of(size);
    std::vector<u8> bytes(static_cast<std::size_t>(sectors) * kExtentSectorBytes, 0);
    for (u32 index = 0; index < sectors; ++index) {
        u8 *sector = bytes.data() + static_cast<std::size_t>(index) * kExtentSectorBytes;
        // The submode byte with its data flag. The 4-byte subheader is stored twice, so the flag
        // goes to byte 2 and byte 6; the form bit stays clear, which means Form 1.
        sector[2] = 0x08;
        sector[6] = 0x08;
        const u64 position = static_cast<u64>(index) * kUserSectorBytes;
        std::memcpy(sector + 8, content + position, std::min<u64>(kUserSectorBytes, size - position));
        // The code covers the subheader and the user data, including zero padding, so it must be
        // computed after both are in place. It is stored little-endian right behind them.
        const u32 edc = cd_edc(sector, 8 + kUserSectorBytes);
        for (int i = 0; i < 4; ++i)
            sector[8 + kUserSectorBytes + i] = static_cast<u8>(edc >> (8 * i));
    }
    return bytes;
}

// The record patch at `position` this replacement takes over: its index, the size of the list for
// a new one, or false when another patch overlaps its 16 bytes.
bool record_patch_slot(const RuntimeMods &s, u64 position, std::size_t &slot)
{
    slot = s.record_patches.size();
    for (std::size_t i = 0; i < s.record_patches.size(); ++i) {
        const RecordPatch &patch = s.record_patches[i];
        const bool overlaps = patch.position < position + kRecordPatchBytes && position < patch.position + patch.bytes.size();
        if (!overlaps)
            continue;
        // An exact match is an earlier replacement of the same file and is taken over, so the
        // latest one wins. The loop still goes on, since another patch may overlap the same bytes.
        if (patch.position != position || patch.bytes.size() != kRecordPatchBytes)
            return false;
        slot = i;
    }
    return true;
}

// Leaves the disc itself untouched: the content becomes extra sectors after its end, and a patch
// over the file's directory record points there. Works only while a plug-in is being activated.
bool replace_disc_file(const char *path, const u8 *content, u32 size, u32 &first_lba)
{
    RuntimeMods &s = state();
    if (!s.activation_open || !s.current_plugin || !path || !path[0] || size == 0 || size > kMaxDiscFileBytes || !content)
        return false;
    const fs::path &image = installed_disc_path(s);
    PS1::ISOReader reader;
    EffectiveFile file;
    if (image.empty() || !reader.Open(image.string()) || !find_effective_file(reader, path, file) || file.directory)
        return false;
    // The first replacement starts at the disc's sector count and later ones follow the extents
    // already added. On a disc of 200000 sectors, a 5000-byte file takes 200000 to 200002 and the
    // next one starts at 200003.
    const u32 base = s.disc_extents.empty() ? reader.GetSectorCount() : s.extent_base_lba;
    const u32 first = s.disc_extents.empty() ? base : extents_end(s);
    const u32 sectors = sectors_of(size);
    // The last added sector must still have a time code, so the end plus 150 may not pass 450000.
    // A sector count of 0 gives no usable place to append.
    if (base == 0 || static_cast<u64>(first) + sectors + kLeadIn > kTimeCodeFrames)
        return false;
    // Skips the record's two length bytes, so the patch begins at the location field.
    const u64 position = file.record_position + 2;
    std::size_t slot = 0;
    if (!record_patch_slot(s, position, slot))
        return false;
    std::vector<u8> sector_bytes = replacement_sector_bytes(content, size);
    RecordPatch patch;
    patch.position = position;
    patch.bytes.resize(kRecordPatchBytes);
    put_both_endian(patch.bytes.data(), first);
    put_both_endian(patch.bytes.data() + 8, size);

    // The steps that may run out of memory come first. Once the reserves succeed, the lists need
    // no new storage, so they are extended together or not at all.
    s.replacement_sectors.reserve(s.replacement_sectors.size() + 1);
    s.disc_extents.reserve(s.disc_extents.size() + 1);
    s.record_patches.reserve(s.record_patches.size() + 1);
    s.replacement_sectors.push_back(std::move(sector_bytes));
    // The extent points into the sector vector's heap buffer. That address stays valid when the
    // outer list grows, because moving a vector hands over its buffer; the vector must not be
    // resized later.
    s.disc_extents.push_back({first, sectors, s.replacement_sectors.back().data()});
    if (slot < s.record_patches.size())
        s.record_patches[slot] = std::move(patch);
    else
        s.record_patches.push_back(std::move(patch));
    s.extent_base_lba = base;
    first_lba = first;
    return true;
}

// Delivers whole sectors, so the data runs past the file's end: 5000 bytes fill 6144, and size
// tells where the content stops. A max_size of 0 sets no limit of the caller's own.
bool read_file_sectors(const std::string &path, u32 max_size, std::vector<u8> &sectors, u32 &lba, u32 &size,
                       std::string &reason)
{
    const fs::path image = mounted_disc_path(state());
    if (image.empty()) {
        reason = "no disc mounted";
        return false;
    }
    PS1::ISOReader own;
    PS1::ISOReader *reader = mod_disc_read_reader(image.string(), own);
    if (!reader) {
        reason = "cannot open disc";
        return false;
    }
    EffectiveFile file;
    if (!find_effective_file(*reader, path, file) || file.directory) {
        reason = "not found on the disc";
        return false;
    }
    if (file.size == 0 || file.size > kMaxDiscFileBytes || (max_size != 0 && file.size > max_size)) {
        reason = "unsupported size " + std::to_string(file.size);
        return false;
    }
    const u32 count = sectors_of(file.size);
    sectors.resize(static_cast<std::size_t>(count) * kUserSectorBytes);
    for (u32 index = 0; index < count; ++index)
        if (!read_effective_user_sector(*reader, file.lba + index, sectors.data() + static_cast<std::size_t>(index) * kUserSectorBytes)) {
            reason = "unreadable sector " + std::to_string(file.lba + index);
            return false;
        }
    lba = file.lba;
    size = file.size;
    return true;
}

// Asked both when a provider is set and at each request, so a registered provider goes silent
// while netplay is active and can answer again afterwards.
bool disc_requests_allowed(const RuntimeMods &s)
{
    return s.initialized && s.plan.ok && !s.own_view_plan && !psx_netplay_active();
}

} // namespace

// Starts at the root record and descends one component at a time. The caller's file is written
// only on success, and an empty path yields the root directory.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, EffectiveFile &file)
{
    u8 sector[kUserSectorBytes];
    // Type 1 with the identifier "CD001" marks a primary volume descriptor; anything else is not
    // treated as an ISO 9660 disc.
    if (!read_effective_user_sector(reader, kVolumeDescriptorLba, sector) || sector[0] != 1 ||
        std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    EffectiveFile current;
    current.lba = le32(sector + kRootRecordOffset + 2);
    current.size = le32(sector + kRootRecordOffset + 10);
    current.directory = true;
    for (const std::string &component : path_components(path))
        if (!enter_component(reader, component, current))
            return false;
    file = current;
    return true;
}

// An empty result means that the host reports no disc.
fs::path mounted_disc_path(const RuntimeMods &s)
{
    if (!g_mounted_disc_path)
        return installed_disc_path(s);
    const char *answer = g_mounted_disc_path();
    if (!answer || !answer[0])
        return {};
    // The host's answer is compared by file identity, not spelling, so a link or relative path to
    // the committed image also leads to the effective one. Another disc, or a failed comparison,
    // keeps the host's path.
    std::error_code ec;
    if (!s.effective_disc_path.empty() && !s.committed_disc_path.empty() &&
        fs::equivalent(answer, s.committed_disc_path, ec) && !ec)
        return s.effective_disc_path;
    return answer;
}

// Sessions nest: only the outermost destructor closes the shared reader. Construction and
// destruction must happen on the same thread, because the depth is per thread.
ModDiscReadSession::ModDiscReadSession() { ++read_session_state().depth; }

ModDiscReadSession::~ModDiscReadSession()
{
    ModDiscReadSessionState &session = read_session_state();
    if (--session.depth == 0) {
        session.reader.reset();
        session.path.clear();
    }
}

// Outside a session it opens the caller's reader; inside one it reuses the thread's reader for as
// long as the path stays the same. The session keeps ownership, and the pointer is valid until the
// session ends or another path is asked for.
PS1::ISOReader *mod_disc_read_reader(const std::string &path, PS1::ISOReader &own)
{
    ModDiscReadSessionState &session = read_session_state();
    if (session.depth <= 0)
        return own.Open(path) ? &own : nullptr;
    if (session.reader && session.path == path)
        return session.reader.get();
    // Dropped before the new image is opened, so a failed open leaves no reader behind under the
    // wrong path.
    session.reader.reset();
    session.path.clear();
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(path))
        return nullptr;
    session.reader = std::move(reader);
    session.path = path;
    return session.reader.get();
}

bool mod_runtime_read_disc_file_sectors(const std::string &path, u32 max_size, std::vector<u8> &sectors, u32 &lba,
                                        u32 &size, std::string *error)
{
    sectors.clear();
    lba = 0;
    size = 0;
    std::string reason;
    bool ok = false;
    // Allocation and library exceptions become an ordinary failure with a reason text.
    try {
        ok = read_file_sectors(path, max_size, sectors, lba, size, reason);
    } catch (const std::exception &e) {
        reason = e.what();
    }
    if (ok)
        return true;
    // A read may fail after the buffer was sized and partly filled, so the results are cleared
    // again to keep partial data from the caller.
    sectors.clear();
    lba = 0;
    size = 0;
    if (error)
        *error = path + ": " + reason;
    return false;
}

void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path, ModMountedDiscIndexFn index)
{
    g_mounted_disc_path = path;
    g_mounted_disc_index = index;
}

} // namespace QuillfernV4

using namespace QuillfernV4;

extern "C" {

int psx_mod_replace_disc_file(const char *path, const void *content, u32 size, u32 *first_lba)
{
    if (first_lba)
        *first_lba = 0;
    if (!first_lba)
        return 0;
    // Standard exceptions stop here, because the callers of this C interface cannot be expected to
    // handle them.
    try {
        return replace_disc_file(path, static_cast<const u8 *>(content), size, *first_lba) ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

// A null buffer with capacity 0 only asks for the size. With a buffer, a capacity below the file's
// size fails and leaves size at 0; a failed read may already have changed the buffer.
int psx_mod_read_disc_file(const char *path, void *buffer, u32 capacity, u32 *size)
{
    if (size)
        *size = 0;
    if (!size || !path || !path[0] || (!buffer && capacity != 0))
        return 0;
    try {
        PS1::ISOReader own;
        PS1::ISOReader *reader = nullptr;
        EffectiveFile file;
        if (!mounted_file(path, own, reader, file))
            return 0;
        if (buffer) {
            if (capacity < file.size || !read_file_into(*reader, file, static_cast<u8 *>(buffer)))
                return 0;
        }
        *size = file.size;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

// The lookup uses the patched view, so a replaced file reports its appended sectors, not its place
// on the original disc.
int psx_mod_disc_file_extent(const char *path, u32 *lba, u32 *size)
{
    if (lba)
        *lba = 0;
    if (size)
        *size = 0;
    if (!lba || !size)
        return 0;
    try {
        PS1::ISOReader own;
        PS1::ISOReader *reader = nullptr;
        EffectiveFile file;
        if (!mounted_file(path, own, reader, file))
            return 0;
        *lba = file.lba;
        *size = file.size;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

int psx_mod_mounted_disc(void) { return g_mounted_disc_index ? g_mounted_disc_index() : 0; }

// A null provider can clear the registration at any time. A refused one returns silently and
// leaves the earlier provider in place.
void psx_mod_set_disc_request_provider(PsxModDiscRequestProvider provider)
{
    const RuntimeMods &s = state();
    if (!provider) {
        g_disc_request_provider = nullptr;
        g_disc_request_owner = nullptr;
        return;
    }
    if (!disc_requests_allowed(s) || !s.activation_open || !s.current_plugin)
        return;
    g_disc_request_provider = provider;
    // The owner is kept because the provider runs later, when no activation says which plug-in it
    // belongs to.
    g_disc_request_owner = s.current_plugin;
}

int mod_runtime_disc_request(int *request)
{
    if (!request)
        return 0;
    *request = 0;
    const ModDiscRequestProvider provider = g_disc_request_provider;
    if (!provider || !disc_requests_allowed(state()) || !fntrace_is_game_started())
        return 0;
    // The provider runs in its owner's context, and the previous context is restored afterwards,
    // whether or not the call succeeded.
    PsxModFunctionEntryContext saved;
    enter_plugin_callback(saved, g_disc_request_owner, nullptr);
    int disc = 0;
    // If the callback does not complete, both outputs are reset, since the provider may already
    // have written a request before it stopped.
    if (!run_plugin_callback(callback_owner(g_disc_request_owner), [&] { disc = provider(request); })) {
        disc = 0;
        *request = 0;
    }
    leave_plugin_callback(saved);
    return disc;
}

} // extern "C"
