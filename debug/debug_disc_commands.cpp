// Disc changes, the fallback game menu, and what the CD-ROM and the host shell report about reads
// and loads. Composed replies are cut at whole entries so that they always close; streamed lists
// send the head, one piece per entry and the closing piece.
#include <cstdio>
#include <cstring>

#include "core/dma.h"
#include "core/game_started.h"
#include "core/psx_text.h"
#include "debug/debug_disc_commands.h"
#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "host/host_audio_step.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "media/audio_output.h"
#include "ui/psx_disc_tray.h"
#include "ui/psx_runtime_menu.h"

namespace {

// Answers requests about the mounted disc, the tray, the fallback menu, read timing and load
// speed-ups, some of which also change that state. A handler applies the requested change first
// and reads the state back afterwards, so the reply shows the result; a missing or out-of-range
// argument usually means a plain query. The roster and tray log are composed in static buffers
// with room kept for the closing text, which makes those two handlers unfit for overlapping calls.
// Longer lists are streamed, and once their head is sent the handler must reach
// debug_server_send_tail, so their loops skip or break but do not return.
constexpr size_t kRosterReplySize = 32'768;
// Leaves 64 bytes for the closing text of the roster. At its longest, with "false", a ten-digit
// sector count and an eleven-character track count, that text takes 61 characters and the
// terminator.
constexpr size_t kRosterCloseAt = 32'704;
constexpr size_t kTrayLogReplySize = 12'288;
// How far back from the total the read log is taken to reach. It has to agree with the log's real
// capacity, or the oldest indexes asked for would no longer be held.
constexpr int kCdLogEntries = 65'536;

const char *json_bool(bool value) { return value ? "true" : "false"; }

int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Returns how many tray changes were logged and stores the result code of the latest one. With an
// empty log the code is 0, so callers should look at the total before giving that 0 a meaning.
// Testing total first also keeps total - 1 from wrapping.
u64 newest_tray_result(int *result)
{
    const PsxDiscTrayChange *ring = nullptr;
    const u64 total = psx_disc_tray_log(&ring);
    *result = total && ring ? ring[(total - 1) % PSX_DISC_TRAY_LOG_SIZE].result : 0;
    return total;
}

} // namespace

extern "C" {

void handle_cd_reinsert(int id, const char *)
{
    // Goes through the same tray cycle as a disc selection but with its own origin, so the tray
    // log can tell the two apart. The result is stored before the reply is built, so "has_disc" is
    // asked after the cycle.
    const int result = psx_disc_tray_cycle(0, PSX_DISC_TRAY_FROM_DEBUG_REINSERT);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, json_bool(result == PSX_DISC_TRAY_OK),
                          json_bool(cdrom_has_disc() != 0));
}

void handle_disc_select(int id, const char *request)
{
    if (cdrom_disc_roster_count() == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
        return;
    }
    const int n = json_get_int(request, "n", 0);
    // n of 0, or no n, lists the roster without touching the tray, because the test short-circuits
    // before the cycle. The cycle must stay ahead of the queries below, or "selected" and
    // "sectors" would describe the previous disc.
    const bool ok = n == 0 || psx_disc_tray_cycle(n, PSX_DISC_TRAY_FROM_DEBUG_SELECT) == PSX_DISC_TRAY_OK;
    static char reply[kRosterReplySize];
    size_t position = 0;
    const int count = cdrom_disc_roster_count();
    psx_append_whole(reply, kRosterCloseAt, &position, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id,
                 json_bool(ok), count, cdrom_disc_selected());
    char escaped[2048];
    // Discs are numbered from 1, as in the "n" argument.
    for (int disc = 1; disc <= count; ++disc) {
        json_escape_string(escaped, sizeof escaped, cdrom_disc_roster_path(disc));
        // The first path that does not fit ends the list, with the text still at a whole entry.
        // "count" keeps the full roster size, so a shorter "discs" array shows that it was cut.
        if (!psx_append_whole(reply, kRosterCloseAt, &position, "%s\"%s\"", disc > 1 ? "," : "", escaped)) break;
    }
    std::snprintf(reply + position, kRosterReplySize - position, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}",
                  json_bool(cdrom_has_disc() != 0), static_cast<unsigned>(cdrom_mounted_sector_count()),
                  cdrom_mounted_track_count());
    debug_server_send_line(reply);
}

