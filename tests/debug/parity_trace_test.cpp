// The parity trace and the device event trace.
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "debug/fntrace_ring.h"
#include "debug/parity_trace.h"
#include "exec/dispatch_probe.h"
#include "exec/fntrace.h"

namespace {

// The trace tells threads apart by the address of their record in guest memory; two are enough for
// a watched thread and another one.
constexpr u32 kThreadA = 0x8000E100u;
constexpr u32 kThreadB = 0x8000E200u;

// Sparse guest memory: a word exists once a case sets it, and other addresses read as 0.
std::map<u32, u32> g_words;

// The read function handed to the trace; its context pointer is unused. The lookup is by exact
// address, so a mirror of the same word in another segment would read as 0.
u32 guest_word(void *, u32 address)
{
    const auto it = g_words.find(address);
    return it == g_words.end() ? 0 : it->second;
}

// The same memory in the form CPUState expects, without a context pointer.
u32 bus_word(u32 address) { return guest_word(nullptr, address); }

// Switching threads means rewriting guest memory and nothing more; the trace finds out when it
// next records an event.
void run_thread(u32 record)
{
    g_words[0x108] = 0x8000E000u; // the BIOS's process record ...
    g_words[0x8000E000u] = record; // ... whose first word is the current thread record
}

// The trace is shared by the whole process, so both ends of a case disarm it, restore a neutral
// configuration and empty it. The configuration takes the thread to watch (0 for no filter), the
// trigger value, the offsets of the two words read from the thread record, and the watched
// addresses with their count.
class ParityTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_words.clear();
        parity_trace_arm(0);
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_reset();
    }
    void TearDown() override
    {
        parity_trace_arm(0);
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_reset();
        device_trace_arm(0);
        device_trace_reset();
    }

    // The buffer is cut to the number of records returned, so its size can be checked. At most 8
    // come back, more than a case using it records.
    std::vector<ParityRecord> records()
    {
        std::vector<ParityRecord> out(8);
        out.resize(static_cast<size_t>(parity_trace_get(out.data(), 8)));
        return out;
    }
};

TEST_F(ParityTrace, DisarmedRecordsNothing)
{
    // A current thread is set up in memory, so the 0 seen below proves that a disarmed trace did
    // not even look at it.
    run_thread(kThreadA);
    parity_trace_record(PARITY_KIND_DISPATCH, 1, 2, 3, 4, guest_word, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u);
    EXPECT_EQ(parity_trace_last_current_thread(), 0u);
    parity_trace_arm(1);
    parity_trace_record(PARITY_KIND_DISPATCH, 1, 2, 3, 4, nullptr, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u) << "no read function";
}

TEST_F(ParityTrace, OnlyTheWatchedThreadIsRecordedButTheCurrentThreadIsFollowed)
{
    const u32 watch[] = {0x80020000u};
    parity_trace_config(kThreadA, 0, 136, 0, watch, 1);
    parity_trace_arm(1);
    // 136 is the offset configured above, so this word becomes epc_word. The word at offset 0
    // becomes state_word.
    g_words[kThreadA + 136] = 0x80031234u;
    g_words[kThreadA] = 0x401u;
    g_words[0x80020000u] = 0xCAFEu;

    // The filter drops this event, but the current thread is noted before the filter applies.
    run_thread(kThreadB);
    parity_trace_record(PARITY_KIND_RFE, 0x80030000u, 0x80030100u, 0x801FFF00u, 5, guest_word, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u);
    EXPECT_EQ(parity_trace_last_current_thread(), kThreadB);

    run_thread(kThreadA);
    parity_trace_record(PARITY_KIND_YIELD, 0x80030000u, 0x80030100u, 0x801FFF00u, 6, guest_word, nullptr);
    const std::vector<ParityRecord> got = records();
    ASSERT_EQ(got.size(), 1u);
    const ParityRecord &r = got[0];
    EXPECT_EQ(r.kind, static_cast<u32>(PARITY_KIND_YIELD));
    EXPECT_EQ(r.current_thread, kThreadA);
    EXPECT_EQ(r.pc, 0x80030000u);
    EXPECT_EQ(r.ra, 0x80030100u);
    EXPECT_EQ(r.sp, 0x801FFF00u);
    EXPECT_EQ(r.value, 6u);
    EXPECT_EQ(r.epc_word, 0x80031234u);
    EXPECT_EQ(r.state_word, 0x401u);
    EXPECT_EQ(r.watch_value[0], 0xCAFEu);
    // One address is watched, so the next slot stays 0.
    EXPECT_EQ(r.watch_value[1], 0u);
}

