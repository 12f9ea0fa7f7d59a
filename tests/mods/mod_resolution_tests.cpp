// Resolution of catalogs written as package folders into plans: the refusals, which packages are
// active and in what order, how patches, overlays, plug-ins and resources become plan entries,
// the per-package media cache and needs_disc_digest.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "tests/mods/resolution_fixture.h"

namespace QuillfernV4 {
namespace {

using namespace testing;

// Collects the ids in plan order, so comparing against a literal list checks the load order as
// well as which packages are in the plan.
std::vector<std::string> package_ids(const ModResolution &plan)
{
    std::vector<std::string> ids;
    for (const auto &package : plan.packages) ids.push_back(package->id);
    return ids;
}

// The cast lets the tests write plain int literals such as 0xff. A value above 255 would silently
// keep only its low byte.
std::vector<u8> bytes(std::initializer_list<int> values)
{
    std::vector<u8> out;
    for (const int value : values) out.push_back(static_cast<u8>(value));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Every refusal sentence, one catalog each.

// A catalog of its own for each row of a table.
class Catalog : public ResolutionTest {
public:
    // GoogleTest's Test leaves TestBody pure virtual. The empty override makes the class concrete,
    // so a test can create one as a local object and call SetUp and TearDown on it by hand.
    void TestBody() override {}
};

// One row runs in three stages: write fills the catalog on disk, the scan reads it, and after_scan
// then edits selections or files. expected is the complete error list, so a catalog must break
// exactly one rule.
struct RefusalCase {
    const char *name;
    std::function<void(Catalog &)> write;      // packages, files and registrations
    std::function<void(Catalog &)> after_scan; // selections and edits after the scan
    std::string expected;
};

// Fills after_scan for rows whose manifests alone cause the refusal. The table calls that member
// without testing it, and calling an empty std::function throws.
void nothing(Catalog &) {}

// The manifests pin the digest of this text. The altered contents used against it, "HELLO" and
// "world", are also five bytes long, so a size check cannot catch them and the digest has to.
const std::string kHello = "hello";

const RefusalCase kRefusals[] = {
    {"version not installed",
     [](Catalog &t) { t.add("p", "1.0.0", manifest("p", "1.0.0", feature("f"))); },
     [](Catalog &t) { t.manager.selections["p"].version = "2.0.0"; },
     "selected package/version is not installed: p"},
    {"no target",
     [](Catalog &t) {
         // The only target names a game other than the one the fixture resolves for, so no target
         // matches and the package is refused even though its feature is on.
         t.add("p", "1.0.0",
                                        manifest("p", "1.0.0", feature("f"), "", "[[target]]\ngame_id = \"SLES-1\"\n"));
     },
     nothing, "package does not target this game/image: p"},
    {"dependency missing",
     [](Catalog &t) {
         t.add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + "[[dependency]]\nid = \"q\"\n"));
     },
     nothing, "p requires enabled package q"},
    {"dependency version",
     [](Catalog &t) {
         auto &r = t;
         // The range ^1.2.0 starts at 1.2.0, so the installed 1.1.0 falls just below it. q has an
         // enabled feature of its own, which satisfies the dependency's presence and leaves the
         // version as the only fault.
         r.add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + "[[dependency]]\nid = \"q\"\nversion = \"^1.2.0\"\n"));
         r.add("q", "1.1.0", manifest("q", "1.1.0", feature("f")));
     },
     nothing, "p requires q ^1.2.0"},
    {"conflict",
     [](Catalog &t) {
         auto &r = t;
         // Only p declares the conflict. One side is enough for a refusal, and the sentence names
         // the declaring package first.
         r.add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "conflicts = [\"q\"]\n"));
         r.add("q", "1.0.0", manifest("q", "1.0.0", feature("f")));
     },
     nothing, "p conflicts with q"},
    {"invalid option value",
     [](Catalog &t) {
         // The option runs from 0 to 10 with default 0, so the "11" stored after the scan is the
         // first integer past the upper bound.
         t.add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + integer_option("f", "o", 0, 10, 0)));
     },
     [](Catalog &t) { t.choice("p", "f").values["o"] = "11"; },
     "p/f: invalid value for o"},
    {"built-in resolver unavailable",
     [](Catalog &t) {
         t.add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "resolver = \"builtin:x\"\n"));
     },
     nothing, "p: built-in resolver is unavailable: x"},
    {"dependency cycle",
     [](Catalog &t) {
         auto &r = t;
         // The two packages require each other, yet the cycle is reported once, under p, and not
         // once per member.
         r.add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + "[[dependency]]\nid = \"q\"\n"));
         r.add("q", "1.0.0", manifest("q", "1.0.0", feature("f") + "[[dependency]]\nid = \"p\"\n"));
     },
     nothing, "dependency cycle includes p"},
    {"built-in resolver failed",
     [](Catalog &t) {
         t.add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "resolver = \"builtin:x\"\n"));
         // This resolver returns false and adds nothing to the error list, which is what brings
         // out the generic sentence. A resolver that adds its own error is covered by a separate
         // test below.
         ASSERT_TRUE(mod_register_builtin_resolver("x", [](auto &, auto &, auto &, auto &, auto &) { return false; }));
     },
     nothing, "p: built-in resolver failed"},
    {"overlay payload changed",
     [](Catalog &t) {
         auto &r = t;
         // The file first holds the text whose digest the manifest pins, so the scan sees a
         // matching package. It is overwritten only after the scan, which shows that resolution
         // hashes the payload again.
         r.add_file("p", "1.0.0", "payload.bin", kHello);
         r.add("p", "1.0.0",
               manifest("p", "1.0.0",
                        feature("f") + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 32\nfile = "
                                       "\"payload.bin\"\nsha256 = \"" + sha_of(kHello) + "\"\n",
                        "", kThisDisc));
     },
     [](Catalog &t) { t.add_file("p", "1.0.0", "payload.bin", "HELLO"); },
     "p/f: overlay payload changed after installation"},
    {"plug-in unavailable",
     [](Catalog &t) { t.add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + plugin("f", "x"))); },
     nothing, "p/f: trusted plugin is unavailable: x"},
    {"required resource not selected",
     [](Catalog &t) {
         // The resource is required, but the row stores no pick and sets no generated default, so
         // nothing can supply it.
         t.add(
             "p", "1.0.0",
             manifest("p", "1.0.0",
                      feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nrequired = true\n"));
     },
     nothing, "p/f: required resource not selected: r"},
    {"donor digest",
     [](Catalog &t) {
         auto &r = t;
         // The manifest pins both size and digest. The donor "world" has the pinned size of 5, so
         // the refusal is about the digest and not the length.
         r.add("p", "1.0.0",
               manifest("p", "1.0.0",
                        feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 5\nsha256 = \"" +
                            sha_of(kHello) + "\"\n"));
     },
     [](Catalog &t) {
         auto &r = t;
         r.choice("p", "f").resources["r"] = r.folder.write("donor.bin", "world").string();
     },
     "p/f: r: donor SHA-256 does not match"},
};

// Compares the whole error vector, so a second error caused by the first would fail the row. A
// refused plan must also carry no packages and no fingerprint, so a caller cannot mistake it for a
// usable one.
TEST_F(ResolutionTest, EachRefusalIsOneSentenceAndLeavesThePlanEmpty)
{
    for (const RefusalCase &row : kRefusals) {
        SCOPED_TRACE(row.name);
        // A new object for each row keeps one row's packages and selections out of the next. The
        // GoogleTest runner does not drive this object, so SetUp has to come before the first
        // write and TearDown after the last check.
        Catalog t;
        t.SetUp();
        row.write(t);
        t.scan();
        row.after_scan(t);
        const ModResolution plan = t.resolve();
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.errors, std::vector<std::string>{row.expected});
        EXPECT_TRUE(plan.packages.empty());
        EXPECT_TRUE(plan.fingerprint.empty());
        t.TearDown();
    }
}

