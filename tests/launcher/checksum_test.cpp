// The launcher's checksums against the published values: CRC-32's check value, the FIPS 180-4
// examples for SHA-256 and SHA-1, and lengths around the padding boundary (55 bytes still fit the
// last block with the length, 56 need a second one). The 55-, 56- and 64-byte digests of 'a'
// repeated are from Python's hashlib, an independent implementation.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "launcher/talvikui_checksum.h"

namespace {

// Feeds short texts to the CRC-32, SHA-256 and SHA-1 functions and compares what comes back with
// digests written out in tables. The bytes go in through a cast pointer to the string's own
// characters, so nothing is copied and the string has to live until the call returns. SHA-256
// digests are turned into hex here, while SHA-1 digests go through talvikui_sha1_hex, so the SHA-1
// table checks that conversion too.
const u8 *bytes_of(const std::string &text) { return reinterpret_cast<const u8 *>(text.data()); }

std::string sha256_hex(const std::string &text)
{
    u8 digest[32];
    talvikui_sha256_compute(bytes_of(text), text.size(), digest);
    std::string hex;
    // Two hex digits and the terminating zero. The %02x keeps a leading zero, so byte 0x0a becomes
    // "0a" and the text is always 64 characters long.
    char pair[3];
    for (u8 byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string sha1_hex(const std::string &text)
{
    u8 digest[20];
    talvikui_sha1_compute(bytes_of(text), text.size(), digest);
    // Twenty bytes give 40 digits, and the last place is for the terminating zero.
    char hex[41];
    talvikui_sha1_hex(digest, hex);
    return hex;
}

// 56 characters, one more than fits a single block together with the padding and the length.
const char *const kFipsTwoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(LauncherChecksums, Crc32CheckValues)
{
    EXPECT_EQ(talvikui_crc32_compute(nullptr, 0), 0u) << "an empty buffer is not read";
    const std::string check = "123456789";
    EXPECT_EQ(talvikui_crc32_compute(bytes_of(check), check.size()), 0xCBF43926u);
}

TEST(LauncherChecksums, Sha256KnownDigests)
{
    const struct {
        std::string text;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kFipsTwoBlock, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    // The left side is a std::string, so the comparison is by content and not by pointer. The
    // length printed on a failure tells which row it was.
    for (const auto &c : cases) EXPECT_EQ(sha256_hex(c.text), c.digest) << c.text.size() << " bytes";
}

TEST(LauncherChecksums, Sha1KnownDigestsAndTheirText)
{
    const struct {
        std::string text;
        const char *digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kFipsTwoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto &c : cases) EXPECT_EQ(sha1_hex(c.text), c.digest) << c.text.size() << " bytes";

    u8 digest[20];
    talvikui_sha1_compute(bytes_of("abc"), 3, digest);
    // The raw bytes are checked apart from the hex text, so a digest with its words in the wrong
    // byte order shows up here directly.
    EXPECT_EQ(digest[0], 0xA9);
    EXPECT_EQ(digest[19], 0x9D);
    char hex[41];
    // The buffer starts without a zero, so a length of 40 can only come from a terminator that
    // talvikui_sha1_hex wrote itself.
    std::memset(hex, 'x', sizeof hex);
    talvikui_sha1_hex(digest, hex);
    EXPECT_EQ(std::strlen(hex), 40u) << "40 digits and the terminating zero";
    EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

} // namespace
