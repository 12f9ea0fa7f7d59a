// The frame-generation sources that the triangle set-up hands the OpenGL renderer. The
// frame-generation services are wrapped at link time; by default they answer as the stand-ins do.
#include <map>

#include "geometry/gte.h"
#include "gpu_test_util.h"
#include "passes/frame_gen.h"

namespace {
// The wrappers below answer from these variables, so a test steers the triangle set-up by setting
// the switch and the candidates, draws one triangle, and reads the result from s_table and s_sent.
// They are global to the program and outlive a test, so SetUp gives each of them its starting
// value.
int s_frame_generation;
int s_table;
// Keyed by the vertex word as drawn, y in the upper half and x in the lower. A word without an
// entry yields no candidates, and a list may hold at most two, because the lookup copies it whole
// into out[2].
std::map<u32, std::vector<GteFgSourceCandidate>> s_candidates;
struct SentSources {
    s32 hash[3], xyz[9], distance[3], xs[3], ys[3];
};
std::vector<SentSources> s_sent;
} // namespace

extern "C" {
int __wrap_gl_renderer_frame_generation(void) { return s_frame_generation; }
int __wrap_gte_fg_source_enabled(void) { return s_table; }
void __wrap_gte_fg_source_set(int on) { s_table = on; }
int __wrap_gte_fg_source_lookup(u32 word, GteFgSourceCandidate out[2])
{
    const auto it = s_candidates.find(word);
    if (it == s_candidates.end()) return 0;
    for (size_t i = 0; i < it->second.size(); i++) out[i] = it->second[i];
    return (int)it->second.size();
}
void __wrap_gl_renderer_fg_source(s32 hash[3], s32 xyz[9], s32 distance[3], const s32 xs[3],
                                  const s32 ys[3])
{
    // The arrays belong to the caller, so the values are copied out before the call returns.
    SentSources s;
    std::copy(hash, hash + 3, s.hash);
    std::copy(xyz, xyz + 9, s.xyz);
    std::copy(distance, distance + 3, s.distance);
    std::copy(xs, xs + 3, s.xs);
    std::copy(ys, ys + 3, s.ys);
    s_sent.push_back(s);
}
}

namespace {

GteFgSourceCandidate candidate(s32 hash, s32 identity, s32 z)
{
    // The fields derive from the hash so that a swapped field or vertex shows: hash 1 gives 10, 20
    // and 1001.
    return GteFgSourceCandidate{hash, identity, hash * 10, hash * 20, z, hash + 1000};
}

class FgSources : public GpuTest {
protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        // Moves the drawing area's lower right corner to (1023, 511), the last cell of VRAM.
        gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
        s_frame_generation = 1;
        s_table = 0;
        s_candidates.clear();
        s_sent.clear();
    }
    // Left at 1, the switch would stay on for other tests in the same program.
    void TearDown() override { s_frame_generation = 0; }

    // A flat triangle with corners (1, 0), (2, 0) and (0, 3); the three vertex words are also the
    // keys for s_candidates.
    static void triangle() { gp0({0x20000000u, 0x00000001u, 0x00000002u, 0x00030000u}); }
};

TEST_F(FgSources, TableFollowsTheRendererSwitch)
{
    triangle();
    EXPECT_EQ(s_table, 1);
    s_frame_generation = 0;
    triangle();
    EXPECT_EQ(s_table, 0);
    // Only the first triangle sent its sources; the one drawn with the switch off added none.
    EXPECT_EQ(s_sent.size(), 1u);
}

// The middle vertex has no entry, so its hash stays 0 while its screen position is still sent. xyz
// holds three values per vertex, which makes xyz[8] the third vertex's z.
TEST_F(FgSources, SingleCandidatesAreTakenAndMissingOnesAreZero)
{
    s_candidates[0x00000001u] = {candidate(1, 10, 100)};
    s_candidates[0x00030000u] = {candidate(3, 30, 300)};
    triangle();
    ASSERT_EQ(s_sent.size(), 1u);
    const SentSources &s = s_sent[0];
    EXPECT_EQ(s.hash[0], 1);
    EXPECT_EQ(s.hash[1], 0);
    EXPECT_EQ(s.hash[2], 3);
    EXPECT_EQ(s.xyz[8], 300);
    EXPECT_EQ(s.distance[0], 1001);
    EXPECT_EQ(s.xs[1], 2);
    EXPECT_EQ(s.ys[2], 3);
}

TEST_F(FgSources, TwoCandidatesPreferTheReferencesIdentity)
{
    s_candidates[0x00000001u] = {candidate(1, 10, 100)};
    // The first vertex's only candidate is the reference, with identity 10. The second candidate
    // here shares it and wins, although its z is 4900 away and the other's is equal.
    s_candidates[0x00000002u] = {candidate(2, 99, 100), candidate(4, 10, 5000)};
    triangle();
    EXPECT_EQ(s_sent[0].hash[1], 4);
}

TEST_F(FgSources, WithoutASharedIdentityTheNearerZWinsAndTiesTakeTheFirst)
{
    s_candidates[0x00000001u] = {candidate(1, 10, 100)};
    s_candidates[0x00000002u] = {candidate(2, 20, 160), candidate(4, 40, 50)};
    // Were the second vertex's pick at z 50 the reference, the second candidate would win here;
    // the tie exists only against the first vertex's z of 100.
    s_candidates[0x00030000u] = {candidate(5, 50, 150), candidate(6, 60, 50)};
    triangle();
    EXPECT_EQ(s_sent[0].hash[1], 4); // |50 - 100| < |160 - 100|
    EXPECT_EQ(s_sent[0].hash[2], 5); // |150 - 100| = |50 - 100|: the first
}

TEST_F(FgSources, TwoCandidatesWithoutAReferenceStayEmpty)
{
    // Neither of the other vertices has a candidate, so nothing can settle the choice between
    // these two, and the vertex is sent as empty.
    s_candidates[0x00000001u] = {candidate(1, 10, 100), candidate(2, 20, 100)};
    triangle();
    EXPECT_EQ(s_sent[0].hash[0], 0);
}

} // namespace
