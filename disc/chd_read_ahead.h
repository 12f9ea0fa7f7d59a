// Decoding CHD hunks ahead of a sequential reader on worker threads. The disc image reader hands
// it the hunk it is about to read; while the reader copies sectors out of that hunk, the workers
// decode the next few, and a reader that would wait for a worker decodes a queued hunk itself. A
// bounded number of decoded hunks wait at a time, and a reader that jumps elsewhere drops the
// queue at once: random access never waits for, or pays for, work it did not ask for.
#ifndef PSX_CHD_READ_AHEAD_H
#define PSX_CHD_READ_AHEAD_H

#include "core/psx_types.h"
#include "disc/chd/chd.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace PS1 {

struct ChdReadAheadStats {
    unsigned threads = 0;  // workers running
    u64 hunks_decoded = 0; // ahead: by the workers, or by the reader while it waited for one
    u64 hunks_taken = 0;   // handed to the reader instead of being decoded on its thread
};

class ChdReadAhead {
public:
    // file stays open until this object is gone. threads >= 1; depth is how many hunks past the
    // one being read may be decoded or waiting at a time.
    ChdReadAhead(chd_file *file, unsigned threads, unsigned depth);
    // Stops the workers (each finishes the hunk in hand) and joins them.
    ~ChdReadAhead();
    ChdReadAhead(const ChdReadAhead &) = delete;
    ChdReadAhead &operator=(const ChdReadAhead &) = delete;

    // When hunk was decoded ahead (waiting for a worker still on it, and decoding queued hunks
    // meanwhile), swaps its bytes into buffer (hunk-sized) and returns true. False when it was not
    // queued or its decoding failed: the caller decodes it on its own thread and sees the error
    // itself.
    bool take(u32 hunk, std::vector<u8> &buffer);
    // The reader has reached hunk: queue the hunks after it up to the depth, and forget decoded
    // hunks outside that window.
    void ahead_of(u32 hunk);
    // The reader jumped: forget everything queued or decoded (hunks in a worker's hands finish and
    // are dropped).
    void drop();
    ChdReadAheadStats stats() const;

private:
    enum class SlotState : u8 { Free, Queued, Busy, Done, Failed };
    struct Slot {
        u32 hunk = 0;
        SlotState state = SlotState::Free;
        bool wanted = false; // cleared for a Busy slot whose hunk is no longer wanted
        std::vector<u8> data;
    };

    void work(chd_decoder *decoder);
    Slot *next_queued();
    void decode(std::unique_lock<std::mutex> &lock, Slot &slot, chd_decoder *decoder);
    Slot *find(u32 hunk);
    void release(Slot &slot);
    bool in_window(u32 hunk, u32 base) const;

    chd_file *file_;
    u32 hunk_count_;
    unsigned depth_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable hunk_done_;
    std::vector<Slot> slots_;
    std::vector<chd_decoder *> decoders_;
    chd_decoder *reader_decoder_ = nullptr; // the reader's, for queued hunks it decodes in take
    std::vector<std::thread> workers_;
    ChdReadAheadStats stats_;
    bool stopping_ = false;
};

} // namespace PS1

#endif
