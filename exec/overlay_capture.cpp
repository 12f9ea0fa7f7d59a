// Overlay capture: what is captured and when. Code that the game loads from disc runs in the
// interpreter; its RAM and the evidence of which words ran are captured before a CD transfer
// overwrites them (preserve), periodically from the host frame (automatic) and on request
// (manual), and written as capture files that the background compiler reads.
#include "exec/overlay_capture.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/memory.h"
#include "core/psx_clock.h"
#include "core/text_source_guard.h"
#include "debug/host_span_ring.h"
#include "disc/cdrom.h"
#include "disc/crc32.h"
#include "exec/code_provider.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/fntrace.h"
#include "exec/overlay_capture_internal.h"
#include "exec/overlay_capture_store.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loading.h"
#include "host/host_frame.h"

namespace {

constexpr u32 kMaxLoadRecords = 4096;
// Load records copy what the disc put in RAM; a game that streams data through the same few
// addresses stays far below this, a runaway one is stopped here instead of exhausting memory.
constexpr u64 kLoadRecordBudget = 256ull << 20;
constexpr u32 kPageShift = 12;
constexpr u32 kBitmapWordsPerPage = 32; // 1,024 word bits per 4 KiB page
constexpr u32 kBitmapBytes = PSX_DISPATCH_BITMAP_WORDS * 4;
// 16 pages of 4 KiB make the first 64 KiB.
constexpr u32 kLowRangePages = 16; // no window crosses 64 KiB
constexpr int kSpanLoad = 7;
constexpr int kSpanPreserve = 8;

// A new sample is due after 120 frames or once 2,000 ms have passed, whichever comes first.
constexpr u64 kSampleFrames = 120;
constexpr u64 kSampleMs = 1999;
// Either this many dispatches or kMinInsns instructions since the last sample is enough to
// consider a capture.
constexpr u64 kMinWindowDispatches = 128;
constexpr u64 kMinInsns = 100000;
constexpr u64 kCaptureFrames = 300;
constexpr u64 kCaptureMs = 5000;
// The backoff doubles from 1, so it reaches exactly 128, which means 38,400 frames or 640 seconds
// between captures.
constexpr u32 kMaxBackoff = 128;

// The order has to match kNames in overlay_autocapture_gate_name_of, which uses the value as an
// index.
enum Gate { kGateNone, kGateWriteJoin, kGateWriteRetry, kGateProviderPending, kGateDisabled, kGateWriteBusy,
            kGateInterval };
// The starting thread moves the state from idle to writing, the worker from writing to written,
// and only a join brings it back to idle. A failed thread start also returns it to idle.
enum WriterState { kWriterIdle, kWriterWriting, kWriterWritten };

// The record owns bytes, a heap copy that is freed when a different load to the same address
// replaces it or on reset.
struct OverlayLoadRecord {
    u32 address;
    u32 length;
    u8 *bytes;
};

OverlayLoadRecord s_entries[kMaxLoadRecords];
u32 s_entry_count = 0;
// The sum of the lengths in s_entries, kept current so that the budget test needs no walk.
u64 s_entry_bytes = 0;

int s_enabled = 0;
// Set by the first reported load after the game has started, and cleared only by the reset. Until
// then nothing is preserved or captured.
int s_active = 0;
int s_autocapture_enabled = 0;
bool s_loss_printed = false;
std::atomic<u32> s_snapshot_counter{0};

// A pointer so that the capture timing can run on a substitute clock.
u64 (*s_now_ms)(void) = psx_monotonic_ms;

struct AutoCapture {
    bool sampled = false;
    u64 sample_frame = 0;
    u64 sample_ms = 0;
    u64 last_dispatches = 0;
    u64 last_insns = 0;
    u64 dispatch_delta = 0;
    u64 insns_delta = 0;
    u64 next_frame = 0;
    u64 next_ms = 0;
    // Owned here while the worker writes it and while it waits for a retry. Since there is one
    // place for it, a new capture can't start before this one is settled.
    CaptureSnapshot *job = nullptr;
    pthread_t thread{};
    bool thread_live = false;
    bool pending = false;
    // The signature of the latest committed capture that the provider hasn't been asked about yet.
    u64 pending_sig = 0;
    u64 pending_retry_frame = 0;
    u32 pending_attempts = 0;
    bool submitted = false;
    // The signature and the registered count at the last accepted request; together they show
    // whether another request could bring anything new.
    u64 submitted_sig = 0;
    s64 submitted_count = -1;
    u32 backoff = 1;
    u32 triggers = 0;
    u32 futile = 0;
    int gate = kGateNone;
};

AutoCapture s_auto;
std::atomic<int> s_writer_state{kWriterIdle};

// Word 37, for instance, is bit 5 of bitmap[1].
bool bit_at(const u32 *bitmap, u32 word_index) { return (bitmap[word_index >> 5] >> (word_index & 31)) & 1u; }

bool page_has_exec(const u32 *exec_bitmap, u32 page)
{
    // Page 3 covers bitmap words 96 to 127. A page that would run past the bitmap counts as not
    // executed.
    const u32 first = page * kBitmapWordsPerPage;
    if (first + kBitmapWordsPerPage > PSX_DISPATCH_BITMAP_WORDS)
        return false;
    for (u32 i = 0; i < kBitmapWordsPerPage; ++i)
        if (exec_bitmap[first + i])
            return true;
    return false;
}

bool page_marked(const u32 *pages, u32 page_words, u32 page)
{
    return (page >> 5) < page_words && ((pages[page >> 5] >> (page & 31)) & 1u);
}

// ---- Capture file ----

void write_base64(FILE *f, const u8 *bytes, u32 size)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char out[4];
    u32 i = 0;
    for (; i + 3 <= size; i += 3) {
        const u32 v = static_cast<u32>(bytes[i]) << 16 | static_cast<u32>(bytes[i + 1]) << 8 | bytes[i + 2];
        out[0] = kAlphabet[v >> 18 & 63];
        out[1] = kAlphabet[v >> 12 & 63];
        out[2] = kAlphabet[v >> 6 & 63];
        out[3] = kAlphabet[v & 63];
        std::fwrite(out, 1, 4, f);
    }
    // One byte left over gives two characters and "==", two bytes give three characters and "=".
    if (i < size) {
        const u32 rest = size - i;
        const u32 v = static_cast<u32>(bytes[i]) << 16 | (rest > 1 ? static_cast<u32>(bytes[i + 1]) << 8 : 0u);
        out[0] = kAlphabet[v >> 18 & 63];
        out[1] = kAlphabet[v >> 12 & 63];
        out[2] = rest > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out[3] = '=';
        std::fwrite(out, 1, 4, f);
    }
}

