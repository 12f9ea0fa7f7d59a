// Resident pack reports and checks that need no disc: the digest check of guest memory (against
// sha256sum's answer for the same bytes), the read-event ring, and the status and events reports,
// parsed as JSON and compared with their exact text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "host/host_frame.h"
#include "mods/mod_resident.h"
#include "tests/disc/test_support.h"
#include "tests/mods/runtime_fixture.h"

namespace {

using namespace runtime_test;
using json = nlohmann::ordered_json;

// A report that does not fit leaves the zero-filled buffer as it was, so the caller gets an empty
// text besides the failed expectation here.
std::string status_text()
{
    std::vector<char> buffer(1 << 16);
    EXPECT_EQ(psx_resident_status_json(buffer.data(), static_cast<int>(buffer.size())), 1);
    return buffer.data();
}

// 4 MiB over a full ring of 8192 events leaves 512 bytes for an event, several times what the
// entries in these tests take.
std::string events_text(u64 frame_lo, u64 frame_hi, u32 max_entries)
{
    std::vector<char> buffer(4 << 20);
    EXPECT_EQ(psx_resident_events_json(buffer.data(), static_cast<int>(buffer.size()), frame_lo, frame_hi, max_entries),
              1);
    return buffer.data();
}

// This can check key order because json is nlohmann's ordered_json here, which keeps the keys as
// they stood in the text; the plain json type would return them sorted.
std::vector<std::string> keys_of(const json &object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The records, the event ring, the frame count and the cycle count outlive a test, so they are
// reset on both sides of it: before, so that sequence numbers start at 0, and after, so that
// nothing is left over for the next fixture.
class ResidentReports : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        resident_records().clear();
        resident_events_clear_for_tests();
        s_frame_count = 0;
        psx_cycle_count = 0;
    }
    void TearDown() override
    {
        resident_records().clear();
        resident_events_clear_for_tests();
        s_frame_count = 0;
        psx_cycle_count = 0;
        ModRuntime::TearDown();
    }

    // The callers finish with the returned reference before they add the next record, so nothing
    // here depends on a reference staying valid while the list grows.
    static ResidentRecord &add_record(const std::string &title, const std::string &state, double ms)
    {
        ResidentRecord &r = resident_records().emplace_back();
        r.title = title;
        r.format = "fmt";
        r.state = state;
        r.ms = ms;
        return r;
    }

    // Events at frames 0 to count-1, one per frame.
    static void record_one_per_frame(u32 count)
    {
        // On an empty ring, event i gets sequence number i, frame i and LBA 100 + i, so the tests
        // below can read a sequence number as a frame.
        for (u32 i = 0; i < count; ++i) {
            s_frame_count = i;
            psx_resident_record("read", static_cast<s32>(i), 100 + i, 2048, 1);
        }
    }
};

// ---- Guest memory against a digest ----

