// The curl fetcher and the whole fetch through it, with no network: a fake curl of ours, copied as
// "curl" into a folder that is the only entry of PATH, records how it was started and answers as
// its "answers" file says.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cover_pictures.h"
#include "host_test_util.h"
#include "launcher/child_process.h"
#include "launcher/launcher_cover.h"

namespace fs = std::filesystem;

namespace {

// Checks how the cover fetcher starts curl, reads its reply and cleans up, by looking at the files
// a fake curl leaves beside itself. A test writes the answers first, then calls the fetcher, then
// reads the numbered call records for arguments, environment and descriptors. CoverCurl drives
// launcher_cover_fetch_curl directly, while CoverCurlFetch goes through launcher_cover_fetch_sync,
// where serials become addresses and a picture check follows the download. PATH, the working
// folder and the poll limit belong to the whole process, so tests change them for a scope or put
// them back afterwards.
constexpr const char *kUrl = "https://covers.example/covers/default/ABCD-12345.jpg";

// Members are built in the order they are declared, so dir_ has to stay above bin_, which is
// derived from it. path_ is filled in SetUp, once the folder it names exists.
class CoverCurl : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(bin_);
        install_curl(bin_);
        path_.emplace("PATH", bin_.string());
    }
    // The poll limit outlives the fixture object, so a test that lowers it would otherwise shorten
    // the fetches of the tests after it.
    void TearDown() override { launcher_cover_set_poll_limit_for_tests(0); }

    static void install_curl(const fs::path &folder)
    {
        fs::create_directories(folder);
        // Overwriting lets a folder be filled twice without an error.
        fs::copy_file(COVER_FAKE_CURL, folder / "curl", fs::copy_options::overwrite_existing);
        fs::permissions(folder / "curl", fs::perms(0755));
    }

    // One line answers one call: exit status, printed reply code, body file or "-", and a mode
    // word. Tests that make two calls with a single line rely on that line serving both.
    void answers(const std::string &lines) const { host_test::write_file(bin_ / "answers", lines); }

    // A fixture file to hand out, by name below the test folder.
    std::string fixture(const std::string &name, const std::string &bytes) const
    {
        host_test::write_file(dir_ / "fixtures" / name, bytes);
        return (dir_ / "fixtures" / name).string();
    }

    // The fake numbers its calls from 1 by the records present, so tests that delete the .args
    // files start the count again.
    bool started(int call) const { return fs::exists(bin_ / ("call" + std::to_string(call) + ".args")); }

    // Splits a record at its NUL bytes and relies on one after each entry, the last included. For
    // "curl\0-s\0" the ends are 4 and 7, and at then reaches 8, the size, which stops the loop. An
    // empty argument is kept as an empty entry, so the positions stay true.
    std::vector<std::string> recorded(int call, const char *kind) const
    {
        const std::string bytes = host_test::read_file(bin_ / ("call" + std::to_string(call) + "." + kind));
        std::vector<std::string> entries;
        for (size_t at = 0; at < bytes.size();) {
            const size_t end = bytes.find('\0', at);
            entries.push_back(bytes.substr(at, end - at));
            at = end + 1;
        }
        return entries;
    }

    // The fake's lines on its descriptors: "<fd> <target> <mode>", then "pid <n>".
    std::vector<std::string> descriptors(int call) const
    {
        std::istringstream in(host_test::read_file(bin_ / ("call" + std::to_string(call) + ".fds")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    host_test::TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    std::optional<host_test::ScopedEnv> path_;
};

TEST_F(CoverCurl, ArgumentVectorDescriptorsAndEnvironment)
{
    const std::string body = fixture("body", "the reply");
    answers("0 200 " + body + " normal\n");
    // An ordinary variable, to show that the child gets the parent's environment with a few
    // entries changed and not a bare one.
    host_test::ScopedEnv mark("COVER_TEST_MARK", "kept");
    host_test::ScopedEnv preload("LD_PRELOAD", "");
    host_test::ScopedEnv audit("LD_AUDIT", "");
    // The launcher's own library path must not reach curl: a row expects either no entry or the
    // host's value, and in no case this one.
    host_test::ScopedEnv library("LD_LIBRARY_PATH", "/ours/lib");
    struct Row {
        std::optional<std::string> host_path;
        const char *expected_library_path; // null: no entry at all
    };
    const Row rows[] = {{std::nullopt, nullptr}, {"", nullptr}, {"/host/lib:/host/lib64", "/host/lib:/host/lib64"}};
    int call = 0;
    for (const Row &row : rows) {
        // Records are not deleted between these rows, so the count goes up with them and each row
        // reads its own call.
        ++call;
        host_test::ScopedEnv host("TALVIK_HOST_LD_LIBRARY_PATH", row.host_path);
        const std::string destination = (dir_ / "out.part").string();
        ASSERT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, destination.c_str()), LAUNCHER_COVER_FETCHED);
        EXPECT_EQ(host_test::read_file(destination), "the reply");
        EXPECT_FALSE(fs::exists(destination + ".code"));

        // The order matters, since whole vectors are compared. -L follows redirects, so
        // --proto-redir is needed beside --proto to hold those to https as well. 8388608 is 8 *
        // 1024 * 1024 bytes. The body goes to the -o file, which leaves standard output to carry
        // just the reply code from -w.
        const std::vector<std::string> expected_args = {
            "curl", "-s", "-S", "-L", "--max-time", "20", "--proto", "=https", "--proto-redir", "=https",
            "--max-filesize", "8388608", "-o", destination, "-w", "%{http_code}", kUrl};
        EXPECT_EQ(recorded(call, "args"), expected_args);

        // Standard output is the .code file, open to its owner alone (600), and this is where the
        // -w text lands. The last entry expects descriptor 3 to have no target.
        const std::vector<std::string> expected_fds = {
            "0 /dev/null 666", "1 " + destination + ".code 600", "2 /dev/null 666", "3 - 0"};
        std::vector<std::string> fds = descriptors(call);
        ASSERT_EQ(fds.size(), 5u);
        // The fifth line holds the process id, which differs from run to run, so it is dropped
        // before the comparison.
        fds.pop_back();
        EXPECT_EQ(fds, expected_fds);

        const std::vector<std::string> env = recorded(call, "env");
        EXPECT_NE(std::find(env.begin(), env.end(), "COVER_TEST_MARK=kept"), env.end());
        for (const std::string &entry : env) {
            // rfind with position 0 can match only at the start, so this is a prefix test that
            // ignores the same text inside another variable's value.
            EXPECT_NE(entry.rfind("LD_PRELOAD=", 0), 0u) << entry;
            EXPECT_NE(entry.rfind("LD_AUDIT=", 0), 0u) << entry;
        }
        // Counting, instead of just finding, also catches an old entry left in place beside the
        // new one.
        const auto library_entries = std::count_if(env.begin(), env.end(), [](const std::string &entry) {
            return entry.rfind("LD_LIBRARY_PATH=", 0) == 0;
        });
        if (row.expected_library_path == nullptr) {
            EXPECT_EQ(library_entries, 0);
        } else {
            EXPECT_EQ(library_entries, 1);
            EXPECT_NE(std::find(env.begin(), env.end(), std::string("LD_LIBRARY_PATH=") + row.expected_library_path),
                      env.end());
        }
    }
}