// The words of [offset, end) whose bit is set in every given bitmap, as "0x%08X" of offset | base.
void write_pc_list(FILE *f, const u32 *bitmap, const u32 *plane, u32 base, u32 offset, u32 end)
{
    std::fputc('[', f);
    bool first = true;
    // The end is exclusive, and the second test keeps the walk inside the bitmap when RAM reaches
    // further than it does.
    for (u32 word = offset >> 2; word < (end >> 2) && (word >> 5) < PSX_DISPATCH_BITMAP_WORDS; ++word) {
        if (!bit_at(bitmap, word) || (plane && !bit_at(plane, word)))
            continue;
        std::fprintf(f, "%s\"0x%08X\"", first ? "" : ", ", (word << 2) | base);
        first = false;
    }
    std::fputc(']', f);
}

bool window_has_evidence(const u32 *dispatch, const u32 *exec, u32 offset, u32 end)
{
    // One bitmap word holds 32 bits of 4 bytes each, or 128 bytes of RAM, hence the shift by 7.
    // Windows begin on page boundaries, so no bitmap word is shared with a neighbour.
    for (u32 w = offset >> 7; w < (end >> 7) && w < PSX_DISPATCH_BITMAP_WORDS; ++w)
        if (dispatch[w] || exec[w])
            return true;
    return false;
}

// Borrowed pointers, either to a snapshot's copies or to the live tables; nothing here frees them.
struct Evidence {
    const u32 *dispatch;
    const u32 *segments;
    const u32 *exec;
    const u8 *ram;
};

