// Video, widescreen and enhancement settings changed while the game runs, and the checks of their
// effect. Only "video_set" saves what it changes; every other setting lasts for the session.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "debug/debug_video_commands.h"
#include "geometry/gte.h"
#include "geometry/gte_projection.h"
#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_config.h"
#include "geometry/ws_diagnostics.h"
#include "geometry/ws_hud_transform.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/post_presets.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_render.h"
#include "host/dynres.h"
#include "host/enhancement_services.h"
#include "host/internal_resolution.h"
#include "host/live_video.h"
#include "host/software_present.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

// Handlers here take a reply id and the raw JSON request, pull optional fields out of it, pass
// them to the renderer, the geometry code or the host, and answer with one JSON object or an
// error. Required numbers default to a value outside their accepted range, so a missing field is
// refused by the same test as a bad one. Several replies query the subsystem again after the
// change, so they show the resulting state and not only the request. Larger buffers are static and
// are overwritten by the next call, so the handlers must run one at a time.
constexpr int kAbsentSetting = -1'000'000;
// The list of steps is built here; new entries start only below kStepsCloseAt, which keeps at
// least 160 bytes for one more entry and the closing bracket.
constexpr size_t kStepsSize = 4'096;
constexpr size_t kStepsCloseAt = 3'936;
constexpr size_t kSeqCapacity = 256;
// Room for the renderer's own JSON members, including the terminator; a longer text is reported as
// an error and not sent cut short.
constexpr s32 kShaderFragmentSize = 1'536;
// Capacity of each of the two tables, functions and sites, so a reply holds at most 512 entries.
constexpr int kNclipEntries = 256;
// Reserved text per entry. With four ten-digit numbers an entry takes 59 characters including its
// leading comma, so 72 leaves slack; raise it when an entry gains a field.
constexpr size_t kNclipEntryBytes = 72;

// The text goes into the JSON string unescaped, so pass only literals without quotes or
// backslashes; text made at run time belongs in send_escaped_error.
void send_error(int id, const char *text)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

// Gives the bare JSON words, to be inserted without quotes.
const char *json_bool(bool value) { return value ? "true" : "false"; }

// Accepts the two negative modes and 1 to 8640. Zero is refused, and so is kAbsentSetting, which
// is why callers test for absence first.
bool valid_internal_resolution(int value) { return value == -2 || value == -1 || (value >= 1 && value <= 8640); }

// FNV-1a over the whole of VRAM as the CPU copy holds it, each pixel low byte first, so that two
// hashes agree exactly when every pixel does.
u64 hash_vram(void)
{
    // gpu_vram_peek reads the CPU copy, so that copy has to be brought up to date before the first
    // pixel is read.
    gl_renderer_sync_cpu();
    u64 hash = 0x14650FB0739D0383ull;
    // The order is fixed, row by row over 1024 by 512 pixels; both hashes of a comparison must
    // walk it the same way, because each step depends on the one before.
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 0; x < 1024; ++x) {
            // A pixel of 0x1234 feeds in 0x34 and then 0x12, whatever the byte order of the host.
            const u32 pixel = gpu_vram_peek(x, y);
            hash = (hash ^ (pixel & 0xFFu)) * 0x100000001B3ull;
            hash = (hash ^ ((pixel >> 8) & 0xFFu)) * 0x100000001B3ull;
        }
    return hash;
}

// A value that is neither OpenGL nor Vulkan is reported as software.
const char *backend_name(int backend)
{
    if (backend == GR_OPENGL) return "opengl";
    if (backend == GR_VULKAN) return "vulkan";
    return "software";
}

// Failures of the texture session carry the session's own text, which may hold any character.
void send_escaped_error(int id, const char *text)
{
    // Twice the 512 bytes of the caller's error buffer, so a message made up of quotes or
    // backslashes still fits once each has gained its escape.
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped);
}

