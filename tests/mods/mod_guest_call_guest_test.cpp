// Guest calls from a plug-in callback on a real guest (tests/guest/mod_services.c) run by the
// guest runner: the entry hook of services_point calls the program's own functions with their time
// charged, uncharged within and past a budget, and through a second hook, uncharged inside an
// uncharged call.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interrupt_delivery.h"
#include "core/psx_cycles.h"
#include "mods/mod_guest_services.h"
#include "tests/mods/runtime_fixture.h"
#include "tests/support/guest_layout.h"
#include "tests/support/guest_run.h"

namespace {

using namespace runtime_test;

constexpr u32 kLayoutMagic = 0x56524553u;
// Rounds of spin that take the guest well past the cycle counter's service horizon (0x4000), where
// a frozen clock checks its budget.
constexpr u32 kLongSpin = 5000;

// The environment variable moves the guest programs elsewhere. Unset and empty both fall back to
// the directory fixed at build time.
std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir && dir[0] ? dir : PSX_MODS_GUEST_DIR;
}

// The fields stand in the order of the six words read from the program; SetUp fills them by
// position.
struct Layout {
    u32 add4, spin, services_point, nested_point, nested_outer, return_pad;
};
Layout g_layout;

// Holds nothing but 32-bit words, so it has no padding and can be compared byte by byte.
struct CpuView {
    u32 gpr[32];
    u32 pc, hi, lo;
};

CpuView view_of(const CPUState *cpu)
{
    CpuView view;
    std::memcpy(view.gpr, cpu->gpr, sizeof view.gpr);
    view.pc = cpu->pc;
    view.hi = cpu->hi;
    view.lo = cpu->lo;
    return view;
}

bool same(const CpuView &a, const CpuView &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the callbacks saw, read by the tests afterwards.
struct Seen {
    // Where a test expects 0, the field starts at another value, such as -1 or 99, so that a call
    // which never ran cannot pass.
    int hooks = 0;
    u32 sum = 0;
    bool registers_kept = false;
    bool spin_registers_kept = false;
    u64 free_before = 0, free_after = 0;
    u32 free_v0 = 0;
    int free_charged = -1;
    u64 free_counted = 0;
    u64 over_before = 0, over_after = 0;
    int over_charged = -1;
    u64 over_counted = 0;
    u32 outer_v0 = 0;
    int outer_charged = -1;
    u32 inner_v0 = 0;
    int inner_charged = -1;
    u64 inner_counted = 99;
    int depth_inside = 0;
    int depth_after = -1;
};
Seen g_seen;

u32 call(CPUState *cpu, u32 function, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
{
    return psx_mod_call_guest(cpu, function, g_layout.return_pad, a0, a1, a2, a3);
}

// Runs at the entry of services_point, in the middle of the guest program, and makes four kinds of
// call one after the other. The checks wait until the guest has returned.
void services_hook(CPUState *cpu, u32)
{
    ++g_seen.hooks;
    // Two different known values, so that a lost or swapped HI and LO would show in the
    // comparison.
    cpu->hi = 0x13572468u;
    cpu->lo = 0x24681357u;
    const CpuView before = view_of(cpu);
    // Each argument fills its own decimal digit: 1000 + 200 + 30 + 4 = 1234, so a missing or
    // repeated one can be read off the sum.
    g_seen.sum = call(cpu, g_layout.add4, 1000, 200, 30, 4);
    g_seen.registers_kept = same(before, view_of(cpu));
    call(cpu, g_layout.spin, 50);
    g_seen.spin_registers_kept = same(before, view_of(cpu));

    g_seen.free_before = psx_get_cycle_count();
    // A budget of 0 means no limit: the clock stands still however long spin runs, while the last
    // output still tells what the call used.
    g_seen.free_v0 = psx_mod_call_guest_uncharged_counted(cpu, g_layout.spin, g_layout.return_pad, kLongSpin, 0, 0, 0, 0,
                                                          &g_seen.free_charged, &g_seen.free_counted);
    g_seen.free_after = psx_get_cycle_count();

    g_seen.over_before = psx_get_cycle_count();
    // The same work with a budget of 200, which it is bound to pass, so this time the cycles must
    // be charged.
    psx_mod_call_guest_uncharged_counted(cpu, g_layout.spin, g_layout.return_pad, kLongSpin, 0, 0, 0, 200,
                                         &g_seen.over_charged, &g_seen.over_counted);
    g_seen.over_after = psx_get_cycle_count();

    // nested_outer reaches nested_point, whose own hook then makes a second uncharged call inside
    // this one.
    g_seen.outer_v0 = psx_mod_call_guest_uncharged(cpu, g_layout.nested_outer, g_layout.return_pad, 0, 0, 0, 0, 0,
                                                   &g_seen.outer_charged);
    g_seen.depth_after = psx_snapshot_host_call_depth();
}

// Entered while the outer call is still running, so the depth is read here; services_hook reads it
// again after the return.
void nested_hook(CPUState *cpu, u32)
{
    g_seen.depth_inside = psx_snapshot_host_call_depth();
    g_seen.inner_v0 = psx_mod_call_guest_uncharged_counted(cpu, g_layout.add4, g_layout.return_pad, 1, 2, 3, 4, 0,
                                                           &g_seen.inner_charged, &g_seen.inner_counted);
}

class GuestCalls : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        options_.exe_path = guest_dir() + "/mod_services.exe";
        options_.frame_limit = 600;
        // The addresses are read from the program file before it runs, because the hooks must be
        // registered on them first.
        const std::vector<u32> layout = testsupport::read_guest_layout(options_.exe_path, kLayoutMagic, 6);
        ASSERT_EQ(layout.size(), 6u);
        g_layout = Layout{layout[0], layout[1], layout[2], layout[3], layout[4], layout[5]};
        g_seen = Seen();
    }

    std::string run()
    {
        const auto [result, tty] = testsupport::run_guest_printing(options_);
        EXPECT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
        return tty;
    }

    QuillfernV4::GuestRunOptions options_;
};

