// Stand-ins for what the GTE calls before the modules behind those calls are built: the
// render-pass projection hook, the widescreen notes and frame decision, PGXP's GTE side and the
// GTE's precise culling. Each gives the console's plain behaviour (no hook, no extension, nothing
// kept) and goes when its module lands; PGXP's hand-off of projected vertices records its calls,
// so that tests can see what the GTE handed over.
#include <optional>
#include <string>

#include "geometry/gte.h"
#include "geometry/gte_extensions.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "passes/render_pass.h"
#include "platform/standin_calls.h"

PsxProjectionCommandFn g_psx_projection_command = nullptr;

void psx_ws_note_gte_project(u32) {}
void gpu_ws_note_gte_sxy(s32, s32) {}
// No primitive is a tagged backdrop until the widescreen tagging lands; a test that needs one
// answers "1" through standin_answer_set.
int psx_ws_prim_in_backdrop(void)
{
    const std::optional<std::string> answer = standin_answer("psx_ws_prim_in_backdrop");
    return answer && *answer == "1" ? 1 : 0;
}

// Which of PGXP's users want it on is decided with its settings; the call is recorded.
void gpu_pgxp_rederive_enable(void) { standin_record("gpu_pgxp_rederive_enable", ""); }

// The texture-correction switch: the session arm's call is recorded.
void gpu_texture_correction_set(int on) { standin_record("gpu_texture_correction_set", std::to_string(on)); }

void pgxp_gte_reg_written(u32, u32) {}
void pgxp_gte_op_end(u32) {}
void pgxp_gte_mvmva(const PgxpMvmvaRecord *) {}

// The GTE's precision layer hands SWC2 stores of the screen FIFO and the GPU's precise-word
// questions to PGXP: the calls are recorded, and a test that needs a precise word answers "1".
void pgxp_store_gte_reg(u32 address, u32 reg)
{
    standin_record("pgxp_store_gte_reg", standin_join({standin_hex(address), std::to_string(reg)}));
}
int pgxp_load_precise_word(u32 address, u32 word, s32 *, s32 *, u16 *)
{
    standin_record("pgxp_load_precise_word", standin_join({standin_hex(address), standin_hex(word)}));
    const std::optional<std::string> answer = standin_answer("pgxp_load_precise_word");
    return answer && *answer == "1" ? 1 : 0;
}

int gpu_render_projective_enabled(void) { return 0; }

namespace {

std::string num(long long value) { return std::to_string(value); }

// Every projected vertex is handed over, so each of these first asks whether the record still
// has room before building the text of its arguments.
void record_vertex_call(const char *name, std::initializer_list<std::string> args)
{
    standin_record(name, standin_join(args));
}

} // namespace

void pgxp_gte_push_sxy(s32 x16, s32 y16, u32 z, u32 word)
{
    if (standin_record_full()) return;
    record_vertex_call("pgxp_gte_push_sxy", {num(x16), num(y16), num(z), standin_hex(word)});
}
void pgxp_gte_mark_unclamped(u32 depth)
{
    if (standin_record_full()) return;
    record_vertex_call("pgxp_gte_mark_unclamped", {num(depth)});
}
void pgxp_gte_set_projection(const float rec[4])
{
    if (standin_record_full()) return;
    record_vertex_call("pgxp_gte_set_projection", {std::to_string(rec[0]), std::to_string(rec[1]),
                                                   std::to_string(rec[2]), std::to_string(rec[3])});
}
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h, s32 ofx,
                         s32 ofy, s64 num_, s64 den, s32 *, s32 *)
{
    if (standin_record_full()) return 0;
    record_vertex_call("pgxp_project_precise", {num(mac1), num(mac2), num(mac3), num(shift), num(ir1), num(ir2),
                                                num(sz3), num(h), num(ofx), num(ofy), num(num_), num(den)});
    return 0;
}
int pgxp_ppp_accept(s32 x16, s32 y16, u32 word)
{
    if (standin_record_full()) return 0;
    record_vertex_call("pgxp_ppp_accept", {num(x16), num(y16), standin_hex(word)});
    return 0;
}

// The GTE's precise NCLIP queries know no exact sign and no front-facing zero. A test that needs
// one answers the sign ("-1", "0" or "1") or "1" through standin_answer_set; each question is
// recorded with the native value it was asked about.
namespace {

int nclip_sign_answer(const char *name, s32 native, s32 *sign)
{
    standin_record(name, num(native));
    const std::optional<std::string> answer = standin_answer(name);
    if (!answer) return 0;
    *sign = std::stoi(*answer);
    return 1;
}

} // namespace

int gte_nclip_native_wide_sign(s32 native, s32 *sign)
{
    return nclip_sign_answer("gte_nclip_native_wide_sign", native, sign);
}
int gte_nclip_native_wide_previous_sign(s32 native, s32 *sign)
{
    return nclip_sign_answer("gte_nclip_native_wide_previous_sign", native, sign);
}
int gte_nclip_zero_positive(s32 native, u32 site)
{
    standin_record("gte_nclip_zero_positive", standin_join({num(native), standin_hex(site)}));
    const std::optional<std::string> answer = standin_answer("gte_nclip_zero_positive");
    return answer && *answer == "1" ? 1 : 0;
}

namespace Quillfern::GTE {

void gte_nclip_zero_safe_clear() {}
s32 gte_nclip_precise_mac0(const GTEState *, s32 mac0) { return mac0; }
// Each new geometry generation is recorded, so that tests see the precise NCLIP verdicts dropped.
void gte_nclip_precise_invalidate() { standin_record("gte_nclip_precise_invalidate", ""); }

}  // namespace Quillfern::GTE
