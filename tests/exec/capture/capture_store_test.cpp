// The capture store: signatures, distinct captures, the latest file, the history addendum and its
// persisted copies, the store path, the preserve writer at shutdown and the queue report.
#include <regex>

#include "capture_fixture.h"

namespace capturetest {
namespace {

// FNV-1a 64 from the store's basis, worked out beside the code (not by it).
constexpr u64 kSigC = 0xC23D600DF09D072Dull; // of kCapture
// Signature of the text "other", the second distinct capture in these tests.
constexpr u64 kSigOther = 0x567AF9B61482695Full;
// Holds a space and an escaped quote inside a string, and white space outside it. The addendum
// record must drop the outer white space and keep the string unchanged.
const std::string kCapture = "[\n  {\"k\": \"a b\\\"\"}\n]\n";
constexpr char kStore[] = "store/overlay_captures.json";
constexpr char kAddendum[] = "store/overlay_captures.addendum.jsonl";

class CaptureStore : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        // The store's folder has to exist before the helpers below can write their temp files into
        // it.
        fs::create_directory("store");
        ASSERT_EQ(overlay_capture_set_path(kStore), 1);
    }

    // Plays the part of a capture writer: the content goes to a temp file in the store's folder,
    // which the commit then uses up. The sequence keeps the temp names apart and tells the store
    // which capture is newer. The result is the signature, or 0 on failure.
    static u64 commit(const std::string &content, u64 sequence, const char *reason = "autocap")
    {
        const std::string temp = "store/t." + std::to_string(sequence);
        write_file(temp, content);
        return capture_commit_temp(temp.c_str(), reason, sequence);
    }

    static void history(const char *persist = nullptr)
    {
        // Enabling history prints a line on standard output. It is captured and dropped here, as
        // only the configuration test looks at it.
        testing::internal::CaptureStdout();
        overlay_capture_configure_history(1, persist, "SLUS-00013");
        testing::internal::GetCapturedStdout();
    }

    // 16 upper-case hexadecimal digits padded with zeros, then the suffix, then the extension.
    static std::string sig_name(u64 sig, const char *suffix = "")
    {
        char name[64];
        std::snprintf(name, sizeof name, "%016llX%s.json", static_cast<unsigned long long>(sig), suffix);
        return name;
    }

    static std::vector<std::string> addendum() { return lines_of(read_file(kAddendum)); }

    // The session id of a record, checked against its form.
    static std::string session_of(const std::string &record)
    {
        std::smatch m;
        const std::regex form("\"session\":\"([0-9]{8}T[0-9]{6}Z-p([0-9]+))\"");
        // The process number in the id must be this process's own. The "?" returned otherwise
        // cannot equal a real id, so comparisons built on it fail.
        if (!std::regex_search(record, m, form) || std::stoi(m[2]) != getpid())
            return "?";
        return m[1];
    }
};

TEST_F(CaptureStore, TheSignatureIsFnv1a64FromTheStoresOwnBasis)
{
    struct Case {
        std::string content;
        u64 sig;
    };
    // With no bytes to mix in, FNV-1a returns its basis, so the first entry is the store's basis
    // itself. It differs from the standard FNV-1a 64 basis, so values from common tools do not
    // match.
    const Case cases[] = {{"", 0x14650FB0739D0383ull}, {"a", 0x44BD8AD473CD9906ull}, {kCapture, kSigC},
                          {"other", kSigOther}};
    for (const Case &c : cases) {
        write_file("f", c.content);
        EXPECT_EQ(capture_file_sig("f"), c.sig) << c.content;
    }
    // Zero stands for failure, the same meaning it has as the result of a commit.
    EXPECT_EQ(capture_file_sig("missing"), 0u);
}

TEST_F(CaptureStore, TheSameCaptureTwiceIsStoredOnceAndRecordedOnce)
{
    history();
    EXPECT_EQ(commit(kCapture, 1), kSigC);
    // A repeat still returns the signature: its content is in the store, so the caller has nothing
    // to retry.
    EXPECT_EQ(commit(kCapture, 2), kSigC);
    EXPECT_EQ(files_with("store/overlay_captures.json.d", ""), std::vector<std::string>{sig_name(kSigC)});
    EXPECT_EQ(read_file("store/overlay_captures.json.d/" + sig_name(kSigC)), kCapture);
    EXPECT_EQ(read_file(kStore), kCapture);
    ASSERT_EQ(addendum().size(), 1u);
    const std::string session = session_of(addendum()[0]);
    // Without a persist folder the record carries the windows inline, squeezed onto one line. The
    // session changes with each run, so it is read from the record and checked for its form
    // separately.
    EXPECT_EQ(addendum()[0], "{\"schema\":\"quillfern overlay capture addendum v1\",\"game\":\"SLUS-00013\","
                             "\"session\":\"" + session + "\",\"sequence\":1,\"reason\":\"autocap\","
                             "\"fnv64\":\"C23D600DF09D072D\",\"captures\":[{\"k\":\"a b\\\"\"}]}");
    // Neither the store's own temp files nor the caller's may remain, on a repeat as well.
    EXPECT_EQ(files_with("store", ".tmp"), std::vector<std::string>{});
    EXPECT_EQ(files_with("store", "t."), std::vector<std::string>{});
}

