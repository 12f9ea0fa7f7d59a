/*
 * Builds a synthetic PlayStation-style disc for benchmarks and compresses it to CHD on request.
 * Seeded generators fill a file tree with code, tables and images; genisoimage packs the tree, and
 * build() turns the result into raw sectors, appends audio tracks and writes the .bin and its cue
 * sheet. The constructor runs build() unless a kept pair already exists, and chd() later splits
 * the .bin back into tracks, so it needs a disc that is ready. File names carry the shape and
 * codec mix, which is how a later run finds kept images.
 */
#include "realistic_disc.h"

#include "tests/disc/cd_image_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace disc_bench {

namespace fs = std::filesystem;
using namespace disc_test;
using Bytes = std::vector<u8>;

namespace {

// A xorshift generator. Its output depends on the seed and on the number of draws before, so
// adding or dropping a draw changes all the bytes generated after it.
class Rng {
public:
    // Multiplying spreads neighbouring seeds such as 100 and 101 far apart. Xorshift turns a zero
    // state into zero for ever, and the added constant keeps seed 0 out of it.
    explicit Rng(u32 seed) : s_(seed * 2654435761u + 0x9E3779B9u) {}
    u32 next()
    {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Gives 0 to n - 1; n must not be zero, since it is the divisor.
    u32 below(u32 n) { return next() % n; }
    // Small values far more often than large ones, as register numbers and offsets are.
    u32 skewed(u32 n) { return std::min(below(n), below(n)); }

private:
    u32 s_;
};

// Appends the low 16 bits, low byte first, and drops the rest: 0x12345 becomes 45 23. put32 relies
// on this when it passes its whole value for the low half.
void put16(Bytes &out, u32 v)
{
    out.push_back((u8)v);
    out.push_back((u8)(v >> 8));
}

void put32(Bytes &out, u32 v)
{
    put16(out, v);
    put16(out, v >> 16);
}

// ---- Code: MIPS functions with prologues, common registers and small offsets, then read-only
// data (message strings and pointer tables) ----

constexpr u32 kCommonRegisters[] = {2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 8, 9, 10, 11, 12, 20, 21, 29, 31, 0};

// The skewed index favours the front of the table: with 20 entries, register 2 comes up about 39
// times in 400 and register 0, the last, about once.
u32 reg(Rng &rng) { return kCommonRegisters[rng.skewed(std::size(kCommonRegisters))]; }

// The opcode of this format is zero, so the top six bits stay clear. Nothing is masked: registers
// must be below 32 and funct below 64, or they spill into their neighbours.
u32 r_type(u32 rs, u32 rt, u32 rd, u32 shamt, u32 funct)
{
    return rs << 21 | rt << 16 | rd << 11 | shamt << 6 | funct;
}

// The mask lets callers write a negative immediate as 0x10000 - n: for n = 24 it is 0xFFE8, and
// for n = 0 the carry into rt is cut off.
u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }

// The skewed draw makes the cases rarer as they go down: case 0 has about 17 chances in 81, the
// default one.
u32 body_instruction(Rng &rng, u32 code_base)
{
    static const u32 kFuncts[] = {0x21, 0x25, 0x24, 0x2A, 0x23, 0x00, 0x02, 0x03};
    static const u32 kLoadsStores[] = {0x23, 0x2B, 0x24, 0x28, 0x21, 0x25, 0x29};
    switch (rng.skewed(9)) {
    // Adding 8 turns opcode 0x23 (lw) into 0x2B (sw); offsets are whole words from 0 to 92.
    case 0: return i_type(0x23 + rng.below(2) * 8, reg(rng), reg(rng), 4 * rng.skewed(24));
    case 1: return r_type(reg(rng), reg(rng), reg(rng), 0, kFuncts[rng.skewed(std::size(kFuncts))]);
    // addiu: two times in three a constant from 0 to 63, otherwise 0 down to -63.
    case 2: return i_type(0x09, reg(rng), reg(rng), rng.below(3) ? rng.skewed(64) : 0x10000 - rng.skewed(64));
    case 3: return 0; // a delay-slot nop
    case 4: return i_type(kLoadsStores[rng.skewed(std::size(kLoadsStores))], reg(rng), reg(rng), rng.skewed(128));
    // lui with upper halves from 0x8001 to 0x8020, the region where code_base lies.
    case 5: return i_type(0x0F, 0, reg(rng), 0x8001 + rng.skewed(32));
    case 6: return i_type(0x04 + rng.below(2), reg(rng), reg(rng), rng.below(2) ? rng.skewed(40) : 0x10000 - rng.skewed(40));
    // jal holds a word address without its top bits: a target of 0x80010000 gives 0x4000, so the
    // instruction is 0x0C004000.
    case 7: return 0x0C000000u | ((code_base + 4 * rng.below(0x20000)) >> 2 & 0x3FFFFFF);
    default: return r_type(0, reg(rng), reg(rng), 1 + rng.below(4), rng.below(2) ? 0x00 : 0x03);
    }
}

// Emits prologue, random body and matching epilogue. With a frame of 32 and two saved registers,
// ra sits at offset 28, s0 at 24 and s1 at 20.
void append_function(Bytes &out, Rng &rng, u32 code_base)
{
    const u32 frame = 8 * (2 + rng.skewed(12));
    const u32 saved = rng.skewed(5);
    // addiu sp, sp, -frame; a frame of 32 encodes as 0x27BDFFE0.
    put32(out, i_type(0x09, 29, 29, 0x10000 - frame));
    put32(out, i_type(0x2B, 29, 31, frame - 4));
    for (u32 i = 0; i < saved; ++i)
        put32(out, i_type(0x2B, 29, 16 + i, frame - 8 - 4 * i));
    const u32 length = 6 + rng.skewed(90);
    for (u32 i = 0; i < length; ++i)
        put32(out, body_instruction(rng, code_base));
    // The same offsets as in the prologue, so the two loops must change together.
    for (u32 i = 0; i < saved; ++i)
        put32(out, i_type(0x23, 29, 16 + i, frame - 8 - 4 * i));
    put32(out, i_type(0x23, 29, 31, frame - 4));
    put32(out, r_type(31, 0, 0, 0, 0x08));
    // Sits in the delay slot of jr ra, so it still runs before the return; that is why the stack
    // is released last.
    put32(out, i_type(0x09, 29, 29, frame));
}

const char *const kWords[] = {"PLAYER", "ENEMY", "LOAD", "ERROR", "MEMORY CARD", "SAVE", "SLOT", "FILE", "SOUND",
                              "ITEM",   "MAP",   "AREA", "OBJECT", "TEXTURE", "FAILED", "INIT", "%d", "%s", "\n"};

// Adds exactly the given number of bytes: about two items in three are strings, the others pointer
// tables.
void append_rodata(Bytes &out, Rng &rng, std::size_t bytes, u32 code_base)
{
    const std::size_t end = out.size() + bytes;
    while (out.size() < end) {
        if (rng.below(3)) {
            const u32 words = 2 + rng.skewed(6);
            for (u32 w = 0; w < words; ++w) {
                const char *word = kWords[rng.skewed(std::size(kWords))];
                out.insert(out.end(), word, word + std::strlen(word));
                out.push_back(' ');
            }
            // The terminator replaces the space after the last word.
            out.back() = 0;
            while (out.size() % 4)
                out.push_back(0);
        } else {
            // Targets climb by 4 to 256 bytes, so neighbouring pointers share their upper bytes.
            u32 target = code_base + 4 * rng.below(0x4000);
            for (u32 n = 4 + rng.skewed(28); n; --n, target += 4 * (1 + rng.skewed(64)))
                put32(out, target);
        }
    }
    // The last item usually overshoots; the cut may fall inside a string or pointer.
    out.resize(end);
}

// Four fifths functions, one fifth read-only data: 100,000 bytes split into 80,000 and 20,000. The
// last function is cut at the boundary so that the total is exact.
Bytes code_file(u32 seed, std::size_t bytes)
{
    Rng rng(seed);
    const u32 code_base = 0x80010000u + 0x1000u * rng.below(64);
    Bytes out;
    out.reserve(bytes);
    const std::size_t code_bytes = bytes * 4 / 5;
    while (out.size() < code_bytes)
        append_function(out, rng, code_base);
    out.resize(code_bytes);
    append_rodata(out, rng, bytes - code_bytes, code_base);
    return out;
}

// ---- Tables: fixed-size records with ascending ids, small categories and ranged stats, names
// from syllables; and vertex lists of slowly moving coordinates ----

const char *const kSyllables[] = {"KA", "RO", "MI", "TA", "NE", "SU", "ZU", "LO", "RA", "VE", "DO", "GAN"};

// Records are 32 bytes long: 12 of numbers, a 16-byte name and 4 more of numbers. The 16-bit id
// would wrap after 65,536 records; the largest table write_tree asks for, 192,512 bytes, has
// 6,016.
Bytes record_table(u32 seed, std::size_t bytes)
{
    Rng rng(seed);
    Bytes out;
    out.reserve(bytes + 48);
    for (u32 id = 0; out.size() < bytes; ++id) {
        put16(out, id);
        out.push_back((u8)rng.skewed(8));
        out.push_back((u8)(1 + rng.skewed(99)));
        put16(out, 50 + 10 * rng.below(95));
        put16(out, 5 * rng.skewed(200));
        // Three times in four no flag, otherwise a single one of twelve bits.
        put32(out, rng.below(4) ? 0 : 1u << rng.below(12));
        char name[16] = {};
        std::size_t at = 0;
        for (u32 s = 1 + rng.below(3); s && at < 12; --s) {
            const char *syllable = kSyllables[rng.below(std::size(kSyllables))];
            for (const char *p = syllable; *p && at < 15; ++p)
                name[at++] = *p;
        }
        // Copies the whole zero-padded field, not just the name, to keep the record size fixed.
        out.insert(out.end(), name, name + sizeof name);
        put16(out, 1000 * rng.skewed(8));
        put16(out, rng.below(2) ? 0xFFFF : rng.skewed(300));
    }
    out.resize(bytes);
    return out;
}

// A random walk: x and z move by at most 32 a step, y by at most 16. An entry takes 8 bytes, the
// fourth value being zero.
Bytes vertex_table(u32 seed, std::size_t bytes)
{
    Rng rng(seed);
    Bytes out;
    out.reserve(bytes + 8);
    int x = 0, y = 0, z = 0;
    while (out.size() < bytes) {
        x += (int)rng.below(65) - 32;
        y += (int)rng.below(33) - 16;
        z += (int)rng.below(65) - 32;
        // The cast to u16 keeps the two's complement bits, so -1 is stored as FF FF.
        put16(out, (u32)(u16)x);
        put16(out, (u32)(u16)y);
        put16(out, (u32)(u16)z);
        put16(out, 0);
    }
    out.resize(bytes);
    return out;
}

// ---- Images: TIM files, 16-bit direct colour (shaded gradients with fine noise and transparent
// borders) and 4-bit indexed with a colour table ----

Bytes tim_header(u32 flags, u32 width_words, u32 height)
{
    Bytes out;
    put32(out, 0x10);
    put32(out, flags);
    // The block length counts its own 12 header bytes: 64 words by 64 lines gives 12 + 8,192 =
    // 8,204.
    put32(out, 12 + width_words * height * 2);
    put16(out, 320);
    put16(out, 0);
    // The width is in 16-bit words, not pixels; tim4 therefore passes a quarter of its pixel
    // width.
    put16(out, width_words);
    put16(out, height);
    return out;
}

Bytes tim16(u32 seed, u32 width, u32 height)
{
    Rng rng(seed);
    Bytes out = tim_header(2, width, height);
    const double fx = 0.02 + 0.01 * rng.below(5), fy = 0.03 + 0.01 * rng.below(5);
    const u32 border = 2 + rng.below(12);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            if (x < border || x >= width - border || y < border) {
                put16(out, 0);
                continue;
            }
            // Stays between 0 and 1, as each wave adds or takes at most 0.25... around the middle.
            const double shade = 0.5 + 0.25 * std::sin(fx * x) + 0.25 * std::cos(fy * y);
            auto channel = [&](double scale) {
                // Noise of -3 to 3 can leave the five-bit range, hence the clamp. A shade of 0.5
                // at scale 0.8 gives 12, so 9 to 15 with noise.
                const int v = (int)(31 * shade * scale) + (int)rng.below(7) - 3;
                return (u32)std::clamp(v, 0, 31);
            };
            put16(out, channel(1.0) | channel(0.8) << 5 | channel(0.6) << 10);
        }
    return out;
}

