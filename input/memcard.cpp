// The memory-card files. Each slot keeps its whole image in memory; the file is read when the
// card is bound and replaced after every written sector. A publish never touches the card file
// until the rename, so a failed write leaves the player's file as it was and keeps the card dirty
// for the next attempt. Extension bytes that were not understood (unreadable, too long, refused or
// not yet seen by the installed codec) refuse every flush rather than being dropped from the file.
#include "input/memcard.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "core/zero_fill.h"

namespace {

constexpr u32 kPublishAttempts = 32;
constexpr u32 kFirstBrokenSector = 16;
constexpr u32 kFirstUnusedSector = 36;
constexpr u32 kHeaderCopySector = 63;
constexpr u32 kFirstDataSector = 64;
constexpr u8 kFreeFrame = 0xA0;
constexpr u8 kUsedFrameTag = 0x50;
constexpr mode_t kPublishMode = 0600;
constexpr mode_t kDirectoryMode = 0755;

struct Card {
    u8 image[MEMCARD_IMAGE_BYTES];
    char path[MEMCARD_PATH_CHARS];
    int present;
    int dirty;
    u8 *extension; // malloc'd; owned by the record
    u32 extension_length;
    int extension_error;
    int extension_load_failed;
    int last_flush_result;
    char refusal[128]; // why a bound card is absent; empty when it is present or was not asked for
    int stale_swept;   // the temporaries of killed writers have been looked for since binding
    int failure_told;  // the current run of failed publishes has been reported
};

// Plain records (no destructors), so an exit-time flush never meets a destroyed object.
Card cards[MEMCARD_SLOTS];
Card replay_saved_cards[MEMCARD_SLOTS];
int replay_cards_in = 0;
MemcardExtensionLoadFn extension_load = nullptr;
MemcardExtensionSaveFn extension_save = nullptr;
u32 sequence = 0;
int publish_error = 0; // errno of the last failed publish

bool valid_slot(int slot) { return slot >= 0 && slot < MEMCARD_SLOTS; }

bool fits_path_field(const char *path) { return std::strlen(path) < MEMCARD_PATH_CHARS; }

void drop_extension(Card &c)
{
    std::free(c.extension);
    c.extension = nullptr;
    c.extension_length = 0;
    c.extension_error = 0;
    c.extension_load_failed = 0;
}

void forget_card(Card &c)
{
    std::free(c.extension);
    psx_zero_fill(&c, sizeof c);
}

// ---- Format ----

void seal_frame(u8 *frame)
{
    u8 x = 0;
    for (u32 i = 0; i + 1 < MEMCARD_SECTOR_BYTES; ++i)
        x ^= frame[i];
    frame[MEMCARD_SECTOR_BYTES - 1] = x;
}

u8 *sector_at(u8 *image, u32 sector) { return image + sector * MEMCARD_SECTOR_BYTES; }

// ---- Plain file I/O ----

// Bytes read until n or the end of the file; -1 on a read error.
long long read_up_to(int fd, u8 *out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += (std::size_t)got;
    }
    return (long long)done;
}

enum class PlainWrite { NotOpened, Failed, Written };

// A plain write of a whole card to a regular file (flags choose creation or truncation). Never
// blocks on a FIFO and never writes into a device. A card made here has the mode a published card
// has, which later saves then keep.
PlainWrite write_card_file(const char *path, const u8 *image, int flags)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags, kPublishMode);
    if (fd < 0)
        return PlainWrite::NotOpened;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PlainWrite::NotOpened;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool written = psx::write_all(fd, image, MEMCARD_IMAGE_BYTES);
    return (::close(fd) == 0) && written ? PlainWrite::Written : PlainWrite::Failed;
}

// The card file does not exist (a dangling link or an unreadable file does).
bool file_missing(const char *path)
{
    struct stat st {};
    return ::lstat(path, &st) != 0 && errno == ENOENT;
}

