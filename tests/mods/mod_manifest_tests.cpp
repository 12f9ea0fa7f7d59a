// The manifest reader: every check message in reading order, the format-version gates, the edge
// cases of the format, and that nothing escapes the reader.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"

namespace QuillfernV4 {
namespace {

namespace fs = std::filesystem;

// A manifest: the top-level keys (with any extra ones), one target, then the given tables.
std::string manifest_text(const std::string &format_version, const std::string &top, const std::string &tables)
{
    // TOML gives a key to the last table header above it. So top has to come before [[target]] to
    // stay at the top level, and tables has to open with a header of its own, or its first lines
    // would become keys of the target. The version is written without quotes, exactly as it was
    // passed. Other tests rely on the fixed id "pkg" and name "Pkg".
    return "format_version = " + format_version + "\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n" + top +
           "\n[[target]]\ngame_id = \"SLUS-00001\"\n" + tables;
}
// Tests with an ordinary version number use this overload. The string overload it forwards to also
// takes numbers that do not fit an int, such as 4294967297.
std::string manifest_text(int format_version, const std::string &top, const std::string &tables)
{
    return manifest_text(std::to_string(format_version), top, tables);
}

// The text ends inside the feature table, so key lines appended directly after it still belong to
// feature f. The constants here are initialised in the order they are written, and
// kFeaturesWithOptions is built from this one and kFeatureG at start-up, so both must stay above
// it.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
const std::string kFeatureG = "[[feature]]\nid = \"g\"\nname = \"G\"\n";

// The extra lines land in the [[feature]] table because kFeature ends with its name line and no
// further header.
std::string feature_with(const std::string &lines) { return kFeature + lines + "\n"; }

// The default is the quoted string "false", since a boolean option carries its default as text; a
// bare TOML false would be another type. The id doubles as the label. Extra lines come last, still
// inside the option table, which is how disabled_by is added.
std::string boolean_option(const std::string &feature, const std::string &id, const std::string &extra = "")
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"boolean\"\ndefault = \"false\"\n" + extra + "\n";
}

// Unlike the boolean helper this one writes no default: min, max, step and default all come from
// bounds, so a row can break one of them at a time. Other option keys, such as disabled_by, can
// travel in the same string. The label is separate from the id because the ordering messages quote
// labels.
std::string integer_option(const std::string &feature, const std::string &id, const std::string &label,
                           const std::string &bounds)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
           "\"\ntype = \"integer\"\n" + bounds + "\n";
}

// Feature f with a boolean "flag", integer "lo" (default 1) and "hi" (default 2), and feature g
// with a boolean "other".
const std::string kFeaturesWithOptions = kFeature + kFeatureG + boolean_option("f", "flag") +
                                         integer_option("f", "lo", "Low", "min = 0\nmax = 10\ndefault = 1") +
                                         integer_option("f", "hi", "High", "min = 0\nmax = 10\ndefault = 2") +
                                         boolean_option("g", "other");

// The caller supplies direction and options. The feature is fixed to f, so member names are looked
// up among the options of f.
std::string ordered(const std::string &lines)
{
    return "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n" + lines + "\n";
}
// The kind and the key share a name: kind selects the constraint, and the caller's
// requires_feature line names the feature that f depends on.
std::string requires_feature(const std::string &lines)
{
    return "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n" + lines + "\n";
}
// The package "other" differs from the manifest's own id "pkg", which keeps the own-package check
// out of the way. Neither that package nor its feature x is declared here, yet the manifest reads
// at format_version 7, so the reader does not need to find them.
std::string requirement(const std::string &lines)
{
    return "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n" + lines + "\n";
}
// Calling this twice gives two plugins with the same id, which the reader accepts; the plugin
// order test depends on that.
std::string plugin(const std::string &lines) { return "[[plugin]]\nfeature = \"f\"\nid = \"plug\"\n" + lines + "\n"; }

// Sixty-four lowercase hex digits have the form of a SHA-256. It is not the hash of the small
// delta files the tests write, and those manifests still read, so reading checks the form of the
// hash and not the file's content.
const std::string kSha = std::string(64, 'a');
// Carries no condition and no kind, so a row can add either through lines. The patch name matches
// the file that the derived-disc message test creates in the package folder.
std::string derived_disc(const std::string &lines)
{
    return "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + kSha + "\"\noutput_size = 1000\n" +
           "output_sha256 = \"" + kSha + "\"\n" + lines + "\n";
}

// GoogleTest builds a new fixture for each test, so tests share neither a folder nor a package.
// Within one test the usual path is error_of, which writes the manifest, reads it into package_
// and returns the message; the test then inspects package_.
class ManifestReader : public ::testing::Test {
protected:
    ManifestReader()
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // that ends in them, and the real folder name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "mods-manifest.XXXXXX").string();
        // The fatal ASSERT macros return from the function and cannot be used in a constructor.
        // Going on would leave folder_ naming a folder that was never created.
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        manifest_ = folder_ / "manifest.toml";
    }
    ~ManifestReader() override
    {
        // The error_code overload reports failure without throwing. A destructor is noexcept by
        // default, so an exception here would end the whole test run instead of leaving a stray
        // folder behind.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a reader can open it. Truncating matters because a test writes many manifests to
    // the same path, and a shorter one must not keep the tail of a longer one.
    void write(const std::string &text) { std::ofstream(manifest_, std::ios::binary | std::ios::trunc) << text; }

    // The error text of reading `text`, or "" when it reads.
    std::string error_of(const std::string &text)
    {
        write(text);
        std::string error;
        // A test may read several manifests in a row. Starting from an empty package keeps the
        // features, options or strings of an earlier read from passing for results of this one.
        package_ = ModPackage{};
        return ModPackageManager::read_manifest(manifest_, package_, &error) ? std::string() : error;
    }

    // The reader puts the manifest's path and a colon before its message. The table rows leave
    // that out because the folder name differs from run to run.
    std::string expected(const std::string &message) const { return manifest_.string() + ": " + message; }

    fs::path folder_;
    fs::path manifest_;
    // Holds the result of the latest error_of call. Tests assert that the read succeeded before
    // they index its vectors, since a refused manifest may leave them empty.
    ModPackage package_;
};

