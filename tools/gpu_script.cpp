// gpu_script: runs a text file of GP0/GP1 words through the GPU with the software renderer and
// writes VRAM or the displayed picture out.
//
//   gpu_script SCRIPT [--vram-out FILE] [--png-out FILE] [--display-png FILE] [--scale N]
//                     [--shadow-out FILE] [--reference]
//
// SCRIPT holds one command per line, "GP0 xxxxxxxx" or "GP1 xxxxxxxx" (eight hex digits); blank
// lines and lines starting with '#' are ignored, as is a '#' comment after a command. With
// --reference the words go through the reference-timing path instead of the ordinary one: the
// reference-timing service, started cold, times them and hands each command to the GPU's
// reference drawing, guest time passing after each word until it has taken what it holds whole.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "tools/gpu_script_support/script.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace {

struct Options {
    std::string script;
    std::string vram_out, png_out, display_png, shadow_out;
    int scale = 1;
    bool reference = false;
};

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "gpu_script: %s\n", message.c_str());
    std::exit(1);
}

void usage_error(const std::string &message)
{
    fail(message + "\nusage: gpu_script SCRIPT [--vram-out FILE] [--png-out FILE] "
                   "[--display-png FILE] [--scale N] [--shadow-out FILE] [--reference]");
}

Options parse_arguments(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--vram-out") o.vram_out = value();
        else if (arg == "--png-out") o.png_out = value();
        else if (arg == "--display-png") o.display_png = value();
        else if (arg == "--shadow-out") o.shadow_out = value();
        else if (arg == "--reference") o.reference = true;
        else if (arg == "--scale") {
            const std::string v = value();
            char *end = nullptr;
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > 16)
                usage_error("--scale needs a whole number from 1 to 16, not '" + v + "'");
            o.scale = (int)n;
        } else if (!arg.empty() && arg[0] == '-') usage_error("unknown option " + arg);
        else if (o.script.empty()) o.script = arg;
        else usage_error("more than one script given");
    }
    if (o.script.empty()) usage_error("no script given");
    return o;
}

// 16-bit pixels, little-endian, row after row.
void write_pixels_raw(const std::string &path, const u16 *pixels, size_t count)
{
    std::vector<u8> bytes(count * 2);
    for (size_t i = 0; i < count; i++) {
        bytes[2 * i] = (u8)(pixels[i] & 0xFF);
        bytes[2 * i + 1] = (u8)(pixels[i] >> 8);
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) fail("cannot write " + path);
}

void write_png(const std::string &path, int w, int h, const std::vector<u8> &rgb)
{
    if (!stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3)) fail("cannot write " + path);
}

void write_vram_png(const std::string &path)
{
    const u16 *vram = gpu_get_vram();
    std::vector<u8> rgb(1024 * 512 * 3);
    for (size_t i = 0; i < 1024 * 512; i++) {
        rgb[3 * i] = (u8)((vram[i] & 31) << 3);
        rgb[3 * i + 1] = (u8)(((vram[i] >> 5) & 31) << 3);
        rgb[3 * i + 2] = (u8)(((vram[i] >> 10) & 31) << 3);
    }
    write_png(path, 1024, 512, rgb);
}

void write_display_png(const std::string &path)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int w = info.width, h = info.screen_height;
    if (w <= 0 || h <= 0) fail("the display shows no picture");
    std::vector<u8> rgb((size_t)w * (size_t)h * 3);
    if (info.depth24) {
        std::vector<u32> argb((size_t)w * (size_t)h);
        gpu_depth24_stage_scanout(&info, argb.data(), (u32)w, 0);
        for (size_t i = 0; i < argb.size(); i++) {
            rgb[3 * i] = (u8)(argb[i] >> 16);
            rgb[3 * i + 1] = (u8)(argb[i] >> 8);
            rgb[3 * i + 2] = (u8)argb[i];
        }
    } else {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                u8 *p = &rgb[((size_t)y * (size_t)w + (size_t)x) * 3];
                gpu_display_pixel_rgb(&info, (u32)x, (u32)y, &p[0], &p[1], &p[2]);
            }
    }
    write_png(path, w, h, rgb);
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse_arguments(argc, argv);
    std::vector<gpu_script::Command> commands;
    std::string error;
    if (!gpu_script::read_script(options.script, &commands, &error)) fail(error);
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(options.scale);
    gpu_init();
    if (options.reference) gpu_script::run_reference(commands);
    else gpu_script::run(commands);
    if (!options.vram_out.empty()) write_pixels_raw(options.vram_out, gpu_get_vram(), 1024 * 512);
    if (!options.shadow_out.empty()) {
        // The hi-res shadow exists from scale 2 on; at scale 1 the file holds VRAM.
        int width = 0, height = 0;
        const u16 *shadow = sw_renderer_shadow(&width, &height);
        if (shadow) write_pixels_raw(options.shadow_out, shadow, (size_t)width * (size_t)height);
        else write_pixels_raw(options.shadow_out, gpu_get_vram(), 1024 * 512);
    }
    if (!options.png_out.empty()) write_vram_png(options.png_out);
    if (!options.display_png.empty()) write_display_png(options.display_png);
    return 0;
}
