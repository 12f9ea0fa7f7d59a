// Guest function replacements. Searched linearly on every dispatch of a guest target without
// native code, hence the small fixed table; emulation thread only, no lock.
#include "mods/mod_runtime.h"

namespace {

constexpr u32 kMaxReplacements = 64;
constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr int kReturnAddressRegister = 31;

struct Replacement {
    u32 address; // low 29 bits of the guest function's address
    PsxModFunctionReplacement function;
};

// Entries 0 to count - 1 are in use, with no gaps and no key twice. Their order carries no
// meaning.
Replacement s_replacements[kMaxReplacements];
int s_replacement_depth = 0;

// Index of the entry with the key, or g_psx_mod_function_replacement_count.
u32 find_replacement(u32 key)
{
    u32 i = 0;
    while (i < g_psx_mod_function_replacement_count && s_replacements[i].address != key)
        ++i;
    return i;
}

} // namespace

extern "C" {

u32 g_psx_mod_function_replacement_count = 0;

int psx_mod_set_function_replacement(u32 address, PsxModFunctionReplacement function)
{
    if (address == 0 || (address & 3u) != 0)
        return 0;
    // Dropping the top three bits makes the mirrors of one address share a key: 0x80012340 and
    // 0xA0012340 both become 0x00012340.
    const u32 key = address & kLow29;
    const u32 index = find_replacement(key);
    if (index < g_psx_mod_function_replacement_count) {
        if (function) {
            s_replacements[index].function = function;
        } else {
            // The last entry fills the hole, which keeps the table dense; removing the last entry
            // just copies it onto itself.
            s_replacements[index] = s_replacements[g_psx_mod_function_replacement_count - 1];
            --g_psx_mod_function_replacement_count;
        }
        return 1;
    }
    // Removing a replacement that was never set counts as success.
    if (!function)
        return 1;
    // Only a new key needs a free slot, so an existing entry can still be changed or removed when
    // all 64 are taken.
    if (g_psx_mod_function_replacement_count == kMaxReplacements)
        return 0;
    s_replacements[g_psx_mod_function_replacement_count++] = Replacement{key, function};
    return 1;
}

// Resetting the count is enough, because nothing reads an entry at or behind it.
void psx_mod_clear_function_replacements(void) { g_psx_mod_function_replacement_count = 0; }

int psx_mod_function_replacement_depth(void) { return s_replacement_depth; }

// Puts the depth back after a jump out of a replacement, which skips the restore in
// psx_mod_try_function_replacement.
void psx_mod_function_replacement_restore_depth(int depth) { s_replacement_depth = depth; }

int psx_mod_try_function_replacement(CPUState *cpu, u32 target)
{
    if (!cpu || g_psx_mod_function_replacement_count == 0)
        return 0;
    const u32 index = find_replacement(target & kLow29);
    if (index == g_psx_mod_function_replacement_count)
        return 0;
    // Taken before the call, since the replacement may change ra itself.
    const u32 return_address = cpu->gpr[kReturnAddressRegister];
    const int saved_depth = s_replacement_depth;
    s_replacement_depth = saved_depth + 1;
    // The entry is not read again after this call, so the function may set or clear replacements
    // while it runs. An answer of 0 leaves PC alone and reports the target as not handled.
    const int handled = s_replacements[index].function(cpu, target);
    s_replacement_depth = saved_depth;
    if (!handled)
        return 0;
    cpu->pc = return_address;
    return 1;
}

} // extern "C"
