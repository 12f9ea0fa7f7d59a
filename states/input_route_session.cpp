// The input-route session: the product it runs, admission of the one route of the process, the
// route's identity against the product, its tables and the readers of a whole route file.
#include "states/input_route_session.h"

#include "config/input_file.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_text.h"
#include "disc/psx_sha256.h"
#include "debug/crash_trace.h"
#include "input/sio.h"
#include "states/input_route_alloc.h"
#include "states/input_route_observer.h"
#include "states/replay_identity.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The armed route's markers. The admission read fills this table in place, and any failed read or
// refusal zeroes it. A stand-alone read replaces it only after its whole file has passed.
InputRouteMarker s_markers[INPUT_ROUTE_MAX_MARKERS];
// Allocated by the first version-3 read and kept for the life of the process.
InputRouteCheckpoint *s_checkpoints = nullptr;
// Where the stand-alone readers collect checkpoints before the session takes them; kept as well.
InputRouteCheckpoint *s_reread_checkpoints = nullptr;

// The three magics differ only in the digit before the closing zero. All eight bytes are compared,
// so that zero is part of the match.
constexpr u8 kMagic1[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '1', 0};
constexpr u8 kMagic2[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '2', 0};
constexpr u8 kMagic3[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '3', 0};
constexpr std::size_t kCheckpointTableBytes = sizeof(InputRouteCheckpoint) * INPUT_ROUTE_MAX_CHECKPOINTS;

// Assembles a little-endian word byte by byte, so host byte order and alignment do not matter:
// bytes 01 02 00 00 give 0x0201, which is 513.
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// Returns a zeroed table, so slots a route does not fill read as empty. Null means the allocation
// failed, which both callers report as "out of memory".
InputRouteCheckpoint *new_checkpoint_table()
{
    auto *table = (InputRouteCheckpoint *)input_route_alloc(kCheckpointTableBytes);
    if (table)
        std::memset(table, 0, kCheckpointTableBytes);
    return table;
}

// Versions 1 and 2: a 24-byte header, then the records.
const char *read_v1_v2(FILE *file, u32 version, const InputRouteStepBuffers *buffers, InputRouteRead *out)
{
    // Header layout: magic at 0, version at 8, record size at 12, frame count at 16 and a reserved
    // word at 20, all little-endian.
    u8 header[24];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        return "short header";
    const u8 *magic = version == 1 ? kMagic1 : kMagic2;
    // A digital record takes 8 bytes and a DualShock record 12. The header must state the size
    // that belongs to its version, or it is refused as a whole.
    const u32 record_size = version == 1 ? 8 : 12;
    if (std::memcmp(header, magic, 8) != 0 || le32(header + 8) != version || le32(header + 12) != record_size)
        return "header identity";
    const u32 frame_count = le32(header + 16);
    // The reserved word must be zero. Version 1 reports a bad reserved word under the same text as
    // a bad frame count, version 2 names both.
    if (le32(header + 20) != 0 || frame_count < 1 || frame_count > INPUT_ROUTE_MAX_FRAMES)
        return version == 1 ? "frame count" : "frame count/reserved";
    out->frame_count = frame_count;
    if (version == 1) {
        out->pads = INPUT_ROUTE_PADS_DIGITAL;
        if (!buffers->digital)
            return "out of memory";
        return input_route_read_records_capacity(file, frame_count, buffers->digital, &out->step_count,
                                                 INPUT_ROUTE_STEP_CAPACITY);
    }
    out->pads = INPUT_ROUTE_PADS_DUALSHOCK;
    if (!buffers->dualshock)
        return "out of memory";
    return input_dualshock_route_read_records_capacity(file, frame_count, buffers->dualshock, &out->step_count,
                                                       INPUT_ROUTE_STEP_CAPACITY);
}

const char *read_v3_records(FILE *file, const InputRouteMeta *meta, InputRoutePads pads,
                            const InputRouteStepBuffers *buffers, u32 *step_count)
{
    // Versions 1 and 2 use a fixed step limit. Here it follows from the metadata, so the head has
    // to be read before the records.
    const u32 capacity = input_route_v3_step_capacity(meta);
    switch (pads) {
    case INPUT_ROUTE_PADS_TWO_DIGITAL:
        if (!buffers->two_digital)
            return "out of memory";
        return input_route_read_two_digital_records_capacity(file, meta->frame_count, buffers->two_digital,
                                                             step_count, capacity);
    case INPUT_ROUTE_PADS_DUALSHOCK:
        if (!buffers->dualshock)
            return "out of memory";
        return input_dualshock_route_read_records_capacity(file, meta->frame_count, buffers->dualshock, step_count,
                                                           capacity);
    default:
        if (!buffers->digital)
            return "out of memory";
        return input_route_read_records_capacity(file, meta->frame_count, buffers->digital, step_count, capacity);
    }
}

const char *read_v3(FILE *file, const InputRouteStepBuffers *buffers, InputRouteMeta *meta, InputRouteRead *out)
{
    // The admission read fills the session's own table directly. Once allocated the table stays,
    // and read_standalone takes its presence as the sign that a version-3 route came through here.
    if (!s_checkpoints && !(s_checkpoints = new_checkpoint_table()))
        return "out of memory";
    // The last argument admits two-digital routes. An admission accepts every pad arrangement,
    // while a stand-alone read passes 1 only when its caller can take such records.
    if (const char *why = input_route_v3_read_head(file, meta, s_markers, s_checkpoints, 1))
        return why;
    out->frame_count = meta->frame_count;
    out->pads = input_route_v3_pads(meta);
    if (const char *why = read_v3_records(file, meta, out->pads, buffers, &out->step_count))
        return why;
    // The step count is known only after the records are read, so it is put into the metadata
    // afterwards.
    meta->step_count = out->step_count;
    return nullptr;
}

// Reads the magic to choose the version, then rewinds, because each version's reader parses its
// header from the first byte again. A stream that cannot seek is therefore refused here, under the
// same text as a short file.
const char *read_route(FILE *file, const InputRouteStepBuffers *buffers, InputRouteMeta *meta, InputRouteRead *out)
{
    u8 magic[8];
    if (std::fread(magic, 1, sizeof magic, file) != sizeof magic || std::fseek(file, 0, SEEK_SET) != 0)
        return "short header";
    const char *why = nullptr;
    if (std::memcmp(magic, kMagic1, sizeof magic) == 0)
        out->version = 1;
    else if (std::memcmp(magic, kMagic2, sizeof magic) == 0)
        out->version = 2;
    else if (std::memcmp(magic, kMagic3, sizeof magic) == 0)
        out->version = 3;
    else
        return "unsupported route format";
    why = out->version == 3 ? read_v3(file, buffers, meta, out) : read_v1_v2(file, out->version, buffers, out);
    // Good records are not enough: the file must also end right after them, so trailing bytes
    // refuse the route.
    return why ? why : input_route_expect_end(file);
}

// What one stand-alone read accepts.
struct StandaloneKind {
    // The pads value decides which step type the untyped pointer is cast to, so the two must be
    // set together, as the three public readers do. The caller owns the step buffer.
    InputRoutePads pads;
    void *steps;
};

