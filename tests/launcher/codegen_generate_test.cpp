// The setup host's Generate and sidecars on fixture projects under a temporary folder: the checks
// in their order, the code generator's exact command line (a recording tool in place of the
// generator), the BIOS rules with the retail search on synthetic dumps whose CRC-32 is forced to
// the build's expected value, the disc-set script and the refused-disc memory (the stand-in code
// generator), and where each sidecar is written, kept or removed.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disc/crc32.h"
#include "host_test_util.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_generate.h"
#include "launcher/quillfern_codegen_host_runner.h"
#include "launcher/quillfern_codegen_host_sidecars.h"
#include "launcher/retail_bios_candidates.h"

namespace {

namespace fs = std::filesystem;

const CodegenHostConfig kGameConfig = {
    "Cobalt Rails", "COBALT_RAILS_TALVIK_PROJECT_ROOT", "COBALT_RAILS_TALVIK_BUILD_DIR",
    "COBALT_RAILS_TALVIK_FORCE_SETUP", "quillfern/quillfern_cli.py", "game.toml", "game.toml",
    "generated/SLUS_090.17_dispatch.c", "build-release", "psx-runtime", "Cobalt_Rails_Davorailed", nullptr, nullptr,
    nullptr,
};

const char *const kIsolated[] = {"NORVANE_PYTHON", "PYTHON", "QUILLFERN_TOOLCHAIN_DIR", "QUILLFERN_STANDIN_FAIL",
                                 "QUILLFERN_STANDIN_REFUSE_DISC", "QUILLFERN_STANDIN_DISCSET_FAIL"};

// Writes the tool's arguments one a line to the file RECORD_ARGS names, then succeeds.
const char *const kRecorder = R"(import os, sys
with open(os.environ["RECORD_ARGS"], "w") as f:
    f.write("\n".join(sys.argv) + "\n")
print('{"event":"result","message":"recorded"}')
)";

// bytes with their last four replaced so that their CRC-32 is target: the CRC is affine in those
// 32 bits, so the bits' effects are solved for by elimination over GF(2).
void force_crc(std::string &bytes, u32 target)
{
    const size_t tail = bytes.size() - 4;
    auto crc_with = [&](u32 x) {
        std::memcpy(bytes.data() + tail, &x, 4);
        return crc32_compute(bytes.data(), bytes.size());
    };
    const u32 base = crc_with(0);
    u32 rows[32];
    u32 picks[32];
    for (int bit = 0; bit < 32; ++bit) {
        rows[bit] = crc_with(1u << bit) ^ base;
        picks[bit] = 1u << bit;
    }
    // Reduced to the identity (the CRC's tail is invertible), row i is the output bit i alone.
    for (int out_bit = 0, rank = 0; out_bit < 32 && rank < 32; ++out_bit) {
        int pivot = -1;
        for (int r = rank; r < 32 && pivot < 0; ++r)
            if ((rows[r] >> out_bit) & 1u) pivot = r;
        if (pivot < 0) continue;
        std::swap(rows[pivot], rows[rank]);
        std::swap(picks[pivot], picks[rank]);
        for (int r = 0; r < 32; ++r)
            if (r != rank && ((rows[r] >> out_bit) & 1u)) {
                rows[r] ^= rows[rank];
                picks[r] ^= picks[rank];
            }
        ++rank;
    }
    const u32 want = target ^ base;
    u32 x = 0;
    for (int bit = 0; bit < 32; ++bit)
        if ((want >> bit) & 1u) x ^= picks[bit];
    crc_with(x);
}

std::string bios_image(u32 crc)
{
    std::string bytes(kRetailBiosBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7u) ^ (i >> 9));
    force_crc(bytes, crc);
    return bytes;
}

struct Report {
    float fraction;
    std::string text;
};

void record_progress(void *user, float fraction, const char *text)
{
    static_cast<std::vector<Report> *>(user)->push_back({fraction, text != nullptr ? text : ""});
}