// Three independent faults must show up in one resolution. The error about e comes before the one
// about a, so the version check covers the packages before conflicts are looked at, and the b and
// c cycle is found last. d's unregistered plug-in would only matter in the content stage, which is
// not reached.
TEST_F(ResolutionTest, ChecksReportEverythingBeforeTheOrderStops)
{
    add("a", "1.0.0", manifest("a", "1.0.0", feature("f"), "conflicts = [\"b\"]\n"));
    add("b", "1.0.0", manifest("b", "1.0.0", feature("f") + "[[dependency]]\nid = \"c\"\n"));
    add("c", "1.0.0", manifest("c", "1.0.0", feature("f") + "[[dependency]]\nid = \"b\"\n"));
    add("d", "1.0.0", manifest("d", "1.0.0", feature("f") + plugin("f", "x")));
    add("e", "1.0.0", manifest("e", "1.0.0", feature("f")));
    scan();
    manager.selections["e"].version = "2.0.0";
    manager.selections["z"].version = "9.9.9"; // no such package: ignored
    // Indexing the map is enough to create the entry, leaving a package id with an empty set of
    // versions.
    manager.packages["ghost"];                  // no version and no choice: ignored
    const ModResolution plan = resolve();
    // d's plug-in is not registered, but content is never looked at once a check failed.
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"selected package/version is not installed: e",
                                                     "a conflicts with b", "dependency cycle includes b"}));
}

TEST_F(ResolutionTest, ABuiltInResolverThatReportsItsOwnErrorGetsNoGenericOne)
{
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "resolver = \"builtin:x\"\n"));
    // The resolver receives the error list by reference. Having put its own sentence there, it
    // returns false and the resolution adds nothing more, so the list must hold exactly that one
    // entry.
    ASSERT_TRUE(mod_register_builtin_resolver("x", [](auto &, auto &, auto &, auto &, std::vector<std::string> &errors) {
        errors.push_back("p/f: no room");
        return false;
    }));
    scan();
    EXPECT_EQ(resolve().errors, std::vector<std::string>{"p/f: no room"});
}