// Compares the file's record shape with what the caller asked for before casting the step pointer,
// since writing one record type into a buffer of another would corrupt it. The refusal text names
// the kind of record that was turned away.
const char *read_standalone_records(FILE *file, const InputRouteMeta &meta, StandaloneKind kind, u32 *step_count)
{
    const u32 capacity = input_route_v3_step_capacity(&meta);
    switch (kind.pads) {
    case INPUT_ROUTE_PADS_DIGITAL:
        if (meta.record_size != 8)
            return "DualShock records not admitted";
        if (!kind.steps)
            return "digital records not admitted";
        return input_route_read_records_capacity(file, meta.frame_count, (InputRouteDigitalStep *)kind.steps,
                                                 step_count, capacity);
    case INPUT_ROUTE_PADS_DUALSHOCK:
        if (meta.record_size == 8)
            return "digital records not admitted";
        if (!kind.steps)
            return "DualShock records not admitted";
        return input_dualshock_route_read_records_capacity(file, meta.frame_count,
                                                           (InputRouteDualShockStep *)kind.steps, step_count, capacity);
    default:
        if (meta.port_count != 2)
            return meta.record_size == 8 ? "digital records not admitted" : "DualShock records not admitted";
        return input_route_read_two_digital_records_capacity(file, meta.frame_count,
                                                             (InputRouteTwoDigitalStep *)kind.steps, step_count,
                                                             capacity);
    }
}

// Reads into tables of its own and hands them to the session only when the whole file was good:
// a route that changed since admission must not leave the armed route with half of its tables.
const char *read_standalone(FILE *file, StandaloneKind kind, u32 *step_count, u32 *frame_count)
{
    // Both counts are zeroed first, so a caller that gets a refusal sees 0 and not an old value.
    // Either pointer may be null.
    if (step_count)
        *step_count = 0;
    if (frame_count)
        *frame_count = 0;
    if (!s_checkpoints)
        return "QFRNTI3 route was not admitted";
    if (!file)
        return "unseekable route";
    if (!s_reread_checkpoints && !(s_reread_checkpoints = new_checkpoint_table()))
        return "out of memory";
    // Markers are collected on the stack and checkpoints in the second table, so a failure further
    // down leaves the session's tables as they were.
    InputRouteMarker markers[INPUT_ROUTE_MAX_MARKERS] = {};
    InputRouteMeta meta;
    // Two-digital routes pass the head check only when the caller asked for them and supplied a
    // buffer. The two-digital branch of read_standalone_records casts that pointer without testing
    // it.
    const int two_digital_allowed = kind.pads == INPUT_ROUTE_PADS_TWO_DIGITAL && kind.steps != nullptr;
    if (const char *why = input_route_v3_read_head(file, &meta, markers, s_reread_checkpoints, two_digital_allowed))
        return why;
    u32 steps = 0;
    if (const char *why = read_standalone_records(file, meta, kind, &steps))
        return why;
    if (const char *why = input_route_expect_end(file))
        return why;
    if (kind.pads == INPUT_ROUTE_PADS_TWO_DIGITAL && meta.port_count != 2)
        return "route does not declare two digital pads";
    // Nothing below this point can fail, so markers and checkpoints change together.
    std::memcpy(s_markers, markers, sizeof s_markers);
    // Copies the checkpoints that were read and clears the rest. With 3 checkpoints, slots 0 to 2
    // are copied and slot 3 onward is zeroed, so no entry of the former route stays behind.
    const std::size_t taken = sizeof(InputRouteCheckpoint) * meta.checkpoint_count;
    std::memcpy(s_checkpoints, s_reread_checkpoints, taken);
    std::memset((u8 *)s_checkpoints + taken, 0, kCheckpointTableBytes - taken);
    if (step_count)
        *step_count = steps;
    if (frame_count)
        *frame_count = meta.frame_count;
    return nullptr;
}

} // namespace

// Reads a whole route of any version into the caller's buffers and returns null or the reason for
// refusal. Metadata is zeroed first and only version 3 fills it, so versions 1 and 2 come out with
// no markers, events or identity.
const char *input_route_session_read(FILE *file, const InputRouteStepBuffers *buffers, InputRouteMeta *meta,
                                     InputRouteRead *out)
{
    std::memset(out, 0, sizeof *out);
    std::memset(meta, 0, sizeof *meta);
    const char *why = read_route(file, buffers, meta, out);
    if (why)
        std::memset(s_markers, 0, sizeof s_markers);
    return why;
}

// With a null steps pointer the head is still read, but the records are then refused with a
// reason. The session's tables stay unchanged in that case.
const char *input_route_session_read_v3_digital(FILE *file, InputRouteDigitalStep *steps, u32 *step_count,
                                                u32 *frame_count)
{
    return read_standalone(file, {INPUT_ROUTE_PADS_DIGITAL, steps}, step_count, frame_count);
}

const char *input_route_session_read_v3_dualshock(FILE *file, InputRouteDualShockStep *steps, u32 *step_count,
                                                  u32 *frame_count)
{
    return read_standalone(file, {INPUT_ROUTE_PADS_DUALSHOCK, steps}, step_count, frame_count);
}

const char *input_route_session_read_v3_two_digital(FILE *file, InputRouteTwoDigitalStep *steps, u32 *step_count,
                                                    u32 *frame_count)
{
    return read_standalone(file, {INPUT_ROUTE_PADS_TWO_DIGITAL, steps}, step_count, frame_count);
}

const InputRouteMarker *input_route_session_markers(void) { return s_markers; }

// Null until the first version-3 read has allocated the table. From then on the address stays the
// same and only the contents change.
const InputRouteCheckpoint *input_route_session_checkpoints(void) { return s_checkpoints; }

// ---- Product, admission and identity ----

namespace {

constexpr std::size_t kPathSize = 4096;
constexpr int kMaxRosterDiscs = INPUT_ROUTE_MAX_DISCS;
// The rest position of a stick axis, half way through its byte range.
constexpr u8 kCentre = 0x80;
// Pad words are active low: a set bit is a released button, so all ones means nothing is pressed.
constexpr u16 kNoButtons = 0xFFFF;
constexpr u16 kAnalogPressed = 1;
constexpr const char *kNoPin = "(none: built outside a quillfern git checkout)";
constexpr const char *kZeroPin = "0000000000000000000000000000000000000000";

// A disc digest and whether it is known.
struct DiscDigest {
    // With cached at 0 the other fields mean nothing. Digests are comparable only when their kinds
    // agree, which is why the kind travels with the bytes.
    u8 bytes[32];
    u32 kind;
    u32 cached;
};

char s_product_serial[INPUT_ROUTE_TEXT_SIZE];
char s_product_disc[kPathSize];
char s_product_bios_stem[INPUT_ROUTE_TEXT_SIZE];
// Read from the whole image (admission, verification, events) and through the digest cache (the
// prefetch, and identity capture while no whole-image digest is known).
DiscDigest s_digest;
DiscDigest s_replay_digest;
// Entry 0 is disc 1: events carry a one-based disc index, and 0 is no disc.
char s_disc_roster[kMaxRosterDiscs][kPathSize];
u32 s_disc_roster_count;
PsxInputRouteEventFn s_event_executor;
// May be null, in which case the observer is told host frame 0.
PsxInputRouteFrameFn s_frame_source;

// Filled only by a version-3 admission and otherwise all zero, so counts read from it are 0 for
// versions 1 and 2.
InputRouteMeta s_meta;
// Set by arm() and cleared by fail_route(). s_release_loaded stays set after such a failure, so a
// second admission is refused even then.
u32 s_route_armed;
// Set only for version-3 routes with digital pads, whose port setup is done by take_both_ports().
u32 s_owns_ports;
u32 s_active;
u32 s_exit_after_markers;
u32 s_release_loaded;
// This flag and the next one select the step table in use. With both at 0 it is the digital one.
u32 s_release_dual;
u32 s_release_two_digital;
// After arm() exactly one of these three tables is non-null, and the session owns it.
InputRouteDigitalStep *s_digital;
InputRouteDualShockStep *s_dual;
InputRouteTwoDigitalStep *s_two_digital;
u32 s_release_capture;
char s_release_complete_path[kPathSize];
// Is 1 only while control is inside the observer. The observer ends the process itself on a
// discrepancy, and the exit hook uses this flag to tell such an exit from an ordinary one.
u32 s_release_in_observer;

// Where playback of the admitted route begins.
u32 s_step_index;
u32 s_step_count;
// Frames for which the current step's word is still to be released.
u32 s_step_remaining;
// Counts boundaries entered, so while boundary n is handled it already holds n + 1.
u32 s_frame;
u32 s_next_event;
u32 s_next_marker;
// Words released so far under capture. The observer checks its boundaries against this number.
u32 s_release_consumed;
u32 s_route_frames;

// Must follow every change of the product disc, because both digests belong to the old path until
// then.
void forget_disc_digests()
{
    s_digest = {};
    s_replay_digest = {};
}

// Two lower-case digits per byte, high half first: 0xA5 becomes "a5". The output needs 65 bytes
// for 64 digits and the terminator.
void hex(const u8 bytes[32], char out[65])
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[64] = '\0';
}

