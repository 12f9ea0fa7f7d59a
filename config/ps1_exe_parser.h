// PS-X EXE reader: the 2,048-byte header, the program image behind it, and the checks that the
// image loads into the 8 MiB main-RAM window. Failures are reported as one message, never thrown.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace Quillfern {

constexpr size_t kPs1ExeHeaderSize = 2048;
constexpr size_t kPs1ExeMinimumFileSize = kPs1ExeHeaderSize + 4;

// The header kept byte for byte; fields are little-endian u32 at fixed offsets.
struct PS1ExeHeader {
    static constexpr size_t kEntryPc = 0x010;
    static constexpr size_t kLoadAddress = 0x018;
    static constexpr size_t kImageSize = 0x01C;
    static constexpr size_t kBssStart = 0x028;
    static constexpr size_t kBssSize = 0x02C;
    static constexpr size_t kGuardMarker = 0x7E0;
    static constexpr size_t kGuardBytes = 0x7E8;

    std::array<u8, kPs1ExeHeaderSize> bytes{};

    u32 word(size_t offset) const;
    void set_word(size_t offset, u32 value);

    u32 entry_pc() const { return word(kEntryPc); }
    u32 load_address() const { return word(kLoadAddress); }
    u32 image_size() const { return word(kImageSize); }
    u32 bss_start() const { return word(kBssStart); }
    u32 bss_size() const { return word(kBssSize); }
};

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<u8> payload;      // exactly image_size() bytes following the header
    u32 analysis_guard_bytes = 0; // 0 when the header carries no guard marker

    bool validate(std::string &error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &path, std::string &error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<u8> &bytes, std::string &error);
    // May leave a warning in error and still return true.
    static bool validate_header(const PS1ExeHeader &header, std::string &error);
};

u32 decode_analysis_guard_bytes(const PS1ExeHeader &header, u32 image_size);

// Applies game.text_size as the bound of static analysis; may truncate the payload to it.
bool apply_static_analysis_bound(PS1Executable &exe, u32 text_size, std::string &error);

} // namespace Quillfern