// ---------------------------------------------------------------------------------------------
// Active packages and their order.

TEST_F(ResolutionTest, APackageWithoutAnEnabledFeatureIsNotCheckedAtAll)
{
    // With its only feature off by default, p is inactive. The manifest holds five things that
    // would refuse an active package: a missing dependency, an unregistered plug-in, a conflict
    // with the enabled q, an unknown resolver and a target for another game.
    add("p", "1.0.0",
        manifest("p", "1.0.0", feature("f", false) + "[[dependency]]\nid = \"missing\"\n" + plugin("f", "x"),
                 "conflicts = [\"q\"]\nresolver = \"builtin:nowhere\"\n", "[[target]]\ngame_id = \"SLES-1\"\n"));
    add("q", "1.0.0", manifest("q", "1.0.0", feature("f")));
    scan();
    const ModResolution plan = resolve();
    EXPECT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_EQ(package_ids(plan), std::vector<std::string>{"q"});
}

// A target matches when its game is "*" or the current one and the digests it names are equal to
// the current ones. A digest it leaves out does not restrict it. The words EXE, DISC and OTHER
// stand in the table for digests that are filled in before the manifest is written.
TEST_F(ResolutionTest, TargetsMatchByGameAndByTheDigestsTheyName)
{
    const struct {
        const char *target;
        bool active;
    } rows[] = {
        {"game_id = \"*\"\n", true},
        {"game_id = \"SLUS-00001\"\n", true},
        {"game_id = \"SLES-1\"\n", false},
        {"game_id = \"*\"\nexe_sha256 = \"EXE\"\n", true},
        {"game_id = \"*\"\nexe_sha256 = \"OTHER\"\n", false},
        {"game_id = \"*\"\ndisc_sha256 = \"DISC\"\n", true},
        {"game_id = \"*\"\ndisc_sha256 = \"OTHER\"\n", false},
    };
    for (const auto &row : rows) {
        std::string target = row.target;
        const std::vector<std::pair<std::string, std::string>> digests = {
            {"EXE", kExe}, {"DISC", kDisc}, {"OTHER", sha_of("other")}};
        // The search is case sensitive, so EXE finds the quoted placeholder and not the key
        // exe_sha256. Only the first occurrence is replaced, which is enough because a row uses a
        // placeholder at most once.
        for (const auto &[from, to] : digests) {
            if (const auto at = target.find(from); at != std::string::npos) target.replace(at, from.size(), to);
        }
        SCOPED_TRACE(target);
        // Every row writes the same package id and version again, so the scan has to follow before
        // the new target takes effect.
        add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "", "[[target]]\n" + target));
        scan();
        const ModResolution plan = resolve();
        // p is the only package, and a target that does not match is a refusal, so ok follows the
        // row just as the package count does.
        EXPECT_EQ(plan.ok, row.active);
        EXPECT_EQ(plan.packages.size(), row.active ? 1u : 0u);
    }
}

// alpha needs zeta, and zeta needs omega and mu. Sorting by id alone would put alpha first, but
// dependencies must precede their users. omega and mu do not depend on each other, so they come in
// id order although zeta's manifest lists omega first.
TEST_F(ResolutionTest, DependenciesComeFirstWhateverTheIdsAndSiblingsInIdOrder)
{
    add("alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f") + "[[dependency]]\nid = \"zeta\"\n"));
    add("zeta", "1.0.0",
        manifest("zeta", "1.0.0", feature("f") + "[[dependency]]\nid = \"omega\"\n[[dependency]]\nid = \"mu\"\n"));
    add("omega", "1.0.0", manifest("omega", "1.0.0", feature("f")));
    add("mu", "1.0.0", manifest("mu", "1.0.0", feature("f")));
    scan();
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_EQ(package_ids(plan), (std::vector<std::string>{"mu", "omega", "zeta", "alpha"}));
}

