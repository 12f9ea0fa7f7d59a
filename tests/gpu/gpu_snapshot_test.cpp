// The GPU save-state section: its size by configuration, the byte layout of the register core,
// the checks (nested parts included) that run before anything is stored, the present-helper mask,
// the co-simulation dump and the render-pass checkpoint.
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_widescreen.h"
#include "recording_backend.h"
#include "source_test_util.h"
#include "tools/gpu_script_support/script.h"

namespace {

using Bytes = std::vector<u8>;

// The size depends on which parts are switched on, so it is asked for on every call; a buffer
// sized under another configuration would not fit.
Bytes section(void)
{
    Bytes b(gpu_snapshot_bytes());
    gpu_snapshot_write(b.data());
    return b;
}

// Stores the low byte first, one byte at a time, so the offset needs no alignment; the polyline
// case below writes at 226.
void put32(Bytes &b, size_t at, u32 v)
{
    for (int k = 0; k < 4; k++) b[at + k] = (u8)(v >> (8 * k));
}

void put16(Bytes &b, size_t at, u16 v)
{
    b[at] = (u8)v;
    b[at + 1] = (u8)(v >> 8);
}

// Takes the section by value, so the caller's base stays intact and can be patched again for the
// next case.
Bytes patched32(Bytes b, size_t at, u32 v)
{
    put32(b, at, v);
    return b;
}

// A failed ASSERT returns from this helper only, not from the calling test, and needs a void
// function to do so.
void run_script(const char *name)
{
    std::vector<gpu_script::Command> commands;
    std::string error;
    ASSERT_TRUE(gpu_script::read_script(std::string(GPU_SNAPSHOT_SCRIPTS_DIR) + "/" + name, &commands, &error))
        << error;
    gpu_script::run(commands);
}

class GpuSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { source_power_on(false, 0); }
    void TearDown() override { source_power_off(); }
};

// Every reference part on: FIFO model, service, reference raster.
class GpuSnapshotModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model is powered on before the service and the raster profile are added to it;
        // TearDown switches the profile off before the power.
        source_power_on(true, 1000);
        source_service_on(1000);
        source_raster_profile(true);
    }
    void TearDown() override
    {
        source_raster_profile(false);
        source_power_off();
    }
};

// ---- size ----

TEST_F(GpuSnapshotTest, CoreAloneIs296Bytes)
{
    EXPECT_EQ(gpu_snapshot_bytes(), 296u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 296u);
}

TEST_F(GpuSnapshotModelTest, EveryPartAddsItsSize)
{
    // The parts follow the core in this order: queue 236, service 552, texture cache 4624, raster
    // 92, for 5800 bytes in all.
    EXPECT_EQ(gpu_snapshot_bytes(), 296u + 236u + 552u + 4624u + 92u);
    // Stopping the reference removes the service and the texture cache together, leaving 296 + 236
    // + 92 = 624 bytes.
    gpu_script::stop_reference();
    EXPECT_EQ(gpu_snapshot_bytes(), 296u + 236u + 92u);
    source_raster_profile(false);
    EXPECT_EQ(gpu_snapshot_bytes(), 296u + 236u);
}

// ---- the core, byte for byte ----

