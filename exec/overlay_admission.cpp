// Admission of compiled overlay libraries: the checks of one library in order, the de-duplication
// of identical pairs, the capacity limits, the region loader, the BIOS-resident shards, the
// publication of fresh libraries, the rescan and the load freeze.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/data_shards.h"
#include "core/text_source_guard.h"
#include "debug/host_span_ring.h"
#include "exec/overlay_cache_index.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_tier_witness.h"
#include "netplay/psx_netplay.h"

namespace overlay {

// Set as the last step of overlay_loader_init and cleared by overlay_loader_reset_all. While it is
// false, preparing or committing a publication and rescanning are all turned away, so none of them
// meets a half-built index.
std::atomic<bool> g_active;
u32 g_loader_gen = 1;
// Indexed by library number, the same number that selects the slot in s_handles. admit() fills a
// slot before registering candidates and empties it again when none were registered.
OverlayFlushCyclesFn g_library_flush[kMaxLibraries];
int g_library_count;

} // namespace overlay

using namespace overlay;

// Owns an open library between prepare and commit or discard. It is allocated with calloc, so it
// must be released with free, and the handle needs its own close unless admission has taken it
// over.
struct OverlayPublished {
    void *handle;
    char path[OVERLAY_CACHE_PATH_MAX + 1];
};

namespace {

enum SpanKind { kSpanCommit = 3, kSpanRescan = 4, kSpanAdmit = 5 };

// A private copy of an admitted manifest's functions, needed because admit() frees the parsed
// array. Later libraries are compared with it to find duplicates.
struct LoadedPair {
    u64 pair_id;
    std::vector<ManFunc> funcs;
    u8 flavour;
    int provenance;
};

// Slots below g_library_count hold the open libraries. They stay open until
// overlay_loader_reset_all, since registered candidates point into their code.
void *s_handles[kMaxLibraries];
// Holds the same paths as s_loaded_set. Duplicates are listed here too although they own no
// handle, so this size can exceed g_library_count, and it is the size that the loaded-library
// limit tests.
std::vector<std::string> s_loaded_paths;
std::unordered_set<std::string> s_loaded_set;
std::vector<LoadedPair> s_pairs;
u64 s_cand_overflow;
u64 s_pair_aliases;
// Set only when a library met a candidate table with no free slot at all. A shortfall with some
// slots left raises s_cand_overflow but not this flag.
bool s_capacity_dropped;
bool s_load_freeze;
bool s_last_file_found;
// Distinct region starts seen by the region loader. Once the array is full, further starts are not
// recorded; a rescan empties it.
u32 s_checked_regions[OVERLAY_MAX_CHECKED_REGIONS];
int s_checked_count;
// Empty means not worked out yet. Init and reset empty it so that a new cache directory is
// canonicalized afresh.
char s_canon_root[OVERLAY_CACHE_PATH_MAX + 1];

// What one admission holds; refuse() closes and frees what is held.
struct Admission {
    const char *path;
    void *handle;
    ManFunc *funcs = nullptr;
    int count = 0;
    u64 pair_id = 0;
    int has_pair = 0;
    int provenance = 0;
    u8 flavour = 0;
    int index = -1; // cache index entry, -1 when the path is not indexed