void handle_disc_tray_log(int id, const char *)
{
    const PsxDiscTrayChange *ring = nullptr;
    const u64 total = psx_disc_tray_log(&ring);
    static char reply[kTrayLogReplySize];
    // Three bytes are what the closing bracket, brace and terminator take.
    const size_t close_at = kTrayLogReplySize - 3;
    size_t position = 0;
    psx_append_whole(reply, close_at, &position, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                 static_cast<unsigned long long>(total));
    // Events run from the oldest one still in the log to the newest, so if the reply fills up it
    // is the latest events that are missing. Comparing the last "seq" with "total" reveals this.
    const u64 first = total > PSX_DISC_TRAY_LOG_SIZE ? total - PSX_DISC_TRAY_LOG_SIZE : 0;
    for (u64 seq = first; ring && seq < total; ++seq) {
        const PsxDiscTrayChange &event = ring[seq % PSX_DISC_TRAY_LOG_SIZE];
        if (!psx_append_whole(reply, close_at, &position,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                          "\"result\":\"%s\",\"rewind_dropped\":%d}",
                          seq > first ? "," : "", static_cast<unsigned long long>(event.seq),
                          static_cast<unsigned long long>(event.cycles), psx_disc_tray_origin_name(event.origin),
                          event.requested, event.before, event.after, psx_disc_tray_result_name(event.result),
                          event.discarded))
            break;
    }
    std::snprintf(reply + position, kTrayLogReplySize - position, "]}");
    debug_server_send_line(reply);
}

void handle_runtime_menu(int id, const char *request)
{
    char op[32];
    // A request without "op" becomes an empty string, which acts like "status" and just reports.
    // An unknown word sets ok to false but still gets the full state. "close" and "input" report
    // ok regardless, as they take no result from the menu.
    if (!json_get_str(request, "op", op, sizeof op)) op[0] = '\0';
    bool ok = true;
    if (std::strcmp(op, "open") == 0)
        ok = psx_runtime_menu_open() != 0;
    else if (std::strcmp(op, "close") == 0)
        psx_runtime_menu_close();
    else if (std::strcmp(op, "select") == 0)
        ok = psx_runtime_menu_select_disc(json_get_int(request, "n", 0)) != 0;
    else if (std::strcmp(op, "insert") == 0)
        ok = psx_runtime_menu_insert() != 0;
    else if (std::strcmp(op, "input") == 0)
        psx_runtime_menu_input(json_get_int(request, "button", -1), 0);
    else if (op[0] && std::strcmp(op, "status") != 0)
        ok = false;
    int last_result = 0;
    // Read after the operation, so a tray change made by it during the call is already counted.
    const u64 tray_events = newest_tray_result(&last_result);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                          "\"last_result\":%d}",
                          id, json_bool(ok), json_bool(psx_runtime_menu_is_open() != 0),
                          psx_runtime_menu_selected_disc(), psx_disc_tray_mounted_disc(),
                          static_cast<unsigned long long>(tray_events), last_result);
}

void handle_cdrom_timing(int id, const char *request)
{
    // The reset comes first, so a request with reset 1 reports the fresh statistics; to keep the
    // old figures, ask once without it beforehand.
    if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048];
    stats[0] = '\0';
    // The text is pasted into the reply's own object, so it must consist of bare members without
    // outer braces.
    cdrom_timing_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void handle_cdrom_bursts(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 32), 1, static_cast<int>(CDROM_BURSTS));
    CdromReadBurst bursts[CDROM_BURSTS];
    // The answer is held to 0..count so that neither a negative nor an oversized value can take
    // the loop outside the array.
    const int got = clamp_int(cdrom_get_bursts(bursts, count), 0, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < got; ++i) {
        const CdromReadBurst &b = bursts[i];
        // An end that is not later than the start counts as 0 ms; the plain difference would be
        // negative and print as a huge unsigned number.
        const s64 ms = b.end_ms > b.start_ms ? b.end_ms - b.start_ms : 0;
        // "frames" includes both ends: a burst from frame 100 to 103 lasts 4.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                              "\"rate\":%u,\"divisor\":%u}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              static_cast<unsigned long long>(ms), static_cast<unsigned>(b.sectors),
                              static_cast<unsigned>(b.sectors_per_frame), static_cast<unsigned>(b.speed_divisor));
    }
    debug_server_send_tail("]}");
}

void handle_cdrom_instant_rate(int id, const char *request)
{
    const int n = json_get_int(request, "n", 0);
    // Zero, negative or missing n leaves the rate alone. The reply asks for the rate again instead
    // of echoing n, so it shows the value in force.
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

void handle_cd_overwrite(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
                          "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
                          id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new,
                          g_cd_overwrite_first_frame, g_cd_overwrite_last_prev, g_cd_overwrite_last_new,
                          g_cd_overwrite_last_frame);
}

