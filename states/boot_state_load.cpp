// Reading the state blob: the header check, a structure pass over every section with nothing
// applied, the owners' validators, then the sections applied in a fixed order and the steps
// after them. Blobs come from slot files, replays and peers: every length is checked against
// what remains before it is used, and a refusal before anything is applied leaves the machine
// untouched.
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "config/input_file.h"
#include "core/dma.h"
#include "core/dma_source.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_clock.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "core/psx_scheduler.h"
#include "core/state_check.h"
#include "core/text_source_guard.h"
#include "core/timers.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "geometry/gte.h"
#include "gpu/gpu_render.h"
#include "media/spu.h"
#include "states/boot_state.h"
#include "states/boot_state_internal.h"
#include "states/boot_state_sections.h"
#include "states/source_gpu_runtime.h"

namespace QuillfernV4::boot_state {
namespace {

using psx_state::FieldCheck;

// Caps the header's section count. It is larger than the number of known ids because sections with
// ids outside 1..32 are walked over and skipped, yet still count.
constexpr u32 kMaxSections = 256;
// At one bit per page, 8 MiB / 4 KiB gives 2048 pages, and 2048 / 32 bits gives 64 words. It sizes
// the stack array in load_impl.
constexpr u32 kMaxBitmapWords = 64; // 8 MiB of RAM in 4 KiB pages
// One more than the highest id, 32, so that a section's id indexes Blob::sec and kNames directly.
// A new id needs this raised, a name, a length rule, and a place in the apply order.
constexpr u32 kSectionIds = 33;
// The order in which sections reach the machine, whatever their order in the blob. Cycles (6)
// zeroes g_psx_gcs_frac, so cycle scale (19), which carries a saved fraction, follows it. Two
// known ids are absent on purpose: the mod snapshot (22) is read last, in after_apply, and the
// disc (32) is compared but has nothing to apply.
constexpr u8 kApplyOrder[] = {1, 23, 2, 24, 18, 26, 3, 17, 4, 5, 6, 19, 7, 8, 9, 21, 10, 11, 12, 13,
                              15, 16, 14, 27, 28, 29, 30, 31};
// Sections that a blob must carry. Later code reads some of them without asking whether they are
// present: the cycle counter for the CPU check, RAM for the scheduler check, the MDEC and dirty
// bitmap in load_impl. Taking one of those off this list would leave a null pointer there. Mod
// memory, cycle scale, the mod snapshot and the comparison sections depend on the session and are
// checked apart.
constexpr u8 kRequired[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 21, 23, 24, 26, 31};

// The sections' names in refusals, by id.
const char *section_name(u32 id)
{
    // Indexed by section id, so the position of an entry matters. The null entries 0, 20 and 25
    // keep the later names in place.
    static const char *const kNames[kSectionIds] = {
        nullptr,      "CPU",          "RAM",           "scratchpad",     "interrupts",    "timers",
        "cycles",     "GPU",          "VRAM",          "SPU",            "SPU RAM",       "CD-ROM",
        "DMA",        "serial port",  "dirty bitmap",  "MDEC",           "instruction cache", "mod memory",
        "game started", "cycle scale", nullptr,        "SPU CD audio",   "mod snapshot",  "checkpoint",
        "scheduler",  nullptr,        "memory control", "raster",        "GPU service",   "timers reference",
        "DMA reference", "interrupt timing", "disc"};
    return id < kSectionIds && kNames[id] ? kNames[id] : "section";
}

// Holds the player's text between calls; boot_state_refusal_reason hands out a pointer to this
// very buffer, so a later load changes what an earlier caller holds.
char s_refusal_reason[200] = "";
// These three carry values from apply_one to after_apply, because they can take effect only once
// the other sections are in place. load_impl resets them before applying.
int s_pending_game_started = 0;
u32 s_pending_vblank_phase = 0;
int s_pending_vblank_phase_valid = 0;

// data points either into the caller's blob or into inflated, so the blob must outlive the
// Section. Only the inflated block is owned.
struct Section {
    const u8 *data;
    u32 len;
    u8 present;
    u8 *inflated; // owned block when the section was stored compressed
};

// Must start zeroed: present is tested to find duplicates, and free_blob frees whatever inflated
// holds.
struct Blob {
    Section sec[kSectionIds];
    u32 version;
    double inflate_ms;
};

// Works on a partly filled Blob too, since freeing null does nothing. The data pointers of
// compressed sections dangle afterwards.
void free_blob(Blob &b)
{
    for (Section &s : b.sec) {
        std::free(s.inflated);
        s.inflated = nullptr;
    }
}

// ---- Header check ----

// Appends one reason while at least two bytes remain after the text so far.
void add_reason(char *text, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Joins reasons with commas, as in "bios=00000001(want 00000002),entry=...". The text must already
// be NUL-terminated, because its length is measured to find where to append.
void add_reason(char *text, size_t size, const char *format, ...)
{
    if (!text || size == 0)
        return;
    // A single reason is cut at 95 characters, before the room left in the caller's buffer is
    // considered.
    char scratch[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    const size_t used = std::strlen(text);
    if (size - used < 2)
        return;
    std::snprintf(text + used, size - used, "%s%s", used ? "," : "", scratch);
}

// The player's reason: plain ASCII, each other byte sequence standing as one "-".
void set_reason_text(const char *text)
{
    // The bound n + 1 keeps a byte free for the closing NUL, so a long text is cut and still
    // terminated.
    size_t n = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c && n + 1 < sizeof s_refusal_reason;
         ++c) {
        if (*c < 0x80) {
            // Control characters such as a line break become blanks, which keeps the reason on one
            // line.
            s_refusal_reason[n++] = *c >= 0x20 ? static_cast<char>(*c) : ' ';
        } else if (n == 0 || s_refusal_reason[n - 1] != '-') {
            // A long dash in UTF-8 is the three bytes E2 80 94: the first writes "-", and the
            // other two find it already there and add nothing.
            s_refusal_reason[n++] = '-';
        }
    }
    s_refusal_reason[n] = '\0';
}

// The refusal the sections recorded, as the player's reason behind a lead-in.
void reason_from_refusal(const char *lead_in)
{
    // Framing refusals are recorded under the name "state"; cutting that word lets the rest read
    // on inside the brackets of the lead-in.
    const char *refusal = psx_state_refusal();
    if (std::strncmp(refusal, "state ", 6) == 0)
        refusal += 6;
    refusal_reason_set("%s (%s)", lead_in, refusal[0] ? refusal : "no reason recorded");
}

// Reads nine little-endian words, 9 * 4 = 36 bytes, without a length check; callers make sure of
// BOOT_STATE_HEADER_BYTES first. The order of the pointer array is the order in the blob.
BootStateHeader parse_header(const u8 *p)
{
    BootStateHeader h;
    u32 *fields[9] = {&h.magic,    &h.version,         &h.bios_id,       &h.entry_pc,     &h.codegen_hash,
                      &h.abi_tag, &h.codegen_version, &h.section_count, &h.layout_cookie};
    for (int i = 0; i < 9; ++i)
        *fields[i] = psx_le32_get(p + 4 * i);
    return h;
}

bool cookie_acceptable(u32 stored, char *reason, size_t reason_size)
{
    // When stored equals running, the two cancel and the session's own mod cookie is what gets
    // compared. Otherwise the differing bits are carried into that value, and the mod side decides
    // whether it still counts as a match.
    const u32 running = boot_state_layout_cookie();
    if (psx_mod_snapshot_layout_cookie_matches(stored ^ running ^ psx_mod_snapshot_layout_cookie()))
        return true;
    // If flipping the RAM tag alone makes the cookies equal, nothing but the RAM size differs. The
    // blob's size is then the opposite of the session's: a session with 8 MiB reports
    // main_ram=2MiB(want 8MiB).
    if ((stored ^ BOOT_STATE_RAM_TAG) == running) {
        const unsigned want = psx_ram_8mb_active() ? 8u : 2u;
        add_reason(reason, reason_size, "main_ram=%uMiB(want %uMiB)", want == 8 ? 2u : 8u, want);
    } else {
        add_reason(reason, reason_size, "enhancement_memory_layout_or_execution_profile_or_host_provider");
    }
    return false;
}

// The header field the player can act on first: another program, BIOS, game or set-up.
void header_reason(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc)
{
    // Parses the header afresh instead of using the reason text of boot_state_check_buffer, which
    // stops at an unacceptable cookie and so may not mention a different version, BIOS or game.
    // The order of the tests decides which single cause the player is told.
    if (!blob || len < BOOT_STATE_HEADER_BYTES)
        return refusal_reason_set("the file is damaged (cut short)");
    const BootStateHeader h = parse_header(blob);
    if (h.magic != BOOT_STATE_MAGIC)
        return refusal_reason_set("the file is no save state");
    if ((h.version != BOOT_STATE_VERSION && h.version != BOOT_STATE_VERSION_MOD_SNAPSHOT) ||
        !boot_state_codegen_hash_is_ours(h.codegen_hash) || h.abi_tag != BOOT_STATE_ABI_TAG ||
        h.codegen_version != BOOT_STATE_CODEGEN_VERSION)
        return refusal_reason_set("saved by another version of this program");
    if (h.bios_id != bios_id)
        return refusal_reason_set("saved with another BIOS");
    if (h.entry_pc != entry_pc)
        return refusal_reason_set("saved by another game");
    // The number named is the blob's RAM size, the one that this session does not have.
    if ((h.layout_cookie ^ BOOT_STATE_RAM_TAG) == boot_state_layout_cookie())
        return refusal_reason_set("saved with %u MiB of RAM", psx_ram_8mb_active() ? 2u : 8u);
    refusal_reason_set("saved with other enhancements or mods");
}

// ---- Structure pass ----

bool length_fits(u32 id, u32 n, const Blob &)
{
    // The fixed sizes are what lets the validators and apply_one read at constant offsets without
    // checking bounds. Several sizes are asked of their owners at run time, so a RAM section of 2
    // MiB does not fit a session running with 8 MiB.
    switch (id) {
    case BS_SEC_CPU: return n == BS_SEC_CPU_BYTES;
    case BS_SEC_RAM: return n == memory_get_ram_bytes();
    case BS_SEC_SCRATCHPAD: return n == kScratchpadBytes;
    // Two lengths are taken, so the readers of this section are given the length along with the
    // data.
    case BS_SEC_IRQ: return n == kIrqBytes || n == kIrqOldBytes;
    case BS_SEC_TIMERS: return n == kTimersBytes;
    case BS_SEC_CYCLES: return n == kCyclesBytes;
    case BS_SEC_GPU: return n == gpu_snapshot_bytes();
    case BS_SEC_VRAM: return n == kVramBytes;
    case BS_SEC_SPU: case BS_SEC_MDEC: return true; // their validators decide
    case BS_SEC_SPU_RAM: return n == spu_get_ram_bytes();
    case BS_SEC_CDROM: return n == cdrom_snapshot_bytes();
    case BS_SEC_DMA: return n == dma_snapshot_bytes();
    case BS_SEC_SIO: return sio_snapshot_shape_ok(n) != 0;
    // The word count is left open here; load_impl uses the smaller of the blob's count and the
    // machine's.
    case BS_SEC_DIRTY_BITMAP: return n % 4 == 0;
    case BS_SEC_ICACHE: return n == kIcacheTagsBytes || n == kIcacheBytes;
    case BS_SEC_MOD_MEMORY: return n == psx_mod_memory_snapshot_bytes();
    case BS_SEC_GAME_STARTED: return n == kGameStartedBytes;
    case BS_SEC_CYCLE_SCALE: return n == kCycleScaleBytes;
    case BS_SEC_SPU_CD: return n >= 4 && n % 4 == 0;
    case BS_SEC_MOD_SNAPSHOT: return n >= 4;
    case BS_SEC_CHECKPOINT: return n == kCheckpointBytes;
    case BS_SEC_SCHEDULER: return n == kSchedulerBytes;
    case BS_SEC_MEMCTL: return n == memory_control_snapshot_bytes();
    case BS_SEC_RASTER: return n == kRasterBytes;
    case BS_SEC_SOURCE_GPU: return n == kSourceGpuBytes;
    case BS_SEC_TIMERS_SOURCE: return n == kTimersSourceBytes;
    case BS_SEC_DMA_SOURCE: return n == dma_src_wire_bytes();
    case BS_SEC_IRQ_TIMING: return n == kIrqTimingBytes;
    case BS_SEC_DISC: return n == kDiscSectionBytes;
    default: return false;
    }
}

// A compressed payload: u32 declared length, then zlib; inflated into its own block.
bool inflate_payload(const u8 *stored, u64 stored_len, u64 &inflated_total, u8 *&block, u32 &out_len)
{
    // Four bytes are needed for the declared length before it can be read.
    if (stored_len < 4)
        return false;
    const u32 declared = psx_le32_get(stored);
    // The limit covers the sum over the blob, not one section: after 40 MiB have been inflated, a
    // section declaring 30 MiB is refused, since 70 exceeds 64. The total is a u64, so the
    // addition cannot wrap.
    if (declared == 0 || declared > BOOT_STATE_MAX_BYTES || inflated_total + declared > BOOT_STATE_MAX_BYTES)
        return false;
    inflated_total += declared;
    // From here on a failure returns with block still set, and walk_sections frees it.
    block = static_cast<u8 *>(std::malloc(declared));
    if (!block)
        return false;
    uLongf got = declared;
    // zlib reports an error when the output would exceed the buffer; comparing got also catches a
    // stream that ends early and would leave uninitialised bytes at the end of the block.
    if (uncompress(block, &got, stored + 4, static_cast<uLong>(stored_len - 4)) != Z_OK || got != declared)
        return false;
    out_len = declared;
    return true;
}

// A refusal of the blob's framing rather than of one section's fields.
bool refuse_structure(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Returns false in every case, so that a caller can record the refusal and fail in one return
// statement.
bool refuse_structure(const char *format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    psx_state_refuse("state", "%s", text);
    return false;
}

// Fills b with the sections found, without touching the machine. off never exceeds size, which is
// why size - off can be computed unsigned; accept_structure has made sure that the first section
// header is there. On failure the sections already taken stay in b for load_impl to free.
bool walk_sections(const u8 *blob, u64 size, u32 count, Blob &b)
{
    u64 off = BOOT_STATE_HEADER_BYTES;
    u64 inflated_total = 0;
    for (u32 i = 0; i < count; ++i) {
        if (size - off < BOOT_STATE_SECTION_HEADER_BYTES)
            return refuse_structure("ends before section %u of its %u", i + 1, count);
        const u32 id = psx_le32_get(blob + off);
        const u32 compressed = psx_le32_get(blob + off + 4);
        const u64 stored = psx_le64_get(blob + off + 8);
        off += BOOT_STATE_SECTION_HEADER_BYTES;
        // Compares with what remains instead of adding stored to off, because a 64-bit length near
        // the maximum would wrap the sum. The first test also keeps the cast to u32 below exact.
        if (stored > BOOT_STATE_MAX_BYTES || stored > size - off)
            return refuse_structure("section %u is stored past its end", id);
        const u8 *payload = blob + off;
        off += stored;
        u8 *block = nullptr;
        u32 len = static_cast<u32>(stored);
        if (compressed == 1) {
            if (!inflate_payload(payload, stored, inflated_total, block, len)) {
                std::free(block);
                return refuse_structure("section %u does not inflate to its declared length", id);
            }
            payload = block;
        } else if (compressed != 0) {
            return refuse_structure("section %u has compression %u", id, compressed);
        }
        // An unknown id is passed over rather than refused. Its framing has been checked by now,
        // and if compressed it has been inflated and counted towards the total.
        if (id == 0 || id >= kSectionIds) {
            std::free(block);
            continue;
        }
        Section &s = b.sec[id];
        // The block belongs to nobody yet, so this branch frees it before reporting. Refusing a
        // second copy also keeps the first one's block from being overwritten and leaked.
        if (s.present || id == 20 || id == 25 || !length_fits(id, len, b)) {
            std::free(block);
            if (id == 20 || id == 25)
                return refuse_structure("section %u is not used", id);
            if (s.present)
                psx_state_refuse(section_name(id), "section appears twice");
            else
                psx_state_refuse(section_name(id), "section of %u bytes does not fit", len);
            return false;
        }
        // Ownership of block passes to b here; free_blob releases it.
        s = {payload, len, 1, block};
    }
    // The sections must fill the blob exactly, so leftover bytes count as damage.
    return off == size || refuse_structure("has %llu bytes after its %u sections",
                                           static_cast<unsigned long long>(size - off), count);
}

// Runs after the walk and before the checks that read one section with the help of another.
bool required_present(const Blob &b)
{
    for (u8 id : kRequired)
        if (!b.sec[id].present) {
            psx_state_refuse(section_name(id), "section is missing");
            return false;
        }
    // Needed only when the session has mod memory; its size is then nonzero, and length_fits has
    // already held a present section to that size.
    if (psx_mod_memory_snapshot_bytes() != 0 && !b.sec[BS_SEC_MOD_MEMORY].present) {
        psx_state_refuse(section_name(BS_SEC_MOD_MEMORY), "section is missing");
        return false;
    }
    return true;
}

// Version 18 and section 22 go together: 18 without it is refused, and so is 17 with it. A version
// 17 blob is also refused while the session's own mod cookie is nonzero, as it holds nothing to
// restore for those mods.
bool mod_snapshot_matches_version(const Blob &b)
{
    const bool has22 = b.sec[BS_SEC_MOD_SNAPSHOT].present;
    if (b.version == BOOT_STATE_VERSION_MOD_SNAPSHOT)
        return has22;
    return !has22 && psx_mod_snapshot_layout_cookie() == 0;
}

// Presence must match in both directions: a section that the session does not use is refused like
// one that it lacks. With the GPU service active both 27 and 28 are wanted; with the raster
// comparison alone, 27 and not 28.
bool comparison_profile_matches(const Blob &b)
{
    const unsigned raster = b.sec[BS_SEC_RASTER].present, service = b.sec[BS_SEC_SOURCE_GPU].present;
    const unsigned timers = b.sec[BS_SEC_TIMERS_SOURCE].present, dma = b.sec[BS_SEC_DMA_SOURCE].present;
    const bool gpu_service = source_gpu_runtime_active() != 0;
    const bool want_raster = interrupts_raster_comparison_active() || gpu_service;
    if (raster == want_raster && service == gpu_service && timers == (timers_source_active() != 0) &&
        dma == (dma_src_active() != 0))
        return true;
    std::fprintf(stderr,
                 "boot_state: reject — comparison-profile section presence does not match the active profile "
                 "(raster=%u service=%u timers=%u dma_src=%u)\n",
                 raster, service, timers, dma);
    return false;
}

// ---- Preflight ----

// Cycles a multiply/divide or a GTE command keeps its unit busy at most.
constexpr u64 kMaxMulDivCycles = 37;
constexpr u64 kMaxGteCycles = 43;

// The plain range rules of cpu_valid once more, without recording a refusal, as apply_cpu's own
// guard. A rule changed in one of them has to change in the other.
bool cpu_section_ok(const u8 *p)
{
    const u32 reg = psx_le32_get(p + 580), flag = psx_le32_get(p + 588);
    return p[573] <= 32 && p[574] <= 32 && p[575] <= 32 && reg <= 31 && flag <= 1 && !(flag && reg == 0);
}

// The CPU's fields, its units' ready cycles against the state's own cycle counter, and the GTE's
// registers.
bool cpu_valid(const u8 *p, u64 cycles)
{
    // cycles comes from section 6 of the same blob, not from the running machine, so the ready
    // cycles are judged on the state's own clock. At cycle 1000 a multiply or divide may be ready
    // at 1037 at the latest, and a GTE command at 1043.
    FieldCheck c("CPU");
    c.at_most("load-timing selector", p[573], PSX_LOAD_REG_NONE);
    c.at_most("load-timing register", p[574], PSX_LOAD_REG_NONE);
    c.at_most("load in delay slot", p[575], PSX_LOAD_REG_NONE);
    const u32 reg = psx_le32_get(p + 580), flag = psx_le32_get(p + 588);
    c.at_most("pending load register", reg, 31);
    c.flag("pending load flag", flag);
    // Register 0 is hardwired to zero on this CPU, so a load waiting to land there makes no sense.
    c.rule(!(flag && reg == 0), "pending load register", "is 0 for a pending load");
    c.at_most("multiply/divide ready cycle", psx_le64_get(p + 524), cycles + kMaxMulDivCycles);
    c.at_most("GTE ready cycle", psx_le64_get(p + 532), cycles + kMaxGteCycles);
    if (!c.ok())
        return false;
    // The registers are decoded into local arrays so that the GTE can judge them before the CPU
    // state is written.
    u32 data[32], ctrl[32];
    for (int i = 0; i < 32; ++i) {
        data[i] = psx_le32_get(p + 268 + 4 * i);
        ctrl[i] = psx_le32_get(p + 396 + 4 * i);
    }
    return gte_registers_validate(data, ctrl) != 0;
}

bool raster_record_ok(const u8 *r, int index)
{
    // The fraction is fully determined by the cycle, so a mismatch shows a record that does not
    // hold together. Cycle 1 gives 103896 - 65536 = 38360; cycle 2 gives 207792 - 196608 = 11184.
    // Overflow of the 64-bit product does no harm, because 65536 divides 2^64 and the remainder
    // stays right.
    const u64 cycle = psx_le64_get(r), vblank = psx_le64_get(r + 8);
    const u32 fraction = psx_le32_get(r + 16), want = static_cast<u32>((cycle * 103896u) % 65536u);
    if (fraction != want) {
        std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                     fraction, static_cast<unsigned long long>(cycle), want);
        psx_state_refuse("raster", "record %d fraction %u does not match its cycle (want %u)", index, fraction, want);
        return false;
    }
    const u32 remaining = psx_le32_get(r + 20), line_phase = psx_le32_get(r + 24);
    const u32 lines = psx_le32_get(r + 36), mode = psx_le32_get(r + 44);
    FieldCheck c("raster");
    c.item("record", index);
    // The upper bound depends on the line phase: 200 in phase 1, otherwise 3213. The lower bound
    // is 1, so a record with nothing remaining is refused.
    c.range("remaining", remaining, 1, line_phase == 1 ? 200 : 3213);
    c.flag("line phase", line_phase);
    c.flag("line parity", psx_le32_get(r + 28));
    c.rule(lines == 262 || lines == 263, "lines", "%u is neither 262 nor 263", lines);
    // Scanlines count from 0, so a field of 262 lines ends at 261 and one of 263 at 262.
    c.range("scanline", psx_le32_get(r + 32), 0, lines == 262 ? 261 : 262);
    c.flag("field", psx_le32_get(r + 40));
    c.bits("mode", mode, 0xF7);
    c.at_most("start", psx_le32_get(r + 48), 1023);
    c.at_most("end", psx_le32_get(r + 52), 1023);
    c.flag("blank", psx_le32_get(r + 56));
    c.at_most("y start", psx_le32_get(r + 64), 511);
    c.at_most("y offset", psx_le32_get(r + 68), 511);
    c.at_most("readout y", psx_le32_get(r + 72), 511);
    c.flag("readout field", psx_le32_get(r + 76));
    c.rule(cycle >= vblank, "VBlank cycle", "%llu is after the raster cycle", static_cast<unsigned long long>(vblank));
    return c.ok();
}

bool game_started_ok(const u8 *p)
{
    // apply_one takes the first byte alone, so the other three must be zero for the stored word to
    // mean the same as that byte.
    FieldCheck c("game started");
    c.flag("flag", p[0]);
    c.rule(p[1] == 0 && p[2] == 0 && p[3] == 0, "flag", "has bytes above the first set");
    return c.ok();
}

bool cycle_scale_ok(const u8 *p)
{
    FieldCheck c("cycle scale");
    c.at_most("fraction", psx_le32_get(p), 0xFFFF);
    c.flag("mod gate open", psx_le32_get(p + 4));
    c.flag("RAM gate open", psx_le32_get(p + 8));
    return c.ok();
}

// Judges one section that already has a fitting length. Some rules reach into a second section of
// the same blob, which required_present has shown to be there.
bool preflight_one(u32 id, const Section &s, const Blob &b)
{
    const u8 *p = s.data;
    const u32 n = s.len;
    switch (id) {
    case BS_SEC_CPU: return cpu_valid(p, psx_le64_get(b.sec[BS_SEC_CYCLES].data));
    case BS_SEC_IRQ: return interrupts_section_validate(p, n) != 0;
    case BS_SEC_TIMERS: return timers_section_validate(p, n) != 0;
    case BS_SEC_GPU: return gpu_snapshot_validate(p, n) != 0;
    case BS_SEC_SPU: return spu_snapshot_validate(p, n) != 0;
    case BS_SEC_CDROM: return cdrom_snapshot_validate(p, n) != 0;
    case BS_SEC_DMA: return dma_snapshot_validate(p, n) != 0;
    case BS_SEC_SIO: return sio_snapshot_validate(p, n) != 0;
    case BS_SEC_MDEC: return mdec_snapshot_validate(p, n) != 0;
    case BS_SEC_ICACHE: return psx_icache_snapshot_validate(p, n) != 0;
    case BS_SEC_MOD_MEMORY: return psx_mod_memory_snapshot_validate(p, n) != 0;
    case BS_SEC_SPU_CD: return spu_cd_snapshot_validate(p, n) != 0;
    case BS_SEC_MOD_SNAPSHOT: return psx_mod_snapshot_validate(p, n) != 0;
    case BS_SEC_CHECKPOINT: return dirty_ram_checkpoint_validate(p, n) != 0;
    case BS_SEC_SCHEDULER:
        // The scheduler is checked against the RAM in the blob, since the machine's RAM still
        // belongs to the session being replaced.
        return psx_scheduler_snapshot_validate(p, n, b.sec[BS_SEC_RAM].data, b.sec[BS_SEC_RAM].len) != 0;
    case BS_SEC_GAME_STARTED: return game_started_ok(p);
    case BS_SEC_CYCLE_SCALE: return cycle_scale_ok(p);
    case BS_SEC_RASTER:
        // Three records lie one after another. The first later goes to the interrupt side, the
        // other two to the source GPU.
        return raster_record_ok(p, 0) && raster_record_ok(p + PSX_RASTER_RECORD_BYTES, 1) &&
               raster_record_ok(p + 2 * PSX_RASTER_RECORD_BYTES, 2);
    case BS_SEC_SOURCE_GPU: {
        FieldCheck c("GPU service");
        return c.at_most("queued", psx_le32_get(p + 48), 32);
    }
    case BS_SEC_TIMERS_SOURCE: return timers_source_wire_validate(p, n) != 0;
    case BS_SEC_DMA_SOURCE: return dma_src_wire_validate(p, n) != 0;
    case BS_SEC_IRQ_TIMING: return interrupts_timing_wire_validate(p, n) != 0;
    // A disc mismatch records the player's reason itself, which accept_structure then leaves as it
    // is.
    case BS_SEC_DISC: return disc_section_accepts(p);
    // For the remaining ids, such as RAM and VRAM, the length check was the whole test.
    default: return true;
    }
}

// Every present section; a refusal that its owner did not word names the section.
bool preflight(const Blob &b)
{
    // Stops at the first refusal, in order of id, so one cause is reported.
    for (u32 id = 1; id < kSectionIds; ++id) {
        if (!b.sec[id].present || preflight_one(id, b.sec[id], b))
            continue;
        if (!psx_state_refusal()[0])
            psx_state_refuse(section_name(id), "section is refused");
        return false;
    }
    return true;
}

// ---- Applying ----

struct ApplyTimes {
    // Milliseconds, added up per group for the timing line.
    double ram, vram, spu_ram, other;
};

// The 592 bytes run as follows: general registers at 0, pc, hi and lo at 128 to 139, COP0 at 140,
// GTE data at 268 and control at 396, the two ready cycles at 524 and 532, and the load state from
// 540 to the end. boot_state_peek_cpu_pc_buffer relies on pc being at 128.
void apply_cpu(const u8 *p, CPUState *cpu)
{
    if (!cpu_section_ok(p))
        return;
    for (int i = 0; i < 32; ++i)
        cpu->gpr[i] = psx_le32_get(p + 4 * i);
    cpu->pc = psx_le32_get(p + 128);
    cpu->hi = psx_le32_get(p + 132);
    cpu->lo = psx_le32_get(p + 136);
    for (int i = 0; i < 32; ++i) {
        cpu->cop0[i] = psx_le32_get(p + 140 + 4 * i);
        cpu->gte_data[i] = psx_le32_get(p + 268 + 4 * i);
        cpu->gte_ctrl[i] = psx_le32_get(p + 396 + 4 * i);
    }
    cpu->muldiv_ready_cycle = psx_le64_get(p + 524);
    cpu->gte_ready_cycle = psx_le64_get(p + 532);
    // 33 bytes from 540 end just before 573, where the single-byte fields start.
    std::memcpy(cpu->load_absorb, p + 540, 33);
    cpu->load_absorb_which = p[573];
    cpu->load_fudge = p[574];
    cpu->load_pending_reg = p[575];
    cpu->load_pending_cycles = psx_le32_get(p + 576);
    cpu->pending_load_reg = psx_le32_get(p + 580);
    cpu->pending_load_value = psx_le32_get(p + 584);
    cpu->pending_load_age = psx_le32_get(p + 588);
    gte_precision_timeline_invalidate();
}

void apply_vram(const u8 *p)
{
    // Payloads sit at any offset of the blob; the renderer takes aligned 16-bit pixels.
    u16 *mirror = vram_mirror();
    if (!mirror) {
        u16 *tmp = static_cast<u16 *>(std::malloc(kVramBytes));
        if (!tmp)
            return;
        std::memcpy(tmp, p, kVramBytes);
        gr_vram_transfer_in(0, 0, 1024, 512, tmp);
        std::free(tmp);
        // This path leaves the mirror without the new pixels, so it must not be taken as current.
        vram_mirror_set_valid(0);
        return;
    }
    std::memcpy(mirror, p, kVramBytes);
    gr_vram_transfer_in(0, 0, 1024, 512, mirror);
    vram_mirror_note_load(p);
}

void apply_one(u32 id, const Section &s, CPUState *cpu)
{
    const u8 *p = s.data;
    const u32 n = s.len;
    switch (id) {
    case BS_SEC_CPU: apply_cpu(p, cpu); break;
    case BS_SEC_CHECKPOINT: dirty_ram_checkpoint_read(p, n); break;
    case BS_SEC_SCHEDULER: psx_scheduler_snapshot_read(p, n, cpu); break;
    case BS_SEC_MEMCTL: memory_control_snapshot_read(p, n); break;
    case BS_SEC_MOD_MEMORY: psx_mod_memory_snapshot_read(p, n); break;
    case BS_SEC_RAM:
        if (n == memory_get_ram_bytes()) {
            std::memcpy(memory_get_ram_ptr(), p, n);
            // The copy goes straight into the RAM array, so the changed range, here the whole of
            // RAM, is reported separately.
            psx_kernel_bless_note_range(0, n);
        }
        break;
    // Parked rather than applied: after_apply still has to compare it with the flag from before
    // the load.
    case BS_SEC_GAME_STARTED: s_pending_game_started = p[0]; break;
    case BS_SEC_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, kScratchpadBytes); break;
    case BS_SEC_IRQ:
        interrupts_section_read(p, n);
        // Computed while the section is at hand and handed over in after_apply, once the other
        // sections are in.
        s_pending_vblank_phase = interrupts_section_cycles_since_vblank(p, n);
        s_pending_vblank_phase_valid = 1;
        break;
    case BS_SEC_TIMERS: timers_section_read(p, n); break;
    case BS_SEC_CYCLES:
        psx_cycle_count = psx_le64_get(p);
        g_psx_gcs_frac = 0;
        break;
    case BS_SEC_CYCLE_SCALE: {
        const u32 words[3] = {psx_le32_get(p), psx_le32_get(p + 4), psx_le32_get(p + 8)};
        psx_guest_cycle_scale_restore(words);
        break;
    }
    case BS_SEC_GPU: gpu_snapshot_read(p, n); break;
    case BS_SEC_VRAM: apply_vram(p); break;
    case BS_SEC_SPU: spu_snapshot_read(p, n); break;
    case BS_SEC_SPU_CD: spu_cd_snapshot_read(p, n); break;
    case BS_SEC_SPU_RAM:
        if (n == spu_get_ram_bytes())
            std::memcpy(spu_get_ram_ptr(), p, n);
        break;
    case BS_SEC_CDROM: cdrom_snapshot_read(p, n); break;
    case BS_SEC_DMA: dma_snapshot_read(p, n); break;
    case BS_SEC_SIO: sio_snapshot_read(p, n); break;
    case BS_SEC_MDEC: mdec_snapshot_read(p, n); break;
    case BS_SEC_ICACHE: psx_icache_snapshot_read(p, n); break;
    case BS_SEC_RASTER:
        // The records for the source GPU are read only if the interrupt side took the first one.
        if (interrupts_raster_wire_read(p, PSX_RASTER_RECORD_BYTES))
            source_gpu_raster_wire_read(p + PSX_RASTER_RECORD_BYTES, PSX_SOURCE_GPU_RASTER_WIRE_BYTES);
        break;
    case BS_SEC_SOURCE_GPU: source_gpu_service_wire_read(p, n); break;
    case BS_SEC_TIMERS_SOURCE: timers_source_wire_read(p, n); break;
    case BS_SEC_DMA_SOURCE: dma_src_wire_read(p, n); break;
    case BS_SEC_IRQ_TIMING: interrupts_timing_wire_read(p, n); break;
    default: break;
    }
}

// Walks kApplyOrder and skips absent optional sections. The dirty bitmap comes from the words that
// load_impl has decoded and clipped to the machine's size, not from the raw section.
void apply_all(const Blob &b, CPUState *cpu, const u32 *bitmap, u32 bitmap_words, ApplyTimes &t)
{
    for (u8 id : kApplyOrder) {
        const Section &s = b.sec[id];
        if (!s.present)
            continue;
        const double t0 = psx_monotonic_ms_exact();
        if (id == BS_SEC_DIRTY_BITMAP)
            dirty_ram_set_bitmap_words(bitmap, bitmap_words);
        else
            apply_one(id, s, cpu);
        const double spent = psx_monotonic_ms_exact() - t0;
        // A reference, so the time spent is added to the chosen field of t.
        double &slot = id == BS_SEC_RAM ? t.ram : id == BS_SEC_VRAM ? t.vram : id == BS_SEC_SPU_RAM ? t.spu_ram : t.other;
        slot += spent;
    }
}

// Steps that need the whole machine in place, which is why they are not part of apply_one.
void after_apply(const Blob &b)
{
    source_gpu_runtime_rederive_returns();
    interrupts_note_state_load(b.sec[BS_SEC_RASTER].present);
    // Follows interrupts_note_state_load, so that of the two the saved phase has the last word.
    if (s_pending_vblank_phase_valid)
        interrupts_set_cycles_since_vblank(s_pending_vblank_phase);
    overlay_watch_invalidate_after_ram_restore();
    // Must come before fntrace_restore_game_started, which overwrites the flag tested here. The
    // table is loaded only when the state moves the session from before the game start to after
    // it.
    if (s_pending_game_started && !fntrace_is_game_started())
        dirty_ram_pc_table_game_load();
    fntrace_restore_game_started(s_pending_game_started);
    const Section &mod = b.sec[BS_SEC_MOD_SNAPSHOT];
    // Read last, when the restored machine is complete.
    if (mod.present)
        psx_mod_snapshot_read(mod.data, mod.len);
}

// The passes that apply nothing; on success the blob's sections are in b.
bool accept_structure(const u8 *blob, size_t len, Blob &b)
{
    // The smallest length let through is 36 + 16 = 52 bytes, a header and one section header.
    if (len < BOOT_STATE_HEADER_BYTES + BOOT_STATE_SECTION_HEADER_BYTES || len > BOOT_STATE_MAX_BYTES) {
        refuse_structure("of %zu bytes holds no section", len);
        reason_from_refusal("the file is damaged");
        return false;
    }
    const BootStateHeader h = parse_header(blob);
    if (h.section_count < 1 || h.section_count > kMaxSections) {
        refuse_structure("section count %u is outside 1..256", h.section_count);
        reason_from_refusal("the file is damaged");
        return false;
    }
    b.version = h.version;
    const double t0 = psx_monotonic_ms_exact();
    const bool walked = walk_sections(blob, len, h.section_count, b);
    b.inflate_ms = psx_monotonic_ms_exact() - t0;
    if (!walked || !required_present(b)) {
        reason_from_refusal("the file is damaged");
        return false;
    }
    if (!mod_snapshot_matches_version(b)) {
        psx_state_refuse("mod snapshot", "section does not go with version %u and this session's mods", b.version);
        refusal_reason_set("saved with other mods");
        return false;
    }
    // The section must be present exactly when the configured scale is not 1. A state saved at
    // another scale setting is refused even though its fields may be well formed.
    if (b.sec[BS_SEC_CYCLE_SCALE].present != (psx_guest_cycle_scale_config() != 1)) {
        psx_state_refuse("cycle scale", "section does not go with this session's scale %u",
                         psx_guest_cycle_scale_config());
        refusal_reason_set("saved with another CPU speed");
        return false;
    }
    if (!comparison_profile_matches(b)) {
        refusal_reason_set("saved under another timing profile");
        return false;
    }
    if (preflight(b))
        return true;
    // load_impl cleared the reason at the start, so a text here comes from this load and is more
    // exact than the general one.
    if (!s_refusal_reason[0])
        reason_from_refusal("the state is refused");
    return false;
}

// What a load is for: an ordinary load tells the mod observers; a quiet one does not; a roll-back
// puts back the machine of before a refused load, quietly, and says so.
enum class LoadKind { kNotify, kQuiet, kRollBack };

void print_load_line(LoadKind kind, const Blob &b, const ApplyTimes &t, double start, size_t len)
{
    if (kind == LoadKind::kRollBack) {
        std::fprintf(stderr, "savestate: rolled back to the machine as it was before the refused load (%.1f ms)\n",
                     psx_monotonic_ms_exact() - start);
        return;
    }
    // read is printed as 0.0 because the blob is already in memory when load_impl starts timing.
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 b.inflate_ms, t.ram, t.vram, t.spu_ram, t.other, psx_monotonic_ms_exact() - start, len);
}

// The one path behind the public loaders: header check, structure and validators, the preparations
// that can fail, then applying. A 0 returned before apply_all leaves the machine as it was. A 0
// caused by accept comes after the machine has been replaced, so the caller needs a capture from
// before to go back to, by way of boot_state_roll_back.
int load_impl(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu, BootStateAcceptFn accept,
              LoadKind kind)
{
    const double start = psx_monotonic_ms_exact();
    s_refusal_reason[0] = '\0';
    if (!cpu || !psx_mod_snapshot_ready()) {
        refusal_reason_set("the machine cannot take a state now");
        return 0;
    }
    char reason[256] = "";
    if (!boot_state_check_buffer(blob, len, bios_id, entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason);
        header_reason(blob, len, bios_id, entry_pc);
        return 0;
    }
    // Clears an older refusal; from here on, text in psx_state_refusal belongs to this load and is
    // used to tell whether a cause was already worded.
    psx_state_refusal_clear();
    Blob b = {};
    u32 bitmap[kMaxBitmapWords] = {};
    u32 bitmap_words = 0;
    bool ok = accept_structure(blob, len, b);
    if (ok) {
        const Section &bm = b.sec[BS_SEC_DIRTY_BITMAP];
        const u32 running = dirty_ram_get_bitmap_word_count();
        // Takes the smallest of the blob's words, the machine's and the array's. A bitmap of 64
        // words on a machine with 16 gives 16, and the rest is ignored.
        bitmap_words = bm.len / 4 < running ? bm.len / 4 : running;
        if (bitmap_words > kMaxBitmapWords)
            bitmap_words = kMaxBitmapWords;
        for (u32 i = 0; i < bitmap_words; ++i)
            bitmap[i] = psx_le32_get(bm.data + 4 * i);
        // The allocations for the MDEC section are made now, while a failure can still refuse the
        // load with nothing applied.
        ok = mdec_snapshot_prepare(b.sec[BS_SEC_MDEC].data, b.sec[BS_SEC_MDEC].len) != 0;
        if (!ok && !psx_state_refusal()[0])
            psx_state_refuse("MDEC", "buffers for the section could not be allocated");
        if (!ok)
            reason_from_refusal("the state is refused");
    }
    ApplyTimes t = {};
    if (ok) {
        s_pending_game_started = 0;
        s_pending_vblank_phase = 0;
        s_pending_vblank_phase_valid = 0;
        apply_all(b, cpu, bitmap, bitmap_words, t);
        after_apply(b);
        // accept sees the pc after the scheduler and the other sections have been applied, not the
        // bare value in the CPU section.
        if (accept && !accept(cpu->pc)) {
            std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
            refusal_reason_set("it resumes where this program cannot run (0x%08X)", cpu->pc);
            ok = false;
        }
    }
    // One line per refusal, with its own reason: the paths that word theirs have printed it.
    if (!ok) {
        if (psx_state_refusal()[0])
            std::fprintf(stderr, "boot_state: reject — %s\n", psx_state_refusal());
        free_blob(b);
        return 0;
    }
    // Comes after accept, so the mod observers do not hear of a load that was refused.
    if (kind == LoadKind::kNotify)
        psx_mod_snapshot_notify_loaded(blob, static_cast<u32>(len)); // len is within BOOT_STATE_MAX_BYTES
    ++g_psx_device_gen;
    print_load_line(kind, b, t, start, len);
    free_blob(b);
    return 1;
}

// Reads a blob file whole (36 bytes to 64 MiB), refusing anything but a regular file. The
// caller frees the buffer.
u8 *read_blob_file(const char *path, size_t &len)
{
    std::uint64_t size = 0;
    std::string why;
    // No size limit is given to the opener, so that a file of the wrong size gets its own message
    // below.
    const int fd = path ? psx::open_input_file(path, UINT64_MAX, &size, &why) : -1;
    s_refusal_reason[0] = '\0';
    if (fd < 0) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        refusal_reason_set("the file does not open (%s)", why.c_str());
        return nullptr;
    }
    if (size < BOOT_STATE_HEADER_BYTES || size > BOOT_STATE_MAX_BYTES) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", static_cast<long>(size), path);
        refusal_reason_set("the file is damaged (%llu bytes)", static_cast<unsigned long long>(size));
        close(fd);
        return nullptr;
    }
    u8 *buf = static_cast<u8 *>(std::malloc(size));
    size_t got = 0;
    // read may deliver less than asked for, so it is repeated until the size is reached. An error
    // or an early end leaves the loop with got short, which the check below turns into a refusal.
    while (buf && got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!buf || got != size) {
        refusal_reason_set(buf ? "the file does not read to its end" : "no memory for the file");
        // buf may be null here, which free accepts.
        std::free(buf);
        return nullptr;
    }
    len = got;
    return buf;
}

