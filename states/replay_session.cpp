// The replay session: one recording or one playback at a time, driven once per frame from the
// host's emulation boundary. A recording copies main RAM at every boundary, so that the file can be
// written with its END checkpoint whenever the recording ends; a playback feeds the recorded input
// back, compares the state digests every 60 frames and the whole RAM at the end, and leaves a
// verdict. Replay files are outside input: they go through the replay reader, and the large
// payloads it points at are read by offset with every read checked.
#include "states/replay_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/atomic_write.h"
#include "disc/psx_sha256.h"
#include "states/replay_file.h"
#include "states/replay_host.h"

namespace {

constexpr u32 kSlots = 12;
// Recording alone uses this interval. Playback goes by the frame numbers stored with the digests,
// so changing it does not affect how existing files are compared.
constexpr u32 kDigestEvery = 60;
constexpr u32 kPartialEvery = 1800;
constexpr u16 kNothingHeld = 0xFFFF;
// The two rest bounds are inclusive and lie 48 either side of the stick centre 128, so a stick
// that has drifted to 100 still counts as released, while 79 or 177 counts as input.
constexpr u8 kRestLow = 80;
constexpr u8 kRestHigh = 176;
constexpr size_t kCopyPiece = 64 * 1024;
constexpr size_t kDifferencesMax = 512;
constexpr size_t kBootNameMax = 48;
constexpr u32 kBootCandidates = 99;
constexpr u32 kExportCandidates = 100;
constexpr u64 kMaxExtensionBytes = INPUT_ROUTE_MAX_EXTENSION_BYTES;
constexpr char kSuffix[] = ".qfrnpl";
// The array's size includes its terminating zero, which is taken off here so that suffix
// comparisons and cuts work on the visible characters.
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
// The extension entries start right after these bytes. The last four of them, at offset 24, hold
// the extension area's size in little-endian order, which a rename has to rewrite.
constexpr u32 kHeaderBytes = 28;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// Owns memory that came from malloc or calloc and gives it back with free. No constructor or
// destructor runs on the contents, so it suits plain data types only.
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;
// The memory starts zeroed, and a failed allocation gives an empty pointer instead of an
// exception, so each caller must test the result before using it.
template <typename T> Owned<T> allocate(size_t count) { return Owned<T>(static_cast<T *>(std::calloc(count, sizeof(T)))); }

// The state that survives from one boundary to the next. The buffers of a running recording live
// in rec(), and the counters a playback reports live in pb(). This struct holds the state machine,
// the limits and the decoded input that playback consumes.
struct Session {
    u32 state = REPLAY_STATE_IDLE;
    u32 result = REPLAY_RESULT_INCOMPLETE;
    // Zero-based slot of the recording, or -1 when it goes to a path given by the caller.
    // saved_message picks its wording by this.
    int rec_slot = -1;
    u32 max_frames = REPLAY_MAX_FRAMES;
    u32 max_runs = REPLAY_MAX_STEPS;
    Owned<InputRouteDualShockStep> runs;
    // run_index is the run now being fed and run_left the number of frames still to take from it.
    // Both move in play_frame only after a frame has been handed out.
    u32 run_count = 0, run_index = 0, run_left = 0;
    Owned<ReplayDigest> digests;
    u32 digest_count = 0, digest_next = 0;
    // Becomes 1 once the live pad has been seen at rest during a playback. Until then live input
    // cannot stop the playback.
    u32 takeover_armed = 0;
    // Record what a playback has replaced on the host, so that restore_switched puts back exactly
    // that and nothing that was never switched.
    u32 settings_switched = 0, cards_installed = 0;
    InputRouteCheckpoint end{};
};

Session s;

ReplayRecording &rec() { return *replay_recording(); }
ReplayPlayback &pb() { return *replay_playback(); }

void osd(const char *text, u32 ms) { replay_host_osd(text, ms); }

// The format must hold exactly one %s. A result longer than 1023 characters is cut, which is
// acceptable for messages but makes this unsuitable for paths.
std::string format(const char *fmt, const char *a)
{
    char text[1024];
    std::snprintf(text, sizeof text, fmt, a);
    return text;
}

// Each byte is widened to u32 before it is shifted. Without that, a top byte of 0x80 or more would
// be shifted into the sign bit of an int.
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
void put32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
// Rounds up to a multiple of four: 0 stays 0, 5 becomes 8 and 8 stays 8. The sum is made in 64
// bits, so a stored length of 0xFFFFFFFF gives 0x100000000 and does not wrap round to 0.
u64 padded(u64 length) { return (length + 3) & ~u64{3}; }

// lstat looks at the directory entry itself, so a dangling symbolic link or a file that cannot be
// opened also counts as existing and its name is not reused.
bool file_exists(const char *path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// ---- Recording ----------------------------------------------------------------------------------

int refuse_recording(const char *reason)
{
    osd(format("Replay not recorded: %s", reason).c_str(), 2200);
    free_recording();
    s.state = REPLAY_STATE_IDLE;
    return 0;
}

// On failure some buffers may already be set. They stay in the recording, and the caller passes
// through refuse_recording to release them. The word buffer is sized by the current max_frames,
// the same limit that record_frame tests before it stores a frame.
bool allocate_recording(bool power_on)
{
    ReplayRecording &r = rec();
    r.words = static_cast<u8 *>(std::malloc(static_cast<size_t>(s.max_frames) * REPLAY_FRAME_WORD_BYTES));
    r.last_ram = static_cast<u8 *>(std::malloc(REPLAY_RAM_BYTES));
    r.digests = static_cast<ReplayDigest *>(std::malloc(sizeof(ReplayDigest) * REPLAY_MAX_DIGESTS));
    r.thumb = static_cast<u32 *>(std::malloc(4u * REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT));
    r.digest_count = 0;
    r.have_thumb = 0;
    // Two card images side by side, needed only from power-on, because a recording with an anchor
    // takes its start from the anchor state. Zeroed memory gives a card that is not captured
    // defined contents.
    if (power_on) r.cards = static_cast<u8 *>(std::calloc(2, REPLAY_CARD_BYTES));
    return r.words && r.last_ram && r.digests && r.thumb && (!power_on || r.cards);
}

void remember_target(const char *path, int slot)
{
    std::snprintf(rec().path, sizeof rec().path, "%s", path);
    s.rec_slot = slot;
    s.result = REPLAY_RESULT_INCOMPLETE;
}

// Starts in one of two ways. With an anchor the session only becomes ARMED, and frames are
// recorded once take_anchor has received the state. From power-on there is nothing to wait for:
// the cards are captured here and the session is RECORDING on return. Every refusal leaves the
// session idle.
int begin_recording(const char *path, int slot, bool power_on)
{
    if (s.state != REPLAY_STATE_IDLE) return 0;
    if (power_on && !replay_host_at_power_on()) return refuse_recording("a replay from power-on must start at boot");
    char reason[256] = {};
    if (!replay_host_can_record(reason, sizeof reason)) return refuse_recording(reason);
    // Buffers left from an earlier recording go before the pointers are overwritten by
    // allocate_recording. This comes after the idle check, so a running recording never loses its
    // data here.
    free_recording();
    ReplayRecording &r = rec();
    std::memset(&r.meta, 0, sizeof r.meta);
    if (!replay_host_identity(&r.meta, reason, sizeof reason)) return refuse_recording(reason);
    if (!allocate_recording(power_on)) return refuse_recording("out of memory");
    if (!power_on) {
        if (!replay_host_request_anchor()) return refuse_recording("the anchor state cannot be taken now");
        replay_host_settings_capture(r.settings, sizeof r.settings);
        remember_target(path, slot);
        s.state = REPLAY_STATE_ARMED;
        return 1;
    }
    // The cards and settings are captured before replay_host_power_on_begin, so that the file
    // describes what the machine started with.
    if (!replay_host_cards_capture(r.cards, &r.cards_mask)) return refuse_recording("the memory cards cannot be read");
    replay_host_settings_capture(r.settings, sizeof r.settings);
    replay_host_product(r.product, sizeof r.product);
    remember_target(path, slot);
    replay_host_power_on_begin();
    r.power_on = 1;
    s.state = REPLAY_STATE_RECORDING;
    r.steps = r.frames = 0;
    r.started = std::time(nullptr);
    osd("Recording replay from power-on", 1600);
    std::printf("replay_recording: path=%s power_on=1 cards=%u\n", r.path, r.cards_mask);
    std::fflush(stdout);
    return 1;
}

// The saved message names the slot, or the file without its directory and its ".qfrnpl".
std::string saved_message()
{
    if (s.rec_slot >= 0) return "Replay saved: slot " + std::to_string(s.rec_slot + 1);
    std::string base = rec().path;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.size() > kSuffixLength && base.compare(base.size() - kSuffixLength, kSuffixLength, kSuffix) == 0)
        base.resize(base.size() - kSuffixLength);
    return "Replay saved: " + base;
}

// Writes the file and releases the recording whether or not the write worked, so there is no
// second attempt from memory.
void finish_recording()
{
    ReplayRecording &r = rec();
    if (const char *why = write_recording(r.path)) {
        osd(format("Replay not saved: %s", why).c_str(), 2200);
        std::fprintf(stderr, "replay: %s (%s)\n", why, r.path);
    } else {
        char partial[REPLAY_PATH_MAX];
        // The partial file is removed only after the full one has been written. When
        // write_recording fails, the last partial stays on disk as the remaining copy of the run.
        if (r.power_on && replay_session_partial_path(r.path, partial, sizeof partial)) ::unlink(partial);
        std::printf("replay_recorded: path=%s frames=%u steps=%u\n", r.path, r.frames, r.steps);
        std::fflush(stdout);
        osd(saved_message().c_str(), 2200);
    }
    free_recording();
}

// A recording that ends between two boundaries (the program's own end, the window closed) ends at
// the last boundary it saw: the frame begun after it never finished, and its END checkpoint holds
// the machine of that boundary, where a playback of the same frames compares it.
void end_at_last_boundary()
{
    ReplayRecording &r = rec();
    // record_frame sets last_frame to N and then frames to N + 1 when it accepts the input. With
    // 101 frames counted and the last boundary at 100, the recording is cut to 100. If only
    // boundary 0 was seen, the count becomes 0 and end_recording saves nothing.
    if (r.frames > r.last_frame) r.frames = r.last_frame;
}

// The recording ends at a boundary: saved when it holds a frame.
void end_recording()
{
    if (rec().frames > 0) {
        finish_recording();
        return;
    }
    osd("Replay not saved: nothing was recorded", 2000);
    free_recording();
}

// Returns true only when the session has moved from ARMED to RECORDING. After false the session is
// either still ARMED, because the anchor is not ready, or idle, because it failed or was
// cancelled.
bool take_anchor()
{
    u8 *blob = nullptr;
    size_t size = 0;
    const int taken = replay_host_take_anchor(&blob, &size);
    // Zero means the host has no result yet. Nothing is changed, so the next boundary asks again.
    if (taken == 0) return false;
    ReplayRecording &r = rec();
    // On this path and in the cancelled case the blob still belongs to this function and must be
    // freed here. Freeing a null pointer does nothing, so the failure case needs no test of its
    // own.
    if (taken < 0 || !blob || size == 0 || size > REPLAY_MAX_ANCHOR_BYTES) {
        std::free(blob);
        free_recording();
        s.state = REPLAY_STATE_IDLE;
        osd("Replay not recorded: the anchor state could not be saved", 2400);
        return false;
    }
    // A stop requested while ARMED is honoured here, after the host has delivered the anchor, so
    // that the blob is collected and freed and does not arrive later for nobody.
    if (r.stop_requested) {
        std::free(blob);
        free_recording();
        s.state = REPLAY_STATE_IDLE;
        osd("Replay cancelled", 1200);
        return false;
    }
    // From here the recording owns the blob.
    r.anchor = blob;
    r.anchor_size = size;
    s.state = REPLAY_STATE_RECORDING;
    r.steps = r.frames = 0;
    r.have_thumb = replay_host_thumb(r.thumb) ? 1 : 0;
    r.started = std::time(nullptr);
    osd("Recording replay", 1200);
    std::printf("replay_recording: path=%s\n", r.path);
    std::fflush(stdout);
    return true;
}

// The frame word as the file stores it: the button word, then the sticks with each pair swapped.
void pack_frame(u16 word, u32 sticks, u8 out[REPLAY_FRAME_WORD_BYTES])
{
    out[0] = static_cast<u8>(word);
    out[1] = static_cast<u8>(word >> 8);
    out[2] = static_cast<u8>(sticks >> 8);
    out[3] = static_cast<u8>(sticks);
    out[4] = static_cast<u8>(sticks >> 24);
    out[5] = static_cast<u8>(sticks >> 16);
}

// Keeps the machine as it stands at the boundary, before the input of this frame has had any
// effect. At boundary N the copy is therefore the result of N finished frames, which is what an
// END checkpoint for N frames needs.
void take_boundary_state(u32 frame)
{
    ReplayRecording &r = rec();
    r.last_frame = frame;
    r.last_cycle = replay_host_cycle();
    std::memcpy(r.last_ram, replay_host_ram(), REPLAY_RAM_BYTES);
    // Frame 0 is included, so a long recording has digests at 0, 60, 120 and so on. When the
    // digest table is full, recording continues without further digests and the RAM copy is still
    // refreshed.
    if (frame % kDigestEvery != 0 || r.digest_count >= REPLAY_MAX_DIGESTS) return;
    ReplayDigest d{frame, 0, 0, 0, 0};
    // If the host cannot supply a digest, the entry is left out entirely. The table then has a
    // gap, which playback accepts because it matches on the stored frame number.
    if (replay_host_state_digest(&d.core, &d.av, &d.aux, &d.ext)) r.digests[r.digest_count++] = d;
}

// Handles one boundary of a recording: take the state, then end or accept one frame of input. It
// returns 1 with the outputs filled when the frame was accepted, and 0 with the outputs untouched
// when the recording ended.
int record_frame(u16 word, u32 sticks, u16 *out_word, u32 *out_sticks)
{
    ReplayRecording &r = rec();
    const u32 frame = r.frames;
    // The state has to be taken before the stop and limit tests. Both can end the recording at
    // this very boundary, and the file's END checkpoint must then describe frame N and not frame N
    // - 1.
    take_boundary_state(frame);
    if (r.stop_requested) {
        s.state = REPLAY_STATE_IDLE;
        end_recording();
        return 0;
    }
    // At this point the stored frames and the copied state agree: at boundary 1800 there are 1800
    // finished frames, and the input for the next one is not stored yet. Writing after the store
    // would break that match.
    if (r.power_on && frame > 0 && frame % kPartialEvery == 0) write_partial();
    u8 packed[REPLAY_FRAME_WORD_BYTES];
    pack_frame(word, sticks, packed);
    // A run is a stretch of frames with the same packed word. The comparison uses the stored bytes
    // of the previous frame, and frame 0 has none, so it starts a run by definition.
    const bool new_run =
        frame == 0 || std::memcmp(packed, r.words + static_cast<size_t>(frame - 1) * REPLAY_FRAME_WORD_BYTES,
                                  REPLAY_FRAME_WORD_BYTES) != 0;
    // The run limit matters only when this frame would open a new run, so holding the same input
    // can go on until the frame limit. The frame test also keeps the copy below inside the word
    // buffer.
    if ((new_run && r.steps >= s.max_runs) || frame >= s.max_frames) {
        osd("Replay stopped: length limit reached", 2200);
        s.state = REPLAY_STATE_IDLE;
        end_recording();
        return 0;
    }
    std::memcpy(r.words + static_cast<size_t>(frame) * REPLAY_FRAME_WORD_BYTES, packed, REPLAY_FRAME_WORD_BYTES);
    if (new_run) ++r.steps;
    r.frames = frame + 1;
    *out_word = word;
    *out_sticks = sticks;
    return 1;
}

// ---- Playback -----------------------------------------------------------------------------------

void free_playback()
{
    s.runs.reset();
    s.digests.reset();
    s.run_count = s.run_index = s.run_left = 0;
    s.digest_count = s.digest_next = 0;
}

// Clearing the two flags makes a second call harmless: what the player changes after a playback is
// not overwritten by a late restore.
void restore_switched()
{
    if (s.settings_switched) replay_host_settings_restore();
    if (s.cards_installed) replay_host_cards_restore();
    s.settings_switched = 0;
    s.cards_installed = 0;
}

// Every ending of a playback: the verdict, the player's settings and cards back, idle.
void end_playback(u32 result, const char *reason, const char *shown, u32 ms)
{
    write_verdict(result, reason);
    restore_switched();
    s.result = result;
    free_playback();
    s.state = REPLAY_STATE_IDLE;
    if (shown) osd(shown, ms);
}

// For refusals before anything on the host was switched. It restores nothing and leaves the state
// alone, so failures after the settings were applied must go through end_playback instead.
int refuse_playback(const char *reason)
{
    const std::string text = format("Replay not played: %s", reason);
    std::fprintf(stderr, "replay: %s\n", text.c_str());
    osd(text.c_str(), 2600);
    s.result = REPLAY_RESULT_FAILED;
    write_verdict(REPLAY_RESULT_FAILED, text.c_str());
    return 0;
}

// Succeeds only when the full number of bytes was read. After a failure the output may be partly
// written and must not be used.
bool read_at(FILE *file, u64 offset, void *out, size_t bytes)
{
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, bytes, file) == bytes;
}

