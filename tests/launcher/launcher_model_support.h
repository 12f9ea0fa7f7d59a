// What the launcher model's tests share: a model on the heap made by init, a PS1 game description,
// and a fixture that runs each test in a temporary folder of its own (working, program and product
// folders) so that sidecars land there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace launcher_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A model on the heap (it is large) made from a game description and settings.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

inline Model init_model(const TalvikLauncherCSettings *settings, const TalvikLauncherCGameInfo *game, const char *initial = nullptr)
{
    Model model;
    launcher_model_init(model.get(), settings, game, initial);
    return model;
}

inline TalvikLauncherCGameInfo ps1_game()
{
    TalvikLauncherCGameInfo g{};
    g.title = "Cobalt Rails";
    g.system_name = "PLAYSTATION";
    g.system_id = "psx";
    g.media_noun = "Disc";
    g.max_players = 2;
    g.pad_modes_offered = 1;
    g.analog_offered = 1;
    g.bios_applies = 1;
    return g;
}

// Every test runs in a folder of its own with a working, a program and a product folder.
class ModelFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/launcher_model_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        work_ = root_ / "work";
        program_ = root_ / "program";
        product_ = root_ / "product";
        for (const fs::path &dir : {work_, program_, product_}) fs::create_directories(dir);
        old_cwd_ = fs::current_path();
        fs::current_path(work_);
        lm_set_program_dir_for_tests(program_.c_str());
    }
    void TearDown() override
    {
        lm_set_program_dir_for_tests(nullptr);
        fs::current_path(old_cwd_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_, work_, program_, product_, old_cwd_;
};

// A cartridge family's game (no BIOS, the launcher judges its images itself).
inline TalvikLauncherCGameInfo cart_game()
{
    TalvikLauncherCGameInfo g{};
    g.title = "Tin Orchard";
    g.system_name = "SUPER NINTENDO";
    return g;
}

// The game's disc verifier as the tests script it: it records the images it is asked about and
// answers `answer` with `verdict`.
struct FakeDiscVerifier {
    int answer = 1;
    TalvikLauncherCDiscVerify verdict{};
    std::vector<std::string> paths;
};
inline FakeDiscVerifier g_disc_verifier;

inline void reset_disc_verifier(int verdict, int answer = 1)
{
    g_disc_verifier = FakeDiscVerifier{};
    g_disc_verifier.answer = answer;
    g_disc_verifier.verdict.verdict = verdict;
}

inline int fake_disc_verify(const char *path, TalvikLauncherCDiscVerify *out)
{
    g_disc_verifier.paths.push_back(path);
    *out = g_disc_verifier.verdict;
    return g_disc_verifier.answer;
}

} // namespace launcher_test
