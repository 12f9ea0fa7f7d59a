// The overlay manifest reader, the structural check and the delay-slot rule.
#include "exec/overlay_manifest.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "core/memory.h"
#include "disc/crc32.h"

namespace {

// Turns manifest text into an array of functions with their code ranges, and checks such ranges
// against the instructions in RAM. read_line sends each S, P, F or R line to its directive, which
// fills the shared Reader; one malformed directive poisons the Reader and the whole manifest is
// refused. Order matters: S must precede the first F, and each R belongs to the latest F. Parsing
// never touches RAM, while ranges_delay_slots_hashed and overlay_ranges_crc read it live.
constexpr size_t kLinePiece = 159;   // lines are read in pieces of this many characters
constexpr size_t kLineMax = 128;     // longest accepted line, before its first CR
constexpr size_t kFirstCapacity = 1024;
constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kRamLimit = 0x800000u;
// These are bits 23 to 28, so an address with none of them set has a physical part below
// kRamLimit.
constexpr u32 kIoBits = 0x1F800000u;
constexpr u32 kKseg0 = 0x80000000u;
constexpr u32 kKseg1 = 0xA0000000u;
constexpr u32 kSegMask = 0xE0000000u;

const char kProvenancePrefix[] = "# quillfern overlay provenance ";
constexpr size_t kProvenancePrefixLength = sizeof kProvenancePrefix - 1; // 31
// The 31-character prefix plus a 9-character tag, which is why the tag is compared at size - 9.
constexpr size_t kProvenanceLineLength = 40;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

bool valid_segment(u32 segment) { return segment == 0 || segment == kKseg0 || segment == kKseg1; }

// Owns funcs until parse_manifest_text takes the pointer out; on every refusal the destructor
// frees the array. Without an S line the segment stays KSEG0.
struct Reader {
    ManFunc *funcs = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool poisoned = false;
    bool seen_s = false;
    bool seen_p = false;
    bool seen_provenance = false;
    u32 segment = kKseg0;
    u64 pair = 0;
    int provenance = 0;

    ~Reader() { std::free(funcs); }

    // The returned pointer holds only until the next append, since realloc may move the array.
    // When realloc fails, the old block stays with the Reader and is still freed.
    ManFunc *append()
    {
        if (count == capacity) {
            const size_t grown = capacity == 0 ? kFirstCapacity : capacity * 2;
            void *p = std::realloc(funcs, grown * sizeof(ManFunc));
            if (p == nullptr)
                return nullptr;
            funcs = static_cast<ManFunc *>(p);
            capacity = grown;
        }
        ManFunc *f = &funcs[count++];
        std::memset(f, 0, sizeof *f);
        return f;
    }
};

// Reads the fields of one directive; false for a malformed line.
bool read_fields(const char *p, int n, const int *limits, u64 *values)
{
    for (int i = 0; i < n; ++i)
        if (!manifest_hex_field(&p, limits[i], &values[i]))
            return false;
    // Anything but blanks after the last field is an error, so an F line with three numbers is
    // malformed.
    return *skip_blanks(p) == '\0';
}

// The result is 1 or 2 for a known tag and -1 for an unknown tag, a wrong length or a second
// provenance line. None of these poisons the manifest; 0 means that no such line was seen.
void note_provenance(Reader &r, const std::string &line)
{
    if (r.seen_provenance) {
        r.provenance = -1;
        return;
    }
    r.seen_provenance = true;
    r.provenance = -1;
    if (line.size() != kProvenanceLineLength)
        return;
    if (line.compare(line.size() - 9, 9, "hosted-v1") == 0)
        r.provenance = 1;
    else if (line.compare(line.size() - 9, 9, "orphan-v1") == 0)
        r.provenance = 2;
}

bool directive_s(Reader &r, const char *p)
{
    static const int limits[] = {8};
    u64 v[1];
    // S is refused once a function exists, because directive_f has already checked that entry
    // against the segment then in force.
    if (!read_fields(p, 1, limits, v) || r.seen_s || r.count > 0 || !valid_segment(u32(v[0])))
        return false;
    r.seen_s = true;
    r.segment = u32(v[0]);
    return true;
}

bool directive_p(Reader &r, const char *p)
{
    static const int limits[] = {16};
    u64 v[1];
    if (!read_fields(p, 1, limits, v) || r.seen_p)
        return false;
    r.seen_p = true;
    r.pair = v[0];
    return true;
}

bool directive_f(Reader &r, const char *p)
{
    static const int limits[] = {8, 8};
    u64 v[2];
    // The top three bits of the entry must equal the segment: 0x80012340 gives 0x80000000 and
    // passes under the default.
    if (!read_fields(p, 2, limits, v) || (u32(v[0]) & kSegMask) != r.segment)
        return false;
    ManFunc *f = r.append();
    if (f == nullptr)
        return false;
    f->entry = u32(v[0]);
    f->crc = u32(v[1]);
    f->present = 1;
    return true;
}

bool directive_r(Reader &r, const char *p)
{
    static const int limits[] = {8, 8};
    u64 v[2];
    // The fields are checked before the test for a preceding function, so a malformed R line
    // poisons the manifest even where a good one would be ignored.
    if (!read_fields(p, 2, limits, v) || v[1] == 0)
        return false;
    if (r.count == 0)
        return true; // a range before any function is ignored
    ManFunc &f = r.funcs[r.count - 1];
    if (f.range_count == MAN_MAX_RANGES)
        return false;
    f.range_start[f.range_count] = u32(v[0]);
    f.range_len[f.range_count] = u32(v[1]);
    ++f.range_count;
    return true;
}

void read_line(Reader &r, const char *data, size_t length)
{
    // Bytes past the first 159 need no look: without a CR in the piece the content is 159 long and
    // is refused below, and with one the text after it is dropped anyway.
    const size_t piece = length < kLinePiece ? length : kLinePiece;
    for (size_t i = 0; i < piece; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == 0 || c >= 0x80) {
            r.poisoned = true;
            return;
        }
    }
    const void *cr = std::memchr(data, '\r', piece);
    const size_t content = cr != nullptr ? size_t(static_cast<const char *>(cr) - data) : piece;
    if (content > kLineMax) {
        r.poisoned = true;
        return;
    }
    const std::string line(data, content);
    if (line.size() >= kProvenancePrefixLength && line.compare(0, kProvenancePrefixLength, kProvenancePrefix) == 0) {
        note_provenance(r, line);
        return;
    }
    const char *p = skip_blanks(line.c_str());
    const char kind = p[0];
    // Comments, blank lines and unknown words are skipped without error. The letter must stand
    // alone, so "FOO" is not an F directive.
    if ((kind != 'F' && kind != 'P' && kind != 'R' && kind != 'S') || !(p[1] == '\0' || is_blank(p[1])))
        return;
    bool ok = true;
    switch (kind) {
    case 'S': ok = directive_s(r, p + 1); break;
    case 'P': ok = directive_p(r, p + 1); break;
    case 'F': ok = directive_f(r, p + 1); break;
    default: ok = directive_r(r, p + 1); break;
    }
    if (!ok)
        r.poisoned = true;
}

