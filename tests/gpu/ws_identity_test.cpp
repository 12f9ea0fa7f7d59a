// With widescreen off and no view configured the widescreen steps of the GP0 path change nothing:
// every golden script, run in-process through the recording renderer, gives the same renderer
// calls and the same VRAM with the steps as with the steps bypassed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "recording_backend.h"
#include "tools/gpu_script_support/script.h"

namespace {

namespace fs = std::filesystem;

struct ScriptRun {
    std::vector<RecordedCall> calls;
    std::vector<u16> vram;
};

std::vector<std::string> golden_scripts()
{
    std::vector<std::string> paths;
    for (const char *folder : {GPU_SCRIPTS_DIR, GPU_WIDE_SCRIPTS_DIR})
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".gpu") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

ScriptRun run_script(const std::vector<gpu_script::Command> &commands, bool bypassed, int backend = GR_OPENGL)
{
    g_test_gl_table = &g_recording_backend;
    gr_set_backend(backend);
    gpu_ws_set_steps_bypassed(bypassed ? 1 : 0);
    gpu_init();
    clear_recorded_calls();
    gpu_script::run(commands);
    gpu_ws_set_steps_bypassed(0);
    return ScriptRun{recorded_calls(), std::vector<u16>(gpu_get_vram(), gpu_get_vram() + 1024 * 512)};
}

class WsIdentity : public ::testing::Test {
protected:
    void TearDown() override
    {
        gpu_ws_set_steps_bypassed(0);
        gr_set_backend(GR_OPENGL);
    }
};

TEST_F(WsIdentity, EveryGoldenScriptGivesTheSameCallsAndVramWithTheStepsBypassed)
{
    ASSERT_EQ(ws_mode, 0);
    const std::vector<std::string> scripts = golden_scripts();
    ASSERT_GE(scripts.size(), 8u);
    for (const std::string &path : scripts) {
        SCOPED_TRACE(path);
        std::vector<gpu_script::Command> commands;
        std::string error;
        ASSERT_TRUE(gpu_script::read_script(path, &commands, &error)) << error;
        const ScriptRun with_steps = run_script(commands, false);
        const ScriptRun bypassed = run_script(commands, true);
        ASSERT_FALSE(with_steps.calls.empty());
        ASSERT_EQ(with_steps.calls.size(), bypassed.calls.size());
        for (size_t i = 0; i < with_steps.calls.size(); i++) {
            EXPECT_EQ(with_steps.calls[i].name, bypassed.calls[i].name) << "call " << i;
            EXPECT_EQ(with_steps.calls[i].args, bypassed.calls[i].args) << "call " << i << " " << with_steps.calls[i].name;
        }
        EXPECT_TRUE(with_steps.vram == bypassed.vram);
        // The software renderer draws into VRAM: the pictures are the same too.
        EXPECT_TRUE(run_script(commands, false, GR_SOFTWARE).vram == run_script(commands, true, GR_SOFTWARE).vram);
    }
}

} // namespace
