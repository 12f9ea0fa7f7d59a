// The step statistics of dynamic resolution and the host cost ledger. The statistics are written on
// the thread that owns the GL context and read from any thread: a one-byte spin lock guards the
// record, held only while numbers are stored or copied. The ledger's words are running totals that
// the presentation side adds to and the host reads, one word at a time.
#include <atomic>
#include <cstring>

#include "gl/gl_dynres.h"

namespace {

GlDynresStats s_dyn_stats{};
std::atomic<unsigned char> s_dyn_stats_lock{0};
std::atomic<u64> s_dyn_ledger[GL_HOST_LEDGER_WORDS];

void stats_lock()
{
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {
    }
}

void stats_unlock() { s_dyn_stats_lock.store(0, std::memory_order_release); }

} // namespace

extern "C" {

void dyn_stats_note_step(const GlDynresStepTimes *step)
{
    stats_lock();
    ++s_dyn_stats.steps;
    s_dyn_stats.last_from = step->from;
    s_dyn_stats.last_to = step->to;
    s_dyn_stats.last_ms = step->total_ms;
    s_dyn_stats.prep_ms = step->drain_ms;
    s_dyn_stats.seed_ms = step->seed_ms;
    s_dyn_stats.rects_ms = step->rects_ms;
    s_dyn_stats.wide_ms = step->wide_ms;
    s_dyn_stats.rects_kept = step->rects;
    stats_unlock();
}

void dyn_stats_count_deferral(void)
{
    stats_lock();
    ++s_dyn_stats.deferred_steps;
    stats_unlock();
}

void dyn_stats_count_refusal(void)
{
    stats_lock();
    ++s_dyn_stats.refused_steps;
    stats_unlock();
}

void dyn_stats_count_hr_realloc(void)
{
    stats_lock();
    ++s_dyn_stats.hr_reallocs;
    stats_unlock();
}

void dyn_stats_count_wide_realloc(void)
{
    stats_lock();
    ++s_dyn_stats.wide_reallocs;
    stats_unlock();
}

void dyn_stats_copy(GlDynresStats *out)
{
    stats_lock();
    std::memcpy(static_cast<void *>(out), &s_dyn_stats, sizeof *out);
    stats_unlock();
}

void dyn_stats_reset(void)
{
    stats_lock();
    s_dyn_stats = GlDynresStats{};
    stats_unlock();
    for (std::atomic<u64> &word : s_dyn_ledger) word.store(0, std::memory_order_relaxed);
}

void dyn_ledger_add(int word, u64 amount)
{
    if (word < 0 || word >= GL_HOST_LEDGER_WORDS) return;
    s_dyn_ledger[word].fetch_add(amount, std::memory_order_relaxed);
}

void gl_renderer_host_ledger(u64 out[GL_HOST_LEDGER_WORDS])
{
    if (!out) return;
    for (int i = 0; i < GL_HOST_LEDGER_WORDS; ++i) out[i] = s_dyn_ledger[i].load(std::memory_order_relaxed);
}

} // extern "C"