// The resolver sees p and q but not r, whose only feature is off. It reads "7", the stored choice,
// and not the default 0. The exact contents of seen also show that it ran once in the resolution.
TEST_F(ResolutionTest, ABuiltInResolverSeesTheActivePackagesAndEffectiveSelections)
{
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + integer_option("f", "o", 0, 10, 0), "resolver = \"builtin:x\"\n"));
    add("q", "1.0.0", manifest("q", "1.0.0", feature("f")));
    add("r", "1.0.0", manifest("r", "1.0.0", feature("f", false)));
    std::vector<std::string> seen;
    ASSERT_TRUE(mod_register_builtin_resolver(
        "x", [&](const ModPackage &package, const ModSelection &selection, const ModBuiltinResolverContext &context,
                 std::vector<ModResolution::Write> &writes, std::vector<std::string> &) {
            for (const auto &[id, active] : context.packages) seen.push_back(id + "@" + active->version);
            seen.push_back(selection.features.at("f").values.at("o"));
            // The manifest has no patches, so the single write in the plan can only be this one.
            // The fourth value is the replacement that is checked below.
            writes.push_back({ModPatchTarget::main_exe, 0x80010000, bytes({1}), bytes({2}), {}, package.id, "f"});
            return true;
        }));
    scan();
    choice("p", "f").values["o"] = "7";
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_EQ(seen, (std::vector<std::string>{"p@1.0.0", "q@1.0.0", "7"}));
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].replacement, bytes({2}));
    // The plan records the selections after defaults and requirements have been applied, not
    // merely what the user stored, so it must equal what the manager computes for itself.
    EXPECT_EQ(plan.selections, manager.effective_selections(nullptr, nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Patches.

// LUI $a0 and ORI $a0, $a0: the guard typed MIPS values are written into.
const std::string kLuiOri = "0000043c00008434";

// The u8 value replaces the first byte of the guard 05000000. At 3 the plain patch yields 03000000
// and writes, while the other is omitted at its default. At 5 the plain patch reproduces the guard
// and is dropped, but the omit_when_default patch looks only at the default and still writes.
TEST_F(ResolutionTest, TypedValuesAtTheDefaultOrAtTheGuardMakeNoWrite)
{
    const std::string omit = "replace_from = { option = \"o\", encoding = \"u8\", omit_when_default = true }\n";
    const std::string plain = "replace_from = { option = \"o\", encoding = \"u8\" }\n";
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + integer_option("f", "o", 0, 10, 3) +
                     "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x1000\nexpected = \"05000000\"\n" +
                     omit +
                     "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x2000\nexpected = \"05000000\"\n" +
                     plain));
    scan();
    const struct {
        const char *value;
        std::vector<u64> written;
    } rows[] = {
        {"3", {0x2000}},         // omitted at the default, changes the other
        {"5", {0x1000}},         // equals the guard: only the omit_when_default patch writes
        {"7", {0x1000, 0x2000}}, // both change
    };
    for (const auto &row : rows) {
        EXPECT_EQ(offsets_written_with(row.value), row.written) << row.value;
    }
}

// 0x12345678 splits into 0x1234 for LUI and 0x5678 for ORI, stored low byte first as 34 12 and 78
// 56, with the opcode bytes 04 3c and 84 34 kept. ORI zero-extends its immediate, so the upper
// half needs no carry correction. The u32le value starts at offset 1, leaving the first and last
// aa of the six-byte guard alone.
TEST_F(ResolutionTest, TypedValuesEncodeLittleEndianAtTheirOffsetAndTheLuiOriImmediates)
{
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + integer_option("f", "o", 0, 4294967295LL, 0) +
                     "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x1000\nexpected = \"" + kLuiOri +
                     "\"\nreplace_from = { option = \"o\", encoding = \"mips_lui_ori_u32\" }\n"
                     "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x2000\nexpected = \"aaaaaaaaaaaa\"\n"
                     "replace_from = { option = \"o\", encoding = \"u32le\", offset = 1 }\n"));
    scan();
    choice("p", "f").values["o"] = "305419896"; // 0x12345678
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    ASSERT_EQ(plan.writes.size(), 2u);
    EXPECT_EQ(plan.writes[0].replacement, bytes({0x34, 0x12, 0x04, 0x3c, 0x78, 0x56, 0x84, 0x34}));
    EXPECT_EQ(plan.writes[1].replacement, bytes({0xaa, 0x78, 0x56, 0x34, 0x12, 0xaa}));
}

// The guard is nine bytes: the eight of the LUI and ORI pair, then 05 for option b. A LUI and ORI
// field splits into two possible pieces at offsets 0 and 4, because the opcode bytes between the
// immediates never change. The manifest lists offset 8 first, but the plan gives the pieces by
// ascending offset.
TEST_F(ResolutionTest, SparseFieldsKeepOnlyWhatDiffersFromTheGuard)
{
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + integer_option("f", "o", 0, 4294967295LL, 0) + integer_option("f", "b", 0, 255, 5) +
                     "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x1000\nexpected = \"" + kLuiOri +
                     "05\"\nfields = [{ offset = 8, option = \"b\", encoding = \"u8\" }, { offset = 0, option = "
                     "\"o\", encoding = \"mips_lui_ori_u32\" }]\n"));
    scan();
    const struct {
        const char *o;
        const char *b;
        // The comparison goes by whole immediate, not by byte. 65536 is 0x00010000: its upper half
        // gives 01 00 and is kept whole although its second byte equals the guard, while its zero
        // lower half matches the guard and is dropped. For 1 it is the other way round.
        std::vector<ModResolution::Write::Field> fields; // none: no write
    } rows[] = {
        {"0", "5", {}},
        {"4294967295", "5", {{0, bytes({0xff, 0xff})}, {4, bytes({0xff, 0xff})}}},
        {"65536", "6", {{0, bytes({0x01, 0x00})}, {8, bytes({0x06})}}},
        {"1", "5", {{4, bytes({0x01, 0x00})}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.o) + " " + row.b);
        choice("p", "f").values = {{"o", row.o}, {"b", row.b}};
        const ModResolution plan = resolve();
        ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
        // When no piece differs from the guard, the plan holds no write at all, not a write with
        // an empty field list.
        if (row.fields.empty()) {
            EXPECT_TRUE(plan.writes.empty());
            continue;
        }
        ASSERT_EQ(plan.writes.size(), 1u);
        // A sparse write carries its changes in fields only. A full replacement beside them would
        // also cover the bytes that are meant to stay untouched.
        EXPECT_TRUE(plan.writes[0].replacement.empty());
        ASSERT_EQ(plan.writes[0].fields.size(), row.fields.size());
        for (size_t i = 0; i < row.fields.size(); ++i) {
            EXPECT_EQ(plan.writes[0].fields[i].offset, row.fields[i].offset);
            EXPECT_EQ(plan.writes[0].fields[i].bytes, row.fields[i].bytes);
        }
    }
}

