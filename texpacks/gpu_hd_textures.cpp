// The HD-texture session: opens a pack folder, decides which pack kind it holds, owns the packs,
// switches replacements and dumping, and keeps the figures the diagnostics show. Runs on the
// emulation thread; the render thread is taken (through the renderer calls) before the session
// changes, and never while packs load or preload, which can take seconds.
#include "texpacks/gpu_hd_textures.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/psx_clock.h"
#include "gl/gl_rth.h"
#include "gl/gpu_gl_renderer.h"
#include "texpacks/gpu_hd_textures_session.h"

namespace {

// One cap for both packs of a session together, not for each.
constexpr u64 kPreloadCapBytes = 512ull * 1024 * 1024;
constexpr u32 kPreloadWorkers = 4;
constexpr size_t kPackMessageBytes = 256;
// Images that failed to preload named one a line, up to a screenful; the rest are only counted.
constexpr u64 kNamedFailures = 16;

std::unique_ptr<Session> s_session;
// Borrowed from the caller and kept outside the session, so it survives a reload or shutdown.
u16 *s_native_vram = nullptr;
// Goes up whenever a session is installed and at each shutdown, even one with no session.
// Switching dumping on or off leaves it alone.
u64 s_generation = 0;
bool s_dumps_suppressed = false;

// Does nothing for a null or zero-sized buffer; a longer text is cut to fit and still terminated.
void write_text(char *out, size_t size, const char *text)
{
    if (out && size > 0) std::snprintf(out, size, "%s", text);
}

// True for a folder as well as for a file.
bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path that ends with a separator has an empty last component.
std::string last_component(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/packs/game" gives "/packs", "/game" gives "/" and a bare "game" gives ".".
std::string parent_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool ends_with(const std::string &text, const char *suffix)
{
    // The length is compared first, because size() - n would wrap around for a text shorter than
    // the suffix.
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Any one of three signs is enough: Hashes.ini in the folder, Hashes.ini beside it, or the folder
// name's ending.
bool looks_hash_keyed(const std::string &root)
{
    return file_exists(root + "/Hashes.ini") || file_exists(parent_of(root) + "/Hashes.ini") ||
           ends_with(last_component(root), "-texture-replacements");
}

// Only the two leaf folders, and only inside a folder that exists: the root may come from a mod
// or a debug client, so no folder tree is built anywhere else. A read-only pack still serves its
// replacements, so a folder that cannot be made is left out.
void prepare_duck_layout(const std::string &root)
{
    // When the root is itself the replacements folder, the layout belongs one level up:
    // "/p/replacements" gets its dumps in "/p/dumps".
    const std::string base = last_component(root) == "replacements" ? parent_of(root) : root;
    if (!is_directory(base)) return;
    ::mkdir((base + "/replacements").c_str(), 0755);
    ::mkdir((base + "/dumps").c_str(), 0755);
}

// A root that looks hash-keyed must open as such, or the whole call fails with that error. For
// other roots the hash pack is only tried. The duck pack is opened in both cases, so a session
// that passes here has one, while hash_pack may be null.
bool open_packs(Session &session, char *err, size_t err_size)
{
    const std::string &root = session.root;
    if (looks_hash_keyed(root)) {
        if (!hd_texture_pack_create(root.c_str(), &session.hash_pack, err, err_size)) return false;
    } else {
        // A failed try is normal here, so its message goes to a scratch buffer and not to the
        // caller's err.
        char dropped[kPackMessageBytes];
        if (!hd_texture_pack_create(root.c_str(), &session.hash_pack, dropped, sizeof dropped))
            session.hash_pack = nullptr;
    }
    // Folders are made only when no hash pack was found, and before the duck pack opens the root.
    if (!session.hash_pack) prepare_duck_layout(root);
    return duck_texture_pack_create(root.c_str(), &session.duck_pack, err, err_size) != 0;
}

void add_stats(TexturePreloadStats &sum, const TexturePreloadStats &part)
{
    sum.total += part.total;
    sum.loaded += part.loaded;
    sum.over_cap += part.over_cap;
    sum.failed += part.failed;
    sum.worker_errors += part.worker_errors;
    sum.bytes += part.bytes;
}

// Every image the preloads could not load, each with its reason.
void report_failures(const Session &session)
{
    u64 named = 0;
    u64 unnamed = 0;
    // Both packs share the two counters. With 20 failures, 16 are named and the last line says 4
    // more.
    const auto report = [&](const char *failure) {
        if (named < kNamedFailures) {
            std::fprintf(stderr, "quillfern: texture pack: cannot load %s\n", failure);
            ++named;
        } else {
            ++unnamed;
        }
    };
    for (u64 i = 0; const char *failure = duck_texture_pack_preload_failure(session.duck_pack, i); ++i) report(failure);
    for (u64 i = 0; const char *failure = hd_texture_pack_preload_failure(session.hash_pack, i); ++i) report(failure);
    if (unnamed > 0)
        std::fprintf(stderr, "quillfern: texture pack: %llu more images could not be loaded\n",
                     static_cast<unsigned long long>(unnamed));
}

// Preloads the duck pack first and gives the hash pack what is left of the cap. Failures here are
// only reported, so the session is still used.
void preload(Session &session)
{
    const u64 start_ms = psx_monotonic_ms();
    TexturePreloadStats duck_stats = {};
    TexturePreloadStats hash_stats = {};
    const int duck_result = duck_texture_pack_preload(session.duck_pack, kPreloadCapBytes, kPreloadWorkers, &duck_stats);
    // Stays 1, the value for a complete preload, when there is no hash pack, so that its absence
    // does not make the result partial.
    int hash_result = 1;
    if (session.hash_pack) {
        // After 200 MiB of duck images the hash pack may use 312 MiB. The comparison keeps the
        // unsigned subtraction from wrapping when the cap is reached or passed.
        const u64 cap = duck_stats.bytes >= kPreloadCapBytes ? 0 : kPreloadCapBytes - duck_stats.bytes;
        hash_result = hd_texture_pack_preload(session.hash_pack, cap, kPreloadWorkers, &hash_stats);
    }
    const u64 elapsed_ms = psx_monotonic_ms() - start_ms;
    TexturePreloadStats sum = {};
    add_stats(sum, duck_stats);
    add_stats(sum, hash_stats);
    const bool error = duck_result < 0 || hash_result < 0;
    report_failures(session);
    // A pack with no images to preload prints no summary, unless a preload returned an error.
    if (sum.total <= 0 && !error) return;
    // A negative result from either pack is an error, 1 from both is complete, and anything else
    // is partial.
    const char *suffix = error ? " (preload error)" : duck_result == 1 && hash_result == 1 ? " (complete)" : " (partial)";
    std::printf("quillfern: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload "
                "cap, %d failed (%d worker errors); the rest decode on demand\n",
                sum.loaded, sum.total, static_cast<double>(sum.bytes) / 1048576.0,
                static_cast<long long>(elapsed_ms), suffix,
                sum.over_cap, static_cast<unsigned>(kPreloadCapBytes >> 20), sum.failed, sum.worker_errors);
    std::fflush(stdout);
}

// The upload tracking of the old session's packs, carried into the new one loaded from the same
// folder, so that a reload does not forget what the game already uploaded.
bool carry_tracking(Session &next, const Session &old, char *err, size_t err_size)
{
    if (!duck_texture_pack_copy_tracking(next.duck_pack, old.duck_pack)) {
        write_text(err, err_size, "Could not preserve texture-upload tracking during reload.");
        return false;
    }
    // Without a hash pack on both sides there is no more state to move, and restage_rects is not
    // copied either.
    if (!next.hash_pack || !old.hash_pack) return true;
    u8 *blob = nullptr;
    size_t length = 0;
    if (!hd_texture_pack_tracking_state_save(old.hash_pack, &blob, &length)) {
        write_text(err, err_size, "Could not save Beetle texture-upload tracking during reload.");
        return false;
    }
    const int loaded = hd_texture_pack_tracking_state_load(next.hash_pack, blob, length);
    // Freed before the result is looked at, so both outcomes release the buffer.
    std::free(blob);
    if (!loaded) {
        write_text(err, err_size, "Could not restore Beetle texture-upload tracking during reload.");
        return false;
    }
    next.restage_rects = old.restage_rects;
    return true;
}

// The old session's pending dumps are written before it goes; when they cannot be, it stays.
bool hand_over(Session &next, Session &old, char *err, size_t err_size)
{
    // Cleared before the old session is touched, so it is empty even when the flush below fails
    // and the old session stays.
    gl_renderer_clear_hd_texture_cache();
    char flush_error[kPackMessageBytes] = {};
    if (duck_texture_pack_flush_dumps(old.duck_pack, flush_error, sizeof flush_error) < 0) {
        // Also kept on the old session, which lives on, so that the diagnostics show why the
        // change was refused.
        old.last_error = flush_error;
        write_text(err, err_size, flush_error);
        return false;
    }
    // Tracking moves only from a session that was replacing or dumping, and only for the same
    // root. The paths are compared as text, so "/p" and "/p/" count as different folders.
    if ((old.replacements || old.dump) && old.root == next.root) return carry_tracking(next, old, err, err_size);
    return true;
}

void report_loaded(const Session &session)
{
    DuckTexturePackInfo duck = {};
    duck_texture_pack_get_info(session.duck_pack, &duck);
    size_t replacements = duck.entries, ambiguous = duck.ambiguous;
    if (session.hash_pack) {
        HdTexturePackInfo hash = {};
        hd_texture_pack_get_info(session.hash_pack, &hash);
        // The hash pack's figures take the place of the duck pack's and are not added to them; the
        // ignored count still comes from the duck pack.
        replacements = hash.usable_keys;
        ambiguous = hash.ambiguous_keys;
    }
    std::printf("quillfern: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", session.root.c_str(),
                replacements, ambiguous, static_cast<size_t>(duck.notes));
    std::fflush(stdout);
    if (duck.message && duck.message[0]) std::fprintf(stderr, "quillfern: texture pack: %s\n", duck.message);
}

// Dumps go to a folder that must be there before the first one is due: when it cannot be made, the
// player hears why at once rather than after the first texture is seen.
void start_dumping(Session &session)
{
    char failure[kPackMessageBytes] = {};
    if (duck_texture_pack_prepare_dumps(session.duck_pack, failure, sizeof failure) < 0)
        hd_session_stop_dumping(session, failure);
}

// Joins the pack's message and the session's last error as "message; error", with no separator
// when the message is empty.
std::string diagnostic_text(Session &session, const char *message)
{
    std::string text = message ? message : "";
    if (!session.last_error.empty()) text += (text.empty() ? "" : "; ") + session.last_error;
    return text;
}

} // namespace

// The session owns both packs, so replacing or resetting s_session is what destroys them.
Session::~Session()
{
    hd_texture_pack_destroy(hash_pack);
    duck_texture_pack_destroy(duck_pack);
}

Session *hd_session(void) { return s_session.get(); }

// Leaves dump itself set: dump_failed is a separate mark, so the diagnostics report dumping as off
// while gpu_hd_textures_dump_enabled still returns 1.
void hd_session_stop_dumping(Session &session, const std::string &reason)
{
    session.dump_failed = true;
    session.last_error = reason;
    std::fprintf(stderr, "quillfern: texture pack: %s\n", reason.c_str());
}
u16 *hd_session_vram(void) { return s_native_vram; }
u64 hd_session_generation(void) { return s_generation; }
bool hd_session_dumps_suppressed(void) { return s_dumps_suppressed; }

extern "C" {

// Builds the new session completely beside the old one and swaps only at the end, so a failure at
// any step returns 0 with the old session still installed. An empty root with both switches off
// means shutdown.
int gpu_hd_textures_configure(const char *root, int replacements, int dump, char *err, int err_size)
{
    // A null buffer or a size of zero or less becomes 0, which turns the later message writes into
    // no-ops.
    const size_t err_bytes = err && err_size > 0 ? static_cast<size_t>(err_size) : 0;
    write_text(err, err_bytes, "");
    if (!root || !root[0]) {
        if (replacements || dump) {
            write_text(err, err_bytes, "Select an external texture-pack directory.");
            return 0;
        }
        gpu_hd_textures_shutdown();
        return 1;
    }
    auto next = std::make_unique<Session>();
    next->root = root;
    next->replacements = replacements != 0;
    next->dump = dump != 0;
    if (!open_packs(*next, err, err_bytes)) return 0;
    // A dump folder that cannot be made stops only the dumping; the configuration still goes on.
    if (next->dump) start_dumping(*next);
    // Can take seconds, so it runs before hand_over makes the first renderer call.
    if (next->replacements) preload(*next);
    if (s_session && !hand_over(*next, *s_session, err, err_bytes)) return 0;
    // Mode 1 serves replacing and dumping alike; 0 is used when both are off.
    gl_renderer_set_hd_texture_mode(next->replacements ? 1 : next->dump ? 1 : 0);
    gl_renderer_clear_hd_texture_cache();
    // Destroys the old session, which is why its dumps were flushed and the renderer's cache
    // cleared first.
    s_session = std::move(next);
    ++s_generation;
    report_loaded(*s_session);
    return 1;
}

// Configures again with the same root and switches, so hand_over sees equal roots and carries the
// upload tracking over when either switch is on.
int gpu_hd_textures_reload(char *err, int err_size)
{
    if (!s_session) {
        write_text(err, err && err_size > 0 ? static_cast<size_t>(err_size) : 0, "No texture-pack session is active.");
        return 0;
    }
    // A copy, so the pointer passed on does not belong to the session that configure destroys.
    const std::string root = s_session->root;
    return gpu_hd_textures_configure(root.c_str(), s_session->replacements, s_session->dump, err, err_size);
}

void gpu_hd_textures_shutdown(void)
{
    // The renderer is switched off and its cache emptied before the packs are destroyed.
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_clear_hd_texture_cache();
    s_session.reset();
    ++s_generation;
}

void gpu_hd_textures_set_dump_enabled(int enabled)
{
    const bool on = enabled != 0;
    if (!s_session || s_session->dump == on) return;
    // Takes the render thread before any session field changes.
    gl_renderer_render_thread_sync("hd_set_dump");
    Session &session = *s_session;
    int mode = 1;
    if (on) {
        // With replacements on, the session was already active and keeps its tracking; otherwise
        // tracking starts afresh.
        if (!session.replacements) hd_session_reset_tracking(session);
    } else {
        char flush_error[kPackMessageBytes] = {};
        // When pending dumps cannot be written the switch is refused: dump stays on, marked as
        // failed, and the renderer mode is unchanged.
        if (duck_texture_pack_flush_dumps(session.duck_pack, flush_error, sizeof flush_error) < 0) {
            hd_session_stop_dumping(session, flush_error);
            return;
        }
        mode = session.replacements ? 1 : 0;
    }
    gl_renderer_set_hd_texture_mode(mode);
    session.dump = on;
    // Reset before start_dumping, which may set it again.
    session.dump_failed = false;
    if (on) start_dumping(session);
}

int gpu_hd_textures_replacements_enabled(void) { return s_session && s_session->replacements ? 1 : 0; }
int gpu_hd_textures_dump_enabled(void) { return s_session && s_session->dump ? 1 : 0; }
int gpu_hd_textures_active(void) { return s_session && (s_session->replacements || s_session->dump) ? 1 : 0; }
// Kept outside the session, so it holds across a reload and may be set with no session active.
void gpu_hd_textures_suppress_dumps(int suppressed) { s_dumps_suppressed = suppressed != 0; }

void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out)
{
    if (!out) return;
    *out = GpuHdTexturesDiag{};
    // Empty strings and not null, so a caller can print both fields even without a session.
    out->root = "";
    out->diagnostic = "";
    if (!s_session) return;
    gl_renderer_render_thread_sync("hd_diag");
    Session &session = *s_session;
    DuckTexturePackInfo duck = {};
    duck_texture_pack_get_info(session.duck_pack, &duck);
    // Points into the session, so it is good only until the session is replaced or shut down.
    out->root = session.root.c_str();
    out->replacements = session.replacements ? 1 : 0;
    out->active = session.replacements ? 1 : session.dump ? 1 : 0;
    out->dump = session.dump && !session.dump_failed ? 1 : 0;
    // 1 stands for a session with a hash pack, 2 for one with the duck pack alone.
    out->format = session.hash_pack ? 1 : 2;
    out->draw_queries = session.draw_queries;
    out->matched_draws = session.matched_draws;
    out->ready_draws = session.ready_draws;
    out->applied_draws = session.applied_draws;
    out->dumped_textures = duck.dumped_textures;
    out->replacement_count = duck.entries;
    if (session.hash_pack) {
        HdTexturePackInfo hash = {};
        hd_texture_pack_get_info(session.hash_pack, &hash);
        out->replacement_count = hash.usable_keys;
    }
    out->pending_dump_sources = duck.pending_dump_sources;
    out->composition_hits = session.composition_hits;
    out->composition_builds = session.composition_builds;
    out->composition_pixels = session.composition_pixels;
    out->gl_uploads = session.gl_uploads;
    out->gl_evictions = session.gl_evictions;
    out->decoded_images = duck.decoded_images;
    out->decode_evictions = duck.decode_evictions;
    out->decoded_bytes = duck.decoded_bytes;
    std::string text = diagnostic_text(session, duck.message);
    // A changed text is appended and not written over the last one, which an earlier caller may
    // still point to. An unchanged text is reused, so repeated polling does not grow the list.
    if (session.diagnostics.empty() || session.diagnostics.back() != text) session.diagnostics.push_back(std::move(text));
    out->diagnostic = session.diagnostics.back().c_str();
}

void gpu_hd_textures_note_applied(void)
{
    if (s_session) ++s_session->applied_draws;
}

// Nonzero counts an eviction, zero an upload.
void gpu_hd_textures_note_gl_cache(int evicted)
{
    if (!s_session) return;
    if (evicted)
        ++s_session->gl_evictions;
    else
        ++s_session->gl_uploads;
}

// Changes the pointer only and keeps the upload tracking, unlike gpu_hd_textures_set_vram.
void gpu_hd_textures_bind_vram(u16 *vram) { s_native_vram = vram; }

void gpu_hd_textures_set_vram(u16 *vram)
{
    s_native_vram = vram;
    // What was tracked describes the previous VRAM, so it is reset along with the pointer.
    if (s_session) hd_session_reset_tracking(*s_session);
}

int gpu_hd_textures_debug_uploads_at(u32 x, u32 y, char *out, size_t size)
{
    // Emptied first, so the caller has a valid string even when no session is active.
    if (out && size > 0) out[0] = '\0';
    if (!s_session) return 0;
    return hd_texture_pack_debug_uploads_at(s_session->hash_pack, x, y, out, size);
}

} // extern "C"
