// The post-load stall probe driven VBlank by VBlank, with GP0 words written through the bus: which
// VBlanks print, the stall report and its PC tables, and the keys of the VBlank line.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/debug_words.h"
#include "core/memory.h"
#include "debug/post_load_probe.h"

namespace {

// Feeds the probe spans of VBlanks through run(), which returns what it wrote to standard error as
// lines, and picks those out by prefix or VBlank number. A stall here is a VBlank with no GP0 word
// before it. The probe keeps its own count, so consecutive run() calls continue one sequence, and
// the fixture disarms it around each test.
constexpr u32 kGp0 = 0x1F801810u;

class PostLoadProbe : public ::testing::Test {
protected:
    void SetUp() override { post_load_probe_disarm(); }
    void TearDown() override
    {
        post_load_probe_disarm();
        g_debug_current_func_addr = 0;
    }
    static void arm()
    {
        // Arming prints at once, so the capture starts before it. It must also end here:
        // googletest allows one standard error capture at a time, and run() opens its own.
        testing::internal::CaptureStderr();
        post_load_probe_arm();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    }
    // Runs VBlanks first..last (1-based); a VBlank for which stalled() holds gets no GP0 write, and
    // func(v) is the current function during it. Returns standard error's lines.
    template <class Stalled, class Func> static std::vector<std::string> run(int first, int last, Stalled stalled, Func func)
    {
        testing::internal::CaptureStderr();
        for (int v = first; v <= last; ++v) {
            // The write and the function address must be in place before the probe hears of the
            // VBlank, or they would count towards the next one. A zero word is GP0's no-operation:
            // it draws nothing yet counts as activity.
            if (!stalled(v)) psx_write_word(kGp0, 0);
            g_debug_current_func_addr = func(v);
            post_load_probe_on_vblank(1, 0);
        }
        std::istringstream in(testing::internal::GetCapturedStderr());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

bool never(int) { return false; }
u32 no_function(int) { return 0; }

std::vector<int> vblank_indices(const std::vector<std::string> &lines)
{
    std::vector<int> out;
    // The prefix is 17 characters long and stoi stops at the colon, so "post_load_probe #45: ..."
    // gives 45. STALL_END and DONE lines have no # there and are passed over.
    for (const std::string &line : lines)
        if (line.rfind("post_load_probe #", 0) == 0) out.push_back(std::stoi(line.substr(17)));
    return out;
}

std::vector<std::string> starting(const std::vector<std::string> &lines, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST_F(PostLoadProbe, UnarmedVblanksPrintNothing)
{
    EXPECT_TRUE(run(1, 5, never, no_function).empty());
    EXPECT_EQ(post_load_probe_remaining(), 0);
}

TEST_F(PostLoadProbe, ExactlyThreeHundredVblanksFirst32ThenEvery15th)
{
    arm();
    EXPECT_EQ(post_load_probe_remaining(), 300);
    // Ten VBlanks more than the probe is armed for: DONE must still be the last line, and gp0_tot
    // stays 300 although 310 words were written.
    const std::vector<std::string> lines = run(1, 310, never, no_function);
    std::vector<int> expected;
    for (int i = 1; i <= 32; ++i) expected.push_back(i);
    for (int i = 45; i <= 300; i += 15) expected.push_back(i);
    EXPECT_EQ(vblank_indices(lines), expected);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=300");
    EXPECT_EQ(post_load_probe_remaining(), 0);
    EXPECT_TRUE(starting(lines, "post_load_probe STALL_END").empty());
}

TEST_F(PostLoadProbe, AFiveVblankStallPrintsEveryVblankAndItsEnd)
{
    arm();
    // VBlanks 40 to 44 fall between the regular prints at 32 and 45, so their lines can only come
    // from the stall. The write at 45 ends it.
    const auto stalled = [](int v) { return v >= 40 && v <= 44; };
    const std::vector<std::string> lines = run(1, 300, stalled, [](int) { return 0x80012340u; });
    const std::vector<int> indices = vblank_indices(lines);
    for (int v = 40; v <= 44; ++v) EXPECT_NE(std::find(indices.begin(), indices.end(), v), indices.end()) << v;
    const std::vector<std::string> ends = starting(lines, "post_load_probe STALL_END");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].rfind("post_load_probe STALL_END at #45 after 5 vblanks (irq_pc=0x", 0), 0u) << ends[0];
    const std::vector<std::string> tables = starting(lines, "post_load_probe stall_pcs (end):");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_NE(tables[0].find(" 0x80012340\u00D75"), std::string::npos) << tables[0];
}

TEST_F(PostLoadProbe, MoreThanEightStallPcsKeepTheFirstEight)
{
    arm();
    run(1, 99, never, no_function);
    // Eleven stalled VBlanks, 100 to 110, each with an address 4 higher, then a write at 111. The
    // eighth address is 0x80010000 + 4 * 7 = 0x8001001C; the last three find the table full.
    const std::vector<std::string> lines =
        run(100, 111, [](int v) { return v < 111; }, [](int v) { return 0x80010000u + 4u * static_cast<u32>(v - 100); });
    const std::vector<std::string> tables = starting(lines, "post_load_probe stall_pcs (end):");
    ASSERT_EQ(tables.size(), 1u);
    std::vector<std::string> pcs;
    const std::regex entry(" (0x[0-9A-F]{8})\u00D7([0-9]+)");
    for (std::sregex_iterator it(tables[0].begin(), tables[0].end(), entry), end; it != end; ++it) pcs.push_back((*it)[1]);
    EXPECT_EQ(pcs, (std::vector<std::string>{"0x80010000", "0x80010004", "0x80010008", "0x8001000C", "0x80010010",
                                             "0x80010014", "0x80010018", "0x8001001C"}));
}

TEST_F(PostLoadProbe, AStallAtTheLastVblankIsReportedAsStillStalled)
{
    arm();
    // Only 299 and 300 are stalled and no write follows, so the table comes out just before DONE,
    // with a count of 2.
    const std::vector<std::string> lines = run(1, 300, [](int v) { return v > 298; }, [](int) { return 0x80020000u; });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("post_load_probe stall_pcs (done-still-stalled): 0x80020000\u00D72", 0), 0u)
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().rfind("post_load_probe DONE: n=300 ", 0), 0u);
}

