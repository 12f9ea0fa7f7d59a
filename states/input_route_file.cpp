// Input-route files: record readers, identity texts and the version-3 container.
#include "states/input_route_file.h"

#include "config/input_file.h"
#include "states/input_route_alloc.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr u8 kMagic3[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '3', 0};
// Layout, all little-endian: magic at 0, version at 8, record size at 12, frame count at 16, flags
// at 20, extension size at 24.
constexpr u32 kHeaderBytes = 28;
constexpr u32 kPinLength = 40;
constexpr u32 kCapacityWord = 4000000;
// The build pin, disc serial, BIOS stem, boot mode and disc digest; a route carries all five or
// none.
constexpr u32 kIdentityEntries = 5;
// A digest kind byte, three zero bytes and a 32-byte digest.
constexpr u32 kDiscEntryBytes = 36;
// A u32 frame, a kind byte, a disc byte and two zero bytes.
constexpr u32 kEventBytes = 8;

u16 le16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
// Each byte is widened before its shift; as an int, a top byte of 0x80 or more would be shifted
// into the sign bit.
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

bool read_exact(FILE *file, void *out, std::size_t bytes)
{
    // End of file and a read error both come back as false; callers turn either into their own
    // "short" text.
    return std::fread(out, 1, bytes, file) == bytes;
}