void write_window(FILE *f, const Evidence &e, u32 offset, u32 end, u32 guard)
{
    // The guard bytes are part of the size and the dumped bytes, but the address lists below stop
    // at end, so no entry is reported inside the guard.
    const u32 size = end - offset + guard;
    std::fputs("  {\n", f);
    std::fputs("    \"schema\": \"quillfern overlay capture v3\",\n", f);
    std::fprintf(f, "    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (offset & g_psx_ram_mask & 0x7FFFFFu));
    std::fprintf(f, "    \"size\": %u,\n", size);
    std::fprintf(f, "    \"guard_bytes\": %u,\n", guard);
    std::fputs("    \"bytes_b64\": \"", f);
    write_base64(f, e.ram + offset, size);
    std::fputs("\",\n    \"executed_pcs\": ", f);
    write_pc_list(f, e.exec, nullptr, 0x80000000u, offset, end);
    std::fputs(",\n    \"dispatch_entry_pcs\": ", f);
    write_pc_list(f, e.dispatch, nullptr, 0x80000000u, offset, end);
    static const char *const kPlaneNames[3] = {"kuseg", "kseg0", "kseg1"};
    // The planes lie one after the other in this order, each PSX_DISPATCH_BITMAP_WORDS long, so k
    // picks both the plane and the address base.
    static const u32 kPlaneBases[3] = {0, 0x80000000u, 0xA0000000u};
    std::fputs(",\n    \"dispatch_entry_segments\": {", f);
    for (int k = 0; k < 3; ++k) {
        std::fprintf(f, "%s\"%s\": ", k ? ", " : "", kPlaneNames[k]);
        write_pc_list(f, e.dispatch, e.segments + k * PSX_DISPATCH_BITMAP_WORDS, kPlaneBases[k], offset, end);
    }
    // The seeds are the dispatch entries once more, with the same KSEG0 base.
    std::fputs("},\n    \"function_entry_pcs\": [],\n    \"seeds\": ", f);
    write_pc_list(f, e.dispatch, nullptr, 0x80000000u, offset, end);
    std::fputs("\n  }", f);
}

// Windows of the runs of marked pages in [lo, hi); first tells whether none was written yet.
void write_range(FILE *f, const Evidence &e, const u32 *pages, u32 page_words, u32 lo, u32 hi, bool &first)
{
    const u32 ram_size = g_psx_ram_size;
    for (u32 page = lo; page < hi;) {
        if (!page_marked(pages, page_words, page)) {
            ++page;
            continue;
        }
        // Neighbouring marked pages become one window, so code that crosses a page boundary is not
        // cut. The run still ends at hi.
        u32 end_page = page;
        while (end_page < hi && page_marked(pages, page_words, end_page))
            ++end_page;
        const u32 offset = page << kPageShift;
        const u32 end = std::min(end_page << kPageShift, ram_size);
        page = end_page;
        if (offset >= end || !window_has_evidence(e.dispatch, e.exec, offset, end))
            continue;
        if (!first)
            std::fputs(",\n", f);
        first = false;
        // The guard is the word after the window, where the delay slot of a branch in the last
        // word lies. At the very end of RAM there is no such word and the guard is 0.
        write_window(f, e, offset, end, end + 4 <= ram_size ? 4u : 0u);
    }
}

// ---- Evidence ----

bool range_has_exec(u32 start, u32 end)
{
    for (u32 w = start >> 7; w < (end >> 7) && w < PSX_DISPATCH_BITMAP_WORDS; ++w)
        if (g_dirty_ram_exec_pc_bitmap[w])
            return true;
    return false;
}

// A new epoch for these pages: the code there is about to be replaced.
void clear_page_evidence(u32 first_page, u32 last_page)
{
    for (u32 page = first_page; page <= last_page; ++page) {
        const u32 first = page * kBitmapWordsPerPage;
        for (u32 w = first; w < first + kBitmapWordsPerPage && w < PSX_DISPATCH_BITMAP_WORDS; ++w) {
            g_dirty_ram_exec_pc_bitmap[w] = 0;
            g_dirty_ram_dispatch_pc_bitmap[w] = 0;
            // The entry bits are kept in the common bitmap and again by segment, so the three
            // planes have to be cleared with it or they would describe code that is gone.
            for (auto &plane : g_dirty_ram_dispatch_seg_bitmap)
                plane[w] = 0;
        }
        if ((page >> 5) < PSX_EXEC_PAGE_BITMAP_WORDS)
            g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
    }
}

void clear_all_evidence(void)
{
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// Writes and commits live RAM and evidence on the calling thread; the signature or 0.
u64 commit_live(u32 start, u32 end, int widen, const char *reason)
{
    if (!s_active)
        return 0;
    const u32 words = dirty_ram_get_bitmap_word_count();
    // At least one word is asked for, so that a null result can only mean a failed allocation.
    u32 *pages = static_cast<u32 *>(std::calloc(words ? words : 1, sizeof(u32)));
    if (!pages)
        return 0;
    // Pages in the range are marked only if code ran in them, so the file holds executed pages and
    // not all of the range.
    capture_executed_pages(pages, words, g_dirty_ram_exec_pc_bitmap, start, end, widen);
    const u64 sig = write_and_commit_snapshot(words, pages, g_dirty_ram_dispatch_pc_bitmap,
                                              &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                              memory_get_ram_ptr(), reason, capture_next_sequence());
    std::free(pages);
    return sig;
}

void note_loss(void)
{
    // Each loss is counted, while the message appears once until the reset.
    preserve_note_loss();
    if (s_loss_printed)
        return;
    s_loss_printed = true;
    std::fputs("quillfern: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further "
               "losses are counted, not printed)\n",
               stderr);
}

// Hands a snapshot of the outgoing code to the preserve queue, or commits it here when the queue
// is full or cannot take it.
void preserve_outgoing(u32 start, u32 end)
{
    // With a full queue the commit runs on this thread, so the caller waits for the write.
    // Skipping it would lose the evidence, which overlay_capture_before_dma clears right after
    // this call.
    if (preserve_queue_length() >= OVERLAY_PRESERVE_QUEUE_CAP) {
        const bool ok = commit_live(start, end, 1, "preserve-sync-fallback") != 0;
        preserve_note_commit_at_cap(ok);
        if (!ok)
            note_loss();
        return;
    }
    // The writer is started first, so the full copy of RAM is made only when there is something to
    // take it.
    CaptureSnapshot *snapshot = preserve_writer_start() ? capture_snapshot_create(start, end, 1) : nullptr;
    // From here the queue owns the snapshot and this function must not touch it again.
    if (snapshot && preserve_snapshot_enqueue_owned(snapshot))
        return;
    capture_snapshot_free(snapshot);
    // Live RAM still holds the outgoing code at this point, because the transfer hasn't begun, so
    // the commit can read it in place.
    if (!commit_live(start, end, 1, "preserve-sync-fallback"))
        note_loss();
}

// ---- Load records ----

bool within_budget(u64 removed, u32 added) { return s_entry_bytes - removed + added <= kLoadRecordBudget; }

void record_load(u32 address, u32 length, const u8 *bytes)
{
    for (u32 i = 0; i < s_entry_count; ++i) {
        OverlayLoadRecord &r = s_entries[i];
        // Records are matched by exact start address. A load that overlaps another from a
        // different start gets a record of its own.
        if (r.address != address)
            continue;
        // A repeat of the same bytes costs only the comparison and doesn't ask the cache again.
        if (r.length == length && std::memcmp(r.bytes, bytes, length) == 0)
            return;
        if (!within_budget(r.length, length))
            return;
        // The new copy is made before the old one is freed, so a failed allocation leaves the
        // earlier record whole.
        u8 *copy = static_cast<u8 *>(std::malloc(length));
        if (!copy)
            return;
        std::memcpy(copy, bytes, length);
        std::free(r.bytes);
        s_entry_bytes = s_entry_bytes - r.length + length;
        r.bytes = copy;
        r.length = length;
        overlay_loader_check_cache(address, length);
        return;
    }
    if (s_entry_count == kMaxLoadRecords || !within_budget(0, length))
        return;
    u8 *copy = static_cast<u8 *>(std::malloc(length));
    if (!copy)
        return;
    std::memcpy(copy, bytes, length);
    s_entries[s_entry_count++] = OverlayLoadRecord{address, length, copy};
    s_entry_bytes += length;
    overlay_loader_check_cache(address, length);
}

// ---- Automatic capture ----

u32 retry_delay(u32 count) { return count == 0 ? 6u : static_cast<u32>(std::min<u64>(6ull * count, 60)); }

void *autocap_write_thread_main(void *arg)
{
    pthread_setname_np(pthread_self(), "overlay-capture");
    // On Linux this call with a thread id lowers the priority of this thread alone; the rest of
    // the process keeps its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    CaptureSnapshot *job = static_cast<CaptureSnapshot *>(arg);
    // A plain store is enough for the result: the release store below publishes it, and the other
    // side reads it only after joining the thread.
    job->commit_result = capture_snapshot_commit(job, "autocap");
    s_writer_state.store(kWriterWritten, std::memory_order_release);
    return nullptr;
}

bool start_autocap_writer(CaptureSnapshot *job)
{
    job->commit_result = 0;
    // Set before the thread exists. Set afterwards, it could overwrite the "written" of a quick
    // worker, and the result would not be collected.
    s_writer_state.store(kWriterWriting, std::memory_order_release);
    if (pthread_create(&s_auto.thread, nullptr, autocap_write_thread_main, job) != 0) {
        s_writer_state.store(kWriterIdle, std::memory_order_release);
        return false;
    }
    s_auto.thread_live = true;
    return true;
}

void join_autocap_writer(void)
{
    // Blocks until the write is done if the worker is still busy. Without a live thread it only
    // puts the state back to idle, so it may be called at any time by the owning thread.
    if (s_auto.thread_live)
        pthread_join(s_auto.thread, nullptr);
    s_auto.thread_live = false;
    s_writer_state.store(kWriterIdle, std::memory_order_release);
}

void keep_job_for_retry(CaptureSnapshot *job, u64 frame)
{
    ++job->retry_count;
    // The delay grows by 6 frames with each failure and stops at 60: the first retry waits 6
    // frames, the third 18, the tenth and later ones 60.
    job->retry_frame = frame + retry_delay(job->retry_count);
}

void autocap_provider_request_try(u64 frame, u64 now)
{
    if (!s_auto.pending || frame < s_auto.pending_retry_frame)
        return;
    const CodeProvider *provider = code_provider_active();
    // A busy provider isn't a failed attempt: the request stays pending and is looked at again on
    // the next tick.
    if (provider->busy())
        return;
    const s64 registered = overlay_loader_registered_count();
    // The same capture as last time and no newly registered function mean that the previous
    // request achieved nothing, so repeating it would only redo the work. The request is dropped
    // and the next capture put off.
    if (s_auto.submitted && s_auto.pending_sig == s_auto.submitted_sig && registered == s_auto.submitted_count) {
        ++s_auto.futile;
        if (s_auto.backoff < kMaxBackoff)
            s_auto.backoff *= 2;
        // The first futile round raises the backoff from 1 to 2, which puts the next capture 600
        // frames or 10 seconds away.
        s_auto.next_frame = frame + s_auto.backoff * kCaptureFrames;
        s_auto.next_ms = now + s_auto.backoff * kCaptureMs;
        s_auto.pending = false;
        s_auto.pending_attempts = 0;
        return;
    }
    if (provider->request()) {
        ++s_auto.triggers;
        // An accepted request ends the backoff, so the normal interval applies again.
        s_auto.backoff = 1;
        s_auto.submitted = true;
        s_auto.submitted_sig = s_auto.pending_sig;
        // The count from before the request, so that functions registered by its result show up as
        // a difference the next time.
        s_auto.submitted_count = registered;
        s_auto.pending = false;
        s_auto.pending_attempts = 0;
        return;
    }
    // A refused request stays pending and waits by the same rule as a failed write, up to 60
    // frames.
    ++s_auto.pending_attempts;
    s_auto.pending_retry_frame = frame + retry_delay(s_auto.pending_attempts);
}

void join_finished_writer(u64 frame, u64 now)
{
    // The join comes before the result is read, so the worker has certainly finished with the job.
    join_autocap_writer();
    CaptureSnapshot *job = s_auto.job;
    if (!job)
        return;
    // 0 is a failed commit. The job is kept with its own copies of RAM and bitmaps, so the retry
    // writes the state as it was at the capture and not what is in RAM later.
    if (job->commit_result == 0) {
        keep_job_for_retry(job, frame);
        return;
    }
    s_auto.pending = true;
    s_auto.pending_sig = job->commit_result;
    s_auto.pending_retry_frame = frame;
    s_auto.pending_attempts = 0;
    capture_snapshot_free(job);
    s_auto.job = nullptr;
    // Tried in the same tick; if the provider can't take it now, later ticks go on through the
    // pending branch.
    autocap_provider_request_try(frame, now);
}

void retry_kept_job(u64 frame)
{
    CaptureSnapshot *job = s_auto.job;
    // The job is also present while the worker is still writing it, so the state is tested first
    // to avoid starting a second thread on the same job.
    if (s_writer_state.load(std::memory_order_acquire) != kWriterIdle || frame < job->retry_frame)
        return;
    if (!start_autocap_writer(job))
        keep_job_for_retry(job, frame);
}

// A counter that has gone back gives 0 instead of a huge unsigned difference.
u64 elapsed(u64 from, u64 to) { return to >= from ? to - from : 0; }

// Samples the interpreter's counters and, when enough new code ran, starts a capture.
void sample_and_capture(u64 frame, u64 now)
{
    s_auto.sampled = true;
    s_auto.sample_frame = frame;
    s_auto.sample_ms = now;
    s_auto.dispatch_delta = g_dirty_window_dispatches - s_auto.last_dispatches;
    s_auto.insns_delta = g_dirty_ram_insns_run - s_auto.last_insns;
    // The baselines move on every sample, even one below the thresholds, so slow activity doesn't
    // add up over many samples until it starts a capture.
    s_auto.last_dispatches = g_dirty_window_dispatches;
    s_auto.last_insns = g_dirty_ram_insns_run;
    if (s_auto.dispatch_delta < kMinWindowDispatches && s_auto.insns_delta < kMinInsns)
        return;
    // During a CD load RAM may hold a mix of old and new code, and a busy provider couldn't use
    // the capture yet.
    if (cdrom_load_in_progress() || code_provider_active()->busy())
        return;
    // Waiting needs both limits to lie ahead, so the first one reached, frames or milliseconds,
    // allows the capture.
    if (frame < s_auto.next_frame && now < s_auto.next_ms)
        return;
    // Set before the snapshot is made, so a failed allocation or thread start also waits a full
    // interval instead of copying RAM on each sample.
    s_auto.next_ms = now + kCaptureMs;
    s_auto.next_frame = frame + kCaptureFrames;
    CaptureSnapshot *job = capture_snapshot_create(0, g_psx_ram_size, 1);
    if (!job)
        return;
    // The job is stored before the thread starts, so that a tick which finds the state "written"
    // also finds the job.
    s_auto.job = job;
    if (start_autocap_writer(job)) {
        // The worker uses the snapshot's copies, so the live evidence can be cleared now and the
        // next capture shows only code that ran after this one. If the thread didn't start, the
        // evidence stays for a later try.
        clear_all_evidence();
        return;
    }
    s_auto.job = nullptr;
    capture_snapshot_free(job);
}

} // namespace

// ---- Capture file ----

void capture_executed_pages(u32 *out, u32 word_count, const u32 *exec_bitmap, u32 start, u32 end, int widen)
{
    // Cleared before the early return, so an empty range gives an empty page list and not the
    // caller's old contents.
    std::memset(out, 0, word_count * sizeof(u32));
    const u32 ram_size = g_psx_ram_size;
    end = std::min(end, ram_size);
    if (start >= end)
        return;
    u32 first = start >> kPageShift;
    // The end is exclusive, so a range from 0x5000 to 0x6000 is page 5 alone. Widening adds pages
    // 4 and 6, for code that runs across the edges, but they too are marked only if something ran
    // there.
    u32 last = (end - 1) >> kPageShift;
    if (widen) {
        if (first > 0)
            --first;
        // The last page of RAM has no neighbour above, so the range isn't widened past it.
        if ((static_cast<u64>(last) + 1) << kPageShift < ram_size)
            ++last;
    }
    for (u32 page = first; page <= last; ++page)
        if ((page >> 5) < word_count && page_has_exec(exec_bitmap, page))
            out[page >> 5] |= 1u << (page & 31);
}

int write_json_snapshot(const char *path, const u32 *page_list, u32 page_words, const u32 *dispatch_bitmap,
                        const u32 *segment_planes, const u32 *exec_bitmap, const u8 *ram)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return 0;
    const Evidence evidence{dispatch_bitmap, segment_planes, exec_bitmap, ram};
    const u32 total_pages = page_words * 32u;
    // A floor inside the first 64 KiB (or none) leaves the middle range empty rather than letting
    // the last range cover the first one again.
    const u32 floor_page = std::min(std::max(g_overlay_region_floor >> kPageShift, kLowRangePages), total_pages);
    const u32 low_end = std::min(kLowRangePages, total_pages);
    bool first = true;
    std::fputs("[\n", f);
    // The three calls split runs at 64 KiB and at the overlay floor, so no window crosses either
    // border. They share first, which puts the commas correctly when one of the ranges writes
    // nothing.
    write_range(f, evidence, page_list, page_words, 0, low_end, first);
    write_range(f, evidence, page_list, page_words, low_end, floor_page, first);
    write_range(f, evidence, page_list, page_words, floor_page, total_pages, first);
    std::fputs("\n]\n", f);
    bool ok = !std::ferror(f) && std::fflush(f) == 0;
    // The flush above has to come first, because fsync sees only what stdio has already handed to
    // the kernel. Each call stands before "&& ok" so that it runs even after an earlier failure;
    // in particular the file is closed either way.
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : 0;
}

