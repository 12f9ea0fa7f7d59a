/*
 * Builds the word streams of the MDEC's decode, quantisation and scale commands, and carries words
 * to and from the device. Streams go in through the data port or in DMA runs, and both ways return
 * the output as a flat byte vector, so their results can be compared directly.
 */
#include "mdec_harness.h"

#include <algorithm>
#include <cmath>

namespace mdec_test {

std::vector<u32> pack_halfwords(std::vector<u16> halfwords)
{
    if (halfwords.size() % 2)
        halfwords.push_back(kEob);
    std::vector<u32> words;
    for (size_t i = 0; i < halfwords.size(); i += 2)
        words.push_back(halfwords[i] | u32{halfwords[i + 1]} << 16);
    return words;
}

std::vector<u32> quant_words(const u8 luma[64], const u8 *chroma)
{
    std::vector<u8> bytes(luma, luma + 64);
    if (chroma)
        bytes.insert(bytes.end(), chroma, chroma + 64);
    // The flag in the command word announces whether chroma follows, so it must agree with the
    // bytes appended above: 17 words with luma alone, 33 with both.
    std::vector<u32> words{quant_command(chroma != nullptr)};
    for (size_t i = 0; i < bytes.size(); i += 4)
        words.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | u32{bytes[i + 3]} << 24);
    return words;
}

std::vector<u32> scale_words(const s16 m[64])
{
    std::vector<u32> words{scale_command()};
    for (u32 i = 0; i < 64; i += 2)
        words.push_back(static_cast<u16>(m[i]) | u32{static_cast<u16>(m[i + 1])} << 16);
    return words;
}

const s16 *dct_matrix()
{
    static s16 m[64];
    static bool ready = false;
    if (!ready) {
        for (int f = 0; f < 8; f++)
            for (int p = 0; p < 8; p++) {
                const double c = f == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
                const double v = std::round(32768.0 * c * std::cos((2 * p + 1) * f * M_PI / 16.0));
                m[f * 8 + p] = static_cast<s16>(v > 32767 ? 32767 : v);
            }
        ready = true;
    }
    return m;
}

std::vector<u32> decode_words(mdec::Depth depth, const std::vector<u16> &halfwords, bool is_signed, bool bit15)
{
    // Packing comes first because the command carries the parameter count in words, padding
    // included: five halfwords make three words.
    std::vector<u32> params = pack_halfwords(halfwords);
    std::vector<u32> words{decode_command(depth, static_cast<u32>(params.size()), is_signed, bit15)};
    words.insert(words.end(), params.begin(), params.end());
    return words;
}

void port_write(const std::vector<u32> &words)
{
    for (u32 w : words)
        mdec_write(kDataPort, w);
}

std::vector<u8> port_read_all()
{
    std::vector<u8> bytes;
    while (!(status() & kNoOutput)) {
        const u32 w = mdec_read(kDataPort);
        for (int b = 0; b < 4; b++)
            bytes.push_back(static_cast<u8>(w >> (8 * b)));
    }
    return bytes;
}

std::vector<u8> dma_round(const std::vector<u32> &words, u32 run)
{
    std::vector<u8> bytes;
    u32 buffer[64];
    // Empties all pending output. The words are copied in host byte order, which matches the
    // low-byte-first order of port_read_all on a little-endian host.
    auto drain = [&] {
        while (mdec_dma_read_ready()) {
            const u32 n = mdec_dma_read_words(buffer, 64);
            const u8 *p = reinterpret_cast<const u8 *>(buffer);
            bytes.insert(bytes.end(), p, p + n * 4);
        }
    };
    size_t next = 0;
    while (next < words.size()) {
        const u32 n = static_cast<u32>(std::min<size_t>(run, words.size() - next));
        const u32 taken = mdec_dma_write_words(words.data() + next, n);
        next += taken;
        // Taking nothing is normal while output waits, since draining lets the next pass offer the
        // same words again. With no output to drain the loop could not advance, so the test fails
        // here instead of hanging.
        if (taken == 0 && !mdec_dma_read_ready()) {
            ADD_FAILURE() << "the MDEC took no word with no output pending";
            break;
        }
        drain();
    }
    return bytes;
}

} // namespace mdec_test
