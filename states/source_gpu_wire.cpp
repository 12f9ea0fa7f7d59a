// The reference-timing GPU service's persistent forms: the raster and service wire states of the
// whole-machine state, the "SGR1" part of the GPU's own save-state section, the return copies and
// the perturbations of the state-sensitivity checks. Every field read back is checked before any
// of it is installed, so a refused part changes nothing.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/psx_le.h"
#include "states/boot_state_sections.h"
#include "states/source_gpu_service_internal.h"

namespace source_gpu {

namespace {

constexpr u32 kPartTag = 0x31524753u; // "SGR1"
constexpr u32 kPartVersion = 3;
// Tag and version, the service state, then both rasters: 8 + 384 + 2 * 80 = 552 bytes.
constexpr u32 kPartBytes = 8 + PSX_SOURCE_GPU_SERVICE_WIRE_BYTES + 2 * PSX_RASTER_RECORD_BYTES;

// A cursor that writes little-endian values one after another. It knows no end: the caller
// provides the room for the whole record.
class Writer {
public:
    explicit Writer(u8 *out) : p_(out) {}
    void u32v(u32 v)
    {
        psx_le32_put(p_, v);
        p_ += 4;
    }
    void s32v(s32 v) { u32v((u32)v); }
    void u64v(u64 v)
    {
        psx_le64_put(p_, v);
        p_ += 8;
    }

private:
    u8 *p_;
};

// The counterpart of Writer. It checks no length either, so callers compare the size with the
// record's before reading.
class Reader {
public:
    explicit Reader(const u8 *in) : p_(in) {}
    u32 u32v()
    {
        const u32 v = psx_le32_get(p_);
        p_ += 4;
        return v;
    }
    s32 s32v() { return (s32)u32v(); }
    u64 u64v()
    {
        const u64 v = psx_le64_get(p_);
        p_ += 8;
        return v;
    }

private:
    const u8 *p_;
};

// Reads the fields in the order raster_put writes them, each in its own statement because each
// read moves the cursor. Values are taken as they come; raster_acceptable judges them.
SourceRasterClock raster_get(const u8 *in)
{
    Reader r(in);
    SourceRasterClock c{};
    c.raster_cycle = r.u64v();
    c.vblank_cycle = r.u64v();
    c.fraction = r.u32v();
    c.remaining = r.u32v();
    c.line_phase = r.u32v();
    c.line_parity = r.u32v();
    c.scanline = r.u32v();
    c.lines = r.u32v();
    c.field = r.u32v();
    c.mode = r.u32v();
    c.start = r.u32v();
    c.end = r.u32v();
    c.blank = r.u32v();
    c.vblank_count = r.u32v();
    c.y_start = r.u32v();
    c.y_offset = r.u32v();
    c.readout_y = r.u32v();
    c.readout_field = r.s32v();
    return c;
}

// A raster starts at cycle 0 with fraction 0 and carries its remainder, so the fraction follows
// from the cycle alone: cycle 2 gives 207792 mod 65536 = 11184. Overflow of the product does no
// harm, as only its low 16 bits are used.
u32 expected_fraction(u64 cycle) { return (u32)((cycle * kClocksPerCycle) & 0xFFFF); }

bool raster_acceptable(const SourceRasterClock &r)
{
    const u32 want = expected_fraction(r.raster_cycle);
    if (r.fraction != want) {
        std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                     r.fraction, (unsigned long long)r.raster_cycle, want);
        return false;
    }
    // The limits are those the running raster keeps: at most 200 clocks in the blank phase,
    // display lines within the masks of GP1, and no mode bit 3, on which GP1 stops the run. The
    // cast of readout_field turns a negative value into a large one, so one comparison refuses it
    // as well.
    return r.remaining >= 1 && r.remaining <= 3213 && r.line_phase <= 1 && (r.line_phase == 0 || r.remaining <= 200) &&
           r.line_parity <= 1 && (r.lines == 262 || r.lines == 263) && r.scanline < r.lines && r.field <= 1 &&
           r.mode <= 255 && !(r.mode & 0x08) && r.start < 1024 && r.end < 1024 && r.blank <= 1 && r.y_start < 512 &&
           r.y_offset < 512 && r.readout_y < 512 && (u32)r.readout_field <= 1 && r.raster_cycle >= r.vblank_cycle;
}

bool read_raster(const u8 *in, SourceRasterClock *out)
{
    *out = raster_get(in);
    return raster_acceptable(*out);
}

// Mirrors service_put field by field; a field added to one must be added to the other at the same
// place. The clock's raster is not part of this form and is left as the caller set it.
void service_get(const u8 *in, ClockState &clock, CommandState &c)
{
    Reader r(in);
    clock.service_cycle = r.u64v();
    clock.gpu_due = r.u64v();
    clock.dma_due = r.u64v();
    clock.frame_request = r.u64v();
    clock.line0_seen = r.u32v();
    clock.frame_request_pending = r.u32v();
    clock.frame_returns = r.u32v();
    c.budget = r.s32v();
    c.queued = r.u32v();
    c.phase = r.u32v();
    c.last_command = r.u32v();
    c.command_clock = r.u64v();
    c.clip_x0 = r.s32v();
    c.clip_y0 = r.s32v();
    c.clip_x1 = r.s32v();
    c.clip_y1 = r.s32v();
    c.offset_x = r.s32v();
    c.offset_y = r.s32v();
    c.texpage = r.u32v();
    c.texture_window = r.u32v();
    c.mask_bits = r.u32v();
    c.display_mode = r.u32v();
    c.dma_direction = r.u32v();
    c.interlace_draw_allowed = r.u32v();
    c.skip_parity = r.u32v();
    c.polygon_count = r.u32v();
    c.quad_count = r.u32v();
    c.polyline_active = r.u32v();
    c.polyline_command = r.u32v();
    c.polyline_colour = r.u32v();
    c.polyline_vertex = r.u32v();
    for (u32 &v : c.vertices) v = r.u32v();
    c.transfer_words = r.u32v();
    c.dispatch.kind = r.u32v();
    c.dispatch.word_count = r.u32v();
    for (u32 &v : c.dispatch.words) v = r.u32v();
    c.error = r.u32v();
    for (u32 &v : c.queue) v = r.u32v();
}

// Due times lie strictly ahead of the service cycle and at most 128 away, as service_to leaves
// them: for cycle 1000, from 1001 to 1128. A due time further off would hold back the steps, since
// each next one is set only when the last has run.
bool due_in_window(u64 due, u64 cycle) { return due > cycle && due - cycle <= kStepSpacing; }

bool dispatch_acceptable(const SourceGpuDispatch &d)
{
    if (d.kind > 4 || d.word_count > 12) return false;
    if (d.kind == 0) return true;
    // Indexed by kind, which the first test has already limited to 4. Kind 4 must have exactly one
    // word; the others may have up to 12.
    static const u32 kFewestWords[5] = {0, 1, 4, 5, 1};
    if (d.word_count < kFewestWords[d.kind]) return false;
    return d.kind != 4 || d.word_count == 1;
}

// Accepts only states that the running service can continue from. Neither the last frame request
// nor the command clock may lie ahead of the service cycle, or the next step would find time
// running backwards.
bool service_acceptable(const ClockState &k, const CommandState &c)
{
    const bool transferring = c.phase == kUpload || c.phase == kDownload;
    // The limit is the array's 32 words rather than the 16 of kFifoWords, because intake may go
    // past 16 while the budget is in debt.
    return c.queued <= kQueueRoom && k.line0_seen <= 1 && k.frame_request_pending <= 1 &&
           due_in_window(k.gpu_due, k.service_cycle) && due_in_window(k.dma_due, k.service_cycle) &&
           k.service_cycle >= k.frame_request && k.service_cycle >= c.command_clock &&
           (c.phase == kIdle || c.phase == kQuadHalf || transferring) && c.dma_direction <= 3 &&
           c.interlace_draw_allowed <= 1 && c.skip_parity <= 1 && c.mask_bits <= 3 && c.texpage <= 0x3FFF &&
           c.texture_window <= 0xFFFFF && c.display_mode <= 255 && dispatch_acceptable(c.dispatch) &&
           c.error == kNoError && (u32)c.clip_x0 <= 1023 && (u32)c.clip_y0 <= 1023 && (u32)c.clip_x1 <= 1023 &&
           (u32)c.clip_y1 <= 1023 && c.offset_x >= -1024 && c.offset_x <= 1023 && c.offset_y >= -1024 &&
           c.offset_y <= 1023 && c.polyline_active <= 1 && c.last_command <= 255 && c.polyline_command <= 255 &&
           c.transfer_words <= 262144 && (c.transfer_words != 0) == transferring;
}

// Parses a service wire state against a clock image whose raster part the caller supplies.
bool service_parse(const u8 *in, u32 length, const SourceRasterClock &raster, ClockState *clock, CommandState *command)
{
    if (!in || length != PSX_SOURCE_GPU_SERVICE_WIRE_BYTES) return false;
    *clock = ClockState{};
    *command = CommandState{};
    // Set before the fields are read, since the wire form carries no raster. Both outputs are
    // written even when the state is refused, so callers pass locals and install them only on
    // success.
    clock->raster = raster;
    service_get(in, *clock, *command);
    return service_acceptable(*clock, *command);
}

} // namespace

