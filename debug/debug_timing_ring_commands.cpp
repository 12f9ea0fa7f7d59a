// Timing and presentation ring reads. Entries are fetched by absolute sequence through each
// ring's getter, which refuses one the ring no longer holds (or that a writer holds); those are
// left out. Each reply is one piece built in a buffer sized from the count asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "debug/debug_server.h"
#include "debug/debug_timing_ring_commands.h"
#include "debug/debug_trace_text.h"
#include "debug/trace_reply.h"
#include "debug/frame_trace.h"
#include "debug/host_span_ring.h"
#include "host/present_ring.h"

namespace {

using namespace trace_reply;

// Equals 4,096 events, the list limit, at 80 bytes each plus 256 for the text around them.
constexpr size_t kTimelineBytes = 327'936;
// 129 bytes short of the buffer, to leave room for an event begun at the limit and the closing
// text.
constexpr size_t kTimelineStop = 327'807;
constexpr int kTimelineListMax = 4'096;
// Subtracted from the last frame, and both ends count, so the default window covers eight frames.
constexpr int kTimelineSpanFrames = 7;
constexpr u32 kProfileBins = 4'096;
constexpr int kProfileTopMax = 400;

using ReplyText = PsxDebugText;


// "from" when it is 0 or more and still held, else the oldest held.
u64 start_of(int from, u64 oldest) { return from >= 0 && static_cast<u64>(from) >= oldest ? static_cast<u64>(from) : oldest; }

const char *present_path(u8 kind)
{
    // Indexed by the record's kind, so the order has to follow the kind values. A kind past the
    // end reads as "?".
    static const char *const kNames[] = {"blank", "native43", "wide", "canonical"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}


// Kept samples counted per address in order of first appearance; addresses beyond the table's
// size count as unbinned.
struct ProfileBins {
    // This array and counts hold kProfileBins elements each and run in parallel.
    // handle_host_profile allocates both and has to free both.
    u64 *addresses;
    u64 *counts;
    // Only slots below this number have been written; the arrays come from malloc and the rest is
    // uninitialised.
    u32 used;
    u64 unbinned;
};

void profile_count(ProfileBins &bins, u64 address)
{
    for (u32 i = 0; i < bins.used; ++i)
        if (bins.addresses[i] == address) {
            ++bins.counts[i];
            return;
        }
    // Comes after the search, so a full table still counts addresses it already knows and only new
    // ones go to unbinned.
    if (bins.used == kProfileBins) {
        ++bins.unbinned;
        return;
    }
    bins.addresses[bins.used] = address;
    bins.counts[bins.used++] = 1;
}

bool profile_keeps(const HostProfileSample &s, int frames, int frame_lo, int frame_hi, int pass)
{
    // Signed 64-bit arithmetic keeps the limit from wrapping early in a run: at frame 10 with
    // frames 60 it is -50 and keeps everything. At frame 1000 it is 940, and that frame is still
    // kept.
    if (frames > 0 && static_cast<s64>(s.frame) < static_cast<s64>(s_frame_count) - frames) return false;
    // Negative means no limit here and in the two tests below, and is checked before the cast to
    // unsigned.
    if (frame_lo >= 0 && s.frame < static_cast<u32>(frame_lo)) return false;
    if (frame_hi >= 0 && s.frame > static_cast<u32>(frame_hi)) return false;
    return pass < 0 || s.pass == static_cast<u32>(pass);
}

} // namespace

extern "C" {

void handle_frame_trace(int id, const char *request)
{
    const int asked_max = json_get_int(request, "max", 240);
    const int max = asked_max < 0 ? 0 : asked_max;
    char format[16] = "json";
    json_get_str(request, "format", format, sizeof format);
    // Anything other than "chrome" selects the plain JSON exporter, although the reply repeats the
    // format text the client sent.
    const bool chrome = std::strcmp(format, "chrome") == 0;
    const auto exporter = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    // The first call, with no buffer, only measures. The second has to use the same exporter and
    // the same max, so that the measured length fits what it writes.
    const int length = exporter(nullptr, 0, static_cast<u32>(max));
    if (length <= 0) return send_error(id, "frame trace export failed");
    char *trace = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (!trace) return send_error(id, "out of memory");
    exporter(trace, length + 1, static_cast<u32>(max));
    char escaped[64];
    // This text came from the client, so it is escaped before it goes between quotes.
    json_escape_string(escaped, sizeof escaped, format);
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(length) + 512)) {
        std::free(trace);
        return send_error(id, "out of memory");
    }
    // The trace goes in unquoted because the exporter's output is JSON itself. It is copied into
    // the reply here, so it can be freed before the send.
    psx_debug_text_put(&text,
                       "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
                       "\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
                       id, psx_frame_trace_enabled(), psx_frame_trace_capacity(), ull(psx_frame_trace_committed()),
                       ull(psx_frame_trace_dropped()), ull(psx_frame_trace_missing()), escaped, max, trace);
    std::free(trace);
    reply_send(text);
}

