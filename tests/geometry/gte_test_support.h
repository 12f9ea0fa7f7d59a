// Small helpers shared by the GTE tests: a register file set up through the guest's own moves.
#pragma once

#include <initializer_list>
#include <utility>

#include "core/cpu_state.h"
#include "geometry/gte.h"

namespace gte_test {

enum : u32 {
    D_VXY0 = 0, D_VZ0 = 1, D_VXY1 = 2, D_VZ1 = 3, D_VXY2 = 4, D_VZ2 = 5, D_RGBC = 6, D_OTZ = 7,
    D_IR0 = 8, D_IR1 = 9, D_IR2 = 10, D_IR3 = 11, D_SXY0 = 12, D_SXY1 = 13, D_SXY2 = 14, D_SXYP = 15,
    D_SZ0 = 16, D_SZ1 = 17, D_SZ2 = 18, D_SZ3 = 19, D_RGB0 = 20, D_RGB1 = 21, D_RGB2 = 22, D_RES1 = 23,
    D_MAC0 = 24, D_MAC1 = 25, D_MAC2 = 26, D_MAC3 = 27, D_IRGB = 28, D_ORGB = 29, D_LZCS = 30, D_LZCR = 31,
};
enum : u32 {
    C_RT11RT12 = 0, C_RT13RT21 = 1, C_RT22RT23 = 2, C_RT31RT32 = 3, C_RT33 = 4, C_TRX = 5, C_TRY = 6,
    C_TRZ = 7, C_L11L12 = 8, C_L33 = 12, C_RBK = 13, C_LR1LR2 = 16, C_LB3 = 20, C_RFC = 21, C_GFC = 22,
    C_BFC = 23, C_OFX = 24, C_OFY = 25, C_H = 26, C_DQA = 27, C_DQB = 28, C_ZSF3 = 29, C_ZSF4 = 30,
    C_FLAG = 31,
};

// Command words: operation number plus the fields the arithmetic reads.
inline u32 command(u32 op, bool sf, bool lm = false, u32 mx = 0, u32 v = 0, u32 cv = 0) {
    return op | (sf ? 1u << 19 : 0u) | mx << 17 | v << 15 | cv << 13 | (lm ? 1u << 10 : 0u);
}

inline u32 xy(s32 x, s32 y) { return (static_cast<u32>(x) & 0xFFFF) | static_cast<u32>(y) << 16; }

using Writes = std::initializer_list<std::pair<u32, u32>>;

inline void data(CPUState &cpu, Writes writes) {
    for (auto [reg, value] : writes) gte_write_data(&cpu, reg, value);
}
inline void ctrl(CPUState &cpu, Writes writes) {
    for (auto [reg, value] : writes) gte_write_ctrl(&cpu, reg, value);
}

// RT = identity (4.12), TR = 0: RTPS then sees V0 as its camera-space position.
inline void identity_rotation(CPUState &cpu) {
    ctrl(cpu, {{C_RT11RT12, 0x1000}, {C_RT13RT21, 0}, {C_RT22RT23, 0x1000}, {C_RT31RT32, 0}, {C_RT33, 0x1000}});
}

inline u32 flag(const CPUState &cpu) { return cpu.gte_ctrl[C_FLAG]; }
inline s32 mac(const CPUState &cpu, int i) { return static_cast<s32>(cpu.gte_data[D_MAC0 + i]); }
inline s32 ir(const CPUState &cpu, int i) { return static_cast<s32>(cpu.gte_data[D_IR0 + i]); }

inline constexpr u32 bit(int n) { return 1u << n; }

}  // namespace gte_test
