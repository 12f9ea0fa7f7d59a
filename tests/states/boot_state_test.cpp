// The whole-machine state blob: its byte layout (worked out by hand from the format), round trips
// through every writer, the header check, and the loader's refusals, which must leave the machine
// exactly as it was.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "blob_machine.h"
#include "core/text_source_guard.h"
#include "exec/fntrace.h"
#include "gpu/gpu_render.h"
#include "states/source_gpu_runtime.h"

using namespace blobtest;

namespace {

// The files beside path whose names start with path's name and a dot: a save's temporaries.
int temporaries_beside(const std::string &path)
{
    const std::filesystem::path target(path);
    // The added dot leaves the target itself out: "a.pst" does not start with "a.pst.", but
    // "a.pst.123" does. The path must have a directory part, since that directory is what gets
    // listed; the callers build theirs on the current directory.
    const std::string prefix = target.filename().string() + ".";
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(target.parent_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    return count;
}

// Starts each test with a booted machine whose memory, registers and devices hold known patterns.
// The machine is global state and only the CPU record belongs to the fixture, so a test usually
// captures a blob, disturbs or reboots the machine, loads, and captures again to compare. What a
// test switches on outside the CPU record has to be undone in TearDown or by the next
// boot_machine.
class BootStateTest : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override
    {
        boot_machine();
        // The record is cleared before memory_wire_cpu, because clearing it afterwards would wipe
        // the bus pointers just set. The machine is booted first so that the wiring finds its
        // memory in place.
        std::memset(&cpu, 0, sizeof cpu);
        memory_wire_cpu(&cpu);
        fill_machine();
    }
    void TearDown() override
    {
        // These switches and the environment variable belong to the process and would reach the
        // next test. The RAM size is first requested and then applied, and the dirty-tracking
        // switches are reset after the variable is gone, so that its value does not linger in
        // them.
        g_source_gpu_runtime_on = 0;
        psx_mod_set_main_ram_8mb(0);
        psx_ram_apply_size_request();
        unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
        gpu_vram_dirty_reset_switches();
        fntrace_restore_game_started(0);
    }

    // A machine whose every carried part holds something recognisable.
    void fill_machine()
    {
        // The size is asked for instead of assumed. The byte pattern changes from each address to
        // the next, so data restored at a shifted position does not compare equal unless the shift
        // is a multiple of 256.
        u8 *ram = memory_get_ram_ptr();
        for (u32 i = 0; i < memory_get_ram_bytes(); ++i)
            ram[i] = static_cast<u8>(i * 13 + 5);
        u8 *pad = memory_get_scratchpad_ptr();
        for (u32 i = 0; i < PSX_SCRATCHPAD_BYTES; ++i)
            pad[i] = static_cast<u8>(i ^ 0x5A);
        std::vector<u16> vram(1024 * 512);
        for (size_t i = 0; i < vram.size(); ++i)
            vram[i] = static_cast<u16>(i * 3);
        gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
        for (int i = 0; i < 32; ++i) {
            // Register 0 stays zero, as on the MIPS processor. The others carry their own number:
            // r5 is 0x1000 * 5 + 7 = 0x5007, a value several tests look for after a load.
            cpu.gpr[i] = i ? 0x1000u * i + 7 : 0;
            cpu.cop0[i] = 0x200u + i;
            cpu.gte_data[i] = 0x300u + i;
            cpu.gte_ctrl[i] = 0x400u + i;
        }
        // Registers the GTE keeps in a form of their own: a leading count and FLAG's bits 12-31.
        cpu.gte_data[31] = 0x1Fu;
        cpu.gte_ctrl[31] = 0x0041F000u;
        cpu.pc = 0x80012340u;
        cpu.hi = 0xAAAA0001u;
        cpu.lo = 0xBBBB0002u;
        // The units are busy a divide's and the longest GTE command's cycles past the clock below.
        cpu.muldiv_ready_cycle = 0x123456789ull + 37;
        cpu.gte_ready_cycle = 0x123456789ull + 43;
        for (int i = 0; i < 33; ++i)
            cpu.load_absorb[i] = static_cast<u8>(i + 1);
        cpu.load_absorb_which = 3;
        cpu.load_fudge = 32;
        cpu.load_pending_reg = 9;
        cpu.load_pending_cycles = 0xC0FFEEu;
        cpu.pending_load_reg = 4;
        cpu.pending_load_value = 0xDEADBEEFu;
        cpu.pending_load_age = 1;
        // Setting the counter alone would leave the devices on the old clock, so the resync
        // follows at once.
        psx_cycle_count = 0x123456789ull;
        psx_cycles_resync_after_restore();
        i_stat = 0x5;
        i_mask = 0x7D;
        const u32 counts[3] = {0x1111, 0x2222, 0x3333}, modes[3] = {0x58, 0x159, 0x25A};
        const u32 targets[3] = {0xAAAA, 0xBBBB, 0xCCCC}, phases[3] = {1, 0, 1}, rems[3] = {3, 8, 6};
        timers_set_snapshot(counts, modes, targets, phases, rems);
        // One bit per 4 KiB page: 2 MiB is 512 pages, hence 16 words. The mix of single high,
        // single low and full words would expose a changed word or bit order.
        const u32 bitmap[16] = {0x1, 0x80000000u, 0, 0xF0F0F0F0u, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFFFFFFFFu};
        dirty_ram_set_bitmap_words(bitmap, 16);
        fntrace_restore_game_started(1);
    }

    int load(const std::vector<u8> &blob) { return boot_state_load_buffer(blob.data(), blob.size(), kBios, kEntry, &cpu); }
    // What every caller does after a load: the devices' clock follows the restored counter.
    int load_and_resync(const std::vector<u8> &blob)
    {
        // A load prints its timing or its refusal on stderr, and this helper swallows the text.
        // Tests that judge the message call load directly.
        testing::internal::CaptureStderr();
        const int ok = load(blob);
        testing::internal::GetCapturedStderr();
        psx_cycles_resync_after_restore();
        return ok;
    }
    // Names the first section of a that b lacks or holds with other contents, so a failed
    // comparison points to a device instead of to megabytes of bytes. Sections found only in b
    // show up as "count". The header and the order of sections are not compared, so callers also
    // compare the whole blobs.
    static std::string first_difference(const std::vector<u8> &a, const std::vector<u8> &b)
    {
        const ParsedBlob pa = parse(a), pb = parse(b);
        for (const Section &s : pa.sections) {
            const Section *t = pb.find(s.id);
            if (!t || t->data != s.data)
                return "section " + std::to_string(s.id);
        }
        return pa.sections.size() == pb.sections.size() ? "none" : "count";
    }
};

u32 word_at(const std::vector<u8> &v, size_t off) { return psx_le32_get(v.data() + off); }

// ---- Layout ----

TEST_F(BootStateTest, RawBlobHasTheHeaderAndSectionsOfTheFormat)
{
    // While a checkpoint is entered, a save must record the checkpoint's resume address. It is
    // given an address different from cpu.pc, so the check at offset 128 can tell which of them
    // was stored.
    dirty_ram_checkpoint_enter(0x80020000u, 0, 0, 0);
    const std::vector<u8> blob = raw_blob(cpu);
    dirty_ram_checkpoint_leave();
    ASSERT_FALSE(blob.empty());
    ASSERT_EQ(0, std::memcmp(blob.data(), "BXSP", 4));
    EXPECT_EQ(17u, word_at(blob, 4));
    EXPECT_EQ(kBios, word_at(blob, 8));
    EXPECT_EQ(kEntry, word_at(blob, 12));
    EXPECT_EQ(0x976CEF21u, word_at(blob, 16)) << "the code hash compiled overlays carry";
    EXPECT_EQ(37u, word_at(blob, 20));
    EXPECT_EQ(19u, word_at(blob, 24));
    EXPECT_EQ(22u, word_at(blob, 28));
    EXPECT_EQ(BOOT_STATE_BASE_TAG, word_at(blob, 32)); // no mod memory, 2 MiB, no snapshot layout

    const ParsedBlob p = parse(blob);
    // The sections have a fixed order that is not the order of their numbers. Adding or moving one
    // in the writer means changing this list and the count of 22 above.
    const std::vector<u32> order = {1, 2, 23, 24, 26, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 31};
    ASSERT_EQ(order.size(), p.sections.size());
    // The header is nine words, 36 bytes, and a section adds a 16-byte header to its payload. The
    // sum must equal the blob's size, which leaves no room for padding or trailing bytes.
    size_t total = 36;
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], p.sections[i].id) << i;
        EXPECT_EQ(0u, p.sections[i].compressed) << i;
        total += 16 + p.sections[i].data.size();
    }
    EXPECT_EQ(blob.size(), total);

    const std::vector<u8> &c = p.find(BS_SEC_CPU)->data;
    // The offsets follow from the sizes: 32 general registers fill 0-127, then pc, hi and lo at
    // 128, 132 and 136. The three banks of 32 words start at 140, 268 and 396 and end at 524. Two
    // 64-bit cycles, 33 absorb bytes and three single bytes lead to 576, and four words end at
    // 592.
    ASSERT_EQ(592u, c.size());
    EXPECT_EQ(0x5007u, word_at(c, 20));         // r5
    EXPECT_EQ(0x80020000u, word_at(c, 128));    // the checkpoint's resume pc, not cpu.pc
    EXPECT_EQ(0xAAAA0001u, word_at(c, 132));
    EXPECT_EQ(0xBBBB0002u, word_at(c, 136));
    EXPECT_EQ(0x20Cu, word_at(c, 140 + 48));    // SR
    EXPECT_EQ(0x303u, word_at(c, 268 + 12));
    EXPECT_EQ(0x0041F000u, word_at(c, 396 + 124));
    // The cycles are stored as absolute values: 0x123456789 + 37 = 0x1234567AE, and + 43 =
    // 0x1234567B4.
    EXPECT_EQ(0x1234567AEull, psx_le64_get(c.data() + 524));
    EXPECT_EQ(0x1234567B4ull, psx_le64_get(c.data() + 532));
    EXPECT_EQ(1, c[540]);
    EXPECT_EQ(33, c[572]);
    EXPECT_EQ(3, c[573]);
    EXPECT_EQ(32, c[574]);
    EXPECT_EQ(9, c[575]);
    EXPECT_EQ(0xC0FFEEu, word_at(c, 576));
    EXPECT_EQ(4u, word_at(c, 580));
    EXPECT_EQ(0xDEADBEEFu, word_at(c, 584));
    EXPECT_EQ(1u, word_at(c, 588));

    const std::vector<u8> &irq = p.find(BS_SEC_IRQ)->data;
    ASSERT_EQ(12u, irq.size());
    EXPECT_EQ(0x5u, word_at(irq, 0));
    EXPECT_EQ(0x7Du, word_at(irq, 4));

    const std::vector<u8> &t = p.find(BS_SEC_TIMERS)->data;
    // The arrays are stored one after another, not timer by timer: counts at 0 (3 * 2 bytes),
    // modes at 6 (3 * 4), targets at 18 (3 * 2), phases at 24 and remainders at 36 (3 * 4 each),
    // ending at 48. Mode 1 is therefore at 6 + 4. The words after the counts are not aligned, so
    // they are read byte by byte.
    ASSERT_EQ(48u, t.size());
    EXPECT_EQ(0x1111u, psx_le16_get(t.data() + 0));
    EXPECT_EQ(0x3333u, psx_le16_get(t.data() + 4));
    EXPECT_EQ(0x159u, word_at(t, 6 + 4));
    EXPECT_EQ(0xCCCCu, psx_le16_get(t.data() + 18 + 4));
    EXPECT_EQ(1u, word_at(t, 24 + 8));
    EXPECT_EQ(8u, word_at(t, 36 + 4));

    const std::vector<u8> &cyc = p.find(BS_SEC_CYCLES)->data;
    ASSERT_EQ(8u, cyc.size());
    EXPECT_EQ(0x123456789ull, psx_le64_get(cyc.data()));

    const std::vector<u8> &bm = p.find(BS_SEC_DIRTY_BITMAP)->data;
    ASSERT_EQ(64u, bm.size());
    EXPECT_EQ(0x80000000u, word_at(bm, 4));
    EXPECT_EQ(0xFFFFFFFFu, word_at(bm, 60));

    const std::vector<u8> &gs = p.find(BS_SEC_GAME_STARTED)->data;
    ASSERT_EQ(4u, gs.size());
    EXPECT_EQ(1u, word_at(gs, 0));
    EXPECT_EQ(std::vector<u8>(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024),
              p.find(BS_SEC_SCRATCHPAD)->data);
    EXPECT_EQ(0x80012340u, cpu.pc); // the CPU itself is left alone
}