// ---- Snapshots ----

u64 capture_next_sequence(void) { return s_snapshot_counter.fetch_add(1, std::memory_order_relaxed) + 1u; }

CaptureSnapshot *capture_snapshot_create(u32 start, u32 end, int widen)
{
    // Zeroed memory makes the pointers null, so capture_snapshot_free can clean up after a failure
    // at any of the allocations below.
    CaptureSnapshot *s = static_cast<CaptureSnapshot *>(std::calloc(1, sizeof(CaptureSnapshot)));
    if (!s)
        return nullptr;
    s->page_words = dirty_ram_get_bitmap_word_count();
    s->ram = static_cast<u8 *>(std::malloc(g_psx_ram_size));
    s->dispatch = static_cast<u32 *>(std::malloc(kBitmapBytes));
    s->segments = static_cast<u32 *>(std::malloc(3u * kBitmapBytes));
    s->exec = static_cast<u32 *>(std::malloc(kBitmapBytes));
    s->pages = static_cast<u32 *>(std::calloc(s->page_words ? s->page_words : 1, sizeof(u32)));
    if (!s->ram || !s->dispatch || !s->segments || !s->exec || !s->pages) {
        capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), g_psx_ram_size);
    std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kBitmapBytes);
    std::memcpy(s->segments, g_dirty_ram_dispatch_seg_bitmap, 3u * kBitmapBytes);
    std::memcpy(s->exec, g_dirty_ram_exec_pc_bitmap, kBitmapBytes);
    // Worked out from the copied bitmap, so the page list and the evidence in the snapshot agree.
    capture_executed_pages(s->pages, s->page_words, s->exec, start, end, widen);
    // Numbered when the state is taken and not when it is written, so the sequence shows the order
    // of the captures even if a later one is committed first.
    s->sequence = capture_next_sequence();
    return s;
}

