// Cue sheet reader. It never fails on content: lines that fit no pattern are skipped and the
// result's flags tell callers what they can rely on.
#include "disc/cue_sheet.h"

#include "config/input_file.h"
#include "disc/disc_file.h"

#include <cctype>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

namespace QuillfernV4 {
namespace fs = std::filesystem;

namespace {

// Callers hand in copies, so the original text keeps its case. The cast to unsigned char is needed
// because std::toupper is undefined for negative char values, which bytes above 127 can give.
std::string to_upper_ascii(std::string text)
{
    for (char &c : text)
        c = (char)std::toupper((unsigned char)c);
    return text;
}

bool equals_ci(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && to_upper_ascii(a) == to_upper_ascii(b);
}

// Walks one line the way a scanf format with blanks, keywords and %d fields would.
class LineScanner {
public:
    explicit LineScanner(const std::string &text) : text_(text) {}

    // Matches exactly, so the line must already be in upper case. No blank is demanded after the
    // word: "TRACK01" matches TRACK and leaves "01" for integer(). On a mismatch only the leading
    // blanks are consumed.
    bool keyword(const char *word)
    {
        skip_blanks();
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0)
            return false;
        pos_ += w.size();
        return true;
    }

    // Unlike the other readers this skips no blanks, so "2 :00" fails at the colon while "2: 00"
    // passes, because integer() skips the blank after it.
    bool literal(char c)
    {
        if (pos_ >= text_.size() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    // A signed decimal integer in the 32-bit range, after optional blanks.
    std::optional<s32> integer()
    {
        skip_blanks();
        std::size_t p = pos_;
        bool negative = false;
        if (p < text_.size() && (text_[p] == '+' || text_[p] == '-'))
            negative = text_[p++] == '-';
        const std::size_t digits_start = p;
        s64 value = 0;
        while (p < text_.size() && std::isdigit((unsigned char)text_[p])) {
            // Digits are still consumed but no longer added once value is past the s32 maximum. It
            // can reach 21474836479 at most, so a digit run of any length cannot overflow the s64.
            if (value <= std::numeric_limits<s32>::max())
                value = value * 10 + (text_[p] - '0');
            ++p;
        }
        if (p == digits_start)
            return std::nullopt;
        if (negative)
            value = -value;
        if (value < std::numeric_limits<s32>::min() || value > std::numeric_limits<s32>::max())
            return std::nullopt;
        // The position moves only on success; a failed read leaves the scanner at the start of the
        // number.
        pos_ = p;
        return (s32)value;
    }

    // A word of non-blank characters, at most max_chars of it.
    std::optional<std::string> word(std::size_t max_chars)
    {
        skip_blanks();
        const std::size_t start = pos_;
        // A word longer than max_chars is cut there, and its remainder stays unread for the next
        // call.
        while (pos_ < text_.size() && pos_ - start < max_chars &&
               !std::isspace((unsigned char)text_[pos_]))
            ++pos_;
        if (pos_ == start)
            return std::nullopt;
        return text_.substr(start, pos_ - start);
    }

    // m:s:f as frames. Each number is taken as written; a total that is negative or does not
    // fit 32 bits makes the time malformed.
    std::optional<u32> msf_time()
    {
        const auto m = integer();
        if (!m || !literal(':'))
            return std::nullopt;
        const auto s = integer();
        if (!s || !literal(':'))
            return std::nullopt;
        const auto f = integer();
        if (!f)
            return std::nullopt;
        // There are 75 frames to a second and 4500 to a minute: 01:02:10 gives 4500 + 150 + 10 =
        // 4660. The s64 casts keep three full-range s32 fields from overflowing before the range
        // check.
        const s64 frames = (s64)*m * 4500 + (s64)*s * 75 + (s64)*f;
        if (frames < 0 || frames > (s64)0xFFFFFFFFu)
            return std::nullopt;
        return (u32)frames;
    }

private:
    void skip_blanks()
    {
        while (pos_ < text_.size() && std::isspace((unsigned char)text_[pos_]))
            ++pos_;
    }

    // Held by reference, so the scanned string must outlive the scanner; never build one from a
    // temporary.
    const std::string &text_;
    std::size_t pos_ = 0;
};

// Audio tracks are always 2352 bytes per sector. Otherwise the digits after the slash decide:
// "MODE2/2336" gives 2336, while a type with no slash or with another number gives 0, meaning
// unknown.
u32 sector_size_of_track_type(const std::string &type, bool audio)
{
    if (audio)
        return 2352;
    const auto slash = type.find('/');
    if (slash == std::string::npos)
        return 0;
    u32 value = 0;
    for (std::size_t i = slash + 1; i < type.size() && std::isdigit((unsigned char)type[i]); ++i) {
        value = value * 10 + (u32)(type[i] - '0');
        // Giving up here keeps the u32 from wrapping around to a size that would look valid.
        if (value > 100000)
            return 0;
    }
    return (value == 2048 || value == 2336 || value == 2352) ? value : 0;
}

// A track file must lie in the cue sheet's folder or below it: a name that is absolute or climbs
// out with ".." would let a cue sheet read any file of the machine as disc data.
bool leaves_folder(const fs::path &relative)
{
    if (relative.has_root_name() || relative.has_root_directory())
        return true;
    // Inner dots are folded before the test: "a/../b.bin" becomes "b.bin" and stays inside, while
    // "a/../../b.bin" becomes "../b.bin" and leaves. This works on the text alone and does not
    // touch the disk.
    const fs::path normal = relative.lexically_normal();
    return !normal.empty() && *normal.begin() == "..";
}

// Turns backslashes into slashes, so that "data\track1.bin" splits into folder and file on every
// platform and leaves_folder sees a ".." written with backslashes.
fs::path slashed_path(const std::string &name)
{
    std::string slashed = name;
    for (char &c : slashed)
        if (c == '\\')
            c = '/';
    return fs::path(slashed);
}

// Uses the error_code form of status so that an unreadable path counts as absent instead of
// throwing.
bool is_existing_file(const fs::path &path)
{
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// State carried from line to line. TRACK opens a track in current, PREGAP and INDEX 00 are kept
// pending, and INDEX 01 is what records it in the sheet. For example TRACK 02 AUDIO, PREGAP
// 00:02:00, INDEX 01 00:00:00 records track 2 with pregap 150 and index1 0. A track that never
// gets an INDEX 01 is dropped.
struct CueParser {
    CueSheet sheet;
    fs::path base;
    int line_number = 0;
    s32 current = -1; // track awaiting its INDEX 01
    s32 last = -1;    // most recently recorded track, still open for a POSTGAP
    bool audio = false;
    u32 sector_size = 0;
    u32 pregap = 0;
    u32 index0 = 0;
    bool has_index0 = false;

    void reset_pending_gaps()
    {
        pregap = 0;
        index0 = 0;
        has_index0 = false;
    }

    // Works on the original line, since file names may be case-sensitive. An empty or unclosed
    // quoted name adds no file, but the track state is reset all the same.
    void file_line(const std::string &line, std::size_t after_keyword)
    {
        std::string name;
        std::string rest;
        const auto open_quote = line.find('"', after_keyword);
        if (open_quote != std::string::npos) {
            const auto close_quote = line.find('"', open_quote + 1);
            if (close_quote != std::string::npos && close_quote > open_quote + 1) {
                name = line.substr(open_quote + 1, close_quote - open_quote - 1);
                rest = line.substr(close_quote + 1);
            }
        } else {
            // Without quotes the name is the first word, so it cannot contain blanks; the type
            // word is then read from what follows it.
            std::istringstream words(line.substr(after_keyword));
            words >> name;
            if (!name.empty())
                rest = line.substr(line.find(name, after_keyword) + name.size());
        }
        if (!name.empty()) {
            std::string type;
            std::istringstream(rest) >> type;
            CueFileRef ref;
            ref.name = name;
            ref.line = line_number;
            // This has to be decided first: for an outside name neither resolve_cue_relative_file
            // nor is_existing_file is called, and the path is merely joined together for the
            // record.
            ref.outside = leaves_folder(slashed_path(name));
            ref.path = ref.outside ? base / slashed_path(name) : resolve_cue_relative_file(base, name);
            ref.binary = equals_ci(type, "BINARY");
            ref.exists = !ref.outside && is_existing_file(ref.path);
            sheet.files.push_back(std::move(ref));
        }
        // A new FILE ends whatever track was open: one still waiting for its INDEX 01 is lost, and
        // a later POSTGAP no longer reaches a track of the previous file.
        current = -1;
        last = -1;
        reset_pending_gaps();
    }

    bool track_line(const std::string &upper)
    {
        LineScanner scan(upper);
        if (!scan.keyword("TRACK"))
            return false;
        const auto number = scan.integer();
        const auto type = number ? scan.word(31) : std::nullopt;
        if (!type)
            return false;
        // Zero or a negative number is stored too, but PREGAP and INDEX lines then have no effect
        // because they require current > 0.
        current = *number;
        audio = type->find("AUDIO") != std::string::npos;
        sector_size = sector_size_of_track_type(*type, audio);
        reset_pending_gaps();
        // Without this, a POSTGAP placed before the new track's INDEX 01 would be written to the
        // previous track.
        last = -1;
        return true;
    }

    bool pregap_line(const std::string &upper)
    {
        LineScanner scan(upper);
        if (!scan.keyword("PREGAP"))
            return false;
        const auto frames = scan.msf_time();
        if (!frames)
            return false;
        // Counts only between TRACK and INDEX 01. Elsewhere the line is recognised and ignored, as
        // record_track has already set current to -1.
        if (current > 0)
            pregap = *frames;
        return true;
    }

    bool postgap_line(const std::string &upper)
    {
        LineScanner scan(upper);
        if (!scan.keyword("POSTGAP"))
            return false;
        const auto frames = scan.msf_time();
        if (!frames)
            return false;
        // The gap goes directly into the recorded track, since POSTGAP comes after INDEX 01. A
        // repeated POSTGAP overwrites the earlier value.
        if (last >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == last)
            sheet.tracks.back().postgap = *frames;
        return true;
    }

    bool index_line(const std::string &upper)
    {
        LineScanner scan(upper);
        if (!scan.keyword("INDEX"))
            return false;
        const auto index = scan.integer();
        const auto frames = index ? scan.msf_time() : std::nullopt;
        if (!frames)
            return false;
        // An INDEX without an open track or a FILE is accepted and ignored. The check on files
        // also protects record_track, which computes files.size() - 1.
        if (current <= 0 || sheet.files.empty())
            return true;
        // Only 0 and 1 matter; INDEX 02 and higher are read and dropped.
        if (*index == 0) {
            has_index0 = true;
            index0 = *frames;
        } else if (*index == 1) {
            record_track(*frames);
        }
        return true;
    }

    void record_track(u32 index1)
    {
        CueTrackRef track;
        track.number = current;
        track.audio = audio;
        track.sector_size = sector_size;
        track.pregap = pregap;
        track.index0 = index0;
        track.has_index0 = has_index0;
        track.index1 = index1;
        track.file_index = sheet.files.size() - 1;
        sheet.tracks.push_back(track);
        // Moving the number from current to last makes a second INDEX 01 a no-op and opens the
        // track to a POSTGAP.
        last = current;
        current = -1;
    }

    void line(const std::string &text)
    {
        // Keywords are looked up in an upper-case copy of the same length, so the offset of FILE
        // found there is also right in the original text.
        const std::string upper = to_upper_ascii(text);
        const auto file_keyword = upper.find("FILE");
        if (file_keyword != std::string::npos) {
            file_line(text, file_keyword + 4);
            return;
        }
        if (track_line(upper) || pregap_line(upper) || postgap_line(upper))
            return;
        index_line(upper);
    }
};

} // namespace

bool CueSheet::usable() const
{
    // Tracks are not looked at: a sheet with good files but no recorded track still passes.
    if (!ok || files.empty())
        return false;
    for (const auto &file : files)
        if (!file.binary || !file.exists)
            return false;
    return true;
}

const CueFileRef *CueSheet::file_outside_folder() const
{
    for (const auto &file : files)
        if (file.outside)
            return &file;
    return nullptr;
}

bool CueSheet::has_non_binary_file() const
{
    for (const auto &file : files)
        if (!file.binary)
            return true;
    return false;
}

std::size_t CueSheet::data_file_index() const
{
    for (const auto &track : tracks)
        if (!track.audio && track.file_index < files.size())
            return track.file_index;
    return 0;
}

CueSheet parse_cue_sheet(const fs::path &cue_path)
{
    CueParser parser;
    // A FIFO, a folder or a sparse file of gigabytes named *.cue is not a cue sheet: it is refused
    // unread, like a file that does not open.
    std::string text;
    if (!psx::read_input_file(cue_path, PS1::kMaxCueSheetBytes, text))
        return parser.sheet;
    parser.sheet.ok = true;
    parser.base = cue_path.parent_path();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines count too, so the number stored with a FILE matches what a text editor
        // shows.
        ++parser.line_number;
        parser.line(line);
        start = end + 1;
    }
    return parser.sheet;
}

// Tries the name as written first and scans the folder only when that fails. Just the last
// component is matched without regard to case; folder names must be exact. If nothing matches, the
// unresolved path is returned, so callers must check for existence themselves.
fs::path resolve_cue_relative_file(const fs::path &base_folder, const std::string &name)
{
    const fs::path relative = slashed_path(name);
    const fs::path candidate = relative.has_root_directory() ? relative : base_folder / relative;

    std::error_code ec;
    if (fs::exists(candidate, ec))
        return candidate;

    // Dumps made on case-insensitive file systems often name their files in another case. A name
    // with no folder part (a cue opened by its bare name) lives in the working directory, and
    // keeps its bare form.
    const bool bare = candidate.parent_path().empty();
    const fs::path folder = bare ? fs::path(".") : candidate.parent_path();
    if (!fs::is_directory(folder, ec))
        return candidate;
    const std::string wanted = candidate.filename().string();
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened or read further ends the loop through ec. If several names
    // differ only in case, the first one the iterator yields wins.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (equals_ci(it->path().filename().string(), wanted))
            return bare ? it->path().filename() : it->path();
    return candidate;
}

bool path_has_extension_ci(const fs::path &path, const char *extension)
{
    return equals_ci(path.extension().string(), extension);
}

} // namespace QuillfernV4
