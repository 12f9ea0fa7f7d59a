// Programmable stand-ins for the widescreen machinery the interpreter's hooks consult (see
// platform/ws_site_standins.h). Each goes when the widescreen machinery lands.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "exec/ws_interp_hooks.h"
#include "exec/ws_interp_services.h"
#include "platform/ws_site_standins.h"

namespace {

struct Programmed {
    std::set<std::pair<std::string, u32>> sites;
    std::map<std::string, u32> answers;
    std::map<std::string, int> calls;
    std::map<std::string, std::string> last_args;
};

Programmed *s_programmed = nullptr; // null until a test programs something: the plain answers
Programmed &programmed()
{
    static Programmed p;
    s_programmed = &p;
    return p;
}

std::string hex_args(std::initializer_list<u32> args)
{
    std::string text;
    for (u32 a : args) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s0x%X", text.empty() ? "" : ", ", a);
        text += buf;
    }
    return text;
}

void note(const char *fn, std::initializer_list<u32> args)
{
    if (!s_programmed)
        return;
    ++s_programmed->calls[fn];
    s_programmed->last_args[fn] = hex_args(args);
}

bool at_site(const char *fn, u32 pc)
{
    return s_programmed && s_programmed->sites.count({fn, pc & 0x1FFFFFFFu}) != 0;
}

// The programmed answer of fn, else plain.
u32 answer(const char *fn, u32 plain)
{
    if (!s_programmed)
        return plain;
    const auto it = s_programmed->answers.find(fn);
    return it == s_programmed->answers.end() ? plain : it->second;
}

u32 membership(const char *fn, u32 pc)
{
    note(fn, {pc});
    return at_site(fn, pc) ? 1u : 0u;
}

int matching(const char *fn, u32 pc, std::initializer_list<u32> args, u32 *out)
{
    note(fn, args);
    if (!at_site(fn, pc))
        return 0;
    *out = answer(fn, *out);
    return 1;
}

u32 substitute(const char *fn, std::initializer_list<u32> args, u32 plain)
{
    note(fn, args);
    return answer(fn, plain);
}

} // namespace

void ws_standin_reset()
{
    Programmed &p = programmed();
    p = Programmed{};
    s_programmed = nullptr;
}

void ws_standin_site(const char *fn, u32 pc) { programmed().sites.insert({fn, pc & 0x1FFFFFFFu}); }
void ws_standin_answer(const char *fn, u32 value) { programmed().answers[fn] = value; }
int ws_standin_calls(const char *fn) { return programmed().calls[fn]; }
std::string ws_standin_last_args(const char *fn) { return programmed().last_args[fn]; }