std::string sha256sum_of(const std::vector<u8> &bytes)
{
    // The expected digest comes from an outside program, so a mistake in the project's own SHA-256
    // code cannot cancel itself out. An empty result means that no digest came back; callers check
    // for 64 characters.
    const disc_test::fs::path file = disc_test::scratch_dir() / "guest_bytes.bin";
    disc_test::write_bytes(file, bytes);
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char text[65] = {};
    // sha256sum prints the file name after the 64 digits, so reading stops there.
    const std::size_t n = std::fread(text, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(text, n);
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(ResidentReports, GuestRangesMatchTheLowerCaseDigestOfTheirBytesInOrder)
{
    CPUState cpu;
    boot_memory(cpu);
    // 600 bytes cross the reader's 256-byte pieces; the second range lies elsewhere in RAM.
    const PSXResidentRange first{0x80010000u, 0x80010000u + 600};
    // Ends are exclusive. The two ranges are hashed as one message of 600 + 77 = 677 bytes, not as
    // two digests.
    const PSXResidentRange second{0x80020010u, 0x80020010u + 77};
    std::vector<u8> first_bytes, both_bytes;
    for (u32 a = first.start; a < first.end; ++a) {
        psx_write_byte(a, (a * 7 + 3) & 0xFF);
        first_bytes.push_back(static_cast<u8>((a * 7 + 3) & 0xFF));
    }
    both_bytes = first_bytes;
    for (u32 a = second.start; a < second.end; ++a) {
        psx_write_byte(a, (a * 13 + 1) & 0xFF);
        both_bytes.push_back(static_cast<u8>((a * 13 + 1) & 0xFF));
    }
    const std::string first_digest = sha256sum_of(first_bytes);
    const std::string both_digest = sha256sum_of(both_bytes);
    ASSERT_EQ(first_digest.size(), 64u);
    ASSERT_EQ(both_digest.size(), 64u);

    const PSXResidentRange both[] = {first, second};
    EXPECT_EQ(psx_resident_guest_ranges_match(both, 2, both_digest.c_str()), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(both, 2, upper(both_digest).c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(both, 1, first_digest.c_str()), 1);
    const PSXResidentRange reversed[] = {second, first};
    EXPECT_EQ(psx_resident_guest_ranges_match(reversed, 2, both_digest.c_str()), 0) << "order matters";

    const PSXResidentRange with_empty[] = {first, {0x80030000u, 0x80030000u}, second};
    EXPECT_EQ(psx_resident_guest_ranges_match(with_empty, 3, both_digest.c_str()), 1) << "an empty range adds nothing";
    // The end lies one below the start. The digest is that of the first range alone, which would
    // match if a backwards range counted as empty, so the 0 shows that it is refused.
    const PSXResidentRange backwards_second[] = {first, {0x80020010u, 0x8002000Fu}};
    EXPECT_EQ(psx_resident_guest_ranges_match(backwards_second, 2, first_digest.c_str()), 0);

    EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 2, both_digest.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(both, 0, both_digest.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(both, 2, nullptr), 0);
    // The first 64 characters are right, so a comparison that stopped there would accept this
    // text.
    EXPECT_EQ(psx_resident_guest_ranges_match(both, 2, (both_digest + "0").c_str()), 0);
}

// ---- Status report ----

TEST_F(ResidentReports, StatusReportListsRecordsInOrderWithEscapedTexts)
{
    EXPECT_EQ(status_text(), "[]");

    ResidentRecord &bare = add_record("a\"b\\c\nd", "failed", 12.34);
    bare.error = "x: \"y\"\\\n";
    bare.path = "/p\\q\"\n";
    ResidentRecord &built = add_record("built", "prepared", 0.04);
    built.pack = std::make_unique<PSXResidentPack>();
    built.pack->separate_blobs = true;
    // With separate blobs the report takes its byte count from built_size. The value is
    // 4294967312, which 32 bits would cut down to 16.
    built.pack->built_size = 0x100000010ull;
    built.pack->payload.resize(5); // not the payload of a built pack: ignored
    built.pack->files.resize(2);
    built.pack->modified = 1;
    built.pack->derived.resize(4);
    built.pack->blobs.resize(3);
    ResidentRecord &loaded = add_record("loaded", "verified", 1.25);
    loaded.pack = std::make_unique<PSXResidentPack>();
    // The opposite case: without separate blobs the payload's 4112 bytes count and built_size is
    // ignored.
    loaded.pack->built_size = 999;
    loaded.pack->payload.resize(4112);
    loaded.pack->files.resize(1);

    const std::string text = status_text();
    // Times have one decimal: 12.34 gives 12.3 and 0.04 gives 0.0. 1.25 is exact in binary, so it
    // is a true tie and rounds to the even digit, 1.2.
    EXPECT_EQ(text, "[{\"title\":\"a\\\"b\\\\c\\u000ad\",\"format\":\"fmt\",\"state\":\"failed\","
                    "\"error\":\"x: \\\"y\\\"\\\\\\u000a\",\"path\":\"/p\\\\q\\\"\\u000a\",\"files\":0,\"modified\":0,"
                    "\"derived\":0,\"blobs\":0,\"bytes\":0,\"ms\":12.3},"
                    "{\"title\":\"built\",\"format\":\"fmt\",\"state\":\"prepared\",\"error\":\"\",\"path\":\"\","
                    "\"files\":2,\"modified\":1,\"derived\":4,\"blobs\":3,\"bytes\":4294967312,\"ms\":0.0},"
                    "{\"title\":\"loaded\",\"format\":\"fmt\",\"state\":\"verified\",\"error\":\"\",\"path\":\"\","
                    "\"files\":1,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":4112,\"ms\":1.2}]");

    const json report = json::parse(text);
    ASSERT_TRUE(report.is_array());
    ASSERT_EQ(report.size(), 3u);
    const std::vector<std::string> in_order = {"title", "format", "state",   "error", "path", "files",
                                               "modified", "derived", "blobs", "bytes", "ms"};
    for (const json &record : report)
        EXPECT_EQ(keys_of(record), in_order);
    EXPECT_EQ(report[0]["title"], "a\"b\\c\nd");
    EXPECT_EQ(report[0]["error"], "x: \"y\"\\\n");
    EXPECT_EQ(report[0]["path"], "/p\\q\"\n");
    EXPECT_EQ(report[1]["bytes"], 0x100000010ull);
}

TEST_F(ResidentReports, TextsThatAreNotUtf8StayValidJsonAndUtf8PassesUnchanged)
{
    // A Latin-1 file name, a sequence cut short, a lone continuation byte, an overlong form; then
    // well-formed two-, three- and four-byte sequences and DEL, which JSON allows as they are.
    ResidentRecord &r = add_record("t", "failed", 0.0);
    // The literal is split after \x82 because a hexadecimal escape takes in as many digits as
    // follow, and A is one. E2 82 needs a third continuation byte, so the A makes it malformed.
    r.path = "/cache/caf\xe9/x\xe2\x82" "A\x80\xc0\xaf";
    r.error = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae \x7f";
    const std::string text = status_text();
    EXPECT_NE(text.find("\"path\":\"/cache/caf\\u00e9/x\\u00e2\\u0082A\\u0080\\u00c0\\u00af\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"error\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae \x7f\""), std::string::npos) << text;
    const json report = json::parse(text);
    EXPECT_EQ(report[0]["error"], r.error);
    // Malformed bytes are escaped as the code points of the same number, so they do not survive a
    // round trip: E9 comes back as the two bytes C3 A9. The well-formed error text does come back
    // unchanged.
    EXPECT_EQ(report[0]["path"], "/cache/caf\xc3\xa9/x\xc3\xa2\xc2\x82" "A\xc2\x80\xc3\x80\xc2\xaf");
}

TEST_F(ResidentReports, NumbersIgnoreTheLocaleDecimalSeparator)
{
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing: tools/install-deps.sh generates it";
    char printed[16];
    // Shows that the locale really is in force; without this a report with a point would prove
    // nothing.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    const std::string under_locale = printed;
    add_record("t", "prepared", 1.5);
    const std::string text = status_text();
    // The locale belongs to the whole process, so it is put back before the results are compared.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(under_locale, "1,5") << "the locale writes a comma, so the report must not use it";
    EXPECT_NE(text.find("\"ms\":1.5}"), std::string::npos) << text;
    EXPECT_EQ(json::parse(text)[0]["ms"], 1.5);
}

// ---- Capacity ----

TEST_F(ResidentReports, AReportIsWrittenOnlyWhenItAndItsTerminatorFit)
{
    add_record("title", "prepared", 3.0).path = "/some/path";
    psx_resident_record("read", 1, 2, 3, 1);
    // Lambdas without captures turn into plain function pointers, so both reports run through one
    // loop. The window and maximum in the events lambda must equal those given to events_text, or
    // the two texts would differ.
    struct Report {
        const char *name;
        std::string text;
        int (*write)(char *, int);
    } reports[] = {
        {"status", status_text(), [](char *b, int c) { return psx_resident_status_json(b, c); }},
        {"events", events_text(0, ~0ull, 10), [](char *b, int c) { return psx_resident_events_json(b, c, 0, ~0ull, 10); }},
    };
    for (const Report &report : reports) {
        SCOPED_TRACE(report.name);
        const int exact = static_cast<int>(report.text.size()) + 1;
        // Eight bytes more than the capacity passed below, as a guard area: an x that changes
        // there means a write past the end.
        std::vector<char> buffer(exact + 8, 'x');
        ASSERT_EQ(report.write(buffer.data(), exact), 1);
        EXPECT_EQ(std::string(buffer.data()), report.text);
        EXPECT_EQ(buffer[exact], 'x') << "nothing written past the capacity";

        std::fill(buffer.begin(), buffer.end(), 'x');
        // One byte short fails, and the whole buffer is compared to show that not even a partial
        // report was written.
        EXPECT_EQ(report.write(buffer.data(), exact - 1), 0);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), 'x'));
        EXPECT_EQ(report.write(buffer.data(), 0), 0);
        EXPECT_EQ(report.write(buffer.data(), -1), 0);
        EXPECT_EQ(report.write(nullptr, exact), 0);
    }
}

