// The runner never calls setenv: it runs on the launcher's setup-job worker while the main
// thread's SDL and ImGui read the environment. The toolchain folder a run announces is kept here
// and handed to later children in an explicit environment instead.
#include "launcher/quillfern_codegen_host_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "launcher/child_process.h"
#include "launcher/quillfern_codegen_host_paths.h"

extern char **environ;

long long g_cli_last_exit_code = -1;
int g_cli_refused_given_disc = 0;
char g_cli_toolchain_bin[1400];

namespace {

constexpr size_t kLineSize = 16384;
constexpr size_t kEventSize = 64;
constexpr size_t kProgressTextSize = 240;
constexpr size_t kPhaseSize = 64;
constexpr size_t kToolchainSize = 1400;
constexpr size_t kKeptLineSize = 480;
constexpr const char *kToolchainVariable = "QUILLFERN_TOOLCHAIN_DIR";

// Set only together with g_cli_toolchain_bin in note_toolchain, and an empty string means that
// nothing was announced. Children get this value through the environment built below.
char s_toolchain_dir[kToolchainSize];

// What one run gathers from the child's lines.
struct RunLines {
    TalvikProgressFn progress;
    void *user;
    int refused;
    char last[kKeptLineSize];
    char error[kKeptLineSize];
};

// The cut may land inside a multi-byte character, so the tail is tidied after copying.
void copy_cut(char *out, size_t out_size, const char *text)
{
    if (out_size == 0) return;
    std::snprintf(out, out_size, "%s", text);
    psx_text_drop_cut_character(out);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at text, or -1.
long hex4(const char *text)
{
    // The loop stops at the first character that is not a digit, the terminator included, so a
    // short escape at the end of a line is not read past.
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Writes one to four bytes and no terminator, so out needs room for four. For 0xE9 the two-byte
// branch gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
size_t utf8_encode(unsigned long code, char *out)
{
    if (code < 0x80) {
        out[0] = (char)code;
        return 1;
    }
    if (code < 0x800) {
        out[0] = (char)(0xC0 | code >> 6);
        out[1] = (char)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = (char)(0xE0 | code >> 12);
        out[1] = (char)(0x80 | (code >> 6 & 0x3F));
        out[2] = (char)(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | code >> 18);
    out[1] = (char)(0x80 | (code >> 12 & 0x3F));
    out[2] = (char)(0x80 | (code >> 6 & 0x3F));
    out[3] = (char)(0x80 | (code & 0x3F));
    return 4;
}

// A Unicode escape whose "\u" lies just before *text: its bytes, with *text moved past it.
size_t decode_unicode_escape(const char **text, char *out)
{
    const long code = hex4(*text);
    if (code < 0) {
        out[0] = 'u';
        return 1;
    }
    *text += 4;
    if (code < 0x20) {
        out[0] = ' ';
        return 1;
    }
    if (code >= 0xD800 && code <= 0xDBFF && (*text)[0] == '\\' && (*text)[1] == 'u') {
        const long low = hex4(*text + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            *text += 6;
            return utf8_encode(0x10000 + ((unsigned long)(code - 0xD800) << 10) + (unsigned long)(low - 0xDC00), out);
        }
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
        out[0] = '?';
        return 1;
    }
    return utf8_encode((unsigned long)code, out);
}

// One character of a string value at *text (not its closing quote): its bytes, *text moved on.
size_t decode_character(const char **text, char *out)
{
    const char c = *(*text)++;
    if (c != '\\') {
        out[0] = c;
        return 1;
    }
    // This second read relies on the loop in json_get_string, which stops before a backslash that
    // is the last character of the line.
    const char escaped = *(*text)++;
    switch (escaped) {
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        out[0] = ' ';
        return 1;
    case 'u':
        return decode_unicode_escape(text, out);
    default:
        out[0] = escaped;
        return 1;
    }
}

bool contains(const char *line, const char *text) { return std::strstr(line, text) != nullptr; }

bool has_error_keyword(const char *text)
{
    // The first letters are left off so that "Error" and "error", or "Failed" and "failed", match
    // with one entry.
    for (const char *keyword : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (contains(text, keyword)) return true;
    return false;
}

// The number after "pct": (blanks skipped), or -1.
float phase_fraction(const char *line)
{
    const char *at = std::strstr(line, "\"pct\":");
    if (at == nullptr) return -1.0f;
    at += 6;
    while (*at == ' ' || *at == '\t') ++at;
    double value = 0;
    // from_chars ignores the locale, so "0.5" reads the same where the decimal sign is a comma. A
    // negative result stands for a phase without a usable number.
    const std::from_chars_result parsed = std::from_chars(at, at + std::strlen(at), value);
    return parsed.ec == std::errc() && parsed.ptr != at ? (float)value : -1.0f;
}

void note_toolchain(const char *line)
{
    // One byte more than the kept size, so that a value too long to keep is seen as such.
    char bin[kToolchainSize + 1];
    char parent[kToolchainSize];
    if (!json_get_string(line, "toolchain_bin", bin, sizeof bin) || std::strlen(bin) > kToolchainSize - 1) return;
    // Both values are checked before either is stored, so a bad announcement leaves the previous
    // pair intact and the two cannot come from different events.
    if (!host_is_directory(bin) || !dirname_copy(parent, sizeof parent, bin)) return;
    std::memcpy(g_cli_toolchain_bin, bin, std::strlen(bin) + 1);
    std::memcpy(s_toolchain_dir, parent, std::strlen(parent) + 1);
}

// Called only when run.progress is set. A phase event is reported even without text, passing null,
// while a log or error event without a message is dropped.
void report_progress(RunLines &run, const char *line, const char *event)
{
    char message[kProgressTextSize];
    if (std::strcmp(event, "phase") == 0) {
        char phase[kPhaseSize];
        const bool has_message = json_get_string(line, "message", message, sizeof message);
        const bool has_phase = json_get_string(line, "phase", phase, sizeof phase);
        const char *text = has_message ? message : has_phase ? phase : nullptr;
        run.progress(run.user, phase_fraction(line), text);
    } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
        if (json_get_string(line, "message", message, sizeof message)) run.progress(run.user, -1.0f, message);
    }
}

void keep_line(RunLines &run, const char *text, bool error)
{
    copy_cut(run.last, sizeof run.last, text);
    // The error slot survives later ordinary lines, so a failure can still be quoted after the
    // tool has printed its closing output. run.last is overwritten each time.
    if (error || has_error_keyword(run.last)) copy_cut(run.error, sizeof run.error, run.last);
}

void handle_line(RunLines &run, char *line)
{
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = '\0';
    // Output that is not JSON, such as a compiler message or a traceback, is kept as plain text
    // and takes no part in progress.
    if (line[0] != '{') {
        if (length > 0) keep_line(run, line, false);
        return;
    }
    // It starts out empty because json_get_string leaves the buffer untouched when the key is
    // absent, and the comparisons below read it regardless.
    char event[kEventSize] = "";
    json_get_string(line, "event", event, sizeof event);
    if (std::strcmp(event, "result") == 0) note_toolchain(line);
    if (run.progress != nullptr) report_progress(run, line, event);
    const bool error_event = contains(line, "\"event\":\"error\"");
    if (error_event && contains(line, "\"refused_given_disc\":true")) run.refused = 1;
    char message[kKeptLineSize];
    if (!json_get_string(line, "message", message, sizeof message)) return;
    // json_get_string copies unescaped UTF-8 byte by byte, so a full buffer can end in the middle
    // of a character.
    psx_text_drop_cut_character(message);
    keep_line(run, message, error_event);
}

void report(char *err, size_t err_size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void report(char *err, size_t err_size, const char *format, ...)
{
    if (err == nullptr || err_size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(err, err_size, format, args);
    va_end(args);
    psx_text_drop_cut_character(err);
}

void report_failure(char *err, size_t err_size, const char *label, long code, const char *text)
{
    if (text[0] != '\0')
        report(err, err_size, "%s failed (exit %ld): %s", label, code, text);
    else
        report(err, err_size, "%s failed (exit %ld).", label, code);
}

int finish_run(const char *text, int status, char *err, size_t err_size, const char *label)
{
    // A child ended by a signal has no exit code, so 1 is recorded in its place.
    if (!WIFEXITED(status)) {
        g_cli_last_exit_code = 1;
        report_failure(err, err_size, label, 1, text);
        return 0;
    }
    g_cli_last_exit_code = WEXITSTATUS(status);
    if (g_cli_last_exit_code == 0) return 1;
    // Exit code 3 is the tool's answer for a disc that failed verification; it gets its own
    // wording without the label.
    if (g_cli_last_exit_code == 3) {
        if (text[0] != '\0')
            report(err, err_size, "Disc verification failed: %s", text);
        else
            report(err, err_size, "Disc verification failed (wrong dump).");
        return 0;
    }
    report_failure(err, err_size, label, (long)g_cli_last_exit_code, text);
    return 0;
}

void read_lines(RunLines &run, FILE *stream)
{
    char *line = static_cast<char *>(std::malloc(kLineSize));
    if (line == nullptr) {
        // Without a line buffer the output is still drained, since a child writing to a full pipe
        // would block and never exit.
        char sink[256];
        while (std::fgets(sink, sizeof sink, stream) != nullptr) {
        }
        return;
    }
    while (std::fgets(line, (int)kLineSize, stream) != nullptr) handle_line(run, line);
    std::free(line);
}

} // namespace

int json_get_string(const char *line, const char *key, char *out, size_t out_size)
{
    char pattern[96];
    // The pattern takes in the colon and the opening quote, so only string values written without
    // a blank after the colon are found. The first match in the line wins.
    const int pattern_length = std::snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    if (line == nullptr || pattern_length < 0 || (size_t)pattern_length >= sizeof pattern) return 0;
    const char *at = std::strstr(line, pattern);
    if (at == nullptr || out == nullptr || out_size == 0) return 0;
    at += pattern_length;
    size_t used = 0;
    while (*at != '\0' && *at != '"' && !(at[0] == '\\' && at[1] == '\0')) {
        char bytes[4];
        const size_t count = decode_character(&at, bytes);
        // A decoded character is stored whole or not at all, with one byte held back for the
        // terminator. A value that is too long is cut and still returns 1.
        if (used + count > out_size - 1) break;
        std::memcpy(out + used, bytes, count);
        used += count;
    }
    out[used] = '\0';
    return used > 0;
}

void psx_text_drop_cut_character(char *text)
{
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    // Steps back over at most three continuation bytes to the lead byte and compares the length it
    // announces with the bytes present. E2 80 announces three but has two, so the text ends before
    // E2; C3 A9 is complete and stays.
    size_t lead = length;
    while (lead > 0 && length - lead < 3 && ((unsigned char)text[lead - 1] & 0xC0) == 0x80) --lead;
    if (lead == 0) return;
    const unsigned char first = (unsigned char)text[lead - 1];
    const size_t announced = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (announced > length - (lead - 1)) text[lead - 1] = '\0';
}

void quillfern_codegen_host_read_cli_output(FILE *stream, TalvikProgressFn progress, void *user, char *text,
                                           size_t text_size)
{
    RunLines run = {progress, user, 0, "", ""};
    read_lines(run, stream);
    g_cli_refused_given_disc = run.refused;
    if (text != nullptr && text_size > 0) copy_cut(text, text_size, run.error[0] != '\0' ? run.error : run.last);
}

const char *quillfern_codegen_host_toolchain_dir(void) { return s_toolchain_dir; }

void quillfern_codegen_host_clear_cli_toolchain(void)
{
    g_cli_toolchain_bin[0] = '\0';
    s_toolchain_dir[0] = '\0';
}

char **quillfern_codegen_host_child_environment(void)
{
    const size_t name_length = std::strlen(kToolchainVariable);
    size_t count = 0;
    while (environ != nullptr && environ[count] != nullptr) ++count;
    // Two entries are spare: one for the toolchain variable and one for the closing null. Because
    // calloc zeroes the array, it is null-terminated at every moment, which lets the failure path
    // free a half-filled one.
    char **out = static_cast<char **>(std::calloc(count + 2, sizeof(char *)));
    if (out == nullptr) return nullptr;
    size_t used = 0;
    bool failed = false;
    for (size_t i = 0; i < count && !failed; ++i) {
        // The "=" test spares variables whose longer names merely begin the same way. With no
        // toolchain kept, an inherited value passes through unchanged.
        const bool replaced = s_toolchain_dir[0] != '\0' && std::strncmp(environ[i], kToolchainVariable, name_length) == 0 &&
                              environ[i][name_length] == '=';
        if (!replaced) failed = (out[used++] = strdup(environ[i])) == nullptr;
    }
    if (!failed && s_toolchain_dir[0] != '\0') {
        const size_t size = name_length + 1 + std::strlen(s_toolchain_dir) + 1;
        out[used] = static_cast<char *>(std::malloc(size));
        failed = out[used] == nullptr;
        if (!failed) std::snprintf(out[used++], size, "%s=%s", kToolchainVariable, s_toolchain_dir);
    }
    if (failed) {
        quillfern_codegen_host_free_environment(out);
        return nullptr;
    }
    return out;
}

void quillfern_codegen_host_free_environment(char **environment)
{
    if (environment == nullptr) return;
    for (char **entry = environment; *entry != nullptr; ++entry) std::free(*entry);
    std::free(environment);
}

int run_cli_posix(char *const argv[], TalvikProgressFn progress, void *user, char *err, size_t err_size,
                  const char *label)
{
    g_cli_last_exit_code = -1;
    g_cli_refused_given_disc = 0;
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of unrelated children started meanwhile by other threads;
    // an inherited write end would delay the end of the output.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        report(err, err_size, "pipe() failed: %s", std::strerror(errno));
        return 0;
    }
    char **environment = quillfern_codegen_host_child_environment();
    // This is the error reported when the environment could not be built and no spawn was tried.
    int error = ENOMEM;
    const pid_t child =
        environment != nullptr ? psx_child_spawn(argv, environment, fds[1], PSX_CHILD_STDIN_INHERIT, &error) : -1;
    quillfern_codegen_host_free_environment(environment);
    // The parent's write end must be closed before reading, or the stream would never reach its
    // end.
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        report(err, err_size, "Failed to spawn %s: %s", label, std::strerror(error));
        return 0;
    }
    FILE *stream = fdopen(fds[0], "r");
    int status = 0;
    if (stream == nullptr) {
        // The read end is closed before waiting, so a child that is still writing gets an error
        // instead of blocking forever. The wait collects its status so that no zombie remains.
        close(fds[0]);
        psx_child_wait(child, &status, &error);
        report(err, err_size, "fdopen failed.");
        return 0;
    }
    char text[kKeptLineSize];
    // All output is read before the wait; in the other order a child that fills the pipe and a
    // waiting parent would block each other.
    quillfern_codegen_host_read_cli_output(stream, progress, user, text, sizeof text);
    std::fclose(stream);
    if (!psx_child_wait(child, &status, &error)) {
        report(err, err_size, "waitpid failed: %s", std::strerror(error));
        return 0;
    }
    return finish_run(text, status, err, err_size, label);
}
