// Test helper for real guest programs: a run through the guest runner with standard error captured,
// where the guest's console output goes ("tty: ..." lines).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/guest_runner.h"

namespace testsupport {

struct PrintedGuestRun {
    QuillfernV4::GuestRunResult result;
    std::string tty; // everything written to standard error during the run
};

inline PrintedGuestRun run_guest_printing(const QuillfernV4::GuestRunOptions &options)
{
    ::testing::internal::CaptureStderr();
    PrintedGuestRun run{QuillfernV4::run_guest_program(options), {}};
    run.tty = ::testing::internal::GetCapturedStderr();
    return run;
}

} // namespace testsupport
