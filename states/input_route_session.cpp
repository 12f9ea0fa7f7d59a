// The input-route session: the product it runs, admission of the one route of the process, the
// route's identity against the product, its tables and the readers of a whole route file.
#include "states/input_route_session.h"

#include "config/input_file.h"
#include "debug/crash_trace.h"
#include "input/sio.h"
#include "states/input_route_alloc.h"
#include "states/input_route_observer.h"
#include "states/replay_identity.h"

#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

InputRouteMarker s_markers[INPUT_ROUTE_MAX_MARKERS];
// Allocated by the first version-3 read and kept for the life of the process.
InputRouteCheckpoint *s_checkpoints = nullptr;
// Where the stand-alone readers collect checkpoints before the session takes them; kept as well.
InputRouteCheckpoint *s_reread_checkpoints = nullptr;

constexpr u8 kMagic1[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '1', 0};
constexpr u8 kMagic2[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '2', 0};
constexpr u8 kMagic3[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '3', 0};
constexpr std::size_t kCheckpointTableBytes = sizeof(InputRouteCheckpoint) * INPUT_ROUTE_MAX_CHECKPOINTS;

u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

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
    u8 header[24];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        return "short header";
    const u8 *magic = version == 1 ? kMagic1 : kMagic2;
    const u32 record_size = version == 1 ? 8 : 12;
    if (std::memcmp(header, magic, 8) != 0 || le32(header + 8) != version || le32(header + 12) != record_size)
        return "header identity";
    const u32 frame_count = le32(header + 16);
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
    if (!s_checkpoints && !(s_checkpoints = new_checkpoint_table()))
        return "out of memory";
    if (const char *why = input_route_v3_read_head(file, meta, s_markers, s_checkpoints, 1))
        return why;
    out->frame_count = meta->frame_count;
    out->pads = input_route_v3_pads(meta);
    if (const char *why = read_v3_records(file, meta, out->pads, buffers, &out->step_count))
        return why;
    meta->step_count = out->step_count;
    return nullptr;
}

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
    return why ? why : input_route_expect_end(file);
}

// What one stand-alone read accepts.
struct StandaloneKind {
    InputRoutePads pads;
    void *steps;
};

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
    InputRouteMarker markers[INPUT_ROUTE_MAX_MARKERS] = {};
    InputRouteMeta meta;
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
    std::memcpy(s_markers, markers, sizeof s_markers);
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

const InputRouteCheckpoint *input_route_session_checkpoints(void) { return s_checkpoints; }

// ---- Product, admission and identity ----

namespace {

constexpr std::size_t kPathSize = 4096;
constexpr int kMaxRosterDiscs = INPUT_ROUTE_MAX_DISCS;
constexpr u8 kCentre = 0x80;
constexpr u16 kNoButtons = 0xFFFF;
constexpr u16 kAnalogPressed = 1;
constexpr const char *kNoPin = "(none: built outside a quillfern git checkout)";
constexpr const char *kZeroPin = "0000000000000000000000000000000000000000";

// A disc digest and whether it is known.
struct DiscDigest {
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
char s_disc_roster[kMaxRosterDiscs][kPathSize];
u32 s_disc_roster_count;
PsxInputRouteEventFn s_event_executor;

InputRouteMeta s_meta;
u32 s_route_armed;
u32 s_owns_ports;
u32 s_active;
u32 s_exit_after_markers;
u32 s_release_loaded;
u32 s_release_dual;
u32 s_release_two_digital;
InputRouteDigitalStep *s_digital;
InputRouteDualShockStep *s_dual;
InputRouteTwoDigitalStep *s_two_digital;
u32 s_release_capture;
char s_release_complete_path[kPathSize];
u32 s_release_in_observer;

// Where playback of the admitted route begins.
u32 s_step_index;
u32 s_step_count;
u32 s_step_remaining;
u32 s_frame;
u32 s_next_event;
u32 s_next_marker;
u32 s_release_consumed;

void copy_text(char *out, std::size_t size, const char *text) { std::snprintf(out, size, "%s", text ? text : ""); }

void forget_disc_digests()
{
    s_digest = {};
    s_replay_digest = {};
}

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
    const char *path;
    FILE *file = nullptr;
    InputRouteStepBuffers buffers = {};
    InputRouteMeta meta = {};
    InputRouteRead read = {};
};

void free_buffers(InputRouteStepBuffers *buffers)
{
    std::free(buffers->digital);
    std::free(buffers->dualshock);
    std::free(buffers->two_digital);
    *buffers = {};
}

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

const char *check_disc_set(const InputRouteMeta &meta)
{
    if (meta.disc_set_count == 0)
        return nullptr;
    if (meta.disc_set_count != s_disc_roster_count)
        return "console event disc roster count";
    for (u32 i = 0; i < meta.disc_set_count; ++i) {
        DiscDigest digest = {};
        if (digest_of(s_disc_roster[i], &digest, 0))
            return "console event disc roster unreadable";
        if (digest.kind != meta.disc_set[i].digest_kind ||
            std::memcmp(digest.bytes, meta.disc_set[i].digest, sizeof digest.bytes) != 0)
            return "console event disc roster digest";
    }
    return nullptr;
}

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

// Steps 3 of admission: the route against the running product.
const char *check_product(Admission *admission)
{
    if (const char *why = check_console_events(admission->meta))
        return why;
    if (const char *why = check_disc_set(admission->meta))
        return why;
    const char *closed = input_route_close(admission->file);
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
        if (value && !(variable.permitted && std::strcmp(value, variable.permitted) == 0))
            return variable.name;
    }
    return nullptr;
}

