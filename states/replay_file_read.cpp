// The replay reader: the version-3 route container with the replay's tags admitted.
#include "states/replay_file.h"

#include "states/input_route_alloc.h"
#include "states/replay_host.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: 10 27 00 00 gives 0x2710. The casts come before the shifts because a promoted signed
// int could overflow at << 24.
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
u16 le16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }

// A short read is a failure, but out may already hold some of the bytes; the text readers
// therefore empty their string when this returns false.
bool read_exact(FILE *file, void *out, std::size_t bytes) { return std::fread(out, 1, bytes, file) == bytes; }
bool skip(FILE *file, u64 bytes) { return std::fseek(file, (long)bytes, SEEK_CUR) == 0; }

// Settings and product texts: printable ASCII and newlines.
bool is_text_byte(u8 byte) { return (byte >= 0x20 && byte <= 0x7E) || byte == '\n'; }
// Bytes from 0x80 up pass, so a name may hold UTF-8; newlines and other control bytes do not.
bool is_name_byte(u8 byte) { return byte >= 0x20 && byte != 0x7F; }

// The cast to u8 matters where char is signed, since a byte such as 0xC3 would otherwise turn
// negative. Both filters refuse a zero byte, so an accepted text's strlen equals its stored
// length.
template <typename Accept> bool all_bytes(const char *text, u32 length, Accept accept)
{
    for (u32 i = 0; i < length; ++i)
        if (!accept((u8)text[i]))
            return false;
    return true;
}

// The replay's tags, as the container reader hands them over.
class ReplayTags {
public:
    // Keeps both pointers, so meta and info must outlive the object. The digest check reads meta's
    // frame_count at the time the tag arrives, not at construction.
    ReplayTags(const InputRouteMeta *meta, ReplayFileInfo *info) : meta_(meta), info_(info) {}

    // Plain function with a context pointer, the shape InputRouteAdmission takes; context must be
    // the ReplayTags object set beside it.
    static const char *read_tag(void *context, FILE *file, u32 tag, u32 length, u64 offset, int *known)
    {
        return static_cast<ReplayTags *>(context)->read(file, tag, length, offset, known);
    }

private:
    // One bit per tag, so that a single word records which tags have been met.
    enum Seen : u32 {
        kAnchor = 1, kSettings = 2, kDigests = 4, kThumbnail = 8, kName = 16, kPowerOn = 32, kCards = 64, kProduct = 128,
    };

    // Marks the tag on its first sight, before the payload is checked; any second entry with the
    // same tag is refused, even one with identical contents.
    bool first(Seen tag)
    {
        if (seen_ & tag)
            return false;
        seen_ |= tag;
        return true;
    }

    // Returns NULL when the entry is accepted, else the fault's text. For a tag that is not the
    // replay's it clears *known and consumes nothing, leaving the payload to the container reader.
    // The handled tags leave *known as it was.
    const char *read(FILE *file, u32 tag, u32 length, u64 offset, int *known)
    {
        file_ = file;
        switch (tag) {
        case REPLAY_TAG_ANCHOR: return read_anchor(length, offset);
        case REPLAY_TAG_SETTINGS: return read_settings(length);
        case REPLAY_TAG_DIGESTS: return read_digests(length, offset);
        case REPLAY_TAG_THUMBNAIL: return read_thumbnail(length, offset);
        case REPLAY_TAG_NAME: return read_name(length);
        case REPLAY_TAG_POWER_ON: return read_power_on(length);
        case REPLAY_TAG_CARDS: return read_cards(length, offset);
        case REPLAY_TAG_PRODUCT: return read_product(length);
        default: *known = 0; return nullptr;
        }
    }

    const char *read_anchor(u32 length, u64 offset)
    {
        if (!first(kAnchor))
            return "duplicate replay anchor";
        // The blob itself stays unread; only its place and length are reported, and the stream
        // moves past it to the next entry.
        if (length < 1)
            return "replay anchor length";
        info_->anchor_present = 1;
        info_->anchor_offset = offset;
        info_->anchor_length = length;
        return skip(file_, length) ? nullptr : "short replay anchor";
    }

    const char *read_settings(u32 length)
    {
        if (!first(kSettings))
            return "duplicate replay settings";
        // The upper limit also protects the buffer, which has REPLAY_SETTINGS_MAX + 1 bytes: 4096
        // bytes of text still leave room for the terminator.
        if (length < 1 || length > REPLAY_SETTINGS_MAX)
            return "replay settings length";
        if (!read_exact(file_, info_->settings, length)) {
            info_->settings[0] = '\0';
            return "short replay settings";
        }
        // The file stores no terminator, so it is added here, before the bytes are checked.
        info_->settings[length] = '\0';
        if (!all_bytes(info_->settings, length, is_text_byte)) {
            info_->settings[0] = '\0';
            return "replay settings byte";
        }
        info_->settings_length = length;
        return nullptr;
    }