// One refused manifest: what labels the row when an expectation fails, text is the complete
// manifest, and message is the expected error without the path prefix.
struct ErrorRow {
    const char *what;
    std::string text;
    std::string message;
};

// Each row is read twice, once at the version just below its minimum and once at the minimum. For
// the constraints row, version 2 must give the message and version 3 must read without error. The
// second read also proves that the version was the sole reason for the refusal, so a row's content
// has to be valid otherwise.
TEST_F(ManifestReader, FormatVersionGatesRefuseOneVersionTooLow)
{
    // The rows keep top and tables apart instead of a finished manifest, because the text is built
    // for two versions. Gates can be layered: a requires_feature constraint at version 3 has
    // already passed the general constraints gate and is stopped by its own, which asks for 4.
    const struct {
        int minimum;
        std::string top;
        std::string tables;
        std::string message;
    } rows[] = {
        {3, "", kFeaturesWithOptions + ordered("direction = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]"),
         "constraints require format_version 3"},
        {4, "", kFeaturesWithOptions + requires_feature("requires_feature = \"g\""),
         "requires_feature constraints require format_version 4"},
        {5, "", kFeature + plugin(""), "plugins require format_version 5"},
        {6, "", feature_with("channel = \"experimental\""), "per-feature channel requires format_version 6"},
        {7, "", kFeature + requirement(""), "requirements require format_version 7"},
        {9, "prepare = \"preparer\"", "", "media preparation requires format_version 9 and a valid provider id"},
        {11, "", kFeature + plugin("netplay = \"host_only\""), "plugin netplay = \"host_only\" requires format_version 11"},
        {11, "", feature_with("vsync = \"off\""), "feature vsync requires format_version 11"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(error_of(manifest_text(row.minimum - 1, row.top, row.tables)), expected(row.message)) << row.message;
        EXPECT_EQ(error_of(manifest_text(row.minimum, row.top, row.tables)), "") << row.message;
    }
}

TEST_F(ManifestReader, TopLevelCheckMessages)
{
    // Rows that break the id, version or name cannot use manifest_text, which fixes those three,
    // so they write the head by hand and add this valid target. The leading newline ends the name
    // line before it.
    const std::string head_tail = "\n[[target]]\ngame_id = \"SLUS-00001\"\n";
    // Version 11 is the highest that reads and 12 is the first one refused. 4294967297 is 2^32 +
    // 1: cut to 32 bits it would become 1, a supported version, so it has to be refused on its
    // full value. An empty target array gets the same message as a missing one.
    const ErrorRow rows[] = {
        {"version 0", manifest_text(0, "", ""), "unsupported format_version"},
        {"version 12", manifest_text(12, "", ""), "unsupported format_version"},
        {"version -1", manifest_text(-1, "", ""), "unsupported format_version"},
        {"version 2^32+1", manifest_text("4294967297", "", ""), "unsupported format_version"},
        {"bad id", "format_version = 1\nid = \"Pkg\"\nversion = \"1.0.0\"\nname = \"P\"" + head_tail, "invalid package id"},
        {"bad version", "format_version = 1\nid = \"pkg\"\nversion = \"1.0\"\nname = \"P\"" + head_tail,
         "invalid semantic version"},
        {"empty name", "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"\"" + head_tail,
         "package name is empty"},
        {"resolver", manifest_text(1, "resolver = \"custom\"", ""), "resolver must be declarative or builtin:<id>"},
        {"save compatibility", manifest_text(1, "save_compatibility = \"per-game\"", ""),
         "save_compatibility must be shared or isolated"},
        {"ftp source", manifest_text(1, "source_url = \"ftp://example.org\"", ""), "source URL must use http or https"},
        {"capital scheme", manifest_text(1, "source_url = \"HTTPS://example.org\"", ""),
         "source URL must use http or https"},
        {"channel", manifest_text(1, "channel = \"Stable\"", ""), "channel must be stable, experimental or developer"},
        // channel, source_url and author links are checked as they are read, before the version.
        {"channel before version", manifest_text(12, "channel = \"beta\"", ""),
         "channel must be stable, experimental or developer"},
        {"source before version", manifest_text(12, "source_url = \"x\"", ""), "source URL must use http or https"},
        {"prepare id", manifest_text(9, "prepare = \"Prep\"", ""),
         "media preparation requires format_version 9 and a valid provider id"},
        {"no target", "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n",
         "package has no [[target]] entries"},
        {"empty target array", "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\ntarget = []\n",
         "package has no [[target]] entries"},
        {"empty game id", manifest_text(1, "", "[[target]]\ngame_id = \"\"\n"), "target game_id is empty"},
        {"dependency id", manifest_text(1, "", "[[dependency]]\nid = \"Other\"\n"), "invalid dependency id"},
        {"conflict id", manifest_text(1, "conflicts = [\"fine\", \"Not.fine\"]", ""), "invalid conflict id"},
        {"empty link name", manifest_text(1, "", "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n"),
         "empty or duplicate author link name"},
        {"duplicate link name",
         manifest_text(1, "", "[[author_link]]\nname = \"Site\"\nurl = \"https://a\"\n"
                              "[[author_link]]\nname = \"Site\"\nurl = \"https://b\"\n"),
         "empty or duplicate author link name"},
        {"link scheme", manifest_text(1, "", "[[author_link]]\nname = \"Mail\"\nurl = \"mailto:a@b\"\n"),
         "author link URL must use http or https"},
        {"link before version", manifest_text(12, "", "[[author_link]]\nname = \"Mail\"\nurl = \"Http://a\"\n"),
         "author link URL must use http or https"},
    };
    for (const auto &row : rows) EXPECT_EQ(error_of(row.text), expected(row.message)) << row.what;
}

TEST_F(ManifestReader, FeatureAndOptionCheckMessages)
{
    // An empty feature array is an error, while leaving the key out makes a legacy package. In the
    // off-step row the default 10 lies within 0 to 10, but (10 - 0) % 3 is 1, so step 3 never
    // reaches it. The option named "other" is boolean and still refused for disabled_by, because
    // it belongs to feature g and the option being read belongs to f.
    const ErrorRow rows[] = {
        {"vsync value", manifest_text(11, "", feature_with("vsync = \"on\"")), "feature vsync must be \"off\""},
        {"feature channel", manifest_text(11, "", feature_with("channel = \"nightly\"")),
         "channel must be stable, experimental or developer"},
        {"feature id", manifest_text(1, "", "[[feature]]\nid = \"F\"\nname = \"F\"\n"), "invalid or duplicate feature id"},
        {"duplicate feature", manifest_text(1, "", kFeature + kFeature), "invalid or duplicate feature id"},
        {"feature name", manifest_text(1, "", "[[feature]]\nid = \"f\"\nname = \"\"\n"), "feature name is empty"},
        {"no features", manifest_text(1, "feature = []", ""), "package has no [[feature]] entries"},
        {"option feature", manifest_text(1, "", kFeature + boolean_option("g", "flag")),
         "option references unknown feature"},
        {"option id", manifest_text(1, "", kFeature + boolean_option("f", "Flag")), "invalid or duplicate option id"},
        {"duplicate option", manifest_text(1, "", kFeature + boolean_option("f", "flag") + boolean_option("f", "flag")),
         "invalid or duplicate option id"},
        {"option type",
         manifest_text(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"float\"\n"),
         "unknown option type"},
        {"max below min", manifest_text(1, "", kFeature + integer_option("f", "n", "N", "min = 5\nmax = 4\ndefault = 5")),
         "invalid integer bounds/default"},
        {"default below min",
         manifest_text(1, "", kFeature + integer_option("f", "n", "N", "min = 5\nmax = 9\ndefault = 4")),
         "invalid integer bounds/default"},
        {"default above max",
         manifest_text(1, "", kFeature + integer_option("f", "n", "N", "min = 5\nmax = 9\ndefault = 10")),
         "invalid integer bounds/default"},
        {"step zero",
         manifest_text(1, "", kFeature + integer_option("f", "n", "N", "min = 0\nmax = 9\nstep = 0\ndefault = 0")),
         "invalid integer bounds/default"},
        {"default off step",
         manifest_text(1, "", kFeature + integer_option("f", "n", "N", "min = 0\nmax = 10\nstep = 3\ndefault = 10")),
         "invalid integer bounds/default"},
        {"choice default",
         manifest_text(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\n"
                                         "default = \"mid\"\nchoices = [{value = \"low\", label = \"Low\"}]\n"),
         "choice default is not declared"},
        {"boolean default",
         manifest_text(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
                                         "default = \"yes\"\n"),
         "boolean default must be true or false"},
        {"disabled_by itself", manifest_text(1, "", kFeature + boolean_option("f", "b", "disabled_by = \"b\"")),
         "option disabled_by references itself"},
        {"disabled_by missing", manifest_text(1, "", kFeature + boolean_option("f", "b", "disabled_by = \"nope\"")),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by integer", manifest_text(1, "", kFeaturesWithOptions + boolean_option("f", "b", "disabled_by = \"lo\"")),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by other feature",
         manifest_text(1, "", kFeaturesWithOptions + boolean_option("f", "b", "disabled_by = \"other\"")),
         "option disabled_by must name a boolean option in the same feature"},
    };
    for (const auto &row : rows) EXPECT_EQ(error_of(row.text), expected(row.message)) << row.what;
}

