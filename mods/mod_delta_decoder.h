// The external VCDIFF decoder (xdelta3) that builds a derived disc from the player's disc and a
// mod's delta file, run as a child process that the calling thread waits for.
//
// The child gets nothing it did not ask for: no shell, standard input from /dev/null, no other
// inherited descriptor, a file-size limit just above the expected output, the caller's environment
// without the variables that make xdelta3 take options or run compressors of its own, and absolute
// paths only (xdelta3 reads an argument beginning with "-" as an option and knows no "--").
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/psx_types.h"

namespace QuillfernV4 {

struct DeltaDecodeJob {
    std::filesystem::path decoder; // the xdelta3 program
    std::filesystem::path source;  // the stock image
    std::filesystem::path delta;
    std::filesystem::path output; // created or replaced by the decoder
    u64 output_size = 0;          // the output the decoder may write is capped just above this
};

enum class DeltaDecodeResult : u32 {
    decoded = 0,     // the decoder ended normally with status 0
    failed = 1,      // it did not, or ran out of time (then it was killed)
    canceled = 2,    // keep_going said no; the decoder was killed
    not_started = 3, // no child process could be made
};

// Runs "<decoder> -f -n -D -R -d -s <source> <delta> <output>" and waits for it, asking keep_going
// now and then. Whatever the decoder left behind is the caller's to check or remove.
DeltaDecodeResult run_delta_decoder(const DeltaDecodeJob &job, std::chrono::milliseconds time_limit,
                                    const std::function<bool()> &keep_going);

} // namespace QuillfernV4
