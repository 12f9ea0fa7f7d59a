// What one present costs in policy arithmetic: each call must stay far below a microsecond.
#include <benchmark/benchmark.h>

#include "passes/frame_gen.h"
#include "passes/frame_interpolation.h"
#include "passes/render_pass.h"
#include "passes/stereo_shedding.h"

namespace {

// The clock is simulated: each iteration moves it on by a sixtieth of a second, so the estimate
// and the ceiling are asked for at a new time on every call. The model gets its one cost sample
// before the loop, so feeding it is not timed.
void BM_FrameGenPlan(benchmark::State &state)
{
    FgCostModel cost;
    fg_cost_init(&cost, 2.0, 16.0);
    fg_cost_add(&cost, 0.003, 0.01);
    FgCeiling ceiling;
    fg_ceiling_init(&ceiling, 15, 2.0);
    double now = 0;
    for (auto _ : state) {
        now += 1.0 / 60;
        const double estimate = fg_cost_estimate(&cost, now, 0.01);
        const int frames = fg_plan(fg_ceiling_get(&ceiling, now), 1.0 / 60, 144, 0.004, estimate, 0.85);
        benchmark::DoNotOptimize(frames);
    }
}
BENCHMARK(BM_FrameGenPlan);

void BM_RenderPassPlanPhases(benchmark::State &state)
{
    // 64 candidates looked at, spread to 16 picks.
    const RenderPassPlanInput input{0.5, 1.0, 0.0, 100.0, 3.0, 1000.0, 16};
    // One array serves every iteration; handing it to DoNotOptimize keeps the planner's writes
    // from being dropped as unused.
    u32 phases[RENDER_PASS_MAX_PHASES];
    for (auto _ : state) {
        u32 wanted = 0;
        benchmark::DoNotOptimize(render_pass_plan_phases(&input, phases, &wanted));
        benchmark::DoNotOptimize(phases);
    }
}
BENCHMARK(BM_RenderPassPlanPhases);

void BM_StereoShouldShed(benchmark::State &state)
{
    StereoShedPolicy policy;
    stereo_shed_policy_init(&policy);
    stereo_shed_policy_set_budget(&policy, 10);
    u64 now = 0;
    for (auto _ : state) {
        now += 16;
        // A pair is noted only when the policy does not shed, so an iteration costs one policy
        // call or two.
        if (!stereo_shed_policy_should_shed(&policy, now)) stereo_shed_policy_note_pair(&policy, now, 1, 12);
        benchmark::DoNotOptimize(policy.streak);
    }
}
BENCHMARK(BM_StereoShouldShed);

void BM_InterpolationScheduleNext(benchmark::State &state)
{
    FrameInterpolationSchedule sched{};
    u64 now = 0;
    for (auto _ : state) {
        u64 when = 0;
        float fraction = 0;
        // When the schedule has nothing to hand out, the same iteration begins a new one, so the
        // timing mixes both calls; the step of 16667 is 1000000 / 60 rounded.
        if (!frame_interpolation_schedule_next(&sched, now, &when, &fraction)) {
            now += 16667;
            frame_interpolation_schedule_begin(&sched, now, 1000000, 60, 144, nullptr);
        }
        benchmark::DoNotOptimize(when);
        benchmark::DoNotOptimize(fraction);
    }
}
BENCHMARK(BM_InterpolationScheduleNext);

} // namespace

BENCHMARK_MAIN();
