// Every field of a save-state section that has a range, one row each: the value just inside the
// range loads, the value just outside refuses the whole state with a message that names the
// section and the field, and the running machine stays exactly as it was. Offsets and ranges are
// those of the section layouts; each table works on a state saved from a freshly started machine
// in the configuration that gives the section its form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "blob_machine.h"
#include "core/interrupts_reference.h"
#include "core/dma_source.h"
#include "core/mod_arena.h"
#include "core/state_check.h"
#include "core/timers_reference.h"
#include "states/source_gpu_runtime.h"
#include "tests/states/mod_section_provider.h"
#include "tests/states/real_states.h"

using namespace blobtest;

namespace {

// One little-endian store into a section's data: the low width bytes of value go to offset at,
// counted from the start of the section and not of the whole state. The offset need not be
// aligned, as the section layouts are packed and several rows below patch odd offsets.
struct Patch {
    u32 at;
    u8 width;
    // Kept in 64 bits so that the same type serves one-byte flags and eight-byte cycle counts.
    // Bytes above width are dropped when the patch is stored.
    u64 value;
};

// A row is tried twice on copies of the same starting data, once with inside and once with outside
// at the same offset. Where a limit depends on another field, setup puts that other field in place
// first, so that the two attempts differ in nothing but the tested value.
struct Row {
    // This is the field the refusal names, which need not be the one stored at the offset. A "pc"
    // row of the checkpoint table, for example, clears the held flag at offset 0 while a pc is
    // set, and expects the pc to be named.
    const char *field; // the refusal reads "<section> <field> ..."
    u32 at;
    u8 width;
    u64 inside, outside;
    // Stored before the tested value, so the tested value wins if the two ever overlap.
    std::vector<Patch> setup = {}; // applied to both values
};

// Stores the lowest byte first whatever the host's byte order: 0x80010006 with width 4 becomes 06
// 00 01 80. The offset plus the width must lie within the vector, because the store does not
// extend it.
void put(std::vector<u8> &bytes, const Patch &p)
{
    for (u8 i = 0; i < p.width; ++i)
        bytes[p.at + i] = static_cast<u8>(p.value >> (8 * i));
}

// Turns a signed limit into the unsigned form a row holds. The two's complement pattern survives
// the cut to the field's width, so neg(-2) stored in four bytes is FE FF FF FF, which a reader of
// a signed 32-bit field sees as -2.
u64 neg(s64 v) { return static_cast<u64>(v); }

// The fixture keeps one saved state, base, as the source of the patched states. A test calls start
// first, which fills base, and then check, which derives its variants through with and feeds them
// to load. A second start in the same test replaces base, so later offsets refer to the new
// configuration.
class StateFields : public ::testing::Test {
protected:
    // The wired CPU that load restores into and raw_blob saves from. Its address is handed to the
    // memory code in start, so it has to live as long as the test does.
    CPUState cpu{};
    std::vector<u8> base;

    // These settings are global to the process and outlive the fixture object. Left as a test set
    // them, they would change the configuration in which the next test's machine is started and
    // saved.
    void TearDown() override
    {
        g_source_gpu_runtime_on = 0;
        psx_guest_cycle_scale_set(1);
        psx_mod_memory_reset_session();
        mod_section::reset();
    }

    // A machine started in the model's configuration, made ready by prepare, and its state.
    void start(const real_states::Model &model = real_states::kDefault, const std::function<void()> &prepare = {})
    {
        // The order matters: the machine is booted in the model's configuration first, then
        // prepare changes it, and the save comes last so that base holds what prepare did. An
        // empty prepare converts to false and is skipped.
        real_states::bring_up(model, [] { boot_machine(); });
        if (prepare)
            prepare();
        // The registers are cleared before the memory is wired to them, since clearing afterwards
        // would wipe whatever the wiring had put into the structure.
        std::memset(&cpu, 0, sizeof cpu);
        memory_wire_cpu(&cpu);
        base = raw_blob(cpu);
        // A fatal assertion in a helper returns from the helper alone, so the calling test goes
        // on. The sections it then looks up would have to come from an empty state.
        ASSERT_FALSE(base.empty());
    }

    // Tries a state on the live machine and returns the loader's result, 1 for loaded and 0 for
    // refused. The text printed to stderr meanwhile is handed over through err when the caller
    // wants it.
    int load(const std::vector<u8> &blob, std::string *err = nullptr)
    {
        testing::internal::CaptureStderr();
        const int ok = boot_state_load_buffer(blob.data(), blob.size(), kBios, kEntry, &cpu);
        // Fetched even when err is null, because this call is also what ends the capture, and the
        // test library allows one stderr capture at a time.
        const std::string printed = testing::internal::GetCapturedStderr();
        if (err)
            *err = printed;
        return ok;
    }

    // Parses base afresh on each call, so patches from one row do not leak into the next. They are
    // applied in the order given and the sections are then built back into a whole state.
    std::vector<u8> with(u32 section, const std::vector<Patch> &patches)
    {
        ParsedBlob p = parse(base);
        Section *s = p.find(section);
        // A section absent from the configuration is a test failure, not a crash: the expectation
        // is recorded and the unpatched state is returned.
        EXPECT_NE(nullptr, s) << "section " << section;
        if (!s)
            return base;
        for (const Patch &patch : patches)
            put(s->data, patch);
        return build(p);
    }

    // Each row: inside loads; outside is refused with the section's and the field's names, and
    // the machine is the one before the attempt.
    void check(u32 section, const char *name, const std::vector<Row> &rows)
    {
        for (const Row &r : rows) {
            std::vector<Patch> in = r.setup, out = r.setup;
            // The tested value goes in last, after the setup that both variants share.
            in.push_back({r.at, r.width, r.inside});
            out.push_back({r.at, r.width, r.outside});
            EXPECT_EQ(1, load(with(section, in))) << name << " " << r.field << ": " << psx_state_refusal();
            // The accepted variant has just altered the machine, so base is loaded again before
            // the refusal is tried. This one is fatal: if base no longer loads, the rows that
            // follow would start from an unknown machine.
            ASSERT_EQ(1, load(base)) << psx_state_refusal();
            // Taken from the machine and not copied from base, so that the later comparison sets
            // two saves of the same live machine side by side, one on each side of the refused
            // load.
            const std::vector<u8> before = raw_blob(cpu);
            std::string err;
            EXPECT_EQ(0, load(with(section, out), &err)) << name << " " << r.field;
            const std::string want = std::string(name) + " " + r.field;
            // Compares just the beginning of the refusal, since the text may go on with details
            // after the field name. The same words must also appear in what the loader printed to
            // stderr.
            EXPECT_EQ(want, std::string(psx_state_refusal()).substr(0, want.size())) << psx_state_refusal();
            EXPECT_NE(std::string::npos, err.find("boot_state: reject — " + want)) << err;
            // Compares the complete saved states, so a loader that had already applied an earlier
            // section before it refused this one would be caught here.
            EXPECT_TRUE(before == raw_blob(cpu)) << name << " " << r.field << ": the machine changed";
        }
    }