std::vector<std::string> lines_of(const fs::path &path)
{
    std::vector<std::string> lines;
    std::string text = fs::exists(path) ? host_test::read_file(path) : "";
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class SetupHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : kIsolated) env_.push_back(std::make_unique<host_test::ScopedEnv>(name, std::nullopt));
        env_.push_back(std::make_unique<host_test::ScopedEnv>("RECORD_ARGS", (dir_ / "args.txt").string()));
        fs::create_directories(work_);
        cwd_ = std::make_unique<host_test::ScopedCwd>(work_);
        quillfern_codegen_host_clear_state();
        quillfern_codegen_host_clear_cli_toolchain();
        quillfern_codegen_host_clear_wizard();
        g_refused_disc[0] = '\0';
        quillfern_codegen_host_use_config(&kGameConfig);
        host_test::write_file(root_ / "game.toml", "[game]\n");
        host_test::write_file(root_ / "quillfern" / "quillfern_cli.py", kRecorder);
        host_test::write_file(disc_, "disc");
        std::snprintf(g_project_root, sizeof g_project_root, "%s", root_.c_str());
        std::snprintf(g_cli_path, sizeof g_cli_path, "%s", (root_ / "quillfern" / "quillfern_cli.py").c_str());
        std::snprintf(g_game_toml, sizeof g_game_toml, "%s", (root_ / "game.toml").c_str());
        std::snprintf(g_build_dir, sizeof g_build_dir, "%s", build_.c_str());
        std::snprintf(g_exe_path, sizeof g_exe_path, "%s", (product_dir_ / "Cobalt_Rails_Davorailed").c_str());
        fs::create_directories(build_);
        fs::create_directories(product_dir_);
        g_ready = 1;
    }
    void TearDown() override
    {
        quillfern_codegen_host_clear_state();
        quillfern_codegen_host_clear_cli_toolchain();
        quillfern_codegen_host_clear_wizard();
        g_refused_disc[0] = '\0';
        cwd_.reset();
        while (!env_.empty()) env_.pop_back();
    }

    void set(const char *name, const std::string &value)
    {
        env_.push_back(std::make_unique<host_test::ScopedEnv>(name, value));
    }
    void use_standin()
    {
        ASSERT_EQ(std::system(("python3 '" PSX_SOURCE_DIR "/platform/codegen_standin/make_fixture_project.py' '" +
                               root_.string() + "'")
                                  .c_str()),
                  0);
    }
    int generate(const std::string &disc)
    {
        reports_.clear();
        std::memset(out_, 0, sizeof out_);
        std::memset(err_, 0, sizeof err_);
        testing::internal::CaptureStderr();
        const int answer = host_prepare_generate(disc.c_str(), out_, sizeof out_, err_, sizeof err_, record_progress,
                                                 &reports_);
        stderr_ = testing::internal::GetCapturedStderr();
        return answer;
    }
    std::vector<std::string> args() { return lines_of(dir_ / "args.txt"); }
    std::vector<std::string> expected_args(const std::vector<std::string> &bios)
    {
        std::vector<std::string> words = {g_cli_path, "generate", "--project-root", root_.string(), "--config",
                                          g_game_toml, "--disc",   disc_.string()};
        words.insert(words.end(), bios.begin(), bios.end());
        words.insert(words.end(), {"--gen-marker", "SLUS_090.17_dispatch.c", "--json-progress"});
        return words;
    }
    bool reported(const std::string &text)
    {
        for (const Report &r : reports_)
            if (r.text == text) return true;
        return false;
    }

    host_test::TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path root_ = dir_ / "project";
    fs::path build_ = dir_ / "project" / "build-release";
    fs::path product_dir_ = dir_ / "product";
    fs::path disc_ = dir_ / "discs" / "game.bin";
    std::vector<std::unique_ptr<host_test::ScopedEnv>> env_;
    std::unique_ptr<host_test::ScopedCwd> cwd_;
    std::vector<Report> reports_;
    std::string stderr_;
    char out_[512];
    char err_[256];
};