int start_observer(const Admission &admission)
{
    static bool s_hook_registered = false;
    if (!s_hook_registered)
        s_hook_registered = std::atexit(release_capture_at_exit) == 0;
    s_release_in_observer = 1;
    const int started = admission.read.pads == INPUT_ROUTE_PADS_DUALSHOCK
                            ? input_route_observer_dualshock_init(admission.read.frame_count)
                            : input_route_observer_init(admission.read.frame_count);
    s_release_in_observer = 0;
    return started;
}

// Step 4: the observer of the release. 1 goes on; 0 refused (the refusal already reported).
int start_capture(Admission *admission, const char *dir)
{
    if (admission->read.pads == INPUT_ROUTE_PADS_TWO_DIGITAL)
        return refuse(admission, "two-port release capture is not supported");
    if (const char *variable = diagnostic_only_variable()) {
        refuse(admission, nullptr);
        std::fprintf(stderr,
                     "input route rejected: %s needs the diagnostic product; a release product honours "
                     "PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (%s)\n",
                     variable, admission->path);
        return 0;
    }
    const int length = std::snprintf(s_release_complete_path, sizeof s_release_complete_path, "%s/complete.json", dir);
    if (length < 0 || (std::size_t)length >= sizeof s_release_complete_path) {
        s_release_complete_path[0] = '\0';
        return refuse(admission, "the capture directory name is too long");
    }
    if (dir[0] && regular_file_opens(s_release_complete_path))
        return refuse(admission, "the capture directory already holds a finished capture");
    if (!start_observer(*admission))
        return refuse(admission, "the capture directory or interval is not valid");
    s_release_capture = 1;
    s_release_consumed = 0;
    std::printf("input_route_capture: product=release frames=%u\n", admission->read.frame_count);
    return 1;
}

void set_pad(int port, int connected, int config_capable, u16 buttons)
{
    sio_set_pad_connected(port, connected);
    sio_set_pad_config_capable(port, config_capable);
    sio_set_pad_analog(port, 0, kCentre, kCentre, kCentre, kCentre);
    sio_set_pad_state_slot(port, buttons);
}

void set_up_dualshock_ports()
{
    const char *port2 = std::getenv("PSX_INPUT_ROUTE_PORT2");
    const int neutral_port2 = port2 && std::strcmp(port2, "dualshock-neutral") == 0;
    sio_set_multitap(0);
    set_pad(0, 1, 1, kNoButtons);
    set_pad(1, neutral_port2, neutral_port2, kNoButtons);
}

void take_both_ports(int two_digital)
{
    s_owns_ports = 1;
    sio_set_multitap(0);
    set_pad(0, 1, 0, kNoButtons);
    set_pad(1, 0, 0, kNoButtons);
    if (two_digital)
        sio_set_pad_connected(1, 1);
}

