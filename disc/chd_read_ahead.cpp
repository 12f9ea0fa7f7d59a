#include "disc/chd_read_ahead.h"

#include <system_error>

namespace PS1 {

ChdReadAhead::ChdReadAhead(chd_file *file, unsigned threads, unsigned depth)
    : file_(file), hunk_count_(chd_get_header(file)->hunkcount), depth_(depth)
{
    // A busy hunk that is no longer wanted keeps its slot until its worker lets go, so the window
    // always finds free slots with one extra per worker.
    slots_.resize((std::size_t)depth + threads);
    for (Slot &slot : slots_)
        slot.data.resize(chd_get_header(file)->hunkbytes);
    reader_decoder_ = chd_decoder_create(file);
    workers_.reserve(threads);
    decoders_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        chd_decoder *decoder = chd_decoder_create(file);
        if (!decoder)
            break;
        try {
            workers_.emplace_back(&ChdReadAhead::work, this, decoder);
        } catch (const std::system_error &) {
            chd_decoder_destroy(decoder);
            break; // fewer workers; with none, nothing is ever taken and the reader decodes alone
        }
        decoders_.push_back(decoder);
    }
}

ChdReadAhead::~ChdReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
    for (chd_decoder *decoder : decoders_)
        chd_decoder_destroy(decoder);
    chd_decoder_destroy(reader_decoder_);
}

void ChdReadAhead::work(chd_decoder *decoder)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Slot *next = nullptr;
        work_ready_.wait(lock, [&] {
            next = next_queued();
            return stopping_ || next;
        });
        if (stopping_)
            return;
        decode(lock, *next, decoder);
    }
}

// The queued hunk the reader will reach first.
ChdReadAhead::Slot *ChdReadAhead::next_queued()
{
    Slot *next = nullptr;
    for (Slot &slot : slots_)
        if (slot.state == SlotState::Queued && (!next || slot.hunk < next->hunk))
            next = &slot;
    return next;
}

// Called and left with the lock held; the decoding itself runs without it.
void ChdReadAhead::decode(std::unique_lock<std::mutex> &lock, Slot &slot, chd_decoder *decoder)
{
    // A busy slot's bytes belong to its decoding thread alone until it is marked again.
    slot.state = SlotState::Busy;
    const u32 hunk = slot.hunk;
    u8 *data = slot.data.data();
    lock.unlock();
    const chd_error err = chd_read_with(file_, decoder, hunk, data);
    lock.lock();
    ++stats_.hunks_decoded;
    if (!slot.wanted)
        release(slot);
    else
        slot.state = err == CHDERR_NONE ? SlotState::Done : SlotState::Failed;
    hunk_done_.notify_all();
}

ChdReadAhead::Slot *ChdReadAhead::find(u32 hunk)
{
    for (Slot &slot : slots_)
        if (slot.state != SlotState::Free && slot.hunk == hunk)
            return &slot;
    return nullptr;
}

void ChdReadAhead::release(Slot &slot)
{
    slot.state = SlotState::Free;
    slot.wanted = false;
}

bool ChdReadAhead::in_window(u32 hunk, u32 base) const { return hunk > base && hunk - base <= depth_; }

bool ChdReadAhead::take(u32 hunk, std::vector<u8> &buffer)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot *slot = find(hunk);
    if (!slot || !slot->wanted)
        return false;
    if (slot->state == SlotState::Queued) {
        // Not started yet: the reader decodes it sooner than it could wait for a worker.
        release(*slot);
        return false;
    }
    // A worker has the hunk: rather than idle until it is done, the reader decodes the hunks
    // queued after it, so that it counts as one more worker.
    while (slot->state == SlotState::Busy) {
        Slot *next = reader_decoder_ ? next_queued() : nullptr;
        if (next)
            decode(lock, *next, reader_decoder_);
        else
            hunk_done_.wait(lock);
    }
    const bool decoded = slot->state == SlotState::Done;
    if (decoded) {
        slot->data.swap(buffer);
        ++stats_.hunks_taken;
    }
    release(*slot);
    return decoded;
}

void ChdReadAhead::ahead_of(u32 hunk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot &slot : slots_) {
        if (slot.state == SlotState::Free || in_window(slot.hunk, hunk))
            continue;
        if (slot.state == SlotState::Busy)
            slot.wanted = false;
        else
            release(slot);
    }
    bool queued = false;
    for (u64 next = (u64)hunk + 1; next <= (u64)hunk + depth_ && next < hunk_count_; ++next) {
        if (Slot *present = find((u32)next)) {
            present->wanted = true; // a busy hunk dropped by a jump back may be wanted again
            continue;
        }
        Slot *free = nullptr;
        for (Slot &slot : slots_)
            if (slot.state == SlotState::Free) {
                free = &slot;
                break;
            }
        if (!free)
            break;
        free->hunk = (u32)next;
        free->state = SlotState::Queued;
        free->wanted = true;
        queued = true;
    }
    if (queued)
        work_ready_.notify_all();
}

void ChdReadAhead::drop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Slot &slot : slots_) {
        if (slot.state == SlotState::Busy)
            slot.wanted = false;
        else
            release(slot);
    }
}

ChdReadAheadStats ChdReadAhead::stats() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    ChdReadAheadStats stats = stats_;
    stats.threads = (unsigned)workers_.size();
    return stats;
}

} // namespace PS1
