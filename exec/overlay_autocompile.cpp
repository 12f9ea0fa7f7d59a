// Autocompile. The emulation thread starts runs, judges them and shuts them down; one watcher
// thread per run reads the child's combined output under the output lock and reaps the child.
// The child gets an environment built for it before the fork instead of setenv on this thread,
// since other threads read the process environment at any time.
#include "exec/overlay_autocompile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/psx_clock.h"
#include "debug/host_span_ring.h"
#include "exec/overlay_loading.h"

// Runs an external compile command in the background, one run at a time, and turns its output into
// unit counts, named failure classes and a verdict. A request forks the child and hands its pipe
// to the watcher, which splits the output into lines, keeps the latest bytes and moves the state
// from running to done. The poll call then joins the watcher, adds the counts to the process
// totals, returns the state to idle and has the loader rescan. Until that poll, or a shutdown, a
// new request is refused. Anything short of full success delays the next request by a growing
// back-off.
extern char **environ;

namespace {

// start_child moves idle to running, the watcher moves running to done, and poll or shutdown moves
// back to idle. Done still counts as busy, so a run's data is not cleared for a new run before it
// has been judged.
enum RunState { kIdle = 0, kRunning = 1, kDone = 2 };

// One entry per distinct name in the brackets of a failure line. The two texts come from the first
// occurrence; later ones only raise the count. Entries survive from run to run until a reset.
struct FailureClass {
    std::string name; // at most 31 characters
    u32 count = 0;
    std::string first_line;
    std::string first_error;
};

// seen separates a run that reported zero units from a run that reported nothing.
struct RunResult {
    bool seen = false;
    u32 ok = 0, failed = 0, skipped = 0;
};

// Per-run data and the child's id: guarded by s_lock.
std::mutex s_lock;
// The line being assembled, without carriage returns. It outlives a single read because a pipe
// read can end in the middle of a line.
std::string s_line;
// Set once a line outgrows AUTOCOMPILE_LINE_MAX; the line is then counted as unparsable at its
// newline instead of being classified by its cut text.
bool s_line_overflow = false;
// The last AUTOCOMPILE_TAIL_BYTES of raw output, carriage returns included, for the reports and
// for a second search for the result line.
std::string s_tail;
RunResult s_result;
// Lines too long to classify plus an unterminated last line. A single one is enough for the run to
// be judged failed.
u32 s_unparsable = 0;
// Also the id of the child's process group, which is what shutdown signals. Zero once the watcher
// has reaped the child.
int s_child_pid = 0;
// True from a compile error header until the next named failure line, while following lines may
// still supply a better error text.
bool s_error_header = false;
std::string s_pending_error;
std::vector<FailureClass> s_classes;
u32 s_fail_lines = 0;
// Counts lines, not classes: a ninth class that fails three times adds three here.
u32 s_fail_lines_unnamed = 0;
bool s_classes_overflow_said = false;

// Configuration (emulation thread).
std::string s_command;
std::vector<std::string> s_words; // the built command; empty for a shell command
std::string s_working_dir;
std::string s_cache_dir;
std::string s_captures_path;
bool s_configured = false;

// Written by both threads. The store of kDone is also what makes s_exit_code visible to the
// emulation thread.
std::atomic<int> s_state{kIdle};
std::thread s_watcher;
// Set to -1 at a request and kept there if waiting for the child gives no usable status.
int s_exit_code = -1;

// Process totals (emulation thread).
u32 s_runs = 0, s_failed_runs = 0, s_rescans = 0, s_consecutive = 0;
// A time on s_clock in milliseconds; zero means a request need not wait.
u64 s_retry_not_before = 0;
u32 s_runs_with_result = 0;
u64 s_units_ok = 0, s_units_failed = 0, s_units_skipped = 0;
u32 s_stopped_at_quit = 0;
std::string s_degraded;
// Stays set after a later success, so the long warning is printed once until a reset.
bool s_broken_said = false;
// Negative until the first search of PATH, then the remembered answer, 0 or 1.
int s_path_probe = -1;
int s_expected_parent = 0;
u64 (*s_clock)(void) = psx_monotonic_ms;

// A null pointer gives an empty string. strnlen looks at no more than limit bytes, so longer text
// is cut there.
std::string clipped(const char *text, size_t limit)
{
    return text == nullptr ? std::string() : std::string(text, strnlen(text, limit));
}

// The first reason sticks: later problems, often consequences of it, do not replace it before a
// reset.
void set_degraded(const std::string &reason)
{
    if (s_degraded.empty()) s_degraded = reason.substr(0, 599);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const char *skip_blanks(const char *p)
{
    while (is_blank(*p)) ++p;
    return p;
}

// An unsigned decimal that fits 32 bits.
bool parse_u32(const char *&p, u32 &out)
{
    if (!is_digit(*p)) return false;
    u64 value = 0;
    while (is_digit(*p)) {
        value = value * 10 + u64(*p - '0');
        // Checking after each digit keeps the 64-bit value from wrapping: 4294967295 is accepted,
        // 4294967296 is refused at its tenth digit.
        if (value > 0xFFFFFFFFull) return false;
        ++p;
    }
    out = u32(value);
    return true;
}

// Needs at least one blank before the name and a digit straight after it. On failure p may already
// have moved, so the caller has to give up on the line.
bool parse_field(const char *&p, const char *name, u32 &out)
{
    if (!is_blank(*p)) return false;
    p = skip_blanks(p);
    const size_t n = std::strlen(name);
    if (std::strncmp(p, name, n) != 0) return false;
    p += n;
    return parse_u32(p, out);
}

// "PSX_SHARD_RESULT ok=N failed=N skipped=N" followed by nothing but blanks and name=number tokens.
bool parse_result_line(const std::string &line, RunResult &out)
{
    static const char kKeyword[] = "PSX_SHARD_RESULT";
    const char *p = line.c_str();
    if (std::strncmp(p, kKeyword, sizeof kKeyword - 1) != 0) return false;
    p += sizeof kKeyword - 1;
    // Fields are collected in a local, so a line that breaks off halfway leaves the caller's
    // earlier result untouched.
    RunResult result;
    if (!parse_field(p, "ok=", result.ok) || !parse_field(p, "failed=", result.failed) ||
        !parse_field(p, "skipped=", result.skipped))
        return false;
    for (;;) {
        if (*p == '\0') break;
        // The previous number must end at a blank or the end of the line. "skipped=1 ms=250"
        // passes, while "skipped=1x" stops at the x and the whole line is refused.
        if (!is_blank(*p) && *p != '\r') return false;
        while (is_blank(*p) || *p == '\r') ++p;
        if (*p == '\0') break;
        if (!is_word_char(*p)) return false;
        while (is_word_char(*p)) ++p;
        if (*p++ != '=') return false;
        u32 ignored = 0;
        if (!parse_u32(p, ignored)) return false;
    }
    result.seen = true;
    out = result;
    return true;
}

// Runs under s_lock, taken by the watcher around feed_piece. It reads s_pending_error, so the
// caller may clear that only afterwards.
void note_failure_line(const char *line, const std::string &class_name)
{
    ++s_fail_lines;
    for (FailureClass &known : s_classes) {
        if (known.name == class_name) {
            ++known.count;
            return;
        }
    }
    // A new name gets an entry and one message on stderr while there is room; repeats of a known
    // name returned above without printing.
    if (s_classes.size() < AUTOCOMPILE_FAILURE_CLASSES) {
        FailureClass added;
        added.name = class_name;
        added.count = 1;
        added.first_line = clipped(line, AUTOCOMPILE_FAILURE_TEXT_MAX);
        added.first_error = s_pending_error;
        std::fprintf(stderr, "quillfern: overlay compile: a unit failed and runs interpreted: %s%s%s\n",
                     added.first_line.c_str(), added.first_error.empty() ? "" : " | ", added.first_error.c_str());
        s_classes.push_back(added);
        return;
    }
    ++s_fail_lines_unnamed;
    if (!s_classes_overflow_said) {
        s_classes_overflow_said = true;
        std::fprintf(stderr, "quillfern: overlay compile: more than %d failure classes; later classes are counted, not named\n",
                     int(AUTOCOMPILE_FAILURE_CLASSES));
    }
}

// strncmp stops at the terminator, so text shorter than the prefix is simply no match.
bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Works as a small state machine across lines: an error header opens the search for an error text,
// following lines may improve it, and the next failure line takes it and closes the search. Every
// line is also tried as a result line.
void classify_line(const std::string &line)
{
    const char *p = skip_blanks(line.c_str());
    static const char kFail[] = "SHARD FAIL [";
    if (starts_with(p, kFail)) {
        const char *name = p + sizeof kFail - 1;
        const char *close = std::strchr(name, ']');
        // An empty name, as in "SHARD FAIL []", or a missing bracket is not recorded and leaves
        // the pending error in place.
        if (close != nullptr && close > name) {
            note_failure_line(p, std::string(name, size_t(std::min<ptrdiff_t>(close - name, 31))));
            s_pending_error.clear();
            s_error_header = false;
        }
    } else if (starts_with(p, "COMPILE ERROR") || starts_with(p, "TCC COMPILE ERROR")) {
        s_error_header = true;
        s_pending_error.clear();
        const char *colon = std::strchr(p, ':');
        // Text after the first colon of the header becomes the pending error: "COMPILE ERROR:
        // a.c:3: bad" gives "a.c:3: bad". With nothing after the colon it stays empty and the next
        // non-blank line fills it.
        if (colon != nullptr) s_pending_error = clipped(skip_blanks(colon + 1), AUTOCOMPILE_FAILURE_TEXT_MAX);
    } else if (*p != '\0' && s_error_header) {
        const bool pending_has_error = s_pending_error.find("error") != std::string::npos;
        // A line mentioning "error" replaces a pending text that does not, and is then kept. After
        // "In file included from a.c", the line "a.c:3: error: x" takes over, and a later "error:
        // y" changes nothing.
        if (s_pending_error.empty() || (!pending_has_error && std::strstr(p, "error") != nullptr))
            s_pending_error = clipped(p, AUTOCOMPILE_FAILURE_TEXT_MAX);
    }
    // A line that does not parse leaves s_result alone, and a later valid result line replaces an
    // earlier one.
    parse_result_line(line, s_result);
}

// Accepts output cut at arbitrary points; s_line and s_line_overflow carry the unfinished line to
// the next call. The caller holds s_lock.
void feed_piece(const char *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            if (s_line_overflow)
                ++s_unparsable;
            else
                classify_line(s_line);
            s_line.clear();
            s_line_overflow = false;
        } else if (s_line.size() >= AUTOCOMPILE_LINE_MAX) {
            // A line of exactly 1023 characters still fits; the next character marks it as too
            // long and the rest is dropped up to the newline.
            s_line_overflow = true;
        } else {
            s_line.push_back(c);
        }
    }
    s_tail.append(data, length);
    // Trimming after the append means the tail briefly exceeds its limit by at most the piece just
    // added.
    if (s_tail.size() > AUTOCOMPILE_TAIL_BYTES) s_tail.erase(0, s_tail.size() - AUTOCOMPILE_TAIL_BYTES);
}

