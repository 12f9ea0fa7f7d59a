// PGXP's shadow state: the shadow maps of guest memory and registers, the generation that
// invalidates them all at once, the settings, suppression, statistics and debug rings, word
// capture and restore, and the checkpoints that let speculative execution be rolled back.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"

// Keeps a shadow value beside each tracked guest word and register, live only while its generation
// equals the current one. Settings changes and invalidations advance that generation instead of
// clearing memory, and while suppression is open the advance waits for the outermost end. Writers
// of word shadows call pgxp_checkpoint_note before changing an entry, so that an open checkpoint
// can log the old contents; register shadows are copied whole instead. If the log cannot be
// complete, the checkpoint is marked lossy and its rollback invalidates everything. Captured words
// can be put back only inside an open checkpoint that is not lossy.
static_assert(sizeof(PGXPValue) == 36, "the word shadow is 0x440000 entries of 36 bytes");
static_assert(sizeof(PgxpStats) == PGXP_STATS_COUNT * sizeof(u64), "27 counters");

// Derived by refresh_active from the enabled setting and the suppression depth, so each change to
// either has to be followed by that call.
int g_psx_pgxp_active = 0;

namespace {

constexpr u32 kGprShadows = PGXP_GPR_SHADOWS;
constexpr u32 kGteShadows = PGXP_GTE_SHADOWS;
// One bit per word entry, followed by one per scratchpad entry; checkpoint_bit_of uses the same
// layout.
constexpr u32 kCheckpointBits = PGXP_WORD_ENTRIES + PGXP_SCRATCH_ENTRIES;
constexpr u32 kCheckpointBitmapBytes = kCheckpointBits / 8;
constexpr u32 kCheckpointLogFirst = 65536;
// Generation 0 is reserved for dead entries: zero-filled memory and invalidated words carry it, so
// counting starts at 1.
constexpr u32 kFirstGeneration = 1;

struct CheckpointEntry {
    PGXPValue *entry;
    u64 bit;
    PGXPValue old;
};

// One struct, so that a checkpoint saves and restores the whole register side by plain assignment.
struct RegisterShadows {
    PGXPValue gpr[kGprShadows], gte[kGteShadows], gtc[kGteShadows];
    PgxpScalarValue gpr_s[kGprShadows], gte_s[kGteShadows], gtc_s[kGteShadows];
};

}  // namespace

// Null until the first successful enable; switching off keeps the buffer.
static PGXPValue *s_ram;
static PGXPValue s_scratch[PGXP_SCRATCH_ENTRIES];
static RegisterShadows s_regs;
static u32 s_gen = kFirstGeneration;

static int s_enabled;
static int s_cpu_mode;
static int s_projection_tracking;
static int s_preserve_projection;
static int s_culling;
static float s_tolerance = 0.5f;
static int s_position_fallback = 1;
static int s_suppress_depth;
// Remembers that an invalidation was asked for during suppression. However many were requested,
// one advance at the end covers them.
static int s_deferred_invalidate;

static int s_mod_requested, s_mod_cpu_mode, s_mod_culling;

static PgxpStats s_stats;
static PgxpStoreRecord *s_store_ring;
// Counts the records ever written, not those still held; the low bits select the slot, so a ring's
// size must be a power of two.
static u64 s_store_seq;
static u8 s_tri_ring[PGXP_TRI_RING_RECORDS][PGXP_TRI_RECORD_BYTES];
static u64 s_tri_seq;
static PgxpWordMiss s_miss_ring[PGXP_WORD_MISS_RECORDS];
static u64 s_miss_seq;
static const u32 *s_trace_pc;
static const s32 *s_trace_frame;

static int s_cp_depth;
// Set once some shadow write may have escaped the log, which means undoing the log alone no longer
// restores the state.
static int s_cp_lossy;
static u8 *s_cp_bitmap;
static CheckpointEntry *s_cp_log;
static u32 s_cp_log_count, s_cp_log_capacity;
static RegisterShadows s_cp_regs;
// The buffer as it stood when the checkpoint began. A different pointer later means the word
// shadow was allocated in between.
static PGXPValue *s_cp_ram;
static u32 s_cp_gen;
static int s_cp_suppress_depth;
static int s_cp_deferred;

static u32 s_test_alloc_failures;

