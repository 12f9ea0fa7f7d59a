// Data shards: a bracketed guest function's first call with a key and argument registers is
// recorded through the bus notes (every byte read before it is written is an input, every byte
// written an output); a later call with byte-identical inputs writes the outputs back, restores
// the result registers and charges the recorded time instead of running the body. Anything the
// recording cannot see (device registers, DMA, thread switches, too much memory) spoils it.
#include "core/data_shards.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/interrupt_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/text_source_guard.h"
#include "disc/crc32.h"
#include "exec/overlay_cache_names.h"

namespace {

// The unified byte space: RAM at 0-0x7FFFFF, the scratchpad at 0x800000-0x8003FF.
constexpr u32 kScratchBase = 0x800000u;
constexpr u32 kSpaceBytes = kScratchBase + PSX_SCRATCHPAD_BYTES;
constexpr u32 kPageShift = 12;
constexpr u32 kPageBytes = 1u << kPageShift;
// Rounded up: the space is 0x800400 bytes, so the scratchpad gets a partial page of its own after
// 2048 RAM pages, 2049 in all.
constexpr u32 kPages = (kSpaceBytes + kPageBytes - 1) >> kPageShift;
constexpr u32 kBudgetBytes = 0x400000u;
constexpr u32 kBuckets = 64;
constexpr u32 kReplaySliceCycles = 2048;
constexpr u32 kRamSegment = 0x80000000u;
// Chosen so that adding the unified offset gives the guest address: 0x1F000000 + 0x800010 is
// 0x1F800010.
constexpr u32 kScratchSegment = 0x1F000000u;
constexpr u32 kRegSp = 29, kRegRa = 31;
// r1-r15, r24, r25, HI, LO.
constexpr int kResultRegs = 19;

struct Range {
    u32 offset;
    u32 length;
};

// One recorded call. input_bytes and output_bytes hold the bytes of their ranges back to back, in
// range order, so the ranges and bytes must be walked together. input_crc only names the file on
// disk; a replay compares the bytes themselves.
struct DataShard {
    DataShard *next;
    u32 key;
    u32 args[4];
    u32 input_crc;
    std::vector<Range> inputs;
    std::vector<u8> input_bytes;
    std::vector<Range> outputs;
    std::vector<u8> output_bytes;
    u32 results[kResultRegs];
    u64 cycles;
    u64 hits;
};

struct Stats {
    u64 enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed, cyc_credited;
    u32 last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

enum class Poison { Mmio, Dma, Thread, Budget, Stale };

// The recording in progress. There is a single one, and its cpu, sp and ra identify the return
// that ends it.
struct Capture {
    CPUState *cpu;
    u32 key;
    u32 sp;
    u32 ra;
    u32 args[4];
    u64 start_cycle;
    bool poisoned;
};

int s_enabled = 0;
Stats s_st{};
Capture s_cap{};
DataShard *s_buckets[kBuckets];
std::string s_dir;
u64 s_memory_bytes = 0;
u64 s_memory_refusals = 0;

// Flag maps over the unified space, allocated on the first capture.
u8 *s_read_flag = nullptr;
// A byte may be flagged in both maps: read first and written later, it is an input and an output.
u8 *s_write_flag = nullptr;
u8 *s_input_value = nullptr;
u8 s_page_touched[kPages];
// Lists the pages holding flags, so that clearing and gathering cost as much as the call touched
// and not the whole 8 MiB space.
u32 s_page_list[kPages];
u32 s_page_count = 0;
u32 s_bytes_touched = 0;

u8 *space_byte(u32 offset)
{
    return offset < kScratchBase ? g_psx_ram + offset : memory_get_scratchpad_ptr() + (offset - kScratchBase);
}

u32 guest_address(u32 offset) { return offset < kScratchBase ? kRamSegment + offset : kScratchSegment + offset; }

// The order of the slots must match restore_result_registers and is also the order written to the
// shard file.
void result_registers(const CPUState *cpu, u32 out[kResultRegs])
{
    for (int r = 1; r <= 15; ++r)
        out[r - 1] = cpu->gpr[r];
    out[15] = cpu->gpr[24];
    out[16] = cpu->gpr[25];
    out[17] = cpu->hi;
    out[18] = cpu->lo;
}

void restore_result_registers(CPUState *cpu, const u32 in[kResultRegs])
{
    for (int r = 1; r <= 15; ++r)
        cpu->gpr[r] = in[r - 1];
    cpu->gpr[24] = in[15];
    cpu->gpr[25] = in[16];
    cpu->hi = in[17];
    cpu->lo = in[18];
}

// Only the first reason is counted. Recording stays on, because the body is still running;
// psx_datashard_ret later drops the capture.
void poison(Poison why)
{
    if (s_cap.poisoned)
        return;
    s_cap.poisoned = true;
    ++s_st.captures_poisoned;
    s_st.last_poison_key = s_cap.key;
    switch (why) {
    case Poison::Mmio: ++s_st.poison_mmio; break;
    case Poison::Dma: ++s_st.poison_dma; break;
    case Poison::Thread: ++s_st.poison_thread; break;
    case Poison::Budget: ++s_st.poison_budget; break;
    case Poison::Stale: ++s_st.poison_stale; break;
    }
}

// Leaves either all three maps or none, so testing one pointer is enough elsewhere.
bool maps_ready()
{
    if (s_read_flag && s_write_flag && s_input_value)
        return true;
    std::free(s_read_flag);
    std::free(s_write_flag);
    std::free(s_input_value);
    s_read_flag = static_cast<u8 *>(std::calloc(kSpaceBytes, 1));
    s_write_flag = static_cast<u8 *>(std::calloc(kSpaceBytes, 1));
    s_input_value = static_cast<u8 *>(std::calloc(kSpaceBytes, 1));
    if (s_read_flag && s_write_flag && s_input_value)
        return true;
    std::free(s_read_flag);
    std::free(s_write_flag);
    std::free(s_input_value);
    s_read_flag = s_write_flag = s_input_value = nullptr;
    return false;
}

// Clears the touched pages in both flag maps and forgets the capture's bookkeeping.
void clear_touched()
{
    for (u32 i = 0; i < s_page_count; ++i) {
        const u32 page = s_page_list[i];
        const u32 start = page << kPageShift;
        // The last page is cut short at the end of the space, or the clear would run past the
        // maps.
        const u32 length = std::min(kPageBytes, kSpaceBytes - start);
        std::memset(s_read_flag + start, 0, length);
        std::memset(s_write_flag + start, 0, length);
        s_page_touched[page] = 0;
    }
    s_page_count = 0;
    s_bytes_touched = 0;
    s_cap.poisoned = false;
}

// Runs once for each flag set, so a byte both read and written counts twice against the budget. A
// page enters the list only once, which keeps the list within kPages.
void count_flagged(u32 offset)
{
    const u32 page = offset >> kPageShift;
    if (!s_page_touched[page]) {
        s_page_touched[page] = 1;
        s_page_list[s_page_count++] = page;
    }
    if (++s_bytes_touched > kBudgetBytes)
        poison(Poison::Budget);
}

enum class Place { Space, Ignored, Device };

// Segment bits are dropped, so all views of a byte share one offset: 0x80010000 and 0xA0010000
// both give 0x10000. RAM mirrors fold together through g_psx_ram_mask. 0x9F800010 is scratchpad
// offset 0x800010, and 0xBFC00000 masks to 0x1FC00000, which is Ignored.
Place map_address(u32 address, u32 *offset)
{
    if ((address & 0x1F800000u) == 0) {
        *offset = address & 0x7FFFFFu & g_psx_ram_mask;
        return Place::Space;
    }
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800000u + PSX_SCRATCHPAD_BYTES) {
        *offset = kScratchBase + (phys - 0x1F800000u);
        return Place::Space;
    }
    return phys > 0x1FBFFFFFu ? Place::Ignored : Place::Device;
}

template <typename Flag>
void note_bytes(u32 address, u32 bytes, Flag flag)
{
    if (!g_ds_recording || s_cap.poisoned)
        return;
    // Each byte is mapped on its own, so an access may cross from one area to another. The loop
    // ends at the first byte that poisons the capture.
    for (u32 i = 0; i < bytes && !s_cap.poisoned; ++i) {
        u32 offset = 0;
        switch (map_address(address + i, &offset)) {
        case Place::Space: flag(offset); break;
        case Place::Ignored: break;
        case Place::Device: poison(Poison::Mmio); break;
        }
    }
}

// Groups the flagged bytes into maximal runs, visiting the touched pages in first-touch order; a
// run carries over into the next visited page only when that page directly follows.
std::vector<Range> gather_runs(const u8 *flags)
{
    std::vector<Range> runs;
    bool open = false;
    u32 previous_page = 0;
    for (u32 i = 0; i < s_page_count; ++i) {
        const u32 page = s_page_list[i];
        // Pages visited as 5 then 6 can share a run across their border; visited as 6 then 5 they
        // give separate runs. The ranges are therefore not sorted, which does no harm because the
        // bytes are stored in the same order.
        if (open && page != previous_page + 1)
            open = false;
        const u32 start = page << kPageShift;
        const u32 end = std::min(start + kPageBytes, kSpaceBytes);
        for (u32 offset = start; offset < end; ++offset) {
            if (!flags[offset]) {
                open = false;
                continue;
            }
            if (open)
                ++runs.back().length;
            else
                runs.push_back(Range{offset, 1});
            open = true;
        }
        previous_page = page;
    }
    return runs;
}

// Writes the lowest byte first whatever the host's byte order: 0x1234 in 4 bytes becomes 34 12 00
// 00.
void append_le(std::string &out, u64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_ranges(std::string &out, const std::vector<Range> &ranges)
{
    for (const Range &r : ranges) {
        append_le(out, r.offset, 4);
        append_le(out, r.length, 4);
    }
}

// "<dir>/<key>_<input crc>.dss"; nothing when no folder is set or the file cannot be written.
void ds_persist(const DataShard &s)
{
    if (s_dir.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(s_dir, ec);
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", s.key, s.input_crc);
    std::string bytes("PDS1", 4);
    append_le(bytes, s.key, 4);
    append_le(bytes, s.cycles, 8);
    // The counts come ahead of the variable parts, so that a reader can tell where each one ends.
    append_le(bytes, s.inputs.size(), 4);
    append_le(bytes, s.outputs.size(), 4);
    append_le(bytes, s.input_bytes.size(), 4);
    append_le(bytes, s.output_bytes.size(), 4);
    for (u32 a : s.args)
        append_le(bytes, a, 4);
    for (u32 r : s.results)
        append_le(bytes, r, 4);
    append_ranges(bytes, s.inputs);
    bytes.append(reinterpret_cast<const char *>(s.input_bytes.data()), s.input_bytes.size());
    append_ranges(bytes, s.outputs);
    bytes.append(reinterpret_cast<const char *>(s.output_bytes.data()), s.output_bytes.size());
    FILE *f = std::fopen((s_dir + name).c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void build_shard(const CPUState *cpu)
{
    auto *s = new DataShard{};
    s->key = s_cap.key;
    std::memcpy(s->args, s_cap.args, sizeof s->args);
    s->inputs = gather_runs(s_read_flag);
    // Inputs come from the values saved at first read, since the body may have overwritten them in
    // memory by now.
    for (const Range &r : s->inputs)
        s->input_bytes.insert(s->input_bytes.end(), s_input_value + r.offset, s_input_value + r.offset + r.length);
    s->outputs = gather_runs(s_write_flag);
    // Outputs are read from memory at the return, so a byte written several times keeps its final
    // value.
    for (const Range &r : s->outputs)
        for (u32 i = 0; i < r.length; ++i)
            s->output_bytes.push_back(*space_byte(r.offset + i));
    s->input_crc = crc32_compute(s->input_bytes.data(), s->input_bytes.size());
    result_registers(cpu, s->results);
    s->cycles = psx_get_cycle_count() - s_cap.start_cycle;
    ++s_st.captures_ok;
    ++s_st.shards;
    s_memory_bytes += s->input_bytes.size() + s->output_bytes.size();
    // Six bits above the lowest two pick the bucket: key 0x80010008 goes to bucket 2. New shards
    // go to the front and are tried first.
    DataShard *&head = s_buckets[(s->key >> 2) & (kBuckets - 1)];
    s->next = head;
    head = s;
    ds_persist(*s);
}

// Compares live memory with the recorded inputs. A shard with no inputs always matches, leaving
// key and arguments to decide.
bool inputs_match(const DataShard &s)
{
    const u8 *expected = s.input_bytes.data();
    for (const Range &r : s.inputs) {
        for (u32 i = 0; i < r.length; ++i)
            if (*space_byte(r.offset + i) != *expected++)
                return false;
    }
    return true;
}

// Writes through psx_write_byte, not into the array directly. No capture is active during a
// replay, so nothing here could be recorded as a new output.
void write_back(const DataShard &s)
{
    const u8 *bytes = s.output_bytes.data();
    for (const Range &r : s.outputs) {
        for (u32 i = 0; i < r.length; ++i)
            psx_write_byte(guest_address(r.offset + i), *bytes++);
        if (r.offset < kScratchBase) {
            // RAM and scratchpad are neighbours in the unified space, so one run can cover both;
            // only its RAM part is marked.
            const u32 ram_length = std::min(r.length, kScratchBase - r.offset);
            dirty_ram_mark_executable_range(kRamSegment + r.offset, ram_length);
        }
    }
}

// Recorded time in slices, with an interrupt check at the return address after each slice.
void charge_cycles(CPUState *cpu, u64 cycles)
{
    // Read once, so every check gets the same return address even if the register changes
    // meanwhile.
    const u32 ret = cpu->gpr[kRegRa];
    for (u64 left = cycles; left > 0;) {
        // 5000 cycles go out as 2048, 2048 and 904.
        const u32 slice = left < kReplaySliceCycles ? static_cast<u32>(left) : kReplaySliceCycles;
        psx_advance_cycles(slice);
        psx_check_interrupts_at(cpu, ret);
        left -= slice;
    }
    s_st.cyc_credited += cycles;
}

// Memory and registers are restored before any time is charged, so an interrupt taken while
// charging sees the state after the call. Setting pc to ra then takes the place of the body's own
// return.
void replay(CPUState *cpu, DataShard &s)
{
    ++s.hits;
    ++s_st.replays;
    write_back(s);
    restore_result_registers(cpu, s.results);
    s_st.bytes_replayed += s.output_bytes.size();
    charge_cycles(cpu, s.cycles);
    cpu->pc = cpu->gpr[kRegRa];
}

DataShard *find_replayable(const CPUState *cpu, u32 key)
{
    for (DataShard *s = s_buckets[(key >> 2) & (kBuckets - 1)]; s != nullptr; s = s->next) {
        if (s->key != key || std::memcmp(s->args, &cpu->gpr[4], sizeof s->args) != 0)
            continue;
        if (inputs_match(*s))
            return s;
        // Key and arguments matched but memory did not. Several shards may fail this way in one
        // lookup, and each is counted.
        ++s_st.verify_fail;
    }
    return nullptr;
}

// Starts a capture for the body about to run. If the memory cap is reached or the maps cannot be
// allocated, the body simply runs unrecorded.
void arm(CPUState *cpu, u32 key)
{
    // Tested before the capture, whose size is not yet known, so the last shard accepted can take
    // the total past the cap.
    if (s_memory_bytes >= DS_SHARD_MEMORY_CAP) {
        ++s_memory_refusals;
        return;
    }
    if (!maps_ready())
        return;
    clear_touched();
    s_cap.cpu = cpu;
    s_cap.key = key;
    s_cap.sp = cpu->gpr[kRegSp];
    s_cap.ra = cpu->gpr[kRegRa];
    std::memcpy(s_cap.args, &cpu->gpr[4], sizeof s_cap.args);
    s_cap.start_cycle = psx_get_cycle_count();
    ++s_st.captures_armed;
    // Switched on last, once the maps are clean and s_cap is complete, because the note functions
    // act on this flag.
    g_ds_recording = 1;
}

void free_shards()
{
    for (DataShard *&head : s_buckets) {
        while (head != nullptr) {
            DataShard *next = head->next;
            delete head;
            head = next;
        }
    }
}

} // namespace

void ds_init(const char *cache_dir, const char *game_id)
{
    // An empty folder turns off writing shard files; shards in memory work all the same.
    s_dir.clear();
    if (cache_dir == nullptr || cache_dir[0] == '\0' || game_id == nullptr || game_id[0] == '\0')
        return;
    char safe_id[256];
    overlay_cache_game_id_sanitize(game_id, safe_id, sizeof safe_id);
    s_dir = std::string(cache_dir) + "/" + safe_id + "/datashards";
}

// Gates only new entries: a capture already running still ends at its return and is stored.
void ds_set_enabled(int enabled) { s_enabled = enabled != 0; }

// Returns 1 when the call was replayed and the body must be skipped, 0 when the body must run,
// recorded or not.
int psx_datashard_enter(CPUState *cpu, u32 key)
{
    if (!s_enabled)
        return 0;
    ++s_st.enters;
    s_st.last_key = key;
    if (g_ds_recording) {
        // A different function called on the same CPU is part of the outer body, and its accesses
        // join that capture. The same key again, or another CPU, poisons it instead.
        if (key != s_cap.key && cpu == s_cap.cpu)
            return 0;
        poison(Poison::Stale);
        return 0;
    }
    if (DataShard *s = find_replayable(cpu, key)) {
        replay(cpu, *s);
        return 1;
    }
    arm(cpu, key);
    return 0;
}

void psx_datashard_ret(CPUState *cpu)
{
    // Returns of nested functions also arrive here; only the one with the stack pointer and return
    // address of the captured entry ends the capture.
    if (!g_ds_recording || cpu != s_cap.cpu || cpu->gpr[kRegSp] != s_cap.sp || cpu->gpr[kRegRa] != s_cap.ra)
        return;
    g_ds_recording = 0;
    if (!s_cap.poisoned)
        build_shard(cpu);
    clear_touched();
}

void ds_note_read(u32 address, u32 bytes)
{
    note_bytes(address, bytes, [](u32 offset) {
        // A byte the body wrote earlier is its own product and not an input. The value is saved
        // now because a later write would destroy it.
        if (s_write_flag[offset] || s_read_flag[offset])
            return;
        s_read_flag[offset] = 1;
        s_input_value[offset] = *space_byte(offset);
        count_flagged(offset);
    });
}

void ds_note_write(u32 address, u32 bytes)
{
    note_bytes(address, bytes, [](u32 offset) {
        // Only the fact of the write is noted; build_shard fetches the value. The read flag is
        // left alone, so an earlier read still counts as an input.
        if (s_write_flag[offset])
            return;
        s_write_flag[offset] = 1;
        count_flagged(offset);
    });
}

void ds_note_dma_write(void)
{
    if (g_ds_recording)
        poison(Poison::Dma);
}

void ds_note_mmio(void)
{
    if (g_ds_recording)
        poison(Poison::Mmio);
}

void ds_note_thread_switch(void)
{
    if (g_ds_recording)
        poison(Poison::Thread);
}

// Writes the members without enclosing braces and returns the number of characters stored, without
// the terminator.
int ds_stats_json(char *buf, int size)
{
    if (buf == nullptr || size <= 0)
        return 0;
    const int n = std::snprintf(
        buf, static_cast<size_t>(size),
        "\"enabled\":%d,\"enters\":%" PRIu64 ",\"replays\":%" PRIu64 ",\"captures_armed\":%" PRIu64
        ",\"captures_ok\":%" PRIu64 ",\"captures_poisoned\":%" PRIu64 ",\"verify_fail\":%" PRIu64
        ",\"shards\":%u,\"bytes_replayed\":%" PRIu64 ",\"cyc_credited\":%" PRIu64
        ",\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, s_st.enters, s_st.replays, s_st.captures_armed, s_st.captures_ok, s_st.captures_poisoned,
        s_st.verify_fail, s_st.shards, s_st.bytes_replayed, s_st.cyc_credited, g_ds_recording ? 1 : 0, s_st.last_key,
        s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread, s_st.poison_budget,
        s_st.poison_stale);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // snprintf reports the length it wanted: with size 100 and 400 characters wanted, 99 were
    // stored.
    return n < size ? n : size - 1;
}

u64 ds_capture_memory_refusals(void) { return s_memory_refusals; }
u64 ds_shard_memory_bytes(void) { return s_memory_bytes; }

void ds_reset(void)
{
    // Must come before s_st and s_cap are reset and needs allocated maps. The maps are kept for
    // the next capture.
    if (s_read_flag)
        clear_touched();
    free_shards();
    g_ds_recording = 0;
    s_enabled = 0;
    s_st = Stats{};
    s_cap = Capture{};
    s_dir.clear();
    s_memory_bytes = 0;
    s_memory_refusals = 0;
}
