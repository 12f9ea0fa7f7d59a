// Stand-ins for what the GTE calls before the modules behind those calls are built: the
// render-pass projection hook, the widescreen notes and the GTE's precise culling. Each gives the
// console's plain behaviour (no hook, no extension, nothing kept) and goes when its module lands.
#include <optional>
#include <string>

#include "geometry/gte.h"
#include "geometry/gte_extensions.h"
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

// The GTE's precise NCLIP queries know no exact sign and no front-facing zero. A test that needs
// one answers the sign ("-1", "0" or "1") or "1" through standin_answer_set; each question is
// recorded with the native value it was asked about.
namespace {

std::string num(long long value) { return std::to_string(value); }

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
