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
// Puts the GPU (after gpu_init) where power-on under a valid reference profile leaves it, with the
// stand-in reference service active, and runs the commands through that service: each GP0 word
// through the service's GP0 entry, the FIFO model serviced after each word.
void run_reference(const std::vector<Command> &commands);

} // namespace gpu_script
