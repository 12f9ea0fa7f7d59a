// The final stage of resolution: conflicts between writes, overlays, plug-ins and derived discs,
// the emptying of a failed plan, and the plan text and fingerprint of a successful one.
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_plan_checks.h"
#include "tests/mods/resolution_fixture.h"

namespace QuillfernV4 {
namespace {

using namespace testing;
using Write = ModResolution::Write;

// Exercises the last stage of resolving a mod plan, where contributions of active features are
// compared with each other and the result is turned into text and a fingerprint. Small functions
// on single writes are called directly; the rest goes through ResolutionTest, whose tests add
// packages, scan them and then resolve. EmittedWrites bypasses manifest patches and hands writes
// straight to the checks through a built-in resolver. PlanTextTest sets up one rich plan to pin
// down each line of the text. Conflicts name the later contributor first and the one it met
// second, so the order of contributions decides the expected messages.
std::vector<u8> bytes(std::initializer_list<int> values)
{
    std::vector<u8> out;
    for (const int value : values) out.push_back(static_cast<u8>(value));
    return out;
}

// A plain write has an empty field list and owns each byte of its replacement, including bytes it
// leaves equal to the guard. Package and feature are the owner named in errors.
Write plain(u64 offset, std::vector<u8> expected, std::vector<u8> replacement, const std::string &package = "p",
            const std::string &feature = "f")
{
    return {ModPatchTarget::main_exe, offset, std::move(expected), std::move(replacement), {}, package, feature};
}

// A sparse write has an empty replacement and owns only the bytes of its fields. Field offsets
// count from the start of the write, not of the target.
Write sparse(u64 offset, std::vector<u8> expected, std::vector<Write::Field> fields, const std::string &package = "p",
             const std::string &feature = "f")
{
    return {ModPatchTarget::main_exe, offset, std::move(expected), {}, std::move(fields), package, feature};
}

// getline returns a last line with or without its newline, so comparing lines cannot show a
// missing one at the end. The fingerprint checks built on joined do show it.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Rebuilds the exact plan text, with a newline after each line including the last. The fingerprint
// depends on every byte of it.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// ---------------------------------------------------------------------------------------------
// Helpers.

TEST(PlanTexts, HexBytesAndRanges)
{
    EXPECT_EQ(hex_bytes({}), "");
    EXPECT_EQ(hex_bytes(bytes({0x00, 0x0f, 0xa0, 0xff})), "000fa0ff");
    // A conflict is named by one byte, as a range whose end is exclusive: 0x8001000f gives
    // 0x8001000f-0x80010010. The hex digits are lowercase and not padded.
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_user, 0x10), "disc_user:0x10-0x11");
    EXPECT_EQ(overlap_resource(ModPatchTarget::main_exe, 0x8001000f), "main_exe:0x8001000f-0x80010010");
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_raw, 0), "disc_raw:0x0-0x1");
}

TEST(OwnedSpans, PlainWritesOwnTheirReplacementAndSparseWritesTheirFields)
{
    std::vector<std::pair<u64, std::vector<u8>>> spans;
    const auto collect = [&](u64 start, const std::vector<u8> &span) { spans.emplace_back(start, span); };
    for_each_owned_span(plain(0x100, bytes({1, 2}), bytes({3, 4})), collect);
    // Spans arrive with absolute positions: fields 1 and 4 of a write at 0x200 become 0x201 and
    // 0x204. Guard bytes outside the fields are not reported.
    for_each_owned_span(sparse(0x200, bytes({0, 0, 0, 0, 0, 0}), {{1, bytes({7})}, {4, bytes({8, 9})}}), collect);
    const std::vector<std::pair<u64, std::vector<u8>>> expected = {
        {0x100, bytes({3, 4})}, {0x201, bytes({7})}, {0x204, bytes({8, 9})}};
    EXPECT_EQ(spans, expected);
}

