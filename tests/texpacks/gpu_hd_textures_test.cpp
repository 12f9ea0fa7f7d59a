// The HD-texture session over packs made by each test in its own folder. The renderer calls and
// the pack calls a fault needs (preloads, flushes, tracking hand-over) are wrapped at link time:
// each is logged, and answers as told or passes on to the real one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/standin_calls.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"

namespace fs = std::filesystem;

namespace {

// The defaults stand for a preload that completed with nothing to load, which prints no preload
// line, so tests that don't care about preloading can leave this alone.
struct PreloadFake {
    int result = 1;
    TexturePreloadStats stats = {};
};

// One shared record for the wrappers: the log they append to and the answers they give. Assigning
// Fakes{} empties the log and disarms the faults. The preloads stay faked even then, while the
// flush and tracking calls go back to the real functions.
struct Fakes {
    std::vector<std::string> events;
    PreloadFake duck_preload, hash_preload;
    std::vector<std::string> duck_failures, hash_failures; // what the preloads could not load
    u64 hash_preload_cap = 0;
    // Unset means the real flush runs. Any value, even an empty one, makes the flush fail with
    // that text.
    std::optional<std::string> flush_error;
    // A set flag makes its wrapper return 0 without calling the real function, so the destination
    // pack is left as it was.
    bool copy_tracking_fails = false, state_save_fails = false, state_load_fails = false;
};
Fakes g_fakes;

// Put into the renderer events so that the log shows which session was current at the moment of
// the call. The order in which sessions are swapped can be checked only through this.
std::string session_root()
{
    const Session *session = hd_session();
    return session ? session->root : std::string("none");
}

} // namespace

extern "C" {

// With the linker's wrap option, calls to a wrapped function land in its __wrap_ twin and the
// __real_ name reaches the original. Both names must keep C linkage, or the mangled names would
// not match.
int __real_duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *error, size_t error_size);
int __real_duck_texture_pack_copy_tracking(DuckTexturePack *to, const DuckTexturePack *from);
void __real_duck_texture_pack_reset_tracking(DuckTexturePack *pack);
int __real_hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **state, size_t *length);
int __real_hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *state, size_t length);

void __wrap_gl_renderer_set_hd_texture_mode(int mode)
{
    g_fakes.events.push_back("mode " + std::to_string(mode) + " in " + session_root());
}
void __wrap_gl_renderer_clear_hd_texture_cache(void) { g_fakes.events.push_back("clear in " + session_root()); }
// Logs the name of the sync and returns at once, so the tests need no render thread to answer it.
void __wrap_gl_renderer_render_thread_sync(const char *name) { g_fakes.events.push_back(std::string("sync ") + name); }

// The real preload is not called, so the empty image files the tests make are not decoded here. By
// the results the tests hand out, 1 is complete, 0 partial and a negative number an error.
int __wrap_duck_texture_pack_preload(DuckTexturePack *, u64, u32 workers, TexturePreloadStats *stats)
{
    g_fakes.events.push_back("duck preload by " + std::to_string(workers));
    *stats = g_fakes.duck_preload.stats;
    return g_fakes.duck_preload.result;
}
// The cap is kept apart from the event text, so the exact event lists in other tests don't depend
// on how many bytes the first pack took.
int __wrap_hd_texture_pack_preload(HdTexturePack *, u64 cap, u32 workers, TexturePreloadStats *stats)
{
    g_fakes.events.push_back("hash preload by " + std::to_string(workers));
    g_fakes.hash_preload_cap = cap;
    *stats = g_fakes.hash_preload.stats;
    return g_fakes.hash_preload.result;
}
// Answers by index and returns null past the end, which is how a caller walking upward knows to
// stop. The text belongs to g_fakes and is valid until the list is changed.
const char *__wrap_duck_texture_pack_preload_failure(const DuckTexturePack *, u64 index)
{
    const std::vector<std::string> &failures = g_fakes.duck_failures;
    return index < failures.size() ? failures[index].c_str() : nullptr;
}
// A null pack has no failures, so the hash failures a test sets show up only when the session
// really holds a hash-keyed pack.
const char *__wrap_hd_texture_pack_preload_failure(const HdTexturePack *pack, u64 index)
{
    const std::vector<std::string> &failures = g_fakes.hash_failures;
    return pack && index < failures.size() ? failures[index].c_str() : nullptr;
}
// The event is logged before the outcome is chosen, so a failing flush also leaves its mark. The
// told error is cut to the caller's buffer by snprintf.
int __wrap_duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *error, size_t error_size)
{
    g_fakes.events.push_back("flush");
    if (!g_fakes.flush_error) return __real_duck_texture_pack_flush_dumps(pack, error, error_size);
    std::snprintf(error, error_size, "%s", g_fakes.flush_error->c_str());
    return -1;
}
// Logged even when told to fail: the event means that the hand-over was attempted, not that it
// worked.
int __wrap_duck_texture_pack_copy_tracking(DuckTexturePack *to, const DuckTexturePack *from)
{
    g_fakes.events.push_back("copy tracking");
    return g_fakes.copy_tracking_fails ? 0 : __real_duck_texture_pack_copy_tracking(to, from);
}
void __wrap_duck_texture_pack_reset_tracking(DuckTexturePack *pack)
{
    g_fakes.events.push_back("reset tracking");
    __real_duck_texture_pack_reset_tracking(pack);
}
// On a told failure neither the state pointer nor the length is written, so the caller must not
// rely on them after a 0.
int __wrap_hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **state, size_t *length)
{
    return g_fakes.state_save_fails ? 0 : __real_hd_texture_pack_tracking_state_save(pack, state, length);
}
int __wrap_hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *state, size_t length)
{
    return g_fakes.state_load_fails ? 0 : __real_hd_texture_pack_tracking_state_load(pack, state, length);
}

} // extern "C"

