// The VR layer of a build without a VR runtime. The answers below are those such a build gives:
// the statistics never report an open frame or tracking, so begin, quad and surfaces are refused,
// while the records keep their sizes and sequences so that consumers can tell snapshots apart.
#include "passes/psx_openxr.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// The layouts are shared with mods and tools.
static_assert(sizeof(PsxOpenxrInput) == 96);
static_assert(offsetof(PsxOpenxrInput, stick) == 20);
static_assert(offsetof(PsxOpenxrInput, sequence) == 40);
static_assert(offsetof(PsxOpenxrInput, trigger) == 48);
static_assert(offsetof(PsxOpenxrInput, buttons_active) == 88);
static_assert(sizeof(PsxOpenxrPose) == 36);
static_assert(sizeof(PsxOpenxrHands) == 240);
static_assert(offsetof(PsxOpenxrHands, sequence) == 16);
static_assert(offsetof(PsxOpenxrHands, age_ms) == 32);
static_assert(offsetof(PsxOpenxrHands, origin_position_m) == 40);
static_assert(offsetof(PsxOpenxrHands, origin_orientation_xyzw) == 64);
static_assert(offsetof(PsxOpenxrHands, pose) == 96);
static_assert(sizeof(PsxOpenxrSurface) == 64);
static_assert(offsetof(PsxOpenxrSurface, position_m) == 20);
static_assert(offsetof(PsxOpenxrSurface, width_m) == 48);
static_assert(offsetof(PsxOpenxrSurface, pixels) == 56);
// The debug server hands a buffer of 108 words for the statistics.
static_assert(sizeof(PsxOpenxrStats) <= 108 * sizeof(u64));

namespace {

struct StoredSurface {
    PsxOpenxrSurface description;
    u8 *pixels;
    size_t capacity;
};

PsxOpenxrInput s_input;
PsxOpenxrHands s_hands;
u64 s_hands_sequence;
PsxOpenxrStats s_stats;
StoredSurface s_surfaces[PSX_OPENXR_SURFACE_SLOTS];
u32 s_surface_mask;
double s_quad_distance;

void reset_hands()
{
    std::memset(&s_hands, 0, sizeof s_hands);
    s_hands.size = PSX_OPENXR_HANDS_SIZE;
    s_hands.age_ms = -1;
    s_hands.sequence = ++s_hands_sequence;
}

void free_surfaces()
{
    for (StoredSurface &surface : s_surfaces) {
        std::free(surface.pixels);
        surface = StoredSurface{};
    }
    s_surface_mask = 0;
}

// What enabling and shutting down both do: no surfaces, no input, fresh hands, no quad.
void clear_layer()
{
    free_surfaces();
    std::memset(&s_input, 0, sizeof s_input);
    reset_hands();
    s_quad_distance = 0.0;
}

bool finite_within(double value, double limit) { return std::isfinite(value) && std::fabs(value) <= limit; }

bool unit_quaternion(const float q[4])
{
    double norm2 = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i])) return false;
        norm2 += static_cast<double>(q[i]) * q[i];
    }
    return std::fabs(norm2 - 1.0) <= 0.01;
}

bool metric_size_valid(float metres) { return std::isfinite(metres) && metres >= 0.001f && metres <= 2.0f; }

// A VR frame is open and tracked, and no quad layer takes the place of surfaces.
bool surfaces_accepted() { return s_stats.frame_open && s_stats.tracking && s_quad_distance <= 0.0; }

bool store_surface(const PsxOpenxrSurface &surface)
{
    StoredSurface &slot = s_surfaces[surface.slot];
    const size_t bytes = static_cast<size_t>(surface.width) * surface.height * 4;
    if (slot.capacity < bytes) {
        u8 *grown = static_cast<u8 *>(std::realloc(slot.pixels, bytes));
        if (!grown) {
            ++s_stats.surface_failures;
            return false;
        }
        slot.pixels = grown;
        slot.capacity = bytes;
    }
    std::memcpy(slot.pixels, surface.pixels, bytes);
    slot.description = surface;
    slot.description.pixels = slot.pixels;
    ++s_stats.surface_uploads;
    s_surface_mask |= 1u << surface.slot;
    return true;
}

} // namespace

extern "C" {

int psx_openxr_enable(int on)
{
    clear_layer();
    std::memset(&s_stats, 0, sizeof s_stats);
    s_stats.stage = PSX_OPENXR_STAGE_NOT_COMPILED;
    return on ? 0 : 1;
}

int psx_openxr_session_active(void)
{
    return s_stats.compiled && s_stats.enabled && s_stats.initialized && s_stats.running;
}

void psx_openxr_stats(PsxOpenxrStats *out)
{
    if (out) *out = s_stats;
}

int psx_openxr_begin(int, int, double) { return 0; }

int psx_openxr_view(int) { return 0; }

int psx_openxr_quad(double, double, double) { return 0; }

// With no frame ever begun there is nothing to submit, so the copy is never asked for.
int psx_openxr_end(int, PsxOpenxrCopyFn) { return 0; }

void psx_openxr_pair_metadata(const void *, u64) {}

void psx_openxr_native_metadata(u64) {}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }

void psx_openxr_recenter(void) { reset_hands(); }

void psx_openxr_shutdown(void)
{
    clear_layer();
    s_stats.enabled = 0;
}

int psx_openxr_input(PsxOpenxrInput *out)
{
    if (!out || out->size != PSX_OPENXR_INPUT_SIZE) return 0;
    const u64 sequence = s_input.sequence + 1;
    std::memset(&s_input, 0, sizeof s_input);
    s_input.size = PSX_OPENXR_INPUT_SIZE;
    s_input.sequence = sequence;
    reset_hands();
    *out = s_input;
    return 1;
}

void psx_openxr_input_snapshot(PsxOpenxrInput *out)
{
    if (out) *out = s_input;
}

int psx_openxr_hands(PsxOpenxrHands *out)
{
    if (!out || out->size != PSX_OPENXR_HANDS_SIZE) return 0;
    *out = s_hands;
    out->size = PSX_OPENXR_HANDS_SIZE;
    out->age_ms = -1;
    return 1;
}

int psx_openxr_surface_valid(const PsxOpenxrSurface *surface)
{
    if (!surface || surface->size != PSX_OPENXR_SURFACE_SIZE) return 0;
    if (surface->slot >= PSX_OPENXR_SURFACE_SLOTS || !surface->pixels) return 0;
    if (surface->width < 1 || surface->width > PSX_OPENXR_SURFACE_MAX_PIXELS) return 0;
    if (surface->height < 1 || surface->height > PSX_OPENXR_SURFACE_MAX_PIXELS) return 0;
    if (surface->flags > PSX_OPENXR_SURFACE_FACE_VIEWER) return 0;
    for (float component : surface->position_m)
        if (!finite_within(component, 100.0)) return 0;
    if (!unit_quaternion(surface->orientation_xyzw)) return 0;
    return metric_size_valid(surface->width_m) && metric_size_valid(surface->height_m);
}

int psx_openxr_surface(const PsxOpenxrSurface *surface)
{
    if (!psx_openxr_surface_valid(surface) || !surfaces_accepted()) return 0;
    return store_surface(*surface) ? 1 : 0;
}

int psx_openxr_surface_get(int slot, PsxOpenxrSurface *out)
{
    if (!out || slot < 0 || slot >= PSX_OPENXR_SURFACE_SLOTS) return 0;
    if (!(s_surface_mask & (1u << slot)) || !surfaces_accepted()) return 0;
    *out = s_surfaces[slot].description;
    return 1;
}

} // extern "C"