// The width must be a multiple of 4, as four pixels share a 16-bit word.
Bytes tim4(u32 seed, u32 width, u32 height)
{
    Rng rng(seed);
    Bytes out;
    put32(out, 0x10);
    put32(out, 8);
    put32(out, 12 + 32);
    put16(out, 0);
    put16(out, 480);
    put16(out, 16);
    put16(out, 1);
    for (u32 i = 0; i < 16; ++i)
        put16(out, i ? (i * 2) | (i * 2) << 5 | (31 - i) << 10 : 0);
    // The colour table goes between the flags and the pixel block, so the first 8 bytes of this
    // header, already written above, are skipped.
    const Bytes header = tim_header(8, width / 4, height);
    out.insert(out.end(), header.begin() + 8, header.end());
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; x += 2) {
            auto index = [&](u32 px) -> u32 {
                // Subtracts the smaller from the larger, since the unsigned difference would wrap.
                const u32 dx = px > width / 2 ? px - width / 2 : width / 2 - px;
                const u32 dy = y > height / 2 ? y - height / 2 : height / 2 - y;
                // For a width of 128 the limit is 3,276, a radius of about 57 pixels.
                if (dx * dx + dy * dy > width * width / 5)
                    return 0;
                return std::min<u32>(15, 1 + (px / 6 + y / 5) % 12 + rng.skewed(3));
            };
            // The left pixel of a pair goes in the low four bits.
            out.push_back((u8)(index(x) | index(x + 1) << 4));
        }
    return out;
}