TEST_F(CaptureStore, OtherContentWithAnEqualSignatureGetsTheNameWithASuffix)
{
    fs::create_directory("store/overlay_captures.json.d");
    // Occupies the name that kCapture's signature gives with other bytes, which stands in for a
    // signature collision.
    write_file("store/overlay_captures.json.d/" + sig_name(kSigC), "not the same bytes");
    EXPECT_EQ(commit(kCapture, 1), kSigC);
    EXPECT_EQ(commit(kCapture, 2), kSigC);
    // The second commit finds its content under the suffixed name and adds no further file. The
    // suffixed name sorts first because '-' comes before '.'.
    EXPECT_EQ(files_with("store/overlay_captures.json.d", ""),
              (std::vector<std::string>{sig_name(kSigC, "-1"), sig_name(kSigC)}));
    EXPECT_EQ(read_file("store/overlay_captures.json.d/" + sig_name(kSigC, "-1")), kCapture);
    EXPECT_EQ(read_file("store/overlay_captures.json.d/" + sig_name(kSigC)), "not the same bytes");
}

TEST_F(CaptureStore, ALowerSequenceIsStoredAndRecordedButLeavesTheLatestFile)
{
    history();
    EXPECT_EQ(commit("other", 5), kSigOther);
    // Sequence 3 arrives after 5, as happens when an older capture is finished late. It is kept as
    // a distinct capture but must not replace the newer latest file.
    EXPECT_EQ(commit(kCapture, 3), kSigC);
    EXPECT_EQ(read_file(kStore), "other");
    EXPECT_EQ(files_with("store/overlay_captures.json.d", ""),
              (std::vector<std::string>{sig_name(kSigOther), sig_name(kSigC)}));
    ASSERT_EQ(addendum().size(), 2u);
    // The sequence in a record counts the records of the session. It is 2 here although the commit
    // was given 3.
    EXPECT_NE(addendum()[1].find("\"sequence\":2,\"reason\":\"autocap\",\"fnv64\":\"C23D600DF09D072D\""),
              std::string::npos);
    EXPECT_EQ(files_with("store", "t."), std::vector<std::string>{});
    // A sequence above the highest one so far moves the latest file on again.
    EXPECT_EQ(commit("a", 6), 0x44BD8AD473CD9906ull);
    EXPECT_EQ(read_file(kStore), "a");
}

