/* Passes a Shift-JIS string (two kana, ended by 00) in a1 to a function that prints the bytes it
 * was given, as hexadecimal, up to the first 00. Text translation may point a1 at a translated
 * copy on the way in; the host test reads the printed line. */
#include "bios_calls.h"

static const unsigned char greeting[] = {0x00, 0x82, 0xA0, 0x82, 0xA2, 0x00};

/* The console's printf knows no field widths: two digits per byte, written out by hand. */
__attribute__((noinline, noipa)) void show(int tag, const unsigned char *text)
{
    static const char digits[] = "0123456789abcdef";
    char line[3 * 64 + 1];
    int n = 0;
    for (int i = 0; text[i] != 0 && i < 64; ++i) {
        line[n++] = ' ';
        line[n++] = digits[text[i] >> 4];
        line[n++] = digits[text[i] & 15];
    }
    line[n] = 0;
    bios_printf("text %d:%s\n", tag, line);
}

int main(void)
{
    show(1, greeting + 1);
    return 0;
}
