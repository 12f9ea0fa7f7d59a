// Tuning and inspection of the widescreen machinery (dome, far threshold, backdrop stretch and its
// debug selection, native-wide presentation, tag statistics, the vesk background fix) and of the
// precision-geometry layer (PGXP switches and shadows, geometry and texture correction). Every
// value is applied between guest instructions on the emulation thread; none of these refuses.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "debug/debug_server.h"
#include "debug/debug_ws_commands.h"
#include "debug/trace_reply.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_projection.h"
#include "geometry/pgxp.h"
#include "geometry/precision_lookup.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_bg2d.h"
#include "geometry/ws_cull_eval.h"
#include "geometry/ws_diagnostics.h"
#include "geometry/ws_tags.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_render_state.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/live_video.h"

namespace {

// Every integer means something to these two commands, so "not given" is this one value.
constexpr int kNotGiven = -123'456'789;
// The longest block is 100 characters of keys and punctuation plus up to 120 digits, which fits
// with its terminator.
constexpr size_t kTagBlockSize = 256;
// Holds a typical full reply of 256 slots, but not 256 slots of the greatest length (126
// characters each), hence the closing limit below.
constexpr size_t kShadowReplySize = 28'800;
// Leaves 129 characters: a slot of at most 126, the closing two and the terminator. Changing the
// slot format or the reply size means working this number out again.
constexpr size_t kShadowCloseAt = 28'671;
constexpr int kMostShadowSlots = 256;
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;

// An address under the key (json_get_u32); fallback when the key is absent.
u32 json_get_hex(const char *request, const char *key, u32 fallback)
{
    // Preloaded with the fallback, since json_get_u32 leaves the value alone when the key is
    // absent; its result can therefore be ignored.
    u32 value = fallback;
    json_get_u32(request, key, &value);
    return value;
}

// Writes one statistics block as a complete JSON object. out must have room for kTagBlockSize
// characters, as that bound is fixed here.
void format_tag_block(char *out, const GpuWsTagStats &s)
{
    std::snprintf(out, kTagBlockSize,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  static_cast<unsigned long long>(s.tag_calls), static_cast<unsigned long long>(s.tag_rejected),
                  static_cast<unsigned long long>(s.hit), static_cast<unsigned long long>(s.stale),
                  static_cast<unsigned long long>(s.guard_mismatch), s.last_tag_frame, s.last_hit_frame);
}

const char *margin_mode(int margin)
{
    // The adaptive constant is tested first, so the sign tests below cannot claim it. Of the other
    // values, negative means whole rows, positive widened columns, and 0 off.
    if (margin == WS_BD_MARGIN_ADAPTIVE) return "adaptive";
    if (margin < 0) return "whole-row";
    return margin > 0 ? "widen-cols" : "off";
}

// The tolerance may come as a number or as a quoted number; any other text leaves it alone.
void apply_tolerance(const char *request)
{
    // The search includes the quotes, so a longer key that merely contains the word does not
    // match.
    const char *found = std::strstr(request, "\"tolerance\"");
    if (!found) return;
    const char *p = found + std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '"' || *p == ':') ++p;
    // The character must be cast to unsigned, because isdigit is undefined for negative values.
    // Both 0.5 and "0.5" arrive here at the 0, and strtod stops by itself at the closing quote or
    // comma. A word such as null fails the test and changes nothing.
    if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.')
        pgxp_set_tolerance(static_cast<float>(std::strtod(p, nullptr)));
}

// Calls the setter only if the key is present and not negative, and passes it strictly 0 or 1: a
// value of 5 becomes 1. This lets a request change one switch without touching the others.
void apply_switch(const char *request, const char *key, void (*setter)(int))
{
    const int value = json_get_int(request, key, -1);
    if (value >= 0) setter(value != 0);
}

} // namespace

