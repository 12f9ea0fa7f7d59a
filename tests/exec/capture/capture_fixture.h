// Test helper for overlay capture: a guest RAM of 2 MiB with cleared evidence bitmaps, the overlay
// region floor at 0x20000, capture and its store back at their start values, and each test in a
// folder of its own (the store writes fixed names), left again at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_capture_store.h"
#include "host/host_frame.h"
#include "platform/standin_calls.h"
#include "tests/support/bios_file.h"
#include "tests/support/scratch_dir.h"

namespace capturetest {

namespace fs = std::filesystem;

constexpr u32 kRam = 0x200000;
constexpr u32 kFloor = 0x20000;
// The values index the first dimension of the segment bitmap, so their order must stay that of its
// planes.
enum Plane { kKuseg, kKseg0, kKseg1 };

// Clears the page bitmap together with the word bitmaps, since set_exec keeps both in step and a
// page bit left over would claim code that no word bit shows.
inline void clear_evidence()
{
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// One bit stands for one 4-byte word, so a bitmap word covers 128 bytes. Address 0x10004 is bit 1
// of word 0x200. The argument is an offset into RAM, not a 0x80000000 address.
inline void set_bit(u32 *bitmap, u32 phys) { bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31); }
inline bool bit(const u32 *bitmap, u32 phys) { return (bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1u; }

// An executed word, as the interpreter marks it.
inline void set_exec(u32 phys)
{
    set_bit(g_dirty_ram_exec_pc_bitmap, phys);
    // One bit per 4 KiB page, 32 pages or 128 KiB to a bitmap word: 0x30FFC is page 48, bit 16 of
    // word 1.
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// Leaves the executed bitmaps alone, so a page can hold a dispatch target and still count as one
// where nothing ran.
inline void set_dispatch(u32 phys, Plane plane)
{
    set_bit(g_dirty_ram_dispatch_pc_bitmap, phys);
    set_bit(g_dirty_ram_dispatch_seg_bitmap[plane], phys);
}

inline std::string read_file(const fs::path &path)
{
    // Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line without a line feed still counts as a line, while a final line feed adds no
    // empty one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Files in dir whose name contains part.
inline std::vector<std::string> files_with(const fs::path &dir, const std::string &part)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code a missing folder yields an empty list instead of an exception. An empty
    // part matches every name.
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().find(part) != std::string::npos)
            names.push_back(entry.path().filename().string());
    // Folder iteration has no defined order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Polls until done() holds, for at most 20 s.
template <typename F> bool eventually(F done)
{
    // The steady clock keeps the limit unaffected by changes of the system time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline s32 writer_state()
{
    s32 state = -1;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    return state;
}

inline std::string queue_report()
{
    char buffer[512];
    // A negative result means no report was written, and becomes an empty string.
    return overlay_capture_queue_report_json(buffer, sizeof buffer) >= 0 ? buffer : "";
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so one BIOS file is written per test process and shared by its tests.
        static const std::string bios = testsupport::write_bios_file("capture_bios", PSX_BIOS_ROM_BYTES);
        // Must be read before the private folder is entered, as TearDown returns to it.
        home_ = fs::current_path();
        testsupport::enter_private_dir();
        overlay_capture_reset();
        memory_init(bios.c_str());
        clear_evidence();
        g_overlay_region_floor = kFloor;
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
        s_frame_count = 0;
        fntrace_restore_game_started(0);
        standin_calls_reset();
    }

    void TearDown() override
    {
        overlay_capture_reset();
        clear_evidence();
        g_overlay_region_floor = 0;
        s_frame_count = 0;
        fntrace_restore_game_started(0);
        standin_calls_reset();
        std::error_code ec;
        // The private folder's path is taken while still inside it, and the folder is removed only
        // after leaving it. The error code overloads keep a failed cleanup from throwing.
        const fs::path mine = fs::current_path(ec);
        fs::current_path(home_, ec);
        fs::remove_all(mine, ec);
    }

    // Capture on, the game started, and a first load that makes capture active.
    static void activate()
    {
        overlay_capture_set_enabled(1);
        fntrace_restore_game_started(1);
        const u8 word[4] = {1, 2, 3, 4};
        // This load leaves a record of its own, so tests that call activate() start from a count
        // of 1 and 4 copied bytes.
        overlay_capture_on_dma(0x80180000u, 4, word);
    }

    static u8 *ram() { return memory_get_ram_ptr(); }

private:
    fs::path home_;
};

} // namespace capturetest
