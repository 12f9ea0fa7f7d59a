// Reading input-route files as admission does: every rejection word, the formats' edge cases,
// steps and checkpoints.
#include "states/input_route_file.h"
#include "states/input_route_session.h"
#include "tests/states/route_alloc_fault.h"
#include "tests/states/route_reading.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace route_test;

namespace {

// One file, and how the stream that carries it fails (most rows: not at all).
struct Case {
    std::string bytes;
    StreamFaults faults;
    // Size in bytes of the allocation that is made to fail while the file is read; 0 lets them all
    // succeed.
    std::size_t failing_allocation = 0;
};

// The case is built by a function, not stored, so a file of millions of frames exists only while
// its own row runs. The word is the expected rejection, and the description only labels a failure.
struct Row {
    const char *word;
    const char *what;
    std::function<Case()> make;
};

Case raw(const std::string &bytes) { return {bytes, {}, 0}; }
// Takes the bytes at the time of the call: a later edit to the route does not reach the case.
Case of(const V3Route &route) { return {route.bytes(), {}, 0}; }
Case of(const FlatRoute &route) { return {route.bytes(), {}, 0}; }

// Starts from the full fixture, which is admitted as it stands, so the edit is the only reason for
// a rejection.
Case v3(const std::function<void(V3Route &)> &edit)
{
    V3Route route = full_v3();
    edit(route);
    return of(route);
}

// The edit runs after the version is set and can therefore contradict it, as the row does in which
// a version 1 file has 2 in its header.
Case flat(int version, const std::function<void(FlatRoute &)> &edit)
{
    FlatRoute route;
    route.version = version;
    edit(route);
    return of(route);
}

// The full fixture, whose stream fails to read `into` bytes into the payload of `tag`.
Case read_fails_in(u32 tag, long long into, const std::function<void(V3Route &)> &edit = {})
{
    V3Route route = full_v3();
    // Calling an empty std::function throws, so the default of no edit has to be tested for.
    if (edit)
        edit(route);
    Case c = of(route);
    // Worked out after the edit, which may have moved the payload. For the console events, 4 + 8 +
    // 3 skips the count and the first 8-byte event and fails 3 bytes into the second.
    c.faults.read_error_at = payload_offset(route, tag) + into;
    return c;
}

Case read_fails_in_records(V3Route route, long long into)
{
    Case c = of(route);
    // The distance counts from the first record, so 12 * 2 + 5 fails 5 bytes into the third
    // 12-byte record.
    c.faults.read_error_at = records_offset(route) + into;
    return c;
}

// Takes any tag, including those without bit 31 that the reading must refuse. Padding is passed
// only by a row that wants it wrong.
Entry optional_entry(u32 tag, const std::string &payload, const std::string &padding = "")
{
    return {tag, payload, padding};
}

// Changes the payload, and with it possibly the length, but keeps the entry's tag and place in the
// file.
void replace_payload(V3Route &r, u32 tag, const std::string &payload) { r.entry(tag).payload = payload; }

// The offset counts from the start of the payload, after the entry's tag and length. In the port
// layout 0x201, byte 0 begins the port count and byte 4 is the first device.
void set_byte(V3Route &r, u32 tag, std::size_t at, u8 value) { r.entry(tag).payload[at] = (char)value; }

// `count` entries made by `make(i)` for i = 1..count, appended.
void append_many(V3Route &r, u32 count, const std::function<Entry(u32)> &make)
{
    // Counting starts at 1 because callers use the number as a frame, and the first frame of a
    // route is 1.
    for (u32 i = 1; i <= count; ++i)
        r.entries.push_back(make(i));
}

// A route without any extension entry, so a row sees only the entries it adds. Callers whose
// record size is not 8 also set the record function, to keep the file size in agreement with the
// header.
V3Route bare_v3(u32 record_size, u32 frames)
{
    V3Route r;
    r.record_size = record_size;
    r.frames = frames;
    return r;
}

V3Route two_digital_v3()
{
    V3Route r;
    r.record_size = 12;
    r.entries.push_back(port_layout({1, 1}));
    // Port 1 stays at 0xFFFF while port 2 changes at frame 5. The 8 frames therefore fold into two
    // steps of 4, and the change can only come from port 2.
    r.record = [](u32 f) { return two_digital_record(f, 0xFFFF, f > 4 ? 0xFFFE : 0xFFFF); };
    return r;
}

const u8 kCentre[4] = {0x80, 0x80, 0x80, 0x80};

// One row per rejection, in the order in which the reading meets them.
const std::vector<Row> &rejection_rows()
{
    // The order of the rows is itself tested: rows with the same word must stand together, and the
    // words must follow kWordsInReadingOrder. A new row goes next to the others of its word.
    static const std::vector<Row> rows = {
        {"unsupported route format", "unknown magic", [] { return raw(std::string("QFRNTI4\0", 8) + std::string(16, '\0')); }},
        {"unsupported route format", "magic without its zero byte", [] { return raw(std::string("QFRNTI31") + std::string(20, '\0')); }},
        {"short header", "fewer than 8 bytes", [] { return raw("QFRNT"); }},
        {"short header", "version 1 header cut", [] { return raw(FlatRoute{}.bytes().substr(0, 20)); }},
        {"short header", "version 3 header cut", [] { return raw(full_v3().bytes().substr(0, 27)); }},
        {"header identity", "version 1 says 2", [] { return flat(1, [](FlatRoute &r) { r.header_version = 2; }); }},
        {"header identity", "version 1 record size 12", [] { return flat(1, [](FlatRoute &r) { r.record_size = 12; }); }},
        {"header identity", "version 2 record size 8", [] { return flat(2, [](FlatRoute &r) { r.record_size = 8; }); }},
        {"header identity", "version 3 says 2", [] { return v3([](V3Route &r) { r.header_version = 2; }); }},
        {"frame count", "version 1 without frames", [] { return flat(1, [](FlatRoute &r) { r.frames = 0; }); }},
        {"frame count", "version 1 of 1,000,001 frames", [] { return flat(1, [](FlatRoute &r) { r.frames = 1000001; }); }},
        {"frame count", "version 1 reserved word", [] { return flat(1, [](FlatRoute &r) { r.reserved = 1; }); }},
        {"frame count", "version 3 without frames", [] { return v3([](V3Route &r) { r.frames = 0; }); }},
        {"frame count", "version 3 of 4,000,001 frames", [] { return v3([](V3Route &r) { r.frames = 4000001; r.record = [](u32) { return std::string(); }; }); }},
        {"frame count/reserved", "version 2 reserved word", [] { return flat(2, [](FlatRoute &r) { r.reserved = 1; }); }},
        {"frame count/reserved", "version 2 without frames", [] { return flat(2, [](FlatRoute &r) { r.frames = 0; }); }},
        {"unseekable route", "no seek to the end", [] {
             Case c = of(full_v3());
             // The contents are good and only the seek that measures the file fails, so the word
             // has to come from the stream.
             c.faults.fail_seek_end = true;
             return c;
         }},
        {"flags", "flags set", [] { return v3([](V3Route &r) { r.flags = 1; }); }},
        {"extension size", "extension bytes 6", [] { return v3([](V3Route &r) { r.entries.clear(); r.extension_bytes = 6; r.raw_extension = std::string(6, '\0'); }); }},
        {"extension size", "extension bytes above 16 MiB", [] { return v3([](V3Route &r) { r.extension_bytes = 0x1000004; }); }},
        {"file size", "one byte after the records", [] { return v3([](V3Route &r) { r.trailing = "x"; }); }},
        {"file size", "last record cut", [] { return raw(full_v3().bytes().substr(0, full_v3().bytes().size() - 1)); }},
        {"file size", "record size x frame count wraps in 32 bits", [] {
             // 0x80000004 * 2 is 0x100000008, which is 8 when cut to 32 bits. The two records
             // written below take exactly 8 bytes, so only a product formed in 64 bits finds the
             // mismatch.
             V3Route r = bare_v3(0x80000004u, 2);
             r.record = [](u32) { return std::string(4, '\0'); };
             return of(r);
         }},
        {"short extension entry", "extension area of 4 bytes", [] { return v3([](V3Route &r) { r.entries.clear(); r.raw_extension = std::string(4, '\0'); }); }},
        {"short extension entry", "entry head cut by the area", [] { return v3([](V3Route &r) { r.raw_extension = std::string(4, '\0'); }); }},
        {"extension length", "payload past the area", [] { return v3([](V3Route &r) { r.raw_extension = le32(0x80000400u) + le32(100); }); }},
        {"extension length", "length whose padding wraps in 32 bits", [] { return v3([](V3Route &r) { r.raw_extension = le32(0x80000400u) + le32(0xFFFFFFFDu); }); }},
        {"duplicate port layout", "two layouts", [] { return v3([](V3Route &r) { r.entries.push_back(port_layout({1})); }); }},
        {"port layout length", "length 4", [] { return v3([](V3Route &r) { replace_payload(r, 0x201, std::string("\1\0\0\0", 4)); }); }},
        {"port layout length", "length 7", [] { return v3([](V3Route &r) { replace_payload(r, 0x201, std::string("\1\0\0\0\1\1\1", 7)); }); }},
        {"port layout", "three ports", [] { return v3([](V3Route &r) { replace_payload(r, 0x201, std::string("\3\0\0\0\1\1", 6)); }); }},
        {"port layout", "one port in 6 bytes", [] { return v3([](V3Route &r) { replace_payload(r, 0x201, std::string("\1\0\0\0\1\0", 6)); }); }},
        {"port layout", "reserved byte", [] { return v3([](V3Route &r) { set_byte(r, 0x201, 2, 1); }); }},
        {"port device", "device 3", [] { return v3([](V3Route &r) { set_byte(r, 0x201, 4, 3); }); }},
        {"port record size", "digital pad in 12-byte records", [] {
             return v3([](V3Route &r) {
                 r.record_size = 12;
                 // Real 12-byte records keep the file size right; what remains wrong is a digital
                 // pad, whose records take 8 bytes, in a route of 12-byte records.
                 r.record = [](u32 f) { return dualshock_record(f, 0xFFFF, kCentre); };
             });
         }},
        {"duplicate console events", "two event lists", [] { return v3([](V3Route &r) { r.entries.push_back(console_events({})); }); }},
        {"console events length", "length 3", [] { return v3([](V3Route &r) { replace_payload(r, 0x202, std::string(3, '\0')); }); }},
        {"console events length", "257 events", [] {
             // The list takes 4 + 257 * 8 = 2060 bytes. Its events are valid one by one, so the
             // number of them is what gets refused.
             return v3([](V3Route &r) { r.entry(0x202) = console_events(std::vector<Event>(257, Event{1, 2, 0})); });
         }},
        {"console events length", "length and count disagree", [] { return v3([](V3Route &r) { set_byte(r, 0x202, 0, 2); }); }},
        {"short console event", "read error in an event", [] { return read_fails_in(0x202, 4 + 8 + 3); }},
        {"console event frame/reserved/order", "reserved byte", [] { return v3([](V3Route &r) { set_byte(r, 0x202, 4 + 7, 1); }); }},
        {"console event frame/reserved/order", "frame past the route", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{9, 2, 0}}); }); }},
        {"console event frame/reserved/order", "frame below the one before", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{5, 2, 0}, {4, 3, 1}}); }); }},
        {"console event kind", "kind 0", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{1, 0, 0}}); }); }},
        {"console event kind", "kind 5", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{1, 5, 1}}); }); }},
        {"console event disc", "tray opening names a disc", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{1, 2, 1}}); }); }},
        {"console event disc", "reset names a disc", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{1, 1, 1}}); }); }},
        {"console event disc", "disc selection names none", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{1, 4, 0}}); }); }},
        {"duplicate disc set", "two disc sets", [] { return v3([](V3Route &r) { r.entries.push_back(disc_set({1})); }); }},
        {"disc set length", "no discs", [] { return v3([](V3Route &r) { replace_payload(r, 0x203, le32(0)); }); }},
        {"disc set length", "nine discs", [] { return v3([](V3Route &r) { r.entry(0x203) = disc_set(std::vector<u8>(9, 1)); }); }},
        {"disc set length", "length and count disagree", [] { return v3([](V3Route &r) { set_byte(r, 0x203, 0, 1); }); }},
        {"short disc set", "read error in a disc", [] { return read_fails_in(0x203, 4 + 36 + 10); }},
        {"disc set kind/reserved", "kind 3", [] { return v3([](V3Route &r) { set_byte(r, 0x203, 4, 3); }); }},
        {"disc set kind/reserved", "kind 0", [] { return v3([](V3Route &r) { set_byte(r, 0x203, 4 + 36, 0); }); }},
        {"disc set kind/reserved", "reserved byte", [] { return v3([](V3Route &r) { set_byte(r, 0x203, 4 + 3, 1); }); }},
        {"duplicate capacity admission", "two admissions", [] { return v3([](V3Route &r) { r.entries.push_back(capacity_admission()); }); }},
        {"capacity admission", "length 4", [] { return v3([](V3Route &r) { replace_payload(r, 0x204, le32(1)); }); }},
        {"capacity admission", "3,999,999", [] { return v3([](V3Route &r) { replace_payload(r, 0x204, le32(1) + le32(3999999)); }); }},
        {"capacity admission", "first word 2", [] { return v3([](V3Route &r) { replace_payload(r, 0x204, le32(2) + le32(4000000)); }); }},
        {"duplicate identity tag", "two serials", [] { return v3([](V3Route &r) { r.entries.push_back(text_entry(0x80000102, "SLUS-00002")); }); }},
        {"duplicate identity tag", "two disc digests", [] { return v3([](V3Route &r) { r.entries.push_back({0x80000103, disc_digest_bytes(2, 0), ""}); }); }},
        {"identity text length", "empty serial", [] { return v3([](V3Route &r) { replace_payload(r, 0x80000102, ""); }); }},
        {"identity text length", "BIOS stem of 128 bytes", [] { return v3([](V3Route &r) { replace_payload(r, 0x80000104, std::string(128, 'B')); }); }},
        {"short identity text", "read error in the serial", [] { return read_fails_in(0x80000102, 4); }},
        {"identity text byte", "control byte", [] { return v3([](V3Route &r) { set_byte(r, 0x80000102, 3, 0x1F); }); }},
        {"identity text byte", "byte 0x7F", [] { return v3([](V3Route &r) { set_byte(r, 0x80000104, 0, 0x7F); }); }},
        {"identity text byte", "byte 0x80", [] { return v3([](V3Route &r) { set_byte(r, 0x80000101, 0, 0x80); }); }},
        {"pin length", "39 characters", [] { return v3([](V3Route &r) { replace_payload(r, 0x80000101, std::string(kPin).substr(1)); }); }},
        {"pin length", "41 characters", [] { return v3([](V3Route &r) { replace_payload(r, 0x80000101, std::string(kPin) + "0"); }); }},
        {"pin hex", "upper-case digit", [] { return v3([](V3Route &r) { set_byte(r, 0x80000101, 10, 'A'); }); }},
        {"pin hex", "letter past f", [] { return v3([](V3Route &r) { set_byte(r, 0x80000101, 39, 'g'); }); }},
        {"disc digest length", "35 bytes", [] { return v3([](V3Route &r) { r.entry(0x80000103).payload.pop_back(); }); }},
        {"disc digest kind", "kind 3", [] { return v3([](V3Route &r) { set_byte(r, 0x80000103, 0, 3); }); }},
        {"disc digest kind", "reserved byte", [] { return v3([](V3Route &r) { set_byte(r, 0x80000103, 1, 1); }); }},
        {"boot mode", "upper case", [] { return v3([](V3Route &r) { replace_payload(r, 0x80000105, "HLE"); }); }},
        {"boot mode", "trailing space", [] { return v3([](V3Route &r) { replace_payload(r, 0x80000105, "lle "); }); }},
        {"marker length", "7 bytes", [] { return v3([](V3Route &r) { r.entry(0x80000110).payload.pop_back(); }); }},
        {"marker kind", "kind 3 (a replay's END)", [] { return v3([](V3Route &r) { set_byte(r, 0x80000110, 4, 3); }); }},
        {"marker kind", "kind 0", [] { return v3([](V3Route &r) { set_byte(r, 0x80000110, 4, 0); }); }},
        {"marker kind", "reserved byte", [] { return v3([](V3Route &r) { set_byte(r, 0x80000110, 7, 1); }); }},
        {"marker frame", "frame past the route", [] { return v3([](V3Route &r) { r.entries.push_back(marker(9, 1)); }); }},
        {"marker order", "same frame twice", [] { return v3([](V3Route &r) { r.entries.push_back(marker(6, 1)); }); }},
        {"marker order", "lower frame", [] { return v3([](V3Route &r) { r.entries.push_back(marker(3, 1)); }); }},
        {"marker capacity", "257 markers", [] {
             // With 300 frames, markers at 1 to 257 all lie inside the route and in rising order,
             // leaving their number as the only fault.
             V3Route r = bare_v3(8, 300);
             append_many(r, 257, [](u32 i) { return marker(i, 2); });
             return of(r);
         }},
        {"checkpoint capacity", "257 checkpoints", [] {
             V3Route r = bare_v3(8, 300);
             // None of these checkpoints has a marker, but that is checked only after the whole
             // extension area is read, so the capacity is met first. With 8 bytes of tag and
             // length each, they take 257 * 4152 = 1,067,064 bytes, well below the 16 MiB limit of
             // the area.
             append_many(r, 257, [](u32 i) { return checkpoint(i); });
             return of(r);
         }},
        {"checkpoint length", "4,143 bytes", [] { return v3([](V3Route &r) { r.entry(0x80000111).payload.pop_back(); }); }},
        {"checkpoint memory", "no read buffer", [] {
             Case c = of(full_v3());
             // Makes the buffer for one checkpoint the allocation that fails; the file itself is
             // good.
             c.failing_allocation = INPUT_ROUTE_CHECKPOINT_BYTES;
             return c;
         }},
        {"short checkpoint", "read error in a checkpoint", [] { return read_fails_in(0x80000111, 4000); }},
        {"checkpoint reserved", "reserved word", [] { return v3([](V3Route &r) { r.entry(0x80000111) = checkpoint(6, 1); }); }},
        {"checkpoint frame", "frame past the route", [] { return v3([](V3Route &r) { r.entry(0x80000111) = checkpoint(9); }); }},
        {"checkpoint order", "same frame twice", [] { return v3([](V3Route &r) { r.entries.push_back(checkpoint(6)); }); }},
        {"short extension payload", "skipping fails", [] {
             V3Route r = full_v3();
             // Bit 31 makes this tag one that is skipped. At the front, it is the first payload
             // the reading has to seek over.
             r.entries.insert(r.entries.begin(), optional_entry(0x80000400u, "abcdef"));
             Case c = of(r);
             // Only forward seeks fail, so the earlier seek to the end that measures the file
             // still works and the reading gets as far as the entry.
             c.faults.fail_seek_forward = true;
             return c;
         }},
        {"unsupported identity/marker tag", "0x80000106", [] { return v3([](V3Route &r) { r.entries.push_back(optional_entry(0x80000106u, "x")); }); }},
        {"unsupported identity/marker tag", "0x80000100", [] { return v3([](V3Route &r) { r.entries.push_back(optional_entry(0x80000100u, "")); }); }},
        {"unsupported identity/marker tag", "0x800001FF", [] { return v3([](V3Route &r) { r.entries.push_back(optional_entry(0x800001FFu, "abcd")); }); }},
        {"unsupported mandatory extension tag", "0x205", [] { return v3([](V3Route &r) { r.entries.push_back(optional_entry(0x205, "abc")); }); }},
        {"unsupported mandatory extension tag", "0x400, known with bit 31", [] { return v3([](V3Route &r) { r.entries.push_back(optional_entry(0x400, "abc")); }); }},
        {"unsupported mandatory extension tag", "0x106, an identity tag without bit 31", [] { return v3([](V3Route &r) { r.entries.push_back(optional_entry(0x106, "")); }); }},
        {"extension padding", "skipped 3-byte payload, padding byte 1", [] { return v3([](V3Route &r) { r.entries.push_back(optional_entry(0x80000400u, "abc", "\x01")); }); }},
        {"extension padding", "serial padding", [] { return v3([](V3Route &r) { r.entry(0x80000102).padding = std::string("\0\x7f", 2); }); }},
        {"long route lacks capacity admission", "1,000,001 frames", [] {
             return v3([](V3Route &r) {
                 // Tag 0x204 is the capacity admission. Without it a route may have 1,000,000
                 // frames, so the next line goes one over.
                 r.entries.erase(std::find_if(r.entries.begin(), r.entries.end(), [](const Entry &e) { return e.tag == 0x204; }));
                 r.frames = 1000001;
                 r.record = nullptr;
             });
         }},
        {"declared port layout not supported", "digital pad and DualShock", [] {
             V3Route r = bare_v3(16, 4);
             r.entries.push_back(port_layout({1, 2}));
             // An 8-byte digital record and 8 zero bytes fill the declared 16, so the file size
             // passes and the pair of devices is what is refused.
             r.record = [](u32 f) { return digital_record(f, 0xFFFF) + std::string(8, '\0'); };
             return of(r);
         }},
        {"declared port layout not supported", "one empty port", [] {
             V3Route r = bare_v3(4, 4);
             r.entries.push_back(port_layout({0}));
             // An empty port adds nothing to a record, which leaves only the 4-byte sequence
             // number.
             r.record = [](u32 f) { return le32(f); };
             return of(r);
         }},
        {"declared port layout not supported", "digital pad and an empty port", [] {
             V3Route r = bare_v3(8, 4);
             // The empty second port leaves the records at 8 bytes, the same as for one digital
             // pad, so the size gives no hint and the layout itself must be refused.
             r.entries.push_back(port_layout({1, 0}));
             return of(r);
         }},
        {"record size", "no layout, 16-byte records", [] {
             // The file holds the four 16-byte records it declares. With no layout to explain that
             // size, the word is about the record size and not about the layout.
             V3Route r = bare_v3(16, 4);
             r.record = [](u32 f) { return digital_record(f, 0xFFFF) + std::string(8, '\0'); };
             return of(r);
         }},
        {"console events require disc set", "events without discs", [] {
             return v3([](V3Route &r) {
                 // Removes the fixture's disc set, tag 0x203.
                 r.entries.erase(std::find_if(r.entries.begin(), r.entries.end(), [](const Entry &e) { return e.tag == 0x203; }));
                 // A single tray opening that names no disc: any event needs a disc set, even one
                 // without a disc index.
                 r.entry(0x202) = console_events({{2, 2, 0}});
             });
         }},
        {"console event disc index", "disc 3 of 2", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{2, 4, 3}}); }); }},
        {"partial identity", "four entries without the boot mode", [] {
             return v3([](V3Route &r) {
                 // The pin, serial, disc digest and BIOS stem remain. An identity is all five
                 // entries or none.
                 r.entries.erase(std::find_if(r.entries.begin(), r.entries.end(), [](const Entry &e) { return e.tag == 0x80000105; }));
             });
         }},
        {"partial identity", "only the pin", [] {
             V3Route r = bare_v3(8, 4);
             r.entries.push_back(text_entry(0x80000101, kPin));
             return of(r);
         }},
        {"checkpoint without marker", "checkpoint at 120, markers at 60 and 180", [] {
             // Long enough for both markers, so that neither is refused for its frame.
             V3Route r = bare_v3(8, 200);
             // The checkpoint lies between two markers: having markers on both sides is not
             // enough, one must be at frame 120 itself.
             r.entries = {marker(60, 1), marker(180, 2), checkpoint(120)};
             return of(r);
         }},
        {"checkpoint without marker", "checkpoint past the last marker", [] {
             // The fixture's last marker is at frame 6, and frame 7 is still inside its 8 frames,
             // so only the missing marker is wrong.
             return v3([](V3Route &r) { r.entries.push_back(checkpoint(7)); });
         }},
        {"short two-port record", "read error in a record", [] { return read_fails_in_records(two_digital_v3(), 12 * 2 + 5); }},
        {"two-port record sequence", "sequence 0", [] {
             V3Route r = two_digital_v3();
             // Frame 3 carries 0, while the records around it keep their right numbers.
             r.record = [](u32 f) { return two_digital_record(f == 3 ? 0 : f, 0xFFFF, 0xFFFF); };
             return of(r);
         }},
        {"two-port record reserved", "port 1 reserved", [] {
             V3Route r = two_digital_v3();
             // The fourth argument is the reserved value of port 1 and the fifth that of port 2;
             // here the first of them is set in frame 2.
             r.record = [](u32 f) { return two_digital_record(f, 0xFFFF, 0xFFFF, f == 2 ? 1 : 0, 0); };
             return of(r);
         }},
        {"two-port record reserved", "port 2 reserved", [] {
             V3Route r = two_digital_v3();
             // The low byte of 0x100 is zero, so a check of that byte alone would miss it. It sits
             // in frame 8, the last record, which must be checked like the others.
             r.record = [](u32 f) { return two_digital_record(f, 0xFFFF, 0xFFFF, 0, f == 8 ? 0x100 : 0); };
             return of(r);
         }},
        {"short record", "version 1 cut in a record", [] { return raw(FlatRoute{}.bytes().substr(0, 24 + 8 + 5)); }},
        {"short record", "version 2 missing a record", [] {
             FlatRoute r;
             r.version = 2;
             // Keeps the 24-byte header and three of the four 12-byte records. The cut falls
             // exactly between two records, where no record is left half read.
             return raw(r.bytes().substr(0, 24 + 12 * 3));
         }},
        {"short record", "version 3 read error in a record", [] { return read_fails_in_records(full_v3(), 8 * 4 + 2); }},
        {"record sequence/reserved", "sequence 0", [] { return flat(1, [](FlatRoute &r) { r.record = [](u32 f) { return digital_record(f == 1 ? 0 : f, 0xFFFF); }; }); }},
        {"record sequence/reserved", "frame skipped", [] { return v3([](V3Route &r) { r.record = [](u32 f) { return digital_record(f == 5 ? 6 : f, 0xFFFF); }; }); }},
        {"record sequence/reserved", "reserved half-word", [] { return flat(1, [](FlatRoute &r) { r.record = [](u32 f) { return digital_record(f, 0xFFFF, f == 4 ? 0x8000 : 0); }; }); }},
        {"record sequence/button/reserved", "Analog byte 2", [] { return flat(2, [](FlatRoute &r) { r.record = [](u32 f) { return dualshock_record(f, 0xFFFF, kCentre, f == 2 ? 2 : 0); }; }); }},
        {"record sequence/button/reserved", "reserved byte", [] { return flat(2, [](FlatRoute &r) { r.record = [](u32 f) { return dualshock_record(f, 0xFFFF, kCentre, 0, f == 4 ? 1 : 0); }; }); }},
        {"record sequence/button/reserved", "sequence 0", [] { return flat(2, [](FlatRoute &r) { r.record = [](u32 f) { return dualshock_record(f == 1 ? 0 : f, 0xFFFF, kCentre); }; }); }},
        {"step capacity", "1,000,000 alternating version-1 frames", [] {
             return flat(1, [](FlatRoute &r) {
                 // The largest frame count version 1 allows, so the frame count check passes.
                 r.frames = 1000000;
                 // The buttons change at every frame, so no two frames fold together and each one
                 // needs a step of its own.
                 r.record = [](u32 f) { return digital_record(f, f % 2 ? 0xFFFF : 0xFFFE); };
             });
         }},
        {"trailing bytes/read error", "version 1 with one more byte", [] { return flat(1, [](FlatRoute &r) { r.trailing = "x"; }); }},
        {"trailing bytes/read error", "version 2 with one more byte", [] { return flat(2, [](FlatRoute &r) { r.trailing = std::string(1, '\0'); }); }},
        {"trailing bytes/read error", "version 3 read error after the records", [] {
             Case c = of(full_v3());
             // The error sits just past the last byte. The records read well, and it is met only
             // by the look for trailing bytes.
             c.faults.read_error_at = (long long)c.bytes.size();
             return c;
         }},
        {"close error", "close fails", [] {
             Case c = of(full_v3());
             // The read itself succeeds, so this row is the one that leaves a filled marker table
             // behind.
             c.faults.fail_close = true;
             return c;
         }},
    };
    return rows;
}