// ---- The file tree ----

void write_file(const fs::path &path, const Bytes &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fifth code, a quarter tables, the rest images, adding up to about file_bytes.
void write_tree(const fs::path &root, u64 file_bytes)
{
    fs::create_directories(root / "BIN");
    fs::create_directories(root / "DATA");
    fs::create_directories(root / "TEX");
    std::ofstream(root / "SYSTEM.CNF") << "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\n";
    // The images take the remainder, so rounding in the two divisions loses nothing.
    const u64 code = file_bytes / 5, tables = file_bytes / 4, images = file_bytes - code - tables;
    u64 done = std::min<u64>(code, 1200u << 10);
    write_file(root / "SLUS_000.01", code_file(1, (std::size_t)done));
    for (u32 i = 0; done < code; ++i) {
        // Multiplying by 37 modulo 80 scatters the sizes: 96 KB, 244 KB, 392 KB, then 220 KB. The
        // minimum cuts the last file so that the code adds up exactly.
        const std::size_t n = (std::size_t)std::min<u64>(code - done, (96u << 10) + 4096u * (i * 37 % 80));
        char name[32];
        std::snprintf(name, sizeof name, "OVL%03u.BIN", i);
        write_file(root / "BIN" / name, code_file(100 + i, n));
        done += n;
    }
    done = 0;
    for (u32 i = 0; done < tables; ++i) {
        const std::size_t n = (std::size_t)std::min<u64>(tables - done, 4096u + 8192u * (i * 53 % 24));
        char name[32];
        std::snprintf(name, sizeof name, "TBL%04u.DAT", i);
        write_file(root / "DATA" / name, i % 3 == 2 ? vertex_table(1000 + i, n) : record_table(1000 + i, n));
        done += n;
    }
    done = 0;
    for (u32 i = 0; done < images; ++i) {
        const u32 width = 64u << (i % 3), height = 64u << (i * 7 % 3);
        char name[32];
        std::snprintf(name, sizeof name, "TEX%04u.TIM", i);
        // Both formats need the same pixel bytes: 128 by 128 at four bits and 64 by 64 at sixteen
        // are both 8,192. Images are written whole, so the last may pass the target.
        const Bytes tim = i % 4 == 3 ? tim4(5000 + i, width * 2, height * 2) : tim16(5000 + i, width, height);
        write_file(root / "TEX" / name, tim);
        done += tim.size();
    }
}

// ---- Audio: notes of a pentatonic scale with three harmonics, an envelope and a little noise,
// a different key and tempo per track ----

void append_tones(Bytes &bin, u32 track, u32 frames)
{
    static const double kScale[] = {1.0, 9.0 / 8, 5.0 / 4, 3.0 / 2, 5.0 / 3, 2.0};
    Rng rng(77 + track);
    const double root = 110.0 * (1.0 + 0.125 * track);
    const u32 note_samples = 11025u * (1 + track % 3);
    // A 2,352-byte audio sector holds 588 stereo samples of 4 bytes.
    const u64 samples = (u64)frames * 588;
    double freq = root, phase = 0;
    for (u64 i = 0; i < samples; ++i) {
        const u64 in_note = i % note_samples;
        if (in_note == 0)
            freq = root * kScale[rng.below(std::size(kScale))] * (rng.below(4) ? 1 : 2);
        // The phase runs on across notes instead of being worked out from the time, so a new pitch
        // causes no jump in the wave.
        phase += 2 * M_PI * freq / 44100.0;
        const double attack = std::min(1.0, (double)in_note / 400.0);
        // Falls to about 5 % by the end of the note, after a rise over the first 400 samples.
        const double envelope = attack * std::exp(-3.0 * (double)in_note / note_samples);
        const double tone = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
        const double noise = (double)rng.below(49) - 24;
        // The harmonics sum to at most 1.75, so the peak stays below 15,774 and fits in 16 bits.
        const s16 left = (s16)(9000 * envelope * tone + noise);
        const s16 right = (s16)(7000 * envelope * tone - noise);
        put16(bin, (u16)left);
        put16(bin, (u16)right);
    }
}

// Minutes, seconds and frames at 75 frames a second: 62,000 sectors become 13:46:50.
std::string cue_time(u32 sectors)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

// Reads the tag's four characters from the high byte down: 0x63646C7A gives "cdlz".
std::string codec_name(u32 tag)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8)
        name += (char)(tag >> shift);
    return name;
}

