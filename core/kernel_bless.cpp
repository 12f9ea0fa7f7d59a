// Kernel bless. The BIOS copies its kernel from ROM into low RAM and games may patch it; a
// compiled kernel function may run natively only while its body's RAM bytes equal the ROM's
// (outside the ranges the BIOS patches itself). Each body is verified once and re-verified only
// after a store into it.
#include "core/kernel_bless.h"
#include "core/reference_gpu_port.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "core/memory_internal.h"

// Decides whether a compiled kernel body may run natively, and remembers the verdict for each
// body. The first dispatch query reads the switches and the BIOS image's window; later queries
// find the body by key and use its stored state, comparing RAM with ROM only when that state is
// unverified. Stores, range writes, restores and boots put states back to unverified, so the next
// query compares again. The state array and the count of decided bodies have to change together,
// because the store path skips its search while the count is 0.
enum BodyState : u8 { BODY_UNVERIFIED = 0, BODY_CLEAN = 1, BODY_MISMATCH = 2 };

struct KernelBlessCounters {
    u64 native_hits, verifies, invalidations, mismatches, patch_skips;
    u64 paranoid_checks, paranoid_bytes, stale_clean, stale_mismatch;
};

// -1 until the first dispatch query resolves the switches, then 0 for off or 1 for on; the store
// hooks act only on exactly 1.
static int s_enabled = -1;
static char s_off_reason[64];
static u32 s_window_lo = 0;
static u32 s_window_span = 0;
// ROM offset of the byte that belongs at s_window_lo, so RAM offset a pairs with ROM offset
// s_rom_off + (a - s_window_lo).
static u32 s_rom_off = 0;
static const PsxKernelPatchRange *s_patches = nullptr;
static u32 s_patch_count = 0;
static int s_paranoid = 0;
static int s_source_diag = 0;
// Indexed by row of psx_bios_kernel_bodies, not by position in s_by_start.
static u8 s_body_state[PSX_KBLESS_MAX_ENTRIES];
// Bodies not in the unverified state; while it is 0 a store has nothing to reset.
static u32 s_verified_bodies = 0;
// Body indices by start address and the longest body: a store finds the bodies that contain it
// with a binary search instead of a walk over the whole table.
static u16 s_by_start[PSX_KBLESS_MAX_ENTRIES];
static u32 s_longest_body = 0;
static KernelBlessCounters s_stats;
// Not cleared by the boot reset, so the limit of 16 printed reports spans all boots of the
// process.
static u32 s_paranoid_reports = 0;

static void all_bodies_unverified(void)
{
    std::memset(s_body_state, BODY_UNVERIFIED, sizeof s_body_state);
    s_verified_bodies = 0;
}

// Sorts row indices and leaves the body table alone, since find_body needs that table in key
// order. The caller must have checked the row count first: it bounds s_by_start and keeps each
// index within 16 bits.
static void index_bodies_by_start(void)
{
    const u32 n = psx_bios_kernel_body_count;
    s_longest_body = 0;
    for (u32 i = 0; i < n; ++i) {
        s_by_start[i] = static_cast<u16>(i);
        const PsxKernelBody &b = psx_bios_kernel_bodies[i];
        // An empty or inverted row is passed over; its unsigned difference could otherwise wrap to
        // a huge length.
        if (b.end > b.start && b.end - b.start > s_longest_body)
            s_longest_body = b.end - b.start;
    }
    std::sort(s_by_start, s_by_start + n,
              [](u16 a, u16 b) { return psx_bios_kernel_bodies[a].start < psx_bios_kernel_bodies[b].start; });
}

static void set_off(const char *reason)
{
    s_enabled = 0;
    std::snprintf(s_off_reason, sizeof s_off_reason, "%s", reason);
}

static int env_starts_with(const char *name, char c)
{
    const char *v = std::getenv(name);
    return v && v[0] == c;
}