void handle_gpu_timeline(int id, const char *request)
{
    const u64 total = gpu_timeline_total();
    GpuTimelineEvent newest{};
    if (total > 0) gpu_timeline_get(total - 1, &newest);
    // Without limits in the request the window ends at the newest event's frame: newest 1000 gives
    // 993 to 1000, and newest 3 gives 0 to 3. With no events the zeroed record makes it 0 to 0.
    const int to = json_get_int(request, "to", static_cast<int>(newest.frame));
    const int asked_from = json_get_int(request, "from", to - kTimelineSpanFrames);
    const int from = asked_from < 0 ? 0 : asked_from;
    // from is never negative by now, so a negative to also ends here and both can be cast to
    // unsigned in the loop.
    if (to < from) return send_error(id, "to < from");
    ReplyText text{};
    if (!reply_open(text, kTimelineBytes)) return send_error(id, "alloc failed");
    if (total == 0) {
        psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}", id);
        return reply_send(text);
    }
    const u64 oldest = oldest_held(total, PSX_GPU_TIMELINE_ENTRIES);
    GpuTimelineEvent first{};
    gpu_timeline_get(oldest, &first);
    // frames gives the span the ring holds, not the window asked for, so a client can see what it
    // could request.
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, ull(total),
                       first.frame, newest.frame);
    int listed = 0;
    for (u64 index = oldest; index < total && listed < kTimelineListMax && text.length <= kTimelineStop; ++index) {
        GpuTimelineEvent e{};
        // An entry can be overwritten while the scan runs; the getter then refuses it and the list
        // goes on without it.
        if (!gpu_timeline_get(index, &e)) continue;
        if (e.frame < static_cast<u32>(from) || e.frame > static_cast<u32>(to)) continue;
        psx_debug_text_put(&text, "%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", ull(index), ull(e.cycle), e.frame,
                           gpu_timeline_kind_name(e.kind), e.value, e.extra);
        ++listed;
    }
    psx_debug_text_put(&text, "],\"truncated\":%s}", listed == kTimelineListMax ? "true" : "false");
    reply_send(text);
}

void handle_present_ring(int id, const char *request)
{
    const int n = clamp_int(json_get_int(request, "n", 300), 1, PSX_PRESENT_RING_SIZE);
    const u64 total = present_ring_total();
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(n) * 128 + 96)) return send_error(id, "alloc failed");
    // 128 bytes before the end of the buffer. For n of 1 it is 96, still above the length of the
    // header, so the single record is not shut out.
    const size_t stop = static_cast<size_t>(n) * 128 - 32;
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    int listed = 0;
    // n is passed in place of the ring size, which makes the start the last n records. The clamp
    // above keeps n within what the ring can hold.
    for (u64 index = oldest_held(total, static_cast<u64>(n)); index < total && text.length < stop; ++index) {
        PsxPresentRecord r{};
        if (!present_ring_get(index, &r)) continue;
        // Readers find fields by position, so the constant 0 in ninth place has to stay or the
        // values after it would shift.
        psx_debug_text_put(&text, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u,%u]", listed ? "," : "", ull(index), r.frame,
                           present_path(r.kind), r.presented_width, r.display_width, r.picture_height, r.ws_game_mode,
                           r.ws_native_43, r.frames_since_ws_tag, r.native_wide_extra, r.gte_vertices_prev, r.ovh_prev,
                           r.backdrop_recent);
        ++listed;
    }
    psx_debug_text_put(&text, "]}");
    reply_send(text);
}

