/* The player's words for why a match ended, why it could not start and why a controller may not
 * take a seat. Pure functions, no state. Plain C. */
#ifndef NETPLAY_EXIT_REASON_H
#define NETPLAY_EXIT_REASON_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The text of an exit origin that has one ("netplay_boot_mismatch", "netplay_peer_disconnect",
 * "netplay_load_failed", "netplay_load_stall", "netplay_link_stall", "netplay_admit_stall"); null
 * for any other origin and for null. */
const char *netplay_exit_reason_text(const char *id);

/* Type 0 (a pad or the keyboard) answers 0 and clears out; any other controller type answers 1 with
 * the refusal for that port in out (1 PS1 Mouse, 2 neGcon, 3 GunCon, else a device that is not a
 * pad). A null out or size 0 is not written. */
int netplay_seat_refusal(int type, int port, char *out, size_t size);

/* Why psx_netplay_start failed with code: have_netplay 0 when no transport is attached; kind (for
 * code -3: 1 UDP port, 2 bad listen address, 3 socket, 4 bad peer address), the system's error
 * number and its text from the transport. out is cleared first; a null out or size 0 is not
 * written; a text longer than out is cut. */
void netplay_start_failure_text(int code, int have_netplay, const char *bind, const char *peer, int kind,
                                int sys_error, const char *sys_text, char *out, size_t size);
/* The same text for reports and the crash record: the bind shown as "(address)" with its ":port"
 * when that is 1 to 5 digits, a non-empty peer as "(address)". */
void netplay_start_failure_report_text(int code, int have_netplay, const char *bind, const char *peer, int kind,
                                       int sys_error, const char *sys_text, char *out, size_t size);

PSX_EXTERN_C_END

#endif
