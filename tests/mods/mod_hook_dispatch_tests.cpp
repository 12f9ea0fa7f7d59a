// The dispatch points of guest execution with test plug-ins armed through a real activation:
// function entries, instructions, load/store addresses and guest functions; the own-view gate and
// the read-only CPU copy of host-output hooks; the hook context across nesting, longjmp and
// exceptions.
#include <csetjmp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/mods/runtime_fixture.h"

// Whether a local-view pass is open is the test's answer "psx_mod_local_view_scope" ("1": open); the
// link wraps the render passes' own answer.
extern "C" int __wrap_psx_mod_local_view_scope(void)
{
    // A test that sets no answer gets a closed pass, as does any answer other than "1".
    return standin_answer("psx_mod_local_view_scope").value_or("0") == "1";
}

namespace {

using namespace runtime_test;

constexpr u32 kFunction = 0x80040000u;
// Differs from the initial pc of 0, so a pc equal to it shows that the dispatch returned to the
// caller on the function's behalf.
constexpr u32 kReturnAddress = 0x80012344u;
constexpr int kV0 = 2;
constexpr int kRa = 31;
constexpr u32 kHookPc = 0x80041000u;
constexpr u32 kLw = 0x8C820010u; // lw v0, 16(a0)

// The callbacks are plain function pointers without a user argument, so they report to the tests,
// and take instructions from them, through these globals. The log keeps the order of the calls.
std::vector<std::string> g_calls;
s32 g_filter_answer = 0;
// Null makes finishing_entry pass the CPU it was given; a test sets it to try the request with a
// different one.
CPUState *g_other_cpu = nullptr;
// -1 is neither of the service's answers, so it shows that finishing_entry has not run.
int g_finish_result = -1;
const ModResolution::Plugin *g_seen_plugin = nullptr;
CPUState *g_seen_cpu = nullptr;

// Copies the context from inside the callback, because the dispatcher puts it back before the test
// could look.
void note_context()
{
    g_seen_plugin = state().current_plugin;
    g_seen_cpu = state().current_cpu;
}

// The top hex digit tells the segments apart: 0xA0040000 logs 10.
void zeta_entry(CPUState *, u32 address) { g_calls.push_back("zeta entry " + std::to_string(address >> 28)); }
s32 zeta_filter(CPUState *, u32)
{
    note_context();
    g_calls.push_back("zeta filter");
    return g_filter_answer;
}
void alpha_entry(CPUState *cpu, u32)
{
    g_calls.push_back("alpha entry");
    cpu->gpr[kV0] = 77;
}
s32 alpha_filter(CPUState *, u32)
{
    g_calls.push_back("alpha filter");
    return 0;
}
// Discards the answer of the finish request and lets the function go on, so a skip could come from
// the request alone.
s32 finishing_filter(CPUState *cpu, u32)
{
    g_calls.push_back("finishing filter");
    psx_mod_finish_function(cpu);
    return 0;
}
void finishing_entry(CPUState *cpu, u32)
{
    g_calls.push_back("finishing entry");
    g_finish_result = psx_mod_finish_function(g_other_cpu ? g_other_cpu : cpu);
}

class HookDispatch : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        g_calls.clear();
        g_filter_answer = 0;
        g_other_cpu = nullptr;
        g_finish_result = -1;
        g_seen_plugin = nullptr;
        g_seen_cpu = nullptr;
        boot_memory(cpu_);
        cpu_.gpr[kRa] = kReturnAddress;
    }

    // Installs the plan and activates it, as the host shell does before the guest starts.
    void activate(const std::vector<ModResolution::Plugin> &plugins)
    {
        // The plan goes in before activation, which arms the hooks of its plug-ins. The tests make
        // their registrations before calling this.
        install_plan(plugins);
        mod_runtime_activate_plugins();
    }

    CPUState cpu_;
};

