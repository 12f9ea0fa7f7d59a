// The debug server's pad words. A preloaded route (file mode) owns port 1 from frame 0 on: every
// word it hands out is reported to the input-route observer, and the next frame's call reports
// what the pad actually received, so the observer can prove the replay exact. Routes are found by
// step index, never searched, so the per-frame path stays a few flag tests.
#include "debug/debug_input_route.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/frame_count.h"
#include "debug/debug_input_histogram.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_update_clock.h"
#include "input/sio.h"
#include "states/input_route_file.h"
#include "states/input_route_observer.h"
#include "states/input_route_session.h"

namespace {

// Pad words are active low: a set bit is a released button, so all ones means nothing is pressed.
constexpr u16 kNothingHeld = 0xFFFF;
constexpr u8 kCentre = 0x80;
// All eight bytes take part in the memcmp, the trailing zero included.
constexpr u8 kMagic1[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '1', 0};
constexpr u8 kMagic2[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '2', 0};
constexpr u8 kMagic3[8] = {'Q', 'F', 'R', 'N', 'T', 'I', '3', 0};

// One run of identical DualShock frames. `count` follows the same rule as in PsxDebugRouteStep, so
// count_frame_off can treat both tables alike.
struct DualShockStep {
    u32 count;
    u16 buttons;
    u8 axes[4];
    u8 mode_button;
    u8 reserved;
};

// The version-3 readers fill buffers of the session's size.
static_assert(PSX_DEBUG_ROUTE_STEPS == INPUT_ROUTE_STEP_BUFFER_STEPS);

// Shared by command routes and by digital and two-pad file routes. s_route.steps points here, so
// filling this table for a file also replaces whatever steps a command had stored.
PsxDebugRouteStep s_input_route[PSX_DEBUG_ROUTE_STEPS];
// Port 2's words of a two-pad route, parallel to s_input_route: entry i belongs to the same step
// and lasts as long as entry i there.
u16 s_input_route_p2[PSX_DEBUG_ROUTE_STEPS];
DualShockStep s_dualshock_route[PSX_DEBUG_ROUTE_STEPS];

// The play position for command routes and file routes alike. Positional order is steps, count,
// index, remaining, active, port, wait_load, start_frame, so the idle state is port 1 with no
// steps.
PsxDebugCommandRoute s_route = {s_input_route, 0, 0, 0, 0, 1, 0, 0};

// File mode.
int s_file_mode = 0;
// Frames handed out in file mode. It goes on counting after the route runs out of steps, because
// the observer's boundary is told this number each frame.
u32 s_consumed = 0;
// Set when a word is handed out and cleared once the next call has reported what the pad got, so
// the first call of a route reports no delivery.
int s_delivery_pending = 0;
int s_two_port_mode = 0;
int s_dualshock_route_mode = 0;
// The Analog button and sticks of the current frame, left here by dualshock_word for
// debug_server_apply_dualshock_input to put on the port.
u8 s_dualshock_mode_button = 0;
u8 s_dualshock_axes[4] = {kCentre, kCentre, kCentre, kCentre};
u16 s_route_port2 = kNothingHeld;
int s_turbo_enabled = 0;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of `p`
// matters.
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

bool env_is(const char *name, const char *value)
{
    const char *text = std::getenv(name);
    return text && std::strcmp(text, value) == 0;
}

// ---- Steps ----

u32 step_count_of(u32 index)
{
    // The table is chosen by s_dualshock_route_mode, so that flag must be set before anything asks
    // for a step's length, arm_file_route included.
    return s_dualshock_route_mode ? s_dualshock_route[index].count : s_input_route[index].count;
}

// One frame off the current step: a step of count 0 never advances.
void count_frame_off(void)
{
    // `remaining` is 0 here only for a step that holds for good. With counts 2 and 3, the first
    // call leaves 1, the second reaches 0 and loads index 1 with 3, and the fifth moves the index
    // to 2, equal to the count, and ends the route.
    if (s_route.remaining == 0) return;
    if (--s_route.remaining) return;
    if (++s_route.index < s_route.count)
        s_route.remaining = step_count_of(s_route.index);
    else
        s_route.active = 0;
}

// The index test matters as well as the flag: a route armed with no steps is active yet has
// nothing to read.
bool route_has_steps(void) { return s_route.active && s_route.index < s_route.count; }

// ---- File mode, once per frame ----

int single_pad_flag(void)
{
    // 1 when the port set-up matches what the route assumes. Without the port 2 switch, port 2
    // must be empty; with "dualshock-neutral" it must hold a connected, config-capable pad with no
    // button down, the Analog button up and all four stick bytes at 0x80. A multitap always gives
    // 0.
    if (sio_get_multitap()) return 0;
    if (env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral")) {
        u8 sticks[4];
        sio_get_pad_sticks(1, sticks);
        const bool centred = sticks[0] == kCentre && sticks[1] == kCentre && sticks[2] == kCentre && sticks[3] == kCentre;
        return sio_get_pad_connected(0) && sio_get_pad_connected(1) && sio_get_pad_config_capable(1) &&
               sio_get_pad_buttons_slot(1) == kNothingHeld && !sio_get_pad_mode_button(1) && centred;
    }
    return sio_get_pad_connected(0) && !sio_get_pad_connected(1);
}

void report_delivery(void)
{
    // The values are read back from the serial port's pad state, not from the route tables, so the
    // observer compares what was really installed with what it was told at input time.
    if (s_two_port_mode) {
        input_route_observer_port2_applied(static_cast<u16>(sio_get_pad_buttons_slot(1)), sio_get_pad_connected(1),
                                           sio_get_pad_analog(1));
        // Port 1's word of a two-pad route is delivered as any digital word.
        input_route_observer_applied(static_cast<u16>(sio_get_pad_buttons_slot(0)), sio_get_pad_connected(0),
                                     sio_get_pad_analog(0));
    } else if (s_dualshock_route_mode) {
        u8 sticks[4];
        sio_get_pad_sticks(0, sticks);
        input_route_observer_dualshock_applied(static_cast<u16>(sio_get_pad_buttons_slot(0)), sticks,
                                               single_pad_flag(), sio_get_pad_config_capable(0),
                                               sio_get_pad_analog(0));
    } else {
        input_route_observer_applied(static_cast<u16>(sio_get_pad_buttons_slot(0)), sio_get_pad_connected(0),
                                     sio_get_pad_analog(0));
    }
}

// Neutral values are set first and then overwritten by the current step, so a finished route goes
// on reporting a neutral pad instead of repeating its last step.
int dualshock_word(void)
{
    u16 word = kNothingHeld;
    s_dualshock_mode_button = 0;
    std::memset(s_dualshock_axes, kCentre, sizeof s_dualshock_axes);
    if (route_has_steps()) {
        const DualShockStep &step = s_dualshock_route[s_route.index];
        std::memcpy(s_dualshock_axes, step.axes, sizeof s_dualshock_axes);
        s_dualshock_mode_button = step.mode_button;
        word = step.buttons;
        count_frame_off();
    }
    // Source frames are numbered from 1: the first word goes out while s_consumed is 0 and is
    // reported as frame 1.
    input_route_observer_source_frame(s_consumed + 1);
    input_route_observer_dualshock_input(word, s_dualshock_axes, s_dualshock_mode_button);
    ++s_consumed;
    return word;
}

int digital_word(void)
{
    if (!route_has_steps()) {
        // Exhausted: the observer is told "no word" as the neutral word.
        input_route_observer_input(kNothingHeld);
        if (s_two_port_mode) input_route_observer_port2_input(kNothingHeld);
        s_route_port2 = kNothingHeld;
        ++s_consumed;
        return kNothingHeld;
    }
    // The words for both ports are read before count_frame_off, which may move s_route.index to
    // the next step and would pair this frame with the wrong word.
    const u16 word = s_input_route[s_route.index].buttons;
    input_route_observer_input(word);
    if (s_two_port_mode) {
        s_route_port2 = s_input_route_p2[s_route.index];
        input_route_observer_port2_input(s_route_port2);
    }
    ++s_consumed;
    count_frame_off();
    return word;
}

// One file-mode frame. The order matters: the previous frame's delivery is reported before the
// boundaries close that frame, and the boundaries run before a new word is announced, so each
// report lands in the frame it belongs to.
int file_mode_word(void)
{
    if (s_delivery_pending) {
        report_delivery();
        s_delivery_pending = 0;
    }
    if (debug_update_clock_enabled()) debug_update_clock_watchdog();
    debug_input_histogram_boundary(static_cast<s64>(s_frame_count));
    input_route_observer_boundary(s_consumed, s_frame_count);
    // At the terminal frame no new word is announced, counted or marked pending; the pad just
    // keeps the buttons it already holds.
    if (input_route_observer_terminal_frame()) return sio_get_pad_buttons_slot(0);
    s_delivery_pending = 1;
    if (s_dualshock_route_mode) return dualshock_word();
    // With the update clock on, the steps were handed to it at preload. The port gets a neutral
    // word here and the route position stays put, but the frame still counts as consumed.
    if (debug_update_clock_enabled()) {
        input_route_observer_input(kNothingHeld);
        ++s_consumed;
        return kNothingHeld;
    }
    return digital_word();
}

// A command route on this port (1 or 2) that is due this frame: its word, with the frame counted.
bool command_route_word(int port, int *word)
{
    // Both port functions ask every frame, but only the one matching s_route.port gets past this
    // test, so a step loses one frame per guest frame and not two. A route that is waiting for a
    // load or for its start frame loses none.
    if (s_route.port != port || !route_has_steps() || s_route.wait_load || s_frame_count < s_route.start_frame)
        return false;
    *word = s_input_route[s_route.index].buttons;
    count_frame_off();
    return true;
}

// ---- Preload ----

void reject(const char *why) { std::fprintf(stderr, "input route rejected: %s\n", why); }

// Drops port 1's word override, its frame count and its stick override. In file mode
// debug_server_get_input_override never reaches debug_pad_override_take, so a leftover override
// would not count down.
void clear_port1_overrides(void)
{
    PsxDebugPadOverrides &pad = *debug_pad_overrides_edit();
    pad.input_override = -1;
    pad.input_frames = 0;
    pad.axis_override = 0;
}

// Call this last, after the step tables and mode flags are set: the first `remaining` comes from
// step_count_of, which depends on the mode. The port, wait_load and start_frame fields are left
// alone because file mode does not consult them.
void arm_file_route(u32 step_count)
{
    clear_port1_overrides();
    s_route.count = step_count;
    s_route.index = 0;
    s_route.remaining = step_count ? step_count_of(0) : 0;
    s_route.active = 1;
    s_file_mode = 1;
    s_consumed = 0;
    s_delivery_pending = 0;
    s_route_port2 = kNothingHeld;
}

// Heap scratch space for a reader, too large for the stack. A failed allocation leaves `steps`
// null instead of throwing, so each user tests it before reading.
template <typename T> struct Buffer {
    std::unique_ptr<T[]> steps{new (std::nothrow) T[PSX_DEBUG_ROUTE_STEPS]};
};

// The file's read and close: the first fault wins, and the file is closed either way.
const char *finish(FILE *file, const char *why)
{
    // Closing can fail too, and that message is returned only when the read itself had no fault.
    // Null means both succeeded.
    const char *closed = input_route_close(file);
    return why ? why : closed;
}

// Header layout, little endian: magic at 0, version at 8, record size at 12, frame count at 16,
// and at 20 a word that must be zero. Null means accepted, and the file then stands at the first
// record.
const char *read_v1_v2_header(FILE *file, const u8 *magic, u32 version, u32 record_size, u32 *frame_count)
{
    u8 header[24];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return "short header";
    if (std::memcmp(header, magic, 8) != 0 || le32(header + 8) != version ||
        le32(header + 12) != record_size)
        return "header identity";
    *frame_count = le32(header + 16);
    if (*frame_count < 1 || *frame_count > INPUT_ROUTE_MAX_FRAMES || le32(header + 20) != 0)
        return version == 1 ? "frame count" : "frame count/reserved";
    return nullptr;
}

// Each stage runs only while no fault has been found. Bytes left over after the last record refuse
// the file, and `finish` closes it on every path.
const char *read_digital(FILE *file, bool v3, InputRouteDigitalStep *steps, u32 *step_count, u32 *frame_count)
{
    if (v3) return finish(file, input_route_session_read_v3_digital(file, steps, step_count, frame_count));
    const char *why = read_v1_v2_header(file, kMagic1, 1, 8, frame_count);
    if (!why) why = input_route_read_records_capacity(file, *frame_count, steps, step_count, INPUT_ROUTE_STEP_CAPACITY);
    if (!why) why = input_route_expect_end(file);
    return finish(file, why);
}

// The same stages as read_digital, with 12-byte records in place of 8-byte ones.
const char *read_dualshock(FILE *file, bool v3, InputRouteDualShockStep *steps, u32 *step_count, u32 *frame_count)
{
    if (v3) return finish(file, input_route_session_read_v3_dualshock(file, steps, step_count, frame_count));
    const char *why = read_v1_v2_header(file, kMagic2, 2, 12, frame_count);
    if (!why)
        why = input_dualshock_route_read_records_capacity(file, *frame_count, steps, step_count,
                                                          INPUT_ROUTE_STEP_CAPACITY);
    if (!why) why = input_route_expect_end(file);
    return finish(file, why);
}

// Takes over `file` and closes it through `finish`, even when the buffer could not be allocated.
// The route is armed only after the reader, the observer and the histogram have all accepted.
int preload_two_digital(FILE *file)
{
    Buffer<InputRouteTwoDigitalStep> buffer;
    u32 steps = 0, frames = 0;
    const char *why = buffer.steps ? input_route_session_read_v3_two_digital(file, buffer.steps.get(), &steps, &frames)
                                   : "out of memory";
    why = finish(file, why);
    if (!why && std::getenv("PSX_INPUT_UPDATE_CLOCK")) why = "two-pad routes do not admit input retiming";
    if (why) {
        reject(why);
        return 0;
    }
    // Splits each step into the two parallel tables. The frame count is stored once, on the port 1
    // side, and drives both ports.
    for (u32 i = 0; i < steps; ++i) {
        s_input_route[i] = {buffer.steps[i].frames, buffer.steps[i].port1};
        s_input_route_p2[i] = buffer.steps[i].port2;
    }
    if (!input_route_observer_two_digital_init(frames) || !debug_input_histogram_configure()) return 0;
    s_two_port_mode = 1;
    arm_file_route(steps);
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=QFRNTI3 ports=two-digital\n", frames,
                steps);
    std::fflush(stdout);
    return 1;
}

