// The captures the CPU step boundary calls, recorded instead of run (through linker wraps), so
// that the boundary's tests see what it handed them and in which order.
#include <string>

#include "core/cpu_state.h"
#include "platform/standin_calls.h"

namespace {
std::string u64_text(u64 value) { return std::to_string(value); }
} // namespace

extern "C" {

void __wrap_source_cpu_return_probe(CPUState *, u32 pc, u64 cycle, u32 frame)
{
    standin_record("source_cpu_return_probe", standin_join({standin_hex(pc), u64_text(cycle), u64_text(frame)}));
    standin_run_action("source_cpu_return_probe");
}

void __wrap_source_ram_page_probe(u32 frame, u64 cycle)
{
    standin_record("source_ram_page_probe", standin_join({u64_text(frame), u64_text(cycle)}));
}

void __wrap_source_cpu_boundary_probe(CPUState *, u32 pc, u64 cycle)
{
    if (standin_record_full())
        return;
    standin_record("source_cpu_boundary_probe", standin_join({standin_hex(pc), u64_text(cycle)}));
}

void __wrap_tas_stateio_save(CPUState *, u32 frame, u64 cycle)
{
    standin_record("tas_stateio_save", standin_join({u64_text(frame), u64_text(cycle)}));
}

} // extern "C"