// The words admission can give, in the order of the reading.
const char *const kWordsInReadingOrder[] = {
    "unsupported route format", "short header", "header identity", "frame count", "frame count/reserved",
    "unseekable route", "flags", "extension size", "file size", "short extension entry", "extension length",
    "duplicate port layout", "port layout length", "port layout", "port device", "port record size",
    "duplicate console events", "console events length", "short console event",
    "console event frame/reserved/order", "console event kind", "console event disc", "duplicate disc set",
    "disc set length", "short disc set", "disc set kind/reserved", "duplicate capacity admission",
    "capacity admission", "duplicate identity tag", "identity text length", "short identity text",
    "identity text byte", "pin length", "pin hex", "disc digest length", "disc digest kind", "boot mode",
    "marker length", "marker kind", "marker frame", "marker order", "marker capacity", "checkpoint capacity",
    "checkpoint length", "checkpoint memory", "short checkpoint", "checkpoint reserved", "checkpoint frame",
    "checkpoint order", "short extension payload", "unsupported identity/marker tag",
    "unsupported mandatory extension tag", "extension padding", "long route lacks capacity admission",
    "declared port layout not supported", "record size", "console events require disc set",
    "console event disc index", "partial identity", "checkpoint without marker", "short two-port record",
    "two-port record sequence", "two-port record reserved", "short record", "record sequence/reserved",
    "record sequence/button/reserved", "step capacity", "trailing bytes/read error", "close error",
};

