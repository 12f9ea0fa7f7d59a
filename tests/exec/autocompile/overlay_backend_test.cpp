// The backend choice: the game's request, the PSX_OVERLAY_BACKEND override and the toolchain.
#include <cstdlib>
#include <gtest/gtest.h>

#include "exec/code_provider.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_backend.h"

namespace {

// Checks how one effective compiler tier comes from three inputs and is remembered:
// overlay_backend_resolve() makes the choice and overlay_backend_active() returns it later. The
// environment variable and the remembered choice belong to the whole process, so the fixture
// clears both before and after each test. The later tests go through code_provider_init(), which
// makes the same choice and offers autocompile's functions as a table of pointers.
class Backend : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_OVERLAY_BACKEND");
        overlay_backend_reset();
    }
    void TearDown() override
    {
        unsetenv("PSX_OVERLAY_BACKEND");
        overlay_backend_reset();
    }
};

struct Choice {
    const char *override_value; // null: unset
    const char *request;        // null: no request
    int gcc_toolchain;
    OverlayBackendKind expected;
};

TEST_F(Backend, RequestOverrideAndToolchainGiveTheEffectiveBackend)
{
    // A known override beats the request, and an empty or unknown one leaves the request in force.
    // Plain auto takes gcc when the toolchain flag is 1 and tcc otherwise, so {"auto", "gcc", 0}
    // gives tcc although gcc was requested.
    const Choice cases[] = {
        {nullptr, nullptr, 1, OVERLAY_BACKEND_GCC},
        {nullptr, nullptr, 0, OVERLAY_BACKEND_TCC},
        {nullptr, "", 1, OVERLAY_BACKEND_GCC},
        {nullptr, "GCC", 0, OVERLAY_BACKEND_TCC}, // upper case is auto
        {nullptr, "gcc ", 0, OVERLAY_BACKEND_TCC}, // the whole string must match
        {nullptr, "gcc", 0, OVERLAY_BACKEND_GCC}, // even without a toolchain
        {nullptr, "tcc", 1, OVERLAY_BACKEND_TCC},
        {nullptr, "auto-no-gcc", 1, OVERLAY_BACKEND_TCC},
        {"", "tcc", 1, OVERLAY_BACKEND_TCC},
        {"gcc", "tcc", 0, OVERLAY_BACKEND_GCC},
        {"tcc", "gcc", 1, OVERLAY_BACKEND_TCC},
        {"auto-no-gcc", "gcc", 1, OVERLAY_BACKEND_TCC},
        {"auto", "tcc", 1, OVERLAY_BACKEND_GCC},
        {"auto", "gcc", 0, OVERLAY_BACKEND_TCC},
        {"Auto", "tcc", 1, OVERLAY_BACKEND_TCC}, // an unknown override is as if unset
        {"clang", nullptr, 0, OVERLAY_BACKEND_TCC},
    };
    for (const Choice &c : cases) {
        if (c.override_value != nullptr)
            setenv("PSX_OVERLAY_BACKEND", c.override_value, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        SCOPED_TRACE(testing::Message() << "override " << (c.override_value ? c.override_value : "(unset)")
                                        << ", request " << (c.request ? c.request : "(none)") << ", toolchain "
                                        << c.gcc_toolchain);
        EXPECT_EQ(overlay_backend_resolve(c.request, c.gcc_toolchain), c.expected);
        // Resolving also stores the result, so each case replaces the choice of the one before.
        EXPECT_EQ(overlay_backend_active(), c.expected);
    }
}

TEST_F(Backend, NamesOfEveryKind)
{
    EXPECT_STREQ(overlay_backend_name(0), "auto");
    EXPECT_STREQ(overlay_backend_name(1), "gcc");
    // 2 is not a known kind, and like 7 it falls back to "auto".
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(3), "tcc");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(7), "auto");
}

TEST_F(Backend, ActiveIsAutoUntilTheFirstChoice)
{
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_AUTO);
    // The flag says that gcc is available, so tcc can only come from the request.
    code_provider_init("tcc", 1);
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_TCC);
}

TEST_F(Backend, TheOneProviderIsNamedGccUnderEitherTierAndReachesAutocompile)
{
    autocompile_reset();
    for (const char *request : {"gcc", "tcc"}) {
        code_provider_init(request, 1);
        const CodeProvider *provider = code_provider_active();
        ASSERT_NE(provider, nullptr);
        EXPECT_STREQ(provider->name, "gcc");
        // Comparing addresses shows that the table holds autocompile's own functions with no
        // wrapper between.
        EXPECT_EQ(provider->configured, &autocompile_configured);
        EXPECT_EQ(provider->request, &autocompile_request);
        EXPECT_EQ(provider->busy, &autocompile_busy);
        EXPECT_EQ(provider->poll_main, &autocompile_poll_main);
        // Choosing a tier configures no command, so a request through the table starts nothing.
        EXPECT_EQ(provider->configured(), 0); // no command yet
        EXPECT_EQ(provider->request(), 0);
    }
}

} // namespace
