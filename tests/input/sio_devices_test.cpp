// The other devices a port can hold (mouse, NeGcon, GunCon) and the JogCon's steering answer,
// polled through serial port 0.
#include "sio_harness.h"

namespace {

using namespace sio_test;

// Puts a device on port 0, sets its state through the device's setter and compares the raw bytes
// of a poll with it. The answers share one layout: 0xFF for the address, the device's ID, 0x5A,
// then two button bytes with a 0 bit for a held button, then the device's own values. SetUp
// connects a standard pad first, and sio_set_port_device then swaps it for another kind.
class SioDevices : public SioHarness {
protected:
    void SetUp() override
    {
        SioHarness::SetUp();
        sio_connect_pad(0);
    }

    static std::vector<u8> poll(int length = 9)
    {
        // Holds nine bytes, the longest poll used here, so length must not exceed 9. The deselect
        // at the end makes the next call start again at the address byte.
        static const u8 bytes[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
        std::vector<u8> out;
        ctrl(kSelectPort1);
        for (int i = 0; i < length; ++i)
            out.push_back(exchange_byte(bytes[i]).byte);
        ctrl(0);
        return out;
    }
};

TEST_F(SioDevices, AMouseSendsAtMost127AndKeepsTheRestForTheNextPoll)
{
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    sio_mouse_add_motion(0, 300, -5);
    sio_set_mouse_buttons(0, 1, 0);
    // The held button clears bit 3, turning 0xFC into 0xF4. Of the 300 counts across, 127 (0x7F)
    // go out and 173 stay; -5 fits whole as 0xFB. The next poll sends 127 more and the third the
    // last 46.
    EXPECT_EQ(poll(7), (std::vector<u8>{0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x7F, 0xFB}));
    EXPECT_EQ(sio::pads[0].mouse_motion[0], 173);
    sio_set_mouse_buttons(0, 0, 0);
    const std::vector<u8> second = poll(7);
    EXPECT_EQ(second[4], 0xFC) << "no buttons held";
    EXPECT_EQ(second[5], 0x7F);
    EXPECT_EQ(second[6], 0x00);
    EXPECT_EQ(poll(7)[5], 46);
}

TEST_F(SioDevices, MouseMotionIsClampedAndOnlyAMouseTakesIt)
{
    sio_mouse_add_motion(0, 50, 50);
    EXPECT_EQ(sio::pads[0].mouse_motion[0], 0) << "a pad takes no motion";
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    // Stored motion is limited to 1,024 either way, which bounds how many polls a large movement
    // can trail behind.
    sio_mouse_add_motion(0, 5000, -5000);
    EXPECT_EQ(sio::pads[0].mouse_motion[0], 1024);
    EXPECT_EQ(sio::pads[0].mouse_motion[1], -1024);
    sio_mouse_clear_motion(0);
    EXPECT_EQ(sio::pads[0].mouse_motion[0], 0);
    EXPECT_EQ(poll(3), (std::vector<u8>{0xFF, 0x12, 0x5A}));
    EXPECT_EQ(answers({0x01, 0x43, 0x00}), (std::vector<u8>{0xFF, 0xFF, 0xFF})) << "a mouse only polls";
}

TEST_F(SioDevices, TheGunConKeepsOnlyItsThreeButtons)
{
    sio_set_port_device(0, SIO_DEVICE_GUNCON);
    sio_set_guncon_state(0, 0x0000, 0x01A4, 0x0078);
    // A button word of 0 holds everything down, yet only bits 3, 13 and 14 may go low: 0xFFFF less
    // 0x6008 is 0x9FF7. The word and both positions are sent low byte first.
    EXPECT_EQ(sio::pads[0].guncon_data[0] | sio::pads[0].guncon_data[1] << 8, 0x9FF7);
    EXPECT_EQ(poll(), (std::vector<u8>{0xFF, 0x63, 0x5A, 0xF7, 0x9F, 0xA4, 0x01, 0x78, 0x00}));
}

TEST_F(SioDevices, TheGunConAnswersItsResetRecordUntilSet)
{
    sio_set_port_device(0, SIO_DEVICE_GUNCON);
    EXPECT_EQ(poll(), (std::vector<u8>{0xFF, 0x63, 0x5A, 0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00}));
}

TEST_F(SioDevices, TheNegconAnswersItsRecordWithoutTheButtonsItLacks)
{
    sio_set_port_device(0, SIO_DEVICE_NEGCON);
    sio_set_negcon_state(0, 0x0000, 0x90, 0x10, 0x20, 0x30);
    // All buttons are held again, and the bits that stay high in 0xC707 are those of buttons a
    // NeGcon lacks. The twist and the three analog values pass through unchanged.
    EXPECT_EQ(poll(), (std::vector<u8>{0xFF, 0x23, 0x5A, 0x07, 0xC7, 0x90, 0x10, 0x20, 0x30}));
}

TEST_F(SioDevices, RecordSettersIgnoreAPortHoldingAnotherDevice)
{
    sio_set_guncon_state(0, 0x0000, 5, 5);
    sio_set_negcon_state(0, 0x0000, 1, 2, 3, 4);
    // The same zero button word would have made this byte 0xF7 on a GunCon, so 0xFF shows that the
    // call was dropped.
    EXPECT_EQ(sio::pads[0].guncon_data[0], 0xFF);
    EXPECT_EQ(sio::pads[0].negcon_data[2], 0x80);
}

TEST_F(SioDevices, ChangingTheDeviceResetsTheRecords)
{
    sio_set_port_device(0, SIO_DEVICE_GUNCON);
    sio_set_guncon_state(0, 0x0000, 5, 5);
    sio_set_port_device(0, 9);
    EXPECT_EQ(sio_get_port_device(0), SIO_DEVICE_PAD) << "unknown kinds are a standard pad";
    EXPECT_EQ(sio::pads[0].guncon_data[0], 0xFF);
    EXPECT_EQ(sio::pads[0].guncon_data[4], 0x0A);
}

TEST_F(SioDevices, TheJogConsDirectionByteFollowsTheSteeringChange)
{
    sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(0, 0xFFFE);
    // Steering is the first stick byte less 0x80, sent as a signed 16-bit value: 0x90 gives 0x0010
    // and 0x70 gives 0xFFF0. The byte after it compares with the previous poll, 1 for a rise and 2
    // for a fall, so repeating the poll yields 0.
    EXPECT_EQ(poll(), (std::vector<u8>{0xFF, 0xE3, 0x5A, 0xFE, 0xFF, 0x10, 0x00, 0x01, 0x00}));
    sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
    EXPECT_EQ(poll(), (std::vector<u8>{0xFF, 0xE3, 0x5A, 0xFE, 0xFF, 0xF0, 0xFF, 0x02, 0x00}));
    EXPECT_EQ(poll()[7], 0x00) << "no change";
}

} // namespace
