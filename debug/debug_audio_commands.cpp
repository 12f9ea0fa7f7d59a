// Audio diagnostics. The event lists are one reply line each, built in a buffer sized from the
// events fetched; their failures answer with "err", as the audio tools that read them expect.
#include <cstdio>
#include <cstdlib>

#include "debug/debug_audio_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_text.h"
#include "debug/trace_reply.h"
#include "host/present_shot.h"
#include "media/audio_output.h"
#include "media/audio_trace.h"
#include "media/spu.h"

namespace {

using namespace trace_reply;

// Each handler reads its arguments out of the request text, takes a snapshot from the audio trace,
// the SPU or the host output, and answers with a single JSON line. The two event lists share one
// path: clamp the count, copy events into a heap array, size a text buffer from the number
// actually copied, format, send, then free both. The stats reply has a fixed set of fields and is
// built on the stack. The WAV command hands the dump its file opener and reports only the result.
constexpr int kAudioEventsMax = 8'192;
// These two limits bound the event arrays a request can make the server allocate; the handlers
// clamp to them before multiplying by the entry size.
constexpr int kSpuEventsMax = 4'096;

using ReplyText = PsxDebugText;

// The text goes between the quotes without escaping, so callers have to pass plain words with no
// quotes or backslashes.
void send_err(int id, const char *err) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, err); }