    // Returns 0 so that a failing check can write "return a.refuse()". The pointers are cleared,
    // which makes a second call harmless.
    int refuse()
    {
        if (handle != nullptr)
            psx_overlay_posix_library_close(handle);
        handle = nullptr;
        std::free(funcs);
        funcs = nullptr;
        return 0;
    }
};

// Matches whole path components without regard to case: "cache/GCC/x" contains "gcc", while
// "cache/gcc-old/x" does not.
bool component_is(const char *path, const char *name)
{
    const size_t n = std::strlen(name);
    const char *p = path;
    while (*p != '\0') {
        const size_t len = std::strcspn(p, "/\\");
        if (len == n && strncasecmp(p, name, n) == 0)
            return true;
        p += len;
        // Step over a separator only; at the terminator the pointer must stay put, or the loop
        // would read beyond the string.
        if (*p != '\0')
            ++p;
    }
    return false;
}

// The index decides when it knows the path; otherwise the directory names do. The numbers are a
// ranking, since better_library prefers the higher flavour.
u8 path_flavour(const char *path, int index)
{
    if (const CacheIndexEntry *e = overlay_cache_index_entry(index))
        return e->flavour;
    return component_is(path, "gcc") ? 2 : component_is(path, "tcc") ? 1 : 0;
}

// Range starts are compared as physical addresses, so two manifests that name the same RAM through
// different segments still agree there. The entry address is compared in full. Equal range counts
// are established first, which keeps the loop within both arrays.
bool same_function(const ManFunc &a, const ManFunc &b)
{
    if (a.entry != b.entry || a.crc != b.crc || a.present != b.present || a.range_count != b.range_count)
        return false;
    for (u32 r = 0; r < a.range_count; ++r)
        if ((a.range_start[r] & kPhysMask) != (b.range_start[r] & kPhysMask) || a.range_len[r] != b.range_len[r])
            return false;
    return true;
}

// An equal pair id is not enough: flavour, provenance and each function, position by position,
// must agree as well. Provenance -1 never matches here and is never stored by admit().
bool is_loaded_pair(const Admission &a)
{
    if (!a.has_pair || a.provenance == -1)
        return false;
    for (const LoadedPair &p : s_pairs) {
        if (p.flavour != a.flavour || p.provenance != a.provenance || p.pair_id != a.pair_id ||
            int(p.funcs.size()) != a.count)
            continue;
        bool same = true;
        for (int i = 0; i < a.count && same; ++i)
            same = same_function(p.funcs[size_t(i)], a.funcs[i]);
        if (same)
            return true;
    }
    return false;
}

void add_loaded_path(const char *path)
{
    s_loaded_paths.emplace_back(path);
    s_loaded_set.insert(path);
}

// The capacity check: true when the library must be refused for the room left in the candidate
// table.
bool capacity_refuses(Admission &a)
{
    CacheIndexEntry *e = overlay_cache_index_entry_mut(a.index);
    if (e == nullptr)
        return false;
    if (e->suppressed)
        return true;
    // With 10 slots free, a manifest of 12 is suppressed whole and adds 12 to the overflow; a
    // manifest of 10 still fits.
    const int free_slots = OVERLAY_CAND_CAP - g_cand_count;
    if (free_slots >= a.count && free_slots > 0)
        return false;
    e->suppressed = 1;
    if (free_slots == 0) {
        // With the table full, the indexed count is preferred to the manifest count, and at least
        // 1 is added so that the loss always shows.
        s_cand_overflow += u64(e->indexed_count > 0 ? e->indexed_count : a.count > 0 ? a.count : 1);
        s_capacity_dropped = true;
    } else {
        s_cand_overflow += u64(a.count);
    }
    overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                       "native coverage is falling back to the interpreter",
                       OVERLAY_CAND_CAP, a.path, a.count, free_slots);
    return true;
}

// The checks of the library's exports. False when refused (the message is recorded).
bool exports_acceptable(Admission &a)
{
    if (a.handle == nullptr) {
        char err[512];
        a.handle = overlay_cache_library_open(overlay_loader_cache_dir(), a.path, err, sizeof err);
        if (a.handle == nullptr) {
            overlay_loader_log("dlopen(%s) failed: %s", a.path, err);
            return false;
        }
    }
    const auto abi = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(a.handle, "overlay_abi"));
    // A library without the overlay_abi export counts as tag 0 and goes through the same
    // comparison. This comes first because the later exports are only called once the ABI is known
    // to agree.
    const u32 tag = abi != nullptr ? abi() : 0;
    if (tag != PSX_OVERLAY_ABI_TAG) {
        overlay_loader_log("ABI/flavor mismatch: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion: %s",
                           tag, PSX_OVERLAY_ABI_TAG, a.path);
        overlay_loader_count_abi_rejection();
        overlay_loader_keep_stale_cache_msg();
        return false;
    }
    const auto pair = reinterpret_cast<OverlayPairIdFn>(psx_overlay_posix_library_symbol(a.handle, "overlay_pair_id"));
    // Either both sides carry a pair id and the two are equal, or neither carries one. An id on
    // one side only is refused, as is a differing one.
    if ((pair != nullptr && (!a.has_pair || pair() != a.pair_id)) || (pair == nullptr && a.has_pair)) {
        overlay_loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                           a.path);
        return false;
    }
    if (psx_overlay_posix_library_symbol(a.handle, "overlay_init") == nullptr) {
        overlay_loader_log("no overlay_init in %s", a.path);
        return false;
    }
    // One missing export refuses the whole library, so register_all can look up each entry without
    // testing for null.
    for (int i = 0; i < a.count; ++i) {
        if (psx_overlay_posix_library_entry(a.handle, a.funcs[i].entry) == nullptr) {
            overlay_loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", a.path,
                               a.funcs[i].entry);
            return false;
        }
    }
    if (psx_overlay_posix_library_symbol(a.handle, "overlay_flush_cycles") == nullptr) {
        overlay_loader_log("no ABI-v11 cycle flush export in %s", a.path);
        return false;
    }
    return true;
}