// What a replay file holds besides its runs, read by offset.
struct PlayFile {
    InputRouteMeta meta{};
    Owned<ReplayFileInfo> info = allocate<ReplayFileInfo>(1);
    Owned<InputRouteMarker> markers = allocate<InputRouteMarker>(INPUT_ROUTE_MAX_MARKERS);
    Owned<InputRouteCheckpoint> checkpoints = allocate<InputRouteCheckpoint>(INPUT_ROUTE_MAX_CHECKPOINTS);
    Owned<InputRouteDualShockStep> steps = allocate<InputRouteDualShockStep>(REPLAY_MAX_STEPS);
    Owned<u8> cards;
    Owned<u8> anchor;
    Owned<ReplayDigest> digests;
};

// Loads the one thing the replay starts from: the memory cards for power-on, the anchor state
// otherwise. Returns null on success, or the text of the refusal.
const char *read_start(FILE *file, PlayFile &f)
{
    const ReplayFileInfo &info = *f.info;
    if (info.power_on) {
        pb().play_power_on = 1;
        // Refused before the card buffer is allocated, since the machine has already run past the
        // point where such a replay begins.
        if (!replay_host_at_power_on()) return "it starts at power-on: play it from startup (--replay FILE)";
        f.cards = allocate<u8>(2 * static_cast<size_t>(REPLAY_CARD_BYTES));
        if (!f.cards) return "out of memory";
        u64 offset = info.cards_offset;
        for (u32 card = 0; card < 2; ++card) {
            // Cards absent from the mask take no space in the file, yet each card keeps its fixed
            // place in the buffer. With mask 2, the first image in the file is read into the
            // second half, and the first half stays zero.
            if (!(info.cards_mask & (1u << card))) continue;
            if (!read_at(file, offset, f.cards.get() + card * static_cast<size_t>(REPLAY_CARD_BYTES), REPLAY_CARD_BYTES))
                return "cannot read the memory cards";
            offset += REPLAY_CARD_BYTES;
        }
        return nullptr;
    }
    f.anchor = Owned<u8>(static_cast<u8 *>(std::malloc(info.anchor_length)));
    if (!f.anchor) return "out of memory";
    if (!read_at(file, info.anchor_offset, f.anchor.get(), info.anchor_length)) return "cannot read the anchor";
    return nullptr;
}

