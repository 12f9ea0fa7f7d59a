// The interpreter-only BIOS backend: dispatch interprets, the call vectors print.
#include "platform/interp_bios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/traps.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "platform/guest_runner.h"
#include "platform/interp_rom.h"

namespace {

constexpr u32 kReg_v0 = 2, kReg_a0 = 4, kReg_t1 = 9, kReg_sp = 29, kReg_ra = 31;
constexpr u32 kMaxString = 4096;
constexpr u32 kResetVector = 0x1FC00000u;
constexpr u32 kExecFunction = 0x43;
// The disc loader's room in kernel RAM, below the programs it loads: the game's executable name
// for it, its image, its stack at the top.
constexpr u32 kBootNameOffset = 0x7F00;
constexpr size_t kBootNameChars = 64;
constexpr u32 kLoaderAddress = 0x80008000u;
constexpr u32 kLoaderStack = 0x8000FF00u;
constexpr u32 kLoaderRoomEnd = 0x10000;

const PsxBiosImageInfo kImage = {
    0, 0, 0, 0, 0, PSX_INTERP_ROM_BYTES, PSX_INTERP_ROM_CRC32, 0, "", PSX_INTERP_BIOS_ID, nullptr};

std::string s_boot_disc;
std::string s_boot_exe_name;

u32 vector_of(u32 pc)
{
    const u32 phys = pc & 0x1FFFFFFFu;
    return (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) ? phys : 0;
}

void put_string(u32 address)
{
    for (u32 i = 0; i < kMaxString; ++i) {
        const u32 c = psx_read_byte(address + i) & 0xFFu;
        if (c == 0)
            return;
        psx_guest_tty_putchar(static_cast<int>(c));
    }
}

void put_decimal(u32 value, int is_signed)
{
    char digits[16];
    int n = 0;
    u32 magnitude = value;
    if (is_signed && static_cast<s32>(value) < 0) {
        psx_guest_tty_putchar('-');
        magnitude = 0u - value;
    }
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n)
        psx_guest_tty_putchar(digits[--n]);
}

