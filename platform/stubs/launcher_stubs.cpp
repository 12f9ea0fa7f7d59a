// Stand-in for the launcher's list of accepted BIOS images until the launcher is built: the
// registered backends that take a player-selected image; no retail image can be built here
// (BIOS modules are not supported by their own stand-in).
#include "launcher/bios_accepted_images.h"

#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"

std::string bios_accepted_images()
{
    std::string text;
    const PsxBiosBackend *const *registry = psx_bios_registry();
    const u32 count = psx_bios_registry_seeded_count();
    for (u32 i = 0; i < count; ++i) {
        const PsxBiosImageInfo *image = registry[i]->image;
        if (!image || image->bundled)
            continue;
        if (!text.empty())
            text += ", ";
        text += image->image_id ? image->image_id : "BIOS";
        text += " (" + std::to_string(image->size / 1024) + " KB)";
    }
    if (text.empty() && count == 0 && s_bios_exe_dir.empty())
        return "(this build ships its own BIOS)";
    return text;
}
