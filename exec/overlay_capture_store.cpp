// The capture store. Every capture may hold code that is never loaded again in the session, so
// none is lost silently: each is written under a temporary name, moved into place after flush and
// fsync, kept once per distinct content beside the latest file, optionally recorded in a durable
// history, and snapshots of outgoing code wait in the preserve queue until the store takes them.
#include "exec/overlay_capture_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "exec/capture_text.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_capture_internal.h"

namespace {

// Stands in while s_capture_path is empty. It is a relative name, so the latest file and its ".d"
// folder then land in the current working directory.
constexpr char kDefaultPath[] = "overlay_captures.json";
// The start value and the multiplier decide every signature, and signatures become file names in
// the ".d" folder. With other values, content already stored there would be stored a second time
// under a new name.
constexpr u64 kSignatureBasis = 0x14650FB0739D0383ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;
constexpr size_t kPiece = 64 * 1024;
// A capture of 8 MiB of RAM in base64 with its PC lists stays far below this.
constexpr u64 kCaptureFileCapBytes = 256ull << 20;
constexpr size_t kFailureMax = 200;
constexpr size_t kDirMax = 600;
constexpr size_t kGameIdMax = 64;
constexpr size_t kAddendumDirMax = 512;
// Counts only once a stop was asked for; before that, a failed snapshot is retried without limit.
constexpr u32 kStopRetries = 4;

// ---- Store ----

char s_capture_path[OVERLAY_CAPTURE_PATH_MAX] = "";
// Plain pthread objects: they have no destructor that could run at process exit under a writer
// thread still waiting on them.
pthread_mutex_t s_commit_lock = PTHREAD_MUTEX_INITIALIZER;
// Sequence of the capture that now forms the latest file. replace_latest compares against it under
// s_commit_lock, so a writer that finishes late cannot put older code back.
u64 s_latest_sequence = 0;
// Emptied at the start of each locked commit step. When both the distinct copy and the latest file
// fail, the text of the second failure replaces the first.
char s_commit_failure[kFailureMax] = "";

// ---- History ----

struct History {
    bool enabled = false;
    // Empty means that no separate copies are kept, and each history record then carries its
    // capture inline.
    char persist_dir[kDirMax] = "";
    char game_id[kGameIdMax] = "";
    char session[64] = "";
    // Worked out once, when the history is configured; a later change of the store path does not
    // move it.
    char addendum[kDirMax] = "";
    u32 sequence = 0;
    u64 last_sig = 0;
    // Tells whether last_sig holds the signature of a recorded capture yet.
    bool written = false;
};

pthread_mutex_t s_history_lock = PTHREAD_MUTEX_INITIALIZER;
History s_history;

// ---- Preserve queue ----

struct PreserveNode {
    // Owned by the node: release_node frees both together.
    CaptureSnapshot *snapshot;
    PreserveNode *next;
    // Failed writes of this one snapshot; it sets the length of the pause before the next try and,
    // during a stop, when to give up.
    u32 failed;
};

struct PreserveCounters {
    u32 queued = 0;
    // Snapshots waiting in the queue plus the one the writer has taken out to write, so it can be
    // one more than s_queue_length.
    u32 held_now = 0;
    u32 most_at_once = 0;
    u32 committed_at_cap = 0;
    u32 commit_at_cap_failed = 0;
    u32 writer_failed_attempts = 0;
    u32 dropped = 0;
    u32 given_up_at_quit = 0;
};

// Guards the queue links, its length and the writer flags. It is never held while a snapshot is
// being written to disk, so enqueueing does not wait for the disk.
pthread_mutex_t s_preserve_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_preserve_cond = PTHREAD_COND_INITIALIZER;
PreserveNode *s_head = nullptr;
PreserveNode *s_tail = nullptr;
u32 s_queue_length = 0;
pthread_t s_writer{};
bool s_writer_live = false;
// Asks the writer to drain the queue and then leave; it overrides s_hold.
bool s_stop = false;
bool s_abandon = false; // tests: leave now, without draining
bool s_hold = false;
bool s_given_up_printed = false;
PreserveCounters s_counts;

class Locked {
public:
    explicit Locked(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~Locked() { pthread_mutex_unlock(&mutex_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pthread_mutex_t &mutex_;
};

std::string printf_string(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into the stack buffer first and goes to the heap only when the text does not fit. A
// formatting error gives an empty string.
std::string printf_string(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char small[1024];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // vsnprintf also writes a terminating null, so the string gets one byte more than the text,
    // which the resize below cuts off again. The argument list is started anew because the first
    // pass used it up.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

const char *store_path(void) { return s_capture_path[0] ? s_capture_path : kDefaultPath; }

void set_failure(std::string *failure, const char *step, int error)
{
    if (failure)
        *failure = printf_string("%s: errno %d (%s)", step, error, std::strerror(error));
}

bool file_exists(const std::string &path)
{
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// May return fewer bytes than asked for; 0 is the end of the file and -1 leaves the reason in
// errno. Only an interrupted read is repeated.
ssize_t read_some(int fd, char *buffer, size_t size)
{
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Copies src to dst in 64 KiB pieces, then flushes, fsyncs and closes the copy; on failure the
// step goes to *failure and dst is left for the caller to remove.
bool copy_file(const char *src, const std::string &dst, std::string *failure)
{
    const int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        set_failure(failure, "open the snapshot to copy it", errno);
        return false;
    }
    const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        set_failure(failure, "create the history temp file", errno);
        close(in);
        return false;
    }
    std::vector<char> piece(kPiece);
    char *const buffer = piece.data();
    bool ok = true;
    for (;;) {
        const ssize_t n = read_some(in, buffer, kPiece);
        if (n < 0) {
            set_failure(failure, "read the snapshot to copy it", errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!psx::write_all(out, buffer, static_cast<size_t>(n))) {
            set_failure(failure, "write the history temp file", errno);
            ok = false;
            break;
        }
    }
    close(in);
    if (ok && fsync(out) != 0) {
        set_failure(failure, "flush the history temp file", errno);
        ok = false;
    }
    // close stands first in the condition so that the descriptor is released even after an earlier
    // failure, while the test of ok keeps the text of the first failure.
    if (close(out) != 0 && ok) {
        set_failure(failure, "close the history temp file", errno);
        ok = false;
    }
    return ok;
}

// Compares byte by byte. A file that cannot be opened or read counts as different, which costs
// store_distinct one more copy but never drops a capture.
bool capture_files_equal(const std::string &a, const char *b)
{
    const int fa = psx::open_input_file(a, UINT64_MAX, nullptr);
    if (fa < 0)
        return false;
    const int fb = open(b, O_RDONLY | O_CLOEXEC);
    if (fb < 0) {
        close(fa);
        return false;
    }
    std::vector<char> pieces(2 * kPiece);
    char *const piece_a = pieces.data();
    char *const piece_b = piece_a + kPiece;
    bool equal = true;
    for (;;) {
        const ssize_t na = read_some(fa, piece_a, kPiece);
        ssize_t nb = 0;
        // Fill b's piece to the same length: reads of regular files may come back short.
        while (na > 0 && nb < na) {
            const ssize_t n = read_some(fb, piece_b + nb, static_cast<size_t>(na - nb));
            if (n <= 0)
                break;
            nb += n;
        }
        // The test for a failed read must come before memcmp, since -1 cast to size_t would be a
        // huge length. A shorter b shows up as na != nb.
        if (na < 0 || na != nb || std::memcmp(piece_a, piece_b, static_cast<size_t>(na)) != 0) {
            equal = false;
            break;
        }
        // The first file has ended, so one more byte is asked of b: only a clean end of file there
        // makes the two equal, and a longer b or a read error does not.
        if (na == 0) {
            char extra;
            equal = read_some(fb, &extra, 1) == 0;
            break;
        }
    }
    close(fa);
    close(fb);
    return equal;
}

// With signature 0x1A, n = 0 gives "000000000000001A.json" in the folder and n = 2 gives
// "000000000000001A-2.json".
std::string distinct_name(const std::string &dir, u64 sig, u32 n)
{
    if (n == 0)
        return printf_string("%s/%016llX.json", dir.c_str(), static_cast<unsigned long long>(sig));
    return printf_string("%s/%016llX-%u.json", dir.c_str(), static_cast<unsigned long long>(sig), n);
}

// Stores the temporary capture under its distinct name unless an equal copy is there already;
// the distinct name, or "" when it could not be stored.
std::string store_distinct(const char *temp_path, u64 sig, u64 sequence)
{
    const std::string dir = std::string(store_path()) + ".d";
    // The result is not looked at because the folder usually exists already; if it could not be
    // made, creating the copy below fails and reports that.
    mkdir(dir.c_str(), 0755);
    std::string name;
    // Two different captures can share a signature, so a taken name is accepted only when its
    // bytes are equal; otherwise the next number is tried. The caller holds s_commit_lock, which
    // keeps two threads from choosing the same free name.
    for (u32 n = 0;; ++n) {
        name = distinct_name(dir, sig, n);
        if (!file_exists(name))
            break;
        if (capture_files_equal(name, temp_path))
            return name;
    }
    std::string failure;
    // The process id and the sequence keep the temporary names of different processes and
    // snapshots apart.
    const std::string copy = printf_string("%s.%lu.%llu.tmp", name.c_str(), static_cast<unsigned long>(getpid()),
                                           static_cast<unsigned long long>(sequence));
    bool ok = copy_file(temp_path, copy, &failure);
    // After a failed copy the rename is skipped with error 0, so the failure text set by copy_file
    // survives.
    if (const int error = ok ? psx::publish_temporary_file(copy, name) : 0; error != 0) {
        set_failure(&failure, "rename the history temp file into place", error);
        ok = false;
    }
    if (ok)
        return name;
    unlink(copy.c_str());
    std::snprintf(s_commit_failure, sizeof s_commit_failure, "%s", failure.c_str());
    std::fprintf(stderr, "quillfern: ERROR: additive capture history write failed: %s [%s]\n", name.c_str(),
                 s_commit_failure);
    return {};
}

// Moves the temporary capture over the latest file unless a newer capture is there already.
bool replace_latest(const char *temp_path, u64 sequence)
{
    // An older snapshot that arrives late is no error, as store_distinct has already dealt with
    // its content. With 7 in place, a commit of 5 just removes its temporary file and reports
    // success.
    if (sequence < s_latest_sequence) {
        unlink(temp_path);
        return true;
    }
    const int error = psx::publish_temporary_file(temp_path, store_path());
    if (error == 0) {
        s_latest_sequence = sequence;
        return true;
    }
    std::string failure;
    set_failure(&failure, "replace the latest file", error);
    std::snprintf(s_commit_failure, sizeof s_commit_failure, "%s", failure.c_str());
    unlink(temp_path);
    std::fprintf(stderr, "quillfern: ERROR: latest capture write failed: %s [%s]\n", store_path(), s_commit_failure);
    return false;
}

// ---- History ----

std::string json_escape(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20)
            out += printf_string("\\u%04X", u);
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

// The capture kept in the store folder, read as outside input (a FIFO or a folder under its name
// is refused, not waited on) and minified for the history's inline record.
bool minify_capture(const std::string &path, std::string &out)
{
    std::string text;
    return psx::read_input_file(path, kCaptureFileCapBytes, text) && overlay_capture_minify(text, out);
}

// The copy is built beside dst and renamed, so a reader never sees dst half written. The failure
// text is not kept; the caller prints its own message.
bool copy_file_atomic(const std::string &src, const std::string &dst)
{
    const std::string temp = printf_string("%s.tmp-p%d", dst.c_str(), static_cast<int>(getpid()));
    if (copy_file(src.c_str(), temp, nullptr) && psx::publish_temporary_file(temp, dst) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

bool last_byte_is_not_lf(const std::string &path)
{
    const int fd = psx::open_input_file(path, UINT64_MAX, nullptr);
    if (fd < 0)
        return false;
    // Preset to a line feed, so that a missing, empty or unreadable file reports that no line feed
    // is needed.
    char last = '\n';
    const off_t size = lseek(fd, 0, SEEK_END);
    const bool read_ok = size > 0 && pread(fd, &last, 1, size - 1) == 1;
    close(fd);
    return read_ok && last != '\n';
}

bool append_record(const std::string &addendum, const std::string &record)
{
    // An append that was cut short leaves a line without an end. The extra line feed closes that
    // line, so the damage stays within it and the new record starts on its own.
    const bool needs_lf = last_byte_is_not_lf(addendum);
    // Never blocks on a FIFO and never appends to a device under the addendum's name.
    const int fd = open(addendum.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The non-blocking flag was needed only for the open; the writes to the regular file go on
    // without it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bool ok = (!needs_lf || psx::write_all(fd, "\n", 1)) && psx::write_all(fd, record.data(), record.size());
    // The caller hands over the record without its closing brace. Since the brace goes out last, a
    // record cut off earlier is not valid JSON and can be told from a complete one.
    ok = ok && psx::write_all(fd, "}\n", 2);
    // fsync and close stand before ok in their conditions so that both run even after a failed
    // write.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    return ok;
}

void append_history(u64 sig, const std::string &distinct, const char *reason)
{
    Locked lock(s_history_lock);
    History &h = s_history;
    // Only a repeat of the last recorded content is skipped: commits of A, A, B, A leave three
    // records.
    if (!h.enabled || (h.written && sig == h.last_sig))
        return;
    // The number is used up even if the record fails later, so gaps can occur, but no number is
    // given twice between two configurations.
    ++h.sequence;
    const unsigned long long sig_ull = sig;
    bool persisted = false;
    bool persist_failed = false;
    std::string target;
    if (h.persist_dir[0]) {
        target = printf_string("%s/%s_%s_%04u_%016llX.json", h.persist_dir, h.game_id, h.session, h.sequence,
                               sig_ull);
        persisted = copy_file_atomic(distinct, target);
        persist_failed = !persisted;
        if (persist_failed)
            std::fprintf(stderr, "quillfern: failed to persist overlay capture snapshot %s\n", target.c_str());
    }
    // The object stays open here; append_record closes it. Version 2 names the separate copy by
    // its path, while version 1 holds the minified capture itself, also when making that copy
    // failed.
    std::string record = printf_string(
        "{\"schema\":\"quillfern overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
        "\"reason\":\"%s\",\"fnv64\":\"%016llX\"",
        persisted ? 2 : 1, h.game_id, h.session, h.sequence, json_escape(reason).c_str(), sig_ull);
    bool ok = true;
    if (persisted) {
        record += ",\"snapshot\":\"" + json_escape(target) + "\"";
    } else {
        std::string inline_capture;
        // Reads the distinct file, since by now the temporary one has been moved or removed.
        ok = minify_capture(distinct, inline_capture);
        record += ",\"captures\":" + inline_capture;
    }
    if (!ok || !append_record(h.addendum, record)) {
        std::fprintf(stderr, "quillfern: failed to append overlay capture history %s\n", h.addendum);
        return;
    }
    // After a failed copy the signature is not remembered, although the inline record was written.
    // The next commit of the same content therefore comes through again and retries the copy.
    if (!persist_failed) {
        h.last_sig = sig;
        h.written = true;
    }
}

// Keeps at most 63 bytes and turns everything but letters, digits and '-' into '_', so "AB 1.2"
// becomes "AB_1_2". The result goes into file names, and into the JSON record without escaping.
std::string sanitized_game_id(const char *game_id)
{
    if (!game_id || !game_id[0])
        return "UNKNOWN";
    std::string id(game_id, strnlen(game_id, kGameIdMax - 1));
    for (char &c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    return id;
}

// Puts the history beside the latest file: "/a/b.json" gives "/a/overlay_captures.addendum.jsonl",
// and a bare name gives the current folder. The folder part is cut at 511 bytes; with the 32 of
// the file name that fits the 600-byte field.
std::string addendum_path(void)
{
    const std::string path = store_path();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, std::min(slash, kAddendumDirMax - 1));
    return dir + "/overlay_captures.addendum.jsonl";
}

// UTC time to the second plus the process id, so that processes started within the same second
// still differ.
std::string session_id(void)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return printf_string("%s-p%d", stamp, static_cast<int>(getpid()));
}

// ---- Preserve writer ----

void append_node_locked(PreserveNode *node)
{
    node->next = nullptr;
    if (s_tail)
        s_tail->next = node;
    else
        s_head = node;
    s_tail = node;
    ++s_queue_length;
}

// The queue must not be empty. The node then belongs to the caller, and held_now stays as it is
// until the snapshot is stored or given up.
PreserveNode *take_node_locked(void)
{
    PreserveNode *node = s_head;
    s_head = node->next;
    if (!s_head)
        s_tail = nullptr;
    --s_queue_length;
    return node;
}

void release_node(PreserveNode *node)
{
    capture_snapshot_free(node->snapshot);
    delete node;
}

// Waits (the preserve lock held) 100 ms per failed attempt, 1,000 ms from the fourth on, or until a
// reset abandons the writer.
void retry_pause_locked(u32 failed)
{
    const long ms = failed >= 4 ? 1000 : 100 * static_cast<long>(failed);
    timespec deadline{};
    // pthread_cond_timedwait measures against the realtime clock for a condition with default
    // attributes, so the deadline must come from the same clock.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    // tv_nsec must stay below one second: 0.95 s plus 200 ms is carried over into one more second
    // and 0.15 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    // Each enqueue signals this same condition, so an early wake-up only leads back to waiting for
    // the same deadline. The lock is released meanwhile, and other threads can add snapshots.
    while (!s_abandon && pthread_cond_timedwait(&s_preserve_cond, &s_preserve_lock, &deadline) != ETIMEDOUT) {
    }
}

// Handles a failed write of node; the preserve lock is held on entry and on return.
void preserve_write_failed(PreserveNode *node, u32 &consecutive)
{
    ++node->failed;
    ++consecutive;
    ++s_counts.writer_failed_attempts;
    // A failed node goes to the tail, so the others get their turn. During a stop, either limit
    // ends the retries: with A, B and C fresh and the store unwritable, A, B, C, A fail and go
    // back, B is given up at the fifth failure in a row, then C and A at their next one.
    if (!s_stop || (node->failed <= kStopRetries && consecutive <= kStopRetries)) {
        append_node_locked(node);
        retry_pause_locked(node->failed);
        return;
    }
    ++s_counts.given_up_at_quit;
    if (!s_given_up_printed) {
        s_given_up_printed = true;
        std::fputs("quillfern: ERROR: outgoing overlay snapshot could not be retained after shutdown retries "
                   "(further ones are counted, not printed)\n",
                   stderr);
    }
    release_node(node);
    --s_counts.held_now;
}

void *preserve_write_thread_main(void *)
{
    // Linux allows 15 characters in a thread name, which this one fills exactly; a longer name
    // would be refused.
    pthread_setname_np(pthread_self(), "overlay-preserv");
    // On Linux the nice value belongs to the single thread, so passing its thread id lowers the
    // priority of this writer and leaves the rest of the process alone.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    u32 consecutive = 0;
    pthread_mutex_lock(&s_preserve_lock);
    for (;;) {
        // A hold keeps the writer asleep with work in the queue, but a stop or an abandon wakes it
        // all the same.
        while (!(s_abandon || s_stop || (s_head && !s_hold)))
            pthread_cond_wait(&s_preserve_cond, &s_preserve_lock);
        // On a stop the loop goes on until the queue is empty; on an abandon it leaves at once,
        // and the nodes stay for overlay_capture_store_reset to free.
        if (s_abandon || !s_head)
            break;
        PreserveNode *node = take_node_locked();
        // The node is already out of the queue, so the slow write and the release after success
        // need no lock.
        pthread_mutex_unlock(&s_preserve_lock);
        const bool ok = capture_snapshot_commit(node->snapshot, "preserve-outgoing") != 0;
        if (ok)
            release_node(node);
        pthread_mutex_lock(&s_preserve_lock);
        if (ok) {
            --s_counts.held_now;
            consecutive = 0;
        } else {
            preserve_write_failed(node, consecutive);
        }
    }
    pthread_mutex_unlock(&s_preserve_lock);
    return nullptr;
}

// Without abandon this blocks until every queued snapshot is stored or given up. It does nothing
// when no writer runs.
void stop_preserve_writer(bool abandon)
{
    {
        Locked lock(s_preserve_lock);
        if (!s_writer_live)
            return;
        s_stop = true;
        s_abandon = abandon;
    }
    pthread_cond_broadcast(&s_preserve_cond);
    // The lock has to be free here, because the writer takes it again before it can leave.
    pthread_join(s_writer, nullptr);
    Locked lock(s_preserve_lock);
    s_writer_live = false;
    // Cleared after the join, so that preserve_writer_start can start a new writer later.
    s_stop = false;
    s_abandon = false;
}

void hand_kept_job_to_queue(void)
{
    CaptureSnapshot *job = autocapture_take_kept_job();
    if (!job)
        return;
    // This job is stored already, and only its memory is left to free.
    if (job->commit_result != 0) {
        capture_snapshot_free(job);
        return;
    }
    // The writer may not be running yet, so it is started first. If either call fails, the job
    // still belongs to this function and is freed below.
    if (preserve_writer_start() && preserve_snapshot_enqueue_owned(job))
        return;
    std::fputs("quillfern: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n", stderr);
    capture_snapshot_free(job);
}

void store_path_and_start(const char *path)
{
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path);
    preserve_writer_start();
}

} // namespace

// ---- Configuration ----

int overlay_capture_set_path(const char *path)
{
    const size_t length = path ? std::strlen(path) : 0;
    // A path that is too long is refused as a whole: the earlier path stays in force. Null or an
    // empty path selects the default name.
    if (length >= OVERLAY_CAPTURE_PATH_MAX) {
        std::fprintf(stderr, "quillfern: overlay capture path is too long (%zu bytes)\n", length);
        return 0;
    }
    store_path_and_start(length ? path : kDefaultPath);
    return 1;
}

void overlay_capture_init(const char *directory)
{
    char path[OVERLAY_CAPTURE_PATH_MAX];
    std::snprintf(path, sizeof path, "%s/overlay_captures.json", directory ? directory : ".");
    store_path_and_start(path);
}

void overlay_capture_set_out_dir(const char *directory) { overlay_capture_init(directory); }

const char *overlay_capture_path(void) { return store_path(); }

void overlay_capture_configure_history(int enable, const char *persist_dir, const char *game_id)
{
    std::string addendum;
    std::string persist;
    {
        Locked lock(s_history_lock);
        History &h = s_history;
        // Everything starts over: numbering begins at 1 again and the last signature is forgotten,
        // so the next capture is recorded even if its content is the same.
        h = History{};
        h.enabled = enable != 0;
        std::snprintf(h.game_id, sizeof h.game_id, "%s", sanitized_game_id(game_id).c_str());
        if (persist_dir && persist_dir[0])
            std::snprintf(h.persist_dir, sizeof h.persist_dir, "%s", persist_dir);
        // Derived from the store path as it is now, so the path has to be set before the history
        // is configured.
        std::snprintf(h.addendum, sizeof h.addendum, "%s", addendum_path().c_str());
        std::snprintf(h.session, sizeof h.session, "%s", session_id().c_str());
        addendum = h.addendum;
        persist = h.persist_dir;
    }
    if (enable)
        std::printf("quillfern: durable overlay capture history enabled (%s%s%s)\n", addendum.c_str(),
                    persist.empty() ? "" : "; immutable dir=", persist.c_str());
}

// ---- Commits ----

u64 capture_file_sig(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<unsigned char> buffer(kPiece);
    u64 sig = kSignatureBasis;
    ssize_t n;
    while ((n = read_some(fd, reinterpret_cast<char *>(buffer.data()), kPiece)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            sig = (sig ^ buffer[static_cast<size_t>(i)]) * kFnvPrime;
    close(fd);
    return n < 0 ? 0 : sig;
}

u64 capture_commit_temp(const char *temp_path, const char *reason, u64 sequence)
{
    const u64 sig = capture_file_sig(temp_path);
    if (sig == 0) {
        unlink(temp_path);
        return 0;
    }
    std::string distinct;
    bool latest_ok;
    {
        Locked lock(s_commit_lock);
        s_commit_failure[0] = '\0';
        // Must come before replace_latest, which moves or removes the temporary file that this
        // copies from.
        distinct = store_distinct(temp_path, sig, sequence);
        latest_ok = replace_latest(temp_path, sequence);
    }
    // A latest file left stale would have the compiler read old code while the writer believed it
    // done: fail, so that the writer tries again (the distinct copy is stored by then).
    if (distinct.empty() || !latest_ok)
        return 0;
    // Runs after s_commit_lock is released and under its own lock. A history failure is only
    // printed; the commit still counts as done.
    append_history(sig, distinct, reason);
    return sig;
}

u64 write_and_commit_snapshot(u32 page_words, const u32 *page_list, const u32 *dispatch_bitmap,
                              const u32 *segment_planes, const u32 *exec_bitmap, const u8 *ram,
                              const char *reason, u64 sequence)
{
    // Concurrent writers in this process must pass different sequences, or they would write to the
    // same temporary file.
    const std::string temp = printf_string("%s.%lu.%llu.tmp", store_path(), static_cast<unsigned long>(getpid()),
                                           static_cast<unsigned long long>(sequence));
    if (!write_json_snapshot(temp.c_str(), page_list, page_words, dispatch_bitmap, segment_planes, exec_bitmap,
                             ram)) {
        unlink(temp.c_str());
        return 0;
    }
    return capture_commit_temp(temp.c_str(), reason, sequence);
}

const char *overlay_capture_commit_failure(void) { return s_commit_failure; }

// ---- Preserve queue and writers ----

int preserve_writer_start(void)
{
    Locked lock(s_preserve_lock);
    if (s_writer_live)
        return 1;
    s_stop = false;
    // Created with the lock held, so the new thread cannot look at the queue before s_writer_live
    // is set.
    if (pthread_create(&s_writer, nullptr, preserve_write_thread_main, nullptr) != 0)
        return 0;
    s_writer_live = true;
    return 1;
}

// On 1 the queue owns the snapshot; on 0, when no node could be allocated, it stays with the
// caller. The cap is not enforced here, and no writer is started.
int preserve_snapshot_enqueue_owned(CaptureSnapshot *snapshot)
{
    PreserveNode *node = new (std::nothrow) PreserveNode{snapshot, nullptr, 0};
    if (!node)
        return 0;
    {
        Locked lock(s_preserve_lock);
        append_node_locked(node);
        ++s_counts.queued;
        ++s_counts.held_now;
        s_counts.most_at_once = std::max(s_counts.most_at_once, s_counts.held_now);
    }
    pthread_cond_broadcast(&s_preserve_cond);
    return 1;
}

u32 preserve_queue_length(void)
{
    Locked lock(s_preserve_lock);
    return s_queue_length;
}

void preserve_note_commit_at_cap(int ok)
{
    if (ok)
        ++s_counts.committed_at_cap;
    else
        ++s_counts.commit_at_cap_failed;
}

void preserve_note_loss(void) { ++s_counts.dropped; }

void overlay_capture_wait_pending(void)
{
    // Has to come before the stop, so that the drain covers this job too.
    hand_kept_job_to_queue();
    stop_preserve_writer(false);
    PreserveCounters c;
    {
        Locked lock(s_preserve_lock);
        c = s_counts;
    }
    if (c.queued || c.committed_at_cap || c.dropped)
        std::printf("quillfern: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed "
                    "on the emulation thread at the cap, %u dropped and %u given up at quit because the store could "
                    "not be written\n",
                    c.queued, c.most_at_once, OVERLAY_PRESERVE_QUEUE_CAP, c.committed_at_cap, c.dropped,
                    c.given_up_at_quit);
}

int overlay_capture_queue_report_json(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    PreserveCounters c;
    {
        Locked lock(s_preserve_lock);
        c = s_counts;
    }
    const int n = std::snprintf(buffer, static_cast<size_t>(size),
                                "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                                "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, \"writer_failed_attempts\": "
                                "%u, \"dropped\": %u, \"given_up_at_quit\": %u}",
                                OVERLAY_PRESERVE_QUEUE_CAP, c.queued, c.held_now, c.most_at_once, c.committed_at_cap,
                                c.commit_at_cap_failed, c.writer_failed_attempts, c.dropped, c.given_up_at_quit);
    // snprintf returns the length without the final null, so a text of 200 characters needs a size
    // of 201. When it does not fit, the buffer is emptied rather than left with half an object.
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

// ---- For tests ----

void preserve_writer_hold(int on)
{
    {
        Locked lock(s_preserve_lock);
        s_hold = on != 0;
    }
    pthread_cond_broadcast(&s_preserve_cond);
}

void overlay_capture_store_reset(void)
{
    // Joined first, so no node is still in the writer's hands when the queue is freed; a failed
    // one is back in the queue by then.
    stop_preserve_writer(true);
    Locked lock(s_preserve_lock);
    while (s_head)
        release_node(take_node_locked());
    s_counts = PreserveCounters{};
    s_hold = false;
    s_given_up_printed = false;
    s_capture_path[0] = '\0';
    // If the snapshot count starts again at 1, a value of 9 left here would make captures 1 to 8
    // look outdated and keep them out of the latest file.
    s_latest_sequence = 0;
    s_commit_failure[0] = '\0';
    Locked history(s_history_lock);
    s_history = History{};
}
