// The "pfx 1" preset format, its loaders, the four preset stages and the live uniforms.
//
// The parser works line by line on tokens that stop at NUL, tab, LF, CR, space and "#"; a CR
// ends a line's tokens as the LF does, so CRLF text parses exactly like LF text. Every error
// leaves the chain empty with its shader sources freed.
#include "gl/post_presets.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "config/input_file.h"
#include "gl/render_thread.h"
#include "gl/postfx.h"

namespace {

// These limits are applied by pfx_arg, which cuts a longer token silently instead of refusing it.
// A cut keyword still fails its comparison, because the known words are all shorter than the
// limits.
constexpr int kDirectiveChars = 31;
constexpr int kVersionChars = 15;
constexpr int kWordChars = 31;
constexpr int kPathChars = 511;
constexpr int kKeywordChars = 15;
// Larger than kLoaderMessageBytes, so pfx_parse_shader can pass a loader's message on whole.
constexpr int kLineMessageChars = 200;
constexpr int kLoaderMessageBytes = 160;
constexpr int kMaxTokens = 8; // no directive reads more than the uniform's name and 4 numbers
constexpr int kUserPathBytes = 1024;
constexpr int kStatusBytes = 192;
constexpr const char kBuiltinPrefix[] = "builtin:";

// ---- built-in shaders and presets ---------------------------------------------------------------

// The built-in fragment bodies, compiled under the pass header (which declares o, v_uv, u_rcp,
// u_size, u_org, u_time, u_proj, the input samplers and the pass's uniforms).
struct BuiltinShader {
    const char *name;
    const char *body;
};

// Edge-directed anti-aliasing on luma: flat areas pass through; on an edge the sample point moves
// across it by the larger of the end-of-edge offset and the sub-pixel term.
const char kFxaaShader[] = R"(float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float luma_at(vec2 p) { return luma(textureLod(u_tex, p, 0.0).rgb); }
void main() {
    vec2 uv = v_uv;
    vec4 centre = textureLod(u_tex, uv, 0.0);
    float m = luma(centre.rgb);
    float n = luma_at(uv + vec2(0.0, u_rcp.y));
    float s = luma_at(uv - vec2(0.0, u_rcp.y));
    float e = luma_at(uv + vec2(u_rcp.x, 0.0));
    float w = luma_at(uv - vec2(u_rcp.x, 0.0));
    float hi = max(m, max(max(n, s), max(e, w)));
    float lo = min(m, min(min(n, s), min(e, w)));
    float range = hi - lo;
    bool hq = u_quality > 0.5;
    if (range < max(hq ? 0.0417 : 0.0625, hi * 0.125)) {
        o = centre;
        return;
    }
    float ne = luma_at(uv + u_rcp);
    float sw = luma_at(uv - u_rcp);
    float nw = luma_at(uv + vec2(-u_rcp.x, u_rcp.y));
    float se = luma_at(uv + vec2(u_rcp.x, -u_rcp.y));
    float edge_h = abs(nw + ne - 2.0 * n) + 2.0 * abs(w + e - 2.0 * m) + abs(sw + se - 2.0 * s);
    float edge_v = abs(nw + sw - 2.0 * w) + 2.0 * abs(n + s - 2.0 * m) + abs(ne + se - 2.0 * e);
    bool horizontal = edge_h >= edge_v;
    float l1 = horizontal ? s : w;
    float l2 = horizontal ? n : e;
    float g1 = abs(l1 - m);
    float g2 = abs(l2 - m);
    bool first = g1 >= g2;
    vec2 across = horizontal ? vec2(0.0, u_rcp.y) : vec2(u_rcp.x, 0.0);
    if (first) across = -across;
    float local = 0.5 * ((first ? l1 : l2) + m);
    float grad = 0.25 * max(g1, g2);
    vec2 along = horizontal ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    vec2 start = uv + 0.5 * across;
    vec2 p1 = start - along;
    vec2 p2 = start + along;
    float d1 = luma_at(p1) - local;
    float d2 = luma_at(p2) - local;
    bool done1 = abs(d1) >= grad;
    bool done2 = abs(d2) >= grad;
    int steps = hq ? 12 : 8;
    for (int i = 1; i < steps && !(done1 && done2); ++i) {
        float q = i == 1 ? 1.0 : (i <= 4 ? 1.5 : (i <= 7 ? 2.0 : 4.0));
        if (!done1) {
            p1 -= along * q;
            d1 = luma_at(p1) - local;
            done1 = abs(d1) >= grad;
        }
        if (!done2) {
            p2 += along * q;
            d2 = luma_at(p2) - local;
            done2 = abs(d2) >= grad;
        }
    }
    float dist1 = horizontal ? uv.x - p1.x : uv.y - p1.y;
    float dist2 = horizontal ? p2.x - uv.x : p2.y - uv.y;
    float nearest = min(dist1, dist2);
    float d_end = dist1 < dist2 ? d1 : d2;
    float offset = (d_end < 0.0) != (m - local < 0.0) ? 0.5 - nearest / (dist1 + dist2) : 0.0;
    float average = (2.0 * (n + s + e + w) + ne + nw + se + sw) / 12.0;
    float sp = clamp(abs(average - m) / range, 0.0, 1.0);
    sp = (-2.0 * sp + 3.0) * sp * sp;
    sp = 0.75 * sp * sp;
    o = vec4(textureLod(u_tex, uv + across * max(offset, sp), 0.0).rgb, 1.0);
}
)";

