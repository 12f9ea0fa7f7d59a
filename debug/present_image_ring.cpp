// The present image ring. Its 103,680,000-byte pixel store is one calloc made on first use: the
// pages are committed only as thumbnails are written, so a run that never pushes pays address
// space, not memory.
#include "debug/present_image_ring.h"

#include <cstddef>
#include <cstdlib>

namespace {

// Keeps small copies of presented frames in a circle of slots for later lookup by frame or
// sequence. Both push functions check their input, then ask whether the ring is accepting, which
// makes the store on first use. They take the slot at the head, overwriting the oldest push once
// all are used, and fill its pixels as RGB565. Lookups and spans scan the slots in array order and
// still work while the ring is frozen.
constexpr int kSlots = PSX_PRESENT_IMAGE_RING_SLOTS;
constexpr int kHeight = PSX_PRESENT_IMAGE_RING_HEIGHT;
constexpr int kMaxWidth = PSX_PRESENT_IMAGE_RING_MAX_WIDTH;
constexpr size_t kSlotPixels = static_cast<size_t>(kMaxWidth) * kHeight;

struct Slot {
    s32 frame;
    u32 seq;
    u16 width;
    u8 valid;
    // Points to a fixed part of s_store big enough for the widest thumbnail. Rows are packed at
    // the slot's own width, so row r starts at r * width, and readers must use the same spacing.
    u16 *pixels;
};

Slot s_slots[kSlots];
u16 *s_store = nullptr;
int s_head = 0;
// Incremented before use, so the first push gets 1 and a sequence span of 0 means that no slot is
// valid.
u32 s_sequence = 0;
int s_frozen = 0;
int s_enabled = -1; // unknown until first use

bool ready()
{
    // The environment is read and the store allocated only once. A value starting with '0'
    // disables the ring, while an unset variable enables it. A failed allocation also settles on
    // 0, so it is not tried again.
    if (s_enabled < 0) {
        const char *text = std::getenv("PSX_PRESENT_IMAGE_RING");
        s_enabled = !(text && text[0] == '0');
        if (s_enabled) {
            s_store = static_cast<u16 *>(std::calloc(kSlots * kSlotPixels, sizeof(u16)));
            if (!s_store) s_enabled = 0;
            for (int i = 0; s_store && i < kSlots; ++i) s_slots[i].pixels = s_store + i * kSlotPixels;
        }
    }
    return s_enabled != 0;
}

// Drops the low bits of each channel: (255, 128, 8) becomes 31, 32, 1, packed as 0xFC01, and reads
// back as (248, 128, 8).
u16 rgb565(u32 r, u32 g, u32 b) { return static_cast<u16>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// The slot at head, filled with everything but its pixels; head moves on.
Slot &take_slot(int frame, int width)
{
    // The slot still holds its previous pixels here, so the caller must write all width * kHeight
    // of them.
    Slot &slot = s_slots[s_head];
    s_head = (s_head + 1) % kSlots;
    slot.frame = frame;
    slot.valid = 1;
    slot.seq = ++s_sequence;
    slot.width = static_cast<u16>(width);
    return slot;
}

template <typename Match> int get_rgb(Match matches, u8 **pixels, int *width, int *height, int *frame)
{
    // Tests the store instead of calling ready(), so a lookup never allocates it.
    if (!pixels || !s_store) return 0;
    for (const Slot &slot : s_slots) {
        if (!slot.valid || !matches(slot)) continue;
        const size_t count = static_cast<size_t>(slot.width) * kHeight;
        u8 *rgb = static_cast<u8 *>(std::malloc(count * 3));
        // A failed allocation looks like a missing frame to the caller; on every 0 return the
        // outputs stay untouched.
        if (!rgb) return 0;
        for (size_t i = 0; i < count; ++i) {
            const u16 p = slot.pixels[i];
            rgb[i * 3] = static_cast<u8>((p >> 11) << 3);
            rgb[i * 3 + 1] = static_cast<u8>(((p >> 5) & 0x3F) << 2);
            rgb[i * 3 + 2] = static_cast<u8>((p & 0x1F) << 3);
        }
        *pixels = rgb;
        if (width) *width = slot.width;
        if (height) *height = kHeight;
        if (frame) *frame = slot.frame;
        return 1;
    }
    return 0;
}

} // namespace

int present_image_ring_thumb_w(int src_w, int src_h)
{
    if (src_w <= 0 || src_h <= 0) return 0;
    // Adding half the divisor rounds to nearest: 320x240 gives (38400 + 120) / 240 = 160. The
    // product is 64-bit so that a large width cannot overflow.
    const long long w = (static_cast<long long>(src_w) * kHeight + src_h / 2) / src_h;
    return w < 1 ? 1 : w > kMaxWidth ? kMaxWidth : static_cast<int>(w);
}

// The frozen flag is tested first, so asking a frozen ring does not allocate the store.
int present_image_ring_accepting(void) { return !s_frozen && ready(); }

void present_image_ring_push(int frame, const u8 *rgba, int width, int stride, int flip)
{
    if (width < 1 || width > kMaxWidth || !rgba || !present_image_ring_accepting()) return;
    Slot &slot = take_slot(frame, width);
    for (int r = 0; r < kHeight; ++r) {
        // With flip, stored row 0 comes from source row 119.
        const u8 *src = rgba + static_cast<ptrdiff_t>(flip ? kHeight - 1 - r : r) * stride;
        u16 *dst = slot.pixels + static_cast<size_t>(r) * width;
        for (int c = 0; c < width; ++c) dst[c] = rgb565(src[c * 4], src[c * 4 + 1], src[c * 4 + 2]);
    }
}

void present_image_ring_push_argb(int frame, const u32 *argb, int src_w, int src_h, int row_step)
{
    if (!argb || src_w <= 0 || src_h <= 0 || !present_image_ring_accepting()) return;
    const int width = present_image_ring_thumb_w(src_w, src_h);
    Slot &slot = take_slot(frame, width);
    for (int r = 0; r < kHeight; ++r) {
        // Each thumbnail pixel averages the source box from y0 up to y1 and x0 up to x1, ends
        // excluded. With 240 source rows, row 1 covers 2 and 3.
        const int y0 = static_cast<int>(static_cast<long long>(r) * src_h / kHeight);
        int y1 = static_cast<int>(static_cast<long long>(r + 1) * src_h / kHeight);
        // A source smaller than the thumbnail would give empty boxes. With 60 rows, row 0 spans 0
        // to 0 and is widened to one row, which also keeps the divisor n above zero.
        if (y1 <= y0) y1 = y0 + 1;
        if (y1 > src_h) y1 = src_h;
        for (int c = 0; c < width; ++c) {
            const int x0 = static_cast<int>(static_cast<long long>(c) * src_w / width);
            int x1 = static_cast<int>(static_cast<long long>(c + 1) * src_w / width);
            if (x1 <= x0) x1 = x0 + 1;
            if (x1 > src_w) x1 = src_w;
            u64 red = 0, green = 0, blue = 0;
            for (int y = y0; y < y1; ++y) {
                const u32 *row = argb + static_cast<ptrdiff_t>(y) * row_step;
                for (int x = x0; x < x1; ++x) {
                    red += (row[x] >> 16) & 0xFF;
                    green += (row[x] >> 8) & 0xFF;
                    blue += row[x] & 0xFF;
                }
            }
            const u64 n = static_cast<u64>(y1 - y0) * static_cast<u64>(x1 - x0);
            slot.pixels[static_cast<size_t>(r) * width + c] =
                rgb565(static_cast<u32>(red / n), static_cast<u32>(green / n), static_cast<u32>(blue / n));
        }
    }
}

void present_image_ring_set_frozen(int frozen) { s_frozen = frozen != 0; }
int present_image_ring_frozen(void) { return s_frozen; }

void present_image_ring_span(u32 *oldest, u32 *newest, u32 *count)
{
    u32 lo = 0, hi = 0, n = 0;
    for (const Slot &slot : s_slots) {
        if (!slot.valid) continue;
        // Compared as unsigned, so a negative frame number sorts above all the others.
        const u32 frame = static_cast<u32>(slot.frame);
        if (n == 0 || frame < lo) lo = frame;
        if (n == 0 || frame > hi) hi = frame;
        ++n;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    if (count) *count = n;
}

void present_image_ring_sequence_span(u32 *oldest, u32 *newest)
{
    u32 lo = 0, hi = 0;
    bool any = false;
    for (const Slot &slot : s_slots) {
        if (!slot.valid) continue;
        if (!any || slot.seq < lo) lo = slot.seq;
        if (!any || slot.seq > hi) hi = slot.seq;
        any = true;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
}

int present_image_ring_get_rgb(int frame, u8 **pixels, int *width, int *height)
{
    // The same frame number may be in several slots; the lowest slot wins, which need not be the
    // newest push.
    return get_rgb([frame](const Slot &slot) { return slot.frame == frame; }, pixels, width, height, nullptr);
}

int present_image_ring_get_sequence_rgb(u32 seq, u8 **pixels, int *width, int *height, int *frame)
{
    return get_rgb([seq](const Slot &slot) { return slot.seq == seq; }, pixels, width, height, frame);
}