TEST_F(ParityTrace, AWriteOverlappingAWatchedWordBecomesItsLastWriter)
{
    const u32 watch[] = {0x80020000u, 0x80020010u};
    parity_trace_config(0, 0, 136, 0, watch, 2);
    parity_trace_arm(1);
    run_thread(kThreadA);
    parity_trace_record(PARITY_KIND_DISPATCH, 0, 0, 0, 0, guest_word, nullptr); // learns the current thread
    // 0xA0020002 and 0x80020002 are the same physical byte seen through two segments, so the write
    // must match the watched word despite the different top bits.
    parity_trace_note_write(0xA0020002u, 1, 0x80040000u); // third byte of the first word
    parity_trace_note_write(0x8002000Cu, 4, 0x80040004u); // ends just before the second word
    parity_trace_note_write(0x80020014u, 4, 0x80040004u); // starts just after it
    parity_trace_record(PARITY_KIND_DISPATCH, 0, 0, 0, 0, guest_word, nullptr);
    // The word covers 0x80020010 to 0x80020013, so this single byte still touches it.
    parity_trace_note_write(0x80020013u, 0, 0x80040008u); // length 0 counts as one byte: the last byte
    parity_trace_record(PARITY_KIND_DISPATCH, 0, 0, 0, 0, guest_word, nullptr);
    const std::vector<ParityRecord> got = records();
    ASSERT_EQ(got.size(), 3u);
    // A record holds the writers known at the moment it is taken, so a write shows up from the
    // next record on.
    EXPECT_EQ(got[0].writer_pc[0], 0u);
    EXPECT_EQ(got[1].writer_pc[0], 0x80040000u);
    // The writer's thread is the one learned by the first record; a write does not look it up
    // itself.
    EXPECT_EQ(got[1].writer_thread[0], kThreadA);
    EXPECT_EQ(got[1].writer_pc[1], 0u) << "no write touched the second word";
    EXPECT_EQ(got[2].writer_pc[1], 0x80040008u);
}

TEST_F(ParityTrace, WatchCountsAreClampedToSix)
{
    const u32 watch[9] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
    // Each word holds its own address plus one, so a value found in the wrong slot would be
    // noticed.
    for (const u32 a : watch) g_words[a] = a + 1;
    run_thread(kThreadA);
    parity_trace_arm(1);
    parity_trace_config(0, 0, 136, 0, watch, 9);
    parity_trace_record(PARITY_KIND_DISPATCH, 0, 0, 0, 0, guest_word, nullptr);
    // A negative count becomes 0, so no watched value is read even though the list is given. The
    // earlier record survives the new configuration, hence two records below.
    parity_trace_config(0, 0, 136, 0, watch, -1);
    parity_trace_record(PARITY_KIND_DISPATCH, 0, 0, 0, 0, guest_word, nullptr);
    const std::vector<ParityRecord> got = records();
    ASSERT_EQ(got.size(), 2u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[0].watch_value[i], watch[i] + 1) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[1].watch_value[i], 0u) << i;
}

