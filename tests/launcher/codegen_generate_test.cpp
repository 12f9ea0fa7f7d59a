// The setup host's Generate and sidecars on fixture projects under a temporary folder: the checks
// in their order, the code generator's exact command line (a recording tool in place of the
// generator), the BIOS rules with the retail search on synthetic dumps whose CRC-32 is forced to
// the build's expected value, the disc-set script and the refused-disc memory (the stand-in code
// generator), and where each sidecar is written, kept or removed.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen_host_fixture.h"
#include "disc/crc32.h"
#include "launcher/retail_bios_candidates.h"

namespace {

using namespace setup_host_test;

// bytes with their last four replaced so that their CRC-32 is target: the CRC is affine in those
// 32 bits, so the bits' effects are solved for by elimination over GF(2).
void force_crc(std::string &bytes, u32 target)
{
    // The four bytes that may change. The text must have at least four, or this subtraction wraps
    // around.
    const size_t tail = bytes.size() - 4;
    auto crc_with = [&](u32 x) {
        std::memcpy(bytes.data() + tail, &x, 4);
        return crc32_compute(bytes.data(), bytes.size());
    };
    // The CRC with a zero tail. XORing it out of another result leaves only the effect of the tail
    // bits that were set.
    const u32 base = crc_with(0);
    u32 rows[32];
    u32 picks[32];
    for (int bit = 0; bit < 32; ++bit) {
        // The CRC bits that flip when this one tail bit is set. The matching pick remembers which
        // tail bits a row stands for, at first just its own.
        rows[bit] = crc_with(1u << bit) ^ base;
        picks[bit] = 1u << bit;
    }
    // Reduced to the identity (the CRC's tail is invertible), row i is the output bit i alone.
    for (int out_bit = 0, rank = 0; out_bit < 32 && rank < 32; ++out_bit) {
        // Looks for a row, from rank on, that has this output bit set. Rows before rank already
        // serve earlier bits.
        int pivot = -1;
        for (int r = rank; r < 32 && pivot < 0; ++r)
            if ((rows[r] >> out_bit) & 1u) pivot = r;
        if (pivot < 0) continue;
        std::swap(rows[pivot], rows[rank]);
        std::swap(picks[pivot], picks[rank]);
        // The bit is cleared from the rows above the pivot as well as below it, which is what
        // leaves one output bit in each row at the end.
        for (int r = 0; r < 32; ++r)
            if (r != rank && ((rows[r] >> out_bit) & 1u)) {
                // Both arrays get the same step, so setting the tail bits in picks[r] still flips
                // exactly the CRC bits in rows[r].
                rows[r] ^= rows[rank];
                picks[r] ^= picks[rank];
            }
        ++rank;
    }
    // The CRC bits that have to flip. If want is 5, bits 0 and 2 are set, and the tail becomes
    // picks[0] ^ picks[2].
    const u32 want = target ^ base;
    u32 x = 0;
    for (int bit = 0; bit < 32; ++bit)
        if ((want >> bit) & 1u) x ^= picks[bit];
    // Called for its side effect: it stores the solution in the tail, which until now held the
    // last probe, bit 31 alone.
    crc_with(x);
}

// Makes a dump of the right size with the wanted CRC-32. The i * 7 part repeats every 256 bytes,
// and i >> 9 changes it every 512: byte 0 is 0, while byte 512 is the low byte of 3584 ^ 1, which
// is 1. The last four bytes are then given up to the CRC.
std::string bios_image(u32 crc)
{
    std::string bytes(kRetailBiosBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7u) ^ (i >> 9));
    force_crc(bytes, crc);
    return bytes;
}

