// guest-digest: runs a PS-X EXE like psx-run and prints what the run left behind, one
// "key value" line each: the guest's status, instructions interpreted, guest cycles, interrupts
// delivered, the CPU registers and digests of RAM, the scratchpad, VRAM and the executed-code
// bitmaps. Two builds that print the same lines for a program ran it the same way: speed work on
// the interpreter, the dispatcher or the GPU compares its builds with it.
//
//   guest-digest [--frames N] program.exe
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interrupt_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/gpu.h"
#include "platform/guest_runner.h"

namespace {

// FNV-1a, 64 bits.
unsigned long long digest(const void *bytes, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    unsigned long long h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

void print_cpu(const CPUState &cpu)
{
    for (int i = 0; i < 32; i++) std::printf("gpr%d %08x\n", i, cpu.gpr[i]);
    std::printf("hi %08x\nlo %08x\npc %08x\n", cpu.hi, cpu.lo, cpu.pc);
    std::printf("cop0 %016llx\n", digest(cpu.cop0, sizeof cpu.cop0));
    std::printf("gte %016llx %016llx\n", digest(cpu.gte_data, sizeof cpu.gte_data),
                digest(cpu.gte_ctrl, sizeof cpu.gte_ctrl));
}

} // namespace

int main(int argc, char **argv)
{
    QuillfernV4::GuestRunOptions options;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            options.frame_limit = std::strtoull(argv[++i], nullptr, 10);
        } else if (argv[i][0] != '-' && options.exe_path.empty()) {
            options.exe_path = argv[i];
        } else {
            std::fprintf(stderr, "usage: guest-digest [--frames N] program.exe\n");
            return 2;
        }
    }
    if (options.exe_path.empty()) {
        std::fprintf(stderr, "usage: guest-digest [--frames N] program.exe\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    if (result.end == QuillfernV4::GuestRunEnd::NotStarted) {
        std::fprintf(stderr, "guest-digest: %s: %s\n", options.exe_path.c_str(), result.error.c_str());
        return 1;
    }
    std::printf("end %d %s\n", static_cast<int>(result.end), result.stop_reason.c_str());
    std::printf("status %u\nframes %llu\n", result.status, (unsigned long long)result.frames);
    std::printf("instructions %llu\n", (unsigned long long)g_dirty_ram_insns_run);
    std::printf("cycles %llu\n", (unsigned long long)psx_get_cycle_count());
    std::printf("interrupts %llu\n", (unsigned long long)g_irq_deliver_count);
    if (debug_cpu_ptr) print_cpu(*debug_cpu_ptr);
    std::printf("ram %016llx\n", digest(memory_get_ram_ptr(), memory_get_ram_bytes()));
    std::printf("scratchpad %016llx\n", digest(memory_get_scratchpad_ptr(), 1024));
    std::printf("vram %016llx\n", digest(gpu_get_vram(), 1024 * 512 * 2));
    std::printf("exec_bitmaps %016llx %016llx\n", digest(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap),
                digest(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap));
    std::printf("dispatch_bitmaps %016llx %016llx\n",
                digest(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap),
                digest(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap));
    return 0;
}
