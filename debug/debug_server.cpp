// The debug server: a listener on 127.0.0.1, one I/O thread that reads one request line per
// connection and sends its reply, and the hand-off through which the emulation thread runs the
// command at its poll points. Guest state is touched only inside debug_server_poll.
#include <SDL.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/psx_clock.h"
#include "debug/debug_commands.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/phase_sampler.h"
#include "debug/starvation_ring.h"
#include "exec/lockstep.h"
#include "host/host_frame_services.h"

// How long the I/O thread waits for the emulation thread, and for a client's request line. Test
// builds shorten them.
#ifndef PSX_DEBUG_BUSY_LIMIT_MS
#define PSX_DEBUG_BUSY_LIMIT_MS 30000
#endif
#ifndef PSX_DEBUG_REQUEST_LIMIT_MS
#define PSX_DEBUG_REQUEST_LIMIT_MS 10000
#endif

namespace {

constexpr int kDefaultPort = 4370;
constexpr int kBacklog = 16;
constexpr size_t kRequestSize = 8192;
constexpr int kWaitMs = 200;
constexpr int kReplyWaitMs = 1000;
constexpr u64 kReplyFirstCap = 65536;
constexpr u64 kReplyMaxCap = 67108864;
// Kept free under the cap for a reply's closing piece.
constexpr u64 kReplyReserve = 65536;
constexpr u64 kSendChunk = 1048576;
constexpr u64 kSendLimitMs = 15000;
constexpr char kPongReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

enum IoState { kIdle = 0, kPending = 1, kDone = 2 };

int s_port = kDefaultPort;
int s_listen = -1;
int s_listen_err = 0;
SDL_atomic_t s_io_running;
SDL_Thread *s_io_thread = nullptr;
SDL_mutex *s_io_mutex = nullptr;
SDL_cond *s_io_req_cv = nullptr;
SDL_cond *s_io_resp_cv = nullptr;
int s_io_state = kIdle;
// Ties a completion to its own request: a reply of a request the I/O thread gave up on is never
// marked as the reply of a newer one.
u64 s_io_seq = 0;
u64 s_running_seq = 0;
char s_io_req[kRequestSize];

char *s_resp_buf = nullptr;
u64 s_resp_cap = 0;
u64 s_resp_len = 0;
int s_in_command = 0;
// Set once an entry piece did not fit: later entry pieces are dropped too, so the reply never
// loses a middle piece, and only its closing pieces still go in.
int s_resp_refused = 0;

u64 s_tcp_send_stall_ms = 0;

void pause_ms(int ms) { SDL_Delay(static_cast<Uint32>(ms)); }

bool running(void) { return SDL_AtomicGet(&s_io_running) == 1; }

// ---- Reply buffer ----

// Appends text and a line feed within `limit` bytes of capacity; false when it does not fit.
bool append_piece(const char *text, size_t length, u64 limit)
{
    const u64 need = s_resp_len + length + 2;
    if (need > limit) return false;
    if (need > s_resp_cap) {
        u64 cap = s_resp_cap ? s_resp_cap : kReplyFirstCap;
        while (cap < need) cap *= 2;
        if (cap > kReplyMaxCap) return false;
        char *grown = static_cast<char *>(std::realloc(s_resp_buf, cap));
        if (!grown) return false;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, length);
    s_resp_buf[s_resp_len + length] = '\n';
    s_resp_len += length + 1;
    s_resp_buf[s_resp_len] = '\0';
    return true;
}

void append_entry(const char *text, size_t length)
{
    if (!s_in_command || s_resp_refused) return;
    if (!append_piece(text, length, kReplyMaxCap - kReplyReserve)) s_resp_refused = 1;
}

// ---- Sockets ----

// Waits up to kWaitMs for the socket to become readable: 1 readable, 0 time-out or retry, -1 error.
int wait_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, kWaitMs);
    if (n > 0) return 1;
    if (n == 0 || errno == EINTR || errno == EAGAIN) return 0;
    return -1;
}

