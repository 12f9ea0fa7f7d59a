// The checks and preparations the launcher asks the host for: a chosen disc, BIOS image or memory
// card, the conversion of a raw disc dump and the one-time build of a BIOS module, and the text that
// lists the BIOS images this build accepts. Every verdict also becomes the launcher's status line
// of the start-refusal report.
#include "host/launcher_callbacks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "config/input_file.h"
#include "core/game_started.h"
#include "disc/crc32.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"
#include "exec/psx_bios_module.h"
#include "host/host_settings.h"
#include "host/launcher_handoff.h"
#include "host/netplay_start.h"
#include "host/program_paths.h"
#include "host/regional.h"
#include "host/start_refusal.h"
#include "input/memcard.h"
#include "launcher/child_process.h"
#include "mods/mod_runtime_state.h"
#include "netplay/psx_lobby_client.h"

namespace fs = std::filesystem;
using QuillfernV4::DiscIdentity;

std::string g_launcher_disc_path;
QeLanLobbyState g_lnch_remote_lan_state;

namespace {

// 512 * 1024 bytes. read_bios_crc accepts no other size, and the same number is the size part of
// the backend and module lookups, so the two uses must stay equal.
constexpr u64 kBiosImageBytes = 524288;
// A longer line is cut by snprintf. The note stands last in the line, so it is the first part to
// be lost.
constexpr size_t kStatusLineBytes = 320;
constexpr size_t kBiosBuilderMessageBytes = 256;
// The exit code reported for an interpreter that could not be started at all (a shell's "not found").
constexpr int kNotStartedExit = 127;
// A child killed by a signal reports 128 + the signal, as a shell would.
constexpr int kSignalExitBase = 128;

// Cuts the text to size - 1 bytes and terminates it. The text goes through "%s" so that a percent
// sign in a path or serial is not taken as a format.
void put_text(char *dst, size_t size, const std::string &text)
{
    if (dst && size > 0) std::snprintf(dst, size, "%s", text.c_str());
}

// The attribute lets the compiler check the arguments against the format. The size is an int
// because the launcher's callbacks pass int sizes; zero and negative values are turned away before
// the cast, which would make a negative size huge.
[[gnu::format(printf, 3, 4)]] void put_format(char *dst, int size, const char *format, ...)
{
    if (!dst || size <= 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(dst, static_cast<size_t>(size), format, args);
    va_end(args);
}

void clear_text(char *dst, int size)
{
    if (dst && size > 0) dst[0] = '\0';
}

// An empty list gives true, which is why roster_judges tests the serial list for emptiness on its
// own.
bool all_non_empty(const std::vector<std::string> &texts)
{
    for (const std::string &text : texts)
        if (text.empty()) return false;
    return true;
}

// The roster judgement applies to a readable ISO disc outside the roster when no serial was expected
// of it and every roster disc has its serial listed.
bool roster_judges(const DiscIdentity &id, const fs::path &path)
{
    // The serial list must be at least as long as the roster and have no gaps. With three discs
    // and two serials, say, a disc whose serial is simply not listed would be refused, so no
    // judgement is made.
    return !id.expected_serial_given && id.opened && id.iso_header_found &&
           QuillfernV4::disc_roster_index(g_disc_metadata_roster, path) < 0 && !g_route_disc_serials.empty() &&
           g_disc_metadata_roster.size() <= g_route_disc_serials.size() && all_non_empty(g_route_disc_serials);
}

// 1 when the judged serial is one of the roster's serials, else 2.
int roster_judgement(const std::string &judged)
{
    // A disc whose serial could not be determined counts as not on the list, which disc_verdict
    // turns into a refusal.
    if (judged.empty()) return 2;
    // Both sides are compared as keys from the same function, not as raw text; comparing a key
    // with a raw serial could miss a match.
    const std::string key = QuillfernV4::disc_roster_serial_key(judged);
    for (const std::string &serial : g_route_disc_serials)
        if (QuillfernV4::disc_roster_serial_key(serial) == key) return 1;
    return 2;
}

// Anything other than 1 and 2 reads as refused, including a verdict of 0 that was never set.
const char *verdict_word(int verdict) { return verdict == 1 ? "ok" : verdict == 2 ? "warning" : "refused"; }

// Writes one line to stderr and hands the same line to the start-refusal report. The "; "
// separator appears only with a note, so an accepted disc without one ends at its track count, as
// in "tracks=1".
void note_disc_line(int verdict, const std::string &serial, const std::string &expected, int tracks,
                    const std::string &note)
{
    char line[kStatusLineBytes];
    std::snprintf(line, sizeof line, "verdict=%s serial=%s expected=%s tracks=%d%s%s", verdict_word(verdict),
                  serial.c_str(), expected.c_str(), tracks, note.empty() ? "" : "; ", note.c_str());
    std::fprintf(stderr, "%s\n", line);
    psx_start_note_launcher("disc", line);
}

// Clears the fingerprint and the netplay flag together, so that a flag earned by an earlier disc
// cannot outlive that disc's fingerprint.
void forget_session_disc()
{
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = 0;
}

// Step of the check that hands the disc to another regional build: 1 when it answered for the disc.
int regional_verdict(const char *path, TalvikLauncherCDiscVerify *out)
{
    // Once the game has started no other build is consulted, and the ordinary check goes on.
    if (fntrace_is_game_started()) return 0;
    // Zero means no regional answer and lets qe_disc_verify continue. A positive pick is accepted
    // with verdict 1, a negative one refused with 3; in both cases this session keeps no netplay
    // facts about the disc.
    const int pick = QuillfernV4::regional::picked(path);
    if (pick == 0) return 0;
    out->verdict = pick > 0 ? 1 : 3;
    out->regional_pick = pick > 0 ? 1 : 0;
    forget_session_disc();
    note_disc_line(out->verdict, "", "", 0, "");
    return 1;
}

// Passes the netplay side of the identification to the launcher, the session globals and the lobby
// client. Without netplay the disc is reported as fine for it, so that a missing feature does not
// count against the disc, and the track count stays 0 from the caller's memset.
void take_netplay_facts(const DiscIdentity &id, TalvikLauncherCDiscVerify *out)
{
    if (!g_lnch_netplay_available) {
        out->netplay_disc_ok = 1;
        forget_session_disc();
        return;
    }
    out->track_count = id.track_count;
    out->netplay_disc_ok = id.netplay_ok ? 1 : 0;
    put_text(out->netplay_fp, sizeof out->netplay_fp, id.toc_fingerprint);
    put_text(out->message, sizeof out->message, id.netplay_message);
    g_session_disc_fp = id.toc_fingerprint;
    // The session flag also needs a fingerprint, so it can be 0 while the launcher's
    // netplay_disc_ok is 1.
    g_session_netplay_disc_ok = id.netplay_ok && !g_session_disc_fp.empty();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
}

// Refusals are tested before warnings, so a disc with both a wrong serial and a wrong CRC gets 3,
// not 2. A wrong CRC or unsuitability for netplay alone gives 2, and the netplay test counts only
// when netplay is available.
int disc_verdict(const DiscIdentity &id, bool serial_wrong, int judgement)
{
    if (!id.opened || !id.iso_header_found || !id.damage.empty() || serial_wrong || judgement == 2) return 3;
    // A CRC that was requested but could not be computed is not treated as a mismatch.
    const bool crc_wrong = id.crc_check_requested && id.crc_computed && !id.crc_matches;
    if (crc_wrong || (g_lnch_netplay_available && !id.netplay_ok)) return 2;
    return 1;
}

} // namespace

// Returns 0 only for missing arguments; a refused disc still returns 1, with verdict 3 in out. The
// regional answer comes first and ends the check. Otherwise the disc is identified, its serial is
// judged, the netplay facts are stored, and the content check has the last word on the verdict.
int qe_disc_verify(const char *path, TalvikLauncherCDiscVerify *out)
{
    if (!path || !path[0] || !out) return 0;
    // Stored before any check, so it names the disc even when that disc is refused.
    g_launcher_disc_path = path;
    // Must come before the regional step, which fills a few fields and returns early; the
    // remaining fields then read as zero or empty.
    std::memset(out, 0, sizeof *out);
    if (regional_verdict(path, out)) return 1;

    const std::string expected = QuillfernV4::disc_roster_expected_serial(
        g_disc_metadata_roster, g_route_disc_serials, g_program_discs, path, g_lnch_expected_serial);
    QuillfernV4::NetplayDiscExpect expect;
    if (g_lnch_netplay_available) expect = QuillfernV4::netplay_expect_for_disc(path);
    const bool crc = g_lnch_has_crc != 0;
    const DiscIdentity id = QuillfernV4::identify_disc(path, expected, g_lnch_expected_crc, crc, crc,
                                                       g_lnch_netplay_available ? &expect : nullptr);
    // When no serial was read, the expected one is shown for now. The steps below replace it where
    // that would mislead.
    put_text(out->serial, sizeof out->serial, id.serial.empty() ? expected : id.serial);
    put_text(out->region, sizeof out->region, id.region);
    out->identified = id.opened && id.iso_header_found ? 1 : 0;

    // 0 means the roster made no judgement, 1 a listed serial and 2 an unlisted one. roster_judges
    // demands that no serial was expected, so this block and the expected-serial block below
    // cannot both run.
    int judgement = 0;
    std::string expected_text;
    if (roster_judges(id, path)) {
        const std::string judged = serial_for_list_judgement(path, id);
        judgement = roster_judgement(judged);
        // The disc gave no serial itself, so the one the judgement was based on replaces the
        // fallback text.
        if (judgement == 1 && id.serial.empty()) put_text(out->serial, sizeof out->serial, judged);
        out->serial_match = judgement;
        expected_text = QuillfernV4::disc_roster_serial_list(g_route_disc_serials);
        put_text(out->expected_serial, sizeof out->expected_serial, expected_text);
    }
    const bool serial_wrong = id.expected_serial_given && !id.expected_serial_found;
    if (id.expected_serial_given) {
        expected_text = expected;
        // Undoes the fallback above: a disc that failed the serial test must not be displayed with
        // the expected serial. The field becomes empty when the disc gave none.
        if (serial_wrong) put_text(out->serial, sizeof out->serial, id.serial);
        // For a disc that could not be read, serial_match stays 0, meaning not compared, rather
        // than 2 for a mismatch.
        if (id.opened && id.iso_header_found) {
            out->serial_match = serial_wrong ? 2 : 1;
            put_text(out->expected_serial, sizeof out->expected_serial, expected);
        }
    }

    // Has to run before the content check below, which withdraws the session's netplay flag; in
    // the other order the flag would be set again.
    take_netplay_facts(id, out);
    out->verdict = disc_verdict(id, serial_wrong, judgement);
    std::string content_error;
    // A failed content check overrides even a verdict of 1, bars the disc from netplay and
    // replaces the message that the netplay step left.
    if (!QuillfernV4::required_original_disc_matches(path, &content_error)) {
        out->verdict = 3;
        out->netplay_disc_ok = 0;
        g_session_netplay_disc_ok = 0;
        put_text(out->message, sizeof out->message, content_error);
    }

    // Only one reason reaches the status line, the first that is not empty: content, damage, the
    // identification's message, the serial, then netplay.
    std::string note = content_error;
    if (note.empty()) note = id.damage;
    if (note.empty()) note = id.message;
    if (note.empty() && (serial_wrong || judgement == 2)) note = "the disc does not carry the expected serial";
    if (note.empty()) note = id.netplay_message;
    note_disc_line(out->verdict, id.serial, expected_text, id.track_count, note);
    return 1;
}

namespace {

const char *expected_bios_file() { return psx_expected_bios_label().c_str(); }

// The known retail table's first entry is the image this build expects.
const PsxKnownBiosImage &expected_bios_image() { return psx_known_bios_images()[0]; }

// The verdict without a chosen image: OpenBIOS when the game allows it and it is at hand.
void bios_verdict_without_path(TalvikLauncherCBiosVerify *out)
{
    // Bundled OpenBIOS is usable at once. If it is allowed but no backend is registered, the
    // choice is still usable, and the message says a rebuild will emit it. Otherwise usable keeps
    // the 0 from the caller's memset.
    if (s_openbios_allowed && psx_bios_bundled()) {
        out->usable = 1;
        put_format(out->message, sizeof out->message, "Using bundled OpenBIOS.");
    } else if (s_openbios_allowed && psx_bios_registry_seeded_count() == 0) {
        out->usable = 1;
        put_format(out->message, sizeof out->message,
                   "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ "
                   "after rebuild.",
                   expected_bios_file());
    } else {
        put_format(out->message, sizeof out->message, "PlayStation BIOS required (%s).", expected_bios_file());
    }
}

// When the search finds nothing, the path is kept as given, so that opening it produces the
// ordinary "not found" message instead of an empty path travelling on.
fs::path resolved_bios(const char *path)
{
    const fs::path resolved = resolve_bios_path(path, g_lnch_argv0.c_str());
    return resolved.empty() ? fs::path(path) : resolved;
}

// Reads a BIOS image of exactly the retail size and gives its CRC-32; false with the verdict's
// message otherwise.
bool read_bios_crc(const fs::path &file, u32 &crc, TalvikLauncherCBiosVerify *out)
{
    u64 size = 0;
    const int fd = psx::open_input_file(file, std::numeric_limits<u64>::max(), &size);
    if (fd < 0) {
        put_format(out->message, sizeof out->message, "BIOS file not found.");
        return false;
    }
    bool read = false;
    std::vector<u8> bytes;
    // The buffer is allocated only for the exact size, so a large file picked by mistake is not
    // loaded into memory.
    if (size == kBiosImageBytes) {
        bytes.resize(kBiosImageBytes);
        read = psx::read_exactly(fd, bytes.data(), bytes.size());
    }
    ::close(fd);
    // Tested before the read result: for a wrong size nothing was read, and the other order would
    // report a read failure instead of the size.
    if (size != kBiosImageBytes) {
        put_format(out->message, sizeof out->message, "BIOS must be exactly %lld bytes (got %lld). Use %s.",
                   static_cast<long long>(kBiosImageBytes), static_cast<long long>(size), expected_bios_file());
        return false;
    }
    if (!read) {
        put_format(out->message, sizeof out->message, "Failed to read BIOS file.");
        return false;
    }
    crc = crc32_compute(bytes.data(), bytes.size());
    return true;
}

// An image of the right size that no registered backend was compiled from.
void bios_verdict_not_compiled(const fs::path &file, const std::string &exe_dir, bool builder, u32 crc,
                               TalvikLauncherCBiosVerify *out)
{
    // Without a module builder the image's identity does not matter, since nothing here could
    // build it; the null then leads to the rebuild or the refusal branch.
    const char *known = builder ? psx_bios_module_known_id(crc, kBiosImageBytes) : nullptr;
    if (known) {
        // The caller marked any image other than the expected one as a wrong dump. A recognised
        // image is a good dump that merely lacks a module, so the mark is taken back.
        out->wrong_dump = 0;
        if (psx_bios_module_is_cached(file.c_str(), exe_dir.c_str())) {
            out->usable = 1;
            put_format(out->message, sizeof out->message, "%s (CRC OK, ready).", known);
        } else {
            // Not usable yet: qe_bios_prepare has to build the module, after which a new check can
            // find it in the cache.
            out->needs_prepare = 1;
            put_format(out->message, sizeof out->message,
                       "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
                       known);
        }
    } else if (g_lnch_can_regen) {
        out->needs_prepare = 1;
        put_format(out->message, sizeof out->message,
                   "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
    } else {
        // Neither usable nor needs_prepare is set, so this image is a dead end for this build.
        put_format(out->message, sizeof out->message,
                   "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, "
                   "or clear the field for OpenBIOS.");
    }
}

// Judges a chosen image in two separate steps: the CRC decides the message and wrong_dump, then
// the registered backends decide whether it can run. An image with the expected CRC can therefore
// still need preparation or be turned down.
void bios_verdict_for_path(const char *path, TalvikLauncherCBiosVerify *out)
{
    const std::string exe_dir = exe_dir_from_argv(g_lnch_argv0.c_str()).string();
    const bool builder = psx_bios_module_supported(exe_dir.c_str()) != 0;
    const u32 registered = psx_bios_registry_seeded_count();
    // Nothing can be added to such a build and none of its backends is selectable, so the answer
    // is given before the file is even opened.
    if (!g_lnch_can_regen && !builder && registered > 0 && !psx_bios_has_selectable()) {
        put_format(out->message, sizeof out->message,
                   "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field "
                   "to play.");
        return;
    }
    const fs::path file = resolved_bios(path);
    u32 crc = 0;
    if (!read_bios_crc(file, crc, out)) return;
    const PsxKnownBiosImage &wanted = expected_bios_image();
    if (crc == wanted.crc32) {
        put_format(out->message, sizeof out->message, "%s (CRC OK).", expected_bios_file());
    } else if (registered > 0 && psx_bios_find_image(kBiosImageBytes, crc)) {
        // An image a backend of this build was made from (this build's own ROM, say) is no wrong dump.
        put_format(out->message, sizeof out->message, "%s (CRC OK, a BIOS image this build runs).",
                   file.filename().c_str());
    } else {
        // This is only a mark, not a refusal; the steps below can still make the image usable or
        // clear the mark.
        out->wrong_dump = 1;
        put_format(out->message, sizeof out->message, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc,
                   wanted.model, wanted.crc32);
    }
    // With no backend registered there is nothing to match against, so an image of the right size
    // is usable whatever its CRC, and wrong_dump stays set beside it.
    if (registered == 0 || psx_bios_find_image(kBiosImageBytes, crc)) {
        out->usable = 1;
        return;
    }
    bios_verdict_not_compiled(file, exe_dir, builder, crc, out);
}

} // namespace

// Returns 1 whenever out is given; the verdict is in its fields. The memset matters because the
// helpers set only the fields that differ from zero. The message the launcher shows also goes into
// the start-refusal report.
int qe_bios_verify(const char *path, TalvikLauncherCBiosVerify *out)
{
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    if (!path || !path[0])
        bios_verdict_without_path(out);
    else
        bios_verdict_for_path(path, out);
    psx_start_note_launcher("bios", out->message);
    return 1;
}

// Swaps the argument order: the builder reports label then fraction, while the launcher's function
// takes its own context first, then fraction, then label.
void qe_bios_prepare_progress(void *context, const char *label, float fraction)
{
    const QeBiosPrepareProgress *forward = static_cast<const QeBiosPrepareProgress *>(context);
    if (forward && forward->progress) forward->progress(forward->user, fraction, label);
}

// Builds or fetches the module for one image while passing progress on. Returns 1 when a backend
// was obtained, otherwise 0 with the reason in error, which is cleared at the start so that no old
// text remains.
int qe_bios_prepare(const char *path, char *error, int error_size, TalvikProgressFn progress, void *context)
{
    clear_text(error, error_size);
    if (!path || !path[0]) {
        put_format(error, error_size, "No BIOS selected.");
        return 0;
    }
    const fs::path file = resolved_bios(path);
    const std::string exe_dir = exe_dir_from_argv(g_lnch_argv0.c_str()).string();
    // Lives on this stack frame and the builder keeps its address, so the progress function must
    // be removed again before this function returns.
    QeBiosPrepareProgress forward{progress, context};
    char message[kBiosBuilderMessageBytes] = {};
    psx_bios_module_set_progress(qe_bios_prepare_progress, &forward);
    const PsxBiosBackend *backend = psx_bios_module_acquire(file.c_str(), exe_dir.c_str(), 1, message, sizeof message);
    // Removed before the result is looked at, so that the failure path cannot leave a pointer to
    // the dead frame behind.
    psx_bios_module_set_progress(nullptr, nullptr);
    if (!backend) {
        put_format(error, error_size, "%s", message);
        return 0;
    }
    if (progress) progress(context, 1.0f, "BIOS ready.");
    return 1;
}

namespace {

// Runs one interpreter on the tool with an argument vector (no shell); its exit code.
int run_interpreter(const char *interpreter, const fs::path &tool, const char *source, const fs::path &out_dir)
{
    // The argument vector holds pointers into these strings, so they must live until the child has
    // been spawned. Without a shell, a path with spaces or quotes arrives as one argument.
    const std::string tool_text = tool.string(), out_text = out_dir.string();
    std::string out_flag = "--out-dir";
    std::vector<char *> argv = {const_cast<char *>(interpreter), const_cast<char *>(tool_text.c_str()),
                                const_cast<char *>(source), out_flag.data(), const_cast<char *>(out_text.c_str()),
                                nullptr};
    int error = 0;
    const pid_t child = psx_child_spawn(argv.data(), nullptr, -1, PSX_CHILD_STDIN_NULL, &error);
    if (child < 0) return kNotStartedExit;
    int status = 0;
    if (!psx_child_wait(child, &status, &error)) return kNotStartedExit;
    // An exit with 3 gives 3, and a child killed by signal 9 gives 128 + 9 = 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? kSignalExitBase + WTERMSIG(status) : kNotStartedExit;
}

} // namespace

// Converts a raw dump with the external Python tool and gives the path of the result. Returns 1 on
// success. Missing arguments return 0 without a text; later failures put one in error and leave
// output empty.
int qe_prepare_disc(const char *input, char *output, int output_size, char *error, int error_size)
{
    if (!input || !input[0] || !output || output_size <= 0) return 0;
    clear_text(output, output_size);
    clear_text(error, error_size);
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) {
        put_format(error, error_size, "Source dump not found.");
        return 0;
    }
    const fs::path tool = g_lnch_prepare_disc_tool;
    if (tool.empty() || !fs::is_regular_file(tool, ec)) {
        put_format(error, error_size, "tools/prepare_disc.py not found near the executable.");
        return 0;
    }
    // The folder sits beside the tool's own folder: X/tools/prepare_disc.py writes to
    // X/prepared_disc.
    const fs::path out_dir = tool.parent_path().parent_path() / kPreparedDiscFolder;
    fs::create_directories(out_dir, ec);
    // Any non-zero exit leads to the second try, not just a missing python3. The code in the
    // message is that of the "python" run, so 127 there can mean that no such interpreter could be
    // started.
    if (run_interpreter("python3", tool, input, out_dir) != 0) {
        const int code = run_interpreter("python", tool, input, out_dir);
        if (code != 0) {
            put_format(error, error_size, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                       code);
            return 0;
        }
    }
    const fs::path cue = out_dir / kPreparedDiscCue;
    // The cue sheet is preferred; the track file is taken when no cue sheet was written. The
    // error_code overloads keep file-system errors from throwing into the launcher.
    const fs::path chosen = fs::exists(cue, ec) ? cue : out_dir / kPreparedDiscBin;
    if (!fs::exists(chosen, ec)) {
        put_format(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
        return 0;
    }
    put_text(output, static_cast<size_t>(output_size), normalize_disc_path_for_launch(chosen).string());
    return 1;
}

// Returns 0 when the summary fails, and out is cleared only after that point, so a failed call
// leaves the launcher's record untouched.
int qe_memcard_inspect(const char *path, TalvikLauncherCMemcard *out)
{
    if (!path || !path[0] || !out) return 0;
    MemcardSummary summary{};
    if (memcard_summary_path(path, &summary) != 0) return 0;
    std::memset(out, 0, sizeof *out);
    out->formatted = summary.formatted;
    out->used_blocks = summary.used_blocks;
    // The memcpy below copies the whole array as raw bytes, so a change of size on either side
    // must stop the build.
    static_assert(sizeof out->block_used == sizeof summary.used, "fifteen directory entries");
    std::memcpy(out->block_used, summary.used, sizeof out->block_used);
    return 1;
}

void qe_netplay_lobby_view(int on) { QuillfernV4::mod_runtime_set_netplay_lobby_view(on != 0); }