    const char *read_digests(u32 length, u64 offset)
    {
        if (!first(kDigests))
            return "duplicate replay digests";
        if (length < 4)
            return "replay digests length";
        u8 word[4];
        if (!read_exact(file_, word, sizeof word))
            return "short replay digests";
        const u32 count = le32(word);
        // Each digest takes 20 bytes (five u32), so 3 digests need a length of 64. The 64-bit
        // arithmetic keeps a huge count from wrapping round to a matching length. The frame count
        // plus one is a loose limit that leaves room for the digest at frame 0.
        if ((u64)length != 4 + 20 * (u64)count || (u64)count > (u64)meta_->frame_count + 1)
            return "replay digests length";
        info_->digest_count = count;
        info_->digests_length = length;
        info_->digests_offset = offset;
        // The count field has already been read, so only length - 4 bytes remain.
        return skip(file_, length - 4) ? nullptr : "short replay digests";
    }

    const char *read_thumbnail(u32 length, u64 offset)
    {
        if (!first(kThumbnail))
            return "duplicate replay thumbnail";
        if (length < 4)
            return "replay thumbnail length";
        u8 size[4];
        if (!read_exact(file_, size, sizeof size))
            return "short replay thumbnail";
        // The first factor is widened to 64 bits, so the largest 16-bit sizes cannot overflow. A
        // 128 x 96 picture gives 49152 pixel bytes and needs a length of 49156.
        const u64 pixel_bytes = 4 * (u64)le16(size) * le16(size + 2);
        // A zero width or height makes pixel_bytes 0 and is refused here, so a reported thumbnail
        // has at least one pixel.
        if (pixel_bytes == 0 || pixel_bytes > REPLAY_THUMB_MAX_PIXEL_BYTES || length != 4 + pixel_bytes)
            return "replay thumbnail length";
        info_->thumb_width = le16(size);
        info_->thumb_height = le16(size + 2);
        info_->thumb_offset = offset + 4;
        return skip(file_, pixel_bytes) ? nullptr : "short replay thumbnail";
    }

    const char *read_name(u32 length)
    {
        if (!first(kName))
            return "duplicate replay name";
        // The length tests come first, so short-circuiting keeps an oversized entry from being
        // read into the buffer. A short read shares the same fault text.
        if (length < 1 || length > REPLAY_NAME_MAX || !read_exact(file_, info_->name, length)) {
            info_->name[0] = '\0';
            return "replay name length";
        }
        info_->name[length] = '\0';
        if (!all_bytes(info_->name, length, is_name_byte)) {
            info_->name[0] = '\0';
            return "replay name byte";
        }
        return nullptr;
    }

    const char *read_power_on(u32 length)
    {
        if (!first(kPowerOn))
            return "duplicate replay power-on";
        u8 word[4];
        if (length != sizeof word || !read_exact(file_, word, sizeof word))
            return "replay power-on length";
        // Only zero is accepted as the word's value; anything else refuses the file.
        if (le32(word) != 0)
            return "replay power-on vblank";
        info_->power_on = 1;
        return nullptr;
    }

    const char *read_cards(u32 length, u64 offset)
    {
        if (!first(kCards))
            return "duplicate replay cards";
        if (length < 4)
            return "replay cards length";
        u8 word[4];
        if (!read_exact(file_, word, sizeof word))
            return "short replay cards";
        const u32 mask = le32(word);
        // The mask has one bit per card and the images follow without gaps: mask 1 or 2 needs
        // 131076 bytes, mask 3 needs 262148. Mask 0 with a length of 4 is valid and means that the
        // tag is there but no card is.
        if (mask > 3 || length != 4 + (u64)REPLAY_CARD_BYTES * (u32)__builtin_popcount(mask))
            return "replay cards length";
        // Set even for an empty mask, because check_replay asks for the tag and not for a card.
        info_->cards_present = 1;
        info_->cards_mask = mask;
        info_->cards_offset = offset + 4;
        return skip(file_, length - 4) ? nullptr : "short replay cards";
    }

    const char *read_product(u32 length)
    {
        if (!first(kProduct))
            return "duplicate replay product";
        if (length < 1 || length > REPLAY_PRODUCT_MAX || !read_exact(file_, info_->product, length)) {
            info_->product[0] = '\0';
            return "replay product length";
        }
        info_->product[length] = '\0';
        if (!all_bytes(info_->product, length, is_text_byte)) {
            info_->product[0] = '\0';
            return "replay product byte";
        }
        return nullptr;
    }

    const InputRouteMeta *meta_;
    ReplayFileInfo *info_;
    FILE *file_ = nullptr;
    u32 seen_ = 0;
};

