/* Segment misses: dispatches to an address whose code exists only under another segment alias
 * (0x00000000, 0x80000000, 0xA0000000), and the publish sites: every point at which a guest PC is
 * handed to the dispatcher as a resume target. Plain C. */
#ifndef PSX_SEGMENT_MISS_H
#define PSX_SEGMENT_MISS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_SEGMENT_MISS_RING_ENTRIES 4096u
#define PSX_SEGMENT_MISS_UNIQUE_ENTRIES 1024u
#define PSX_PUBLISH_RING_ENTRIES 1024u

enum { PSX_SEGMENT_MISS_GAME = 0, PSX_SEGMENT_MISS_BIOS = 1 };

typedef struct PsxSegmentMiss {
    u64 seq;
    u32 address, home, context1, context2, value, kind;
} PsxSegmentMiss;

/* Whether compiled code exists at that guest address. */
typedef int (*PsxHasFunction)(u32 address);

/* Records a miss when the address has no function but an alias has; returns that alias (0: none). */
u32 psx_segment_miss_note(u32 address, PsxHasFunction has_function, u32 context1, u32 context2, u32 value);
/* A miss the caller found. */
void psx_segment_miss_record(u32 address, u32 home, u32 context1, u32 context2, u32 value);
void psx_segment_miss_record_kind(u32 kind, u32 address, u32 home, u32 context1, u32 context2, u32 value);
/* The first alias other than the address itself that has a function, else 0. */
u32 psx_segment_miss_home(u32 address, PsxHasFunction has_function);
u64 psx_segment_miss_total(void);
u32 psx_segment_miss_unique(void);
/* The ring slot index & 0xFFF, whatever sequence it holds. */
PsxSegmentMiss psx_segment_miss_get(u32 index);
const char *psx_segment_miss_kind_name(u32 kind);
/* The distinct addresses by count descending, then address ascending; each array may be null. */
int psx_segment_miss_summary(u32 *addresses, u32 *homes, u64 *counts, u32 *kinds, int max);
void psx_segment_miss_reset(void);

typedef struct PsxPublishEntry {
    u64 seq;
    u64 cycle;
    u32 frame, site, pc, value, dispatchable;
} PsxPublishEntry;

/* One publish at a site; returns whether the pc is dispatchable. */
int psx_publish_note(u32 site, u32 pc, u32 value);
u64 psx_publish_seq(void);
/* The entry of that index, or null when it is not yet written or more than the ring behind. */
const PsxPublishEntry *psx_publish_get(u64 index);
/* The newest retained entry whose pc matches in its low 29 bits, or null. */
const PsxPublishEntry *psx_publish_last_for(u32 pc);
const char *psx_publish_site_name(u32 site);

PSX_EXTERN_C_END

#endif