// Only masked pixels give light; a soft knee eases the threshold in.
const char kBloomBrightShader[] = R"(void main() {
    vec2 d = vec2(0.25) / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + d).r + texture(u_mask, v_uv - d).r +
                      texture(u_mask, v_uv + vec2(d.x, -d.y)).r + texture(u_mask, v_uv + vec2(-d.x, d.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 1e-5);
    o = vec4(c * (max(s, l - u_thr) / max(l, 1e-4)), 1.0);
}
)";

// Nine Gaussian taps in five fetches: the outer pairs sit between texels so linear filtering
// weighs both.
const char kBlurShader[] = R"(void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = 0.2270270 * texture(u_tex, v_uv).rgb;
    c += 0.3162162 * (texture(u_tex, v_uv + 1.3846154 * d).rgb + texture(u_tex, v_uv - 1.3846154 * d).rgb);
    c += 0.0702703 * (texture(u_tex, v_uv + 3.2307692 * d).rgb + texture(u_tex, v_uv - 3.2307692 * d).rgb);
    o = vec4(c, 1.0);
}
)";

// Drawn with screen blending; pixels outside the mask keep the picture as it was.
const char kBloomCompositeShader[] = R"(void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// The names are what follows "builtin:" in a shader directive. The bodies are static text, so
// pfx_builtin_only hands out heap copies that a chain can free.
const BuiltinShader kBuiltinShaders[] = {
    {"fxaa", kFxaaShader},
    {"bloom_bright", kBloomBrightShader},
    {"blur", kBlurShader},
    {"bloom_composite", kBloomCompositeShader},
};

// Same shader as the fxaa_hq preset. u_quality is compared with 0.5 in the shader: 0 gives an edge
// threshold of 0.0625 and at most 8 search steps, 1 gives 0.0417 and 12.
const char kFxaaPreset[] = "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n"
                           "  uniform u_quality 0\n";
const char kFxaaHqPreset[] = "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n"
                             "  uniform u_quality 1\n";

// Both arguments must be string literals, since the text is joined at compile time. The pass reads
// "previous", so its place in the preset decides what it blurs. u_dir multiplies the texel size:
// "2 0" puts the outer taps 2 x 3.23 = 6.46 texels away instead of 3.23. The shader's weights add
// up to 1, so repeated blurs keep the brightness.
#define PFX_BLUR_PASS(name, dir)                                                                   \
    "pass " name "\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n"                 \
    "  format rgba16f\n  generated reuse\n  uniform u_dir " dir "\n"

// Eight passes: the bright pass, six blurs of growing reach, the composite. PFX_MAX_PASSES must
// not fall below 8 or this preset stops parsing, and the composite has to stay last because
// pfx_finish refuses screen blending anywhere else.
const char kBloomPreset[] =
    "pfx 1\n"
    "# The glow comes only from the masked 3D and additive primitives.\n"
    "# Generated frames reuse the real frame's glow and run only the masked composite.\n"
    "# Nothing copies the full-size image: the bright pass reads the source scaled down.\n"
    "pass bright\n  shader builtin:bloom_bright\n  input u_tex source_down\n  input u_mask mask\n"
    "  scale 0.25\n  format rgba16f\n  uniform u_thr 0.55\n  generated reuse\n"
    PFX_BLUR_PASS("h1", "1 0") PFX_BLUR_PASS("v1", "0 1") PFX_BLUR_PASS("h2", "2 0")
    PFX_BLUR_PASS("v2", "0 2") PFX_BLUR_PASS("h3", "3 0") PFX_BLUR_PASS("v3", "0 3")
    "pass composite\n  shader builtin:bloom_composite\n  input u_bloom previous\n"
    "  input u_mask mask\n  scale 1\n  format rgba8\n  blend screen\n  uniform u_strength 1.0\n";

#undef PFX_BLUR_PASS

struct BuiltinPreset {
    const char *name;
    const char *text;
};
// kBuiltinStagePreset refers to these entries by name, so a renamed preset has to be renamed there
// too, or its stage fails to load with "unknown preset".
const BuiltinPreset kBuiltinPresets[] = {
    {"bloom", kBloomPreset}, {"fxaa", kFxaaPreset}, {"fxaa_hq", kFxaaHqPreset}};

// ---- small text helpers -------------------------------------------------------------------------

