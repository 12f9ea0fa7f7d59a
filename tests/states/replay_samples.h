// Replay recordings for the tests: filled into the process's recording as the replay session
// would hold them, and the files the writer must make of them, built byte by byte from the format.
#pragma once

#include "disc/psx_sha256.h"
#include "states/replay_file.h"
#include "tests/states/route_builder.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace replay_test {

using route_test::Entry;
using route_test::put32;
using route_test::put64;

constexpr time_t kStarted = 1797280200; // 2026-12-14 20:30:00 UTC
constexpr u64 kCycle = 0x0000000123456789ull;

// Odd frames clear bit 6 (0xFFBF) and even frames clear none, so a file shifted by one frame does
// not match.
inline u16 sample_buttons(u32 frame) { return frame % 2 ? 0xFFBF : 0xFFFF; }
// The pad port's live stick bytes s0..s3 of a frame (0-based).
inline std::vector<u8> sample_sticks(u32 frame) { return {(u8)(0x10 + frame), 0x20, 0x30, 0x40}; }
// Within a page the value rises by 7 per byte, and the page number is added on top: page 0 starts
// with 0 and page 1 with 1. Neighbouring pages therefore have different hashes in the END
// checkpoint.
inline u8 sample_ram_byte(std::size_t i) { return (u8)(i * 7 + (i >> 12)); }
inline u8 sample_card_byte(u32 card, std::size_t i) { return (u8)(card * 0x55 + i * 3); }
// From i = 255 on the product runs past 24 bits, but the OR keeps the top byte at 0xFF.
inline u32 sample_pixel(u32 i) { return 0xFF000000u | i * 0x10203u; }

// The block comes from malloc and belongs to the caller; the fill functions hand it to the
// recording. T must be a type that can be copied byte by byte.
template <typename T> T *copy_out(const T *data, std::size_t count)
{
    T *out = (T *)std::malloc(sizeof(T) * count);
    std::memcpy(out, data, sizeof(T) * count);
    return out;
}

// These values must agree with identity_into, which writes the same identity out as file entries.
inline void fill_identity(ReplayIdentity &id)
{
    std::snprintf(id.build_pin, sizeof id.build_pin, "%s", route_test::kPin);
    std::snprintf(id.disc_serial, sizeof id.disc_serial, "SLUS-00001");
    std::snprintf(id.bios_stem, sizeof id.bios_stem, "SCPH1001");
    std::snprintf(id.boot_mode, sizeof id.boot_mode, "hle");
    id.disc_digest_kind = 1;
    for (int i = 0; i < 32; ++i)
        id.disc_digest[i] = (u8)(0x10 + i);
}

// The frames, RAM copy and identity every sample shares; the start is left to the caller.
inline ReplayRecording &fill_common(u32 frames)
{
    // The old buffers must be freed before the memset below wipes the pointers to them. There is
    // one recording per process, so each fill replaces the one before.
    free_recording();
    ReplayRecording &rec = *replay_recording();
    std::memset(&rec, 0, sizeof rec);
    fill_identity(rec.meta.identity);
    rec.frames = frames;
    rec.last_frame = frames;
    rec.last_cycle = kCycle;
    // The extra byte keeps the request above zero when there are no frames.
    rec.words = (u8 *)std::malloc((std::size_t)frames * REPLAY_FRAME_WORD_BYTES + 1);
    for (u32 f = 0; f < frames; ++f) {
        u8 *w = rec.words + (std::size_t)f * REPLAY_FRAME_WORD_BYTES;
        const std::vector<u8> s = sample_sticks(f);
        // Buttons are stored low byte first. Frame 1 has buttons 0xFFBF and sticks 11 20 30 40, so
        // its six bytes are BF FF 20 11 40 30.
        w[0] = (u8)sample_buttons(f);
        w[1] = (u8)(sample_buttons(f) >> 8);
        // The session stores each stick pair swapped.
        w[2] = s[1];
        w[3] = s[0];
        w[4] = s[3];
        w[5] = s[2];
    }
    rec.last_ram = (u8 *)std::malloc(REPLAY_RAM_BYTES);
    for (std::size_t i = 0; i < REPLAY_RAM_BYTES; ++i)
        rec.last_ram[i] = sample_ram_byte(i);
    rec.started = kStarted;
    return rec;
}