bool range_holds_entry(const ManFunc &f, u32 i)
{
    const u32 entry = f.entry & kPhysMask;
    const u32 start = f.range_start[i] & kPhysMask;
    // The range is half-open, and the sum is made in 64 bits so that a huge length cannot wrap
    // around.
    return entry >= start && u64(entry) < u64(start) + f.range_len[i];
}

// Rule 2 of acceptance for one function.
bool function_acceptable(const ManFunc &f)
{
    if (f.range_count == 0)
        return false;
    bool holds_entry = false;
    for (u32 i = 0; i < f.range_count; ++i) {
        if ((f.range_start[i] & kIoBits) != 0 || u64(f.range_start[i] & kPhysMask) + f.range_len[i] > kRamLimit)
            return false;
        holds_entry = holds_entry || range_holds_entry(f, i);
    }
    return holds_entry;
}

bool entries_unique(const ManFunc *funcs, size_t count)
{
    // Sorted copy of the low 29 bits: manifests may hold many thousands of functions.
    u32 *keys = static_cast<u32 *>(std::malloc(count * sizeof(u32)));
    if (keys == nullptr)
        return false;
    for (size_t i = 0; i < count; ++i)
        keys[i] = funcs[i].entry & kPhysMask;
    // Sorting brings equal entries together, so comparing neighbours is enough. The comparator
    // avoids subtraction, whose unsigned result could turn into the wrong sign.
    std::qsort(keys, count, sizeof(u32), [](const void *a, const void *b) {
        const u32 x = *static_cast<const u32 *>(a), y = *static_cast<const u32 *>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    });
    bool unique = true;
    for (size_t i = 1; i < count && unique; ++i)
        unique = keys[i] != keys[i - 1];
    std::free(keys);
    return unique;
}

bool accepted(const Reader &r)
{
    if (r.poisoned || r.count == 0)
        return false;
    for (size_t i = 0; i < r.count; ++i)
        if (!function_acceptable(r.funcs[i]))
            return false;
    return entries_unique(r.funcs, r.count) && man_structurally_valid(&r.funcs[r.count - 1]);
}

// ---- Delay-slot rule ----

u32 opcode(u32 w) { return w >> 26; }
u32 rt_field(u32 w) { return (w >> 16) & 31; }
u32 rs_field(u32 w) { return (w >> 21) & 31; }