void pfx_message(char *out, s32 size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Does nothing without a buffer, so callers may leave out the error text. A message that is too
// long is cut but stays NUL-terminated.
void pfx_message(char *out, s32 size, const char *format, ...)
{
    if (!out || size <= 0) return;
    va_list args;
    va_start(args, format);
    vsnprintf(out, (size_t)size, format, args);
    va_end(args);
}

void pfx_copy(char *out, size_t size, const char *text)
{
    snprintf(out, size, "%s", text ? text : "");
}

// The copy comes from malloc because pfx_chain_free and pfx_parse_shader release shader sources
// with free. Null when memory runs out.
char *pfx_strdup(const char *text)
{
    const size_t length = strlen(text);
    char *copy = (char *)malloc(length + 1);
    if (copy) memcpy(copy, text, length + 1);
    return copy;
}

bool pfx_starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// ---- the lexer ----------------------------------------------------------------------------------

bool pfx_token_char(char c)
{
    // "#" ends a token even in the middle of a word: "abc#def" gives "abc" and the rest is a
    // comment.
    return c != '\0' && c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '#';
}

// The tokens of one line, each kept whole (limits are applied by the directive that reads it).
struct PfxLine {
    // Tokens found on the line, which can exceed kMaxTokens. Only the first kMaxTokens are stored,
    // so an index has to be checked against both, as pfx_arg does.
    int count = 0;
    std::string tokens[kMaxTokens];
};

void pfx_split_line(const char *begin, const char *end, PfxLine *line)
{
    // The line object is reused for the whole text. Resetting the count is enough, because old
    // strings at or beyond the count are not read. "  scale 0.25 # half" gives a count of 2 with
    // "scale" and "0.25"; an empty or comment line gives 0.
    line->count = 0;
    const char *p = begin;
    while (p < end) {
        if (*p == '\r' || *p == '#') return;
        if (*p == ' ' || *p == '\t') {
            p++;
            continue;
        }
        // Each character that pfx_token_char rejects must be handled above or lie outside the
        // range (LF and NUL end it in pfx_chain_parse). A new separator added only there would
        // leave p standing still and the loop would not end.
        const char *start = p;
        while (p < end && pfx_token_char(*p)) p++;
        if (line->count < kMaxTokens) line->tokens[line->count].assign(start, (size_t)(p - start));
        line->count++;
    }
}

// Argument `index` of the line cut to `limit` characters; empty when the line has none.
std::string pfx_arg(const PfxLine &line, int index, int limit)
{
    if (index >= line.count || index >= kMaxTokens) return std::string();
    return line.tokens[index].substr(0, (size_t)limit);
}

// ---- the parser ---------------------------------------------------------------------------------

struct PfxParser {
    // The caller's chain, filled in place while parsing. After a failure it is half built until
    // pfx_chain_parse empties it.
    PfxChain *chain;
    PfxLoader loader;
    const char *context;
    int line_number = 0;
    bool header_seen = false;
    // The reason for a failure without its line number, which pfx_chain_parse puts in front.
    char message[kLineMessageChars] = {0};

    // Directives belong to the pass opened last; null before the first pass line. The passes lie
    // in an array inside the chain, so the pointer stays valid while the chain does.
    PfxPass *current() { return chain->pass_count ? &chain->passes[chain->pass_count - 1] : nullptr; }
};

bool pfx_fail(PfxParser &p, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Returns false in every case, so a parse function can store its message and leave with one return
// statement.
bool pfx_fail(PfxParser &p, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(p.message, sizeof p.message, format, args);
    va_end(args);
    return false;
}

// Only the first two tokens are compared, as text: "pfx 10" and "pfx 1.0" are refused, while
// further tokens after "pfx 1" are ignored.
bool pfx_parse_header(PfxParser &p, const PfxLine &line)
{
    const std::string directive = pfx_arg(line, 0, kDirectiveChars);
    if (directive != "pfx" || pfx_arg(line, 1, kVersionChars) != "1")
        return pfx_fail(p, "expected 'pfx 1' first");
    p.header_seen = true;
    return true;
}

bool pfx_parse_pass(PfxParser &p, const PfxLine &line)
{
    PfxChain &chain = *p.chain;
    if (chain.pass_count >= PFX_MAX_PASSES) return pfx_fail(p, "more than %d passes", PFX_MAX_PASSES);
    const std::string name = pfx_arg(line, 1, kWordChars);
    if (name.empty()) return pfx_fail(p, "pass needs a name");
    for (int i = 0; i < chain.pass_count; i++)
        if (name == chain.passes[i].name) return pfx_fail(p, "duplicate pass '%s'", name.c_str());
    PfxPass &pass = chain.passes[chain.pass_count++];
    pfx_copy(pass.name, sizeof pass.name, name.c_str());
    // The only default that is not zero. The rest comes from the memset in pfx_chain_parse: rgba8,
    // linear, replace and run are all stored as 0 by pfx_parse_choice, and the shader pointer is
    // null, which pfx_finish takes as missing.
    pass.scale = 1.0f;
    return true;
}

bool pfx_parse_shader(PfxParser &p, PfxPass &pass, const PfxLine &line)
{
    const std::string path = pfx_arg(line, 1, kPathChars);
    if (path.empty()) return pfx_fail(p, "shader needs an argument");
    char message[kLoaderMessageBytes] = {0};
    char *source = p.loader(path.c_str(), p.context, message, sizeof message);
    // The message goes through "%s" because it can contain text from the preset, where a percent
    // sign would otherwise be read as a format.
    if (!source) return pfx_fail(p, "%s", message);
    // The pass owns its source. A second shader line in the same pass replaces the first, which
    // has to be freed here.
    free(pass.shader);
    pass.shader = source;
    return true;
}

// Turns the source word into either a PFX_INPUT_ constant or the index of an earlier pass. Both
// share one field, so the constants must lie outside the range of pass indexes. Only passes before
// the current one are searched, so a pass cannot read itself or a later one. The keywords are
// tested first: a pass named "mask" can be reached as "previous" but not by its name.
bool pfx_resolve_input(PfxParser &p, const std::string &word, s32 *source)
{
    PfxChain &chain = *p.chain;
    const int index = chain.pass_count - 1;
    if (word == "source") *source = PFX_INPUT_SOURCE;
    else if (word == "mask") *source = PFX_INPUT_MASK, chain.uses_mask = 1;
    else if (word == "source_down") *source = PFX_INPUT_SOURCE_DOWN;
    else if (word == "depth") *source = PFX_INPUT_DEPTH, chain.uses_depth = 1;
    else if (word == "history") *source = PFX_INPUT_HISTORY;
    else if (word == "previous") {
        // In the bloom preset h1 is pass 1 and gets 0, the bright pass; the composite is pass 7
        // and gets 6, the last blur.
        if (index == 0) return pfx_fail(p, "the first pass has no previous");
        *source = index - 1;
    } else {
        for (int i = 0; i < index; i++)
            if (word == chain.passes[i].name) {
                *source = i;
                return true;
            }
        return pfx_fail(p,
                        "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                        word.c_str());
    }
    return true;
}

bool pfx_parse_input(PfxParser &p, PfxPass &pass, const PfxLine &line)
{
    const std::string sampler = pfx_arg(line, 1, kWordChars);
    const std::string word = pfx_arg(line, 2, kWordChars);
    if (sampler.empty() || word.empty()) return pfx_fail(p, "input <sampler> <source>");
    if (pass.input_count >= PFX_MAX_INPUTS) return pfx_fail(p, "more than %d inputs", PFX_MAX_INPUTS);
    s32 source = 0;
    if (!pfx_resolve_input(p, word, &source)) return false;
    PfxInput &input = pass.inputs[pass.input_count++];
    pfx_copy(input.sampler, sizeof input.sampler, sampler.c_str());
    input.source = source;
    return true;
}

// Accepts "0.25" and "4", refuses "0", "-1" and "5". On the last pass the value is checked here
// but then replaced by 1 in pfx_finish.
bool pfx_parse_scale(PfxParser &p, PfxPass &pass, const PfxLine &line)
{
    const std::string token = pfx_arg(line, 1, kWordChars);
    char *end = nullptr;
    const float value = token.empty() ? 0.0f : strtof(token.c_str(), &end);
    // Trailing text after a number is accepted; NaN fails both comparisons.
    if (token.empty() || end == token.c_str() || !(value > 0.0f && value <= 4.0f))
        return pfx_fail(p, "scale must be in (0, 4]");
    pass.scale = value;
    return true;
}

// A directive with one keyword argument out of two, stored as 0 or 1.
bool pfx_parse_choice(PfxParser &p, const PfxLine &line, const char *first, const char *second,
                      const char *error, s32 *out)
{
    // The order of the two words fixes the stored number, so it has to agree with the constants
    // tested elsewhere: "screen" is passed second and stored as 1, which pfx_finish compares with
    // PFX_BLEND_SCREEN. The target is left alone when neither word matches.
    const std::string word = pfx_arg(line, 1, kKeywordChars);
    if (word == first) *out = 0;
    else if (word == second) *out = 1;
    else return pfx_fail(p, "%s", error);
    return true;
}

// Reads a whole token as a number.
bool pfx_number(const std::string &token, float *value)
{
    // Stricter than the scale directive: the conversion must end exactly at the token's end, so
    // "1.5x" is refused. An empty token is refused first, since for it the start and the end would
    // coincide.
    if (token.empty()) return false;
    char *end = nullptr;
    *value = strtof(token.c_str(), &end);
    return end == token.c_str() + token.size();
}

bool pfx_parse_uniform(PfxParser &p, PfxPass &pass, const PfxLine &line)
{
    if (pass.uniform_count >= PFX_MAX_UNIFORMS)
        return pfx_fail(p, "more than %d uniforms", PFX_MAX_UNIFORMS);
    const std::string name = pfx_arg(line, 1, kWordChars);
    if (name.empty()) return pfx_fail(p, "uniform needs a name");
    // Built in a local and copied into the pass only when all its numbers were read, so a bad
    // number leaves the pass's uniform list as it was.
    PfxUniform uniform{};
    pfx_copy(uniform.name, sizeof uniform.name, name.c_str());
    // "uniform u_dir 2 0" has a count of 4, so indexes 2 and 3 are read and value_count becomes 2.
    // Tokens beyond the last value a uniform can hold are ignored without an error.
    for (int i = 0; i < PFX_MAX_VALUES && 2 + i < line.count; i++) {
        const std::string token = pfx_arg(line, 2 + i, kWordChars);
        if (!pfx_number(token, &uniform.values[i])) return pfx_fail(p, "bad number '%s'", token.c_str());
        uniform.value_count++;
    }
    if (uniform.value_count == 0) return pfx_fail(p, "uniform '%s' needs 1..4 values", name.c_str());
    pass.uniforms[pass.uniform_count++] = uniform;
    return true;
}

bool pfx_parse_pass_directive(PfxParser &p, PfxPass &pass, const std::string &directive,
                              const PfxLine &line)
{
    if (directive == "shader") return pfx_parse_shader(p, pass, line);
    if (directive == "input") return pfx_parse_input(p, pass, line);
    if (directive == "scale") return pfx_parse_scale(p, pass, line);
    if (directive == "format")
        return pfx_parse_choice(p, line, "rgba8", "rgba16f", "format must be rgba8 or rgba16f",
                                &pass.format);
    if (directive == "filter")
        return pfx_parse_choice(p, line, "linear", "nearest", "filter must be linear or nearest",
                                &pass.filter);
    if (directive == "blend")
        return pfx_parse_choice(p, line, "replace", "screen", "blend must be replace or screen",
                                &pass.blend);
    if (directive == "generated")
        return pfx_parse_choice(p, line, "run", "reuse", "generated must be reuse or run",
                                &pass.generated);
    if (directive == "uniform") return pfx_parse_uniform(p, pass, line);
    return pfx_fail(p, "unknown directive '%s'", directive.c_str());
}

// The first line with tokens must be the header. Afterwards "pass" is the only directive allowed
// outside a pass; a second "pfx 1" is an error like any unknown word.
bool pfx_parse_line(PfxParser &p, const PfxLine &line)
{
    if (!p.header_seen) return pfx_parse_header(p, line);
    const std::string directive = pfx_arg(line, 0, kDirectiveChars);
    if (directive == "pass") return pfx_parse_pass(p, line);
    PfxPass *pass = p.current();
    if (!pass) return pfx_fail(p, "'%s' outside a pass", directive.c_str());
    return pfx_parse_pass_directive(p, *pass, directive, line);
}

// The end-of-text checks; `error` receives a message without the line prefix.
bool pfx_finish(PfxChain &chain, char *error, s32 error_size)
{
    for (int i = 0; i < chain.pass_count; i++)
        if (!chain.passes[i].shader) {
            pfx_message(error, error_size, "pass '%s' has no shader", chain.passes[i].name);
            return false;
        }
    // Needs at least one pass, which pfx_chain_parse checks before calling. The last pass is
    // forced to full scale and to run on generated frames whatever the preset says: "scale 0.5"
    // with "generated reuse" ends up as 1 and run.
    PfxPass &last = chain.passes[chain.pass_count - 1];
    last.scale = 1.0f;
    last.generated = PFX_GENERATED_RUN;
    for (int i = 0; i + 1 < chain.pass_count; i++)
        if (chain.passes[i].blend == PFX_BLEND_SCREEN) {
            pfx_message(error, error_size, "pass '%s': only the last pass may blend",
                        chain.passes[i].name);
            return false;
        }
    return true;
}

// Frees the sources before the memset, which would otherwise lose their pointers. The name is
// carried over, so a failed chain can still be told apart by its label.
void pfx_empty_chain(PfxChain *chain)
{
    pfx_chain_free(chain);
    char name[PFX_NAME_CHARS];
    memcpy(name, chain->name, sizeof name);
    memset(chain, 0, sizeof *chain);
    memcpy(chain->name, name, sizeof name);
}

// ---- preset stages and the user preset ----------------------------------------------------------

struct PfxStage {
    // The parsed chain of one stage, which owns its shader sources. pfx_chain_parse zeroes a chain
    // without freeing it, so a stage that holds sources must be cleared before it is loaded again.
    PfxChain chain;
    // Set once the preset has parsed. It stays 1 when pfx_stage_mark_failed is called later, so a
    // usable stage is one with loaded set and failed clear, as gl_renderer_post_shader_loaded
    // tests.
    s32 loaded;
    s32 failed;
    // One flag for each pass, 1 when one of its inputs is "history". Derived from the chain by
    // pfx_mark_history.
    s32 needs_history[PFX_MAX_PASSES];
};

PfxStage s_pfx[PFX_STAGE_COUNT];
char s_pfx_user_path[kUserPathBytes];
// 1 once PSX_POST_SHADER has supplied the path. From then on the path given to
// gl_renderer_set_post_shader is ignored until pfx_presets_reset.
s32 s_pfx_user_env;
char s_pfx_user_status[kStatusBytes];

struct PfxLiveUniform {
    char name[PFX_NAME_CHARS];
    float values[PFX_MAX_VALUES];
};
PfxLiveUniform s_pfx_live[PFX_MAX_LIVE_UNIFORMS];
// Entries in use, packed from index 0. Single entries are not removed; only pfx_presets_reset
// empties the table.
int s_pfx_nlive;
// Guards s_pfx_live and s_pfx_nlive together. It is a spin lock, so hold it only for short copies
// or searches, and do not take it twice on one thread, which would spin for ever.
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

void pfx_live_lock()
{
    while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
    }
}
void pfx_live_unlock() { s_pfx_live_lock.clear(std::memory_order_release); }

// Indexed by stage number. The null entry has no built-in preset: pfx_stage_load sends the user
// stage to its file before it reads this table, and pfx_chain_builtin refuses a null name.
const char *const kBuiltinStagePreset[PFX_STAGE_COUNT] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

void pfx_mark_history(PfxStage &stage)
{
    // All flags are cleared, not just those of the present passes, so a shorter chain does not
    // inherit flags from a longer one loaded before it.
    for (int i = 0; i < PFX_MAX_PASSES; i++) stage.needs_history[i] = 0;
    for (int i = 0; i < stage.chain.pass_count; i++)
        for (int j = 0; j < stage.chain.passes[i].input_count; j++)
            if (stage.chain.passes[i].inputs[j].source == PFX_INPUT_HISTORY)
                stage.needs_history[i] = 1;
}

int pfx_load_user_stage(PfxStage &stage)
{
    char error[256] = {0};
    if (!pfx_chain_load_file(s_pfx_user_path, &stage.chain, error, sizeof error)) {
        printf("quillfern: post effect '%s' not loaded: %s\n", s_pfx_user_path, error);
        fflush(stdout);
        // The status line is shorter than a loader error: the full error went to stdout above.
        snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %.*s",
                 static_cast<int>(sizeof s_pfx_user_status - sizeof "not loaded: "), error);
        // Keeps a path taken from the environment from being read again at each
        // gl_renderer_set_post_shader call. A path passed as an argument is tried anew, since
        // pfx_clear_user_stage resets the flag first.
        stage.failed = 1;
        return 0;
    }
    stage.loaded = 1;
    pfx_mark_history(stage);
    printf("quillfern: post shader '%s' (%d passes%s)\n", s_pfx_user_path, stage.chain.pass_count,
           stage.chain.uses_mask ? ", mask" : "");
    fflush(stdout);
    // Says only that the text was parsed; pfx_user_status_set can replace it with a later result.
    snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", stage.chain.pass_count);
    return 1;
}

int pfx_load_builtin_stage(PfxStage &stage, const char *preset)
{
    char error[256] = {0};
    if (!pfx_chain_builtin(preset, &stage.chain, error, sizeof error)) {
        printf("quillfern: post effect '%s' not loaded: %s\n", "built-in", error);
        fflush(stdout);
        stage.failed = 1;
        return 0;
    }
    stage.loaded = 1;
    pfx_mark_history(stage);
    return 1;
}

void pfx_clear_user_stage()
{
    PfxStage &stage = s_pfx[PFX_STAGE_USER];
    // The stage's GL side is released while the chain still has its passes; pfx_chain_free sets
    // the pass count to 0. pfx_presets_reset keeps the same order.
    pfx_stage_release_gl(PFX_STAGE_USER);
    pfx_chain_free(&stage.chain);
    stage.loaded = 0;
    stage.failed = 0;
    for (int i = 0; i < PFX_MAX_PASSES; i++) stage.needs_history[i] = 0;
}

// ---- the debug fragment -------------------------------------------------------------------------

// Appends to a fixed buffer; once a piece does not fit, every later append fails too.
struct PfxWriter {
    char *buffer;
    size_t size;
    size_t length = 0;
    // Sticky on purpose: without it a short piece could still fit after a longer one was dropped,
    // and the text would have a gap in the middle.
    bool overflow = false;

    void put(const char *text, size_t n)
    {
        // The extra byte is for the NUL. With size 8 and length 5, two more characters fit (5 + 2
        // + 1 = 8) and three do not.
        if (overflow || length + n + 1 > size) {
            overflow = true;
            return;
        }
        memcpy(buffer + length, text, n);
        length += n;
        buffer[length] = '\0';
    }
    void put(const char *text) { put(text, strlen(text)); }
    void put_string(const char *text)
    {
        put("\"");
        // Read as unsigned char so that bytes from 128 up, such as UTF-8 text, are copied
        // unchanged; as negative values of a signed char they would pass the test for control
        // characters below 32.
        for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
            char piece[8];
            if (*c == '"' || *c == '\\') {
                piece[0] = '\\';
                piece[1] = (char)*c;
                put(piece, 2);
            } else if (*c < 32) {
                snprintf(piece, sizeof piece, "\\u%04x", *c);
                put(piece);
            } else {
                put((const char *)c, 1);
            }
        }
        put("\"");
    }
};

} // namespace

