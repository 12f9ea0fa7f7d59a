// The relocation file is outside input: a tool hands it over with a resumed run. It is read within
// its size cap and parsed on bytes, and any line that does not match exactly rejects the whole
// file, so a resumed run never starts on a disc it cannot prove.
#include "disc/tas_disc_relocation.h"

#include "config/input_file.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace psx_tas_disc_relocation {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxFileBytes = 67200;
constexpr std::size_t kMaxRosterDiscs = 8;
constexpr std::size_t kMaxPathBytes = 4095;
constexpr std::string_view kVersionLine = "PSX-ROSTER-RELOCATION-1";

bool is_lower_hex_digest(std::string_view text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Hands out the file's lines one by one: each ends at a line feed (a carriage return stays part of
// its line); a last line without one still counts.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}

    bool next(std::string_view &line)
    {
        if (rest_.empty()) return false;
        const std::size_t end = rest_.find('\n');
        line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
        return true;
    }

    bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

bool next_line_is(LineReader &lines, std::string_view expected)
{
    std::string_view line;
    return lines.next(line) && line == expected;
}

bool valid_path_field(std::string_view field)
{
    return !field.empty() && field.size() <= kMaxPathBytes && field.find_first_of("\r\n") == std::string_view::npos;
}

// The four tab-separated fields of a disc line; false unless there are exactly four.
bool split_disc_line(std::string_view line, std::string_view (&fields)[4])
{
    if (line.empty() || line.find('\0') != std::string_view::npos ||
        std::count(line.begin(), line.end(), '\t') != 3)
        return false;
    for (std::string_view &field : fields) {
        const std::size_t tab = line.find('\t');
        field = line.substr(0, tab);
        line = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
    }
    return true;
}

bool repeats(const std::vector<fs::path> &earlier, const fs::path &path)
{
    return std::find(earlier.begin(), earlier.end(), path) != earlier.end();
}

// Line 4 + k: disc k of the roster, its digest, its recorded path and its new one.
bool read_disc_line(std::string_view line, std::size_t k, const fs::path &roster_disc, const DigestFn &digest_fn,
                    std::vector<fs::path> &recorded, std::vector<fs::path> &relocated)
{
    std::string_view fields[4];
    if (!split_disc_line(line, fields) || fields[0] != std::to_string(k) || !is_lower_hex_digest(fields[1]) ||
        !valid_path_field(fields[2]) || !valid_path_field(fields[3]))
        return false;
    const fs::path old_path = fs::path(std::string(fields[2])).lexically_normal();
    const fs::path new_path = fs::path(std::string(fields[3])).lexically_normal();
    if (old_path != roster_disc.lexically_normal() || !new_path.is_absolute() || repeats(recorded, old_path) ||
        repeats(relocated, new_path) || !digest_fn || digest_fn(new_path) != fields[1])
        return false;
    recorded.push_back(old_path);
    relocated.push_back(new_path);
    return true;
}

} // namespace

bool load(const fs::path &file, const std::string &state_digest, const std::string &route_digest,
          const std::vector<fs::path> &roster, const fs::path &boot_disc, const DigestFn &digest_fn,
          std::vector<fs::path> &out)
{
    if (roster.empty() || roster.size() > kMaxRosterDiscs || !is_lower_hex_digest(state_digest) ||
        !is_lower_hex_digest(route_digest) || boot_disc.empty())
        return false;
    std::string text;
    if (!psx::read_input_file(file, kMaxFileBytes, text)) return false;
    LineReader lines(text);
    if (!next_line_is(lines, kVersionLine) || !next_line_is(lines, state_digest) ||
        !next_line_is(lines, route_digest) || !next_line_is(lines, std::to_string(roster.size())))
        return false;
    std::vector<fs::path> recorded;
    std::vector<fs::path> relocated;
    for (std::size_t k = 1; k <= roster.size(); ++k) {
        std::string_view line;
        if (!lines.next(line) || !read_disc_line(line, k, roster[k - 1], digest_fn, recorded, relocated))
            return false;
    }
    if (!lines.at_end() || relocated.front() != boot_disc.lexically_normal()) return false;
    out = std::move(relocated);
    return true;
}

} // namespace psx_tas_disc_relocation
