/* Where the bloom marks (stencil bit 1) of each depth-stencil renderbuffer can be, known on the
 * CPU: up to MARK_BOX_MAX_BOXES rectangles per renderbuffer that do not overlap, each marking draw
 * (its vertices' extent through the draw's own vertex mapping, viewport and scissor) adding one
 * (merged with those it overlaps; with all taken, into the one it grows least), and all emptied by
 * a stencil clear covering them. Outside the rectangles no pixel is marked; a renderbuffer never
 * cleared whole, or one whose draw could not be bounded, may hold marks anywhere. Plain C. */
#ifndef PSX_GL_MARK_BOX_H
#define PSX_GL_MARK_BOX_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The vertices just uploaded to the geometry or textured buffer (position first, stride floats
 * apart); the pointer must stay valid until the draws of that upload are done. */
void mark_box_vertices(const void *v, int count, int stride);
/* A draw of the first count uploaded vertices that sets stencil bit 1 on the bound framebuffer
 * under the current program, viewport and scissor (lines: 1 for line primitives). */
void mark_box_note_marks(int count, int lines);
/* A stencil clear on the bound framebuffer under the current scissor, stencil write mask and
 * stencil clear value. */
void mark_box_note_clear(void);
/* The renderbuffer's storage was (re)made or dropped: marks may be anywhere in it. */
void mark_box_forget(u32 renderbuffer);
#define MARK_BOX_MAX_BOXES 16

/* 0 when no pixel of the renderbuffer can be marked; else 1 and box = x0, y0, x1, y1 (pixels,
 * exclusive ends, possibly reaching past the renderbuffer) outside which none is. */
int mark_box_of(u32 renderbuffer, int box[4]);
/* The rectangles themselves (at most MARK_BOX_MAX_BOXES, same form): their count, 0 when no pixel
 * can be marked; one reaching past any renderbuffer when marks may be anywhere. */
int mark_box_list(u32 renderbuffer, int boxes[][4]);
void mark_box_reset(void);
/* Grows into to cover box; both are x0, y0, x1, y1 with exclusive ends, empty when x1 <= x0 or
 * y1 <= y0. An empty box adds nothing; an empty into becomes box. */
void mark_box_union(int into[4], const int box[4]);

PSX_EXTERN_C_END

#endif