// ---- public entry points ------------------------------------------------------------------------

const char *pfx_builtin_shader(const char *name)
{
    if (!name) return nullptr;
    for (const BuiltinShader &shader : kBuiltinShaders)
        if (strcmp(shader.name, name) == 0) return shader.body;
    return nullptr;
}

// The loader for built-in presets and the default when pfx_chain_parse is given none.
// "builtin:blur" yields a copy of the blur body that the caller frees; any other path is refused,
// so such a preset cannot open files. The context is unused and only there to match the loader
// type.
char *pfx_builtin_only(const char *path, const char *, char *message, s32 message_size)
{
    if (!path || !pfx_starts_with(path, kBuiltinPrefix)) {
        pfx_message(message, message_size, "built-in presets take built-in shaders only: '%s'",
                    path ? path : "");
        return nullptr;
    }
    const char *name = path + strlen(kBuiltinPrefix);
    const char *body = pfx_builtin_shader(name);
    if (!body) {
        pfx_message(message, message_size, "unknown built-in shader '%s'", name);
        return nullptr;
    }
    char *copy = pfx_strdup(body);
    if (!copy) pfx_message(message, message_size, "out of memory");
    return copy;
}

// Reads presets as well as shaders, so PFX_MAX_SHADER_BYTES limits both. The result is
// NUL-terminated and the caller frees it; on failure it is null with a message.
char *pfx_read_file(const char *path, char *message, s32 message_size)
{
    std::string text;
    // One byte past the cap tells a file that is too large from one that fits exactly.
    if (!psx::read_input_file_prefix(path, UINT64_MAX, PFX_MAX_SHADER_BYTES + 1, text)) {
        pfx_message(message, message_size, "cannot open '%s'", path);
        return nullptr;
    }
    if (text.size() > PFX_MAX_SHADER_BYTES) {
        pfx_message(message, message_size, "'%s' too large", path);
        return nullptr;
    }
    char *copy = (char *)malloc(text.size() + 1);
    if (!copy) {
        pfx_message(message, message_size, "out of memory");
        return nullptr;
    }
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

char *pfx_file_loader(const char *path, const char *context, char *message, s32 message_size)
{
    // The prefix is tested before the path is treated as a file name, so a user preset can mix
    // built-in shaders with its own.
    if (pfx_starts_with(path, kBuiltinPrefix)) return pfx_builtin_only(path, context, message, message_size);
    // Absolute paths, and paths without a context, are opened as written. Otherwise the preset's
    // folder goes in front: context "/fx" and path "a.glsl" open "/fx/a.glsl".
    if (path[0] == '/' || !context || !context[0]) return pfx_read_file(path, message, message_size);
    char joined[1024];
    const int length = snprintf(joined, sizeof joined, "%s/%s", context, path);
    if (length < 0 || length >= (int)sizeof joined) {
        // A cut path would name another file.
        pfx_message(message, message_size, "cannot open '%s'", path);
        return nullptr;
    }
    return pfx_read_file(joined, message, message_size);
}

void pfx_chain_free(PfxChain *chain)
{
    if (!chain) return;
    // Goes through the whole array, not just pass_count entries, so unused entries must hold null
    // pointers; chains have to be zeroed before their first use. A second call finds only nulls
    // and frees nothing. The name and the uses_mask and uses_depth flags are left as they are.
    for (PfxPass &pass : chain->passes) {
        free(pass.shader);
        pass.shader = nullptr;
    }
    chain->pass_count = 0;
}

// Splits the text into lines and feeds each to pfx_parse_line, then runs the checks that need the
// whole chain. Whatever the chain held is zeroed without being freed, so free it before passing it
// in again. Answers 1 with the sources owned by the chain, or 0 with an emptied chain that keeps
// its label.
int pfx_chain_parse(const char *text, const char *label, PfxLoader loader, const char *context,
                    PfxChain *out, char *error, s32 error_size)
{
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    pfx_copy(out->name, sizeof out->name, label);
    PfxParser parser{out, loader ? loader : pfx_builtin_only, context};
    PfxLine line;
    const char *p = text ? text : "";
    while (*p) {
        parser.line_number++;
        const char *end = p;
        while (*end && *end != '\n') end++;
        pfx_split_line(p, end, &line);
        p = *end ? end + 1 : end;
        if (line.count == 0) continue;
        if (!pfx_parse_line(parser, line)) {
            pfx_message(error, error_size, "line %d: %s", parser.line_number, parser.message);
            pfx_empty_chain(out);
            return 0;
        }
    }
    const char *end_error = !parser.header_seen     ? "empty preset"
                            : out->pass_count == 0 ? "no passes"
                                                   : nullptr;
    if (end_error) {
        pfx_message(error, error_size, "line %d: %s", parser.line_number, end_error);
        pfx_empty_chain(out);
        return 0;
    }
    if (!pfx_finish(*out, error, error_size)) {
        pfx_empty_chain(out);
        return 0;
    }
    return 1;
}

int pfx_chain_load_file(const char *path, PfxChain *out, char *error, s32 error_size)
{
    if (!out) return 0;
    // Zeroed before anything can fail, so the caller finds an empty chain even when the file
    // cannot be read.
    memset(out, 0, sizeof *out);
    if (!path) {
        pfx_message(error, error_size, "cannot open ''");
        return 0;
    }
    char *text = pfx_read_file(path, error, error_size);
    if (!text) return 0;
    // Relative shader paths are read from the preset's folder; a preset directly under "/" or
    // without a folder gives no context, and such paths are used as they are.
    std::string context(path);
    const size_t slash = context.rfind('/');
    context = slash == std::string::npos || slash == 0 ? std::string() : context.substr(0, slash);
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, context.c_str(), out, error, error_size);
    // The chain holds its own copies of names and sources, so the preset text is no longer needed.
    free(text);
    return ok;
}

