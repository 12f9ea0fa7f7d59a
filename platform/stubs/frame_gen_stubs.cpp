// Stand-ins for frame generation's own services until they are built: the arithmetic answers 0 (no
// slots, no plan, no phase), the breaker stays closed, the camera fit fails, the lists and the
// generator do nothing, and the method is re-rendering.
#include "passes/frame_gen.h"

u32 fg_hash(u32, const u32 *, u32) { return 0; }
int fg_slots(double, double) { return 0; }
double fg_plan_hz(double, double) { return 0.0; }
int fg_plan(int, double, double, double, double, double) { return 0; }
double fg_step_s(int, double, double) { return 0.0; }
u64 fg_next_due(u64, u64, u64) { return 0; }
double fg_clock_phase(u64, u64, u64) { return 0.0; }
void fg_breaker_init(FgBreaker *, double, double, double) {}
void fg_breaker_trip(FgBreaker *, const char *, double) {}
int fg_breaker_open(const FgBreaker *, double) { return 0; }
void fg_cost_init(FgCostModel *, double, double) {}
void fg_cost_cold(FgCostModel *, int) {}
void fg_cost_add(FgCostModel *, double, double) {}
double fg_cost_estimate(FgCostModel *, double, double) { return 0.0; }
void fg_ceiling_init(FgCeiling *, int, double) {}
void fg_ceiling_trip(FgCeiling *, int, double) {}
int fg_ceiling_get(FgCeiling *, double) { return 0; }
int fg_pace_note(FgPace *, double, double, double) { return 0; }

void fg_prims_reset(FgPrimList *) {}
void fg_cam_defaults(FgCamParams *) {}
int fg_cam_fit(const FgPrimList *, const FgPrimList *, const FgCamParams *, FgCamFit *, FgVertPlace *) { return 0; }
void fg_cam_place(const FgPrimList *, FgCamFit *, const FgVertPlace *, float *, float *, float *, float) {}

void fg_rotate(void) {}
void fg_invalidate(void) {}
void fg_trip(const char *) {}
void fg_present_real(void) {}
void fg_generate_timed(double) {}
void fg_surfaces_ensure(int) {}

int gl_renderer_frame_generation_method(void) { return 0; }