    // The cycle counter as saved in base, needed for limits that are relative to the current time.
    // It is valid after start, and the cycles section has to be present because the lookup is used
    // directly.
    u64 cycles() const { return psx_le64_get(parse(base).find(BS_SEC_CYCLES)->data.data()); }
};

// ---- CPU and GTE ----

TEST_F(StateFields, Cpu)
{
    start();
    // The two ready cycles are absolute, so their limits move with the saved counter. A multiply
    // or divide may be ready at most 37 cycles after now and the GTE at most 43; one cycle more is
    // refused.
    const u64 now = cycles();
    // The pending load's register and flag are checked together. With the flag at 1, register 5
    // loads and register 0 is refused, so the row for the flag itself first sets register 5.
    // Without that, its accepted value might be refused on account of the register.
    check(BS_SEC_CPU, "CPU",
          {
              {"load-timing selector", 573, 1, 32, 33},
              {"load-timing register", 574, 1, 32, 33},
              {"load in delay slot", 575, 1, 32, 33},
              {"pending load register", 580, 4, 31, 32},
              {"pending load flag", 588, 4, 1, 2, {{580, 4, 5}}},
              {"pending load register", 580, 4, 5, 0, {{588, 4, 1}}},
              {"multiply/divide ready cycle", 524, 8, now + 37, now + 38},
              {"GTE ready cycle", 532, 8, now + 43, now + 44},
          });
}

TEST_F(StateFields, Gte)
{
    start();
    // Register n of a bank lies at the bank's base plus 4 * n. The 32 data registers take 128
    // bytes, which puts the control registers at 268 + 128 = 396.
    constexpr u32 kData = 268, kCtrl = 396;
    // The GTE registers sit in the CPU section, but refusals call them GTE. Signed 16-bit
    // registers must be sign-extended to 32 bits: 0xFFFF8000 loads, while 0x00008000 has bit 15
    // set with a clear upper half and is refused. H follows the same rule, so 0x0000FFFF fails
    // there, whereas OTZ and SZ0 to SZ3 are zero-extended and take 0xFFFF. FLAG must have bit 11
    // clear.
    check(BS_SEC_CPU, "GTE",
          {
              {"VZ0", kData + 4 * 1, 4, 0xFFFF8000u, 0x00008000u},
              {"VZ1", kData + 4 * 3, 4, 0x00007FFFu, 0xFFFF7FFFu},
              {"VZ2", kData + 4 * 5, 4, 0xFFFFFFFFu, 0x0000FFFFu},
              {"IR0", kData + 4 * 8, 4, 0x00001000u, 0x00011000u},
              {"IR1", kData + 4 * 9, 4, 0xFFFF8000u, 0x00008000u},
              {"IR2", kData + 4 * 10, 4, 0xFFFF8000u, 0x00008000u},
              {"IR3", kData + 4 * 11, 4, 0xFFFF8000u, 0x00008000u},
              {"OTZ", kData + 4 * 7, 4, 0xFFFF, 0x10000},
              {"SZ0", kData + 4 * 16, 4, 0xFFFF, 0x10000},
              {"SZ1", kData + 4 * 17, 4, 0xFFFF, 0x10000},
              {"SZ2", kData + 4 * 18, 4, 0xFFFF, 0x10000},
              {"SZ3", kData + 4 * 19, 4, 0xFFFF, 0x10000},
              {"IRGB", kData + 4 * 28, 4, 0x7FFF, 0x8000},
              {"ORGB", kData + 4 * 29, 4, 0x7FFF, 0x8000},
              {"LZCR", kData + 4 * 31, 4, 32, 33},
              {"RT33", kCtrl + 4 * 4, 4, 0xFFFF8000u, 0x00008000u},
              {"L33", kCtrl + 4 * 12, 4, 0xFFFF8000u, 0x00008000u},
              {"LB3", kCtrl + 4 * 20, 4, 0xFFFF8000u, 0x00008000u},
              {"H", kCtrl + 4 * 26, 4, 0xFFFFFFFFu, 0x0000FFFFu},
              {"DQA", kCtrl + 4 * 27, 4, 0xFFFF8000u, 0x00008000u},
              {"ZSF3", kCtrl + 4 * 29, 4, 0x00007FFFu, 0x00017FFFu},
              {"ZSF4", kCtrl + 4 * 30, 4, 0xFFFF8000u, 0x00008000u},
              {"FLAG", kCtrl + 4 * 31, 4, 0xFFFFF000u, 0x00000800u},
          });
}

// ---- Interrupts, timers and the small machine sections ----

TEST_F(StateFields, Interrupts)
{
    start();
    // 11 * 677,376 is 7,451,136 cycles, which fits the four-byte field; the limit itself is still
    // accepted.
    constexpr u64 kLongestHold = 11ull * 677376; // ten held frames and the one running, PAL
    // The interrupt registers have eleven source bits, 0 to 10, so 0x7FF is the full set. Both
    // outside values set bit 11, once together with the valid bits and once alone.
    check(BS_SEC_IRQ, "interrupts",
          {
              {"I_STAT", 0, 4, 0x7FF, 0xFFF},
              {"I_MASK", 4, 4, 0x7FF, 0x800},
              {"cycles since VBlank", 8, 4, kLongestHold, kLongestHold + 1},
          });
}

TEST_F(StateFields, Timers)
{
    start();
    // The mode takes 13 bits, up to 0x1FFF. The three counters try a different excess bit each,
    // 13, 14 and 31, so a check that looked at the lowest excess bit alone would fail. Clock
    // remainders start at 0 and have a limit of their own for each counter.
    check(BS_SEC_TIMERS, "timers",
          {
              {"counter 0 mode", 6, 4, 0x1FFF, 0x2000},
              {"counter 1 mode", 10, 4, 0x1FFF, 0x4000},
              {"counter 2 mode", 14, 4, 0x1FFF, 0x80000000u},
              {"counter 0 toggle phase", 24, 4, 1, 2},
              {"counter 1 toggle phase", 28, 4, 1, 2},
              {"counter 2 toggle phase", 32, 4, 1, 2},
              {"counter 0 clock remainder", 36, 4, 4, 5},
              {"counter 1 clock remainder", 40, 4, 2156, 2157},
              {"counter 2 clock remainder", 44, 4, 7, 8},
          });
}

TEST_F(StateFields, GameStartedAndCycleScale)
{
    start();
    // The flag is a four-byte word that may be 0 or 1. Patching its bytes singly shows that the
    // whole word is examined: a 1 in byte 1 makes the word at least 256, and 0x80 in byte 3 sets
    // its top bit.
    check(BS_SEC_GAME_STARTED, "game started",
          {
              {"flag", 0, 1, 1, 2},
              {"flag", 1, 1, 0, 1},
              {"flag", 3, 1, 0, 0x80},
          });
    // The second state is saved with the cycle scale at 2, and base now belongs to that machine.
    // TearDown puts the scale back to 1.
    start(real_states::kDefault, [] { psx_guest_cycle_scale_set(2); });
    check(BS_SEC_CYCLE_SCALE, "cycle scale",
          {
              {"fraction", 0, 4, 0xFFFF, 0x10000},
              {"mod gate open", 4, 4, 1, 2},
              {"RAM gate open", 8, 4, 1, 2},
          });
}

TEST_F(StateFields, InterruptTiming)
{
    start();
    // Converts 897,488 GPU clocks to CPU cycles with the ratio's numerator over 65,536, rounding
    // up by adding the divisor less one before dividing. The multiplication is done in 64 bits
    // because the product exceeds 32.
    constexpr u64 kLongestField = (897488ull * 65536 + PSX_GPU_CLOCKS_PER_CYCLE_NUM - 1) / PSX_GPU_CLOCKS_PER_CYCLE_NUM;
    // The remainder belongs to a division by the same numerator, so it stays below it. An address
    // for the delay slot must be a multiple of four: 0x80010004 loads and 0x80010006 does not. The
    // cause row sets that address first, then shows that bits 28 to 31 are accepted and bit 27 is
    // refused.
    check(BS_SEC_IRQ_TIMING, "interrupt timing",
          {
              {"field remainder", 0, 4, PSX_GPU_CLOCKS_PER_CYCLE_NUM - 1, PSX_GPU_CLOCKS_PER_CYCLE_NUM},
              {"field line phase", 4, 4, 1, 2},
              {"field odd", 8, 4, 1, 2},
              {"field duration", 12, 4, kLongestField, kLongestField + 1},
              {"undelivered VBlanks", 16, 4, 1, 2},
              {"delay-slot pc", 40, 4, 0x80010004u, 0x80010006u},
              {"delay-slot cause", 48, 4, 0xF0000000u, 0x08000000u, {{40, 4, 0x80010004u}}},
              {"delay-slot target", 44, 4, 0, 0x80010000u},
              {"thread switch pending", 60, 4, 1, 2},
          });
}

TEST_F(StateFields, InstructionCacheSchedulerAndCheckpoint)
{
    start();
    // Tags are four bytes each, so entry 5 is at offset 20, and the one-byte held flags begin at
    // 8192. A tag must carry its own index in the low address bits: entry 5 means 5 * 4 = 0x14, so
    // 0xA0001014 fits and 0xA0001018, which belongs to entry 6, is refused. Bit 1 may be set, as
    // in 0x16, but bit 0 may not, as in 0x15.
    check(BS_SEC_ICACHE, "instruction cache",
          {
              {"entry 5 tag", 20, 4, 0x80000016u, 0x80000015u},
              {"entry 5 tag", 20, 4, 0xA0001014u, 0xA0001018u},
              {"entry 5 held", 8192 + 5, 1, 1, 2},
          });
    // Reserved words must be zero. The second one is tried with 0x100, so a reader that looked at
    // the low byte alone would let it through.
    check(BS_SEC_SCHEDULER, "scheduler",
          {
              {"reserved word", 4, 4, 0, 1},
              {"reserved word", 12, 4, 0, 0x100},
              {"return thread", 0, 4, 0, 0x80001000u},
          });
    // Fields of a checkpoint count as valid while it is held, so their rows set the held word to 1
    // first. The reverse is covered too: clearing the held word with a pc still present is refused
    // under the name of the pc. The pending load works alike, as an age of 1 needs the load to be
    // armed.
    check(BS_SEC_CHECKPOINT, "checkpoint",
          {
              {"held", 0, 4, 1, 2},
              {"pc", 4, 4, 0x80010000u, 0x80010002u, {{0, 4, 1}}},
              {"in delay slot", 8, 4, 1, 2, {{0, 4, 1}}},
              {"branch target", 12, 4, 0x80010010u, 0x80010011u, {{0, 4, 1}}},
              {"branch taken", 16, 4, 1, 2, {{0, 4, 1}}},
              {"pc", 0, 4, 1, 0, {{4, 4, 0x80010000u}}},
              {"pending load register", 20, 4, 31, 32},
              {"pending load age", 28, 4, 1, 2, {{32, 4, 1}}},
              {"pending load armed", 32, 4, 1, 2},
              {"pending load age", 32, 4, 1, 0, {{28, 4, 1}}},
          });
}

TEST_F(StateFields, ModMemoryAndModSnapshot)
{
    start(real_states::kDefault, [] {
        // Opens a session and takes a block of 64 bytes, which is where the accepted "mod arena
        // used" value of 64 comes from. A fatal assertion here leaves just the lambda, and start
        // then goes on to save the state.
        ASSERT_EQ(1, psx_mod_memory_begin_session(1));
        ASSERT_NE(0u, psx_mod_memory_alloc(64, 4));
    });
    check(BS_SEC_MOD_MEMORY, "mod memory",
          {
              {"version", 0, 4, 1, 2},
              {"GPU arena size", 4, 4, PSX_GPU_DMA_ARENA_BYTES, PSX_GPU_DMA_ARENA_BYTES + 4},
              {"mod arena used", 8, 4, 64, 65},
              {"GPU arena used", 12, 4, 0, 4},
          });
    // Drops the session opened above before the second machine is started, so that the snapshot
    // state is not saved on top of it.
    psx_mod_memory_reset_session();
    start(real_states::kDefault, [] {
        mod_section::activate();
        // The two-byte payload gives the record a length of 2 at offset 24. Lowering that length
        // to 1 leaves one payload byte unclaimed, and this is the "1 bytes after its last record"
        // that the last row expects.
        mod_section::provider().payload = {1, 2};
    });
    // The header takes 16 bytes, then record 0 holds its layout, name length and payload length,
    // and its name starts at offset 28. Changing the first letter of the name keeps the record
    // well formed but makes it name a section nobody registered.
    check(BS_SEC_MOD_SNAPSHOT, "mod snapshot",
          {
              {"tag", 0, 1, 'M', 'X'},
              {"version", 4, 4, 1, 2},
              {"reserved word", 12, 4, 0, 1},
              {"record count", 8, 4, 1, 0},
              {"record 0 layout", 16, 4, mod_section::kLayout, mod_section::kLayout + 1},
              {"record 0 name length", 20, 4, 12, 0},
              {"record 0 names no registered section", 28, 1, 't', 'x'},
              {"has 1 bytes after its last record", 24, 4, 2, 1},
          });
}

// The reference GPU service's sections: its raster records (the second one here, a cold start's:
// cycle 0, 3,212 cycles left on a 263-line field) and its queue.
TEST_F(StateFields, RasterAndGpuService)
{
    // The flag is set after the boot and before the save, so the saved state has the raster and
    // GPU service sections.
    start(real_states::kDefault, [] { g_source_gpu_runtime_on = 1; });
    // Records are 80 bytes long, so the second one starts at offset 80.
    constexpr u32 kRecord = 80;
    // Limits depend on neighbouring fields. The remaining cycles run from 1 to 3,213 in line phase
    // 0 but to 200 in phase 1, so the row for phase 1 first lowers the remainder to 200. The
    // scanline stays below the line count: 262 fits 263 lines, while 262 is refused once the count
    // is set to 262. Mode 0xF7 loads because bit 3, the one it lacks, is the one that must be
    // clear.
    check(BS_SEC_RASTER, "raster",
          {
              {"record 1 fraction", kRecord + 16, 4, 0, 5},
              {"record 1 remaining", kRecord + 20, 4, 3213, 3214},
              {"record 1 remaining", kRecord + 20, 4, 1, 0},
              {"record 1 remaining", kRecord + 20, 4, 200, 201, {{kRecord + 24, 4, 1}}},
              {"record 1 line phase", kRecord + 24, 4, 1, 2, {{kRecord + 20, 4, 200}}},
              {"record 1 line parity", kRecord + 28, 4, 1, 2},
              {"record 1 scanline", kRecord + 32, 4, 262, 263},
              {"record 1 scanline", kRecord + 32, 4, 261, 262, {{kRecord + 36, 4, 262}}},
              {"record 1 lines", kRecord + 36, 4, 262, 264},
              {"record 1 field", kRecord + 40, 4, 1, 2},
              {"record 1 mode", kRecord + 44, 4, 0xF7, 0x08},
              {"record 1 start", kRecord + 48, 4, 1023, 1024},
              {"record 1 end", kRecord + 52, 4, 1023, 1024},
              {"record 1 blank", kRecord + 56, 4, 1, 2},
              {"record 1 y start", kRecord + 64, 4, 511, 512},
              {"record 1 y offset", kRecord + 68, 4, 511, 512},
              {"record 1 readout y", kRecord + 72, 4, 511, 512},
              {"record 1 readout field", kRecord + 76, 4, 1, 2},
              {"record 1 VBlank cycle", kRecord + 8, 8, 0, 1},
          });
    // The queue may be full, so a count of 32 still loads.
    check(BS_SEC_SOURCE_GPU, "GPU service", {{"queued", 48, 4, 32, 33}});
}

// Sections that only reference profiles (which need an input route) write: each reader's own check
// on the record its writer gives, one field changed, and the reader refusing it leaves the
// device's record as it was.
void check_wire(const char *name, u32 bytes, void (*write)(u8 *), int (*validate)(const u8 *, u32),
                int (*read)(const u8 *, u32), const std::vector<Row> &rows)
{
    std::vector<u8> base(bytes);
    // The device's own writer supplies the starting record, so fields that a row does not patch
    // hold values the reader should accept.
    write(base.data());
    for (const Row &r : rows) {
        std::vector<u8> in = base, out = base;
        for (const Patch &p : r.setup) {
            put(in, p);
            put(out, p);
        }
        put(in, {r.at, r.width, r.inside});
        put(out, {r.at, r.width, r.outside});
        EXPECT_EQ(1, validate(in.data(), bytes)) << name << " " << r.field << ": " << psx_state_refusal();
        EXPECT_EQ(0, read(out.data(), bytes)) << name << " " << r.field;
        const std::string want = std::string(name) + " " + r.field;
        EXPECT_EQ(want, std::string(psx_state_refusal()).substr(0, want.size())) << psx_state_refusal();
        std::vector<u8> after(bytes);
        // Writes the device's record out again after the refused read. A difference from the
        // starting record means that read had stored some fields before it found the bad one.
        write(after.data());
        EXPECT_TRUE(after == base) << name << " " << r.field << ": the record changed";
    }
}

TEST_F(StateFields, ReferenceTimersAndDmaRecords)
{
    // Starts the machine so that both devices are in their initial condition. The saved state is
    // not used, as check_wire takes its records straight from the writers.
    start();
    // The two counters differ in their "counting" field: counter 1 accepts -1 to 1, so it gets a
    // row at each end, while counter 2 accepts 1 and refuses 2.
    check_wire("timers reference", PSX_TIMERS_REFERENCE_WIRE_BYTES, timers_source_wire_write,
               timers_source_wire_validate, timers_source_wire_read,
               {
                   {"counter 1 mode", 0, 4, 0x1FFF, 0x2000},
                   {"counter 1 count", 4, 4, 0xFFFF, 0x10000},
                   {"counter 1 target", 8, 4, 0xFFFF, 0x10000},
                   {"counter 1 counting", 12, 4, neg(-1), neg(-2)},
                   {"counter 1 counting", 12, 4, 1, 2},
                   {"counter 1 last level", 16, 4, 1, 2},
                   {"counter 2 count", 28, 4, 0xFFFF, 0x10000},
                   {"counter 2 mode", 32, 4, 0x1FFF, 0x8000},
                   {"counter 2 target", 36, 4, 0xFFFF, 0x10000},
                   {"counter 2 phase", 40, 4, 7, 8},
                   {"counter 2 latch", 44, 4, 1, 2},
                   {"counter 2 counting", 48, 4, 1, 2},
               });
    // The CD machine's row (the fourth), against an MDEC clock of 1,000.
    constexpr u32 kCd = 3 * 40;
    const std::vector<Patch> clock = {{288, 8, 1000}};
    // Takes the extra patches by value and appends the clock to that copy, leaving the shared
    // clock list as it was. The order is of no consequence because the patches touch different
    // offsets.
    const auto with_clock = [&clock](std::vector<Patch> more) {
        more.insert(more.end(), clock.begin(), clock.end());
        return more;
    };
    // The clock bounds the time fields: with 1,000 at offset 288, "served until" may be 1,000 but
    // not 1,001. A stage of 1 needs the machine to be running, so clearing the running flag with
    // that stage set is refused under the stage's name. The credit is signed and gets a row at
    // both ends, -2,048 and 0x40000000.
    check_wire("DMA reference", dma_src_wire_bytes(), dma_src_wire_write, dma_src_wire_validate, dma_src_wire_read,
               {
                   {"cd running", kCd, 1, 1, 2, clock},
                   {"cd halts CPU", kCd + 1, 1, 1, 2, with_clock({{kCd, 1, 1}})},
                   {"cd stage", kCd + 2, 1, 1, 2, with_clock({{kCd, 1, 1}})},
                   {"cd stage", kCd, 1, 1, 0, with_clock({{kCd + 2, 1, 1}})},
                   {"cd held", kCd + 3, 1, 1, 2, clock},
                   {"cd cursor", kCd + 4, 4, 0xFFFFFF, 0x1000000, clock},
                   {"cd words left", kCd + 8, 4, 0x10000, 0x10001, clock},
                   {"cd block words", kCd + 12, 4, 0x10000, 0x10001, clock},
                   {"cd link", kCd + 24, 4, 0xFFFFFF, 0x1000000, clock},
                   {"cd credit", kCd + 28, 4, 0x40000000, 0x40000001, clock},
                   {"cd credit", kCd + 28, 4, neg(-2048), neg(-2049), clock},
                   {"cd served until", kCd + 32, 8, 1000, 1001, clock},
                   {"live wait", 280, 4, 200, 201, clock},
                   {"published wait", 284, 4, 200, 201, clock},
               });
}

// ---- GPU ----

TEST_F(StateFields, Gpu)
{
    start();
    // Drawing offsets are signed 11-bit values, -1,024 to 1,023, and are tried at both ends.
    // Transfer sizes may equal the full 1,024 x 512 VRAM, whereas positions stop one short of it.
    // During a 4 x 2 transfer the column must be below 4 and the row below 2, and an upload in
    // progress may not have a width of 0. The rows that need such a transfer set its state and
    // size first.
    std::vector<Row> rows = {
        {"texpage_x", 0, 4, 15, 16},
        {"texpage_y", 4, 4, 1, 2},
        {"texture_window_value", 28, 4, 0xFFFFF, 0x100000},
        {"display_area_y", 116, 4, 511, 512},
        {"h_display_x1", 120, 4, 4095, 4096},
        {"h_display_x2", 124, 4, 4095, 4096},
        {"draw_offset_x", 64, 4, neg(-1024), neg(-1025)},
        {"draw_offset_x", 64, 4, 1023, 1024},
        {"draw_offset_y", 68, 4, neg(-1024), neg(-1025)},
        {"draw_offset_y", 68, 4, 1023, 1024},
        {"gp0_state", 140, 4, 4, 5},
        {"gp0_words_collected", 208, 4, 16, 17},
        {"gp0_words_needed", 212, 4, 16, 17},
        // A flat triangle being gathered: four words, of which one to three have come.
        {"gp0_words_collected", 208, 4, 3, 4, {{140, 4, 1}, {144, 4, 0x20000000u}, {212, 4, 4}}},
        {"gp0_words_needed", 212, 4, 4, 5, {{140, 4, 1}, {144, 4, 0x20000000u}, {208, 4, 1}}},
        {"polyline_prev_x", 226, 4, neg(-2048), neg(-2049)},
        {"polyline_prev_y", 230, 4, 2047, 2048},
        {"polyline_semi_trans", 236, 4, 1, 2},
        {"polyline_has_prev", 240, 4, 3, 4},
        {"vram_write_x", 244, 2, 1023, 1024},
        {"vram_write_y", 246, 2, 511, 512},
        {"vram_write_w", 248, 2, 1024, 1025},
        {"vram_write_h", 250, 2, 512, 513},
        {"vram_write_remaining", 256, 4, 0x40000, 0x40001},
        {"vram_read_active", 260, 4, 1, 2, {{268, 2, 1}, {270, 2, 1}}},
        {"vram_read_x", 264, 2, 1023, 1024},
        {"vram_read_y", 266, 2, 511, 512},
        {"vram_read_w", 268, 2, 1024, 1025},
        {"vram_read_h", 270, 2, 512, 513},
        // An upload of 4 x 2 pixels in progress.
        {"vram_write_w", 248, 2, 4, 0, {{140, 4, 2}, {250, 2, 2}, {256, 4, 8}}},
        {"vram_write_col", 252, 2, 3, 4, {{140, 4, 2}, {248, 2, 4}, {250, 2, 2}, {256, 4, 8}}},
        {"vram_write_row", 254, 2, 1, 2, {{140, 4, 2}, {248, 2, 4}, {250, 2, 2}, {256, 4, 8}}},
        {"vram_write_remaining", 256, 4, 8, 0, {{140, 4, 2}, {248, 2, 4}, {250, 2, 2}}},
        // A read of 4 x 2 pixels in progress.
        {"vram_read_col", 272, 2, 3, 4, {{260, 4, 1}, {268, 2, 4}, {270, 2, 2}}},
        {"vram_read_row", 274, 2, 1, 2, {{260, 4, 1}, {268, 2, 4}, {270, 2, 2}}},
        {"s_d24_upload_x1", 276, 4, 1024, 1025},
        {"s_d24_prev_disp_h", 284, 4, 1023, 1024},
        {"tag", 288, 4, 0x31525047u, 0x30525047u},
    };
    // Four-byte fields that share one shape, any value from 0 to a maximum. Listing the maximum
    // alone keeps the accepted and the refused value one apart by construction.
    const struct {
        const char *name;
        u32 at;
        u32 max;
    } kAtMost[] = {{"semi_transparency", 8, 3},    {"texpage_colors", 12, 3},   {"dither_enabled", 16, 1},
                   {"draw_to_display", 20, 1},     {"texture_disable", 24, 1},  {"set_mask_bit", 32, 1},
                   {"check_mask_bit", 36, 1},      {"interlace_field", 40, 1},  {"reverse_flag", 44, 1},
                   {"draw_area_left", 48, 1023},   {"draw_area_top", 52, 1023}, {"draw_area_right", 56, 1023},
                   {"draw_area_bottom", 60, 1023}, {"hres1", 72, 3},            {"hres2", 76, 1},
                   {"vres", 80, 1},                {"video_mode", 84, 1},       {"display_depth", 88, 1},
                   {"vertical_interlace", 92, 1},  {"display_disabled", 96, 1}, {"irq1_flag", 100, 1},
                   {"dma_direction", 104, 3},      {"lcf", 108, 1},             {"display_area_x", 112, 1023},
                   {"v_display_y1", 128, 1023},    {"v_display_y2", 132, 1023}};
    // Turns each entry into a row: semi_transparency with a maximum of 3 loads with 3 and is
    // refused with 4.
    for (const auto &f : kAtMost)
        rows.push_back({f.name, f.at, 4, f.max, f.max + 1});
    check(BS_SEC_GPU, "GPU", rows);
}

// ---- SPU ----

constexpr u32 kVoice3 = 512 + 3 * 114;
// The voices start at offset 512 and take 114 bytes each, so the 24 of them end at 512 + 2,736 =
// 3,248, where the global fields begin.
constexpr u32 kGlobals = 512 + 24 * 114;
// The largest magnitude accepted for a held reverb input, 1,605,632. It is signed so that the
// lower limit can be written as its negative.
constexpr s64 kReverbInput = 49 * 32768;

TEST_F(StateFields, Spu)
{
    start();
    const u32 size = static_cast<u32>(parse(base).find(BS_SEC_SPU)->data.size());
    // Stops the test if the section's length changes, because the fixed offsets below could then
    // fall on other fields and the rows would test the wrong thing.
    ASSERT_EQ(3332u, size);
    // Addresses have two separate conditions and a row for each. Voice 3 takes multiples of 16
    // below 0x80000: 0x7FFF8 is in range but not aligned, and 0x80000 is aligned but past the end.
    // The transfer and reverb addresses and the capture position need just an even value. The last
    // two fields are located from the end of the section.
    check(BS_SEC_SPU, "SPU",
          {
              {"voice 3 active", kVoice3, 4, 1, 2},
              {"voice 3 address", kVoice3 + 4, 4, 0x7FFF0, 0x7FFF8},
              {"voice 3 address", kVoice3 + 4, 4, 0x7FFF0, 0x80000},
              {"voice 3 repeat address", kVoice3 + 8, 4, 0x7FFF0, 0x7FFF4},
              {"voice 3 repeat address", kVoice3 + 8, 4, 0x7FFF0, 0x80000},
              {"voice 3 bank", kVoice3 + 12, 4, 31, 32},
              {"voice 3 next bank", kVoice3 + 16, 4, 31, 32},
              {"voice 3 sample index", kVoice3 + 82, 4, 31, 32},
              {"voice 3 sample index", kVoice3 + 82, 4, 0, neg(-1)},
              {"voice 3 pitch counter", kVoice3 + 86, 4, 0xFFF, 0x1000},
              {"voice 3 envelope level", kVoice3 + 95, 2, 0x7FFF, 0x8000},
              {"voice 3 envelope counter", kVoice3 + 97, 4, 0x7FFF, 0x8000},
              {"voice 3 envelope counter", kVoice3 + 97, 4, 0, neg(-1)},
              {"voice 3 envelope phase", kVoice3 + 101, 1, 3, 4},
              {"voice 3 left sweep counter", kVoice3 + 104, 4, 0x7FFF, 0x8000},
              {"voice 3 right sweep counter", kVoice3 + 110, 4, 0x7FFF, 0x8000},
              {"voice 23 address", 512 + 23 * 114 + 4, 4, 0x10, 0x11},
              {"transfer address", kGlobals, 4, 0x7FFFE, 0x7FFFF},
              {"transfer address", kGlobals, 4, 0x7FFFE, 0x80000},
              {"ENDX latch", kGlobals + 8, 4, 0xFFFFFF, 0x1000000},
              {"interrupt flag", kGlobals + 20, 1, 1, 2},
              {"noise timer", kGlobals + 23, 4, 0x1FFFF, 0x20000},
              {"noise timer", kGlobals + 23, 4, 0, neg(-1)},
              {"reverb address", kGlobals + 27, 4, 0x7FFFE, 0x7FFFF},
              {"reverb phase", kGlobals + 31, 1, 1, 2},
              {"reverb held input left", kGlobals + 32, 4, kReverbInput, kReverbInput + 1},
              {"reverb held input right", kGlobals + 36, 4, neg(-kReverbInput), neg(-kReverbInput - 1)},
              {"reverb output left", kGlobals + 40, 4, 32768, 32769},
              {"reverb output right", kGlobals + 44, 4, neg(-32768), neg(-32769)},
              {"capture position", kGlobals + 48, 4, 0x3FE, 0x3FF},
              {"capture position", kGlobals + 48, 4, 0x3FE, 0x400},
              {"main left sweep counter", kGlobals + 54, 4, 0x7FFF, 0x8000},
              {"main right sweep counter", kGlobals + 60, 4, 0x7FFF, 0x8000},
              {"sample-event carry", size - 12, 8, 767, 768},
              {"clock phase", size - 4, 4, 767, 768},
          });
    // Both rows change the same count, but the refusals differ. A count of 1 is reported against
    // the section as a whole, while 352,801 is refused as a frame count in itself.
    check(BS_SEC_SPU_CD, "SPU CD audio",
          {
              {"section", 0, 4, 0, 1},
              {"frame count", 0, 4, 0, 352801},
          });
}

TEST_F(StateFields, SpuKeyTiming)
{
    // This model gives the SPU section a longer form, 5,433 bytes, with the key-timing data after
    // the global fields.
    start(real_states::kKeyTiming);
    constexpr u32 kKey = kGlobals + 64;
    // The key-timing block has 36 bytes before its decoders, the last 24 of them one play delay
    // per voice. A decoder takes 70 bytes, and its six single-byte fields follow the first 64, so
    // voice 3's begin at 36 + 210 + 64 = 310 within the block.
    constexpr u32 kDecoder3 = kKey + 36 + 3 * 70 + 64;
    ASSERT_EQ(5433u, parse(base).find(BS_SEC_SPU)->data.size());
    // Voice addresses obey a looser rule here than in the default form: 0x7FFFE loads although it
    // is no multiple of 16, and an odd address is still refused.
    check(BS_SEC_SPU, "SPU",
          {
              {"voice 3 address", kVoice3 + 4, 4, 0x7FFFE, 0x7FFFF},
              {"voice 0 address", 512 + 4, 4, 0x7FFFE, 0xFFFFFF},
              {"key-timing tag", kKey, 4, 0x334B5053u, 0x334B5054u},
              {"pending key-on", kKey + 4, 4, 0xFFFFFF, 0x1000000},
              {"pending key-off", kKey + 8, 4, 0xFFFFFF, 0x80000000u},
              {"voice 3 play delay", kKey + 12 + 3, 1, 4, 5},
              {"voice 3 decoder read index", kDecoder3, 1, 31, 32},
              {"voice 3 decoder write index", kDecoder3 + 1, 1, 31, 32},
              {"voice 3 decoder samples buffered", kDecoder3 + 2, 1, 14, 15},
              {"voice 3 decoder shift", kDecoder3 + 3, 1, 15, 16},
              {"voice 3 decoder filter", kDecoder3 + 4, 1, 15, 16},
              {"voice 3 decoder repeat written", kDecoder3 + 5, 1, 1, 2},
              {"reverb ring position", kKey + 2100, 1, 63, 64},
          });
}

// ---- CD-ROM ----

TEST_F(StateFields, Cdrom)
{
    start();
    ASSERT_EQ(23770u, parse(base).find(BS_SEC_CDROM)->data.size());
    // The ring has eight slots of 2,348 bytes: 2,340 of data, then the read position and the size
    // at four bytes each. Using the last slot shows that the check reaches the end of the ring.
    constexpr u32 kSlot7 = 4955 + 7 * 2348;
    // A read position may equal the size beside it but not pass it, so those rows set the size
    // first. Disc positions go up to LBA 450,000: 100:02:00 is (100 * 60 + 2) * 75 - 150 = 450,000
    // and loads, and one frame more is refused as "read position" although minute, second and
    // frame are each acceptable. The raw flag is not one continuous range, since 1 and 254 load
    // while 2 and 253 do not.
    check(BS_SEC_CDROM, "CD-ROM",
          {
              {"index register", 0, 1, 3, 4},
              {"interrupt enable", 3, 1, 0x1F, 0x20},
              {"interrupt flags", 4, 1, 7, 8},
              {"interrupt latch", 5, 4, 1, 2},
              {"interrupt presentation", 17, 4, 0x7FFFFFFF, 0x80000000u},
              {"parameter count", 37, 4, 16, 17},
              {"response count", 61, 4, 16, 17},
              {"response read position", 57, 4, 2, 3, {{61, 4, 2}}},
              {"data FIFO size", 2413, 4, 2340, 2341},
              {"data FIFO read position", 2405, 4, 10, 11, {{2413, 4, 10}}},
              {"data FIFO read position", 2405, 4, 0, neg(-1)},
              {"last-sector LBA", 4757, 4, 450000, 450001},
              {"last-sector LBA", 4757, 4, neg(-150), neg(-151)},
              {"last-sector size", 4761, 4, 2340, 2341},
              {"Q frame available", 4777, 4, 1, 2},
              {"last-sector frame", 4781, 4, 0, 1},
              {"last-sector raw flag", 4786, 1, 254, 253},
              {"last-sector raw flag", 4786, 1, 1, 2},
              {"Setloc minute", 4792, 1, 99, 100},
              {"Setloc second", 4793, 1, 59, 60},
              {"Setloc frame", 4794, 1, 74, 75},
              {"Setloc LBA", 4795, 4, 450000, 450001},
              {"far-seek flag", 4799, 4, 1, 2},
              {"reading", 4803, 4, 1, 2},
              {"read minute", 4807, 4, 99, 101},
              {"read second", 4811, 4, 59, 60},
              {"read frame", 4815, 4, 74, 75},
              {"read position", 4815, 4, 0, 1, {{4807, 4, 100}, {4811, 4, 2}}},
              {"read command", 4820, 1, 0x1B, 0x1C},
              {"muted", 4827, 1, 1, 2},
              {"CD-DA playing", 4828, 4, 1, 2},
              {"CD-DA track", 4832, 4, 165, 166},
              {"CD-DA LBA", 4836, 4, 450000, 450001},
              {"CD-DA DataEnd pending", 4844, 4, 1, 2},
              {"XA DataEnd pending", 4848, 4, 1, 2},
              {"XA history", 4860, 4, 32767, 32768},
              {"XA history", 4872, 4, neg(-32768), neg(-32769)},
              {"XA stream active", 4879, 4, 1, 2},
              {"disc-speed divisor", 4883, 4, 0, neg(-1)},
              {"divisor after game start", 4887, 4, 4, neg(-4)},
              {"instant sectors per frame", 4891, 4, 4096, 4097},
              {"instant sectors per frame", 4891, 4, 1, 0},
              {"second response active", 4896, 4, 1, 2},
              {"second response cycles", 4900, 4, 0x7FFFFFFF, 0x80000000u},
              {"second response phase", 4904, 4, 1, 2},
              {"queued parameter count", 4925, 4, 16, 17},
              {"queued command valid", 4929, 4, 1, 2},
              {"DataReady pending", 4933, 1, 1, 2},
              {"ring read index", 4939, 4, 7, 8},
              {"ring write index", 4943, 4, 7, 8},
              {"DataReady slot", 4947, 4, 7, 8},
              {"DataReady presentation", 4951, 4, 501, 502},
              {"ring slot 7 size", kSlot7 + 2344, 4, 2340, 2341},
              {"ring slot 7 read position", kSlot7 + 2340, 4, 5, 6, {{kSlot7 + 2344, 4, 5}}},
              {"Setloc pending", 23743, 1, 1, 2},
              {"sector held", 23748, 1, 1, 2},
              {"model flags", 23765, 4, 0, 1},
              {"seek paused", 23769, 1, 1, 2},
              {"block CDF2", 4935, 4, 0x32464443u, 0x32464444u},
          });
}

// ---- DMA ----

TEST_F(StateFields, Dma)
{
    start();
    // Transfer records are 18 bytes long and start at offset 92, so the CD-ROM's, the third, is at
    // 128. After four of them, at 92 + 72 = 164, comes the linked-list walker.
    constexpr u32 kCd = 92 + 2 * 18;
    constexpr u32 kWalker = 164;
    // DICR must have bits 7 to 14 clear; the two rows set the lowest of them and then bit 14. A
    // RAM start is a multiple of four below 0x200000. The walker's countdown depends on its stage:
    // stage 1 accepts 1, while stage 2 accepts 0 and refuses 1. Words done may reach the node's
    // word count but not exceed it.
    check(BS_SEC_DMA, "DMA",
          {
              {"DICR", 88, 4, 0x7FFF807Fu, 0x00000080u},
              {"DICR", 88, 4, 0x7FFF807Fu, 0x00004000u},
              {"MDEC-in transfer active", 92, 1, 1, 2},
              {"MDEC-out transfer started", 92 + 18 + 1, 1, 1, 2},
              {"CD-ROM transfer remaining", kCd + 6, 4, 10, 11, {{kCd + 2, 4, 10}}},
              {"CD-ROM transfer RAM start", kCd + 14, 4, 0x1FFFFC, 0x1FFFFE},
              {"CD-ROM transfer RAM start", kCd + 14, 4, 0x1FFFFC, 0x200000},
              {"GPU block transfer active", 92 + 3 * 18, 1, 1, 2},
              {"linked-list walker active", kWalker, 1, 1, 2},
              {"linked-list walker emit", kWalker + 2, 1, 1, 2},
              {"linked-list walker aborted", kWalker + 3, 1, 1, 2},
              {"linked-list walker stage", kWalker + 1, 1, 3, 4},
              {"linked-list walker next link", kWalker + 12, 4, 0xFFFFFF, 0x1000000},
              {"linked-list walker node words", kWalker + 16, 4, 255, 256},
              {"linked-list walker words done", kWalker + 20, 4, 5, 6, {{kWalker + 16, 4, 5}}},
              {"linked-list walker countdown", kWalker + 24, 4, 1, 2, {{kWalker + 1, 1, 1}}},
              {"linked-list walker countdown", kWalker + 24, 4, 0, 1, {{kWalker + 1, 1, 2}}},
              {"linked-list walker rank", kWalker + 40, 4, neg(-1), neg(-2)},
              {"channel 4 delayed completion pending", 208 + 4 * 9, 1, 1, 2},
          });
}

// ---- Serial port ----

TEST_F(StateFields, SerialPort)
{
    start();
    // The length identifies the default form of the section. Another form moves the fields near
    // the end, as the next test shows.
    ASSERT_EQ(569u, parse(base).find(BS_SEC_SIO)->data.size());
    // The limit of the card data index depends on the card state: 128 loads in the saved state,
    // state 10 stops at 127, and state 14 refuses 0. The two parked cards repeat the layout 143
    // bytes apart, and the same limit for state 10 is checked on the second. A type request is 16
    // bits wide: 3 and 0xFFFE, which is -2 when read as signed, load, while 4 and 0xFFFD are
    // refused.
    check(BS_SEC_SIO, "serial port",
          {
              {"pad 1 mode", 10, 1, 3, 4},
              {"pad 2 mode", 11, 1, 3, 4},
              {"connected ports", 12, 1, 3, 4},
              {"pad protocol state", 13, 4, 2, 3},
              {"selected slot", 17, 4, 1, 2},
              {"selected slot", 17, 4, 0, neg(-1)},
              {"pad response length", 29, 1, 8, 9},
              {"pad response index", 30, 1, 8, 9, {{29, 1, 8}}},
              {"pad response index", 30, 1, 3, 4, {{29, 1, 3}}},
              {"pad 1 in configuration", 32, 1, 1, 2},
              {"pad 2 in configuration", 33, 1, 1, 2},
              {"pad 1 type request", 34, 2, 3, 4},
              {"pad 2 type request", 36, 2, 0xFFFE, 0xFFFD},
              {"card state", 38, 4, 23, 24},
              {"card slot", 42, 4, 1, 2},
              {"card flag", 184, 1, 8, 9},
              {"card data index", 179, 4, 128, 129},
              {"card data index", 179, 4, 127, 128, {{38, 4, 10}}},
              {"card data index", 179, 4, 1, 0, {{38, 4, 14}}},
              {"parked card state", 185, 4, 23, 24},
              {"parked card flag", 327, 1, 8, 9},
              {"parked card 1 data index", 322, 4, 128, 129},
              {"parked card state", 328, 4, 23, 24},
              {"parked card 2 data index", 465, 4, 127, 128, {{328, 4, 10}}},
              {"active device", 471, 4, 2, 3},
              {"timing active", 475, 4, 1, 2},
              {"shift active", 479, 4, 1, 2},
              {"shift cycles", 484, 4, 1088, 1089},
              {"shift cycles", 484, 4, 0, neg(-1)},
              {"byte buffered", 488, 4, 1, 2},
              {"shift ACK interrupt", 493, 4, 1, 2},
              {"buffered ACK interrupt", 497, 4, 1, 2},
              {"ACK pending", 501, 4, 1, 2},
              {"ACK cycles", 505, 4, 1258, 1259},
              {"pending ACK interrupt", 509, 4, 1, 2},
              {"bus owner", 513, 4, 3, 4},
              {"countdown interrupt pending", 521, 4, 1, 2},
              {"interrupt countdown", 525, 4, 0x7FFFFFFF, neg(-1)},
              {"ACK visible reads", 529, 4, 2, 3},
              {"interrupt source", 533, 1, 2, 3},
              {"interrupt slot", 534, 1, 1, 2},
              {"interrupt card state", 536, 1, 23, 24},
              {"pad 1 motor command", 563, 1, 15, 16},
              {"pad 2 motor command", 564, 1, 15, 16},
              {"pad 1 mode locked", 565, 1, 1, 2},
              {"pad 2 mode locked", 566, 1, 1, 2},
              {"pad 1 analog kind", 567, 1, 2, 3},
              {"pad 2 analog kind", 568, 1, 1, 0},
          });
}

// The serial port with the pad ACK model of the digital pad, the card model and the mode model:
// every optional item of the body is present, and the tail has no locks.
TEST_F(StateFields, SerialPortWithItsModels)
{
    // The variables are set before start so that the machine boots with them in the environment.
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 1);
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", 1);
    start();
    // Removed as soon as the machine is up, since the environment belongs to the process and would
    // reach later tests. This also runs when the assertion inside start fails, because that
    // returns from start alone.
    unsetenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
    unsetenv("PSX_INPUT_ROUTE_CARD_MODEL");
    unsetenv("PSX_INPUT_ROUTE_MODE_MODEL");
    ASSERT_EQ(601u, parse(base).find(BS_SEC_SIO)->data.size());
    // Offsets from the default form do not carry over. At 565, where that form keeps the first
    // mode lock, this one has "ACK timed", and the locks are at 581 and 582. The analog kinds
    // follow the motor commands directly, at 599 after 598, with no locks between them.
    check(BS_SEC_SIO, "serial port",
          {
              {"ACK pulse cycles", 561, 4, 32, 33},
              {"ACK timed", 565, 4, 1, 2},
              {"pad 1 mode locked", 581, 1, 1, 2},
              {"pad 2 mode locked", 582, 1, 1, 2},
              {"pad 1 configurable", 583, 1, 1, 2},
              {"pad 2 configurable", 584, 1, 1, 2},
              {"port selection first", 586, 1, 1, 2},
              {"port selection mute", 587, 1, 1, 2},
              {"pad 1 power-on first", 589, 1, 1, 2},
              {"pad 2 power-on first", 590, 1, 1, 2},
              {"pad 1 mode button", 591, 1, 1, 2},
              {"pad 2 mode button", 592, 1, 1, 2},
              {"pad 1 mode button before", 593, 1, 1, 2},
              {"pad 2 mode button before", 594, 1, 1, 2},
              {"pad 2 motor command", 598, 1, 15, 16},
              {"pad 1 analog kind", 599, 1, 2, 3},
          });
}

