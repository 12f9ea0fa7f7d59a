// What the machine calls of ui/: text translation's view of CPU-to-VRAM uploads.
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"
#include "ui/text_xlate.h"

void ui_wire_machine(void)
{
    g_gpu_hooks.text_xlate_vram_upload = text_xlate_vram_upload;
}
