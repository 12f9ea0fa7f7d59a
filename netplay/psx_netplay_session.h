/* What the host's netplay match start asks of the netplay session and the lobby: starting the
 * session, the texts of a failed start and of a refused seat, and the lobby's hand-off. Plain C. */
#ifndef PSX_NETPLAY_SESSION_H
#define PSX_NETPLAY_SESSION_H

#include <stddef.h>

#include "core/psx_types.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_config.h"

PSX_EXTERN_C_BEGIN

/* 1 when this build can play online at all; 0 while the netplay session is not built. */
int psx_netplay_built(void);

/* The player's text for a failed start with the given code (the system's error text, when there
 * is one, in system_text); and the same for reports, without the full addresses. */
void netplay_start_failure_text(int code, const char *bind, const char *peer, char *out, size_t out_size,
                                char *system_text, size_t system_size);
void netplay_start_failure_report_text(int code, const char *bind, const char *peer, char *out, size_t out_size,
                                       char *system_text, size_t system_size);

/* 1 with the reason in why when a controller of the class (0 pad, 1 mouse, 2 neGcon, 3 light gun)
 * may not take the netplay port; else 0. */
int netplay_seat_refusal(int controller_class, int port, char *why, size_t why_size);

PSX_EXTERN_C_END

#endif
