// The mods view's two pages (installed packages and features), the quick-mods list and the files a
// mod feature asks the player for, with the pieces they share: the search rule, the author line,
// the links a mod supplies and the feature order. Everything a mod package hands us (names, links,
// patterns) is shown or passed to the provider as data; only web links ever reach the desktop's
// opener. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/talvik_launcher_mods.h"
#include "ui/imgui_compat.h"

// Whether the package is one of the game's built-in packages, set on the settings pages and never
// listed by the mod pages.
bool mod_builtin_package(const char *package_id);
// The package search: an empty query matches; otherwise the query occurs, ASCII case ignored, in
// "name id author description" as one piece.
bool mod_text_matches(const char *query, const TalvikLauncherCModPackage *package);
// The list order of features: group, title, package id, feature id, each compared byte by byte.
bool mod_feature_less(const TalvikLauncherCModFeature &a, const TalvikLauncherCModFeature &b);
// Whether a mod-supplied address is a web link ("http://" or "https://", case ignored).
bool mod_link_is_web(const char *url);
// A link labelled label: a web address opens in the desktop's browser when clicked; any other
// address is plain text. Hovering shows the address.
void draw_mod_link(const char *label, const char *url, const LauncherTheme *theme);
// "by: " and the author text with each linked name, earliest in the text first, drawn as a link.
void draw_linkified_mod_author(const char *author, const TalvikLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme *theme);
// "Source: " and a link to the source, labelled by its name or "Project page".
void draw_mod_source(const char *source_name, const char *source_url, const LauncherTheme *theme);
// The "Install <extension>" button that installs a picked package file through the provider.
void draw_mod_install_button(LauncherModel *model);
// Text in a colour, or wrapped at the window edge in the current text colour, formatted into at most
// 1023 bytes. Every text of the mod pages is drawn by ImGui::TextUnformatted.
void mod_textf(const ImVec4 &colour, const char *format, ...) __attribute__((format(printf, 2, 3)));
void mod_textf_wrapped(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The BIOS line follows the mod plan when the game needs a verified BIOS.
void mod_refresh_bios_after_change(LauncherModel *model);

// A resource's picker patterns: the comma-separated pieces, empty pieces dropped, spaces kept.
std::vector<std::string> mod_resource_patterns(const char *file_patterns);
// Whether a resource is a folder rather than a file.
bool mod_resource_is_folder(const TalvikLauncherCModResource *resource);
// Gets the picked path (null when cancelled) and whether the provider stored it.
using ModResourcePicked = std::function<void(const char *path, bool applied)>;
// Asks the player for one resource of a feature and stores the pick through the provider; done,
// when set, is called last.
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const TalvikLauncherCModResource *resource, ModResourcePicked done);
// The selected feature's Files section: each resource with its state, pick, clear and open
// buttons. Draws nothing without the provider's resource slots or resources.
void draw_mod_resource_files(LauncherModel *model, const TalvikLauncherCModFeature *feature,
                             const LauncherTheme *theme);
// The compact list of the features the game marks quick, each with its on/off box.
void draw_quick_mods(LauncherModel *model, const LauncherTheme *theme);
