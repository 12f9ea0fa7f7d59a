// The conversions between the session's values and the launcher's settings block, the seat count of
// a netplay launch, the launcher's title, and the rules of the netplay match start: golden values
// worked out by hand from the rules.
#include <string>

#include <gtest/gtest.h>

#include "disc/disc_identity.h"
#include "host/launcher_handoff.h"
#include "host/netplay_start.h"
#include "launcher/player_setting_values.h"

namespace {

// The cases fit a division by 320 that cuts the fraction and is then held to 1..4: 1000 / 320
// gives 3, 959 / 320 gives 2, 200 gives 0 and is raised to 1, 1920 gives 6 and is lowered to 4.
TEST(LauncherConversions, WindowWidthGivesScaleOneToFour)
{
    const struct {
        int width;
        int scale;
    } cases[] = {{1000, 3}, {200, 1}, {1920, 4}, {1280, 4}, {959, 2}, {320, 1}, {0, 1}};
    for (const auto &c : cases) EXPECT_EQ(launcher_window_scale(c.width), c.scale) << c.width;
}

// The two directions round differently, so a value need not survive the round trip: 3277 becomes
// 10 percent, and 10 percent comes back as 3276.
TEST(LauncherConversions, DeadZoneInPercentBothWays)
{
    // To percent the result is rounded to the nearest: 163 is 0.497 percent and gives 0, 164 is
    // 0.5005 percent and gives 1.
    const struct {
        int deadzone;
        int percent;
    } to_percent[] = {{3277, 10}, {0, 0}, {32767, 100}, {163, 0}, {164, 1}};
    for (const auto &c : to_percent) EXPECT_EQ(launcher_deadzone_percent(c.deadzone), c.percent) << c.deadzone;
    // Back from percent the fraction is cut: 10 percent of 32767 is 3276.7 and gives 3276, 1
    // percent is 327.67 and gives 327.
    const struct {
        int percent;
        int deadzone;
    } back[] = {{10, 3276}, {0, 0}, {100, 32767}, {1, 327}};
    for (const auto &c : back) EXPECT_EQ(launcher_deadzone_from_percent(c.percent), c.deadzone) << c.percent;
}

TEST(LauncherConversions, AspectCodesBothWays)
{
    // The ratio decides, not the literal pair: 32:18 counts as 16:9 and 42:18 as 21:9. 64:27 is
    // about 2.37 against 2.33 for 21:9, so it is no match and falls to code 0 like 4:3.
    const struct {
        int num, den, code;
    } cases[] = {{21, 9, 2}, {16, 9, 1}, {32, 18, 1}, {4, 3, 0}, {64, 27, 0}, {42, 18, 2}};
    for (const auto &c : cases) EXPECT_EQ(launcher_aspect_code(c.num, c.den), c.code) << c.num << ":" << c.den;

    // Starts as 4:3, so the checks below see a change only if the call wrote both numbers. The
    // pair is packed into one number for comparing: 21 * 100 + 9 is 2109.
    int num = 4, den = 3;
    EXPECT_TRUE(launcher_aspect_from_code(2, num, den));
    EXPECT_EQ(num * 100 + den, 2109);
    EXPECT_TRUE(launcher_aspect_from_code(1, num, den));
    EXPECT_EQ(num * 100 + den, 1609);
    EXPECT_FALSE(launcher_aspect_from_code(0, num, den)) << "any other code resets the aspect";
    EXPECT_FALSE(launcher_aspect_from_code(3, num, den));
}

TEST(LauncherConversions, VsyncCodesBothWays)
{
    // Code 0 stands for a vsync value without a code of its own, which is why vsync 0 has to be
    // code 2 and not 0.
    const struct {
        int vsync, code;
    } cases[] = {{1, 1}, {0, 2}, {-1, 3}, {2, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(launcher_vsync_code(c.vsync), c.code) << c.vsync;
        // 99 is none of the expected values, so a conversion that returned true without writing
        // its output would be caught.
        int vsync = 99;
        EXPECT_TRUE(launcher_vsync_from_code(c.code, vsync));
        EXPECT_EQ(vsync, c.vsync) << c.code;
    }
    EXPECT_EQ(launcher_vsync_code(5), 0);
    int vsync = -1;
    EXPECT_FALSE(launcher_vsync_from_code(0, vsync));
    EXPECT_FALSE(launcher_vsync_from_code(5, vsync));
    EXPECT_EQ(vsync, -1) << "other codes leave vsync as it is";
}

// A tenth is the block's whole-number unit: 1.26 is 12.6 tenths and becomes 13. On the way back 0
// and 90 tenths would be 0.0 and 9.0, outside the preference's range, and end at its two limits.
TEST(LauncherConversions, FastForwardInTenthsBothWays)
{
    EXPECT_EQ(launcher_fast_forward_tenths(2.5), 25);
    EXPECT_EQ(launcher_fast_forward_tenths(4.0), 40);
    EXPECT_EQ(launcher_fast_forward_tenths(1.26), 13) << "rounded to the nearest tenth";
    EXPECT_DOUBLE_EQ(launcher_fast_forward_from_tenths(25), 2.5);
    EXPECT_DOUBLE_EQ(launcher_fast_forward_from_tenths(40), 4.0);
    EXPECT_DOUBLE_EQ(launcher_fast_forward_from_tenths(0), 1.0) << "through the preference's clamp to 1..5";
    EXPECT_DOUBLE_EQ(launcher_fast_forward_from_tenths(90), 5.0);
}

// An empty path gets the folder plus a file name with the card's number; a path that is set is
// returned as it is, whatever the folder.
TEST(LauncherConversions, UnsetCardPathIsInTheMemoryCardFolder)
{
    EXPECT_EQ(launcher_card_path({}, "/saves", 1), std::filesystem::path("/saves/card1.mcd"));
    EXPECT_EQ(launcher_card_path({}, "/saves", 2), std::filesystem::path("/saves/card2.mcd"));
    EXPECT_EQ(launcher_card_path("/elsewhere/mine.mcd", "/saves", 1), std::filesystem::path("/elsewhere/mine.mcd"));
}

TEST(LauncherConversions, DeviceWordsAndInputSources)
{
    using QuillfernV4::launcher_device_from_source;
    using QuillfernV4::launcher_source_from_device;
    // Words are compared without regard to case or surrounding blanks, and a word that is none of
    // the known ones counts as a pad's name, source 2. With its flag off, a mouse or guncon is
    // reported as 0, the same as none or a blank word.
    const struct {
        const char *device;
        bool mouse, guncon;
        int source;
    } to_source[] = {{"none", true, true, 0},  {" Keyboard ", true, true, 1}, {"Xbox Pad", true, true, 2},
                     {"MOUSE", true, true, 3}, {"mouse", false, true, 0},      {"guncon", true, true, 4},
                     {"guncon", true, false, 0}, {"  ", true, true, 0}};
    for (const auto &c : to_source)
        EXPECT_EQ(launcher_source_from_device(c.device, c.mouse, c.guncon), c.source) << c.device;
    // The current device is needed because source 2 does not say which pad: a pad's name is kept,
    // trimmed, while a keyboard turns into plain "gamepad". A mouse or guncon whose flag is off
    // also stays, whatever source comes back, since the launcher could report it only as 0.
    // Otherwise an unknown source, or a mouse that is not allowed, gives "none".
    const struct {
        int kind;
        const char *current;
        bool mouse, guncon;
        const char *device;
    } to_device[] = {
        {0, "Xbox Pad", true, true, "none"},     {1, "Xbox Pad", true, true, "keyboard"},
        {2, "Xbox Pad", true, true, "Xbox Pad"}, {2, "  Xbox Pad ", true, true, "Xbox Pad"},
        {2, "keyboard", true, true, "gamepad"},  {3, "keyboard", true, true, "mouse"},
        {4, "keyboard", true, true, "guncon"},   {0, " Mouse", false, true, "mouse"},
        {3, "mouse", false, true, "mouse"},      {4, "mouse", false, false, "mouse"},
        {0, "guncon", true, false, "guncon"},    {0, "mouse", true, true, "none"},
        {3, "keyboard", false, true, "none"},    {-1, "guncon", false, true, "none"},
    };
    for (const auto &c : to_device)
        EXPECT_EQ(launcher_device_from_source(c.kind, c.current, c.mouse, c.guncon), c.device)
            << c.kind << " '" << c.current << "' " << c.mouse << c.guncon;
}

TEST(LauncherNetplay, SeatCount)
{
    // The limit is applied last: 2 seats, or 3 when the host spectates. A launch count of 4
    // therefore ends at 2 without a spectating host, and the fallback count is used when the
    // launch has none.
    const struct {
        int launch, fallback, players, slot;
        bool spectates;
        int seats;
    } cases[] = {
        {0, 0, 1, 0, false, 2}, // neither count: max(2, players)
        {0, 0, 1, 2, false, 2}, // slot 2 raises it to 3, the limit brings it back to 2
        {0, 0, 1, 2, true, 3},  // the host spectates: 3 allowed
        {4, 0, 1, 0, false, 2}, {3, 0, 1, 0, true, 3}, {0, 3, 1, 0, true, 3},
        {1, 1, 4, 0, true, 3},  // counts of 1 do not count: 4 players, limited to 3
    };
    for (const auto &c : cases)
        EXPECT_EQ(launcher_netplay_seat_count(c.launch, c.fallback, c.players, c.slot, c.spectates), c.seats)
            << c.launch << "/" << c.fallback << "/" << c.players << "/" << c.slot << "/" << c.spectates;
}

TEST(LauncherNetplay, LaunchTakesOverTheConfiguration)
{
    PsxNetplayConfig config;
    psx_netplay_config_defaults(&config);
    TalvikLauncherCNetplayLaunch launch{};
    launch.launch = 1;
    launch.slot = 1;
    launch.input_player = 1;
    launch.session_id = 77;
    launch.delay = 3;
    launch.prediction = 6;
    // The flags get values other than 0 and 1 on purpose: the configuration must hold exactly 1
    // for each of them, while handoff_value is a number and must arrive unchanged as 12.
    launch.host_spectates = 5;
    launch.force_turn = 9;
    launch.rollback = 2;
    launch.seat_mask = 0x6;
    launch.handoff_flag = 4;
    launch.handoff_value = 12;
    launch.handoff_flag2 = 8;
    launch.lobby = 1;
    // Longer than the address field, to show that the text is cut and still terminated: 63
    // characters arrive in the configuration.
    std::string long_address(100, 'a');
    std::snprintf(launch.bind, sizeof launch.bind, "%s", long_address.c_str());
    std::snprintf(launch.peer, sizeof launch.peer, "10.0.0.2:7000");
    // No valid count, so the check at the end proves that the call wrote it.
    int match_players = -1;
    launcher_take_netplay_launch(launch, 1, 1, config, match_players);
    EXPECT_EQ(config.enabled, 1);
    EXPECT_EQ(config.slot, 1);
    EXPECT_EQ(config.session_id, 77u);
    EXPECT_EQ(config.host_spectates, 1);
    EXPECT_EQ(config.force_turn, 1);
    EXPECT_EQ(config.mode, 1);
    EXPECT_EQ(config.handoff_flag, 1);
    EXPECT_EQ(config.handoff_value, 12);
    EXPECT_EQ(config.handoff_flag2, 1);
    EXPECT_EQ(config.lobby_join, 1);
    EXPECT_EQ(config.lobby_join_flag, 1);
    EXPECT_EQ(std::string(config.bind).size(), 63u);
    EXPECT_STREQ(config.peer, "10.0.0.2:7000");
    for (int entry : config.seat_map) EXPECT_EQ(entry, -1) << "no seat map in the launch";
    // Slot 1 needs two seats and no count above 1 is given, so the result is 2 although a
    // spectating host would allow 3.
    EXPECT_EQ(config.slots, 2);
    EXPECT_EQ(match_players, 2) << "the launch's own count is 0: the seat count";
}

// An empty game title is replaced by "PSX"; the suffix is the same in both cases.
TEST(LauncherTitle, GameTitleOrPsx)
{
    EXPECT_EQ(launcher_window_title(""), "PSX - Launcher");
    EXPECT_EQ(launcher_window_title("Cobalt Rails"), "Cobalt Rails - Launcher");
}

TEST(NetplayStartRules, InputPlayerFromTheSlotsWithDevices)
{
    // A given player of 0 or 1 is kept even when the devices suggest the other one, as in the last
    // row. Any other value, here 5 and -1, is replaced: player 1 if only the second slot has a
    // device, else player 0.
    const struct {
        int given;
        bool slot1, slot2;
        int player;
    } cases[] = {{5, false, true, 1}, {5, true, true, 0}, {5, false, false, 0}, {-1, false, true, 1},
                 {1, true, false, 1}, {0, false, true, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(netplay_input_player(c.given, c.slot1, c.slot2), c.player) << c.given << c.slot1 << c.slot2;
}

TEST(NetplayStartRules, SeatsAndControllerClass)
{
    // All four pairs come to 2; an argument of 3 does not raise the total.
    EXPECT_EQ(netplay_seat_total(1, 1), 2);
    EXPECT_EQ(netplay_seat_total(0, 2), 2);
    EXPECT_EQ(netplay_seat_total(3, 1), 2);
    EXPECT_EQ(netplay_seat_total(2, 1), 2);
    // For a mouse or a guncon the device decides the class, even in mode 1. Keyboard and pad
    // depend on the mode: 2 in mode 3, 0 in mode 1. No device gives 0 even in mode 3.
    const struct {
        const char *device;
        int mode, cls;
    } cases[] = {{"mouse", 1, 1}, {"guncon", 1, 3}, {"keyboard", 3, 2}, {"Xbox Pad", 3, 2},
                 {"keyboard", 1, 0}, {"none", 3, 0}};
    for (const auto &c : cases) EXPECT_EQ(netplay_controller_class(c.device, c.mode), c.cls) << c.device << c.mode;
}

TEST(NetplayStartRules, CycleScaleTagDependsOnTheBatchProfile)
{
    // The tag is the batch kind combined by OR with the scale, so peers with the same scale but
    // different batch profiles get different tags. Scales 0 and 1 give the tag 0 under either
    // profile shown.
    EXPECT_EQ(netplay_cycle_scale_tag(3, true), QuillfernV4::kNetplayCycleScaleKindBatchOn | 3u);
    EXPECT_EQ(netplay_cycle_scale_tag(3, false), QuillfernV4::kNetplayCycleScaleKindBatchOff | 3u);
    EXPECT_NE(netplay_cycle_scale_tag(3, true), netplay_cycle_scale_tag(3, false));
    EXPECT_EQ(netplay_cycle_scale_tag(1, true), 0u);
    EXPECT_EQ(netplay_cycle_scale_tag(0, false), 0u);
    // The OR relies on these bits being clear: a kind with low bits set would mix with the scale,
    // and two scales could end in the same tag.
    EXPECT_EQ(QuillfernV4::kNetplayCycleScaleKindBatchOn & 0xFFFFu, 0u) << "the low 16 bits carry the scale";
    EXPECT_EQ(QuillfernV4::kNetplayCycleScaleKindBatchOff & 0xFFFFu, 0u);
}

TEST(NetplayStartRules, TagChangesOnlyTheLastEightDigits)
{
    const std::string plan = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // "89abcdef" XOR "5c1b0003" and XOR "5c0a0003", digit by digit.
    EXPECT_EQ(netplay_tag_fingerprint(plan, 0x5C1B0003u), plan.substr(0, 56) + "d5b0cdec");
    // Differs from the tag above in two digits of the tail: a XOR 0 is a and b XOR a is 1, where
    // the other tag gave b and 0.
    EXPECT_EQ(netplay_tag_fingerprint(plan, 0x5C0A0003u), plan.substr(0, 56) + "d5a1cdec");
    // Only the tail is turned to upper case, since that is the part read as a number; it is
    // written back in lower case.
    std::string upper = plan;
    for (size_t i = 56; i < 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    EXPECT_EQ(netplay_tag_fingerprint(upper, 0x5C1B0003u), plan.substr(0, 56) + "d5b0cdec") << "read case-blind";
    // Tag 0, which a cycle scale of 0 or 1 gives, leaves the fingerprint as it was.
    EXPECT_EQ(netplay_tag_fingerprint(plan, 0), plan);
}

TEST(NetplayStartRules, ShortFingerprintIsReplacedByTheDefaultFirst)
{
    // A fingerprint that is too short is not padded: the default takes its place and is then
    // tagged like any other. 63 digits, one too few, and an empty text must therefore give the
    // same result.
    const std::string fallback = QuillfernV4::kNetplayDefaultPlanFingerprint;
    // The expected values below cut the default at digit 56 and count on eight more digits after
    // it, so the test stops here if the length changes.
    ASSERT_EQ(fallback.size(), 64u);
    // The default ends "71591f0b"; XOR "5c1b0003" gives "2d421f08".
    const std::string tagged = netplay_tag_fingerprint(std::string(63, 'a'), 0x5C1B0003u);
    EXPECT_EQ(tagged, fallback.substr(0, 56) + "2d421f08");
    EXPECT_EQ(netplay_tag_fingerprint("", 0x5C1B0003u), tagged);
}

TEST(NetplayStartRules, FailureLineLeavesOutAnEmptySystemText)
{
    // With no system text the whole bracket goes, label and blank included, while an empty peer
    // still prints its "peer=". The text is compared to the byte, dash and line end included.
    EXPECT_EQ(netplay_start_failure_line(-1, "No netplay.", "", 0, "0.0.0.0:7777", ""),
              "quillfern: netplay start failed (-1) \u2014 No netplay. (slot=0 bind=0.0.0.0:7777 peer=)\n");
    EXPECT_EQ(netplay_start_failure_line(98, "Port in use.", "Address already in use", 1, "0.0.0.0:7777", "1.2.3.4:7"),
              "quillfern: netplay start failed (98) \u2014 Port in use. [system: Address already in use] (slot=1 "
              "bind=0.0.0.0:7777 peer=1.2.3.4:7)\n");
}

} // namespace
