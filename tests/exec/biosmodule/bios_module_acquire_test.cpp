// Acquiring a BIOS module: each refusal in its turn, the builder's command line and its progress
// protocol, the toolchain probe and the cache path. Builders here are Python scripts of the test's
// own that exit at once.
#include "bios_module_fixture.h"

#include <cstring>
#include <sstream>
#include <unistd.h>

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace biosmodule_test {
namespace {

// ---- The identity of an image and the cache path ----

TEST(BiosModuleIdentity, KnownIdNeedsAConfiguredCrcAndTheRetailSize)
{
    // The position of a CRC decides the id it gives: the first entry stands for SCPH-1001, the
    // second for SCPH-5500 and the third for SCPH-5501. The fourth is left at 0, which means not
    // configured.
    const u32 crcs[PSX_BIOS_MODULE_KNOWN_COUNT] = {0x11111111u, 0x22222222u, 0x33333333u, 0};
    psx_bios_module_set_known_crcs(crcs);
    struct Case {
        u32 crc;
        u64 size;
        const char *id;
    } cases[] = {
        {0x11111111u, 0x80000, "SCPH-1001"}, {0x22222222u, 0x80000, "SCPH-5500"},
        {0x33333333u, 0x80000, "SCPH-5501"}, {0x33333333u, 0x80001, nullptr},
        {0x11111111u, 0x40000, nullptr},     {0x44444444u, 0x80000, nullptr},
        {0, 0x80000, nullptr}, // an unconfigured entry matches nothing, not even CRC 0
    };
    for (const Case &c : cases) {
        // Both the CRC and the size of 0x80000 bytes must match, so 0x33333333 with one byte more
        // has no id. EXPECT_STREQ takes two null pointers as equal and a null against a string as
        // a failure, which lets the refused rows use nullptr.
        const char *id = psx_bios_module_known_id(c.crc, c.size);
        EXPECT_STREQ(id, c.id) << std::hex << c.crc << " size " << c.size;
    }
    // The CRC table belongs to the process and not to this test, so it is reset before the next
    // test runs.
    psx_bios_module_reset();
}

// The folder name carries ABI 2, codegen hash 976cef21 and flavour 0, so modules of different
// generations never share a path. The CRC is padded to eight upper-case digits: 0x00ab12cd becomes
// 00AB12CD. A change of ABI or hash must be followed in the paths and messages these tests expect.
TEST(BiosModuleIdentity, CachePathNamesArchAbiHashFlavourStemAndCrc)
{
    char out[PSX_BIOS_MODULE_CACHE_PATH_MAX];
    ASSERT_EQ(psx_bios_module_cache_path("/opt/game", "SCPH5552", 0x00ab12cdu, out, sizeof out), 1);
    EXPECT_STREQ(out, "/opt/game/cache/bios/linux-x64/bm2_976cef21_f0/SCPH5552_00AB12CD.so");
}

TEST(BiosModuleIdentity, CachePathMustFitItsBuffer)
{
    // "/cache/bios/linux-x64/bm2_976cef21_f0/SCPH1001_00000000.so" is 58 characters.
    constexpr size_t kTail = 58;
    char out[PSX_BIOS_MODULE_CACHE_PATH_MAX];
    // The folder plus the tail of 58 characters fills the buffer up to its last byte, which is
    // left for the terminator. One more character must give a refusal and not a shortened path,
    // since that would name another file.
    const std::string fits(PSX_BIOS_MODULE_CACHE_PATH_MAX - 1 - kTail, 'd');
    const std::string one_more = fits + "d";
    EXPECT_EQ(psx_bios_module_cache_path(fits.c_str(), "SCPH1001", 0, out, sizeof out), 1);
    EXPECT_EQ(std::strlen(out), PSX_BIOS_MODULE_CACHE_PATH_MAX - 1u);
    EXPECT_EQ(psx_bios_module_cache_path(one_more.c_str(), "SCPH1001", 0, out, sizeof out), 0);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 0, out, sizeof out), 0);
}

// ---- The refusals of an acquisition, in their order ----

using BiosModuleAcquire = BiosModuleTest;

