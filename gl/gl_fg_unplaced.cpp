// The unplaced-area test: a generated frame moves every triangle the camera fit can place, but a
// two-dimensional triangle drawn over the scene (a menu, a fade, a large overlay) has no source to
// be placed by and would stay put over the moved scene. When such triangles cover too much of the
// view the frame is not generated. Backgrounds drawn before the scene and small HUD parts are
// harmless and do not count.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl/gl_fg_gen.h"
#include "gl/rt_records.h"

namespace {

constexpr double kDefaultThreshold = 0.02;
constexpr float kSmallMaxWide = 160.0f, kSmallMaxTall = 120.0f, kSmallBelow = 24.0f;
constexpr float kPlacedDepth = 1.0f;

double s_threshold = kDefaultThreshold;
bool s_threshold_read = false;

double parse_threshold(const char *text)
{
    if (!text || !text[0]) return kDefaultThreshold;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0.0) return kDefaultThreshold;
    return v;
}

bool is_triangle_op(u32 op)
{
    return (op >= RTH_OP_DRAW_FLAT_TRIANGLE && op <= RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE) ||
           op == RTH_OP_PROJECTED_TRIANGLE;
}

// The op of command c, 0 when its header lies outside the log.
u32 op_of(const FgList &l, u32 c)
{
    const u64 at = l.index[c];
    if (at + sizeof(u32) > l.log_used) return 0;
    u32 header;
    std::memcpy(&header, l.log + at, sizeof header);
    return header & 0xFFFFu;
}

const FgPrim *recorded_triangle(const FgList &l, u32 c)
{
    if (!l.id_map || c >= l.id_map_cap) return nullptr;
    const s32 id = l.id_map[c];
    if (id < 0 || static_cast<u32>(id) >= l.prims.count) return nullptr;
    return &l.prims.items[id];
}

bool has_source(const FgPrim &p) { return p.src_id[0] || p.src_id[1] || p.src_id[2]; }

bool has_depth(const FgPrim &p) { return p.z[0] >= kPlacedDepth && p.z[1] >= kPlacedDepth && p.z[2] >= kPlacedDepth; }

bool is_small(const FgPrim &p)
{
    const float w = std::fmax(std::fmax(p.sx[0], p.sx[1]), p.sx[2]) - std::fmin(std::fmin(p.sx[0], p.sx[1]), p.sx[2]);
    const float h = std::fmax(std::fmax(p.sy[0], p.sy[1]), p.sy[2]) - std::fmin(std::fmin(p.sy[0], p.sy[1]), p.sy[2]);
    return w <= kSmallMaxWide && h <= kSmallMaxTall && (w < kSmallBelow || h < kSmallBelow);
}

double area_of(const FgPrim &p)
{
    const double cross = (static_cast<double>(p.sx[1]) - p.sx[0]) * (static_cast<double>(p.sy[2]) - p.sy[0]) -
                         (static_cast<double>(p.sx[2]) - p.sx[0]) * (static_cast<double>(p.sy[1]) - p.sy[0]);
    return std::fabs(cross) * 0.5;
}

double largest_view_area(const FgCamFit &fit)
{
    double best = 0.0;
    for (u32 i = 0; i < fit.views && i < 4; ++i) {
        const float *r = fit.view[i].rect;
        const double a = (static_cast<double>(r[2]) - r[0] + 1.0) * (static_cast<double>(r[3]) - r[1] + 1.0);
        if (a > best) best = a;
    }
    return best;
}

} // namespace

double gl_fg_unplaced_threshold(void)
{
    if (!s_threshold_read) {
        s_threshold = parse_threshold(std::getenv("PSX_FG_MAX_UNPLACED"));
        s_threshold_read = true;
    }
    return s_threshold;
}

void gl_fg_unplaced_forget(void) { s_threshold_read = false; }

int gl_fg_unplaced_too_large(const FgList *list, const FgCamFit *fit, double threshold)
{
    if (!list || !fit || !list->index) return 0;
    bool scene = false;
    double total = 0.0;
    for (u32 c = 0; c < list->index_count; ++c) {
        if (!is_triangle_op(op_of(*list, c))) continue;
        const FgPrim *p = recorded_triangle(*list, c);
        if (!p) continue;
        if (has_source(*p)) {
            scene = true;
            continue;
        }
        if (!scene || has_depth(*p) || is_small(*p)) continue;
        total += area_of(*p);
    }
    const double view = largest_view_area(*fit);
    return view > 0.0 && total / view > threshold ? 1 : 0;
}
