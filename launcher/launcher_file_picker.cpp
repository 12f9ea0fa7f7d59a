// The dialog programs are looked up afresh for every operation (the desktop may gain or lose one
// between calls) and started by the path the lookup found, so the program that runs is the one
// that was found. The child gets our environment without the variables that point a bundled
// program at our own libraries and plugins: zenity and kdialog must load the desktop's.
#include "launcher/launcher_file_picker.h"

#include <SDL2/SDL.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "launcher/child_process.h"

// POSIX leaves the declaration of environ to the program. clean_environment walks this array up to
// its null end.
extern char **environ;

namespace {

// The caps used with a "+ 1" count characters without the terminator. kProgramPathCap, kReadChunk
// and kSelftestPathCap are whole buffer sizes.
constexpr size_t kPathListCap = 4095;
constexpr size_t kProgramPathCap = 512;
constexpr size_t kJoinedPatternsCap = 255;
constexpr size_t kZenityTitleCap = 639;
constexpr size_t kKdialogTitleCap = 511;
constexpr size_t kFilterCap = 767;
constexpr size_t kZenityStartCap = 4199;
constexpr size_t kOutputKeep = 4095;
constexpr size_t kErrorKeep = 511;
constexpr size_t kReadChunk = 1024;
constexpr s32 kSelftestPathCap = 4096;

// Compared as prefixes of "NAME=value" entries. The "=" belongs to each prefix so that the whole
// name has to match: "GTK_PATH=" drops GTK_PATH but keeps a variable called GTK_PATH_EXTRA.
const char *const kDroppedPrefixes[] = {
    "LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT=", "GTK_PATH=", "GTK_EXE_PREFIX=", "GTK_DATA_PREFIX=",
    "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=", "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=",
    "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=", "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=",
    "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=", "QML_IMPORT_PATH=", "FONTCONFIG_FILE=", "FONTCONFIG_PATH=",
    "PYTHONHOME=", "PYTHONPATH=", "PERLLIB=", "PERL5LIB=", "APPDIR=", "APPIMAGE=", "ARGV0=", "OWD=",
    "TALVIK_HOST_LD_LIBRARY_PATH=",
};

const char kRefusedTypeText[] = "That file type is not allowed for this picker.\nPlease choose a file matching the "
                                "filter (for PlayStation discs, select the .cue sheet).";
const char kTooLongText[] = "The chosen path is too long for the launcher.\nPlease choose one with a shorter path.";

// The box is attached to the window of the current GL context; SDL returns null without one, and
// the box then has no parent.
void sdl_warning_box(const char *title, const char *text)
{
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, SDL_GL_GetCurrentWindow());
}

// Holds a callable function at all times, because the setter turns null into sdl_warning_box. The
// callers therefore call it without a check.
LauncherWarningBox s_warning_box = sdl_warning_box;

enum class DialogKind { open_file, folder, save_file };
enum class DialogProgram { zenity, kdialog };

// One operation's dialog, as both programs are asked for it.
struct DialogRequest {
    // The pointers are borrowed from the caller or from pick_with_patterns' stack, so a request is
    // valid only during the call that built it.
    DialogKind kind;
    const char *title;
    const char *patterns;
    // False when patterns holds the stand-alone "*". zenity_filters then adds an "All files"
    // entry, which it leaves out when real patterns were given.
    bool any_pattern;
    const char *label;
    // Read for folder dialogs only; kdialog's file dialogs are given a literal "." instead.
    const char *start_folder;
};

// What the child printed: the first bytes of each stream.
struct DialogOutput {
    // One byte beyond the cap leaves room for the terminator when the buffer is full.
    char out[kOutputKeep + 1];
    size_t out_length;
    // Set once bytes of standard output had to be dropped. take_path needs it to tell a complete
    // last line from a cut one.
    bool out_overflowed;
    char err[kErrorKeep + 1];
    size_t err_length;
};

// Owns the entries array and library_path, but not the strings that the other entries point to.
// release_environment frees both allocations.
struct ChildEnvironment {
    char **entries;
    char *library_path;
};

bool set_and_not_empty(const char *value) { return value != nullptr && value[0] != '\0'; }

const char *or_default(const char *text, const char *fallback) { return set_and_not_empty(text) ? text : fallback; }

