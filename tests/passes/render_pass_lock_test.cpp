// The render-pass abort's lock check. The abort leaves the guest call's frames by longjmp, which
// runs no destructor: a lock taken through the emulation thread's wrappers and still held in such a
// frame would never be released. Debug builds assert at the jump that none is held; this binary
// compiles the transaction again without NDEBUG, so the check is in. The GL side is a fake that
// accepts every pass (the link wraps its entry points).
#ifdef NDEBUG
#error "the lock check under test exists only without NDEBUG"
#endif

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "core/memory.h"
#include "passes/emu_thread_lock.h"
#include "passes/render_pass.h"
#include "render_pass_machine.h"

extern "C" {
int __wrap_gl_renderer_pass_unavailable(void) { return 0; }
int __wrap_gl_renderer_pass_begin(int, int, int, int, int, int, int) { return 1; }
void __wrap_gl_renderer_pass_end(u32, int) {}
}

namespace {

std::mutex s_hook_mutex;
int s_depth_while_held;

int read_spu(CPUState *, void *, u32)
{
    (void)psx_read_half(0x1F801C00u);
    return 1;
}

// A hook of the guest call that takes its lock and reads a device before letting it go.
int read_spu_holding_a_lock(CPUState *cpu, void *user, u32 alpha)
{
    EmuThreadLock lock(s_hook_mutex);
    s_depth_while_held = emu_thread_lock_depth();
    return read_spu(cpu, user, alpha);
}

// The same hook done right: the lock is let go before anything can abort.
int read_spu_after_a_lock(CPUState *cpu, void *user, u32 alpha)
{
    {
        EmuThreadLock lock(s_hook_mutex);
        s_depth_while_held = emu_thread_lock_depth();
    }
    return read_spu(cpu, user, alpha);
}

int run_pass(RenderPassGuestFn fn)
{
    CPUState cpu;
    render_pass_test_boot(cpu);
    const RenderPassRequest request = {sizeof request, 0x8000, 0, 0, 320, 240};
    return render_transaction(&cpu, &request, fn, nullptr, RENDER_PASS_KIND_PASS);
}

TEST(RenderPassAbortLocks, AnAbortWithAWrapperLockHeldStopsAtTheJump)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_pass(read_spu_holding_a_lock), "Assertion .*emu_thread_lock_depth\\(\\) == 0");
}

TEST(RenderPassAbortLocks, AnAbortWithTheLockLetGoRollsBack)
{
    s_depth_while_held = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_pass(read_spu_after_a_lock), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quillfern: render pass rolled back (read from an uncheckpointed device)"), std::string::npos)
        << err;
    RenderPassStats s;
    render_pass_get_stats(&s);
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s_depth_while_held, 1) << "the wrapper counts itself";
    EXPECT_EQ(emu_thread_lock_depth(), 0);
    ASSERT_TRUE(s_hook_mutex.try_lock());
    s_hook_mutex.unlock();
}

} // namespace
