// The state file (its exact text, its reading rules, control bytes, failed saves) and the
// selection setters, over a catalog read from manifests in a temporary mods folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "mods/mod_state_file.h"
#include "tests/mods/mods_folder.h"

namespace QuillfernV4 {
namespace {

namespace fs = std::filesystem;
using testing::feature_table;
using testing::ModsFolder;
using testing::package_manifest;

// Opened in binary so the tests compare the bytes as they stand on disk, with no newline
// translation. A file that cannot be opened gives an empty string rather than a failure.
std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What python3's tomllib makes of the file: the expression over `data` (the parsed document),
// printed; "ERROR" when python cannot read it.
std::string python_toml(const fs::path &file, const std::string &expression)
{
    // The expression is pasted into the script as Python source, so callers quote and escape for
    // Python. The file is opened as 'rb' because tomllib.load takes a binary stream.
    const std::string script = "import json, sys, tomllib\n"
                               "data = tomllib.load(open(sys.argv[1], 'rb'))\n"
                               "print(" + expression + ")\n";
    // The script lies next to the state file, inside the test's own mods folder, and is removed
    // again once python has finished.
    const fs::path script_file = file.parent_path() / "read_state.py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python is started on it.
    std::ofstream(script_file) << script;
    // Debian's own interpreter when it is there: version managers' shims take seconds to start.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Single quotes keep a path with spaces as one shell argument. Error output is dropped because
    // a failure is seen from the exit status.
    FILE *pipe = ::popen((python + " '" + script_file.string() + "' '" + file.string() + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return "ERROR";
    std::string out;
    char buffer[4096];
    // Read until fread returns 0, so output longer than the buffer arrives whole and python is not
    // left blocked on a full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose waits for python to end, so the script may be deleted after it but not before.
    const int status = ::pclose(pipe);
    fs::remove(script_file);
    if (status != 0) return "ERROR";
    // print adds one newline. Just that one is taken off, so newlines belonging to the value
    // itself would stay.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Builds a selection from its two flags, with no values and no resources. enabled_explicit tells a
// stated choice from one left to the manifest: an unstated "off" for a feature that is on by
// default is saved as on.
ModFeatureSelection choice(bool enabled, bool enabled_explicit)
{
    ModFeatureSelection selection;
    selection.enabled = enabled;
    selection.enabled_explicit = enabled_explicit;
    return selection;
}

// Tail of an [[option]] table, for the rest argument of option(). It starts at "false", so a
// constraint asking for "true" does not hold by default.
const std::string kBooleanMode =
    "type = \"boolean\"\ndefault = \"false\"\n";

// One [[option]] table of a feature. rest must bring the type, the default and any limits; the
// extra newline sets the next table apart.
std::string option(const std::string &feature, const std::string &id, const std::string &label, const std::string &rest)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label + "\"\n" + rest + "\n";
}

// One requires_feature constraint. Without rest it asks just that the required feature be on; rest
// may add requires_option and requires_value to ask for an option value too.
std::string needs(const std::string &feature, const std::string &required, const std::string &rest = "")
{
    return "[[constraint]]\nfeature = \"" + feature + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
           required + "\"\n" + rest + "\n";
}

// leg: a legacy package with a choice option "speed". feat: features f (on by default, integer
// "level") and g (resources "r.one", "dir" and the shared-source input "disc"). con: a needs b;
// x needs y with mode true and with mode false (never both); c keeps lo <= hi.
class StateFile : public ::testing::Test {
protected:
    StateFile()
    {
        // This manifest text has an option but no feature table. That is what makes the package
        // legacy: its option belongs to the package, and the tests reach it under the feature id
        // "legacy".
        folder_.write_package("installed", "leg", "1.0.0",
                              "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"choice\"\ndefault = \"slow\"\n"
                              "choices = [{ value = \"slow\", label = \"Slow\" }, { value = \"fast\", label = \"Fast\" }]\n");
        folder_.write("installed/feat/1.0.0/manifest.toml",
                      package_manifest("feat", "1.0.0",
                                       feature_table("f", "default_enabled = true") + feature_table("g") +
                                           option("f", "level", "Level", "type = \"integer\"\nmin = 0\nmax = 10\ndefault = 1") +
                                           "[[resource]]\nfeature = \"g\"\nid = \"r.one\"\nlabel = \"R\"\n\n"
                                           "[[resource]]\nfeature = \"g\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"directory\"\n\n"
                                           "[[resource]]\nfeature = \"g\"\nid = \"disc\"\nlabel = \"Disc\"\n"
                                           "input_only = true\nshared_source = \"disc\"\n",
                                       "prepare = \"prep\""));
        // The defaults satisfy the order rule, lo = 1 and hi = 2, so a test has to change a value
        // before c can be refused.
        folder_.write_package("installed", "con", "1.0.0",
                              feature_table("a") + feature_table("b") + feature_table("x") + feature_table("y") +
                                  feature_table("c") + option("b", "mode", "Mode", kBooleanMode) +
                                  option("y", "mode", "Mode", kBooleanMode) +
                                  option("c", "lo", "Low", "type = \"integer\"\nmin = 0\nmax = 10\ndefault = 1") +
                                  option("c", "hi", "High", "type = \"integer\"\nmin = 0\nmax = 10\ndefault = 2") +
                                  needs("a", "b") + needs("x", "y", "requires_option = \"mode\"\nrequires_value = \"true\"") +
                                  needs("x", "y", "requires_option = \"mode\"\nrequires_value = \"false\"") +
                                  "[[constraint]]\nfeature = \"c\"\nkind = \"ordered_integer\"\n"
                                  "direction = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n");
        std::string error;
        // A manifest that is turned down does not have to fail the scan, so the ignored list is
        // checked as well. ADD_FAILURE is used because googletest's ASSERT macros return from the
        // function and cannot be used in a constructor.
        if (!manager_.scan(&error) || !manager_.ignored_manifests.empty()) {
            ADD_FAILURE() << error << (manager_.ignored_manifests.empty() ? "" : manager_.ignored_manifests.front());
        }
    }

    fs::path state_path() const { return folder_.root() / "state.toml"; }
    void write_state(const std::string &text) const { folder_.write("state.toml", text); }
    // Gives "" for a load that succeeds, so a test can compare success and failure with one
    // EXPECT_EQ.
    std::string load_error()
    {
        std::string error;
        return manager_.load_state(&error) ? std::string() : error;
    }
    // A second catalog over the same folder that reads the state file back.
    ModPackageManager reloaded() const
    {
        ModPackageManager other(folder_.root());
        // EXPECT rather than ASSERT here, since an ASSERT needs a function returning void and this
        // one returns the catalog.
        EXPECT_TRUE(other.scan());
        std::string error;
        EXPECT_TRUE(other.load_state(&error)) << error;
        return other;
    }

    // Must stay declared before manager_. Members are built in declaration order, and manager_
    // takes its path from this folder.
    ModsFolder folder_;
    ModPackageManager manager_{folder_.root()};
};

// Fills in one installed feature package, one package that is not installed and one legacy
// package, then checks the saved file three ways: byte for byte, through a second catalog, and
// through python's TOML parser.
TEST_F(StateFile, TheWrittenTextIsExactAndOutsideReadersAgree)
{
    manager_.quick_mods = {{"feat/f", true}, {"leg/legacy", false}};
    manager_.sources = {{"disc", "/discs/game.cue"}};
    ModSelection &feat = manager_.selections["feat"];
    feat.version = "1.0.0";
    // Off but not explicit, while the manifest has f on by default. The default decides, so the
    // file says enabled = true.
    feat.features["f"] = choice(false, false);
    feat.features["f"].values["q"] = "a\"b\\c\nd\re";
    feat.features["g"] = choice(true, true);
    feat.features["g"].resources["r.one"] = "/path/x";
    // No manifest exists for "gone". Its version and its feature x are still saved, so the choices
    // outlive the package's absence, but the package-level enabled and value "v" are not written.
    ModSelection &gone = manager_.selections["gone"];
    gone.version = "2.0.0";
    gone.enabled = true;
    gone.values["v"] = "1";
    gone.features["x"] = choice(true, false);
    // No version is chosen here, and the expected text therefore has no version line for leg.
    ModSelection &leg = manager_.selections["leg"];
    leg.enabled = true;
    leg.values["speed"] = "fast";

    std::string error;
    ASSERT_TRUE(manager_.save_state(&error)) << error;
    // Packages come before features, each in id order, and a value or resource table with nothing
    // in it is left out. Written out in full so that a change in order, spacing or quoting shows
    // up.
    const std::string expected = "format_version = 2\n"
                                 "\n[quick_mods]\n\"feat/f\" = true\n\"leg/legacy\" = false\n"
                                 "\n[sources]\n\"disc\" = \"/discs/game.cue\"\n"
                                 "\n[[package]]\nid = \"feat\"\nversion = \"1.0.0\"\n"
                                 "\n[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\n"
                                 "\n[[package]]\nid = \"leg\"\nenabled = true\n[package.values]\n\"speed\" = \"fast\"\n"
                                 "\n[[feature]]\npackage_id = \"feat\"\nid = \"f\"\nenabled = true\n"
                                 "[feature.values]\n\"q\" = \"a\\\"b\\\\c\\nd\\re\"\n"
                                 "\n[[feature]]\npackage_id = \"feat\"\nid = \"g\"\nenabled = true\n"
                                 "[feature.resources]\n\"r.one\" = \"/path/x\"\n"
                                 "\n[[feature]]\npackage_id = \"gone\"\nid = \"x\"\nenabled = true\n";
    EXPECT_EQ(read_text(state_path()), expected);
    // Saving goes through state.toml.tmp, which must be gone once the save has succeeded.
    EXPECT_FALSE(fs::exists(folder_.root() / "state.toml.tmp"));

    const ModPackageManager other = reloaded();
    EXPECT_EQ(other.quick_mods, manager_.quick_mods);
    EXPECT_EQ(other.sources, manager_.sources);
    // Built by hand because a round trip does not give back manager_.selections: f returns as on,
    // each feature returns as explicit, and "gone" returns without its package-level enabled and
    // value.
    std::map<std::string, ModSelection> selections;
    selections["feat"].version = "1.0.0";
    selections["feat"].features["f"] = choice(true, true);
    selections["feat"].features["f"].values["q"] = "a\"b\\c\nd\re";
    selections["feat"].features["g"] = choice(true, true);
    selections["feat"].features["g"].resources["r.one"] = "/path/x";
    selections["gone"].version = "2.0.0";
    selections["gone"].features["x"] = choice(true, true);
    selections["leg"].enabled = true;
    selections["leg"].values["speed"] = "fast";
    EXPECT_EQ(other.selections, selections);

    // sort_keys makes the dump independent of the order in the file. Since python decodes the
    // strings itself, a mistake shared by our writer and reader would still be seen.
    EXPECT_EQ(python_toml(state_path(), "json.dumps(data, sort_keys=True)"),
              R"({"feature": [{"enabled": true, "id": "f", "package_id": "feat", "values": {"q": "a\"b\\c\nd\re"}}, )"
              R"({"enabled": true, "id": "g", "package_id": "feat", "resources": {"r.one": "/path/x"}}, )"
              R"({"enabled": true, "id": "x", "package_id": "gone"}], "format_version": 2, )"
              R"("package": [{"id": "feat", "version": "1.0.0"}, {"id": "gone", "version": "2.0.0"}, )"
              R"({"enabled": true, "id": "leg", "values": {"speed": "fast"}}], )"
              R"("quick_mods": {"feat/f": true, "leg/legacy": false}, "sources": {"disc": "/discs/game.cue"}})");
}

TEST(QuoteToml, EscapesWhatTomlRefusesRaw)
{
    // The control byte row gives its length, 4, because its first byte is NUL and a plain literal
    // would end there.
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"l\nr\r", "\"l\\nr\\r\""},
        {"tab\tstays", "\"tab\tstays\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001F\\u007F\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const auto &row : rows) EXPECT_EQ(quote_toml(row.in), row.out);
}

TEST_F(StateFile, ControlBytesSurviveARoundTrip)
{
    // Six bytes: 0x01, x, 0x7f, tab, y, 0x1b. They mix escaped control bytes with the tab, which
    // is written raw.
    const std::string value = std::string("\x01x\x7f\ty\x1b", 6);
    // The control byte sits in a key this time, so keys must be escaped as values are. The load
    // also accepts this key although it does not have the package/feature form.
    manager_.quick_mods[std::string("k\x02")] = true;
    manager_.selections["feat"].features["f"].values["q"] = value;
    ASSERT_TRUE(manager_.save_state());
    const ModPackageManager other = reloaded();
    EXPECT_EQ(other.selections.at("feat").features.at("f").values.at("q"), value);
    EXPECT_EQ(other.quick_mods.count(std::string("k\x02")), 1u);
    // The doubled backslashes leave \x01 and the like in the script, where python turns them into
    // bytes. The comparison happens in python, so just "True" has to come back through the pipe.
    EXPECT_EQ(python_toml(state_path(), "data['feature'][0]['values']['q'] == '\\x01x\\x7f\\ty\\x1b'"), "True");
}

// Each row is a whole state file with the exact error it must give. The last row shows that
// unknown keys are ignored whatever their type, and that a package need not be installed to be
// loaded.
TEST_F(StateFile, LoadRules)
{
    // Load errors start with the path of the state file.
    const std::string prefix = state_path().string() + ": ";
    const struct {
        const char *what;
        std::string text;
        std::string error; // "" when the load succeeds
    } rows[] = {
        {"future format", "format_version = 3\n", prefix + "unsupported state format_version"},
        {"float package value", "format_version = 2\n[[package]]\nid = \"p\"\nvalues = { x = 1.5 }\n",
         prefix + "state option values must be scalar"},
        {"float feature value",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nvalues = { x = 1.5 }\n",
         prefix + "state feature option values must be scalar"},
        {"bad package id", "format_version = 2\n[[package]]\nid = \"Bad\"\n", prefix + "invalid state package id"},
        {"bad feature identity", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \".f\"\nenabled = true\n",
         prefix + "invalid state feature identity"},
        {"bad resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { \"A\" = \"/x\" }\n",
         prefix + "invalid state feature resource id"},
        {"resource path not a string",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { r = 1 }\n",
         prefix + "state feature resource paths must be strings"},
        {"bad source id", "format_version = 2\n[sources]\n\"Disc\" = \"/x\"\n", prefix + "invalid shared source binding"},
        {"source not a string", "format_version = 2\n[sources]\ndisc = 1\n", prefix + "invalid shared source binding"},
        {"unknown keys", "format_version = 2\nextra = 1\n[[package]]\nid = \"p\"\nwhatever = [1]\n", ""},
    };
    for (const auto &row : rows) {
        // Replaces the whole file, so no row sees the text of the row before it.
        write_state(row.text);
        EXPECT_EQ(load_error(), row.error) << row.what;
    }
}

// A missing state file is a successful load, not an error. The choices in memory are cleared, so a
// load replaces them and does not merge into them.
TEST_F(StateFile, NoFileMeansNoChoices)
{
    manager_.selections["p"].enabled = true;
    manager_.quick_mods["p/f"] = true;
    manager_.sources["s"] = "/x";
    EXPECT_EQ(load_error(), "");
    EXPECT_TRUE(manager_.selections.empty());
    EXPECT_TRUE(manager_.quick_mods.empty());
    EXPECT_TRUE(manager_.sources.empty());
}

TEST_F(StateFile, ValuesBecomeTextsAndOtherQuickModsAreSkipped)
{
    // Wrong types are treated differently by place: a quick mod that is not a boolean is skipped,
    // a non-boolean enabled reads as false and a non-string version as empty. Integers and
    // booleans under values turn into text, so -12 becomes "-12".
    write_state("format_version = 2\n[quick_mods]\n\"p/a\" = true\n\"p/b\" = \"yes\"\n"
                "[[package]]\nid = \"p\"\nenabled = \"yes\"\nversion = 3\nvalues = { n = 7, m = -12, b = true, s = \"t\" }\n");
    ASSERT_EQ(load_error(), "");
    EXPECT_EQ(manager_.quick_mods, (std::map<std::string, bool>{{"p/a", true}}));
    const ModSelection &p = manager_.selections.at("p");
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.version, "");
    EXPECT_EQ(p.values, (std::map<std::string, std::string>{{"b", "true"}, {"m", "-12"}, {"n", "7"}, {"s", "t"}}));
}

