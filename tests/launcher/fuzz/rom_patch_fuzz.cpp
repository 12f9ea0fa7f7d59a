// libFuzzer target for the ROM patcher: the first byte gives the source's length (its low 6 bits,
// taken from the bytes that follow), the rest is the patch. When the first byte's high bit is set
// and the patch is a BPS one, its source and patch CRCs are made right first, so that the inputs
// reach the header and the actions instead of stopping at the checksums. A success must hand back
// a buffer of the length it states; a refusal must leave the outputs alone; AddressSanitizer and
// LeakSanitizer catch what goes astray. Patches that ask for outputs of more than 64 MiB are
// skipped: the patcher allocates what the player's patch asks for, and libFuzzer counts a large
// allocation as a failure. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/rom_patch_fuzz -max_total_time=300 -max_len=4096
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/ips_patch.h"
#include "launcher/talvikui_checksum.h"

namespace {

constexpr std::uint64_t kLargestOutput = 64ull << 20;

void put_le32(std::uint8_t *p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The BPS target size (the second number after the magic); the largest value when it cannot be
// read, so that such a patch is skipped rather than risk a vast allocation.
std::uint64_t bps_target_size(const std::vector<std::uint8_t> &patch)
{
    std::size_t pos = 4;
    std::uint64_t numbers[2] = {0, 0};
    for (std::uint64_t &number : numbers) {
        std::uint64_t shift = 1;
        for (int i = 0;; ++i) {
            if (pos >= patch.size() || i >= 10 || shift > (UINT64_MAX >> 8)) return UINT64_MAX;
            const std::uint8_t byte = patch[pos++];
            number += (byte & 0x7F) * shift;
            if (byte & 0x80) break;
            shift <<= 7;
            number += shift;
        }
    }
    return numbers[1];
}

// The furthest end an IPS32 record reaches (IPS offsets stay below 16 MiB + 64 KiB).
std::uint64_t ips32_reach(const std::vector<std::uint8_t> &patch)
{
    std::uint64_t reach = 0;
    std::size_t pos = 5;
    while (patch.size() - pos >= 7) {
        if (std::memcmp(&patch[pos], "EEOF", 4) == 0) break;
        const std::uint64_t offset =
            std::uint64_t(patch[pos]) << 24 | patch[pos + 1] << 16 | patch[pos + 2] << 8 | patch[pos + 3];
        std::size_t size = patch[pos + 4] << 8 | patch[pos + 5];
        pos += 6;
        if (size == 0) {
            if (patch.size() - pos < 3) break;
            size = patch[pos] << 8 | patch[pos + 1];
            pos += 3;
        } else {
            if (patch.size() - pos < size) break;
            pos += size;
        }
        if (offset + size > reach) reach = offset + size;
    }
    return reach;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const bool fix_crcs = data[0] & 0x80;
    const std::size_t source_length = std::min<std::size_t>(data[0] & 0x3F, size - 1);
    const std::vector<std::uint8_t> source(data + 1, data + 1 + source_length);
    std::vector<std::uint8_t> patch(data + 1 + source_length, data + size);

    const int format = ips_detect_format(patch.data(), patch.size());
    if (format == ROM_PATCH_FORMAT_BPS && patch.size() > 18) {
        if (bps_target_size(patch) > kLargestOutput) return 0;
        if (fix_crcs) {
            std::uint8_t *footer = patch.data() + patch.size() - 12;
            put_le32(footer, talvikui_crc32_compute(source.data(), source.size()));
            put_le32(footer + 8, talvikui_crc32_compute(patch.data(), patch.size() - 4));
        }
    }
    if (format == ROM_PATCH_FORMAT_IPS32 && patch.size() >= 9 && ips32_reach(patch) > kLargestOutput) return 0;

    std::uint8_t sentinel = 0;
    std::uint8_t *out = &sentinel;
    std::size_t out_length = SIZE_MAX;
    const int result = rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &out_length);
    if (result == 0) {
        if (out != &sentinel || out_length != SIZE_MAX) std::abort();
        return 0;
    }
    if (result != 1 || !out || out == &sentinel) std::abort();
    // Every byte of the stated length must be readable.
    volatile std::uint8_t sum = 0;
    for (std::size_t i = 0; i < out_length; ++i) sum = sum + out[i];
    std::free(out);
    return 0;
}