static void resolve(void)
{
    s_enabled = env_starts_with("PSX_KERNEL_BLESS", '0') ? 0 : 1;
    s_off_reason[0] = '\0';
    if (psx_bios_kernel_body_count > PSX_KBLESS_MAX_ENTRIES) {
        std::fprintf(stderr, "FATAL: kernel-bless table has %u rows; the runtime holds %u (PSX_KBLESS_MAX_ENTRIES)\n",
                     psx_bios_kernel_body_count, PSX_KBLESS_MAX_ENTRIES);
        std::exit(1);
    }
    s_window_lo = psx_bios_image.kbless_ram_lo;
    // An image whose upper bound is not above the lower one gets span 0, which turns blessing off
    // below.
    s_window_span = psx_bios_image.kbless_ram_hi > psx_bios_image.kbless_ram_lo
                        ? psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo
                        : 0;
    s_rom_off = psx_bios_image.kbless_rom_off;
    // With the ranges off, bodies are compared whole, so one holding BIOS-patched bytes that
    // differ from the ROM becomes a mismatch.
    const int patches_off = env_starts_with("PSX_KERNEL_PATCH_RANGES", '0');
    s_patches = patches_off ? nullptr : psx_bios_kernel_patch_ranges;
    s_patch_count = patches_off ? 0 : psx_bios_kernel_patch_range_count;

    if (!s_enabled)
        set_off("PSX_KERNEL_BLESS=0");
    if (s_enabled && source_gpu_runtime_active()) {
        s_source_diag = env_starts_with("PSX_KERNEL_BLESS_SOURCE_DIAG", '1');
        if (!s_source_diag)
            set_off("source mode");
    }
    if (s_enabled && s_window_span == 0)
        set_off("image has no bless window");
    if (s_enabled) {
        const char *paranoid = std::getenv("PSX_KERNEL_BLESS_PARANOID");
        // Needs the exact string "1", while the other switches look only at the first character.
        s_paranoid = paranoid && std::strcmp(paranoid, "1") == 0;
        if (s_paranoid)
            std::fprintf(stderr, "quillfern: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch "
                                 "re-compares its body)\n");
        // The sum is taken in 64 bits so that a large ROM offset cannot wrap and pass the check.
        if (static_cast<u64>(s_rom_off) + s_window_span > PSX_BIOS_ROM_BYTES) {
            std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                         s_window_lo, s_window_span, PSX_BIOS_ROM_BYTES);
            std::exit(1);
        }
        index_bodies_by_start();
        std::printf("quillfern: kernel bless: on%s\n",
                    s_source_diag ? " (source mode, PSX_KERNEL_BLESS_SOURCE_DIAG=1: diagnostic, not a "
                                    "qualified configuration)"
                                  : "");
    } else {
        std::printf("quillfern: kernel bless: off (%s)\n", s_off_reason);
    }
}

// The first test keeps the subtraction from wrapping. With low bound 0x500 and span 0x100, 0x5FF
// is inside and 0x600 is not; span 0 admits nothing.
static inline int in_window(u32 p) { return p >= s_window_lo && p - s_window_lo < s_window_span; }

// Binary search over the half-open row range [lo, hi), which relies on ascending keys. Only an
// exact key matches; an address in the middle of a body gives -1.
static int find_body(u32 key)
{
    u32 lo = 0, hi = psx_bios_kernel_body_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        u32 k = psx_bios_kernel_bodies[mid].key;
        if (k == key)
            return static_cast<int>(mid);
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

static int body_differs(const PsxKernelBody &body, u32 *skips)
{
    return psx_kernel_patch_cmp(s_patches, s_patch_count, g_mem_ram, g_mem_bios, s_window_lo, s_rom_off, body.start,
                                body.end, skips);
}

// Only for an unverified body: it raises s_verified_bodies, so a second call on a decided body
// would count it twice. A match also counts as a native hit, because the caller gets 1 straight
// away.
static int verify_body(int index)
{
    const PsxKernelBody &body = psx_bios_kernel_bodies[index];
    u32 skips = 0;
    ++s_stats.verifies;
    int differs = body_differs(body, &skips);
    s_stats.patch_skips += skips;
    ++s_verified_bodies;
    if (differs) {
        ++s_stats.mismatches;
        s_body_state[index] = BODY_MISMATCH;
        return 0;
    }
    s_body_state[index] = BODY_CLEAN;
    ++s_stats.native_hits;
    return 1;
}

// Paranoid mode re-compares bodies the state already decided; returns -1 to go on verifying.
static int paranoid_check(int index)
{
    const PsxKernelBody &body = psx_bios_kernel_bodies[index];
    u32 skips = 0;
    ++s_stats.paranoid_checks;
    s_stats.paranoid_bytes += body.end > body.start ? body.end - body.start : 0;
    int differs = body_differs(body, &skips);
    if (s_body_state[index] == BODY_CLEAN && differs) {
        if (s_paranoid_reports++ < 16)
            std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                         body.key, body.start, body.end);
        ++s_stats.stale_clean;
        ++s_stats.mismatches;
        // Both states count as decided, so s_verified_bodies stays as it is.
        s_body_state[index] = BODY_MISMATCH;
        return 0;
    }
    // Bytes that equal the ROM again are only counted. The mismatch state stays, and the caller's
    // switch still answers 0 until a store or reset makes the body unverified.
    if (s_body_state[index] == BODY_MISMATCH && !differs)
        ++s_stats.stale_mismatch;
    return -1;
}