// Every key of the VBlank line once, keys inside a group named by the group.
TEST_F(PostLoadProbe, TheVblankLineCarriesEveryKeyOnce)
{
    arm();
    const std::vector<std::string> lines = run(1, 1, never, no_function);
    ASSERT_EQ(lines.size(), 1u);
    const std::string &line = lines[0];
    ASSERT_EQ(line.rfind("post_load_probe #1: ", 0), 0u);
    std::vector<std::string> keys;
    std::string group;
    // A name with an opening bracket starts a group, a closing bracket ends it, and key=value is a
    // key: "cd(pend=0 cmd=0)" yields cd.pend and cd.cmd. Only one group name is remembered, so
    // groups cannot nest.
    const std::regex token(R"(([A-Za-z0-9_]+)\(|\)|([A-Za-z0-9_]+)=([^ )]+))");
    for (std::sregex_iterator it(line.begin() + 20, line.end(), token), end; it != end; ++it) {
        const std::smatch &m = *it;
        if (m[1].matched)
            group = m[1];
        else if (m[0] == ")")
            group.clear();
        else
            keys.push_back(group.empty() ? m[2].str() : group + "." + m[2].str());
    }
    // Compared as a whole vector, so order counts too, and a missing, extra or repeated key fails.
    const std::vector<std::string> expected = {
        "live", "ra", "irq_pc", "resume", "func", "store", "idle", "unit", "disp", "turbo", "reached", "swap", "skip",
        "dirty_marks", "force", "rect_dirty", "fb", "dis", "d24", "gp0", "cd.pend", "cd.cmd", "cd.dly", "cd.read",
        "cd.rdly", "cd.xa", "cd.wait", "cd.boost", "exc", "cool", "istat", "imask", "vb.r", "vb.d", "vb.a", "tcb",
        "gp9f8", "gpA48", "dirty_blks", "dins", "dpump", "stores", "sr", "iec", "im2", "cause", "cyc", "host_ms",
        "chk.e", "chk.fsr", "chk.fn", "chk.mid", "chk.eval", "chk.irq", "ci.unit", "ci.supp", "ci.none", "ci.sr",
        "ci.deliv", "ci.enter", "adv.n", "adv.sum", "adv.max", "adv.svc", "idle_skip.n", "idle_skip.cyc", "hz.n", "hz.cyc"};
    EXPECT_EQ(keys, expected) << line;
    EXPECT_NE(line.find(" turbo=1 reached=0 "), std::string::npos);
    EXPECT_NE(line.find(" gp0=1 "), std::string::npos);
}

} // namespace