// The disc digest of the path, read whole (use_cache 0) or through the digest cache.
const char *digest_of(const char *path, DiscDigest *out, int use_cache)
{
    // Works on a local copy, so the caller's digest is left alone when the image cannot be read.
    DiscDigest digest = {};
    if (const char *error = disc_digest_of(path, &digest.kind, digest.bytes, use_cache))
        return error;
    digest.cached = 1;
    *out = digest;
    return nullptr;
}

// The product disc's whole-image digest, computed now when not known.
const char *product_digest()
{
    // Null means the digest is now known. The image is read once and kept until the disc changes.
    return s_digest.cached ? nullptr : digest_of(s_product_disc, &s_digest, 0);
}

// A regular file that opens for reading; a FIFO or a device is not a finished capture and is not
// waited on.
bool regular_file_opens(const char *path)
{
    const int fd = psx::open_input_file(path, UINT64_MAX, nullptr);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Runs at process exit. If the observer caused the exit, the completion record decides the
// recorded origin: present means the capture finished, absent means it failed. Exits from
// elsewhere leave the origin as it was.
void release_capture_at_exit()
{
    if (!s_release_in_observer)
        return;
    psx_crash_trace_set_exit_origin(regular_file_opens(s_release_complete_path) ? "input_route_capture_complete"
                                                                                 : "input_route_capture_failed");
}

// ---- Admission ----

// What an admission holds while it runs; a refusal gives it all back.
struct Admission {
    // Borrowed from the caller and used only for messages, so it must outlive the admission.
    const char *path;
    FILE *file = nullptr;
    // Owned by the admission until arm() takes the one table the route needs.
    InputRouteStepBuffers buffers = {};
    InputRouteMeta meta = {};
    InputRouteRead read = {};
};

// Freeing null is harmless, and the struct is cleared afterwards, so this can run on a partly
// filled or already emptied set.
void free_buffers(InputRouteStepBuffers *buffers)
{
    std::free(buffers->digital);
    std::free(buffers->dualshock);
    std::free(buffers->two_digital);
    *buffers = {};
}

// Closes the file, frees the buffers and clears the markers that the read had put into the
// session. It returns 0 so that callers can return its result directly. A null reason prints
// nothing, for a caller with a message of its own.
int refuse(Admission *admission, const char *reason)
{
    if (admission->file)
        std::fclose(admission->file);
    admission->file = nullptr;
    free_buffers(&admission->buffers);
    std::memset(s_markers, 0, sizeof s_markers);
    if (reason)
        std::fprintf(stderr, "input route rejected: %s (%s)\n", reason, admission->path);
    return 0;
}

// All three tables are allocated before the file is read, since its pad kind is not yet known. If
// one allocation fails, the others stay in the struct for refuse() to free.
const char *allocate_buffers(InputRouteStepBuffers *buffers)
{
    buffers->digital =
        (InputRouteDigitalStep *)input_route_alloc(sizeof(InputRouteDigitalStep) * INPUT_ROUTE_STEP_BUFFER_STEPS);
    buffers->dualshock =
        (InputRouteDualShockStep *)input_route_alloc(sizeof(InputRouteDualShockStep) * INPUT_ROUTE_STEP_BUFFER_STEPS);
    buffers->two_digital = (InputRouteTwoDigitalStep *)input_route_alloc(sizeof(InputRouteTwoDigitalStep) *
                                                                         INPUT_ROUTE_STEP_BUFFER_STEPS);
    return buffers->digital && buffers->dualshock && buffers->two_digital ? nullptr : "out of memory";
}

// A route without events passes even with no executor set. With events, the executor has to be
// installed before admission, and a single reset event (kind 1) refuses the whole route.
const char *check_console_events(const InputRouteMeta &meta)
{
    if (meta.console_event_count == 0)
        return nullptr;
    if (!s_event_executor)
        return "console event executor not configured";
    for (u32 i = 0; i < meta.console_event_count; ++i)
        if (meta.console_events[i].kind == 1)
            return "console reset event not supported";
    return nullptr;
}

// Discs are compared by position: entry i of the route's set against entry i of the roster. The
// same discs in another order are refused.
const char *check_disc_set(const InputRouteMeta &meta)
{
    if (meta.disc_set_count == 0)
        return nullptr;
    if (meta.disc_set_count != s_disc_roster_count)
        return "console event disc roster count";
    for (u32 i = 0; i < meta.disc_set_count; ++i) {
        DiscDigest digest = {};
        // Reads the whole image and bypasses the digest cache, so the comparison covers the bytes
        // now on disk.
        if (digest_of(s_disc_roster[i], &digest, 0))
            return "console event disc roster unreadable";
        if (digest.kind != meta.disc_set[i].digest_kind ||
            std::memcmp(digest.bytes, meta.disc_set[i].digest, sizeof digest.bytes) != 0)
            return "console event disc roster digest";
    }
    return nullptr;
}

// The DualShock table holds records only for a DualShock route, so the pad kind has to be tested
// before the table is read.
bool presses_analog(const Admission &admission)
{
    if (admission.read.pads != INPUT_ROUTE_PADS_DUALSHOCK)
        return false;
    for (u32 i = 0; i < admission.read.step_count; ++i)
        if (admission.buffers.dualshock[i].analog == kAnalogPressed)
            return true;
    return false;
}

bool mode_model_qualified()
{
    const char *model = std::getenv("PSX_INPUT_ROUTE_MODE_MODEL");
    return model && (std::strcmp(model, "octoshock-2.4.2") == 0 || std::strcmp(model, "nymashock-1.29.0") == 0);
}

// Admission: the route against the running product.
const char *check_product(Admission *admission)
{
    // Runs from cheap to costly: the executor check needs no file access, while the disc check
    // hashes every disc in the set.
    if (const char *why = check_console_events(admission->meta))
        return why;
    if (const char *why = check_disc_set(admission->meta))
        return why;
    const char *closed = input_route_close(admission->file);
    // Cleared before the close result is looked at, so that refuse() does not close the stream a
    // second time.
    admission->file = nullptr;
    if (closed)
        return closed;
    if (presses_analog(*admission) && !mode_model_qualified())
        return "physical Analog press is not qualified";
    return nullptr;
}

// The variables only a diagnostic product honours, in the order they are checked; a NULL
// permitted value refuses the variable whenever it is set.
struct DiagnosticOnly {
    // The table is searched in order and the first offending name is the one reported.
    const char *name;
    const char *permitted;
};
constexpr DiagnosticOnly kDiagnosticOnly[] = {
    {"PSX_INPUT_ROUTE_WATCH_U16", nullptr},  {"PSX_INPUT_ROUTE_CARD1_SHA256", nullptr},
    {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "0"},   {"PSX_INPUT_ROUTE_CPU_STATE", "0"},
    {"PSX_INPUT_ROUTE_VIDEO_STATE", "0"},    {"PSX_INPUT_ROUTE_TRACE", "0"},
};

const char *diagnostic_only_variable()
{
    for (const DiagnosticOnly &variable : kDiagnosticOnly) {
        const char *value = std::getenv(variable.name);
        // An unset variable passes, and so does one that holds exactly its permitted text. With
        // "0" permitted, "0" passes while "1" and an empty value are refused.
        if (value && !(variable.permitted && std::strcmp(value, variable.permitted) == 0))
            return variable.name;
    }
    return nullptr;
}

int start_observer(const Admission &admission)
{
    // The exit hook is registered once per process. If registration fails the flag stays false,
    // and the next start tries again.
    static bool s_hook_registered = false;
    if (!s_hook_registered)
        s_hook_registered = std::atexit(release_capture_at_exit) == 0;
    // Raised around the start as well, because the observer may end the process while it is
    // setting up its files.
    s_release_in_observer = 1;
    // Two-digital routes do not get this far, as start_capture() refuses them first, so anything
    // that is not DualShock is digital here.
    const int started = admission.read.pads == INPUT_ROUTE_PADS_DUALSHOCK
                            ? input_route_observer_dualshock_init(admission.read.frame_count)
                            : input_route_observer_init(admission.read.frame_count);
    s_release_in_observer = 0;
    return started;
}

// Admission: the observer of the release. 1 goes on; 0 refused (the refusal already reported).
int start_capture(Admission *admission, const char *dir)
{
    if (admission->read.pads == INPUT_ROUTE_PADS_TWO_DIGITAL)
        return refuse(admission, "two-port release capture is not supported");
    if (const char *variable = diagnostic_only_variable()) {
        // Gives the resources back without a message, because the text below has to name the
        // variable. The path is still usable, since refuse() does not touch it.
        refuse(admission, nullptr);
        std::fprintf(stderr,
                     "input route rejected: %s needs the diagnostic product; a release product honours "
                     "PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (%s)\n",
                     variable, admission->path);
        return 0;
    }
    const int length = std::snprintf(s_release_complete_path, sizeof s_release_complete_path, "%s/complete.json", dir);
    // snprintf returns the length it needed, so a result of 4096 or more means the name was cut.
    // The stored path is then emptied so that no shortened name is left for the exit hook.
    if (length < 0 || (std::size_t)length >= sizeof s_release_complete_path) {
        s_release_complete_path[0] = '\0';
        return refuse(admission, "the capture directory name is too long");
    }
    // An empty directory name skips this test, which would otherwise look for the record in the
    // file system root. The observer refuses the empty name just below.
    if (dir[0] && regular_file_opens(s_release_complete_path))
        return refuse(admission, "the capture directory already holds a finished capture");
    if (!start_observer(*admission))
        return refuse(admission, "the capture directory or interval is not valid");
    s_release_capture = 1;
    s_release_consumed = 0;
    std::printf("input_route_capture: product=release frames=%u\n", admission->read.frame_count);
    return 1;
}

// Leaves the pad in digital mode with centred sticks, so nothing from earlier host input shows
// before the route's first word.
void set_pad(int port, int connected, int config_capable, u16 buttons)
{
    sio_set_pad_connected(port, connected);
    sio_set_pad_config_capable(port, config_capable);
    sio_set_pad_analog(port, 0, kCentre, kCentre, kCentre, kCentre);
    sio_set_pad_state_slot(port, buttons);
}

// Port 1 becomes a DualShock that starts in digital mode. Port 2 is empty unless
// PSX_INPUT_ROUTE_PORT2 asks for a neutral DualShock, and then port_layout_flag() expects to find
// exactly that pad there.
void set_up_dualshock_ports()
{
    const char *port2 = std::getenv("PSX_INPUT_ROUTE_PORT2");
    const int neutral_port2 = port2 && std::strcmp(port2, "dualshock-neutral") == 0;
    sio_set_multitap(0);
    set_pad(0, 1, 1, kNoButtons);
    set_pad(1, neutral_port2, neutral_port2, kNoButtons);
}

// Puts a plain digital pad in port 1. Port 2 gets its released state first and is connected
// afterwards, and only for a two-digital route, so it appears with no button down.
void take_both_ports(int two_digital)
{
    s_owns_ports = 1;
    sio_set_multitap(0);
    set_pad(0, 1, 0, kNoButtons);
    set_pad(1, 0, 0, kNoButtons);
    if (two_digital)
        sio_set_pad_connected(1, 1);
}

// Admission: the route's step buffer is installed, the other two go.
void arm(Admission *admission)
{
    // Nothing in arm() can refuse, so it must run after the last check of the admission.
    s_route_armed = 1;
    InputRouteStepBuffers &buffers = admission->buffers;
    u32 first_frames = 0;
    switch (admission->read.pads) {
    case INPUT_ROUTE_PADS_DUALSHOCK:
        s_dual = buffers.dualshock;
        // Clearing the pointer hands the table over: free_buffers() below then frees only the two
        // tables the route does not use.
        buffers.dualshock = nullptr;
        s_release_dual = 1;
        set_up_dualshock_ports();
        // Step 0 is read without a test, so the route must hold at least one step.
        first_frames = s_dual[0].frames;
        break;
    case INPUT_ROUTE_PADS_TWO_DIGITAL:
        s_two_digital = buffers.two_digital;
        buffers.two_digital = nullptr;
        s_release_two_digital = 1;
        first_frames = s_two_digital[0].frames;
        break;
    default:
        s_digital = buffers.digital;
        buffers.digital = nullptr;
        first_frames = s_digital[0].frames;
        break;
    }
    free_buffers(&buffers);
    s_step_index = 0;
    // The first step's frame count is loaded here because take_step_word() loads a count only when
    // it moves on to a later step.
    s_step_remaining = first_frames;
    s_step_count = admission->read.step_count;
    s_route_frames = admission->read.frame_count;
    s_release_loaded = 1;
}

const char *format_name(u32 version)
{
    return version == 1 ? "QFRNTI1" : version == 2 ? "QFRNTI2" : "QFRNTI3";
}

// Admission: what only a version-3 route brings.
void install_description(const Admission &admission)
{
    // Runs after arm(), which has already set up the ports of a DualShock route. Digital routes
    // get their ports here, so a version-1 route leaves the ports as they were.
    s_meta = admission.meta;
    s_next_marker = 0;
    s_next_event = 0;
    s_frame = 0;
    // With neither markers nor events there is nothing to do at a boundary, and
    // input_route_session_boundary() returns at once without counting.
    s_active = s_meta.marker_count > 0 || s_meta.console_event_count > 0;
    if (admission.read.pads != INPUT_ROUTE_PADS_DUALSHOCK)
        take_both_ports(admission.read.pads == INPUT_ROUTE_PADS_TWO_DIGITAL);
    const char *exit_after = std::getenv("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS");
    // Needs at least one marker, because the exit is taken when the last marker has been checked.
    s_exit_after_markers = exit_after && std::strcmp(exit_after, "1") == 0 && s_meta.marker_count > 0;
    std::printf("input_route_extension: identity=%s markers=%u checkpoints=%u\n",
                s_meta.identity.present ? "present" : "absent", s_meta.marker_count, s_meta.checkpoint_count);
}

// ---- Identity ----

void report_line(const char *what, const char *route, const char *product)
{
    std::fprintf(stderr, "  %-10s route=%s  product=%s\n", what, route, product);
}

const char *or_none(const char *text) { return text[0] ? text : "(none)"; }

const char *image_kind(u32 kind) { return kind == REPLAY_DIGEST_CUE ? "cue image" : "file image"; }

// Prints nothing when kind and digest both agree. If the product disc cannot be read, the error
// text takes the place of its digest.
void report_disc_hash(const ReplayIdentity &route)
{
    if (const char *error = product_digest()) {
        report_line("disc hash", "(recorded)", error);
        return;
    }
    if (route.disc_digest_kind == s_digest.kind && std::memcmp(route.disc_digest, s_digest.bytes, 32) == 0)
        return;
    // Digests of different kinds are taken over different things, so the two kinds are printed in
    // place of two numbers that could not agree anyway.
    if (route.disc_digest_kind != s_digest.kind) {
        report_line("disc hash", image_kind(route.disc_digest_kind), image_kind(s_digest.kind));
        return;
    }
    char recorded[65], product[65];
    hex(route.disc_digest, recorded);
    hex(s_digest.bytes, product);
    report_line("disc hash", recorded, product);
}

} // namespace

