// The relocation file of a resumed tool-assisted run, built in each case: a correct file relocates
// the roster to its normalised new paths; every malformed line, an unprovable disc and an oversized
// or unreadable file is refused with the caller's list untouched.
#include "test_support.h"

#include "disc/tas_disc_relocation.h"

#include <functional>
#include <map>

namespace {

using namespace disc_test;
namespace reloc = psx_tas_disc_relocation;

// The header lines and the arguments of load share these two values, so a case that edits only the
// header produces a mismatch. Each digest repeats its own character, so one put in another's place
// cannot match.
const std::string kStateDigest(64, '1');
const std::string kRouteDigest(64, 'e');
const std::string kDigestOne(64, 'a');
const std::string kDigestTwo(64, 'b');

struct DiscLine {
    std::string k, digest, recorded, relocated;
    // The empty default lets the usual four-value initialisers leave this member out.
    std::string raw = {}; // the whole line instead, when not empty
};

// Joins the four fields with single tabs and adds no line end, which text() supplies. A field that
// itself holds a tab therefore yields a line of more fields, as the "five fields" case uses.
std::string disc_line(const DiscLine &line)
{
    if (!line.raw.empty()) return line.raw;
    return line.k + "\t" + line.digest + "\t" + line.recorded + "\t" + line.relocated;
}

// A correct file held as editable parts: a case changes a part, then load_text() writes the file
// anew and loads it. The members are public because the edits in the malformed-file cases reach
// them through a reference to this base class, which protected access would not allow from a
// derived test class.
class TasRelocationTest : public ::testing::Test {
public:
    const fs::path dir = scratch_dir();
    const fs::path file = dir / "relocation.txt";
    std::vector<fs::path> roster = {"/old/set/disc1.cue", "/old/set/disc2.cue"};
    fs::path boot_disc = "/new/disc1.cue";
    std::vector<std::string> header = {"PSX-ROSTER-RELOCATION-1", kStateDigest, kRouteDigest, "2"};
    // The second new path is written unnormalised on purpose.
    std::vector<DiscLine> discs = {{"1", kDigestOne, "/old/set/disc1.cue", "/new/disc1.cue"},
                                   {"2", kDigestTwo, "/old/set/../set/disc2.cue", "/new/sub/../disc2.cue"}};
    // Keyed by the normalised new path: "/new/sub/../disc2.cue" has to be looked up as
    // "/new/disc2.cue", or its digest comes back empty.
    std::map<std::string, std::string> digests = {{"/new/disc1.cue", kDigestOne}, {"/new/disc2.cue", kDigestTwo}};
    // Grows over all loads of a case, as load_text() does not clear it; a case that counts calls
    // after a second load must clear it first.
    std::vector<std::string> digest_calls;
    // A relative path, which no successful load can return, so any write to the list shows up. It
    // must stay declared before out, which is initialised from it.
    const std::vector<fs::path> untouched = {"untouched"};
    std::vector<fs::path> out = untouched;

    // The function looks at digests when it is called, so edits made before the load count. A path
    // missing from the map gives an empty string, which stands for a disc that cannot be proved.
    reloc::DigestFn digest_fn()
    {
        return [this](const fs::path &path) {
            digest_calls.push_back(path.string());
            const auto found = digests.find(path.string());
            return found == digests.end() ? std::string{} : found->second;
        };
    }

    std::string text(const std::string &line_end = "\n") const
    {
        std::string all;
        for (const std::string &line : header) all += line + line_end;
        for (const DiscLine &line : discs) all += disc_line(line) + line_end;
        return all;
    }

