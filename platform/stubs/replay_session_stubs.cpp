// Stand-ins for the replay session the host frame drives, until the session itself exists: no
// playback or recording ever starts, no free file name is found, no result, no REC mark, and the
// session never supplies player 1. The verdict path handed over is recorded.
#include "host/host_frame_services.h"
#include "platform/standin_calls.h"

int replay_session_play_file(const char *) { return 0; }
int replay_session_record_to(const char *) { return 0; }
int replay_session_record_power_on(const char *) { return 0; }
int replay_session_boot_path(const char *, const char *, s64, char *, size_t) { return 0; }
void replay_session_set_verdict_path(const char *path)
{
    standin_record("replay_session_set_verdict_path", path ? path : "");
}
int replay_session_last_result(void) { return 0; }
int replay_session_rec_visible(u64) { return 0; }
int replay_session_boundary(u16, u32 *, u16 *, u32 *) { return 0; }
