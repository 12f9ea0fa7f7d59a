// The overlay cache index, its scan with the ABI sweep, and the lazy manifest index.
#include "exec/overlay_cache_index.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "config/input_file.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "core/zero_fill.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_loader_state.h"

namespace {

// Lists the compiled libraries found on disk and, from their manifests, builds chains that lead
// from a guest address or a 4 KiB page to library functions. scan_cache_dir drives the work: each
// directory is listed into s_index, its ABI sweep drops mismatched libraries, and only then are
// manifests read, because lazy entries refer to libraries by their position in s_index. The tables
// have fixed sizes and link by integer index, so running out of room ends the indexing and raises
// a flag. The functions share this state without locks and rely on being called from one thread at
// a time.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
// These are bits 23 to 28, so for a physical address the test is nonzero exactly when the address
// is at or above kRamLimit.
constexpr u32 kIoBits = 0x1F800000u;
constexpr u32 kRamLimit = 0x800000u;
// 0x800000 >> 12 is 2048, which has to agree with LAZY_PAGES.
constexpr u32 kPageShift = 12;
constexpr u32 kHashBuckets = 65536;
// One bit for each aligned word below kRamLimit: 65536 words of 32 bits, each bit standing for 4
// bytes, cover 8 MiB.
constexpr u32 kExactWords = 65536;
constexpr size_t kResidentPrefix = 255;
constexpr u64 kSidecarCap = 64 * 1024;
const char kResidentMark[] = "quillfern bios resident shard v1";

struct Flavour {
    const char *name;
    u8 value;
};
// gcc comes first, so on an empty index its libraries are entered before those of tcc and take the
// room first if CACHE_IDX_CAP is reached.
constexpr Flavour kFlavours[] = {{"gcc", 2}, {"tcc", 1}};

CacheIndexEntry s_index[CACHE_IDX_CAP];
int s_index_count;
std::unordered_map<std::string, int> s_index_by_path;

LazyManifestEntry s_lazy[LAZY_MANIFEST_CAP];
int s_lazy_count;
int s_lazy_overflow;
// Chain ends are kept one above the entry they name: zero, the state of memory never touched,
// reads as "no entry", so the tables need no fill before the first scan and a clear hands their
// pages back.
int s_hash_head[kHashBuckets];
int s_hash_tail[kHashBuckets];
int s_bundle_head[CACHE_IDX_CAP];
int s_page_head[LAZY_PAGES];
int s_page_tail[LAZY_PAGES];

// Entry 0 is stored as 1, and an untouched slot reads as -1, the same end mark the next fields
// use.
int chain_end(const int *table, u32 slot) { return table[slot] - 1; }
void set_chain_end(int *table, u32 slot, int entry) { table[slot] = entry + 1; }

// One page's use of one lazy entry. An entry that spans several pages needs a link for each, so
// the chain cannot run through the entry itself; next is a position in s_links.
struct PageLink {
    int entry;
    int next;
};
PageLink s_links[LAZY_PAGE_LINK_CAP];
u32 s_link_count;
u32 s_exact_entry[kExactWords];

// The low 16 bits of a product depend only on the low 16 bits of its factors, so the segment bits
// never change the bucket: 0x00010040 and 0x80010040 share one. Lookup across segments relies on
// this. Addresses 64 KiB apart collide as well, so every hit must be compared in full.
u32 entry_bucket(u32 entry) { return (entry * 0x9E3779B1u) & 0xFFFFu; }

void set_index_path(int i, const char *path)
{
    std::snprintf(s_index[i].path, sizeof s_index[i].path, "%s", path);
    // The key is taken from the stored copy, so that remove_index_entry can later erase it by the
    // entry's own path.
    s_index_by_path[s_index[i].path] = i;
}

// The last entry takes the place of a removed one.
void remove_index_entry(int i)
{
    // The erase has to come before the copy below, which overwrites this path.
    s_index_by_path.erase(s_index[i].path);
    const int last = s_index_count - 1;
    if (i != last) {
        // With three entries, removing entry 0 moves entry 2 into slot 0 and leaves a count of 2.
        // Any position kept elsewhere is then out of date, which is why the lazy index is rebuilt
        // after the sweeps.
        s_index[i] = s_index[last];
        s_index_by_path[s_index[i].path] = i;
    }
    s_index_count = last;
}

struct AddContext {
    u8 flavour;
};

// Scan callback: 0 carries on with the next file, 1 ends the listing of this directory.
int add_posix_cache_file(const CacheFileInfo *info, void *context)
{
    // A path already known from an earlier scan keeps its entry unchanged, including the marks the
    // loader has set on it.
    if (s_index_by_path.count(info->path) != 0)
        return 0;
    if (s_index_count >= CACHE_IDX_CAP) {
        overlay_loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED \xE2\x80\x94 their regions "
                           "will run interpreted. Raise CACHE_IDX_CAP.",
                           CACHE_IDX_CAP, info->path);
        return 1;
    }
    CacheIndexEntry &e = s_index[s_index_count];
    std::memset(&e, 0, sizeof e);
    e.region = info->region;
    e.region_crc = info->region_crc;
    e.segment = cache_seg_from_path(info->path);
    e.mtime = u64(info->mtime);
    e.flavour = static_cast<const AddContext *>(context)->flavour;
    e.bios_resident = u8(cache_path_is_bios_resident(info->path));
    e.loaded_check_count = -1;
    set_index_path(s_index_count, info->path);
    ++s_index_count;
    return 0;
}