// The manifest reader keeps option ranges inside their encodings, so only a package changed in
// memory can hand the encoder a value that does not fit.
TEST_F(ResolutionTest, ValuesBeyondTheEncodingAreErrorsThatManifestsCannotReach)
{
    const std::string sparse = "fields = [{ offset = 0, option = \"o\", encoding = \"mips_lui_ori_u32\" }]\n";
    const std::string typed = "replace_from = { option = \"o\", encoding = \"mips_lui_ori_u32\" }\n";
    const struct {
        // The rows refer to the two strings declared just above, so those must outlive the table.
        const std::string &table;
        const char *message;
    } rows[] = {
        {sparse, "p/f: could not encode sparse field option o"},
        {typed, "p/f: could not encode replace_from option o"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        add("p", "1.0.0",
            manifest("p", "1.0.0",
                     feature("f") + integer_option("f", "o", 0, 4294967295LL, 0) +
                         "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x1000\nexpected = \"" + kLuiOri +
                         "\"\n" + row.table));
        scan();
        // Raising the maximum lets 4294967296 pass the range check and reach the encoder, where it
        // needs 33 bits. The edit must follow the scan, which would otherwise load the manifest's
        // own range again.
        manager.packages["p"]["1.0.0"].options[0].max = 0x200000000LL;
        choice("p", "f").values["o"] = "4294967296";
        ModResolution plan = resolve();
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.errors, std::vector<std::string>{row.message});
        // 4294967295 is the largest value that fits 32 bits. It resolves with the same edited
        // package, so the error above came from the value and not from the widened range.
        choice("p", "f").values["o"] = "4294967295";
        plan = resolve();
        ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
        EXPECT_EQ(plan.writes.size(), 1u);
    }
}

// The negative values tell signed from unsigned comparison. -1 is below 0 and at least -2, so both
// patches write. -5 is below 0 but under -2, so only the first does. Read as unsigned, -1 would be
// huge and fail the first test.
TEST_F(ResolutionTest, WhenIntegerComparesSignedAndDropsUnparsableValuesSilently)
{
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + integer_option("f", "o", -10, 10, -1) +
                     exe_patch("f", "0x1000", "00", "01", "when_integer = { option = \"o\", op = \"lt\", value = 0 }\n") +
                     exe_patch("f", "0x2000", "00", "01", "when_integer = { option = \"o\", op = \"ge\", value = -2 }\n")));
    scan();
    const struct {
        const char *value;
        std::vector<u64> written;
    } rows[] = {{"-1", {0x1000, 0x2000}}, {"-5", {0x1000}}, {"5", {0x2000}}};
    for (const auto &row : rows) {
        EXPECT_EQ(offsets_written_with(row.value), row.written) << row.value;
    }
    // A default that is no integer cannot come from a manifest; the patches go without a word.
    choice("p", "f").values.clear();
    // The stored values are cleared first because a stored choice would take the place of the
    // default. An unparsable value makes both conditions false, although "lt" and "ge" would
    // otherwise cover every integer between them.
    manager.packages["p"]["1.0.0"].options[0].default_value = "minus one";
    const ModResolution plan = resolve();
    EXPECT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_TRUE(plan.writes.empty());
}

// Lower order values come first, and the two patches with order 1 keep their manifest sequence.
// The patches at 0x4000 and 0x5000 state no order and land between 1 and 5 here. They appear only
// once option o is "3" and feature g is on.
TEST_F(ResolutionTest, PatchesFollowTheirOrderAndTheirFeaturesAndConditions)
{
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + feature("g", false) + integer_option("f", "o", 0, 10, 0) +
                     exe_patch("f", "0x1000", "00", "01", "order = 5\n") + exe_patch("f", "0x2000", "00", "01", "order = 1\n") +
                     exe_patch("f", "0x3000", "00", "01", "order = 1\n") +
                     exe_patch("f", "0x4000", "00", "01", "when = { o = \"3\" }\n") + exe_patch("g", "0x5000", "00", "01")));
    scan();
    std::vector<u64> written;
    // Naming a member directly on a returned temporary keeps the whole object alive for the loop.
    // Going through an accessor function in between would not.
    for (const auto &write : resolve().writes) written.push_back(write.offset);
    EXPECT_EQ(written, (std::vector<u64>{0x2000, 0x3000, 0x1000}));
    choice("p", "f").values["o"] = "3";
    turn("p", "g", true);
    written.clear();
    for (const auto &write : resolve().writes) written.push_back(write.offset);
    EXPECT_EQ(written, (std::vector<u64>{0x2000, 0x3000, 0x4000, 0x5000, 0x1000}));
}

