// A PsxNetPad put on the serial port as offline sampling and replays put it: the button word and
// sticks each type lands as, the NeGcon's values, the pad-type request and the ports ignored.
#include <array>

#include "input/psx_net_pad.h"
#include "sio_harness.h"

namespace {

using namespace sio_test;

using Bytes4 = std::array<u8, 4>;
using Bytes3 = std::array<u8, 3>;

Bytes4 sticks_of(int port)
{
    Bytes4 out{};
    sio_get_pad_sticks(port, out.data());
    return out;
}

Bytes3 negcon_of(int port)
{
    Bytes3 out{};
    sio_get_pad_negcon(port, out.data());
    return out;
}

class PadPort : public SioHarness {
protected:
    void SetUp() override
    {
        SioHarness::SetUp();
        sio_connect_pad(0);
        sio_connect_pad(1);
        // Stale NeGcon values a sample of another type must clear.
        sio_set_pad_negcon(0, 1, 2, 3);
        sio_set_pad_negcon(1, 1, 2, 3);
    }
};

struct UpdateCase {
    const char *name;
    int port;
    PsxNetPad pad;
    Bytes4 sticks;
    Bytes3 negcon;
};

TEST_F(PadPort, EachTypeLandsItsButtonsSticksAndNegconValues)
{
    const UpdateCase cases[] = {
        {"digital on port 1", 0, {0x6EFE, {0x10, 0x20, 0x30, 0x40}, PSX_PAD_TYPE_DIGITAL, 1}, {0x10, 0x20, 0x30, 0x40}, {0, 0, 0}},
        {"DualShock on port 2", 1, {0xFFF7, {0x00, 0xFF, 0x7F, 0x81}, PSX_PAD_TYPE_DUALSHOCK, 1}, {0x00, 0xFF, 0x7F, 0x81}, {0, 0, 0}},
        // Twist 0x40, L 0x10, I 0x20, II 0x30: the sticks keep the twist, the NeGcon takes I, II, L.
        {"NeGcon on port 1", 0, {0xDFFF, {0x40, 0x10, 0x20, 0x30}, PSX_PAD_TYPE_NEGCON, 1}, {0x40, 0x80, 0x80, 0x80}, {0x20, 0x30, 0x10}},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        psx_pad_update_input(c.port, &c.pad);
        EXPECT_EQ(sio_get_pad_buttons_slot(c.port), c.pad.buttons);
        EXPECT_EQ(sticks_of(c.port), c.sticks);
        EXPECT_EQ(negcon_of(c.port), c.negcon);
        EXPECT_EQ(sio_get_pad_buttons_slot(1 - c.port), 0xFFFF) << "the other port is untouched";
    }
}

TEST_F(PadPort, OtherPortsAndANullSampleChangeNothing)
{
    const PsxNetPad pad{0x0000, {0, 0, 0, 0}, PSX_PAD_TYPE_DUALSHOCK, 1};
    for (int port : {-1, 2, 3}) {
        psx_pad_update_input(port, &pad);
        psx_pad_apply_to_sio(port, &pad);
    }
    psx_pad_update_input(0, nullptr);
    psx_pad_apply_to_sio(0, nullptr);
    for (int port : {0, 1}) {
        EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF);
        EXPECT_EQ(sticks_of(port), (Bytes4{0x80, 0x80, 0x80, 0x80}));
        EXPECT_EQ(negcon_of(port), (Bytes3{1, 2, 3}));
    }
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00})[1], 0x41) << "no type was requested";
}

TEST_F(PadPort, ApplyingASampleAlsoRequestsItsTypeAndAnUnknownTypeIsDigital)
{
    const PsxNetPad analog{0x6EFE, {0x10, 0x20, 0x30, 0x40}, PSX_PAD_TYPE_DUALSHOCK, 1};
    psx_pad_apply_to_sio(0, &analog);
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
              (std::vector<u8>{0xFF, 0x73, 0x5A, 0xFE, 0x6E, 0x30, 0x40, 0x10, 0x20}));
    const PsxNetPad unknown{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 7, 1};
    psx_pad_apply_to_sio(0, &unknown);
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00})[1], 0x41);
}

TEST_F(PadPort, ApplyingANeGconRequestsItsTypeWithItsValuesAndType5IsDigital)
{
    const PsxNetPad negcon{0xDFFF, {0x40, 0x10, 0x20, 0x30}, PSX_PAD_TYPE_NEGCON, 1};
    psx_pad_apply_to_sio(1, &negcon);
    EXPECT_EQ(sticks_of(1), (Bytes4{0x40, 0x80, 0x80, 0x80}));
    EXPECT_EQ(negcon_of(1), (Bytes3{0x20, 0x30, 0x10}));
    // Port 2 answers its poll as a NeGcon: ID 0x23, the buttons, twist, I, II, L.
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kSelectPort2),
              (std::vector<u8>{0xFF, 0x23, 0x5A, 0xFF, 0xDF, 0x40, 0x20, 0x30, 0x10}));
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00})[1], 0x41) << "port 1 was not asked to change";
    const PsxNetPad five{0xFFFF, {0x10, 0x20, 0x30, 0x40}, 5, 1};
    psx_pad_apply_to_sio(0, &five);
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00})[1], 0x41) << "type 5 requests a digital pad";
    EXPECT_EQ(sticks_of(0), (Bytes4{0x10, 0x20, 0x30, 0x40})) << "the stick bytes still land as they are";
}

// The serial port has no multitap of its own yet; the link makes one answer for these cases.
int s_multitap_answer = -1; // -1: the port's own answer

struct MultitapCase {
    const char *name;
    int on_multitap;
    int multitap_analog;
    int config_capable;
};

TEST_F(PadPort, BehindAMultitapWithoutAnalogSupportAPadLosesConfigurationMode)
{
    const MultitapCase cases[] = {
        {"no multitap", 0, 0, 1},
        {"multitap without analog support", 1, 0, 0},
        {"multitap with analog support", 1, 1, 1},
    };
    const PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, PSX_PAD_TYPE_DUALSHOCK, 1};
    for (const MultitapCase &c : cases) {
        SCOPED_TRACE(c.name);
        sio_set_pad_config_capable(0, 1);
        sio_set_multitap_analog(c.multitap_analog);
        s_multitap_answer = c.on_multitap;
        psx_pad_update_input(0, &pad);
        EXPECT_EQ(sio_get_pad_config_capable(0), 1) << "updating the input alone never takes it";
        psx_pad_apply_to_sio(0, &pad);
        EXPECT_EQ(sio_get_pad_config_capable(0), c.config_capable);
    }
    s_multitap_answer = -1;
    sio_set_multitap_analog(0);
}

} // namespace

extern "C" int __real_sio_pad_on_multitap(int port);
extern "C" int __wrap_sio_pad_on_multitap(int port)
{
    return s_multitap_answer >= 0 ? s_multitap_answer : __real_sio_pad_on_multitap(port);
}