TEST(OwnedSpans, OverlapAndTheFirstDisagreeingByte)
{
    // Owns 0x10, 0x14 and 0x15. The bytes 0x11 to 0x13 are guarded but not owned, so another write
    // may change them.
    const Write gappy = sparse(0x10, bytes({0, 0, 0, 0, 0, 0}), {{0, bytes({1})}, {4, bytes({5, 6})}});
    // In "second byte differs" the other write covers 0x13 to 0x15: the first byte falls in the
    // gap, 0x14 is 5 on both sides, and 0x15 is 7 against 6. In "first span first" both 0x10 and
    // 0x15 differ and the lower position is the one reported. 0x16 lies just past the last owned
    // byte, so touching is not overlap.
    const struct {
        const char *name;
        Write other;
        bool overlap;
        bool mismatch;
        u64 position;
    } rows[] = {
        {"in the gap", plain(0x11, bytes({0, 0, 0}), bytes({9, 9, 9})), false, false, 0},
        {"agreeing", plain(0x14, bytes({0, 0}), bytes({5, 6})), true, false, 0},
        {"second byte differs", plain(0x13, bytes({0, 0, 0}), bytes({0, 5, 7})), true, true, 0x15},
        {"first span first", plain(0x10, bytes({0, 0, 0, 0, 0, 0}), bytes({2, 0, 0, 0, 5, 7})), true, true, 0x10},
        {"touching the end", plain(0x16, bytes({0}), bytes({9})), false, false, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Overlap must not depend on which write comes first, so it is asked both ways round.
        EXPECT_EQ(writes_overlap(gappy, row.other), row.overlap);
        EXPECT_EQ(writes_overlap(row.other, gappy), row.overlap);
        u64 position = 0;
        EXPECT_EQ(write_overlap_mismatch(gappy, row.other, position), row.mismatch);
        if (row.mismatch) {
            EXPECT_EQ(position, row.position);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writes.

std::string disc_patch(const std::string &feature_id, int offset, const std::string &expected, const std::string &rest)
{
    // The caller's last argument supplies either a replace line or a fields list, so one helper
    // makes plain and sparse patches. The offset is written in decimal here and appears in hex in
    // messages: 16 becomes 0x10.
    return "[[patch]]\nfeature = \"" + feature_id + "\"\ntarget = \"disc_user\"\noffset = " + std::to_string(offset) +
           "\nexpected = \"" + expected + "\"\n" + rest;
}

// p owns four bytes from 0x1000 and q only the first, and both put 0xaa there. One is plain and
// the other sparse, so they are compatible but not identical, and neither is dropped.
TEST_F(ResolutionTest, WritesThatOwnTheSameBytesWithTheSameValuesBothStay)
{
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + exe_patch("f", "0x1000", "11223344", "aa223344")));
    add("q", "1.0.0",
        manifest("q", "1.0.0",
                 feature("f") + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x1000\nexpected = "
                                "\"11223344\"\nfields = [{ offset = 0, replace = \"aa\" }]\n"));
    scan();
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_EQ(plan.writes.size(), 2u);
}

// Both writes put 33 at 0x11, the one byte they both own, so the owned bytes agree. At 0x10,
// however, p expects 11 and q expects 00, and no disc can satisfy both guards. q does not own that
// byte, which shows that guards are compared over their full length.
TEST_F(ResolutionTest, GuardsMustAgreeEvenWhereNeitherWriteChangesAByte)
{
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + disc_patch("f", 16, "1122", "replace = \"1133\"\n")));
    add("q", "1.0.0",
        manifest("q", "1.0.0", feature("g") + disc_patch("g", 16, "0022", "fields = [{ offset = 1, replace = \"33\" }]\n")));
    scan();
    const ModResolution plan = resolve();
    const std::string message = "q/g has an incompatible guard at disc_user:0x10-0x11 with p/f";
    EXPECT_EQ(plan.errors, std::vector<std::string>{message});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    // The diagnostic carries the same facts as the message in separate fields: package and feature
    // name the refused write, the other pair the one already in place.
    const ModResolution::Diagnostic &d = plan.diagnostics[0];
    EXPECT_EQ(d.message, message);
    EXPECT_EQ(d.resource, "disc_user:0x10-0x11");
    EXPECT_EQ(d.package + "/" + d.feature + " " + d.other_package + "/" + d.other_feature, "q/g p/f");
}