TEST_F(GpuSnapshotTest, CoreAfterAScriptedStateMatchesItsLayout)
{
    run_script("core_state.gpu");
    // Starts as zeros, so every byte not listed below is required to be zero in the section too.
    Bytes expected(296, 0);
    // The script stops inside a 3x2 upload to (10, 20): 0x0014000A and 0x00020003 are its position
    // and size words, and the 2 at offset 256 is the number of data words left out of three.
    // 0xFFFFFFFD is the draw offset -3.
    const struct {
        size_t at;
        u32 value;
    } words[] = {{0, 5},          {4, 1},          {8, 2},          {12, 1},         {16, 1},
                 {28, 0x12345},   {32, 1},         {48, 16},        {52, 8},         {56, 300},
                 {60, 200},       {64, 0xFFFFFFFDu}, {68, 7},       {72, 1},         {104, 2},
                 {112, 100},      {116, 50},       {120, 0x260},    {124, 0xC60},    {128, 0x10},
                 {132, 0x100},    {136, 0x2010},   {140, 2},        {144, 0xA0000000u},
                 {148, 0x0014000A}, {152, 0x00020003}, {208, 3},    {212, 3},        {216, 0x1F801810},
                 {220, 0x1F801810}, {256, 2},      {280, 0x200},    {284, 240},      {292, 0x2010}};
    for (const auto &w : words) put32(expected, w.at, w.value);
    // Position 10,20 and size 3x2, then the progress: column 2, row 0, because the one data word
    // received filled two pixels.
    const u16 write_rect[6] = {10, 20, 3, 2, 2, 0};
    for (int i = 0; i < 6; i++) put16(expected, 244 + 2 * i, write_rect[i]);
    std::memcpy(&expected[288], "GPR1", 4);
    EXPECT_EQ(section(), expected);
    Bytes cosim(gpu_cosim_snapshot_bytes());
    gpu_cosim_snapshot_write(cosim.data());
    EXPECT_EQ(cosim, expected);
}

TEST_F(GpuSnapshotTest, WriteReadWriteGivesTheSameBytes)
{
    run_script("core_state.gpu");
    const Bytes first = section();
    gpu_init();
    // Proves that gpu_init really changed the state, so the equality at the end can only come from
    // the read.
    ASSERT_NE(section(), first);
    ASSERT_EQ(gpu_snapshot_read(first.data(), (u32)first.size()), 1);
    EXPECT_EQ(section(), first);
}

TEST_F(GpuSnapshotTest, TransferSavedMidwayCompletesAfterTheLoad)
{
    run_script("core_state.gpu");
    const u32 status = gpu_read_gpustat();
    GpuDisplayInfo info_before;
    gpu_get_display_info(&info_before);
    const Bytes saved = section();
    std::vector<u16> vram(gpu_get_vram(), gpu_get_vram() + 1024 * 512);

    gpu_init();
    std::memcpy(gpu_get_vram(), vram.data(), vram.size() * 2); // VRAM is a section of its own
    ASSERT_EQ(gpu_snapshot_read(saved.data(), (u32)saved.size()), 1);
    EXPECT_EQ(gpu_read_gpustat(), status);
    GpuDisplayInfo info_after;
    gpu_get_display_info(&info_after);
    EXPECT_EQ(std::memcmp(&info_before, &info_after, sizeof info_after), 0);

    // The first word ends row 20 with 0x7C00 and starts row 21 with 0x0001; the second supplies
    // 0x421F and 0x0000. With bit 15 added these become 0xFC00, 0x8001, 0xC21F and 0x8000.
    gpu_write_gp0(0x00017C00u);
    gpu_write_gp0(0x0000421Fu);
    const u16 *v = gpu_get_vram();
    // Mask setting is on: every pixel of the transfer carries bit 15.
    EXPECT_EQ(v[20 * 1024 + 10], 0x801F);
    EXPECT_EQ(v[20 * 1024 + 11], 0xFFFF);
    EXPECT_EQ(v[20 * 1024 + 12], 0xFC00);
    EXPECT_EQ(v[21 * 1024 + 10], 0x8001);
    EXPECT_EQ(v[21 * 1024 + 11], 0xC21F);
    EXPECT_EQ(v[21 * 1024 + 12], 0x8000);
    // One pixel right of the three-wide rectangle: the restored width must keep the upload from
    // running on.
    EXPECT_EQ(v[21 * 1024 + 13], 0);
    // Ready for commands again, so the restored count of words left reached zero exactly here.
    EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 1u << 26);
}

// ---- refusals ----

TEST_F(GpuSnapshotTest, SectionWithoutItsTagIsRefused)
{
    const Bytes good = section();
    Bytes bad = good;
    // Offset 291 is the last byte of the tag GPR1; everything else in the section stays valid.
    bad[291] = '2';
    EXPECT_EQ(gpu_snapshot_validate(bad.data(), (u32)bad.size()), 0);
    EXPECT_EQ(gpu_snapshot_read(bad.data(), (u32)bad.size()), 0);
    EXPECT_EQ(gpu_snapshot_validate(good.data(), (u32)good.size()), 1);
    EXPECT_EQ(gpu_snapshot_validate(nullptr, 296), 0);
}