const char *read_digests(FILE *file, PlayFile &f)
{
    const ReplayFileInfo &info = *f.info;
    if (!info.digest_count) return nullptr;
    f.digests = allocate<ReplayDigest>(info.digest_count);
    if (!f.digests) return "out of memory";
    // The entries begin four bytes past digests_offset and follow one another, so one seek is
    // enough and the loop reads on from there.
    if (std::fseek(file, static_cast<long>(info.digests_offset + 4), SEEK_SET) != 0) return "cannot read the state digests";
    for (u32 i = 0; i < info.digest_count; ++i) {
        u8 entry[20];
        if (std::fread(entry, 1, sizeof entry, file) != sizeof entry) return "cannot read the state digests";
        ReplayDigest &d = f.digests.get()[i];
        d = ReplayDigest{le32(entry), le32(entry + 4), le32(entry + 8), le32(entry + 12), le32(entry + 16)};
        // Frames must rise strictly and stay within the replay. play_frame waits for the entry at
        // digest_next to equal the current frame, so one entry out of order would keep every later
        // one from being checked. An entry at the frame count itself is allowed and is checked
        // just before the end.
        if (d.frame > f.meta.frame_count || (i > 0 && d.frame <= f.digests.get()[i - 1].frame)) return "state digest order";
    }
    return nullptr;
}

// Each step runs only when the earlier ones succeeded, since the offsets used by read_start and
// read_digests come from the info filled by the reader. The file is closed on success and on
// failure alike.
const char *read_play_file(const char *path, PlayFile &f)
{
    FILE *file = input_route_open(path);
    if (!file) return "cannot open the file";
    const char *why = nullptr;
    if (!f.info || !f.markers || !f.checkpoints || !f.steps)
        why = "out of memory";
    if (!why)
        why = input_route_v3_read_impl_capacity(file, &f.meta, f.steps.get(), f.markers.get(), f.checkpoints.get(),
                                                f.info.get());
    if (!why) why = read_start(file, f);
    if (!why) why = read_digests(file, f);
    std::fclose(file);
    return why;
}