// Returns the first reason to refuse, or null. Conflicting switches are reported ahead of a read
// error. The caller passes a count of 0 when the read failed, so unread steps are never inspected.
const char *dualshock_refusal(const char *read_error, const InputRouteDualShockStep *steps, u32 count)
{
    if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital"))
        return "digital Octoshock ACK profile cannot qualify a Nymashock DualShock";
    if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"))
        return "2.8 plain-gamepad ACK profile cannot qualify a DualShock route";
    if (std::getenv("PSX_INPUT_UPDATE_CLOCK")) return "DualShock does not admit input retiming";
    if (read_error) return read_error;
    // A step that presses the Analog button is accepted only under one of these two mode models;
    // otherwise one such step refuses the whole route.
    const bool qualified =
        env_is("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2") || env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0");
    for (u32 i = 0; i < count && !qualified; ++i)
        if (steps[i].analog) return "physical Analog press is not qualified";
    return nullptr;
}

// Puts a port into a known start state: sticks centred, Analog button up, nothing held. With
// `present` 0 the same neutral values are written but the port is left disconnected.
void neutral_dualshock_port(int port, int present)
{
    sio_set_pad_connected(port, present);
    sio_set_pad_config_capable(port, present);
    sio_set_pad_analog(port, 0, kCentre, kCentre, kCentre, kCentre);
    sio_set_pad_mode_button(port, 0);
    sio_set_pad_state_slot(port, kNothingHeld);
}