TEST_F(ManifestReader, ConstraintCheckMessages)
{
    // Provides f with flag, lo and hi, and g with other. That lets a row point at an option that
    // exists but sits in the wrong feature or has the wrong type.
    const std::string &base = kFeaturesWithOptions;
    // The option flag exists in f, but requires_option is looked up in the required feature g, so
    // it is unknown there. Ordering is checked on the defaults too: 5 then 3 breaks nondecreasing,
    // and lo = 1 then hi = 2 breaks nonincreasing. Those two messages name the options by label,
    // First and Low, not by id.
    const ErrorRow rows[] = {
        {"unknown feature", manifest_text(4, "", base + "[[constraint]]\nfeature = \"h\"\nkind = \"requires_feature\"\n"),
         "constraint references unknown feature"},
        {"kind", manifest_text(4, "", base + "[[constraint]]\nfeature = \"f\"\nkind = \"exclusive\"\n"),
         "unknown constraint kind"},
        {"required feature", manifest_text(4, "", base + requires_feature("requires_feature = \"h\"")),
         "requires_feature references unknown feature"},
        {"option alone", manifest_text(4, "", base + requires_feature("requires_feature = \"g\"\nrequires_option = \"other\"")),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"value alone", manifest_text(4, "", base + requires_feature("requires_feature = \"g\"\nrequires_value = \"true\"")),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"required option",
         manifest_text(4, "", base + requires_feature("requires_feature = \"g\"\nrequires_option = \"flag\"\n"
                                                      "requires_value = \"true\"")),
         "requires_feature references unknown option"},
        {"required value",
         manifest_text(4, "", base + requires_feature("requires_feature = \"g\"\nrequires_option = \"other\"\n"
                                                      "requires_value = \"on\"")),
         "requires_feature references invalid option value"},
        {"direction", manifest_text(3, "", base + ordered("direction = \"up\"\noptions = [\"lo\", \"hi\"]")),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", manifest_text(3, "", base + ordered("direction = \"nondecreasing\"\noptions = [\"lo\"]")),
         "ordered_integer requires at least two options"},
        {"boolean member", manifest_text(3, "", base + ordered("direction = \"nondecreasing\"\noptions = [\"lo\", \"flag\"]")),
         "ordered_integer must reference same-feature integer options"},
        {"missing member", manifest_text(3, "", base + ordered("direction = \"nondecreasing\"\noptions = [\"lo\", \"mid\"]")),
         "ordered_integer must reference same-feature integer options"},
        {"duplicate member",
         manifest_text(3, "", base + ordered("direction = \"nondecreasing\"\noptions = [\"lo\", \"hi\", \"lo\"]")),
         "ordered_integer contains a duplicate option"},
        {"defaults nondecreasing",
         manifest_text(3, "", kFeature + integer_option("f", "a", "First", "min = 0\nmax = 9\ndefault = 5") +
                                  integer_option("f", "b", "Second", "min = 0\nmax = 9\ndefault = 3") +
                                  ordered("direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]")),
         "constraint defaults are invalid: First must be less than or equal to Second"},
        {"defaults nonincreasing",
         manifest_text(3, "", base + ordered("direction = \"nonincreasing\"\noptions = [\"lo\", \"hi\"]")),
         "constraint defaults are invalid: Low must be greater than or equal to High"},
    };
    for (const auto &row : rows) EXPECT_EQ(error_of(row.text), expected(row.message)) << row.what;
}

