/*
 * Passes the request straight to malloc, so the result may be null.
 */
#include "states/input_route_alloc.h"

#include <cstdlib>

void *input_route_alloc(size_t bytes) { return std::malloc(bytes); }
