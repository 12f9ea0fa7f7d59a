// Frame generation's capture on the render thread: every record the executor runs while frame
// generation is on is appended to the current frame list, drawing records tell which display
// buffer the guest draws into (a new one closes or restarts the list), and every triangle leaves a
// compact description (key hash, positions, depths, geometry source) for matching two frames.
#include <cmath>
#include <cstring>

#include "gl/gl_fg.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/rt_records.h"

namespace {

// Records come in one at a time through gl_fg_capture. State and drawing records are copied into a
// growable byte log with an index of offsets, and a triangle also gets an entry in a separate
// array that points back at its log entry. Precise positions, depths and a geometry source arrive
// ahead of the triangle they belong to, wait in the shared s_fg state and are used up by the next
// triangle. The display buffer is checked before a drawing record is logged, so the draw that
// enters another buffer lands in the new list.
constexpr u64 kFirstLogBytes = 1u << 20;
constexpr u32 kFirstIndexEntries = 8192;
constexpr u32 kFirstRawEntries = 4096;
// Largest distance, per axis, between a source record's corner and the drawn corner for the two to
// count as the same triangle.
constexpr float kSourceReach = 1.5f;
constexpr float kFixedOne = 65536.0f;

bool captured_state_op(u16 op)
{
    switch (op) {
    case RTH_OP_SET_SEMI_TRANSPARENCY:
    case RTH_OP_SET_MASK_BITS:
    case RTH_OP_SET_TEXTURE_WINDOW:
    case RTH_OP_SET_COLOR_MODULATION:
    case RTH_OP_SET_PRECISE_TRIANGLE:
    case RTH_OP_SET_PERSPECTIVE_TRIANGLE:
    case RTH_OP_SET_DRAW_AREA:
    case RTH_OP_SET_DRAW_OFFSET:
    case RTH_OP_WIDE_SET_VIEW:
    case RTH_OP_WIDE_SET_TARGET:
    case RTH_OP_WIDE_DISABLE_TARGET:
    case RTH_OP_WIDE_CLEAR:
    case RTH_OP_WIDE_CLEAR_MARGINS:
    case RTH_OP_WIDESCREEN_STATE:
    case RTH_OP_SET_DEPTH_TRIANGLE:
    case RTH_OP_SET_DITHER:
        return true;
    default:
        return false;
    }
}

bool drawing_op(u16 op)
{
    // The range tests depend on the numeric order of the op codes: an op inserted between the two
    // ends is treated as drawing too.
    return op == RTH_OP_FILL_RECT || (op >= RTH_OP_DRAW_FLAT_TRIANGLE && op <= RTH_OP_DRAW_SHADED_LINE) ||
           op == RTH_OP_PROJECTED_TRIANGLE;
}

bool triangle_op(u16 op)
{
    return (op >= RTH_OP_DRAW_FLAT_TRIANGLE && op <= RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE) ||
           op == RTH_OP_PROJECTED_TRIANGLE;
}

// Doubles cap from first until need fits; false (nothing changed) when the memory is refused.
template <typename T, typename N> bool grow(T *&block, N &cap, u64 need, N first)
{
    if (need <= cap) return true;
    // With first at 4096, an empty block asked for 1 entry gets 4096, and a full one asked for
    // 4097 gets 8192.
    u64 next = cap ? cap : first;
    while (next < need) next *= 2;
    void *grown = gl_fg_realloc(block, static_cast<size_t>(next) * sizeof(T));
    // block and cap change only after success, so a refusal leaves the caller with its old block
    // and its contents.
    if (!grown) return false;
    block = static_cast<T *>(grown);
    cap = static_cast<N>(next);
    return true;
}

// Appends the record to the current list; the index of its entry, or -1 when it was not captured.
s32 append(const RtCmdHeader *header, const void *payload)
{
    FgList &l = s_fg.lists[s_fg.cur];
    const u32 size = header->payload_size;
    // Rounded up to whole words: 5 payload bytes take 8, so that record fills 16 bytes with its
    // two header words. Widening before the addition keeps a huge size from wrapping.
    const u64 padded = (static_cast<u64>(size) + 3u) & ~3ull;
    if (!grow(l.log, l.log_cap, l.log_used + 8 + padded, kFirstLogBytes)) return -1;
    // Both blocks are grown before anything is written, so a failure here cannot leave a log
    // record without an index entry.
    if (!grow(l.index, l.index_cap, static_cast<u64>(l.index_count) + 1, kFirstIndexEntries)) return -1;
    const u32 words[2] = {static_cast<u32>(header->flags) << 16 | header->op, size};
    u8 *at = l.log + l.log_used;
    std::memcpy(at, words, sizeof words);
    if (size) std::memcpy(at + 8, payload, size);
    std::memset(at + 8 + size, 0, static_cast<size_t>(padded - size));
    l.index[l.index_count] = static_cast<u32>(l.log_used);
    l.log_used += 8 + padded;
    return static_cast<s32>(l.index_count++);
}

int buffer_containing(s32 x, s32 y)
{
    for (int i = 0; i < s_fg.buffer_count; ++i) {
        const GlFgRect &b = s_fg.buffers[i];
        // The right and bottom edges are exclusive, so buffers that touch do not both claim a
        // point; if buffers overlap, the lowest index wins.
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return i;
    }
    return -1;
}

void track_buffer(u16 op, const s32 *w)
{
    // A fill is located by the corner in its own first two words, other drawing by the top left
    // corner of the current draw area.
    const s32 px = op == RTH_OP_FILL_RECT ? w[0] : s_area_x1;
    const s32 py = op == RTH_OP_FILL_RECT ? w[1] : s_area_y1;
    const int found = buffer_containing(px, py);
    // Drawing outside the known buffers, or again in the current one, continues the list.
    if (found < 0 || found == s_fg.drawing) return;
    // With no buffer known yet, what was collected has no known frame start and is discarded;
    // otherwise the finished list is rotated out.
    if (s_fg.drawing < 0)
        gl_fg_restart_current();
    else
        fg_rotate();
    s_fg.drawing = found;
}

void note_state_inputs(u16 op, const s32 *w)
{
    if (op == RTH_OP_SET_PRECISE_TRIANGLE) {
        // The first word says whether values follow; zero withdraws any that are still waiting.
        s_fg.precise_valid = w[0] != 0;
        if (s_fg.precise_valid) std::memcpy(s_fg.precise, w + 1, sizeof s_fg.precise);
    } else if (op == RTH_OP_SET_DEPTH_TRIANGLE) {
        s_fg.depth_valid = w[0] != 0;
        if (s_fg.depth_valid) std::memcpy(s_fg.depth, w + 1, sizeof s_fg.depth);
    }
}

// For example, u 16 and v 2 give 0x00020010.
u32 packed_uv(s32 u, s32 v) { return static_cast<u32>(v) << 16 | static_cast<u32>(u); }

// The projected record: three vertices of clip x, y, w, texel u, v and colour (eight doubles
// each), then the page, palette x and y and raw words.
struct Projected {
    double v[3][8];
    u32 words[4];
};

Projected projected_of(const void *payload, u32 size)
{
    Projected p{};
    // A payload shorter than the structure leaves the remaining fields zero.
    std::memcpy(&p, payload, size < sizeof p ? size : sizeof p);
    return p;
}

// A textured triangle's vertices are x, y, u, v (and colour) `stride` words apart; the key holds
// the three packed UVs, the op and the `tail` words after the vertices.
u32 textured_triangle_words(u16 op, const s32 *w, int stride, int tail, float x[3], float y[3], u32 key[8])
{
    for (int i = 0; i < 3; ++i) {
        x[i] = static_cast<float>(w[stride * i]);
        y[i] = static_cast<float>(w[stride * i + 1]);
        // In the shaded layout the fifth word of a vertex is its colour; it stays out of the key,
        // so a change of lighting does not stop a match.
        key[i] = packed_uv(w[stride * i + 2], w[stride * i + 3]);
    }
    key[3] = op;
    // The tail starts at word 12 for stride 4 and word 15 for stride 5. The longer form ends at
    // word 18 and fills all eight key words, the limits of both arrays.
    for (int i = 0; i < tail; ++i) key[4 + i] = static_cast<u32>(w[3 * stride + i]);
    return static_cast<u32>(4 + tail);
}

// Positions and key words of a triangle record; the number of key words.
u32 triangle_words(u16 op, const void *payload, u32 size, float x[3], float y[3], u32 key[8])
{
    s32 w[19] = {};
    std::memcpy(w, payload, size < sizeof w ? size : sizeof w);
    switch (op) {
    case RTH_OP_DRAW_FLAT_TRIANGLE:
        for (int i = 0; i < 3; ++i) x[i] = static_cast<float>(w[2 * i]), y[i] = static_cast<float>(w[2 * i + 1]);
        key[0] = op;
        key[1] = static_cast<u32>(w[6]);
        return 2;
    case RTH_OP_DRAW_GOURAUD_TRIANGLE:
        for (int i = 0; i < 3; ++i) x[i] = static_cast<float>(w[3 * i]), y[i] = static_cast<float>(w[3 * i + 1]);
        // Only the op is hashed, so all Gouraud triangles share one key and the key cannot tell
        // them apart.
        key[0] = op;
        return 1;
    case RTH_OP_DRAW_TEXTURED_TRIANGLE:
        return textured_triangle_words(op, w, 4, 3, x, y, key);
    case RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE:
        return textured_triangle_words(op, w, 5, 4, x, y, key);
    default: { // the projected triangle: screen positions are clip x, y over w
        const Projected p = projected_of(payload, size);
        for (int i = 0; i < 3; ++i) {
            const double *v = p.v[i];
            // A zero w is replaced by 1 to avoid dividing by zero.
            const double cw = v[2] != 0.0 ? v[2] : 1.0;
            x[i] = static_cast<float>(v[0] / cw);
            y[i] = static_cast<float>(v[1] / cw);
            // Texels are keyed in sixteenths, so tiny differences within a step vanish: 10.53
            // becomes 168.
            key[i] = packed_uv(static_cast<s32>(std::floor(v[3] * 16.0)), static_cast<s32>(std::floor(v[4] * 16.0)));
        }
        key[3] = op;
        std::memcpy(key + 4, p.words, sizeof p.words);
        return 8;
    }
    }
}

bool source_matches(const float x[3], const float y[3])
{
    for (int i = 0; i < 3; ++i) {
        // Corners are compared in order. Against a source x of 100, a drawn 101.5 still matches
        // and 101.6 does not.
        if (std::fabs(x[i] - static_cast<float>(s_fg.source.xy[2 * i])) > kSourceReach) return false;
        if (std::fabs(y[i] - static_cast<float>(s_fg.source.xy[2 * i + 1])) > kSourceReach) return false;
    }
    return true;
}

void take_source(FgRawPrim &p)
{
    std::memcpy(p.src_id, s_fg.source.id, sizeof p.src_id);
    for (int i = 0; i < 9; ++i) p.pos[i] = static_cast<float>(s_fg.source.pos[i]);
    for (int i = 0; i < 3; ++i) p.h[i] = static_cast<float>(s_fg.source.h[i]);
}

void add_raw(u16 op, const void *payload, u32 size, s32 entry)
{
    // Without memory the triangle goes undescribed, though its record may already be in the log.
    if (!grow(s_fg.raw, s_fg.raw_cap, static_cast<u64>(s_fg.raw_count) + 1, kFirstRawEntries)) return;
    FgRawPrim p{};
    u32 key[8] = {};
    const u32 words = triangle_words(op, payload, size, p.x, p.y, key);
    if (s_fg.precise_valid) {
        for (int i = 0; i < 3; ++i) {
            // Precise positions are 16.16 fixed point, so 98304 becomes 1.5; they replace the
            // record's own positions.
            p.x[i] = static_cast<float>(s_fg.precise[2 * i]) / kFixedOne;
            p.y[i] = static_cast<float>(s_fg.precise[2 * i + 1]) / kFixedOne;
        }
    }
    // This is -1 when the record could not be logged.
    p.cmd = entry;
    // Positions are not among the key words, so a triangle that only moved keeps its key.
    p.key = fg_hash(FG_HASH_BASIS, key, words);
    // Depths below 1 are stored as 0, the same value a triangle without depths has.
    if (s_fg.depth_valid)
        for (int i = 0; i < 3; ++i) p.z[i] = s_fg.depth[i] < 1.0f ? 0.0f : s_fg.depth[i];
    // This must follow the precise override, because the comparison uses the final positions.
    if (s_fg.source_valid && source_matches(p.x, p.y)) take_source(p);
    p.area[0] = s_area_x1;
    p.area[1] = s_area_y1;
    p.area[2] = s_area_x2;
    p.area[3] = s_area_y2;
    s_fg.raw[s_fg.raw_count++] = p;
}

void take_source_record(const void *payload, u32 size)
{
    // Resetting first keeps values of an earlier source from surviving behind a short payload.
    s_fg.source = FgSourceRecord{};
    std::memcpy(&s_fg.source, payload, size < sizeof s_fg.source ? size : sizeof s_fg.source);
    s_fg.source_valid = 1;
    ++s_fg.count.src_triangles;
    s_rth_prim_flags = 0;
}

} // namespace