// The pad ports and the step table are changed only after every check has passed, so a refused
// route leaves the controllers as they were.
int preload_dualshock(FILE *file, bool v3)
{
    Buffer<InputRouteDualShockStep> buffer;
    u32 steps = 0, frames = 0;
    const char *read_error =
        buffer.steps ? read_dualshock(file, v3, buffer.steps.get(), &steps, &frames) : finish(file, "out of memory");
    if (const char *why = dualshock_refusal(read_error, buffer.steps.get(), read_error ? 0 : steps)) {
        reject(why);
        return 0;
    }
    if (!input_route_observer_dualshock_init(frames) || !debug_input_histogram_configure()) return 0;
    for (u32 i = 0; i < steps; ++i) {
        const InputRouteDualShockStep &in = buffer.steps[i];
        s_dualshock_route[i] = {in.frames, in.buttons, {in.sticks[0], in.sticks[1], in.sticks[2], in.sticks[3]},
                                in.analog, 0};
    }
    // single_pad_flag answers 0 while a multitap is on, so it is switched off before the first
    // delivery can be reported.
    sio_set_multitap(0);
    neutral_dualshock_port(0, 1);
    neutral_dualshock_port(1, env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral") ? 1 : 0);
    // Must come before arm_file_route, which would otherwise take the first step's length from
    // s_input_route.
    s_dualshock_route_mode = 1;
    arm_file_route(steps);
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=QFRNTI2 "
                "physical_analog=neutral_only\n",
                frames, steps);
    std::fflush(stdout);
    return 1;
}