// ---- MDEC ----

TEST_F(StateFields, Mdec)
{
    start();
    // Halfword counts and the input end must be even, so 0x1FFFE loads and 0x1FFFF does not. The
    // input position may equal the end, 5 of 5, but not pass it. The current block is accepted as
    // 4 and refused on either side, and the output position must stay 0 while there is no output.
    check(BS_SEC_MDEC, "MDEC",
          {
              {"version", 0, 4, 1, 3},
              {"expected halfwords", 8, 4, 0x1FFFE, 0x1FFFF},
              {"input count", 324, 4, 0, 1},
              {"output size", 328, 4, 0, 0x800001},
              {"output position", 48, 4, 0, 1},
              {"decode input end", 32, 4, 0x1FFFE, 0x1FFFF},
              {"decode input position", 28, 4, 5, 6, {{32, 4, 5}}},
              {"output bit 15", 60, 1, 1, 2},
              {"output signed", 61, 1, 1, 2},
              {"output depth", 62, 1, 3, 4},
              {"current block", 63, 1, 4, 5},
              {"current block", 63, 1, 4, 3},
              {"busy", 64, 1, 1, 2},
              {"input full", 65, 1, 0, 1},
              {"DMA in enabled", 66, 1, 1, 2},
              {"DMA out enabled", 67, 1, 1, 2},
          });
}

