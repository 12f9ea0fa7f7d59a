// PGXP's session arm: the decision table over the environment, the settings and the mod request,
// and the order in which the switches are applied. The seven switches the arm applies are wrapped
// at link time (see CMakeLists.txt), so that their calls are recorded in order and then passed on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_session.h"

namespace {

// A static inside a function is built at its first use, so the wrappers can record a call whenever
// it comes. The list is shared by all tests, and clean empties it.
std::vector<std::string> &applied()
{
    static std::vector<std::string> calls;
    return calls;
}

void note(const char *name, const std::string &value) { applied().push_back(std::string(name) + "=" + value); }

}  // namespace

extern "C" {
// The linker's wrap option sends calls of these names to __wrap_ and lets __real_ reach the
// original function.
void __real_pgxp_set_tolerance(float);
void __real_pgxp_set_position_fallback(int);
void __real_pgxp_set_preserve_projection(int);
void __real_pgxp_set_culling(int);
void __real_gte_geometry_correction_set(int);
void __real_gpu_texture_correction_set(int);
void __real_pgxp_set_cpu_mode(int);

// The wrappers record first and pass the value on afterwards, so the list has the order in which
// the calls arrived. std::to_string writes a float with six decimals, which is why the expected
// lists contain 0.500000.
void __wrap_pgxp_set_tolerance(float t)
{
    note("tolerance", std::to_string(t));
    __real_pgxp_set_tolerance(t);
}
void __wrap_pgxp_set_position_fallback(int on)
{
    note("fallback", std::to_string(on));
    __real_pgxp_set_position_fallback(on);
}
void __wrap_pgxp_set_preserve_projection(int on)
{
    note("preserve", std::to_string(on));
    __real_pgxp_set_preserve_projection(on);
}
void __wrap_pgxp_set_culling(int on)
{
    note("culling", std::to_string(on));
    __real_pgxp_set_culling(on);
}
void __wrap_gte_geometry_correction_set(int on)
{
    note("geometry", std::to_string(on));
    __real_gte_geometry_correction_set(on);
}
void __wrap_gpu_texture_correction_set(int on)
{
    note("texturing", std::to_string(on));
    __real_gpu_texture_correction_set(on);
}
void __wrap_pgxp_set_cpu_mode(int on)
{
    note("cpu", std::to_string(on));
    __real_pgxp_set_cpu_mode(on);
}
}

namespace {

// The order is shared with the fields of Env and the array in set_env, which pair names and values
// by index. A change here must be made there as well.
constexpr const char *kEnvNames[] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                                     "PSX_PGXP_CULLING"};

class PgxpSession : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    static void clean()
    {
        // The variables belong to the whole process, so they are removed before the first arming
        // and again after the test. Otherwise values from the calling shell or from another test
        // would decide.
        for (const char *name : kEnvNames) unsetenv(name);
        pgxp_test_reset();
        // Emptied last, so that switch calls made by the reset do not appear in a test's list.
        applied().clear();
    }
};

// An empty string is not the same as null: the variable is then set, and it switches the feature
// off.
struct Env {
    const char *geometry, *texturing, *cpu, *culling; // null: unset
};

struct Mod {
    int on, cpu, cull;
};

struct Expected {
    int geometry, texturing, cpu, culling;
};

struct ArmCase {
    const char *what;
    Env env;
    PgxpSessionSettings settings;
    Mod mod;
    Expected expected;
};

// The fields that have no parameter here stay zero, so tolerance and position fallback count as
// not set.
PgxpSessionSettings settings(u32 geometry, u32 texturing, u32 cpu, u32 mod_only = 0, u32 netplay = 0,
                             u32 geometry_by_player = 0, u32 texturing_by_player = 0)
{
    PgxpSessionSettings s{};
    s.geometry_correction = geometry;
    s.perspective_texturing = texturing;
    s.cpu_mode = cpu;
    s.mod_only = mod_only;
    s.netplay_session = netplay;
    s.geometry_set_by_player = geometry_by_player;
    s.texturing_set_by_player = texturing_by_player;
    return s;
}

