// The replay writer (write, then read back), the partial copy, the verdict file and the text helpers.
#include "states/replay_file.h"

#include "config/atomic_write.h"
#include "disc/psx_sha256.h"
#include "states/replay_file_io.h"
#include "states/replay_host.h"
#include "states/replay_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The one recording and the one playback this code works on. write_recording, write_partial and
// free_recording take no recording argument and use s_recording; write_verdict uses s_playback.
// Other code reaches the same objects through replay_recording() and replay_playback().
ReplayRecording s_recording;
ReplayPlayback s_playback;

constexpr u8 kMagic3[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '3', 0};
constexpr u32 kRecordBytes = 12;
// Five 32-bit fields for each digest. extension_bytes, digest_payload and put_file all size the
// digest entry from this, so a new field has to be added to the payload loop as well.
constexpr u32 kDigestBytes = 20;
// One block of records is 4096 * 12 = 49152 bytes, held on the stack by put_records.
constexpr u32 kRecordsPerWrite = 4096;
constexpr char kCreateFailed[] = "the file already exists or cannot be created";

// The put helpers store the low byte first whatever the host's byte order: put32 of 0x11223344
// gives 44 33 22 11. They check no bounds, so the caller provides the room.
void put16(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}
void put32(u8 *p, u32 v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
void put64(u8 *p, u64 v)
{
    put32(p, (u32)v);
    put32(p + 4, (u32)(v >> 32));
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
u64 padded(u64 length) { return (length + 3) & ~(u64)3; }
// Size of a whole entry in the file: tag and length take 8 bytes, then comes the padded payload. A
// 5-byte text therefore takes 16 bytes.
u64 entry_bytes(u64 length) { return 8 + padded(length); }

// The payload buffers come from malloc, so they have to go back through free and not through
// delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<u8, FreeDeleter>;

// --- What the recording puts into the file -------------------------------------------------------

bool has_anchor(const ReplayRecording &rec) { return rec.anchor != nullptr; }
// These predicates and length helpers are shared by extension_bytes and put_file. Both must decide
// alike whether an entry exists and how long it is, because the header carries the total before
// the first entry is written.
bool writes_product(const ReplayRecording &rec) { return rec.power_on && rec.product[0] != '\0'; }
bool writes_thumbnail(const ReplayRecording &rec) { return !rec.power_on && rec.have_thumb && rec.thumb; }
std::size_t product_length(const ReplayRecording &rec) { return strnlen(rec.product, sizeof rec.product); }
std::size_t settings_length(const ReplayRecording &rec) { return strnlen(rec.settings, REPLAY_SETTINGS_MAX); }
// Only the two low bits count: mask 3 gives two cards, mask 2 gives one.
u32 card_count(u32 mask) { return (u32)__builtin_popcount(mask & 3); }
// Two 16-bit dimensions, then four bytes for each pixel.
u64 thumbnail_length() { return 4 + 4ull * REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT; }

// The END checkpoint as stored: frame, reserved, cycle, SHA-256 of the RAM copy, 512 page hashes.
Buffer end_checkpoint(const ReplayRecording &rec)
{
    Buffer p((u8 *)std::malloc(INPUT_ROUTE_CHECKPOINT_BYTES));
    if (!p)
        return p;
    u8 *bytes = p.get();
    put32(bytes, rec.frames);
    put32(bytes + 4, 0);
    put64(bytes + 8, rec.last_cycle);
    // Clears the hash area first, so a recording without a RAM copy yields zeros here and not
    // stray heap bytes. validate then refuses such a recording.
    std::memset(bytes + 16, 0, INPUT_ROUTE_CHECKPOINT_BYTES - 16);
    if (rec.last_ram) {
        psx_sha256_compute(rec.last_ram, REPLAY_RAM_BYTES, bytes + 16);
        // The page hashes start at 48, after the 16 bytes of numbers and the 32-byte SHA-256. Page
        // 0 goes to offset 48, page 1 to 56.
        for (u32 page = 0; page < INPUT_ROUTE_RAM_PAGES; ++page)
            put64(bytes + 48 + 8 * page, input_route_page_hash(rec.last_ram + (std::size_t)page * INPUT_ROUTE_PAGE_BYTES));
    }
    return p;
}

// A 32-bit count followed by the 20-byte digests: three digests take 64 bytes, the last starting
// at offset 44. Null means that memory ran out.
Buffer digest_payload(const ReplayRecording &rec)
{
    Buffer p((u8 *)std::malloc(4 + (std::size_t)kDigestBytes * rec.digest_count));
    if (!p)
        return p;
    put32(p.get(), rec.digest_count);
    for (u32 i = 0; i < rec.digest_count; ++i) {
        const ReplayDigest &d = rec.digests[i];
        u8 *entry = p.get() + 4 + (std::size_t)kDigestBytes * i;
        put32(entry, d.frame);
        put32(entry + 4, d.core);
        put32(entry + 8, d.av);
        put32(entry + 12, d.aux);
        put32(entry + 16, d.ext);
    }
    return p;
}

// "<title> · m:ss · YYYY-MM-DD HH:MM", the title cut back to a whole UTF-8 character so that the
// name stays within REPLAY_NAME_MAX bytes.
void display_name(const ReplayRecording &rec, char out[REPLAY_NAME_MAX + 1])
{
    const char *title = replay_host_game_title();
    if (!title || !*title)
        title = "Replay";
    s32 rate = replay_host_frame_rate();
    if (rate < 1)
        rate = 60;
    // Whole seconds, rounded down. 5400 frames at a rate of 60 are 90 seconds and show as 1:30.
    // Minutes do not roll over into hours, so 3725 seconds show as 62:05.
    const u32 seconds = rec.frames / (u32)rate;
    char started[32] = "";
    struct tm local;
    // If the local time cannot be had, the date part stays empty and the name is still built.
    if (localtime_r(&rec.started, &local))
        std::strftime(started, sizeof started, "%Y-%m-%d %H:%M", &local);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, " \xC2\xB7 %u:%02u \xC2\xB7 %s", seconds / 60, seconds % 60, started);
    const std::size_t suffix_length = std::strlen(suffix);
    const std::size_t title_length = std::strlen(title);
    std::size_t keep = std::min(title_length, REPLAY_NAME_MAX - suffix_length);
    // title[keep] is the first byte cut off. While it is a continuation byte (binary 10xxxxxx) the
    // cut falls inside a character, so it moves back to that character's lead byte and drops the
    // character whole. With C3 A9 at offsets 10 and 11 and keep at 11, keep becomes 10. A title
    // that fits whole is left alone.
    while (keep > 0 && keep < title_length && ((u8)title[keep] & 0xC0) == 0x80)
        --keep;
    std::memcpy(out, title, keep);
    // The extra byte copies the suffix's terminating zero.
    std::memcpy(out + keep, suffix, suffix_length + 1);
}

// The five entries put_identity writes, the last being its fixed 36-byte digest payload. A change
// to either function needs the same change in the other.
u64 identity_bytes(const ReplayIdentity &id)
{
    return entry_bytes(std::strlen(id.build_pin)) + entry_bytes(std::strlen(id.disc_serial)) +
           entry_bytes(std::strlen(id.bios_stem)) + entry_bytes(std::strlen(id.boot_mode)) + entry_bytes(36);
}

// Adds up every entry put_file will write, under the same conditions. The header stores this sum
// ahead of the entries, so an entry added to put_file but not counted here would leave the header
// with a wrong size.
u64 extension_bytes(const ReplayRecording &rec, const char *name)
{
    u64 total = identity_bytes(rec.meta.identity);
    if (has_anchor(rec))
        total += entry_bytes(rec.anchor_size);
    if (rec.power_on)
        total += entry_bytes(4) + entry_bytes(4 + (u64)REPLAY_CARD_BYTES * card_count(rec.cards_mask));
    if (writes_product(rec))
        total += entry_bytes(product_length(rec));
    if (settings_length(rec))
        total += entry_bytes(settings_length(rec));
    if (rec.digest_count)
        total += entry_bytes(4 + (u64)kDigestBytes * rec.digest_count);
    if (writes_thumbnail(rec))
        total += entry_bytes(thumbnail_length());
    if (*name)
        total += entry_bytes(std::strlen(name));
    // The END marker and the END checkpoint are written for every recording, so they are added
    // without a condition.
    return total + entry_bytes(8) + entry_bytes(INPUT_ROUTE_CHECKPOINT_BYTES);
}

// Product text may hold printable ASCII and line feeds; a tab, a carriage return or a byte from
// 0x7F up is refused.
bool product_bytes_ok(const ReplayRecording &rec)
{
    for (std::size_t i = 0; i < product_length(rec); ++i) {
        const u8 byte = (u8)rec.product[i];
        if ((byte < 0x20 || byte > 0x7E) && byte != '\n')
            return false;
    }
    return true;
}

// Refuses control characters and 0x7F. Bytes from 0x80 up pass, which the name needs for its UTF-8
// middle dots and for non-ASCII titles.
bool name_bytes_ok(const char *name)
{
    for (const char *p = name; *p; ++p)
        if ((u8)*p < 0x20 || (u8)*p == 0x7F)
            return false;
    return true;
}

// Returns null when the recording may be written, else a short text naming the first rule it
// breaks. It runs before put_file, which relies on words and, when the mask is not zero, on cards
// being present.
const char *validate(const ReplayRecording &rec, const char *name)
{
    if (rec.frames < 1 || rec.frames > REPLAY_MAX_FRAMES)
        return "frame count";
    if (rec.meta.marker_count > INPUT_ROUTE_MAX_MARKERS || rec.meta.checkpoint_count > INPUT_ROUTE_MAX_CHECKPOINTS)
        return "marker capacity";
    if (!rec.words || !rec.last_ram)
        return "record layout";
    // A replay starts either from an anchor blob or from power-on, so a recording that claims both
    // is refused.
    if (has_anchor(rec) && rec.power_on)
        return "replay anchor and power-on";
    if (rec.cards_mask > 3 || (rec.cards_mask != 0 && !rec.cards))
        return "replay cards";
    if (writes_product(rec) && product_length(rec) > REPLAY_PRODUCT_MAX)
        return "replay product length";
    if (writes_product(rec) && !product_bytes_ok(rec))
        return "replay product byte";
    if (!name_bytes_ok(name))
        return "replay name";
    if (extension_bytes(rec, name) > INPUT_ROUTE_MAX_EXTENSION_BYTES)
        return "extension size";
    return nullptr;
}

// --- Writing --------------------------------------------------------------------------------------

bool put_head(FILE *file, u32 tag, u64 length)
{
    u8 head[8];
    put32(head, tag);
    put32(head + 4, (u32)length);
    return replay_file_write(file, head, sizeof head);
}

// Writes zero to three zero bytes, which is all that rounding up to four can need.
bool put_padding(FILE *file, u64 length)
{
    static const u8 zeros[3] = {0, 0, 0};
    return replay_file_write(file, zeros, padded(length) - length);
}

bool put_text(FILE *file, u32 tag, const char *text)
{
    return input_route_v3_put_entry(file, tag, text, (u32)std::strlen(text));
}

// The 28 header bytes are the eight magic bytes and five 32-bit values: 3, the record size, the
// frame count, 0 and the size of all entries together.
bool put_header(FILE *file, const ReplayRecording &rec, u64 extension)
{
    u8 header[28];
    std::memcpy(header, kMagic3, sizeof kMagic3);
    put32(header + 8, 3);
    put32(header + 12, kRecordBytes);
    put32(header + 16, rec.frames);
    put32(header + 20, 0);
    put32(header + 24, (u32)extension);
    return replay_file_write(file, header, sizeof header);
}

bool put_identity(FILE *file, const ReplayIdentity &id)
{
    // The kind fills byte 0, the initialiser zeroes the rest, and the digest itself starts at
    // offset 4.
    u8 digest[36] = {(u8)id.disc_digest_kind};
    std::memcpy(digest + 4, id.disc_digest, sizeof id.disc_digest);
    return put_text(file, INPUT_ROUTE_TAG_BUILD_PIN, id.build_pin) &&
           put_text(file, INPUT_ROUTE_TAG_DISC_SERIAL, id.disc_serial) &&
           put_text(file, INPUT_ROUTE_TAG_BIOS_STEM, id.bios_stem) &&
           put_text(file, INPUT_ROUTE_TAG_BOOT_MODE, id.boot_mode) &&
           input_route_v3_put_entry(file, INPUT_ROUTE_TAG_DISC_DIGEST, digest, sizeof digest);
}

// Streams the entry piece by piece, so the card images need no second copy in memory. The length
// written in the head must therefore match what follows exactly; no padding is added here.
bool put_cards(FILE *file, const ReplayRecording &rec)
{
    const u64 length = 4 + (u64)REPLAY_CARD_BYTES * card_count(rec.cards_mask);
    u8 mask[4];
    put32(mask, rec.cards_mask);
    if (!put_head(file, REPLAY_TAG_CARDS, length) || !replay_file_write(file, mask, sizeof mask))
        return false;
    // In memory card 1 keeps its place behind card 0 even when card 0 is absent, while the file
    // holds only the cards present. With mask 2 the payload is the mask word and then the second
    // image alone.
    for (u32 card = 0; card < 2; ++card)
        if ((rec.cards_mask & (1u << card)) &&
            !replay_file_write(file, rec.cards + (std::size_t)card * REPLAY_CARD_BYTES, REPLAY_CARD_BYTES))
            return false;
    return true;
}

bool put_thumbnail(FILE *file, const ReplayRecording &rec)
{
    const u32 pixels = REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT;
    Buffer payload((u8 *)std::malloc(thumbnail_length()));
    if (!payload)
        return false;
    put16(payload.get(), REPLAY_THUMB_WIDTH);
    put16(payload.get() + 2, REPLAY_THUMB_HEIGHT);
    // Pixels are stored one at a time through put32, so their byte order in the file does not
    // depend on the host.
    for (u32 i = 0; i < pixels; ++i)
        put32(payload.get() + 4 + 4 * i, rec.thumb[i]);
    return input_route_v3_put_entry(file, REPLAY_TAG_THUMBNAIL, payload.get(), (u32)thumbnail_length());
}

// The payload is the frame count, the kind in byte 4 and three zero bytes.
bool put_end_marker(FILE *file, u32 frames)
{
    u8 marker[8] = {};
    put32(marker, frames);
    marker[4] = REPLAY_END_MARKER_KIND;
    return input_route_v3_put_entry(file, INPUT_ROUTE_TAG_MARKER, marker, sizeof marker);
}

// One 12-byte DualShock record per frame: sequence from 1, button word, stick bytes as stored,
// Analog button and reserved byte 0.
bool put_records(FILE *file, const ReplayRecording &rec)
{
    u8 chunk[kRecordsPerWrite * kRecordBytes];
    for (u32 first = 0; first < rec.frames; first += kRecordsPerWrite) {
        // The last block may be shorter: 10000 frames go out as 4096, 4096 and 1808 records.
        const u32 count = std::min(kRecordsPerWrite, rec.frames - first);
        for (u32 i = 0; i < count; ++i) {
            const u8 *word = rec.words + (std::size_t)(first + i) * REPLAY_FRAME_WORD_BYTES;
            u8 *record = chunk + (std::size_t)i * kRecordBytes;
            put32(record, first + i + 1);
            std::memcpy(record + 4, word, REPLAY_FRAME_WORD_BYTES);
            // The chunk is not initialised and is reused for each block, so the two closing bytes
            // have to be set for every record.
            record[10] = 0;
            record[11] = 0;
        }
        if (!replay_file_write(file, chunk, (std::size_t)count * kRecordBytes))
            return false;
    }
    return true;
}

struct Payloads {
    const u8 *end;
    const u8 *digests;
    const char *name;
};

// Header, entries in file order, records; the failing step's text.
const char *put_file(FILE *file, const ReplayRecording &rec, const Payloads &p)
{
    if (!put_header(file, rec, extension_bytes(rec, p.name)))
        return "write header";
    if (!put_identity(file, rec.meta.identity))
        return "write identity";
    if (has_anchor(rec) && !input_route_v3_put_entry(file, REPLAY_TAG_ANCHOR, rec.anchor, (u32)rec.anchor_size))
        return "write replay anchor";
    if (rec.power_on) {
        // The power-on entry's payload is four zero bytes; it is followed at once by the cards
        // entry, which is written even when no card is present.
        const u8 vblank[4] = {0, 0, 0, 0};
        if (!input_route_v3_put_entry(file, REPLAY_TAG_POWER_ON, vblank, sizeof vblank))
            return "write replay power-on";
        if (!put_cards(file, rec))
            return "write replay cards";
    }
    if (writes_product(rec) && !put_text(file, REPLAY_TAG_PRODUCT, rec.product))
        return "write replay product";
    if (settings_length(rec) &&
        !input_route_v3_put_entry(file, REPLAY_TAG_SETTINGS, rec.settings, (u32)settings_length(rec)))
        return "write replay settings";
    if (rec.digest_count &&
        !input_route_v3_put_entry(file, REPLAY_TAG_DIGESTS, p.digests, 4 + kDigestBytes * rec.digest_count))
        return "write replay digests";
    if (writes_thumbnail(rec) && !put_thumbnail(file, rec))
        return "write replay thumbnail";
    if (*p.name && !put_text(file, REPLAY_TAG_NAME, p.name))
        return "write replay name";
    if (!put_end_marker(file, rec.frames))
        return "write marker";
    if (!input_route_v3_put_entry(file, INPUT_ROUTE_TAG_CHECKPOINT, p.end, INPUT_ROUTE_CHECKPOINT_BYTES))
        return "write checkpoint";
    if (!put_records(file, rec))
        return "write record";
    if (!replay_file_flush(file))
        return "write error";
    return nullptr;
}

// Reads the new file with the replay reader and compares what it must carry.
const char *read_back(const char *path, const ReplayRecording &rec)
{
    // Opens the path afresh, so the check goes through the reader and the finished file and not
    // through the writer's stream.
    FILE *file = input_route_open(path);
    // The reader is given no buffer sizes, so each array is allocated for the largest count
    // allowed and not for this recording's own.
    Buffer steps((u8 *)std::malloc(sizeof(InputRouteDualShockStep) * REPLAY_MAX_STEPS));
    Buffer markers((u8 *)std::malloc(sizeof(InputRouteMarker) * INPUT_ROUTE_MAX_MARKERS));
    Buffer checkpoints((u8 *)std::malloc(sizeof(InputRouteCheckpoint) * INPUT_ROUTE_MAX_CHECKPOINTS));
    std::unique_ptr<InputRouteMeta> meta(new (std::nothrow) InputRouteMeta);
    std::unique_ptr<ReplayFileInfo> info(new (std::nothrow) ReplayFileInfo);
    if (!file || !steps || !markers || !checkpoints || !meta || !info) {
        if (file)
            std::fclose(file);
        return "cannot reopen the replay";
    }
    const char *why = input_route_v3_read_impl_capacity(file, meta.get(), (InputRouteDualShockStep *)steps.get(),
                                                        (InputRouteMarker *)markers.get(),
                                                        (InputRouteCheckpoint *)checkpoints.get(), info.get());
    // The file is closed before either result is looked at, so no path leaks it. A read error
    // takes precedence over a close error.
    const char *closed = input_route_close(file);
    if (why || closed)
        return why ? why : closed;
    // Compares the frame count, anchor length, digest count, power-on flag and card mask with the
    // recording in memory. An absent anchor is expected to read back as length 0.
    const u64 anchor_length = has_anchor(rec) ? rec.anchor_size : 0;
    if (meta->frame_count != rec.frames || info->anchor_length != anchor_length ||
        info->digest_count != rec.digest_count || info->power_on != rec.power_on ||
        info->cards_mask != rec.cards_mask)
        return "the replay does not read back identically";
    return nullptr;
}

FILE *create_new(const char *path)
{
    // O_EXCL makes the call fail when the path exists, so a replay already there is not
    // overwritten.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE *file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(path);
    }
    return file;
}

