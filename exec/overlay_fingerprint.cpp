// Register fingerprints of overlay calls: the registers before and after each call, interpreted or
// native, with their CRCs, in a ring that a file dump writes oldest first. Comparing the dumps of
// two runs shows the first call whose result differs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "disc/crc32.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_shadow.h"

namespace {

// Keeps a ring of before-and-after register records and writes it out as JSON. A caller takes
// overlay_regs_snap before a call, then passes that snapshot and the resulting CPU state to
// overlay_fp_log, which adds both CRCs. The log function does not consult overlay_fp_enabled
// itself, so the gate belongs to the caller. s_seq counts the records since the last reset and
// decides both the next slot and, in the dump, where the oldest one sits.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr int kRegs = 34;

struct FpRecord {
    u64 seq;
    u64 cycle;
    u32 addr;
    u32 in_crc;
    u32 out_crc;
    s32 native;
    u32 in_regs[kRegs];
    u32 out_regs[kRegs];
};
// 8 + 8 + 4 * 4 bytes of header, then 2 * 34 * 4 = 272 bytes of registers, with no padding.
static_assert(sizeof(FpRecord) == 304, "a fingerprint record is 304 bytes");

int s_enabled = -1; // read once
FpRecord *s_ring;   // allocated by the first record
u64 s_seq;

u32 snapshot_crc(const u32 *regs)
{
    // r1..r31, HI, LO: everything after r0.
    return ~crc32_update(0xFFFFFFFFu, regs + 1, (kRegs - 1) * sizeof(u32));
}

void fill_regs(u32 *out, const CPUState *cpu)
{
    std::memcpy(out, cpu->gpr, 32 * sizeof(u32));
    out[32] = cpu->hi;
    out[33] = cpu->lo;
}

bool write_regs(FILE *f, const u32 *regs)
{
    for (int i = 0; i < kRegs; ++i)
        if (std::fprintf(f, "%s\"0x%08X\"", i != 0 ? "," : "", regs[i]) < 0)
            return false;
    return true;
}

bool write_record(FILE *f, const FpRecord &r, bool first)
{
    return std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                           "\"native\":%d,\"in_regs\":[",
                        first ? "" : ",\n", static_cast<unsigned long long>(r.seq),
                        static_cast<unsigned long long>(r.cycle), r.addr, r.in_crc, r.out_crc, r.native) >= 0 &&
           write_regs(f, r.in_regs) && std::fputs("],\"out_regs\":[", f) >= 0 && write_regs(f, r.out_regs) &&
           std::fputs("]}", f) >= 0;
}

} // namespace

namespace overlay {

void fingerprint_reset()
{
    // Back to -1, so the next overlay_fp_enabled reads the environment again.
    s_enabled = -1;
    s_seq = 0;
    if (s_ring != nullptr)
        std::memset(s_ring, 0, sizeof(FpRecord) * OVERLAY_FP_RING);
}

} // namespace overlay

extern "C" {

int overlay_fp_enabled(void)
{
    if (s_enabled < 0) {
        const char *v = std::getenv("PSX_OVERLAY_FP_LOG");
        // Only the first character counts: unset, empty, "0" and "01" are off, "1" is on.
        s_enabled = v != nullptr && v[0] != '\0' && v[0] != '0';
    }
    return s_enabled;
}

void overlay_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu)
{
    if (out != nullptr && cpu != nullptr)
        fill_regs(out->regs, cpu);
}

u32 overlay_regs_crc(const CPUState *cpu)
{
    u32 regs[kRegs];
    fill_regs(regs, cpu);
    return snapshot_crc(regs);
}

void overlay_fp_log(u32 address, const OverlayRegsSnapshot *input, const CPUState *after, int native)
{
    if (input == nullptr || after == nullptr)
        return;
    if (s_ring == nullptr) {
        s_ring = static_cast<FpRecord *>(std::calloc(OVERLAY_FP_RING, sizeof(FpRecord)));
        // A failed allocation drops this record without advancing s_seq; the next call tries
        // again.
        if (s_ring == nullptr)
            return;
    }
    FpRecord &r = s_ring[s_seq % OVERLAY_FP_RING];
    r.seq = s_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = address & kPhysMask;
    r.native = native;
    std::memcpy(r.in_regs, input->regs, sizeof r.in_regs);
    fill_regs(r.out_regs, after);
    r.in_crc = snapshot_crc(r.in_regs);
    r.out_crc = snapshot_crc(r.out_regs);
}

int overlay_loader_write_fp_file(FILE *f)
{
    if (f == nullptr)
        return -1;
    const u64 count = s_ring == nullptr ? 0 : (s_seq < OVERLAY_FP_RING ? s_seq : OVERLAY_FP_RING);
    bool ok = std::fputs("[", f) >= 0;
    // Once the ring has wrapped, the walk starts at the oldest survivor: with s_seq at
    // OVERLAY_FP_RING + 3, i = 0 gives slot 3, which holds record 3.
    for (u64 i = 0; ok && i < count; ++i)
        ok = write_record(f, s_ring[(s_seq - count + i) % OVERLAY_FP_RING], i == 0);
    ok = ok && std::fputs("]\n", f) >= 0;
    // fclose stands first so that the file is closed even after a failed write; f belongs to this
    // function, and a failed close also yields -1.
    ok = std::fclose(f) == 0 && ok;
    return ok ? int(count) : -1;
}

} // extern "C"