// "lookups" stands at index 0 and again at index 21, so address a counter by its index, not by its
// name.
const char *const pgxp_stats_names[PGXP_STATS_COUNT] = {
    "lookups", "dataflow_hit", "fallback_hit", "native", "value_mismatch", "trunc_reject",
    "tolerance_reject", "depth_only", "w_valid", "produced", "swc2_stores", "ppp_produced",
    "ppp_window_fallback", "tri_precise", "tri_mixed", "tri_native", "rect_bypass", "rect_partial",
    "nclip_precise", "nclip_disagree", "nclip_corrected", "lookups", "hit", "untracked", "mismatch",
    "partial", "no_z"};

// ---- Allocation ----

static void *pgxp_calloc(u32 kind, size_t count, size_t size)
{
    if (s_test_alloc_failures & kind) return nullptr;
    return std::calloc(count, size);
}

// Untouched pages of the 153 MiB word shadow cost nothing until a shadow is written there.
static bool ensure_word_shadow()
{
    if (!s_ram)
        s_ram = static_cast<PGXPValue *>(pgxp_calloc(PGXP_TEST_ALLOC_WORD_SHADOW, PGXP_WORD_ENTRIES, sizeof(PGXPValue)));
    return s_ram != nullptr;
}

static void ensure_store_ring()
{
    // Failure is tolerated: without the ring, pgxp_store_ring_record returns at once and the rest
    // keeps working.
    if (!s_store_ring)
        s_store_ring = static_cast<PgxpStoreRecord *>(
            pgxp_calloc(PGXP_TEST_ALLOC_STORE_RING, PGXP_STORE_RING_RECORDS, sizeof(PgxpStoreRecord)));
}

// ---- Generation and the active flag ----

static void refresh_active() { g_psx_pgxp_active = s_enabled && s_suppress_depth == 0; }

static void clear_every_shadow()
{
    if (s_ram) std::memset(s_ram, 0, size_t{PGXP_WORD_ENTRIES} * sizeof(PGXPValue));
    std::memset(s_scratch, 0, sizeof s_scratch);
    std::memset(&s_regs, 0, sizeof s_regs);
}

// Invalidating everything is one increment; only the 32-bit wrap has to clear the shadows, since
// an entry of an old generation would otherwise become valid again.
static void advance_generation()
{
    if (s_gen != 0xFFFFFFFFu) {
        ++s_gen;
        return;
    }
    clear_every_shadow();
    s_gen = kFirstGeneration;
    // The clearing above bypassed the checkpoint log, so a rollback can no longer rely on it.
    if (s_cp_depth > 0) s_cp_lossy = 1;
}

void pgxp_invalidate_all(void)
{
    if (s_suppress_depth > 0)
        s_deferred_invalidate = 1;
    else
        advance_generation();
}

u32 pgxp_generation(void) { return s_gen; }
bool pgxp_suppressed(void) { return s_suppress_depth > 0; }

// ---- Settings ----

static void switch_off()
{
    if (!s_enabled) return;
    s_enabled = 0;
    // Shadows are not kept up to date while off, so those left behind must not count as live
    // later.
    pgxp_invalidate_all();
    refresh_active();
}

static void switch_on_with_word_shadow()
{
    s_enabled = 1;
    pgxp_invalidate_all();
    refresh_active();
}

void pgxp_set_enabled(int on)
{
    if (!on) {
        switch_off();
        return;
    }
    ensure_store_ring();
    // Enabling twice is harmless: the shadows stay valid, because the generation does not move.
    if (s_ram && s_enabled) return;
    // Without a word shadow PGXP cannot run, so the request ends with it switched off.
    if (!ensure_word_shadow()) {
        switch_off();
        return;
    }
    switch_on_with_word_shadow();
}

int pgxp_enabled(void) { return s_enabled; }
int pgxp_active(void) { return g_psx_pgxp_active; }
void pgxp_set_cpu_mode(int on) { s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode; }

void pgxp_set_projection_tracking(int on)
{
    const int value = on ? 1 : 0;
    if (value == s_projection_tracking) return;
    s_projection_tracking = value;
    // Shadows made under the other setting are dropped; setting the same value again returns above
    // and keeps them.
    pgxp_invalidate_all();
}

int pgxp_projection_tracking(void) { return s_projection_tracking; }
void pgxp_set_preserve_projection(int on) { s_preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection(void) { return s_preserve_projection; }
void pgxp_set_culling(int on) { s_culling = on ? 1 : 0; }
int pgxp_culling(void) { return s_culling; }
void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }
float pgxp_tolerance(void) { return s_tolerance; }
void pgxp_set_position_fallback(int on) { s_position_fallback = on ? 1 : 0; }
int pgxp_position_fallback(void) { return s_position_fallback; }