// Registered in the other order than the plan's, and under ids whose order is the plan's reverse.
TEST_F(HookDispatch, TwoPlugInsOnOneAddressRunInPlanOrderAndASkippingFilterEndsThere)
{
    ASSERT_EQ(psx_mod_register_function_entry_plugin("alpha", kFunction, alpha_entry), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("zeta", kFunction, zeta_filter), 1);
    activate({plugin("zeta"), plugin("alpha")});
    // Counts registrations, not addresses: both hooks sit on kFunction.
    ASSERT_EQ(g_psx_mod_function_entry_hooks, 2);

    // 0 tells the caller to run the guest function, and pc stays untouched.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"zeta filter", "alpha entry"}));
    EXPECT_EQ(cpu_.pc, 0u);
    // The context points at the entry in the live plan, not at a copy, so comparing pointers is
    // enough.
    EXPECT_EQ(g_seen_plugin, &state().plan.plugins[0]);
    EXPECT_EQ(g_seen_cpu, &cpu_);
    EXPECT_EQ(state().current_plugin, nullptr) << "the context is put back after the hooks";

    g_calls.clear();
    g_filter_answer = 1;
    // A nonzero filter answer makes the dispatch return 1 with pc set to ra, as if the function
    // had already run. The entry callback of alpha, later in the plan, is not reached.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"zeta filter"}));
    EXPECT_EQ(cpu_.pc, kReturnAddress);

    g_calls.clear();
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction + 4), 0) << "another address";
    EXPECT_EQ(psx_mod_function_entry(nullptr, kFunction), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(HookDispatch, FinishingWithTheHooksOwnStateSkipsTheFunctionAndLaterFilters)
{
    ASSERT_EQ(psx_mod_register_function_entry_plugin("first", kFunction, finishing_entry), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("second", kFunction, alpha_filter), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("filter", kFunction + 4, finishing_filter), 1);
    activate({plugin("first"), plugin("second"), plugin("filter")});

    // A finish request counts only after an entry callback: from a filter it has no effect.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction + 4), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"finishing filter"}));
    EXPECT_EQ(cpu_.pc, 0u);
    g_calls.clear();

    // The accepted request ends the walk at the first plug-in, so alpha_filter is missing from the
    // log. The request flag is cleared again, or it would carry over to the next function entry.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 1);
    EXPECT_EQ(g_finish_result, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"finishing entry"}));
    EXPECT_EQ(cpu_.pc, kReturnAddress);
    EXPECT_FALSE(state().finish_requested);

    // The copy has equal contents but another address. The request is refused because the service
    // compares which CPU state it is, not what it holds, so the walk goes on to the second
    // plug-in.
    CPUState other = cpu_;
    g_other_cpu = &other;
    g_calls.clear();
    // The skip before left ra in pc; without this reset the final check could not tell whether
    // this call moved it.
    cpu_.pc = 0;
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 0);
    EXPECT_EQ(g_finish_result, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"finishing entry", "alpha filter"}));
    EXPECT_EQ(cpu_.pc, 0u);

    EXPECT_EQ(psx_mod_finish_function(&cpu_), 0) << "no callback runs";
}

TEST_F(HookDispatch, CachedAndUncachedAddressesFindTheHooksOfThePhysicalAddress)
{
    // Registered by physical address. The three addresses below share its low 29 bits and differ
    // in the segment alone.
    ASSERT_EQ(psx_mod_register_function_entry_plugin("zeta", 0x00040000u, zeta_entry), 1);
    activate({plugin("zeta")});
    for (const u32 address : {0x00040000u, 0x80040000u, 0xA0040000u})
        EXPECT_EQ(psx_mod_function_entry(&cpu_, address), 0);
    // The entry callback receives the address as it was passed, segment bits included.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"zeta entry 0", "zeta entry 8", "zeta entry 10"}));
}

std::vector<u32> g_instruction_pcs;
void instruction_hook(CPUState *cpu, u32 pc)
{
    note_context();
    g_instruction_pcs.push_back(pc);
    // A guest register that must read as 0, written on purpose so the test can see the dispatcher
    // restore it.
    cpu->gpr[0] = 0xDEADBEEFu;
}
void pc_moving_hook(CPUState *cpu, u32) { cpu->pc = 0x80050000u; }

