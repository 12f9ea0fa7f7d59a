// The session phases' calls into the host's replay side, the replay session and the rollback
// self-check, as the host tests see them: the link wraps each so that it is recorded (standin_calls.h) in order with the
// stand-ins' calls, then runs.
#include <string>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "platform/standin_calls.h"

namespace {
std::string text(const char *t) { return t ? t : "null"; }
} // namespace

extern "C" {
// C linkage keeps the names unmangled, as the linker's symbol wrapping matches them by spelling: a
// wrapped call lands in the __wrap_ function, and __real_ leads to the function it replaced. No
// types reach the linker this way, so each pair must be kept equal to the real signature by hand.
const char *__real_input_route_session_set_product(const char *serial, const char *disc, const char *bios);
const char *__wrap_input_route_session_set_product(const char *serial, const char *disc, const char *bios)
{
    // Recording comes before the real call, so that anything recorded from inside that call stands
    // after this entry in the log.
    standin_record("input_route_session_set_product", standin_join({text(serial), text(disc), text(bios)}));
    return __real_input_route_session_set_product(serial, disc, bios);
}

// A test's answer "0" stands for a roster the session refuses.
int __real_input_route_session_set_disc_roster(const char *const *paths, int count);
int __wrap_input_route_session_set_disc_roster(const char *const *paths, int count)
{
    // Two paths "a" and null with count 2 are recorded as [a,null]/2. A count of zero gives []/0
    // and leaves paths unread here.
    std::string list = "[";
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + text(paths[i]);
    standin_record("input_route_session_set_disc_roster", list + "]/" + std::to_string(count));
    // The refusal is decided after recording, so a refused roster still shows in the log while the
    // real session never hears of it.
    if (standin_answer("input_route_session_set_disc_roster") == "0") return 0;
    return __real_input_route_session_set_disc_roster(paths, count);
}

typedef int (*RouteEventFn)(u8 type, u8 disc, const char *path, char *error, size_t error_size);
// Declared here only so that its address can be compared with the executor below.
int input_route_apply_event(u8 type, u8 disc, const char *path, char *error, size_t error_size);
void __real_input_route_session_set_event_executor(RouteEventFn executor);
void __wrap_input_route_session_set_event_executor(RouteEventFn executor)
{
    // An address would differ between builds and runs, so the executor is logged by name; any
    // other pointer, null included, becomes "other".
    standin_record("input_route_session_set_event_executor",
                   executor == input_route_apply_event ? "input_route_apply_event" : "other");
    __real_input_route_session_set_event_executor(executor);
}

void __real_replay_vblank_set(s32 vblank);
void __wrap_replay_vblank_set(s32 vblank)
{
    standin_record("replay_vblank_set", std::to_string(vblank));
    __real_replay_vblank_set(vblank);
}

void __real_replay_digest_thread_join(void);
void __wrap_replay_digest_thread_join(void)
{
    // Marks the moment the join is asked for, not the moment the thread has ended.
    standin_record("replay_digest_thread_join", "");
    __real_replay_digest_thread_join();
}

void __real_disc_digest_cache_cancel(int flag);
void __wrap_disc_digest_cache_cancel(int flag)
{
    // The flag's value is kept because the same call both raises and lowers the cancellation, and
    // a test may need to tell the two apart.
    standin_record("disc_digest_cache_cancel", std::to_string(flag));
    __real_disc_digest_cache_cancel(flag);
}

const char *__real_replay_identity_set_product(const char *serial, const char *disc, const char *bios);
const char *__wrap_replay_identity_set_product(const char *serial, const char *disc, const char *bios)
{
    standin_record("replay_identity_set_product", standin_join({text(serial), text(disc), text(bios)}));
    return __real_replay_identity_set_product(serial, disc, bios);
}

void __real_disc_digest_cache_set_path(const char *path);
void __wrap_disc_digest_cache_set_path(const char *path)
{
    standin_record("disc_digest_cache_set_path", text(path));
    __real_disc_digest_cache_set_path(path);
}

void __real_replay_set_disc_serial(const char *serial);
void __wrap_replay_set_disc_serial(const char *serial)
{
    standin_record("replay_set_disc_serial", text(serial));
    __real_replay_set_disc_serial(serial);
}

void __real_replay_digest_prefetch_start(void);
void __wrap_replay_digest_prefetch_start(void)
{
    standin_record("replay_digest_prefetch_start", "");
    __real_replay_digest_prefetch_start();
}

void __real_replay_overlay_unpin_if_idle(void);
void __wrap_replay_overlay_unpin_if_idle(void)
{
    standin_record("replay_overlay_unpin_if_idle", "");
    __real_replay_overlay_unpin_if_idle();
}

void __real_replay_session_shutdown(void);
void __wrap_replay_session_shutdown(void)
{
    standin_record("replay_session_shutdown", "");
    __real_replay_session_shutdown();
}

void __real_replay_identity_follow_disc(const char *serial, const char *path);
void __wrap_replay_identity_follow_disc(const char *serial, const char *path)
{
    standin_record("replay_identity_follow_disc", standin_join({text(serial), text(path)}));
    __real_replay_identity_follow_disc(serial, path);
}

void __real_psx_selfcheck_init(CPUState *cpu, u32 bios_id, u32 entry_pc);
void __wrap_psx_selfcheck_init(CPUState *cpu, u32 bios_id, u32 entry_pc)
{
    // The cpu pointer is passed on but left out of the record, so the log cannot show which state
    // was given.
    standin_record("psx_selfcheck_init", standin_join({standin_hex(bios_id), standin_hex(entry_pc)}));
    __real_psx_selfcheck_init(cpu, bios_id, entry_pc);
}
}
