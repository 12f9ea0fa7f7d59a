// The serial port's save-state section and replay snapshot: sizes and the byte layout worked out
// from the field table by hand, the older lengths, every refusal (which must leave the port as it
// was), the restore rules, and saves taken in the middle of pad and card transfers that, loaded
// into a fresh port, continue exactly as the uninterrupted run.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "card_support.h"
#include "core/interrupts.h"
#include "core/psx_le.h"
#include "core/state_check.h"
#include "input/memcard.h"
#include "sio_harness.h"

namespace {

using namespace sio_test;
using Bytes = std::vector<u8>;

// Offsets from the field table (item numbers in the comments).
constexpr u32 kAtStat = 2;              // 3
// Offsets count bytes from the start of the section, and most fields read through them are
// four-byte little-endian words, so a write at one of them covers the three bytes after it too.
constexpr u32 kAtSelectedSlot = 17;     // 10
constexpr u32 kAtResponseLen = 29;      // 12
// The two requests are 16 bits wide, one per port, which is why port 1 sits only two bytes after
// port 0.
constexpr u32 kAtRequest0 = 34;         // 16
constexpr u32 kAtRequest1 = 36;         // 17
constexpr u32 kAtCardSlot = 42;         // 19
constexpr u32 kAtCardIdx = 179;         // 25
// A four-byte index, so the byte at +3 is its most significant one. Setting that byte to 0x80
// makes the index far out of range.
constexpr u32 kAtParked1Idx = 465;      // 29, its data index
constexpr u32 kAtIrqPending = 521;      // 44
constexpr u32 kAtCountdown = 525;       // 45
constexpr u32 kAtByteSeq = 537;         // 51
// The sixteen rumble bytes run from here to 560: two maps of six, then the small motors and the
// large motors with one byte per port. A section that stops at 545 lacks all of them.
constexpr u32 kAtRumbleMap = 545;       // 53
constexpr u32 kAtSteering = 561;        // tail without models
// Each tail field holds one byte per port, port 0 first: steering 561-562, motor command 563-564,
// lock 565-566, kind 567-568. These offsets hold only without models, since model items are
// inserted before the tail.
constexpr u32 kAtMotorCmd = 563;
constexpr u32 kAtLock = 565;
constexpr u32 kAtKind = 567;

constexpr const char *kAck = "PSX_INPUT_ROUTE_PAD_ACK_MODEL";
constexpr const char *kCard = "PSX_INPUT_ROUTE_CARD_MODEL";
constexpr const char *kMode = "PSX_INPUT_ROUTE_MODE_MODEL";
constexpr const char *kAck1 = "octoshock-2.2.2-digital";
constexpr const char *kAck2 = "nymashock-1.29.0-dualshock";

struct Env {
    const char *name;
    const char *value;
};

class SioSnapshot : public SioHarness {
protected:
    // Sets the variables first and calls sio_init() after, so the port starts with the models
    // already chosen. Sections taken before this call may have another length than those taken
    // after it.
    static void models(std::initializer_list<Env> env)
    {
        for (const Env &e : env)
            setenv(e.name, e.value, 1);
        sio_init();
    }
    static Bytes section()
    {
        // The writer takes no length, so the buffer must be sized under the models that are active
        // now.
        Bytes out(sio_snapshot_bytes());
        sio_snapshot_write(out.data());
        return out;
    }
    static Bytes replay()
    {
        Bytes out(sio_replay_snapshot_bytes());
        sio_replay_snapshot_write(out.data());
        return out;
    }
    // Works at unaligned offsets, which most of this layout has. It checks no bounds, so the
    // vector must hold at least at + 4 bytes.
    static void put32(Bytes &b, u32 at, u32 v) { psx_le32_put(&b[at], v); }
};

// ---- Sizes ----

struct SizeCase {
    std::vector<Env> env;
    u32 section;
    u32 body;
    // The tail size reported by the source survey: 8 without models, 0 in the cases that set one,
    // whatever the real length of their tail is.
    u32 legacy_tail;
};

// One instance per model combination. Section minus body gives the tail, for example 595 - 589 = 6
// for pad model 2 and 595 - 587 = 8 for pad model 1.
class SioSnapshotSizes : public SioSnapshot, public ::testing::WithParamInterface<SizeCase> {};

// Body 561 + extras 20, + item 61 (4) for pad model 2 or the card, + item 62 (4) for any pad
// model, + item 63 (2) for pad model 1, + item 64 (4) for the mode model inside the extras; tail
// 6 with item 61 present, 8 otherwise.
TEST_P(SioSnapshotSizes, SectionBodyAndPartEndsFollowTheActiveModels)
{
    const SizeCase &c = GetParam();
    for (const Env &e : c.env)
        setenv(e.name, e.value, 1);
    sio_init();
    EXPECT_EQ(sio_snapshot_bytes(), c.section);
    EXPECT_EQ(sio_replay_snapshot_bytes(), c.body);
    EXPECT_EQ(section().size(), c.section);
    // The ends are running offsets, so the first four stay the same under every listed model;
    // items that depend on a model lie beyond 533 and move only the last end.
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<u32>(ends, ends + 5), (std::vector<u32>{10, 38, 475, 533, c.section}));
    // The survey gives lengths instead of offsets. The first three are differences of the ends
    // above: 38 - 10 = 28, 475 - 38 = 437 and 533 - 475 = 58.
    u32 survey[5];
    sio_source_survey_sizes(survey);
    EXPECT_EQ(std::vector<u32>(survey, survey + 5), (std::vector<u32>{28, 437, 58, c.legacy_tail, 296}));
}