// A download counts only when curl exits with 0 and its output begins with exactly three digits
// that read 200. With exit status 0, a 404 is the separate answer that the source has no such
// cover.
TEST_F(CoverCurl, ReplyCodeAndExitStatus)
{
    const std::string body = fixture("body", "bytes");
    struct Row {
        int exit_status;
        const char *printed;
        s32 result;
    };
    // The character after the third digit decides the odd cases: "200x" and "200_4040" read as
    // 200, while "2000" and "20012345" go on with a digit and fail. Exit status 22 with "404" is a
    // failure too, because the status is weighed before the code.
    const Row rows[] = {
        {0, "200", LAUNCHER_COVER_FETCHED},        {0, "200x", LAUNCHER_COVER_FETCHED},
        {0, "404", LAUNCHER_COVER_NOT_AT_SOURCE},  {22, "404", LAUNCHER_COVER_FETCH_FAILED},
        {7, "200", LAUNCHER_COVER_FETCH_FAILED},   {0, "500", LAUNCHER_COVER_FETCH_FAILED},
        {6, "000", LAUNCHER_COVER_FETCH_FAILED},   {0, "2000", LAUNCHER_COVER_FETCH_FAILED},
        {0, "20", LAUNCHER_COVER_FETCH_FAILED},    {0, "-", LAUNCHER_COVER_FETCH_FAILED},
        {0, "x200", LAUNCHER_COVER_FETCH_FAILED},  {0, "20012345", LAUNCHER_COVER_FETCH_FAILED},
        {0, "200_4040", LAUNCHER_COVER_FETCHED},
    };
    for (const Row &row : rows) {
        // Clears the earlier row's records, stopping at the first number with no file, so that
        // this row's call is number 1 again.
        for (int call = 1; started(call); ++call) fs::remove(bin_ / ("call" + std::to_string(call) + ".args"));
        answers(std::to_string(row.exit_status) + " " + row.printed + " " + body + " normal\n");
        const std::string destination = (dir_ / "out.part").string();
        EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, destination.c_str()), row.result) << row.printed;
        // The fake is given a body in all rows, so a missing file after a failure shows that the
        // fetcher leaves nothing half accepted behind.
        EXPECT_EQ(fs::exists(destination), row.result == LAUNCHER_COVER_FETCHED) << row.printed;
        EXPECT_FALSE(fs::exists(destination + ".code")) << row.printed;
    }
}

