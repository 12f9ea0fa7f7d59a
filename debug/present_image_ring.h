/* The present image ring: thumbnails 120 pixels high of the last 600 presented frames in RGB565,
 * looked up by frame or by push sequence and handed out as 24-bit RGB. A capture mark freezes it.
 * Plain C. */
#ifndef PSX_PRESENT_IMAGE_RING_H
#define PSX_PRESENT_IMAGE_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_PRESENT_IMAGE_RING_SLOTS 600
#define PSX_PRESENT_IMAGE_RING_HEIGHT 120
#define PSX_PRESENT_IMAGE_RING_MAX_WIDTH 720

/* The thumbnail width for a source of that size (rounded, 1..720); 0 for a size of 0 or less. */
int present_image_ring_thumb_w(int src_w, int src_h);
/* 1 when not frozen and ready (enabled by PSX_PRESENT_IMAGE_RING and its store allocated). */
int present_image_ring_accepting(void);
/* A thumbnail already scaled to width x 120 RGBA pixels (the fourth byte ignored), rows stride
 * bytes apart; flip reads the rows bottom-up. */
void present_image_ring_push(int frame, const u8 *rgba, int width, int stride, int flip);
/* A full-size 0xAARRGGBB image, rows row_step pixels apart, box-filtered into a thumbnail. */
void present_image_ring_push_argb(int frame, const u32 *argb, int src_w, int src_h, int row_step);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
/* The lowest and highest frame (unsigned) over the valid slots and their number; oldest is 0 when
 * none. Each pointer may be null. */
void present_image_ring_span(u32 *oldest, u32 *newest, u32 *count);
/* The lowest and highest push sequence over the valid slots; oldest is 0 when none. */
void present_image_ring_sequence_span(u32 *oldest, u32 *newest);
/* The first valid slot in slot order holding that frame (or sequence), as width x 120 RGB bytes
 * that the caller frees. 1 when found. */
int present_image_ring_get_rgb(int frame, u8 **pixels, int *width, int *height);
int present_image_ring_get_sequence_rgb(u32 seq, u8 **pixels, int *width, int *height, int *frame);

PSX_EXTERN_C_END

#endif