// ---------------------------------------------------------------------------------------------
// Overlays, plug-ins, resources and derived discs.

std::string file_overlay(const std::string &name, const std::string &payload, int offset, int order)
{
    // The digest is taken from the payload argument, so the caller must write a file with the same
    // contents. The text ends in a line break with the overlay table still open, so keys appended
    // by a caller, such as when_feature, belong to this overlay.
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(offset) + "\nfile = \"" +
           name + "\"\nsha256 = \"" + sha_of(payload) + "\"\norder = " + std::to_string(order) + "\n";
}

// five.bin is declared first and has the lower offset, yet one.bin must lead because its order is
// 1 against 5. Neither manifest position nor offset decides the sequence.
TEST_F(ResolutionTest, OverlaysComeInTheirOrder)
{
    add_file("p", "1.0.0", "five.bin", "5555");
    add_file("p", "1.0.0", "one.bin", "1111");
    add("p", "1.0.0",
        manifest("p", "1.0.0", feature("f") + file_overlay("five.bin", "5555", 0, 5) + file_overlay("one.bin", "1111", 16, 1),
                 "", kThisDisc));
    scan();
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    ASSERT_EQ(plan.overlays.size(), 2u);
    EXPECT_EQ(plan.overlays[0].offset, 16u);
    EXPECT_EQ(std::string(plan.overlays[0].payload.begin(), plan.overlays[0].payload.end()), "1111");
    EXPECT_EQ(plan.overlays[1].offset, 0u);
}

// The two overlays carry opposite conditions on the same feature of q, so exactly one of them is
// in the plan at any time, and its offset, 0 or 16, tells which.
TEST_F(ResolutionTest, WhenFeatureFollowsAnotherPackagesFeature)
{
    add_file("p", "1.0.0", "a.bin", "aaaa");
    add_file("p", "1.0.0", "b.bin", "bbbb");
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + file_overlay("a.bin", "aaaa", 0, 0) +
                     "when_feature = { package = \"q\", feature = \"g\", enabled = true }\n" +
                     file_overlay("b.bin", "bbbb", 16, 1) +
                     "when_feature = { package = \"q\", feature = \"g\", enabled = false }\n",
                 "", kThisDisc));
    add("q", "1.0.0", manifest("q", "1.0.0", feature("f") + feature("g", false)));
    scan();
    // Resolves again on each call, so the result reflects the feature switches made just before
    // it.
    const auto offsets = [&] {
        std::vector<u64> out;
        for (const auto &overlay : resolve().overlays) out.push_back(overlay.offset);
        return out;
    };
    EXPECT_EQ(offsets(), std::vector<u64>{16});
    turn("q", "g", true);
    EXPECT_EQ(offsets(), std::vector<u64>{0});
    // Turning off f as well leaves q without an enabled feature, so q drops out of the active
    // packages altogether. This differs from the first check, where q was active and only g was
    // off.
    turn("q", "f", false);
    turn("q", "g", false);
    EXPECT_EQ(offsets(), std::vector<u64>{16}); // q inactive: the feature counts as off
}

// A package with a media preparer whose verified output feeds a resource and two overlay slices.
std::string prepared_package(const std::string &id, const std::string &media, int base = 0)
{
    // media needs at least eight bytes, since the two slices take bytes 0 to 3 and 4 to 7. They go
    // to base and base + 4096, so packages given different bases do not overlap. The caller must
    // register the plug-in "x-" plus the id, or a committed resolution is refused.
    return manifest(id, "1.0.0",
                    feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = " +
                        std::to_string(media.size()) + "\nsha256 = \"" + sha_of(media) + "\"\n" +
                        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(base) +
                        "\nresource = \"r\"\n"
                        "resource_offset = 0\nsize = 4\nsha256 = \"" + sha_of(media.substr(0, 4)) +
                        "\"\nexpected_sha256 = \"" + sha_of("stock") + "\"\n" +
                        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(base + 4096) +
                        "\nresource = \"r\"\n"
                        "resource_offset = 4\nsize = 4\nsha256 = \"" + sha_of(media.substr(4, 4)) +
                        "\"\nexpected_sha256 = \"" + sha_of("stock") + "\"\n" + exe_patch("f", "0x1000", "00", "01") +
                        plugin("f", "x-" + id),
                    "prepare = \"maker\"\n", kThisDisc);
}

