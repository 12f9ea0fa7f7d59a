// The lockstep checkers against hand-written C stand-ins of small guest routines (the compiled
// side): block and function replays that match or diverge, the trace and its limits, the shadow
// API's exclusions, the bus's record conditions and the divergence JSON.
#include <string>
#include <vector>

#include "core/dma.h"
#include "slice_machine.h"

namespace {

using namespace mips;
using slice_test::Machine;

// The function hooks and the interpreter take the full address 0x80010000, while the block hook
// takes the leader as an offset into RAM, 0x10000. Both constants name the same instruction and
// must be changed together.
constexpr u32 kRoutine = 0x80010000u;
constexpr u32 kLeader = 0x10000u;
constexpr u32 kReturn = 0x80020000u;
// The cell lies 256 bytes below the end of the 2 MiB of RAM, so a test may touch 64 words from
// here and no more.
constexpr u32 kCell = 0x801FFF00u;
// Inside the window [1, 10] that most tests set and outside [6, 10]; the records print it as the
// frame.
constexpr u32 kFrame = 5;

// Adds 2 to the word at kCell.
const std::vector<u32> kAddTwo = {
    lui(t0, 0x801F), ori(t0, t0, 0xFF00), lw(t1, 0, t0), nop(), addiu(t1, t1, 2), sw(t1, 0, t0), jr(ra), nop(),
};

// What a compiled version of kAddTwo may get wrong.
struct Faults {
    u32 delta = 2;          // added to the loaded value
    u32 load_size = 4;      // a load of another size
    u32 load_offset = 0;    // a load of another address
    u32 store_offset = 0;   // a store to another address
    bool store = true;      // the store left out
    bool set_t0 = true;     // the address register left unset
    u32 exit_pc = kReturn;  // where it leaves
};

// Does the work of kAddTwo in C, with the load and the store going through the CPU's bus functions
// so that the running recording picks them up. A faultless run from a zero cell leaves two trace
// entries, a word load of 0 and a word store of 2, and the values in t0, t1 and the PC that the
// interpreter also ends with.
void add_two_compiled(CPUState *c, const Faults &f = Faults())
{
    const u32 address = 0x801FFF00u;
    if (f.set_t0)
        c->gpr[t0] = address;
    const u32 at = address + f.load_offset;
    // Sizes 4 and 2 pick the word and halfword loads, and any other value falls through to the
    // byte load.
    c->gpr[t1] = f.load_size == 4 ? c->read_word(at) : f.load_size == 2 ? c->read_half(at) : c->read_byte(at);
    c->gpr[t1] += f.delta;
    if (f.store)
        c->write_word(address + f.store_offset, c->gpr[t1]);
    // run_block derives the next leader from this PC, and the function checker takes it as the
    // place where the replay has to arrive.
    c->pc = f.exit_pc;
}

// ORI t1 / MULTU t1,t1 / JR RA: HI 0, LO 0x1234 squared.
const std::vector<u32> kSquare = {ori(t1, zero, 0x1234), multu(t1, t1), jr(ra), nop()};
// The product is 0x014B5A90, which fits in 32 bits and so leaves HI at 0.
constexpr u32 kSquareLo = 0x1234u * 0x1234u;

// Fixture that plays the compiled program's part: it puts the guest words in RAM for the
// interpreter, then calls the checker's hooks around a C body in the order compiled code would.
// The body runs first and is recorded; the closing hook then replays the guest words against that
// recording.
class Lockstep : public Machine {
protected:
    // Tests with a table of cases call this again for each case, because a divergence stops the
    // checkers until their state is reset. RA has to equal the default exit_pc, or the interpreted
    // JR RA would leave for another place than the compiled body, and the zero cell makes 2 the
    // right result.
    void SetUp() override
    {
        Machine::SetUp();
        s_frame_count = kFrame;
        cpu.gpr[ra] = kReturn;
        psx_write_word(kCell, 0);
    }
    // The block checker sees the routine's leader, the compiled routine, then the next leader.
    void run_block(const std::vector<u32> &guest, const Faults &f = Faults())
    {
        interp_test::poke_words(kRoutine, guest);
        // The first leader opens the recording and keeps the state the replay starts from, so the
        // guest words must be in RAM and the registers set before it.
        ls_at_leader(kLeader, &cpu);
        add_two_compiled(&cpu, f);
        // Reaching the next leader closes the block, which is when the replay takes place. From
        // kReturn this passes offset 0x20000.
        ls_at_leader(psx_ram_offset(cpu.pc), &cpu);
    }
    // A watched call: entry, first leader, the compiled body, exit.
    template <typename Body>
    void run_call(const std::vector<u32> &guest, Body body, int completed = 1)
    {
        // Passing 0 for completed stands for a call that did not run to its end, which the checker
        // counts as skipped instead of replaying.
        interp_test::poke_words(kRoutine, guest);
        ls_func_enter(kRoutine, &cpu);
        ls_at_leader(kLeader, &cpu);
        body(&cpu);
        ls_func_exit(kRoutine, &cpu, completed);
    }
    std::string block_json()
    {
        char text[LS_DIVERGE_JSON_BYTES];
        // The string is built from the returned length, so a wrong length shows up in the
        // comparisons as surely as wrong text does.
        const u32 n = ls_get_diverge_json(text, sizeof text);
        return std::string(text, n);
    }
    std::string func_json()
    {
        char text[LS_FUNC_JSON_BYTES];
        const u32 n = ls_get_func_json(text, sizeof text);
        return std::string(text, n);
    }
    LsFuncCounters counters()
    {
        LsFuncCounters c{};
        ls_func_counters(&c);
        return c;
    }
};

// ---- Block checker ----

TEST_F(Lockstep, CorrectBlockReplaysWithoutDivergence)
{
    // The window is given in frames, and kFrame, 5, falls inside it.
    ls_set_window(1, 10);
    run_block(kAddTwo);
    EXPECT_EQ(ls_blocks_checked(), 1u);
    // A search with rfind from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the record open.
    EXPECT_EQ(block_json().rfind("{\"found\":0,\"kind\":\"none\",", 0), 0u) << block_json();
    EXPECT_EQ(g_ls_mode, 1) << "the next block is being recorded";
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(psx_read_word(kCell), 2u);
}

// The cell starts at 0, so the interpreter stores 2 where the compiled body stored 1. The address
// and size agree, which leaves the value as the only difference.
TEST_F(Lockstep, WrongStoredValueIsAWriteValueDivergence)
{
    ls_set_window(1, 10);
    Faults f;
    f.delta = 1;
    const CPUState before_leader = cpu;
    run_block(kAddTwo, f);
    // The PC is that of the SW, the sixth instruction: 0x80010000 + 5 * 4. The store is entry 1 of
    // the trace, yet div_idx reads 2, because a store with a wrong value still consumes its entry
    // before the index is taken. Trace items give the direction, the size in bytes, the address
    // and the value.
    EXPECT_EQ(block_json(),
              "{\"found\":1,\"kind\":\"write-val\",\"frame\":5,\"block\":\"0x00010000\",\"pc\":\"0x80010014\","
              "\"addr\":\"0x801FFF00\",\"interp_expected\":\"0x00000002\",\"compiled_actual\":\"0x00000001\","
              "\"reg\":0,\"blocks_checked\":1,\"window\":[1,10],\"div_idx\":2,"
              "\"trace\":[\"R4:801FFF00=00000000\",\"W4:801FFF00=00000001\"]}");
    EXPECT_EQ(psx_read_word(kCell), 1u) << "the replay's store never reached memory";
    EXPECT_EQ(cpu.gpr[t1], 1u) << "the live CPU keeps the compiled result";
    EXPECT_EQ(cpu.gpr[ra], before_leader.gpr[ra]);
    EXPECT_EQ(g_ls_mode, 0) << "no new recording after a divergence";

    // Nothing more is recorded or replayed until the process restarts, whatever the window.
    const u32 length = ls_trace_length();
    // Setting the window again must not revive the checker, so a leader and a load that would
    // normally be recorded follow, and the trace length has to stay as it was.
    ls_set_window(1, 10);
    ls_at_leader(kLeader, &cpu);
    cpu.read_word(kCell);
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(ls_trace_length(), length);
    EXPECT_EQ(ls_blocks_checked(), 1u);
}

// Runs one faulty body per case, each on a freshly set up machine. A load of the right address but
// another size is reported under the same kind as a load of another address.
TEST_F(Lockstep, BlockMismatchKinds)
{
    struct Case {
        const char *what;
        Faults faults;
        const char *kind;
    };
    Faults half, other_load, other_store;
    half.load_size = 2;
    other_load.load_offset = 4;
    other_store.store_offset = 8;
    const Case cases[] = {{"load of another size", half, "read-addr"},
                          {"load of another address", other_load, "read-addr"},
                          {"store to another address", other_store, "write-addr"}};
    for (const Case &c : cases) {
        // Without a new set-up the first case's divergence would keep the later ones from being
        // recorded at all.
        SetUp();
        ls_set_window(1, 10);
        run_block(kAddTwo, c.faults);
        const std::string json = block_json();
        EXPECT_NE(json.find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos) << c.what << json;
        EXPECT_NE(json.find("\"found\":1"), std::string::npos) << c.what;
        TearDown();
    }
}

TEST_F(Lockstep, WindowAndRecordOnly)
{
    ls_set_window(6, 10);
    run_block(kAddTwo);
    EXPECT_EQ(g_ls_mode, 0) << "frame 5 is outside [6, 10]";
    EXPECT_EQ(ls_blocks_checked(), 0u);

    // Record-only mode is tried with a body that adds 7 instead of 2, which a replay would be
    // bound to report. Finding no divergence therefore shows that the block was counted and not
    // replayed.
    ls_set_window(1, 10);
    ls_set_record_only(1);
    Faults wrong;
    wrong.delta = 7;
    run_block(kAddTwo, wrong);
    EXPECT_EQ(ls_blocks_checked(), 1u) << "counted without a replay";
    EXPECT_NE(block_json().find("\"found\":0"), std::string::npos);

    s_frame_count = 11; // leaving the window drops the running recording
    ls_at_leader(kLeader, &cpu);
    EXPECT_EQ(g_ls_mode, 0);

    // Back inside the window, so that the observer flag is the only thing left that can hold the
    // recording off.
    s_frame_count = kFrame;
    g_ls_dirty_observe = 1;
    ls_at_leader(kLeader, &cpu);
    EXPECT_EQ(g_ls_mode, 0) << "no recording while the dirty observer runs";
    g_ls_dirty_observe = 0;
    // Offset 0x8000 is under the limit of 0x10000, and kLeader sits exactly on that limit as the
    // lowest offset that is still recorded.
    ls_at_leader(0x8000, &cpu);
    EXPECT_EQ(g_ls_mode, 0) << "no recording below 64 KiB";
}

// ---- The trace and the hooks ----

TEST_F(Lockstep, TraceKeepsTheFirst65536Accesses)
{
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // One access more than the trace holds. The mask keeps the addresses within 64 words, from
    // 0x801FFF00 to 0x801FFFFC, the last word of RAM.
    for (u32 i = 0; i < LS_TRACE_ENTRIES + 1; ++i)
        cpu.read_word(kCell + 4 * (i & 63));
    EXPECT_EQ(ls_trace_length(), LS_TRACE_ENTRIES);
    EXPECT_EQ(ls_trace_overflowed(), 1);
    u32 length = 0;
    EXPECT_EQ(ls_shadow_record_end(&length, nullptr), 0) << "an overflowed recording is not replayable";
    EXPECT_EQ(length, LS_TRACE_ENTRIES);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

// Makes one recording of four accesses and replays it several times: first in full agreement, then
// with one mismatch of each sort. A replay leaves the recording in place, so it can be begun again
// without recording anew.
TEST_F(Lockstep, ReplayHooksAnswerFromTheTrace)
{
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // This direct bus write is recorded like those made through the CPU's functions, which is why
    // the length comes to 4 and why each replay has to begin with a matching store.
    psx_write_word(kCell, 0x11223344);
    cpu.write_word(kCell, 0xAABBCCDD);
    const u32 loaded = cpu.read_word(kCell);
    cpu.write_half(kCell + 4, 0x5566);
    u32 length = 0;
    // Starts at a value the call would not give, so that reading 0 afterwards proves it was
    // written.
    int saw = -1;
    ASSERT_EQ(ls_shadow_record_end(&length, &saw), 1);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(saw, 0);
    EXPECT_EQ(loaded, 0xAABBCCDDu);

    // The matching replay: stores do not reach memory, loads come from the trace.
    psx_write_word(kCell, 0);
    // The cell was cleared after the recording ended. The load below still has to give 0xAABBCCDD,
    // and the cell itself must still read 0 when the replay is over.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    cpu.write_word(kCell, 0x11223344);
    cpu.write_word(kCell, 0xAABBCCDD);
    EXPECT_EQ(cpu.read_word(kCell), 0xAABBCCDDu);
    cpu.write_half(kCell + 4, 0x5566);
    u32 cursor = 0, kind = 9;
    EXPECT_EQ(ls_shadow_replay_end(&cursor, &kind, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(cursor, 4u);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(psx_read_word(kCell), 0u);

    // A load of the right address with another size: a read-address mismatch answering 0; a
    // store of another value: a write-value mismatch that still consumes its entry.
    struct Case {
        const char *what;
        u32 first_store_value;
        bool half_load;
        u32 kind, cursor, expected, actual;
    };
    // In the value case the wrong first store is consumed and the remaining three accesses match,
    // so the cursor reaches 4; expected is what the replay stored and actual what was recorded. In
    // the size case the two stores match and the halfword load stops at entry 2 without consuming
    // it, and since only the size differs, both values are the same address.
    const Case cases[] = {
        {"value", 0x99, false, 3, 4, 0x99, 0x11223344},
        {"size", 0x11223344, true, 1, 2, kCell, kCell},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ls_shadow_replay_begin(), 1) << c.what;
        cpu.write_word(kCell, c.first_store_value);
        cpu.write_word(kCell, 0xAABBCCDD);
        if (c.half_load)
            EXPECT_EQ(cpu.read_half(kCell), 0u) << c.what;
        else
            EXPECT_EQ(cpu.read_word(kCell), 0xAABBCCDDu) << c.what;
        // After the size mismatch this store must neither move the cursor on from 2 nor replace
        // the mismatch already noted.
        cpu.write_half(kCell + 4, 0x5566);
        u32 cur = 0, k = 0, pc = 1, addr = 0, expected = 0, actual = 0;
        EXPECT_EQ(ls_shadow_replay_end(&cur, &k, &pc, &addr, &expected, &actual), 0) << c.what;
        EXPECT_EQ(k, c.kind) << c.what;
        EXPECT_EQ(cur, c.cursor) << c.what;
        EXPECT_EQ(addr, kCell) << c.what;
        EXPECT_EQ(expected, c.expected) << c.what;
        EXPECT_EQ(actual, c.actual) << c.what;
    }

    // Asking for more than was recorded.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    for (int i = 0; i < 5; ++i)
        cpu.read_word(kCell);
    // Each of the six result pointers may be null, and the return value alone then tells that the
    // replay failed.
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Lockstep, BusRecordsOnlyPlainGuestAccesses)
{
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_suppress_begin();
    cpu.read_word(kCell);
    ls_suppress_end();
    // Raising the depth by hand makes the bus believe a DMA transfer is under way. It has to be
    // back at 0 before the next load, which is the one access that should count.
    g_dma_exec_depth = 1;
    cpu.write_word(kCell, 5);
    g_dma_exec_depth = 0;
    cpu.read_word(kCell);
    u32 length = 0;
    ls_shadow_record_end(&length, nullptr);
    EXPECT_EQ(length, 1u) << "suppressed and DMA-time accesses are not recorded";

    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0) << "an end without a begin stays at 0";
    // Suppression nests by counting, so two begins and one end leave it in force.
    ls_suppress_begin();
    ls_suppress_begin();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 1);
}

// The block checker, the function checker and the shadow API share one trace and one set of mode
// flags. Each case puts one of them in possession, checks that the shadow API is refused, then
// releases it and checks that a recording can start again.
TEST_F(Lockstep, ShadowApiExcludesEveryOtherUser)
{
    struct Case {
        const char *what;
        // The cases are plain function pointers, whose lambdas cannot capture the fixture, so the
        // CPU is handed in as an argument.
        void (*arrange)(CPUState *);
        void (*undo)();
        bool replay_refused; // a watched call holds no mode yet: only a new recording is refused
    };
    const Case cases[] = {
        {"a shadow recording", [](CPUState *) { ls_shadow_record_begin(); }, [] { ls_shadow_abort(); }, true},
        {"a shadow replay",
         [](CPUState *) {
             // A replay can begin only on a finished recording, hence the three calls in this
             // order.
             ls_shadow_record_begin();
             ls_shadow_record_end(nullptr, nullptr);
             ls_shadow_replay_begin();
         },
         [] { ls_shadow_abort(); }, true},
        {"a pending block recording",
         [](CPUState *c) {
             ls_set_window(1, 10);
             ls_at_leader(kLeader, c);
         },
         [] { ls_reset(); }, true},
        {"a watched call",
         [](CPUState *c) {
             ls_func_set_window(1, 10);
             ls_func_enter(kRoutine, c);
         },
         [] { ls_reset(); }, false},
        {"a replay flag", [](CPUState *) { g_ls_replay_active = 1; }, [] { g_ls_replay_active = 0; }, true},
        {"a lockstep mode", [](CPUState *) { g_ls_mode = 1; }, [] { g_ls_mode = 0; }, true},
    };
    for (const Case &c : cases) {
        c.arrange(&cpu);
        EXPECT_EQ(ls_shadow_record_begin(), 0) << c.what;
        if (c.replay_refused) {
            EXPECT_EQ(ls_shadow_replay_begin(), 0) << c.what;
        }
        c.undo();
        EXPECT_EQ(ls_shadow_record_begin(), 1) << c.what << ": free again";
        // Gives up the recording just started, as it would otherwise stand in the way of the next
        // case.
        ls_shadow_abort();
    }

    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_note_exception_entry();
    ls_shadow_record_unreplayable();
    int saw = 0;
    EXPECT_EQ(ls_shadow_record_end(nullptr, &saw), 0);
    EXPECT_EQ(saw, 1);
    EXPECT_EQ(ls_shadow_replay_begin(), 0) << "an unreplayable recording";
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0) << "no recording owns it";
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// ---- Function checker ----

TEST_F(Lockstep, CorrectFunctionReplaysAndCountsASegment)
{
    ls_func_set_window(1, 10);
    // The lambda is needed because a pointer to add_two_compiled would lose its default argument.
    run_call(kAddTwo, [](CPUState *c) { add_two_compiled(c); });
    EXPECT_EQ(counters().segments_checked, 1u);
    EXPECT_NE(func_json().find("\"found\":0,\"kind\":\"none\""), std::string::npos) << func_json();
    // Unlike the block checker, which goes straight on to record the next block, the function
    // checker is idle once the call has returned.
    EXPECT_EQ(g_ls_mode, 0);

    interp_test::poke_words(kRoutine, kSquare);
    // This routine makes no bus access, so the trace stays empty and the verdict rests on the
    // registers, HI, LO and the PC at the exit.
    run_call(kSquare, [](CPUState *c) {
        c->gpr[t1] = 0x1234;
        c->hi = 0;
        c->lo = kSquareLo;
        c->pc = kReturn;
    });
    EXPECT_EQ(counters().segments_checked, 2u);
    EXPECT_NE(func_json().find("\"found\":0"), std::string::npos);
}

// These bodies make the same bus accesses as the guest code and differ in the state they leave
// behind. The replay therefore runs to the exit before anything is noticed, and each record
// carries kReturn as its PC.
TEST_F(Lockstep, FunctionReplayComparesPcRegistersHiAndLo)
{
    struct Case {
        const char *what;
        std::vector<u32> guest;
        void (*body)(CPUState *);
        const char *kind;
        s32 reg;
        u32 expected, actual;
    };
    const Case cases[] = {
        {"exit PC", kAddTwo,
         [](CPUState *c) {
             Faults f;
             // 0x80220000 has the same RAM offset as kReturn, 0x20000, so the replay does stop
             // there, but the PCs are then compared in full and differ.
             f.exit_pc = kReturn + 0x200000; // the same RAM word through a mirror
             add_two_compiled(c, f);
         },
         "pc", 0, kReturn, kReturn + 0x200000},
        {"register", kAddTwo,
         [](CPUState *c) {
             Faults f;
             // Register 8 is t0. The interpreter loads it with kCell, while on the compiled side
             // it keeps the 0 it had at entry.
             f.set_t0 = false;
             add_two_compiled(c, f);
         },
         "gpr", 8, kCell, 0},
        {"HI", kSquare,
         [](CPUState *c) {
             c->gpr[t1] = 0x1234;
             c->hi = 1;
             c->lo = kSquareLo;
             c->pc = kReturn;
         },
         "hi", 0, 0, 1},
        {"LO", kSquare,
         [](CPUState *c) {
             c->gpr[t1] = 0x1234;
             // HI is not set here and has to be 0 already from the set-up, or the case would be
             // reported as a HI mismatch.
             c->lo = kSquareLo + 1;
             c->pc = kReturn;
         },
         "lo", 0, kSquareLo, kSquareLo + 1},
    };
    for (const Case &c : cases) {
        SetUp();
        ls_func_set_window(1, 10);
        run_call(c.guest, c.body);
        const std::string json = func_json();
        char want[200];
        std::snprintf(want, sizeof want,
                      "\"kind\":\"%s\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0x%08X\",\"addr\":\"0x00000000\","
                      "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,",
                      c.kind, kReturn, c.expected, c.actual, c.reg);
        EXPECT_NE(json.find(want), std::string::npos) << c.what << "\n" << json << "\n" << want;
        EXPECT_EQ(counters().segments_checked, 1u) << c.what;
        TearDown();
    }
}

TEST_F(Lockstep, FunctionReplayDivergenceRecord)
{
    ls_func_set_window(1, 10);
    Faults f;
    f.delta = 1;
    run_call(kAddTwo, [&](CPUState *c) { add_two_compiled(c, f); });
    // The replay stopped on its sixth step, the SW, having used both trace entries, the second of
    // them with the wrong value. The segment counts as checked although it diverged.
    EXPECT_EQ(func_json(),
              "{\"found\":1,\"kind\":\"write-val\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0x80010014\","
              "\"addr\":\"0x801FFF00\",\"interp_expected\":\"0x00000002\",\"compiled_actual\":\"0x00000001\","
              "\"reg\":0,\"segments_checked\":1,\"skipped_irq\":0,\"skipped_overflow\":0,\"skipped_unhandled\":0,"
              "\"skipped_conflict\":0,\"skipped_disabled\":0,\"window\":[1,10],\"trace_ops\":2,\"replay_ops\":2,"
              "\"steps\":6,\"div_idx\":2,\"trace\":[\"R4:801FFF00=00000000\",\"W4:801FFF00=00000001\"]}");
    EXPECT_EQ(psx_read_word(kCell), 1u);

    // The checker has stopped: a new call is not even counted.
    const LsFuncCounters before = counters();
    run_call(kAddTwo, [](CPUState *c) { add_two_compiled(c); });
    EXPECT_EQ(counters().segments_checked, before.segments_checked);
    EXPECT_EQ(counters().skipped_conflict, before.skipped_conflict);
    EXPECT_EQ(g_ls_mode, 0);
}

// Here the replay breaks off before it reaches the exit. The compiled side is add_two_compiled in
// every case, even where the guest words are another routine, since the end states are never
// compared.
TEST_F(Lockstep, FunctionReplayEndsOnCapUnsupportedAndTraceFaults)
{
    struct Case {
        const char *what;
        std::vector<u32> guest;
        Faults faults;
        const char *head; // the record's kind up to its values
    };
    Faults exit_elsewhere, no_store, other_load, other_store;
    // JR RA takes the replay to 0x80020000 and on upward, so it never meets the exit at 0x80018000
    // and runs until the step limit.
    exit_elsewhere.exit_pc = 0x80018000u;
    // Without the store the trace holds the load alone, and the interpreter's SW asks for a second
    // entry; the record then gives 1 as both of its values.
    no_store.store = false;
    other_load.load_offset = 4;
    other_store.store_offset = 8;
    // The case table keeps a pointer into this buffer, so the buffer must outlive it. With a limit
    // of 250,000 steps the expected PC is 0x80020000 + 4 * 249,997 = 0x80114234, still inside RAM;
    // JR and its delay slot count as one step.
    char cap[160];
    // 3 steps of kSquare, then NOPs from kReturn for the remaining 249,997.
    std::snprintf(cap, sizeof cap, "\"kind\":\"path-cap\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0x%08X\",",
                  kReturn + 4 * (LS_FUNC_REPLAY_LIMIT - 3));
    const Case cases[] = {
        {"cap", kSquare, exit_elsewhere, cap},
        {"unsupported", {ori(t1, zero, 1), 0xFC000000u}, Faults(),
         "\"kind\":\"unsupported\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0x80010004\",\"addr\":\"0x00000000\","
         "\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0xFC000000\""},
        {"outside RAM", {lui(t0, 0xBFC0), jr(t0), nop()}, Faults(),
         "\"kind\":\"unsupported\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0xBFC00000\""},
        {"trace exhausted", kAddTwo, no_store,
         "\"kind\":\"trace-exhausted\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0x80010014\","
         "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000001\",\"compiled_actual\":\"0x00000001\""},
        {"read address", kAddTwo, other_load,
         "\"kind\":\"read-addr\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0x80010008\","
         "\"addr\":\"0x801FFF00\",\"interp_expected\":\"0x801FFF00\",\"compiled_actual\":\"0x801FFF04\""},
        {"write address", kAddTwo, other_store,
         "\"kind\":\"write-addr\",\"frame\":5,\"entry\":\"0x80010000\",\"pc\":\"0x80010014\","
         "\"addr\":\"0x801FFF00\",\"interp_expected\":\"0x801FFF00\",\"compiled_actual\":\"0x801FFF08\""},
    };
    for (const Case &c : cases) {
        SetUp();
        ls_func_set_window(1, 10);
        run_call(c.guest, [&](CPUState *cp) { add_two_compiled(cp, c.faults); });
        const std::string json = func_json();
        EXPECT_NE(json.find(c.head), std::string::npos) << c.what << "\n" << json;
        // Wrapped in a string so that the text is compared and not the pointers.
        if (std::string(c.what) == "cap") {
            EXPECT_NE(json.find("\"interp_expected\":\"0x80018000\""), std::string::npos) << json;
            EXPECT_NE(json.find("\"steps\":250000,"), std::string::npos) << json;
        }
        TearDown();
    }
}

// One machine serves the whole test, so the expected counts are running totals. That works because
// none of these calls diverges, which would stop the checker and freeze its counters.
TEST_F(Lockstep, SkippedCalls)
{
    ls_func_set_window(1, 10);
    // An exit for another entry: a conflict, not replayed.
    interp_test::poke_words(kRoutine, kAddTwo);
    ls_func_enter(kRoutine, &cpu);
    ls_at_leader(kLeader, &cpu);
    add_two_compiled(&cpu);
    // The exit names another entry than the one being watched, and the checker then drops the
    // recording so that the next call starts afresh.
    ls_func_exit(kRoutine + 0x100, &cpu, 1);
    EXPECT_EQ(counters().skipped_conflict, 1u);
    EXPECT_EQ(counters().segments_checked, 0u);
    EXPECT_EQ(g_ls_mode, 0);

    // A call entered while another user holds the trace.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_func_enter(kRoutine, &cpu);
    // The conflict is counted from the entry alone; no exit follows, and releasing the trace here
    // lets the next calls be recorded.
    ls_shadow_abort();
    EXPECT_EQ(counters().skipped_conflict, 2u);

    run_call(kAddTwo, [](CPUState *c) { add_two_compiled(c); }, 0);
    EXPECT_EQ(counters().skipped_unhandled, 1u) << "not completed";
    // Entering only arms the watch, and recording begins at the first leader, so this call has
    // nothing to replay.
    ls_func_enter(kRoutine, &cpu);
    ls_func_exit(kRoutine, &cpu, 1);
    EXPECT_EQ(counters().skipped_unhandled, 2u) << "no leader, no recording";

    run_call(kAddTwo, [](CPUState *c) {
        add_two_compiled(c);
        // An exception taken during the call brings in accesses that the routine's own code would
        // not make on replay, so the call is counted as interrupted and left unchecked.
        ls_note_exception_entry();
    });
    EXPECT_EQ(counters().skipped_irq, 1u);

    run_call(kAddTwo, [](CPUState *c) {
        // The bound is inclusive, which makes one load more than the trace can hold; the routine's
        // own accesses then come too late to be kept.
        for (u32 i = 0; i <= LS_TRACE_ENTRIES; ++i)
            c->read_word(kCell);
        add_two_compiled(c);
    });
    EXPECT_EQ(counters().skipped_overflow, 1u);

    s_frame_count = 11;
    ls_func_enter(kRoutine, &cpu);
    EXPECT_EQ(counters().skipped_disabled, 1u);
    s_frame_count = kFrame;

    ls_func_set_record_only(1);
    Faults wrong;
    wrong.delta = 9;
    run_call(kAddTwo, [&](CPUState *c) { add_two_compiled(c, wrong); });
    EXPECT_EQ(counters().segments_checked, 1u) << "record-only counts without a replay";
    EXPECT_NE(func_json().find("\"found\":0"), std::string::npos);

    ls_func_enter(kRoutine, nullptr);
    // Like the block checker, this one ignores code in the first 64 KiB, here RAM offset 0x8000. A
    // null CPU and a low entry are passed over without touching a counter, and so is the exit that
    // follows.
    ls_func_enter(0x80008000u, &cpu);
    EXPECT_EQ(g_ls_mode, 0);
    ls_func_exit(kRoutine, &cpu, 1);
    EXPECT_EQ(counters().skipped_unhandled, 2u) << "neither call was watched";
}

// ---- JSON size limits ----

TEST_F(Lockstep, TraceItemsStopWhenFewerThan48BytesRemain)
{
    // Four loads, then the wrong store: five trace items.
    const std::vector<u32> guest = {lui(t0, 0x801F), ori(t0, t0, 0xFF00), lw(t1, 0, t0), lw(t1, 0, t0),
                                    lw(t1, 0, t0),   lw(t1, 0, t0),       nop(),         addiu(t1, t1, 2),
                                    sw(t1, 0, t0),   jr(ra),              nop()};
    ls_set_window(1, 10);
    interp_test::poke_words(kRoutine, guest);
    ls_at_leader(kLeader, &cpu);
    // The compiled side is written out by hand to match the five accesses of the guest words
    // above. Its last store is 1 where the interpreter computes 0 + 2, since the trace is listed
    // only once a divergence has been found.
    cpu.gpr[t0] = kCell;
    for (int i = 0; i < 4; ++i)
        cpu.gpr[t1] = cpu.read_word(kCell);
    cpu.write_word(kCell, 1);
    cpu.pc = kReturn;
    ls_at_leader(psx_ram_offset(kReturn), &cpu);

    const std::string full = block_json();
    ASSERT_NE(full.find("\"found\":1"), std::string::npos) << full;
    // The 9 is the length of the searched text itself, so head is the offset of the first item.
    const size_t head = full.find("\"trace\":[") + 9;
    // Five items of 22 characters, four commas between them and the two closing characters make
    // 116 after the head.
    ASSERT_EQ(full.size(), head + 5 * 22 + 4 + 2) << full;
    // Each item is 22 characters and a separating comma. With room for exactly three items and
    // 48 bytes more, a fourth is written (48 remain before it) and no fifth (25 remain).
    const u32 size = static_cast<u32>(head + 3 * 23 - 1 + 48);
    std::vector<char> text(size);
    const u32 n = ls_get_diverge_json(text.data(), size);
    const std::string cut(text.data(), n);
    EXPECT_EQ(cut, full.substr(0, head + 4 * 23 - 1) + "]}");
    // The returned length does not count the terminating zero, which still has to fit in the
    // buffer.
    EXPECT_EQ(text[n], '\0');
    // One byte less: 47 remain before the fourth item, which is then left out.
    const u32 n3 = ls_get_diverge_json(text.data(), size - 1);
    EXPECT_EQ(std::string(text.data(), n3), full.substr(0, head + 3 * 23 - 1) + "]}");

    std::vector<char> tiny(16);
    EXPECT_EQ(ls_get_diverge_json(tiny.data(), static_cast<u32>(tiny.size())), 0u) << "not even the head fits";
    // When the head does not fit, the caller gets an empty string and not a cut-off piece of JSON.
    EXPECT_EQ(tiny[0], '\0');
}

TEST_F(Lockstep, KindNamesOutsideTheTablesReadNone)
{
    // Before any divergence both records read "none", with no trace items.
    EXPECT_EQ(block_json(),
              "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\",\"pc\":\"0x00000000\","
              "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\","
              "\"reg\":0,\"blocks_checked\":0,\"window\":[0,0],\"div_idx\":0,\"trace\":[]}");
    // The last 23 characters are exactly the two closing fields, so the counters before them need
    // not be spelled out.
    EXPECT_EQ(func_json().substr(func_json().size() - 23), "\"div_idx\":0,\"trace\":[]}");
}

} // namespace
