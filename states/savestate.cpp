// Save-state requests and the boundary poll. Requests only record what is wanted; the poll, called
// by the interrupt check at safe points, saves when a safe resume pc exists and loads after taking
// a rollback of the machine, which it restores when the load fails.
//
// A successful load resumes the guest with psx_scheduler_resume_at, a longjmp: no object with a
// destructor and no lock may live in the frames of savestate_poll; buffers are freed by hand first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_clock.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "debug/debug_runtime.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay.h"
#include "netplay/psx_netplay.h"
#include "states/boot_state.h"
#include "states/boot_state_sections.h"
#include "states/savestate.h"
#include "states/savestate_internal.h"

using namespace QuillfernV4::savestate;


namespace {

// Counted from the first poll that finds no safe resume pc, not from the request. A load has no
// such limit.
constexpr double kDeferLimitMs = 2000.0;
constexpr size_t kBlobMax = BOOT_STATE_MAX_BYTES;

// -1 means nothing is wanted. A blob load also puts 0 here, merely to mark itself pending; a
// non-null s_load_blob is what tells it apart from a load of slot 0.
int s_save_pending = -1;
int s_load_pending = -1;
// The slot whose two-second wait is already running, -1 when none is. It lets repeated polls of
// one request share a single start time.
int s_save_defer_slot = -1;
double s_save_defer_t0 = 0;
u8 *s_load_blob = nullptr;
size_t s_load_blob_len = 0;
int s_quiet_load = 0;
// An anchor is a state captured to memory and then loaded back. s_anchor_pending covers the wait
// for the capture, s_anchor_wait_load the time from the capture until that load ends, and
// s_anchor_result becomes 1 (ready) or -1 (failed) until it is taken.
int s_anchor_pending = 0;
int s_anchor_wait_load = 0;
u8 *s_anchor_blob = nullptr;
size_t s_anchor_len = 0;
int s_anchor_result = 0;
u32 s_last_save_pc = 0;
int s_save_failed = 0;
int s_load_failed = 0;
int s_load_completed = 0;
// Goes up once for each finished attempt, failed ones included, so a reader can see that a new
// result has arrived. Cancelling leaves it alone.
u32 s_status_generation = 0;
int s_status_last_ok = 0;
int s_status_last_load = 0;
int s_status_last_slot = -1;
u32 s_status_polls = 0;
const char *s_status_wait = "";
char s_failure_reason[200] = "";
double (*s_clock)(void) = psx_monotonic_ms_exact;

// The global flag is derived from the two request slots, so call this after changing either one;
// otherwise the flag and the requests disagree.
void update_pending_flag(void) { g_psx_savestate_pending = s_save_pending >= 0 || s_load_pending >= 0; }

// The precision keeps 199 bytes plus the terminator. Callers build long reasons in a buffer of
// their own, because source and destination must not overlap.
void note_failure(const char *reason) { std::snprintf(s_failure_reason, sizeof s_failure_reason, "%.199s", reason); }

// The file name without its folder, for a reason short enough to show.
const char *base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void drop_load_blob(void)
{
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

void drop_anchor_blob(void)
{
    std::free(s_anchor_blob);
    s_anchor_blob = nullptr;
    s_anchor_len = 0;
}

// ---- Requests ----

bool netplay_refuses(void)
{
    // Only the ordinary requests and the anchor path ask this. The _protocol entry points leave it
    // out, which is how a load or save can be requested while netplay is active.
    if (!psx_netplay_active())
        return false;
    std::fputs(psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                     : "savestate: netplay guest cannot save/load (host-only)\n",
               stderr);
    return true;
}

// Returns false so that a caller can log, tell the frontend and refuse in one return statement.
bool refuse(int is_load, int slot, const char *message)
{
    std::fprintf(stderr, "savestate: %s\n", message);
    psx_frontend_on_savestate_refused(is_load, slot, message);
    return false;
}

// The refusals every request shares: scope, title, netplay profile.
bool scope_allows(int is_load, int slot)
{
    if (!g_config.content_scope_valid)
        return refuse(is_load, slot, "Save states require a verified content plan");
    if (g_config.title_blocked)
        return refuse(is_load, slot, "Save states are unavailable in this game mode");
    if (!psx_mod_netplay_savestates_supported())
        return refuse(is_load, slot, "Save states are unavailable in this netplay mode");
    return true;
}

bool not_configured(int is_load, int slot)
{
    std::fputs("savestate: not configured\n", stderr);
    psx_frontend_on_savestate_refused(is_load, slot, "Save states are not available yet");
    return false;
}

// Clearing the reason matters to take_load_reason, which keeps whatever is already there: text
// left from an earlier attempt would otherwise be reported for this one.
void start_request(int slot, int is_load)
{
    s_failure_reason[0] = '\0';
    s_status_wait = "boundary";
    s_status_last_slot = slot;
    s_status_polls = 0;
    s_status_last_load = is_load;
}

// Records the slot and returns; nothing is written until a poll. A second request before then
// replaces the slot, and resetting s_save_defer_slot gives it a full waiting time. While an anchor
// is in flight the request is refused, as it would take over the anchor's pending save.
int common_save(int slot)
{
    if (s_anchor_pending || s_anchor_wait_load || !scope_allows(0, slot))
        return 0;
    if (!g_config.configured)
        return not_configured(0, slot);
    if (slot < 0 || slot > SAVESTATE_QUICK_SLOT)
        return 0;
    s_save_pending = slot;
    start_request(slot, 0);
    s_save_failed = 0;
    s_last_save_pc = 0;
    s_save_defer_slot = -1;
    update_pending_flag();
    return 1;
}

// Unlike common_save this does not look at the anchor flags, so its callers must refuse a load
// during an anchor themselves.
int common_load(int slot)
{
    if (!scope_allows(1, slot))
        return 0;
    if (!g_config.configured)
        return not_configured(1, slot);
    // Saving has no such condition: common_save accepts a request with this scheduler off.
    if (!psx_hle_scheduler_enabled()) {
        std::fputs("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                   "states.\n",
                   stderr);
        psx_frontend_on_savestate_refused(1, slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    if (slot < 0 || slot > SAVESTATE_QUICK_SLOT)
        return 0;
    s_load_pending = slot;
    start_request(slot, 1);
    s_load_failed = 0;
    s_load_completed = 0;
    update_pending_flag();
    return 1;
}

// The caller keeps ownership of its bytes, since the poll works on a private copy. Quiet
// suppresses the frontend's loaded or failed notification for this load, not the log lines.
int blob_request(const u8 *blob, size_t len, int quiet)
{
    if (s_anchor_pending || s_anchor_wait_load || !scope_allows(1, -1))
        return 0;
    if (!g_config.configured) {
        std::fputs("savestate: load_blob — not configured\n", stderr);
        return 0;
    }
    if (!blob || len == 0 || len > kBlobMax)
        return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fputs("savestate: load_blob requires the HLE scheduler\n", stderr);
        return 0;
    }
    // The new copy is made before the old blob is dropped, so a failed allocation leaves an
    // earlier blob request as it was.
    u8 *copy = static_cast<u8 *>(std::malloc(len));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    std::memcpy(copy, blob, len);
    drop_load_blob();
    s_load_blob = copy;
    s_load_blob_len = len;
    s_quiet_load = quiet;
    s_load_failed = 0;
    s_load_completed = 0;
    // Only marks a load as pending. The status gets slot -1 on the next line, because no slot is
    // involved.
    s_load_pending = 0;
    start_request(-1, 1);
    update_pending_flag();
    return 1;
}

// ---- Resume pc ----

void print_no_safe_pc(const char *what, int slot, const CPUState *cpu, u32 hint, u32 p)
{
    std::fprintf(stderr,
                 "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                 "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 what, slot, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                 psx_netplay_rb_sticky_bb_pc(), cpu->gpr[31], psx_irq_resume_context_snapshot_safe_at(p),
                 static_cast<int>(psx_irq_resume_context_snapshot_site()));
}

// ---- The poll: saving ----

void finish_attempt(int ok)
{
    // Ends an attempt of either kind. The pending slot must already be cleared by then, because
    // the global flag is recomputed from it here.
    ++s_status_generation;
    s_status_last_ok = ok;
    update_pending_flag();
}

void save_failed(void)
{
    s_last_save_pc = 0;
    s_save_failed = 1;
    finish_attempt(0);
}

// Leaves -1 behind for savestate_take_anchor to report once, and frees any bytes captured so far.
void fail_anchor(void)
{
    s_anchor_pending = 0;
    s_anchor_wait_load = 0;
    s_anchor_result = -1;
    drop_anchor_blob();
}

// Captures the machine to memory, then queues those same bytes as a quiet load. s_anchor_pending
// has to be cleared before blob_request, which refuses while it is set, and s_anchor_wait_load may
// be set only afterwards for the same reason.
void save_anchor(const CPUState *cpu, u32 p)
{
    s_save_pending = -1;
    s_anchor_pending = 0;
    // The resume pc goes into a copy, so the running CPU keeps its own pc whatever becomes of the
    // save.
    CPUState copy = *cpu;
    copy.pc = p;
    u8 *blob = nullptr;
    size_t len = 0;
    int ok = boot_state_save_buffer(&copy, g_config.bios_checksum, g_config.entry_pc, &blob, &len);
    if (ok && netplay_refuses())
        ok = 0;
    // On success the buffer passes to s_anchor_blob, while the queued load holds a separate copy.
    // The anchor therefore survives when load_held_blob frees its bytes.
    if (ok && blob_request(blob, len, 1)) {
        s_anchor_wait_load = 1;
        drop_anchor_blob();
        s_anchor_blob = blob;
        s_anchor_len = len;
        s_last_save_pc = p;
        finish_attempt(1);
        return;
    }
    // Reached when the capture failed, netplay refused or the load was not accepted. Freeing is
    // fine in each case, as blob is null until a buffer is handed over.
    std::free(blob);
    fail_anchor();
    save_failed();
}

void save_slot(const CPUState *cpu, u32 hint, u32 p)
{
    // The request is taken off before any work, so each exit below ends it, and the flag follows
    // in finish_attempt.
    const int slot = s_save_pending;
    s_save_pending = -1;
    if (!hint)
        std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, p);
    char path[1024];
    if (!build_slot_path(slot, g_config.disc_number, "pst", path, sizeof path)) {
        note_failure("the state file's name is too long");
        save_failed();
        psx_frontend_on_savestate_notify(0, slot, 0);
        return;
    }
    CPUState copy = *cpu;
    copy.pc = p;
    const int ok = boot_state_save(&copy, g_config.bios_checksum, g_config.entry_pc, path);
    // The thumbnail and the residency data are written only once the state file itself has been,
    // so a failed save does not update them.
    if (ok) {
        s_last_save_pc = p;
        s_save_failed = 0;
        savestate_capture_thumb(slot);
        savestate_write_residency(slot);
        finish_attempt(1);
    } else {
        // The limits make the longest text fit: 13 characters of "cannot write ", 100 of name, 2
        // of separator and 80 of error come to 195, below the 200 of the buffer.
        char reason[sizeof s_failure_reason];
        std::snprintf(reason, sizeof reason, "cannot write %.100s: %.80s", base_name(path), boot_state_save_error());
        note_failure(reason);
        save_failed();
    }
    if (ok)
        std::fprintf(stderr, "savestate: SAVED slot %d @ pc=0x%08X -> %s\n", slot, p, path);
    else
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s: %s\n", slot, p, path,
                     boot_state_save_error());
    psx_frontend_on_savestate_notify(0, slot, ok);
}

// The first call for a request starts the clock and logs; later ones return silently, leaving the
// request pending for the next poll. With a first call at 5,000 ms, a poll at 6,999 still waits
// and one at 7,000 gives up.
void defer_or_fail_save(const CPUState *cpu, u32 hint, u32 p)
{
    const int slot = s_save_pending;
    if (s_save_defer_slot != slot) {
        s_save_defer_slot = slot;
        s_save_defer_t0 = s_clock();
        print_no_safe_pc("deferring", slot, cpu, hint, p);
        return;
    }
    if (s_clock() - s_save_defer_t0 < kDeferLimitMs)
        return;
    s_save_pending = -1;
    s_save_defer_slot = -1;
    print_no_safe_pc("SAVE FAILED", slot, cpu, hint, p);
    note_failure("the game reached no point to resume from; try again");
    // Read before fail_anchor clears it. An anchor's failure is reported through
    // savestate_take_anchor, so the frontend is notified only for a real slot.
    const int anchor = s_anchor_pending;
    if (anchor)
        fail_anchor();
    save_failed();
    if (!anchor)
        psx_frontend_on_savestate_notify(0, slot, 0);
}

void poll_save(const CPUState *cpu, u32 hint)
{
    const u32 p = savestate_resolve_resume_pc(cpu, hint);
    // Without a hint the resolved pc must name the same address as cpu->pc. The mask drops the top
    // three bits, so 0x80012340 and 0x00012340 count as equal, while 0x80012344 does not match
    // either.
    const bool pc_fits = savestate_resume_pc_ok(p) && (hint != 0 || ((p ^ cpu->pc) & 0x1FFFFFFFu) == 0);
    if (!pc_fits || !psx_irq_resume_context_snapshot_safe_at(p)) {
        defer_or_fail_save(cpu, hint, p);
        return;
    }
    s_save_defer_slot = -1;
    if (s_anchor_pending)
        save_anchor(cpu, p);
    else
        save_slot(cpu, hint, p);
}

// ---- The poll: loading ----

void load_failed_finish(u8 *rollback)
{
    // Shared end of each failed load. The buffer may be null when the rollback capture itself
    // failed. A load that belonged to an anchor fails the anchor too.
    std::free(rollback);
    if (s_anchor_wait_load)
        fail_anchor();
    finish_attempt(0);
}

// A state's stored pc, before anything of it is loaded; the reason when it cannot resume there.
bool resume_pc_acceptable(bool peeked, u32 pc)
{
    if (!peeked) {
        note_failure("the file is damaged (its CPU section does not read)");
        return false;
    }
    if (savestate_resume_pc_ok(pc))
        return true;
    char reason[sizeof s_failure_reason];
    std::snprintf(reason, sizeof reason, "it resumes where this program cannot run (0x%08X)", pc);
    note_failure(reason);
    return false;
}

// The state module's reason for a refused load, unless a reason of this module's came first.
void take_load_reason(void)
{
    if (!s_failure_reason[0])
        note_failure(boot_state_refusal_reason()[0] ? boot_state_refusal_reason() : "the state is refused");
}

// The held blob: its pc must be acceptable before anything is loaded.
int load_held_blob(CPUState *cpu)
{
    // Ownership moves to the local before anything else, so the module no longer refers to bytes
    // that are freed below on both outcomes.
    u8 *blob = s_load_blob;
    const size_t len = s_load_blob_len;
    s_load_blob = nullptr;
    s_load_blob_len = 0;
    u32 pc = 0;
    const bool peeked = boot_state_peek_cpu_pc_buffer(blob, len, &pc) != 0;
    // The && matters: with an unacceptable pc the load is not called, and the machine is still
    // untouched.
    const int ok = resume_pc_acceptable(peeked, pc) &&
                   boot_state_load_buffer_checked(blob, len, g_config.bios_checksum, g_config.entry_pc, cpu,
                                                  savestate_resume_pc_ok);
    std::free(blob);
    if (!ok) {
        take_load_reason();
        std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X): %s\n", len, g_config.entry_pc,
                     s_failure_reason);
    }
    return ok;
}