inline const char kAnchor[] = "ANCHR";
inline const char kSettings[] = "internal_scale=2\nwidescreen=0\n";
inline const char kProduct[] = "exe_sha256=ab12\nplatform=linux-x86_64\ncodegen=7\n";

// An anchored recording: a 5-byte anchor, settings, two digests and the thumbnail. Its product
// text is set too, which an anchored file must not carry.
inline ReplayRecording &fill_anchored(u32 frames)
{
    ReplayRecording &rec = fill_common(frames);
    // Five bytes leave out the terminator of kAnchor, which matches the expected 0x301 entry.
    rec.anchor = copy_out((const u8 *)kAnchor, 5);
    rec.anchor_size = 5;
    std::snprintf(rec.settings, sizeof rec.settings, "%s", kSettings);
    std::snprintf(rec.product, sizeof rec.product, "%s", kProduct);
    const ReplayDigest digests[2] = {{0, 0x11111111, 0x22222222, 0x33333333, 0x44444444},
                                     {60, 0x55555555, 0x66666666, 0x77777777, 0x88888888}};
    rec.digests = copy_out(digests, 2);
    rec.digest_count = 2;
    rec.thumb = (u32 *)std::malloc(4 * REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT);
    for (u32 i = 0; i < REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT; ++i)
        rec.thumb[i] = sample_pixel(i);
    rec.have_thumb = 1;
    return rec;
}