namespace {

// mkdtemp overwrites the X's in place, so the pattern has to be a writable array. The path is made
// absolute because the tests compare the session's root and the printed lines with it as text.
// Without a folder no test could go on, hence the abort.
fs::path fresh_dir()
{
    char pattern[] = "hdsession.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

// Makes missing parent folders too, and leaves the file empty even if it already had content.
void touch(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).flush();
}

struct Configured {
    int result;
    std::string error;
};

// The buffer starts as "untouched" so that a test can tell an error text cleared to "" from one
// that was not written at all. A success is expected to clear it.
Configured configure(const fs::path &root, int replacements, int dump)
{
    char error[256] = "untouched";
    const int result = gpu_hd_textures_configure(root.c_str(), replacements, dump, error, sizeof error);
    return {result, error};
}

// The struct is returned by value, but its texts are pointers to strings kept elsewhere;
// DiagnosticsWithAndWithoutASession checks how long the diagnostic text stays readable.
GpuHdTexturesDiag diag()
{
    GpuHdTexturesDiag out;
    gpu_hd_textures_get_diag(&out);
    return out;
}

// A hash-keyed pack: two key-named images (empty: loading reads none).
fs::path make_hash_pack(const fs::path &root)
{
    // touch also creates the root itself, so callers can pass a folder that doesn't exist yet.
    touch(root / "1-2.png");
    touch(root / "3-index.png");
    return root;
}

// The session and g_fakes are global to the process, so each test has to start and end with the
// session closed and the fakes at their defaults.
class HdSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shutdown goes before the reset: closing an open session logs mode, clear and flush
        // events, and the reset then drops them.
        gpu_hd_textures_shutdown();
        g_fakes = Fakes{};
        dir_ = fresh_dir();
    }
    void TearDown() override
    {
        gpu_hd_textures_shutdown();
        g_fakes = Fakes{};
    }
    fs::path dir_;
};

// googletest allows one stdout capture at a time, so calls must not be nested; a stderr capture
// around it is fine. A failed ASSERT inside the callable leaves just the callable, and the test
// goes on after it.
std::string captured_stdout_of(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

TEST_F(HdSession, AnEmptyPathClosesTheSessionOnlyWithBothFlagsClear)
{
    ASSERT_EQ(configure(dir_, 1, 0).result, 1);
    const u64 open_generation = hd_session_generation();
    // The three pairs in which at least one flag is set: a pack is then wanted but no folder is
    // named, which is an error. A null path is treated like an empty one.
    for (const auto &[replacements, dump] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
        char error[128] = "untouched";
        EXPECT_EQ(gpu_hd_textures_configure("", replacements, dump, error, sizeof error), 0);
        EXPECT_STREQ(error, "Select an external texture-pack directory.");
        EXPECT_EQ(gpu_hd_textures_configure(nullptr, replacements, dump, error, sizeof error), 0);
        EXPECT_EQ(gpu_hd_textures_active(), 1) << "the session stays";
    }
    EXPECT_EQ(hd_session_generation(), open_generation) << "a failure is no new session";
    // A fresh sentinel, since the loop left an error text in its own buffer: the "" below proves
    // that the close wrote to this one.
    char error[128] = "untouched";
    EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, error, sizeof error), 1);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(hd_session(), nullptr);
    EXPECT_EQ(hd_session_generation(), open_generation + 1);
}

