// The debug server on the emulation thread's path: the poll with nothing pending (what every
// 16,384th interrupt check pays), next to one interrupt check with nothing to deliver, and the
// round trip of a request through the hand-off to the emulation thread and back.
// Run: build/bench/debug/debug_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cpu_state.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"

namespace {

void BM_DebugServerPollIdle(benchmark::State &state)
{
    for (auto _ : state) debug_server_poll();
}
BENCHMARK(BM_DebugServerPollIdle);

// The reference: one interrupt check with interrupts enabled and none pending.
void BM_CheckInterruptsNothingPending(benchmark::State &state)
{
    psx_cycles_reset_for_boot();
    interrupts_init();
    CPUState cpu = {};
    cpu.cop0[12] = 0x401; // IEc with the IRQ line unmasked
    for (auto _ : state) psx_check_interrupts(&cpu);
}
BENCHMARK(BM_CheckInterruptsNothingPending);

int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Sends one request and reads the reply to the server's close; false on any failure or after 5 s.
bool ask(int port, const char *request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              send(fd, request, std::strlen(request), MSG_NOSIGNAL) == static_cast<ssize_t>(std::strlen(request));
    size_t received = 0;
    char buffer[256];
    while (ok) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) {
            ok = false;
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    close(fd);
    return ok && received > 0;
}

// A request for a command the table does not hold: the I/O thread reads it, the emulation thread
// (polling as a running guest does, between slices of work) looks it up and answers, and the I/O
// thread sends the answer. Reports the median and the 99th percentile.
void BM_RequestRoundTrip(benchmark::State &state)
{
    const int port = free_port();
    debug_server_init(port);
    std::atomic<bool> running{true};
    std::thread emulation([&running] {
        while (running.load(std::memory_order_relaxed)) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!ask(port, "{\"cmd\":\"no_such_command\",\"id\":1}\n")) {
            state.SkipWithError("no reply");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    running = false;
    emulation.join();
    debug_server_shutdown();
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_RequestRoundTrip)->Iterations(500)->UseRealTime();

} // namespace