// Every "/" or "\" after the first character ends a folder to create, then the whole path;
// folders that exist and errors are left to the card's own open to report.
bool make_directories(const char *dir)
{
    if (std::strlen(dir) >= MEMCARD_PATH_CHARS)
        return false;
    char path[MEMCARD_PATH_CHARS];
    std::strcpy(path, dir);
    std::size_t n = std::strlen(path);
    while (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\'))
        path[--n] = '\0';
    for (std::size_t i = 1; i < n; ++i) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        const char kept = path[i];
        path[i] = '\0';
        ::mkdir(path, kDirectoryMode);
        path[i] = kept;
    }
    if (n > 0)
        ::mkdir(path, kDirectoryMode);
    return true;
}

// ---- Loading ----

void tell_codec(int slot, Card &c, const u8 *extension, u32 length)
{
    if (extension_load && extension_load(slot, c.image, extension, length) < 0)
        c.extension_load_failed = 1;
}

// The bytes after the image: none, up to 131,072 kept for the next publish, or an error that
// refuses every flush.
void read_extension(int fd, Card &c)
{
    u8 first = 0;
    const long long got = read_up_to(fd, &first, 1);
    if (got <= 0) {
        c.extension_error = got < 0;
        return;
    }
    u8 *buffer = static_cast<u8 *>(std::malloc(MEMCARD_EXTENSION_MAX + 1));
    if (!buffer) {
        c.extension_error = 1;
        return;
    }
    buffer[0] = first;
    const long long more = read_up_to(fd, buffer + 1, MEMCARD_EXTENSION_MAX);
    if (more < 0 || (u64)more + 1 > MEMCARD_EXTENSION_MAX) {
        std::free(buffer);
        c.extension_error = 1;
        return;
    }
    c.extension = buffer;
    c.extension_length = (u32)more + 1;
}

void refuse(Card &c, const char *what, const char *why)
{
    std::snprintf(c.refusal, sizeof c.refusal, "%s%s", what, why);
}

// Whether bytes follow where the image ends; a read error counts as more.
bool more_after_image(int fd)
{
    u8 next = 0;
    return read_up_to(fd, &next, 1) != 0;
}

// Reads a card from an open file; false (with the refusal kept) when the image itself is short or
// unreadable, or, with no extension codec to own them, when bytes follow it: such a file is no
// card of ours (another format, or a card with a mod's data) and is left as it is.
bool load_card(int slot, Card &c, int fd)
{
    drop_extension(c);
    if (read_up_to(fd, c.image, MEMCARD_IMAGE_BYTES) != (long long)MEMCARD_IMAGE_BYTES) {
        refuse(c, "", "shorter than a card (131072 bytes) or unreadable");
        return false;
    }
    if (!extension_load) {
        if (!more_after_image(fd))
            return true;
        refuse(c, "", "longer than a card (131072 bytes); the file is left as it is");
        return false;
    }
    read_extension(fd, c);
    tell_codec(slot, c, c.extension, c.extension_length);
    return true;
}

// Opens a card file as outside input: no FIFO or device, and the reads above are bounded.
int open_card_file(const char *path, std::string *why = nullptr)
{
    return psx::open_input_file(path, UINT64_MAX, nullptr, why);
}

// The bound card's file; a refusal is kept for the shells to tell.
int open_bound_card(Card &c)
{
    std::string why;
    const int fd = open_card_file(c.path, &why);
    if (fd < 0)
        refuse(c, "", why.c_str());
    return fd;
}

void create_card(int slot, Card &c)
{
    memcard_format_image(c.image);
    errno = 0;
    const PlainWrite written = write_card_file(c.path, c.image, O_CREAT | O_EXCL);
    if (written != PlainWrite::Written) {
        refuse(c, "cannot be created: ", errno ? std::strerror(errno) : "not a regular file");
        // A half-written card of ours would fail every later load; one made by anybody else
        // (the exclusive create lost a race) is not ours to remove.
        if (written == PlainWrite::Failed)
            ::unlink(c.path);
        return;
    }
    c.present = 1;
    tell_codec(slot, c, nullptr, 0);
}

// Empty when no path fits: an over-long path is refused, never cut into another file's name.
void default_path(const char *dir, int slot, char (&out)[MEMCARD_PATH_CHARS])
{
    out[0] = '\0';
    if (!dir || !dir[0])
        return;
    const int n = std::snprintf(out, sizeof out, "%s/card%d.mcd", dir, slot + 1);
    if (n < 0 || (std::size_t)n >= sizeof out)
        out[0] = '\0';
}