// --- Verdict --------------------------------------------------------------------------------------

std::string json_string(const char *text)
{
    std::string out = "\"";
    for (const char *p = text ? text : ""; *p; ++p) {
        const u8 byte = (u8)*p;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += (char)byte;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += (char)byte;
        }
    }
    return out + "\"";
}

const char *result_name(u32 result)
{
    static const char *const names[] = {"incomplete", "in_sync", "diverged", "stopped_by_input", "failed"};
    // A value past the table reads as "failed", the same as value 4.
    return result < sizeof names / sizeof names[0] ? names[result] : "failed";
}

std::string part_names(u32 parts)
{
    // The longest list, "core,av,aux,ext", has 15 characters and fits.
    char names[32];
    replay_part_names(parts, names, sizeof names);
    return names;
}

class JsonObject {
public:
    // The value must already be valid JSON, as it goes in unquoted; that is how "null", numbers
    // and booleans get through. Plain text goes through add_text. The first call writes the
    // opening brace, so text() needs at least one member before it.
    void add(const char *key, const std::string &value)
    {
        body_ += body_.empty() ? "{\n" : ",\n";
        body_ += "  \"" + std::string(key) + "\": " + value;
    }
    void add_text(const char *key, const char *text) { add(key, json_string(text)); }
    void add_number(const char *key, u64 value) { add(key, std::to_string(value)); }
    void add_bool(const char *key, bool value) { add(key, value ? "true" : "false"); }
    std::string text() const { return body_ + "\n}\n"; }

private:
    std::string body_;
};