// Like vsnprintf, cuts the text to size - 1 characters and terminates it. The attribute makes the
// compiler check the arguments from the fourth on against the format in the third.
void cut_format(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void cut_format(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(out, size, format, args);
    va_end(args);
}

// Searches a copy of PATH limited to its first 4095 bytes and writes the full path of the program
// to out. An answer other than 1 counts as not found, as does an unset PATH. Empty PATH entries,
// which a shell reads as the current directory, are to be skipped.
bool find_program(const char *name, char (&out)[kProgramPathCap])
{
    const char *path = getenv("PATH");
    if (path == nullptr) return false;
    char folders[kPathListCap + 1];
    const size_t length = strnlen(path, kPathListCap);
    memcpy(folders, path, length);
    folders[length] = '\0';
    return psx_child_find_in_list(folders, name, PSX_CHILD_EMPTY_ENTRY_SKIPPED, out, sizeof out) == 1;
}

// XDG_CURRENT_DESKTOP is read only if XDG_SESSION_DESKTOP is unset or empty. The names are
// searched for as substrings without regard to case, so a value such as "ubuntu:KDE" counts too.
bool prefers_kdialog()
{
    const char *desktop = getenv("XDG_SESSION_DESKTOP");
    if (!set_and_not_empty(desktop)) desktop = getenv("XDG_CURRENT_DESKTOP");
    if (!set_and_not_empty(desktop)) return false;
    return strcasestr(desktop, "KDE") != nullptr || strcasestr(desktop, "plasma") != nullptr ||
           strcasestr(desktop, "LXQt") != nullptr;
}

bool dropped_from_child(const char *entry)
{
    for (const char *prefix : kDroppedPrefixes)
        if (strncmp(entry, prefix, strlen(prefix)) == 0) return true;
    return false;
}

// Can be called on a half-built or already released environment: free accepts null, and the reset
// leaves both pointers null.
void release_environment(ChildEnvironment &environment)
{
    free(environment.entries);
    free(environment.library_path);
    environment = {};
}

// The entries point into our own environment; only the added library path is new. Empty when the
// copy cannot be allocated, and the child then gets our environment as it is.
ChildEnvironment clean_environment()
{
    ChildEnvironment environment{};
    size_t count = 0;
    while (environ[count] != nullptr) ++count;
    // Two slots more than there are variables: one for the added library path and one for the null
    // that ends the array. calloc has already written that null.
    environment.entries = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    const char *host_library_path = getenv("TALVIK_HOST_LD_LIBRARY_PATH");
    if (set_and_not_empty(host_library_path)) {
        // sizeof of the literal is 17, its 16 characters and the terminator. A value of "/usr/lib"
        // gives 17 + 8 = 25 bytes, exactly enough for the finished entry.
        const size_t size = sizeof "LD_LIBRARY_PATH=" + strlen(host_library_path);
        environment.library_path = static_cast<char *>(malloc(size));
        if (environment.library_path != nullptr)
            cut_format(environment.library_path, size, "LD_LIBRARY_PATH=%s", host_library_path);
    }
    // Losing just this string counts as a failure of the whole copy; otherwise the child would run
    // with the host's library path silently missing.
    const bool library_path_lost = set_and_not_empty(host_library_path) && environment.library_path == nullptr;
    if (environment.entries == nullptr || library_path_lost) {
        release_environment(environment);
        return environment;
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (!dropped_from_child(environ[i])) environment.entries[kept++] = environ[i];
    // The loop has dropped our own LD_LIBRARY_PATH, so the child sees just this one.
    if (environment.library_path != nullptr) environment.entries[kept++] = environment.library_path;
    return environment;
}

// The non-empty patterns separated by single spaces; a pattern that would not fit ends the list.
bool join_patterns(const char *const *patterns, s32 count, char (&out)[kJoinedPatternsCap + 1])
{
    size_t used = 0;
    for (s32 i = 0; patterns != nullptr && i < count; ++i) {
        if (!set_and_not_empty(patterns[i])) continue;
        const size_t length = strlen(patterns[i]);
        // The separating space is counted before the fit test, and not for the first pattern.
        const size_t gap = used != 0 ? 1 : 0;
        // With 250 characters used, a pattern of 4 still fits (250 + 1 + 4 = 255) and one of 5
        // ends the list. The shortened list affects only the dialog's filter: file_allowed goes
        // through the caller's full array.
        if (used + gap + length > kJoinedPatternsCap) break;
        if (gap != 0) out[used++] = ' ';
        memcpy(out + used, patterns[i], length);
        used += length;
    }
    out[used] = '\0';
    if (used != 0) return true;
    // Both programs need some filter text, so "*" stands in; the false result tells the caller
    // that it is not the caller's own pattern.
    cut_format(out, sizeof out, "*");
    return false;
}

// A null list, a count of 0 and a list of null or empty strings all mean "no patterns".
bool any_pattern(const char *const *patterns, s32 count)
{
    for (s32 i = 0; patterns != nullptr && i < count; ++i)
        if (set_and_not_empty(patterns[i])) return true;
    return false;
}

// extension starts at the dot, or is null for a name without one. "*.cue" is compared from its own
// dot, so ".CUE" matches it. Apart from "*" and "*.*", a pattern in another form matches nothing.
bool pattern_matches(const char *pattern, const char *extension)
{
    if (strcmp(pattern, "*") == 0 || strcmp(pattern, "*.*") == 0) return true;
    return pattern[0] == '*' && pattern[1] == '.' && pattern[2] != '\0' && extension != nullptr &&
           strcasecmp(pattern + 1, extension) == 0;
}

bool file_allowed(const char *path, const char *const *patterns, s32 count)
{
    // Besides accepting any file when there are no patterns, this return guarantees that the loop
    // below has a non-null array.
    if (!any_pattern(patterns, count)) return true;
    // The folder part is cut off first, so that in "/games.v2/disc" the dot of the folder is not
    // taken for the start of an extension.
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    const char *extension = strrchr(name, '.');
    for (s32 i = 0; i < count; ++i)
        if (patterns[i] != nullptr && pattern_matches(patterns[i], extension)) return true;
    return false;
}

// Arguments of one command line, each in storage of its own cap.
struct CommandLine {
    // argv points into these arrays, so the structure must stay in place, uncopied, from the
    // building of the arguments until the child has been started.
    char title[kZenityTitleCap + 1];
    char filter[kFilterCap + 1];
    char start[kZenityStartCap + 1];
    // Sized for the longest case, zenity's save dialog without patterns: program,
    // --file-selection, --save, --confirm-overwrite, title, filter and "All files" make seven, and
    // the null makes eight. One more argument needs a larger array.
    char *argv[8];
};

// zenity wants the name before the patterns, as in "Disc images | *.cue *.chd"; build_kdialog
// writes the two the other way round.
void zenity_filters(const DialogRequest &request, CommandLine &line, int &next)
{
    if (request.label != nullptr)
        cut_format(line.filter, kFilterCap + 1, "--file-filter=%s | %s", request.label, request.patterns);
    else
        cut_format(line.filter, kFilterCap + 1, "--file-filter=%s", request.patterns);
    line.argv[next++] = line.filter;
    if (!request.any_pattern) line.argv[next++] = const_cast<char *>("--file-filter=All files | *");
}

// A start folder whose element would have to be cut is replaced by ".": a cut folder is another one.
void zenity_start_folder(const char *folder, CommandLine &line)
{
    // The trailing slash makes zenity open the folder itself instead of selecting it in its
    // parent. snprintf returns the uncut length, which reveals a cut: "--filename=" and the slash
    // take 12 of the 4199 characters, so a folder of up to 4187 fits.
    const int length = snprintf(line.start, sizeof line.start, "--filename=%s/", folder);
    if (length < 0 || (size_t)length > kZenityStartCap) cut_format(line.start, sizeof line.start, "--filename=./");
}

// Folder dialogs get a start folder and no filter, file dialogs a filter and no start folder. The
// casts are there because argv holds non-const pointers; nothing here writes through them.
void build_zenity(const DialogRequest &request, CommandLine &line)
{
    int next = 0;
    line.argv[next++] = const_cast<char *>("zenity");
    line.argv[next++] = const_cast<char *>("--file-selection");
    if (request.kind == DialogKind::folder) line.argv[next++] = const_cast<char *>("--directory");
    if (request.kind == DialogKind::save_file) {
        line.argv[next++] = const_cast<char *>("--save");
        line.argv[next++] = const_cast<char *>("--confirm-overwrite");
    }
    // The cap includes the 8 characters of "--title=", so up to 631 characters of the title are
    // passed on.
    cut_format(line.title, kZenityTitleCap + 1, "--title=%s", request.title);
    line.argv[next++] = line.title;
    if (request.kind == DialogKind::folder) {
        zenity_start_folder(request.start_folder, line);
        line.argv[next++] = line.start;
    } else {
        zenity_filters(request, line, next);
    }
    line.argv[next] = nullptr;
}

// The start folder and the filter have no option names: kdialog knows them by their position after
// the operation, so their order must be kept.
void build_kdialog(const DialogRequest &request, CommandLine &line)
{
    int next = 0;
    line.argv[next++] = const_cast<char *>("kdialog");
    if (request.kind == DialogKind::folder) {
        line.argv[next++] = const_cast<char *>("--getexistingdirectory");
        line.argv[next++] = const_cast<char *>(request.start_folder);
    } else {
        line.argv[next++] = const_cast<char *>(request.kind == DialogKind::save_file ? "--getsavefilename"
                                                                                     : "--getopenfilename");
        line.argv[next++] = const_cast<char *>(".");
        if (request.label != nullptr)
            cut_format(line.filter, kFilterCap + 1, "%s | %s", request.patterns, request.label);
        else
            cut_format(line.filter, kFilterCap + 1, "%s", request.patterns);
        line.argv[next++] = line.filter;
    }
    line.argv[next++] = const_cast<char *>("--title");
    cut_format(line.title, kKdialogTitleCap + 1, "%s", request.title);
    line.argv[next++] = line.title;
    line.argv[next] = nullptr;
}

// Returns -1 so that a failing step can log and leave in one statement. run_request takes that
// value as the signal to try the other program.
s32 picker_failed(const char *program, const char *reason, const char *detail)
{
    const bool has_detail = set_and_not_empty(detail);
    fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
            or_default(program, "(picker)"), reason, has_detail ? " — " : "", has_detail ? detail : "");
    fflush(stderr);
    return -1;
}

// Relies on length <= cap and preserves it. With 4000 of 4095 bytes used, a chunk of 1024 adds 95
// and sets the overflow flag. A null flag means that the loss does not matter, as for the error
// text.
void keep_bytes(char *buffer, size_t cap, size_t &length, const char *data, size_t size, bool *overflowed)
{
    const size_t room = cap - length;
    const size_t taken = size < room ? size : room;
    memcpy(buffer + length, data, taken);
    length += taken;
    if (taken < size && overflowed != nullptr) *overflowed = true;
}

// Both pipes are drained until the child closes them, so it never blocks on a full one.
void read_dialog_output(int out_fd, int err_fd, DialogOutput &output)
{
    // poll ignores entries with a negative descriptor, so setting fd to -1 retires a finished pipe
    // and also ends the loop once both are retired.
    pollfd pipes[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
        // No timeout: the dialog may stay open as long as the player likes.
        if (poll(pipes, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN, because a closed pipe may report only POLLHUP;
            // the read then returns the rest of the data or 0.
            if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
            char chunk[kReadChunk];
            const ssize_t got = read(pipes[i].fd, chunk, sizeof chunk);
            // Reading goes on after a buffer is full, and keep_bytes discards the surplus. End of
            // file or a real error retires the pipe, while EINTR and EAGAIN leave it for the next
            // round.
            if (got > 0 && i == 0)
                keep_bytes(output.out, kOutputKeep, output.out_length, chunk, (size_t)got, &output.out_overflowed);
            else if (got > 0)
                keep_bytes(output.err, kErrorKeep, output.err_length, chunk, (size_t)got, nullptr);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                pipes[i].fd = -1;
        }
    }
}

void trim_trailing_space(char *text, size_t &length)
{
    while (length > 0 && strchr(" \t\r\n", text[length - 1]) != nullptr) --length;
    text[length] = '\0';
}

// Setting the ends to -1 makes a second call harmless; otherwise it could close a descriptor
// number that has been reused since.
void close_pipe(int (&ends)[2])
{
    for (int &end : ends) {
        if (end >= 0) close(end);
        end = -1;
    }
}

// The chosen path is the output's first line; a path that does not fit is refused, never cut.
s32 take_path(const char *program, const DialogRequest &request, DialogOutput &output, char *out, s32 out_size)
{
    output.out[output.out_length] = '\0';
    // "/roms/a.cue\n" gives 11. Without a line break the length is that of the whole text.
    const size_t length = strcspn(output.out, "\r\n");
    if (length == 0) return picker_failed(program, "exited 0 without printing a path", output.err);
    // No line end among the kept bytes, and bytes were lost: the path itself was cut. Output lost
    // after a complete first line does no harm.
    const bool unterminated = length == output.out_length && output.out_overflowed;
    // The terminator needs a byte too, so 256 bytes of out take a path of at most 255. The answer
    // is 0 and not -1, or run_request would open the second program's dialog after the warning.
    if (unterminated || length >= (size_t)out_size) {
        s_warning_box(request.title, kTooLongText);
        return 0;
    }
    memcpy(out, output.out, length);
    out[length] = '\0';
    return 1;
}

s32 classify(const char *program, const DialogRequest &request, int status, DialogOutput &output, char *out,
             s32 out_size)
{
    char reason[64];
    // Must come first: WEXITSTATUS has a meaning only for a child that exited by itself.
    if (WIFSIGNALED(status)) {
        cut_format(reason, sizeof reason, "was killed by signal %d", WTERMSIG(status));
        return picker_failed(program, reason, output.err);
    }
    const int code = WEXITSTATUS(status);
    // Both programs exit with 1 when the player cancels, so this is an answer and not a failure.
    if (code == 1) return 0;
    if (code == 0) return take_path(program, request, output, out, out_size);
    cut_format(reason, sizeof reason, "exited %d", code);
    return picker_failed(program, reason, output.err);
}

s32 run_dialog(DialogProgram which, const char *program_path, const DialogRequest &request, char *out,
               s32 out_size)
{
    CommandLine line{};
    if (which == DialogProgram::zenity)
        build_zenity(request, line);
    else
        build_kdialog(request, line);
    // The short name serves the log lines; the program that is started comes from program_path.
    const char *program = line.argv[0];
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        // Saved before the closes, which may overwrite errno. If the first pipe failed, the second
        // still holds -1 and is skipped.
        const int error = errno;
        close_pipe(out_pipe);
        close_pipe(err_pipe);
        return picker_failed(program, "could not be piped", strerror(error));
    }
    ChildEnvironment environment = clean_environment();
    int error = 0;
    const pid_t child = psx_child_spawn_program(program_path, line.argv, environment.entries, PSX_CHILD_STDIN_INHERIT,
                                                out_pipe[1], err_pipe[1], &error);
    release_environment(environment);
    // Our copies of the write ends must go before reading starts. While one is open the pipes do
    // not report end of file, and read_dialog_output would wait forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_pipe[1] = err_pipe[1] = -1;
    if (child < 0) {
        close_pipe(out_pipe);
        close_pipe(err_pipe);
        return picker_failed(program, "could not be started", strerror(error));
    }
    DialogOutput output{};
    // Reading comes before waiting: a child blocked on a full pipe would not exit, and the wait
    // would not return.
    read_dialog_output(out_pipe[0], err_pipe[0], output);
    close_pipe(out_pipe);
    close_pipe(err_pipe);
    int status = 0;
    if (!psx_child_wait(child, &status, &error))
        return picker_failed(program, "could not be waited on", strerror(error));
    // The error text becomes the end of a log line, so its own line break is removed.
    trim_trailing_space(output.err, output.err_length);
    return classify(program, request, status, output, out, out_size);
}

// Only -1 leads on to the other program. A choice (1) or a cancel (0) is final, so a player who
// cancels does not face a second dialog. With neither program installed the result is -1.
s32 run_request(const DialogRequest &request, char *out, s32 out_size)
{
    char kdialog[kProgramPathCap];
    char zenity[kProgramPathCap];
    const bool has_kdialog = find_program("kdialog", kdialog);
    const bool has_zenity = find_program("zenity", zenity);
    if (has_kdialog && prefers_kdialog()) {
        const s32 outcome = run_dialog(DialogProgram::kdialog, kdialog, request, out, out_size);
        if (outcome != -1 || !has_zenity) return outcome;
        return run_dialog(DialogProgram::zenity, zenity, request, out, out_size);
    }
    if (has_zenity) {
        const s32 outcome = run_dialog(DialogProgram::zenity, zenity, request, out, out_size);
        if (outcome != -1) return outcome;
    }
    return has_kdialog ? run_dialog(DialogProgram::kdialog, kdialog, request, out, out_size) : -1;
}

bool begin(char *out, s32 out_size)
{
    if (out != nullptr && out_size > 0) out[0] = '\0';
    return out != nullptr && out_size > 0;
}

s32 pick_with_patterns(DialogKind kind, const char *title, const char *const *patterns, s32 count,
                       const char *label, char *out, s32 out_size)
{
    if (!begin(out, out_size)) return -1;
    char joined[kJoinedPatternsCap + 1];
    const bool any = join_patterns(patterns, count, joined);
    const char *fallback = kind == DialogKind::save_file ? "Save file" : "Select file";
    // Holds a pointer to joined, which therefore has to live until run_request returns.
    const DialogRequest request = {kind, or_default(title, fallback), joined, any,
                                   set_and_not_empty(label) ? label : nullptr, "."};
    const s32 outcome = run_request(request, out, out_size);
    // The filter in a dialog does not bind the player, who may still reach another file, so the
    // path is checked again here.
    if (outcome != 1 || kind == DialogKind::save_file || file_allowed(out, patterns, count)) return outcome;
    // run_dialog has already written the refused path; an outcome of 0 must leave out empty.
    out[0] = '\0';
    s_warning_box(request.title, kRefusedTypeText);
    return 0;
}

// The comparison is exact, so "FALSE" in capitals still requests the test.
bool selftest_requested()
{
    const char *value = getenv("TALVIK_UI_PICKER_SELFTEST");
    return set_and_not_empty(value) && strcmp(value, "0") != 0 && strcmp(value, "false") != 0;
}

} // namespace

