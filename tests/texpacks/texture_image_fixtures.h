// Image files made in the test process: PNG through zlib (fast enough for 4096 x 4096), JPEG through
// stb_image_write, WebP through libwebp's encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace texpacks_test {

using Pixels = std::vector<std::uint8_t>;

// w x h RGBA pixels whose bytes all differ from their neighbours' (the seed varies the pattern);
// alpha is never 0, so a lossless WebP encoder keeps every byte.
Pixels pattern(int w, int h, unsigned seed);

// An 8-bit RGBA PNG of the pixels.
std::string png(int w, int h, const Pixels &rgba);
// A PNG of one colour, written without holding the image (fast for large sizes).
std::string solid_png(int w, int h);
// Only the signature, the header chunk of a w x h RGBA PNG and the end chunk: enough for a header
// reader.
std::string png_header_only(int w, int h);
// A PNG of the header's fields whose image data (filter bytes and pixels, as the format lays them
// out) is data, compressed.
std::string png_of_image_data(int w, int h, int depth, int colour_type, bool interlaced, const std::string &data);
// A w x h RGBA PNG whose image data inflates to at least bytes zero bytes, far more than its size
// needs (about 1 KiB of file per MiB inflated: the densest stream deflate has). Unfinished, the
// stream ends inside its last repeat of 258 zeros, so that all of it is read before that repeat is
// written out.
std::string png_inflating_to(int w, int h, std::uint64_t bytes, bool finished = true);
// The PNG with its data chunk holding only the first part of the compressed stream (the chunk's
// length and CRC fit what it holds).
std::string png_with_short_data(int w, int h, const Pixels &rgba);

std::string jpeg(int w, int h, const Pixels &rgba);
std::string lossless_webp(int w, int h, const Pixels &rgba);
// Two frames of w x h, each valid on its own.
std::string animated_webp(int w, int h, const Pixels &first, const Pixels &second);

} // namespace texpacks_test
