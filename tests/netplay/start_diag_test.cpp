// The Start-button diagnostics. Their switches are read once per run, so each case runs in a child
// process of its own with its environment, and the test reads what the child wrote to standard
// error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "netplay/start_diag.h"

namespace {

using Env = std::vector<std::pair<const char *, const char *>>;

// Null stands for unset. child_stderr clears these names before it applies a case's own settings,
// so a switch exported in the shell that runs the tests cannot leak into a case. A switch that is
// missing here would keep its inherited value.
const Env kAllOff = {{"PSX_START_BISECT", nullptr},
                     {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", nullptr},
                     {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", nullptr},
                     {"PSX_START_BISECT_NO_CATCHUP", nullptr},
                     {"PSX_START_BISECT_NO_REPLAY_PRODUCE", nullptr},
                     {"PSX_START_BISECT_SPIN", nullptr},
                     {"PSX_START_CONSUMER", nullptr}};

// Runs body in a child with the environment changed by env (null unsets) and answers its standard
// error. A child that hangs is killed after 10 seconds and fails the test.
std::string child_stderr(const Env &env, const std::function<void()> &body)
{
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        // The alarm's signal ends a child that hangs, even one that keeps writing and so never
        // trips the parent's poll timeout.
        alarm(10);
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        // Clearing must come first: the second loop then sets just what the case asks for.
        for (const auto &[name, value] : kAllOff) unsetenv(name);
        for (const auto &[name, value] : env) value ? setenv(name, value, 1) : unsetenv(name);
        body();
        // _exit does not flush stdio, so text still buffered would be lost without this.
        std::fflush(stderr);
        // _exit keeps the child from returning into the parent's test run. Status 3 carries a
        // failed expectation inside body across the process boundary, where the parent would
        // otherwise not see it.
        _exit(::testing::Test::HasFailure() ? 3 : 0);
    }
    // The parent has to drop its own write end, or read would never report end of file after the
    // child exits.
    close(fds[1]);
    std::string text;
    char chunk[4096];
    for (;;) {
        // The 10 seconds start again with each chunk, so this limits silence, while the child's
        // alarm limits its total time.
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        // read adds no terminator, so the length is passed explicitly.
        text.append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // This reaps the child and tells a normal exit from a death by signal, for which WIFEXITED is
    // false.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

size_t count_of(const std::string &text, const std::string &line)
{
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline is dropped: "a\nb" gives just "a". An empty text gives no lines.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The line with its wall_ms field's number replaced by "W", so that it can be compared whole.
std::string without_wall_ms(std::string line)
{
    const size_t at = line.find("wall_ms=");
    if (at == std::string::npos) return line;
    // 8 is the length of "wall_ms=". With "wall_ms=123 sim=7" the three digits go and "wall_ms=W
    // sim=7" remains. A negative number would become "W-5" and so fail the comparison.
    const size_t digits = at + 8;
    size_t end = digits;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return line.replace(digits, end - digits, "W");
}

// The newline belongs to the constant because whole outputs are compared with it; tests that split
// the output with lines_of add it back.
const char *const kBisectOn = "quillfern: start-bisect ON (PSX_START_BISECT=1 \u2014 every SDL/cap/stage/sio Start "
                              "sample; hold Start 1s offline + online; compare streams)\n";

TEST(StartBisect, AnnouncesOnceForExactlyOne)
{
    struct Case {
        const char *value;
        bool on;
    };
    // "11" would catch a check of the first character alone, and "true" and "0" a check for any
    // non-empty value.
    for (const Case c : {Case{"1", true}, Case{"true", false}, Case{"0", false}, Case{"11", false}, Case{"", false},
                         Case{nullptr, false}}) {
        // Three queries in one process show that the announcement is not repeated. A wrong answer
        // is written to standard error, so it spoils the comparison in the parent.
        const std::string err = child_stderr({{"PSX_START_BISECT", c.value}}, [&] {
            for (int i = 0; i < 3; ++i)
                if (psx_start_bisect_enabled() != (c.on ? 1 : 0)) std::fprintf(stderr, "wrong answer\n");
        });
        EXPECT_EQ(err, c.on ? kBisectOn : "") << (c.value ? c.value : "(unset)");
    }
}

TEST(StartBisect, EachCompanionSwitchAnnouncesItselfOnce)
{
    struct Case {
        const char *variable;
        int (*query)(void);
        const char *line; // "" for the silent one
    };
    const Case cases[] = {
        {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", psx_start_bisect_no_gc_update_in_admit,
         "quillfern: start-bisect NO GameControllerUpdate in admit spin\n"},
        {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", psx_start_bisect_no_tiphold_capture,
         "quillfern: start-bisect NO TipHold capture refresh\n"},
        {"PSX_START_BISECT_NO_CATCHUP", psx_start_bisect_no_catchup, "quillfern: start-bisect NO catch-up budget\n"},
        {"PSX_START_BISECT_NO_REPLAY_PRODUCE", psx_start_bisect_no_replay_produce,
         "quillfern: start-bisect NO Replay tip produce\n"},
        {"PSX_START_BISECT_SPIN", psx_start_bisect_spin_log, ""},
    };
    for (const Case &c : cases) {
        // A companion must not turn on the main switch. If it did, the query at the end would add
        // both its banner and the "main switch on" line to the output.
        const std::string on = child_stderr({{c.variable, "1"}}, [&] {
            for (int i = 0; i < 3; ++i)
                if (c.query() != 1) std::fprintf(stderr, "off\n");
            if (psx_start_bisect_enabled()) std::fprintf(stderr, "main switch on\n");
        });
        EXPECT_EQ(on, c.line) << c.variable;
        const std::string off = child_stderr({{c.variable, "yes"}}, [&] {
            if (c.query() != 0) std::fprintf(stderr, "on\n");
        });
        EXPECT_EQ(off, "") << c.variable;
    }
}

TEST(StartBisect, LogLinesCountAndSpellTheirStages)
{
    const std::string err = child_stderr({{"PSX_START_BISECT", "1"}}, [] {
        // After the path and sim, the values are sdl, cap, deb, sio, latch, tip_hold and resim.
        // Here sdl -1 and sio -3 must print as "na", while deb 5, latch 2 and resim 9 are reduced
        // to 1.
        psx_start_bisect_log("sdl", 7, -1, 0, 5, -3, 2, 0, 9);
        // A null path prints as "?", and cap takes its turn at being negative.
        psx_start_bisect_log(nullptr, 8, 1, -1, 0, 1, 0, 1, 0);
    });
    const std::vector<std::string> lines = lines_of(err);
    // Three lines are the banner and two samples: the first log call announces the switch by
    // itself. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(lines.size(), 3u) << err;
    EXPECT_EQ(lines[0] + "\n", kBisectOn);
    EXPECT_EQ(without_wall_ms(lines[1]), "quillfern: start-bisect n=1 mode=offline path=sdl wall_ms=W sim=7 sdl=na "
                                         "cap=0 deb=1 sio=na latch=1 tip_hold=0 resim=1");
    EXPECT_EQ(without_wall_ms(lines[2]), "quillfern: start-bisect n=2 mode=offline path=? wall_ms=W sim=8 sdl=1 "
                                         "cap=na deb=0 sio=1 latch=0 tip_hold=1 resim=0");
    EXPECT_NE(lines[1].find("wall_ms="), std::string::npos);

    EXPECT_EQ(child_stderr({}, [] { psx_start_bisect_log("sdl", 1, 1, 1, 1, 1, 1, 1, 1); }), "") << "switch off";
}

const char *const kConsumerOn = "quillfern: start-consumer ON (PSX_START_CONSUMER=1 \u2014 per-sim Start bit at SIO "
                                "apply; hold Start offline + online; compare game-visible timelines)\n";

TEST(StartConsumer, CountsFramesOnlyWhileOn)
{
    const std::string on = child_stderr({{"PSX_START_CONSUMER", "1"}}, [] {
        // The first call already answers 1; a disabled counter answers 0 each time.
        for (u32 expected = 1; expected <= 3; ++expected)
            if (psx_start_consumer_offline_frame() != expected) std::fprintf(stderr, "count %u wrong\n", expected);
    });
    EXPECT_EQ(on, kConsumerOn);
    const std::string off = child_stderr({{"PSX_START_CONSUMER", "true"}}, [] {
        if (psx_start_consumer_offline_frame() != 0 || psx_start_consumer_offline_frame() != 0)
            std::fprintf(stderr, "counted while off\n");
        psx_start_consumer_note(0, 1, 0xFFF7);
    });
    EXPECT_EQ(off, "");
}

TEST(StartConsumer, NotesEdgesPerSlotAndSkipsRepeats)
{
    // Start is bit 3 and reads 0 while pressed: 0xFFF7 is pressed, 0xFFFF released. The calls
    // depend on their order, since each edge is judged against the slot's previous sample. 0x0FF7
    // changes other buttons but not Start, so it still counts as a repeat.
    const std::string err = child_stderr({{"PSX_START_CONSUMER", "1"}}, [] {
        psx_start_consumer_note(3, 1, 0xFFF7);  // not a slot
        psx_start_consumer_note(-1, 1, 0xFFF7); // not a slot
        psx_start_consumer_note(0, 10, 0xFFFF); // first sample: released, "-"
        psx_start_consumer_note(0, 10, 0xFFFF); // same sim, same state: nothing
        psx_start_consumer_note(0, 11, 0xFFF7); // press
        psx_start_consumer_note(0, 11, 0x0FF7); // same sim, same Start state: nothing
        psx_start_consumer_note(0, 12, 0xFFF7); // held: "-"
        psx_start_consumer_note(2, 12, 0xFFF7); // another slot's first sample, pressed: "-"
        psx_start_consumer_note(0, 13, 0xFFFF); // release
    });
    const std::vector<std::string> lines = lines_of(err);
    // n runs across all slots and advances only for printed lines, so slot 2 takes n=4 between two
    // lines of slot 0, and the rejected slots and repeats use up no number.
    const std::vector<std::string> expected = {
        kConsumerOn,
        "quillfern: start-consumer n=1 mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff wall_ms=W resim=0",
        "quillfern: start-consumer n=2 mode=offline sim=11 slot=0 start=1 edge=\u2193 buttons=fff7 wall_ms=W resim=0",
        "quillfern: start-consumer n=3 mode=offline sim=12 slot=0 start=1 edge=- buttons=fff7 wall_ms=W resim=0",
        "quillfern: start-consumer n=4 mode=offline sim=12 slot=2 start=1 edge=- buttons=fff7 wall_ms=W resim=0",
        "quillfern: start-consumer n=5 mode=offline sim=13 slot=0 start=0 edge=\u2191 buttons=ffff wall_ms=W resim=0",
    };
    ASSERT_EQ(lines.size(), expected.size()) << err;
    // The banner still has its newline in expected, so it is compared apart from the samples.
    EXPECT_EQ(lines[0] + "\n", expected[0]);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(without_wall_ms(lines[i]), expected[i]);
    EXPECT_EQ(count_of(err, "start-consumer ON"), 1u);
}

} // namespace
