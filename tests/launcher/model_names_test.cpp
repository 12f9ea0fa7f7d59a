// The names the launcher's screens read the model by: the medium's serial and whether generating
// works on the selected medium.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_names.h"

namespace {

// Gives the model a non-null generate hook; the test sets it to see the answer change.
int fake_generate(const char *, char *, int, char *, int, TalvikProgressFn, void *) { return 1; }

TEST(LauncherModelNames, TheMediaSerialIsTheIdentifiedDiscsSerialElseTwoDashes)
{
    // The serial is shown when the disc is identified and the serial is not empty. The second row
    // matters most: a serial left over from a disc that was not identified must stay hidden.
    const struct {
        bool identified;
        const char *serial;
        const char *shown;
    } cases[] = {{true, "SCES-12345", "SCES-12345"}, {false, "SCES-12345", "--"}, {true, "", "--"}, {false, "", "--"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial);
        auto model = std::make_unique<LauncherModel>();
        model->verdict.disc_identified = c.identified;
        std::strcpy(model->verdict.disc_serial, c.serial);
        EXPECT_STREQ(launcher_model_media_serial(model.get()), c.shown);
    }
    EXPECT_STREQ(launcher_model_media_serial(nullptr), "--");
}

TEST(LauncherModelNames, GeneratingUsesTheSelectedMediaWhenTheGamePreparesADiscForIt)
{
    auto model = std::make_unique<LauncherModel>();
    // The same model is asked before and after the hook is set, so the hook alone changes the
    // answer. Null gives false.
    EXPECT_FALSE(launcher_model_generate_uses_selected_media(model.get()));
    model->game.prepare_generate = fake_generate;
    EXPECT_TRUE(launcher_model_generate_uses_selected_media(model.get()));
    EXPECT_FALSE(launcher_model_generate_uses_selected_media(nullptr));
}

} // namespace
