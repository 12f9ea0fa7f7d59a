// The emulated console brought up for the session, in a fixed order: memory before the GPU, the
// GPU before the enhancements it receives, every device before the CD-ROM drive, the drive before
// the disc roster and the warm routes, the disc identity before the power-on video mode. Then the
// identity of the product for replays and input routes, the guard of the game's native text, the
// disc speed, the memory cards, the exit handlers and the SDL side.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "config/input_file.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/text_source_guard.h"
#include "core/timers.h"
#include "debug/crash_trace.h"
#include "debug/freeze_dump.h"
#include "disc/cdrom.h"
#include "disc/disc_change.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "disc/iso_reader.h"
#include "disc/launch_validation.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "host/game_config_state.h"
#include "host/host_frame.h"
#include "host/host_input_state.h"
#include "host/host_settings.h"
#include "host/present_cadence.h"
#include "host/program_paths.h"
#include "host/run_modes.h"
#include "host/session_mods.h"
#include "host/session_runtime.h"
#include "platform/interp_bios.h"
#include "host/start_messages.h"
#include "host/start_options.h"
#include "host/startup_phases.h"
#include "input/host_hotkeys.h"
#include "input/host_players.h"
#include "input/memcard.h"
#include "input/pad_sampling.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "host/replay_frame_host.h"
#include "host/replay_host.h"
#include "states/boot_state.h"
#include "states/disc_digest_cache.h"
#include "states/replay_identity.h"
#include "states/replay_session.h"

namespace fs = std::filesystem;

// The 1-based number of the disc in play. startup_init_runtime sets it from the player's start
// disc before any device is up, register_disc_roster then corrects it to the roster position of
// the mounted disc, and the tray hook receives its address.
int g_session_disc_number = 1;
// Set by prepare_pads when an input route, a route recording or a replay takes part in the
// session. Under netplay prepare_pads returns before the assignment, so the value stays as it was.
int g_controller_route_input = 0;
using QuillfernV4::DiscIdentity;
using QuillfernV4::DiscPathResolution;
using QuillfernV4::disc_region_for;
using QuillfernV4::identify_disc;
using QuillfernV4::resolve_disc_path;