bool set_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int send_all_blocking(int fd, const char *bytes, u64 length)
{
    const u64 start = psx_monotonic_ms();
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result = 0;
    u64 sent = 0;
    while (sent < length) {
        if (psx_monotonic_ms() - start > kSendLimitMs) {
            result = -1;
            break;
        }
        const u64 chunk = length - sent < kSendChunk ? length - sent : kSendChunk;
        const ssize_t n = ::send(fd, bytes + sent, chunk, MSG_NOSIGNAL);
        if (n <= 0) {
            result = -1;
            break;
        }
        sent += static_cast<u64>(n);
        starvation_watchdog_heartbeat();
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
    s_tcp_send_stall_ms += psx_monotonic_ms() - start;
    return result;
}

// Cuts the request at its first line feed, dropping one carriage return before it.
void end_request_line(char *text, size_t length)
{
    char *lf = static_cast<char *>(std::memchr(text, '\n', length));
    size_t end = lf ? static_cast<size_t>(lf - text) : length;
    if (end > 0 && text[end - 1] == '\r') --end;
    text[end] = '\0';
}

// Reads one request line into `request` (kRequestSize bytes); false when the connection is to be
// closed without a reply: the peer closed or failed, the server stops, or no line came in time.
bool read_request(int fd, char *request)
{
    size_t held = 0;
    request[0] = '\0';
    const u64 start = psx_monotonic_ms();
    while (running()) {
        if (psx_monotonic_ms() - start > PSX_DEBUG_REQUEST_LIMIT_MS) return false;
        const int ready = wait_readable(fd);
        if (ready < 0) return false;
        if (ready == 0) continue;
        const ssize_t n = ::recv(fd, request + held, kRequestSize - 1 - held, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        held += static_cast<size_t>(n);
        request[held] = '\0';
        if (std::memchr(request, '\n', held) || held == kRequestSize - 1) {
            end_request_line(request, held);
            return true;
        }
    }
    return false;
}

// Hands the request to the emulation thread and sends its reply, or the busy answer when it does
// not come in time. The mutex stays held until the reply is sent, so the next command cannot
// overwrite the reply buffer meanwhile.
void serve_on_emulation_thread(int fd, const char *request)
{
    SDL_LockMutex(s_io_mutex);
    std::memcpy(s_io_req, request, std::strlen(request) + 1);
    ++s_io_seq;
    s_io_state = kPending;
    SDL_CondSignal(s_io_req_cv);
    int waited_ms = 0;
    while (s_io_state != kDone && running()) {
        if (SDL_CondWaitTimeout(s_io_resp_cv, s_io_mutex, kReplyWaitMs) == SDL_MUTEX_TIMEDOUT) {
            waited_ms += kReplyWaitMs;
            if (waited_ms >= PSX_DEBUG_BUSY_LIMIT_MS) break;
        }
    }
    if (s_io_state == kDone) {
        if (s_resp_len) send_all_blocking(fd, s_resp_buf, s_resp_len);
        s_io_state = kIdle;
    } else {
        send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
    }
    SDL_UnlockMutex(s_io_mutex);
}

void serve_connection(int fd)
{
    static char request[kRequestSize];
    if (!read_request(fd, request) || !request[0]) return;
    if (std::strstr(request, "\"ping\"")) {
        send_all_blocking(fd, kPongReply, sizeof kPongReply - 1);
        return;
    }
    serve_on_emulation_thread(fd, request);
}

int io_thread_main(void *)
{
    while (running()) {
        const int ready = wait_readable(s_listen);
        if (ready == 0) continue;
        if (ready < 0) {
            pause_ms(5);
            continue;
        }
        const int fd = ::accept(s_listen, nullptr, nullptr);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) pause_ms(5);
            continue;
        }
        if (!set_blocking(fd)) {
            ::close(fd);
            pause_ms(5);
            continue;
        }
        serve_connection(fd);
        ::close(fd);
    }
    return 0;
}

// ---- Start-up ----

void fail_listen(const char *message)
{
    s_listen_err = errno;
    if (message) std::printf(message, s_port);
    std::fflush(stdout);
    if (s_listen >= 0) ::close(s_listen);
    s_listen = -1;
}

