// State identities: file, executable, route and configuration digests, the content binding and
// the acceptance of digests recorded under the earlier rules.
#include "states/source_stateio_identity.h"

#include "disc/psx_sha256.h"
#include "tests/states/child_env.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using states_test::in_child;

namespace {

using Env = std::vector<std::string>;

// SHA-256 of zero bytes, which is what the configuration digest comes to when no variable counts.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Ends in the equals sign, so it is a complete entry with an empty value when used alone and a
// prefix when a test appends a path or a binding.
const char kTapeEntry[] = "PSX_CD_SOURCE_CLOCK_TAPE=";

// Lower-case hex of the SHA-256, computed with the program's own hash routine. The tests that
// compare with a written-out digest are the ones that do not depend on that routine being right.
std::string sha_hex(const std::string &bytes)
{
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    // Room for 64 digits and the terminator. Each snprintf writes two digits and a zero, and the
    // next pass overwrites that zero.
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

void write_file(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before the caller reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The text that stands for a file in a digest: its hash and its size in bytes. For "abc" it ends
// in ":3".
std::string binding_of(const std::string &bytes)
{
    return "content:" + sha_hex(bytes) + ":" + std::to_string(bytes.size());
}

// "<result>:<text>" of one 65-byte-output call, so a child can report both.
template <typename Call> std::string report(Call call)
{
    char out[SOURCE_STATEIO_HEX_SIZE];
    // The buffer is filled with x characters so that a failing call which leaves it untouched
    // shows up as "0:xxx..." and not as "0:". A match with kFailed therefore also proves that the
    // output was emptied.
    std::memset(out, 'x', sizeof out);
    out[sizeof out - 1] = '\0';
    const int rc = call(out);
    return std::to_string(rc) + ":" + out;
}

// The report of a successful call, for comparison with what report returns.
std::string ok(const std::string &text) { return "1:" + text; }
const std::string kFailed = "0:";

// Runs the body in a child with the given environment and hands back the string it returns. The
// code under test keeps some results for the life of the process, so a fresh child for each call
// stops one case from seeing what another one cached. Gtest checks belong in the parent: a body
// should put what it finds into its string.
std::string run(const Env &env, const std::function<std::string()> &body)
{
    const states_test::ChildResult result = in_child(env, body);
    // This has to be an EXPECT, since an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(result.exited_cleanly);
    return result.output;
}

std::string config_digest(const Env &env)
{
    return run(env, [] { return report(source_stateio_config_digest_hex); });
}

std::string legacy_digest(const Env &env)
{
    return run(env, [] { return report(source_stateio_config_digest_legacy_hex); });
}

// The flag chooses how the clock tape appears in the digest: 0 keeps its content binding, 1 uses
// the legacy clock text in its place.
std::string keyoff_digest(const Env &env, int with_legacy_clock)
{
    return run(env, [=] {
        return report([=](char *out) { return source_stateio_config_digest_spu_keyoff_legacy_hex(out, with_legacy_clock); });
    });
}

// The (result, variant) of accepting `recorded` in `env`.
std::string accepts(const Env &env, const std::string &recorded)
{
    return run(env, [&] {
        // Starts at -1, which is not a valid variant, so a call that never writes the variable
        // gives a visibly different string.
        int variant = -1;
        const int rc = source_stateio_config_digest_accepts(recorded.c_str(), &variant);
        return std::to_string(rc) + "/" + std::to_string(variant);
    });
}

// Takes the environment by value, so the caller's list is not changed. The entry is added at the
// end and does not replace an earlier one of the same name.
Env with(Env env, const std::string &entry)
{
    env.push_back(entry);
    return env;
}

// Written out here apart from the digest code, so a name dropped there by accident makes a test
// fail. Matching is by whole name: PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION is left out while
// PSX_CD_SOURCE_CLOCK_TAPE counts. A newly excluded variable needs an entry here to be covered.
const char *const kExcludedNames[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR",       "PSX_INPUT_ROUTE_FILE",
    "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_TAS_SAVE_STATE_AT",
    "PSX_TAS_SAVE_STATE_PATH",           "PSX_TAS_RESUME_STATE",
    "PSX_TAS_RESUME_MANIFEST",           "PSX_TAS_RESUME_COMPATIBLE_BUILD",
    "PSX_TAS_RESUME_DISC_RELOCATION",    "PSX_TAS_RESUME_LEGACY_CLOCK_PATH",
    "PSX_TAS_RESUME_SPU_KEYOFF_FROM",    "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256",
    "PSX_SOURCE_CPU_BOUNDARY_WINDOW",    "PSX_SOURCE_GPU_COMMAND_WINDOW",
    "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",    "PSX_LOAD_SLOT",
    "PSX_E_SURVEY",                      "PSX_TAS_PERTURB_RESTORE",
    "PSX_STARVATION_TIMEOUT_US",
};

// Every case works in a folder of its own: the cases write fixed file names.
class InPrivateDir : public testing::Test {
protected:
    // Has to run before a test writes its files, because the tests use relative names and the
    // children look them up in the same folder.
    void SetUp() override { testsupport::enter_private_dir(); }
};
using ConfigDigest = InPrivateDir;
using ContentBinding = InPrivateDir;
using LegacyDigest = InPrivateDir;
using KeyoffDigest = InPrivateDir;
using ConfigDigestAccepts = InPrivateDir;
using FileDigest = InPrivateDir;
using ExeDigest = InPrivateDir;
using RouteDigest = InPrivateDir;

// --- The configuration digest ------------------------------------------------------------------

TEST_F(ConfigDigest, HashesTheSortedPsxEntriesEachWithANewline)
{
    const Env env = {"HOME=/home/player", "PSX_B=2", "PSX=3", "PSX_A_B=1", "PSXA=1", "PSX_NO_EQUALS",
                     "PSX_A=1", "PSX_=z", "PSX_LOAD_SLOT=4", "LANG=C"};
    // Worked out by hand: "PSX_" itself is taken, "PSX" and "PSXA" are not, "=" sorts before "A"
    // and before "_"; sha256sum of "PSX_=z\nPSX_A=1\nPSX_A_B=1\nPSX_B=2\n".
    EXPECT_EQ(config_digest(env), ok("551c2150b8f81859cc47f155630823a4a2a5e216da3b745c80c9785b13fc0a39"));
    // The same expectation through sha_hex, which ties that helper to the digest worked out
    // independently above. Most later tests rely on it alone.
    EXPECT_EQ(config_digest(env), ok(sha_hex("PSX_=z\nPSX_A=1\nPSX_A_B=1\nPSX_B=2\n")));
}

TEST_F(ConfigDigest, NoPsxEntriesGiveTheDigestOfEmptyInput)
{
    EXPECT_EQ(config_digest({}), ok(kEmptyDigest));
    // Entries are present here, but each is either outside the PSX_ prefix or on the excluded
    // list, so the hashed text is as empty as with no environment at all.
    EXPECT_EQ(config_digest({"HOME=/", "PSX=1", "PSX_LOAD_SLOT=2", "PSX_INPUT_ROUTE_FILE=r"}), ok(kEmptyDigest));
}

TEST_F(ConfigDigest, OrderOfTheEnvironmentDoesNotMatter)
{
    Env env = {"PSX_GPU=lle", "PSX_A_B=1", "PSX_A=1", "PSX_Z=", "PSX_SPU=x"};
    const std::string expected = ok(sha_hex("PSX_A=1\nPSX_A_B=1\nPSX_GPU=lle\nPSX_SPU=x\nPSX_Z=\n"));
    // next_permutation visits all orders only when it starts from the sorted one.
    std::sort(env.begin(), env.end());
    do {
        ASSERT_EQ(config_digest(env), expected);
    } while (std::next_permutation(env.begin(), env.begin() + 3));
    std::reverse(env.begin(), env.end());
    EXPECT_EQ(config_digest(env), expected);
}

TEST_F(ConfigDigest, ExcludedVariablesNeverCountOthersAlways)
{
    const Env base = {"PSX_MODEL=a", "PSX_OTHER=b"};
    const std::string plain = config_digest(base);
    EXPECT_EQ(plain, ok(sha_hex("PSX_MODEL=a\nPSX_OTHER=b\n")));
    for (const char *name : kExcludedNames) {
        SCOPED_TRACE(name);
        // Two different values are tried, so neither the presence of the variable nor its content
        // can have an effect.
        EXPECT_EQ(config_digest(with(base, std::string(name) + "=one")), plain);
        EXPECT_EQ(config_digest(with(base, std::string(name) + "=two")), plain);
    }
    // Near misses of excluded names are ordinary variables.
    for (const char *entry : {"PSX_LOAD_SLOTS=1", "PSX_INPUT_ROUTE=1", "PSX_E_SURVEY_=1", "PSX_REPLAY_FILE_X=1"})
        EXPECT_NE(config_digest(with(base, entry)), plain) << entry;
    EXPECT_NE(config_digest({"PSX_MODEL=a", "PSX_OTHER=c"}), plain);
    // Values are compared byte for byte, so a change of letter case alone gives another digest.
    EXPECT_NE(config_digest({"PSX_MODEL=A", "PSX_OTHER=b"}), plain);
}

TEST_F(ConfigDigest, OnlyTheFirst512EntriesOfTheEnvironmentCount)
{
    // 600 entries, listed from the highest name down: the first 512 are PSX_V599 .. PSX_V088.
    Env env = {"HOME=/"};
    // Adding in descending order is what tells a cut before sorting from a cut after it. If the
    // list were sorted first, the low names PSX_V000 to PSX_V511 would survive instead.
    for (int i = 599; i >= 0; --i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "PSX_V%03d=%d", i, i);
        env.push_back(entry);
    }
    std::string hashed;
    // 88 to 599 is 512 lines. The names are padded to three digits, so counting up gives the same
    // order as the sort by bytes.
    for (int i = 88; i <= 599; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "PSX_V%03d=%d\n", i, i);
        hashed += line;
    }
    const std::string digest = config_digest(env);
    EXPECT_EQ(digest, ok(sha_hex(hashed)));
    Env changed = env;
    // Index 0 is HOME, so the PSX_ entry number n sits at index n. Index 513 is PSX_V087, just
    // outside the limit, which also shows that HOME did not use up one of the 512 places.
    changed[1 + 512] = "PSX_V087=changed"; // the 513th PSX_ entry
    EXPECT_EQ(config_digest(changed), digest);
    changed[1 + 511] = "PSX_V088=changed"; // the 512th
    EXPECT_NE(config_digest(changed), digest);
}

// --- Bound paths --------------------------------------------------------------------------------

class BoundPaths : public testing::TestWithParam<const char *> {
protected:
    // Parameterised tests need a fixture class of their own, so the private folder is entered here
    // again.
    void SetUp() override { testsupport::enter_private_dir(); }
};

TEST_P(BoundPaths, EntryStandsForTheFileItNames)
{
    const std::string name = GetParam();
    // 70004 bytes, more than the 65536 that HashesAcrossReadChunks uses as its chunk boundary, so
    // the binding cannot be right after one such read.
    const std::string content = std::string(70000, 'q') + "tape";
    write_file("bound.bin", content);
    fs::create_directory("folder");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The digest
    // has to recognise that this is not a regular file, or the child would hang.
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    const Env other = {"PSX_A=1"};

    // An empty value names no file, so the entry is hashed as it stands. PSX_A sorts ahead of both
    // parameter names, which keeps the expected text the same shape for each.
    EXPECT_EQ(config_digest(with(other, name + "=")), ok(sha_hex("PSX_A=1\n" + name + "=\n")));
    for (const char *unreadable : {"missing.bin", "folder", "fifo"}) {
        SCOPED_TRACE(unreadable);
        // When the path cannot be bound the digest still succeeds and falls back to the text of
        // the entry, path included.
        const std::string entry = name + "=" + unreadable;
        EXPECT_EQ(config_digest(with(other, entry)), ok(sha_hex("PSX_A=1\n" + entry + "\n")));
    }
    // With a readable file the path disappears from the hashed text. Moving the file leaves the
    // digest alone, and changing its content does not.
    EXPECT_EQ(config_digest(with(other, name + "=bound.bin")),
              ok(sha_hex("PSX_A=1\n" + name + "=" + binding_of(content) + "\n")));
}

INSTANTIATE_TEST_SUITE_P(ClockTapeAndReplay, BoundPaths, testing::Values("PSX_CD_SOURCE_CLOCK_TAPE", "PSX_REPLAY_FILE"));

TEST_F(ConfigDigest, EmptyClockTapeValueHashesAsNameAndEquals)
{
    // Compared with a fixed digest and not with sha_hex, so this case holds even if the program's
    // hash routine and the expected texts went wrong together.
    EXPECT_EQ(config_digest({kTapeEntry}), ok("adfee56129d008ca886d87ab05a3ef8fce006daa068e9f32acb2c81016212c2d"));
}

TEST_F(ConfigDigest, TapeRewrittenAfterItsFirstBindingKeepsThatBinding)
{
    write_file("tape.bin", "first content");
    // Both digests and the direct binding are taken in one child, since the kept binding lives
    // only as long as the process.
    const std::string out = run({"PSX_CD_SOURCE_CLOCK_TAPE=tape.bin"}, [] {
        const std::string before = report(source_stateio_config_digest_hex);
        write_file("tape.bin", "rewritten, longer content");
        const std::string after = report(source_stateio_config_digest_hex);
        char binding[128];
        // The direct call also gives the first content, so it shares what the digest remembered
        // for this path. A process that rewrites a bound file must not expect either call to
        // notice.
        source_stateio_content_binding("tape.bin", binding, sizeof binding);
        return before + "|" + after + "|" + binding;
    });
    const std::string first = binding_of("first content");
    const std::string digest = ok(sha_hex(std::string(kTapeEntry) + first + "\n"));
    EXPECT_EQ(out, digest + "|" + digest + "|" + first);
}

// --- Content binding ----------------------------------------------------------------------------

TEST_F(ContentBinding, WritesContentDigestAndSize)
{
    write_file("data.bin", "abc");
    const std::string out = run({}, [] {
        char text[128];
        const int rc = source_stateio_content_binding("data.bin", text, sizeof text);
        return std::to_string(rc) + ":" + text;
    });
    // SHA-256 of "abc" (FIPS 180-4 example).
    EXPECT_EQ(out, "1:content:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad:3");
}

// A path of the given length naming data.bin: "./" repeated before the name.
std::string path_of_length(std::size_t length)
{
    const std::string name = "data.bin";
    std::string path;
    // "./" adds two characters and leads nowhere new. For 1024 it is repeated 508 times and lands
    // exactly. For 1023 it fits 507 times and leaves one character over, which the extra slash
    // fills. Lengths under 8 cannot be met, as the name alone takes 8.
    while (path.size() + name.size() + 2 <= length)
        path += "./";
    if (path.size() + name.size() < length)
        path += "/"; // ".//" still names the same folder
    return path + name;
}

TEST_F(ContentBinding, FailuresLeaveTheOutputEmpty)
{
    write_file("data.bin", "abc");
    fs::create_directory("folder");
    const std::string text = binding_of("abc");
    const std::string out = run({}, [&] {
        std::string log;
        const auto attempt = [&](const char *path, std::size_t size) {
            char buffer[2048];
            std::memset(buffer, 'x', sizeof buffer);
            const int rc = source_stateio_content_binding(path, buffer, size);
            // strnlen stops at the size given to the call, so a result without a terminator cannot
            // make the log read on into the rest of the buffer.
            log += std::to_string(rc) + ":" + std::string(buffer, strnlen(buffer, size)) + "|";
        };
        const std::string long_path = path_of_length(1024);
        const std::string longest_path = path_of_length(1023);
        // A failed check inside the child would not reach the parent, so a wrong length is
        // returned as text that cannot match the expected log.
        if (long_path.size() != 1024 || longest_path.size() != 1023)
            return std::string("path lengths");
        attempt(nullptr, 128);
        attempt("", 128);
        attempt("missing.bin", 128);
        attempt("folder", 128);
        // 1024 characters are refused and 1023 are accepted further down, which is the limit of a
        // 1024-byte path with its terminator.
        attempt(long_path.c_str(), 128);
        // The text here is 74 characters: 8 for "content:", 64 digits, a colon and "3". A size of
        // 74 therefore fails and 75 succeeds.
        attempt("data.bin", text.size());     // no room for the terminating zero
        attempt("data.bin", text.size() + 1); // exactly fits
        attempt("data.bin", text.size());     // the cached text must fit as well
        attempt(longest_path.c_str(), 128);
        return log;
    });
    // Six failures, the exact fit, the failure after caching and the longest path, in the order of
    // the calls above. Reordering the attempts means reordering this string.
    EXPECT_EQ(out, "0:|0:|0:|0:|0:|0:|1:" + text + "|0:|1:" + text + "|");
}

TEST_F(ContentBinding, MissingOutputWritesNothing)
{
    write_file("data.bin", "abc");
    const std::string out = run({}, [] {
        char buffer[4] = {'k', 'e', 'e', 'p'};
        const int without_out = source_stateio_content_binding("data.bin", nullptr, 128);
        // With a size of 0 not even a terminator may be written, so the four letters must come
        // back unchanged. The buffer has no terminator of its own, hence the explicit length
        // below.
        const int without_room = source_stateio_content_binding("data.bin", buffer, 0);
        return std::to_string(without_out) + std::to_string(without_room) + std::string(buffer, 4);
    });
    EXPECT_EQ(out, "00keep");
}

// --- Legacy clock-path digest -------------------------------------------------------------------

struct LegacyFixture {
    std::string tape_content = "clock tape bytes";
    std::string tape_hex = sha_hex("clock tape bytes");
    // Writes into the current folder, so it must be built inside a test body, after SetUp has
    // moved to the private one. The content and the text hashed for tape_hex are separate literals
    // and have to stay equal.
    LegacyFixture() { write_file("tape.bin", tape_content); }
};

TEST_F(LegacyDigest, EachUnmetConditionGivesNothing)
{
    const LegacyFixture fixture;
    const std::string path = "PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/old/place/tape.bin";
    const std::string sha = "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + fixture.tape_hex;
    const std::string tape = "PSX_CD_SOURCE_CLOCK_TAPE=tape.bin";
    std::string upper_sha = sha;
    std::transform(upper_sha.begin(), upper_sha.end(), upper_sha.begin(), ::toupper);
    // The transform raised the whole entry, so the first 35 characters, the variable name and its
    // equals sign, are put back. Only the digest itself is left in upper case, which is refused.
    upper_sha.replace(0, 35, sha.substr(0, 35));
    // Each row breaks one condition and leaves the others met: a line break in the old path, then
    // a hash that is absent, too short, too long, in upper case or of other content, then a tape
    // that is absent, empty or not there. A line break matters because a newline ends each entry
    // in the hashed text.
    const Env rows[] = {
        {"PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/old/tape\n.bin", sha, tape},
        {"PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/old/tape\r.bin", sha, tape},
        {path, tape},
        {path, sha.substr(0, sha.size() - 1), tape},
        {path, sha + "0", tape},
        {path, upper_sha, tape},
        {path, "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + sha_hex("other"), tape},
        {path, sha},
        {path, sha, "PSX_CD_SOURCE_CLOCK_TAPE="},
        {path, sha, "PSX_CD_SOURCE_CLOCK_TAPE=missing.bin"},
    };
    for (const Env &row : rows) {
        // Uses the first two entries as the label, so a new row needs at least two.
        SCOPED_TRACE(row[0] + " / " + row[1]);
        EXPECT_EQ(legacy_digest(row), kFailed);
    }
    // Sanity: the complete row is accepted.
    EXPECT_NE(legacy_digest({path, sha, tape}), kFailed);
}

TEST_F(LegacyDigest, MetHashesTheOldPathTextWithoutContentBinding)
{
    const LegacyFixture fixture;
    const Env env = {"PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/old/place/tape.bin",
                     "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + fixture.tape_hex, "PSX_CD_SOURCE_CLOCK_TAPE=tape.bin",
                     "PSX_REPLAY_FILE=tape.bin", "PSX_SPU_KEYOFF_MODEL=m"};
    // The old path replaces the tape's present one once the hash has proved the content.
    // PSX_REPLAY_FILE keeps its plain path, although the current digest would bind it, and the two
    // legacy variables are excluded as usual.
    EXPECT_EQ(legacy_digest(env),
              ok(sha_hex("PSX_CD_SOURCE_CLOCK_TAPE=/old/place/tape.bin\nPSX_REPLAY_FILE=tape.bin\nPSX_SPU_KEYOFF_MODEL=m\n")));
}

TEST_F(LegacyDigest, UnsetIsThePlainDigestWithoutContentBinding)
{
    const LegacyFixture fixture;
    const Env env = {"PSX_CD_SOURCE_CLOCK_TAPE=tape.bin", "PSX_TAS_RESUME_LEGACY_CLOCK_PATH="};
    // An empty old path counts as no request, so the call succeeds with the tape's own path as
    // text. Failure is kept for a request whose conditions are not met.
    EXPECT_EQ(legacy_digest(env), ok(sha_hex("PSX_CD_SOURCE_CLOCK_TAPE=tape.bin\n")));
    EXPECT_EQ(config_digest(env), ok(sha_hex(std::string(kTapeEntry) + binding_of(fixture.tape_content) + "\n")));
}

// --- SPU key-off digest -------------------------------------------------------------------------

const Env kKeyoffAsked = {"PSX_TAS_RESUME_SPU_KEYOFF_FROM=unversioned", "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9",
                         "PSX_TAS_RESUME_COMPATIBLE_BUILD=1", "PSX_TAS_RESUME_STATE=run.state", "PSX_GPU=x"};

TEST_F(KeyoffDigest, OnlyWhenTheResumeAsksForIt)
{
    // The number is the position in kKeyoffAsked of the entry to replace, so the order of that
    // list matters. Values must match exactly: a capital letter or a trailing space is enough to
    // refuse. The last row puts an unrelated variable in place of the state path, so that variable
    // is unset and not merely empty.
    const std::pair<int, std::string> changes[] = {
        {0, "PSX_TAS_RESUME_SPU_KEYOFF_FROM=Unversioned"}, {0, "PSX_TAS_RESUME_SPU_KEYOFF_FROM="},
        {1, "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.8"},      {1, "PSX_SPU_KEYOFF_MODEL="},
        {2, "PSX_TAS_RESUME_COMPATIBLE_BUILD=0"},          {2, "PSX_TAS_RESUME_COMPATIBLE_BUILD=1 "},
        {3, "PSX_TAS_RESUME_STATE="},                      {3, "HOME=/"},
    };
    for (const auto &[row, entry] : changes) {
        SCOPED_TRACE(entry);
        Env env = kKeyoffAsked;
        env[(std::size_t)row] = entry;
        EXPECT_EQ(keyoff_digest(env, 0), kFailed);
        EXPECT_EQ(keyoff_digest(env, 1), kFailed);
    }
    // The key-off model entry is gone from the hashed text, and the resume variables never
    // counted. No tape is set, so both values of the flag give the same digest.
    EXPECT_EQ(keyoff_digest(kKeyoffAsked, 0), ok(sha_hex("PSX_GPU=x\n")));
    EXPECT_EQ(keyoff_digest(kKeyoffAsked, 1), ok(sha_hex("PSX_GPU=x\n")));
}

TEST_F(KeyoffDigest, KeepsContentBindingWithoutTheLegacyClock)
{
    const LegacyFixture fixture;
    const Env env = with(kKeyoffAsked, "PSX_CD_SOURCE_CLOCK_TAPE=tape.bin");
    EXPECT_EQ(keyoff_digest(env, 0),
              ok(sha_hex("PSX_CD_SOURCE_CLOCK_TAPE=" + binding_of(fixture.tape_content) + "\nPSX_GPU=x\n")));
    // No old path is given here, so the legacy form of the tape is its plain path text, as in
    // UnsetIsThePlainDigestWithoutContentBinding.
    EXPECT_EQ(keyoff_digest(env, 1), ok(sha_hex("PSX_CD_SOURCE_CLOCK_TAPE=tape.bin\nPSX_GPU=x\n")));
}

// --- Acceptance ---------------------------------------------------------------------------------

TEST_F(ConfigDigestAccepts, EachRuleGivesItsVariant)
{
    const LegacyFixture fixture;
    const std::string tape = "PSX_CD_SOURCE_CLOCK_TAPE=tape.bin";
    const std::string bound_tape = std::string(kTapeEntry) + binding_of(fixture.tape_content) + "\n";
    const std::string old_tape = "PSX_CD_SOURCE_CLOCK_TAPE=/old/tape.bin\n";
    const Env legacy = {"PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/old/tape.bin",
                        "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256=" + fixture.tape_hex};
    // Meets the key-off and the legacy conditions at once, so each of the four rules has a digest
    // of its own to offer.
    Env both = kKeyoffAsked;
    both.insert(both.end(), legacy.begin(), legacy.end());
    both.push_back(tape);
    const std::string keyoff = "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9\n";

    // The variants in order: 0 is the current digest, 1 puts the old tape path in place of the
    // binding, 2 drops the key-off model but keeps the binding, and 3 does both.
    EXPECT_EQ(accepts({tape, "PSX_GPU=x"}, sha_hex(bound_tape + "PSX_GPU=x\n")), "1/0");
    EXPECT_EQ(accepts(with(legacy, tape), sha_hex(old_tape)), "1/1");
    EXPECT_EQ(accepts(with(kKeyoffAsked, tape), sha_hex(bound_tape + "PSX_GPU=x\n")), "1/2");
    EXPECT_EQ(accepts(both, sha_hex(old_tape + "PSX_GPU=x\n")), "1/3");
    // The current digest wins where several rules give the same text.
    EXPECT_EQ(accepts({"PSX_GPU=x"}, sha_hex("PSX_GPU=x\n")), "1/0");
    // Here the other three rules could be used as well, but the recorded digest is the current one
    // with the key-off model included, so the answer is still 0.
    EXPECT_EQ(accepts(both, sha_hex(bound_tape + "PSX_GPU=x\n" + keyoff)), "1/0");
}

TEST_F(ConfigDigestAccepts, AnythingElseIsRefusedWithVariantZero)
{
    const Env env = {"PSX_GPU=x"};
    // The same digest in upper case is not accepted, so the comparison is exact and a recorded
    // digest must be in lower case.
    std::string upper = sha_hex("PSX_GPU=x\n");
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(accepts(env, upper), "0/0");
    EXPECT_EQ(accepts(env, sha_hex("PSX_GPU=y\n")), "0/0");
    EXPECT_EQ(accepts(env, ""), "0/0");
    // With no key-off resume asked the failed digests are empty and must not match empty text.
    EXPECT_EQ(accepts({"PSX_TAS_RESUME_LEGACY_CLOCK_PATH=/old"}, ""), "0/0");
    const std::string out = run(env, [] {
        // Starts at 7 to show that a refusal writes 0 to the variant. The null text needs a body
        // of its own, since the accepts helper takes a string.
        int variant = 7;
        const int rc = source_stateio_config_digest_accepts(nullptr, &variant);
        return std::to_string(rc) + "/" + std::to_string(variant);
    });
    EXPECT_EQ(out, "0/0");
}

TEST_F(ConfigDigest, MissingOutputIsTheOnlyFailure)
{
    const std::string out = run({"PSX_A=1"}, [] {
        // Called directly because report always supplies a buffer. Each digit of the joined result
        // is one call's return value.
        return std::to_string(source_stateio_config_digest_hex(nullptr)) +
               std::to_string(source_stateio_config_digest_legacy_hex(nullptr)) +
               std::to_string(source_stateio_config_digest_spu_keyoff_legacy_hex(nullptr, 0)) +
               std::to_string(source_stateio_file_sha256("x", nullptr)) +
               std::to_string(source_stateio_exe_sha256(nullptr)) + std::to_string(source_stateio_route_sha256(nullptr));
    });
    EXPECT_EQ(out, "000000");
}

// --- File, executable and route digests ---------------------------------------------------------

std::string file_digest(const char *path)
{
    // Runs in the test's own process, without a child. That works because this call reads the file
    // anew each time: the test below rewrites one name and expects a new digest for every size.
    return report([&](char *out) { return source_stateio_file_sha256(path, out); });
}

TEST_F(FileDigest, HashesAcrossReadChunks)
{
    // An empty file, one byte short of 65536, exactly 65536, and 200003, which is three times that
    // plus 3395 bytes.
    for (const std::size_t size : {std::size_t(0), std::size_t(65535), std::size_t(65536), std::size_t(200003)}) {
        std::string bytes(size, '\0');
        // i * 7 alone repeats every 256 bytes, which would make all full chunks alike. The slow i
        // / 251 term makes them differ, so a chunk read twice or out of order changes the digest.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = (char)(i * 7 + i / 251);
        write_file("chunks.bin", bytes);
        EXPECT_EQ(file_digest("chunks.bin"), ok(sha_hex(bytes))) << size;
    }
}

TEST_F(FileDigest, UnreadablePathsGiveNothing)
{
    fs::create_directory("folder");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    // The cast gives the list one common type, since a bare nullptr would not. A blocking open of
    // the pipe would hang the whole test program here, as there is no child in between.
    for (const char *path : {static_cast<const char *>(nullptr), "", "missing.bin", "folder", "fifo"})
        EXPECT_EQ(file_digest(path), kFailed) << (path ? path : "(null)");
}

TEST_F(ExeDigest, IsTheDigestOfTheRunningBinary)
{
    // The link names the running test program, which is also what a child runs, so both sides hash
    // the same file. It exists only where /proc is mounted.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const std::string expected = ok(sha_hex(bytes));
    EXPECT_EQ(run({}, [] { return report(source_stateio_exe_sha256); }), expected);
    // Two calls in one child, so a result kept from the first call has to come back whole in the
    // second.
    EXPECT_EQ(run({}, [] { return report(source_stateio_exe_sha256) + report(source_stateio_exe_sha256); }),
              expected + expected);
}

TEST_F(RouteDigest, ReadsTheFileTheRouteVariableNames)
{
    write_file("route.bin", "route bytes");
    // Each call below gets its own child, so the route kept by a successful run cannot answer for
    // another one.
    const auto route = [] { return report(source_stateio_route_sha256); };
    EXPECT_EQ(run({}, route), kFailed);
    EXPECT_EQ(run({"PSX_INPUT_ROUTE_FILE="}, route), kFailed);
    EXPECT_EQ(run({"PSX_INPUT_ROUTE_FILE=missing.bin"}, route), kFailed);
    EXPECT_EQ(run({"PSX_INPUT_ROUTE_FILE=route.bin"}, route), ok(sha_hex("route bytes")));
}

TEST_F(RouteDigest, CacheFillsOnFirstSuccessOnly)
{
    // The variable already names the file before it exists. The first call fails and must not be
    // remembered, the second succeeds, and the third still gives "first" after the rewrite because
    // the digest is now kept for the life of the process.
    const std::string out = run({"PSX_INPUT_ROUTE_FILE=later.bin"}, [] {
        const std::string before = report(source_stateio_route_sha256);
        write_file("later.bin", "first");
        const std::string first = report(source_stateio_route_sha256);
        write_file("later.bin", "second");
        return before + "|" + first + "|" + report(source_stateio_route_sha256);
    });
    EXPECT_EQ(out, kFailed + "|" + ok(sha_hex("first")) + "|" + ok(sha_hex("first")));
}

} // namespace
