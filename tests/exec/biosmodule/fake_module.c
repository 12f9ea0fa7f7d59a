/* A BIOS module of the tests: built once per broken rule (FAKE_* definitions), or whole. Its
 * constructor leaves a file where FAKE_MODULE_MARKER says, so that a test sees whether it was
 * opened at all. */
#include <stdio.h>
#include <stdlib.h>

#include "exec/psx_bios_module.h"

#ifndef FAKE_ABI
#define FAKE_ABI PSX_BIOS_MODULE_ABI
#endif
#ifndef FAKE_HASH
#define FAKE_HASH PSX_OVERLAY_CODEGEN_HASH
#endif
#ifndef FAKE_INIT_RESULT
#define FAKE_INIT_RESULT 1
#endif
#define FAKE_CRC 0x0BADF00Du

static PsxBiosModuleCallbacks s_kept;
static const OverlayCallbacks *s_overlay;

/* Exported, like the backend below, so that a variant that leaves one out warns of nothing. */
void fake_dispatch(CPUState *cpu, u32 pc)
{
    (void)pc;
    cpu->pc = 0;
}

static void fake_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    (void)target;
    (void)return_address;
    cpu->pc = 0;
}

static const PsxBiosImageInfo s_image = {0, 0, 0, 0, 0, PSX_BIOS_MODULE_IMAGE_BYTES, FAKE_CRC, 0, "", "fake-module",
                                         NULL};
#ifdef FAKE_NO_DISPATCH
const PsxBiosBackend fake_backend = {&s_image, NULL, fake_dispatch_call, NULL, 0, NULL, 0, NULL};
#else
const PsxBiosBackend fake_backend = {&s_image, fake_dispatch, fake_dispatch_call, NULL, 0, NULL, 0, NULL};
#endif

__attribute__((constructor)) static void leave_marker(void)
{
    const char *marker = getenv("FAKE_MODULE_MARKER");
    FILE *f = marker ? fopen(marker, "w") : NULL;
    if (f)
        fclose(f);
}

u32 psx_bios_module_abi(void) { return FAKE_ABI; }
u32 psx_bios_module_codegen_hash(void) { return FAKE_HASH; }

int psx_bios_module_init(const OverlayCallbacks *overlay, const PsxBiosModuleCallbacks *bios)
{
    s_overlay = overlay;
    s_kept = *bios;
    return FAKE_INIT_RESULT;
}

#ifndef FAKE_OMIT_BACKEND
const PsxBiosBackend *psx_bios_module_backend(void) { return &fake_backend; }
#endif

/* What init was handed, for the tests to compare with the host's. */
const PsxBiosModuleCallbacks *fake_module_kept(void) { return &s_kept; }
const OverlayCallbacks *fake_module_overlay(void) { return s_overlay; }