bool launcher_native_file_picker_available(void)
{
    char path[kProgramPathCap];
    return find_program("zenity", path) || find_program("kdialog", path);
}

s32 launcher_try_pick_file(const char *title, const char *const *patterns, s32 pattern_count,
                           const char *filter_label, char *out, s32 out_size)
{
    return pick_with_patterns(DialogKind::open_file, title, patterns, pattern_count, filter_label, out, out_size);
}

// Cancelled and "no dialog could be run" both become false; a caller that wants to open another
// browser needs the launcher_try_ variant.
bool launcher_pick_file(const char *title, const char *const *patterns, s32 pattern_count,
                        const char *filter_label, char *out, s32 out_size)
{
    return launcher_try_pick_file(title, patterns, pattern_count, filter_label, out, out_size) == 1;
}

bool launcher_pick_rom(char *out, s32 out_size)
{
    return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, out_size);
}

s32 launcher_try_pick_folder(const char *title, char *out, s32 out_size)
{
    return launcher_try_pick_folder_in(title, ".", out, out_size);
}

s32 launcher_try_pick_folder_in(const char *title, const char *start_folder, char *out, s32 out_size)
{
    if (!begin(out, out_size)) return -1;
    const DialogRequest request = {DialogKind::folder, or_default(title, "Select folder"), "*", false, nullptr,
                                   or_default(start_folder, ".")};
    return run_request(request, out, out_size);
}