int preload_digital(FILE *file, bool v3)
{
    Buffer<InputRouteDigitalStep> buffer;
    u32 steps = 0, frames = 0;
    if (const char *why =
            buffer.steps ? read_digital(file, v3, buffer.steps.get(), &steps, &frames) : finish(file, "out of memory")) {
        reject(why);
        return 0;
    }
    for (u32 i = 0; i < steps; ++i) s_input_route[i] = {buffer.steps[i].frames, buffer.steps[i].buttons};
    const bool clock = std::getenv("PSX_INPUT_UPDATE_CLOCK") != nullptr;
    // The clock must have the steps before the next line asks it for a frame limit, which replaces
    // the file's own frame count for the observer.
    if (clock && !debug_update_clock_configure(buffer.steps.get(), steps)) return 0;
    if (!input_route_observer_init(clock ? debug_update_clock_frame_limit() : frames) ||
        !debug_input_histogram_configure())
        return 0;
    // The log is opened last, so a preload refused by the observer or the histogram does not open
    // one.
    if (clock && !debug_update_clock_open_log()) return 0;
    arm_file_route(steps);
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u\n", frames, steps);
    std::fflush(stdout);
    return 1;
}

// The first bytes of the file, with the file put back at its start.
bool peek(FILE *file, u8 *out, size_t length)
{
    // The rewind is attempted even after a short read. The result is true only if all bytes were
    // there and the seek worked.
    const bool whole = std::fread(out, 1, length, file) == length;
    return std::fseek(file, 0, SEEK_SET) == 0 && whole;
}

} // namespace

