// What the GTE hands PGXP, recorded instead of carried out: the tests of the GTE's projection
// extensions and precision bookkeeping read the calls (in the stand-in record, with their
// arguments written out) to see exactly what the GTE handed over, and PGXP's own answers are
// replaced by fixed ones (no precise projection is accepted; a precise word is known only when a
// test answers "1" for pgxp_load_precise_word). The entry points are wrapped at link time (see
// CMakeLists.txt); PGXP's own behaviour is tested in pgxp_gte_tests.
#include <optional>
#include <string>

#include "geometry/pgxp.h"
#include "platform/standin_calls.h"

namespace {

std::string num(long long value) { return std::to_string(value); }

// Every projected vertex is handed over, so each of these first asks whether the record still
// has room before building the text of its arguments.
void record_vertex_call(const char *name, std::initializer_list<std::string> args)
{
    if (!standin_record_full()) standin_record(name, standin_join(args));
}

} // namespace

extern "C" {

void __wrap_pgxp_gte_push_sxy(s32 x16, s32 y16, u32 z, u32 word)
{
    record_vertex_call("pgxp_gte_push_sxy", {num(x16), num(y16), num(z), standin_hex(word)});
}

void __wrap_pgxp_gte_mark_unclamped(u32 depth) { record_vertex_call("pgxp_gte_mark_unclamped", {num(depth)}); }

void __wrap_pgxp_gte_set_projection(const float rec[4])
{
    record_vertex_call("pgxp_gte_set_projection", {std::to_string(rec[0]), std::to_string(rec[1]),
                                                   std::to_string(rec[2]), std::to_string(rec[3])});
}

int __wrap_pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h, s32 ofx,
                                s32 ofy, s64 num_, s64 den, s32 *, s32 *)
{
    record_vertex_call("pgxp_project_precise", {num(mac1), num(mac2), num(mac3), num(shift), num(ir1), num(ir2),
                                                num(sz3), num(h), num(ofx), num(ofy), num(num_), num(den)});
    return 0;
}

int __wrap_pgxp_ppp_accept(s32 x16, s32 y16, u32 word)
{
    record_vertex_call("pgxp_ppp_accept", {num(x16), num(y16), standin_hex(word)});
    return 0;
}

void __wrap_pgxp_store_gte_reg(u32 address, u32 reg)
{
    standin_record("pgxp_store_gte_reg", standin_join({standin_hex(address), std::to_string(reg)}));
}

int __wrap_pgxp_load_precise_word(u32 address, u32 word, s32 *, s32 *, u16 *)
{
    standin_record("pgxp_load_precise_word", standin_join({standin_hex(address), standin_hex(word)}));
    const std::optional<std::string> answer = standin_answer("pgxp_load_precise_word");
    return answer && *answer == "1" ? 1 : 0;
}

void __wrap_gpu_pgxp_rederive_enable(void) { standin_record("gpu_pgxp_rederive_enable", ""); }

} // extern "C"
