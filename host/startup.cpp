#include "host/startup.h"

#include <cstdio>
#include <string>
#include <utility>

#include "host/start_messages.h"
#include "mods/host_launch_timing.h"

PreOverlayWorker::~PreOverlayWorker() { join(); }

void PreOverlayWorker::start(std::function<void()> work)
{
    join();
    started_ = true;
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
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
    if (std::exception_ptr error = std::exchange(error_, nullptr)) std::rethrow_exception(error);
}

void read_start_command_line(HostStartup &start)
{
    psx_netplay_config_defaults(&start.netplay);
    psx_netplay_apply_env(&start.netplay);
    parse_start_command_line(start.argc, start.argv, start.options, start.netplay);
    read_start_environment(start.options);
}

namespace {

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
    const int seq = s_player_message_seq;
    std::exception_ptr failure;
    {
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
