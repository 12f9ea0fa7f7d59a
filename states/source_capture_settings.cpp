// The captures' settings, capture files and stops.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/profile_stop.h"
#include "disc/cdrom.h"
#include "states/source_capture_internal.h"

namespace source_capture {

namespace {

constexpr u64 kFrameLimitDefault = 20000;
constexpr u64 kFrameLimitMax = 1000000;
constexpr u64 kFrameLimitMaxWithCapacity = 4000000;

// Decimal digits in [text, end) without overflow past max; false for anything else.
bool parse_digits(const char *text, const char *end, u64 max, u64 *value)
{
    // An empty range isn't zero. This is what refuses a window such as "5," and an empty frame
    // limit.
    if (text == end)
        return false;
    u64 v = 0;
    for (const char *p = text; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const u64 digit = (u64)(*p - '0');
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// Keeps "absent" and "malformed" apart: set tells that the variable exists, parsed that both
// numbers were read. init_boundary stops the run on set without parsed. The ends mean something
// only when parsed is true, since low may already be filled when high fails.
Window read_window()
{
    Window w{};
    const char *text = std::getenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW");
    if (!text)
        return w;
    w.set = true;
    const char *comma = std::strchr(text, ',');
    const char *end = text + std::strlen(text);
    // Splits at the first comma. A second comma falls into the text of high and fails there as a
    // non-digit, so "1,2,3" isn't accepted.
    w.parsed = comma && parse_digits(text, comma, ~0ull, &w.low) && parse_digits(comma + 1, end, ~0ull, &w.high);
    return w;
}

// Whether the setting has been read is kept apart from its answer, so that "off" is remembered too
// and the environment isn't searched at each call.
u32 s_device_history_decided;
bool s_device_history_on;

} // namespace

u32 g_device_history_frame;

[[noreturn]] void fatal(const char *cause)
{
    psx_profile_stop(PSX_PROFILE_STOP_MODEL, "[source-capture] %s\n", cause);
}

bool setting_is_one(const char *name)
{
    const char *value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

// Keeps the pointer that getenv returned, not a copy, so this variable must not be changed in the
// environment once it has been read.
const char *capture_dir()
{
    static bool s_read = false;
    static const char *s_dir = nullptr;
    if (!s_read) {
        s_read = true;
        const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
        s_dir = dir && dir[0] ? dir : nullptr;
    }
    return s_dir;
}

FILE *create(const char *name)
{
    const char *dir = capture_dir();
    if (!dir)
        fatal("no capture directory (PSX_INPUT_ROUTE_CAPTURE_DIR)");
    char path[4096];
    const int length = std::snprintf(path, sizeof path, "%s/%s", dir, name);
    // snprintf returns the length without the terminating zero, so a result equal to the buffer
    // size already means a cut path.
    if (length < 0 || (size_t)length >= sizeof path)
        fatal("capture path too long");
    // O_EXCL keeps the captures of an earlier run from being overwritten, so each run needs a
    // directory without these names. O_CLOEXEC keeps the descriptor out of programs the process
    // may start.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE *file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        char cause[4200];
        std::snprintf(cause, sizeof cause, "cannot create capture file %s: %s", path, std::strerror(errno));
        fatal(cause);
    }
    return file;
}

void flush(FILE *file) { std::fflush(file); }

u32 frame_limit(const char *name)
{
    const char *text = std::getenv(name);
    // Only a missing variable gives the default; one that is set but empty goes on to the parser
    // and is fatal.
    if (!text)
        return (u32)kFrameLimitDefault;
    const u64 max = setting_is_one("PSX_SOURCE_OBSERVER_CAPACITY_V1") ? kFrameLimitMaxWithCapacity : kFrameLimitMax;
    u64 value = 0;
    if (!parse_digits(text, text + std::strlen(text), max, &value) || value == 0) {
        char cause[160];
        std::snprintf(cause, sizeof cause, "%s is not a frame limit from 1 to %llu", name, (unsigned long long)max);
        fatal(cause);
    }
    return (u32)value;
}

bool parse_frame(const char *text, const char *end, u32 limit, u32 *frame)
{
    u64 value = 0;
    // Zero is refused as well, since frames count from 1. The caller's frame is written only on
    // success.
    if (!parse_digits(text, end, limit, &value) || value == 0)
        return false;
    *frame = (u32)value;
    return true;
}

const Window &boundary_window()
{
    // The static is filled at the first call and shared by all users, so init_boundary and
    // inside_window judge by the same window.
    static const Window s_window = read_window();
    return s_window;
}

bool device_history_enabled()
{
    if (!s_device_history_decided) {
        s_device_history_decided = 1;
        s_device_history_on = setting_is_one("PSX_SOURCE_DEVICE_HISTORY_PROBE");
        // The CD history is read from the drive's trace ring, which records only when asked.
        if (s_device_history_on)
            cdrom_trace_ask(CDROM_TRACE_FOR_CAPTURE, 1);
    }
    return s_device_history_on;
}

} // namespace source_capture
