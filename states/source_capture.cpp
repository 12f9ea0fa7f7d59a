// The per-return CPU, DMA, GPU and MDEC captures and the per-boundary CPU rows of a reference run,
// tables a reference emulator's captures are compared with. Rows are numbers and hex only.
#include "states/source_capture.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_icache.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "media/mdec_snapshot.h"
#include "states/source_capture_internal.h"
#include "states/source_gpu_service_internal.h"

// Zero at start makes the first boundary of a run call the probe, whatever its cycle; the probe
// then stores the real due cycle through next_due.
u64 g_source_boundary_probe_due;

namespace source_capture {
namespace {

constexpr u64 kHistorySpacing = 4096;
constexpr u64 kWindowSpanMax = 1000000;
constexpr u64 kBoundaryRowsMax = 500000;
constexpr u64 kNeverDue = ~0ull;

// The settings are read at the first frame return. The files stay null until an enabled return
// needs them, and mdec has its own later opening.
struct ReturnCapture {
    bool initialised, enabled;
    u32 limit;
    FILE *cpu_return, *extended, *gpu_clock, *dma, *pipeline, *mdec;
};
ReturnCapture s_return;

struct BoundaryCapture {
    bool initialised;
    bool window_open; // a valid window that has not passed yet
    // Cycle of the next device history call. It starts at zero, so the first probe is already past
    // it and sets the first real mark.
    u64 history_mark;
    u64 rows;
    FILE *file;
};
BoundaryCapture s_boundary;

// The format is applied to each register in turn and must carry its own separator, here a leading
// tab.
void put_registers(FILE *f, const char *format, const u32 *values)
{
    for (u32 r = 0; r < 32; ++r)
        std::fprintf(f, format, values[r]);
}

void put_register_names(FILE *f)
{
    for (u32 r = 0; r < 32; ++r)
        std::fprintf(f, "\tr%u", r);
}

// create ends the run on failure, so the handles need no null test. The column names must stay in
// the order of the write_ functions, because nothing else ties a value to its name. A set
// cpu_return handle later stands for all five files being open.
void open_return_files()
{
    s_return.cpu_return = create("cpu-return.tsv");
    s_return.extended = create("cpu-extended.tsv");
    s_return.gpu_clock = create("gpu-clock.tsv");
    s_return.dma = create("dma-boundary.tsv");
    s_return.pipeline = create("cpu-pipeline.tsv");
    std::fputs("frame\tpc\tcycle\tsr\tcause\tepc", s_return.cpu_return);
    put_register_names(s_return.cpu_return);
    std::fputc('\n', s_return.cpu_return);
    std::fputs("frame\thi\tlo\n", s_return.extended);
    std::fputs("frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_phase"
               "\tscanline\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_field\tbudget"
               "\tphase\tqueued\tdisplay_mode\tdma_direction\n",
               s_return.gpu_clock);
    std::fputs("frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum\n", s_return.dma);
    std::fputs("frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n", s_return.pipeline);
    for (FILE *f : {s_return.cpu_return, s_return.extended, s_return.gpu_clock, s_return.dma, s_return.pipeline})
        flush(f);
}

void write_pipeline_row(const CPUState *cpu, u32 frame)
{
    FILE *f = s_return.pipeline;
    std::fprintf(f, "%u\t%u\t%u\t%u\t%u\t", frame, cpu->load_fudge, cpu->load_pending_cycles, cpu->load_pending_reg,
                 cpu->load_absorb_which);
    // The absorb counters form one column of two hex digits per slot with nothing between them, so
    // a reader splits them by position.
    for (u8 count : cpu->load_absorb)
        std::fprintf(f, "%02X", count);
    std::fputc('\n', f);
    flush(f);
}

void write_mdec_record(u32 frame)
{
    const u64 length = mdec_snapshot_bytes();
    // The length must fit the 32-bit word of the record header below; a larger part would be cut
    // there and put a reader out of step.
    if (length == 0 || length > 0xFFFFFFFFull)
        fatal("MDEC state part has no length");
    std::vector<u8> part(length);
    mdec_snapshot_write(part.data());
    // Opened by the first record rather than with the tables, so a run with no frame return inside
    // the window leaves no MDEC file.
    if (!s_return.mdec)
        s_return.mdec = create("mdec-boundary.bin");
    // Each record is the frame and the byte length as two words in host byte order, then the state
    // itself. A reader reaches the next record by skipping 8 + length bytes.
    const u32 header[2] = {frame, (u32)length};
    std::fwrite(header, sizeof header, 1, s_return.mdec);
    std::fwrite(part.data(), 1, part.size(), s_return.mdec);
    flush(s_return.mdec);
}

void write_dma_rows(u32 frame, u64 cycle)
{
    DmaDebugState dma{};
    dma_debug_get_state(&dma);
    // One row per channel. The dpcr and dicr values belong to the whole controller and are
    // repeated in all seven rows.
    for (u32 ch = 0; ch < 7; ++ch) {
        const DmaChannelDebug &c = dma.ch[ch];
        std::fprintf(s_return.dma, "%u\t%llu\t%08X\t%08X\t%u\t%08X\t%08X\t%08X\t%u\t%u\t%u\n", frame,
                     (unsigned long long)cycle, dma.dpcr, dma.dicr, ch, c.madr, c.bcr, c.chcr, c.active,
                     c.remaining_words, c.cycles_accum);
    }
    flush(s_return.dma);
}

void write_gpu_clock_row(u32 frame)
{
    // Reads return_clock and return_command, not the live clock and command that the CPU boundary
    // tests and surveys.
    const source_gpu::ClockState &k = source_gpu::g_service.return_clock;
    const source_gpu::CommandState &c = source_gpu::g_service.return_command;
    const SourceRasterClock &r = k.raster;
    std::fprintf(s_return.gpu_clock, "%u\t%llu\t%llu\t%llu\t%llu\t%llu", frame, (unsigned long long)k.service_cycle,
                 (unsigned long long)k.gpu_due, (unsigned long long)k.dma_due, (unsigned long long)k.frame_request,
                 (unsigned long long)r.raster_cycle);
    // The order here is the column order from fraction to readout_field in the file's header row;
    // moving an entry shifts values under the wrong names.
    const u32 raster[14] = {r.fraction, r.remaining, r.line_phase, r.scanline, r.lines,    r.field,    r.mode,
                            r.start,    r.end,       r.blank,      r.y_start,  r.y_offset, r.readout_y, (u32)r.readout_field};
    for (u32 value : raster)
        std::fprintf(s_return.gpu_clock, "\t%u", value);
    std::fprintf(s_return.gpu_clock, "\t%d\t%u\t%u\t%u\t%u\n", c.budget, c.phase, c.queued, c.display_mode,
                 c.dma_direction);
    flush(s_return.gpu_clock);
}

// A register whose load is still in its delay slot shows the value it is about to receive.
void write_cpu_return_row(const CPUState *cpu, u32 pc, u64 cycle, u32 frame)
{
    // Works on a copy, so that showing the pending value doesn't complete the load in the CPU
    // itself. Register 0 is skipped because it is fixed at zero, and 32 or more would index past
    // the copy. With register 8 pending, only regs[8] is replaced.
    u32 regs[32];
    std::copy(cpu->gpr, cpu->gpr + 32, regs);
    const u32 pending = cpu->pending_load_reg;
    if (pending != 0 && pending < 32)
        regs[pending] = cpu->pending_load_value;
    FILE *f = s_return.cpu_return;
    std::fprintf(f, "%u\t%08X\t%llu\t%08X\t%08X\t%08X", frame, pc, (unsigned long long)cycle, cpu->cop0[PSX_COP0_SR],
                 cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
    put_registers(f, "\t%08X", regs);
    std::fputc('\n', f);
    flush(f);
}

// Both ends count: with "1000,2000", cycles 1000 and 2000 are inside. An unset or malformed window
// has parsed false and contains nothing.
bool inside_window(u64 cycle)
{
    const Window &w = boundary_window();
    return w.parsed && w.low <= cycle && cycle <= w.high;
}

void open_boundary_file()
{
    s_boundary.file = create("cpu-boundary.tsv");
    std::fputs("pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc", s_boundary.file);
    put_register_names(s_boundary.file);
    std::fputs("\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty"
               "\tinterpreter_boundary\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes\n",
               s_boundary.file);
    flush(s_boundary.file);
}

void write_boundary_row(const CPUState *cpu, u32 pc, u64 cycle)
{
    // The count goes up before the test, so row 500000 is still written and the next one stops the
    // run.
    if (++s_boundary.rows > kBoundaryRowsMax)
        fatal("more than 500000 CPU boundary rows");
    if (!s_boundary.file)
        open_boundary_file();
    FILE *f = s_boundary.file;
    // The tag is looked up by word address modulo the cache size, which relies on PSX_ICACHE_WORDS
    // being a power of two. With 1024 words, pc 80001004 gives word 20000401 and so entry 1.
    std::fprintf(f, "%08X\t%llu\t%08X\t%d\t%08X\t%08X\t%08X", pc, (unsigned long long)cycle,
                 g_psx_icache_tv[(pc >> 2) & (PSX_ICACHE_WORDS - 1)], g_psx_icache_active, cpu->cop0[PSX_COP0_SR],
                 cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
    // These are the registers as they stand. Unlike write_cpu_return_row, a load still in its
    // delay slot isn't folded in.
    put_registers(f, "\t%08X", cpu->gpr);
    std::fprintf(f, "\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%08X\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n", cpu->load_fudge,
                 cpu->load_pending_cycles, cpu->load_pending_reg, cpu->load_absorb_which, dma_cpu_read_penalty(),
                 g_precise_mode, (int)g_dirty_interp_active, g_interp_boundary_in_progress, i_stat, i_mask,
                 g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound, (unsigned long long)g_slice_probe_cycle,
                 (unsigned long long)g_slice_irq_taken);
    flush(f);
}

// An unset window is no error and leaves window_open false. A window that is set but unusable
// stops the run at its first boundary probe, before any row is written.
void init_boundary()
{
    s_boundary.initialised = true;
    const Window &w = boundary_window();
    if (!w.set)
        return;
    // The order of the ends is tested before the subtraction, which would otherwise wrap for low >
    // high. A span of exactly 1000000 passes.
    if (!w.parsed || w.low >= w.high || w.high - w.low > kWindowSpanMax)
        fatal("PSX_SOURCE_CPU_BOUNDARY_WINDOW is not \"low,high\" with low < high and a span of at most 1000000");
    s_boundary.window_open = true;
}

void window_step(const CPUState *cpu, u32 pc, u64 cycle)
{
    const Window &w = boundary_window();
    // The first boundary past the high end closes the window for good, since nothing sets
    // window_open again after init_boundary. The file is null here if no boundary fell inside the
    // window.
    if (cycle > w.high) {
        if (s_boundary.file)
            std::fclose(s_boundary.file);
        s_boundary.file = nullptr;
        s_boundary.window_open = false;
    } else if (cycle >= w.low) {
        write_boundary_row(cpu, pc, cycle);
    }
}

// Where the next boundary with work lies: the next history mark, the window's low end, or every
// boundary while inside the window.
u64 next_due(u64 cycle)
{
    // With history on, a mark of 8296 and the window 5000 to 6000, cycle 4200 gives 5000. From
    // 5000 to 6000 the result is 0, so every boundary calls the probe. At 6001 window_step has
    // closed the window and 8296 is left. With history off and no open window the result is
    // kNeverDue, which in practice no cycle reaches.
    u64 due = device_history_enabled() ? s_boundary.history_mark : kNeverDue;
    if (s_boundary.window_open) {
        const u64 low = boundary_window().low;
        due = std::min(due, cycle < low ? low : 0);
    }
    return due;
}

} // namespace
} // namespace source_capture

using namespace source_capture;

extern "C" {

void source_cpu_return_probe(CPUState *cpu, u32 pc, u64 cycle, u32 frame)
{
    // The frame limit is read only when the capture is on, so a malformed limit can't stop a run
    // that doesn't use it.
    if (!s_return.initialised) {
        s_return.initialised = true;
        s_return.enabled = setting_is_one("PSX_SOURCE_CPU_RETURN_PROBE");
        if (s_return.enabled)
            s_return.limit = frame_limit("PSX_SOURCE_CPU_MAX_FRAMES");
    }
    if (!s_return.enabled)
        return;
    // Published before the history call: the rows gathered up to this return carry its own number,
    // while those of later boundaries carry the number plus one until the next return.
    g_device_history_frame = frame;
    if (device_history_enabled())
        source_device_history_probe(frame);
    // Frames count from 1. Going past the limit ends the run instead of quietly dropping rows.
    if (frame == 0 || frame > s_return.limit)
        fatal("frame return outside PSX_SOURCE_CPU_MAX_FRAMES");
    if (!s_return.cpu_return)
        open_return_files();
    std::fprintf(s_return.extended, "%u\t%08X\t%08X\n", frame, cpu->hi, cpu->lo);
    flush(s_return.extended);
    write_pipeline_row(cpu, frame);
    // MDEC records share the CPU boundary window, so without a window no return writes one.
    if (inside_window(cycle))
        write_mdec_record(frame);
    write_dma_rows(frame, cycle);
    write_gpu_clock_row(frame);
    write_cpu_return_row(cpu, pc, cycle, frame);
}

void source_cpu_boundary_probe(CPUState *cpu, u32 pc, u64 cycle)
{
    if (!s_boundary.initialised)
        init_boundary();
    // The next mark is counted from this cycle, not from the old mark: a boundary at 4100 for mark
    // 4096 sets 8196. Calls are therefore at least 4096 cycles apart and never bunch up after a
    // long step. The mark also moves while history is off, where next_due ignores it.
    if (cycle >= s_boundary.history_mark) {
        s_boundary.history_mark = cycle + kHistorySpacing;
        if (device_history_enabled())
            source_device_history_probe(g_device_history_frame + 1);
    }
    if (s_boundary.window_open)
        window_step(cpu, pc, cycle);
    // Computed last, because the steps above may have moved the mark or closed the window.
    g_source_boundary_probe_due = next_due(cycle);
}

} // extern "C"
