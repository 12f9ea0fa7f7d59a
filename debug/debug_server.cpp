// The debug server: a listener on 127.0.0.1, one I/O thread that serves every connection at once
// (it reads request lines, answers the liveness probe itself and sends replies, never waiting on
// one client), and the hand-off through which the emulation thread runs one command at a time at
// its poll points. Guest state is touched only inside debug_server_poll.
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
#include "disc/cdrom.h"
#include "debug/debug_commands.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/guest_cycle_profile.h"
#include "debug/starvation_ring.h"
#include "exec/lockstep.h"
#include "host/host_frame_services.h"

// How long a request may wait for the emulation thread, how long a client has to send its request
// line, and how long a reply may take to leave. Test builds shorten them.
#ifndef PSX_DEBUG_BUSY_LIMIT_MS
#define PSX_DEBUG_BUSY_LIMIT_MS 30000
#endif
#ifndef PSX_DEBUG_REQUEST_LIMIT_MS
#define PSX_DEBUG_REQUEST_LIMIT_MS 10000
#endif
#ifndef PSX_DEBUG_SEND_LIMIT_MS
#define PSX_DEBUG_SEND_LIMIT_MS 15000
#endif

namespace {

constexpr int kDefaultPort = 4370;
// Room for a burst of clients connecting while the I/O thread is between two accepts.
constexpr int kBacklog = 128;
// Connections served at once; a newcomer beyond them displaces the oldest one still reading.
constexpr int kMaxConnections = 256;
constexpr size_t kRequestSize = 8192;
constexpr int kWaitMs = 200;
// How long a stopping server still tries to hand out replies already made.
constexpr u64 kStopFlushMs = 1000;
constexpr u64 kReplyFirstCap = 65536;
constexpr u64 kReplyMaxCap = 67108864;
// Kept free under the cap for a reply's closing piece.
constexpr u64 kReplyReserve = 65536;
constexpr u64 kSendChunk = 1048576;
constexpr char kPongReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
// Withdrawn: the request never runs.
constexpr char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
// The command was already running when its client's wait ended: it completes, and its effects
// land, but its reply is thrown away.
constexpr char kBusyPendingReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\",\"pending\":true}\n";

// The hand-off slot. Pending: handed over, not taken yet (the I/O thread may still withdraw it).
// Running: the emulation thread took it. Done: its reply is in the reply buffer.
enum IoState { kIdle = 0, kPending = 1, kDone = 2, kRunning = 3 };

// A connection's life: reading its line, queued for the emulation thread, in the hand-off slot,
// sending its reply.
enum Phase { kFree = 0, kReading, kQueued, kHanded, kSending };

struct Connection {
    int fd;
    Phase phase;
    // Reading: the end of the time to send the line; queued or handed: of the wait for the
    // emulation thread; sending: of the time for the reply to leave.
    u64 deadline_ms;
    u64 queued_order;
    size_t held;
    char request[kRequestSize];
    // The reply going out: either a fixed text or a reply buffer this connection owns.
    const char *out;
    u64 out_len;
    u64 out_sent;
    char *owned;
    u64 owned_cap;
    u64 send_start_ms;
};

int s_port = kDefaultPort;
int s_listen = -1;
int s_listen_err = 0;
SDL_atomic_t s_io_running;
SDL_Thread *s_io_thread = nullptr;
SDL_mutex *s_io_mutex = nullptr;
// The emulation thread and shutdown wake the I/O thread's poll through this pipe.
int s_wake[2] = {-1, -1};

Connection s_conns[kMaxConnections];
u64 s_queued_count = 0;

// Guarded by s_io_mutex: the slot's state, its request, the sequence that ties a completion to
// its own request, the connection waiting on it (-1 once its client was answered otherwise), and
// a spare reply buffer handed back by a finished send.
int s_io_state = kIdle;
u64 s_io_seq = 0;
u64 s_running_seq = 0;
int s_io_owner = -1;
char s_io_req[kRequestSize];
char *s_spare_buf = nullptr;
u64 s_spare_cap = 0;

// The reply being built: the emulation thread's alone while a command runs and until the I/O
// thread takes it in the done state.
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

void wake_io_thread(void)
{
    if (s_wake[1] < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    (void)!::write(s_wake[1], &byte, 1);
}

void drain_wake_pipe(void)
{
    char bytes[64];
    while (::read(s_wake[0], bytes, sizeof bytes) > 0) {
    }
}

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

// Keeps a finished reply's buffer for the next command, unless one is kept already.
void give_back_buffer(char *buffer, u64 cap)
{
    if (!buffer) return;
    SDL_LockMutex(s_io_mutex);
    if (!s_spare_buf) {
        s_spare_buf = buffer;
        s_spare_cap = cap;
        buffer = nullptr;
    }
    SDL_UnlockMutex(s_io_mutex);
    std::free(buffer);
}

// ---- Connections ----

int free_slot(void)
{
    for (int i = 0; i < kMaxConnections; ++i)
        if (s_conns[i].phase == kFree) return i;
    return -1;
}

// Reads what is left unread so that closing sends the client an orderly end, not a reset.
void drain_input(int fd)
{
    char bytes[4096];
    for (int i = 0; i < 16 && ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0; ++i) {
    }
}

void close_connection(Connection &conn)
{
    if (conn.fd >= 0) {
        drain_input(conn.fd);
        ::close(conn.fd);
    }
    give_back_buffer(conn.owned, conn.owned_cap);
    conn = Connection{};
    conn.fd = -1;
}

// Closes so that the client sees a reset: a reply that could not leave whole must not look like
// one that ended.
void abort_connection(Connection &conn)
{
    const linger hard{1, 0};
    setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(conn.fd);
    conn.fd = -1;
    close_connection(conn);
}

void start_reply(Connection &conn, const char *text, u64 length, u64 now)
{
    conn.phase = kSending;
    conn.out = text;
    conn.out_len = length;
    conn.out_sent = 0;
    conn.send_start_ms = now;
    conn.deadline_ms = now + PSX_DEBUG_SEND_LIMIT_MS;
}

void start_fixed_reply(Connection &conn, const char *text, u64 now) { start_reply(conn, text, std::strlen(text), now); }

void finish_send(Connection &conn)
{
    s_tcp_send_stall_ms += psx_monotonic_ms() - conn.send_start_ms;
    close_connection(conn);
}

// Sends what the socket takes now; closes the connection once the reply is out or sending failed.
void send_some(Connection &conn)
{
    while (conn.out_sent < conn.out_len) {
        const u64 left = conn.out_len - conn.out_sent;
        const ssize_t n = ::send(conn.fd, conn.out + conn.out_sent, left < kSendChunk ? left : kSendChunk,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            s_tcp_send_stall_ms += psx_monotonic_ms() - conn.send_start_ms;
            abort_connection(conn);
            return;
        }
        conn.out_sent += static_cast<u64>(n);
        starvation_watchdog_heartbeat();
    }
    finish_send(conn);
}

// Cuts the request at its first line feed, dropping one carriage return before it.
void end_request_line(char *text, size_t length)
{
    char *lf = static_cast<char *>(std::memchr(text, '\n', length));
    size_t end = lf ? static_cast<size_t>(lf - text) : length;
    if (end > 0 && text[end - 1] == '\r') --end;
    text[end] = '\0';
}

// A complete line: the probe is answered here and now, anything else waits its turn for the
// emulation thread.
void take_line(Connection &conn, u64 now)
{
    end_request_line(conn.request, conn.held);
    if (!conn.request[0]) {
        close_connection(conn);
        return;
    }
    if (std::strstr(conn.request, "\"ping\"")) {
        start_fixed_reply(conn, kPongReply, now);
        send_some(conn);
        return;
    }
    conn.phase = kQueued;
    conn.queued_order = ++s_queued_count;
    conn.deadline_ms = now + PSX_DEBUG_BUSY_LIMIT_MS;
}

// Reads what has come; closes without a reply when the peer closed or failed first.
void read_some(Connection &conn, u64 now)
{
    for (;;) {
        const ssize_t n = ::recv(conn.fd, conn.request + conn.held, kRequestSize - 1 - conn.held, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close_connection(conn);
            return;
        }
        const size_t start = conn.held;
        conn.held += static_cast<size_t>(n);
        conn.request[conn.held] = '\0';
        if (std::memchr(conn.request + start, '\n', conn.held - start) || conn.held == kRequestSize - 1) {
            take_line(conn, now);
            return;
        }
    }
}

// The reading connection that has waited longest for its line, or -1.
int oldest_reader(void)
{
    int oldest = -1;
    for (int i = 0; i < kMaxConnections; ++i)
        if (s_conns[i].phase == kReading && (oldest < 0 || s_conns[i].deadline_ms < s_conns[oldest].deadline_ms))
            oldest = i;
    return oldest;
}

void accept_clients(u64 now)
{
    for (;;) {
        int slot = free_slot();
        if (slot < 0) {
            const int displaced = oldest_reader();
            if (displaced < 0) return;
            close_connection(s_conns[displaced]);
            slot = displaced;
        }
        const int fd = ::accept4(s_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) pause_ms(5);
            return;
        }
        Connection &conn = s_conns[slot];
        conn = Connection{};
        conn.fd = fd;
        conn.phase = kReading;
        conn.deadline_ms = now + PSX_DEBUG_REQUEST_LIMIT_MS;
    }
}

// ---- Hand-off (the I/O thread's side) ----

// Under the mutex: the done reply goes to its connection, or is thrown away when nobody waits.
void take_done_reply(u64 now)
{
    if (s_io_state != kDone) return;
    if (s_io_owner >= 0) {
        Connection &conn = s_conns[s_io_owner];
        conn.owned = s_resp_buf;
        conn.owned_cap = s_resp_cap;
        start_reply(conn, s_resp_buf ? s_resp_buf : "", s_resp_len, now);
        s_resp_buf = nullptr;
        s_resp_cap = 0;
    }
    s_resp_len = 0;
    s_io_state = kIdle;
    s_io_owner = -1;
}

// The queued request that came first and may still wait, or -1.
int next_queued(u64 now)
{
    int next = -1;
    for (int i = 0; i < kMaxConnections; ++i) {
        const Connection &conn = s_conns[i];
        if (conn.phase != kQueued || now >= conn.deadline_ms) continue;
        if (next < 0 || conn.queued_order < s_conns[next].queued_order) next = i;
    }
    return next;
}

// Under the mutex: a free slot takes the next queued request.
void hand_next(u64 now)
{
    if (s_io_state != kIdle) return;
    const int next = next_queued(now);
    if (next < 0) return;
    std::memcpy(s_io_req, s_conns[next].request, kRequestSize);
    ++s_io_seq;
    s_io_state = kPending;
    s_io_owner = next;
    s_conns[next].phase = kHanded;
}

// Under the mutex: a handed request whose wait ended is withdrawn while it was not taken, and
// otherwise answered as pending.
void end_handed_wait(u64 now)
{
    if (s_io_owner < 0 || now < s_conns[s_io_owner].deadline_ms) return;
    Connection &conn = s_conns[s_io_owner];
    if (s_io_state == kPending) {
        s_io_state = kIdle;
        start_fixed_reply(conn, kBusyReply, now);
    } else {
        start_fixed_reply(conn, kBusyPendingReply, now);
    }
    s_io_owner = -1;
}

void serve_hand_off(u64 now)
{
    SDL_LockMutex(s_io_mutex);
    take_done_reply(now);
    end_handed_wait(now);
    hand_next(now);
    SDL_UnlockMutex(s_io_mutex);
}

// Ends the waits that ran out: a line that never came, a queued request (withdrawn: it never
// ran) and a reply that did not leave in time (dropped whole).
void end_expired(u64 now)
{
    for (Connection &conn : s_conns) {
        if (conn.phase == kFree || now < conn.deadline_ms) continue;
        if (conn.phase == kReading) {
            close_connection(conn);
        } else if (conn.phase == kQueued) {
            start_fixed_reply(conn, kBusyReply, now);
            send_some(conn);
        } else if (conn.phase == kSending) {
            s_tcp_send_stall_ms += now - conn.send_start_ms;
            abort_connection(conn);
        }
    }
}

// Sends the replies made ready by the hand-off or the waits just ended.
void start_ready_sends(void)
{
    for (Connection &conn : s_conns)
        if (conn.phase == kSending && conn.out_sent == 0) send_some(conn);
}

// ---- The I/O thread ----

// Fills the poll list: the wake pipe, the listener, and each connection reading or sending. Slot
// numbers of the connections go to `slots`.
nfds_t gather_polls(pollfd *fds, int *slots)
{
    nfds_t n = 0;
    fds[n++] = pollfd{s_wake[0], POLLIN, 0};
    // With every slot busy and nobody to displace, newcomers wait in the backlog.
    fds[n++] = pollfd{free_slot() >= 0 || oldest_reader() >= 0 ? s_listen : -1, POLLIN, 0};
    for (int i = 0; i < kMaxConnections; ++i) {
        const Connection &conn = s_conns[i];
        if (conn.phase != kReading && conn.phase != kSending) continue;
        slots[n] = i;
        fds[n++] = pollfd{conn.fd, static_cast<short>(conn.phase == kReading ? POLLIN : POLLOUT), 0};
    }
    return n;
}

void serve_ready(const pollfd *fds, const int *slots, nfds_t n, u64 now)
{
    for (nfds_t k = 2; k < n; ++k) {
        if (!fds[k].revents) continue;
        Connection &conn = s_conns[slots[k]];
        if (conn.phase == kReading) read_some(conn, now);
        else if (conn.phase == kSending) send_some(conn);
    }
}

// A stopping server answers whoever still waits for the emulation thread, gives the replies
// already made a short while to leave, and closes everything.
void stop_serving(void)
{
    const u64 now = psx_monotonic_ms();
    SDL_LockMutex(s_io_mutex);
    take_done_reply(now);
    if (s_io_owner >= 0) s_conns[s_io_owner].deadline_ms = now;
    end_handed_wait(now);
    SDL_UnlockMutex(s_io_mutex);
    for (Connection &conn : s_conns) {
        if (conn.phase == kReading) close_connection(conn);
        else if (conn.phase == kQueued) start_fixed_reply(conn, kBusyReply, now);
    }
    start_ready_sends();
    static pollfd fds[kMaxConnections + 2];
    static int slots[kMaxConnections + 2];
    while (psx_monotonic_ms() - now < kStopFlushMs) {
        const nfds_t n = gather_polls(fds, slots);
        if (n == 2) break;
        ::poll(fds + 2, n - 2, kWaitMs);
        serve_ready(fds, slots, n, now);
    }
    for (Connection &conn : s_conns)
        if (conn.phase != kFree) abort_connection(conn);
}

int io_thread_main(void *)
{
    static pollfd fds[kMaxConnections + 2];
    static int slots[kMaxConnections + 2];
    while (running()) {
        const nfds_t n = gather_polls(fds, slots);
        const int ready = ::poll(fds, n, kWaitMs);
        if (ready < 0 && errno != EINTR) pause_ms(5);
        const u64 now = psx_monotonic_ms();
        if (ready > 0) {
            if (fds[0].revents) drain_wake_pipe();
            serve_ready(fds, slots, n, now);
            if (fds[1].revents) accept_clients(now);
        }
        serve_hand_off(now);
        end_expired(now);
        start_ready_sends();
    }
    stop_serving();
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
    if (s_wake[0] < 0 && ::pipe2(s_wake, O_NONBLOCK | O_CLOEXEC) != 0) s_wake[0] = s_wake[1] = -1;
    if (!s_resp_buf) {
        s_resp_buf = static_cast<char *>(std::malloc(kReplyFirstCap));
        s_resp_cap = s_resp_buf ? kReplyFirstCap : 0;
        if (s_resp_buf) s_resp_buf[0] = '\0';
    }
    if (!s_io_mutex || s_wake[0] < 0 || !s_resp_buf) return false;
    // A command abandoned by an earlier run of the server finds no state to complete.
    SDL_LockMutex(s_io_mutex);
    s_io_state = kIdle;
    s_io_owner = -1;
    SDL_UnlockMutex(s_io_mutex);
    drain_wake_pipe();
    for (Connection &conn : s_conns) conn.fd = -1;
    return true;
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

// Marks the running command's reply ready, if its request is still the one running.
void mark_done(void)
{
    s_in_command = 0;
    SDL_LockMutex(s_io_mutex);
    if (s_io_state == kRunning && s_io_seq == s_running_seq) s_io_state = kDone;
    SDL_UnlockMutex(s_io_mutex);
    wake_io_thread();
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

// The recorders whose history only the server's commands read (the CD-ROM port trace, the cycle
// profile) run from a client's first request on: a port nobody talks to costs the game neither
// their time nor their memory. Emulation thread only, as the hooks they install are.
bool s_recorders_on = false;

void start_recorders()
{
    if (s_recorders_on) return;
    s_recorders_on = true;
    cdrom_trace_ask(CDROM_TRACE_FOR_DEBUGGER, 1);
    guest_cycle_profile_install();
}

void stop_recorders()
{
    if (!s_recorders_on) return;
    s_recorders_on = false;
    cdrom_trace_ask(CDROM_TRACE_FOR_DEBUGGER, 0);
    guest_cycle_profile_uninstall();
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
    // The phase sampler costs a share of a core: it starts with the first "phase_profile" or
    // "phase_hot", not here.
    debug_startup_rings();
}

void debug_server_shutdown(void)
{
    // Without the I/O thread there is nothing to stop, and no SDL to load for it.
    if (s_io_thread) {
        SDL_AtomicSet(&s_io_running, 0);
        wake_io_thread();
        SDL_WaitThread(s_io_thread, nullptr);
        s_io_thread = nullptr;
    }
    if (s_listen >= 0) ::close(s_listen);
    s_listen = -1;
    stop_recorders();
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
    s_io_state = kRunning;
    if (!s_resp_buf && s_spare_buf) {
        s_resp_buf = s_spare_buf;
        s_resp_cap = s_spare_cap;
        s_spare_buf = nullptr;
        s_spare_cap = 0;
    }
    SDL_UnlockMutex(s_io_mutex);
    s_resp_len = 0;
    s_resp_refused = 0;
    s_in_command = 1;
    start_recorders();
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

int json_get_u32(const char *request, const char *key, u32 *out)
{
    char text[40];
    if (!json_get_str(request, key, text, sizeof text)) return 0;
    // A value that filled the copy was longer than any number this reader takes.
    if (std::strlen(text) == sizeof text - 1) return -1;
    const char *digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    while (*digits == '0' && digits[1]) ++digits;
    u32 value = 0;
    size_t count = 0;
    for (; digits[count]; ++count) {
        const char c = digits[count];
        const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (nibble < 0 || count == 8) return -1;
        value = (value << 4) | static_cast<u32>(nibble);
    }
    if (count == 0) return -1;
    *out = value;
    return 1;
}

void debug_server_send_bad_number(int id, const char *key)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"bad %s\"}", id, key);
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
