// The start-refusal record. The crash handler reads it from a signal handler, so nothing here
// allocates, locks, or calls stdio or locale-dependent functions.
#include "host/start_refusal.h"

namespace {

char s_refusal_kind[PSX_START_REFUSAL_KIND_CAP];
char s_refusal_title[PSX_START_REFUSAL_TITLE_CAP];
char s_refusal_message[PSX_START_REFUSAL_MESSAGE_CAP];
char s_launcher_bios_row[PSX_START_LAUNCHER_ROW_CAP];
char s_launcher_disc_row[PSX_START_LAUNCHER_ROW_CAP];

// Appends to a fixed buffer, always leaving room for the terminating NUL.
struct BoundedText {
    char *dst;
    size_t cap;
    size_t len = 0;

    void put(const char *s, size_t n)
    {
        while (n-- > 0 && len + 1 < cap) dst[len++] = *s++;
    }
    void finish() { dst[len] = '\0'; }
};

void copy_cut(char *dst, size_t cap, const char *text)
{
    BoundedText out{dst, cap};
    if (text) {
        size_t n = 0;
        while (text[n]) ++n;
        out.put(text, n);
    }
    out.finish();
}

bool text_equals(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_letter_or_digit(unsigned char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_token_start(const char *line, size_t i)
{
    if (i == 0) return true;
    switch (line[i - 1]) {
    case '\t': case ' ': case '"': case '\'': case '(': case '=':
        return true;
    default:
        return false;
    }
}

// "C:\" or "c:/", the letter not glued to a preceding word ("word:/x" is no drive).
bool drive_path_at(const char *line, size_t len, size_t i)
{
    return i + 2 < len && is_letter(static_cast<unsigned char>(line[i])) && line[i + 1] == ':' &&
           is_separator(line[i + 2]) && (i == 0 || !is_letter_or_digit(static_cast<unsigned char>(line[i - 1])));
}

// "\\server": exactly two backslashes start it, not the second and third of a run.
bool share_path_at(const char *line, size_t i)
{
    return line[i] == '\\' && line[i + 1] == '\\' && (i == 0 || line[i - 1] != '\\');
}

// "/dir/file" at the start of a token, with a second slash somewhere later in the line.
bool rooted_path_at(const char *line, size_t len, size_t i)
{
    if (line[i] != '/' || !is_token_start(line, i) || line[i + 1] == ' ' || line[i + 1] == '/') return false;
    for (size_t k = i + 2; k < len; ++k) {
        if (line[k] == '/') return true;
    }
    return false;
}

// Index of the first path start in line[0, len), len when there is none. A path cannot start
// at the last character.
size_t find_path_start(const char *line, size_t len)
{
    for (size_t i = 0; i + 1 < len; ++i) {
        if (drive_path_at(line, len, i) || share_path_at(line, i) || rooted_path_at(line, len, i)) return i;
    }
    return len;
}

void put_line_without_folders(BoundedText &out, const char *line, size_t len)
{
    const size_t start = find_path_start(line, len);
    if (start == len) {
        out.put(line, len);
        return;
    }
    size_t keep_from = start;
    for (size_t k = start; k < len; ++k) {
        if (is_separator(line[k])) keep_from = k + 1;
    }
    out.put(line, start);
    out.put(line + keep_from, len - keep_from);
}

// ---- JSON ----------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence of two to four bytes at s, or 0. Stops at the first
// byte that is not a continuation byte, so it never reads past a NUL.
size_t utf8_sequence_length(const unsigned char *s)
{
    const unsigned char lead = s[0];
    size_t n = 0;
    unsigned char second_lo = 0x80;
    unsigned char second_hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) second_lo = 0xA0;
        if (lead == 0xED) second_hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) second_lo = 0x90;
        if (lead == 0xF4) second_hi = 0x8F;
    } else {
        return 0;
    }
    if (s[1] < second_lo || s[1] > second_hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    }
    return n;
}

// A JSON text being written into a caller's buffer. Each writer either appends its whole piece
// (with room left for the NUL) and advances, or reports failure; the caller then falls back.
struct JsonOut {
    char *buf;
    size_t size;
    size_t pos = 0;

    bool raw(const char *s)
    {
        size_t p = pos;
        for (; *s; ++s) {
            if (p + 1 >= size) return false;
            buf[p++] = *s;
        }
        buf[p] = '\0';
        pos = p;
        return true;
    }

