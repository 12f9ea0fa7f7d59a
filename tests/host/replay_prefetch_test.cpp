// The disc digest prefetch thread and the identity lock: an identity asked while the thread hashes
// waits for it and finds the digest done; a disc change cancels the running hash within one 1 MiB
// piece, clears the flag and starts again for the new disc. Also built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "disc/psx_sha256.h"
#include "host/replay_host.h"
#include "platform/standin_calls.h"
#include "states/disc_digest_cache.h"
#include "states/replay_host.h"
#include "states/replay_identity.h"
#include "states/replay_session.h"

namespace fs = std::filesystem;

namespace {

// These are atomic because the hook writes them on the hashing thread while the test thread reads
// them.
std::atomic<u64> s_pieces{0};
std::atomic<u64> s_pieces_while_cancelled{0};
std::atomic<bool> s_started{false};
std::atomic<bool> s_holding{true}; // the hook keeps the hash slow until released

// Called for each piece by whichever thread is hashing. The piece is counted before s_started is
// raised, so a test that has seen the flag finds s_pieces at 1 or more. At 3 ms a piece, 8 pieces
// take at least 24 ms and 64 pieces at least 192 ms, which gives the test time to act during the
// hash.
void slow_piece(u64)
{
    if (disc_digest_cache_cancelled()) ++s_pieces_while_cancelled;
    ++s_pieces;
    s_started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(s_holding ? 3 : 0));
}

// Waits up to ten seconds for the flag.
bool wait_for(const std::atomic<bool> &flag)
{
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads the flag once more, so one raised just as the time ran out still counts.
    return flag;
}

// Hashes the bytes in memory, without the cache or the file, to give the tests an expected value
// of their own.
std::string sha_of_file_bytes(const std::string &bytes)
{
    u8 d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Expects 32 readable bytes. Each snprintf writes two digits and a terminator that the next one
// overwrites; the last starts at 62 and ends the text at index 64, hence 65 chars.
std::string hex(const u8 *d)
{
    char out[65];
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

class Prefetch : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // The folder lies under the working directory and is emptied first, so files left by an
        // interrupted run do not count. Two runs in the same directory would disturb each other.
        dir = fs::current_path() / "prefetch";
        fs::remove_all(dir);
        fs::create_directories(dir);
        standin_calls_reset();
        replay_host_reset_for_tests();
        disc_digest_cache_set_path(nullptr);
        disc_digest_cache_cancel(0);
        disc_digest_cache_counters_reset();
        s_pieces = 0;
        s_pieces_while_cancelled = 0;
        s_started = false;
        s_holding = true;
        // Installed last, after the counters are zeroed, so the test's counts start from nothing.
        disc_digest_cache_set_piece_hook(slow_piece);
    }
    void TearDown() override
    {
        // The join must come first: a thread still hashing could call the hook or read an image
        // while the lines below take them away.
        replay_digest_thread_join();
        disc_digest_cache_cancel(0);
        disc_digest_cache_set_piece_hook(nullptr);
        replay_host_reset_for_tests();
        fs::remove_all(dir);
    }
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before the content is returned for comparison.
    std::string image(const char *name, size_t bytes, char fill)
    {
        const std::string content(bytes, fill);
        std::ofstream(dir / name, std::ios::binary) << content;
        return content;
    }
};

TEST_F(Prefetch, AnIdentityAskedWhileTheThreadHashesWaitsAndFindsTheDigestDone)
{
    const std::string bytes = image("big.iso", 8u << 20, 'b');
    {
        // The mutex is held just for this block and released before the prefetch starts.
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_product("SLUS-00001", (dir / "big.iso").c_str(), "/bios/scph1001.bin");
    }
    replay_digest_prefetch_start();
    // Without this wait the identity might be asked before the thread had begun, and the test
    // would show no waiting.
    ASSERT_TRUE(wait_for(s_started));
    InputRouteMeta meta{};
    char reason[128] = {};
    ASSERT_EQ(replay_host_identity(&meta, reason, sizeof reason), 1) << reason;
    // 8 MiB in pieces of 1 MiB makes 8. Fewer would mean the identity did not wait, and a second
    // hash of the image would raise the count past 8.
    EXPECT_EQ(s_pieces.load(), 8u) << "the identity waited for the whole hash";
    EXPECT_EQ(hex(meta.identity.disc_digest), sha_of_file_bytes(bytes));
    DiscDigestCacheCounters c{};
    disc_digest_cache_counters(&c);
    EXPECT_EQ(c.full_hashes, 1u) << "the identity found the thread's digest";
}

