/*
 * Reads a PS-X EXE from a file or a memory buffer into a PS1Executable and refuses one whose
 * header or image breaks the layout rules. parse_file and parse_buffer check the minimum size and
 * hand parse_image a reader, so both run the same steps: header, validate_header, image bytes,
 * guard count, then PS1Executable::validate, which adds the BSS check. A failure returns nullopt
 * or false with the reason in error. apply_static_analysis_bound is a separate step for an
 * executable already parsed, and may shorten its image.
 */
#include "config/ps1_exe_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <unistd.h>

#include "config/guest_address.h"
#include "config/input_file.h"

namespace Quillfern {

namespace {

using QuillfernV4::kPhysicalMask;
using QuillfernV4::kSegmentMask;
// Used both as the largest image size and as the exclusive end of the physical range.
constexpr u32 kMainRamWindow = 0x00800000u;
constexpr u32 kPageSize = 4096;
constexpr u32 kMaxGuardBytes = 4096;
constexpr char kExeMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char kGuardMagic[8] = {'Q', 'F', 'R', 'N', 'G', 'R', 'D', '1'};

// Null marks an address outside the three segments, which in_main_ram relies on. validate_header
// prints these names only after both addresses have passed that test, so the formatter does not
// get a null.
const char *segment_name(u32 address)
{
    switch (address & kSegmentMask) {
    case 0x00000000u: return "KUSEG";
    case 0x80000000u: return "KSEG0";
    case 0xA0000000u: return "KSEG1";
    default: return nullptr;
    }
}

bool in_main_ram(u32 address)
{
    // The window test ignores the segment bits and alone would accept 0xC0010000.
    return segment_name(address) != nullptr && QuillfernV4::in_main_ram_window(address);
}

// Accepts a BSS that starts at or after the image's end, or one that starts inside it when the
// payload is zero from there on. The payload must already have the header's image size, since the
// offset into it comes from header fields.
bool bss_is_acceptable(const PS1Executable &exe, std::string &error)
{
    const PS1ExeHeader &h = exe.header;
    const u32 load = h.load_address();
    const u32 size = h.image_size();
    const u32 bss = h.bss_start();
    const u32 bss_end = bss + h.bss_size();
    // Physical addresses let a BSS given in KUSEG be compared with an image in KSEG0. Load
    // 0x80010000, size 0x800 and BSS 0x00010600 give an offset of 0x600 into the payload.
    const u32 b = bss & kPhysicalMask;
    const u32 l = load & kPhysicalMask;
    const u32 e = (load + size) & kPhysicalMask;
    if (b >= e) return true;
    if (b < l) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss, bss_end,
                            load, load + size);
        return false;
    }
    // The scan runs to the end of the payload, whatever the BSS size is.
    const bool all_zero = std::all_of(exe.payload.begin() + (b - l), exe.payload.end(), [](u8 v) { return v == 0; });
    if (!all_zero) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})", bss,
                            bss_end, load, load + size);
        return false;
    }
    return true;
}

// Reads `count` bytes at `offset` of the file into out; false when they cannot all be read.
bool read_at(int fd, u8 *out, size_t count, u64 offset)
{
    size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop continues at the advanced offset;
        // the descriptor's own position is neither used nor moved.
        const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for example because it shrank after its size was
        // measured.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Header bytes for a message: printable ASCII as it is, anything else (control bytes, bytes above
// 0x7E, the quote and the backslash) as \xNN, so that a hostile file cannot write escape sequences
// or broken UTF-8 to the terminal.
std::string printable_bytes(const u8 *bytes, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const u8 b = bytes[i];
        if (b >= 0x20 && b <= 0x7E && b != '\'' && b != '\\')
            out += static_cast<char>(b);
        else
            out += fmt::format("\\x{:02X}", b);
    }
    return out;
}

using ReadBytes = std::function<bool(u8 *out, size_t count, u64 offset)>;

// The checks shared by files and buffers of `total` bytes (at least the minimum size): the header
// is read and validated before the image it declares, so nothing larger than the header plus
// 8 MiB is ever read.
std::optional<PS1Executable> parse_image(u64 total, const ReadBytes &read, std::string &error)
{
    PS1Executable exe;
    if (!read(exe.header.bytes.data(), kPs1ExeHeaderSize, 0)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    // Has to come before the resize below: it limits the image size to 8 MiB, and with it the
    // allocation.
    if (!PS1ExeParser::validate_header(exe.header, error)) return std::nullopt;

    const u64 size = exe.header.image_size();
    // An image size of 2048 declares 4096 bytes: a 4000-byte file is refused, and a 6000-byte one
    // is accepted with 1904 trailing bytes ignored.
    const u64 declared = kPs1ExeHeaderSize + size;
    if (total < declared) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", declared, size,
                            total);
        return std::nullopt;
    }
    if (total > declared) {
        fmt::print(stderr,
                   "quillfern: PS-X EXE is {} bytes on disc; header declares {} (2048 + {}). Using the "
                   "header-declared program length and ignoring {} trailing bytes.\n",
                   total, declared, size, total - declared);
    }
    exe.payload.resize(static_cast<size_t>(size));
    if (!read(exe.payload.data(), exe.payload.size(), kPs1ExeHeaderSize)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, static_cast<u32>(size));
    // Repeats the header check, then tests what needs the payload.
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

} // namespace

// Assembles a little-endian word byte by byte, whatever the host's byte order: 00 08 00 00 gives
// 0x800. The caller must keep offset + 3 inside the header.
u32 PS1ExeHeader::word(size_t offset) const
{
    return static_cast<u32>(bytes[offset]) | static_cast<u32>(bytes[offset + 1]) << 8 |
           static_cast<u32>(bytes[offset + 2]) << 16 | static_cast<u32>(bytes[offset + 3]) << 24;
}