TEST_F(ManifestReader, RequirementPluginAndConditionCheckMessages)
{
    const std::string &base = kFeaturesWithOptions;
    // A requirement refuses keys it does not know, unlike the top level and [[feature]], where
    // unknown keys are accepted. A condition value is checked against its option: lo runs from 0
    // to 10, so "11" is invalid. Setting flag to "true" through when_option and to "false" through
    // when is a conflict. A host_only plugin excludes other plugin roles and also requirements in
    // its feature.
    const ErrorRow rows[] = {
        {"legacy requirement", manifest_text(11, "", requirement("")),
         "requirements require explicit [[feature]] ownership"},
        {"unknown field", manifest_text(7, "", kFeature + requirement("note = \"why\"")),
         "requirement has unknown field: note"},
        {"requirement feature",
         manifest_text(7, "", kFeature + "[[requirement]]\nfeature = \"g\"\npackage = \"o\"\nrequires_feature = \"x\"\n"),
         "requirement references unknown feature"},
        {"requirement package",
         manifest_text(7, "", kFeature + "[[requirement]]\nfeature = \"f\"\npackage = \"O\"\nrequires_feature = \"x\"\n"),
         "requirement references an invalid id"},
        {"requirement feature id",
         manifest_text(7, "", kFeature + "[[requirement]]\nfeature = \"f\"\npackage = \"o\"\nrequires_feature = \"X\"\n"),
         "requirement references an invalid id"},
        {"own package",
         manifest_text(7, "", kFeature + "[[requirement]]\nfeature = \"f\"\npackage = \"pkg\"\nrequires_feature = \"x\"\n"),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"empty version", manifest_text(7, "", kFeature + requirement("version = \"\"")), "requirement version is empty"},
        {"requirement condition", manifest_text(7, "", base + requirement("when_option = \"flag\"")),
         "requirement condition requires both when_option and when_value"},
        {"legacy plugin", manifest_text(11, "", plugin("")), "plugins require explicit [[feature]] ownership"},
        {"plugin feature", manifest_text(5, "", kFeature + "[[plugin]]\nfeature = \"g\"\nid = \"p\"\n"),
         "plugin references unknown feature"},
        {"plugin id", manifest_text(5, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"P\"\n"), "invalid plugin id"},
        {"netplay role", manifest_text(11, "", kFeature + plugin("netplay = \"spectator\"")),
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {"when_option alone", manifest_text(5, "", base + plugin("when_option = \"flag\"")),
         "plugin condition requires both when_option and when_value"},
        {"when_value alone", manifest_text(5, "", base + plugin("when_value = \"true\"")),
         "plugin condition requires both when_option and when_value"},
        {"conflicting", manifest_text(5, "", base + plugin("when_option = \"flag\"\nwhen_value = \"true\"\n"
                                                          "when = { flag = \"false\" }")),
         "plugin has conflicting conditions for flag"},
        {"unknown condition option", manifest_text(5, "", base + plugin("when = { nope = \"true\" }")),
         "plugin references unknown option"},
        {"other feature's option", manifest_text(5, "", base + plugin("when = { other = \"true\" }")),
         "plugin references unknown option"},
        {"condition value", manifest_text(5, "", base + plugin("when = { lo = \"11\" }")),
         "plugin condition has invalid option value"},
        {"host_only beside a plugin",
         manifest_text(11, "", kFeature + plugin("netplay = \"host_only\"") + plugin("netplay = \"input\"")),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins"},
        {"host_only beside a requirement",
         manifest_text(11, "", kFeature + requirement("") + plugin("netplay = \"host_only\"")),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins"},
    };
    for (const auto &row : rows) EXPECT_EQ(error_of(row.text), expected(row.message)) << row.what;
}

TEST_F(ManifestReader, DerivedDiscCheckMessages)
{
    // The asset has to exist, otherwise the missing-file message could turn up in place of the one
    // a row is meant to produce.
    std::ofstream(folder_ / "delta.vcdiff") << "delta";
    // The manifests here declare no [[feature]], so their options belong to the synthetic feature
    // "legacy".
    const std::string flag = boolean_option("legacy", "flag");
    // These are hex digits of the right length, so the letter case is the one thing that makes
    // this hash invalid.
    const std::string upper = std::string(64, 'A');
    // A path that climbs out with ".." is refused as unsafe. One with a "." component passes that
    // check and gets as far as the missing-asset message, which repeats the path as it was written
    // and not in a shortened form.
    const ErrorRow rows[] = {
        {"feature-style", manifest_text(1, "", kFeature + derived_disc("")),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"kind", manifest_text(1, "", derived_disc("kind = \"bsdiff\"")), "derived_disc kind must be vcdiff"},
        {"unsafe patch",
         manifest_text(1, "", "[[derived_disc]]\npatch = \"../delta.vcdiff\"\npatch_sha256 = \"" + kSha +
                                  "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n"),
         "derived_disc patch path is unsafe"},
        {"patch hash",
         manifest_text(1, "", "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + upper +
                                  "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n"),
         "derived_disc hashes must be lowercase SHA-256"},
        {"output hash",
         manifest_text(1, "", "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + kSha +
                                  "\"\noutput_size = 1\noutput_sha256 = \"abc\"\n"),
         "derived_disc hashes must be lowercase SHA-256"},
        {"output size",
         manifest_text(1, "", "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + kSha +
                                  "\"\noutput_size = 0\noutput_sha256 = \"" + kSha + "\"\n"),
         "derived_disc output_size must be positive"},
        {"condition", manifest_text(1, "", flag + derived_disc("when_option = \"flag\"")),
         "derived_disc condition requires both when_option and when_value"},
        {"missing delta",
         manifest_text(1, "", "[[derived_disc]]\npatch = \"deltas/./disc.vcdiff\"\npatch_sha256 = \"" + kSha +
                                  "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n"),
         "derived_disc patch asset is missing: deltas/./disc.vcdiff"},
    };
    for (const auto &row : rows) EXPECT_EQ(error_of(row.text), expected(row.message)) << row.what;

    // A directory with the right name does not count as the asset, so a plain existence test in
    // the reader would not be enough.
    fs::create_directory(folder_ / "folder.vcdiff");
    EXPECT_EQ(error_of(manifest_text(1, "", "[[derived_disc]]\npatch = \"folder.vcdiff\"\npatch_sha256 = \"" + kSha +
                                                "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n")),
              expected("derived_disc patch asset is missing: folder.vcdiff"));
}

TEST_F(ManifestReader, KeysAreReadBeforeTheVersionIsJudged)
{
    // The control case: with all required keys present, version 12 gives the version message. The
    // next manifest differs by having no name, and that missing key must win over the version.
    EXPECT_EQ(error_of(manifest_text(12, "", "")), expected("unsupported format_version"));
    const std::string without_name =
        "format_version = 12\nid = \"pkg\"\nversion = \"1.0.0\"\n[[target]]\ngame_id = \"SLUS-00001\"\n";
    const std::string error = error_of(without_name);
    // Calling rfind with position 0 tests for a prefix. The rest of the message holds text from
    // the TOML library, so the test searches it for a fragment instead of comparing the whole
    // string.
    EXPECT_EQ(error.rfind(manifest_.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("key \"name\" not found"), std::string::npos) << error;
    EXPECT_EQ(error.find("unsupported format_version"), std::string::npos) << error;
}

TEST_F(ManifestReader, OptionalKeysOfAnotherTypeFailWithTheLibraryMessageLenientOnesFallBack)
{
    // These four keys are optional, but a value of the wrong type is an error and not a reason to
    // use the default. The checks look for "bad_cast" alone, since the remaining wording belongs
    // to the library.
    for (const char *top : {"author = 5", "channel = true", "source_url = 1", "resolver = []"}) {
        const std::string error = error_of(manifest_text(1, top, ""));
        EXPECT_NE(error.find("bad_cast"), std::string::npos) << top << ": " << error;
    }
    // A second group of keys treats a value of the wrong type as if the key were absent. Version 9
    // is used because prepare is accepted from there on. The read must succeed before the lines
    // below index features and plugins.
    ASSERT_EQ(error_of(manifest_text(9, "prepare = 5", feature_with("default_enabled = \"yes\"\nhidden = 1\nquick = 1") +
                                                       plugin("order = \"first\"\nnetplay = 3"))),
              "");
    EXPECT_EQ(package_.prepare, "");
    EXPECT_FALSE(package_.features[0].default_enabled);
    EXPECT_FALSE(package_.features[0].hidden);
    // An order that is not an integer falls back to the plugin's position in the file, which is 0
    // for the first one.
    EXPECT_EQ(package_.plugins[0].order, 0);
    EXPECT_FALSE(package_.plugins[0].host_only || package_.plugins[0].input);
}

TEST_F(ManifestReader, SourceNameDefaultsToProjectPage)
{
    // A link without a name gets the default one. The two reads that follow show that a given name
    // is kept, and that a name without a URL is accepted and leaves the URL empty.
    ASSERT_EQ(error_of(manifest_text(1, "source_url = \"https://example.org/mod\"", "")), "");
    EXPECT_EQ(package_.source_url, "https://example.org/mod");
    EXPECT_EQ(package_.source_name, "Project page");
    ASSERT_EQ(error_of(manifest_text(1, "source_url = \"http://example.org\"\nsource_name = \"Forum\"", "")), "");
    EXPECT_EQ(package_.source_name, "Forum");
    ASSERT_EQ(error_of(manifest_text(1, "source_name = \"Forum\"", "")), "");
    EXPECT_EQ(package_.source_name, "Forum");
    EXPECT_EQ(package_.source_url, "");
}

TEST_F(ManifestReader, LegacyPackageGetsOneSyntheticFeature)
{
    const std::string top = "author = \"Ann\"\ndescription = \"Does things\"\nchannel = \"experimental\"";
    // The first option names no feature and the second names one that does not exist. Without any
    // [[feature]] table both are assigned to "legacy", and the unknown name causes no error.
    const std::string options = "[[option]]\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\ndefault = \"true\"\n"
                                "[[option]]\nfeature = \"elsewhere\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n";
    ASSERT_EQ(error_of(manifest_text(1, top, options)), "");
    ASSERT_EQ(package_.features.size(), 1u);
    // This reference points into package_, which the next error_of call replaces, so it must not
    // be used after the last read in this test. The name, author, description and channel expected
    // below are taken over from the package itself.
    const ModFeature &feature = package_.features[0];
    EXPECT_EQ(feature.id, "legacy");
    EXPECT_EQ(feature.name, "Pkg");
    EXPECT_EQ(feature.author, "Ann");
    EXPECT_EQ(feature.description, "Does things");
    EXPECT_EQ(feature.group, "General");
    EXPECT_EQ(feature.channel, ModChannel::experimental);
    EXPECT_TRUE(feature.legacy);
    EXPECT_FALSE(feature.default_enabled || feature.hidden || feature.quick || feature.netplay_host_only ||
                 feature.vsync_off);
    ASSERT_EQ(package_.options.size(), 2u);
    EXPECT_EQ(package_.options[0].feature, "legacy");
    EXPECT_EQ(package_.options[0].default_value, "true");
    EXPECT_EQ(package_.options[1].feature, "legacy");

    // Version 5 already allows plugins, so the refusal comes from the missing [[feature]] and not
    // from the version gate.
    EXPECT_EQ(error_of(manifest_text(5, top, options + plugin(""))),
              expected("plugins require explicit [[feature]] ownership"));
}

TEST_F(ManifestReader, IntegerAndBooleanOptionDefaults)
{
    // A default is valid when its distance from min is a multiple of step: (9 - 0) % 3 is 0. The
    // max of 10 does not lie on a step itself, and the option is still accepted.
    ASSERT_EQ(error_of(manifest_text(1, "", kFeature + integer_option("f", "n", "N", "min = 0\nmax = 10\nstep = 3\n"
                                                                                    "default = 9"))),
              "");
    EXPECT_EQ(package_.options[0].type, ModOptionType::integer);
    EXPECT_EQ(package_.options[0].default_value, "9");
    EXPECT_EQ(package_.options[0].step, 3);

    // The whole signed range: default minus min only fits an unsigned difference.
    ASSERT_EQ(error_of(manifest_text(1, "", kFeature + integer_option("f", "n", "N",
                                                                      "min = -9223372036854775808\n"
                                                                      "max = 9223372036854775807\n"
                                                                      "step = 9223372036854775807\n"
                                                                      "default = 9223372036854775806"))),
              "");
    // The distance from min is 9223372036854775806 + 9223372036854775808 = 18446744073709551614,
    // which is exactly two steps of 9223372036854775807. It fits in an unsigned 64-bit integer but
    // overflows a signed one.
    EXPECT_EQ(package_.options[0].default_value, "9223372036854775806");

    // A bare TOML true is a boolean and not a string. The reader does not refuse it; it uses the
    // fallback "false", so the value written in the manifest has no effect.
    ASSERT_EQ(error_of(manifest_text(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\n"
                                                       "type = \"boolean\"\ndefault = true\n")),
              "");
    EXPECT_EQ(package_.options[0].default_value, "false");
}

TEST_F(ManifestReader, PluginOrdersRolesAndHostOnlyFeatures)
{
    // Feature f gets two host_only plugins, a combination the host_only rule allows, and g gets
    // the other roles. The ids "plug" and "viewer" each occur twice, and the manifest still reads.
    const std::string tables = kFeature + kFeatureG + boolean_option("g", "flag") + plugin("netplay = \"host_only\"") +
                               plugin("netplay = \"host_only\"") +
                               "[[plugin]]\nfeature = \"g\"\nid = \"plain\"\n"
                               "[[plugin]]\nfeature = \"g\"\nid = \"viewer\"\nnetplay = \"local_view\"\n"
                               "when = { flag = \"true\" }\n"
                               "[[plugin]]\nfeature = \"g\"\nid = \"viewer\"\norder = -4\nnetplay = \"host_output\"\n"
                               "[[plugin]]\nfeature = \"g\"\nid = \"pad\"\nnetplay = \"input\"\n";
    ASSERT_EQ(error_of(manifest_text(11, "", tables)), "");
    ASSERT_EQ(package_.plugins.size(), 6u);
    // A plugin without an order takes its index among all plugins, counted across features. The
    // explicit -4 replaces the index 4 but does not shift its neighbour, which still gets 5. The
    // plugins stay in file order and are not sorted by this number.
    const s64 orders[] = {0, 1, 2, 3, -4, 5};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(package_.plugins[i].order, orders[i]) << i;
    EXPECT_TRUE(package_.plugins[0].host_only && package_.plugins[1].host_only);
    // A plugin without a netplay key has none of the four roles set.
    const ModPlugin &plain = package_.plugins[2];
    EXPECT_FALSE(plain.host_only || plain.local_view || plain.input || plain.host_output);
    EXPECT_TRUE(package_.plugins[3].local_view);
    EXPECT_TRUE(package_.plugins[4].host_output);
    EXPECT_TRUE(package_.plugins[5].input);
    EXPECT_EQ(package_.plugins[3].conditions, (ModConditions{{"flag", "true"}}));
    // No key in the feature table sets this flag; it follows from the feature's plugins. Both
    // plugins of f are host_only, while those of g are not.
    EXPECT_TRUE(package_.features[0].netplay_host_only);
    EXPECT_FALSE(package_.features[1].netplay_host_only);
}

TEST_F(ManifestReader, FeatureStyleManifestIsReadWhole)
{
    // The unknown top-level key must not make the read fail, and neither must the key "future" in
    // the feature table below.
    const std::string top = "author = \"Ann\"\ndescription = \"d\"\nlicense = \"MIT\"\nresolver = \"builtin:fast\"\n"
                            "save_compatibility = \"isolated\"\nchannel = \"developer\"\nprepare = \"prep\"\n"
                            "conflicts = [\"rival\"]\nunknown_top = 1";
    // Feature f requires g with mode set to "a", although mode defaults to "b", and the manifest
    // still reads. So defaults are held to ordered_integer constraints but not to this kind. The
    // requirement at the end gives one condition as a when_option pair and one in a when table, to
    // show that the two forms combine.
    const std::string tables =
        "[[author_link]]\nname = \"Site\"\nurl = \"https://ann.example\"\n"
        "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"e\"\ndisc_sha256 = \"d\"\n"
        "[[dependency]]\nid = \"base\"\n[[dependency]]\nid = \"lib\"\nversion = \">=1.2.0\"\n"
        "[[feature]]\nid = \"f\"\nname = \"F\"\nauthor = \"Bo\"\ndescription = \"fd\"\ngroup = \"Looks\"\n"
        "default_enabled = true\nhidden = true\nquick = true\nvsync = \"off\"\nchannel = \"stable\"\nfuture = 3\n" +
        kFeatureG + boolean_option("f", "flag") +
        integer_option("f", "lo", "Low", "min = 0\nmax = 10\ndefault = 1\ndisabled_by = \"flag\"") +
        integer_option("f", "hi", "High", "min = 0\nmax = 10\ndefault = 2") + boolean_option("g", "other") +
        "[[option]]\nfeature = \"g\"\nid = \"mode\"\nlabel = \"Mode\"\ngroup = \"Advanced\"\ntype = \"choice\"\n"
        "default = \"b\"\nchoices = [{value = \"a\", label = \"A\"}, {value = \"b\", label = \"B\"}]\n" +
        ordered("direction = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]") +
        requires_feature("requires_feature = \"g\"\nrequires_option = \"mode\"\nrequires_value = \"a\"") +
        "[[requirement]]\nfeature = \"g\"\npackage = \"base\"\nrequires_feature = \"core\"\nversion = \"^1\"\n"
        "when_option = \"mode\"\nwhen_value = \"a\"\nwhen = { other = \"true\" }\n";
    // A successful read must leave the caller's error string alone. error_of discards the string
    // on success, so this test writes and reads the manifest directly.
    std::string error = "untouched";
    write(manifest_text(11, top, tables));
    ASSERT_TRUE(ModPackageManager::read_manifest(manifest_, package_, &error));
    EXPECT_EQ(error, "untouched");

    EXPECT_EQ(package_.format_version, 11u);
    EXPECT_EQ(package_.id, "pkg");
    EXPECT_EQ(package_.license, "MIT");
    EXPECT_EQ(package_.resolver, "builtin:fast");
    EXPECT_EQ(package_.save_compatibility, "isolated");
    EXPECT_EQ(package_.channel, ModChannel::developer);
    EXPECT_EQ(package_.prepare, "prep");
    // The directory is the folder that holds the manifest, and the origin checked next is not set
    // by any key in the text either.
    EXPECT_EQ(package_.directory, folder_);
    EXPECT_EQ(package_.origin, ModPackageOrigin::installed);
    EXPECT_EQ(package_.conflicts, std::vector<std::string>{"rival"});
    ASSERT_EQ(package_.author_links.size(), 1u);
    EXPECT_EQ(package_.author_links[0].url, "https://ann.example");
    // manifest_text adds its own target first, so the "*" target from tables is at index 1.
    ASSERT_EQ(package_.targets.size(), 2u);
    EXPECT_EQ(package_.targets[1].game_id, "*");
    EXPECT_EQ(package_.targets[1].disc_sha256, "d");
    ASSERT_EQ(package_.dependencies.size(), 2u);
    // A dependency without a version gets "*", and a given range is kept as text.
    EXPECT_EQ(package_.dependencies[0].version, "*");
    EXPECT_EQ(package_.dependencies[1].version, ">=1.2.0");

    ASSERT_EQ(package_.features.size(), 2u);
    const ModFeature &f = package_.features[0];
    EXPECT_EQ(f.group, "Looks");
    EXPECT_EQ(f.author, "Bo");
    EXPECT_TRUE(f.default_enabled && f.hidden && f.quick && f.vsync_off);
    EXPECT_FALSE(f.legacy);
    // The feature's own channel takes precedence over the package's developer channel.
    EXPECT_EQ(f.channel, ModChannel::stable);
    EXPECT_EQ(package_.features[1].channel, ModChannel::developer); // the package's channel
    EXPECT_EQ(package_.features[1].group, "General");

    // Options keep their order in the file across features: flag, lo, hi, other, mode. That makes
    // index 1 lo and index 4 mode.
    ASSERT_EQ(package_.options.size(), 5u);
    EXPECT_EQ(package_.options[1].disabled_by, "flag");
    const ModOption &mode = package_.options[4];
    EXPECT_EQ(mode.type, ModOptionType::choice);
    EXPECT_EQ(mode.group, "Advanced");
    EXPECT_EQ(mode.default_value, "b");
    ASSERT_EQ(mode.choices.size(), 2u);
    EXPECT_EQ(mode.choices[1].label, "B");

    ASSERT_EQ(package_.constraints.size(), 2u);
    EXPECT_EQ(package_.constraints[0].kind, ModConstraintKind::ordered_integer);
    EXPECT_EQ(package_.constraints[0].options, (std::vector<std::string>{"lo", "hi"}));
    EXPECT_EQ(package_.constraints[1].kind, ModConstraintKind::requires_feature);
    EXPECT_EQ(package_.constraints[1].requires_value, "a");

    ASSERT_EQ(package_.requirements.size(), 1u);
    EXPECT_EQ(package_.requirements[0].version, "^1");
    // The when_option pair and the when table end up in one set of conditions, so code that
    // evaluates them does not need to know which form the manifest used.
    EXPECT_EQ(package_.requirements[0].conditions, (ModConditions{{"mode", "a"}, {"other", "true"}}));
}

TEST_F(ManifestReader, DerivedDiscIsJoinedWithThePackageFolder)
{
    // The patch asset must be on disk before the read, because the reader checks that it exists.
    fs::create_directory(folder_ / "deltas");
    std::ofstream(folder_ / "deltas" / "disc.vcdiff") << "delta";
    // The manifest writes flag before alt on purpose: the conditions come out in key order, so the
    // single when_option and when_value fields receive alt and "false", while conditions keeps
    // both entries.
    const std::string tables = boolean_option("legacy", "flag") + boolean_option("legacy", "alt") +
                               "[[derived_disc]]\npatch = \"deltas/disc.vcdiff\"\npatch_sha256 = \"" + kSha +
                               "\"\noutput_size = 700\noutput_sha256 = \"" + std::string(64, 'b') +
                               "\"\nwhen = { flag = \"true\", alt = \"false\" }\n";
    ASSERT_EQ(error_of(manifest_text(1, "", tables)), "");
    ASSERT_EQ(package_.derived_discs.size(), 1u);
    const ModDerivedDisc &disc = package_.derived_discs[0];
    EXPECT_EQ(disc.kind, "vcdiff");
    // The manifest holds a relative path, and the reader stores it joined with the folder of the
    // manifest.
    EXPECT_EQ(disc.patch, folder_ / "deltas/disc.vcdiff");
    EXPECT_EQ(disc.output_size, 700);
    EXPECT_EQ(disc.when_option, "alt"); // the first condition in key order
    EXPECT_EQ(disc.when_value, "false");
    EXPECT_EQ(disc.conditions.size(), 2u);
}

TEST_F(ManifestReader, ByteLevelTablesAreRefusedUntilTheyAreRead)
{
    // Version 11 is the newest one that reads, so no higher format_version would let the table
    // through. The reader refuses the package instead of skipping a table it does not apply.
    EXPECT_EQ(error_of(manifest_text(11, "", kFeature + "[[patch]]\nfeature = \"f\"\n")),
              expected("[[patch]] tables are not supported by this build"));
}

// Directory iteration has no specified order, so the paths go into a set, and two listings can
// then be compared directly. Recursion makes entries in subfolders count as well. The contents of
// the files are not compared.
std::set<std::string> folder_listing(const fs::path &folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path());
    return names;
}

TEST_F(ManifestReader, NothingEscapesTheReader)
{
    // This number has twenty digits and exceeds the largest signed 64-bit value,
    // 9223372036854775807, so the failure happens while the number is parsed and not in the
    // version check.
    const std::string big = "format_version = 99999999999999999999\n";
    // The messages stay empty because the loop checks nothing but the path prefix; the wording
    // after it is not fixed here. The 5000 nested brackets have to end in an ordinary error and
    // not exhaust the stack of a recursive parser.
    const ErrorRow rows[] = {
        {"syntax", "format_version = = 1\n", ""},
        {"integer out of range", big, ""},
        {"invalid UTF-8", "name = \"\xff\xfe\"\n", ""},
        {"deep nesting", "x = " + std::string(5000, '[') + std::string(5000, ']') + "\n", ""},
        {"table where an array is expected", manifest_text(1, "", "[conflicts]\nx = 1\n"), ""},
        {"array of non-tables", manifest_text(1, "author_link = [1, 2]", ""), ""},
        {"not UTF-8 key", std::string("\x80 = 1\n"), ""},
    };
    // Creates the manifest before the first listing. Otherwise the file that the loop writes would
    // itself show up as a difference.
    write("");
    const std::set<std::string> before = folder_listing(folder_);
    for (const auto &row : rows) {
        std::string error;
        // If the read did throw, the assignment would not happen and error would stay empty, so
        // the prefix check below would fail for that row too while the loop carries on.
        EXPECT_NO_THROW(error = error_of(row.text)) << row.what;
        EXPECT_EQ(error.rfind(manifest_.string() + ": ", 0), 0u) << row.what << ": " << error;
    }
    // Failed reads must not leave files behind. This comparison has to come before the FIFO is
    // created further down.
    EXPECT_EQ(folder_listing(folder_), before);

    std::string error;
    ModPackage package;
    EXPECT_FALSE(ModPackageManager::read_manifest(folder_ / "missing.toml", package, &error));
    EXPECT_EQ(error.rfind((folder_ / "missing.toml").string() + ": ", 0), 0u) << error;
    // A directory in place of a manifest must also be reported as an error carrying its path, just
    // like the missing file above.
    EXPECT_FALSE(ModPackageManager::read_manifest(folder_, package, &error));
    EXPECT_EQ(error.rfind(folder_.string() + ": ", 0), 0u) << error;
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A reader that opened it like an ordinary file would hang this test instead of failing it.
    const fs::path fifo = folder_ / "fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The null pointer also covers callers that do not want the message: the failure is then
    // reported through the return value alone.
    EXPECT_FALSE(ModPackageManager::read_manifest(fifo, package, nullptr));
}

} // namespace
} // namespace QuillfernV4
