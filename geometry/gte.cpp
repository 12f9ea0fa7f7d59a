// The GTE register file and execution frame. The registers live in CPUState in canonical form;
// every command unpacks them into a GTEState on the stack, runs, and packs them back.
#include "geometry/gte.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/state_check.h"
#include "geometry/gte_extensions.h"
#include "geometry/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

// Holds the coprocessor's registers in CPUState and runs commands on them. A command is unpacked
// into a GTEState, executed by gte_run_command and packed back, with the projection hook's changes
// undone at the end. gte_read_data, gte_write_data and their control twins work straight on the
// CPUState words, while gte_mfc2, gte_mtc2, gte_cfc2 and gte_ctc2 give the same registers from an
// unpacked record. Both routes keep 16-bit registers extended and SXYP, IRGB, ORGB and LZCR
// derived from their sources, so a change to one route's rules must be made in the other too.
PsxProjectionCommandFn g_psx_projection_command = nullptr;

namespace Quillfern::GTE {
namespace {

// The values are indexes into gte_data, so they cannot be renumbered. Registers without a name are
// reached by offset: 0, 2 and 4 are the X/Y pairs in front of each VZ, and REG_SZ0 + 1 is SZ1.
enum : u32 {
    REG_VZ0 = 1,
    REG_VZ1 = 3,
    REG_VZ2 = 5,
    REG_RGBC = 6,
    REG_OTZ = 7,
    REG_IR0 = 8,
    REG_IR1 = 9,
    REG_IR2 = 10,
    REG_IR3 = 11,
    REG_SXY0 = 12,
    REG_SXY1 = 13,
    REG_SXY2 = 14,
    REG_SXYP = 15,
    REG_SZ0 = 16,
    REG_SZ3 = 19,
    REG_RGB0 = 20,
    REG_RES1 = 23,
    REG_MAC0 = 24,
    REG_MAC3 = 27,
    REG_IRGB = 28,
    REG_ORGB = 29,
    REG_LZCS = 30,
    REG_LZCR = 31,
};

// Indexes into gte_ctrl. The matrices start at 0, 8 and 16 and their vectors at 5, 13 and 21, the
// regular spacing that the group arithmetic of gte_cfc2 and gte_ctc2 depends on.
enum : u32 {
    CTRL_RT = 0,
    CTRL_RT33 = 4,
    CTRL_TR = 5,
    CTRL_LLM = 8,
    CTRL_L33 = 12,
    CTRL_BK = 13,
    CTRL_LCM = 16,
    CTRL_LB3 = 20,
    CTRL_FC = 21,
    CTRL_OFX = 24,
    CTRL_OFY = 25,
    CTRL_H = 26,
    CTRL_DQA = 27,
    CTRL_DQB = 28,
    CTRL_ZSF3 = 29,
    CTRL_ZSF4 = 30,
    CTRL_FLAG = 31,
};

// Control registers 0-7 (RT, TRX, TRY, TRZ): what the projection hook may replace.
constexpr u32 kProjectionCtrlCount = 8;

// Bit 15 is copied through the upper half and whatever stood there is lost: 0x00018000 becomes
// 0xFFFF8000.
inline u32 sext16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v))); }
inline u32 zext16(u32 v) { return v & 0xFFFFu; }
inline s16 lo16(u32 v) { return static_cast<s16>(v); }
inline s16 hi16(u32 v) { return static_cast<s16>(v >> 16); }
// Both halves pass through u16 first. Without that a negative low half would spread its sign over
// the high one; lo = -1 and hi = 2 give 0x0002FFFF.
inline u32 pack16(s16 lo, s16 hi) { return static_cast<u16>(lo) | static_cast<u32>(static_cast<u16>(hi)) << 16; }

bool is_signed_half_data(u32 reg) {
    return reg == REG_VZ0 || reg == REG_VZ1 || reg == REG_VZ2 || (reg >= REG_IR0 && reg <= REG_IR3);
}
bool is_unsigned_half_data(u32 reg) { return reg == REG_OTZ || (reg >= REG_SZ0 && reg <= REG_SZ3); }
// H is listed although the projection treats it as unsigned: 0x8000 is stored and read back as
// 0xFFFF8000, yet gte_unpack casts it to u16 and so divides with 32768.
bool is_half_ctrl(u32 reg) {
    return reg == CTRL_RT33 || reg == CTRL_L33 || reg == CTRL_LB3 || reg == CTRL_H || reg == CTRL_DQA || reg == CTRL_ZSF3 ||
           reg == CTRL_ZSF4;
}