// ---- Events ----

TEST_F(ResidentReports, AnEventHoldsItsFrameCycleAndValuesAsGiven)
{
    s_frame_count = 7;
    // Above 32 bits, so a cycle count cut short would show as 5 instead of 4294967301. It is not
    // changed between the calls, so the three events share it.
    psx_cycle_count = 0x100000005ull;
    // The file number is signed and the LBA unsigned, hence -5 beside 4294967295. A nonzero served
    // value is reported as 1, both for the 7 here and for the -1 below.
    psx_resident_record("read \"x\"", -5, 0xFFFFFFFFu, 2048, 7);
    s_frame_count = 8;
    psx_resident_record(nullptr, 0, 0, 0, 0);
    psx_resident_record("", 1, 1, 1, -1);
    const std::string text = events_text(0, 100, 100);
    EXPECT_EQ(text, "{\"total\":3,\"capacity\":8192,\"entries\":["
                    "{\"seq\":0,\"frame\":7,\"cycle\":4294967301,\"op\":\"read \\\"x\\\"\",\"file\":-5,"
                    "\"lba\":4294967295,\"bytes\":2048,\"served\":1},"
                    "{\"seq\":1,\"frame\":8,\"cycle\":4294967301,\"op\":\"?\",\"file\":0,\"lba\":0,\"bytes\":0,"
                    "\"served\":0},"
                    "{\"seq\":2,\"frame\":8,\"cycle\":4294967301,\"op\":\"?\",\"file\":1,\"lba\":1,\"bytes\":1,"
                    "\"served\":1}]}");
    const json report = json::parse(text);
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"total", "capacity", "entries"}));
    EXPECT_EQ(keys_of(report["entries"][0]),
              (std::vector<std::string>{"seq", "frame", "cycle", "op", "file", "lba", "bytes", "served"}));
}