int pgxp_suppress_begin(void)
{
    ++s_suppress_depth;
    refresh_active();
    // The depth is at least 1 here, so this returns 0.
    return g_psx_pgxp_active;
}

void pgxp_suppress_end(void)
{
    // An unmatched end is ignored instead of driving the depth negative.
    if (s_suppress_depth == 0) return;
    if (--s_suppress_depth > 0) return;
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        // The depth is already 0, so the postponed invalidation takes effect now, before the
        // active flag can come back on.
        advance_generation();
    }
    refresh_active();
}

void pgxp_mod_request(int on, int cpu_mode, int culling)
{
    s_mod_requested = on ? 1 : 0;
    // The two options count only together with the request itself; withdrawing it clears both.
    s_mod_cpu_mode = on && cpu_mode ? 1 : 0;
    s_mod_culling = on && culling ? 1 : 0;
}

int pgxp_mod_requested(int *cpu_mode, int *culling)
{
    if (cpu_mode) *cpu_mode = s_mod_cpu_mode;
    if (culling) *culling = s_mod_culling;
    return s_mod_requested;
}

// Reads the request and then clears it, so a request is handed out once.
int pgxp_mod_request_take(int *cpu_mode, int *culling)
{
    const int requested = pgxp_mod_requested(cpu_mode, culling);
    pgxp_mod_request(0, 0, 0);
    return requested;
}

// ---- Address map ----

static bool in_window(u32 p, u32 base, u32 bytes) { return p >= base && p - base < bytes; }

// Maps a guest address to its shadow, or null where none exists. Entries from 0 cover RAM, from
// 0x200000 the GPU DMA arena and from 0x400000 the mod arena; the scratchpad has its own array and
// works without the big buffer.
PGXPValue *pgxp_word_entry(u32 address)
{
    // These bits are clear in the low 8 MiB of each segment. 0x80012340 gives word index 0x48D0,
    // and the RAM mask folds mirrors onto the same entry.
    if ((address & 0x1F800000u) == 0)
        return s_ram ? &s_ram[(address >> 2) & 0x1FFFFFu & (g_psx_ram_mask >> 2)] : nullptr;
    const u32 p = address & 0x1FFFFFFFu;
    if (s_ram && in_window(p, PSX_GPU_DMA_ARENA_PHYS, PSX_GPU_DMA_ARENA_BYTES))
        return &s_ram[0x200000u + (p - PSX_GPU_DMA_ARENA_PHYS) / 4];
    if (s_ram && in_window(p, PSX_MOD_ARENA_PHYS, PSX_MOD_ARENA_BYTES))
        return &s_ram[0x400000u + (p - PSX_MOD_ARENA_PHYS) / 4];
    // The scratchpad is 1 KiB, hence 256 words: 0x1F800010 gives index 4.
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(address >> 2) & 0xFFu];
    return nullptr;
}

// ---- Checkpoints ----

int pgxp_checkpoint_open(void) { return s_cp_depth > 0; }

static bool checkpoint_bit_of(const PGXPValue *entry, u64 *bit)
{
    if (entry >= s_scratch && entry < s_scratch + PGXP_SCRATCH_ENTRIES) {
        *bit = PGXP_WORD_ENTRIES + static_cast<u64>(entry - s_scratch);
        return true;
    }
    if (s_ram && entry >= s_ram && entry < s_ram + PGXP_WORD_ENTRIES) {
        *bit = static_cast<u64>(entry - s_ram);
        return true;
    }
    // Register shadows end here. They need no bit, since the checkpoint saved them whole.
    return false;
}

static bool grow_checkpoint_log()
{
    const u32 capacity = s_cp_log_capacity == 0 ? kCheckpointLogFirst : s_cp_log_capacity * 2;
    if (s_test_alloc_failures & PGXP_TEST_ALLOC_CHECKPOINT_LOG) return false;
    // A failed realloc leaves the old block in place, so the entries logged so far can still be
    // undone.
    void *grown = std::realloc(s_cp_log, size_t{capacity} * sizeof(CheckpointEntry));
    if (!grown) return false;
    s_cp_log = static_cast<CheckpointEntry *>(grown);
    s_cp_log_capacity = capacity;
    return true;
}