// Functions with entry 0 or no ranges are passed over, so the result can be below a.count without
// any overflow. admit() relies on that difference when it decides whether to remember the pair.
int register_all(Admission &a, int library)
{
    int registered = 0;
    for (int i = 0; i < a.count; ++i) {
        const ManFunc &f = a.funcs[i];
        if (f.entry == 0 || f.range_count == 0)
            continue;
        if (g_cand_count >= OVERLAY_CAND_CAP) {
            ++s_cand_overflow;
            continue;
        }
        const auto fn = reinterpret_cast<OverlayFunctionFn>(psx_overlay_posix_library_entry(a.handle, f.entry));
        registered += register_function(f, library, a.flavour, fn);
    }
    return registered;
}

// Returns the number of candidates registered, 0 when refused, or -1 when the library duplicates
// one already loaded. Checks come before side effects: nothing is registered until the manifest,
// room and exports have all passed. Each refusal also closes a handle supplied by the caller.
int admit(Admission &a)
{
    if (overlay_tier_held()) {
        overlay_tier_note_blocked_admission();
        return a.refuse();
    }
    if (s_loaded_paths.size() >= OVERLAY_MAX_LOADED_DLLS) {
        overlay_loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                           "MAX_LOADED_DLLS.",
                           OVERLAY_MAX_LOADED_DLLS, a.path);
        return a.refuse();
    }
    a.index = overlay_cache_index_find(a.path);
    a.flavour = path_flavour(a.path, a.index);
    char manifest[OVERLAY_CACHE_PATH_MAX + 8];
    if (manifest_path_for_library(a.path, manifest, sizeof manifest)) {
        u32 segment = 0;
        a.funcs = parse_manifest(manifest, &a.count, &a.pair_id, &a.has_pair, &a.provenance, &segment);
        // Only a manifest with functions is tested for its segment; an empty one falls through to
        // the "no/empty manifest" message below.
        if (a.funcs != nullptr && a.count > 0 && segment != cache_seg_from_path(a.path)) {
            overlay_loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                               manifest, segment, cache_seg_from_path(a.path));
            return a.refuse();
        }
    } else {
        // No manifest name could be formed, so the buffer gets the library path for the message
        // below. The function list is still null, which refuses the library there.
        std::snprintf(manifest, sizeof manifest, "%s", a.path);
    }
    if (a.funcs == nullptr || a.count == 0) {
        overlay_loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", manifest);
        return a.refuse();
    }
    // A duplicate needs no candidate slots, so it skips the room check, but its exports must still
    // pass before it is accepted as an alias.
    const bool duplicate = is_loaded_pair(a);
    if (!duplicate && capacity_refuses(a))
        return a.refuse();
    if (!exports_acceptable(a))
        return a.refuse();
    if (duplicate) {
        ++s_pair_aliases;
        overlay_loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", a.path);
        // Called here for its clean-up, not as a refusal: the earlier library's candidates serve
        // this pair, so the handle and list can go. The path is still recorded as loaded, which
        // stops library_available from offering it again.
        a.refuse();
        bump_loader_generation();
        add_loaded_path(a.path);
        return -1;
    }
    if (g_library_count >= kMaxLibraries) {
        overlay_loader_log("overlay DLL owner table full for %s", a.path);
        return a.refuse();
    }
    // Covers libraries that capacity_refuses let through because they are not indexed. With 5
    // slots free and 8 functions, all 8 are counted as overflow and none is registered, so a pair
    // is not loaded in part.
    if (OVERLAY_CAND_CAP - g_cand_count < a.count) {
        s_cand_overflow += u64(a.count);
        overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                           "native coverage is falling back to the interpreter",
                           OVERLAY_CAND_CAP, a.path, a.count);
        return a.refuse();
    }
    // Runs after the last check that can refuse on the manifest or exports, and before
    // registration, so the library has its callbacks before any of its functions becomes a
    // candidate.
    reinterpret_cast<OverlayInitFn>(psx_overlay_posix_library_symbol(a.handle, "overlay_init"))(
        overlay_loader_callbacks());
    // The number is only borrowed until g_library_count is raised at the end. If registration
    // yields nothing, the next library takes the same slot.
    const int library = g_library_count;
    g_library_flush[library] =
        reinterpret_cast<OverlayFlushCyclesFn>(psx_overlay_posix_library_symbol(a.handle, "overlay_flush_cycles"));
    const u64 overflow_before = s_cand_overflow;
    const int registered = register_all(a, library);
    // Only a completely registered pair may stand in for later duplicates; otherwise an alias
    // would be accepted although some of its functions have no candidate. The copy has to be made
    // before a.funcs is freed.
    if (registered == a.count && a.has_pair && a.provenance != -1 && s_pairs.size() < OVERLAY_MAX_LOADED_DLLS &&
        !is_loaded_pair(a))
        s_pairs.push_back({a.pair_id, std::vector<ManFunc>(a.funcs, a.funcs + a.count), a.flavour, a.provenance});
    if (s_cand_overflow != overflow_before)
        overlay_loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                           "falling back to the interpreter. Raise CAND_CAP.",
                           OVERLAY_CAND_CAP, a.path, registered, (unsigned long long)(s_cand_overflow - overflow_before));
    else
        overlay_loader_log("loaded %s -> %d manifest candidates", a.path, registered);
    // No candidate refers to this library, so its flush slot is emptied before the handle is
    // closed; a pointer left there would lead into unloaded code.
    if (registered == 0) {
        g_library_flush[library] = nullptr;
        return a.refuse();
    }
    std::free(a.funcs);
    a.funcs = nullptr;
    bump_loader_generation();
    add_loaded_path(a.path);
    // Ownership of the handle moves from the admission to the table here, so refuse() must not be
    // called after this point.
    s_handles[library] = a.handle;
    ++g_library_count;
    return registered;
}

