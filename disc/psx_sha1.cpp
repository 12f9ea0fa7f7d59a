// SHA-1. The launcher hashes whole dumps and patch files with it, and the CHD writer of the tests
// the headers' digests; neither is on a hot path, so there is only the portable compression.
#include "disc/psx_sha1.h"

#include <cstring>

namespace {

constexpr size_t kBlock = 64;
// Bytes left for the message in the last block once the 0x80 marker and the 64-bit length fit.
constexpr size_t kLastBlockRoom = kBlock - 1 - 8;

u32 rotl(u32 value, int bits) { return (value << bits) | (value >> (32 - bits)); }

u32 load_be32(const u8 *p)
{
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

void store_be32(u8 *p, u32 value)
{
    p[0] = static_cast<u8>(value >> 24);
    p[1] = static_cast<u8>(value >> 16);
    p[2] = static_cast<u8>(value >> 8);
    p[3] = static_cast<u8>(value);
}

// The SHA-1 compression function over one 64-byte block.
void sha1_block(u32 state[5], const u8 *block)
{
    u32 w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        u32 f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const u32 t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

extern "C" {

void psx_sha1_compute(const void *bytes, size_t length, u8 out[20])
{
    const u8 *data = static_cast<const u8 *>(bytes);
    u32 state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    size_t done = 0;
    for (; length - done >= kBlock; done += kBlock) sha1_block(state, data + done);
    const size_t rest = length - done;
    u8 tail[2 * kBlock] = {};
    if (rest) std::memcpy(tail, data + done, rest);
    tail[rest] = 0x80;
    const size_t tail_size = rest <= kLastBlockRoom ? kBlock : 2 * kBlock;
    const u64 bits = static_cast<u64>(length) * 8;
    store_be32(tail + tail_size - 8, static_cast<u32>(bits >> 32));
    store_be32(tail + tail_size - 4, static_cast<u32>(bits));
    for (size_t at = 0; at < tail_size; at += kBlock) sha1_block(state, tail + at);
    for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, state[i]);
}

} // extern "C"
