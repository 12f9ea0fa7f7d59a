// The overlay loader's, the background compile's and the dispatch statistics' debug commands.
// Files they write land inside the captures folder and are never opened through a symbolic link.
#include "debug/overlay_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/interrupt_delivery.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/segment_miss.h"
#include "debug/trace_reply.h"
#include "disc/crc32.h"
#include "exec/code_provider.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_shadow.h"
#include "exec/psx_bios_backend.h"
#include "host/present_shot.h"

namespace fs = std::filesystem;

namespace {

// Answers debug requests about overlays: a handler reads its arguments from the request text,
// calls the loader, capture or compile code, and replies with one JSON object carrying the
// request's id. Almost all state belongs to the modules called; this code keeps only a table of
// dispatched addresses and the allocator for the ring reply. Short replies go through
// debug_server_send_fmt, while replies built piece by piece use append on a fixed buffer and
// debug_server_send_line. Where addresses are checked, the check comes before any change, so a
// refused request leaves the state as it was.
constexpr int kBlockListMax = 64;
constexpr size_t kBlockReplySize = 1200;
constexpr int kShadowSize = 262144;
constexpr int kShadowDetailSize = 8192;
constexpr int kNativeRingSize = 2097152;
constexpr int kCandidatesSize = 65536;
constexpr size_t kCompileStatusSize = 4096;
constexpr size_t kLoaderStatusSize = 4096;
constexpr size_t kDumpReplySize = 65536;
constexpr size_t kPathMax = 512;
constexpr u32 kPageBytes = 4096;
constexpr u32 kDefaultDumpPage = 152;
constexpr u64 kWedgedAfterMs = 30000;
constexpr u32 kDispatchUniqueSlots = 4096;

// Which dispatched addresses to enter here is left open; nothing enters any yet, and a recorder
// that does has to probe as dispatch_check does.
u32 s_dispatch_unique[kDispatchUniqueSlots];

// Composes only the native-ring reply. The buffer is released with std::free, so a replacement
// must return malloc memory or null; null leads handle_overlay_native_ring to its oom reply.
void *(*s_ring_alloc)(size_t) = std::malloc;

// Requested text "key" (at most kPathMax - 1 characters) or the fallback.
const char *text_arg(const char *request, const char *key, const char *fallback, char *out)
{
    // The result points either into out or at the fallback, so out must hold kPathMax bytes and
    // stay alive as long as the returned path is used.
    return json_get_str(request, key, out, kPathMax) ? out : fallback;
}

bool hex_arg(const char *request, const char *key, u32 *out) { return json_get_u32(request, key, out) > 0; }

// A file below the captures folder (present_shot_open_capture_file); false when it was refused or
// not written whole.
bool write_capture_file(const std::string &path, const u8 *bytes, size_t size)
{
    FILE *file = present_shot_open_capture_file(path.c_str());
    if (!file) return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too: buffered bytes may reach the disk only here, so a full disk can show up now and not in
    // fwrite.
    return std::fclose(file) == 0 && written;
}

// Appends while the piece fits whole, so a cut list still closes with its tail.
bool append(char *buffer, size_t size, size_t *position, size_t reserve, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
// Position is the offset of the text's terminator and moves only when a whole piece went in. The
// reserve holds back room for a closing tail that is appended later with reserve 0. With size 1200
// and reserve 3 a list can grow to position 1196 at most, which leaves exactly the 4 bytes that a
// three-character tail and its terminator take.
bool append(char *buffer, size_t size, size_t *position, size_t reserve, const char *format, ...)
{
    // Tested first because the subtraction below is unsigned and would wrap to a huge size once
    // position and reserve pass the end.
    if (*position + reserve >= size) return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + *position, size - *position - reserve, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= size - *position - reserve) {
        // vsnprintf may already have written a truncated piece; putting the terminator back at the
        // old position removes it, so the text reads as before the call.
        buffer[*position] = '\0';
        return false;
    }
    *position += static_cast<size_t>(n);
    return true;
}

void send_loader_json(int id, const char *key, int (*dump)(char *, int), int size)
{
    // The dump's text goes into the reply unquoted after the key, so it has to be a complete JSON
    // value. The zero fill makes the buffer a valid string from the start; the dump's return value
    // is not looked at.
    char *text = static_cast<char *>(std::calloc(static_cast<size_t>(size), 1));
    if (!text) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    dump(text, size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}\n", id, key, text);
    std::free(text);
}

// Lists the dirty runs from the start page and writes each into the folder (a path below the
// captures folder); stops at the first file not written, naming it in *failed.
size_t dump_runs(char *reply, size_t size, size_t position, u32 start_page, const char *folder, char *failed)
{
    // A bitmap word covers 32 pages of 4096 bytes: page 152 is bit 24 of word 4, since 152 = 4 *
    // 32 + 24, and starts at offset 0x98000.
    const u32 pages = dirty_ram_get_bitmap_word_count() * 32;
    bool first = true;
    u32 page = start_page;
    while (page < pages) {
        if (!(dirty_ram_get_bitmap_word(page / 32) >> (page % 32) & 1u)) {
            ++page;
            continue;
        }
        // Neighbouring dirty pages are joined into one run and one file. If pages 152 and 153 are
        // dirty and 154 is not, the run starts at 0x98000, is 0x2000 bytes long, and the scan goes
        // on at page 154.
        const u32 run_start = page;
        while (page < pages && (dirty_ram_get_bitmap_word(page / 32) >> (page % 32) & 1u)) ++page;
        const u32 offset = run_start * kPageBytes;
        const u32 bytes = (page - run_start) * kPageBytes;
        // A run that reaches past the end of RAM ends the whole scan before its bytes are read; it
        // is left out entirely, not shortened. The sum is made in 64 bits so that it cannot wrap.
        if (static_cast<u64>(offset) + bytes > g_psx_ram_size) break;
        const u32 crc = crc32_compute(g_psx_ram + offset, bytes);
        char name[16];
        // The name comes from the contents, so runs with identical bytes share one path and only
        // the address in the reply tells them apart. The failure branch copies all 16 bytes, so
        // the caller's failed buffer must be at least that large.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        if (!write_capture_file(std::string(folder) + "/" + name, g_psx_ram + offset, bytes)) {
            std::memcpy(failed, name, sizeof name);
            break;
        }
        // The file is on disk before its entry is added, so if the reply is full the scan stops
        // with the last file written but not listed. Reserve 3 keeps room for the tail that
        // handle_overlay_dump appends.
        if (!append(reply, size, &position, 3, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                    first ? "" : ",", offset, bytes, crc, name))
            break;
        first = false;
    }
    return position;
}

} // namespace

