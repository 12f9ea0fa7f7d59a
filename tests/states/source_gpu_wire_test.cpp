// The reference-timing GPU service's persistent forms: the raster and service wire states, the
// "SGR1" part, their field checks, and the perturbations.
#include <climits>

#include "tests/states/source_gpu_fixture.h"

namespace sgt {
namespace {

// Size of the whole part: an 8-byte header (tag, then version), the 384-byte service image at
// offset 8, then the two 80-byte raster records at 392 and 472, so 8 + 384 + 160 = 552. The
// literal offsets used in the tests below follow from this sum and must move together with it.
constexpr u32 kPartBytes = 552;

// Packs a vertex as a GP0 word, y in the high half and x in the low half, each cut to 11 bits.
// xy(0, 40) gives 0x00280000, and a negative coordinate keeps its two's complement form, so x = -1
// becomes 0x7FF.
u32 xy(s32 x, s32 y) { return ((u32)y & 0x7FF) << 16 | ((u32)x & 0x7FF); }

// A service well away from its cold state: commands queued, costs paid, a few lines run.
void busy_service()
{
    // The drawing area and offset come first so that the polygon after them is drawn under values
    // other than the cold ones: the clip corner at 1023,511 and an offset of 5,3.
    gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 5u | 3u << 11});
    gp0({0x28000000u, xy(0, 0), xy(40, 0), xy(0, 40), xy(40, 40)});
    // Moving the guest clock alone does nothing to the service. advance_to also runs it up to that
    // cycle, which lets earlier commands be worked off before more are sent.
    advance_to(5000);
    gp0({0x02000000u, xy(0, 0), 0x00200040u, 0xE1000000u});
    source_gpu_runtime_gp1(0x08000024u);
    advance_to(9000);
    // This comes after the last advance, so the image is taken with the clock still at 9000 and
    // the newest command freshly handed over.
    gp0({0xC0000000u, 0, 0x00030003u});
}

std::vector<u8> snapshot()
{
    // The service gives the size itself, which is 0 while it is switched off, so the vector is
    // then empty and the write has no room to use.
    std::vector<u8> part(source_gpu_runtime_snapshot_bytes());
    source_gpu_runtime_snapshot_write(part.data());
    return part;
}

// Gathers the raster wire, the service wire, the snapshot part and the return clock into one byte
// string. A test takes it before and after a refused install and compares the two, so a reader
// that stored some fields before finding the bad one would be noticed.
std::vector<u8> whole_state()
{
    std::vector<u8> all(PSX_SOURCE_GPU_RASTER_WIRE_BYTES + PSX_SOURCE_GPU_SERVICE_WIRE_BYTES);
    source_gpu_raster_wire_write(all.data());
    source_gpu_service_wire_write(all.data() + PSX_SOURCE_GPU_RASTER_WIRE_BYTES);
    const std::vector<u8> part = snapshot();
    all.insert(all.end(), part.begin(), part.end());
    SourceGpuClock clock{};
    SourceGpuCommandState command{};
    // The return clock is a separate copy that the wire images do not include, so it has to be
    // fetched on its own to show that a refusal left it alone too.
    source_gpu_runtime_copy_return(&clock, &command);
    all.insert(all.end(), clock.bytes, clock.bytes + sizeof clock.bytes);
    return all;
}