TEST(GpuSnapshotConfig, SectionsOfAnotherTimingModelAreRefusedBySize)
{
    source_power_on(true, 1000);
    const Bytes with_model = section();
    source_power_on(false, 0);
    const Bytes without_model = section();
    // The section with the model has 296 + 236 = 532 bytes, while this configuration expects 296.
    // The reverse case fails the same way, and the last read shows that the section loads once its
    // own configuration is back.
    EXPECT_EQ(gpu_snapshot_read(with_model.data(), (u32)with_model.size()), 0);
    source_power_on(true, 1000);
    EXPECT_EQ(gpu_snapshot_read(without_model.data(), (u32)without_model.size()), 0);
    EXPECT_EQ(gpu_snapshot_read(with_model.data(), (u32)with_model.size()), 1);
    source_power_off();
}

TEST_F(GpuSnapshotTest, PresentWordEncodings)
{
    const struct {
        // The low bits hold the count, 0x100 is the skip flag, and 0x200 marks a word in which
        // that flag is meaningful. Without 0x200 a nonzero hold implies a skip, so 0x002 gives 2
        // and 1 whereas 0x202 gives 2 and 0.
        u32 word;
        u32 hold, skip;
    } cases[] = {{0x302, 2, 1}, {0x202, 2, 0}, {0x002, 2, 1}, {0x000, 0, 0}, {0x100, 0, 1}};
    const Bytes base = section();
    for (const auto &c : cases) {
        const Bytes b = patched32(base, 280, c.word);
        ASSERT_EQ(gpu_snapshot_read(b.data(), (u32)b.size()), 1) << c.word;
        EXPECT_EQ(s_d24_present_hold, c.hold) << c.word;
        EXPECT_EQ(s_d24_present_skip, c.skip) << c.word;
    }
}

TEST_F(GpuSnapshotModelTest, OlderPresentWordIsRefusedUnderTheModels)
{
    const Bytes base = section();
    // With the models on, the 0x200 mark is required, and a hold may not exceed 3: 0x204 is
    // refused and 0x303 accepted.
    EXPECT_EQ(gpu_snapshot_validate(patched32(base, 280, 0x002).data(), (u32)base.size()), 0);
    EXPECT_EQ(gpu_snapshot_validate(patched32(base, 280, 0x204).data(), (u32)base.size()), 0);
    EXPECT_EQ(gpu_snapshot_validate(patched32(base, 280, 0x303).data(), (u32)base.size()), 1);
}

// Core fields out of range; with the models on, and (the checks always run) with them off.
const struct {
    const char *what;
    // Byte offset in the core. Most values lie one step outside their range, such as 512 for a Y
    // limited to 511 or -1025 for an offset that reaches down to -1024.
    size_t at;
    u32 value;
} kBadCore[] = {
    {"gathering with one word needed", 140, 1},
    {"polyline x 2048", 226, 2048},
    {"gathering past the buffer", 140, 1},
    {"texpage x 16", 0, 16},
    {"draw offset -1025", 64, (u32)-1025},
    {"display area y 512", 116, 512},
    {"gp0 state 5", 140, 5},
};

// Rows 0 and 2 of the table patch the same word and differ only in what is added here, so their
// positions in the table matter.
Bytes with_bad_core(Bytes b, int i)
{
    put32(b, kBadCore[i].at, kBadCore[i].value);
    // Offset 208 counts the words gathered and 212 the words needed. A command that needs one word
    // is complete on arrival and can never be waiting.
    if (i == 0) put32(b, 212, 1), put32(b, 208, 1);
    // The command buffer runs from offset 144 to 208, which is 16 words, so a count of 40 would
    // index far beyond it.
    if (i == 2) put32(b, 212, 16), put32(b, 208, 40);
    return b;
}

