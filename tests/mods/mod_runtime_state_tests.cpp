// The runtime's state record and its shared facilities: the named counters, main-executable writes
// applied to guest memory, the thread's progress function and the live option key.
#include <string>
#include <vector>

#include "core/text_source_guard.h"
#include "tests/mods/runtime_fixture.h"

namespace {

using namespace runtime_test;

using ModRuntimeState = ModRuntime;

// The columns hold eight entries more than PSX_MOD_COUNTER_ROWS, so a read with a larger capacity
// stays in bounds and a write past the rows in use shows up as a non-null name. The overflow
// starts at 99 so that an expected 0 proves the snapshot wrote it.
struct CounterRows {
    std::vector<const char *> names = std::vector<const char *>(PSX_MOD_COUNTER_ROWS + 8, nullptr);
    std::vector<u64> values = std::vector<u64>(PSX_MOD_COUNTER_ROWS + 8, 0);
    std::vector<u64> stamps = std::vector<u64>(PSX_MOD_COUNTER_ROWS + 8, 0);
    u64 overflow = 99;
    u32 in_use = 0;

    void read(int capacity) { in_use = psx_mod_counters_snapshot(names.data(), values.data(), stamps.data(), capacity, &overflow); }
};

TEST_F(ModRuntimeState, TheHundredAndTwentyNinthNameOnlyRaisesTheOverflow)
{
    // A row keeps the pointer it was first given, so the strings are static to outlive the test
    // body. They are also all built before the first c_str() is taken, because a growing vector
    // moves its strings and short ones change address.
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < PSX_MOD_COUNTER_ROWS + 1; ++i)
        names.push_back("counter." + std::to_string(i));
    for (int i = 0; i < PSX_MOD_COUNTER_ROWS; ++i)
        psx_mod_counter_add(names[i].c_str(), 1);
    // The table is full by now, so this name gets no row. The overflow sums the amounts and not
    // the calls: 7 + 5 = 12.
    psx_mod_counter_add(names[PSX_MOD_COUNTER_ROWS].c_str(), 7);
    psx_mod_counter_add(names[PSX_MOD_COUNTER_ROWS].c_str(), 5);
    // An existing name still counts, found by its text through another pointer.
    const std::string same_text = names[3];
    psx_mod_counter_add(same_text.c_str(), 10);

    CounterRows rows;
    rows.read(PSX_MOD_COUNTER_ROWS + 8);
    EXPECT_EQ(rows.in_use, 128u);
    EXPECT_EQ(rows.overflow, 12u);
    EXPECT_EQ(rows.names[3], names[3].c_str()) << "the first pointer stays the row's name";
    EXPECT_EQ(rows.values[3], 11u);
    EXPECT_EQ(rows.values[127], 1u);
    EXPECT_EQ(rows.names[128], nullptr) << "nothing beyond the rows in use is written";
}

TEST_F(ModRuntimeState, ASnapshotCopiesAtMostItsCapacityAndStampsRowsWithTheVBlank)
{
    // A null or empty name takes no row and adds nothing to the overflow, which is why the
    // snapshot below finds two rows and an overflow of 0.
    psx_mod_counter_add(nullptr, 5);
    psx_mod_counter_add("", 5);
    psx_mod_counter_add("a", 1);
    // Row "a" is touched again at 41, after "b" at 40. It ends with the value 1 + 3 = 4 and the
    // later stamp, while keeping its place as row 0.
    g_mod_vblanks = 40;
    psx_mod_counter_add("b", 2);
    g_mod_vblanks = 41;
    psx_mod_counter_add("a", 3);

    CounterRows rows;
    // A capacity of zero copies no row but still reports the rows in use and the overflow.
    rows.read(0);
    EXPECT_EQ(rows.in_use, 2u);
    EXPECT_EQ(rows.names[0], nullptr);
    EXPECT_EQ(rows.overflow, 0u);
    // A negative capacity must count as zero; taken as unsigned it would be a huge row count.
    rows.read(-3);
    EXPECT_EQ(rows.in_use, 2u);
    EXPECT_EQ(rows.names[0], nullptr);
    // The return value stays 2 although one row is copied, so a caller can tell that its arrays
    // were too short.
    rows.read(1);
    EXPECT_EQ(rows.in_use, 2u);
    EXPECT_STREQ(rows.names[0], "a");
    EXPECT_EQ(rows.values[0], 4u);
    EXPECT_EQ(rows.stamps[0], 41u);
    EXPECT_EQ(rows.names[1], nullptr);
    rows.read(2);
    EXPECT_STREQ(rows.names[1], "b");
    EXPECT_EQ(rows.stamps[1], 40u);
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr), 2u);
}

// Guest bytes at 0x80030000.. before a write: 00 11 22 33 44 55 66 77.
class MainWrites : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        boot_memory(cpu_);
        // Byte i holds i * 0x11, so each value names its own position: 0x33 sits at offset 3.
        for (u32 i = 0; i < 8; ++i)
            psx_host_write_byte(kBase + i, i * 0x11u);
    }

    std::vector<u8> guest_bytes()
    {
        std::vector<u8> bytes;
        for (u32 i = 0; i < 8; ++i)
            bytes.push_back(static_cast<u8>(psx_read_byte(kBase + i)));
        return bytes;
    }

    static constexpr u32 kBase = 0x80030000u;
    CPUState cpu_;
};