// A slot file (its path left in path), mounting the disc it was taken on first; a refused load
// puts the disc identity of the drive back as it was. -1: the disc could not be mounted (the
// player was told why); 0 failed; 1 loaded.
int load_slot_file(int slot, CPUState *cpu, char *path, size_t path_size)
{
    // 0 stands for no recorded disc; the disc in use is then assumed and no mounting takes place.
    const int slot_disc = savestate_slot_disc(slot);
    const int disc = slot_disc ? slot_disc : g_config.disc_number;
    u32 pc = 0;
    if (!build_slot_path(slot, disc, "pst", path, path_size)) {
        note_failure("the state file's name is too long");
        return 0;
    }
    const bool peeked = boot_state_peek_cpu_pc(path, &pc) != 0;
    // When the state module gives its own reason for the failed peek, that one is kept instead of
    // the general "damaged" text.
    if (!peeked && boot_state_refusal_reason()[0]) {
        note_failure(boot_state_refusal_reason());
        return 0;
    }
    if (!resume_pc_acceptable(peeked, pc))
        return 0;
    if (disc == g_config.disc_number)
        return boot_state_load_checked(path, g_config.bios_checksum, g_config.entry_pc, cpu, savestate_resume_pc_ok);
    char reason[200] = "";
    // Copied by value before the mount, so the earlier identity can be put back whatever the mount
    // does to the module's own strings.
    char serial[BOOT_STATE_DISC_SERIAL_BYTES], digest[BOOT_STATE_DISC_DIGEST_CHARS + 1];
    std::snprintf(serial, sizeof serial, "%s", boot_state_disc_serial());
    std::snprintf(digest, sizeof digest, "%s", boot_state_disc_digest());
    if (!psx_frontend_savestate_mount_disc(disc, reason, sizeof reason)) {
        char message[300];
        // Slots count from 0 here but from 1 for the player: slot 3 with disc 2 reads "Slot 4
        // needs disc 2: ...".
        std::snprintf(message, sizeof message, "Slot %d needs disc %d: %s", slot + 1, disc,
                      reason[0] ? reason : "this state cannot be loaded by this build");
        note_failure(message);
        psx_frontend_on_savestate_refused(1, slot, message);
        return -1;
    }
    const int ok =
        boot_state_load_checked(path, g_config.bios_checksum, g_config.entry_pc, cpu, savestate_resume_pc_ok);
    psx_frontend_savestate_mount_result(disc, ok);
    if (ok)
        savestate_note_disc_mounted(disc);
    else
        boot_state_set_disc(serial, digest);
    return ok;
}