// The same body is loaded under both format versions. Under version 1 the feature tables are
// passed over, so q, which is named by a feature alone, gets no entry.
TEST_F(StateFile, VersionOneFilesIgnoreFeaturesAndLaterPackagesWin)
{
    const std::string body = "[[package]]\nid = \"p\"\nenabled = true\nversion = \"1.0.0\"\n"
                              "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
                              "[[feature]]\npackage_id = \"q\"\nid = \"g\"\nenabled = false\nvalues = { v = \"1\" }\n"
                              "[[package]]\nid = \"p\"\nversion = \"2.0.0\"\n";
    write_state("format_version = 1\n" + body);
    ASSERT_EQ(load_error(), "");
    ASSERT_EQ(manager_.selections.size(), 1u);
    EXPECT_TRUE(manager_.selections.at("p").features.empty());
    EXPECT_EQ(manager_.selections.at("p").version, "2.0.0");
    // The first table for p had enabled = true. The later one replaces it whole instead of filling
    // in fields, so its missing enabled counts as false.
    EXPECT_FALSE(manager_.selections.at("p").enabled);

    write_state("format_version = 2\n" + body);
    ASSERT_EQ(load_error(), "");
    // The feature of p survives although a second package table for p follows it in the file.
    EXPECT_EQ(manager_.selections.at("p").features.at("f"), choice(true, true));
    // q has no package table; its feature entry creates the selection, with the package-level
    // fields at their defaults.
    const ModSelection &q = manager_.selections.at("q");
    EXPECT_FALSE(q.enabled);
    EXPECT_EQ(q.version, "");
    EXPECT_EQ(q.features.at("g").values.at("v"), "1");
    // A feature read from the file counts as an explicit choice even when it says enabled = false.
    EXPECT_TRUE(q.features.at("g").enabled_explicit);
}

