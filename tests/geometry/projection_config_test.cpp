// [video] fov_scale of the game's TOML file: the value, the faithful 1.0 when it is absent, and the
// one message for everything that cannot be used.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "geometry/projection_scale_config.h"

namespace {

// The fixed text around the reason. The tests compare it whole, so a change to the loader's
// wording has to be made here too.
const std::string kPrefix = "quillfern: [video] fov_scale ignored (";
const std::string kSuffix = "); using 1.0 (faithful)\n";

std::string refusal(const std::string &why) { return kPrefix + why + kSuffix; }

// The loader reports through its return value and through stderr, so both are kept for one load.
struct Loaded {
    double value;
    std::string err;
};

Loaded load_text(const std::string &text) {
    // A fixed name in the working directory: two runs in the same directory at once would
    // overwrite each other's file.
    const std::string path = "fov_scale_test.toml";
    {
        // The inner block closes the stream, so the text is on disk before the loader opens the
        // file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    testing::internal::CaptureStderr();
    const double value = psx_projection_scale_load_config(path.c_str());
    Loaded loaded{value, testing::internal::GetCapturedStderr()};
    std::remove(path.c_str());
    return loaded;
}

TEST(ProjectionScaleConfig, UsableValuesAndAbsenceAreSilent) {
    struct Case {
        const char *text;
        double value;
    };
    const Case cases[] = {
        {"[video]\nfov_scale = 2\n", 2.0},             // an integer
        {"[video]\nfov_scale = 1.25\n", 1.25},
        {"[video]\nfov_scale = 8.0\n", 8.0},           // the upper bound is allowed
        {"[audio]\nfov_scale = 3\n", 1.0},             // no [video] table
        {"[video]\nwidescreen = true\n", 1.0},         // no key
        {"", 1.0},
    };
    for (const Case &c : cases) {
        const Loaded loaded = load_text(c.text);
        EXPECT_DOUBLE_EQ(loaded.value, c.value) << c.text;
        EXPECT_EQ(loaded.err, "") << c.text;
    }
}

TEST(ProjectionScaleConfig, UnusableValuesFallBackToOneWithTheReason) {
    struct Case {
        const char *text;
        const char *why;
    };
    // NaN makes every ordered comparison false. It is refused only if the loader asks whether the
    // value lies inside the range, not whether it lies outside. 8.01 sits just above the allowed
    // bound.
    const Case cases[] = {
        {"[video]\nfov_scale = 9\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 8.01\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -1.5\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = inf\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", "must be a number"},
        {"[video]\nfov_scale = true\n", "must be a number"},
        {"[video]\nfov_scale = [2]\n", "must be a number"},
    };
    for (const Case &c : cases) {
        const Loaded loaded = load_text(c.text);
        EXPECT_DOUBLE_EQ(loaded.value, 1.0) << c.text;
        EXPECT_EQ(loaded.err, refusal(c.why)) << c.text;
    }
}

TEST(ProjectionScaleConfig, ParseErrorsAreReportedWithTheParsersText) {
    const Loaded loaded = load_text("[video\nfov_scale = 2\n");
    EXPECT_DOUBLE_EQ(loaded.value, 1.0);
    // The message must be longer than its two fixed parts, which leaves room for a reason. It also
    // keeps the subtraction below from wrapping, which would make substr throw and end the test
    // there.
    ASSERT_GT(loaded.err.size(), kPrefix.size() + kSuffix.size());
    EXPECT_EQ(loaded.err.substr(0, kPrefix.size()), kPrefix);
    EXPECT_EQ(loaded.err.substr(loaded.err.size() - kSuffix.size()), kSuffix);
    EXPECT_NE(loaded.err.find("[error]"), std::string::npos) << "toml11's own text: " << loaded.err;
}

TEST(ProjectionScaleConfig, FilesThatCannotBeReadFallBackToOne) {
    // A directory exists but cannot be read as a file. One left behind by an aborted run makes
    // this ASSERT fail.
    ASSERT_EQ(::mkdir("fov_scale_dir.toml", 0700), 0);
    for (const char *path : {"fov_scale_dir.toml", "no_such_fov_scale.toml"}) {
        testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(path), 1.0) << path;
        // Only the prefix is compared, because the reason may depend on the system.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, kPrefix.size()), kPrefix) << err;
    }
    ::rmdir("fov_scale_dir.toml");
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(nullptr), 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal("no file given"));
}

}  // namespace
