/* Replays and input routes, as host input asks them. Plain C. */
#ifndef PSX_REPLAY_SESSION_H
#define PSX_REPLAY_SESSION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The replay session's state; 0 idle. */
int replay_session_state(void);
/* Non-zero while an input route is armed or owns the ports, so a device refresh keeps them. */
int input_route_session_preserves_ports_on_refresh(void);
/* Non-zero while an input route is recording. */
int input_route_session_recording(void);
/* A disc change: the replay and input-route identities take the new disc's serial and image path. */
void replay_identity_follow_disc(const char *serial, const char *path);

PSX_EXTERN_C_END

#endif
