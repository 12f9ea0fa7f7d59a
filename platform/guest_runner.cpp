// The guest runner: the machine is brought up in the session's order (memory, clock, instruction
// cache, DMA, MDEC, root counters, interrupts, serial port, SPU, CD-ROM, GPU, BIOS call emulation),
// with a digital pad on port 1 when the caller asks for one; the program's image is copied to
// its load address and the scheduler runs it. When the scheduler comes back, the dispatcher's and
// the traps' records say whether the program returned or was cut short.
#include "platform/guest_runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "config/input_file.h"
#include "config/ps1_exe_parser.h"
#include "core/bios_hle.h"
#include "core/dma.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "core/text_source_guard.h"
#include "core/timers.h"
#include "core/traps.h"
#include "debug/crash_trace.h"
#include "debug/debug_input_route.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "disc/disc_file.h"
#include "disc/iso_reader.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/code_provider.h"
#include "exec/fntrace.h"
#include "exec/overlay_capture.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "input/memcard.h"
#include "input/psx_net_pad.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "platform/interp_bios.h"
#include "states/source_gpu_runtime.h"

namespace QuillfernV4 {
namespace {

constexpr u32 kHeaderGp = 0x014;
constexpr u32 kHeaderStackBase = 0x030;
constexpr u32 kHeaderStackSize = 0x034;
constexpr u32 kDefaultStack = 0x801FFFF0u;

u64 s_frame_limit = 0;
bool s_frame_limit_reached = false;
const std::function<void(u64)> *s_frame_hook = nullptr;
int s_pad1_word = -1; // the test pad's own word, -1 without one

// A digital word on a port, put there as a host sample is (sticks centred).
void put_pad_word(int port, u16 buttons)
{
    const PsxNetPad pad{buttons, {0x80, 0x80, 0x80, 0x80}, PSX_PAD_TYPE_DIGITAL, 1};
    psx_pad_update_input(port, &pad);
}

// The debug server's words of the frame go on the ports, once per frame before the guest reads
// them; without one port 1 goes back to the test pad's own word.
void apply_debug_pad_words(void)
{
    const int word = debug_server_get_input_override();
    const int second = debug_server_get_input_override_port2();
    if (word < 0 || !debug_server_apply_dualshock_input(static_cast<u16>(word))) {
        if (word >= 0 || s_pad1_word >= 0)
            put_pad_word(0, static_cast<u16>(word >= 0 ? word : s_pad1_word));
    }
    u16 route_second = 0xFFFF;
    if (debug_server_route_port2(&route_second))
        put_pad_word(1, route_second);
    else if (second >= 0)
        put_pad_word(1, static_cast<u16>(second));
}

// Runs at every VBlank: the debug server's frame record, the host frame counter, the debug server's pad words, the automatic overlay capture, the code provider's
// poll (a finished compile run is judged and the loader rescans), the caller's hook, and the end of
// a run with a frame limit.
void count_frame(void)
{
    debug_server_record_frame();
    ++s_frame_count;
    apply_debug_pad_words();
    overlay_autocapture_tick();
    const CodeProvider *provider = code_provider_active();
    if (provider->poll_main)
        provider->poll_main();
    if (s_frame_hook && *s_frame_hook)
        (*s_frame_hook)(s_frame_count);
    if (s_frame_limit && s_frame_count >= s_frame_limit && !s_frame_limit_reached) {
        s_frame_limit_reached = true;
        psx_request_return_to_lobby();
    }
}

// memory_init always opens a file: without a BIOS of the player's, a zero-filled ROM of ours in a
// temporary folder (dir_out, for the caller to remove once the ROM is read). A ROM that cannot be
// written takes its folder with it and says why in error.
std::string write_blank_rom(std::string &dir_out, std::string &error)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/psx-run.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        error = "cannot make a temporary folder for the ROM from " + tmpl + ": " + std::strerror(errno);
        return {};
    }
    const std::string path = std::string(buf.data()) + "/blank-rom.bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    int failure = f ? 0 : errno;
    // Lengthening an empty file gives zeros without writing them.
    if (f && ftruncate(fileno(f), PSX_BIOS_ROM_BYTES) != 0)
        failure = errno;
    if (f && std::fclose(f) != 0 && !failure)
        failure = errno;
    if (failure) {
        error = "cannot write a temporary ROM file " + path + ": " + std::strerror(failure);
        std::error_code ignored;
        std::filesystem::remove_all(buf.data(), ignored);
        return {};
    }
    dir_out = buf.data();
    return path;
}

// A test holds a fixed button word on a digital pad in port 1, put there as a host sample is.
void connect_test_pad(int buttons)
{
    if (buttons < 0)
        return;
    sio_set_pad_config_capable(0, 0);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    put_pad_word(0, static_cast<u16>(buttons));
    sio_connect_pad(0);
}

// The shell's binding: both cards in the folder, or both slots empty.
void bind_cards(const std::string &card_dir)
{
    if (!card_dir.empty()) {
        memcard_init(card_dir.c_str());
        return;
    }
    const MemcardSlotSpec empty[MEMCARD_SLOTS] = {{nullptr, 0}, {nullptr, 0}};
    memcard_init_slots(nullptr, empty);
}