TEST_F(BiosModuleAcquire, SetupHostHasNoBundledBackend)
{
    // An empty registry has no backend with a built-in image, which is the first thing an
    // acquisition asks for.
    psx_bios_registry_reseed(nullptr, 0);
    EXPECT_EQ(acquire(1, image_path), "no bundled backend (setup host)");
    EXPECT_EQ(acquire(1, "/nonexistent"), "no bundled backend (setup host)") << "checked before the file";
    EXPECT_STREQ(psx_bios_module_last_message(), "no bundled backend (setup host)");
}

TEST_F(BiosModuleAcquire, UnreadableImagesAreRefused)
{
    // The huge file is one byte above the limit. A file of exactly PSX_BIOS_MODULE_IMAGE_MAX bytes
    // is still read, as the next test shows by getting a later refusal for it.
    const fs::path empty = scratch.path / "empty.bin", huge = scratch.path / "huge.bin";
    write_file(empty, "");
    write_bytes(huge, std::vector<unsigned char>(PSX_BIOS_MODULE_IMAGE_MAX + 1, 0x5A));
    for (const std::string &path : {empty.string(), huge.string(), (scratch.path / "missing.bin").string(),
                                    scratch.path.string()})
        EXPECT_EQ(acquire(1, path), "cannot read the BIOS file") << path;
}

TEST_F(BiosModuleAcquire, OnlyKnownImagesOfTheRetailSizeHaveAProfile)
{
    const fs::path other = scratch.path / "other.bin", small = scratch.path / "small.bin",
                   largest = scratch.path / "largest.bin";
    write_bytes(other, generated_image(7));
    const std::vector<unsigned char> small_image = generated_image(8, 1000);
    write_bytes(small, small_image);
    const std::vector<unsigned char> largest_image(PSX_BIOS_MODULE_IMAGE_MAX, 0x11);
    write_bytes(largest, largest_image);
    // The CRCs of small and largest are configured here, so their size alone refuses them. The CRC
    // of other is left out, so that image is refused for its CRC.
    know({crc, zlib_crc(small_image), zlib_crc(largest_image)});
    for (const fs::path &path : {other, small, largest})
        EXPECT_EQ(acquire(1, path.string()), "no shipped profile matches this image (size/CRC)") << path;
}

