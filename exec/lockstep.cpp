// The lockstep checkers: one access trace shared by the block checker, the function checker and
// the shadow run, the replays in the interpreter on a copy of the CPU state, and the divergence
// records with their JSON form.
#include "exec/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "host/host_frame.h"
#include "states/source_gpu_runtime.h"

// Checks compiled guest code by recording its memory accesses, then running the same guest
// instructions in the interpreter on a copy of the starting registers, with loads answered from
// the recording. The read and write hooks fill or consume one shared trace according to g_ls_mode.
// The block checker, the function checker and the shadow run all use that trace, so each tests the
// mode and the other users' state before it starts recording. The two checkers keep their first
// divergence for the JSON reports and stop checking until ls_reset.
u32 g_ls_dirty_observe = 0;
// Interrupts delivered during replays, and the times the precise test said yes but
// psx_check_interrupts then delivered nothing.
u64 g_sd_nd_taken = 0, g_sd_nd_declined_by_check = 0;
u32 g_sd_nd_first_declined_pc = 0;

namespace {

// Removes the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kKseg0 = 0x80000000u;
constexpr u32 kLowestLeader = 0x10000u;
constexpr u32 kBiosLo = 0x1FC00000u;
constexpr u32 kBiosHi = 0x1FC7FFFFu;

enum Mode { kOff = 0, kRecord = 1, kReplay = 2 };
enum AccessKind : u8 { kLoad = 0, kStore = 1 };
// The values index the kKinds tables in replay_block and replay_function, so the order here and
// there must stay the same.
enum Mismatch : u32 { kNoMismatch = 0, kReadAddr = 1, kWriteAddr = 2, kWriteVal = 3 };
enum ShadowOwner { kNoOwner = 0, kShadowRecording = 1, kShadowReplaying = 2 };

struct TraceEntry {
    u8 kind;
    u8 size;
    u32 address;
    u32 value;
};

TraceEntry s_ls_trace[LS_TRACE_ENTRIES];
// s_ls_trace_n counts the recorded accesses; s_ls_trace_idx is the replay's cursor, the next
// access it has to reproduce.
u32 s_ls_trace_n = 0;
u32 s_ls_trace_idx = 0;
int s_ls_overflow = 0;

// The replay's first mismatch.
struct MismatchLatch {
    u32 kind = kNoMismatch;
    u32 pc = 0, addr = 0, expected = 0, actual = 0;
};
MismatchLatch s_ls_m;
// Set before each replayed instruction, so that a mismatch found inside a memory hook can be tied
// to the instruction that caused it.
u32 s_ls_cur_pc = 0;
// Set when the replay asks for another access after the whole recording has been consumed.
int s_ls_replay_done = 0;

// The head of the trace kept with a divergence, because the shared trace is cleared by the next
// recording. idx is the cursor at that moment and may be larger than n.
struct DivTrace {
    TraceEntry entries[LS_DIV_TRACE_ENTRIES];
    u32 n = 0;
    u32 idx = 0;
};

struct BlockDivergence {
    s32 found = 0, kind = 0;
    u32 frame = 0, block = 0, pc = 0, addr = 0, expected = 0, actual = 0;
    s32 reg = 0;
    u64 blocks_checked = 0;
};

// block and r0 are the leader and registers where the open recording began. prev_valid says that
// such a recording waits for the next leader to close it.
struct BlockChecker {
    u32 lo = 0, hi = 0;
    int record_only = 0;
    u32 block = 0;
    CPUState r0{};
    int prev_valid = 0;
    BlockDivergence div;
    DivTrace trace;
};
BlockChecker s_ls;

struct FuncDivergence {
    s32 found = 0, kind = 0;
    u32 frame = 0, entry = 0, pc = 0, addr = 0, expected = 0, actual = 0;
    s32 reg = 0;
    LsFuncCounters counters{};
    u32 trace_ops = 0, replay_ops = 0, steps = 0;
};

// active spans the time from ls_func_enter to ls_func_exit; recording starts later, at the first
// leader reached in between. dispatch_entry is what the exit must match, entry is where the replay
// begins.
struct FuncChecker {
    u32 lo = 0, hi = 0;
    int record_only = 0;
    int active = 0, recording = 0;
    u32 dispatch_entry = 0, entry = 0, frame = 0;
    int saw_irq = 0;
    CPUState r0{};
    FuncDivergence div;
    DivTrace trace;
};
FuncChecker s_lsf;

int s_ls_shadow_owner = kNoOwner;
int s_ls_unreplayable = 0;
int s_ls_shadow_saw_exception = 0;

u32 frame_now() { return static_cast<u32>(s_frame_count); }
bool in_window(u32 lo, u32 hi)
{
    const u64 f = s_frame_count;
    // Both ends belong to the window: lo = hi = 10 checks exactly frame 10.
    return f >= lo && f <= hi;
}
bool leader_in_ram(u32 phys) { return phys >= kLowestLeader && phys < g_psx_ram_size; }

void clear_trace()
{
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
}

void clear_mismatch()
{
    s_ls_m = MismatchLatch();
    s_ls_replay_done = 0;
}

void record_access(u8 kind, u32 address, u32 size, u32 value)
{
    // A full trace keeps its first entries and drops the rest. The flag makes the function checker
    // and the shadow run refuse to replay such a partial recording.
    if (s_ls_trace_n >= LS_TRACE_ENTRIES) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = TraceEntry{kind, static_cast<u8>(size), address, value};
}

void latch(u32 kind, u32 addr, u32 expected, u32 actual)
{
    // The first mismatch wins, since whatever follows it may be no more than its consequence.
    if (s_ls_m.kind != kNoMismatch)
        return;
    s_ls_m = MismatchLatch{kind, s_ls_cur_pc, addr, expected, actual};
}

void keep_trace(DivTrace &out)
{
    out.n = s_ls_trace_n < LS_DIV_TRACE_ENTRIES ? s_ls_trace_n : LS_DIV_TRACE_ENTRIES;
    std::memcpy(out.entries, s_ls_trace, out.n * sizeof(TraceEntry));
    out.idx = s_ls_trace_idx;
}

bool stopped_by_trace() { return s_ls_m.kind != kNoMismatch || s_ls_replay_done; }

// ---- Replay ----

// The instruction at pc from RAM; false outside RAM (the replays have no other source).
bool fetch_ram(u32 pc, u32 *word)
{
    const u32 phys = pc & kPhysMask;
    // The last test is a subtraction so that it can't overflow. With 0x200000 bytes of RAM,
    // physical 0x1FFFFC leaves exactly 4 and is the last word accepted.
    if ((pc & 3) || pc >= 0xC0000000u || phys >= g_psx_ram_size || g_psx_ram_size - phys < 4)
        return false;
    std::memcpy(word, g_psx_ram + phys, 4);
    return true;
}

// The precise interrupt test the reference timing mode makes before each replayed instruction;
// answers 1 when an interrupt was delivered on the copy (its PC then holds where it goes on).
int replay_interrupt(CPUState *copy, u32 pc)
{
    if (!source_gpu_runtime_active() || g_precise_mode)
        return 0;
    // replay_step zeroes the copy's PC before every instruction, so the address must be put back
    // before the interrupt tests look at the copy.
    copy->pc = pc;
    if (!precise_irq_deliverable(copy) || !psx_irq_opcode_eligible(pc))
        return 0;
    const u32 phys = pc & kPhysMask;
    // Within the BIOS range an interrupt is considered only at addresses that can be dispatched.
    if (phys >= kBiosLo && phys <= kBiosHi && !psx_is_dispatchable(pc))
        return 0;
    // Delivery is recognised by the counter moving across the call.
    const u64 before = g_irq_deliver_count;
    psx_check_interrupts(copy);
    if (g_irq_deliver_count != before) {
        ++g_sd_nd_taken;
        if (copy->pc == 0)
            copy->pc = pc;
        return 1;
    }
    if (g_sd_nd_declined_by_check++ == 0)
        g_sd_nd_first_declined_pc = pc;
    return 0;
}

struct Step {
    bool ran;
    bool transferred;
    bool unsupported;
    u32 next;
    u32 word;
};

Step replay_step(CPUState *copy, u32 pc)
{
    Step s{false, false, false, 0, 0};
    if (!fetch_ram(pc, &s.word))
        return s;
    s_ls_cur_pc = pc;
    // Cleared for each step, so that a nonzero value afterwards belongs to this instruction. The
    // callers save and restore the latch around the whole replay.
    g_unsupported_seen = 0;
    copy->pc = 0;
    u32 next = 0;
    const int transferred = exec_one_fetched_context(copy, pc, s.word, &next, 0, 0, 0);
    s.ran = true;
    s.unsupported = g_unsupported_seen != 0;
    s.transferred = transferred != 0;
    // After a transfer the destination is in the copy's PC; otherwise the executor has stored the
    // following address in next.
    s.next = transferred ? copy->pc : next;
    return s;
}

struct UnsupportedLatch {
    int seen;
    u32 pc, insn;
    const char *reason;
};
UnsupportedLatch save_unsupported() { return {g_unsupported_seen, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason}; }
void restore_unsupported(const UnsupportedLatch &l)
{
    g_unsupported_seen = l.seen;
    g_unsupported_pc = l.pc;
    g_unsupported_insn = l.insn;
    g_unsupported_reason = l.reason;
}

// Rewinds the cursor but keeps the trace, which is what the replay is compared against.
void begin_replay()
{
    s_ls_trace_idx = 0;
    clear_mismatch();
    g_ls_replay_active = 1;
    g_ls_mode = kReplay;
}

void end_replay()
{
    g_ls_replay_active = 0;
    g_ls_mode = kOff;
}

// ---- Block checker ----

void replay_block(u32 stop_leader)
{
    CPUState copy = s_ls.r0;
    const UnsupportedLatch latch_saved = save_unsupported();
    begin_replay();
    // A leader of 0x00012340 is replayed at 0x80012340, its cached-segment address.
    u32 pc = s_ls.block | kKseg0;
    const u32 stop = psx_ram_offset(stop_leader);
    for (u32 n = 0; n < LS_BLOCK_REPLAY_LIMIT; ++n) {
        // An interrupt ends a block's replay, whereas the function replay carries on at the
        // address where the interrupt left the copy.
        if (replay_interrupt(&copy, pc))
            break;
        const Step s = replay_step(&copy, pc);
        // Reaching a transfer, an instruction that can't be run or the end of the trace is no
        // divergence here. The block checker reports only mismatched accesses; it does not compare
        // registers.
        if (!s.ran || s.unsupported || s.transferred || stopped_by_trace())
            break;
        pc = s.next;
        if (psx_ram_offset(pc) == stop)
            break;
    }
    ++s_ls.div.blocks_checked;
    end_replay();
    restore_unsupported(latch_saved);
    if (s_ls_m.kind == kNoMismatch || s_ls.div.found)
        return;
    static constexpr s32 kKinds[] = {LS_DIV_NONE, LS_DIV_READ_ADDR, LS_DIV_WRITE_ADDR, LS_DIV_WRITE_VAL};
    BlockDivergence &d = s_ls.div;
    d.found = 1;
    d.kind = kKinds[s_ls_m.kind];
    d.frame = frame_now();
    d.block = s_ls.block;
    d.pc = s_ls_m.pc;
    d.addr = s_ls_m.addr;
    d.expected = s_ls_m.expected;
    d.actual = s_ls_m.actual;
    d.reg = 0;
    keep_trace(s_ls.trace);
}

void start_block_recording(u32 leader, const CPUState *cpu)
{
    s_ls.block = leader;
    s_ls.r0 = *cpu;
    clear_trace();
    clear_mismatch();
    s_ls.prev_valid = 1;
    g_ls_mode = kRecord;
}

void block_checker_at(u32 leader, CPUState *cpu)
{
    if (s_ls.hi == 0 || s_ls.div.found || !cpu || g_ls_mode == kReplay)
        return;
    // Leaving the window drops the open recording without replaying it. Recording resumes at the
    // first leader seen back inside.
    if (!in_window(s_ls.lo, s_ls.hi)) {
        if (s_ls.prev_valid && g_ls_mode == kRecord)
            g_ls_mode = kOff;
        s_ls.prev_valid = 0;
        return;
    }
    // One leader both closes the previous block and opens the next. The replay has to finish
    // first, because the new recording clears the trace it reads.
    if (s_ls.prev_valid && g_ls_mode == kRecord) {
        g_ls_mode = kOff;
        s_ls.prev_valid = 0;
        if (s_ls.record_only)
            ++s_ls.div.blocks_checked;
        else
            replay_block(leader);
        if (s_ls.div.found)
            return;
    }
    if (g_ls_dirty_observe || !leader_in_ram(leader & kPhysMask))
        return;
    // Another user may still hold the trace; this leader is then passed over.
    if (g_ls_mode != kOff || s_ls_shadow_owner != kNoOwner)
        return;
    start_block_recording(leader, cpu);
}

// ---- Function checker ----

void func_start_recording(u32 leader, const CPUState *cpu)
{
    clear_trace();
    s_lsf.r0 = *cpu;
    // The replay starts at the leader where the registers were captured, which need not equal the
    // entry given to ls_func_enter.
    s_lsf.entry = leader | kKseg0;
    clear_mismatch();
    s_lsf.recording = 1;
    g_ls_mode = kRecord;
}

void func_record(s32 kind, u32 pc, u32 addr, u32 expected, u32 actual, s32 reg, u32 steps)
{
    FuncDivergence &d = s_lsf.div;
    d.found = 1;
    d.kind = kind;
    d.frame = frame_now();
    d.entry = s_lsf.entry;
    d.pc = pc;
    d.addr = addr;
    d.expected = expected;
    d.actual = actual;
    d.reg = reg;
    // The two counts show how far the replay got: 20 and 7 mean it stopped with 13 recorded
    // accesses still to match.
    d.trace_ops = s_ls_trace_n;
    d.replay_ops = s_ls_trace_idx;
    d.steps = steps;
    keep_trace(s_lsf.trace);
}

// Compares the replay's end state with the compiled run's; records the first difference.
void func_compare(const CPUState &replayed, u32 replayed_next, const CPUState &compiled, u32 steps)
{
    // Segments are ignored, so 0x00012340 matches 0x80012340. In every record "expected" is the
    // interpreter's side and "actual" the compiled run's.
    if ((replayed_next & kPhysMask) != (compiled.pc & kPhysMask)) {
        func_record(LSF_DIV_PC, replayed_next, 0, replayed_next, compiled.pc, 0, steps);
        return;
    }
    for (s32 r = 0; r < 32; ++r) {
        if (replayed.gpr[r] != compiled.gpr[r]) {
            func_record(LSF_DIV_GPR, replayed_next, 0, replayed.gpr[r], compiled.gpr[r], r, steps);
            return;
        }
    }
    if (replayed.hi != compiled.hi)
        func_record(LSF_DIV_HI, replayed_next, 0, replayed.hi, compiled.hi, 0, steps);
    else if (replayed.lo != compiled.lo)
        func_record(LSF_DIV_LO, replayed_next, 0, replayed.lo, compiled.lo, 0, steps);
}

void replay_function(const CPUState &compiled)
{
    CPUState copy = s_lsf.r0;
    const UnsupportedLatch latch_saved = save_unsupported();
    // The replayed instructions can disturb these debug values, which describe the real run, so
    // they are put back afterwards.
    const u32 saved_store_pc = g_debug_last_store_pc;
    const u32 saved_func = g_debug_current_func_addr;
    begin_replay();
    // The replay stops where the compiled run left RAM-wise (a mirror counts); whether it left at
    // the same physical PC is then the first thing compared.
    const u32 exit_offset = psx_ram_offset(compiled.pc);
    u32 pc = s_lsf.entry;
    u32 steps = 0;
    // kTrace is the starting value because the loop exit for a mismatch or a used-up trace leaves
    // it as it is.
    enum { kReached, kCap, kUnsupported, kTrace } end = kTrace;
    u32 bad_pc = 0, bad_word = 0;
    for (;;) {
        if (steps >= LS_FUNC_REPLAY_LIMIT) {
            end = kCap;
            break;
        }
        // After a delivery the replay continues from the copy's PC, so the handler's instructions
        // are replayed and counted as steps too.
        if (replay_interrupt(&copy, pc))
            pc = copy.pc;
        const Step s = replay_step(&copy, pc);
        if (!s.ran || s.unsupported) {
            end = kUnsupported;
            bad_pc = pc;
            // The word is 0 when the fetch itself failed, for example because the path left RAM.
            bad_word = s.word;
            break;
        }
        ++steps;
        if (stopped_by_trace())
            break;
        pc = s.next;
        // Reaching the exit address is not enough: with 12 accesses recorded and 9 replayed, the
        // path is only passing through and the loop goes on.
        if (psx_ram_offset(pc) == exit_offset && s_ls_trace_idx == s_ls_trace_n) {
            end = kReached;
            break;
        }
    }
    end_replay();
    restore_unsupported(latch_saved);
    g_debug_last_store_pc = saved_store_pc;
    g_debug_current_func_addr = saved_func;

    ++s_lsf.div.counters.segments_checked;
    static constexpr s32 kKinds[] = {LSF_DIV_NONE, LSF_DIV_READ_ADDR, LSF_DIV_WRITE_ADDR, LSF_DIV_WRITE_VAL};
    // Registers are compared only if no earlier case applies, because the copy holds a comparable
    // end state only after reaching the exit with the trace used up.
    if (end == kUnsupported)
        func_record(LSF_DIV_UNSUPPORTED, bad_pc, 0, 0, bad_word, 0, steps);
    else if (end == kCap)
        func_record(LSF_DIV_PATH_CAP, pc, 0, compiled.pc, pc, 0, steps);
    else if (s_ls_m.kind != kNoMismatch)
        func_record(kKinds[s_ls_m.kind], s_ls_m.pc, s_ls_m.addr, s_ls_m.expected, s_ls_m.actual, 0, steps);
    else if (s_ls_replay_done)
        func_record(LSF_DIV_TRACE_EXHAUSTED, s_ls_cur_pc, 0, s_ls_trace_n, s_ls_trace_idx, 0, steps);
    else
        func_compare(copy, pc, compiled, steps);
}

// ---- JSON ----

struct Writer {
    char *text;
    u32 size;
    u32 len = 0;
    bool ok = true;

    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!ok)
            return;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(text + len, size - len, fmt, args);
        va_end(args);
        // vsnprintf answers the length it wanted without the terminator. With 10 bytes left, 10
        // characters therefore count as failure, and every later put does nothing.
        if (n < 0 || static_cast<u32>(n) >= size - len) {
            ok = false;
            return;
        }
        len += static_cast<u32>(n);
    }
};

