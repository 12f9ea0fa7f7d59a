// The dashboard's game panel: the cover or the game's artwork gallery with its enlarged view, the
// cover tools over it (download the cover, make a desktop icon), the verdict of the disc check with
// its checklist and note, the disc-set selector, the chosen file and the button that picks another.
// The verdict block and the selector are shared with the first-run setup wizard. Drawn anew every
// frame; the cover download runs on its own worker and is only polled here. Main thread only.
#pragma once

#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The red of a refused disc, whatever the theme.
extern const DazColor kFailureRed;

// The panel as a bordered child "game"; without fill it grows to its contents' height.
void draw_game_panel(LauncherModel *model, const LauncherTheme *theme, bool fill);
// The verdict headline, the plain disc selector (with_selector), the checklist and the note; reveal
// lets a new note ask the dashboard to scroll it into view.
void draw_verdict_block(LauncherModel *model, const LauncherTheme *theme, float width, bool with_selector,
                        bool reveal);
// The disc-set combo, plain or in a box; nothing for a locked disc or fewer than two discs.
void draw_disc_selector(LauncherModel *model, const LauncherTheme *theme, float width, bool boxed);
// The serials a cover is looked up under (each at most 15 characters): the selected disc's, then,
// for a later disc of a set, the first disc's. Answers how many were filled.
int cover_serials(const LauncherModel *model, char out[2][16]);

// The verdict headline's words, colour and icon (texture 0 when it has none).
struct VerdictHeadline {
    const char *text;
    DazColor colour;
    LauncherTexture icon;
    bool has_icon;
};
VerdictHeadline verdict_headline(const LauncherModel *model, const LauncherTheme *theme);
// The height the cover gets in a column visible_h high and a panel width wide: what is left after the
// reserve for everything below it, at most 368; below 96 no cover is drawn.
float game_panel_cover_height(const LauncherModel *model, float visible_h, float width);
