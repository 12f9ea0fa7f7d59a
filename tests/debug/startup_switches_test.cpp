// The debug server's start-up switches, its trace rings and their default ranges.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/debug_words.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_trace_text.h"
#include "debug/fntrace_ring.h"

namespace {

// Sets environment variables, runs the start-up steps in this process and compares the printed
// lines and the global state they leave. Most cases go through read_switches for the switch step
// or take_rings for the ring step; the last one starts the whole server on an occupied port. The
// parsers for address ranges are also called directly. Since the results live in globals, the
// fixture unsets the names in this list and resets the recorders around each case, so a switch
// used by a new case has to be added here or it leaks into the next.
const char *const kSwitches[] = {"PSX_DEBUG_INITIAL_PAD_TYPE", "PSX_RECORD_FRAME", "PSX_READ_WATCH",
                                 "PSX_KW_INTRO_PROBE",         "PSX_PC_PROBE",     "PSX_CYC_WATCH",
                                 "PSX_CYC_WATCH_N",            "PSX_FN_FILTER",    "PSX_WTRACE_BOOT_RANGES",
                                 "PSX_FNTRACE_ARM"};

// Sets the variables for one case; every switch is unset before and after.
class Switches : public ::testing::Test {
protected:
    // Also called in the middle of cases, between table rows, so it has to work any number of
    // times. Unsetting the variables is not enough: what an earlier row armed stays in the globals
    // until it is cleared here.
    void SetUp() override
    {
        for (const char *name : kSwitches) unsetenv(name);
        debug_recorders_reset();
        pc_probe_clear();
        std::memset(&g_cyc_watch, 0, sizeof g_cyc_watch);
    }
    void TearDown() override { SetUp(); }

    // The final 1 replaces an existing value, so a case can set the same switch again without a
    // reset.
    static void set(const char *name, const char *value) { setenv(name, value, 1); }

    // Runs the switch step and returns what it printed on standard output.
    static std::string read_switches(std::string *errors = nullptr)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        debug_startup_read_switches();
        // Text still held in the stdio buffer has to reach the capture before it is collected.
        std::fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        // Standard error is captured even when the caller does not ask for it; the text is then
        // dropped.
        if (errors) *errors = err;
        return out;
    }

