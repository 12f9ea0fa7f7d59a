// The input-route observer. Every operation runs on the emulation thread inside the host's VBlank
// handling; a discrepancy is never recovered from: the reason goes to standard error and the run
// ends with status 3 through the profile exit helper, so that the host's threads stop and its
// outputs are flushed as on any other scripted ending. Files already written stay; the absence of
// "complete.json" marks a failed capture.
#include "states/input_route_observer.h"

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/event_ring.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "disc/psx_sha256.h"
#include "exec/precise_slice.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "states/input_route_file.h"
#include "vulkan/gpu_vk_renderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// Stays zero while a capture runs. end_observation stores the final boundary number here when the
// ending is deferred, so a host that polls it can tell that the capture has finished without the
// process exiting.
u32 g_input_route_terminal_frame;
}

namespace {

constexpr u16 kNeutralWord = 0xFFFFu;
constexpr u8 kCentre = 0x80u;
// One controller sample: the button word low byte first, four stick bytes in stored order, then
// the Analog button. fill_sample and sample_neutral both depend on this layout, and the digests
// and audit rows are built from it.
constexpr u32 kSampleBytes = 7;
constexpr u32 kMaxWatched = 32;
constexpr u32 kMaxInterval = 10000;
constexpr u32 kMaxTail = 60000;
constexpr u32 kTailInterval = 60;
constexpr u32 kAuditFlushEvery = 60;
// Bytes 0 to 3 hold the boundary number, 4 to 11 the runtime frame, 12 to 14 small tags, 16 to 22
// the port 1 sample and 23 to 29 the port 2 sample. Bytes 15, 30 and 31 stay zero.
constexpr u32 kAuditRowBytes = 32;
constexpr u32 kCardBytes = 131072;
constexpr u32 kCardPiece = 4096;
constexpr u32 kPathLimit = 4096;
constexpr u32 kMaxPictureWidth = 640;
constexpr s32 kMaxPictureHeight = 512;
constexpr u32 kCdBursts = 128;
constexpr u8 kPort2NeutralDualShock = 2;

// The full audit's schema labels, fed with their terminating zero; the applied-input label is also
// the value of "full_applied_input_schema".
constexpr char kAppliedSchema[] = "QFRN_FULL_APPLIED_INPUT1";
constexpr char kTailSchema[] = "QFRN_TAIL_INPUT_AUDIT1";
// The lengths count the terminating zero: 24 characters plus one, and 22 plus one. Editing a label
// changes the audit digests that start with it, so a change of length stops the build here.
static_assert(sizeof kAppliedSchema == 25 && sizeof kTailSchema == 23, "schema label lengths are fixed");

using Sample = u8[kSampleBytes];

struct Digest {
    PsxSha256Context ctx;
};

// ---- Observer state (zero at start except the interval) ----

char s_output_dir[kPathLimit];
// Set once a directory has been accepted and left set after the capture ends, so
// input_route_observer_output can still create files when the log is already closed.
bool s_dir_set;
// Also serves as the on/off switch: observing() tests this pointer, so opening the log starts the
// observation and closing it turns the public entry points into no-ops.
FILE *s_log_file;
FILE *s_cpu_file;
FILE *s_video_file;
FILE *s_watch_file;
FILE *s_sio_trace_file;
FILE *s_full_audit_file;
// Samples that belong to the route; later ones are the neutral tail. input_route_observer_set_end
// may replace the value given at the start.
u32 s_total_inputs;
u32 s_tail_ticks;
u32 s_capture_every = 300;
u32 s_watch_u16[kMaxWatched];
u32 s_watch_count;
// Counts samples confirmed at the serial port, tail samples included. It is also the number the
// next boundary must carry, and port 2 deliveries do not advance it.
u32 s_delivered_inputs;
// True between handing in a port 1 sample and seeing it delivered. Digital and DualShock routes
// share it, which enforces strict alternation of input and applied calls.
bool s_pending;
u16 s_pending_word;
Sample s_pending_controller;
bool s_dualshock_mode;
bool s_port2_mode;
bool s_port2_pending;
u16 s_pending_port2;
// Recorded when the port 2 sample is handed in, because port 1's delivery may advance the count
// before port 2's is reported. With 100 route samples and 99 delivered, sample 100 is inside the
// route, yet within_input() would already say no once port 1 has been applied.
bool s_port2_pending_within;
Digest s_input_hash;
Digest s_delivered_hash;
// Covers the DualShock samples after axis conversion, that is, what the port should receive,
// whereas s_input_hash covers the bytes as stored in the route.
Digest s_expected_protocol_hash;
Digest s_port2_input_hash;
Digest s_port2_delivered_hash;
bool s_full_audit;
Digest s_full_applied_hash;
Digest s_full_tail_hash;
Digest s_full_boundary_hash;
// True from the announcement of a source frame until its delivery is audited. A second
// announcement or a boundary in between is a failure.
bool s_audit_source_open;
u32 s_audit_source_frame;
u32 s_audit_written;
u32 s_audit_original_count;
u32 s_audit_tail_count;
bool s_audit_start_seen;
// Runtime frame seen at boundary 0. Later audit boundaries must lie exactly their own number of
// frames after it.
u64 s_audit_start_runtime;
u64 s_audit_first_runtime;
u64 s_audit_last_runtime;
Sample s_audit_last_p1;
Sample s_audit_last_p2;
int s_last_protocol_mode;
bool s_first_non_neutral_seen;
bool s_resumed;
u32 s_resumed_inputs;
bool s_defer_terminal;
// Sequence number of the first serial byte event not yet written, so consecutive boundaries write
// adjoining, non-overlapping ranges.
u32 s_sio_trace_next;
bool s_port2_neutral_declared;
bool s_byte_axes;
// Points at the environment's own string, not a copy. It selects a label in controller_profile()
// and has no effect on how samples are checked.
const char *s_mode_model;

bool observing() { return s_log_file != nullptr; }

bool env_is(const char *name, const char *value)
{
    const char *set = std::getenv(name);
    return set && std::strcmp(set, value) == 0;
}

// Callers rely on this not returning: the code after a failed check carries on as if the check had
// held. Standard output is flushed first so that lines already printed are kept.
[[noreturn]] void fail(const char *reason)
{
    std::fflush(stdout);
    psx_profile_stop(3, "input route observation failed: %s\n", reason);
}

// ---- Digests ----

void digest_start(Digest *d) { psx_sha256_init(&d->ctx); }
void digest_add(Digest *d, const void *bytes, u64 length) { psx_sha256_update(&d->ctx, bytes, length); }

// The running digest finished on a copy, as 64 lower-case hex characters; the digest goes on.
void digest_hex(const Digest &d, char out[65])
{
    PsxSha256Context copy = d.ctx;
    u8 bytes[32];
    psx_sha256_final(&copy, bytes);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    out[64] = '\0';
}

// Feeds the low byte first whatever the host's byte order, so 0xFFFE enters the digest as FE FF.
void digest_word(Digest *d, u16 word)
{
    const u8 bytes[2] = {(u8)word, (u8)(word >> 8)};
    digest_add(d, bytes, sizeof bytes);
}

void put_le32(u8 *out, u32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = (u8)(value >> (8 * i));
}

void put_le64(u8 *out, u64 value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = (u8)(value >> (8 * i));
}

u8 port2_kind() { return s_port2_neutral_declared ? kPort2NeutralDualShock : 0; }

// Starts a digest with its label and an 8-byte header: 2 as a little-endian word, the port 2 kind,
// three zero bytes. The kind comes from s_port2_neutral_declared, so that flag must be set before
// this runs.
void start_audit_digest(Digest *d, const char *label, u32 label_bytes)
{
    digest_start(d);
    digest_add(d, label, label_bytes);
    u8 header[8] = {};
    put_le32(header, 2);
    header[4] = port2_kind();
    digest_add(d, header, sizeof header);
}

// ---- Output files ----

FILE *open_output(const char *name)
{
    char path[kPathLimit];
    const int length = std::snprintf(path, sizeof path, "%s/%s", s_output_dir, name);
    // A result equal to the limit is already truncated, since snprintf does not count the
    // terminating zero; opening a shortened path would create the wrong file.
    if (length < 0 || (u32)length >= kPathLimit)
        fail("output path too long");
    // O_EXCL makes an existing name an error, so no earlier capture is overwritten, and a second
    // capture needs a directory without these files. O_NOFOLLOW also refuses a symbolic link as
    // the last path component.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    FILE *file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file) {
        // The message is printed before the descriptor is closed because close() may change errno.
        std::fprintf(stderr, "output %s: %s\n", path, std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        fail("cannot create new output");
    }
    return file;
}

// The stream's error flag is sticky, so one check after a group of prints also catches a failure
// in an earlier one.
void check_write(FILE *file, const char *reason)
{
    if (std::ferror(file))
        fail(reason);
}

void flush_or_fail(FILE *file, const char *reason)
{
    if (std::fflush(file) != 0 || std::ferror(file))
        fail(reason);
}

void close_or_fail(FILE **file, const char *reason)
{
    // Optional outputs that were not requested are null and pass through here, which lets
    // end_observation close them without testing each one.
    if (!*file)
        return;
    FILE *closing = *file;
    *file = nullptr;
    // The error flag has to be read before fclose, after which the stream no longer exists. It
    // catches a write that failed earlier even when the close itself succeeds.
    const bool had_error = std::ferror(closing) != 0;
    if (std::fclose(closing) != 0 || had_error)
        fail(reason);
}

// ---- Settings of a start ----

// A whole decimal number within [0, max]; anything else (sign, space, empty, too large) is refused.
bool parse_decimal(const char *text, u32 max, u32 *out)
{
    if (!text || !text[0])
        return false;
    u64 value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (u64)(*p - '0');
        // Testing after each digit keeps value at or below max before the next multiplication, so
        // the u64 cannot overflow however long the text is. With max 10000, "10001" reaches 1000
        // and is then refused at 10001. Leading zeros are accepted.
        if (value > max)
            return false;
    }
    *out = (u32)value;
    return true;
}