TEST_F(HookDispatch, InstructionHooksRunForTheirWordInMemoryBelowKseg2Only)
{
    psx_write_word(kHookPc, kLw);
    ASSERT_EQ(psx_mod_register_instruction_plugin("zeta", kHookPc, kLw, instruction_hook), 1);
    // A nop hook: unmapped kseg2 reads as 0 too, so only the segment test keeps it from running there.
    ASSERT_EQ(psx_mod_register_instruction_plugin("zeta", kHookPc + 0x1000u, 0, instruction_hook), 1);
    activate({plugin("zeta")});
    // Two registrations by the same plug-in at different addresses count as two.
    ASSERT_EQ(g_psx_mod_instruction_hooks, 2);
    g_instruction_pcs.clear();

    psx_mod_instruction(&cpu_, kHookPc, kLw);
    psx_mod_instruction(&cpu_, kHookPc | 0x20000000u, kLw); // the uncached alias
    EXPECT_EQ(g_instruction_pcs, (std::vector<u32>{kHookPc, 0xA0041000u}));
    EXPECT_EQ(cpu_.gpr[0], 0u) << "r0 is zero again after a hook wrote it";
    EXPECT_EQ(g_seen_plugin, &state().plan.plugins[0]);
    EXPECT_EQ(g_seen_cpu, nullptr) << "instruction hooks run without a CPU in the context";

    g_instruction_pcs.clear();
    // 0xE0041000 and kHookPc both reduce to 0x00041000, so a match on the physical address alone
    // would run the hook.
    psx_mod_instruction(&cpu_, 0xE0041000u, kLw); // same low 29 bits, in kseg2
    psx_mod_instruction(&cpu_, 0xE0042000u, 0);
    // Here the word passed in is wrong; below, the word passed in is right but memory no longer
    // holds it. Both must match the registered word. The overwrite comes late because it disables
    // the hook for what follows.
    psx_mod_instruction(&cpu_, kHookPc, kLw + 4); // another fetched word
    psx_mod_instruction(nullptr, kHookPc, kLw);
    psx_write_word(kHookPc, kLw + 4); // the code at the PC was overwritten
    psx_mod_instruction(&cpu_, kHookPc, kLw);
    EXPECT_TRUE(g_instruction_pcs.empty());
}

TEST_F(HookDispatch, AnInstructionHookThatMovesThePcEndsTheProcess)
{
    psx_write_word(kHookPc, kLw);
    ASSERT_EQ(psx_mod_register_instruction_plugin("zeta", kHookPc, kLw, pc_moving_hook), 1);
    activate({plugin("zeta")});
    // The death test runs the call in a child process and matches its error output, so the test
    // program itself survives.
    EXPECT_DEATH(psx_mod_instruction(&cpu_, kHookPc, kLw), "zeta moved the PC in its instruction hook at 0x80041000");
}

// Keeps a word access aligned, while move_by_one below breaks the alignment. A memory hook answers
// with the address to use and cannot write to the CPU state through its const pointer.
u32 move_by_four(const CPUState *, u32, u32, u32 address) { return address + 4; }
u32 move_by_one(const CPUState *, u32, u32, u32 address) { return address + 1; }
u32 g_second_saw = 0;
u32 second_memory_hook(const CPUState *, u32, u32, u32 address)
{
    g_second_saw = address;
    return address;
}

TEST_F(HookDispatch, AMemoryHookMovesTheAccessOnlyToAnAddressOfTheSameAlignment)
{
    psx_write_word(kHookPc, kLw);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("alpha", kHookPc, kLw, move_by_four), 1);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("beta", kHookPc, kLw, second_memory_hook), 1);
    activate({plugin("alpha"), plugin("beta")});

    // 0x80060010 + 4 is still a multiple of 4, so the move is taken. The second hook returns what
    // it was given, which leaves the result at 0x80060014.
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kHookPc, kLw, 0x80060010u), 0x80060014u);
    EXPECT_EQ(g_second_saw, 0x80060014u) << "the next hook of the PC sees the moved address";
    // The same low 29 bits in kseg2, then a different instruction word: in both cases the address
    // comes back unmoved.
    EXPECT_EQ(psx_mod_memory_address(&cpu_, 0xC0041000u, kLw, 0x80060010u), 0x80060010u);
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kHookPc, kLw + 1, 0x80060010u), 0x80060010u);
}

