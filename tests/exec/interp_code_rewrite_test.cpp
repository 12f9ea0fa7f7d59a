// Code rewritten after it ran: whichever way the new instruction reaches RAM (a store on the
// running page, a store into the next page, a store in the delay slot of the call that runs it,
// the CD-ROM's DMA into RAM, or a store made with the cache isolated that must leave RAM alone),
// the next run of the routine runs the new instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "core/dma.h"
#include "interp_runner.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80010000u;
constexpr u32 kSrIsolateCache = 0x10000u;
constexpr u32 kSr = 12;
constexpr u64 kLimit = 10'000;
// The routine answers 1 in v0 before the rewrite and 2 after it.
constexpr u32 kOld = addiu(v0, zero, 1);
constexpr u32 kNew = addiu(v0, zero, 2);

// t0 = the new word, t1 = the routine's address.
std::vector<u32> load_rewrite_operands(u32 routine)
{
    return {lui(t0, kNew >> 16), ori(t0, t0, kNew & 0xFFFF), lui(t1, routine >> 16), ori(t1, t1, routine & 0xFFFF)};
}

struct RewriteCase {
    const char *name;
    u32 routine;                              // where the routine lies
    std::vector<u32> (*rewrite)(u32 routine); // guest code between the two calls
    bool store_in_call_slot;                  // the second call's delay slot stores the new word
    std::function<void(u32 routine)> host;    // done between the two calls, outside the guest
};

void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.name; }

std::vector<u32> plain_store(u32 routine)
{
    std::vector<u32> code = load_rewrite_operands(routine);
    code.push_back(sw(t0, 0, t1));
    return code;
}

// The new word is stored as usual, then the routine's line is invalidated the way the BIOS
// flushes the cache: a store of zero with the cache isolated, which reaches the cache only.
std::vector<u32> store_then_isolated_store(u32 routine)
{
    std::vector<u32> code = plain_store(routine);
    const std::vector<u32> flush = {lui(t2, kSrIsolateCache >> 16), mtc0(t2, kSr), sw(zero, 0, t1), mtc0(zero, kSr)};
    code.insert(code.end(), flush.begin(), flush.end());
    return code;
}

std::vector<u32> operands_only(u32 routine) { return load_rewrite_operands(routine); }
std::vector<u32> nothing(u32) { return {}; }

void cdrom_dma(u32 routine)
{
    u8 bytes[4];
    std::memcpy(bytes, &kNew, 4);
    ASSERT_EQ(dma_host_cdrom_write(routine & 0x1FFFFFu, bytes, 4, -1), 1);
}

const RewriteCase kRewriteCases[] = {
    {"StoreOnTheRunningPage", kCode + 0x800, plain_store, false, nullptr},
    {"StoreIntoTheNextPage", kCode + 0x1040, plain_store, false, nullptr},
    {"StoreInTheDelaySlotOfTheCall", kCode + 0x800, operands_only, true, nullptr},
    {"CdromDmaIntoRam", kCode + 0x800, nothing, false, cdrom_dma},
    {"StoreWithTheCacheIsolated", kCode + 0x800, store_then_isolated_store, false, nullptr},
};

// A call of the routine placed at `at`, whose link is written by hand: the runner here has no
// dispatcher to take a JAL's callee. `slot` fills the jump's delay slot.
std::vector<u32> call_routine(u32 routine, u32 at, u32 slot)
{
    const u32 back = at + 16;
    return {lui(ra, back >> 16), ori(ra, ra, back & 0xFFFF), j(routine), slot};
}

class CodeRewrite : public ::testing::TestWithParam<RewriteCase> {};

// Calls the routine, rewrites its first instruction, calls it again; v1 keeps the first answer.
TEST_P(CodeRewrite, TheNextRunRunsTheNewInstruction)
{
    const RewriteCase &c = GetParam();
    CPUState cpu;
    interp_test::reset_machine(cpu);
    interp_test::poke_words(c.routine, {kOld, jr(ra), nop()});

    std::vector<u32> first = call_routine(c.routine, kCode, nop());
    first.push_back(addu(v1, v0, zero));
    const std::vector<u32> rewrite = c.rewrite(c.routine);
    first.insert(first.end(), rewrite.begin(), rewrite.end());
    const u32 between = kCode + 4 * static_cast<u32>(first.size());
    const std::vector<u32> second = call_routine(c.routine, between, c.store_in_call_slot ? sw(t0, 0, t1) : nop());
    const u32 end = between + 4 * static_cast<u32>(second.size());
    interp_test::poke_words(kCode, first);
    interp_test::poke_words(between, second);

    ASSERT_EQ(interp_test::run_straight_until(cpu, kCode, between, kLimit).stop, interp_test::Stop::Returned);
    if (c.host)
        c.host(c.routine);
    ASSERT_EQ(interp_test::run_straight_until(cpu, between, end, kLimit).stop, interp_test::Stop::Returned);

    EXPECT_EQ(cpu.gpr[v1], 1u) << "the first call ran the old instruction";
    EXPECT_EQ(cpu.gpr[v0], 2u) << "the second call ran the new instruction";
    u32 in_ram = 0;
    ASSERT_TRUE(interp_test::fetch(c.routine, &in_ram));
    EXPECT_EQ(in_ram, kNew);
}

INSTANTIATE_TEST_SUITE_P(Sources, CodeRewrite, ::testing::ValuesIn(kRewriteCases),
                         [](const ::testing::TestParamInfo<RewriteCase> &info) { return std::string(info.param.name); });

} // namespace
