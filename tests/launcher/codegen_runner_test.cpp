// The setup host's code generator runner on small child scripts (Python, started as an argument
// vector, the interpreter found on PATH) with a recording progress callback: the JSON-lines
// events, the last and error lines, the exit status messages, the announced toolchain and what
// later children see of it; the string extraction and the cut-character rule on their own; the
// PATH walk and the path helpers.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "launcher/child_process.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_runner.h"

namespace {

namespace fs = std::filesystem;

// One callback call. A null text is kept apart from an empty one, and the global exit code is
// copied at that moment, so tests can see its value while the child is still running.
struct Report {
    float fraction;
    std::optional<std::string> text;
    long long exit_code_seen;
};

void record_progress(void *user, float fraction, const char *text)
{
    // The user pointer is the vector that the caller passed to the runner. The text is copied into
    // a string, so the report does not depend on the runner's buffer after the callback returns.
    auto *reports = static_cast<std::vector<Report> *>(user);
    reports->push_back({fraction, text != nullptr ? std::optional<std::string>(text) : std::nullopt,
                        g_cli_last_exit_code});
}

// The announced toolchain is process-wide state, so it is cleared before and after each test;
// otherwise one test's folder would show up in the environment of another test's children.
class Runner : public ::testing::Test {
protected:
    void SetUp() override { quillfern_codegen_host_clear_cli_toolchain(); }
    void TearDown() override { quillfern_codegen_host_clear_cli_toolchain(); }

    // Runs a Python child whose body is given; returns the runner's answer, err in err_.
    int run(const std::string &body, const char *label = "quillfern rebuild", std::vector<std::string> extra = {})
    {
        // The blank in the file name would split the argument if the command were ever joined into
        // a shell line.
        const fs::path script = dir_.path() / "child script.py";
        host_test::write_file(script, "import json, os, signal, sys\n" + body + "\n");
        std::vector<std::string> words = {"python3", script.string()};
        words.insert(words.end(), extra.begin(), extra.end());
        // The pointers refer to the strings in words, which must not change from here on. The
        // closing null ends the vector.
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        reports_.clear();
        std::memset(err_, 0, sizeof err_);
        // The answer is 1 when the child exits with 0, and 0 for a failed exit or a failed start.
        return run_cli_posix(argv.data(), record_progress, &reports_, err_, sizeof err_, label);
    }

