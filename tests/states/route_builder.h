// Builds input-route files byte by byte, as the file format lays them out, and opens byte strings
// as streams (optionally failing ones) for the readers.
#pragma once

#include "core/psx_types.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace route_test {

inline void put16(std::string &s, u32 v)
{
    s += (char)(v & 0xFF);
    s += (char)(v >> 8 & 0xFF);
}
inline void put32(std::string &s, u32 v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void put64(std::string &s, u64 v)
{
    put32(s, (u32)v);
    put32(s, (u32)(v >> 32));
}
inline std::string le32(u32 v)
{
    std::string s;
    put32(s, v);
    return s;
}

inline const char kMagic1[] = "QFRNTI1";
inline const char kMagic2[] = "QFRNTI2";
inline const char kMagic3[] = "QFRNTI3";

// --- Records -------------------------------------------------------------------------------------

inline std::string digital_record(u32 sequence, u16 buttons, u16 reserved = 0)
{
    std::string r;
    put32(r, sequence);
    put16(r, buttons);
    put16(r, reserved);
    return r;
}

// The pad port's stick bytes s0..s3 go into the file as s1, s0, s3, s2.
inline std::string dualshock_record(u32 sequence, u16 buttons, const u8 port_sticks[4], u8 analog = 0, u8 reserved = 0)
{
    std::string r;
    put32(r, sequence);
    put16(r, buttons);
    r += (char)port_sticks[1];
    r += (char)port_sticks[0];
    r += (char)port_sticks[3];
    r += (char)port_sticks[2];
    r += (char)analog;
    r += (char)reserved;
    return r;
}

inline std::string two_digital_record(u32 sequence, u16 port1, u16 port2, u16 reserved1 = 0, u16 reserved2 = 0)
{
    std::string r;
    put32(r, sequence);
    put16(r, port1);
    put16(r, reserved1);
    put16(r, port2);
    put16(r, reserved2);
    return r;
}

// --- Versions 1 and 2 ----------------------------------------------------------------------------

struct FlatRoute {
    int version = 1; // 1 digital, 2 DualShock
    u32 frames = 4;
    u32 header_version = 0; // 0: as the version says
    u32 record_size = 0;    // 0: as the version says
    u32 reserved = 0;
    std::function<std::string(u32 frame)> record; // default: neutral pad
    std::string trailing;

    std::string bytes() const
    {
        std::string s(version == 1 ? kMagic1 : kMagic2, 8);
        put32(s, header_version ? header_version : (u32)version);
        put32(s, record_size ? record_size : version == 1 ? 8u : 12u);
        put32(s, frames);
        put32(s, reserved);
        static const u8 centre[4] = {0x80, 0x80, 0x80, 0x80};
        for (u32 f = 1; f <= frames; ++f)
            s += record ? record(f) : version == 1 ? digital_record(f, 0xFFFF) : dualshock_record(f, 0xFFFF, centre);
        return s + trailing;
    }
};

// --- Version 3 -----------------------------------------------------------------------------------

struct Entry {
    u32 tag;
    std::string payload;
    std::string padding; // empty: zero bytes up to the next multiple of 4
};

inline Entry port_layout(std::vector<u8> devices)
{
    std::string p;
    p += (char)devices.size();
    p += std::string(3, '\0');
    for (u8 d : devices)
        p += (char)d;
    return {0x201, p, ""};
}

struct Event {
    u32 frame;
    u8 kind;
    u8 disc;
};
inline Entry console_events(const std::vector<Event> &events)
{
    std::string p = le32((u32)events.size());
    for (const Event &e : events) {
        put32(p, e.frame);
        p += (char)e.kind;
        p += (char)e.disc;
        p += std::string(2, '\0');
    }
    return {0x202, p, ""};
}

inline std::string disc_digest_bytes(u8 kind, u8 seed)
{
    std::string p;
    p += (char)kind;
    p += std::string(3, '\0');
    for (int i = 0; i < 32; ++i)
        p += (char)(seed + i);
    return p;
}
inline Entry disc_set(const std::vector<u8> &kinds)
{
    std::string p = le32((u32)kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        p += disc_digest_bytes(kinds[i], (u8)(0x40 + 0x20 * i));
    return {0x203, p, ""};
}
inline Entry capacity_admission() { return {0x204, le32(1) + le32(4000000), ""}; }
inline Entry text_entry(u32 tag, const std::string &text) { return {tag, text, ""}; }

inline const char kPin[] = "0123456789abcdef0123456789abcdef01234567";
inline std::vector<Entry> identity_entries()
{
    return {text_entry(0x80000101, kPin), text_entry(0x80000102, "SLUS-00001"),
            {0x80000103, disc_digest_bytes(1, 0x10), ""}, text_entry(0x80000104, "SCPH1001"),
            text_entry(0x80000105, "hle")};
}

inline Entry marker(u32 frame, u8 kind)
{
    std::string p = le32(frame);
    p += (char)kind;
    p += std::string(3, '\0');
    return {0x80000110, p, ""};
}

// A checkpoint whose cycle and page hashes follow from the frame, so that each is distinct.
inline u64 checkpoint_cycle(u32 frame) { return 0x0123456789ABCDEFull + frame; }
inline u64 checkpoint_page(u32 frame, u32 page) { return 0xF1E2D3C4B5A69788ull ^ ((u64)page << 40) ^ frame; }
inline Entry checkpoint(u32 frame, u32 reserved = 0)
{
    std::string p = le32(frame);
    put32(p, reserved);
    put64(p, checkpoint_cycle(frame));
    for (int i = 0; i < 32; ++i)
        p += (char)(0xA0 + i);
    for (u32 page = 0; page < 512; ++page)
        put64(p, checkpoint_page(frame, page));
    return {0x80000111, p, ""};
}

struct V3Route {
    u32 record_size = 8;
    u32 frames = 8;
    u32 header_version = 3;
    u32 flags = 0;
    long long extension_bytes = -1; // -1: the size of the entries
    std::vector<Entry> entries;
    std::string raw_extension; // appended after the entries, inside the area
    std::function<std::string(u32 frame)> record;
    std::string trailing;

    Entry &entry(u32 tag)
    {
        for (Entry &e : entries)
            if (e.tag == tag)
                return e;
        std::abort();
    }

    std::string extension() const
    {
        std::string area;
        for (const Entry &e : entries) {
            put32(area, e.tag);
            put32(area, (u32)e.payload.size());
            area += e.payload;
            area += e.padding.empty() ? std::string((4 - e.payload.size() % 4) % 4, '\0') : e.padding;
        }
        return area + raw_extension;
    }

    std::string bytes() const
    {
        const std::string area = extension();
        std::string s(kMagic3, 8);
        put32(s, header_version);
        put32(s, record_size);
        put32(s, frames);
        put32(s, flags);
        put32(s, extension_bytes >= 0 ? (u32)extension_bytes : (u32)area.size());
        s += area;
        s.reserve(s.size() + (std::size_t)frames * record_size + trailing.size());
        for (u32 f = 1; f <= frames; ++f)
            s += record ? record(f) : digital_record(f, 0xFFFF);
        return s + trailing;
    }
};

// Every kind of entry the route reader knows, around a one-digital-pad route of 8 frames.
inline V3Route full_v3()
{
    V3Route r;
    r.entries.push_back(port_layout({1}));
    r.entries.push_back(console_events({{3, 2, 0}, {3, 4, 2}, {5, 3, 1}}));
    r.entries.push_back(disc_set({1, 2}));
    r.entries.push_back(capacity_admission());
    for (const Entry &e : identity_entries())
        r.entries.push_back(e);
    r.entries.push_back(marker(2, 1));
    r.entries.push_back(marker(6, 2));
    r.entries.push_back(checkpoint(6));
    r.record = [](u32 f) { return digital_record(f, f <= 4 ? 0xFFFF : 0xFFBF); };
    return r;
}

// --- Streams -------------------------------------------------------------------------------------

struct StreamFaults {
    long long read_error_at = -1; // reads at or past this offset fail
    bool fail_seek_end = false;
    bool fail_seek_forward = false; // a relative seek by a non-zero offset
    bool fail_close = false;
};

// The bytes as a read-only stream. With faults the stream is unbuffered, so every read and seek
// the reader makes reaches the faults.
FILE *open_stream(const std::string &bytes, const StreamFaults &faults = {});

} // namespace route_test
