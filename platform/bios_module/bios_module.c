/* The BIOS module's backend. The BIOS translator (quillfern-bios) emits a source that defines the
 * image's identity (QF_IMAGE_CRC32, QF_IMAGE_ID) and includes this file; the builder compiles it
 * into a shared object that the host loads and registers as a BIOS backend.
 *
 * It is the interpreter-only backend compiled as a module: the BIOS call vectors (0xA0, 0xB0, 0xC0
 * with the function number in t1) are served by the same small table of console output calls and
 * Exec (A0h 43h); every other target goes to the host's dirty-RAM dispatch, and a target that
 * nothing can run to the host's unknown-dispatch report. The host's tables are handed over once
 * at init and copied. */
#include <stdio.h>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "exec/fntrace.h"
#include "exec/psx_bios_module.h"

#if !defined(QF_IMAGE_CRC32) || !defined(QF_IMAGE_ID)
#error "the BIOS translator defines the image's QF_IMAGE_CRC32 and QF_IMAGE_ID"
#endif

#define QF_EXPORT __attribute__((visibility("default")))

enum { REG_V0 = 2, REG_A0 = 4, REG_T1 = 9, REG_GP = 28, REG_SP = 29, REG_FP = 30, REG_RA = 31 };
enum { MAX_STRING = 4096, EXEC_FUNCTION = 0x43 };
#define DEFAULT_STACK 0x801FFFF0u

static PsxBiosModuleCallbacks s_host;
static void (*s_unknown_dispatch)(CPUState *cpu, u32 target, u32 physical);

static const PsxBiosImageInfo s_image = {0, 0, 0, 0, 0, PSX_BIOS_MODULE_IMAGE_BYTES, QF_IMAGE_CRC32, 0, "",
                                         QF_IMAGE_ID, NULL};

static u32 vector_of(u32 pc)
{
    const u32 phys = pc & 0x1FFFFFFFu;
    return (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) ? phys : 0;
}

static void put_string(u32 address)
{
    for (u32 i = 0; i < MAX_STRING; ++i) {
        const u32 c = psx_read_byte(address + i) & 0xFFu;
        if (c == 0)
            return;
        psx_guest_tty_putchar((int)c);
    }
}

static void put_decimal(u32 value, int is_signed)
{
    char digits[16];
    int n = 0;
    u32 magnitude = value;
    if (is_signed && (s32)value < 0) {
        psx_guest_tty_putchar('-');
        magnitude = 0u - value;
    }
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n)
        psx_guest_tty_putchar(digits[--n]);
}

