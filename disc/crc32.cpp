// CRC-32 (reflected polynomial 0xEDB88320). Disc images run to hundreds of megabytes, so bulk
// input goes through carry-less-multiply folding when the CPU has it; the slice-by-8 tables are
// the portable path and finish the tails. Both give identical results.
#include "disc/crc32.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using CrcTables = std::array<std::array<u32, 256>, 8>;

constexpr CrcTables make_tables()
{
    CrcTables t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (u32 i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

// Built at compile time: no first-use race between threads.
constexpr CrcTables k_tables = make_tables();

u32 crc32_bytewise(u32 crc, const u8 *p, size_t n)
{
    while (n--)
        crc = (crc >> 8) ^ k_tables[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

u32 load_le32(const u8 *p)
{
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

u32 crc32_slice8(u32 crc, const u8 *p, size_t n)
{
    while (n >= 8) {
        const u32 lo = load_le32(p) ^ crc;
        const u32 hi = load_le32(p + 4);
        crc = k_tables[7][lo & 0xFF] ^ k_tables[6][(lo >> 8) & 0xFF] ^
              k_tables[5][(lo >> 16) & 0xFF] ^ k_tables[4][lo >> 24] ^
              k_tables[3][hi & 0xFF] ^ k_tables[2][(hi >> 8) & 0xFF] ^
              k_tables[1][(hi >> 16) & 0xFF] ^ k_tables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    return crc32_bytewise(crc, p, n);
}

#if defined(__x86_64__)

// Folding constants for 0xEDB88320: x^(d+32) and x^(d-32) mod P for fold distances d of 2048,
// 512 and 128 bits, x^64 mod P for the 64-bit fold, and the Barrett reduction pair (P and
// floor(x^64 / P)), all bit-reflected.
constexpr long long k_fold2048_lo = 0x11542778aLL, k_fold2048_hi = 0x1322d1430LL;
constexpr long long k_fold512_lo = 0x154442bd4LL, k_fold512_hi = 0x1c6e41596LL;
constexpr long long k_fold128_lo = 0x1751997d0LL, k_fold128_hi = 0x0ccaa009eLL;
constexpr long long k_fold64 = 0x163cd6124LL;
constexpr long long k_poly = 0x1db710641LL, k_mu = 0x1f7011641LL;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i k, __m128i data)
{
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load128(const u8 *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

#define CRC_AVX512_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

CRC_AVX512_TARGET inline __m512i fold512(__m512i acc, __m512i k, __m512i data)
{
    const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, data, 0x96); // three-way xor
}

// The 128-bit lane i of v. The zero-masked form: GCC 12 warns about the unmasked intrinsics'
// undefined source operand.
template <int i> CRC_AVX512_TARGET inline __m128i lane128(__m512i v)
{
    return _mm512_maskz_extracti32x4_epi32(0xF, v, i);
}

// Sixteen 128-bit lanes in four 512-bit registers keep the multipliers busy on long inputs.
// n is at least 512 and a multiple of 16; the lanes are folded into one 128-bit value.
CRC_AVX512_TARGET __m128i fold_wide_lanes(u32 crc, const u8 *&p, size_t &n)
{
    __m512i x[4];
    for (int i = 0; i < 4; ++i)
        x[i] = _mm512_loadu_si512(p + 64 * i);
    x[0] = _mm512_xor_si512(x[0], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, (long long)crc));
    p += 256;
    n -= 256;
    const __m512i k2048 = _mm512_set_epi64(k_fold2048_hi, k_fold2048_lo, k_fold2048_hi, k_fold2048_lo,
                                           k_fold2048_hi, k_fold2048_lo, k_fold2048_hi, k_fold2048_lo);
    while (n >= 256) {
        for (int i = 0; i < 4; ++i)
            x[i] = fold512(x[i], k2048, _mm512_loadu_si512(p + 64 * i));
        p += 256;
        n -= 256;
    }
    const __m512i k512 = _mm512_set_epi64(k_fold512_hi, k_fold512_lo, k_fold512_hi, k_fold512_lo,
                                          k_fold512_hi, k_fold512_lo, k_fold512_hi, k_fold512_lo);
    const __m512i acc = fold512(fold512(fold512(x[0], k512, x[1]), k512, x[2]), k512, x[3]);
    const __m128i k128 = _mm_set_epi64x(k_fold128_hi, k_fold128_lo);
    __m128i r = lane128<0>(acc);
    r = fold(r, k128, lane128<1>(acc));
    r = fold(r, k128, lane128<2>(acc));
    return fold(r, k128, lane128<3>(acc));
}

#undef CRC_AVX512_TARGET

bool cpu_has_wide_clmul()
{
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("vpclmulqdq");
    return has;
}

// n is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) __m128i fold_four_lanes(u32 crc, const u8 *&p, size_t &n)
{
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128((int)crc));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = _mm_set_epi64x(k_fold512_hi, k_fold512_lo);
    while (n >= 64) {
        x0 = fold(x0, k512, load128(p));
        x1 = fold(x1, k512, load128(p + 16));
        x2 = fold(x2, k512, load128(p + 32));
        x3 = fold(x3, k512, load128(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(k_fold128_hi, k_fold128_lo);
    return fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
}

// n is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) u32 crc32_clmul(u32 crc, const u8 *p, size_t n)
{
    __m128i x = n >= 512 && cpu_has_wide_clmul() ? fold_wide_lanes(crc, p, n)
                                                 : fold_four_lanes(crc, p, n);
    const __m128i k128 = _mm_set_epi64x(k_fold128_hi, k_fold128_lo);
    while (n >= 16) {
        x = fold(x, k128, load128(p));
        p += 16;
        n -= 16;
    }

    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    // 128 -> 64 bits.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), _mm_srli_si128(x, 8));
    // 64 -> 32 bits.
    const __m128i low = _mm_and_si128(x, mask32);
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(low, _mm_set_epi64x(0, k_fold64), 0x00));
    // Barrett reduction to the final 32-bit remainder.
    const __m128i barrett = _mm_set_epi64x(k_mu, k_poly);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    return (u32)_mm_extract_epi32(_mm_xor_si128(x, t), 1);
}

bool cpu_has_clmul()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

#endif

} // namespace

u32 crc32_update(u32 crc, const void *data, size_t length)
{
    const u8 *p = static_cast<const u8 *>(data);
#if defined(__x86_64__)
    if (length >= 64 && cpu_has_clmul()) {
        const size_t bulk = length & ~(size_t)15;
        crc = crc32_clmul(crc, p, bulk);
        p += bulk;
        length -= bulk;
    }
#endif
    return crc32_slice8(crc, p, length);
}

u32 crc32_compute(const void *data, size_t length)
{
    return crc32_update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

u32 crc32_update_portable(u32 crc, const void *data, size_t length)
{
    return crc32_slice8(crc, static_cast<const u8 *>(data), length);
}