// IR1-IR3 as the 15-bit colour of IRGB/ORGB.
u32 colour_component(s32 ir) {
    // The clamps come before the shift, so a negative IR gives black instead of a wrapped value.
    // In range, 0x480 gives 9, and 0xF80 to 0xFFF give the full 0x1F.
    if (ir < 0) return 0;
    if (ir > 0xFFF) return 0x1F;
    return static_cast<u32>(ir) >> 7;
}
u32 derived_colour(s32 ir1, s32 ir2, s32 ir3) {
    return colour_component(ir1) | colour_component(ir2) << 5 | colour_component(ir3) << 10;
}

// Leading bits of LZCS equal to its sign bit.
u32 leading_count(u32 v) {
    // Inverting a negative value turns its leading ones into leading zeros, so one count serves
    // both signs: 0xFFF00000 becomes 0x000FFFFF and gives 12.
    const u32 x = (v & 0x80000000u) ? ~v : v;
    // __builtin_clz is undefined for 0, which x is for both 0 and 0xFFFFFFFF; the answer for those
    // is 32.
    return x ? static_cast<u32>(__builtin_clz(x)) : 32u;
}

// FLAG as a CTC2 stores it: bits 12-30, with the summary bit derived from them.
u32 flag_from_write(u32 value) {
    // A bit 31 written by the guest is masked off and has no influence; the summary depends on the
    // error bits of the same value alone.
    return (value & 0x7FFFF000u) | ((value & GTE_FLAG_ERROR_MASK) ? GTE_FLAG_SUMMARY : 0u);
}

static_assert(std::endian::native == std::endian::little, "register halves are copied as memory");

// The packed matrix words hold the first eight entries as consecutive little-endian halves.
void unpack_matrix(const u32 *c, s16 m[3][3]) {
    // Sixteen bytes run across the row boundaries from m[0][0] to m[2][1], which works because the
    // nine entries are contiguous. The ninth sits alone in the low half of the fifth word.
    std::memcpy(&m[0][0], c, 4 * sizeof(u32));
    m[2][2] = lo16(c[4]);
}

void pack_matrix(const s16 m[3][3], u32 *c) {
    std::memcpy(c, &m[0][0], 4 * sizeof(u32));
    // The upper half of the fifth word has no entry of its own, so it is filled with the sign to
    // keep the register canonical.
    c[4] = sext16(static_cast<u16>(m[2][2]));
}

u32 derived_colour_of(const u32 *d) { return derived_colour(lo16(d[REG_IR1]), lo16(d[REG_IR2]), lo16(d[REG_IR3])); }

// Runs before every register move, so it names the registers instead of testing each number.
void canonicalize_registers(CPUState *cpu) {
    u32 *d = cpu->gte_data;
    u32 *c = cpu->gte_ctrl;
    static constexpr u32 kSignedData[] = {REG_VZ0, REG_VZ1, REG_VZ2, REG_IR0, REG_IR1, REG_IR2, REG_IR3};
    static constexpr u32 kUnsignedData[] = {REG_OTZ, REG_SZ0, REG_SZ0 + 1, REG_SZ0 + 2, REG_SZ3};
    static constexpr u32 kSignedCtrl[] = {CTRL_RT33, CTRL_L33, CTRL_LB3, CTRL_H, CTRL_DQA, CTRL_ZSF3, CTRL_ZSF4};
    for (u32 reg : kSignedData) d[reg] = sext16(d[reg]);
    for (u32 reg : kUnsignedData) d[reg] = zext16(d[reg]);
    for (u32 reg : kSignedCtrl) c[reg] = sext16(c[reg]);
    // From here the derived registers are overwritten from their sources, so whatever they held is
    // lost: SXY2 decides SXYP, IR1-IR3 decide both colour registers and LZCS decides LZCR. Running
    // this on canonical words changes nothing.
    d[REG_SXYP] = d[REG_SXY2];
    d[REG_IRGB] = d[REG_ORGB] = derived_colour_of(d);
    d[REG_LZCR] = leading_count(d[REG_LZCS]);
}

}  // namespace