TEST_F(Prefetch, ADiscChangeCancelsWithinOnePieceClearsTheFlagAndStartsAgain)
{
    // 64 pieces at 3 ms each leave ample time for the disc change to arrive mid-hash.
    image("big.iso", 64u << 20, 'b');
    const std::string small = image("small.iso", 3000, 's');
    {
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_product("SLUS-00001", (dir / "big.iso").c_str(), "/bios/scph1001.bin");
    }
    replay_digest_prefetch_start();
    ASSERT_TRUE(wait_for(s_started));
    // Called without the identity mutex, unlike replay_identity_set_product above.
    replay_identity_follow_disc("SLUS-00002", (dir / "small.iso").c_str());
    // One is allowed for the piece already under way when the flag rose.
    EXPECT_LE(s_pieces_while_cancelled.load(), 1u);
    // The count covers both images, so it stays below 64 only if the big one was cut short.
    EXPECT_LT(s_pieces.load(), 64u) << "the big image was not hashed to its end";
    // Ends the hook's delay, so the remaining work runs at full speed.
    s_holding = false;
    replay_digest_thread_join();
    disc_digest_cache_cancel(0);
    InputRouteMeta meta{};
    char reason[128] = {};
    ASSERT_EQ(replay_host_identity(&meta, reason, sizeof reason), 1) << reason;
    EXPECT_STREQ(meta.identity.disc_serial, "SLUS-00002");
    EXPECT_EQ(hex(meta.identity.disc_digest), sha_of_file_bytes(small));
    EXPECT_STREQ(replay_host_disc_serial(), "SLUS-00002");
    // The wrapper at the end of the file supplies this entry; exactly one shows that the change
    // reached the route session once.
    const std::vector<StandinCall> route = standin_calls_named("input_route_session_set_disc");
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route[0].args, "SLUS-00002, " + (dir / "small.iso").string());
}

// The executable is read whole for the product text only when the start asks for a replay.
TEST_F(Prefetch, TheExecutableIsHashedAheadOnlyForAStartThatAsksForAReplay)
{
    image("small.iso", 3000, 's');
    image("program", 5000, 'p');
    {
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_product("SLUS-00001", (dir / "small.iso").c_str(), "/bios/scph1001.bin");
        replay_record_executable((dir / "program").c_str());
    }
    // Runs one prefetch to its end, then asks whether the product was hashed. The mutex is taken
    // only after the join, when the thread can no longer need it.
    const auto hashed_after_prefetch = [] {
        replay_digest_prefetch_start();
        replay_digest_thread_join();
        disc_digest_cache_cancel(0);
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        return replay_product_hashed_locked() != 0;
    };
    // Also drops a value inherited from the shell. This case goes first because both share one
    // product state, with no reset in between.
    unsetenv("PSX_REPLAY_FILE");
    EXPECT_FALSE(hashed_after_prefetch()) << "no replay asked for";
    setenv("PSX_REPLAY_FILE", "run.qfrnpl", 1);
    EXPECT_TRUE(hashed_after_prefetch());
    unsetenv("PSX_REPLAY_FILE");
}

} // namespace

// The input-route session's side of a disc change, recorded before it runs.
extern "C" void __real_input_route_session_set_disc(const char *serial, const char *path);
extern "C" void __wrap_input_route_session_set_disc(const char *serial, const char *path)
{
    // Null is replaced here too, since the join's strings cannot be built from a null pointer.
    standin_record("input_route_session_set_disc", standin_join({serial ? serial : "null", path ? path : "null"}));
    __real_input_route_session_set_disc(serial, path);
}
