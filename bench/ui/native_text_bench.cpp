// Loading a native text catalog of 1 MiB holding 5,000 entries (ids, originals and translations
// with some accented letters), as a session does once at start.
// Run: build/bench/ui/native_text_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ui/native_text.h"

namespace {

constexpr std::size_t kCatalogBytes = 1024 * 1024;
constexpr int kEntries = 5000;

std::string make_catalog()
{
    const std::string sha(64, 'a');
    std::string json = "{\"schema\":1,\"language\":\"fr\",\"entries\":[";
    for (int i = 0; i < kEntries; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "m%05d", i);
        if (i != 0) json += ",\n";
        json += std::string("{\"id\":\"") + id + "\",\"original\":\"The caf\\u00e9 opens at dawn, " + id +
                "\",\"translation\":\"Le caf\xC3\xA9 ouvre \xC3\xA0 l'aube, " + id +
                " \xE2\x80\x94 fin\",\"source_sha256\":\"" + sha + "\"}";
    }
    json += "]}";
    // Blank padding brings the text to exactly 1 MiB.
    json.resize(std::max(json.size(), kCatalogBytes), ' ');
    return json;
}

void BM_LoadCatalog1MiB(benchmark::State &state)
{
    const std::string json = make_catalog();
    if (json.size() != kCatalogBytes) state.SkipWithError("catalog text is not 1 MiB");
    QuillfernV4::NativeTextCatalog catalog;
    std::string error;
    for (auto _ : state) {
        if (!catalog.load(json, "fr", error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(catalog.find("m04999"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
    state.counters["entries"] = kEntries;
}
BENCHMARK(BM_LoadCatalog1MiB)->Unit(benchmark::kMillisecond);

} // namespace
