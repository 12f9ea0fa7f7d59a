// The accepted-update replay check. The mode exists to prove a replay exact, so it never recovers:
// every inconsistency is logged and ends the process (status 4) through the profile stop, which
// runs the host's shutdown first so that memory cards still reach their files.
#include "debug/debug_update_clock.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/frame_count.h"
#include "core/memory.h"
#include "core/profile_stop.h"
#include "debug/debug_server.h"
#include "disc/psx_sha256.h"
#include "states/input_route_observer.h"

namespace {

// Replays a pad route by accepted updates instead of by frames, and stops the run when polls and
// acceptances disagree. Configuration reads environment settings, expands the route into one
// button word per update and loads the optional context and decision files. A poll of port 0 then
// judges whether an update is about to be accepted, returns the matching word and records that
// prediction in s_update; debug_server_update_accept advances the position by the predicted
// amount. Configure before opening the log, because configuring resets this state and closes the
// current log.
constexpr u32 kValues = 12;
constexpr u32 kMaxDecisions = 256;
// Offset of the last 32-bit word in 2 MB of RAM; a four-byte read there ends at 0x1FFFFF.
constexpr u32 kMaxRamOffset = 0x1FFFFC;
// Button bits are active low, so all ones means that no button is pressed.
constexpr u16 kNothingHeld = 0xFFFF;
constexpr u8 kContextMagic[8] = {'P', 'S', 'X', 'C', 'T', 'X', '1', 0};
// fgets keeps one byte for the terminator and the line feed takes another, leaving 62 characters
// for a line's content.
constexpr size_t kDecisionLineMax = 64;

// For open, 0 and 1 are the closed and open results of an ordinary poll, 2 is a protected poll and
// 3 the completion one frame after it.
struct Decision {
    u32 frame, open;
};

struct UpdateState {
    std::vector<u16> words;
    // Index of the current word in words. It equals the word count once the route is used up.
    u32 accepted = 0;
    u32 started = 0;
    // How far the next acceptance moves accepted: 1 after an ordinary poll judged open, otherwise
    // 0.
    u32 pending = 0;
    u32 failed = 0;
    u64 decision_frame = 0;
    u64 last_accept_frame = 0;
    // The word last handed out, kept so that a later poll can tell whether a missing acceptance
    // made a difference.
    u16 expected = kNothingHeld;
    std::vector<u8> contexts;
    u32 protected_enabled = 0;
    u16 protected_mask = 0;
    // Steps of a protected exchange: 0 none, 1 protected poll answered, 2 acceptance seen after
    // it, 3 completion answered.
    u32 phase = 0;
    u64 phase_frame = 0;
    u16 guard[4] = {0, 0, 0, 0};
    u16 guard_value = 0;
};

int s_on = 0;
u32 s_config[kValues];
UpdateState s_update;
Decision s_decisions[kMaxDecisions];
u32 s_decision_count = 0;
int s_previous_accept = 0;
int s_refresh_guard = 0;
PsxSha256Context s_sha;
FILE *s_update_log = nullptr;

// ---- Configuration ----

// Comma-separated unsigned numbers, each starting with a digit (C base prefixes), each at most
// 0xFFFFFFFF, exactly `count` of them and nothing after the last.
bool parse_numbers(const char *text, u32 *out, u32 count)
{
    const char *p = text;
    for (u32 i = 0; i < count; ++i) {
        // strtoull would take leading blanks and a sign, and turn -1 into a huge value; demanding
        // a digit first rules both out.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        char *end = nullptr;
        const unsigned long long value = std::strtoull(p, &end, 0);
        if (end == p || value > 0xFFFFFFFFull) return false;
        out[i] = static_cast<u32>(value);
        p = end;
        if (i + 1 < count && *p++ != ',') return false;
    }
    return *p == '\0';
}

bool ram_offset(u32 value) { return value % 2 == 0 && value <= kMaxRamOffset; }

// The fourth value is the offset of the 32-bit gate that the poll reads, hence its extra alignment
// test. The eighth is the frame limit, and the ninth, a second frame bound, may not exceed it.
bool config_valid(const u32 *v)
{
    return ram_offset(v[0]) && ram_offset(v[3]) && ram_offset(v[4]) && ram_offset(v[5]) && v[1] % 4 == 0 &&
           v[2] % 4 == 0 && v[3] % 4 == 0 && v[6] <= 0xFFFF && v[7] >= 1 && v[7] <= 60000 && v[8] >= 1 &&
           v[8] <= v[7] && v[9] <= 31;
}

// A step of 3 frames becomes three equal words. The first two words must be released because they
// are the ones the first poll after the first acceptance can return: word 0 when closed, word 1
// when open.
bool expand(const InputRouteDigitalStep *steps, u32 step_count, std::vector<u16> &words)
{
    words.clear();
    for (u32 i = 0; i < step_count; ++i) words.insert(words.end(), steps[i].frames, steps[i].buttons);
    return words.size() >= 2 && words[0] == kNothingHeld && words[1] == kNothingHeld;
}

bool read_exact(FILE *file, u8 *out, size_t length) { return std::fread(out, 1, length, file) == length; }

// fgetc returns EOF for a read error as well, so ferror has to confirm a real end.
bool at_end(FILE *file) { return std::fgetc(file) == EOF && !std::ferror(file); }

bool close_ok(FILE *file) { return std::fclose(file) == 0; }

// Layout: the 8-byte magic, a little-endian 32-bit count equal to the number of words, then one
// byte of 0 or 1 for each word and nothing more. Indexing entries 0 and 1 relies on expand having
// required at least two words.
bool read_contexts(const char *path, u32 frames, std::vector<u8> &contexts)
{
    FILE *file = input_route_open(path);
    if (!file) return false;
    u8 header[12];
    bool ok = read_exact(file, header, sizeof header) && std::memcmp(header, kContextMagic, 8) == 0 &&
              (header[8] | header[9] << 8 | header[10] << 16 | static_cast<u32>(header[11]) << 24) == frames;
    if (ok) {
        contexts.assign(frames, 0);
        ok = read_exact(file, contexts.data(), frames) && at_end(file);
    }
    for (u32 i = 0; ok && i < frames; ++i) ok = contexts[i] <= 1;
    ok = ok && contexts[0] == 0 && contexts[1] == 0;
    // The close comes first in the condition so that the file is closed even when a check has
    // failed.
    return close_ok(file) && ok;
}

// An integer 1..0xFFFF (C base prefixes) with nothing after it.
bool parse_mask(const char *text, u16 *mask)
{
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    // A zero mask is refused; no pressed button could match it, so no protected decision could be
    // admitted.
    if (end == text || *end != '\0' || value < 1 || value > 0xFFFF) return false;
    *mask = static_cast<u16>(value);
    return true;
}

bool parse_guard(const char *text)
{
    u32 v[4];
    if (!parse_numbers(text, v, 4)) return false;
    for (u32 value : v)
        if (value % 2 != 0 || value > 0x1FFFFE) return false;
    return v[1] % 4 == 0;
}

// "frame open": two unsigned decimals separated by blanks, nothing else.
bool parse_decision(const char *line, Decision *out)
{
    const char *p = line;
    u64 numbers[2];
    for (u64 &number : numbers) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        number = 0;
        // Stops taking digits once the value passes 32 bits, so a long run of digits can't
        // overflow the 64-bit sum.
        while (std::isdigit(static_cast<unsigned char>(*p)) && number <= 0xFFFFFFFFull)
            number = number * 10 + static_cast<u64>(*p++ - '0');
        if (number > 0xFFFFFFFFull) return false;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return false;
    *out = {static_cast<u32>(numbers[0]), static_cast<u32>(numbers[1])};
    return true;
}

// One line without its line feed; false at the end of the file, for a line too long or unended.
bool read_line(FILE *file, char *line, size_t size, bool *error)
{
    if (!std::fgets(line, static_cast<int>(size), file)) {
        *error = std::ferror(file) != 0;
        return false;
    }
    const size_t length = std::strlen(line);
    // A line without its line feed was either too long for the buffer or cut off at the end of the
    // file; both count as errors.
    if (length == 0 || line[length - 1] != '\n') {
        *error = true;
        return false;
    }
    line[length - 1] = '\0';
    return true;
}

// The first line sets the highest open value allowed: 3 for the second format, 1 for the first.
// Frames must rise strictly from 1 up to the limit, so a frame has at most one decision. A plain
// end of file leaves error false and ends the loop normally.
bool read_decisions(const char *path, u32 frame_limit)
{
    FILE *file = input_route_open(path);
    if (!file) return false;
    char line[kDecisionLineMax];
    bool error = false;
    u32 max_open = 0;
    if (read_line(file, line, sizeof line, &error)) {
        if (std::strcmp(line, "PSX-UPDATE-DECISIONS2") == 0) max_open = 3;
        else if (std::strcmp(line, "PSX-UPDATE-DECISIONS1") == 0) max_open = 1;
        else error = true;
    } else {
        error = true;
    }
    s_decision_count = 0;
    u32 last_frame = 0;
    Decision d{};
    while (!error && read_line(file, line, sizeof line, &error)) {
        if (!parse_decision(line, &d) || d.frame <= last_frame || d.frame > frame_limit || d.open > max_open ||
            s_decision_count >= kMaxDecisions) {
            error = true;
            break;
        }
        s_decisions[s_decision_count++] = d;
        last_frame = d.frame;
    }
    return close_ok(file) && !error;
}

// A protected decision and its completion must be neighbours in the list and on consecutive
// frames: "120 2" needs "121 3" as the next line, and the reverse. Both kinds also require the
// refresh guard setting.
bool decisions_paired(void)
{
    for (u32 i = 0; i < s_decision_count; ++i) {
        const Decision &d = s_decisions[i];
        if (d.open >= 2 && !s_refresh_guard) return false;
        const bool next_completes = i + 1 < s_decision_count && s_decisions[i + 1].open == 3 &&
                                    s_decisions[i + 1].frame == d.frame + 1;
        const bool after_protected = i > 0 && s_decisions[i - 1].open == 2 && s_decisions[i - 1].frame + 1 == d.frame;
        if (d.open == 2 && !next_completes) return false;
        if (d.open == 3 && !after_protected) return false;
    }
    return true;
}

// The order follows the dependencies: the mask needs contexts, the guard needs the mask, and the
// pairing check needs to know whether a guard was given. An unset variable skips its step; a bad
// value fails the whole configuration.
bool configure_companions(void)
{
    const char *contexts = std::getenv("PSX_INPUT_UPDATE_CONTEXTS");
    if (contexts && !read_contexts(contexts, static_cast<u32>(s_update.words.size()), s_update.contexts)) return false;
    if (const char *mask = std::getenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK")) {
        if (!contexts || !parse_mask(mask, &s_update.protected_mask)) return false;
        s_update.protected_enabled = 1;
    }
    if (const char *predictor = std::getenv("PSX_INPUT_UPDATE_PREDICTOR")) {
        if (std::strcmp(predictor, "previous-accept") != 0) return false;
        s_previous_accept = 1;
    }
    if (const char *guard = std::getenv("PSX_INPUT_UPDATE_REFRESH_GUARD")) {
        if (!s_update.protected_enabled || !parse_guard(guard)) return false;
        s_refresh_guard = 1;
    }
    const char *decisions = std::getenv("PSX_INPUT_UPDATE_DECISIONS");
    if (decisions && !read_decisions(decisions, s_config[7])) return false;
    return decisions_paired();
}

// ---- Poll ----

u16 word_at(u32 index) { return index < s_update.words.size() ? s_update.words[index] : kNothingHeld; }
bool words_remain(void) { return s_update.accepted < s_update.words.size(); }

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *format, ...)
{
    if (!s_update_log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(s_update_log, format, args);
    va_end(args);
    std::fputc('\n', s_update_log);
}

void flush_log(void)
{
    if (s_update_log && std::fflush(s_update_log) != 0) update_fail("log flush");
}

// Flushes directly instead of through flush_log, whose own failure would end the run under a
// different reason and hide the mismatch.
__attribute__((noreturn)) void mismatch(void)
{
    s_update.failed = 1;
    if (s_update.pending) {
        log_line("{\"kind\":\"decision_failure\",\"decision_frame\":%llu,\"observed_open\":0,\"accepted\":%u}",
                 static_cast<unsigned long long>(s_update.decision_frame), s_update.accepted);
        if (s_update_log) std::fflush(s_update_log);
    }
    update_fail("poll/acceptance phase mismatch");
}

// Must run before a poll overwrites the previous decision. If a predicted acceptance never came,
// the run goes on only when the current word equals the one handed out: with accepted at 5 and
// word 6 returned, words 5 and 6 must match. The last test allows one decision per frame.
void decision_checks(bool pending)
{
    if (s_update.failed) mismatch();
    if (!s_update.started || !words_remain()) return;
    if (pending && word_at(s_update.accepted) != s_update.expected) mismatch();
    if (s_frame_count <= s_update.decision_frame) mismatch();
}

const Decision *recorded_decision(void)
{
    for (u32 i = 0; i < s_decision_count; ++i)
        if (s_decisions[i].frame == s_frame_count) return &s_decisions[i];
    return nullptr;
}

// A zero gate means open. With the previous-accept predictor, a gate of 1 also counts as open on
// the frame right after an acceptance: accepted on frame 99, open on frame 100.
u32 measured_open(u32 gate)
{
    if (gate == 0) return 1;
    if (s_previous_accept && s_update.started && gate == 1 && s_frame_count == s_update.last_accept_frame + 1) return 1;
    return 0;
}

// The current word must be released and the next one must press a button in the mask, with context
// 0 for both. As bits are active low, a next word of 0xBFFF inverts to 0x4000 and needs that bit
// in the mask.
bool protected_word_admissible(void)
{
    const u32 a = s_update.accepted;
    if (s_update.phase != 0 || !s_update.started || !s_update.protected_enabled || a + 1 >= s_update.words.size())
        return false;
    if (word_at(a) != kNothingHeld || s_update.contexts.size() <= a + 1 || s_update.contexts[a] ||
        s_update.contexts[a + 1])
        return false;
    if ((static_cast<u16>(~word_at(a + 1)) & s_update.protected_mask) == 0) return false;
    const u16 change = static_cast<u16>((s_update.guard[0] ^ s_update.guard[2]) | (s_update.guard[1] ^ s_update.guard[3]));
    return (change & s_update.protected_mask) == 0 && (change == 0 || s_update.guard_value == 256);
}

u16 protected_decision(void)
{
    if (!protected_word_admissible()) mismatch();
    // The current word is known to be released here, so any other word handed out last is a
    // mismatch.
    decision_checks(s_update.expected != kNothingHeld);
    if (words_remain()) {
        s_update.decision_frame = s_frame_count;
        // With nothing pending, the acceptance that follows moves the phase from 1 to 2 but leaves
        // accepted where it is.
        s_update.pending = 0;
        s_update.expected = kNothingHeld;
    }
    s_update.phase_frame = s_frame_count;
    s_update.phase = 1;
    return word_at(s_update.accepted);
}

// Valid only when an acceptance followed the protected poll and exactly one frame has passed. It
// returns the current word and leaves pending at 0, so the next acceptance doesn't advance.
u16 completion_decision(void)
{
    if (s_update.phase != 2 || s_frame_count != s_update.phase_frame + 1) mismatch();
    decision_checks(s_update.pending != 0);
    u16 word = kNothingHeld;
    if (s_update.started && words_remain()) {
        s_update.decision_frame = s_frame_count;
        s_update.pending = 0;
        word = word_at(s_update.accepted);
        s_update.expected = word;
    }
    s_update.phase = 3;
    return word;
}

// Here open is 0 or 1 and serves as both offset and prediction. With accepted at 5, a closed poll
// repeats word 5; an open poll returns word 6 and lets the next acceptance move to 6. Before the
// first acceptance no prediction is stored.
u16 ordinary_poll(u32 open)
{
    decision_checks(s_update.pending != 0);
    if (!s_update.started || !words_remain()) return kNothingHeld;
    s_update.decision_frame = s_frame_count;
    s_update.pending = open;
    const u16 word = word_at(s_update.accepted + open);
    s_update.expected = word;
    return word;
}

} // namespace

