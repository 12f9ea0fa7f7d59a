/* The netplay screens' UDP port services: whether a port can be bound on this machine, the search
 * for a free one, a joining player's local bind address, and the port of an endpoint text (a host,
 * a colon and a decimal port). A probe binds an IPv4 UDP socket to 0.0.0.0 and closes it at once;
 * nothing is sent and no socket stays open, so a port reported free may be taken by another
 * program before the netplay transport binds it. Plain C. */
#ifndef LAUNCHER_UDP_PORTS_H
#define LAUNCHER_UDP_PORTS_H

#include <stdbool.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define LAUNCHER_NETPLAY_DEFAULT_PORT 7777

/* False for a port outside 1..65535 or when no socket can be created. */
bool launcher_udp_port_available(int port);
/* The first free port from start upward, trying at most count ports and none above 65535; -1 when
 * none is free. A start outside 1..65535 becomes 7777, a count of 0 or less 32. */
int launcher_udp_find_free_port(int start, int count);
/* Writes "0.0.0.0:PORT" with the first free port of 7778..7809 and answers 0; -1 (nothing written)
 * when none is free, the buffer is null or smaller than 16 bytes, or the text does not fit. */
int launcher_udp_prepare_guest_bind(char *buffer, int size);
/* The decimal port after the last ':' (trailing characters ignored) when it lies in 1..65535,
 * else 7777. */
int launcher_endpoint_port(const char *endpoint);
/* Rewrites the endpoint in place as its host part (cut to 63 characters; empty: "0.0.0.0"), a
 * colon and the port. -1 (nothing written) for a null buffer, a size below 4, a port outside
 * 1..65535 or a result that does not fit. */
int launcher_endpoint_set_port(char *endpoint, int size, int port);

PSX_EXTERN_C_END

#endif
