// Resumable TAS states saved at chosen frame returns of a reference run, each with a manifest
// naming what the state depends on (program, input route, configuration, memory cards) so that a
// resume can refuse a mismatch. A save that cannot be made says why and the run goes on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/atomic_write.h"
#include "core/memory.h"
#include "core/psx_hash.h"
#include "debug/debug_server.h"
#include "disc/psx_sha256.h"
#include "exec/dirty_ram_interp.h"
#include "input/memcard.h"
#include "states/boot_state.h"
#include "states/input_route_observer.h"
#include "states/savestate.h"
#include "states/source_capture.h"
#include "states/source_capture_internal.h"
#include "states/source_stateio_identity.h"

namespace {

// Saves a resumable state when a listed frame returns, then writes the memory cards, the observer
// checkpoint and a JSON manifest beside it. Control runs from the trigger test through the state
// file and its hash to the side files, with a Manifest gathering each result on the way. The
// manifest is written last, so a save stopped earlier adds none. A request that meets no usable
// continuation point is kept in a static and served at a later return. Failures are reported on
// stderr and end only that save.
constexpr size_t kReadPiece = 64 * 1024;
constexpr u32 kRamBytes = 2 * 1024 * 1024;
constexpr size_t kStatePathMax = 4096;
constexpr u32 kObserverCheckpointMax = 16 * 1024 * 1024;
// Takes the place of a digest in the manifest when there is no card or no active observer.
constexpr char kAbsent[] = "none";

// The frame of the oldest request still waiting; 0 means none, which works because frame 0 never
// triggers.
u32 s_tas_deferred_request;
// One buffer serves both cards in turn, so an image must be written and hashed before the next
// card is exported.
u8 s_card_image[MEMCARD_IMAGE_BYTES];

struct Manifest {
    u32 frame, requested_frame;
    u64 cycle, ram_digest;
    u32 bios_checksum, entry_pc;
    std::string state_path;
    char state_sha256[SOURCE_STATEIO_HEX_SIZE];
    u64 state_bytes;
    char config_digest[SOURCE_STATEIO_HEX_SIZE], exe_sha256[SOURCE_STATEIO_HEX_SIZE], route_sha256[SOURCE_STATEIO_HEX_SIZE];
    char card_sha256[2][SOURCE_STATEIO_HEX_SIZE];
    char observer_sha256[SOURCE_STATEIO_HEX_SIZE];
    int disc_number;
};

// The trigger list read once: its entries up to the first malformed one.
const std::vector<u32> &trigger_frames()
{
    // The static's initialiser runs at the first call only, so later changes to the variable are
    // not seen. A repeated frame does no harm, since the list is only searched for membership.
    static const std::vector<u32> s_frames = [] {
        std::vector<u32> frames;
        const char *text = std::getenv("PSX_TAS_SAVE_STATE_AT");
        for (const char *entry = text; entry && *entry;) {
            const char *comma = std::strchr(entry, ',');
            const char *end = comma ? comma : entry + std::strlen(entry);
            u32 frame = 0;
            if (!source_capture::parse_frame(entry, end, 0xFFFFFFFFu, &frame))
                break;
            frames.push_back(frame);
            if (!comma)
                break;
            entry = comma + 1;
        }
        return frames;
    }();
    return s_frames;
}

bool triggered(u32 frame)
{
    if (frame == 0)
        return false;
    for (u32 f : trigger_frames())
        if (f == frame)
            return true;
    return false;
}

bool state_path_for(u32 frame, std::string *path)
{
    // A named path is used unchanged whatever the frame. Otherwise the frame goes into the name:
    // return 42 gives "/tas-state-000042.pst" under the capture directory.
    const char *named = std::getenv("PSX_TAS_SAVE_STATE_PATH");
    if (named && named[0]) {
        *path = named;
        return true;
    }
    const char *dir = source_capture::capture_dir();
    if (!dir)
        return false;
    char name[32];
    std::snprintf(name, sizeof name, "/tas-state-%06u.pst", frame);
    *path = std::string(dir) + name;
    return true;
}

void to_hex(const u8 digest[32], char out[SOURCE_STATEIO_HEX_SIZE])
{
    for (int i = 0; i < 32; ++i)
        std::snprintf(out + i * 2, 3, "%02x", digest[i]);
}

// The SHA-256 and size of a file as it now lies on disk, read in 64 KiB pieces.
bool hash_file(const char *path, char hex[SOURCE_STATEIO_HEX_SIZE], u64 *bytes)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::vector<u8> piece(kReadPiece);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    u64 total = 0;
    size_t got = 0;
    while ((got = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
        psx_sha256_update(&ctx, piece.data(), got);
        total += got;
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before the stream is closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    to_hex(digest, hex);
    *bytes = total;
    return ok;
}

u64 ram_digest()
{
    const u8 *ram = memory_get_ram_ptr();
    if (!ram)
        return 0;
    return psx_fnv1a64(PSX_FNV1A64_BASIS, ram, kRamBytes);
}

int create_truncated(const char *path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

// Writes, syncs and closes fd; false when any of them fails.
bool write_whole(int fd, const u8 *data, size_t size)
{
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where the last call
    // stopped.
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0)
            break;
        done += (size_t)wrote;
    }
    const bool synced = done == size && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when the write or the sync has
    // failed.
    return ::close(fd) == 0 && synced;
}

// Card n (1 or 2) beside the state through a temporary file; its hash, or "none" without a card.
bool save_card(const std::string &state_path, int card, u32 frame, char hex[SOURCE_STATEIO_HEX_SIZE])
{
    // Cards count from 1 in file names and messages, slots from 0: card 1 is slot 0 and goes to
    // the state path followed by ".card1.mcd".
    const int slot = card - 1;
    if (!memcard_is_present(slot)) {
        std::snprintf(hex, SOURCE_STATEIO_HEX_SIZE, "%s", kAbsent);
        return true;
    }
    const std::string path = state_path + ".card" + std::to_string(card) + ".mcd";
    if (memcard_export_raw(slot, s_card_image) != 0) {
        std::fprintf(stderr, "[tas-stateio] save refused: cannot capture card %d at return %u\n", card, frame);
        return false;
    }
    const std::string_view image(reinterpret_cast<const char *>(s_card_image), sizeof s_card_image);
    if (!psx::atomic_write_file(path, image)) {
        std::fprintf(stderr, "[tas-stateio] save refused: cannot write card %d at return %u\n", card, frame);
        return false;
    }
    u8 digest[32];
    // The hash is taken from the same buffer that was written, so it describes the exported image
    // without reading the file back.
    psx_sha256_compute(s_card_image, sizeof s_card_image, digest);
    to_hex(digest, hex);
    return true;
}

bool save_observer(const std::string &state_path, char hex[SOURCE_STATEIO_HEX_SIZE])
{
    if (!input_route_observer_checkpoint_active()) {
        std::snprintf(hex, SOURCE_STATEIO_HEX_SIZE, "%s", kAbsent);
        return true;
    }
    std::vector<u8> checkpoint(kObserverCheckpointMax);
    const int bytes = input_route_observer_checkpoint_save(checkpoint.data(), kObserverCheckpointMax);
    const std::string path = state_path + ".input-observer";
    // An empty or failed checkpoint opens no file, so an existing one at that path is not
    // truncated for nothing.
    const int fd = bytes > 0 ? create_truncated(path.c_str()) : -1;
    if (fd < 0 || !write_whole(fd, checkpoint.data(), (size_t)bytes))
        return false;
    u8 digest[32];
    psx_sha256_compute(checkpoint.data(), (size_t)bytes, digest);
    to_hex(digest, hex);
    return true;
}

std::string json_escaped(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += (char)c;
        }
    }
    return out;
}