int pfx_chain_builtin(const char *name, PfxChain *out, char *error, s32 error_size)
{
    for (const BuiltinPreset &preset : kBuiltinPresets)
        if (name && strcmp(preset.name, name) == 0)
            return pfx_chain_parse(preset.text, preset.name, pfx_builtin_only, "", out, error, error_size);
    if (out) memset(out, 0, sizeof *out);
    pfx_message(error, error_size, "unknown preset '%s'", name ? name : "");
    return 0;
}

// Sets each uniform of that name in all passes and answers how many were set: in the bloom preset
// u_thr gives 1, while u_dir gives 6 and points all six blurs the same way. value_count becomes
// the given count, cut to PFX_MAX_VALUES, even where the preset declared another number.
int pfx_chain_set_uniform(PfxChain *chain, const char *name, s32 count, const float values[4])
{
    if (!chain || !name || !values || count < 1) return 0;
    const s32 used = count < PFX_MAX_VALUES ? count : PFX_MAX_VALUES;
    int set = 0;
    for (int i = 0; i < chain->pass_count; i++)
        for (int j = 0; j < chain->passes[i].uniform_count; j++) {
            PfxUniform &uniform = chain->passes[i].uniforms[j];
            if (strcmp(uniform.name, name) != 0) continue;
            uniform.value_count = used;
            for (int k = 0; k < used; k++) uniform.values[k] = values[k];
            set++;
        }
    return set;
}

