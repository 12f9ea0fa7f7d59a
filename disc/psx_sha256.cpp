// SHA-256. Whole-disc content digests hash hundreds of megabytes, so the compression runs on
// the CPU's SHA extensions when present; the portable rounds are the fallback.
#include "disc/psx_sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr u32 k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Starting state for each digest; psx_sha256_init copies it, so neither compression function has
// to know it.
constexpr u32 k_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

using CompressFn = void (*)(u32 state[8], const u8 *blocks, size_t count);

inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

inline u32 load_be32(const u8 *p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

// Folds count 64-byte blocks into state, in place and in order. A count of 0 leaves state as it
// was. compress_shani keeps the same contract, so callers can hold either one as a CompressFn.
void compress_portable(u32 state[8], const u8 *blocks, size_t count)
{
    for (; count; --count, blocks += 64) {
        u32 w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(blocks + 4 * i);
        // Each later word needs only words already filled in, so one forward pass is enough: w[16]
        // comes from w[0], w[1], w[9] and w[14].
        for (int i = 16; i < 64; ++i) {
            const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        u32 a = state[0], b = state[1], c = state[2], d = state[3];
        u32 e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                           k_round[i] + w[i];
            const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from h down to a so that each variable is copied before it is
            // overwritten; e and a come last because they take the new sums.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it started from, not stored over it; the next
        // block starts from that sum.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)

#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// The target attribute lets this one function use the SHA instructions while the rest of the file
// builds for the baseline CPU. It must therefore be reached only through pick_compress, after the
// CPUID check.
SHA_TARGET void compress_shani(u32 state[8], const u8 *blocks, size_t count)
{
    // Reverses the bytes within each 32-bit lane, as load_be32 does for one word: the mask's
    // lowest four bytes are 03 02 01 00.
    const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    auto load = [](const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); };

    // The instructions want the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(load(&state[0]), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(load(&state[4]), 0x1B);
    // From the lowest lane up, tmp holds b a d c and cdgh holds h g f e. Joining halves gives f e
    // b a here and h g d c below, so this line must run before cdgh is overwritten.
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

    for (; count; --count, blocks += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i m0 = _mm_shuffle_epi8(load(blocks), byteswap);
        __m128i m1 = _mm_shuffle_epi8(load(blocks + 16), byteswap);
        __m128i m2 = _mm_shuffle_epi8(load(blocks + 32), byteswap);
        __m128i m3 = _mm_shuffle_epi8(load(blocks + 48), byteswap);
        // Sixteen groups of four rounds. Each instruction does two rounds with the low two lanes
        // of msg, so 0x0E brings the upper two down for the second. After two rounds the old ABEF
        // is the new CDGH, which is why the two variables swap roles and are back in place after
        // the second call.
        for (int g = 0; g < 16; ++g) {
            __m128i msg = _mm_add_epi32(m0, load(&k_round[4 * g]));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
            // The last four groups use words already scheduled.
            __m128i next = m3;
            // m0 to m3 are a sliding window of 16 words. Group 0 derives w[16] to w[19] and group
            // 11 derives w[60] to w[63]; anything pushed in later would never reach m0.
            if (g < 12)
                next = _mm_sha256msg2_epu32(
                    _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4)), m3);
            m0 = m1;
            m1 = m2;
            m2 = m3;
            m3 = next;
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    // Undoes the lane order used above, so state is again a to h in memory and the two compression
    // functions can follow each other on one context.
    tmp = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(cdgh, tmp, 8));
}

#undef SHA_TARGET

// Read from CPUID directly: not every compiler's __builtin_cpu_supports knows "sha".
bool cpu_has_sha_extensions()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & (1u << 9);
    const bool sse41 = ecx & (1u << 19);
    // This call overwrites all four registers, so the leaf 1 bits had to be saved first. It fails
    // when the CPU has no leaf 7, which selects the portable rounds.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = ebx & (1u << 29);
    return sha && ssse3 && sse41;
}

CompressFn pick_compress() { return cpu_has_sha_extensions() ? compress_shani : compress_portable; }

#else

CompressFn pick_compress() { return compress_portable; }

#endif

CompressFn active_compress()
{
    // The CPU is queried on the first call only; C++ makes this initialisation run once even when
    // several threads arrive together.
    static const CompressFn fn = pick_compress();
    return fn;
}

// On return buffered is always below 64. With 60 bytes buffered and 100 more coming in, 4 complete
// the held block, 64 are compressed straight from the input and 32 are kept.
void sha256_update_with(PsxSha256Context *ctx, const u8 *p, u64 length, CompressFn compress)
{
    ctx->total += length;
    if (ctx->buffered) {
        const u64 take = length < 64 - ctx->buffered ? length : 64 - ctx->buffered;
        std::memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        length -= take;
        if (ctx->buffered < 64)
            return;
        compress(ctx->hash, ctx->block, 1);
        ctx->buffered = 0;
    }
    const u64 whole = length / 64;
    if (whole) {
        compress(ctx->hash, p, whole);
        p += whole * 64;
        length -= whole * 64;
    }
    std::memcpy(ctx->block, p, length);
    ctx->buffered = length;
}

// Pads with 0x80, zeros and the bit length in the last 8 bytes. With 55 bytes left over, used
// becomes 56 and one block is enough; with 56 it becomes 57, the length no longer fits, and a
// second block is needed.
void sha256_final_with(PsxSha256Context *ctx, u8 out[32], CompressFn compress)
{
    const u64 bits = ctx->total * 8;
    u8 *block = ctx->block;
    size_t used = (size_t)ctx->buffered;
    block[used++] = 0x80;
    if (used > 56) {
        std::memset(block + used, 0, 64 - used);
        compress(ctx->hash, block, 1);
        used = 0;
    }
    std::memset(block + used, 0, 56 - used);
    // The length goes in most significant byte first, at bytes 56 to 63.
    for (int i = 0; i < 8; ++i)
        block[56 + i] = (u8)(bits >> (56 - 8 * i));
    compress(ctx->hash, block, 1);
    for (int i = 0; i < 8; ++i) {
        out[4 * i + 0] = (u8)(ctx->hash[i] >> 24);
        out[4 * i + 1] = (u8)(ctx->hash[i] >> 16);
        out[4 * i + 2] = (u8)(ctx->hash[i] >> 8);
        out[4 * i + 3] = (u8)ctx->hash[i];
    }
}

void sha256_compute_with(const void *data, size_t length, u8 out[32], CompressFn compress)
{
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    sha256_update_with(&ctx, static_cast<const u8 *>(data), length, compress);
    sha256_final_with(&ctx, out, compress);
}

} // namespace

// The block buffer is left unset, since buffered says how many of its bytes count.
void psx_sha256_init(PsxSha256Context *ctx)
{
    std::memcpy(ctx->hash, k_initial, sizeof k_initial);
    ctx->total = 0;
    ctx->buffered = 0;
}

void psx_sha256_update(PsxSha256Context *ctx, const void *data, u64 length)
{
    sha256_update_with(ctx, static_cast<const u8 *>(data), length, active_compress());
}

void psx_sha256_final(PsxSha256Context *ctx, u8 out[32])
{
    sha256_final_with(ctx, out, active_compress());
}

void psx_sha256_compute(const void *data, size_t length, u8 out[32])
{
    sha256_compute_with(data, length, out, active_compress());
}

void psx_sha256_compute_portable(const void *data, size_t length, u8 out[32])
{
    sha256_compute_with(data, length, out, compress_portable);
}