// The values are matched to the fields of FgDrawState by position, so the order here must follow
// its declaration.
void gl_fg_draw_state(FgDrawState *out)
{
    *out = FgDrawState{s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y, s_tw_off_x,
                       s_tw_off_y, s_mod_r, s_mod_g, s_mod_b, s_mod_raw, s_area_x1, s_area_y1, s_area_x2, s_area_y2,
                       s_off_x, s_off_y, g_gl_wide_cur ? 1 : 0, g_gl_wide_cur_base, s_gl_view_enabled,
                       s_gl_view_shift, s_gl_view_pad_left, s_gl_view_pad_right, s_rth_ws_flat,
                       s_rth_ws_local_width, s_rth_ws_full};
}

void gl_fg_restart_current(void)
{
    FgList &l = s_fg.lists[s_fg.cur];
    // Only the counters go back to zero; the memory is kept for the next records.
    l.log_used = 0;
    l.index_count = 0;
    l.valid = 0;
    fg_prims_reset(&l.prims);
    // A replay applies this snapshot before the logged records, so it has to hold the state at the
    // list's start.
    gl_fg_draw_state(&l.state);
    s_fg.raw_count = 0;
    s_fg.precise_valid = 0;
    s_fg.source_valid = 0;
    s_fg.partial = 0;
}

// Returns 1 only for a source record, which is consumed here without being logged; other records
// give 0 whether captured or not.
int gl_fg_capture(const RtCmdHeader *header, const void *payload)
{
    const u16 op = header->op;
    if (op == RTH_OP_INTERPOLATION_SOURCE) {
        take_source_record(payload, header->payload_size);
        return 1;
    }
    const bool state = captured_state_op(op);
    const bool drawing = drawing_op(op);
    if (!state && !drawing) return 0;
    // Seven words hold a valid flag and six values, the most that the helpers below read; missing
    // words read as zero.
    s32 w[7] = {};
    std::memcpy(w, payload, header->payload_size < sizeof w ? header->payload_size : sizeof w);
    if (drawing) track_buffer(op, w);
    const s32 entry = append(header, payload);
    note_state_inputs(op, w);
    if (triangle_op(op)) {
        add_raw(op, payload, header->payload_size, entry);
        // These inputs serve one triangle only; left set, they would give the next triangle
        // positions, depths or a source that are not its own.
        s_fg.precise_valid = s_fg.depth_valid = s_fg.source_valid = 0;
    }
    return 0;
}