void set_env(const Env &env)
{
    const char *values[] = {env.geometry, env.texturing, env.cpu, env.culling};
    for (int i = 0; i < 4; ++i) {
        if (values[i])
            setenv(kEnvNames[i], values[i], 1);
        else
            unsetenv(kEnvNames[i]);
    }
}

TEST_F(PgxpSession, DecisionTable)
{
    const Env unset{nullptr, nullptr, nullptr, nullptr};
    // The order of precedence is environment, then the player's own choice, then the mod, then the
    // plain settings. For example, in "mod-only with the mod" the settings ask for all three
    // features but are ignored. The mod switches on geometry and texturing, and its wishes 0 and 1
    // give CPU mode off and culling on. Only geometry and texturing have a mark for the player's
    // choice, so CPU mode still follows the mod in the case where the player beats it.
    const ArmCase cases[] = {
        {"nothing asks", unset, settings(0, 0, 0), {0, 0, 0}, {0, 0, 0, 0}},
        {"settings alone", unset, settings(1, 1, 1), {0, 0, 0}, {1, 1, 1, 0}},
        {"mod alone", unset, settings(0, 0, 0), {1, 1, 1}, {1, 1, 1, 1}},
        {"mod without wishes", unset, settings(0, 0, 0), {1, 0, 0}, {1, 1, 0, 0}},
        {"mod-only ignores the settings", unset, settings(1, 1, 1, 1), {0, 0, 0}, {0, 0, 0, 0}},
        {"mod-only with the mod", unset, settings(1, 1, 1, 1), {1, 0, 1}, {1, 1, 0, 1}},
        {"the player's choice beats the mod", unset, settings(0, 0, 0, 0, 0, 1, 1), {1, 1, 1}, {0, 0, 1, 0}},
        {"the player's choice beats mod-only", unset, settings(1, 1, 0, 1, 0, 1, 0), {0, 0, 0}, {1, 0, 0, 0}},
        {"empty values are off", {"", "", "", ""}, settings(1, 1, 1, 0, 0, 1, 1), {1, 1, 1}, {0, 0, 0, 0}},
        {"a leading 0 is off", {"0x1", "00", "0", "0yes"}, settings(1, 1, 1), {1, 1, 1}, {0, 0, 0, 0}},
        {"anything else is on", {"1", "yes", "true", "x"}, settings(0, 0, 0), {0, 0, 0}, {1, 1, 1, 1}},
        {"CPU mode 0 beats the mod", {nullptr, nullptr, "0", nullptr}, settings(0, 0, 1), {1, 1, 1}, {1, 1, 0, 1}},
        {"netplay keeps culling off", {"1", nullptr, nullptr, "1"}, settings(1, 0, 0, 0, 1), {1, 1, 1}, {1, 1, 1, 0}},
        {"no culling without geometry", {"0", nullptr, nullptr, "1"}, settings(0, 0, 0), {1, 0, 1}, {0, 1, 0, 0}},
        {"culling from the environment", {nullptr, nullptr, nullptr, "1"}, settings(1, 0, 0), {0, 0, 0}, {1, 0, 0, 1}},
        {"culling off by the environment", {nullptr, nullptr, nullptr, "0"}, settings(0, 0, 0), {1, 1, 1}, {1, 1, 1, 0}},
    };
    for (const ArmCase &c : cases) {
        SCOPED_TRACE(c.what);
        set_env(c.env);
        // Made anew for each case, because arming takes the request. A case without a mod passes
        // 0, which clears it.
        pgxp_mod_request(c.mod.on, c.mod.cpu, c.mod.cull);
        PgxpSessionReport report{};
        const PgxpSessionArmed armed = psx_pgxp_session_arm(&c.settings, &report);
        EXPECT_EQ(armed.geometry_texturing.first, c.expected.geometry);
        EXPECT_EQ(armed.geometry_texturing.second, c.expected.texturing);
        EXPECT_EQ(armed.cpu_mode_culling.first, c.expected.cpu);
        EXPECT_EQ(armed.cpu_mode_culling.second, c.expected.culling);
        // Reads the switches themselves, so a decision that is returned but not applied is found.
        EXPECT_EQ(pgxp_cpu_mode(), c.expected.cpu);
        EXPECT_EQ(pgxp_culling(), c.expected.culling);
        EXPECT_EQ(report.geometry_correction, c.expected.geometry);
        EXPECT_EQ(report.perspective_texturing, c.expected.texturing);
        EXPECT_EQ(report.cpu_mode, c.expected.cpu);
        EXPECT_EQ(report.mod_requested, c.mod.on);
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request is taken";
    }
}

