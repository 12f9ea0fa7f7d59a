// Runs autocompile over real shell commands: a run is started, waited for (polling with a limit)
// and judged; figures are read back from the status and report objects.
#ifndef PSX_TESTS_AUTOCOMPILE_FIXTURE_H
#define PSX_TESTS_AUTOCOMPILE_FIXTURE_H

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "exec/overlay_autocompile.h"

namespace autocompiletest {

inline u64 s_now = 0;
inline u64 fake_now(void) { return s_now; }

class Autocompile : public ::testing::Test {
protected:
    void SetUp() override
    {
        autocompile_reset();
        s_now = 100000;
        autocompile_set_clock(fake_now);
    }
    void TearDown() override { autocompile_reset(); }

    // Waits (with a limit) until the watcher has reaped the child; true when it did.
    static bool wait_done(void)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (field(status(), "state") == "\"done\"") return true;
            std::this_thread::yield();
        }
        return false;
    }

    // Starts one run of the configured command, waits for it and judges it.
    static void run_once(void)
    {
        ASSERT_EQ(autocompile_request(), 1);
        ASSERT_TRUE(wait_done());
        autocompile_poll_main();
        ASSERT_EQ(autocompile_busy(), 0);
    }

    static std::string status(void)
    {
        static char text[8192];
        autocompile_status_json(text, sizeof text);
        return text;
    }

    static std::string report(void)
    {
        static char text[32768];
        autocompile_report_json(text, sizeof text);
        return text;
    }

    // The raw value of a key of a flat object ("…" kept for texts).
    static std::string field(const std::string &json, const std::string &key)
    {
        const std::string marker = "\"" + key + "\":";
        const size_t at = json.find(marker);
        if (at == std::string::npos) return "(missing)";
        size_t start = at + marker.size();
        size_t end = start;
        if (json[start] == '"') {
            end = start + 1;
            while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
            ++end;
        } else {
            while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
        }
        return json.substr(start, end - start);
    }

    static long number(const std::string &json, const std::string &key) { return std::atol(field(json, key).c_str()); }
};

} // namespace autocompiletest

#endif