TEST_F(BootStateTest, EightMegabyteRamWidensRamAndBitmapAndTagsTheCookie)
{
    // Booting again with the larger RAM replaces the machine SetUp made, while the CPU record
    // keeps its values. TearDown brings the small size back.
    boot_machine(true);
    const ParsedBlob p = parse(raw_blob(cpu));
    EXPECT_EQ(8u * 1024 * 1024, p.find(BS_SEC_RAM)->data.size());
    // 8 MiB is 2048 pages at one bit each: 256 bytes, four times the 64 of a 2 MiB machine.
    EXPECT_EQ(256u, p.find(BS_SEC_DIRTY_BITMAP)->data.size());
    // The size is mixed into the cookie by exclusive or, so a loader can recognise the other size
    // by applying the same tag again, as the "main_ram" reason in the header check shows.
    EXPECT_EQ(BOOT_STATE_BASE_TAG ^ BOOT_STATE_RAM_TAG, p.header[8]);
}

TEST_F(BootStateTest, ModCaptureMakesVersion18WithSection22Last)
{
    mod_section::activate();
    mod_section::provider().payload = {1, 2, 3};
    const ParsedBlob p = parse(raw_blob(cpu));
    // A mod snapshot raises the version from 17 to 18 and the count from 22 to 23. Its section
    // goes last although its number is lower than that of section 31.
    EXPECT_EQ(18u, p.header[1]);
    EXPECT_EQ(23u, p.header[7]);
    EXPECT_EQ(22u, p.sections.back().id);
    EXPECT_EQ(mod_section::section_of({1, 2, 3}), p.sections.back().data);
}

