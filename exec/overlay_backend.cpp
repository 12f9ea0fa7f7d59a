// The compiler tier and the code provider. Both tiers are served by the one background compiler
// (only its command differs), so the provider keeps the name "gcc" under tcc too.
#include "exec/overlay_backend.h"

#include <cstdlib>
#include <cstring>

#include "exec/code_provider.h"
#include "exec/overlay_autocompile.h"

namespace {

// Reduces a requested tier name, the PSX_OVERLAY_BACKEND variable and the presence of a gcc
// toolchain to either gcc or tcc, and remembers the answer as the active backend.
// overlay_backend_resolve only records the tier, while code_provider_init also points the active
// provider back at s_gcc. A provider set for tests therefore lasts until the next init or reset.
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};

const CodeProvider *s_active_provider = &s_gcc;
OverlayBackendKind s_active_backend = OVERLAY_BACKEND_AUTO;

// Matching is exact and case-sensitive. Null, "auto" and unknown words all give AUTO, so a caller
// cannot tell them apart from the result.
OverlayBackendKind request_kind(const char *requested)
{
    if (requested == nullptr) return OVERLAY_BACKEND_AUTO;
    if (std::strcmp(requested, "gcc") == 0) return OVERLAY_BACKEND_GCC;
    if (std::strcmp(requested, "tcc") == 0) return OVERLAY_BACKEND_TCC;
    if (std::strcmp(requested, "auto-no-gcc") == 0) return OVERLAY_BACKEND_AUTO_NO_GCC;
    return OVERLAY_BACKEND_AUTO;
}

OverlayBackendKind auto_rule(int gcc_toolchain_available)
{
    return gcc_toolchain_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
}

// The effective backend of a request or override kind.
OverlayBackendKind effective(OverlayBackendKind kind, int gcc_toolchain_available)
{
    switch (kind) {
    case OVERLAY_BACKEND_GCC: return OVERLAY_BACKEND_GCC;
    case OVERLAY_BACKEND_TCC:
    case OVERLAY_BACKEND_AUTO_NO_GCC: return OVERLAY_BACKEND_TCC;
    // Only the automatic kinds look at the toolchain; an explicit gcc choice stays gcc even when
    // none was found.
    default: return auto_rule(gcc_toolchain_available);
    }
}

} // namespace

OverlayBackendKind overlay_backend_resolve(const char *requested, int gcc_toolchain_available)
{
    OverlayBackendKind choice = request_kind(requested);
    const char *override_value = std::getenv("PSX_OVERLAY_BACKEND");
    if (override_value != nullptr && override_value[0] != '\0') {
        // "auto" needs its own test because request_kind also returns AUTO for unknown words. With
        // a game request of "tcc", an override of "auto" replaces it, while a misspelt "gc" leaves
        // tcc in force.
        if (std::strcmp(override_value, "auto") == 0)
            choice = OVERLAY_BACKEND_AUTO;
        else if (request_kind(override_value) != OVERLAY_BACKEND_AUTO)
            choice = request_kind(override_value);
    }
    s_active_backend = effective(choice, gcc_toolchain_available);
    return s_active_backend;
}

const char *overlay_backend_name(int kind)
{
    switch (kind) {
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    case OVERLAY_BACKEND_GCC: return "gcc";
    default: return "auto";
    }
}

OverlayBackendKind overlay_backend_active(void) { return s_active_backend; }

void code_provider_init(const char *requested, int gcc_toolchain_available)
{
    overlay_backend_resolve(requested, gcc_toolchain_available);
    s_active_provider = &s_gcc;
}

const CodeProvider *code_provider_active(void) { return s_active_provider; }

void code_provider_set_active_for_tests(const CodeProvider *provider)
{
    s_active_provider = provider != nullptr ? provider : &s_gcc;
}

void overlay_backend_reset(void)
{
    s_active_backend = OVERLAY_BACKEND_AUTO;
    s_active_provider = &s_gcc;
}
