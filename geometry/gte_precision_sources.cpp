// Frame-generation source notes: for each screen position, which camera-space vertex the GTE
// projected there this frame, so that the renderer can follow a vertex from frame to frame. A
// ring keeps the newest records; an index addressed by screen position names up to two of them
// (a primary and a secondary) per frame, and marks a position that more than two distinct
// vertices reached as a conflict.
#include <cstdlib>
#include <initializer_list>

#include "core/frame_count.h"
#include "geometry/gte_extensions.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_precision_internal.h"

namespace Quillfern::GTE {
namespace {

constexpr u32 kScreenSide = 2048;
constexpr s32 kScreenBias = 1024;
constexpr u32 kIndexEntries = kScreenSide * kScreenSide;
constexpr u32 kRingRecords = 0x20000;
constexpr u32 kRingMask = kRingRecords - 1;
constexpr u32 kStampMask = 0x7FFFFFFFu;
constexpr u32 kConflictBit = 1;
constexpr u32 kMaxAgeFrames = 4;
constexpr s64 kCloseDistance = 2;

constexpr u32 kFnvOffset = 0x811C9DC5u;
constexpr u32 kFnvPrime = 0x01000193u;
// The high byte of a zero-extended half is followed by two zero bytes; XOR with 0 changes nothing,
// so the three multiplications fold into one.
constexpr u32 kFnvPrimeCubed = kFnvPrime * kFnvPrime * kFnvPrime;

struct IndexEntry {
    u32 primary, secondary;  // ring sequences, 0 for none
    u32 stamp;               // frame stamp << 1 | conflict bit
};
static_assert(sizeof(IndexEntry) == 12, "an index entry is three words");

struct SourceRecord {
    u32 sequence, hash, site;
    s32 x, y, z;  // camera-space position
    u32 h;        // scaled H
};

constexpr u32 fnv_byte(u32 hash, u32 byte) { return (hash ^ byte) * kFnvPrime; }

constexpr u32 fnv_word(u32 hash, u32 word) {
    for (int i = 0; i < 4; ++i) hash = fnv_byte(hash, (word >> (8 * i)) & 0xFFu);
    return hash;
}

constexpr u32 fnv_half(u32 hash, s16 value) {
    const u32 v = static_cast<u16>(value);
    return (fnv_byte(hash, v & 0xFFu) ^ (v >> 8)) * kFnvPrimeCubed;
}

struct SourceState {
    IndexEntry *index = nullptr;
    SourceRecord *ring = nullptr;
    u32 sequence = 0;
    // RTPT notes three vertices of one site and games project from few sites: the hash of the site
    // prefix is kept for the last one.
    u32 hashed_site = 0;
    u32 site_hash = fnv_word(kFnvOffset, 0);
};

SourceState g_sources;

s32 screen_x(u32 sxy) { return static_cast<s16>(sxy); }
s32 screen_y(u32 sxy) { return static_cast<s16>(sxy >> 16); }
bool in_range(s32 v) { return v >= -kScreenBias && v < kScreenBias; }
u32 index_of(s32 sx, s32 sy) {
    return static_cast<u32>(sy + kScreenBias) * kScreenSide + static_cast<u32>(sx + kScreenBias);
}

u32 this_frame_stamp() { return (static_cast<u32>(s_frame_count) + 1) & kStampMask; }

// The hashes of V0, V1 and V2 at one site. Each FNV-1a is a chain of dependent multiplications;
// the three chains run side by side, so a command pays for about one.
void source_hashes(u32 site, const s16 v[3][3], u32 out[3]) {
    SourceState &f = g_sources;
    if (site != f.hashed_site) {
        f.hashed_site = site;
        f.site_hash = fnv_word(kFnvOffset, site);
    }
    u32 hash[3] = {f.site_hash, f.site_hash, f.site_hash};
    for (int half = 0; half < 3; ++half)
        for (int vertex = 0; vertex < 3; ++vertex) hash[vertex] = fnv_half(hash[vertex], v[vertex][half]);
    for (int vertex = 0; vertex < 3; ++vertex) out[vertex] = hash[vertex] == 0 ? 1 : hash[vertex];
}

// The vertex in camera space: the game's own rotation and translation, without the render pose
// or the widescreen scale.
void camera_position(const GTEState &s, const s16 v[3], s32 out[3]) {
    for (int row = 0; row < 3; ++row) {
        const s64 sum = static_cast<s64>(s.TR[row]) * 0x1000 + static_cast<s64>(s.RT[row][0]) * v[0] +
                        static_cast<s64>(s.RT[row][1]) * v[1] + static_cast<s64>(s.RT[row][2]) * v[2];
        out[row] = static_cast<s32>(sum >> 12);
    }
}

bool in_ring(u32 sequence) { return g_sources.ring[sequence & kRingMask].sequence == sequence; }

// |a - b| <= 2 as one unsigned comparison.
bool near(s32 a, s32 b) { return static_cast<u64>(static_cast<s64>(a) - b + kCloseDistance) <= 2 * kCloseDistance; }
bool close_records(const SourceRecord &a, const SourceRecord &b) {
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

// The slot (primary or secondary) that holds a record still in the ring and close to the new one
// takes the new one when its hash is smaller; answers whether such a slot was found.
inline bool merge_into(u32 &slot, const SourceRecord &record) {
    if (slot == 0 || !in_ring(slot)) return false;
    const SourceRecord &held = g_sources.ring[slot & kRingMask];
    if (!close_records(held, record)) return false;
    if (record.hash < held.hash) slot = record.sequence;
    return true;
}

void free_tables() {
    std::free(g_sources.index);
    std::free(g_sources.ring);
    g_sources.index = nullptr;
    g_sources.ring = nullptr;
}

// One vertex's note: its record in the ring, then the index entry of its screen position.
void note_vertex(const GTEState &state, u32 sxy, u32 site, int vertex, u32 hash, u32 h, u32 stamp) {
    SourceState &f = g_sources;
    const s32 sx = screen_x(sxy), sy = screen_y(sxy);
    if (!in_range(sx) || !in_range(sy)) return;

    f.sequence = f.sequence == 0xFFFFFFFFu ? 1 : f.sequence + 1;
    SourceRecord &record = f.ring[f.sequence & kRingMask];
    s32 position[3];
    camera_position(state, state.V[vertex], position);
    record = SourceRecord{f.sequence, hash, site, position[0], position[1], position[2], h};

    IndexEntry &entry = f.index[index_of(sx, sy)];
    // A primary of 0 names nothing, whatever its stamp says (a zeroed entry in the frame whose stamp
    // is 0).
    if ((entry.stamp >> 1) != stamp || entry.primary == 0) {
        entry = IndexEntry{record.sequence, 0, stamp << 1};
        return;
    }
    if (merge_into(entry.primary, record)) return;
    if (entry.secondary == 0) {
        entry.secondary = record.sequence;
        return;
    }
    if (merge_into(entry.secondary, record)) return;
    entry.stamp |= kConflictBit;
}

}  // namespace

void gte_fg_source_note(const GTEState *state, const u32 *sxy, u32 site, int count) {
    if (!g_sources.index) return;
    u32 hashes[3];
    source_hashes(site, state->V, hashes);
    const u32 h = gte_scaled_h(state->H);
    const u32 stamp = this_frame_stamp();
    const int vertices = count < 3 ? count : 3;
    for (int vertex = 0; vertex < vertices; ++vertex)
        note_vertex(*state, sxy[vertex], site, vertex, hashes[vertex], h, stamp);
}

void gte_fg_source_reset() {
    free_tables();
    g_sources = SourceState{};
}

}  // namespace Quillfern::GTE

using namespace Quillfern::GTE;

extern "C" {

void gte_fg_source_set(int on) {
    SourceState &f = g_sources;
    if (!on) {
        free_tables();
        return;
    }
    if (f.index) return;
    f.index = static_cast<IndexEntry *>(
        gte_precision_calloc(GTE_PRECISION_TEST_ALLOC_FG_INDEX, kIndexEntries, sizeof(IndexEntry)));
    f.ring = static_cast<SourceRecord *>(
        gte_precision_calloc(GTE_PRECISION_TEST_ALLOC_FG_RING, kRingRecords, sizeof(SourceRecord)));
    if (!f.index || !f.ring) free_tables();
}

int gte_fg_source_enabled(void) { return g_sources.index ? 1 : 0; }

int gte_fg_source_lookup(u32 screen_word, GteFgSourceCandidate out[2]) {
    const SourceState &f = g_sources;
    if (!f.index || !out) return 0;
    const s32 sx = screen_x(screen_word), sy = screen_y(screen_word);
    if (!in_range(sx) || !in_range(sy)) return 0;
    const IndexEntry &entry = f.index[index_of(sx, sy)];
    if (entry.primary == 0 || (entry.stamp & kConflictBit)) return 0;
    const u32 age = (static_cast<u32>(s_frame_count) - (entry.stamp >> 1) + 1) & kStampMask;
    if (age > kMaxAgeFrames) return 0;
    int written = 0;
    for (const u32 sequence : {entry.primary, entry.secondary}) {
        if (sequence == 0 || !in_ring(sequence)) continue;
        const SourceRecord &r = f.ring[sequence & kRingMask];
        out[written++] = GteFgSourceCandidate{static_cast<s32>(r.hash), static_cast<s32>(r.site), r.x, r.y, r.z,
                                              static_cast<s32>(r.h)};
    }
    return written;
}

u32 gte_fg_source_test_sequence(void) { return g_sources.sequence; }
void gte_fg_source_test_set_sequence(u32 sequence) { g_sources.sequence = sequence; }

}  // extern "C"
