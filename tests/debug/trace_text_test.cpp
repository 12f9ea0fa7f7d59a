// The text helpers of the trace commands: probe lists, function-trace windows, thread records.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_trace_text.h"

namespace {

// The parser adds to one global probe list, so it is emptied on both sides of each test; otherwise
// addresses from one test would take slots in the next.
class ProbeList : public ::testing::Test {
protected:
    void SetUp() override { pc_probe_clear(); }
    void TearDown() override { pc_probe_clear(); }
};

TEST_F(ProbeList, ARepeatedAddressCountsTwiceButIsKeptOnceInPhysicalForm)
{
    // Both addresses reduce to 0x44580, so two are accepted but one slot is used. The 0 is skipped
    // and not counted. Commas, blanks and tabs all separate.
    EXPECT_EQ(pc_probe_parse_list("0x80044580, 0xA0044580\t0"), 2);
    ASSERT_EQ(g_pc_probe.count, 1);
    EXPECT_EQ(g_pc_probe.slots[0].physical, 0x44580u);
    EXPECT_EQ(g_pc_probe.sample_limit, 32u);
}

TEST_F(ProbeList, BeyondSixteenEntriesANewAddressIsNeitherKeptNorCounted)
{
    std::string list;
    // Decimal multiples of 16 from 16 to 272, the last being the seventeenth.
    for (int i = 1; i <= 17; ++i) list += std::to_string(i * 16) + "\n";
    EXPECT_EQ(pc_probe_parse_list(list.c_str()), 16);
    EXPECT_EQ(g_pc_probe.count, 16);
    // The list is kept between calls and is still full here: 16 is already held, while 0x110 is
    // 272, the one that found no room.
    EXPECT_EQ(pc_probe_parse_list("16 0x110"), 1) << "a held address is still taken, a new one is not";
    EXPECT_EQ(pc_probe_parse_list(nullptr), 0);
}

TEST(FnDumpParse, DefaultsAndLimits)
{
    u64 lo = 1, hi = 1;
    u32 addr_lo = 1, addr_hi = 1;
    int count = 0;
    fn_dump_parse("{\"cmd\":\"fn_entry_dump\"}", 3000000, &lo, &hi, &addr_lo, &addr_hi, &count);
    // Without seq bounds the window is the last 1,048,576 entries before the total.
    EXPECT_EQ(lo, 3000000u - 1048576u);
    EXPECT_EQ(hi, 3000000u);
    EXPECT_EQ(addr_lo, 0u);
    EXPECT_EQ(addr_hi, 0xFFFFFFFFu);
    EXPECT_EQ(count, 256);
    // Outputs the caller does not need may be null. 1,000 is less than the window, and the start
    // stops at 0 where an unsigned subtraction would wrap.
    fn_dump_parse("{}", 1000, &lo, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(lo, 0u) << "a total under the window starts at 0";

    // The count is held within 1 to 2,048.
    const struct {
        const char *request;
        int count;
    } counts[] = {{"{\"count\":5000}", 2048}, {"{\"count\":0}", 1}, {"{\"count\":-3}", 1}, {"{\"count\":17}", 17}};
    for (const auto &c : counts) {
        fn_dump_parse(c.request, 0, nullptr, nullptr, nullptr, nullptr, &count);
        EXPECT_EQ(count, c.count) << c.request;
    }
}

TEST(FnDumpParse, AddressesAreHexWithOrWithoutPrefixAndSequencesTakeBasePrefixes)
{
    u64 lo = 0, hi = 0;
    u32 addr_lo = 0, addr_hi = 0;
    // The same digits may be read differently by field: addresses are hex even without 0x, while
    // sequence numbers follow their prefix, so "0x10" and "020" are both 16.
    fn_dump_parse("{\"addr_lo\":\"0x80010000\",\"addr_hi\":\"8004ABCD\",\"seq_lo\":\"0x10\",\"seq_hi\":\"020\"}", 99, &lo,
                  &hi, &addr_lo, &addr_hi, nullptr);
    EXPECT_EQ(addr_lo, 0x80010000u);
    EXPECT_EQ(addr_hi, 0x8004ABCDu);
    EXPECT_EQ(lo, 16u);
    EXPECT_EQ(hi, 16u) << "a leading 0 is octal";
}

TEST(ThreadEntry, KindsAreNamedAndUnknownKindsSayUnknown)
{
    // The kinds tried sit at the edges of the named runs: 13 is named and 14 is not, 34 is named
    // and 35 is not.
    const struct {
        u32 kind;
        const char *name;
    } kinds[] = {{1, "save"}, {13, "fiber_dispatch_exit"}, {14, "unknown"}, {20, "syscall3_enter"},
                 {26, "fiber_dispatch_exit_in_exc"}, {34, "syscall3_in_exc_switch"}, {35, "unknown"}};
    for (const auto &k : kinds) EXPECT_STREQ(thread_trace_kind_name(k.kind), k.name) << k.kind;
}

TEST(ThreadEntry, OneObjectWithTheKeysInOrder)
{
    PsxThreadTraceEntry entry;
    // Zeroing first makes each field not set below print as 0, which the expected text relies on.
    std::memset(&entry, 0, sizeof entry);
    entry.seq = 12;
    entry.kind = 14;
    entry.current_tcb = 0x801FF000;
    entry.saved_sr = 0x404;
    entry.imask = 0xD;
    entry.frame = 77;
    entry.in_exc = 1;
    char text[4096];
    std::strcpy(text, "[");
    // The arguments give the write position and the size of the whole buffer; the result is the
    // new end, ready to pass to the next call. The final 1 marks the first record, which gets no
    // comma.
    const size_t end = append_thread_entry(text, 1, sizeof text, &entry, 1);
    EXPECT_EQ(end, std::strlen(text));
    const std::string json(text);
    EXPECT_EQ(json.rfind("[{\"seq\":12,\"kind\":14,\"name\":\"unknown\",\"current_tcb\":\"0x801FF000\",\"target_tcb\":"
                         "\"0x00000000\",",
                         0),
              0u);
    EXPECT_NE(json.find("\"saved_sp\":\"0x00000000\",\"saved_ra\":\"0x00000000\",\"saved_pc\":\"0x00000000\","
                        "\"saved_sr\":\"0x00000404\",\"task_ptr\""),
              std::string::npos);
    EXPECT_NE(json.find("\"istat\":\"0x00000000\",\"imask\":\"0x0000000D\",\"frame\":77,\"in_exc\":1}"),
              std::string::npos);
    EXPECT_EQ(json.back(), '}');
    const size_t second = append_thread_entry(text, end, sizeof text, &entry, 0);
    EXPECT_EQ(text[end], ',') << "a later record starts with a comma";
    EXPECT_EQ(second, std::strlen(text));
    // The unchanged position tells the caller that nothing was added.
    EXPECT_EQ(append_thread_entry(text, 1, 40, &entry, 1), 1u) << "a record that does not fit is not written";
}

} // namespace
