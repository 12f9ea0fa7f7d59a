// What the DuckStation-style worker and preload tests share: a pack directory of their own, a gate
// that holds the decode worker before one chosen read, and a fixture owning the pack.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/duckstation_texture_worker.h"

namespace duck_pack_test {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(20);

// A valid replacement name that differs by its texture hash.
inline std::string replacement_name(unsigned hash)
{
    char name[96];
    std::snprintf(name, sizeof name, "texupload-C16-%016X-64x32-0-0-64x32", hash);
    return name;
}

inline fs::path fresh_dir()
{
    char pattern[] = "duckpack.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

inline void write_file(const fs::path &path, const std::string &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Polls until the condition holds; false when it does not within the patience.
inline bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds the worker before it reads the one file named here, until released; records every path it
// was about to read and whether the watched files existed at that moment.
struct Gate {
    std::mutex mutex;
    std::condition_variable condition;
    std::string held_path;
    bool holding = false;
    bool entered = false;
    std::vector<std::string> reads;
    std::vector<fs::path> watched;
    std::vector<bool> watched_present;
};
inline Gate s_gate;

inline void gate_hook(const std::string &path)
{
    std::unique_lock<std::mutex> lock(s_gate.mutex);
    s_gate.reads.push_back(path);
    bool all_present = true;
    for (const fs::path &file : s_gate.watched) all_present = all_present && fs::exists(file);
    s_gate.watched_present.push_back(all_present);
    if (path != s_gate.held_path) return;
    s_gate.entered = true;
    s_gate.condition.notify_all();
    s_gate.condition.wait_for(lock, kPatience, [] { return !s_gate.holding; });
}

inline void hold(const std::string &path)
{
    const std::lock_guard<std::mutex> lock(s_gate.mutex);
    s_gate.held_path = path;
    s_gate.holding = true;
    s_gate.entered = false;
}

inline bool wait_held()
{
    std::unique_lock<std::mutex> lock(s_gate.mutex);
    return s_gate.condition.wait_for(lock, kPatience, [] { return s_gate.entered; });
}

inline void release()
{
    const std::lock_guard<std::mutex> lock(s_gate.mutex);
    s_gate.holding = false;
    s_gate.condition.notify_all();
}

inline void reset_gate()
{
    const std::lock_guard<std::mutex> lock(s_gate.mutex);
    s_gate.held_path.clear();
    s_gate.holding = false;
    s_gate.entered = false;
    s_gate.reads.clear();
    s_gate.watched.clear();
    s_gate.watched_present.clear();
}

// A pack directory with an empty replacements folder and the gate on the worker's reads; the pack
// is loaded from it by load().
class DuckPackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fresh_dir();
        replacements_ = dir_ / "pack" / "replacements";
        fs::create_directories(replacements_);
        reset_gate();
        duck_pack::set_decode_read_hook_for_tests(gate_hook);
    }
    void TearDown() override
    {
        release();
        duck_texture_pack_destroy(pack_);
        duck_pack::set_decode_read_hook_for_tests(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes a replacement file named by the hash; answers its path.
    std::string add(unsigned hash, const std::string &bytes, const char *extension = ".png")
    {
        const fs::path path = replacements_ / (replacement_name(hash) + extension);
        write_file(path, bytes);
        return path.string();
    }

    void load()
    {
        char error[256] = {};
        ASSERT_EQ(duck_texture_pack_create((dir_ / "pack").c_str(), &pack_, error, sizeof error), 1) << error;
    }

    // The entry number of the file written by add().
    std::uint64_t number(const std::string &path) const
    {
        for (std::size_t i = 0; i < pack_->entries.size(); ++i)
            if (pack_->entries[i].image_path == path) return i + 1;
        ADD_FAILURE() << "no entry for " << path;
        return 0;
    }

    // Requests until the worker has an answer other than pending.
    int settle(std::uint64_t entry)
    {
        int result = 0;
        eventually([&] { return (result = duck_texture_pack_request_decode(pack_, entry)) != 0; });
        return result;
    }

    template <typename Body>
    void locked(Body body)
    {
        const std::lock_guard<std::mutex> lock(pack_->worker.mutex);
        body(pack_->worker);
    }

    fs::path dir_;
    fs::path replacements_;
    DuckTexturePack *pack_ = nullptr;
};

} // namespace duck_pack_test
