// The byte-level manifest tables ([[resource]], [[patch]], [[overlay]]) are not read yet. A
// manifest that has one is refused rather than accepted without the content it describes.
#include "mods/mod_manifest_reader.h"

namespace QuillfernV4::manifest {

namespace {

void refuse_table(const ManifestTables &tables, const char *key)
{
    if (has_key(tables.root, key)) fail(std::string("[[") + key + "]] tables are not supported by this build");
}

} // namespace

void read_resource_tables(const ManifestTables &tables) { refuse_table(tables, "resource"); }
void read_patch_tables(const ManifestTables &tables) { refuse_table(tables, "patch"); }
void read_overlay_tables(const ManifestTables &tables) { refuse_table(tables, "overlay"); }

} // namespace QuillfernV4::manifest