// Reads the diagnostics afresh instead of taking them from the caller, so a report sent after a
// change shows the session as the change left it. Null strings become empty ones, a format other
// than 1 is reported as 2, and replacement support is reported for OpenGL only.
void send_hd_report(int id)
{
    GpuHdTexturesDiag diag;
    gpu_hd_textures_get_diag(&diag);
    // Static to keep 12 KB off the stack; the contents last only until the next report.
    static char root[8'192];
    static char diagnostic[4'096];
    json_escape_string(root, sizeof root, diag.root ? diag.root : "");
    json_escape_string(diagnostic, sizeof diagnostic, diag.diagnostic ? diag.diagnostic : "");
    const int backend = gr_backend();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
        "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
        "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
        "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
        "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
        id, root, json_bool(diag.active != 0), json_bool(diag.replacements != 0), json_bool(diag.dump != 0),
        diag.format == 1 ? 1 : 2, backend_name(backend), json_bool(backend == GR_OPENGL),
        static_cast<unsigned long long>(diag.replacement_count), static_cast<unsigned long long>(diag.draw_queries),
        static_cast<unsigned long long>(diag.matched_draws), static_cast<unsigned long long>(diag.ready_draws),
        static_cast<unsigned long long>(diag.applied_draws), static_cast<unsigned long long>(diag.dumped_textures),
        static_cast<unsigned long long>(diag.pending_dump_sources),
        static_cast<unsigned long long>(diag.composition_hits),
        static_cast<unsigned long long>(diag.composition_builds),
        static_cast<unsigned long long>(diag.composition_pixels), static_cast<unsigned long long>(diag.gl_uploads),
        static_cast<unsigned long long>(diag.gl_evictions), static_cast<unsigned long long>(diag.decoded_images),
        static_cast<unsigned long long>(diag.decode_evictions), static_cast<unsigned long long>(diag.decoded_bytes),
        diagnostic);
}

// Switches or reloads the texture session; on failure the reason is in error.
bool change_hd_textures(const char *root, int replacements, int dump, int reload, char *error, int error_size)
{
    // Without a replacements value the session keeps its configuration: only the dump switch is
    // set and, if asked for, the pack is reloaded.
    if (replacements == -1) {
        if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
        // With no reload wanted this succeeds at once and leaves error untouched.
        return reload == 0 || gpu_hd_textures_reload(error, error_size) != 0;
    }
    // Configuring needs a definite dump value, so a request that gave none carries the present one
    // over. With replacements=1 and dumping on, dumping therefore stays on.
    const int dumping = dump == -1 ? gpu_hd_textures_dump_enabled() : dump;
    // The reload flag is not consulted on this path.
    return gpu_hd_textures_configure(root, replacements, dumping, error, error_size) != 0;
}

// Appends "[...]" entries "0x%08X",count,second,third,frame.
size_t append_nclip_entries(char *buffer, size_t size, size_t position, const GteNclipStat *entries, int count)
{
    // Returns the new end of the text, so calls can be chained. The caller must have sized the
    // buffer for the whole list, because each printed length is added to the position as it is.
    position += static_cast<size_t>(std::snprintf(buffer + position, size - position, "["));
    for (int i = 0; i < count; ++i) {
        const GteNclipStat &entry = entries[i];
        // The comma precedes every entry but the first, so an empty table gives a plain "[]".
        position += static_cast<size_t>(std::snprintf(buffer + position, size - position, "%s[\"0x%08X\",%u,%u,%u,%u]",
                                                      i ? "," : "", entry.key, entry.count, entry.second,
                                                      entry.third, entry.frame));
    }
    return position + static_cast<size_t>(std::snprintf(buffer + position, size - position, "]"));
}

} // namespace

extern "C" {

// Changes one or both values: checks what was given, lays it over a copy of the current settings
// and applies the whole set live. The reply pairs the requested values with the ones the host
// reports as applied, since the two can differ.
void handle_video_set(int id, const char *request)
{
    const int resolution = json_get_int(request, "internal_resolution", kAbsentSetting);
    const int supersample = json_get_int(request, "supersample", kAbsentSetting);
    // At least one value is needed; an explicit -1000000 counts as not given.
    if (resolution == kAbsentSetting && supersample == kAbsentSetting) {
        send_error(id, "video_set needs internal_resolution and/or supersample");
        return;
    }
    // Both values are checked before anything is applied, so a request with one good and one bad
    // value changes nothing.
    if (resolution != kAbsentSetting && !valid_internal_resolution(resolution)) {
        send_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
        return;
    }
    // The factor is in thousandths: 1500 means 1.5, and 1000 to 4000 covers 1 to 4.
    if (supersample != kAbsentSetting && (supersample < 1000 || supersample > 4000)) {
        send_error(id, "invalid supersample (1000..4000 thousandths)");
        return;
    }
    // Starting from the current settings keeps the fields the request does not mention.
    PsxHostVideoSettings settings;
    psx_video_current(&settings);
    if (resolution != kAbsentSetting) settings.internal_resolution = resolution;
    if (supersample != kAbsentSetting) settings.supersampling_milli = supersample;
    const unsigned restart = static_cast<unsigned>(psx_video_apply_live(&settings));
    int applied_resolution = 0, applied_supersample = 0, live_capable = 0, live_failed = 0;
    // Asked after the apply call, so the reply reflects its outcome.
    psx_video_resolution_applied(&applied_resolution, &applied_supersample, &live_capable, &live_failed);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
                          "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
                          "\"restart_pending\":%d}\n",
                          id, restart, settings.internal_resolution, settings.supersampling_milli, applied_resolution,
                          applied_supersample, live_capable, live_failed);
}

