// The BIOS images this build accepts, as the launcher and the start's refusals name them. Kept apart
// from the launcher's callbacks: the launch checks name the images without the module builder.
#include "launcher/bios_accepted_images.h"

#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"
#include "exec/psx_bios_module.h"

std::string bios_accepted_images()
{
    std::string text;
    const PsxBiosBackend *const *registry = psx_bios_registry();
    const u32 count = psx_bios_registry_seeded_count();
    for (u32 i = 0; i < count; ++i) {
        const PsxBiosImageInfo *image = registry[i]->image;
        if (!image || image->bundled) continue;
        if (!text.empty()) text += ", ";
        text += image->image_id ? image->image_id : "BIOS";
        text += " (" + std::to_string(image->size / 1024) + " KB)";
    }
    if (count == 0 && s_bios_exe_dir.empty()) return "(this build ships its own BIOS)";
    if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str())) {
        const PsxKnownBiosImage *known = psx_known_bios_images();
        for (int i = 0; i < PSX_BIOS_MODULE_KNOWN_COUNT; ++i) {
            if (text.find(known[i].model) != std::string::npos) continue;
            if (!text.empty()) text += ", ";
            text += std::string(known[i].model) + " (" + std::to_string(known[i].size / 1024) +
                    " KB, built on first use)";
        }
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}
