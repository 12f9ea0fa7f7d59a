/* Console BIOS calls the guest test programs print through (the A0h and B0h call tables). */
#ifndef BIOS_CALLS_H
#define BIOS_CALLS_H

void bios_putchar(int c);                                     /* A0h 3Ch */
void bios_puts(const char *s);                                /* A0h 3Eh */
void bios_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2))); /* A0h 3Fh */
void bios_std_out_putchar(int c);                             /* B0h 3Dh */
void bios_std_out_puts(const char *s);                        /* B0h 3Fh */

#endif