TEST_F(GuestCalls, APlugInCallsGuestFunctionsChargedAndUncharged)
{
    ASSERT_EQ(psx_mod_register_function_entry_plugin("services.test", g_layout.services_point, services_hook), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("services.test", g_layout.nested_point, nested_hook), 1);
    install_plan({plugin("services.test")});
    // Registration, plan and activation all have to be complete before the guest starts, since
    // services_point is entered only once.
    mod_runtime_activate_plugins();
    const std::string tty = run();
    EXPECT_NE(tty.find("tty: after 10\n"), std::string::npos) << "the program goes on as before: " << tty;
    ASSERT_EQ(g_seen.hooks, 1);

    EXPECT_EQ(g_seen.sum, 1234u);
    EXPECT_TRUE(g_seen.registers_kept) << "every register, PC, HI and LO, v0 included";
    EXPECT_TRUE(g_seen.spin_registers_kept);

    EXPECT_EQ(g_seen.free_charged, 0);
    EXPECT_EQ(g_seen.free_after, g_seen.free_before) << "no budget: the cycle counter is where it was";
    EXPECT_GT(g_seen.free_counted, 0x4000u) << "the count is what the call used";
    // The sum of 0 to 4999 is 12,497,500. Times 5000 that is 62,487,500,000, which wraps to
    // 2,357,957,856 in 32 bits; the halving happens before anything overflows.
    EXPECT_EQ(g_seen.free_v0, static_cast<u32>(kLongSpin * (kLongSpin * (kLongSpin - 1) / 2)));

    EXPECT_EQ(g_seen.over_charged, 1) << "past a budget of 200";
    EXPECT_GT(g_seen.over_counted, 200u);
    EXPECT_GT(g_seen.over_after - g_seen.over_before, 0x4000u) << "the cycles stay counted";

    EXPECT_EQ(g_seen.outer_v0, 7u);
    EXPECT_EQ(g_seen.outer_charged, 0);
    EXPECT_EQ(g_seen.inner_v0, 10u);
    EXPECT_EQ(g_seen.inner_charged, 0) << "inside an uncharged call";
    // The clock is already frozen by the outer call, so the inner one has no count of its own to
    // report.
    EXPECT_EQ(g_seen.inner_counted, 0u);
    EXPECT_GT(g_seen.depth_inside, 0) << "no snapshot while host code sits inside guest code";
    EXPECT_EQ(g_seen.depth_after, 0);
}

} // namespace