// Takes a rollback, loads, and on success does not return to the caller. If the current pc is not
// safe the request simply stays pending for a later poll.
void poll_load(CPUState *cpu, u32 hint)
{
    if (!psx_irq_resume_context_snapshot_safe_at(savestate_resolve_resume_pc(cpu, hint)))
        return;
    const int slot = s_load_pending;
    const int quiet = s_quiet_load;
    const int held = s_load_blob != nullptr;
    s_load_pending = -1;
    s_quiet_load = 0;
    const double t0 = s_clock();
    u8 *rollback = nullptr;
    size_t rollback_len = 0;
    // Must come before the load, which writes into the live machine. Without a rollback nothing is
    // loaded, and a held blob is dropped with the request.
    if (!boot_state_save_buffer_raw(cpu, g_config.bios_checksum, g_config.entry_pc, &rollback, &rollback_len)) {
        drop_load_blob();
        s_load_failed = 1;
        note_failure("the running game could not be kept to go back to");
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
        if (!quiet)
            psx_frontend_on_savestate_notify(1, slot, 0);
        load_failed_finish(rollback);
        return;
    }
    char path[1024] = "";
    const int result = held ? load_held_blob(cpu) : load_slot_file(slot, cpu, path, sizeof path);
    if (result != 1) {
        s_load_failed = 1;
        if (!held) {
            take_load_reason();
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (%s): %s\n", slot, path, s_failure_reason);
        }
        // -1 is left out because load_slot_file has already told the player through the refusal
        // callback. Both failures still go on to the roll back.
        if (result == 0 && !quiet)
            psx_frontend_on_savestate_notify(1, slot, 0);
        boot_state_roll_back(rollback, rollback_len, g_config.bios_checksum, g_config.entry_pc, cpu);
        load_failed_finish(rollback);
        return;
    }
    // Freed by hand here because the resume at the end never comes back to this frame.
    std::free(rollback);
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_load_completed = 1;
    // Only now is the anchor ready to take: the running machine has been loaded from the very
    // bytes it holds.
    if (s_anchor_wait_load) {
        s_anchor_wait_load = 0;
        s_anchor_result = 1;
    }
    finish_attempt(1);
    const double t_boot = s_clock();
    psx_frontend_on_savestate_loaded();
    debug_server_note_savestate_loaded();
    const double t_front = s_clock();
    // Residency data is kept per slot, so a blob has none to restore.
    if (!held)
        savestate_restore_residency(slot);
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, cpu->pc, t_boot - t0, t_front - t_boot, s_clock() - t0, held ? " [blob]" : "");
    if (!quiet)
        psx_frontend_on_savestate_notify(1, slot, 1);
    // Must stay last, as no statement after it would run. cpu->pc is by now the pc of the loaded
    // state, already accepted by savestate_resume_pc_ok.
    psx_scheduler_resume_at(cpu->pc);
}

} // namespace