void bind_slot(int slot, const char *dir, const MemcardSlotSpec *spec)
{
    Card &c = cards[slot];
    if (spec && !spec->inserted)
        return;
    if (spec && spec->path && spec->path[0]) {
        if (!fits_path_field(spec->path)) {
            refuse(c, "", "the path is too long");
            return;
        }
        std::strcpy(c.path, spec->path);
    } else {
        default_path(dir, slot, c.path);
        if (!c.path[0]) {
            if (dir && dir[0])
                refuse(c, "", "the card folder's path is too long");
            return;
        }
    }
    const int fd = open_bound_card(c);
    if (fd >= 0) {
        c.present = load_card(slot, c, fd);
        ::close(fd);
    } else if (file_missing(c.path)) {
        c.refusal[0] = '\0';
        create_card(slot, c);
    }
}

// ---- Publishing ----

// ".<sequence>" after the process id of a publish's temporary name.
bool card_temporary_rest(std::string_view rest)
{
    return rest.size() > 1 && rest[0] == '.' && rest.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// The image and its extension into a fresh temporary file beside the card, published over the
// card file (flushed to disk, then renamed). A card path that is a symbolic link is written through: the file it
// names is replaced (its temporary beside it) and the link stays a link. Any failure after the
// open removes the temporary file. The first publish after binding also removes the temporaries
// that killed writers left beside the card.
int publish_card(Card &c, const u8 *extension, u32 length)
{
    const std::string card = psx::link_destination(c.path).string();
    if (!c.stale_swept) {
        c.stale_swept = 1;
        psx::remove_stale_temporaries(card, ".tmp.", card_temporary_rest);
    }
    // The card file keeps the permission bits the player gave it; a new one gets the publish mode.
    struct stat existing {};
    const bool keep_mode = ::stat(card.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    for (u32 attempt = 0; attempt < kPublishAttempts; ++attempt) {
        const std::string temporary =
            card + ".tmp." + std::to_string((unsigned long)::getpid()) + "." + std::to_string(++sequence);
        const char *tmp = temporary.c_str();
        const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPublishMode);
        if (fd < 0) {
            publish_error = errno;
            continue;
        }
        FILE *f = ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            ::unlink(tmp);
            return MEMCARD_FLUSH_FAILED;
        }
        errno = 0;
        bool ok = !keep_mode || ::fchmod(fd, existing.st_mode & 07777) == 0;
        ok = ok && std::fwrite(c.image, 1, MEMCARD_IMAGE_BYTES, f) == MEMCARD_IMAGE_BYTES;
        ok = ok && (length == 0 || std::fwrite(extension, 1, length, f) == length);
        ok = ok && std::fflush(f) == 0;
        const int write_error = errno;
        ok = (std::fclose(f) == 0) && ok;
        const int publish_failure = ok ? psx::publish_temporary_file(temporary, card) : 0;
        if (!ok || publish_failure != 0) {
            publish_error = ok ? publish_failure : write_error ? write_error : errno;
            ::unlink(tmp);
            return MEMCARD_FLUSH_FAILED;
        }
        return MEMCARD_FLUSH_OK;
    }
    return MEMCARD_FLUSH_FAILED;
}

// With a codec its fresh extension bytes are published and kept; without one the bytes read
// from the file go back unchanged.
int flush_with_codec(int slot, Card &c)
{
    u8 *buffer = static_cast<u8 *>(std::malloc(MEMCARD_EXTENSION_MAX));
    if (!buffer)
        return MEMCARD_FLUSH_FAILED;
    const u32 length = (u32)extension_save(slot, c.image, buffer, MEMCARD_EXTENSION_MAX);
    if (length > MEMCARD_EXTENSION_MAX) {
        std::free(buffer);
        return MEMCARD_FLUSH_REFUSED;
    }
    if (publish_card(c, buffer, length) != MEMCARD_FLUSH_OK) {
        std::free(buffer);
        return MEMCARD_FLUSH_FAILED;
    }
    std::free(c.extension);
    c.extension = buffer;
    c.extension_length = length;
    c.dirty = 0;
    return MEMCARD_FLUSH_OK;
}