TEST_F(ResolutionTest, AnIdenticalWriteIsDroppedSilentlyAndListedOnce)
{
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + exe_patch("f", "0x80010000", "3c041234", "3c045678")));
    add("q", "1.0.0", manifest("q", "1.0.0", feature("g") + exe_patch("g", "0x80010000", "3c041234", "3c045678")));
    scan();
    const ModResolution plan = resolve("");
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_TRUE(plan.diagnostics.empty());
    // q and its feature stay listed as enabled, but the shared write appears once, under the owner
    // that came first. Dropping a duplicate therefore does not deactivate its feature.
    const std::vector<std::string> expected = {
        "source_disc=", "p@1.0.0", "feature:f=enabled", "q@1.0.0", "feature:g=enabled",
        "main_exe@80010000:3c041234>3c045678:p:f",
    };
    EXPECT_EQ(lines_of(plan_text(plan, "", plan.selections)), expected);
    EXPECT_EQ(plan.fingerprint, fingerprint_text(joined(expected)));
}

TEST_F(ResolutionTest, WritesThatDisagreeOnAnOwnedByteCollideAtTheFirstOne)
{
    // The replacements match for three bytes and differ in the fourth, cc against 00, so the
    // conflict is placed at 0x1000 + 3.
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + exe_patch("f", "0x1000", "11223344", "aa22bbcc")));
    add("q", "1.0.0", manifest("q", "1.0.0", feature("g") + exe_patch("g", "0x1000", "11223344", "aa22bb00")));
    scan();
    EXPECT_EQ(resolve().errors, std::vector<std::string>{"q/g collides at main_exe:0x1003-0x1004 with p/f"});
}

// Writes a built-in resolver emits, checked one after another in the order given.
class EmittedWrites : public ResolutionTest {
public:
    void SetUp() override
    {
        ResolutionTest::SetUp();
        add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "resolver = \"builtin:emit\"\n"));
        // The lambda reads emitted at the time resolve runs, so a test fills the vector after
        // SetUp and may change it between calls. It holds a pointer to this fixture and must not
        // run once the test object is gone. The name has to match the one after "builtin:" in the
        // manifest.
        ASSERT_TRUE(mod_register_builtin_resolver("emit", [this](auto &, auto &, auto &, auto &writes, auto &) {
            writes.insert(writes.end(), emitted.begin(), emitted.end());
            return true;
        }));
        scan();
    }
    std::vector<Write> emitted;
};