std::string verdict_json(const ReplayPlayback &pb, u32 result, const char *reason)
{
    JsonObject json;
    json.add_text("schema", "quillfern-replay-verdict/1");
    json.add_text("result", result_name(result));
    json.add_number("frames_played", pb.frames_played);
    json.add_number("frames_total", pb.frames_total);
    // Without a divergence both fields are still present as null, so a reader finds the same keys
    // either way.
    json.add("first_divergence_frame", pb.diverged ? std::to_string(pb.div_frame) : "null");
    json.add("divergence_parts", pb.diverged ? json_string(part_names(pb.div_parts).c_str()) : "null");
    json.add_number("digests_checked", pb.digests_checked);
    // These three keys appear only when playback got to the END checkpoint; otherwise they are
    // left out and not written as zero.
    if (pb.end_reached) {
        json.add_number("end_cycle", pb.end_cycle);
        json.add_number("recorded_end_cycle", pb.end_recorded_cycle);
        json.add_number("differing_ram_pages", pb.end_pages);
    }
    json.add_text("recorded_build", pb.rec_pin);
    json.add_text("player_build", pb.player_pin);
    json.add_text("recorded_exe_sha256", pb.rec_exe);
    json.add_text("player_exe_sha256", pb.player_exe);
    json.add_text("recorded_platform", pb.rec_platform);
    json.add_text("player_platform", pb.player_platform);
    json.add_text("recorded_codegen", pb.rec_codegen);
    json.add_text("player_codegen", pb.player_codegen);
    json.add_bool("cross_platform", pb.cross_platform != 0);
    json.add_bool("power_on", pb.play_power_on != 0);
    json.add_text("replay", pb.play_path);
    json.add_text("reason", reason);
    return json.text();
}

} // namespace

