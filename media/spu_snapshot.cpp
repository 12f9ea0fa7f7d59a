// The SPU's save-state sections. One description of the layout (visit_section) serves the writer,
// which encodes an image taken from the running SPU, and the reader, which decodes into a separate
// image, checks it, and only then puts it in place: a refused section changes nothing.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/state_check.h"
#include "disc/crc32.h"
#include "media/spu_internal.h"
#include "media/spu_snapshot.h"

namespace spu {

namespace {

// Turns the SPU's state into a little-endian byte section and back, with an Image as the staging
// copy between the globals and the bytes. Writing catches the SPU up, captures the globals into
// the Image and runs visit_section with an Encoder; reading runs the same visitor with a Decoder,
// then image_valid, then apply. The section has no flags for its optional parts, so its size and
// the session's timing model tell which are present. The buffered CD frames form a section of
// their own, and the part digests are checksums over a freshly written SPU section.
constexpr u32 kRegisterBytes = 512;
// Sum of visit_globals: five u32 values (20), interrupt flag, noise register and timer (7), reverb
// (21), capture position (4) and two sweeps of 6 bytes (12).
constexpr u32 kGlobalBytes = 64;
// The tail of visit_section: two u64 values and one u32.
constexpr u32 kTimingBytes = 20;
constexpr u32 kBaseBytes = kRegisterBytes + SPU_HW_VOICES * SPU_SNAPSHOT_VOICE_RECORD_BYTES + kGlobalBytes + kTimingBytes;
// 512 + 2736 for the voice records + 64 + 20. The assertions compare constants only, so a field
// added to a visit function must be added to its size by hand; otherwise decode refuses each
// section because the byte counts differ.
static_assert(kBaseBytes == 3332);
static_assert(kBaseBytes + SPU_SNAPSHOT_PRIVATE_BYTES + SPU_SNAPSHOT_KEY_TIMING_BYTES == SPU_SNAPSHOT_MAX_BYTES);

constexpr u32 kMaxBank = SPU_SAMPLE_BANKS - 1;
constexpr u8 kMaxPlayDelay = 4;
constexpr u8 kMaxBuffered = 14;
// One s16 for each side.
constexpr u32 kCdFrameBytes = 4;

// Everything the SPU section holds, apart from the running SPU.
struct Image {
    u16 regs[256];
    Voice voices[kVoices];
    Sweep voice_sweeps[2 * kVoices];
    u32 transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
    u8 irq_flag;
    u16 noise_lfsr;
    s32 noise_timer;
    u32 rev_cur;
    u8 rev_phase;
    s32 rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    u32 capture_pos;
    Sweep main_sweeps[2];
    // Not part of the bytes: this and key_timing must be set before visit_section runs, since they
    // choose which parts it visits.
    bool private_voices;
    u16 private_regs[SPU_HW_VOICES][8];
    u8 private_modes[SPU_HW_VOICES];
    bool key_timing;
    u32 magic;
    u32 pending_key_on, pending_key_off;
    u8 play_delay[SPU_HW_VOICES];
    SourceDecode decode[SPU_HW_VOICES];
    s16 rvb_in[2][64];
    s16 rvb_out[2][32];
    u8 rvb_pos;
    u64 sample_event_cycle, sample_event_carry;
    u32 clock_phase;
};

// Little-endian output; a null destination only counts.
class Encoder {
public:
    explicit Encoder(u8 *destination) : m_out(destination) {}
    // Encoder and Decoder offer the same method names and take references, so that one visit
    // function compiles for both directions.
    void u8v(const u8 &v) { put(v, 1); }
    void u16v(const u16 &v) { put(v, 2); }
    void s16v(const s16 &v) { put((u16)v, 2); }
    void u32v(const u32 &v) { put(v, 4); }
    void s32v(const s32 &v) { put((u32)v, 4); }
    void u64v(const u64 &v) { put(v, 8); }
    u32 count() const { return m_count; }

private:
    void put(u64 v, u32 bytes)
    {
        // Lowest byte first: 0x1234 in two bytes is written as 34 12. The count advances even
        // without a destination, which is how a section is measured.
        if (m_out != nullptr)
            for (u32 i = 0; i < bytes; i++)
                m_out[m_count + i] = (u8)(v >> (8 * i));
        m_count += bytes;
    }
    u8 *m_out;
    u32 m_count = 0;
};

// Little-endian input that never reads past the end; once short, every value reads as 0.
class Decoder {
public:
    // Keeps a pointer to the section without copying it, so the bytes must outlive the decoder.
    Decoder(const u8 *section, u32 size) : m_in(section), m_size(size) {}
    void u8v(u8 &v) { v = (u8)get(1); }
    void u16v(u16 &v) { v = (u16)get(2); }
    void s16v(s16 &v) { v = (s16)(u16)get(2); }
    void u32v(u32 &v) { v = (u32)get(4); }
    void s32v(s32 &v) { v = (s32)(u32)get(4); }
    void u64v(u64 &v) { v = get(8); }
    u32 count() const { return m_pos; }
    bool ok() const { return !m_short; }

private:
    u64 get(u32 bytes)
    {
        // The subtraction cannot wrap, because m_pos never passes m_size. Once a read falls short
        // all later ones return 0 without moving on, so callers may decode everything and ask ok()
        // once at the end.
        if (m_short || m_size - m_pos < bytes) {
            m_short = true;
            return 0;
        }
        u64 v = 0;
        // The cast to u64 comes before the shift because the last byte of an eight-byte value
        // moves up by 56 bits.
        for (u32 i = 0; i < bytes; i++)
            v |= (u64)m_in[m_pos + i] << (8 * i);
        m_pos += bytes;
        return v;
    }
    const u8 *m_in;
    u32 m_size;
    u32 m_pos = 0;
    bool m_short = false;
};

template <class Io, class T> void visit_sweep(Io &io, T &sweep)
{
    io.s16v(sweep.level);
    io.s32v(sweep.counter);
}

// The order of these calls is the file format: moving, adding or resizing one makes existing
// sections unreadable or misread. The two sweeps live in an array apart from the voices but are
// stored inside the voice's record.
template <class Io> void visit_voice(Io &io, Voice &v, Sweep &left, Sweep &right)
{
    io.u32v(v.active);
    io.u32v(v.current_address);
    io.u32v(v.repeat_address);
    io.u32v(v.bank);
    io.u32v(v.next_bank);
    for (s16 &s : v.samples)
        io.s16v(s);
    for (s16 &s : v.history)
        io.s16v(s);
    io.s32v(v.sample_index);
    io.u32v(v.pitch_counter);
    io.s16v(v.s1);
    io.s16v(v.s2);
    io.u8v(v.flags);
    io.s16v(v.env_level);
    io.s32v(v.env_counter);
    io.u8v(v.env_phase);
    visit_sweep(io, left);
    visit_sweep(io, right);
}

template <class Io> void visit_globals(Io &io, Image &m)
{
    io.u32v(m.transfer_addr);
    io.u32v(m.key_on_count);
    io.u32v(m.endx_latch);
    io.u32v(m.kon_latch);
    io.u32v(m.koff_latch);
    io.u8v(m.irq_flag);
    io.u16v(m.noise_lfsr);
    io.s32v(m.noise_timer);
    io.u32v(m.rev_cur);
    io.u8v(m.rev_phase);
    io.s32v(m.rev_in_hold_l);
    io.s32v(m.rev_in_hold_r);
    io.s32v(m.rev_out_l);
    io.s32v(m.rev_out_r);
    io.u32v(m.capture_pos);
    visit_sweep(io, m.main_sweeps[0]);
    visit_sweep(io, m.main_sweeps[1]);
}

template <class Io> void visit_key_timing(Io &io, Image &m)
{
    // The tag comes first in this part; check_key_timing compares it after decoding, which catches
    // a section of the right size with other contents.
    io.u32v(m.magic);
    io.u32v(m.pending_key_on);
    io.u32v(m.pending_key_off);
    for (u8 &delay : m.play_delay)
        io.u8v(delay);
    for (SourceDecode &d : m.decode) {
        for (s16 &s : d.ring)
            io.s16v(s);
        io.u8v(d.read);
        io.u8v(d.write);
        io.u8v(d.buffered);
        io.u8v(d.shift);
        io.u8v(d.filter);
        io.u8v(d.repeat_written);
    }
    for (auto &side : m.rvb_in)
        for (s16 &s : side)
            io.s16v(s);
    for (auto &side : m.rvb_out)
        for (s16 &s : side)
            io.s16v(s);
    io.u8v(m.rvb_pos);
}

// The section in order; m.private_voices and m.key_timing say which optional parts it has.
template <class Io> void visit_section(Io &io, Image &m)
{
    // Registers and hardware voices come first, at offsets that do not depend on the optional
    // parts; spu_snapshot_part_digests relies on that.
    for (u16 &r : m.regs)
        io.u16v(r);
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        visit_voice(io, m.voices[v], m.voice_sweeps[2 * v], m.voice_sweeps[2 * v + 1]);
    visit_globals(io, m);
    // Private voices sit after the globals, each preceded by its eight registers and its mode.
    // They occupy the voice array from kPrivateVoiceBase on.
    if (m.private_voices) {
        for (u32 p = 0; p < SPU_HW_VOICES; p++) {
            for (u16 &r : m.private_regs[p])
                io.u16v(r);
            io.u8v(m.private_modes[p]);
            const u32 v = kPrivateVoiceBase + p;
            visit_voice(io, m.voices[v], m.voice_sweeps[2 * v], m.voice_sweeps[2 * v + 1]);
        }
    }
    if (m.key_timing)
        visit_key_timing(io, m);
    // These come last, so their offset shifts with the optional parts.
    io.u64v(m.sample_event_cycle);
    io.u64v(m.sample_event_carry);
    io.u32v(m.clock_phase);
}

// Two options give four possible sizes, but within one timing model only two of them are valid.
u32 section_bytes(bool private_voices, bool key)
{
    return kBaseBytes + (private_voices ? SPU_SNAPSHOT_PRIVATE_BYTES : 0) + (key ? SPU_SNAPSHOT_KEY_TIMING_BYTES : 0);
}

// Copies the globals as they stand, so the SPU must be caught up first. Private and key-timing
// state is copied even when its part is switched off; visit_section then leaves it out.
void capture(Image &m)
{
    std::memcpy(m.regs, spu_regs, sizeof m.regs);
    std::memcpy(m.voices, voices, sizeof m.voices);
    std::memcpy(m.voice_sweeps, sweep_voice_env, sizeof m.voice_sweeps);
    m.transfer_addr = transfer_addr;
    m.key_on_count = key_on_count;
    m.endx_latch = endx_latch;
    m.kon_latch = kon_latch;
    m.koff_latch = koff_latch;
    m.irq_flag = irq_flag;
    m.noise_lfsr = noise_lfsr;
    m.noise_timer = noise_timer;
    m.rev_cur = rev_cur;
    m.rev_phase = rev_phase;
    m.rev_in_hold_l = rev_in_hold_l;
    m.rev_in_hold_r = rev_in_hold_r;
    m.rev_out_l = rev_out_l;
    m.rev_out_r = rev_out_r;
    m.capture_pos = capture_pos;
    std::memcpy(m.main_sweeps, sweep_main_env, sizeof m.main_sweeps);
    m.private_voices = private_enabled != 0;
    std::memcpy(m.private_regs, private_regs, sizeof m.private_regs);
    std::memcpy(m.private_modes, private_modes, sizeof m.private_modes);
    m.key_timing = key_timing();
    // Set here rather than read from the SPU, as the tag belongs to the format and not to the
    // running state.
    m.magic = SPU_SNAPSHOT_KEY_TIMING_MAGIC;
    m.pending_key_on = pending_key_on;
    m.pending_key_off = pending_key_off;
    std::memcpy(m.play_delay, source_play_delay, sizeof m.play_delay);
    std::memcpy(m.decode, source_decode, sizeof m.decode);
    std::memcpy(m.rvb_in, src_rvb_in, sizeof m.rvb_in);
    std::memcpy(m.rvb_out, src_rvb_out, sizeof m.rvb_out);
    m.rvb_pos = src_rvb_pos;
    // The device service derives its sample boundaries from the guest clock and keeps no state of
    // its own: both of its values are stored as 0.
    m.sample_event_cycle = 0;
    m.sample_event_carry = 0;
    m.clock_phase = mixer_clock_phase();
}

// Besides the checks of the layout, every field is held to what the SPU itself can produce, so
// that no restored value takes a step outside its arrays or a counter past its type: addresses
// inside sound RAM with the alignment the voice engine keeps (blocks of 16 bytes, halfwords in key
// timing), a sample index within a block and its step, 12-bit pitch fractions, envelope levels and
// counters below the bit that fires them, known phases and modes, ring positions inside their rings.
constexpr s64 kMaxLevel = 0x7FFF;
constexpr s64 kMaxCounter = 0x7FFF;
constexpr s64 kMaxNoiseTimer = 0x1FFFF;
// Reverb input: every voice and the CD path at full scale.
constexpr s64 kMaxReverbInput = (kVoices + 1) * 32768;

void check_sweep(psx_state::FieldCheck &c, const char *counter, const Sweep &sweep)
{
    // Only the counter is limited; any s16 is accepted as a level.
    c.range(counter, sweep.counter, 0, kMaxCounter);
}

void check_voice(psx_state::FieldCheck &c, u32 v, const Voice &voice, const Sweep *sweeps, bool key)
{
    c.item("voice", (int)v);
    // Key timing decodes a halfword at a time; the default model (and every private voice) a block.
    const u32 alignment = key && v < SPU_HW_VOICES ? 2 : SPU_BLOCK_BYTES;
    c.flag("active", voice.active);
    c.address("address", voice.current_address, SPU_RAM_BYTES, alignment);
    // Block-aligned in both timing models, unlike the current address, because repeating starts at
    // the beginning of a block.
    c.address("repeat address", voice.repeat_address, SPU_RAM_BYTES, SPU_BLOCK_BYTES);
    c.range("bank", voice.bank, 0, kMaxBank);
    c.range("next bank", voice.next_bank, 0, kMaxBank);
    c.range("sample index", voice.sample_index, 0, 31);
    // The same 12-bit fraction that the shadow tap divides by 4096.
    c.range("pitch counter", voice.pitch_counter, 0, 0xFFF);
    c.range("envelope level", voice.env_level, 0, kMaxLevel);
    c.range("envelope counter", voice.env_counter, 0, kMaxCounter);
    c.range("envelope phase", voice.env_phase, kAttack, kRelease);
    check_sweep(c, "left sweep counter", sweeps[0]);
    check_sweep(c, "right sweep counter", sweeps[1]);
}

void check_globals(psx_state::FieldCheck &c, const Image &m)
{
    c.no_item();
    c.address("transfer address", m.transfer_addr, SPU_RAM_BYTES, 2);
    // Only the bits of hardware voices may be set.
    c.bits("ENDX latch", m.endx_latch, kHwVoiceMask);
    c.flag("interrupt flag", m.irq_flag);
    c.range("noise timer", m.noise_timer, 0, kMaxNoiseTimer);
    c.address("reverb address", m.rev_cur, SPU_RAM_BYTES, 2);
    c.flag("reverb phase", m.rev_phase);
    c.range("reverb held input left", m.rev_in_hold_l, -kMaxReverbInput, kMaxReverbInput);
    c.range("reverb held input right", m.rev_in_hold_r, -kMaxReverbInput, kMaxReverbInput);
    c.range("reverb output left", m.rev_out_l, -32768, 32768);
    c.range("reverb output right", m.rev_out_r, -32768, 32768);
    // An even offset below 0x400, not an address in the whole of sound RAM.
    c.address("capture position", m.capture_pos, 0x400u, 2);
    check_sweep(c, "main left sweep counter", m.main_sweeps[0]);
    check_sweep(c, "main right sweep counter", m.main_sweeps[1]);
}

void check_key_timing(psx_state::FieldCheck &c, const Image &m)
{
    c.no_item();
    c.rule(m.magic == SPU_SNAPSHOT_KEY_TIMING_MAGIC, "key-timing tag", "is missing");
    c.bits("pending key-on", m.pending_key_on, kHwVoiceMask);
    c.bits("pending key-off", m.pending_key_off, kHwVoiceMask);
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        const SourceDecode &d = m.decode[v];
        c.item("voice", (int)v);
        // Delays and decoder indices are held per hardware voice, so each is checked under its own
        // voice number.
        c.range("play delay", m.play_delay[v], 0, kMaxPlayDelay);
        c.range("decoder read index", d.read, 0, 31);
        c.range("decoder write index", d.write, 0, 31);
        c.range("decoder samples buffered", d.buffered, 0, kMaxBuffered);
        c.range("decoder shift", d.shift, 0, 15);
        c.range("decoder filter", d.filter, 0, 15);
        c.flag("decoder repeat written", d.repeat_written);
    }
    c.no_item();
    // Matches the 64 entries per side of rvb_in, the longer of the two reverb rings.
    c.range("reverb ring position", m.rvb_pos, 0, 63);
}

// Runs on a fully decoded image and changes nothing. The optional parts are checked only when the
// section has them, since otherwise their fields are just zeros; the key-timing tag, for one,
// would fail.
bool image_valid(const Image &m)
{
    psx_state::FieldCheck c("SPU");
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        check_voice(c, v, m.voices[v], m.voice_sweeps + 2 * v, m.key_timing);
    check_globals(c, m);
    if (m.private_voices) {
        for (u32 p = 0; p < SPU_HW_VOICES; p++) {
            const u32 v = kPrivateVoiceBase + p;
            c.item("voice", (int)v);
            // The mode combines two flags, so the largest value has both set.
            c.range("mode", m.private_modes[p], 0, SPU_PRIVATE_NOISE | SPU_PRIVATE_REVERB);
            check_voice(c, v, m.voices[v], m.voice_sweeps + 2 * v, m.key_timing);
        }
    }
    if (m.key_timing)
        check_key_timing(c, m);
    c.no_item();
    // A carry or phase of a whole sample or more would mean a sample boundary already passed, so
    // both stay below SPU_CYCLES_PER_SAMPLE.
    c.at_most("sample-event carry", m.sample_event_carry, SPU_CYCLES_PER_SAMPLE - 1);
    c.range("clock phase", m.clock_phase, 0, SPU_CYCLES_PER_SAMPLE - 1);
    return c.ok();
}

// Decodes and checks a section into m; answers whether it is acceptable in this session.
bool decode(const u8 *section, u32 size, Image &m)
{
    if (section == nullptr)
        return false;
    // Taken from the running session and not from the section, so a state saved under the other
    // timing model is refused by its size.
    const bool key = key_timing();
    if (size != section_bytes(false, key) && size != section_bytes(true, key)) {
        psx_state_refuse("SPU", "section of %u bytes is not one of this timing model (%u or %u)", size,
                         section_bytes(false, key), section_bytes(true, key));
        return false;
    }
    // apply relies on these zeros: when the section has no private voices, they are what clears
    // the running ones.
    std::memset(&m, 0, sizeof m);
    // The size is the only sign of private voices, and visit_section needs the answer before it
    // starts.
    m.private_voices = size == section_bytes(true, key);
    m.key_timing = key;
    Decoder in(section, size);
    visit_section(in, m);
    // Comparing the count with the size catches size constants that no longer agree with the visit
    // functions. The field checks come last, so they see only completely decoded values.
    return in.ok() && in.count() == size && image_valid(m);
}

// Expects an image that decode has accepted; nothing is checked again here, and the values go
// straight into the globals the mixer uses.
void apply(const Image &m)
{
    std::memcpy(spu_regs, m.regs, sizeof m.regs);
    // Hardware voices only; the private range of both arrays is copied further down.
    std::memcpy(voices, m.voices, SPU_HW_VOICES * sizeof(Voice));
    std::memcpy(sweep_voice_env, m.voice_sweeps, 2 * SPU_HW_VOICES * sizeof(Sweep));
    transfer_addr = m.transfer_addr;
    key_on_count = m.key_on_count;
    endx_latch = m.endx_latch;
    kon_latch = m.kon_latch;
    koff_latch = m.koff_latch;
    irq_flag = m.irq_flag;
    noise_lfsr = m.noise_lfsr;
    noise_timer = m.noise_timer;
    rev_cur = m.rev_cur;
    rev_phase = m.rev_phase;
    rev_in_hold_l = m.rev_in_hold_l;
    rev_in_hold_r = m.rev_in_hold_r;
    rev_out_l = m.rev_out_l;
    rev_out_r = m.rev_out_r;
    capture_pos = m.capture_pos;
    std::memcpy(sweep_main_env, m.main_sweeps, sizeof sweep_main_env);
    // Without private voices in the section their records, registers, modes and sweeps are
    // cleared (the image holds zeros there).
    private_enabled = m.private_voices ? 1 : 0;
    std::memcpy(private_regs, m.private_regs, sizeof private_regs);
    std::memcpy(private_modes, m.private_modes, sizeof private_modes);
    std::memcpy(voices + kPrivateVoiceBase, m.voices + kPrivateVoiceBase, SPU_HW_VOICES * sizeof(Voice));
    std::memcpy(sweep_voice_env + 2 * kPrivateVoiceBase, m.voice_sweeps + 2 * kPrivateVoiceBase,
                2 * SPU_HW_VOICES * sizeof(Sweep));
    // In the other timing model the section has no such part, and the running key-timing state is
    // left untouched rather than zeroed.
    if (m.key_timing) {
        pending_key_on = m.pending_key_on;
        pending_key_off = m.pending_key_off;
        std::memcpy(source_play_delay, m.play_delay, sizeof source_play_delay);
        std::memcpy(source_decode, m.decode, sizeof source_decode);
        std::memcpy(src_rvb_in, m.rvb_in, sizeof src_rvb_in);
        std::memcpy(src_rvb_out, m.rvb_out, sizeof src_rvb_out);
        src_rvb_pos = m.rvb_pos;
    }
    // For a validated image the remainder changes nothing, as the phase is already below one
    // sample. The two sample-event values are decoded to keep the layout but are not put in place.
    mixer_restore_clock(m.clock_phase % SPU_CYCLES_PER_SAMPLE);
}

// The section as written now, kept between digest calls.
u8 *s_digest_buffer = nullptr;
// Grows when a larger section is needed and does not shrink, so repeated digests normally allocate
// nothing.
u32 s_digest_capacity = 0;

// The image the writer captures into, kept so that the per-frame state digests write the section
// without allocating (emulation thread only, like every writer).
Image s_written_image;
// Image is cleared with memset and its arrays are copied with memcpy, which is valid only while
// its members stay trivial.
static_assert(std::is_trivial_v<Image>, "a cleared image is a value-initialised one");

// Catches up and writes the section (only counts with a null destination); answers its size.
u32 write_section(u8 *destination)
{
    // Rendering may lag behind the guest clock; without this step the section would hold the state
    // of an earlier moment.
    spu_catch_up();
    std::memset(&s_written_image, 0, sizeof s_written_image);
    capture(s_written_image);
    Encoder out(destination);
    visit_section(out, s_written_image);
    return out.count();
}

// The usual CRC-32 convention: the register starts as all ones and is inverted at the end, both
// applied here around the update.
u32 standard_crc(const u8 *data, u32 length) { return crc32_update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu; }

} // namespace

} // namespace spu