// The resource and both overlay slices of a package draw on a single load of its media. Base 16
// keeps q's slices clear of p's at 0 and 4096. Both packages also make the same patch at 0x1000,
// which does not count as a conflict here.
TEST_F(ResolutionTest, MediaLoadOncePerPackageAndResolutionAndAreShared)
{
    register_plugin("x-p");
    register_plugin("x-q");
    add("p", "1.0.0", prepared_package("p", "ppppPPPP"));
    add("q", "1.0.0", prepared_package("q", "qqqqQQQQ", 16));
    scan();
    choice("p", "f").resources["r"] = folder.write("p.bin", "ppppPPPP").string();
    choice("q", "f").resources["r"] = folder.write("q.bin", "qqqqQQQQ").string();
    ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_EQ(mod_resolution_media_loads(), 2u); // one per package, though three entries use each
    // Two slices for each of two packages, grouped by package: entry 1 is p's second slice and
    // entry 2 is q's first.
    ASSERT_EQ(plan.overlays.size(), 4u);
    EXPECT_EQ(std::string(plan.overlays[1].payload.begin(), plan.overlays[1].payload.end()), "PPPP");
    EXPECT_EQ(std::string(plan.overlays[2].payload.begin(), plan.overlays[2].payload.end()), "qqqq");
    ASSERT_EQ(plan.resources.size(), 2u);
    // The bytes are held through a pointer that may be null, so this has to stop the test before
    // the next line dereferences it.
    ASSERT_TRUE(plan.resources[1].bytes);
    EXPECT_EQ(std::string(plan.resources[1].bytes->begin(), plan.resources[1].bytes->end()), "qqqqQQQQ");
    // The counter runs on across resolutions, so two more loads bring it from 2 to 4.
    plan = resolve();
    EXPECT_EQ(mod_resolution_media_loads(), 4u); // nothing is kept between resolutions
}

// No pick is stored, so the prepared output does not exist yet. The preview drops the resource and
// both slices without an error and loads nothing, while the patch and the plug-in do not depend on
// the media and stay.
TEST_F(ResolutionTest, APreviewLeavesOutPreparedMediaButKeepsPatchesAndPlugins)
{
    register_plugin("x-p");
    add("p", "1.0.0", prepared_package("p", "ppppPPPP"));
    scan();
    const ModResolution plan = resolve(kDisc, true);
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    EXPECT_TRUE(plan.resources.empty());
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(mod_resolution_media_loads(), 0u);
    // Committed, the missing output is a refusal.
    EXPECT_FALSE(resolve(kDisc, false).ok);
}

// The resource and the two slices each try the load and each report it, giving three errors and
// three counted attempts. The first message must carry the cause of the failed load, not the
// general out of bounds sentence.
TEST_F(ResolutionTest, OverlaySlicesOfMissingMediaSayWhy)
{
    add("p", "1.0.0", prepared_package("p", "ppppPPPP"));
    register_plugin("x-p");
    scan();
    choice("p", "f").resources["r"] = (folder.root() / "absent.bin").string();
    const ModResolution plan = resolve();
    ASSERT_EQ(plan.errors.size(), 3u);
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(plan.errors[0].rfind("p/f: ", 0), 0u);
    EXPECT_NE(plan.errors[0], "p/f: overlay resource is unavailable or out of bounds");
    EXPECT_EQ(mod_resolution_media_loads(), 3u); // a failed load is not cached
}

// b comes before a because 2 is below 9, whatever the manifest sequence. c is not registered, but
// its condition fails at the default o = 0, so it is left out before its absence could cause a
// refusal.
TEST_F(ResolutionTest, PluginsCarryTheirRolesInOrder)
{
    register_plugin("a");
    register_plugin("b");
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + integer_option("f", "o", 0, 3, 0) + plugin("f", "a", "order = 9\nnetplay = \"input\"\n") +
                     plugin("f", "b", "order = 2\nnetplay = \"local_view\"\n") + plugin("f", "c", "when = { o = \"1\" }\n")));
    scan();
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[0].id, "b");
    EXPECT_TRUE(plan.plugins[0].local_view);
    EXPECT_EQ(plan.plugins[1].id, "a");
    EXPECT_TRUE(plan.plugins[1].input);
    EXPECT_FALSE(plan.plugins[1].local_view);
}

// Of the three optional resources, one has a stored pick, one a generated default and one neither,
// and the last is left out silently. Without a pinned size or digest the picked path need not
// exist, and the generated entry checked below has a path but no bytes.
TEST_F(ResolutionTest, ResourcesUseThePickThenTheGeneratedDefault)
{
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"picked\"\nlabel = \"P\"\n" +
                     "[[resource]]\nfeature = \"f\"\nid = \"generated\"\nlabel = \"G\"\n" +
                     "[[resource]]\nfeature = \"f\"\nid = \"unset\"\nlabel = \"U\"\n"));
    scan();
    choice("p", "f").resources["picked"] = "/picked/path";
    // The default is given as a relative path, and the plan returns it joined to the fixture's
    // root folder.
    ASSERT_TRUE(manager.set_generated_feature_resource_default("p", "f", "generated", "gen/out.bin"));
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    ASSERT_EQ(plan.resources.size(), 2u);
    EXPECT_EQ(plan.resources[0].path, "/picked/path");
    EXPECT_EQ(plan.resources[1].path, folder.root() / "gen/out.bin");
    EXPECT_FALSE(plan.resources[1].bytes);
}

