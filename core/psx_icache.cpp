// Instruction-cache model. Only tags and timing are modelled for correctness; the data words of
// lines filled from RAM are kept so that code executed from the cache after RAM changed can be
// reproduced by the accurate paths.
#include "core/psx_icache.h"

#include <cstdlib>
#include <cstring>

#include "core/exec_words.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/state_check.h"

extern "C" {
// One entry for each cached word, holding its full guest address when valid. Bit 1 set marks it
// invalid, so that it can never equal an aligned pc.
u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
u32 g_psx_icache_data[PSX_ICACHE_WORDS];
// 1 where the data word was taken from RAM; the tag still decides whether the entry is valid.
u8 g_psx_icache_held[PSX_ICACHE_WORDS];
s32 g_psx_icache_active = -1;
PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback = nullptr;
PsxInstructionHistogramFn g_input_instruction_histogram_callback = nullptr;
s32 g_input_instruction_histogram_active = 0;
}

namespace {

// Order of the shadow calls: record begin, replay begin, replay end, back to idle. A call out of
// this order changes nothing, while an abort is accepted in each state.
enum ShadowState { kShadowIdle = 0, kShadowRecorded = 1, kShadowReplaying = 2 };

struct CacheArrays {
    u32 tags[PSX_ICACHE_WORDS];
    u32 data[PSX_ICACHE_WORDS];
    u8 held[PSX_ICACHE_WORDS];
};

const u8 *s_icache_ram = nullptr;
u32 s_icache_ram_bytes = 0;
int s_switch = -1;
int s_shadow_state = kShadowIdle;
CacheArrays s_recorded;
CacheArrays s_suspended;

constexpr u32 kUncachedStart = 0xA0000000u;
constexpr u32 kResetTag = 1;
constexpr u32 kInvalidIsolated = 2;

void copy_live_to(CacheArrays &dst)
{
    std::memcpy(dst.tags, g_psx_icache_tv, sizeof dst.tags);
    std::memcpy(dst.data, g_psx_icache_data, sizeof dst.data);
    std::memcpy(dst.held, g_psx_icache_held, sizeof dst.held);
}

void copy_live_from(const CacheArrays &src)
{
    std::memcpy(g_psx_icache_tv, src.tags, sizeof src.tags);
    std::memcpy(g_psx_icache_data, src.data, sizeof src.data);
    std::memcpy(g_psx_icache_held, src.held, sizeof src.held);
}

bool model_on()
{
    if (g_psx_icache_active < 0)
        g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active != 0;
}

// During lockstep replay the cache only moves inside a shadow replay.
bool skipped_for_replay() { return g_ls_replay_active && s_shadow_state != kShadowReplaying; }

u32 read_ram_word(u32 address)
{
    // Wraps mirrored addresses into RAM, which needs a size that is a power of two: with 2 MiB,
    // 0x80200010 becomes offset 0x10.
    const u32 offset = address & (s_icache_ram_bytes - 1) & 0x1FFFFFFF;
    u32 word;
    std::memcpy(&word, s_icache_ram + offset, sizeof word);
    return word;
}

bool ram_attached() { return s_icache_ram != nullptr && s_icache_ram_bytes != 0; }

bool in_ram(u32 address) { return (address & 0x1F800000) == 0; }



// Charges a miss and updates the tags; a hit costs nothing. Example: pc 0x80010008 selects entry
// 2. On a miss, words 0 and 1 of the line get the invalid tags 0x80010002 and 0x80010006, words 2
// and 3 are filled, and the cost is 7 - 2 = 5 cycles.
void cache_check_and_miss(CPUState *cpu, u32 pc)
{
    if (skipped_for_replay() || !model_on())
        return;
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] == pc)
        return;
    u32 cost = 4;
    // Uncached code costs a flat 4 and leaves the tags alone, so it does not evict anything.
    if (pc < kUncachedStart) {
        const u32 first_word = (pc >> 2) & 3;
        const u32 base = pc & ~0xFu;
        const u32 entry = (pc >> 2) & 0x3FC;
        const bool fill_data = ram_attached() && in_ram(pc);
        for (u32 j = 0; j < 4; j++) {
            const u32 word_address = base + 4 * j;
            // A refill runs from the missed word to the end of the line, so the words before it
            // are not loaded and must not hit.
            if (j < first_word) {
                g_psx_icache_tv[entry + j] = word_address + 2;
                continue;
            }
            g_psx_icache_tv[entry + j] = word_address;
            if (fill_data)
                g_psx_icache_data[entry + j] = read_ram_word(word_address);
            // Drops to 0 when there is no RAM to copy from, so that old data is not taken for the
            // new word.
            g_psx_icache_held[entry + j] = fill_data ? 1 : 0;
        }
        cost = 7 - first_word;
    }
    cpu->load_absorb[cpu->load_absorb_which] = 0;
    cpu->load_absorb_which = 0;
    psx_advance_cycles(cost);
}

} // namespace