// Format 1 is the hash-keyed pack and 2 the DuckStation-style one. Either Hashes.ini, in the
// folder or its parent, or key-named images, or a *-texture-replacements folder name selects the
// first; a plain empty folder falls to the second.
TEST_F(HdSession, TheFolderDecidesThePackKind)
{
    struct Case {
        const char *what;
        std::function<fs::path(const fs::path &)> make;
        int format; // 0: the configure fails
    };
    // The cases with format 0 show signs of a hash-keyed pack but hold no image. They must fail
    // rather than fall back to the other kind, which would create folders inside them.
    const Case cases[] = {
        {"Hashes.ini beside key-named images", [](const fs::path &d) { touch(d / "Hashes.ini"); return make_hash_pack(d); }, 1},
        {"Hashes.ini in the parent", [](const fs::path &d) { touch(d / "Hashes.ini"); return make_hash_pack(d / "pack"); }, 1},
        {"key-named images alone", [](const fs::path &d) { return make_hash_pack(d); }, 1},
        {"an empty folder", [](const fs::path &d) { return d; }, 2},
        {"Hashes.ini and no image", [](const fs::path &d) { touch(d / "Hashes.ini"); return d; }, 0},
        {"Hashes.ini in the parent and no image", [](const fs::path &d) { touch(d / "Hashes.ini"); fs::create_directory(d / "p"); return d / "p"; }, 0},
        {"an empty *-texture-replacements folder", [](const fs::path &d) { fs::create_directory(d / "Game-texture-replacements"); return d / "Game-texture-replacements"; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A failed configure keeps the session before it, so without this close the check for a
        // null session below would find the previous case's.
        gpu_hd_textures_shutdown();
        // Each case gets a folder of its own, because a Hashes.ini left by one case could decide
        // the kind of the next.
        const fs::path root = c.make(fresh_dir());
        Configured configured;
        captured_stdout_of([&] { configured = configure(root, 1, 0); });
        if (c.format == 0) {
            EXPECT_EQ(configured.result, 0);
            EXPECT_NE(configured.error, "") << "the hash-keyed pack's own text";
            EXPECT_NE(configured.error, "untouched");
            EXPECT_EQ(hd_session(), nullptr) << "the half-built session is gone";
            EXPECT_FALSE(fs::exists(root / "dumps")) << "nothing made for a pack that failed";
            continue;
        }
        ASSERT_EQ(configured.result, 1) << configured.error;
        EXPECT_EQ(configured.error, "");
        EXPECT_EQ(diag().format, c.format);
        EXPECT_EQ(fs::exists(root / "dumps"), c.format == 2);
        EXPECT_EQ(fs::exists(root / "replacements"), c.format == 2);
    }
}

// Choosing a folder named replacements means that its parent is the pack, so dumps goes beside it
// and nothing is nested inside.
TEST_F(HdSession, TheDuckStationLayoutIsMadeBesideAChosenReplacementsFolderAndOnlyThere)
{
    const fs::path pack = dir_ / "pack";
    fs::create_directories(pack / "replacements");
    ASSERT_EQ(configure(pack / "replacements", 1, 0).result, 1);
    EXPECT_TRUE(fs::is_directory(pack / "dumps"));
    EXPECT_FALSE(fs::exists(pack / "replacements" / "dumps"));
    EXPECT_FALSE(fs::exists(pack / "replacements" / "replacements"));

    // Two missing levels, so that the check below also catches code that would create parents on
    // the way to failing.
    const fs::path missing = dir_ / "missing" / "deeper";
    const Configured configured = configure(missing, 1, 0);
    EXPECT_EQ(configured.result, 0);
    EXPECT_EQ(configured.error, "texture pack root does not exist: " + missing.string());
    EXPECT_FALSE(fs::exists(dir_ / "missing")) << "no missing parent is made";
    EXPECT_EQ(session_root(), (pack / "replacements").string()) << "the earlier session stays";
}

// The replacements still work; dumping stops at once, and the player is told why in one line.
TEST_F(HdSession, AFolderThatCannotBeMadeLeavesThePackUsable)
{
    // A regular file holds the name, so the directory can't be made; the system's reason for that
    // ends the message.
    touch(dir_ / "dumps"); // a file in the way
    testing::internal::CaptureStderr();
    // Both flags are asked for and the configure still returns 1: the refused dump folder costs
    // the dump flag alone.
    const Configured configured = configure(dir_, 1, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(configured.result, 1) << configured.error;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "dumps"));
    EXPECT_EQ(err, "quillfern: texture pack: cannot create texture dump directory: Not a directory\n");
    EXPECT_EQ(diag().replacements, 1);
    EXPECT_EQ(diag().dump, 0);
    EXPECT_EQ(std::string(diag().diagnostic), "cannot create texture dump directory: Not a directory");

    // Switched off and on again, dumping tries again, and says so again.
    gpu_hd_textures_set_dump_enabled(0);
    testing::internal::CaptureStderr();
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: texture pack: cannot create texture dump directory: Not a directory\n");
    // With the obstacle gone, the next switch-on makes the folder. Dumping has to be switched off
    // first, since setting the value it already has does nothing.
    fs::remove(dir_ / "dumps");
    gpu_hd_textures_set_dump_enabled(0);
    testing::internal::CaptureStderr();
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(dir_ / "dumps"));
    EXPECT_EQ(diag().dump, 1);
}

