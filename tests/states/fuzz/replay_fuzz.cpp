// libFuzzer target for the replay reader, as playback and the slot panel open a replay file.
// Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-asan/tests/states/replay_fuzz -max_total_time=60 tests/states/fuzz/seeds/replay
#include "states/replay_file.h"
#include "tests/config/fuzz/fuzz_file.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Opens each input as a replay file, reads it into buffers kept between inputs, and checks what an
// accepted file promises. A refused file ends the run without a check; an accepted one goes to
// check_accepted, which aborts when its start, payload ranges, texts, step count or identity do
// not hold.
struct Buffers {
    std::vector<InputRouteDualShockStep> steps = std::vector<InputRouteDualShockStep>(REPLAY_MAX_STEPS);
    std::vector<InputRouteMarker> markers = std::vector<InputRouteMarker>(INPUT_ROUTE_MAX_MARKERS);
    std::vector<InputRouteCheckpoint> checkpoints = std::vector<InputRouteCheckpoint>(INPUT_ROUTE_MAX_CHECKPOINTS);
    InputRouteMeta meta{};
    ReplayFileInfo info{};
};

Buffers &buffers()
{
    static Buffers b;
    return b;
}

// What an accepted replay promises its callers.
void check_accepted(const Buffers &b, u64 file_size)
{
    const ReplayFileInfo &info = b.info;
    // Exactly one of the two must be set: a replay starts from its anchor or from power-on, not
    // from both or neither.
    const bool one_start = (info.anchor_present != 0) != (info.power_on != 0);
    // Each payload must end within the file. The thumbnail takes 4 bytes a pixel, and the cards
    // take one image for each set bit of the mask, so a mask of 3 needs two images. The products
    // are formed in 64 bits so that they do not wrap before the comparison.
    const bool payloads_inside = info.anchor_offset + info.anchor_length <= file_size &&
                                 info.digests_offset + info.digests_length <= file_size &&
                                 info.thumb_offset + 4ull * info.thumb_width * info.thumb_height <= file_size &&
                                 info.cards_offset + (u64)REPLAY_CARD_BYTES * (u32)__builtin_popcount(info.cards_mask) <=
                                     file_size;
    // A zero byte inside each array means that callers can treat it as a C string without running
    // past its end.
    const bool texts_terminated = std::memchr(info.settings, 0, sizeof info.settings) &&
                                  std::memchr(info.name, 0, sizeof info.name) &&
                                  std::memchr(info.product, 0, sizeof info.product);
    if (!one_start || !payloads_inside || !texts_terminated || b.meta.step_count > REPLAY_MAX_STEPS ||
        !b.meta.identity.present)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const config_fuzz::FuzzFile input(data, size);
    FILE *file = input_route_open(input.path().c_str());
    if (!file)
        return 0;
    Buffers &b = buffers();
    // The reader gets no buffer sizes here, so the vectors must be as large as the limits they are
    // built with.
    const char *why = input_route_v3_read_impl_capacity(file, &b.meta, b.steps.data(), b.markers.data(),
                                                        b.checkpoints.data(), &b.info);
    std::fclose(file);
    if (!why)
        check_accepted(b, size);
    return 0;
}
