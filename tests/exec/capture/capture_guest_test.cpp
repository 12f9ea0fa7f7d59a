// A real guest whose routine arrives by CD transfer: tests/guest/overlay_cd.c asks for the load,
// the host writes the routine's bytes into RAM as CD data, the guest calls the routine, and a
// capture then shows exactly the routine's words that ran, and as dispatch entries only targets
// that reached the dispatcher.
#include <cstdlib>
#include <map>
#include <set>

#include "capture_fixture.h"
#include "core/dma.h"
#include "overlay_cd.h"
#include "platform/guest_runner.h"
#include "tests/support/guest_ram.h"
#include "tests/support/guest_run.h"

namespace {
std::vector<u32> s_dispatched;
}

extern "C" int __real_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_address);
extern "C" int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_address)
{
    s_dispatched.push_back(target);
    return __real_dirty_ram_dispatch(cpu, target, return_address);
}

namespace capturetest {
namespace {

std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : OVERLAY_CD_GUEST_DIR;
}

struct Host {
    u32 begin = 0, end = 0;
    u32 answered = 0;
    int written = 0;

    void on_frame()
    {
        const u32 step = testsupport::guest_ram_word(OVERLAY_CD_MAILBOX);
        if (step == answered || step > OVERLAY_CD_STEP_RAN)
            return;
        if (step == OVERLAY_CD_STEP_WANT_LOAD) {
            // The program's own copy of the routine is what the disc would hold.
            std::vector<u8> sector(end - begin);
            std::memcpy(sector.data(), memory_get_ram_ptr() + (begin & 0x1FFFFFu), sector.size());
            written = dma_host_cdrom_write(OVERLAY_CD_ADDRESS & 0x1FFFFFu, sector.data(),
                                           static_cast<u32>(sector.size()), 24);
        }
        answered = step;
        testsupport::set_guest_ram_word(OVERLAY_CD_MAILBOX + 4, step);
    }
};

// The "0x%08X" strings of one array-valued line of a window.
std::vector<u32> pcs_of(const std::string &window, const std::string &key)
{
    std::vector<u32> pcs;
    const size_t at = window.find("\"" + key + "\": [");
    if (at == std::string::npos)
        return pcs;
    const std::string list = window.substr(at, window.find(']', at) - at);
    for (size_t q = list.find("\"0x"); q != std::string::npos; q = list.find("\"0x", q + 1))
        pcs.push_back(static_cast<u32>(std::stoul(list.substr(q + 1, 10), nullptr, 16)));
    return pcs;
}

// The window object whose range holds address.
std::string window_holding(const std::string &capture, u32 address)
{
    for (size_t at = capture.find("  {\n"); at != std::string::npos; at = capture.find("  {\n", at + 1)) {
        const std::string window = capture.substr(at, capture.find("\n  }", at) - at);
        const size_t load = window.find("\"load_addr\": \"");
        const size_t size = window.find("\"size\": ");
        const u32 lo = static_cast<u32>(std::stoul(window.substr(load + 14, 10), nullptr, 16));
        const u32 bytes = static_cast<u32>(std::stoul(window.substr(size + 8)));
        if (address >= lo && address < lo + bytes)
            return window;
    }
    return {};
}

using CaptureGuest = CaptureTest;

TEST_F(CaptureGuest, TheCaptureShowsTheWordsTheCdLoadedRoutineRanAndOnlyRealDispatchEntries)
{
    const std::map<std::string, u32> table = testsupport::guest_symbol_table(guest_dir() + "/overlay_cd.syms");
    ASSERT_TRUE(table.count("oc_begin") && table.count("oc_end"));
    Host host;
    host.begin = table.at("oc_begin");
    host.end = table.at("oc_end");
    ASSERT_EQ(host.end - host.begin, 14u * 4);
    ASSERT_EQ(overlay_capture_set_path("overlay_captures.json"), 1);
    overlay_capture_set_enabled(1);
    g_overlay_region_floor = 0; // as the runner's machine has it: no overlay region
    s_dispatched.clear();

    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_dir() + "/overlay_cd.exe";
    options.frame_limit = 600;
    options.frame_hook = [&host](u64) { host.on_frame(); };
    const auto [result, tty] = testsupport::run_guest_printing(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason << tty;
    EXPECT_EQ(result.status, 0u) << tty;
    EXPECT_EQ(host.written, 1);
    EXPECT_EQ(testsupport::guest_ram_word(OVERLAY_CD_MAILBOX + 8), 54321u);
    EXPECT_EQ(overlay_capture_count(), 1u); // the transfer, recorded once capture became active

    overlay_capture_write_json();
    const std::string capture = read_file("overlay_captures.json");
    const std::string window = window_holding(capture, OVERLAY_CD_ADDRESS);
    ASSERT_NE(window, "") << capture.substr(0, 2000);

    // Words 0 to 10 ran (the loop and its return); 11 to 13, the answer for a count of 0, did not.
    std::vector<u32> expected;
    for (u32 i = 0; i <= 10; ++i)
        expected.push_back(OVERLAY_CD_ADDRESS + 4 * i);
    std::vector<u32> ran;
    for (u32 pc : pcs_of(window, "executed_pcs"))
        if (pc >= OVERLAY_CD_ADDRESS && pc < OVERLAY_CD_ADDRESS + 14 * 4)
            ran.push_back(pc);
    EXPECT_EQ(ran, expected);

    // The routine was called by an interpreted JALR: it ran inside its caller's dispatch.
    std::set<u32> reached;
    for (u32 target : s_dispatched)
        reached.insert(0x80000000u | (target & 0x1FFFFFu));
    EXPECT_EQ(reached.count(OVERLAY_CD_ADDRESS), 0u);
    for (const std::string &w : {window, window_holding(capture, host.begin)}) {
        const std::vector<u32> entries = pcs_of(w, "dispatch_entry_pcs");
        EXPECT_EQ(pcs_of(w, "seeds"), entries);
        for (u32 pc : entries)
            EXPECT_EQ(reached.count(pc), 1u) << std::hex << pc;
    }
    EXPECT_FALSE(pcs_of(window_holding(capture, host.begin), "dispatch_entry_pcs").empty());
}

} // namespace
} // namespace capturetest
