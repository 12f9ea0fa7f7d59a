// The last stretch of the session: the CPU at the BIOS reset vector, how much of the BIOS runs as
// high-level emulation, save states and rewind, the optional traces, the netplay admission, then
// the scheduler. When it returns: the exit trace, the completion lines and the shutdown in its
// fixed order (or the lobby's own teardown).
#include <SDL2/SDL.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/atomic_write.h"
#include "core/bios_hle.h"
#include "core/interrupts.h"
#include "core/profile_stop.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/fntrace_ring.h"
#include "debug/openxr_ready.h"
#include "debug/parity_trace.h"
#include "disc/disc_roster.h"
#include "disc/iso_reader_c.h"
#include "exec/dirty_ram_interp.h"
#include "exec/psx_bios_backend.h"
#include "gl/gpu_gl_renderer.h"
#include "host/cadence_settings.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/launcher_handoff.h"
#include "host/menu_host.h"
#include "host/netplay_barrier.h"
#include "host/netplay_start.h"
#include "host/host_settings.h"
#include "host/present_cadence.h"
#include "host/program_paths.h"
#include "host/replay_frame_host.h"
#include "host/replay_host.h"
#include "host/run_modes.h"
#include "host/sdl_facade.h"
#include "host/session_runtime.h"
#include "host/start_messages.h"
#include "host/start_refusal.h"
#include "host/startup_phases.h"
#include "host/video_settings.h"
#include "input/host_players.h"
#include "input/memcard.h"
#include "media/audio_output.h"
#include "netplay/netplay_bios_settle.h"
#include "netplay/psx_netplay.h"
#include "platform/interp_bios.h"
#include "states/replay_session.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"
#include "vulkan/gpu_vk_renderer.h"
#include "ui/host_osd.h"

namespace fs = std::filesystem;

// input/host_keymap.h and states/psx_rewind.h disagree on host_keymap_label, so this file names
// the one keymap call it makes instead of including both.
extern "C" void load_host_keymap(const char *exe_path);

// Takes a prepared start from a zeroed CPU to an exit status. The BIOS plan is settled first, then
// the other modules are pointed at the one static CPU and psx_scheduler_run takes control. When it
// returns, a run that came from the lobby and was asked back tears down its session and returns 0.
// Other runs write the exit trace and go through the shared shutdown, which host_frame_exit also
// uses before it ends the process itself. The shutdown leaves its memory card result in a static,
// so the final status must be worked out after it.
CPUState *s_replay_cpu = nullptr;
// Maps a disc scope number to the image mounted for it. configure_save_states empties it and
// enters the mounted disc, provided the scope is at least 1.
std::map<int, fs::path> g_session_disc_images;