    host_test::TempDir dir_;
    std::vector<Report> reports_;
    char err_[1024];
};

TEST_F(Runner, PhaseEventsReportTheirTextAndFraction)
{
    ASSERT_EQ(run(R"(print('{"event":"phase","pct":0.25}')
print('{"event":"phase","phase":"configure","pct": 0.5}')
print('{"event":"phase","phase":"build","message":"Compiling","pct":"0.75"}')
print('{"event":"log","message":""}')
print('{"event":"log","message":"half way"}')
print('{"event":"result","message":"done"}'))"),
              1);
    // Six lines give four reports: the log event with an empty message and the result event do not
    // reach the callback.
    ASSERT_EQ(reports_.size(), 4u);
    // A phase event with neither phase nor message still reports its fraction, with a null text.
    EXPECT_FALSE(reports_[0].text.has_value());
    EXPECT_FLOAT_EQ(reports_[0].fraction, 0.25f);
    EXPECT_EQ(reports_[1].text, "configure");
    EXPECT_FLOAT_EQ(reports_[1].fraction, 0.5f);
    // When both are present, the message is preferred to the phase name.
    EXPECT_EQ(reports_[2].text, "Compiling");
    // A quoted pct is not read as a number, so "0.75" gives -1, the same value as an event without
    // pct.
    EXPECT_FLOAT_EQ(reports_[2].fraction, -1.0f);
    EXPECT_EQ(reports_[3].text, "half way");
    EXPECT_FLOAT_EQ(reports_[3].fraction, -1.0f);
    // The exit code is reset to -1 before the child runs and gets its real value after the child
    // ends, so a callback sees -1.
    for (const Report &report : reports_) EXPECT_EQ(report.exit_code_seen, -1);
    EXPECT_EQ(g_cli_last_exit_code, 0);
    EXPECT_STREQ(err_, "");
}

TEST_F(Runner, LinesWithoutARecognisedMessageLeaveNoText)
{
    // The first line has a blank after the colon, which the matching does not accept, so its
    // message is not found. The second has no message at all, but its flag is still taken.
    ASSERT_EQ(run(R"(print('{"event": "error", "message": "spaced"}')
print('{"event":"error","refused_given_disc":true}')
sys.exit(5))"),
              0);
    // Neither JSON line is kept as the last line of output, so the report ends after the exit code
    // with no colon or text.
    EXPECT_STREQ(err_, "quillfern rebuild failed (exit 5).");
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(g_cli_refused_given_disc, 1);
    EXPECT_EQ(g_cli_last_exit_code, 5);
    // The next run starts unflagged.
    ASSERT_EQ(run("print('plain')"), 1);
    EXPECT_EQ(g_cli_refused_given_disc, 0);
}

// The runner remembers two lines, the latest output and the latest error, and prefers the error.
// In the second case the traceback sets the error line, "boom" replaces it, and "later" changes
// just the last line.
TEST_F(Runner, TheErrorLineIsTheLastKeywordLineOrErrorEvent)
{
    struct Case {
        const char *body;
        const char *err;
    };
    // A log event's message is searched for keywords like plain text, so "Link failed" counts as
    // an error line. The last case shows that stderr is read too; the keyword makes its order
    // relative to stdout irrelevant.
    const Case cases[] = {
        {"print('Traceback (most recent call last):')\nprint('  File x')\nsys.exit(5)",
         "quillfern rebuild failed (exit 5): Traceback (most recent call last):"},
        {"print('Traceback (most recent call last):')\nprint('{\"event\":\"error\",\"message\":\"boom\"}')\n"
         "print('later')\nsys.exit(5)",
         "quillfern rebuild failed (exit 5): boom"},
        {"print('just words')\nsys.exit(4)", "quillfern rebuild failed (exit 4): just words"},
        // JSON lines without a recognised message keep both the last and the error line.
        {"print('Traceback (most recent call last):')\nprint('later')\n"
         "print('{\"event\":\"error\",\"refused_given_disc\":true}')\n"
         "print('{\"event\": \"error\", \"message\": \"spaced\"}')\nsys.exit(4)",
         "quillfern rebuild failed (exit 4): Traceback (most recent call last):"},
        {"print('just words')\nprint('{\"event\":\"log\",\"pct\":0.5}')\nsys.exit(4)",
         "quillfern rebuild failed (exit 4): just words"},
        {"print('{\"event\":\"log\",\"message\":\"Link failed\"}')\nprint('ok')\nsys.exit(4)",
         "quillfern rebuild failed (exit 4): Link failed"},
        {"sys.stderr.write('a fatal thing\\n')\nprint('ok')\nsys.exit(4)",
         "quillfern rebuild failed (exit 4): a fatal thing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(run(c.body), 0);
        EXPECT_STREQ(err_, c.err);
    }
    // Dropping the first letter lets "rror" match both Error and error, and "ailed" both Failed
    // and failed; all capitals need their own entry.
    for (const char *keyword : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"}) {
        SCOPED_TRACE(keyword);
        // The letters around the keyword show that it matches inside a word. The later line would
        // be reported instead if the keyword were missed.
        EXPECT_EQ(run(std::string("print('x") + keyword + "y')\nprint('after')\nsys.exit(6)"), 0);
        EXPECT_EQ(std::string(err_), std::string("quillfern rebuild failed (exit 6): x") + keyword + "y");
    }
}

TEST_F(Runner, ExitStatusesBecomeMessages)
{
    struct Case {
        const char *body;
        const char *label;
        const char *err;
        long long code;
    };
    // Exit 3 from the generate step has its own wording, with the error message added when there
    // is one. A child killed by a signal has no exit status of its own and is reported as 1, not
    // as the signal's number.
    const Case cases[] = {
        {"sys.exit(3)", "quillfern generate", "Disc verification failed (wrong dump).", 3},
        {"print('{\"event\":\"error\",\"message\":\"Wrong disc\",\"refused_given_disc\":true}')\nsys.exit(3)",
         "quillfern generate", "Disc verification failed: Wrong disc", 3},
        {"sys.stdout.flush()\nos.kill(os.getpid(), signal.SIGKILL)", "quillfern rebuild",
         "quillfern rebuild failed (exit 1).", 1},
        {"print('{\"event\":\"error\",\"message\":\"no cmake\"}')\nsys.exit(5)", "quillfern PGO optimize",
         "quillfern PGO optimize failed (exit 5): no cmake", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(run(c.body, c.label), 0);
        EXPECT_STREQ(err_, c.err);
        EXPECT_EQ(g_cli_last_exit_code, c.code);
    }
}

TEST_F(Runner, ASpawnFailureNamesTheLabel)
{
    // The argument vector needs writable character pointers, so the name is an array and not a
    // literal.
    char no_such[] = "quillfern-no-such-interpreter";
    char *argv[] = {no_such, nullptr};
    char err[128] = "";
    // No callback is given here, and the failure is still reported through err.
    EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, err, sizeof err, "quillfern generate"), 0);
    EXPECT_STREQ(err, "Failed to spawn quillfern generate: No such file or directory");
    // No child ever ended, so the exit code keeps its reset value.
    EXPECT_EQ(g_cli_last_exit_code, -1);
}

TEST_F(Runner, ArgumentsAreOneVectorElementEach)
{
    // A blank, both kinds of quote, a shell substitution and an empty string would each be changed
    // or lost if a shell parsed the command.
    const std::vector<std::string> extra = {"a b", "it's \"quoted\"", "$(touch x)", ""};
    // The child sends its arguments back as JSON text inside a JSON message. The outer separators
    // leave out blanks because the runner's matching needs them gone; the inner text keeps
    // Python's usual ones, as the expected value shows.
    ASSERT_EQ(run("print(json.dumps({'event': 'log', 'message': json.dumps(sys.argv[1:])}, separators=(',', ':')))",
                  "quillfern rebuild", extra),
              1);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].text, "[\"a b\", \"it's \\\"quoted\\\"\", \"$(touch x)\", \"\"]");
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(Runner, AnAnnouncedToolchainReachesLaterChildrenOnly)
{
    const fs::path bin = dir_.path() / "tool chain" / "bin";
    fs::create_directories(bin);
    host_test::write_file(dir_.path() / "a file", "");
    const char *before = std::getenv("QUILLFERN_TOOLCHAIN_DIR");
    // Copied to a string now, because a pointer from getenv may not survive later changes to the
    // environment. The "(unset)" text matches the child's default, so the test works whether or
    // not the variable is set outside.
    const std::string own = before != nullptr ? before : "(unset)";
    const std::string show_env =
        "print(json.dumps({'event': 'log', 'message': os.environ.get('QUILLFERN_TOOLCHAIN_DIR', '(unset)')},"
        " separators=(',', ':')))";
    // An announced path must be an existing folder. A plain file and a missing path are ignored
    // without failing the run, and the next child sees the inherited value.
    for (const fs::path &ignored : {dir_.path() / "a file", dir_.path() / "missing"}) {
        SCOPED_TRACE(ignored);
        ASSERT_EQ(run("print(json.dumps({'event': 'result', 'toolchain_bin': " + std::string("sys.argv[1]") +
                          "}, separators=(',', ':')))",
                      "quillfern rebuild", {ignored.string()}),
                  1);
        EXPECT_STREQ(g_cli_toolchain_bin, "");
        ASSERT_EQ(run(show_env), 1);
        EXPECT_EQ(reports_.at(0).text, own);
    }
    ASSERT_EQ(run("print(json.dumps({'event': 'result', 'toolchain_bin': sys.argv[1]}, separators=(',', ':')))",
                  "quillfern rebuild", {bin.string()}),
              1);
    // The bin folder is kept as announced, while the folder above it is what children get:
    // ".../tool chain/bin" becomes ".../tool chain".
    EXPECT_EQ(std::string(g_cli_toolchain_bin), bin.string());
    EXPECT_EQ(std::string(quillfern_codegen_host_toolchain_dir()), (dir_.path() / "tool chain").string());
    // A separate run is needed, since the announcing child was started before its folder was
    // known.
    ASSERT_EQ(run(show_env), 1);
    EXPECT_EQ(reports_.at(0).text, (dir_.path() / "tool chain").string());
    // Our own environment is never changed.
    const char *after = std::getenv("QUILLFERN_TOOLCHAIN_DIR");
    EXPECT_EQ(after != nullptr ? std::string(after) : std::string("(unset)"), own);
}