// Takes just the low half of 16-bit registers and recomputes the derived ones, so it gives the
// right record even from words that are not canonical. The stored SXYP, IRGB, ORGB and LZCR are
// not read.
void gte_unpack(const CPUState *cpu, GTEState *s) {
    const u32 *d = cpu->gte_data;
    const u32 *c = cpu->gte_ctrl;
    for (int v = 0; v < 3; ++v) {
        std::memcpy(&s->V[v][0], &d[2 * v], sizeof(u32));  // VX, VY
        s->V[v][2] = lo16(d[2 * v + 1]);
    }
    std::memcpy(s->SXY, &d[REG_SXY0], 3 * sizeof(u32));
    // The fourth entry mirrors the newest position. Code that changes SXY[2] has to change SXY[3]
    // as well, because gte_pack writes all four back.
    s->SXY[3] = d[REG_SXY2];
    for (int i = 0; i < 4; ++i) s->SZ[i] = static_cast<u16>(d[REG_SZ0 + i]);
    s->RGBC = d[REG_RGBC];
    std::memcpy(s->RGB, &d[REG_RGB0], 3 * sizeof(u32));
    s->RES1 = d[REG_RES1];
    unpack_matrix(c + CTRL_RT, s->RT);
    unpack_matrix(c + CTRL_LLM, s->LLM);
    unpack_matrix(c + CTRL_LCM, s->LCM);
    std::memcpy(s->TR, &c[CTRL_TR], 3 * sizeof(u32));
    std::memcpy(s->BK, &c[CTRL_BK], 3 * sizeof(u32));
    std::memcpy(s->FC, &c[CTRL_FC], 3 * sizeof(u32));
    s->OFX = static_cast<s32>(c[CTRL_OFX]);
    s->OFY = static_cast<s32>(c[CTRL_OFY]);
    s->H = static_cast<u16>(c[CTRL_H]);
    s->DQA = lo16(c[CTRL_DQA]);
    s->DQB = static_cast<s32>(c[CTRL_DQB]);
    s->ZSF3 = lo16(c[CTRL_ZSF3]);
    s->ZSF4 = lo16(c[CTRL_ZSF4]);
    for (int i = 0; i < 4; ++i) s->IR[i] = lo16(d[REG_IR0 + i]);
    std::memcpy(s->MAC, &d[REG_MAC0], 4 * sizeof(u32));
    s->OTZ = static_cast<u16>(d[REG_OTZ]);
    s->LZCS = static_cast<s32>(d[REG_LZCS]);
    s->LZCR = leading_count(d[REG_LZCS]);
    // The summary bit is left out; the end of a command derives it again from the error bits.
    s->FLAG = c[CTRL_FLAG] & 0x7FFFF000u;
}

// Writes the whole register set back, including registers the command never touched, with 16-bit
// ones extended again. Anything stored in gte_data or gte_ctrl between unpack and pack is
// therefore overwritten.
void gte_pack(const GTEState *s, CPUState *cpu) {
    u32 *d = cpu->gte_data;
    u32 *c = cpu->gte_ctrl;
    for (int v = 0; v < 3; ++v) {
        std::memcpy(&d[2 * v], &s->V[v][0], sizeof(u32));
        d[2 * v + 1] = sext16(static_cast<u16>(s->V[v][2]));
    }
    d[REG_RGBC] = s->RGBC;
    d[REG_OTZ] = s->OTZ;
    for (int i = 0; i < 4; ++i) {
        d[REG_IR0 + i] = sext16(static_cast<u16>(s->IR[i]));
        d[REG_SZ0 + i] = s->SZ[i];
    }
    std::memcpy(&d[REG_MAC0], s->MAC, 4 * sizeof(u32));
    // Four words, so SXY[3] lands in SXYP.
    std::memcpy(&d[REG_SXY0], s->SXY, 4 * sizeof(u32));
    std::memcpy(&d[REG_RGB0], s->RGB, 3 * sizeof(u32));
    d[REG_RES1] = s->RES1;
    d[REG_IRGB] = d[REG_ORGB] = derived_colour(s->IR[1], s->IR[2], s->IR[3]);
    d[REG_LZCS] = static_cast<u32>(s->LZCS);
    d[REG_LZCR] = s->LZCR;

    pack_matrix(s->RT, c + CTRL_RT);
    pack_matrix(s->LLM, c + CTRL_LLM);
    pack_matrix(s->LCM, c + CTRL_LCM);
    std::memcpy(&c[CTRL_TR], s->TR, 3 * sizeof(u32));
    std::memcpy(&c[CTRL_BK], s->BK, 3 * sizeof(u32));
    std::memcpy(&c[CTRL_FC], s->FC, 3 * sizeof(u32));
    c[CTRL_OFX] = static_cast<u32>(s->OFX);
    c[CTRL_OFY] = static_cast<u32>(s->OFY);
    c[CTRL_H] = sext16(s->H);
    c[CTRL_DQA] = sext16(static_cast<u16>(s->DQA));
    c[CTRL_DQB] = static_cast<u32>(s->DQB);
    c[CTRL_ZSF3] = sext16(static_cast<u16>(s->ZSF3));
    c[CTRL_ZSF4] = sext16(static_cast<u16>(s->ZSF4));
    c[CTRL_FLAG] = s->FLAG;
}