bool all_zero(const u8 *p, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The overloads compare pad state only and leave `frames` out, because the new step has no count
// yet when read_records compares it.
bool same_pads(const InputRouteDigitalStep &a, const InputRouteDigitalStep &b) { return a.buttons == b.buttons; }
bool same_pads(const InputRouteTwoDigitalStep &a, const InputRouteTwoDigitalStep &b)
{
    return a.port1 == b.port1 && a.port2 == b.port2;
}
bool same_pads(const InputRouteDualShockStep &a, const InputRouteDualShockStep &b)
{
    // memcmp covers just the stick array, so neither `frames` nor any padding in the struct can
    // spoil the comparison.
    return a.buttons == b.buttons && std::memcmp(a.sticks, b.sticks, sizeof a.sticks) == 0 && a.analog == b.analog;
}

// Reads the records of frames 1..frame_count; `parse` checks one record (sequence number and
// reserved bytes) and fills the step's pad fields. Equal pad states fold into one step.
template <std::size_t RecordBytes, typename Step, typename Parse>
const char *read_records(FILE *file, u32 frame_count, Step *steps, u32 *step_count, u32 capacity,
                         const char *short_text, Parse parse)
{
    // Frames with buttons 5, 5, 9 become two steps, held for 2 frames and 1 frame. `step_count` is
    // written only on success; after an error `steps` may already be partly filled.
    u32 count = 0;
    for (u32 frame = 1; frame <= frame_count; ++frame) {
        u8 record[RecordBytes];
        if (!read_exact(file, record, sizeof record))
            return short_text;
        Step step{};
        // Each record is checked before it is folded, so a repeated pad state does not hide a bad
        // sequence number.
        if (const char *why = parse(record, frame, &step))
            return why;
        // Folding comes before the capacity test: a full table can still lengthen its last step,
        // and only a new pad state fails.
        if (count > 0 && same_pads(steps[count - 1], step)) {
            ++steps[count - 1].frames;
            continue;
        }
        if (count >= capacity)
            return "step capacity";
        step.frames = 1;
        steps[count++] = step;
    }
    *step_count = count;
    return nullptr;
}

// Upper-case digits are refused, so a pin has one spelling.
bool is_pin_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_boot_mode(const char *text)
{
    for (const char *mode : {"hle", "lle", "hle-calls", "hle-boot"})
        if (std::strcmp(text, mode) == 0)
            return true;
    return false;
}

struct FreeDeleter {
    // Matches input_route_alloc, whose memory comes from malloc.
    void operator()(void *p) const { std::free(p); }
};

// One version-3 header and extension area.
class V3Head {
public:
    // Keeps the pointers without owning them. The marker and checkpoint tables must have room for
    // INPUT_ROUTE_MAX_MARKERS and INPUT_ROUTE_MAX_CHECKPOINTS entries, the only bounds the readers
    // test. A null admission means the strict rules.
    V3Head(FILE *file, InputRouteMeta *meta, InputRouteMarker *markers, InputRouteCheckpoint *checkpoints,
           const InputRouteAdmission *admission)
        : file_(file), meta_(meta), markers_(markers), checkpoints_(checkpoints), admission_(admission)
    {
    }

    // Returns null on success or the text of the first failure. The order matters: entries are
    // checked against the header's frame count and record size, and the checks between entries
    // wait until all are read, since entries may come in any order. On success the file stands at
    // the first record; on failure `meta` may be half filled.
    const char *read(int two_digital_allowed)
    {
        // The zeros carry meaning: a port count of 0 stands for "no layout declared", and the
        // table counts grow from here.
        std::memset(meta_, 0, sizeof *meta_);
        if (const char *why = read_header())
            return why;
        if (const char *why = read_extensions())
            return why;
        return check_whole(two_digital_allowed);
    }

private:
    // Identity entries, one bit each, in tag order 0x80000101..0x80000105.
    static u32 identity_bit(u32 tag) { return 1u << (tag - INPUT_ROUTE_TAG_BUILD_PIN); }

    const char *read_header()
    {
        // The route is measured from the current position, which need not be the start of the
        // file.
        const long position = std::ftell(file_);
        if (position < 0)
            return "unseekable route";
        u8 header[kHeaderBytes];
        if (!read_exact(file_, header, sizeof header))
            return "short header";
        if (std::memcmp(header, kMagic3, sizeof kMagic3) != 0 || le32(header + 8) != 3)
            return "header identity";
        meta_->record_size = le32(header + 12);
        meta_->frame_count = le32(header + 16);
        extension_bytes_ = le32(header + 24);
        // Only the outer limit; whether a long route was allowed its length is known after the
        // extensions, in check_whole.
        if (meta_->frame_count < 1 || meta_->frame_count > INPUT_ROUTE_MAX_ADMITTED_FRAMES)
            return "frame count";
        if (le32(header + 20) != 0)
            return "flags";
        // Entries are padded to 4 bytes, so their sum must be a multiple of 4.
        if (extension_bytes_ % 4 != 0 || extension_bytes_ > INPUT_ROUTE_MAX_EXTENSION_BYTES)
            return "extension size";
        position_ = (u64)position;
        // Done before any entry is read, so a truncated file or one with extra bytes is refused
        // early.
        return check_size((u64)position);
    }

    // The file holds exactly the header, the extension area and the records; in u64, since the
    // record product of two file values can pass 2^32.
    const char *check_size(u64 position)
    {
        // Finds the end of the file by seeking there, then returns to just after the header, where
        // read_extensions must start.
        if (std::fseek(file_, 0, SEEK_END) != 0)
            return "unseekable route";
        const long end = std::ftell(file_);
        if (end < 0 || std::fseek(file_, (long)(position + kHeaderBytes), SEEK_SET) != 0)
            return "unseekable route";
        // For example, 100 records of 8 bytes with 40 extension bytes need 28 + 800 + 40 = 868
        // bytes.
        const u64 expected = kHeaderBytes + (u64)meta_->record_size * meta_->frame_count + extension_bytes_;
        // The first test keeps the unsigned subtraction from wrapping.
        if ((u64)end < position || (u64)end - position != expected)
            return "file size";
        return nullptr;
    }

    const char *read_extensions()
    {
        u32 consumed = 0;
        while (consumed < extension_bytes_) {
            u8 head[8];
            // `consumed` never passes extension_bytes_, so the difference cannot wrap. A remainder
            // of 4 bytes is too small for a tag and a length and fails here.
            if (extension_bytes_ - consumed < sizeof head || !read_exact(file_, head, sizeof head))
                return "short extension entry";
            consumed += sizeof head;
            const u32 tag = le32(head);
            const u32 length = le32(head + 4);
            // Rounds up to a multiple of 4: 5 becomes 8. In u32 a length of 0xFFFFFFFF would wrap
            // round to 0 and pass the next test.
            const u64 padded = ((u64)length + 3) & ~(u64)3;
            if (padded > extension_bytes_ - consumed)
                return "extension length";
            // A handler that succeeds must have consumed exactly `length` bytes, as the padding
            // check goes on from there.
            if (const char *why = read_entry(tag, length))
                return why;
            // fgetc gives EOF, which is not 0, at the end of the file, so missing padding fails
            // like non-zero padding.
            for (u64 i = length; i < padded; ++i)
                if (std::fgetc(file_) != 0)
                    return "extension padding";
            consumed += (u32)padded;
        }
        return nullptr;
    }

    const char *read_entry(u32 tag, u32 length)
    {
        switch (tag) {
        case INPUT_ROUTE_TAG_PORT_LAYOUT: return read_port_layout(length);
        case INPUT_ROUTE_TAG_CONSOLE_EVENTS: return read_console_events(length);
        case INPUT_ROUTE_TAG_DISC_SET: return read_disc_set(length);
        case INPUT_ROUTE_TAG_CAPACITY: return read_capacity(length);
        case INPUT_ROUTE_TAG_BUILD_PIN:
        case INPUT_ROUTE_TAG_DISC_SERIAL:
        case INPUT_ROUTE_TAG_BIOS_STEM:
        case INPUT_ROUTE_TAG_BOOT_MODE: return read_identity_text(tag, length);
        case INPUT_ROUTE_TAG_DISC_DIGEST: return read_disc_digest(length);
        case INPUT_ROUTE_TAG_MARKER: return read_marker(length);
        case INPUT_ROUTE_TAG_CHECKPOINT: return read_checkpoint(length);
        default: break;
        }
        // Tags without a case above go to the caller's hook before the general rules, which lets
        // it accept even mandatory ones.
        if (admission_) {
            const long at = std::ftell(file_);
            if (at < 0)
                return "unseekable route";
            int known = 1;
            // The hook gets the payload's offset from the header. `known` starts at 1, so its
            // result stands unless it clears the flag. When it does clear it, the file must still
            // be at the start of the payload, because the skip below is relative.
            const char *why = admission_->read_tag(admission_->context, file_, tag, length, (u64)at - position_, &known);
            if (known)
                return why;
        }
        // The top bit marks a tag as optional; without it an unknown entry fails the whole route.
        if ((tag & 0x80000000u) == 0)
            return "unsupported mandatory extension tag";
        // Optional by their top bit, but an unknown tag in this range is refused rather than
        // skipped.
        if (tag >= 0x80000100u && tag <= 0x800001FFu)
            return "unsupported identity/marker tag";
        // An optional tag this reader does not know (the replay's thumbnail, name and product
        // among them): passed over.
        if (std::fseek(file_, (long)length, SEEK_CUR) != 0)
            return "short extension payload";
        return nullptr;
    }

    const char *read_port_layout(u32 length)
    {
        if (seen_layout_)
            return "duplicate port layout";
        seen_layout_ = true;
        u8 p[6];
        // The length is tested first, so the read cannot overrun `p`. Four fixed bytes and one per
        // port make 5 or 6.
        if ((length != 5 && length != 6) || !read_exact(file_, p, length))
            return "port layout length";
        const u8 ports = p[0];
        if ((ports != 1 && ports != 2) || !all_zero(p + 1, 3) || length != 4u + ports)
            return "port layout";
        // Four bytes of frame number come first, then 4 per digital pad and 8 per DualShock. Two
        // digital pads and one DualShock both come to 12, so the size alone cannot tell them
        // apart.
        u32 record_size = 4;
        for (u8 i = 0; i < ports; ++i) {
            const u8 device = p[4 + i];
            if (device > INPUT_ROUTE_DEVICE_DUALSHOCK)
                return "port device";
            record_size += device == INPUT_ROUTE_DEVICE_DIGITAL ? 4 : device == INPUT_ROUTE_DEVICE_DUALSHOCK ? 8 : 0;
            meta_->port_devices[i] = device;
        }
        if (record_size != meta_->record_size)
            return "port record size";
        meta_->port_count = ports;
        return nullptr;
    }

    // Reads the u32 count that starts a list entry; false when the length cannot hold one.
    bool read_count(u32 length, u32 *count)
    {
        u8 word[4];
        // The length test comes first, so an entry too short for a count does not eat into the
        // next one.
        if (length <= 3 || !read_exact(file_, word, sizeof word))
            return false;
        *count = le32(word);
        return true;
    }

    const char *read_console_events(u32 length)
    {
        if (seen_events_)
            return "duplicate console events";
        seen_events_ = true;
        u32 count = 0;
        // The count is bounded before it is multiplied, and the length must then match exactly: 3
        // events need 4 + 24 = 28.
        if (!read_count(length, &count) || count > INPUT_ROUTE_MAX_EVENTS || length != 4 + kEventBytes * count)
            return "console events length";
        for (u32 i = 0; i < count; ++i) {
            u8 e[kEventBytes];
            if (!read_exact(file_, e, sizeof e))
                return "short console event";
            const u32 frame = le32(e);
            const u8 kind = e[4];
            const u8 disc = e[5];
            // Several events may share a frame, and frame 0 is allowed; only going backwards is an
            // error.
            if (!all_zero(e + 6, 2) || frame > meta_->frame_count ||
                (i > 0 && frame < meta_->console_events[i - 1].frame))
                return "console event frame/reserved/order";
            if (kind < 1 || kind > 4)
                return "console event kind";
            // Kinds 1 and 2 must have disc 0; kinds 3 and 4 must name a disc, counted from 1. Its
            // upper limit is tested in check_whole, since the disc set may come later in the file.
            if ((kind <= 2) != (disc == 0))
                return "console event disc";
            meta_->console_events[i] = InputRouteConsoleEvent{frame, kind, disc};
            // Raised one by one, so the count covers only events that passed.
            meta_->console_event_count = i + 1;
        }
        return nullptr;
    }

    const char *read_disc_set(u32 length)
    {
        if (seen_discs_)
            return "duplicate disc set";
        seen_discs_ = true;
        u32 count = 0;
        // An empty set is refused. Two discs need a length of 4 + 72 = 76.
        if (!read_count(length, &count) || count < 1 || count > INPUT_ROUTE_MAX_DISCS ||
            length != 4 + kDiscEntryBytes * count)
            return "disc set length";
        for (u32 i = 0; i < count; ++i) {
            u8 d[kDiscEntryBytes];
            if (!read_exact(file_, d, sizeof d))
                return "short disc set";
            if (d[0] < 1 || d[0] > 2 || !all_zero(d + 1, 3))
                return "disc set kind/reserved";
            meta_->disc_set[i].digest_kind = d[0];
            std::memcpy(meta_->disc_set[i].digest, d + 4, 32);
            meta_->disc_set_count = i + 1;
        }
        return nullptr;
    }

    const char *read_capacity(u32 length)
    {
        // The result flag doubles as the duplicate marker, so it is set only after the payload has
        // been accepted.
        if (meta_->capacity_admitted)
            return "duplicate capacity admission";
        u8 p[8];
        if (length != sizeof p || !read_exact(file_, p, sizeof p) || le32(p) != 1 || le32(p + 4) != kCapacityWord)
            return "capacity admission";
        meta_->capacity_admitted = 1;
        return nullptr;
    }

    // The destination for a text tag. The default is the boot mode: read_entry sends only the four
    // text tags this way.
    char *identity_text(u32 tag)
    {
        ReplayIdentity &id = meta_->identity;
        switch (tag) {
        case INPUT_ROUTE_TAG_BUILD_PIN: return id.build_pin;
        case INPUT_ROUTE_TAG_DISC_SERIAL: return id.disc_serial;
        case INPUT_ROUTE_TAG_BIOS_STEM: return id.bios_stem;
        default: return id.boot_mode;
        }
    }

    // Records the tag as seen before its payload is read. That is harmless on a bad payload, since
    // any error ends the whole read.
    bool first_identity(u32 tag)
    {
        if (identity_seen_ & identity_bit(tag))
            return false;
        identity_seen_ |= identity_bit(tag);
        return true;
    }

    const char *read_identity_text(u32 tag, u32 length)
    {
        if (!first_identity(tag))
            return "duplicate identity tag";
        // Strictly below the buffer size, which leaves room for the terminating zero.
        if (length < 1 || length >= INPUT_ROUTE_TEXT_SIZE)
            return "identity text length";
        char *text = identity_text(tag);
        if (const char *why = input_route_v3_text(file_, length, text))
            return why;
        if (tag == INPUT_ROUTE_TAG_BUILD_PIN) {
            // A pin is exactly 40 lower-case hexadecimal digits.
            if (length != kPinLength)
                return "pin length";
            for (u32 i = 0; i < length; ++i)
                if (!is_pin_char(text[i]))
                    return "pin hex";
        }
        if (tag == INPUT_ROUTE_TAG_BOOT_MODE && !is_boot_mode(text))
            return "boot mode";
        return nullptr;
    }

    const char *read_disc_digest(u32 length)
    {
        // Shares the bit set with the text tags, so the digest counts towards the five identity
        // entries.
        if (!first_identity(INPUT_ROUTE_TAG_DISC_DIGEST))
            return "duplicate identity tag";
        u8 p[36];
        if (length != sizeof p || !read_exact(file_, p, sizeof p))
            return "disc digest length";
        if (p[0] < 1 || p[0] > 2 || !all_zero(p + 1, 3))
            return "disc digest kind";
        meta_->identity.disc_digest_kind = p[0];
        std::memcpy(meta_->identity.disc_digest, p + 4, 32);
        return nullptr;
    }

    const char *read_marker(u32 length)
    {
        u8 p[8];
        if (length != sizeof p || !read_exact(file_, p, sizeof p))
            return "marker length";
        const u32 frame = le32(p);
        const u8 kind = p[4];
        // Kind 3 is accepted only when the caller supplied an admission; the plain reader refuses
        // it.
        const bool end_admitted = admission_ && kind == 3;
        if ((kind != 1 && kind != 2 && !end_admitted) || !all_zero(p + 5, 3))
            return "marker kind";
        if (frame > meta_->frame_count)
            return "marker frame";
        const u32 count = meta_->marker_count;
        // Strictly rising, so a frame has at most one marker. checkpoints_on_markers relies on
        // this order.
        if (count > 0 && frame <= markers_[count - 1].frame)
            return "marker order";
        if (count >= INPUT_ROUTE_MAX_MARKERS)
            return "marker capacity";
        markers_[count] = InputRouteMarker{frame, kind};
        meta_->marker_count = count + 1;
        return nullptr;
    }

    const char *read_checkpoint(u32 length)
    {
        const u32 count = meta_->checkpoint_count;
        // Tested before anything is allocated or read, and before the table is indexed with
        // `count`.
        if (count >= INPUT_ROUTE_MAX_CHECKPOINTS)
            return "checkpoint capacity";
        if (length != INPUT_ROUTE_CHECKPOINT_BYTES)
            return "checkpoint length";
        // The payload goes to the heap, and the deleter frees it on each of the returns below.
        std::unique_ptr<u8, FreeDeleter> buffer((u8 *)input_route_alloc(INPUT_ROUTE_CHECKPOINT_BYTES));
        if (!buffer)
            return "checkpoint memory";
        const u8 *p = buffer.get();
        if (!read_exact(file_, buffer.get(), INPUT_ROUTE_CHECKPOINT_BYTES))
            return "short checkpoint";
        const u32 frame = le32(p);
        if (le32(p + 4) != 0)
            return "checkpoint reserved";
        if (frame > meta_->frame_count)
            return "checkpoint frame";
        // Strictly rising like the markers, which lets one forward pass compare the two tables.
        if (count > 0 && frame <= checkpoints_[count - 1].frame)
            return "checkpoint order";
        InputRouteCheckpoint &c = checkpoints_[count];
        c.frame = frame;
        c.reserved = 0;
        c.cycle = input_route_le64(p + 8);
        // Payload layout: frame at 0, reserved word at 4, cycle at 8, RAM digest at 16, page
        // hashes from 48. The hash of page 2 is at 48 + 16 = 64.
        std::memcpy(c.ram_sha256, p + 16, sizeof c.ram_sha256);
        for (u32 i = 0; i < INPUT_ROUTE_RAM_PAGES; ++i)
            c.page_hashes[i] = input_route_le64(p + 48 + 8 * i);
        // Raised last, so a checkpoint that failed a test is not counted.
        meta_->checkpoint_count = count + 1;
        return nullptr;
    }

    bool layout_supported(int two_digital_allowed) const
    {
        const u8 *d = meta_->port_devices;
        // A single port must have a pad: the layout entry can declare other device values up to
        // DualShock, but they are turned down here.
        if (meta_->port_count == 1)
            return d[0] == INPUT_ROUTE_DEVICE_DIGITAL || d[0] == INPUT_ROUTE_DEVICE_DUALSHOCK;
        // Two ports work only as a pair of digital pads, and only for callers that ask for them.
        return two_digital_allowed && d[0] == INPUT_ROUTE_DEVICE_DIGITAL && d[1] == INPUT_ROUTE_DEVICE_DIGITAL;
    }

    // Each checkpoint sits on a marker: both tables are in frame order.
    bool checkpoints_on_markers() const
    {
        // `m` only moves forward. With markers at 10, 20, 30 and checkpoints at 10, 30, the first
        // matches at once and the second skips 20.
        u32 m = 0;
        for (u32 c = 0; c < meta_->checkpoint_count; ++c) {
            while (m < meta_->marker_count && markers_[m].frame < checkpoints_[c].frame)
                ++m;
            // The end test comes first, so no marker past the filled part of the table is read.
            if (m == meta_->marker_count || markers_[m].frame != checkpoints_[c].frame)
                return false;
        }
        return true;
    }

    const char *check_whole(int two_digital_allowed)
    {
        // The capacity entry may stand anywhere in the extension area, so a long route can be
        // judged only now.
        if (meta_->frame_count > INPUT_ROUTE_MAX_FRAMES && !meta_->capacity_admitted)
            return "long route lacks capacity admission";
        if (meta_->port_count != 0 && !layout_supported(two_digital_allowed))
            return "declared port layout not supported";
        // Without a layout entry the record size alone chooses the pad format, so it must be one
        // of the two known sizes. A declared layout was already checked against it.
        if (meta_->port_count == 0 && meta_->record_size != 8 && meta_->record_size != 12)
            return "record size";
        if (meta_->console_event_count > 0 && meta_->disc_set_count == 0)
            return "console events require disc set";
        // Events without a disc hold 0 and pass; with two discs, index 3 fails.
        for (u32 i = 0; i < meta_->console_event_count; ++i)
            if (meta_->console_events[i].disc_index > meta_->disc_set_count)
                return "console event disc index";
        // One bit per tag, so the count of set bits is the number of different entries seen;
        // three, say, is a partial identity.
        const u32 identities = (u32)__builtin_popcount(identity_seen_);
        if (identities != 0 && identities != kIdentityEntries)
            return "partial identity";
        meta_->identity.present = identities == kIdentityEntries;
        if (!checkpoints_on_markers())
            return "checkpoint without marker";
        return nullptr;
    }

    FILE *file_;
    InputRouteMeta *meta_;
    InputRouteMarker *markers_;
    InputRouteCheckpoint *checkpoints_;
    const InputRouteAdmission *admission_;
    u64 position_ = 0; // the header's file position
    u32 extension_bytes_ = 0;
    bool seen_layout_ = false;
    bool seen_events_ = false;
    bool seen_discs_ = false;
    u32 identity_seen_ = 0;
};

} // namespace

