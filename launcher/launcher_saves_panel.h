// The dashboard's saves panel: the PS1's two memory cards (tabs with a wide or compact card, or a
// grid of compact cards) with their Browse and New pickers, and the battery-save and password rows
// of the other console families. Draws at the cursor, main thread only; the card state is the
// model's.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The card picture's width to height, and its width at the standard height of 108.
constexpr float kMemcardAspect = 37.0f / 41.0f;
constexpr float kMemcardPictureH = 108.0f;
constexpr float kMemcardPictureW = kMemcardPictureH * kMemcardAspect;
// From this child width on, a tabbed card is drawn in the wide form.
constexpr float kMemcardWideFrom = 480.0f;

// How many cells of the grid form share a row, and how wide each is.
struct SaveGridLayout {
    int columns;
    float cell_width;
};
SaveGridLayout save_grid_layout(float available_width, float gap, int cells);

// The compact card's picture height when it fills its cell: from the cell's width and the height
// left, within 92..200.
float memcard_fill_picture_height(float width, float available_height);

// One card in the compact form (slot 0 or 1).
void draw_memcard_slot(LauncherModel *model, const LauncherTheme *theme, int slot);
// The card's Browse and New buttons, each button_width wide and 32 high, gap apart.
void memcard_browse_new(LauncherModel *model, float gap, int slot, float button_width);
// The battery save (Import, Clear) and password rows of the other console families.
void draw_save_row(LauncherModel *model, const LauncherTheme *theme);
