// The I/O register read-trace dump: a request for 65,536 entries of a full, seeded ring, from the
// request to the last byte of the reply (about 21 MB of JSON) over loopback. The answer should
// stay under 1 s.
#include <string>

#include <benchmark/benchmark.h>

#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "tests/debug/debug_client.h"

namespace {

constexpr u32 kDumpedEntries = 65'536;

void BM_RtraceDump(benchmark::State &state)
{
    const int port = debug_test::free_port();
    debug_server_init(port);
    PsxDebugRings &r = g_debug_rings;
    if (!r.mmio_rtrace) {
        state.SkipWithError("read trace not allocated");
        debug_server_shutdown();
        return;
    }
    for (u32 seq = 0; seq < PSX_MMIO_TRACE_ENTRIES; ++seq) {
        PsxMmioTraceEntry &e = r.mmio_rtrace[seq];
        e = PsxMmioTraceEntry{};
        e.seq = seq;
        e.addr = 0x1F801810u;
        e.val = seq * 2654435761u;
        e.pc = 0x80010000u + seq * 4;
        e.frame = seq / 100;
        e.w = 4;
    }
    r.mmio_rtrace_seq = PSX_MMIO_TRACE_ENTRIES;
    r.mmio_rtrace_head = 0;
    const std::string request = "{\"id\":1,\"cmd\":\"rtrace_dump\",\"count\":" + std::to_string(kDumpedEntries) + "}\n";
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string reply = debug_test::ask_polling(port, request);
        if (reply.size() < 2 || reply.find("\"emitted\":65536}") == std::string::npos) {
            state.SkipWithError("incomplete reply");
            break;
        }
        bytes = reply.size();
    }
    r.mmio_rtrace_seq = r.mmio_rtrace_head = 0;
    debug_server_shutdown();
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RtraceDump)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