TEST_F(BiosModuleAcquire, ARegisteredBackendForTheImageIsReturnedAtOnce)
{
    const PsxBiosImageInfo info = {0, 0, 0, 0, 0, PSX_BIOS_MODULE_IMAGE_BYTES, crc, 0, "", "SCPH-1001", nullptr};
    const PsxBiosBackend registered = {&info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    const PsxBiosImageInfo other_size = {0, 0, 0, 0, 0, 0x40000, crc, 0, "", "half", nullptr};
    const PsxBiosBackend half = {&other_size, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    // This backend has the CRC of the image but a size of 0x40000. The search needs both to match,
    // so it passes over this entry and goes on to the cache, where nothing is found.
    ASSERT_EQ(psx_bios_register(&half), 1);
    EXPECT_EQ(acquire(0, image_path), "not built yet") << "a backend of another size is no match";
    ASSERT_EQ(psx_bios_register(&registered), 1);
    const PsxBiosBackend *backend = nullptr;
    // The registry is searched before the cache path and the toolchain are looked at, so an
    // unusable folder does no harm once a matching backend is registered. The result is the
    // registered pointer itself.
    EXPECT_EQ(acquire(0, image_path, "", &backend), "");
    EXPECT_EQ(backend, &registered) << "no folder, no toolchain and no building needed";
}

TEST_F(BiosModuleAcquire, NoFolderOrAPathTooLongForTheCache)
{
    char message[128];
    // Called without the acquire helper, because the helper takes a null folder to mean the
    // fixture's own program folder, as the build tests use it.
    EXPECT_EQ(psx_bios_module_acquire(image_path.c_str(), nullptr, 1, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "cache path too long");
    // The folder alone is as long as the whole buffer, so the path can't fit even before the cache
    // part is added.
    const std::string long_dir(PSX_BIOS_MODULE_CACHE_PATH_MAX, 'd');
    EXPECT_EQ(acquire(1, image_path, long_dir.c_str()), "cache path too long");
}

TEST_F(BiosModuleAcquire, WithoutBuildingNothingIsBuilt)
{
    // The recording builder writes its arguments to args.txt when it runs, so a missing args.txt
    // proves that no build was started.
    exe.fake_builder(recording_builder(0));
    EXPECT_EQ(acquire(0, image_path), "not built yet");
    EXPECT_FALSE(fs::exists(exe.toolchain / "args.txt")) << "the builder never ran";
}

TEST_F(BiosModuleAcquire, AToolchainNeedsInterpreterBuilderAndTranslator)
{
    // Each round makes a complete toolchain in a folder of its own and takes one part away, so a
    // refusal can only come from that part. The probe and the acquisition must agree:
    // psx_bios_module_supported answers 0 wherever acquire would refuse the toolchain.
    for (const char *part : {"python/bin/python3", "bios_module_build.py", "quillfern-bios"}) {
        const ExeDir other(scratch.path / part);
        fs::remove(other.toolchain / part);
        EXPECT_EQ(acquire(1, image_path, other.dir.c_str()),
                  "no overlay toolchain beside the executable (or no compiler)")
            << "without " << part;
        EXPECT_EQ(psx_bios_module_supported(other.dir.c_str()), 0) << part;
    }
    EXPECT_EQ(acquire(1, image_path, ""), "no overlay toolchain beside the executable (or no compiler)");
    EXPECT_EQ(psx_bios_module_supported(exe.dir.c_str()), 1);
    EXPECT_EQ(psx_bios_module_supported(""), 0);
    EXPECT_EQ(psx_bios_module_supported(nullptr), 0);
    // The same folder was accepted a moment ago. Without a bundled backend the answer turns to 0,
    // just as an acquisition would be refused before it reached the toolchain.
    psx_bios_registry_reseed(nullptr, 0);
    EXPECT_EQ(psx_bios_module_supported(exe.dir.c_str()), 0) << "no backend with a built-in image";
}

TEST_F(BiosModuleAcquire, ABuilderThatFailsGivesItsExitCode)
{
    // A failed build is not remembered: the second acquisition below runs the replaced script and
    // gives a result of its own. A process ended by a signal has no exit code, so -1 stands in for
    // it.
    exe.fake_builder(recording_builder(3));
    EXPECT_EQ(acquire(1, image_path), "bios_module_build.py exited 3 (see log above)");
    exe.fake_builder("import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n");
    EXPECT_EQ(acquire(1, image_path), "bios_module_build.py exited -1 (see log above)") << "killed by a signal";
}

TEST_F(BiosModuleAcquire, ABuilderThatCannotStartGivesMinusOne)
{
    // The interpreter is a regular file, so the probe passes, but nothing can execute it.
    fs::remove(exe.toolchain / "python" / "bin" / "python3");
    // The old entry is removed first, so this makes a new file even if python3 was a link, and
    // nothing is written through to a real interpreter.
    write_file(exe.toolchain / "python" / "bin" / "python3", "not a program\n");
    EXPECT_EQ(acquire(1, image_path), "bios_module_build.py exited -1 (see log above)");
}

TEST_F(BiosModuleAcquire, SuccessWithoutAModuleIsAFailure)
{
    // The script prints the success marker and exits 0 but writes no file. Neither the marker nor
    // the exit code is enough: the module must be found at the cache path afterwards.
    exe.fake_builder("print('PSX_BIOS_MODULE_PUBLISHED')\n");
    EXPECT_EQ(acquire(1, image_path), "builder reported success but wrote no module");
    // Builders may count on this folder. The one in AFreshModuleThatFailsToLoadIsReported copies
    // its file straight to the --out path without making any folders.
    EXPECT_TRUE(fs::is_directory(fs::path(exe.cache_path("SCPH1001", crc)).parent_path()))
        << "the cache file's folders are made before the build";
}

TEST_F(BiosModuleAcquire, ACommandLineAboveItsLimitIsNotRun)
{
    // "./" repeated keeps the paths valid while making them long: the image path takes about
    // 4,000 bytes, the cache path 1,398 or 1,399, and the script path and the toolchain repeat the
    // program folder's 1,340 or so.
    std::string long_image;
    // Aims at about 4,000 bytes, which stays under the 4,096 that Linux allows for a path. The
    // image can still be opened, and the acquisition gets as far as putting the command together.
    while (long_image.size() < 4000 - image_path.size())
        long_image += "./";
    // A prefix of "./" only works in front of a relative path, so both paths are taken relative to
    // the working folder, which must not change during the test.
    long_image += fs::relative(image_path).string();
    const std::string exe_rel = fs::relative(exe.dir).string();
    std::string long_dir;
    // Stops when another "./" would no longer fit, counting the 58 characters of the cache tail.
    // The finished cache path is then one or two characters below PSX_BIOS_MODULE_CACHE_PATH_MAX,
    // so it passes its own check and leaves the command length as the only thing to refuse.
    while (long_dir.size() + 2 + exe_rel.size() + 58 < PSX_BIOS_MODULE_CACHE_PATH_MAX)
        long_dir += "./";
    long_dir += exe_rel;
    exe.fake_builder(recording_builder(0));
    EXPECT_EQ(acquire(1, long_image, long_dir.c_str()), "build command too long");
    EXPECT_FALSE(fs::exists(exe.toolchain / "args.txt"));
    EXPECT_EQ(acquire(1, image_path, long_dir.c_str()), "builder reported success but wrote no module")
        << "the same folder with a short image path is built";
}

// ---- The builder's command line ----

std::vector<std::string> recorded_args(const ExeDir &exe)
{
    // One line of args.txt is one argument, so order and count are kept. An argument with a line
    // break in it would come back as two; no test here passes one.
    std::vector<std::string> args;
    std::istringstream in(read_text(exe.toolchain / "args.txt"));
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    return args;
}

TEST_F(BiosModuleAcquire, ABiosPathWithBlanksQuotesAndDollarsIsOneArgument)
{
    // A shell would split this name at its blanks, expand $HOME, run what stands in $(...) and the
    // backquotes, and end the command at the semicolon. The builder must receive it unchanged as a
    // single argument.
    const std::string odd = (scratch.path / "it's \"my\" $HOME bios;$(true) `x`.bin").string();
    write_bytes(odd, image);
    // Exit code 3 ends the acquisition once the arguments are on disk. The message is not looked
    // at here, only the record.
    exe.fake_builder(recording_builder(3));
    acquire(1, odd);
    const std::string t = exe.toolchain.string();
    // The stem has no hyphen, unlike the image id SCPH-1001. The value after "--compiler" is at
    // index 14, and the compiler cases below depend on that position: an argument added before it
    // moves their offset.
    const std::vector<std::string> expected = {
        t + "/bios_module_build.py", "--dump", odd, "--toolchain", t, "--stem", "SCPH1001",
        "--out", exe.cache_path("SCPH1001", crc), "--flavor", "0", "--arch-abi", "linux-x64",
        "--compiler", "gcc", "--gcc", PSX_TEST_GCC};
    EXPECT_EQ(recorded_args(exe), expected);
}

struct CompilerCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from the other cases.
    const char *name;
    std::string compiler_txt; // "": no compiler.txt
    bool tcc;                 // a tcc/tcc in the toolchain
    bool gcc_on_path;
    std::vector<std::string> tail; // expected after "--compiler"; empty: the probe fails
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const CompilerCase &c, std::ostream *os) { *os << c.name; }

class BiosModuleCompiler : public BiosModuleTest, public ::testing::WithParamInterface<CompilerCase> {
protected:
    // Puts PATH back here and not at the end of the test, so it is also restored after the early
    // return for a case without a compiler and after a failed fatal assertion. had_path stays
    // false when the case left PATH alone.
    void TearDown() override
    {
        if (had_path)
            setenv("PATH", saved_path.c_str(), 1);
        BiosModuleTest::TearDown();
    }
    std::string saved_path;
    bool had_path = false;
};

TEST_P(BiosModuleCompiler, ProbeChoosesTheCompilerAndItsArgument)
{
    const CompilerCase &c = GetParam();
    // Each case starts without compiler.txt, so one that gives no text tests a toolchain where the
    // file is missing.
    fs::remove(exe.toolchain / "compiler.txt");
    if (!c.compiler_txt.empty())
        write_file(exe.toolchain / "compiler.txt", c.compiler_txt);
    if (c.tcc) {
        fs::create_directories(exe.toolchain / "tcc");
        // An empty file will do: the probe passes its path on, and the fake builder never starts a
        // compiler.
        write_file(exe.toolchain / "tcc" / "tcc", "");
    }
    if (!c.gcc_on_path) {
        const char *path = std::getenv("PATH");
        had_path = path != nullptr;
        saved_path = path ? path : "";
        // The scratch folder holds no gcc, so a search of PATH finds none. The builder still
        // starts, because the interpreter is named by its path in the toolchain.
        setenv("PATH", scratch.path.c_str(), 1);
        autocompile_reset();
    }
    exe.fake_builder(recording_builder(3));
    const std::string message = acquire(1, image_path);
    if (c.tail.empty()) {
        EXPECT_EQ(message, "no overlay toolchain beside the executable (or no compiler)");
        return;
    }
    const std::vector<std::string> args = recorded_args(exe);
    std::vector<std::string> tail = c.tail;
    for (std::string &arg : tail) {
        // The parameters are made before the fixture has a toolchain folder, so the table holds
        // the word TCC and the real path is put in here.
        if (arg == "TCC")
            arg = (exe.toolchain / "tcc" / "tcc").string();
    }
    // Guards the iterator below: begin() + 14 must not pass the end. The first 14 arguments, up to
    // and including "--compiler", are the same in all cases.
    ASSERT_GE(args.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 14, args.end()), tail);
}

const std::string kGcc = PSX_TEST_GCC;

// A file named in the first line of compiler.txt wins, even over a tcc in the toolchain. Blanks
// and carriage returns at the end of that line are dropped, but a blank in front is kept and makes
// a path that doesn't exist. A name that is no regular file falls back to gcc from PATH, passed
// without "--gcc". The tcc is taken when neither gives a compiler, and with no tcc either the
// toolchain is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BiosModuleCompiler,
    ::testing::Values(
        CompilerCase{"named", kGcc + "\n", false, true, {"gcc", "--gcc", kGcc}},
        CompilerCase{"first_line_only", kGcc + " \r\nsecond line\n", false, true, {"gcc", "--gcc", kGcc}},
        CompilerCase{"trailing_blank_and_cr", kGcc + "  \r\r\n", false, true, {"gcc", "--gcc", kGcc}},
        CompilerCase{"leading_blank_kept", " " + kGcc + "\n", false, true, {"gcc"}},
        CompilerCase{"missing_file", "/nonexistent/gcc\n", false, true, {"gcc"}},
        CompilerCase{"a_folder", "/usr/bin\n", false, true, {"gcc"}},
        CompilerCase{"named_without_path", kGcc + "\n", true, false, {"gcc", "--gcc", kGcc}},
        CompilerCase{"tcc_only", "", true, false, {"tcc", "--tcc", "TCC"}},
        CompilerCase{"nothing", "", false, false, {}}),
    [](const ::testing::TestParamInfo<CompilerCase> &info) { return std::string(info.param.name); });

