// Autocompile runs: result lines, failure classes, back-off, the command limit, the child's
// environment and exit codes, shutdown, and the status and report objects.
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "autocompile_fixture.h"

namespace autocompiletest {
namespace {

namespace fs = std::filesystem;

// Every test hands autocompile a command, lets a child process run it, and then reads the outcome
// from the JSON texts of status() and report(). Back-off is measured on s_now, which stands still
// until a test adds to it, while waiting for the child uses the real steady clock. The module
// keeps one state for the whole process, so a test that needs several runs must either reset it or
// move s_now past the delay, because a request during back-off returns 0 and run_once() then
// fails.
struct Judged {
    const char *what;
    std::string command;
    bool succeeds;
    // Expected shard_result_seen, shard_ok, shard_fail and shard_skipped. The counts are those of
    // the last valid result line and are kept even when the run itself is judged a failure.
    long result_seen, ok, failed, skipped;
};

// Success needs all of these at once: exit code 0, a valid result line, failed=0, and no output
// line that could not be parsed. The cases break one condition at a time, so a wrong verdict
// points at a single rule.
TEST_F(Autocompile, RunsAreJudgedByResultLineExitCodeAndUnparsableLines)
{
    // Sits exactly at the longest line that is still accepted. The last case puts one more x in
    // front, making 1,024 characters: its result line is still read (ok=1), yet the run fails
    // because of the long line alone.
    const std::string long_line_1023 = std::string(1023, 'x');
    const Judged cases[] = {
        {"result with an extra token", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 warm=2'", true, 1, 3, 0, 1},
        {"an extra bare word", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 warm=2 bare'", false, 0, 0, 0, 0},
        {"token without a number", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 warm='", false, 0, 0, 0, 0},
        {"fields out of order", "echo 'PSX_SHARD_RESULT failed=0 ok=3 skipped=1'", false, 0, 0, 0, 0},
        {"indented: found by the tail search", "echo '  PSX_SHARD_RESULT ok=2 failed=0 skipped=0'", true, 1, 2, 0, 0},
        {"CR before LF ignored", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\r\\n'", true, 1, 1, 0, 0},
        {"the last valid line counts",
         "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'; echo 'PSX_SHARD_RESULT ok=5 failed=0 skipped=2'", true, 1, 5,
         0, 2},
        {"no final line feed", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'; printf done", false, 1, 1, 0, 0},
        {"nonzero exit", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'; exit 2", false, 1, 1, 0, 0},
        {"a failed unit", "echo 'PSX_SHARD_RESULT ok=1 failed=1 skipped=0'", false, 1, 1, 1, 0},
        {"no result at all", "echo compiled", false, 0, 0, 0, 0},
        {"a 1,023-character line", "echo " + long_line_1023 + "; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", true,
         1, 1, 0, 0},
        {"a 1,024-character line", "echo x" + long_line_1023 + "; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'",
         false, 1, 1, 0, 0},
    };
    for (const Judged &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the back-off left by a failed case. s_now does not move in this loop, so without
        // the reset the next request would be refused. The clock is installed after the reset, in
        // the same order as in SetUp().
        autocompile_reset();
        autocompile_set_clock(fake_now);
        // Keeps whatever configuring prints out of the test log; the text is not checked here.
        testing::internal::CaptureStdout();
        autocompile_configure(c.command.c_str(), nullptr);
        testing::internal::GetCapturedStdout();
        run_once();
        const std::string json = status();
        // Each case starts from a reset, so one failure gives a count of 1 and the first back-off
        // step of 1000 ms.
        EXPECT_EQ(number(json, "consecutive_fails"), c.succeeds ? 0 : 1) << json;
        EXPECT_EQ(number(json, "retry_ms"), c.succeeds ? 0 : 1000);
        EXPECT_EQ(number(json, "shard_result_seen"), c.result_seen);
        EXPECT_EQ(number(json, "shard_ok"), c.ok);
        EXPECT_EQ(number(json, "shard_fail"), c.failed);
        EXPECT_EQ(number(json, "shard_skipped"), c.skipped);
        // A failed run is followed by a rescan just as a successful one is.
        EXPECT_EQ(number(json, "rescans"), 1);
    }
}

// The first failure happens at s_now 100000. The later runs start at 101000, 103000, 107000 and
// 115000, each exactly when the previous delay has passed.
TEST_F(Autocompile, FailedRunsBackOffDoublingAndTheThirdWarnsOnce)
{
    autocompile_configure("echo 'cc1: fatal'; exit 3", nullptr);
    // The capture spans all five runs, so comparing the whole text also shows that the other
    // failures print nothing to standard output.
    testing::internal::CaptureStdout();
    run_once();
    for (u64 delay : {1000, 2000, 4000, 8000}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(number(status(), "retry_ms"), long(delay));
        // Stops one millisecond short of the deadline. The refused request must not count as a
        // run, which the final runs figure of 5 confirms.
        s_now += delay - 1;
        EXPECT_EQ(autocompile_request(), 0) << "one millisecond early";
        s_now += 1;
        run_once();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "quillfern: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 3).\n"
                       "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                       "  frame times will be far worse than this build is capable of.\n"
                       "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                       "  process working directory, and the davorailer and tools/compile_overlays.py it names must exist.\n"
                       "  Last compiler output:\n"
                       "cc1: fatal\n");
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    // Five runs have failed by now, but the reason still says 3: it keeps the figures of the
    // moment the warning was given.
    EXPECT_STREQ(autocompile_degraded_reason(),
                 "overlay autocompile failed 3 consecutive runs (last exit 3); nothing is being compiled to native code, "
                 "so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: "
                 "every path in it must resolve from the process working directory.");
    const std::string json = status();
    // One run before the loop and four inside it. The next delay is the last one doubled, 8000 to
    // 16000.
    EXPECT_EQ(number(json, "consecutive_fails"), 5);
    EXPECT_EQ(number(json, "fails"), 5);
    EXPECT_EQ(number(json, "runs"), 5);
    EXPECT_EQ(number(json, "retry_ms"), 16000);
    EXPECT_EQ(number(json, "degraded"), 1);
}

TEST_F(Autocompile, BackOffReaches300SecondsAndSuccessClearsIt)
{
    autocompile_configure("exit 1", nullptr);
    testing::internal::CaptureStdout();
    // Doubling from 1000 reaches 256000 at the ninth failure. The next step would be 512000 and is
    // cut to 300000, and the repeated last value shows that the delay stays there.
    const long expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    for (long delay : expected) {
        run_once();
        EXPECT_EQ(number(status(), "retry_ms"), delay);
        // Waiting exactly the reported delay is enough for the next request. The last pass also
        // clears the way for the successful run after the loop.
        s_now += u64(delay);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", nullptr);
    testing::internal::GetCapturedStdout();
    run_once();
    EXPECT_EQ(number(status(), "consecutive_fails"), 0);
    EXPECT_EQ(number(status(), "retry_ms"), 0);
    // s_now has not moved since the successful run, so this request could only be accepted with no
    // back-off pending.
    EXPECT_EQ(autocompile_request(), 1) << "no waiting after a success";
    // The run just started is waited for and taken in, so that no child outlives the test.
    ASSERT_TRUE(wait_done());
    autocompile_poll_main();
}

// One run prints ten failure lines: class1 to class9 and then class1 again. Eight classes get an
// entry of their own, and the ninth only adds to the counters.
TEST_F(Autocompile, ANinthFailureClassIsCountedNotNamedAndSaidOnce)
{
    // The compiler's error line comes before the failure lines on purpose: it is attached to the
    // first failure after it, class1, and is then used up, so class2 has an empty first_error.
    autocompile_configure("echo 'COMPILE ERROR: unit 1'; echo 'x.c:3: error: bad'; "
                          "for i in 1 2 3 4 5 6 7 8 9 1; do echo \"  SHARD FAIL [class$i] unit\"; done; "
                          "echo 'PSX_SHARD_RESULT ok=0 failed=10 skipped=0'",
                          nullptr);
    testing::internal::CaptureStderr();
    run_once();
    // Passes the first back-off of 1000 ms, as a run with failed=10 counts as failed.
    s_now += 1000;
    run_once();
    const std::string said = testing::internal::GetCapturedStderr();
    // Only the first line of standard error is compared. The indent of the SHARD FAIL line is gone
    // and the error text follows after a bar.
    EXPECT_EQ(said.substr(0, said.find('\n') + 1),
              "quillfern: overlay compile: a unit failed and runs interpreted: SHARD FAIL [class1] unit | x.c:3: error: bad\n");
    const std::string more = "quillfern: overlay compile: more than 8 failure classes; later classes are counted, not named\n";
    EXPECT_NE(said.find(more), std::string::npos);
    // The first and last position agree, so the second run did not repeat the notice.
    EXPECT_EQ(said.find(more), said.rfind(more)) << "said once per process";
    EXPECT_EQ(said.find("[class9]"), std::string::npos) << said;
    const std::string json = report();
    // Two runs of ten lines each. Class9 occurs once per run, which gives the 2 unnamed lines, and
    // class1 twice per run, which gives its count of 4.
    EXPECT_EQ(number(json, "fail_lines"), 20);
    EXPECT_EQ(number(json, "fail_lines_in_unnamed_classes"), 2);
    EXPECT_NE(json.find("{\"class\":\"class1\",\"count\":4,\"first\":\"SHARD FAIL [class1] unit\","
                        "\"first_error\":\"x.c:3: error: bad\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"class\":\"class2\",\"count\":2,\"first\":\"SHARD FAIL [class2] unit\",\"first_error\":\"\"}"),
              std::string::npos);
    // A single occurrence also shows that the tail starts afresh with each run, since two runs
    // kept together would contain the name twice.
    EXPECT_EQ(json.find("class9"), json.rfind("class9")) << "only in the output tail";
}

TEST_F(Autocompile, TheCommandLimitIs8191Characters)
{
    // "exit 0 " takes 7 characters, so 8,184 number signs fill the text up to 8,191. To the shell
    // they are a comment.
    const std::string accepted = "exit 0 " + std::string(8191 - 7, '#');
    autocompile_configure(accepted.c_str(), nullptr);
    EXPECT_EQ(autocompile_configured(), 1);
    EXPECT_EQ(number(status(), "configured"), 1);
    autocompile_reset();
    // One character more makes 8,192. The command is refused whole and not cut, so the module
    // stays unconfigured and requests return 0.
    const std::string refused = accepted + "#";
    testing::internal::CaptureStderr();
    autocompile_configure(refused.c_str(), "/tmp");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile DISABLED. "
              "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n");
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(number(status(), "configured"), 0);
    EXPECT_EQ(autocompile_request(), 0);
}

// Exit code 126 means that the child could not enter its directory, and 127 that the program could
// not be started.
TEST_F(Autocompile, ExitCodesTellAnUnusableDirectoryFromAProgramNotStarted)
{
    // Covers both configure calls and the first run. The exact comparison below therefore shows
    // that an unusable directory is not announced when it is configured, while a missing
    // interpreter is.
    testing::internal::CaptureStdout();
    autocompile_configure("pwd", "/nonexistent-dir-of-this-test");
    run_once();
    EXPECT_EQ(number(status(), "last_exit"), 126);
    // Removes the back-off of the failed run, so that the second command can run at once.
    autocompile_reset();
    const char *const missing[] = {"/nonexistent-dir-of-this-test/python3", "script.py", nullptr};
    autocompile_configure_words(missing, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: overlay autocompile interpreter '/nonexistent-dir-of-this-test/python3' is missing or not "
              "executable — every compile run will fail.\n");
    // The reason is set by configuring alone, before any run. The command still counts as
    // configured, and run_once() below starts it.
    EXPECT_STREQ(autocompile_degraded_reason(),
                 "overlay autocompile interpreter \"/nonexistent-dir-of-this-test/python3\" is missing or not "
                 "executable; every compile run will fail and overlay execution will stay in the interpreter.");
    run_once();
    EXPECT_EQ(number(status(), "last_exit"), 127);
}

// The child asks for SIGTERM on its parent's death and then checks that the parent is still the
// one that started it: a parent gone in between (its children go to another process) ends the
// child with 125 before anything runs.
TEST_F(Autocompile, AChildWhoseParentIsGoneEndsWith125BeforeRunning)
{
    // The file exists only if the command really ran. A leftover from an earlier run would spoil
    // the first check, so it is removed beforehand.
    const fs::path marker = fs::absolute("ran");
    fs::remove(marker);
    autocompile_configure(("touch '" + marker.string() + "'").c_str(), nullptr);
    // Stands in for a parent that has died: the child finds this test process as its parent where
    // it was told to expect process 1, and gives up.
    autocompile_set_expected_parent(1);
    run_once();
    EXPECT_EQ(number(status(), "last_exit"), 125);
    EXPECT_FALSE(fs::exists(marker));
    // Zero brings back the ordinary check against the real parent, and the same command then runs.
    autocompile_set_expected_parent(0);
    s_now += 1000; // past the back-off of the failed run
    run_once();
    // This is the child's exit code and not the verdict. Without a result line the run still
    // counts as a failure.
    EXPECT_EQ(number(status(), "last_exit"), 0);
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(marker);
}

TEST_F(Autocompile, TheChildRunsInItsDirectoryWithItsOwnEnvironment)
{
    // The space in the name shows that the directory reaches the child unsplit.
    const fs::path dir = fs::absolute("work dir");
    fs::create_directories(dir);
    // One variable is missing here and the other has a foreign value, so the test covers both
    // adding to the child's environment and replacing in it.
    unsetenv("PSX_OVERLAY_FLAVOR");
    setenv("PSX_OVERLAY_ARCH_ABI", "other", 1);
    autocompile_set_cache_paths("/c/cache", "/c/caps.json");
    // The read must return at once with nothing. If the child waited for input, wait_done() would
    // run into its limit.
    autocompile_configure("echo \"$(pwd)|$PSX_OVERLAY_CACHE_DIR|$PSX_OVERLAY_CAPTURES|$PSX_OVERLAY_LIVE_AUTOCOMPILE|"
                          "$PSX_OVERLAY_FLAVOR|$PSX_OVERLAY_ARCH_ABI\"; read line; echo \"stdin:$line\"",
                          dir.c_str());
    run_once();
    const std::string tail = field(report(), "output_tail");
    EXPECT_EQ(tail, "\"" + dir.string() + "|/c/cache|/c/caps.json|1|0|linux-x64\\nstdin:\\n\"");
    EXPECT_EQ(std::getenv("PSX_OVERLAY_FLAVOR"), nullptr) << "our own environment stays as it was";
    EXPECT_STREQ(std::getenv("PSX_OVERLAY_ARCH_ABI"), "other");
    unsetenv("PSX_OVERLAY_ARCH_ABI");
    fs::remove_all(dir);
}

// The child's mask is ours with 0022 added: 0002 and 0000 both become 0022, while 0077 and 0027
// already contain those bits and stay as they are.
TEST_F(Autocompile, TheChildLetsNeitherGroupNorOthersWriteWhatItCreates)
{
    const struct {
        mode_t ours;
        const char *childs; // as the shell prints it
    } cases[] = {{0002, "0022"}, {0000, "0022"}, {0077, "0077"}, {0027, "0027"}};
    // The result line makes each run a success. Without it the first run would start a back-off,
    // and the next case would be refused because s_now stands still.
    autocompile_configure("umask; echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", nullptr);
    for (const auto &c : cases) {
        // The mask belongs to the whole process, so it is put back straight after the run, before
        // later code creates files.
        const mode_t saved = ::umask(c.ours);
        run_once();
        ::umask(saved);
        EXPECT_EQ(field(report(), "output_tail"),
                  std::string("\"") + c.childs + "\\nPSX_SHARD_RESULT ok=0 failed=0 skipped=0\\n\"")
            << std::oct << c.ours;
    }
}

TEST_F(Autocompile, TheBuiltCommandReachesTheProgramWordForWord)
{
    // The words hold what a shell would otherwise act on: spaces, a single quote, a dollar sign,
    // backquotes and double quotes. The list ends with a null pointer.
    const char *const words[] = {"/usr/bin/printf", "%s|%s\\n", "two words", "it's $HOME `id` \"q\"", nullptr};
    testing::internal::CaptureStdout();
    autocompile_configure_words(words, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: overlay autocompile interpreter: /usr/bin/printf\n");
    // A word of plain characters stays bare and the others go into single quotes. A single quote
    // inside a word closes the quoting, is written as \' and opens it again.
    EXPECT_STREQ(autocompile_command(), "/usr/bin/printf '%s|%s\\n' 'two words' 'it'\\''s $HOME `id` \"q\"'");
    run_once();
    const std::string direct = field(report(), "output_tail");
    EXPECT_EQ(direct, "\"two words|it's $HOME `id` \\\"q\\\"\\n\"");
    // A copy is taken first, so the argument does not depend on the module's own command text
    // while that is being replaced.
    const std::string text = autocompile_command();
    testing::internal::CaptureStdout();
    autocompile_configure(text.c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    // printf prints no result line, so the first run counted as failed and its 1000 ms must pass.
    s_now += 1000;
    run_once();
    EXPECT_EQ(field(report(), "output_tail"), direct) << "the quoted text means the same words to the shell";
}

struct Stop {
    const char *what;
    const char *command;
    // 128 plus the number of the signal that ended the child.
    int exit_code;
    const char *tail_after; // escaped
};

// Whether the process group is gone, polled with a limit: members orphaned by the shell's death
// are reaped by init a moment later.
bool group_gone(int pgid)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < limit) {
        // Signal 0 to a negative number sends nothing and only asks whether the group has members.
        // ESRCH means none are left; another error does not count as gone.
        if (kill(-pgid, 0) == -1 && errno == ESRCH) return true;
        std::this_thread::yield();
    }
    return false;
}

// The child leads a process group of its own, so its pid also names the group. Shutdown must reach
// members the shell started, and must use SIGKILL when SIGTERM is ignored.
TEST_F(Autocompile, ShutdownStopsTheWholeGroupAndLeavesNoZombie)
{
    // Both commands print "ready" only after their SIGTERM handling is in place. The inner shell
    // sleeps in the background and waits, because a trap runs at once during wait but only after a
    // foreground command has ended. The second command uses exec, so the process ignoring the
    // signal is the child itself.
    const Stop cases[] = {
        // A member of the group other than the shell reports the SIGTERM it got.
        {"ends at SIGTERM",
         "sh -c 'trap \"echo member-got-term; exit 0\" TERM; echo ready; sleep 30 & wait' & sleep 31; wait",
         128 + SIGTERM, "\"ready\\nmember-got-term\\n\""},
        {"ignores SIGTERM",
         "exec /usr/bin/python3 -c 'import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint(\"ready\", "
         "flush=True)\ntime.sleep(30)'",
         128 + SIGKILL, "\"ready\\n\""}};
    for (const Stop &c : cases) {
        SCOPED_TRACE(c.what);
        autocompile_reset();
        autocompile_configure(c.command, nullptr);
        ASSERT_EQ(autocompile_request(), 1);
        // Read while the child is alive, as the checks after shutdown need the number.
        const int pid = autocompile_child_pid();
        ASSERT_GT(pid, 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Stopping the child before this output appears could hit it before its handler is set,
        // and the expected tail would not come.
        while (field(status(), "output_tail") != "\"ready\\n\"" && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_EQ(field(status(), "output_tail"), "\"ready\\n\"");
        autocompile_shutdown();
        EXPECT_EQ(autocompile_busy(), 0);
        EXPECT_EQ(number(status(), "last_exit"), c.exit_code);
        EXPECT_EQ(field(status(), "output_tail"), c.tail_after);
        EXPECT_EQ(number(report(), "runs_stopped_at_quit"), 1);
        EXPECT_TRUE(group_gone(pid)) << "every member of the group is stopped";
        // waitpid fails with ECHILD because the module has already collected this child.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped: no zombie";
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(Autocompile, StatusAndReportObjects)
{
    // The shell's printf writes a quote, a backslash, a tab, a carriage return, byte 1 and byte
    // 0xC3, which is no complete UTF-8 character on its own.
    autocompile_configure("printf 'a\"b\\\\c\\td\\r\\001\\303\\n'; echo 'SHARD FAIL [link] u1'; "
                          "echo 'PSX_SHARD_RESULT ok=2 failed=1 skipped=3'",
                          nullptr);
    run_once();
    const std::string tail = "a\\\"b\\\\c\\td\\u0001\\u00c3\\nSHARD FAIL [link] u1\\nPSX_SHARD_RESULT ok=2 failed=1 skipped=3\\n";
    // Comparing whole texts fixes the names and order of the keys too. The exit code is 0, but
    // failed=1 still makes the run a failure with a delay of 1000.
    EXPECT_EQ(status(),
              "{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":1,\"state\":\"idle\",\"runs\":1,\"fails\":1,"
              "\"rescans\":1,\"last_exit\":0,\"consecutive_fails\":1,\"retry_ms\":1000,\"shard_ok\":2,\"shard_fail\":1,"
              "\"shard_skipped\":3,\"shard_fail_total\":1,\"shard_result_seen\":1,\"publish_ready\":0,"
              "\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,"
              "\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,"
              "\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,"
              "\"output_tail\":\"" + tail + "\"}");
    // Units attempted are compiled plus failed, 2 + 1 = 3; the three skipped ones are left out.
    EXPECT_EQ(report(),
              "{\"configured\":1,\"consistent\":1,\"state\":\"idle\",\"runs\":1,\"runs_failed\":1,\"runs_with_result\":1,"
              "\"units_attempted\":3,\"units_compiled\":2,\"units_failed\":1,\"units_skipped\":3,\"fail_lines\":1,"
              "\"runs_stopped_at_quit\":0,\"failure_classes_max\":8,\"failure_text_max\":239,"
              "\"fail_lines_in_unnamed_classes\":0,\"failure_classes\":[{\"class\":\"link\",\"count\":1,"
              "\"first\":\"SHARD FAIL [link] u1\",\"first_error\":\"\"}],\"output_tail_max\":2000,"
              "\"output_tail\":\"" + tail + "\"}");
    // Three bytes hold the empty object and its terminator, and the return value 2 leaves the
    // terminator out. With two bytes not even that fits, and the result is 0.
    char small[3];
    EXPECT_EQ(autocompile_report_json(small, sizeof small), 2u);
    EXPECT_STREQ(small, "{}");
    EXPECT_EQ(autocompile_report_json(small, 2), 0u);
}

// After the reset in SetUp() there is no command and no child, so polling and shutting down must
// return without waiting for anything.
TEST_F(Autocompile, UnconfiguredModuleDoesNothing)
{
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);
    autocompile_poll_main();
    autocompile_shutdown();
    EXPECT_EQ(field(status(), "output_tail"), "\"\"");
    EXPECT_EQ(number(report(), "consistent"), 1);
    EXPECT_EQ(field(status(), "state"), "\"idle\"");
}

} // namespace
} // namespace autocompiletest