TEST_F(CoverCurl, RefusedUrlsAndDestinationsStartNothing)
{
    answers("0 404 - normal\n");
    const std::string fits = "https://covers.example/" + std::string(LAUNCHER_COVER_URL_MAX - 23, 'a');
    ASSERT_EQ(fits.size(), size_t(LAUNCHER_COVER_URL_MAX));
    const std::string destination = (dir_ / "out.part").string();
    // The first entry is one character over the limit. The others show that plain http, a space, a
    // query, a port, a percent escape and an upper-case scheme are each refused.
    const std::string refused[] = {
        fits + "a",
        "http://covers.example/a.jpg",
        "https://covers.example/a b.jpg",
        "https://covers.example/a.jpg?x=1",
        "https://covers.example:443/a.jpg",
        "https://covers.example/%41.jpg",
        "HTTPS://covers.example/a.jpg",
        "",
    };
    for (const std::string &url : refused) {
        EXPECT_EQ(launcher_cover_fetch_curl(nullptr, url.c_str(), destination.c_str()), LAUNCHER_COVER_FETCH_FAILED)
            << url;
        EXPECT_FALSE(started(1)) << url;
    }
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, nullptr, destination.c_str()), LAUNCHER_COVER_FETCH_FAILED);
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, nullptr), LAUNCHER_COVER_FETCH_FAILED);
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, ""), LAUNCHER_COVER_FETCH_FAILED);
    // A destination of 1 + 1039 = 1040 characters is refused before curl is started.
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, ("/" + std::string(1039, 'd')).c_str()),
              LAUNCHER_COVER_FETCH_FAILED);
    EXPECT_FALSE(started(1));

    // The address at the exact limit gets through to the fake. This also proves that the fake was
    // ready to run, so the refusals above came from the checks.
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, fits.c_str(), destination.c_str()), LAUNCHER_COVER_NOT_AT_SOURCE);
    EXPECT_TRUE(started(1));
}

// A curl does lie in the one folder of PATH, so a spawn that searched would succeed. A bare name
// has to fail with EINVAL and start nothing.
TEST_F(CoverCurl, TheSpawnNeverSearches)
{
    char *const argv[] = {const_cast<char *>("curl"), nullptr};
    int error = 0;
    EXPECT_EQ(psx_child_spawn_program("curl", argv, nullptr, PSX_CHILD_STDIN_NULL, PSX_CHILD_OUTPUT_NULL,
                                      PSX_CHILD_OUTPUT_NULL, &error),
              -1);
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(started(1));
}

