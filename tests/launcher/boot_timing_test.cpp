// Boot-timing marks: when they are written, their format, and the switch read at the first mark.
#include <initializer_list>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "capture_fd.h"
#include "host_test_util.h"
#include "launcher/launcher_boot_timing.h"

namespace {

using entry_test::CapturedFd;
using host_test::ScopedEnv;

// Fixture for marks whose switch and clock live for the whole process. Resetting before and after
// each test keeps one test's decision from reaching the next; marks() sets the environment,
// resets, writes the labels and returns what reached standard error.
class BootTiming : public ::testing::Test {
protected:
    void SetUp() override { launcher_boot_timing_reset(); }
    void TearDown() override { launcher_boot_timing_reset(); }

    // The marks written for the labels, with the two switches as given (null: unset).
    static std::string marks(const char *psx, const char *daz, std::initializer_list<const char *> labels)
    {
        // Unset and empty are kept apart: null becomes nullopt, while "" sets an empty variable.
        ScopedEnv psx_env("PSX_LAUNCHER_BOOT_TIMING", psx ? std::optional<std::string>(psx) : std::nullopt);
        ScopedEnv daz_env("DAZ_BOOT_TIMING", daz ? std::optional<std::string>(daz) : std::nullopt);
        // Must follow the two variables, so that the first mark below reads them afresh.
        launcher_boot_timing_reset();
        CapturedFd err(2);
        for (const char *label : labels) launcher_boot_timing_mark(label);
        return err.text();
    }
};

TEST_F(BootTiming, LinesHaveTheMarkFormat)
{
    const std::string text = marks("1", nullptr, {"host:main_enter", "", nullptr});
    // The groups are the time since the previous mark, the total and the label.
    const std::regex line(R"(\[boot-timing\] \+ *([0-9]+\.[0-9]) ms  total *([0-9]+\.[0-9]) ms  (.*))");
    std::istringstream in(text);
    std::vector<std::string> labels;
    double previous_total = 0.0;
    for (std::string l; std::getline(in, l);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(l, match, line)) << l;
        // Seven characters for each number, as printf's %7.1f gives them.
        EXPECT_EQ(l.find(" ms  total "), std::string("[boot-timing] +").size() + 7) << l;
        // The total may repeat, as marks can fall within a tenth of a millisecond, but it must not
        // go back.
        EXPECT_GE(std::stod(match[2]), previous_total);
        previous_total = std::stod(match[2]);
        labels.push_back(match[3]);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"host:main_enter", "?", "?"}));
    // The first mark starts the clock, so both its numbers are exactly 0.0. rfind with position 0
    // tests for a prefix.
    EXPECT_EQ(text.rfind("[boot-timing] +    0.0 ms  total     0.0 ms  host:main_enter\n", 0), 0u) << text;
}

TEST_F(BootTiming, WhichSwitchTurnsMarksOn)
{
    struct Case {
        const char *psx;
        const char *daz;
        bool on;
    };
    // A non-empty PSX value decides alone, and a leading 0 means off: "0.5" is off, and "0" beats
    // a DAZ value of "1". Unset or empty, it leaves the choice to DAZ.
    const Case cases[] = {
        {nullptr, nullptr, false}, {"1", nullptr, true},  {"yes", nullptr, true}, {"0", nullptr, false},
        {"0.5", nullptr, false},   {"", nullptr, false},  {nullptr, "1", true},   {"", "1", true},
        {"0", "1", false},         {nullptr, "0", false}, {"1", "0", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.psx ? c.psx : "(unset)") + " / " + (c.daz ? c.daz : "(unset)"));
        EXPECT_EQ(!marks(c.psx, c.daz, {"x"}).empty(), c.on);
    }
}

TEST_F(BootTiming, SwitchIsReadAtTheFirstMarkOnly)
{
    ScopedEnv daz("DAZ_BOOT_TIMING", std::nullopt);
    {
        ScopedEnv off("PSX_LAUNCHER_BOOT_TIMING", std::nullopt);
        CapturedFd err(2);
        // This mark settles the switch as off. No reset follows, so the variable set afterwards
        // comes too late.
        launcher_boot_timing_mark("first");
        EXPECT_EQ(err.text(), "");
    }
    ScopedEnv on("PSX_LAUNCHER_BOOT_TIMING", "1");
    CapturedFd err(2);
    launcher_boot_timing_mark("second");
    EXPECT_EQ(err.text(), "");
}

} // namespace