    // Replaces the file on each call and leaves out as it was, so after a successful load the
    // caller must reset out before checking that a refusal did not touch it.
    bool load_text(const std::string &contents)
    {
        write_text(file, contents);
        return reloc::load(file, kStateDigest, kRouteDigest, roster, boot_disc, digest_fn(), out);
    }
};

TEST_F(TasRelocationTest, CorrectFileGivesTheNormalisedNewPaths)
{
    ASSERT_TRUE(load_text(text()));
    EXPECT_EQ(out, (std::vector<fs::path>{"/new/disc1.cue", "/new/disc2.cue"}));
    // Each disc is proved by the digest of its normalised new path.
    EXPECT_EQ(digest_calls, (std::vector<std::string>{"/new/disc1.cue", "/new/disc2.cue"}));

    // A last line without its line feed still ends the file.
    out = untouched;
    std::string unterminated = text();
    // Drops just the final line feed; the last path stays whole.
    unterminated.pop_back();
    ASSERT_TRUE(load_text(unterminated));
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(TasRelocationTest, CarriageReturnLineEndsFailAtTheFirstLine)
{
    // Every line now carries a carriage return before its line feed, so the version line already
    // differs from the expected text.
    EXPECT_FALSE(load_text(text("\r\n")));
    EXPECT_EQ(out, untouched);
    EXPECT_TRUE(digest_calls.empty()) << "no disc line may be reached";
}

TEST_F(TasRelocationTest, RosterOfNineDiscsIsNeverRelocated)
{
    roster.clear();
    header[3] = "9";
    discs.clear();
    // All discs share one digest on purpose: the eight-disc load below passes with it, so only
    // paths have to be distinct, not digests.
    for (int k = 1; k <= 9; ++k) {
        const std::string name = "/d" + std::to_string(k) + ".cue";
        roster.push_back("/old" + name);
        discs.push_back({std::to_string(k), kDigestOne, "/old" + name, "/new" + name});
        digests["/new" + name] = kDigestOne;
    }
    boot_disc = "/new/d1.cue";
    EXPECT_FALSE(load_text(text()));
    EXPECT_EQ(out, untouched);
    EXPECT_TRUE(digest_calls.empty());

    // The same file shape with eight discs is accepted, so nine is refused for its count alone.
    roster.pop_back();
    // Roster, disc lines and header count must shrink together, or the load would fail for a
    // mismatch instead. The ninth entry left in digests is simply not asked for.
    discs.pop_back();
    header[3] = "8";
    EXPECT_TRUE(load_text(text()));
    EXPECT_EQ(out.size(), 8u);
}

TEST_F(TasRelocationTest, FirstNewPathMustBeTheBootDisc)
{
    // This disc is in the file, but second: being somewhere in the list is not enough.
    boot_disc = "/new/disc2.cue";
    EXPECT_FALSE(load_text(text()));
    EXPECT_EQ(out, untouched);
    // The boot disc is compared in its normal form.
    boot_disc = "/new/./disc1.cue";
    EXPECT_TRUE(load_text(text()));
}

// Each case breaks one rule of an otherwise correct file.
TEST_F(TasRelocationTest, MalformedFilesAreRefusedWithOutUntouched)
{
    using Edit = std::function<void(TasRelocationTest &)>;
    const std::string long_path = "/" + std::string(4094, 'p'); // 4,095 bytes
    // Many edits change a second part too, so that only the named rule can refuse the file. The
    // relative path, for example, gets a matching digest entry, and the repeated recorded path is
    // also put in the roster.
    const struct {
        const char *name;
        Edit edit;
    } cases[] = {
        {"relative new path", [](auto &t) { t.discs[1].relocated = "new/disc2.cue"; t.digests["new/disc2.cue"] = kDigestTwo; }},
        {"repeated new path", [](auto &t) { t.discs[1].relocated = "/new/x/../disc1.cue"; t.discs[1].digest = kDigestOne; }},
        {"repeated recorded path",
         [](auto &t) { t.roster[1] = t.roster[0]; t.discs[1].recorded = "/old/set/./disc1.cue"; }},
        {"wrong digest", [](auto &t) { t.digests["/new/disc2.cue"] = kDigestOne; }},
        {"upper-case digest", [](auto &t) { t.discs[1].digest = std::string(64, 'B'); t.digests["/new/disc2.cue"] = t.discs[1].digest; }},
        {"three fields", [](auto &t) { t.discs[1].raw = "2\t" + kDigestTwo + "\t/new/disc2.cue"; }},
        {"five fields", [](auto &t) { t.discs[1].relocated += "\textra"; }},
        {"wrong disc number", [](auto &t) { t.discs[1].k = "02"; }},
        {"recorded path not the roster disc", [](auto &t) { t.discs[1].recorded = "/old/set/disc3.cue"; }},
        {"NUL in a path", [](auto &t) {
             // The NUL is appended as a one-character string because a literal would end at it.
             // The digest is then stored under the same bytes, so a missing digest cannot be the
             // cause of the refusal.
             t.discs[1].relocated = "/new/disc2.cue" + std::string(1, '\0');
             t.digests[t.discs[1].relocated] = kDigestTwo;
         }},
        {"CR in a path", [](auto &t) { t.discs[1].relocated += "\r"; t.digests["/new/disc2.cue\r"] = kDigestTwo; }},
        {"path of 4,096 bytes", [long_path](auto &t) { t.discs[1].relocated = long_path + "x"; t.digests[long_path + "x"] = kDigestTwo; }},
        {"empty recorded path", [](auto &t) { t.discs[1].recorded.clear(); }},
        {"wrong version", [](auto &t) { t.header[0] = "PSX-ROSTER-RELOCATION-2"; }},
        {"wrong state digest", [](auto &t) { t.header[1] = std::string(64, '2'); }},
        {"wrong route digest", [](auto &t) { t.header[2] = std::string(64, 'f'); }},
        {"wrong disc count", [](auto &t) { t.header[3] = "3"; }},
        {"missing disc line", [](auto &t) { t.discs.pop_back(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TasRelocationTest &t = *this;
        // These four are the members the edits change. An edit that touches another one, such as
        // boot_disc, must have it saved and restored here as well, or it would leak into the
        // following cases.
        const auto saved_roster = roster;
        const auto saved_discs = discs;
        const auto saved_header = header;
        const auto saved_digests = digests;
        c.edit(t);
        out = untouched;
        EXPECT_FALSE(load_text(text()));
        EXPECT_EQ(out, untouched);
        roster = saved_roster;
        discs = saved_discs;
        header = saved_header;
        digests = saved_digests;
    }
    // The long-path edit is refused for its length only: 4,095 bytes pass.
    discs[1].relocated = long_path;
    // The loop has restored everything else, so this file differs from the correct one only in the
    // second new path.
    digests[long_path] = kDigestTwo;
    EXPECT_TRUE(load_text(text()));
}

TEST_F(TasRelocationTest, TextAfterTheLastDiscLineIsRefused)
{
    // A further line, an empty line and an unterminated fragment; text() ends with a line feed, so
    // each tail starts on a new line.
    for (const std::string tail : {"more\n", "\n", "x"}) {
        SCOPED_TRACE(tail);
        out = untouched;
        EXPECT_FALSE(load_text(text() + tail));
        EXPECT_EQ(out, untouched);
    }
}

TEST_F(TasRelocationTest, FileAboveTheSizeCapIsNotParsed)
{
    // Padding after the last line: at the cap the file is parsed (and refused for the padding),
    // one byte above it nothing is read at all.
    const std::string base = text();
    // The correct text is 372 bytes, so 66,828 bytes of padding reach 67,200 exactly. The base
    // must stay shorter than the cap, since the unsigned subtraction would wrap.
    EXPECT_FALSE(load_text(base + std::string(67200 - base.size(), 'x')));
    // Both discs were proved before the padding was met, which shows that the file was parsed.
    EXPECT_EQ(digest_calls.size(), 2u);
    digest_calls.clear();
    EXPECT_FALSE(load_text(base + std::string(67201 - base.size(), 'x')));
    EXPECT_TRUE(digest_calls.empty());
    EXPECT_EQ(out, untouched);
}

TEST_F(TasRelocationTest, BadArgumentsAndUnreadableFilesAreRefused)
{
    write_text(file, text());
    // The file on disk stays correct throughout, so each refusal comes from the one argument that
    // differs.
    const auto refuse = [&](const fs::path &path, const std::string &state, const std::string &route,
                            const std::vector<fs::path> &discs_in, const fs::path &boot) {
        out = untouched;
        const bool loaded = reloc::load(path, state, route, discs_in, boot, digest_fn(), out);
        return !loaded && out == untouched;
    };
    EXPECT_TRUE(refuse(file, std::string(64, 'A'), kRouteDigest, roster, boot_disc));
    // One character short: 63 digits instead of 64.
    EXPECT_TRUE(refuse(file, kStateDigest, kRouteDigest.substr(1), roster, boot_disc));
    EXPECT_TRUE(refuse(file, kStateDigest, kRouteDigest, {}, boot_disc));
    EXPECT_TRUE(refuse(file, kStateDigest, kRouteDigest, roster, ""));
    EXPECT_TRUE(refuse(dir / "missing.txt", kStateDigest, kRouteDigest, roster, boot_disc));
    EXPECT_TRUE(refuse(dir, kStateDigest, kRouteDigest, roster, boot_disc));
    const fs::path fifo = dir / "relocation.fifo";
    make_fifo(fifo);
    // The call runs on another thread and writes out and digest_calls. The helper returns only
    // once it has finished, so the lines below can use them again.
    EXPECT_TRUE(returns_without_blocking(fifo, [&] { return refuse(fifo, kStateDigest, kRouteDigest, roster, boot_disc); }));
    out = untouched;
    // Called directly because refuse always passes digest_fn(); here the missing digest function
    // is the only thing wrong.
    EXPECT_FALSE(reloc::load(file, kStateDigest, kRouteDigest, roster, boot_disc, nullptr, out));
    EXPECT_EQ(out, untouched);
}

} // namespace
