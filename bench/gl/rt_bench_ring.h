// The render thread the ring benchmarks record into: a 32 MiB ring, two frames ahead at most,
// whose executor only looks at each record, so the render thread always keeps up.
#pragma once

#include <benchmark/benchmark.h>

#include "gl/render_thread.h"

namespace rt_bench {

constexpr u64 kRingBytes = 32ull * 1024 * 1024;

inline void look_at_record(void *, const RtCmdHeader *header, const void *payload)
{
    benchmark::DoNotOptimize(header->op);
    benchmark::DoNotOptimize(payload);
}

inline void no_context(void *, s32) {}

// False when the render thread could not start.
inline bool start_keeping_up_ring()
{
    RtConfig config{};
    config.ring_bytes = kRingBytes;
    config.max_frames_ahead = 2;
    config.exec = look_at_record;
    config.context = no_context;
    return rt_start(&config) != 0;
}

} // namespace rt_bench
