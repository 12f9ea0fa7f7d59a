// What the start-up sequence of the game session keeps while it runs, from the command line to
// the session: the start options, the netplay configuration and the pre-overlay worker. The
// phases that read game.toml, settings.toml and the launcher add what they keep for later phases.
#pragma once

#include <exception>
#include <functional>
#include <thread>

#include "host/start_options.h"
#include "netplay/psx_netplay_config.h"

// The thread that prepares overlay capture and background compilation while start-up goes on. The
// first exception that escapes its work is kept for the main thread.
class PreOverlayWorker {
public:
    PreOverlayWorker() = default;
    ~PreOverlayWorker(); // joins
    PreOverlayWorker(const PreOverlayWorker &) = delete;
    PreOverlayWorker &operator=(const PreOverlayWorker &) = delete;

    void start(std::function<void()> work);
    bool started() const { return started_; }

    // Waits for the work to end (nothing when it never started); a kept exception stays kept.
    void join();

    // Waits for the work to end, then throws the exception it kept, once.
    void join_and_rethrow();

private:
    std::thread thread_;
    std::exception_ptr error_;
    bool started_ = false;
};

struct HostStartup {
    int argc = 0;
    char **argv = nullptr;
    StartOptions options;
    PsxNetplayConfig netplay{};
    PreOverlayWorker overlay_worker;
};

// A phase's answer when the start goes on; any other answer is the run's exit code.
constexpr int kStartGoesOn = -1;

// Step 9 of start-up: the netplay defaults and their environment overrides, the one pass over the
// command line, then the start switches of the environment.
void read_start_command_line(HostStartup &start);

// The join that precedes the disc choice: inside the launch-timing stage "overlay_join", waits for
// the pre-overlay worker and turns an exception it kept into the start refusal "overlay_cache"
// (exit code 1). kStartGoesOn when the worker did not fail.
int join_pre_overlay_worker_for_session(HostStartup &start);
