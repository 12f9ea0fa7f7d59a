// The replacement image decoder: any bytes give a probe and pixels that agree with each other, or
// one error text and nothing else; never a crash, a hang or pixels beyond the budget.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "texpacks/texture_image_decode.h"

namespace {

// Small enough that a fuzzed header cannot make each run decode tens of megabytes.
constexpr std::uint64_t kBudget = 1u << 20;

// Within the small budget memory never runs out, so a refusal never blames it: the decoder tells a
// broken file from exhausted memory by what the image library reports.
void check_refused(const DecodedTextureImage &image, const std::string &error)
{
    if (error.empty() || image.width != 0 || image.height != 0 || image.pixels.capacity() != 0) std::abort();
    if (error == "texture image allocation failed") std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TextureImageProbe probe{};
    std::string probe_error;
    const bool probed = texture_image_probe(data, size, kBudget, probe, probe_error);
    if (!probed && (probe.width != 0 || probe.height != 0 || probe.format != 0 || probe_error.empty())) std::abort();

    DecodedTextureImage image;
    std::string error;
    if (!texture_image_decode(data, size, kBudget, image, error)) {
        check_refused(image, error);
        // A refused header is refused with the same words by both entry points.
        if (!probed && error != probe_error) std::abort();
        return 0;
    }
    if (!probed || !probe_error.empty() || !error.empty()) std::abort();
    if (image.width != std::uint32_t(probe.width) || image.height != std::uint32_t(probe.height)) std::abort();
    if (image.pixels.size() != std::uint64_t(image.width) * image.height * 4 || image.pixels.size() > kBudget)
        std::abort();
    return 0;
}
