// Host fibers on ucontext. Guest threads in the fiber mode each run on one; switches are
// cooperative and only happen through psx_fiber_switch.
#include "core/psx_fiber.h"

#include <cstdint>
#include <cstdlib>
#include <ucontext.h>

struct PsxFiber {
    ucontext_t context;
    void *stack;
    u32 stack_bytes;
    void (*entry)(void *);
    void *argument;
};

static PsxFiber *s_current = nullptr;
static PsxFiber *s_main = nullptr;

PsxFiber *psx_fiber_convert_thread(void)
{
    if (!s_main) {
        s_main = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
        if (!s_main)
            return nullptr;
        s_current = s_main;
    }
    return s_current;
}

PsxFiber *psx_fiber_current(void) { return s_current; }

// makecontext passes int arguments only: the fiber pointer travels as two 32-bit halves.
static void fiber_trampoline(unsigned int lo, unsigned int hi)
{
    auto *fiber = reinterpret_cast<PsxFiber *>((static_cast<uintptr_t>(hi) << 32) | lo);
    fiber->entry(fiber->argument);
    std::abort();
}

// Kept out of line: getcontext returns twice, and nothing of the caller's frame may be cached
// across it.
static __attribute__((noinline)) int capture_context(ucontext_t *context) { return getcontext(context); }

PsxFiber *psx_fiber_create(u32 stack_bytes, void (*entry)(void *), void *argument)
{
    if (stack_bytes < PSX_FIBER_MIN_STACK)
        stack_bytes = PSX_FIBER_MIN_STACK;
    auto *fiber = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
    if (!fiber)
        return nullptr;
    fiber->stack = std::malloc(stack_bytes);
    if (!fiber->stack || capture_context(&fiber->context) != 0) {
        std::free(fiber->stack);
        std::free(fiber);
        return nullptr;
    }
    fiber->stack_bytes = stack_bytes;
    fiber->entry = entry;
    fiber->argument = argument;
    fiber->context.uc_stack.ss_sp = fiber->stack;
    fiber->context.uc_stack.ss_size = stack_bytes;
    fiber->context.uc_link = nullptr;
    const auto bits = reinterpret_cast<uintptr_t>(fiber);
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(fiber_trampoline), 2,
                static_cast<unsigned int>(bits & 0xFFFFFFFFu), static_cast<unsigned int>(bits >> 32));
    return fiber;
}

void psx_fiber_switch(PsxFiber *fiber)
{
    if (!fiber || fiber == s_current)
        return;
    if (!s_current)
        psx_fiber_convert_thread();
    PsxFiber *previous = s_current;
    s_current = fiber;
    swapcontext(&previous->context, &fiber->context);
}

void psx_fiber_destroy(PsxFiber *fiber)
{
    if (!fiber)
        return;
    std::free(fiber->stack);
    std::free(fiber);
}

u32 psx_fiber_stack_bytes(const PsxFiber *fiber) { return fiber ? fiber->stack_bytes : 0; }