// Must run before the caller changes the entry, because it copies the contents as they are now.
// Outside a checkpoint it does nothing.
void pgxp_checkpoint_note(PGXPValue *entry)
{
    if (s_cp_depth == 0) return;
    if (s_cp_lossy || !s_cp_bitmap || s_ram != s_cp_ram) {
        s_cp_lossy = 1;
        return;
    }
    u64 bit = 0;
    if (!checkpoint_bit_of(entry, &bit)) return;
    u8 &byte = s_cp_bitmap[bit >> 3];
    const u8 mask = static_cast<u8>(1u << (bit & 7));
    // Only the first change is logged; the value to return to is the one from before the
    // checkpoint, not a later one.
    if (byte & mask) return;
    if (s_cp_log_count == s_cp_log_capacity && !grow_checkpoint_log()) {
        s_cp_lossy = 1;
        return;
    }
    // Set only once the log has room, so each set bit has a log entry and the undo can clear the
    // bitmap from the log.
    byte |= mask;
    s_cp_log[s_cp_log_count++] = CheckpointEntry{entry, bit, *entry};
}

void pgxp_checkpoint_begin(void)
{
    // Nested checkpoints only count; the snapshot belongs to the outermost one.
    if (s_cp_depth++ > 0) return;
    if (!s_cp_bitmap && !(s_test_alloc_failures & PGXP_TEST_ALLOC_CHECKPOINT_BITMAP))
        s_cp_bitmap = static_cast<u8 *>(std::calloc(kCheckpointBitmapBytes, 1));
    if (!s_cp_bitmap) s_cp_lossy = 1;
    s_cp_log_count = 0;
    s_cp_regs = s_regs;
    s_cp_ram = s_ram;
    s_cp_gen = s_gen;
    s_cp_suppress_depth = s_suppress_depth;
    s_cp_deferred = s_deferred_invalidate;
}

static void undo_checkpoint_log()
{
    for (u32 i = s_cp_log_count; i-- > 0;) {
        const CheckpointEntry &logged = s_cp_log[i];
        *logged.entry = logged.old;
        // Clearing bit by bit leaves the bitmap all zero for the next checkpoint without wiping
        // over half a megabyte.
        s_cp_bitmap[logged.bit >> 3] &= static_cast<u8>(~(1u << (logged.bit & 7)));
    }
    s_cp_log_count = 0;
}

// An inner rollback only lowers the depth; the log is undone when the outermost one closes. A
// lossless checkpoint gets its old generation back, so shadows that were live at the start are
// live again.
void pgxp_checkpoint_rollback(void)
{
    if (s_cp_depth == 0) return;
    if (--s_cp_depth > 0) return;
    const u32 live_gen = s_gen;
    undo_checkpoint_log();
    s_regs = s_cp_regs;
    s_gen = s_cp_gen;
    s_suppress_depth = s_cp_suppress_depth;
    s_deferred_invalidate = s_cp_deferred;
    // The enabled setting is not part of the snapshot, so the flag is worked out afresh from it
    // and the restored depth.
    refresh_active();
    if (!s_cp_lossy && s_ram == s_cp_ram) return;
    // Shadows written without a log entry carry generations up to the live one: the new
    // generation must lie beyond it, not just beyond the restored one, or they would become valid.
    s_cp_lossy = 0;
    // With a start at generation 7 and a live one of 9, and no suppression, the next becomes 10,
    // which no leftover entry carries.
    s_gen = live_gen;
    pgxp_invalidate_all();
}

void pgxp_invalidate_word(u32 address)
{
    if (!g_psx_pgxp_active) return;
    PGXPValue *entry = pgxp_word_entry(address);
    if (!entry) return;
    pgxp_checkpoint_note(entry);
    // Live generations start at 1 and wrap back to 1, so 0 cannot match later.
    entry->gen = 0;
}

// ---- Rules on a shadow ----

void pgxp_apply_value_change(PGXPValue *v, u32 live_word)
{
    const u32 old = static_cast<u32>(v->value);
    if (old == live_word) return;
    // Any change of the word voids these two flags, whichever half changed.
    v->flags &= static_cast<u16>(~(PGXP_FLAG_PROJECTION | PGXP_FLAG_UNCLAMPED));
    // A change in the low half clears flag bits 0, 2, 3, 4 and 6; one in the high half clears bits
    // 1, 2 and 5. Going from 0x00100020 to 0x00100021 touches only the low half, so bit 1
    // survives.
    if ((v->flags & PGXP_FLAG_X) && ((old ^ live_word) & 0xFFFFu)) v->flags &= 0xFFA2u;
    if ((v->flags & PGXP_FLAG_Y) && ((old ^ live_word) & 0xFFFF0000u)) v->flags &= 0xFFD9u;
    // Later comparisons start from the word now in place.
    v->value = static_cast<s32>(live_word);
}