namespace {

constexpr u32 kResetVector = 0xBFC00000u;
constexpr u32 kBootSr = 0x00400000u;
constexpr int kMaxLoadSlot = 11;
constexpr u64 kExitTraceTail = 128;
constexpr u32 kExitTraceStackWords = 40;
constexpr int kDefaultDebugPort = 4370;
// A disc that did not boot is a failed run, whatever the machine did after.
constexpr int kBootFailedStatus = 1;
// A run that leaves a memory card unsaved is a failed run too.
constexpr int kCardsUnsavedStatus = 1;
// So is one whose game met a disc sector the image could not give (its line said which and why).
constexpr int kUnreadableSectorStatus = 1;
constexpr long long kMaxPort = 65535;

// Static because other modules keep pointers to it and into its registers; prepare_cpu clears the
// contents for each session while the address stays the same.
CPUState s_cpu;
// Memory cards that could not be written back when the session shut down.
int s_cards_unsaved = 0;

// Set, non-empty and not starting with "0".
bool env_on(const char *name)
{
    const char *value = std::getenv(name);
    // The first character alone decides, so "01" and "0x1" count as off while "no" counts as on.
    return value && value[0] && value[0] != '0';
}

// Set, non-empty and not exactly "0".
bool env_not_zero(const char *name)
{
    const char *value = std::getenv(name);
    // Compares the whole text, unlike env_on: "01" and "00" count as on here.
    return value && value[0] && std::strcmp(value, "0") != 0;
}

const char *image_id()
{
    // Falls back to "?" for a null or empty id, so the result can go straight to a "%s".
    return psx_bios_image.image_id && psx_bios_image.image_id[0] ? psx_bios_image.image_id : "?";
}

void prepare_cpu()
{
    // The clearing has to come first: it would wipe whatever the wiring below stores in the CPU,
    // as well as the marker for no pending load.
    std::memset(&s_cpu, 0, sizeof s_cpu);
    s_replay_cpu = &s_cpu;
    memory_wire_cpu(&s_cpu);
    s_cpu.load_pending_reg = PSX_LOAD_REG_NONE;
    psx_icache_reset();
}

// BIOS call HLE, keep the intro, fast boot.
void settle_boot_flags(const HostStartup &start, u32 flags[3])
{
    // Later sources win: the player's settings, then what netplay settles, then the environment.
    flags[0] = start.player.bios_hle;
    flags[1] = start.player.keep_bios_intro;
    flags[2] = start.player.fast_boot;
    const bool netplay = start.netplay.enabled != 0;
    // The host's flags arrive through the transport; without one there are none to adopt.
    const u32 *host_flags = nullptr;
    if (netplay && netplay_boot_mode_settle(host_flags, flags)) {
        static const char kText[] = "Netplay: this match uses the game's own BIOS setting.";
        std::printf("quillfern: %s\n", kText);
        host_osd_push(kText, 8000);
    }
    // An unset variable leaves the flag alone, but one set to nothing or to "0" forces it off.
    // Fast boot has no such variable.
    if (std::getenv("PSX_BIOS_HLE")) flags[0] = env_on("PSX_BIOS_HLE");
    if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO")) flags[1] = env_on("PSX_BIOS_HLE_KEEP_INTRO");
}

PsxBiosHlePlanOutputs configure_bios_hle(const HostStartup &start)
{
    u32 flags[3];
    settle_boot_flags(start, flags);
    // The first three inputs are wishes, the last three say what the BIOS image and the game can
    // support: a DeliverEvent anchor, a shell entry anchor and a known entry pc. The plan weighs
    // one against the other.
    const PsxBiosHlePlanInputs inputs = {flags[0],
                                         flags[1],
                                         flags[2],
                                         psx_bios_image.deliver_event_ret != 0,
                                         psx_bios_image.shell_entry_phys != 0,
                                         start.game.entry_pc != 0};
    const PsxBiosHlePlanOutputs plan = psx_bios_hle_plan(&inputs);
    // Done before the verbose test, as the early return below skips nothing but printing.
    psx_bios_hle_configure(static_cast<int>(plan.call_hle), static_cast<int>(plan.boot_skip));
    if (!g_verbose) return plan;
    if (plan.kernel_call_tier_unavailable)
        std::printf("quillfern: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    image_id());
    if (plan.boot_skip_unavailable)
        std::printf("quillfern: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image_id());
    std::printf("quillfern: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                plan.boot_skip ? "HLE (shell skipped)" : "LLE (real intro)", image_id());
    return plan;
}

int refuse_unfit_kernel_table()
{
    // Both numbers are filled in by the check and serve the messages. The refusal comes before the
    // CPU is given its start address, so nothing of the guest has run.
    u32 rows = 0, limit = 0;
    if (psx_kernel_bless_table_fits(&rows, &limit)) return kStartGoesOn;
    std::fprintf(stderr, "quillfern: FATAL: kernel-bless table of %s has %u rows; the runtime holds %u "
                         "(PSX_KBLESS_MAX_ENTRIES)\n",
                 image_id(), rows, limit);
    return refuse_start("build_defect", "This build cannot start",
                        "This build is faulty and cannot start: its table of BIOS routines has " + std::to_string(rows) +
                            " rows and the program holds " + std::to_string(limit) +
                            ". Report it to the people who made the build.",
                        s_player_message_seq);
}

int disc_scope(const HostStartup &start)
{
    const int disc = g_session_disc_number;
    // Without a list of program discs, a game of two or more discs is scoped by the session's disc
    // number, and a single-disc game gets 0.
    if (g_program_discs.empty()) return start.game.program_roster.size() >= 2 ? disc : 0;
    // The session's number is a 1-based position in the list, and the entry there is the scope.
    // With the list {1, 3}, number 2 gives 3, while 0 or 5 is out of range and gives the first
    // entry, 1.
    const bool in_range = disc >= 1 && static_cast<size_t>(disc) <= g_program_discs.size();
    return g_program_discs[in_range ? disc - 1 : 0];
}

void record_load_slot_request()
{
    const char *text = std::getenv("PSX_LOAD_SLOT");
    if (!text || !text[0]) return;
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would make a good number look bad.
    errno = 0;
    const long slot = std::strtol(text, &end, 10);
    // strtol skips leading blanks and takes a sign, so the first character is tested too: " 3" and
    // "+3" are turned down, as is "3x" for its tail. "7" passes, and "12" fails the range test
    // below.
    const bool whole = *end == '\0' && errno == 0 && text[0] >= '0' && text[0] <= '9';
    if (!whole || slot < 0 || slot > kMaxLoadSlot) {
        std::fprintf(stderr, "quillfern: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", text, kMaxLoadSlot);
        openxr_ready_record_load_request(-1, "state_load_request_invalid");
        return;
    }
    const int s = static_cast<int>(slot);
    if (psx_netplay_active()) {
        std::printf("quillfern: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", s);
        // Each outcome is recorded with its own reason, an empty one standing for a staged load,
        // so that the readiness report can tell a bad request from a refused one.
        openxr_ready_record_load_request(s, "state_load_unavailable_netplay");
    } else if (savestate_request_load(s)) {
        std::printf("quillfern: PSX_LOAD_SLOT=%d staged\n", s);
        openxr_ready_record_load_request(s, "");
    } else {
        std::fprintf(stderr, "quillfern: PSX_LOAD_SLOT=%d could not be staged\n", s);
        openxr_ready_record_load_request(s, "state_load_request_refused");
    }
}

// Without a game.toml that names the entry pc, the boot file on the disc names it: the demo's run
// and any disc started on its own get save states and rewind too.
void configure_save_states(const HostStartup &start)
{
    const u32 entry_pc = start.game.entry_pc ? start.game.entry_pc : disc_boot_entry_pc(start);
    // With no entry pc from either source, neither save states nor rewind are configured, and
    // PSX_LOAD_SLOT is not looked at.
    if (!entry_pc) return;
    const PsxBiosBackend *builtin = psx_bios_bundled();
    const char *token = psx_bios_image.bundled ? "openbios" : "scph1001";
    const u32 checksum_word = builtin ? builtin->image->image_wordsum : 0;
    const int scope = disc_scope(start);
    savestate_set_disc_scope(scope);
    std::vector<int> roster(g_program_discs.begin(), g_program_discs.end());
    const size_t discs = start.game.program_roster.size();
    // Without program discs, a game of several discs gets a roster counted from 1: three discs
    // give 1, 2, 3. A single-disc game leaves the roster empty.
    if (roster.empty() && discs >= 2)
        for (size_t i = 1; i <= discs; ++i) roster.push_back(static_cast<int>(i));
    savestate_set_disc_roster(roster.data(), static_cast<int>(roster.size()));
    g_session_disc_images.clear();
    if (scope >= 1 && !start.mount_disc_path.empty()) g_session_disc_images[scope] = start.mount_disc_path;
    const u32 bios_checksum = memory_get_bios_checksum();
    savestate_configure(start.player.memcard_dir.c_str(), bios_checksum, entry_pc, token, checksum_word);
    // Rewind stays off while an input route is being recorded, whatever the player's setting says.
    psx_rewind_set_enabled(g_rewind_enabled && !input_route_session_recording());
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(bios_checksum, entry_pc);
    // Comes last, so that a slot is asked for when the directory, checksums and disc scope are
    // already set.
    record_load_slot_request();
}

// Only when "--debug-port" was given: N at most 0 keeps the default port.
void start_debug_server(const HostStartup &start)
{
    if (!start.options.debug_port) return;
    const long long port = *start.options.debug_port;
    // Tested as a long long, before the cast to int: 70000 gets the message, and a number too
    // large for an int cannot wrap round to some other port.
    if (port > kMaxPort) {
        std::fprintf(stderr, "quillfern: --debug-port %lld is not a port (1..65535); no debug server\n", port);
        return;
    }
    debug_server_init(port <= 0 ? kDefaultDebugPort : static_cast<int>(port));
}

void hand_over(const HostStartup &start)
{
    psx_netplay_bind_guest_saves();
    // Interrupt and memory code work on the CPU's own status and cause registers through these
    // pointers, so there is no second copy to keep in step.
    memory_set_sr_ptr(&s_cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&s_cpu.cop0[PSX_COP0_CAUSE]);
    // The debug server learns of the CPU before it is started, so it has one from its first
    // request on.
    debug_server_set_cpu(&s_cpu);
    start_debug_server(start);
    psx_netplay_bind_cpu(&s_cpu);
    psx_selfcheck_init(&s_cpu, memory_get_bios_checksum(), start.game.entry_pc);
    psx_start_refusal_reset();
    std::printf("quillfern runtime: executing from PC=0x%08X\n", s_cpu.pc);
    if (g_verbose)
        std::printf("quillfern: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                    psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    // Flushed now because the scheduler may run for a long time, and buffered lines would not be
    // seen until much later.
    std::fflush(stdout);
}

u32 env_number(const char *name, u32 fallback)
{
    const char *text = std::getenv(name);
    // Base 0 reads "0x10" as 16 and "010" as octal 8. The fallback covers an unset or empty
    // variable; text that is no number gives 0 instead.
    return text && text[0] ? static_cast<u32>(std::strtoul(text, nullptr, 0)) : fallback;
}

void arm_traces()
{
    const bool parity = env_not_zero("PSX_PARITY_TRACE");
    if (parity) {
        const u32 tcb = env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const u32 trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        std::vector<u32> watch;
        const char *list = std::getenv("PSX_PARITY_WATCH");
        if (list && list[0]) {
            std::string items(list);
            size_t begin = 0;
            // Takes at most six addresses and skips empty items. "0x10,,0x20" is cut at 4, then at
            // 5 for an empty item, then at the end of the text, 10; begin becomes 11 and the loop
            // stops. A list of nothing but commas leaves the watch empty and does not bring back
            // the defaults.
            while (begin <= items.size() && watch.size() < 6) {
                const size_t comma = std::min(items.find(',', begin), items.size());
                const std::string item = items.substr(begin, comma - begin);
                if (!item.empty()) watch.push_back(static_cast<u32>(std::strtoul(item.c_str(), nullptr, 0)));
                begin = comma + 1;
            }
        } else {
            watch = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        }
        parity_trace_config(tcb, trigger, 136, 0, watch.data(), static_cast<int>(watch.size()));
        parity_trace_arm(1);
        std::printf("quillfern: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger,
                    static_cast<int>(watch.size()));
    }
    // The parity trace brings the device-event trace with it; PSX_DEVTRACE arms the latter alone.
    if (parity || env_not_zero("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("quillfern: device-event trace ARMED\n");
    }
}

void admit_netplay()
{
    // SDL_FlushEvent drops only what is already queued, so waiting system events are pumped in
    // first. A window close left over from before the match would otherwise surface during the
    // wait.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
    std::printf("quillfern: netplay waiting for peer START + tick-0 admit…\n");
    netplay_barrier_admit(-1);
    // Tested before any setting is changed, so that a player who leaves during the wait goes back
    // with vsync and the other settings as they were.
    if (psx_return_to_lobby_requested()) return;
    // The flag goes up before the cadence is applied, and return_to_lobby lowers it and applies
    // the cadence again in the same way.
    g_netplay_vsync_forced_off = 1;
    apply_present_cadence();
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        std::printf("quillfern: netplay — idle_skip forced off\n");
    }
    // The player's choice is not lost: restore_baseline in the mods code writes it back when the
    // next session starts.
    g_auto_skip_fmv = 0;
    std::printf("quillfern: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
}

void end_replay()
{
    // An ordinary end calls this and then shutdown_runtime, which shuts the replay session down
    // again, so that call must tolerate being repeated. The join comes last, and the callers go on
    // with the digest thread finished.
    replay_session_shutdown();
    replay_overlay_unpin_if_idle();
    replay_digest_thread_join();
}

void print_completion(const CPUState &cpu)
{
    std::printf("quillfern runtime: execution completed, PC=0x%08X\n", cpu.pc);
    if (!g_verbose) return;
    std::printf("quillfern runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
                g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
                g_slice_exit_want);
}

// The teardown of a return to the lobby: the session ends, the process stays for the next match.
int return_to_lobby()
{
    end_replay();
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    netplay_release_overlay_pin();
    // The next match chooses its own renderer configuration.
    s_netplay_sw_gpu_locked = 0;
    psx_rewind_shutdown();
    memcard_flush_all();
    sdl_audio_shutdown();
    close_player(&g_players[0]);
    close_player(&g_players[1]);
    menu_host_detach();
    // The renderers go before the window they draw to. Their flags are cleared as well, because
    // the process lives on and a later shutdown tests them to decide what is there to close.
    if (g_vk_active) vk_renderer_shutdown();
    g_vk_active = 0;
    if (g_gl_active) gl_renderer_shutdown();
    g_gl_active = 0;
    game_window_close();
    // A request left standing would send the next match back to the lobby as soon as
    // lobby_return_pending looked at it.
    psx_clear_return_to_lobby();
    QuillfernV4::mod_runtime_end_netplay();
    SDL_Quit();
    return 0;
}

void write_exit_trace(const CPUState &cpu, const char *argv0)
{
    const std::string json = exit_trace_json(cpu, g_fntrace_seq, fntrace_ring_entry);
    std::string ignored;
    // The trace is a diagnostic: a failed write is dropped without a message and does not change
    // the run's status.
    psx::atomic_write_file(exe_dir_from_argv(argv0) / "psx_cps_exit_trace.json", json, &ignored);
}

// A request counts only for a session that came from the lobby; otherwise the run takes the
// ordinary ending.
bool lobby_return_pending() { return g_netplay_from_lobby && psx_return_to_lobby_requested(); }

} // namespace

std::string exit_trace_json(const CPUState &cpu, u64 trace_count, FntraceEntryFn entry)
{
    char line[256];
    std::string json;
    std::snprintf(line, sizeof line,
                  "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                  "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
                  cpu.pc, cpu.gpr[31], cpu.gpr[29], static_cast<unsigned long long>(trace_count));
    json += line;
    // Keeps the last 128 entries: a count of 500 starts at 372, and a count of 50 starts at 0, the
    // test avoiding an unsigned wrap.
    const u64 first = trace_count > kExitTraceTail ? trace_count - kExitTraceTail : 0;
    for (u64 seq = first; seq < trace_count; ++seq) {
        static const PsxFntraceEntry kNone = {};
        const PsxFntraceEntry *e = entry ? entry(seq) : nullptr;
        // An entry that the ring no longer gives, or a null entry function, becomes a row of
        // zeros, so that the sequence numbers in the file have no gaps.
        if (!e) e = &kNone;
        std::snprintf(line, sizeof line,
                      "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                      static_cast<unsigned long long>(seq), e->frame, e->target, e->ra, e->sp, e->a0, e->a1,
                      seq + 1 < trace_count ? "," : "");
        json += line;
    }
    json += "  ],\n  \"stack\": [\n";
    // The dump starts 64 bytes below the stack pointer, rounded down to a whole word, and so shows
    // both sides of it. With sp at 0x801FF006 the 40 words run from 0x801FEFC4 to 0x801FF060.
    const u32 base = (cpu.gpr[29] - 64) & ~3u;
    for (u32 i = 0; i < kExitTraceStackWords; ++i) {
        const u32 address = base + i * 4;
        std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", address,
                      cpu.read_word ? cpu.read_word(address) : 0, i + 1 < kExitTraceStackWords ? "," : "");
        json += line;
    }
    return json + "  ]\n}\n";
}

void shutdown_runtime(void)
{
    replay_session_shutdown();
    host_osd_set_rec(0);
    psx_local_mouse_clear();
    psx_netplay_shutdown();
    netplay_release_overlay_pin();
    psx_rewind_shutdown();
    // The result is kept for status_with_failures, which turns an otherwise good status into a
    // failure. It means nothing until this line has run.
    s_cards_unsaved = memcard_flush_at_exit();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    // Captures still under way are waited for before the JSON is written, so that they can be part
    // of it.
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    sdl_audio_shutdown();
    close_player(&g_players[0]);
    close_player(&g_players[1]);
    debug_server_shutdown();
}

// The shutdown every ending shares: the runtime, then the renderers, the window and SDL.
static void close_session(void)
{
    // The runtime goes first, while the renderers, the window and SDL are still there for whatever
    // it closes.
    shutdown_runtime();
    menu_host_detach();
    if (g_gl_active) gl_renderer_shutdown();
    if (g_vk_active) vk_renderer_shutdown();
    game_window_close();
    if (psx_sdl_in_process()) SDL_Quit();
}

void host_frame_shutdown(const char *origin)
{
    std::fflush(stdout);
    // Set ahead of the teardown, so that a crash in the middle of it can be traced to the ending
    // that was under way.
    psx_crash_trace_set_exit_origin(origin);
    close_session();
    std::fflush(stdout);
}

// A run that ends well but leaves a card unsaved, or met an unreadable sector, does not end with 0.
static int status_with_failures(int status)
{
    // A status that already reports a failure passes unchanged; the card and sector checks replace
    // nothing but a 0.
    if (status != 0) return status;
    if (s_cards_unsaved) return kCardsUnsavedStatus;
    return iso_unreadable_causes_told() ? kUnreadableSectorStatus : 0;
}

void host_frame_exit(int status, const char *origin)
{
    const int run_status = replay_frame_host_end_status(status);
    host_frame_shutdown(origin);
    // The failures are added after the shutdown because the card flush happens inside it; asked
    // earlier, an unsaved card would go unnoticed.
    std::exit(status_with_failures(run_status));
}

// A run that leaves what a reference timing profile supports ends through the shared shutdown.
static void end_unsupported_profile_run(int status) { host_frame_exit(status, "reference_profile_stop"); }

int startup_run_session(HostStartup &start)
{
    // Registered before anything else, so that a stop by the timing profile has the shared
    // shutdown from the start.
    psx_profile_set_shutdown(end_unsupported_profile_run);
    prepare_cpu();
    const PsxBiosHlePlanOutputs plan = configure_bios_hle(start);
    if (const int code = refuse_unfit_kernel_table(); code != kStartGoesOn) return code;
    // A route that is recorded or named in the environment is checked against the two choices of
    // the BIOS plan, which is why the plan is settled first. A mismatch ends the process with
    // status 2 before the guest has run.
    if ((std::getenv("PSX_INPUT_ROUTE_FILE") || input_route_session_recording()) &&
        !input_route_session_verify_identity(static_cast<int>(plan.call_hle), static_cast<int>(plan.boot_skip))) {
        std::fflush(stdout);
        std::exit(2);
    }
    // These writes must stay below prepare_cpu, which zeroes the whole CPU.
    s_cpu.pc = kResetVector;
    s_cpu.cop0[PSX_COP0_SR] = kBootSr;
    load_host_keymap(argv0_of(start));
    configure_save_states(start);
    hand_over(start);
    arm_traces();
    if (psx_netplay_active()) admit_netplay();
    // The same test stands on both sides of the scheduler: here for a player who left while
    // waiting for the peer, below for one who left during the match.
    if (lobby_return_pending()) return return_to_lobby();
    psx_scheduler_run(&s_cpu);
    if (lobby_return_pending()) return return_to_lobby();
    // Written before the shutdown, because the stack part of the trace still reads guest memory
    // through the CPU.
    write_exit_trace(s_cpu, argv0_of(start));
    if (env_not_zero("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    print_completion(s_cpu);
    end_replay();
    close_session();
    // A failed BIOS boot outranks the replay's result. The card and sector failures are looked at
    // last, and only if the chosen status is 0.
    return status_with_failures(interp_bios_boot_failed() ? kBootFailedStatus : replay_frame_host_end_status(0));
}