// A folder below base whose path is exactly `length` characters long.
fs::path folder_of_length(const fs::path &base, size_t length)
{
    // Grows the path by "/fff..." pieces until the length is met. The length should exceed the
    // base by at least two, a slash and one letter; a base that is already long enough comes back
    // unchanged.
    std::string path = base.string();
    while (path.size() < length) {
        const size_t remaining = length - path.size();
        // Names stop at 200 characters to stay below the usual limit of 255 for one name. With 202
        // left, a name of 200 would leave 1, so it becomes 199; that uses 200 and the last round
        // adds "/f".
        size_t name = std::min<size_t>(remaining - 1, 200);
        if (remaining - 1 - name == 1) --name; // never leave room for a bare "/"
        path += "/" + std::string(name, 'f');
    }
    return path;
}

TEST_F(CoverCurl, ToolLookupTakesAbsoluteFoldersThatFit)
{
    // Working copies in "relative" and in the current folder are bait: a lookup that took relative
    // entries, or read an empty entry as the current folder, would find them.
    install_curl(dir_ / "relative");
    install_curl(dir_.path());
    host_test::ScopedCwd cwd(dir_.path());
    // "/curl" adds 5 characters: 1018 gives a path of 1023, which with its ending NUL fills 1024
    // bytes, and 1019 goes one over.
    const fs::path fits = folder_of_length(dir_ / "long", 1018);
    const fs::path too_long = folder_of_length(dir_ / "long", 1019);
    ASSERT_EQ(fits.string().size(), 1018u);
    ASSERT_EQ(too_long.string().size(), 1019u);
    install_curl(fits);
    // The folder that is too long gets a working curl as well, so its length alone can be the
    // reason it is passed over.
    install_curl(too_long);
    fs::create_directories(dir_ / "plain");
    host_test::write_file(dir_ / "plain" / "curl", "not executable");
    fs::permissions(dir_ / "plain" / "curl", fs::perms(0644));
    struct Row {
        std::optional<std::string> path;
        bool available;
    };
    // An entry that cannot be used is skipped and does not end the search, as the rows with bin_
    // in last place show.
    const Row rows[] = {
        {"relative", false},
        {"relative:" + bin_.string(), true},
        {":relative", false},
        {"", false},
        {std::nullopt, false},
        {fits.string(), true},
        {too_long.string(), false},
        {(dir_ / "plain").string(), false},
        {(dir_ / "nothing").string() + "::" + bin_.string(), true},
    };
    for (const Row &row : rows) {
        host_test::ScopedEnv path("PATH", row.path);
        EXPECT_EQ(launcher_cover_tool_available(), row.available) << row.path.value_or("(unset)");
        if (!row.available) {
            EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, "out.part"), LAUNCHER_COVER_NO_TOOL);
        }
    }
    // The relative folder's curl was never started, the absolute one was.
    answers("0 404 - normal\n");
    host_test::ScopedEnv path("PATH", "relative:" + bin_.string());
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, "out.part"), LAUNCHER_COVER_NOT_AT_SOURCE);
    EXPECT_TRUE(started(1));
    EXPECT_FALSE(fs::exists(dir_ / "relative" / "call1.args"));
    // This record would exist if the copy in the current folder had been run, since the fake
    // writes beside itself.
    EXPECT_FALSE(fs::exists(dir_ / "call1.args"));
}

TEST_F(CoverCurl, ASleepingCurlIsKilledAndReaped)
{
    answers("0 - - sleep\n");
    // A small limit makes the fetcher give up on the sleeping child quickly instead of waiting out
    // the normal time.
    launcher_cover_set_poll_limit_for_tests(4);
    const std::string destination = (dir_ / "cover.png.part").string();
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, destination.c_str()), LAUNCHER_COVER_FETCH_FAILED);
    const std::vector<std::string> fds = descriptors(1);
    ASSERT_EQ(fds.size(), 5u);
    // The fifth line reads "pid <n>", so the number starts at position 4.
    const pid_t pid = std::stoi(fds[4].substr(4));
    // It ignores SIGTERM, so only SIGKILL ended it; reaped, its process id is free.
    errno = 0;
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // waited for would still be found, so ESRCH proves the reaping as well as the kill.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(destination + ".code"));
}

