// Every player's console must run the same BIOS, or the matches drift apart from the first frame.
// The settle is computed by each peer from the same entries, so it must not depend on anything
// else: the walk order and the first break decide every outcome.
#include "netplay/netplay_bios_settle.h"

#include <cstdio>
#include <cstring>

#include "exec/psx_bios_module.h"

namespace {

// Model names are cut to this length, so a buffer of kNameMax + 1 holds any description: the
// fallback "BIOS %08x" is only 13 characters.
constexpr int kNameMax = 31;
constexpr int kCrcDigits = 8;

// A CRC of 0 means that no dump was identified, so such an entry breaks agreement even when
// has_dump is set.
bool has_usable_dump(const NetplayBiosEntry &entry) { return entry.present && entry.has_dump && entry.dump_crc != 0; }

// A player who asks for OpenBIOS as well does not count as insisting, so contradictory wishes
// resolve in favour of OpenBIOS.
bool insists_on_dump(const NetplayBiosEntry &entry)
{
    return entry.present && entry.wants_dump && entry.has_dump && !entry.wants_openbios;
}

NetplayBiosSettle settled(s32 status, u32 crc) { return {status, crc, -1, -1}; }

bool within(int index, int count) { return index >= 0 && index < count; }

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

NetplayBiosSettle netplay_bios_settle(const NetplayBiosEntry *entries, int count)
{
    // With nobody to compare, OpenBIOS is the answer. Past this check count is at least 1, which
    // the use of reference below relies on.
    if (!entries || count <= 0)
        return settled(NETPLAY_BIOS_OPENBIOS, 0);
    bool agree = true, everyone_openbios = true, someone_wants_openbios = false, someone_insists = false;
    int reference = -1, first = -1, second = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosEntry &entry = entries[i];
        // An entry that is not present has no say on OpenBIOS, but it still fails has_usable_dump
        // below and so ends the agreement.
        if (entry.present) {
            everyone_openbios = everyone_openbios && entry.has_openbios;
            someone_wants_openbios = someone_wants_openbios || entry.wants_openbios;
        }
        someone_insists = someone_insists || insists_on_dump(entry);
        if (!has_usable_dump(entry)) {
            // Only the break that ends the agreement records players. With dumps A, none, B the
            // result is first 1 and second -1: B's difference from A comes too late to be kept.
            if (agree)
                first = i;
            agree = false;
        } else if (reference < 0) {
            reference = i;
        } else if (entry.dump_crc != entries[reference].dump_crc) {
            if (agree) {
                first = reference;
                second = i;
            }
            agree = false;
        }
    }
    // If agree still holds, every entry had a usable dump, so reference is a valid index. Two
    // players on the same dump, both with OpenBIOS and one asking for it, fall through to
    // OpenBIOS; if the other insists on the dump, the dump wins.
    if (agree && (!someone_wants_openbios || someone_insists || !everyone_openbios))
        return settled(NETPLAY_BIOS_DUMP, entries[reference].dump_crc);
    if (agree || everyone_openbios)
        return settled(NETPLAY_BIOS_OPENBIOS, 0);
    return {NETPLAY_BIOS_REFUSE, 0, first, second};
}

void netplay_bios_describe_crc(u32 crc, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    const PsxKnownBiosImage *images = psx_known_bios_images();
    for (int i = 0; i < PSX_BIOS_MODULE_KNOWN_COUNT; ++i) {
        // A CRC the build was not configured with (0) names no dump.
        if (images[i].crc32 != 0 && images[i].crc32 == crc) {
            std::snprintf(out, size, "%.*s", kNameMax, images[i].model);
            return;
        }
    }
    std::snprintf(out, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettle *settle, const NetplayBiosEntry *entries, int count,
                                   char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (!settle || settle->status != NETPLAY_BIOS_REFUSE)
        return;
    // second is -1 when the break was a missing dump, so that case fails the range check and gets
    // the general text below.
    if (entries && within(settle->first, count) && within(settle->second, count)) {
        char first[kNameMax + 1], second[kNameMax + 1];
        netplay_bios_describe_crc(entries[settle->first].dump_crc, first, sizeof first);
        netplay_bios_describe_crc(entries[settle->second].dump_crc, second, sizeof second);
        std::snprintf(out, size,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                      "BIOS dump.",
                      first, second);
        return;
    }
    std::snprintf(out, size,
                  "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                  "OpenBIOS.");
}

const char *netplay_bios_token(int kind)
{
    switch (kind) {
    case 0: return "openbios";
    case 1: return "scph1001";
    default: return "";
    }
}

void netplay_bios_format_crc(u32 crc, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    if (crc == 0)
        out[0] = '\0';
    else
        std::snprintf(out, size, "%08x", crc);
}

u32 netplay_bios_parse_crc(const char *text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    u32 value = 0;
    for (int i = 0; i < kCrcDigits; ++i) {
        // A terminating NUL is no hex digit, so a text shorter than eight characters returns here
        // before anything past its end is read.
        const int digit = hex_digit(text[i]);
        if (digit < 0)
            return 0;
        // Eight digits of four bits fill the 32 bits exactly, so no digit is shifted out.
        value = value << 4 | static_cast<u32>(digit);
    }
    for (const char *rest = text + kCrcDigits; *rest; ++rest)
        if (!is_trailing_space(*rest))
            return 0;
    return value;
}

int netplay_boot_mismatch_final(u32 since_ms, u32 now_ms, u32 hold_ms)
{
    // The unsigned subtraction survives the wrap of the tick: since 0xFFFFFF00 and now 0x00000100
    // give 0x200, or 512 ms.
    return since_ms != 0 && now_ms - since_ms >= hold_ms;
}

int netplay_boot_mode_settle(const u32 *host, u32 *local)
{
    if (!host || !local)
        return 0;
    int changed = 0;
    for (int i = 0; i < 3; ++i) {
        const u32 flag = host[i] != 0;
        // Compared as booleans and before local is overwritten: host 2 against local 1 is no
        // change, though local is still rewritten as 1.
        changed |= flag != (local[i] != 0);
        local[i] = flag;
    }
    return changed;
}
