/* The code provider: how the rest of the system reaches the background compiler. Plain C. */
#ifndef PSX_CODE_PROVIDER_H
#define PSX_CODE_PROVIDER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct CodeProvider {
    const char *name;
    int (*configured)(void);
    int (*request)(void); /* nonzero: a compile run started */
    int (*busy)(void);
    void (*poll_main)(void);
} CodeProvider;

/* The active provider (never null). */
const CodeProvider *code_provider_active(void);
/* Tests only: stand a provider of their own in for the real one (null restores it). */
void code_provider_set_active_for_tests(const CodeProvider *provider);

PSX_EXTERN_C_END

#endif
