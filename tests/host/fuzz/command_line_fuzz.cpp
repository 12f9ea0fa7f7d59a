// The game program's command line: the input, split at NUL bytes, is argv[1..]. Any arguments
// fill the start options or are ignored, never a crash or a hang; addresses stay terminated
// within their fields. What the parser tells the player goes nowhere: a line per input would fill
// the log with gigabytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/start_options.h"
#include "netplay/psx_netplay_config.h"

extern "C" int psx_mod_netplay_rollback_supported(void) { return 1; }

namespace {

// Points the process's stderr stream at /dev/null while it lives. libFuzzer keeps the stream it
// found at start-up for its own lines, and the sanitizers write to the descriptor: both still
// reach the log.
class QuietStderr {
public:
    QuietStderr() : saved_(stderr) { stderr = quiet(); }
    ~QuietStderr() { stderr = saved_; }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    static std::FILE *quiet()
    {
        static std::FILE *const null = std::fopen("/dev/null", "w");
        if (!null) std::abort();
        return null;
    }
    std::FILE *saved_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> words{"quillfern"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    StartOptions options;
    PsxNetplayConfig netplay;
    psx_netplay_config_defaults(&netplay);
    {
        const QuietStderr quiet;
        parse_start_command_line(static_cast<int>(words.size()), argv.data(), options, netplay);
    }
    if (std::memchr(netplay.bind, 0, sizeof netplay.bind) == nullptr ||
        std::memchr(netplay.peer, 0, sizeof netplay.peer) == nullptr)
        std::abort();
    if (options.renderer_request < -1 || options.renderer_request > 2) std::abort();
    start_globals_reset();
    return 0;
}