// Answers 1 when the stage was loaded. On failure it marks the stage failed and prints the reason.
// It does not look at an earlier result, so callers test loaded and failed first, as
// gl_renderer_set_post_shader does.
int pfx_stage_load(int stage)
{
    if (stage < 0 || stage >= PFX_STAGE_COUNT) return 0;
    PfxStage &s = s_pfx[stage];
    if (stage == PFX_STAGE_USER) return pfx_load_user_stage(s);
    return pfx_load_builtin_stage(s, kBuiltinStagePreset[stage]);
}

// Points into the stage table, so what it shows changes when the stage is loaded or cleared. A
// stage that is not loaded gives a chain without passes, and only a bad stage number gives null.
const PfxChain *pfx_stage_chain(int stage)
{
    return stage >= 0 && stage < PFX_STAGE_COUNT ? &s_pfx[stage].chain : nullptr;
}

int pfx_stage_loaded(int stage) { return stage >= 0 && stage < PFX_STAGE_COUNT && s_pfx[stage].loaded; }
int pfx_stage_failed(int stage) { return stage >= 0 && stage < PFX_STAGE_COUNT && s_pfx[stage].failed; }

int pfx_stage_needs_history(int stage, int pass)
{
    if (stage < 0 || stage >= PFX_STAGE_COUNT || pass < 0 || pass >= PFX_MAX_PASSES) return 0;
    return s_pfx[stage].needs_history[pass];
}