// Pins dynamic resolution to a scale, or releases it with 0. A missing scale becomes -1 and is
// refused together with the other negative values.
void handle_dynres_force(int id, const char *request)
{
    const int scale = json_get_int(request, "scale", -1);
    if (scale < 0) {
        send_error(id, "need scale (0 releases)");
        return;
    }
    const int level = psx_dynres_force(scale);
    // A negative level is the refusal; nothing is reported as forced then.
    if (level < 0) {
        send_error(id, "dynamic resolution is not on");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale > 0 ? 1 : 0);
}

// Checks that changing the internal scale leaves VRAM as it was: takes a hash, steps through a
// comma-separated list of scales such as "2,4,1", hashes again after each step, then goes back to
// the starting scale and hashes once more. The reply lists the steps with their time and counts
// the hashes that differed.
void handle_dynres_check(int id, const char *request)
{
    char seq[kSeqCapacity];
    if (!json_get_str(request, "seq", seq, sizeof seq)) {
        send_error(id, "need seq");
        return;
    }
    GlDynresStats stats;
    gl_renderer_dynres_stats(&stats);
    // With an allocated scale of 1 there is no other step to go to, so the check ends before it
    // touches the renderer.
    if (stats.allocated_scale <= 1) {
        send_error(id, "runtime scale steps are not available");
        return;
    }
    // Must be saved here, because the loop overwrites stats after each step.
    const int restored = stats.current_scale;
    // The reference for every later comparison; it is never renewed, so damage done by one step
    // keeps showing in the steps after it.
    const u64 hash0 = hash_vram();
    int mismatches = 0;
    static char steps[kStepsSize];
    size_t position = static_cast<size_t>(std::snprintf(steps, kStepsSize, "["));
    char *save = nullptr;
    // strtok_r cuts seq up in place and skips empty pieces, so "2,,4" gives two steps. Pieces left
    // when the reply is nearly full are not run.
    for (char *piece = strtok_r(seq, ",", &save); piece && position < kStepsCloseAt;
         piece = strtok_r(nullptr, ",", &save)) {
        // A piece that does not begin with a number reads as 0 and is still requested.
        const int requested = static_cast<int>(std::strtol(piece, nullptr, 10));
        // A refused step does not end the run; its result is listed as "ok" and the hash is still
        // compared.
        const int ok = gl_renderer_step_internal_scale_now(requested);
        // Refreshed so that the entry shows the scale really in force, which may not be the one
        // requested.
        gl_renderer_dynres_stats(&stats);
        const bool same = hash_vram() == hash0;
        if (!same) ++mismatches;
        // Position 1 means that only the opening bracket has been written, so the first entry gets
        // no comma.
        const int n = std::snprintf(steps + position, kStepsSize - position,
                                    "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                                    position > 1 ? "," : "", requested, ok, stats.current_scale, same ? 1 : 0,
                                    stats.last_ms, stats.rects_kept);
        // An entry that does not fit leaves position where it was, and the closing bracket below
        // then overwrites its cut-off text, so the list stays valid JSON.
        if (n < 0 || static_cast<size_t>(n) >= kStepsSize - position) break;
        position += static_cast<size_t>(n);
    }
    std::snprintf(steps + position, kStepsSize - position, "]");
    // Puts the starting scale back whatever the steps returned.
    gl_renderer_step_internal_scale_now(restored);
    // The way back counts as well, so mismatches can be one more than the entries with "same":0.
    // Three clean steps and a differing return give 1.
    if (hash_vram() != hash0) ++mismatches;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}",
                          id, static_cast<unsigned long long>(hash0), mismatches, restored, steps);
}