bool open_listener(void)
{
    s_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s_listen < 0) {
        fail_listen("quillfern: debug server socket() FAILED\n");
        return false;
    }
    const int one = 1;
    setsockopt(s_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u16>(s_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        fail_listen("quillfern: debug server bind(%d) FAILED\n");
        return false;
    }
    const int flags = ::listen(s_listen, kBacklog) == 0 ? fcntl(s_listen, F_GETFL, 0) : -1;
    if (flags < 0 || fcntl(s_listen, F_SETFL, flags | O_NONBLOCK) != 0) {
        fail_listen(nullptr);
        return false;
    }
    std::printf("quillfern: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    return true;
}

bool make_hand_off(void)
{
    if (!s_io_mutex) s_io_mutex = SDL_CreateMutex();
    if (!s_io_req_cv) s_io_req_cv = SDL_CreateCond();
    if (!s_io_resp_cv) s_io_resp_cv = SDL_CreateCond();
    if (!s_resp_buf) {
        s_resp_buf = static_cast<char *>(std::malloc(kReplyFirstCap));
        s_resp_cap = s_resp_buf ? kReplyFirstCap : 0;
        if (s_resp_buf) s_resp_buf[0] = '\0';
    }
    return s_io_mutex && s_io_req_cv && s_io_resp_cv && s_resp_buf;
}

// A server that could not answer is no server: the socket is closed, so that the status says not
// listening and a fatal halt exits rather than waiting for queries nobody can make.
void give_up_listening(int error)
{
    s_listen_err = error;
    ::close(s_listen);
    s_listen = -1;
}

// ---- Command dispatch ----

// The command name: the "cmd" value, or, without one, the line itself cut to 63 characters less
// its trailing blanks and carriage returns.
void command_name(const char *request, char *name, size_t capacity)
{
    if (json_get_str(request, "cmd", name, capacity)) return;
    std::snprintf(name, capacity, "%s", request);
    size_t end = std::strlen(name);
    while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == '\r')) --end;
    name[end] = '\0';
}

void run_command(const char *request)
{
    char name[64];
    command_name(request, name, sizeof name);
    const int id = json_get_int(request, "id", 0);
    const DebugCommand *row = debug_command_find(name);
    if (!row) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
        return;
    }
    ls_suppress_begin();
    row->handler(id, request);
    ls_suppress_end();
}

// Marks the running command's reply ready, if its request is still the one pending.
void mark_done(void)
{
    s_in_command = 0;
    SDL_LockMutex(s_io_mutex);
    if (s_io_state == kPending && s_io_seq == s_running_seq) {
        s_io_state = kDone;
        SDL_CondSignal(s_io_resp_cv);
    }
    SDL_UnlockMutex(s_io_mutex);
}

// Where the key's value starts (after the quoted key, blanks and colons), or null.
const char *find_value(const char *request, const char *key)
{
    char quoted[128];
    if (!request || !key || std::snprintf(quoted, sizeof quoted, "\"%s\"", key) >= static_cast<int>(sizeof quoted))
        return nullptr;
    const char *at = std::strstr(request, quoted);
    if (!at) return nullptr;
    at += std::strlen(quoted);
    while (*at == ' ' || *at == ':') ++at;
    return at;
}

bool all_digits(const char *text)
{
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

} // namespace

// ---- Public surface ----

void debug_server_init(int port)
{
    if (s_listen >= 0 || s_io_thread) return;
    s_port = port > 0 ? port : kDefaultPort;
    s_listen_err = 0;
    debug_startup_read_switches();
    if (!open_listener()) return;
    if (!make_hand_off()) {
        give_up_listening(ENOMEM);
        return;
    }
    SDL_AtomicSet(&s_io_running, 1);
    s_io_thread = SDL_CreateThread(io_thread_main, "psx-dbg-io", nullptr);
    if (!s_io_thread) {
        SDL_AtomicSet(&s_io_running, 0);
        give_up_listening(EAGAIN);
        return;
    }
    debug_startup_rings();
    phase_sampler_start();
}

void debug_server_shutdown(void)
{
    // Without the I/O thread there is nothing to stop, and no SDL to load for it.
    if (s_io_thread) {
        SDL_AtomicSet(&s_io_running, 0);
        SDL_LockMutex(s_io_mutex);
        SDL_CondSignal(s_io_resp_cv);
        SDL_UnlockMutex(s_io_mutex);
        SDL_WaitThread(s_io_thread, nullptr);
        s_io_thread = nullptr;
    }
    if (s_listen >= 0) ::close(s_listen);
    s_listen = -1;
}