TEST_F(ParityTrace, TheTriggerValueIsRecordedAsTriggerAndFreezes)
{
    const u32 watch[] = {0x80020000u};
    parity_trace_config(0, 0x800CD3F8u, 136, 0, watch, 1);
    parity_trace_arm(1);
    run_thread(kThreadA);
    // The event is passed in as a dispatch but stored as a trigger, and it is itself kept before
    // the trace freezes.
    parity_trace_record(PARITY_KIND_DISPATCH, 0x800CD3F8u, 0, 0, 0x800CD3F8u, guest_word, nullptr);
    EXPECT_TRUE(parity_trace_is_frozen());
    // Once frozen, a further event, a write and a read are each ignored.
    parity_trace_record(PARITY_KIND_DISPATCH, 1, 0, 0, 1, guest_word, nullptr);
    parity_trace_note_write(0x80020000u, 4, 0x80040000u);
    parity_trace_note_read(0x80020000u, 5, 0x80040000u);
    std::vector<ParityRecord> got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, static_cast<u32>(PARITY_KIND_TRIGGER));
    EXPECT_STREQ(parity_kind_str(got[0].kind), "trigger");
    EXPECT_EQ(parity_trace_reads_total(), 0u);

    // The reset lifts the freeze but leaves the trace armed and configured, so recording goes on
    // without another arm.
    parity_trace_reset();
    EXPECT_FALSE(parity_trace_is_frozen());
    parity_trace_record(PARITY_KIND_DISPATCH, 1, 0, 0, 1, guest_word, nullptr);
    parity_trace_record(PARITY_KIND_DISPATCH, 1, 0, 0, 1, guest_word, nullptr);
    ASSERT_EQ(parity_trace_total(), 2u);
    got = records();
    EXPECT_EQ(got[0].seq, 0u) << "the reset restarted the sequence";
    ASSERT_EQ(got[0].writer_pc[0], 0u) << "the write after the freeze was not noted";

    // The value recorded next is 0 and equals the trigger, which must mean "no trigger" and not a
    // match.
    parity_trace_config(0, 0, 136, 0, watch, 1);
    parity_trace_record(PARITY_KIND_DISPATCH, 0, 0, 0, 0, guest_word, nullptr);
    EXPECT_FALSE(parity_trace_is_frozen()) << "a trigger of 0 never freezes";
}

TEST_F(ParityTrace, GetCopiesTheNewestRecordsOldestFirst)
{
    parity_trace_arm(1);
    run_thread(kThreadA);
    for (u32 i = 0; i < 3; ++i) parity_trace_record(PARITY_KIND_SAVE, i, 0, 0, i, guest_word, nullptr);
    ParityRecord out[10] = {};
    ASSERT_EQ(parity_trace_get(out, 10), 3);
    EXPECT_EQ(out[0].pc, 0u);
    EXPECT_EQ(out[2].pc, 2u);
    // With room for two of the three, the oldest is left out: pc 1 and 2 are returned.
    ASSERT_EQ(parity_trace_get(out, 2), 2);
    EXPECT_EQ(out[0].pc, 1u);
    EXPECT_EQ(parity_trace_get(nullptr, 10), 0);
    EXPECT_EQ(parity_trace_get(out, 0), 0);
}

TEST_F(ParityTrace, ReadsOfWatchedWordsGoToTheReadRing)
{
    // The second address is the one hit, so the value read must land in slot 1 while slot 0 stays
    // empty.
    const u32 watch[] = {0, 0x80020010u};
    parity_trace_config(0, 0, 136, 0, watch, 2);
    parity_trace_arm(1);
    parity_trace_note_read(0x80020008u, 1, 0x80040000u); // ends before the word
    // A read counts as four bytes wide: 0x8002000E to 0x80020011 reaches into the word at
    // 0x80020010, though it starts before it.
    parity_trace_note_read(0x8002000Eu, 0xBEEFu, 0x80040004u);
    ASSERT_EQ(parity_trace_reads_total(), 1u);
    ParityRecord r = {};
    ASSERT_EQ(parity_trace_reads_get(&r, 1), 1);
    EXPECT_EQ(r.pc, 0x80040004u);
    // In the read ring epc_word holds the address that was read, not a word of the thread record.
    EXPECT_EQ(r.epc_word, 0x8002000Eu);
    EXPECT_EQ(r.value, 0xBEEFu);
    EXPECT_EQ(r.watch_value[1], 0xBEEFu);
    EXPECT_EQ(r.watch_value[0], 0u);
    EXPECT_EQ(r.kind, 0u);
    parity_trace_config(0, 0, 136, 0, watch, 2);
    EXPECT_EQ(parity_trace_reads_total(), 0u) << "a new configuration restarts the read ring";
}

