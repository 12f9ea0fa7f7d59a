// The pre-overlay worker. Environment files are outside input: they count only when they are
// regular files owned by the user or root and writable by nobody else, since they decide where
// captures are written.
#include "exec/pre_overlay_worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "config/input_file.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_capture_store.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader_state.h"

namespace fs = std::filesystem;

namespace {

// Prepares overlay capture, loading and compilation in one pass driven by pre_overlay_worker_run.
// The store path comes from the process environment or an environment file, is handed to the
// capture runtime, which may replace it, and ends up in the compile command, so these steps depend
// on their order. The toolchain folder is then checked and its compiler resolved, which settles
// whether gcc is available, which backend is chosen and which command is configured. Autocapture
// is switched off early and comes back on only once a command has been configured.
constexpr std::uint64_t kEnvFileCap = 64 * 1024;
constexpr int kEnvSearchDepth = 8;

// captures names the store file itself, while root names a folder that store_path extends with the
// game id and file name; captures wins when both are set. base is the folder that a relative value
// is joined to.
struct CaptureLocation {
    std::string captures;
    std::string root;
    fs::path base;
};

// An unset variable and one set to nothing look the same to callers, so an empty setting falls
// through to the next source.
std::string env_value(const char *name)
{
    const char *value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Only the first character counts: "0" and "0x1" mean no, while "no" and "false" mean yes.
bool env_says_yes(const char *name)
{
    const std::string value = env_value(name);
    return !value.empty() && value[0] != '0';
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    // Blank text has no first character to keep; going on would call substr with npos, which
    // throws.
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

std::string unquoted(const std::string &value)
{
    // The size test keeps a lone quote from matching itself as both ends. For "a b" with its
    // quotes, five characters, substr(1, 3) leaves a b; only one layer is removed.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

bool trusted_env_file(const fs::path &path)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_uid != getuid() && info.st_uid != 0) return false;
    // Mode 0644 passes, while 0664 is refused because its group write bit survives the mask.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads one environment file into the location; false when it could not be read.
bool read_env_file(const fs::path &path, CaptureLocation &where)
{
    std::string text;
    // The ownership and mode check comes first, so the contents of a refused file are not read.
    if (!trusted_env_file(path) || !psx::read_input_file(path, kEnvFileCap, text)) return false;
    OverlayEnvFileValues values;
    pre_overlay_parse_env_text(text, values);
    if (values.captures_set) where.captures = values.captures;
    if (values.root_set) where.root = values.root;
    // The base follows the file that supplied the value, so a relative path is resolved beside
    // that file. A file that sets a variable to nothing moves the base too, but the base is used
    // only with a nonempty value, whose own file sets it again.
    if (values.captures_set || values.root_set) where.base = path.parent_path();
    return true;
}

std::vector<fs::path> env_file_candidates(const PreOverlayInputs &in)
{
    // List order is precedence: both names in the project root, then only ".quillfern.env" from
    // the program folder upwards. A folder may appear twice when the program lies inside the
    // project, which merely reads that file again.
    std::vector<fs::path> files = {in.project_root / ".quillfern.env", in.project_root / ".env"};
    fs::path dir = in.program_dir;
    // At most eight folders are tried, the program folder and seven parents. From /a/b the list
    // gets /a/b, /a and /, then stops because the root is its own parent.
    for (int depth = 0; depth < kEnvSearchDepth; ++depth) {
        files.push_back(dir / ".quillfern.env");
        if (dir == dir.parent_path() || dir.empty()) break;
        dir = dir.parent_path();
    }
    return files;
}

CaptureLocation capture_location(const PreOverlayInputs &in)
{
    CaptureLocation where{env_value("PSX_OVERLAY_CAPTURES"), env_value("PSX_OVERLAY_CAPTURE_ROOT"), in.project_root};
    // One nonempty variable in the process environment shuts out the files completely, so a root
    // from a file is not mixed with captures from the environment. Relative values from here are
    // joined to the project root.
    if (!where.captures.empty() || !where.root.empty()) return where;
    for (const fs::path &file : env_file_candidates(in)) {
        // The result is ignored on purpose of the search: a missing, refused or silent file just
        // leads to the next candidate.
        read_env_file(file, where);
        if (!where.captures.empty() || !where.root.empty()) break;
    }
    return where;
}

fs::path anchored(const fs::path &base, const std::string &value)
{
    const fs::path path(value);
    return path.is_absolute() ? path : base / path;
}

fs::path store_path(const PreOverlayInputs &in)
{
    const fs::path fallback = in.program_dir / "overlay_captures.json";
    const CaptureLocation where = capture_location(in);
    fs::path store = fallback;
    // With base /p, captures "out/c.json" gives /p/out/c.json, while root "caps" and game id G
    // give /p/caps/G/overlay_captures.json. With neither, the program folder is used.
    if (!where.captures.empty())
        store = anchored(where.base, where.captures);
    else if (!where.root.empty())
        store = anchored(where.base, where.root) / in.game_id / "overlay_captures.json";
    std::error_code error;
    fs::create_directories(store.parent_path(), error);
    // create_directories also returns false for a folder that already exists, so the error code is
    // tested instead of the result.
    if (error) {
        std::fprintf(stderr, "quillfern: cannot create overlay capture store %s: %s\n", store.parent_path().c_str(),
                     error.message().c_str());
        return fallback;
    }
    return store.lexically_normal();
}

// store is both input and output: if the runtime refuses the path, the replacement is passed back
// so that the compile command later names the file that capture was given. A second refusal
// throws.
void set_up_capture(const PreOverlayInputs &in, fs::path &store)
{
    if (!overlay_capture_set_path(store.c_str())) {
        store = in.program_dir / "overlay_captures.json";
        if (!overlay_capture_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("quillfern: additive overlay capture store = %s (+ .d history)\n", store.c_str());
    fs::path persist;
    if (in.history && !in.persist_dir.empty()) {
        persist = in.project_root / in.persist_dir;
        std::error_code error;
        fs::create_directories(persist, error);
        if (error) {
            std::fprintf(stderr, "quillfern: cannot create overlay capture history %s: %s\n", persist.c_str(),
                         error.message().c_str());
            // Failing to create the folder costs only the persistent copy: the empty path becomes
            // a null pointer below, while the history flag is still passed as requested.
            persist.clear();
        }
    }
    overlay_capture_configure_history(in.history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(), in.game_id.c_str());
}

void set_up_loader(const PreOverlayInputs &in)
{
    // The same program_dir / "cache" is the --out-dir in built_command and the cache path in
    // configure_autocompile. Change all three together, or compiled overlays land where the loader
    // was not told to look.
    overlay_loader_init((in.program_dir / "cache").c_str(), in.game_id.c_str(), in.config_hash);
    for (u32 address : in.native_block) overlay_loader_native_block_add(address);
    if (!in.native_block.empty())
        std::printf("quillfern: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
}

bool toolchain_accepted(const fs::path &toolchain)
{
    std::error_code error;
    if (!fs::is_directory(toolchain, error)) return false;
    // The override skips the hash comparison but not the folder test above. Without it, any hash
    // result other than 1 refuses the toolchain.
    if (env_says_yes("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN")) return true;
    return autocompile_check_toolchain_hash((toolchain / "include").c_str(), overlay_loader_codegen_hash()) == 1;
}

std::string compiler_text(const fs::path &toolchain)
{
    std::string text;
    if (!psx::read_input_file_prefix(toolchain / "compiler.txt", kEnvFileCap, 4096, text)) return std::string();
    // Only the first line counts. Without a newline, find gives npos and the whole text is kept;
    // "gcc-14\r\n" becomes "gcc-14" once the loop below drops the carriage return.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::vector<std::string> built_command(const PreOverlayInputs &in, const fs::path &toolchain, const char *compiler,
                                       const fs::path &resolved, const fs::path &store)
{
    // Each option and each value is its own word, so paths with spaces need no quoting.
    std::vector<std::string> words = {(toolchain / "python" / "bin" / "python3").string(),
                                      (toolchain / "compile_overlays.py").string(),
                                      "--captures", store.string(),
                                      "--game-toml", in.game_toml_path.empty() ? "game.toml" : in.game_toml_path,
                                      "--davorailer", (toolchain / "quillfern-game").string(),
                                      "--runtime-include", (toolchain / "include").string(),
                                      "--project-root", toolchain.string(),
                                      "--out-dir", (in.program_dir / "cache").string()};
    if (g_psx_cps_mode != 0) words.push_back("--cps");
    words.insert(words.end(), {"--compiler", compiler});
    // An unresolved gcc is left out of the command, the case that choose_command reports as gcc
    // from PATH.
    if (std::strcmp(compiler, "gcc") == 0 && !resolved.empty()) words.insert(words.end(), {"--gcc", resolved.string()});
    if (std::strcmp(compiler, "tcc") == 0) words.insert(words.end(), {"--tcc", (toolchain / "tcc" / "tcc").string()});
    return words;
}

// A command: either words we built (started without a shell) or text to run through the shell.
struct Command {
    std::vector<std::string> words;
    std::string text;
    bool exists() const { return !words.empty() || !text.empty(); }
};

// A command supplied in the inputs wins over the bundled toolchain. When neither applies, or the
// supplied text is empty, the result has no command and configure_autocompile leaves compilation
// unconfigured.
Command choose_command(const PreOverlayInputs &in, OverlayBackendKind backend, bool accepted, const fs::path &toolchain,
                       const fs::path &resolved, const fs::path &store)
{
    Command command;
    if (backend == OVERLAY_BACKEND_TCC) {
        if (in.tcc_command_given)
            command.text = in.tcc_command;
        else if (!accepted)
            std::printf("quillfern: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        toolchain.c_str());
        else {
            command.words = built_command(in, toolchain, "tcc", resolved, store);
            std::printf("quillfern: tcc tier using bundled toolchain (%s)\n", toolchain.c_str());
        }
    } else if (in.gcc_command_given) {
        command.text = in.gcc_command;
    } else if (accepted) {
        command.words = built_command(in, toolchain, "gcc", resolved, store);
        std::printf("quillfern: gcc tier using bundled toolchain (%s) with %s\n", toolchain.c_str(),
                    resolved.empty() ? "gcc from PATH" : resolved.c_str());
    }
    const std::string override_command = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (!override_command.empty()) {
        // The whole Command is replaced so that no built words remain; configure_autocompile looks
        // at words first and would otherwise ignore this text.
        command = Command{{}, override_command};
        std::printf("quillfern: overlay autocompile command overridden by environment\n");
    }
    return command;
}

void configure_autocompile(const PreOverlayInputs &in, const Command &command, OverlayBackendKind backend,
                           const fs::path &store)
{
    if (env_says_yes("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("quillfern: overlay autocompile disabled by environment\n");
        return;
    }
    if (!command.exists()) return;
    const fs::path cache = in.program_dir / "cache";
    autocompile_set_cache_paths(cache.c_str(), store.c_str());
    const std::string cwd_override = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD");
    // The fallback "game.toml" in built_command is a relative name, so it depends on this working
    // folder.
    const std::string cwd = cwd_override.empty() ? in.project_root.string() : cwd_override;
    if (command.words.empty()) {
        autocompile_configure(command.text.c_str(), cwd.c_str());
    } else {
        // The pointers borrow the strings in command.words, so command must outlive the call. The
        // closing null marks the end, since no count is passed.
        std::vector<const char *> words;
        for (const std::string &word : command.words) words.push_back(word.c_str());
        words.push_back(nullptr);
        autocompile_configure_words(words.data(), cwd.c_str());
    }
    overlay_autocapture_set_enabled(1);
    std::printf("quillfern: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
                cache.c_str(), store.c_str());
}

} // namespace

// Later lines override earlier ones with the same key, and unknown keys are skipped. Fields of
// values that the text does not mention keep what the caller had in them.
void pre_overlay_parse_env_text(const std::string &text, OverlayEnvFileValues &values)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's size; start then becomes size + 1 and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        // Only the first equals sign splits the line, so a value may contain more of them.
        const std::string key = trimmed(line.substr(0, eq));
        // Trimming before unquoting keeps blanks inside quotes: = " a " yields a with a space on
        // each side.
        const std::string value = unquoted(trimmed(line.substr(eq + 1)));
        if (key == "PSX_OVERLAY_CAPTURES") {
            values.captures = value;
            values.captures_set = true;
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            values.root = value;
            values.root_set = true;
        }
    }
}

fs::path resolve_overlay_compiler_path(const fs::path &toolchain, const std::string &text)
{
    const fs::path marker = toolchain / "compiler-store.sha256";
    std::error_code error;
    // This test precedes the one for empty text, so the marker's presence throws even when
    // compiler.txt names nothing.
    if (fs::exists(marker, error))
        throw std::runtime_error("shared overlay compiler unavailable or corrupt: " + marker.string() +
                                 " (re-run the setup tool with --repair-shared-toolchain, or rebuild as portable)");
    if (text.empty()) return fs::path();
    fs::path path(text);
    // A relative name belongs to the toolchain: "bin/gcc" becomes toolchain/bin/gcc. A name that
    // leads to no regular file gives an empty path, and the caller decides whether that is fatal.
    if (!path.is_absolute()) path = toolchain / path;
    path = fs::absolute(path, error).lexically_normal();
    if (error || !fs::is_regular_file(path, error)) return fs::path();
    return path;
}

void pre_overlay_worker_run(const PreOverlayInputs &in)
{
    fs::path store = store_path(in);
    set_up_capture(in, store);
    set_up_loader(in);
    overlay_autocapture_set_enabled(0);
    const fs::path toolchain = in.program_dir / "overlay_toolchain";
    const bool accepted = toolchain_accepted(toolchain);
    const std::string text = compiler_text(toolchain);
    const fs::path resolved = resolve_overlay_compiler_path(toolchain, text);
    // A relative name promises a bundled compiler, so failing to find it is an error; an absolute
    // name that fails to resolve just leaves resolved empty.
    if (!text.empty() && !fs::path(text).is_absolute() && resolved.empty())
        throw std::runtime_error("bundled overlay compiler is missing: " + (toolchain / text).string());
    // Two things are needed: a way to start the compile, given or bundled, and a compiler,
    // detected or resolved.
    const bool gcc_available =
        (in.gcc_command_given || accepted) && (autocompile_toolchain_available() == 1 || !resolved.empty());
    const char *request = in.backend_request.empty() ? nullptr : in.backend_request.c_str();
    const OverlayBackendKind backend = overlay_backend_resolve(request, gcc_available ? 1 : 0);
    const Command command = choose_command(in, backend, accepted, toolchain, resolved, store);
    configure_autocompile(in, command, backend, store);
    // Takes the same request and availability as overlay_backend_resolve, so both decide from the
    // same facts.
    code_provider_init(request, gcc_available ? 1 : 0);
}
