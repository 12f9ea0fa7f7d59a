/* The device event ring. Plain C. */
#ifndef PSX_EVENT_RING_H
#define PSX_EVENT_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { EVENT_RING_KIND_DEQ = 10 };
void event_ring_record_aux(int kind, int detail, u32 aux);

PSX_EXTERN_C_END

#endif
