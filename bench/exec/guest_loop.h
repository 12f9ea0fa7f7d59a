// A CPU-bound guest program for the benchmarks, written as a PS-X EXE: an outer loop that calls a
// function, which folds 64 data words into a checksum (loads, ALU, stores, a taken branch per
// word) and writes each word back incremented. It is shaped like compiled code: a call and a
// return per 64 loop iterations, a stack frame, the result in v0 when the entry returns.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/exec/interp_runner.h"

namespace guest_loop {

using namespace mips;

constexpr u32 kLoad = 0x80010000u;
constexpr u32 kWords = 64;
constexpr u32 kStack = 0x801FFFF0u;
// Data on a page of its own, or on the code's page (the stores then land next to the code).
constexpr u32 kDataOwnPage = 0x80100000u;
constexpr u32 kDataCodePage = 0x80010800u;
constexpr u32 s0 = 16;

inline u32 data_word(u32 i) { return i * 2654435761u + 12345u; }

// The program: `calls` calls of the work function over the 64 words at `data`.
inline std::vector<u32> program(u32 data, u32 calls)
{
    const u32 work = kLoad + 4u * 16u;
    return {
        // entry: frame, outer count, data address
        addiu(sp, sp, -8),
        sw(ra, 4, sp),
        lui(s0, calls >> 16),
        ori(s0, s0, calls & 0xFFFF),
        lui(a0, data >> 16),
        ori(a0, a0, data & 0xFFFF),
        addu(v0, zero, zero),
        // outer:
        jal(work),
        nop(),
        addiu(s0, s0, -1),
        bne(s0, zero, -4),
        nop(),
        lw(ra, 4, sp),
        addiu(sp, sp, 8),
        jr(ra),
        nop(),
        // work (kLoad + 64): v0 = (v0 * 33) ^ w, w + 1 written back, for the 64 words at a0
        addu(t2, a0, zero),
        addiu(k0, a0, static_cast<s32>(4 * kWords)),
        lw(t0, 0, t2), // inner:
        sll(t1, v0, 5),
        addu(v0, t1, v0),
        xor_(v0, v0, t0),
        addiu(t0, t0, 1),
        sw(t0, 0, t2),
        addiu(t2, t2, 4),
        bne(t2, k0, -8),
        nop(),
        jr(ra),
        nop(),
    };
}

// Guest instructions the program runs (delay slots included).
inline u64 instructions(u32 calls)
{
    const u64 per_call = 2 + 9ull * kWords + 2 + 5; // work prologue, loop, return; call site and loop
    return 7 + per_call * calls + 4;
}

// The checksum the program leaves in v0.
inline u32 expected_v0(u32 calls)
{
    std::vector<u32> words(kWords);
    for (u32 i = 0; i < kWords; ++i)
        words[i] = data_word(i);
    u32 v = 0;
    for (u32 c = 0; c < calls; ++c)
        for (u32 &w : words) {
            v = (v * 33u) ^ w;
            ++w;
        }
    return v;
}

inline void put32(std::vector<u8> &bytes, size_t offset, u32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}

// Writes a PS-X EXE of one image from kLoad: `code` at kLoad and `words` at `data` (zero-filled
// between them).
inline bool write_image(const std::string &path, const std::vector<u32> &code, u32 data, const std::vector<u32> &words)
{
    constexpr size_t kHeader = 2048;
    const size_t text = ((data - kLoad) + 4 * words.size() + kHeader - 1) / kHeader * kHeader;
    std::vector<u8> bytes(kHeader + text, 0);
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, bytes.begin());
    put32(bytes, 0x10, kLoad);
    put32(bytes, 0x18, kLoad);
    put32(bytes, 0x1C, static_cast<u32>(text));
    put32(bytes, 0x30, kStack);
    for (size_t i = 0; i < code.size(); ++i)
        put32(bytes, kHeader + 4 * i, code[i]);
    for (size_t i = 0; i < words.size(); ++i)
        put32(bytes, kHeader + (data - kLoad) + 4 * i, words[i]);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Writes the program with its data words.
inline bool write_exe(const std::string &path, u32 data, u32 calls)
{
    std::vector<u32> words(kWords);
    for (u32 i = 0; i < kWords; ++i)
        words[i] = data_word(i);
    return write_image(path, program(data, calls), data, words);
}

} // namespace guest_loop
