// Packs of real PNG files for the decode cache's tests, and a gate that holds the decode worker
// inside its read of chosen files (the binaries wrap pread at link time).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"

namespace hd_decode_test {

namespace fs = std::filesystem;

// A pack folder of key-named files below the process's temporary folder.
struct PackDir {
    fs::path root;
    PackDir();
    // Writes the file of key (texture, palette) and answers its path.
    fs::path add(std::uint32_t texture, std::uint32_t palette, const std::string &bytes) const;
};

// A loaded pack, destroyed with the object unless taken.
struct Pack {
    HdTexturePack *pack = nullptr;
    explicit Pack(const PackDir &dir);
    ~Pack();
    Pack(const Pack &) = delete;
    Pack &operator=(const Pack &) = delete;
    HdTexturePack *take();
};

// Polls the condition until it holds or 30 seconds pass (sanitized builds are slow).
bool eventually(const std::function<bool()> &condition);
// The request's answer once it is no longer pending (0 when it stays pending).
int settled_request(HdTexturePack *pack, std::uint32_t texture, std::uint32_t palette);

// Reads of the named files wait until the gate opens them; destroying the gate opens everything.
class ReadGate {
public:
    ReadGate();
    ~ReadGate();
    ReadGate(const ReadGate &) = delete;
    ReadGate &operator=(const ReadGate &) = delete;
    void hold(const std::string &file_name);
    // Holds only the reads the thread makes (every thread's until this is called).
    void hold_only_on(std::thread::id thread);
    void open(const std::string &file_name);
    // True once the worker waits in a read of the file (bounded wait).
    bool wait_entered(const std::string &file_name);
};

// Counts every read call made on each file name from now until the counter is destroyed.
class ReadCounter {
public:
    ReadCounter();
    ~ReadCounter();
    ReadCounter(const ReadCounter &) = delete;
    ReadCounter &operator=(const ReadCounter &) = delete;
    std::size_t reads_of(const std::string &file_name) const;
    std::size_t total_reads() const;
};

// The decode cache's state under the pack's mutex.
std::size_t item_count(HdTexturePack *pack);
std::size_t queued_count(HdTexturePack *pack);
bool has_item(HdTexturePack *pack, std::uint32_t texture, std::uint32_t palette);
std::uint64_t bytes_used(HdTexturePack *pack);

} // namespace hd_decode_test