extern "C" {

// Optionally sets the fix, then optionally runs the validation, and always reports the state. A
// request without keys only reads.
void handle_vesk6_freshfix(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gpu_ws_vesk6_set_freshfix(on);
    // A validate_bad of -1 means that no validation was run, which keeps it apart from a run that
    // found 0 mismatches.
    int total = 0, bad = -1;
    if (json_get_int(request, "validate", 0) > 0) {
        u32 mismatches = 0;
        total = static_cast<int>(gpu_ws_vesk6_validate(&mismatches));
        bad = static_cast<int>(mismatches);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_vesk6_freshfix_get(), static_cast<long>(gpu_ws_vesk6_refill_cols()), total, bad);
}

// Has no read-only form: absent keys take the defaults 1, 16 and 9 and are applied, so a bare
// request turns the expansion on at 16/9. The reply repeats the requested values instead of
// reading them back.
void handle_ws_dome(int id, const char *request)
{
    const int on = json_get_int(request, "on", 1);
    const int num = json_get_int(request, "num", 16);
    const int den = json_get_int(request, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void handle_ws_far_threshold(int id, const char *request)
{
    // The usual -1 cannot stand for an absent key here, because a negative threshold is a valid
    // setting.
    const int threshold = json_get_int(request, "t", kNotGiven);
    if (threshold != kNotGiven) gte_ws_set_far_threshold(threshold);
    u32 sz_min = 0, sz_max = 0, count = 0, far_count = 0;
    gte_ws_get_sz_stats(&sz_min, &sz_max, &count, &far_count);
    // The threshold is read back after the change, so the reply shows the value in force.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), static_cast<int>(sz_min), static_cast<int>(sz_max), count,
                          far_count);
}

// Selects which backdrop primitives the debug stretch acts on and reports the match counters. The
// address check comes before the first assignment, so a request that fails it changes nothing.
void handle_ws_dbg_stretch(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"lo", "hi", "clut"})) return;
    const int mode = json_get_int(request, "mode", -1);
    // Giving a mode also turns the stretch on and forces phase mode 1. Both are the globals that
    // handle_ws_backdrop_stretch sets, so that command can undo this, and a later debug request
    // can override its settings.
    if (mode >= 0) {
        ws_bd_selection.mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    const int pct = json_get_int(request, "pct", -1);
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    // An absent bound falls back to the current one, which is masked already and so stays as it
    // was. A given 0x801F0000 is stored as 0x001F0000.
    ws_bd_selection.lo = json_get_hex(request, "lo", ws_bd_selection.lo) & kPhysicalMask;
    ws_bd_selection.hi = json_get_hex(request, "hi", ws_bd_selection.hi) & kPhysicalMask;
    // Only the low 16 bits are kept, which is also why the reply prints four digits.
    ws_bd_selection.clut = json_get_hex(request, "clut", ws_bd_selection.clut) & 0xFFFFu;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                          id, ws_bd_selection.mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, ws_bd_selection.lo,
                          ws_bd_selection.hi, ws_bd_selection.clut, static_cast<int>(ws_bd_selection.selected),
                          static_cast<int>(ws_bd_selection.tagged), s_bdg_applied);
}

// Sets any of four stretch values and reports them with a snapshot of the backdrop state. The keys
// are read first and a negative one leaves its global alone, so an empty request only reads.
void handle_ws_backdrop_stretch(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    const int pct = json_get_int(request, "pct", -1);
    const int thresh = json_get_int(request, "thresh", -1);
    const int mode = json_get_int(request, "mode", -1);
    // Stored as given, without reducing it to 0 or 1 as apply_switch does.
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                          "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                          "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          s_bdg_applied, s_bdg_prims, s_bdg_cur, s_bdg_base, s_bdg_w, s_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, ws_bd_sources.lo, ws_bd_sources.hi);
}

void handle_ws_backdrop_margin(int id, const char *request)
{
    // Negative margins select a mode of their own, so an absent key needs the special marker
    // instead of -1.
    const int margin = json_get_int(request, "m", kNotGiven);
    if (margin != kNotGiven) g_ws_bd_margin = margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          margin_mode(g_ws_bd_margin));
}

