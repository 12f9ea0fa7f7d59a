// The latency ring. No lock: the presenting thread writes, the emulation thread reads, and an
// entry counts for a frame only while its seq word names that frame, so a reader never takes an
// overwritten entry for a different frame.
#include "debug/latency_ring.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <cpuid.h>
#include <fcntl.h>
#include <unistd.h>
#include <x86intrin.h>

#include "core/psx_clock.h"

namespace {

LatencyRingEntry s_ring[PSX_LATENCY_RING_ENTRIES];
u64 s_head = 0;
char s_backend[16] = "";
int s_present_mode = 0;
LatencyRingCounter s_counter = nullptr;
u64 s_frequency = 0;

template <typename T> T load(const T &word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
template <typename T> void store(T &word, T value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }

LatencyRingEntry &slot(u64 frame) { return s_ring[frame & (PSX_LATENCY_RING_ENTRIES - 1)]; }

// The monotonic clock in nanoseconds: what SDL's performance counter reads on this platform, taken
// without the library's call (a stamp sits in every present, and a headless run need not load it).
// The stamps' own clock. Where the CPU's time-stamp counter keeps one rate in every power state and
// the kernel keeps time with it (so that every core reads the same count), a stamp is that one
// instruction: the monotonic clock's call alone took 19 of a stamp's 20 ns. The counter's rate is
// measured against the monotonic clock from the first stamp to each read of the ring. Elsewhere
// the stamps are the monotonic clock in nanoseconds.
struct StampClock {
    bool tsc;
    u64 tsc_origin;
    u64 ns_origin;
};

// Long enough that the rate is measured within a few parts per million.
constexpr u64 kRateSpanNs = 10000000;

bool invariant_tsc()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8)) != 0;
}

bool kernel_keeps_time_with_tsc()
{
    const int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char name[16] = {};
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    return n > 0 && std::strcmp(name, "tsc\n") == 0;
}

// A counter reading and the monotonic clock read as close together as the thread allows: the
// tightest of a few tries, the counter taken halfway through the clock's call.
void read_counter_with_clock(u64 *tsc, u64 *ns)
{
    u64 tightest = ~u64{0};
    for (int i = 0; i < 5; ++i) {
        const u64 before = __rdtsc();
        const u64 clock = psx_monotonic_ns();
        const u64 after = __rdtsc();
        if (after - before < tightest) {
            tightest = after - before;
            *tsc = before + tightest / 2;
            *ns = clock;
        }
    }
}

const StampClock &stamp_clock()
{
    static const StampClock clock = [] {
        StampClock c{};
        c.tsc = invariant_tsc() && kernel_keeps_time_with_tsc();
        if (c.tsc) read_counter_with_clock(&c.tsc_origin, &c.ns_origin);
        return c;
    }();
    return clock;
}

u64 now()
{
    if (s_counter) return s_counter();
    return stamp_clock().tsc ? __rdtsc() : psx_monotonic_ns();
}

// Ticks per second of the stamps' own clock; a read right after the first stamp waits out the
// rest of the measuring span once.
double stamp_frequency()
{
    const StampClock &c = stamp_clock();
    if (!c.tsc) return 1e9;
    u64 tsc = 0, ns = 0;
    read_counter_with_clock(&tsc, &ns);
    if (ns - c.ns_origin < kRateSpanNs) {
        const u64 rest = kRateSpanNs - (ns - c.ns_origin);
        timespec wait{static_cast<time_t>(rest / 1000000000u), static_cast<long>(rest % 1000000000u)};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        read_counter_with_clock(&tsc, &ns);
    }
    if (ns <= c.ns_origin) return 1e9;
    return static_cast<double>(tsc - c.tsc_origin) * 1e9 / static_cast<double>(ns - c.ns_origin);
}

double us_per_tick()
{
    const double frequency = s_counter ? static_cast<double>(s_frequency) : stamp_frequency();
    return frequency > 0.0 ? 1000000.0 / frequency : 1000000.0;
}

// The newest entry for a writer, or null when no frame has begun.
LatencyRingEntry *newest()
{
    const u64 head = load(s_head);
    return head == 0 ? nullptr : &slot(head - 1);
}

// One statistic's samples; at most a ring's worth.
struct Samples {
    double v[PSX_LATENCY_RING_ENTRIES];
    int n;
    void add(double x)
    {
        if (n < static_cast<int>(PSX_LATENCY_RING_ENTRIES)) v[n++] = x;
    }
};

Samples s_frame_period, s_input_to_swap, s_swap_block, s_input_to_paced;

void add_interval(Samples &samples, u64 from, u64 to, double scale)
{
    if (from != 0 && to != 0 && to >= from) samples.add(static_cast<double>(to - from) * scale);
}

// Appends at *pos within size, never past the buffer's end.
void append(char *buf, int size, int *pos, const char *format, ...) __attribute__((format(printf, 4, 5)));
void append(char *buf, int size, int *pos, const char *format, ...)
{
    if (*pos >= size - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + *pos, static_cast<size_t>(size - *pos), format, args);
    va_end(args);
    if (n > 0) *pos = std::min(*pos + n, size - 1);
}