TEST_F(HdSession, TheLoadedLineCountsThePackKindInUse)
{
    const fs::path hash_root = make_hash_pack(dir_ / "hash");
    // Replacements are off, so no preload runs and the loaded line is the whole of stdout.
    std::string out = captured_stdout_of([&] { ASSERT_EQ(configure(hash_root, 0, 1).result, 1); });
    EXPECT_EQ(out, "quillfern: texture pack '" + hash_root.string() + "': 2 replacements, 0 ambiguous, 0 ignored\n");

    const fs::path duck_root = dir_ / "duck";
    // A well-formed upload name counts as the one replacement; the garbage name beside it is
    // counted as ignored and explained on stderr.
    touch(duck_root / "replacements" / "texupload-C16-00000000000000A1-64x32-0-0-64x32.png");
    touch(duck_root / "replacements" / "texupload-garbage.png");
    testing::internal::CaptureStderr();
    out = captured_stdout_of([&] { ASSERT_EQ(configure(duck_root, 0, 1).result, 1); });
    const std::string err = testing::internal::GetCapturedStderr();
    // The number of notes and their message are read from the pack itself, so the test checks that
    // they are passed on rather than fixing their wording.
    DuckTexturePackInfo info = {};
    duck_texture_pack_get_info(hd_session()->duck_pack, &info);
    ASSERT_GT(info.notes, 0u) << "the odd name is a note";
    EXPECT_EQ(out, "quillfern: texture pack '" + duck_root.string() + "': 1 replacements, 0 ambiguous, " +
                       std::to_string(info.notes) + " ignored\n");
    EXPECT_EQ(err, std::string("quillfern: texture pack: ") + info.message + "\n");
}

TEST_F(HdSession, ThePreloadLineSumsBothPacks)
{
    const fs::path root = make_hash_pack(dir_);
    struct Case {
        const char *what;
        PreloadFake duck, hash;
        const char *suffix; // null: no line
    };
    // The last value is the byte count: 1.5 MiB here and 1.0 MiB in the next, so the two together
    // must print as 2.5 MiB.
    const TexturePreloadStats some = {3, 2, 1, 0, 0, 3 * 1048576 / 2};
    const TexturePreloadStats more = {5, 4, 0, 1, 1, 1048576};
    const TexturePreloadStats none = {};
    // An error in either pack outranks a partial result, and a partial result outranks a complete
    // one. With nothing to preload the line is left out, unless there was an error to report.
    const Case cases[] = {
        {"both complete", {1, some}, {1, more}, " (complete)"},
        {"one partial", {1, some}, {0, more}, " (partial)"},
        {"one failed", {-1, some}, {1, more}, " (preload error)"},
        {"nothing to preload", {1, none}, {1, none}, nullptr},
        {"nothing, with an error", {1, none}, {-2, none}, " (preload error)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_fakes.duck_preload = c.duck;
        g_fakes.hash_preload = c.hash;
        // Configuring the same root again in each case is a reload, and the preloads run afresh
        // every time with the results just set.
        const std::string out = captured_stdout_of([&] { ASSERT_EQ(configure(root, 1, 0).result, 1); });
        // The preload line comes before the loaded line, so the first line is enough; when there
        // is none, the first line must be something else.
        const size_t end = out.find('\n');
        const std::string first = out.substr(0, end);
        if (!c.suffix) {
            EXPECT_EQ(first.find("preloaded"), std::string::npos) << out;
            continue;
        }
        const TexturePreloadStats &d = c.duck.stats, &h = c.hash.stats;
        char mib[32];
        std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(d.bytes + h.bytes) / 1048576.0);
        // A pattern is needed because the elapsed milliseconds vary from run to run. In the
        // replacement text "$&" stands for the match, so each parenthesis of the suffix gets a
        // backslash: " (complete)" becomes " \(complete\)".
        const std::string pattern = "quillfern: texture pack: preloaded " + std::to_string(d.loaded + h.loaded) + "/" +
                                    std::to_string(d.total + h.total) + " images \\(" + mib + " MiB\\) in [0-9]+ ms" +
                                    std::regex_replace(c.suffix, std::regex("[()]"), "\\$&") + "; " +
                                    std::to_string(d.over_cap + h.over_cap) + " over the 512 MiB preload cap, " +
                                    std::to_string(d.failed + h.failed) + " failed \\(" +
                                    std::to_string(d.worker_errors + h.worker_errors) +
                                    " worker errors\\); the rest decode on demand";
        EXPECT_TRUE(std::regex_match(first, std::regex(pattern))) << first << "\n" << pattern;
    }
}

