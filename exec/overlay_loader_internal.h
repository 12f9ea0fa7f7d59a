// What the overlay loader's modules share: the candidate table with its indexes, validation of a
// set of code ranges against live RAM, and the loader-wide state the admission, the dispatcher and
// the tier witness read. Internal to exec/.
#pragma once

#include <atomic>

#include "core/cpu_state.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_manifest.h"

namespace overlay {

constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kSegMask = 0xE0000000u;
constexpr u32 kIoBits = 0x1F800000u;
constexpr u32 kRamLimit = 0x800000u;
constexpr u32 kPageShift = 12;
constexpr u32 kPages = 2048;
constexpr int kMaxLibraries = 4096;

enum CandidateState : u8 { kValid = 0, kStale = 1, kBlacklisted = 2 };

struct Candidate {
    u32 entry; // physical
    u32 segment;
    OverlayFunctionFn fn;
    u32 range_start[MAN_MAX_RANGES]; // physical
    u32 range_len[MAN_MAX_RANGES];
    u32 range_count;
    u32 crc;
    u32 val_gen;
    u8 state;
    u8 flavour;
    u8 device_touch;
    u16 library;
    int next;
    u32 diff_passes;
};

extern Candidate g_cand[];
extern int g_cand_count;
extern u32 g_valid_count;
// Set once start-up ends; read by the publication preparer off the emulation thread too.
extern std::atomic<bool> g_active;
extern u32 g_loader_gen;
extern u32 g_range_gen;
extern OverlayFlushCyclesFn g_library_flush[kMaxLibraries];
extern int g_library_count;
// The CRC computed by the latest validation.
extern u32 g_last_crc;

// Page-generation sum of a set of ranges (those that fit in RAM).
u32 ranges_pagegen_sum(const u32 *starts, const u32 *lengths, u32 count);
// CRC-32 of the RAM bytes of the ranges; false when a range does not fit in RAM.
bool ranges_live_crc(const u32 *starts, const u32 *lengths, u32 count, u32 *crc);
// The live CRC equals crc and the delay-slot rule holds.
bool ranges_match(const u32 *starts, const u32 *lengths, u32 count, u32 crc);

// The first candidate of the entry's chain, or -1.
int entry_chain_head(u32 physical);
// Registers one manifest function of library `library` (flavour given); true when registered.
bool register_function(const ManFunc &f, int library, u8 flavour, OverlayFunctionFn fn);
// Range index walk: the first link of the physical address's page (-1 at the end), then each
// link's candidate and the next link.
int first_range_link(u32 physical);
int range_link(int link, int *next);
bool range_index_overflowed();

// The loader generation goes on by one (wrapping restarts the lazy miss cache).
void bump_loader_generation();
void reset_candidates();

// The dispatcher's side of a candidate turning stale: its modified-text pages are noted.
void note_taken_out(const Candidate &c);
void reset_dispatch();
// The native-execution switch as it is (the tier witness saves and restores it around a hold).
bool native_exec_switch();
void set_native_exec_switch(bool on);
u64 native_calls_total();
void set_perf_diag_from_env();
void read_dispatch_env();
// The native call ring's sequence (records 1..sequence were written, the last 16,384 are kept).
u64 native_ring_sequence();
u32 range_link_count();
// The region start the region loader works out for a physical target.
u32 recovered_region_start(u32 physical);

// The interrupt-check switch and counts a shadow comparison saves and restores.
struct IrqCheckState {
    int suppress;
    u32 call_count;
    u64 suppressed;
};
IrqCheckState irq_check_state();
void set_irq_check_state(const IrqCheckState &state);

// The shadow comparison's side of the dispatcher: whether a call of candidate c goes to a
// comparison (the switch is on, c is selected, and an address is set or c has passed fewer than
// 32), the candidate whose native replay runs (-1 for none), the environment switches read at
// start-up, and the reset.
bool shadow_wants(int c);
bool shadow_diff_mode();
int shadow_replay_candidate();
void shadow_read_env();
// An escape out of guest code: ends a running comparison as escaped when any (the scheduler's
// escape) or when it began at or after the escape's epoch.
void shadow_escape_cleanup(bool any, u64 epoch);
void shadow_reset();
void fingerprint_reset();

} // namespace overlay