// The result is stored in the span as unsigned, so an alias (-1) appears there as 0xFFFFFFFF.
int admit_timed(const char *path, void *handle)
{
    const u64 start = host_span_begin();
    const int result = load_one_dll_impl(path, handle);
    host_span_end(kSpanAdmit, start, u32(result));
    return result;
}

// A tier hold is not part of this test. The callers look for it first, because a load blocked that
// way must also be counted.
bool loading_refused_now() { return s_load_freeze || psx_netplay_is_resimulating(); }

// ---- Region loader ----

u32 page_floor_for(u32 physical)
{
    if (physical < 0x10000u)
        return 0;
    if (physical < g_overlay_region_floor)
        return 16;
    return g_overlay_region_floor >> kPageShift;
}

bool page_dirty(u32 page)
{
    // One bit per page, 32 pages to a word: page 37 is bit 5 of word 1.
    return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1;
}

// Walks back over an unbroken run of dirty pages. From page 40, with 39 and 38 dirty, 37 clean and
// a floor of 16, the region starts at page 38. The page of the address itself is not tested.
u32 region_start_for(u32 physical)
{
    u32 page = physical >> kPageShift;
    const u32 floor = page_floor_for(physical);
    // The floor test comes first, so page - 1 cannot wrap below zero; the kPages test keeps the
    // bitmap read within RAM for addresses above it.
    while (page > floor && page - 1 < kPages && page_dirty(page - 1))
        --page;
    return page << kPageShift;
}

void note_checked_region(u32 start)
{
    for (int i = 0; i < s_checked_count; ++i)
        if (s_checked_regions[i] == start)
            return;
    if (s_checked_count < OVERLAY_MAX_CHECKED_REGIONS)
        s_checked_regions[s_checked_count++] = start;
}

// Drops libraries that failed, were suppressed for room or are already loaded. The retry loop in
// try_load_region_impl depends on this to move on to another library.
bool library_available(int ci)
{
    const CacheIndexEntry *e = overlay_cache_index_entry(ci);
    return e != nullptr && !e->load_failed && !e->suppressed && s_loaded_set.count(e->path) == 0;
}

// A lazy entry against live RAM: the stored page-generation sum spares the hash while nothing
// changed; otherwise the CRC and the delay-slot rule decide and the entry keeps the outcome.
bool lazy_entry_matches(LazyManifestEntry &e)
{
    if (!man_structurally_valid(&e.func))
        return false;
    u32 starts[MAN_MAX_RANGES];
    for (u32 r = 0; r < e.func.range_count; ++r)
        starts[r] = e.func.range_start[r] & kPhysMask;
    const u32 sum = ranges_pagegen_sum(starts, e.func.range_len, e.func.range_count);
    // State 0 means matched, 1 means not matched and 0xFF not yet tested, in which case the stored
    // sum says nothing. A mismatch is remembered as well as a match.
    if (e.state != 0xFF && sum == e.pagegen_sum)
        return e.state == 0;
    u32 crc = 0;
    const bool ok = ranges_live_crc(starts, e.func.range_len, e.func.range_count, &crc);
    // Updated only when the hash is really computed; an answer from the stored state leaves the
    // earlier value. 0 stands for ranges that could not be read.
    g_last_crc = ok ? crc : 0;
    e.state = ok && crc == e.func.crc && ranges_delay_slots_hashed(starts, e.func.range_len, e.func.range_count) ? 0 : 1;
    e.pagegen_sum = sum;
    return e.state == 0;
}