int flush_card(int slot, Card &c)
{
    if (c.extension_error || c.extension_load_failed)
        return MEMCARD_FLUSH_REFUSED;
    if (extension_save)
        return flush_with_codec(slot, c);
    const int result = publish_card(c, c.extension, c.extension_length);
    if (result == MEMCARD_FLUSH_OK)
        c.dirty = 0;
    return result;
}

void unbind(Card &c)
{
    drop_extension(c);
    c.path[0] = '\0';
    c.present = 0;
    c.dirty = 0;
}

// The folder part of a card path: up to its last separator, unless that is the first character.
void make_parent_directory(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    const char *last = slash > backslash ? slash : backslash;
    if (!last || last == path)
        return;
    char dir[MEMCARD_PATH_CHARS];
    const std::size_t n = (std::size_t)(last - path);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    make_directories(dir);
}

} // namespace

// What the guest expects of an unused card: the "MC" header, fifteen free directory frames, an
// empty broken-sector list, and 0xFF in every data sector.
void memcard_format_image(u8 *image)
{
    std::memset(image, 0xFF, MEMCARD_IMAGE_BYTES);
    std::memset(image, 0, kFirstDataSector * MEMCARD_SECTOR_BYTES);
    u8 *header = sector_at(image, 0);
    header[0] = 0x4D;
    header[1] = 0x43;
    seal_frame(header);
    for (u32 s = 1; s < kFirstBrokenSector; ++s) {
        u8 *frame = sector_at(image, s);
        frame[0] = kFreeFrame;
        frame[8] = frame[9] = 0xFF;
        seal_frame(frame);
    }
    for (u32 s = kFirstBrokenSector; s < kFirstUnusedSector; ++s) {
        u8 *frame = sector_at(image, s);
        std::memset(frame, 0xFF, 4);
        frame[8] = frame[9] = 0xFF;
        seal_frame(frame);
    }
    std::memcpy(sector_at(image, kHeaderCopySector), header, MEMCARD_SECTOR_BYTES);
}

void memcard_init_slots(const char *dir, const MemcardSlotSpec specs[MEMCARD_SLOTS])
{
    if (replay_cards_in)
        return;
    for (Card &c : cards)
        forget_card(c);
    if (dir && dir[0])
        make_directories(dir);
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot)
        bind_slot(slot, dir, specs ? &specs[slot] : nullptr);
}

void memcard_init(const char *dir) { memcard_init_slots(dir, nullptr); }

void memcard_set_extension_codec(MemcardExtensionLoadFn load, MemcardExtensionSaveFn save)
{
    const bool install = load && save;
    extension_load = install ? load : nullptr;
    extension_save = install ? save : nullptr;
    for (Card &c : cards) {
        if (!install)
            c.extension_load_failed = 0;
        else if (c.present)
            c.extension_load_failed = 1;
    }
}

int memcard_extension_codec_active(void) { return extension_load != nullptr; }

int memcard_is_present(int slot) { return valid_slot(slot) && cards[slot].present; }

const char *memcard_slot_refusal(int slot) { return valid_slot(slot) ? cards[slot].refusal : ""; }

int memcard_read_sector(int slot, u32 sector, u8 out[MEMCARD_SECTOR_BYTES])
{
    if (!memcard_is_present(slot) || sector >= MEMCARD_SECTORS || !out)
        return -1;
    std::memcpy(out, sector_at(cards[slot].image, sector), MEMCARD_SECTOR_BYTES);
    return 0;
}

int memcard_write_sector(int slot, u32 sector, const u8 data[MEMCARD_SECTOR_BYTES])
{
    if (!memcard_is_present(slot) || sector >= MEMCARD_SECTORS || !data)
        return -1;
    std::memcpy(sector_at(cards[slot].image, sector), data, MEMCARD_SECTOR_BYTES);
    cards[slot].dirty = 1;
    return 0;
}