// A power-on recording with the cards of `mask`, a product text, settings and one digest. Its
// thumbnail is set too, which a power-on file must not carry.
inline ReplayRecording &fill_power_on(u32 frames, u32 mask)
{
    ReplayRecording &rec = fill_common(frames);
    std::snprintf(rec.settings, sizeof rec.settings, "%s", kSettings);
    const ReplayDigest digest = {0, 0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    rec.digests = copy_out(&digest, 1);
    rec.digest_count = 1;
    rec.power_on = 1;
    rec.cards_mask = mask;
    // Both cards are filled whatever the mask says. A writer that ignored the mask would therefore
    // put real card bytes in the file and fail the comparison.
    rec.cards = (u8 *)std::malloc(2 * REPLAY_CARD_BYTES);
    for (u32 card = 0; card < 2; ++card)
        for (std::size_t i = 0; i < REPLAY_CARD_BYTES; ++i)
            rec.cards[card * REPLAY_CARD_BYTES + i] = sample_card_byte(card, i);
    std::snprintf(rec.product, sizeof rec.product, "%s", kProduct);
    rec.thumb = (u32 *)std::calloc(REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT, 4);
    rec.have_thumb = 1;
    return rec;
}

// --- The expected files --------------------------------------------------------------------------

inline void identity_into(std::vector<Entry> &entries)
{
    entries.push_back(route_test::text_entry(0x80000101, route_test::kPin));
    entries.push_back(route_test::text_entry(0x80000102, "SLUS-00001"));
    entries.push_back(route_test::text_entry(0x80000104, "SCPH1001"));
    entries.push_back(route_test::text_entry(0x80000105, "hle"));
    // The payload is the kind, 1, as four bytes with the lowest first, then the 32 digest bytes:
    // 36 in all. It goes in after 0x80000105, so the entries are not in numeric order.
    std::string digest(1, '\x01');
    digest += std::string(3, '\0');
    for (int i = 0; i < 32; ++i)
        digest += (char)(0x10 + i);
    entries.push_back({0x80000103, digest, ""});
}

// FNV-1a-64 of one 4 KiB page, written out here from its definition.
inline u64 fnv1a64(const u8 *p, std::size_t bytes)
{
    u64 h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < bytes; ++i) {
        // The byte is mixed in before the multiplication, which is what sets FNV-1a apart from
        // FNV-1. The product wraps at 64 bits, as the definition wants.
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// The payload is the frame count, a zero, the cycle, the SHA-256 of the RAM and one hash per page:
// 4 + 4 + 8 + 32 + 512 * 8 = 4,144 bytes. The 512 pages of 4 KiB cover 2 MiB, so the RAM must hold
// at least that much.
inline std::string end_checkpoint_payload(u32 frames)
{
    std::vector<u8> ram(REPLAY_RAM_BYTES);
    for (std::size_t i = 0; i < ram.size(); ++i)
        ram[i] = sample_ram_byte(i);
    std::string p;
    put32(p, frames);
    put32(p, 0);
    put64(p, kCycle);
    u8 sha[32];
    psx_sha256_compute(ram.data(), ram.size(), sha);
    p.append((const char *)sha, 32);
    for (u32 page = 0; page < 512; ++page)
        put64(p, fnv1a64(ram.data() + page * 4096, 4096));
    return p;
}

inline std::string expected_file(const std::vector<Entry> &entries, u32 frames)
{
    route_test::V3Route route;
    route.record_size = 12;
    route.frames = frames;
    route.entries = entries;
    // Records are numbered from 1 while the samples count from 0, hence f - 1. The sticks are
    // passed in live order, so the comparison also checks that the writer undoes the swap made in
    // fill_common.
    route.record = [](u32 f) {
        const std::vector<u8> s = sample_sticks(f - 1);
        return route_test::dualshock_record(f, sample_buttons(f - 1), s.data());
    };
    return route.bytes();
}

inline Entry end_marker(u32 frames) { return route_test::marker(frames, 3); }

// The entries in writer order after the start entries: name, END marker, END checkpoint.
inline void append_tail(std::vector<Entry> &entries, const std::string &name, u32 frames)
{
    entries.push_back({0x80000305, name, ""});
    entries.push_back(end_marker(frames));
    entries.push_back({0x80000111, end_checkpoint_payload(frames), ""});
}

// The order of the entries counts, because the result is compared as bytes. No product entry
// appears, although fill_anchored sets that text.
inline std::vector<Entry> anchored_entries(u32 frames, const std::string &name)
{
    std::vector<Entry> e;
    identity_into(e);
    e.push_back({0x301, kAnchor, ""});
    e.push_back({0x302, kSettings, ""});
    std::string digests;
    // The count comes first, then five words for each digest: 4 + 2 * 20 = 44 bytes.
    put32(digests, 2);
    for (u32 v : {0u, 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 60u, 0x55555555u, 0x66666666u,
                  0x77777777u, 0x88888888u})
        put32(digests, v);
    e.push_back({0x303, digests, ""});
    std::string thumb;
    // Width and height take two bytes each and the 12,288 pixels four each, which makes 49,156
    // bytes.
    route_test::put16(thumb, 128);
    route_test::put16(thumb, 96);
    for (u32 i = 0; i < 128 * 96; ++i)
        put32(thumb, sample_pixel(i));
    e.push_back({0x80000304, thumb, ""});
    append_tail(e, name, frames);
    return e;
}

inline std::vector<Entry> power_on_entries(u32 frames, u32 mask, const std::string &name)
{
    std::vector<Entry> e;
    identity_into(e);
    e.push_back({0x306, std::string(4, '\0'), ""});
    std::string cards;
    // The mask is followed only by the cards it names, in rising order. A mask of 2 gives the mask
    // and card 1 alone; a mask of 0 leaves just the four mask bytes.
    put32(cards, mask);
    for (u32 card = 0; card < 2; ++card)
        if (mask & (1u << card))
            for (std::size_t i = 0; i < REPLAY_CARD_BYTES; ++i)
                cards += (char)sample_card_byte(card, i);
    e.push_back({0x307, cards, ""});
    e.push_back({0x80000308, kProduct, ""});
    e.push_back({0x302, kSettings, ""});
    std::string digests;
    // The leading 1 is the count and the other five words are the single digest of fill_power_on.
    // No thumbnail entry follows, although the recording has one.
    for (u32 v : {1u, 0u, 0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u})
        put32(digests, v);
    e.push_back({0x303, digests, ""});
    append_tail(e, name, frames);
    return e;
}

} // namespace replay_test
