// The executable links a self-registering plug-in from a static library that it never names (see
// tests/mods/static_plugin): the whole-archive link must keep its start-up registration.
#include <gtest/gtest.h>

#include "mods/mod_plugin_registry.h"

TEST(SelfRegisteringPlugin, AStaticLibraryPluginThatNobodyNamesIsRegistered)
{
    EXPECT_TRUE(QuillfernV4::mod_plugin_registered("static-test-plugin"));
    // Beside the built-in plug-ins every runtime link carries, registered the same way.
    const std::vector<std::string> ids = QuillfernV4::mod_registered_plugin_ids();
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(ids.back(), "static-test-plugin");
}