bool is_jr_jalr(u32 w) { return opcode(w) == 0 && ((w & 63) == 8 || (w & 63) == 9); }
bool is_regimm(u32 w) { return opcode(w) == 1; }
// Of the REGIMM group only BLTZ, BGEZ, BLTZAL and BGEZAL count as branches here;
// forbidden_anywhere rejects the other rt values.
bool is_regimm_branch(u32 w)
{
    const u32 rt = rt_field(w);
    return is_regimm(w) && (rt == 0 || rt == 1 || rt == 16 || rt == 17);
}
// Opcodes 2 to 7 are J, JAL, BEQ, BNE, BLEZ and BGTZ.
bool is_jump_or_branch_op(u32 w) { return opcode(w) >= 2 && opcode(w) <= 7; }
bool is_branch_likely(u32 w) { return opcode(w) >= 20 && opcode(w) <= 23; }
bool is_cop_branch(u32 w) { return opcode(w) >= 16 && opcode(w) <= 19 && rs_field(w) == 8; }

bool has_delay_slot(u32 w) { return is_jr_jalr(w) || is_regimm_branch(w) || is_jump_or_branch_op(w); }
bool forbidden_anywhere(u32 w) { return (is_regimm(w) && !is_regimm_branch(w)) || is_branch_likely(w) || is_cop_branch(w); }
bool forbidden_in_delay_slot(u32 w)
{
    return is_jr_jalr(w) || is_regimm(w) || is_jump_or_branch_op(w) || is_branch_likely(w) || is_cop_branch(w);
}

u32 ram_word(const u8 *ram, u32 physical)
{
    u32 w;
    std::memcpy(&w, ram + (physical & g_psx_ram_mask), 4);
    return w;
}

// The first range holding the whole word at a physical address, or -1.
int range_of_word(const u32 *starts, const u32 *lengths, u32 count, u32 physical)
{
    for (u32 i = 0; i < count; ++i) {
        const u32 start = starts[i] & kPhysMask;
        if (physical >= start && u64(physical) + 4 <= u64(start) + lengths[i])
            return int(i);
    }
    return -1;
}

// The scan in ranges_delay_slots_hashed relies on this: whole aligned words, at least one per
// range, inside the present RAM, so its 32-bit start + length cannot wrap.
bool ranges_well_formed(const u32 *starts, const u32 *lengths, u32 count)
{
    if (count < 1 || count > MAN_MAX_RANGES || memory_get_ram_ptr() == nullptr)
        return false;
    for (u32 i = 0; i < count; ++i) {
        if (lengths[i] < 4 || starts[i] % 4 != 0 || lengths[i] % 4 != 0 || (starts[i] & kIoBits) != 0)
            return false;
        if (u64(starts[i] & kPhysMask) + lengths[i] > g_psx_ram_size)
            return false;
    }
    return true;
}

} // namespace

extern "C" {

int manifest_hex_field(const char **cursor, int limit, u64 *value)
{
    if (cursor == nullptr || *cursor == nullptr)
        return 0;
    const char *p = skip_blanks(*cursor);
    u64 v = 0;
    int digits = 0;
    // Each digit shifts the value by four bits: "1F" gives 1, then 16 + 15 = 31. A "0x" prefix
    // fails, because the x is neither a digit nor a blank.
    for (;; ++p, ++digits) {
        const char c = *p;
        u32 d;
        if (c >= '0' && c <= '9')
            d = u32(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            d = u32((c | 0x20) - 'a' + 10);
        else
            break;
        // Too many digits fail instead of being cut, so with limit 8 "123456789" is refused. The
        // cursor moves only on success.
        if (digits == limit)
            return 0;
        v = v << 4 | d;
    }
    if (digits == 0 || !(*p == '\0' || is_blank(*p)))
        return 0;
    if (value != nullptr)
        *value = v;
    *cursor = p;
    return 1;
}

ManFunc *parse_manifest_text(const char *text, size_t size, int *count, u64 *pair_id, int *has_pair,
                             int *provenance, u32 *segment)
{
    // Defaults go out first, so a refused manifest leaves count at 0. The segment is the
    // exception: it is updated from the text even when the manifest is refused.
    if (count != nullptr)
        *count = 0;
    if (pair_id != nullptr)
        *pair_id = 0;
    if (has_pair != nullptr)
        *has_pair = 0;
    if (provenance != nullptr)
        *provenance = 0;
    if (segment != nullptr)
        *segment = kKseg0;
    if (text == nullptr)
        return nullptr;
    Reader r;
    for (size_t at = 0; at < size && !r.poisoned;) {
        const void *lf = std::memchr(text + at, '\n', size - at);
        const size_t end = lf != nullptr ? size_t(static_cast<const char *>(lf) - text) : size;
        read_line(r, text + at, end - at);
        at = end + 1;
    }
    if (segment != nullptr)
        *segment = r.segment;
    if (!accepted(r))
        return nullptr;
    if (pair_id != nullptr)
        *pair_id = r.pair;
    if (has_pair != nullptr)
        *has_pair = r.seen_p;
    if (provenance != nullptr)
        *provenance = r.provenance;
    if (count != nullptr)
        *count = int(r.count);
    ManFunc *funcs = r.funcs;
    // Detaching the array keeps the Reader's destructor from freeing it; the caller now owns it
    // and releases it with free.
    r.funcs = nullptr;
    return funcs;
}

ManFunc *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance, u32 *segment)
{
    std::string text;
    // An unreadable file and an empty one both end as null text, so the caller gets null and the
    // defaults.
    if (path == nullptr || !psx::read_input_file(path, MAN_FILE_CAP, text))
        text.clear();
    return parse_manifest_text(path != nullptr && !text.empty() ? text.data() : nullptr, text.size(), count, pair_id,
                               has_pair, provenance, segment);
}

int manifest_path_for_library(const char *library, char *out, size_t size)
{
    if (library == nullptr || out == nullptr || size == 0)
        return 0;
    // "dir/a.so" becomes "dir/a.ranges"; a path without that ending is kept as it is. If the
    // result and its terminator do not fit, out is left untouched.
    std::string path = library;
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".so") == 0)
        path.replace(path.size() - 3, 3, ".ranges");
    if (path.size() + 1 > size)
        return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