// ---- The progress protocol ----

struct Report {
    std::string label;
    float fraction;
    // Fractions are compared exactly, so an expected value has to be the same float constant that
    // the builder's line is mapped to.
    bool operator==(const Report &o) const { return label == o.label && fraction == o.fraction; }
};

void PrintTo(const Report &r, std::ostream *os) { *os << "(" << r.label << ", " << r.fraction << ")"; }

// The context is the vector handed over with the callback, and it must live as long as the
// callback is set. The label is copied into a string, so its pointer is not needed after the call.
void record_report(void *context, const char *label, float fraction)
{
    static_cast<std::vector<Report> *>(context)->push_back({label, fraction});
}

TEST_F(BiosModuleAcquire, BuilderLinesAreEchoedAndReportProgress)
{
    const std::string long_text = "x" + std::string(300, 'y');
    const std::vector<std::string> lines = {
        "dump: image read",
        "   compile: gcc -shared",
        "warning: opcode 0x2F at 0xBFC00010",
        "",
        "   ",
        "emit: source written\r",
        "self-check: ok",
        long_text,
        "  note with leading blanks",
        "PSX_BIOS_MODULE_PUBLISHED",
    };
    std::string script = "import sys\n";
    // PrintToString gives a quoted literal with \r and \n escaped, which Python reads in the same
    // way. That holds for the plain ASCII lines used here.
    for (const std::string &line : lines)
        script += "sys.stdout.write(" + ::testing::PrintToString(line + "\n") + ")\n";
    // The build fails although the marker line was printed. The final report of 1.0 therefore
    // comes from reading that line and not from the exit code.
    script += "sys.exit(3)\n";
    exe.fake_builder(script);
    std::vector<Report> reports;
    psx_bios_module_set_progress(record_report, &reports);

    CaptureStdout();
    acquire(1, image_path);
    const std::string out = GetCapturedStdout();

    // A fraction belongs to the start of a line and not to its place in the output: compile gives
    // 0.30 and the later emit gives 0.15, because the script prints them in that order. Leading
    // blanks are skipped before the comparison. Warnings and blank lines report nothing, and other
    // text is passed on with -1 and cut to 199 characters.
    const std::vector<Report> expected = {
        {"Starting the BIOS build\u2026", 0.02f},
        {"dump: image read", 0.05f},
        {"Compiling the BIOS backend (this is the long step)\u2026", 0.30f},
        {"Davorailing your BIOS image\u2026", 0.15f},
        {"Checking the built backend\u2026", 0.90f},
        {long_text.substr(0, 199), -1.0f},
        {"note with leading blanks", -1.0f},
        {"BIOS backend ready.", 1.0f},
    };
    EXPECT_EQ(reports, expected);
    std::string echoed;
    for (const std::string &line : lines)
        echoed += line + "\n";
    // The echo is one unbroken block with nothing left out: the blank lines, the carriage return
    // and all 301 characters of the long line appear, although the reports drop or shorten them.
    EXPECT_NE(out.find(echoed), std::string::npos) << out;
    EXPECT_NE(out.find("psx_bios_module: building SCPH1001 backend from " + image_path +
                       " with gcc (one-time; this can take a while)\n"),
              std::string::npos);
    EXPECT_NE(out.find("psx_bios_module: " + exe.toolchain.string() + "/bios_module_build.py --dump " + image_path),
              std::string::npos)
        << "the command is printed";
    EXPECT_NE(out.find("psx_bios_module: bios_module_build.py exited 3 (see log above)\n"), std::string::npos);

    // Also needed for lifetime: the vector is local, so the callback must be gone before the test
    // returns.
    psx_bios_module_set_progress(nullptr, &reports);
    reports.clear();
    CaptureStdout();
    acquire(1, image_path);
    GetCapturedStdout();
    EXPECT_TRUE(reports.empty()) << "a cleared callback reports nothing";
}

TEST_F(BiosModuleAcquire, MessagesAreCutToTheBufferAndAlwaysTerminated)
{
    psx_bios_registry_reseed(nullptr, 0);
    char small[8];
    // Filled with a character other than zero, so the terminator can only come from the call.
    // Eight bytes hold seven characters of the message and the terminator, which gives "no bund".
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(psx_bios_module_acquire(image_path.c_str(), exe.dir.c_str(), 1, small, sizeof small), nullptr);
    EXPECT_STREQ(small, "no bund");
    EXPECT_EQ(psx_bios_module_acquire(image_path.c_str(), exe.dir.c_str(), 1, nullptr, 0), nullptr);
    char untouched[4] = "abc";
    // With a size of 0 not even a terminator may be written, although the pointer is valid.
    EXPECT_EQ(psx_bios_module_acquire(image_path.c_str(), exe.dir.c_str(), 1, untouched, 0), nullptr);
    EXPECT_STREQ(untouched, "abc");
}

} // namespace
} // namespace biosmodule_test
