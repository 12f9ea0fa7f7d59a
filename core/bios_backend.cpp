// The active compiled BIOS backend and the dispatch into it (see core/bios_backend.h). The
// dispatch entry points have a file of their own: tests steer them with --wrap, which reaches
// only calls from other files.
#include "core/bios_backend.h"

#include <cstring>

#include "core/bios_hle.h"

PsxBiosImageInfo psx_bios_image;
const PsxKernelBody *psx_bios_kernel_bodies = nullptr;
u32 psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange *psx_bios_kernel_patch_ranges = nullptr;
u32 psx_bios_kernel_patch_range_count = 0;

static const PsxBiosBackend *s_active = nullptr;

int psx_bios_activate(const PsxBiosBackend *backend)
{
    if (!backend || !backend->image)
        return 0;
    s_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    // The host shell configures the call emulation from its plan after choosing the backend.
    psx_bios_hle_configure(0, 0);
    return 1;
}

const PsxBiosBackend *psx_bios_active(void) { return s_active; }

void psx_bios_deactivate(void)
{
    s_active = nullptr;
    std::memset(&psx_bios_image, 0, sizeof psx_bios_image);
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
}

void psx_dispatch(CPUState *cpu, u32 pc)
{
    if (s_active && s_active->dispatch)
        s_active->dispatch(cpu, pc);
}

void psx_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    if (s_active && s_active->dispatch_call)
        s_active->dispatch_call(cpu, target, return_address);
}

int psx_bios_is_entry(u32 address)
{
    if (!s_active || !s_active->is_entry)
        return 0;
    return s_active->is_entry(address);
}

int psx_bios_image_is_scph1001(void) { return psx_bios_image.crc32 == PSX_BIOS_SCPH1001_CRC32; }
