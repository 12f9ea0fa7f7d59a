// Native replacements of guest functions. The table is small (128 entries) and searched linearly:
// the hook runs only at calls, and only while at least one override is registered.
//
// The hook and the guest-call helpers run guest code, which may leave by longjmp: their frames
// hold only plain values.
#include "exec/func_override.h"

#include <cstring>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dirty_ram_interp.h"
#include "exec/psx_bios_backend.h"

// Lets native code stand in for guest functions, keyed by physical entry address. The registration
// forms check their own arguments and share one routine that fills the table; installing then
// publishes the hook, which is needed after the first registration but not after later ones, since
// the hook reads the live table. On a call the hook finds the entry, verifies its guard words,
// runs the replacement and charges its cycles, or answers 0 so that the guest code runs. The
// active and bypass addresses let a replacement call the function it replaced.
int (*g_psx_func_override_hook)(CPUState *cpu, u32 physical_target) = nullptr;

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kKseg0 = 0x80000000u;
constexpr u32 kRegRa = 31;

struct FuncOverrideEntry {
    char name[FUNC_OVERRIDE_NAME_BYTES];
    u32 address;
    FuncOverrideFn replacement;
    FuncOverrideWrapperFn wrapper;
    void *context;
    u64 calls;
    u64 guard_misses;
    u32 guard_words[FUNC_OVERRIDE_MAX_GUARDS];
    int guard_count;
    int package;
    int credit;
};

FuncOverrideEntry s_entries[FUNC_OVERRIDE_MAX];
int s_count = 0;
// Physical address of the override whose replacement is running, 0 for none. The value is free for
// that use because registration refuses physical address 0.
u32 s_active_address = 0;
// Physical address whose next pass through the hook must go to the guest code, 0 for none.
u32 s_bypass_address = 0;

// What one registration asks for, whichever form it came through.
struct Request {
    const char *name;
    u32 address;
    FuncOverrideFn replacement;
    const u32 *guard_words;
    int guard_count;
    int credit;
    int package;
    FuncOverrideWrapperFn wrapper;
    void *context;
};

int find_entry(u32 physical)
{
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].address == physical)
            return i;
    }
    return -1;
}

// The checks common to every form come after the form's own, then the table, the address and the
// duplicate, in that order.
int add_entry(const Request &r)
{
    if (!r.replacement || r.credit < FUNC_OVERRIDE_CREDIT_SELF)
        return FUNC_OVERRIDE_BAD_ARGUMENT;
    if (s_count >= FUNC_OVERRIDE_MAX)
        return FUNC_OVERRIDE_FULL;
    // 0x80046264 is stored as 0x00046264, so registering the same function through another segment
    // counts as a duplicate.
    const u32 physical = r.address & kPhysMask;
    if (physical == 0)
        return FUNC_OVERRIDE_BAD_ARGUMENT;
    if (find_entry(physical) >= 0)
        return FUNC_OVERRIDE_DUPLICATE;
    FuncOverrideEntry &e = s_entries[s_count++];
    // The slot may still hold an entry removed earlier. Clearing it zeroes the counters and also
    // supplies the name's terminator, since strncpy below leaves the last byte alone.
    e = FuncOverrideEntry{};
    std::strncpy(e.name, r.name ? r.name : "", FUNC_OVERRIDE_NAME_BYTES - 1);
    e.address = physical;
    e.replacement = r.replacement;
    e.wrapper = r.wrapper;
    // Name and guard words are copied, but the context is kept as a pointer and must outlive the
    // entry.
    e.context = r.context;
    e.guard_count = r.guard_count;
    if (r.guard_count > 0)
        std::memcpy(e.guard_words, r.guard_words, sizeof(u32) * static_cast<unsigned>(r.guard_count));
    e.package = r.package;
    e.credit = r.credit;
    return FUNC_OVERRIDE_OK;
}

// Has to pass before add_entry, which copies guard_count words without checking the count or the
// pointer. A minimum of 1 makes guards compulsory; with 0 they are optional.
bool guards_valid(const u32 *guard_words, int guard_count, int minimum)
{
    if (guard_count < minimum || guard_count > FUNC_OVERRIDE_MAX_GUARDS)
        return false;
    return guard_count == 0 || guard_words != nullptr;
}

// Compares the guest's current code with the expected words, so a replacement stays out while
// other code occupies its address. For 0x00046264, guard 2 is read at 0x8004626C. An entry without
// guards matches every time.
bool guards_match(const FuncOverrideEntry &e)
{
    for (int j = 0; j < e.guard_count; ++j) {
        if (psx_peek_word_untraced((e.address | kKseg0) + 4u * static_cast<u32>(j)) != e.guard_words[j])
            return false;
    }
    return true;
}

} // namespace

int func_override_add(const char *name, u32 address, FuncOverrideFn replacement, int credit)
{
    return add_entry({name, address, replacement, nullptr, 0, credit, 0, nullptr, nullptr});
}

int func_override_add_guarded(const char *name, u32 address, FuncOverrideFn replacement, const u32 *guard_words,
                              int guard_count, int credit)
{
    if (!guards_valid(guard_words, guard_count, 1))
        return FUNC_OVERRIDE_BAD_ARGUMENT;
    return add_entry({name, address, replacement, guard_words, guard_count, credit, 0, nullptr, nullptr});
}

