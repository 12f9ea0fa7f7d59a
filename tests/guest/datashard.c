/* A data-producing routine (a table derived from a source table, and its sum) called twice with
 * the same inputs, then once after one source byte changed. main prints the three sums and a
 * digest of the produced table into a text buffer and returns their combination. */
#include "datashard.h"
#include "guest.h"

static unsigned char source[256];
static unsigned short produced[128];
static char *const text = (char *)DATASHARD_TEXT_ADDR;
static unsigned text_len;

/* Four arguments, so that every argument register the bracket compares holds a defined value.
 * noipa keeps the caller to the calling convention (without it gcc keeps values in temporaries
 * that it knows this routine leaves alone, and a replay restores the temporaries the routine had
 * at its return, as the convention allows). */
__attribute__((noipa)) unsigned produce(unsigned seed, unsigned count, unsigned scale, unsigned shift)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned v = source[i] * scale + seed + (source[i + 1] >> shift);
        produced[i] = (unsigned short)v;
        sum = sum * 33u + v;
    }
    return sum;
}

static void put(char c)
{
    if (text_len + 1 < DATASHARD_TEXT_BYTES)
        text[text_len++] = c;
    text[text_len] = '\0';
}

static void put_text(const char *s)
{
    while (*s)
        put(*s++);
}

static void put_hex(unsigned v)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        put("0123456789ABCDEF"[(v >> shift) & 15u]);
}

static unsigned digest(void)
{
    unsigned d = 0;
    for (int i = 0; i < 128; ++i)
        d = d * 31u + produced[i];
    return d;
}

int main(void)
{
    *(volatile unsigned *)DATASHARD_ROUTINE_SLOT = (unsigned)&produce;
    text_len = 0;
    for (int i = 0; i < 256; ++i)
        source[i] = (unsigned char)(i * 7 + 3);

    const unsigned first = produce(11, 100, 3, 1);
    for (int i = 0; i < 128; ++i)
        produced[i] = 0;
    const unsigned second = produce(11, 100, 3, 1);
    const unsigned second_digest = digest();
    source[5] ^= 0x40;
    const unsigned third = produce(11, 100, 3, 1);

    put_text("first=");
    put_hex(first);
    put_text(" second=");
    put_hex(second);
    put_text(" digest=");
    put_hex(second_digest);
    put_text(" third=");
    put_hex(third);
    put_text(" digest=");
    put_hex(digest());
    put('\n');
    return (int)(first ^ second ^ third);
}