bool bundle_matches(int ci)
{
    const CacheIndexEntry *e = overlay_cache_index_entry(ci);
    // A library with 7 of its 8 functions indexed cannot count as a full match, because the eighth
    // would go untested.
    if (e == nullptr || e->function_count <= 0 || e->indexed_count != e->function_count)
        return false;
    for (int i = overlay_lazy_first_in_bundle(ci); i >= 0; i = overlay_lazy_manifest_entry(i)->next_in_bundle)
        if (!lazy_entry_matches(*overlay_lazy_manifest_entry_mut(i)))
            return false;
    return true;
}

// Whether library a is preferred to library b (-1 for none).
bool better_library(int a, int b)
{
    if (b < 0)
        return true;
    const CacheIndexEntry *ea = overlay_cache_index_entry(a);
    const CacheIndexEntry *eb = overlay_cache_index_entry(b);
    if (ea->flavour != eb->flavour)
        return ea->flavour > eb->flavour;
    if (ea->mtime != eb->mtime)
        return ea->mtime > eb->mtime;
    return std::strcmp(ea->path, eb->path) > 0;
}

// Two candidates gathered side by side: region is the best library indexed at this region start
// with a matching function at the address; bundle is the best one whose functions all match live
// RAM, wherever its region starts.
struct RegionChoice {
    int region = -1;
    int bundle = -1;
};

bool range_contains(const ManFunc &f, u32 physical)
{
    for (u32 r = 0; r < f.range_count; ++r) {
        const u32 start = f.range_start[r] & kPhysMask;
        // Subtracting after the lower-bound test avoids the overflow that start + length could
        // have. With start 0x1000 and length 0x20, 0x101F is inside and 0x1020 is not.
        if (physical >= start && physical - start < f.range_len[r])
            return true;
    }
    return false;
}

void consider(int lazy, u32 segment, u32 region_start, RegionChoice &choice)
{
    LazyManifestEntry &e = *overlay_lazy_manifest_entry_mut(lazy);
    if ((e.func.entry & kSegMask) != segment || !library_available(e.cache_index) || !lazy_entry_matches(e))
        return;
    const CacheIndexEntry *lib = overlay_cache_index_entry(e.cache_index);
    if ((lib->region & kPhysMask) == region_start && better_library(e.cache_index, choice.region))
        choice.region = e.cache_index;
    // The ranking is tested first because bundle_matches may have to hash each function of the
    // library.
    if (better_library(e.cache_index, choice.bundle) && bundle_matches(e.cache_index))
        choice.bundle = e.cache_index;
}

// First looks for functions that begin at the address, then, if no region library was found, for
// functions that merely cover it. A bundle found in the first pass is kept and can only be
// replaced by a better one.
RegionChoice find_region_library(u32 segment, u32 physical, u32 region_start)
{
    RegionChoice choice;
    for (int i = overlay_lazy_first_for_entry(physical); i >= 0; i = overlay_lazy_manifest_entry(i)->next_same_hash)
        if ((overlay_lazy_manifest_entry(i)->func.entry & kPhysMask) == physical)
            consider(i, segment, region_start, choice);
    if (choice.region >= 0 || physical >= kRamLimit)
        return choice;
    int next = -1;
    for (int link = overlay_lazy_page_first_link(physical >> kPageShift); link >= 0; link = next) {
        // Fills next before the body runs, and the loop step reads it. Functions beginning at the
        // address are left out below, since the first pass has handled them.
        const int lazy = overlay_lazy_page_link(link, &next);
        const LazyManifestEntry *e = overlay_lazy_manifest_entry(lazy);
        if ((e->func.entry & kPhysMask) != physical && range_contains(e->func, physical))
            consider(lazy, segment, region_start, choice);
    }
    return choice;
}