// Step 5: the route's step buffer is installed, the other two go.
void arm(Admission *admission)
{
    s_route_armed = 1;
    InputRouteStepBuffers &buffers = admission->buffers;
    u32 first_frames = 0;
    switch (admission->read.pads) {
    case INPUT_ROUTE_PADS_DUALSHOCK:
        s_dual = buffers.dualshock;
        buffers.dualshock = nullptr;
        s_release_dual = 1;
        set_up_dualshock_ports();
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
    s_step_remaining = first_frames;
    s_step_count = admission->read.step_count;
    s_release_loaded = 1;
}

const char *format_name(u32 version)
{
    return version == 1 ? "QFRNTI1" : version == 2 ? "QFRNTI2" : "QFRNTI3";
}

// Step 7: what only a version-3 route brings.
void install_description(const Admission &admission)
{
    s_meta = admission.meta;
    s_next_marker = 0;
    s_next_event = 0;
    s_frame = 0;
    s_active = s_meta.marker_count > 0 || s_meta.console_event_count > 0;
    if (admission.read.pads != INPUT_ROUTE_PADS_DUALSHOCK)
        take_both_ports(admission.read.pads == INPUT_ROUTE_PADS_TWO_DIGITAL);
    const char *exit_after = std::getenv("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS");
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

void report_disc_hash(const ReplayIdentity &route)
{
    if (const char *error = product_digest()) {
        report_line("disc hash", "(recorded)", error);
        return;
    }
    if (route.disc_digest_kind == s_digest.kind && std::memcmp(route.disc_digest, s_digest.bytes, 32) == 0)
        return;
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

const char *input_route_session_set_product(const char *serial, const char *disc_path, const char *bios_path)
{
    copy_text(s_product_serial, sizeof s_product_serial, serial);
    copy_text(s_product_disc, sizeof s_product_disc, disc_path);
    replay_bios_stem(bios_path, s_product_bios_stem, sizeof s_product_bios_stem);
    forget_disc_digests();
    return s_product_bios_stem;
}

void input_route_session_set_disc(const char *serial, const char *disc_path)
{
    copy_text(s_product_serial, sizeof s_product_serial, serial);
    copy_text(s_product_disc, sizeof s_product_disc, disc_path);
    forget_disc_digests();
}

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
        if (!path || !path[0] || std::strlen(path) >= kPathSize) {
            std::memset(s_disc_roster, 0, sizeof s_disc_roster);
            return 0;
        }
        copy_text(s_disc_roster[i], kPathSize, path);
    }
    s_disc_roster_count = (u32)count;
    return 1;
}

void input_route_session_set_event_executor(PsxInputRouteEventFn executor) { s_event_executor = executor; }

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
    if (const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR"); dir && !start_capture(&admission, dir))
        return 0;
    arm(&admission);
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=%s product=release\n",
                admission.read.frame_count, admission.read.step_count, format_name(admission.read.version));
    if (admission.read.version == 3)
        install_description(admission);
    return 1;
}

int input_route_session_verify_identity(int call_hle, int boot_skip)
{
    const ReplayIdentity &route = s_meta.identity;
    if (!route.present)
        return 1;
    std::fprintf(stderr, "quillfern: input route refused: it was recorded on a different product\n");
    report_line("pin", route.build_pin, kNoPin);
    if (std::strcmp(route.disc_serial, s_product_serial) != 0)
        report_line("disc", route.disc_serial, or_none(s_product_serial));
    if (strcasecmp(route.bios_stem, s_product_bios_stem) != 0)
        report_line("bios", route.bios_stem, or_none(s_product_bios_stem));
    const char *boot_mode = replay_boot_mode(call_hle, boot_skip);
    if (std::strcmp(route.boot_mode, boot_mode) != 0)
        report_line("boot", route.boot_mode, boot_mode);
    report_disc_hash(route);
    return 0;
}

int input_route_session_identity(InputRouteMeta *meta, int call_hle, int boot_skip, char *reason, size_t size)
{
    if (!s_product_serial[0] || !s_product_bios_stem[0]) {
        copy_text(reason, size, "a disc with a boot serial and a BIOS file are required");
        return 0;
    }
    const DiscDigest *digest = &s_digest;
    if (!s_digest.cached) {
        if (!s_replay_digest.cached)
            if (const char *error = digest_of(s_product_disc, &s_replay_digest, 1)) {
                copy_text(reason, size, error);
                return 0;
            }
        digest = &s_replay_digest;
    }
    ReplayIdentity &id = meta->identity;
    id.present = 1;
    copy_text(id.build_pin, sizeof id.build_pin, kZeroPin);
    copy_text(id.disc_serial, sizeof id.disc_serial, s_product_serial);
    copy_text(id.bios_stem, sizeof id.bios_stem, s_product_bios_stem);
    copy_text(id.boot_mode, sizeof id.boot_mode, replay_boot_mode(call_hle, boot_skip));
    id.disc_digest_kind = digest->kind;
    std::memcpy(id.disc_digest, digest->bytes, sizeof id.disc_digest);
    return 1;
}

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

int input_route_session_prefetch_disc_digest(void)
{
    if (s_digest.cached || s_replay_digest.cached)
        return 1;
    return digest_of(s_product_disc, &s_replay_digest, 1) ? 0 : 1;
}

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

int input_route_session_record_status(char *buffer, size_t size)
{
    return std::snprintf(buffer, size, "\"recording\":false");
}