// Each image the preloads could not load is named with its reason on standard error, the
// DuckStation-style pack's first, up to sixteen; the rest are counted.
TEST_F(HdSession, ThePreloadNamesTheImagesItCouldNotLoad)
{
    const fs::path root = make_hash_pack(dir_);
    struct Case {
        std::size_t duck, hash;
        const char *more; // the last line, when some are only counted
    };
    // The limit of sixteen is shared by the two packs. 10 and 6 fill it exactly and leave no last
    // line, 10 and 7 leave 1 over, and 20 and 20 leave 40 - 16 = 24, with no hash failure named at
    // all.
    const Case cases[] = {{0, 0, nullptr}, {2, 1, nullptr}, {10, 6, nullptr}, {10, 7, "1 more"}, {20, 20, "24 more"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.duck) + " and " + std::to_string(c.hash));
        // Only the failure lists are emptied between cases; otherwise the names of the earlier
        // case would be reported again.
        g_fakes.duck_failures.clear();
        g_fakes.hash_failures.clear();
        for (std::size_t i = 0; i < c.duck; ++i)
            g_fakes.duck_failures.push_back("d" + std::to_string(i) + ".png: why " + std::to_string(i));
        for (std::size_t i = 0; i < c.hash; ++i)
            g_fakes.hash_failures.push_back("h" + std::to_string(i) + ".png: why " + std::to_string(i));
        std::string expected;
        std::size_t named = 0;
        // Builds the expected text in the order of the report. The counter goes on past sixteen,
        // but lines are no longer added.
        for (const std::vector<std::string> *failures : {&g_fakes.duck_failures, &g_fakes.hash_failures})
            for (const std::string &failure : *failures)
                if (named++ < 16) expected += "quillfern: texture pack: cannot load " + failure + "\n";
        if (c.more) expected += std::string("quillfern: texture pack: ") + c.more + " images could not be loaded\n";
        testing::internal::CaptureStderr();
        // Stdout is swallowed so that the ordinary loaded and preload lines don't clutter the test
        // output.
        captured_stdout_of([&] { ASSERT_EQ(configure(root, 1, 0).result, 1); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    }
}

TEST_F(HdSession, PreloadRunsWithReplacementsOnlyWithFourWorkersUnderTheSharedCap)
{
    const fs::path root = make_hash_pack(dir_);
    // Dumping alone needs no replacement images, so neither the preload call nor its line may
    // appear.
    const std::string out = captured_stdout_of([&] { ASSERT_EQ(configure(root, 0, 1).result, 1); });
    EXPECT_EQ(out.find("preloaded"), std::string::npos);
    EXPECT_EQ(std::count(g_fakes.events.begin(), g_fakes.events.end(), "duck preload by 4"), 0);

    // The hash-keyed pack gets what the first pack left of 512 MiB: after 100 bytes that is
    // 536870912 - 100 = 536870812. One byte over the cap must give 0, since an unsigned
    // subtraction would wrap round to a huge cap.
    const struct {
        u64 duck_bytes, hash_cap;
    } caps[] = {{0, 512ull << 20}, {100, (512ull << 20) - 100}, {512ull << 20, 0}, {(512ull << 20) + 1, 0}};
    for (const auto &c : caps) {
        g_fakes.duck_preload.stats = TexturePreloadStats{1, 1, 0, 0, 0, c.duck_bytes};
        captured_stdout_of([&] { ASSERT_EQ(configure(root, 1, 0).result, 1); });
        EXPECT_EQ(g_fakes.hash_preload_cap, c.hash_cap) << c.duck_bytes;
    }
    EXPECT_NE(std::find(g_fakes.events.begin(), g_fakes.events.end(), "hash preload by 4"), g_fakes.events.end());
}

TEST_F(HdSession, ReloadingTheSameFolderKeepsTrackingAnotherStartsEmpty)
{
    char error[128] = "untouched";
    EXPECT_EQ(gpu_hd_textures_reload(error, sizeof error), 0);
    EXPECT_STREQ(error, "No texture-pack session is active.");

    const fs::path root = make_hash_pack(dir_ / "a");
    ASSERT_EQ(configure(root, 1, 0).result, 1);
    // One word for each pixel of a 16 by 16 upload at (64, 32). It covers x 64 to 79 and y 32 to
    // 47, so the point (70, 40) asked about below lies inside it.
    const std::vector<u16> words(16 * 16, 0x1234);
    ASSERT_EQ(hd_texture_pack_track_upload(hd_session()->hash_pack, 64, 32, 16, 16, words.data(), words.size(), nullptr), 1);
    // These rectangles belong to the session and not to a pack, so copying the packs' tracking
    // alone would lose them; the test checks them separately.
    hd_session()->restage_rects.push_back({64, 32, 16, 16});
    char uploads[1024];
    ASSERT_GT(gpu_hd_textures_debug_uploads_at(70, 40, uploads, sizeof uploads), 0);

    g_fakes.events.clear();
    ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
    // The DuckStation-style tracking is handed over once even though the folder holds a hash-keyed
    // pack.
    EXPECT_EQ(std::count(g_fakes.events.begin(), g_fakes.events.end(), "copy tracking"), 1);
    EXPECT_GT(gpu_hd_textures_debug_uploads_at(70, 40, uploads, sizeof uploads), 0) << "the upload is still tracked";
    EXPECT_EQ(hd_session()->restage_rects.size(), 1u);

    const fs::path other = make_hash_pack(dir_ / "b");
    g_fakes.events.clear();
    ASSERT_EQ(configure(other, 1, 0).result, 1);
    EXPECT_EQ(std::count(g_fakes.events.begin(), g_fakes.events.end(), "copy tracking"), 0);
    EXPECT_EQ(gpu_hd_textures_debug_uploads_at(70, 40, uploads, sizeof uploads), 0);
    EXPECT_STREQ(uploads, "");
    EXPECT_TRUE(hd_session()->restage_rects.empty());

    // Coming back to the first folder starts empty too, so the upload has to be tracked again
    // before the next check can mean anything.
    ASSERT_EQ(configure(root, 1, 0).result, 1);
    ASSERT_EQ(hd_texture_pack_track_upload(hd_session()->hash_pack, 64, 32, 16, 16, words.data(), words.size(), nullptr), 1);
    // The same folder on disk, but the added slash makes the text differ. Roots are compared as
    // text, so this counts as another folder.
    ASSERT_EQ(configure(root.string() + "/", 1, 0).result, 1);
    EXPECT_EQ(gpu_hd_textures_debug_uploads_at(70, 40, uploads, sizeof uploads), 0) << "only a byte-identical root carries";
}

TEST_F(HdSession, AFailedHandOverKeepsTheOldSession)
{
    const fs::path root = make_hash_pack(dir_);
    struct Case {
        const char *what;
        std::function<void()> arm;
        const char *error;
    };
    // One case for each step at which the hand-over can fail. The save and load steps are those of
    // the hash-keyed pack, so the root has to be one.
    const Case cases[] = {
        {"flush", [] { g_fakes.flush_error = "dumps: disk full"; }, "dumps: disk full"},
        {"copy", [] { g_fakes.copy_tracking_fails = true; }, "Could not preserve texture-upload tracking during reload."},
        {"save", [] { g_fakes.state_save_fails = true; }, "Could not save Beetle texture-upload tracking during reload."},
        {"load", [] { g_fakes.state_load_fails = true; },
         "Could not restore Beetle texture-upload tracking during reload."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fault of the previous case must be cleared before configuring, since this configure
        // is itself a reload after the first case and would fail on it.
        g_fakes = Fakes{};
        ASSERT_EQ(configure(root, 1, 0).result, 1);
        // The pointer is kept to show that the very same session object survives, not an equal one
        // built again from the folder.
        const Session *old = hd_session();
        const u64 generation = hd_session_generation();
        c.arm();
        char error[128] = "untouched";
        EXPECT_EQ(gpu_hd_textures_reload(error, sizeof error), 0);
        EXPECT_STREQ(error, c.error);
        EXPECT_EQ(hd_session(), old);
        EXPECT_EQ(hd_session_generation(), generation);
        EXPECT_EQ(gpu_hd_textures_active(), 1);
        EXPECT_STREQ(diag().diagnostic, std::string(c.what) == "flush" ? c.error : "")
            << "only a flush failure is the session's last error";
    }
}

// Replacing an open session adds one step, not one for the close and one for the open. A failed
// configure adds none, so an unchanged number means the session is the same.
TEST_F(HdSession, GenerationGrowsOnEveryOpenAndClose)
{
    const u64 start = hd_session_generation();
    ASSERT_EQ(configure(dir_, 1, 0).result, 1);
    EXPECT_EQ(hd_session_generation(), start + 1);
    ASSERT_EQ(configure(dir_, 1, 0).result, 1);
    EXPECT_EQ(hd_session_generation(), start + 2);
    EXPECT_EQ(configure(dir_ / "missing", 1, 0).result, 0);
    EXPECT_EQ(hd_session_generation(), start + 2);
    gpu_hd_textures_shutdown();
    EXPECT_EQ(hd_session_generation(), start + 3);
}

TEST_F(HdSession, TheDumpSwitch)
{
    // With both flags off a session is open but not active; the dump switch alone then makes it
    // active.
    ASSERT_EQ(configure(dir_, 0, 0).result, 1);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    standin_calls_reset();
    g_fakes.events.clear();
    gpu_hd_textures_set_dump_enabled(1);
    // The order matters: the render thread is synced before anything changes, the cache and
    // tracking are cleared and the pack flushed, and the mode comes last. It is 1 although
    // replacements are off, because dumping also needs the renderer's support.
    EXPECT_EQ(g_fakes.events, (std::vector<std::string>{"sync hd_set_dump", "clear in " + dir_.string(), "reset tracking",
                                                        "flush", "mode 1 in " + dir_.string()}))
        << "dumps start from a clean record, and the reset also drops the renderer's replacement textures";
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 1);

    g_fakes.events.clear();
    // Any non-zero value means on, so 5 equals the current state and returns before even the sync.
    gpu_hd_textures_set_dump_enabled(5);
    EXPECT_TRUE(g_fakes.events.empty()) << "the same value again";

    // A failing flush refuses the switch-off: the setting still reads 1, while the diagnostics
    // report dumping as stopped, and the renderer gets no mode call.
    g_fakes.flush_error = "cannot write dump";
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1) << "dumping stays on";
    GpuHdTexturesDiag shown = diag();
    EXPECT_EQ(shown.dump, 0) << "but no further dump is made";
    EXPECT_STREQ(shown.diagnostic, "cannot write dump");
    EXPECT_EQ(std::count_if(g_fakes.events.begin(), g_fakes.events.end(),
                            [](const std::string &e) { return e.rfind("mode", 0) == 0; }),
              0);

    // With the flush working again the same request goes through, and the mode drops to 0 since
    // neither flag is left on.
    g_fakes.flush_error.reset();
    g_fakes.events.clear();
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    EXPECT_EQ(g_fakes.events.back(), "mode 0 in " + dir_.string());
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(diag().dump, 1) << "switching off and on again clears the failure";
}