namespace {

// Control registers 0-23 come in three groups of eight: a matrix in words 0-4 and a vector in
// words 5-7 (RT/TR, LLM/BK, LCM/FC).
template <typename State>
auto group_matrix(State *s, u32 group) {
    return group == 0 ? &s->RT[0][0] : group == 1 ? &s->LLM[0][0] : &s->LCM[0][0];
}
template <typename State>
auto group_vector(State *s, u32 group) {
    return group == 0 ? s->TR : group == 1 ? s->BK : s->FC;
}

}  // namespace

// Gives the same 32-bit forms as gte_read_data. SXYP needs no special case, since register 15
// indexes the mirror in SXY[3]; the colour is formed from IR1-IR3 at the time of the read. An
// unknown number gives 0.
u32 gte_mfc2(const GTEState *s, u32 reg) {
    switch (reg) {
    case 0: case 2: case 4: return pack16(s->V[reg / 2][0], s->V[reg / 2][1]);
    case REG_VZ0: case REG_VZ1: case REG_VZ2: return sext16(static_cast<u16>(s->V[reg / 2][2]));
    case REG_RGBC: return s->RGBC;
    case REG_OTZ: return s->OTZ;
    case REG_IR0: case REG_IR1: case REG_IR2: case REG_IR3: return sext16(static_cast<u16>(s->IR[reg - REG_IR0]));
    case REG_SXY0: case REG_SXY1: case REG_SXY2: case REG_SXYP: return s->SXY[reg - REG_SXY0];
    case 16: case 17: case 18: case REG_SZ3: return s->SZ[reg - REG_SZ0];
    case 20: case 21: case 22: return s->RGB[reg - REG_RGB0];
    case REG_RES1: return s->RES1;
    case REG_MAC0: case 25: case 26: case REG_MAC3: return static_cast<u32>(s->MAC[reg - REG_MAC0]);
    case REG_IRGB: case REG_ORGB: return derived_colour(s->IR[1], s->IR[2], s->IR[3]);
    case REG_LZCS: return static_cast<u32>(s->LZCS);
    case REG_LZCR: return s->LZCR;
    default: return 0;
    }
}

u32 gte_cfc2(const GTEState *s, u32 reg) {
    if (reg < 24) {
        // Register 13 is group 1, word 5, hence BK[0]. Register 10 is group 1, word 2, hence
        // entries 4 and 5 of LLM counted across its rows, that is LLM[1][1] and LLM[1][2].
        const u32 group = reg / 8, word = reg % 8;
        const s16 *m = group_matrix(s, group);
        if (word < 4) return pack16(m[2 * word], m[2 * word + 1]);
        if (word == 4) return sext16(static_cast<u16>(m[8]));
        return static_cast<u32>(group_vector(s, group)[word - 5]);
    }
    switch (reg) {
    case CTRL_OFX: return static_cast<u32>(s->OFX);
    case CTRL_OFY: return static_cast<u32>(s->OFY);
    case CTRL_H: return sext16(s->H);
    case CTRL_DQA: return sext16(static_cast<u16>(s->DQA));
    case CTRL_DQB: return static_cast<u32>(s->DQB);
    case CTRL_ZSF3: return sext16(static_cast<u16>(s->ZSF3));
    case CTRL_ZSF4: return sext16(static_cast<u16>(s->ZSF4));
    case CTRL_FLAG: return s->FLAG;
    default: return 0;
    }
}