extern "C" {

int g_psx_ws_sxy_cull_n = 0;

#define WS_MEMBERSHIP(name) \
    int name(u32 pc) { return static_cast<int>(membership(#name, pc)); }
WS_MEMBERSHIP(psx_ws_is_cull_bltz_site)
WS_MEMBERSHIP(psx_ws_is_cull_bgez_site)
WS_MEMBERSHIP(psx_ws_is_cull_screen_x_site)
WS_MEMBERSHIP(psx_ws_is_cull_bias_site)
WS_MEMBERSHIP(psx_ws_is_cull_bias_lower_site)
WS_MEMBERSHIP(psx_ws_is_cull_slti_site)
WS_MEMBERSHIP(psx_ws_is_cull_slti_lower_site)
WS_MEMBERSHIP(psx_ws_is_cull_negsub_site)
WS_MEMBERSHIP(psx_ws_is_cull_vxrange_site)
WS_MEMBERSHIP(psx_ws_is_cull_depth_site)
WS_MEMBERSHIP(psx_ws_is_cull_range_site)
WS_MEMBERSHIP(psx_ws_is_cull_plane_nx_site)
WS_MEMBERSHIP(psx_ws_is_cull_xclip_load_site)
WS_MEMBERSHIP(psx_ws_is_cull_branch_keep_site)
WS_MEMBERSHIP(psx_ws_is_cull_clip_edge_x_load_site)
WS_MEMBERSHIP(psx_ws_is_local_viewport_width_site)
WS_MEMBERSHIP(psx_ws_is_backdrop_site)
#undef WS_MEMBERSHIP

int psx_ws_is_signed_x_bound_site(u32 pc, u32 word)
{
    note("psx_ws_is_signed_x_bound_site", {pc, word});
    return at_site("psx_ws_is_signed_x_bound_site", pc);
}

// The configured screen widths by default: 320 and 321.
int psx_ws_is_cull_w_imm(u32 immediate)
{
    return static_cast<int>(substitute("psx_ws_is_cull_w_imm", {immediate}, immediate == 320 || immediate == 321));
}

int psx_ws_angle_site(u32 pc, u32 word, u32 *out) { return matching("psx_ws_angle_site", pc, {pc, word}, out); }
int psx_ws_aspect_cone_site(CPUState *, u32 pc, u32 word, u32 result, u32 *out)
{
    return matching("psx_ws_aspect_cone_site", pc, {pc, word, result}, out);
}
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 result, u32 *out)
{
    return matching("psx_ws_cull_keep_site", pc, {pc, word, result}, out);
}
int psx_ws_cull_packed_x_site(u32 pc, u32 word, u32 a, u32 b, u32 *out)
{
    return matching("psx_ws_cull_packed_x_site", pc, {pc, word, a, b}, out);
}
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 a, u32 b, u32 *out)
{
    return matching("psx_ws_cull_scale_site", pc, {pc, word, a, b}, out);
}
u32 psx_ws_masked_reject_site(u32 pc, u32 word, u32 value, u32 taken)
{
    u32 out = taken;
    matching("psx_ws_masked_reject_site", pc, {pc, word, value, taken}, &out);
    return out;
}
u32 psx_ws_nclip_branch(u32 pc, u32 word, u32 value, u32 taken)
{
    u32 out = taken;
    matching("psx_ws_nclip_branch", pc, {pc, word, value, taken}, &out);
    return out;
}

int psx_ws_cull_bltz(u32 value) { return static_cast<int>(substitute("psx_ws_cull_bltz", {value}, static_cast<s32>(value) < 0)); }
int psx_ws_cull_bltz_hi(u32 value)
{
    return static_cast<int>(substitute("psx_ws_cull_bltz_hi", {value}, static_cast<s32>(value) < 0));
}
int psx_ws_cull_bgez(u32 value) { return static_cast<int>(substitute("psx_ws_cull_bgez", {value}, static_cast<s32>(value) >= 0)); }
int psx_ws_cull_slti(u32 value, u32 imm)
{
    return static_cast<int>(substitute("psx_ws_cull_slti", {value, imm}, static_cast<s32>(value) < static_cast<s16>(imm)));
}
int psx_ws_cull_slti_lower(u32 value, u32 imm)
{
    return static_cast<int>(
        substitute("psx_ws_cull_slti_lower", {value, imm}, static_cast<s32>(value) < static_cast<s16>(imm)));
}
int psx_ws_cull_sltiu(u32 value, u32 imm)
{
    return static_cast<int>(substitute("psx_ws_cull_sltiu", {value, imm},
                                       value < static_cast<u32>(static_cast<s32>(static_cast<s16>(imm)))));
}
int psx_ws_cull_sltu_band(u32 value, u32 bound)
{
    return static_cast<int>(substitute("psx_ws_cull_sltu_band", {value, bound}, value < bound));
}
int psx_ws_cull_vxrange(u32 value, u32 bound)
{
    return static_cast<int>(substitute("psx_ws_cull_vxrange", {value, bound}, (value & 0xFFFF) < bound));
}
u32 psx_ws_cull_lui_hi(u32 imm) { return substitute("psx_ws_cull_lui_hi", {imm}, imm << 16); }
u32 psx_ws_cull_sxy_and(u32 a, u32 b, u32 reg) { return substitute("psx_ws_cull_sxy_and", {a, b, reg}, a & b); }
u32 psx_ws_clip_edge_width(void) { return substitute("psx_ws_clip_edge_width", {}, 320); }
u32 psx_ws_clip_edge_x(u32 x, u32 width) { return substitute("psx_ws_clip_edge_x", {x, width}, x); }
u32 psx_ws_local_viewport_width(u32 width) { return substitute("psx_ws_local_viewport_width", {width}, width); }

u32 psx_ws_backdrop_x(s32 x) { return substitute("psx_ws_backdrop_x", {static_cast<u32>(x)}, static_cast<u32>(x)); }
u32 psx_ws_player_x_bound(u32 bound) { return substitute("psx_ws_player_x_bound", {bound}, bound); }
u32 psx_ws_depth_bound(u32 bound) { return substitute("psx_ws_depth_bound", {bound}, bound); }
u32 psx_ws_plane_nx(u32 nx) { return substitute("psx_ws_plane_nx", {nx}, nx); }
u32 psx_ws_xclip_bound(u32 bound) { return substitute("psx_ws_xclip_bound", {bound}, bound); }
u32 psx_ws_screen_x_bound(s32 bound)
{
    return substitute("psx_ws_screen_x_bound", {static_cast<u32>(bound)}, static_cast<u32>(bound));
}

int psx_ws_func_has_screen_cull(const u32 *words, u32 count)
{
    note("psx_ws_func_has_screen_cull", {count, count ? words[0] : 0u, count ? words[count - 1] : 0u});
    return static_cast<int>(answer("psx_ws_func_has_screen_cull", 0));
}
int psx_ws_cull_bltz_at(const u32 *words, u32 count, u32 index)
{
    note("psx_ws_cull_bltz_at", {count, index, index < count ? words[index] : 0u});
    return static_cast<int>(answer("psx_ws_cull_bltz_at", 0));
}

// Reads the PC's own word (at its physical address) through the reader it is handed, so that a
// test sees what the reader gives.
u32 psx_ws_sxy_cull_vertex_reg(u32 pc, u32 word, u32 (*read_word)(u32 address))
{
    note("psx_ws_sxy_cull_vertex_reg", {pc, word, read_word(pc & 0x1FFFFFFFu)});
    return at_site("psx_ws_sxy_cull_vertex_reg", pc) ? answer("psx_ws_sxy_cull_vertex_reg", 0) : 0u;
}

int psx_ws_backdrop_preload(void) { return static_cast<int>(answer("psx_ws_backdrop_preload", 0)); }

// Consumes the interpreter's mark as the widescreen module does; the mark it saw is the last
// argument recorded.
u32 psx_ws_backdrop_value(u32 value, int upper, int span)
{
    const u32 from_interp = static_cast<u32>(g_ws_bd_from_interp);
    g_ws_bd_from_interp = 0;
    return substitute("psx_ws_backdrop_value", {value, static_cast<u32>(upper), static_cast<u32>(span), from_interp},
                      value);
}

void psx_ws_backdrop_ring_note(int pc, int kind, int span, int old_value, int new_value, int r23_low, int camera_half,
                               int r16_byte, int r20, int r16)
{
    note("psx_ws_backdrop_ring_note",
         {static_cast<u32>(pc), static_cast<u32>(kind), static_cast<u32>(span), static_cast<u32>(old_value),
          static_cast<u32>(new_value), static_cast<u32>(r23_low), static_cast<u32>(camera_half),
          static_cast<u32>(r16_byte), static_cast<u32>(r20), static_cast<u32>(r16)});
}

} // extern "C"
