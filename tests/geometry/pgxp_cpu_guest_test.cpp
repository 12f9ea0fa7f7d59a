// A real guest (tests/guest/pgxp_cpu.c and .S) moves SXY2 through the interpreter: MFC2 to t0,
// SW to A, LW back into t1, SW to B, SH to C, a LUI/ORI constant to D and ADDIU t1 + 4 to E. The
// host writes SXY2 and seeds its shadow while the guest waits, then reads the words' shadows.
//
// Seed: SX 100, SY 50 (word 0x00320064), x = 100.5 (6586368), y = 50.25 (3293184), z 1234.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "platform/guest_runner.h"
#include "tests/guest/pgxp_cpu.h"

namespace {

// Leaves the low 21 bits of a guest address, the offset into 2 MB of RAM, so the segment bits
// never reach the host pointer.
constexpr u32 kRamMask = 0x1FFFFF;
constexpr u32 kWord = 0x00320064u;
constexpr s32 kX = 6586368;
constexpr s32 kY = 3293184;
constexpr s32 kZ = 1234;

// The words are volatile because the guest writes them too, so each check has to read RAM again.
volatile u32 *mailbox()
{
    return reinterpret_cast<volatile u32 *>(memory_get_ram_ptr() + (PGXP_CPU_MAILBOX & kRamMask));
}

u32 address_of(u32 slot) { return PGXP_CPU_MAILBOX + 4 * slot; }

struct Shadow {
    int live = 0;
    s32 value = 0, flags = 0, x = 0, y = 0;
    s16 z = 0;
};

Shadow shadow_at(u32 slot)
{
    Shadow s;
    EXPECT_EQ(pgxp_debug_shadow(0, address_of(slot), &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z), 1);
    return s;
}

// Compares the shadow's value and the RAM word with the same number, so a precise shadow left over
// from another word cannot pass.
void expect_shadow(u32 slot, s32 flags, s32 x, s32 y, s16 z, u32 value, const char *name)
{
    const Shadow s = shadow_at(slot);
    SCOPED_TRACE(name);
    EXPECT_EQ(s.live, 1);
    EXPECT_EQ(s.flags, flags);
    EXPECT_EQ(s.x, x);
    EXPECT_EQ(s.y, y);
    EXPECT_EQ(s.z, z);
    EXPECT_EQ(static_cast<u32>(s.value), value);
    EXPECT_EQ(mailbox()[slot], value) << "the guest's own word";
}

class PgxpCpuGuest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { pgxp_test_reset(); }
    void TearDown() override { pgxp_test_reset(); }
};

TEST_P(PgxpCpuGuest, ShadowsFollowTheValueThroughRegistersAndMemory)
{
    const bool cpu_mode = GetParam();
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(cpu_mode);

    const char *guest_dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(guest_dir, nullptr);
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(guest_dir) + "/pgxp_cpu.exe";
    bool seeded = false;
    // Polled while the guest runs. It does nothing until the guest raises READY, and seeded keeps
    // later calls from writing SXY2 a second time.
    options.frame_hook = [&](u64) {
        volatile u32 *box = mailbox();
        if (seeded || !box[PGXP_CPU_READY]) return;
        // The register and its shadow carry the same word and are both in place before GO is
        // written, because GO lets the guest start its moves.
        gte_write_data(debug_cpu_ptr, 14, kWord);
        pgxp_test_seed_gte_sxy(2, static_cast<s32>(kWord), kX, kY, kZ, 1);
        seeded = true;
        box[PGXP_CPU_GO] = 1;
    };
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    ASSERT_EQ(result.status, 0u) << "the host never seeded SXY2";
    ASSERT_TRUE(pgxp_active()) << "PGXP stayed on through the run";

    expect_shadow(PGXP_CPU_A, 0x07, kX, kY, kZ, kWord, "A");
    expect_shadow(PGXP_CPU_B, 0x07, kX, kY, kZ, kWord, "B");
    // SH writes 16 bits, so just x stays precise (flag 0x01). The y half and the depth are gone.
    expect_shadow(PGXP_CPU_C, 0x01, kX, 0, 0, kWord & 0xFFFF, "C: low half precise, not deep");
    // A constant has no fraction: x is the ORI half times 65536, y the LUI half, and 0x03 marks
    // both precise without depth.
    expect_shadow(PGXP_CPU_D, 0x03, PGXP_CPU_ORI << 16, PGXP_CPU_LUI << 16, 0,
                  (PGXP_CPU_LUI << 16) | PGXP_CPU_ORI, "D: exact constant");
    // In CPU mode 100.5 + 4 gives 104.5, or 6586368 + 262144 = 6848512. Otherwise the sum is right
    // but carries no precision.
    if (cpu_mode)
        expect_shadow(PGXP_CPU_E, 0x07, kX + 4 * 65536, kY, kZ, kWord + 4, "E: x + 4 in CPU mode");
    else
        expect_shadow(PGXP_CPU_E, 0x00, 0, 0, 0, kWord + 4, "E: plain outside CPU mode");
}

INSTANTIATE_TEST_SUITE_P(CpuMode, PgxpCpuGuest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "On" : "Off"; });

} // namespace