// ---- Public: requests ----

int savestate_request_save(int slot) { return netplay_refuses() ? 0 : common_save(slot); }

int savestate_request_load(int slot)
{
    if (s_anchor_pending || s_anchor_wait_load || netplay_refuses())
        return 0;
    return common_load(slot);
}

int savestate_request_save_protocol(int slot) { return common_save(slot); }

int savestate_request_load_protocol(int slot)
{
    if (s_anchor_pending || s_anchor_wait_load)
        return 0;
    // poll_load prefers a held blob over a slot, so an older blob left here would be loaded in
    // place of the slot asked for.
    drop_load_blob();
    return common_load(slot);
}

int savestate_request_load_blob_protocol(const u8 *blob, size_t len) { return blob_request(blob, len, 0); }

int savestate_request_load_blob_quiet(const u8 *blob, size_t len)
{
    return netplay_refuses() ? 0 : blob_request(blob, len, 1);
}

// Slot 0 only serves as a marker for common_save; save_anchor writes no slot file. The request is
// accepted only when no save or load is pending. s_anchor_pending is set last because common_save
// refuses while it is set.
int savestate_request_anchor(void)
{
    if (netplay_refuses() || !psx_hle_scheduler_enabled() || s_anchor_pending || s_anchor_wait_load ||
        s_save_pending >= 0 || s_load_pending >= 0 || !common_save(0))
        return 0;
    s_anchor_pending = 1;
    s_anchor_result = 0;
    return 1;
}