int pfx_stage_set_uniform(int stage, const char *name, s32 count, const float values[4])
{
    if (stage < 0 || stage >= PFX_STAGE_COUNT) return 0;
    return pfx_chain_set_uniform(&s_pfx[stage].chain, name, count, values);
}

void pfx_stage_mark_failed(int stage)
{
    if (stage >= 0 && stage < PFX_STAGE_COUNT) s_pfx[stage].failed = 1;
}

int pfx_user_path_set(void) { return s_pfx_user_path[0] != '\0'; }

void pfx_user_status_set(const char *status) { pfx_copy(s_pfx_user_status, sizeof s_pfx_user_status, status); }

// Copies the values out under the lock, so a caller gets one complete set and not a mix of two
// updates. When the name is unknown, values is left untouched and 0 is returned.
int pfx_live_uniform(const char *name, float values[4])
{
    if (!name || !values) return 0;
    pfx_live_lock();
    int found = 0;
    for (int i = 0; i < s_pfx_nlive && !found; i++)
        if (strcmp(s_pfx_live[i].name, name) == 0) {
            memcpy(values, s_pfx_live[i].values, sizeof s_pfx_live[i].values);
            found = 1;
        }
    pfx_live_unlock();
    return found;
}

void psx_host_set_post_uniform(const char *name, float x, float y, float z, float w)
{
    // Names that are too long are refused, not cut: a cut name could match a different uniform.
    if (!name || !name[0] || strlen(name) > PFX_NAME_CHARS - 1) return;
    if (!isfinite(x) || !isfinite(y) || !isfinite(z) || !isfinite(w)) return;
    const float values[PFX_MAX_VALUES] = {x, y, z, w};
    pfx_live_lock();
    int index = 0;
    while (index < s_pfx_nlive && strcmp(s_pfx_live[index].name, name) != 0) index++;
    // A new name is appended and index then lies below the raised count: with 2 entries it becomes
    // index 2 of 3. When the table is full, index still equals the count, the test below fails and
    // the new name is dropped, while known names can still be updated.
    if (index == s_pfx_nlive && s_pfx_nlive < PFX_MAX_LIVE_UNIFORMS) {
        pfx_copy(s_pfx_live[index].name, sizeof s_pfx_live[index].name, name);
        s_pfx_nlive++;
    }
    if (index < s_pfx_nlive) memcpy(s_pfx_live[index].values, values, sizeof values);
    pfx_live_unlock();
}

