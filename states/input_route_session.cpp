// The input-route session's tables and the readers of a whole route file.
#include "states/input_route_session.h"

#include "states/input_route_alloc.h"

#include <cstdio>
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