// Returns the stem derived from the BIOS path. It points into the session's own storage, and the
// next call overwrites it.
const char *input_route_session_set_product(const char *serial, const char *disc_path, const char *bios_path)
{
    psx_copy_text(s_product_serial, sizeof s_product_serial, serial);
    psx_copy_text(s_product_disc, sizeof s_product_disc, disc_path);
    replay_bios_stem(bios_path, s_product_bios_stem, sizeof s_product_bios_stem);
    forget_disc_digests();
    return s_product_bios_stem;
}

// Changes the disc and its serial but keeps the BIOS stem. The known digests are dropped because
// they describe the former image.
void input_route_session_set_disc(const char *serial, const char *disc_path)
{
    psx_copy_text(s_product_serial, sizeof s_product_serial, serial);
    psx_copy_text(s_product_disc, sizeof s_product_disc, disc_path);
    forget_disc_digests();
}

// The old roster goes first, so a refused call leaves an empty roster and not the former one. A
// count of 0 is a valid way to clear it.
int input_route_session_set_disc_roster(const char *const *paths, int count)
{
    std::memset(s_disc_roster, 0, sizeof s_disc_roster);
    s_disc_roster_count = 0;
    if (count == 0)
        return 1;
    if (!paths || count < 0 || count > kMaxRosterDiscs)
        return 0;
    for (int i = 0; i < count; ++i) {
        const char *path = paths[i];
        // A path of kPathSize characters or more would be cut when stored and could name another
        // file, so it refuses the roster.
        if (!path || !path[0] || std::strlen(path) >= kPathSize) {
            std::memset(s_disc_roster, 0, sizeof s_disc_roster);
            return 0;
        }
        psx_copy_text(s_disc_roster[i], kPathSize, path);
    }
    // The count is set only after every path has been stored, so a partly copied roster has no
    // visible entries.
    s_disc_roster_count = (u32)count;
    return 1;
}

