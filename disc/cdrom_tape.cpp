// The source-clock tape: a file of recorded random words ("PSX-CD-RNG1", a word count, the
// words, nothing after them) whose draws make reference-timing runs repeatable, and its SHA-256
// identity, which a longer tape can reproduce from its prefix.
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "disc/cdrom_internal.h"
#include "disc/psx_sha256.h"

namespace cdrom {

namespace {

constexpr char kTapeMagic[16] = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
constexpr std::uint64_t kTapeMaxBytes = kTapeHeaderBytes + 4ull * kTapeMaxWords;

u32 load_le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

void store_le32(u8 *p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (u8)(v >> (8 * i));
}

// SHA-256 of the header carrying `count` followed by the first `count` words as stored.
void tape_identity(const u32 *words, u32 count, u8 out[32])
{
    u8 header[kTapeHeaderBytes];
    std::memcpy(header, kTapeMagic, sizeof kTapeMagic);
    store_le32(header + 16, count);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, header, sizeof header);
    u8 chunk[4 * 256];
    for (u32 i = 0; i < count;) {
        u32 n = 0;
        for (; n < 256 && i < count; ++n, ++i)
            store_le32(chunk + 4 * n, words[i]);
        psx_sha256_update(&ctx, chunk, 4ull * n);
    }
    psx_sha256_final(&ctx, out);
}

} // namespace

int cd_tape_parse(SourceTape *tape, const u8 *bytes, std::size_t size)
{
    if (!tape || !bytes || size < kTapeHeaderBytes || std::memcmp(bytes, kTapeMagic, sizeof kTapeMagic) != 0)
        return 0;
    const u32 count = load_le32(bytes + 16);
    if (count < 1 || count > kTapeMaxWords || size != kTapeHeaderBytes + 4ull * count)
        return 0;
    u32 *words = static_cast<u32 *>(std::malloc(4ull * count));
    if (!words)
        return 0;
    for (u32 i = 0; i < count; ++i)
        words[i] = load_le32(bytes + kTapeHeaderBytes + 4ull * i);
    cd_tape_free(tape);
    tape->words = words;
    tape->count = count;
    tape_identity(words, count, tape->identity);
    return 1;
}

int cd_tape_load(SourceTape *tape, const char *path)
{
    if (!path || !*path)
        return 0;
    std::string bytes;
    if (!psx::read_input_file(path, kTapeMaxBytes, bytes))
        return 0;
    return cd_tape_parse(tape, reinterpret_cast<const u8 *>(bytes.data()), bytes.size());
}

void cd_tape_free(SourceTape *tape)
{
    std::free(tape->words);
    *tape = SourceTape{};
}

bool cd_tape_identity_matches(const SourceTape *tape, const u8 identity[32], u32 k, u32 position)
{
    if (!tape || !tape->words || tape->count == 0 || k == 0 || k > tape->count || position > k)
        return false;
    u8 digest[32];
    tape_identity(tape->words, k, digest);
    return std::memcmp(digest, identity, sizeof digest) == 0;
}

} // namespace cdrom
