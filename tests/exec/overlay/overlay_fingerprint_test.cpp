// Register fingerprints of overlay calls: the switch, the register CRC, the ring and its file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/psx_cycles.h"
#include "exec/dirty_ram_dispatch.h"
#include "overlay_shadow_fixture.h"

namespace {

using namespace shadowtest;

// Opens in binary mode, so the comparison is byte for byte. A file that cannot be opened gives an
// empty string, which fails the exact comparisons instead of stopping the test.
std::string read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The CRC of r1..r31, HI, LO as little-endian bytes, by the reference CRC-32.
u32 reference_regs_crc(const u32 *regs34)
{
    // Register r1 starts at byte 0, because r0 is skipped; HI (index 32) lands at byte 124 and LO
    // (index 33) at 128, for 132 bytes in all.
    u8 bytes[33 * 4];
    for (int i = 1; i < 34; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[(i - 1) * 4 + b] = u8(regs34[i] >> (8 * b));
    return reference_crc32(bytes, sizeof bytes);
}

// Fixes the 34-word order the other helpers rely on: r0 to r31, then HI at 32 and LO at 33. The
// caller's array must have room for all of them.
void regs_of(const CPUState &cpu, u32 *out)
{
    for (int i = 0; i < 32; ++i)
        out[i] = cpu.gpr[i];
    out[32] = cpu.hi;
    out[33] = cpu.lo;
}

// Builds the expected record without the code under test, taking its CRCs from the reference
// routine. The register lists include r0, although the CRCs leave it out.
std::string record_text(u64 seq, u64 cycle, u32 addr, const u32 *in, const u32 *out, int native)
{
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
                  "\"in_regs\":[",
                  (unsigned long long)seq, (unsigned long long)cycle, addr, reference_regs_crc(in),
                  reference_regs_crc(out), native);
    std::string text = head;
    auto regs = [&text](const u32 *r) {
        for (int i = 0; i < 34; ++i) {
            // The longest item, a comma and a quoted 0x value, is 13 characters plus the
            // terminator.
            char v[16];
            std::snprintf(v, sizeof v, "%s\"0x%08X\"", i ? "," : "", r[i]);
            text += v;
        }
    };
    regs(in);
    text += "],\"out_regs\":[";
    regs(out);
    text += "]}";
    return text;
}

class Fingerprints : public ShadowTest {
protected:
    // The switch is read only once, so it has to be set before the loader starts.
    void before_start() override { setenv("PSX_OVERLAY_FP_LOG", "1", 1); }
    void SetUp() override
    {
        ShadowTest::SetUp();
        // Turns the comparison off, so a call simply runs and is logged.
        overlay_loader_set_diff_mode(0);
    }
    void TearDown() override
    {
        unsetenv("PSX_OVERLAY_FP_LOG");
        std::remove(kFile);
        ShadowTest::TearDown();
    }
    static constexpr const char *kFile = "fingerprints.json";
};

TEST_F(Fingerprints, FreshRunWritesAnEmptyArray)
{
    // The test does not close the stream and reads the file back at once, so the writer must have
    // flushed everything by the time it returns.
    EXPECT_EQ(overlay_loader_write_fp_file(std::fopen(kFile, "w")), 0);
    EXPECT_EQ(read_file(kFile), "[]\n");
}

TEST_F(Fingerprints, CallsAreWrittenOldestFirstInTheExactFormat)
{
    EXPECT_EQ(overlay_fp_enabled(), 1);
    cpu.hi = 0x11111111u;
    cpu.lo = 0x22222222u;
    cpu.gpr[4] = 0x1000;
    cpu.gpr[5] = 0x234;
    cpu.gpr[31] = kReturn;
    u32 in1[34], out1[34], in2[34], out2[34];
    regs_of(cpu, in1);
    ASSERT_EQ(overlay_loader_call_native(&cpu, kAdd), 1); // native
    // Taken straight after the call, because a record carries the cycle count at the end of its
    // call, not at the start.
    const u64 cycle1 = psx_get_cycle_count();
    regs_of(cpu, out1);
    EXPECT_EQ(out1[2], 0x1234u);

    // With native execution off the same kind of call is interpreted. It must still be logged,
    // with native 0, and the sequence goes on from the first record.
    overlay_loader_set_native_exec(0);
    cpu.gpr[5] = 0x300;
    cpu.pc = 0;
    regs_of(cpu, in2);
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kWrongV0, kReturn), 1); // interpreted
    const u64 cycle2 = psx_get_cycle_count();
    regs_of(cpu, out2);
    EXPECT_EQ(out2[2], 0x1300u);

    EXPECT_EQ(overlay_loader_write_fp_file(std::fopen(kFile, "w")), 2);
    EXPECT_EQ(read_file(kFile), "[" + record_text(0, cycle1, 0x00100000u, in1, out1, 1) + ",\n" +
                                    record_text(1, cycle2, 0x00100100u, in2, out2, 0) + "]\n");
}

