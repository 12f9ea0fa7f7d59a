// Locks the emulation thread takes in frames that guest code runs under (hooks called from guest
// execution). A render pass's abort leaves such frames by longjmp, which runs no destructor: a lock
// held there would stay locked for good. Debug builds count the locks each thread holds through
// these wrappers, and the abort asserts the count is 0.
// Users outside passes/: ui/text_xlate_guest.cpp
#ifndef PSX_EMU_THREAD_LOCK_H
#define PSX_EMU_THREAD_LOCK_H

#include <mutex>

// Debug and release forms get names of their own, so that objects built either way can share a
// program without the linker keeping one form of these inline functions for both.
#ifdef NDEBUG
inline namespace emu_thread_lock_release {
#else
inline namespace emu_thread_lock_debug {
inline thread_local int g_emu_thread_lock_depth = 0;
#endif

// The locks this thread holds through EmuThreadLock; 0 in release builds, which do not count.
inline int emu_thread_lock_depth()
{
#ifdef NDEBUG
    return 0;
#else
    return g_emu_thread_lock_depth;
#endif
}

// std::lock_guard that counts itself in debug builds.
class EmuThreadLock {
public:
    explicit EmuThreadLock(std::mutex &mutex) : mutex_(mutex)
    {
        mutex_.lock();
#ifndef NDEBUG
        ++g_emu_thread_lock_depth;
#endif
    }
    ~EmuThreadLock()
    {
#ifndef NDEBUG
        --g_emu_thread_lock_depth;
#endif
        mutex_.unlock();
    }
    EmuThreadLock(const EmuThreadLock &) = delete;
    EmuThreadLock &operator=(const EmuThreadLock &) = delete;

private:
    std::mutex &mutex_;
};

} // inline namespace

#endif