// The package has no features, so its enabled flag in the selections is what switches it on. The
// first resolution shows that being installed is not enough. The table states no kind, yet the
// plan entry must say "vcdiff", and its patch path leads into the installed folder of that id and
// version.
TEST_F(ResolutionTest, DerivedDiscsComeFromEnabledLegacyPackages)
{
    add_file("d", "1.0.0", "d.vcdiff", "delta");
    add("d", "1.0.0",
        manifest("d", "1.0.0",
                 "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha_of("delta") +
                     "\"\noutput_size = 4096\noutput_sha256 = \"" + sha_of("out") + "\"\n"));
    scan();
    EXPECT_TRUE(resolve().derived_discs.empty());
    manager.selections["d"].enabled = true;
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    ASSERT_EQ(plan.derived_discs.size(), 1u);
    EXPECT_EQ(plan.derived_discs[0].kind, "vcdiff");
    EXPECT_EQ(plan.derived_discs[0].output_size, 4096u);
    EXPECT_EQ(plan.derived_discs[0].patch, folder.root() / "installed/d/1.0.0/d.vcdiff");
    EXPECT_EQ(plan.derived_discs[0].package, "d");
}

// ---------------------------------------------------------------------------------------------
// needs_disc_digest.

TEST_F(ResolutionTest, NeedsDiscDigestReadsTheStoredSelections)
{
    // p's requirement switches on g in q, whose only target names the disc digest. That lets the
    // test tell stored choices from effective ones: the resolution has two packages while the
    // stored choice for g is still off.
    add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + "[[requirement]]\nfeature = \"f\"\npackage = \"q\"\nrequires_feature = \"g\"\n"));
    add("q", "1.0.0",
        manifest("q", "1.0.0", feature("g", false), "",
                 "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n"));
    scan();
    // q is on only through p's requirement: a resolution uses it, the stored choice does not.
    EXPECT_EQ(resolve().packages.size(), 2u);
    EXPECT_FALSE(manager.needs_disc_digest(kGame, kExe));
    turn("q", "g", true);
    EXPECT_TRUE(manager.needs_disc_digest(kGame, kExe));
}

// Only targets that match the game and the executable are weighed. If one of them names no disc,
// the package can be accepted without the digest and it is not needed. A target for another game
// or executable offers no such way out, so the digest is still needed.
TEST_F(ResolutionTest, NeedsDiscDigestWhenEveryMatchingTargetNamesTheDisc)
{
    const std::string disc = "disc_sha256 = \"" + kDisc + "\"\n";
    const struct {
        const char *name;
        std::string targets;
        bool needed;
    } rows[] = {
        {"no disc named", "[[target]]\ngame_id = \"*\"\n", false},
        {"disc named", "[[target]]\ngame_id = \"*\"\n" + disc, true},
        {"one target without", "[[target]]\ngame_id = \"*\"\n" + disc + "[[target]]\ngame_id = \"SLUS-00001\"\n", false},
        {"the one without is for another game", "[[target]]\ngame_id = \"*\"\n" + disc + "[[target]]\ngame_id = \"SLES-1\"\n", true},
        {"the one without is for another exe",
         "[[target]]\ngame_id = \"*\"\n" + disc + "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"" + sha_of("x") + "\"\n", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "", row.targets));
        scan();
        EXPECT_EQ(manager.needs_disc_digest(kGame, kExe), row.needed);
        turn("p", "f", false);
        EXPECT_FALSE(manager.needs_disc_digest(kGame, kExe));
        // Removes the stored "off" for f. Otherwise it would carry over into the next row, whose
        // package relies on f being on by default.
        manager.selections.clear();
    }
}

// Enabling the package is the only change between the two checks, so an enabled derived disc is
// enough to call for the digest. Nothing is built here, so the output size and digest in the
// manifest can be arbitrary.
TEST_F(ResolutionTest, NeedsDiscDigestForADerivedDisc)
{
    add_file("d", "1.0.0", "d.vcdiff", "delta");
    add("d", "1.0.0",
        manifest("d", "1.0.0",
                 "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha_of("delta") +
                     "\"\noutput_size = 1\noutput_sha256 = \"" + sha_of("out") + "\"\n"));
    scan();
    EXPECT_FALSE(manager.needs_disc_digest(kGame, kExe));
    manager.selections["d"].enabled = true;
    EXPECT_TRUE(manager.needs_disc_digest(kGame, kExe));
}

} // namespace
} // namespace QuillfernV4