bool pgxp_unsat11_register_half(u32 half16)
{
    const u32 bit10 = (half16 >> 10) & 1u;
    const u32 low11 = half16 & 0x7FFu;
    // Bits 10 to 12 must agree, as in a sign-extended 11-bit number, and the value must not sit on
    // a limit: 0x0123 passes, while 0x03FF (1023) and 0xFC00 (-1024) fail because they may have
    // been clamped.
    return ((half16 >> 11) & 1u) == bit10 && ((half16 >> 12) & 1u) == bit10 && low11 != 0x3FFu && low11 != 0x400u;
}

bool pgxp_unsat11_word_half(s32 h, u32 half16)
{
    const u32 sign = h < 0 ? 1u : 0u;
    // The range leaves out the same limits, -1024 and 1023, and bits 11 and 12 of the raw half
    // must repeat the sign of h.
    return h >= -1023 && h <= 1022 && ((half16 >> 11) & 1u) == sign && ((half16 >> 12) & 1u) == sign;
}

// How far the 16.16 value f lies above the integer h, in 1/65536 units. 64 bits, because the
// difference can exceed 32.
static s64 half_distance(s32 f, s32 h) { return static_cast<s64>(f) - static_cast<s64>(h) * 65536; }

bool pgxp_half_matches(s32 f, s32 h, bool rounded, bool unsaturated_11bit)
{
    const s64 d = half_distance(f, h);
    // More than -1 and less than 2 whole units. With f at 10.5, both h = 10 (0.5) and h = 11
    // (-0.5) match here, while the exact test below accepts only 10.
    if (rounded) return d > -65536 && d < 131072;
    // A wider window, more than -4 and less than 5 units, open only to halves the caller found
    // unsaturated.
    if (s_preserve_projection && unsaturated_11bit) return d > -262144 && d < 327680;
    return (f >> 16) == h;
}

double pgxp_half_deviation(s32 f, s32 h, bool rounded)
{
    const double d = static_cast<double>(half_distance(f, h)) / 65536.0;
    if (!rounded) return std::fabs(d);
    if (d < 0) return -d;
    // For a rounded half, distances from 0 to 1 are free and only the excess counts: 1.5 gives
    // 0.5, and -0.25 gives 0.25.
    return d > 1.0 ? d - 1.0 : 0.0;
}

bool pgxp_half_within_tolerance(s32 f, s32 h, bool rounded)
{
    // A negative tolerance switches the check off. At the default 0.5, a rounded half at distance
    // 1.5 still passes and one at 1.75 does not.
    return s_tolerance < 0 || pgxp_half_deviation(f, h, rounded) <= s_tolerance;
}

// ---- Register shadows ----

PGXPValue *pgxp_gpr_shadows() { return s_regs.gpr; }
// These accessors hand out the live arrays; writes through them need no checkpoint note.
PGXPValue *pgxp_gte_shadows() { return s_regs.gte; }
PGXPValue *pgxp_gtc_shadows() { return s_regs.gtc; }
PgxpScalarValue *pgxp_gpr_scalars() { return s_regs.gpr_s; }
PgxpScalarValue *pgxp_gte_scalars() { return s_regs.gte_s; }
PgxpScalarValue *pgxp_gtc_scalars() { return s_regs.gtc_s; }

// ---- Statistics and rings ----

PgxpStats *pgxp_stats_counters() { return &s_stats; }

void pgxp_get_stats(PgxpStats *out)
{
    if (out) *out = s_stats;
}

void pgxp_note_rect_bypass(int all_precise) { ++(all_precise ? s_stats.rect_bypass : s_stats.rect_partial); }

void pgxp_note_nclip(int disagree, int corrected)
{
    if (disagree) ++s_stats.nclip_disagree;
    if (corrected) ++s_stats.nclip_corrected;
}

void pgxp_note_triangle(int precise_vertices)
{
    if (precise_vertices >= 3)
        ++s_stats.tri_precise;
    else if (precise_vertices <= 0)
        ++s_stats.tri_native;
    else
        ++s_stats.tri_mixed;
}