bool marker_table_empty()
{
    const InputRouteMarker *markers = input_route_session_markers();
    // Looks at every slot and not just at a count, so a marker left over from an earlier file is
    // found wherever it stands.
    return std::all_of(markers, markers + INPUT_ROUTE_MAX_MARKERS,
                       [](const InputRouteMarker &m) { return m.frame == 0 && m.kind == 0; });
}

// The tests share one set of step buffers, and markers and checkpoints live in the session. Each
// admission can overwrite them, so a test must look at one file's results before it admits the
// next.
class RouteReading : public testing::Test {
protected:
    static StepBuffers &buffers()
    {
        static StepBuffers b;
        return b;
    }
    Admission admit_case(const Case &c)
    {
        if (c.failing_allocation) {
            // The guard lives until the admission in the return statement is done. The file's
            // bytes were built before it, so building them is not affected.
            FailAllocationsOf fail(c.failing_allocation);
            return admit(buffers(), c.bytes, c.faults);
        }
        return admit(buffers(), c.bytes, c.faults);
    }
};

TEST_F(RouteReading, TheFullFixtureIsAdmitted)
{
    // The rows that edit this fixture depend on its being admitted; if this test fails, their
    // words say nothing about their own faults.
    const Admission a = admit(buffers(), full_v3().bytes());
    ASSERT_EQ(a.word, "");
    EXPECT_EQ(a.read.version, 3u);
    EXPECT_EQ(a.read.pads, INPUT_ROUTE_PADS_DIGITAL);
    EXPECT_EQ(a.read.frame_count, 8u);
    // Eight frames become two steps because the buttons change once, at frame 5.
    EXPECT_EQ(a.read.step_count, 2u);
    const InputRouteMeta &m = *a.meta;
    EXPECT_EQ(m.record_size, 8u);
    EXPECT_EQ(m.frame_count, 8u);
    EXPECT_EQ(m.step_count, 2u);
    EXPECT_EQ(m.identity.present, 1u);
    EXPECT_STREQ(m.identity.build_pin, kPin);
    EXPECT_STREQ(m.identity.disc_serial, "SLUS-00001");
    EXPECT_STREQ(m.identity.bios_stem, "SCPH1001");
    EXPECT_STREQ(m.identity.boot_mode, "hle");
    EXPECT_EQ(m.identity.disc_digest_kind, 1u);
    EXPECT_EQ(m.identity.disc_digest[0], 0x10);
    // The digest's bytes rise by one from 0x10 to 0x2F, so checking both ends shows a shifted or
    // shortened copy.
    EXPECT_EQ(m.identity.disc_digest[31], 0x10 + 31);
    EXPECT_EQ(m.capacity_admitted, 1u);
    EXPECT_EQ(m.port_count, 1u);
    EXPECT_EQ(m.port_devices[0], 1u);
    ASSERT_EQ(m.console_event_count, 3u);
    EXPECT_EQ(m.console_events[1].frame, 3u);
    EXPECT_EQ(m.console_events[1].kind, 4u);
    // Disc indexes count from 1, with 0 for none: 2 is the last disc of this set of two, and the
    // rejection rows refuse 3.
    EXPECT_EQ(m.console_events[1].disc_index, 2u);
    ASSERT_EQ(m.disc_set_count, 2u);
    EXPECT_EQ(m.disc_set[1].digest_kind, 2u);
    EXPECT_EQ(m.disc_set[1].digest[0], 0x60);
    EXPECT_EQ(m.marker_count, 2u);
    EXPECT_EQ(m.checkpoint_count, 1u);
    const InputRouteMarker *markers = input_route_session_markers();
    EXPECT_EQ(markers[0].frame, 2u);
    EXPECT_EQ(markers[0].kind, 1u);
    EXPECT_EQ(markers[1].frame, 6u);
    EXPECT_EQ(markers[1].kind, 2u);
    const InputRouteDigitalStep *steps = buffers().digital.data();
    EXPECT_EQ(steps[0].frames, 4u);
    EXPECT_EQ(steps[0].buttons, 0xFFFF);
    EXPECT_EQ(steps[1].frames, 4u);
    // Differs from 0xFFFF in bit 6 alone.
    EXPECT_EQ(steps[1].buttons, 0xFFBF);
}