TEST_F(BootStateTest, PadCommandModelChangesTheCookieByItsFnvHash)
{
    setenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "a", 1);
    const ParsedBlob with = parse(raw_blob(cpu));
    setenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "", 1);
    const ParsedBlob empty = parse(raw_blob(cpu));
    unsetenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
    // FNV-1a starts from 0x811C9DC5, takes in the byte 0x61 to give 0x811C9DA4, and multiplies by
    // 0x01000193; the low 32 bits are 0xE40C292C.
    EXPECT_EQ(BOOT_STATE_BASE_TAG ^ 0xE40C292Cu, with.header[8]); // FNV-1a of "a"
    EXPECT_EQ(BOOT_STATE_BASE_TAG, empty.header[8]);
}

TEST_F(BootStateTest, CompressedBlobPacksLargePayloadsOnly)
{
    const std::vector<u8> blob = compressed_blob(cpu);
    const ParsedBlob p = parse(blob);
    for (const Section &s : p.sections) {
        // The list names the sections expected to be packed. The small ones, such as the timers,
        // interrupts and cycle counter, have to stay as plain bytes with the flag 0.
        const bool big = s.id == BS_SEC_CPU || s.id == BS_SEC_RAM || s.id == BS_SEC_VRAM || s.id == BS_SEC_SPU_RAM ||
                         s.id == BS_SEC_SCRATCHPAD || s.id == BS_SEC_GPU || s.id == BS_SEC_SPU ||
                         s.id == BS_SEC_CDROM || s.id == BS_SEC_SIO || s.id == BS_SEC_MDEC || s.id == BS_SEC_ICACHE ||
                         s.id == BS_SEC_DMA;
        EXPECT_EQ(big ? 1u : 0u, s.compressed) << s.id;
        if (s.compressed) {
            // A packed payload starts with its inflated length in four little-endian bytes, and
            // the zlib stream follows. uncompress takes that length as the room available and
            // fails if the data needs more.
            uLongf n = word_at(s.data, 0);
            std::vector<u8> out(n);
            ASSERT_EQ(Z_OK, uncompress(out.data(), &n, s.data.data() + 4, s.data.size() - 4)) << s.id;
        }
    }
}

// ---- Round trips ----

TEST_F(BootStateTest, RawBlobLoadedAndCapturedAgainIsTheSameBytes)
{
    const std::vector<u8> a = raw_blob(cpu);
    // Rebooting wipes memory and devices, and the registers are cleared by hand because
    // boot_machine does not touch the CPU record. The inequality below proves that the machine
    // really changed; without it the round trip could pass with a load that does nothing.
    boot_machine();
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    ASSERT_NE(a, raw_blob(cpu));
    ASSERT_EQ(1, load_and_resync(a));
    const std::vector<u8> b = raw_blob(cpu);
    EXPECT_EQ("none", first_difference(a, b));
    // The section check above names a culprit; this one also covers the header and the order.
    // Comparing inside EXPECT_TRUE keeps a failure from printing both blobs in full.
    EXPECT_TRUE(a == b);
    EXPECT_EQ(0x5007u, cpu.gpr[5]);
    EXPECT_NE(nullptr, cpu.read_word); // bus pointers stay
}

TEST_F(BootStateTest, CompressedBlobLoadsToTheSameMachine)
{
    const std::vector<u8> a = raw_blob(cpu);
    const std::vector<u8> packed = compressed_blob(cpu);
    // Makes sure the blob really was packed, so the load below goes through the inflating path.
    // The result is compared with the raw capture of the same machine.
    ASSERT_LT(packed.size(), a.size());
    boot_machine();
    ASSERT_EQ(1, load_and_resync(packed));
    const std::vector<u8> b = raw_blob(cpu);
    EXPECT_EQ("none", first_difference(a, b));
    EXPECT_TRUE(a == b);
}

TEST_F(BootStateTest, SavedFileLoadsToTheSameMachineAndLeavesNoTemporary)
{
    // The process number keeps test programs running side by side from using the same file, and
    // the full path gives temporaries_beside a directory to list.
    const std::string path = (std::filesystem::current_path() / ("bs_roundtrip." + std::to_string(getpid()) + ".pst")).string();
    const std::vector<u8> a = raw_blob(cpu);
    ASSERT_EQ(1, boot_state_save(&cpu, kBios, kEntry, path.c_str()));
    // A finished save must have left only the target itself. The count is taken before the load,
    // so it says something about the writer alone.
    EXPECT_EQ(0, temporaries_beside(path));
    boot_machine();
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, boot_state_load(path.c_str(), kBios, kEntry, &cpu));
    testing::internal::GetCapturedStderr();
    psx_cycles_resync_after_restore();
    const std::vector<u8> b = raw_blob(cpu);
    EXPECT_EQ("none", first_difference(a, b));
    EXPECT_TRUE(a == b);
    std::filesystem::remove(path);
}

TEST_F(BootStateTest, FailedSaveKeepsTheOldFileAndRemovesTheTemporary)
{
    const std::string path = (std::filesystem::current_path() / ("bs_keep." + std::to_string(getpid()) + ".pst")).string();
    ASSERT_EQ(1, boot_state_save(&cpu, kBios, kEntry, path.c_str()));
    const auto before = std::filesystem::file_size(path);
    mod_section::activate();
    // The provider is told to fail only after one good save, so a valid file is already in place
    // when the second save breaks off. That file must keep its size, and no partial file may
    // remain beside it.
    mod_section::provider().write_fails = true;
    EXPECT_EQ(0, boot_state_save(&cpu, kBios, kEntry, path.c_str()));
    EXPECT_EQ(before, std::filesystem::file_size(path));
    EXPECT_EQ(0, temporaries_beside(path));
    std::filesystem::remove(path);
}

TEST_F(BootStateTest, CaptureRawReusesTheCallersBuffer)
{
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    ASSERT_EQ(1, boot_state_capture_raw(&cpu, kBios, kEntry, &buf, &cap, &len));
    // The first call gets no buffer and allocates one, with the capacity rounded up to a multiple
    // of 65,536. The capacity is handed back so that the next call can tell whether the buffer
    // still suffices.
    EXPECT_EQ(0u, cap % 65536);
    EXPECT_GE(cap, len);
    u8 *first = buf;
    ASSERT_EQ(1, boot_state_capture_raw(&cpu, kBios, kEntry, &buf, &cap, &len));
    // An unchanged machine needs the same length, so the second capture must write into the same
    // buffer. The pointer would differ if a fresh one were allocated on each call while the first
    // is still held.
    EXPECT_EQ(first, buf);
    EXPECT_EQ(raw_blob(cpu), std::vector<u8>(buf, buf + len));
    u8 *lone = nullptr;
    size_t lone_cap = 4096;
    // No buffer but a capacity of 4096 is a contradiction, and it is refused instead of being
    // treated as a first call.
    EXPECT_EQ(0, boot_state_capture_raw(&cpu, kBios, kEntry, &lone, &lone_cap, &len));
    // The buffer belongs to the caller and is released with free, like those of the two
    // save-to-buffer functions.
    std::free(buf);
}

TEST_F(BootStateTest, NoSaveWhileTheModRegistryIsNotReadyOrWithoutCpu)
{
    u8 *buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(0, boot_state_save_buffer(nullptr, kBios, kEntry, &buf, &len));
    mod_section::activate();
    // A provider that is registered but not ready must stop the save, and the output pointer must
    // still be null, so there is nothing for the caller to free.
    mod_section::provider().ready = 0;
    EXPECT_EQ(0, boot_state_save_buffer_raw(&cpu, kBios, kEntry, &buf, &len));
    EXPECT_EQ(nullptr, buf);
}

