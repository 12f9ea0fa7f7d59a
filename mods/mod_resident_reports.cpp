// Resident read events (a fixed ring that title code appends to) and the two JSON reports the
// debug server hands out: the status of every resident pack, and a frame window of the events.
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/utf8.h"
#include "core/psx_cycles.h"
#include "host/host_frame.h"
#include "mods/mod_resident.h"

namespace QuillfernV4 {
namespace {

constexpr u32 kEventCapacity = 8192;

// The op text is held by pointer and read when a report is built, so callers must pass a string
// that outlives its ring entry, such as a literal.
struct ResidentEvent {
    u64 seq;
    u64 frame;
    u64 cycle;
    const char *op;
    s32 file;
    u32 lba;
    u32 bytes;
    u32 served;
};

// Entry n lives in slot n % capacity; the running count is never reset in the product.
std::array<ResidentEvent, kEventCapacity> g_events;
// Serves as the next sequence number as well as the count of events recorded.
u64 g_event_total = 0;

// Length of the UTF-8 sequence a lead byte announces; 0 for a byte that cannot lead one.
std::size_t utf8_sequence_length(unsigned char lead)
{
    // C0 and C1 are left out because they could start only overlong encodings, and leads above F4
    // would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

void append_escaped_byte(std::string &out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
}

// Quotes and backslashes escaped, control bytes as \u00XX. Well-formed UTF-8 passes unchanged;
// each byte of a malformed sequence (a Latin-1 path, say) is written as \u00XX so that the report
// stays valid JSON.
void append_json_string(std::string &out, std::string_view text)
{
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (byte < 0x20) {
            append_escaped_byte(out, byte);
            ++i;
        } else if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++i;
        } else {
            const std::size_t length = utf8_sequence_length(byte);
            // substr clips at the end of the text, so a sequence cut short reaches the validator
            // as a shorter piece and is not read past the end.
            if (length != 0 && is_valid_utf8(text.substr(i, length))) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                append_escaped_byte(out, byte);
                // Stepping over one byte, not the announced length, lets the next byte be judged
                // afresh. After a stray 0xE9, a following plain letter is still copied as itself.
                ++i;
            }
        }
    }
    out.push_back('"');
}

template <typename Number> void append_number(std::string &out, Number value)
{
    // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
    // out of room.
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    out.append(text, end.ptr);
}

// One digit after the point, whatever decimal separator the process locale uses.
void append_tenths(std::string &out, double value)
{
    // The largest finite double has 309 digits before the point; with sign, point and one decimal
    // that makes 312 characters, which fits.
    char text[352];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    out.append(text, end.ptr);
}

// The key is copied without escaping, so it must contain no quotes, backslashes or control bytes.
void append_key(std::string &out, const char *key)
{
    out.push_back('"');
    out += key;
    out += "\":";
}

void append_status_record(std::string &out, const ResidentRecord &record)
{
    // A record may have no pack; its numeric pack fields are then reported as 0 so that every
    // record has the same keys.
    const PSXResidentPack *pack = record.pack.get();
    append_key(out, "title");
    append_json_string(out, record.title);
    out += ",";
    append_key(out, "format");
    append_json_string(out, record.format);
    out += ",";
    append_key(out, "state");
    append_json_string(out, record.state);
    out += ",";
    append_key(out, "error");
    append_json_string(out, record.error);
    out += ",";
    append_key(out, "path");
    append_json_string(out, record.path);
    out += ",";
    append_key(out, "files");
    append_number(out, pack ? static_cast<u32>(pack->files.size()) : 0u);
    out += ",";
    append_key(out, "modified");
    append_number(out, pack ? pack->modified : 0u);
    out += ",";
    append_key(out, "derived");
    append_number(out, pack ? static_cast<u32>(pack->derived.size()) : 0u);
    out += ",";
    append_key(out, "blobs");
    append_number(out, pack ? static_cast<u32>(pack->blobs.size()) : 0u);
    out += ",";
    append_key(out, "bytes");
    // With separate blobs the data is not read from the payload, so the recorded built_size is
    // reported in place of the payload's size.
    append_number(out, !pack ? u64{0} : pack->separate_blobs ? pack->built_size : u64{pack->payload.size()});
    out += ",";
    append_key(out, "ms");
    append_tenths(out, record.ms);
}