    // Runs the ring step and returns its standard output. Standard error is not captured here.
    static std::string take_rings(void)
    {
        ::testing::internal::CaptureStdout();
        debug_startup_rings();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(Switches, TheIntroProbeArmsItsListAndTheProbeListAddsOnlyNewAddresses)
{
    // The second row lists an address the intro list already holds, so the count stays at 8, while
    // two new ones after "3" bring it to 10. "9" arms as many as "4". "01" does not count as an
    // intro value: only the one listed address is armed. A list of "0" adds nothing, and with
    // nothing armed no line is printed.
    const struct {
        const char *intro, *list, *printed;
    } cases[] = {
        {"2", nullptr, "quillfern: pc_probe armed (8 pcs)\n"},
        {"2", "0x80044580", "quillfern: pc_probe armed (8 pcs)\n"},
        {"4", nullptr, "quillfern: pc_probe armed (9 pcs)\n"},
        {"3", "0x80001000 0x80001004", "quillfern: pc_probe armed (10 pcs)\n"},
        {"9", nullptr, "quillfern: pc_probe armed (9 pcs)\n"},
        {"0", nullptr, ""},
        {"01", "0x1000", "quillfern: pc_probe armed (1 pcs)\n"},
        {nullptr, "0", ""},
    };
    for (const auto &c : cases) {
        SetUp();
        if (c.intro) set("PSX_KW_INTRO_PROBE", c.intro);
        if (c.list) set("PSX_PC_PROBE", c.list);
        EXPECT_EQ(read_switches(), c.printed) << (c.intro ? c.intro : "-") << " " << (c.list ? c.list : "-");
        EXPECT_EQ(g_pc_probe.armed, c.printed[0] != '\0');
    }
    // Clears what the last table row left, so that the slots hold the intro list alone.
    SetUp();
    set("PSX_KW_INTRO_PROBE", "2");
    read_switches();
    // 0x80044580 loses its top bits and is held as 0x44580.
    EXPECT_EQ(g_pc_probe.slots[0].physical, 0x44580u) << "addresses are held in physical form, in list order";
    EXPECT_EQ(g_pc_probe.slots[7].physical, 0x44DA4u);
}

TEST_F(Switches, CycleWatchLimitIsClampedAndTheAnchorIsArmedFromBoot)
{
    // The limit is held within 1 to 1024: "0" becomes 1, "5000" becomes 1024, and an unset
    // variable gives 16.
    const struct {
        const char *limit;
        u32 expected;
    } limits[] = {{"0", 1}, {"5000", 1024}, {nullptr, 16}, {"1024", 1024}, {"7", 7}};
    for (const auto &c : limits) {
        SetUp();
        if (c.limit) set("PSX_CYC_WATCH_N", c.limit);
        set("PSX_CYC_WATCH", "0x80010000-0xA0010100");
        const std::string printed = read_switches();
        EXPECT_EQ(g_cyc_watch.limit, c.expected) << (c.limit ? c.limit : "unset");
        char line[128];
        std::snprintf(line, sizeof line, "quillfern: cyc_watch armed from boot pc=0x80010000 end=0xA0010100 n=%u\n",
                      c.expected);
        EXPECT_EQ(printed, line);
    }
    // The state checked from here on is what the last table row armed.
    EXPECT_EQ(g_cyc_watch.armed, 1);
    // Start and end are given through different address segments, yet both are reduced to physical
    // form: 0x80010000 to 0x10000 and 0xA0010100 to 0x10100. The printed line keeps them as they
    // were typed.
    EXPECT_EQ(g_cyc_watch.anchor_phys, 0x10000u);
    EXPECT_EQ(g_cyc_watch.end_phys, 0x10100u);
    // SetUp filled the structure with zeros, so these all-ones values must have been written by
    // the arming itself.
    EXPECT_EQ(g_cyc_watch.last_pc, 0xFFFFFFFFu);
    EXPECT_EQ(g_cyc_watch.last_cycle, ~0ull);
    SetUp();
    set("PSX_CYC_WATCH", "0x80020000");
    // A single address without a dash is accepted; the end is then 0 and the limit falls back to
    // 16.
    EXPECT_EQ(read_switches(), "quillfern: cyc_watch armed from boot pc=0x80020000 end=0x00000000 n=16\n");
    SetUp();
    EXPECT_EQ(read_switches(), "");
    EXPECT_EQ(g_cyc_watch.armed, 0);
}

TEST_F(Switches, ColdBootPadTypeOverridesThePadOrIsRefusedChangingNothing)
{
    std::string errors;
    set("PSX_DEBUG_INITIAL_PAD_TYPE", "0x2");
    EXPECT_EQ(read_switches(&errors), "quillfern: debug cold-boot pad type=2\n");
    EXPECT_EQ(errors, "");
    // This points at the live overrides, so the comparisons in the loop below see any change a
    // refused value makes.
    const PsxDebugPadOverrides *pad = debug_pad_overrides();
    EXPECT_EQ(debug_server_get_pad_type_override(), 2);
    EXPECT_EQ(pad->input_override, 0xFFFF);
    EXPECT_EQ(pad->input_frames, 0);
    u8 axes[4] = {};
    ASSERT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 0x80);
    EXPECT_EQ(axes[3], 0x80);

    const PsxDebugPadOverrides before = *pad;
    // There is no reset between these rows: the overrides set by "0x2" stay in force and must
    // survive each refusal. Hexadecimal is accepted, but trailing text, a sign and surrounding
    // spaces are not.
    for (const char *bad : {"3", "1x", "-1", "x", " 1 "}) {
        set("PSX_DEBUG_INITIAL_PAD_TYPE", bad);
        EXPECT_EQ(read_switches(&errors), "") << bad;
        EXPECT_EQ(errors, std::string("quillfern: invalid PSX_DEBUG_INITIAL_PAD_TYPE='") + bad +
                              "' (expected 0, 1, or 2)\n");
        EXPECT_EQ(std::memcmp(&before, pad, sizeof before), 0) << bad;
    }
}

TEST_F(Switches, RecordFrameAndReadWatch)
{
    set("PSX_RECORD_FRAME", "0x20");
    set("PSX_READ_WATCH", "0x100, 0x180");
    read_switches();
    // The frame number may be given in hexadecimal: 0x20 is 32.
    EXPECT_EQ(debug_rec_frame(), 32);
    u32 lo = 0, hi = 0;
    debug_read_watch_range(&lo, &hi);
    EXPECT_EQ(lo, 0x100u);
    EXPECT_EQ(hi, 0x180u);
    EXPECT_EQ(g_ram_read_watch_active, 1);

    set("PSX_READ_WATCH", "0x400");
    // The variables are changed without calling SetUp, so the watch from the first reading is
    // still on and has to be left as it was.
    read_switches();
    debug_read_watch_range(&lo, &hi);
    EXPECT_EQ(lo, 0x100u) << "a watch without a comma changes nothing";
    EXPECT_EQ(g_ram_read_watch_active, 1);
    set("PSX_READ_WATCH", "0x200,0x100");
    read_switches();
    EXPECT_EQ(g_ram_read_watch_active, 0) << "hi not above lo leaves the watch off";
}

TEST(WtraceBootRanges, AcceptedAndRefusedLists)
{
    // Numbers are hexadecimal with or without 0x, and spaces around them are allowed. The bounds
    // are compared in physical form: 80001000-00001000 is refused because both ends become 0x1000.
    // The message counts ranges from 1 and names the one that failed, so a trailing comma after
    // one range is reported as range 2. Eight ranges fit; a ninth refuses the whole list.
    const struct {
        const char *text;
        int count;
        const char *error;
    } cases[] = {
        {"1000-2000,0x80003000 - 0x80004000", 2, ""},
        {" 10-20 ", 1, ""},
        {"2000-1000", -1, "range 1: hi must exceed lo (physical)"},
        {"80001000-00001000", -1, "range 1: hi must exceed lo (physical)"},
        {"10-20,30-20", -1, "range 2: hi must exceed lo (physical)"},
        {"1000-2000 3000-4000", -1, "range 2: expected hex lo-hi"},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
        {"", -1, "range 1: expected hex lo-hi"},
        {"10-20,", -1, "range 2: expected hex lo-hi"},
        {"g-20", -1, "range 1: expected hex lo-hi"},
        {"10 20", -1, "range 1: expected hex lo-hi"},
        {"10-", -1, "range 1: expected hex lo-hi"},
    };
    for (const auto &c : cases) {
        PsxTraceRange ranges[PSX_WTRACE_ENV_MAX] = {};
        // Starts empty and must still be empty after an accepted list.
        char error[96] = "";
        EXPECT_EQ(debug_parse_wtrace_boot_ranges(c.text, ranges, error, sizeof error), c.count) << c.text;
        EXPECT_STREQ(error, c.error) << c.text;
    }
    PsxTraceRange ranges[PSX_WTRACE_ENV_MAX] = {};
    char error[96] = "";
    ASSERT_EQ(debug_parse_wtrace_boot_ranges("1000-2000,0x80003000 - 0x80004000", ranges, error, sizeof error), 2);
    EXPECT_EQ(ranges[1].lo, 0x3000u);
    EXPECT_EQ(ranges[1].hi, 0x4000u);
}

TEST(FnFilter, LoBelowHiWithAnySeparatorTurnsItOn)
{
    // Bare numbers are decimal here, unlike in the boot ranges: "16,32" gives 16 and 32. Spaces
    // and tabs may surround the separator but cannot replace it, and text after the second number
    // refuses the filter. Equal bounds are refused too, since lo has to be below hi.
    const struct {
        const char *text;
        int on;
        u32 lo, hi;
    } cases[] = {
        {"0x80010000 - 0x80020000", 1, 0x80010000u, 0x80020000u},
        {"16,32", 1, 16, 32},
        {"16 :\t32", 1, 16, 32},
        {"16;32", 1, 16, 32},
        {"32-16", 0, 0, 0},
        {"16-16", 0, 0, 0},
        {"16 32", 0, 0, 0},
        {"16-32x", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // A refused text must leave both at 0, even when its numbers could be read, as in "32-16".
        u32 lo = 0, hi = 0;
        EXPECT_EQ(debug_parse_fn_filter(c.text, &lo, &hi), c.on) << c.text;
        EXPECT_EQ(lo, c.lo) << c.text;
        EXPECT_EQ(hi, c.hi) << c.text;
    }
}

TEST_F(Switches, RingDefaultsAndTheBootRangesFromTheEnvironment)
{
    set("PSX_WTRACE_BOOT_RANGES", "1000-2000, 80003000-80004000");
    set("PSX_FN_FILTER", "0x80010000-0x80020000");
    set("PSX_FNTRACE_ARM", "0x80011000");
    // Accepted ranges are taken silently; only a refusal prints a line.
    EXPECT_EQ(take_rings(), "");
    EXPECT_EQ(fntrace_arm_count(), 1);
    // The armed address keeps its 0x80 prefix, whereas the boot ranges below are reduced to
    // physical form.
    EXPECT_EQ(fntrace_arm_get(0), 0x80011000u);
    fntrace_arm_clear();
    // A reference to the global, so the checks after the second take_rings see the new contents.
    const PsxDebugRings &r = g_debug_rings;
    EXPECT_EQ(r.wtrace_range_count, 22);
    EXPECT_EQ(r.wtrace_ranges[0].lo, 0x79EB0u);
    EXPECT_EQ(r.wtrace_ranges[13].hi, 0xB9F0u);
    EXPECT_EQ(r.wtrace_ranges[21].lo, 0x7260u);
    EXPECT_EQ(r.wtrace_ranges[21].hi, 0x7270u);
    // One built-in range comes first and the two from the environment follow at indexes 1 and 2.
    // The same two are added to the transition list.
    ASSERT_EQ(r.wtrace_boot_range_count, 3);
    ASSERT_EQ(r.wtrace_trans_range_count, 3);
    EXPECT_EQ(r.wtrace_env_range_count, 2);
    EXPECT_EQ(r.wtrace_boot_ranges[1].lo, 0x1000u);
    EXPECT_EQ(r.wtrace_boot_ranges[2].lo, 0x3000u) << "accepted ranges go in physical form";
    EXPECT_EQ(r.wtrace_trans_ranges[2].hi, 0x4000u);
    EXPECT_EQ(r.mmio_read_range_count, 2);
    EXPECT_EQ(r.mmio_read_ranges[0].lo, 0x1F801800u);
    EXPECT_EQ(r.mmio_read_ranges[1].hi, 0x1F801078u);
    EXPECT_EQ(r.fn_filter_active, 1);
    EXPECT_EQ(r.fn_filter_lo, 0x80010000u);

    set("PSX_WTRACE_BOOT_RANGES", "1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12");
    unsetenv("PSX_FN_FILTER");
    // Refusal is all or nothing: the first eight ranges are valid, but none of them is armed, and
    // the counts fall back to the single built-in range.
    EXPECT_EQ(take_rings(), "quillfern: PSX_WTRACE_BOOT_RANGES refused (more than 8 ranges); no extra write-ring "
                            "ranges armed\n");
    EXPECT_EQ(r.wtrace_boot_range_count, 1);
    EXPECT_EQ(r.wtrace_trans_range_count, 1);
    EXPECT_EQ(r.wtrace_env_range_count, 0);
    EXPECT_STREQ(r.wtrace_env_error, "more than 8 ranges");
    EXPECT_EQ(r.fn_filter_active, 0);
    // With the switch unset, the second start puts the upper bound at the top of the address space
    // instead of keeping the earlier one.
    EXPECT_EQ(r.fn_filter_hi, 0xFFFFFFFFu);
}

// Returns the resident memory of this process in KiB, from the VmRSS line of /proc/self/status;
// strtol skips the blanks after the label and stops at the unit. Gives -1 when the file or the
// line is absent, which the caller's check for a positive value catches.
long resident_kib(void)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

TEST_F(Switches, RingsAreZeroFilledWithoutBeingCommittedAndASecondStartReusesThem)
{
    const long before = resident_kib();
    take_rings();
    const long after = resident_kib();
    ASSERT_GT(before, 0);
    // Both readings are in KiB, so the limit is 64 MiB. Fresh zero pages become resident only when
    // touched; filling the rings by hand would show up here.
    EXPECT_LT(after - before, 64 * 1024) << "the rings must not be committed at start-up";
    PsxDebugRings &r = g_debug_rings;
    ASSERT_NE(r.wtrace_all, nullptr);
    ASSERT_NE(r.call_focus, nullptr);
    ASSERT_NE(r.frame_history, nullptr);
    // Reading the last entry shows that the mapping reaches its full length. It comes after the
    // measurement because touching a page can make it resident.
    EXPECT_EQ(r.wtrace_all[PSX_WTRACE_ALL_ENTRIES - 1].seq, 0u);
    PsxWtraceAllEntry *const all = r.wtrace_all;
    PsxCallFocusRecord *const focus = r.call_focus;
    // Leaves marks in a ring and in the counters for the second start to remove.
    all[5].addr = 0x1234;
    r.wtrace_all_seq = 6;
    r.call_focus_seq = 9;
    r.history_count = 3;
    // A new baseline, because the accesses above may have added pages of their own.
    const long second_before = resident_kib();
    take_rings();
    // Emptying must not commit the rings either, which writing zeros over them in full would do.
    EXPECT_LT(resident_kib() - second_before, 64 * 1024);
    EXPECT_EQ(r.wtrace_all, all) << "a second start reuses the rings";
    EXPECT_EQ(r.call_focus, focus);
    EXPECT_EQ(r.wtrace_all_seq, 0u);
    EXPECT_EQ(r.call_focus_seq, 0u);
    EXPECT_EQ(r.history_count, 0u);
    EXPECT_EQ(all[5].addr, 0u) << "and empties them";
}

// A listener that cannot bind still leaves the switches in force.
TEST_F(Switches, SwitchesTakeEffectWhenTheListenerFails)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the zeroed address, so the kernel picks a free one; getsockname
    // then reports which.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // On Linux a listening socket keeps the port taken even against a bind that uses SO_REUSEADDR.
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    set("PSX_CYC_WATCH", "0x80030000");
    set("PSX_PC_PROBE", "0x80030000");
    set("PSX_READ_WATCH", "0x10,0x20");
    set("PSX_RECORD_FRAME", "5");
    ::testing::internal::CaptureStdout();
    debug_server_init(port);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ::close(holder);
    // Starts at 1 so that the 0 expected below has to come from the call.
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    EXPECT_NE(printed.find("bind(" + std::to_string(port) + ") FAILED"), std::string::npos) << printed;
    EXPECT_EQ(g_cyc_watch.armed, 1);
    EXPECT_EQ(g_pc_probe.armed, 1);
    EXPECT_EQ(g_ram_read_watch_active, 1);
    EXPECT_EQ(debug_rec_frame(), 5);
}

} // namespace