const char *audio_event_kind(u32 kind)
{
    // The position in the list is the event's type number, so a new kind must be added at its own
    // index. There are 11 names: type 7 prints CD_PUSH, while 11 and above fall back to "?".
    static const char *const kNames[] = {"?",    "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

const char *spu_event_kind(u32 kind)
{
    // Indexed by the kind number in the same way, with 6 names: 5 prints IRQ and 6 prints "?".
    static const char *const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// The separating comma depends on the tap's number and not on its place in the list, so tap 0 has
// to be put first and the others after it. The number also indexes the arrays in stats without a
// range check.
void put_tap(ReplyText &text, const AudioTraceStats &stats, u32 tap, const char *name)
{
    psx_debug_text_put(&text, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                       tap ? "," : "", name, ull(stats.tap_frames[tap]), ull(stats.tap_nonzero_frames[tap]),
                       ull(stats.tap_loud_frames[tap]), stats.tap_peak[tap], audio_trace_tap_rate(tap));
}

// A number given as text (C base prefixes) or as a bare integer; fallback when absent.
s64 number_arg(const char *request, const char *key, s64 fallback)
{
    char value[32];
    // Base 0 lets the text choose its radix: "0x100" gives 256 and "010" gives 8. Text without
    // digits gives 0, not the fallback.
    if (json_get_str(request, key, value, sizeof value)) return static_cast<s64>(std::strtoll(value, nullptr, 0));
    // A bare number passes through int, so positions beyond 32 bits have to be sent as text. The
    // fallback is narrowed too and must fit an int, as -1 and 0 do.
    return json_get_int(request, key, static_cast<int>(fallback));
}

} // namespace

extern "C" {

void handle_audio_stats(int id, const char *)
{
    AudioTraceStats stats{};
    audio_trace_get_stats(&stats);
    // The zeros are what gets printed for any value the output call leaves unset.
    double fill_ms = 0, target_ms = 0, correction = 0;
    u64 underruns = 0, overflows = 0;
    int legacy = 0, host_rate = 0;
    const int active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &overflows, &correction, &legacy, &host_rate);
    char data[2'048];
    ReplyText text{data, sizeof data, 0};
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    put_tap(text, stats, AUDIO_TAP_SPU_OUTPUT, "spu_out");
    put_tap(text, stats, AUDIO_TAP_CD_PUSH, "cd_in");
    put_tap(text, stats, AUDIO_TAP_HOST, "host");
    psx_debug_text_put(&text,
                       "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
                       "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
                       ull(stats.pump_calls), ull(stats.pump_skips), ull(stats.underruns), stats.queue_high_water,
                       stats.queue_low_water, ull(stats.mute_events), ull(stats.unmute_events), ull(stats.events_recorded));
    // The "underruns" here come from the host output, while the field of the same name in the
    // outer object is counted by the audio trace; the two can differ.
    psx_debug_text_put(&text,
                       "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
                       "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
                       active ? 1 : 0, legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms,
                       ull(underruns), ull(overflows), correction, spu_output_available(), ull(spu_output_overflow_drops()));
    debug_server_send_line(text.data);
}

void handle_audio_events(int id, const char *request)
{
    // A count of 0 or less becomes 1, so the cast to size_t below cannot turn a negative number
    // into a huge allocation.
    const int count = clamp_int(json_get_int(request, "count", 256), 1, kAudioEventsMax);
    auto *events = static_cast<AudioTraceEvent *>(std::malloc(static_cast<size_t>(count) * sizeof(AudioTraceEvent)));
    if (!events) return send_err(id, "alloc");
    const u32 got = audio_trace_events_get(events, static_cast<u32>(count));
    ReplyText text{};
    // Allows 192 bytes for each event and 256 for the head and the closing brackets. With no
    // events the 256 bytes still hold a valid empty list.
    text.size = static_cast<size_t>(got) * 192 + 256;
    text.data = static_cast<char *>(std::malloc(text.size));
    if (!text.data) {
        std::free(events);
        return send_err(id, "alloc");
    }
    text.data[0] = '\0';
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                       ull(audio_trace_events_total()), got);
    for (u32 i = 0; i < got; ++i) {
        const AudioTraceEvent &e = events[i];
        psx_debug_text_put(&text, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                           i ? "," : "", ull(e.sequence), ull(e.tap0_frames), e.frame, audio_event_kind(e.type), e.value,
                           e.extra);
    }
    psx_debug_text_put(&text, "]}");
    std::free(events);
    debug_server_send_line(text.data);
    std::free(text.data);
}

void handle_spu_events(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 256), 1, kSpuEventsMax);
    auto *events = static_cast<SpuEventEntry *>(std::malloc(static_cast<size_t>(count) * sizeof(SpuEventEntry)));
    if (!events) return send_err(id, "alloc");
    const u32 got = spu_event_get(events, static_cast<u32>(count));
    ReplyText text{};
    // The one extra share of 256 bytes pays for the head and the closing brackets, so 10 events
    // get 2816 bytes.
    text.size = (static_cast<size_t>(got) + 1) * 256;
    text.data = static_cast<char *>(std::malloc(text.size));
    if (!text.data) {
        std::free(events);
        return send_err(id, "alloc");
    }
    text.data[0] = '\0';
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(spu_event_total()), got);
    for (u32 i = 0; i < got; ++i) {
        const SpuEventEntry &e = events[i];
        // A negative 16-bit value would be widened to int and print as eight hex digits. The casts
        // to u16 keep it at four, so -1 prints as 0xFFFF.
        psx_debug_text_put(&text,
                           "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                           "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                           i ? "," : "", ull(e.sequence), e.frame, spu_event_kind(e.kind), e.voice,
                           static_cast<u16>(e.pitch), e.value, static_cast<u16>(e.adsr_low), static_cast<u16>(e.adsr_high),
                           static_cast<u16>(e.left_volume), static_cast<u16>(e.right_volume));
    }
    psx_debug_text_put(&text, "]}");
    std::free(events);
    debug_server_send_line(text.data);
    std::free(text.data);
}

void handle_spu_events_reset(int id, const char *)
{
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The file is opened, if ever, through the captures folder's opener: confined to that folder,
// reached through no symbolic link, and a regular file.
void handle_audio_wav(int id, const char *request)
{
    char path[512];
    if (!json_get_str(request, "path", path, sizeof path)) return send_err(id, "missing path");
    // The tap is not checked here; a negative one becomes a large unsigned number, and the dump
    // reports a bad tap through a negative result.
    const int tap = json_get_int(request, "tap", 0);
    const s64 start = number_arg(request, "start", -1);
    const s64 count = number_arg(request, "count", 0);
    const int frames = audio_trace_dump_wav(static_cast<u32>(tap), present_shot_open_capture_file, path, start, count);
    // Returning here keeps the rate and total lookups below from running with a tap the dump has
    // refused. Zero frames is not treated as a failure.
    if (frames < 0) return send_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          static_cast<long long>(frames), audio_trace_tap_rate(static_cast<u32>(tap)),
                          ull(audio_trace_tap_total(static_cast<u32>(tap))));
}

} // extern "C"