TEST_F(StateFile, AFailedLoadKeepsWhatWasReadBeforeIt)
{
    // Two mistakes in one file: the float value of q, and the feature without enabled. The error
    // names the first, and what was read before it, the quick mod and p, stays in memory while q
    // does not.
    write_state("format_version = 2\n[quick_mods]\n\"p/a\" = true\n"
                "[[package]]\nid = \"p\"\n[[package]]\nid = \"q\"\nvalues = { x = 1.0 }\n"
                "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n");
    EXPECT_EQ(load_error(), state_path().string() + ": state option values must be scalar");
    EXPECT_EQ(manager_.quick_mods.size(), 1u);
    EXPECT_EQ(manager_.selections.count("p"), 1u);
    EXPECT_EQ(manager_.selections.count("q"), 0u);

    // Now the missing enabled key is the sole mistake. Its message comes from the TOML reader, so
    // the test checks just the path at the start and the name of the key.
    write_state("format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n");
    const std::string error = load_error();
    EXPECT_EQ(error.rfind(state_path().string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("enabled"), std::string::npos) << "the TOML reader names the missing key: " << error;

    // The version has to be an integer; the text "2" is refused. The next file fails earlier, as
    // its table header lacks a bracket and is not TOML at all.
    write_state("format_version = \"2\"\n");
    EXPECT_NE(load_error(), "");
    write_state("format_version = 2\n[[package]\n");
    EXPECT_NE(load_error(), "");
}

TEST_F(StateFile, OnlyFilesAreRead)
{
    // A directory under the state file's name must not pass for a missing file, which would load
    // as no choices.
    fs::create_directories(state_path());
    EXPECT_NE(load_error(), "");
    fs::remove(state_path());
    // 0xff cannot occur in UTF-8, and the load is refused even though the byte stands in a
    // comment.
    write_state(std::string("format_version = 2\n# \xff\n"));
    EXPECT_NE(load_error(), "");
}

// For a package with features, the package-level enabled and values are held in memory but not
// saved, so they are back at their defaults after a reload.
TEST_F(StateFile, FeatureStylePackagesWriteOnlyTheirIdentity)
{
    manager_.selections["feat"].enabled = true;
    manager_.selections["feat"].values["stale"] = "1";
    // f has not been switched on by the test; it is on by default, and that is why the file gives
    // enabled = true beside the new value.
    ASSERT_TRUE(manager_.set_feature_option("feat", "f", "level", "4"));
    ASSERT_TRUE(manager_.save_state());
    const std::string text = read_text(state_path());
    EXPECT_EQ(text, "format_version = 2\n\n[[package]]\nid = \"feat\"\n"
                    "\n[[feature]]\npackage_id = \"feat\"\nid = \"f\"\nenabled = true\n[feature.values]\n\"level\" = \"4\"\n");
    const ModPackageManager other = reloaded();
    EXPECT_FALSE(other.selections.at("feat").enabled);
    // The lambda is called on the spot, to build the expected selection with its value inside the
    // expression.
    EXPECT_EQ(other.selections.at("feat").features.at("f"), [] {
        ModFeatureSelection f = choice(true, true);
        f.values["level"] = "4";
        return f;
    }());
}

TEST_F(StateFile, AFailedSaveLeavesTheOldFileAndTheQuickModsAsTheyWere)
{
    // set_quick_visible saves at once, so the old file to be protected exists without a call to
    // save_state.
    ASSERT_TRUE(manager_.set_quick_visible("feat", "g", true));
    const std::string before = read_text(state_path());
    EXPECT_NE(before.find("\"feat/g\" = true"), std::string::npos);

    // A directory with the temporary file's name keeps that file from being opened, so the save
    // fails before state.toml is touched.
    fs::create_directory(folder_.root() / "state.toml.tmp");
    std::string error;
    EXPECT_FALSE(manager_.set_quick_visible("feat", "f", false, &error));
    EXPECT_EQ(error, "cannot write " + (folder_.root() / "state.toml.tmp").string());
    // The entry for feat/f was not saved, so it must not stay in memory either; otherwise the
    // catalog and the file would disagree.
    EXPECT_EQ(manager_.quick_mods, (std::map<std::string, bool>{{"feat/g", true}}));
    EXPECT_EQ(read_text(state_path()), before);

    // Saving is still blocked here, yet the error is about the feature: the id is checked before a
    // write is tried.
    EXPECT_FALSE(manager_.set_quick_visible("feat", "nope", true, &error));
    EXPECT_EQ(error, "unknown feature: feat/nope");

    // state.toml is a regular file, so no directory can be created below it and the save stops at
    // that step.
    ModPackageManager blocked(folder_.root() / "state.toml" / "mods");
    EXPECT_FALSE(blocked.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

TEST_F(StateFile, PackageLevelSetters)
{
    std::string error;
    EXPECT_FALSE(manager_.set_enabled("feat", true, &error));
    EXPECT_EQ(error, "feature-style packages must be enabled per feature");
    EXPECT_FALSE(manager_.set_enabled("nobody", true, &error));
    EXPECT_EQ(error, "package is not installed");
    EXPECT_FALSE(manager_.set_option("feat", "level", "1", &error));
    EXPECT_EQ(error, "feature-style package options must name a feature");
    EXPECT_FALSE(manager_.set_option("leg", "nope", "1", &error));
    EXPECT_EQ(error, "unknown package option");
    EXPECT_FALSE(manager_.set_option("leg", "speed", "medium", &error));
    EXPECT_EQ(error, "invalid option value");
    EXPECT_TRUE(manager_.selections.empty()) << "failed setters change nothing";

    ASSERT_TRUE(manager_.set_enabled("leg", true, &error));
    ASSERT_TRUE(manager_.set_option("leg", "speed", "fast", &error));
    // The package's own switch and options are read back through the feature id "legacy", so
    // callers can query both package styles alike.
    EXPECT_TRUE(manager_.feature_enabled("leg", "legacy"));
    EXPECT_EQ(manager_.feature_option_value("leg", "legacy", "speed"), "fast");

    EXPECT_FALSE(manager_.select_version("leg", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
    ASSERT_TRUE(manager_.select_version("leg", "1.0.0", &error));
    EXPECT_EQ(manager_.selections.at("leg").version, "1.0.0");
    // Set directly, since select_version refuses a version that is not installed. With such a
    // version chosen, the package setters fail, and that includes switching the package off.
    manager_.selections["leg"].version = "9.0.0";
    EXPECT_FALSE(manager_.set_enabled("leg", false, &error));
    EXPECT_EQ(error, "package/version is not installed");
    EXPECT_FALSE(manager_.set_option("leg", "speed", "slow", &error));
    EXPECT_EQ(error, "package/version is not installed");
}

TEST_F(StateFile, ResourcePathsMustNameWhatTheResourceTakes)
{
    // Writing the file also makes the media folder, which then serves as the directory for the
    // opposite checks.
    const fs::path file = folder_.write("media/input.bin", "bytes");
    const fs::path folder = folder_.root() / "media";
    std::string error;
    EXPECT_FALSE(manager_.set_feature_resource_path("feat", "g", "r.one", folder, &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    EXPECT_FALSE(manager_.set_feature_resource_path("feat", "g", "dir", file, &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    EXPECT_FALSE(manager_.set_feature_resource_path("feat", "g", "r.one", "", &error));
    EXPECT_EQ(error, "resource path is empty");
    EXPECT_FALSE(manager_.set_feature_resource_path("feat", "g", "nope", file, &error));
    EXPECT_EQ(error, "unknown feature resource");
    EXPECT_FALSE(manager_.set_feature_resource_path("leg", "legacy", "r.one", file, &error));
    EXPECT_EQ(error, "unknown feature resource");
    // The file does exist, so the refusal comes from its name. Paths are saved in the state file
    // as text, which has to be UTF-8.
    const fs::path not_utf8 = folder_.write(std::string("media/bad-\xff.bin"), "bytes");
    EXPECT_FALSE(manager_.set_feature_resource_path("feat", "g", "r.one", not_utf8, &error));
    EXPECT_EQ(error, "resource path is not valid UTF-8");
    EXPECT_TRUE(manager_.selections.empty());
    EXPECT_TRUE(manager_.sources.empty());

    // A link to a file is accepted as a file, and the path of the link is kept, not that of its
    // target.
    const fs::path link = folder_.root() / "media/link.bin";
    fs::create_symlink(file, link);
    ASSERT_TRUE(manager_.set_feature_resource_path("feat", "g", "r.one", link, &error)) << error;
    ASSERT_TRUE(manager_.set_feature_resource_path("feat", "g", "dir", folder, &error)) << error;
    // disc has a shared_source, so its path goes into sources under that source's id and not into
    // the resources of g.
    ASSERT_TRUE(manager_.set_feature_resource_path("feat", "g", "disc", file, &error)) << error;
    EXPECT_EQ(manager_.sources, (std::map<std::string, fs::path>{{"disc", file}}));
    const ModFeatureSelection &g = manager_.selections.at("feat").features.at("g");
    EXPECT_EQ(g.resources, (std::map<std::string, std::string>{{"dir", folder.string()}, {"r.one", link.string()}}));
    // Giving a feature its paths does not count as choosing whether it is on.
    EXPECT_FALSE(g.enabled_explicit);
}

TEST_F(StateFile, FeatureSettersKeepOnlyConsistentSelections)
{
    std::string error;
    EXPECT_FALSE(manager_.set_feature_enabled("con", "nope", true, &error));
    EXPECT_EQ(error, "unknown package feature");
    // "legacy" can be queried as a feature but not switched as one; set_enabled is the way for
    // such packages.
    EXPECT_FALSE(manager_.set_feature_enabled("leg", "legacy", true, &error));
    EXPECT_EQ(error, "unknown package feature");
    EXPECT_FALSE(manager_.set_feature_option("con", "c", "nope", "1", &error));
    EXPECT_EQ(error, "unknown feature option");
    // 11 is just above the option's max of 10.
    EXPECT_FALSE(manager_.set_feature_option("con", "c", "lo", "11", &error));
    EXPECT_EQ(error, "invalid feature option value");
    EXPECT_TRUE(manager_.selections.empty());

    // x needs y with mode true and with mode false: switching it on cannot hold.
    EXPECT_FALSE(manager_.set_feature_enabled("con", "x", true, &error));
    EXPECT_EQ(error, "con/x: requires Feature y Mode = true");
    // The refused change is undone, but the entry for "con" that it created remains, equal to a
    // default ModSelection. The refusals above create no entry.
    ASSERT_EQ(manager_.selections.count("con"), 1u) << "the empty selection stays";
    EXPECT_EQ(manager_.selections.at("con"), ModSelection{});

    // Switching a on switches b on; switching b off takes a with it.
    ASSERT_TRUE(manager_.set_feature_enabled("con", "a", true, &error)) << error;
    EXPECT_TRUE(manager_.feature_enabled("con", "b"));
    ASSERT_TRUE(manager_.set_feature_enabled("con", "b", false, &error)) << error;
    EXPECT_FALSE(manager_.feature_enabled("con", "a"));
    // a was switched off by the change to b, yet it still counts as an explicit choice.
    EXPECT_TRUE(manager_.selections.at("con").features.at("a").enabled_explicit);

    // Values of a feature that is off are not bound by its order; switching it on is.
    ASSERT_TRUE(manager_.set_feature_option("con", "c", "lo", "9", &error)) << error;
    const ModSelection before = manager_.selections.at("con");
    EXPECT_FALSE(manager_.set_feature_enabled("con", "c", true, &error));
    EXPECT_EQ(error, "con/c: Low must be less than or equal to High");
    EXPECT_EQ(manager_.selections.at("con"), before);
    // Equal values satisfy the rule, 9 <= 9, so c can now be switched on.
    ASSERT_TRUE(manager_.set_feature_option("con", "c", "hi", "9", &error)) << error;
    ASSERT_TRUE(manager_.set_feature_enabled("con", "c", true, &error)) << error;
    // With c on, the order binds each change: 9 <= 8 fails, and hi keeps its 9.
    EXPECT_FALSE(manager_.set_feature_option("con", "c", "hi", "8", &error));
    EXPECT_EQ(error, "con/c: Low must be less than or equal to High");
    EXPECT_EQ(manager_.feature_option_value("con", "c", "hi"), "9");
    EXPECT_FALSE(fs::exists(state_path())) << "only set_quick_visible writes the file";
}

} // namespace
} // namespace QuillfernV4
