// Real saved states from guest runs; see real_states.h.
#include "tests/states/real_states.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <zlib.h>

#include "core/psx_le.h"
#include "debug/debug_server.h"
#include "media/spu.h"
#include "platform/guest_runner.h"
#include "tests/states/blob_machine.h"
#include "tests/states/mod_section_provider.h"
#include "states/boot_state.h"

namespace real_states {

// The null variable makes bring_up and restart_spu leave the environment alone, so such a machine
// is simply powered on.
const Model kDefault = {"default", nullptr, nullptr, false};
// With spu_only true, the variable stays unset while the machine starts; restart_spu sets it
// around spu_init instead.
const Model kKeyTiming = {"key_timing", "PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", true};
const Model kMdecReference = {"mdec_reference", "PSX_MDEC_SOURCE_MODEL", "octoshock-2.3", false};

namespace {

namespace fs = std::filesystem;

// The identity the state tests and fuzz targets load states with.
constexpr u32 kBios = 0xB105C0DEu;
constexpr u32 kEntry = 0x80010000u;

// Sections worth compressing in a repacked blob: RAM, VRAM and sound RAM.
bool large_section(u32 id) { return id == 2 || id == 8 || id == 10; }

// One guest run. capture walks the table in order, and a program that saves in several models has
// one row for each.
struct Program {
    const char *exe;
    const Model *model;
    // Unlisted entries are zero: {5, 30} leaves the third 0, which on_frame skips.
    u64 frames[3]; // frames at which a save is asked for (0: none)
    // The disc demo stops at 24, past its last save at frame 20. The other rows pass 0 and are
    // expected to return with status 0.
    u64 frame_limit;
    bool disc, pad, cards;
};

// The disc demo exercises the GPU, its DMA linked list, the CD-ROM and interrupts; the state seed
// program the SPU (in both timing models), the MDEC (in both) and the pad; the CD-ROM program the
// drive's commands; the memory-card program the cards of the serial port.
const Program kPrograms[] = {
    {"disc_demo.exe", &kDefault, {2, 6, 20}, 24, true, false, false},
    {"demo.exe", &kDefault, {5, 30}, 0, false, false, false},
    {"cdrom.exe", &kDefault, {1, 2}, 0, true, false, false},
    {"memcard.exe", &kDefault, {1, 2}, 0, false, false, true},
    {"state_seeds.exe", &kDefault, {4, 10, 20}, 0, false, true, false},
    {"state_seeds.exe", &kKeyTiming, {4, 10, 20}, 0, false, true, false},
    {"state_seeds.exe", &kMdecReference, {4, 10, 20}, 0, false, true, false},
};

// At each listed frame the machine is saved as a slot save writes it, at the frame's VBlank.
struct Saving {
    const Program *program;
    std::vector<State> *out;
};
// The frame hook receives just a frame number, so the run in progress is handed to it here.
// run_program points this at a local before the guest starts and nulls it afterwards, which rules
// out two runs at once.
Saving *s_saving = nullptr;

void on_frame(u64 frame)
{
    const Saving &s = *s_saving;
    // The restart has to come before the first save of an SPU-only model. The key_timing row first
    // saves at frame 4, so its states hold an SPU section of that model. For the other rows the
    // call does nothing.
    if (frame == 1)
        restart_spu(*s.program->model);
    u8 *blob = nullptr;
    size_t len = 0;
    for (u64 f : s.program->frames)
        if (f != 0 && f == frame && boot_state_save_buffer(debug_cpu_ptr, kBios, kEntry, &blob, &len)) {
            // The three state_seeds rows give equal names, such as "state_seeds_f10"; the model
            // pointer tells them apart. The bytes are copied into the vector, so the saved buffer
            // can be freed right after.
            s.out->push_back({fs::path(s.program->exe).stem().string() + "_f" + std::to_string(frame),
                              s.program->model, std::vector<u8>(blob, blob + len)});
            std::free(blob);
        }
}

bool write_file(const fs::path &path, const std::string &bytes)
{
    // If the open fails, the stream is already in its fail state, the write does nothing and the
    // result is false.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// An ISO 9660 disc with the disc demo's data file and a file the CD-ROM program may read.
bool make_disc(const fs::path &dir, const fs::path &iso)
{
    const fs::path root = dir / "disc_root";
    fs::create_directories(root);
    // A byte ramp modulo 256: byte 0 is 3, byte 36 is 255 and byte 37 wraps to 6. As 7 is odd, the
    // pattern repeats after 256 bytes and no sooner.
    std::string data(6000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + 3);
    if (!write_file(root / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\n") ||
        !write_file(root / "SLUS_000.01", std::string(70'000, 'x')) || !write_file(root / "DATA.BIN", data))
        return false;
    // The single quotes keep paths with spaces in one piece for the shell. The tool's output is
    // dropped, so its exit status alone tells whether the disc was made.
    const std::string cmd = "genisoimage -quiet -V STATESEEDS -sysid PLAYSTATION -o '" + iso.string() + "' '" +
                            root.string() + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool run_program(const Program &p, const fs::path &guest_dir, const fs::path &work, std::vector<State> &out,
                 std::string &error)
{
    mod_section::reset();
    QuillfernV4::GuestRunOptions options;
    options.exe_path = (guest_dir / p.exe).string();
    options.frame_limit = p.frame_limit;
    if (p.disc)
        options.disc_path = (work / "seeds.iso").string();
    if (p.pad)
        options.pad1_buttons = 0xFFFE;
    if (p.cards) {
        options.card_dir = (work / "cards").string();
        fs::create_directories(options.card_dir);
    }
    Saving saving{&p, &out};
    // The list gathers the states of all programs, so growth over this count, not a non-empty
    // list, shows that this run saved something.
    const size_t before = out.size();
    s_saving = &saving;
    options.frame_hook = on_frame;
    // A model of the SPU alone is switched on at the first frame (on_frame).
    const bool whole_machine = p.model->variable && !p.model->spu_only;
    // The variable must be in place before the guest machine starts and is removed after the run,
    // so that the next row does not inherit it.
    if (whole_machine)
        setenv(p.model->variable, p.model->value, 1);
    if (p.disc)
        boot_state_set_disc(blobtest::kDiscSerial, blobtest::kDiscDigest);
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    // Cleared again so that the following programs, which may have no disc, are not saved under
    // this one's identity.
    boot_state_set_disc(nullptr, nullptr);
    if (whole_machine)
        unsetenv(p.model->variable);
    s_saving = nullptr;
    // A returned program must also report status 0; a run cut by its frame limit counts as good
    // whatever its status. Even a good run fails below when it saved no state.
    const bool ran = (result.end == QuillfernV4::GuestRunEnd::Returned && result.status == 0) ||
                     result.end == QuillfernV4::GuestRunEnd::FrameLimit;
    if (!ran || out.size() == before) {
        error = std::string(p.exe) + " (" + p.model->name + "): " +
                (ran ? "no state was saved"
                     : "did not run to its end: status " + std::to_string(result.status) + " " + result.error +
                           result.stop_reason);
        return false;
    }
    return true;
}

} // namespace

// The variable covers power_on alone and is gone before the SPU restart, so a whole-machine model
// reaches the devices as they start.
void bring_up(const Model &model, const std::function<void()> &power_on)
{
    if (model.variable && !model.spu_only)
        setenv(model.variable, model.value, 1);
    power_on();
    if (model.variable && !model.spu_only)
        unsetenv(model.variable);
    restart_spu(model);
}

void restart_spu(const Model &model)
{
    if (!model.variable || !model.spu_only)
        return;
    // spu_init starts the SPU afresh, so what it held before is lost; callers do this before the
    // state that matters exists.
    setenv(model.variable, model.value, 1);
    spu_init();
    unsetenv(model.variable);
}

std::vector<State> capture(const std::string &guest_dir, const std::string &work_dir, std::string &error)
{
    const fs::path work(work_dir);
    fs::create_directories(work);
    // Made once, ahead of the loop: the disc demo and the CD-ROM program share this image.
    if (!make_disc(work, work / "seeds.iso")) {
        error = "genisoimage could not make the disc";
        return {};
    }
    std::vector<State> states;
    // All or nothing: one failing program discards the states already gathered, and error names
    // that program and its model.
    for (const Program &p : kPrograms)
        if (!run_program(p, guest_dir, work, states, error))
            return {};
    return states;
}

// A section is a header (id at 0, compressed flag at 4, stored length at 8) followed by its
// payload. A blob that ends early gives the sections read up to there, and a repeated id keeps the
// last one.
std::map<u32, std::vector<u8>> sections(const std::vector<u8> &blob)
{
    std::map<u32, std::vector<u8>> out;
    if (blob.size() < BOOT_STATE_HEADER_BYTES)
        return out;
    const u32 count = psx_le32_get(blob.data() + 28);
    size_t off = BOOT_STATE_HEADER_BYTES;
    // off starts within the blob and is moved past a payload only after the length check, so this
    // subtraction cannot wrap below zero.
    for (u32 i = 0; i < count && blob.size() - off >= BOOT_STATE_SECTION_HEADER_BYTES; ++i) {
        const u32 id = psx_le32_get(blob.data() + off);
        const u32 compressed = psx_le32_get(blob.data() + off + 4);
        const u64 stored = psx_le64_get(blob.data() + off + 8);
        off += BOOT_STATE_SECTION_HEADER_BYTES;
        // Compared with the bytes left rather than by adding to off, since a huge 64-bit length
        // could overflow the sum.
        if (stored > blob.size() - off)
            break;
        const u8 *p = blob.data() + off;
        off += stored;
        if (compressed == 0) {
            out[id].assign(p, p + stored);
            continue;
        }
        std::vector<u8> inflated(psx_le32_get(p));
        uLongf got = inflated.size();
        // A compressed payload is its inflated size in four bytes, then a zlib stream. If the
        // stream fails or gives another size, the id is left out of the map.
        if (stored >= 4 && uncompress(inflated.data(), &got, p + 4, static_cast<uLong>(stored - 4)) == Z_OK &&
            got == inflated.size())
            out[id] = std::move(inflated);
    }
    return out;
}

// Expects a whole blob as the save path wrote it: section headers are read without length checks,
// and at() throws for an id that sections left out.
std::vector<u8> repack(const std::vector<u8> &blob)
{
    // The header can be copied unchanged because the section count and order stay the same.
    std::vector<u8> out(blob.begin(), blob.begin() + BOOT_STATE_HEADER_BYTES);
    const u32 count = psx_le32_get(blob.data() + 28);
    size_t off = BOOT_STATE_HEADER_BYTES;
    const std::map<u32, std::vector<u8>> by_id = sections(blob);
    for (u32 i = 0; i < count; ++i) {
        const u32 id = psx_le32_get(blob.data() + off);
        off += BOOT_STATE_SECTION_HEADER_BYTES + psx_le64_get(blob.data() + off + 8);
        const std::vector<u8> &payload = by_id.at(id);
        std::vector<u8> stored = payload;
        if (large_section(id)) {
            // compressBound gives the worst case for the buffer. compress2 then sets n to the real
            // size, and the resize trims the rest.
            uLongf n = compressBound(static_cast<uLong>(payload.size()));
            stored.assign(4 + n, 0);
            psx_le32_put(stored.data(), static_cast<u32>(payload.size()));
            compress2(stored.data() + 4, &n, payload.data(), static_cast<uLong>(payload.size()), 9);
            stored.resize(4 + n);
        }
        u8 header[BOOT_STATE_SECTION_HEADER_BYTES];
        psx_le32_put(header, id);
        psx_le32_put(header + 4, large_section(id) ? 1 : 0);
        // The length written is that of the stored bytes, size prefix included, not of the
        // inflated payload.
        psx_le64_put(header + 8, stored.size());
        out.insert(out.end(), header, header + sizeof header);
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

} // namespace real_states