// Empty slots are skipped. The result becomes part of the file name, so each mix gets its own CHD.
std::string mix_name(const ChdCodecs &codecs)
{
    std::string name;
    for (u32 tag : codecs)
        if (tag)
            name += (name.empty() ? "" : "+") + codec_name(tag);
    return name;
}

} // namespace

RealisticDiscShape shape_from_environment()
{
    RealisticDiscShape shape;
    const char *text = std::getenv("PSX_CHD_BENCH_FRAMES");
    // Text that is not a number gives 0, which falls below the minimum and leaves the default
    // shape.
    const unsigned long frames = text ? std::strtoul(text, nullptr, 10) : 0;
    if (frames >= 3000) {
        shape.data_frames = (u32)(frames * 2 / 3);
        // Audio takes the remainder, so the sum is exact: 4,000 frames become 2,666 and 1,334.
        shape.audio_frames = (u32)frames - shape.data_frames;
    }
    return shape;
}

RealisticDisc::RealisticDisc(fs::path dir, const RealisticDiscShape &shape, bool keep)
    : dir_(std::move(dir)), shape_(shape), keep_(keep)
{
    fs::create_directories(dir_);
    ready_ = (keep_ && fs::exists(cue()) && fs::exists(bin())) || build();
    // Counted from the file, because the size of the ISO does not follow exactly from data_frames.
    if (ready_)
        sectors_ = (u32)(fs::file_size(bin()) / CD_SECTOR_SIZE);
}