// The precedence inside one frame: a preloaded route, then a command route on the port, then the
// override word with its frame count.
int debug_server_get_input_override(void)
{
    if (s_file_mode) return file_mode_word();
    int word = -1;
    if (command_route_word(1, &word)) return word;
    return debug_pad_override_take(0);
}

// In file mode this only returns the word digital_word stored, so port 1's function must run first
// in each frame. Command routes number the ports 1 and 2, while the overrides number them 0 and 1.
int debug_server_get_input_override_port2(void)
{
    if (s_file_mode) return s_two_port_mode ? s_route_port2 : -1;
    int word = -1;
    if (command_route_word(2, &word)) return word;
    return debug_pad_override_take(1);
}

// Call it after debug_server_get_input_override in the same frame: the sticks and Analog button
// come from what dualshock_word left behind, and only the buttons are passed in.
int debug_server_apply_dualshock_input(u16 buttons)
{
    if (!s_dualshock_route_mode) return 0;
    const bool keep_bytes = env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte");
    // The route stores the sticks as the port holds them swapped in pairs.
    const u8 order[4] = {1, 0, 3, 2};
    u8 sticks[4];
    // With route axes 10, 20, 30, 40 the bytes go through input_route_axis_byte in the order 20,
    // 10, 40, 30.
    for (int i = 0; i < 4; ++i) sticks[i] = input_route_axis_byte(s_dualshock_axes[order[i]], keep_bytes);
    sio_set_pad_state_slot(0, buttons);
    sio_set_pad_sticks(0, sticks[0], sticks[1], sticks[2], sticks[3]);
    sio_set_pad_mode_button(0, s_dualshock_mode_button);
    return 1;
}

// Reads the stored word without advancing the route, so it may be asked more than once per frame.
int debug_server_route_port2(u16 *out)
{
    if (!s_two_port_mode) return 0;
    if (out) *out = s_route_port2;
    return 1;
}

int debug_server_get_host_pad(u16 *buttons, u8 axes[4], u8 *left_trigger, u8 *right_trigger)
{
    const PsxDebugPadOverrides &pad = *debug_pad_overrides();
    if (!pad.host_layer) return 0;
    if (buttons) *buttons = pad.host_buttons;
    if (axes) std::memcpy(axes, pad.host_axes, sizeof pad.host_axes);
    if (left_trigger) *left_trigger = pad.host_lt;
    if (right_trigger) *right_trigger = pad.host_rt;
    return 1;
}