// Each step puts right what the one before complained about, so the messages come out in the order
// of the checks. The missing args.txt shows that the generator was not started.
TEST_F(SetupHost, GenerateChecksComeInTheirOrderAndStartNothing)
{
    // The disc is empty here too, so this message shows that readiness is checked before the disc.
    g_ready = 0;
    EXPECT_EQ(generate(""), 0);
    EXPECT_STREQ(err_, "Local codegen tools are not available.");
    g_ready = 1;
    EXPECT_EQ(generate(""), 0);
    EXPECT_STREQ(err_, "No disc selected.");
    // A folder in the place of the probe file keeps that file from being created. Unlike taking
    // away permissions, this also works when the tests run as root.
    fs::create_directories(root_ / ".quillfern_write_probe");
    EXPECT_EQ(generate(disc_.string()), 0);
    const std::string unwritable = "The install folder is not writable: " + root_.string() +
                                   ". Move the game folder somewhere writable (e.g. your user folder) or fix its "
                                   "permissions, then retry.";
    // The message holds a temporary path of unknown length, so the expected text is cut to the 255
    // characters that err_ can hold.
    EXPECT_EQ(std::string(err_), unwritable.substr(0, sizeof err_ - 1));
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
    fs::remove(root_ / ".quillfern_write_probe");
    // No Python: the build tools' check runs, and its message stands.
    fs::create_directories(dir_ / "no tools");
    set("PATH", (dir_ / "no tools").string());
    // A leftover value that the tools' check has to clear, which shows that the check really ran.
    std::snprintf(g_toolchain_bin, sizeof g_toolchain_bin, "stale");
    EXPECT_EQ(generate(disc_.string()), 0);
    EXPECT_STREQ(err_, "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your "
                       "package manager, then check tools again.");
    EXPECT_STREQ(g_toolchain_bin, "");
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
    // With the folder gone the preflight succeeds, and it must not leave its probe file behind.
    EXPECT_EQ(host_preflight_project_root(err_, sizeof err_), 1);
    EXPECT_FALSE(fs::exists(root_ / ".quillfern_write_probe"));
}

// An empty bios.cfg in the project is a choice and not a missing setting, so the command line has
// no --bios words.
TEST_F(SetupHost, AnEmptyProjectBiosCfgMeansOpenBiosAndTheStampFollowsSuccess)
{
    host_test::write_file(root_ / "bios.cfg", "");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_EQ(args(), expected_args({}));
    EXPECT_NE(stderr_.find("quillfern-codegen: generate disc=" + disc_.string() + " bios=(OpenBIOS)\n"),
              std::string::npos);
    // On success the output buffer receives the path of the disc that was used.
    EXPECT_STREQ(out_, disc_.c_str());
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.front().text, "Starting quillfern generate…");
    EXPECT_EQ(reports_.back().text, "Generate complete");
    EXPECT_FLOAT_EQ(reports_.back().fraction, 1.0f);
    const std::string stamp = host_test::read_file(root_ / ".quillfern_last_generate");
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.back(), '\n');
    const long long when = std::atoll(stamp.c_str());
    // A few seconds are allowed because the clock runs on between writing the stamp and reading it
    // back.
    EXPECT_LE(std::llabs(when - static_cast<long long>(std::time(nullptr))), 5);
    // The disc is remembered everywhere; OpenBIOS leaves no bios.cfg.
    EXPECT_EQ(host_test::read_file(root_ / "disc.cfg"), disc_.string() + "\n");
    EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), disc_.string() + "\n");
    EXPECT_FALSE(fs::exists(root_ / "bios.cfg"));
    host_clear_generate_stamp();
    EXPECT_FALSE(fs::exists(root_ / ".quillfern_last_generate"));
}