TEST_F(SourceGpuService, WireStatesRoundTrip)
{
    busy_service();
    u8 raster[PSX_SOURCE_GPU_RASTER_WIRE_BYTES], service[PSX_SOURCE_GPU_SERVICE_WIRE_BYTES];
    source_gpu_raster_wire_write(raster);
    source_gpu_service_wire_write(service);
    const std::vector<u8> part = snapshot();
    ASSERT_EQ(part.size(), kPartBytes);
    // Read as a little-endian word, the bytes 53 47 52 31 are the characters of the tag in file
    // order. The word after it is the part's version.
    EXPECT_EQ(psx_le32_get(part.data()), 0x31524753u);
    EXPECT_EQ(psx_le32_get(part.data() + 4), 3u);
    EXPECT_EQ(std::memcmp(part.data() + 8, service, sizeof service), 0);
    EXPECT_EQ(std::memcmp(part.data() + 392, raster, sizeof raster), 0);

    // Going back to the cold state first makes sure that the bytes compared below come from the
    // two readers and were not simply left over from busy_service.
    reset_service();
    ASSERT_EQ(source_gpu_raster_wire_read(raster, sizeof raster), 1);
    ASSERT_EQ(source_gpu_service_wire_read(service, sizeof service), 1);
    u8 raster_again[sizeof raster], service_again[sizeof service];
    source_gpu_raster_wire_write(raster_again);
    source_gpu_service_wire_write(service_again);
    EXPECT_EQ(std::memcmp(raster, raster_again, sizeof raster), 0);
    EXPECT_EQ(std::memcmp(service, service_again, sizeof service), 0);

    reset_service();
    // The last argument is the apply flag: 1 checks the part and installs it, 0 only checks it.
    ASSERT_EQ(source_gpu_runtime_snapshot_read(part.data(), kPartBytes, 1), 1);
    EXPECT_EQ(snapshot(), part);
    // The return copies follow what was installed.
    SourceGpuClock returned{};
    source_gpu_runtime_copy_return(&returned, nullptr);
    EXPECT_EQ(std::memcmp(returned.bytes, part.data() + 392, PSX_RASTER_RECORD_BYTES), 0);
}

TEST_F(SourceGpuService, AFractionThatDoesNotFitItsCycleIsRefusedAloud)
{
    Raster r = g_cold_raster;
    r.set_cycle(1000);
    // This must follow set_cycle, which writes the matching fraction itself. For cycle 1000 that
    // is (1000 * 103896) & 0xFFFF = 21440, the value the message asks for.
    r.set(kFraction, 7);
    const std::vector<u8> before = whole_state();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(install(r, g_cold_raster));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[raster-wire] refusing raster state: fraction 7 inconsistent with cycle 1000 (want 21440)\n");
    EXPECT_EQ(whole_state(), before);
}

struct RasterRule {
    u32 offset, value;
};

