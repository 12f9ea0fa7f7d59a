/* The settings menu model drawn with Dear ImGui into the ImGui frame the caller has begun (between
 * its new-frame and render calls), with pointer input: rows, section list, "-"/"+" for integers,
 * "< Back", "Resume" and a text field for text items. Same palettes as the software renderer.
 * Plain C. */
#ifndef PSX_RUNTIME_UI_IMGUI_H
#define PSX_RUNTIME_UI_IMGUI_H

#include "core/psx_types.h"
#include "ui/talvik_runtime_ui.h"

PSX_EXTERN_C_BEGIN

/* Nothing without a model or a current ImGui context. Draws the menu window while the model is
 * open, then the toast while it is visible; counts the status down by 60 x the frame time. */
void talvik_runtime_ui_render_imgui(TalvikRuntimeUi *ui);

/* What a row shows as an item's value: "OPEN" for actions, a text item's text or "(not set)",
 * "On"/"Off", a choice's label, the decimal value ("input.gyro_sensitivity": value / 100 as
 * "1.25x"); "Unavailable" when the value cannot be read or has no label. Always terminated. */
void talvik_runtime_ui_imgui_value_text(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, char *out,
                                        size_t cap);
/* The footer's hint line of the normal layout (touch: "Tap a section or setting"). */
void talvik_runtime_ui_imgui_footer_text(const TalvikRuntimeUi *ui, int touch, char *out, size_t cap);

PSX_EXTERN_C_END

#endif