TEST_F(HookDispatch, AMisalignedMoveIsIgnoredAndCounted)
{
    psx_write_word(kHookPc, kLw);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("alpha", kHookPc, kLw, move_by_one), 1);
    activate({plugin("alpha")});
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kHookPc, kLw, 0x80060010u), 0x80060010u);
    // This address is already off by 2 for a word load, and the move would make it off by 3. The
    // dispatcher hands back the original rather than correcting it.
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kHookPc, kLw, 0x80060022u), 0x80060022u);
    const char *names[4] = {};
    u64 values[4] = {};
    u64 stamps[4] = {};
    // One counter in the snapshot means nothing else was counted, so index 0 can be read directly.
    // Its value 2 stands for the two ignored moves.
    ASSERT_EQ(psx_mod_counters_snapshot(names, values, stamps, 4, nullptr), 1u);
    EXPECT_STREQ(names[0], "mod.memory_address.bad_alignment");
    EXPECT_EQ(values[0], 2u);
}

void guest_function(CPUState *cpu, u32 address)
{
    note_context();
    // The top byte in decimal shows which address was passed: 0x8F is 143 and 0x0F is 15.
    g_calls.push_back("guest function " + std::to_string(address >> 24));
    cpu->gpr[kV0] = 1234;
}

TEST_F(HookDispatch, AGuestFunctionRunsInPlaceOfGuestCodeAndReturnsToRa)
{
    ASSERT_EQ(psx_mod_register_guest_function_plugin("zeta", 0x8F000000u, guest_function), 1);
    activate({plugin("zeta")});
    ASSERT_EQ(g_psx_mod_guest_functions, 1);

    // 1 tells the caller that the call has been handled; the dispatcher, not the callback, sets pc
    // to ra.
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000000u), 1);
    EXPECT_EQ(cpu_.pc, kReturnAddress);
    EXPECT_EQ(cpu_.gpr[kV0], 1234u);
    EXPECT_EQ(g_seen_cpu, &cpu_);
    EXPECT_EQ(g_seen_plugin, &state().plan.plugins[0]);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x0F000000u), 1) << "the physical address";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"guest function 143", "guest function 15"}));

    // Cleared because the handled calls left ra there, so the check below can show that the
    // refused ones do not touch it.
    cpu_.pc = 0;
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000004u), 0);
    // 0xCF000000 has the same low 29 bits as the registered address, so it is the segment that
    // rules it out.
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0xCF000000u), 0);
    EXPECT_EQ(psx_mod_dispatch_guest_function(nullptr, 0x8F000000u), 0);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(g_calls.size(), 2u);
}

// ---- Own view: a netplay plan under which this machine only shows its own picture ----

u32 g_host_output_read = 0;
int g_host_output_scope = -1;
// Tries each kind of change a hook can make: a register, pc, stores and a finish request. The same
// callback then serves for both contexts, with the results telling them apart.
void host_output_entry(CPUState *cpu, u32)
{
    g_calls.push_back("host output");
    cpu->gpr[kV0] = 5;
    cpu->pc = 0x80077770u;
    cpu->write_word(0x80060000u, 0xBADu);
    cpu->write_byte(0x80060004u, 0xEE);
    // Read after the store of 0xBAD to the same word. Getting 0x1234, the upper half of
    // 0x12345678, shows that the dropped store is not visible to the hook itself either.
    g_host_output_read = cpu->read_half(0x80060002u) & 0xFFFFu;
    g_host_output_scope = psx_mod_host_output_scope();
    g_finish_result = psx_mod_finish_function(cpu);
}

