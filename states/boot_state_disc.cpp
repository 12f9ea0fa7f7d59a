// The disc section: which disc was in the drive when a state was saved. Slot files are named by
// the program's entry pc, which many discs share, so a state copied between two games' folders
// would otherwise load and run the other game's program. A state without the section (written
// before it existed) is not checked.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/psx_le.h"
#include "core/state_check.h"
#include "states/boot_state.h"
#include "states/boot_state_internal.h"

namespace QuillfernV4::boot_state {
namespace {

constexpr u32 kDiscFormat = 1;
constexpr u32 kSerialOffset = 4;
constexpr u32 kDigestOffset = kSerialOffset + BOOT_STATE_DISC_SERIAL_BYTES;

char s_serial[BOOT_STATE_DISC_SERIAL_BYTES];
char s_digest[BOOT_STATE_DISC_DIGEST_CHARS + 1];

// Printable ASCII without blanks, then NUL to the end of the field (at least one NUL).
bool serial_ok(const u8 *field, u32 bytes)
{
    u32 n = 0;
    while (n < bytes && field[n])
        if (!std::isgraph(field[n++]))
            return false;
    if (n == bytes)
        return false;
    for (u32 i = n; i < bytes; ++i)
        if (field[i])
            return false;
    return true;
}

bool digest_ok(const u8 *field)
{
    bool all_zero = true, all_hex = true;
    for (u32 i = 0; i < BOOT_STATE_DISC_DIGEST_CHARS; ++i) {
        all_zero = all_zero && field[i] == 0;
        all_hex = all_hex && std::isxdigit(field[i]) && !std::isupper(field[i]);
    }
    return all_zero || all_hex;
}

void copy_field(char *out, const u8 *field, u32 bytes)
{
    std::memcpy(out, field, bytes);
    out[bytes] = '\0';
}

} // namespace

bool disc_section_present(void) { return s_serial[0] || s_digest[0]; }

void disc_section_write(u8 *out)
{
    std::memset(out, 0, kDiscSectionBytes);
    psx_le32_put(out, kDiscFormat);
    std::memcpy(out + kSerialOffset, s_serial, std::strlen(s_serial));
    std::memcpy(out + kDigestOffset, s_digest, std::strlen(s_digest));
}

bool disc_section_accepts(const u8 *p)
{
    psx_state::FieldCheck c("disc");
    c.rule(psx_le32_get(p) == kDiscFormat, "format", "%u is not %u", psx_le32_get(p), kDiscFormat);
    c.rule(serial_ok(p + kSerialOffset, BOOT_STATE_DISC_SERIAL_BYTES), "serial", "is no serial");
    c.rule(digest_ok(p + kDigestOffset), "digest", "is no digest");
    if (!c.ok())
        return false;
    char serial[BOOT_STATE_DISC_SERIAL_BYTES + 1], digest[BOOT_STATE_DISC_DIGEST_CHARS + 1];
    copy_field(serial, p + kSerialOffset, BOOT_STATE_DISC_SERIAL_BYTES);
    copy_field(digest, p + kDigestOffset, BOOT_STATE_DISC_DIGEST_CHARS);
    if (s_serial[0] && serial[0] && std::strcmp(s_serial, serial) != 0) {
        psx_state_refuse("disc", "saved on %s, this disc is %s", serial, s_serial);
        refusal_reason_set("saved on another disc (%s)", serial);
        return false;
    }
    if (s_digest[0] && digest[0] && std::strcmp(s_digest, digest) != 0) {
        psx_state_refuse("disc", "saved on another image of %s (track layout %.16s..., this one %.16s...)",
                         serial[0] ? serial : "its disc", digest, s_digest);
        refusal_reason_set("saved on another version of this disc");
        return false;
    }
    return true;
}

} // namespace QuillfernV4::boot_state

using namespace QuillfernV4::boot_state;

void boot_state_set_disc(const char *serial, const char *digest)
{
    s_serial[0] = s_digest[0] = '\0';
    if (serial && std::strlen(serial) < sizeof s_serial) {
        u8 field[BOOT_STATE_DISC_SERIAL_BYTES] = {};
        std::memcpy(field, serial, std::strlen(serial));
        if (serial_ok(field, sizeof field))
            std::memcpy(s_serial, field, sizeof s_serial);
    }
    if (digest && std::strlen(digest) == BOOT_STATE_DISC_DIGEST_CHARS &&
        digest_ok(reinterpret_cast<const u8 *>(digest)))
        std::snprintf(s_digest, sizeof s_digest, "%s", digest);
}

const char *boot_state_disc_serial(void) { return s_serial; }
const char *boot_state_disc_digest(void) { return s_digest; }
