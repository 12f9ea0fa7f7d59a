// A harness for the MDEC: a fresh default-model device per test, the command words a guest sends,
// and the two ways of moving words (the ports, and the DMA word interface).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/psx_cycles.h"
#include "media/mdec_internal.h"

namespace mdec_test {

constexpr u32 kDataPort = 0x1F801820u;
constexpr u32 kStatusPort = 0x1F801824u;
constexpr u32 kNoOutput = 1u << 31;
constexpr u32 kInputFull = 1u << 30;
constexpr u32 kBusy = 1u << 29;
constexpr u32 kDataInRequest = 1u << 28;
constexpr u32 kDataOutRequest = 1u << 27;
constexpr u16 kEob = 0xFE00;

inline u32 decode_command(mdec::Depth depth, u32 words, bool is_signed = false, bool bit15 = false)
{
    return 1u << 29 | u32{depth} << 27 | u32{is_signed} << 26 | u32{bit15} << 25 | words;
}
inline u32 quant_command(bool with_chroma) { return 2u << 29 | (with_chroma ? 1u : 0u); }
inline u32 scale_command() { return 3u << 29; }

// One run-length halfword: a 6-bit field (qscale or run) over a 10-bit value.
inline u16 rle(s32 value, u32 field = 0) { return static_cast<u16>(field << 10 | (static_cast<u32>(value) & 0x3FF)); }

// Halfwords as words, low half first; an odd count is padded with an end-of-block code.
std::vector<u32> pack_halfwords(std::vector<u16> halfwords);

// The words of a command 2 (luma and, when given, chroma) and a command 3 (M as the guest sends it).
std::vector<u32> quant_words(const u8 luma[64], const u8 *chroma);
std::vector<u32> scale_words(const s16 m[64]);
// The usual DCT matrix: M[f * 8 + p] = 32768 c(f) cos((2p + 1) f pi / 16), c(0) = 1 / sqrt 2.
const s16 *dct_matrix();

// A decode command of the given depth over these halfwords, ready to send.
std::vector<u32> decode_words(mdec::Depth depth, const std::vector<u16> &halfwords, bool is_signed = false,
                              bool bit15 = false);

void port_write(const std::vector<u32> &words);
// Reads the data port until the status says no output is pending.
std::vector<u8> port_read_all();
// Offers every word to mdec_dma_write_words in runs of `run` words, draining the output with
// mdec_dma_read_words whenever the MDEC stops taking words; answers everything read.
std::vector<u8> dma_round(const std::vector<u32> &words, u32 run = 32);

inline u32 status() { return mdec_read(kStatusPort); }

class MdecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_MDEC_SOURCE_MODEL");
        psx_cycle_count = 0;
        mdec_init();
    }
    void TearDown() override { psx_cycle_count = 0; }
};

} // namespace mdec_test