// Applies the two native-wide settings before gathering the figures, so that the reply is read
// after the change.
void handle_ws_nw(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) psx_ws_set_native_wide(on);
    const int correction = json_get_int(request, "projection_correction", -1);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction);
    // Static storage is shared between calls, which works because commands run one at a time on
    // the emulation thread.
    static GpuWsDebugInfo info;
    gpu_ws_get_debug(&info);
    u64 vertices = 0;
    // One call gives both the correction state and, through the pointer, the vertex count.
    const int correcting = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
                          "\"oversize_triangles\":%llu}",
                          id, psx_ws_get_native_wide(), info.mode, info.nw_extra, correcting,
                          static_cast<unsigned long long>(vertices),
                          static_cast<unsigned long long>(gpu_ws_native_wide_nclip_rescues()),
                          static_cast<unsigned long long>(gl_renderer_wide_triangle_recovery_count()));
}

// Reads two pairs of counters, by tag and by role, and nests each as an object in the reply.
void handle_ws_tag_stats(int id, const char *)
{
    GpuWsTagStats hud{}, background{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    // The blocks go into the reply through an unquoted %s, so each has to be valid JSON by itself.
    char blocks[4][kTagBlockSize];
    format_tag_block(blocks[0], hud);
    format_tag_block(blocks[1], background);
    format_tag_block(blocks[2], hud_roles);
    format_tag_block(blocks[3], world_roles);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,"
                          "\"world_roles\":%s}",
                          id, static_cast<unsigned long long>(s_frame_count), blocks[0], blocks[1], blocks[2],
                          blocks[3]);
}

// Lists precision shadows from one of three spaces: memory by default, general registers for "gpr"
// and GTE registers for "gte". An unknown space name is treated as memory.
void handle_pgxp_shadow(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"addr"})) return;
    char space[16];
    int kind = 0;
    if (json_get_str(request, "space", space, sizeof space)) {
        if (std::strcmp(space, "gpr") == 0) kind = 1;
        if (std::strcmp(space, "gte") == 0) kind = 2;
    }
    // Memory is addressed by the addr key, the register spaces by a plain index; both start at 0
    // when the key is absent.
    const u32 first = kind == 0 ? json_get_hex(request, "addr", 0) : static_cast<u32>(json_get_int(request, "index", 0));
    int count = json_get_int(request, "count", 1);
    count = count < 1 ? 1 : count > kMostShadowSlots ? kMostShadowSlots : count;
    // Static to keep nearly 29 KB off the stack. The text is rebuilt from its start on each call,
    // so it must be sent before the next one.
    static char reply[kShadowReplySize];
    size_t position =
        static_cast<size_t>(std::snprintf(reply, kShadowReplySize, "{\"id\":%d,\"ok\":true,\"slots\":[", id));
    // The length is checked before a slot is added, so a long reply ends early with whole slots
    // only and can still be closed.
    for (int i = 0; i < count && position <= kShadowCloseAt; ++i) {
        // Memory keys step by a word and register keys by one: from 0x80010000, the third slot has
        // key 0x80010008, while from index 4 it has key 6.
        const u32 key = kind == 0 ? first + 4u * static_cast<u32>(i) : first + static_cast<u32>(i);
        int live = 0;
        s32 value = 0, flags = 0, x = 0, y = 0;
        s16 z = 0;
        // The first key without an answer ends the list, so the reply can hold fewer slots than
        // asked for, or none.
        if (!pgxp_debug_shadow(kind, key, &live, &value, &flags, &x, &y, &z)) break;
        position += static_cast<size_t>(
            std::snprintf(reply + position, kShadowReplySize - position,
                          "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,"
                          "\"z\":%u}",
                          i ? "," : "", key, live, static_cast<u32>(value), static_cast<u32>(flags), x, y,
                          static_cast<unsigned>(static_cast<u16>(z))));
    }
    std::snprintf(reply + position, kShadowReplySize - position, "]}");
    debug_server_send_line(reply);
}

