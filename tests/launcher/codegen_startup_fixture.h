// The setup host's start-up fixture: a fixture project of the stand-in code generator with its
// sources generated and the run recorder as the built product, and a runner that starts the
// driver (the game program's start-up calls) as a child process with a controlled environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"

namespace setup_startup_test {

namespace fs = std::filesystem;

// Prepares a fixture project in a temporary folder, launches a program against it with fork and
// execve, and hands back the exit code and both output streams as text. SetUp() fills the tree,
// setup_host() and host() go through run(), and run() asks child_environment() for the variables,
// so that the shell running the tests cannot steer the child by the names listed here. What a
// product recorded about its start comes back through starts() and is compared with the prefix
// built by started_as(). The child begins in work_, outside the project, so a recorded cwd of
// root_ shows that the host changed directory before the start.
const char *const kCleared[] = {"NORVANE_PYTHON", "PYTHON", "QUILLFERN_TOOLCHAIN_DIR", "NORVANE_TOOLCHAIN_DIR",
                                "TOOLCHAIN_DIR", "ZKW_TOOLCHAIN_DIR", "XDG_DATA_HOME", "QUILLFERN_STANDIN_FAIL",
                                "QUILLFERN_NO_FORWARD", "QUILLFERN_DIAGNOSTIC", "APPIMAGE", "PSX_NO_LAUNCHER",
                                "PSX_HEADLESS", "COBALT_RAILS_TALVIK_PROJECT_ROOT", "COBALT_RAILS_TALVIK_BUILD_DIR",
                                "COBALT_RAILS_TALVIK_FORCE_SETUP", "NORVANE_TOOLCHAIN_MIN_VERSION", "CMAKE",
                                "RELAUNCH_EXE", "SETUP_DRIVER_RELAUNCH"};

// The code stays -1 when a signal ended the child or the time ran out; after a timeout both texts
// are empty too.
struct ChildRun {
    int code = -1;
    std::string out, err;
};

using Env = std::map<std::string, std::optional<std::string>>;

// The child's environment: ours without the variables the host decides on, then the case's.
inline std::vector<std::string> child_environment(const Env &env)
{
    // Keyed by name, so a case's value replaces an inherited one instead of standing beside it as
    // a second entry.
    std::map<std::string, std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The first equals sign ends the name, so A=b=c is kept as the name A with the value b=c.
        const size_t eq = text.find('=');
        if (eq != std::string::npos) entries[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Erased after the copy and before the case's own values, which can therefore set one of these
    // names again.
    for (const char *name : kCleared) entries.erase(name);
    entries["QUILLFERN_STANDIN_FAST"] = "1";
    // No value removes the variable, while an empty string sets it to nothing;
    // FailedRelaunchEndsWithExitCodeOne needs both.
    for (const auto &[name, value] : env) {
        if (value)
            entries[name] = *value;
        else
            entries.erase(name);
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : entries) out.push_back(name + "=" + value);
    return out;
}

// Runs program with args in cwd; gives up (and fails) after 60 seconds.
inline ChildRun run(const fs::path &program, const std::vector<std::string> &args, const Env &env, const fs::path &cwd,
               const fs::path &scratch)
{
    // Owns the characters that argv points to. All words are in place before the first pointer is
    // taken, because a growing vector would move the strings. The same holds for entries and envp,
    // and all of it is built before fork(), which leaves only system calls to the child.
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = child_environment(env);
    std::vector<char *> envp;
    for (std::string &entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Files take output of any length without a reader, where a full pipe would block the child.
    // They are truncated on each run, so they describe the latest one.
    const fs::path out_file = scratch / "child.out", err_file = scratch / "child.err";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 stands for a failed preparation and 127 for a failed execve. _exit keeps the child
        // from flushing the stdio buffers and running the exit handlers it copied from the test
        // process.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ChildRun result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG, 0 means the child is still running; the loop asks again every 5 milliseconds.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The blocking wait after the kill collects the child, so no zombie is left behind.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the setup host did not finish";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = host_test::read_file(out_file);
    result.err = host_test::read_file(err_file);
    return result;
}

// Words go in unescaped and must hold no quote or backslash. The words a and b give ["a","b"], and
// an empty list gives [].
inline std::string json_list(const std::vector<std::string> &words)
{
    std::string text = "[";
    for (size_t i = 0; i < words.size(); ++i) text += (i ? ",\"" : "\"") + words[i] + "\"";
    return text + "]";
}

class SetupStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shell sees both paths in single quotes, so spaces in them do no harm. If the script
        // fails, the assertion leaves SetUp and gtest skips the test body.
        ASSERT_EQ(std::system(("python3 '" PSX_SOURCE_DIR "/platform/codegen_standin/make_fixture_project.py' '" +
                               root_.string() + "'")
                                  .c_str()),
                  0);
        generate_sources();
        fs::create_directories(work_);
        place_product(product_);
    }

    // Writes the same three files each time, so a test that removed one can call this again to
    // restore the set.
    void generate_sources()
    {
        host_test::write_file(root_ / "generated" / "SLUS_090.17_dispatch.c", "");
        host_test::write_file(root_ / "quillfern" / "generated" / "SCPH1001_full.c", "");
        host_test::write_file(root_ / "quillfern" / "generated" / "SCPH1001_dispatch.c",
                              "int SCPH1001_psx_bios_backend(void);\n");
    }
    // Overwriting lets a test put another program in the recorder's place.
    static void place_product(const fs::path &at, const char *program = PRODUCT_RECORDER)
    {
        fs::create_directories(at.parent_path());
        fs::copy_file(program, at, fs::copy_options::overwrite_existing);
    }
    // The setup host program itself; it writes its entry lines to standard error first.
    ChildRun setup_host(const std::vector<std::string> &args, const Env &env = {})
    {
        return run(SETUP_HOST, args, env, work_, dir_.path());
    }
    // The driver, for the cases in which the setup host would go on into its launcher.
    ChildRun host(const std::vector<std::string> &args, const Env &env = {})
    {
        return run(SETUP_DRIVER, args, env, work_, dir_.path());
    }
    static bool ends_with(const std::string &text, const std::string &tail)
    {
        // The length is compared first, because the subtraction would wrap around for a tail
        // longer than the text.
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    // The recorded starts of the product at path, one JSON line each.
    static std::vector<std::string> starts(const fs::path &product)
    {
        std::vector<std::string> lines;
        // The record lies in the product's own folder, which keeps the starts of product_ and
        // diagnostic_ apart. No record means no start.
        const fs::path record = product.parent_path() / "product-runs.jsonl";
        if (!fs::exists(record)) return lines;
        const std::string text = host_test::read_file(record);
        // Only lines closed by a newline count; an unfinished last line is dropped.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // The object is left open after cwd, since callers compare only the beginning of a recorded
    // line and further fields may follow.
    static std::string started_as(const std::vector<std::string> &argv, const fs::path &cwd)
    {
        return "{\"argv\":" + json_list(argv) + ",\"cwd\":\"" + cwd.string() + "\"";
    }

    // Members are initialised in the order of declaration: root_ and work_ need dir_, product_
    // needs root_, and forwarding_ needs product_.
    host_test::TempDir dir_;
    fs::path root_ = dir_ / "project";
    fs::path work_ = dir_ / "elsewhere";
    fs::path product_ = root_ / "build-release" / "Cobalt_Rails_Davorailed";
    fs::path diagnostic_ = root_ / "build-diagnostic" / "Cobalt_Rails_Davorailed";
    std::string forwarding_ = "quillfern-codegen: setup host forwarding to product build:\n  " + product_.string() + "\n";
};

} // namespace setup_startup_test