// One file of the ABI sweep: true when it stays in the index.
bool posix_abi_sweep_file(const CacheFileInfo *info)
{
    char err[256];
    void *handle = overlay_cache_library_open(overlay_loader_cache_dir(), info->path, err, sizeof err);
    if (handle == nullptr) {
        overlay_loader_log("ABI preflight rejecting unloadable %s: %s", info->path, err);
        return false;
    }
    const auto abi = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(handle, "overlay_abi"));
    // The call runs code inside the library, so it must happen before the close. A library without
    // the export is treated as reporting 0.
    const u32 value = abi != nullptr ? abi() : 0;
    psx_overlay_posix_library_close(handle);
    if (value == PSX_OVERLAY_ABI_TAG)
        return true;
    overlay_loader_log("ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname deletion: %s",
                       PSX_OVERLAY_ABI_TAG, value, PSX_OVERLAY_ABI_TAG, info->path);
    overlay_loader_count_abi_rejection();
    overlay_loader_keep_stale_cache_msg();
    return false;
}

struct SweepContext {
    int rejected = 0;
    int kept = 0;
};

// Returns 0 in every case, so a rejected file does not stop the others from being checked.
int sweep_one(const CacheFileInfo *info, void *context)
{
    auto *sweep = static_cast<SweepContext *>(context);
    if (posix_abi_sweep_file(info)) {
        ++sweep->kept;
        return 0;
    }
    ++sweep->rejected;
    const int i = overlay_cache_index_find(info->path);
    // The file may be absent from the index, for example when the index was already full as it was
    // listed.
    if (i >= 0)
        remove_index_entry(i);
    return 0;
}

void abi_preflight_sweep(const char *dir)
{
    char marker[OVERLAY_CACHE_PATH_MAX + 32];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, PSX_OVERLAY_ABI_TAG);
    struct stat st;
    // The marker's name holds the ABI tag, so a build with another tag looks for another marker
    // and sweeps again. When it exists, no library in this directory is opened here.
    if (::stat(marker, &st) == 0)
        return;
    SweepContext sweep;
    psx_overlay_posix_scan_cache_dir(dir, sweep_one, &sweep);
    if (sweep.rejected > 0) {
        overlay_loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", sweep.rejected, sweep.kept, dir);
        // No marker is written after a rejection: the rejected files stay on disk and the next
        // scan lists them again, so the sweep has to run again to drop them.
        return;
    }
    // Exclusive creation leaves an existing marker alone. If it cannot be created, the only result
    // is another sweep next time.
    if (std::FILE *f = std::fopen(marker, "wx"))
        std::fclose(f);
}

// A change in any of these four values gives another directory name, so libraries built under the
// old values are not listed at all.
std::string tag_name()
{
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", PSX_OVERLAY_CODEGEN_VER, PSX_OVERLAY_CODEGEN_HASH,
                  overlay_loader_config_hash(), PSX_OVERLAY_COMPILER_FLAVOUR);
    return tag;
}

std::string arch_dir(const Flavour &flavour)
{
    return std::string(overlay_loader_cache_dir()) + "/" + overlay_loader_game_id() + "/" + flavour.name + "/" +
           PSX_OVERLAY_ARCH_ABI;
}

void scan_one_dir(const std::string &dir, const Flavour &flavour)
{
    AddContext add{flavour.value};
    psx_overlay_posix_scan_cache_dir(dir.c_str(), add_posix_cache_file, &add);
    // The sweep removes entries from the index, so it has to follow the listing that adds them.
    abi_preflight_sweep(dir.c_str());
}