TEST_F(Runner, MessagesAreCutWithoutBrokenCharacters)
{
    // Python turns each double backslash into one, so the runner receives the JSON escapes for
    // newline and tab and puts a blank in place of each.
    ASSERT_EQ(run(R"(print('{"event":"log","message":"two\\nlines\\ttabbed"}'))"), 1);
    EXPECT_EQ(reports_.at(0).text, "two lines tabbed");
    // 478 ASCII bytes, then euro signs: the 479-byte cut falls inside the first one.
    const std::string expected = "quillfern rebuild failed (exit 5): " + std::string(478, 'x');
    // The same 601-byte text arrives as a plain line, as raw UTF-8 in an event and as JSON
    // escapes. In each form byte 479 is the first of a three-byte sign, so it is dropped and 478
    // bytes remain.
    for (const char *body : {"print('x' * 478 + '\\u20ac' * 41)\nsys.exit(5)",
                             "print(json.dumps({'event': 'error', 'message': 'x' * 478 + '\\u20ac' * 41}, "
                             "separators=(',', ':'), ensure_ascii=False))\nsys.exit(5)",
                             "print(json.dumps({'event': 'error', 'message': 'x' * 478 + '\\u20ac' * 41}, "
                             "separators=(',', ':')))\nsys.exit(5)"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(run(body), 0);
        EXPECT_EQ(std::string(err_), expected);
    }
    // The report itself is cut to err's size the same way.
    char small[8];
    char word[] = "python3";
    const fs::path script = dir_.path() / "cut.py";
    host_test::write_file(script, "import sys\nsys.exit(7)\n");
    std::string script_text = script.string();
    char *argv[] = {word, script_text.data(), nullptr};
    // The label takes 7 bytes, one "r" and three two-byte letters, so with the closing null it
    // exactly fills the 8 bytes and the rest of the message is lost.
    EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, small, 8, "r\xC3\xA9\xC3\xA9\xC3\xA9"), 0);
    EXPECT_STREQ(small, "r\xC3\xA9\xC3\xA9\xC3\xA9");
    // With one byte less, 6 bytes fit: "r", two whole letters and the first half of the third,
    // which is removed, leaving 5.
    EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, small, 7, "r\xC3\xA9\xC3\xA9\xC3\xA9"), 0);
    EXPECT_STREQ(small, "r\xC3\xA9\xC3\xA9");
}

