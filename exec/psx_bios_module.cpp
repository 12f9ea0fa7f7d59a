// BIOS modules: identifies the player's image, finds its module in the cache or has the builder
// beside the program compile it once, checks the module's ABI and registers its backend. Runs on
// the calling thread; a build blocks it until the builder exits.
#include "exec/psx_bios_module.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/input_file.h"
#include "core/bios_hle.h"
#include "core/interrupt_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/segment_miss.h"
#include "disc/crc32.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_cache_names.h"
#include "host/host_frame.h"
#include "mods/mod_runtime.h"

// Turns the path of a BIOS image into a registered backend. CRC-32 and size select a known image;
// then the registry, the cache file and finally a child process that builds the module are tried
// in that order. Cached and freshly built files go through the same load_module, so both meet the
// same checks before registration. Failures return null and leave their text in one file-wide
// message buffer, which, like the progress callback, has no locking. An accepted library stays
// open because the registry keeps the pointer it returned.
extern char **environ;

namespace {

constexpr size_t kToolPathMax = 4096; // PATH_MAX: any path the system can open
// The limits from here to kLoaderErrorMax count characters without the terminator, so buffers
// sized from them add one; kToolPathMax above is a whole buffer size.
constexpr size_t kCompilerLineMax = 1099;
constexpr size_t kMkdirPathMax = 1199;
constexpr size_t kCommandMax = 6143;
constexpr size_t kReadChunk = 1023;
constexpr size_t kLabelMax = 199;
constexpr size_t kLoaderErrorMax = 255;
constexpr int kBuilderArgsMax = 24;

PsxBiosModuleProgressFn s_progress = nullptr;
void *s_progress_context = nullptr;
char s_last_message[PSX_BIOS_MODULE_MESSAGE_MAX];

// Every note goes to standard output and stays as the last message.
void vnote(const char *format, va_list args)
{
    // Formats straight over the last message, so no argument may point into s_last_message.
    // Callers that nest one failure's text in another keep it in a buffer of their own.
    std::vsnprintf(s_last_message, sizeof s_last_message, format, args);
    std::printf("psx_bios_module: %s\n", s_last_message);
    std::fflush(stdout);
}

__attribute__((format(printf, 1, 2))) void note(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vnote(format, args);
    va_end(args);
}

// Notes a failure and hands it to the caller (only into a buffer there is, always terminated);
// always null.
__attribute__((format(printf, 3, 4))) const PsxBiosBackend *fail(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vnote(format, args);
    va_end(args);
    if (out && size)
        std::snprintf(out, size, "%s", s_last_message);
    return nullptr;
}

void report(const char *label, float fraction)
{
    if (s_progress)
        s_progress(s_progress_context, label, fraction);
}

bool is_regular_file(const char *path)
{
    struct stat st;
    return path && path[0] && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// ---- Image identity ----

struct ImageIdentity {
    u32 crc32;
    u64 size;
};

bool identify_image(const char *path, ImageIdentity *out)
{
    if (!path || !path[0])
        return false;
    // The limit is sixteen times the size of a known image, so a file of another size can still
    // get an identity here; known_index is what turns it down.
    std::string bytes;
    if (!psx::read_input_file(path, PSX_BIOS_MODULE_IMAGE_MAX, bytes) || bytes.empty())
        return false;
    out->crc32 = crc32_compute(bytes.data(), bytes.size());
    out->size = bytes.size();
    return true;
}

// Index of the known image with this CRC-32 and size, or -1.
int known_index(u32 crc32, u64 size)
{
    // Compares with the shared constant, not with the table's own size field: a file of 524289
    // bytes fails here whatever its CRC.
    if (size != PSX_BIOS_MODULE_IMAGE_BYTES)
        return -1;
    const PsxKnownBiosImage *images = psx_known_bios_images();
    for (int i = 0; i < PSX_BIOS_MODULE_KNOWN_COUNT; ++i) {
        // Zero marks an entry that is not configured; without the first test, an image whose
        // CRC-32 happened to be 0 would match it.
        if (images[i].crc32 != 0 && images[i].crc32 == crc32)
            return i;
    }
    return -1;
}

// ---- Toolchain ----

struct Toolchain {
    // The other tool paths derive from this one: for a program folder "/opt/app" it is
    // "/opt/app/overlay_toolchain", and python becomes
    // "/opt/app/overlay_toolchain/python/bin/python3".
    char dir[kToolPathMax];
    char python[kToolPathMax];
    char script[kToolPathMax];
    char translator[kToolPathMax];
    char tcc[kToolPathMax];
    char compiler_txt[kToolPathMax];
    char gcc[kCompilerLineMax + 1]; // empty unless compiler.txt names a regular file
    const char *kind;               // "gcc" or "tcc"
};

__attribute__((format(printf, 3, 4))) bool format_fits(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text needs, without the terminator. With a size of 8,
    // seven characters fit (7 < 8), while eight return 8 and count as cut.
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The first line of compiler.txt with trailing line feeds, carriage returns and blanks removed,
// kept only when it names a regular file.
void read_compiler_line(Toolchain &t)
{
    // Cleared first because each way out below that finds no usable compiler leaves it empty,
    // which probe_toolchain reads as "none named".
    t.gcc[0] = '\0';
    std::string text;
    if (!psx::read_input_file_prefix(t.compiler_txt, UINT64_MAX, kCompilerLineMax, text))
        return;
    // Without a line feed, end is npos and substr takes the whole text.
    const size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    // Only the end is trimmed: "/usr/bin/gcc \r" becomes "/usr/bin/gcc", while a leading blank
    // stays and becomes part of the path that is tested.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\n'))
        line.pop_back();
    if (!line.empty() && is_regular_file(line.c_str()))
        std::snprintf(t.gcc, sizeof t.gcc, "%s", line.c_str());
}

bool probe_toolchain(const char *exe_dir, Toolchain &t)
{
    if (!exe_dir || !exe_dir[0] || !format_fits(t.dir, sizeof t.dir, "%s/overlay_toolchain", exe_dir))
        return false;
    if (!format_fits(t.python, sizeof t.python, "%s/python/bin/python3", t.dir) ||
        !format_fits(t.script, sizeof t.script, "%s/bios_module_build.py", t.dir) ||
        !format_fits(t.translator, sizeof t.translator, "%s/quillfern-bios", t.dir) ||
        !format_fits(t.tcc, sizeof t.tcc, "%s/tcc/tcc", t.dir) ||
        !format_fits(t.compiler_txt, sizeof t.compiler_txt, "%s/compiler.txt", t.dir))
        return false;
    // These three are needed whichever compiler is chosen, so they are tested before that choice.
    if (!is_regular_file(t.python) || !is_regular_file(t.script) || !is_regular_file(t.translator))
        return false;
    const bool tcc_available = is_regular_file(t.tcc);
    read_compiler_line(t);
    // gcc is preferred over the tcc in the toolchain folder. When only the autocompile probe finds
    // one, t.gcc stays empty and compose_command passes no path for it.
    if (t.gcc[0] || autocompile_toolchain_available()) {
        t.kind = "gcc";
        return true;
    }
    // The kind is set even when tcc is absent, so a caller must go by the return value and not by
    // this field.
    t.kind = "tcc";
    return tcc_available;
}

// ---- Loading ----

struct ModuleExports {
    PsxBiosModuleAbiFn abi;
    PsxBiosModuleCodegenHashFn codegen_hash;
    PsxBiosModuleInitFn init;
    PsxBiosModuleBackendFn backend;
};

bool find_exports(void *handle, ModuleExports &e)
{
    e.abi = reinterpret_cast<PsxBiosModuleAbiFn>(psx_overlay_posix_library_symbol(handle, "psx_bios_module_abi"));
    e.codegen_hash = reinterpret_cast<PsxBiosModuleCodegenHashFn>(
        psx_overlay_posix_library_symbol(handle, "psx_bios_module_codegen_hash"));
    e.init = reinterpret_cast<PsxBiosModuleInitFn>(psx_overlay_posix_library_symbol(handle, "psx_bios_module_init"));
    e.backend =
        reinterpret_cast<PsxBiosModuleBackendFn>(psx_overlay_posix_library_symbol(handle, "psx_bios_module_backend"));
    return e.abi && e.codegen_hash && e.init && e.backend;
}

// The checks after the open: an empty result means the backend was registered.
std::string admit(void *handle, const PsxBiosBackend **out)
{
    char text[128];
    ModuleExports e{};
    if (!find_exports(handle, e))
        return "not a BIOS module (exports missing)";
    // The tag and the hash are compared before init runs, so a module built for another table
    // layout is never handed the tables.
    const u32 abi = e.abi();
    if (abi != PSX_BIOS_MODULE_ABI) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", abi, PSX_BIOS_MODULE_ABI);
        return text;
    }
    // The host's hash is also part of the cache path, so a cached file normally agrees. The test
    // still matters for a file placed there by other means or opened through psx_bios_module_load.
    const u32 hash = e.codegen_hash(), host_hash = overlay_loader_codegen_hash();
    if (hash != host_hash) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", hash, host_hash);
        return text;
    }
    // The table lives only on this stack frame, but the functions and variables its entries point
    // to belong to the host and remain valid after init returns.
    PsxBiosModuleCallbacks table;
    psx_bios_module_fill_callbacks(&table);
    if (!e.init(overlay_loader_callbacks(), &table))
        return "module init refused the callback tables";
    const PsxBiosBackend *backend = e.backend();
    // The image is required here because the registry's lookups and the "loaded" note read through
    // it without testing it.
    if (!backend || !backend->image || !backend->dispatch || !backend->dispatch_call)
        return "module descriptor incomplete";
    // A null backend or image was ruled out above, so a refusal can only mean that no slot is
    // left. Registration comes last, so no earlier refusal leaves an entry behind.
    if (!psx_bios_register(backend))
        return "backend registry full";
    *out = backend;
    return {};
}

// The folder a module file lies in.
std::string parent_of(const char *path)
{
    // "/a/b.so" gives "/a", "/b.so" gives "/" and a bare "b.so" gives ".".
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, slash);
}

