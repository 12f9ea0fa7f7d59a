// libFuzzer target for the cartridge check of a chosen image (the header strip, the archive
// signatures and the comparison with the game's known dumps): the first byte picks which
// expectations the game states, the rest is the file. Any bytes give a state of 1 to 5, the three
// digests as full-length hexadecimal texts, and terminated texts that fit the report. Built only
// with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/rom_check_fuzz -max_total_time=300 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

const char *const kSha1List[] = {"F7C3BC1D808E04732ADF679965CCC34CA7AE3441"};
const u8 kSha256List[1][32] = {{0x15, 0xe2}};
const TalvikLauncherCRomFingerprint kRecords[] = {
    {"Proto", nullptr, nullptr, "cbf43926", 0, "A note."},
    {"Retail", nullptr, "f7c3bc1d808e04732adf679965ccc34ca7ae3441", "CBF43926", 1, nullptr},
    {nullptr, "", nullptr, "00000000", 1, nullptr},
};

int identify_first_byte(void *, const u8 *bytes, size_t count, char *name, int size)
{
    if (count == 0 || bytes[0] != 'I') return 0;
    std::snprintf(name, static_cast<size_t>(size), "%.*s", static_cast<int>(count < 300 ? count : 300),
                  reinterpret_cast<const char *>(bytes));
    return 1;
}

void state_the_expectations(LauncherModel &m, uint8_t flags)
{
    static const LauncherSystemProfile kCartridge = {"snes", "Cartridge", 2, 12, 1, nullptr, 0, 0, false, true,
                                                     false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    m.media.system = &kCartridge;
    m.game.title = (flags & 0x40) ? "" : "Fuzzed Game";
    m.media.media_noun = (flags & 0x80) ? nullptr : "ROM";
    m.media.rom_crc32_known = flags & 0x01;
    m.media.rom_crc32 = 0xCBF43926u;
    m.media.rom_sha1_list = (flags & 0x02) ? kSha1List : nullptr;
    m.media.rom_sha1_count = (flags & 0x02) ? 1 : 0;
    m.media.rom_sha256_list = (flags & 0x04) ? kSha256List : nullptr;
    m.media.rom_sha256_count = (flags & 0x04) ? 1 : 0;
    m.media.rom_fingerprints = (flags & 0x08) ? kRecords : nullptr;
    m.media.rom_fingerprint_count = (flags & 0x08) ? 3 : 0;
    m.media.rom_identify = (flags & 0x10) ? identify_first_byte : nullptr;
    m.media.rom_wrong_note = (flags & 0x20) ? "Try another dump." : nullptr;
}

void require_hex(const char *text, size_t length)
{
    if (std::strlen(text) != length || std::strspn(text, "0123456789abcdefABCDEF") != length) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    static const std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherModel &m = *model;
    std::memset(static_cast<void *>(&m), 0, sizeof m);
    state_the_expectations(m, data[0]);
    m.rom.rom_loaded = true;
    lm_check_cart_image(&m, data + 1, size - 1);
    const LauncherRomReport &r = m.rom;
    if (r.rom_state < 1 || r.rom_state > 5) std::abort();
    require_hex(r.rom_crc32, 8);
    require_hex(r.rom_sha256, 64);
    require_hex(r.rom_sha1, 40);
    if (strnlen(r.rom_detail, sizeof r.rom_detail) >= sizeof r.rom_detail) std::abort();
    if (strnlen(r.rom_identified_as, sizeof r.rom_identified_as) >= sizeof r.rom_identified_as) std::abort();
    char report[2048];
    const int length = launcher_model_rom_report(&m, report, sizeof report);
    if (length < 0 || static_cast<size_t>(length) != std::strlen(report)) std::abort();
    return 0;
}