std::string status_report()
{
    std::string out = "[";
    bool first = true;
    for (const ResidentRecord &record : resident_records()) {
        if (!first)
            out += ",";
        first = false;
        out += "{";
        append_status_record(out, record);
        out += "}";
    }
    out += "]";
    return out;
}

void append_event(std::string &out, const ResidentEvent &event)
{
    out += "{";
    append_key(out, "seq");
    append_number(out, event.seq);
    out += ",";
    append_key(out, "frame");
    append_number(out, event.frame);
    out += ",";
    append_key(out, "cycle");
    append_number(out, event.cycle);
    out += ",";
    append_key(out, "op");
    append_json_string(out, event.op);
    out += ",";
    append_key(out, "file");
    append_number(out, event.file);
    out += ",";
    append_key(out, "lba");
    append_number(out, event.lba);
    out += ",";
    append_key(out, "bytes");
    append_number(out, event.bytes);
    out += ",";
    append_key(out, "served");
    append_number(out, event.served);
    out += "}";
}

// The newest matching events, newest first.
std::vector<const ResidentEvent *> newest_events(u64 total, u64 frame_lo, u64 frame_hi, u32 max_entries)
{
    // The pointers refer to ring slots, so they must be used before further events can overwrite
    // those slots.
    std::vector<const ResidentEvent *> found;
    const u64 present = total < kEventCapacity ? total : kEventCapacity;
    // The newest entry is total - 1, hence the count from 1. With a total of 8195, back 1 reads
    // slot 2 and back 8192 reads entry 3, the oldest one left. Frames outside the window are
    // skipped without ending the scan.
    for (u64 back = 1; back <= present && found.size() < max_entries; ++back) {
        const ResidentEvent &event = g_events[(total - back) % kEventCapacity];
        if (event.frame >= frame_lo && event.frame <= frame_hi)
            found.push_back(&event);
    }
    return found;
}

std::string events_report(u64 frame_lo, u64 frame_hi, u32 max_entries)
{
    // Read once so that the reported total and the scanned entries describe the same state.
    const u64 total = g_event_total;
    const std::vector<const ResidentEvent *> found = newest_events(total, frame_lo, frame_hi, max_entries);
    std::string out = "{";
    append_key(out, "total");
    append_number(out, total);
    out += ",";
    append_key(out, "capacity");
    // Given beside the total so that a reader can tell when older events have been overwritten: a
    // total above the capacity means some are gone.
    append_number(out, kEventCapacity);
    out += ",";
    append_key(out, "entries");
    out += "[";
    // The search returns newest first, so walking it backwards writes the entries in ascending
    // sequence order.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (it != found.rbegin())
            out += ",";
        append_event(out, **it);
    }
    out += "]}";
    return out;
}

// The text and its terminator into the buffer only when both fit.
int write_report(const std::string &text, char *buffer, int capacity)
{
    // A text as long as the capacity is refused too, since its terminator would not fit. On
    // refusal the buffer is left untouched.
    if (!buffer || capacity <= 0 || text.size() >= static_cast<std::size_t>(capacity))
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace

// Sequence numbers restart at 0 as well, because they are taken from the total.
void resident_events_clear_for_tests()
{
    g_events = {};
    g_event_total = 0;
}

} // namespace QuillfernV4

using namespace QuillfernV4;

void psx_resident_record(const char *op, s32 file, u32 lba, u32 bytes, int served)
{
    const u64 n = g_event_total++;
    // A null or empty op is stored as "?", so the report writer can build its string view without
    // meeting a null pointer.
    g_events[n % kEventCapacity] = ResidentEvent{
        n, s_frame_count, psx_get_cycle_count(), (op && op[0]) ? op : "?", file, lba, bytes, served ? 1u : 0u};
}

// Returns 1 on success and 0 when the report does not fit or memory runs out; a caller can retry
// with a larger buffer after a 0.
int psx_resident_status_json(char *buffer, int capacity)
{
    try {
        return write_report(status_report(), buffer, capacity);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Both frame bounds are inclusive. When more events match than max_entries allows, the newest are
// kept; a max_entries of 0 gives an empty list with the total still filled in.
int psx_resident_events_json(char *buffer, int capacity, u64 frame_lo, u64 frame_hi, u32 max_entries)
{
    try {
        return write_report(events_report(frame_lo, frame_hi, max_entries), buffer, capacity);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