// A module's constructors run as soon as it is opened: only a file in a tree that nobody but
// this user can write is opened. trust_root is the top of that tree.
const PsxBiosBackend *load_module(const char *path, const std::string &trust_root, char *message, size_t size)
{
    if (!is_regular_file(path))
        return fail(message, size, "module file missing");
    char why[256] = "";
    if (!overlay_cache_library_trusted(trust_root.c_str(), path, why, sizeof why))
        return fail(message, size, "module %s refused: %s", path, why);
    char error[kLoaderErrorMax + 1] = "";
    void *handle = psx_overlay_posix_library_open(path, error, sizeof error);
    if (!handle)
        return fail(message, size, "%s", error);
    const PsxBiosBackend *backend = nullptr;
    const std::string refusal = admit(handle, &backend);
    if (!refusal.empty()) {
        // No entry was registered on this path, so unloading leaves the registry with no pointer
        // into the library.
        psx_overlay_posix_library_close(handle);
        return fail(message, size, "%s", refusal.c_str());
    }
    // The handle is dropped without closing it: the backend's code and data have to stay mapped
    // while the registry lists them.
    note("loaded %s (%s, CRC %08X)", path, backend->image->image_id ? backend->image->image_id : "?",
         backend->image->crc32);
    return backend;
}

// ---- The build ----