ReplayRecording *replay_recording(void) { return &s_recording; }
ReplayPlayback *replay_playback(void) { return &s_playback; }

// The stored length is the payload's own and leaves out the padding: a 5-byte payload is stored
// with length 5 and followed by three zeros.
int input_route_v3_put_entry(FILE *file, u32 tag, const void *payload, u32 length)
{
    return put_head(file, tag, length) && replay_file_write(file, payload, length) && put_padding(file, length);
}

// Returns null on success, else a text for the failing step. It only reads the recording, which is
// why write_partial can use it as well without disturbing the data.
const char *write_recording(const char *path)
{
    const ReplayRecording &rec = s_recording;
    // Both payloads are built before the file is created, so running out of memory leaves nothing
    // on disk to remove.
    const Buffer end = end_checkpoint(rec);
    const Buffer digests = rec.digest_count ? digest_payload(rec) : Buffer();
    if (!end || (rec.digest_count && !digests))
        return "out of memory";
    FILE *file = path && *path ? create_new(path) : nullptr;
    // This return comes before the unlink below. When the path is already taken, the existing file
    // must not be deleted.
    if (!file)
        return kCreateFailed;
    char name[REPLAY_NAME_MAX + 1];
    display_name(rec, name);
    const char *why = validate(rec, name);
    if (!why)
        why = put_file(file, rec, Payloads{end.get(), digests.get(), name});
    // Closed on every path, and before read_back opens the file again. A close error is reported
    // only when nothing failed earlier.
    const bool closed = replay_file_close(file);
    if (!why && !closed)
        why = "close error";
    if (!why)
        why = read_back(path, rec);
    // The file was created by this call, so a refused, half-written or unreadable one can be
    // removed.
    if (why)
        ::unlink(path);
    return why;
}

void write_partial(void)
{
    const ReplayRecording &rec = s_recording;
    if (!rec.path[0])
        return;
    char partial_text[REPLAY_PATH_MAX];
    if (!replay_session_partial_path(rec.path, partial_text, sizeof partial_text))
        return;
    const std::string partial = partial_text;
    // A temporary left by an interrupted write is removed first, because write_recording refuses a
    // path that exists.
    const std::string temporary = partial + ".tmp";
    ::unlink(temporary.c_str());
    const char *why = write_recording(temporary.c_str());
    // Published straight over the old partial copy: a crash leaves either the old copy or the new one.
    if (!why && psx::publish_temporary_file(temporary, partial) != 0) {
        ::unlink(temporary.c_str());
        why = "rename failed";
    }
    if (why)
        std::fprintf(stderr, "replay: partial copy not written: %s (%s)\n", why, partial.c_str());
    else
        std::printf("replay_partial: path=%s frames=%u\n", partial.c_str(), rec.frames);
    std::fflush(stdout);
}

void write_verdict(u32 result, const char *reason)
{
    const ReplayPlayback &pb = s_playback;
    // An empty verdict path means no verdict was asked for.
    if (!pb.verdict_path[0])
        return;
    psx::atomic_write_file(pb.verdict_path, verdict_json(pb, result, reason));
}

