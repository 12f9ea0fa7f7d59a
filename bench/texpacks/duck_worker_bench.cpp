// The DuckStation-style pack's worker turning 64 requested 256 x 256 PNG replacements into ready
// cache slots, against a loop decoding the same bytes directly. Target: the worker keeps at least
// 90 % of the loop's rate (queueing, locking and reading the files cost little next to decoding).
//
// The like-for-like pair is BM_DecodeLoopKeeping (each file's bytes decoded into an image of its
// own, all 64 kept, as the worker's cache keeps them) against BM_WorkerDecodes/poll_us:1000 (asked
// at most once a millisecond; a renderer asks once a frame, and the up to 1 ms before a finished
// image is seen counts against the worker). BM_WorkerAgainstKeepingLoop runs such a pair in turn,
// both decoders on one CPU and a requester that sees a ready image within 0.1 ms on another, and
// reports the ratio: the figure for the target. BM_DecodeLoop (one image at a time, freed at once)
// and poll_us:200 are the earlier, harsher pair.
// BM_DecodeLoopKeepingOnThread tells decoding on a second thread from the worker's own cost.
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/texture_image_decode.h"

namespace {

constexpr int kSide = 256;
constexpr unsigned kImages = 64;

void append_to_string(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

const std::string &png_file()
{
    static const std::string file = [] {
        std::vector<std::uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
        std::uint32_t noise = 777;
        for (std::uint8_t &byte : pixels) {
            noise = noise * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(noise >> 24);
        }
        std::string out;
        if (!stbi_write_png_to_func(append_to_string, &out, kSide, kSide, 4, pixels.data(), kSide * 4)) std::abort();
        return out;
    }();
    return file;
}

// A pack folder holding the same PNG under kImages replacement names; removed at exit.
const std::filesystem::path &pack_dir()
{
    static const struct Folder {
        std::filesystem::path path;
        Folder()
        {
            char pattern[] = "/tmp/duckworkerbench.XXXXXX";
            if (!mkdtemp(pattern)) std::abort();
            path = pattern;
            const std::filesystem::path replacements = path / "replacements";
            std::filesystem::create_directories(replacements);
            for (unsigned i = 1; i <= kImages; ++i) {
                char name[96];
                std::snprintf(name, sizeof name, "texupload-C16-%016X-64x32-0-0-64x32.png", i);
                std::ofstream(replacements / name, std::ios::binary) << png_file();
            }
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

void BM_DecodeLoop(benchmark::State &state)
{
    const std::string &file = png_file();
    for (auto _ : state) {
        for (unsigned i = 0; i < kImages; ++i) {
            DecodedTextureImage image;
            std::string error;
            if (!texture_image_decode(file.data(), file.size(), 64u << 20, image, error)) std::abort();
            benchmark::DoNotOptimize(image.pixels.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kImages);
}
BENCHMARK(BM_DecodeLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes of the pack's kImages files, each in its own memory, read once.
const std::vector<std::string> &pack_file_bytes()
{
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        for (const auto &file : std::filesystem::directory_iterator(pack_dir() / "replacements")) {
            std::ifstream in(file.path(), std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (out.size() != kImages) std::abort();
        return out;
    }();
    return files;
}

// The loop producing what the worker produces: each file's bytes decoded into an image of its own,
// the 64 images kept in the memory the worker's cache uses (freed outside the timing, as the
// worker's pack is destroyed).
void decode_keeping(std::vector<DecodedTexturePixels> &kept)
{
    const std::vector<std::string> &files = pack_file_bytes();
    for (unsigned i = 0; i < kImages; ++i) {
        std::string error;
        if (!texture_image_decode(files[i].data(), files[i].size(), 64u << 20, kept[i], error)) std::abort();
    }
}

void BM_DecodeLoopKeeping(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<DecodedTexturePixels> kept(kImages);
        decode_keeping(kept);
        state.PauseTiming();
        kept.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kImages);
}
BENCHMARK(BM_DecodeLoopKeeping)->Unit(benchmark::kMillisecond)->UseRealTime();

// Not a target: the same loop on a thread of its own while this one sleeps between looks, as the
// requester of BM_WorkerDecodes does. It is what any one-thread worker could reach at best, so it
// tells the worker's own cost (queues, locks, file reads) from the cost of decoding on another thread.
void BM_DecodeLoopKeepingOnThread(benchmark::State &state)
{
    const std::vector<std::string> &files = pack_file_bytes();
    const std::chrono::microseconds poll(state.range(0));
    for (auto _ : state) {
        std::vector<DecodedTexturePixels> kept(kImages);
        std::atomic<bool> done{false};
        std::thread decoder([&files, &kept, &done] {
            for (unsigned i = 0; i < kImages; ++i) {
                std::string error;
                if (!texture_image_decode(files[i].data(), files[i].size(), 64u << 20, kept[i], error)) std::abort();
            }
            done.store(true);
        });
        while (poll.count() > 0 && !done.load()) std::this_thread::sleep_for(poll);
        decoder.join();
        state.PauseTiming();
        kept.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kImages);
}
BENCHMARK(BM_DecodeLoopKeepingOnThread)
    ->ArgName("poll_us")
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

DuckTexturePack *create_pack()
{
    DuckTexturePack *pack = nullptr;
    if (!duck_texture_pack_create(pack_dir().c_str(), &pack, nullptr, 0)) std::abort();
    return pack;
}

// Requests all 64 images, then asks again every `poll` until all are ready.
void request_until_ready(DuckTexturePack *pack, std::chrono::microseconds poll)
{
    unsigned ready = 0;
    std::vector<bool> done(kImages + 1, false);
    while (ready < kImages) {
        for (unsigned entry = 1; entry <= kImages; ++entry) {
            if (done[entry]) continue;
            const int answer = duck_texture_pack_request_decode(pack, entry);
            if (answer < 0) std::abort();
            if (answer == 1) {
                done[entry] = true;
                ++ready;
            }
        }
        if (ready < kImages) std::this_thread::sleep_for(poll);
    }
}

void BM_WorkerDecodes(benchmark::State &state)
{
    const std::chrono::microseconds poll(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        DuckTexturePack *pack = create_pack();
        state.ResumeTiming();
        request_until_ready(pack, poll);
        state.PauseTiming();
        duck_texture_pack_destroy(pack);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kImages);
}
BENCHMARK(BM_WorkerDecodes)->ArgName("poll_us")->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using PairClock = std::chrono::steady_clock;

double elapsed_ms(PairClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(PairClock::now() - start).count();
}

void pin_this_thread(const cpu_set_t &cpus)
{
    if (pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus) != 0) std::abort();
}

// Where the pair runs: both decoders on one CPU, the requester on the others. This machine's CPUs
// differ in speed by up to a third, with what their host siblings run, and a thread lands on any
// of them; only a loop and a worker on the same CPU meet the same speed.
struct PairCpus {
    cpu_set_t decoder;
    cpu_set_t requester; // the decoder's CPU too when it is the only one allowed
    cpu_set_t allowed;
};

PairCpus choose_pair_cpus()
{
    PairCpus cpus{};
    if (pthread_getaffinity_np(pthread_self(), sizeof cpus.allowed, &cpus.allowed) != 0) std::abort();
    const int here = sched_getcpu();
    if (here < 0) std::abort();
    CPU_ZERO(&cpus.decoder);
    CPU_SET(here, &cpus.decoder);
    cpus.requester = cpus.allowed;
    if (CPU_COUNT(&cpus.allowed) > 1) CPU_CLR(here, &cpus.requester);
    return cpus;
}

double keeping_loop_ms(const PairCpus &cpus)
{
    pin_this_thread(cpus.decoder);
    std::vector<DecodedTexturePixels> kept(kImages);
    const PairClock::time_point start = PairClock::now();
    decode_keeping(kept);
    return elapsed_ms(start);
}

// The images a requester has asked for and which of them it has seen ready.
struct Requests {
    DuckTexturePack *pack;
    std::vector<bool> ready = std::vector<bool>(kImages + 1, false);
    unsigned ready_count = 0;
    unsigned first_unseen = 1;
};

bool ask(Requests &requests, unsigned entry)
{
    const int answer = duck_texture_pack_request_decode(requests.pack, entry);
    if (answer < 0) std::abort();
    if (answer == 1) {
        requests.ready[entry] = true;
        ++requests.ready_count;
    }
    return answer == 1;
}

void ask_all(Requests &requests)
{
    for (unsigned entry = 1; entry <= kImages; ++entry) {
        if (!requests.ready[entry]) ask(requests, entry);
    }
}

// Asks in the order of the first requests up to the first image not ready: one or two questions.
void look_in_order(Requests &requests)
{
    while (requests.first_unseen <= kImages &&
           (requests.ready[requests.first_unseen] || ask(requests, requests.first_unseen)))
        ++requests.first_unseen;
}

// The pair's requester asks for every image not yet ready once a millisecond, as BM_WorkerDecodes
// does (the worker queues at most 32), and between those rounds, every 0.1 ms, looks at the images
// in the order it first asked for them, up to the first one not ready. The worker decodes them in
// that order, so the run ends within 0.1 ms of the last image becoming ready: what is timed is the
// worker's rate, not how seldom the requester looks. On a CPU of their own the looks take nothing
// from the worker; where no other CPU is allowed the requester only asks once a millisecond.
// The worker thread starts at the first request and keeps the CPUs of the thread that starts it.
double worker_ms(const PairCpus &cpus)
{
    using std::chrono::microseconds;
    const bool own_cpu = !CPU_EQUAL(&cpus.decoder, &cpus.requester);
    const microseconds look = own_cpu ? microseconds(100) : microseconds(1000);
    const unsigned looks_per_round = own_cpu ? 10 : 1;
    pin_this_thread(cpus.decoder);
    Requests requests{create_pack()};
    const PairClock::time_point start = PairClock::now();
    ask_all(requests);
    pin_this_thread(cpus.requester);
    for (unsigned looks = 1; requests.ready_count < kImages; ++looks) {
        std::this_thread::sleep_for(look);
        if (looks % looks_per_round == 0) {
            ask_all(requests);
        } else {
            look_in_order(requests);
        }
    }
    const double ms = elapsed_ms(start);
    duck_texture_pack_destroy(requests.pack);
    return ms;
}

// The target pair, a run of each in turn on the same CPU: run one after the other, the two
// benchmarks above can each meet a different speed of this machine, which drifts by a quarter over
// seconds as well. Which of the two goes first alternates, so neither always finds what the other
// left in the caches. Reports the medians of both times and of the pairs' ratio loop / worker
// (target: 0.90 or more).
void BM_WorkerAgainstKeepingLoop(benchmark::State &state)
{
    const PairCpus cpus = choose_pair_cpus();
    std::vector<double> loops;
    std::vector<double> workers;
    std::vector<double> ratios;
    bool loop_first = true;
    for (auto _ : state) {
        const double first = loop_first ? keeping_loop_ms(cpus) : worker_ms(cpus);
        const double second = loop_first ? worker_ms(cpus) : keeping_loop_ms(cpus);
        loops.push_back(loop_first ? first : second);
        workers.push_back(loop_first ? second : first);
        ratios.push_back(loops.back() / workers.back());
        loop_first = !loop_first;
    }
    pin_this_thread(cpus.allowed);
    state.counters["loop_ms"] = median(loops);
    state.counters["worker_ms"] = median(workers);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_WorkerAgainstKeepingLoop)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