// Room for one more item and the closing text: an item takes at most 25 characters, the closing
// brackets 2 and the terminator 1.
constexpr u32 kTraceItemReserve = 48;

u32 finish_with_trace(Writer &w, const DivTrace &trace)
{
    w.put("\"trace\":[");
    for (u32 i = 0; w.ok && i < trace.n; ++i) {
        // A short buffer shortens the trace but still gives complete JSON. If even the fixed part
        // does not fit, the text is emptied and 0 is answered.
        if (w.size - w.len < kTraceItemReserve)
            break;
        const TraceEntry &e = trace.entries[i];
        w.put("%s\"%c%u:%08X=%08X\"", i ? "," : "", e.kind == kStore ? 'W' : 'R', static_cast<u32>(e.size),
              e.address, e.value);
    }
    w.put("]}");
    if (!w.ok) {
        w.text[0] = '\0';
        return 0;
    }
    return w.len;
}

const char *block_kind_name(s32 kind)
{
    // Indexed by the LS_DIV_ value, so the names must follow the order of those constants.
    static const char *const kNames[] = {"none",      "reg",        "hi",              "lo",
                                         "write-val", "read-addr",  "write-addr",      "trace-exhausted",
                                         "compiled-extra-ops", "path-cap"};
    return kind >= 0 && kind <= LS_DIV_PATH_CAP ? kNames[kind] : "none";
}