void gte_mtc2(GTEState *s, u32 reg, u32 value) {
    switch (reg) {
    case 0: case 2: case 4:
        s->V[reg / 2][0] = lo16(value);
        s->V[reg / 2][1] = hi16(value);
        break;
    case REG_VZ0: case REG_VZ1: case REG_VZ2: s->V[reg / 2][2] = lo16(value); break;
    case REG_RGBC: s->RGBC = value; break;
    case REG_OTZ: s->OTZ = static_cast<u16>(value); break;
    case REG_IR0: case REG_IR1: case REG_IR2: case REG_IR3: s->IR[reg - REG_IR0] = lo16(value); break;
    case REG_SXY0: case REG_SXY1: s->SXY[reg - REG_SXY0] = value; break;
    case REG_SXY2: s->SXY[2] = s->SXY[3] = value; break;
    case REG_SXYP:
        // A write to SXYP pushes the screen FIFO where SXY2 merely replaces its newest entry. The
        // oldest entry has to move first, or one position would be copied over the others.
        s->SXY[0] = s->SXY[1];
        s->SXY[1] = s->SXY[2];
        s->SXY[2] = s->SXY[3] = value;
        break;
    case 16: case 17: case 18: case REG_SZ3: s->SZ[reg - REG_SZ0] = static_cast<u16>(value); break;
    case 20: case 21: case 22: s->RGB[reg - REG_RGB0] = value; break;
    case REG_RES1: s->RES1 = value; break;
    case REG_MAC0: case 25: case 26: case REG_MAC3: s->MAC[reg - REG_MAC0] = static_cast<s32>(value); break;
    case REG_IRGB:
        // A 5-bit field becomes bits 7 to 11 of IR, so 0x1F gives 0xF80. Reading IRGB back shifts
        // by the same 7 and returns the value written.
        s->IR[1] = static_cast<s16>((value & 0x1F) << 7);
        s->IR[2] = static_cast<s16>(((value >> 5) & 0x1F) << 7);
        s->IR[3] = static_cast<s16>(((value >> 10) & 0x1F) << 7);
        break;
    case REG_LZCS:
        s->LZCS = static_cast<s32>(value);
        // LZCR is stored rather than computed on reading, so it has to be refreshed with its
        // source.
        s->LZCR = leading_count(value);
        break;
    default: break;  // ORGB and LZCR are read-only; numbers above 31 name nothing
    }
}

void gte_ctc2(GTEState *s, u32 reg, u32 value) {
    if (reg < 24) {
        const u32 group = reg / 8, word = reg % 8;
        s16 *m = group_matrix(s, group);
        if (word < 4) {
            m[2 * word] = lo16(value);
            m[2 * word + 1] = hi16(value);
        } else if (word == 4) {
            m[8] = lo16(value);
        } else {
            group_vector(s, group)[word - 5] = static_cast<s32>(value);
        }
        return;
    }
    switch (reg) {
    case CTRL_OFX: s->OFX = static_cast<s32>(value); break;
    case CTRL_OFY: s->OFY = static_cast<s32>(value); break;
    case CTRL_H: s->H = static_cast<u16>(value); break;
    case CTRL_DQA: s->DQA = lo16(value); break;
    case CTRL_DQB: s->DQB = static_cast<s32>(value); break;
    case CTRL_ZSF3: s->ZSF3 = lo16(value); break;
    case CTRL_ZSF4: s->ZSF4 = lo16(value); break;
    case CTRL_FLAG: s->FLAG = flag_from_write(value); break;
    default: break;
    }
}

}  // namespace Quillfern::GTE

using namespace Quillfern::GTE;

