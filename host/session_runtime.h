// The pieces of the session's start and end that have rules of their own: the boot file that
// SYSTEM.CNF names, the disc speed, the controller deadzones, the exit trace and the runtime's
// shutdown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "debug/fntrace_ring.h"
#include "host/session_services.h"

struct HostStartup;

// The boot file of a SYSTEM.CNF text (at most its first 2,047 bytes, lower-cased): the text after
// "cdrom:" without leading slashes and backslashes, up to a NUL, tab, line end, space or ";", at
// most 65 characters, reduced to its last path component. Empty when there is no "cdrom:".
std::string system_cnf_boot_file(std::string_view text);

// The entry pc in the PS-X EXE header of the boot file on the mounted disc (the game's executable
// by its own name, else the one SYSTEM.CNF names); 0 without a disc, a boot file or a PS-X EXE.
u32 disc_boot_entry_pc(const HostStartup &start);

// The drive's speed divisor for the configured text: 0 "instant", 4 "4x", 2 "2x", else 1.
int disc_speed_divisor(const std::optional<std::string> &speed);

// A configured deadzone on the stick scale: a negative value is "not configured" (fallback), other
// values are clamped to 0..32767.
s32 session_deadzone(s32 value, s32 fallback);

// The exit trace "psx_cps_exit_trace.json" as the run leaves it: the CPU's PC, RA and SP, the last
// 128 function-trace entries (entry gives the entry of a sequence number, or null) and 40 stack
// words from (SP - 64) rounded down to a word, read through the CPU's bus.
using FntraceEntryFn = const PsxFntraceEntry *(*)(u64 seq);
std::string exit_trace_json(const CPUState &cpu, u64 trace_count, FntraceEntryFn entry);

// The session's CPU, as the guest run hands it to the scheduler.
extern CPUState *s_replay_cpu;

// Releases what the session holds (replays, netplay, rewind, memory cards, overlay capture, the
// audio device, the player slots, the debug server), leaving the renderers and SDL to its callers
// (the event and pause loops call it too when the player quits).
extern "C" void shutdown_runtime(void);

// The disc number of the session (1-based) within the game's disc set.
extern int g_session_disc_number;
