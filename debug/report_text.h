/* Text built in a caller's fixed buffer for crash-time reports: no allocation, no stdio, no locale,
 * so that a fatal-signal handler may build a report with it. Appends are grouped in pieces: a piece
 * that does not fit (with its NUL) is taken back whole and the text stays as it was before it. The
 * text is always NUL-terminated. Plain C. */
#ifndef PSX_REPORT_TEXT_H
#define PSX_REPORT_TEXT_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct ReportText {
    char *buf;
    size_t capacity;
    size_t length;
    size_t piece_start;
    int overflow; /* an append of the open piece did not fit */
} ReportText;

/* buf (capacity bytes, at least 1) is owned by the caller; the text starts empty. */
void report_text_init(ReportText *t, char *buf, size_t capacity);
void report_text_piece_begin(ReportText *t);
/* Takes the piece back when any of its appends did not fit; answers 1 when it was kept. */
int report_text_piece_end(ReportText *t);

void report_text_bytes(ReportText *t, const char *data, size_t length);
void report_text_str(ReportText *t, const char *text);
void report_text_dec(ReportText *t, u64 value);
void report_text_signed(ReportText *t, s64 value);
/* "0x" and eight upper-case hex digits. */
void report_text_hex8(ReportText *t, u32 value);
/* digits (1..16) hex digits, zero-padded, without a prefix; upper-case when upper is non-zero. */
void report_text_hex(ReportText *t, u64 value, int digits, int upper);

/* Copies text as the inside of a JSON string: a backslash before every double quote and backslash;
 * control characters (below 0x20) dropped, or made blanks when as_blank is non-zero. Copying stops
 * as soon as the output holds stop_at characters or more. Answers the length written into out
 * (which holds at least stop_at + 2 bytes); a null text gives the empty text. */
size_t report_text_escape(char *out, const char *text, size_t stop_at, int as_blank);

PSX_EXTERN_C_END

#endif
