/* Internal-resolution presets shared by every reader and menu that takes a resolution word.
 * Values: -101..-132 integer scales 1x..32x, 1 native, 2..8640 output lines, -1 match the
 * display, -2 automatic. Plain C so the host shell and menus can use the same table. */
#ifndef PSX_IR_PRESETS_H
#define PSX_IR_PRESETS_H

#include <stdbool.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxIrPreset {
    const char *name;  /* lower case, matched with A-Z folded */
    const char *label; /* shown in menus */
    s32 value;
} PsxIrPreset;

enum { PSX_IR_PRESET_COUNT = 41 };

extern const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT];

/* A preset name or plain decimal line count 2..8640; false leaves *out untouched. */
bool psx_ir_parse(const char *text, s32 *out);

PSX_EXTERN_C_END

#endif