// The order of the list is the stored format: two 64-bit cycles, fifteen 32-bit fields and the
// signed readout field make 80 bytes. raster_get must follow any change.
void raster_put(u8 *out, const SourceRasterClock &c)
{
    Writer w(out);
    w.u64v(c.raster_cycle);
    w.u64v(c.vblank_cycle);
    for (u32 v : {c.fraction, c.remaining, c.line_phase, c.line_parity, c.scanline, c.lines, c.field, c.mode, c.start,
                  c.end, c.blank, c.vblank_count, c.y_start, c.y_offset, c.readout_y})
        w.u32v(v);
    w.s32v(c.readout_field);
}

// The raster record followed by the same seven clock fields that open the service form, 80 + 44
// bytes.
void clock_put(u8 *out, const ClockState &k)
{
    raster_put(out, k.raster);
    Writer w(out + PSX_RASTER_RECORD_BYTES);
    for (u64 v : {k.service_cycle, k.gpu_due, k.dma_due, k.frame_request}) w.u64v(v);
    for (u32 v : {k.line0_seen, k.frame_request_pending, k.frame_returns}) w.u32v(v);
}

// Writes 384 bytes: 44 for the clock fields, 212 for the command fields through error, and 128 for
// the queue. All 32 queue slots are written whatever the queued count, which keeps the size fixed.
void service_put(u8 *out, const ClockState &k, const CommandState &c)
{
    Writer w(out);
    for (u64 v : {k.service_cycle, k.gpu_due, k.dma_due, k.frame_request}) w.u64v(v);
    for (u32 v : {k.line0_seen, k.frame_request_pending, k.frame_returns}) w.u32v(v);
    w.s32v(c.budget);
    for (u32 v : {c.queued, c.phase, c.last_command}) w.u32v(v);
    w.u64v(c.command_clock);
    for (s32 v : {c.clip_x0, c.clip_y0, c.clip_x1, c.clip_y1, c.offset_x, c.offset_y}) w.s32v(v);
    for (u32 v : {c.texpage, c.texture_window, c.mask_bits, c.display_mode, c.dma_direction, c.interlace_draw_allowed,
                  c.skip_parity, c.polygon_count, c.quad_count, c.polyline_active, c.polyline_command,
                  c.polyline_colour, c.polyline_vertex})
        w.u32v(v);
    for (u32 v : c.vertices) w.u32v(v);
    for (u32 v : {c.transfer_words, c.dispatch.kind, c.dispatch.word_count}) w.u32v(v);
    for (u32 v : c.dispatch.words) w.u32v(v);
    w.u32v(c.error);
    for (u32 v : c.queue) w.u32v(v);
}

} // namespace source_gpu

