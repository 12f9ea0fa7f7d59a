// Stand-ins for the state sections of the GPU, SPU, CD-audio path and MDEC until their owners
// write them: each section is a fixed-size block that starts with a four-letter tag and is
// otherwise zero; validators accept exactly that block and readers change nothing. The CD-audio
// path reports no buffered frames (4 bytes).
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

u32 gpu_snapshot_bytes(void) { return kStandinGpuSectionBytes; }
void gpu_snapshot_write(u8 *out) { write_tagged(out, kStandinGpuSectionBytes, "GPU0"); }
int gpu_snapshot_validate(const u8 *p, u32 n) { return tagged_ok(p, n, kStandinGpuSectionBytes, "GPU0"); }
int gpu_snapshot_read(const u8 *p, u32 n) { return gpu_snapshot_validate(p, n); }

u32 spu_snapshot_bytes(void) { return kStandinSpuSectionBytes; }
void spu_snapshot_write(u8 *out) { write_tagged(out, kStandinSpuSectionBytes, "SPU0"); }
int spu_snapshot_validate(const u8 *p, u32 n) { return tagged_ok(p, n, kStandinSpuSectionBytes, "SPU0"); }
int spu_snapshot_read(const u8 *p, u32 n) { return spu_snapshot_validate(p, n); }

u32 spu_cd_snapshot_bytes(void) { return 4; }
void spu_cd_snapshot_write(u8 *out) { psx_le32_put(out, 0); }
int spu_cd_snapshot_validate(const u8 *p, u32 n) { return p && n == 4 && psx_le32_get(p) == 0; }
int spu_cd_snapshot_read(const u8 *p, u32 n) { return spu_cd_snapshot_validate(p, n); }

u32 mdec_snapshot_bytes(void) { return kStandinMdecSectionBytes; }
void mdec_snapshot_write(u8 *out) { write_tagged(out, kStandinMdecSectionBytes, "MDC0"); }
int mdec_snapshot_validate(const u8 *p, u32 n) { return tagged_ok(p, n, kStandinMdecSectionBytes, "MDC0"); }
int mdec_snapshot_prepare(const u8 *p, u32 n) { return mdec_snapshot_validate(p, n); }
int mdec_snapshot_read(const u8 *p, u32 n) { return mdec_snapshot_validate(p, n); }