bool write_manifest(const Manifest &m)
{
    if (m.state_path.size() > kStatePathMax)
        return false;
    const std::string path = m.state_path + ".json";
    // O_EXCL makes the open fail when the manifest already exists, so an earlier one is never
    // overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE *f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!f) {
        // The descriptor passes to the stream only if fdopen succeeds; otherwise it still has to
        // be closed here.
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::fprintf(f,
                 "{\n  \"schema\": \"psx-tas-stateio-v3\",\n  \"frame\": %u,\n  \"requested_frame\": %u,\n"
                 "  \"input_consumed\": %u,\n  \"cycle\": %llu,\n  \"ram_digest\": \"%016llX\",\n"
                 "  \"bios_checksum\": %u,\n  \"entry_pc\": %u,\n  \"state_path\": \"%s\",\n"
                 "  \"state_sha256\": \"%s\",\n  \"state_bytes\": %llu,\n  \"config_digest\": \"%s\",\n"
                 "  \"exe_sha256\": \"%s\",\n  \"route_sha256\": \"%s\",\n"
                 "  \"compatibility\": \"psx-tas-v16-memory-control\",\n  \"card1_sha256\": \"%s\",\n"
                 "  \"card2_sha256\": \"%s\",\n  \"input_observer_sha256\": \"%s\",\n  \"disc_number\": %d\n}\n",
                 m.frame, m.requested_frame, debug_server_input_route_consumed(), (unsigned long long)m.cycle,
                 (unsigned long long)m.ram_digest, m.bios_checksum, m.entry_pc, json_escaped(m.state_path).c_str(),
                 m.state_sha256, (unsigned long long)m.state_bytes, m.config_digest, m.exe_sha256, m.route_sha256,
                 m.card_sha256[0], m.card_sha256[1], m.observer_sha256, m.disc_number);
    // Errors can appear while printing, at the flush or at the close, so all three are checked. On
    // failure the file is removed, as a manifest cut short would describe a state only in part.
    const bool written = !std::ferror(f) && std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !written) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Everything after the state file: digests, cards, observer checkpoint and the manifest.
