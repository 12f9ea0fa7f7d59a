// Records of the GPU's activity for the debug server: upload and read histories with the guest
// context that issued them, the shaded-quad capture and small state views.
#include "gpu/gpu_debug.h"

#include <cstring>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"

namespace {

// Each transfer gets a record: a begin call stores its rectangle together with the guest function,
// registers and frame, and the word calls that follow add to it through a capture slot. Uploads go
// into a list that stops when full and so keeps the earliest, while reads go into a ring that
// overwrites the oldest. The getters copy fields out by index. Shaded quads have a separate buffer
// that fills only between arming and reading, and the remaining queries look at GPU state directly
// or return fixed values.
constexpr int kA0Capacity = 128;
// Must stay a power of two, because slots are computed by masking with the capacity minus one.
constexpr int kC0Capacity = 256;
constexpr int kFirstWords = 4;
// Tied to the ten-entry array that callers of gpu_get_a0_extra pass in, since the whole stack copy
// is written there.
constexpr int kStackWords = 10;
constexpr u32 kRamBytes = 0x200000;
constexpr int kQuadCaptureCapacity = 32;
// MIPS register numbers, used as indexes into the guest's gpr array.
constexpr int kRegS1 = 17, kRegS2 = 18, kRegA0 = 4, kRegA1 = 5, kRegSp = 29, kRegRa = 31;

struct A0Record {
    u16 x, y, w, h;
    u32 fw[kFirstWords];
    // Counts all words of the transfer, not just the few kept in fw.
    u32 words;
    u32 func, sp, ra, s1, s2, a0, a1;
    u32 frame;
    u32 stk[kStackWords];
};

struct C0Record {
    u16 x, y, w, h;
    u32 func, sp, s1;
    u32 fw[kFirstWords];
    u32 reads;
    u32 frame;
};

A0Record a0_history[kA0Capacity];
int a0_history_count;
// -1 means no record is open, and incoming words are ignored.
int a0_capture_slot = -1;

C0Record c0_history_fwd[kC0Capacity];
// Never reduced when the ring wraps, so it gives both the total and the next slot.
u64 c0_history_count_fwd;
int c0_capture_slot_fwd = -1;

GpuShadedQuadCapture sq_cap_buf[kQuadCaptureCapacity];
int sq_cap_count;
int sq_cap_armed;

void read_guest_stack(u32 sp, u32 stk[kStackWords])
{
    for (int i = 0; i < kStackWords; i++) {
        const u32 address = sp + 4u * (u32)i;
        // The segment bits are masked off before the bounds test, and reading stops at the end of
        // RAM. A stack pointer of 0x801FFFF0 yields four words; the other six keep the zeros of
        // the fresh record.
        if ((address & 0x1FFFFFFFu) + 4 > kRamBytes) break;
        stk[i] = debug_cpu_ptr->read_word ? debug_cpu_ptr->read_word(address) : 0;
    }
}

// Age-ordered index into the read ring, or -1.
int c0_ring_index(int i)
{
    if (i < 0) return -1;
    if (c0_history_count_fwd < kC0Capacity) return (u64)i < c0_history_count_fwd ? i : -1;
    if (i >= kC0Capacity) return -1;
    // Index 0 is the oldest record. After 300 reads it maps to slot 44, and index 255 to slot 43,
    // which was written last.
    return (int)(((u64)i + c0_history_count_fwd) & (kC0Capacity - 1));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Filled by the GP0 engine

void gpu_debug_a0_begin(int x, int y, int w, int h)
{
    if (a0_history_count >= kA0Capacity) {
        // Closing the slot keeps the words of an unrecorded upload from being added to the last
        // record.
        a0_capture_slot = -1;
        return;
    }
    A0Record &r = a0_history[a0_history_count];
    r = A0Record{};
    r.x = (u16)x;
    r.y = (u16)y;
    r.w = (u16)w;
    r.h = (u16)h;
    r.func = g_debug_current_func_addr;
    r.frame = (u32)s_frame_count;
    // Without a guest CPU the register and stack fields stay zero.
    if (debug_cpu_ptr) {
        const u32 *g = debug_cpu_ptr->gpr;
        r.sp = g[kRegSp];
        r.ra = g[kRegRa];
        r.s1 = g[kRegS1];
        r.s2 = g[kRegS2];
        r.a0 = g[kRegA0];
        r.a1 = g[kRegA1];
        read_guest_stack(r.sp, r.stk);
    }
    a0_capture_slot = a0_history_count++;
}

void gpu_debug_a0_word(u32 word)
{
    if (a0_capture_slot < 0) return;
    A0Record &r = a0_history[a0_capture_slot];
    if (r.words < kFirstWords) r.fw[r.words] = word;
    r.words++;
}

void gpu_debug_c0_begin(int x, int y, int w, int h)
{
    const int slot = (int)(c0_history_count_fwd & (kC0Capacity - 1));
    C0Record &r = c0_history_fwd[slot];
    // The slot may hold an older read, whose words and count would otherwise mix with the new
    // ones.
    r = C0Record{};
    r.x = (u16)x;
    r.y = (u16)y;
    r.w = (u16)w;
    r.h = (u16)h;
    r.func = g_debug_current_func_addr;
    r.frame = (u32)s_frame_count;
    if (debug_cpu_ptr) {
        r.sp = debug_cpu_ptr->gpr[kRegSp];
        r.s1 = debug_cpu_ptr->gpr[kRegS1];
    }
    c0_history_count_fwd++;
    c0_capture_slot_fwd = slot;
}

void gpu_debug_c0_word(u32 word, int finished)
{
    if (c0_capture_slot_fwd < 0) return;
    C0Record &r = c0_history_fwd[c0_capture_slot_fwd];
    if (r.reads < kFirstWords) r.fw[r.reads] = word;
    r.reads++;
    // Closes the record after the last word, so later words cannot be added to it.
    if (finished) c0_capture_slot_fwd = -1;
}

void gpu_debug_shaded_quad(const s32 xs[4], const s32 ys[4], const u32 colours[4])
{
    // Keeps the first 32 quads after arming and drops the rest.
    if (!sq_cap_armed || sq_cap_count >= kQuadCaptureCapacity) return;
    GpuShadedQuadCapture &c = sq_cap_buf[sq_cap_count++];
    for (int i = 0; i < 4; i++) {
        c.x[i] = xs[i];
        c.y[i] = ys[i];
        // Only the 24 colour bits are kept; the top byte is discarded.
        c.color[i] = colours[i] & 0xFFFFFF;
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

int gpu_get_a0_count(void)
{
    return a0_history_count;
}

static const A0Record *a0_entry(int i)
{
    // Index 0 is the first upload recorded, and an index outside the list gives null.
    return i >= 0 && i < a0_history_count ? &a0_history[i] : nullptr;
}

int gpu_get_a0_history(int i, int *x, int *y, int *w, int *h, int *fw0, int *fw1, int *words)
{
    const A0Record *r = a0_entry(i);
    if (!r) return 0;
    *x = r->x;
    *y = r->y;
    *w = r->w;
    *h = r->h;
    *fw0 = (int)r->fw[0];
    *fw1 = (int)r->fw[1];
    *words = (int)r->words;
    return 1;
}

int gpu_get_a0_extra(int i, int *func, int *sp, int *ra, int *s1, u32 stk[10])
{
    const A0Record *r = a0_entry(i);
    if (!r) return 0;
    *func = (int)r->func;
    *sp = (int)r->sp;
    *ra = (int)r->ra;
    *s1 = (int)r->s1;
    // Copies all ten words, so stk must have room for 40 bytes.
    std::memcpy(stk, r->stk, sizeof r->stk);
    return 1;
}

int gpu_get_a0_src(int i, int *s2, int *a0, int *a1, int *frame)
{
    const A0Record *r = a0_entry(i);
    if (!r) return 0;
    *s2 = (int)r->s2;
    *a0 = (int)r->a0;
    *a1 = (int)r->a1;
    *frame = (int)r->frame;
    return 1;
}

u64 gpu_get_c0_total(void)
{
    return c0_history_count_fwd;
}

u64 gpu_get_c0_count(void)
{
    return c0_history_count_fwd < kC0Capacity ? c0_history_count_fwd : kC0Capacity;
}

int gpu_get_c0_history(int i, int *x, int *y, int *w, int *h, int *func, int *sp, int *s1,
                       int *fw0, int *fw1, int *reads)
{
    const int slot = c0_ring_index(i);
    // On a bad index the outputs are left unwritten, so callers must check the result.
    if (slot < 0) return 0;
    const C0Record &r = c0_history_fwd[slot];
    *x = r.x;
    *y = r.y;
    *w = r.w;
    *h = r.h;
    *func = (int)r.func;
    *sp = (int)r.sp;
    *s1 = (int)r.s1;
    *fw0 = (int)r.fw[0];
    *fw1 = (int)r.fw[1];
    *reads = (int)r.reads;
    return 1;
}

u32 gpu_get_c0_frame(int i)
{
    const int slot = c0_ring_index(i);
    // 0 is returned for a bad index too, so it does not prove that the read happened in frame 0.
    return slot < 0 ? 0 : c0_history_fwd[slot].frame;
}

// Arming again discards the quads captured before.
void gpu_arm_shaded_quad_capture(void)
{
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture **out)
{
    // Capture stops first, so the buffer no longer changes while the caller reads it. The returned
    // pointer refers to that static buffer, which the next arming reuses.
    sq_cap_armed = 0;
    *out = sq_cap_buf;
    return sq_cap_count;
}

void gpu_get_draw_area(GpuDrawAreaInfo *out)
{
    out->left = (s32)draw_area_left;
    out->top = (s32)draw_area_top;
    out->right = (s32)draw_area_right;
    out->bottom = (s32)draw_area_bottom;
    out->offset_x = draw_offset_x;
    out->offset_y = draw_offset_y;
}

u32 gpu_vram_peek(u32 x, u32 y)
{
    // Coordinates outside VRAM give 0 instead of wrapping as transfers do.
    if (x >= 1024 || y >= 512) return 0;
    return gr_vram_read((int)x, (int)y);
}

u16 *gpu_get_vram_ptr(void)
{
    return gpu_get_vram();
}

u32 gpu_get_vram_bytes(void)
{
    return 1024u * 512u * 2u;
}

int gpu_gp0_command_word_count(u32 opcode)
{
    return gp0_command_word_count((u8)opcode);
}

// No command ring is kept: freezing has no effect, and the total, capacity and dump queries answer
// 0.
void gpu_gp0_ring_set_frozen(int) {}
u64 gpu_gp0_ring_total(void) { return 0; }
u32 gpu_gp0_ring_capacity(void) { return 0; }
// The length of the longest fixed-size command in gp0_command_word_count.
u32 gpu_gp0_ring_max_words(void) { return 12; }
int gpu_gp0_ring_dump_frame(u32, void *, int) { return 0; }

void gpu_gp0_ring_frame_span(u32 *oldest, u32 *newest)
{
    // Either pointer may be null; the span is reported as empty zeros.
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
}