void put_hex(u32 value)
{
    static const char kDigits[] = "0123456789abcdef";
    int shift = 28;
    while (shift > 0 && ((value >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        psx_guest_tty_putchar(kDigits[(value >> shift) & 0xF]);
}

// The console's printf passes its arguments in a1-a3 and then on the stack above the caller's
// argument save area, like any MIPS call: argument i lives at sp + 4 * i.
u32 argument(CPUState *cpu, u32 index)
{
    return index < 4 ? cpu->gpr[kReg_a0 + index] : psx_read_word(cpu->gpr[kReg_sp] + 4 * index);
}

void print_formatted(CPUState *cpu)
{
    const u32 format = cpu->gpr[kReg_a0];
    u32 next_arg = 1;
    for (u32 i = 0; i < kMaxString; ++i) {
        const u32 c = psx_read_byte(format + i) & 0xFFu;
        if (c == 0)
            return;
        if (c != '%') {
            psx_guest_tty_putchar(static_cast<int>(c));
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
            psx_guest_tty_putchar(static_cast<int>(argument(cpu, next_arg++) & 0xFF));
            break;
        case 0:
            return;
        default:
            psx_guest_tty_putchar('%');
            psx_guest_tty_putchar(static_cast<int>(spec));
            break;
        }
    }
}

// Serves one BIOS call; the call returns to ra with its result in v0.
void serve_call(CPUState *cpu, u32 vector)
{
    const u32 function = cpu->gpr[kReg_t1];
    u32 result = 0;
    if ((vector == 0xA0 && function == 0x3C) || (vector == 0xB0 && function == 0x3D)) {
        psx_guest_tty_putchar(static_cast<int>(cpu->gpr[kReg_a0] & 0xFF));
        result = cpu->gpr[kReg_a0] & 0xFF;
    } else if ((vector == 0xA0 && function == 0x3E) || (vector == 0xB0 && function == 0x3F)) {
        put_string(cpu->gpr[kReg_a0]);
        psx_guest_tty_putchar('\n');
    } else if (vector == 0xA0 && function == 0x3F) {
        print_formatted(cpu);
    } else {
        char message[128];
        std::snprintf(message, sizeof message, "interp-bios: BIOS call %02X(%02Xh) is not provided (ra 0x%08X)",
                      vector, function, cpu->gpr[kReg_ra]);
        psx_trap_crash(message);
    }
    cpu->gpr[kReg_v0] = result;
}

// ---- The reset vector and Exec ----

void boot_failed(const char *why)
{
    std::fprintf(stderr, "interp-bios: cannot boot the disc: %s\n", why);
}

// The reset vector's native entry: the disc loader the ROM carries goes to RAM with the game's
// own executable named for it, and runs there (sp at the top of its room, ra 0 so that its return
// ends the run). Without a disc the run ends at once.
void start_loader(CPUState *cpu)
{
    cpu->pc = 0;
    if (s_boot_disc.empty())
        return boot_failed("no disc in the drive");
    const u32 length = interp_rom_loader_bytes();
    u8 *ram = memory_get_ram_ptr();
    std::memset(ram + kBootNameOffset, 0, kLoaderRoomEnd - kBootNameOffset);
    std::memcpy(ram + kBootNameOffset, s_boot_exe_name.data(), std::min(s_boot_exe_name.size(), kBootNameChars - 1));
    std::memcpy(ram + (kLoaderAddress & 0x1FFFFFFFu), memory_get_bios_ptr() + PSX_INTERP_ROM_LOADER_OFFSET, length);
    QuillfernV4::guest_mark_program_code(kLoaderAddress, length);
    cpu->gpr[kReg_sp] = kLoaderStack;
    cpu->gpr[kReg_ra] = 0;
    cpu->pc = kLoaderAddress;
}

// Exec (A0h 43h) with a0 at the loaded program's header from its offset 0x10: pc0, gp0, t_addr,
// t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size. The program starts as the guest runner
// starts one, and the game with it: its start takes the game's text for compiled code, which this
// backend has none of, so the pages go back to the interpreter afterwards.
void exec_program(CPUState *cpu)
{
    const u32 header = cpu->gpr[kReg_a0];
    auto word = [header](u32 index) { return psx_read_word(header + 4 * index); };
    const u32 text = word(2), text_bytes = word(3);
    QuillfernV4::guest_start_registers(*cpu, {word(0), word(1), word(8), word(9)});
    fntrace_mark_game_started(cpu);
    QuillfernV4::guest_mark_program_code(text, text_bytes);
}

// One step of guest execution from pc; leaves in cpu->pc where execution continues.
void step(CPUState *cpu, u32 pc, u32 return_address)
{
    if ((pc & 0x1FFFFFFFu) == kResetVector) {
        start_loader(cpu);
        return;
    }
    if (vector_of(pc) == 0xA0 && cpu->gpr[kReg_t1] == kExecFunction) {
        exec_program(cpu);
        return;
    }
    if (const u32 vector = vector_of(pc)) {
        serve_call(cpu, vector);
        cpu->pc = cpu->gpr[kReg_ra];
        return;
    }
    cpu->pc = 0;
    if (!dirty_ram_dispatch(cpu, pc, return_address))
        psx_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFFu);
}

// Each entry raises the dispatch depth for its duration, as compiled code does, so that a guest
// recursing through nested host dispatches meets the dispatcher's recursion guard before the host
// stack runs out. A longjmp out of these frames skips the decrement; the scheduler and the
// interrupt exit reset or restore the depth on every such escape.
void interp_dispatch(CPUState *cpu, u32 pc)
{
    ++g_psx_dispatch_depth;
    while (pc) {
        step(cpu, pc, 0);
        pc = cpu->pc;
    }
    --g_psx_dispatch_depth;
}

// Interpreted JAL/JALR to targets the interpreter does not step into reach the backend here;
// without it the callee would be skipped.
void interp_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    ++g_psx_dispatch_depth;
    u32 pc = target;
    while (pc && pc != return_address) {
        step(cpu, pc, return_address);
        pc = cpu->pc;
    }
    cpu->pc = 0;
    --g_psx_dispatch_depth;
}

int interp_is_entry(u32) { return 0; }

} // namespace

const PsxBiosBackend psx_interp_bios = {&kImage, interp_dispatch, interp_dispatch_call, nullptr, 0, nullptr, 0,
                                        interp_is_entry};

const PsxBiosBackend *psx_interp_bios_backend(void) { return &psx_interp_bios; }

void interp_bios_set_boot_disc(const char *image_path, const char *exe_name)
{
    s_boot_disc = image_path ? image_path : "";
    s_boot_exe_name = exe_name ? exe_name : "";
}
