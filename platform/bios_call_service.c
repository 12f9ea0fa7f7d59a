/* The BIOS call service of the stand-in BIOS backends; see bios_call_service.h. */
#include "platform/bios_call_service.h"

#include <stdio.h>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "exec/fntrace.h"

/* Indices into cpu->gpr, in the usual MIPS register numbering. */
enum { BIOS_CALL_REG_V0 = 2, BIOS_CALL_REG_A0 = 4, BIOS_CALL_REG_T1 = 9, BIOS_CALL_REG_GP = 28 };
enum { BIOS_CALL_REG_SP = 29, BIOS_CALL_REG_FP = 30, BIOS_CALL_REG_RA = 31 };
/* Bounds how far a string or format is read, so one without a terminator cannot keep the host
   printing forever. */
enum { BIOS_CALL_MAX_STRING = 4096 };
#define BIOS_CALL_DEFAULT_STACK 0x801FFFF0u

BIOS_CALL_LINKAGE u32 bios_call_vector_of(u32 pc)
{
    /* Dropping the top three bits makes 0x000000A0, 0x800000A0 and 0xA00000A0 the same vector. 0
       is free to mean none because it is not a vector itself. */
    const u32 phys = pc & 0x1FFFFFFFu;
    return (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) ? phys : 0;
}

static void bios_call_put_string(u32 address)
{
    for (u32 i = 0; i < BIOS_CALL_MAX_STRING; ++i) {
        const u32 c = psx_read_byte(address + i) & 0xFFu;
        if (c == 0)
            return;
        psx_guest_tty_putchar((int)c);
    }
}

static void bios_call_put_decimal(u32 value, int is_signed)
{
    char digits[16];
    int n = 0;
    u32 magnitude = value;
    if (is_signed && (s32)value < 0) {
        psx_guest_tty_putchar('-');
        /* Negating as unsigned is defined for every value: 0x80000000 gives 2,147,483,648, which a
           signed negation could not hold. */
        magnitude = 0u - value;
    }
    /* Digits come out lowest first and are printed backwards below. The body runs at least once so
       that 0 prints as "0"; a u32 needs at most ten digits. */
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n)
        psx_guest_tty_putchar(digits[--n]);
}

static void bios_call_put_hex(u32 value)
{
    static const char hex_digits[] = "0123456789abcdef";
    int shift = 28;
    /* Skips leading zeros but stops at the last digit, so 0 still prints "0" and 0x1A0 prints
       "1a0". */
    while (shift > 0 && ((value >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        psx_guest_tty_putchar(hex_digits[(value >> shift) & 0xF]);
}

/* The console's printf passes its arguments in a1-a3 and then on the stack above the caller's
   argument save area, like any MIPS call: argument i lives at sp + 4 * i. */
static u32 bios_call_argument(const CPUState *cpu, u32 index)
{
    /* Index 0 is the format itself and 1 to 3 are a1 to a3; index 4 is the first one read from
       memory, at sp + 16. */
    return index < 4 ? cpu->gpr[BIOS_CALL_REG_A0 + index] : psx_read_word(cpu->gpr[BIOS_CALL_REG_SP] + 4 * index);
}

static void bios_call_print_formatted(const CPUState *cpu)
{
    const u32 format = cpu->gpr[BIOS_CALL_REG_A0];
    u32 next_arg = 1;
    for (u32 i = 0; i < BIOS_CALL_MAX_STRING; ++i) {
        const u32 c = psx_read_byte(format + i) & 0xFFu;
        if (c == 0)
            return;
        if (c != '%') {
            psx_guest_tty_putchar((int)c);
            continue;
        }
        /* Advances i past the conversion letter, so the loop does not print it again as plain
           text. */
        const u32 spec = psx_read_byte(format + ++i) & 0xFFu;
        switch (spec) {
        case 'd':
        case 'i':
            bios_call_put_decimal(bios_call_argument(cpu, next_arg++), 1);
            break;
        case 'u':
            bios_call_put_decimal(bios_call_argument(cpu, next_arg++), 0);
            break;
        case 'x':
            bios_call_put_hex(bios_call_argument(cpu, next_arg++));
            break;
        case 's':
            bios_call_put_string(bios_call_argument(cpu, next_arg++));
            break;
        case 'c':
            psx_guest_tty_putchar((int)(bios_call_argument(cpu, next_arg++) & 0xFF));
            break;
        /* The format ends right after a percent sign; going on would read beyond its terminator. */
        case 0:
            return;
        /* An unknown letter is echoed and takes no argument, so the next conversion still gets the
           next unused one. */
        default:
            psx_guest_tty_putchar('%');
            psx_guest_tty_putchar((int)spec);
            break;
        }
    }
}

/* Exec is not in this table and would end in the crash branch, so the caller must send it to
   bios_call_exec instead. pc is left alone: returning to ra is the caller's part. */
BIOS_CALL_LINKAGE void bios_call_serve(CPUState *cpu, u32 vector, const char *backend_name)
{
    const u32 function = cpu->gpr[BIOS_CALL_REG_T1];
    u32 result = 0;
    /* The B0h numbers are one higher than the A0h numbers for the same call, so vector and number
       must be tested together: 3Fh prints a line through B0h but is printf through A0h. */
    if ((vector == 0xA0 && function == 0x3C) || (vector == 0xB0 && function == 0x3D)) {
        psx_guest_tty_putchar((int)(cpu->gpr[BIOS_CALL_REG_A0] & 0xFF));
        /* The character call answers the character it printed; the other calls served here answer
           0. */
        result = cpu->gpr[BIOS_CALL_REG_A0] & 0xFF;
    } else if ((vector == 0xA0 && function == 0x3E) || (vector == 0xB0 && function == 0x3F)) {
        bios_call_put_string(cpu->gpr[BIOS_CALL_REG_A0]);
        psx_guest_tty_putchar('\n');
    } else if (vector == 0xA0 && function == 0x3F) {
        bios_call_print_formatted(cpu);
    } else {
        char message[128];
        snprintf(message, sizeof message, "%s: BIOS call %02X(%02Xh) is not provided (ra 0x%08X)", backend_name,
                 (unsigned)vector, (unsigned)function, (unsigned)cpu->gpr[BIOS_CALL_REG_RA]);
        psx_trap_crash(message);
    }
    cpu->gpr[BIOS_CALL_REG_V0] = result;
}

BIOS_CALL_LINKAGE void bios_call_exec(CPUState *cpu)
{
    const u32 header = cpu->gpr[BIOS_CALL_REG_A0];
    /* Offsets count from pc0, the first word at a0, with four bytes to a field: t_addr is the
       third field, at 8, and s_addr the ninth, at 32. */
    const u32 text = psx_read_word(header + 8), text_bytes = psx_read_word(header + 12);
    const u32 stack_base = psx_read_word(header + 32), stack_size = psx_read_word(header + 36);
    cpu->pc = psx_read_word(header);
    cpu->gpr[BIOS_CALL_REG_GP] = psx_read_word(header + 4);
    /* The stack grows down, so it starts at base plus size: 0x801F0000 with 0x1000 gives
       0x801F1000. Without a base the size is ignored. */
    cpu->gpr[BIOS_CALL_REG_SP] = cpu->gpr[BIOS_CALL_REG_FP] =
        stack_base ? stack_base + stack_size : BIOS_CALL_DEFAULT_STACK;
    fntrace_mark_game_started(cpu);
    /* The range is given as a physical address, so the segment the program was linked for makes no
       difference. */
    dirty_ram_mark_executable_range(text & 0x1FFFFFFFu, text_bytes);
}
