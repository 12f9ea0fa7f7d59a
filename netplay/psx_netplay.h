/* Netplay session queries. Plain C. */
#ifndef PSX_NETPLAY_H
#define PSX_NETPLAY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

int psx_netplay_active(void);

/* The guest basic-block PC the rollback keeps for the present gate, or 0. */
u32 psx_netplay_rb_sticky_bb_pc(void);

PSX_EXTERN_C_END

#endif
