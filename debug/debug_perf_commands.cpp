// Performance, timing and status queries. Each owning subsystem writes its own report into a
// buffer of a fixed size, so a longer report is cut by its writer; the large buffers are static
// (off the emulation thread's stack), which is safe because one command runs at a time.
#include "debug/debug_perf_commands.h"

#include "config/game_options.h"
#include "core/data_shards.h"
#include "core/frame_count.h"
#include "core/idle_skip.h"
#include "core/kernel_bless.h"
#include "core/vsync_query_hle.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/latency_ring.h"
#include "debug/segment_miss.h"
#include "disc/cdrom.h"
#include "exec/lockstep.h"
#include "host/runtime_perf.h"
#include "host/video_telemetry.h"
#include "ui/text_xlate.h"
#include "vulkan/gpu_vk_renderer.h"

namespace {

// Sizes of the report buffers. Those up to 8,192 bytes are locals in their handlers; from 16,384
// bytes up they are the static arrays below, so a size raised past that range should move its
// buffer too.
constexpr int kCadenceBytes = 512;
constexpr int kVkPerfBytes = 49152;
constexpr int kLatencySummaryBytes = 2048;
constexpr int kLatencyRawBytes = 16384;
constexpr int kCeProfileBytes = 49152;
constexpr int kStackProfileBytes = 24576;
constexpr u32 kLockstepBytes = 4096;
constexpr u32 kLockstepFuncBytes = 8192;
constexpr int kShardBytes = 1024;
constexpr int kWarmRouteBytes = 512;
constexpr u32 kVsyncHleBytes = 512;
constexpr size_t kGameOptionsBytes = 3072;
constexpr size_t kXlateSubCapacity = 32;

// These arrays keep their text between commands. The handlers using the first four therefore empty
// the buffer before calling the writer, or a writer that adds nothing would send the previous
// reply again.
char s_vk_perf_text[kVkPerfBytes];
char s_latency_raw_text[kLatencyRawBytes];
char s_ce_profile_text[kCeProfileBytes];
char s_stack_profile_text[kStackProfileBytes];
char s_xlate_text[PSX_DEBUG_XLATE_BYTES];

// Only 0 and 1 switch; any other value, or none, leaves the feature as it is.
template <typename Set> void apply_switch(const char *request, const char *key, Set set)
{
    const int value = json_get_int(request, key, -1);
    if (value == 0 || value == 1) set(value);
}

// members goes straight into the reply object, so it must be a bare list of "name":value pairs,
// without braces or a trailing comma, and must not be empty. Reports that are complete JSON values
// are sent under a name of their own instead.
void send_members(int id, const char *members) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members); }

// "record_only" >= 0 sets the flag; a window changes only when both ends are given.
template <typename SetRecordOnly, typename SetWindow>
void apply_lockstep_args(const char *request, SetRecordOnly set_record_only, SetWindow set_window)
{
    const int lo = json_get_int(request, "lo", -1);
    const int hi = json_get_int(request, "hi", -1);
    const int record_only = json_get_int(request, "record_only", -1);
    // Unlike apply_switch, this passes on any non-negative value, not just 0 and 1. It runs before
    // the window is set.
    if (record_only >= 0) set_record_only(record_only);
    // A missing end reads as -1, so lo alone changes nothing, while 0 is a valid end. For example
    // lo = 0 with hi = 100 is passed on as the window 0 and 100.
    if (lo >= 0 && hi >= 0) set_window(static_cast<u32>(lo), static_cast<u32>(hi));
}

} // namespace

void handle_perf(int id, const char *request)
{
    char members[kCadenceBytes] = "";
    // The writer supplies bare members, which is why this reply goes through send_members rather
    // than under a name of its own.
    psx_video_telemetry_cadence_json(json_get_int(request, "window_ms", 0), json_get_int(request, "reset", 0), members,
                                     sizeof members);
    send_members(id, members);
}

void handle_vk_perf(int id, const char *request)
{
    s_vk_perf_text[0] = '\0';
    vk_perf_json(s_vk_perf_text, kVkPerfBytes, static_cast<unsigned>(json_get_int(request, "count", 60)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, s_vk_perf_text);
}

void handle_latency(int id, const char *request)
{
    char summary[kLatencySummaryBytes] = "";
    // The two lengths are separate arguments: "window" goes to the summary and "count", read
    // further down, to the per-frame dump. The summary is part of the reply in both forms.
    latency_ring_summary_json(summary, sizeof summary, json_get_int(request, "window", 240));
    // Any non-zero "raw" adds the frames list; without it the large static buffer is neither
    // written nor sent.
    if (json_get_int(request, "raw", 0) == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
        return;
    }
    s_latency_raw_text[0] = '\0';
    latency_ring_dump_json(s_latency_raw_text, kLatencyRawBytes, json_get_int(request, "count", 120));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, s_latency_raw_text);
}