extern "C" {

void debug_overlay_set_ring_alloc_for_tests(void *(*alloc)(size_t size)) { s_ring_alloc = alloc ? alloc : std::malloc; }

void handle_overlay_rescan(int id, const char *)
{
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_autocompile_run(int id, const char *)
{
    const CodeProvider *provider = code_provider_active();
    // A provider without a request function is answered with started 0, and one without a name
    // with an empty backend. Neither is an error, so a client has to read started, not ok. The
    // provider pointer itself must be non-null here.
    const int started = provider->request ? provider->request() : 0;
    char backend[128];
    json_escape_string(backend, sizeof backend, provider->name ? provider->name : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, backend);
}

void handle_overlay_capture_dump(int id, const char *)
{
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, static_cast<int>(overlay_capture_count()));
}

void handle_overlay_native_on(int id, const char *)
{
    // The value in the reply is the one just requested, not one read back from the loader; the
    // other on and off commands answer the same way.
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void handle_overlay_native_off(int id, const char *)
{
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void handle_overlay_diff_on(int id, const char *)
{
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int id, const char *)
{
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_irq_suppress_on(int id, const char *)
{
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_ratelimit(int id, const char *request)
{
    int n = json_get_int(request, "n", 1);
    // Zero is what the plain suppress command passes, so letting it through would turn this
    // request into that one. Clamping before the cast also stops a negative n from becoming a huge
    // limit: -1 would turn into 4294967295.
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, static_cast<u32>(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_irq_suppress_off(int id, const char *)
{
    u64 suppressed = 0;
    // The count is fetched before suppression is switched off, so the reply does not depend on
    // what the switch does to the counter.
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                          static_cast<unsigned long long>(suppressed));
}

void handle_overlay_native_block(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"addr"})) return;
    // Clear comes before add, so a request with both replaces the whole list by one address; the
    // other order would drop the address just added. With neither argument the command only
    // reports the list.
    if (json_get_int(request, "clear", 0) != 0) overlay_loader_native_block_clear();
    u32 address = 0;
    if (hex_arg(request, "addr", &address)) overlay_loader_native_block_add(address);
    u32 listed[kBlockListMax];
    const int count = overlay_loader_native_block_list(listed, kBlockListMax);
    // The full list fits: 64 quoted addresses with their commas take 64 * 12 + 63 = 831
    // characters, which leaves ample room for the head and the tail.
    char reply[kBlockReplySize];
    size_t position = 0;
    append(reply, sizeof reply, &position, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
           static_cast<unsigned long long>(overlay_loader_native_block_hits()));
    for (int i = 0; i < count && i < kBlockListMax; ++i)
        append(reply, sizeof reply, &position, 3, "%s\"0x%08X\"", i == 0 ? "" : ",", listed[i]);
    append(reply, sizeof reply, &position, 0, "]}\n");
    debug_server_send_line(reply);
}

void handle_overlay_cps_probe(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"addr"})) return;
    u32 address = 0;
    // Without addr the probe stays where it is and is only read, so a client can set it once and
    // then poll with requests that name no address.
    if (hex_arg(request, "addr", &address)) overlay_loader_cps_probe_set(address);
    OverlayCpsProbe probe{};
    overlay_loader_cps_probe_get(&probe);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, probe.address, static_cast<unsigned long long>(probe.count), probe.found_entry,
                          probe.candidate, probe.range_count, static_cast<int>(probe.in_range), probe.matched,
                          probe.outcome);
}

