// The setup host's fixture: a project under a temporary folder with a recording tool in place of
// the code generator (its arguments one a line in args.txt; the product path RECORD_PRODUCT names
// is created), the path state pointing into it, and a recording progress callback.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_generate.h"
#include "launcher/quillfern_codegen_host_runner.h"
#include "launcher/quillfern_codegen_host_sidecars.h"

namespace setup_host_test {

namespace fs = std::filesystem;

// Gives each setup-host test a project folder of its own and brings the host's process-wide state
// to a known start. SetUp shields the environment, enters the working folder, clears the globals,
// writes the project and only then points the path globals at it; TearDown clears them again and
// restores the folder and the environment. A test calls generate(), then reads the outcome from
// out_, err_, stderr_ and reports_, and compares args() with expected_args() for the command line.
// Tests that need more than a recorded call replace the project's contents through use_standin().
inline const CodegenHostConfig kGameConfig = {
    "Cobalt Rails", "COBALT_RAILS_TALVIK_PROJECT_ROOT", "COBALT_RAILS_TALVIK_BUILD_DIR",
    "COBALT_RAILS_TALVIK_FORCE_SETUP", "quillfern/quillfern_cli.py", "game.toml", "game.toml",
    "generated/SLUS_090.17_dispatch.c", "build-release", "psx-runtime", "Cobalt_Rails_Davorailed", nullptr, nullptr,
    nullptr,
};

// Variables that could change the outcome if they were set on the machine running the tests. Each
// gets a scoped entry without a value in SetUp, and a test that needs one sets it again through
// set().
inline const char *const kIsolated[] = {"NORVANE_PYTHON",
                                 "PYTHON",
                                 "QUILLFERN_TOOLCHAIN_DIR",
                                 "QUILLFERN_STANDIN_FAIL",
                                 "QUILLFERN_STANDIN_REFUSE_DISC",
                                 "QUILLFERN_STANDIN_DISCSET_FAIL",
                                 "RECORD_PRODUCT"};

// Writes the tool's arguments one a line to the file RECORD_ARGS names, then succeeds.
inline const char *const kRecorder = R"(import os, sys
with open(os.environ["RECORD_ARGS"], "w") as f:
    f.write("\n".join(sys.argv) + "\n")
if os.environ.get("RECORD_PRODUCT"):
    open(os.environ["RECORD_PRODUCT"], "w").close()
print('{"event":"result","message":"recorded"}')
)";

struct Report {
    float fraction;
    std::string text;
};

// The user pointer is the fixture's reports_. A null text is stored as an empty one, because a
// std::string cannot be built from null.
inline void record_progress(void *user, float fraction, const char *text)
{
    static_cast<std::vector<Report> *>(user)->push_back({fraction, text != nullptr ? text : ""});
}

// A missing file gives no lines. Text after the last line feed is left out, so "a\nb" gives only
// "a"; the recorder therefore ends its list with a line feed.
inline std::vector<std::string> lines_of(const fs::path &path)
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
        // The folder has to exist before the next line can make it the current one.
        fs::create_directories(work_);
        cwd_ = std::make_unique<host_test::ScopedCwd>(work_);
        // Clearing comes before the configuration and the paths are set, so nothing from an
        // earlier test is left among them.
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
        // Set directly, because these tests call the host's functions without the lookup that
        // would otherwise decide it.
        g_ready = 1;
    }
    void TearDown() override
    {
        quillfern_codegen_host_clear_state();
        quillfern_codegen_host_clear_cli_toolchain();
        quillfern_codegen_host_clear_wizard();
        g_refused_disc[0] = '\0';
        // The old working folder is restored here, before the temporary folder is deleted along
        // with the other members.
        cwd_.reset();
        while (!env_.empty()) env_.pop_back();
    }

    // Values for the same name pile up in env_. TearDown takes them off from the back, so each one
    // restores what was there before it and the original value comes last.
    void set(const char *name, const std::string &value)
    {
        env_.push_back(std::make_unique<host_test::ScopedEnv>(name, value));
    }
    // Returns nothing because ASSERT_EQ needs a void function. A failure leaves only this helper,
    // and the calling test goes on.
    void use_standin()
    {
        ASSERT_EQ(std::system(("python3 '" PSX_SOURCE_DIR "/platform/codegen_standin/make_fixture_project.py' '" +
                               root_.string() + "'")
                                  .c_str()),
                  0);
    }
    // Empties the results of the previous call first, so what a test reads afterwards belongs to
    // this call alone. The return value is host_prepare_generate's own, 1 for success and 0 for
    // failure.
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
    // The generated game and BIOS backend sources, complete.
    void generate_sources()
    {
        host_test::write_file(root_ / "generated" / "SLUS_090.17_dispatch.c", "");
        host_test::write_file(root_ / "quillfern" / "generated" / "SCPH1001_full.c", "");
        host_test::write_file(root_ / "quillfern" / "generated" / "SCPH1001_dispatch.c",
                              "int SCPH1001_psx_bios_backend(void);\n");
    }

    std::vector<std::string> args() { return lines_of(dir_ / "args.txt"); }
    // The words are compared in order and in full. The first is the script's path, as Python puts
    // it in sys.argv[0], and the BIOS words belong between the disc and the marker.
    std::vector<std::string> expected_args(const std::vector<std::string> &bios)
    {
        std::vector<std::string> words = {g_cli_path, "generate", "--project-root", root_.string(), "--config",
                                          g_game_toml, "--disc",   disc_.string()};
        words.insert(words.end(), bios.begin(), bios.end());
        words.insert(words.end(), {"--gen-marker", "SLUS_090.17_dispatch.c", "--json-progress"});
        return words;
    }
    // Matches a whole message, not a part of one.
    bool reported(const std::string &text)
    {
        for (const Report &r : reports_)
            if (r.text == text) return true;
        return false;
    }

    // Declared first because the paths below are built from it. Members are destroyed in reverse
    // order, so the folder outlives the others.
    host_test::TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path root_ = dir_ / "project";
    fs::path build_ = dir_ / "project" / "build-release";
    // Lies outside the project, so a sidecar written beside the product can be told from one in
    // the project root.
    fs::path product_dir_ = dir_ / "product";
    fs::path disc_ = dir_ / "discs" / "game.bin";
    std::vector<std::unique_ptr<host_test::ScopedEnv>> env_;
    std::unique_ptr<host_test::ScopedCwd> cwd_;
    std::vector<Report> reports_;
    std::string stderr_;
    char out_[512];
    // Small enough that a message with a long path is cut, which the test of the unwritable folder
    // allows for.
    char err_[256];
};

} // namespace setup_host_test
