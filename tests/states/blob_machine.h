// Test helper for the state blob: a machine brought up in the session's order, and a parsed view
// of a blob (header words and sections) that can be edited and written back.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/bios_file.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "core/timers.h"
#include "exec/dirty_ram_interp.h"
#include "tests/states/mod_section_provider.h"
#include "states/boot_state.h"

namespace blobtest {

constexpr u32 kBios = 0xB105C0DEu;
constexpr u32 kEntry = 0x80010000u;
// The disc the programs that read one are saved with (the states' disc section) and the fuzz
// target's session runs with.
constexpr char kDiscSerial[] = "SLUS-00001";
constexpr char kDiscDigest[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Memory from the ROM at bios_path, then the clock, instruction cache and every device, as the
// guest runner brings them up.
inline void power_on(const char *bios_path)
{
    memory_init(bios_path);
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
}

inline void boot_machine(bool ram_8mb = false)
{
    static const std::string bios = testsupport::write_bios_file("bios_blob", PSX_BIOS_ROM_BYTES);
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    power_on(bios.c_str());
    gpu_vram_dirty_set_tracking(0);
    dirty_ram_checkpoint_leave();
    mod_section::reset();
    boot_state_vram_mirror_reset();
    boot_state_set_disc(nullptr, nullptr);
    unsetenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
}

struct Section {
    u32 id;
    u32 compressed;
    std::vector<u8> data;
};

struct ParsedBlob {
    u32 header[9];
    std::vector<Section> sections;

    const Section *find(u32 id) const
    {
        for (const Section &s : sections)
            if (s.id == id)
                return &s;
        return nullptr;
    }
    Section *find(u32 id) { return const_cast<Section *>(static_cast<const ParsedBlob *>(this)->find(id)); }
    void remove(u32 id)
    {
        for (auto it = sections.begin(); it != sections.end(); ++it)
            if (it->id == id) {
                sections.erase(it);
                return;
            }
    }
};

// Parses a well-formed blob (the tests only parse what the writer produced).
inline ParsedBlob parse(const std::vector<u8> &blob)
{
    ParsedBlob p;
    for (int i = 0; i < 9; ++i)
        p.header[i] = psx_le32_get(blob.data() + 4 * i);
    size_t off = BOOT_STATE_HEADER_BYTES;
    for (u32 i = 0; i < p.header[7]; ++i) {
        Section s;
        s.id = psx_le32_get(blob.data() + off);
        s.compressed = psx_le32_get(blob.data() + off + 4);
        const u64 n = psx_le64_get(blob.data() + off + 8);
        off += BOOT_STATE_SECTION_HEADER_BYTES;
        s.data.assign(blob.begin() + off, blob.begin() + off + n);
        off += n;
        p.sections.push_back(std::move(s));
    }
    return p;
}

// Writes the blob back; the section count is the number of sections unless given.
inline std::vector<u8> build(const ParsedBlob &p, long count = -1)
{
    std::vector<u8> out(BOOT_STATE_HEADER_BYTES);
    for (int i = 0; i < 9; ++i)
        psx_le32_put(out.data() + 4 * i, p.header[i]);
    psx_le32_put(out.data() + 28, count < 0 ? static_cast<u32>(p.sections.size()) : static_cast<u32>(count));
    for (const Section &s : p.sections) {
        u8 h[16];
        psx_le32_put(h, s.id);
        psx_le32_put(h + 4, s.compressed);
        psx_le64_put(h + 8, s.data.size());
        out.insert(out.end(), h, h + 16);
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    return out;
}

inline std::vector<u8> take(u8 *buffer, size_t len)
{
    std::vector<u8> v(buffer, buffer + len);
    std::free(buffer);
    return v;
}

inline std::vector<u8> raw_blob(CPUState &cpu)
{
    u8 *buf = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(&cpu, kBios, kEntry, &buf, &len))
        return {};
    return take(buf, len);
}

inline std::vector<u8> compressed_blob(CPUState &cpu)
{
    u8 *buf = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer(&cpu, kBios, kEntry, &buf, &len))
        return {};
    return take(buf, len);
}

} // namespace blobtest
