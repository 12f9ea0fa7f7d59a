/* The projection (field-of-view) scale as the player writes it. Plain C. */
#ifndef PSX_PROJECTION_SCALE_PARSE_H
#define PSX_PROJECTION_SCALE_PARSE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 1 with *value when text is a decimal number in (0, 8] followed only by white space; 0
 * otherwise (also for null text or a number out of range of a double). */
int psx_projection_scale_parse(const char *text, double *value);

PSX_EXTERN_C_END

#endif