// A card that cannot be written stays dirty and is tried again at the next flush; the player hears
// of it once per run of failures, not at every written sector.
static void tell_flush_failure(int slot, Card &c)
{
    if (c.last_flush_result == MEMCARD_FLUSH_OK) {
        c.failure_told = 0;
        return;
    }
    if (c.failure_told)
        return;
    c.failure_told = 1;
    const char *why = c.last_flush_result == MEMCARD_FLUSH_REFUSED ? "its extension data was not understood"
                      : publish_error                              ? std::strerror(publish_error)
                                                                   : "the write failed";
    std::fprintf(stderr, "quillfern: memory card %d (%s) was not saved: %s; the file keeps its earlier contents\n",
                 slot + 1, c.path, why);
}

void memcard_flush(int slot)
{
    if (!valid_slot(slot) || replay_cards_in)
        return;
    Card &c = cards[slot];
    if (!c.dirty || !c.path[0])
        return;
    publish_error = 0;
    c.last_flush_result = flush_card(slot, c);
    tell_flush_failure(slot, c);
}

void memcard_flush_all(void)
{
    if (replay_cards_in)
        return;
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_flush_at_exit(void)
{
    if (replay_cards_in)
        return 0;
    int unsaved = 0;
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot) {
        Card &c = cards[slot];
        if (!c.dirty || !c.path[0])
            continue;
        c.failure_told = 0; // the last chance is told even when an earlier failure was
        memcard_flush(slot);
        if (c.dirty)
            ++unsaved;
    }
    return unsaved;
}

int memcard_last_flush_result(int slot) { return valid_slot(slot) ? cards[slot].last_flush_result : -1; }

int memcard_format_file(const char *path)
{
    if (!path || !path[0])
        return -1;
    u8 *image = static_cast<u8 *>(std::malloc(MEMCARD_IMAGE_BYTES));
    if (!image)
        return -1;
    memcard_format_image(image);
    const bool ok = write_card_file(path, image, O_CREAT | O_TRUNC) == PlainWrite::Written;
    std::free(image);
    return ok ? 0 : -1;
}

