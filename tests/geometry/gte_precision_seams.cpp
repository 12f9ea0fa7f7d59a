// The entry points the precision tests watch, wrapped at link time (-Wl,--wrap): each call is
// counted and passed on.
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
void __wrap_pgxp_checkpoint_rollback(void) {
    ++wrapped().pgxp_rollbacks;
    __real_pgxp_checkpoint_rollback();
}

}