using namespace source_gpu;

void source_gpu_raster_wire_write(u8 *out)
{
    raster_put(out, g_service.clock.raster);
    raster_put(out + PSX_RASTER_RECORD_BYTES, g_service.draw_raster);
}

int source_gpu_raster_wire_read(const u8 *payload, u32 length)
{
    if (!payload || length != PSX_SOURCE_GPU_RASTER_WIRE_BYTES) return 0;
    SourceRasterClock service_raster{}, draw_raster{};
    // Both rasters must pass before either is installed. The return copies are not taken again
    // here.
    if (!read_raster(payload, &service_raster) || !read_raster(payload + PSX_RASTER_RECORD_BYTES, &draw_raster))
        return 0;
    g_service.clock.raster = service_raster;
    g_service.draw_raster = draw_raster;
    return 1;
}

void source_gpu_service_wire_write(u8 *out) { service_put(out, g_service.clock, g_service.command); }

// The service state joins the raster already in place. When both forms are loaded the raster goes
// first, or the return copies taken here would hold the old one.
int source_gpu_service_wire_read(const u8 *payload, u32 length)
{
    ClockState clock{};
    CommandState command{};
    if (!service_parse(payload, length, g_service.clock.raster, &clock, &command)) return 0;
    g_service.clock = clock;
    g_service.command = command;
    take_return_copies();
    return 1;
}