int debug_server_get_trigger_override(s32 *left_trigger, s32 *right_trigger)
{
    const PsxDebugPadOverrides &pad = *debug_pad_overrides();
    if (!pad.trigger_override) return 0;
    if (left_trigger) *left_trigger = pad.trigger_lt;
    if (right_trigger) *right_trigger = pad.trigger_rt;
    return 1;
}

int debug_server_get_pad_connected_override(int port)
{
    if (port != 0 && port != 1) return -1;
    return debug_pad_overrides()->connected[port];
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled; }
void debug_server_set_turbo_enabled(int enabled) { s_turbo_enabled = enabled ? 1 : 0; }

// Chooses a reader from the first bytes and hands it the file, which that reader then closes. Only
// the early returns here close it themselves.
int debug_server_preload_input_route(const char *path)
{
    if (s_frame_count != 0 || s_file_mode || s_route.active || !path) return 0;
    FILE *file = input_route_open(path);
    if (!file) return 0;
    u8 head[16];
    // Eight bytes settle the magic; the sixteen needed for the record size are demanded only of a
    // version-3 file.
    if (!peek(file, head, 8)) {
        input_route_close(file);
        return 0;
    }
    if (std::memcmp(head, kMagic3, 8) == 0) {
        if (!peek(file, head, sizeof head)) {
            input_route_close(file);
            return 0;
        }
        // The two-pad case is decided by the session's port count, not by the file's header.
        // Otherwise the word at offset 12 decides: 12 goes to the DualShock reader, any other
        // value to the digital one.
        if (input_route_session_port_count() == 2) return preload_two_digital(file);
        return le32(head + 12) == 12 ? preload_dualshock(file, true) : preload_digital(file, true);
    }
    if (std::memcmp(head, kMagic2, 8) == 0) return preload_dualshock(file, false);
    // An unknown magic also ends up here and is refused by the version-1 header check as "header
    // identity".
    return preload_digital(file, false);
}

// Walks the steps from the start, subtracting whole ones. With counts 5 and 3, `delivered` 6
// leaves 1 frame into step 1, so index is 1 and remaining 2; `delivered` 8 uses up both steps and
// ends the route.
int debug_server_seek_input_route(u32 delivered)
{
    if (!s_route.active || s_two_port_mode) return 0;
    u32 rest = delivered;
    u32 index = 0;
    while (index < s_route.count && rest >= step_count_of(index)) rest -= step_count_of(index++);
    s_route.index = index;
    if (index < s_route.count) {
        s_route.remaining = step_count_of(index) - rest;
    } else {
        s_route.remaining = 0;
        s_route.active = 0;
    }
    s_consumed = delivered;
    // The next call must not report a delivery for a word handed out before the move.
    s_delivery_pending = 0;
    input_route_observer_resume(delivered);
    return 1;
}

u32 debug_server_input_route_consumed(void) { return s_consumed; }

// Hands out the live object, not a copy: changes take effect at the next pad call, and steps
// written through it land in s_input_route.
PsxDebugCommandRoute *debug_command_route_edit(void) { return &s_route; }

void debug_input_route_note_savestate_loaded(void)
{
    // File routes ignore loads here. For a command route the wait flag is cleared, so later loads
    // do not restart it.
    if (s_file_mode || !s_route.wait_load) return;
    s_route.wait_load = 0;
    s_route.index = 0;
    s_route.remaining = s_route.count ? s_input_route[0].count : 0;
    // Zero makes the route due at once, whatever frame number the loaded state brought with it.
    s_route.start_frame = 0;
}

void debug_input_route_reset(void)
{
    // The step tables keep their old contents; a count of 0 and a cleared active flag keep them
    // from being read.
    s_route = {s_input_route, 0, 0, 0, 0, 1, 0, 0};
    s_file_mode = s_delivery_pending = s_two_port_mode = s_dualshock_route_mode = 0;
    s_consumed = 0;
    s_dualshock_mode_button = 0;
    std::memset(s_dualshock_axes, kCentre, sizeof s_dualshock_axes);
    s_route_port2 = kNothingHeld;
    s_turbo_enabled = 0;
    debug_update_clock_reset();
    debug_input_histogram_reset();
}
