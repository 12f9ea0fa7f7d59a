// Function overrides: the registration checks in their order, the guard words, package resets,
// names, the cycle credit, nested overrides, and on a real guest program (tests/guest/override.c)
// the replacement of a function's result at JAL and JALR calls and the run of the original.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dirty_ram_interp.h"
#include "exec/func_override.h"
#include "exec/mod_immediate.h"
#include "exec/psx_bios_backend.h"
#include "platform/interp_bios.h"
#include "interp_runner.h"
#include "platform/guest_runner.h"
#include "tests/support/guest_run.h"

namespace {

// MIPS register numbers: r2 carries a function's result and r4 its first argument, so the
// replacements below reach the guest's call values through gpr[2] and gpr[4].
constexpr u32 kV0 = 2;
constexpr u32 kA0 = 4;

// Counts runs of handled, declined and original_then_again. SetUp puts it back to 0, so a test may
// compare it with an absolute number.
int g_runs = 0;
// Returning 1 tells the hook that the guest function has been replaced, and the hook then answers
// 1 itself.
int handled(CPUState *)
{
    ++g_runs;
    return 1;
}
// Returning 0 leaves the call to the guest function although the replacement ran: the hook answers
// 0 and no credit is charged.
int declined(CPUState *)
{
    ++g_runs;
    return 0;
}

// The override table is shared by the whole process, so it is emptied on both sides of a test. The
// tests depend on that when they read entries by index, counting from 0 in the order of
// registration.
class FuncOverride : public ::testing::Test {
protected:
    void SetUp() override
    {
        func_override_clear();
        g_runs = 0;
    }
    void TearDown() override { func_override_clear(); }
};

TEST_F(FuncOverride, RegistrationChecksComeInTheirOrder)
{
    // A single word, although one case below announces five guards: that count has to be refused
    // before the words are read, or the read would run past this array.
    const u32 guards[1] = {0x27BDFFE8u};
    // Arguments first, whatever the table holds.
    struct Case {
        const char *what;
        int result;
    };
    // The registrations run while this list is built, before the first pass of the loop. The trace
    // therefore labels results already obtained, and a failed expectation cannot stop a later
    // registration.
    for (const Case &c : {
             Case{"no replacement", func_override_add("a", 0x80010000u, nullptr, 0)},
             Case{"credit below -1", func_override_add("a", 0x80010000u, handled, -2)},
             Case{"guarded without guards", func_override_add_guarded("a", 0x80010000u, handled, guards, 0, 0)},
             Case{"five guards", func_override_add_guarded("a", 0x80010000u, handled, guards, 5, 0)},
             Case{"guard count without words", func_override_add_guarded("a", 0x80010000u, handled, nullptr, 1, 0)},
             Case{"package with negative guards", func_override_add_package("a", 0x80010000u, handled, guards, -1, 0)},
             Case{"scoped without wrapper",
                  func_override_add_package_scoped("a", 0x80010000u, handled, nullptr, 0, 0, nullptr, &g_runs)},
             Case{"physical address 0", func_override_add("a", 0x80000000u, handled, 0)},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, FUNC_OVERRIDE_BAD_ARGUMENT);
    }
    // A refused registration leaves no entry behind.
    EXPECT_EQ(func_override_count(), 0);

    EXPECT_EQ(func_override_add("first", 0x80010000u, handled, 0), FUNC_OVERRIDE_OK);
    // Duplicates are found by physical address: 0xA0010000 and 0x00010000 both reduce to
    // 0x00010000 under the mask 0x1FFFFFFF, the same as 0x80010000 of the first entry.
    EXPECT_EQ(func_override_add("again", 0xA0010000u, handled, 0), FUNC_OVERRIDE_DUPLICATE);
    EXPECT_EQ(func_override_add_package("again", 0x00010000u, handled, nullptr, 0, 0), FUNC_OVERRIDE_DUPLICATE);
    // Unlike the guarded form, a package entry may come without guards. The credit -1 is the
    // lowest value accepted.
    EXPECT_EQ(func_override_add_package("no guards", 0x80010004u, handled, nullptr, 0, -1), FUNC_OVERRIDE_OK);
    // Starts at 2 because two entries are already held. The 126 fillers lie from 0x80020008 to
    // 0x800201FC, clear of both earlier addresses, and bring the table to 128.
    for (u32 i = 2; i < FUNC_OVERRIDE_MAX; ++i)
        ASSERT_EQ(func_override_add("fill", 0x80020000u + 4 * i, handled, 0), FUNC_OVERRIDE_OK);
    ASSERT_EQ(func_override_count(), 128);
    // The 129th: full before the address and the duplicate are looked at, but after the arguments.
    EXPECT_EQ(func_override_add("129th", 0x80030000u, handled, 0), FUNC_OVERRIDE_FULL);
    // With room in the table this address gave FUNC_OVERRIDE_BAD_ARGUMENT above. Now the full
    // table answers first, which fixes the order of the two checks.
    EXPECT_EQ(func_override_add("129th", 0x80000000u, handled, 0), FUNC_OVERRIDE_FULL);
    EXPECT_EQ(func_override_add("129th", 0x80010000u, handled, 0), FUNC_OVERRIDE_FULL);
    EXPECT_EQ(func_override_add("129th", 0x80030000u, nullptr, 0), FUNC_OVERRIDE_BAD_ARGUMENT);
}

TEST_F(FuncOverride, AGuardMismatchBypassesTheOverrideAndCountsAMiss)
{
    CPUState cpu{};
    interp_test::reset_machine(cpu);
    const std::vector<u32> code = {0x27BDFFE8u, 0xAFBF0014u, 0x0C004014u};
    interp_test::poke_words(0x80040000u, code);
    // The first guard matches and the second differs in its lowest bit (0xAFBF0015 against
    // 0xAFBF0014), so a comparison that stopped after one word would let the override run.
    const u32 wrong_second[2] = {code[0], code[1] ^ 1u};
    // The entry is registered through 0xA0040000, the code was written through 0x80040000 and the
    // hook is asked for 0x00040000: all three name the same physical word.
    ASSERT_EQ(func_override_add_guarded("g", 0xA0040000u, handled, wrong_second, 2, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    ASSERT_EQ(g_psx_func_override_hook, &func_override_hook);

    EXPECT_EQ(g_psx_func_override_hook(&cpu, 0x00040000u), 0);
    // The outputs start at values other than the expected ones, so an output left unwritten fails
    // the checks below.
    u64 calls = 99, misses = 99;
    int guard_count = 0, credit = 7;
    ASSERT_EQ(func_override_get_ex(0, nullptr, 0, nullptr, &calls, &misses, &guard_count, &credit), 1);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(misses, 1u);
    EXPECT_EQ(guard_count, 2);
    EXPECT_EQ(credit, 0);
    EXPECT_EQ(g_runs, 0);

    // All three words matching: the override runs.
    const std::vector<u32> guards(code.begin(), code.end());
    // Registered before its code is in memory and still accepted: the guards are compared when the
    // hook is called, not at registration. The words written next are what make the call succeed.
    ASSERT_EQ(func_override_add_guarded("h", 0x80040100u, handled, guards.data(), 3, 0), FUNC_OVERRIDE_OK);
    interp_test::poke_words(0x80040100u, code);
    EXPECT_EQ(func_override_hook(&cpu, 0x00040100u), 1);
    // Outputs that are not wanted may be null, here the name, the address, the guard count and the
    // credit.
    ASSERT_EQ(func_override_get_ex(1, nullptr, 0, nullptr, &calls, &misses, nullptr, nullptr), 1);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(misses, 0u);
    EXPECT_EQ(func_override_hook(&cpu, 0x00040200u), 0) << "no entry at this address";
}

TEST_F(FuncOverride, PackageResetKeepsThePlainEntriesInOrder)
{
    ASSERT_EQ(func_override_add("A", 0x80010000u, handled, 0), FUNC_OVERRIDE_OK);
    ASSERT_EQ(func_override_add_package("B", 0x80010010u, handled, nullptr, 0, 0), FUNC_OVERRIDE_OK);
    ASSERT_EQ(func_override_add("C", 0x80010020u, handled, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    // Answers how many entries were removed. C closes the gap left by B and moves from index 2 to
    // index 1.
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    ASSERT_EQ(func_override_count(), 2);
    char name[8];
    u32 address = 0;
    ASSERT_EQ(func_override_get(0, name, sizeof name, &address, nullptr), 1);
    EXPECT_STREQ(name, "A");
    ASSERT_EQ(func_override_get(1, name, sizeof name, &address, nullptr), 1);
    EXPECT_STREQ(name, "C");
    EXPECT_EQ(address, 0x00010020u);
    EXPECT_EQ(func_override_get(2, name, sizeof name, &address, nullptr), 0);
    // Two plain entries are left, so the installed hook has to stay.
    EXPECT_EQ(g_psx_func_override_hook, &func_override_hook);
    EXPECT_EQ(func_override_reset_package_armed(), 0);

    // A table of package entries only: the hook goes.
    func_override_clear();
    ASSERT_EQ(func_override_add_package("P", 0x80010000u, handled, nullptr, 0, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
}

TEST_F(FuncOverride, NamesAreCutTo63AndCopiesToTheCallersLength)
{
    const std::string long_name(100, 'x');
    ASSERT_EQ(func_override_add(long_name.c_str(), 0x80010000u, handled, 0), FUNC_OVERRIDE_OK);
    // Larger than the stored name, so the cut to 63 characters comes from registration and not
    // from the copy into this buffer.
    char name[FUNC_OVERRIDE_NAME_BYTES + 16];
    ASSERT_EQ(func_override_get(0, name, sizeof name, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(name), std::string(63, 'x'));
    // Filled without a terminator: the string comparison below holds only if the copy writes four
    // characters and its own zero byte.
    char small[5] = {'?', '?', '?', '?', '?'};
    ASSERT_EQ(func_override_get(0, small, sizeof small, nullptr, nullptr), 1);
    EXPECT_STREQ(small, "xxxx");
}

TEST_F(FuncOverride, CreditChargesCyclesOnlyAfterAHandledCall)
{
    CPUState cpu{};
    interp_test::reset_machine(cpu);
    struct Case {
        int credit;
        FuncOverrideFn replacement;
        int result;
        u64 charged;
    };
    // Moves on by 4 after each case, because the entries stay in the table and a repeated address
    // would be refused as a duplicate.
    u32 address = 0x80010000u;
    // Credits of -1 and 0 charge nothing, 50 charges 50 cycles, and the same 50 charges nothing
    // when the replacement declines.
    for (const Case &c : {Case{-1, handled, 1, 0}, Case{0, handled, 1, 0}, Case{50, handled, 1, 50},
                          Case{50, declined, 0, 0}}) {
        SCOPED_TRACE(c.credit);
        ASSERT_EQ(func_override_add("c", address, c.replacement, c.credit), FUNC_OVERRIDE_OK);
        psx_cycles_reset_for_boot();
        const u64 before = psx_get_cycle_count();
        EXPECT_EQ(func_override_hook(&cpu, address & 0x1FFFFFFFu), c.result);
        EXPECT_EQ(psx_get_cycle_count() - before, c.charged);
        address += 4;
    }
    ASSERT_EQ(func_override_add_package("self", address, handled, nullptr, 0, -1), FUNC_OVERRIDE_OK);
    int credit = 0;
    // Index 4 is the package entry, after the four entries that the loop registered.
    ASSERT_EQ(func_override_get_ex(4, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &credit), 1);
    EXPECT_EQ(credit, FUNC_OVERRIDE_CREDIT_SELF);
}

// The outer override calls the hook for another address: the inner one is active while it runs,
// the outer one again afterwards; the wrapper runs in place of the replacement.
u32 g_seen_inner = 0, g_seen_outer_after = 0;
int inner(CPUState *)
{
    func_override_active(&g_seen_inner);
    return 1;
}
// The hook's answer is not needed here. What counts is the order: the active address is read after
// the inner override has returned, so it shows whether the outer one was put back.
int outer(CPUState *cpu)
{
    func_override_hook(cpu, 0x00010020u);
    func_override_active(&g_seen_outer_after);
    return 1;
}
// The wrapper has to call the replacement itself, and what it returns becomes the hook's answer.
// The context is the pointer given at registration, here to the test's own counter.
int wrapper(CPUState *cpu, FuncOverrideFn replacement, void *context)
{
    ++*static_cast<int *>(context);
    return replacement(cpu);
}

TEST_F(FuncOverride, NestedOverridesRestoreTheActiveAddressAndWrappersWrap)
{
    CPUState cpu{};
    int wrapped = 0;
    ASSERT_EQ(func_override_add_package_scoped("outer", 0x80010010u, outer, nullptr, 0, 0, wrapper, &wrapped),
              FUNC_OVERRIDE_OK);
    ASSERT_EQ(func_override_add("inner", 0x80010020u, inner, 0), FUNC_OVERRIDE_OK);
    EXPECT_EQ(func_override_hook(&cpu, 0x00010010u), 1);
    EXPECT_EQ(g_seen_inner, 0x00010020u);
    EXPECT_EQ(g_seen_outer_after, 0x00010010u);
    // One, not two: the inner entry was registered plainly and runs without the wrapper.
    EXPECT_EQ(wrapped, 1);
    // Preset to 1 so that the 0 expected below proves that the output is written even when no
    // override is active.
    u32 active = 1;
    EXPECT_EQ(func_override_active(&active), 0);
    EXPECT_EQ(active, 0u);
    func_override_call_original(&cpu); // outside an override: nothing
}

// A backend whose guest calls ask the hook first, as compiled code does at its call sites: the
// overridden function's own entry is then declined exactly once, for the original's run.
struct NestedCall {
    // return_address is the argument given to the dispatcher, while ra is what r31 held on entry,
    // so a test can compare the two.
    u32 target, return_address, ra;
    int hook_answer;
    int recursion_answer; // the function calling itself once more from inside the original
};
// A record is added once its call is finished, so the calls made inside a recursion stand before
// the call that contains them.
std::vector<NestedCall> g_nested;
// Set while the function calls itself, which limits the recursion to one level. Without it each
// declined entry would start another one.
int g_recursing = 0;
void hook_first_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    // Braced initialisers are evaluated from left to right, so r31 is recorded before the hook
    // runs and can change it.
    NestedCall call{target, return_address, cpu->gpr[31], func_override_hook(cpu, target & 0x1FFFFFFFu), -1};
    if (!call.hook_answer && !g_recursing) {
        g_recursing = 1;
        call.recursion_answer = func_override_hook(cpu, target & 0x1FFFFFFFu);
        g_recursing = 0;
    }
    g_nested.push_back(call);
    if (!call.hook_answer)
        cpu->gpr[kV0] = 9; // the guest function's own result
    cpu->gpr[31] = 0xDEAD0000u; // guest code clobbers r31 with its own calls
}
// The result of the original is saved before the second guest call, because that call overwrites
// v0 with 1. With the original's 9 the final result is 109; reading v0 too late would give 101.
int original_then_again(CPUState *cpu)
{
    ++g_runs;
    func_override_call_original(cpu);
    const u32 original = cpu->gpr[kV0];
    func_override_guest_call(cpu, 0x80070000u, 0x80060010u);
    cpu->gpr[kV0] = original + 100;
    return 1;
}
int other_function(CPUState *cpu)
{
    cpu->gpr[kV0] = 1;
    return 1;
}

TEST_F(FuncOverride, CallOriginalDeclinesTheNestedEntryOnceAndRestoresR31)
{
    // Static storage keeps both objects valid for as long as the backend set here may be in use.
    static const PsxBiosImageInfo image{};
    static const PsxBiosBackend backend{&image, nullptr, hook_first_dispatch_call, nullptr, 0, nullptr, 0, nullptr};
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    g_nested.clear();
    CPUState cpu{};
    cpu.gpr[31] = 0x80050008u;
    // Registered through 0xA0060000, yet the run of the original is dispatched to 0x80060000, as
    // the check of the target below shows.
    ASSERT_EQ(func_override_add("square", 0xA0060000u, original_then_again, 0), FUNC_OVERRIDE_OK);
    ASSERT_EQ(func_override_add("other", 0x80070000u, other_function, 0), FUNC_OVERRIDE_OK);
    EXPECT_EQ(func_override_hook(&cpu, 0x00060000u), 1);
    EXPECT_EQ(cpu.gpr[kV0], 109u);
    // The dispatcher leaves 0xDEAD0000 in r31 after all four calls, so the old value is here only
    // because it was put back.
    EXPECT_EQ(cpu.gpr[31], 0x80050008u);
    // Outer override: its original (declined), inside which the function calls itself (overridden
    // again: its original declined, its guest call), then the outer guest call.
    ASSERT_EQ(g_nested.size(), 4u);
    const NestedCall &outer_original = g_nested[2];
    EXPECT_EQ(outer_original.target, 0x80060000u);
    EXPECT_EQ(outer_original.return_address, 0x80050008u);
    EXPECT_EQ(outer_original.hook_answer, 0);
    EXPECT_EQ(outer_original.recursion_answer, 1) << "only one nested entry is declined";
    EXPECT_EQ(g_nested[0].hook_answer, 0);
    // A guest call with its own return address in r31; its override still answers.
    for (const NestedCall *call : {&g_nested[1], &g_nested[3]}) {
        EXPECT_EQ(call->target, 0x80070000u);
        EXPECT_EQ(call->ra, 0x80060010u);
        EXPECT_EQ(call->hook_answer, 1);
    }
    // Once for the outer call and once for the recursion; the two declined entries do not run the
    // replacement.
    EXPECT_EQ(g_runs, 2);
    // The bypass was used up: the next call is overridden again.
    EXPECT_EQ(func_override_hook(&cpu, 0x00060000u), 1);
    EXPECT_EQ(g_runs, 4);
    // The backend is shared state too, so the interpreter's own is made active again for the tests
    // that follow.
    psx_bios_activate(psx_interp_bios_backend());
}

// ---- On a guest program ----

std::string guest_dir()
{
    // An unset and an empty variable are treated alike: both fall back to the directory fixed at
    // build time.
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir && dir[0] ? dir : PSX_MODSITES_GUEST_DIR;
}

// The program's symbols as mipsel-linux-gnu-nm lists them (addresses cut to 32 bits).
std::map<std::string, u32> guest_symbols(const std::string &elf)
{
    std::map<std::string, u32> symbols;
    // The quotes keep a path with spaces together as one argument for the shell.
    const std::string command = std::string(PSX_MIPS_NM) + " '" + elf + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned long long value = 0;
        char type = 0;
        char name[256];
        // Lines without an address, such as those of undefined symbols, do not yield three fields
        // and are skipped. The width 255 leaves room for the terminator in name.
        if (std::sscanf(line, "%llx %c %255s", &value, &type, name) == 3)
            symbols[name] = static_cast<u32>(value);
    }
    pclose(pipe);
    return symbols;
}

// The code words at address, from the program's PS-X EXE file (text loaded at 0x80010000).
std::vector<u32> code_words(const std::string &exe, u32 address, u32 count)
{
    std::ifstream in(exe, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<u32> words;
    // A PS-X EXE has a header of 0x800 bytes before its text, so address 0x80010010 is found at
    // file offset 0x810.
    const std::size_t offset = 0x800 + (address - 0x80010000u);
    // Stops at the end of the file, so a missing or short file gives fewer words than asked for.
    // Callers have to check the size.
    for (u32 i = 0; i < count && offset + 4 * i + 4 <= bytes.size(); ++i) {
        const std::size_t at = offset + 4 * i;
        // The words are little-endian. The top byte is made unsigned before the shift, since a
        // byte of 0x80 or more moved up by 24 does not fit a signed int.
        words.push_back(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | u32(bytes[at + 3]) << 24);
    }
    return words;
}

using GuestRun = testsupport::PrintedGuestRun;

GuestRun run_override_program()
{
    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_dir() + "/override.exe";
    options.frame_limit = 600;
    return testsupport::run_guest_printing(options);
}

class FuncOverrideGuest : public FuncOverride {
protected:
    void SetUp() override
    {
        // The base class empties the table first; hiding its SetUp without this call would let
        // entries of an earlier test through.
        FuncOverride::SetUp();
        symbols_ = guest_symbols(guest_dir() + "/override.elf");
        // Looking up a missing name in the map inserts 0, which the next line reports. This also
        // covers a symbol listing that failed altogether.
        square_ = symbols_["guest_square"];
        ASSERT_NE(square_, 0u);
        // Taken from the built program rather than written out here, so the guards follow the code
        // that the compiler produced for this function.
        guards_ = code_words(guest_dir() + "/override.exe", square_, 2);
        ASSERT_EQ(guards_.size(), 2u);
    }
    std::map<std::string, u32> symbols_;
    u32 square_ = 0;
    std::vector<u32> guards_;
};

int thousand_plus_argument(CPUState *cpu)
{
    cpu->gpr[kV0] = 1000 + cpu->gpr[kA0];
    return 1;
}

// The original has to run first with a0 untouched. Its result is then in v0, where 100 is added: 3
// gives 9 and then 109.
int original_plus_hundred(CPUState *cpu)
{
    func_override_call_original(cpu);
    cpu->gpr[kV0] += 100;
    return 1;
}

TEST_F(FuncOverrideGuest, AnOverrideReplacesTheResultAtJalAndJalrCalls)
{
    ASSERT_EQ(func_override_add_guarded("square", square_, thousand_plus_argument, guards_.data(), 2, 0),
              FUNC_OVERRIDE_OK);
    func_override_install();
    const GuestRun run = run_override_program();
    ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::Returned) << run.result.error << run.result.stop_reason;
    // The program passes 3 and 4, hence 1003 and 1004. The count of 0 shows that the guest body
    // did not run at either call.
    EXPECT_NE(run.tty.find("tty: jal 1003 jalr 1004 runs 0\n"), std::string::npos) << run.tty;
    u64 calls = 0;
    ASSERT_EQ(func_override_get(0, nullptr, 0, nullptr, &calls), 1);
    EXPECT_EQ(calls, 2u);
}

TEST_F(FuncOverrideGuest, CallingTheOriginalRunsTheGuestFunctionOncePerCall)
{
    ASSERT_EQ(func_override_add("square", square_, original_plus_hundred, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    const GuestRun run = run_override_program();
    ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::Returned) << run.result.error << run.result.stop_reason;
    // 3 * 3 + 100 and 4 * 4 + 100, the guest body run once for each call.
    EXPECT_NE(run.tty.find("tty: jal 109 jalr 116 runs 2\n"), std::string::npos) << run.tty;
}

TEST_F(FuncOverrideGuest, AGuardThatNoLongerMatchesLeavesTheGuestFunction)
{
    // Only the second guard is off, as if the program had been rebuilt with different code at this
    // address.
    const u32 stale[2] = {guards_[0], guards_[1] + 4};
    ASSERT_EQ(func_override_add_guarded("square", square_, thousand_plus_argument, stale, 2, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    const GuestRun run = run_override_program();
    ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::Returned) << run.result.error << run.result.stop_reason;
    EXPECT_NE(run.tty.find("tty: jal 9 jalr 16 runs 2\n"), std::string::npos) << run.tty;
    u64 calls = 9, misses = 0;
    ASSERT_EQ(func_override_get_ex(0, nullptr, 0, nullptr, &calls, &misses, nullptr, nullptr), 1);
    EXPECT_EQ(calls, 0u);
    // One miss for the JAL call and one for the JALR call, while the plain squares 9 and 16 are
    // printed.
    EXPECT_EQ(misses, 2u);
}

TEST_F(FuncOverrideGuest, AnImmediateSiteChangesWhatTheProgramPrints)
{
    const u32 site_address = symbols_["imm_five"];
    ASSERT_NE(site_address, 0u);
    // The site is matched by its expected word, so the program must really hold addiu v0, zero, 5
    // here. Otherwise the patch would be passed over and the first case would fail for the wrong
    // reason.
    ASSERT_EQ(code_words(guest_dir() + "/override.exe", site_address, 1).at(0), 0x24020005u);
    ZIDOviImmediateSite site{site_address, 0x24020005u, 9, 1, {7}};
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    struct Case {
        u32 selector;
        const char *line;
    };
    // Selector 1 picks the first alternative, 7. Selector 0 leaves the instruction as it is and
    // the program prints 5.
    for (const Case &c : {Case{1, "tty: imm 7\n"}, Case{0, "tty: imm 5\n"}}) {
        // Beginning a session clears the selectors, and the argument 0 makes it an offline one. A
        // selector other than 0 is accepted only offline and between the begin and end of an
        // activation.
        psx_mod_immediate_begin_session(0);
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(9, c.selector);
        psx_mod_immediate_end_activation();
        const GuestRun run = run_override_program();
        ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::Returned) << run.result.error << run.result.stop_reason;
        EXPECT_NE(run.tty.find(c.line), std::string::npos) << run.tty;
    }
    // Selectors and sites outlast the test, and the fixture clears overrides only, so both are
    // emptied here.
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
}

} // namespace