u32 source_gpu_runtime_snapshot_bytes(void) { return g_source_gpu_runtime_on ? kPartBytes : 0; }

void source_gpu_runtime_snapshot_write(u8 *dst)
{
    if (!g_source_gpu_runtime_on) return;
    psx_le32_put(dst, kPartTag);
    psx_le32_put(dst + 4, kPartVersion);
    service_put(dst + 8, g_service.clock, g_service.command);
    raster_put(dst + 8 + PSX_SOURCE_GPU_SERVICE_WIRE_BYTES, g_service.clock.raster);
    raster_put(dst + 8 + PSX_SOURCE_GPU_SERVICE_WIRE_BYTES + PSX_RASTER_RECORD_BYTES, g_service.draw_raster);
}

int source_gpu_runtime_snapshot_read(const u8 *src, u32 size, int apply)
{
    // While the service is off, the only part that fits is an empty one, matching the size of 0
    // reported for that case.
    if (!g_source_gpu_runtime_on) return size == 0;
    if (!src || size != kPartBytes || psx_le32_get(src) != kPartTag || psx_le32_get(src + 4) != kPartVersion) return 0;
    const u8 *rasters = src + 8 + PSX_SOURCE_GPU_SERVICE_WIRE_BYTES;
    SourceRasterClock service_raster{}, draw_raster{};
    // The rasters are read before the service state because service_parse puts the service raster
    // into the clock it builds.
    if (!read_raster(rasters, &service_raster) || !read_raster(rasters + PSX_RASTER_RECORD_BYTES, &draw_raster))
        return 0;
    ClockState clock{};
    CommandState command{};
    if (!service_parse(src + 8, PSX_SOURCE_GPU_SERVICE_WIRE_BYTES, service_raster, &clock, &command)) return 0;
    // The service raster moves together with the service cycle, so the two must be equal. The draw
    // raster moves only in service steps and may lag behind, but not lead.
    if (clock.service_cycle != service_raster.raster_cycle || clock.service_cycle < draw_raster.raster_cycle) return 0;
    if (!apply) return 1;
    // The clock already contains the checked service raster, so only the draw raster is installed
    // apart. The sink belongs to the running program and is kept.
    g_service.clock = clock;
    g_service.command = command;
    g_service.draw_raster = draw_raster;
    take_return_copies();
    // Limits worked out from the replaced clock no longer apply.
    schedule_again();
    return 1;
}

int source_gpu_service_perturb(const char *name)
{
    if (!g_source_gpu_runtime_on || !name || !*name) return 0;
    ClockState &k = g_service.clock;
    CommandState &c = g_service.command;
    if (std::strcmp(name, "service_cycle") == 0) {
        // Moves the service cycle alone, leaving raster_cycle behind, so the change shows in the
        // service form but not in the raster form.
        k.service_cycle += 1;
        return 1;
    }
    if (std::strcmp(name, "service_frame_returns") == 0) {
        k.frame_returns += 1;
        return 1;
    }
    if (std::strcmp(name, "service_budget") == 0) {
        // At the largest value there is no room to add one, so it reports that nothing changed.
        if (c.budget == std::numeric_limits<s32>::max()) return 0;
        c.budget += 1;
        return 1;
    }
    if (std::strcmp(name, "service_budget_debt") == 0) {
        if (c.budget < -2146483648LL) return 0;
        c.budget -= 1000000;
        return 1;
    }
    return 0;
}