TEST(JsonGetString, ValuesAndEscapes)
{
    struct Case {
        const char *line;
        const char *key;
        int answer;
        const char *value;
    };
    // A key that is not found leaves the buffer alone, while an empty value clears it and still
    // answers 0. Control escapes become blanks, an unknown escape keeps its letter, and a
    // surrogate without its partner becomes a question mark. A value that the line's end cuts off
    // is still returned if it has text.
    const Case cases[] = {
        {R"({"message":"plain"})", "message", 1, "plain"},
        {R"({"message": "spaced"})", "message", 0, "untouched"},
        {R"({"other":"x"})", "message", 0, "untouched"},
        {R"({"message":""})", "message", 0, ""},
        {R"({"message":")", "message", 0, ""},
        {R"({"m":"a\"b\\c\/d\qe"})", "m", 1, "a\"b\\c/dqe"},
        {R"({"m":"1\b2\f3\n4\r5\t6"})", "m", 1, "1 2 3 4 5 6"},
        {R"({"m":"\u0041\u00e9\u20ac\u0001"})", "m", 1, "A\xC3\xA9\xE2\x82\xAC "},
        {R"({"m":"\ud83d\ude00!"})", "m", 1, "\xF0\x9F\x98\x80!"},
        {R"({"m":"\ud83dx\ude00"})", "m", 1, "?x?"},
        {R"({"m":"\u12G4z"})", "m", 1, "u12G4z"},
        {R"({"m":"end\)", "m", 1, "end"},
        {R"({"mm":"a","m":"b"})", "m", 1, "b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The preset text tells a buffer that was never written from one that was emptied.
        char out[64] = "untouched";
        EXPECT_EQ(json_get_string(c.line, c.key, out, sizeof out), c.answer);
        EXPECT_STREQ(out, c.value);
    }
    // Output stops a byte before the size; a sequence that does not fit is not written in part.
    char out[5];
    EXPECT_EQ(json_get_string(R"({"m":"abcdef"})", "m", out, sizeof out), 1);
    EXPECT_STREQ(out, "abcd");
    // The euro sign needs three bytes, but after "ab" there are two left before the closing null,
    // so it is left out whole. The answer is still 1.
    EXPECT_EQ(json_get_string(R"({"m":"ab\u20ac"})", "m", out, sizeof out), 1);
    EXPECT_STREQ(out, "ab");
    // A key whose pattern exceeds 95 bytes is never found.
    for (const size_t length : {91u, 92u}) {
        const std::string key(length, 'k');
        const std::string line = "{\"" + key + "\":\"v\"}";
        EXPECT_EQ(json_get_string(line.c_str(), key.c_str(), out, sizeof out), length == 91 ? 1 : 0) << length;
    }
}

