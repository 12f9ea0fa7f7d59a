// The entry points the precision tests watch, wrapped at link time (-Wl,--wrap): each call is
// counted (or recorded with the stand-ins' calls) and passed on.
#include "gte_precision_support.h"

namespace gte_precision_test {

WrappedCalls &wrapped() {
    static WrappedCalls calls;
    return calls;
}

}  // namespace gte_precision_test

using gte_precision_test::wrapped;

extern "C" {

void __real_psx_ws_note_gte_project(u32 count);
void __real_pgxp_gte_mvmva(const PgxpMvmvaRecord *record);
void __real_pgxp_gte_reg_written(u32 reg, u32 value);
void __real_pgxp_checkpoint_rollback(void);
// Quillfern::GTE::gte_nclip_precise_invalidate(), a C++ function: wrapped by its mangled name.
void __real__ZN9Quillfern3GTE28gte_nclip_precise_invalidateEv(void);

void __wrap_psx_ws_note_gte_project(u32 count) {
    ++wrapped().project_notes;
    __real_psx_ws_note_gte_project(count);
}
void __wrap_pgxp_gte_mvmva(const PgxpMvmvaRecord *record) {
    ++wrapped().mvmva_handoffs;
    __real_pgxp_gte_mvmva(record);
}
void __wrap_pgxp_gte_reg_written(u32 reg, u32 value) {
    ++wrapped().fifo_writes;
    __real_pgxp_gte_reg_written(reg, value);
}
void __wrap__ZN9Quillfern3GTE28gte_nclip_precise_invalidateEv(void) {
    standin_record("gte_nclip_precise_invalidate", "");
    __real__ZN9Quillfern3GTE28gte_nclip_precise_invalidateEv();
}
void __wrap_pgxp_checkpoint_rollback(void) {
    ++wrapped().pgxp_rollbacks;
    __real_pgxp_checkpoint_rollback();
}

}
