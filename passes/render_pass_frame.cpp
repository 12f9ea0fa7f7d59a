// The guest side of the "hold" blend's passes: the GL planner says how many in-between frames fit
// and where, the frame driver runs them, and the rate switch puts blending into render-pass mode.
#include <cstring>

#include "gl/gpu_gl_renderer.h"
#include "host/live_video.h"
#include "mods/mod_api.h"
#include "passes/render_pass.h"
#include "passes/render_pass_frame.h"
#include "passes/render_pass_internal.h"

namespace {

constexpr u32 kLongestPeriod = 8, kLongestLead = 8;
constexpr u32 kBlendClarity = 1, kBlendHold = 2, kSourceFlips = 1;
constexpr u32 kOptionBytes = 16;

// Whether the frame driver last found passes refused by the GL side or disabled for the session.
int s_crossfade;

bool passes_refused_for_good(u32 status) { return status == 2 || status == 3; }

// Digits with nothing after them; else 0. A number too large for the setter stays too large.
u32 parse_rate(const char *text)
{
    constexpr u32 kSaturated = 0xFFFFFFFFu;
    u32 rate = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p)
        rate = rate > (kSaturated - 9) / 10 ? kSaturated : rate * 10 + static_cast<u32>(*p - '0');
    return p != text && *p == '\0' ? rate : 0;
}

u32 option_rate(const char *package, const char *feature, const char *option)
{
    if (!package || !feature || !option) return 0;
    char text[kOptionBytes] = {};
    if (!psx_mod_option_value(package, feature, option, text, kOptionBytes)) return 0;
    if (std::strcmp(text, "display") == 0) return 0;
    return parse_rate(text);
}

} // namespace

u32 psx_mod_render_pass_plan(u32 period, u32 lead, u32 *phases, u32 capacity)
{
    render_pass_set_open_generation(0, 0);
    if (!phases || capacity == 0 || period < 1 || period > kLongestPeriod || lead > kLongestLead) return 0;
    if (psx_mod_render_pass_status() != 0) return 0;
    u32 wanted = 0;
    const u32 planned = gl_renderer_pass_plan(period, lead, phases, capacity, &wanted);
    RenderPassStats *stats = render_pass_stats_live();
    stats->wanted += wanted;
    if (planned == 0) {
        if (wanted != 0) ++stats->refused;
        return 0;
    }
    ++stats->plans;
    stats->planned += planned;
    render_pass_raise_plan_serial();
    render_pass_set_open_generation(1, static_cast<int>(period));
    return planned;
}

u32 psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *request, RenderPassGuestFn fn, void *user)
{
    const int crossfade = passes_refused_for_good(psx_mod_render_pass_status());
    if (crossfade != s_crossfade) {
        s_crossfade = crossfade;
        psx_mod_set_frame_interpolation_blend(crossfade ? kBlendClarity : kBlendHold);
    }
    if (!request || !fn || !cpu || request->struct_size < 20 || request->period == 0 || request->w == 0 ||
        request->h == 0)
        return 0;
    u32 phases[RENDER_PASS_MAX_PHASES];
    const u32 planned = psx_mod_render_pass_plan(request->period, request->lead, phases, RENDER_PASS_MAX_PHASES);
    u32 kept = 0;
    for (u32 i = 0; i < planned; ++i) {
        const RenderPassRequest pass = {16, phases[i], request->x, request->y, request->w, request->h};
        kept += psx_mod_render_pass(cpu, &pass, fn, user) != 0;
    }
    return kept;
}

int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, u32 flip)
{
    const u32 rate = option_rate(package, feature, option);
    s_crossfade = 0;
    if (!psx_mod_set_frame_interpolation_source(kSourceFlips)) return 0;
    if (!psx_mod_set_render_pass_flip(flip)) return 0;
    if (!psx_mod_set_frame_interpolation_blend(kBlendHold)) return 0;
    return psx_mod_set_frame_interpolation(rate);
}
