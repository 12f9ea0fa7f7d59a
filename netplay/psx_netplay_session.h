/* What the host's netplay match start asks of the netplay session and the lobby: starting the
 * session, the texts of a failed start and of a refused seat, and the lobby's hand-off. Plain C. */
#ifndef PSX_NETPLAY_SESSION_H
#define PSX_NETPLAY_SESSION_H

#include <stddef.h>

#include "core/psx_types.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_config.h"

PSX_EXTERN_C_BEGIN

/* 1 when this build can play online at all: 0 while no transport is attached. */
int psx_netplay_built(void);

PSX_EXTERN_C_END

#endif
