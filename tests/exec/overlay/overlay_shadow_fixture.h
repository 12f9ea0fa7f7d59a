// Test helper for the shadow comparison: four small guest routines in RAM with their compiled
// twins (tests/exec/overlays/overlay_shadow.c) admitted as candidates, and seams the test binary
// links in by wrapping: the in-exception query, the interpreter's dispatch and the dispatcher
// that continues a native replay.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <initializer_list>

#include "core/psx_icache.h"
#include "exec/overlay_shadow.h"
#include "overlay_loader_fixture.h"

namespace shadowtest {

using namespace overlaytest;

// Guest routines (three words each) and their twins.
constexpr u32 kAdd = 0x80100000u;      // addu v0, a0, a1; jr ra; nop -- twin right (perturbable)
constexpr u32 kWrongV0 = 0x80100100u;  // addu v0, a0, a1; jr ra; nop -- twin leaves v0 one too big
constexpr u32 kStore = 0x80100200u;    // sw a1, 0(a0); jr ra; nop    -- twin stores a1 ^ 1
constexpr u32 kHook = 0x80100300u;     // addu v0, a0, a1; jr ra; nop -- twin calls the test's hook
constexpr u32 kRoutineLen = 12;
constexpr u32 kReturn = 0x80180000u;   // ra of every call
constexpr u32 kData = 0x80190000u;     // where kStore stores

constexpr u32 kAddu = 0x00851021u;
constexpr u32 kJrRa = 0x03E00008u;
constexpr u32 kSwA1A0 = 0xAC850000u;

// The seams (defined in overlay_shadow_test.cpp).
struct Seams {
    int force_in_exception = 0;
    // Called by the wrapped interpreter dispatch after the real one (when set).
    void (*after_interp)() = nullptr;
    // When set, psx_dispatch_call leaves the PC at its target (a replay that never returns).
    int dispatch_loops = 0;
    u64 dispatch_calls = 0;
};
Seams &seams();

// An escape as guest code makes it: the fix-up, then the longjmp to where the test started.
extern std::jmp_buf g_escape_to;
[[noreturn]] void escape_now();

class ShadowTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        seams() = Seams{};
        psx_icache_reset(); // every test starts with a cold instruction cache
        put_words(kAdd, {kAddu, kJrRa, 0});
        put_words(kWrongV0, {kAddu, kJrRa, 0});
        put_words(kStore, {kSwA1A0, kJrRa, 0});
        put_words(kHook, {kAddu, kJrRa, 0});
        lib = place(OVERLAY_SHADOW_SO, gcc("80100000_00000001.so"), functions());
        before_start();
        start_loader();
        start_msg = overlay_loader_last_msg();
        ASSERT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 4);
        *var<int>("test_perturb_count") = 0;
        *var<u32>("test_extra_cycles") = 0;
        *var<void (*)(CPUState *)>("test_hook") = nullptr;
        *var<int>("test_calls") = 0;
        overlay_loader_set_diff_mode(1);
    }
    void TearDown() override
    {
        seams() = Seams{};
        LoaderTest::TearDown();
    }

    // The manifest of the twins' library, and what happens just before the loader starts.
    virtual std::vector<Function> functions() const { return {fn(kAdd), fn(kWrongV0), fn(kStore), fn(kHook)}; }
    virtual void before_start() {}

    static Function fn(u32 entry) { return Function{entry, {{entry, kRoutineLen}}}; }
    static void put_words(u32 at, std::initializer_list<u32> words)
    {
        u8 *ram = memory_get_ram_ptr();
        u32 offset = at & 0x1FFFFFu;
        for (u32 w : words) {
            std::memcpy(ram + offset, &w, 4);
            offset += 4;
        }
    }
    template <typename T> T *var(const char *name) { return symbol_of<T>(lib, name); }

    // A call of target with a0, a1 from a caller returning to kReturn.
    int call(u32 target, u32 a0 = 0x1000, u32 a1 = 0x234)
    {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[31] = kReturn;
        cpu.pc = 0;
        return overlay_loader_dispatch(&cpu, target);
    }
    static int candidate_of(u32 entry) { return int((entry - kAdd) >> 8); }
    static OverlayShadowCounters counters()
    {
        OverlayShadowCounters c;
        overlay_shadow_counters(&c);
        return c;
    }
    static OverlayShadowRecord record(int i)
    {
        OverlayShadowRecord r{};
        EXPECT_TRUE(overlay_shadow_record_at(i, &r)) << "no record " << i;
        return r;
    }

    std::string lib;
    std::string start_msg; // the loader's last message once start-up ended
};

} // namespace shadowtest