// As the shell does at start-up, less the game configuration the runner does not have: the
// environment decides idle skipping on first use, skipped memory counters are written through
// the host store and the bus's last-store variables are the detector's tracker.
void configure_idle_skip()
{
    psx_idle_skip_reset();
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
}

// As the shell does once the devices are up: the reference profile's GPU DMA model hands GPU
// timing and the CPU step boundary to the reference-timing service, which needs the reference
// raster beside it.
void start_reference_gpu_service()
{
    const char *model = std::getenv("PSX_GPU_DMA_MODEL");
    if (!model || std::strcmp(model, "octoshock-2.2.2-bounded-quad") != 0)
        return;
    const char *raster = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    if (!raster || std::strcmp(raster, "octoshock-2.2.2-ntsc-raster") != 0)
        psx_fatal_halt("source GPU model requires the source NTSC raster selector");
    source_gpu_runtime_init();
}

void bring_up_machine(const std::string &bios_path, const std::string &disc_path, int pad1_buttons)
{
    psx_bios_activate(psx_interp_bios_backend());
    memory_init(bios_path.c_str());
    // The runner's programs are no translated game: no text image to guard and no overlay region.
    // The pages a program runs are marked as code when it is loaded.
    g_overlay_region_floor = 0;
    g_text_image_lo = 0;
    psx_cycles_reset_for_boot();
    configure_idle_skip();
    psx_icache_reset();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    connect_test_pad(pad1_buttons);
    spu_init();
    cdrom_init(disc_path.empty() ? nullptr : disc_path.c_str());
    cdrom_set_exception_probe(psx_get_in_exception);
    gpu_init();
    start_reference_gpu_service();
    psx_bios_hle_configure(0, 0);
}

// The player's BIOS through the outside-input opener before the machine reads it: a FIFO, a
// device, a folder or a file of the wrong size is refused with the opener's reason.
bool bios_file_usable(const std::string &path, std::string &error)
{
    std::string why;
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, PSX_BIOS_ROM_BYTES, &size, &why);
    if (fd < 0) {
        error = "the BIOS " + path + " does not open: " + why;
        return false;
    }
    ::close(fd);
    if (size == PSX_BIOS_ROM_BYTES)
        return true;
    error = "the BIOS " + path + " is " + std::to_string(size) + " bytes (expected " +
            std::to_string(PSX_BIOS_ROM_BYTES) + ")";
    return false;
}

// The disc image (or its cue sheet) must open as outside input; its content is the drive's to judge.
bool disc_file_usable(const std::string &path, std::string &error)
{
    std::string why;
    const int fd = psx::open_input_file(path, PS1::kMaxDiscImageBytes, nullptr, &why);
    if (fd < 0) {
        error = "the disc image " + path + " does not open: " + why;
        return false;
    }
    ::close(fd);
    return true;
}

// Why the drive could not mount an image that opened as a file: its reader's reason.
std::string disc_open_error(const std::string &path)
{
    PS1::ISOReader reader;
    reader.SetReadAheadThreads(0);
    return reader.Open(path) ? std::string("the drive could not mount it") : reader.OpenError();
}

// With a card folder, both cards must be there: a run that saves would otherwise find no card.
bool cards_bound(std::string &error)
{
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot) {
        if (memcard_is_present(slot))
            continue;
        char path[MEMCARD_PATH_CHARS] = "";
        memcard_debug_info(slot, path, nullptr, nullptr, nullptr);
        const char *why = memcard_slot_refusal(slot);
        error = "memory card " + std::to_string(slot + 1) + " " + path + ": " + (why[0] ? why : "not inserted");
        return false;
    }
    return true;
}

void wire_cpu(CPUState &cpu)
{
    std::memset(&cpu, 0, sizeof cpu);
    memory_wire_cpu(&cpu);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&cpu);
}

bool load_image(const Quillfern::PS1Executable &exe, std::string &error)
{
    const u32 load = exe.header.load_address() & 0x1FFFFFFFu;
    if (load + exe.payload.size() > g_psx_ram_size) {
        error = "the program does not fit in RAM";
        return false;
    }
    std::memcpy(memory_get_ram_ptr() + load, exe.payload.data(), exe.payload.size());
    guest_mark_program_code(exe.header.load_address(), static_cast<u32>(exe.payload.size()));
    return true;
}

// The records that only ever grow; a run compares them with their values at its start.
struct StopCounters {
    u64 unsupported_ends;
    u64 sentinel_traps;
};

StopCounters stop_counters(void) { return {g_dirty_ram_unsupported_midblock, g_sentinel_reach_traps}; }

void stopped(GuestRunResult &result, const char *how)
{
    result.end = GuestRunEnd::Stopped;
    result.stop_reason = how;
}