TEST_F(PgxpSession, ApplyOrderAndReport)
{
    // Geometry is the player's choice and therefore holds although mod_only is set. CPU mode comes
    // from the mod request below, culling from the environment, and the empty texturing variable
    // keeps texturing off.
    PgxpSessionSettings s = settings(1, 0, 0, 1, 0, 1, 0);
    s.tolerance = -1.0f;
    s.tolerance_set = 1;
    s.position_fallback = 0;
    s.position_fallback_set = 1;
    s.preserve_projection = 1;
    setenv("PSX_PGXP_CULLING", "1", 1);
    setenv("PSX_PERSPECTIVE_TEXTURING", "", 1);
    pgxp_mod_request(1, 1, 0);
    PgxpSessionReport report{};
    const PgxpSessionArmed armed = psx_pgxp_session_arm(&s, &report);
    // The list fixes the order as well as the values: tolerance, fallback and preserve come first,
    // and CPU mode comes last.
    const std::vector<std::string> expected = {"tolerance=-1.000000", "fallback=0", "preserve=1", "culling=1",
                                               "geometry=1",          "texturing=0", "cpu=1"};
    EXPECT_EQ(applied(), expected);
    EXPECT_EQ(armed.geometry_texturing.first, 1);
    EXPECT_EQ(armed.cpu_mode_culling.second, 1);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), -1.0f);
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 1);

    // Written by position, in the order of the report's fields. The four values from the fourth on
    // are the environment's: -1 for unset geometry and CPU mode, 0 for the empty texturing
    // variable and 1 for culling. A field added or moved in the report must be followed here.
    const PgxpSessionReport want{1, 0, 1, -1, 0, -1, 1, 1, 1, 0, 1, 0, 1, 0};
    EXPECT_EQ(std::memcmp(&report, &want, sizeof want), 0);

    applied().clear();
    unsetenv("PSX_PGXP_CULLING");
    // s still holds -1.0 and 0 for these two, so the defaults in the list below show that the
    // values are ignored once their marks are cleared.
    s.tolerance_set = 0;
    s.position_fallback_set = 0;
    psx_pgxp_session_arm(&s, nullptr);
    const std::vector<std::string> defaults = {"tolerance=0.500000", "fallback=1", "preserve=1", "culling=0",
                                               "geometry=1",         "texturing=0", "cpu=0"};
    EXPECT_EQ(applied(), defaults) << "unset tolerance and fallback give 0.5 and on; the request was taken";
}

TEST_F(PgxpSession, EnvironmentIsReadOnEveryCall)
{
    const PgxpSessionSettings s = settings(0, 0, 0);
    // The same report is used for the four calls that fill one, so the checks also show that a
    // later call overwrites the earlier result.
    PgxpSessionReport report{};
    psx_pgxp_session_arm(&s, &report);
    EXPECT_EQ(report.env_geometry_correction, -1);
    setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    EXPECT_EQ(psx_pgxp_session_arm(&s, &report).geometry_texturing.first, 1);
    EXPECT_EQ(report.env_geometry_correction, 1);
    setenv("PSX_GEOMETRY_CORRECTION", "0", 1);
    EXPECT_EQ(psx_pgxp_session_arm(&s, &report).geometry_texturing.first, 0);
    EXPECT_EQ(report.env_geometry_correction, 0);
    EXPECT_EQ(psx_pgxp_session_arm(nullptr, nullptr).geometry_texturing.second, 0) << "no settings: all off";
}

TEST_F(PgxpSession, ResetClearsTheModRequest)
{
    pgxp_mod_request(1, 1, 1);
    psx_pgxp_session_reset();
    // Both start at 1, so the sum 0 shows that they were written.
    int cpu = 1, cull = 1;
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 0);
    EXPECT_EQ(cpu + cull, 0);
}

}  // namespace