void scan_tier_cache_dirs(const Flavour &flavour)
{
    // Listing does not descend into subdirectories, so the two segment folders are scanned by
    // name. A missing folder counts as empty.
    const std::string tag_dir = arch_dir(flavour) + "/" + tag_name();
    scan_one_dir(tag_dir, flavour);
    scan_one_dir(tag_dir + "/seg-kuseg", flavour);
    scan_one_dir(tag_dir + "/seg-kseg1", flavour);
}

void warn_on_cgtag_mismatch(const Flavour &flavour)
{
    const std::string arch = arch_dir(flavour);
    const std::string own = tag_name();
    char other[256];
    if (!psx_overlay_posix_find_other_cache_tag(arch.c_str(), own.c_str(), other, sizeof other))
        return;
    overlay_loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                       "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                       "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --davorailer/--runtime-include "
                       "to match THIS build's framework.",
                       arch.c_str(), own.c_str(), arch.c_str(), other);
    overlay_loader_keep_stale_cache_msg();
}

void print_inventory()
{
    const char *v = std::getenv("PSX_OVERLAY_CACHE_INVENTORY");
    // Any value that does not start with "0" turns the listing on.
    if (v == nullptr || v[0] == '0')
        return;
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_index_count,
                 PSX_OVERLAY_ARCH_ABI);
    for (int i = 0; i < s_index_count; ++i) {
        const char *slash = std::strrchr(s_index[i].path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash != nullptr ? slash + 1 : s_index[i].path,
                     s_index[i].region, s_index[i].function_count, s_index[i].bios_resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

void clear_lazy_index()
{
    psx_zero_fill(s_exact_entry, sizeof s_exact_entry);
    // Resetting the counts is enough for s_lazy and s_links, whose slots are written in full when
    // taken again. The head and tail tables are read by slot with no count to guard them, so they
    // must be zeroed.
    s_lazy_count = 0;
    s_lazy_overflow = 0;
    s_link_count = 0;
    psx_zero_fill(s_hash_head, sizeof s_hash_head);
    psx_zero_fill(s_hash_tail, sizeof s_hash_tail);
    psx_zero_fill(s_bundle_head, sizeof s_bundle_head);
    psx_zero_fill(s_page_head, sizeof s_page_head);
    psx_zero_fill(s_page_tail, sizeof s_page_tail);
}

bool range_fits_ram(u32 start, u32 length)
{
    // The 64-bit sum cannot wrap for a huge length. With 2 MiB of RAM, start 0x801FF000 and length
    // 0x1000 end exactly at 0x200000 and fit; one byte more does not.
    return (start & kIoBits) == 0 && length != 0 && u64(start & kPhysMask) + length <= g_psx_ram_size;
}

// Links a lazy entry once to every page a range covers; false when the links ran out.
bool link_pages(int lazy, u32 start, u32 length)
{
    const u32 phys = start & kPhysMask;
    // A range outside the page table has nothing to link and is no failure; false is kept for
    // running out of links.
    if (phys >= kRamLimit)
        return true;
    u32 first = phys >> kPageShift;
    // The last byte decides the last page: start 0x1FF0 with length 0x20 ends at 0x200F and covers
    // pages 1 and 2, while start 0x1000 with length 0x1000 stays on page 1. A zero length still
    // links the start page.
    u64 last = (u64(phys) + (length != 0 ? length - 1 : 0)) >> kPageShift;
    if (last > LAZY_PAGES - 1)
        last = LAZY_PAGES - 1;
    for (u32 page = first; page <= last; ++page) {
        if (s_link_count >= LAZY_PAGE_LINK_CAP)
            return false;
        const int link = int(s_link_count++);
        s_links[link] = {lazy, -1};
        // Appending at the tail keeps a page's links in indexing order without walking the chain.
        // Two ranges of one function on the same page give two links, so a reader can meet the
        // same entry twice.
        if (chain_end(s_page_tail, page) >= 0)
            s_links[chain_end(s_page_tail, page)].next = link;
        else
            set_chain_end(s_page_head, page, link);
        set_chain_end(s_page_tail, page, link);
    }
    return true;
}

// Enters one function of library ci; false when the index overflowed.
bool index_function(int ci, const ManFunc &f)
{
    // Marked before the room check, so the function that finds the table full still has its bit
    // set.
    overlay_exact_entry_set(f.entry);
    if (s_lazy_count >= LAZY_MANIFEST_CAP)
        return false;
    const int lazy = s_lazy_count++;
    LazyManifestEntry &e = s_lazy[lazy];
    e.cache_index = ci;
    e.func = f;
    e.pagegen_sum = 0;
    e.state = 0xFF;
    const u32 bucket = entry_bucket(f.entry);
    // New entries go to the front, so a lookup by address meets the function indexed last first.
    // The bundle chain below is built the same way.
    e.next_same_hash = chain_end(s_hash_head, bucket);
    set_chain_end(s_hash_head, bucket, lazy);
    if (chain_end(s_hash_tail, bucket) < 0)
        set_chain_end(s_hash_tail, bucket, lazy);
    e.next_in_bundle = chain_end(s_bundle_head, u32(ci));
    set_chain_end(s_bundle_head, u32(ci), lazy);
    ++s_index[ci].indexed_count;
    // All ranges are watched before any page is linked, so running out of links in the next loop
    // cannot leave some of this function's ranges unwatched.
    for (u32 r = 0; r < f.range_count; ++r)
        if (range_fits_ram(f.range_start[r], f.range_len[r]))
            overlay_watch_set_range(f.range_start[r], f.range_len[r]);
    for (u32 r = 0; r < f.range_count; ++r)
        if (!link_pages(lazy, f.range_start[r], f.range_len[r]))
            return false;
    return true;
}

// Reads and enters one library's manifest; false when the index overflowed.
bool index_library(int ci)
{
    CacheIndexEntry &entry = s_index[ci];
    // Cleared first, so that a library whose manifest turns out unusable does not keep figures
    // from an earlier rebuild.
    entry.function_count = 0;
    entry.indexed_count = 0;
    entry.indexed = 0;
    char manifest[OVERLAY_CACHE_PATH_MAX + 8];
    // Containment resolves the path, so a manifest that does not exist is also skipped here. Like
    // the other unusable cases it returns true, and the rebuild goes on to the next library.
    if (!manifest_path_for_library(entry.path, manifest, sizeof manifest) ||
        !overlay_cache_path_contained(overlay_loader_cache_dir(), manifest, nullptr, 0))
        return true;
    int count = 0;
    u32 segment = 0;
    ManFunc *funcs = parse_manifest(manifest, &count, nullptr, nullptr, nullptr, &segment);
    if (funcs == nullptr)
        return true;
    // The entry's segment comes from its directory name. Indexing a manifest that disagrees would
    // file its functions under a library meant for another segment.
    if (segment != entry.segment) {
        overlay_loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", manifest,
                           segment, entry.segment);
        std::free(funcs);
        return true;
    }
    entry.indexed = 1;
    // Counts every function parsed; indexed_count grows only for those that are present, have
    // ranges and got a lazy slot.
    entry.function_count = count;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i)
        if (funcs[i].present && funcs[i].range_count > 0)
            ok = index_function(ci, funcs[i]);
    std::free(funcs);
    return ok;
}

} // namespace

