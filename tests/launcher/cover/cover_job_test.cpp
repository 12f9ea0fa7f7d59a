// The fetch over a list of serials and the background job, with fetchers of the test's own: the
// states each sequence of fetcher results gives, what is tried, the files left behind, and the
// job's start, poll and finished flag. Built a second time with ThreadSanitizer.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "launcher/launcher_cover.h"

namespace fs = std::filesystem;

namespace {

// A picture the check accepts: a PNG header of 256 x 256, padded.
std::string picture()
{
    std::string b = "\x89PNG\r\n\x1a\n";
    // The length 16 is given because the literal contains NUL bytes, at which it would otherwise
    // end. It holds the chunk length 13, the name IHDR, and width and height as big-endian 00 00
    // 01 00, which is 256.
    b += std::string("\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0", 16);
    b.resize(2048, '\0');
    return b;
}

// One scripted answer: the fetcher's result and, for a result of 0, what it stores.
struct Answer {
    s32 result;
    std::string body;
};

// A fetcher that answers from a script (the last answer repeats) and records the URLs; with a
// gate it waits until the test opens it, at most ten seconds.
struct ScriptedFetcher {
    // Needs at least one entry before the first call, because the fetcher picks from it without
    // checking for an empty list.
    std::vector<Answer> answers;
    std::vector<std::string> urls;
    bool gated = false;
    bool open = false;
    int delay_ms = 0;
    // Guards open and urls, which the job's thread and the test's thread both touch. The script,
    // gated and delay_ms are set before a job starts.
    std::mutex lock;
    std::condition_variable opened;

    // Sets the flag under the lock, so a fetcher between testing it and going to sleep cannot miss
    // the wake-up.
    void open_gate()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        opened.notify_all();
    }
};