void create_parent_directories(const char *path)
{
    const size_t length = std::strlen(path);
    if (length > kMkdirPathMax)
        return;
    std::string prefix(path);
    // Starts at 1 to step over a leading slash. "/a/b/c.so" makes "/a", then "/a/b"; the last
    // component is never made. The result of mkdir is ignored because a folder that already exists
    // also reports an error.
    for (size_t i = 1; i < length; ++i) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        ::mkdir(prefix.substr(0, i).c_str(), 0755);
    }
}

struct BuilderCommand {
    // Holds pointers only: the Toolchain and the path strings they point into must live until
    // start_builder has returned.
    const char *args[kBuilderArgsMax + 1]; // args[0] the interpreter, null-terminated
    int count;
};

// Callers keep the count within kBuilderArgsMax. The longest command composed here has 18 entries:
// the interpreter, 15 that are always present, and a compiler switch with its path. The extra
// array slot is for the closing null.
void push(BuilderCommand &c, const char *arg) { c.args[c.count++] = arg; }

// The interpreter, then the script and its arguments.
void compose_command(const Toolchain &t, const char *bios_path, const char *stem, const char *cache_path,
                     BuilderCommand &c)
{
    c.count = 0;
    push(c, t.python);
    for (const char *arg : {t.script, "--dump", bios_path, "--toolchain", t.dir, "--stem", stem, "--out", cache_path,
                            "--flavor", "0", "--arch-abi", overlay_loader_arch_abi(), "--compiler", t.kind})
        push(c, arg);
    // With kind "gcc" and an empty t.gcc neither branch applies, and the script is told just
    // "--compiler gcc".
    if (std::strcmp(t.kind, "gcc") == 0 && t.gcc[0]) {
        push(c, "--gcc");
        push(c, t.gcc);
    } else if (std::strcmp(t.kind, "tcc") == 0) {
        push(c, "--tcc");
        push(c, t.tcc);
    }
    c.args[c.count] = nullptr;
}