// Both sides' product lines, and whether the builds or platforms differ.
struct BuildCompare {
    bool other_build = false;
    bool cross_platform = false;
    char rec_bios[16] = {}, player_bios[16] = {};
};

// Copies both sides' values into pb() for later messages and returns the conclusions. A value that
// is empty on either side is treated as unknown, not as a difference.
BuildCompare compare_products(const PlayFile &f, const InputRouteMeta &mine)
{
    ReplayPlayback &p = pb();
    char player_product[REPLAY_PRODUCT_MAX + 1] = {};
    replay_host_product(player_product, sizeof player_product);
    const char *recorded = f.info->product;
    BuildCompare c;
    line_value(recorded, "exe_sha256", p.rec_exe, sizeof p.rec_exe);
    line_value(player_product, "exe_sha256", p.player_exe, sizeof p.player_exe);
    line_value(recorded, "bios_crc32", c.rec_bios, sizeof c.rec_bios);
    line_value(player_product, "bios_crc32", c.player_bios, sizeof c.player_bios);
    line_value(recorded, "platform", p.rec_platform, sizeof p.rec_platform);
    line_value(player_product, "platform", p.player_platform, sizeof p.player_platform);
    line_value(recorded, "codegen", p.rec_codegen, sizeof p.rec_codegen);
    line_value(player_product, "codegen", p.player_codegen, sizeof p.player_codegen);
    std::snprintf(p.rec_pin, sizeof p.rec_pin, "%s", f.meta.identity.build_pin);
    std::snprintf(p.player_pin, sizeof p.player_pin, "%s", mine.identity.build_pin);
    // Different pins settle the matter: this is another build, and neither the executables nor the
    // platforms are compared any further. cross_platform therefore means the same pin on two
    // platforms.
    if (std::strcmp(p.rec_pin, p.player_pin) != 0) {
        c.other_build = true;
        return c;
    }
    c.other_build = p.rec_exe[0] && p.player_exe[0] && std::strcmp(p.rec_exe, p.player_exe) != 0;
    c.cross_platform = p.rec_platform[0] && p.player_platform[0] && std::strcmp(p.rec_platform, p.player_platform) != 0;
    return c;
}

// Decides what makes playback impossible, in contrast to a different build, which only gives a
// warning. Returns null when the replay fits this game, BIOS and boot mode.
const char *same_product(const PlayFile &f, const InputRouteMeta &mine, const BuildCompare &c)
{
    const ReplayIdentity &theirs = f.meta.identity;
    const ReplayIdentity &ours = mine.identity;
    if (std::strcmp(theirs.disc_serial, ours.disc_serial) != 0 || theirs.disc_digest_kind != ours.disc_digest_kind ||
        std::memcmp(theirs.disc_digest, ours.disc_digest, 32) != 0)
        return "it was recorded on a different game or disc image";
    // The checksum decides when both sides have one, so a renamed copy of the same BIOS is
    // accepted. If either side lacks it, the file name stems are compared. Letter case is ignored
    // in both comparisons.
    const bool same_bios = c.rec_bios[0] && c.player_bios[0] ? strcasecmp(c.rec_bios, c.player_bios) == 0
                                                             : strcasecmp(theirs.bios_stem, ours.bios_stem) == 0;
    if (!same_bios) return "it was recorded with a different BIOS";
    if (std::strcmp(theirs.boot_mode, ours.boot_mode) != 0) return "it was recorded with a different boot mode";
    return nullptr;
}

// Removes the results of the previous playback before the new file is read, so that a refusal does
// not carry over old frame counts, pins or divergence. The end_cycle, end_recorded_cycle and
// end_pages values are not reset and mean something only while end_reached is 1.
void clear_playback_record(const char *path)
{
    ReplayPlayback &p = pb();
    std::snprintf(p.play_path, sizeof p.play_path, "%s", path ? path : "");
    p.rec_pin[0] = p.player_pin[0] = p.rec_exe[0] = p.player_exe[0] = '\0';
    p.rec_platform[0] = p.player_platform[0] = p.rec_codegen[0] = p.player_codegen[0] = '\0';
    p.cross_platform = p.play_power_on = 0;
    p.frames_played = p.frames_total = 0;
    p.diverged = p.div_frame = p.div_parts = 0;
    p.digests_checked = 0;
    p.end_reached = 0;
}

void take_over_playback(PlayFile &f)
{
    ReplayPlayback &p = pb();
    // The last checkpoint is the one compared at the end, so checkpoint_count must be at least 1
    // when this runs.
    s.end = f.checkpoints.get()[f.meta.checkpoint_count - 1];
    // The run and digest buffers move out of the PlayFile, which is destroyed when the caller
    // returns. The rest, including the anchor and the cards, is freed with it.
    s.runs = std::move(f.steps);
    s.run_count = f.meta.step_count;
    s.run_index = 0;
    s.run_left = s.run_count ? s.runs.get()[0].frames : 0;
    s.digests = std::move(f.digests);
    s.digest_count = f.info->digest_count;
    s.digest_next = 0;
    s.takeover_armed = 0;
    s.result = REPLAY_RESULT_INCOMPLETE;
    p.frames_total = f.meta.frame_count;
    p.frames_played = 0;
    p.diverged = p.div_frame = p.div_parts = 0;
    p.digests_checked = 0;
    // A power-on replay feeds its first frame at the next boundary. One with an anchor waits in
    // LOADING until the host reports the outcome of the load.
    s.state = p.play_power_on ? REPLAY_STATE_PLAYING : REPLAY_STATE_LOADING;
}

void announce_playback(const BuildCompare &c, const char *differences)
{
    ReplayPlayback &p = pb();
    char text[1024];
    // This test must come before the one for another build. Executables of two platforms normally
    // have different hashes, so both flags tend to be set here, and the platform is the more exact
    // explanation.
    if (c.cross_platform) {
        std::snprintf(text, sizeof text, "Replay from the same build on another platform (%s)", p.rec_platform);
        osd(text, 2600);
        std::fprintf(stderr, "replay: recorded on build %s for %s (exe %s), this is the %s build (exe %s)\n", p.rec_pin,
                     p.rec_platform, p.rec_exe[0] ? p.rec_exe : "?", p.player_platform, p.player_exe[0] ? p.player_exe : "?");
    } else if (c.other_build) {
        osd("Replay from a different build: it may go out of sync", 2600);
        std::fprintf(stderr, "replay: recorded on build %s (exe %s), this is %s (exe %s)\n", p.rec_pin,
                     p.rec_exe[0] ? p.rec_exe : "?", p.player_pin, p.player_exe[0] ? p.player_exe : "?");
    } else if (differences[0]) {
        std::snprintf(text, sizeof text, "Replay may go out of sync: different %s", differences);
        osd(text, 2600);
    } else {
        osd("Replay playing", 1200);
    }
}

