// Admission of compiled overlay libraries: the pair checks, duplicate pairs, the capacity limit,
// rejected manifests, the region loader's fallback to the next library, libraries loaded only
// once, and handles closed on every refusal.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "overlay_loader_fixture.h"

namespace {

using namespace overlaytest;
namespace fs = std::filesystem;

// Each test places shared objects with their manifests in a cache folder, starts the loader and
// then tries to get the code admitted. There are several ways in: a direct load of one path, a
// load by guest address, a publication that is prepared and then committed, and a preload at
// start-up. Results are read from the return value, the last message, the candidate, library and
// path counts, and whether the shared object is still open. Files are normally placed before
// start_loader(), because the start-up scan builds the index that the load by address chooses
// from.
const char kHosted[] = "# quillfern overlay provenance hosted-v1\n";

class Admission : public LoaderTest {};

TEST_F(Admission, PairIdentifierOtherThanTheManifestsIsRefusedAndTheFileStays)
{
    const std::string lib = place(OVERLAY_NATIVE_PAIR6_SO, gcc("80100000_00000001.so"), {routine(kChecksum)}, "P 5\n");
    start_loader();
    // A direct load returns the number of functions registered, 0 for a refusal and -1 for a
    // duplicate pair.
    EXPECT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "DLL/manifest pair mismatch in " + lib + " -- rejecting without deleting (publication may be in progress)");
    // Library and manifest are two files, so a mismatch may only mean that one of them has not
    // been replaced yet. Deleting the library here could destroy half of a good publication.
    EXPECT_TRUE(fs::exists(lib));
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    EXPECT_FALSE(is_open(lib));
}

TEST_F(Admission, IdenticalPairIsADuplicateThatRegistersNothing)
{
    // The manifest head carries both the pair identifier and the provenance line, and both must
    // agree for two pairs to count as the same.
    const std::string head = std::string("P 5\n") + kHosted;
    const std::string first = place(OVERLAY_NATIVE_PAIR5_SO, gcc("80100000_00000001.so"), {routine(kChecksum)}, head);
    const std::string second = place(OVERLAY_NATIVE_PAIR5_SO, gcc("80100000_00000002.so"), {routine(kChecksum)}, head);
    start_loader();
    const u32 generation = overlay_loader_generation();
    EXPECT_EQ(load_one_dll_impl(first.c_str(), nullptr), 1);
    EXPECT_EQ(load_one_dll_impl(second.c_str(), nullptr), -1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "validated duplicate overlay pair in " + second + " -- reusing canonical candidate bundle");
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
    EXPECT_EQ(overlay_loader_library_count(), 1);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    // The duplicate's path is recorded as loaded although it adds no library: two paths, one
    // library, one candidate. Its handle is closed because the first library's code serves both.
    EXPECT_EQ(overlay_loader_loaded_path_count(), 2);
    // The two loads together move the generation on by two, so the duplicate counts as a change
    // too even though it registers no function.
    EXPECT_EQ(overlay_loader_generation(), generation + 2);
    EXPECT_FALSE(is_open(second));

    // Another provenance is not the same pair.
    const std::string orphan = place(OVERLAY_NATIVE_PAIR5_SO, gcc("80100000_00000003.so"), {routine(kChecksum)},
                                     "P 5\n# quillfern overlay provenance orphan-v1\n");
    // Same library and same identifier, but a different provenance line: it is registered on its
    // own and the alias count stays at 1.
    EXPECT_EQ(load_one_dll_impl(orphan.c_str(), nullptr), 1);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
}

// 8,190 functions of 4 bytes at 0x80200000 (the many-export library's entries).
std::vector<Function> many_functions(int n)
{
    std::vector<Function> functions;
    for (int i = 0; i < n; ++i) {
        // Entries lie 4 bytes apart and each range is 4 bytes long, so neighbours touch without
        // overlapping; for example, i = 9 gives 0x80200024.
        const u32 entry = 0x80200000u + 4u * u32(i);
        functions.push_back(Function{entry, {{entry, 4}}, 0xFFFFFFFFu});
    }
    return functions;
}