RealisticDisc::~RealisticDisc()
{
    std::error_code ignored;
    // Removes the whole folder with whatever else is in it, so a disc that is not kept needs a
    // folder of its own. The error code keeps a failure from throwing out of the destructor.
    if (!keep_)
        fs::remove_all(dir_, ignored);
}

// Names the shape but not the generators: after a change to those, kept images must be deleted by
// hand to be built anew.
std::string RealisticDisc::stem() const
{
    return "disc-" + std::to_string(shape_.data_frames) + "-" + std::to_string(shape_.audio_tracks) + "x" +
           std::to_string(shape_.audio_frames);
}

fs::path RealisticDisc::cue() const { return dir_ / (stem() + ".cue"); }
fs::path RealisticDisc::bin() const { return dir_ / (stem() + ".bin"); }

bool RealisticDisc::build()
{
    const fs::path root = dir_ / (stem() + ".tree");
    const fs::path iso = dir_ / (stem() + ".iso");
    std::error_code ignored;
    // Files left by an interrupted run would otherwise end up in the new image.
    fs::remove_all(root, ignored);
    // About 3 % of the track goes to the file system and the files' last sectors.
    write_tree(root, (u64)shape_.data_frames * 2048 * 97 / 100);
    const std::string command = "genisoimage -quiet -V BENCH -sysid PLAYSTATION -o '" + iso.string() + "' '" +
                                root.string() + "' > /dev/null 2>&1";
    const bool made = std::system(command.c_str()) == 0;
    // Comes before the check so that the tree goes away on failure too.
    fs::remove_all(root, ignored);
    if (!made)
        return false;
    const Bytes cooked = read_file(iso);
    fs::remove(iso, ignored);

    Bytes raw;
    raw.reserve((cooked.size() / 2048 + shape_.audio_frames) * CD_SECTOR_SIZE);
    for (std::size_t lba = 0; lba * 2048 < cooked.size(); ++lba)
        append(raw, mode2_form1_sector((u32)lba, &cooked[lba * 2048]));
    std::string cue = "FILE \"" + bin().filename().string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const u32 tracks = std::max<u32>(1, shape_.audio_tracks);
    for (u32 t = 0; t < tracks; ++t) {
        char line[64];
        // The start is the size of raw so far, so this must run before the tones are appended.
        // Numbers begin at 2, after the data track.
        std::snprintf(line, sizeof line, "  TRACK %02u AUDIO\n    INDEX 01 %s\n", t + 2,
                      cue_time((u32)(raw.size() / CD_SECTOR_SIZE)).c_str());
        cue += line;
        // The division drops a remainder: 30,000 frames over 7 tracks make 4,285 each, 29,995 in
        // all. chd() repeats the same division to find the tracks.
        append_tones(raw, t, shape_.audio_frames / tracks);
    }
    write_file(bin(), raw);
    // Written after the .bin, since the constructor accepts a kept pair once both files exist.
    std::ofstream(dir_ / (stem() + ".cue")) << cue;
    return true;
}