using namespace spu;

extern "C" {

// Works out the size without encoding anything, so that a caller can provide the buffer that
// spu_snapshot_write fills.
u32 spu_snapshot_bytes(void) { return section_bytes(private_enabled != 0, key_timing()); }

int spu_snapshot_len_ok(u32 size)
{
    // Brings both timing models to one comparison: without key timing, 3332 bytes plus the
    // key-timing size equals the full size without private voices. A sum that wraps ends up below
    // both accepted sizes, so it is refused.
    const u32 full = key_timing() ? size : size + SPU_SNAPSHOT_KEY_TIMING_BYTES;
    return full == section_bytes(false, true) || full == section_bytes(true, true);
}

// Does not check the room available: the destination must hold spu_snapshot_bytes() bytes.
void spu_snapshot_write(u8 *destination) { write_section(destination); }

// Decodes into a temporary image that is then dropped, so the running SPU is not touched. It
// applies the same tests as spu_snapshot_read.
int spu_snapshot_validate(const u8 *section, u32 size)
{
    auto image = std::make_unique<Image>();
    return decode(section, size, *image);
}

int spu_snapshot_read(const u8 *section, u32 size)
{
    auto image = std::make_unique<Image>();
    // Nothing global has been written up to this point, so a refusal leaves the running state
    // whole.
    if (!decode(section, size, *image))
        return 0;
    apply(*image);
    return 1;
}

void spu_snapshot_part_digests(u32 out[3])
{
    if (out == nullptr)
        return;
    // Set before anything can fail, so a failed allocation yields three zeros and not stale
    // values.
    out[0] = out[1] = out[2] = 0;
    const u32 size = spu_snapshot_bytes();
    if (size > s_digest_capacity) {
        // realloc leaves the old block valid when it fails, so the pointer and capacity are
        // replaced only after success.
        u8 *grown = static_cast<u8 *>(std::realloc(s_digest_buffer, size));
        if (grown == nullptr)
            return;
        s_digest_buffer = grown;
        s_digest_capacity = size;
    }
    const u32 written = write_section(s_digest_buffer);
    // Splits the section at 512 and 3248: registers, hardware voices, and then everything else,
    // including the optional parts and the clock phase. A mismatch in one digest thus points to
    // the group that differs.
    constexpr u32 kVoicesEnd = kRegisterBytes + SPU_HW_VOICES * SPU_SNAPSHOT_VOICE_RECORD_BYTES;
    out[0] = standard_crc(s_digest_buffer, kRegisterBytes);
    out[1] = standard_crc(s_digest_buffer + kRegisterBytes, kVoicesEnd - kRegisterBytes);
    out[2] = standard_crc(s_digest_buffer + kVoicesEnd, written - kVoicesEnd);
}

// A count of four bytes and then the frames: two buffered frames take 12 bytes, an empty buffer 4.
u32 spu_cd_snapshot_bytes(void) { return 4 + kCdFrameBytes * cd_frame_count; }

void spu_cd_snapshot_write(u8 *destination)
{
    if (destination == nullptr)
        return;
    Encoder out(destination);
    out.u32v(cd_frame_count);
    // Starts at the oldest frame and wraps at the end of the ring, so the section holds the frames
    // in playing order and does not depend on where in the ring they lay.
    u32 at = cd_read_pos;
    for (u32 i = 0; i < cd_frame_count; i++) {
        out.s16v(cd_ring[2 * at]);
        out.s16v(cd_ring[2 * at + 1]);
        at = at + 1 == SPU_CD_RING_FRAMES ? 0 : at + 1;
    }
}

int spu_cd_snapshot_validate(const u8 *section, u32 size)
{
    if (section == nullptr || size < 4)
        return 0;
    u32 count;
    Decoder in(section, size);
    in.u32v(count);
    psx_state::FieldCheck c("SPU CD audio");
    c.at_most("frame count", count, SPU_CD_RING_FRAMES);
    // Multiplied in 64 bits: in 32 bits a count of 0x40000000 would come to 0, and a section of
    // just 4 bytes would seem to match it.
    c.rule(size == 4 + kCdFrameBytes * (u64)count, "section", "of %u bytes does not hold %u frames", size, count);
    return c.ok();
}

int spu_cd_snapshot_read(const u8 *section, u32 size)
{
    // Validation bounds the count by the ring size and ties it to the section size, so the loop
    // below can neither overrun the ring nor run short of input.
    if (!spu_cd_snapshot_validate(section, size))
        return 0;
    Decoder in(section, size);
    u32 count;
    in.u32v(count);
    // The frames are laid down from the start of the ring, wherever they lay when saved; only
    // afterwards is the ring told how many it holds.
    for (u32 i = 0; i < 2 * count; i++)
        in.s16v(cd_ring[i]);
    cd_ring_restore(count);
    return 1;
}

} // extern "C"
