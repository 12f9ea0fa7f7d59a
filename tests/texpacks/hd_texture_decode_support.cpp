/*
 * Lets decode tests build a pack folder, wait for its background decoding and control the file
 * reads behind it. Reads pass through a wrapped pread that consults one process-wide state: it can
 * count them by file name, and it can block those of held files until a test opens them. A test
 * holds a file before requesting it, waits until a read has entered, makes its checks and then
 * opens the file. The remaining helpers look into the pack under its own mutex, since its worker
 * changes the same data.
 */
#include "hd_texture_decode_support.h"

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <map>
#include <set>
#include <thread>

extern "C" ssize_t __real_pread(int fd, void *buffer, size_t count, off_t offset);

namespace hd_decode_test {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// The mutex guards every field. The one condition variable serves both directions: tests wait for
// a read to enter, reads wait for their file to be opened.
struct GateState {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    std::set<std::string> entered;
    std::thread::id held_thread; // none: every thread's reads are held
    bool counting = false;
    std::map<std::string, std::size_t> reads;
};

// A function-local static is set up safely on first use, whichever thread reads first.
GateState &gate_state()
{
    static GateState state;
    return state;
}

// Finds the name behind a descriptor through Linux's /proc links and returns its last component,
// or an empty string when the link cannot be read.
std::string file_name_of(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    return fs::path(std::string(target, static_cast<std::size_t>(length))).filename().string();
}

} // namespace

PackDir::PackDir()
{
    char pattern[] = "decode.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    root = fs::absolute(pattern);
}

// Both numbers are written in unpadded hex: texture 0x1f with palette 2 becomes "1f-2.png".
fs::path PackDir::add(std::uint32_t texture, std::uint32_t palette, const std::string &bytes) const
{
    char name[32];
    std::snprintf(name, sizeof name, "%x-%x.png", texture, palette);
    const fs::path path = root / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Aborts on failure, since a constructor cannot return an error and no test could go on without
// the pack.
Pack::Pack(const PackDir &dir)
{
    char error[256] = {};
    if (!hd_texture_pack_create(dir.root.c_str(), &pack, error, sizeof error)) {
        std::fprintf(stderr, "pack not loaded: %s\n", error);
        std::abort();
    }
}

Pack::~Pack() { hd_texture_pack_destroy(pack); }

// Passes ownership to the caller, who must destroy the pack; the destructor is left with a null
// pointer.
HdTexturePack *Pack::take()
{
    HdTexturePack *taken = pack;
    pack = nullptr;
    return taken;
}

// Polls about every millisecond for up to 30 seconds. The condition is tried at least once and
// must tolerate repeated calls.
bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An answer of 0 means not settled yet, so the request is repeated until it differs. A result of 0
// therefore means the time ran out.
int settled_request(HdTexturePack *pack, std::uint32_t texture, std::uint32_t palette)
{
    int answer = 0;
    eventually([&] { return (answer = hd_texture_pack_request_decode(pack, texture, palette)) != 0; });
    return answer;
}

ReadGate::ReadGate() = default;

ReadGate::~ReadGate()
{
    GateState &state = gate_state();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Emptying the set releases blocked reads even when a test ends early; otherwise a worker
    // could wait for good.
    state.held.clear();
    state.entered.clear();
    state.held_thread = std::thread::id();
    state.changed.notify_all();
}

void ReadGate::hold(const std::string &file_name)
{
    const std::lock_guard<std::mutex> lock(gate_state().mutex);
    gate_state().held.insert(file_name);
}

void ReadGate::hold_only_on(std::thread::id thread)
{
    const std::lock_guard<std::mutex> lock(gate_state().mutex);
    gate_state().held_thread = thread;
}

void ReadGate::open(const std::string &file_name)
{
    GateState &state = gate_state();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Other held files stay blocked. The name stays in entered, so wait_entered still succeeds
    // afterwards.
    state.held.erase(file_name);
    state.changed.notify_all();
}

bool ReadGate::wait_entered(const std::string &file_name)
{
    GateState &state = gate_state();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.changed.wait_for(lock, kPatience, [&] { return state.entered.count(file_name) != 0; });
}

// Starts from zero. The counts are shared by the process, so two counters alive at once would
// disturb each other.
ReadCounter::ReadCounter()
{
    const std::lock_guard<std::mutex> lock(gate_state().mutex);
    gate_state().counting = true;
    gate_state().reads.clear();
}

ReadCounter::~ReadCounter()
{
    const std::lock_guard<std::mutex> lock(gate_state().mutex);
    gate_state().counting = false;
    gate_state().reads.clear();
}

std::size_t ReadCounter::reads_of(const std::string &file_name) const
{
    const std::lock_guard<std::mutex> lock(gate_state().mutex);
    // Uses find because operator[] would add an entry for a file that was not read.
    const auto found = gate_state().reads.find(file_name);
    return found == gate_state().reads.end() ? 0 : found->second;
}

std::size_t ReadCounter::total_reads() const
{
    const std::lock_guard<std::mutex> lock(gate_state().mutex);
    std::size_t total = 0;
    for (const auto &[name, count] : gate_state().reads) total += count;
    return total;
}

std::size_t item_count(HdTexturePack *pack)
{
    const std::lock_guard<std::mutex> lock(pack->mutex);
    return pack->items.size();
}

std::size_t queued_count(HdTexturePack *pack)
{
    const std::lock_guard<std::mutex> lock(pack->mutex);
    return pack->queue.size();
}

bool has_item(HdTexturePack *pack, std::uint32_t texture, std::uint32_t palette)
{
    const std::lock_guard<std::mutex> lock(pack->mutex);
    return pack->items.count(hd_pack::make_key(texture, palette)) != 0;
}

std::uint64_t bytes_used(HdTexturePack *pack)
{
    const std::lock_guard<std::mutex> lock(pack->mutex);
    return pack->bytes_used;
}

} // namespace hd_decode_test

// The worker's reads of held files wait here until the test opens them; counted reads are noted.
extern "C" ssize_t __wrap_pread(int fd, void *buffer, size_t count, off_t offset)
{
    using hd_decode_test::gate_state;
    hd_decode_test::GateState &state = gate_state();
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        // Counted before any waiting, so a read that is being held is already included. The count
        // is of pread calls, not of files opened.
        if (state.counting) ++state.reads[hd_decode_test::file_name_of(fd)];
        // A default thread id belongs to no running thread, so it can stand for "hold on every
        // thread".
        const bool this_thread_held =
            state.held_thread == std::thread::id() || state.held_thread == std::this_thread::get_id();
        // With nothing held, the lookup through /proc is skipped.
        if (!state.held.empty() && this_thread_held) {
            const std::string name = hd_decode_test::file_name_of(fd);
            if (state.held.count(name)) {
                state.entered.insert(name);
                state.changed.notify_all();
                // Waiting gives up the mutex, so the test can open the file and other reads can
                // pass in the meantime.
                state.changed.wait(lock, [&] { return state.held.count(name) == 0; });
            }
        }
    }
    // The lock has been released by now, so real reads on several threads do not wait for each
    // other.
    return __real_pread(fd, buffer, count, offset);
}
