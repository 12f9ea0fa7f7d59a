// Crash-time text building: everything here is safe in a signal handler.
#include "debug/report_text.h"

#include <cstring>

// Builds text in a caller's buffer, with every formatter ending in report_text_bytes, the one
// place that checks space and appends. The length stays below the capacity, leaving room for the
// NUL. A failed append sets overflow, which blocks further appends until the piece ends or a new
// one begins; ending it then cuts the text back to piece_start.
void report_text_init(ReportText *t, char *buf, size_t capacity)
{
    t->buf = buf;
    t->capacity = capacity;
    t->length = 0;
    t->piece_start = 0;
    t->overflow = 0;
    if (capacity > 0)
        buf[0] = '\0';
}

void report_text_piece_begin(ReportText *t)
{
    t->piece_start = t->length;
    t->overflow = 0;
}

int report_text_piece_end(ReportText *t)
{
    if (!t->overflow)
        return 1;
    t->length = t->piece_start;
    if (t->capacity > 0)
        t->buf[t->length] = '\0';
    t->overflow = 0;
    return 0;
}

void report_text_bytes(ReportText *t, const char *data, size_t length)
{
    if (t->overflow)
        return;
    // Using >= reserves the NUL: with capacity 8 and length 5, two bytes fit and three do not.
    if (t->capacity == 0 || length >= t->capacity - t->length) {
        t->overflow = 1;
        return;
    }
    std::memcpy(t->buf + t->length, data, length);
    t->length += length;
    t->buf[t->length] = '\0';
}

void report_text_str(ReportText *t, const char *text)
{
    if (text != nullptr)
        report_text_bytes(t, text, std::strlen(text));
}

void report_text_dec(ReportText *t, u64 value)
{
    // The largest u64 has 20 digits. They are filled in from the right, and the do loop makes 0
    // print as "0".
    char digits[20];
    size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    report_text_bytes(t, digits + sizeof digits - n, n);
}

void report_text_signed(ReportText *t, s64 value)
{
    if (value < 0) {
        report_text_bytes(t, "-", 1);
        // Negating as unsigned also handles the lowest s64, whose magnitude does not fit in an
        // s64.
        report_text_dec(t, 0 - static_cast<u64>(value));
    } else {
        report_text_dec(t, static_cast<u64>(value));
    }
}

void report_text_hex(ReportText *t, u64 value, int digits, int upper)
{
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    if (digits < 1)
        digits = 1;
    if (digits > 16)
        digits = 16;
    char out[16];
    // Higher digits that do not fit are dropped: 0x1234 with 2 digits gives "34".
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[i] = set[value & 0xF];
    report_text_bytes(t, out, static_cast<size_t>(digits));
}

void report_text_hex8(ReportText *t, u32 value)
{
    report_text_bytes(t, "0x", 2);
    report_text_hex(t, value, 8, 1);
}

size_t report_text_escape(char *out, const char *text, size_t stop_at, int as_blank)
{
    size_t n = 0;
    // The limit is tested before each input character, which adds at most two. With stop_at 4,
    // abc" becomes abc\" with length 5, plus the NUL.
    for (const char *p = text; p != nullptr && *p != '\0' && n < stop_at; ++p) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out[n++] = '\\';
            out[n++] = static_cast<char>(c);
        } else if (c < 0x20) {
            if (as_blank)
                out[n++] = ' ';
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    out[n] = '\0';
    return n;
}