TEST_F(ResidentReports, TheRingKeepsTheNewest8192Events)
{
    // One more than the ring holds: event 8192 replaces event 0, while total goes on counting to
    // 8193.
    record_one_per_frame(8193);
    const json report = json::parse(events_text(0, ~0ull, 100000));
    EXPECT_EQ(report["total"], 8193u);
    EXPECT_EQ(report["capacity"], 8192u);
    const json &entries = report["entries"];
    ASSERT_EQ(entries.size(), 8192u);
    EXPECT_EQ(entries.front()["seq"], 1u);
    EXPECT_EQ(entries.front()["frame"], 1u);
    EXPECT_EQ(entries.back()["seq"], 8192u);
    // Entries must run from oldest to newest without a gap, although the ring has wrapped.
    for (std::size_t i = 1; i < entries.size(); ++i)
        ASSERT_EQ(entries[i]["seq"].get<u64>(), entries[i - 1]["seq"].get<u64>() + 1) << i;
    // Frame 0 was the overwritten event's: nothing in the ring matches it any more.
    EXPECT_EQ(events_text(0, 0, 10), "{\"total\":8193,\"capacity\":8192,\"entries\":[]}");
}

TEST_F(ResidentReports, TheFrameWindowIncludesBothEndsAndTheMaximumKeepsTheNewest)
{
    record_one_per_frame(20);
    auto seqs = [](const std::string &text) {
        std::vector<u64> out;
        const json report = json::parse(text);
        for (const json &entry : report["entries"])
            out.push_back(entry["seq"].get<u64>());
        return out;
    };
    EXPECT_EQ(events_text(100, 200, 10), "{\"total\":20,\"capacity\":8192,\"entries\":[]}");
    // A window whose start lies above its end is empty; the bounds are not swapped.
    EXPECT_EQ(events_text(15, 5, 10), "{\"total\":20,\"capacity\":8192,\"entries\":[]}");
    EXPECT_EQ(seqs(events_text(5, 14, 100)), (std::vector<u64>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // The maximum applies to the events inside the window, not to the ring: frames 5 to 14 hold
    // ten, and the newest three are 12, 13 and 14, still in rising order.
    EXPECT_EQ(seqs(events_text(5, 14, 3)), (std::vector<u64>{12, 13, 14}));
    EXPECT_EQ(seqs(events_text(5, 5, 3)), (std::vector<u64>{5}));
    // A maximum of 0 means no entries, not no limit.
    EXPECT_EQ(events_text(5, 14, 0), "{\"total\":20,\"capacity\":8192,\"entries\":[]}");
}

TEST_F(ResidentReports, NoEventsGiveAnEmptyList)
{
    EXPECT_EQ(events_text(0, ~0ull, 10), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
}

} // namespace