int load_file(const char *path, u32 bios_id, u32 entry_pc, CPUState *cpu, BootStateAcceptFn accept)
{
    size_t len = 0;
    u8 *blob = read_blob_file(path, len);
    if (!blob)
        return 0;
    // The sections point into blob, so it is freed only after load_impl has finished. If the file
    // could not be read, the reason from read_blob_file stands.
    const int ok = load_impl(blob, len, bios_id, entry_pc, cpu, accept, LoadKind::kNotify);
    std::free(blob);
    return ok;
}

} // namespace
} // namespace QuillfernV4::boot_state

using namespace QuillfernV4::boot_state;

// Looks at the header alone and changes nothing in the machine. reason may be null. Mismatches are
// collected rather than ending the check, so one text can name several, except for those that
// return at once.
int boot_state_check_buffer(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, char *reason, size_t reason_size)
{
    if (reason && reason_size)
        reason[0] = '\0';
    if (!blob || len < BOOT_STATE_HEADER_BYTES) {
        add_reason(reason, reason_size, "missing_or_truncated");
        return 0;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        add_reason(reason, reason_size, "too_large");
        return 0;
    }
    const BootStateHeader h = parse_header(blob);
    bool ok = true;
    if (h.magic != BOOT_STATE_MAGIC) {
        add_reason(reason, reason_size, "magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
        ok = false;
    }
    // Returns at once, so version, BIOS and the other fields are not listed next to a cookie that
    // does not fit; a wrong magic, tested earlier, still is.
    if (!cookie_acceptable(h.layout_cookie, reason, reason_size))
        return 0;
    if (h.version != BOOT_STATE_VERSION && h.version != BOOT_STATE_VERSION_MOD_SNAPSHOT) {
        add_reason(reason, reason_size, "version=%u(want %u..%u)", h.version, BOOT_STATE_VERSION,
                   BOOT_STATE_VERSION_MOD_SNAPSHOT);
        ok = false;
    }
    if (h.bios_id != bios_id) {
        add_reason(reason, reason_size, "bios=%08X(want %08X)", h.bios_id, bios_id);
        ok = false;
    }
    if (h.entry_pc != entry_pc) {
        add_reason(reason, reason_size, "entry=%08X(want %08X)", h.entry_pc, entry_pc);
        ok = false;
    }
    if (!boot_state_codegen_hash_is_ours(h.codegen_hash)) {
        add_reason(reason, reason_size, "codegen_hash=%08X(want %08X)", h.codegen_hash, BOOT_STATE_CODEGEN_HASH);
        ok = false;
    }
    if (h.abi_tag != BOOT_STATE_ABI_TAG) {
        add_reason(reason, reason_size, "abi_tag=%d(want %d)", static_cast<int>(h.abi_tag),
                   static_cast<int>(BOOT_STATE_ABI_TAG));
        ok = false;
    }
    if (h.codegen_version != BOOT_STATE_CODEGEN_VERSION) {
        add_reason(reason, reason_size, "codegen_ver=%u(want %u)", h.codegen_version, BOOT_STATE_CODEGEN_VERSION);
        ok = false;
    }
    return ok ? 1 : 0;
}

int boot_state_load_buffer(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu)
{
    return load_impl(blob, len, bios_id, entry_pc, cpu, nullptr, LoadKind::kNotify);
}

int boot_state_load_buffer_checked(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu,
                                   BootStateAcceptFn accept)
{
    return load_impl(blob, len, bios_id, entry_pc, cpu, accept, LoadKind::kNotify);
}

int boot_state_load_buffer_quiet(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu)
{
    return load_impl(blob, len, bios_id, entry_pc, cpu, nullptr, LoadKind::kQuiet);
}

// load_impl clears the reason when it starts, so the text of the refused load is kept aside and
// put back whether or not the roll-back succeeds. The player thus reads why the first load failed.
int boot_state_roll_back(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu)
{
    char refused[sizeof s_refusal_reason];
    std::memcpy(refused, s_refusal_reason, sizeof refused);
    const int ok = load_impl(blob, len, bios_id, entry_pc, cpu, nullptr, LoadKind::kRollBack);
    std::memcpy(s_refusal_reason, refused, sizeof refused);
    return ok;
}

const char *boot_state_refusal_reason(void) { return s_refusal_reason; }

namespace QuillfernV4::boot_state {

void refusal_reason_set(const char *format, ...)
{
    // The text is formatted into a local buffer first, so an argument may point into
    // s_refusal_reason itself without being overwritten while it is read.
    char text[sizeof s_refusal_reason];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    set_reason_text(text);
}

} // namespace QuillfernV4::boot_state

int boot_state_load(const char *path, u32 bios_id, u32 entry_pc, CPUState *cpu)
{
    return load_file(path, bios_id, entry_pc, cpu, nullptr);
}

int boot_state_load_checked(const char *path, u32 bios_id, u32 entry_pc, CPUState *cpu, BootStateAcceptFn accept)
{
    return load_file(path, bios_id, entry_pc, cpu, accept);
}

// Finds the first CPU section and reads its pc, without checking magic, version or cookie; a
// nonzero result does not mean that the blob would load. out_pc is left alone on failure.
int boot_state_peek_cpu_pc_buffer(const u8 *blob, size_t len, u32 *out_pc)
{
    if (!blob || !out_pc || len < BOOT_STATE_HEADER_BYTES || len > BOOT_STATE_MAX_BYTES)
        return 0;
    // The section count is the eighth header word, at 7 * 4 = 28.
    const u32 count = psx_le32_get(blob + 28);
    u64 off = BOOT_STATE_HEADER_BYTES;
    // The count is not capped here, but each pass uses up at least the 16 bytes of a section
    // header, so a huge count ends where the blob does.
    for (u32 i = 0; i < count; ++i) {
        if (len - off < BOOT_STATE_SECTION_HEADER_BYTES)
            return 0;
        const u32 id = psx_le32_get(blob + off);
        const u32 compressed = psx_le32_get(blob + off + 4);
        const u64 stored = psx_le64_get(blob + off + 8);
        off += BOOT_STATE_SECTION_HEADER_BYTES;
        if (stored > BOOT_STATE_MAX_BYTES || stored > len - off)
            return 0;
        const u8 *payload = blob + off;
        off += stored;
        // Other sections are stepped over without being inflated, which keeps a peek cheap.
        if (id != BS_SEC_CPU)
            continue;
        if (compressed == 0) {
            if (stored != BS_SEC_CPU_BYTES)
                return 0;
            *out_pc = psx_le32_get(payload + 128);
            return 1;
        }
        // The declared length must be the 592 bytes of the stack buffer below before anything is
        // inflated into it.
        if (compressed != 1 || stored < 4 || psx_le32_get(payload) != BS_SEC_CPU_BYTES)
            return 0;
        u8 cpu[BS_SEC_CPU_BYTES];
        uLongf got = sizeof cpu;
        if (uncompress(cpu, &got, payload + 4, static_cast<uLong>(stored - 4)) != Z_OK || got != sizeof cpu)
            return 0;
        *out_pc = psx_le32_get(cpu + 128);
        return 1;
    }
    return 0;
}

// Reading the file resets the refusal reason, so a caller that wants the text of an earlier load
// must fetch it before peeking.
int boot_state_peek_cpu_pc(const char *path, u32 *out_pc)
{
    size_t len = 0;
    u8 *blob = read_blob_file(path, len);
    if (!blob)
        return 0;
    const int ok = boot_state_peek_cpu_pc_buffer(blob, len, out_pc);
    std::free(blob);
    return ok;
}