void debug_server_get_status(int *listening, int *port, int *last_error)
{
    if (listening) *listening = s_listen >= 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

void debug_server_poll(void)
{
    psx_crash_trace_soft_exit_poll();
    starvation_watchdog_heartbeat();
    if (!s_io_mutex || s_in_command) return;
    static char request[kRequestSize];
    SDL_LockMutex(s_io_mutex);
    if (s_io_state != kPending) {
        SDL_UnlockMutex(s_io_mutex);
        return;
    }
    std::memcpy(request, s_io_req, kRequestSize);
    s_running_seq = s_io_seq;
    SDL_UnlockMutex(s_io_mutex);
    s_resp_len = 0;
    s_resp_refused = 0;
    s_in_command = 1;
    if (request[0]) run_command(request);
    if (s_in_command) mark_done();
}

void debug_server_reply_now(void)
{
    if (s_in_command) mark_done();
}

void debug_server_send_line(const char *text)
{
    if (text) append_entry(text, std::strlen(text));
}

void debug_server_send_fmt(const char *format, ...)
{
    if (!s_in_command || s_resp_refused) return;
    char stack[65536];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof stack) {
        append_entry(stack, static_cast<size_t>(length));
        return;
    }
    if (static_cast<u64>(length) > debug_server_piece_limit()) {
        s_resp_refused = 1;
        return;
    }
    char *heap = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (!heap) return;
    va_start(args, format);
    const int again = std::vsnprintf(heap, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    if (again == length) append_entry(heap, static_cast<size_t>(length));
    std::free(heap);
}

void debug_server_send_tail(const char *text)
{
    if (s_in_command && text) append_piece(text, std::strlen(text), kReplyMaxCap);
}

u64 debug_server_piece_limit(void) { return kReplyMaxCap - kReplyReserve - 2; }

int json_get_int(const char *request, const char *key, int fallback)
{
    const char *at = find_value(request, key);
    if (!at) return fallback;
    if (*at == '"') ++at;
    if (!((*at >= '0' && *at <= '9') || *at == '-')) return fallback;
    return static_cast<int>(std::strtol(at, nullptr, 0));
}

char *json_get_str(const char *request, const char *key, char *out, size_t capacity)
{
    const char *at = find_value(request, key);
    if (!at || !out || capacity == 0) return nullptr;
    size_t n = 0;
    if (*at == '"') {
        for (++at; at[n] && at[n] != '"' && n + 1 < capacity; ++n) out[n] = at[n];
        out[n] = '\0';
        return out;
    }
    for (; at[n] && at[n] != ',' && at[n] != '}' && at[n] != ' ' && n + 1 < capacity; ++n) out[n] = at[n];
    out[n] = '\0';
    if (all_digits(out)) std::snprintf(out, capacity, "0x%llX", std::strtoull(out, nullptr, 10));
    return out;
}

void json_escape_string(char *out, size_t capacity, const char *text)
{
    if (!out || capacity == 0) return;
    size_t n = 0;
    for (const char *c = text ? text : ""; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            if (n + 2 >= capacity) break;
            out[n++] = '\\';
            out[n++] = static_cast<char>(byte);
        } else if (byte < 0x20) {
            if (n + 6 >= capacity) break;
            n += static_cast<size_t>(std::snprintf(out + n, 7, "\\u00%02X", byte));
        } else {
            if (n + 1 >= capacity) break;
            out[n++] = static_cast<char>(byte);
        }
    }
    out[n] = '\0';
}

void append_word_array(char *buffer, size_t size, u64 *position, const u32 *words, u32 count)
{
    auto put = [&](const char *format, u32 value) {
        if (*position >= size) return;
        const int n = std::snprintf(buffer + *position, size - *position, format, value);
        if (n > 0) *position += static_cast<u64>(n) < size - *position ? static_cast<u64>(n) : size - *position - 1;
    };
    put("[", 0);
    for (u32 i = 0; i < count && size >= 16 && *position < size - 16; ++i)
        put(i ? ",\"0x%08X\"" : "\"0x%08X\"", words[i]);
    put("]", 0);
}

u64 debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms; }

u64 debug_server_get_tcp_drops(void) { return 0; }