TEST_F(Admission, ShortOfCandidateSlotsALibraryIsSuppressedThenRefusedSilently)
{
    const std::vector<Function> full = many_functions(8190);
    std::vector<std::string> fillers;
    // Four libraries of 8,190 functions take 32,760 of the 32,768 slots and leave 8, just too few
    // for the library of ten.
    for (int i = 0; i < 4; ++i)
        fillers.push_back(place(OVERLAY_MANY_SO, gcc("80200000_0000000" + std::to_string(i) + ".so"), full));
    // The shared object is the same as the fillers', but its manifest lists only ten functions,
    // and the capacity check goes by the manifest.
    const std::string ten = place(OVERLAY_MANY_SO, tcc("80200000_000000AA.so"), many_functions(10));
    start_loader();
    for (const std::string &lib : fillers)
        ASSERT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 8190);
    ASSERT_EQ(overlay_loader_candidate_count(), 32760);

    EXPECT_EQ(load_one_dll_impl(ten.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + ten +
                  " (10 manifest candidates, 8 slots remain); native coverage is falling back to the interpreter");
    // The overflow grows by all 10 candidates and not by the 2 that do not fit, because a library
    // is taken whole or not at all.
    EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
    // The refusal is remembered in the cache index entry, which is what lets the second attempt
    // below stop early.
    EXPECT_EQ(overlay_cache_index_entry(overlay_cache_index_find(ten.c_str()))->suppressed, 1);
    EXPECT_FALSE(overlay_loader_capacity_dropped());
    EXPECT_FALSE(is_open(ten));

    // Plants a known message so that silence can be tested: if the second attempt logged anything,
    // this text would be replaced. The overflow count must not grow again either.
    overlay_loader_log("before the second attempt");
    EXPECT_EQ(load_one_dll_impl(ten.c_str(), nullptr), 0);
    EXPECT_STREQ(overlay_loader_last_msg(), "before the second attempt");
    EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
    EXPECT_EQ(overlay_loader_candidate_count(), 32760);
}

TEST_F(Admission, FunctionWithSeventeenRangesRejectsItsLibrary)
{
    Function f{kChecksum, {}};
    // Seventeen adjacent ranges of 4 bytes, one more than a function may have. The other function
    // in the manifest is valid, yet it is not registered either, because one bad entry spoils the
    // whole manifest.
    for (u32 i = 0; i < 17; ++i)
        f.ranges.push_back({kChecksum + 4 * i, 4});
    const std::string lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kSelfMod), f});
    start_loader();
    EXPECT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 0);
    // Dropping the last 3 characters removes ".so", so the message names the manifest that sits
    // beside the library.
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "no/empty manifest " + lib.substr(0, lib.size() - 3) + ".ranges \xE2\x80\x94 DLL left to interpreter");
    EXPECT_EQ(overlay_loader_candidate_count(), 0);

    // Sixteen are allowed.
    f.ranges.pop_back();
    const std::string ok = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000002.so"), {routine(kSelfMod), f});
    // With the seventeenth range removed, both functions are registered, which places the limit
    // exactly between 16 and 17.
    EXPECT_EQ(load_one_dll_impl(ok.c_str(), nullptr), 2);
}

TEST_F(Admission, RegionLoadFallsBackToTheSecondBestWhenTheBestFailsToOpen)
{
    const std::string best = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kChecksum)});
    const std::string second = place(OVERLAY_NATIVE_NOPAIR_SO, tcc("80100000_00000001.so"), {routine(kChecksum)});
    start_loader();
    // The best library is damaged after the scan accepted it.
    std::ofstream(best, std::ios::binary | std::ios::trunc) << "not a shared object";

    // The arguments are the segment base and the physical address. The mask 0x1FFFFFFF drops the
    // top three bits, so 0x80100000 would become 0x00100000.
    EXPECT_EQ(try_load_region_impl(0x80000000u, kChecksum & 0x1FFFFFFFu), 1);
    // The failure is recorded on the index entry of the damaged library alone, and the result is
    // still 1 because the next library takes its place.
    EXPECT_EQ(overlay_cache_index_entry(overlay_cache_index_find(best.c_str()))->load_failed, 1);
    EXPECT_TRUE(overlay_loader_is_loaded_path(second.c_str()));
    EXPECT_FALSE(overlay_loader_is_loaded_path(best.c_str()));
    EXPECT_TRUE(overlay_loader_last_file_found());
    EXPECT_EQ(overlay_loader_checked_region_count(), 1);
    // The region is remembered by its physical base, without the segment bits.
    EXPECT_EQ(overlay_loader_checked_region(0), 0x00100000u);
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
}

