// The freeze check allocates nothing: a guest stuck in a loop may hold the allocator's lock. The
// allocator is counted on the emulation thread while the command runs (through the test command).
#include <atomic>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_freeze_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_write_trace_commands.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_test_commands.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
}

namespace {

thread_local bool t_counting = false;
std::atomic<int> s_allocations{0};

void note_allocation()
{
    if (t_counting) ++s_allocations;
}

} // namespace

extern "C" {
void *malloc(size_t size)
{
    note_allocation();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    note_allocation();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size)
{
    note_allocation();
    return __libc_realloc(pointer, size);
}
}

namespace {

using nlohmann::json;

// The allocations a handler makes while it runs as the test command, and its reply.
int allocations_of(int port, void (*handler)(int, const char *), const std::string &request, json *reply)
{
    debug_test::set_test_action([handler](int id, const char *text) {
        s_allocations = 0;
        t_counting = true;
        handler(id, text);
        t_counting = false;
    });
    *reply = json::parse(debug_test::ask_polling(port, request + "\n"));
    debug_test::set_test_action(nullptr);
    return s_allocations.load();
}

TEST(FreezeCheckAllocations, NoneWithAFullWindow)
{
    const int port = debug_test::free_port();
    testing::internal::CaptureStdout();
    debug_server_init(port);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_debug_rings.fn_entry, nullptr);
    for (u64 seq = 0; seq < 70000; ++seq) g_debug_rings.fn_entry[seq].func = 0x80010000u + static_cast<u32>(seq % 40) * 4;
    g_debug_rings.fn_entry_seq = 70000;
    json reply;
    EXPECT_EQ(allocations_of(port, handle_freeze_check, R"({"id":1,"cmd":"test_run","window":65536})", &reply), 0);
    EXPECT_EQ(reply["recent_total"], 65536);
    EXPECT_EQ(reply["hist"].size(), 16u);
    EXPECT_GT(allocations_of(port, handle_wtrace_ranges, R"({"id":2,"cmd":"test_run"})", &reply), 0)
        << "the count sees a handler that composes its reply in an allocated buffer";
    g_debug_rings.fn_entry_seq = 0;
    debug_server_shutdown();
}

} // namespace