// ---- Header check ----

struct HeaderCase {
    const char *name;
    size_t length; // 0: the blob's own
    int word;      // header word to change, -1 none
    u32 value;
    // The full text expected, so the wording, the number format and the order of found and wanted
    // value are all fixed by the cases.
    const char *reason;
};

TEST_F(BootStateTest, HeaderCheckReasons)
{
    const std::vector<u8> good = raw_blob(cpu);
    // The lengths are one step outside the limits: 35 is a byte less than the 36-byte header, and
    // 67,108,865 is a byte more than 64 MiB. The other cases keep the blob's length and change one
    // header word, which must give exactly one reason.
    const HeaderCase cases[] = {
        {"truncated", 35, -1, 0, "missing_or_truncated"},
        {"too large", 67108865, -1, 0, "too_large"},
        {"version", 0, 1, 16, "version=16(want 17..18)"},
        {"entry", 0, 3, 0x80020000u, "entry=80020000(want 80010000)"},
        {"codegen hash", 0, 4, 1, "codegen_hash=00000001(want 976CEF21)"},
        {"abi", 0, 5, 36, "abi_tag=36(want 37)"},
        {"codegen version", 0, 6, 18, "codegen_ver=18(want 19)"},
        {"other cookie", 0, 8, 0x12345678u, "enhancement_memory_layout_or_execution_profile_or_host_provider"},
        {"eight megabyte blob", 0, 8, BOOT_STATE_BASE_TAG ^ BOOT_STATE_RAM_TAG, "main_ram=8MiB(want 2MiB)"},
    };
    for (const HeaderCase &c : cases) {
        std::vector<u8> blob = good;
        if (c.length)
            blob.resize(c.length);
        // Header words are four bytes each, so word 3, the entry address, is at byte 12.
        if (c.word >= 0)
            psx_le32_put(blob.data() + 4 * c.word, c.value);
        char reason[256];
        EXPECT_EQ(0, boot_state_check_buffer(blob.data(), blob.size(), kBios, kEntry, reason, sizeof reason)) << c.name;
        EXPECT_STREQ(c.reason, reason) << c.name;
        // The verdict must not depend on the caller wanting a text: no buffer and a size of zero
        // give the same refusal.
        EXPECT_EQ(0, boot_state_check_buffer(blob.data(), blob.size(), kBios, kEntry, nullptr, 0)) << c.name;
    }
    char reason[256];
    EXPECT_EQ(1, boot_state_check_buffer(good.data(), good.size(), kBios, kEntry, reason, sizeof reason));
    // An accepted blob empties the text, so a reason left by the loop's last case cannot be
    // mistaken for a new one.
    EXPECT_STREQ("", reason);
    EXPECT_EQ(0, boot_state_check_buffer(nullptr, 100, kBios, kEntry, reason, sizeof reason));

    std::vector<u8> earlier_build = good;
    psx_le32_put(earlier_build.data() + 16, 0x5146C0DEu);
    EXPECT_EQ(1, boot_state_check_buffer(earlier_build.data(), earlier_build.size(), kBios, kEntry, reason,
                                         sizeof reason))
        << "a state of an earlier build, which wrote a code hash of its own, still loads: " << reason;
}

TEST_F(BootStateTest, HeaderReasonsJoinInOrderWhileRoomRemains)
{
    std::vector<u8> blob = raw_blob(cpu);
    // The magic is compared as a little-endian word: "BXSP" reads 0x50535842, and with X as its
    // first letter 0x50535858. The BIOS differs because the check is called with 0x1234, so two
    // reasons arise from one blob.
    blob[0] = 'X';
    char reason[256];
    EXPECT_EQ(0, boot_state_check_buffer(blob.data(), blob.size(), 0x1234u, kEntry, reason, sizeof reason));
    EXPECT_STREQ("magic=50535858(want 50535842),bios=B105C0DE(want 00001234)", reason);
    // The first reason has 29 characters, so with its ending zero it fills the 30 bytes exactly.
    // The second must then be left out whole, without a dangling comma or a cut-off piece.
    char small[30];
    EXPECT_EQ(0, boot_state_check_buffer(blob.data(), blob.size(), 0x1234u, kEntry, small, sizeof small));
    EXPECT_STREQ("magic=50535858(want 50535842)", small); // no room left for the second
}

TEST_F(BootStateTest, TwoMegabyteBlobOnAnEightMegabyteMachineNamesBothSizes)
{
    const std::vector<u8> blob = raw_blob(cpu);
    // The blob is taken before the machine grows, which gives the reverse of the eight-megabyte
    // case above: the blob's size comes first in the text and the machine's in the brackets.
    boot_machine(true);
    char reason[256];
    EXPECT_EQ(0, boot_state_check_buffer(blob.data(), blob.size(), kBios, kEntry, reason, sizeof reason));
    EXPECT_STREQ("main_ram=2MiB(want 8MiB)", reason);
}

TEST_F(BootStateTest, LoadPrintsTheHeaderReasons)
{
    std::vector<u8> blob = raw_blob(cpu);
    // Byte 12 is header word 3, the entry address. The loader must print the text of the header
    // check on one line behind its own prefix.
    psx_le32_put(blob.data() + 12, 0x80099999u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, load(blob));
    EXPECT_EQ("boot_state: reject — entry=80099999(want 80010000)\n", testing::internal::GetCapturedStderr());
}

// ---- Loader refusals ----

struct RefusalCase {
    const char *name;
    // Gets the good blob and returns a damaged copy. It is a function because some cases cut or
    // patch the bytes and others edit the parsed sections.
    std::function<std::vector<u8>(const std::vector<u8> &good)> make;
    const char *extra;   // a line printed before the common one, or null
    const char *refusal; // what the refusal names (the section and what of it), or null
};

// Parses, edits and writes back, so section lengths always fit what the edit left. The count
// follows the sections too unless one is given; a case that needs a wrong count passes it here.
std::vector<u8> edited(const std::vector<u8> &good, const std::function<void(ParsedBlob &)> &edit, long count = -1)
{
    ParsedBlob p = parse(good);
    edit(p);
    return build(p, count);
}

// Replaces the CPU section by a packed one that claims to inflate to declared bytes. The data
// really has 592, so 592 makes a good section while 600 and 591 make false claims.
std::vector<u8> compressed_cpu(const std::vector<u8> &good, u32 declared)
{
    return edited(good, [declared](ParsedBlob &p) {
        Section *c = p.find(BS_SEC_CPU);
        // compressBound gives the worst-case size, and four more bytes hold the declared length.
        // compress2 then sets n to the size really used, so the vector must be shortened before it
        // becomes the payload, or the section would carry stray bytes.
        uLongf n = compressBound(c->data.size());
        std::vector<u8> z(n + 4);
        compress2(z.data() + 4, &n, c->data.data(), c->data.size(), 1);
        z.resize(n + 4);
        psx_le32_put(z.data(), declared);
        c->data = z;
        c->compressed = 1;
    });
}