TEST_F(EmittedWrites, MalformedWritesAreRefusedWithoutADiagnostic)
{
    const std::vector<u8> guard = bytes({0, 0, 0, 0});
    // Each row breaks one rule of form. A field at offset 3 with two bytes ends at 5, beyond the
    // four guard bytes. The last row starts two bytes below 2^64, so adding its length of four
    // wraps round to 2; a plain sum compared with a limit would let it through.
    const struct {
        const char *name;
        Write write;
    } rows[] = {
        {"empty guard", plain(0x10, {}, {})},
        {"replacement shorter than the guard", plain(0x10, guard, bytes({1, 2, 3}))},
        {"sparse with a replacement", {ModPatchTarget::main_exe, 0x10, guard, guard, {{0, bytes({1})}}, "p", "f"}},
        {"empty field", sparse(0x10, guard, {{0, bytes({1})}, {2, {}}})},
        {"fields out of order", sparse(0x10, guard, {{2, bytes({1})}, {0, bytes({1})}})},
        {"overlapping fields", sparse(0x10, guard, {{0, bytes({1, 1})}, {1, bytes({1})}})},
        {"field past the guard", sparse(0x10, guard, {{3, bytes({1, 1})}})},
        {"guard past the end of the target", plain(~0ull - 1, guard, bytes({1, 1, 1, 1}))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        emitted = {row.write};
        const ModResolution plan = resolve();
        EXPECT_EQ(plan.errors, std::vector<std::string>{"p/f: resolver emitted invalid write"});
        EXPECT_TRUE(plan.diagnostics.empty());
    }
    // Fields may touch as long as they are in order and do not overlap: these cover bytes 0, 1 to
    // 2 and 3, the whole guard.
    emitted = {sparse(0x10, guard, {{0, bytes({1})}, {1, bytes({2, 2})}, {3, bytes({3})}})};
    EXPECT_TRUE(resolve().ok);
    // A refused write is gone: it meets no later write.
    emitted = {plain(0x10, guard, bytes({1, 2, 3})), plain(0x10, guard, bytes({9, 9, 9, 9}))};
    // The two writes would disagree on each byte from 0x10 to 0x13, yet no collision is reported,
    // so the refused one was never kept for comparison.
    EXPECT_EQ(resolve().errors, std::vector<std::string>{"p/f: resolver emitted invalid write"});
}

TEST_F(EmittedWrites, IdenticalFirstThenGuardsThenOwnedBytesAgainstTheFirstAcceptedWrite)
{
    const Write first = plain(0x10, bytes({1, 2, 3, 4}), bytes({9, 2, 3, 4}), "p", "a");
    // Each write is compared with the accepted ones in order and stops at its first conflict. c
    // differs from the first in its guard at 0x13 and in the owned byte 0x12, and only the guard
    // is reported. d passes the guard check and then wants 8 where 9 is owned. e puts the same 9
    // at 0x10 and is accepted, so h, with 5 there, conflicts with both a and e but is blamed on a
    // alone.
    emitted = {
        first,
        plain(0x10, bytes({1, 2, 3, 4}), bytes({9, 2, 3, 4}), "p", "b"), // identical: silent
        plain(0x12, bytes({3, 5}), bytes({7, 7}), "p", "c"),             // guard differs at 0x13, owns 0x12 too
        plain(0x10, bytes({1, 2}), bytes({8, 2}), "p", "d"),             // owned byte 0x10 differs
        sparse(0x0e, bytes({0, 0, 1, 2}), {{2, bytes({9})}}, "p", "e"),  // agrees with the first
        plain(0x20, bytes({1}), bytes({2}), "p", "g"),                   // elsewhere
        plain(0x0e, bytes({0, 0, 1}), bytes({0, 0, 5}), "p", "h"),       // reported against a, met first
    };
    const ModResolution plan = resolve();
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"p/c has an incompatible guard at main_exe:0x13-0x14 with p/a",
                                                     "p/d collides at main_exe:0x10-0x11 with p/a",
                                                     "p/h collides at main_exe:0x10-0x11 with p/a"}));
    EXPECT_EQ(plan.diagnostics.size(), 3u);
}

TEST_F(EmittedWrites, ALaterWriteNeverDisplacesAnEarlierOne)
{
    // The third write is identical to the first apart from its owner, so it is the one dropped,
    // and the survivors keep the order in which they were emitted.
    emitted = {plain(0x10, bytes({1}), bytes({2}), "p", "a"), plain(0x20, bytes({1}), bytes({2}), "p", "b"),
               plain(0x10, bytes({1}), bytes({2}), "p", "c")};
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.writes.size(), 2u);
    EXPECT_EQ(plan.writes[0].feature, "a");
    EXPECT_EQ(plan.writes[1].feature, "b");
}

// ---------------------------------------------------------------------------------------------
// Overlays.

TEST_F(ResolutionTest, OverlaysLoseToWritesAndEarlierOverlaysOfTheirTargetOnly)
{
    const auto overlay_package = [&](const std::string &id, const std::string &target, int offset,
                                     const std::string &payload) {
        // The payload file and the hash in the manifest come from the same string, so the two
        // agree and the outcome depends on the conflict rules alone.
        add_file(id, "1.0.0", "o.bin", payload);
        add(id, "1.0.0",
            manifest(id, "1.0.0",
                     feature("f") + "[[overlay]]\nfeature = \"f\"\ntarget = \"" + target +
                         "\"\noffset = " + std::to_string(offset) + "\nfile = \"o.bin\"\nsha256 = \"" + sha_of(payload) +
                         "\"\n",
                     "", kThisDisc));
    };
    // 41 is the hex code of the letter A, so this write and the overlay payloads below can be
    // compared byte for byte at 0x20.
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + disc_patch("f", 0x20, "00", "replace = \"41\"\n")));
    overlay_package("r", "disc_user", 0x20, "A");  // agrees with p's write: kept
    overlay_package("s", "disc_raw", 0x20, "C");   // another target: never compared
    overlay_package("t", "disc_user", 0x1f, "AA"); // agrees where it meets r and p: kept
    overlay_package("u", "disc_user", 0x20, "A");  // the same as r: dropped silently
    scan();
    ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    std::vector<std::string> owners;
    for (const auto &overlay : plan.overlays) owners.push_back(overlay.package);
    // u is missing because r already supplies the same content, while t stays: it agrees at 0x20
    // but also covers 0x1f, so it is not a duplicate.
    EXPECT_EQ(owners, (std::vector<std::string>{"r", "s", "t"}));

    overlay_package("q", "disc_user", 0x20, "B");  // differs from p's write
    // v puts C at 0x1f, where t has A. Its second byte is the A that p and r also have at 0x20, so
    // t is the first contributor it disagrees with.
    overlay_package("v", "disc_user", 0x1f, "CA"); // differs from t's overlay
    scan();
    plan = resolve();
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"q/f collides at disc_user:0x20-0x21 with p/f",
                                                     "v/f collides at disc_user:0x1f-0x20 with t/f"}));
    ASSERT_EQ(plan.diagnostics.size(), 2u);
    EXPECT_EQ(plan.diagnostics[1].other_package, "t");
}

