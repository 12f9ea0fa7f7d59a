// A test-side movie encoder, written from the textbook DCT rather than from the decoder: RGB
// pictures become YCbCr macroblocks, each 8x8 block goes through a double-precision forward DCT,
// a quantiser and the run-length code the MDEC reads, ended by 0xFE00. The decode command it
// produces is what a game's movie player sends for one frame. Used by the round-trip tests and
// the decoding benchmark.
#pragma once

#include <vector>

#include "core/psx_types.h"

namespace mdec_encoder {

constexpr u32 kMacroblock = 16;

struct Picture {
    u32 width = 0, height = 0; // multiples of 16
    std::vector<u8> rgb;       // R, G, B per pixel, row-major
};

// A synthetic frame with gradients, hard edges, fine texture and saturated colours.
Picture synthetic_picture(u32 width, u32 height);

// The quantisation tables (luma then chroma) and the scale matrix as the guest sends them.
struct Tables {
    u8 luma[64];
    u8 chroma[64];
    s16 scale[64]; // M[f * 8 + p] = 32768 c(f) cos((2p + 1) f pi / 16), c(0) = 1 / sqrt 2
};
const Tables &tables();

// The parameter halfwords of one decode command: the picture's macroblocks column by column
// (top to bottom, then the next column, as movie players lay them out), padded with 0xFE00 to a
// whole number of words.
std::vector<u16> encode(const Picture &picture, u32 qscale);

// The decoder's output (24-bit RGB bytes, or 15-bit pixels, macroblock after macroblock in the
// encoder's order) put back into a row-major picture of the given size.
Picture assemble24(const std::vector<u8> &bytes, u32 width, u32 height);
std::vector<u16> assemble15(const std::vector<u8> &bytes, u32 width, u32 height);

double psnr(const Picture &a, const Picture &b);

} // namespace mdec_encoder
