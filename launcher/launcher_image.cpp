/*
 * Decodes image bytes to RGBA under size limits and makes OpenGL textures of the pixels. File
 * loading reads the bytes and hands them to launcher_image_decode_rgba, whose helper
 * decode_checked offers them to the PNG and JPEG path first and tries TGA if that refuses them.
 * load_texture joins decoding, the optional colour key and the upload, and frees the pixels
 * afterwards. The OpenGL functions are looked up again for each operation instead of being stored,
 * so the context that owns the textures must be current for both loading and freeing.
 */
#include "launcher/launcher_image.h"

#include <SDL2/SDL.h>
#include <stb_image.h>

#include <GL/glcorearb.h>

#include <climits>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "texpacks/texture_image_decode.h"

namespace {

// TGA files carry no signature: a colour-map switch of 0 or 1 and one of the format's image types.
// No other format the library knows starts that way, so such bytes reach only its TGA decoder.
bool looks_like_tga(const unsigned char *bytes, size_t size)
{
    // The 18 bytes are the whole fixed header, so the reads of bytes 2 and 16 below stay inside
    // the buffer.
    if (size < 18 || bytes[1] > 1) return false;
    switch (bytes[2]) {
    case 1: case 2: case 3: case 9: case 10: case 11: break;
    default: return false;
    }
    // Bits per pixel; a further filter, since the other two fields alone would let many unrelated
    // files through.
    const int depth = bytes[16];
    return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

// A run-length packet is a count byte and at least one byte of pixel, and stands for at most 128
// pixels: a compressed file cannot hold more than 64 pixels for each byte after its header. One
// that declares more would only make the decoder fill a large picture from nothing.
constexpr size_t kTgaHeaderBytes = 18;
constexpr long long kTgaRlePixelsPerByte = 64;

// Call after looks_like_tga: the header bytes are read without a length check, and only then does
// a type of 9 or more mean run-length data. Uncompressed files pass without a size comparison.
bool tga_can_hold(const unsigned char *bytes, size_t size, int width, int height)
{
    const bool run_length = bytes[2] >= 9;
    if (!run_length) return true;
    const size_t header = kTgaHeaderBytes + bytes[0]; // the image identifier follows the header
    // The first test also keeps the unsigned subtraction from wrapping. A file of 1,018 bytes
    // without identifier has 1,000 left, enough for 64,000 pixels: 320 x 200 passes, 321 x 200
    // does not.
    return size > header && (long long)width * height <= (long long)(size - header) * kTgaRlePixelsPerByte;
}

// A max_side of 0 or less sets no bound on the sides. The product is taken in 64 bits because two
// large int sides would overflow; 4096 x 4096 is just allowed.
bool sides_fit(int width, int height, int max_side)
{
    if (width < 1 || height < 1) return false;
    if (max_side > 0 && (width > max_side || height > max_side)) return false;
    return (long long)width * height <= LAUNCHER_IMAGE_MAX_PIXELS;
}

// PNG and JPEG go through the texture packs' hardened path (every chunk and segment checked before
// the library sees them); TGA goes to the library's TGA decoder only.
unsigned char *decode_checked(const unsigned char *bytes, size_t size, int max_side, int *width, int *height)
{
    int w = 0;
    int h = 0;
    unsigned char *rgba = nullptr;
    // Zero from either texture_image call means success, so this branch has an accepted header
    // with w and h filled in.
    if (!texture_image_stb_header(bytes, size, w, h)) {
        if (!sides_fit(w, h, max_side) || texture_image_stb_load(bytes, size, &rgba, w, h)) return nullptr;
    } else {
        // The library takes the length as an int, so a larger size must be refused before the
        // cast.
        if (!looks_like_tga(bytes, size) || size > INT_MAX) return nullptr;
        int channels = 0;
        const int len = (int)size;
        // Reads the dimensions without decoding, so an oversized picture is refused before memory
        // for its pixels is allocated.
        if (!stbi_info_from_memory(bytes, len, &w, &h, &channels) || !sides_fit(w, h, max_side) ||
            !tga_can_hold(bytes, size, w, h))
            return nullptr;
        // The final 4 forces RGBA output; channels receives the file's own count and is not used
        // further.
        rgba = stbi_load_from_memory(bytes, len, &w, &h, &channels, 4);
    }
    // The decoder writes w and h again, so the limits are checked against the values that will be
    // returned with the pixels.
    if (rgba && !sides_fit(w, h, max_side)) {
        stbi_image_free(rgba);
        rgba = nullptr;
    }
    if (!rgba) return nullptr;
    *width = w;
    *height = h;
    return rgba;
}

// The few OpenGL calls of the launcher's pictures, looked up in the current context.
struct TextureCalls {
    PFNGLGENTEXTURESPROC gen;
    PFNGLBINDTEXTUREPROC bind;
    PFNGLPIXELSTOREIPROC store;
    PFNGLTEXPARAMETERIPROC param;
    PFNGLTEXIMAGE2DPROC image;
    PFNGLGETINTEGERVPROC get;
    PFNGLDELETETEXTURESPROC del;
};

// Fails without a current context or when a function is missing. On failure gl may be partly
// filled, so callers must not use it.
bool texture_calls(TextureCalls &gl)
{
    if (!SDL_GL_GetCurrentContext()) return false;
    gl.gen = (PFNGLGENTEXTURESPROC)SDL_GL_GetProcAddress("glGenTextures");
    gl.bind = (PFNGLBINDTEXTUREPROC)SDL_GL_GetProcAddress("glBindTexture");
    gl.store = (PFNGLPIXELSTOREIPROC)SDL_GL_GetProcAddress("glPixelStorei");
    gl.param = (PFNGLTEXPARAMETERIPROC)SDL_GL_GetProcAddress("glTexParameteri");
    gl.image = (PFNGLTEXIMAGE2DPROC)SDL_GL_GetProcAddress("glTexImage2D");
    gl.get = (PFNGLGETINTEGERVPROC)SDL_GL_GetProcAddress("glGetIntegerv");
    gl.del = (PFNGLDELETETEXTURESPROC)SDL_GL_GetProcAddress("glDeleteTextures");
    return gl.gen && gl.bind && gl.store && gl.param && gl.image && gl.get && gl.del;
}

LauncherTexture upload(const TextureCalls &gl, const unsigned char *pixels, int width, int height)
{
    GLuint name = 0;
    gl.gen(1, &name);
    gl.bind(GL_TEXTURE_2D, name);
    // Rows are packed without padding. This setting stays at 1 in the context after the upload.
    gl.store(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete and not sample properly.
    gl.param(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.param(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.image(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Leaves no 2D texture bound instead of restoring the earlier one, so drawing code must bind
    // its own again.
    gl.bind(GL_TEXTURE_2D, 0);
    return LauncherTexture{name, width, height};
}

LauncherTexture load_texture(const char *path, bool colorkey, int tolerance)
{
    TextureCalls gl{};
    // Checked before the file is read, so no decoding is done for a picture that could not be
    // uploaded.
    if (!texture_calls(gl)) return LauncherTexture{};
    // Starting from 0 means that if the query writes nothing, every picture is refused.
    GLint max_texture = 0;
    gl.get(GL_MAX_TEXTURE_SIZE, &max_texture);
    int width = 0;
    int height = 0;
    unsigned char *rgba = launcher_image_load_rgba(path, &width, &height);
    if (!rgba) return LauncherTexture{};
    LauncherTexture texture{};
    if (launcher_image_size_allowed(width, height, max_texture)) {
        if (colorkey) launcher_image_apply_colorkey(rgba, width, height, tolerance);
        texture = upload(gl, rgba, width, height);
    }
    // Reached whether or not the picture was uploaded; glTexImage2D has copied the pixels by the
    // time it returns.
    launcher_image_free(rgba);
    return texture;
}

} // namespace

unsigned char *launcher_image_decode_rgba(const unsigned char *bytes, size_t size, int max_side, int *width,
                                          int *height)
{
    if (!bytes || size == 0 || size > LAUNCHER_IMAGE_MAX_FILE_BYTES) return nullptr;
    int w = 0;
    int h = 0;
    unsigned char *rgba = decode_checked(bytes, size, max_side, &w, &h);
    if (!rgba) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return rgba;
}

unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height)
{
    if (!path || !*path) return nullptr;
    std::string bytes;
    if (!psx::read_input_file(path, LAUNCHER_IMAGE_MAX_FILE_BYTES, bytes)) return nullptr;
    return launcher_image_decode_rgba(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), 0, width,
                                      height);
}

// Takes only pixels from the decoding functions here, as the memory must go back to the library's
// own allocator.
void launcher_image_free(unsigned char *pixels)
{
    if (pixels) stbi_image_free(pixels);
}

// Unlike max_side in sides_fit, a max_texture_size of 0 is a real limit and refuses every picture.
int launcher_image_size_allowed(int width, int height, int max_texture_size)
{
    if (!sides_fit(width, height, 0)) return 0;
    return width <= max_texture_size && height <= max_texture_size;
}

void launcher_image_apply_colorkey(unsigned char *rgba, int width, int height, int tolerance)
{
    if (!rgba || width < 1 || height < 1) return;
    if (tolerance < 0) tolerance = 0;
    const int key[3] = {rgba[0], rgba[1], rgba[2]};
    const size_t count = (size_t)width * (size_t)height;
    for (size_t i = 0; i < count; ++i) {
        unsigned char *pixel = rgba + i * 4;
        int distance = 0;
        // The largest channel difference decides, not the sum. With key (255, 0, 255) and
        // tolerance 10, (250, 8, 255) has distance 8 and turns transparent, while (240, 0, 255)
        // has 15 and stays.
        for (int c = 0; c < 3; ++c) distance = SDL_max(distance, SDL_abs(pixel[c] - key[c]));
        if (distance <= tolerance) pixel[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char *path) { return load_texture(path, false, 0); }

LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance)
{
    return load_texture(path, true, tolerance);
}

// The buffer must hold width * height * 4 bytes. The size is not compared with the context's limit
// here; launcher_image_size_allowed makes that test.
LauncherTexture launcher_texture_from_rgba(const unsigned char *pixels, int width, int height)
{
    TextureCalls gl{};
    if (!pixels || width < 1 || height < 1 || !texture_calls(gl)) return LauncherTexture{};
    return upload(gl, pixels, width, height);
}

void launcher_texture_free(LauncherTexture *texture)
{
    if (!texture || texture->texture == 0) return;
    TextureCalls gl{};
    if (texture_calls(gl)) {
        const GLuint name = texture->texture;
        gl.del(1, &name);
    }
    // With the name at 0 a second call does nothing; width and height keep their old values.
    texture->texture = 0;
}
