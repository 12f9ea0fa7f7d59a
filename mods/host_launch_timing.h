// Launch timing: how long each step of launching a game took, recorded by scoped timers.
#pragma once

#include "core/psx_types.h"

namespace QuillfernV4 {

enum class HostLaunchStage : u32 {
    provider_commit = 0,
    runtime_commit = 1,
    commit = 2,
    disc_hash = 3,
    prepare_resources = 4,
    media_provider = 5,
    resolve = 6,
    overlay_verify = 7,
    derived_disc = 8,
    save_state = 9,
    build_disc_index = 10,
    overlay_worker = 11,
    overlay_join = 12,
    plugin_activation = 13,
    plugin_callback = 14,
    provider_netplay_commit = 15,
};

// Times one launch stage from construction to destruction.
class HostLaunchTimingScope {
public:
    explicit HostLaunchTimingScope(HostLaunchStage stage, const char *package = nullptr,
                                   const char *feature = nullptr);
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;
};

} // namespace QuillfernV4