// ---------------------------------------------------------------------------------------------
// Plug-ins, derived discs and the failed plan.

TEST_F(ResolutionTest, APluginIdHasOneOwner)
{
    register_plugin("x");
    // f names the plug-in twice without a conflict; only the claim by g is one. Ownership thus
    // belongs to a feature, and two features of one package can collide.
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + feature("g") + plugin("f", "x") + plugin("f", "x") + plugin("g", "x")));
    scan();
    const ModResolution plan = resolve();
    const std::string message = "p/g collides at plugin:x with p/f";
    EXPECT_EQ(plan.errors, std::vector<std::string>{message});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].resource, "plugin:x");
    EXPECT_EQ(plan.diagnostics[0].feature, "g");
    EXPECT_EQ(plan.diagnostics[0].other_feature, "f");

    turn("p", "g", false);
    const ModResolution single = resolve();
    ASSERT_TRUE(single.ok) << ::testing::PrintToString(single.errors);
    // With g off, the two declarations by f are merged into one entry, so the plug-in is not
    // listed twice.
    EXPECT_EQ(single.plugins.size(), 1u);
}

std::string derived_disc_package(ResolutionTest &t, const std::string &id)
{
    // Writes the patch file as a side effect and returns only the manifest text. Used as an
    // argument to add, it runs before add does, so the file is in place by then. The id goes into
    // the content, which gives each package different hashes.
    t.add_file(id, "1.0.0", "d.vcdiff", "delta " + id);
    return manifest(id, "1.0.0",
                    "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha_of("delta " + id) +
                        "\"\noutput_size = 4096\noutput_sha256 = \"" + sha_of("out " + id) + "\"\n");
}

TEST_F(ResolutionTest, OneDerivedDiscAtMost)
{
    add("b", "1.0.0", derived_disc_package(*this, "b"));
    add("a", "1.0.0", derived_disc_package(*this, "a"));
    scan();
    // These manifests declare no feature, so the packages are switched on through their own
    // selection entry.
    manager.selections["a"].enabled = true;
    manager.selections["b"].enabled = true;
    const ModResolution plan = resolve();
    // b was added first, yet the message lists a before b, so the order does not come from the
    // order of adding. The conflict is reported as an error without a diagnostic.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: a, b"});
    EXPECT_TRUE(plan.diagnostics.empty());
}

TEST_F(ResolutionTest, AFailedPlanKeepsOnlyItsDiagnosticsImplicitFeaturesAndErrors)
{
    register_plugin("x");
    // p/f requires q/g, which is off by default, so resolving turns g on as an implicit feature.
    // That brings in a second claim on plug-in x and makes the plan fail. The patch, the plug-in
    // and the chosen resource are there so that the plan has something to lose.
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + exe_patch("f", "0x1000", "00", "01") + plugin("f", "x") +
                     "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" +
                     "[[requirement]]\nfeature = \"f\"\npackage = \"q\"\nrequires_feature = \"g\"\n"));
    add("q", "1.0.0", manifest("q", "1.0.0", feature("g", false) + plugin("g", "x")));
    scan();
    choice("p", "f").resources["r"] = "/some/file";
    const ModResolution plan = resolve();
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"q/g collides at plugin:x with p/f"});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    ASSERT_EQ(plan.implicit_features.size(), 1u);
    const ModResolution::ImplicitFeature &implicit = plan.implicit_features[0];
    EXPECT_EQ(implicit.package + "/" + implicit.feature + " " + implicit.required_by_package + "/" +
                  implicit.required_by_feature,
              "q/g p/f");
    // A failed plan must offer nothing that could be applied in part. The fingerprint and
    // selections are emptied too, so an empty fingerprint goes with failure.
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_TRUE(plan.derived_discs.empty());
    EXPECT_TRUE(plan.plugins.empty());
    EXPECT_TRUE(plan.resources.empty());
    EXPECT_TRUE(plan.fingerprint.empty());
    EXPECT_TRUE(plan.selections.empty());
}

