// The host's side of replays beyond the callbacks of states/replay_host.h: the replay identity
// lock and the disc digest prefetch thread, the product hashes, the settings text, the overlay
// tier pin, the run's VBlank counter and what the game start hands over. The identity lock
// serialises the product, the disc, the game start and the prefetch thread; everything else runs
// on the emulation thread.
#pragma once

#include <cstddef>
#include <mutex>

#include "core/psx_types.h"

// The replay identity lock.
std::mutex &replay_identity_mutex();

extern "C" {

// Starts the prefetch thread (joining a previous one first): under the identity lock it computes
// the disc digest through the cache, then, when the start asks for a replay to play or record
// (replay_frame_host_start_asks_for_replay), the product hashes: reading the whole executable is
// worth it only then; a replay started later hashes when it first needs the product text.
void replay_digest_prefetch_start(void);
// Sets the cancel flag and joins the prefetch thread (the wait is bounded by one 1 MiB piece).
void replay_digest_thread_join(void);
// replay_identity_follow_disc, which a disc change calls, is declared in states/replay_session.h.

// The executable and BIOS hashes of the product text, computed once per pair (caller holds the
// identity lock).
void replay_product_hash_locked(void);
// Whether they are computed for the pair recorded now (caller holds the identity lock).
int replay_product_hashed_locked(void);
// The executable whose SHA-256 the product text carries (set once) and the BIOS file whose CRC-32
// it carries (a new path clears both hashes so they are computed again); empty when none.
void replay_record_executable(const char *path);
const char *replay_recorded_executable(void);
void replay_record_bios(const char *path);
const char *replay_recorded_bios(void);
// The serial replay_host_disc_serial answers; the title replay_host_game_title answers.
void replay_set_disc_serial(const char *serial);
void replay_set_game_title(const char *title);

// The mods fingerprint: the mod runtime's, keeping only 0x21-0x7E, at most 200 characters; "none"
// when nothing remains.
const char *replay_mods_fingerprint(void);
// Applies a settings text: key=value lines, unknown or unequal settings noted in differences
// (null: nothing noted), joined by ", ".
void replay_settings_apply_text(const char *text, char *differences, size_t size);

// The run's VBlank counter: -1 from game start until the first frame, then 0, 1, 2, ...
void replay_vblank_set(s32 vblank);
// Releases the overlay tier pin of a replay when no replay is active.
void replay_overlay_unpin_if_idle(void);

// The cached digest switches are read again, the pin and the saved settings are forgotten (tests).
void replay_host_reset_for_tests(void);
}
