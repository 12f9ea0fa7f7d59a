// The VR readiness receipt. The outcome is decided once per VR session: ready 0 as soon as the
// expected state load is known to have failed (or was never staged), ready 1 once the session runs,
// tracks and has submitted frames of its own generation beyond those counted when the load
// completed. The file is written atomically and never over an existing path; a failed write is
// retried a second later while the outcome still holds.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "config/atomic_write.h"
#include "core/psx_clock.h"
#include "debug/openxr_ready.h"
#include "host/session_reset.h"
#include "passes/psx_openxr.h"
#include "states/savestate.h"

namespace {

// Waits for a state load, if one is expected, and for fresh VR frames, then writes the outcome to
// a file for whoever started the program. openxr_ready_record_load_request notes each load
// request, and openxr_ready_report_tick, called with the frame number, arms itself on its first
// call, follows the load, decides and publishes. Both work on s_request and s_receipt, which have
// no lock, so the calls must not overlap. A change of execution or session generation starts the
// load tracking again.
constexpr int kLastSlot = 11;
constexpr double kRetryMs = 1'000.0;
constexpr size_t kTextChars = 64;
constexpr size_t kPathChars = 4'096;
constexpr size_t kSavestateBytes = 512;
constexpr size_t kReceiptBytes = 1'536;

// Kept apart from the receipt so that a request made before the first tick is not lost. A negative
// sequence means that none was made.
struct LoadRequest {
    long long sequence = -1;
    u32 execution_generation = 0;
    u32 status_generation = 0;
    int slot = -1;
    bool has_error = false;
    char error[kTextChars] = {};
};

// started says that the environment has been read, armed that there is a path to write to; a
// refused path leaves the first set and the second clear.
struct Receipt {
    bool started = false, armed = false;
    char path[kPathChars] = {};
    u32 execution_generation = 0;
    u64 session_generation = 0;
    bool expect_load = false, request_seen = false, load_done = false, load_ok = false;
    int expected_slot = -1;
    u64 submission_floor = 0;
    bool published = false;
    double retry_at_ms = 0.0;
};

LoadRequest s_request;
Receipt s_receipt;
double (*s_now_ms)(void) = nullptr;

double receipt_clock_ms()
{
    return s_now_ms ? s_now_ms() : psx_monotonic_ms_exact();
}

// A whole decimal 0..11, else -1.
int parse_slot(const char *text)
{
    // strtol itself would take a leading sign or space, so the first character is tested as well.
    // "7" gives 7; "+7", "7x" and "12" give -1.
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ') return -1;
    return value >= 0 && value <= kLastSlot ? static_cast<int>(value) : -1;
}

// "existing" or "unreadable" for a path the receipt must not take, else null.
const char *path_refusal(const char *path)
{
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as existing.
    if (lstat(path, &st) == 0) return "existing";
    return errno == ENOENT ? nullptr : "unreadable";
}

// A request counts as seen only if it belongs to the current execution generation. If its load has
// already finished, the next follow_load finds that again and takes a new submission floor.
void restart_load_tracking()
{
    Receipt &r = s_receipt;
    r.request_seen = s_request.sequence >= 0 && s_request.execution_generation == r.execution_generation;
    r.load_done = false;
    r.load_ok = false;
    r.submission_floor = 0;
}

void arm()
{
    Receipt &r = s_receipt;
    const char *path = std::getenv("PSX_OPENXR_READY_FILE");
    if (!path || !path[0]) return;
    if (const char *refusal = path_refusal(path)) {
        std::fprintf(stderr, "quillfern: refusing %s OpenXR readiness path '%s'\n", refusal, path);
        return;
    }
    // A path that does not fit leaves the receipt unarmed rather than being cut short to name
    // another file.
    if (std::strlen(path) >= sizeof r.path) return;
    std::memcpy(r.path, path, std::strlen(path) + 1);
    r.armed = true;
    // Set before the slot is parsed, because recording an invalid slot compares its generation
    // with this one.
    r.execution_generation = g_openxr_ready_execution_generation;
    const char *slot = std::getenv("PSX_LOAD_SLOT");
    if (slot && slot[0]) {
        r.expect_load = true;
        r.expected_slot = parse_slot(slot);
        if (r.expected_slot < 0) openxr_ready_record_load_request(-1, "state_load_request_invalid");
    }
    // Picks up a request recorded before arming, when the recorder could not restart the tracking
    // itself.
    restart_load_tracking();
}

void follow_load(const PsxOpenxrStats &vr)
{
    Receipt &r = s_receipt;
    if (!r.expect_load || !r.request_seen || r.load_done) return;
    SaveStateStatus status{};
    savestate_get_status(&status);
    // An unchanged status generation means that nothing has been reported since the request. If
    // the request noted 4, the load counts as done once the status shows another generation and
    // the expected slot.
    if (status.generation == s_request.status_generation || status.last_slot != r.expected_slot) return;
    r.load_done = true;
    r.load_ok = status.last_ok != 0;
    // Frames submitted up to now may show the state before the load: with a floor of 120,
    // readiness needs a count of at least 121.
    r.submission_floor = vr.submitted;
}

// The receipt's ready flag and error, or false while the outcome is not known.
bool decide(const PsxOpenxrStats &vr, int *ready, const char **error)
{
    const Receipt &r = s_receipt;
    // A request recorded with an error fails at once, without waiting for a load status.
    const bool request_failed = r.expect_load && r.request_seen && s_request.has_error;
    if (request_failed || (r.load_done && !r.load_ok)) {
        *ready = 0;
        *error = s_request.has_error ? s_request.error : "state_load_failed";
        return true;
    }
    // Without an expected load the floor stays 0, so the session's first submitted frame is
    // enough.
    if (r.expect_load && !r.load_done) return false;
    if (vr.running && vr.tracking && vr.submitted_session_generation == vr.session_generation &&
        vr.submitted > r.submission_floor) {
        *ready = 1;
        *error = "";
        return true;
    }
    return false;
}

void publish(u64 frame, const PsxOpenxrStats &vr, int ready, const char *error)
{
    Receipt &r = s_receipt;
    char savestate[kSavestateBytes];
    savestate_status_json(savestate, sizeof savestate);
    // A full status of 511 characters and an error of 63 still fit beside the fixed text and the
    // numbers. The error goes in unescaped, so a reason must not contain quotes or backslashes.
    char text[kReceiptBytes];
    std::snprintf(text, sizeof text,
                  "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
                  "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,"
                  "\"empty\":%llu,\"failures\":%llu},\"savestate\":{%s}}\n",
                  ready, error, static_cast<unsigned long long>(frame),
                  static_cast<unsigned long long>(vr.session_generation),
                  static_cast<unsigned long long>(vr.submitted_session_generation), vr.running, vr.tracking,
                  static_cast<unsigned long long>(vr.submitted), static_cast<unsigned long long>(vr.empty),
                  static_cast<unsigned long long>(vr.failures), savestate);
    // The rename would replace a file that appeared since arming: the receipt never does.
    if (const char *refusal = path_refusal(r.path)) {
        std::fprintf(stderr, "quillfern: refusing %s OpenXR readiness path '%s'\n", refusal, r.path);
        // Disarming ends all further attempts, so the refusal is printed once and not on each
        // tick.
        r.armed = false;
        return;
    }
    std::string why;
    if (psx::atomic_write_file(r.path, text, &why)) {
        r.published = true;
        return;
    }
    std::fprintf(stderr, "quillfern: cannot publish OpenXR startup receipt '%s': %s\n", r.path, why.c_str());
    // published stays false, so a tick after the delay decides afresh and writes the outcome of
    // that moment.
    r.retry_at_ms = receipt_clock_ms() + kRetryMs;
}

} // namespace