void input_route_session_set_event_executor(PsxInputRouteEventFn executor) { s_event_executor = executor; }

void input_route_session_set_frame_source(PsxInputRouteFrameFn frame_source) { s_frame_source = frame_source; }

// Opens, reads and checks the route, starts a capture if one is asked for, and only then arms. The
// ports and the armed state change after the last possible refusal, so a refused route leaves them
// untouched. Returns 1 when armed, 0 when refused with the reason on stderr.
int input_route_session_admit(const char *path)
{
    Admission admission;
    admission.path = path ? path : "";
    if (s_route_armed || s_release_loaded)
        return refuse(&admission, "a route is already armed");
    admission.file = input_route_open(path);
    if (!admission.file)
        return refuse(&admission, "cannot open");
    if (const char *why = allocate_buffers(&admission.buffers))
        return refuse(&admission, why);
    if (const char *why = input_route_session_read(admission.file, &admission.buffers, &admission.meta, &admission.read))
        return refuse(&admission, why);
    if (const char *why = check_product(&admission))
        return refuse(&admission, why);
    // A variable that is set but empty still goes to start_capture(), where it is refused. A
    // failed start has already given everything back and reported, so 0 is returned without
    // calling refuse() again.
    if (const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR"); dir && !start_capture(&admission, dir))
        return 0;
    arm(&admission);
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=%s product=release\n",
                admission.read.frame_count, admission.read.step_count, format_name(admission.read.version));
    if (admission.read.version == 3)
        install_description(admission);
    return 1;
}

// A route without a recorded identity is accepted. One that has an identity is refused even if
// disc, BIOS and boot mode agree, because this product has no build pin to match. The report gives
// the pin and then only the fields that differ.
int input_route_session_verify_identity(int call_hle, int boot_skip)
{
    const ReplayIdentity &route = s_meta.identity;
    if (!route.present)
        return 1;
    std::fprintf(stderr, "quillfern: input route refused: it was recorded on a different product\n");
    report_line("pin", route.build_pin, kNoPin);
    if (std::strcmp(route.disc_serial, s_product_serial) != 0)
        report_line("disc", route.disc_serial, or_none(s_product_serial));
    // BIOS stems are compared without regard to case, while serial and boot mode must match
    // exactly.
    if (strcasecmp(route.bios_stem, s_product_bios_stem) != 0)
        report_line("bios", route.bios_stem, or_none(s_product_bios_stem));
    const char *boot_mode = replay_boot_mode(call_hle, boot_skip);
    if (std::strcmp(route.boot_mode, boot_mode) != 0)
        report_line("boot", route.boot_mode, boot_mode);
    report_disc_hash(route);
    return 0;
}

// Fills in the identity of the running product. On failure it writes the reason and leaves the
// metadata unchanged.
int input_route_session_identity(InputRouteMeta *meta, int call_hle, int boot_skip, char *reason, size_t size)
{
    if (!s_product_serial[0] || !s_product_bios_stem[0]) {
        psx_copy_text(reason, size, "a disc with a boot serial and a BIOS file are required");
        return 0;
    }
    const DiscDigest *digest = &s_digest;
    // Prefers the whole-image digest if admission or verification has computed one. Otherwise the
    // digest cache is used, and that result is kept until the disc changes.
    if (!s_digest.cached) {
        if (!s_replay_digest.cached)
            if (const char *error = digest_of(s_product_disc, &s_replay_digest, 1)) {
                psx_copy_text(reason, size, error);
                return 0;
            }
        digest = &s_replay_digest;
    }
    ReplayIdentity &id = meta->identity;
    id.present = 1;
    psx_copy_text(id.build_pin, sizeof id.build_pin, kZeroPin);
    psx_copy_text(id.disc_serial, sizeof id.disc_serial, s_product_serial);
    psx_copy_text(id.bios_stem, sizeof id.bios_stem, s_product_bios_stem);
    psx_copy_text(id.boot_mode, sizeof id.boot_mode, replay_boot_mode(call_hle, boot_skip));
    id.disc_digest_kind = digest->kind;
    std::memcpy(id.disc_digest, digest->bytes, sizeof id.disc_digest);
    return 1;
}

// Hashes the whole file, bypassing the cache. Returns 0 for a null output or an unreadable path,
// and then neither output is written.
int input_route_session_asset_digest(const char *path, s32 *kind, u8 digest[32])
{
    if (!kind || !digest)
        return 0;
    DiscDigest computed = {};
    if (digest_of(path, &computed, 0))
        return 0;
    *kind = (s32)computed.kind;
    std::memcpy(digest, computed.bytes, sizeof computed.bytes);
    return 1;
}

