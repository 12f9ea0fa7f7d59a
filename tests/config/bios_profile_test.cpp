/*
 * Loads BIOS profiles from TOML text in a scratch project folder and checks the resulting fields,
 * or the exact exception text when loading is refused. Tests build the text from two shared
 * fragments, write_profile stores it as bios.toml, and load_bios_config reads it back. For
 * refusals, profile_error turns the exception into a string and at() builds the expected one,
 * which relies on the scratch path staying the same between the two calls.
 */
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "config/bios_profile.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;
using config_test::scratch_dir;
using config_test::write_file;

namespace {

// The text ends inside [program], so keys appended directly after it still belong to that table,
// as entry_pc and id do in the Tables test.
const std::string kProgram =
    "[program]\nname = \"Console\"\nrom = \"bios/console-r7.bin\"\nload_address = \"BFC00000\"\n"
    "text_size = \"80000\"\n";
// Also left open at the end: out_dir, strict and out_stem can follow it without a new header.
const std::string kDavorailer = "[davorailer]\nseeds = \"seeds/bios.txt\"\n";

// A profile in a fresh project folder (release marker), returning its path.
fs::path write_profile(const std::string &text)
{
    const fs::path dir = scratch_dir();
    write_file(dir / "licenses" / "quillfern-LICENSE", "");
    write_file(dir / "bios.toml", text);
    return dir / "bios.toml";
}

// Returns an empty string when the load succeeds, so a refusal that does not happen shows as a
// mismatch with the expected message. Exceptions of other types escape and fail the test.
std::string profile_error(const std::string &text)
{
    const fs::path path = write_profile(text);
    try {
        load_bios_config(path);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

std::string at(const std::string &message)
{
    return (config_test::scratch_dir_path() / "bios.toml").string() + ": " + message;
}

TEST(BiosProfile, MinimalProfileDefaults)
{
    const fs::path path = write_profile(kProgram + kDavorailer);
    const fs::path root = path.parent_path();
    const BiosProfile bios = load_bios_config(path);
    EXPECT_EQ(bios.config_path, path);
    EXPECT_EQ(bios.project_root, root);
    EXPECT_EQ(bios.name, "Console");
    EXPECT_EQ(bios.rom_path, root / "bios/console-r7.bin");
    EXPECT_EQ(bios.load_address, 0xBFC00000u);
    // The profile gives no entry_pc, so it takes the load address.
    EXPECT_EQ(bios.entry_pc, 0xBFC00000u);
    // Quoted numbers are read as hexadecimal without a prefix: "80000" is 0x80000, or 524288.
    EXPECT_EQ(bios.text_size, 0x80000u);
    EXPECT_EQ(bios.seeds_path, root / "seeds/bios.txt");
    EXPECT_EQ(bios.out_dir, root / "generated");
    EXPECT_TRUE(bios.strict);
    // Derived from the ROM's filename without its extension.
    EXPECT_EQ(bios.out_stem, "console-r7");
    EXPECT_EQ(bios.shell_entry_phys, 0u);
}

TEST(BiosProfile, GameTableReadsLikeProgram)
{
    std::string text = kProgram;
    // Swaps the nine characters of the header alone, so the same keys are read from the other
    // table.
    text.replace(text.find("[program]"), 9, "[game]");
    EXPECT_EQ(load_bios_config(write_profile(text + kDavorailer)).name, "Console");
}

TEST(BiosProfile, MissingImageIsFoundByModelToken)
{
    const fs::path path = write_profile(kProgram + kDavorailer);
    const fs::path root = path.parent_path();
    // console-r7.bin is never created, so the loader looks in the bios folder for a file with the
    // same "r7" token. The R8 file does not match, while dump-R7.ROM does, although both its token
    // and its extension are in upper case.
    write_file(root / "bios" / "other-R8.bin", "x");
    write_file(root / "bios" / "dump-R7.ROM", "x");
    EXPECT_EQ(load_bios_config(path).rom_path, root / "bios" / "dump-R7.ROM");
}

TEST(BiosProfile, ModelSearchFallsBackToTheBiosFolderBesideThePath)
{
    std::string text = kProgram;
    // The 19 characters are the old relative path. The project root now has no bios folder, which
    // leaves images/bios, beside the configured image, to be searched.
    text.replace(text.find("bios/console-r7.bin"), 19, "images/console-r7.bin");
    const fs::path path = write_profile(text + kDavorailer);
    const fs::path root = path.parent_path();
    fs::create_directories(root / "images");
    write_file(root / "images" / "bios" / "scph-r7.bin", "x");
    fs::create_directories(root / "images" / "bios" / "x-R7.bin"); // a folder, not an image
    EXPECT_EQ(load_bios_config(path).rom_path, root / "images" / "bios" / "scph-r7.bin");

    // Only the folder x-R7.bin still matches by name. With no usable image the configured path
    // comes back as it is, though nothing exists there, and the load does not fail.
    fs::remove(root / "images" / "bios" / "scph-r7.bin");
    EXPECT_EQ(load_bios_config(path).rom_path, root / "images" / "console-r7.bin");
}

TEST(BiosProfile, Tables)
{
    const fs::path path = write_profile(
        kProgram + "entry_pc = \"BFC00100\"\nid = \"r7\"\n[program.image]\nsha256 = \"abc\"\nredistributable = true\n" +
        kDavorailer +
        "out_dir = \"out\"\nstrict = false\nout_stem = \"stem\"\n"
        "[[davorailer.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\ntable_count = "
        "4294967297\n"
        "[[davorailer.bios_aliases]]\nram_addr = \"B0\"\ntarget_key = \"C0\"\n"
        "[davorailer.address_model]\nnormalize_mask = \"1FFFFFFF\"\n"
        "[[davorailer.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
        "runtime_base = \"4\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
        "[[davorailer.install_slots]]\nram_addr = \"80001000\"\n"
        "[[davorailer.install_slots]]\nram_addr = \"80002000\"\nlen = \"20\"\nresume = \"none\"\n"
        "[davorailer.runtime_exports]\nshell_entry_phys = \"1FC00000\"\ndeliver_event_ret = \"80003000\"\n");
    const BiosProfile bios = load_bios_config(path);
    EXPECT_EQ(bios.entry_pc, 0xBFC00100u);
    EXPECT_EQ(bios.id, "r7");
    EXPECT_EQ(bios.image_sha256, "abc");
    EXPECT_TRUE(bios.redistributable);
    EXPECT_FALSE(bios.strict);
    EXPECT_EQ(bios.out_stem, "stem");
    ASSERT_EQ(bios.vector_tables.size(), 1u);
    // 4294967297 is 2^32 + 1, and its low 32 bits are 1.
    EXPECT_EQ(bios.vector_tables[0].table_count, 1u);
    // The vector gives table_rom_addr but no table_ram_addr, which therefore stays 0.
    EXPECT_EQ(bios.vector_tables[0].table_ram_addr, 0u);
    EXPECT_EQ(bios.aliases[0].target_key, 0xC0u);
    ASSERT_EQ(bios.address_copies.size(), 1u);
    // The text value "ram" of dispatch_key is stored as this flag.
    EXPECT_TRUE(bios.address_copies[0].dispatch_from_ram);
    EXPECT_TRUE(bios.address_copies[0].kernel_bless);
    ASSERT_EQ(bios.install_slots.size(), 2u);
    // The first slot states neither len nor resume and gets 16 and the jalr mode. The second
    // slot's "20" is hexadecimal, so its length is 32 bytes and not 20.
    EXPECT_EQ(bios.install_slots[0].len, 16u);
    EXPECT_EQ(bios.install_slots[0].resume, kBiosResumeJalr);
    EXPECT_EQ(bios.install_slots[1].len, 0x20u);
    EXPECT_EQ(bios.install_slots[1].resume, kBiosResumeNone);
    EXPECT_EQ(bios.shell_entry_phys, 0x1FC00000u);
    EXPECT_EQ(bios.deliver_event_ret, 0x80003000u);
}

TEST(BiosProfile, Messages)
{
    const std::string runtime_refusal =
        "a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options belong "
        "in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by [davorailer.runtime_exports]: "
        "shell_entry_phys enables the boot-skip, deliver_event_ret enables the kernel-call HLE tier.)";
    EXPECT_EQ(profile_error("[runtime]\n" + kProgram + kDavorailer), at(runtime_refusal));
    EXPECT_EQ(profile_error(kProgram + "[runtime]\n" + kDavorailer), at(runtime_refusal)) << "an empty table too";
    EXPECT_EQ(profile_error(kDavorailer), at("missing [program] (or [game]) block"));
    // This text lacks load_address as well, but the message names the missing image field.
    EXPECT_EQ(profile_error("[program]\nname = \"x\"\n" + kDavorailer), at("[program] missing 'rom' or 'exe' field"));
    EXPECT_EQ(profile_error(kProgram), at("missing [davorailer] block"));
    EXPECT_EQ(profile_error(kProgram + "[davorailer]\nstrict = true\n"), at("[davorailer] missing 'seeds' field"));
    // The one accepted mask clears the top three address bits, taking 0xBFC00000 to 0x1FC00000;
    // all ones would leave the address as it was.
    EXPECT_EQ(profile_error(kProgram + kDavorailer + "[davorailer.address_model]\nnormalize_mask = \"FFFFFFFF\"\n"),
              at("address_model.normalize_mask must be 0x1FFFFFFF"));
    // The comparison is case-sensitive: "ram" loads in the Tables test, while "RAM" is refused and
    // quoted as written.
    EXPECT_EQ(profile_error(
                  kProgram + kDavorailer +
                  "[[davorailer.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
                  "runtime_base = \"4\"\ndispatch_key = \"RAM\"\n"),
              at("address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"));
    // The entry has no name, so the message identifies it by address, padded to eight digits:
    // "1000" becomes 0x00001000.
    EXPECT_EQ(profile_error(kProgram + kDavorailer +
                            "[[davorailer.install_slots]]\nram_addr = \"1000\"\nresume = \"jump\"\n"),
              at("install_slots 0x00001000: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"));
    // Only the start is compared, since the rest is the parser's own wording. rfind returns 0 here
    // just when the message begins with the prefix.
    const std::string syntax = profile_error("[program\n");
    EXPECT_EQ(
        syntax.rfind("TOML syntax error in " + (config_test::scratch_dir_path() / "bios.toml").string() + ": ", 0), 0u);
}

TEST(BiosProfile, MissingFileIsRefusedWithItsAbsolutePath)
{
    const fs::path dir = scratch_dir();
    try {
        load_bios_config(dir / "none.toml");
        // Reached when the loader returns normally; without it, a load that throws nothing would
        // pass.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + (dir / "none.toml").string());
    }
}

} // namespace