TEST_F(GpuSnapshotModelTest, CoreFieldsOutOfRangeAreRefused)
{
    const Bytes base = section();
    for (int i = 0; i < (int)(sizeof kBadCore / sizeof kBadCore[0]); i++) {
        const Bytes b = with_bad_core(base, i);
        EXPECT_EQ(gpu_snapshot_read(b.data(), (u32)b.size()), 0) << kBadCore[i].what;
    }
    // The range is not symmetric: -2048 is allowed although 2048 is refused above.
    EXPECT_EQ(gpu_snapshot_validate(patched32(base, 226, (u32)-2048).data(), (u32)base.size()), 1);
    // None of the refused reads may have stored anything, not even the fields that were in range.
    EXPECT_EQ(section(), base);
}

TEST_F(GpuSnapshotTest, RangeChecksRunWithoutTheModelsToo)
{
    const Bytes base = section();
    for (int i = 0; i < (int)(sizeof kBadCore / sizeof kBadCore[0]); i++) {
        const Bytes b = with_bad_core(base, i);
        EXPECT_EQ(gpu_snapshot_read(b.data(), (u32)b.size()), 0) << kBadCore[i].what;
    }
    // An open transfer whose rectangle is empty or whose position lies outside it.
    Bytes open = patched32(base, 140, 2);
    // One word is still due but the rectangle is 0x0, so there would be nowhere to put it.
    put32(open, 256, 1);
    EXPECT_EQ(gpu_snapshot_validate(open.data(), (u32)open.size()), 0);
    put16(open, 248, 4);
    put16(open, 250, 4);
    EXPECT_EQ(gpu_snapshot_validate(open.data(), (u32)open.size()), 1);
    // In a rectangle four wide the columns are 0 to 3, so column 4 already lies outside.
    put16(open, 252, 4);
    EXPECT_EQ(gpu_snapshot_validate(open.data(), (u32)open.size()), 0);
    // A command being gathered takes exactly the words its opcode needs: a flat triangle (0x20)
    // four; a polyline (0x5A) is never gathered, so a state holding one is forged.
    Bytes gathering = patched32(base, 140, 1);
    put32(gathering, 208, 1);
    // A flat triangle is its command word plus three vertices. One word gathered of four is
    // accepted, while a need of three is refused although one is still less than three.
    put32(gathering, 212, 4);
    put32(gathering, 144, 0x20000000u);
    EXPECT_EQ(gpu_snapshot_validate(gathering.data(), (u32)gathering.size()), 1);
    put32(gathering, 212, 3);
    EXPECT_EQ(gpu_snapshot_validate(gathering.data(), (u32)gathering.size()), 0);
    put32(gathering, 144, 0x5A000000u);
    EXPECT_EQ(gpu_snapshot_validate(gathering.data(), (u32)gathering.size()), 0);
    EXPECT_EQ(section(), base);
}

TEST_F(GpuSnapshotModelTest, AFailingNestedPartRefusesTheWholeSectionAndChangesNothing)
{
    const Bytes current = section();
    // The core of this section differs from the current state, so a core stored before a nested
    // check failed would show up in the comparison below.
    const Bytes other = patched32(current, 0, 7); // texpage x 7: a valid, different state
    // The offsets work out to 296, 532, 1084 and 5708, and hold only while every part is switched
    // on, as this fixture arranges.
    const size_t queue = 296, service = queue + 236, texture = service + 552, raster = texture + 4624;
    const struct {
        const char *what;
        size_t at;
        u32 value;
    } cases[] = {{"queue tag", queue, 0}, {"queue count 17", queue + 200, 17},
                 {"queue budget 257", queue + 204, 257}, {"queue rank", queue + 136, 0x10000},
                 {"queue config", queue + 4, 1}, {"service tag", service, 0},
                 {"texture line valid 2", texture + 12, 2}, {"raster tag", raster, 0}};
    for (const auto &c : cases) {
        const Bytes b = patched32(other, c.at, c.value);
        EXPECT_EQ(gpu_snapshot_validate(b.data(), (u32)b.size()), 0) << c.what;
        EXPECT_EQ(gpu_snapshot_read(b.data(), (u32)b.size()), 0) << c.what;
        EXPECT_EQ(section(), current) << c.what;
    }
    // The section without a patch loads, so each refusal above came from its patched word and not
    // from the changed texpage.
    ASSERT_EQ(gpu_snapshot_read(other.data(), (u32)other.size()), 1);
    EXPECT_EQ(texpage_x, 7u);
}