// Joins the names of bits 0 to 3 with commas: 5 gives "core,aux". No known bit gives "none",
// higher bits are ignored, and text longer than size - 1 is cut.
void replay_part_names(u32 parts, char *out, size_t size)
{
    static const char *const names[] = {"core", "av", "aux", "ext"};
    std::string text;
    for (u32 bit = 0; bit < 4; ++bit) {
        if (!(parts & (1u << bit)))
            continue;
        if (!text.empty())
            text += ',';
        text += names[bit];
    }
    std::snprintf(out, size, "%s", text.empty() ? "none" : text.c_str());
}

// Finds the first "key=value" line with a value that is not empty and copies the value, cut to
// size - 1 characters. out is emptied first, so a missing key gives an empty string.
void line_value(const char *text, const char *key, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (!text || !key)
        return;
    const std::size_t key_length = std::strlen(key);
    for (const char *line = text; *line;) {
        const char *end = std::strchr(line, '\n');
        const std::size_t length = end ? (std::size_t)(end - line) : std::strlen(line);
        // The "=" must follow the key directly, so key "ab" does not match "abc=1". For key "bc"
        // and line "bc=42" the length is 5, and the 5 - 2 - 1 = 2 characters from offset 3 are
        // copied.
        if (length > key_length + 1 && std::strncmp(line, key, key_length) == 0 && line[key_length] == '=') {
            std::snprintf(out, size, "%.*s", (int)(length - key_length - 1), line + key_length + 1);
            return;
        }
        if (!end)
            break;
        line = end + 1;
    }
}

// Frees the six buffers and clears the pointers, so a second call frees only nulls. The counts,
// mask and flags are cleared with them, as they say what the buffers hold. Fields not named here,
// such as path and settings, keep their values.
void free_recording(void)
{
    ReplayRecording &rec = s_recording;
    for (void *buffer : {(void *)rec.thumb, (void *)rec.digests, (void *)rec.words, (void *)rec.anchor,
                         (void *)rec.last_ram, (void *)rec.cards})
        std::free(buffer);
    rec.thumb = nullptr;
    rec.digests = nullptr;
    rec.words = nullptr;
    rec.anchor = nullptr;
    rec.last_ram = nullptr;
    rec.cards = nullptr;
    rec.product[0] = '\0';
    rec.cards_mask = 0;
    rec.power_on = 0;
    rec.steps = 0;
    rec.frames = 0;
    rec.stop_requested = 0;
    rec.have_thumb = 0;
    rec.digest_count = 0;
    rec.anchor_size = 0;
}