const char *func_kind_name(s32 kind)
{
    // Indexed by the LSF_DIV_ value, whose order differs from the block kinds; the two tables
    // can't be shared.
    static const char *const kNames[] = {"none",       "gpr",        "hi",          "lo",
                                         "pc",         "write-val",  "read-addr",   "write-addr",
                                         "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
    return kind >= 0 && kind <= LSF_DIV_UNSUPPORTED ? kNames[kind] : "none";
}

unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

} // namespace

// ---- Hooks ----

u32 ls_read_hook(u32 address, u32 size, u32 value)
{
    // In replay the passed value is ignored and the recorded one returned, so the interpreter sees
    // what the compiled code saw even if memory or a device register has changed since.
    if (g_ls_mode == kReplay) {
        if (s_ls_trace_idx >= s_ls_trace_n) {
            s_ls_replay_done = 1;
            return 0;
        }
        const TraceEntry &e = s_ls_trace[s_ls_trace_idx];
        // Accesses must agree one by one in order, kind, size and address. One load of 4 bytes
        // does not match two of 2.
        if (e.kind == kLoad && e.size == size && e.address == address) {
            ++s_ls_trace_idx;
            return e.value;
        }
        // The report carries just the two addresses, so they are equal when only the kind or size
        // differed. The cursor stays on the entry that failed.
        latch(kReadAddr, address, address, e.address);
        return 0;
    }
    if (g_ls_mode == kRecord)
        record_access(kLoad, address, size, value);
    return value;
}