// Returns 0 while there is nothing to take, -1 once after a failure, and 1 once with the bytes,
// which the caller then owns. Null out pointers leave a ready anchor in place for a later call.
int savestate_take_anchor(u8 **out, size_t *out_len)
{
    if (s_anchor_result == -1) {
        s_anchor_result = 0;
        return -1;
    }
    if (s_anchor_result != 1 || !out || !out_len)
        return 0;
    s_anchor_result = 0;
    *out = s_anchor_blob;
    *out_len = s_anchor_len;
    s_anchor_blob = nullptr;
    s_anchor_len = 0;
    return 1;
}

// Drops requests without notifying the frontend, but raises the failed flags so that code waiting
// on them stops waiting.
void savestate_cancel_pending(void)
{
    if (s_save_pending >= 0 || s_save_defer_slot >= 0)
        s_save_failed = 1;
    if (s_load_pending >= 0)
        s_load_failed = 1;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_last_save_pc = 0;
    drop_load_blob();
    // Tested before the flags are cleared below. An anchor that is captured but not yet taken also
    // turns into a failure, since its bytes are freed here.
    if (s_anchor_pending || s_anchor_wait_load || s_anchor_blob)
        s_anchor_result = -1;
    s_quiet_load = 0;
    s_anchor_pending = s_anchor_wait_load = 0;
    drop_anchor_blob();
    update_pending_flag();
}

