// Standard pads on serial port 0, byte for byte as a guest exchanges them through the port:
// polls in every mode, configuration mode and its commands, the motor map, mode requests and
// the lock, and the legacy configuration answers.
#include <cstdlib>

#include "sio_harness.h"

namespace {

using namespace sio_test;

// Buttons with Select, L2, Triangle and Square held (active low): low byte 0xFE, high byte 0x6E.
constexpr u16 kButtons = 0x6EFE;

class SioPad : public SioHarness {
protected:
    void SetUp() override
    {
        SioHarness::SetUp();
        sio_connect_pad(0);
        sio_set_pad_state_slot(0, kButtons);
    }

    // A nine-byte exchange of `cmd` with first parameter `param`.
    static std::vector<u8> command(u8 cmd, u8 param = 0x00)
    {
        // Nine bytes suit an answer whose ID ends in 3: three header bytes and three halfwords. A
        // digital pad, ID 0x41, is done after five.
        return answers({0x01, cmd, 0x00, param, 0x00, 0x00, 0x00, 0x00, 0x00});
    }

    // Five bytes are enough, because the 0x01 that asks for configuration mode is the fourth. The
    // assertion checks that answers came back, not that the pad changed mode.
    static void enter_config() { ASSERT_FALSE(answers({0x01, 0x43, 0x00, 0x01, 0x00}).empty()); }
    // Sent at the full nine bytes, since the pad answers with ID 0xF3 here; the 0x00 in fourth
    // place is what leaves the mode.
    static void leave_config() { (void)answers({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); }
};

TEST_F(SioPad, ADigitalPadAnswersAPollAndAcknowledgesTheFirstFourBytes)
{
    // The missing ACK on the fifth byte tells a driver that the answer is over. The buttons go low
    // byte first: 0x6EFE gives 0xFE, 0x6E.
    EXPECT_EQ(exchange({0x01, 0x42, 0x00, 0x00, 0x00}),
              (std::vector<Answer>{{0xFF, true}, {0x41, true}, {0x5A, true}, {0xFE, true}, {0x6E, false}}));
}

TEST_F(SioPad, ADualShockInAnalogModeAnswersItsSticks)
{
    // The last two stick values come out ahead of the first two, after the buttons.
    sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    EXPECT_EQ(command(0x42), (std::vector<u8>{0xFF, 0x73, 0x5A, 0xFE, 0x6E, 0x30, 0x40, 0x10, 0x20}));
}

TEST_F(SioPad, ThePadOnPort2AnswersOnlyWhenSelected)
{
    sio_connect_pad(1);
    sio_set_pad_state_slot(1, 0xFFF7);
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00}, kSelectPort2), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xF7, 0xFF}));
    sio_set_pad_connected(1, 0);
    EXPECT_EQ(exchange({0x01, 0x42}, kSelectPort2), (std::vector<Answer>{{0xFF, false}, {0xFF, false}}));
}

TEST_F(SioPad, Command43EntersConfigurationAfterWhichAPollAnswersF3WithTheSticks)
{
    sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(answers({0x01, 0x43, 0x00, 0x01, 0x00}), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFE, 0x6E}))
        << "answered like a poll";
    EXPECT_EQ(sio_get_pad_config_mode(0), 1);
    // The pad is still digital, yet the 0xF3 answer has room for the sticks and carries them in
    // the analog order.
    EXPECT_EQ(command(0x42), (std::vector<u8>{0xFF, 0xF3, 0x5A, 0xFE, 0x6E, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(command(0x43, 0x00), (std::vector<u8>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00}), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFE, 0x6E}));
}