void ls_write_hook(u32 address, u32 size, u32 value)
{
    if (g_ls_mode == kReplay) {
        if (s_ls_trace_idx >= s_ls_trace_n) {
            s_ls_replay_done = 1;
            return;
        }
        const TraceEntry &e = s_ls_trace[s_ls_trace_idx];
        if (e.kind == kStore && e.size == size && e.address == address) {
            // The cursor moves on even when the value differs, since the store itself was found in
            // its place; the latched mismatch then ends the replay.
            ++s_ls_trace_idx;
            if (e.value != value)
                latch(kWriteVal, address, value, e.value);
            return;
        }
        latch(kWriteAddr, address, address, e.address);
        return;
    }
    if (g_ls_mode == kRecord)
        record_access(kStore, address, size, value);
}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void)
{
    // Begin and end nest by counting; an unmatched end leaves the count at 0.
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

// ---- Windows ----

void ls_set_window(u32 lo, u32 hi)
{
    s_ls.lo = lo;
    s_ls.hi = hi;
}
void ls_set_record_only(int flag) { s_ls.record_only = flag != 0; }
void ls_func_set_window(u32 lo, u32 hi)
{
    s_lsf.lo = lo;
    s_lsf.hi = hi;
}
void ls_func_set_record_only(int flag) { s_lsf.record_only = flag != 0; }

// ---- Calls from compiled code ----

void ls_at_leader(u32 leader, CPUState *cpu)
{
    // While a function is being checked the block checker sees no leaders, as both would write to
    // the same trace. Only the first leader starts a recording; later ones fall inside it.
    if (s_lsf.active) {
        if (!s_lsf.recording && !s_lsf.div.found && g_ls_mode == kOff && cpu)
            func_start_recording(leader, cpu);
        return;
    }
    block_checker_at(leader, cpu);
}

void ls_func_enter(u32 entry, const void *context)
{
    // A window whose upper end is 0 turns the checker off, and nothing is counted then.
    if (s_lsf.hi == 0 || s_lsf.div.found || !context)
        return;
    LsFuncCounters &c = s_lsf.div.counters;
    // This includes a function entered while another is being checked: the inner call counts as a
    // conflict and its accesses stay part of the outer recording.
    if (g_ls_replay_active || g_ls_mode != kOff || s_lsf.active || s_ls_shadow_owner != kNoOwner) {
        ++c.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++c.skipped_irq;
        return;
    }
    if (!in_window(s_lsf.lo, s_lsf.hi)) {
        ++c.skipped_disabled;
        return;
    }
    const u32 phys = entry & kPhysMask;
    if (!leader_in_ram(phys))
        return;
    s_lsf.dispatch_entry = entry;
    s_lsf.frame = frame_now();
    s_lsf.saw_irq = 0;
    s_lsf.active = 1;
    // Recording waits for ls_at_leader, which supplies the CPU state the replay has to start from.
    s_lsf.recording = 0;
}

void ls_func_exit(u32 entry, CPUState *cpu, int completed)
{
    if (!s_lsf.active)
        return;
    // Recording stops before anything else, so the replay's own accesses can't be added to the
    // trace.
    if (g_ls_mode == kRecord)
        g_ls_mode = kOff;
    s_lsf.active = 0;
    const int recorded = s_lsf.recording;
    s_lsf.recording = 0;
    LsFuncCounters &c = s_lsf.div.counters;
    // The first reason that applies is the one counted: a run that saw an interrupt and also
    // overflowed adds to skipped_irq alone.
    if (entry != s_lsf.dispatch_entry)
        ++c.skipped_conflict;
    else if (!recorded || !completed || !cpu)
        ++c.skipped_unhandled;
    else if (s_lsf.saw_irq)
        ++c.skipped_irq;
    else if (s_ls_overflow)
        ++c.skipped_overflow;
    else if (s_lsf.record_only)
        ++c.segments_checked;
    else
        replay_function(*cpu);
}

void ls_note_exception_entry(void)
{
    if (s_lsf.active)
        s_lsf.saw_irq = 1;
    // An exception does not end a shadow recording; ls_shadow_record_end passes the flag on and
    // leaves the decision to its caller.
    if (s_ls_shadow_owner == kShadowRecording)
        s_ls_shadow_saw_exception = 1;
}

// ---- Shadow API ----

int ls_shadow_record_begin(void)
{
    // An open block recording also blocks the shadow run, because starting here would clear the
    // trace that block still needs.
    if (s_ls_shadow_owner != kNoOwner || g_ls_mode != kOff || g_ls_replay_active || s_lsf.active || s_ls.prev_valid)
        return 0;
    clear_trace();
    clear_mismatch();
    s_ls_unreplayable = 0;
    s_ls_shadow_saw_exception = 0;
    s_ls_shadow_owner = kShadowRecording;
    g_ls_mode = kRecord;
    return 1;
}

int ls_shadow_record_end(u32 *trace_length, int *saw_exception)
{
    if (s_ls_shadow_owner != kShadowRecording)
        return 0;
    g_ls_mode = kOff;
    s_ls_shadow_owner = kNoOwner;
    if (trace_length)
        *trace_length = s_ls_trace_n;
    if (saw_exception)
        *saw_exception = s_ls_shadow_saw_exception;
    // Zero tells the caller that the trace is incomplete or was marked unreplayable;
    // ls_shadow_replay_begin refuses it for the same two reasons.
    return !s_ls_overflow && !s_ls_unreplayable;
}

void ls_shadow_record_unreplayable(void) { s_ls_unreplayable = 1; }

int ls_shadow_replay_begin(void)
{
    // The replay uses whatever the last recording left, so it must come before another recording
    // clears the trace.
    if (s_ls_shadow_owner != kNoOwner || g_ls_mode != kOff || g_ls_replay_active || s_ls_overflow ||
        s_ls_unreplayable)
        return 0;
    s_ls_trace_idx = 0;
    clear_mismatch();
    s_ls_shadow_owner = kShadowReplaying;
    g_ls_replay_active = 1;
    g_ls_mode = kReplay;
    return 1;
}

int ls_shadow_replay_end(u32 *cursor, u32 *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual)
{
    if (s_ls_shadow_owner != kShadowReplaying)
        return 0;
    // A replay that stops early is no match either: 8 of 10 accesses consumed without a mismatch
    // still answers 0.
    const int matched = s_ls_m.kind == kNoMismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
    g_ls_mode = kOff;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = kNoOwner;
    if (cursor)
        *cursor = s_ls_trace_idx;
    if (kind)
        *kind = s_ls_m.kind;
    if (pc)
        *pc = s_ls_m.pc;
    if (addr)
        *addr = s_ls_m.addr;
    if (expected)
        *expected = s_ls_m.expected;
    if (actual)
        *actual = s_ls_m.actual;
    return matched;
}

void ls_shadow_abort(void)
{
    // Gives up a recording or a replay from either state. The trace contents and the latched
    // mismatch stay until the next begin.
    g_ls_mode = kOff;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = kNoOwner;
    s_ls_shadow_saw_exception = 0;
}

// ---- Reports ----

u32 ls_get_diverge_json(char *text, u32 size)
{
    if (!text || size == 0)
        return 0;
    Writer w{text, size};
    const BlockDivergence &d = s_ls.div;
    w.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u],\"div_idx\":%u,",
          d.found, block_kind_name(d.kind), d.frame, d.block, d.pc, d.addr, d.expected, d.actual, d.reg,
          ull(d.blocks_checked), s_ls.lo, s_ls.hi, s_ls.trace.idx);
    return finish_with_trace(w, s_ls.trace);
}