void openxr_ready_record_load_request(int slot, const char *reason)
{
    LoadRequest &q = s_request;
    q.sequence = q.sequence < 0 ? 1 : q.sequence + 1;
    q.execution_generation = g_openxr_ready_execution_generation;
    SaveStateStatus status{};
    savestate_get_status(&status);
    // Noted so that follow_load can tell a new status from an old one; the request must therefore
    // be recorded before its load reports.
    q.status_generation = status.generation;
    q.slot = slot;
    q.has_error = reason && reason[0];
    std::snprintf(q.error, sizeof q.error, "%s", q.has_error ? reason : "");
    if (s_receipt.armed && q.execution_generation == s_receipt.execution_generation) restart_load_tracking();
}

void openxr_ready_report_tick(u64 frame)
{
    Receipt &r = s_receipt;
    if (!r.started) {
        r.started = true;
        arm();
    }
    if (!r.armed) return;
    if (r.execution_generation != g_openxr_ready_execution_generation) {
        r.execution_generation = g_openxr_ready_execution_generation;
        restart_load_tracking();
    }
    PsxOpenxrStats vr{};
    psx_openxr_stats(&vr);
    // A new session needs its own receipt, but publish still refuses if the earlier file is in
    // place.
    if (vr.session_generation != r.session_generation) {
        r.session_generation = vr.session_generation;
        r.published = false;
        restart_load_tracking();
    }
    follow_load(vr);
    // Tested after follow_load, so a load that finishes during the retry delay still sets its
    // floor on time.
    if (r.published || (r.retry_at_ms > 0.0 && receipt_clock_ms() < r.retry_at_ms)) return;
    int ready = 0;
    const char *error = "";
    if (decide(vr, &ready, &error)) publish(frame, vr, ready, error);
}

// Makes the next tick read the environment again; the clock set for tests stays in place.
void openxr_ready_reset_for_tests(void)
{
    s_request = LoadRequest{};
    s_receipt = Receipt{};
}

void openxr_ready_set_clock_for_tests(double (*now)(void)) { s_now_ms = now; }