TEST_F(SourceGpuService, EveryRasterRuleRefusesSilently)
{
    // Each row spoils one field of an otherwise cold record, mostly with the first value past a
    // limit. A remaining count of 0 and one of 3214 are both refused, as are line totals of 261
    // and 264.
    const RasterRule rules[] = {
        {kLines, 264},     {kLines, 261},      {kRemaining, 0},      {kRemaining, 3214}, {kLinePhase, 2},
        {kLineParity, 2},  {kScanline, 263},   {kField, 2},          {kMode, 0x08},      {kMode, 256},
        {kStart, 1024},    {kEnd, 1024},       {kBlank, 2},          {kYStart, 512},     {kYOffset, 512},
        {kReadoutY, 512},  {kReadoutField, 2}, {kReadoutField, ~0u},
    };
    const std::vector<u8> before = whole_state();
    for (const RasterRule &rule : rules) {
        // Both records in the wire are held to the same rules, so each bad record is tried once as
        // the service raster and once as the draw raster, with a good one in the other place.
        for (int draw = 0; draw < 2; ++draw) {
            Raster bad = g_cold_raster;
            bad.set(rule.offset, rule.value);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(draw ? install(g_cold_raster, bad) : install(bad, g_cold_raster))
                << "offset " << rule.offset << " value " << rule.value;
            // Unlike the fraction mismatch, these refusals print nothing, so captured output of
            // any kind is a failure.
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
    }
    // A horizontal blank holds at most 200 clocks; the blank cannot begin after the raster.
    Raster hblank = g_cold_raster;
    // Only the phase changes. The remaining count is still the one the cold record had for phase
    // 0, which is too long for a blank.
    hblank.set(kLinePhase, 1);
    EXPECT_FALSE(install(hblank, g_cold_raster));
    Raster later_blank = g_cold_raster;
    // Offset 8 holds the cycle at which the vertical blank began. The cold raster stands at cycle
    // 0, so a value of 1 lies in its future.
    psx_le64_put(later_blank.b + 8, 1);
    EXPECT_FALSE(install(later_blank, g_cold_raster));
    EXPECT_EQ(whole_state(), before);
    u8 short_wire[PSX_SOURCE_GPU_RASTER_WIRE_BYTES] = {};
    EXPECT_EQ(source_gpu_raster_wire_read(short_wire, sizeof short_wire - 1), 0);
}

struct ServiceRule {
    const char *name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    // The name serves only the failure message.
    void (*spoil)(Service &);
};

TEST_F(SourceGpuService, EveryServiceRuleRefuses)
{
    // Each row starts from the cold image at cycle 0, which is why a due cycle of 0 counts as now
    // and 129 as too far ahead. Some rows set two fields, because the rule ties them together: a
    // word count can be in range and still be wrong for its dispatch kind or phase.
    const ServiceRule rules[] = {
        {"queued", [](Service &s) { s.set(kQueued, 33); }},
        {"line0_seen", [](Service &s) { s.set(kLine0Seen, 2); }},
        {"frame_request_pending", [](Service &s) { s.set(kRequestPending, 2); }},
        {"gpu_due now", [](Service &s) { s.set64(kGpuDue, 0); }},
        {"gpu_due too far", [](Service &s) { s.set64(kGpuDue, 129); }},
        {"dma_due now", [](Service &s) { s.set64(kDmaDue, 0); }},
        {"dma_due too far", [](Service &s) { s.set64(kDmaDue, 129); }},
        {"frame_request ahead", [](Service &s) { s.set64(kFrameRequest, 1); }},
        {"command_clock ahead", [](Service &s) { s.set64(kCommandClock, 1); }},
        {"phase", [](Service &s) { s.set(kPhase, 1); }},
        {"dma_direction", [](Service &s) { s.set(kDmaDirection, 4); }},
        {"interlace_draw_allowed", [](Service &s) { s.set(kInterlaceAllowed, 2); }},
        {"skip_parity", [](Service &s) { s.set(kSkipParity, 2); }},
        {"mask_bits", [](Service &s) { s.set(kMaskBits, 4); }},
        {"texpage", [](Service &s) { s.set(kTexpage, 0x4000); }},
        {"texture_window", [](Service &s) { s.set(kTextureWindow, 0x100000); }},
        {"display_mode", [](Service &s) { s.set(kDisplayMode, 256); }},
        {"dispatch_kind", [](Service &s) { s.set(kDispatchKind, 5); }},
        {"dispatch_words", [](Service &s) { s.set(kDispatchWords, 13); }},
        {"kind 1 without words", [](Service &s) { s.set(kDispatchKind, 1); }},
        {"kind 4 with two words", [](Service &s) { s.set(kDispatchKind, 4), s.set(kDispatchWords, 2); }},
        {"kind 2 with three words", [](Service &s) { s.set(kDispatchKind, 2), s.set(kDispatchWords, 3); }},
        {"kind 3 with four words", [](Service &s) { s.set(kDispatchKind, 3), s.set(kDispatchWords, 4); }},
        {"error", [](Service &s) { s.set(kError, 1); }},
        {"clip_x0", [](Service &s) { s.set(kClipX0, 1024); }},
        {"clip_y0", [](Service &s) { s.set(kClipY0, (u32)-1); }},
        {"clip_x1", [](Service &s) { s.set(kClipX1, 1024); }},
        {"clip_y1", [](Service &s) { s.set(kClipY1, 1024); }},
        {"offset_x low", [](Service &s) { s.set(kOffsetX, (u32)-1025); }},
        {"offset_y high", [](Service &s) { s.set(kOffsetY, 1024); }},
        {"polyline_active", [](Service &s) { s.set(kPolylineActive, 2); }},
        {"last_command", [](Service &s) { s.set(kLastCommand, 256); }},
        {"polyline_command", [](Service &s) { s.set(kPolylineCommand, 256); }},
        {"transfer while idle", [](Service &s) { s.set(kTransferWords, 1); }},
        {"upload without words", [](Service &s) { s.set(kPhase, 4); }},
        {"download too long", [](Service &s) { s.set(kPhase, 8), s.set(kTransferWords, 262145); }},
    };
    const std::vector<u8> before = whole_state();
    for (const ServiceRule &rule : rules) {
        Service bad = g_cold_service;
        rule.spoil(bad);
        EXPECT_FALSE(install(bad)) << rule.name;
    }
    EXPECT_EQ(whole_state(), before);
    // The edges that are still acceptable.
    Service edge = g_cold_service;
    // All these limits are set in one image, so a single refusal fails the test. They pair with
    // the rows above: 32 queued words pass and 33 do not, 262144 transfer words pass and 262145 do
    // not, and dispatch kind 3 takes five words but not four.
    edge.set64(kServiceCycle, 0);
    edge.set(kOffsetX, (u32)-1024);
    edge.set(kOffsetY, 1023);
    edge.set(kPhase, 8);
    edge.set(kTransferWords, 262144);
    edge.set(kDispatchKind, 3);
    edge.set(kDispatchWords, 5);
    edge.set(kQueued, 32);
    EXPECT_TRUE(install(edge));
    // The image has just been accepted, so the missing byte is the only reason left to refuse it.
    EXPECT_EQ(source_gpu_service_wire_read(edge.b, sizeof edge.b - 1), 0);
}

TEST_F(SourceGpuService, SnapshotPartChecks)
{
    busy_service();
    const std::vector<u8> good = snapshot();
    reset_service();
    const std::vector<u8> before = whole_state();

    std::vector<u8> cycle_mismatch = good;
    // The service image starts at offset 8 with its cycle. One more cycle there no longer agrees
    // with the raster record at 392, although each image still passes its own checks.
    psx_le64_put(cycle_mismatch.data() + 8, psx_le64_get(good.data() + 8) + 1); // service_cycle
    std::vector<u8> draw_ahead = good;
    Raster draw;
    std::memcpy(draw.b, good.data() + 472, sizeof draw.b);
    // set_cycle rewrites the fraction as well, so the draw raster stays consistent in itself and
    // is refused only for running ahead of the service.
    draw.set_cycle(psx_le64_get(good.data() + 8) + 1);
    std::memcpy(draw_ahead.data() + 472, draw.b, sizeof draw.b);
    std::vector<u8> bad_tag = good;
    bad_tag[0] ^= 1;
    std::vector<u8> bad_version = good;
    psx_le32_put(bad_version.data() + 4, 2);
    std::vector<u8> bad_raster = good;
    psx_le32_put(bad_raster.data() + 392 + kLines, 264);
    std::vector<u8> bad_service = good;
    psx_le32_put(bad_service.data() + 8 + kError, 2);
    // A bad part has to be refused with the apply flag clear as well as set, so that a caller can
    // check first and install later with the same answer.
    for (const std::vector<u8> *part : {&cycle_mismatch, &draw_ahead, &bad_tag, &bad_version, &bad_raster, &bad_service}) {
        for (int apply = 0; apply < 2; ++apply)
            EXPECT_EQ(source_gpu_runtime_snapshot_read(part->data(), kPartBytes, apply), 0);
    }
    EXPECT_EQ(source_gpu_runtime_snapshot_read(good.data(), kPartBytes - 1, 1), 0);
    EXPECT_EQ(source_gpu_runtime_snapshot_read(nullptr, 0, 1), 0);
    EXPECT_EQ(whole_state(), before);
    // Validation alone installs nothing.
    EXPECT_EQ(source_gpu_runtime_snapshot_read(good.data(), kPartBytes, 0), 1);
    EXPECT_EQ(whole_state(), before);

    // While off the part is empty, and only an empty part is accepted.
    g_source_gpu_runtime_on = 0;
    EXPECT_EQ(source_gpu_runtime_snapshot_bytes(), 0u);
    EXPECT_EQ(source_gpu_runtime_snapshot_read(nullptr, 0, 1), 1);
    EXPECT_EQ(source_gpu_runtime_snapshot_read(good.data(), kPartBytes, 1), 0);
    EXPECT_EQ(source_gpu_runtime_set_frame_returns(4), 0);
    EXPECT_EQ(source_gpu_service_perturb("service_cycle"), 0);
    g_source_gpu_runtime_on = 1;
    EXPECT_EQ(whole_state(), before);
}

TEST_F(SourceGpuService, Perturbations)
{
    struct Case {
        const char *name;
        s32 budget;
        int changed;
        u32 offset;
        s64 delta;
    };
    // The budget rows sit at the ends of the 32-bit range. INT_MAX cannot take one more, and
    // -2146483648 less 1000000 is exactly INT_MIN, so one lower is left unchanged and reported as
    // 0.
    const Case cases[] = {
        {"service_cycle", 0, 1, kServiceCycle, 1},
        {"service_frame_returns", 0, 1, kFrameReturns, 1},
        {"service_budget", 5, 1, kBudget, 1},
        {"service_budget", INT_MAX, 0, kBudget, 0},
        {"service_budget_debt", 5, 1, kBudget, -1000000},
        {"service_budget_debt", -2146483648, 1, kBudget, -1000000},
        {"service_budget_debt", -2146483649LL, 0, kBudget, 0},
        {"", 0, 0, kBudget, 0},
        {"service_nothing", 0, 0, kBudget, 0},
    };
    for (const Case &c : cases) {
        // A perturbation changes the live service, so each case begins again from the cold state
        // with its own budget.
        reset_service();
        Service s = g_cold_service;
        s.set(kBudget, (u32)c.budget);
        ASSERT_TRUE(install(s));
        const Service before = live_service();
        EXPECT_EQ(source_gpu_service_perturb(c.name), c.changed) << c.name << " " << c.budget;
        const Service after = live_service();
        // The cycle is a 64-bit field and the others are signed 32-bit ones. Widening both
        // readings to s64 keeps the subtraction below from overflowing.
        const s64 was = c.offset == kServiceCycle ? (s64)before.get64(c.offset) : (s64)before.sget(c.offset);
        const s64 now = c.offset == kServiceCycle ? (s64)after.get64(c.offset) : (s64)after.sget(c.offset);
        EXPECT_EQ(now - was, c.delta) << c.name << " " << c.budget;
    }
    EXPECT_EQ(source_gpu_service_perturb(nullptr), 0);
}

TEST_F(SourceGpuService, FrameReturnCountAndReturnCopies)
{
    EXPECT_EQ(source_gpu_runtime_set_frame_returns(9), 1);
    SourceGpuClock returned{};
    source_gpu_runtime_copy_return(&returned, nullptr);
    // In the return clock the raster record comes first, and the count sits 40 bytes after it, the
    // same offset as kFrameReturns in the service image. Setting the count reaches this copy at
    // once.
    EXPECT_EQ(psx_le32_get(returned.bytes + PSX_RASTER_RECORD_BYTES + 40), 9u);
    gp0({0xE1000000u});
    SourceGpuCommandState live{}, saved{};
    source_gpu_runtime_copy(nullptr, &live);
    source_gpu_runtime_copy_return(nullptr, &saved);
    // A GP0 command changes the live command state but not the saved return copy. The two agree
    // again only after source_gpu_runtime_rederive_returns.
    EXPECT_NE(std::memcmp(&live, &saved, sizeof live), 0);
    source_gpu_runtime_rederive_returns();
    source_gpu_runtime_copy_return(nullptr, &saved);
    EXPECT_EQ(std::memcmp(&live, &saved, sizeof live), 0);
    EXPECT_EQ(source_gpu_service_queue_empty(), 1);
}

} // namespace
} // namespace sgt