u32 ls_get_func_json(char *text, u32 size)
{
    if (!text || size == 0)
        return 0;
    Writer w{text, size};
    const FuncDivergence &d = s_lsf.div;
    const LsFuncCounters &c = d.counters;
    w.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
          "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
          "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
          "\"div_idx\":%u,",
          d.found, func_kind_name(d.kind), d.frame, d.entry, d.pc, d.addr, d.expected, d.actual, d.reg,
          ull(c.segments_checked), ull(c.skipped_irq), ull(c.skipped_overflow), ull(c.skipped_unhandled),
          ull(c.skipped_conflict), ull(c.skipped_disabled), s_lsf.lo, s_lsf.hi, d.trace_ops, d.replay_ops, d.steps,
          s_lsf.trace.idx);
    return finish_with_trace(w, s_lsf.trace);
}

void ls_func_counters(LsFuncCounters *out)
{
    if (out)
        *out = s_lsf.div.counters;
}
u64 ls_blocks_checked(void) { return s_ls.div.blocks_checked; }
// Still answers the last recording's length after it has ended, until the next one starts.
u32 ls_trace_length(void) { return s_ls_trace_n; }
int ls_trace_overflowed(void) { return s_ls_overflow; }

void ls_reset(void)
{
    g_ls_mode = kOff;
    g_ls_replay_active = 0;
    g_ls_suppress_record = 0;
    g_ls_shadow_mmio_watch = 0;
    g_ls_dirty_observe = 0;
    g_sd_nd_taken = g_sd_nd_declined_by_check = 0;
    g_sd_nd_first_declined_pc = 0;
    clear_trace();
    clear_mismatch();
    s_ls_cur_pc = 0;
    // Replacing the whole checker also sets its window back to 0, so both checkers stay off until
    // a window is set again.
    s_ls = BlockChecker();
    s_lsf = FuncChecker();
    s_ls_shadow_owner = kNoOwner;
    s_ls_unreplayable = 0;
    s_ls_shadow_saw_exception = 0;
}