void pgxp_note_triangle_detail(const void *record80)
{
    if (!record80) return;
    u8 *slot = s_tri_ring[s_tri_seq & (PGXP_TRI_RING_RECORDS - 1)];
    std::memcpy(slot, record80, PGXP_TRI_RECORD_BYTES);
    // Overwrites the first 8 bytes of the caller's record with the sequence number.
    std::memcpy(slot, &s_tri_seq, sizeof s_tri_seq);
    // Marks triangles recorded while a checkpoint was open, whose execution may yet be rolled
    // back.
    slot[17] = s_cp_depth > 0 ? 1 : 0;
    ++s_tri_seq;
}

u64 pgxp_tri_ring(void **ring, u32 *capacity)
{
    if (ring) *ring = s_tri_ring;
    if (capacity) *capacity = PGXP_TRI_RING_RECORDS;
    // The total ever written; the newest record sits at (total - 1) modulo the capacity.
    return s_tri_seq;
}

u64 pgxp_store_ring(void **ring, u32 *capacity)
{
    if (ring) *ring = s_store_ring;
    if (capacity) *capacity = s_store_ring ? PGXP_STORE_RING_RECORDS : 0;
    return s_store_ring ? s_store_seq : 0;
}

u64 pgxp_word_miss_ring(void **ring, u32 *capacity)
{
    if (ring) *ring = s_miss_ring;
    if (capacity) *capacity = PGXP_WORD_MISS_RECORDS;
    return s_miss_seq;
}

void pgxp_set_trace_sources(const u32 *pc, const s32 *frame)
{
    // The pointers are kept and read at each store record, so their targets must outlive the
    // tracing. A null source records 0.
    s_trace_pc = pc;
    s_trace_frame = frame;
}

void pgxp_store_ring_record(u8 opcode, u8 reg, const PGXPValue *source, u32 address, u32 value,
                            const PGXPValue *dest)
{
    if (!s_store_ring) return;
    PgxpStoreRecord &r = s_store_ring[s_store_seq & (PGXP_STORE_RING_RECORDS - 1)];
    r = PgxpStoreRecord{};
    r.sequence = s_store_seq++;
    r.frame = s_trace_frame ? *s_trace_frame : 0;
    r.pc = s_trace_pc ? *s_trace_pc : 0;
    r.address = address;
    r.value = value;
    r.opcode = opcode;
    r.reg = reg;
    if (source) {
        r.source_live = pgxp_valid(*source) ? 1 : 0;
        // Copied even from a dead source; source_live tells the two cases apart.
        r.source_flags = source->flags;
    }
    if (dest && pgxp_valid(*dest)) {
        r.dest_flags = dest->flags;
        r.dest_x = dest->x;
        r.dest_y = dest->y;
    }
}

void pgxp_word_miss_record(u32 address, u32 expected, const PGXPValue *shadow, u8 reason)
{
    PgxpWordMiss &m = s_miss_ring[s_miss_seq & (PGXP_WORD_MISS_RECORDS - 1)];
    m = PgxpWordMiss{};
    m.sequence = s_miss_seq++;
    m.address = address;
    m.expected = static_cast<s32>(expected);
    m.reason = reason;
    if (shadow) {
        m.shadow_word = shadow->value;
        // Keeps only the low 8 flag bits.
        m.shadow_flags = static_cast<u8>(shadow->flags);
        m.live = pgxp_valid(*shadow) ? 1 : 0;
    }
}

const char *pgxp_word_miss_reason_name(u8 reason)
{
    switch (reason) {
    case 1: return "untracked";
    case 2: return "mismatch";
    case 3: return "partial";
    case 4: return "no_z";
    default: return "?";
    }
}

static const PGXPValue *debug_entry(int kind, u32 key)
{
    switch (kind) {
    case 0: return pgxp_word_entry(key);
    case 1: return key < kGprShadows ? &s_regs.gpr[key] : nullptr;
    case 2: return key < kGteShadows ? &s_regs.gte[key] : nullptr;
    default: return nullptr;
    }
}

int pgxp_debug_shadow(int kind, u32 key, int *live, s32 *value, s32 *flags, s32 *x, s32 *y, s16 *z)
{
    const PGXPValue *v = debug_entry(kind, key);
    // No entry for this key: returns 0 and leaves the outputs untouched. A dead shadow is still
    // reported, with live set to 0.
    if (!v) return 0;
    if (live) *live = pgxp_valid(*v) ? 1 : 0;
    if (value) *value = v->value;
    if (flags) *flags = v->flags;
    if (x) *x = v->x;
    if (y) *y = v->y;
    if (z) *z = static_cast<s16>(v->z);
    return 1;
}

