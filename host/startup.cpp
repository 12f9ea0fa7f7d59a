/*
 * Carries the early steps of a start: reading the command line, checking it, and waiting for the
 * worker thread that runs before the session. Reading fills the shared HostStartup, and the check
 * then works on what was read, so it must come second. The check and the join both answer
 * kStartGoesOn, or the status from refuse_start once the reason is printed. The worker keeps an
 * exception from its thread until the join hands it over.
 */
#include "host/startup.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "config/input_file.h"
#include "host/session_services.h"
#include "host/start_messages.h"
#include "mods/host_launch_timing.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/psx_netplay_session.h"

// Joining first matters because destroying a std::thread that is still joinable ends the process.
// An error still stored is dropped.
PreOverlayWorker::~PreOverlayWorker() { join(); }

void PreOverlayWorker::start(std::function<void()> work)
{
    // Assigning over a joinable std::thread would end the process, so earlier work is waited for.
    join();
    started_ = true;
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // An exception leaving a thread function would end the process. error_ needs no lock
            // as long as it is read only after the join.
            error_ = std::current_exception();
        }
    });
}

void PreOverlayWorker::join()
{
    if (thread_.joinable()) thread_.join();
}

void PreOverlayWorker::join_and_rethrow()
{
    join();
    // The exchange empties error_, so a second call does not throw the same failure again.
    if (std::exception_ptr error = std::exchange(error_, nullptr)) std::rethrow_exception(error);
}

void read_start_command_line(HostStartup &start)
{
    // The order sets the precedence: defaults, then the environment, then the command line, which
    // writes last.
    psx_netplay_config_defaults(&start.netplay);
    psx_netplay_apply_env(&start.netplay);
    parse_start_command_line(start.argc, start.argv, start.options, start.netplay);
    read_start_environment(start.options);
}

namespace {

// One line that names what is wrong, then the refusal.
int refuse_with_line(const char *kind, const char *title, const std::string &line)
{
    // Read just before refusing, so a warning shown earlier does not replace this refusal's own
    // text.
    const int seq = s_player_message_seq;
    std::fprintf(stderr, "quillfern: %s\n", line.c_str());
    return refuse_start(kind, title, line, seq);
}

// The sentence a failed netplay start gives, so that a build without netplay says one thing
// wherever a match is asked for.
std::string no_netplay_text()
{
    char why[160];
    netplay_start_failure_text(0, 0, nullptr, nullptr, 0, 0, nullptr, why, sizeof why);
    return why;
}

// Returns an empty string when the file opens. The descriptor is closed at once, since this is
// only a test.
std::string replay_file_fault(const std::string &path)
{
    std::string why;
    const int fd = psx::open_input_file(path, std::numeric_limits<u64>::max(), nullptr, &why);
    if (fd < 0) return "--replay " + path + ": " + why;
    ::close(fd);
    return {};
}

} // namespace

int check_start_command_line(const HostStartup &start)
{
    if (!start.options.fault.empty())
        return refuse_with_line("command_line", "The game could not start", start.options.fault + " (see --help)");
    if (start.netplay.enabled && !psx_netplay_built())
        return refuse_with_line("netplay_start", "Match could not start", no_netplay_text());
    if (!g_replay_cli_path.empty())
        if (const std::string fault = replay_file_fault(g_replay_cli_path); !fault.empty())
            return refuse_with_line("replay_file", "Replay could not be played", fault);
    return kStartGoesOn;
}

namespace {

// Rethrowing is how the type behind the pointer is found; error must not be null. The text is
// copied before the exception is released.
std::string exception_text(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

int join_pre_overlay_worker_for_session(HostStartup &start)
{
    // Taken before the wait, so that a warning shown during it is what the refusal records.
    const int seq = s_player_message_seq;
    std::exception_ptr failure;
    {
        // The inner block ends the timing with the join, before any failure is reported.
        QuillfernV4::HostLaunchTimingScope timing(QuillfernV4::HostLaunchStage::overlay_join);
        try {
            start.overlay_worker.join_and_rethrow();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) return kStartGoesOn;
    const std::string text = exception_text(failure);
    std::fprintf(stderr, "quillfern: overlay cache init failed: %s\n", text.c_str());
    return refuse_start("overlay_cache", "Game could not start",
                        "The cache of compiled game code could not be prepared, so the game cannot start.\n\n" + text,
                        seq);
}