TEST_F(CoverCurl, ADownloadPastThePictureLimitIsStopped)
{
    // One byte more than a cover may have, then a successful end two seconds later: only the size
    // check stops it before that.
    answers("0 200 - big\n");
    const std::string destination = (dir_ / "cover.png.part").string();
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, destination.c_str()), LAUNCHER_COVER_FETCH_FAILED);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(destination + ".code"));

    fs::remove(bin_ / "call1.args");
    answers("0 200 - stream\n");
    // Set just for the stream answer. The big answer above runs without a lowered limit, so a
    // short wait cannot be what ended it.
    launcher_cover_set_poll_limit_for_tests(100);
    EXPECT_EQ(launcher_cover_fetch_curl(nullptr, kUrl, destination.c_str()), LAUNCHER_COVER_FETCH_FAILED);
    EXPECT_FALSE(fs::exists(destination));
}

// ---- the whole fetch through curl ----

class CoverCurlFetch : public CoverCurl {
protected:
    std::string cover() const { return (dir_ / "game" / "cover.jpg").string(); }

    // The null fetcher selects the default one, which runs curl. The game folder is made first, so
    // that a download has a place to land.
    s32 fetch(const std::vector<const char *> &serials, char *used = nullptr) const
    {
        fs::create_directories(dir_ / "game");
        return launcher_cover_fetch_sync(serials.data(), s32(serials.size()), cover().c_str(), nullptr, nullptr, used);
    }

    // The download goes to the cover's name plus ".part", and curl's printed code to that name
    // plus ".code". Both must be gone whatever the outcome.
    void expect_no_partial_files() const
    {
        EXPECT_FALSE(fs::exists(cover() + ".part"));
        EXPECT_FALSE(fs::exists(cover() + ".part.code"));
    }
};

// The serial is brought to its standard form, "scus_941.63" to "SCUS-94163", before it goes into
// the address and into used. The PNG row shows that the content decides, not the extension: its
// bytes are saved unchanged as cover.jpg.
TEST_F(CoverCurlFetch, APictureIsSaved)
{
    struct Row {
        const char *name;
        std::string bytes;
    };
    const Row rows[] = {{"photo.jpg", cover_test::encode_jpeg(300, 400)}, {"square.png", cover_test::encode_png(256, 256)}};
    for (const Row &row : rows) {
        for (int call = 1; started(call); ++call) fs::remove(bin_ / ("call" + std::to_string(call) + ".args"));
        answers("0 200 " + fixture(row.name, row.bytes) + " normal\n");
        // The "#" is a marker: had the call left the buffer alone, the comparison below would show
        // it.
        char used[LAUNCHER_COVER_SERIAL_SIZE] = "#";
        const s32 state = fetch({"scus_941.63"}, used);
        EXPECT_EQ(state, LAUNCHER_COVER_SAVED) << row.name;
        EXPECT_STREQ(launcher_cover_state_text(state), "Cover saved.");
        EXPECT_STREQ(used, "SCUS-94163");
        EXPECT_EQ(host_test::read_file(cover()), row.bytes) << row.name;
        EXPECT_EQ(recorded(1, "args").back(),
                  "https://raw.githubusercontent.com/quillfern/psx-covers/main/covers/default/SCUS-94163.jpg");
        expect_no_partial_files();
    }
}

