// The "pfx 1" preset format: the parser's error table, the built-in presets, the file loaders,
// the user-preset stage with its environment override, and the live uniforms with their debug
// fragment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gl/post_presets.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A pass that parses: the smallest body the parser accepts.
const std::string kPass = "pass a\n  shader builtin:blur\n";

// Exercises post-processing presets from text to live state. parse_error and parsed feed text
// straight to the parser, one expecting failure and the other success; the PfxFiles fixture adds
// presets and shaders on disk, and PfxUserPreset adds the process-wide user stage, its environment
// variable and the live uniforms. Chains that parse own their shader texts until pfx_chain_free,
// while failed ones must come back empty. The process-wide state has to be reset around each test,
// because a path taken from the environment otherwise stays in force.
std::string parse_error(const std::string &text)
{
    PfxChain chain;
    // The filler text makes a failure that writes no message visible in the comparison.
    char error[256] = "untouched";
    // With these arguments the text is treated as a built-in preset, which is why the table's
    // 'crt.glsl' shader is refused.
    const int ok = pfx_chain_parse(text.c_str(), "t", nullptr, "", &chain, error, sizeof error);
    EXPECT_EQ(chain.pass_count, 0) << "a failure leaves no pass";
    // Walks the whole array rather than pass_count, which is already 0 here, so a shader pointer
    // left behind in a dropped pass is found.
    for (const PfxPass &pass : chain.passes) EXPECT_EQ(pass.shader, nullptr);
    return ok ? "parsed" : error;
}

// Runs a pass over its limit. The names repeat as well, so the table also shows that equal sampler
// or uniform names raise no error before the limit does.
std::string repeated(const std::string &line, int times)
{
    std::string out;
    for (int i = 0; i < times; i++) out += line;
    return out;
}

std::string numbered_passes(int count)
{
    std::string out;
    for (int i = 0; i < count; i++) out += "pass p" + std::to_string(i) + "\n shader builtin:blur\n";
    return out;
}

// One row of the error table: a label printed on a mismatch, the preset text and the complete
// message expected.
struct ErrorCase {
    const char *what;
    std::string text;
    std::string message;
};