void append_stat(char *buf, int size, int *pos, const char *name, Samples &s)
{
    double mean = 0.0, lo = 0.0, hi = 0.0, p50 = 0.0, p95 = 0.0;
    if (s.n > 0) {
        std::sort(s.v, s.v + s.n);
        double sum = 0.0;
        for (int i = 0; i < s.n; ++i) sum += s.v[i];
        mean = sum / s.n;
        lo = s.v[0];
        hi = s.v[s.n - 1];
        p50 = s.v[static_cast<int>(0.5 * s.n)];
        p95 = s.v[static_cast<int>(0.95 * s.n)];
    }
    append(buf, size, pos, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
           name, mean, lo, hi, p50, p95, s.n);
}

double relative_us(u64 stamp, u64 base, double scale)
{
    return stamp == 0 ? -1.0 : (static_cast<double>(stamp) - static_cast<double>(base)) * scale;
}

} // namespace

void latency_ring_frame_begin(void)
{
    const u64 frame = load(s_head);
    LatencyRingEntry &e = slot(frame);
    // The slot still holds an older frame that a reader may be reading: it holds no frame until
    // its stamps are cleared.
    store(e.seq, ~u64{0});
    store(e.paced, u64{0});
    store(e.swap_begin, u64{0});
    store(e.swap_end, u64{0});
    store(e.input, now());
    store(e.seq, frame);
    store(s_head, frame + 1);
}

void latency_ring_mark(int mark)
{
    LatencyRingEntry *e = newest();
    if (!e) return;
    switch (mark) {
    case LATENCY_MARK_PACED: store(e->paced, now()); break;
    case LATENCY_MARK_SWAP_BEGIN: store(e->swap_begin, now()); break;
    case LATENCY_MARK_SWAP_END: store(e->swap_end, now()); break;
    default: break;
    }
}

void latency_ring_restamp_input(void)
{
    if (LatencyRingEntry *e = newest()) store(e->input, now());
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

void latency_ring_set_backend(const char *name)
{
    if (!name) return;
    std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

u64 latency_ring_frames(void) { return load(s_head); }

int latency_ring_entry(u64 frame, LatencyRingEntry *out)
{
    const LatencyRingEntry &e = slot(frame);
    if (!out || load(e.seq) != frame) return 0;
    out->input = load(e.input);
    out->paced = load(e.paced);
    out->swap_begin = load(e.swap_begin);
    out->swap_end = load(e.swap_end);
    out->seq = frame;
    return load(e.seq) == frame;
}

int latency_ring_summary_json(char *buf, int size, int window)
{
    if (!buf || size < 1) return 0;
    if (window < 1) window = 240;
    const u64 head = load(s_head);
    int pos = 0;
    buf[0] = '\0';
    append(buf, size, &pos, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%" PRIu64 ",", s_backend,
           s_present_mode, head);
    const double scale = us_per_tick();
    s_frame_period.n = s_input_to_swap.n = s_swap_block.n = s_input_to_paced.n = 0;
    // Older frames than a ring's worth are overwritten: at most 4,096 samples.
    const u64 span = std::min<u64>({head, static_cast<u64>(window), PSX_LATENCY_RING_ENTRIES});
    LatencyRingEntry e{}, previous{};
    for (u64 j = head - span; j < head; ++j) {
        if (!latency_ring_entry(j, &e)) continue;
        if (j != 0 && latency_ring_entry(j - 1, &previous) && previous.input != 0 && e.input != 0 &&
            e.input >= previous.input)
            s_frame_period.add(static_cast<double>(e.input - previous.input) * scale);
        add_interval(s_input_to_swap, e.input, e.swap_begin, scale);
        add_interval(s_swap_block, e.swap_begin, e.swap_end, scale);
        add_interval(s_input_to_paced, e.input, e.paced, scale);
    }
    append_stat(buf, size, &pos, "frame_period", s_frame_period);
    append(buf, size, &pos, ",");
    append_stat(buf, size, &pos, "input_to_swap", s_input_to_swap);
    append(buf, size, &pos, ",");
    append_stat(buf, size, &pos, "swap_block", s_swap_block);
    append(buf, size, &pos, ",");
    append_stat(buf, size, &pos, "input_to_paced", s_input_to_paced);
    append(buf, size, &pos, "}");
    return pos;
}

int latency_ring_dump_json(char *buf, int size, int count)
{
    if (!buf || size < 3) return 0;
    if (count <= 0) count = 120;
    const u64 head = load(s_head);
    int pos = 0;
    append(buf, size, &pos, "[");
    if (head == 0) {
        append(buf, size, &pos, "]");
        return pos;
    }
    const double scale = us_per_tick();
    bool first = true;
    u64 base = 0;
    LatencyRingEntry e{};
    for (u64 i = head - std::min<u64>(head, static_cast<u64>(count)); i < head; ++i) {
        if (!latency_ring_entry(i, &e)) continue;
        if (first) base = e.input;
        append(buf, size, &pos,
               "%s{\"f\":%" PRIu64 ",\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
               first ? "" : ",", i, first ? 0.0 : relative_us(e.input, base, scale),
               relative_us(e.paced, base, scale), relative_us(e.swap_begin, base, scale),
               relative_us(e.swap_end, base, scale));
        first = false;
        if (size - pos < 128) break;
    }
    append(buf, size, &pos, "]");
    return pos;
}

void latency_ring_set_counter(LatencyRingCounter counter, u64 frequency)
{
    s_counter = counter;
    s_frequency = frequency;
}

void latency_ring_clear(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    for (u64 i = 0; i < PSX_LATENCY_RING_ENTRIES; ++i) s_ring[i].seq = ~u64{0};
    store(s_head, u64{0});
}