// Longest case: 561 + 20 + 4 + 2 + 4 = 591 for the body, plus a tail of 8, gives 599. The mode
// model alone adds nothing, because its item needs the extras that a pad or card model brings.
INSTANTIATE_TEST_SUITE_P(
    Models, SioSnapshotSizes,
    ::testing::Values(SizeCase{{}, 569, 561, 8}, SizeCase{{{kAck, kAck2}}, 595, 589, 0},
                      SizeCase{{{kAck, "nymashock-2.8-gamepad"}}, 595, 589, 0},
                      SizeCase{{{kAck, kAck1}}, 595, 587, 0}, SizeCase{{{kCard, "nymashock-2.8"}}, 591, 585, 0},
                      SizeCase{{{kMode, "nymashock-1.29.0"}}, 569, 561, 0},
                      SizeCase{{{kAck, kAck1}, {kMode, "octoshock-2.4.2"}}, 599, 591, 0}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(SioSnapshot, FieldsSitAtTheirTabulatedOffsets)
{
    // The values are distinct and their bytes differ, so a swapped port, a wrong width or a wrong
    // byte order shows up in the comparison.
    sio::sio_stat = 0x1234;
    sio::selected_slot = 1;
    sio::pads[0].pad_type_req = sio::kNoRequest;
    sio::pads[1].pad_type_req = sio::kToggleRequest;
    sio::sio_irq_countdown = 0x0A0B0C0D;
    sio::pads[1].pad_rumble_large = 0x77;
    sio::pads[0].pad_jogcon_last_steering = -3;
    sio::pads[1].pad_jogcon_motor_command = 9;
    sio::pads[0].analog_mode_locked = 1;
    sio::pads[1].pad_analog_device = 2;
    const Bytes s = section();
    EXPECT_EQ(psx_le16_get(&s[kAtStat]), 0x1234u);
    EXPECT_EQ(psx_le32_get(&s[kAtSelectedSlot]), 1u);
    // The special requests fill both bytes when written, 0xFFFF for no request and 0xFFFE for a
    // toggle, although reading them back uses the low byte alone.
    EXPECT_EQ(psx_le16_get(&s[kAtRequest0]), 0xFFFFu);
    EXPECT_EQ(psx_le16_get(&s[kAtRequest1]), 0xFFFEu);
    EXPECT_EQ(psx_le32_get(&s[kAtCountdown]), 0x0A0B0C0Du);
    EXPECT_EQ(Bytes(s.begin() + kAtRumbleMap, s.begin() + kAtRumbleMap + 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(s[560], 0x77); // item 55, large motor of port 1
    // Steering -3 is stored as the two's complement byte 0xFD. The pairs after it are motor
    // commands 0 and 9, locks 1 and 0, and kinds 1 and 2.
    EXPECT_EQ(Bytes(s.begin() + kAtSteering, s.end()), (Bytes{0xFD, 0x00, 0x00, 0x09, 0x01, 0x00, 0x01, 0x02}));
    // Without models the replay snapshot is the section cut off before its tail, so steering,
    // motor commands, locks and kinds are not part of it.
    EXPECT_EQ(replay(), Bytes(s.begin(), s.begin() + 561));
}

// Pad model 1 together with the mode model gives the longest body, so the positions of items 62,
// 63 and 64 can be checked in one section. Item 61 is absent here, and item 62 therefore starts at
// 581, right after the 20 bytes of extras.
TEST_F(SioSnapshot, ModelItemsFollowTheBaseBody)
{
    models({{kAck, kAck1}, {kMode, "octoshock-2.4.2"}});
    sio::pace.sio_ack_pulse_remaining = 17;
    sio::pads[1].pad_buttons = 0xBFFF;
    sio::pads[0].pad_stick[3] = 0x12;
    sio::pad_dtr_session_mute[1] = 1;
    sio::pads[1].pad_power_on_first = 0;
    sio::pads[0].pad_mode_previous = 1;
    const Bytes s = section();
    ASSERT_EQ(s.size(), 599u);
    EXPECT_EQ(psx_le32_get(&s[561]), 17u);                  // 56
    EXPECT_EQ(psx_le16_get(&s[571]), 0xBFFFu);              // 59
    // The sticks take four bytes per port from 573, so index 3 of port 0 is 576.
    EXPECT_EQ(s[576], 0x12);                                // 60, RY of port 0
    EXPECT_EQ(Bytes(s.begin() + 581, s.begin() + 585), (Bytes{0, 0, 0, 1})); // 62, first of both then mute
    EXPECT_EQ(Bytes(s.begin() + 585, s.begin() + 587), (Bytes{1, 0}));       // 63
    EXPECT_EQ(Bytes(s.begin() + 587, s.begin() + 591), (Bytes{0, 0, 1, 0})); // 64
}

// ---- Lengths ----

TEST_F(SioSnapshot, WithoutModelsOlderLengthsAreAcceptedAndNoOthers)
{
    const Bytes s = section();
    // The accepted lengths end at field boundaries: 545 before the rumble bytes, 561 before the
    // tail, 565 after steering and motor commands, and 569 after locks and kinds.
    for (u32 n : {569u, 565u, 561u, 545u}) {
        EXPECT_TRUE(sio_snapshot_shape_ok(n)) << n;
        EXPECT_TRUE(sio_snapshot_validate(s.data(), n)) << n;
    }
    // 553 cuts the rumble bytes in half, 566 and 568 cut the tail inside a pair of ports or
    // fields, and 595 is a length that belongs to a section with a model.
    for (u32 n : {0u, 544u, 553u, 560u, 566u, 568u, 570u, 595u})
        EXPECT_FALSE(sio_snapshot_validate(s.data(), n)) << n;
    EXPECT_FALSE(sio_snapshot_validate(nullptr, 569));
}

TEST_F(SioSnapshot, WithAModelOnlyTheWholeLengthIsAccepted)
{
    // The mode model keeps the length at 569 but still gives up the older lengths, so the rule
    // depends on a model being active and not on the size.
    for (const Env &e : {Env{kAck, kAck2}, Env{kAck, kAck1}, Env{kCard, "nymashock-2.8"}, Env{kMode, "nymashock-1.29.0"}}) {
        SioHarness::reset_all();
        models({e});
        const Bytes s = section();
        const u32 full = (u32)s.size();
        EXPECT_TRUE(sio_snapshot_validate(s.data(), full)) << e.name;
        for (u32 n : {full - 4, full - 8, full - 24, full - 6, 569u, 561u, 545u}) {
            // Needed for the mode model, whose whole length is 569 and so appears in the list of
            // lengths to refuse.
            if (n != full) {
                EXPECT_FALSE(sio_snapshot_shape_ok(n)) << e.name << " " << n;
            }
        }
    }
}

TEST_F(SioSnapshot, ReplaySnapshotIsTheBodyAndTakesTheOlderBodyOnlyWithoutModels)
{
    Bytes r = replay();
    ASSERT_EQ(r.size(), 561u);
    EXPECT_TRUE(sio_replay_snapshot_shape_ok(561));
    EXPECT_TRUE(sio_replay_snapshot_shape_ok(545));
    EXPECT_FALSE(sio_replay_snapshot_shape_ok(569));
    // The vector still holds 561 bytes; the length argument alone makes this the older body,
    // without its rumble bytes.
    EXPECT_TRUE(sio_replay_snapshot_read(r.data(), 545));
    put32(r, kAtSelectedSlot, 2);
    EXPECT_FALSE(sio_replay_snapshot_validate(r.data(), 561)); // the same body checks
    // With the card model the body is 561 + 20 + 4 = 585. Neither the plain section length nor an
    // older body fits any more.
    models({{kCard, "nymashock-2.8"}});
    EXPECT_TRUE(sio_replay_snapshot_shape_ok(585));
    EXPECT_FALSE(sio_replay_snapshot_shape_ok(569));
}

// ---- Refusals ----

struct Refusal {
    // Doubles as the test's name in googletest, so it must be unique and hold only letters, digits
    // and underscores.
    const char *what;
    std::vector<Env> env;
    // Offset of the single byte to replace. It must be worked out for the models in env, as their
    // items shift the tail: kinds start at 567 without models, but at 589 + 4 = 593 with pad model
    // 2.
    u32 at;
    u8 value;
};

class SioSnapshotRefusals : public SioSnapshot, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SioSnapshotRefusals, RefusedWithNothingChanged)
{
    const Refusal &c = GetParam();
    for (const Env &e : c.env)
        setenv(e.name, e.value, 1);
    sio_init();
    sio_connect_pad(0);
    Bytes good = section();
    // The unchanged section has to pass first; otherwise the refusals below would say nothing
    // about the altered byte.
    ASSERT_TRUE(sio_snapshot_validate(good.data(), (u32)good.size()));
    Bytes bad = good;
    bad[c.at] = c.value;
    // The live port is moved away from the saved state, so a read that restored some fields before
    // refusing would change the section compared below.
    sio::sio_stat = 0x0055;
    sio::pads[0].pad_analog_device = 2;
    const Bytes before = section();
    EXPECT_FALSE(sio_snapshot_validate(bad.data(), (u32)bad.size()));
    EXPECT_FALSE(sio_snapshot_read(bad.data(), (u32)bad.size()));
    EXPECT_EQ(section(), before);
    bad[c.at] = good[c.at];
    EXPECT_TRUE(sio_snapshot_read(bad.data(), (u32)bad.size())); // the one byte was the reason
}

// Cases that name port 1 use the second byte of a pair, such as kAtKind + 1, so a check that looks
// at port 0 alone would miss them. With pad model 2, item 61 covers 581-584 and item 62 covers
// 585-588; the cases alter the last byte of each.
INSTANTIATE_TEST_SUITE_P(
    Bytes, SioSnapshotRefusals,
    ::testing::Values(Refusal{"kind3", {}, kAtKind + 1, 3}, Refusal{"kind3_first_pad", {}, kAtKind, 3},
                      Refusal{"kind0", {}, kAtKind, 0},
                      Refusal{"kind3_model", {{kAck, kAck2}}, 589 + 5, 3},
                      Refusal{"motor16", {}, kAtMotorCmd, 16}, Refusal{"motor16_model", {{kCard, "nymashock-2.8"}}, 585 + 3, 16},
                      Refusal{"lock2", {}, kAtLock + 1, 2}, Refusal{"pulse33", {{kAck, kAck2}}, 561, 33},
                      Refusal{"is_pulse2", {{kAck, kAck2}}, 565, 2}, Refusal{"item61", {{kAck, kAck2}}, 584, 2},
                      Refusal{"item62", {{kAck, kAck2}}, 588, 2}, Refusal{"item63", {{kAck, kAck1}}, 585, 2},
                      Refusal{"item64", {{kAck, kAck1}, {kMode, "octoshock-2.4.2"}}, 590, 2},
                      Refusal{"selected_slot2", {}, kAtSelectedSlot, 2}, Refusal{"card_slot2", {}, kAtCardSlot, 2},
                      Refusal{"card_index", {}, kAtCardIdx, 129}, Refusal{"parked_index", {}, kAtParked1Idx + 3, 0x80}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.what); });

TEST_F(SioSnapshot, AFourByteTailIsCheckedAndRestored)
{
    Bytes s = section();
    s[kAtSteering] = 0xF0;
    s[kAtMotorCmd + 1] = 16;
    // Passing 565 hides the lock and kind bytes, which are still in the vector. Motor command 16
    // is refused in this shorter tail just as in the full one, and 15 is the highest value shown
    // to pass.
    EXPECT_FALSE(sio_snapshot_validate(s.data(), 565));
    s[kAtMotorCmd + 1] = 15;
    // The lock is set so that the zero expected after the read must come from the restore: a
    // four-byte tail carries no locks and they fall back to 0.
    sio::pads[0].analog_mode_locked = 1;
    ASSERT_TRUE(sio_snapshot_read(s.data(), 565));
    EXPECT_EQ(sio::pads[0].pad_jogcon_last_steering, -16);
    EXPECT_EQ(sio::pads[1].pad_jogcon_motor_command, 15);
    EXPECT_EQ(sio::pads[0].analog_mode_locked, 0);
}

TEST_F(SioSnapshot, CardIndicesAreCheckedAgainstTheCardState)
{
    Bytes s = section();
    // The limit depends on the card state stored at 38, not on the index alone. In state 10 index
    // 127 is the last byte of a 128-byte sector; in state 14 the access goes to index - 1, so
    // index 0 would fall before the buffer.
    put32(s, 38, 10); // live card reading data: index 128 would read past the sector
    put32(s, kAtCardIdx, 128);
    EXPECT_FALSE(sio_snapshot_validate(s.data(), 569));
    put32(s, kAtCardIdx, 127);
    EXPECT_TRUE(sio_snapshot_validate(s.data(), 569));
    put32(s, 38, 14); // writing data reads the byte before the index
    put32(s, kAtCardIdx, 0);
    EXPECT_FALSE(sio_snapshot_validate(s.data(), 569));
}

// ---- Restore rules ----

TEST_F(SioSnapshot, OlderSectionsRestoreTheirDefaults)
{
    // Values other than the defaults go in first, so the later checks can tell a field that was
    // reset from one that was left alone.
    sio::pads[0].analog_mode_locked = sio::pads[1].analog_mode_locked = 1;
    sio::pads[0].pad_analog_device = sio::pads[1].pad_analog_device = 2;
    sio::pads[0].pad_rumble_map[0] = 5;
    sio::pads[1].pad_rumble_small = 9;
    const Bytes s = section();
    ASSERT_TRUE(sio_snapshot_read(s.data(), 569));
    EXPECT_EQ(sio::pads[0].analog_mode_locked, 1);
    EXPECT_EQ(sio::pads[1].pad_analog_device, 2);

    ASSERT_TRUE(sio_snapshot_read(s.data(), 561));
    for (const sio::PadPort &pad : sio::pads) {
        EXPECT_EQ(pad.analog_mode_locked, 0);
        EXPECT_EQ(pad.pad_analog_device, sio::kModeDualShock);
    }
    // The rumble map lies in bytes 545-560 of the body, so a 561-byte section still restores it
    // while locks and kinds take their defaults.
    EXPECT_EQ(sio::pads[0].pad_rumble_map[0], 5);

    ASSERT_TRUE(sio_snapshot_read(s.data(), 545));
    for (const sio::PadPort &pad : sio::pads) {
        // The default for a section without rumble bytes is 00 01 and then FF, which differs from
        // the all-FF map the port starts with.
        EXPECT_EQ(Bytes(pad.pad_rumble_map, pad.pad_rumble_map + 6), (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(pad.pad_rumble_small, 0);
        EXPECT_EQ(pad.pad_rumble_large, 0);
    }
}

TEST_F(SioSnapshot, ModelTailRestoresKindsAndKeepsLocksFromTheBody)
{
    // With this model the locks travel in item 61 of the body and the tail shrinks to six bytes:
    // steering, motor commands, kinds. Reading it by the eight-byte layout would take kinds for
    // locks.
    models({{kAck, kAck2}});
    sio::pads[1].analog_mode_locked = 1;
    sio::pads[1].pad_analog_device = 2;
    sio::pads[0].pad_jogcon_motor_command = 7;
    const Bytes s = section();
    SioHarness::reset_all();
    models({{kAck, kAck2}});
    ASSERT_TRUE(sio_snapshot_read(s.data(), (u32)s.size()));
    EXPECT_EQ(sio::pads[1].analog_mode_locked, 1);
    EXPECT_EQ(sio::pads[1].pad_analog_device, 2);
    EXPECT_EQ(sio::pads[0].pad_jogcon_motor_command, 7);
}

TEST_F(SioSnapshot, PendingRequestsAreReadBackByTheirLowByte)
{
    Bytes s = section();
    psx_le16_put(&s[kAtRequest0], 0x0003);
    // The high byte is ignored: 0xFF01 reads as request 1, and 0x00FE below becomes the toggle
    // request even though the writer stores that as 0xFFFE.
    psx_le16_put(&s[kAtRequest1], 0xFF01);
    ASSERT_TRUE(sio_snapshot_read(s.data(), 569));
    EXPECT_EQ(sio::pads[0].pad_type_req, 3);
    EXPECT_EQ(sio::pads[1].pad_type_req, 1);
    psx_le16_put(&s[kAtRequest0], 0x00FE);
    ASSERT_TRUE(sio_snapshot_read(s.data(), 569));
    EXPECT_EQ(sio::pads[0].pad_type_req, sio::kToggleRequest);
}

// The pad protocol follows the restored selection and the sequences go on from the section's; a
// response longer than the pad's response buffer, which no exchange can build, is refused by name
// with the port unchanged.
TEST_F(SioSnapshot, RestoreFixesUpTheProtocolAndSequences)
{
    sio::pads[0].pad_jogcon_motor_strength = 5;
    Bytes s = section();
    // Only the selected slot is altered. The active pad in the protocol state must be derived from
    // it during the read, or the response would go on with the wrong port.
    put32(s, kAtSelectedSlot, 1);
    put32(s, kAtByteSeq, 4242);
    s[kAtResponseLen] = 8;
    put32(s, 13, 2); // pad_state: in the response
    SioHarness::reset_all();
    ASSERT_TRUE(sio_snapshot_read(s.data(), 569));
    EXPECT_EQ(sio::pad_proto.pad_active_logical, 1);
    EXPECT_EQ(sio::pad_proto.pad_state, 2);
    EXPECT_EQ(sio::pad_proto.pad_response_len, 8);
    EXPECT_EQ(sio_get_seq(), 4242u);
    // Motor strength was 5 when the section was taken, yet it is 0 after the load: it is not
    // carried over.
    EXPECT_EQ(sio::pads[0].pad_jogcon_motor_strength, 0);
    EXPECT_EQ(sio::pending_irq.sio_irq_pending_byte_seq, 4242u);
    const Bytes before = section();
    // Eight is the longest response accepted. The refusal text names the value and the range, and
    // must stay as it is here because it is compared word for word.
    s[kAtResponseLen] = 9;
    EXPECT_FALSE(sio_snapshot_read(s.data(), 569));
    EXPECT_STREQ(psx_state_refusal(), "serial port pad response length 9 is outside 0..8");
    EXPECT_EQ(section(), before);
}

TEST_F(SioSnapshot, RestoredLegacyInterruptFiresAfterFiveAccesses)
{
    Bytes s = section();
    put32(s, kAtIrqPending, 1);
    put32(s, kAtCountdown, 5);
    ASSERT_TRUE(sio_snapshot_read(s.data(), 569));
    // Reads, writes and ticks of zero cycles each count as one access, so the countdown goes 5, 4,
    // 3, 2, 1, 0 and the interrupt comes with the fifth, without emulated time passing.
    const std::vector<std::function<void()>> accesses = {
        [] { sio_read(sio_test::kMode); }, [] { sio_tick(0); }, [] { sio_write(kBaud, 0x88); },
        [] { sio_tick(0); }, [] { sio_read(kCtrl); }};
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        EXPECT_FALSE(irq7()) << "before access " << i + 1;
        accesses[i]();
    }
    EXPECT_TRUE(irq7());
    EXPECT_TRUE(sio_peek_stat() & sio::kStatIrq);
}

// ---- Round trips in the middle of work ----

enum class Op { Ctrl, Send, Advance, ReadStat, ReadRx };
struct Step {
    Op op;
    u32 value;
};
using Script = std::vector<Step>;

// One observation in a run. Step numbers are positions in the whole script, so a log continued
// after a load can be compared directly with an uninterrupted one.
struct Event {
    std::size_t step;
    u32 what; // 0 STAT read, 1 RX read, 2 interrupt in the n-th 8-cycle slice
    u32 value;
    bool operator==(const Event &) const = default;
};

// Found by googletest through the namespace of Event, so a failed comparison prints readable
// events instead of raw bytes.
void PrintTo(const Event &e, std::ostream *os) { *os << "{" << e.step << "," << e.what << "," << std::hex << e.value << "}"; }

constexpr u32 kSlice = 8;

// Runs steps [from, to) and appends to the log. Starting at a later step leaves the port as it is,
// which lets a restored port pick up the script where the saved run stopped.
void run(const Script &script, std::size_t from, std::size_t to, std::vector<Event> &log)
{
    for (std::size_t i = from; i < to; ++i) {
        const Step &s = script[i];
        switch (s.op) {
        case Op::Ctrl: sio_write(kCtrl, s.value); break;
        case Op::Send: sio_write(kData, s.value); break;
        case Op::ReadStat: log.push_back({i, 0, sio_read(kStat)}); break;
        case Op::ReadRx: log.push_back({i, 1, sio_read(kData)}); break;
        case Op::Advance:
            // Time moves in slices of 8 cycles so the log records when an interrupt came, not just
            // that it came: 200 cycles give 25 slices. The division drops a remainder, so step
            // values should be multiples of 8.
            for (u32 slice = 0; slice < s.value / kSlice; ++slice) {
                sio_advance(kSlice);
                if (i_stat & kIrqLine7) {
                    log.push_back({i, 2, slice});
                    sio_write(kCtrl, sio_peek_ctrl() | sio::kCtrlAckIrq);
                    interrupts_write_istat(~(u32)kIrqLine7, 0xFFFFFFFFu);
                }
            }
            break;
        }
    }
}

// One byte at a time, with the ACK window walked in slices and the answer read back.
void paced_bytes(Script &s, const Bytes &bytes)
{
    for (u8 b : bytes) {
        s.push_back({Op::Send, b});
        // Eight waits of 200 cycles, 1600 in total. Each byte therefore takes 1 + 8 + 2 = 11
        // steps, and the cut positions in the tests below are counted from that.
        for (int k = 0; k < 8; ++k)
            s.push_back({Op::Advance, 200});
        s.push_back({Op::ReadStat, 0});
        s.push_back({Op::ReadRx, 0});
    }
}

Script pad_poll_script()
{
    Script s = {{Op::Ctrl, kSelectPort1}};
    paced_bytes(s, {0x01, 0x42, 0x00, 0x00, 0x00});
    s.push_back({Op::Ctrl, 0});
    // Dropping the selection and selecting again ends one exchange and starts the next, so the
    // 0x43 command is seen as a new command.
    s.push_back({Op::Ctrl, kSelectPort1});
    paced_bytes(s, {0x01, 0x43, 0x00, 0x01, 0x00}); // into configuration
    s.push_back({Op::Ctrl, 0});
    return s;
}

Script card_write_script()
{
    Script s = {{Op::Ctrl, kSelectPort1}};
    paced_bytes(s, card_test::write_command(7, card_test::pattern(3), card_test::checksum(7, card_test::pattern(3))));
    s.push_back({Op::Ctrl, 0});
    return s;
}

// A byte whose ACK is pending, the next one in the shifter and a third in the buffer.
Script overlap_script()
{
    // The first wait is 137 slices, chosen so that the two sends after it find the first byte's
    // ACK still outstanding. Changing it can break the three assertions in the test that uses this
    // script.
    Script s = {{Op::Ctrl, kSelectPort1}, {Op::Send, 0x01}, {Op::Advance, 1096}, {Op::Send, 0x42},
                {Op::Send, 0x00}};
    for (int k = 0; k < 20; ++k)
        s.push_back({Op::Advance, 200});
    s.push_back({Op::ReadStat, 0});
    s.push_back({Op::ReadRx, 0});
    paced_bytes(s, {0x00, 0x00});
    s.push_back({Op::Ctrl, 0});
    return s;
}

struct RoundTrip {
    const char *name;
    std::vector<Env> env;
};

class SioSnapshotRoundTrip : public SioSnapshot, public ::testing::WithParamInterface<RoundTrip> {
protected:
    // Builds the same starting point each time. The variables are set again before sio_init(), and
    // the trace and interrupt counters go back to zero because they would otherwise differ between
    // runs that behave alike.
    void fresh_port()
    {
        SioHarness::reset_all();
        for (const Env &e : GetParam().env)
            setenv(e.name, e.value, 1);
        sio_init();
        memcard_init(dir_.path().c_str());
        sio_connect_pad(0);
        // Buttons are active low, so 0xBFFF has bit 14 pressed and the poll answers differ from
        // those of an idle pad.
        sio_set_pad_state_slot(0, 0xBFFF);
        sio::set_trace_seq(0);
        sio::set_irq_seq(0);
    }

    // A load restarts the byte-trace count at the pending byte's sequence (item 51), so the
    // sequences of bytes traced after the load differ by the bytes that went without an ACK.
    static Bytes without_byte_sequence(Bytes s)
    {
        put32(s, kAtByteSeq, 0);
        return s;
    }

    // The run from `cut` on, once uninterrupted and once through a save and a load into a fresh
    // port; both logs and the final sections must match.
    void expect_same_continuation(const Script &script, std::size_t cut)
    {
        fresh_port();
        std::vector<Event> whole;
        run(script, 0, script.size(), whole);
        const Bytes end_whole = section();

        fresh_port();
        std::vector<Event> before;
        run(script, 0, cut, before);
        const Bytes saved = section();
        // A new port is built between save and load, so state missing from the section cannot
        // survive from the first half of the run.
        fresh_port();
        ASSERT_TRUE(sio_snapshot_read(saved.data(), (u32)saved.size()));
        // Starting from the events before the cut gives one full log, which must equal the
        // uninterrupted one in steps, values and interrupt slices.
        std::vector<Event> after = before;
        run(script, cut, script.size(), after);
        EXPECT_EQ(after, whole);
        EXPECT_EQ(without_byte_sequence(section()), without_byte_sequence(end_whole)) << "cut at step " << cut;
        // Guards against a cut so late that nothing observable follows, where the comparison would
        // pass without testing the load.
        EXPECT_GT(whole.size(), before.size()) << "the cut leaves work to do";
    }

    card_test::ScratchDir dir_;
};

TEST_P(SioSnapshotRoundTrip, SavedDuringAPadPoll)
{
    const Script script = pad_poll_script();
    // Step 0 selects the port and byte n is sent at step 1 + 11n, so cuts 14 and 25 fall 200
    // cycles after the second and third bytes are sent. The second command starts at step 58, and
    // cut 60 falls 200 cycles into its first byte.
    for (std::size_t cut : {std::size_t{14}, std::size_t{25}, std::size_t{60}})
        expect_same_continuation(script, cut);
}

TEST_P(SioSnapshotRoundTrip, SavedDuringACardWrite)
{
    const Script script = card_write_script();
    // Cut 3 is 200 cycles after byte 0 was sent and 445 is 600 cycles after byte 40. Cut 1498
    // comes directly after byte 136 was sent, before any time has passed.
    for (std::size_t cut : {std::size_t{3}, std::size_t{40 * 11 + 5}, std::size_t{136 * 11 + 2}})
        expect_same_continuation(script, cut);
}

TEST_P(SioSnapshotRoundTrip, SavedWithShifterBufferAndAckAllBusy)
{
    const Script script = overlap_script();
    fresh_port();
    std::vector<Event> ignored;
    // The first five steps end with the third send. The assertions prove that the shifter, the
    // buffer and the pending ACK are really busy at once before the same cut is used for the round
    // trip.
    run(script, 0, 5, ignored);
    ASSERT_TRUE(sio::pace.sio_shift_active);
    ASSERT_TRUE(sio::pace.sio_tx_buffered);
    ASSERT_TRUE(sio::pace.sio_pending_ack);
    expect_same_continuation(script, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SioSnapshotRoundTrip,
    ::testing::Values(RoundTrip{"none", {}}, RoundTrip{"pad_ack_1", {{kAck, kAck1}}},
                      RoundTrip{"pad_ack_2", {{kAck, kAck2}}}, RoundTrip{"pad_ack_2_gamepad", {{kAck, "nymashock-2.8-gamepad"}}},
                      RoundTrip{"card", {{kCard, "nymashock-2.8"}}}, RoundTrip{"mode", {{kMode, "nymashock-1.29.0"}}}),
    [](const ::testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

} // namespace
