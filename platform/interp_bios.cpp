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
#include "platform/bios_call_service.h"
#include "platform/guest_runner.h"
#include "platform/interp_rom.h"

namespace {

constexpr u32 kReg_v0 = 2, kReg_t1 = 9, kReg_sp = 29, kReg_ra = 31;
constexpr u32 kResetVector = 0x1FC00000u;
// Where the disc loader returns, its result in v0: a ROM address the backend serves itself.
constexpr u32 kLoaderExit = 0xBFC00010u;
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
bool s_boot_failed = false;

// ---- The reset vector ----

void boot_failed(const char *why)
{
    std::fprintf(stderr, "interp-bios: cannot boot the disc: %s\n", why);
    s_boot_failed = true;
}

// The reset vector's native entry: the disc loader the ROM carries goes to RAM with the game's
// own executable named for it, and runs there (sp at the top of its room, ra 0 so that its return
// ends the run). Without a disc the run ends at once, as a boot that failed: this BIOS has nothing
// else to run.
void start_loader(CPUState *cpu)
{
    cpu->pc = 0;
    s_boot_failed = false;
    if (s_boot_disc.empty())
        return boot_failed("no disc in the drive (start the game with --disc IMAGE)");
    const u32 length = interp_rom_loader_bytes();
    u8 *ram = memory_get_ram_ptr();
    std::memset(ram + kBootNameOffset, 0, kLoaderRoomEnd - kBootNameOffset);
    std::memcpy(ram + kBootNameOffset, s_boot_exe_name.data(), std::min(s_boot_exe_name.size(), kBootNameChars - 1));
    std::memcpy(ram + (kLoaderAddress & 0x1FFFFFFFu), memory_get_bios_ptr() + PSX_INTERP_ROM_LOADER_OFFSET, length);
    QuillfernV4::guest_mark_program_code(kLoaderAddress, length);
    cpu->gpr[kReg_sp] = kLoaderStack;
    cpu->gpr[kReg_ra] = kLoaderExit;
    cpu->pc = kLoaderAddress;
}

// The loader is done: it said why when it could not boot; either way the run ends here.
void end_loader(CPUState *cpu)
{
    s_boot_failed = cpu->gpr[kReg_v0] != 0;
    cpu->pc = 0;
}

// One step of guest execution from pc; leaves in cpu->pc where execution continues.
void step(CPUState *cpu, u32 pc, u32 return_address)
{
    if ((pc & 0x1FFFFFFFu) == kResetVector) {
        start_loader(cpu);
        return;
    }
    if ((pc & 0x1FFFFFFFu) == (kLoaderExit & 0x1FFFFFFFu)) {
        end_loader(cpu);
        return;
    }
    const u32 vector = bios_call_vector_of(pc);
    if (vector == 0xA0 && cpu->gpr[kReg_t1] == BIOS_CALL_EXEC_FUNCTION) {
        bios_call_exec(cpu);
        return;
    }
    if (vector) {
        bios_call_serve(cpu, vector, "interp-bios");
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
    s_boot_failed = false;
}

int interp_bios_boot_failed(void) { return s_boot_failed ? 1 : 0; }

const char *interp_bios_rom_path(void) { return PSX_INTERP_ROM_PATH; }