TEST_F(BootStateTest, MalformedBlobsAreRefusedAndLeaveTheMachineUnchanged)
{
    const std::vector<u8> good = raw_blob(cpu);
    // Some edits rest on the layout. Setting byte 9 of the GPU section adds 256 to the
    // little-endian value starting at byte 8, hence "semi_transparency 256". The last case writes
    // the blob's whole size into the first section's length field, 8 bytes into the section header
    // that follows the 36-byte file header.
    const RefusalCase cases[] = {
        {"header only", [](const std::vector<u8> &g) { return std::vector<u8>(g.begin(), g.begin() + 36); }, nullptr,
         "state of 36 bytes holds no section"},
        {"trailing byte", [](const std::vector<u8> &g) { auto b = g; b.push_back(0); return b; }, nullptr,
         "state has 1 bytes after its 22 sections"},
        {"one section fewer than counted",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.sections.pop_back(); }, 22); }, nullptr,
         "state ends before section 22 of its 22"},
        {"second VRAM section",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.sections.push_back(*p.find(8)); }); },
         nullptr, "VRAM section appears twice"},
        {"section 20",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.sections.push_back({20, 0, {0, 0, 0, 0}}); }); },
         nullptr, "state section 20 is not used"},
        {"compressed flag 2",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.find(BS_SEC_IRQ)->compressed = 2; }); },
         nullptr, "state section 4 has compression 2"},
        {"inflated length differs", [](const std::vector<u8> &g) { return compressed_cpu(g, 600); }, nullptr,
         "state section 1 does not inflate to its declared length"},
        {"required section missing",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.remove(BS_SEC_IRQ_TIMING); }); }, nullptr,
         "interrupt timing section is missing"},
        {"wrong payload length",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.find(BS_SEC_TIMERS)->data.pop_back(); }); },
         nullptr, "timers section of 47 bytes does not fit"},
        {"version 18 without section 22",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.header[1] = 18; }); }, nullptr,
         "mod snapshot section does not go with version 18 and this session's mods"},
        {"section 19 at scale 1",
         [](const std::vector<u8> &g) {
             // The payload's contents are not the point: a cycle scale section has no place in a
             // session running at scale 1, so its presence is enough for a refusal.
             return edited(g, [](ParsedBlob &p) { p.sections.push_back({19, 0, std::vector<u8>(12, 0)}); });
         },
         nullptr, "cycle scale section does not go with this session's scale 1"},
        {"comparison profile",
         [](const std::vector<u8> &g) {
             return edited(g, [](ParsedBlob &p) { p.sections.push_back({29, 0, std::vector<u8>(60, 0)}); });
         },
         "boot_state: reject — comparison-profile section presence does not match the active profile (raster=0 "
         "service=0 timers=1 dma_src=0)\n",
         nullptr},
        {"pending load flag with register 0",
         [](const std::vector<u8> &g) {
             // Byte 580 holds the register of the pending load. The word at 588 still says that a
             // load is pending, and the two together contradict each other.
             return edited(g, [](ParsedBlob &p) { psx_le32_put(p.find(BS_SEC_CPU)->data.data() + 580, 0); });
         },
         nullptr, "CPU pending load register is 0 for a pending load"},
        {"game-started byte 2",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.find(BS_SEC_GAME_STARTED)->data[2] = 1; }); },
         nullptr, "game started flag has bytes above the first set"},
        {"owner validator refuses",
         [](const std::vector<u8> &g) { return edited(g, [](ParsedBlob &p) { p.find(BS_SEC_GPU)->data[9] = 1; }); },
         nullptr, "GPU semi_transparency 256 is above 3"},
        {"stored length past the end",
         [](const std::vector<u8> &g) { auto b = g; psx_le64_put(b.data() + 36 + 8, b.size()); return b; }, nullptr,
         "state section 1 is stored past its end"},
    };
    for (const RefusalCase &c : cases) {
        const std::vector<u8> bad = c.make(good);
        testing::internal::CaptureStderr();
        const int loaded = load(bad);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, loaded) << c.name;
        // The whole output is compared, so a refusal that printed a second line, or none, fails as
        // well.
        EXPECT_EQ(std::string(c.extra ? c.extra : "") +
                      (c.refusal ? std::string("boot_state: reject — ") + c.refusal + "\n" : std::string()),
                  err)
            << c.name;
        // Capturing again must give the good blob byte for byte. This is what forbids a loader
        // that applies sections while still checking later ones, and it also lets the next case
        // start from the same machine.
        EXPECT_EQ(good, raw_blob(cpu)) << c.name;
    }
}

TEST_F(BootStateTest, ReferenceTimingSectionsAreCheckedBeforeAnythingIsApplied)
{
    g_source_gpu_runtime_on = 1;
    const std::vector<u8> good = raw_blob(cpu);
    const ParsedBlob p = parse(good);
    ASSERT_NE(nullptr, p.find(BS_SEC_RASTER));
    ASSERT_NE(nullptr, p.find(BS_SEC_SOURCE_GPU));
    // The runtime flag adds the raster and source GPU sections to the usual 22. TearDown clears
    // the flag again.
    EXPECT_EQ(24u, p.header[7]);

    // The word at byte 96 of section 27 is the fraction, which must agree with the cycle count
    // stored beside it: cycle 0 asks for fraction 0, so 5 is refused.
    const std::vector<u8> fraction_off = edited(good, [](ParsedBlob &q) { psx_le32_put(q.find(27)->data.data() + 80 + 16, 5); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, load(fraction_off));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("[raster-wire] refusing raster state: fraction 5 inconsistent with cycle 0 (want 0)\n"));
    EXPECT_EQ(good, raw_blob(cpu));

    // The word at byte 48 of section 28 is tried on both sides of its limit: 33 is refused with
    // nothing applied, and 32, tried last because it does load, is accepted.
    const std::vector<u8> queued = edited(good, [](ParsedBlob &q) { psx_le32_put(q.find(28)->data.data() + 48, 33); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, load(queued));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(good, raw_blob(cpu));

    const std::vector<u8> queued_full = edited(good, [](ParsedBlob &q) { psx_le32_put(q.find(28)->data.data() + 48, 32); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, load(queued_full));
    testing::internal::GetCapturedStderr();
}

TEST_F(BootStateTest, UnknownIdsAreSkippedAndTheOlderIrqSectionLoadsWithPhaseZero)
{
    const std::vector<u8> good = raw_blob(cpu);
    // Set after the capture, so the zero expected below has to come from the load and not from a
    // machine that already stood at zero.
    interrupts_set_cycles_since_vblank(777);
    const std::vector<u8> blob = edited(good, [](ParsedBlob &p) {
        // An unused number above the known ones, placed among the other sections, must be passed
        // over by its length so that the sections after it are still found. This differs from
        // number 20, which the cases above show to be refused.
        p.sections.insert(p.sections.begin() + 3, Section{40, 0, {1, 2, 3}});
        // Cuts the section from 12 bytes to 8, leaving only the status and mask words. The missing
        // third word must count as zero, while the mask is still taken from the blob.
        p.find(BS_SEC_IRQ)->data.resize(8);
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, load(blob));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, interrupts_get_cycles_since_vblank());
    EXPECT_EQ(0x7Du, i_mask);
}

// ---- Accepting and the effects of a load ----

TEST_F(BootStateTest, AcceptCallbackSeesTheRestoredPcAndCanRefuse)
{
    const std::vector<u8> blob = raw_blob(cpu);
    // Static because the callback is a plain function pointer: a lambda that captured a local
    // variable could not be converted to one.
    static u32 seen = 0;
    auto refuse = [](u32 pc) { seen = pc; return 0; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, boot_state_load_buffer_checked(blob.data(), blob.size(), kBios, kEntry, &cpu, refuse));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0x80012340u, seen);
    EXPECT_EQ("boot_state: reject restored resume pc=0x80012340\n", err);
}

TEST_F(BootStateTest, SuccessfulLoadPrintsTimingStepsTheDeviceGenerationAndNotifiesUnlessQuiet)
{
    mod_section::activate();
    const std::vector<u8> blob = raw_blob(cpu);
    const u32 gen = g_psx_device_gen;
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, load(blob));
    const std::string err = testing::internal::GetCapturedStderr();
    // A load steps the generation once, so code that remembers a device state by its generation
    // can see that it is out of date.
    EXPECT_EQ(gen + 1, g_psx_device_gen);
    // The read time is exactly 0.0 because the blob comes from memory. The inflate and later times
    // vary between runs, so only the text before and after them is checked.
    EXPECT_EQ(0u, err.find("savestate: load_timing read=0.0 inflate="));
    EXPECT_NE(std::string::npos, err.find(" ms (file=" + std::to_string(blob.size()) + ")\n"));
    EXPECT_EQ(1, mod_section::provider().notifies);
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, boot_state_load_buffer_quiet(blob.data(), blob.size(), kBios, kEntry, &cpu));
    testing::internal::GetCapturedStderr();
    // Still 1 from the first load: the quiet loader restores the machine without telling the mod
    // provider.
    EXPECT_EQ(1, mod_section::provider().notifies);
}

