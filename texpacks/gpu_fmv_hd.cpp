/*
 * Matches each presented movie picture against the loaded movies and hands back the
 * high-resolution frame due at that guest time. A lookup stores the timeline, tracks around the
 * current source frame, falls back to a search over everything, then asks the ring for the frame
 * the elapsed cycles call for. All state lives in one heap module that the first lookup creates
 * and shutdown deletes; the other entry points work without creating it. The folder and
 * environment are read only at that creation, so the base path hook has to be installed before it.
 */
#include "texpacks/gpu_fmv_hd.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "texpacks/gpu_fmv_hd_index.h"
#include "texpacks/gpu_fmv_hd_ring.h"
#include "texpacks/gpu_fmv_hd_search.h"

namespace {

using namespace fmv_hd;

constexpr double kCyclesPerSecond = 33868800.0;
// A search accepts a movie's best distance up to these: while a movie plays the next frames are
// expected, so tracking accepts more than a search over everything.
constexpr std::uint32_t kTrackingThreshold = 14;
// A best distance of 12 is therefore kept while tracking but refused by a full search.
constexpr std::uint32_t kFullThreshold = 9;
// Tracking compares the current source frame's neighbourhood only.
constexpr std::int32_t kTrackBack = 3;
// From source frame 100 the window is 97 to 116, cut to the movie's first and last frame.
constexpr std::int32_t kTrackAhead = 16;
constexpr int kMaxPictureSide = 16384;

// movie stays -1 when nothing was accepted; callers test that, not the distance.
struct Match {
    std::int32_t movie = -1;
    std::int32_t frame = -1;
    std::uint32_t distance = kNoDistance;
};

// Everything first use sets up and shutdown throws away. Kept on the heap: the decoders must be
// joined before the ring they wait on goes, which only shutdown does.
struct Module {
    // Decided once by initialise; a module left disabled stays so until shutdown discards it.
    bool enabled = false;
    std::vector<Movie> movies;
    Ring ring;
    // Owns the pixels that the caller's FmvHdFrame points into.
    ShownCopy shown;
    std::int32_t cur_movie = -1;
    std::int32_t cur_frame = -1; // source frame
    // Guest cycle at which the current source frame was first matched or last decoded again;
    // sub-frame timing counts from here.
    std::uint64_t start_cycle = 0;
    // False until the first lookup, so that one is not compared with the all-zero timeline.
    bool have_timeline = false;
    FmvTimeline timeline{};
    std::uint64_t queries = 0;
    std::uint64_t hd_frames = 0;
    std::uint64_t misses = 0;
    int last_width = 0;
    int last_height = 0;
    // Best of the latest search even when the threshold refused it; read only by the diagnostics.
    std::uint32_t last_best_distance = kNoDistance;
    std::int32_t last_best_frame = -1;
};

Module *s_module = nullptr;
GpuFmvHdBasePathFn s_base_path_hook = nullptr;

// The running program's folder with a trailing "/", as SDL's base path gives it; empty when unknown.
std::string program_folder()
{
    // An installed hook has the final word: a null answer gives an empty folder, with no fallback
    // to the kernel.
    if (s_base_path_hook) {
        char *base = s_base_path_hook();
        std::string folder = base ? base : "";
        std::free(base);
        return folder;
    }
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminator, so the string is built from the returned length.
    if (length <= 0) return {};
    const std::string program(path, static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// False when the feature stays off: PSX_FMV_HD_DIR "0", or a root path too long.
bool fmv_root(std::string &root)
{
    const char *dir = std::getenv("PSX_FMV_HD_DIR");
    if (dir && dir[0]) {
        if (std::strcmp(dir, "0") == 0) return false;
        root = dir;
    } else {
        // With an unknown program folder this is the relative path "fmv_hd", resolved from the
        // working directory. An empty PSX_FMV_HD_DIR counts as unset.
        root = program_folder() + "fmv_hd";
    }
    return root.size() < kMaxPathBytes;
}

bool legacy_indexes_allowed()
{
    const char *legacy = std::getenv("PSX_FMV_HD_LEGACY");
    return legacy && std::strcmp(legacy, "1") == 0;
}

// Each early return leaves enabled false, which turns later lookups into a quick 0.
void initialise(Module &m)
{
    std::string root;
    if (!fmv_root(root)) return;
    try {
        m.movies = load_movies(root, legacy_indexes_allowed());
    } catch (const std::bad_alloc &) {
        m.movies.clear();
    }
    if (m.movies.empty()) return;
    m.enabled = ring_start(m.ring, m.movies);
    // Swapping with an empty vector gives the index memory back; clear would keep the vector's
    // capacity.
    if (!m.enabled) std::vector<Movie>().swap(m.movies);
}

// The module, set up on first use; null only when even that could not be allocated.
Module *module()
{
    // The pointer is kept even when initialise left the module disabled, so the folder is not read
    // again on every lookup.
    if (!s_module) {
        s_module = new (std::nothrow) Module;
        if (s_module) initialise(*s_module);
    }
    return s_module;
}

// Keeps the stored timeline, the counters and each movie's learned dy; only the position is lost,
// which makes find_match search everything.
void forget_tracking(Module &m)
{
    m.cur_movie = -1;
    m.cur_frame = -1;
    m.shown.movie = -1;
    m.shown.frame = -1;
    m.start_cycle = 0;
}

// Stores the timeline; a discontinuity forgets the tracking. True when the MDEC decoded another
// frame since the last lookup (and on the first lookup).
bool follow_timeline(Module &m, const FmvTimeline &t)
{
    bool decode_changed = true;
    if (m.have_timeline) {
        const FmvTimeline &last = m.timeline;
        // Equal counters still continue, since one picture can be looked up twice; a counter that
        // goes back or a changed epoch or stream does not.
        const bool continues = t.epoch == last.epoch && t.stream_generation == last.stream_generation &&
                               t.guest_cycle >= last.guest_cycle && t.frame_count >= last.frame_count;
        if (!continues) forget_tracking(m);
        decode_changed = t.decode_serial != last.decode_serial;
    }
    m.timeline = t;
    m.have_timeline = true;
    ++m.queries;
    return decode_changed;
}

// Relies on the index checks: frame_count is at least 1 and at most 2147483615, so neither the
// subtraction nor adding kTrackAhead can overflow.
SearchScope tracking_scope(const Module &m, const Movie &movie, const FmvTimeline &t)
{
    const std::int32_t last_frame = static_cast<std::int32_t>(movie.header.frame_count - 1);
    return SearchScope{std::max(m.cur_frame - kTrackBack, 0), std::min(m.cur_frame + kTrackAhead, last_frame), 1,
                       t.stream_lba, t.delivered_lba};
}

SearchScope full_scope(const Movie &movie, const FmvTimeline &t)
{
    return SearchScope{0, static_cast<std::int32_t>(movie.header.frame_count - 1), kSearchOffsets, t.stream_lba,
                       t.delivered_lba};
}

// The smallest accepted distance wins, the earlier movie on a tie; every accepted movie keeps the
// offset that gave its best.
Match search(Module &m, const Picture &picture, const FmvTimeline &t, bool tracking)
{
    Match best;
    m.last_best_distance = kNoDistance;
    m.last_best_frame = -1;
    const std::uint32_t threshold = tracking ? kTrackingThreshold : kFullThreshold;
    for (std::size_t i = 0; i < m.movies.size(); ++i) {
        if (tracking && static_cast<std::int32_t>(i) != m.cur_movie) continue;
        Movie &movie = m.movies[i];
        const MovieBest found =
            search_movie(picture, movie, tracking ? tracking_scope(m, movie, t) : full_scope(movie, t));
        // Recorded before the threshold test, so the diagnostics also show near misses.
        if (found.distance < m.last_best_distance) {
            m.last_best_distance = found.distance;
            m.last_best_frame = found.frame;
        }
        // dy is written only when a movie beats the best so far. In a full search with distances
        // 8, 5 and 7, the first two movies take their new dy, the third keeps its old one, and the
        // second wins.
        if (found.distance > threshold || found.distance >= best.distance) continue;
        best = Match{static_cast<std::int32_t>(i), found.frame, found.distance};
        movie.dy = found.dy;
    }
    return best;
}

// A tracking miss costs a second search in the same lookup, so a jump within the movie or to
// another one can be picked up at once, under the stricter threshold.
Match find_match(Module &m, const Picture &picture, const FmvTimeline &t)
{
    if (m.cur_movie >= 0 && m.cur_frame >= 0) {
        const Match tracked = search(m, picture, t, true);
        if (tracked.movie >= 0) return tracked;
    }
    return search(m, picture, t, false);
}

// The high-resolution frame for the time elapsed since the source frame started, in the index's
// left-to-right double arithmetic.
std::int64_t wanted_hd_frame(const IndexHeader &h, std::int32_t source_frame, std::uint64_t elapsed)
{
    // Source frame 10 with 4 high-resolution frames each starts at frame 40.
    const std::int64_t first = std::int64_t(source_frame) * h.hd_per_frame;
    if (h.hd_per_frame < 2 || h.rate_num == 0) return first;
    const double rate_den = h.rate_den ? h.rate_den : 1;
    // With 4 per frame at 15 source frames per second, 846720 cycles are 0.025 s, so e is 1.5 and
    // source frame 10 gives frame 41.
    const double e = static_cast<double>(elapsed) / kCyclesPerSecond * h.rate_num / rate_den * h.hd_per_frame;
    // A source frame held longer than its duration stays on its last high-resolution frame, 43 in
    // that case, and never runs into the next one. Testing before the cast also keeps huge values
    // out of the conversion.
    if (e >= h.hd_per_frame) return first + h.hd_per_frame - 1;
    if (e <= 0) return first;
    return first + static_cast<std::int64_t>(e);
}

bool picture_usable(const u32 *pixels, int width, int height, const FmvHdFrame *out)
{
    return pixels && out && width >= 1 && width <= kMaxPictureSide && height >= 1 && height <= kMaxPictureSide;
}

int serve(Module &m, const Match &match, const FmvTimeline &t, FmvHdFrame *out)
{
    const IndexHeader &h = m.movies[match.movie].header;
    // The values are unsigned, so a start later than now must give 0 instead of wrapping.
    const std::uint64_t elapsed = t.guest_cycle > m.start_cycle ? t.guest_cycle - m.start_cycle : 0;
    const std::int64_t wanted = wanted_hd_frame(h, match.frame, elapsed);
    const std::int64_t total = std::int64_t(h.frame_count) * h.hd_per_frame;
    // A frame the ring cannot serve is not a miss: tracking and start_cycle stay, so the next
    // lookup carries on from the same place.
    if (!ring_serve(m.ring, match.movie, wanted, total, h.hd_per_frame, m.shown)) return 0;
    out->pixels = m.shown.pixels.data();
    out->width = m.shown.width;
    out->height = m.shown.height;
    out->serial = m.shown.serial;
    ++m.hd_frames;
    return 1;
}

} // namespace

extern "C" {

int gpu_fmv_hd_lookup(const u32 *pixels, int width, int height, int content_width, FmvHdFrame *out,
                      FmvTimeline timeline)
{
    Module *m = module();
    // Refused calls are not counted as queries and leave the timeline untouched.
    if (!m || !m->enabled || !picture_usable(pixels, width, height, out)) return 0;
    if (content_width < 1 || content_width > width) content_width = width;
    // Has to run before find_match, which would otherwise track from a position the discontinuity
    // made stale.
    const bool decode_changed = follow_timeline(*m, timeline);
    m->last_width = width;
    m->last_height = height;
    const Match match = find_match(*m, Picture{pixels, width, height, content_width}, timeline);
    if (match.movie < 0) {
        ++m->misses;
        forget_tracking(*m);
        return 0;
    }
    // A new decode restarts the clock even if it matches the same source frame. Without one,
    // repeated lookups keep start_cycle, so elapsed grows and later high-resolution frames come
    // up.
    if (match.movie != m->cur_movie || match.frame != m->cur_frame || decode_changed) {
        m->cur_movie = match.movie;
        m->cur_frame = match.frame;
        m->shown.movie = -1;
        m->shown.frame = -1;
        m->start_cycle = timeline.guest_cycle;
    }
    return serve(*m, match, timeline, out);
}

void gpu_fmv_hd_reset_tracking(void)
{
    if (s_module) forget_tracking(*s_module);
}

// The ring is stopped before the delete because its decoders use the module's memory. Pixels
// handed out earlier become invalid, and the counters start again from zero.
void gpu_fmv_hd_shutdown(void)
{
    if (!s_module) return;
    if (s_module->enabled) ring_stop(s_module->ring);
    delete s_module;
    s_module = nullptr;
}

void gpu_fmv_hd_stats(u64 *hd_frames, u64 *queries, u64 *misses)
{
    const Module *m = s_module;
    if (hd_frames) *hd_frames = m ? m->hd_frames : 0;
    if (queries) *queries = m ? m->queries : 0;
    if (misses) *misses = m ? m->misses : 0;
}

void gpu_fmv_hd_debug_json(char *buf, int size)
{
    // snprintf cuts the text to size, so a short buffer ends in incomplete JSON.
    if (!buf || size <= 0) return;
    static const Module kIdle;
    const Module &m = s_module ? *s_module : kIdle;
    // Guards the index into movies that dy needs; without a current movie dy prints as 0.
    const bool current = m.cur_movie >= 0 && m.cur_movie < static_cast<std::int32_t>(m.movies.size());
    const FmvTimeline &t = m.timeline;
    std::snprintf(buf, static_cast<std::size_t>(size),
                  "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
                  "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
                  "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,"
                  "\"delivered_lba\":%d,\"decode_serial\":%u",
                  s_module ? 1 : 0, m.enabled ? 1 : 0, static_cast<int>(m.movies.size()),
                  static_cast<unsigned long long>(m.queries), static_cast<unsigned long long>(m.hd_frames),
                  static_cast<unsigned long long>(m.misses), m.last_width, m.last_height, m.last_best_distance,
                  m.last_best_frame, m.cur_frame, current ? m.movies[m.cur_movie].dy : 0,
                  static_cast<unsigned long long>(t.guest_cycle), static_cast<unsigned long long>(t.epoch),
                  static_cast<unsigned long long>(t.stream_generation), t.stream_lba, t.delivered_lba,
                  t.decode_serial);
}

void gpu_fmv_hd_set_base_path_hook(GpuFmvHdBasePathFn hook) { s_base_path_hook = hook; }

} // extern "C"