void handle_frame_wall_ring(int id, const char *request)
{
    const int from = json_get_int(request, "from", -1);
    const int n = clamp_int(json_get_int(request, "n", 20'000), 1, static_cast<int>(HOST_FRAME_RING_ENTRIES));
    const u64 total = host_frame_stamp_total();
    const u64 oldest = oldest_held(total, HOST_FRAME_RING_ENTRIES);
    const u64 start = start_of(from, oldest);
    ReplyText text{};
    if (!reply_open(text, (static_cast<size_t>(n) + 3) * 64)) return send_error(id, "oom");
    // f is one flat list of numbers with no inner brackets; stride tells the client that every six
    // of them form one stamp.
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
                       id, ull(total), ull(oldest), ull(start), ull(host_clock_us()));
    int listed = 0;
    // A stamp can take up to 76 characters while the buffer allows 64 for each, so the length
    // check as well as n may end the list.
    for (u64 index = start; index < total && listed < n && text.length + 96 <= text.size; ++index) {
        u32 frame = 0, value1 = 0, value2 = 0, faults = 0, read_kib = 0;
        u64 time_us = 0;
        if (!host_frame_stamp_get(index, &frame, &time_us, &value1, &value2, &faults, &read_kib)) continue;
        psx_debug_text_put(&text, "%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, ull(time_us), value1, value2, faults, read_kib);
        ++listed;
    }
    psx_debug_text_put(&text, "]}");
    reply_send(text);
}

void handle_host_span_ring(int id, const char *request)
{
    const int from = json_get_int(request, "from", -1);
    const int n = clamp_int(json_get_int(request, "n", 4'096), 1, static_cast<int>(HOST_SPAN_RING_ENTRIES));
    const u64 total = host_span_total();
    const u64 oldest = oldest_held(total, HOST_SPAN_RING_ENTRIES);
    const u64 start = start_of(from, oldest);
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(n) * 96 + 160)) return send_error(id, "oom");
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id, ull(total),
                       ull(oldest), ull(host_clock_us()));
    int listed = 0;
    // start may be past total, which gives an empty list. Each event leads with its sequence
    // number, so a client can continue by passing the last one plus 1 as from.
    for (u64 index = start; index < total && listed < n && text.length + 128 <= text.size; ++index) {
        HostSpanRecord s{};
        if (!host_span_get(index, &s)) continue;
        psx_debug_text_put(&text, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", ull(index), host_span_kind_name(s.kind),
                           ull(s.start), s.duration, s.frame, s.on_emu_thread, s.value);
        ++listed;
    }
    psx_debug_text_put(&text, "]}");
    reply_send(text);
}

void handle_host_profile(int id, const char *request)
{
    const int since = json_get_int(request, "since", -1);
    const int frames = json_get_int(request, "frames", -1);
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const int pass = json_get_int(request, "pass", -1);
    const int top = clamp_int(json_get_int(request, "top", 60), 1, kProfileTopMax);
    const u64 seq = host_sampler_seq();
    const u64 oldest = oldest_held(seq, HOST_SAMPLER_RING_ENTRIES);
    const u64 start = since >= 0 && static_cast<u64>(since) > oldest ? static_cast<u64>(since) : oldest;
    ProfileBins bins{static_cast<u64 *>(std::malloc(kProfileBins * sizeof(u64))),
                     static_cast<u64 *>(std::malloc(kProfileBins * sizeof(u64))), 0, 0};
    ReplyText text{};
    // reply_open is tried last, so when this fails there is no reply buffer to release. Freeing
    // both arrays is right even if one is null, as free ignores null.
    if (!bins.addresses || !bins.counts || !reply_open(text, static_cast<size_t>(top) * 48 + 3'328)) {
        std::free(bins.addresses);
        std::free(bins.counts);
        return send_error(id, "oom");
    }
    u64 kept = 0;
    for (u64 index = start; index < seq; ++index) {
        HostProfileSample sample{};
        if (!host_sampler_get(index, &sample) || !profile_keeps(sample, frames, frame_lo, frame_hi, pass)) continue;
        profile_count(bins, sample.address);
        // Counts samples that went to unbinned too, so the listed counts can add up to less than
        // this.
        ++kept;
    }
    psx_debug_text_put(&text,
                       "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
                       "\"unbinned\":%llu,\"top\":[",
                       id, host_sampler_supported(), ull(seq), ull(host_sampler_image_base()), ull(kept), ull(bins.unbinned));
    // Picks the largest count once per row instead of sorting. Only a strictly larger count
    // replaces the best, so ties keep the order of first appearance: counts 5, 9, 9 come out as
    // the second, the third, then the first.
    for (int n = 0; n < top; ++n) {
        u32 best = bins.used;
        for (u32 i = 0; i < bins.used; ++i)
            if (bins.counts[i] > 0 && (best == bins.used || bins.counts[i] > bins.counts[best])) best = i;
        // best still at bins.used means no count above zero is left, so the list ends before top
        // is reached.
        if (best == bins.used) break;
        psx_debug_text_put(&text, "%s[\"0x%llX\",%llu]", n ? "," : "", ull(bins.addresses[best]), ull(bins.counts[best]));
        // Zeroing removes the bin from later rounds. This uses up the counts, so anything else
        // that needs them has to read them before this loop.
        bins.counts[best] = 0;
    }
    psx_debug_text_put(&text, "],\"modules\":[]}");
    std::free(bins.addresses);
    std::free(bins.counts);
    reply_send(text);
}

} // extern "C"