TEST_F(HookDispatch, UnderAnOwnViewPlanOnlyHostOutputHooksSeeFunctionEntriesOnACopy)
{
    psx_write_word(0x80060000u, 0x12345678u);
    psx_write_word(0x80060004u, 0x0u);
    psx_write_word(kHookPc, kLw);
    ModResolution::Plugin output = plugin("output");
    output.host_output = true;
    ModResolution::Plugin output_filter = plugin("output.filter");
    output_filter.host_output = true;
    ASSERT_EQ(psx_mod_register_function_filter_plugin("output.filter", kFunction, zeta_filter), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("output", kFunction, host_output_entry), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("zeta", kFunction, zeta_entry), 1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("zeta", kHookPc, kLw, instruction_hook), 1);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("zeta", kHookPc, kLw, move_by_four), 1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("zeta", 0x8F000000u, guest_function), 1);
    activate({output_filter, output, plugin("zeta")});
    // Set directly in the runtime state after activation, so the hooks of zeta are armed and it is
    // the gate at dispatch that holds them back.
    state().own_view_plan = true;
    g_instruction_pcs.clear();

    // A full copy taken before the dispatch, so the comparison covers the memory callbacks held in
    // the CPU state as well as the registers.
    const CPUState before = cpu_;
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"host output"})) << "host-output hooks call no filter";
    EXPECT_EQ(std::memcmp(&before, &cpu_, sizeof cpu_), 0) << "the hook's register changes stay on its copy";
    EXPECT_EQ(psx_read_word(0x80060000u), 0x12345678u);
    EXPECT_EQ(psx_read_word(0x80060004u), 0u);
    EXPECT_EQ(g_host_output_read, 0x1234u) << "reads peek at guest memory";
    EXPECT_EQ(g_host_output_scope, 1);
    // The request is refused on the copy, so a host-output hook cannot make the real guest skip a
    // function.
    EXPECT_EQ(g_finish_result, 0);
    EXPECT_EQ(psx_mod_host_output_scope(), 0);

    psx_mod_instruction(&cpu_, kHookPc, kLw);
    EXPECT_TRUE(g_instruction_pcs.empty());
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kHookPc, kLw, 0x80060010u), 0x80060010u);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000000u), 0);
    EXPECT_EQ(g_calls.size(), 1u);

    // Inside a local-view pass the ordinary hooks run again, on the guest's own CPU state: the
    // host-output plug-in's finish request now skips the function.
    standin_answer_set("psx_mod_local_view_scope", "1");
    g_calls.clear();
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 1);
    // The filter answers 0 and lets the walk continue; the finish request of the second plug-in
    // then ends it before zeta's entry callback.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"zeta filter", "host output"}));
    EXPECT_EQ(g_finish_result, 1);
    EXPECT_EQ(cpu_.gpr[kV0], 5u);
    // The same store that was dropped before now reaches guest memory.
    EXPECT_EQ(psx_read_word(0x80060000u), 0xBADu);
    psx_mod_instruction(&cpu_, kHookPc, kLw);
    EXPECT_EQ(g_instruction_pcs.size(), 1u);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000000u), 1);
}

// ---- The hook context ----

std::jmp_buf g_escape;
// Global because it is filled inside the hook and read after the longjmp has discarded that frame.
PsxModFunctionEntryContext g_inner_saved;
// Saves the context while the hook is in force, then leaves without returning through the
// dispatcher, so the dispatcher gets no chance to put the old context back.
void escaping_entry(CPUState *, u32)
{
    mod_runtime_function_entry_context_save(&g_inner_saved);
    std::longjmp(g_escape, 1);
}