extern "C" {

int psx_icache_enabled(void)
{
    if (s_switch < 0) {
        const char *value = std::getenv("PSX_ICACHE");
        s_switch = (value != nullptr && value[0] == '0') ? 0 : 1;
    }
    return s_switch;
}

int psx_icache_reset(void)
{
    for (u32 i = 0; i < PSX_ICACHE_WORDS; i++)
        g_psx_icache_tv[i] = kResetTag;
    std::memset(g_psx_icache_data, 0, sizeof g_psx_icache_data);
    std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
    g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active;
}

void psx_icache_attach_ram(const u8 *ram, u32 size)
{
    // The memory stays owned by the caller and must remain valid while attached; a null pointer or
    // size 0 detaches it.
    s_icache_ram = ram;
    s_icache_ram_bytes = size;
}

void psx_icache_fetch(CPUState *cpu, u32 pc)
{
    // Runs before the cache check, so that the callback sees the count without the cost of this
    // miss, and after a flush, so that no pending cycles are left out.
    if (g_psx_cpu_step_boundary_callback && !g_ls_replay_active) {
        psx_cycles_flush_pending();
        g_psx_cpu_step_boundary_callback(cpu, pc, psx_get_cycle_count());
    }
    if (g_input_instruction_histogram_active && g_input_instruction_histogram_callback)
        g_input_instruction_histogram_callback(pc);
    cache_check_and_miss(cpu, pc);
}

void psx_icache_fetch_fn(CPUState *cpu, u32 pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_fetch_miss(CPUState *cpu, u32 pc) { cache_check_and_miss(cpu, pc); }

void psx_icache_isc_store(u32 cache_control, u32 address, u32 value)
{
    if (skipped_for_replay() || !model_on())
        return;
    if (!(cache_control & 0x800) || !(cache_control & 0x7))
        return;
    const u32 base = address & ~0xFu;
    const u32 entry = (address >> 2) & 0x3FC;
    const bool tag_test = (cache_control & 0x4) != 0;
    // The byte lane of the store is applied first; bits 0 to 3 then tell which words are valid.
    // With the tag test on, value 5 at offset 0 makes words 0 and 2 valid and sets bit 1 in the
    // tags of words 1 and 3.
    const u32 valid_bits = value << (8 * (address & 3));
    for (u32 j = 0; j < 4; j++) {
        const bool valid = tag_test && (valid_bits & (1u << j));
        g_psx_icache_tv[entry + j] = base + 4 * j + (valid ? 0 : 2);
        // A tag set by a store has no data from RAM behind it.
        g_psx_icache_held[entry + j] = 0;
    }
}

void psx_icache_isolated_store(u32 address, u32 cache_control)
{
    if (skipped_for_replay())
        return;
    if ((cache_control & 0x804) != 0x804)
        return;
    const u32 entry = ((address >> 4) & 0xFF) * 4;
    for (u32 j = 0; j < 4; j++)
        g_psx_icache_tv[entry + j] = kInvalidIsolated;
}

// Rebuilds the data from present RAM, for snapshots that carry tags alone; words changed in RAM
// since the fill come out with the new content.
void psx_icache_rederive_data(void)
{
    if (!ram_attached()) {
        std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
        return;
    }
    for (u32 i = 0; i < PSX_ICACHE_WORDS; i++) {
        const u32 tag = g_psx_icache_tv[i];
        // Clear low bits rule out invalid words and both special tags; the upper bound then leaves
        // out uncached addresses.
        const bool cacheable_ram_word = (tag & 3) == 0 && tag <= 0x9FFFFFFFu && in_ram(tag);
        if (cacheable_ram_word)
            g_psx_icache_data[i] = read_ram_word(tag);
        g_psx_icache_held[i] = cacheable_ram_word ? 1 : 0;
    }
}

u32 psx_icache_snapshot_bytes(void) { return PSX_ICACHE_SNAPSHOT_BYTES; }

// Layout: little-endian tags at 0, data words at 4096, held bytes at 8192. Validation and reading
// rely on the same offsets.
void psx_icache_snapshot_write(u8 *out)
{
    for (u32 i = 0; i < PSX_ICACHE_WORDS; i++) {
        psx_le32_put(out + 4 * i, g_psx_icache_tv[i]);
        psx_le32_put(out + 4096 + 4 * i, g_psx_icache_data[i]);
    }
    std::memcpy(out + 8192, g_psx_icache_held, PSX_ICACHE_WORDS);
}

int psx_icache_snapshot_validate(const u8 *buffer, u32 size)
{
    if (buffer == nullptr || size < PSX_ICACHE_SNAPSHOT_TAGS_BYTES)
        return 0;
    psx_state::FieldCheck c("instruction cache");
    // A tag is the reset value, the isolated-store value, or the address of the word its entry
    // caches with bit 1 telling an invalid word.
    for (u32 i = 0; i < PSX_ICACHE_WORDS && c.ok(); i++) {
        const u32 tag = psx_le32_get(buffer + 4 * i);
        c.item("entry", (int)i);
        // Entry 2 accepts 0x80010008 and, as an invalid word, 0x8001000A; 0x8001000C belongs to
        // entry 3.
        c.rule(tag == kResetTag || tag == kInvalidIsolated || (((tag >> 2) & 0x3FF) == i && (tag & 1) == 0), "tag",
               "0x%08X is not one of this entry", tag);
    }
    if (size == PSX_ICACHE_SNAPSHOT_BYTES)
        for (u32 i = 0; i < PSX_ICACHE_WORDS && c.ok(); i++) {
            c.item("entry", (int)i);
            c.flag("held", buffer[8192 + i]);
        }
    else
        c.rule(size == PSX_ICACHE_SNAPSHOT_TAGS_BYTES, "section", "of %u bytes is neither %u nor %u", size,
               PSX_ICACHE_SNAPSHOT_TAGS_BYTES, PSX_ICACHE_SNAPSHOT_BYTES);
    return c.ok();
}

int psx_icache_snapshot_read(const u8 *buffer, u32 size)
{
    // Checked in full before the first write, so a bad buffer leaves the live cache as it was.
    if (!psx_icache_snapshot_validate(buffer, size))
        return 0;
    for (u32 i = 0; i < PSX_ICACHE_WORDS; i++)
        g_psx_icache_tv[i] = psx_le32_get(buffer + 4 * i);
    if (size == PSX_ICACHE_SNAPSHOT_TAGS_BYTES) {
        psx_icache_rederive_data();
        return 1;
    }
    for (u32 i = 0; i < PSX_ICACHE_WORDS; i++)
        g_psx_icache_data[i] = psx_le32_get(buffer + 4096 + 4 * i);
    std::memcpy(g_psx_icache_held, buffer + 8192, PSX_ICACHE_WORDS);
    return 1;
}

int psx_icache_shadow_record_begin(void)
{
    if (s_shadow_state != kShadowIdle)
        return 0;
    copy_live_to(s_recorded);
    s_shadow_state = kShadowRecorded;
    return 1;
}

int psx_icache_shadow_replay_begin(void)
{
    if (s_shadow_state != kShadowRecorded)
        return 0;
    // Saving comes first, or the recorded copy would overwrite the live cache for good.
    copy_live_to(s_suspended);
    copy_live_from(s_recorded);
    s_shadow_state = kShadowReplaying;
    return 1;
}

void psx_icache_shadow_replay_end(void)
{
    if (s_shadow_state != kShadowReplaying)
        return;
    copy_live_from(s_suspended);
    s_shadow_state = kShadowIdle;
}

// An unfinished replay gets the live cache back; a recording that was not replayed is simply
// dropped.
void psx_icache_shadow_abort(void)
{
    if (s_shadow_state == kShadowReplaying)
        copy_live_from(s_suspended);
    s_shadow_state = kShadowIdle;
}

// A nonzero forced lifts the replay condition, not the need for a callback.
int psx_cpu_step_boundary_enabled(int forced)
{
    return g_psx_cpu_step_boundary_callback != nullptr && (forced || !g_ls_replay_active);
}

void psx_cpu_step_boundary_fn(CPUState *cpu, u32 pc)
{
    if (g_psx_cpu_step_boundary_callback == nullptr || g_ls_replay_active)
        return;
    psx_cycles_flush_pending();
    g_psx_cpu_step_boundary_callback(cpu, pc, psx_get_cycle_count());
}

// Leaves the test of g_input_instruction_histogram_active to the caller.
void input_instruction_histogram_sample(u32 pc)
{
    if (g_input_instruction_histogram_callback)
        g_input_instruction_histogram_callback(pc);
}

} // extern "C"