TEST_F(BootStateTest, LoadRestoresTheGameStartedFlagAndModSnapshot)
{
    mod_section::activate();
    mod_section::provider().payload = {9, 8};
    const std::vector<u8> blob = raw_blob(cpu);
    // Payload and flag are changed after the capture, so the values found after the load can only
    // have come from the blob.
    mod_section::provider().payload = {7, 7};
    fntrace_restore_game_started(0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, load(blob));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, fntrace_is_game_started());
    EXPECT_EQ(1, mod_section::provider().reads);
    EXPECT_EQ((std::vector<u8>{9, 8}), mod_section::provider().last_read);
}

TEST_F(BootStateTest, Version17IsRefusedWhileAModSnapshotLayoutIsRegistered)
{
    // The blob is taken before the provider is registered and is therefore version 17, without a
    // mod section. Loading it would leave the mods' state unrestored, so the loader refuses it.
    const std::vector<u8> blob = raw_blob(cpu);
    mod_section::activate();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, load(blob));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("boot_state: reject"));
}

// ---- The disc a state was saved on ----

const std::string kDigestA(64, 'a');
// Differs from kDigestA in its last character only. A comparison that stopped early, for example
// after the 16 characters shown in the message, would take the two for equal.
const std::string kDigestB = std::string(63, 'a') + "b";

// Section 32 when the session knows its disc: format 1, the serial NUL-padded to 16 bytes, the
// digest's 64 characters; written last.
TEST_F(BootStateTest, TheDiscSectionNamesTheSessionsDiscLast)
{
    boot_state_set_disc("SLUS-12345", kDigestA.c_str());
    const ParsedBlob p = parse(raw_blob(cpu));
    EXPECT_EQ(23u, p.header[7]);
    ASSERT_EQ(32u, p.sections.back().id);
    // 84 bytes: 4 for the format word, 16 for the serial and 64 for the digest, which puts the
    // serial at byte 4 and the digest at byte 20.
    std::vector<u8> want(84, 0);
    want[0] = 1;
    std::memcpy(want.data() + 4, "SLUS-12345", 10);
    std::memcpy(want.data() + 20, kDigestA.data(), 64);
    EXPECT_EQ(want, p.sections.back().data);

    boot_state_set_disc("SLUS-12345", "not a digest");
    std::vector<u8> serial_only = want;
    std::memset(serial_only.data() + 20, 0, 64);
    EXPECT_EQ(serial_only, parse(raw_blob(cpu)).sections.back().data) << "a text of another form counts as empty";
    // None of these counts as a known disc, so no section is written at all. A serial of 16
    // characters would leave no room for the ending zero in its 16-byte field, and a blank is not
    // allowed in one.
    const struct {
        const char *serial;
        const char *digest;
    } none[] = {{nullptr, nullptr}, {"", ""}, {"SIXTEEN-CHARS-XX", nullptr}, {"SLUS 12345", nullptr}};
    for (const auto &c : none) {
        boot_state_set_disc(c.serial, c.digest);
        EXPECT_EQ(nullptr, parse(raw_blob(cpu)).find(32)) << (c.serial ? c.serial : "null");
        // The query answers with an empty text and not with null, even when null was set.
        EXPECT_STREQ("", boot_state_disc_serial());
    }
}