// Without options this only reports; with at least one it changes the session first and then
// reports. A failed change sends the session's reason in place of the report.
void handle_hd_textures(int id, const char *request)
{
    GpuHdTexturesDiag diag;
    gpu_hd_textures_get_diag(&diag);
    const int replacements = json_get_int(request, "replacements", -1);
    const int dump = json_get_int(request, "dump", -1);
    const int reload = json_get_int(request, "reload", 0);
    // An explicit -1 is the same as leaving the field out, and any non-zero reload counts as a
    // request.
    if (replacements != -1 || dump != -1 || reload != 0) {
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1) {
            send_error(id, "replacements and dump must be 0 or 1");
            return;
        }
        // The switches act on the root already configured; this command cannot name a new one.
        if (!diag.root || !diag.root[0]) {
            send_error(id, "no texture pack is configured; enable the mod and click Play");
            return;
        }
        // Starts empty, so a failure that writes no reason still gives a valid string.
        char error[512] = "";
        if (!change_hd_textures(diag.root, replacements, dump, reload, error, sizeof error)) {
            send_escaped_error(id, error);
            return;
        }
    }
    send_hd_report(id);
}

// Sets a post shader when a path is given and reports the shader state either way, so a request
// without a path is a plain query.
void handle_post_shader(int id, const char *request)
{
    static char path[512];
    // The path is handed over before the diagnostics are formatted, so an error reply below does
    // not mean that it was ignored.
    if (json_get_str(request, "path", path, sizeof path)) gl_renderer_set_post_shader(path);
    static char fragment[kShaderFragmentSize];
    if (gl_renderer_post_shader_debug(fragment, kShaderFragmentSize) <= 0) {
        send_error(id, "post shader diagnostics exceed response capacity");
        return;
    }
    // The fragment goes in unquoted after a comma, so it has to be a list of JSON members without
    // surrounding braces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, gl_renderer_post_shader_loaded() ? 1 : 0,
                          fragment);
}

// Missing sizes become -1, below the range named in the error, and the setter's refusal covers
// both that case and the lack of a window.
void handle_window_size(int id, const char *request)
{
    const int width = json_get_int(request, "w", -1);
    const int height = json_get_int(request, "h", -1);
    if (!psx_debug_window_size(width, height)) {
        send_error(id, "need a window and 64<=w,h<=16384");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, width, height);
}

