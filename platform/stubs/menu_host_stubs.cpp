// Stand-ins for what the menu host needs of subsystems that are not built yet: the built-in menu
// provider (a table that never attaches), and the mod runtime's live options and feature changes
// (no option applies live, no feature is host-only, nothing is set or saved).
#include "host/menu_host.h"

const PsxMenuProvider *talvik_ui_psx_menu_provider(void)
{
    static const PsxMenuProvider kNeverAttaches = {PSX_MENU_PROVIDER_ABI, "talvik-ui", nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr};
    return &kNeverAttaches;
}

int psx_mod_option_live_capable(const char *, const char *) { return 0; }
int psx_mod_option_live_host_only(const char *, const char *) { return 0; }
int psx_mod_feature_set_option(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_set_option_live(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_feature_enable(const char *, const char *, int) { return 0; }
void psx_mod_save_selection(void) {}
