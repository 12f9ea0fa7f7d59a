// End to end through the staged overlay toolchain: tests/guest/overlay_loop.c has the host load a
// routine by CD transfer and calls it by JAL; the pre-overlay worker sets up capture, the loader and
// the compile command as for a real program folder; the host commits a capture and asks the code
// provider for a run; the real compile script, code generator and gcc or tcc build the library;
// the runner's once-per-VBlank poll has the loader rescan, and the following calls run natively.
// The program prints the same lines as when it runs interpreted throughout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/codegen_hash.h"
#include "config/config_loader.h"
#include "core/dma.h"
#include "core/memory.h"
#include "exec/code_provider.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/pre_overlay_worker.h"
#include "overlay_loop.h"
#include "platform/guest_runner.h"
#include "tests/support/guest_ram.h"
#include "tests/support/guest_run.h"

namespace {

namespace fs = std::filesystem;

std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : OVERLAY_LOOP_GUEST_DIR;
}

// Native runs of the routine in the dispatcher's record of native calls.
u32 native_runs_of_routine()
{
    u32 runs = 0;
    for (u32 i = 0; i < OVERLAY_NATIVE_RING; ++i) {
        OverlayNativeCall call;
        overlay_loader_native_ring_at(i, &call);
        if (call.sequence != 0 && (call.address & 0x1FFFFFFFu) == (OVERLAY_LOOP_ADDRESS & 0x1FFFFFFFu))
            ++runs;
    }
    return runs;
}

u64 native_dispatches()
{
    OverlayDispatchStats s;
    overlay_loader_dispatch_stats(&s);
    return s.native_dispatches;
}

// What the host does between frames: loads the routine when asked, and, when compiling, commits a
// capture and starts a compile run, answering once the provider is no longer busy (the runner's
// poll has judged the run and the loader has rescanned).
struct Host {
    bool compile = false;
    u32 begin = 0, end = 0;
    u32 answered = 0;
    bool requested = false;
    int started = 0;
    u64 native_before_compile = 0, native_at_done = 0;

    void on_frame()
    {
        const u32 step = testsupport::guest_ram_word(OVERLAY_LOOP_MAILBOX);
        if (step == answered || step > OVERLAY_LOOP_STEP_DONE)
            return;
        if (step == OVERLAY_LOOP_STEP_WANT_LOAD) {
            // The program's own copy of the routine is what the disc would hold.
            std::vector<u8> sector(end - begin);
            std::memcpy(sector.data(), memory_get_ram_ptr() + (begin & 0x1FFFFFu), sector.size());
            dma_host_cdrom_write(OVERLAY_LOOP_ADDRESS & 0x1FFFFFu, sector.data(), static_cast<u32>(sector.size()), 24);
        } else if (step == OVERLAY_LOOP_STEP_WANT_COMPILE && compile) {
            if (!requested) {
                requested = true;
                native_before_compile = native_dispatches();
                overlay_capture_write_json();
                started = code_provider_active()->request();
                return;
            }
            if (started && code_provider_active()->busy())
                return;
        } else if (step == OVERLAY_LOOP_STEP_DONE) {
            native_at_done = native_dispatches();
        }
        answered = step;
        testsupport::set_guest_ram_word(OVERLAY_LOOP_MAILBOX + 4, step);
    }
};

void reset_modules()
{
    autocompile_reset();
    overlay_backend_reset();
    overlay_capture_reset();
    overlay_loader_reset_all();
}

class OverlayToolchainGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_modules();
        unsetenv("PSX_OVERLAY_BACKEND");
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
        unsetenv("PSX_OVERLAY_CAPTURES");
        unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
        char tmpl[] = "toolchain-guest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = fs::absolute(tmpl);
        const std::map<std::string, u32> table = testsupport::guest_symbol_table(guest_dir() + "/overlay_loop.syms");
        ASSERT_TRUE(table.count("lp_begin") && table.count("lp_end"));
        begin_ = table.at("lp_begin");
        end_ = table.at("lp_end");
    }

    void TearDown() override
    {
        reset_modules();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A program folder with the staged toolchain beside it and a project with its game.toml, made
    // ready by the pre-overlay worker for the given backend.
    void prepare(const std::string &backend)
    {
        const fs::path program = root_ / "program";
        const fs::path project = root_ / "project";
        fs::create_directories(program);
        fs::create_directories(project / "licenses");
        fs::create_symlink(OVERLAY_TOOLCHAIN_DIR, program / "overlay_toolchain");
        std::ofstream(project / "licenses" / "quillfern-LICENSE").flush();
        std::ofstream(project / "game.toml")
            << "[game]\nname = \"Loop\"\nid = \"LOOP-01\"\nexe = \"game.exe\"\nload_address = \"80010000\"\n"
               "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n\n"
               "[davorailer]\nseeds = \"seeds.txt\"\n";
        const QuillfernV4::GameConfig cfg = QuillfernV4::load_game_config(project / "game.toml");
        PreOverlayInputs in;
        in.program_dir = program;
        in.project_root = project;
        in.game_id = cfg.id;
        in.config_hash = QuillfernV4::overlay_codegen_config_hash(cfg);
        in.backend_request = backend;
        in.game_toml_path = (project / "game.toml").string();
        ::testing::internal::CaptureStdout();
        pre_overlay_worker_run(in);
        worker_lines_ = ::testing::internal::GetCapturedStdout();
        // The host commits the capture itself: no automatic capture competes with it.
        overlay_autocapture_set_enabled(0);
    }

    // One run of the guest: what it printed.
    std::string run(Host &host)
    {
        host.begin = begin_;
        host.end = end_;
        QuillfernV4::GuestRunOptions options;
        options.exe_path = guest_dir() + "/overlay_loop.exe";
        options.frame_limit = 3000;
        options.frame_hook = [&host](u64) { host.on_frame(); };
        const testsupport::PrintedGuestRun run = testsupport::run_guest_printing(options);
        EXPECT_EQ(run.result.end, QuillfernV4::GuestRunEnd::Returned)
            << run.result.error << run.result.stop_reason << run.tty;
        EXPECT_EQ(run.result.status, 0u) << run.tty;
        return run.tty;
    }

    // The program's own lines ("round n: v", "final v").
    static std::string printed(const std::string &tty)
    {
        std::string lines;
        std::istringstream in(tty);
        for (std::string line; std::getline(in, line);)
            if (line.find("tty: round ") != std::string::npos || line.find("tty: final ") != std::string::npos)
                lines += line + "\n";
        return lines;
    }

    std::string interpreted_run()
    {
        Host host;
        const std::string lines = printed(run(host));
        reset_modules();
        return lines;
    }

    fs::path library_dir(const std::string &tier) const
    {
        return root_ / "program" / "cache" / "LOOP-01" / tier / "linux-x64";
    }

    void compiled_run_matches_interpreted(const std::string &tier)
    {
        const std::string expected = interpreted_run();
        ASSERT_NE(expected.find("tty: final "), std::string::npos) << expected;

        prepare(tier);
        EXPECT_NE(worker_lines_.find("quillfern: " + tier + " tier using bundled toolchain"), std::string::npos)
            << worker_lines_;
        ASSERT_EQ(autocompile_configured(), 1) << worker_lines_;
        Host host;
        host.compile = true;
        const std::string tty = run(host);
        ASSERT_EQ(host.started, 1) << autocompile_degraded_reason();
        EXPECT_EQ(printed(tty), expected) << tty;

        // Nothing ran natively before the compile; the routine ran natively in every round after it.
        EXPECT_EQ(host.native_before_compile, 0u);
        EXPECT_GE(host.native_at_done, OVERLAY_LOOP_ROUNDS);
        EXPECT_EQ(native_runs_of_routine(), OVERLAY_LOOP_ROUNDS);

        // The run compiled the routine's window into the tier's tree and reported a clean result.
        char report[16384];
        autocompile_report_json(report, sizeof report);
        EXPECT_NE(std::string(report).find("\"runs_failed\":0,"), std::string::npos) << report;
        std::string files;
        for (const auto &entry : fs::recursive_directory_iterator(library_dir(tier)))
            files += entry.path().lexically_relative(library_dir(tier)).string() + "\n";
        EXPECT_NE(files.find("80140000_"), std::string::npos) << files;
    }

    fs::path root_;
    u32 begin_ = 0, end_ = 0;
    std::string worker_lines_;
};

TEST_F(OverlayToolchainGuest, GccBuiltLibraryRunsTheRoutineNativelyWithTheInterpretedResults)
{
    compiled_run_matches_interpreted("gcc");
}

TEST_F(OverlayToolchainGuest, TccBuiltLibraryRunsTheRoutineNativelyWithTheInterpretedResults)
{
    compiled_run_matches_interpreted("tcc");
}

// A umask that lets the group write would make the cache tree one the loader refuses to trust.
TEST_F(OverlayToolchainGuest, UnderAGroupWritableUmaskTheLibraryIsStillTrustedAndRunsNatively)
{
    struct ScopedUmask {
        mode_t saved = ::umask(0002);
        ~ScopedUmask() { ::umask(saved); }
    } umask_002;
    compiled_run_matches_interpreted("gcc");
}

} // namespace