TEST_F(Fingerprints, RingKeepsTheLast65536Records)
{
    OverlayRegsSnapshot in;
    overlay_regs_snap(&in, &cpu);
    // Two more than the ring holds: 65538 calls are numbered 0 to 65537, so 0 and 1 are
    // overwritten and the file runs from 2 to 65537.
    const u32 total = OVERLAY_FP_RING + 2;
    for (u32 i = 0; i < total; ++i) {
        cpu.gpr[2] = i;
        overlay_fp_log(0x80000000u | (i * 4), &in, &cpu, int(i & 1));
    }
    EXPECT_EQ(overlay_loader_write_fp_file(std::fopen(kFile, "w")), int(OVERLAY_FP_RING));
    const std::string text = read_file(kFile);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("[{\"seq\":2,", 0), 0u);
    EXPECT_NE(text.find(",\n{\"seq\":65537,\"cycle\":"), std::string::npos);
    EXPECT_EQ(text.find("{\"seq\":1,"), std::string::npos);
    size_t records = 0;
    for (size_t at = text.find("{\"seq\":"); at != std::string::npos; at = text.find("{\"seq\":", at + 1))
        ++records;
    EXPECT_EQ(records, size_t(OVERLAY_FP_RING));
    EXPECT_EQ(text.substr(text.size() - 4), "]}]\n");
}

TEST_F(Fingerprints, NoFileOrAFailedWriteIsMinusOne)
{
    EXPECT_EQ(overlay_loader_write_fp_file(nullptr), -1);
    // On Linux this device opens normally but refuses written data. The short text may sit in the
    // stream's buffer until it is flushed, so the writer must check the flush as well as the
    // writes.
    EXPECT_EQ(overlay_loader_write_fp_file(std::fopen("/dev/full", "w")), -1);
}

TEST_F(Fingerprints, RegisterCrcCoversR1ToLoAndNotR0)
{
    // Gives each register a different value, so one that is left out or swapped changes the CRC.
    for (int i = 0; i < 32; ++i)
        cpu.gpr[i] = 0x01010101u * u32(i);
    cpu.hi = 0xCAFEBABEu;
    cpu.lo = 0x0BADF00Du;
    u32 regs[34];
    regs_of(cpu, regs);
    const u32 crc = overlay_regs_crc(&cpu);
    EXPECT_EQ(crc, reference_regs_crc(regs));
    cpu.gpr[0] = 0xFFFFFFFFu;
    EXPECT_EQ(overlay_regs_crc(&cpu), crc);
    // A CRC-32 changes with any single flipped bit, so this shows that LO, the last word, is
    // covered.
    cpu.lo ^= 1;
    EXPECT_NE(overlay_regs_crc(&cpu), crc);
    // All zero: the CRC-32 of 132 zero bytes (zlib.crc32(bytes(132))).
    CPUState zero{};
    EXPECT_EQ(overlay_regs_crc(&zero), 0xC589851Eu);
}

struct SwitchCase {
    const char *value; // null: unset
    int on;
};

class FingerprintSwitch : public ShadowTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    void before_start() override
    {
        if (GetParam().value != nullptr)
            setenv("PSX_OVERLAY_FP_LOG", GetParam().value, 1);
    }
    void TearDown() override
    {
        unsetenv("PSX_OVERLAY_FP_LOG");
        ShadowTest::TearDown();
    }
};

TEST_P(FingerprintSwitch, IsReadOnce)
{
    EXPECT_EQ(overlay_fp_enabled(), GetParam().on);
    // Sets the opposite of the tested value; the unchanged answer below shows that the first
    // reading was kept.
    setenv("PSX_OVERLAY_FP_LOG", GetParam().on ? "0" : "1", 1);
    EXPECT_EQ(overlay_fp_enabled(), GetParam().on);
}

// The last case shows that "00" is off like "0", while "yes" is on, so the switch is not a plain
// comparison with "0" or "1".
INSTANTIATE_TEST_SUITE_P(Values, FingerprintSwitch,
                         ::testing::Values(SwitchCase{nullptr, 0}, SwitchCase{"", 0}, SwitchCase{"0", 0},
                                           SwitchCase{"1", 1}, SwitchCase{"yes", 1}, SwitchCase{"00", 0}));

} // namespace
