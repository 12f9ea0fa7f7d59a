// The disc as the mod runtime shows it: the installed plan's guarded disc writes and overlays,
// sectors appended behind the stock disc, file replacements and a plug-in audio-track layout.
// The drive's reads go through the C entry points in mods/mod_runtime.h, plug-ins through those in
// mods/mod_api.h; the rest of the runtime reads disc files through the functions below.
//
// The drive, the host frame and activation run on the emulation thread and share the runtime's
// record without a lock; read sessions are per thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "disc/iso_reader.h"
#include "mods/mod_runtime_state.h"

namespace QuillfernV4 {

constexpr u32 kRawSectorBytes = 2352;
constexpr u32 kUserSectorBytes = 2048;
// A Mode 2 sector without sync and header: subheader, user data, EDC and ECC.
constexpr u32 kExtentSectorBytes = 2336;
// The longest file the view reads or a plug-in may put in place of one (360,000 sectors).
constexpr u32 kMaxDiscFileBytes = 737280000u;

// Keeps one opened image per thread while any session is open on it, so that many file reads of
// one image open it once. Sessions nest; the outermost one frees the reader.
class ModDiscReadSession {
public:
    ModDiscReadSession();
    ~ModDiscReadSession();
    ModDiscReadSession(const ModDiscReadSession &) = delete;
    ModDiscReadSession &operator=(const ModDiscReadSession &) = delete;
};

// The reader for the image at `path`: `own` opened on it outside a session, the thread's cached
// reader inside one. Null when the image does not open.
PS1::ISOReader *mod_disc_read_reader(const std::string &path, PS1::ISOReader &own);

// The whole sectors of a file of the mounted disc, read through the patched view (the last sector
// untrimmed); `size` is the file's length in bytes. max_size 0 means no limit. False with *error
// (when given) "<path>: <reason>" and an empty vector.
bool mod_runtime_read_disc_file_sectors(const std::string &path, u32 max_size, std::vector<u8> &sectors, u32 &lba,
                                        u32 &size, std::string *error);

// ---- Shared by the disc view's own files ----

// Applies the plan's record patches, writes and overlays to a sector just read (raw: 2,352-byte
// layout, which for a Mode 2 Form 1 sector of at least 2,072 bytes also patches its user data).
// A failed guard turns patching off for good and says so once.
void patch_committed_disc_sector(u32 lba, bool raw, u8 *buffer, u32 length);
// The 2,048 user bytes of a data sector as plug-ins see them; false for audio and Form 2 sectors,
// unreadable ones, and always after a guard failed.
bool read_effective_user_sector(PS1::ISOReader &reader, u32 lba, u8 *out);

struct EffectiveFile {
    u32 lba = 0;
    u32 size = 0;
    bool directory = false;
    u64 record_position = 0; // of its directory record, in the user-data space (not for the root)
};
// ISO 9660 lookup through the effective sectors: components split at '/' and '\', compared whole
// and upper-cased (a version suffix in the request never matches); the empty path is the root.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, EffectiveFile &file);

// The extent that holds the LBA, or null.
const RuntimeMods::DiscExtent *extent_holding(const RuntimeMods &s, u32 lba);
// The first LBA behind the last extent (0 without extents).
u32 extents_end(const RuntimeMods &s);
// The image the plan was built for: the derived disc when there is one, else the committed disc.
const std::filesystem::path &installed_disc_path(const RuntimeMods &s);
// The image plug-in reads use now: the mounted disc (mapped to the derived disc when it is the
// committed one), else the installed disc.
std::filesystem::path mounted_disc_path(const RuntimeMods &s);

} // namespace QuillfernV4