void handle_cdrom_timing_dump(int id, const char *request)
{
    const u64 tail = static_cast<u64>(clamp_int(json_get_int(request, "tail", 1024), 1, CDROM_TIMING_ENTRIES));
    const int lba_lo = json_get_int(request, "lba_lo", -1);
    const int lba_hi = json_get_int(request, "lba_hi", -1);
    const u64 total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                          static_cast<unsigned long long>(total));
    bool first = true;
    // Starts at 0 when fewer than tail records exist, since total - tail would wrap. The sector
    // bounds are applied within this window, so older matching records are not looked for.
    for (u64 seq = total > tail ? total - tail : 0; seq < total; ++seq) {
        CdromTimingEntry e;
        if (!cdrom_timing_record(seq, &e)) continue;
        if ((lba_lo >= 0 && e.lba < lba_lo) || (lba_hi >= 0 && e.lba > lba_hi)) continue;
        // The comma depends on a flag, not on seq, because the leading records may have been
        // skipped. The last six fields unpack flags from bit 0 upwards: 0x13 gives data, dma and
        // irq_armed as 1 and the rest as 0.
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                              "\"intc_seen\":%u}",
                              first ? "" : ",", static_cast<unsigned long long>(e.seq), e.lba, e.frame,
                              static_cast<unsigned long long>(e.due), static_cast<unsigned long long>(e.buffer),
                              static_cast<unsigned long long>(e.irq_arm), static_cast<unsigned long long>(e.intc),
                              e.flags & 1u, (e.flags >> 1) & 1u, (e.flags >> 2) & 1u, (e.flags >> 3) & 1u,
                              (e.flags >> 4) & 1u, (e.flags >> 5) & 1u);
        first = false;
    }
    debug_server_send_tail("]}");
}

void handle_cd_read_log(int id, const char *request)
{
    const int tail = json_get_int(request, "tail", 256);
    const int lba_lo = json_get_int(request, "lba_lo", -1);
    const int lba_hi = json_get_int(request, "lba_hi", -1);
    const int max_entries = json_get_int(request, "max_entries", kCdLogEntries);
    const u32 total = cd_dma_log_get_total();
    // The comparison is made unsigned before the cast, so a total beyond the range of int does not
    // turn negative.
    const int retained = total < static_cast<u32>(kCdLogEntries) ? static_cast<int>(total) : kCdLogEntries;
    // A negative tail means everything retained: with a total of 70000 that is 65536 entries,
    // starting at index 4464. "count" is sent before the filters run, so it is the number of
    // entries examined, not the number listed.
    const int count = tail < 0 || tail > retained ? retained : tail;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, count);
    int sent = 0;
    for (u32 index = total - static_cast<u32>(count); index < total; ++index) {
        // Preset to -1 so that an index for which the log supplies no sector is recognised below
        // and dropped.
        s32 lba = -1;
        u32 dest = 0, size = 0;
        cd_dma_log_get_entry(index, &lba, &dest, &size);
        if (lba < 0) continue;
        // Limits the entries sent, not those examined. As the walk is oldest first, a small
        // max_entries keeps the older matches of the tail, and 0 gives an empty list.
        if (sent >= max_entries) break;
        if ((lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", sent ? "," : "", lba, dest, size);
        ++sent;
    }
    debug_server_send_tail("]}");
}

void handle_turbo_loads(int id, const char *request)
{
    const int n = json_get_int(request, "n", -1);
    // Only 0 and 1 change the switch; any other value, like the default -1, makes this a query.
    if (n == 0 || n == 1) g_turbo_loads_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}",
                          id, g_turbo_loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                          static_cast<unsigned long long>(g_turbo_loads_frames));
}

void handle_turbo_audio_sink(int id, const char *request)
{
    const int n = json_get_int(request, "n", -1);
    // "enabled" is the setting changed here, while "active" is read separately and need not follow
    // it within the same reply.
    if (n == 0 || n == 1) g_turbo_audio_sink_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                          static_cast<unsigned long long>(g_turbo_audio_sink_frames));
}

void handle_load_transitions(int id, const char *request)
{
    const u64 count = static_cast<u64>(clamp_int(json_get_int(request, "count", 128), 1, LOAD_TRANSITION_RING));
    const u64 total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id,
                          static_cast<unsigned long long>(total));
    bool first = true;
    // Takes the newest count edges in ascending order. An edge that can no longer be fetched is
    // skipped, which is why the comma again depends on a flag.
    for (u64 seq = total > count ? total - count : 0; seq < total; ++seq) {
        LoadTransitionRecord r;
        if (!load_transition_get(seq, &r)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", static_cast<unsigned long long>(seq), r.frame, r.host_ms,
                              r.reading ? 1u : 0u, r.loading ? 1u : 0u, r.turbo ? 1u : 0u,
                              static_cast<unsigned>(r.window_reads));
        first = false;
    }
    debug_server_send_tail("]}");
}

} // extern "C"