TEST_F(GpuSnapshotModelTest, QueueAndCacheComeBackWithTheSection)
{
    // Negative values are chosen on purpose: they come back only if the signed fields keep their
    // sign through the bytes.
    gpu_queue.budget = -40;
    gpu_queue.count = 1;
    gpu_queue.words[0] = 0xE1000003u;
    gpu_walk_quad_pending = 1;
    gpu_walk_quad_floor = -7;
    gpu_queue_quad_second = 33;
    const Bytes saved = section();
    // Powers on afresh to wipe the values set above. All three parts have to be switched on again,
    // or the sizes would differ and the read would be refused.
    source_power_on(true, 1000);
    source_service_on(1000);
    source_raster_profile(true);
    ASSERT_EQ(gpu_snapshot_read(saved.data(), (u32)saved.size()), 1);
    EXPECT_EQ(gpu_queue.budget, -40);
    EXPECT_EQ(gpu_queue.count, 1u);
    EXPECT_EQ(gpu_queue.words[0], 0xE1000003u);
    EXPECT_EQ(gpu_walk_quad_floor, -7);
    EXPECT_EQ(gpu_queue_quad_second, 33);
    EXPECT_EQ(section(), saved);
}

// ---- present-helper mask ----

TEST_F(GpuSnapshotTest, MaskZeroesOnlyThePresentHelpers)
{
    Bytes a = section();
    Bytes b = a;
    // The present helpers are the three words at 276, 280 and 284, directly before the tag at 288.
    put32(b, 276, 640);
    put32(b, 280, 0x303);
    put32(b, 284, 480);
    ASSERT_NE(a, b);
    gpu_snapshot_mask_present_helpers(a.data(), (u32)a.size());
    gpu_snapshot_mask_present_helpers(b.data(), (u32)b.size());
    EXPECT_EQ(a, b);
    for (size_t i = 276; i < 288; i++) EXPECT_EQ(a[i], 0) << i;
    EXPECT_EQ(std::memcmp(&a[288], "GPR1", 4), 0);
    // One byte shorter than the core: the mask leaves such a buffer untouched instead of clearing
    // part of it.
    Bytes short_one(295, 0xAA);
    gpu_snapshot_mask_present_helpers(short_one.data(), 295);
    EXPECT_EQ(short_one, Bytes(295, 0xAA));
    gpu_snapshot_mask_present_helpers(nullptr, 296);
}

// ---- co-simulation dump ----

TEST_F(GpuSnapshotTest, DumpIsCutAtTheBufferAndAlwaysTerminated)
{
    char small[16];
    std::memset(small, 'x', sizeof small);
    gpu_cosim_dump(small, 16);
    // Fifteen characters and the terminator fill the sixteen bytes, so the cut may fall inside a
    // name.
    EXPECT_STREQ(small, " texpage_x 0 te");
    char untouched[4] = {'a', 'b', 'c', 'd'};
    // A size of 0 leaves no room even for a terminator, so nothing is written; a size of 1 below
    // yields just the terminator.
    gpu_cosim_dump(untouched, 0);
    gpu_cosim_dump(nullptr, 16);
    EXPECT_EQ(untouched[0], 'a');
    char one[1] = {'z'};
    gpu_cosim_dump(one, 1);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(GpuSnapshotTest, DumpListsTheRegistersInHex)
{
    run_script("core_state.gpu");
    char text[4096];
    gpu_cosim_dump(text, sizeof text);
    const std::string s = text;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(s.rfind(" texpage_x 5 texpage_y 1 semi_transparency 2", 0), 0u) << s;
    // Negative registers appear as their 32-bit pattern, so -3 prints as fffffffd.
    EXPECT_NE(s.find(" draw_offset_x fffffffd draw_offset_y 7 "), std::string::npos);
    EXPECT_NE(s.find(" gpuread_latch 2010 gpuread_data_last 2010 gp0_state 2 gp0_cmd_buf0 a0000000 "
                     "gp0_cmd_buf1 0014000a"),
              std::string::npos);
    EXPECT_NE(s.find(" vram_write_w 3 "), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 17), " vram_read_row 0\n");
}