void handle_display_aspect(int id, const char *request)
{
    // Only negative terms are stopped in this handler; zero and ratios that are too narrow are
    // left for the setter to refuse.
    const int num = json_get_int(request, "num", -1);
    const int den = json_get_int(request, "den", -1);
    const int adaptive = json_get_int(request, "adaptive", 0) != 0;
    // Terms not given are refused here, before the setter logs them as a mod's.
    if (num < 0 || den < 0 || !psx_debug_display_aspect(num, den, adaptive)) {
        send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

// Hands the ratio straight to the geometry code, unlike display_aspect, which goes through the
// host and knows an adaptive mode.
void handle_ws_aspect(int id, const char *request)
{
    const int num = json_get_int(request, "num", -1);
    const int den = json_get_int(request, "den", -1);
    // Both terms must be positive, so a missing one, read as -1, is refused and a zero divisor
    // never reaches the setter.
    if (num <= 0 || den <= 0) {
        send_error(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// Negative or missing is refused; the reply shows a positive value as 1, though the setter
// receives the number as given.
void handle_ws_hud_mode(int id, const char *request)
{
    const int tag_rects = json_get_int(request, "tag_rects", -1);
    if (tag_rects < 0) {
        send_error(id, "missing tag_rects (0|1)");
        return;
    }
    gpu_ws_set_nw_hud_tag_rects(tag_rects);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects > 0 ? 1 : 0);
}

void handle_ws_margin(int id, const char *request)
{
    // The default is -2 because -1 is a real request here: it clears the override.
    const int value = json_get_int(request, "value", -2);
    if (value < -1) {
        send_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(value);
    static GpuWsDebugInfo info;
    // Read after the override is set, so the reply pairs the forced value with the margins the
    // renderer now reports.
    gpu_ws_get_debug(&info);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, value, info.x_margin, info.activation_margin, info.active ? 1 : 0);
}

// Reports the counters of one configured aspect-cone site, looked up by its address.
void handle_ws_aspect_cone_site(int id, const char *request)
{
    u32 address = 0;
    // Three outcomes: negative for a malformed number, zero for a missing one, positive when
    // address has been filled in.
    const int given = json_get_u32(request, "address", &address);
    if (given < 0) return debug_server_send_bad_number(id, "address");
    if (!given) {
        send_error(id, "missing address");
        return;
    }
    // Drops the segment bits, so the cached and uncached views of a place find the same site:
    // 0x80012340 and 0xA0012340 both become 0x00012340. The reply puts 0x80000000 back.
    address &= 0x1FFFFFFFu;
    GpuWsAspectConeSiteDebug site;
    if (!gpu_ws_get_aspect_cone_site_debug(address, &site)) {
        send_error(id, "aspect-cone site not configured");
        return;
    }
    const WsAspectConeCounters &c = site.counters;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, site.address | 0x80000000u, static_cast<unsigned long long>(c.calls),
                          static_cast<unsigned long long>(c.identity_43), static_cast<unsigned long long>(c.vanilla_keep),
                          static_cast<unsigned long long>(c.visible_keep), static_cast<unsigned long long>(c.guard_keep),
                          static_cast<unsigned long long>(c.hysteresis_keep),
                          static_cast<unsigned long long>(c.outside_reject),
                          static_cast<unsigned long long>(c.queue_reject));
}

// Two forms: action "on" or "off" switches the recording, and start with end writes that range to
// a file. An action with any other text falls through to the second form.
void handle_ws_census(int id, const char *request)
{
    char action[16];
    if (json_get_str(request, "action", action, sizeof action) &&
        (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        const int on = std::strcmp(action, "on") == 0;
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              static_cast<unsigned long long>(gpu_ws_census_seq()));
        // A switch request ends here, so a range given along with it is not dumped.
        return;
    }
    const int start = json_get_int(request, "start", -1);
    const int end = json_get_int(request, "end", -1);
    if (start < 0 || end < 0) {
        send_error(id, "missing start/end (or action on|off)");
        return;
    }
    static char path[256];
    // Without a name the file goes to the working directory under this default.
    if (!json_get_str(request, "out", path, sizeof path)) std::snprintf(path, sizeof path, "psx_census.csv");
    // A negative count means that the file could not be opened; zero rows is a success.
    const int rows = gpu_ws_census_dump(static_cast<u32>(start), static_cast<u32>(end), path);
    if (rows < 0) {
        send_error(id, "census dump: cannot open file");
        return;
    }
    // A 255-character path made up of backslashes doubles to 510, which still fits with the
    // terminator.
    static char escaped[512];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped,
                          static_cast<unsigned long long>(gpu_ws_census_seq()));
}

// Sends the precision counters with the per-function and per-site tables, and only then applies
// the optional reset and exact switches.
void handle_nclip_stats(int id, const char *request)
{
    u64 hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    static GteNclipStat functions[kNclipEntries];
    static GteNclipStat sites[kNclipEntries];
    const int function_count = gte_nclip_func_stats(functions, kNclipEntries);
    const int site_count = gte_nclip_site_stats(sites, kNclipEntries);
    // Two full tables give 512 * 72 + 256 = 37120 bytes; the 256 hold the header, the brackets and
    // the terminator. A longer header needs a larger allowance.
    const size_t size = static_cast<size_t>(function_count + site_count) * kNclipEntryBytes + 256;
    char *reply = static_cast<char *>(std::malloc(size));
    // Leaves before the switches below, so a failed reply does not clear the counters.
    if (!reply) {
        send_error(id, "alloc failed");
        return;
    }
    size_t position = static_cast<size_t>(
        std::snprintf(reply, size,
                      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                      "\"disagreements\":%llu,\"funcs\":",
                      id, gpu_ws_precise_nclip_enabled() ? 1 : 0, gte_nclip_exact_enabled() ? 1 : 0,
                      static_cast<unsigned long long>(hits), static_cast<unsigned long long>(fallbacks),
                      static_cast<unsigned long long>(disagreements)));
    position = append_nclip_entries(reply, size, position, functions, function_count);
    position += static_cast<size_t>(std::snprintf(reply + position, size - position, ",\"sites\":"));
    position = append_nclip_entries(reply, size, position, sites, site_count);
    std::snprintf(reply + position, size - position, "}");
    debug_server_send_line(reply);
    std::free(reply);
    // Done after sending, so a client can read and clear in one request and still gets the counts
    // from before the reset.
    if (json_get_int(request, "reset", 0) != 0) gte_nclip_stats_reset();
    // Left out or negative keeps the present mode. The "exact" in the reply is the mode before
    // this change.
    const int exact = json_get_int(request, "exact", -1);
    if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
}

} // extern "C"
