// Shared set-up of the host enhancement, internal resolution and live video tests: every setting
// they touch back at its start value, the stand-in record and the mods' requests cleared, and a
// netplay session that a test can switch on. The test binary wraps psx_netplay_active and the GTE
// and widescreen configuration calls, so each test also sees what reached the geometry layer.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_types.h"
#include "tests/host/capture_fd.h"

namespace enhancement_test {

// What the wrapped geometry calls received, in order: "gte_set_fov_scale 1000,1250".
std::vector<std::string> &geometry_calls();
// Whether the wrapped psx_netplay_active answers 1.
void set_netplay_active(bool on);

// Every setting of the host video state, the stand-ins, the geometry layer and the mods' requests
// at start values.
void reset_video_state();

// The built-in mods' request record as the fourteen comma-separated words give it: each group
// whose first word is non-zero is requested with the words after it.
void set_mod_requests(const std::string &words);

class EnhancementTest : public ::testing::Test {
protected:
    void SetUp() override { reset_video_state(); }
    void TearDown() override { reset_video_state(); }
};

// What a call printed on standard output and standard error.
struct Printed {
    std::string out;
    std::string err;
};

template <typename Fn>
Printed printed_by(Fn &&fn)
{
    entry_test::CapturedFd out(1), err(2);
    fn();
    Printed printed;
    printed.err = err.text();
    printed.out = out.text();
    return printed;
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace enhancement_test