int psx_kernel_bless_dispatchable(u32 key)
{
    if (s_enabled < 0)
        resolve();
    // A key outside the window is refused before the table search.
    if (!s_enabled || !in_window(key))
        return 0;
    int index = find_body(key);
    if (index < 0)
        return 0;
    if (s_paranoid && s_body_state[index] != BODY_UNVERIFIED) {
        int verdict = paranoid_check(index);
        if (verdict >= 0)
            return verdict;
    }
    switch (s_body_state[index]) {
    case BODY_CLEAN:
        ++s_stats.native_hits;
        return 1;
    case BODY_MISMATCH:
        return 0;
    default:
        return verify_body(index);
    }
}

// Compares the gaps between patch ranges and returns 1 at the first gap that differs. Ranges must
// ascend by start, since the loop stops at the first one beyond the body. For body [0x100,0x140)
// and patch [0x110,0x118) it compares 0x100 to 0x10F, then 0x118 to 0x13F, and reports one skip.
int psx_kernel_patch_cmp(const PsxKernelPatchRange *ranges, u32 count, const u8 *ram, const u8 *rom, u32 window_lo,
                         u32 rom_off, u32 start, u32 end, u32 *out_skips)
{
    auto differs = [&](u32 from, u32 to) {
        if (to <= from)
            return false;
        // A span that does not fit the RAM buffer, the window start or the ROM counts as
        // different, so memcmp is not reached with such bounds.
        if (to > PSX_RAM_BUFFER_BYTES || from < window_lo || rom_off + (to - window_lo) > PSX_BIOS_ROM_BYTES)
            return true;
        return std::memcmp(ram + from, rom + rom_off + (from - window_lo), to - from) != 0;
    };
    u32 pos = start, skips = 0;
    for (u32 i = 0; i < count; ++i) {
        if (ranges[i].end <= pos)
            continue;
        if (ranges[i].start >= end)
            break;
        // A range that begins at or before pos leaves an empty gap, which counts as equal;
        // overlapping ranges therefore work.
        if (differs(pos, ranges[i].start)) {
            if (out_skips)
                *out_skips = skips;
            return 1;
        }
        ++skips;
        pos = ranges[i].end;
    }
    if (out_skips)
        *out_skips = skips;
    // A patch running past the body's end leaves pos at or beyond end, with no tail to compare.
    return pos < end && differs(pos, end) ? 1 : 0;
}

// Range ends are exclusive, so a match means address is the first byte after a patch.
int psx_kernel_patch_ends_at(const PsxKernelPatchRange *ranges, u32 count, u32 address)
{
    for (u32 i = 0; i < count; ++i) {
        if (ranges[i].end == address)
            return 1;
    }
    return 0;
}

// Reads the BIOS table directly, so the answer depends neither on resolve() nor on
// PSX_KERNEL_PATCH_RANGES.
int psx_kernel_patch_range_ends_at(u32 address)
{
    return psx_kernel_patch_ends_at(psx_bios_kernel_patch_ranges, psx_bios_kernel_patch_range_count, address);
}