s32 scripted_fetch(void *user, const char *url, const char *destination)
{
    auto *f = static_cast<ScriptedFetcher *>(user);
    std::unique_lock<std::mutex> hold(f->lock);
    // wait_for gives up the lock while it waits, which is what lets open_gate in. The predicate
    // covers a gate opened earlier and wake-ups without cause; after ten seconds the fetch simply
    // goes on.
    if (f->gated) f->opened.wait_for(hold, std::chrono::seconds(10), [f] { return f->open; });
    if (f->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
    f->urls.push_back(url);
    // The URL was added first, so the count is at least 1. With two answers, the third call takes
    // min(3, 2) - 1 = 1, the last one again.
    const Answer &a = f->answers[std::min(f->urls.size(), f->answers.size()) - 1];
    // Just a fetched answer writes a file, so the other results leave no download to clean up.
    if (a.result == LAUNCHER_COVER_FETCHED) host_test::write_file(destination, a.body);
    return a.result;
}

// Polls until the job is no longer running, at most ten seconds.
s32 wait_for_job(char *serial = nullptr)
{
    // The steady clock does not jump when the system time is changed, so the limit holds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    s32 state = launcher_cover_job_poll(serial);
    while (state == LAUNCHER_COVER_RUNNING && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state = launcher_cover_job_poll(serial);
    }
    // Still running after the limit is returned as such, and the caller's comparison then fails
    // instead of the test hanging.
    return state;
}

class CoverFetch : public ::testing::Test {
protected:
    std::string cover() const { return (dir_ / "cover.png").string(); }
    host_test::TempDir dir_;
};

// A picture ends the list at once. Otherwise the results are ranked: a file that is no picture
// outweighs a network failure, and a failure outweighs a 404, in either order.
TEST_F(CoverFetch, StatesOfFetcherResults)
{
    const std::string html(2048, '<');
    struct Row {
        const char *name;
        std::vector<Answer> answers;
        int serials;
        s32 state;
        size_t tries;
    };
    // In the scripts 0 stores the body, 1 is a 404, 2 a failure and 3 a missing tool. A missing
    // tool stops the list but does not hide an earlier failure or non-picture: {2, 3} over three
    // serials gives two tries and the network state. An unknown result such as 9 counts as a
    // failure.
    const Row rows[] = {
        {"404 for every serial", {{1, ""}}, 3, LAUNCHER_COVER_NONE_AT_SOURCE, 3},
        {"404 then a network failure", {{1, ""}, {2, ""}}, 2, LAUNCHER_COVER_NO_NETWORK, 2},
        {"a failure then 404", {{2, ""}, {1, ""}}, 2, LAUNCHER_COVER_NO_NETWORK, 2},
        {"a non-picture then 404", {{0, html}, {1, ""}}, 2, LAUNCHER_COVER_NOT_A_PICTURE, 2},
        {"a non-picture then a failure", {{0, html}, {2, ""}}, 2, LAUNCHER_COVER_NOT_A_PICTURE, 2},
        {"no tool at once", {{3, ""}}, 3, LAUNCHER_COVER_NO_CURL, 1},
        {"a failure then no tool", {{2, ""}, {3, ""}}, 3, LAUNCHER_COVER_NO_NETWORK, 2},
        {"a non-picture then no tool", {{0, html}, {3, ""}}, 3, LAUNCHER_COVER_NOT_A_PICTURE, 2},
        {"a picture first", {{0, picture()}}, 3, LAUNCHER_COVER_SAVED, 1},
        {"404, then a picture", {{1, ""}, {0, picture()}}, 3, LAUNCHER_COVER_SAVED, 2},
        {"a result no fetcher gives", {{9, ""}}, 1, LAUNCHER_COVER_NO_NETWORK, 1},
    };
    const char *serials[] = {"ABCD-00001", "ABCD-00002", "ABCD-00003"};
    for (const Row &row : rows) {
        // Made anew for each row, since the number of recorded URLs both selects the answer and is
        // compared with the expected tries.
        ScriptedFetcher fetcher;
        fetcher.answers = row.answers;
        char used[LAUNCHER_COVER_SERIAL_SIZE] = "#";
        EXPECT_EQ(launcher_cover_fetch_sync(serials, row.serials, cover().c_str(), scripted_fetch, &fetcher, used),
                  row.state)
            << row.name;
        EXPECT_EQ(fetcher.urls.size(), row.tries) << row.name;
        // The successful try is the last one, so its serial is at tries - 1: "404, then a picture"
        // takes two tries and names ABCD-00002.
        EXPECT_STREQ(used, row.state == LAUNCHER_COVER_SAVED ? serials[row.tries - 1] : "") << row.name;
        EXPECT_EQ(fs::exists(cover()), row.state == LAUNCHER_COVER_SAVED) << row.name;
        EXPECT_FALSE(fs::exists(cover() + ".part")) << row.name;
        // A cover saved by this row would make the existence check of the next one wrong.
        fs::remove(cover());
    }
}

// Entries that are no serial, null among them, are skipped. The rest are brought to one form, and
// repeats are dropped while the order of first appearance is kept.
TEST_F(CoverFetch, SerialsToTry)
{
    struct Row {
        std::vector<const char *> serials;
        s32 state;
        std::vector<const char *> tried;
    };
    // "ABCD-1234" lacks a digit and "A-00001" lacks letters. The last row tries five different
    // serials, so the direct fetch is not held to the four that the background job takes.
    const Row rows[] = {
        {{}, LAUNCHER_COVER_NO_SERIAL, {}},
        {{"nothing", "ABCD-1234", nullptr}, LAUNCHER_COVER_NO_SERIAL, {}},
        {{"ABCD_123.45", "abcd-12345", "ABCD12345"}, LAUNCHER_COVER_NONE_AT_SOURCE, {"ABCD-12345"}},
        {{"x", "efgh_678.90", "ABCD12345", "EFGH-67890"}, LAUNCHER_COVER_NONE_AT_SOURCE, {"EFGH-67890", "ABCD-12345"}},
        {{"A-00001", "AAAA-00001", "AAAA-00002", "AAAA-00003", "AAAA-00004", "AAAA-00005", "AAAA-00001"},
         LAUNCHER_COVER_NONE_AT_SOURCE,
         {"AAAA-00001", "AAAA-00002", "AAAA-00003", "AAAA-00004", "AAAA-00005"}},
    };
    for (const Row &row : rows) {
        ScriptedFetcher fetcher;
        fetcher.answers = {{1, ""}};
        EXPECT_EQ(launcher_cover_fetch_sync(row.serials.data(), s32(row.serials.size()), cover().c_str(),
                                            scripted_fetch, &fetcher, nullptr),
                  row.state);
        // Has to stop the test on a mismatch, because the loop reads urls by the positions of the
        // expected list.
        ASSERT_EQ(fetcher.urls.size(), row.tried.size());
        for (size_t i = 0; i < row.tried.size(); ++i) {
            const std::string tail = std::string("covers/default/") + row.tried[i] + ".jpg";
            EXPECT_EQ(fetcher.urls[i].substr(fetcher.urls[i].size() - tail.size()), tail);
        }
    }
    const char *one[] = {"ABCD-12345"};
    // The fetcher's user pointer is null here, which works only because no fetch may happen:
    // scripted_fetch would use it at once.
    EXPECT_EQ(launcher_cover_fetch_sync(nullptr, 3, cover().c_str(), scripted_fetch, nullptr, nullptr),
              LAUNCHER_COVER_NO_SERIAL);
    EXPECT_EQ(launcher_cover_fetch_sync(one, -1, cover().c_str(), scripted_fetch, nullptr, nullptr),
              LAUNCHER_COVER_NO_SERIAL);
}

TEST_F(CoverFetch, TheOldCoverIsReplacedOnlyByAPicture)
{
    host_test::write_file(cover(), "the old cover");
    const char *serials[] = {"ABCD-12345"};
    ScriptedFetcher refused;
    // The fetch itself succeeds and has enough bytes, but they are no picture, so the check
    // between download and replacement is what protects the old file.
    refused.answers = {{0, std::string(2048, '<')}};
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, cover().c_str(), scripted_fetch, &refused, nullptr),
              LAUNCHER_COVER_NOT_A_PICTURE);
    EXPECT_EQ(host_test::read_file(cover()), "the old cover");

    ScriptedFetcher accepted;
    accepted.answers = {{0, picture()}};
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, cover().c_str(), scripted_fetch, &accepted, nullptr),
              LAUNCHER_COVER_SAVED);
    EXPECT_EQ(host_test::read_file(cover()), picture());
    EXPECT_FALSE(fs::exists(cover() + ".part"));
}