void handle_overlay_fp_dump(int id, const char *request)
{
    char requested[kPathMax];
    const char *path = text_arg(request, "path", "overlay_fp.json", requested);
    // The file handle is passed straight on and not closed here, so overlay_loader_write_fp_file
    // has to take ownership of it and has to accept the null that a refused path gives.
    const int entries = overlay_loader_write_fp_file(present_shot_open_capture_file(path));
    char file[kPathMax * 6];
    json_escape_string(file, sizeof file, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, file, entries);
}

void handle_overlay_shadow_dump(int id, const char *)
{
    send_loader_json(id, "shadow", overlay_loader_dump_shadow, kShadowSize);
}

void handle_overlay_shadow_detail(int id, const char *)
{
    send_loader_json(id, "detail", overlay_loader_dump_shadow_detail, kShadowDetailSize);
}

void handle_overlay_native_ring(int id, const char *)
{
    char *ring = static_cast<char *>(std::calloc(kNativeRingSize, 1));
    const int length = ring ? overlay_loader_dump_native_ring(ring, kNativeRingSize) : -1;
    // The reply is sized from the dump's length, not from the 2 MiB buffer: 1000 characters of
    // ring text ask for 1128 bytes. The wrapper needs at most 37 of the 128 extra bytes, counting
    // an 11-character id and the terminator.
    const size_t size = (length > 0 ? static_cast<size_t>(length) : 0) + 128;
    char *reply = static_cast<char *>(s_ring_alloc(size));
    if (!ring || !reply) {
        std::free(reply);
        std::free(ring);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    std::snprintf(reply, size, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, length > 0 ? ring : "");
    debug_server_send_line(reply);
    std::free(reply);
    std::free(ring);
}

void handle_overlay_candidates(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"pc"})) return;
    char *text = static_cast<char *>(std::calloc(kCandidatesSize, 1));
    if (!text) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    u32 pc = 0;
    // The presence of pc decides first, so lazy is ignored without it and a pc of 0 still counts
    // as given. With a pc, a nonzero lazy selects the lazy dump for that address instead of its
    // candidates.
    if (!hex_arg(request, "pc", &pc))
        overlay_loader_dump_candidates(text, kCandidatesSize);
    else if (json_get_int(request, "lazy", 0) != 0)
        overlay_loader_dump_lazy_at(pc, text, kCandidatesSize);
    else
        overlay_loader_dump_candidates_at(pc, text, kCandidatesSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, text);
    std::free(text);
}