TEST_F(RouteReading, EachRejectionWordComesFromItsOwnFault)
{
    for (const Row &row : rejection_rows()) {
        SCOPED_TRACE(std::string(row.word) + ": " + row.what);
        // A good file is admitted before each row to fill the marker table. Without it, the table
        // could be empty from the row before, and finding it empty after the rejection would prove
        // nothing.
        ASSERT_EQ(admit(buffers(), full_v3().bytes()).word, "");
        ASSERT_FALSE(marker_table_empty());
        const Admission a = admit_case(row.make());
        EXPECT_EQ(a.word, row.word);
        // A close error comes after a complete, accepted read, so the marker table is not expected
        // to be empty there.
        if (a.word != "close error") {
            EXPECT_TRUE(marker_table_empty());
        }
    }
}

// Where one file has two faults, the check the reading makes first names it.
TEST_F(RouteReading, TheFirstCheckInReadingOrderWins)
{
    // Each file here would earn a different word if its first fault were mended, so swapping two
    // checks in the reading changes a result.
    const Row rows[] = {
        {"frame count", "no frames and flags", [] { return v3([](V3Route &r) { r.frames = 0; r.flags = 1; }); }},
        {"flags", "flags and extension bytes 6", [] { return v3([](V3Route &r) { r.flags = 1; r.extension_bytes = 6; }); }},
        {"extension size", "extension bytes 6 and a wrong size", [] { return v3([](V3Route &r) { r.extension_bytes = 6; r.trailing = "x"; }); }},
        {"console event frame/reserved/order", "reserved byte and kind 5",
         [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{1, 5, 0}}); set_byte(r, 0x202, 4 + 6, 1); }); }},
        {"console event kind", "kind 5 and disc 0", [] { return v3([](V3Route &r) { r.entry(0x202) = console_events({{1, 5, 0}}); }); }},
        {"marker kind", "kind 3 past the route", [] { return v3([](V3Route &r) { r.entries.push_back(marker(9, 3)); }); }},
        {"marker order", "257th marker out of order", [] {
             V3Route r = bare_v3(8, 300);
             // Exactly fills the table with valid markers.
             append_many(r, 256, [](u32 i) { return marker(i, 1); });
             // One marker too many and also below frame 256, the one before it. The expected word
             // shows that order is checked before capacity.
             r.entries.push_back(marker(5, 1));
             return of(r);
         }},
        {"checkpoint capacity", "257th checkpoint of the wrong length", [] {
             V3Route r = bare_v3(8, 300);
             append_many(r, 256, [](u32 i) { return checkpoint(i); });
             // Frame 280 is above the last checkpoint and inside the 300 frames, so neither order
             // nor frame adds a third fault.
             Entry bad = checkpoint(280);
             // One byte short. For checkpoints, unlike the order of markers, the capacity is
             // checked before the entry's own contents.
             bad.payload.pop_back();
             r.entries.push_back(bad);
             return of(r);
         }},
        {"checkpoint reserved", "reserved word past the route", [] { return v3([](V3Route &r) { r.entry(0x80000111) = checkpoint(9, 1); }); }},
        {"long route lacks capacity admission", "and an unsupported layout", [] {
             V3Route r = bare_v3(16, 1000001);
             r.entries.push_back(port_layout({1, 2}));
             // The records must be written in full, about 16 MB, because the file size is checked
             // before either of the two faults.
             r.record = [](u32 f) { return digital_record(f, 0xFFFF) + std::string(8, '\0'); };
             return of(r);
         }},
        {"declared port layout not supported", "and events without discs", [] {
             V3Route r = bare_v3(4, 4);
             // One empty port, which is not supported, and a tray opening without a disc set.
             r.entries = {port_layout({0}), console_events({{1, 2, 0}})};
             r.record = [](u32 f) { return le32(f); };
             return of(r);
         }},
        {"console events require disc set", "and a partial identity", [] {
             V3Route r = bare_v3(8, 4);
             // The pin alone is a partial identity, but the missing disc set is found first.
             r.entries = {console_events({{1, 2, 0}}), text_entry(0x80000101, kPin)};
             return of(r);
         }},
        {"partial identity", "and a checkpoint without marker", [] {
             V3Route r = bare_v3(8, 4);
             // Frame 2 has no marker, yet the incomplete identity is named first.
             r.entries = {text_entry(0x80000101, kPin), checkpoint(2)};
             return of(r);
         }},
        {"checkpoint without marker", "and a bad record", [] {
             V3Route r = bare_v3(8, 4);
             r.entries = {checkpoint(2)};
             // The numbers start at 2 instead of 1, so the very first record is wrong. The
             // checkpoint is still named first because the records are read last.
             r.record = [](u32 f) { return digital_record(f + 1, 0xFFFF); };
             return of(r);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.word) + ": " + row.what);
        EXPECT_EQ(admit_case(row.make()).word, row.word);
    }
}