void gl_renderer_set_post_shader(const char *path)
{
    // Taken before any stage data is touched, since the code below can free the user chain and
    // release its GL side.
    rt_acquire("post_shader");
    if (!s_pfx_user_env) {
        const char *env = getenv("PSX_POST_SHADER");
        // A variable that is set but empty counts too: it fixes an empty path, and no user effect
        // is loaded whatever the host passes.
        if (env) {
            pfx_copy(s_pfx_user_path, sizeof s_pfx_user_path, env);
            s_pfx_user_env = 1;
        } else {
            pfx_clear_user_stage();
            // A null path becomes an empty one, so after the clear above it switches the user
            // effect off.
            pfx_copy(s_pfx_user_path, sizeof s_pfx_user_path, path);
        }
    }
    const PfxStage &stage = s_pfx[PFX_STAGE_USER];
    if (s_pfx_user_path[0] && !stage.loaded && !stage.failed) pfx_stage_load(PFX_STAGE_USER);
    // Called even when nothing was loaded, because clearing the stage may have removed the chain
    // that used the mask.
    pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded(void)
{
    const PfxStage &stage = s_pfx[PFX_STAGE_USER];
    return stage.loaded && !stage.failed;
}

int gl_renderer_post_shader_debug(char *buffer, s32 size)
{
    if (!buffer || size <= 0) return 0;
    rt_acquire("post_shader_debug");
    // The table is copied under the lock and formatted afterwards, so threads setting uniforms do
    // not spin while the text is built.
    PfxLiveUniform live[PFX_MAX_LIVE_UNIFORMS];
    pfx_live_lock();
    const int count = s_pfx_nlive;
    memcpy(live, s_pfx_live, sizeof live);
    pfx_live_unlock();

    buffer[0] = '\0';
    PfxWriter out{buffer, (size_t)size};
    // Writes the members without surrounding braces, for the caller to place inside an object of
    // its own.
    out.put("\"path\":");
    out.put_string(s_pfx_user_path);
    out.put(",\"status\":");
    out.put_string(s_pfx_user_status);
    out.put(",\"uniforms\":{");
    for (int i = 0; i < count; i++) {
        if (i) out.put(",");
        out.put_string(live[i].name);
        char values[160];
        // Nine significant digits are enough to read back exactly the same float.
        snprintf(values, sizeof values, ":[%.9g,%.9g,%.9g,%.9g]", live[i].values[0], live[i].values[1],
                 live[i].values[2], live[i].values[3]);
        out.put(values);
    }
    out.put("}");
    // A cut fragment would break the JSON around it, so the caller gets an empty string and 0
    // instead of a part.
    if (out.overflow) {
        buffer[0] = '\0';
        return 0;
    }
    return (int)out.length;
}

void pfx_presets_reset(void)
{
    for (int stage = 0; stage < PFX_STAGE_COUNT; stage++) {
        pfx_stage_release_gl(stage);
        pfx_chain_free(&s_pfx[stage].chain);
        // Comes after pfx_chain_free, since zeroing first would lose the source pointers. It also
        // clears loaded and failed, so the stages can be loaded again.
        memset(&s_pfx[stage], 0, sizeof s_pfx[stage]);
    }
    s_pfx_user_path[0] = '\0';
    s_pfx_user_env = 0;
    s_pfx_user_status[0] = '\0';
    pfx_live_lock();
    memset(s_pfx_live, 0, sizeof s_pfx_live);
    s_pfx_nlive = 0;
    pfx_live_unlock();
}
