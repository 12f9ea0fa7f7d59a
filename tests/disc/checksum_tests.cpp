/*
 * Checks the CRC-32 and SHA-256 helpers against fixed digests, against zlib and against their own
 * portable versions. The input comes from seeded generators or simple formulas, so a failure
 * repeats with the same bytes. The CRC tests also cut one buffer at random places and expect the
 * chained result to equal a single call. The file tests build their inputs in a scratch directory,
 * compare the file hash with the in-memory one, and expect a refused file to leave the digest
 * buffer as it was.
 */
#include "disc/crc32.h"
#include "disc/disc_file.h"
#include "disc/psx_sha256.h"
#include "disc/psx_sha256_file.h"

#include "test_support.h"

#include <zlib.h>

#include <cstring>
#include <random>

using namespace disc_test;

namespace {

// Takes the low 8 bits of one mt19937 draw per byte. The standard fixes that generator's output,
// so a seed means the same data on every platform.
std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v)
        b = (unsigned char)rng();
    return v;
}

// Starting from 0 equals zlib's own initial value, so no separate crc32(0, Z_NULL, 0) call is
// needed.
u32 zlib_crc(const unsigned char *p, std::size_t n)
{
    return (u32)crc32(0L, p, (uInt)n);
}

std::string sha_hex(const void *p, std::size_t n)
{
    u8 out[32];
    psx_sha256_compute(p, n, out);
    return hex(out, 32);
}

} // namespace

TEST(Crc32, CatalogueCheckValueAndEmptyInput)
{
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    // An empty update must hand back the running value unchanged; the zero-length pieces in the
    // split test depend on it.
    EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
}

TEST(Crc32, AgreesWithZlibOnRandomBuffersOfEveryShape)
{
    const auto data = random_bytes(1 << 20, 7);
    // Lengths around the 8-byte slice and 16/64-byte fold boundaries, at odd start offsets.
    for (std::size_t len : {1u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u,
                            511u, 512u, 513u, 767u, 768u, 1000u,
                            4095u, 4096u, 65537u, (1u << 20) - 3})
        for (std::size_t offset : {0u, 1u, 3u}) {
            // The longest length at offset 3 ends exactly at the buffer's end (1048573 + 3 =
            // 1048576), so nothing in the present lists is skipped. The check matters once a
            // larger length or offset is added.
            if (offset + len > data.size())
                continue;
            SCOPED_TRACE(::testing::Message() << "len " << len << " offset " << offset);
            EXPECT_EQ(crc32_compute(data.data() + offset, len), zlib_crc(data.data() + offset, len));
        }
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        // Reaches byte 5062 at most (4999 + 63), far inside the 1 MiB buffer.
        const std::size_t len = rng() % 5000, offset = rng() % 64;
        EXPECT_EQ(crc32_compute(data.data() + offset, len), zlib_crc(data.data() + offset, len));
    }
}

TEST(Crc32, ChainedUpdatesOverRandomSplitsEqualOneCall)
{
    const auto data = random_bytes(200000, 3);
    const u32 whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        u32 crc = 0xFFFFFFFFu;
        std::size_t pos = 0;
        while (pos < data.size()) {
            // Empty pieces, odd pieces and a few large ones.
            std::size_t piece = rng() % 4 == 0 ? 0 : (rng() % 3 == 0 ? rng() % 9000 : rng() % 70);
            // Cuts the last piece to what is left, so pos lands exactly on the end: at 199990 a
            // piece of 50 becomes 10.
            piece = std::min(piece, data.size() - pos);
            crc = crc32_update(crc, data.data() + pos, piece);
            pos += piece;
        }
        ASSERT_EQ(crc, whole) << "round " << round;
    }
    // Chaining from another start value without inversion also agrees.
    const u32 a = crc32_update(0u, data.data(), 1001);
    // The second call starts at odd offset 1001 and carries a in as its start value.
    EXPECT_EQ(crc32_update(a, data.data() + 1001, data.size() - 1001),
              crc32_update(0u, data.data(), data.size()));
}

TEST(Crc32, AcceleratedPathMatchesTheTables)
{
    const auto data = random_bytes(100000, 9);
    // 80 is one 64-byte block plus 16 bytes, and 4097 leaves a single byte after 64 blocks. The
    // different start values show that both versions take the incoming CRC into account.
    for (std::size_t len : {0u, 64u, 80u, 1000u, 4097u, 100000u})
        for (u32 start : {0u, 0xFFFFFFFFu, 0xDEADBEEFu})
            EXPECT_EQ(crc32_update(start, data.data(), len),
                      crc32_update_portable(start, data.data(), len));
}

