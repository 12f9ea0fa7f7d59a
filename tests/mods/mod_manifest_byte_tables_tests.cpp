// The manifest's byte-level tables: every check message of [[resource]], [[patch]] and [[overlay]],
// their format-version gates, the edge cases of placement, encodings and sparse fields, and the
// containment of package files. MIPS guard words are assembled from real instructions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"

namespace QuillfernV4 {
namespace {

namespace fs = std::filesystem;

// Has the form of a SHA-256 digest, 64 lowercase hex digits, and that form is what the resource
// and target checks need here. File overlays have their payload hashed, so file_overlay() uses
// kPayloadSha instead.
const std::string kSha = std::string(64, 'a');
// SHA-256 of the text "overlay-bytes", the content of the fixture's payload.bin.
const std::string kPayloadSha = "88447eae3ee60f605e881763dd674734f08a402d9765eef190e1041cb8a804e9";

// The order of the parts matters because a TOML key belongs to the last table header above it.
// `top` comes before [[target]], so its keys stay at the root, and `target_keys` directly follows
// game_id, so they land in the target. The default gives the target a disc_sha256, which file
// overlays need; passing "" removes it.
std::string manifest_text(int format_version, const std::string &top, const std::string &tables,
                          const std::string &target_keys = "disc_sha256 = \"" + kSha + "\"\n")
{
    // `tables` is joined on without a separator, so target_keys must be empty or end with a
    // newline, or the first table header would share a line with the last key.
    return "format_version = " + std::to_string(format_version) +
           "\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n" + top + "\n[[target]]\ngame_id = \"SLUS-00001\"\n" +
           target_keys + tables;
}

// Builds one option table whose label is the same text as its id. `bounds` holds the min, max,
// optional step and default lines, and the added newline lets calls be chained.
std::string integer_option(const std::string &feature, const std::string &id, const std::string &bounds)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\n" + bounds + "\n";
}

// Features f and g; f has integer options n (0..10), byte (0..255), big (0..300), stepped
// (0..10 step 2) and boolean flag; g has integer gn.
const std::string kBase =
    "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n" +
    integer_option("f", "n", "min = 0\nmax = 10\ndefault = 0") +
    integer_option("f", "byte", "min = 0\nmax = 255\ndefault = 0") +
    integer_option("f", "big", "min = 0\nmax = 300\ndefault = 0") +
    integer_option("f", "stepped", "min = 0\nmax = 10\nstep = 2\ndefault = 0") +
    "[[option]]\nfeature = \"f\"\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\ndefault = \"false\"\n" +
    integer_option("g", "gn", "min = 0\nmax = 10\ndefault = 0");

// The id is fixed to r, which is the id resource_overlay() refers to. `lines` joins the same
// table, so it may add keys but must not repeat feature, id or label; calling this twice in one
// manifest gives the duplicate id case.
std::string resource(const std::string &lines) { return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + lines + "\n"; }
// Adds the size and digest that make a resource verified, which an overlay needs before it can
// take a slice from it. The size of 100 is the bound that the slice cases count against: offset 99
// with size 1 fits, offset 1 with size 100 does not.
std::string verified_resource(const std::string &lines = "")
{
    return resource("size = 100\nsha256 = \"" + kSha + "\"\n" + lines);
}
// Leaves target, placement, guard and replacement to the caller, so a row can stop at the key it
// wants judged and omit the later ones.
std::string patch(const std::string &lines) { return "[[patch]]\nfeature = \"f\"\n" + lines + "\n"; }
// `expected` is the guard as hex text and `lines` says how it is replaced. The default address is
// 0x80010000 in decimal, a multiple of four, so the typed MIPS encodings accept its alignment.
std::string main_exe(const std::string &expected, const std::string &lines, const std::string &address = "2147549184")
{
    return patch("target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected + "\"\n" + lines);
}
// A valid patch with a four-byte guard and a replacement of equal length. `lines` then adds
// conditions, so a refusal comes from the condition and not from the patch itself.
std::string literal(const std::string &lines = "") { return main_exe("00000000", "replace = \"01000000\"\n" + lines); }
// A valid overlay when called without arguments: the fixture writes payload.bin with the content
// that kPayloadSha describes. Offset 4096 is the start of the third 2048-byte user sector. Another
// `file` keeps the same digest, which is how a checksum mismatch is produced.
std::string file_overlay(const std::string &lines = "", const std::string &file = "payload.bin")
{
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"" + file + "\"\nsha256 = \"" +
           kPayloadSha + "\"\n" + lines + "\n";
}
// Refers to resource r, so the caller must put a matching [[resource]] table in the manifest, and
// must pass the slice size in `lines`. It carries expected_sha256 because an overlay taken from a
// resource is refused without it.
std::string resource_overlay(const std::string &lines)
{
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\nsha256 = \"" + kSha +
           "\"\nexpected_sha256 = \"" + kSha + "\"\n" + lines + "\n";
}

// Writes two lowercase digits per byte, high half first, in storage order. The byte 0x3c becomes
// "3c", and a word stored as 34 12 04 3c becomes "3412043c", the form that the manifest's expected
// key takes.
std::string hex(const std::vector<unsigned char> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Guard words assembled by the MIPS cross assembler: each pair is eight bytes, little-endian.
struct Guards {
    // The pair that the typed MIPS encoding accepts: the ori reads and writes the register that
    // the lui loaded.
    std::string linked;      // lui $a0,0x1234; ori $a0,$a0,0x5678
    // The registers agree with each other here, so a check that merely compares them would let the
    // pair through. It must still be refused, as writes to $zero have no effect.
    std::string zero;        // lui $zero,0x1234; ori $zero,$zero,0x5678
    // The ori reads the loaded register but writes another one, so the full value does not end up
    // in $a0.
    std::string other_rt;    // lui $a0,0x1234; ori $a1,$a0,0x5678
    // The ori writes $a0 but takes its upper half from $a1, so the value loaded by the lui is
    // lost.
    std::string other_rs;    // lui $a0,0x1234; ori $a0,$a1,0x5678
    // The registers are linked, but addiu sign-extends its immediate where ori does not, so the
    // two halves would not combine in the same way.
    std::string addiu;       // lui $a0,0x1234; addiu $a0,$a0,0x5678
};

// Writes the source, assembles it, extracts the raw .text bytes and cuts them into pairs. If a
// tool is absent or fails, or the output is short, every string in the result is empty. Callers
// must check `linked` before using the guards in a table.
Guards assemble_guards(const fs::path &folder)
{
    const fs::path source = folder / "guards.s";
    const fs::path object = folder / "guards.o";
    const fs::path binary = folder / "guards.bin";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the assembler reads it. noreorder keeps the instructions in the written order,
    // on which the pair indexes below depend.
    std::ofstream(source) << ".set noreorder\n.set noat\n"
                             "lui $a0,0x1234\nori $a0,$a0,0x5678\n"
                             "lui $zero,0x1234\nori $zero,$zero,0x5678\n"
                             "lui $a0,0x1234\nori $a1,$a0,0x5678\n"
                             "lui $a0,0x1234\nori $a0,$a1,0x5678\n"
                             "lui $a0,0x1234\naddiu $a0,$a0,0x5678\n";
    // objcopy runs only if the assembler succeeded. Taking .text alone keeps the object's other
    // sections out of the binary, so the first instruction is at byte 0.
    const std::string command = "mipsel-linux-gnu-as -EL -mips1 -o '" + object.string() + "' '" + source.string() +
                                "' 2>/dev/null && mipsel-linux-gnu-objcopy -O binary -j .text '" + object.string() +
                                "' '" + binary.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(binary, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Five pairs of eight bytes make 40. A longer file is accepted, since bytes after the fifth
    // pair are not read.
    if (bytes.size() < 40) return {};
    // Pair 2, for example, is bytes 16 to 23. The size check above must come first, because the
    // iterators are not bounds-checked.
    const auto pair = [&](size_t index) { return hex({bytes.begin() + index * 8, bytes.begin() + index * 8 + 8}); };
    // The values fill the members of Guards by position, so the order of the instruction pairs in
    // the source text and the order of the members must change together.
    return {pair(0), pair(1), pair(2), pair(3), pair(4)};
}

class ManifestByteTables : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so every test has its own folder and
    // payload files and can add links or folders without affecting the others.
    ManifestByteTables()
    {
        std::string pattern = (fs::temp_directory_path() / "mods-byte-tables.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and `pattern` holds
        // the real path afterwards. A failure aborts because ASSERT macros cannot be used in a
        // constructor, and going on would write files into a folder that does not exist.
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        manifest_ = folder_ / "manifest.toml";
        std::ofstream(folder_ / "payload.bin", std::ios::binary) << "overlay-bytes";
        // Opening the stream for output is enough to create the file with zero bytes, which the
        // empty payload case needs.
        std::ofstream(folder_ / "empty.bin", std::ios::binary);
        // Neither empty nor equal to the payload content, so an overlay naming it gets as far as
        // the digest comparison and fails there.
        std::ofstream(folder_ / "other.bin", std::ios::binary) << "other";
    }
    ~ManifestByteTables() override
    {
        // The error_code overloads keep a failed clean-up from throwing out of the destructor. The
        // second path exists only in the test about links, and removing a missing path is no
        // error. remove_all deletes a symbolic link itself and does not follow it.
        std::error_code ec;
        fs::remove_all(folder_, ec);
        fs::remove_all(folder_.string() + "-outside", ec);
    }

    // Returns "" when the manifest is accepted and the reader's message when it is refused. A
    // reader that failed without setting a message would therefore look like success here. After
    // an accepted manifest, package_ holds the result for the test to inspect.
    std::string error_of(const std::string &text)
    {
        // The same path is rewritten on every call, so truncation matters: without it, the tail of
        // a longer earlier manifest could remain. The stream closes at the end of the statement,
        // before the file is read.
        std::ofstream(manifest_, std::ios::binary | std::ios::trunc) << text;
        std::string error;
        // Starts from an empty package, so entries from an earlier call cannot be counted in the
        // vectors that the tests inspect.
        package_ = ModPackage{};
        return ModPackageManager::read_manifest(manifest_, package_, &error) ? std::string() : error;
    }
    // The reader puts the manifest path before its messages, so comparing with this checks the
    // whole text and not just a part of it.
    std::string expected(const std::string &message) const { return manifest_.string() + ": " + message; }

    struct Row {
        std::string tables;
        std::string message;
    };
    // Each row's tables after kBase in a manifest of `format_version` must fail with its message.
    void expect_messages(const std::vector<Row> &rows, int format_version = 11, const std::string &top = "")
    {
        // EXPECT lets the remaining rows run after a failure, and the printed tables show which
        // row failed. The comparison is exact, so a row also fails if a different check answers
        // first.
        for (const Row &row : rows) {
            EXPECT_EQ(error_of(manifest_text(format_version, top, kBase + row.tables)), expected(row.message))
                << row.tables;
        }
    }

    // Paths inside the manifest are resolved against this folder, because manifest_ lies directly
    // in it.
    fs::path folder_;
    fs::path manifest_;
    // Holds the outcome of the latest error_of() call only, so it must be inspected before the
    // next manifest is read.
    ModPackage package_;
};

TEST_F(ManifestByteTables, AssembledGuardsAreTheInstructionsTheyClaim)
{
    // The result is not checked for being empty first: without the cross tools, the comparisons
    // below fail and show the cause here.
    const Guards guards = assemble_guards(folder_);
    // lui $a0,0x1234 is 0x3c041234 and ori $a0,$a0,0x5678 is 0x34845678, stored low byte first.
    EXPECT_EQ(guards.linked, "3412043c78568434");
    // With $zero both register fields are 0, so the words are 0x3c001234 and 0x34005678. Compared
    // with the linked pair, the third byte of each word changes from 04 and 84 to 00.
    EXPECT_EQ(guards.zero, "3412003c78560034");
}

// Every row is read twice, once just below its version and once at it. The second reading shows
// that the tables are otherwise valid, so the refusal in the first can come only from the gate.
TEST_F(ManifestByteTables, FormatVersionGatesRefuseOneVersionTooLow)
{
    const Guards guards = assemble_guards(folder_);
    ASSERT_FALSE(guards.linked.empty());
    const struct {
        // The lowest format version that accepts the row. A row may use older features too: the
        // resource overlay is tried at version 9, where its verified resource is already allowed,
        // so the overlay's own gate is what answers.
        int minimum;
        std::string tables;
        std::string message;
    } rows[] = {
        {2, main_exe("00000000", "replace_from = { option = \"n\", encoding = \"u8\" }"),
         "replace_from requires format_version 2"},
        {3, main_exe(guards.linked, "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {3, main_exe("00000000", "replace_from = { option = \"n\", encoding = \"u8\", omit_when_default = true }"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {4, main_exe("00000000", "fields = [{ offset = 1, replace = \"01\" }]"), "sparse patch fields require format_version 4"},
        {4, literal("when_integer = { option = \"n\", op = \"ge\", value = 1 }"), "when_integer requires format_version 4"},
        {4, file_overlay("when_feature = { package = \"other\", feature = \"x\", enabled = true }"),
         "overlay when_feature requires format_version 4"},
        {5, resource(""), "resources require format_version 5"},
        {8, verified_resource(), "verified media requires format_version 8"},
        {9, resource("hidden = true"), "source bindings require format_version 9"},
        {10, resource("when_option = \"flag\"\nwhen_value = \"true\""), "conditional resources require format_version 10"},
        {10, verified_resource() + resource_overlay("size = 1"), "resource overlays require format_version 10"},
    };
    for (const auto &row : rows) {
        // A minimum of 2 is tried at version 1, so kBase must not trip a gate even at the lowest
        // version.
        EXPECT_EQ(error_of(manifest_text(row.minimum - 1, "", kBase + row.tables)), expected(row.message)) << row.message;
        EXPECT_EQ(error_of(manifest_text(row.minimum, "", kBase + row.tables)), "") << row.message;
    }
}

TEST_F(ManifestByteTables, ResourceCheckMessages)
{
    // The size rows sit just outside the limits: 0, then 536870913, which is 512 MiB plus one byte
    // for a plain file, then 1051200001 for psx-mode2, one above the size that the storing test
    // accepts. The shared_source rows show that it needs input_only, and that hidden does not take
    // its place.
    expect_messages({
        {verified_resource("format = \"directory\""), "invalid verified media identity or format"},
        {resource("size = 0\nsha256 = \"" + kSha + "\""), "invalid verified media identity or format"},
        {resource("size = 536870913\nsha256 = \"" + kSha + "\""), "invalid verified media identity or format"},
        {resource("format = \"psx-mode2\"\nsize = 1051200001\nsha256 = \"" + kSha + "\""),
         "invalid verified media identity or format"},
        {resource("size = 1\nsha256 = \"" + std::string(64, 'A') + "\""), "invalid verified media identity or format"},
        {resource("default = \"../x\""), "resource default must be a safe package-relative file or folder"},
        {resource("default = \"x\"\nformat = \"psx-disc\"\nsize = 1\nsha256 = \"" + kSha + "\""),
         "resource default must be a safe package-relative file or folder"},
        {resource("default = \"x\"\ninput_only = true"), "resource default must be a safe package-relative file or folder"},
        {resource("hidden = true\nshared_source = \"src\""), "shared_source requires an input resource and valid id"},
        {resource("shared_source = \"src\""), "shared_source requires an input resource and valid id"},
        {resource("input_only = true"), "source inputs require a trusted preparer"},
        {"[[resource]]\nfeature = \"nope\"\nid = \"r\"\nlabel = \"R\"\n", "resource references unknown feature"},
        {resource("") + resource(""), "invalid or duplicate resource id"},
        {"[[resource]]\nfeature = \"f\"\nid = \"Bad\"\nlabel = \"R\"\n", "invalid or duplicate resource id"},
        {"[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n", "resource label is empty"},
        {resource("format = \"zip\""), "unsupported resource format"},
    });
    // The root key prepare is set here because input_only is refused without it. With that
    // requirement met, the malformed shared_source id is the one thing left to refuse.
    expect_messages({{resource("input_only = true\nshared_source = \"Bad id\""),
                      "shared_source requires an input resource and valid id"}},
                    11, "prepare = \"prep\"");
    // Below version 9 a shared_source alone is refused by the gate, hidden at 8 likewise.
    expect_messages({{resource("shared_source = \"src\""), "source bindings require format_version 9"},
                     {resource("hidden = true"), "source bindings require format_version 9"}},
                    8);
}

TEST_F(ManifestByteTables, ResourcesAreStoredWithTheirDefaults)
{
    // The first resource leaves out format, size and digest to show their defaults. The second
    // uses the largest psx-mode2 size and an input binding, which is why the manifest below must
    // name a preparer.
    const std::string tables = resource("default = \"media/donor.bin\"\nrequired = true\ndescription = 7") +
                               "[[resource]]\nfeature = \"f\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-mode2\"\n"
                               "size = 1051200000\nsha256 = \"" + kSha + "\"\ninput_only = true\nshared_source = \"donor\"\n";
    ASSERT_EQ(error_of(manifest_text(11, "prepare = \"prep\"", kBase + tables)), "");
    // ASSERT stops the test here if the count is wrong, so the indexing below cannot run past the
    // vector.
    ASSERT_EQ(package_.resources.size(), 2u);
    const ModResource &first = package_.resources[0];
    EXPECT_EQ(first.default_path, "media/donor.bin");
    EXPECT_TRUE(first.required);
    EXPECT_EQ(first.description, ""); // lenient: another type falls back
    EXPECT_EQ(first.format, "file");
    // A missing size key is stored as 0. That does not clash with a real size, because a verified
    // resource that states 0 is refused.
    EXPECT_EQ(first.size, 0u);
    const ModResource &second = package_.resources[1];
    EXPECT_EQ(second.size, 1051200000u);
    EXPECT_TRUE(second.input_only);
    EXPECT_EQ(second.shared_source, "donor");
}

// Shows the order of two checks on one faulty table. At version 7 the gate answers although size
// is also missing; at version 8 the gate is passed and the missing key is reported.
TEST_F(ManifestByteTables, Mode2WithoutSizeIsGatedThenMissesTheKey)
{
    const std::string tables = kBase + resource("format = \"psx-mode2\"\nsha256 = \"" + kSha + "\"");
    EXPECT_EQ(error_of(manifest_text(7, "", tables)), expected("verified media requires format_version 8"));
    const std::string error = error_of(manifest_text(8, "", tables));
    // The wording for a missing key is left open: the message must begin with the manifest path,
    // mention size, and no longer be the gate's message.
    EXPECT_EQ(error.rfind(manifest_.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("size"), std::string::npos) << error;
    EXPECT_EQ(error.find("verified media"), std::string::npos) << error;
}

// The disc rows can be worked out by hand. Offset 8796093022208 divided by 2048 is sector
// 4294967296, or 2^32, which is too large an index. Raw offset 2351 plus two bytes ends at 2353,
// past the 2352-byte sector. For when_integer, 11 and -1 lie outside 0..10, and 3 and 5 cannot be
// reached in steps of two.
TEST_F(ManifestByteTables, PatchCheckMessages)
{
    const Guards guards = assemble_guards(folder_);
    // Without this stop, missing cross tools would leave the guards empty, and the MIPS rows would
    // fail with the message about empty hex, hiding the real cause.
    ASSERT_FALSE(guards.linked.empty());
    // Left open on purpose: each row that uses it adds the quoted encoding, any further keys and
    // the closing brace.
    const std::string rf = "replace_from = { option = \"n\", encoding = ";
    // As a whole-patch replacement the encoding needs a guard of exactly eight bytes at a
    // word-aligned main_exe address. The rows break this one way at a time: a disc target, address
    // 2147549186 (0x80010002), and a guard with four extra bytes.
    const std::string mips_rf = "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }";
    // As a sparse field the pair may lie inside a larger guard, but the eight bytes from the
    // field's offset must be a linked pair. With offset 4 in an eight-byte guard only the ori
    // remains, so that row is refused.
    const std::string mips_field = "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }]";
    // The range rows show that the whole option range plus addend must fit, not just the default.
    // `big` reaches 300, above 255; `byte` reaches 255 + 1 = 256; n with addend -1 starts at -1.
    // The addend 9223372036854775807 plus 10 would overflow 64 bits and must be refused, not
    // wrapped. Placement counts bytes: u16le at offset 3 needs bytes 3 and 4 of a guard that ends
    // at 3.
    expect_messages({
        {"[[patch]]\nfeature = \"nope\"\ntarget = \"main_exe\"\naddress = 0\n", "patch references unknown feature"},
        {patch("target = \"main_exe\"\naddress = -1"), "patch address is negative"},
        {patch("target = \"disc_user\"\noffset = -1"), "patch offset is negative"},
        // The target is judged before any offset is read.
        {patch("target = \"ram\""), "patch target must be main_exe, disc_raw, or disc_user"},
        {main_exe("", "replace = \"\""), "patch expected must be non-empty hex"},
        {main_exe("0g", "replace = \"00\""), "patch expected must be non-empty hex"},
        {main_exe("00", ""), "patch requires exactly one of replace, replace_from, or fields"},
        {main_exe("00", "replace = \"01\"\nfields = [{ replace = \"01\" }]"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {main_exe("0000", "replace = \"01\""), "patch expected/replace must be equal-length non-empty hex"},
        {main_exe("00", rf + "\"u8\", bogus = 1 }"), "replace_from has unknown field: bogus"},
        {main_exe("00", rf + "\"u8\", offset = -1 }"), "replace_from offset must not be negative"},
        {main_exe("00", rf + "\"u64\" }"), "replace_from encoding is unsupported"},
        {main_exe("00", "replace_from = { option = \"flag\", encoding = \"u8\" }"),
         "replace_from must reference a same-feature integer option"},
        {main_exe("00", "replace_from = { option = \"gn\", encoding = \"u8\" }"),
         "replace_from must reference a same-feature integer option"},
        {main_exe("00000000", rf + "\"u16le\", offset = 3 }"), "replace_from value exceeds expected byte range"},
        {main_exe("00", rf + "\"u8\", offset = 2 }"), "replace_from value exceeds expected byte range"},
        {main_exe("00", "replace_from = { option = \"big\", encoding = \"u8\" }"),
         "replace_from option range/addend does not fit encoding"},
        {main_exe("00", "replace_from = { option = \"byte\", encoding = \"u8\", addend = 1 }"),
         "replace_from option range/addend does not fit encoding"},
        {main_exe("00", rf + "\"u8\", addend = -1 }"), "replace_from option range/addend does not fit encoding"},
        {main_exe("00000000", rf + "\"u32le\", addend = 9223372036854775807 }"),
         "replace_from option range/addend does not fit encoding"},
        {patch("target = \"disc_raw\"\noffset = 0\nexpected = \"" + guards.linked + "\"\n" + mips_rf),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {main_exe(guards.linked, mips_rf, "2147549186"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {main_exe(guards.linked + "00000000", mips_rf),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {main_exe(guards.zero, mips_rf), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {main_exe(guards.other_rt, mips_rf), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {main_exe(guards.other_rs, mips_rf), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {main_exe(guards.addiu, mips_rf), "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {main_exe("00", "fields = []"), "sparse patch fields must not be empty"},
        {main_exe("00", "fields = [{ replace = \"01\", bogus = 1 }]"), "sparse patch field has unknown field: bogus"},
        {main_exe("00", "fields = [{ offset = -1, replace = \"01\" }]"), "sparse patch field offset must not be negative"},
        {main_exe("00", "fields = [{ replace = \"01\", option = \"n\" }]"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {main_exe("00", "fields = [{ offset = 0 }]"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {main_exe("00", "fields = [{ replace = \"\" }]"), "sparse patch literal field must be non-empty hex"},
        {main_exe("00", "fields = [{ option = \"n\" }]"), "sparse dynamic field requires option and encoding"},
        {main_exe("00", "fields = [{ addend = 1 }]"), "sparse dynamic field requires option and encoding"},
        {main_exe("00", "fields = [{ option = \"n\", encoding = \"s8\" }]"), "sparse dynamic field encoding is unsupported"},
        {main_exe("00", "fields = [{ option = \"gn\", encoding = \"u8\" }]"),
         "sparse dynamic field must reference a same-feature integer option"},
        {main_exe("00", "fields = [{ option = \"big\", encoding = \"u8\" }]"),
         "sparse dynamic field option range/addend does not fit encoding"},
        {main_exe(guards.zero, mips_field),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {main_exe(guards.linked, mips_field, "2147549185"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {main_exe("00000000" + guards.linked, "fields = [{ offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\", addend = 1 }]"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {main_exe(guards.linked, "fields = [{ offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\" }]"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {main_exe("00000000", "fields = [{ offset = 3, replace = \"0000\" }]"), "sparse patch field exceeds expected guard"},
        {main_exe("00000000", "fields = [{ offset = 2, option = \"n\", encoding = \"u32le\" }]"),
         "sparse patch field exceeds expected guard"},
        {main_exe("00000000", "fields = [{ offset = 0, replace = \"0000\" }, { offset = 1, option = \"n\", encoding = \"u8\" }]"),
         "sparse patch fields overlap"},
        {patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\""),
         "disc patch LBA exceeds runtime index range"},
        {patch("target = \"disc_raw\"\noffset = 2351\nexpected = \"0000\"\nreplace = \"0101\""),
         "disc patch may not cross a sector boundary"},
        {literal("when_integer = { option = \"n\", op = \"eq\", value = 1, bogus = 1 }"), "when_integer has unknown field: bogus"},
        {literal("when_integer = { option = \"n\", op = \"is\", value = 1 }"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {literal("when_integer = { option = \"flag\", op = \"eq\", value = 1 }"),
         "when_integer must reference a same-feature integer option"},
        {literal("when_integer = { option = \"n\", op = \"le\", value = 11 }"), "when_integer value is outside option bounds"},
        {literal("when_integer = { option = \"n\", op = \"ge\", value = -1 }"), "when_integer value is outside option bounds"},
        {literal("when_integer = { option = \"stepped\", op = \"eq\", value = 3 }"),
         "when_integer equality value is not selectable"},
        {literal("when_integer = { option = \"stepped\", op = \"ne\", value = 5 }"),
         "when_integer equality value is not selectable"},
    });
}

TEST_F(ManifestByteTables, PatchPlacementEdges)
{
    // User sectors hold 2048 bytes, so from offset 2046 a two-byte patch ends exactly at the
    // boundary and is accepted, while three bytes reach 2049 and are refused. The replacement
    // repeats the guard, so the two lengths always agree.
    const auto disc_user = [](const std::string &expected) {
        return patch("target = \"disc_user\"\noffset = 2046\nexpected = \"" + expected + "\"\nreplace = \"" + expected + "\"");
    };
    // 4294967292 is 0xFFFFFFFC. Four bytes end exactly at 2^32 and are accepted; a fifth would lie
    // outside the 32-bit address space.
    const auto top_of_memory = [](const std::string &expected) {
        return main_exe(expected, "replace = \"" + expected + "\"", "4294967292");
    };
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + disc_user("0000"))), "");
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + disc_user("000000"))),
              expected("disc patch may not cross a sector boundary"));
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + top_of_memory("00000000"))), "");
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + top_of_memory("0000000000"))),
              expected("main_exe patch exceeds 32-bit guest address space"));
    // The start address is itself 2^32 here, so even a single byte is out of range. Were the
    // address cut to 32 bits before the check, it would become 0 and pass.
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + main_exe("00", "replace = \"00\"", "4294967296"))),
              expected("main_exe patch exceeds 32-bit guest address space"));
    // Raw sectors are 2352 bytes: 2350 plus two bytes stays inside the first one.
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + patch("target = \"disc\"\noffset = 2350\nexpected = \"0000\"\n"
                                                                "replace = \"0101\""))),
              "");
    ASSERT_EQ(package_.patches.size(), 1u);
    // The target was written as "disc", which is accepted as another spelling of disc_raw and
    // stored as that value.
    EXPECT_EQ(package_.patches[0].target, ModPatchTarget::disc_raw);
    EXPECT_EQ(package_.patches[0].offset, 2350u);
}

TEST_F(ManifestByteTables, SparseMipsFieldOwnsOnlyItsImmediates)
{
    const Guards guards = assemble_guards(folder_);
    ASSERT_FALSE(guards.linked.empty());
    // The first field has no offset key and so starts at 0, covering the pair. The second is a
    // two-byte literal whose position the caller chooses.
    const auto sparse = [&](const std::string &literal_offset) {
        return kBase + main_exe(guards.linked, "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, "
                                               "{ offset = " + literal_offset + ", replace = \"0000\" }]");
    };
    // The immediates are the low halves of two little-endian words, bytes 0-1 and 4-5. A literal
    // at 0 hits the first, and one at 3 covers bytes 3-4 and hits the second. At 2 or 6 it covers
    // opcode and register bytes, which the typed field does not claim, so both are accepted.
    EXPECT_EQ(error_of(manifest_text(11, "", sparse("0"))), expected("sparse patch fields overlap"));
    EXPECT_EQ(error_of(manifest_text(11, "", sparse("3"))), expected("sparse patch fields overlap"));
    EXPECT_EQ(error_of(manifest_text(11, "", sparse("2"))), "");
    EXPECT_EQ(error_of(manifest_text(11, "", sparse("6"))), "");
    ASSERT_EQ(package_.patches.size(), 1u);
    // This is the package from the last call, the one with the literal at offset 6.
    const ModPatch &patch = package_.patches[0];
    ASSERT_EQ(patch.fields.size(), 2u);
    EXPECT_EQ(patch.fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_EQ(patch.fields[1].offset, 6);
    EXPECT_EQ(patch.fields[1].replace, (std::vector<u8>{0, 0}));
}

TEST_F(ManifestByteTables, PatchesStoreOrderConditionsAndPredicates)
{
    const Guards guards = assemble_guards(folder_);
    ASSERT_FALSE(guards.linked.empty());
    // The first patch writes n before flag so that file order and key order differ. Its
    // when_integer value 4 is reachable in steps of two from 0, as an ne comparison requires.
    const std::string tables =
        kBase + literal("when = { n = \"3\", flag = \"true\" }\nwhen_integer = { option = \"stepped\", op = \"ne\", value = 4 }") +
        main_exe(guards.linked, "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\", omit_when_default = true }\n"
                                "order = -5");
    ASSERT_EQ(error_of(manifest_text(11, "", tables)), "");
    ASSERT_EQ(package_.patches.size(), 2u);
    const ModPatch &first = package_.patches[0];
    EXPECT_EQ(first.order, 0);
    // Both conditions must hold a place in the manifest, but this single pair of fields has room
    // for one, and flag sorts before n.
    EXPECT_EQ(first.when_option, "flag"); // the first condition in key order
    EXPECT_EQ(first.when_value, "true");
    EXPECT_TRUE(first.has_when_integer);
    EXPECT_EQ(first.when_integer_op, ModIntegerPredicateOp::ne);
    EXPECT_EQ(first.when_integer_value, 4);
    const ModPatch &second = package_.patches[1];
    // The patch with order -5 is still second in the vector: reading keeps the manifest's sequence
    // and does not sort by order.
    EXPECT_EQ(second.order, -5);
    // For main_exe the address key is stored in the same field that holds the offset of a disc
    // patch; 2147549184 is 0x80010000.
    EXPECT_EQ(second.offset, 0x80010000u);
    EXPECT_EQ(second.replace_from_option, "n");
    EXPECT_EQ(second.replace_from_encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_TRUE(second.omit_when_default);
    // The guard's hex text is stored byte by byte in the written order, with no swapping into
    // instruction words.
    EXPECT_EQ(second.expected, (std::vector<u8>{0x34, 0x12, 0x04, 0x3c, 0x78, 0x56, 0x84, 0x34}));
}

TEST_F(ManifestByteTables, OverlayCheckMessages)
{
    // Left without its closing brace so that a row can add an unknown key before ending the inline
    // table.
    const std::string other = "\nwhen_feature = { package = \"other\", feature = \"x\", enabled = true";
    // The first rows stop right after the faulty key, so they also fix the order of the checks:
    // feature, target, offset, then source. The slice rows count against 100 bytes: offset 1 plus
    // size 100 ends at 101. Offset 9223372036854775807 plus 1 would overflow a signed 64-bit sum,
    // so it must be refused without wrapping to a value that seems to fit.
    expect_messages({
        {"[[overlay]]\nfeature = \"nope\"\n", "overlay references unknown feature"},
        {"[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\n", "overlay target must be disc_raw or disc_user"},
        {"[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n", "overlay offset is negative"},
        {"[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n", "overlay requires exactly one file or resource"},
        {file_overlay("resource = \"r\""), "overlay requires exactly one file or resource"},
        {resource("") + resource_overlay("size = 1"), "overlay requires a verified same-feature file resource"},
        {"[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\nsize = 100\nsha256 = \"" + kSha + "\"\n" +
             resource_overlay("size = 1"),
         "overlay requires a verified same-feature file resource"},
        {verified_resource("format = \"psx-disc\"") + resource_overlay("size = 1"),
         "overlay requires a verified same-feature file resource"},
        {verified_resource() + resource_overlay("resource_offset = 1\nsize = 100"), "overlay resource slice is out of bounds"},
        {verified_resource() + resource_overlay("resource_offset = -1\nsize = 1"), "overlay resource slice is out of bounds"},
        {verified_resource() + resource_overlay("size = 0"), "overlay resource slice is out of bounds"},
        {verified_resource() + resource_overlay("resource_offset = 9223372036854775807\nsize = 1"),
         "overlay resource slice is out of bounds"},
        {file_overlay("", "../payload.bin"), "overlay file path is unsafe"},
        {file_overlay("", "/etc/hostname"), "overlay file path is unsafe"},
        {"[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" +
             std::string(64, 'A') + "\"\n",
         "overlay hashes must be lowercase SHA-256"},
        {file_overlay("expected_sha256 = \"abc\""), "overlay hashes must be lowercase SHA-256"},
        {verified_resource() + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                               "size = 1\nsha256 = \"" + kSha + "\"\n",
         "resource overlay requires expected_sha256"},
        {file_overlay("", "missing.bin"), "cannot open " + (folder_ / "missing.bin").string()},
        {file_overlay("", "empty.bin"), "overlay payload is empty"},
        {file_overlay("", "other.bin"), "overlay payload checksum failed"},
        {file_overlay(other + ", bogus = 1 }"), "overlay when_feature has unknown field: bogus"},
        {file_overlay("when_feature = { package = \"Bad\", feature = \"x\", enabled = true }"),
         "overlay when_feature references an invalid id"},
    });
    // The overlay itself is valid here; the empty last argument leaves the target without a disc
    // digest. The next case has a digest in uppercase, which does not count as an exact one
    // either.
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + file_overlay(), "")),
              expected("feature disc overlays require an exact disc_sha256 on every [[target]]"));
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + file_overlay(), "disc_sha256 = \"" + std::string(64, 'A') + "\"\n")),
              expected("feature disc overlays require an exact disc_sha256 on every [[target]]"));
    // kBase is left out so that the manifest declares no feature at all. The answer is then about
    // missing ownership and not about an unknown feature.
    EXPECT_EQ(error_of(manifest_text(11, "", "[[overlay]]\nfeature = \"legacy\"\n")),
              expected("disc overlays require explicit [[feature]] ownership"));
}

TEST_F(ManifestByteTables, OverlaysAreStoredWithTheirSizes)
{
    // The slice starts at byte 99 and takes one byte, ending exactly at the resource's size of
    // 100, the last position that fits.
    const std::string tables =
        kBase + verified_resource() + resource_overlay("resource_offset = 99\nsize = 1\norder = 7") +
        file_overlay("when_option = \"flag\"\nwhen_value = \"true\"\n"
                     "when_feature = { package = \"other\", feature = \"x\", enabled = false }");
    ASSERT_EQ(error_of(manifest_text(11, "", tables)), "");
    ASSERT_EQ(package_.overlays.size(), 2u);
    const ModOverlay &slice = package_.overlays[0];
    EXPECT_EQ(slice.resource, "r");
    EXPECT_EQ(slice.resource_offset, 99);
    EXPECT_EQ(slice.size, 1u);
    EXPECT_EQ(slice.order, 7);
    // An overlay has one source, so a resource overlay leaves the file path empty, and that tells
    // the two kinds apart.
    EXPECT_TRUE(slice.file.empty());
    const ModOverlay &file = package_.overlays[1];
    // The stored path is already joined to the package folder, not the relative text from the
    // manifest.
    EXPECT_EQ(file.file, folder_ / "payload.bin");
    // The manifest gives no size for this overlay; the value comes from the length of the payload
    // file.
    EXPECT_EQ(file.size, 13u); // "overlay-bytes"
    // No order key was given, and the overlay is at index 1 in the manifest.
    EXPECT_EQ(file.order, 1);
    EXPECT_EQ(file.target, ModPatchTarget::disc_user);
    EXPECT_EQ(file.conditions, (ModConditions{{"flag", "true"}}));
    // Two flags are needed: this one says that a when_feature condition exists, and
    // when_feature_enabled says which state it asks for. Without the first, enabled = false would
    // look the same as having no condition.
    EXPECT_TRUE(file.has_when_feature);
    EXPECT_FALSE(file.when_feature_enabled);
    EXPECT_EQ(file.when_feature_id, "x");
}

TEST_F(ManifestByteTables, LinksMayNotLeadOutOfThePackage)
{
    // A sibling of the package folder with the suffix that the fixture's destructor also removes,
    // so the two spellings must stay the same.
    const fs::path outside = folder_.string() + "-outside";
    fs::create_directory(outside);
    // The content matches kPayloadSha, so the digest check would pass. A refusal below can come
    // only from where the path leads.
    std::ofstream(outside / "payload.bin", std::ios::binary) << "overlay-bytes";
    std::ofstream(outside / "delta.vcdiff", std::ios::binary) << "delta";
    // The path linked/payload.bin has no ".." and is not absolute, so looking at its text is not
    // enough; the link has to be resolved to see that it leaves the package.
    fs::create_directory_symlink(outside, folder_ / "linked");
    fs::create_directory(folder_ / "inner");
    // A relative link is resolved from the folder that contains it, so from inner this leads to
    // payload.bin in the package folder. It shows that links as such are allowed as long as they
    // end inside.
    fs::create_symlink("../payload.bin", folder_ / "inner" / "alias.bin");

    EXPECT_EQ(error_of(manifest_text(11, "", kBase + file_overlay("", "linked/payload.bin"))),
              expected("overlay file path is unsafe"));
    EXPECT_EQ(error_of(manifest_text(11, "", kBase + file_overlay("", "inner/alias.bin"))), "");
    // The derived_disc patch path must obey the same containment rule as an overlay file. The
    // digest given here does not describe the delta's content, so the expected message also shows
    // that the path is judged before the content.
    const std::string derived = "[[derived_disc]]\npatch = \"linked/delta.vcdiff\"\npatch_sha256 = \"" + kSha +
                                "\"\noutput_size = 1\noutput_sha256 = \"" + kSha + "\"\n";
    EXPECT_EQ(error_of(manifest_text(1, "", derived)), expected("derived_disc patch path is unsafe"));
}

} // namespace
} // namespace QuillfernV4