int man_structurally_valid(const ManFunc *f)
{
    if (f == nullptr || !f->present || f->range_count < 1 || f->range_count > MAN_MAX_RANGES)
        return 0;
    if (f->entry % 4 != 0 || (f->entry & kPhysMask) >= kRamLimit || !valid_segment(f->entry & kSegMask))
        return 0;
    for (u32 i = 0; i < f->range_count; ++i) {
        const u32 start = f->range_start[i], length = f->range_len[i];
        // Range starts must be written as KSEG0 addresses, 0x80000000 to 0x807FFFFF, though the
        // entry may use any of the three segments and is compared by its physical part.
        if (start < kKseg0 || start > kKseg0 + kRamLimit - 1 || start % 4 != 0 || length % 4 != 0 || length < 4)
            return 0;
        if (u64(start - kKseg0) + length > kRamLimit)
            return 0;
        for (u32 j = 0; j < i; ++j) {
            const u32 other = f->range_start[j];
            // Two ranges overlap when each starts before the other ends. Ranges that merely touch
            // pass: 0x80010000 with length 0x10 beside 0x80010010.
            if (u64(start) < u64(other) + f->range_len[j] && u64(other) < u64(start) + length)
                return 0;
        }
    }
    const u32 entry = f->entry & kPhysMask;
    for (u32 i = 0; i < f->range_count; ++i) {
        const u32 start = f->range_start[i] & kPhysMask;
        // The whole first instruction must lie inside one range, not just its address.
        if (entry >= start && u64(entry) + 4 <= u64(start) + f->range_len[i])
            return 1;
    }
    return 0;
}

int ranges_delay_slots_hashed(const u32 *starts, const u32 *lengths, u32 count)
{
    if (starts == nullptr || lengths == nullptr || !ranges_well_formed(starts, lengths, count))
        return 0;
    const u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < count; ++i) {
        const u32 start = starts[i] & kPhysMask;
        for (u32 at = start; at < start + lengths[i]; at += 4) {
            const u32 w = ram_word(ram, at);
            if (forbidden_anywhere(w))
                return 0;
            if (!has_delay_slot(w))
                continue;
            const u32 slot = at + 4;
            if (slot > kRamLimit - 4)
                return 0;
            // The slot runs together with its jump, so it must lie in a listed range; otherwise it
            // could change without altering the CRC. A lone 8-byte range with a jump at offset 4
            // fails, as its slot is at offset 8, unless another range holds that word.
            const int holder = range_of_word(starts, lengths, count, slot);
            if (holder < 0 || forbidden_in_delay_slot(ram_word(ram, slot)))
                return 0;
        }
    }
    return 1;
}

// All ranges feed one running CRC, so their order matters. With null RAM or no ranges the result
// is 0.
u32 overlay_ranges_crc(const u32 *starts, const u32 *lengths, u32 count)
{
    const u8 *ram = memory_get_ram_ptr();
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; ram != nullptr && i < count; ++i) {
        const u32 start = starts[i] & g_psx_ram_mask & kPhysMask;
        // A range that runs past the end of RAM is hashed only up to it: with 0x200000 bytes,
        // start 0x1FFFF0 and length 0x20 cover 0x10 bytes.
        const u32 length = u64(start) + lengths[i] <= g_psx_ram_size ? lengths[i] : g_psx_ram_size - start;
        crc = crc32_update(crc, ram + start, length);
    }
    return ~crc;
}

} // extern "C"