TEST(Sha256, FipsVectors)
{
    EXPECT_EQ(sha_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 characters fit one block, but the padding byte and the 8-byte length push the
    // message into a second.
    const char *two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha_hex(two_blocks, std::strlen(two_blocks)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks, so the padding gets a block of its own.
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha_hex(million.data(), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, BlockBoundariesFedWholeAndByteByByte)
{
    struct Case {
        std::size_t length;
        const char *digest;
    };
    // Message byte i = i * 7 + 1; 55 bytes pad into one final block, 56 into two.
    const Case cases[] = {
        {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
        {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
        {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
        {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
        {65, "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<u8> msg(c.length);
        // The cast wraps at 256: i = 36 gives 253, i = 37 gives 260, stored as 4.
        for (std::size_t i = 0; i < c.length; ++i)
            msg[i] = (u8)(i * 7 + 1);
        EXPECT_EQ(sha_hex(msg.data(), msg.size()), c.digest);

        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        // Single bytes force the context to keep a partial block between calls, and the 65-byte
        // case leaves one byte over after a full block.
        for (u8 b : msg)
            psx_sha256_update(&ctx, &b, 1);
        u8 out[32];
        psx_sha256_final(&ctx, out);
        EXPECT_EQ(hex(out, 32), c.digest);

        psx_sha256_compute_portable(msg.data(), msg.size(), out);
        EXPECT_EQ(hex(out, 32), c.digest);
    }
}

TEST(Sha256, AcceleratedPathMatchesPortableOnLargeInput)
{
    // 300001 bytes are 4687 blocks and a 33-byte tail.
    const auto data = random_bytes(300001, 21);
    u8 fast[32], portable[32];
    psx_sha256_compute(data.data(), data.size(), fast);
    psx_sha256_compute_portable(data.data(), data.size(), portable);
    EXPECT_EQ(hex(fast, 32), hex(portable, 32));
}

TEST(Sha256File, MissingEmptyDirectoryAndLargeFile)
{
    const auto dir = scratch_dir();
    u8 out[32];
    // The 0xAB fill makes a write to out visible, so the checks below can tell that a failed open
    // left it alone.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(psx_sha256_file(dir / "missing.bin", out), PSX_FILE_HASH_OPEN_FAILED);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[31], 0xAB);
    EXPECT_EQ(psx_sha256_file(dir, out), PSX_FILE_HASH_OPEN_FAILED);
    EXPECT_EQ(out[0], 0xAB);

    write_bytes(dir / "empty.bin", {});
    EXPECT_EQ(psx_sha256_file(dir / "empty.bin", out), PSX_FILE_HASH_OK);
    EXPECT_EQ(hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // More than one 1 MiB block, not a multiple of it.
    const auto data = random_bytes((3u << 20) + 123, 4);
    write_bytes(dir / "big.bin", data);
    EXPECT_EQ(psx_sha256_file(dir / "big.bin", out), PSX_FILE_HASH_OK);
    // Three full blocks and 123 bytes read from disk must hash like the same data passed in one
    // call.
    EXPECT_EQ(hex(out, 32), sha_hex(data.data(), data.size()));
}

TEST(Sha256File, SpecialAndOversizedFilesDoNotOpen)
{
    const auto dir = scratch_dir();
    u8 out[32];
    std::memset(out, 0xAB, sizeof out);
    make_fifo(dir / "fifo.bin");
    // Starts as OK so that a call that never delivers a result fails the check below. Opening a
    // FIFO for reading normally waits for a writer, hence the helper around the call.
    PsxFileHashResult from_fifo = PSX_FILE_HASH_OK;
    EXPECT_TRUE(returns_without_blocking(dir / "fifo.bin", [&] { from_fifo = psx_sha256_file(dir / "fifo.bin", out); }));
    EXPECT_EQ(from_fifo, PSX_FILE_HASH_OPEN_FAILED);
    // /dev/zero never reaches an end, so it has to be refused before hashing starts.
    EXPECT_EQ(psx_sha256_file("/dev/zero", out), PSX_FILE_HASH_OPEN_FAILED);
    // Sparse: no space is used, and nothing is read.
    write_bytes(dir / "huge.bin", {});
    // One byte over the limit is the smallest size that must be refused.
    fs::resize_file(dir / "huge.bin", PS1::kMaxDiscImageBytes + 1);
    EXPECT_EQ(psx_sha256_file(dir / "huge.bin", out), PSX_FILE_HASH_OPEN_FAILED);
    EXPECT_EQ(out[0], 0xAB);
}