TEST_F(SioPad, Command44SwitchesToAnalogAndLocksTheMode)
{
    enter_config();
    // 0x01 selects analog and 0x03 locks it. The exchange stops at the byte carrying the lock, so
    // both must take effect without the rest of the nine.
    EXPECT_EQ(answers({0x01, 0x44, 0x00, 0x01, 0x03}), (std::vector<u8>{0xFF, 0xF3, 0x5A, 0x00, 0x00}));
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    EXPECT_EQ(sio_toggle_pad_mode(0), 0) << "a locked pad refuses the host's toggle";
    leave_config();
    sio_request_pad_type(0, 0);
    EXPECT_EQ(command(0x42)[1], 0x73) << "a request that does not cross mode 3 waits for the unlock";
    // The request is held, not dropped; the type 3 request below then replaces it.
    EXPECT_EQ(sio::pads[0].pad_type_req, 0);
    sio_request_pad_type(0, 3);
    EXPECT_EQ(command(0x42)[1], 0x23) << "crossing mode 3 applies and unlocks";
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

TEST_F(SioPad, Command44UnlocksAndSelectsDigital)
{
    // Both commands run in one configuration session: the lock holds back host requests, not
    // command 44 itself.
    enter_config();
    (void)answers({0x01, 0x44, 0x00, 0x01, 0x03});
    (void)answers({0x01, 0x44, 0x00, 0x00, 0x02});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

TEST_F(SioPad, TheMotorMapRoutesPollParametersToTheMotors)
{
    enter_config();
    // The position in the map picks a poll parameter and the value picks its motor: 0x00 in first
    // place sends the first parameter to the small motor, 0x01 in second place sends the second to
    // the large one.
    EXPECT_EQ(answers({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}),
              (std::vector<u8>{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
        << "the answer is the map as it was";
    // Reading the map back also writes it: this command's zero parameters replace the map just
    // set, so the next line sends it again.
    EXPECT_EQ(command(0x4D, 0x00)[3], 0x00) << "and then the new map";
    (void)answers({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    leave_config();
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x40, 0x80}), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFE, 0x6E}));
    u8 small_motor = 0, large_motor = 0;
    sio_get_pad_rumble(0, &small_motor, &large_motor);
    EXPECT_EQ(small_motor, 0x40);
    EXPECT_EQ(large_motor, 0x80);
    sio_set_pad_connected(0, 0);
    sio_get_pad_rumble(0, &small_motor, &large_motor);
    EXPECT_EQ(small_motor, 0);
    EXPECT_EQ(large_motor, 0);
}

TEST_F(SioPad, AJogConsPollDrivesItsForceFeedbackNibbles)
{
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    enter_config();
    (void)answers({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    leave_config();
    (void)answers({0x01, 0x42, 0x00, 0x35, 0x99, 0x00, 0x00, 0x00, 0x00});
    // The first poll parameter, 0x35, is split into a command, 3, and a strength, 5, and does not
    // reach the small motor although the map names it. The second, 0x99, goes to the large motor
    // as usual.
    u8 command_nibble = 0, strength = 0, small_motor = 0, large_motor = 0;
    sio_get_pad_jogcon_motor(0, &command_nibble, &strength);
    sio_get_pad_rumble(0, &small_motor, &large_motor);
    EXPECT_EQ(command_nibble, 0x3);
    EXPECT_EQ(strength, 0x5);
    EXPECT_EQ(small_motor, 0x00);
    EXPECT_EQ(large_motor, 0x99);
    // This poll sends 0x00, so the 3 in the high nibble comes from the poll before it.
    EXPECT_EQ(command(0x42)[7], 0x30) << "the motor command goes back in the answer";
}

// `answer` holds eight bytes, which with the address byte's make up the nine that command()
// exchanges; a shorter row would fail on length alone.
struct ConfigAnswer {
    const char *what;
    int type;  // sio_set_pad_type, or -1 for a digital DualShock
    u8 cmd;
    u8 param;
    std::vector<u8> answer; // after the address byte's 0xFF
};

class SioConfigAnswers : public SioPad, public ::testing::WithParamInterface<ConfigAnswer> {};

TEST_P(SioConfigAnswers, InConfigurationModeEachCommandAnswersItsTable)
{
    const ConfigAnswer &c = GetParam();
    if (c.type >= 0)
        sio_set_pad_type(0, c.type, 0x80, 0x80, 0x80, 0x80);
    enter_config();
    std::vector<u8> expected = {0xFF};
    expected.insert(expected.end(), c.answer.begin(), c.answer.end());
    EXPECT_EQ(command(c.cmd, c.param), expected) << c.what;
}

// Except for the unknown command, rows open with the ID and 0x5A, then six data bytes. The
// parameter arrives together with the first data byte, so 46, 47 and 4C give 0x00 there and differ
// later: 46 with 0x00 and 0x01 part at the fourth data byte, 0x02 against 0x01. In 45 the third
// data byte tells digital, 0x00, from analog, 0x01.
INSTANTIATE_TEST_SUITE_P(
    Tables, SioConfigAnswers,
    ::testing::Values(
        ConfigAnswer{"45 digital", -1, 0x45, 0x00, {0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
        ConfigAnswer{"45 analog", 1, 0x45, 0x00, {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00}},
        ConfigAnswer{"45 JogCon", 2, 0x45, 0x00, {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}},
        ConfigAnswer{"46 00", -1, 0x46, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        ConfigAnswer{"46 01", 1, 0x46, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
        ConfigAnswer{"46 02", -1, 0x46, 0x02, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"46 JogCon 00", 2, 0x46, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        ConfigAnswer{"46 JogCon 01", 2, 0x46, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
        ConfigAnswer{"46 JogCon 02", 2, 0x46, 0x02, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"47 00", -1, 0x47, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        ConfigAnswer{"47 01", 1, 0x47, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"47 JogCon 00", 2, 0x47, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        ConfigAnswer{"47 JogCon 01", 2, 0x47, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"4C 00", -1, 0x4C, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        ConfigAnswer{"4C 01", -1, 0x4C, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}},
        ConfigAnswer{"4C 02", 1, 0x4C, 0x02, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"4C JogCon 00", 2, 0x4C, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        ConfigAnswer{"4C JogCon 01", 2, 0x4C, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
        ConfigAnswer{"44", -1, 0x44, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"4F", -1, 0x4F, 0x00, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"4D", -1, 0x4D, 0x00, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        ConfigAnswer{"43 in configuration", -1, 0x43, 0x01, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ConfigAnswer{"unknown command", -1, 0x40, 0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const ::testing::TestParamInfo<ConfigAnswer> &info) { return "case" + std::to_string(info.index); });

TEST_F(SioPad, OutsideConfigurationTheConfigurationCommandsAnswerTheIdAndEnd)
{
    // The ID comes without an ACK, so the exchange is over at the second byte and the third gets
    // the 0xFF of an idle line. 4F differs in that even its ID is 0xFF.
    EXPECT_EQ(exchange({0x01, 0x45, 0x00}), (std::vector<Answer>{{0xFF, true}, {0x41, false}, {0xFF, false}}));
    EXPECT_EQ(exchange({0x01, 0x4D, 0x00}), (std::vector<Answer>{{0xFF, true}, {0x41, false}, {0xFF, false}}));
    EXPECT_EQ(exchange({0x01, 0x4F, 0x00}), (std::vector<Answer>{{0xFF, true}, {0xFF, false}, {0xFF, false}}));
}

TEST_F(SioPad, APadWithoutConfigurationSupportRefusesConfigurationCommands)
{
    sio_set_pad_config_capable(0, 0);
    EXPECT_EQ(exchange({0x01, 0x43}), (std::vector<Answer>{{0xFF, true}, {0x41, false}}));
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    // The mode decides the form of the refusal: digital gives its ID without an ACK, analog gives
    // 0xFF.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(exchange({0x01, 0x43}), (std::vector<Answer>{{0xFF, true}, {0xFF, false}}));
}

TEST_F(SioPad, ThePinFCommandModelRefusesUnknownCommandsWithFF)
{
    setenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-f", 1);
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_config_capable(0, 0);
    // Without the model this same pad refuses with 0x41, as in the test above.
    EXPECT_EQ(exchange({0x01, 0x43}), (std::vector<Answer>{{0xFF, true}, {0xFF, false}}));
}

TEST_F(SioPad, TheLegacyConfigurationAnswersItsCommandsAtAnyTime)
{
    sio_set_legacy_cfg(1);
    // No command 43 came before, yet the ID is 0xF3: the legacy setting does not wait for
    // configuration mode.
    EXPECT_EQ(command(0x45), (std::vector<u8>{0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}));
    EXPECT_EQ(command(0x4D), (std::vector<u8>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command(0x43, 0x01), (std::vector<u8>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sio_get_pad_config_mode(0), 0) << "the legacy answers never enter configuration";
    EXPECT_EQ(exchange({0x01, 0x44, 0x00}), (std::vector<Answer>{{0xFF, true}, {0x41, false}, {0xFF, false}}));
    // In the configuration mode table of 46, parameter 0x01 gives 0x01 at index 6. The 0x02 here
    // is the answer for parameter 0x00.
    EXPECT_EQ(command(0x46, 0x01)[6], 0x02) << "no parameter tables";
}

TEST_F(SioPad, ModeThreeAnswersAsANegconFromThePadValues)
{
    sio_set_pad_type(0, 3, 0x9A, 0x80, 0x80, 0x80);
    sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
    // 0x9A, the first value of the type call, follows the buttons, then come the three values of
    // the neGcon call.
    EXPECT_EQ(command(0x42), (std::vector<u8>{0xFF, 0x23, 0x5A, 0xFE, 0x6E, 0x9A, 0x11, 0x22, 0x33}));
    EXPECT_EQ(exchange({0x01, 0x43, 0x00}), (std::vector<Answer>{{0xFF, true}, {0x23, false}, {0xFF, false}}));
}

TEST_F(SioPad, ADigitalAckModelAnswersTheFirstAddressByteAfterStartUpWith00)
{
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 1);
    sio_init();
    sio_connect_pad(0);
    // The start-up 0x00 is given once; the second exchange is back to 0xFF. The buttons read
    // released because the state from SetUp does not survive the new init and connect.
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00}), (std::vector<u8>{0x00, 0x41, 0x5A, 0xFF, 0xFF}));
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00}), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

TEST_F(SioPad, AModeRequestWaitsForTheNextAddressByte)
{
    // The bytes are sent one at a time, since exchange() would deselect before a request could be
    // placed between the ID and the rest. Changing modes there would break the length that 0x41
    // promised.
    ctrl(kSelectPort1);
    (void)exchange_byte(0x01);
    EXPECT_EQ(exchange_byte(0x42).byte, 0x41);
    sio_request_pad_type(0, 1);
    EXPECT_EQ(exchange_byte(0x00), (Answer{0x5A, true}));
    EXPECT_EQ(exchange_byte(0x00), (Answer{0xFE, true}));
    EXPECT_EQ(exchange_byte(0x00), (Answer{0x6E, false})) << "the exchange ends as the digital pad began it";
    ctrl(0);
    EXPECT_EQ(command(0x42)[1], 0x73);
}

TEST_F(SioPad, AModeRequestWaitsOutConfigurationMode)
{
    enter_config();
    sio_request_pad_type(0, 1);
    EXPECT_EQ(command(0x42)[1], 0xF3);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    // The address byte of this exchange still finds the pad in configuration mode, so the request
    // is taken up by the poll after it.
    leave_config();
    EXPECT_EQ(command(0x42)[1], 0x73);
}

TEST_F(SioPad, TheHostToggleFlipsTheModeAtTheNextAddressByteAndASecondToggleCancelsIt)
{
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(command(0x42)[1], 0x73);
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    // This call must flip the queued request. If it worked from the current analog mode, both
    // calls would ask for digital and the next ID would be 0x41.
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(command(0x42)[1], 0x73) << "toggled twice: nothing changes";
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_toggle_pad_mode(0), 0) << "a JogCon has no digital/analog toggle";
    EXPECT_EQ(sio_toggle_pad_mode(1), 0) << "nothing connected";
}

TEST_F(SioPad, AnUnconnectedPortAnswersNothing)
{
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(exchange({0x01, 0x42, 0x00}), (std::vector<Answer>{{0xFF, false}, {0xFF, false}, {0xFF, false}}));
}

TEST_F(SioPad, HostModeChangesClearWhatTheNewModeDoesNotKeep)
{
    enter_config();
    (void)answers({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_config_mode(0), 1) << "no crossing of mode 3: configuration stays";
    // Entering type 3 drops configuration mode and resets the motor map: entry 0 goes from 0x00
    // back to 0xFF. Unlike a request, the setter acts without waiting for an address byte.
    sio_set_pad_type(0, 3, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    EXPECT_EQ(sio::pads[0].pad_rumble_map[0], 0xFF);
    sio_set_pad_type(0, 7, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "an unknown type is digital";
}

TEST_F(SioPad, ResettingADualShockRestoresItsDefaults)
{
    sio_set_pad_type(0, 2, 0x10, 0x20, 0x30, 0x40);
    enter_config();
    // The pad comes here as a JogCon with offset sticks, held buttons and configuration mode on,
    // so the checks below notice a part that the reset leaves out.
    sio_reset_dualshock(0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    u8 sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sio::pads[0].pad_analog_device, 1);
    EXPECT_EQ(sio_get_pad_connected(0), 1) << "the connection is the host's";
}

TEST_F(SioPad, NetplayCanonicalPadsAreConnectedDigitalAndNeutral)
{
    sio_set_port_device(1, SIO_DEVICE_MOUSE);
    sio_set_pad_type(0, 1, 0x10, 0x20, 0x30, 0x40);
    // An exchange is left open on purpose: the selection stands and the address byte has gone out,
    // so the call has a transfer to abandon.
    ctrl(kSelectPort1);
    (void)exchange_byte(0x01);
    sio_netplay_canonicalize_session_pads(2);
    EXPECT_EQ(sio::active_device, sio::DEVICE_NONE);
    EXPECT_EQ(sio::pad_proto.pad_state, 0);
    for (int port = 0; port < 2; ++port) {
        EXPECT_EQ(sio_get_pad_connected(port), 1);
        EXPECT_EQ(sio_get_port_device(port), SIO_DEVICE_PAD);
        EXPECT_EQ(sio_get_pad_analog(port), 0);
        EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF);
    }
}

TEST_F(SioPad, OutOfRangePortsAreIgnoredAndAnsweredNeutrally)
{
    sio_set_pad_state_slot(2, 0x0000);
    sio_connect_pad(-1);
    // -1 marks a bad port, where a pad with nothing held gives 0xFFFF.
    EXPECT_EQ(sio_get_pad_buttons_slot(2), -1);
    EXPECT_EQ(sio_get_pad_connected(2), 0);
    u8 sticks[4] = {};
    sio_get_pad_sticks(5, sticks);
    EXPECT_EQ(sticks[3], 0x80);
    sio_get_pad_sticks(0, nullptr);
    u8 small_motor = 1, large_motor = 1;
    sio_get_pad_rumble(3, &small_motor, &large_motor);
    EXPECT_EQ(small_motor + large_motor, 0);
    // Still 1, the port 0 connection made in SetUp, so connecting port -1 has changed nothing.
    EXPECT_EQ(sio::pad_connected, 1);
}

} // namespace
