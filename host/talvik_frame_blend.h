/* Frame blend: averages each finished 32-bit frame with the frame before it, in place. Exported
 * with unmangled names for hosts and plug-ins; nothing in the program calls it. Plain C.
 *
 * A frame is a pixel pointer, a width and a height in pixels, and a pitch in bytes between row
 * starts (at least width * 4). Each byte of a pixel, alpha included, becomes the mean of the two
 * frames' bytes rounded down. */
#ifndef TALVIK_FRAME_BLEND_H
#define TALVIK_FRAME_BLEND_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TalvikFrameBlend TalvikFrameBlend;

/* A new blend with no frame held, or null when memory is short. */
TalvikFrameBlend *talvik_frame_blend_create(void);
void talvik_frame_blend_destroy(TalvikFrameBlend *blend);

/* Forgets the held frame: the next frame passes unchanged and is held. */
void talvik_frame_blend_reset(TalvikFrameBlend *blend);

/* Blends the frame with the held one and holds the input (not the blended output). Returns 1 when
 * the frame was blended; 0 when it passed unchanged (the first frame after creation, a reset or a
 * size change) or was refused (null pointers, a size below 1, a short pitch, no memory). */
int talvik_frame_blend_apply(TalvikFrameBlend *blend, void *pixels, int width, int height, unsigned pitch);

/* Blends the frame with the held one and keeps the held frame. Returns 1 when blended; 0, with the
 * frame untouched, when no frame of this size is held (a new size is adopted and held next). */
int talvik_frame_blend_apply_holding(TalvikFrameBlend *blend, void *pixels, int width, int height,
                                     unsigned pitch);

#ifdef __cplusplus
}
#endif

#endif