TEST_F(BootStateTest, AStateOfAnotherDiscIsRefusedBeforeAnythingIsApplied)
{
    struct Case {
        const char *name;
        const char *saved_serial, *saved_digest; // the disc the state was saved on (null: no section)
        const char *serial, *digest;             // the session's disc now
        const char *refusal, *reason;            // null: it loads
    };
    const Case cases[] = {
        {"another serial", "SLUS-12345", kDigestA.c_str(), "SCES-99999", kDigestA.c_str(),
         "disc saved on SLUS-12345, this disc is SCES-99999", "saved on another disc (SLUS-12345)"},
        {"another image of the same serial", "SLUS-12345", kDigestA.c_str(), "SLUS-12345", kDigestB.c_str(),
         "disc saved on another image of SLUS-12345 (track layout aaaaaaaaaaaaaaaa..., this one aaaaaaaaaaaaaaaa...)",
         "saved on another version of this disc"},
        {"the same disc", "SLUS-12345", kDigestA.c_str(), "SLUS-12345", kDigestA.c_str(), nullptr, nullptr},
        {"a disc whose digest the session does not know", "SLUS-12345", kDigestA.c_str(), "SLUS-12345", "", nullptr,
         nullptr},
        {"a state without the section (written before it existed)", nullptr, nullptr, "SCES-99999", kDigestB.c_str(),
         nullptr, nullptr},
        {"a session that knows no disc", "SLUS-12345", kDigestA.c_str(), nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boot_state_set_disc(c.saved_serial, c.saved_digest);
        const std::vector<u8> saved = raw_blob(cpu);
        ASSERT_EQ(c.saved_serial != nullptr, parse(saved).find(32) != nullptr);
        boot_state_set_disc(c.serial, c.digest);
        // The reference capture is made with no disc set, so it holds no section 32. The
        // comparison after a refusal clears the disc in the same way; otherwise the two blobs
        // would differ by that section alone.
        boot_state_set_disc(nullptr, nullptr);
        // Moves the machine away from the saved state, where r5 is 0x5007. A refused load must
        // leave 0x5555 in place and an accepted one must bring 0x5007 back.
        cpu.gpr[5] = 0x5555u;
        const std::vector<u8> before = raw_blob(cpu);
        boot_state_set_disc(c.serial, c.digest);
        testing::internal::CaptureStderr();
        const int loaded = load(saved);
        const std::string err = testing::internal::GetCapturedStderr();
        psx_cycles_resync_after_restore();
        if (!c.refusal) {
            EXPECT_EQ(1, loaded) << err;
            EXPECT_STREQ("", boot_state_refusal_reason());
            EXPECT_EQ(0x5007u, cpu.gpr[5]);
            cpu.gpr[5] = 0x5007u;
            continue;
        }
        EXPECT_EQ(0, loaded);
        EXPECT_EQ(std::string("boot_state: reject — ") + c.refusal + "\n", err);
        // The printed line names both discs for the log, while the stored reason is the shorter
        // text meant for the player.
        EXPECT_STREQ(c.reason, boot_state_refusal_reason());
        boot_state_set_disc(nullptr, nullptr);
        EXPECT_EQ(before, raw_blob(cpu)) << "nothing was applied";
        // Undoes the change so that the next case saves a state with 0x5007 in r5 again.
        cpu.gpr[5] = 0x5007u;
    }
}

TEST_F(BootStateTest, AMalformedDiscSectionIsRefused)
{
    boot_state_set_disc("SLUS-12345", kDigestA.c_str());
    const std::vector<u8> good = raw_blob(cpu);
    const struct {
        const char *name;
        // The edits work on the section's 84 bytes. "SLUS-12345" ends at byte 13, so byte 18 lies
        // in the zero padding, where a stray letter is refused; sixteen letters leave no ending
        // zero; and byte 83 is the last character of the digest.
        std::function<void(std::vector<u8> &)> edit;
        const char *refusal;
    } cases[] = {
        {"format 2", [](std::vector<u8> &d) { d[0] = 2; }, "disc format 2 is not 1"},
        {"a blank in the serial", [](std::vector<u8> &d) { d[8] = ' '; }, "disc serial is no serial"},
        {"a byte after the serial's end", [](std::vector<u8> &d) { d[18] = 'X'; }, "disc serial is no serial"},
        {"a serial of 16 characters", [](std::vector<u8> &d) { std::memset(d.data() + 4, 'S', 16); },
         "disc serial is no serial"},
        {"an upper-case digest", [](std::vector<u8> &d) { d[20] = 'A'; }, "disc digest is no digest"},
        {"a digest cut short", [](std::vector<u8> &d) { d[83] = 0; }, "disc digest is no digest"},
        {"83 bytes", [](std::vector<u8> &d) { d.pop_back(); }, "disc section of 83 bytes does not fit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The session's disc is still the one saved, so a refusal can only concern the form of the
        // section, not a mismatch of discs.
        const std::vector<u8> bad = edited(good, [&](ParsedBlob &p) { c.edit(p.find(32)->data); });
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, load(bad));
        EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find(std::string("boot_state: reject — ") + c.refusal + "\n"));
    }
}

// ---- What the player is told ----

TEST_F(BootStateTest, ARefusedLoadLeavesAReasonThePlayerCanActOn)
{
    boot_state_set_disc(nullptr, nullptr);
    const std::vector<u8> good = raw_blob(cpu);
    const struct {
        const char *name;
        std::function<std::vector<u8>()> make;
        // This text avoids the log's terms. Header word 6 changed to 18, for instance, prints
        // "codegen_ver=18(want 19)" in the log but reads "saved by another version of this
        // program" here. Damage to the file, a mismatch of settings and a refused field each have
        // their own wording.
        const char *reason;
    } cases[] = {
        {"cut short", [&] { return std::vector<u8>(good.begin(), good.begin() + 20); }, "the file is damaged (cut short)"},
        {"no magic", [&] { auto b = good; b[0] = 'X'; return b; }, "the file is no save state"},
        {"another version", [&] { auto b = good; psx_le32_put(b.data() + 24, 18); return b; },
         "saved by another version of this program"},
        {"another BIOS", [&] { auto b = good; psx_le32_put(b.data() + 8, 1); return b; }, "saved with another BIOS"},
        {"another game", [&] { auto b = good; psx_le32_put(b.data() + 12, 0x80020000u); return b; },
         "saved by another game"},
        {"eight megabytes", [&] { auto b = good; psx_le32_put(b.data() + 32, BOOT_STATE_BASE_TAG ^ BOOT_STATE_RAM_TAG); return b; },
         "saved with 8 MiB of RAM"},
        {"another cookie", [&] { auto b = good; psx_le32_put(b.data() + 32, 0x12345678u); return b; },
         "saved with other enhancements or mods"},
        {"stored past its end", [&] { auto b = good; psx_le64_put(b.data() + 36 + 8, b.size()); return b; },
         "the file is damaged (section 1 is stored past its end)"},
        {"a section missing", [&] { return edited(good, [](ParsedBlob &p) { p.remove(BS_SEC_IRQ_TIMING); }); },
         "the file is damaged (interrupt timing section is missing)"},
        {"a field refused", [&] { return edited(good, [](ParsedBlob &p) { p.find(BS_SEC_GPU)->data[9] = 1; }); },
         "the state is refused (GPU semi_transparency 256 is above 3)"},
        {"another CPU speed",
         [&] { return edited(good, [](ParsedBlob &p) { p.sections.push_back({19, 0, std::vector<u8>(12, 0)}); }); },
         "saved with another CPU speed"},
        {"another timing profile",
         [&] { return edited(good, [](ParsedBlob &p) { p.sections.push_back({29, 0, std::vector<u8>(60, 0)}); }); },
         "saved under another timing profile"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bad = c.make();
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, load(bad));
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(c.reason, boot_state_refusal_reason());
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, load(good));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("", boot_state_refusal_reason()) << "a load that goes through clears the reason";
    static const auto refuse = [](u32) { return 0; };
    testing::internal::CaptureStderr();
    // The blob passes every check here and only the callback objects, so the reason has to name
    // the resume address instead of blaming the file.
    EXPECT_EQ(0, boot_state_load_buffer_checked(good.data(), good.size(), kBios, kEntry, &cpu, refuse));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("it resumes where this program cannot run (0x80012340)", boot_state_refusal_reason());
}

TEST_F(BootStateTest, AFileThatCannotBeReadSaysWhy)
{
    const std::string path = (std::filesystem::current_path() / ("bs_reason_" + std::to_string(getpid()))).string();
    testing::internal::CaptureStderr();
    // The file has not been created yet, so opening it fails and the system's own error text goes
    // into the brackets.
    EXPECT_EQ(0, boot_state_load(path.c_str(), kBios, kEntry, &cpu));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("the file does not open (No such file or directory)", boot_state_refusal_reason());
    FILE *f = std::fopen(path.c_str(), "wb");
    // The magic is right, but four bytes cannot hold a header. The reason therefore speaks of
    // damage and gives the size, not of a file that is no save state.
    std::fwrite("BXSP", 1, 4, f);
    std::fclose(f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, boot_state_load(path.c_str(), kBios, kEntry, &cpu));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("the file is damaged (4 bytes)", boot_state_refusal_reason());
    std::filesystem::remove(path);
}

