// How the built-in plug-ins read their options: into a buffer of the given size, a value that is
// not found (or does not fit) being the empty text.
#pragma once

#include <cstring>

#include "mods/host_enhancements.h"
#include "mods/mod_api.h"

namespace QuillfernV4::builtin {

// The buffers, terminating NUL included.
constexpr u32 kOptionBytes = 16;
constexpr u32 kWideOptionBytes = 32; // "multiplier", "instant_budget", "screen_model"
constexpr u32 kPathBytes = 1024;

template <u32 N> struct OptionText {
    char text[N] = {};
};

template <u32 N> OptionText<N> option(const char *package, const char *feature, const char *key)
{
    OptionText<N> value;
    psx_mod_option_value(package, feature, key, value.text, N);
    return value;
}

template <u32 N> OptionText<N> current_option(const char *key)
{
    OptionText<N> value;
    psx_mod_current_option_value(key, value.text, N);
    return value;
}

inline bool is_true(const char *text) { return std::strcmp(text, "true") == 0; }

// A count option: a whole-text decimal above 0, else the fallback.
inline int count_or(const char *text, int fallback)
{
    int value = 0;
    return psx_host_enh_whole_decimal(text, &value) && value > 0 ? value : fallback;
}

} // namespace QuillfernV4::builtin