TEST_F(SetupHost, GenerateChecksComeInTheirOrderAndStartNothing)
{
    g_ready = 0;
    EXPECT_EQ(generate(""), 0);
    EXPECT_STREQ(err_, "Local codegen tools are not available.");
    g_ready = 1;
    EXPECT_EQ(generate(""), 0);
    EXPECT_STREQ(err_, "No disc selected.");
    fs::create_directories(root_ / ".quillfern_write_probe");
    EXPECT_EQ(generate(disc_.string()), 0);
    const std::string unwritable = "The install folder is not writable: " + root_.string() +
                                   ". Move the game folder somewhere writable (e.g. your user folder) or fix its "
                                   "permissions, then retry.";
    EXPECT_EQ(std::string(err_), unwritable.substr(0, sizeof err_ - 1));
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
    fs::remove(root_ / ".quillfern_write_probe");
    EXPECT_EQ(host_preflight_project_root(err_, sizeof err_), 1);
    EXPECT_FALSE(fs::exists(root_ / ".quillfern_write_probe"));
}

TEST_F(SetupHost, AnEmptyProjectBiosCfgMeansOpenBiosAndTheStampFollowsSuccess)
{
    host_test::write_file(root_ / "bios.cfg", "");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_EQ(args(), expected_args({}));
    EXPECT_NE(stderr_.find("quillfern-codegen: generate disc=" + disc_.string() + " bios=(OpenBIOS)\n"),
              std::string::npos);
    EXPECT_STREQ(out_, disc_.c_str());
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.front().text, "Starting quillfern generate…");
    EXPECT_EQ(reports_.back().text, "Generate complete");
    EXPECT_FLOAT_EQ(reports_.back().fraction, 1.0f);
    const std::string stamp = host_test::read_file(root_ / ".quillfern_last_generate");
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.back(), '\n');
    const long long when = std::atoll(stamp.c_str());
    EXPECT_LE(std::llabs(when - static_cast<long long>(std::time(nullptr))), 5);
    // The disc is remembered everywhere; OpenBIOS leaves no bios.cfg.
    EXPECT_EQ(host_test::read_file(root_ / "disc.cfg"), disc_.string() + "\n");
    EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), disc_.string() + "\n");
    EXPECT_FALSE(fs::exists(root_ / "bios.cfg"));
    host_clear_generate_stamp();
    EXPECT_FALSE(fs::exists(root_ / ".quillfern_last_generate"));
}

