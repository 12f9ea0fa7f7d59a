// BIOS profiles: a TOML description of a console BIOS image as a program for the code generator.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

struct BiosVectorTable {
    u32 ram_addr = 0;
    u32 index_reg = 0;
    u32 table_rom_addr = 0;
    u32 table_count = 0;
    u32 table_ram_addr = 0;
};

struct BiosAlias {
    u32 ram_addr = 0;
    u32 target_key = 0;
};

struct BiosAddrCopy {
    std::string name;
    u32 rom_lo = 0;
    u32 rom_hi = 0;
    u32 ram_lo = 0;
    u32 runtime_base = 0;
    bool dispatch_from_ram = false; // dispatch_key "ram" (true) or "rom"
    bool kernel_bless = false;
};

enum BiosResumeMode : u32 {
    kBiosResumeJalr = 0,
    kBiosResumeFallthrough = 1,
    kBiosResumeNone = 2,
};

struct BiosInstallSlot {
    u32 ram_addr = 0;
    u32 len = 16;
    u32 resume = kBiosResumeJalr;
};

struct BiosProfile {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    u32 load_address = 0;
    u32 entry_pc = 0;
    u32 text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> vector_tables;
    std::vector<BiosAlias> aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<BiosInstallSlot> install_slots;
    u32 shell_entry_phys = 0;
    u32 deliver_event_ret = 0;
};

// Reads and checks a BIOS profile; throws std::runtime_error naming the file on the first problem,
// or lets toml11's errors for missing keys and wrong types pass.
BiosProfile load_bios_config(const std::filesystem::path &path);

} // namespace QuillfernV4
