/* The VRAM-coherence ring: every move of VRAM between the CPU copy and the GL surfaces and every
 * GPU write, as (guest frame, kind, rectangle), for the debug server. GPU writes also mark the
 * present dirty map. Plain C. */
#ifndef PSX_GL_COH_RING_H
#define PSX_GL_COH_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_COH_RING_ENTRIES 65536u

/* What a record tells. */
enum {
    GL_COH_UPLOAD_RECT = 1,   /* a queued rectangle uploaded into the surfaces */
    GL_COH_FILL = 2,          /* a fill drawn on the GPU */
    GL_COH_COPY_SOURCE = 3,
    GL_COH_COPY_DEST = 4,
    GL_COH_PRIMITIVE = 5,     /* a primitive's bounding box drawn on the GPU */
    GL_COH_PACK = 6,          /* the hi-res surface packed into the raw surface */
    GL_COH_READBACK = 7,      /* GL VRAM read back into the CPU copy */
    GL_COH_PRESENT = 8,
    GL_COH_CPU_UPLOAD = 9,    /* a CPU-to-VRAM transfer reaching the GL side */
    GL_COH_DEBUG_READ = 10,   /* a peek at the raw surface */
    GL_COH_VRAM_DIFF = 11     /* the whole raw surface read for a comparison */
};

typedef struct GlCohRecord {
    u32 frame; /* low 32 bits of the host's frame count */
    u8 kind;
    s16 x0, y0, x1, y1;
} GlCohRecord;

extern GlCohRecord s_coh_ring[GL_COH_RING_ENTRIES];
extern u64 s_coh_seq; /* records ever written; record n lives in entry n % GL_COH_RING_ENTRIES */

void coh_record(int kind, int x0, int y0, int x1, int y1);

PSX_EXTERN_C_END

#endif