TEST(CutCharacter, OnlyACutSequenceAtTheEndGoes)
{
    struct Case {
        const char *text;
        const char *kept;
    };
    // The lead byte tells how long the sequence should be: C3 starts two bytes, E2 three and F0
    // four. A tail shorter than that goes, back to its lead byte; a complete one stays.
    const Case cases[] = {
        {"abc", "abc"},
        {"ab\xC3", "ab"},
        {"ab\xC3\xA9", "ab\xC3\xA9"},
        {"a\xE2\x82", "a"},
        {"a\xE2\x82\xAC", "a\xE2\x82\xAC"},
        {"a\xF0\x9F\x98", "a"},
        {"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
        {"\xC3", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The function shortens the text in place, so it gets a writable copy.
        std::string text = c.text;
        psx_text_drop_cut_character(text.data());
        EXPECT_STREQ(text.c_str(), c.kept) << c.text;
    }
}

TEST(HostPaths, JoinAndDirname)
{
    char out[16];
    // A separator is added when the first part does not already end in a slash or backslash; an
    // empty first part gets none.
    EXPECT_EQ(join_path(out, sizeof out, "a", "b"), 1);
    EXPECT_STREQ(out, "a/b");
    EXPECT_EQ(join_path(out, sizeof out, "a/", "b"), 1);
    EXPECT_STREQ(out, "a/b");
    EXPECT_EQ(join_path(out, sizeof out, "a\\", "b"), 1);
    EXPECT_STREQ(out, "a\\b");
    EXPECT_EQ(join_path(out, sizeof out, "", "b"), 1);
    EXPECT_STREQ(out, "b");
    // 10 + 1 + 5 characters and the closing null make 17 bytes, one too many for the buffer. With
    // "abcd" they make exactly 16.
    EXPECT_EQ(join_path(out, sizeof out, "0123456789", "abcde"), 0);
    EXPECT_EQ(join_path(out, sizeof out, "0123456789", "abcd"), 1);
    // Trailing and doubled slashes are dropped, and a backslash separates too. A path whose one
    // slash is at the front gives "." and not "/".
    const struct {
        const char *path;
        const char *dir;
    } cases[] = {{"/foo", "."}, {"foo", "."}, {"/", "."}, {"/a/b", "/a"}, {"a//b//", "a"}, {"a\\b", "a"}};
    for (const auto &c : cases) {
        EXPECT_EQ(dirname_copy(out, sizeof out, c.path), 1) << c.path;
        EXPECT_STREQ(out, c.dir) << c.path;
    }
    // The folder "abcd" needs 5 bytes with its closing null, so a size of 4 is refused.
    EXPECT_EQ(dirname_copy(out, 4, "abcd/e"), 0);
}

TEST(ChildProcess, PathWalkFindsExecutableFilesOnly)
{
    host_test::TempDir dir;
    const fs::path plain = dir.path() / "plain";
    const fs::path tools = dir.path() / "tools";
    host_test::write_file(plain / "tool", "#!/bin/sh\n");
    host_test::write_file(tools / "tool", "#!/bin/sh\n");
    // A directory with the tool's name comes first on the path. Directories normally carry execute
    // permission, so testing that permission alone would pick it.
    fs::create_directories(dir.path() / "folder" / "tool");
    ASSERT_EQ(chmod((tools / "tool").c_str(), 0755), 0);
    const char *old = std::getenv("PATH");
    // The value is copied before setenv, which may invalidate the pointer from getenv.
    const std::string saved = old != nullptr ? old : "";
    // The two unsuitable entries stand in front, so the walk has to pass over both to reach the
    // right one.
    const std::string path = (dir.path() / "folder").string() + ":" + plain.string() + ":" + tools.string();
    setenv("PATH", path.c_str(), 1);
    char out[512];
    // Results are gathered first and checked after PATH is restored, so a failed check cannot
    // leave the changed PATH to later tests.
    const int found = psx_child_find_on_path("tool", out, sizeof out);
    // Copied at once, because the calls below write to the same buffer.
    const std::string found_path = out;
    const int absent = psx_child_find_on_path("missing", out, sizeof out);
    // A name containing a slash is not searched for on the path.
    const int slashed = psx_child_find_on_path("tools/tool", out, sizeof out);
    const int small = psx_child_find_on_path("tool", out, 8);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(found_path, (tools / "tool").string());
    EXPECT_EQ(absent, 0);
    EXPECT_EQ(slashed, 0);
    EXPECT_EQ(small, 0);
}

} // namespace