// Sets the precision switches that the request names, then reports the whole state. The reply is
// put together after the changes, so it shows the new values.
void handle_pgxp(int id, const char *request)
{
    const int geometry = json_get_int(request, "geometry", -1);
    const int texture = json_get_int(request, "texture", -1);
    // With geometry given, texture correction is set after it: to the requested value, or else to
    // the state read back once geometry has been set. Without geometry, texture changes only if
    // its own key is present.
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    apply_switch(request, "cpu_mode", pgxp_set_cpu_mode);
    apply_switch(request, "position_fallback", pgxp_set_position_fallback);
    apply_switch(request, "preserve_projection", pgxp_set_preserve_projection);
    apply_switch(request, "culling", pgxp_set_culling);
    apply_tolerance(request);
    u64 depth_tris = 0, clears = 0, seam_tris = 0;
    gl_renderer_pgxp_render_stats(&depth_tris, &clears, &seam_tris);
    // The reply names entries 0 to 4 as config, area, fill, threshold and present. Reordering the
    // reasons without changing the reply would mislabel the counts.
    u64 reasons[GL_DEPTH_CLEAR_REASONS] = {};
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,"
        "\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,"
        "\"threshold\":%llu,\"present\":%llu}}",
        id, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling(), static_cast<unsigned>(pgxp_test_suppress_depth()),
        pgxp_test_active(), gl_renderer_get_pgxp_depth(), static_cast<unsigned long long>(depth_tris),
        static_cast<unsigned long long>(clears), static_cast<unsigned long long>(seam_tris),
        static_cast<unsigned long long>(reasons[0]), static_cast<unsigned long long>(reasons[1]),
        static_cast<unsigned long long>(reasons[2]), static_cast<unsigned long long>(reasons[3]),
        static_cast<unsigned long long>(reasons[4]));
}

// Only reads. It joins the counters of three sources: the geometry lookup, the texture correction
// and the PGXP layer.
void handle_geom_correction(int id, const char *)
{
    // These fill the top-level lookups and misses; the lookups inside the pgxp object are a
    // separate counter from PgxpStats.
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The order is fixed by the reply: attempts, armed, no correction, no source, no depth.
    u64 texcorr[5] = {};
    gpu_texture_correction_stats(texcorr);
    PgxpStats s{};
    pgxp_get_stats(&s);
    using ull = unsigned long long;
    // Format and arguments match by position only, so a new counter has to go into the same place
    // in both. The 64-bit counters are cast because %llu needs exactly that type.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,"
        "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,"
        "\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,"
        "\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,"
        "\"nclip_precise\":%llu,\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,"
        "\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}",
        id, gte_geometry_correction_enabled() ? 1 : 0, gpu_texture_correction_enabled() ? 1 : 0, hits,
        static_cast<unsigned>(gpu_texture_correction_hits()), static_cast<ull>(texcorr[0]),
        static_cast<ull>(texcorr[1]), static_cast<ull>(texcorr[2]), static_cast<ull>(texcorr[3]),
        static_cast<ull>(texcorr[4]), lookups, unrecorded, ambiguous, pgxp_enabled(), pgxp_cpu_mode(),
        static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling(),
        static_cast<ull>(s.lookups), static_cast<ull>(s.dataflow_hit), static_cast<ull>(s.fallback_hit),
        static_cast<ull>(s.native), static_cast<ull>(s.value_mismatch), static_cast<ull>(s.trunc_reject),
        static_cast<ull>(s.tolerance_reject), static_cast<ull>(s.depth_only), static_cast<ull>(s.w_valid),
        static_cast<ull>(s.produced), static_cast<ull>(s.swc2_stores), static_cast<ull>(s.ppp_produced),
        static_cast<ull>(s.ppp_window_fallback), static_cast<ull>(s.tri_precise), static_cast<ull>(s.tri_mixed),
        static_cast<ull>(s.tri_native), static_cast<ull>(s.rect_bypass), static_cast<ull>(s.rect_partial),
        static_cast<ull>(s.nclip_precise), static_cast<ull>(s.nclip_disagree), static_cast<ull>(s.nclip_corrected),
        static_cast<ull>(s.word_lookups), static_cast<ull>(s.word_hit), static_cast<ull>(s.word_untracked),
        static_cast<ull>(s.word_mismatch), static_cast<ull>(s.word_partial), static_cast<ull>(s.word_no_z));
}

} // extern "C"