// The stem handed to the generator is SCPH1001 although the file is called mine.bin, so it does
// not come from the file's name.
TEST_F(SetupHost, AWizardBiosIsHandedOnAndAMovedOneFailsBeforeTheGenerator)
{
    const fs::path bios = dir_ / "dumps" / "mine.bin";
    host_test::write_file(bios, "bios");
    host_persist_setup(nullptr, nullptr, bios.c_str(), nullptr);
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_EQ(args(), expected_args({"--bios", bios.string(), "--bios-stem", "SCPH1001"}));
    EXPECT_NE(stderr_.find(" bios=" + bios.string() + "\n"), std::string::npos);

    // The first run's record is deleted, so finding none below proves that the second run stopped
    // before the generator.
    fs::remove(dir_ / "args.txt");
    fs::remove(bios);
    EXPECT_EQ(generate(disc_.string()), 0);
    EXPECT_EQ(std::string(err_), "Staged BIOS not found: " + bios.string());
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

// The wrong dump lies in the project's own bios folder and the right one a level higher. A
// mismatch there must not end the search.
TEST_F(SetupHost, TheRetailSearchSkipsAWrongDumpAndAdoptsTheRightOneAbove)
{
    const u32 expected = retail_bios_scph1001_crc32();
    // Zero stands for a build without a known CRC-32. The file below has a CRC of exactly 0, so it
    // would be adopted if zero were compared like any other value.
    if (expected == 0) {
        // A build configured without the dump's CRC-32 adopts nothing, whatever a file's CRC.
        host_test::write_file(dir_ / "bios" / "SCPH1001.BIN", bios_image(0));
        ASSERT_EQ(generate(disc_.string()), 1) << err_;
        EXPECT_EQ(args(), expected_args({}));
        return;
    }
    // Right name and size, but the CRC differs in its lowest bit, so only the CRC can turn it
    // away.
    host_test::write_file(root_ / "bios" / "scph1001.bin", bios_image(expected ^ 1u));
    const fs::path good = dir_ / "bios" / "SCPH-1001.BIN";
    host_test::write_file(good, bios_image(expected));
    // The right size and CRC under a name the search does not try is never taken.
    host_test::write_file(root_ / "bios" / "scph1001.rom", bios_image(expected));
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_EQ(args(), expected_args({"--bios", good.string(), "--bios-stem", "SCPH1001"}));
    EXPECT_NE(stderr_.find("quillfern-codegen: setup adopted retail BIOS " + good.string() + "\n"), std::string::npos);
    EXPECT_STREQ(g_wizard_bios, good.c_str());
    // Adopting a dump also writes its path beside the project, the working folder and the product,
    // so later starts find it there.
    for (const fs::path &cfg : {root_ / "bios.cfg", work_ / "bios.cfg", product_dir_ / "bios.cfg"})
        EXPECT_EQ(host_test::read_file(cfg), good.string() + "\n") << cfg;
}

TEST_F(SetupHost, TheDiscSetScriptRunsOnlyForACompleteSetAndItsFailureIsOnlyReported)
{
    use_standin();
    // Has to come after use_standin, which fills the same project folder. From here on the
    // generator only records its arguments.
    host_test::write_file(root_ / "quillfern" / "quillfern_cli.py", kRecorder);
    const fs::path second = dir_ / "discs" / "game2.bin";
    host_test::write_file(second, "disc 2");
    // The empty second entry makes the set incomplete even though three places are passed, so the
    // script is not run and the boot disc alone is used.
    const char *incomplete[] = {disc_.c_str(), "", second.c_str()};
    host_persist_setup_discs(nullptr, incomplete, 3, "");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_FALSE(reported("Recording the disc set…"));

    const char *both[] = {disc_.c_str(), second.c_str()};
    // With both discs named the script runs. Its failure becomes a progress message and Generate
    // still returns 1.
    host_persist_setup_discs(nullptr, both, 2, "");
    set("QUILLFERN_STANDIN_DISCSET_FAIL", "1");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_TRUE(reported("Recording the disc set…"));
    EXPECT_TRUE(reported("Could not record every disc — continuing with the boot disc."));

    set("QUILLFERN_STANDIN_DISCSET_FAIL", "0");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_FALSE(reported("Could not record every disc — continuing with the boot disc."));
    // Once the script succeeds, the second disc's path can be found in game.toml.
    EXPECT_NE(host_test::read_file(root_ / "game.toml").find(second.string()), std::string::npos);
}

// Takes one disc through three outcomes. A refusal stores its path, a failure in another step
// leaves the stored path alone, and a success clears it.
TEST_F(SetupHost, ARefusedDiscIsRememberedUntilItGeneratesAndOtherFailuresKeepIt)
{
    use_standin();
    host_persist_setup(nullptr, nullptr, "", nullptr);
    set("QUILLFERN_STANDIN_REFUSE_DISC", disc_.string());
    EXPECT_EQ(generate(disc_.string()), 0);
    // Exit code 3 goes with a refused disc. The later failure, forced in translate-game, does not
    // touch the stored path.
    EXPECT_EQ(g_cli_last_exit_code, 3);
    EXPECT_STREQ(g_refused_disc, disc_.c_str());
    EXPECT_FALSE(fs::exists(root_ / ".quillfern_last_generate"));

    set("QUILLFERN_STANDIN_REFUSE_DISC", "");
    set("QUILLFERN_STANDIN_FAIL", "translate-game");
    EXPECT_EQ(generate(disc_.string()), 0);
    EXPECT_NE(std::string(err_), "");
    EXPECT_STREQ(g_refused_disc, disc_.c_str());

    set("QUILLFERN_STANDIN_FAIL", "");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_STREQ(g_refused_disc, "");
    EXPECT_TRUE(fs::is_regular_file(root_ / "generated" / "SLUS_090.17_dispatch.c"));
}

// The first choice writes a bios.cfg in all four places, so the second has something to remove in
// each of them.
TEST_F(SetupHost, ChoosingOpenBiosRemovesEveryBiosCfgAndIsExplicit)
{
    const fs::path bios = dir_ / "dumps" / "mine.bin";
    host_test::write_file(bios, "bios");
    host_persist_setup(nullptr, nullptr, bios.c_str(), nullptr);
    const std::vector<fs::path> places = {root_ / "bios.cfg", work_ / "bios.cfg", product_dir_ / "bios.cfg",
                                          build_ / "bios.cfg"};
    for (const fs::path &cfg : places) EXPECT_EQ(host_test::read_file(cfg), bios.string() + "\n") << cfg;
    quillfern_codegen_host_clear_wizard();
    // An empty BIOS text is an explicit choice of OpenBIOS.
    host_persist_setup(nullptr, nullptr, "", nullptr);
    EXPECT_EQ(g_wizard_bios_explicit, 1);
    EXPECT_STREQ(g_wizard_bios, "");
    for (const fs::path &cfg : places) EXPECT_FALSE(fs::exists(cfg)) << cfg;
}

// The null entry becomes an empty line, which keeps the third disc on line three. The BIOS
// argument is null here, and so, unlike an empty text, it does not count as a choice.
TEST_F(SetupHost, ADiscSetKeepsItsEmptyEntryAsAnEmptyLine)
{
    const char *discs[] = {"/discs/one.bin", nullptr, "/discs/three.bin"};
    host_persist_setup_discs(nullptr, discs, 3, nullptr);
    EXPECT_EQ(g_wizard_disc_count, 3);
    EXPECT_EQ(g_wizard_bios_explicit, 0);
    for (const fs::path &cfg : {root_ / "disc.cfg", work_ / "disc.cfg", product_dir_ / "disc.cfg", build_ / "disc.cfg"})
        EXPECT_EQ(host_test::read_file(cfg), "/discs/one.bin\n\n/discs/three.bin\n") << cfg;
}

TEST_F(SetupHost, HandOverCopiesOnlyWhatTheProductLacks)
{
    const fs::path product = product_dir_ / "Cobalt_Rails_Davorailed";
    // The CR LF ending and the blank line are not copied: the product receives the path and a
    // single line feed.
    host_test::write_file(root_ / "disc.cfg", "/discs/project.bin\r\n\n");
    host_test::write_file(product_dir_ / "disc.cfg", "/discs/product.bin\n");
    sync_project_disc_cfg_to_product(product.c_str());
    EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), "/discs/product.bin\n");
    // A product disc.cfg that names no disc (no line, an empty one, one ended by CR LF) takes the
    // project's.
    for (const char *empty : {"", "\n", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(empty)));
        host_test::write_file(product_dir_ / "disc.cfg", empty);
        sync_project_disc_cfg_to_product(product.c_str());
        EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), "/discs/project.bin\n");
    }

    const std::string settings(40000, 's');
    host_test::write_file(root_ / "settings.toml", settings);
    // While a temporary file of this name exists the copy is not made, and no settings.toml
    // appears. After its removal the same call succeeds and leaves no temporary file.
    host_test::write_file(product_dir_ / "settings.toml.setup.tmp", "stale");
    sync_project_settings_to_product(product.c_str());
    EXPECT_FALSE(fs::exists(product_dir_ / "settings.toml"));
    fs::remove(product_dir_ / "settings.toml.setup.tmp");
    sync_project_settings_to_product(product.c_str());
    EXPECT_EQ(host_test::read_file(product_dir_ / "settings.toml"), settings);
    EXPECT_FALSE(fs::exists(product_dir_ / "settings.toml.setup.tmp"));
    // The product now has settings of its own, so a later change in the project does not reach
    // them.
    host_test::write_file(root_ / "settings.toml", "changed");
    sync_project_settings_to_product(product.c_str());
    EXPECT_EQ(host_test::read_file(product_dir_ / "settings.toml"), settings);
}