int debug_update_clock_configure(const InputRouteDigitalStep *steps, u32 step_count)
{
    debug_update_clock_reset();
    const char *text = std::getenv("PSX_INPUT_UPDATE_CLOCK");
    u32 values[kValues];
    if (!text || !parse_numbers(text, values, kValues) || !config_valid(values)) return 0;
    // Copied before the companions are read, because the decision file is checked against the
    // frame limit in s_config. The words must be expanded first as well, since the context file
    // has to match their count.
    std::memcpy(s_config, values, sizeof s_config);
    if (!expand(steps, step_count, s_update.words) || !configure_companions()) {
        debug_update_clock_reset();
        return 0;
    }
    psx_sha256_init(&s_sha);
    // Set last, so polls pass their buttons through until the whole configuration has succeeded.
    s_on = 1;
    return 1;
}

int debug_update_clock_enabled(void) { return s_on; }
u32 debug_update_clock_frame_limit(void) { return s_config[7]; }

int debug_update_clock_open_log(void)
{
    s_update_log = input_route_observer_output("update-clock.jsonl");
    return 1;
}

void debug_update_clock_watchdog(void)
{
    // Once the words are used up, the frame bounds no longer apply.
    if (!s_on || !words_remain()) return;
    if (s_frame_count > s_config[7] || s_frame_count > s_config[8]) update_fail("accepted-update watchdog");
}