TEST(PfxParse, EveryErrorHasItsExactMessage)
{
    const ErrorCase cases[] = {
        {"header only", "pfx 1\n", "line 1: no passes"},
        {"empty text", "", "line 0: empty preset"},
        {"comment and blank line", "# a comment\n\n", "line 2: empty preset"},
        {"version 2", "pfx 2\n" + kPass, "line 1: expected 'pfx 1' first"},
        {"capital header", "PFX 1\n" + kPass, "line 1: expected 'pfx 1' first"},
        {"header without version", "\n# x\npfx\n" + kPass, "line 3: expected 'pfx 1' first"},
        {"no header", kPass, "line 1: expected 'pfx 1' first"},
        {"previous in the first pass", "pfx 1\npass a\n input u_tex previous\n",
         "line 3: the first pass has no previous"},
        {"scale above 4", "pfx 1\n" + kPass + " scale 4.01\n", "line 4: scale must be in (0, 4]"},
        {"scale 0", "pfx 1\n" + kPass + " scale 0\n", "line 4: scale must be in (0, 4]"},
        {"scale missing", "pfx 1\n" + kPass + " scale\n", "line 4: scale must be in (0, 4]"},
        {"scale not a number", "pfx 1\n" + kPass + " scale x2\n", "line 4: scale must be in (0, 4]"},
        {"scale nan", "pfx 1\n" + kPass + " scale nan\n", "line 4: scale must be in (0, 4]"},
        {"bad number", "pfx 1\n" + kPass + " uniform u 1x\n", "line 4: bad number '1x'"},
        {"uniform without numbers", "pfx 1\n" + kPass + " uniform u\n",
         "line 4: uniform 'u' needs 1..4 values"},
        {"uniform without name", "pfx 1\n" + kPass + " uniform\n", "line 4: uniform needs a name"},
        {"17th pass", "pfx 1\n" + numbered_passes(17), "line 34: more than 16 passes"},
        {"5th input", "pfx 1\n" + kPass + repeated(" input s source\n", 5),
         "line 8: more than 4 inputs"},
        {"9th uniform", "pfx 1\n" + kPass + repeated(" uniform u 1\n", 9),
         "line 12: more than 8 uniforms"},
        {"pass without name", "pfx 1\npass\n", "line 2: pass needs a name"},
        {"duplicate pass", "pfx 1\n" + kPass + kPass, "line 4: duplicate pass 'a'"},
        {"outside a pass", "pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
        {"unknown directive", "pfx 1\n" + kPass + " colour red\n", "line 4: unknown directive 'colour'"},
        {"unknown input", "pfx 1\n" + kPass + " input s nowhere\n",
         "line 4: unknown input 'nowhere' (source, mask, depth, history, previous or an earlier pass)"},
        {"own name as input", "pfx 1\n" + kPass + " input s a\n",
         "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
        {"input without source", "pfx 1\n" + kPass + " input s\n", "line 4: input <sampler> <source>"},
        {"format", "pfx 1\n" + kPass + " format rgb565\n", "line 4: format must be rgba8 or rgba16f"},
        {"filter", "pfx 1\n" + kPass + " filter Linear\n", "line 4: filter must be linear or nearest"},
        {"blend", "pfx 1\n" + kPass + " blend add\n", "line 4: blend must be replace or screen"},
        {"generated", "pfx 1\n" + kPass + " generated skip\n", "line 4: generated must be reuse or run"},
        {"shader without path", "pfx 1\npass a\n shader\n", "line 3: shader needs an argument"},
        {"unknown built-in shader", "pfx 1\npass a\n shader builtin:nope\n",
         "line 3: unknown built-in shader 'nope'"},
        {"file shader in a built-in preset", "pfx 1\npass a\n shader crt.glsl\n",
         "line 3: built-in presets take built-in shaders only: 'crt.glsl'"},
        {"pass without shader", "pfx 1\npass a\n input s source\n", "pass 'a' has no shader"},
        {"blend before the last pass",
         "pfx 1\n" + kPass + " blend screen\npass b\n shader builtin:blur\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const ErrorCase &c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.what;
}

// Parses text that must be accepted. The chain it returns still holds its shaders, so the caller
// releases it with pfx_chain_free.
PfxChain parsed(const std::string &text)
{
    PfxChain chain;
    char error[256] = {0};
    EXPECT_EQ(pfx_chain_parse(text.c_str(), "t", nullptr, "", &chain, error, sizeof error), 1) << error;
    return chain;
}

TEST(PfxParse, NumbersAndLimitsThatAreAccepted)
{
    PfxChain chain = parsed("pfx 1\npass a\n shader builtin:blur\n scale 4\n"
                            " uniform u 1 2 3 4 5\npass b\n shader builtin:blur\n scale 2abc\n"
                            "pass c\n shader builtin:blur\n input s b\n input t previous\n");
    ASSERT_EQ(chain.pass_count, 3);
    // The upper bound belongs to the range: 4 is accepted here, while the error table refuses
    // 4.01.
    EXPECT_EQ(chain.passes[0].scale, 4.0f);
    // Scale takes the leading number of its word, unlike a uniform value, where '1x' is an error.
    EXPECT_EQ(chain.passes[1].scale, 2.0f) << "trailing text after the number is accepted";
    const PfxUniform &u = chain.passes[0].uniforms[0];
    EXPECT_EQ(u.value_count, 4) << "a fifth number is ignored";
    EXPECT_EQ(u.values[3], 4.0f);
    // A source of 0 or more is the index of an earlier pass. In pass c, at index 2, both the name
    // b and the word previous resolve to 1.
    EXPECT_EQ(chain.passes[2].inputs[0].source, 1);
    EXPECT_EQ(chain.passes[2].inputs[1].source, 1);
    pfx_chain_free(&chain);
}

TEST(PfxParse, TheLastPassRunsAtFullSizeOnEveryFrame)
{
    PfxChain chain = parsed("pfx 1\npass a\n shader builtin:blur\n scale 0.5\n generated reuse\n"
                            "pass b\n shader builtin:blur\n scale 0.25\n generated reuse\n");
    EXPECT_EQ(chain.passes[0].scale, 0.5f);
    EXPECT_EQ(chain.passes[0].generated, PFX_GENERATED_REUSE);
    // The last pass overrides its own text: it asked for scale 0.25 and reuse but comes back as
    // full size and run, while pass a keeps both of its settings.
    EXPECT_EQ(chain.passes[1].scale, 1.0f);
    EXPECT_EQ(chain.passes[1].generated, PFX_GENERATED_RUN);
    pfx_chain_free(&chain);
}

// Everything of a chain but the shader pointers, for comparing two parses.
std::string describe(const PfxChain &chain)
{
    std::string out = std::string(chain.name) + " " + std::to_string(chain.pass_count) + " " +
                      std::to_string(chain.uses_mask) + std::to_string(chain.uses_depth);
    for (int i = 0; i < chain.pass_count; i++) {
        const PfxPass &p = chain.passes[i];
        // The shader goes in as text, not as an address, so two parses holding separate copies
        // still compare equal. std::to_string writes floats with six decimals.
        out += "|" + std::string(p.name) + ":" + p.shader + ":" + std::to_string(p.scale) + "," +
               std::to_string(p.format) + std::to_string(p.filter) + std::to_string(p.generated) +
               std::to_string(p.blend);
        for (int j = 0; j < p.input_count; j++)
            out += " in " + std::string(p.inputs[j].sampler) + "=" + std::to_string(p.inputs[j].source);
        for (int j = 0; j < p.uniform_count; j++) {
            out += " u " + std::string(p.uniforms[j].name) + "#" + std::to_string(p.uniforms[j].value_count);
            for (int k = 0; k < p.uniforms[j].value_count; k++) out += "," + std::to_string(p.uniforms[j].values[k]);
        }
    }
    return out;
}

TEST(PfxParse, CrlfTextParsesExactlyLikeLfText)
{
    // Mixes what could trip over a carriage return: blank lines, comments on their own and after a
    // word, a tab indent, an ignored extra word, and names and keywords that end their line.
    const std::string lf = "pfx 1 # header\n\n# comment\npass a#tail\n\tshader builtin:blur\n"
                           " input u_tex source_down\n input u_m mask # why\n scale 0.5 extra\n"
                           " format rgba16f\n filter nearest\npass b\n shader builtin:fxaa\n"
                           " input u_d depth\n input u_h history\n uniform u_dir 2 0\n blend screen\n";
    std::string crlf;
    // Only the line ends change. A carriage return kept as part of a word would alter a name or
    // turn a keyword such as 'nearest' into an unknown one.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    PfxChain a = parsed(lf);
    PfxChain b = parsed(crlf);
    EXPECT_EQ(describe(a), describe(b));
    EXPECT_EQ(a.pass_count, 2);
    EXPECT_EQ(std::string(a.passes[0].name), "a") << "'#' ends a token";
    EXPECT_EQ(a.passes[0].filter, PFX_FILTER_NEAREST);
    // The chain's flags gather what its passes read: the mask is an input of pass a and the depth
    // an input of pass b.
    EXPECT_EQ(a.uses_mask, 1);
    EXPECT_EQ(a.uses_depth, 1);
    EXPECT_EQ(a.passes[1].inputs[1].source, PFX_INPUT_HISTORY);
    pfx_chain_free(&a);
    pfx_chain_free(&b);
}

TEST(PfxParse, LongWordsAreCutToTheirLimits)
{
    const std::string name(40, 'n');
    PfxChain chain = parsed("pfx 1\npass " + name + "\n shader builtin:blur\n");
    // Of the 40 letters the first 31 are kept, and the cut is not an error.
    EXPECT_EQ(std::string(chain.passes[0].name), name.substr(0, 31));
    pfx_chain_free(&chain);
    // An overlong word must stay wrong after cutting: shortened to seven letters, this one would
    // read as the valid 'rgba16f'.
    EXPECT_EQ(parse_error("pfx 1\n" + kPass + " format rgba16fffffffffffffffff\n"),
              "line 4: format must be rgba8 or rgba16f");
}

TEST(PfxBuiltins, BloomIsEightPassesFromTheMaskedBrightPassToAScreenComposite)
{
    PfxChain chain;
    char error[256] = {0};
    ASSERT_EQ(pfx_chain_builtin("bloom", &chain, error, sizeof error), 1) << error;
    ASSERT_EQ(chain.pass_count, 8);
    EXPECT_EQ(chain.uses_mask, 1);
    EXPECT_EQ(chain.uses_depth, 0);
    const PfxPass &bright = chain.passes[0];
    EXPECT_STREQ(bright.name, "bright");
    EXPECT_STREQ(bright.shader, pfx_builtin_shader("bloom_bright"));
    EXPECT_EQ(bright.scale, 0.25f);
    EXPECT_EQ(bright.format, PFX_FORMAT_RGBA16F);
    EXPECT_EQ(bright.generated, PFX_GENERATED_REUSE);
    ASSERT_EQ(bright.input_count, 2);
    EXPECT_EQ(bright.inputs[0].source, PFX_INPUT_SOURCE_DOWN);
    EXPECT_EQ(bright.inputs[1].source, PFX_INPUT_MASK);
    EXPECT_STREQ(bright.uniforms[0].name, "u_thr");
    // The comparison is exact, so the parser has to turn the preset's decimal text into the same
    // float as the literal.
    EXPECT_EQ(bright.uniforms[0].values[0], 0.55f);
    const char *blurs[] = {"h1", "v1", "h2", "v2", "h3", "v3"};
    // The blurs come in three pairs, one horizontal and one vertical, with the direction's length
    // growing from 1 to 2 to 3.
    const float dirs[][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (int i = 0; i < 6; i++) {
        const PfxPass &blur = chain.passes[1 + i];
        EXPECT_STREQ(blur.name, blurs[i]);
        EXPECT_STREQ(blur.shader, pfx_builtin_shader("blur"));
        EXPECT_EQ(blur.scale, 0.25f);
        EXPECT_EQ(blur.format, PFX_FORMAT_RGBA16F);
        EXPECT_EQ(blur.generated, PFX_GENERATED_REUSE);
        // Blur i sits at index 1 + i, so the pass before it has index i; for h1 that is the bright
        // pass at 0.
        EXPECT_EQ(blur.inputs[0].source, i) << "previous";
        EXPECT_EQ(blur.uniforms[0].value_count, 2);
        EXPECT_EQ(blur.uniforms[0].values[0], dirs[i][0]);
        EXPECT_EQ(blur.uniforms[0].values[1], dirs[i][1]);
    }
    const PfxPass &composite = chain.passes[7];
    EXPECT_STREQ(composite.shader, pfx_builtin_shader("bloom_composite"));
    EXPECT_EQ(composite.scale, 1.0f);
    EXPECT_EQ(composite.format, PFX_FORMAT_RGBA8);
    EXPECT_EQ(composite.blend, PFX_BLEND_SCREEN);
    EXPECT_EQ(composite.generated, PFX_GENERATED_RUN);
    // Index 6 is v3, the last blur. The bright pass and the blurs run at quarter scale in half
    // float; the composite returns to full size in RGBA8.
    EXPECT_EQ(composite.inputs[0].source, 6);
    EXPECT_EQ(composite.inputs[1].source, PFX_INPUT_MASK);
    EXPECT_STREQ(composite.uniforms[0].name, "u_strength");
    EXPECT_EQ(composite.uniforms[0].values[0], 1.0f);
    pfx_chain_free(&chain);
}

TEST(PfxBuiltins, FxaaPresetsDifferOnlyInQuality)
{
    const struct {
        const char *name;
        float quality;
    } cases[] = {{"fxaa", 0.0f}, {"fxaa_hq", 1.0f}};
    for (const auto &c : cases) {
        PfxChain chain;
        char error[256] = {0};
        ASSERT_EQ(pfx_chain_builtin(c.name, &chain, error, sizeof error), 1) << error;
        EXPECT_STREQ(chain.name, c.name);
        ASSERT_EQ(chain.pass_count, 1);
        EXPECT_STREQ(chain.passes[0].uniforms[0].name, "u_quality");
        EXPECT_EQ(chain.passes[0].uniforms[0].values[0], c.quality);
        EXPECT_EQ(chain.passes[0].inputs[0].source, PFX_INPUT_SOURCE);
        pfx_chain_free(&chain);
    }
    PfxChain chain;
    char error[256] = {0};
    // An unknown preset name fails with a message, while an unknown shader name gives a null
    // pointer.
    EXPECT_EQ(pfx_chain_builtin("sharpen", &chain, error, sizeof error), 0);
    EXPECT_STREQ(error, "unknown preset 'sharpen'");
    EXPECT_EQ(pfx_builtin_shader("sharpen"), nullptr);
    for (const char *name : {"fxaa", "bloom_bright", "blur", "bloom_composite"})
        EXPECT_NE(pfx_builtin_shader(name), nullptr) << name;
}

TEST(PfxChainUniforms, SetsEveryUniformOfThatNameInEveryPass)
{
    PfxChain chain = parsed("pfx 1\npass a\n shader builtin:blur\n uniform u_k 1\n uniform u_x 5\n"
                            " uniform u_k 2 2\npass b\n shader builtin:blur\n uniform u_k 3 3 3\n");
    const float values[4] = {7, 8, 9, 10};
    // u_k occurs twice in pass a and once in pass b, so three uniforms change. Their declared
    // counts of 1, 2 and 3 give way to the count passed in, here 6 limited to 4.
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_k", 6, values), 3);
    EXPECT_EQ(chain.passes[1].uniforms[0].value_count, 4) << "more than 4 is taken as 4";
    EXPECT_EQ(chain.passes[1].uniforms[0].values[3], 10.0f);
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_x", 2, values), 1);
    EXPECT_EQ(chain.passes[0].uniforms[1].value_count, 2);
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_none", 1, values), 0);
    pfx_chain_free(&chain);
    // pfx_chain_free leaves the chain with no passes, so a later call finds nothing to set and
    // returns 0.
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_k", 1, values), 0) << "an empty chain";
}

// Gives each test a presets folder of its own and helpers to write files into it. The absolute
// path in dir is also what the expected error messages are built from.
class PfxFiles : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        // Has to come first: dir is derived from the current folder that this call changes.
        testsupport::enter_private_dir();
        dir = fs::current_path() / "presets";
        fs::create_directories(dir);
    }
    static void write(const fs::path &path, const std::string &text)
    {
        // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
        // statement, so the file is complete before a loader opens it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // The file counterpart of parse_error: the load must fail and leave no pass, and the message
    // is returned for comparison.
    static std::string load_error(const fs::path &preset)
    {
        PfxChain chain;
        char error[256] = {0};
        EXPECT_EQ(pfx_chain_load_file(preset.c_str(), &chain, error, sizeof error), 0);
        EXPECT_EQ(chain.pass_count, 0);
        return error;
    }
};

TEST_F(PfxFiles, RelativeShadersAreReadFromThePresetsFolderAndAbsoluteOnesAsWritten)
{
    write(dir / "crt.glsl", "// crt\n");
    fs::create_directories(dir / "other");
    write(dir / "other" / "abs.glsl", "// abs\n");
    // The current folder is the parent of dir, so the bare name crt.glsl is found only if the
    // loader looks beside the preset. The absolute path must be used without that folder in front.
    write(dir / "crt.pfx", "pfx 1\npass a\n shader crt.glsl\npass b\n shader " +
                               (dir / "other" / "abs.glsl").string() + "\npass c\n shader builtin:fxaa\n");
    PfxChain chain;
    char error[256] = {0};
    ASSERT_EQ(pfx_chain_load_file((dir / "crt.pfx").c_str(), &chain, error, sizeof error), 1) << error;
    EXPECT_STREQ(chain.passes[0].shader, "// crt\n");
    EXPECT_STREQ(chain.passes[1].shader, "// abs\n");
    EXPECT_STREQ(chain.passes[2].shader, pfx_builtin_shader("fxaa"));
    pfx_chain_free(&chain);
}

TEST_F(PfxFiles, ShaderFilesAreCappedAtOneMebibyte)
{
    // Exactly PFX_MAX_SHADER_BYTES is still accepted; the limit counts the text without its
    // terminating NUL.
    write(dir / "fits.glsl", std::string(PFX_MAX_SHADER_BYTES, 'x'));
    write(dir / "big.glsl", std::string(2 * 1024 * 1024, 'x'));
    write(dir / "fits.pfx", "pfx 1\npass a\n shader fits.glsl\n");
    write(dir / "big.pfx", "pfx 1\npass a\n shader big.glsl\n");
    PfxChain chain;
    char error[256] = {0};
    ASSERT_EQ(pfx_chain_load_file((dir / "fits.pfx").c_str(), &chain, error, sizeof error), 1) << error;
    EXPECT_EQ(strlen(chain.passes[0].shader), (size_t)PFX_MAX_SHADER_BYTES);
    pfx_chain_free(&chain);
    // The message carries the line of the shader directive and the resolved path, not the short
    // name written in the preset.
    EXPECT_EQ(load_error(dir / "big.pfx"), "line 3: '" + (dir / "big.glsl").string() + "' too large");
}

TEST_F(PfxFiles, MissingFilesAndFoldersAreRefusedByName)
{
    write(dir / "missing.pfx", "pfx 1\npass a\n shader nowhere.glsl\n");
    EXPECT_EQ(load_error(dir / "missing.pfx"), "line 3: cannot open '" + (dir / "nowhere.glsl").string() + "'");
    EXPECT_EQ(load_error(dir / "absent.pfx"), "cannot open '" + (dir / "absent.pfx").string() + "'");
    // On Linux a folder can be opened for reading with fopen and fails only when read, so a
    // successful open alone does not prove that a preset is there.
    EXPECT_EQ(load_error(dir), "cannot open '" + dir.string() + "'") << "a folder is not a preset";
}

TEST_F(PfxFiles, AFailureAfterSeveralShadersFreesThemAll)
{
    write(dir / "a.glsl", "a");
    write(dir / "b.glsl", "b");
    write(dir / "late.pfx", "pfx 1\npass a\n shader a.glsl\n shader b.glsl\npass b\n shader a.glsl\n"
                            " bogus\n");
    EXPECT_EQ(load_error(dir / "late.pfx"), "line 7: unknown directive 'bogus'");
}

// The user preset and the live uniforms are process-wide: each case starts from nothing.
class PfxUserPreset : public PfxFiles {
protected:
    void SetUp() override
    {
        PfxFiles::SetUp();
        // Both steps are needed: removing the variable stops it from being picked up again, and
        // the reset drops a path that was already fixed from it.
        unsetenv("PSX_POST_SHADER");
        pfx_presets_reset();
    }
    void TearDown() override
    {
        // Repeated after the test, so that a variable or preset set by it does not reach later
        // tests in the same process.
        unsetenv("PSX_POST_SHADER");
        pfx_presets_reset();
    }
    static std::string debug()
    {
        char buffer[1024];
        const int length = gl_renderer_post_shader_debug(buffer, sizeof buffer);
        // The returned length leaves out the terminating NUL. A fragment that does not fit gives 0
        // and an empty string.
        EXPECT_EQ(length, (int)strlen(buffer));
        return buffer;
    }
};

TEST_F(PfxUserPreset, ALoadedPresetIsAnnouncedWithItsPassesAndHistoryMarks)
{
    write(dir / "glow.pfx", "pfx 1\npass a\n shader builtin:blur\n input m mask\n"
                            "pass b\n shader builtin:blur\n input h history\n");
    const std::string path = (dir / "glow.pfx").string();
    ::testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(path.c_str());
    // The announcement names the mask but says nothing of the history that pass b reads; that is
    // asked per pass below.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "quillfern: post shader '" + path + "' (2 passes, mask)\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    EXPECT_EQ(pfx_stage_needs_history(PFX_STAGE_USER, 0), 0);
    // The second argument is the pass index: pass b, at 1, reads the history and pass a, at 0,
    // does not.
    EXPECT_EQ(pfx_stage_needs_history(PFX_STAGE_USER, 1), 1);
    EXPECT_NE(debug().find("\"status\":\"parsed: 2 passes\""), std::string::npos);

    ::testing::internal::CaptureStdout();
    // A null path clears the user preset and prints nothing.
    gl_renderer_set_post_shader(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(pfx_stage_chain(PFX_STAGE_USER)->pass_count, 0);
}

TEST_F(PfxUserPreset, AFailedPresetSaysWhyAndStaysFailedUntilThePathIsSetAgain)
{
    const std::string path = (dir / "none.pfx").string();
    ::testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(path.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "quillfern: post effect '" + path + "' not loaded: cannot open '" + path + "'\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(pfx_stage_failed(PFX_STAGE_USER), 1);

    // The file now exists, but it is read only when the path is set again. Setting the same path
    // must therefore load afresh, not return early because nothing changed.
    write(dir / "none.pfx", "pfx 1\n" + kPass);
    ::testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(path.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "quillfern: post shader '" + path + "' (1 passes)\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
}

TEST_F(PfxUserPreset, TheEnvironmentFixesThePathEvenWhenEmpty)
{
    write(dir / "a.pfx", "pfx 1\n" + kPass);
    // A variable that is set but empty still counts: it fixes the path to the empty string, so the
    // path passed by the caller is ignored and nothing loads.
    setenv("PSX_POST_SHADER", "", 1);
    gl_renderer_set_post_shader((dir / "a.pfx").c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    unsetenv("PSX_POST_SHADER");
    gl_renderer_set_post_shader((dir / "a.pfx").c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0) << "the path stays fixed after the variable goes";
    EXPECT_EQ(debug(), "\"path\":\"\",\"status\":\"\",\"uniforms\":{}");

    // The reset is what releases the fixed path, letting the next call look at the environment
    // again.
    pfx_presets_reset();
    setenv("PSX_POST_SHADER", (dir / "a.pfx").c_str(), 1);
    ::testing::internal::CaptureStdout();
    // The variable wins over the argument: even a null path loads a.pfx.
    gl_renderer_set_post_shader(nullptr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    gl_renderer_set_post_shader(nullptr);
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1) << "a later call cannot clear it";
}

TEST_F(PfxUserPreset, BuiltInStagesLoadQuietly)
{
    ::testing::internal::CaptureStdout();
    // Built-in stages are loaded by number and print neither an announcement nor an error, unlike
    // the user preset.
    for (int stage : {PFX_STAGE_BLOOM, PFX_STAGE_FXAA, PFX_STAGE_FXAA_HQ}) {
        EXPECT_EQ(pfx_stage_load(stage), 1) << stage;
        EXPECT_EQ(pfx_stage_loaded(stage), 1);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pfx_stage_chain(PFX_STAGE_BLOOM)->pass_count, 8);
    EXPECT_EQ(pfx_stage_chain(PFX_STAGE_FXAA_HQ)->passes[0].uniforms[0].values[0], 1.0f);
}

TEST_F(PfxUserPreset, LiveUniformsRefuseWhatCannotBeSent)
{
    // Refused are a null name, an empty one, one of 32 letters, and a NaN or infinity in the first
    // or the last value. JSON has no way to write those two numbers, and the debug fragment must
    // stay empty after all five calls.
    psx_host_set_post_uniform(nullptr, 1, 2, 3, 4);
    psx_host_set_post_uniform("", 1, 2, 3, 4);
    psx_host_set_post_uniform(std::string(32, 'u').c_str(), 1, 2, 3, 4);
    psx_host_set_post_uniform("u_nan", NAN, 0, 0, 0);
    psx_host_set_post_uniform("u_inf", 0, 0, 0, INFINITY);
    EXPECT_EQ(debug(), "\"path\":\"\",\"status\":\"\",\"uniforms\":{}");

    // 31 letters is the longest name accepted. This entry and the 15 from the loop fill the 16
    // places.
    psx_host_set_post_uniform(std::string(31, 'u').c_str(), 0.1f, -2, 0.001f, 0);
    for (int i = 1; i < 16; i++) psx_host_set_post_uniform(("u_" + std::to_string(i)).c_str(), (float)i, 0, 0, 0);
    // A new name is dropped once the table is full, but the next call still updates u_1 because
    // that name already has a place.
    psx_host_set_post_uniform("u_17th", 1, 1, 1, 1);
    psx_host_set_post_uniform("u_1", 5, 6, 7, 8);
    const std::string fragment = debug();
    EXPECT_EQ(fragment.find("u_17th"), std::string::npos);
    // Values appear with nine significant digits, enough to restore a float exactly: 0.1f reads
    // 0.100000001, while -2 and 0 stay short.
    EXPECT_NE(fragment.find("\"" + std::string(31, 'u') + "\":[0.100000001,-2,0.00100000005,0]"),
              std::string::npos)
        << fragment;
    EXPECT_NE(fragment.find("\"u_1\":[5,6,7,8]"), std::string::npos) << "an existing name takes new values";
}

TEST_F(PfxUserPreset, TheDebugFragmentEscapesAndRefusesASmallBuffer)
{
    // The name holds a quote, a backslash and a tab. No such file is created, so the path turns up
    // twice in the fragment, once on its own and once inside the status message.
    const std::string odd = (dir / "we\"ird\\na\tme.pfx").string();
    ::testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(odd.c_str());
    ::testing::internal::GetCapturedStdout();
    psx_host_set_post_uniform("u_a", 1.5f, 0, 0, 0);
    psx_host_set_post_uniform("u_b", 0, 0, 0, 2);
    std::string escaped_dir = dir.string();
    const std::string escaped = escaped_dir + "/we\\\"ird\\\\na\\u0009me.pfx";
    const std::string expected = "\"path\":\"" + escaped + "\",\"status\":\"not loaded: cannot open '" +
                                 escaped + "'\",\"uniforms\":{\"u_a\":[1.5,0,0,0],\"u_b\":[0,0,0,2]}";
    EXPECT_EQ(debug(), expected);

    char small[16] = "untouched";
    EXPECT_EQ(gl_renderer_post_shader_debug(small, sizeof small), 0);
    // A buffer that is too small is emptied, not filled with a cut fragment that would no longer
    // be valid.
    EXPECT_STREQ(small, "");
    // The smallest buffer that works is the text plus one byte for the NUL; the last check passes
    // one byte less and gets 0.
    std::string exact(expected.size() + 1, '\0');
    EXPECT_EQ(gl_renderer_post_shader_debug(exact.data(), (s32)exact.size()), (int)expected.size());
    EXPECT_EQ(gl_renderer_post_shader_debug(exact.data(), (s32)expected.size()), 0) << "no room for the NUL";
}

TEST_F(PfxUserPreset, UniformsWrittenFromAnotherThreadAreReadWhole)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); i++) {
            const float v = (float)(i % 1000);
            // All four values are the same, so a reader that sees two different ones caught a
            // write halfway. Whole numbers below 1000 print and parse back exactly.
            psx_host_set_post_uniform("u_live", v, v, v, v);
        }
    });
    for (int i = 0; i < 2000; i++) {
        const std::string fragment = debug();
        const size_t at = fragment.find("\"u_live\":[");
        // The reader may run before the writer's first call, when the name is not there yet; such
        // a round is skipped.
        if (at == std::string::npos) continue;
        float a, b, c, d;
        // The offset of 10 steps over the searched text, from its opening quote to the bracket,
        // and lands on the first value.
        ASSERT_EQ(sscanf(fragment.c_str() + at + 10, "%g,%g,%g,%g", &a, &b, &c, &d), 4);
        EXPECT_TRUE(a == b && b == c && c == d) << "a torn read: " << fragment;
    }
    // Must come before the join, since the writer loops until it sees the flag.
    stop = true;
    writer.join();
}

} // namespace
