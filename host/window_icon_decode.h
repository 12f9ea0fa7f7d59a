// Decoding the window icon's image file. The file sits beside the program where anybody who can
// write there may replace it, so the decoder takes any bytes.
#pragma once

#include <cstddef>

// The PNG image as 8-bit RGBA rows (width x height x 4 bytes), or null when the bytes are no PNG
// the decoder can read, or one wider or taller than max_side. Free the pixels with
// psx_window_icon_free.
unsigned char *psx_window_icon_decode(const unsigned char *data, std::size_t length, int max_side, int *width,
                                      int *height);
void psx_window_icon_free(unsigned char *pixels);