namespace {

// The input-route session is given this function instead of a number, so it reads the counter as
// it stands at each call.
u64 host_frame_count() { return s_frame_count; }

// Length of the PS-X EXE header that precedes the program text. Both guard sources cut it off, and
// disc_boot_entry_pc needs all of it.
constexpr u32 kExeHeaderBytes = 2048;
// A boot file is registered only up to the end of the largest guest RAM; nothing larger is read.
constexpr u64 kBootFileCap = 8u << 20;
// Used both as the buffer size when SYSTEM.CNF is read from the disc and as the limit when its
// text is parsed, so the two agree.
constexpr size_t kSystemCnfBytes = 2047;
// Counts the characters collected after "cdrom:" and its leading slashes, before the last
// component is taken; directory names therefore use up part of it.
constexpr size_t kBootNameChars = 65;

// Owns the bytes whose address is registered with the guard. Only register_text_image may fill it,
// because a reallocation without a new registration would leave the guard with a stale pointer.
std::vector<u8> s_text_image;

// A variable that exists but is empty still counts as set.
bool env_set(const char *name) { return std::getenv(name) != nullptr; }

// Unset and empty variables both give an empty string, which spares callers the null that
// std::string cannot be built from.
std::string env_text(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The disc the drive's roster has selected, for the mod runtime's plug-in reads and requests.
const char *mounted_roster_disc_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }
// Returned by the drive itself, so it goes with the path above even after a disc change.
int mounted_roster_disc_number() { return cdrom_disc_selected(); }

// sio_init has to come before prepare_pads, which sets up the pads of both ports on that device.
void start_devices()
{
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
}

// An opt-in model chosen by two environment variables that must agree. Without the exact DMA model
// name nothing happens; with it, a missing or different raster model halts the program before the
// GPU model is started.
void start_source_gpu_model()
{
    if (env_text("PSX_GPU_DMA_MODEL") != "octoshock-2.2.2-bounded-quad") return;
    if (env_text("PSX_INPUT_ROUTE_FIELD_MODEL") != "octoshock-2.2.2-ntsc-raster")
        psx_fatal_halt("source GPU model requires the source NTSC raster selector");
    source_gpu_runtime_init();
}

// Stores the values as they come. The deadzone is not clamped here, so a caller must pass one
// already on the stick scale, as session_deadzone yields it.
void prepare_player(PlayerInput &player, const std::string &device, s32 mode, s32 deadzone)
{
    player_input_apply_device_word(&player, device.c_str());
    player.pad_mode = static_cast<u32>(mode);
    player.deadzone = deadzone;
    player.preferred_instance = -1; // no gamepad chosen in the launcher
}

void prepare_pads(const HostStartup &start)
{
    // A netplay session takes its canonical pad state, and the local profiles and route variables
    // below are not consulted.
    if (start.netplay.enabled) {
        sio_netplay_canonicalize_session_pads(2);
        return;
    }
    // For the three variables mere presence is enough, even with an empty value, while the replay
    // path from the command line must be non-empty.
    g_controller_route_input = env_set("PSX_INPUT_ROUTE_FILE") || env_set("PSX_INPUT_ROUTE_RECORD") ||
                               env_set("PSX_REPLAY_FILE") || !g_replay_cli_path.empty();
    for (int port = 0; port < 2; ++port) {
        // Development input can influence the profile of the first port only; the second port is
        // passed false.
        const int profile = assert_sio_pad_profile(port, port == 0 && dev_any_input_enabled());
        // A port in live pad mode gets a DualShock reset. Otherwise profile 1 selects analog and
        // any other profile digital, with all four axes at 128, the middle of the 0..255 range.
        if (live_pad_mode(port))
            sio_reset_dualshock(port);
        else
            sio_set_pad_analog(port, profile == 1, 128, 128, 128, 128);
    }
}

void start_spu()
{
    // The choice is passed on before spu_init, so the SPU is initialised with the shadow already
    // switched on or off.
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) std::printf("quillfern: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
}

// An empty file was never a disc image: it is not said to be found and verified.
bool is_empty_file(const fs::path &path)
{
    // The error_code overloads keep a filesystem failure from throwing. A missing path, a
    // directory or a failed size query gives false.
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec;
}

// Reached only when a disc was selected and the drive holds none after cdrom_init. The code from
// refuse_start travels back through start_drive_and_disc and ends the start.
int refuse_unmounted_disc(const fs::path &mount)
{
    std::string text = is_empty_file(mount) ? "The disc image is an empty file: the CD-ROM drive cannot mount it, so "
                                              "the game would boot with an empty drive.\n\nSelected:\n"
                                            : "The disc image was found and verified, but the CD-ROM drive could not "
                                              "mount it, so the game would boot with an empty drive.\n\nSelected:\n";
    text += mount.string();
    // The path is resolved again for the message alone: the file really used is named only when it
    // differs from the one requested, and the resolver's explanation is added if it has one.
    const DiscPathResolution resolution = resolve_disc_path(mount);
    if (!resolution.mount_path.empty() && resolution.mount_path != resolution.requested_path)
        text += "\nMounted as:\n" + resolution.mount_path.string();
    if (!resolution.explanation.empty()) text += "\n\n" + resolution.explanation;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    // Taken before launcher_warning is called, so refuse_start receives the sequence number from
    // before this warning.
    const int seq = s_player_message_seq;
    launcher_warning("Disc Could Not Be Mounted", text);
    return refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", text, seq);
}

void register_disc_roster(const HostStartup &start)
{
    // A game without a roster registers nothing, and the session's disc number stays as the
    // player's start disc.
    const std::vector<fs::path> &roster = start.game.program_roster;
    if (!roster.empty()) {
        std::vector<std::string> paths;
        for (const fs::path &disc : roster) paths.push_back(normalize_disc_path_for_launch(disc).string());
        // The C pointers are collected in a second loop, once the path list is complete. Taken
        // while it still grows, they could dangle, since a reallocation moves the strings.
        std::vector<const char *> c_paths;
        for (const std::string &path : paths) c_paths.push_back(path.c_str());
        int selected = g_session_disc_number;
        const auto found = std::find(paths.begin(), paths.end(), start.mount_disc_path.string());
        // The position counts from 0 and disc numbers from 1: a mount path found at index 1 makes
        // disc 2 the selected one. If it is not found, the start disc stays selected.
        if (!start.mount_disc_path.empty() && found != paths.end()) {
            selected = static_cast<int>(found - paths.begin()) + 1;
            g_session_disc_number = selected;
        }
        cdrom_disc_roster_set(c_paths.data(), static_cast<int>(c_paths.size()), selected);
        // The mod runtime asks for the mounted disc only where there is more than one to choose
        // from.
        if (roster.size() >= 2) QuillfernV4::mod_runtime_set_mounted_disc_resolver(mounted_roster_disc_path, mounted_roster_disc_number);
    }
    if (g_verbose)
        std::printf("quillfern: runtime disc roster registered=%d selected=%d\n", cdrom_disc_roster_count(),
                    cdrom_disc_selected());
}

// The tray's hook keeps the host's record of the current disc: its number, its mount path as text
// and as the session's path, and the disc remembered in settings.toml beside the program.
void hook_disc_tray(HostStartup &start)
{
    // Both are static because the hook keeps using them after this function returns. The context
    // also points into start, so the HostStartup must live as long as the hook is installed.
    static std::string s_disc_text;
    static DiscTrayHookContext s_context;
    // Assigned on each call, not in the static's initialiser, so a second start in the same
    // process refreshes them.
    s_disc_text = start.mount_disc_path.string();
    s_context = {&g_session_disc_number, &s_disc_text, &start.mount_disc_path,
                 exe_dir_from_argv(argv0_of(start)) / "settings.toml"};
    psx_disc_tray_set_host_hook(disc_tray_host_hook, &s_context);
    psx_runtime_menu_init();
}

void arm_warm_routes(const HostStartup &start)
{
    for (const auto &route : start.game.warm_cd_routes) {
        cdrom_register_warm_route(route.arm_lba, route.lbas.data(), static_cast<int>(route.lbas.size()),
                                  route.instant_max_per_frame);
        std::printf("quillfern: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
                    route.lbas.size(), route.instant_max_per_frame);
    }
}

// The session serial, and whether the disc is PAL; save states are bound to the disc so
// identified. The launch check has mostly identified this very disc already: its serial stands,
// and only the region depends on the serial expected here.
// Nothing here looks at the CRC-32, so none is computed (it would read the whole image).
bool identify_session_disc(const HostStartup &start, std::string &serial)
{
    // Clears the binding of an earlier session first; a start with an empty drive then leaves no
    // old disc bound to save states.
    boot_state_set_disc(nullptr, nullptr);
    if (start.mount_disc_path.empty()) return false;
    DiscIdentity id;
    // The image is identified anew only if the launch check has no result for this exact path.
    if (!launch_checked_disc_identity(start.mount_disc_path, &id))
        id = identify_disc(start.mount_disc_path, start.game.expected_serial, 0, false, false, nullptr);
    serial = id.serial;
    boot_state_set_disc(id.serial.c_str(), id.toc_fingerprint.c_str());
    const std::string region = disc_region_for(id, start.game.expected_serial);
    if (!region.empty()) std::printf("quillfern: disc region %s (serial %s)\n", region.c_str(), id.serial.c_str());
    // A region that could not be determined counts as not PAL, and startup_init_runtime picks the
    // power-on video mode from this.
    return region == "PAL";
}

// The mount path stands at its own roster position; every other disc is named as it would mount.
// An empty drive has no disc a route could select: the roster is empty.
std::vector<std::string> input_route_roster(const fs::path &mount)
{
    std::vector<std::string> roster;
    // Without a disc set the roster is just the mounted disc.
    if (g_disc_metadata_roster.empty()) {
        if (!mount.empty()) roster.push_back(mount.string());
        return roster;
    }
    const fs::path mounted = resolve_disc_path(mount).mount_path;
    for (const fs::path &disc : g_disc_metadata_roster) {
        const fs::path as_mounted = resolve_disc_path(disc).mount_path;
        // An entry matches by its own path or by the file it resolves to, so two paths that lead
        // to one image both become the mount path. The order of the set is kept, since the
        // position is the disc's number.
        roster.push_back(disc == mount || as_mounted == mounted ? mount.string() : as_mounted.string());
    }
    return roster;
}

// Ends whatever an earlier session left running before the new identity is published. The digest
// thread is joined here, so it is no longer at work when the product paths change.
void settle_previous_replay()
{
    replay_session_shutdown();
    replay_overlay_unpin_if_idle();
    // Read before replay_frame_host_reset below, which is the last moment the replay's stored
    // value is available. A negative value means there is no manual turbo state to give back.
    if (const s32 turbo = replay_frame_host_manual_turbo(); turbo >= 0) g_manual_turbo_latched = turbo;
    replay_frame_host_reset();
    replay_vblank_set(-1);
    host_osd_set_rec(0);
    replay_digest_thread_join();
    disc_digest_cache_cancel(0);
}

// 2 when the input-route roster is refused.
int publish_product_identity(const HostStartup &start, const std::string &serial)
{
    settle_previous_replay();
    const std::string mount = start.mount_disc_path.string();
    const std::string bios = start.bios_path.string();
    {
        // The identity, the roster and the digest cache path change together under the lock. The
        // block ends before the prefetch starts, and the early return releases the lock too.
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_set_product(serial.c_str(), mount.c_str(), bios.c_str());
        input_route_session_set_product(serial.c_str(), mount.c_str(), bios.c_str());
        const std::vector<std::string> roster = input_route_roster(start.mount_disc_path);
        // Points into roster, which must therefore stay unchanged until the call below has
        // returned.
        std::vector<const char *> c_roster;
        for (const std::string &disc : roster) c_roster.push_back(disc.c_str());
        if (!input_route_session_set_disc_roster(c_roster.data(), static_cast<int>(c_roster.size()))) {
            std::fprintf(stderr, "input route disc roster setup failed\n");
            return 2;
        }
        input_route_session_set_event_executor(input_route_apply_event);
        input_route_session_set_frame_source(host_frame_count);
        const fs::path &cards = start.player.memcard_dir;
        // Without a memory card directory the cache receives an empty path.
        disc_digest_cache_set_path(cards.empty() ? "" : (cards / DISC_DIGEST_CACHE_FILE_NAME).c_str());
        // Recorded only while no executable is known, so later starts keep the first one. If the
        // /proc link cannot be read, the absolute form of argv[0] is used instead.
        if (!replay_recorded_executable()[0]) {
            std::error_code ec;
            const fs::path self = fs::read_symlink("/proc/self/exe", ec);
            replay_record_executable((ec ? fs::absolute(argv0_of(start) ? argv0_of(start) : "") : self).c_str());
        }
        // Recorded again only when the path differs from the one already stored.
        if (bios != replay_recorded_bios()) replay_record_bios(bios.c_str());
    }
    replay_set_disc_serial(serial.c_str());
    replay_set_game_title(start.game.title.c_str());
    replay_frame_host_set_disc_serial(serial.c_str());
    // Has to follow the block above, which supplies the disc and BIOS paths and the cache path.
    replay_digest_prefetch_start();
    // Exit handlers add up, so a second start must not register the same one again.
    static bool s_shutdown_registered = false;
    if (!s_shutdown_registered) {
        s_shutdown_registered = true;
        std::atexit(replay_session_shutdown);
    }
    return kStartGoesOn;
}

// The image is kept for the whole session: the guard compares guest text with it.
void register_text_image(u32 load_address, std::string bytes, const char *source)
{
    s_text_image.assign(bytes.begin(), bytes.end());
    const u32 length = static_cast<u32>(s_text_image.size());
    // The mask reduces a segment address to its physical one: 0x80010000 becomes 0x00010000. The
    // log line keeps the address as configured.
    dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, s_text_image.data(), length);
    std::printf("quillfern: text image guard armed (0x%08X..0x%08X, %s)\n", load_address, load_address + length,
                source);
}

