// Run control, frame-history queries and pad input injection. The guest never waits for a tool:
// the detail of a window of interest is read afterwards from the frame history, and holding the
// game still is the host's pause. Everything runs on the emulation thread, as do the frame
// recorder and the pad reads of the override state.
#include "debug/debug_run_commands.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"

namespace {

// Answers queries about recorded frames and lets a tool override the pads. A single-frame query
// checks the history window, copies the record and prints it in full; a list query checks its span
// once, then has an entry writer print each frame into a scratch buffer that is appended to one
// reply. The input handlers check the request before they ask for the override state to edit, so a
// refused request leaves it as it was. The run-control commands remain only to answer with an
// error that points to the alternatives.
constexpr size_t kFrameReplySize = 8'192;
// Room for 200 entries of 256 bytes, 51,200 in all, and 256 more for the opening and closing text.
// Raise it together with the entry size or the span limit.
constexpr size_t kRangeReplySize = 51'456;
constexpr size_t kRangeEntrySize = 256;
// The same sum for the series: 200 entries of 320 bytes make 64,000, with 256 to spare.
constexpr size_t kSeriesReplySize = 64'256;
constexpr size_t kSeriesEntrySize = 320;
// The largest difference between end and start. Both ends are included, so 199 allows 200 frames.
constexpr int kMaxSpan = 199;

void send_error(int id, const char *text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

// The count is one past the newest frame. With 1000 history entries and a count of 1500, frames
// 500 to 1499 pass; with a count of 0 none does.
bool frame_in_window(u64 frame)
{
    const u64 count = g_debug_rings.history_count;
    const u64 oldest = count > PSX_FRAME_HISTORY_ENTRIES ? count - PSX_FRAME_HISTORY_ENTRIES : 0;
    return frame >= oldest && frame < count;
}

// In the window and its slot still holding it.
bool frame_available(u64 frame, PsxFrameRecord *record)
{
    return frame_in_window(frame) && debug_frame_record_get(frame, record) == 1;
}

// Declared apart from its definition to carry the attribute, which has the compiler check each
// call's arguments against its format.
void append(char *buffer, size_t size, size_t *position, const char *format, ...) __attribute__((format(printf, 4, 5)));
// Adds formatted text at the position and moves it on, cutting the text when the buffer is full.
// vsnprintf returns the length it wanted, not what it wrote, so the step is capped: with size 10
// and position 7, a five-character text leaves two characters, a terminator and position 9. Later
// calls then add nothing, and the buffer stays terminated. A formatting failure leaves the
// position alone.
void append(char *buffer, size_t size, size_t *position, const char *format, ...)
{
    if (*position >= size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + *position, size - *position, format, args);
    va_end(args);
    if (n > 0) *position += static_cast<size_t>(n) < size - *position ? static_cast<size_t>(n) : size - *position - 1;
}

// "start" and "end" checked as the range queries require; false after answering the error.
bool request_span(int id, const char *request, int *start, int *end)
{
    *start = json_get_int(request, "start", INT_MIN);
    *end = json_get_int(request, "end", INT_MIN);
    // INT_MIN marks an absent key, so a given -1 gets the error about negative values instead.
    if (*start == INT_MIN || *end == INT_MIN) {
        send_error(id, "missing start/end");
        return false;
    }
    if (*start < 0 || *end < 0) {
        send_error(id, "start/end must not be negative");
        return false;
    }
    // Frames 0 to 199 pass and 0 to 200 do not. An end before the start gives a negative
    // difference and passes too; the caller's loop then runs zero times and the reply holds an
    // empty array.
    if (static_cast<long long>(*end) - *start > kMaxSpan) {
        send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

using EntryWriter = int (*)(char *entry, size_t size, int frame);

// A frame that is gone still gets an entry with its number, so the list has no gaps.
int range_entry(char *entry, size_t size, int frame)
{
    PsxFrameRecord r;
    if (!frame_available(static_cast<u64>(frame), &r)) return std::snprintf(entry, size, "{\"frame\":%d,\"available\":false}", frame);
    return std::snprintf(entry, size, "{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                         r.frame, r.verify, r.sr, r.i_stat, r.pad);
}

// An unavailable frame becomes null and keeps its place, so element i is always frame start + i.
int series_entry(char *entry, size_t size, int frame)
{
    PsxFrameRecord r;
    if (!frame_available(static_cast<u64>(frame), &r)) return std::snprintf(entry, size, "null");
    return std::snprintf(entry, size,
                         "{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}",
                         r.frame, r.verify, r.sr, r.i_stat, r.i_mask, r.pad, r.dispatch_count);
}

// Shared body of the two list queries, which differ in array key, buffer sizes and entry writer.
// request_span has already answered when it returns false, so this must not send a second reply.
// Both buffers belong to this function and are freed on each way out once allocated.
void send_frame_list(int id, const char *request, const char *key, size_t reply_size, size_t entry_size, EntryWriter write)
{
    int start = 0;
    int end = 0;
    if (!request_span(id, request, &start, &end)) return;
    char *reply = static_cast<char *>(std::malloc(reply_size));
    if (!reply) return send_error(id, "alloc failed");
    size_t position = 0;
    append(reply, reply_size, &position, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    char *entry = static_cast<char *>(std::malloc(entry_size));
    if (!entry) {
        std::free(reply);
        return send_error(id, "alloc failed");
    }
    for (int frame = start; frame <= end; ++frame) {
        write(entry, entry_size, frame);
        append(reply, reply_size, &position, "%s%s", frame == start ? "" : ",", entry);
    }
    append(reply, reply_size, &position, "]}");
    debug_server_send_line(reply);
    std::free(entry);
    std::free(reply);
}

// A negative value, which is also how an absent key arrives, becomes the centre, 128, and 300
// becomes 255. A trigger rests at 0 instead, hence the separate function below.
u8 stick_byte(int value) { return static_cast<u8>(value < 0 ? 128 : value > 255 ? 255 : value); }
s32 trigger_value(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// The four stick keys: whether any of them is given (0 or more), with each byte into axes.
bool request_sticks(const char *request, u8 axes[4])
{
    static const char *const kKeys[4] = {"lx", "ly", "rx", "ry"};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const int value = json_get_int(request, kKeys[i], -1);
        any = any || value >= 0;
        // Stored for absent keys too: a request with only lx at 200 gives 200, 128, 128, 128.
        axes[i] = stick_byte(value);
    }
    return any;
}

// The handlers read an absent key as -1, so leaving it out passes as automatic.
bool connected_valid(int connected) { return connected >= -1 && connected <= 1; }
bool pad_type_valid(int pad_type) { return pad_type >= -1 && pad_type <= 2; }

const char kConnectedError[] = "connected must be -1 (automatic), 0, or 1";
const char kPadTypeError[] = "pad_type must be -1 (automatic), 0, 1, or 2";

// Replaces the whole host layer: a key left out falls back to its default rather than keeping the
// earlier value. That is 0xFFFF for the buttons, 128 for a stick and 0 for a trigger. The result
// of the button read needs no check, since handle_set_input has already refused a malformed
// number.
void set_host_layer(const char *request)
{
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    u32 buttons = 0xFFFF;
    json_get_u32(request, "buttons", &buttons);
    pad.host_buttons = static_cast<u16>(buttons);
    request_sticks(request, pad.host_axes);
    pad.host_lt = static_cast<u8>(trigger_value(json_get_int(request, "lt", -1)));
    pad.host_rt = static_cast<u8>(trigger_value(json_get_int(request, "rt", -1)));
    pad.host_layer = 1;
}

} // namespace

extern "C" {

// This and the next three commands ignore the request and change no state.
void handle_pause(int id, const char *)
{
    send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                   "synthesizing a snapshot");
}

void handle_continue(int id, const char *) { send_error(id, "continue is removed (pause is removed; nothing to resume)"); }

void handle_step(int id, const char *)
{
    send_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously");
}

void handle_run_to_frame(int id, const char *)
{
    send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// Makes the same two checks as frame_available, but separately, so a tool can tell a frame outside
// the window from one whose record could not be had.
void handle_get_frame(int id, const char *request)
{
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return send_error(id, "missing frame");
    if (!frame_in_window(static_cast<u64>(frame))) return send_error(id, "frame not in buffer");
    PsxFrameRecord r;
    if (debug_frame_record_get(static_cast<u64>(frame), &r) != 1) return send_error(id, "frame record mismatch");
    char *reply = static_cast<char *>(std::malloc(kFrameReplySize));
    if (!reply) return send_error(id, "alloc failed");
    // Ends the name even if it fills its array, as the escaping below reads it as a string.
    // Doubling the size leaves room for a backslash before every character.
    r.last_function[sizeof r.last_function - 1] = '\0';
    char last_function[2 * sizeof r.last_function];
    json_escape_string(last_function, sizeof last_function, r.last_function);
    size_t position = 0;
    // The diff_count value comes from the record's reserved0 field, read as signed.
    append(reply, kFrameReplySize, &position,
           "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
           "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
           "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
           "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
           "\"last_func\":\"%s\",\"gpr\":[",
           id, r.frame, r.verify, static_cast<s32>(r.reserved0), r.sr, r.cause, r.epc, r.i_stat, r.i_mask, r.display_x,
           r.display_y, r.display_w, r.display_h, r.display_off, r.pad, r.sio_stat, r.sio_ctrl, r.dispatch_count,
           static_cast<unsigned long long>(r.total_dispatches), last_function);
    for (int i = 0; i < 32; ++i) append(reply, kFrameReplySize, &position, "%s\"0x%08X\"", i ? "," : "", r.gpr[i]);
    append(reply, kFrameReplySize, &position, "]}");
    debug_server_send_line(reply);
    std::free(reply);
}

void handle_frame_range(int id, const char *request)
{
    send_frame_list(id, request, "frames", kRangeReplySize, kRangeEntrySize, range_entry);
}

void handle_frame_timeseries(int id, const char *request)
{
    send_frame_list(id, request, "ts", kSeriesReplySize, kSeriesEntrySize, series_entry);
}

// Overrides the buttons together with a frame count, 2 unless given. Port 2 takes only connection,
// buttons and count; any other port number means the first pad, which also takes type and sticks.
// Trigger overrides set earlier by handle_set_input are left alone.
void handle_press(int id, const char *request)
{
    const int buttons = json_get_int(request, "buttons", -1);
    const int frames = json_get_int(request, "frames", 2);
    const int pad_type = json_get_int(request, "pad_type", -1);
    const int connected = json_get_int(request, "connected", -1);
    if (!connected_valid(connected)) return send_error(id, kConnectedError);
    if (buttons < 0) return send_error(id, "missing buttons");
    if (!pad_type_valid(pad_type)) return send_error(id, kPadTypeError);
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    if (json_get_int(request, "port", 1) == 2) {
        pad.connected[1] = connected;
        pad.input_override_p2 = buttons & 0xFFFF;
        pad.input_frames_p2 = frames;
    } else {
        pad.pad_type = pad_type;
        pad.connected[0] = connected;
        pad.input_override = buttons;
        pad.input_frames = frames;
        // Without a stick key this switches off an earlier stick override.
        pad.axis_override = request_sticks(request, pad.axis) ? 1 : 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Unlike handle_press it stores a frame count of 0, can override the triggers, and can write the
// host layer instead of a port.
void handle_set_input(int id, const char *request)
{
    const int pad_type = json_get_int(request, "pad_type", -1);
    const int connected = json_get_int(request, "connected", -1);
    if (!connected_valid(connected)) return send_error(id, kConnectedError);
    u32 buttons = 0;
    // Negative means malformed and zero means absent, two cases that need different errors.
    const int have_buttons = json_get_u32(request, "buttons", &buttons);
    if (have_buttons < 0) return debug_server_send_bad_number(id, "buttons");
    char layer[16];
    // Handled before the check for missing buttons, because they are optional here. Port, pad type
    // and connection are not applied on this path, though a connection value out of range has
    // already been refused.
    if (json_get_str(request, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        set_host_layer(request);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    }
    if (!have_buttons) return send_error(id, "missing buttons");
    if (!pad_type_valid(pad_type)) return send_error(id, kPadTypeError);
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    // Keeps the low 16 bits, so 0x1FFFF becomes 0xFFFF and the signed word is never negative.
    const s32 word = static_cast<s32>(buttons & 0xFFFFu);
    if (json_get_int(request, "port", 1) == 2) {
        pad.connected[1] = connected;
        pad.input_override_p2 = word;
        pad.input_frames_p2 = 0;
    } else {
        pad.pad_type = pad_type;
        pad.connected[0] = connected;
        pad.input_override = word;
        pad.input_frames = 0;
        pad.axis_override = request_sticks(request, pad.axis) ? 1 : 0;
        const int lt = json_get_int(request, "lt", -1);
        const int rt = json_get_int(request, "rt", -1);
        // One trigger is enough to override both: lt at 80 alone gives 80 and 0. With neither
        // given, an earlier trigger override ends.
        pad.trigger_override = lt >= 0 || rt >= 0 ? 1 : 0;
        pad.trigger_lt = trigger_value(lt);
        pad.trigger_rt = trigger_value(rt);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

} // extern "C"