namespace {

// The console never defined these numbers; a game that issues one has gone astray. The process ends
// with status 1 (exit handlers still flush the memory cards), saying why on the way out.
[[noreturn]] void gte_undefined_operation(const CPUState *cpu, u32 instruction) {
    std::fprintf(stderr, "quillfern: undefined GTE operation 0x%02X (command 0x%07X, ra 0x%08X)\n",
                 instruction & 0x3Fu, instruction & 0x1FFFFFFu, cpu->gpr[31]);
    std::fflush(stderr);
    std::exit(1);
}

// Tells the frame-generation sources which vertex produced each new screen position.
void note_projection_sources(const CPUState *cpu, const GTEState *s, u32 op) {
    // Masking to the physical address makes the cached and uncached aliases of a routine count as
    // one site: 0x80012344 and 0xA0012344 both give 0x00012344.
    const u32 site = cpu->gpr[31] & 0x1FFFFFFFu;
    // RTPS pushed one position, the newest; RTPT's three pushes replaced SXY[0] to SXY[2]
    // entirely, so its note starts at the first.
    if (op == GTE_OP_RTPS) gte_fg_source_note(s, &s->SXY[2], site, 1);
    else gte_fg_source_note(s, s->SXY, site, 3);
}

// The one path behind timed and untimed execution. The order matters: the hook changes control
// registers before they are unpacked, the notes read the record after the command has run, and the
// guest's own values return after packing.
void gte_execute_impl(CPUState *cpu, u32 instruction, bool timed) {
    const u32 op = instruction & 0x3Fu;
    const bool projects = op == GTE_OP_RTPS || op == GTE_OP_RTPT;

    // Dome sites are matched against the return address of the routine that projects.
    if (projects) gte_set_caller_return_address(cpu->gpr[31]);
    u32 guest_ctrl[kProjectionCtrlCount];
    bool ctrl_replaced = false;
    if (projects && g_psx_projection_command) {
        // Saved before the call because the hook writes into gte_ctrl itself. The copy is used
        // again only when the hook reports a replacement.
        std::memcpy(guest_ctrl, cpu->gte_ctrl, sizeof(guest_ctrl));
        ctrl_replaced = g_psx_projection_command(cpu, instruction, op == GTE_OP_RTPT) != 0;
    }

    GTEState s;
    gte_unpack(cpu, &s);
    const bool sandboxed = gte_replay_sandbox_active() != 0;
    if (projects && !sandboxed) psx_ws_note_gte_project(op == GTE_OP_RTPT ? 3 : 1);
    gte_nclip_zero_safe_clear();

    // A false answer means that no command ran on the record; the process then ends before
    // anything is packed.
    if (!gte_run_command(&s, instruction)) gte_undefined_operation(cpu, instruction);

    pgxp_gte_op_end(op);
    if (projects && !sandboxed && gte_fg_source_enabled()) note_projection_sources(cpu, &s, op);
    gte_pack(&s, cpu);
    // gte_pack has just written the hook's rotation and translation into the control registers, so
    // restoring any earlier would be undone and the guest would read a transform it never loaded.
    if (ctrl_replaced) std::memcpy(cpu->gte_ctrl, guest_ctrl, sizeof(guest_ctrl));
    if (timed) psx_gte_set(cpu, psx_gte_cmd_latency(instruction));
}

}  // namespace