// ---- Public: results ----

int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0; }

// Reading clears the flag, so each event is seen by one caller only.
static int take_flag(int &flag)
{
    const int v = flag;
    flag = 0;
    return v;
}

int savestate_take_load_completed(void) { return take_flag(s_load_completed); }
int savestate_take_load_failed(void) { return take_flag(s_load_failed); }
int savestate_take_save_failed(void) { return take_flag(s_save_failed); }
u32 savestate_last_save_pc(void) { return s_last_save_pc; }
const char *savestate_failure_reason(void) { return s_failure_reason; }

void savestate_get_status(SaveStateStatus *out)
{
    if (out)
        *out = {s_status_generation, g_psx_savestate_pending, s_status_last_ok, s_status_last_load, s_status_last_slot};
}

// Writes the fields without enclosing braces, for a larger object. The result is the length
// actually stored: with a size of 10 and a longer text it is 9, with a size of 0 it is 0.
int savestate_status_json(char *buffer, size_t size)
{
    const int n = std::snprintf(buffer, size,
                                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                                "\"polls\":%u,\"wait\":\"%s\"",
                                s_status_generation, g_psx_savestate_pending, s_status_last_ok,
                                s_status_last_load ? "load" : "save", s_status_last_slot, s_status_polls,
                                savestate_pending() ? s_status_wait : "");
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size ? size - 1 : 0));
}

