// The serial-port byte-trace listing: a request for 65,536 recorded bytes, from the request to the
// last byte of the reply (about 13 MB of JSON) over loopback. The answer should stay under 1 s.
#include <string>

#include <benchmark/benchmark.h>

#include "debug/debug_server.h"
#include "input/sio_internal.h"
#include "tests/debug/debug_client.h"

namespace {

constexpr u32 kRecordedBytes = 65'536;

void BM_SioTraceListing(benchmark::State &state)
{
    sio::rings_allocate();
    sio::set_trace_seq(0);
    for (u32 i = 0; i < kRecordedBytes; ++i) sio::record_byte({static_cast<u8>(i), 1, 2, false});
    const int port = debug_test::free_port();
    debug_server_init(port);
    const std::string request = "{\"id\":1,\"cmd\":\"sio_trace\",\"count\":" + std::to_string(kRecordedBytes) + "}\n";
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string reply = debug_test::ask_polling(port, request);
        if (reply.size() < 2 || reply.compare(reply.size() - 3, 3, "]}\n") != 0) {
            state.SkipWithError("incomplete reply");
            break;
        }
        bytes = reply.size();
    }
    debug_server_shutdown();
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SioTraceListing)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