// Fills only the cache-based digest, which input_route_session_identity() can use. It does not
// spare product_digest() its read of the whole image.
int input_route_session_prefetch_disc_digest(void)
{
    if (s_digest.cached || s_replay_digest.cached)
        return 1;
    return digest_of(s_product_disc, &s_replay_digest, 1) ? 0 : 1;
}

// Versions 1 and 2 carry no port count, so this is 0 for them even while they are armed.
u32 input_route_session_port_count(void) { return s_route_armed ? s_meta.port_count : 0; }

int input_route_session_owns_ports(void) { return (int)s_owns_ports; }

int input_route_session_armed(void) { return s_route_armed || s_owns_ports; }

int input_route_session_preserves_ports_on_refresh(void) { return s_route_armed || s_owns_ports; }

int input_route_session_recording(void) { return 0; }

int input_route_session_record_begin(const char *path)
{
    std::fprintf(stderr, "input route recording refused: recording needs the diagnostic product (%s)\n",
                 path ? path : "");
    return 0;
}

void input_route_session_record_input(u16) {}

int input_route_session_request_marker(u32) { return 0; }

// Writes a JSON member without braces, for the caller to place inside an object, and returns the
// length as snprintf does.
int input_route_session_record_status(char *buffer, size_t size)
{
    return std::snprintf(buffer, size, "\"recording\":false");
}

// ---- Playback ----