u16 debug_server_update_poll(int port, u16 buttons, u8 mode)
{
    // Other ports, and port 0 while the replay is off, keep their real buttons.
    if (!s_on || port != 0) return buttons;
    if (mode) update_fail("non-digital P1 poll");
    const u32 at = s_config[3];
    // Assembles the gate as a little-endian 32-bit value.
    const u32 gate = g_psx_ram[at] | g_psx_ram[at + 1] << 8 | g_psx_ram[at + 2] << 16 | static_cast<u32>(g_psx_ram[at + 3]) << 24;
    u32 open = measured_open(gate);
    const Decision *recorded = recorded_decision();
    u16 word = kNothingHeld;
    // A recorded decision replaces the measured one for its frame. The measured value is still
    // logged below, so the two can be compared.
    if (recorded) {
        open = recorded->open;
        if (open == 2) word = protected_decision();
        else if (open == 3) word = completion_decision();
        else if (s_update.phase != 0) mismatch();
        else word = ordinary_poll(open);
    } else {
        // Without a recorded decision for this frame, an exchange that isn't in phase 0 can't be
        // continued.
        if (s_update.phase != 0) mismatch();
        word = ordinary_poll(open);
    }
    log_line("{\"kind\":\"poll\",\"frame\":%llu,\"accepted\":%u,\"gate\":%u,\"word\":%u}",
             static_cast<unsigned long long>(s_frame_count), s_update.accepted, gate, static_cast<unsigned>(word));
    if (recorded)
        log_line("{\"kind\":\"measured_decision\",\"frame\":%llu,\"open\":%d}",
                 static_cast<unsigned long long>(s_frame_count), static_cast<int>(measured_open(gate)));
    flush_log();
    return word;
}