// ---- Capture and restore ----

static bool is_scratchpad(u32 address) { return (address & 0x1FFFFC00u) == 0x1F800000u; }

// RAM, the scratchpad or the mod GPU-DMA memory, aligned and not in KSEG2.
static bool capturable_address(u32 address)
{
    // Addresses above 0xBFFFFFFF lie in KSEG2, which must be excluded before the masks below drop
    // the segment bits.
    if ((address & 3u) || address > 0xBFFFFFFFu) return false;
    if ((address & 0x1F800000u) == 0) return true;
    return is_scratchpad(address) || psx_mod_gpu_dma_memory_contains(address, 4);
}

static u32 normalised_address(u32 address)
{
    // Gives mirrors and segments one spelling, so captures can be compared by address.
    if ((address & 0x1F800000u) == 0) return address & 0x7FFFFFu & g_psx_ram_mask;
    return address & 0x1FFFFFFFu;
}

int pgxp_capture_word_shadow(u32 address, u32 word, PgxpWordCapture *out)
{
    if (!out || !capturable_address(address)) return 0;
    *out = PgxpWordCapture{};
    out->address = normalised_address(address);
    out->word = word;
    out->generation = s_gen;
    const PGXPValue *entry = pgxp_word_entry(address);
    // Still a successful capture, with live left at 0: it records that the word had no usable
    // shadow, for example because memory changed without the shadow following.
    if (!entry || !s_enabled || !pgxp_valid(*entry) || static_cast<u32>(entry->value) != word) return 1;
    out->live = 1;
    out->x = entry->x;
    out->y = entry->y;
    out->z = entry->z;
    out->flags = entry->flags;
    std::memcpy(out->proj, entry->proj, sizeof out->proj);
    return 1;
}

static bool capture_usable(u32 address, u32 word, const PgxpWordCapture &cap, bool relocated)
{
    // The capture must hold its address in normalised form, as pgxp_capture_word_shadow writes it.
    if (!capturable_address(cap.address) || normalised_address(cap.address) != cap.address) return false;
    if (!relocated && cap.address != normalised_address(address)) return false;
    // The capture must come from the generation in force when the checkpoint began; an older one
    // describes shadows invalidated since.
    if (cap.word != word || cap.live > 1 || cap.generation != s_cp_gen) return false;
    return !cap.live || s_enabled;
}

static int restore_word_shadow(u32 address, u32 word, const PgxpWordCapture *cap, bool relocated)
{
    // Refused without an intact checkpoint, because the write could not be undone.
    if (!cap || s_cp_depth == 0 || s_cp_lossy || !capturable_address(address)) return 0;
    if (!capture_usable(address, word, *cap, relocated)) return 0;
    PGXPValue *entry = pgxp_word_entry(address);
    // With nowhere to put a shadow, only a capture that had none can count as restored.
    if (!entry) return cap->live ? 0 : 1;
    pgxp_checkpoint_note(entry);
    // The note just made may have failed to log the old contents, so the entry must not be
    // overwritten.
    if (s_cp_lossy) return 0;
    if (!cap->live) {
        *entry = PGXPValue{};
        return 1;
    }
    entry->x = cap->x;
    entry->y = cap->y;
    entry->z = cap->z;
    entry->flags = cap->flags;
    std::memcpy(entry->proj, cap->proj, sizeof entry->proj);
    entry->value = static_cast<s32>(word);
    // Stamped with the current generation, not the captured one, since it may have advanced after
    // the checkpoint began.
    entry->gen = s_gen;
    return 1;
}

int pgxp_restore_word_shadow(u32 address, u32 word, const PgxpWordCapture *capture)
{
    return restore_word_shadow(address, word, capture, false);
}

int pgxp_restore_relocated_word_shadow(u32 address, u32 word, const PgxpWordCapture *capture)
{
    return restore_word_shadow(address, word, capture, true);
}

// ---- Projective scope ----

