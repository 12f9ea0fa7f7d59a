// The ZIP reader: central-directory parsing, raw DEFLATE decoding to an exact size, and the
// checks on one entry's bytes, all on archives built by the tests' own writer.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_zip.h"
#include "tests/mods/zip_writer.h"

namespace QuillfernV4 {
namespace {

using testing::build_zip;
using testing::build_zip_archive;
using testing::raw_deflate;
using testing::ZipTestArchive;
using testing::ZipTestEntry;

// Copies by iterator, so zero bytes inside an archive are kept and do not end it.
std::vector<u8> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

// For archives that must fail to parse: returns the message for the caller to compare. An archive
// that parses after all fails the test here, whatever the message.
std::string parse_error(const std::string &archive)
{
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_FALSE(parse_zip(bytes_of(archive), entries, &error));
    return error;
}

// Numbered lines compress well without being one repeated run. The loop may overshoot by part of a
// line, and the resize cuts the text to exactly the size asked for.
std::string repeated_text(std::size_t bytes)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + " of the text\n";
    text.resize(bytes);
    return text;
}

TEST(ZipParse, ReadsNamesSizesAndDirectoriesFromTheCentralDirectory)
{
    const std::string archive = build_zip({
        ZipTestEntry("dir/", "", 0),
        ZipTestEntry("dir\\sub\\file.bin", "payload", 0),
        ZipTestEntry("text.txt", repeated_text(1000)),
    });
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_zip(bytes_of(archive), entries, &error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    // The trailing slash is taken off the name and kept as the directory flag. Backslashes become
    // slashes in the next entry.
    EXPECT_EQ(entries[0].name, "dir");
    EXPECT_TRUE(entries[0].is_directory);
    EXPECT_EQ(entries[1].name, "dir/sub/file.bin");
    EXPECT_FALSE(entries[1].is_directory);
    EXPECT_EQ(entries[1].method, 0);
    EXPECT_EQ(entries[1].crc32, 0x422C6A15u); // CRC-32 of "payload"
    EXPECT_EQ(entries[1].uncompressed_size, 7u);
    EXPECT_EQ(entries[2].method, 8);
    EXPECT_EQ(entries[2].uncompressed_size, 1000u);
    EXPECT_LT(entries[2].compressed_size, 1000u);
    // The second local header follows the first entry's 30 fixed bytes and its 4-byte name "dir/",
    // which has no data after it.
    EXPECT_EQ(entries[1].local_header_offset, 30u + 4u);
}

TEST(ZipParse, UnsafeNamesFailTheWholeParse)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    // The message shows the name after backslashes are turned into slashes, with control bytes
    // written as \x and two hex digits. "a/../../b" goes one level down and two up, so it leaves
    // the root. The name with a zero byte needs its explicit length 3, or the string would end at
    // "a". 513 characters is one over the limit.
    const std::vector<Case> cases = {
        {"../evil", "../evil"}, {"/abs", "/abs"},         {"C:x", "C:x"},
        {"a/..", "a/.."},       {"\\abs", "/abs"},         {"a\\..\\..\\b", "a/../../b"},
        {"", ""},               {"a//", "a//"},            {std::string("a\0b", 3), "a\\x00b"},
        {"a\nb", "a\\x0Ab"},    {"tab\there", "tab\\x09here"}, {"del\x7F", "del\\x7F"},
        {std::string(513, 'n'), std::string(513, 'n')},
    };
    for (const Case &c : cases) {
        // The sound entry comes first, so the error shows that one bad name rejects the archive
        // and not just its own entry.
        const std::string archive = build_zip({ZipTestEntry("ok.txt", "x"), ZipTestEntry(c.name, "x")});
        EXPECT_EQ(parse_error(archive), "unsafe ZIP path: " + c.shown) << c.shown;
    }
    std::vector<ZipEntry> entries;
    // The accepted neighbours of the refused names: "a/../b" returns to the root but never above
    // it and still ends in a file name, and 512 characters is the longest name.
    for (const std::string &name : std::vector<std::string>{"a/../b", std::string(512, 'n'), "a\\b.txt", "x"}) {
        entries.clear();
        EXPECT_TRUE(parse_zip(bytes_of(build_zip({ZipTestEntry(name, "x")})), entries)) << name;
    }
}

TEST(ZipParse, TheEndRecordIsFoundBehindTheLongestComment)
{
    ZipTestArchive archive{{ZipTestEntry("a.txt", "a")}};
    // 65,535 bytes is the most the end record's 16-bit comment length can state. One more byte
    // behind it puts the record out of reach of the backward search.
    archive.comment = std::string(0xFFFF, 'c');
    std::vector<ZipEntry> entries;
    std::string error;
    const std::string longest = build_zip_archive(archive);
    ASSERT_TRUE(parse_zip(bytes_of(longest), entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(parse_error(longest + "c"), "ZIP end record is missing");
    // An end record without a comment takes 22 bytes. 21 bytes cannot hold one and get a different
    // message from 22 bytes that merely lack the signature.
    EXPECT_EQ(parse_error(std::string(21, '\0')), "not a ZIP archive");
    EXPECT_EQ(parse_error(std::string(22, '\0')), "ZIP end record is missing");
}

TEST(ZipParse, DirectoryLimitsAndRecordFaults)
{
    ZipTestArchive many;
    // One entry more than the 4,096 allowed. Removing it below makes the same archive valid.
    for (int i = 0; i < 4097; ++i) many.entries.push_back(ZipTestEntry("f" + std::to_string(i), "", 0));
    EXPECT_EQ(parse_error(build_zip_archive(many)), "ZIP central directory is invalid");
    many.entries.pop_back();
    std::vector<ZipEntry> entries;
    EXPECT_TRUE(parse_zip(bytes_of(build_zip_archive(many)), entries));
    EXPECT_EQ(entries.size(), 4096u);

    ZipTestArchive far{{ZipTestEntry("a", "a")}};
    far.stated_directory_offset = 0xFFFFFFFF;
    EXPECT_EQ(parse_error(build_zip_archive(far)), "ZIP central directory is invalid");

    ZipTestArchive short_count{{ZipTestEntry("a", "a")}};
    short_count.stated_entries = 2; // the second record would be the end record
    EXPECT_EQ(parse_error(build_zip_archive(short_count)), "ZIP entry record is invalid");

    // Bit 0 of the flags marks an encrypted entry.
    EXPECT_EQ(parse_error(build_zip({ZipTestEntry("a", "a").with_flags(1)})),
              "encrypted ZIP entries are not supported");
    EXPECT_EQ(parse_error(build_zip({ZipTestEntry("a", "a", 12)})),
              "ZIP compression method is not supported");

    // A name length that runs past the end of the archive.
    std::string truncated = build_zip({ZipTestEntry("a", "a", 0)});
    // Finds the central directory record, whose name length is the little-endian 16-bit field at
    // offset 28. The two bytes written there make it 0x7FFF, or 32,767, far more than the archive
    // holds.
    const std::size_t record = truncated.find("PK\x01\x02");
    truncated[record + 28] = '\xFF';
    truncated[record + 29] = '\x7F';
    EXPECT_EQ(parse_error(truncated), "ZIP entry name is truncated");

    entries.clear();
    // An archive without entries is valid and gives an empty list, not an error.
    EXPECT_TRUE(parse_zip(bytes_of(build_zip({})), entries));
    EXPECT_TRUE(entries.empty());
}

TEST(ZipParse, TheExpandedTotalIsCappedBeforeAnythingIsRead)
{
    // Twice 128 MiB is exactly the 256 MiB limit, which is still accepted; one byte more is not.
    // Each entry really holds one byte, so the sum is taken from the stated sizes alone, and a
    // false size has to be caught when the entry is read.
    ZipTestArchive exact{{ZipTestEntry("a", "a").with_uncompressed_size(0x08000000),
                          ZipTestEntry("b", "b").with_uncompressed_size(0x08000000)}};
    std::vector<ZipEntry> entries;
    EXPECT_TRUE(parse_zip(bytes_of(build_zip_archive(exact)), entries));
    ZipTestArchive over = exact;
    over.entries[1].uncompressed_size = 0x08000001;
    EXPECT_EQ(parse_error(build_zip_archive(over)), "expanded archive exceeds the size limit");
    // 0x10000000 + 0xF0000000 would wrap a 32-bit total to 0.
    const ZipTestArchive wrapping({ZipTestEntry("full", "f").with_uncompressed_size(0x10000000),
                                   ZipTestEntry("wrap", "w").with_uncompressed_size(0xF0000000)});
    EXPECT_EQ(parse_error(build_zip_archive(wrapping)), "expanded archive exceeds the size limit");
}

TEST(ZipInflate, DecodesOnlyToTheExactStatedSize)
{
    // 500,000 bytes: numbered lines, then a long run of zeros that can be packed as matches
    // overlapping their own output.
    const std::string text = repeated_text(300000) + std::string(200000, '\0');
    const std::string packed = raw_deflate(text);
    const auto *data = reinterpret_cast<const u8 *>(packed.data());
    std::vector<u8> out;
    ASSERT_TRUE(inflate_deflate(data, packed.size(), text.size(), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    // The stated size is a condition, not a hint. One byte less or more than the data produce is a
    // failure, as is input cut before the final block ends.
    EXPECT_FALSE(inflate_deflate(data, packed.size(), text.size() - 1, out)) << "needs more room";
    EXPECT_FALSE(inflate_deflate(data, packed.size(), text.size() + 1, out)) << "ends short";
    EXPECT_FALSE(inflate_deflate(data, packed.size() - 1, text.size(), out)) << "input ends early";
    EXPECT_FALSE(inflate_deflate(data, 0, text.size(), out));

    // Decoding stops at the end of the final block, so bytes behind it are ignored.
    const std::string trailing = packed + "trailing bytes";
    EXPECT_TRUE(inflate_deflate(reinterpret_cast<const u8 *>(trailing.data()), trailing.size(), text.size(), out));
}

TEST(ZipInflate, HandBuiltBlocks)
{
    std::vector<u8> out;
    // A final fixed block holding only its end-of-block code.
    const u8 empty_fixed[] = {0x03, 0x00};
    EXPECT_TRUE(inflate_deflate(empty_fixed, sizeof empty_fixed, 0, out));
    EXPECT_TRUE(out.empty());
    // The first byte holds the final bit, the two type bits and five of the seven zero bits of the
    // end-of-block code. The last two are in the second byte, so one byte is not enough.
    EXPECT_FALSE(inflate_deflate(empty_fixed, 1, 0, out)) << "the end-of-block code is cut off";
    // A final stored block "abc": LEN 3, NLEN 0xFFFC.
    const u8 stored[] = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
    ASSERT_TRUE(inflate_deflate(stored, sizeof stored, 3, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    // NLEN must be the bitwise complement of LEN, which for 3 is 0xFFFC. This block states 0xFFFD.
    const u8 bad_nlen[] = {0x01, 0x03, 0x00, 0xFD, 0xFF, 'a', 'b', 'c'};
    EXPECT_FALSE(inflate_deflate(bad_nlen, sizeof bad_nlen, 3, out));
    // 0x07 sets the final bit and block type 3, which DEFLATE reserves.
    const u8 reserved_type[] = {0x07, 0x00};
    EXPECT_FALSE(inflate_deflate(reserved_type, sizeof reserved_type, 0, out));
    // A non-final empty stored block with nothing after it.
    const u8 not_final[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
    // LEN 0 and NLEN 0xFFFF are valid and the output already has the stated size 0. It still
    // fails, because no block marked final was seen.
    EXPECT_FALSE(inflate_deflate(not_final, sizeof not_final, 0, out));
}

TEST(ZipInflate, ASizeTheDataDoesNotBackIsNeverAllocatedWhole)
{
    const std::string packed = raw_deflate("tiny");
    std::vector<u8> out;
    // States 256 MiB for four bytes of text. The vector is fresh, so its capacity afterwards, at
    // most 1 MiB, shows that output space is not reserved from the stated size.
    EXPECT_FALSE(inflate_deflate(reinterpret_cast<const u8 *>(packed.data()), packed.size(), 0x10000000, out));
    EXPECT_LE(out.capacity(), 1u << 20);
    EXPECT_FALSE(inflate_deflate(reinterpret_cast<const u8 *>(packed.data()), packed.size(), 0x10000001, out));
}

class ZipEntryRead : public ::testing::Test {
protected:
    // Parses the archive, which must succeed, then reads the entries in order up to index. Returns
    // the first error, even one from an earlier entry, or "read" if all went well.
    std::string read_error(const std::string &archive, std::size_t index = 0)
    {
        const std::vector<u8> bytes = bytes_of(archive);
        std::vector<ZipEntry> entries;
        std::string error;
        EXPECT_TRUE(parse_zip(bytes, entries, &error)) << error;
        // One set of claimed ranges serves all reads of an archive. With a new set for each entry,
        // overlapping entries could not be noticed.
        ZipClaimedRanges claimed;
        std::vector<u8> out;
        for (std::size_t i = 0; i <= index && i < entries.size(); ++i) {
            if (!read_zip_entry(bytes, entries[i], claimed, out, &error)) return error;
        }
        return "read";
    }
};

TEST_F(ZipEntryRead, ChecksSizesChecksumsAndPlaces)
{
    const std::string text = repeated_text(5000);
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("t", text)})), "read");
    // One byte off in either direction fails in the decoder, which insists on the exact size.
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("t", text).with_uncompressed_size(4999)})),
              "cannot inflate ZIP entry: t");
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("t", text).with_uncompressed_size(5001)})),
              "cannot inflate ZIP entry: t");
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("s", "abc", 0).with_uncompressed_size(4)})),
              "stored ZIP entry has inconsistent size");
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("s", "abc", 0).with_crc32(1)})),
              "ZIP entry checksum failed: s");
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("s", "abc", 0).with_local_header_offset(1)})),
              "ZIP local entry is invalid");
    // In 32 bits, 0xFFFFFFF0 plus the 30-byte header would wrap to 14 and seem to lie inside the
    // archive.
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("s", "abc", 0).with_local_header_offset(0xFFFFFFF0)})),
              "ZIP local entry is invalid");
    // The stated sizes also disagree here, 0xFFFFFFFF against 3, yet the payload message is
    // expected: the range is checked before the stored sizes are compared.
    EXPECT_EQ(read_error(build_zip({ZipTestEntry("s", "abc", 0).with_compressed_size(0xFFFFFFFF)})),
              "ZIP entry payload is invalid");
}

TEST_F(ZipEntryRead, EntriesThatShareArchiveBytesAreRefused)
{
    // Two directory records pointing at one local entry: the second is refused.
    const std::string archive =
        build_zip({ZipTestEntry("a", "same bytes", 0),
                    ZipTestEntry("b", "same bytes", 0).with_local_header_offset(0)});
    // Reading the first entry alone works, so the error in the next check comes from the second
    // entry claiming the same bytes.
    EXPECT_EQ(read_error(archive, 0), "read");
    EXPECT_EQ(read_error(archive, 1), "ZIP entry payload is invalid");
}

} // namespace
} // namespace QuillfernV4