// The checks a replay passes once its records are read, in this order.
const char *check_replay(const InputRouteMeta &meta, const ReplayFileInfo &info, const InputRouteMarker *markers,
                         const InputRouteCheckpoint *checkpoints)
{
    // Exactly one start is allowed: an anchor, or a power-on. Only a power-on start must bring the
    // cards tag; an anchored replay passes without it.
    if (!info.anchor_present) {
        if (!info.power_on)
            return "replay anchor missing";
        if (!info.cards_present)
            return "replay cards missing";
    } else if (info.power_on) {
        return "replay has an anchor and a power-on start";
    }
    if (!meta.identity.present)
        return "replay identity missing";
    // Only the last marker is examined, and it must sit exactly at the frame count: a replay of
    // 3600 frames needs its END marker at frame 3600. Having no markers is the same fault.
    const InputRouteMarker *last_marker = meta.marker_count ? &markers[meta.marker_count - 1] : nullptr;
    if (!last_marker || last_marker->kind != REPLAY_END_MARKER_KIND || last_marker->frame != meta.frame_count)
        return "replay END marker missing";
    if (!meta.checkpoint_count || checkpoints[meta.checkpoint_count - 1].frame != meta.frame_count)
        return "replay END checkpoint missing";
    return nullptr;
}

// Releases with free, so an Owned must hold only memory that free accepts.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

// No constructor runs and the contents are not set, so this suits plain structs that are filled
// afterwards. A failed allocation gives an empty pointer for the caller to test.
template <typename T> Owned<T> allocate(std::size_t count)
{
    return Owned<T>(static_cast<T *>(input_route_alloc(sizeof(T) * count)));
}

} // namespace

const char *input_route_v3_read_impl_capacity(FILE *file, InputRouteMeta *meta, InputRouteDualShockStep *steps,
                                              InputRouteMarker *markers, InputRouteCheckpoint *checkpoints,
                                              ReplayFileInfo *info)
{
    // Read into copies: the caller's description and info are only set on success.
    InputRouteMeta read_meta;
    ReplayFileInfo read_info;
    // Tags missing from the file must read as absent: zero flags and empty texts.
    std::memset(&read_info, 0, sizeof read_info);
    ReplayTags tags(&read_meta, &read_info);
    const InputRouteAdmission admission = {ReplayTags::read_tag, &tags};
    // The head comes first: it yields the frame count that the record reader needs and hands the
    // extension entries to tags. Markers and checkpoints go straight into the caller's arrays, so
    // those may be changed even when the read fails.
    if (const char *why = input_route_v3_read_head_admitting(file, &read_meta, markers, checkpoints, 0, &admission))
        return why;
    if (input_route_v3_pads(&read_meta) != INPUT_ROUTE_PADS_DUALSHOCK)
        return "digital records not admitted";
    if (const char *why = input_dualshock_route_read_records_capacity(file, read_meta.frame_count, steps,
                                                                      &read_meta.step_count, REPLAY_MAX_STEPS))
        return why;
    // Runs only now because it compares the whole set of tags, markers and checkpoints, whatever
    // order the entries came in.
    if (const char *why = check_replay(read_meta, read_info, markers, checkpoints))
        return why;
    if (const char *why = input_route_expect_end(file))
        return why;
    *meta = read_meta;
    *info = read_info;
    return nullptr;
}

int read_slot_replay(int slot, ReplayFileInfo *info, char *path, size_t path_size)
{
    // Rejects bad arguments before anything is written to path.
    if (slot < 0 || slot >= 12 || !info || !path || path_size == 0)
        return 0;
    char folder[REPLAY_PATH_MAX];
    char base[REPLAY_PATH_MAX];
    if (!replay_host_slot_base(folder, sizeof folder, base, sizeof base))
        return 0;
    // Slots count from 0 but file names from 01: slot 0 opens "_slot01", slot 11 "_slot12". The
    // path stays filled in when a later step fails.
    const int length = std::snprintf(path, path_size, "%s/%s_slot%02d.qfrnpl", folder, base, slot + 1);
    // A length of path_size or more means snprintf cut the name, and a cut name could be another
    // file's.
    if (length < 0 || length >= REPLAY_PATH_MAX || (size_t)length >= path_size)
        return 0;
    FILE *file = input_route_open(path);
    if (!file)
        return 0;
    // The work arrays go on the heap because 65536 steps are too many for a stack frame. Steps,
    // markers, checkpoints and meta are dropped on return; only info and path reach the caller.
    Owned<InputRouteDualShockStep> steps = allocate<InputRouteDualShockStep>(REPLAY_MAX_STEPS);
    Owned<InputRouteMarker> markers = allocate<InputRouteMarker>(INPUT_ROUTE_MAX_MARKERS);
    Owned<InputRouteCheckpoint> checkpoints = allocate<InputRouteCheckpoint>(INPUT_ROUTE_MAX_CHECKPOINTS);
    Owned<InputRouteMeta> meta = allocate<InputRouteMeta>(1);
    const char *why = !steps || !markers || !checkpoints || !meta
                          ? "memory"
                          : input_route_v3_read_impl_capacity(file, meta.get(), steps.get(), markers.get(),
                                                              checkpoints.get(), info);
    // The file is closed whether or not the read worked, and a failed close also makes the result
    // 0.
    const char *closed = input_route_close(file);
    return !why && !closed;
}