void handle_autocompile_status(int id, const char *)
{
    u32 enabled = 0, triggers = 0, backoff = 0, futile = 0;
    u64 pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    // The values come back in the order backoff, futile, but the reply prints futile first. Both
    // are u32, so the compiler would not notice a swap.
    overlay_autocapture_get_futility(&backoff, &futile);
    s32 active = 0, write_state = 0, job_pending = 0, job_attempts = 0, provider_pending = 0, provider_attempts = 0;
    overlay_autocapture_get_gates(&active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    const u64 since = overlay_autocapture_ms_since_sample();
    // At exactly 30000 ms since the last sample this is still 0, at 30001 it is 1. While capture
    // is disabled it stays 0 however old the sample is.
    const int wedged = enabled && since > kWedgedAfterMs;
    char compile[kCompileStatusSize];
    // Empty text is the marker for no status: if autocompile_status_json leaves it empty, the
    // reply carries {} so that the compile field remains valid JSON.
    compile[0] = '\0';
    autocompile_status_json(compile, sizeof compile);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
        id, static_cast<int>(enabled), triggers, futile, backoff, static_cast<unsigned long long>(pressure),
        static_cast<unsigned long long>(overlay_autocapture_last_insns_delta()), wedged,
        overlay_autocapture_gate_name(), static_cast<unsigned long long>(since), active, write_state, job_pending,
        static_cast<u32>(job_attempts), provider_pending, static_cast<u32>(provider_attempts),
        compile[0] ? compile : "{}");
}

void handle_overlay_loader_status(int id, const char *)
{
    int active = 0, checked = 0, region_count = 0, file_found = 0;
    u32 valid = 0, last_crc = 0;
    char cache_dir[kPathMax], game_id[64];
    u32 regions[8];
    overlay_loader_get_status(&active, &valid, &checked, cache_dir, sizeof cache_dir, game_id, sizeof game_id,
                              regions, 8, &region_count, &last_crc, &file_found);
    char cache_text[767], game_text[128], msg_text[511];
    json_escape_string(cache_text, sizeof cache_text, cache_dir);
    json_escape_string(game_text, sizeof game_text, game_id);
    json_escape_string(msg_text, sizeof msg_text, overlay_loader_last_msg());

    char reply[kLoaderStatusSize];
    // Later groups open with their own comma and only the last piece closes the object, so a new
    // group can go anywhere between them.
    size_t at = 0;
    append(reply, sizeof reply, &at, 0,
           "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
           "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
           id, active, static_cast<int>(valid), checked, last_crc, file_found, cache_text, game_text, msg_text);
    // The list appears only when a region check has been made, so a client must treat the key as
    // optional. It shows at most the 8 entries the array holds, even if region_count is larger.
    if (checked > 0) {
        append(reply, sizeof reply, &at, 0, ",\"checked\":[");
        for (int i = 0; i < region_count && i < 8; ++i)
            append(reply, sizeof reply, &at, 0, "%s\"0x%08X\"", i == 0 ? "" : ",", regions[i]);
        append(reply, sizeof reply, &at, 0, "]");
    }

    u32 libraries = 0, invalidations = 0, reserved = 0, write_pc = 0, write_address = 0, write_size = 0,
        admitted = 0, revalidations = 0;
    u64 native = 0, misses = 0, stale = 0;
    overlay_loader_get_counters(&libraries, &invalidations, &reserved, &native, &misses, &stale, &write_pc,
                                &write_address, &write_size, &admitted, &revalidations);
    append(reply, sizeof reply, &at, 0,
           ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
           "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
           "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
           static_cast<int>(libraries), libraries, invalidations, revalidations, reserved,
           static_cast<unsigned long long>(native), static_cast<unsigned long long>(misses),
           static_cast<unsigned long long>(stale), write_pc, write_address, write_size);

    u32 r0_valid = 0, r0_writes = 0, r0_lo = 0, r0_hi = 0, r0_crc = 0, attempts = 0, crc_miss = 0, last_reval = 0;
    overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &attempts, &crc_miss, &last_reval);
    append(reply, sizeof reply, &at, 0,
           ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
           "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
           "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
           "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
           "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
           static_cast<int>(r0_valid), r0_writes, r0_lo, r0_hi, r0_crc, attempts, crc_miss, last_reval,
           static_cast<unsigned long long>(overlay_loader_gen_fastpath()),
           static_cast<int>(overlay_loader_range_link_count()), overlay_loader_range_index_overflow(),
           overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
           static_cast<unsigned long long>(overlay_loader_candidate_overflow()),
           static_cast<unsigned long long>(overlay_loader_pair_aliases()),
           static_cast<unsigned long long>(overlay_loader_segment_alias_interp()),
           static_cast<unsigned long long>(overlay_loader_segment_native()));

    u64 defer = 0, delivery = 0, skip_none = 0, skip_sr = 0, skip_cooldown = 0, skip_nested = 0;
    psx_interrupt_delivery_diag(&defer, &delivery, &skip_none, &skip_sr, &skip_cooldown, &skip_nested);
    append(reply, sizeof reply, &at, 0,
           ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
           "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
           static_cast<unsigned long long>(defer), static_cast<unsigned long long>(delivery),
           static_cast<unsigned long long>(skip_none), static_cast<unsigned long long>(skip_sr),
           static_cast<unsigned long long>(skip_cooldown), static_cast<unsigned long long>(skip_nested));

    u64 in_unit = 0, suppressed = 0, none = 0, sr = 0, not_deliverable = 0, entered = 0;
    overlay_loader_get_ci_skip_diag(&in_unit, &suppressed, &none, &sr, &not_deliverable, &entered);
    append(reply, sizeof reply, &at, 0,
           ",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
           "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
           static_cast<unsigned long long>(in_unit), static_cast<unsigned long long>(suppressed),
           static_cast<unsigned long long>(none), static_cast<unsigned long long>(sr),
           static_cast<unsigned long long>(not_deliverable), static_cast<unsigned long long>(entered),
           static_cast<int>(overlay_loader_call_unit_depth()));
    append(reply, sizeof reply, &at, 0, ",\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n",
           g_overlay_image_warm_loaded, g_overlay_image_warm_pending);
    debug_server_send_line(reply);
}