// An unsupported instruction after the first of a block ends the dispatch with PC 0, exactly like
// the entry's return to its caller, so the PC cannot tell them apart. The interpreter clears its
// refusal flag before every run of instructions: a flag still set means nothing ran after the
// refused instruction. The dispatcher latched that instruction when it ended the block; a refusal
// at a dispatch's first instruction is an unresolvable target instead, and an earlier refusal in
// a nested dispatch that the program ran on from is no end at all.
bool ended_at_refusal(const StopCounters &before)
{
    return g_unsupported_seen && g_dirty_ram_unsupported_midblock != before.unsupported_ends &&
           g_dirty_ram_last_unsupported_reason && g_dirty_ram_last_unsupported_pc == g_unsupported_pc &&
           g_dirty_ram_last_unsupported_insn == g_unsupported_insn;
}

// The scheduler has come back: the frame limit, a stop of the machine's, or the entry's return.
void classify_end(const CPUState &cpu, const StopCounters &before, GuestRunResult &result)
{
    if (s_frame_limit_reached) {
        result.end = GuestRunEnd::FrameLimit;
    } else if (ended_at_refusal(before)) {
        result.end = GuestRunEnd::UnsupportedInstruction;
        result.stop_pc = g_dirty_ram_last_unsupported_pc;
        result.stop_word = g_dirty_ram_last_unsupported_insn;
        result.stop_reason = g_dirty_ram_last_unsupported_reason;
    } else if (g_psx_pc0_reason == PSX_PC0_UNKNOWN_DISPATCH) {
        // Reached only with unknown targets set to be survived; by default that stop is fatal.
        stopped(result, "a jump to a target that nothing can run");
    } else if (g_sentinel_reach_traps != before.sentinel_traps && g_sentinel_reach_async == 0) {
        stopped(result, "a jump to the exception return address 0x80000048 outside an exception");
    } else {
        result.end = GuestRunEnd::Returned;
        result.status = cpu.gpr[2];
    }
}

} // namespace

void guest_mark_program_code(u32 load_address, u32 length)
{
    dirty_ram_mark_executable_range(load_address & 0x1FFFFFFFu, length);
}

void guest_start_registers(CPUState &cpu, const GuestStart &start)
{
    cpu.pc = start.entry;
    cpu.gpr[28] = start.gp;
    cpu.gpr[29] = cpu.gpr[30] = start.stack_base ? start.stack_base + start.stack_size : kDefaultStack;
    cpu.gpr[31] = 0;
}

bool guest_start_program(const Quillfern::PS1Executable &exe, CPUState &cpu, std::string &error)
{
    if (!load_image(exe, error))
        return false;
    guest_start_registers(cpu, {exe.header.entry_pc(), exe.header.word(kHeaderGp), exe.header.word(kHeaderStackBase),
                                exe.header.word(kHeaderStackSize)});
    return true;
}

GuestRunResult run_guest_program(const GuestRunOptions &options)
{
    GuestRunResult result;
    std::string error;
    auto exe = Quillfern::PS1ExeParser::parse_file(options.exe_path, error);
    if (!exe) {
        result.error = options.exe_path + ": " + error;
        return result;
    }
    if (!options.bios_path.empty() && !bios_file_usable(options.bios_path, result.error))
        return result;
    if (!options.disc_path.empty() && !disc_file_usable(options.disc_path, result.error))
        return result;
    std::string temp_dir;
    std::string bios = options.bios_path.empty() ? write_blank_rom(temp_dir, result.error) : options.bios_path;
    if (bios.empty())
        return result;
    // A route plays into a digital pad: one holding nothing stands on port 1 when none was asked for.
    const int pad1 = options.pad1_buttons < 0 && !options.input_route.empty() ? 0xFFFF : options.pad1_buttons;
    bring_up_machine(bios, options.disc_path, pad1);
    s_pad1_word = pad1;
    bind_cards(options.card_dir);
    if (!temp_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(temp_dir, ignored);
    }
    if (!options.disc_path.empty() && !cdrom_has_disc()) {
        result.error = "the disc image " + options.disc_path + " does not open: " + disc_open_error(options.disc_path);
        return result;
    }
    if (!options.card_dir.empty() && !cards_bound(result.error))
        return result;
    static CPUState cpu;
    wire_cpu(cpu);
    if (!guest_start_program(*exe, cpu, result.error)) {
        result.error = options.exe_path + ": " + result.error;
        return result;
    }
    fntrace_set_game_range(cpu.pc);
    s_frame_count = 0;
    if (!options.input_route.empty() && !debug_server_preload_input_route(options.input_route.c_str())) {
        result.error = "the input route " + options.input_route + " was refused";
        return result;
    }
    if (options.debug_port) debug_server_init(*options.debug_port);

    s_frame_limit = options.frame_limit;
    s_frame_limit_reached = false;
    s_frame_hook = &options.frame_hook;
    gpu_set_vblank_callback(count_frame);
    g_psx_pc0_reason = 0;
    const StopCounters before = stop_counters();
    psx_scheduler_run(&cpu);
    if (options.debug_port) debug_server_shutdown();
    result.cards_unsaved = memcard_flush_at_exit();
    psx_clear_return_to_lobby();
    gpu_set_vblank_callback(nullptr);
    s_frame_hook = nullptr;
    result.frames = s_frame_count;
    classify_end(cpu, before, result);
    return result;
}

} // namespace QuillfernV4