TEST_F(CoverCurlFetch, WhatCameBackIsNotAPicture)
{
    const std::string old_cover = cover_test::encode_jpeg(300, 400);
    // The tags and the newline take 27 + 15 = 42 characters, so 2006 letters bring the page to
    // 2048 bytes.
    const std::string html = "<!DOCTYPE html><html><body>" + std::string(2048 - 42, 'x') + "</body></html>\n";
    ASSERT_EQ(html.size(), 2048u);
    const std::string small_jpeg = cover_test::encode_grey_jpeg(64, 64);
    // Must hold before the padding below, because 900 minus a larger size would wrap round to a
    // huge unsigned count.
    ASSERT_LT(small_jpeg.size(), 900u);
    struct Row {
        const char *name;
        std::string bytes;
    };
    // A page of text, a 64 x 64 JPEG padded to 900 bytes, and a complete PNG of 32 x 32. Being a
    // real image is thus not enough to be accepted.
    const Row rows[] = {{"error.html", html},
                        {"tiny.jpg", small_jpeg + std::string(900 - small_jpeg.size(), '\0')},
                        {"small.png", cover_test::encode_png(32, 32)}};
    for (const Row &row : rows) {
        // Put back for each row, so the later comparison shows that this row's refused download
        // did not touch the existing cover.
        host_test::write_file(cover(), old_cover);
        answers("0 200 " + fixture(row.name, row.bytes) + " normal\n");
        char used[LAUNCHER_COVER_SERIAL_SIZE] = "#";
        const s32 state = fetch({"ABCD-12345"}, used);
        EXPECT_EQ(state, LAUNCHER_COVER_NOT_A_PICTURE) << row.name;
        EXPECT_STREQ(launcher_cover_state_text(state), "The file that came back is not a picture.");
        EXPECT_STREQ(used, "");
        EXPECT_EQ(host_test::read_file(cover()), old_cover) << row.name;
        expect_no_partial_files();
    }
}

TEST_F(CoverCurlFetch, NotFoundAndNetworkFailures)
{
    answers("0 404 - normal\n");
    EXPECT_EQ(fetch({"ABCD-12345", "EFGH-67890"}), LAUNCHER_COVER_NONE_AT_SOURCE);
    // A 404 for the first serial does not end the fetch; the second is asked for too.
    EXPECT_TRUE(started(2));
    expect_no_partial_files();

    for (int call = 1; started(call); ++call) fs::remove(bin_ / ("call" + std::to_string(call) + ".args"));
    // The second line answers the second call. One network failure outweighs the 404 before it,
    // since the source was not fully asked.
    answers("0 404 - normal\n6 000 - normal\n");
    EXPECT_EQ(fetch({"ABCD-12345", "EFGH-67890"}), LAUNCHER_COVER_NO_NETWORK);
    expect_no_partial_files();

    // The same disc twice is one try.
    for (int call = 1; started(call); ++call) fs::remove(bin_ / ("call" + std::to_string(call) + ".args"));
    answers("0 404 - normal\n");
    // Both spellings become ABCD-12345, so the second is dropped before curl would be started for
    // it.
    EXPECT_EQ(fetch({"ABCD_123.45", "abcd-12345"}), LAUNCHER_COVER_NONE_AT_SOURCE);
    EXPECT_TRUE(started(1));
    EXPECT_FALSE(started(2));
}

// Counts the tries and hands over to the real fetcher. user must point to an int; it is not passed
// on.
s32 counting_curl(void *user, const char *url, const char *destination)
{
    ++*static_cast<int *>(user);
    return launcher_cover_fetch_curl(nullptr, url, destination);
}

TEST_F(CoverCurlFetch, WithoutCurlTheFirstSerialEndsIt)
{
    host_test::ScopedEnv path("PATH", (dir_ / "nothing").string());
    int tries = 0;
    const char *serials[] = {"ABCD-12345", "EFGH-67890"};
    fs::create_directories(dir_ / "game");
    EXPECT_EQ(launcher_cover_fetch_sync(serials, 2, cover().c_str(), counting_curl, &tries, nullptr),
              LAUNCHER_COVER_NO_CURL);
    // With no tool the second serial could not fare better, so the list is given up after one try.
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(fetch({"ABCD-12345"}), LAUNCHER_COVER_NO_CURL);
    expect_no_partial_files();
}

} // namespace
