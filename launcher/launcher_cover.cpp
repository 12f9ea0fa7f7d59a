// Serials, URLs, the picture check, the fetch over a list of serials and the one background job.
// The worker reads the job's serials, destination and fetcher without the lock: nothing changes them
// while a job runs, because a start is refused then.
#include "launcher/launcher_cover.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "launcher/launcher_settings_defaults.h"

namespace {

// Turns game serials into cover addresses, tries them in order through a fetcher, and puts the
// first download that passes the picture check in the destination's place. A fetch runs either on
// the caller's thread or as a single detached worker over a copied job, and both routes meet in
// fetch_serials. Downloads land in a ".part" file beside the destination, so an existing cover is
// untouched until a checked picture is ready. One mutex guards the source address and the job's
// results. A caller starts a job, polls its state and takes the finished flag once.
constexpr int kJobSerials = 4;
// The room a poll caller must provide for the serial; a canonical one needs 11 bytes with its
// terminator.
constexpr size_t kPollSerialSize = 16;
constexpr s32 kMinSide = 64;
constexpr s32 kMaxSide = 4096;
// Bounds the passes of the marker walk. Fill bytes use up passes too, so a long run of 0xFF ends
// in a refusal.
constexpr int kMaxJpegMarkers = 4096;
constexpr size_t kSourceSize = LAUNCHER_COVER_URL_MAX + 1;

// A start moves the job to running and the worker moves it to finished, where it stays until the
// next start. It returns to idle only when the thread could not be made.
enum JobStatus { kJobIdle = 0, kJobRunning = 1, kJobFinished = 2 };

// Indexed directly by the state value, so the order must match the LAUNCHER_COVER_ state
// constants; a text added in the middle would shift all those after it.
const char *const kStateTexts[] = {
    "",
    "Fetching the cover...",
    "Cover saved.",
    "No cover for this disc at the source.",
    "The cover could not be fetched (no network?).",
    "The file that came back is not a picture.",
    "This disc has no serial to look up.",
    "This system has no curl to fetch the cover with.",
    "The cover could not be saved in the game folder.",
};

// Owns copies of the serials and the destination, so the caller may free its own once the start
// returns. Only the user pointer is borrowed, and it must stay valid until the worker is done.
struct CoverJob {
    char serials[kJobSerials][LAUNCHER_COVER_SERIAL_SIZE];
    int count;
    char destination[LAUNCHER_COVER_PATH_MAX + 1];
    LauncherCoverFetcher fetcher;
    void *user;
    char used_serial[LAUNCHER_COVER_SERIAL_SIZE];
    s32 state;
    int status;
    // Separate from status: taking it clears this flag alone, so polls still return the result
    // afterwards.
    bool finished;
};

std::mutex s_cover_lock;
CoverJob s_job;
char s_source[kSourceSize] = LAUNCHER_DEFAULT_COVER_SOURCE;

// Copies all of text or, when it does not fit, leaves out empty: a cut address or path would
// name something else.
bool copy_whole_text(char *out, size_t size, const char *text)
{
    const size_t length = std::strlen(text);
    // Equality is refused as well, because the terminator needs one more byte.
    if (length >= size) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Null, empty and overlong paths are refused. The length scan stops one past the limit, and a path
// that passes fits the job's buffer with its terminator.
bool destination_usable(const char *destination)
{
    return destination != nullptr && destination[0] != '\0' &&
           strnlen(destination, LAUNCHER_COVER_PATH_MAX + 1) <= LAUNCHER_COVER_PATH_MAX;
}

// ---- the picture check ----

u32 be16(const u8 *p) { return (u32(p[0]) << 8) | p[1]; }
u32 be32(const u8 *p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

bool png_size(const u8 *b, size_t size, u32 *width, u32 *height)
{
    static const u8 kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // 24 bytes cover all that is read here: 8 of signature, 4 of chunk length, 4 of chunk type and
    // 4 each for width and height. The header chunk must come first and be 13 bytes long.
    if (size < 24 || std::memcmp(b, kSignature, 8) != 0 || be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return false;
    *width = be32(b + 16);
    *height = be32(b + 20);
    return true;
}

// The frame types whose size is not accepted. 0xC4, 0xC8 and 0xCC are left out, so the walk steps
// over them like ordinary segments. The last test has no upper end and relies on the caller's
// limit of 0xCF.
bool is_other_sof(u8 marker)
{
    return marker == 0xC3 || (marker >= 0xC5 && marker <= 0xC7) || (marker >= 0xC9 && marker <= 0xCB) ||
           marker >= 0xCD;
}

// Walks the markers up to the first frame header; every refusal is a false.
bool jpeg_size(const u8 *b, size_t size, u32 *width, u32 *height)
{
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t at = 2;
    for (int markers = 0; markers < kMaxJpegMarkers; ++markers) {
        if (at + 1 >= size || b[at] != 0xFF) return false;
        const u8 marker = b[at + 1];
        // A repeated 0xFF is padding. Moving one byte makes the second 0xFF the prefix of the next
        // marker, so FF FF C0 is read as FF C0.
        if (marker == 0xFF) {
            at += 1;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the following
        // marker for a size.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // Image data, an end or a second start before any frame header means that no size can be
        // found.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) return false;
        if (at + 4 > size) return false;
        const u32 length = be16(b + at + 2);
        // The length counts its own two bytes but not the marker's two. With at = 2 and a length
        // of 16, the segment ends at 20, where the next marker must start.
        if (length < 2 || at + 2 + length > size) return false;
        if (marker >= 0xC0 && marker <= 0xC2) {
            if (length < 8) return false;
            const u32 components = b[at + 9];
            // A frame header takes 8 bytes plus 3 per component: 11 for one component, 17 for
            // three. Any other length is refused.
            if (components < 1 || components > 4 || length != 3 * components + 8) return false;
            *height = be16(b + at + 5);
            *width = be16(b + at + 7);
            return true;
        }
        if (marker >= 0xC0 && marker <= 0xCF && is_other_sof(marker)) return false;
        at += 2 + length;
    }
    return false;
}

// ---- the fetch over a list of serials ----

// Puts the checked part file in place of the destination: the publish, or, when something in the
// destination's place refused it, a removal and a second publish.
bool replace_destination(const char *part, const char *destination)
{
    const int error = psx::publish_temporary_file(part, destination);
    if (error == 0) return true;
    // The old file is removed only when it is what blocked the publish; after any other error it
    // is left alone.
    if (psx::publish_blocked_by_target(error) && std::remove(destination) == 0 &&
        psx::publish_temporary_file(part, destination) == 0)
        return true;
    std::remove(part);
    return false;
}

// Looks at the first count rows only, since later ones may still hold serials of an earlier job.
bool seen_before(const char canonical[][LAUNCHER_COVER_SERIAL_SIZE], int count, const char *serial)
{
    for (int i = 0; i < count; ++i)
        if (std::strcmp(canonical[i], serial) == 0) return true;
    return false;
}

// What went wrong with earlier serials, kept while later ones are tried, so that the final state
// can report it.
struct FetchMemory {
    bool non_picture = false;
    bool failed = false;
};

// A download that was no picture outranks a failed fetch, and both outrank the caller's own state.
// With one serial missing at the source and another failed, the result is the network state.
s32 state_after_stop(const FetchMemory &memory, s32 no_failure)
{
    if (memory.non_picture) return LAUNCHER_COVER_NOT_A_PICTURE;
    if (memory.failed) return LAUNCHER_COVER_NO_NETWORK;
    return no_failure;
}

// The fetch itself; the destination is known to be usable.
s32 fetch_serials(const char *const *serials, s32 count, const char *destination, LauncherCoverFetcher fetcher,
                  void *user, char *out_serial)
{
    if (out_serial != nullptr) out_serial[0] = '\0';
    if (fetcher == nullptr) fetcher = launcher_cover_fetch_curl;
    std::string part = std::string(destination) + ".part";
    if (count <= 0 || serials == nullptr) return LAUNCHER_COVER_NO_SERIAL;
    std::string tried; // the canonical serials tried so far, each with its terminator
    FetchMemory memory;
    for (s32 i = 0; i < count; ++i) {
        char serial[LAUNCHER_COVER_SERIAL_SIZE];
        if (serials[i] == nullptr || !launcher_cover_serial(serials[i], serial)) continue;
        const std::string entry(serial, sizeof serial);
        // Entries have equal length and end in their terminator, so a match cannot straddle two of
        // them. Two spellings of one serial are fetched once.
        if (tried.find(entry) != std::string::npos) continue;
        tried += entry;
        char url[LAUNCHER_COVER_URL_MAX + 1];
        if (!launcher_cover_url(serial, url, sizeof url)) {
            // An address that does not fit counts as a failed fetch, not as a cover missing at the
            // source.
            memory.failed = true;
            continue;
        }
        // A part file left by an earlier attempt must not pass the check as this fetch's result.
        std::remove(part.c_str());
        const s32 result = fetcher(user, url, part.c_str());
        if (result == LAUNCHER_COVER_FETCHED) {
            if (launcher_cover_check_file(part.c_str(), nullptr, nullptr)) {
                if (!replace_destination(part.c_str(), destination)) return LAUNCHER_COVER_NOT_SAVED;
                if (out_serial != nullptr) std::memcpy(out_serial, serial, sizeof serial);
                return LAUNCHER_COVER_SAVED;
            }
            memory.non_picture = true;
        } else if (result == LAUNCHER_COVER_NO_TOOL) {
            std::remove(part.c_str());
            // Without the tool the remaining serials would fail as well, so the loop ends here,
            // but an earlier problem still takes precedence.
            return state_after_stop(memory, LAUNCHER_COVER_NO_CURL);
        } else if (result != LAUNCHER_COVER_NOT_AT_SOURCE) {
            memory.failed = true;
        }
        std::remove(part.c_str());
    }
    // Nothing in the list could be read as a serial, which differs from serials that were tried
    // and not found.
    if (tried.empty()) return LAUNCHER_COVER_NO_SERIAL;
    return state_after_stop(memory, LAUNCHER_COVER_NONE_AT_SOURCE);
}

// ---- the job ----

void *job_worker(void *)
{
    const char *serials[kJobSerials];
    for (int i = 0; i < s_job.count; ++i) serials[i] = s_job.serials[i];
    char used[LAUNCHER_COVER_SERIAL_SIZE];
    used[0] = '\0';
    // The lock must stay free during the fetch: building each address takes the same non-recursive
    // mutex, and the main thread polls meanwhile.
    const s32 state = destination_usable(s_job.destination)
                          ? fetch_serials(serials, s_job.count, s_job.destination, s_job.fetcher, s_job.user, used)
                          : LAUNCHER_COVER_NOT_SAVED;
    std::lock_guard<std::mutex> hold(s_cover_lock);
    s_job.state = state;
    std::memcpy(s_job.used_serial, used, sizeof used);
    s_job.status = kJobFinished;
    s_job.finished = true;
    return nullptr;
}

// Detached because nobody joins the worker; its results come back through s_job alone.
bool start_detached_worker()
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool made = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                      pthread_create(&thread, &attributes, job_worker, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return made;
}

// Under the lock: the distinct canonical serials of the entries, at most four.
void collect_job_serials(const char *const *serials, s32 count)
{
    // A list without a usable serial leaves the count at 0. The job still starts, and the worker
    // reports that there is no serial.
    s_job.count = 0;
    for (s32 i = 0; serials != nullptr && i < count && s_job.count < kJobSerials; ++i) {
        char serial[LAUNCHER_COVER_SERIAL_SIZE];
        if (serials[i] == nullptr || !launcher_cover_serial(serials[i], serial)) continue;
        if (seen_before(s_job.serials, s_job.count, serial)) continue;
        std::memcpy(s_job.serials[s_job.count++], serial, sizeof serial);
    }
}

} // namespace

bool launcher_cover_serial(const char *text, char out[LAUNCHER_COVER_SERIAL_SIZE])
{
    if (out == nullptr) return false;
    out[0] = '\0';
    if (text == nullptr) return false;
    // Text shorter than four characters stops at its terminator, which is not a letter, so nothing
    // past the end is read.
    for (int i = 0; i < 4; ++i)
        if (!is_ascii_letter(text[i])) return false;
    const char *at = text + 4;
    if (*at == '-' || *at == '_') ++at;
    char digits[5];
    int count = 0;
    for (; *at != '\0'; ++at) {
        // A single dot is allowed after the third digit, as in file names: "slus_012.34" becomes
        // "SLUS-01234". A second dot fails the digit test below, and so does anything after the
        // fifth digit.
        if (*at == '.' && count == 3 && at[-1] != '.') continue;
        if (count == 5 || *at < '0' || *at > '9') return false;
        digits[count++] = *at;
    }
    if (count != 5) return false;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(text[i] >= 'a' ? text[i] - ('a' - 'A') : text[i]);
    out[4] = '-';
    std::memcpy(out + 5, digits, 5);
    out[10] = '\0';
    return true;
}

bool launcher_cover_set_source(const char *address)
{
    if (address == nullptr || address[0] == '\0') return false;
    std::lock_guard<std::mutex> hold(s_cover_lock);
    // A refused address leaves the current source in force.
    if (std::strlen(address) >= sizeof s_source) return false;
    copy_whole_text(s_source, sizeof s_source, address);
    return true;
}

bool launcher_cover_source(char *out, size_t size)
{
    if (out == nullptr || size == 0) return false;
    std::lock_guard<std::mutex> hold(s_cover_lock);
    return copy_whole_text(out, size, s_source);
}

bool launcher_cover_url(const char *serial, char *out, size_t size)
{
    if (out == nullptr || size == 0) return false;
    out[0] = '\0';
    char canonical[LAUNCHER_COVER_SERIAL_SIZE];
    char source[kSourceSize];
    if (!launcher_cover_serial(serial, canonical) || !launcher_cover_source(source, sizeof source)) return false;
    // No separator is added after the source, so it must end with its own slash. It is passed as
    // an argument, so percent signs in it are copied as they are.
    const int written = std::snprintf(out, size, "%scovers/default/%s.jpg", source, canonical);
    if (written < 0 || static_cast<size_t>(written) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool launcher_cover_check_bytes(const u8 *bytes, size_t size, s32 *out_width, s32 *out_height)
{
    if (out_width != nullptr) *out_width = 0;
    if (out_height != nullptr) *out_height = 0;
    if (bytes == nullptr || size < LAUNCHER_COVER_FILE_MIN || size > LAUNCHER_COVER_FILE_MAX) return false;
    u32 width = 0, height = 0;
    if (!png_size(bytes, size, &width, &height) && !jpeg_size(bytes, size, &width, &height)) return false;
    // Compared while still unsigned, because a PNG can declare a size beyond the range of s32.
    if (width < u32(kMinSide) || width > u32(kMaxSide) || height < u32(kMinSide) || height > u32(kMaxSide))
        return false;
    if (out_width != nullptr) *out_width = s32(width);
    if (out_height != nullptr) *out_height = s32(height);
    return true;
}

bool launcher_cover_check_file(const char *path, s32 *out_width, s32 *out_height)
{
    if (out_width != nullptr) *out_width = 0;
    if (out_height != nullptr) *out_height = 0;
    std::string bytes;
    if (path == nullptr || path[0] == '\0' || !psx::read_input_file(path, LAUNCHER_COVER_FILE_MAX, bytes)) return false;
    return launcher_cover_check_bytes(reinterpret_cast<const u8 *>(bytes.data()), bytes.size(), out_width, out_height);
}

s32 launcher_cover_fetch_sync(const char *const *serials, s32 count, const char *destination,
                              LauncherCoverFetcher fetcher, void *user, char *out_serial)
{
    if (out_serial != nullptr) out_serial[0] = '\0';
    if (!destination_usable(destination)) return LAUNCHER_COVER_NOT_SAVED;
    return fetch_serials(serials, count, destination, fetcher, user, out_serial);
}

bool launcher_cover_job_start(const char *const *serials, s32 count, const char *destination,
                              LauncherCoverFetcher fetcher, void *user)
{
    if (!destination_usable(destination)) return false;
    {
        std::lock_guard<std::mutex> hold(s_cover_lock);
        // A finished job whose result was never taken does not block a new start; its result is
        // overwritten.
        if (s_job.status == kJobRunning) return false;
        collect_job_serials(serials, count);
        copy_whole_text(s_job.destination, sizeof s_job.destination, destination);
        s_job.fetcher = fetcher != nullptr ? fetcher : launcher_cover_fetch_curl;
        s_job.user = user;
        s_job.used_serial[0] = '\0';
        s_job.finished = false;
        s_job.state = LAUNCHER_COVER_NO_NETWORK;
        s_job.status = kJobRunning;
    }
    // The lock is released by now. The job was marked running first, so a second start is refused
    // while the thread is being made.
    if (start_detached_worker()) return true;
    std::lock_guard<std::mutex> hold(s_cover_lock);
    s_job.status = kJobIdle;
    return false;
}

s32 launcher_cover_job_poll(char *out_serial)
{
    if (out_serial != nullptr) out_serial[0] = '\0';
    std::lock_guard<std::mutex> hold(s_cover_lock);
    if (s_job.status == kJobIdle) return LAUNCHER_COVER_IDLE;
    if (s_job.status == kJobRunning) return LAUNCHER_COVER_RUNNING;
    // Empty when no cover was saved, since the worker then hands over an empty serial.
    if (out_serial != nullptr) copy_whole_text(out_serial, kPollSerialSize, s_job.used_serial);
    return s_job.state;
}

// True once per finished job. A new start also clears the flag, so an untaken finish is lost then.
bool launcher_cover_job_take_finished(void)
{
    std::lock_guard<std::mutex> hold(s_cover_lock);
    const bool finished = s_job.finished;
    s_job.finished = false;
    return finished;
}

const char *launcher_cover_state_text(s32 state)
{
    return state >= 0 && state < s32(sizeof kStateTexts / sizeof kStateTexts[0]) ? kStateTexts[state] : "";
}