// ---- Public: the poll and the resume-pc rule ----

int savestate_resume_pc_ok(u32 pc)
{
    // Besides being dispatchable, a pc must be a multiple of 4 (0x80010002 fails) and none of the
    // three fixed addresses, which are refused even if they could be dispatched.
    return pc != 0 && pc != 0x80000000u && (pc & 3u) == 0 && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}

u32 savestate_resolve_resume_pc(const CPUState *cpu, u32 hint)
{
    // The order is the priority: the first acceptable entry wins. An absent snapshot site
    // contributes 0, which the rule rejects, so the search moves on to the hint. 0 comes back when
    // no candidate fits.
    const u32 candidates[7] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
        hint,
        cpu->pc,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(),
        cpu->gpr[31],
    };
    for (u32 pc : candidates)
        if (savestate_resume_pc_ok(pc))
            return pc;
    return 0;
}

void savestate_poll(CPUState *cpu, u32 pc)
{
    if (!cpu || (s_save_pending < 0 && s_load_pending < 0))
        return;
    // Each early return below keeps the requests pending and leaves its reason in s_status_wait
    // for the status text.
    ++s_status_polls;
    if (psx_mod_function_entry_active()) {
        s_status_wait = "mod_callback";
        return;
    }
    if (g_psx_guest_time_frozen) {
        s_status_wait = "host_continuation";
        return;
    }
    if (!psx_mod_snapshot_ready()) {
        s_status_wait = "mod_snapshot";
        return;
    }
    s_status_wait = "resume_pc";
    // Saving goes first. An anchor capture queues its load inside poll_save, so the check after it
    // can carry out that load in the same call. poll_load must come last because it may not
    // return.
    if (s_save_pending >= 0)
        poll_save(cpu, pc);
    if (s_load_pending >= 0)
        poll_load(cpu, pc);
}

// ---- Tests ----

void savestate_reset_for_tests(void)
{
    // Cancelling comes first because it can raise the failed flags and set the anchor result to
    // -1; the lines after it clear those again.
    savestate_cancel_pending();
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_anchor_result = 0;
    s_status_generation = 0;
    s_status_last_ok = s_status_last_load = 0;
    s_status_last_slot = -1;
    s_status_polls = 0;
    s_status_wait = "";
    s_failure_reason[0] = '\0';
    s_clock = psx_monotonic_ms_exact;
    reset_config();
}

// Null puts the real clock back.
void savestate_set_clock_for_tests(double (*clock)(void)) { s_clock = clock ? clock : psx_monotonic_ms_exact; }
