/* Netplay session queries. Plain C. */
#ifndef PSX_NETPLAY_H
#define PSX_NETPLAY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

int psx_netplay_active(void);

PSX_EXTERN_C_END

#endif