void capture_snapshot_free(CaptureSnapshot *snapshot)
{
    if (!snapshot)
        return;
    std::free(snapshot->ram);
    std::free(snapshot->dispatch);
    std::free(snapshot->segments);
    std::free(snapshot->exec);
    std::free(snapshot->pages);
    std::free(snapshot);
}

u64 capture_snapshot_commit(const CaptureSnapshot *s, const char *reason)
{
    // Leaves the snapshot unchanged and unfreed, which is what lets a failed commit be repeated
    // with the same data and sequence number.
    return write_and_commit_snapshot(s->page_words, s->pages, s->dispatch, s->segments, s->exec, s->ram, reason,
                                     s->sequence);
}

CaptureSnapshot *autocapture_take_kept_job(void)
{
    // Waits for a running write, then hands over the job, which the caller must free. It comes
    // back whether its commit succeeded or not; commit_result tells which.
    join_autocap_writer();
    CaptureSnapshot *job = s_auto.job;
    s_auto.job = nullptr;
    return job;
}

// ---- Reported loads ----

void overlay_capture_on_dma(u32 address, u32 length, const u8 *bytes)
{
    if (!s_enabled || length == 0)
        return;
    if (!s_active) {
        // Loads before the game has started are ignored and leave no record.
        if (!fntrace_is_game_started())
            return;
        s_active = 1;
    }
    if (!bytes)
        return;
    const u64 start = host_span_begin();
    record_load(address, length, bytes);
    host_span_end(kSpanLoad, start, address);
}

