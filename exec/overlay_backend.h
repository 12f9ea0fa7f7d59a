/* Which compiler tier builds overlays, and the code provider table. Plain C. */
#ifndef PSX_OVERLAY_BACKEND_H
#define PSX_OVERLAY_BACKEND_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef enum OverlayBackendKind {
    OVERLAY_BACKEND_AUTO = 0,
    OVERLAY_BACKEND_GCC = 1,
    OVERLAY_BACKEND_AUTO_ALT = 2,
    OVERLAY_BACKEND_TCC = 3,
    OVERLAY_BACKEND_AUTO_NO_GCC = 4 /* only ever a request */
} OverlayBackendKind;

/* Combines the game's request, PSX_OVERLAY_BACKEND and the toolchain; the result (gcc or tcc)
   also becomes the active backend. */
OverlayBackendKind overlay_backend_resolve(const char *requested, int gcc_toolchain_available);
const char *overlay_backend_name(int kind);
/* 0 until the first choice. */
OverlayBackendKind overlay_backend_active(void);

/* Chooses the backend and selects the one provider. */
void code_provider_init(const char *requested, int gcc_toolchain_available);

/* Tests only: forget the choice and point the active provider back at the real one. */
void overlay_backend_reset(void);

PSX_EXTERN_C_END

#endif