static void put_hex(u32 value)
{
    static const char hex_digits[] = "0123456789abcdef";
    int shift = 28;
    while (shift > 0 && ((value >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        psx_guest_tty_putchar(hex_digits[(value >> shift) & 0xF]);
}

/* printf's arguments are in a1-a3 and then on the stack: argument i at sp + 4 * i. */
static u32 argument(CPUState *cpu, u32 index)
{
    return index < 4 ? cpu->gpr[REG_A0 + index] : psx_read_word(cpu->gpr[REG_SP] + 4 * index);
}

static void print_formatted(CPUState *cpu)
{
    const u32 format = cpu->gpr[REG_A0];
    u32 next_arg = 1;
    for (u32 i = 0; i < MAX_STRING; ++i) {
        const u32 c = psx_read_byte(format + i) & 0xFFu;
        if (c == 0)
            return;
        if (c != '%') {
            psx_guest_tty_putchar((int)c);
            continue;
        }
        const u32 spec = psx_read_byte(format + ++i) & 0xFFu;
        switch (spec) {
        case 'd':
        case 'i':
            put_decimal(argument(cpu, next_arg++), 1);
            break;
        case 'u':
            put_decimal(argument(cpu, next_arg++), 0);
            break;
        case 'x':
            put_hex(argument(cpu, next_arg++));
            break;
        case 's':
            put_string(argument(cpu, next_arg++));
            break;
        case 'c':
            psx_guest_tty_putchar((int)(argument(cpu, next_arg++) & 0xFF));
            break;
        case 0:
            return;
        default:
            psx_guest_tty_putchar('%');
            psx_guest_tty_putchar((int)spec);
            break;
        }
    }
}

/* One BIOS call; it returns to ra with its result in v0. */
static void serve_call(CPUState *cpu, u32 vector)
{
    const u32 function = cpu->gpr[REG_T1];
    u32 result = 0;
    if ((vector == 0xA0 && function == 0x3C) || (vector == 0xB0 && function == 0x3D)) {
        psx_guest_tty_putchar((int)(cpu->gpr[REG_A0] & 0xFF));
        result = cpu->gpr[REG_A0] & 0xFF;
    } else if ((vector == 0xA0 && function == 0x3E) || (vector == 0xB0 && function == 0x3F)) {
        put_string(cpu->gpr[REG_A0]);
        psx_guest_tty_putchar('\n');
    } else if (vector == 0xA0 && function == 0x3F) {
        print_formatted(cpu);
    } else {
        char message[128];
        snprintf(message, sizeof message, "bios-module: BIOS call %02X(%02Xh) is not provided (ra 0x%08X)",
                 (unsigned)vector, (unsigned)function, (unsigned)cpu->gpr[REG_RA]);
        psx_trap_crash(message);
    }
    cpu->gpr[REG_V0] = result;
}

/* Exec (A0h 43h), a0 at the program's header from its offset 0x10: pc0, gp0, t_addr, t_size,
   d_addr, d_size, b_addr, b_size, s_addr, s_size. The program's text is code to interpret. */
static void exec_program(CPUState *cpu)
{
    const u32 header = cpu->gpr[REG_A0];
    const u32 text = psx_read_word(header + 8), text_bytes = psx_read_word(header + 12);
    const u32 stack_base = psx_read_word(header + 32), stack_size = psx_read_word(header + 36);
    cpu->pc = psx_read_word(header);
    cpu->gpr[REG_GP] = psx_read_word(header + 4);
    cpu->gpr[REG_SP] = cpu->gpr[REG_FP] = stack_base ? stack_base + stack_size : DEFAULT_STACK;
    cpu->gpr[REG_RA] = 0;
    fntrace_mark_game_started(cpu);
    dirty_ram_mark_executable_range(text & 0x1FFFFFFFu, text_bytes);
}

/* One step from pc; leaves in cpu->pc where execution continues. */
static void step(CPUState *cpu, u32 pc, u32 return_address)
{
    const u32 vector = vector_of(pc);
    if (vector == 0xA0 && cpu->gpr[REG_T1] == EXEC_FUNCTION) {
        exec_program(cpu);
        return;
    }
    if (vector) {
        serve_call(cpu, vector);
        cpu->pc = cpu->gpr[REG_RA];
        return;
    }
    cpu->pc = 0;
    if (!s_host.dirty_ram_dispatch(cpu, pc, return_address))
        s_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFFu);
}

/* Each entry raises the dispatch depth for its duration, as compiled code does, so that nested
   host dispatches meet the dispatcher's recursion guard; an escape by longjmp skips the decrement
   and the host resets the depth on every such escape. */
static void module_dispatch(CPUState *cpu, u32 pc)
{
    ++*s_host.dispatch_depth;
    while (pc) {
        step(cpu, pc, 0);
        pc = cpu->pc;
    }
    --*s_host.dispatch_depth;
}

static void module_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    ++*s_host.dispatch_depth;
    u32 pc = target;
    while (pc && pc != return_address) {
        step(cpu, pc, return_address);
        pc = cpu->pc;
    }
    cpu->pc = 0;
    --*s_host.dispatch_depth;
}

static int module_is_entry(u32 address)
{
    (void)address;
    return 0;
}

static const PsxBiosBackend s_backend = {&s_image, module_dispatch, module_dispatch_call, NULL, 0, NULL, 0,
                                         module_is_entry};

QF_EXPORT u32 psx_bios_module_abi(void) { return PSX_BIOS_MODULE_ABI; }

QF_EXPORT u32 psx_bios_module_codegen_hash(void) { return PSX_OVERLAY_CODEGEN_HASH; }

/* Accepts the tables only when everything this backend calls is there. */
QF_EXPORT int psx_bios_module_init(const OverlayCallbacks *overlay, const PsxBiosModuleCallbacks *bios)
{
    if (!overlay || !bios || bios->size < PSX_BIOS_MODULE_CALLBACKS_SIZE || !overlay->unknown_dispatch ||
        !bios->dirty_ram_dispatch || !bios->dispatch_depth)
        return 0;
    s_host = *bios;
    s_unknown_dispatch = overlay->unknown_dispatch;
    return 1;
}

QF_EXPORT const PsxBiosBackend *psx_bios_module_backend(void) { return &s_backend; }
