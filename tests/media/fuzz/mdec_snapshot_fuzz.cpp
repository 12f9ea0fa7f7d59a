// The MDEC's save-state section reader on untrusted data. The first byte picks the model (default
// or the reference model) and whether the input is taken as it came or as changes to a valid
// section written in the middle of a decode, so that the fuzzer explores states near real ones.
// Validation and reading must agree, and an accepted section must keep working: the MDEC runs
// on, and its section is written and accepted again. Its seeds are sections of real saved states
// after their selector byte (written at build time).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/psx_cycles.h"
#include "media/mdec.h"
#include "media/mdec_snapshot.h"

namespace {

constexpr u32 kDataPort = 0x1F801820u;
constexpr u32 kStatusPort = 0x1F801824u;

// Sections of a fresh MDEC and of one in the middle of a decode, per model, written once: reading
// the fresh one resets the MDEC far faster than mdec_init with its start-up check.
struct ModelSections {
    std::vector<u8> fresh;
    std::vector<u8> mid_decode;
};
ModelSections s_sections[2];
int s_model = -1;

std::vector<u8> current_section()
{
    std::vector<u8> out(mdec_snapshot_bytes());
    mdec_snapshot_write(out.data());
    return out;
}

void mid_decode();

void choose_model(bool reference)
{
    if (s_model == (int)reference)
        return;
    if (reference)
        setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-2.3", 1);
    else
        unsetenv("PSX_MDEC_SOURCE_MODEL");
    psx_cycle_count = 5000;
    mdec_init();
    s_model = reference;
    ModelSections &s = s_sections[reference];
    if (s.fresh.empty()) {
        s.fresh = current_section();
        mid_decode();
        s.mid_decode = current_section();
    }
}

void reset_mdec(bool reference)
{
    choose_model(reference);
    const std::vector<u8> &fresh = s_sections[reference].fresh;
    if (!mdec_snapshot_read(fresh.data(), (u32)fresh.size()))
        std::abort();
}

// A 15-bit decode with part of its output pending and a decode command still collecting words.
void mid_decode()
{
    const u32 block = 0xFE000000u | 3u;
    const u32 words[] = {0x38000006u, block, block, block, block, block, block, 0x28000004u, block};
    mdec_write(kStatusPort, 0x60000000u);
    for (u32 w : words) {
        mdec_write(kDataPort, w);
        mdec_source_advance(128);
    }
    for (u32 i = 0; i < 5; i++)
        mdec_read(kDataPort);
}

void run_on()
{
    mdec_read(kStatusPort);
    for (u32 i = 0; i < 8; i++) {
        mdec_write(kDataPort, 0xFE000000u | i);
        mdec_source_advance(128);
        if (mdec_source_active()) {
            s32 offset;
            mdec_source_dma_read(&offset);
        } else {
            mdec_dma_read_word();
        }
    }
}

void try_section(const std::vector<u8> &section)
{
    const u32 size = (u32)section.size();
    const int valid = mdec_snapshot_validate(section.data(), size);
    if (valid != mdec_snapshot_prepare(section.data(), size))
        std::abort();
    if (valid != mdec_snapshot_read(section.data(), size))
        std::abort();
    if (!valid)
        return;
    std::vector<u8> again(mdec_snapshot_bytes());
    mdec_snapshot_write(again.data());
    if (!mdec_snapshot_validate(again.data(), (u32)again.size()))
        std::abort();
    run_on();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 16u * 1024 * 1024)
        return 0;
    const u8 selector = data[0];
    const bool reference = selector & 1u;
    const u8 *payload = data + 1;
    const size_t length = size - 1;
    reset_mdec(reference);
    psx_cycle_count = 5000;
    if (!(selector & 2u)) {
        try_section(std::vector<u8>(payload, payload + length));
        return 0;
    }
    std::vector<u8> section = s_sections[reference].mid_decode;
    for (size_t i = 0; i < section.size() && i < length; i++)
        section[i] ^= payload[i];
    try_section(section);
    return 0;
}
