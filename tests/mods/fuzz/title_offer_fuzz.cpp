// The host's offer under a title's netplay profile comes from a remote peer through the lobby: any
// record is read by the settings fingerprint and the title commit, under a settings profile, a
// loading profile and a profile without either, without a crash, a hang or a read outside the
// record (seeds in fuzz/seeds/title_offer: the first byte picks the profile, the rest is the
// record's bytes from its start, the missing tail zero).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_mod_policy.h"
#include "tests/support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<PsxLobbyMatchCaps> s_record;
fs::path s_disc;

void nothing() {}

void write_file(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string package_head(const std::string &id)
{
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"*\"\n\n";
}

// "title": the settings feature with an integer and a choice; "load": the loading feature and its
// native plug-in.
void set_up_catalog()
{
    const fs::path &root = fuzz_support::scratch_folder("title_offer_fuzz");
    write_file(root / "mods" / "bundled" / "title" / "1.0.0" / "manifest.toml",
               package_head("title") +
                   "[[feature]]\nid = \"settings\"\nname = \"S\"\n\n"
                   "[[option]]\nfeature = \"settings\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                   "min = 0\nmax = 9\ndefault = 1\n\n"
                   "[[option]]\nfeature = \"settings\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                   "default = \"x\"\nchoices = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n");
    write_file(root / "mods" / "bundled" / "load" / "1.0.0" / "manifest.toml",
               package_head("load") + "[[feature]]\nid = \"resident\"\nname = \"R\"\ndefault_enabled = true\n\n"
                                      "[[plugin]]\nfeature = \"resident\"\nid = \"fuzz.loader\"\n");
    s_disc = root / "disc.bin";
    write_file(s_disc, std::string(4096, '\x11'));
    for (const char *id : {"fuzz.sim", "fuzz.loader", "fuzz.gl"})
        QuillfernV4::mod_register_session_reset_plugin(id, nothing);
    std::string error;
    if (!QuillfernV4::mod_runtime_initialize(root / "mods", "SLUS-01234", 0x80010000u, s_disc, &error))
        std::abort();
    // The commits report on standard output; the fuzzer's own lines go to standard error.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
}

ZIDOviNetplayProfile base_profile()
{
    ZIDOviNetplayProfile p{};
    p.id = "fuzz.sim";
    p.version = "1";
    return p;
}

const ZIDOviNetplayProfile *profile_for(uint8_t choice)
{
    static const ZIDOviNetplayProfile settings = [] {
        ZIDOviNetplayProfile p = base_profile();
        p.aspect_mask = 3;
        p.settings_package = "title";
        p.settings_feature = "settings";
        p.renderer_plugin = "fuzz.gl";
        p.renderer_option = "mode";
        p.renderer_option_value = "y";
        return p;
    }();
    static const ZIDOviNetplayProfile loading = [] {
        ZIDOviNetplayProfile p = base_profile();
        p.loading_package = "load";
        p.loading_feature = "resident";
        p.loading_plugin = "fuzz.loader";
        return p;
    }();
    static const ZIDOviNetplayProfile plain = base_profile();
    switch (choice % 3) {
    case 0:
        return &settings;
    case 1:
        return &loading;
    default:
        return &plain;
    }
}

} // namespace

extern "C" const PsxLobbyMatchCaps *__wrap_psx_lobby_match_caps(void) { return s_record.get(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool s_ready = (set_up_catalog(), true);
    (void)s_ready;
    if (size == 0 || size > 1 + sizeof(PsxLobbyMatchCaps))
        return 0;
    psx_mod_netplay_reset_for_tests();
    if (!psx_mod_register_netplay_profile(profile_for(data[0])))
        std::abort();
    // A record of its own heap block, so that any read past its end is caught.
    s_record = std::make_unique<PsxLobbyMatchCaps>();
    std::memcpy(s_record.get(), data + 1, size - 1);
    std::string fp;
    std::string error;
    if (!QuillfernV4::mod_runtime_netplay_settings_fingerprint(*s_record, fp, &error) && !fp.empty())
        std::abort();
    if (QuillfernV4::mod_runtime_commit_netplay(s_disc, &error) && !psx_mod_netplay_is_active())
        std::abort();
    QuillfernV4::mod_runtime_end_netplay();
    return 0;
}