namespace {

// The digest covers exactly the pages that have their own hashes, so print_expected() can look for
// a digest mismatch page by page.
constexpr std::size_t kRamDigestBytes = (std::size_t)INPUT_ROUTE_RAM_PAGES * INPUT_ROUTE_PAGE_BYTES;
constexpr u32 kListedPages = 16;
constexpr std::size_t kReasonSize = 160;
constexpr u8 kSelectDisc = 4;

// Starts at 1 and is cleared by the first marker that disagrees with its checkpoint. It is not set
// again except from a restored position.
u32 s_all_matched = 1;
// Stick bytes in the order the route stores them. input_route_session_release_dualshock() swaps
// each pair for the port.
u8 s_dual_axes[4] = {kCentre, kCentre, kCentre, kCentre};
u8 s_dual_mode_button;
u16 s_release_port2 = kNoButtons;
// Opened by the first receipt or by a restored position, then kept open so that later receipts
// follow in the same file.
FILE *s_event_receipt_stream;

// The variables playback reads, once.
struct PlaybackSettings {
    bool neutral_port2;
    bool byte_axes;
    bool full_audit;
    const char *capture_dir;
};

bool env_is(const char *name, const char *value)
{
    const char *set = std::getenv(name);
    return set && std::strcmp(set, value) == 0;
}

// The environment is read at the first call only, so a later change to these variables has no
// effect.
const PlaybackSettings &settings()
{
    static const PlaybackSettings s_settings = {
        env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral"),
        env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte"),
        env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1"),
        std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR"),
    };
    return s_settings;
}

// ---- Console events ----

bool disc_unchanged(u8 disc_index)
{
    // The index is one-based: 0 is refused, and disc 1 uses entry 0. It must lie inside both the
    // roster and the route's own set, since both tables are read below.
    if (disc_index == 0 || disc_index > s_disc_roster_count || disc_index > s_meta.disc_set_count)
        return false;
    // The image is hashed again at the moment of the event, because the file may have been
    // replaced since admission.
    DiscDigest digest = {};
    if (digest_of(s_disc_roster[disc_index - 1], &digest, 0))
        return false;
    const InputRouteDisc &admitted = s_meta.disc_set[disc_index - 1];
    return digest.kind == admitted.digest_kind && std::memcmp(digest.bytes, admitted.digest, sizeof digest.bytes) == 0;
}

// Only a disc selection carries a path, and the disc is verified before the executor sees it. A
// missing executor counts as a failure, and each failure prints one line.
bool run_event(const InputRouteConsoleEvent &event)
{
    const char *path = nullptr;
    if (event.kind == kSelectDisc) {
        if (!disc_unchanged(event.disc_index)) {
            std::fprintf(stderr, "input route event failed: frame=%u kind=%u disc=%u reason=disc changed after admission\n",
                         event.frame, event.kind, event.disc_index);
            return false;
        }
        path = s_disc_roster[event.disc_index - 1];
    }
    char reason[kReasonSize] = {};
    if (s_event_executor && s_event_executor(event.kind, event.disc_index, path, reason, sizeof reason))
        return true;
    // The executor writes into this buffer, so the last byte is forced to zero before the text is
    // printed.
    reason[sizeof reason - 1] = '\0';
    std::fprintf(stderr, "input route event failed: frame=%u kind=%u disc=%u%s%s\n", event.frame, event.kind,
                 event.disc_index, reason[0] ? " reason=" : "", reason);
    return false;
}

// ---- Markers ----

const InputRouteCheckpoint *checkpoint_at(u32 frame)
{
    if (!s_checkpoints)
        return nullptr;
    // The first entry for the frame wins. The second bound keeps the search inside the table
    // whatever the metadata says.
    for (u32 i = 0; i < s_meta.checkpoint_count && i < INPUT_ROUTE_MAX_CHECKPOINTS; ++i)
        if (s_checkpoints[i].frame == frame)
            return &s_checkpoints[i];
    return nullptr;
}

void print_expected(const InputRouteCheckpoint &checkpoint, const u8 *ram)
{
    char digest[65];
    hex(checkpoint.ram_sha256, digest);
    std::printf("input_route_marker_expected: frame=%u cycle=%llu ram_sha256=%s differing_pages=", checkpoint.frame,
                (unsigned long long)checkpoint.cycle, digest);
    u32 differing = 0;
    for (u32 page = 0; page < INPUT_ROUTE_RAM_PAGES; ++page) {
        const u32 offset = page * INPUT_ROUTE_PAGE_BYTES;
        if (input_route_page_hash(ram + offset) == checkpoint.page_hashes[page])
            continue;
        // Only the first 16 offsets are printed, but every differing page is counted: 20 pages
        // give 16 offsets, then ",..." and "(20)". If only the cycle differs, the list is empty
        // and the count is 0.
        if (differing < kListedPages)
            std::printf("%s0x%06X", differing ? "," : "", offset);
        ++differing;
    }
    std::printf("%s (%u)\n", differing > kListedPages ? ",..." : "", differing);
}

void check_marker(const InputRouteMarker &marker)
{
    const u8 *ram = g_psx_ram;
    const u64 cycle = psx_get_cycle_count();
    u8 ram_digest[32];
    psx_sha256_compute(ram, kRamDigestBytes, ram_digest);
    const InputRouteCheckpoint *checkpoint = checkpoint_at(marker.frame);
    // Both memory and cycle count must agree, so equal RAM reached at another cycle is still a
    // mismatch.
    const bool match =
        checkpoint && std::memcmp(ram_digest, checkpoint->ram_sha256, sizeof ram_digest) == 0 && cycle == checkpoint->cycle;
    // A marker without a checkpoint is reported as "unrecorded" and does not affect the overall
    // result.
    if (checkpoint && !match)
        s_all_matched = 0;
    const char *verdict = !checkpoint ? "unrecorded" : match ? "match" : "mismatch";
    char digest[65];
    hex(ram_digest, digest);
    std::printf("input_route_marker: frame=%u kind=%s cycle=%llu ram_sha256=%s checkpoint=%s\n", marker.frame,
                marker.kind == 1 ? "menu" : "gameplay", (unsigned long long)cycle, digest, verdict);
    if (checkpoint && !match)
        print_expected(*checkpoint, ram);
    // Flushed at every marker, so the line is out even if the process ends abruptly afterwards.
    std::fflush(stdout);
}

// Gives up ports and route, and stops further boundary work. The 2 becomes the result of
// input_route_session_boundary().
int fail_route()
{
    s_owns_ports = 0;
    s_route_armed = 0;
    s_active = 0;
    return 2;
}

// ---- Release ----

u16 take_step_word()
{
    u32 frames_next = 0;
    u16 word = kNoButtons;
    if (s_release_dual) {
        const InputRouteDualShockStep &step = s_dual[s_step_index];
        word = step.buttons;
        std::memcpy(s_dual_axes, step.sticks, sizeof s_dual_axes);
        s_dual_mode_button = step.analog;
    } else if (s_release_two_digital) {
        const InputRouteTwoDigitalStep &step = s_two_digital[s_step_index];
        word = step.port1;
        s_release_port2 = step.port2;
    } else {
        word = s_digital[s_step_index].buttons;
    }
    // The word was taken above, before the position moves. With steps of 2 and 1 frames, the first
    // call leaves 1 remaining, the second moves to step 1 and loads its count of 1, and the third
    // moves the index to 2, the end of the route.
    if (s_step_remaining > 0)
        --s_step_remaining;
    if (s_step_remaining == 0 && ++s_step_index < s_step_count) {
        frames_next = s_release_dual ? s_dual[s_step_index].frames
                      : s_release_two_digital ? s_two_digital[s_step_index].frames
                                              : s_digital[s_step_index].frames;
        s_step_remaining = frames_next;
    }
    return word;
}

u16 release_word()
{
    // Everything besides the returned word is reset to neutral first. Past the end of the route
    // the function returns with nothing pressed and the sticks centred, so the last step's values
    // do not linger.
    if (s_release_two_digital)
        s_release_port2 = kNoButtons;
    if (s_release_dual) {
        std::memset(s_dual_axes, kCentre, sizeof s_dual_axes);
        s_dual_mode_button = 0;
    }
    if (s_step_index >= s_step_count)
        return kNoButtons;
    return take_step_word();
}

bool sticks_centred(int port)
{
    u8 sticks[4];
    sio_get_pad_sticks(port, sticks);
    return sticks[0] == kCentre && sticks[1] == kCentre && sticks[2] == kCentre && sticks[3] == kCentre;
}

// Gives 1 only when the ports look as set_up_dualshock_ports() left them. A multitap fails at
// once. Port 2 must be either empty or, if so configured, a DualShock with no input at all.
int port_layout_flag()
{
    if (sio_get_multitap())
        return 0;
    const bool port1 = sio_get_pad_connected(0) != 0;
    const bool port2 = sio_get_pad_connected(1) != 0;
    if (settings().neutral_port2)
        return port1 && port2 && sio_get_pad_config_capable(1) && sio_get_pad_buttons_slot(1) == kNoButtons &&
               !sio_get_pad_mode_button(1) && sticks_centred(1);
    return port1 && !port2;
}

// Reads the state back from the pad port instead of repeating what was released, so the observer
// can compare the two.
void report_applied()
{
    const u16 buttons = (u16)sio_get_pad_buttons_slot(0);
    if (s_release_dual) {
        u8 sticks[4];
        sio_get_pad_sticks(0, sticks);
        input_route_observer_dualshock_applied(buttons, sticks, port_layout_flag(), sio_get_pad_config_capable(0),
                                               sio_get_pad_analog(0));
        return;
    }
    input_route_observer_applied(buttons, sio_get_pad_connected(0), sio_get_pad_analog(0));
}

// One frame under observation, in the order the observer expects: what the ports hold for the
// previous word, then the boundary, then the next word. The count goes up only after the word has
// been reported.
int release_observed()
{
    // Before the first word there is nothing the ports could have received from the route.
    if (s_release_consumed > 0)
        report_applied();
    input_route_observer_boundary(s_release_consumed, s_frame_source ? s_frame_source() : 0);
    // Once the observer has ended with deferral, no further word is taken and the port keeps what
    // it holds.
    if (input_route_observer_terminal_frame() != 0)
        return (u16)sio_get_pad_buttons_slot(0);
    const u16 word = release_word();
    if (s_release_dual) {
        // Source frames are numbered from 1, so the first word belongs to frame 1. This call must
        // come before the input it describes.
        input_route_observer_source_frame(s_release_consumed + 1);
        input_route_observer_dualshock_input(word, s_dual_axes, s_dual_mode_button);
    } else {
        input_route_observer_input(word);
    }
    ++s_release_consumed;
    return word;
}

u8 axis_byte(u8 stored) { return input_route_axis_byte(stored, settings().byte_axes); }

// ---- Receipts ----

bool event_current() { return s_active && s_frame > 0 && s_next_event < s_meta.console_event_count; }

// The receipt file, created new; its name goes to path.
FILE *create_receipts(char (&path)[kPathSize])
{
    // Without a capture directory there is no place for receipts, and the null result makes the
    // receipt fail.
    const char *dir = settings().capture_dir;
    if (!dir)
        return nullptr;
    const int length = std::snprintf(path, sizeof path, "%s/disc-events.jsonl", dir);
    if (length < 0 || (std::size_t)length >= sizeof path)
        return nullptr;
    // Exclusive creation refuses a file that is already there, so the receipts of an earlier run
    // are neither overwritten nor extended.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE *stream = ::fdopen(fd, "w");
    if (!stream) {
        ::close(fd);
        ::unlink(path);
    }
    return stream;
}

void put_json_string(std::string &out, const char *text, std::size_t length)
{
    out += '"';
    // Stops at the given length or at a zero byte, whichever comes first. A null text becomes an
    // empty string.
    for (std::size_t i = 0; text && i < length && text[i]; ++i) {
        // Taken as unsigned, so bytes from 0x80 up do not count as control characters and pass
        // through unchanged.
        const unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

// The pointers are borrowed from the caller and need to last only until the line has been built.
struct Receipt {
    u8 kind, disc;
    int result;
    u64 runtime_frame, cycle;
    CdromRouteObservation before, after;
    const char *source_path;
    std::size_t source_length;
    const char *reason;
};

std::string receipt_line(const Receipt &r)
{
    // The fixed text and the widest possible numbers come to about 420 characters, so 512 is
    // enough. The path and the reason have no such limit and are appended to the string
    // separately.
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  "{\"source_input_frame\":%u,\"route_boundary\":%u,\"runtime_frame\":%llu,"
                  "\"phase\":\"before_next_input\",\"ordinal\":%u,\"event\":%u,\"disc_index\":%u,\"cycle\":%llu,"
                  "\"result\":%d,\"tray_open_before\":%u,\"tray_open_after\":%u,\"media_ready_after\":%d,"
                  "\"actual_sectors\":%d,\"actual_tracks\":%d,\"actual_source_available\":%d,\"actual_bin_path\":",
                  s_frame, s_frame - 1, (unsigned long long)r.runtime_frame, s_next_event, r.kind, r.disc,
                  (unsigned long long)r.cycle, r.result, r.before.lid_open, r.after.lid_open, r.after.disc_present,
                  r.after.sector_count, r.after.track_count, r.source_path && r.source_length > 0 ? 1 : 0);
    std::string line = numbers;
    put_json_string(line, r.source_path, r.source_length);
    line += ",\"reason\":";
    put_json_string(line, r.reason, r.reason ? std::strlen(r.reason) : 0);
    line += "}\n";
    return line;
}

// ---- Playback position ----

bool position_valid(const InputRouteSessionCheckpoint &record)
{
    // Positions are accepted only while no route is loaded for release. The fixed fields must
    // equal the session's, and the moving ones must stay in range, where an index equal to its
    // count means everything is done. The sum is formed in 64 bits so that adding 1 cannot wrap.
    return !s_release_loaded && record.active <= 1 && record.owns_ports == s_owns_ports &&
           record.route_armed == s_route_armed && (u64)record.boundary_counter <= (u64)s_route_frames + 1 &&
           record.next_marker <= s_meta.marker_count && record.next_event <= s_meta.console_event_count &&
           record.all_matched <= 1 && record.exit_after_markers == s_exit_after_markers;
}

bool receipts_fit(const char *receipts, std::size_t length, u32 next_event)
{
    // The text must end in a newline, so a cut last line is refused and the count below equals the
    // number of whole receipts.
    if (!receipts || length == 0 || receipts[length - 1] != '\n')
        return false;
    u32 lines = 0;
    for (std::size_t i = 0; i < length; ++i)
        lines += receipts[i] == '\n';
    // Each completed event has written one line, so a position with next_event 3 needs exactly
    // three.
    return lines == next_event;
}

bool write_receipts(const char *receipts, std::size_t length)
{
    char path[kPathSize];
    FILE *stream = create_receipts(path);
    if (!stream)
        return false;
    // A partly written file is removed, which also lets a later attempt create it again.
    if (std::fwrite(receipts, 1, length, stream) != length || std::fflush(stream) != 0) {
        std::fclose(stream);
        ::unlink(path);
        return false;
    }
    s_event_receipt_stream = stream;
    return true;
}

// Copies only what moves during playback. The remaining fields were already found equal by
// position_valid().
void take_position(const InputRouteSessionCheckpoint &record)
{
    s_active = record.active;
    s_frame = record.boundary_counter;
    s_next_marker = record.next_marker;
    s_next_event = record.next_event;
    s_all_matched = record.all_matched;
}

} // namespace

// Called once per frame boundary. Returns -1 to go on, 2 when an event failed, and, if exit after
// markers was asked for, 0 or 3 at the last marker for a match or a mismatch.
int input_route_session_boundary(void)
{
    if (!s_active)
        return -1;
    // Counted up before the events run, so receipts and input_route_session_event_position() find
    // the current boundary as s_frame - 1.
    const u32 frame = s_frame++;
    while (s_next_event < s_meta.console_event_count && s_meta.console_events[s_next_event].frame == frame) {
        if (!run_event(s_meta.console_events[s_next_event]))
            return fail_route();
        // Moves on only after the event has succeeded, so a receipt written from within the
        // executor still carries this event's own ordinal.
        ++s_next_event;
    }
    // Markers come after the events of the same frame, so a checkpoint sees memory as the events
    // left it.
    while (s_next_marker < s_meta.marker_count && s_markers[s_next_marker].frame == frame) {
        const InputRouteMarker marker = s_markers[s_next_marker++];
        check_marker(marker);
        if (s_next_marker != s_meta.marker_count)
            continue;
        std::printf("input_route_markers_complete: markers=%u result=%s\n", s_meta.marker_count,
                    s_all_matched ? "match" : "mismatch");
        std::fflush(stdout);
        if (s_exit_after_markers)
            return s_all_matched ? 0 : 3;
    }
    return -1;
}

// Returns -1 when no route is loaded, otherwise the port 1 word from 0 to 0xFFFF. Each call uses
// up one frame of the route, so it must run exactly once per frame.
int input_route_session_release_override(void)
{
    if (!s_release_loaded)
        return -1;
    if (!s_release_capture)
        return release_word();
    s_release_in_observer = 1;
    const int word = release_observed();
    s_release_in_observer = 0;
    return word;
}

// Applies the sticks and the Analog button left by the latest
// input_route_session_release_override(), so it has to follow that call in the same frame.
int input_route_session_release_dualshock(u16 word)
{
    if (!s_release_dual)
        return 0;
    u8 port[4];
    // The exclusive-or swaps the two bytes of each pair: the port gets stored bytes 1, 0, 3 and 2
    // in that order.
    for (int i = 0; i < 4; ++i)
        port[i] = axis_byte(s_dual_axes[i ^ 1]);
    sio_set_pad_state_slot(0, word);
    sio_set_pad_sticks(0, port[0], port[1], port[2], port[3]);
    sio_set_pad_mode_button(0, s_dual_mode_button);
    return 1;
}

// Port 2's word was set when port 1's was released, so this too must follow
// input_route_session_release_override(). Returns 0 and writes nothing for other kinds of route.
int input_route_session_release_port2(u16 *word)
{
    if (!s_release_two_digital || !word)
        return 0;
    *word = s_release_port2;
    return 1;
}

// Answers only after a boundary has been entered and while an event is still outstanding. Either
// output may be null.
int input_route_session_event_position(u32 *route_frame, u32 *ordinal)
{
    if (!event_current())
        return 0;
    if (route_frame)
        *route_frame = s_frame - 1;
    if (ordinal)
        *ordinal = s_next_event;
    return 1;
}

int input_route_session_event_receipt(u8 type, u8 disc, int result, u64 host_frame, u64 guest_cycle,
                                      const CdromRouteObservation *before, const CdromRouteObservation *after,
                                      const char *source_path, size_t source_path_length, const char *error)
{
    // Without the full audit no receipt is wanted, and that counts as success.
    if (!settings().full_audit)
        return 1;
    char path[kPathSize];
    if (!s_event_receipt_stream && !(s_event_receipt_stream = create_receipts(path)))
        return 0;
    if (!event_current())
        return 0;
    Receipt receipt = {type, disc, result, host_frame, guest_cycle, {}, {}, source_path, source_path_length, error};
    // A missing observation is reported as zeros.
    if (before)
        receipt.before = *before;
    if (after)
        receipt.after = *after;
    const std::string line = receipt_line(receipt);
    // Flushed line by line, so the file holds every receipt that was reported as written.
    return std::fwrite(line.data(), 1, line.size(), s_event_receipt_stream) == line.size() &&
           std::fflush(s_event_receipt_stream) == 0;
}

// Positions can be taken only while no route is loaded for release, the same condition
// position_valid() sets for putting one back.
int input_route_session_checkpoint_get(InputRouteSessionCheckpoint *out)
{
    if (!out || s_release_loaded)
        return 0;
    *out = {s_active, s_owns_ports, s_route_armed, s_frame, s_next_marker, s_next_event, s_all_matched,
            s_exit_after_markers};
    return 1;
}

int input_route_session_checkpoint_validate(const InputRouteSessionCheckpoint *record)
{
    return record && position_valid(*record);
}

int input_route_session_checkpoint_restore(const InputRouteSessionCheckpoint *record, const char *receipts,
                                           size_t length)
{
    // An open receipt file already belongs to this run, and its lines could not be reconciled with
    // those of the saved position.
    if (!record || !position_valid(*record) || s_event_receipt_stream)
        return 0;
    if (receipts) {
        // The receipts are written before the position is taken, so a failure here leaves playback
        // where it was.
        if (!receipts_fit(receipts, length, record->next_event) || !write_receipts(receipts, length))
            return 0;
    } else if (record->next_event != 0) {
        // Without receipts only a position before the first event can be restored, as later ones
        // must bring their lines along.
        return 0;
    }
    take_position(*record);
    return 1;
}

// Succeeds when no receipt file is open, since there is then nothing to write out.
int input_route_session_checkpoint_flush(void)
{
    return !s_event_receipt_stream || std::fflush(s_event_receipt_stream) == 0;
}
