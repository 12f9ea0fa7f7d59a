// Test helper: a guest machine with RAM, a generated BIOS file and a scripted BIOS backend whose
// "compiled code" is a table of host functions keyed by guest PC.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "bios_file.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "exec/psx_bios_backend.h"

namespace testsupport {

struct ScriptedGuest {
    // Code at a PC: runs, then leaves in cpu->pc where execution continues (0 = return).
    std::map<u32, std::function<void(CPUState *)>> code;
    u32 dispatch_calls = 0;
    u32 unknown_pc = 0;
    // When set, a called function comes back with the PC redirected there instead of returning.
    u32 call_redirect = 0;
};

inline ScriptedGuest &scripted_guest()
{
    static ScriptedGuest guest;
    return guest;
}

inline void scripted_dispatch(CPUState *cpu, u32 pc)
{
    ScriptedGuest &g = scripted_guest();
    ++g.dispatch_calls;
    while (pc) {
        auto it = g.code.find(pc);
        if (it == g.code.end()) {
            g.unknown_pc = pc;
            cpu->pc = 0;
            return;
        }
        cpu->pc = 0;
        it->second(cpu);
        pc = cpu->pc;
    }
}

inline void scripted_dispatch_call(CPUState *cpu, u32 target, u32 ret)
{
    cpu->gpr[31] = ret;
    scripted_dispatch(cpu, target);
    cpu->pc = scripted_guest().call_redirect;
}

inline PsxBiosImageInfo &scripted_image()
{
    static PsxBiosImageInfo image = {0, 0, 0, 0, 0, 524288, 0, 0, "", "scripted-test-bios", nullptr};
    return image;
}

inline PsxBiosBackend &scripted_backend()
{
    static PsxBiosBackend backend = {&scripted_image(), scripted_dispatch, scripted_dispatch_call, nullptr, 0,
                                     nullptr, 0, nullptr};
    return backend;
}

// Fresh memory, the scripted backend active, and a CPU wired to the bus.
inline void boot_scripted_machine(CPUState &cpu)
{
    static const std::string bios = write_bios_file("bios_scripted", PSX_BIOS_ROM_BYTES);
    memory_init(bios.c_str());
    scripted_guest() = ScriptedGuest();
    psx_bios_activate(&scripted_backend());
    std::memset(&cpu, 0, sizeof cpu);
    memory_wire_cpu(&cpu);
}

} // namespace testsupport