// The script's arguments joined with single blanks (empty when they would exceed the limit).
bool join_arguments(const BuilderCommand &c, std::string &out)
{
    out.clear();
    // Starts at 1 to leave out the interpreter. The joined text serves the log and the length
    // limit; the child receives the separate arguments, so blanks inside a path do no harm there.
    for (int i = 1; i < c.count; ++i) {
        if (i > 1)
            out += ' ';
        out += c.args[i];
        if (out.size() > kCommandMax)
            return false;
    }
    return true;
}

struct ProgressLine {
    const char *prefix;
    float fraction;
    const char *label; // null: the line itself
};

// Tried in order against the start of a line. The fractions are fixed marks that follow on from
// the 0.02 build_module reports before the child starts; "dump:" has no label of its own and shows
// the builder's line.
const ProgressLine kProgressLines[] = {
    {"dump:", 0.05f, nullptr},
    {"emit:", 0.15f, "Davorailing your BIOS image\u2026"},
    {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
    {"self-check:", 0.90f, "Checking the built backend\u2026"},
    {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
};

void handle_progress_line(const char *line)
{
    // Indented output still has to match the prefixes, which are compared from the first
    // character.
    while (*line == ' ')
        ++line;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Lines with this opcode text are kept from the progress display only; follow_builder_output
    // has already echoed them.
    if (text.empty() || text.find("opcode 0x2F") != std::string::npos)
        return;
    if (text.size() > kLabelMax)
        text.resize(kLabelMax);
    for (const ProgressLine &p : kProgressLines) {
        if (text.compare(0, std::strlen(p.prefix), p.prefix) == 0)
            return report(p.label ? p.label : text.c_str(), p.fraction);
    }
    report(text.c_str(), -1.0f);
}

// Starts the builder with its standard output on a pipe (no shell: the arguments go as they are).
// The process id and the pipe's read end, or -1 when it could not be started.
pid_t start_builder(const BuilderCommand &c, int *read_fd)
{
    // The first pipe carries the output, the second tells whether execve worked. Its write end is
    // close-on-exec, so a successful start closes it and the parent reads 0 bytes; a failed one
    // writes errno and the parent reads sizeof(int) bytes.
    int out_pipe[2], status_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return -1;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd >= 0)
            dup2(null_fd, STDIN_FILENO);
        // The copy made by dup2 does not inherit close-on-exec, so descriptor 1 survives execve
        // while both pipes' original ends close. Standard error is not redirected and stays the
        // parent's.
        dup2(out_pipe[1], STDOUT_FILENO);
        execve(c.args[0], const_cast<char *const *>(c.args), environ);
        // Saved at once because the write below may change errno.
        const int error = errno;
        ssize_t ignored = write(status_pipe[1], &error, sizeof error);
        (void)ignored;
        // Unlike exit, this runs no exit handlers and flushes no stdio buffers copied from the
        // parent.
        _exit(127);
    }
    // The parent must give up its write ends, or neither pipe would ever reach end of file: the
    // read below would block after a successful start, and so would follow_builder_output once the
    // builder is done.
    close(out_pipe[1]);
    close(status_pipe[1]);
    int exec_error = 0;
    ssize_t got = -1;
    if (pid > 0) {
        // Blocks until the child has either become the builder or reported its error; a signal
        // arriving meanwhile just restarts the read.
        do
            got = read(status_pipe[0], &exec_error, sizeof exec_error);
        while (got < 0 && errno == EINTR);
    }
    close(status_pipe[0]);
    // Getting bytes means execve failed. That child exists all the same and has to be waited for,
    // or it would remain as a zombie.
    if (pid < 0 || got > 0) {
        close(out_pipe[0]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        return -1;
    }
    *read_fd = out_pipe[0];
    return pid;
}

// Echoes the builder's output line by line and follows its progress, until end of file.
void follow_builder_output(int fd)
{
    // On success the stream owns the descriptor and fclose closes it; only a failed fdopen needs
    // the separate close.
    FILE *in = fdopen(fd, "r");
    if (!in) {
        close(fd);
        return;
    }
    char line[kReadChunk + 1];
    // A line longer than the buffer arrives in pieces of up to 1023 bytes, each treated as a line
    // of its own. End of file comes once every process holding the pipe's write end has closed it,
    // including any the builder started.
    while (std::fgets(line, sizeof line, in)) {
        std::fputs(line, stdout);
        handle_progress_line(line);
    }
    std::fclose(in);
    std::fflush(stdout);
}

// The builder's exit code, or -1 when it was killed or its status is not available.
int wait_builder(pid_t pid)
{
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // A builder ended by a signal has no exit code; -1 cannot be mistaken for a real one, which
    // lies between 0 and 255.
    if (r != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The second half of an acquisition: the build and the load of what it wrote.
const PsxBiosBackend *build_module(const char *bios_path, const char *exe_dir, const PsxKnownBiosImage &image,
                                   const char *cache_path, const std::string &trust_root, char *message, size_t size)
{
    // exe_dir must not be null here; psx_bios_module_acquire has tested that before calling.
    Toolchain t{};
    if (!exe_dir[0] || !probe_toolchain(exe_dir, t))
        return fail(message, size, "no overlay toolchain beside the executable (or no compiler)");
    create_parent_directories(cache_path);
    BuilderCommand c{};
    compose_command(t, bios_path, image.id, cache_path, c);
    std::string joined;
    if (!join_arguments(c, joined))
        return fail(message, size, "build command too long");
    note("building %s backend from %s with %s (one-time; this can take a while)", image.id, bios_path, t.kind);
    report("Starting the BIOS build\u2026", 0.02f);
    // Printed directly and not through note, so the last message stays the "building" one and a
    // long command is not cut to the message size.
    std::printf("psx_bios_module: %s\n", joined.c_str());
    int fd = -1;
    const pid_t pid = start_builder(c, &fd);
    if (pid < 0)
        return fail(message, size, "bios_module_build.py exited %d (see log above)", -1);
    // The output is drained before waiting: a builder that filled the pipe would block in its
    // write and never exit if the wait came first.
    follow_builder_output(fd);
    const int code = wait_builder(pid);
    if (code != 0)
        return fail(message, size, "bios_module_build.py exited %d (see log above)", code);
    // An exit code of 0 is not enough; the file must also exist at the path that was passed as
    // "--out".
    if (!is_regular_file(cache_path))
        return fail(message, size, "builder reported success but wrote no module");
    // A buffer of its own, because the fail below formats over s_last_message while it reads this
    // text.
    char reason[PSX_BIOS_MODULE_MESSAGE_MAX];
    const PsxBiosBackend *backend = load_module(cache_path, trust_root, reason, sizeof reason);
    if (!backend)
        return fail(message, size, "freshly built module rejected: %s", reason);
    return backend;
}

} // namespace

extern "C" {

void psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void *context)
{
    s_progress = callback;
    // Clearing the callback also drops the context, so no pointer to a caller's object is kept
    // without a use.
    s_progress_context = callback ? context : nullptr;
}

const char *psx_bios_module_last_message(void) { return s_last_message; }

int psx_bios_module_supported(const char *exe_dir)
{
    Toolchain t{};
    // Asks for a bundled backend first, as psx_bios_module_acquire does, so the two agree on that
    // condition. The toolchain files are probed afresh on each call.
    return psx_bios_bundled() && exe_dir && exe_dir[0] && probe_toolchain(exe_dir, t);
}

const char *psx_bios_module_known_id(u32 crc32, u64 size)
{
    const int index = known_index(crc32, size);
    return index < 0 ? nullptr : psx_known_bios_images()[index].model;
}

int psx_bios_module_cache_path(const char *exe_dir, const char *stem, u32 crc32, char *out, size_t size)
{
    if (!exe_dir || !stem || !out || !size)
        return 0;
    // ABI, codegen hash and flavour are in the folder name, so a host with another value looks
    // elsewhere and does not find the old modules. Hash 0x1234abcd and CRC 0xBEEF with stem
    // "SCPH1001" end the path in "bm2_1234abcd_f0/SCPH1001_0000BEEF.so".
    return format_fits(out, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", exe_dir, overlay_loader_arch_abi(),
                       static_cast<int>(PSX_BIOS_MODULE_ABI), overlay_loader_codegen_hash(), PSX_BIOS_MODULE_FLAVOUR,
                       stem, crc32);
}

int psx_bios_module_is_cached(const char *path, const char *exe_dir)
{
    ImageIdentity id{};
    if (!exe_dir || !identify_image(path, &id))
        return 0;
    const int index = known_index(id.crc32, id.size);
    char cache_path[PSX_BIOS_MODULE_CACHE_PATH_MAX];
    // Only the file's presence is tested; the module is not opened, so a later acquisition can
    // still reject it. Each call reads the image again for its CRC.
    return index >= 0 &&
           psx_bios_module_cache_path(exe_dir, psx_known_bios_images()[index].id, id.crc32, cache_path, sizeof cache_path) &&
           is_regular_file(cache_path);
}

void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *t)
{
    std::memset(t, 0, sizeof *t);
    // 192 is the two 4-byte fields followed by 23 pointers of 8 bytes; the header's assertions tie
    // the build to that layout.
    t->size = PSX_BIOS_MODULE_CALLBACKS_SIZE;
    t->reserved = 0;
    t->arith_overflow = psx_arith_overflow;
    t->break_trap = psx_break;
    t->unaligned_access = psx_unaligned_access;
    t->rfe_escape_check = psx_rfe_escape_check;
    t->dirty_ram_dispatch = dirty_ram_dispatch;
    t->dirty_ram_is_dirty = dirty_ram_is_dirty;
    t->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    t->kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    t->game_address_in_text = psx_game_address_in_text;
    t->fntrace_is_game_started = fntrace_is_game_started;
    t->fntrace_record = fntrace_record;
    t->debug_trace_dispatch = debug_server_trace_dispatch;
    t->debug_log_probe = debug_server_log_probe;
    t->segment_miss_record_kind = psx_segment_miss_record_kind;
    // From here to mod_guest_functions the entries are addresses of host variables, not their
    // values, so a module reading through them sees changes made after its init.
    t->bios_hle_hook = &g_psx_bios_hle_hook;
    t->dispatch_depth = &g_psx_dispatch_depth;
    t->dispatch_static_hits = &g_dispatch_static_hits;
    t->debug_current_func_addr = &g_debug_current_func_addr;
    t->bail_flattened = &g_psx_bail_flattened;
    t->ram_mask = &g_psx_ram_mask;
    t->frame_count = &s_frame_count;
    t->mod_guest_functions = &g_psx_mod_guest_functions;
    t->mod_dispatch_guest_function = psx_mod_dispatch_guest_function;
}

const PsxBiosBackend *psx_bios_module_load(const char *module_path, char *message, size_t message_size)
{
    if (!module_path || !module_path[0])
        return fail(message, message_size, "module file missing");
    return load_module(module_path, parent_of(module_path), message, message_size);
}

const PsxBiosBackend *psx_bios_module_acquire(const char *path, const char *exe_dir, int allow_build, char *message,
                                              size_t message_size)
{
    if (!psx_bios_bundled())
        return fail(message, message_size, "no bundled backend (setup host)");
    ImageIdentity id{};
    if (!identify_image(path, &id))
        return fail(message, message_size, "cannot read the BIOS file");
    const int index = known_index(id.crc32, id.size);
    if (index < 0)
        return fail(message, message_size, "no shipped profile matches this image (size/CRC)");
    // Asked before exe_dir is looked at: an image whose backend is registered needs no cache
    // folder and is neither loaded nor built again. The constant can stand for the size because
    // known_index accepted only that one.
    if (const PsxBiosBackend *registered = psx_bios_find_image(PSX_BIOS_MODULE_IMAGE_BYTES, id.crc32))
        return registered;
    const PsxKnownBiosImage &image = psx_known_bios_images()[index];
    char cache_path[PSX_BIOS_MODULE_CACHE_PATH_MAX];
    if (!exe_dir || !psx_bios_module_cache_path(exe_dir, image.id, id.crc32, cache_path, sizeof cache_path))
        return fail(message, message_size, "cache path too long");
    // The check of a cached or new module starts at this folder and not just at the module's own,
    // so it covers the folders between them too.
    const std::string trust_root = std::string(exe_dir) + "/cache/bios";
    if (is_regular_file(cache_path)) {
        char reason[PSX_BIOS_MODULE_MESSAGE_MAX];
        if (const PsxBiosBackend *backend = load_module(cache_path, trust_root, reason, sizeof reason))
            return backend;
        // The rejected file is removed even when building is not allowed; that call then ends with
        // "not built yet", and the next one finds no cached file.
        note("cached module %s rejected: %s (rebuilding)", cache_path, reason);
        ::unlink(cache_path);
    }
    if (!allow_build)
        return fail(message, message_size, "not built yet");
    return build_module(path, exe_dir, image, cache_path, trust_root, message, message_size);
}

void psx_bios_module_reset(void)
{
    // Resets only this unit's settings and message: backends already registered stay in the
    // registry, and their libraries stay loaded.
    psx_bios_module_set_known_crcs(nullptr);
    psx_bios_module_set_progress(nullptr, nullptr);
    s_last_message[0] = '\0';
}

} // extern "C"