TEST_F(StateFields, MdecReferenceModel)
{
    start(real_states::kMdecReference);
    constexpr u32 kTail = 340;
    // Copies the bytes out, because the parsed state is a temporary that is gone at the end of
    // this statement, and a pointer into it would dangle.
    const std::vector<u8> mdec = parse(base).find(BS_SEC_MDEC)->data;
    ASSERT_EQ(kTail + 913u, mdec.size());
    // Read from the saved section instead of written as a number, so the rows follow whatever the
    // configured model uses. The field must match exactly, and its negative is the lower limit of
    // the credit.
    const u32 block_cycles = psx_le32_get(mdec.data() + kTail + 4);
    // Several fields are tied together. A block count must lie between 1 and the run tracker: with
    // the tracker at 9, counts of 9 and 1 load, and 10 and 0 are refused. The RAM countdown runs
    // from 1 up to its stride, so 5 is refused at stride 4 and 0 at stride 6. A stride of 5 is
    // refused even with a countdown of 1.
    check(BS_SEC_MDEC, "MDEC",
          {
              {"source block cycles", kTail + 4, 4, block_cycles, block_cycles + 1},
              {"source input read index", kTail + 456, 4, 31, 32},
              {"source input count", kTail + 460, 4, 32, 33},
              {"source output read index", kTail + 464, 4, 31, 32},
              {"source output count", kTail + 468, 4, 32, 33},
              {"source control", kTail + 476, 4, 0x7FFFFFFFu, 0x80000000u},
              {"source phase", kTail + 480, 4, 4, 5},
              {"source in command", kTail + 484, 4, 1, 2},
              {"source run tracker", kTail + 488, 4, 63, 64, {{kTail + 492, 4, 1}}},
              {"source block count", kTail + 492, 4, 9, 10, {{kTail + 488, 4, 9}}},
              {"source block count", kTail + 492, 4, 1, 0, {{kTail + 488, 4, 9}}},
              {"source slot", kTail + 496, 4, 5, 6},
              {"source pixel count", kTail + 500, 4, 48, 49},
              {"source pixel read", kTail + 504, 4, 48, 49},
              {"source quantisation index", kTail + 508, 4, 127, 128},
              {"source scale index", kTail + 512, 4, 63, 64},
              {"source credit", kTail + 516, 4, 128, 129},
              {"source credit", kTail + 516, 4, neg(-static_cast<s64>(block_cycles)),
               neg(-static_cast<s64>(block_cycles) - 1)},
              {"source RAM stride", kTail + 652, 1, 6, 5, {{kTail + 651, 1, 1}}},
              {"source RAM countdown", kTail + 651, 1, 4, 5, {{kTail + 652, 1, 4}}},
              {"source RAM countdown", kTail + 651, 1, 1, 0, {{kTail + 652, 1, 6}}},
              {"source unqualified", kTail + 653, 4, 0, 1},
          });
}

} // namespace