void handle_overlay_dump(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"lo"})) return;
    char text[kPathMax];
    u32 start_page = kDefaultDumpPage;
    u32 lo = 0;
    // The address is divided as it stands, with no segment bits removed, so lo has to be an offset
    // into RAM: 0x98000 gives page 152, the default. An address inside a page starts at the
    // beginning of that page.
    if (json_get_u32(request, "lo", &lo) > 0) start_page = lo / kPageBytes;
    const char *dir = text_arg(request, "dir", "overlays", text);
    char folder[PSX_PRESENT_SHOT_PATH_MAX];
    if (!present_shot_make_capture_folder(dir, folder, sizeof folder)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"dir refused\"}\n", id);
        return;
    }
    char *reply = static_cast<char *>(std::malloc(kDumpReplySize));
    if (!reply) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    size_t at = 0;
    char failed[16] = "";
    append(reply, kDumpReplySize, &at, 0, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    // This passes dir and not folder, because write_capture_file opens its paths below the
    // captures folder by itself and needs the name as requested.
    at = dump_runs(reply, kDumpReplySize, at, start_page, dir, failed);
    append(reply, kDumpReplySize, &at, 0, "]}\n");
    // One failed write turns the whole answer into an error and drops the list built so far,
    // although files written before it stay in the folder.
    if (failed[0]) debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"cannot write file\",\"file\":\"%s\"}\n", id, failed);
    else debug_server_send_line(reply);
    std::free(reply);
}

void handle_dispatch_stats(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, static_cast<unsigned long long>(g_dispatch_static_hits),
                          static_cast<unsigned long long>(crash_trace_unknown_seq_get()),
                          static_cast<int>(psx_unknown_unique_count()),
                          static_cast<unsigned long long>(psx_segment_miss_total()), psx_segment_miss_unique());
}

void handle_dispatch_check(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"addr"})) return;
    u32 address = 0;
    json_get_u32(request, "addr", &address);
    bool found = false;
    // The word index picks the first slot, and the search walks on from there with wraparound. For
    // 0x80010004 the index is 0x20004001, which modulo 4096 gives slot 1, then 2 and so on.
    u32 slot = (address / 4) % kDispatchUniqueSlots;
    for (u32 probes = 0; probes < kDispatchUniqueSlots; ++probes) {
        const u32 held = s_dispatch_unique[slot];
        // Zero marks a free slot and ends the search, so address 0 is answered as not found. The
        // probe count bounds the walk when no slot is free.
        if (held == 0) break;
        if (held == address) {
            found = true;
            break;
        }
        slot = (slot + 1) % kDispatchUniqueSlots;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, address,
                          found ? "true" : "false", 0ull);
}

void handle_dispatch_tail(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[]}\n", id, 0ull, 0);
}

} // extern "C"