TEST_F(CaptureStore, AnAddendumWithoutAFinalLineFeedGetsOneFirst)
{
    // Looks like a record cut off in the middle of a write. Appending directly would join the new
    // record to it and spoil both lines.
    write_file(kAddendum, "{\"cut\":1");
    history();
    EXPECT_EQ(commit(kCapture, 1), kSigC);
    const std::string text = read_file(kAddendum);
    // A search backwards from position 0 can match only at the start, so this checks the beginning
    // of the text.
    EXPECT_EQ(text.rfind("{\"cut\":1\n{\"schema\":", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(addendum().size(), 2u);
}

TEST_F(CaptureStore, AnUnwritablePersistDirectoryWritesInlineRecordsUntilItCanBeWritten)
{
    // A plain file where the folder should be makes every write below it fail.
    write_file("persist", "a file, not a folder");
    history("persist");
    testing::internal::CaptureStderr();
    // A failed persisted copy does not fail the commit. The record then carries the windows
    // inline, so the addendum still holds the evidence.
    EXPECT_EQ(commit(kCapture, 1), kSigC);
    EXPECT_EQ(commit(kCapture, 2), kSigC); // not written yet: tried again
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(addendum().size(), 2u);
    const std::string session = session_of(addendum()[0]);
    // The copy is named after the game, session, record sequence and signature. The sequence moves
    // from 0001 to 0002 because the first commit did add a record.
    EXPECT_EQ(err, "quillfern: failed to persist overlay capture snapshot persist/SLUS-00013_" + session +
                       "_0001_C23D600DF09D072D.json\n"
                       "quillfern: failed to persist overlay capture snapshot persist/SLUS-00013_" + session +
                       "_0002_C23D600DF09D072D.json\n");
    for (const std::string &record : addendum())
        EXPECT_NE(record.find("addendum v1\""), std::string::npos);

    fs::remove("persist");
    fs::create_directory("persist");
    EXPECT_EQ(commit(kCapture, 3), kSigC);
    // The signature counts as recorded only once its copy has been written. This is why commit 2
    // added a record and this one does not, leaving 3 in all.
    EXPECT_EQ(commit(kCapture, 4), kSigC); // now written: a repeat
    ASSERT_EQ(addendum().size(), 3u);
    const std::string copy = "persist/SLUS-00013_" + session + "_0003_C23D600DF09D072D.json";
    // Once a copy exists, the record changes to schema v2 and names the copy instead of holding
    // the windows.
    EXPECT_EQ(addendum()[2], "{\"schema\":\"quillfern overlay capture addendum v2\",\"game\":\"SLUS-00013\","
                             "\"session\":\"" + session + "\",\"sequence\":3,\"reason\":\"autocap\","
                             "\"fnv64\":\"C23D600DF09D072D\",\"snapshot\":\"" + copy + "\"}");
    EXPECT_EQ(read_file(copy), kCapture);
    EXPECT_EQ(files_with("persist", "tmp"), std::vector<std::string>{});
}

TEST_F(CaptureStore, HistoryConfigurationSanitisesTheGameAndSaysWhereItWrites)
{
    testing::internal::CaptureStdout();
    // The space, the slash and each of the two UTF-8 bytes of the accented letter become an
    // underscore, so one letter gives two and the name ends in three.
    overlay_capture_configure_history(1, "keep", "SLUS 00013/é");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: durable overlay capture history enabled "
                                                      "(store/overlay_captures.addendum.jsonl; immutable dir=keep)\n");
    fs::create_directory("keep");
    EXPECT_EQ(commit(kCapture, 1), kSigC);
    EXPECT_NE(addendum()[0].find("\"game\":\"SLUS_00013___\""), std::string::npos) << addendum()[0];

    // The addendum keeps its fixed name and takes only the folder from the store path. A path
    // without a folder gives "./".
    ASSERT_EQ(overlay_capture_set_path("plain.json"), 1);
    testing::internal::CaptureStdout();
    // Without a persist folder the message leaves out the immutable dir, and without a game the
    // records say UNKNOWN.
    overlay_capture_configure_history(1, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: durable overlay capture history enabled (./overlay_captures.addendum.jsonl)\n");
    write_file("t", "a");
    EXPECT_NE(capture_commit_temp("t", "shutdown-or-manual", 1), 0u);
    EXPECT_NE(read_file("overlay_captures.addendum.jsonl").find("\"game\":\"UNKNOWN\""), std::string::npos);
    testing::internal::CaptureStdout();
    overlay_capture_configure_history(0, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CaptureStore, AFailedReplacementOfTheLatestFileFailsTheCommitSoItsWriterRetries)
{
    history();
    // A folder with something in it cannot be replaced by renaming a file onto its path, so the
    // last step of the commit fails while the store's folder stays writable.
    fs::create_directories(std::string(kStore) + "/in-the-way");
    testing::internal::CaptureStderr();
    // Zero tells the writer to try again. The temp file is gone all the same, so a retry has to
    // write a new one.
    EXPECT_EQ(commit(kCapture, 1), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(overlay_capture_commit_failure()), "replace the latest file: errno 21 (Is a directory)");
    EXPECT_EQ(err, "quillfern: ERROR: latest capture write failed: store/overlay_captures.json [replace the latest "
                   "file: errno 21 (Is a directory)]\n");
    // The distinct copy is stored in spite of the failure, but no record is added for a commit
    // that failed.
    EXPECT_EQ(files_with("store/overlay_captures.json.d", ""), std::vector<std::string>{sig_name(kSigC)});
    EXPECT_EQ(files_with("store", "t."), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(kAddendum));

    fs::remove_all(kStore);
    // The retry finds the distinct copy already there and does not store it twice. It completes
    // the two missing parts, the latest file and the single record.
    EXPECT_EQ(commit(kCapture, 2), kSigC);
    EXPECT_EQ(read_file(kStore), kCapture);
    EXPECT_EQ(files_with("store/overlay_captures.json.d", ""), std::vector<std::string>{sig_name(kSigC)});
    EXPECT_EQ(addendum().size(), 1u);
}

TEST_F(CaptureStore, ADistinctCaptureThatCannotBeStoredFailsTheCommit)
{
    // A file in place of the history folder, so no distinct copy can be created while the latest
    // file can.
    write_file("store/overlay_captures.json.d", "in the way");
    testing::internal::CaptureStderr();
    EXPECT_EQ(commit(kCapture, 1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: ERROR: additive capture history write failed: store/overlay_captures.json.d/" +
                  sig_name(kSigC) + " [create the history temp file: errno 20 (Not a directory)]\n");
    EXPECT_EQ(read_file(kStore), kCapture); // the latest file moved on all the same
    EXPECT_EQ(files_with("store", ".tmp"), std::vector<std::string>{});
    write_file("store/t.9", "x");
    fs::remove("store/t.9");
    EXPECT_EQ(capture_commit_temp("store/t.9", "autocap", 9), 0u); // unreadable: no signature
}

TEST_F(CaptureStore, AStorePathOf767BytesIsAcceptedAnd768Refused)
{
    // 767 bytes and the terminating NUL make 768.
    const std::string ok(767, 'a');
    EXPECT_EQ(overlay_capture_set_path(ok.c_str()), 1);
    EXPECT_EQ(std::string(overlay_capture_path()), ok);
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'b').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillfern: overlay capture path is too long (768 bytes)\n");
    // A refused path leaves the earlier one in force.
    EXPECT_EQ(std::string(overlay_capture_path()), ok);
    // A null path brings back the default name.
    EXPECT_EQ(overlay_capture_set_path(nullptr), 1);
    EXPECT_STREQ(overlay_capture_path(), "overlay_captures.json");
    // Unlike setting the path, init does not refuse one that is too long but cuts it to 767 bytes.
    overlay_capture_init(std::string(800, 'd').c_str());
    EXPECT_EQ(std::string(overlay_capture_path()), std::string(767, 'd'));
    overlay_capture_set_out_dir(nullptr);
    EXPECT_STREQ(overlay_capture_path(), "./overlay_captures.json");
}

TEST_F(CaptureStore, TheQueueReportIsOneJsonLineOrMinusOne)
{
    const std::string fresh = "{\"cap\": 64, \"queued\": 0, \"held_now\": 0, \"most_at_once\": 0, "
                              "\"committed_at_cap\": 0, \"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, "
                              "\"dropped\": 0, \"given_up_at_quit\": 0}";
    char buffer[256];
    // The result is the length without the NUL, as with snprintf.
    EXPECT_EQ(overlay_capture_queue_report_json(buffer, sizeof buffer), static_cast<int>(fresh.size()));
    EXPECT_EQ(buffer, fresh);
    std::strcpy(buffer, "untouched");
    // With no size there is nowhere to put even a NUL, so the buffer must stay as it was.
    EXPECT_EQ(overlay_capture_queue_report_json(buffer, 0), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(overlay_capture_queue_report_json(nullptr, 256), -1);
    EXPECT_EQ(overlay_capture_queue_report_json(buffer, static_cast<int>(fresh.size())), -1); // no room for NUL
    // When the text does not fit, the buffer is emptied, so a caller that ignores the -1 sees no
    // cut-off JSON.
    EXPECT_STREQ(buffer, "");
}

TEST_F(CaptureStore, AtShutdownTheWriterGivesUpAfterItsRetriesAndTheSummarySaysSo)
{
    testing::internal::CaptureStdout();
    overlay_capture_wait_pending(); // nothing queued: no summary
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The missing folder makes every commit fail, so the writer uses up its retries.
    ASSERT_EQ(overlay_capture_set_path("missing/overlay_captures.json"), 1);
    activate();
    set_exec(0x40000);
    overlay_capture_before_dma(0x80040000u, 4);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Returns only when the writer has finished with the queue, here by giving up. The error goes
    // to standard error and the summary to standard output, so both are captured.
    overlay_capture_wait_pending();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: ERROR: outgoing overlay snapshot could not be retained after shutdown retries (further ones "
              "are counted, not printed)\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: overlay capture: 1 outgoing snapshots queued (most at once 1, cap 64), 0 committed on the "
              "emulation thread at the cap, 0 dropped and 1 given up at quit because the store could not be "
              "written\n");
    const std::string report = queue_report();
    // The snapshot no longer counts as held. It is reported as given up at quit and not as
    // dropped, which counts losses at a full queue.
    EXPECT_NE(report.find("\"held_now\": 0,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"given_up_at_quit\": 1}"), std::string::npos) << report;
}

} // namespace
} // namespace capturetest