void debug_server_update_accept(void)
{
    if (!s_on) return;
    s_update.started = 1;
    const u32 count = static_cast<u32>(s_update.words.size());
    // The first acceptance just starts the route, since earlier polls left pending at 0. Later
    // ones move by 0 or 1 and stop at the word count; clearing pending keeps a repeated call from
    // advancing twice.
    s_update.accepted = s_update.accepted + s_update.pending < count ? s_update.accepted + s_update.pending : count;
    s_update.pending = 0;
    s_update.last_accept_frame = s_frame_count;
    if (s_update.phase == 1) s_update.phase = 2;
}

// The reason goes into the JSON without escaping, so callers must pass text free of quotes and
// backslashes. The failure record is flushed before the write history is dumped and the process is
// stopped.
void update_fail(const char *reason)
{
    if (s_update_log) {
        std::fprintf(s_update_log, "{\"kind\":\"failure\",\"frame\":%llu,\"accepted\":%u,\"reason\":\"%s\"}\n",
                     static_cast<unsigned long long>(s_frame_count), s_update.accepted, reason);
        std::fflush(s_update_log);
        if (FILE *access = input_route_observer_output("update-failure-access.jsonl")) {
            const u32 watched[4] = {s_config[0], s_config[3], s_config[4], s_config[5]};
            debug_server_dump_watched_writes(access, watched, 4);
            std::fclose(access);
        }
    }
    psx_profile_stop(PSX_PROFILE_STOP_UNSUPPORTED, "accepted-update replay failed: %s\n", reason);
}

void debug_update_clock_reset(void)
{
    s_on = 0;
    std::memset(s_config, 0, sizeof s_config);
    // Assigning a fresh state restores defaults that aren't zero, such as expected being the
    // released word. Old entries in s_decisions can stay, because the zero count hides them.
    s_update = UpdateState{};
    s_decision_count = 0;
    s_previous_accept = 0;
    s_refresh_guard = 0;
    if (s_update_log) std::fclose(s_update_log);
    s_update_log = nullptr;
}