TEST_F(HdSession, DiagnosticsWithAndWithoutASession)
{
    // A null target must be tolerated, here with no session open either.
    gpu_hd_textures_get_diag(nullptr);
    GpuHdTexturesDiag none = diag();
    EXPECT_STREQ(none.root, "");
    EXPECT_STREQ(none.diagnostic, "");
    EXPECT_EQ(none.format, 0);
    EXPECT_EQ(none.active, 0);
    EXPECT_EQ(none.draw_queries, 0u);

    // The name can't be read as an upload, which gives the pack a note and so a diagnostic text to
    // join with an error further down.
    touch(dir_ / "replacements" / "texupload-garbage.png");
    ASSERT_EQ(configure(dir_, 1, 1).result, 1);
    gpu_hd_textures_note_applied();
    // An argument of 0 counts as an upload and 1 as an eviction, hence two and one below.
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_gl_cache(1);
    // Cleared so that the one sync shows clearly: the diagnostics are read after the render thread
    // has been brought to a stop point.
    g_fakes.events.clear();
    const GpuHdTexturesDiag first = diag();
    EXPECT_EQ(g_fakes.events, std::vector<std::string>{"sync hd_diag"});
    EXPECT_EQ(std::string(first.root), dir_.string());
    EXPECT_EQ(first.format, 2);
    EXPECT_EQ(first.active, 1);
    EXPECT_EQ(first.replacements, 1);
    EXPECT_EQ(first.dump, 1);
    EXPECT_EQ(first.applied_draws, 1u);
    EXPECT_EQ(first.gl_uploads, 2u);
    EXPECT_EQ(first.gl_evictions, 1u);
    const std::string message = first.diagnostic;
    ASSERT_NE(message, "") << "the odd name is a note";

    // Compares addresses, not contents: asking again without a change must not build a new string.
    EXPECT_EQ(diag().diagnostic, first.diagnostic) << "an unchanged text keeps its pointer";
    // Set directly on the session to stand for a failed write. The pack's message comes first,
    // then "; " and the error.
    hd_session()->last_error = "disk full";
    const GpuHdTexturesDiag second = diag();
    EXPECT_EQ(std::string(second.diagnostic), message + "; disk full");
    EXPECT_EQ(std::string(first.diagnostic), message) << "the earlier text stays readable";
}

