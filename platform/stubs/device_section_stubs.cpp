// Stand-in for the MDEC's state section until its owner writes it: a fixed-size block that starts
// with a four-letter tag and is otherwise zero; the validator accepts exactly that block and the
// reader changes nothing.
#include <cstring>

#include "core/psx_le.h"
#include "platform/standin_sections.h"
#include "states/boot_state_sections.h"

namespace {

void write_tagged(u8 *out, u32 bytes, const char *tag)
{
    std::memset(out, 0, bytes);
    std::memcpy(out, tag, 4);
}

int tagged_ok(const u8 *payload, u32 length, u32 bytes, const char *tag)
{
    if (!payload || length != bytes || std::memcmp(payload, tag, 4) != 0)
        return 0;
    for (u32 i = 4; i < length; ++i)
        if (payload[i])
            return 0;
    return 1;
}

} // namespace


u32 mdec_snapshot_bytes(void) { return kStandinMdecSectionBytes; }
void mdec_snapshot_write(u8 *out) { write_tagged(out, kStandinMdecSectionBytes, "MDC0"); }
int mdec_snapshot_validate(const u8 *p, u32 n) { return tagged_ok(p, n, kStandinMdecSectionBytes, "MDC0"); }
int mdec_snapshot_prepare(const u8 *p, u32 n) { return mdec_snapshot_validate(p, n); }
int mdec_snapshot_read(const u8 *p, u32 n) { return mdec_snapshot_validate(p, n); }

