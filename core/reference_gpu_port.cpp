// The machine's side of the reference-timing GPU service (see core/reference_gpu_port.h).
#include "core/reference_gpu_port.h"

int g_source_gpu_runtime_on = 0;
PsxReferenceGpuPort g_reference_gpu_port;
