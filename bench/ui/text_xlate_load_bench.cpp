// Loading the translation tables from one file of N entries (10,000 is a whole game's script), and
// looking an entry up by its source hash in tables of that size: build/bench/ui/ui_text_xlate_bench.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ui/text_xlate.h"
#include "ui/text_xlate_tables.h"

namespace fs = std::filesystem;

namespace {

// Four source bytes per entry, all different: a lead byte, then i.
std::vector<u8> source_of(int i)
{
    return {0x82, static_cast<u8>(i >> 16), static_cast<u8>(i >> 8), static_cast<u8>(i)};
}

std::string hex_of(const std::vector<u8> &bytes)
{
    std::string hex;
    char pair[3];
    for (u8 b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return hex;
}

// An install root whose one translation file holds `entries` entries; removed at exit.
class Install {
public:
    explicit Install(int entries)
    {
        std::string folder = (fs::temp_directory_path() / "xlate_bench.XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        root_ = folder;
        fs::create_directory(root_ / "translations");
        std::ofstream file(root_ / "translations" / "script.toml");
        for (int i = 0; i < entries; ++i) {
            file << "[[entry]]\nsrc_hex = \"" << hex_of(source_of(i)) << "\"\nen = \"Line " << i
                 << " of the script\"\nfr = \"Ligne " << i << " du script\"\n\n";
        }
    }
    ~Install() { fs::remove_all(root_); }
    const fs::path &root() const { return root_; }

private:
    fs::path root_;
};

// The load logs one line each time; the benchmark's report should not drown in them.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(STDERR_FILENO))
    {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

void BM_LoadEntries(benchmark::State &state)
{
    const int entries = static_cast<int>(state.range(0));
    const Install install(entries);
    const QuietStderr quiet;
    bool french = false;
    for (auto _ : state) {
        // Each change of language loads the whole folder again.
        french = !french;
        text_xlate_init(install.root().c_str(), french ? "fr" : "en");
    }
    if (text_xlate::tables_snapshot().table.size() != static_cast<std::size_t>(entries))
        state.SkipWithError("not every entry was loaded");
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_LoadEntries)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LookupBySourceHash(benchmark::State &state)
{
    const int entries = static_cast<int>(state.range(0));
    const Install install(entries);
    {
        const QuietStderr quiet;
        text_xlate_init(install.root().c_str(), "fr");
    }
    const text_xlate::TablesSnapshot tables = text_xlate::tables_snapshot();
    std::vector<std::vector<u8>> sources;
    for (int i = 0; i < entries; ++i) sources.push_back(source_of(i));
    std::size_t i = 0;
    for (auto _ : state) {
        const std::vector<u8> &source = sources[i];
        const auto found = tables.table.find(text_xlate::source_hash(source.data(), source.size()));
        benchmark::DoNotOptimize(found);
        i = (i + 1) % sources.size();
    }
}
BENCHMARK(BM_LookupBySourceHash)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace
