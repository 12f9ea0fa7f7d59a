/* Memory of the input-route readers, taken through one function so that a test can make it fail.
 * Plain C. */
#ifndef PSX_INPUT_ROUTE_ALLOC_H
#define PSX_INPUT_ROUTE_ALLOC_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* malloc: released with free. */
void *input_route_alloc(size_t bytes);

PSX_EXTERN_C_END

#endif
