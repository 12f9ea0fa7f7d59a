/*
 * Finds emoji sequences in UTF-8 text and turns the ones that are flags into pictures. The scan
 * decodes one code point at a time, asks at each position whether an atom (one emoji with its
 * modifiers) begins there, and then extends the match over further atoms tied on by joiners.
 * Rendering is separate: it takes the bytes of one sequence, reduces them to two region letters
 * and passes these to the flag sheet, which must be loaded beforehand. No state is kept here; the
 * pixels of a rendered image belong to the caller until talvik_emoji_free.
 */
#include "launcher/talvik_emoji.h"

#include <cstdlib>

namespace {

// Both ends belong to the range, so a single code point is written with first equal to last.
struct CodeRange {
    u32 first;
    u32 last;
};

constexpr u32 kReplacement = 0xFFFD;
constexpr u32 kRegionalFirst = 0x1F1E6;
constexpr u32 kRegionalLast = 0x1F1FF;
constexpr u32 kKeycapMark = 0x20E3;
constexpr u32 kEmojiPresentation = 0xFE0F;
constexpr u32 kJoiner = 0x200D;
constexpr u32 kSkinFirst = 0x1F3FB;
constexpr u32 kSkinLast = 0x1F3FF;
constexpr u32 kTagFirst = 0xE0020;
constexpr u32 kTagLast = 0xE007E;
constexpr u32 kCancelTag = 0xE007F;

// These count as emoji on their own, with or without U+FE0F after them. The table is searched from
// front to back, so its order does not matter.
constexpr CodeRange kPresentationBases[] = {
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x231A, 0x231B}, {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F3FB, 0x1F3FF},
};

// These count only when U+FE0F follows. Some ranges cover code points of the table above, such as
// U+26A1 and U+26CE; atom_at asks that table first, so those still need no selector.
constexpr CodeRange kTextDefaultSymbols[] = {
    {0xA9, 0xA9},       {0xAE, 0xAE},       {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], u32 cp)
{
    for (const CodeRange &range : ranges)
        if (cp >= range.first && cp <= range.last) return true;
    return false;
}

bool is_regional(u32 cp) { return cp >= kRegionalFirst && cp <= kRegionalLast; }
// Plain digits, '#' and '*' pass here, so a match means nothing until the keycap mark is found
// after it.
bool is_keycap_base(u32 cp) { return cp == '#' || cp == '*' || (cp >= '0' && cp <= '9'); }
bool is_skin_tone(u32 cp) { return cp >= kSkinFirst && cp <= kSkinLast; }
bool is_tag(u32 cp) { return cp >= kTagFirst && cp <= kTagLast; }

// One code point at `pos` (which is inside the text). Overlong forms are taken as they come; a
// bad or cut-off sequence is U+FFFD one byte long, so scanning always moves on.
struct Decoded {
    u32 cp;
    size_t length;
};

Decoded decode_at(const u8 *text, size_t length, size_t pos)
{
    const u8 lead = text[pos];
    if (lead < 0x80) return {lead, 1};
    size_t extra;
    u32 cp;
    if (lead >= 0xC0 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        extra = 3;
        cp = lead & 0x07u;
    } else {
        // A continuation byte with no lead before it (0x80 to 0xBF) and the bytes from 0xF8 up
        // land here.
        return {kReplacement, 1};
    }
    // length - pos counts the lead byte too, so it must be greater than extra; otherwise the loop
    // below would read past the text.
    if (length - pos <= extra) return {kReplacement, 1};
    for (size_t i = 1; i <= extra; ++i) {
        const u8 next = text[pos + i];
        if (next < 0x80 || next > 0xBF) return {kReplacement, 1};
        // Each continuation byte adds six low bits. F0 9F 87 A6 goes 0, 0x1F, 0x7C7, 0x1F1E6, the
        // regional letter A, with length 4.
        cp = (cp << 6) | (next & 0x3Fu);
    }
    return {cp, extra + 1};
}

// Whether the code point at `pos` (when there is one) passes `accept`; its length, else 0.
template <typename Accept>
size_t take_if(const u8 *text, size_t length, size_t pos, Accept accept)
{
    if (pos >= length) return 0;
    const Decoded d = decode_at(text, length, pos);
    return accept(d.cp) ? d.length : 0;
}

// A run of tag characters closed by the cancel tag: the run with its cancel tag, else 0.
size_t closed_tag_run(const u8 *text, size_t length, size_t pos)
{
    size_t at = pos;
    while (size_t n = take_if(text, length, at, is_tag)) at += n;
    if (at == pos) return 0;
    // Without the cancel tag the whole run is refused, and the atom ends before the first tag.
    const size_t cancel = take_if(text, length, at, [](u32 cp) { return cp == kCancelTag; });
    return cancel ? at + cancel - pos : 0;
}

size_t optional_presentation(const u8 *text, size_t length, size_t pos)
{
    return take_if(text, length, pos, [](u32 cp) { return cp == kEmojiPresentation; });
}

