// Guest memory, registers, the per-frame RAM windows and VRAM peeks. Every handler runs on the
// emulation thread inside the command pump, so the guest state read here holds still while it is read.
#include "debug/debug_inspect_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/trace_reply.h"
#include "geometry/gte.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_debug.h"

namespace {

// Bounds both sides of a peek and so sizes the static pixel buffer: 128 by 128 pixels at four
// digits each is 65,536 characters of hex.
constexpr int kPeekSideMax = 128;
constexpr size_t kRegistersReplySize = 4'096;
constexpr size_t kGteReplySize = 2'048;
constexpr size_t kDiffSamplesSize = 512;
// Room for the JSON text around the hex digits of a read_ram reply.
constexpr size_t kReadReplyHeadroom = 256;
// MIPS coprocessor 0 register numbers for status, cause and exception PC, used as indexes into
// cpu->cop0.
constexpr u32 kCop0Sr = 12;
constexpr u32 kCop0Cause = 13;
constexpr u32 kCop0Epc = 14;
constexpr char kHexDigits[] = "0123456789abcdef";

// The text goes into the JSON string unescaped, so it must not contain quotes or backslashes.
void send_error(int id, const char *text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

using trace_reply::require_address;

int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Writes two lower-case digits and no terminator, and returns the place for the next one; callers
// end the string themselves. 0x3F gives "3f", and bits above the low byte are ignored.
char *put_hex_byte(char *at, u32 value)
{
    at[0] = kHexDigits[(value >> 4) & 0xF];
    at[1] = kHexDigits[value & 0xF];
    return at + 2;
}

// High byte first, so the pixel reads as a number: 0x7C1F gives "7c1f".
char *put_hex_pixel(char *at, u32 value)
{
    at = put_hex_byte(at, value >> 8);
    return put_hex_byte(at, value);
}

// The attribute lets the compiler check the arguments from the fifth on against the format, which
// is the fourth.
void appendf(char *buffer, size_t size, u64 *position, const char *format, ...) __attribute__((format(printf, 4, 5)));
void appendf(char *buffer, size_t size, u64 *position, const char *format, ...)
{
    // A full or overrun position must stop here: size - *position is unsigned and would wrap to a
    // huge length.
    if (*position >= size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + *position, size - *position, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote, so the advance is capped. With
    // size 512, position 500 and 20 wanted characters, position becomes 511, the terminator's
    // place; later calls then add nothing and the text stays terminated.
    if (n > 0) *position += static_cast<u64>(n) < size - *position ? static_cast<u64>(n) : size - *position - 1;
}

struct PeekRect {
    int x, y, w, h;
};

// Width and height are forced into 1 to 128 so the callers' buffers suffice. x and y pass through
// unchecked.
PeekRect request_peek_rect(const char *request)
{
    return {json_get_int(request, "x", 0), json_get_int(request, "y", 0),
            clamp_int(json_get_int(request, "w", 8), 1, kPeekSideMax), clamp_int(json_get_int(request, "h", 1), 1, kPeekSideMax)};
}

// The window of `record` that holds all of [address, address + length), in slot order.
const u8 *frame_window_bytes(const PsxFrameRecord &record, u32 address, u32 length)
{
    // The whole range has to fit in one window; two adjoining windows are not joined. A base of 0
    // marks an unused slot. With a window at 0x80010000, address 0x80010010 gives the byte at
    // offset 0x10.
    for (int slot = 0; slot < PSX_SNAPSHOT_SLOTS; ++slot) {
        const u32 base = record.snapshot_address[slot];
        if (base == 0 || address < base || address + length > base + PSX_SNAPSHOT_BYTES) continue;
        // Points into `record` itself, so the result is valid only as long as the caller's record
        // is.
        return record.snapshot[slot] + (address - base);
    }
    return nullptr;
}

} // namespace

extern "C" {

// The byte goes through the host store, so the code caches and write bookkeeping see it as a
// store made by host code.
void handle_write_ram(int id, const char *request)
{
    u32 address = 0;
    u32 value = 0;
    // The value is parsed like an address and then cut to its low byte, so 0x1FF stores 0xFF. When
    // either parse fails the handler returns without a reply of its own.
    if (!require_address(id, request, "addr", &address) || !require_address(id, request, "val", &value)) return;
    psx_host_write_byte(address, value & 0xFFu);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Every byte is a guest bus read, so any guest address answers (RAM and its mirrors, scratchpad,
// BIOS ROM, I/O ports); an I/O port read has the side effects of a guest read of it (device
// catch-up, FIFO pops).
void handle_read_ram(int id, const char *request)
{
    u32 address = 0;
    if (!require_address(id, request, "addr", &address)) return;
    int requested = json_get_int(request, "len", 1);
    if (requested <= 0) requested = 1;
    // Capped at the size of RAM, which bounds the allocation as well. The reply's "len" is this
    // capped value, so a client can tell that it got less than it asked for.
    const u32 length = static_cast<u32>(requested) > g_psx_ram_size ? g_psx_ram_size : static_cast<u32>(requested);
    const size_t size = 2 * static_cast<size_t>(length) + kReadReplyHeadroom;
    char *reply = static_cast<char *>(std::malloc(size));
    if (!reply) return send_error(id, "alloc failed");
    int n = std::snprintf(reply, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", id, address, length);
    char *at = reply + n;
    for (u32 i = 0; i < length; ++i) at = put_hex_byte(at, psx_read_byte(address + i));
    // Three bytes: the closing quote, the brace and the terminator that put_hex_byte does not
    // write.
    std::memcpy(at, "\"}", 3);
    debug_server_send_line(reply);
    std::free(reply);
}

void handle_get_registers(int id, const char *)
{
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) return send_error(id, "no cpu");
    char *reply = static_cast<char *>(std::malloc(kRegistersReplySize));
    if (!reply) return send_error(id, "alloc failed");
    // `position` runs through every append, including append_word_array, so each continues where
    // the last stopped and all share one bound.
    u64 position = 0;
    appendf(reply, kRegistersReplySize, &position, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id,
            static_cast<unsigned long long>(s_frame_count));
    append_word_array(reply, kRegistersReplySize, &position, cpu->gpr, 32);
    appendf(reply, kRegistersReplySize, &position,
            ",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
            "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            cpu->hi, cpu->lo, cpu->cop0[kCop0Sr], cpu->cop0[kCop0Cause], cpu->cop0[kCop0Epc], i_stat, i_mask, cpu->pc);
    debug_server_send_line(reply);
    std::free(reply);
}

void handle_gte_state(int id, const char *)
{
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) return send_error(id, "no cpu");
    char reply[kGteReplySize];
    u64 position = 0;
    appendf(reply, sizeof reply, &position, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
            static_cast<unsigned long long>(gte_get_exec_count()));
    append_word_array(reply, sizeof reply, &position, cpu->gte_ctrl, 32);
    appendf(reply, sizeof reply, &position, ",\"gte_data\":");
    append_word_array(reply, sizeof reply, &position, cpu->gte_data, 32);
    appendf(reply, sizeof reply, &position, "}");
    debug_server_send_line(reply);
}

void handle_set_snapshot(int id, const char *request)
{
    // A missing slot gives -1, which becomes a huge unsigned number, so one comparison rejects
    // both negative and too large slots.
    const u32 slot = static_cast<u32>(json_get_int(request, "slot", -1));
    if (slot >= PSX_SNAPSHOT_SLOTS) return send_error(id, "invalid slot (0-3)");
    u32 address = 0;
    if (!require_address(id, request, "addr", &address)) return;
    // Address 0 switches the slot off; frame_window_bytes likewise skips a slot whose base is 0.
    debug_snapshot_slot_set(static_cast<int>(slot), address != 0, address);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"addr\":\"0x%08X\"}", id, slot, address);
}

// The stored frame number is not compared: a slot that holds another frame is read as it is.
void handle_read_frame_ram(int id, const char *request)
{
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return send_error(id, "missing frame");
    if (!g_debug_rings.frame_history) return send_error(id, "ring buffer not allocated");
    u32 address = 0;
    if (!require_address(id, request, "addr", &address)) return;
    const u64 count = g_debug_rings.history_count;
    // The ring holds the last PSX_FRAME_HISTORY_ENTRIES frames. Ten frames past the first full
    // turn, the oldest readable frame is 10; before the ring has filled, it is 0.
    const u64 oldest = count > PSX_FRAME_HISTORY_ENTRIES ? count - PSX_FRAME_HISTORY_ENTRIES : 0;
    if (static_cast<u64>(frame) < oldest || static_cast<u64>(frame) >= count) return send_error(id, "frame not in buffer");
    // Capping the length at one window's size is what keeps the hex buffer below large enough, at
    // two digits per byte plus the terminator.
    const u32 length = static_cast<u32>(clamp_int(json_get_int(request, "len", 1), 1, PSX_SNAPSHOT_BYTES));
    // A local copy of the whole record; `bytes` points into it, so it has to live until the hex
    // has been written.
    PsxFrameRecord record;
    std::memcpy(&record, &g_debug_rings.frame_history[static_cast<u64>(frame) % PSX_FRAME_HISTORY_ENTRIES], sizeof record);
    const u8 *bytes = frame_window_bytes(record, address, length);
    if (!bytes) return send_error(id, "address not in any snapshot region for this frame");
    char hex[2 * PSX_SNAPSHOT_BYTES + 1];
    char *at = hex;
    for (u32 i = 0; i < length; ++i) at = put_hex_byte(at, bytes[i]);
    *at = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"%s\"}", id, frame,
                          address, length, hex);
}

void handle_vram_peek(int id, const char *request)
{
    const PeekRect r = request_peek_rect(request);
    // Four digits per pixel plus the terminator. Pixels go out row by row, left to right, with no
    // separator, so a client splits the text by "w".
    char *hex = static_cast<char *>(std::malloc(4 * static_cast<size_t>(r.w) * static_cast<size_t>(r.h) + 1));
    if (!hex) return send_error(id, "alloc failed");
    char *at = hex;
    for (int row = 0; row < r.h; ++row)
        for (int column = 0; column < r.w; ++column)
            at = put_hex_pixel(at, gpu_vram_peek(static_cast<u32>(r.x + column), static_cast<u32>(r.y + row)));
    *at = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, r.x, r.y, r.w,
                          r.h, hex);
    std::free(hex);
}

void handle_gl_fbo_peek(int id, const char *request)
{
    const PeekRect r = request_peek_rect(request);
    // Static to keep 32 KiB off the stack. The buffer is shared between calls, which holds because
    // handlers run one at a time on the emulation thread.
    static u16 pixels[kPeekSideMax * kPeekSideMax];
    if (!gl_renderer_fbo_peek(r.x, r.y, r.w, r.h, pixels)) return send_error(id, "GL pipeline inactive or rect out of range");
    const int count = r.w * r.h;
    char *hex = static_cast<char *>(std::malloc(4 * static_cast<size_t>(count) + 1));
    if (!hex) return send_error(id, "alloc failed");
    char *at = hex;
    for (int i = 0; i < count; ++i) at = put_hex_pixel(at, pixels[i]);
    *at = '\0';
    int gpu_dirty = 0;
    int upload_rects = 0;
    s32 upload_box[4] = {};
    s32 pack[5] = {};
    // The reply's "pending" list is the upload rectangle count followed by the four box values;
    // "pack" is passed on as the renderer gives it.
    gl_renderer_diag(&gpu_dirty, &upload_rects, upload_box, pack);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                          "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
                          id, r.x, r.y, r.w, r.h, gpu_dirty, upload_rects, upload_box[0], upload_box[1], upload_box[2],
                          upload_box[3], pack[0], pack[1], pack[2], pack[3], pack[4], hex);
    std::free(hex);
}

void handle_gl_vram_diff(int id, const char *)
{
    u32 mismatches = 0;
    s32 box[4] = {};
    s32 positions[8][2] = {};
    s16 values[8][2] = {};
    // A positive result is one more than the number of differing pixels sampled: 1 gives an empty
    // sample list and 4 gives three entries. Zero or less is answered as an inactive pipeline.
    const int result = gl_renderer_vram_diff(&mismatches, box, positions, values);
    if (result <= 0) return send_error(id, "GL pipeline inactive");
    int gpu_dirty = 0;
    gl_renderer_diag(&gpu_dirty, nullptr, nullptr, nullptr);
    char samples[kDiffSamplesSize];
    u64 position = 0;
    // The second bound keeps the index inside the eight-entry arrays whatever the result is. The
    // casts to u16 stop sign extension: a pixel stored as -1 prints as 0xFFFF, not 0xFFFFFFFF.
    for (int i = 0; i < result - 1 && i < 8; ++i)
        appendf(samples, sizeof samples, &position, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", positions[i][0],
                positions[i][1], static_cast<u16>(values[i][0]), static_cast<u16>(values[i][1]));
    // Needed when the loop never ran, since the buffer is uninitialised and is printed as a
    // string. appendf keeps position below the size, so the write stays in bounds.
    samples[position] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                          "\"samples_xy_fbo_cpu\":[%s]}",
                          id, mismatches, box[0], box[1], box[2], box[3], gpu_dirty, samples);
}

} // extern "C"
