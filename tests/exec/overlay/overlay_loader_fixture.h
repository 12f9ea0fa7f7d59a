// Test helper for the overlay loader and dispatcher: a guest machine (RAM, bus, a CPU wired to
// it), a private overlay cache with compiled libraries placed under cache names, their manifests
// written from the guest code the test put in RAM, and a loader put back to its start values
// before and after every test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/text_source_guard.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_cache_index.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_tier_witness.h"
#include "overlay_cache_tree.h"
#include "tests/support/bios_file.h"

namespace overlaytest {

// CRC-32 (IEEE, reflected, bit by bit): the reference the manifests are written with.
inline u32 reference_crc32(const u8 *bytes, size_t n)
{
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct Range {
    u32 start; // KSEG0
    u32 length;
};

struct Function {
    u32 entry;
    std::vector<Range> ranges;
    u32 crc = 0; // 0: worked out from RAM when the manifest is written
};

// The routines of overlay_native.c: 16 words each, straight-line code ending in jr ra.
constexpr u32 kChecksum = 0x80100000u;
constexpr u32 kSelfMod = 0x80100100u;
constexpr u32 kBadEntry = 0x80100200u;
constexpr u32 kNested = 0x80100300u;
constexpr u32 kRoutineBytes = 0x40;

constexpr u32 kConfigHash = 0x0000C0DEu;
constexpr char kGame[] = "SLUS-00013";

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const std::string bios = testsupport::write_bios_file("overlay_loader_bios", PSX_BIOS_ROM_BYTES);
        overlay_loader_reset_all();
        memory_init(bios.c_str());
        dirty_ram_reset_for_boot();
        std::memset(&cpu, 0, sizeof cpu);
        memory_wire_cpu(&cpu);
        cpu.load_fudge = PSX_LOAD_REG_NONE;
        g_overlay_region_floor = 0;
        g_psx_cps_mode = 0;
        for (u32 entry : {kChecksum, kSelfMod, kBadEntry, kNested})
            put_routine(entry);
    }
    void TearDown() override
    {
        overlay_loader_reset_all();
        g_psx_cps_mode = 0;
    }

    // Straight-line code (addiu v0, v0, n ... jr ra; nop) written into RAM without the bus.
    static void put_routine(u32 entry)
    {
        u8 *ram = memory_get_ram_ptr();
        const u32 at = entry & 0x1FFFFFu;
        for (u32 i = 0; i < kRoutineBytes / 4; ++i) {
            u32 word = 0x24420000u | (entry >> 8 & 0xFF) << 4 | i; // addiu v0, v0, imm
            if (i == kRoutineBytes / 4 - 2)
                word = 0x03E00008u; // jr ra
            if (i == kRoutineBytes / 4 - 1)
                word = 0; // nop
            std::memcpy(ram + at + 4 * i, &word, 4);
        }
    }

    static u32 ram_crc(const std::vector<Range> &ranges)
    {
        std::vector<u8> bytes;
        const u8 *ram = memory_get_ram_ptr();
        for (const Range &r : ranges)
            bytes.insert(bytes.end(), ram + (r.start & 0x1FFFFFu), ram + (r.start & 0x1FFFFFu) + r.length);
        return reference_crc32(bytes.data(), bytes.size());
    }

    static Function routine(u32 entry) { return Function{entry, {{entry, kRoutineBytes}}}; }

    static std::string manifest_text(const std::vector<Function> &functions, const std::string &head)
    {
        std::string text = head;
        char line[64];
        for (const Function &f : functions) {
            std::snprintf(line, sizeof line, "F %08X %08X\n", f.entry, f.crc != 0 ? f.crc : ram_crc(f.ranges));
            text += line;
            for (const Range &r : f.ranges) {
                std::snprintf(line, sizeof line, "R %08X %X\n", r.start, r.length);
                text += line;
            }
        }
        return text;
    }

    std::string gcc(const std::string &name) const { return tag_dir(kGame, "gcc", kConfigHash) + "/" + name; }
    std::string tcc(const std::string &name) const { return tag_dir(kGame, "tcc", kConfigHash) + "/" + name; }

    // Places a library under rel (a cache name) with its manifest; returns its full path.
    std::string place(const char *source_so, const std::string &rel, const std::vector<Function> &functions,
                      const std::string &head = "")
    {
        const std::string lib = tree.library(source_so, rel);
        tree.file(rel.substr(0, rel.size() - 3) + ".ranges", manifest_text(functions, head));
        return lib;
    }

    void start_loader() { overlay_loader_init(tree.root().c_str(), kGame, kConfigHash); }

    static int reason_misses(int reason, bool kernel = false)
    {
        OverlayDispatchStats s;
        overlay_loader_dispatch_stats(&s);
        return int(kernel ? s.misses_kernel[reason] : s.misses[reason]);
    }
    static OverlayDispatchStats stats()
    {
        OverlayDispatchStats s;
        overlay_loader_dispatch_stats(&s);
        return s;
    }

    // A symbol of a library the loader holds open (the same copy: the handle is shared).
    template <typename T> static T *symbol_of(const std::string &path, const char *name)
    {
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h == nullptr)
            return nullptr;
        void *s = dlsym(h, name);
        dlclose(h);
        return static_cast<T *>(s);
    }
    static bool is_open(const std::string &path)
    {
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr)
            dlclose(h);
        return h != nullptr;
    }

    CacheTree tree;
    CPUState cpu{};
};

} // namespace overlaytest
