// Helpers for the configuration tests: scratch folders, small files and PS-X EXE images.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ps1_exe_parser.h"
#include "core/psx_types.h"

namespace config_test {

// The folder below the test's working directory named after the running test.
inline std::filesystem::path scratch_dir_path()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name) {
        if (c == '/') c = '_';
    }
    return std::filesystem::absolute("scratch") / name;
}

// scratch_dir_path(), emptied.
inline std::filesystem::path scratch_dir()
{
    const std::filesystem::path dir = scratch_dir_path();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path &p, const std::string &text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ExeSpec {
    u32 entry = 0x80010000u;
    u32 load = 0x80010000u;
    u32 size = 0x800;
    u32 bss_start = 0;
    u32 bss_size = 0;
    u32 word_0x30 = 0;
    u32 word_0x38 = 0;
    size_t surplus = 0;
};

inline std::vector<u8> make_exe(const ExeSpec &spec)
{
    Quillfern::PS1ExeHeader h;
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, h.bytes.begin());
    h.set_word(Quillfern::PS1ExeHeader::kEntryPc, spec.entry);
    h.set_word(Quillfern::PS1ExeHeader::kLoadAddress, spec.load);
    h.set_word(Quillfern::PS1ExeHeader::kImageSize, spec.size);
    h.set_word(Quillfern::PS1ExeHeader::kBssStart, spec.bss_start);
    h.set_word(Quillfern::PS1ExeHeader::kBssSize, spec.bss_size);
    h.set_word(0x30, spec.word_0x30);
    h.set_word(0x38, spec.word_0x38);
    std::vector<u8> bytes(h.bytes.begin(), h.bytes.end());
    bytes.resize(bytes.size() + spec.size + spec.surplus, 0);
    return bytes;
}

inline void write_exe(const std::filesystem::path &p, const std::vector<u8> &bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace config_test
