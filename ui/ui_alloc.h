/* Memory of the in-game menu modules, taken through one function so that a test can make it fail.
 * Plain C. */
#ifndef PSX_UI_ALLOC_H
#define PSX_UI_ALLOC_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* calloc: zero-filled, released with free; null when count * size overflows or memory runs out. */
void *ui_alloc_zeroed(size_t count, size_t size);

PSX_EXTERN_C_END

#endif