// The replay's start in force: its cards stand in (power-on) or its anchor loads.
bool install_start(const PlayFile &f)
{
    if (f.info->power_on) {
        if (!replay_host_cards_install(f.cards.get(), f.info->cards_mask)) {
            end_playback(REPLAY_RESULT_FAILED, "Replay not played: its memory cards cannot be inserted",
                         "Replay not played: its memory cards cannot be inserted", 2400);
            return false;
        }
        // Set only after the cards are really in, so that the failure path above does not restore
        // cards that were never replaced.
        s.cards_installed = 1;
        replay_host_power_on_begin();
        return true;
    }
    if (!replay_host_load_anchor(f.anchor.get(), f.info->anchor_length)) {
        end_playback(REPLAY_RESULT_FAILED, "Replay not played: the anchor state cannot be loaded",
                     "Replay not played: the anchor state cannot be loaded", 2400);
        return false;
    }
    return true;
}

// Turns the stored bytes 22 11 44 33 back into 0x44332211.
u32 unswap_sticks(const u8 stored[4])
{
    return static_cast<u32>(stored[1]) | static_cast<u32>(stored[0]) << 8 | static_cast<u32>(stored[3]) << 16 |
           static_cast<u32>(stored[2]) << 24;
}

// At rest means that no button is held and all four stick bytes lie within the rest bounds. One
// axis outside them is enough to count as input.
bool at_rest(u16 word, u32 sticks)
{
    if (word != kNothingHeld) return false;
    for (int i = 0; i < 4; ++i) {
        const u8 b = static_cast<u8>(sticks >> (8 * i));
        if (b < kRestLow || b > kRestHigh) return false;
    }
    return true;
}

// Compares the four parts of the live state with a recorded digest. Only the first mismatch is
// kept and printed; later digests still add to digests_checked.
void check_digest(const ReplayDigest &recorded)
{
    u32 live[4] = {};
    // Without a live digest nothing is compared or counted. The caller has already moved past this
    // entry, so it is not tried again.
    if (!replay_host_state_digest(&live[0], &live[1], &live[2], &live[3])) return;
    ReplayPlayback &p = pb();
    ++p.digests_checked;
    const u32 want[4] = {recorded.core, recorded.av, recorded.aux, recorded.ext};
    // One bit for each part: 1 for core, 2 for av, 4 for aux, 8 for ext. A mismatch in core and
    // aux gives 5.
    u32 parts = 0;
    for (u32 i = 0; i < 4; ++i)
        if (live[i] != want[i]) parts |= 1u << i;
    if (!parts || p.diverged) return;
    p.diverged = 1;
    p.div_frame = recorded.frame;
    p.div_parts = parts;
    char names[32];
    replay_part_names(parts, names, sizeof names);
    std::printf("replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n",
                recorded.frame, names, live[0], want[0], live[1], want[1], live[2], want[2], live[3], want[3]);
    std::fflush(stdout);
}

// Runs at the boundary after the last recorded frame, the same point at which the recording took
// its final state, and always ends the playback.
void end_check()
{
    ReplayPlayback &p = pb();
    const u8 *ram = replay_host_ram();
    const u64 cycle = replay_host_cycle();
    u8 sha[32];
    psx_sha256_compute(ram, REPLAY_RAM_BYTES, sha);
    // The page count only tells how far apart the two memories are. The decision below rests on
    // the hash of the whole RAM.
    u32 pages = 0;
    for (u32 page = 0; page < INPUT_ROUTE_RAM_PAGES; ++page)
        if (input_route_page_hash(ram + static_cast<size_t>(page) * INPUT_ROUTE_PAGE_BYTES) != s.end.page_hashes[page])
            ++pages;
    p.end_reached = 1;
    p.end_cycle = cycle;
    p.end_recorded_cycle = s.end.cycle;
    p.end_pages = pages;
    // In sync needs equal RAM, an equal cycle count and no recorded divergence outside bit 1. A
    // first divergence in av alone is still reported in the printed line but does not fail the
    // replay.
    const bool in_sync = std::memcmp(sha, s.end.ram_sha256, 32) == 0 && cycle == s.end.cycle && (p.div_parts & ~2u) == 0;
    char names[32];
    replay_part_names(p.diverged ? p.div_parts : 0, names, sizeof names);
    std::printf("replay_end: frames=%u result=%s cycle=%llu recorded_cycle=%llu differing_pages=%u digests_checked=%u "
                "first_divergence=%d divergence_parts=%s\n",
                p.frames_total, in_sync ? "in_sync" : "out_of_sync", static_cast<unsigned long long>(cycle),
                static_cast<unsigned long long>(s.end.cycle), pages, p.digests_checked,
                p.diverged ? static_cast<int>(p.div_frame) : -1, names);
    std::fflush(stdout);
    if (in_sync) {
        end_playback(REPLAY_RESULT_IN_SYNC, "Replay finished (in sync)", "Replay finished (in sync)", 2400);
        return;
    }
    // The difference is formed in unsigned 64 bits and then read as signed, so an end at cycle 990
    // against a recorded 1000 shows as -10.
    char text[128];
    std::snprintf(text, sizeof text, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", pages,
                  static_cast<long long>(cycle - s.end.cycle));
    end_playback(REPLAY_RESULT_DIVERGED, text, text, 2400);
}

// One boundary of a playback, in fixed order: compare the digest, test for the end, test for
// takeover, then hand out input. It returns 0 with the outputs untouched when the playback ended
// here.
int play_frame(u16 word, u32 sticks, u16 *out_word, u32 *out_sticks)
{
    ReplayPlayback &p = pb();
    const u32 frame = p.frames_played;
    // The digest comes before the end test so that an entry at the final frame counts too. A
    // replay of 120 frames with digests at 0, 60 and 120 has the last one checked at boundary 120,
    // just before end_check reads the divergence.
    if (s.digest_next < s.digest_count && s.digests.get()[s.digest_next].frame == frame)
        check_digest(s.digests.get()[s.digest_next++]);
    if (frame >= p.frames_total) {
        end_check();
        return 0;
    }
    // The pad must be at rest once before input can take over. Otherwise a button still held from
    // starting the playback would stop it on its first frame.
    if (at_rest(word, sticks)) {
        s.takeover_armed = 1;
    } else if (s.takeover_armed) {
        end_playback(REPLAY_RESULT_STOPPED_BY_INPUT, "Playback stopped: you have control",
                     "Playback stopped: you have control", 2400);
        return 0;
    }
    const InputRouteDualShockStep &run = s.runs.get()[s.run_index];
    *out_word = run.buttons;
    *out_sticks = unswap_sticks(run.sticks);
    p.frames_played = frame + 1;
    // With runs of 3 and 2 frames, run_left goes 3, 2, 1, and on reaching 0 moves to the second
    // run with 2 left. After the last run nothing is loaded, and the frame total ends the playback
    // at the next boundary.
    if (--s.run_left == 0 && s.run_index + 1 < s.run_count) s.run_left = s.runs.get()[++s.run_index].frames;
    return 1;
}

// Zero means the load is still pending and the session stays in LOADING. Only true lets the caller
// feed frame 0 at this same boundary.
bool take_load_result()
{
    const int loaded = replay_host_take_load_result();
    if (loaded == 0) return false;
    if (loaded < 0) {
        end_playback(REPLAY_RESULT_FAILED, "Replay not played: its anchor state does not load in this build",
                     "Replay not played: its anchor state does not load in this build", 2400);
        return false;
    }
    s.state = REPLAY_STATE_PLAYING;
    return true;
}

// ---- Slots, rename, export, paths ---------------------------------------------------------------

