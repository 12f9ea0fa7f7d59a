// The replay identity lock and the thread that computes the expensive digests ahead of the first
// recording or playback (the executable's only for a start that asks for a replay). The thread holds the lock while it hashes, so an identity asked meanwhile
// waits and then finds the digest done; a disc change or the game's end sets the cancel flag, which
// the hash polls between 1 MiB pieces, so joining never waits longer than one piece. The thread is
// joined at exit too: every way out of the process leaves it finished.
#include <cstdlib>
#include <thread>

#include "host/replay_frame_host.h"
#include "host/replay_host.h"
#include "host/session_services.h"
#include "states/disc_digest_cache.h"
#include "states/replay_identity.h"
#include "states/replay_session.h"

namespace {

std::thread s_prefetch;

void prefetch(bool product)
{
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    replay_identity_prefetch_disc_digest();
    if (product) replay_product_hash_locked();
}

void join_prefetch()
{
    if (s_prefetch.joinable()) s_prefetch.join();
}

} // namespace

std::mutex &replay_identity_mutex()
{
    static std::mutex mutex;
    return mutex;
}

extern "C" {

void replay_digest_prefetch_start(void)
{
    static bool s_join_at_exit = false;
    if (!s_join_at_exit) {
        s_join_at_exit = true;
        std::atexit(replay_digest_thread_join);
    }
    join_prefetch();
    s_prefetch = std::thread(prefetch, replay_frame_host_start_asks_for_replay() != 0);
}

void replay_digest_thread_join(void)
{
    disc_digest_cache_cancel(1);
    join_prefetch();
}

void replay_identity_follow_disc(const char *serial, const char *path)
{
    replay_digest_thread_join();
    disc_digest_cache_cancel(0);
    {
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_disc(serial, path);
        input_route_session_set_disc(serial, path);
    }
    replay_set_disc_serial(serial);
    replay_digest_prefetch_start();
}

} // extern "C"