// Call it after the bytes are in RAM, because the low-RAM copy is taken from there. That copy is
// updated even when blessing is off.
void psx_kernel_bless_note_range(u32 address, u32 length)
{
    const u32 p = psx_ram_offset(address);
    // Clips to the first 16 bytes: offset 12 with length 8 copies 4.
    if (p < 16)
        memory_low_ram_note_bytes(p, g_mem_ram + p, length < 16 - p ? length : 16 - p);
    // Any overlap with the window resets every body instead of searching for the ones touched.
    if (s_enabled == 1 && length && p < s_window_lo + s_window_span && p + length > s_window_lo)
        all_bodies_unverified();
}

void memory_clear_low_boot_scratch(void)
{
    memory_clear_low_ram();
    if (s_enabled == 1 && s_window_span && s_window_lo < 16)
        all_bodies_unverified();
}

// Finds the first body starting after p and walks backwards from it, so each body visited starts
// at or before p. It does not stop at a hit, since several bodies may contain p. With a longest
// body of 0x80 and p at 0x300, a body starting at 0x290 is examined, and one at 0x280 ends the
// walk because neither it nor an earlier one can reach p.
void psx_kernel_bless_note_store(u32 p)
{
    if (s_enabled != 1 || s_verified_bodies == 0 || !in_window(p))
        return;
    const u32 n = psx_bios_kernel_body_count;
    const u16 *first_after = std::upper_bound(s_by_start, s_by_start + n, p, [](u32 address, u16 index) {
        return address < psx_bios_kernel_bodies[index].start;
    });
    for (const u16 *it = first_after; it != s_by_start;) {
        const u16 i = *--it;
        const PsxKernelBody &body = psx_bios_kernel_bodies[i];
        if (p - body.start >= s_longest_body)
            break;
        if (p < body.end && s_body_state[i] != BODY_UNVERIFIED) {
            s_body_state[i] = BODY_UNVERIFIED;
            --s_verified_bodies;
            ++s_stats.invalidations;
        }
    }
}

void psx_kernel_bless_stats(u64 out[8])
{
    u64 clean = 0, mismatch = 0;
    // May be called before resolve() has checked the table size, so the walk is held to the state
    // array.
    u32 rows = psx_bios_kernel_body_count < PSX_KBLESS_MAX_ENTRIES ? psx_bios_kernel_body_count : PSX_KBLESS_MAX_ENTRIES;
    for (u32 i = 0; i < rows; ++i) {
        clean += s_body_state[i] == BODY_CLEAN;
        mismatch += s_body_state[i] == BODY_MISMATCH;
    }
    out[0] = psx_bios_kernel_body_count;
    out[1] = clean;
    out[2] = mismatch;
    out[3] = s_stats.native_hits;
    out[4] = s_stats.verifies;
    out[5] = s_stats.invalidations;
    out[6] = s_patch_count;
    out[7] = s_stats.patch_skips;
}

void psx_kernel_bless_paranoid_stats(u64 out[5])
{
    out[0] = static_cast<u64>(s_paranoid);
    out[1] = s_stats.paranoid_checks;
    out[2] = s_stats.paranoid_bytes;
    out[3] = s_stats.stale_clean;
    out[4] = s_stats.stale_mismatch;
}

int psx_kernel_bless_table_fits(u32 *out_rows, u32 *out_capacity)
{
    if (out_rows)
        *out_rows = psx_bios_kernel_body_count;
    if (out_capacity)
        *out_capacity = PSX_KBLESS_MAX_ENTRIES;
    return psx_bios_kernel_body_count <= PSX_KBLESS_MAX_ENTRIES;
}

int psx_kernel_bless_state(void) { return s_enabled; }
const char *psx_kernel_bless_off_reason(void) { return s_off_reason; }
// Verdicts from before a restore say nothing about the RAM after it; the resolved switches stay in
// force.
void psx_kernel_bless_resync_after_restore(void) { all_bodies_unverified(); }

// Going back to -1 makes the next dispatch query read the switches and the BIOS image again and
// rebuild the start index. The statistics carry on across boots.
void psx_kernel_bless_reset_for_boot(void)
{
    s_enabled = -1;
    s_off_reason[0] = '\0';
    s_window_lo = s_window_span = s_rom_off = 0;
    s_patches = nullptr;
    s_patch_count = 0;
    s_paranoid = 0;
    s_source_diag = 0;
    all_bodies_unverified();
}