// The low word comes first.
u64 input_route_le64(const u8 *p) { return (u64)le32(p) | (u64)le32(p + 4) << 32; }

u8 input_route_axis_byte(u8 stored, int keep_bytes)
{
    if (keep_bytes)
        return stored;
    // Rescales with rounding to nearest: 0 to 128 stay as they are and 129 to 255 come out one
    // lower, so 255 gives 254. The largest product is about 16.7 million and fits in u32.
    return (u8)(((u32)stored * 65280u + 32767u) / 65535u);
}

u64 input_route_page_hash(const u8 *page)
{
    // FNV-1a in 64 bits: XOR first, then multiply, wrapping modulo 2^64. Swapping the two steps
    // would give different hashes.
    u64 hash = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < INPUT_ROUTE_PAGE_BYTES; ++i) {
        hash ^= page[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

FILE *input_route_open(const char *path)
{
    if (!path || !*path)
        return nullptr;
    const int fd = psx::open_input_file(path, INPUT_ROUTE_MAX_FILE_BYTES, nullptr);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and input_route_close releases both; on failure it
    // is still ours to close.
    FILE *file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

const char *input_route_close(FILE *file)
{
    // The stream is gone even when this reports an error, so it must not be used or closed again.
    return std::fclose(file) == 0 ? nullptr : "close error";
}

const char *input_route_read_records_capacity(FILE *file, u32 frame_count, InputRouteDigitalStep *steps,
                                              u32 *step_count, u32 capacity)
{
    return read_records<8>(file, frame_count, steps, step_count, capacity, "short record",
                           [](const u8 *r, u32 frame, InputRouteDigitalStep *step) -> const char * {
                               // An 8-byte record: frame number from 1, buttons at 4, a zero word
                               // at 6. A missing or repeated frame breaks the sequence and fails.
                               if (le32(r) != frame || le16(r + 6) != 0)
                                   return "record sequence/reserved";
                               step->buttons = le16(r + 4);
                               return nullptr;
                           });
}

const char *input_dualshock_route_read_records_capacity(FILE *file, u32 frame_count, InputRouteDualShockStep *steps,
                                                        u32 *step_count, u32 capacity)
{
    return read_records<12>(file, frame_count, steps, step_count, capacity, "short record",
                            [](const u8 *r, u32 frame, InputRouteDualShockStep *step) -> const char * {
                                // A 12-byte record: frame number, buttons at 4, four stick bytes
                                // at 6, the analog flag (0 or 1) at 10, a zero byte at 11.
                                if (le32(r) != frame || r[10] > 1 || r[11] != 0)
                                    return "record sequence/button/reserved";
                                step->buttons = le16(r + 4);
                                std::memcpy(step->sticks, r + 6, 4);
                                step->analog = r[10];
                                return nullptr;
                            });
}

const char *input_route_read_two_digital_records_capacity(FILE *file, u32 frame_count,
                                                          InputRouteTwoDigitalStep *steps, u32 *step_count,
                                                          u32 capacity)
{
    return read_records<12>(file, frame_count, steps, step_count, capacity, "short two-port record",
                            [](const u8 *r, u32 frame, InputRouteTwoDigitalStep *step) -> const char * {
                                // Same size as a DualShock record but split by port: buttons at 4
                                // and 8, each followed by a zero word.
                                if (le32(r) != frame)
                                    return "two-port record sequence";
                                if (le16(r + 6) != 0 || le16(r + 10) != 0)
                                    return "two-port record reserved";
                                step->port1 = le16(r + 4);
                                step->port2 = le16(r + 8);
                                return nullptr;
                            });
}

const char *input_route_v3_text(FILE *file, u32 length, char out[INPUT_ROUTE_TEXT_SIZE])
{
    // Cleared first, and again on the later failures, so the caller finds an empty string after
    // any error.
    out[0] = '\0';
    if (length < 1 || length >= INPUT_ROUTE_TEXT_SIZE)
        return "identity text length";
    if (!read_exact(file, out, length)) {
        out[0] = '\0';
        return "short identity text";
    }
    for (u32 i = 0; i < length; ++i) {
        const u8 byte = (u8)out[i];
        // Printable ASCII only. That also keeps out embedded zeros, so the finished string is
        // exactly `length` characters long.
        if (byte < 0x20 || byte > 0x7E) {
            out[0] = '\0';
            return "identity text byte";
        }
    }
    out[length] = '\0';
    return nullptr;
}

const char *input_route_v3_read_head(FILE *file, InputRouteMeta *meta, InputRouteMarker *markers,
                                     InputRouteCheckpoint *checkpoints, int two_digital_allowed)
{
    // With no admission, tags outside the built-in set follow the general rules and marker kind 3
    // is refused.
    return V3Head(file, meta, markers, checkpoints, nullptr).read(two_digital_allowed);
}

const char *input_route_v3_read_head_admitting(FILE *file, InputRouteMeta *meta, InputRouteMarker *markers,
                                               InputRouteCheckpoint *checkpoints, int two_digital_allowed,
                                               const InputRouteAdmission *admission)
{
    // The reader is a temporary, so `admission` and its context need to live only for this call.
    return V3Head(file, meta, markers, checkpoints, admission).read(two_digital_allowed);
}

// Expects a `meta` that a head reader has accepted; the shortcuts below rely on its checks.
InputRoutePads input_route_v3_pads(const InputRouteMeta *meta)
{
    // Enough on its own, because layout_supported lets two ports through only as two digital pads.
    if (meta->port_count == 2)
        return INPUT_ROUTE_PADS_TWO_DIGITAL;
    const bool declared_dualshock = meta->port_count == 1 && meta->port_devices[0] == INPUT_ROUTE_DEVICE_DUALSHOCK;
    // An undeclared 12-byte record is taken as DualShock; two digital pads need a layout entry.
    if (declared_dualshock || (meta->port_count == 0 && meta->record_size == 12))
        return INPUT_ROUTE_PADS_DUALSHOCK;
    return INPUT_ROUTE_PADS_DIGITAL;
}

u32 input_route_v3_step_capacity(const InputRouteMeta *meta)
{
    // The capacity to pass to the record readers; a route with the capacity entry gets the larger
    // step limit.
    return meta->capacity_admitted ? INPUT_ROUTE_STEP_BUFFER_STEPS : INPUT_ROUTE_STEP_CAPACITY;
}

const char *input_route_expect_end(FILE *file)
{
    // Call it after the last record. fgetc returns EOF for a read error as well, so ferror is
    // needed to tell a real end from a failure.
    const int next = std::fgetc(file);
    if (next != EOF || std::ferror(file))
        return "trailing bytes/read error";
    return nullptr;
}