// A full match wins unless the region library has a strictly higher flavour: region 2 against
// bundle 1 gives the region library, 2 against 2 gives the bundle.
int chosen_library(const RegionChoice &choice)
{
    if (choice.bundle < 0)
        return choice.region;
    if (choice.region >= 0 &&
        overlay_cache_index_entry(choice.region)->flavour > overlay_cache_index_entry(choice.bundle)->flavour)
        return choice.region;
    return choice.bundle;
}

// ---- Publication ----

// Publication may be prepared off the emulation thread: the first caller works the root out.
std::mutex s_canon_root_mutex;

bool canonical_root()
{
    const std::lock_guard<std::mutex> lock(s_canon_root_mutex);
    if (s_canon_root[0] != '\0')
        return true;
    if (overlay_path_canonicalize(overlay_loader_cache_dir(), s_canon_root, sizeof s_canon_root))
        return true;
    overlay_loader_log("publication rejected: cache root %s does not canonicalize", overlay_loader_cache_dir());
    return false;
}

// The canonical path of a library that may be published: inside the cache and named as a cache file.
bool publishable_path(const char *path, char *out, size_t size)
{
    if (!canonical_root() || !overlay_path_canonicalize(path, out, size))
        return false;
    size_t root_len = std::strlen(s_canon_root);
    // Trailing separators are dropped so that the character after the prefix can be tested.
    // Without that test, "/cache2/x" would pass as lying inside "/cache".
    while (root_len > 1 && (s_canon_root[root_len - 1] == '/' || s_canon_root[root_len - 1] == '\\'))
        --root_len;
    if (std::strncmp(out, s_canon_root, root_len) != 0 || (out[root_len] != '/' && out[root_len] != '\\'))
        return false;
    const char *base = std::strrchr(out, '/');
    base = base != nullptr ? base + 1 : out;
    const size_t n = std::strlen(base);
    // Accepts names of exactly 20 or 29 characters with an underscore at index 8; the longer form
    // has room for one more eight-character field and needs a second underscore at index 17. The
    // length is tested before those positions are read.
    return psx_overlay_cache_name_parse(base, nullptr, nullptr) && (n == 20 || n == 29) && base[8] == '_' &&
           (n == 20 || base[17] == '_');
}

void drop(OverlayPublished *record)
{
    overlay_loader_discard_prepared(record);
}

// Exact-entry bits are shared with the lazy index, whose rebuild clears them.
void reset_exact_entry_bits()
{
    for (int c = 0; c < g_cand_count; ++c)
        overlay_exact_entry_set(g_cand[c].entry);
}

// The loader's messages are kept, not printed; what the start-up scan refused would otherwise go
// unseen, so it is said once here.
void say_start_scan_refusals(u64 abi_rejected_before)
{
    const char *stale = overlay_loader_stale_cache_msg();
    if (stale[0] != '\0')
        std::fprintf(stderr, "quillfern: overlay cache: %s\n", stale);
    const u64 rejected = overlay_loader_abi_rejected() - abi_rejected_before;
    if (rejected != 0)
        std::fprintf(stderr, "quillfern: overlay cache: %llu librar%s rejected by the ABI check; that code runs "
                     "interpreted\n", static_cast<unsigned long long>(rejected), rejected == 1 ? "y" : "ies");
}

} // namespace

namespace overlay {
u32 g_last_crc;
u32 recovered_region_start(u32 physical) { return region_start_for(physical); }
} // namespace overlay

