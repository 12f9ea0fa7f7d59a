// The image library's decoder compiled into the fuzz target, so that the fuzzer sees its branches
// (the system's shared library is not instrumented).
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