// ---------------------------------------------------------------------------------------------
// Plan texts and fingerprints.

TEST_F(ResolutionTest, AnEmptyPlanNamesOnlyItsDisc)
{
    const ModResolution plan = resolve("");
    ASSERT_TRUE(plan.ok);
    // The disc line is written even when nothing is active. With no packages this one line and its
    // newline are the whole text, and the fixed digest that follows will change if the format
    // does.
    EXPECT_EQ(plan_text(plan, "", {}), "source_disc=\n");
    EXPECT_EQ(plan.fingerprint, "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
    EXPECT_EQ(plan_text(resolve(), kDisc, {}), "source_disc=" + kDisc + "\n");
}

// Prepares a plan with one contribution of each kind the text can name: d brings a derived disc, k
// only a host-only plug-in, and p everything else. The choices are made after scan, and the tests
// then change one thing at a time and resolve again.
class PlanTextTest : public ResolutionTest {
public:
    void SetUp() override
    {
        ResolutionTest::SetUp();
        register_plugin("x");
        register_plugin("hx");
        register_plugin("kx");
        add_file("d", "1.0.0", "d.vcdiff", "delta");
        add("d", "1.0.0",
            manifest("d", "1.0.0",
                     "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha_of("delta") +
                         "\"\noutput_size = 4096\noutput_sha256 = \"" + sha_of("out") + "\"\n"));
        add("k", "1.0.0", manifest("k", "1.0.0", feature("h") + plugin("h", "kx", "netplay = \"host_only\"\n")));
        add_file("p", "1.0.0", "o.bin", "OVER");
        // Feature off is disabled but has an option, to show that its value is still listed.
        // Resource r declares a size and a hash and u declares neither, and this decides how each
        // is named in the plan text.
        add("p", "1.0.0",
            manifest("p", "1.0.0",
                     feature("f") + feature("h") + feature("off", false) + integer_option("f", "o", 0, 10, 3) +
                         integer_option("off", "n", 0, 10, 2) +
                         "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 5\nsha256 = \"" +
                         sha_of("hello") + "\"\n[[resource]]\nfeature = \"f\"\nid = \"u\"\nlabel = \"U\"\n" +
                         exe_patch("f", "0x80010000", "3c041234", "3c045678") +
                         "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = "
                         "\"000000000000000000000000\"\nfields = [{ offset = 0, replace = \"aa\" }, { offset = 8, "
                         "replace = \"bbcc\" }]\n" +
                         "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0x9000\nfile = \"o.bin\"\n"
                         "sha256 = \"" + sha_of("OVER") + "\"\nexpected_sha256 = \"" + sha_of("stock") + "\"\n" +
                         plugin("f", "x") + plugin("h", "hx", "netplay = \"host_only\"\n"),
                     "", kThisDisc));
        scan();
        manager.selections["d"].enabled = true;
        // Replaces the default of 3, so the o=4 line expected later can only come from this
        // choice.
        choice("p", "f").values["o"] = "4";
        verified = folder.write("donors/hello.bin", "hello");
        choice("p", "f").resources["r"] = verified.string();
        choice("p", "f").resources["u"] = "/any/folder/u.bin";
    }

    std::filesystem::path verified;
};

TEST_F(PlanTextTest, EveryContributionHasItsLine)
{
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_EQ(plan.plugins.size(), 3u); // host-only plug-ins run; they are not named
    // The order is fixed: disc, packages with their features and options, writes, overlays,
    // derived disc, plug-ins, resources. A package without features, like d, shows a feature
    // called legacy. The sparse line gives the full guard and then each field as offset=bytes
    // followed by a comma, the last one included. Neither k nor p's feature h appears, because
    // both bring only host-only plug-ins.
    const std::vector<std::string> expected = {
        "source_disc=" + kDisc,
        "d@1.0.0",
        "feature:legacy=enabled",
        "p@1.0.0",
        "feature:f=enabled",
        "feature:f:o=4",
        "feature:off=disabled",
        "feature:off:n=2",
        "main_exe@80010000:3c041234>3c045678:p:f",
        "sparse_main_exe@80020000:guard=000000000000000000000000:owned=0=aa,8=bbcc,:p:f",
        "disc_user_overlay@9000:" + sha_of("OVER") + ":" + sha_of("stock") + ":p:f",
        "derived_disc:vcdiff:" + sha_of("delta") + ":4096:" + sha_of("out") + ":d",
        "plugin:x:p:f",
        "resource:p:f:r=file:5:" + sha_of("hello"),
        "resource:p:f:u=/any/folder/u.bin",
    };
    EXPECT_EQ(lines_of(plan_text(plan, kDisc, plan.selections)), expected);
    EXPECT_EQ(plan.fingerprint, fingerprint_text(joined(expected)));
}

TEST_F(PlanTextTest, VerifiedMediaMayMoveButAnUnverifiedPathNamesTheResource)
{
    const std::string before = resolve().fingerprint;
    ASSERT_FALSE(before.empty());
    // r is named by its size and hash, so the same content at another path gives the same text. u
    // has no hash to go by and is named by its path, so a new path changes the fingerprint.
    choice("p", "f").resources["r"] = folder.write("elsewhere/copy.bin", "hello").string();
    EXPECT_EQ(resolve().fingerprint, before);
    choice("p", "f").resources["u"] = "/any/other/u.bin";
    EXPECT_NE(resolve().fingerprint, before);
}

TEST_F(PlanTextTest, TheFingerprintFollowsChoicesButNotHostOnlyFeatures)
{
    const std::string before = resolve().fingerprint;
    // Both features contribute only host-only plug-ins, which have no line in the text, so turning
    // them off must change nothing.
    turn("p", "h", false);
    turn("k", "h", false);
    EXPECT_EQ(resolve().fingerprint, before);
    // The option belongs to a disabled feature, yet its value has a line of its own in the text,
    // so changing it from 2 to 3 gives another fingerprint.
    choice("p", "off").values["n"] = "3";
    EXPECT_NE(resolve().fingerprint, before);
}

TEST_F(PlanTextTest, AnotherProcessGetsTheSameFingerprint)
{
    const std::string here = resolve().fingerprint;
    // Checked before the fork because two empty fingerprints, from two failed plans, would
    // otherwise compare equal at the end.
    ASSERT_EQ(here.size(), 64u);
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through the pipe and its exit status: a googletest failure recorded
    // here would be lost with the process. It leaves by _exit so that it neither returns into the
    // test runner nor runs the exit handlers inherited from the parent.
    if (child == 0) {
        // A fresh manager over the same folder, with the same choices.
        ModPackageManager other(folder.root());
        std::string fingerprint;
        // If the scan fails the fingerprint stays empty, nothing is sent and the child still exits
        // with 0. The parent notices through the final comparison with its own 64 characters.
        if (other.scan(nullptr)) {
            other.selections = manager.selections;
            fingerprint = other.resolve(kGame, kExe, kDisc, false).fingerprint;
        }
        // 64 bytes fit in a pipe's buffer, so this write finishes even if the parent has not begun
        // to read.
        const ssize_t written = ::write(channel[1], fingerprint.data(), fingerprint.size());
        ::_exit(written == static_cast<ssize_t>(fingerprint.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string there;
    char buffer[128];
    // read may return less than was sent, so the pieces are collected until it returns 0. That
    // happens only when no process holds the write end open, so the parent had to close its own
    // copy first or it would wait for ever.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) there.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    // Waiting comes after the pipe has been drained, and it also reaps the child so that no zombie
    // process remains.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(there, here);
}

} // namespace
} // namespace QuillfernV4