TEST_F(RouteReading, RowsCoverEveryWordInReadingOrder)
{
    std::vector<std::string> seen;
    // Takes each word once for a run of neighbouring rows. A word that comes back after another
    // one is added again, so misplaced rows fail the comparison just as missing words do.
    for (const Row &row : rejection_rows())
        if (seen.empty() || seen.back() != row.word)
            seen.emplace_back(row.word);
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(kWordsInReadingOrder), std::end(kWordsInReadingOrder)));
}

TEST_F(RouteReading, CutsAtEveryOffsetGiveAShortWordOrFileSize)
{
    FlatRoute v2;
    v2.version = 2;
    // Version 3 measures the file against its header before it reads on, so a cut there can give
    // "file size". Versions 1 and 2 find a cut only when a header or record runs out.
    for (const std::string &whole : {full_v3().bytes(), FlatRoute{}.bytes(), v2.bytes()}) {
        // Starts with the empty file and stops one byte before the whole, which would be admitted.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const std::string word = admit(buffers(), whole.substr(0, cut)).word;
            // The search from position 0 with rfind tests whether the word begins with "short".
            ASSERT_TRUE(word.rfind("short", 0) == 0 || word == "file size") << "cut at " << cut << ": " << word;
        }
    }
}

TEST_F(RouteReading, VersionsOneAndTwoAreAdmitted)
{
    FlatRoute v1;
    v1.frames = 5;
    // Frames 1 and 2 hold one value and frames 3 to 5 another, which gives steps of 2 and 3
    // frames.
    v1.record = [](u32 f) { return digital_record(f, f < 3 ? 0xFFFF : 0xEFFF); };
    Admission a = admit(buffers(), v1.bytes());
    ASSERT_EQ(a.word, "");
    EXPECT_EQ(a.read.version, 1u);
    EXPECT_EQ(a.read.pads, INPUT_ROUTE_PADS_DIGITAL);
    EXPECT_EQ(a.read.frame_count, 5u);
    EXPECT_EQ(a.read.step_count, 2u);
    EXPECT_EQ(buffers().digital[1].buttons, 0xEFFF);
    EXPECT_EQ(buffers().digital[1].frames, 3u);

    FlatRoute v2;
    v2.version = 2;
    a = admit(buffers(), v2.bytes());
    ASSERT_EQ(a.word, "");
    EXPECT_EQ(a.read.version, 2u);
    EXPECT_EQ(a.read.pads, INPUT_ROUTE_PADS_DUALSHOCK);
    // The default records are the same in all 4 frames, so they fold into a single step.
    EXPECT_EQ(a.read.step_count, 1u);
    EXPECT_EQ(buffers().dualshock[0].frames, 4u);
}

