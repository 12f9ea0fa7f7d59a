// A BIOS module built for real: the builder and translator of platform/bios_module compile our
// module source with gcc from a generated image; the module is loaded, registered and activated,
// and guest programs run through it as through the interpreter-only backend it was made from.
#include "bios_module_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exec/dirty_ram_dispatch.h"
#include "platform/interp_bios.h"
#include "tests/exec/interp_runner.h"
#include "tests/guest/guest.h"

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace biosmodule_test {
namespace {

struct GuestOutcome {
    std::string tty;
    u32 result = 0;
    u32 done = 0;
    // Starts at 1 because 0 means that the program returned. A run that gave up before its
    // dispatch can't pass for a finished one.
    u32 final_pc = 1;
};

// Runs a program from tests/guest through the backend's dispatch from its entry until it returns
// (ra 0 ends the dispatch loop).
GuestOutcome run_program(const PsxBiosBackend *backend, const char *name)
{
    GuestOutcome outcome;
    CPUState cpu{};
    // Both backends run in the same process and share guest memory and the tty text. Without these
    // resets, the second run could show the result words or the output that the first one left
    // behind.
    interp_test::reset_machine(cpu);
    dirty_ram_dispatch_reset();
    psx_guest_tty_reset();
    interp_test::ExeImage image;
    const char *dir = std::getenv("PSX_GUEST_DIR");
    EXPECT_NE(dir, nullptr);
    if (!dir || !interp_test::load_psx_exe(std::string(dir) + "/" + name + ".exe", &image)) {
        // A fatal assertion can only be used in a function that returns void, so the failure is
        // recorded here and the default outcome returned.
        ADD_FAILURE() << "cannot load " << name;
        return outcome;
    }
    EXPECT_EQ(psx_bios_activate(backend), 1);
    // A program that gives no stack pointer gets one 0x100 bytes below the end of the 2 MB of main
    // RAM.
    cpu.gpr[mips::sp] = image.sp ? image.sp : 0x801FFF00u;
    cpu.gpr[mips::ra] = 0;
    psx_dispatch(&cpu, image.entry);
    // The array starts zeroed and its last byte is kept out of the snapshot, so the text is
    // terminated however much was copied.
    char tty[4096] = {};
    psx_guest_tty_snapshot(tty, sizeof tty - 1, nullptr);
    outcome.tty = tty;
    outcome.result = psx_read_word(GUEST_RESULT_ADDR);
    // The guest leaves its result in one word and its completion mark in the next, four bytes on.
    // The mark tells a real result from a word that was never written.
    outcome.done = psx_read_word(GUEST_RESULT_ADDR + 4);
    outcome.final_pc = cpu.pc;
    return outcome;
}

// Runs a program to its end with its standard output on a pipe; the exit code (-1 when it did not
// exit) and what it printed.
int run_process(const std::vector<std::string> &args, std::string &out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // The pointers lead into the strings of args, which outlive the call. The cast is there
    // because execv wants char pointers without const; it does not change the text. The list is
    // complete before the fork, so the child needs no allocation.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the parent's exit handlers
        // or flushing its copied output buffers, which would print pending text twice.
        _exit(127);
    }
    // The parent must give up its writing end. While it is open, read would never report the end
    // of the output and the loop below would wait forever.
    close(fds[1]);
    char buffer[512];
    ssize_t n;
    // The pipe is emptied before waiting for the child. The other way round, a child with more
    // output than the pipe holds would block on writing while the parent blocks in waitpid.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using BiosModuleBuild = BiosModuleTest;

TEST_F(BiosModuleBuild, BuildsLoadsAndRunsGuestsLikeTheBackendItWasMadeFrom)
{
    const std::string cache = exe.cache_path("SCPH1001", crc);
    // Nothing may be cached yet, or the acquisition would load that file and the build would not
    // be tested.
    ASSERT_EQ(psx_bios_module_is_cached(image_path.c_str(), exe.dir.c_str()), 0);
    const PsxBiosBackend *module = nullptr;
    CaptureStdout();
    const std::string message = acquire(1, image_path, nullptr, &module);
    const std::string build_log = GetCapturedStdout();
    ASSERT_NE(module, nullptr) << message << "\n" << build_log;
    EXPECT_NE(build_log.find("PSX_BIOS_MODULE_PUBLISHED\n"), std::string::npos) << "the builder's lines are echoed";
    EXPECT_EQ(std::string(psx_bios_module_last_message()), "loaded " + cache + " (SCPH-1001, CRC " + [&] {
                  char hex[9];
                  // Eight digits and the terminator fill the array. Upper case is needed to match
                  // the message, whose CRC has the same form as the one in the cache file's name.
                  std::snprintf(hex, sizeof hex, "%08X", crc);
                  return std::string(hex);
              }() + ")");

    // The module's own description of the image it was built from.
    ASSERT_NE(module->image, nullptr);
    EXPECT_EQ(module->image->crc32, crc);
    EXPECT_EQ(module->image->size, 0x80000u);
    EXPECT_STREQ(module->image->image_id, "SCPH-1001");
    // A null image pointer marks a backend that does not carry its image, in contrast to the
    // bundled one.
    EXPECT_EQ(module->image->bundled, nullptr);
    EXPECT_EQ(psx_bios_module_is_cached(image_path.c_str(), exe.dir.c_str()), 1);
    EXPECT_EQ(psx_bios_find("SCPH-1001"), module) << "registered";

    // Each run activates its own backend first, so the two can take turns. The final pc is 0
    // because the program returns to the ra of 0 set by run_program.
    for (const char *program : {"hello", "arith", "memops"}) {
        const GuestOutcome through_module = run_program(module, program);
        const GuestOutcome through_interp = run_program(psx_interp_bios_backend(), program);
        EXPECT_EQ(through_module.final_pc, 0u) << program;
        EXPECT_EQ(through_module.done, static_cast<u32>(GUEST_DONE_MAGIC)) << program;
        EXPECT_EQ(through_module.result, through_interp.result) << program;
        EXPECT_EQ(through_module.tty, through_interp.tty) << program;
    }
    // A fixed text as well, since the comparison above would also pass if both backends printed
    // the same wrong output.
    EXPECT_EQ(run_program(module, "hello").tty, "hello\n");

    // A second acquisition in this process: the registered backend, at once.
    exe.fake_builder(recording_builder(3));
    const PsxBiosBackend *again = nullptr;
    CaptureStdout();
    EXPECT_EQ(acquire(1, image_path, nullptr, &again), "");
    EXPECT_EQ(GetCapturedStdout(), "") << "no build, no load, no note";
    EXPECT_EQ(again, module);
    // The replaced builder would have left this file behind, so its absence shows that the
    // registry answered first.
    EXPECT_FALSE(fs::exists(exe.toolchain / "args.txt"));

    // A fresh process loads the cached file without building (it may not build at all).
    std::string out;
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "%08x", crc);
    // In this process the registered backend would answer before the cache file was looked at, so
    // only another process can show that the file loads. The probe puts the CRC in the first known
    // entry, which is why it reports SCPH-1001.
    EXPECT_EQ(run_process({PSX_ACQUIRE_PROBE, image_path, exe.dir.string(), crc_text}, out), 0) << out;
    EXPECT_NE(out.find("psx_bios_module: loaded " + cache + " (SCPH-1001"), std::string::npos) << out;
    EXPECT_EQ(out.find("building"), std::string::npos) << out;
    EXPECT_NE(out.find("probe: SCPH-1001 active\n"), std::string::npos) << out;
}

TEST_F(BiosModuleBuild, ACachedModuleForAnotherAbiIsDeletedAndRebuilt)
{
    const std::string cache = exe.cache_path("SCPH5501", crc);
    // The CRC moves to the third entry, so the same image now counts as SCPH-5501 and its cache
    // file takes the stem SCPH5501. The planted file must lie at that path to be found.
    know({0, 0, crc, 0});
    fs::create_directories(fs::path(cache).parent_path());
    fs::copy_file(FAKE_MODULE_ABI1, cache);
    const PsxBiosBackend *module = nullptr;
    CaptureStdout();
    const std::string message = acquire(1, image_path, nullptr, &module);
    const std::string out = GetCapturedStdout();
    ASSERT_NE(module, nullptr) << message << "\n" << out;
    EXPECT_NE(out.find("psx_bios_module: cached module " + cache +
                       " rejected: ABI tag 00000001 != host 00000002 (rebuilding)\n"),
              std::string::npos)
        << out;
    EXPECT_LT(out.find("rejected"), out.find("building SCPH5501"));
    // The id and the CRC come from the new module's own description, which shows that the planted
    // file was replaced and not used.
    EXPECT_STREQ(module->image->image_id, "SCPH-5501");
    EXPECT_EQ(module->image->crc32, crc);
}

TEST_F(BiosModuleBuild, ARejectedCacheFileIsDeletedEvenWithoutBuilding)
{
    const std::string cache = exe.cache_path("SCPH1001", crc);
    fs::create_directories(fs::path(cache).parent_path());
    fs::copy_file(FAKE_MODULE_HASH, cache);
    CaptureStdout();
    // The cached file is checked before the question of building comes up. The note says
    // "rebuilding" even though this call may not build, and the file is gone afterwards, so a
    // later call won't meet it again.
    EXPECT_EQ(acquire(0, image_path), "not built yet");
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("rejected: codegen hash 12345678 != host 976cef21 (rebuilding)"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(BiosModuleBuild, ACacheTreeOthersCanWriteIsNotTrusted)
{
    const std::string cache = exe.cache_path("SCPH1001", crc);
    const fs::path marker = scratch.path / "opened";
    fs::create_directories(fs::path(cache).parent_path());
    // This module would pass the ABI and hash checks, so the permissions are the only reason left
    // to refuse it.
    fs::copy_file(FAKE_MODULE_GOOD, cache);
    // The open folder lies above the one that holds the module, so the check has to cover the
    // cache tree and not just the file or its direct parent.
    fs::permissions(exe.dir / "cache" / "bios", fs::perms::owner_all | fs::perms::others_all);
    // Names the file that the fake module creates when it is loaded. It has to be set before the
    // acquisition, since opening a library can already run code in it.
    setenv("FAKE_MODULE_MARKER", marker.c_str(), 1);
    CaptureStdout();
    const std::string message = acquire(0, image_path);
    const std::string out = GetCapturedStdout();
    unsetenv("FAKE_MODULE_MARKER");
    EXPECT_EQ(message, "not built yet");
    EXPECT_NE(out.find("cached module " + cache + " rejected: module " + cache +
                       " refused: cache tree not owned by this user or writable by others (rebuilding)"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(marker)) << "the module was never opened";
}

TEST_F(BiosModuleBuild, AFreshModuleThatFailsToLoadIsReported)
{
    // The builder publishes a module for another codegen hash.
    exe.fake_builder("import sys, shutil\nshutil.copyfile('" + std::string(FAKE_MODULE_HASH) +
                     "', sys.argv[sys.argv.index('--out') + 1])\nprint('PSX_BIOS_MODULE_PUBLISHED')\n");
    // A fresh module goes through the same hash check as a cached one. Here the mismatch is the
    // result of the acquisition, whereas for a cached file it is only a printed note and the
    // acquisition goes on.
    EXPECT_EQ(acquire(1, image_path), "freshly built module rejected: codegen hash 12345678 != host 976cef21");
}

} // namespace
} // namespace biosmodule_test
