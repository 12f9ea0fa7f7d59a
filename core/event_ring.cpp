// Event ring. Appends are lock-free field stores on the emulation thread; dumps read the same
// thread's state, so no record is ever torn.
#include "core/event_ring.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/core_hooks.h"
#include "core/debug_words.h"
#include "core/exec_words.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"

namespace {

// Keeps events in a fixed array addressed by the low bits of an ever-growing sequence number. An
// append takes the next number, overwrites the slot it falls on and stamps the record with the
// machine's state at that moment. Lookups and both JSON writers work out from the same counter
// which numbers still survive, so the counter alone decides which slots hold valid records.
constexpr u64 kMask = EVENT_RING_SIZE - 1;
constexpr int kDefaultJsonRecords = 256;
// One record plus the closing brackets stays well under this many characters, so a record begun
// just below the stop mark still fits whole.
constexpr size_t kJsonTailReserve = 600;

EventRingRecord s_ring[EVENT_RING_SIZE];
u64 s_seq = 0;

const char *kind_name(u16 kind)
{
    // Indexed by the EventRingKind values, so a new kind needs its name at the same position; a
    // number past the end prints as NONE.
    static const char *const names[] = {"NONE",       "IRQ_DELIVER", "IRQ_GATE",  "ISTAT_RAISE",
                                        "ISTAT_CHANGE", "DMA_KICK",  "DMA_DONE",  "MODE",
                                        "DMA_SCHED",  "ENQ",         "DEQ"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "NONE";
}

const char *mode_name(u8 mode)
{
    switch (mode) {
    case EVR_MODE_STATIC:
        return "STATIC";
    case EVR_MODE_NATIVE_OVERLAY:
        return "NATIVE_OVERLAY";
    case EVR_MODE_INTERP:
        return "INTERP";
    default:
        return "UNKNOWN";
    }
}

u8 current_mode(u32 overlay_fn)
{
    if (overlay_fn != 0)
        return EVR_MODE_NATIVE_OVERLAY;
    return dirty_ram_interp_is_active() ? EVR_MODE_INTERP : EVR_MODE_STATIC;
}

#define EVENT_RING_RECORD_FORMAT                                                                   \
    "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\"," \
    "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","          \
    "\"detail\":%u,\"aux\":\"0x%08X\"}"

#define EVENT_RING_RECORD_ARGS(r)                                                                  \
    (r).seq, (r).cycle, kind_name((r).kind), mode_name((r).mode), (r).pc, (r).func, (r).ovl,       \
        (r).istat, (r).imask, (unsigned)(r).detail, (r).aux

// After 65,540 appends this gives 4: numbers 0 to 3 have been overwritten.
u64 oldest_seq() { return s_seq > EVENT_RING_SIZE ? s_seq - EVENT_RING_SIZE : 0; }

} // namespace

extern "C" {

void event_ring_record_aux(int kind, int detail, u32 aux)
{
    const u64 seq = s_seq++;
    // The size is a power of two, so the mask acts as a remainder: number 65,537 lands in slot 1.
    EventRingRecord &r = s_ring[seq & kMask];
    r.seq = seq;
    r.cycle = psx_get_cycle_count();
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = hook_overlay_loader_get_inprogress();
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = aux;
    r.kind = (u16)kind;
    r.mode = current_mode(r.ovl);
    r.detail = (u8)detail;
}

void event_ring_record(int kind, int detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void)
{
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

u64 event_ring_total(void) { return s_seq; }

int event_ring_get(u64 seq, EventRingRecord *out)
{
    if (out == nullptr || seq >= s_seq || seq < oldest_seq())
        return 0;
    *out = s_ring[seq & kMask];
    return 1;
}

long event_ring_dump_stream(FILE *stream)
{
    if (stream == nullptr)
        return -1;
    std::fputs("[", stream);
    const u64 first = oldest_seq();
    for (u64 seq = first; seq < s_seq; seq++) {
        if (seq != first)
            std::fputs(",\n", stream);
        const EventRingRecord &r = s_ring[seq & kMask];
        std::fprintf(stream, EVENT_RING_RECORD_FORMAT, EVENT_RING_RECORD_ARGS(r));
    }
    std::fputs("]\n", stream);
    // The stream's error flag stays set once raised, so one test here covers the writes above.
    if (std::ferror(stream))
        return -1;
    return (long)(s_seq - first);
}

long event_ring_dump_file(const char *path)
{
    FILE *file = std::fopen(path ? path : "event_ring.json", "w");
    if (file == nullptr)
        return -1;
    const long written = event_ring_dump_stream(file);
    // Buffered text may fail to reach the disk only at this point, so the close decides the result
    // too.
    if (std::fclose(file) != 0)
        return -1;
    return written;
}

size_t event_ring_dump_json(char *text, size_t size, int n)
{
    if (text == nullptr || size == 0)
        return 0;
    size_t len = 0;
    // snprintf answers the length it wanted to write, so a cut-off write is clamped to size - 1:
    // size 100, len 90 and wrote 30 give len 99. size - len therefore stays at least 1.
    auto append = [&](int wrote) {
        if (wrote > 0)
            len += (size_t)wrote < size - len ? (size_t)wrote : size - len - 1;
    };
    append(std::snprintf(text, size, "{\"total\":%" PRIu64 ",\"events\":[", s_seq));
    u64 want = n <= 0 ? (u64)kDefaultJsonRecords : (u64)n;
    const u64 held = s_seq - oldest_seq();
    if (want > held)
        want = held;
    // With 600 bytes or fewer this is 0 and the event list stays empty. Otherwise records go in
    // oldest first up to this mark, so a short buffer leaves out the newest ones.
    const size_t stop_at = size > kJsonTailReserve ? size - kJsonTailReserve : 0;
    for (u64 seq = s_seq - want; seq < s_seq && len < stop_at; seq++) {
        if (seq != s_seq - want)
            append(std::snprintf(text + len, size - len, ","));
        const EventRingRecord &r = s_ring[seq & kMask];
        append(std::snprintf(text + len, size - len, EVENT_RING_RECORD_FORMAT,
                             EVENT_RING_RECORD_ARGS(r)));
    }
    append(std::snprintf(text + len, size - len, "]}"));
    return len;
}

} // extern "C"