TEST_F(MainWrites, ASparseWriteAppliesOnlyItsFieldsBytes)
{
    ModResolution::Write write;
    write.offset = kBase;
    write.expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Field offsets count from the write's own offset. The first field covers bytes 1 and 2, the
    // second byte 6, and the bytes between them keep their old values.
    write.fields = {{1, {0xA1, 0xA2}}, {6, {0xB6}}};
    apply_main_write(write);
    EXPECT_EQ(guest_bytes(), (std::vector<u8>{0x00, 0xA1, 0xA2, 0x33, 0x44, 0x55, 0xB6, 0x77}));
}

TEST_F(MainWrites, APlainWriteReplacesItsWholeRangeAndMarksItAsChangedCode)
{
    // Writes through the uncached alias land on the same bytes.
    ModResolution::Write write;
    // 0xA0030002 and 0x80030002 name the same physical address, 0x00030002, so bytes 2 to 4 of the
    // range change.
    write.offset = 0xA0030002u;
    write.expected = {0x22, 0x33, 0x44};
    write.replacement = {0xC2, 0xC3, 0xC4};
    dirty_ram_clear_image_baseline();
    // The neighbouring page is compared with its state before the write, so the test does not
    // depend on it having started unmarked.
    const int dirty_before = dirty_ram_is_dirty(0x00031000u);
    apply_main_write(write);
    EXPECT_EQ(guest_bytes(), (std::vector<u8>{0x00, 0x11, 0xC2, 0xC3, 0xC4, 0x55, 0x66, 0x77}));
    EXPECT_TRUE(dirty_ram_is_dirty(0x00030000u));
    EXPECT_EQ(dirty_ram_is_dirty(0x00031000u), dirty_before) << "only the written page";
}

TEST_F(ModRuntimeState, PreparationAsksTheThreadsProgressFunction)
{
    std::string error = "untouched";
    EXPECT_TRUE(preparation_continues(-1.0f, "Checking selected content", &error));
    // An empty function behind the pointer counts like no function at all: preparation goes on and
    // the error is left as it was.
    const ModProgressFunction empty;
    current_progress_fn = &empty;
    EXPECT_TRUE(preparation_continues(0.5f, "half", &error));

    std::vector<std::string> seen;
    bool answer = true;
    const ModProgressFunction asking = [&](float fraction, const std::string &message) {
        seen.push_back(std::to_string(fraction) + " " + message);
        return answer;
    };
    current_progress_fn = &asking;
    EXPECT_TRUE(preparation_continues(1.0f, "Content ready", &error));
    EXPECT_EQ(error, "untouched");
    answer = false;
    // A refusal must also work when the caller passes no place for the error text.
    EXPECT_FALSE(preparation_continues(-1.0f, "Checking selected content", nullptr));
    EXPECT_FALSE(preparation_continues(0.25f, "quarter", &error));
    EXPECT_EQ(error, "Preparation canceled.");
    EXPECT_EQ(seen, (std::vector<std::string>{"1.000000 Content ready", "-1.000000 Checking selected content",
                                              "0.250000 quarter"}));
    // The pointer refers to a local of this test, so it has to be cleared before that local goes
    // out of scope.
    current_progress_fn = nullptr;
}

TEST_F(ModRuntimeState, LiveOptionKeysSeparateTheirPartsWithUnitSeparators)
{
    EXPECT_EQ(live_option_key("pack", "hud", "scale"), std::string("pack\x1Fhud\x1Fscale"));
    // Empty parts still leave both separators, so a key shows which part was empty.
    EXPECT_EQ(live_option_key("", "", ""), std::string("\x1F\x1F"));
}

TEST_F(ModRuntimeState, AccessorsReadTheRecordAndTheNetplayFlags)
{
    state().plan.fingerprint = "f00d";
    state().manager.root = "/mods";
    state().effective_disc_path = "/mods/cache/x.bin";
    EXPECT_EQ(mod_runtime_fingerprint(), "f00d");
    EXPECT_EQ(mod_runtime_root(), "/mods");
    EXPECT_EQ(mod_runtime_effective_disc_path(), "/mods/cache/x.bin");
    mod_runtime_set_netplay_content_negotiation(true);
    EXPECT_TRUE(mod_runtime_netplay_content_negotiation());
    mod_runtime_set_netplay_content_negotiation(false);
    EXPECT_FALSE(mod_runtime_netplay_content_negotiation());
    mod_runtime_set_netplay_lobby_view(true);
    EXPECT_TRUE(mod_runtime_netplay_lobby_view());
    mod_runtime_set_netplay_lobby_view(false);
    reset_runtime_state();
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    EXPECT_FALSE(state().initialized);
}

} // namespace