extern "C" {

// Takes over the handle whatever the outcome: it is kept when candidates were registered and
// closed otherwise. A null handle means the library is opened during the checks.
int load_one_dll_impl(const char *path, void *handle)
{
    Admission a{path, handle};
    if (path == nullptr || path[0] == '\0')
        return a.refuse();
    return admit(a);
}

// Returns 1 once a library for the address has been loaded, else 0. The region is noted as checked
// even when no library fits, but not when loading is held, frozen or resimulating.
int try_load_region_impl(u32 segment, u32 physical)
{
    if (overlay_tier_held()) {
        overlay_tier_note_blocked_admission();
        return 0;
    }
    if (loading_refused_now())
        return 0;
    physical &= kPhysMask;
    const u32 region_start = region_start_for(physical);
    note_checked_region(region_start);
    // Each unsuccessful round marks one entry as failed, which takes it out of the next search, so
    // the index size is a sufficient bound.
    const int tries = overlay_cache_index_count();
    for (int attempt = 0; attempt < tries; ++attempt) {
        const int ci = chosen_library(find_region_library(segment & kSegMask, physical, region_start));
        if (ci < 0)
            return 0;
        CacheIndexEntry *e = overlay_cache_index_entry_mut(ci);
        if (library_available(ci) && e->function_count > 0) {
            s_last_file_found = true;
            if (admit_timed(e->path, nullptr) > 0)
                return 1;
        }
        // Also reached when admission returned -1: the alias added no candidates, so the search
        // goes on.
        e->load_failed = 1;
    }
    return 0;
}

// Loads without comparing the functions to live RAM first, and needs a fresh index. Partly indexed
// libraries are skipped. A failure is not marked in the entry, so the next rescan tries again;
// aliases are left out of both counts.
int load_bios_resident_shards(void)
{
    int libraries = 0;
    int candidates = 0;
    for (int ci = 0; ci < overlay_cache_index_count(); ++ci) {
        const CacheIndexEntry *e = overlay_cache_index_entry(ci);
        if (!e->bios_resident || e->function_count <= 0 || e->function_count != e->indexed_count || e->suppressed ||
            s_loaded_set.count(e->path) != 0)
            continue;
        const int n = admit_timed(e->path, nullptr);
        if (n > 0) {
            ++libraries;
            candidates += n;
        }
    }
    if (libraries > 0)
        overlay_loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
    return candidates;
}

// Only resolves the path and opens the library; manifest, exports and candidates wait for the
// commit. A non-null record must be given to commit or discard exactly once.
OverlayPublished *overlay_loader_prepare_published(const char *path)
{
    if (!g_active || path == nullptr || path[0] == '\0')
        return nullptr;
    char canonical[OVERLAY_CACHE_PATH_MAX + 1];
    if (!publishable_path(path, canonical, sizeof canonical))
        return nullptr;
    auto *record = static_cast<OverlayPublished *>(std::calloc(1, sizeof(OverlayPublished)));
    if (record == nullptr)
        return nullptr;
    std::snprintf(record->path, sizeof record->path, "%s", canonical);
    char err[512];
    record->handle = overlay_cache_library_open(s_canon_root, record->path, err, sizeof err);
    if (record->handle == nullptr) {
        std::free(record);
        return nullptr;
    }
    return record;
}

// Consumes the record on every path, so the caller must not touch it afterwards. The path is
// resolved again here, which turns away a file that no longer resolves inside the cache.
int overlay_loader_commit_published(OverlayPublished *record)
{
    if (record == nullptr)
        return 0;
    const u64 start = host_span_begin();
    int result = 0;
    char canonical[OVERLAY_CACHE_PATH_MAX + 1];
    if (overlay_tier_held()) {
        overlay_tier_note_blocked_admission();
        drop(record);
    } else if (loading_refused_now() || !g_active || record->path[0] == '\0' ||
               !publishable_path(record->path, canonical, sizeof canonical) || s_loaded_set.count(canonical) != 0) {
        drop(record);
    } else {
        result = admit_timed(canonical, record->handle);
        // Only the record is freed, because admission now owns the handle or has closed it; drop()
        // would close it a second time.
        std::free(record);
    }
    host_span_end(kSpanCommit, start, u32(result));
    return result;
}

void overlay_loader_discard_prepared(OverlayPublished *record)
{
    if (record == nullptr)
        return;
    if (record->handle != nullptr)
        psx_overlay_posix_library_close(record->handle);
    std::free(record);
}

void overlay_loader_rescan(void)
{
    if (!g_active)
        return;
    // Only counts the blocked attempt. The return follows from overlay_loader_load_frozen, which
    // reports a tier hold as frozen too.
    if (overlay_tier_held())
        overlay_tier_note_blocked_admission();
    if (overlay_loader_load_frozen() || psx_netplay_is_resimulating())
        return;
    const u64 start = host_span_begin();
    // The scan must come first: it rebuilds the index that the resident loader walks and clears
    // the exact-entry bits that the next call restores for candidates already registered.
    scan_cache_dir();
    reset_exact_entry_bits();
    load_bios_resident_shards();
    bump_loader_generation();
    // These regions were checked against the previous index, so they are forgotten.
    s_checked_count = 0;
    host_span_end(kSpanRescan, start, u32(overlay_cache_index_count()));
}

void overlay_loader_set_load_freeze(int on)
{
    // Lifting the freeze during a tier hold is counted, and the flag still changes, but loading
    // stays blocked until the hold ends.
    if (!on && overlay_tier_held())
        overlay_tier_note_blocked_flag_change();
    s_load_freeze = on != 0;
}

int overlay_loader_load_frozen(void) { return overlay_tier_held() || s_load_freeze; }

// Looks for a fully indexed library with this region and CRC whose functions all match live memory
// now. It hashes without the stored state of the lazy entries, and libraries that are loaded or
// suppressed count as well.
int overlay_loader_has_cached_crc(u32 region, u32 region_crc)
{
    for (int ci = 0; ci < overlay_cache_index_count(); ++ci) {
        const CacheIndexEntry *e = overlay_cache_index_entry(ci);
        if (!e->indexed || e->load_failed || e->region != region || e->region_crc != region_crc ||
            e->function_count <= 0 || e->function_count != e->indexed_count)
            continue;
        bool all = true;
        for (int i = overlay_lazy_first_in_bundle(ci); i >= 0 && all; i = overlay_lazy_manifest_entry(i)->next_in_bundle) {
            const ManFunc &f = overlay_lazy_manifest_entry(i)->func;
            u32 starts[MAN_MAX_RANGES];
            for (u32 r = 0; r < f.range_count; ++r)
                starts[r] = f.range_start[r] & kPhysMask;
            all = man_structurally_valid(&f) && ranges_match(starts, f.range_len, f.range_count, f.crc);
        }
        if (all)
            return 1;
    }
    return 0;
}

void overlay_loader_check_cache(u32, u32) {}

// The configuration must be set before the cache directory and game id are read back, and the scan
// must precede the resident loader.
void overlay_loader_init(const char *cache_dir, const char *game_id, u32 codegen_config_hash)
{
    set_perf_diag_from_env();
    reset_dispatch();
    overlay_loader_set_config(cache_dir, game_id, codegen_config_hash);
    s_canon_root[0] = '\0';
    ds_init(overlay_loader_cache_dir(), overlay_loader_game_id());
    (void)overlay_loader_callbacks();
    // Taken before the scan so that only refusals from this start are reported, not earlier ones.
    const u64 abi_rejected_before = overlay_loader_abi_rejected();
    scan_cache_dir();
    say_start_scan_refusals(abi_rejected_before);
    reset_exact_entry_bits();
    load_bios_resident_shards();
    read_dispatch_env();
    overlay_loader_read_irq_env();
    shadow_read_env();
    g_active = true;
}

int overlay_loader_active(void) { return g_active; }
int overlay_loader_candidate_count(void) { return g_cand_count; }
int overlay_loader_library_count(void) { return g_library_count; }
int overlay_loader_loaded_path_count(void) { return int(s_loaded_paths.size()); }
int overlay_loader_is_loaded_path(const char *path) { return path != nullptr && s_loaded_set.count(path) != 0; }
u64 overlay_loader_candidate_overflow(void) { return s_cand_overflow; }
u64 overlay_loader_pair_aliases(void) { return s_pair_aliases; }
int overlay_loader_capacity_dropped(void) { return s_capacity_dropped; }
int overlay_loader_last_file_found(void) { return s_last_file_found; }
int overlay_loader_checked_region_count(void) { return s_checked_count; }
u32 overlay_loader_checked_region(int index)
{
    // 0 is also a possible region start, so callers need the count to tell it from an index out of
    // range.
    return index >= 0 && index < s_checked_count ? s_checked_regions[index] : 0;
}
void overlay_loader_forget_checked_regions(void) { s_checked_count = 0; }
u32 overlay_loader_generation(void) { return g_loader_gen; }
u32 overlay_loader_range_generation(void) { return g_range_gen; }
int overlay_loader_range_index_overflowed(void) { return range_index_overflowed(); }

// Returns the loader to its initial state. The libraries are closed before the candidates are
// cleared, so no overlay code may run or be dispatched during this call.
void overlay_loader_reset_all(void)
{
    for (int i = 0; i < g_library_count; ++i) {
        if (s_handles[i] != nullptr)
            psx_overlay_posix_library_close(s_handles[i]);
        s_handles[i] = nullptr;
        g_library_flush[i] = nullptr;
    }
    g_library_count = 0;
    s_loaded_paths.clear();
    s_loaded_set.clear();
    s_pairs.clear();
    s_cand_overflow = 0;
    s_pair_aliases = 0;
    s_capacity_dropped = false;
    s_load_freeze = false;
    s_last_file_found = false;
    s_checked_count = 0;
    s_canon_root[0] = '\0';
    g_active = false;
    g_loader_gen = 1;
    g_last_crc = 0;
    reset_candidates();
    reset_dispatch();
    shadow_reset();
    fingerprint_reset();
    overlay_tier_reset();
    overlay_cache_index_reset();
    overlay_loader_reset_state();
    overlay_loader_reset_irq_checks();
}

} // extern "C"