void finish_save(Manifest &m)
{
    const u32 frame = m.frame;
    m.ram_digest = ram_digest();
    // The result can be ignored: this call fails only for a null output, and the field is never
    // null.
    source_stateio_config_digest_hex(m.config_digest);
    if (!source_stateio_exe_sha256(m.exe_sha256)) {
        std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the runtime binary\n");
        return;
    }
    if (!source_stateio_route_sha256(m.route_sha256)) {
        std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the input route\n");
        return;
    }
    // Returning from here on leaves the state and any card files already written in place, but
    // without a manifest.
    for (int card = 1; card <= 2; ++card)
        if (!save_card(m.state_path, card, frame, m.card_sha256[card - 1]))
            return;
    m.disc_number = savestate_disc_scope();
    if (!save_observer(m.state_path, m.observer_sha256)) {
        std::fprintf(stderr, "[tas-stateio] save refused: full actual input/audit checkpoint unavailable at return %u\n",
                     frame);
        return;
    }
    if (!write_manifest(m)) {
        std::fprintf(stderr, "[tas-stateio] save manifest failed at return %u\n", frame);
        return;
    }
    std::fprintf(stderr, "[tas-stateio] saved return %u cycle %llu RAM %016llX -> %s\n", frame,
                 (unsigned long long)m.cycle, (unsigned long long)m.ram_digest, m.state_path.c_str());
}

} // namespace

extern "C" void tas_stateio_save(CPUState *cpu, u32 frame, u64 cycle)
{
    if (!triggered(frame) && s_tas_deferred_request == 0)
        return;
    // A zero here means there is no instruction address to resume from, so nothing is saved at
    // this return. The first waiting frame is kept: if 100 and 101 are listed and both are
    // deferred, one save at 102 serves them, with frame 102 and requested_frame 100.
    if (dirty_ram_checkpoint_pc(0) == 0) {
        if (s_tas_deferred_request == 0)
            s_tas_deferred_request = frame;
        std::fprintf(stderr,
                     "[tas-stateio] return %u has no represented instruction continuation; capture deferred to the "
                     "next return\n",
                     frame);
        return;
    }
    Manifest m{};
    m.frame = frame;
    m.requested_frame = s_tas_deferred_request ? s_tas_deferred_request : frame;
    m.cycle = cycle;
    // Cleared before the steps that can fail, so a refused save is not tried again at the next
    // return.
    s_tas_deferred_request = 0;
    // The path takes the frame actually saved, not the one requested, so a deferred state is named
    // after the return it holds.
    if (!state_path_for(frame, &m.state_path)) {
        std::fprintf(stderr, "[tas-stateio] save refused: no state path or capture dir at return %u\n", frame);
        return;
    }
    // The same two values go into the state file and the manifest, so they must be fetched before
    // the save.
    savestate_get_integrity(&m.bios_checksum, &m.entry_pc);
    if (!boot_state_save(cpu, m.bios_checksum, m.entry_pc, m.state_path.c_str())) {
        std::fprintf(stderr, "[tas-stateio] save failed at return %u\n", frame);
        return;
    }
    // The file is read back from its path, so the manifest's hash and size describe what was
    // stored rather than what was meant to be.
    if (!hash_file(m.state_path.c_str(), m.state_sha256, &m.state_bytes)) {
        std::fprintf(stderr, "[tas-stateio] save wrote no readable state at return %u\n", frame);
        return;
    }
    finish_save(m);
}