// Blocks until the child is reaped. A child ended by a signal gives 128 plus the signal number, so
// SIGTERM, 15, yields 143; a failed wait gives -1.
int wait_exit_code(int pid)
{
    int status = 0;
    int got;
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The watcher's whole life: read until end of file, reap, publish. End of file arrives only when
// each process holding the pipe's write end has closed it, so a descendant that keeps its output
// open keeps the run in the running state.
void watch_child(int read_fd, int pid)
{
    char piece[1024];
    for (;;) {
        const ssize_t got = read(read_fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Taken after the read returns, so a silent child does not keep the emulation thread
        // waiting for the lock.
        std::lock_guard<std::mutex> hold(s_lock);
        feed_piece(piece, size_t(got));
    }
    close(read_fd);
    const int exit_code = wait_exit_code(pid);
    {
        std::lock_guard<std::mutex> hold(s_lock);
        // Output that ends without a newline may have been cut off, so it is not classified but
        // counted against the run. search_tail_for_result can still recover its counts.
        if (!s_line.empty() || s_line_overflow) ++s_unparsable;
        s_line.clear();
        s_line_overflow = false;
        if (s_child_pid == pid) s_child_pid = 0;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Must precede the store of kDone, because poll reads this plain int as soon as it has seen
    // that state.
    s_exit_code = exit_code;
    s_state.store(kDone, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Acts from the third failure in a row. It sets the degraded reason and prints the same advice
// with the last output, so that slow frames can be traced to the command.
void report_broken_once(void)
{
    if (s_broken_said || s_consecutive < 3) return;
    s_broken_said = true;
    char reason[600];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                  "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
                  "game.toml: every path in it must resolve from the process working directory.",
                  s_consecutive, s_exit_code);
    set_degraded(reason);
    std::string tail;
    {
        // Copied so that the printing below happens without holding the lock the watcher needs.
        std::lock_guard<std::mutex> hold(s_lock);
        tail = s_configured ? s_tail : std::string();
    }
    if (tail.size() > AUTOCOMPILE_COMMAND_MAX) tail.erase(0, tail.size() - AUTOCOMPILE_COMMAND_MAX);
    std::printf("quillfern: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the davorailer and tools/compile_overlays.py it names must exist.\n"
                "  Last compiler output:\n",
                s_consecutive, s_exit_code);
    if (tail.empty())
        std::fputs("    (no output captured)\n", stdout);
    else {
        std::fwrite(tail.data(), 1, tail.size(), stdout);
        if (tail.back() != '\n') std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

// Called both when a run cannot be started and when a finished run is judged failed.
void back_off(void)
{
    ++s_failed_runs;
    if (s_consecutive < 31) ++s_consecutive;
    // The delay doubles from one second and is capped at five minutes: failures 1, 2 and 3 wait
    // 1000, 2000 and 4000 ms, the ninth 256000, and from the tenth on 300000. The test on
    // s_consecutive keeps the shift small.
    const u64 delay = s_consecutive <= 19 ? std::min<u64>(1000ull << (s_consecutive - 1), 300000) : 300000;
    s_retry_not_before = s_clock() + delay;
    // Comes last because the report uses the count just raised.
    report_broken_once();
}

// Clears what belongs to one run. Failure classes and their line counts are left alone, as they
// add up over all runs.
void clear_run_data(void)
{
    std::lock_guard<std::mutex> hold(s_lock);
    s_line.clear();
    s_line_overflow = false;
    s_tail.clear();
    s_result = RunResult();
    s_unparsable = 0;
}

// The child's environment: ours with the five variables it reads set to this run's values.
std::vector<std::string> child_environment(void)
{
    std::vector<std::pair<std::string, std::string>> own;
    // With an empty path the variable is not in this list, so a value inherited from our own
    // environment passes through unchanged.
    if (!s_cache_dir.empty()) own.emplace_back("PSX_OVERLAY_CACHE_DIR", s_cache_dir);
    if (!s_captures_path.empty()) own.emplace_back("PSX_OVERLAY_CAPTURES", s_captures_path);
    own.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    own.emplace_back("PSX_OVERLAY_FLAVOR", "0");
    own.emplace_back("PSX_OVERLAY_ARCH_ABI", "linux-x64");
    std::vector<std::string> env;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        bool replaced = false;
        // The equals sign must follow the name directly, so a longer variable that merely starts
        // with the same letters is kept. starts_with has already shown that the index lies within
        // the entry.
        for (const auto &[name, value] : own)
            replaced = replaced || (starts_with(*entry, name.c_str()) && (*entry)[name.size()] == '=');
        if (!replaced) env.emplace_back(*entry);
    }
    for (const auto &[name, value] : own) env.push_back(name + "=" + value);
    return env;
}

// The result points into the given strings and ends with the null that execve expects. The strings
// must neither change nor go away while it is in use.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    for (std::string &text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void run_child(int write_fd, int parent_pid, const char *dir, char *const *argv, char *const *envp)
{
    // Makes the child leader of its own process group, so that shutdown can signal it together
    // with the processes it starts.
    setpgid(0, 0);
    // Adds 10 to the nice value, which lets the emulator win when both want the processor.
    setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + 10);
    // Linux sends this signal when the thread that forked ends, not only the process, so runs have
    // to be started from a thread that lives on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Checked after prctl on purpose: a parent that died before the call would send no signal, and
    // the changed parent id reveals exactly that case.
    if (getppid() != parent_pid) _exit(125);
    if (dir[0] != '\0' && chdir(dir) != 0) _exit(126);
    // What the child publishes into the overlay cache must be writable by its owner alone, or
    // the loader refuses the whole tree.
    umask(umask(0) | S_IWGRP | S_IWOTH);
    const int null_fd = open("/dev/null", O_RDONLY);
    // A command that reads its standard input gets end of file at once instead of competing for
    // the emulator's input.
    if (null_fd >= 0) dup2(null_fd, 0);
    // The copies made by dup2 do not inherit the close-on-exec flag, so outputs 1 and 2 survive
    // execve while the original pipe ends are closed.
    dup2(write_fd, 1);
    dup2(write_fd, 2);
    execve(argv[0], argv, envp);
    // Reached only if execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise be run or flushed twice.
    _exit(127);
}

bool start_child(void)
{
    // Everything that allocates is built before the fork: another thread may hold the allocator's
    // lock at that moment, and in the child it would never be released.
    std::vector<std::string> env_texts = child_environment();
    std::vector<char *> envp = pointers(env_texts);
    std::vector<std::string> arg_texts = s_words.empty() ? std::vector<std::string>{"/bin/sh", "-c", s_command} : s_words;
    std::vector<char *> argv = pointers(arg_texts);
    int fds[2];
    // Close-on-exec keeps other programs started by this process from inheriting the write end,
    // which would hold back the watcher's end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Read before the fork, since the child compares it with getppid.
    const int parent_pid = s_expected_parent != 0 ? s_expected_parent : getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) run_child(fds[1], parent_pid, s_working_dir.c_str(), argv.data(), envp.data());
    // Done here as well as in the child, so the group exists whichever of the two runs first.
    setpgid(pid, pid);
    // The parent's copy has to go, or the watcher's read would never see end of file.
    close(fds[1]);
    {
        std::lock_guard<std::mutex> hold(s_lock);
        // Stored before the watcher exists; otherwise a quick child could be reaped and its id
        // cleared first, and this line would bring the stale id back.
        s_child_pid = pid;
    }
    // For the same reason this precedes the thread: set later, it could overwrite the watcher's
    // kDone and the run would never be polled.
    s_state.store(kRunning, std::memory_order_seq_cst);
    ++s_runs;
    try {
        s_watcher = std::thread(watch_child, fds[0], int(pid));
    } catch (const std::exception &) {
        // Without a watcher nobody would drain the pipe or reap the child, so the whole group is
        // killed and the child reaped on the spot.
        kill(-pid, SIGKILL);
        wait_exit_code(pid);
        close(fds[0]);
        std::lock_guard<std::mutex> hold(s_lock);
        s_child_pid = 0;
        s_state.store(kIdle, std::memory_order_seq_cst);
        return false;
    }
    return true;
}

// The first word of the command: quoted text up to its matching quote, else up to a blank.
std::string first_word(const std::string &command)
{
    if (!command.empty() && (command[0] == '"' || command[0] == '\'')) {
        const size_t close = command.find(command[0], 1);
        // For '/opt/my tools/py' in quotes the word is the text between them. Without a closing
        // quote the rest of the command is taken, up to 1023 characters.
        return command.substr(1, std::min<size_t>(close == std::string::npos ? std::string::npos : close - 1, 1023));
    }
    return command.substr(0, std::min<size_t>(command.find_first_of(" \t"), 1023));
}

void report_interpreter(const std::string &word)
{
    // A bare name is looked up through PATH by the shell, so a file check on it would say nothing.
    if (word.find('/') == std::string::npos) return;
    if (access(word.c_str(), X_OK) != 0) {
        set_degraded("overlay autocompile interpreter \"" + word +
                     "\" is missing or not executable; every compile run will fail and overlay execution will "
                     "stay in the interpreter.");
        std::printf("quillfern: overlay autocompile interpreter '%s' is missing or not executable — every compile run will fail.\n",
                    word.c_str());
    } else {
        std::printf("quillfern: overlay autocompile interpreter: %s\n", word.c_str());
    }
    std::fflush(stdout);
}

// Returns true when it refused the command. The old command is dropped too, so requests do nothing
// until a new one is configured. A length of exactly AUTOCOMPILE_COMMAND_MAX still passes.
bool refuse_long_command(size_t length, const char *working_dir)
{
    if (length <= AUTOCOMPILE_COMMAND_MAX) return false;
    std::fprintf(stderr,
                 "quillfern: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
                 length, size_t(AUTOCOMPILE_COMMAND_MAX));
    s_command.clear();
    s_words.clear();
    s_working_dir = clipped(working_dir, AUTOCOMPILE_PATH_MAX);
    return true;
}

// strchr would also match a zero byte, but the words come from C strings and cannot contain one.
bool shell_safe(char c) { return is_word_char(c) || std::strchr("/.,:=+-@%", c) != nullptr; }

// Serves the readable command text and its length check; the child receives the unquoted words. An
// empty word becomes '' and it's becomes 'it'\''s'.
std::string shell_quoted(const std::string &word)
{
    bool safe = !word.empty();
    for (char c : word) safe = safe && shell_safe(c);
    if (safe) return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const char *state_name(int state) { return state == kRunning ? "running" : state == kDone ? "done" : "idle"; }

// Escapes into out, stopping while fewer than 8 bytes of room remain.
void json_escape_into(std::string &out, const std::string &text, size_t room)
{
    const size_t start = out.size();
    for (unsigned char c : text) {
        // One character adds at most six bytes, so stopping below eight keeps the output within
        // room and the unsigned subtraction from wrapping. With room 720, writing ends once 713
        // bytes are out.
        if (room - (out.size() - start) < 8) break;
        char hex[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            continue;
        else if (c < 0x20 || c >= 0x80) {
            // Bytes from 0x80 up are escaped one by one, so a two-byte UTF-8 character comes out
            // as two escapes. The output stays plain ASCII and valid even if the tail begins
            // inside a character.
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else
            out += char(c);
    }
}

std::string last_bytes(const std::string &text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

// Leaves a trailing comma, as add_text does; close_object removes the last one.
void add_number(std::string &out, const char *key, long long value)
{
    out += "\"";
    out += key;
    out += "\":" + std::to_string(value) + ",";
}

void add_text(std::string &out, const char *key, const std::string &value, size_t room)
{
    out += "\"";
    out += key;
    out += "\":\"";
    json_escape_into(out, value, room);
    out += "\",";
}

void close_object(std::string &out)
{
    if (!out.empty() && out.back() == ',') out.pop_back();
    out += "}";
}

// Second chance for a result that no whole line gave, for example one printed after other text on
// the same line or without a final newline. It takes the last occurrence in the tail.
void search_tail_for_result(void)
{
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_result.seen) return;
    const size_t at = s_tail.rfind("PSX_SHARD_RESULT");
    if (at == std::string::npos) return;
    const size_t end = s_tail.find('\n', at);
    std::string line = s_tail.substr(at, std::min<size_t>(end == std::string::npos ? s_tail.size() - at : end - at, 255));
    parse_result_line(line, s_result);
}

// Must run once per run. Poll calls it just before going idle, and shutdown skips it when the
// state was already idle.
void add_result_to_totals(const RunResult &result)
{
    if (!result.seen) return;
    ++s_runs_with_result;
    s_units_ok += result.ok;
    s_units_failed += result.failed;
    s_units_skipped += result.skipped;
}

} // namespace

void autocompile_set_cache_paths(const char *cache_dir, const char *captures_path)
{
    // Takes effect with the next run, since the child's environment is built at its start.
    s_cache_dir = clipped(cache_dir, AUTOCOMPILE_PATH_MAX);
    s_captures_path = clipped(captures_path, AUTOCOMPILE_PATH_MAX);
}

void autocompile_configure(const char *command, const char *working_dir)
{
    const std::string text = command == nullptr ? std::string() : std::string(command);
    if (refuse_long_command(text.size(), working_dir)) return;
    s_command = text;
    // An empty word list is what makes start_child hand the text to the shell.
    s_words.clear();
    s_working_dir = clipped(working_dir, AUTOCOMPILE_PATH_MAX);
    s_configured = true;
    if (!s_command.empty()) report_interpreter(first_word(s_command));
}

void autocompile_configure_words(const char *const *words, const char *working_dir)
{
    std::vector<std::string> list;
    std::string text;
    for (size_t i = 0; words != nullptr && words[i] != nullptr; ++i) {
        list.emplace_back(words[i]);
        text += (i == 0 ? "" : " ") + shell_quoted(words[i]);
    }
    if (refuse_long_command(text.size(), working_dir)) return;
    s_command = text;
    s_words = list;
    s_working_dir = clipped(working_dir, AUTOCOMPILE_PATH_MAX);
    s_configured = true;
    if (!s_words.empty()) report_interpreter(s_words[0]);
}

const char *autocompile_command(void) { return s_command.c_str(); }

// Tells whether there is a command to run. s_configured is separate: it also holds for an empty
// command and gates poll and shutdown.
int autocompile_configured(void) { return s_command.empty() ? 0 : 1; }

// Returns 1 only if a child was started. No command, an unpolled run or a pending back-off gives 0
// without side effects, so it can be called again and again.
int autocompile_request(void)
{
    if (s_command.empty() || s_state.load() != kIdle || s_clock() < s_retry_not_before) return 0;
    const u64 span = host_span_begin();
    // Done while no watcher exists, so output of the new run cannot be wiped.
    clear_run_data();
    s_exit_code = -1;
    if (!start_child()) {
        back_off();
        return 0;
    }
    host_span_end(AUTOCOMPILE_SPAN_KIND, span, 0);
    return 1;
}

// Also 1 for a finished run that has not been polled yet.
int autocompile_busy(void) { return s_state.load() != kIdle ? 1 : 0; }

void autocompile_poll_main(void)
{
    if (!s_configured || s_state.load() != kDone) return;
    // The watcher has already stored kDone, so this is short. It is needed because assigning a new
    // thread to a joinable one ends the process.
    if (s_watcher.joinable()) s_watcher.join();
    search_tail_for_result();
    RunResult result;
    u32 unparsable = 0;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        result = s_result;
        unparsable = s_unparsable;
    }
    add_result_to_totals(result);
    s_state.store(kIdle, std::memory_order_seq_cst);
    // Rescans after failed runs too, as a run with some failed units may still have published
    // others.
    overlay_loader_rescan();
    ++s_rescans;
    // All four must hold. A run reporting ok=5 failed=1 with exit code 0 still backs off, and so
    // does one that exits with 0 but prints no result.
    if (result.seen && result.failed == 0 && unparsable == 0 && s_exit_code == 0) {
        s_consecutive = 0;
        s_retry_not_before = 0;
    } else {
        back_off();
    }
}

void autocompile_shutdown(void)
{
    if (!s_configured) return;
    int pid = 0;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        pid = s_child_pid;
    }
    // Sampled before any signal is sent, so a run stopped here can be told from one that had
    // finished but was not yet polled.
    const int state_at_call = s_state.load();
    if (pid > 0) {
        // Signals the group first and falls back to the child alone if the group cannot be
        // signalled.
        if (kill(-pid, SIGTERM) != 0) kill(pid, SIGTERM);
        // Gives the group up to 30 steps of 100 ms, about three seconds, to end by itself before
        // SIGKILL.
        for (int step = 0; step < 30 && s_state.load() == kRunning; ++step) usleep(100 * 1000);
        if (s_state.load() == kRunning && kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
    }
    if (s_watcher.joinable()) s_watcher.join();
    s_state.store(kIdle, std::memory_order_seq_cst);
    // The counts of an already polled run are still in s_result; returning here keeps them from
    // being added twice.
    if (state_at_call == kIdle) return;
    if (state_at_call == kRunning) ++s_stopped_at_quit;
    std::lock_guard<std::mutex> hold(s_lock);
    add_result_to_totals(s_result);
    s_result = RunResult();
}

// Null when nothing is wrong. The pointer refers to s_degraded itself and holds until a reset,
// because a set reason is not replaced.
const char *autocompile_degraded_reason(void) { return s_degraded.empty() ? nullptr : s_degraded.c_str(); }

// Waits for the lock, unlike the report below. Text that does not fit is cut by snprintf but still
// terminated, so the caller needs a buffer large enough for the whole object.
void autocompile_status_json(char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0) return;
    RunResult result;
    std::string tail;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        result = s_result;
        if (s_configured) tail = last_bytes(s_tail, 900);
    }
    const u64 now = s_clock();
    std::string out = "{";
    add_number(out, "degraded", s_degraded.empty() ? 0 : 1);
    add_text(out, "degraded_reason", s_degraded, 720);
    add_number(out, "configured", s_configured ? 1 : 0);
    out += "\"state\":\"";
    out += state_name(s_state.load());
    out += "\",";
    add_number(out, "runs", s_runs);
    add_number(out, "fails", s_failed_runs);
    add_number(out, "rescans", s_rescans);
    add_number(out, "last_exit", s_exit_code);
    add_number(out, "consecutive_fails", s_consecutive);
    // Time left until a request is accepted again, zero once the moment has passed.
    add_number(out, "retry_ms", (long long)(s_retry_not_before > now ? s_retry_not_before - now : 0));
    add_number(out, "shard_ok", result.ok);
    add_number(out, "shard_fail", result.failed);
    add_number(out, "shard_skipped", result.skipped);
    add_number(out, "shard_fail_total", (long long)s_units_failed);
    add_number(out, "shard_result_seen", result.seen ? 1 : 0);
    // These keys are always written as zero.
    for (const char *key : {"publish_ready", "publish_ready_highwater", "publish_preparing", "publish_prepare_count",
                            "publish_prepare_fail", "publish_prepare_retry", "publish_prepare_giveup",
                            "publish_prepare_total_us", "publish_prepare_max_us", "publish_prepare_last_us"})
        add_number(out, key, 0);
    add_text(out, "output_tail", tail, 2 * 900 * 6);
    close_object(out);
    std::snprintf(buffer, size, "%s", out.c_str());
}

// Does not wait for the watcher: if the lock is taken, the run's counts, classes and tail stay
// empty and "consistent" is 0. Returns the length written without the terminator, or 0 for an
// unusable buffer.
size_t autocompile_report_json(char *buffer, size_t size)
{
    if (buffer == nullptr || size < 3) return 0;
    std::unique_lock<std::mutex> hold(s_lock, std::try_to_lock);
    const bool consistent = hold.owns_lock() || !s_configured;
    RunResult current;
    std::vector<FailureClass> classes;
    std::string tail;
    u32 fail_lines = 0, unnamed = 0;
    if (hold.owns_lock()) {
        current = s_result;
        classes = s_classes;
        tail = last_bytes(s_tail, 2000);
        fail_lines = s_fail_lines;
        unnamed = s_fail_lines_unnamed;
        hold.unlock();
    }
    const int state = s_state.load();
    u64 runs_with_result = s_runs_with_result, ok = s_units_ok, failed = s_units_failed, skipped = s_units_skipped;
    // The totals take in a run only at poll or shutdown, so a result already seen in the current
    // run is added here. Once idle it is in the totals and must not be added again.
    if (state != kIdle && current.seen) {
        ++runs_with_result;
        ok += current.ok;
        failed += current.failed;
        skipped += current.skipped;
    }
    std::string out = "{";
    add_number(out, "configured", s_configured ? 1 : 0);
    add_number(out, "consistent", consistent ? 1 : 0);
    out += "\"state\":\"";
    out += state_name(state);
    out += "\",";
    add_number(out, "runs", s_runs);
    add_number(out, "runs_failed", s_failed_runs);
    add_number(out, "runs_with_result", (long long)runs_with_result);
    // Skipped units do not count as attempted: ok=3 failed=1 skipped=6 gives 4.
    add_number(out, "units_attempted", (long long)(ok + failed));
    add_number(out, "units_compiled", (long long)ok);
    add_number(out, "units_failed", (long long)failed);
    add_number(out, "units_skipped", (long long)skipped);
    add_number(out, "fail_lines", fail_lines);
    add_number(out, "runs_stopped_at_quit", s_stopped_at_quit);
    add_number(out, "failure_classes_max", AUTOCOMPILE_FAILURE_CLASSES);
    add_number(out, "failure_text_max", AUTOCOMPILE_FAILURE_TEXT_MAX);
    add_number(out, "fail_lines_in_unnamed_classes", unnamed);
    out += "\"failure_classes\":[";
    for (size_t i = 0; i < classes.size(); ++i) {
        out += i == 0 ? "{" : ",{";
        // 1448 holds 239 characters at six bytes each, 1434, with the reserve of eight that the
        // escaping needs.
        add_text(out, "class", classes[i].name, 1448);
        add_number(out, "count", classes[i].count);
        add_text(out, "first", classes[i].first_line, 1448);
        add_text(out, "first_error", classes[i].first_error, 1448);
        close_object(out);
    }
    out += "],";
    add_number(out, "output_tail_max", 2000);
    add_text(out, "output_tail", tail, 2000 * 6);
    close_object(out);
    // An object that does not fit is replaced by an empty one rather than cut, so the reader gets
    // valid JSON. The size check at the top leaves room for its three bytes.
    if (out.size() + 1 > size) {
        std::memcpy(buffer, "{}", 3);
        return 2;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return out.size();
}

// Searches PATH once for a C compiler and remembers the answer, so a later change to PATH is not
// noticed before a reset.
int autocompile_toolchain_available(void)
{
    if (s_path_probe >= 0) return s_path_probe;
    s_path_probe = 0;
    const char *path = std::getenv("PATH");
    std::string rest = path == nullptr ? std::string() : std::string(path);
    size_t start = 0;
    while (start <= rest.size() && s_path_probe == 0) {
        // The last element has no colon, so the end falls back to the length; start then becomes
        // length plus one and ends the loop.
        const size_t end = std::min(rest.find(':', start), rest.size());
        const std::string element = rest.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element.size() > 479) continue;
        for (const char *name : {"gcc", "cc", "clang"}) {
            // Being able to open the file for reading is the test. O_NONBLOCK keeps the open from
            // hanging if the name belongs to a pipe.
            const int fd = open((element + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
                s_path_probe = 1;
                break;
            }
        }
    }
    return s_path_probe;
}

// Returns 0 only for a proven mismatch. A missing header, name or number, or a zero codegen_hash,
// leaves nothing to compare and gives 1.
int autocompile_check_toolchain_hash(const char *include_dir, u32 codegen_hash)
{
    if (include_dir == nullptr || include_dir[0] == '\0' || codegen_hash == 0) return 1;
    const std::string header = std::string(include_dir) + "/overlay_codegen_hash.h";
    const int fd = open(header.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 1;
    char text[1024];
    // Reads at most the first 1023 bytes, leaving one for the terminator; the definition has to
    // lie within them.
    ssize_t got = read(fd, text, 1023);
    close(fd);
    text[got > 0 ? got : 0] = '\0';
    static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
    const char *at = std::strstr(text, kName);
    if (at == nullptr) return 1;
    const char *number = skip_blanks(at + sizeof kName - 1);
    char *end = nullptr;
    // Base 0 accepts both hexadecimal with 0x and decimal. If no digits were read, end still
    // equals number.
    const unsigned long value = std::strtoul(number, &end, 0);
    if (end == number || value == codegen_hash) return 1;
    char reason[600];
    std::snprintf(reason, sizeof reason,
                  "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
                  "compiled shards would land in a cache directory the runtime never reads and every overlay would "
                  "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
                  "(quillfern_cli.py rebuild, or tools/release_stage.py).",
                  header.c_str(), value, unsigned(codegen_hash));
    set_degraded(reason);
    return 0;
}

void autocompile_set_clock(u64 (*clock)(void)) { s_clock = clock ? clock : psx_monotonic_ms; }

int autocompile_child_pid(void)
{
    std::lock_guard<std::mutex> hold(s_lock);
    return s_child_pid;
}

void autocompile_set_expected_parent(int pid) { s_expected_parent = pid; }

void autocompile_reset(void)
{
    // Comes first so that the watcher is joined before the data it writes is cleared.
    autocompile_shutdown();
    clear_run_data();
    // Taken only now because shutdown and clear_run_data lock the same non-recursive mutex
    // themselves.
    std::lock_guard<std::mutex> hold(s_lock);
    s_child_pid = 0;
    s_error_header = false;
    s_pending_error.clear();
    s_classes.clear();
    s_fail_lines = s_fail_lines_unnamed = 0;
    s_classes_overflow_said = false;
    s_command.clear();
    s_words.clear();
    s_working_dir.clear();
    s_cache_dir.clear();
    s_captures_path.clear();
    s_configured = false;
    s_state.store(kIdle);
    s_exit_code = -1;
    s_runs = s_failed_runs = s_rescans = s_consecutive = 0;
    s_retry_not_before = 0;
    s_runs_with_result = 0;
    s_units_ok = s_units_failed = s_units_skipped = 0;
    s_stopped_at_quit = 0;
    s_degraded.clear();
    s_broken_said = false;
    s_path_probe = -1;
    s_expected_parent = 0;
    s_clock = psx_monotonic_ms;
}