TEST_F(SetupHost, AWizardBiosIsHandedOnAndAMovedOneFailsBeforeTheGenerator)
{
    const fs::path bios = dir_ / "dumps" / "mine.bin";
    host_test::write_file(bios, "bios");
    host_persist_setup(nullptr, nullptr, bios.c_str(), nullptr);
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_EQ(args(), expected_args({"--bios", bios.string(), "--bios-stem", "SCPH1001"}));
    EXPECT_NE(stderr_.find(" bios=" + bios.string() + "\n"), std::string::npos);

    fs::remove(dir_ / "args.txt");
    fs::remove(bios);
    EXPECT_EQ(generate(disc_.string()), 0);
    EXPECT_EQ(std::string(err_), "Staged BIOS not found: " + bios.string());
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

TEST_F(SetupHost, TheRetailSearchSkipsAWrongDumpAndAdoptsTheRightOneAbove)
{
    const u32 expected = retail_bios_scph1001_crc32();
    ASSERT_NE(expected, 0u) << "the build expects no retail dump";
    host_test::write_file(root_ / "bios" / "scph1001.bin", bios_image(expected ^ 1u));
    const fs::path good = dir_ / "bios" / "SCPH-1001.BIN";
    host_test::write_file(good, bios_image(expected));
    // The right size and CRC under a name the search does not try is never read.
    host_test::write_file(root_ / "bios" / "scph1001.rom", bios_image(expected));
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_EQ(args(), expected_args({"--bios", good.string(), "--bios-stem", "SCPH1001"}));
    EXPECT_NE(stderr_.find("quillfern-codegen: setup adopted retail BIOS " + good.string() + "\n"), std::string::npos);
    EXPECT_STREQ(g_wizard_bios, good.c_str());
    for (const fs::path &cfg : {root_ / "bios.cfg", work_ / "bios.cfg", product_dir_ / "bios.cfg"})
        EXPECT_EQ(host_test::read_file(cfg), good.string() + "\n") << cfg;
}

TEST_F(SetupHost, TheDiscSetScriptRunsOnlyForACompleteSetAndItsFailureIsOnlyReported)
{
    use_standin();
    host_test::write_file(root_ / "quillfern" / "quillfern_cli.py", kRecorder);
    const fs::path second = dir_ / "discs" / "game2.bin";
    host_test::write_file(second, "disc 2");
    const char *incomplete[] = {disc_.c_str(), "", second.c_str()};
    host_persist_setup_discs(nullptr, incomplete, 3, "");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_FALSE(reported("Recording the disc set…"));

    const char *both[] = {disc_.c_str(), second.c_str()};
    host_persist_setup_discs(nullptr, both, 2, "");
    set("QUILLFERN_STANDIN_DISCSET_FAIL", "1");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_TRUE(reported("Recording the disc set…"));
    EXPECT_TRUE(reported("Could not record every disc — continuing with the boot disc."));

    set("QUILLFERN_STANDIN_DISCSET_FAIL", "0");
    ASSERT_EQ(generate(disc_.string()), 1) << err_;
    EXPECT_FALSE(reported("Could not record every disc — continuing with the boot disc."));
    EXPECT_NE(host_test::read_file(root_ / "game.toml").find(second.string()), std::string::npos);
}

TEST_F(SetupHost, ARefusedDiscIsRememberedUntilItGeneratesAndOtherFailuresKeepIt)
{
    use_standin();
    host_persist_setup(nullptr, nullptr, "", nullptr);
    set("QUILLFERN_STANDIN_REFUSE_DISC", disc_.string());
    EXPECT_EQ(generate(disc_.string()), 0);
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

TEST_F(SetupHost, ChoosingOpenBiosRemovesEveryBiosCfgAndIsExplicit)
{
    const fs::path bios = dir_ / "dumps" / "mine.bin";
    host_test::write_file(bios, "bios");
    host_persist_setup(nullptr, nullptr, bios.c_str(), nullptr);
    const std::vector<fs::path> places = {root_ / "bios.cfg", work_ / "bios.cfg", product_dir_ / "bios.cfg",
                                          build_ / "bios.cfg"};
    for (const fs::path &cfg : places) EXPECT_EQ(host_test::read_file(cfg), bios.string() + "\n") << cfg;
    quillfern_codegen_host_clear_wizard();
    host_persist_setup(nullptr, nullptr, "", nullptr);
    EXPECT_EQ(g_wizard_bios_explicit, 1);
    EXPECT_STREQ(g_wizard_bios, "");
    for (const fs::path &cfg : places) EXPECT_FALSE(fs::exists(cfg)) << cfg;
}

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
    host_test::write_file(root_ / "disc.cfg", "/discs/project.bin\r\n\n");
    host_test::write_file(product_dir_ / "disc.cfg", "/discs/product.bin\n");
    sync_project_disc_cfg_to_product(product.c_str());
    EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), "/discs/product.bin\n");
    host_test::write_file(product_dir_ / "disc.cfg", "\n");
    sync_project_disc_cfg_to_product(product.c_str());
    EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), "/discs/project.bin\n");

    const std::string settings(40000, 's');
    host_test::write_file(root_ / "settings.toml", settings);
    host_test::write_file(product_dir_ / "settings.toml.setup.tmp", "stale");
    sync_project_settings_to_product(product.c_str());
    EXPECT_FALSE(fs::exists(product_dir_ / "settings.toml"));
    fs::remove(product_dir_ / "settings.toml.setup.tmp");
    sync_project_settings_to_product(product.c_str());
    EXPECT_EQ(host_test::read_file(product_dir_ / "settings.toml"), settings);
    EXPECT_FALSE(fs::exists(product_dir_ / "settings.toml.setup.tmp"));
    host_test::write_file(root_ / "settings.toml", "changed");
    sync_project_settings_to_product(product.c_str());
    EXPECT_EQ(host_test::read_file(product_dir_ / "settings.toml"), settings);
}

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

    persist_relaunch_sidecars(product.c_str(), "/discs/chosen.bin");
    EXPECT_EQ(host_test::read_file(product_dir_ / "disc.cfg"), "/discs/chosen.bin\n");
    EXPECT_EQ(host_test::read_file(work_ / "disc.cfg"), "/discs/chosen.bin\n");
}

} // namespace
