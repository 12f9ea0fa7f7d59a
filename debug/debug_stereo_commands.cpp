// The precision-geometry miss ring, and the render passes seen from outside: their picture dumps
// and the stereo eye pairs with the captures written since the stereo dump was armed. The dump
// folders come from clients, so they are made inside the captures folder or refused.
#include <cstdio>
#include <cstdlib>

#include "core/psx_text.h"
#include "debug/debug_server.h"
#include "debug/debug_stereo_commands.h"
#include "geometry/pgxp.h"
#include "gl/gpu_gl_renderer.h"
#include "host/present_shot.h"
#include "mods/mod_api.h"
#include "passes/render_pass.h"

namespace {

using ull = unsigned long long;

constexpr int kMissCountDefault = 256;
// Room for the client's folder text including its terminator, so the longest path that fits is 399
// characters.
constexpr size_t kFolderChars = 400;
constexpr size_t kResolvedMax = 4'096;
// The refusal text in handle_stereo_dump spells this limit out as 1..100, so both must change
// together.
constexpr int kStereoCountMost = 100;
constexpr u32 kCaptureRecordsMost = 100;
// With at most 100 records this leaves about 327 bytes for each. Raising kCaptureRecordsMost needs
// a larger buffer too, or format_captures starts to report an overflow.
constexpr size_t kCapturesBytes = 32'768;

// The text goes between JSON quotes without escaping, so callers must pass plain words with no
// quote or backslash.
void send_error(int id, const char *text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

// A dump folder from a client, made inside the captures folder; answers the refusal itself.
bool confine_folder(int id, const char *folder)
{
    char resolved[kResolvedMax];
    if (present_shot_make_capture_folder(folder, resolved, sizeof resolved)) return true;
    send_error(id, "path outside the captures folder");
    return false;
}

// The captures as a JSON list; false when one does not fit.
bool format_captures(char *out, size_t size)
{
    GlStereoCaptureRecord records[kCaptureRecordsMost];
    u32 n = gl_renderer_stereo_capture_records(records, kCaptureRecordsMost);
    // The clamp keeps the loop inside the array even if the getter reports more captures than it
    // was given room for.
    if (n > kCaptureRecordsMost) n = kCaptureRecordsMost;
    size_t used = 0;
    out[0] = '\0';
    // The first append that does not fit ends the whole job. The caller then drops the buffer and
    // sends an error, so a list cut in the middle never reaches the client.
    if (!psx_append_whole(out, size, &used, "[")) return false;
    for (u32 i = 0; i < n; ++i) {
        const GlStereoCaptureRecord &r = records[i];
        if (!psx_append_whole(out, size, &used,
                    "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
                    "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                    i ? "," : "", static_cast<ull>(r.pair_id), static_cast<ull>(r.guest_cycle), r.width, r.height,
                    r.view_offset[0][0], r.view_offset[0][1], r.view_offset[0][2], r.view_offset[1][0],
                    r.view_offset[1][1], r.view_offset[1][2]))
            return false;
    }
    return psx_append_whole(out, size, &used, "]");
}

} // namespace

void handle_pgxp_miss_ring(int id, const char *request)
{
    void *ring_memory = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_word_miss_ring(&ring_memory, &capacity);
    const auto *ring = static_cast<const PgxpWordMiss *>(ring_memory);
    int count = json_get_int(request, "count", kMissCountDefault);
    if (count < 0) count = 0;
    // Until the ring has filled, only total entries exist; after that the capacity is the limit. A
    // null ring or a zero capacity gives 0, which also keeps the loop below from running and
    // dividing by zero.
    const u64 held = ring ? (total < capacity ? total : capacity) : 0;
    const u64 n = static_cast<u64>(count) < held ? static_cast<u64>(count) : held;
    // 160 bytes are set aside per entry and 256 for the text around them: the default 256 entries
    // take 41,216 bytes. A new field in the entry format has to fit in the same 160.
    const size_t size = n * 160u + 256u;
    char *text = static_cast<char *>(std::malloc(size));
    if (!text) {
        send_error(id, "oom");
        return;
    }
    size_t used = 0;
    psx_append_whole(text, size, &used, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    // Walks the last n sequence numbers, oldest first, and finds each slot by remainder. With
    // total 1000, capacity 256 and n 10, k runs from 990 to 999 and reads slots 222 to 231.
    for (u64 k = total - n; k < total; ++k) {
        const PgxpWordMiss &m = ring[k % capacity];
        psx_append_whole(text, size, &used,
               "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
               "\"live\":%u,\"reason\":\"%s\"}",
               k == total - n ? "" : ",", static_cast<ull>(m.sequence), m.address, static_cast<u32>(m.expected),
               static_cast<u32>(m.shadow_word), m.shadow_flags, m.live, pgxp_word_miss_reason_name(m.reason));
    }
    psx_append_whole(text, size, &used, "]}");
    debug_server_send_line(text);
    std::free(text);
}

void handle_render_pass_dump(int id, const char *request)
{
    char folder[kFolderChars];
    const int count = json_get_int(request, "count", 1);
    // The path is read before the count is looked at, so a request with a count of 0 must carry
    // one as well.
    if (!json_get_str(request, "path", folder, sizeof folder)) {
        send_error(id, "missing path");
        return;
    }
    // A count of 0 or less arms with zero passes and returns before any folder is made. The reply
    // echoes the count as it was asked, so -3 comes back as -3.
    if (count <= 0) {
        gl_renderer_pass_dump_arm("", 0);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
        return;
    }
    // Must come before arming, so that a refused folder never reaches the renderer. On false the
    // error reply has already gone out and a second one must not follow.
    if (!confine_folder(id, folder)) return;
    gl_renderer_pass_dump_arm(folder, static_cast<u32>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_stereo_dump(int id, const char *request)
{
    char folder[kFolderChars];
    const int count = json_get_int(request, "count", 1);
    if (!json_get_str(request, "path", folder, sizeof folder)) {
        send_error(id, "missing path");
        return;
    }
    // Unlike handle_render_pass_dump, a count of 0 is an error here, and there is an upper limit.
    if (count < 1 || count > kStereoCountMost) {
        send_error(id, "count must be 1..100");
        return;
    }
    if (!confine_folder(id, folder)) return;
    gl_renderer_stereo_dump_arm(folder, static_cast<u32>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_stereo_stats(int id, const char *)
{
    char *captures = static_cast<char *>(std::malloc(kCapturesBytes));
    if (!captures) {
        send_error(id, "oom");
        return;
    }
    // The captures are formatted before anything is sent, so an overflow can still be answered
    // with one error in place of the full reply.
    if (!format_captures(captures, kCapturesBytes)) {
        std::free(captures);
        send_error(id, "capture metadata response overflow");
        return;
    }
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GlStereoDiag p{};
    gl_renderer_stereo_diag(&p);
    // The arguments must stay in the order of the format. The captures go in unquoted because they
    // are already a JSON list, null failure texts become empty strings, and the eye hashes travel
    // as quoted hex, since many JSON readers keep numbers as doubles, which are exact only up to
    // 2^53.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
        "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
        "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
        "\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
        "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
        "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
        "\"presents\":%llu},\"captures\":%s}",
        id, static_cast<ull>(s.attempts), static_cast<ull>(s.pairs), static_cast<ull>(s.refused),
        static_cast<ull>(s.failed), static_cast<ull>(s.shed), psx_mod_render_stereo_status(),
        static_cast<ull>(s.last_pair_id), static_cast<ull>(s.last_guest_cycle), static_cast<ull>(s.eye_cycles[0]),
        static_cast<ull>(s.eye_cycles[1]), static_cast<ull>(s.eye_hashes[0]), static_cast<ull>(s.eye_hashes[1]),
        s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2],
        s.last_eye, s.last_failure ? s.last_failure : "", static_cast<ull>(s.last_failed_attempt), s.last_failed_eye,
        s.last_failed_reason ? s.last_failed_reason : "", static_cast<ull>(s.retained_pair_id),
        static_cast<int>(s.shedding), static_cast<ull>(s.shed_streak), s.shed_streak_ms,
        static_cast<ull>(s.shed_streak_max), static_cast<ull>(s.stale_frames), static_cast<ull>(s.budget_resets),
        s.budget_ms, s.budget_source, static_cast<ull>(s.checkpoint_saves), static_cast<ull>(s.checkpoint_reuses),
        static_cast<ull>(s.checkpoint_ram_bytes), static_cast<ull>(s.last_pair_age_ms), s.last_pair_ms,
        s.avg_pair_ms, p.valid, static_cast<ull>(p.pair_id), static_cast<ull>(p.guest_cycle), p.width, p.height,
        p.staged_mask, p.mode, static_cast<ull>(p.presents), captures);
    // Freed only after the send, because the reply is built from this text.
    std::free(captures);
}