// An empty folder yields no notes, so the error must appear without the "; " that would join it to
// a message.
TEST_F(HdSession, ALastErrorAloneIsTheWholeDiagnostic)
{
    ASSERT_EQ(configure(dir_, 0, 1).result, 1);
    EXPECT_STREQ(diag().diagnostic, "");
    hd_session()->last_error = "disk full";
    EXPECT_STREQ(diag().diagnostic, "disk full");
    EXPECT_EQ(diag().active, 1) << "the dump flag when replacements are off";
}

TEST_F(HdSession, TheRendererIsTakenBeforeTheSessionChangesAndNeverWhileLoading)
{
    const fs::path a = make_hash_pack(dir_ / "a");
    const fs::path b = make_hash_pack(dir_ / "b");
    ASSERT_EQ(configure(a, 1, 0).result, 1);
    g_fakes.events.clear();
    ASSERT_EQ(configure(b, 1, 0).result, 1);
    const std::string in_a = " in " + a.string();
    // The old pack writes what it still owes as it goes: the last flush.
    EXPECT_EQ(g_fakes.events, (std::vector<std::string>{"duck preload by 4", "hash preload by 4", "clear" + in_a, "flush",
                                                        "mode 1" + in_a, "clear" + in_a, "flush"}));
    g_fakes.events.clear();
    gpu_hd_textures_shutdown();
    // On shutdown the mode goes to 0 and the cache is cleared while b is still the session; after
    // that its pack writes out its dumps.
    EXPECT_EQ(g_fakes.events, (std::vector<std::string>{"mode 0 in " + b.string(), "clear in " + b.string(), "flush"}));
}

