// A real guest with a real overlay: tests/guest/overlay_checksum.c loads a checksum routine into
// RAM and calls it; the host prepares, publishes and admits the routine's compiled twin between
// frames, and the routine runs natively from then on, until the guest patches its code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_shadow.h"
#include "overlay_cache_tree.h"
#include "overlay_checksum.h"
#include "overlay_loader_fixture.h"
#include "platform/guest_runner.h"
#include "tests/support/guest_ram.h"
#include "tests/support/guest_run.h"

namespace {

using namespace overlaytest;

std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : OVERLAY_GUEST_DIR;
}

constexpr u32 kRoutineBytes = 12 * 4; // ck_begin .. ck_end, the spare word included

void answer(u32 step)
{
    testsupport::set_guest_ram_word(OVERLAY_CK_MAILBOX + 4, step);
}

// What the host does between frames: at each step the guest reports, it acts once and answers.
struct Host {
    const CacheTree *tree = nullptr;
    u32 answered = 0;
    u64 native_at[4] = {};
    int admitted = 0;
    std::string error;

    // The routine's library goes into the cache with a manifest of the bytes the guest loaded.
    void publish()
    {
        const std::string rel = tag_dir(kGame, "gcc", kConfigHash) + "/80100000_00000001.so";
        const std::string lib = tree->library(OVERLAY_CHECKSUM_SO, rel);
        const u32 crc = reference_crc32(memory_get_ram_ptr() + (OVERLAY_CK_ADDRESS & 0x1FFFFFu), kRoutineBytes);
        char manifest[96];
        std::snprintf(manifest, sizeof manifest, "F %08X %08X\nR %08X %X\n", OVERLAY_CK_ADDRESS, crc, OVERLAY_CK_ADDRESS,
                      kRoutineBytes);
        tree->file(rel.substr(0, rel.size() - 3) + ".ranges", manifest);
        OverlayPublished *record = overlay_loader_prepare_published(lib.c_str());
        if (record == nullptr) {
            error = "prepare refused: " + std::string(overlay_loader_last_msg());
            return;
        }
        admitted = overlay_loader_commit_published(record);
    }

    void on_frame()
    {
        const u32 step = testsupport::guest_ram_word(OVERLAY_CK_MAILBOX);
        if (step == answered || step > OVERLAY_CK_STEP_RESTORED)
            return;
        OverlayDispatchStats s;
        overlay_loader_dispatch_stats(&s);
        native_at[step] = s.native_dispatches;
        if (step == OVERLAY_CK_STEP_LOADED)
            publish();
        answered = step;
        answer(step);
    }
};

class OverlayGuest : public ::testing::Test {
protected:
    void SetUp() override { overlay_loader_reset_all(); }
    void TearDown() override { overlay_loader_reset_all(); }
    CacheTree tree;
};

// One run of the guest with the comparison on or off: what it printed.
std::string checksum_run(const CacheTree &tree, bool compare, Host &host)
{
    overlay_loader_reset_all();
    overlay_loader_init(tree.root().c_str(), kGame, kConfigHash);
    overlay_loader_set_diff_mode(compare ? 1 : 0);
    host.tree = &tree;
    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_dir() + "/overlay_checksum.exe";
    options.frame_limit = 1200;
    options.frame_hook = [&host](u64) { host.on_frame(); };
    const testsupport::PrintedGuestRun run = testsupport::run_guest_printing(options);
    EXPECT_EQ(run.result.end, QuillfernV4::GuestRunEnd::Returned)
        << run.result.error << run.result.stop_reason << run.tty;
    EXPECT_EQ(run.result.status, 0u) << run.tty;
    return run.tty;
}

TEST_F(OverlayGuest, ChecksumRoutineRunsNativelyOnceAdmittedAndInterpretedWhilePatched)
{
    Host host;
    const std::string tty = checksum_run(tree, false, host);
    EXPECT_EQ(host.error, "");
    EXPECT_EQ(host.admitted, 1) << overlay_loader_last_msg();
    // Interpreted before the library, native after it, interpreted while patched, native again.
    EXPECT_EQ(host.native_at[OVERLAY_CK_STEP_LOADED], 0u);
    EXPECT_EQ(host.native_at[OVERLAY_CK_STEP_PATCHED], 1u);
    EXPECT_EQ(host.native_at[OVERLAY_CK_STEP_RESTORED], 2u);
    OverlayDispatchStats s;
    overlay_loader_dispatch_stats(&s);
    EXPECT_EQ(s.invalidations, 1u);
    EXPECT_EQ(s.revalidations, 1u);

    // The same result printed four times.
    const size_t first = tty.find("tty: checksum ");
    ASSERT_NE(first, std::string::npos) << tty;
    const std::string line = tty.substr(first, tty.find('\n', first) - first + 1);
    size_t count = 0;
    for (size_t at = tty.find(line); at != std::string::npos; at = tty.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 4u) << tty;
}

TEST_F(OverlayGuest, PrintedResultIsTheSameWithTheComparisonOnAndOff)
{
    Host plain;
    const std::string off = checksum_run(tree, false, plain);
    Host compared;
    const CacheTree fresh; // the first run's library must not be in the second run's cache
    const std::string on = checksum_run(fresh, true, compared);
    EXPECT_EQ(compared.admitted, 1) << overlay_loader_last_msg();
    ASSERT_NE(off.find("tty: checksum "), std::string::npos) << off;
    EXPECT_EQ(on, off);

    // The routine was compared; its twin returns without setting the PC and without fetching
    // through the instruction cache, so the comparison diverges and the interpreter's run stands.
    OverlayShadowCounters c;
    overlay_shadow_counters(&c);
    EXPECT_GE(c.comparisons, 1u);
    EXPECT_EQ(c.divergences, 1u);
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    OverlayShadowRecord r;
    overlay_shadow_record_at(0, &r);
    EXPECT_EQ(r.addr, OVERLAY_CK_ADDRESS & 0x1FFFFFFFu);
    EXPECT_EQ(r.kind, OVERLAY_DIV_PC);
    OverlayDispatchStats s;
    overlay_loader_dispatch_stats(&s);
    EXPECT_EQ(s.native_dispatches, 0u); // refused with reason 4 from then on
}

} // namespace
