// Helpers of the BIOS module tests: generated BIOS images (never a real dump), a fake program
// folder with an overlay toolchain of the test's own, fake builders, and a registry that holds a
// backend with a built-in image.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exec/overlay_autocompile.h"
#include "exec/psx_bios_module.h"

namespace biosmodule_test {

namespace fs = std::filesystem;

constexpr size_t kImageBytes = 0x80000;
constexpr const char *kArch = "linux-x64";
constexpr const char *kCodegenDir = "bm2_976cef21_f0";

// A 512 KiB image whose bytes depend on the seed: different seeds, different CRCs.
inline std::vector<unsigned char> generated_image(unsigned seed, size_t bytes = kImageBytes)
{
    std::vector<unsigned char> data(bytes);
    unsigned x = seed * 2654435761u + 1;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return data;
}

// The CRC-32 as zlib computes it: the reference, not the code under test.
inline u32 zlib_crc(const std::vector<unsigned char> &data)
{
    return static_cast<u32>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

inline void write_file(const fs::path &path, const std::string &text, fs::perms perms = fs::perms::owner_read |
                                                                                      fs::perms::owner_write)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, perms);
}

inline void write_bytes(const fs::path &path, const std::vector<unsigned char> &data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of the test's own under the process's folder, removed at the end.
struct Scratch {
    fs::path path;
    Scratch()
    {
        char name[] = "biosmodule.XXXXXX";
        path = fs::absolute(mkdtemp(name));
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
};

// The program folder D with D/overlay_toolchain: the interpreter, the translator, the module
// source and the BIOS call service it includes, from the source tree; the builder is the real one unless a test writes its own.
struct ExeDir {
    fs::path dir;
    fs::path toolchain;
    explicit ExeDir(const fs::path &root) : dir(root / "game"), toolchain(dir / "overlay_toolchain")
    {
        fs::create_directories(toolchain / "python" / "bin");
        fs::create_directories(toolchain / "bios_module");
        const fs::path source = fs::path(PSX_SOURCE_ROOT) / "platform" / "bios_module";
        fs::create_symlink(PSX_TEST_PYTHON3, toolchain / "python" / "bin" / "python3");
        fs::create_symlink(source / "quillfern-bios", toolchain / "quillfern-bios");
        fs::create_symlink(source / "bios_module_build.py", toolchain / "bios_module_build.py");
        fs::create_symlink(source / "bios_module.c", toolchain / "bios_module" / "bios_module.c");
        fs::create_symlink(fs::path(PSX_SOURCE_ROOT) / "platform" / "bios_call_service.c",
                           toolchain / "bios_module" / "bios_call_service.c");
        fs::create_symlink(PSX_SOURCE_ROOT, toolchain / "bios_module" / "include");
        write_file(toolchain / "compiler.txt", std::string(PSX_TEST_GCC) + "\n");
    }
    // Replaces the builder with a Python script of the test's.
    void fake_builder(const std::string &python) const
    {
        fs::remove(toolchain / "bios_module_build.py");
        write_file(toolchain / "bios_module_build.py", python);
    }
    std::string cache_path(const char *stem, u32 crc) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%08X.so", stem, crc);
        return (dir / "cache" / "bios" / kArch / kCodegenDir / name).string();
    }
};

// A builder that writes its arguments, one per line, beside itself and exits with `code`.
inline std::string recording_builder(int code)
{
    return "import os, sys\n"
           "with open(os.path.join(os.path.dirname(sys.argv[0]), 'args.txt'), 'w') as f:\n"
           "    f.write('\\n'.join(sys.argv) + '\\n')\n"
           "sys.exit(" +
           std::to_string(code) + ")\n";
}

// The registry holds one backend with a built-in image (the setup host has none).
inline const PsxBiosBackend *bundled_backend()
{
    static const u8 kBuiltIn[4] = {1, 2, 3, 4};
    static const PsxBiosImageInfo kImage = {0, 0, 0, 0, 0, 4, 0x0000BEEFu, 0, "", "built-in", kBuiltIn};
    static const PsxBiosBackend kBackend = {&kImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    return &kBackend;
}

inline void seed_bundled_registry()
{
    const PsxBiosBackend *table[] = {bundled_backend()};
    psx_bios_registry_reseed(table, 1);
}

// Each test: a registry with a built-in backend, one generated image known as SCPH-1001, no
// progress callback, and the program folder's toolchain.
class BiosModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_bios_module_reset();
        autocompile_reset();
        seed_bundled_registry();
        image = generated_image(1001);
        image_path = (scratch.path / "player bios.bin").string();
        write_bytes(image_path, image);
        crc = zlib_crc(image);
        know({crc, 0, 0, 0});
    }
    void TearDown() override
    {
        psx_bios_module_reset();
        autocompile_reset();
        psx_bios_registry_reseed(nullptr, 0);
    }
    static void know(std::vector<u32> crcs)
    {
        crcs.resize(PSX_BIOS_MODULE_KNOWN_COUNT);
        psx_bios_module_set_known_crcs(crcs.data());
    }
    std::string acquire(int allow_build, const std::string &path, const char *dir = nullptr,
                        const PsxBiosBackend **out = nullptr)
    {
        char message[256] = "untouched";
        const PsxBiosBackend *backend = psx_bios_module_acquire(
            path.c_str(), dir ? dir : exe.dir.c_str(), allow_build, message, sizeof message);
        if (out)
            *out = backend;
        return backend ? std::string() : std::string(message);
    }

    Scratch scratch;
    ExeDir exe{scratch.path};
    std::vector<unsigned char> image;
    std::string image_path;
    u32 crc = 0;
};

} // namespace biosmodule_test
