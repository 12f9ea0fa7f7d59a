// Test and benchmark helpers for the interpreter: an R3000A encoder for hand-written programs,
// a guest machine with the bus wired into the CPU state, a PS-X EXE loader, and a run loop that
// drives the interpreter the way the dispatcher does.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_interp.h"
#include "tests/support/bios_file.h"

namespace mips {

// Unscoped with a u32 base, so a name converts silently to the u32 parameters of the encoders and
// also indexes cpu.gpr. The list is partial; a register without a name here can be passed as its
// plain number.
enum Reg : u32 { zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10,
                 k0 = 26, k1 = 27, sp = 29, ra = 31 };

// Builds an opcode-0 word. The fields are shifted in unmasked, so a register or shift amount above
// 31 would spill into the field to its left. addu(v1, a1, a2) calls this with rs=5, rt=6, rd=3,
// funct=0x21 and yields 0x00A61821.
constexpr u32 r_type(u32 rs, u32 rt, u32 rd, u32 sa, u32 funct)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask on imm lets callers pass a negative offset cast to u32: without it the sign bits would
// overwrite op, rs and rt. addiu(sp, sp, -8) keeps 0xFFF8 and gives 0x27BDFFF8.
constexpr u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }

// The all-zero word is sll zero, zero, 0, which changes nothing because register 0 is hardwired.
constexpr u32 nop() { return 0; }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr u32 sra(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0x03); }
// Arguments follow assembler order, so the value (rt) comes before the register holding the shift
// amount (rs), the reverse of their order in the word.
constexpr u32 srav(u32 rd, u32 rt, u32 rs) { return r_type(rs, rt, rd, 0, 0x07); }
constexpr u32 jr(u32 rs) { return r_type(rs, 0, 0, 0, 0x08); }
constexpr u32 jalr(u32 rd, u32 rs) { return r_type(rs, 0, rd, 0, 0x09); }
constexpr u32 syscall_() { return 0x0C; }
// The code sits above the six funct bits: break_(5) is 0x14D. It has room for 20 bits; a larger
// code would run into the opcode.
constexpr u32 break_(u32 code) { return (code << 6) | 0x0D; }
constexpr u32 mfhi(u32 rd) { return r_type(0, 0, rd, 0, 0x10); }
constexpr u32 mthi(u32 rs) { return r_type(rs, 0, 0, 0, 0x11); }
constexpr u32 mflo(u32 rd) { return r_type(0, 0, rd, 0, 0x12); }
constexpr u32 mtlo(u32 rs) { return r_type(rs, 0, 0, 0, 0x13); }
constexpr u32 mult(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr u32 multu(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 0x19); }
constexpr u32 div_(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 0x1A); }
constexpr u32 divu(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 0x1B); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x20); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr u32 sub(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x22); }
constexpr u32 xor_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x26); }
constexpr u32 slt(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x2A); }
constexpr u32 sltu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x2B); }
// The four branches on sign share opcode 1 and are told apart by the rt field, where 0x10 adds the
// link. Branch offsets count instructions from the delay slot, not bytes: offset 3 at 0x1F800000
// lands on 0x1F800000 + 4 + 12 = 0x1F800010.
constexpr u32 bltz(u32 rs, s32 off) { return i_type(0x01, rs, 0x00, static_cast<u32>(off)); }
constexpr u32 bgez(u32 rs, s32 off) { return i_type(0x01, rs, 0x01, static_cast<u32>(off)); }
constexpr u32 bltzal(u32 rs, s32 off) { return i_type(0x01, rs, 0x10, static_cast<u32>(off)); }
constexpr u32 bgezal(u32 rs, s32 off) { return i_type(0x01, rs, 0x11, static_cast<u32>(off)); }
// Takes a byte address and keeps bits 2 to 27, so j(0x80001000) encodes as 0x08000400. The top
// four address bits are lost here and come from the PC at run time, so the target must lie in the
// same 256 MiB region as the jump's delay slot.
constexpr u32 j(u32 target) { return (0x02u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 jal(u32 target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 beq(u32 rs, u32 rt, s32 off) { return i_type(0x04, rs, rt, static_cast<u32>(off)); }
constexpr u32 bne(u32 rs, u32 rt, s32 off) { return i_type(0x05, rs, rt, static_cast<u32>(off)); }
constexpr u32 blez(u32 rs, s32 off) { return i_type(0x06, rs, 0, static_cast<u32>(off)); }
constexpr u32 bgtz(u32 rs, s32 off) { return i_type(0x07, rs, 0, static_cast<u32>(off)); }
constexpr u32 addi(u32 rt, u32 rs, s32 imm) { return i_type(0x08, rs, rt, static_cast<u32>(imm)); }
constexpr u32 addiu(u32 rt, u32 rs, s32 imm) { return i_type(0x09, rs, rt, static_cast<u32>(imm)); }
constexpr u32 slti(u32 rt, u32 rs, s32 imm) { return i_type(0x0A, rs, rt, static_cast<u32>(imm)); }
constexpr u32 sltiu(u32 rt, u32 rs, s32 imm) { return i_type(0x0B, rs, rt, static_cast<u32>(imm)); }
constexpr u32 andi(u32 rt, u32 rs, u32 imm) { return i_type(0x0C, rs, rt, imm); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return i_type(0x0D, rs, rt, imm); }
constexpr u32 xori(u32 rt, u32 rs, u32 imm) { return i_type(0x0E, rs, rt, imm); }
constexpr u32 lui(u32 rt, u32 imm) { return i_type(0x0F, 0, rt, imm); }
// In coprocessor moves the rs field selects the operation (0 mfc, 2 cfc, 4 mtc, 6 ctc). rt is the
// CPU register and rd the coprocessor's in both directions, so mtc0(rt, rd) names its source
// first.
constexpr u32 mfc0(u32 rt, u32 rd) { return (0x10u << 26) | (0x00u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 cfc0(u32 rt, u32 rd) { return (0x10u << 26) | (0x02u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 mtc0(u32 rt, u32 rd) { return (0x10u << 26) | (0x04u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 rfe() { return 0x42000010u; }
constexpr u32 mfc2(u32 rt, u32 rd) { return (0x12u << 26) | (0x00u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 cfc2(u32 rt, u32 rd) { return (0x12u << 26) | (0x02u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 mtc2(u32 rt, u32 rd) { return (0x12u << 26) | (0x04u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 ctc2(u32 rt, u32 rd) { return (0x12u << 26) | (0x06u << 21) | (rt << 16) | (rd << 11); }
// 0x4A000000 is opcode 0x12 with bit 25 set, which separates a command from the register moves
// above. The mask leaves 25 bits to the command, so it can't disturb either.
constexpr u32 cop2_cmd(u32 command) { return 0x4A000000u | (command & 0x1FFFFFFu); }
// Here rt numbers a coprocessor 2 data register, not a CPU register; base is still a CPU register.
constexpr u32 lwc2(u32 rt, s32 off, u32 base) { return i_type(0x32, base, rt, static_cast<u32>(off)); }
constexpr u32 swc2(u32 rt, s32 off, u32 base) { return i_type(0x3A, base, rt, static_cast<u32>(off)); }
constexpr u32 lb(u32 rt, s32 off, u32 base) { return i_type(0x20, base, rt, static_cast<u32>(off)); }
constexpr u32 lh(u32 rt, s32 off, u32 base) { return i_type(0x21, base, rt, static_cast<u32>(off)); }
constexpr u32 lwl(u32 rt, s32 off, u32 base) { return i_type(0x22, base, rt, static_cast<u32>(off)); }
constexpr u32 lw(u32 rt, s32 off, u32 base) { return i_type(0x23, base, rt, static_cast<u32>(off)); }
constexpr u32 lbu(u32 rt, s32 off, u32 base) { return i_type(0x24, base, rt, static_cast<u32>(off)); }
constexpr u32 lhu(u32 rt, s32 off, u32 base) { return i_type(0x25, base, rt, static_cast<u32>(off)); }
constexpr u32 lwr(u32 rt, s32 off, u32 base) { return i_type(0x26, base, rt, static_cast<u32>(off)); }
constexpr u32 sb(u32 rt, s32 off, u32 base) { return i_type(0x28, base, rt, static_cast<u32>(off)); }
constexpr u32 sh(u32 rt, s32 off, u32 base) { return i_type(0x29, base, rt, static_cast<u32>(off)); }
constexpr u32 swl(u32 rt, s32 off, u32 base) { return i_type(0x2A, base, rt, static_cast<u32>(off)); }
constexpr u32 sw(u32 rt, s32 off, u32 base) { return i_type(0x2B, base, rt, static_cast<u32>(off)); }
constexpr u32 swr(u32 rt, s32 off, u32 base) { return i_type(0x2E, base, rt, static_cast<u32>(off)); }

} // namespace mips

namespace interp_test {

// A generated 512 KiB BIOS image in the test process's temporary folder, written once.
inline const std::string &bios_path()
{
    static const std::string path = testsupport::write_bios_file("interp_bios", PSX_BIOS_ROM_BYTES);
    return path;
}

// Guest memory with the given BIOS image and a zeroed CPU whose bus functions are the bus's.
inline void reset_machine(CPUState &cpu, const std::string &bios = bios_path())
{
    memory_init(bios.c_str());
    // Clearing has to come before the wiring, or it would erase the bus functions just stored in
    // the state.
    std::memset(&cpu, 0, sizeof cpu);
    memory_wire_cpu(&cpu);
    // Set after the clear because the field must say that no register is meant, rather than hold
    // whatever zero stands for.
    cpu.load_fudge = PSX_LOAD_REG_NONE;
}

inline void poke_words(u32 address, const std::vector<u32> &words)
{
    for (size_t i = 0; i < words.size(); ++i)
        psx_write_word(address + 4 * static_cast<u32>(i), words[i]);
}

// The instruction word at pc when pc is an aligned address inside RAM.
inline bool fetch(u32 pc, u32 *word)
{
    // Dropping the top three bits folds the segments together: 0x00001000, 0x80001000 and
    // 0xA0001000 all give offset 0x1000. The check below therefore tests the unmasked pc to turn
    // away addresses from 0xC0000000 up. On failure *word is left untouched.
    const u32 phys = pc & 0x1FFFFFFFu;
    if ((pc & 3) || pc >= 0xC0000000u || phys >= g_psx_ram_size)
        return false;
    // Copies in host byte order, so the result matches the guest's word on a little-endian host.
    std::memcpy(word, g_psx_ram + phys, 4);
    return true;
}

struct Step {
    int result;   // exec_one_fetched_context's answer
    u32 next;     // where execution continues
};

// One instruction as the dispatcher runs it.
inline Step step_word(CPUState &cpu, u32 pc, u32 word)
{
    // Cleared before each step so that the flag afterwards speaks for this instruction and its
    // delay slot alone.
    g_unsupported_seen = 0;
    cpu.pc = 0;
    u32 next = 0;
    const int result = exec_one_fetched(&cpu, pc, word, &next);
    // Counts the step itself. A delay slot is counted inside exec_one_fetched, so a branch with
    // its slot adds 2 in total.
    ++g_dirty_ram_insns_run;
    // A nonzero result means the interpreter left the continuation in cpu.pc; with zero, it is in
    // next.
    return Step{result, result ? cpu.pc : next};
}

inline Step step(CPUState &cpu, u32 pc)
{
    // If fetch refuses pc, the word stays 0 and a nop is executed at that address. Code outside
    // RAM has to be given to step_word directly.
    u32 word = 0;
    fetch(pc, &word);
    return step_word(cpu, pc, word);
}

enum class Stop { Break, Returned, Unsupported, NoCode, Limit };

// For Unsupported, pc is where the failing step or run stood; for the other outcomes it is the
// address not yet executed.
struct RunResult {
    Stop stop;
    u32 pc;
    u64 instructions; // delay slots included
};

// Ignores the code field, so break_(0) and break_(5) both match.
constexpr bool is_break(u32 word) { return (word >> 26) == 0 && (word & 63) == 0x0D; }

// Interprets from pc until control reaches return_pc, a BREAK is about to run, an unsupported
// instruction, a PC without code, or the instruction limit.
inline RunResult run_until(CPUState &cpu, u32 pc, u32 return_pc, u64 limit)
{
    // The counter is global and keeps growing across runs, hence the difference. The limit is
    // tested between steps, so a branch and its slot can overshoot it by one: with limit 3 and 2
    // already run, the result may report 4.
    const u64 start = g_dirty_ram_insns_run;
    while (g_dirty_ram_insns_run - start < limit) {
        // Tested before the fetch, so return_pc may be an address that holds no code. The
        // comparison is exact: an alias of the same RAM in another segment does not match.
        if (pc == return_pc)
            return RunResult{Stop::Returned, pc, g_dirty_ram_insns_run - start};
        u32 word;
        if (!fetch(pc, &word))
            return RunResult{Stop::NoCode, pc, g_dirty_ram_insns_run - start};
        // Sees a BREAK only at pc itself. One in a delay slot is executed within its branch's
        // step.
        if (is_break(word))
            return RunResult{Stop::Break, pc, g_dirty_ram_insns_run - start};
        const Step s = step_word(cpu, pc, word);
        if (g_unsupported_seen)
            return RunResult{Stop::Unsupported, pc, g_dirty_ram_insns_run - start};
        pc = s.next;
    }
    return RunResult{Stop::Limit, pc, g_dirty_ram_insns_run - start};
}

// Interprets from pc the way the dispatcher does, in straight runs inside each 4 KiB page, until
// control reaches return_pc, an unsupported instruction, a PC without code, or the instruction
// limit. Nothing stops at a BREAK: it runs like any other instruction.
inline RunResult run_straight_until(CPUState &cpu, u32 pc, u32 return_pc, u64 limit)
{
    const u64 start = g_dirty_ram_insns_run;
    while (g_dirty_ram_insns_run - start < limit) {
        if (pc == return_pc)
            return RunResult{Stop::Returned, pc, g_dirty_ram_insns_run - start};
        u32 word;
        if (!fetch(pc, &word))
            return RunResult{Stop::NoCode, pc, g_dirty_ram_insns_run - start};
        // For pc 0x80001234 the run is bounded by 0x80001000 and 0x80002000. Code that continues
        // past the end comes back round this loop and is fetched afresh from the next page.
        const u32 page = pc & ~0xFFFu;
        ExecStraightRun run{pc, word, 0, 0};
        cpu.pc = 0;
        // The last argument is the budget still left; the loop condition keeps it above zero, so
        // the subtraction cannot wrap.
        exec_run_straight(&cpu, &run, page, page + 0x1000u, return_pc, limit - (g_dirty_ram_insns_run - start));
        if (g_unsupported_seen)
            return RunResult{Stop::Unsupported, run.pc, g_dirty_ram_insns_run - start};
        pc = run.transferred ? cpu.pc : run.next;
    }
    return RunResult{Stop::Limit, pc, g_dirty_ram_insns_run - start};
}

struct ExeImage {
    u32 entry = 0;
    u32 load = 0;
    u32 size = 0;
    u32 sp = 0;
};

// The caller must ensure off + 3 is inside the vector. Each byte is widened before shifting, since
// a u8 would promote to int and a top byte of 0x80 or more would reach its sign bit.
inline u32 le32(const std::vector<u8> &bytes, size_t off)
{
    return static_cast<u32>(bytes[off]) | (static_cast<u32>(bytes[off + 1]) << 8) |
           (static_cast<u32>(bytes[off + 2]) << 16) | (static_cast<u32>(bytes[off + 3]) << 24);
}

// Copies a PS-X EXE's text to its load address in RAM; false when the file is not one or does
// not fit.
inline bool load_psx_exe(const std::string &path, ExeImage *image)
{
    constexpr size_t kHeader = 2048;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length test comes first because the signature compare and the header reads below rely on
    // those 2048 bytes.
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), "PS-X EXE", 8) != 0)
        return false;
    // The fields are filled before the fit check, so a false return can still leave *image
    // changed.
    image->entry = le32(bytes, 0x10);
    image->load = le32(bytes, 0x18);
    image->size = le32(bytes, 0x1C);
    image->sp = le32(bytes, 0x30);
    const u32 offset = image->load & 0x1FFFFFFFu;
    // The order prevents unsigned wraparound: the header length was checked above, and offset is
    // known to be below the RAM size before it is subtracted. Adding offset and size instead could
    // overflow for a huge size field.
    if (bytes.size() - kHeader < image->size || offset >= g_psx_ram_size || image->size > g_psx_ram_size - offset)
        return false;
    std::memcpy(memory_get_ram_ptr() + offset, bytes.data() + kHeader, image->size);
    // No compiled code covers a loaded program: its pages are code to interpret.
    dirty_ram_mark_executable_range(image->load, image->size);
    return true;
}

} // namespace interp_test