// The byte length of the atom at `pos`, 0 when none begins there.
size_t atom_at(const u8 *text, size_t length, size_t pos)
{
    const Decoded first = decode_at(text, length, pos);
    size_t at = pos + first.length;
    // Letters pair from the left, and one without a partner is still an atom: three in a row give
    // an atom of 8 bytes and then one of 4.
    if (is_regional(first.cp)) return at + take_if(text, length, at, is_regional) - pos;
    if (is_keycap_base(first.cp)) {
        at += optional_presentation(text, length, at);
        const size_t mark = take_if(text, length, at, [](u32 cp) { return cp == kKeycapMark; });
        // A digit without the mark is ordinary text. "1" with U+FE0F and U+20E3 is 1 + 3 + 3 = 7
        // bytes.
        return mark ? at + mark - pos : 0;
    }
    if (in_ranges(kPresentationBases, first.cp)) {
        at += optional_presentation(text, length, at);
        // The skin tones lie inside the presentation table, so a lone tone is an atom itself; it
        // must not take a second tone as its modifier.
        if (!is_skin_tone(first.cp)) at += take_if(text, length, at, is_skin_tone);
        at += closed_tag_run(text, length, at);
        return at - pos;
    }
    if (in_ranges(kTextDefaultSymbols, first.cp)) {
        const size_t selector = optional_presentation(text, length, at);
        // Without the selector the symbol stays text, so a bare U+2764 is no atom while U+2764
        // U+FE0F is one of 6 bytes.
        if (!selector) return 0;
        at += selector;
        return at + take_if(text, length, at, is_skin_tone) - pos;
    }
    return 0;
}

// Atoms joined by zero-width joiners after the atom that ends at `end`.
size_t joined_end(const u8 *text, size_t length, size_t end)
{
    for (;;) {
        const size_t joiner = take_if(text, length, end, [](u32 cp) { return cp == kJoiner; });
        // A joiner that ends the text, or that no atom follows, is left out of the sequence. The
        // bounds test must come before atom_at, which reads the byte at its position unchecked.
        // Two 4-byte emoji with a joiner between them give 4 + 3 + 4 = 11 bytes.
        if (!joiner || end + joiner >= length) return end;
        const size_t atom = atom_at(text, length, end + joiner);
        if (!atom) return end;
        end += joiner + atom;
    }
}

} // namespace

extern "C" bool talvik_emoji_scan(const char *utf8, size_t length, size_t start, size_t *out_start,
                                  size_t *out_length)
{
    if (!utf8 || !out_start || !out_length) return false;
    const u8 *text = reinterpret_cast<const u8 *>(utf8);
    // Steps by whole code points, so no match begins inside a character. If start itself falls
    // inside one, its leftover bytes decode as U+FFFD and are passed over; a start at or beyond
    // length finds nothing.
    for (size_t pos = start; pos < length; pos += decode_at(text, length, pos).length) {
        const size_t atom = atom_at(text, length, pos);
        if (!atom) continue;
        *out_start = pos;
        *out_length = joined_end(text, length, pos + atom) - pos;
        return true;
    }
    return false;
}

extern "C" bool talvik_emoji_flags_code(const char *utf8, size_t length, char *out_a, char *out_b)
{
    // A regional indicator takes 4 bytes in UTF-8, so a pair is exactly 8. Both are checked before
    // either letter is written, so a false result leaves the outputs alone. U+1F1EB is 5 past the
    // first and gives 'F'.
    if (!utf8 || length != 8 || !out_a || !out_b) return false;
    const u8 *text = reinterpret_cast<const u8 *>(utf8);
    const Decoded a = decode_at(text, length, 0);
    if (!is_regional(a.cp) || a.length != 4) return false;
    const Decoded b = decode_at(text, length, 4);
    if (!is_regional(b.cp) || b.length != 4) return false;
    *out_a = static_cast<char>('A' + (a.cp - kRegionalFirst));
    *out_b = static_cast<char>('A' + (b.cp - kRegionalFirst));
    return true;
}

// The record is cleared without freeing what it held, so a reused one must go through
// talvik_emoji_free first. After a false result it holds no pixels.
extern "C" bool talvik_emoji_render(const char *utf8, size_t length, s32 height, EmojiImage *out)
{
    if (!out) return false;
    *out = EmojiImage{};
    if (!utf8 || length == 0 || height <= 0) return false;
    char a = 0;
    char b = 0;
    // The presence test belongs here because talvik_emoji_flags_render does not make it and would
    // draw an empty cell as a transparent picture.
    if (!talvik_emoji_flags_code(utf8, length, &a, &b) || !talvik_emoji_flags_has(a, b)) return false;
    return talvik_emoji_flags_render(a, b, height, out);
}

extern "C" void talvik_emoji_free(EmojiImage *image)
{
    if (!image) return;
    // The pixels come from malloc in the flag renderer. Zeroing the record afterwards makes a
    // second call harmless.
    std::free(image->pixels);
    *image = EmojiImage{};
}

extern "C" const char *talvik_emoji_backend_name(void) { return "none"; }
extern "C" bool talvik_emoji_backend_available(void) { return false; }

// Both renderers return false without touching the image record.
extern "C" bool talvik_emoji_render_win32(const char *, size_t, s32, EmojiImage *) { return false; }
extern "C" bool talvik_emoji_render_freetype(const char *, size_t, s32, EmojiImage *) { return false; }
extern "C" const char *talvik_emoji_freetype_name(void) { return "none"; }