TEST_F(HookDispatch, TheContextIsRestorableFromASavedCopyAfterALongjmpLeftTheHook)
{
    ASSERT_EQ(psx_mod_register_function_entry_plugin("zeta", kFunction, escaping_entry), 1);
    activate({plugin("zeta")});
    PsxModFunctionEntryContext outside;
    // Taken before setjmp and not changed afterwards, so its contents are still defined after the
    // jump.
    mod_runtime_function_entry_context_save(&outside);
    // setjmp returns 0 on the first pass and 1 when escaping_entry jumps back, which goes past
    // this block.
    if (setjmp(g_escape) == 0) {
        psx_mod_function_entry(&cpu_, kFunction);
        FAIL() << "the hook did not leave by longjmp";
    }
    // Left mid-hook: the hook's context is still in force, as interrupt delivery would find it.
    EXPECT_EQ(psx_mod_function_entry_active(), 1);
    EXPECT_EQ(state().current_plugin, &state().plan.plugins[0]);
    // A depth of 1 is one function entry in progress, which is what makes the active query answer
    // 1.
    EXPECT_EQ(g_inner_saved.entry_depth, 1);
    EXPECT_EQ(g_inner_saved.cpu, &cpu_);
    mod_runtime_function_entry_context_restore(&outside);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_EQ(state().current_cpu, nullptr);
    // And back into the hook's context from its copy, then out again.
    mod_runtime_function_entry_context_restore(&g_inner_saved);
    // No callback is running now. The request is accepted because the restored context names this
    // CPU, and restoring the outer context afterwards takes the pending request away with it.
    EXPECT_EQ(psx_mod_finish_function(&cpu_), 1);
    mod_runtime_function_entry_context_restore(&outside);
    EXPECT_FALSE(state().finish_requested);
}

// ---- Exceptions stop at the dispatch point ----

void throwing_entry(CPUState *cpu, u32)
{
    // Asks to finish before throwing, so the test can show that a request from a failed callback
    // is dropped.
    psx_mod_finish_function(cpu);
    throw std::runtime_error("entry broke");
}
s32 throwing_filter(CPUState *, u32) { throw std::runtime_error("filter broke"); }
// Throws an int, which a handler for std::exception alone would let through.
u32 throwing_memory_hook(const CPUState *, u32, u32, u32) { throw 7; }
void throwing_guest_function(CPUState *, u32) { throw std::runtime_error("guest function broke"); }

TEST_F(HookDispatch, ACallbackThatThrowsCountsAsHavingDoneNothingAndIsReportedOncePerPlugIn)
{
    psx_write_word(kHookPc, kLw);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("thrower", kFunction, throwing_entry), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("filters", kFunction, throwing_filter), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("later", kFunction, alpha_entry), 1);
    ASSERT_EQ(psx_mod_register_memory_address_plugin("thrower", kHookPc, kLw, throwing_memory_hook), 1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("thrower", 0x8F000000u, throwing_guest_function), 1);
    activate({plugin("thrower"), plugin("filters"), plugin("later")});

    ::testing::internal::CaptureStderr();
    // The exceptions do not end the walk: the third plug-in still runs, which is why alpha entry
    // is logged once for each of the two calls.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 0) << "neither the finish request nor the filter skips";
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 0);
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kHookPc, kLw, 0x80060010u), 0x80060010u);
    // Still answers 1: a guest function that throws counts as handled, since there is no guest
    // code to fall back on at this address.
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, 0x8F000000u), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_calls, (std::vector<std::string>{"alpha entry", "alpha entry"}));
    EXPECT_EQ(cpu_.pc, kReturnAddress) << "a guest function still returns to ra";
    // Six throws give two lines. The second function entry adds none, nor do the memory hook and
    // the guest function, because they belong to thrower, which has been reported already.
    EXPECT_EQ(err, "quillfern: mod plug-in thrower threw an exception, ignored: entry broke\n"
                   "quillfern: mod plug-in filters threw an exception, ignored: filter broke\n");
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    const char *names[4] = {};
    u64 values[4] = {};
    u64 stamps[4] = {};
    ASSERT_EQ(psx_mod_counters_snapshot(names, values, stamps, 4, nullptr), 1u);
    EXPECT_STREQ(names[0], "mod.callback_exceptions");
    // The counter is not limited to one per plug-in: two function entries with two throws each,
    // plus the memory hook and the guest function, make 2 * 2 + 1 + 1 = 6.
    EXPECT_EQ(values[0], 6u);
}

} // namespace