extern "C" {

void gte_execute(CPUState *cpu, u32 instruction) { gte_execute_impl(cpu, instruction, true); }

void psx_hle_gte_execute(CPUState *cpu, u32 instruction) { gte_execute_impl(cpu, instruction, false); }

// Extends and derives on reading, so the answer is right even before canonicalize_registers has
// run on the words.
u32 gte_read_data(CPUState *cpu, u32 reg) {
    if (reg > 31) return 0;
    const u32 *d = cpu->gte_data;
    if (is_signed_half_data(reg)) return sext16(d[reg]);
    if (is_unsigned_half_data(reg)) return zext16(d[reg]);
    switch (reg) {
    case REG_SXYP: return d[REG_SXY2];
    case REG_IRGB:
    case REG_ORGB: return derived_colour_of(d);
    case REG_LZCR: return leading_count(d[REG_LZCS]);
    default: return d[reg];
    }
}

u32 gte_read_ctrl(CPUState *cpu, u32 reg) {
    if (reg > 31) return 0;
    return is_half_ctrl(reg) ? sext16(cpu->gte_ctrl[reg]) : cpu->gte_ctrl[reg];
}

void gte_write_data(CPUState *cpu, u32 reg, u32 value) {
    if (reg > 31) return;
    // The other registers are brought into form first, so that after the one store below the whole
    // set is consistent again.
    canonicalize_registers(cpu);
    gte_nclip_zero_safe_clear();
    u32 *d = cpu->gte_data;
    if (is_signed_half_data(reg)) {
        d[reg] = sext16(value);
        // IR0 takes no part in the colour. Writing 0x1000 to IR1 sets the red field to 0x1F at
        // once.
        if (reg != REG_IR0) d[REG_IRGB] = d[REG_ORGB] = derived_colour_of(d);
        return;
    }
    if (is_unsigned_half_data(reg)) {
        d[reg] = zext16(value);
        return;
    }
    switch (reg) {
    case REG_SXY0:
    case REG_SXY1: d[reg] = value; break;
    case REG_SXY2: d[REG_SXY2] = d[REG_SXYP] = value; break;
    case REG_SXYP:
        d[REG_SXY0] = d[REG_SXY1];
        d[REG_SXY1] = d[REG_SXY2];
        d[REG_SXY2] = d[REG_SXYP] = value;
        break;
    case REG_IRGB:
        d[REG_IR1] = (value & 0x1Fu) << 7;
        d[REG_IR2] = ((value >> 5) & 0x1Fu) << 7;
        d[REG_IR3] = ((value >> 10) & 0x1Fu) << 7;
        // The low 15 bits can be stored directly: each field was shifted up by 7 into IR, and
        // deriving the colour would shift it down by 7 again.
        d[REG_IRGB] = d[REG_ORGB] = value & 0x7FFFu;
        return;
    case REG_ORGB:
    case REG_LZCR: return;
    case REG_LZCS:
        d[REG_LZCS] = value;
        d[REG_LZCR] = leading_count(value);
        return;
    default: d[reg] = value; return;
    }
    // Only the screen FIFO gets here: its precise shadows must follow the guest's own positions.
    if (!gte_replay_sandbox_active()) pgxp_gte_reg_written(reg, value);
}

void gte_write_ctrl(CPUState *cpu, u32 reg, u32 value) {
    if (reg > 31) return;
    canonicalize_registers(cpu);
    gte_nclip_zero_safe_clear();
    if (reg == CTRL_FLAG) cpu->gte_ctrl[reg] = flag_from_write(value);
    else cpu->gte_ctrl[reg] = is_half_ctrl(reg) ? sext16(value) : value;
}

// Tests forms and ranges, not agreement between registers: a SXYP that differs from SXY2 passes
// here. A failed test does not stop the ones after it.
int gte_registers_validate(const u32 data[32], const u32 ctrl[32]) {
    static constexpr struct {
        u32 reg;
        const char *name;
    } kSignedData[] = {{REG_VZ0, "VZ0"}, {REG_VZ1, "VZ1"}, {REG_VZ2, "VZ2"}, {REG_IR0, "IR0"},
                       {REG_IR1, "IR1"}, {REG_IR2, "IR2"}, {REG_IR3, "IR3"}},
      kUnsignedData[] = {{REG_OTZ, "OTZ"}, {REG_SZ0, "SZ0"}, {REG_SZ0 + 1, "SZ1"}, {REG_SZ0 + 2, "SZ2"}, {REG_SZ3, "SZ3"}},
      kSignedCtrl[] = {{CTRL_RT33, "RT33"}, {CTRL_L33, "L33"}, {CTRL_LB3, "LB3"}, {CTRL_H, "H"},
                       {CTRL_DQA, "DQA"}, {CTRL_ZSF3, "ZSF3"}, {CTRL_ZSF4, "ZSF4"}};
    psx_state::FieldCheck c("GTE");
    for (const auto &r : kSignedData)
        c.rule(data[r.reg] == sext16(data[r.reg]), r.name, "0x%08X is not a sign-extended half", data[r.reg]);
    for (const auto &r : kUnsignedData) c.at_most(r.name, data[r.reg], 0xFFFF);
    c.at_most("IRGB", data[REG_IRGB], 0x7FFF);
    c.at_most("ORGB", data[REG_ORGB], 0x7FFF);
    c.at_most("LZCR", data[REG_LZCR], 32);
    for (const auto &r : kSignedCtrl)
        c.rule(ctrl[r.reg] == sext16(ctrl[r.reg]), r.name, "0x%08X is not a sign-extended half", ctrl[r.reg]);
    c.bits("FLAG", ctrl[CTRL_FLAG], 0xFFFFF000u);
    return c.ok();
}

void gte_canonicalize_cpu_state(CPUState *cpu) {
    canonicalize_registers(cpu);
    gte_precision_timeline_invalidate();
}

u64 gte_get_exec_count(void) { return 0; }

}  // extern "C"