void handle_frame(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(s_frame_count));
}

// Combines the frame number with the dispatch and segment miss totals, so one cheap query shows
// both that the server answers and whether misses are growing.
void handle_ping(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
                          "\"segment_miss_total\":%llu}",
                          id, static_cast<unsigned long long>(s_frame_count),
                          static_cast<unsigned long long>(crash_trace_unknown_seq_get()),
                          static_cast<int>(psx_unknown_unique_count()),
                          static_cast<unsigned long long>(psx_segment_miss_total()));
}

void handle_ce_profile(int id, const char *)
{
    s_ce_profile_text[0] = '\0';
    ce_profile_json(s_ce_profile_text, kCeProfileBytes);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, s_ce_profile_text);
}

void handle_stack_profile(int id, const char *)
{
    s_stack_profile_text[0] = '\0';
    stack_profile_json(s_stack_profile_text, kStackProfileBytes);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, s_stack_profile_text);
}

void handle_idle_skip(int id, const char *request)
{
    // The switch is applied before the reply is built, so "enabled" already shows the new state.
    // The handler leaves the counters alone, so skips and cycles_skipped carry on across a change.
    apply_switch(request, "enable", [](int on) { g_idle_skip_enabled = on; });
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
                          "\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, static_cast<unsigned long long>(g_idle_skip_count),
                          static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc,
                          g_idle_skip_last_quantum);
}

void handle_lockstep(int id, const char *request)
{
    // Arguments take effect before the report is taken, so one request can set the window and read
    // the report that follows. Without arguments it is a plain query. handle_lockstep_func works
    // the same way with its own setters and a buffer twice as large.
    apply_lockstep_args(request, ls_set_record_only, ls_set_window);
    char report[kLockstepBytes] = "";
    ls_get_diverge_json(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep\":%s}", id, report);
}

void handle_lockstep_func(int id, const char *request)
{
    apply_lockstep_args(request, ls_func_set_record_only, ls_func_set_window);
    char report[kLockstepFuncBytes] = "";
    ls_get_func_json(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}", id, report);
}

void handle_data_shards(int id, const char *request)
{
    apply_switch(request, "enable", ds_set_enabled);
    char members[kShardBytes] = "";
    ds_stats_json(members, sizeof members);
    send_members(id, members);
}

// The route's report carries a line feed of its own, so the reply ends with an empty line.
void handle_warm_cd_route(int id, const char *request)
{
    apply_switch(request, "enable", cdrom_warm_route_set_enabled);
    char members[kWarmRouteBytes] = "";
    cdrom_warm_route_stats_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, members);
}

void handle_vsync_query_hle(int id, const char *request)
{
    // The three switches are independent: a request with only "horizon" set to 0 leaves the other
    // two as they were. The statistics are read after all of them.
    apply_switch(request, "enable", psx_vsync_query_hle_set_enabled);
    apply_switch(request, "horizon", psx_vsync_query_hle_set_horizon_enabled);
    apply_switch(request, "extra", psx_vsync_query_hle_set_extra_horizon_enabled);
    char members[kVsyncHleBytes] = "";
    psx_vsync_query_hle_stats_json(members, sizeof members);
    send_members(id, members);
}

void handle_kernel_bless(int id, const char *)
{
    // The statistics call fills this array by position, so its length and the order of the names
    // in the reply must both follow that function: index 0 is entries, 3 is native_hits and 7 is
    // patch_skips. A counter moved there would be reported here under the wrong name.
    u64 counters[8] = {};
    psx_kernel_bless_stats(counters);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                          id, static_cast<unsigned long long>(counters[0]), static_cast<unsigned long long>(counters[1]),
                          static_cast<unsigned long long>(counters[2]), static_cast<unsigned long long>(counters[3]),
                          static_cast<unsigned long long>(counters[4]), static_cast<unsigned long long>(counters[5]),
                          static_cast<unsigned long long>(counters[6]), static_cast<unsigned long long>(counters[7]));
}

void handle_game_options(int id, const char *)
{
    char report[kGameOptionsBytes] = "";
    game_options_debug_json(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, report);
}

void handle_xlate(int id, const char *request)
{
    // Preset to "stats", which serves as the default report when the request names no "sub".
    char sub[kXlateSubCapacity] = "stats";
    json_get_str(request, "sub", sub, sizeof sub);
    const int length = text_xlate_debug_json(sub, s_xlate_text, PSX_DEBUG_XLATE_BYTES);
    // This buffer is not emptied up front like the other static ones; a negative length clears it
    // here instead, so the text of an earlier command is not sent again.
    if (length < 0)
        s_xlate_text[0] = '\0';
    else if (length >= PSX_DEBUG_XLATE_BYTES)
        s_xlate_text[PSX_DEBUG_XLATE_BYTES - 1] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, s_xlate_text);
}