// Putting back the machine after a refused load is no load: its line says so, the mod observers
// are not told, and the reason of the refused load stays for the player.
TEST_F(BootStateTest, ARollBackSaysSoAndKeepsTheRefusedLoadsReason)
{
    mod_section::activate();
    const std::vector<u8> rollback = raw_blob(cpu);
    std::vector<u8> other = rollback;
    psx_le32_put(other.data() + 8, 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, load(other));
    testing::internal::GetCapturedStderr();
    // Remembered after the refused load, so the later comparison measures the rollback alone.
    const int notified = mod_section::provider().notifies;
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, boot_state_roll_back(rollback.data(), rollback.size(), kBios, kEntry, &cpu));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("savestate: rolled back to the machine as it was before the refused load (")) << err;
    EXPECT_EQ(std::string::npos, err.find("load_timing")) << err;
    EXPECT_EQ(notified, mod_section::provider().notifies);
    // A normal load that succeeds clears the reason, as the test of refused loads shows. The
    // rollback succeeds too but must keep it, or the player would never learn why the state was
    // refused.
    EXPECT_STREQ("saved with another BIOS", boot_state_refusal_reason());
}

// ---- VRAM mirror ----

TEST_F(BootStateTest, RawCaptureAfterALoadCopiesOnlyRowsWrittenSince)
{
    gpu_vram_dirty_set_tracking(1);
    const std::vector<u8> blob = raw_blob(cpu);
    testing::internal::CaptureStderr();
    // The load brings the kept copy of VRAM in line with the machine, so only what is written from
    // here on counts as changed.
    ASSERT_EQ(1, load(blob));
    testing::internal::GetCapturedStderr();
    const u16 row[4] = {0x7FFF, 0x1234, 0x4321, 0x0001};
    // Two short writes in rows 100 and 300 mark two whole rows, since tracking goes by row. The
    // next capture must copy those two and take the rest from the mirror.
    gr_vram_transfer_in(10, 100, 4, 1, row);
    gr_vram_transfer_in(10, 300, 4, 1, row);
    const ParsedBlob p = parse(raw_blob(cpu));
    EXPECT_EQ(2, boot_state_last_vram_dirty_rows());
    EXPECT_EQ(1, boot_state_last_vram_incremental());
    const std::vector<u8> &v = p.find(BS_SEC_VRAM)->data;
    // The write started at x = 10, so x = 11 in row 300 holds its second value, 0x1234. The
    // comparison below then covers the whole picture, including the rows that were not copied
    // again.
    EXPECT_EQ(0x1234u, psx_le16_get(v.data() + 2 * (300 * 1024 + 11)));
    EXPECT_EQ(0, std::memcmp(v.data(), gpu_get_vram(), v.size()));
}

TEST_F(BootStateTest, VerificationCatchesARowTheDirtyMaskMissed)
{
    gpu_vram_dirty_set_tracking(1);
    setenv("PSX_NET_VRAM_DIRTY_VERIFY", "1", 1);
    // The switches are reset after the variable is set so that the new setting takes effect.
    gpu_vram_dirty_reset_switches();
    raw_blob(cpu); // the mirror is whole now
    gpu_get_vram()[5 * 1024 + 7] ^= 0x1F;  // a write nothing marked
    const u16 row[1] = {0x2222};
    // An ordinary write to row 9 gives the mask its one marked row, while the direct change in row
    // 5 stays unknown to it. The capture thus begins as an incremental one with dirty_rows=1, and
    // verification has to notice the difference in row 5.
    gr_vram_transfer_in(0, 9, 1, 1, row);
    testing::internal::CaptureStderr();
    const ParsedBlob p = parse(raw_blob(cpu));
    EXPECT_EQ("quillfern: VRAM dirty VERIFY FAIL dirty_rows=1 incr=1 — forcing full mirror\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, std::memcmp(p.find(BS_SEC_VRAM)->data.data(), gpu_get_vram(), 1024 * 512 * 2));
    // After the mismatch the capture falls back to copying all 512 rows, and the counters must
    // report the copy really made, not the one first planned.
    EXPECT_EQ(512, boot_state_last_vram_dirty_rows());
    EXPECT_EQ(0, boot_state_last_vram_incremental());
}

// ---- Peeking, files, the boot-state capture ----

TEST_F(BootStateTest, PeekFindsThePcInRawAndCompressedBlobs)
{
    u32 pc = 0;
    const std::vector<u8> raw = raw_blob(cpu);
    ASSERT_EQ(1, boot_state_peek_cpu_pc_buffer(raw.data(), raw.size(), &pc));
    EXPECT_EQ(0x80012340u, pc);
    // A new address makes sure the answer comes from the packed blob and is not the one found
    // before; pc is also set to 0 before the call.
    cpu.pc = 0x80077700u;
    const std::vector<u8> packed = compressed_cpu(raw_blob(cpu), 592);
    pc = 0;
    ASSERT_EQ(1, boot_state_peek_cpu_pc_buffer(packed.data(), packed.size(), &pc));
    EXPECT_EQ(0x80077700u, pc);
    // A declared length one short of 592 must make the peek fail instead of returning an address
    // from a partly inflated section.
    const std::vector<u8> wrong = compressed_cpu(raw, 591);
    EXPECT_EQ(0, boot_state_peek_cpu_pc_buffer(wrong.data(), wrong.size(), &pc));
    EXPECT_EQ(0, boot_state_peek_cpu_pc_buffer(raw.data(), 35, &pc));
    // 60 bytes hold the 36-byte file header, the 16-byte section header and 8 bytes of CPU data,
    // while the address lies at byte 128 of that data.
    EXPECT_EQ(0, boot_state_peek_cpu_pc_buffer(raw.data(), 60, &pc)); // CPU section cut short
}

TEST_F(BootStateTest, FileLoaderRefusesMissingAndBadlySizedFiles)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, boot_state_load(nullptr, kBios, kEntry, &cpu));
    EXPECT_EQ("boot_state: reject — missing (null)\n", testing::internal::GetCapturedStderr());
    const std::string path = (std::filesystem::current_path() / "bs_short.pst").string();
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite("BXSP", 1, 4, f);
    std::fclose(f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, boot_state_load(path.c_str(), kBios, kEntry, &cpu));
    EXPECT_EQ("boot_state: reject — bad size 4 for " + path + "\n", testing::internal::GetCapturedStderr());
    std::filesystem::remove(path);
    // A directory is no file to load from, so it must be reported as missing and not as a file of
    // bad size.
    const std::string dir = std::filesystem::current_path().string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, boot_state_load(dir.c_str(), kBios, kEntry, &cpu));
    EXPECT_EQ("boot_state: reject — missing " + dir + "\n", testing::internal::GetCapturedStderr());
}

TEST_F(BootStateTest, BootStateCaptureFiresOnce)
{
    const std::string path = (std::filesystem::current_path() / "bs_boot.pst").string();
    // Removes a file an earlier run may have left, since the first check expects none.
    std::filesystem::remove(path);
    boot_state_trigger_capture(&cpu); // not armed: nothing
    EXPECT_FALSE(std::filesystem::exists(path));
    boot_state_set_capture(path.c_str(), kBios, kEntry);
    boot_state_trigger_capture(&cpu);
    ASSERT_TRUE(std::filesystem::exists(path));
    u32 pc = 0;
    ASSERT_EQ(1, boot_state_peek_cpu_pc(path.c_str(), &pc));
    EXPECT_EQ(0x80012340u, pc);
    // With the file gone, a second trigger that still wrote would create it again. The capture is
    // used up by its first shot and needs boot_state_set_capture to be armed anew.
    std::filesystem::remove(path);
    boot_state_trigger_capture(&cpu);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