// Has to be called before the transfer writes to RAM, since both the snapshot and the fallback
// commit read the outgoing code from there.
void overlay_capture_before_dma(u32 address, u32 length)
{
    if (!s_enabled || !s_active || length == 0)
        return;
    const u32 ram_size = g_psx_ram_size;
    const u32 offset = address & g_psx_ram_mask & 0x7FFFFFu;
    if (offset >= ram_size)
        return;
    // Added in 64 bits so that a large length can't wrap, then cut at the end of RAM.
    const u32 end = static_cast<u32>(std::min<u64>(static_cast<u64>(offset) + length, ram_size));
    const u32 first_page = offset >> kPageShift;
    const u32 last_page = (end - 1) >> kPageShift;
    // Rounded out to whole pages: a load of 0x1000 bytes at offset 0x10800 ends at 0x11800, so
    // pages 0x10 and 0x11 are handled as 0x10000 to 0x12000.
    const u32 words_start = first_page << kPageShift;
    const u32 words_end = (last_page + 1) << kPageShift;
    const u64 span = host_span_begin();
    // Most of the cost is avoided when nothing ran in these pages: there is no evidence to save
    // and none to clear.
    if (range_has_exec(words_start, words_end)) {
        preserve_outgoing(words_start, words_end);
        // After the snapshot, which needs these bits. They go even if it failed, because they
        // would otherwise be read as belonging to the new code.
        clear_page_evidence(first_page, last_page);
    }
    host_span_end(kSpanPreserve, span, address);
}

