// The pre-overlay worker: before a session, prepares the capture store and its history, the
// overlay loader and its cache, the compiler backend and the compile command. Failures are thrown
// as std::runtime_error for the shell to report at the join.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

struct PreOverlayInputs {
    std::filesystem::path program_dir; // E, the program's folder
    std::filesystem::path project_root;
    std::string game_id;
    bool history = false;
    std::string persist_dir; // relative to the project root
    u32 config_hash = 0;
    std::vector<u32> native_block;
    std::string backend_request; // empty: none
    std::string game_toml_path;  // the "--game" path; empty: none
    bool gcc_command_given = false;
    std::string gcc_command;
    bool tcc_command_given = false;
    std::string tcc_command;
};

void pre_overlay_worker_run(const PreOverlayInputs &in);

// What one environment file (".quillfern.env", ".env") says about the capture store: "KEY=value"
// lines, "#" comments, blanks trimmed, a value in matching quotes unquoted. A variable the text
// does not set keeps its flag clear.
struct OverlayEnvFileValues {
    std::string captures;
    bool captures_set = false;
    std::string root;
    bool root_set = false;
};
void pre_overlay_parse_env_text(const std::string &text, OverlayEnvFileValues &values);

// The compiler named by compiler.txt: empty when none.
std::filesystem::path resolve_overlay_compiler_path(const std::filesystem::path &toolchain, const std::string &text);
