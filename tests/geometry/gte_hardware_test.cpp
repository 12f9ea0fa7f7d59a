// Replays the register and command cases recorded on a real console through the MTC2/CTC2 and
// MFC2/CFC2 paths and requires every register to read back as the console's did.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/gte.h"

namespace {

// Indices 0 to 31 of both arrays are data registers and 32 to 63 are control registers. A register
// the log doesn't list stays 0, in the input as in the expectation.
struct HardwareCase {
    std::string section;  // "RTPS", ..., or "registers" for the cases that run no command
    int number = 0;
    u32 input[64] = {};
    bool has_command = false;
    u32 command = 0;
    u32 expected[64] = {};
};

std::string fixture_path() { return PSX_TEST_FIXTURES_DIR "/gte-hw/gte_fuzz_hw.log"; }

// Returns false for a line of the other direction, one of another shape, or an index of 64 or
// more, and writes to regs only after all three checks. The scan starts after the direction
// character.
bool parse_register_line(const std::string &line, char direction, u32 *regs) {
    if (line.size() < 4 || line[0] != direction) return false;
    unsigned index = 0, value = 0;
    if (std::sscanf(line.c_str() + 1, " r[%u] = 0x%x", &index, &value) != 2 || index >= 64) return false;
    regs[index] = value;
    return true;
}

// Rebuilds the command from its printed fields: op 0x01 with sf=1, lm=1 and the rest 0 gives 0x01
// | 1 << 19 | 1 << 10 = 0x80401. The name is scanned but not used. A line that doesn't yield all
// seven fields gives ~0u, which the replay test rejects.
u32 command_word(const std::string &line) {
    unsigned op = 0, sf = 0, lm = 0, tx = 0, vx = 0, mx = 0;
    char name[16] = {};
    if (std::sscanf(line.c_str(), "GTE 0x%x %15s (sf=%u, lm=%u, tx=%u, vx=%u, mx=%u)", &op, name, &sf, &lm, &tx,
                    &vx, &mx) != 7)
        return ~0u;
    return op | sf << 19 | mx << 17 | vx << 15 | tx << 13 | lm << 10;
}

// The log is read once, on the first call, and later calls share the result. If it can't be opened
// the vector is empty, which the count checks of both tests report.
const std::vector<HardwareCase> &hardware_cases() {
    static const std::vector<HardwareCase> cases = [] {
        std::vector<HardwareCase> out;
        std::ifstream in(fixture_path());
        std::string line, section;
        while (std::getline(in, line)) {
            if (line.rfind("--------------", 0) == 0) {
                // The header's words from "GTE" on are split at blanks: the second is skipped and
                // the third names the section for the cases that follow.
                std::istringstream words(line.substr(line.find("GTE")));
                std::string gte, op, name;
                words >> gte >> op >> name;
                section = name == "---" ? "registers" : name;
            } else if (line.rfind("Test ", 0) == 0) {
                out.emplace_back();
                out.back().section = section;
                out.back().number = std::atoi(line.c_str() + 5);
            } else if (!out.empty() && line.rfind("GTE ", 0) == 0) {
                out.back().has_command = true;
                out.back().command = command_word(line);
            } else if (!out.empty()) {
                // The second parse runs only when the first doesn't match, and a line that fits
                // neither is ignored.
                parse_register_line(line, '>', out.back().input) ||
                    parse_register_line(line, '<', out.back().expected);
            }
        }
        return out;
    }();
    return cases;
}

std::string hex(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08x", v);
    return buf;
}

class GteHardwareCases : public ::testing::TestWithParam<const char *> {};

TEST_P(GteHardwareCases, EveryRegisterMatchesTheConsole) {
    const std::string section = GetParam();
    int replayed = 0;
    for (const HardwareCase &hw : hardware_cases()) {
        if (hw.section != section) continue;
        ++replayed;
        ASSERT_EQ(hw.has_command, section != "registers") << "case " << hw.number;
        // A case without a command keeps command 0, so it passes this check too.
        ASSERT_NE(hw.command, ~0u) << "unreadable command line in case " << hw.number;

        // A zeroed CPU per case keeps results from leaking into the next one. Registers are
        // written in ascending order, which matters because a GTE write to data register 15 pushes
        // the screen FIFO.
        CPUState cpu{};
        for (u32 i = 0; i < 64; ++i) {
            if (i < 32) gte_write_data(&cpu, i, hw.input[i]);
            else gte_write_ctrl(&cpu, i - 32, hw.input[i]);
        }
        if (hw.has_command) gte_execute(&cpu, hw.command);
        for (u32 i = 0; i < 64; ++i) {
            const u32 got = i < 32 ? gte_read_data(&cpu, i) : gte_read_ctrl(&cpu, i - 32);
            EXPECT_EQ(hex(got), hex(hw.expected[i]))
                << section << " case " << hw.number << " (command " << hex(hw.command) << "), r[" << i << "]";
        }
    }
    // Without this count, a section name missing from the log would pass with nothing replayed.
    EXPECT_EQ(replayed, 25) << "cases of " << section << " in " << fixture_path();
}

// Each name has to equal a section name of the log exactly. It also becomes the test's suffix,
// where only letters, digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Console, GteHardwareCases,
                         ::testing::Values("registers", "RTPS", "NCLIP", "OP", "DPCS", "INTPL", "MVMVA", "NCDS",
                                           "CDP", "NCDT", "NCCS", "CC", "NCS", "NCT", "SQR", "DCPL", "DPCT",
                                           "AVSZ3", "AVSZ4", "RTPT", "GPF", "GPL", "NCCT"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// 23 sections of 25 cases make 575, so this also catches cases filed under a section that no
// instantiation replays.
TEST(GteHardwareFixture, HoldsAllCases) { EXPECT_EQ(hardware_cases().size(), 575u); }

}  // namespace
