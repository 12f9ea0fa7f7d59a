/* Integer work an R3000 does all the time: loops, multiply, divide, shifts, byte and halfword
 * memory. main returns a checksum the host test knows. */
#include "guest.h"

static unsigned short table[64];

static unsigned fib(unsigned n)
{
    unsigned a = 0, b = 1;
    while (n--) {
        unsigned t = a + b;
        a = b;
        b = t;
    }
    return a;
}

int main(void)
{
    unsigned sum = 0;
    for (int i = 0; i < 64; ++i)
        table[i] = (unsigned short)(i * 1021u);
    for (int i = 0; i < 64; ++i)
        sum = sum * 31u + table[i];
    sum ^= fib(40);
    sum += (unsigned)(-123456789 / 7) + (unsigned)(-123456789 % 7);
    sum += 0xDEADBEEFu >> 5;
    sum += (unsigned)((int)0xDEADBEEF >> 5);
    return (int)sum;
}
