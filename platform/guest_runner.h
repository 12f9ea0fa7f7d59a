// Runs a PS-X EXE on the guest machine with the interpreter-only BIOS backend: the program runs
// from its entry until it returns (PC 0), the machine stops it, or a frame limit is reached.
// Memory cards are bound when a card folder is given (missing cards are created) and flushed
// when the run ends; without one both slots are empty.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/ps1_exe_parser.h"
#include "core/cpu_state.h"
#include "core/psx_types.h"

namespace QuillfernV4 {

struct GuestRunOptions {
    std::string exe_path;
    std::string bios_path; // empty: a zero-filled ROM file of ours in a temporary folder
    u64 frame_limit = 0;   // 0: no limit
    std::string disc_path; // empty: an empty drive
    int pad1_buttons = -1; // 0..0xFFFF: a digital pad on port 1 holding this active-low word
    std::string card_dir;  // non-empty: memory cards "card1.mcd" and "card2.mcd" in this folder
    std::optional<int> debug_port; // set: the debug server listens on it for the run (<= 0: 4370)
    // Non-empty: a route file the debug server preloads before frame 0 and plays into port 1 (a
    // digital pad holding nothing stands there unless pad1_buttons asks for one).
    std::string input_route;
    // Called at every VBlank, on the emulation thread, with the frames counted so far (the
    // runner owns the VBlank callback): a test's way to act on the machine between frames.
    std::function<void(u64 frame)> frame_hook;
};

// How a run ended. The machine leaves its run loop with PC 0 both when the program's entry
// returned to its caller and when it cut the program short, so only Returned is a normal end.
enum class GuestRunEnd {
    NotStarted,             // the program could not be loaded (error says why)
    Returned,               // the entry returned to its caller: status holds its v0
    FrameLimit,             // the frame limit was reached first
    UnsupportedInstruction, // the interpreter refused an instruction: stop_pc, stop_word, stop_reason
    Stopped,                // the machine stopped the program another way: stop_reason says how
};

struct GuestRunResult {
    GuestRunEnd end = GuestRunEnd::NotStarted;
    u32 status = 0;        // the guest's v0 when its entry returned
    u64 frames = 0;
    u32 stop_pc = 0;       // UnsupportedInstruction: where the refused instruction is
    u32 stop_word = 0;     // UnsupportedInstruction: its instruction word
    std::string stop_reason;
    std::string error;
    int cards_unsaved = 0; // cards that could not be written back when the run ended (each said so)
};

GuestRunResult run_guest_program(const GuestRunOptions &options);

// Copies the program's image to its load address, marks its pages as code for the interpreter and
// sets the registers a program starts with (guest_start_registers, from its header).
bool guest_start_program(const Quillfern::PS1Executable &exe, CPUState &cpu, std::string &error);

// What a PS-X EXE header says about a program's start.
struct GuestStart {
    u32 entry;
    u32 gp;
    u32 stack_base; // 0: no stack given
    u32 stack_size;
};

// The registers a program starts with: pc at its entry, gp, sp and fp at the end of its stack
// (0x801FFFF0 without one), ra 0 so that returning from the entry ends the run.
void guest_start_registers(CPUState &cpu, const GuestStart &start);
// Marks the pages of a loaded program as code for the interpreter (no compiled code covers them).
void guest_mark_program_code(u32 load_address, u32 length);

} // namespace QuillfernV4