TEST_F(RouteReading, FrameCountLimits)
{
    FlatRoute v1;
    // The limit itself is allowed; the rejection rows refuse 1,000,001.
    v1.frames = 1000000;
    EXPECT_EQ(admit(buffers(), v1.bytes()).word, "");
    // With the capacity admission added below, the limit rises to 4,000,000 frames, again
    // included.
    V3Route admitted = bare_v3(12, 4000000);
    admitted.entries.push_back(capacity_admission());
    // Identical records fold into one step, so the step capacity does not interfere. No layout is
    // declared: the record size of 12 alone makes this a DualShock route.
    admitted.record = [](u32 f) { return dualshock_record(f, 0xFFFF, kCentre); };
    const Admission a = admit(buffers(), admitted.bytes());
    EXPECT_EQ(a.word, "");
    EXPECT_EQ(a.read.pads, INPUT_ROUTE_PADS_DUALSHOCK);
    EXPECT_EQ(a.read.frame_count, 4000000u);
}

TEST_F(RouteReading, CapacityAdmissionAllows131072Steps)
{
    const auto alternating = [](u32 steps) {
        // Odd frames up to the given count get 0xFFFE and the others 0xFFFF. For an even count the
        // tail joins the last step: 2 gives 2 steps. After an odd count the tail is a step of its
        // own: 3 gives 4 steps, and 131073 gives 131074.
        return [steps](u32 f) { return digital_record(f, f <= steps && f % 2 ? 0xFFFE : 0xFFFF); };
    };
    V3Route route = bare_v3(8, 1000001);
    // Needed twice over: for the frame count above 1,000,000 and for the larger step capacity.
    route.entries.push_back(capacity_admission());
    route.record = alternating(131072);
    Admission a = admit(buffers(), route.bytes());
    EXPECT_EQ(a.word, "");
    EXPECT_EQ(a.read.step_count, 131072u);
    route.record = alternating(131073);
    EXPECT_EQ(admit(buffers(), route.bytes()).word, "step capacity");

    V3Route plain = bare_v3(8, 100000);
    // Without the admission the capacity is half as large, 65536 steps.
    plain.record = alternating(65536);
    a = admit(buffers(), plain.bytes());
    EXPECT_EQ(a.word, "");
    EXPECT_EQ(a.read.step_count, 65536u);
    plain.record = alternating(65537);
    EXPECT_EQ(admit(buffers(), plain.bytes()).word, "step capacity");

    FlatRoute v2;
    v2.version = 2;
    v2.frames = 65537;
    // Only the Analog byte changes from frame to frame. That alone starts a new step, so 65537
    // frames need exactly one step more than the capacity.
    v2.record = [](u32 f) { return dualshock_record(f, 0xFFFF, kCentre, f % 2); };
    EXPECT_EQ(admit(buffers(), v2.bytes()).word, "step capacity");
    v2.frames = 65536;
    EXPECT_EQ(admit(buffers(), v2.bytes()).word, "");
}