TEST_F(ParityTrace, ADispatchRecordsADispatchEventThroughTheCpuBus)
{
    run_thread(kThreadA);
    parity_trace_arm(1);
    CPUState cpu = {};
    // The event's memory reads go through this callback, so the thread must be found by way of the
    // CPU's own bus.
    cpu.read_word = bus_word;
    // Registers 29 and 31 are the stack pointer and the return address by MIPS convention.
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010008u;
    fntrace_record(&cpu, 0x80020000u);
    const std::vector<ParityRecord> got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, static_cast<u32>(PARITY_KIND_DISPATCH));
    EXPECT_EQ(got[0].pc, 0x80020000u);
    EXPECT_EQ(got[0].value, 0x80020000u);
    EXPECT_EQ(got[0].ra, 0x80010008u);
    EXPECT_EQ(got[0].current_thread, kThreadA);
    // The call also went through the function trace's own rings, which TearDown does not empty.
    fntrace_rings_reset();
}

TEST_F(ParityTrace, KindNames)
{
    EXPECT_STREQ(parity_kind_str(0), "dispatch");
    EXPECT_STREQ(parity_kind_str(1), "changethread");
    EXPECT_STREQ(parity_kind_str(5), "restore");
    EXPECT_STREQ(parity_kind_str(7), "?");
}

TEST_F(ParityTrace, TheDeviceTraceRecordsWhenArmedAndKeepsCounting)
{
    // Not armed yet, so this note must leave the total at 0.
    device_trace_note(2, 1);
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    // The loop makes one note more than the ring holds, so number 0 is overwritten while the total
    // keeps counting.
    for (u32 i = 0; i <= DEVICE_TRACE_RING_ENTRIES; ++i) device_trace_note(i % 11, i);
    EXPECT_EQ(device_trace_total(), DEVICE_TRACE_RING_ENTRIES + 1ull);
    // Larger than the ring, so that the returned count is limited by the ring and not by the
    // buffer.
    std::vector<DeviceTraceRecord> out(DEVICE_TRACE_RING_ENTRIES + 2);
    ASSERT_EQ(device_trace_get(out.data(), static_cast<int>(out.size())), static_cast<int>(DEVICE_TRACE_RING_ENTRIES));
    // The oldest survivor is note 1: sequence 1, value 1, source 1 % 11 = 1.
    EXPECT_EQ(out[0].seq, 1u);
    EXPECT_EQ(out[0].value, 1u);
    EXPECT_EQ(out[0].source, 1u);
    EXPECT_EQ(out[DEVICE_TRACE_RING_ENTRIES - 1].seq, DEVICE_TRACE_RING_ENTRIES + 0ull);
    // A buffer of one gets the newest note, whose value is the loop's last i.
    ASSERT_EQ(device_trace_get(out.data(), 1), 1);
    EXPECT_EQ(out[0].value, DEVICE_TRACE_RING_ENTRIES);
    device_trace_reset();
    EXPECT_EQ(device_trace_total(), 0u);
    EXPECT_EQ(device_trace_get(out.data(), 4), 0);
    EXPECT_TRUE(device_trace_is_armed()) << "a reset does not disarm";
    EXPECT_STREQ(device_source_str(0), "vblank");
    EXPECT_STREQ(device_source_str(2), "cdrom");
    EXPECT_STREQ(device_source_str(10), "pio");
    // Sources run from 0 to 10, so 11 is the first without a name.
    EXPECT_STREQ(device_source_str(11), "?");
}

} // namespace