void PS1ExeHeader::set_word(size_t offset, u32 value)
{
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &error)
{
    // Only the header and the image it declares are read, whatever the file's size: a huge file
    // that is no executable is refused after 2,048 bytes.
    std::uint64_t length = 0;
    std::string why;
    const int fd = psx::open_input_file(path, std::numeric_limits<std::uint64_t>::max(), &length, &why);
    if (fd < 0) {
        error = fmt::format("Failed to open file: {} ({})", path.string(), why);
        return std::nullopt;
    }
    // Declared outside the branches so that a refused size and a finished parse both reach the one
    // close.
    std::optional<PS1Executable> exe;
    if (length < kPs1ExeMinimumFileSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", length);
    } else {
        exe = parse_image(length, [fd](u8 *out, size_t bytes, u64 offset) { return read_at(fd, out, bytes, offset); },
                          error);
    }
    ::close(fd);
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<u8> &bytes, std::string &error)
{
    if (bytes.size() < kPs1ExeMinimumFileSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    // Has no bounds check of its own. The minimum size covers the header read, and parse_image
    // compares the total with the declared length before it asks for the image.
    const auto copy_out = [&bytes](u8 *out, size_t count, u64 offset) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
        return true;
    };
    return parse_image(bytes.size(), copy_out, error);
}

bool PS1ExeParser::validate_header(const PS1ExeHeader &header, std::string &error)
{
    if (std::memcmp(header.bytes.data(), kExeMagic, sizeof kExeMagic) != 0) {
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                            printable_bytes(header.bytes.data(), sizeof kExeMagic));
        return false;
    }
    const u32 load = header.load_address();
    const u32 size = header.image_size();
    const u32 entry = header.entry_pc();
    if (!in_main_ram(load)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                            load);
        return false;
    }
    if (size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > kMainRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // The size limit above keeps this sum from wrapping. A load address of 0x807FF000 with size
    // 0x1000 ends exactly at 0x00800000 and is accepted; one byte more is refused.
    if ((load & kPhysicalMask) + size > kMainRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load, load + size,
                            (load & kSegmentMask) + kMainRamWindow);
        return false;
    }
    if (!in_main_ram(entry)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    // Also lets the range test below compare full addresses, which would mean nothing across
    // segments.
    if ((entry & kSegmentMask) != (load & kSegmentMask)) {
        error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
                            "an image has one link segment",
                            entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    // Not a refusal: error receives the warning while the function returns true. Callers must go
    // by the result, not by whether error is empty.
    if (entry < load || entry >= load + size) {
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
                            "indicate overlay-based loading.",
                            entry, load, load + size);
    }
    return true;
}

bool PS1Executable::validate(std::string &error) const
{
    if (!PS1ExeParser::validate_header(header, error)) return false;
    // Must precede the BSS check, which indexes the payload by offsets taken from the header.
    if (payload.size() != header.image_size()) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.image_size(),
                            payload.size());
        return false;
    }
    // With no BSS its start address is not examined at all.
    if (header.bss_size() == 0) return true;
    return bss_is_acceptable(*this, error);
}

// A missing marker and an unusable count both give 0 without an error. A usable count is a
// multiple of 4 from 4 to 4096.
u32 decode_analysis_guard_bytes(const PS1ExeHeader &header, u32 image_size)
{
    if (std::memcmp(header.bytes.data() + PS1ExeHeader::kGuardMarker, kGuardMagic, sizeof kGuardMagic) != 0) {
        return 0;
    }
    const u32 count = header.word(PS1ExeHeader::kGuardBytes);
    if (count == 0 || count > kMaxGuardBytes || count % 4 != 0) return 0;
    // The image must exceed the guard by at least one 4-byte word: a count of 16 needs an image of
    // 20 bytes or more.
    if (static_cast<u64>(image_size) < static_cast<u64>(count) + 4) return 0;
    return count;
}

// Leaves exe untouched when text_size equals the image size or its page-rounded size, and cuts the
// image when text_size is a smaller multiple of 4096. All refusals come before the first change,
// so a failed call leaves exe as it was.
bool apply_static_analysis_bound(PS1Executable &exe, u32 text_size, std::string &error)
{
    const u32 load = exe.header.load_address();
    const u32 size = exe.header.image_size();
    const u32 entry = exe.header.entry_pc();
    if (text_size == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (text_size % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    // Widened to 64 bits because text_size has no upper limit yet and a 32-bit sum could wrap past
    // the test.
    if (static_cast<u64>(load & kPhysicalMask) + text_size > kMainRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    // The smaller of the two sizes counts, so an entry in the padding of a page-rounded size is
    // refused. Here an outside entry is an error, where validate_header only warns.
    if (entry < load || static_cast<u64>(entry) >= static_cast<u64>(load) + std::min(text_size, size)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, entry);
        return false;
    }
    if (text_size > size) {
        // Size 0x1800 rounds up to 0x2000: a text_size of 0x2000 is accepted, 0x1C00 or 0x3000 is
        // refused.
        const u64 page_rounded = (static_cast<u64>(size) + kPageSize - 1) & ~static_cast<u64>(kPageSize - 1);
        if (text_size == page_rounded) return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation",
                            text_size, size);
        return false;
    }
    if (text_size == size) return true;
    if (text_size % kPageSize != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (exe.payload.size() != size) {
        error =
            fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(), size);
        return false;
    }
    // Header and payload shrink together because PS1Executable::validate demands equal sizes. The
    // guard count goes to 0, as it was decoded against the longer image.
    exe.header.set_word(PS1ExeHeader::kImageSize, text_size);
    exe.payload.resize(text_size);
    exe.analysis_guard_bytes = 0;
    return true;
}

} // namespace Quillfern