TEST_F(Admission, RegionLoadPrefersTheHigherFlavourAndSkipsCodeThatDoesNotMatch)
{
    const std::string gcc_lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kChecksum)});
    const std::string tcc_lib = place(OVERLAY_NATIVE_NOPAIR_SO, tcc("80100000_00000001.so"), {routine(kChecksum)});
    Function wrong = routine(kSelfMod);
    // The manifest now claims a checksum that the code in memory does not have, so the load by
    // address must return 0 and leave the library unopened.
    wrong.crc = 0x12345678u;
    const std::string stale = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100100_00000001.so"), {wrong});
    start_loader();
    EXPECT_EQ(try_load_region_impl(0x80000000u, kSelfMod & 0x1FFFFFFFu), 0);
    EXPECT_FALSE(overlay_loader_is_loaded_path(stale.c_str()));
    // Both flavours match the code here; the gcc build wins and the tcc build is not opened as
    // well.
    EXPECT_EQ(try_load_region_impl(0x80000000u, kChecksum & 0x1FFFFFFFu), 1);
    EXPECT_TRUE(overlay_loader_is_loaded_path(gcc_lib.c_str()));
    EXPECT_FALSE(overlay_loader_is_loaded_path(tcc_lib.c_str()));
    // Another segment is not this library's.
    EXPECT_EQ(try_load_region_impl(0xA0000000u, kChecksum & 0x1FFFFFFFu), 0);
}

TEST_F(Admission, ALoadedLibraryIsNeverLoadedAgain)
{
    const std::string lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kChecksum)});
    start_loader();
    ASSERT_EQ(try_load_region_impl(0x80000000u, kChecksum & 0x1FFFFFFFu), 1);
    // Reads a counter inside the library itself. The pointer stays usable only while the library
    // remains mapped, and it shows a second initialisation even if the loader's own counts look
    // right.
    auto *init_calls = symbol_of<int>(lib, "test_init_calls");
    ASSERT_NE(init_calls, nullptr);
    EXPECT_EQ(*init_calls, 1);

    // Three ways of loading the same file again follow: by address, by rescan and by publication.
    // Each must leave the candidate, library and initialisation counts at 1.
    EXPECT_EQ(try_load_region_impl(0x80000000u, kChecksum & 0x1FFFFFFFu), 0);
    overlay_loader_rescan();
    // Preparing an already loaded library still yields a record; it is the commit that recognises
    // the path and returns 0.
    OverlayPublished *record = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(record), 0);
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
    EXPECT_EQ(overlay_loader_library_count(), 1);
    EXPECT_EQ(*init_calls, 1);
}

TEST_F(Admission, PublicationAdmitsOnlyCacheNamesInsideTheCache)
{
    const std::string lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kChecksum)});
    // The name lacks the address and checksum form of cache names, so it is refused although the
    // file lies in the right folder.
    const std::string odd = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("checksum.so"), {routine(kChecksum)});
    EXPECT_EQ(overlay_loader_prepare_published(lib.c_str()), nullptr); // not started yet
    start_loader();
    EXPECT_EQ(overlay_loader_prepare_published(odd.c_str()), nullptr);
    // A valid library that lies outside the cache folder is refused as well.
    EXPECT_EQ(overlay_loader_prepare_published(OVERLAY_NATIVE_NOPAIR_SO), nullptr);
    OverlayPublished *frozen = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(frozen, nullptr);
    // The freeze is set between preparing and committing, so the commit itself has to check it.
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_commit_published(frozen), 0);
    overlay_loader_set_load_freeze(0);
    // A commit refused by the freeze must still close what the preparation opened. A fresh record
    // is then prepared for the second try, and that one succeeds, so the refusal did not block the
    // path.
    EXPECT_FALSE(is_open(lib));
    OverlayPublished *record = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(record), 1);
    EXPECT_EQ(overlay_loader_candidate_count(), 1);
}

TEST_F(Admission, PublicationPreparedOnAnotherThreadIsAdmittedOnThisOne)
{
    const std::string a = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kChecksum)});
    const std::string b = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100100_00000001.so"), {routine(kSelfMod)});
    start_loader();
    // Each thread writes only its own element, and both are joined before the elements are read,
    // so the array needs no lock. Commits then run one after the other on this thread, where the
    // candidates are registered.
    OverlayPublished *records[2] = {};
    std::thread first([&] { records[0] = overlay_loader_prepare_published(a.c_str()); });
    std::thread second([&] { records[1] = overlay_loader_prepare_published(b.c_str()); });
    first.join();
    second.join();
    ASSERT_NE(records[0], nullptr);
    ASSERT_NE(records[1], nullptr);
    EXPECT_EQ(overlay_loader_commit_published(records[0]), 1);
    EXPECT_EQ(overlay_loader_commit_published(records[1]), 1);
    EXPECT_EQ(overlay_loader_candidate_count(), 2);
}

struct Refusal {
    const char *name;
    const char *so;
    std::vector<Function> functions;
    std::string head;
    std::string message; // after the path: the full message is prefix + path + suffix
    std::string prefix;
};