TEST_F(RouteReading, OptionalTagsAreSkippedAndReplayTagsSorted)
{
    // All of these have bit 31 set, which lets a reader skip a tag it does not know, up to the
    // highest value there is.
    for (const u32 tag : {0x80000304u, 0x80000305u, 0x80000308u, 0x80000400u, 0xFFFFFFFFu, 0x80000200u}) {
        V3Route route = full_v3();
        // Placed among the known entries, so the ones after it are found only if the 3-byte
        // payload and its padding are stepped over exactly.
        route.entries.insert(route.entries.begin() + 2, optional_entry(tag, "abc"));
        EXPECT_EQ(admit(buffers(), route.bytes()).word, "") << std::hex << tag;
    }
    // Without bit 31 the same kind of tag is mandatory and must be refused: 0x80000304 is skipped
    // above, while 0x304 is an error here.
    for (const u32 tag : {0x301u, 0x302u, 0x303u, 0x306u, 0x307u, 0x304u}) {
        V3Route route = full_v3();
        // A 4-byte payload needs no padding, so the tag is the only possible fault.
        route.entries.push_back(optional_entry(tag, "abcd"));
        EXPECT_EQ(admit(buffers(), route.bytes()).word, "unsupported mandatory extension tag") << std::hex << tag;
    }
}

TEST_F(RouteReading, PortLayouts)
{
    V3Route two = two_digital_v3();
    Admission a = admit(buffers(), two.bytes());
    ASSERT_EQ(a.word, "");
    EXPECT_EQ(a.read.pads, INPUT_ROUTE_PADS_TWO_DIGITAL);
    EXPECT_EQ(a.meta->port_count, 2u);
    ASSERT_EQ(a.read.step_count, 2u);
    EXPECT_EQ(buffers().two_digital[1].port1, 0xFFFF);
    EXPECT_EQ(buffers().two_digital[1].port2, 0xFFFE);
    // Frames 5 to 8, in which port 2 differs.
    EXPECT_EQ(buffers().two_digital[1].frames, 4u);

    V3Route dualshock = bare_v3(12, 3);
    // Names the DualShock outright, where other tests leave it to the record size.
    dualshock.entries.push_back(port_layout({2}));
    dualshock.record = [](u32 f) { return dualshock_record(f, 0xFFFF, kCentre); };
    a = admit(buffers(), dualshock.bytes());
    ASSERT_EQ(a.word, "");
    EXPECT_EQ(a.read.pads, INPUT_ROUTE_PADS_DUALSHOCK);

    // Without a layout, 8-byte records mean a digital pad. The port count stays 0 and shows that
    // this was not declared.
    V3Route plain = bare_v3(8, 3);
    a = admit(buffers(), plain.bytes());
    ASSERT_EQ(a.word, "");
    EXPECT_EQ(a.read.pads, INPUT_ROUTE_PADS_DIGITAL);
    EXPECT_EQ(a.meta->port_count, 0u);
    EXPECT_EQ(a.meta->identity.present, 0u);
}

TEST_F(RouteReading, DualShockSticksKeepTheStoredOrderAndFoldOnlyWhenAllEqual)
{
    const u8 port[4] = {0x11, 0x22, 0x33, 0x44};
    // Differs from the first set in its last byte only, the smallest change that must start a new
    // step.
    const u8 other_stick[4] = {0x11, 0x22, 0x33, 0x45};
    FlatRoute v2;
    v2.version = 2;
    v2.frames = 7;
    v2.record = [&](u32 f) {
        // Each change touches one thing: a stick byte at frame 3, the Analog byte at 4, the
        // buttons at 5. Frames 6 and 7 repeat frame 5, so the steps last 2, 1, 1 and 3 frames.
        switch (f) {
        case 1:
        case 2: return dualshock_record(f, 0xFFFF, port);
        case 3: return dualshock_record(f, 0xFFFF, other_stick);
        case 4: return dualshock_record(f, 0xFFFF, other_stick, 1);
        case 5: return dualshock_record(f, 0xFFF7, other_stick, 1);
        default: return dualshock_record(f, 0xFFF7, other_stick, 1);
        }
    };
    const Admission a = admit(buffers(), v2.bytes());
    ASSERT_EQ(a.word, "");
    ASSERT_EQ(a.read.step_count, 4u);
    const InputRouteDualShockStep *s = buffers().dualshock.data();
    // The two bytes of each pair are swapped between the record helper's argument and the step: 11
    // 22 33 44 becomes 22 11 44 33.
    const u8 stored[4] = {0x22, 0x11, 0x44, 0x33};
    EXPECT_EQ(std::memcmp(s[0].sticks, stored, 4), 0);
    EXPECT_EQ(s[0].frames, 2u);
    // The changed fourth byte, 0x45, arrives at index 2 because of the same swap.
    EXPECT_EQ(s[1].sticks[2], 0x45);
    EXPECT_EQ(s[1].frames, 1u);
    EXPECT_EQ(s[2].analog, 1u);
    EXPECT_EQ(s[2].frames, 1u);
    EXPECT_EQ(s[3].buttons, 0xFFF7);
    EXPECT_EQ(s[3].frames, 3u);
}