// ---- Switches and triggers ----

void overlay_capture_set_enabled(int on) { s_enabled = on ? 1 : 0; }
// Switching this off stops new samples only. A written job, a retry or a pending request is still
// finished, because the tick looks at those first.
void overlay_autocapture_set_enabled(int on) { s_autocapture_enabled = on ? 1 : 0; }

void overlay_capture_write_json(void) { commit_live(0, g_psx_ram_size, 0, "shutdown-or-manual"); }

void overlay_autocapture_tick(void)
{
    const u64 frame = s_frame_count;
    const u64 now = s_now_ms();
    // Pairs with the worker's release store. The branches below take one step a tick, and
    // unfinished work comes before a new sample.
    const int state = s_writer_state.load(std::memory_order_acquire);
    if (state == kWriterWritten) {
        s_auto.gate = kGateWriteJoin;
        join_finished_writer(frame, now);
    } else if (s_auto.job) {
        // Also the gate shown while the worker is still writing, since the job is already in place
        // then; the call returns at once in that case.
        s_auto.gate = kGateWriteRetry;
        retry_kept_job(frame);
    } else if (s_auto.pending) {
        s_auto.gate = kGateProviderPending;
        autocap_provider_request_try(frame, now);
    } else if (!s_autocapture_enabled || !s_active) {
        s_auto.gate = kGateDisabled;
    } else if (state != kWriterIdle) {
        s_auto.gate = kGateWriteBusy;
    } else if (elapsed(s_auto.sample_frame, frame) < kSampleFrames && elapsed(s_auto.sample_ms, now) <= kSampleMs) {
        s_auto.gate = kGateInterval;
    } else {
        s_auto.gate = kGateNone;
        sample_and_capture(frame, now);
    }
}