TEST_F(HdSession, SetVramForgetsTrackingBindVramOnlyRebinds)
{
    const fs::path root = make_hash_pack(dir_);
    ASSERT_EQ(configure(root, 1, 0).result, 1);
    // VRAM is 1024 by 512 words of 16 bits. There are two buffers, so that each call can be
    // recognised by the pointer it leaves behind.
    std::vector<u16> vram(1024 * 512), other(1024 * 512);
    const std::vector<u16> words(8 * 8, 0x4321);
    ASSERT_EQ(hd_texture_pack_track_upload(hd_session()->hash_pack, 0, 0, 8, 8, words.data(), words.size(), nullptr), 1);
    char uploads[1024];
    // Binding swaps the pointer and keeps the tracked upload; setting, further down, swaps the
    // pointer and drops it as well.
    gpu_hd_textures_bind_vram(other.data());
    EXPECT_EQ(hd_session_vram(), other.data());
    EXPECT_GT(gpu_hd_textures_debug_uploads_at(1, 1, uploads, sizeof uploads), 0);
    gpu_hd_textures_set_vram(vram.data());
    EXPECT_EQ(hd_session_vram(), vram.data());
    EXPECT_EQ(gpu_hd_textures_debug_uploads_at(1, 1, uploads, sizeof uploads), 0);
}

} // namespace
