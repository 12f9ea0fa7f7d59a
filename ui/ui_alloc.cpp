/*
 * Hands out zeroed memory, passing both factors unmultiplied so calloc catches overflow.
 */
#include "ui/ui_alloc.h"

#include <cstdlib>

void *ui_alloc_zeroed(size_t count, size_t size) { return std::calloc(count, size); }
