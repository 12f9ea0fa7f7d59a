// Recording stand-ins for the widescreen layer's configuration entry points, until the widescreen
// layer is built: each keeps nothing, answers "nothing kept" (0) and records its call with its
// arguments, so that tests can see what start-up handed over and in which order.
#include "geometry/widescreen.h"
#include "platform/standin_calls.h"

namespace {

std::string num(long long value) { return std::to_string(value); }

void record_sites(const char *name, const u32 *pcs, int count) { standin_record(name, standin_words(pcs, count)); }

} // namespace

void gpu_ws_set_nw_backdrop(int on) { standin_record("gpu_ws_set_nw_backdrop", num(on)); }
void gpu_ws_set_nw_flat_backdrop(int on) { standin_record("gpu_ws_set_nw_flat_backdrop", num(on)); }
void gpu_ws_set_nw_phase_backdrop(int on) { standin_record("gpu_ws_set_nw_phase_backdrop", num(on)); }

void psx_ws_set_backdrop_sites(const u32 *pcs, int count) { record_sites("psx_ws_set_backdrop_sites", pcs, count); }