int pgxp_projective_scope_begin(PgxpProjectiveScope *scope)
{
    if (!scope || scope->open) return 0;
    // Allocates before touching any setting, so a failure returns with everything as it was.
    if (!s_enabled) {
        ensure_store_ring();
        if (!ensure_word_shadow()) return 0;
    }
    scope->saved_enabled = s_enabled;
    scope->saved_cpu_mode = s_cpu_mode;
    if (!s_enabled) switch_on_with_word_shadow();
    scope->open = 1;
    // CPU mode is forced on for the length of the scope; the caller's choice returns at the end.
    s_cpu_mode = 1;
    return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope *scope)
{
    if (!scope || !scope->open) return;
    s_cpu_mode = scope->saved_cpu_mode;
    // Switches off only what the scope itself switched on. That also invalidates the shadows made
    // inside it.
    if (!scope->saved_enabled && s_enabled) switch_off();
    scope->open = 0;
}

// ---- Test hooks ----

u32 pgxp_test_generation(void) { return s_gen; }
void pgxp_test_set_generation(u32 generation) { s_gen = generation; }
int pgxp_test_suppress_depth(void) { return s_suppress_depth; }
int pgxp_test_active(void) { return g_psx_pgxp_active; }

void pgxp_test_seed_gte_sxy(u32 idx, s32 word, s32 x, s32 y, s32 z, int live)
{
    if (idx > 3) return;
    // Entries 12 to 15 are the GTE data registers SXY0 to SXYP.
    PGXPValue &v = s_regs.gte[12 + idx];
    v = PGXPValue{};
    v.x = x;
    v.y = y;
    v.z = static_cast<u16>(z);
    // 7 includes the depth flag, 3 does not; a z whose low 16 bits are 0 counts as no depth.
    v.flags = static_cast<s16>(z) != 0 ? 7 : 3;
    v.value = word;
    v.gen = live ? s_gen : 0;
}

void pgxp_test_get_gte_sxy(u32 idx, s32 *word, s32 *x, s32 *y, s16 *z, u8 *live)
{
    const PGXPValue v = idx <= 3 ? s_regs.gte[12 + idx] : PGXPValue{};
    if (word) *word = v.value;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (z) *z = static_cast<s16>(v.z);
    // Needs a current generation and at least one of flag bits 0 and 1.
    if (live) *live = idx <= 3 && pgxp_valid(v) && (v.flags & 3) ? 1 : 0;
}

static void close_checkpoints()
{
    // The log that would have cleared these bits is dropped next, so the whole bitmap is wiped.
    if (s_cp_bitmap) std::memset(s_cp_bitmap, 0, kCheckpointBitmapBytes);
    std::free(s_cp_log);
    s_cp_log = nullptr;
    s_cp_log_count = s_cp_log_capacity = 0;
    s_cp_depth = 0;
    s_cp_lossy = 0;
}

void pgxp_test_reset(void)
{
    // Comes first, so that a generation wrap further down finds no open checkpoint to mark lossy.
    close_checkpoints();
    s_test_alloc_failures = 0;
    s_suppress_depth = 0;
    s_deferred_invalidate = 0;
    s_enabled = 0;
    s_cpu_mode = s_projection_tracking = s_preserve_projection = s_culling = 0;
    s_tolerance = 0.5f;
    s_position_fallback = 1;
    pgxp_mod_request(0, 0, 0);
    s_stats = PgxpStats{};
    s_store_seq = s_tri_seq = s_miss_seq = 0;
    s_trace_pc = nullptr;
    s_trace_frame = nullptr;
    // The buffers and register shadows keep their contents; advancing the generation makes them
    // dead.
    advance_generation();
    refresh_active();
}

void pgxp_test_fail_allocations(u32 mask) { s_test_alloc_failures = mask; }

int pgxp_test_release_buffers(void)
{
    // The log holds pointers into the word shadow, so it cannot be freed while a checkpoint is
    // open.
    if (s_cp_depth > 0) return 0;
    // Clears the active flag before the buffers go.
    switch_off();
    std::free(s_ram);
    s_ram = nullptr;
    std::free(s_store_ring);
    s_store_ring = nullptr;
    s_store_seq = 0;
    std::free(s_cp_bitmap);
    s_cp_bitmap = nullptr;
    return 1;
}

const PGXPValue *pgxp_test_word_shadow(u32 *entries)
{
    if (entries) *entries = s_ram ? PGXP_WORD_ENTRIES : 0;
    return s_ram;
}

u32 pgxp_test_checkpoint_log_capacity(void) { return s_cp_log_capacity; }
int pgxp_test_checkpoint_lossy(void) { return s_cp_lossy; }

const u8 *pgxp_test_checkpoint_bitmap(u32 *bytes)
{
    if (bytes) *bytes = s_cp_bitmap ? kCheckpointBitmapBytes : 0;
    return s_cp_bitmap;
}