TEST_F(CoverFetch, ADestinationThatCannotBeReplaced)
{
    // A folder with something in it: neither renamed over nor removed.
    host_test::write_file(dir_ / "cover.png" / "inside", "x");
    const char *serials[] = {"ABCD-12345"};
    ScriptedFetcher fetcher;
    fetcher.answers = {{0, picture()}};
    char used[LAUNCHER_COVER_SERIAL_SIZE] = "#";
    // The download passes the picture check, and it is the move onto the final name that fails.
    // used stays empty although a serial was found, and the partial file is removed.
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, cover().c_str(), scripted_fetch, &fetcher, used),
              LAUNCHER_COVER_NOT_SAVED);
    EXPECT_STREQ(used, "");
    EXPECT_FALSE(fs::exists(cover() + ".part"));
    EXPECT_EQ(host_test::read_file(dir_ / "cover.png" / "inside"), "x");
}

TEST_F(CoverFetch, DestinationLength)
{
    const char *serials[] = {"ABCD-12345"};
    ScriptedFetcher fetcher;
    fetcher.answers = {{1, ""}};
    // 1 + 1023 = 1024 characters is the longest destination taken; one more is refused. The
    // scripted 404 means that nothing has to be written under that long name.
    const std::string longest = "/" + std::string(1023, 'd');
    const std::string too_long = longest + "d";
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, longest.c_str(), scripted_fetch, &fetcher, nullptr),
              LAUNCHER_COVER_NONE_AT_SOURCE);
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, too_long.c_str(), scripted_fetch, &fetcher, nullptr),
              LAUNCHER_COVER_NOT_SAVED);
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, "", scripted_fetch, &fetcher, nullptr), LAUNCHER_COVER_NOT_SAVED);
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, nullptr, scripted_fetch, &fetcher, nullptr),
              LAUNCHER_COVER_NOT_SAVED);
    // The one URL belongs to the accepted length. The three refused destinations were turned away
    // before the fetcher was called.
    EXPECT_EQ(fetcher.urls.size(), 1u);

    // The job reports an unusable destination by not starting, where the direct fetch returns a
    // state.
    EXPECT_FALSE(launcher_cover_job_start(serials, 1, too_long.c_str(), scripted_fetch, &fetcher));
    EXPECT_FALSE(launcher_cover_job_start(serials, 1, "", scripted_fetch, &fetcher));
    EXPECT_FALSE(launcher_cover_job_start(serials, 1, nullptr, scripted_fetch, &fetcher));
}

