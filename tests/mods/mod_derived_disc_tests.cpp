// The derived disc: real VCDIFF deltas made with xdelta3 at test time and decoded by the installed
// xdelta3, its cache, where the decoder is looked up, every check of the delta and the output, and
// fake decoders (shell scripts) for what the child process sees and the ways it can fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/disc/test_support.h"
#include "tests/mods/plan_install_fixture.h"

namespace {

using namespace plan_install_test;

constexpr const char *kXdelta3 = "/usr/bin/xdelta3";
// 65,536 bytes; the derived image made from it in SetUp has 1,000 more, 66,536.
constexpr std::size_t kStockBytes = 64 * 1024;

// Fills a buffer from a xorshift generator, so one seed gives the same bytes on each run and
// different seeds give unrelated data. A state of zero would stay zero for good; the seeds used
// here, 1 to 4, don't start there.
std::vector<u8> patterned(std::size_t size, u32 seed)
{
    std::vector<u8> bytes(size);
    u32 x = seed * 2654435761u + 1;
    for (u8 &byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<u8>(x);
    }
    return bytes;
}

// Writes a shell script and makes it executable, since the code under test starts it as a program.
void write_script(const fs::path &path, const std::string &body)
{
    disc_test::write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// A file that can't be opened reads as an empty string, so a missing record shows up as a failed
// comparison.
std::string text_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Restores an environment variable when the test ends.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name)) {
            had_ = true;
            // The value is copied before setenv runs, because setenv may invalidate the pointer
            // that getenv returned.
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    // A variable that did not exist is removed again and not set to an empty string, since the two
    // states can mean different things to the code that reads it.
    ~ScopedVariable()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// Prepares a stock image, a derived image and a real delta between them, and makes the stock cue
// sheet the committed disc. Tests take the matching plan from plan_for_derived, spoil one thing in
// the plan, the decoder or the environment, and look at what install leaves behind.
class DerivedDisc : public PlanInstall {
protected:
    void SetUp() override
    {
        PlanInstall::SetUp();
        ASSERT_TRUE(fs::is_regular_file(kXdelta3)) << "xdelta3 is a dependency (tools/install-deps.sh)";
        stock_ = patterned(kStockBytes, 1);
        derived_ = stock_;
        // Bytes 1000 to 1099 change and 1,000 bytes are added at the end, so the delta has to
        // carry both copies and new data, and the output size differs from the stock size.
        for (std::size_t i = 1000; i < 1100; ++i)
            derived_[i] = 'x';
        const std::vector<u8> tail = patterned(1000, 2);
        derived_.insert(derived_.end(), tail.begin(), tail.end());
        disc_test::write_bytes(work_ / "stock.bin", stock_);
        disc_test::write_text(work_ / "stock.cue", "FILE \"stock.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
        disc_test::write_bytes(work_ / "derived.bin", derived_);
        ASSERT_TRUE(make_delta(work_ / "stock.bin", work_ / "derived.bin", work_ / "d.vcdiff"));
        // The committed path is the cue sheet, yet the decoder is to be given the image it names,
        // stock.bin; the argument test checks this.
        state().committed_disc_path = work_ / "stock.cue";
        // The 64 d's match the letter that plan_for hands to ok_plan; change both together, or the
        // tests look for the wrong cache file.
        cache_file_ = root_ / "cache" / (std::string(64, 'd') + ".bin");
    }

    static bool make_delta(const fs::path &source, const fs::path &target, const fs::path &delta)
    {
        // Encodes (-e), overwrites an existing output (-f) and takes the source after -s. The
        // single quotes keep paths with spaces in one piece for the shell.
        const std::string command = std::string(kXdelta3) + " -e -f -s '" + source.string() + "' '" + target.string() +
                                    "' '" + delta.string() + "' > /dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Takes size and digests from the real files, so the plan is consistent unless a test changes
    // a field. The delta must exist already, because it is hashed here.
    ModResolution plan_for(const fs::path &delta, const std::vector<u8> &output) const
    {
        ModResolution plan = ok_plan('d');
        ModResolution::DerivedDisc disc;
        disc.kind = "vcdiff";
        disc.patch = delta;
        disc.patch_sha256 = sha256_hex(disc_test::read_bytes(delta));
        disc.output_size = output.size();
        disc.output_sha256 = sha256_hex(output);
        disc.package = "p";
        plan.derived_discs.push_back(disc);
        return plan;
    }
    ModResolution plan_for_derived() const { return plan_for(work_ / "d.vcdiff", derived_); }

    // No decoder output and no cache file of the failed plan are left behind.
    void expect_no_leftovers() const
    {
        // With the error code, a cache folder that was never created counts as empty and doesn't
        // throw.
        std::error_code ec;
        for (const fs::directory_entry &entry : fs::directory_iterator(root_ / "cache", ec))
            ADD_FAILURE() << "left in the cache: " << entry.path();
    }

    std::vector<u8> stock_;
    std::vector<u8> derived_;
    fs::path cache_file_;
};

TEST_F(DerivedDisc, IsBuiltOnceIntoTheCacheAndThenReusedBySizeAlone)
{
    ScopedVariable decoder("QUILLFERN_XDELTA3", kXdelta3);
    ::testing::internal::CaptureStdout();
    const bool installed = install(plan_for_derived());
    // The whole output is compared, so the silence of the second install further down shows that
    // nothing was built again.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "quillfern: building derived disc for p...\nquillfern: cached derived disc " + cache_file_.string() + "\n");
    ASSERT_TRUE(installed) << error_;
    EXPECT_EQ(state().effective_disc_path, cache_file_);
    EXPECT_EQ(disc_test::read_bytes(cache_file_), derived_);
    const std::vector<HostLaunchTimingRecord> records = records_of(HostLaunchStage::derived_disc);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ok, 1u);

    // The cache is trusted by its size: a file of the right size with other bytes is used as it is.
    disc_test::write_bytes(cache_file_, std::vector<u8>(derived_.size(), 0));
    // Cleared so that the check after the second install proves that reusing the cache sets the
    // path too.
    state().effective_disc_path.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(install(plan_for_derived())) << error_;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(state().effective_disc_path, cache_file_);
    // The zeros are still there: the second install neither decoded again nor compared the digest.
    EXPECT_EQ(disc_test::read_bytes(cache_file_), std::vector<u8>(derived_.size(), 0));
}

TEST_F(DerivedDisc, WithTheVariableEmptyTheDecoderBesideTheModsFolderIsUsed)
{
    // An empty value is treated as no choice of decoder, not as a decoder with an empty path, so
    // the lookup moves on to work_/xdelta3.
    ScopedVariable decoder("QUILLFERN_XDELTA3", "");
    install_previous();
    EXPECT_FALSE(install(plan_for_derived()));
    EXPECT_EQ(error_, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (work_ / "xdelta3").string());
    expect_previous_intact();

    write_script(work_ / "xdelta3", std::string("exec ") + kXdelta3 + " \"$@\"\n");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(install(plan_for_derived())) << error_;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(disc_test::read_bytes(cache_file_), derived_);
}

TEST_F(DerivedDisc, EveryCheckOfTheDeltaAndTheOutputRefusesWithItsOwnText)
{
    ScopedVariable decoder("QUILLFERN_XDELTA3", kXdelta3);
    // A delta whose copies reach past the end of the stock image.
    std::vector<u8> longer = stock_;
    const std::vector<u8> extra = patterned(32 * 1024, 3);
    longer.insert(longer.end(), extra.begin(), extra.end());
    disc_test::write_bytes(work_ / "long.bin", longer);
    // long.bin has 98,304 bytes. The target starts at 40,000, so its first 25,536 bytes lie inside
    // the 65,536-byte stock image and the other 32,768 lie behind its end, where the decoder finds
    // no source.
    const std::vector<u8> from_tail(longer.begin() + 40000, longer.end());
    disc_test::write_bytes(work_ / "from_tail.bin", from_tail);
    ASSERT_TRUE(make_delta(work_ / "long.bin", work_ / "from_tail.bin", work_ / "long.vcdiff"));
    // A delta made against another source of the same size: without its own checksum xdelta3 succeeds.
    const std::vector<u8> other = patterned(kStockBytes, 4);
    std::vector<u8> from_other = other;
    // One changed byte makes the delta almost entirely copies. Decoded against the stock image it
    // yields output of the right size with the wrong content, so the digest is the check that
    // catches it.
    from_other[5] ^= 0x5A;
    disc_test::write_bytes(work_ / "other.bin", other);
    disc_test::write_bytes(work_ / "from_other.bin", from_other);
    ASSERT_TRUE(make_delta(work_ / "other.bin", work_ / "from_other.bin", work_ / "other.vcdiff"));
    // A gzipped delta: xdelta3 may not run gzip on it.
    ASSERT_EQ(std::system(("gzip -c '" + (work_ / "d.vcdiff").string() + "' > '" + (work_ / "d.vcdiff.gz").string() +
                           "'").c_str()),
              0);

    ModResolution wrong_size = plan_for_derived();
    // The decoder still writes 66,536 bytes while the plan now asks for 66,537.
    wrong_size.derived_discs[0].output_size += 1;
    ModResolution wrong_output = plan_for_derived();
    wrong_output.derived_discs[0].output_sha256 = std::string(64, '0');
    ModResolution wrong_patch = plan_for_derived();
    wrong_patch.derived_discs[0].patch_sha256 = std::string(64, '0');
    ModResolution missing_patch = plan_for_derived();
    // A delta that can't be read is reported with the same text as one whose digest differs.
    missing_patch.derived_discs[0].patch = work_ / "gone.vcdiff";
    // The digest is taken from the gzipped file itself, so the patch check passes and the refusal
    // has to come from the decoder.
    ModResolution gzipped = plan_for(work_ / "d.vcdiff.gz", derived_);

    struct Case {
        const char *name;
        ModResolution plan;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"source too short", plan_for(work_ / "long.vcdiff", from_tail), "trusted xdelta3 decoder failed"},
        {"another source", plan_for(work_ / "other.vcdiff", from_other), "p: derived disc checksum failed"},
        {"wrong output size", wrong_size, "p: derived disc has the wrong output size"},
        {"wrong output digest", wrong_output, "p: derived disc checksum failed"},
        {"wrong patch digest", wrong_patch, "p: derived-disc patch checksum failed"},
        {"missing patch", missing_patch, "p: derived-disc patch checksum failed"},
        {"gzipped delta", gzipped, "trusted xdelta3 decoder failed"},
    };
    // Installed once, before the loop: each refused plan must leave this earlier install as it
    // was, so damage done by one case also shows in the cases after it.
    install_previous();
    for (const Case &c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(install(c.plan)) << c.name;
        ::testing::internal::GetCapturedStdout();
        // The exact text matters because it tells which check refused; a case stopped by an
        // earlier check would otherwise pass unnoticed.
        EXPECT_EQ(error_, c.error) << c.name;
        expect_previous_intact();
        expect_no_leftovers();
    }
}

TEST_F(DerivedDisc, AStockImageNamedLikeAnOptionIsPassedByItsAbsolutePath)
{
    ScopedVariable decoder("QUILLFERN_XDELTA3", kXdelta3);
    // A decoder given this bare name would take it for an option. The relative path is resolved
    // against the working directory, so that has to be work_ for this test to find the image.
    disc_test::write_bytes(work_ / "-stock.bin", stock_);
    state().committed_disc_path = "-stock.bin";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(install(plan_for_derived())) << error_;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(disc_test::read_bytes(cache_file_), derived_);
}

TEST_F(DerivedDisc, TheDecodersOwnOptionVariablesDoNotReachIt)
{
    // XDELTA=-J would make xdelta3 write nothing and still succeed.
    ScopedVariable decoder("QUILLFERN_XDELTA3", kXdelta3);
    ScopedVariable options("XDELTA", "-J");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(install(plan_for_derived())) << error_;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(disc_test::read_bytes(cache_file_), derived_);
}

TEST_F(DerivedDisc, TheChildGetsExactArgumentsAnEmptyStdinAndNothingElseInherited)
{
    const fs::path fake = work_ / "fake-xdelta3";
    // The fake decoder records its arguments one per line, its environment and where its standard
    // input points, and creates leak.txt if descriptor 200 is open. It ends with 1, so the install
    // fails once everything is recorded.
    write_script(fake, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (work_ / "args.txt").string() + "'\n" +
                           "env > '" + (work_ / "env.txt").string() + "'\n" + "readlink /proc/$$/fd/0 > '" +
                           (work_ / "stdin.txt").string() + "'\n" + "if [ -e /proc/$$/fd/200 ]; then echo open > '" +
                           (work_ / "leak.txt").string() + "'; fi\nexit 1\n");
    ScopedVariable decoder("QUILLFERN_XDELTA3", fake.c_str());
    ScopedVariable xdelta("XDELTA", "-J");
    ScopedVariable gzip("GZIP", "-9");
    ScopedVariable bzip2("BZIP2", "-9");
    ScopedVariable xz("XZ_OPT", "-9");
    ScopedVariable kept("PLAN_INSTALL_MARK", "kept");
    const int inherited = ::open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(inherited, 0);
    // dup2 gives the copy no close-on-exec flag, so a plain fork and exec would pass descriptor
    // 200 on. A high number keeps it apart from descriptors the shell opens for itself.
    ASSERT_EQ(::dup2(inherited, 200), 200);

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(install(plan_for_derived()));
    ::testing::internal::GetCapturedStdout();
    ::close(200);
    ::close(inherited);
    EXPECT_EQ(error_, "trusted xdelta3 decoder failed");
    // The temporary name carries the process id of this test, which runs the install, and not that
    // of the decoder.
    const fs::path temporary = root_ / "cache" / (std::string(64, 'd') + ".tmp." + std::to_string(::getpid()));
    // The output path is the ninth argument, which is why the other fake decoders write to "$9". A
    // change to this order has to be made in their scripts too.
    EXPECT_EQ(text_of(work_ / "args.txt"), "-f\n-n\n-D\n-R\n-d\n-s\n" + (work_ / "stock.bin").string() + "\n" +
                                               (work_ / "d.vcdiff").string() + "\n" + temporary.string() + "\n");
    // The added newline lets the search for "\nNAME=" also find a variable on the first line.
    const std::string environment = "\n" + text_of(work_ / "env.txt");
    for (const char *dropped : {"\nXDELTA=", "\nGZIP=", "\nBZIP2=", "\nXZ_OPT="})
        EXPECT_EQ(environment.find(dropped), std::string::npos) << dropped;
    // An ordinary variable must get through, which shows that the environment is filtered and not
    // simply emptied.
    EXPECT_NE(environment.find("\nPLAN_INSTALL_MARK=kept\n"), std::string::npos);
    EXPECT_EQ(text_of(work_ / "stdin.txt"), "/dev/null\n");
    EXPECT_FALSE(fs::exists(work_ / "leak.txt")) << "descriptor 200 reached the decoder";
    expect_no_leftovers();
}

TEST_F(DerivedDisc, ADecoderThatWritesTooMuchIsStoppedAtTheOutputSizeAndRefused)
{
    const fs::path fake = work_ / "fake-xdelta3";
    // head tries to write 100,000 bytes, far more than the 66,536 allowed. The script goes on
    // after head is stopped and exits with 0, so the refusal can't come from the exit status.
    write_script(fake, "head -c 100000 /dev/zero > \"$9\"\nstat -c %s \"$9\" > '" + (work_ / "written.txt").string() +
                           "'\nexit 0\n");
    ScopedVariable decoder("QUILLFERN_XDELTA3", fake.c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(install(plan_for_derived()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error_, "p: derived disc has the wrong output size");
    // The limit is one byte above the planned size, 66,537. That extra byte makes an oversized
    // output differ from one that ends exactly where it should.
    EXPECT_EQ(text_of(work_ / "written.txt"), std::to_string(derived_.size() + 1) + "\n");
    expect_no_leftovers();
}

TEST_F(DerivedDisc, ADecoderThatHangsIsKilledAtTheTimeLimitOrWhenProgressCancels)
{
    const fs::path fake = work_ / "fake-xdelta3";
    // The partial output gives the clean-up something to remove. With exec, sleep takes the place
    // of the shell, so killing the child ends the sleep as well and leaves no process behind.
    write_script(fake, "echo partial > \"$9\"\nexec sleep 60\n");
    ScopedVariable decoder("QUILLFERN_XDELTA3", fake.c_str());
    set_delta_decoder_time_limit_for_tests(std::chrono::milliseconds(300));
    install_previous();

    auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(install(plan_for_derived()));
    ::testing::internal::GetCapturedStdout();
    // Twenty seconds is generous next to the 300 ms limit but well below the 60-second sleep, so
    // the check holds only if the decoder was stopped.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(error_, "trusted xdelta3 decoder failed");
    expect_previous_intact();
    expect_no_leftovers();

    // Replaces the 300 ms limit, because the second install is meant to end through the progress
    // function; a time-out would give the decoder's error text instead.
    set_delta_decoder_time_limit_for_tests(std::chrono::milliseconds(0));
    int asked = 0;
    const ModProgressFunction progress = [&asked](float fraction, const std::string &message) {
        EXPECT_EQ(fraction, -1.0f);
        EXPECT_EQ(message, "Building derived disc");
        // Agrees on calls 1 and 2 and declines on call 3. The later check for exactly 3 also shows
        // that it isn't asked again after declining.
        return ++asked < 3;
    };
    // The global holds the address of a local object, so it has to be set back to null before this
    // test returns.
    current_progress_fn = &progress;
    started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(install(plan_for_derived()));
    ::testing::internal::GetCapturedStdout();
    current_progress_fn = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(error_, "Preparation canceled.");
    expect_previous_intact();
    expect_no_leftovers();
}

TEST_F(DerivedDisc, ProgressDecliningAtContentReadyKeepsTheCacheButInstallsAndSavesNothing)
{
    ScopedVariable decoder("QUILLFERN_XDELTA3", kXdelta3);
    install_previous();
    // Declines at one message only, so decoding and the checks of the output run to their end
    // first.
    const ModProgressFunction progress = [](float, const std::string &message) { return message != "Content ready"; };
    current_progress_fn = &progress;
    ::testing::internal::CaptureStdout();
    // The second argument is true here, unlike in the other tests of this fixture, and state.toml
    // must still be missing afterwards.
    EXPECT_FALSE(install(plan_for_derived(), true));
    ::testing::internal::GetCapturedStdout();
    current_progress_fn = nullptr;
    EXPECT_EQ(error_, "Preparation canceled.");
    // The finished cache file passed its checks before the refusal, so it is kept and a later try
    // can use it.
    EXPECT_EQ(disc_test::read_bytes(cache_file_), derived_);
    EXPECT_FALSE(fs::exists(root_ / "state.toml"));
    expect_previous_intact();
}

TEST_F(DerivedDisc, AStockImageThatIsNotARegularFileIsNotHandedToTheDecoder)
{
    ScopedVariable decoder("QUILLFERN_XDELTA3", kXdelta3);
    // Opening a pipe for reading normally blocks until a writer appears, so handing it on could
    // hang the install; it has to be refused by its file type.
    disc_test::make_fifo(work_ / "pipe.bin");
    state().committed_disc_path = work_ / "pipe.bin";
    EXPECT_FALSE(install(plan_for_derived()));
    EXPECT_EQ(error_, "cannot open stock image: " + (work_ / "pipe.bin").string());
    // An empty path means there is no stock disc at all, which has an error text of its own.
    state().committed_disc_path.clear();
    EXPECT_FALSE(install(plan_for_derived()));
    EXPECT_EQ(error_, "p: a derived disc needs the stock disc image");
    expect_no_leftovers();
}

} // namespace
