/*
 * Logs VRAM moves in a ring where record 65536 overwrites entry 0, and passes the rectangles of
 * GPU writes on to the present dirty map, counting the marks that map reports as taken.
 */
#include "gl/gl_coh_ring.h"

#include "gl/gl_present_dirty.h"
#include "host/host_frame.h"

GlCohRecord s_coh_ring[GL_COH_RING_ENTRIES];
u64 s_coh_seq = 0;

extern "C" void coh_record(int kind, int x0, int y0, int x1, int y1)
{
    s_coh_ring[s_coh_seq % GL_COH_RING_ENTRIES] =
        GlCohRecord{static_cast<u32>(s_frame_count), static_cast<u8>(kind), static_cast<s16>(x0),
                    static_cast<s16>(y0), static_cast<s16>(x1), static_cast<s16>(y1)};
    ++s_coh_seq;
    const bool gpu_write = kind == GL_COH_FILL || kind == GL_COH_COPY_DEST || kind == GL_COH_PRIMITIVE;
    if (gpu_write && present_dirty_mark_rect(x0, y0, x1, y1)) ++s_probe_dirty_marks;
}
