// The gpu_script format, shared by the tool and the tests that run scripts in-process: one
// command per line, "GP0 xxxxxxxx" or "GP1 xxxxxxxx" (eight hex digits); blank lines and lines
// starting with '#' are ignored, as is a '#' comment after a command.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

namespace gpu_script {

struct Command {
    bool gp1;
    u32 word;
};

// One command without its comment or surrounding blanks.
bool parse_command(const std::string &text, Command *out);
// The commands of a script file; on failure false, with a message naming the file (and line).
bool read_script(const std::string &path, std::vector<Command> *out, std::string *error);
// Runs the commands through the GPU's ports as the CPU would write them.
void run(const std::vector<Command> &commands);
// Puts the GPU (after gpu_init) where power-on under a valid reference profile leaves it and the
// reference-timing service on, in its cold state at guest cycle 0, with the GPU as its sink. The
// first call in a process is the service's cold start; later ones (tests and benchmarks that
// switch between the paths) install that cold state again through the service's wire readers.
void start_reference(void);
// Lowers the service's flag so that the ordinary path runs again; only tests and benchmarks do
// this, a run never turns the service off.
void stop_reference(void);
// Starts the reference path as above and runs the commands through the service: after each word
// guest time passes until the service has taken every command it holds whole.
void run_reference(const std::vector<Command> &commands);
// Guest time passes, as a CPU polling for readiness would let it, until the reference service's
// queue is empty or holds only the start of a command still waiting for its words.
void let_reference_queue_drain(void);

} // namespace gpu_script
