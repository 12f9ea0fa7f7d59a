// What netplay's peers send and this machine decides on: a LAN join record, a BIOS CRC text, the
// players' BIOS entries, an ICE hub's seat numbers and a pad record. Any bytes give an answer
// without a crash, a read past the input or a write past an output, and every answer keeps to its
// range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec/psx_bios_module.h"
#include "netplay/netplay_bios_settle.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/netplay_pads.h"
#include "netplay/netplay_transport.h"

// The known dumps without the BIOS module loader: the names only matter to the texts.
const PsxKnownBiosImage *psx_known_bios_images(void)
{
    // Static, because the caller receives a pointer into the array that must stay valid after the
    // return.
    static const PsxKnownBiosImage images[PSX_BIOS_MODULE_KNOWN_COUNT] = {
        {"SCPH1001", "SCPH-1001", 0x11111111u, PSX_BIOS_MODULE_IMAGE_BYTES},
        {"SCPH5500", "SCPH-5500", 0x22222222u, PSX_BIOS_MODULE_IMAGE_BYTES},
        {"SCPH5501", "SCPH-5501", 0x33333333u, PSX_BIOS_MODULE_IMAGE_BYTES},
        {"SCPH5552", "SCPH-5552", 0, PSX_BIOS_MODULE_IMAGE_BYTES}};
    return images;
}

namespace {

// Copies whole values only: 10 bytes give two 4-byte words and the last two bytes are dropped.
// Elements of `out` past the returned count are left untouched. Copying with memcpy avoids reading
// T through a pointer that may not be aligned for it.
template <typename T> size_t words_from(const std::uint8_t *data, size_t size, T *out, size_t max)
{
    const size_t count = std::min(size / sizeof(T), max);
    std::memcpy(out, data, count * sizeof(T));
    return count;
}

// A text that fits leaves room for its terminator, so its length is at most size - 1.
void check_text(const char *out, size_t size)
{
    if (std::strlen(out) >= size) std::abort();
}

// The functions get the input through c_str(), so they see it up to its first zero byte.
void fuzz_texts(const std::string &text)
{
    char version[16], game[24];
    netplay_lan_join_version(text.c_str(), version, sizeof version);
    netplay_lan_join_game(text.c_str(), game, sizeof game);
    check_text(version, sizeof version);
    check_text(game, sizeof game);
    // Whatever the record held, the version must come out as printable ASCII. Where char is
    // signed, bytes from 0x80 up are negative and fail the first comparison.
    for (const char *c = version; *c; ++c)
        if (*c < 0x20 || *c > 0x7E) std::abort();
    (void)netplay_lan_version_ok(version, text.c_str());
    (void)netplay_lan_game_ok(game, text.c_str());
    const u32 crc = netplay_bios_parse_crc(text.c_str());
    char crc_text[9];
    netplay_bios_format_crc(crc, crc_text, sizeof crc_text);
    // A nonzero CRC must survive being formatted and parsed again; 0 is left out of this check.
    if (crc && netplay_bios_parse_crc(crc_text) != crc) std::abort();
    char why[192];
    netplay_start_failure_text(-3, 1, text.c_str(), text.c_str(), 1, 5, text.c_str(), why, sizeof why);
    check_text(why, sizeof why);
    // The buffer is used again, so the previous text has to be checked before this call.
    netplay_start_failure_report_text(-3, 1, text.c_str(), text.c_str(), 7, 5, text.c_str(), why, sizeof why);
    check_text(why, sizeof why);
}

void fuzz_bios_entries(const std::uint8_t *data, size_t size)
{
    NetplayBiosEntry entries[8];
    // An input shorter than one entry gives a count of 0, so settling must cope with an empty list
    // as well.
    const int count = static_cast<int>(words_from(data, size, entries, 8));
    const NetplayBiosSettle settle = netplay_bios_settle(entries, count);
    if (settle.status < 0 || settle.status > 2) std::abort();
    // Status 2 alone may name players. With the other statuses both indexes must be -1.
    if (settle.status != 2 && (settle.first != -1 || settle.second != -1)) std::abort();
    if (settle.status == 2 && (settle.first < 0 || settle.first >= count || settle.second >= count)) std::abort();
    char why[192];
    netplay_bios_describe_refusal(&settle, entries, count, why, sizeof why);
    check_text(why, sizeof why);
}

void fuzz_hub(const std::uint8_t *data, size_t size)
{
    // Words 0 to 3 are the scalars, 4 to 35 the slot seats and 36 to 43 the connection seats: 4 +
    // 32 + 8 = 44. Words that a short input does not reach stay zero.
    s32 words[44] = {};
    const size_t count = words_from(data, size, words, 44);
    if (count < 4) return;
    // The masks let slots reach 63 and conn_count 15, more than the 32 and 8 elements of the
    // arrays, so the mapping has to refuse such counts before it indexes with them.
    const int slots = words[1] & 63, conn_count = words[2] & 15;
    // The error starts at -1, outside the accepted 0 to 4, so a call that never sets it aborts
    // below.
    s32 slot_seat[32] = {}, conn_seat[8] = {}, conn_slot[8] = {}, error = -1;
    std::memcpy(slot_seat, words + 4, sizeof slot_seat);
    std::memcpy(conn_seat, words + 36, sizeof conn_seat);
    const int answer = psx_ice_hub_map_seats(slot_seat, words[0] & 1, slots, words[3] & 1, conn_seat, conn_count,
                                             conn_slot, &error);
    // An answer of 0 must go together with error 0, and any other answer with an error from 1 to
    // 4.
    if ((answer == 0) != (error == 0) || error < 0 || error > 4) std::abort();
    for (int i = 0; answer == 0 && i < conn_count; ++i)
        if (conn_slot[i] < 1 || conn_slot[i] >= slots) std::abort();
}

void fuzz_pad(const std::uint8_t *data, size_t size)
{
    PsxNetPad pad{};
    // Starting from a zeroed pad, a short input gives a partly filled record; bytes beyond the
    // record are ignored.
    std::memcpy(&pad, data, std::min(size, sizeof pad));
    psx_netplay_normalize_pad(&pad);
    // Normalising must leave a known pad type and a valid mark of exactly 1, whatever the bytes
    // were.
    if (pad.type > PSX_PAD_TYPE_NEGCON || pad.valid != 1) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Each of the four checks reads the same bytes from the start, so a single input exercises
    // them all.
    fuzz_texts(std::string(reinterpret_cast<const char *>(data), size));
    fuzz_bios_entries(data, size);
    fuzz_hub(data, size);
    fuzz_pad(data, size);
    return 0;
}