TEST_F(Admission, EveryRefusalClosesTheHandleAndSaysWhy)
{
    // A function that the manifest lists but the library does not export. One such entry must
    // reject the whole library, including the routine that does exist.
    const Function missing{0x80100400u, {{0x80100400u, 4}}, 0x1u};
    // The pair check is tried in three forms: different identifiers, an identifier missing from
    // the manifest, and one missing from the library. In the ABI case 0x24 is 36, the tag of that
    // library, and 0x25 is 37, the loader's own tag.
    const Refusal cases[] = {
        {"pair", OVERLAY_NATIVE_PAIR6_SO, {routine(kChecksum)}, "P 5\n",
         " -- rejecting without deleting (publication may be in progress)", "DLL/manifest pair mismatch in "},
        {"no pair in manifest", OVERLAY_NATIVE_PAIR5_SO, {routine(kChecksum)}, "",
         " -- rejecting without deleting (publication may be in progress)", "DLL/manifest pair mismatch in "},
        {"pair not exported", OVERLAY_NATIVE_NOPAIR_SO, {routine(kChecksum)}, "P 5\n",
         " -- rejecting without deleting (publication may be in progress)", "DLL/manifest pair mismatch in "},
        {"init", OVERLAY_NATIVE_NO_INIT_SO, {routine(kChecksum)}, "", "", "no overlay_init in "},
        {"flush", OVERLAY_NATIVE_NO_FLUSH_SO, {routine(kChecksum)}, "", "", "no ABI-v11 cycle flush export in "},
        {"export", OVERLAY_NATIVE_NOPAIR_SO, {routine(kChecksum), missing}, "",
         ": missing func_80100400 -- rejecting whole DLL", "manifest/export mismatch in "},
        {"abi", OVERLAY_ABI36_SO, {routine(kChecksum)}, "", "", "ABI/flavor mismatch: dll=0x24 runtime=0x25 \xE2\x80\x94 "
         "rejecting without pathname deletion: "},
    };
    start_loader();
    int n = 0;
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case its own path, so dlopen cannot hand back a library
        // from an earlier case and the expected message names the right file.
        const std::string lib = place(c.so, "outside/" + std::to_string(n++) + "/80100000_00000001.so", c.functions, c.head);
        void *handle = dlopen(lib.c_str(), RTLD_NOW);
        ASSERT_NE(handle, nullptr);
        // The loader takes over the handle passed in: the test never closes it, and after a
        // refusal the library must no longer be open.
        EXPECT_EQ(load_one_dll_impl(lib.c_str(), handle), 0);
        EXPECT_EQ(std::string(overlay_loader_last_msg()), c.prefix + lib + c.message);
        EXPECT_FALSE(is_open(lib));
        // Opened by the loader itself, it is closed as well.
        EXPECT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 0);
        EXPECT_FALSE(is_open(lib));
    }
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    EXPECT_EQ(overlay_loader_library_count(), 0);
}

TEST_F(Admission, ManifestOfAnotherSegmentThanItsFolderIsRefused)
{
    // The folder stands for the segment at 0xA0000000, while the manifest's entries lie at
    // 0x80000000. Both reach the same physical memory, so only the comparison with the folder name
    // reveals the mismatch.
    const std::string lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("seg-kseg1/80100000_00000001.so"), {routine(kChecksum)});
    start_loader();
    EXPECT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 0);
    const std::string manifest = lib.substr(0, lib.size() - 3) + ".ranges";
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "manifest " + manifest + " names segment 0x80000000, not its directory's 0xA0000000 -- DLL left to interpreter");
}

TEST_F(Admission, BiosResidentShardsAreAdmittedAtStartUp)
{
    const std::string lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kChecksum)});
    // The marker file beside the library, with the same base name, is what makes start_loader()
    // load it at once; no load call follows in this test.
    tree.file(gcc("80100000_00000001.resident"), "quillfern bios resident shard v1\n");
    start_loader();
    EXPECT_TRUE(overlay_loader_is_loaded_path(lib.c_str()));
    EXPECT_STREQ(overlay_loader_last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
    EXPECT_EQ(overlay_loader_is_candidate(kChecksum & 0x1FFFFFFFu), 1);
    // A rescan keeps registered entries findable and loads nothing twice.
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_is_candidate(kChecksum & 0x1FFFFFFFu), 1);
    EXPECT_EQ(overlay_loader_library_count(), 1);
}

TEST_F(Admission, CachedCrcQueryFollowsTheLiveCode)
{
    place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_0000ABCD.so"), {routine(kChecksum)});
    start_loader();
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 0x0000ABCDu), 1);
    // The file name carries the checksum 0000ABCD, so a query that differs only in the last digit
    // finds nothing.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 0x0000ABCEu), 0);
    // Flips one bit in guest RAM at offset 0x100004. The cached file has not changed, so the
    // answer turns to 0 only because the query also compares the library's ranges with the code
    // now in memory.
    memory_get_ram_ptr()[0x100004] ^= 1;
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 0x0000ABCDu), 0);
}

} // namespace
