// Recording stand-ins for the netplay profile of the title, until the netplay session is built: no
// title registers a profile unless a test answers otherwise.
#include <string>

#include "netplay/psx_netplay.h"
#include "platform/standin_calls.h"

namespace {

std::string s_loading_package;
std::string s_loading_feature;

// A test's answer registers a profile; an answer "<package>/<feature>" gives it that loading feature.
const ZIDOviNetplayProfile *answered_profile()
{
    static ZIDOviNetplayProfile s_profile;
    const std::optional<std::string> answer = standin_answer("psx_mod_netplay_profile");
    if (!answer)
        return nullptr;
    s_profile = ZIDOviNetplayProfile{nullptr, 0, nullptr, nullptr, nullptr};
    const std::size_t slash = answer->find('/');
    if (slash != std::string::npos) {
        // Kept in place when unchanged: a caller may still hold the texts of the last answer.
        if (s_loading_package != answer->substr(0, slash))
            s_loading_package = answer->substr(0, slash);
        if (s_loading_feature != answer->substr(slash + 1))
            s_loading_feature = answer->substr(slash + 1);
        s_profile.loading_package = s_loading_package.c_str();
        s_profile.loading_feature = s_loading_feature.c_str();
        s_profile.loading_plugin = "title.loading";
    }
    return &s_profile;
}

} // namespace

const ZIDOviNetplayProfile *psx_mod_netplay_profile(void)
{
    standin_record("psx_mod_netplay_profile", "");
    return answered_profile();
}

int psx_mod_netplay_loading_feature(const char *package, const char *feature)
{
    const ZIDOviNetplayProfile *profile = answered_profile();
    if (!profile || !profile->loading_package || !package || !feature)
        return 0;
    return std::string(package) == profile->loading_package && std::string(feature) == profile->loading_feature;
}