TEST_F(RouteReading, CheckpointsLoadCycleDigestAndPageHashes)
{
    V3Route route = bare_v3(8, 10);
    // Both checkpoints have a marker at their own frame, as admission demands.
    route.entries = {marker(3, 1), marker(7, 2), checkpoint(3), checkpoint(7)};
    const Admission a = admit(buffers(), route.bytes());
    ASSERT_EQ(a.word, "");
    ASSERT_EQ(a.meta->checkpoint_count, 2u);
    const InputRouteCheckpoint *c = input_route_session_checkpoints();
    ASSERT_NE(c, nullptr);
    for (u32 i = 0; i < 2; ++i) {
        const u32 frame = i == 0 ? 3 : 7;
        EXPECT_EQ(c[i].frame, frame);
        // The frame is part of the cycle and of each page hash, so values mixed up between the two
        // checkpoints would show.
        EXPECT_EQ(c[i].cycle, 0x0123456789ABCDEFull + frame);
        EXPECT_EQ(c[i].ram_sha256[0], 0xA0);
        EXPECT_EQ(c[i].ram_sha256[31], 0xA0 + 31);
        EXPECT_EQ(c[i].page_hashes[0], 0xF1E2D3C4B5A69788ull ^ frame);
        // The page number is mixed in from bit 40 up. Page 511 thus differs from page 0, and
        // hashes that are shifted or cut short do not match.
        EXPECT_EQ(c[i].page_hashes[511], 0xF1E2D3C4B5A69788ull ^ (511ull << 40) ^ frame);
    }
}

TEST_F(RouteReading, CheckpointTableStaysAfterARejection)
{
    ASSERT_EQ(admit(buffers(), full_v3().bytes()).word, "");
    const InputRouteCheckpoint *table = input_route_session_checkpoints();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(admit(buffers(), v3([](V3Route &r) { r.flags = 2; }).bytes).word, "flags");
    // Compares only the address: a rejection clears the markers, but the checkpoint table stays
    // allocated and a pointer taken earlier remains the current one.
    EXPECT_EQ(input_route_session_checkpoints(), table);
}

// --- Helpers ------------------------------------------------------------------------------------

TEST(InputRouteHelpers, Le64ReadsLittleEndian)
{
    // The lowest byte comes first, and all eight differ, so any wrong order changes the result.
    const u8 bytes[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(input_route_le64(bytes), 0x0123456789ABCDEFull);
}

TEST(InputRouteHelpers, PageHashIsFnv1a64)
{
    std::vector<u8> page(INPUT_ROUTE_PAGE_BYTES, 0);
    // Worked out from the definition (xor, then multiply, from the offset basis) by a separate
    // script; the one-byte vector "a" of FNV-1a-64 is 0xaf63dc4c8601ec8c.
    EXPECT_EQ(input_route_page_hash(page.data()), 0xb93a0c83ce3b6325ull);
    // The zero page alone would not notice bytes taken in the wrong order; this page has
    // neighbours that differ.
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = (u8)i;
    EXPECT_EQ(input_route_page_hash(page.data()), 0x88d6ce5789d35325ull);
}

TEST(InputRouteHelpers, IdentityTextReader)
{
    char out[INPUT_ROUTE_TEXT_SIZE];
    const auto read = [&](const std::string &bytes, u32 length, const StreamFaults &faults = {}) {
        // Fills the buffer with text first, so a missing terminator or an output not emptied on
        // failure shows up in the comparisons.
        std::memset(out, 'z', sizeof out);
        FILE *f = open_stream(bytes, faults);
        const char *why = input_route_v3_text(f, length, out);
        std::fclose(f);
        return std::string(why ? why : "");
    };
    // The two extra bytes must not be read: the length ends the text, not the end of the stream.
    EXPECT_EQ(read("SCPH1001xx", 8), "");
    EXPECT_STREQ(out, "SCPH1001");
    // The longest text allowed, and "~" (0x7E) is the highest byte allowed.
    EXPECT_EQ(read(std::string(127, '~'), 127), "");
    EXPECT_EQ(std::strlen(out), 127u);
    // Three bytes are there and four are asked for. The part already read must not remain in the
    // output.
    EXPECT_EQ(read("abc", 4), "short identity text");
    EXPECT_STREQ(out, "");
    EXPECT_EQ(read(std::string("ab\tc", 4), 4), "identity text byte");
    EXPECT_STREQ(out, "");
    // The stream has bytes enough, so 128 is refused for its length alone.
    EXPECT_EQ(read(std::string(200, 'a'), 128), "identity text length");
    EXPECT_STREQ(out, "");
}

class RouteOpen : public testing::Test {
protected:
    // The tests use plain relative names, so each works in a directory of its own.
    void SetUp() override { testsupport::enter_private_dir(); }
};

TEST_F(RouteOpen, OnlyRegularFilesWithinTheCapOpen)
{
    std::ofstream("route.qfrnti", std::ios::binary) << full_v3().bytes();
    fs::create_directory("folder");
    // Opening a FIFO for reading normally waits for a writer, so a reader that simply opened it
    // would hang here and not fail.
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    {
        // The block closes the stream before the file is resized below.
        std::ofstream big("big.qfrnti", std::ios::binary);
    }
    // One byte past the cap, reached by resizing and not by writing that much data.
    fs::resize_file("big.qfrnti", INPUT_ROUTE_MAX_FILE_BYTES + 1);

    FILE *file = input_route_open("route.qfrnti");
    ASSERT_NE(file, nullptr);
    auto buffers = std::make_unique<StepBuffers>();
    const InputRouteStepBuffers view = buffers->view();
    InputRouteMeta meta;
    InputRouteRead read;
    // The opened stream is read as well, which shows that the open leaves it at the start of the
    // file.
    EXPECT_EQ(input_route_session_read(file, &view, &meta, &read), nullptr);
    EXPECT_EQ(input_route_close(file), nullptr);
    for (const char *refused : {"folder", "fifo", "big.qfrnti", "missing.qfrnti", ""})
        EXPECT_EQ(input_route_open(refused), nullptr) << refused;
    // A null path is refused like a missing file and does not crash.
    EXPECT_EQ(input_route_open(nullptr), nullptr);
}

} // namespace