fs::path RealisticDisc::chd(const ChdCodecs &codecs, ChdMix *mix)
{
    const std::string name = mix_name(codecs);
    const fs::path path = dir_ / (stem() + "." + name + ".chd");
    const fs::path mix_path = dir_ / (stem() + "." + name + ".mix");
    ChdMix found;
    found.name = name;
    // A kept CHD without its .mix file is written again, as the hunk figures come from there.
    if (!keep_ || !fs::exists(path) || !fs::exists(mix_path)) {
        // The tracks as the cue sheet lays them out: the data track, then equal audio tracks.
        const Bytes bytes = read_file(bin());
        const u32 tracks = std::max<u32>(1, shape_.audio_tracks);
        const std::size_t audio_bytes = (std::size_t)(shape_.audio_frames / tracks) * CD_SECTOR_SIZE;
        // Whatever precedes the audio at the end of the file is the data track.
        const std::size_t data_bytes = bytes.size() - audio_bytes * tracks;
        std::vector<CdTrack> layout(1 + tracks);
        layout[0].type = "MODE2_RAW";
        layout[0].data.assign(bytes.begin(), bytes.begin() + (std::ptrdiff_t)data_bytes);
        for (u32 t = 0; t < tracks; ++t) {
            layout[1 + t].type = "AUDIO";
            const auto from = bytes.begin() + (std::ptrdiff_t)(data_bytes + t * audio_bytes);
            layout[1 + t].data.assign(from, from + (std::ptrdiff_t)audio_bytes);
        }
        const ChdContent content = cd_content(layout, 8, codecs);
        // Frees the track copies before the compression starts.
        layout.clear();
        ChdWriteOptions options;
        // hardware_concurrency may return 0 when the count is unknown.
        options.threads = std::max(1u, std::thread::hardware_concurrency());
        const ChdWritten written = write_chd(content, options);
        write_file(path, written.file);
        // Closes at the end of this block, so the text is complete before it is read back below.
        std::ofstream out(mix_path);
        for (u32 n : written.hunks_by_kind)
            out << n << '\n';
        out << content.logical.size() << '\n';
        // Lists hunks up to kHunkRaw; other kinds show up in the counts alone. The kind is cast
        // because a u8 would print as a character.
        for (std::size_t h = 0; h < written.hunk_kinds.size(); ++h)
            if (written.hunk_kinds[h] <= kHunkRaw)
                out << (unsigned)written.hunk_kinds[h] << ' ' << written.hunk_offsets[h] << ' '
                    << written.hunk_lengths[h] << '\n';
    }
    // Read back even when just written, so new and kept CHDs fill the result the same way. The
    // order must match the writing above: counts, logical size, then the hunk list.
    std::ifstream in(mix_path);
    for (u32 &n : found.hunks_by_kind)
        in >> n;
    in >> found.logical_bytes;
    // Ends at the end of the file; a .mix that stops after the logical size leaves the list empty.
    for (unsigned kind; in >> kind;) {
        StoredHunk hunk;
        hunk.kind = (u8)kind;
        in >> hunk.offset >> hunk.length;
        found.stored.push_back(hunk);
    }
    found.file_bytes = fs::file_size(path);
    if (mix)
        *mix = found;
    return path;
}

} // namespace disc_bench