bool arm_guard_from_local_exe(const HostStartup &start)
{
    if (start.game.exe_path.empty()) return false;
    std::string bytes;
    // The limit allows for the header on top of the 8 MiB of text. A file of 2,048 bytes or fewer
    // has no text to compare and is refused.
    if (!psx::read_input_file(start.game.exe_path, kBootFileCap + kExeHeaderBytes, bytes) ||
        bytes.size() <= kExeHeaderBytes)
        return false;
    // The load address comes from the game's configuration, not from the header being cut off.
    register_text_image(start.game.load_address, bytes.substr(kExeHeaderBytes), "local EXE");
    return true;
}

std::string last_component(const std::string &path)
{
    // Both separators count, as disc paths use backslashes and host paths slashes. A path that
    // ends in one gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The boot file on the disc: the game's executable by its own name, else the one SYSTEM.CNF names.
std::string disc_boot_file(PS1::ISOReader &reader, const HostStartup &start)
{
    PS1::ISOFileEntry entry;
    const std::string exe_name = last_component(start.game.exe_path.string());
    if (!exe_name.empty() && reader.FindFile(exe_name, entry)) return exe_name;
    std::string cnf(kSystemCnfBytes, '\0');
    // Cut to the number of bytes actually read. If nothing was read the text is empty, which
    // yields no boot name and so no boot file.
    cnf.resize(reader.ReadFile("SYSTEM.CNF", reinterpret_cast<u8 *>(cnf.data()), kSystemCnfBytes));
    const std::string boot = system_cnf_boot_file(cnf);
    // A name from SYSTEM.CNF counts only if the disc really holds that file.
    return !boot.empty() && reader.FindFile(boot, entry) ? boot : std::string();
}

bool arm_guard_from_disc(const HostStartup &start)
{
    if (start.mount_disc_path.empty()) return false;
    PS1::ISOReader reader;
    if (!reader.Open(start.mount_disc_path.string())) return false;
    const std::string boot = disc_boot_file(reader, start);
    if (boot.empty()) return false;
    const u32 size = reader.GetFileSize(boot);
    // Checked before the buffer is allocated, so a size taken from the disc cannot ask for more
    // than 8 MiB plus the header.
    if (size <= kExeHeaderBytes || size > kBootFileCap + kExeHeaderBytes) return false;
    std::string bytes(size, '\0');
    // A short read is refused: the rest of the buffer would be zeros, and guest text compared with
    // it would seem changed.
    if (reader.ReadFile(boot, reinterpret_cast<u8 *>(bytes.data()), size) != size) return false;
    register_text_image(start.game.load_address, bytes.substr(kExeHeaderBytes), ("disc " + boot).c_str());
    return true;
}

void arm_text_guard(const HostStartup &start)
{
    // Without an active game configuration there is no guard, and no warning either.
    if (g_active_config_path.empty()) return;
    // The local executable comes first; the disc is opened only when that one is absent or
    // unusable.
    if (arm_guard_from_local_exe(start) || arm_guard_from_disc(start)) return;
    std::printf("quillfern: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
}

void apply_disc_speed(const HostStartup &start)
{
    int divisor = disc_speed_divisor(start.game.disc_speed);
    // Zero is a real value here, meaning instant, so only a negative number says that no mod has
    // set a speed. A game set to "2x" with a mod value of 0 ends up with divisor 0.
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(divisor);
    // The mod's rate goes before the game's. If both are below 1 the drive keeps the rate it has.
    if (g_mod_disc_instant_rate >= 1)
        cdrom_set_instant_rate(g_mod_disc_instant_rate);
    else if (start.game.instant_max_per_frame >= 1)
        cdrom_set_instant_rate(start.game.instant_max_per_frame);
    if (divisor != 1)
        std::printf("quillfern: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
}

// Slots left empty although a card was asked for get one line at start: the game would otherwise
// only say that no card is inserted, and saves would go nowhere.
void report_refused_cards()
{
    std::string line;
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot) {
        const char *why = memcard_slot_refusal(slot);
        // An empty reason means the slot was not refused.
        if (!why[0]) continue;
        // Starts out empty so that the line stays well-formed if no path is filled in.
        char path[MEMCARD_PATH_CHARS] = "";
        memcard_debug_info(slot, path, nullptr, nullptr, nullptr);
        line += (line.empty() ? "" : "; ") + std::string("memory card ") + std::to_string(slot + 1) + " (" + path +
                ") is not inserted: " + why;
    }
    if (!line.empty()) std::fprintf(stderr, "quillfern: %s\n", line.c_str());
}

void open_memory_cards(const HostStartup &start)
{
    const PlayerStartValues &player = start.player;
    // Static, so that the pointers in the slot table stay valid after this function returns.
    static std::string s_card1, s_card2;
    s_card1 = player.card1.string();
    s_card2 = player.card2.string();
    // An empty card path is passed as null, separately from whether the slot is enabled.
    const MemcardSlotSpec slots[MEMCARD_SLOTS] = {{s_card1.empty() ? nullptr : s_card1.c_str(), player.card1_enabled},
                                                  {s_card2.empty() ? nullptr : s_card2.c_str(), player.card2_enabled}};
    const std::string dir = player.memcard_dir.string();
    memcard_init_slots(dir.empty() ? nullptr : dir.c_str(), slots);
    // Follows the initialisation, which is what decides whether a slot is refused.
    report_refused_cards();
}

// 2 when a prestart input route or a recording stops the session.
int register_exit_handlers_once(const HostStartup &start)
{
    // Guards the route and recording variables as well as the handlers: they are looked at on the
    // first pass only. The flag is set before they are checked, so a rejected route does not lead
    // to a second registration.
    static bool s_registered = false;
    if (s_registered) return kStartGoesOn;
    s_registered = true;
    // Exit handlers run in reverse order: options are saved first, then the cards are flushed, and
    // the replay shutdown registered earlier in publish_product_identity comes last.
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save_now);
    if (const char *route = std::getenv("PSX_INPUT_ROUTE_FILE")) {
        // An empty value is an error, not "no route", and a route cannot be combined with netplay.
        if (!route[0] || start.netplay.enabled || !input_route_session_admit(route)) {
            std::fprintf(stderr, "quillfern: prestart input route rejected\n");
            return 2;
        }
    }
    if (const char *record = std::getenv("PSX_INPUT_ROUTE_RECORD")) {
        // The start ends here with code 2 whatever this call does; the session does not go on to
        // SDL.
        input_route_session_record_begin(record);
        return 2;
    }
    freeze_heartbeat_start("psx-runtime");
    return kStartGoesOn;
}

int start_drive_and_disc(HostStartup &start)
{
    const fs::path &mount = start.mount_disc_path;
    // Null starts the drive empty, which is a valid start. Only a selected disc that failed to
    // mount is refused below.
    cdrom_init(mount.empty() ? nullptr : mount.c_str());
    cdrom_set_exception_probe(psx_get_in_exception);
    if (!mount.empty() && !cdrom_has_disc()) return refuse_unmounted_disc(mount);
    interp_bios_set_boot_disc(mount.c_str(), last_component(start.game.exe_path.string()).c_str());
    register_disc_roster(start);
    hook_disc_tray(start);
    arm_warm_routes(start);
    return kStartGoesOn;
}

// The top byte is widened to u32 first, because shifting it as an int could reach the sign bit.
// The bytes 00 00 01 80 give 0x80010000.
u32 le32_at(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

} // namespace

u32 disc_boot_entry_pc(const HostStartup &start)
{
    // Offset of the initial program counter in the PS-X EXE header.
    constexpr u32 kEntryOffset = 0x10;
    if (start.mount_disc_path.empty()) return 0;
    PS1::ISOReader reader;
    if (!reader.Open(start.mount_disc_path.string())) return 0;
    const std::string boot = disc_boot_file(reader, start);
    u8 header[kExeHeaderBytes];
    // The whole header must be read even though only the magic and four bytes are used, so a
    // shorter file gives 0.
    if (boot.empty() || reader.ReadFile(boot, header, sizeof header) != sizeof header) return 0;
    return std::memcmp(header, "PS-X EXE", 8) == 0 ? le32_at(header + kEntryOffset) : 0;
}

std::string system_cnf_boot_file(std::string_view text)
{
    std::string cnf(text.substr(0, std::min(text.size(), kSystemCnfBytes)));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    for (char &c : cnf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t cdrom = cnf.find("cdrom:");
    if (cdrom == std::string::npos) return {};
    // Skips the six characters of "cdrom:". The text "BOOT = cdrom:\SLUS_000.01;1" then loses its
    // backslash, is collected up to the semicolon and gives "slus_000.01".
    size_t at = cdrom + 6;
    while (at < cnf.size() && (cnf[at] == '/' || cnf[at] == '\\')) ++at;
    std::string name;
    while (at < cnf.size() && name.size() < kBootNameChars && !std::strchr(" \t\r\n;", cnf[at]) && cnf[at] != '\0')
        name += cnf[at++];
    return last_component(name);
}

// The comparison is exact, so "4X" or any unknown text runs at normal speed, like a missing
// setting.
int disc_speed_divisor(const std::optional<std::string> &speed)
{
    if (!speed) return 1;
    if (*speed == "instant") return 0;
    if (*speed == "4x") return 4;
    if (*speed == "2x") return 2;
    return 1;
}

s32 session_deadzone(s32 value, s32 fallback)
{
    // The fallback is returned as it is, without the clamp: with a fallback of 8000, -1 gives
    // 8000, while 40000 gives 32767.
    if (value < 0) return fallback;
    return std::min<s32>(value, 32767);
}

// Any step that returns something other than kStartGoesOn ends the start at once with that code.
// What earlier steps have brought up is not taken down here.
int startup_init_runtime(HostStartup &start)
{
    // A start disc below 1 means none was chosen, and the session begins with disc 1.
    g_session_disc_number = start.player.start_disc >= 1 ? start.player.start_disc : 1;
    memory_init(start.bios_path.c_str());
    // The renderer backend must be settled before gpu_init, and a refusal here ends the start with
    // only the memory set up.
    if (const int code = startup_choose_renderer_backend(start); code != kStartGoesOn) return code;
    gpu_init();
    startup_apply_host_enhancements(start);
    start_devices();
    start_source_gpu_model();
    prepare_player(g_players[0], start.player.p1_device, start.player.p1_mode, start.player.p1_deadzone);
    prepare_player(g_players[1], start.player.p2_device, start.player.p2_mode, start.player.p2_deadzone);
    prepare_pads(start);
    start_spu();
    if (const int code = start_drive_and_disc(start); code != kStartGoesOn) return code;
    std::string serial;
    const bool pal = identify_session_disc(start, serial);
    if (const int code = publish_product_identity(start, serial); code != kStartGoesOn) return code;
    gpu_set_power_on_video_mode(pal);
    // Comes after the power-on mode is set, because the guest's cadence follows the video standard
    // chosen there.
    sync_guest_cadence_to_video_standard();
    arm_text_guard(start);
    QuillfernV4::mod_runtime_enable_disc_patches();
    apply_disc_speed(start);
    open_memory_cards(start);
    if (const int code = register_exit_handlers_once(start); code != kStartGoesOn) return code;
    // An entry pc of 0 means none is configured, and the function trace keeps its range.
    if (start.game.entry_pc) fntrace_set_game_range(start.game.entry_pc);
    return startup_start_sdl_input_audio(start);
}