bool name_ok(const char *name)
{
    const size_t n = name ? std::strlen(name) : 0;
    if (n == 0 || n > REPLAY_NAME_MAX) return false;
    for (size_t i = 0; i < n; ++i) {
        const u8 c = static_cast<u8>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Reads the replay at path: 1 when it reads cleanly, with its display name.
bool replay_reads(const char *path, std::string *name)
{
    FILE *file = input_route_open(path);
    if (!file) return false;
    PlayFile f;
    const char *why = !f.info || !f.markers || !f.checkpoints || !f.steps
                          ? "out of memory"
                          : input_route_v3_read_impl_capacity(file, &f.meta, f.steps.get(), f.markers.get(),
                                                              f.checkpoints.get(), f.info.get());
    const char *closed = input_route_close(file);
    if (why || closed) return false;
    if (name) *name = f.info->name;
    return true;
}

// Copies exactly count bytes. Input that ends early is a failure here, unlike in copy_rest, where
// the end of the file is the normal finish.
bool copy_bytes(FILE *in, FILE *out, u64 count)
{
    u8 piece[kCopyPiece];
    while (count > 0) {
        const size_t n = count < kCopyPiece ? static_cast<size_t>(count) : kCopyPiece;
        if (std::fread(piece, 1, n, in) != n || std::fwrite(piece, 1, n, out) != n) return false;
        count -= n;
    }
    return true;
}

bool copy_rest(FILE *in, FILE *out)
{
    u8 piece[kCopyPiece];
    for (;;) {
        const size_t n = std::fread(piece, 1, sizeof piece, in);
        if (n && std::fwrite(piece, 1, n, out) != n) return false;
        // A short read is either the end of the file or a read error, and ferror tells the two
        // apart.
        if (n < sizeof piece) return !std::ferror(in);
    }
}

// O_EXCL makes the creation fail when anything already has that name, so an existing file is never
// overwritten. The null return leaves errno for the caller, and the export loop relies on it.
FILE *create_exclusive(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE *file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

// The extension area of a slot file without its name entries, plus the new one.
bool extension_size(FILE *in, u32 old_size, u32 name_length, u64 *out)
{
    u64 size = old_size;
    u64 at = 0;
    while (at < old_size) {
        u8 head[8];
        if (std::fread(head, 1, sizeof head, in) != sizeof head) return false;
        const u64 payload = padded(le32(head + 4));
        if (le32(head) == REPLAY_TAG_NAME) size -= 8 + payload;
        if (std::fseek(in, static_cast<long>(payload), SEEK_CUR) != 0) return false;
        at += 8 + payload;
    }
    size += 8 + padded(name_length);
    *out = size;
    return size <= kMaxExtensionBytes;
}

// Copies the file with a changed size field: every entry except names, then the new name as the
// last entry, then everything after the extension area. new_size must come from extension_size for
// the same name, or the header would not match what follows.
bool write_renamed(FILE *in, FILE *out, const u8 header[kHeaderBytes], u32 old_size, u32 new_size, const char *name)
{
    u8 head_out[kHeaderBytes];
    std::memcpy(head_out, header, kHeaderBytes);
    put32(head_out + 24, new_size);
    if (std::fwrite(head_out, 1, kHeaderBytes, out) != kHeaderBytes) return false;
    if (std::fseek(in, kHeaderBytes, SEEK_SET) != 0) return false;
    u64 at = 0;
    while (at < old_size) {
        u8 head[8];
        if (std::fread(head, 1, sizeof head, in) != sizeof head) return false;
        const u64 payload = padded(le32(head + 4));
        at += 8 + payload;
        if (le32(head) == REPLAY_TAG_NAME) {
            if (std::fseek(in, static_cast<long>(payload), SEEK_CUR) != 0) return false;
            continue;
        }
        if (std::fwrite(head, 1, sizeof head, out) != sizeof head || !copy_bytes(in, out, payload)) return false;
    }
    return input_route_v3_put_entry(out, REPLAY_TAG_NAME, name, static_cast<u32>(std::strlen(name))) && copy_rest(in, out);
}

// Writes a renamed copy and leaves the original alone. A failure can leave an incomplete copy
// behind, which the caller removes.
bool rename_into(const char *path, const std::string &renamed, const char *name)
{
    FILE *in = input_route_open(path);
    if (!in) return false;
    u8 header[kHeaderBytes];
    u64 new_size = 0;
    bool ok = std::fread(header, 1, kHeaderBytes, in) == kHeaderBytes &&
              extension_size(in, le32(header + 24), static_cast<u32>(std::strlen(name)), &new_size);
    FILE *out = ok ? create_exclusive(renamed) : nullptr;
    ok = out && write_renamed(in, out, header, le32(header + 24), static_cast<u32>(new_size), name);
    std::fclose(in);
    // Buffered data may reach the disk only at close, so a failed fclose means an incomplete copy
    // and counts as a failure.
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

std::string local_time(const char *format_text)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char text[32] = {};
    if (localtime_r(&now, &tm)) std::strftime(text, sizeof text, format_text, &tm);
    return text;
}

bool export_into(const char *source, FILE *target)
{
    FILE *in = input_route_open(source);
    if (!in) return false;
    const bool ok = copy_rest(in, target);
    std::fclose(in);
    return ok;
}

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Makes a file name part of at most 48 characters from ASCII letters, digits, dashes and dots. A
// group of other characters becomes one underscore: "My Game (v1.2)" gives "My_Game_v1.2". Leading
// dots are dropped, so the result is not a hidden file, and an empty result becomes "replay".
std::string boot_name(const char *name)
{
    std::string out;
    bool pending_gap = false;
    for (const char *c = name ? name : ""; *c && out.size() < kBootNameMax; ++c) {
        const bool keep = letter_or_digit(*c) || *c == '-' || (*c == '.' && !out.empty());
        if (!keep) {
            pending_gap = !out.empty();
            continue;
        }
        // The gap is written only when a further character follows and there is room for both, so
        // the limit holds and a gap at the end leaves nothing behind.
        if (pending_gap && out.size() + 1 < kBootNameMax) out += '_';
        pending_gap = false;
        out += *c;
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
    return out.empty() ? "replay" : out;
}

} // namespace

extern "C" {

int replay_session_state(void) { return static_cast<int>(s.state); }
int replay_session_last_result(void) { return static_cast<int>(s.result); }
int replay_session_owns_p1(void) { return s.state == REPLAY_STATE_RECORDING || s.state == REPLAY_STATE_PLAYING; }

// Blinks with a period of one second: at 1250 ms the remainder is 250 and the mark shows, at 1700
// ms it is 700 and the mark is hidden.
int replay_session_rec_visible(u64 ticks_ms)
{
    return (s.state == REPLAY_STATE_ARMED || s.state == REPLAY_STATE_RECORDING) && ticks_ms % 1000 < 500;
}

void replay_session_set_verdict_path(const char *path)
{
    std::snprintf(pb().verdict_path, sizeof pb().verdict_path, "%s", path ? path : "");
}

int replay_session_slot_path(int slot, char *out, size_t size)
{
    if (slot < 0 || slot >= static_cast<int>(kSlots) || !out || size == 0) return 0;
    char folder[REPLAY_PATH_MAX], base[REPLAY_PATH_MAX];
    if (!replay_host_slot_base(folder, sizeof folder, base, sizeof base)) return 0;
    // Slots count from 0 in the code and from 1 in file names, so slot 0 ends in "_slot01.qfrnpl".
    const int n = std::snprintf(out, size, "%s/%s_slot%02d%s", folder, base, slot + 1, kSuffix);
    // A cut path is refused, since it would name a different file. The REPLAY_PATH_MAX test
    // applies even to a larger output buffer, because the path is later kept in buffers of that
    // size.
    return n > 0 && n < REPLAY_PATH_MAX && static_cast<size_t>(n) < size;
}

int replay_session_slot_exists(int slot)
{
    char path[REPLAY_PATH_MAX];
    if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
    // O_NONBLOCK keeps the open from waiting when the path is something like a named pipe with no
    // writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

int replay_session_next_free_slot(void)
{
    for (int slot = 0; slot < static_cast<int>(kSlots); ++slot)
        if (!replay_session_slot_exists(slot)) return slot;
    return -1;
}

int replay_session_delete_slot(int slot)
{
    char path[REPLAY_PATH_MAX];
    return replay_session_slot_path(slot, path, sizeof path) && ::unlink(path) == 0;
}

int replay_session_slot_info(int slot, char *name, size_t name_size, u32 *thumb)
{
    // Cleared first, so that every return, including failures and replays without a fitting
    // picture, leaves the caller a defined blank image.
    if (thumb) std::memset(thumb, 0, 4u * REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT);
    Owned<ReplayFileInfo> info = allocate<ReplayFileInfo>(1);
    char path[REPLAY_PATH_MAX];
    if (!info || !read_slot_replay(slot, info.get(), path, sizeof path)) return 0;
    if (name && name_size) std::snprintf(name, name_size, "%s", info->name);
    // From here on the slot counts as readable, and a missing or unreadable thumbnail still
    // returns 1. The size test keeps the copy within the caller's array.
    if (!thumb || info->thumb_width != REPLAY_THUMB_WIDTH || info->thumb_height != REPLAY_THUMB_HEIGHT) return 1;
    FILE *file = input_route_open(path);
    if (!file) return 1;
    std::vector<u8> bytes(4u * REPLAY_THUMB_WIDTH * REPLAY_THUMB_HEIGHT);
    if (read_at(file, info->thumb_offset, bytes.data(), bytes.size()))
        for (size_t i = 0; i < bytes.size() / 4; ++i) thumb[i] = le32(bytes.data() + 4 * i);
    std::fclose(file);
    return 1;
}

// Works on a copy beside the slot file and replaces the slot only after the copy has been read
// back and shows the new name. It is allowed only while idle.
int replay_session_rename_slot(int slot, const char *name)
{
    if (s.state != REPLAY_STATE_IDLE || !name_ok(name)) return 0;
    char path[REPLAY_PATH_MAX];
    Owned<ReplayFileInfo> info = allocate<ReplayFileInfo>(1);
    if (!info || !read_slot_replay(slot, info.get(), path, sizeof path)) return 0;
    const std::string renamed = std::string(path) + ".rename";
    ::unlink(renamed.c_str());
    std::string read_name;
    // Published straight over the slot file: a crash leaves either the old replay or the renamed one.
    const bool ok = rename_into(path, renamed, name) && replay_reads(renamed.c_str(), &read_name) &&
                    read_name == name && psx::publish_temporary_file(renamed, path) == 0;
    if (!ok) ::unlink(renamed.c_str());
    return ok;
}

// Turns a display name into a file name. The middle dot (bytes C2 B7) becomes a dash, any other
// non-ASCII character becomes one underscore however many bytes it has, and control characters and
// those reserved in file names become underscores. Trailing spaces and dots go, so a name of dots
// alone comes out empty.
void replay_session_export_file_name(const char *name, char *out, size_t size)
{
    std::string text;
    const u8 *c = reinterpret_cast<const u8 *>(name ? name : "");
    while (*c && text.size() < REPLAY_NAME_MAX) {
        if (c[0] == 0xC2 && c[1] == 0xB7) {
            text += '-';
            c += 2;
        } else if (*c >= 0x80) {
            text += '_';
            ++c;
            while ((*c & 0xC0) == 0x80) ++c;
        } else {
            text += *c < 0x20 || std::strchr("<>:\"/\\|?*", *c) ? '_' : static_cast<char>(*c);
            ++c;
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    std::snprintf(out, size, "%s", text.c_str());
}

int replay_session_export_slot(int slot, char *out, size_t size)
{
    Owned<ReplayFileInfo> info = allocate<ReplayFileInfo>(1);
    char read_path[REPLAY_PATH_MAX];
    // Stays empty when the replay has no usable name or cannot be read. The file is then named
    // after the disc serial and the local time.
    char file_name[REPLAY_NAME_MAX + 1] = {};
    if (info && read_slot_replay(slot, info.get(), read_path, sizeof read_path) && info->name[0])
        replay_session_export_file_name(info->name, file_name, sizeof file_name);
    char path[REPLAY_PATH_MAX];
    const char *dir = replay_host_export_dir();
    if (slot < 0 || slot >= static_cast<int>(kSlots) || !replay_session_slot_path(slot, path, sizeof path) || !dir || !dir[0])
        return 0;
    ::mkdir(dir, 0755);
    const std::string stamp = local_time("%Y%m%d-%H%M%S");
    // Tries the plain name first, then "-1" up to "-99". Only a name already taken moves on to the
    // next; any other error ends the export.
    for (u32 i = 0; i < kExportCandidates; ++i) {
        char candidate[REPLAY_PATH_MAX];
        const std::string suffix = i ? "-" + std::to_string(i) : "";
        if (file_name[0])
            std::snprintf(candidate, sizeof candidate, "%s/%s%s%s", dir, file_name, suffix.c_str(), kSuffix);
        else
            std::snprintf(candidate, sizeof candidate, "%s/%s-%s%s%s", dir, replay_host_disc_serial(), stamp.c_str(),
                          suffix.c_str(), kSuffix);
        FILE *target = create_exclusive(candidate);
        if (!target) {
            if (errno == EEXIST) continue;
            return 0;
        }
        const bool copied = export_into(path, target);
        // The target is closed before the results are judged, so late write errors are noticed and
        // the incomplete export is removed.
        if (std::fclose(target) != 0 || !copied) {
            ::unlink(candidate);
            return 0;
        }
        if (out && size) std::snprintf(out, size, "%s", candidate);
        return 1;
    }
    return 0;
}

// "run.qfrnpl" becomes "run.partial.qfrnpl", which keeps the ending of a replay file. A path
// without the suffix gets the same addition. A result that does not fit is refused, not cut.
int replay_session_partial_path(const char *path, char *out, size_t size)
{
    if (!path || !out || !size) return 0;
    std::string stem = path;
    if (stem.size() >= kSuffixLength && stem.compare(stem.size() - kSuffixLength, kSuffixLength, kSuffix) == 0)
        stem.resize(stem.size() - kSuffixLength);
    const std::string partial = stem + ".partial" + kSuffix;
    if (partial.size() >= REPLAY_PATH_MAX || partial.size() >= size) return 0;
    std::snprintf(out, size, "%s", partial.c_str());
    return 1;
}

int replay_session_boot_path(const char *folder, const char *name, s64 now, char *out, size_t out_size)
{
    if (!folder || !folder[0] || !out || !out_size) return 0;
    const std::time_t when = static_cast<std::time_t>(now);
    std::tm tm{};
    char stamp[32];
    // The stamp is in UTC, as its final Z says, unlike the local time used for exports.
    if (!gmtime_r(&when, &tm) || !std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm)) return 0;
    const std::string clean = boot_name(name);
    for (u32 n = 1; n <= kBootCandidates; ++n) {
        const std::string tail = n == 1 ? "" : "-" + std::to_string(n);
        const int length = std::snprintf(out, out_size, "%s/%s-boot-%s%s%s", folder, clean.c_str(), stamp, tail.c_str(), kSuffix);
        if (length < 0 || static_cast<size_t>(length) >= out_size || length >= REPLAY_PATH_MAX) return 0;
        char partial[REPLAY_PATH_MAX];
        // A candidate is taken only when both it and its partial file are absent, so a partial
        // left by an earlier run is not overwritten by the new recording. When the function
        // returns 0, out may hold a rejected candidate.
        if (!file_exists(out) && !(replay_session_partial_path(out, partial, sizeof partial) && file_exists(partial)))
            return 1;
    }
    return 0;
}

int replay_session_record_to(const char *path)
{
    // An existing file is refused here, before anything is captured, so a recording does not begin
    // for a target that is already taken.
    if (!path || !path[0] || std::strlen(path) >= REPLAY_PATH_MAX || file_exists(path)) return 0;
    return begin_recording(path, -1, false);
}

int replay_session_record_power_on(const char *path)
{
    if (!path || !path[0] || std::strlen(path) >= REPLAY_PATH_MAX || file_exists(path)) return 0;
    return begin_recording(path, -1, true);
}

int replay_session_toggle_record(void)
{
    if (s.state == REPLAY_STATE_ARMED || s.state == REPLAY_STATE_RECORDING) {
        // Only leaves a request. The recording ends at the next boundary, where the machine state
        // is complete; an ARMED one is cancelled once its anchor has arrived.
        rec().stop_requested = 1;
        return 1;
    }
    if (s.state != REPLAY_STATE_IDLE) {
        osd("Replay playing: take over to record", 1800);
        return 0;
    }
    for (int slot = 0; slot < static_cast<int>(kSlots); ++slot) {
        char path[REPLAY_PATH_MAX];
        if (!replay_session_slot_path(slot, path, sizeof path)) {
            osd("Replay not recorded: save states are not available", 2200);
            return 0;
        }
        // Uses file_exists rather than replay_session_slot_exists, so a slot file that is there
        // but cannot be opened is passed over as taken.
        if (!file_exists(path)) return begin_recording(path, slot, false);
    }
    osd("No free replay slots", 2200);
    return 0;
}

// Runs every check that can refuse before anything on the host changes. Only then are the settings
// switched and the start put in force, and the decoded data is taken over last.
int replay_session_play_file(const char *path)
{
    // Tested before the record is cleared, so a request during a running playback does not wipe
    // that playback's path and counters.
    if (s.state != REPLAY_STATE_IDLE) return refuse_playback("a replay is already recording or playing");
    clear_playback_record(path);
    PlayFile f;
    if (const char *why = read_play_file(path, f)) return refuse_playback(why);
    InputRouteMeta mine{};
    char reason[256] = {};
    if (!replay_host_identity(&mine, reason, sizeof reason)) return refuse_playback(reason);
    const BuildCompare compare = compare_products(f, mine);
    if (const char *why = same_product(f, mine, compare)) return refuse_playback(why);
    pb().cross_platform = compare.cross_platform ? 1 : 0;
    char differences[kDifferencesMax] = {};
    replay_host_settings_apply(f.info->settings, differences, sizeof differences);
    // Must be set before install_start, whose failure path restores the settings only when this
    // flag is set.
    s.settings_switched = 1;
    if (!install_start(f)) return 0;
    take_over_playback(f);
    announce_playback(compare, differences);
    std::printf("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", pb().play_path,
                pb().frames_total, compare.other_build ? 1 : 0, pb().play_power_on ? 1 : 0, pb().cross_platform ? 1 : 0);
    std::fflush(stdout);
    return 1;
}

int replay_session_play_slot(int slot)
{
    char path[REPLAY_PATH_MAX];
    if (!replay_session_slot_path(slot, path, sizeof path) || !replay_session_slot_exists(slot))
        return refuse_playback("that slot is empty");
    return replay_session_play_file(path);
}

// The host calls this once for each frame. A return of 1 means the outputs hold the input the game
// must see; 0 means the session supplied nothing and the host keeps its own input.
int replay_session_boundary(u16 word, u32 *sticks, u16 *out_word, u32 *out_sticks)
{
    // Without stick data all four axes take the centre value 0x80, which also counts as at rest.
    const u32 live = sticks ? *sticks : 0x80808080u;
    u16 unused_word = 0;
    u32 unused_sticks = 0;
    if (!out_word) out_word = &unused_word;
    if (!out_sticks) out_sticks = &unused_sticks;
    switch (s.state) {
    case REPLAY_STATE_ARMED:
        // When the anchor arrives, frame 0 is recorded at the same boundary, so the anchor and the
        // first input belong together with no frame between them.
        if (!take_anchor()) return 0;
        return record_frame(word, live, out_word, out_sticks);
    case REPLAY_STATE_RECORDING:
        return record_frame(word, live, out_word, out_sticks);
    case REPLAY_STATE_LOADING:
        if (!take_load_result()) return 0;
        return play_frame(word, live, out_word, out_sticks);
    case REPLAY_STATE_PLAYING:
        return play_frame(word, live, out_word, out_sticks);
    default:
        return 0;
    }
}

int replay_session_first_divergence(u32 *frame, u32 *parts)
{
    if (!pb().diverged) return 0;
    if (frame) *frame = pb().div_frame;
    if (parts) *parts = pb().div_parts;
    return 1;
}

u32 replay_session_digests_checked(void) { return pb().digests_checked; }

// Brings any state to idle. A running recording is cut to its last boundary and saved, a pending
// one is dropped, and a playback gets the verdict incomplete, with settings and cards restored but
// no message.
void replay_session_shutdown(void)
{
    switch (s.state) {
    case REPLAY_STATE_RECORDING:
        s.state = REPLAY_STATE_IDLE;
        // Must come before end_recording, which both decides by the frame count whether to save
        // and writes that many frames.
        end_at_last_boundary();
        end_recording();
        break;
    case REPLAY_STATE_ARMED:
        free_recording();
        s.state = REPLAY_STATE_IDLE;
        break;
    case REPLAY_STATE_LOADING:
    case REPLAY_STATE_PLAYING:
        end_playback(REPLAY_RESULT_INCOMPLETE, nullptr, nullptr, 0);
        break;
    default:
        break;
    }
}

// Zero selects the normal limit. Call it only while no recording is active: the word buffer is
// allocated for max_frames at the start, and raising the limit afterwards would let record_frame
// write past its end.
void replay_session_set_limits_for_tests(u32 max_frames, u32 max_runs)
{
    s.max_frames = max_frames ? max_frames : static_cast<u32>(REPLAY_MAX_FRAMES);
    s.max_runs = max_runs ? max_runs : static_cast<u32>(REPLAY_MAX_STEPS);
}

} // extern "C"
