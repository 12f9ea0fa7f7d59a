// The reference timing models chosen by sio_init from the environment: every accepted value,
// what an unknown one does, and the fatal messages.
#include <cstdlib>
#include <string>

#include "sio_harness.h"

namespace {

using namespace sio_test;
using ::testing::ExitedWithCode;

// One switch value and the flags it should produce. `expected` is filled by position, so its
// values follow the member order of sio::Models, and a reordering there would shift the whole
// table.
struct ModelCase {
    const char *variable;
    const char *value;
    sio::Models expected; // pad_sync_rx is not compared
};

class SioModels : public SioHarness, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(SioModels, EachAcceptedValueSetsItsFlags)
{
    const ModelCase &c = GetParam();
    // SetUp has already run sio_init with the switches unset, so the value takes effect through
    // the second call below.
    setenv(c.variable, c.value, 1);
    ASSERT_EQ(sio_init(), 0);
    const sio::Models &m = sio::models;
    EXPECT_EQ(m.sio_pin_f_commands, c.expected.sio_pin_f_commands);
    EXPECT_EQ(m.pad_mode_model, c.expected.pad_mode_model);
    EXPECT_EQ(m.pad_mode_on_input, c.expected.pad_mode_on_input);
    EXPECT_EQ(m.sio_source_card, c.expected.sio_source_card);
    EXPECT_EQ(m.sio_source_pad_ack, c.expected.sio_source_pad_ack);
    EXPECT_EQ(m.sio_source_pad_plain, c.expected.sio_source_pad_plain);
}

//                                    pin-f mode  on-in card  ack  plain
INSTANTIATE_TEST_SUITE_P(
    Values, SioModels,
    ::testing::Values(ModelCase{"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "", {0, 0, 0, 0, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-f", {1, 0, 0, 0, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", {0, 1, 1, 0, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2", {0, 1, 0, 0, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.3", {0, 0, 0, 0, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-1.29.0", {0, 0, 0, 1, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-1.32.1", {0, 0, 0, 1, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", {0, 0, 0, 1, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_CARD_MODEL", "", {0, 0, 0, 0, 0, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", {0, 0, 0, 0, 1, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", {0, 0, 0, 0, 2, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.32.1-dualshock", {0, 0, 0, 0, 2, 0, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad", {0, 0, 0, 0, 2, 1, 0}},
                      ModelCase{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "", {0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return "case" + std::to_string(info.index); });

// The second init must put the flag back to 0. If sio_init merely set flags when a switch is
// present, the model of one test would leak into the next.
TEST_F(SioHarness, ModelsAreReadAgainAtEachInit)
{
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
    sio_init();
    ASSERT_EQ(sio::models.sio_source_card, 1);
    unsetenv("PSX_INPUT_ROUTE_CARD_MODEL");
    sio_init();
    EXPECT_EQ(sio::models.sio_source_card, 0);
}

// `message` is the whole stderr text, newline included, because it is compared with Eq and not
// searched for.
struct FatalCase {
    const char *variable;
    const char *value;
    const char *message;
};

class SioModelsDeathTest : public SioHarness, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(SioModelsDeathTest, AnUnsupportedValueEndsTheProcessWithItsMessage)
{
    const FatalCase &c = GetParam();
    setenv(c.variable, c.value, 1);
    // The synchronous switch is fatal together with a pad ACK model, so that case needs a valid
    // model beside it.
    if (std::string(c.variable) == "PSX_SIO_PAD_SYNC_RX")
        setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad", 1);
    // EXPECT_EXIT runs sio_init in a child process, so the exit leaves the port state of this
    // process as it was. The environment set above stays until TearDown resets it.
    EXPECT_EXIT(sio_init(), ExitedWithCode(EXIT_FAILURE), ::testing::Eq(c.message));
}

// Two of the values are cut-off forms of accepted ones: nymashock-1.29 lacks the .0 and
// octoshock-2.2.2 the -digital, so matching by prefix would be caught here. 1yes shows that a
// leading 1 is enough to count as on.
INSTANTIATE_TEST_SUITE_P(
    Messages, SioModelsDeathTest,
    ::testing::Values(
        FatalCase{"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-g", "Unsupported pad command model: pin-g\n"},
        FatalCase{"PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-1.29", "Unsupported input route card model: nymashock-1.29\n"},
        FatalCase{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2",
                  "Unsupported input route pad ACK model: octoshock-2.2.2\n"},
        FatalCase{"PSX_SIO_PAD_SYNC_RX", "1yes", "Source pad ACK timing requires cycle-paced RX\n"}),
    [](const ::testing::TestParamInfo<FatalCase> &info) { return "case" + std::to_string(info.index); });

// Counterpart of the fatal 1yes case: beside the same ACK model, values that do not begin with 1
// let start-up return 0.
TEST_F(SioHarness, SynchronousModeOtherThanOneGoesWithAPadAckModel)
{
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad", 1);
    setenv("PSX_SIO_PAD_SYNC_RX", "0", 1);
    EXPECT_EQ(sio_init(), 0);
    setenv("PSX_SIO_PAD_SYNC_RX", "", 1);
    EXPECT_EQ(sio_init(), 0);
}

} // namespace
