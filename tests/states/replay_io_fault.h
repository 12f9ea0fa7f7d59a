// The replay writer's stream calls go through replay_file_write / _flush / _close; the test binary
// wraps them (linked with --wrap) so that a case can make one fail or change what reaches the file.
#pragma once

#include "core/psx_types.h"

#include <cstddef>

namespace replay_test {

// While the object lives: the write call that covers byte `fail_at` of the file fails (nothing
// of it is written), the byte at `patch_at` is written as `patch_value`, and flush or close fail.
struct WriteFaults {
    long long fail_at = -1;
    long long patch_at = -1;
    u8 patch_value = 0;
    bool fail_flush = false;
    bool fail_close = false;
};

class InjectWriteFaults {
public:
    explicit InjectWriteFaults(const WriteFaults &faults);
    ~InjectWriteFaults();
    InjectWriteFaults(const InjectWriteFaults &) = delete;
    InjectWriteFaults &operator=(const InjectWriteFaults &) = delete;
};

} // namespace replay_test
