// The executable links a self-registering plug-in from a static library that it never names (see
// tests/mods/static_plugin): the whole-archive link must keep its start-up registration.
#include <gtest/gtest.h>

#include "mods/mod_plugin_registry.h"

TEST(SelfRegisteringPlugin, AStaticLibraryPluginThatNobodyNamesIsRegistered)
{
    EXPECT_TRUE(QuillfernV4::mod_plugin_registered("static-test-plugin"));
    EXPECT_EQ(QuillfernV4::mod_registered_plugin_ids(), std::vector<std::string>{"static-test-plugin"});
}