int memcard_summary_path(const char *path, MemcardSummary *out)
{
    if (!out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->total_blocks = MEMCARD_DIRECTORY_FRAMES;
    const int fd = path ? open_card_file(path) : -1;
    if (fd < 0)
        return 0;
    out->exists = 1;
    u8 *image = static_cast<u8 *>(std::malloc(MEMCARD_IMAGE_BYTES));
    const long long got = image ? read_up_to(fd, image, MEMCARD_IMAGE_BYTES) : 0;
    const u64 read = got > 0 ? (u64)got : 0;
    out->formatted = read == MEMCARD_IMAGE_BYTES && image[0] == 0x4D && image[1] == 0x43;
    for (u32 k = 1; k <= MEMCARD_DIRECTORY_FRAMES; ++k) {
        if (read > k * MEMCARD_SECTOR_BYTES && (image[k * MEMCARD_SECTOR_BYTES] & 0xF0) == kUsedFrameTag) {
            out->used[k - 1] = 1;
            ++out->used_blocks;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        out->mtime = (s64)st.st_mtime;
        out->size = (s64)st.st_size;
    } else {
        out->size = (s64)read;
    }
    std::free(image);
    ::close(fd);
    return 0;
}

int memcard_debug_info(int slot, char *path, u8 first_bytes[2], int *present, int *dirty)
{
    if (!valid_slot(slot))
        return -1;
    const Card &c = cards[slot];
    if (path)
        std::memcpy(path, c.path, std::strlen(c.path) + 1);
    if (first_bytes) {
        first_bytes[0] = c.image[0];
        first_bytes[1] = c.image[1];
    }
    if (present)
        *present = c.present;
    if (dirty)
        *dirty = c.dirty;
    return 0;
}

u32 memcard_debug_read_buffer(int slot, u32 offset, u32 length, u8 *out)
{
    if (!memcard_is_present(slot) || !out || length == 0 || offset >= MEMCARD_IMAGE_BYTES)
        return 0;
    const u32 n = length < MEMCARD_IMAGE_BYTES - offset ? length : MEMCARD_IMAGE_BYTES - offset;
    std::memcpy(out, cards[slot].image + offset, n);
    return n;
}

int memcard_export_raw(int slot, u8 out[MEMCARD_IMAGE_BYTES])
{
    if (!memcard_is_present(slot) || !out)
        return -1;
    std::memcpy(out, cards[slot].image, MEMCARD_IMAGE_BYTES);
    return 0;
}

int memcard_import_raw(int slot, const u8 data[MEMCARD_IMAGE_BYTES])
{
    if (!valid_slot(slot) || !data || !cards[slot].path[0])
        return -1;
    Card &c = cards[slot];
    std::memcpy(c.image, data, MEMCARD_IMAGE_BYTES);
    drop_extension(c);
    tell_codec(slot, c, nullptr, 0);
    c.present = 1;
    c.dirty = 1;
    memcard_flush(slot);
    return c.last_flush_result;
}

int memcard_replay_supported(void)
{
    if (memcard_extension_codec_active())
        return 0;
    for (const Card &c : cards) {
        if (c.extension_length || c.extension_error || c.extension_load_failed)
            return 0;
    }
    return 1;
}

int memcard_replay_begin(const u8 *images, u32 present_bits)
{
    if (!images || present_bits > 3 || !memcard_replay_supported())
        return -1;
    if (replay_cards_in) {
        for (Card &c : cards)
            forget_card(c);
    } else {
        memcard_flush_all();
        for (const Card &c : cards) {
            if (c.dirty && c.path[0])
                return -1;
        }
        std::memcpy(replay_saved_cards, cards, sizeof cards);
        std::memset(cards, 0, sizeof cards);
        replay_cards_in = 1;
    }
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot) {
        std::memcpy(cards[slot].image, images + (std::size_t)slot * MEMCARD_IMAGE_BYTES, MEMCARD_IMAGE_BYTES);
        cards[slot].present = (present_bits >> slot) & 1;
    }
    return 0;
}

void memcard_replay_end(void)
{
    if (!replay_cards_in)
        return;
    for (Card &c : cards)
        forget_card(c);
    std::memcpy(cards, replay_saved_cards, sizeof cards);
    std::memset(replay_saved_cards, 0, sizeof replay_saved_cards);
    replay_cards_in = 0;
}

// Only a present card moves: an absent one has no image to write, so its slot is just rebound.
int memcard_rebind_dir(const char *dir)
{
    if (replay_cards_in || !dir || !dir[0] || !make_directories(dir))
        return -1;
    int result = 0;
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot) {
        Card &c = cards[slot];
        if (!c.present && !c.path[0])
            continue;
        char path[MEMCARD_PATH_CHARS];
        default_path(dir, slot, path);
        if (!path[0]) {
            result = -1;
            continue;
        }
        std::strcpy(c.path, path);
        if (!c.present)
            continue;
        c.dirty = 1;
        memcard_flush(slot);
        if (c.last_flush_result != MEMCARD_FLUSH_OK)
            result = -1;
    }
    return result;
}

int memcard_rebind_paths(const char *path0, const char *path1)
{
    if (replay_cards_in)
        return -1;
    int result = 0;
    const char *paths[MEMCARD_SLOTS] = {path0, path1};
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot) {
        if (paths[slot] && paths[slot][0] && memcard_rebind_path(slot, paths[slot]) != 0)
            result = -1;
    }
    return result;
}

int memcard_rebind_path(int slot, const char *path)
{
    if (replay_cards_in || !valid_slot(slot))
        return -1;
    Card &c = cards[slot];
    if (!path || !path[0]) {
        unbind(c);
        return 0;
    }
    if (!fits_path_field(path))
        return -1;
    std::strcpy(c.path, path);
    make_parent_directory(path);
    return 0;
}

int memcard_reload_bound(void)
{
    if (replay_cards_in)
        return 0;
    for (int slot = 0; slot < MEMCARD_SLOTS; ++slot) {
        Card &c = cards[slot];
        const int fd = c.path[0] ? open_card_file(c.path) : -1;
        if (fd < 0) {
            drop_extension(c);
            c.present = 0;
        } else {
            c.refusal[0] = '\0';
            c.present = load_card(slot, c, fd);
            ::close(fd);
        }
        c.dirty = 0;
    }
    return 0;
}

void memcard_reset(void)
{
    for (Card &c : cards)
        forget_card(c);
    for (Card &c : replay_saved_cards)
        forget_card(c);
    replay_cards_in = 0;
    extension_load = nullptr;
    extension_save = nullptr;
    sequence = 0;
}