// One watched offset: C integer text that starts with a digit, taken whole.
bool parse_offset(const char *item, u64 *out)
{
    // strtoull would skip leading spaces and accept a sign, turning "-2" into a huge number;
    // requiring a digit first rules both out.
    if (item[0] < '0' || item[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 follows C notation: "0x10" and "16" are both sixteen, while "010" is eight.
    const unsigned long long value = std::strtoull(item, &end, 0);
    if (errno != 0 || !end || *end != '\0')
        return false;
    *out = value;
    return true;
}

bool already_watched(u32 offset)
{
    for (u32 i = 0; i < s_watch_count; ++i)
        if (s_watch_u16[i] == offset)
            return true;
    return false;
}

// Replaces the watch list from comma-separated text. An absent list is valid and watches nothing.
// A refused list may leave the first items stored, and refuse_start clears the count afterwards.
bool parse_watch_list(const char *list)
{
    s_watch_count = 0;
    if (!list)
        return true;
    const u64 ram_bytes = memory_get_ram_bytes();
    const char *item = list;
    for (;;) {
        const char *comma = std::strchr(item, ',');
        const std::size_t length = comma ? (std::size_t)(comma - item) : std::strlen(item);
        char text[32];
        u64 offset = 0;
        // A zero length comes from a leading, doubled or trailing comma. Items may have up to 31
        // characters, leaving room for the terminator, and a 33rd item is refused before it could
        // overrun the table.
        if (length == 0 || length >= sizeof text || s_watch_count == kMaxWatched)
            return false;
        std::memcpy(text, item, length);
        text[length] = '\0';
        // Offsets must be even and leave room for two bytes: with 2 MiB of RAM the last one
        // accepted is 0x1FFFFE. The size test comes before the subtraction, which would wrap for a
        // size below 2. The cast to u32 is reached after the range test.
        if (!parse_offset(text, &offset) || (offset & 1) || ram_bytes < 2 || offset > ram_bytes - 2 ||
            already_watched((u32)offset))
            return false;
        s_watch_u16[s_watch_count++] = (u32)offset;
        if (!comma)
            return true;
        item = comma + 1;
    }
}

// Upper-case digits are refused because the value is later compared by strcmp with digest_hex
// output, which is lower case.
bool card_identity_valid(const char *hex)
{
    if (std::strlen(hex) != 64)
        return false;
    for (const char *p = hex; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

// Hashes the card's buffer in 32 pieces of 4096 bytes. The piece buffer is static, so this must
// not run on two threads at once; a short read ends the run.
void card_digest_hex(int slot, char out[65])
{
    Digest d;
    digest_start(&d);
    static u8 s_piece[kCardPiece];
    for (u32 offset = 0; offset < kCardBytes; offset += kCardPiece) {
        if (memcard_debug_read_buffer(slot, offset, kCardPiece, s_piece) != kCardPiece)
            fail("short initial card buffer read");
        digest_add(&d, s_piece, kCardPiece);
    }
    digest_hex(d, out);
}

// The memory cards the route starts from, checked against the given identities and recorded.
void observe_initial_cards()
{
    const char *given[2] = {std::getenv("PSX_INPUT_ROUTE_CARD1_SHA256"), std::getenv("PSX_INPUT_ROUTE_CARD2_SHA256")};
    // A digital route with no identities given skips the check and writes no card file. A
    // DualShock route is checked even then, so an inserted card without a declared identity ends
    // the run.
    if (!given[0] && !given[1] && !s_dualshock_mode)
        return;
    bool present[2] = {};
    char digest[2][65] = {};
    for (int slot = 0; slot < 2; ++slot) {
        if (given[slot] && !card_identity_valid(given[slot]))
            fail("invalid initial card identity");
        present[slot] = memcard_is_present(slot) != 0;
        // Presence must agree both ways: a declared card that is missing is refused just like an
        // undeclared card that is present.
        if (present[slot] != (given[slot] != nullptr))
            fail("initial card presence differs");
        if (!present[slot])
            continue;
        card_digest_hex(slot, digest[slot]);
        if (std::strcmp(digest[slot], given[slot]) != 0)
            fail("loaded initial card bytes differ");
    }
    FILE *file = open_output("initial-cards.json");
    std::fprintf(file, "{\"card1_present\":%s,\"card2_present\":%s,\"card1_sha256\":", present[0] ? "true" : "false",
                 present[1] ? "true" : "false");
    if (present[0])
        std::fprintf(file, "\"%s\"", digest[0]);
    else
        std::fputs("null", file);
    if (present[1])
        std::fprintf(file, ",\"card2_sha256\":\"%s\"", digest[1]);
    // The byte total is 0, 131072 or 262144, according to how many cards were hashed.
    std::fprintf(file, ",\"bytes\":%u}\n", kCardBytes * ((u32)present[0] + (u32)present[1]));
    close_or_fail(&file, "initial card observation write");
}

// Clears what depends on progress through the route. The expected-protocol and full-audit digests
// are not touched here, because start() has already begun them and the audit pair already contains
// its labels.
void reset_observation()
{
    s_delivered_inputs = 0;
    s_pending = s_port2_pending = false;
    s_pending_word = s_pending_port2 = 0;
    std::memset(s_pending_controller, 0, sizeof s_pending_controller);
    digest_start(&s_input_hash);
    digest_start(&s_delivered_hash);
    digest_start(&s_port2_input_hash);
    digest_start(&s_port2_delivered_hash);
    s_audit_source_open = false;
    s_audit_source_frame = s_audit_written = s_audit_original_count = s_audit_tail_count = 0;
    s_audit_start_seen = false;
    s_audit_start_runtime = s_audit_first_runtime = s_audit_last_runtime = 0;
    std::memset(s_audit_last_p1, 0, sizeof s_audit_last_p1);
    std::memset(s_audit_last_p2, 0, sizeof s_audit_last_p2);
    s_last_protocol_mode = 0;
    s_first_non_neutral_seen = false;
    s_resumed = false;
    s_resumed_inputs = 0;
    g_input_route_terminal_frame = 0;
    const SioTraceEntry *ring = nullptr;
    // Begins after the newest event already in the ring, so serial traffic from before the
    // observation does not appear in the trace.
    s_sio_trace_next = sio_get_trace(&ring, nullptr) + 1;
}

// Opening the log is what makes observing() true. The other files are optional, and their null
// pointers later tell the boundary code and end_observation to skip them.
void open_outputs()
{
    s_log_file = open_output("checkpoints.jsonl");
    if (env_is("PSX_INPUT_ROUTE_CPU_STATE", "1"))
        s_cpu_file = open_output("cpu-state.jsonl");
    if (env_is("PSX_INPUT_ROUTE_VIDEO_STATE", "1"))
        s_video_file = open_output("video-state.jsonl");
    if (s_watch_count > 0)
        s_watch_file = open_output("ram-u16.jsonl");
    if (env_is("PSX_INPUT_ROUTE_TRACE", "1"))
        s_sio_trace_file = open_output("sio-bytes.jsonl");
    if (s_full_audit)
        s_full_audit_file = open_output("applied-input-boundaries.bin");
}

enum class StartMode { digital, dualshock, two_digital };

// A start that refuses its settings leaves the observer idle again.
int refuse_start()
{
    // The mode flags must be cleared, otherwise a corrected DualShock or two-pad start would be
    // turned away by the checks at the top of start().
    s_dualshock_mode = s_port2_mode = s_full_audit = false;
    s_dir_set = false;
    s_watch_count = 0;
    return 0;
}

// Returns 0 for a refused start and 1 otherwise. The 1 also covers an unset capture directory,
// where nothing is observed. Problems with the directory path, the cards or the creation of a file
// end the run instead of returning.
int start(u32 input_frames, StartMode mode)
{
    if (observing() || input_frames == 0)
        return 0;
    if (mode == StartMode::dualshock && s_dualshock_mode)
        return 0;
    if (mode == StartMode::two_digital && (s_port2_mode || s_dualshock_mode))
        return 0;
    const char *dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
    if (!dir)
        return 1;
    if (!dir[0])
        return 0;
    if (std::strlen(dir) >= kPathLimit)
        fail("output path too long");
    std::strcpy(s_output_dir, dir);
    s_dir_set = true;
    s_total_inputs = input_frames;
    // The port 2 declaration is read before the audit digests begin, because their header includes
    // port2_kind().
    s_port2_neutral_declared = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
    s_byte_axes = env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte");
    s_mode_model = std::getenv("PSX_INPUT_ROUTE_MODE_MODEL");
    s_port2_mode = mode == StartMode::two_digital;
    if (mode == StartMode::dualshock) {
        s_dualshock_mode = true;
        digest_start(&s_expected_protocol_hash);
        // The full audit exists for DualShock starts alone, so the audit code can assume
        // seven-byte controller samples.
        s_full_audit = env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1");
        if (s_full_audit) {
            start_audit_digest(&s_full_applied_hash, kAppliedSchema, sizeof kAppliedSchema);
            start_audit_digest(&s_full_tail_hash, kTailSchema, sizeof kTailSchema);
            digest_start(&s_full_boundary_hash);
        }
    }
    // Needs s_dualshock_mode already set, since that flag decides whether a route without card
    // identities is still checked.
    observe_initial_cards();
    if (!parse_watch_list(std::getenv("PSX_INPUT_ROUTE_WATCH_U16")))
        return refuse_start();
    const char *every = std::getenv("PSX_INPUT_ROUTE_CAPTURE_EVERY");
    s_capture_every = 300;
    // Zero passes the decimal parser but is refused here, because checkpoint_due divides by the
    // interval.
    if (every && (!parse_decimal(every, kMaxInterval, &s_capture_every) || s_capture_every == 0))
        return refuse_start();
    const char *tail = std::getenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL");
    s_tail_ticks = 0;
    if (tail && !parse_decimal(tail, kMaxTail, &s_tail_ticks))
        return refuse_start();
    const char *terminal = std::getenv("PSX_SOURCE_TERMINAL_RETURN");
    // The variable must be unset or exactly "1"; other text refuses the start instead of being
    // read as off.
    if (terminal && std::strcmp(terminal, "1") != 0)
        return refuse_start();
    s_defer_terminal = terminal != nullptr;
    reset_observation();
    open_outputs();
    cdrom_trace_ask(CDROM_TRACE_FOR_CAPTURE, 1);
    return 1;
}

// ---- Samples ----

bool within_input() { return s_delivered_inputs < s_total_inputs; }

// Builds the seven-byte form that is hashed and compared. Sticks are expected in stored order, so
// values read from a port go through port_sample first.
void fill_sample(Sample out, u16 word, const u8 sticks[4], u8 analog_button)
{
    out[0] = (u8)word;
    out[1] = (u8)(word >> 8);
    std::memcpy(out + 2, sticks, 4);
    out[6] = analog_button;
}

bool sample_neutral(const Sample sample)
{
    return sample[0] == 0xFF && sample[1] == 0xFF && sample[2] == kCentre && sample[3] == kCentre &&
           sample[4] == kCentre && sample[5] == kCentre && sample[6] == 0;
}

// A port's state as a stored sample: its buttons, its stick bytes swapped back into stored order
// and its Analog button.
void port_sample(int port, u16 buttons, const u8 port_sticks[4], Sample out)
{
    u8 stored[4];
    for (int i = 0; i < 4; ++i)
        stored[i] = port_sticks[i ^ 1];
    fill_sample(out, buttons, stored, (u8)(sio_get_pad_mode_button(port) ? 1 : 0));
}

// Checks that port 2 holds a connected, configurable pad with nothing pressed and centred sticks,
// and that the multitap is off. It runs at each DualShock delivery when the neutral pad is
// declared, so a change in the middle of a route ends the run.
void check_neutral_port2()
{
    u8 sticks[4];
    sio_get_pad_sticks(1, sticks);
    const bool centred = sticks[0] == kCentre && sticks[1] == kCentre && sticks[2] == kCentre && sticks[3] == kCentre;
    if (sio_get_multitap() || !sio_get_pad_connected(0) || !sio_get_pad_connected(1) || !sio_get_pad_config_capable(1) ||
        sio_get_pad_buttons_slot(1) != kNeutralWord || sio_get_pad_mode_button(1) || !centred)
        fail("declared neutral port 2 delivery differs");
}

void audit_delivery(const Sample delivered, bool within)
{
    // Called before the delivered count advances, so the frame being applied is the count plus
    // one. The matching source frame must have been announced beforehand.
    if (!s_audit_source_open || s_audit_source_frame != s_delivered_inputs + 1)
        fail("full audit input has no exact source frame");
    // The digest entry is the frame number, a 1 and the port 1 sample, 12 bytes together. A
    // declared port 2 adds a 2 and its sample, for 20 bytes.
    u8 entry[4 + 1 + kSampleBytes + 1 + kSampleBytes];
    u32 length = 0;
    put_le32(entry, s_audit_source_frame);
    length = 4;
    entry[length++] = 1;
    std::memcpy(entry + length, delivered, kSampleBytes);
    length += kSampleBytes;
    // Kept for write_audit_row, which runs at the boundary after this delivery and records the
    // same bytes.
    std::memcpy(s_audit_last_p1, delivered, kSampleBytes);
    if (s_port2_neutral_declared) {
        u8 sticks[4];
        sio_get_pad_sticks(1, sticks);
        port_sample(1, (u16)sio_get_pad_buttons_slot(1), sticks, s_audit_last_p2);
        entry[length++] = 2;
        std::memcpy(entry + length, s_audit_last_p2, kSampleBytes);
        length += kSampleBytes;
    }
    digest_add(within ? &s_full_applied_hash : &s_full_tail_hash, entry, length);
    if (within)
        ++s_audit_original_count;
    else
        ++s_audit_tail_count;
    s_audit_source_open = false;
}

// ---- Boundary lines ----

void write_audit_row(u32 n, u64 runtime_frame)
{
    if (s_audit_source_open)
        fail("full audit requested frame was never applied");
    // Boundary 0 writes no row. It fixes the runtime frame that the later rows are measured from,
    // and it must come once, before the first row.
    if (n == 0) {
        if (s_audit_written > 0 || s_audit_start_seen)
            fail("full audit boundary rewound or duplicated");
        s_audit_start_seen = true;
        s_audit_start_runtime = runtime_frame;
        return;
    }
    // The number must follow the last row and also equal the deliveries audited so far, route and
    // tail together, so a boundary without its delivery cannot produce a row.
    if (n != s_audit_written + 1 || n != s_audit_original_count + s_audit_tail_count)
        fail("full audit missing/duplicate/out-of-order boundary");
    // If boundary 0 fell on runtime frame 10, boundary 3 must fall on frame 13; a skipped or
    // repeated frame breaks the sum.
    if (!s_audit_start_seen || runtime_frame != s_audit_start_runtime + n)
        fail("full audit application is early or late from the boot boundary");
    if (s_audit_written > 0 && runtime_frame != s_audit_last_runtime + 1)
        fail("full audit runtime boundary shifted");
    u8 row[kAuditRowBytes] = {};
    put_le32(row, n);
    put_le64(row + 4, runtime_frame);
    row[12] = 1;
    row[13] = 2;
    row[14] = port2_kind();
    std::memcpy(row + 16, s_audit_last_p1, kSampleBytes);
    if (s_port2_neutral_declared)
        std::memcpy(row + 23, s_audit_last_p2, kSampleBytes);
    if (std::fwrite(row, 1, sizeof row, s_full_audit_file) != sizeof row)
        fail("full audit row write");
    // The same bytes go to the file and to the digest, so the digest in the JSON can be recomputed
    // from the binary file.
    digest_add(&s_full_boundary_hash, row, sizeof row);
    if (s_audit_written == 0)
        s_audit_first_runtime = runtime_frame;
    s_audit_last_runtime = runtime_frame;
    ++s_audit_written;
    // Rows are flushed in groups of 60, and also at the end of the input and of the tail, so those
    // two points reach the file even when they are not multiples of 60.
    if (n % kAuditFlushEvery == 0 || n == s_total_inputs || n == s_total_inputs + s_tail_ticks)
        flush_or_fail(s_full_audit_file, "full audit row flush");
}

// Writes one line per boundary and flushes it at once, so a run that stops later still leaves the
// lines up to its last boundary. The CPU, watch and serial trace lines follow the same rule.
void write_video_line(u32 n, u64 runtime_frame)
{
    GpuObserverVideoState video = {};
    gpu_observer_video_state(&video);
    s64 field[3] = {};
    interrupts_observer_field_state(field);
    std::fprintf(s_video_file,
                 "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"cycle\":%llu,"
                 "\"display_mode\":%u,\"vertical_start\":%u,\"vertical_end\":%u,\"gpu_field\":%u,\"lcf\":%u,"
                 "\"cycles_since_vblank\":%lld,\"next_period\":%lld,\"profile_field\":%lld}\n",
                 n, (unsigned long long)runtime_frame, (unsigned long long)psx_get_cycle_count(), video.mode_bits,
                 video.v_display_y1, video.v_display_y2, video.interlace_field, video.lcf, (long long)field[0],
                 (long long)field[1], (long long)field[2]);
    flush_or_fail(s_video_file, "video state write");
}

void write_cpu_line(u32 n, u64 runtime_frame)
{
    const CPUState *cpu = debug_cpu_ptr;
    // A missing CPU state ends the run here, whereas write_watch_line writes zeros for the two
    // registers in that case.
    if (!cpu)
        fail("CPU state unavailable");
    std::fprintf(s_cpu_file,
                 "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"pc\":%u,\"ra\":%u,"
                 "\"sr\":%u,\"cause\":%u,\"epc\":%u,\"i_stat\":%u,\"i_mask\":%u,\"timers\":[",
                 n, (unsigned long long)runtime_frame, cpu->pc, cpu->gpr[31], cpu->cop0[PSX_COP0_SR],
                 cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], i_stat, i_mask);
    u32 counts[3], modes[3], targets[3], phases[3], remainders[3];
    timers_get_snapshot(counts, modes, targets, phases, remainders);
    for (int channel = 0; channel < 3; ++channel)
        std::fprintf(s_cpu_file,
                     "%s{\"channel\":%d,\"counter\":%u,\"mode\":%u,\"target\":%u,\"irq_line\":%u,\"fraction\":%u}",
                     channel ? "," : "", channel, counts[channel], modes[channel], targets[channel], phases[channel],
                     remainders[channel]);
    std::fputs("]}\n", s_cpu_file);
    flush_or_fail(s_cpu_file, "CPU state write");
}

// The serial-port byte events since the last boundary. The ring's write index locates the newest
// entry; older sequence numbers lie behind it in order.
void write_sio_trace(u32 n)
{
    const SioTraceEntry *ring = nullptr;
    u32 index = 0;
    const u32 newest = sio_get_trace(&ring, &index);
    // Unsigned arithmetic keeps this right across wrap-around. With newest 105 and next 101 there
    // are 5 events to write, 101 to 105; with nothing new the result is 0.
    const u32 unwritten = newest + 1 - s_sio_trace_next;
    // More new events than the ring can hold means that some were overwritten since the last
    // boundary, and a trace with a hole would be misleading.
    if (unwritten > SIO_TRACE_ENTRIES)
        fail("SIO trace overwritten");
    for (u32 k = 0; k < unwritten; ++k) {
        const u32 seq = s_sio_trace_next + k;
        // The write index is one past the newest entry, hence the minus one. The mask folds a
        // negative position back into the ring: index 2 with an event three older than the newest
        // gives -2, the second slot from the end. This needs a power-of-two ring size.
        const SioTraceEntry &e = ring[(index - 1u - (newest - seq)) & (SIO_TRACE_ENTRIES - 1)];
        if (e.seq != seq)
            fail("SIO trace sequence mismatch");
        if (std::fprintf(s_sio_trace_file,
                         "{\"boundary\":%u,\"seq\":%u,\"tx\":%u,\"rx\":%u,\"ctrl\":%u,\"dev_pre\":%u,\"dev_post\":%u}\n",
                         n, seq, e.tx, e.rx, e.ctrl, e.device_before, e.device_after) < 0)
            fail("SIO trace write");
    }
    s_sio_trace_next = newest + 1;
    if (std::fflush(s_sio_trace_file) != 0 || std::ferror(s_sio_trace_file))
        fail("SIO trace flush");
}

void write_watch_line(u32 n, u64 runtime_frame)
{
    const CPUState *cpu = debug_cpu_ptr;
    std::fprintf(s_watch_file,
                 "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"cpu_pc\":%u,\"cpu_ra\":%u,"
                 "\"ram_u16\":{",
                 n, (unsigned long long)runtime_frame, cpu ? cpu->pc : 0u, cpu ? cpu->gpr[31] : 0u);
    const u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < s_watch_count; ++i) {
        const u32 offset = s_watch_u16[i];
        // Reads the halfword low byte first, as the console stores it. parse_watch_list has
        // already made sure that offset + 1 lies inside RAM.
        const u32 value = ram ? (u32)ram[offset] | ((u32)ram[offset + 1] << 8) : 0u;
        std::fprintf(s_watch_file, "%s\"%06X\":%u", i ? "," : "", offset, value);
    }
    std::fputs("}}\n", s_watch_file);
    flush_or_fail(s_watch_file, "RAM watch write");
}

// ---- Checkpoints ----

bool checkpoint_due(u32 n)
{
    if (n == s_total_inputs || n == s_total_inputs + s_tail_ticks)
        return true;
    // The tail is sampled at least every 60 boundaries. With 1000 inputs, an interval of 300 and a
    // tail of 120, checkpoints fall at 0, 300, 600, 900, 1000, 1020, 1080 and 1120. An interval of
    // 10 stays 10 in the tail.
    const u32 every = n > s_total_inputs && s_capture_every > kTailInterval ? kTailInterval : s_capture_every;
    return n % every == 0;
}

// The key name tells a reader what was hashed: seven-byte samples for DualShock routes, two-byte
// button words for digital ones.
const char *applied_key() { return s_dualshock_mode ? "applied_controller_sha256" : "applied_words_sha256"; }
const char *supplied_key() { return s_dualshock_mode ? "supplied_controller_sha256" : "supplied_words_sha256"; }

const char *controller_profile()
{
    // A recognised mode model takes precedence over the axis model, and an unrecognised one falls
    // through to it without an error.
    if (s_mode_model && std::strcmp(s_mode_model, "octoshock-2.4.2") == 0)
        return "octoshock-2.4.2-dualshock-mode";
    if (s_mode_model && std::strcmp(s_mode_model, "nymashock-1.29.0") == 0)
        return "nymashock-1.29.0-dualshock-mode";
    return s_byte_axes ? "octoshock-byte-dualshock-neutral-analog" : "nymashock-2.9.1-dualshock-neutral-analog";
}

void write_full_audit_members(FILE *file)
{
    char applied[65], tail[65], rows[65];
    digest_hex(s_full_applied_hash, applied);
    digest_hex(s_full_tail_hash, tail);
    digest_hex(s_full_boundary_hash, rows);
    // The three closing zeros are constants: a missing, repeated or misordered frame ends the run
    // before a row could report it.
    std::fprintf(file,
                 ",\"full_applied_input_schema\":\"%s\",\"full_applied_input_sha256\":\"%s\","
                 "\"full_applied_original_frames\":%u,\"tail_applied_input_sha256\":\"%s\",\"tail_applied_frames\":%u,"
                 "\"runtime_boundary_rows_sha256\":\"%s\",\"runtime_boundary_rows\":%u,"
                 "\"first_delivery_end_runtime_frame\":%llu,\"last_delivery_end_runtime_frame\":%llu,"
                 "\"missing_frames\":0,\"duplicate_frames\":0,\"out_of_order_frames\":0",
                 kAppliedSchema, applied, s_audit_original_count, tail, s_audit_tail_count, rows, s_audit_written,
                 (unsigned long long)s_audit_first_runtime, (unsigned long long)s_audit_last_runtime);
}

void write_dualshock_members(FILE *file)
{
    // The two digests have the same content when stick bytes are kept as stored, and differ once a
    // stored byte above 128 has been scaled.
    char expected[65], supplied[65];
    digest_hex(s_expected_protocol_hash, expected);
    digest_hex(s_input_hash, supplied);
    if (s_port2_neutral_declared)
        std::fputs(",\"port2_controller\":\"dualshock-neutral\"", file);
    std::fprintf(file,
                 ",\"controller_profile\":\"%s\",\"expected_protocol_sha256\":\"%s\",\"original_controller_sha256\":"
                 "\"%s\",\"guest_analog_mode\":%d",
                 controller_profile(), expected, supplied, s_last_protocol_mode);
}

// The members every checkpoint row, "input-end.json" and "complete.json" end with, and the
// closing brace.
void close_observation_json(FILE *file)
{
    if (s_full_audit)
        write_full_audit_members(file);
    if (s_dualshock_mode)
        write_dualshock_members(file);
    if (s_port2_mode) {
        char applied[65], supplied[65];
        digest_hex(s_port2_delivered_hash, applied);
        digest_hex(s_port2_input_hash, supplied);
        std::fprintf(file,
                     ",\"port_layout\":\"two-digital\",\"applied_port2_words_sha256\":\"%s\","
                     "\"supplied_port2_words_sha256\":\"%s\"",
                     applied, supplied);
    }
    // A resumed run starts its digests empty, so they cover only samples handed in after this
    // count; the member lets a reader see that.
    if (s_resumed)
        std::fprintf(file, ",\"resumed_inputs\":%u", s_resumed_inputs);
    std::fputs("}\n", file);
    check_write(file, "observation JSON write");
}

// Describes the image as written, not the console's display registers, so the checkpoint row and
// its PNG agree on the size.
struct Picture {
    u32 width;
    u32 height;
    bool disabled;
};

Picture take_picture(u32 n)
{
    GpuDisplayInfo info = {};
    gpu_get_display_info(&info);
    // Both renderers are synchronised before pixels are read through the display information. The
    // step is skipped for a 24-bit or disabled display.
    if (!info.depth24 && !info.disabled) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    Picture picture = {1, 1, info.disabled != 0};
    if (!picture.disabled) {
        // A width or height outside its range falls back to 1 independently of the other, which
        // bounds the allocation at 640 x 512 x 3 bytes.
        picture.width = info.width >= 1 && info.width <= (s32)kMaxPictureWidth ? (u32)info.width : 1u;
        picture.height = info.height >= 1 && info.height <= kMaxPictureHeight ? (u32)info.height : 1u;
    }
    // The zeroed buffer is itself the picture for a disabled display: a single black pixel.
    u8 *pixels = (u8 *)std::calloc((std::size_t)picture.width * picture.height, 3);
    if (!pixels)
        fail("screenshot allocation");
    if (!picture.disabled)
        for (u32 y = 0; y < picture.height; ++y)
            for (u32 x = 0; x < picture.width; ++x) {
                u8 *px = pixels + ((std::size_t)y * picture.width + x) * 3;
                gpu_display_pixel_rgb(&info, x, y, &px[0], &px[1], &px[2]);
            }
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06u.png", n);
    FILE *file = open_output(name);
    const int written = png_write_channels(file, pixels, picture.width, (s32)picture.height, 3);
    std::free(pixels);
    if (!written) {
        std::fclose(file);
        fail("screenshot write");
    }
    close_or_fail(&file, "screenshot write");
    return picture;
}

void ram_digest_hex(char out[65])
{
    Digest d;
    digest_start(&d);
    // Without a RAM pointer the result is the digest of no bytes, not an error.
    if (const u8 *ram = memory_get_ram_ptr())
        digest_add(&d, ram, memory_get_ram_bytes());
    digest_hex(d, out);
}

void write_checkpoint_row(u32 n, u64 runtime_frame, const Picture &picture)
{
    char ram[65], applied[65], supplied[65];
    ram_digest_hex(ram);
    digest_hex(s_delivered_hash, applied);
    digest_hex(s_input_hash, supplied);
    // The boundary number is split at the end of the input: with 1000 inputs, boundary 1020 gives
    // input_frames 1000 and neutral_tail_ticks 20. The object stays open here, and
    // close_observation_json adds the remaining members and the brace.
    std::fprintf(s_log_file,
                 "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"ram_bytes\":%u,"
                 "\"ram_sha256\":\"%s\",\"%s\":\"%s\",\"%s\":\"%s\",\"sio_samples\":%u,\"input_frames\":%u,"
                 "\"neutral_tail_ticks\":%u,\"width\":%u,\"height\":%u,\"display_disabled\":%s",
                 n, (unsigned long long)runtime_frame, memory_get_ram_bytes(), ram, applied_key(), applied,
                 supplied_key(), supplied, s_delivered_inputs, n < s_total_inputs ? n : s_total_inputs,
                 n > s_total_inputs ? n - s_total_inputs : 0u, picture.width, picture.height,
                 picture.disabled ? "true" : "false");
    check_write(s_log_file, "checkpoint write");
    close_observation_json(s_log_file);
    flush_or_fail(s_log_file, "checkpoint flush");
}

// Records the applied digest as the route ends. Tail samples are not added to that digest, so
// complete.json later repeats the same value.
void write_input_end(u32 n)
{
    char applied[65];
    digest_hex(s_delivered_hash, applied);
    FILE *file = open_output("input-end.json");
    std::fprintf(file, "{\"frame\":%u,\"%s\":\"%s\",\"neutral_tail_ticks_planned\":%u", n, applied_key(), applied,
                 s_tail_ticks);
    check_write(file, "input end write");
    close_observation_json(file);
    close_or_fail(&file, "input end close");
}

// ---- The drive's histories at the end ----

void kind_text(u8 kind, char out[2])
{
    // Control bytes, non-ASCII bytes, quotes and backslashes become '?', so the character can be
    // printed inside a JSON string without escaping.
    out[0] = kind >= 0x20 && kind < 0x7F && kind != '"' && kind != '\\' ? (char)kind : '?';
    out[1] = '\0';
}

// The first sequence number still in a ring of `capacity` entries that holds `total` records.
u64 ring_first(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }

void write_cdda_play(FILE *file, const CdromCddaPlayDebug &p)
{
    std::fprintf(file,
                 ",\"source_cdda_play\":{\"cycle\":%llu,\"computed_due_cycle\":%llu,\"head_due_cycle\":%llu,"
                 "\"origin_lba\":%d,\"target_lba\":%d,\"head_lba\":%d,\"head_target_lba\":%d,\"lower_bound_cycles\":%d,"
                 "\"jitter_cycles\":%u,\"delay_cycles\":%u,\"random_cursor_before\":%u,\"random_cursor_after\":%u,"
                 "\"random_calls_before\":%u,\"random_calls_after\":%u,\"new_seek\":%u,\"requested_track\":%u,"
                 "\"motor\":%u,\"paused\":%u,\"mode\":%u,\"was_playing\":%u,\"was_seeking\":%u,\"setloc_pending\":%u,"
                 "\"head_valid\":%u}",
                 (unsigned long long)p.cycle, (unsigned long long)p.computed_due_cycle,
                 (unsigned long long)p.head_due_cycle, p.origin_lba, p.target_lba, p.head_lba, p.head_target_lba,
                 p.lower_bound_cycles, p.jitter_cycles, p.delay_cycles, p.random_cursor_before, p.random_cursor_after,
                 p.random_calls_before, p.random_calls_after, p.new_seek, p.requested_track, p.motor, p.paused, p.mode,
                 p.was_playing, p.was_seeking, p.setloc_pending, p.head_valid);
}

void write_command_history()
{
    const CdromCommandHistoryEntry *ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring);
    FILE *file = open_output("cd-commands.jsonl");
    // Writes the oldest surviving record first. After 10 records in a ring of 8, ring_first gives
    // 2 and the loop writes 2 to 9. A null ring leaves an empty file.
    for (u64 seq = ring_first(total, CDROM_COMMAND_HISTORY_ENTRIES); ring && seq < total; ++seq) {
        const CdromCommandHistoryEntry &e = ring[seq & (CDROM_COMMAND_HISTORY_ENTRIES - 1)];
        // The slot is found by masking the sequence number, so a different stored number means
        // that the entry is not the expected record and the export cannot be relied on.
        if (e.seq != seq)
            fail("CD command history sequence mismatch");
        char kind[2];
        kind_text(e.kind, kind);
        std::fprintf(file,
                     "{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"kind\":\"%s\",\"cmd\":%u,\"mode\":%u,\"pc\":%u,"
                     "\"func\":%u,\"stat\":%u,\"reading\":%u,\"read_msf\":[%u,%u,%u],\"params\":[",
                     (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, kind, e.cmd, e.mode, e.pc, e.func,
                     e.stat, e.reading, e.read_msf[0], e.read_msf[1], e.read_msf[2]);
        // The stored count is clipped to the array's size, so a larger count cannot read past the
        // parameters kept in the entry.
        const u32 count = e.param_count < sizeof e.params ? e.param_count : (u32)sizeof e.params;
        for (u32 i = 0; i < count; ++i)
            std::fprintf(file, "%s%u", i ? "," : "", e.params[i]);
        std::fputc(']', file);
        if (e.source_clock)
            std::fprintf(file, ",\"source_clock\":true,\"random_cursor\":%u,\"random_calls\":%u",
                         e.source_clock_position, e.source_clock_calls);
        if (e.cdda_play.valid)
            write_cdda_play(file, e.cdda_play);
        std::fputs("}\n", file);
    }
    close_or_fail(&file, "CD command metadata write");
}

// Follows the command history's scheme: total gives the end of the range, ring size its start, and
// the stored sequence number is checked for each record.
void write_sector_history()
{
    const CdromSectorHistoryEntry *ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring);
    FILE *file = open_output("cd-sectors.jsonl");
    for (u64 seq = ring_first(total, CDROM_SECTOR_HISTORY_ENTRIES); ring && seq < total; ++seq) {
        const CdromSectorHistoryEntry &e = ring[seq & (CDROM_SECTOR_HISTORY_ENTRIES - 1)];
        if (e.seq != seq)
            fail("CD sector history sequence mismatch");
        std::fprintf(file, "{\"seq\":%llu,\"frame\":%u,\"lba\":%d,\"size\":%d,\"mode\":%u,\"data_delivered\":%s}\n",
                     (unsigned long long)e.seq, e.frame, e.lba, e.size, e.mode, e.info.delivered ? "true" : "false");
    }
    close_or_fail(&file, "CD sector metadata write");
}

void write_bursts()
{
    static CdromReadBurst s_bursts[kCdBursts];
    const int count = cdrom_get_bursts(s_bursts, (int)kCdBursts);
    FILE *file = open_output("cd-bursts.jsonl");
    // Runs from the last returned element down to the first, so the file's order is the reverse of
    // the array's.
    for (int i = count - 1; i >= 0; --i)
        std::fprintf(file, "{\"start_frame\":%u,\"end_frame\":%u,\"sectors\":%d,\"divisor\":%d}\n",
                     s_bursts[i].first_frame, s_bursts[i].last_frame, s_bursts[i].sectors, s_bursts[i].speed_divisor);
    close_or_fail(&file, "CD burst metadata write");
}

void write_dma_history()
{
    const CdDmaHistoryEntry *ring = nullptr;
    const u64 total = dma_debug_get_cdrom_history(&ring);
    FILE *file = open_output("cd-dma.jsonl");
    for (u64 seq = ring_first(total, DMA_CD_HISTORY_ENTRIES); ring && seq < total; ++seq) {
        const CdDmaHistoryEntry &e = ring[seq & (DMA_CD_HISTORY_ENTRIES - 1)];
        if (e.seq != seq)
            fail("CD DMA history sequence mismatch");
        std::fprintf(file,
                     "{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"address\":%u,\"requested_words\":%u,"
                     "\"moved_words\":%u,\"lba\":%d,\"sector_offset\":%d,\"completed\":%s,\"pc\":%u}\n",
                     (unsigned long long)e.seq, e.frame_start, e.frame_end, e.start_addr, e.requested_words,
                     e.moved_words, e.lba, e.sector_read_pos_start, e.completed ? "true" : "false", e.pc);
    }
    close_or_fail(&file, "CD DMA metadata write");
}

void write_timing_history()
{
    const u64 total = cdrom_timing_total();
    FILE *file = open_output("cd-timing.jsonl");
    for (u64 seq = ring_first(total, CDROM_TIMING_ENTRIES); seq < total; ++seq) {
        CdromTimingEntry e = {};
        // This history is copied out one record at a time rather than read through a ring pointer,
        // so a refused copy counts as a mismatch too.
        if (!cdrom_timing_record(seq, &e) || e.seq != seq)
            fail("CD timing history sequence mismatch");
        std::fprintf(file,
                     "{\"seq\":%llu,\"frame\":%u,\"lba\":%d,\"due_cycle\":%llu,\"buffer_cycle\":%llu,"
                     "\"irq_arm_cycle\":%llu,\"intc_cycle\":%llu,\"flags\":%u}\n",
                     (unsigned long long)e.seq, e.frame, e.lba, (unsigned long long)e.due, (unsigned long long)e.buffer,
                     (unsigned long long)e.irq_arm, (unsigned long long)e.intc, e.flags);
    }
    close_or_fail(&file, "CD timing metadata write");
}

void write_device_events()
{
    FILE *file = open_output("device-events.json");
    if (event_ring_dump_stream(file) < 0)
        fail("device event metadata write");
    close_or_fail(&file, "device event metadata write");
}

// Register accesses without the drive's 'D' records and without reads of the second register of
// each bank, whose values only repeat what the response and data reads show.
bool register_access_kept(const CdromTraceEntry &e) { return e.kind != 'D' && !(e.kind == 'R' && (e.addr & 3) == 2); }

void write_register_history()
{
    const CdromTraceEntry *ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    FILE *file = open_output("cd-registers.jsonl");
    for (u64 seq = ring_first(total, CDROM_TRACE_ENTRIES); ring && seq < total; ++seq) {
        const CdromTraceEntry &e = ring[seq & (CDROM_TRACE_ENTRIES - 1)];
        if (e.seq != seq)
            fail("CD register history sequence mismatch");
        // Filtering comes after the sequence check, so skipped records are still verified. Gaps in
        // the file's "seq" values are therefore expected.
        if (!register_access_kept(e))
            continue;
        char kind[2];
        kind_text(e.kind, kind);
        std::fprintf(file,
                     "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"addr\":%u,\"val\":%u,\"pc\":%u,"
                     "\"guest_ra\":%u,\"index\":%u,\"istat\":%u,\"irq_enable\":%u,\"irq_flag\":%u,\"response_read\":%u,"
                     "\"response_count\":%u,\"sector_available\":%u,\"sector_pos\":%d}\n",
                     (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, kind, e.addr, e.val, e.pc, e.ra,
                     e.index, e.i_stat, e.irq_enable, e.irq_flag, e.resp_read, e.resp_count, e.sector_avail,
                     e.sector_pos);
    }
    close_or_fail(&file, "CD register metadata write");
}

void write_drive_histories()
{
    write_command_history();
    write_sector_history();
    write_bursts();
    write_dma_history();
    write_timing_history();
    write_device_events();
    write_register_history();
}

// Written once the optional output files have closed without error. open_output refuses an
// existing name, so a marker left by an earlier capture cannot pass for this one's.
void write_complete(u32 n)
{
    char applied[65];
    digest_hex(s_delivered_hash, applied);
    FILE *file = open_output("complete.json");
    std::fprintf(file,
                 "{\"frame\":%u,\"input_frames\":%u,\"neutral_tail_ticks\":%u,"
                 "\"stop_reason\":\"declared_observation_end_before_next_sample\",\"%s\":\"%s\","
                 "\"game_outcome\":\"unclassified\"",
                 n, s_total_inputs, s_tail_ticks, applied_key(), applied);
    check_write(file, "completion write");
    close_observation_json(file);
    close_or_fail(&file, "completion close");
}

void end_observation(u32 n)
{
    // The dump of writes to watched offsets is made only when a watch list was given, and before
    // the watch file closes, since the open file is the sign of that.
    if (s_watch_file) {
        FILE *writes = open_output("ram-writes.jsonl");
        debug_server_dump_watched_writes(writes, s_watch_u16, s_watch_count);
        close_or_fail(&writes, "RAM write metadata export");
    }
    close_or_fail(&s_watch_file, "RAM watch close");
    close_or_fail(&s_cpu_file, "CPU state close");
    close_or_fail(&s_video_file, "video state close");
    // The drive, DMA and device histories belong to the trace option, so they are exported only if
    // the serial trace was opened.
    if (s_sio_trace_file) {
        write_drive_histories();
        close_or_fail(&s_sio_trace_file, "SIO trace close");
    }
    close_or_fail(&s_full_audit_file, "full audit close");
    write_complete(n);
    char applied[65];
    digest_hex(s_delivered_hash, applied);
    // From here observing() is false. With a deferred ending the host may keep calling the
    // observer, and those calls then do nothing.
    close_or_fail(&s_log_file, "checkpoint close");
    std::printf("input_route_complete: frames=%u words_sha256=%s\n", n, applied);
    psx_slice_diag_write(s_output_dir);
    std::fflush(stdout);
    // Without deferral the run ends here with status 0. Otherwise the process goes on and the
    // stored frame number tells the host that the capture is over.
    if (!s_defer_terminal)
        psx_profile_exit(0);
    g_input_route_terminal_frame = n;
}

void take_checkpoint(u32 n, u64 runtime_frame)
{
    // The picture comes first because the row records its final width, height and disabled state.
    const Picture picture = take_picture(n);
    write_checkpoint_row(n, runtime_frame, picture);
    // Without a neutral tail both conditions hold at the same boundary, and input-end.json is then
    // written before complete.json.
    if (n == s_total_inputs)
        write_input_end(n);
    if (n == s_total_inputs + s_tail_ticks)
        end_observation(n);
}

} // namespace

// ---- Starts ----

int input_route_observer_init(u32 input_frames) { return start(input_frames, StartMode::digital); }
int input_route_observer_dualshock_init(u32 input_frames) { return start(input_frames, StartMode::dualshock); }
int input_route_observer_two_digital_init(u32 input_frames) { return start(input_frames, StartMode::two_digital); }

// ---- Digital samples ----

void input_route_observer_input(u16 word)
{
    if (!observing())
        return;
    if (s_dualshock_mode)
        fail("digital input used for DualShock route");
    if (s_pending)
        fail("previous input was not delivered to SIO");
    // The count still excludes this sample, so with 3 route samples the calls see 0, 1 and 2 and
    // the fourth, seeing 3, is tail. Tail words must be neutral and stay out of the digest.
    if (within_input())
        digest_word(&s_input_hash, word);
    else if (word != kNeutralWord)
        fail("post-input sample was not neutral");
    s_pending = true;
    s_pending_word = word;
}

void input_route_observer_applied(u16 buttons, int connected, int analog_mode)
{
    if (!observing())
        return;
    if (s_dualshock_mode)
        fail("digital observation used for DualShock route");
    // The word read back from the pad port must equal the pending one, on a connected pad in
    // digital mode. Without a pending sample there is nothing to match, so a repeated applied call
    // fails as well.
    if (!s_pending || buttons != s_pending_word || !connected || analog_mode != 0)
        fail("SIO delivery differs from digital route");
    // Must run before the count advances, or the last route sample would be taken for tail and
    // left out of the digest.
    if (within_input())
        digest_word(&s_delivered_hash, buttons);
    s_pending = false;
    ++s_delivered_inputs;
    // Prints once per observation. The count has already advanced, so the record number is
    // 1-based.
    if (buttons != kNeutralWord && !s_first_non_neutral_seen) {
        s_first_non_neutral_seen = true;
        std::printf("input_route_first_non_neutral: record=%u buttons=%04X connected=%d analog=%d\n",
                    s_delivered_inputs, buttons, connected, 0);
    }
}

// ---- DualShock samples ----

void input_route_observer_source_frame(u32 source_frame)
{
    if (!observing() || !s_full_audit)
        return;
    // Frames are numbered from 1 and must be announced one at a time, each before its applied
    // call. After 41 deliveries only 42 is accepted.
    if (s_audit_source_open || source_frame != s_delivered_inputs + 1)
        fail("full audit missing/duplicate/out-of-order source frame");
    s_audit_source_open = true;
    s_audit_source_frame = source_frame;
}

void input_route_observer_dualshock_input(u16 word, const u8 stored_sticks[4], u8 analog_button)
{
    if (!observing())
        return;
    if (!s_dualshock_mode || s_pending)
        fail("invalid DualShock sample sequence");
    Sample sample;
    fill_sample(sample, word, stored_sticks, analog_button);
    const bool within = within_input();
    // Hashed before the axis conversion, so this digest describes the route's own bytes and does
    // not depend on the axis setting.
    if (within)
        digest_add(&s_input_hash, sample, kSampleBytes);
    else if (!sample_neutral(sample))
        fail("post-input DualShock sample was not neutral");
    // Converts the four stick bytes to what the port should receive; unless bytes are kept, 255
    // becomes 254. The centre value 0x80 is unchanged either way, so a neutral tail sample stays
    // neutral.
    for (int i = 2; i < 6; ++i)
        sample[i] = input_route_axis_byte(sample[i], s_byte_axes);
    if (within)
        digest_add(&s_expected_protocol_hash, sample, kSampleBytes);
    std::memcpy(s_pending_controller, sample, kSampleBytes);
    s_pending = true;
}

void input_route_observer_dualshock_applied(u16 buttons, const u8 port_sticks[4], int port_layout, int config_capable,
                                            int analog_mode)
{
    if (!observing())
        return;
    if (!s_dualshock_mode)
        fail("invalid DualShock sample sequence");
    if (s_port2_neutral_declared)
        check_neutral_port2();
    Sample delivered;
    // Brings the port's state into stored order so that it can be compared byte for byte with the
    // pending sample.
    port_sample(0, buttons, port_sticks, delivered);
    // Besides the seven bytes, the port must report its layout and configuration support, and the
    // analog mode must be 0 or 1. The mode itself is not compared with the route, only recorded.
    if (!s_pending || std::memcmp(delivered, s_pending_controller, kSampleBytes) != 0 || !port_layout ||
        !config_capable || (analog_mode != 0 && analog_mode != 1))
        fail("SIO delivery differs from complete DualShock route");
    const bool within = within_input();
    if (within)
        digest_add(&s_delivered_hash, delivered, kSampleBytes);
    // The audit checks the frame number against the count plus one, so it has to run before the
    // count advances.
    if (s_full_audit)
        audit_delivery(delivered, within);
    s_last_protocol_mode = analog_mode;
    s_pending = false;
    ++s_delivered_inputs;
}

// ---- Port 2 of a two-digital route ----

void input_route_observer_port2_input(u16 word)
{
    if (!observing())
        return;
    if (!s_port2_mode)
        fail("P2 input used without a two-pad route");
    if (s_port2_pending)
        fail("previous P2 input was not delivered to SIO");
    // Decided now and reused at delivery, so the supplied and applied digests cover the same port
    // 2 samples whichever port is reported first.
    s_port2_pending_within = within_input();
    if (s_port2_pending_within)
        digest_word(&s_port2_input_hash, word);
    else if (word != kNeutralWord)
        fail("post-input P2 sample was not neutral");
    s_port2_pending = true;
    s_pending_port2 = word;
}

void input_route_observer_port2_applied(u16 word, int connected, int analog_mode)
{
    if (!observing())
        return;
    if (!s_port2_mode)
        fail("P2 observation used without a two-pad route");
    if (!s_port2_pending || word != s_pending_port2 || !connected || analog_mode != 0)
        fail("SIO delivery differs from P2 route");
    if (s_port2_pending_within)
        digest_word(&s_port2_delivered_hash, word);
    // The delivered count is left alone: port 1 advances it once per frame, and counting both pads
    // would put the boundaries out of step.
    s_port2_pending = false;
}

// ---- Boundary ----

void input_route_observer_boundary(u32 released, u64 runtime_frame)
{
    if (!observing())
        return;
    // No sample may be waiting on either port, and the host's number must match the confirmed
    // deliveries. The lines below thus describe the state after sample `released` and before the
    // next one.
    if (s_pending || s_port2_pending || released != s_delivered_inputs)
        fail("boundary does not follow exact SIO delivery count");
    if (s_full_audit)
        write_audit_row(released, runtime_frame);
    if (s_video_file)
        write_video_line(released, runtime_frame);
    if (s_cpu_file)
        write_cpu_line(released, runtime_frame);
    if (s_sio_trace_file)
        write_sio_trace(released);
    if (s_watch_file)
        write_watch_line(released, runtime_frame);
    // Comes last because the final checkpoint closes the files that the steps above write to.
    if (checkpoint_due(released))
        take_checkpoint(released, runtime_frame);
}

// ---- Other operations ----

int input_route_observer_set_end(u32 input_frames)
{
    if (!observing())
        return 0;
    // The new end must equal the samples already delivered, with none pending, so an end cannot be
    // declared ahead of the input or after samples that went past it.
    if (input_frames == 0 || input_frames != s_delivered_inputs || s_pending || s_port2_pending)
        fail("input end does not follow exact SIO delivery count");
    // Samples from here on count as tail. When this precedes the boundary with the same number,
    // that boundary writes input-end.json. Both paths return 0, so the result does not say whether
    // an end was set.
    s_total_inputs = input_frames;
    return 0;
}

void input_route_observer_resume(u32 sample_count)
{
    if (!observing())
        return;
    // The audit needs an unbroken sequence from boundary 0, which a jump in the count would break.
    if (s_full_audit)
        fail("full audit resume requires its verified actual observer checkpoint");
    // The sum is taken in 64 bits so that it cannot wrap. With 1000 inputs and a tail of 120,
    // resuming at 1119 is accepted and 1120 is refused, since no sample would remain before the
    // end.
    if ((u64)sample_count >= (u64)s_total_inputs + s_tail_ticks)
        fail("resume is past the observation interval");
    s_delivered_inputs = sample_count;
    s_pending = s_port2_pending = false;
    s_resumed = true;
    s_resumed_inputs = sample_count;
}

u32 input_route_observer_terminal_frame(void) { return g_input_route_terminal_frame; }

FILE *input_route_observer_output(const char *name)
{
    // Returns null when no capture directory was accepted or no name was given. Otherwise the
    // open_output rules apply, so a name that already exists ends the run. The returned stream is
    // the caller's to close.
    if (!s_dir_set || !name)
        return nullptr;
    return open_output(name);
}

int input_route_observer_checkpoint_active(void) { return 0; }
int input_route_observer_checkpoint_save(u8 *, u32) { return 0; }
int input_route_observer_checkpoint_prepare(void) { return 0; }