bool launcher_pick_folder(const char *title, char *out, s32 out_size)
{
    return launcher_try_pick_folder(title, out, out_size) == 1;
}

s32 launcher_try_pick_save_file(const char *title, const char *const *patterns, s32 pattern_count,
                                const char *filter_label, char *out, s32 out_size)
{
    return pick_with_patterns(DialogKind::save_file, title, patterns, pattern_count, filter_label, out, out_size);
}

bool launcher_pick_save_file(const char *title, const char *const *patterns, s32 pattern_count,
                             const char *filter_label, char *out, s32 out_size)
{
    return launcher_try_pick_save_file(title, patterns, pattern_count, filter_label, out, out_size) == 1;
}

bool launcher_file_picker_selftest(void)
{
    if (!selftest_requested()) return false;
    const bool available = launcher_native_file_picker_available();
    printf("[picker-selftest] native_available=%d\n", available ? 1 : 0);
    // Starts empty so that the result line prints "path=[]" when no dialog program exists and the
    // picker is skipped.
    char path[kSelftestPathCap] = "";
    const s32 result = available ? launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path)
                                 : -1;
    printf("[picker-selftest] result=%d path=[%s]\n", result, path);
    printf("[picker-selftest] builtin_fallback=%s\n", result == -1 ? "yes" : "no");
    fflush(stdout);
    return true;
}

// The pointer is shared by all pickers and has no lock, so it should be changed on the thread that
// runs them.
void launcher_file_picker_set_warning_box(LauncherWarningBox box)
{
    s_warning_box = box != nullptr ? box : sdl_warning_box;
}