// The fixture has cleared the wizard's choices, so the BIOS can only come from the working
// folder's bios.cfg. It is copied to the product and the project and becomes the wizard's choice.
TEST_F(SetupHost, ARelaunchWithoutChoicesCarriesTheWorkingFoldersBiosCfg)
{
    const fs::path bios = dir_ / "dumps" / "mine.bin";
    host_test::write_file(bios, "bios");
    host_test::write_file(work_ / "bios.cfg", bios.string() + "\n");
    const fs::path product = product_dir_ / "Cobalt_Rails_Davorailed";
    persist_relaunch_sidecars(product.c_str(), nullptr);
    EXPECT_EQ(host_test::read_file(product_dir_ / "bios.cfg"), bios.string() + "\n");
    EXPECT_EQ(host_test::read_file(root_ / "bios.cfg"), bios.string() + "\n");
    EXPECT_STREQ(g_wizard_bios, bios.c_str());

    // A disc passed to the relaunch is written for the product and for the working folder, where
    // no disc.cfg existed before.
    persist_relaunch_sidecars(product.c_str(), "/discs/chosen.bin");
    EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), "/discs/chosen.bin\n");
    EXPECT_EQ(host_test::read_file(work_ / "disc.cfg"), "/discs/chosen.bin\n");
}

} // namespace