extern "C" {

u32 cache_seg_from_path(const char *path)
{
    if (path == nullptr)
        return 0x80000000u;
    const char *end = std::strrchr(path, '/');
    if (end == nullptr)
        return 0x80000000u;
    // Walks back from the last slash to the start of the parent's name. For "/c/seg-kuseg/x.so"
    // the name found is the nine characters "seg-kuseg"; a library directly in the tag folder gets
    // the default.
    const char *begin = end;
    while (begin > path && begin[-1] != '/')
        --begin;
    const size_t length = size_t(end - begin);
    if (length == 9 && strncasecmp(begin, "seg-kuseg", 9) == 0)
        return 0x00000000u;
    if (length == 9 && strncasecmp(begin, "seg-kseg1", 9) == 0)
        return 0xA0000000u;
    return 0x80000000u;
}

int cache_path_is_bios_resident(const char *path)
{
    if (path == nullptr)
        return 0;
    std::string sidecar = path;
    // The length is tested first because size() - 3 would wrap on a shorter path.
    if (sidecar.size() < 3 || sidecar.compare(sidecar.size() - 3, 3, ".so") != 0)
        return 0;
    sidecar.replace(sidecar.size() - 3, 3, ".resident");
    std::string head;
    if (!psx::read_input_file_prefix(sidecar, kSidecarCap, kResidentPrefix, head))
        return 0;
    // The mark may stand anywhere in the prefix read, not only at its start.
    return head.find(kResidentMark) != std::string::npos;
}

void scan_cache_dir(void)
{
    for (const Flavour &flavour : kFlavours)
        scan_tier_cache_dirs(flavour);
    // Libraries kept from an earlier scan return early from add_posix_cache_file, so this pass is
    // what picks up a sidecar that has appeared or gone since.
    for (int i = 0; i < s_index_count; ++i)
        s_index[i].bios_resident = u8(cache_path_is_bios_resident(s_index[i].path));
    rebuild_lazy_manifest_index();
    // Reached when nothing was found or the sweep rejected everything; only then is another tag's
    // folder worth reporting.
    if (s_index_count == 0)
        for (const Flavour &flavour : kFlavours)
            warn_on_cgtag_mismatch(flavour);
    print_inventory();
}

void rebuild_lazy_manifest_index(void)
{
    clear_lazy_index();
    for (int ci = 0; ci < s_index_count; ++ci) {
        if (!index_library(ci)) {
            // What was entered before the overflow stays usable, but from here on a failed lookup
            // no longer proves that no library holds the address.
            s_lazy_overflow = 1;
            break;
        }
    }
}

int overlay_cache_index_count(void) { return s_index_count; }

const CacheIndexEntry *overlay_cache_index_entry(int index)
{
    return index >= 0 && index < s_index_count ? &s_index[index] : nullptr;
}

// The pointer names a slot, not a library: a later sweep may move another library into it, so it
// should not be held across a scan.
CacheIndexEntry *overlay_cache_index_entry_mut(int index)
{
    return index >= 0 && index < s_index_count ? &s_index[index] : nullptr;
}

LazyManifestEntry *overlay_lazy_manifest_entry_mut(int index)
{
    return index >= 0 && index < s_lazy_count ? &s_lazy[index] : nullptr;
}

int overlay_cache_index_find(const char *path)
{
    const auto it = path != nullptr ? s_index_by_path.find(path) : s_index_by_path.end();
    return it != s_index_by_path.end() ? it->second : -1;
}

int overlay_lazy_manifest_count(void) { return s_lazy_count; }
int overlay_lazy_manifest_overflow(void) { return s_lazy_overflow; }
u32 overlay_lazy_page_link_count(void) { return s_link_count; }

const LazyManifestEntry *overlay_lazy_manifest_entry(int index)
{
    return index >= 0 && index < s_lazy_count ? &s_lazy[index] : nullptr;
}

int overlay_lazy_first_for_entry(u32 entry)
{
    // The bucket mixes unrelated addresses, so a caller that follows next_same_hash from the
    // result has to repeat this comparison.
    for (int i = chain_end(s_hash_head, entry_bucket(entry)); i >= 0; i = s_lazy[i].next_same_hash)
        if ((s_lazy[i].func.entry & kPhysMask) == (entry & kPhysMask))
            return i;
    return -1;
}

int overlay_lazy_first_in_bundle(int cache_index)
{
    return cache_index >= 0 && cache_index < s_index_count ? chain_end(s_bundle_head, u32(cache_index)) : -1;
}

int overlay_lazy_page_first_link(u32 page) { return page < LAZY_PAGES ? chain_end(s_page_head, page) : -1; }

int overlay_lazy_page_link(int link, int *next_link)
{
    // For an invalid link next_link is left untouched, so a loop must stop on the -1 result.
    if (link < 0 || u32(link) >= s_link_count)
        return -1;
    if (next_link != nullptr)
        *next_link = s_links[link].next;
    return s_links[link].entry;
}

void overlay_exact_entry_set(u32 entry)
{
    const u32 phys = entry & kPhysMask;
    if (phys % 4 != 0 || phys >= kRamLimit)
        return;
    // Entry 0x80010084 has physical address 0x10084, which selects word 0x201 and bit 1.
    s_exact_entry[(phys >> 7) & (kExactWords - 1)] |= 1u << ((phys >> 2) & 31);
}

int overlay_exact_entry_test(u32 entry)
{
    const u32 phys = entry & kPhysMask;
    // Misaligned or out-of-range addresses can never have been set. Without this test, 0x10086
    // would read the bit of 0x10084.
    if (phys % 4 != 0 || phys >= kRamLimit)
        return 0;
    return (s_exact_entry[(phys >> 7) & (kExactWords - 1)] >> ((phys >> 2) & 31)) & 1;
}

void overlay_cache_index_reset(void)
{
    // The slots themselves need no wiping, since add_posix_cache_file zeroes each one before
    // filling it.
    s_index_count = 0;
    s_index_by_path.clear();
    clear_lazy_index();
}

} // extern "C"