    bool string(const char *s)
    {
        static const char hex[] = "0123456789abcdef";
        size_t p = pos;
        auto put = [&](char c) {
            if (p + 1 >= size) return false;
            buf[p++] = c;
            return true;
        };
        if (!put('"')) return false;
        const unsigned char *u = reinterpret_cast<const unsigned char *>(s ? s : "");
        while (*u) {
            const unsigned char c = *u;
            bool ok = true;
            if (c == '"' || c == '\\') {
                ok = put('\\') && put(static_cast<char>(c));
            } else if (c == '\n') {
                ok = put('\\') && put('n');
            } else if (c == '\r') {
                // dropped
            } else if (c < 0x20) {
                ok = put(' ');
            } else if (c < 0x80) {
                ok = put(static_cast<char>(c));
            } else if (const size_t n = utf8_sequence_length(u)) {
                for (size_t k = 0; ok && k < n; ++k) ok = put(static_cast<char>(u[k]));
                u += n;
                if (!ok) return false;
                continue;
            } else {
                ok = put('\\') && put('u') && put('0') && put('0') && put(hex[c >> 4]) && put(hex[c & 15]);
            }
            if (!ok) return false;
            ++u;
        }
        if (!put('"')) return false;
        buf[p] = '\0';
        pos = p;
        return true;
    }
};

size_t write_null(char *buf, size_t size)
{
    if (size < 5) {
        buf[0] = '\0';
        return 0;
    }
    JsonOut out{buf, size};
    out.raw("null");
    return out.pos;
}

struct JsonMember {
    const char *key;
    const char *value;
};

template <size_t N>
size_t write_object(char *buf, size_t size, const JsonMember (&members)[N])
{
    if (size > 9) {
        JsonOut out{buf, size};
        bool ok = out.raw("{");
        for (size_t i = 0; ok && i < N; ++i) {
            ok = (i == 0 || out.raw(", ")) && out.string(members[i].key) && out.raw(": ") &&
                 out.string(members[i].value);
        }
        if (ok && out.raw("}")) return out.pos;
    }
    return write_null(buf, size);
}

} // namespace

extern "C" {

void psx_start_refusal_without_folders(char *dst, size_t cap, const char *text)
{
    if (!dst || cap == 0) return;
    BoundedText out{dst, cap};
    const char *line = text ? text : "";
    while (*line) {
        size_t len = 0;
        while (line[len] && line[len] != '\n') ++len;
        put_line_without_folders(out, line, len);
        if (line[len] != '\n') break;
        out.put("\n", 1);
        line += len + 1;
    }
    out.finish();
}

void psx_start_refusal_set(const char *kind, const char *title, const char *message)
{
    if (!kind || !kind[0] || s_refusal_kind[0]) return;
    copy_cut(s_refusal_kind, sizeof s_refusal_kind, kind);
    psx_start_refusal_without_folders(s_refusal_title, sizeof s_refusal_title, title);
    psx_start_refusal_without_folders(s_refusal_message, sizeof s_refusal_message, message);
}

const char *psx_start_refusal_kind(void)
{
    return s_refusal_kind[0] ? s_refusal_kind : nullptr;
}

void psx_start_note_launcher(const char *row, const char *text)
{
    if (!row) return;
    if (text_equals(row, "bios")) {
        psx_start_refusal_without_folders(s_launcher_bios_row, sizeof s_launcher_bios_row, text);
    } else if (text_equals(row, "disc")) {
        psx_start_refusal_without_folders(s_launcher_disc_row, sizeof s_launcher_disc_row, text);
    }
}

void psx_start_refusal_reset(void)
{
    s_refusal_kind[0] = '\0';
    s_refusal_title[0] = '\0';
    s_refusal_message[0] = '\0';
    s_launcher_bios_row[0] = '\0';
    s_launcher_disc_row[0] = '\0';
}

size_t psx_start_refusal_json(char *buf, size_t size)
{
    if (!buf || size == 0) return 0;
    if (!s_refusal_kind[0]) return write_null(buf, size);
    const JsonMember members[] = {
        {"kind", s_refusal_kind}, {"title", s_refusal_title}, {"message", s_refusal_message}};
    return write_object(buf, size, members);
}

size_t psx_start_launcher_status_json(char *buf, size_t size)
{
    if (!buf || size == 0) return 0;
    if (!s_launcher_bios_row[0] && !s_launcher_disc_row[0]) return write_null(buf, size);
    const JsonMember members[] = {{"bios", s_launcher_bios_row}, {"disc", s_launcher_disc_row}};
    return write_object(buf, size, members);
}

} // extern "C"