// ---- render-pass checkpoint ----

TEST_F(GpuSnapshotTest, CheckpointRestoresOnceAndTellsTheRenderer)
{
    run_script("core_state.gpu");
    // The checkpoint also carries these widescreen values, which is why they are checked
    // separately from the section bytes after the restore.
    ws_gte_frame = 12;
    ws_ui_prepass_count = 2;
    ws_ui_prepass[1].key = 0xABCD;
    const Bytes saved = section();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);

    g_test_gl_table = &g_recording_backend;
    gr_set_backend(GR_OPENGL);
    gr_init(gpu_get_vram()); // the recording renderer's own image, whatever ran before
    gpu_write_gp0(0x00017C00u);
    gpu_write_gp0(0x0000421Fu); // the transfer completes during the pass
    gpu_write_gp0(0xE1000000u);
    ws_gte_frame = 99;
    ws_ui_prepass[1].key = 0;
    // Drops the calls made by the pass itself, so the counts of one below cover only what the
    // restore sends to the renderer.
    clear_recorded_calls();
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(section(), saved);
    EXPECT_EQ(ws_gte_frame, 12);
    EXPECT_EQ(ws_ui_prepass[1].key, 0xABCDu);
    // The restore has to repeat these settings to the renderer, whose own copies still hold what
    // the pass left; each must arrive once, with the values from the script.
    const std::vector<std::pair<std::string, std::vector<long long>>> expected = {
        {"set_texture_window", {0x12345}},
        {"set_draw_area", {16, 8, 300, 200}},
        {"set_draw_offset", {-3, 7}},
        {"set_mask_bits", {1, 0}},
        {"set_dither", {1}}};
    for (const auto &e : expected) {
        const auto calls = recorded(e.first);
        ASSERT_EQ(calls.size(), 1u) << e.first;
        EXPECT_EQ(calls[0].args, e.second) << e.first;
    }

    // A marker value that a second restore would overwrite with the saved 5.
    texpage_x = 9;
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(texpage_x, 9u); // consumed: the second restore does nothing
    // The backend choice is global, so software rendering is selected again before the next test.
    gr_set_backend(GR_SOFTWARE);
}

TEST_F(GpuSnapshotTest, StateHashIsFnvOfTheCoreAndThePollCount)
{
    run_script("core_state.gpu");
    gpu_read_gpustat();
    gpu_read_gpustat();
    const Bytes core = section();
    u64 h = 0x14650FB0739D0383ull;
    // Each byte is mixed in by XOR before the multiplication, the FNV-1a order; swapping the two
    // steps would give a different hash.
    for (u8 b : core) h = (h ^ b) * 0x100000001B3ull;
    // The poll count goes in last and as one whole value, not byte by byte, so one more status
    // read is enough to change the hash.
    h = (h ^ gpustat_poll_count) * 0x100000001B3ull;
    EXPECT_EQ(gpu_pass_state_hash(), h);
    gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), h);
}

TEST(GpuSnapshotCheckpoint, NoCheckpointWhileTheSectionIsLarge)
{
    source_power_on(true, 1000);
    // Queue and core together take 532 bytes, above the 512 at which no checkpoint is kept; saving
    // then returns 0 and the state hash is 0 as well.
    EXPECT_GT(gpu_snapshot_bytes(), 512u);
    EXPECT_EQ(gpu_pass_checkpoint_save(), 0);
    EXPECT_EQ(gpu_pass_state_hash(), 0u);
    source_power_off();
}

} // namespace