int func_override_add_package(const char *name, u32 address, FuncOverrideFn replacement, const u32 *guard_words,
                              int guard_count, int credit)
{
    if (!guards_valid(guard_words, guard_count, 0))
        return FUNC_OVERRIDE_BAD_ARGUMENT;
    return add_entry({name, address, replacement, guard_words, guard_count, credit, 1, nullptr, nullptr});
}

int func_override_add_package_scoped(const char *name, u32 address, FuncOverrideFn replacement,
                                     const u32 *guard_words, int guard_count, int credit,
                                     FuncOverrideWrapperFn wrapper, void *context)
{
    if (!guards_valid(guard_words, guard_count, 0) || !wrapper || !context)
        return FUNC_OVERRIDE_BAD_ARGUMENT;
    return add_entry({name, address, replacement, guard_words, guard_count, credit, 1, wrapper, context});
}

void func_override_install(void) { g_psx_func_override_hook = s_count > 0 ? func_override_hook : nullptr; }

int func_override_hook(CPUState *cpu, u32 physical_address)
{
    const int index = find_entry(physical_address);
    if (index < 0)
        return 0;
    if (physical_address == s_bypass_address) {
        // Used up at once: only this one entry reaches the guest code, and if that code calls
        // itself, the replacement runs again.
        s_bypass_address = 0;
        return 0;
    }
    FuncOverrideEntry &e = s_entries[index];
    if (!guards_match(e)) {
        ++e.guard_misses;
        return 0;
    }
    // Kept in a local so that overrides can nest: when one replacement calls a guest function that
    // is also overridden, the outer address is active again afterwards.
    const u32 previous_active = s_active_address;
    s_active_address = physical_address;
    ++e.calls;
    // Read before the call, so the charge does not depend on what the table holds once the
    // replacement has run.
    const int credit = e.credit;
    const int handled = e.wrapper ? e.wrapper(cpu, e.replacement, e.context) : e.replacement(cpu);
    s_active_address = previous_active;
    // A replacement that declines still counts in calls but costs no cycles, and the guest
    // function runs as usual.
    if (!handled)
        return 0;
    // Zero and negative credits charge nothing here.
    if (credit > 0)
        psx_cyc_charge(static_cast<u32>(credit));
    return 1;
}

void func_override_guest_call(CPUState *cpu, u32 address, u32 return_address)
{
    const u32 saved_ra = cpu->gpr[kRegRa];
    // The guest function returns through ra, so it must hold the address the dispatcher is told to
    // expect; the caller's own value comes back afterwards.
    cpu->gpr[kRegRa] = return_address;
    psx_dispatch_call(cpu, address, return_address);
    cpu->gpr[kRegRa] = saved_ra;
}

void func_override_call_original(CPUState *cpu)
{
    // Outside a running replacement there is no original to call.
    if (s_active_address == 0)
        return;
    const u32 saved_bypass = s_bypass_address;
    const u32 ra = cpu->gpr[kRegRa];
    // Without this the dispatch below would find the override again and re-enter the replacement.
    s_bypass_address = s_active_address;
    psx_dispatch_call(cpu, s_active_address | kKseg0, ra);
    cpu->gpr[kRegRa] = ra;
    // The hook normally has cleared the bypass by now. Restoring the saved value also withdraws it
    // if the dispatch never reached the hook, and keeps an outer one intact.
    s_bypass_address = saved_bypass;
}

int func_override_active(u32 *address)
{
    if (address)
        *address = s_active_address;
    return s_active_address != 0;
}

int func_override_reset_package_armed(void)
{
    int kept = 0;
    // Compacts in place and keeps the order: own, package, own becomes own, own, and the answer is
    // 1. Indices obtained earlier may then name other entries.
    for (int i = 0; i < s_count; ++i) {
        if (!s_entries[i].package)
            s_entries[kept++] = s_entries[i];
    }
    const int removed = s_count - kept;
    s_count = kept;
    if (removed > 0) {
        s_active_address = 0;
        s_bypass_address = 0;
        // Withdraws the hook when the last entry has gone.
        func_override_install();
    }
    return removed;
}

int func_override_count(void) { return s_count; }

int func_override_get(int index, char *name, int name_len, u32 *address, u64 *calls)
{
    return func_override_get_ex(index, name, name_len, address, calls, nullptr, nullptr, nullptr);
}

int func_override_get_ex(int index, char *name, int name_len, u32 *address, u64 *calls, u64 *guard_misses,
                         int *guard_count, int *credit)
{
    if (index < 0 || index >= s_count)
        return 0;
    const FuncOverrideEntry &e = s_entries[index];
    if (name && name_len > 0) {
        // Leaves room for the terminator: a buffer of 4 receives "upd" from "update", and a buffer
        // of 1 an empty string.
        const std::size_t length = strnlen(e.name, static_cast<std::size_t>(name_len - 1));
        std::memcpy(name, e.name, length);
        name[length] = '\0';
    }
    if (address) *address = e.address;
    if (calls) *calls = e.calls;
    if (guard_misses) *guard_misses = e.guard_misses;
    if (guard_count) *guard_count = e.guard_count;
    if (credit) *credit = e.credit;
    return 1;
}

void func_override_clear(void)
{
    // The old entries stay in memory but are out of reach; add_entry clears each slot before using
    // it again.
    s_count = 0;
    s_active_address = 0;
    s_bypass_address = 0;
    g_psx_func_override_hook = nullptr;
}