void overlay_autocapture_shutdown(void)
{
    if (s_writer_state.load(std::memory_order_acquire) == kWriterIdle)
        return;
    // Waits for the write to finish, then drops the job without a retry or a provider request,
    // even if its commit failed.
    join_autocap_writer();
    capture_snapshot_free(s_auto.job);
    s_auto.job = nullptr;
}

// ---- Queries ----

u32 overlay_capture_count(void) { return s_entry_count; }

// Rebuilds the region from the load records and not from live RAM, so changes made by the game
// don't affect the result. Gaps count as zero bytes.
u32 overlay_capture_get_region_crc(u32 address, u32 size)
{
    u8 *buffer = static_cast<u8 *>(std::calloc(size ? size : 1, 1));
    if (!buffer)
        return 0;
    const u64 end = static_cast<u64>(address) + size;
    for (u32 i = 0; i < s_entry_count; ++i) {
        const OverlayLoadRecord &r = s_entries[i];
        // Only loads that start inside the region take part; one that begins before it and reaches
        // in is left out.
        if (r.address < address || r.address >= end)
            continue;
        const u32 at = r.address - address;
        // Clipped at the end of the region. Where loads overlap, the record later in the table
        // wins, and a replaced record keeps its old place there.
        std::memcpy(buffer + at, r.bytes, std::min(r.length, size - at));
    }
    const u32 crc = crc32_compute(buffer, size);
    std::free(buffer);
    return crc;
}

void overlay_autocapture_get_status(u32 *out_enabled, u32 *out_triggers, u64 *out_last_dispatch_delta)
{
    if (out_enabled)
        *out_enabled = static_cast<u32>(s_autocapture_enabled);
    if (out_triggers)
        *out_triggers = s_auto.triggers;
    if (out_last_dispatch_delta)
        *out_last_dispatch_delta = s_auto.dispatch_delta;
}

u64 overlay_autocapture_last_insns_delta(void) { return s_auto.insns_delta; }

void overlay_autocapture_get_futility(u32 *out_backoff_factor, u32 *out_futile_count)
{
    if (out_backoff_factor)
        *out_backoff_factor = s_auto.backoff;
    if (out_futile_count)
        *out_futile_count = s_auto.futile;
}

const char *overlay_autocapture_gate_name_of(int gate)
{
    static const char *const kNames[] = {"none", "write-join", "write-retry", "provider-pending", "disabled",
                                         "write-busy", "interval"};
    // A value outside the table gives "none" rather than an index past its end.
    return gate >= 0 && gate < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[gate] : "none";
}

const char *overlay_autocapture_gate_name(void) { return overlay_autocapture_gate_name_of(s_auto.gate); }

u64 overlay_autocapture_ms_since_sample(void)
{
    if (!s_auto.sampled)
        return 0;
    return elapsed(s_auto.sample_ms, s_now_ms());
}

void overlay_autocapture_get_gates(s32 *out_capture_active, s32 *out_writer_state, s32 *out_job_present,
                                   s32 *out_job_retry_count, s32 *out_provider_pending,
                                   s32 *out_provider_attempts)
{
    if (out_capture_active)
        *out_capture_active = s_active;
    if (out_writer_state)
        *out_writer_state = s_writer_state.load(std::memory_order_acquire);
    if (out_job_present)
        *out_job_present = s_auto.job ? 1 : 0;
    if (out_job_retry_count)
        *out_job_retry_count = s_auto.job ? static_cast<s32>(s_auto.job->retry_count) : 0;
    if (out_provider_pending)
        *out_provider_pending = s_auto.pending ? 1 : 0;
    if (out_provider_attempts)
        *out_provider_attempts = static_cast<s32>(s_auto.pending_attempts);
}

// ---- For tests ----

void overlay_capture_reset(void)
{
    // The worker may still be reading the job, so it has to end before the job is freed and s_auto
    // is cleared.
    join_autocap_writer();
    capture_snapshot_free(s_auto.job);
    s_auto = AutoCapture{};
    overlay_capture_store_reset();
    for (u32 i = 0; i < s_entry_count; ++i)
        std::free(s_entries[i].bytes);
    s_entry_count = 0;
    s_entry_bytes = 0;
    s_enabled = 0;
    s_active = 0;
    s_autocapture_enabled = 0;
    s_loss_printed = false;
    s_snapshot_counter.store(0, std::memory_order_relaxed);
    s_now_ms = psx_monotonic_ms;
}

void overlay_autocapture_set_clock(u64 (*now_ms)(void)) { s_now_ms = now_ms ? now_ms : psx_monotonic_ms; }