TEST_F(CoverFetch, JobRunsOnceAtATime)
{
    const char *serials[] = {"abcd_123.45"};
    // The job works on this object through a plain pointer from another thread, so the test must
    // see the job end before the object goes out of scope.
    ScriptedFetcher fetcher;
    fetcher.answers = {{0, picture()}};
    // The closed gate holds the job inside its first fetch, so the checks for the running state do
    // not depend on timing.
    fetcher.gated = true;
    ASSERT_TRUE(launcher_cover_job_start(serials, 1, cover().c_str(), scripted_fetch, &fetcher));
    char serial[16] = "#";
    EXPECT_EQ(launcher_cover_job_poll(serial), LAUNCHER_COVER_RUNNING);
    EXPECT_STREQ(serial, "");
    EXPECT_FALSE(launcher_cover_job_take_finished());
    ScriptedFetcher other;
    other.answers = {{1, ""}};
    // A second start is refused while the first job runs, and its fetcher is never called, as the
    // empty URL list shows further down.
    EXPECT_FALSE(launcher_cover_job_start(serials, 1, cover().c_str(), scripted_fetch, &other));

    fetcher.open_gate();
    EXPECT_EQ(wait_for_job(serial), LAUNCHER_COVER_SAVED);
    EXPECT_STREQ(serial, "ABCD-12345");
    // Polling does not use up the result, and the serial buffer may be null.
    EXPECT_EQ(launcher_cover_job_poll(nullptr), LAUNCHER_COVER_SAVED);
    EXPECT_TRUE(launcher_cover_job_take_finished());
    // The finished flag is handed out once for each job, so a caller can act on the end of a job
    // exactly once.
    EXPECT_FALSE(launcher_cover_job_take_finished());
    EXPECT_EQ(host_test::read_file(cover()), picture());
    EXPECT_TRUE(other.urls.empty());

    // A new job replaces the result.
    ASSERT_TRUE(launcher_cover_job_start(serials, 1, cover().c_str(), scripted_fetch, &other));
    // The serial of the earlier success is cleared too, and not left standing beside the new
    // state.
    EXPECT_EQ(wait_for_job(serial), LAUNCHER_COVER_NONE_AT_SOURCE);
    EXPECT_STREQ(serial, "");
    EXPECT_TRUE(launcher_cover_job_take_finished());
}

