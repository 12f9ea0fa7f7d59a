/* The layout of the launcher's mod records and table as a C compiler lays them out, beside the
 * offsets the launcher expects of them. Plain C. */
#ifndef TESTS_MODS_LAUNCHER_MODS_LAYOUT_H
#define TESTS_MODS_LAUNCHER_MODS_LAYOUT_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct LauncherModsLayoutRow {
    const char *member; /* "<record>.<member>", or "<record>.size" for the record's size */
    size_t actual;
    size_t expected;
} LauncherModsLayoutRow;

const LauncherModsLayoutRow *launcher_mods_layout_rows(size_t *count);

PSX_EXTERN_C_END

#endif