// The second entry repeats the first and "bad" is no serial, and neither uses up one of the four
// places. AAAA-00001 to AAAA-00004 are tried, and AAAA-00005 is left out.
TEST_F(CoverFetch, JobTriesFourDistinctSerials)
{
    const char *serials[] = {"AAAA-00001", "aaaa_000.01", "AAAA-00002", "bad", "AAAA-00003", "AAAA-00004",
                             "AAAA-00005"};
    ScriptedFetcher fetcher;
    fetcher.answers = {{1, ""}};
    ASSERT_TRUE(launcher_cover_job_start(serials, 7, cover().c_str(), scripted_fetch, &fetcher));
    EXPECT_EQ(wait_for_job(), LAUNCHER_COVER_NONE_AT_SOURCE);
    EXPECT_TRUE(launcher_cover_job_take_finished());
    // The job's thread filled the list under this lock, so it is read under it as well.
    std::lock_guard<std::mutex> hold(fetcher.lock);
    ASSERT_EQ(fetcher.urls.size(), 4u);
    EXPECT_NE(fetcher.urls[3].find("AAAA-00004.jpg"), std::string::npos);
}

TEST_F(CoverFetch, JobWithoutSerialsOrCurl)
{
    ScriptedFetcher fetcher;
    fetcher.answers = {{1, ""}};
    const char *none[] = {"nothing"};
    // A list without a usable serial still starts a job; the caller learns of it from the state,
    // not from the return value.
    ASSERT_TRUE(launcher_cover_job_start(none, 1, cover().c_str(), scripted_fetch, &fetcher));
    EXPECT_EQ(wait_for_job(), LAUNCHER_COVER_NO_SERIAL);
    EXPECT_TRUE(launcher_cover_job_take_finished());

    // The default fetcher, with no curl on the path.
    host_test::ScopedEnv path("PATH", (dir_ / "nothing").string());
    const char *serials[] = {"ABCD-12345", "EFGH-67890"};
    // A null fetcher selects curl. The changed PATH has to last until the wait below is over,
    // because the job looks for the tool while it runs.
    ASSERT_TRUE(launcher_cover_job_start(serials, 2, cover().c_str(), nullptr, nullptr));
    EXPECT_EQ(wait_for_job(), LAUNCHER_COVER_NO_CURL);
    EXPECT_STREQ(launcher_cover_state_text(launcher_cover_job_poll(nullptr)),
                 "This system has no curl to fetch the cover with.");
    EXPECT_TRUE(launcher_cover_job_take_finished());
}

// The job's thread does the fetching while this one polls without a pause, so reads and writes of
// the shared state meet often. Four rounds also show that a job can start once the one before has
// finished.
TEST_F(CoverFetch, PollingASlowJobFromAnotherThread)
{
    const char *serials[] = {"AAAA-00001", "AAAA-00002", "AAAA-00003"};
    for (int round = 0; round < 4; ++round) {
        ScriptedFetcher fetcher;
        fetcher.answers = {{2, ""}, {1, ""}, {0, picture()}};
        // Three tries at 5 ms each keep the job running for at least 15 ms, time for many polls.
        fetcher.delay_ms = 5;
        ASSERT_TRUE(launcher_cover_job_start(serials, 3, cover().c_str(), scripted_fetch, &fetcher));
        int finished = 0;
        char serial[16];
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        s32 state = LAUNCHER_COVER_RUNNING;
        while (finished == 0 && std::chrono::steady_clock::now() < give_up) {
            state = launcher_cover_job_poll(serial);
            if (launcher_cover_job_take_finished()) ++finished;
        }
        EXPECT_EQ(finished, 1);
        // The job may end between the poll and the taking of the flag. state then still says
        // running though the flag was given, so one more poll is needed to see the result.
        EXPECT_EQ(state == LAUNCHER_COVER_RUNNING ? launcher_cover_job_poll(serial) : state, LAUNCHER_COVER_SAVED);
        EXPECT_EQ(launcher_cover_job_poll(serial), LAUNCHER_COVER_SAVED);
        EXPECT_STREQ(serial, "AAAA-00003");
        EXPECT_FALSE(launcher_cover_job_take_finished());
    }
}

} // namespace
