// The mod snapshot section: the registry of providers and guards, the loaded observers, the layout
// cookie, and the capture and parsing of "MSNP" sections. Sections come from state files a player
// can hand us, so parsing checks every length against what remains and allocates nothing.
#include "mods/mod_snapshot.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/psx_hash.h"
#include "core/state_check.h"
#include "mods/mod_package.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"

namespace {

using QuillfernV4::state;

// Holds providers and guards alike. A guard has null size, write and read, and its layout is 0
// unless it also stands for a legacy record; ready may be null for both kinds.
struct SnapshotSectionEntry {
    char name[PSX_MOD_SNAPSHOT_MAX_NAME + 1];
    u32 layout;
    PsxModSnapshotSizeFn size;
    PsxModSnapshotWriteFn write;
    PsxModSnapshotValidateFn validate;
    PsxModSnapshotReadFn read;
    PsxModSnapshotReadyFn ready;
    u32 is_guard;
};

struct SnapshotObserverEntry {
    char name[PSX_MOD_SNAPSHOT_MAX_NAME + 1];
    PsxModSnapshotLoadedFn callback;
};

// The first s_registry_count entries are kept in strcmp order of their names. That order, not the
// order of registration, decides the record order in a section and the numbering of legacy guards.
SnapshotSectionEntry s_registry[PSX_MOD_SNAPSHOT_MAX_ENTRIES];
int s_registry_count = 0;
// Counts the guards with a nonzero layout, which is the number of mask bits that
// layout_cookie_with_mask looks at.
int s_legacy_guards = 0;
SnapshotObserverEntry s_observers[PSX_MOD_SNAPSHOT_MAX_ENTRIES];
int s_observer_count = 0;

// The scan stops one past the longest allowed name, so an overlong or unterminated name is refused
// without being read to its end.
bool valid_section_name(const char *name)
{
    if (!name)
        return false;
    const std::size_t length = strnlen(name, PSX_MOD_SNAPSHOT_MAX_NAME + 1);
    return length <= PSX_MOD_SNAPSHOT_MAX_NAME && QuillfernV4::valid_id(std::string_view(name, length));
}

// The entry's name doubles as its package id. Activity is asked afresh each time, so it follows
// changes of the plan or the netplay session.
bool entry_active(const SnapshotSectionEntry &entry) { return mod_runtime_snapshot_package_active(entry.name) != 0; }

// Assembles the value byte by byte, which works at any alignment and on any host byte order: 10 27
// 00 00 gives 10000.
u32 load_le32(const u8 *p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

void store_le32(u8 *p, u32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(value >> (8 * i));
}

// The first entry whose name is not below name; *same tells whether it has that very name.
int insertion_point(const char *name, bool *same)
{
    int index = 0;
    while (index < s_registry_count && std::strcmp(s_registry[index].name, name) < 0)
        ++index;
    *same = index < s_registry_count && std::strcmp(s_registry[index].name, name) == 0;
    return index;
}

// Inserts entry (its name already set) in name order; false for a name registered before.
bool insert_entry(const SnapshotSectionEntry &entry)
{
    bool same = false;
    const int index = insertion_point(entry.name, &same);
    if (same)
        return false;
    // Shifts from the end so that no entry is overwritten before it was copied: inserting b into
    // a, c moves c to 2 and puts b at 1. Indices and pointers into the registry taken earlier may
    // then name another entry. The caller has already made sure that a slot is free.
    for (int i = s_registry_count; i > index; --i)
        s_registry[i] = s_registry[i - 1];
    s_registry[index] = entry;
    ++s_registry_count;
    return true;
}

// The cookie of the active providers and of the legacy guards whose bit is set in mask (legacy
// guards are numbered in registry order, included or not).
u32 layout_cookie_with_mask(u32 mask)
{
    u32 hash = PSX_FNV1A32_BASIS;
    bool any = false;
    u32 legacy_index = 0;
    for (int i = 0; i < s_registry_count; ++i) {
        const SnapshotSectionEntry &entry = s_registry[i];
        bool included = false;
        // Providers count by being active now, whatever the mask says. A guard without a layout
        // has no part in the cookie and takes no number.
        if (!entry.is_guard) {
            included = entry_active(entry);
        } else if (entry.layout != 0) {
            // With two legacy guards, mask 2 leaves out the first and includes the second. The
            // number advances in both cases, so a bit keeps its meaning.
            included = (mask >> legacy_index & 1u) != 0;
            ++legacy_index;
        }
        if (!included)
            continue;
        // The terminating NUL is hashed too, which marks where the name ends and the layout bytes
        // begin.
        hash = psx_fnv1a32(hash, entry.name, std::strlen(entry.name) + 1);
        u8 layout[4];
        store_le32(layout, entry.layout);
        hash = psx_fnv1a32(hash, layout, sizeof layout);
        any = true;
    }
    // 0 is reserved for "nothing included", so a real hash that happens to be 0 is turned into 1.
    if (!any)
        return 0;
    return hash != 0 ? hash : 1;
}

// The active providers in registry order: their places and, for the consistency check after
// writing, their names and size answers.
struct ListedProvider {
    int index;
    char name[PSX_MOD_SNAPSHOT_MAX_NAME + 1];
    PsxModSnapshotSizeFn size;
    u32 payload_size;
};

struct ProviderList {
    ListedProvider providers[PSX_MOD_SNAPSHOT_MAX_ENTRIES];
    int count;
};

// Copies the name along with the index, so that still_consistent can tell if another entry has
// since moved to that place.
void list_active_providers(ProviderList &list)
{
    list.count = 0;
    for (int i = 0; i < s_registry_count; ++i) {
        const SnapshotSectionEntry &entry = s_registry[i];
        if (entry.is_guard || !entry_active(entry))
            continue;
        ListedProvider &listed = list.providers[list.count++];
        listed.index = i;
        std::memcpy(listed.name, entry.name, sizeof listed.name);
        listed.size = entry.size;
        listed.payload_size = 0;
    }
}

int count_active_providers()
{
    int count = 0;
    for (int i = 0; i < s_registry_count; ++i)
        if (!s_registry[i].is_guard && entry_active(s_registry[i]))
            ++count;
    return count;
}

// The section's total size with every provider's size answer kept; false above the cap.
bool size_pass(ProviderList &list, u32 *total)
{
    // The sum is 64 bits wide because payload sizes are 32-bit answers from the providers and
    // could wrap a narrower sum. It is checked after every addition, so on success it fits the
    // 32-bit total.
    u64 sum = PSX_MOD_SNAPSHOT_HEADER_BYTES;
    for (int i = 0; i < list.count; ++i) {
        ListedProvider &listed = list.providers[i];
        listed.payload_size = listed.size();
        sum += PSX_MOD_SNAPSHOT_RECORD_HEAD_BYTES + std::strlen(listed.name) + listed.payload_size;
        if (sum > PSX_MOD_SNAPSHOT_MAX_BYTES)
            return false;
    }
    *total = static_cast<u32>(sum);
    return true;
}

// Writes four header words (tag, version, record count, zero), then per record the layout, name
// length and payload size, followed by the name without its NUL and the payload. The list must
// have been through size_pass, and total must be its result.
bool write_pass(const ProviderList &list, u8 *buffer, u32 total)
{
    store_le32(buffer, PSX_MOD_SNAPSHOT_MAGIC);
    store_le32(buffer + 4, PSX_MOD_SNAPSHOT_VERSION);
    store_le32(buffer + 8, static_cast<u32>(list.count));
    store_le32(buffer + 12, 0);
    u64 at = PSX_MOD_SNAPSHOT_HEADER_BYTES;
    for (int i = 0; i < list.count; ++i) {
        const ListedProvider &listed = list.providers[i];
        const SnapshotSectionEntry &entry = s_registry[listed.index];
        const u32 payload_size = entry.size();
        const u32 name_length = static_cast<u32>(std::strlen(listed.name));
        // A provider whose size changed since size_pass would overrun or leave a gap, so both the
        // size and the remaining room are checked before a byte of the record is written.
        if (payload_size != listed.payload_size ||
            at + PSX_MOD_SNAPSHOT_RECORD_HEAD_BYTES + name_length + payload_size > total)
            return false;
        store_le32(buffer + at, entry.layout);
        store_le32(buffer + at + 4, name_length);
        store_le32(buffer + at + 8, payload_size);
        at += PSX_MOD_SNAPSHOT_RECORD_HEAD_BYTES;
        std::memcpy(buffer + at, listed.name, name_length);
        at += name_length;
        if (!entry.write(buffer + at, payload_size))
            return false;
        at += payload_size;
    }
    // Only an exactly filled buffer is accepted; the parser likewise refuses trailing bytes.
    return at == total;
}

// Nothing moved while the providers wrote: the same active providers at the same places, ready,
// and with the sizes they wrote.
bool still_consistent(const ProviderList &written)
{
    static ProviderList s_again; // emulation thread only; too large for a guest-reachable stack
    list_active_providers(s_again);
    // The counts are compared first, so the loop below may index both lists with the same i.
    if (s_again.count != written.count || !psx_mod_snapshot_ready())
        return false;
    for (int i = 0; i < written.count; ++i) {
        const ListedProvider &before = written.providers[i];
        const ListedProvider &now = s_again.providers[i];
        if (now.index != before.index || std::strcmp(now.name, before.name) != 0 ||
            s_registry[now.index].size() != before.payload_size)
            return false;
    }
    return true;
}

// Owns nothing: entry points into the registry and payload into the caller's section, so a record
// is valid only while both stay unchanged.
struct ParsedRecord {
    const SnapshotSectionEntry *entry;
    const u8 *payload;
    u32 size;
};

struct ParsedSection {
    ParsedRecord records[PSX_MOD_SNAPSHOT_MAX_ENTRIES];
    u32 count;
};

// The registry index of the entry named by these bytes, or -1.
int find_entry(const u8 *name, u32 length)
{
    // The stored name has no NUL, so the lengths must agree before the bytes are compared;
    // otherwise "ab" would match a registered "abc".
    for (int i = 0; i < s_registry_count; ++i)
        if (std::strlen(s_registry[i].name) == length && std::memcmp(s_registry[i].name, name, length) == 0)
            return i;
    return -1;
}

// Records why a stored section is refused (the state loader prints it); always false.
__attribute__((format(printf, 1, 2))) bool refuse(const char *format, ...)
{
    // A longer message is cut to 191 characters plus the NUL.
    char text[192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    psx_state_refuse("mod snapshot", "%s", text);
    return false;
}

// The size is checked first because the reads after it need the whole header to be there.
bool parse_header(const u8 *section, u32 size, u32 active, u32 *record_count)
{
    if (!section || size < PSX_MOD_SNAPSHOT_HEADER_BYTES || size > PSX_MOD_SNAPSHOT_MAX_BYTES)
        return refuse("size %u is outside 16..16777216", size);
    if (load_le32(section) != PSX_MOD_SNAPSHOT_MAGIC)
        return refuse("tag is not MSNP");
    if (load_le32(section + 4) != PSX_MOD_SNAPSHOT_VERSION)
        return refuse("version %u is not 1", load_le32(section + 4));
    if (load_le32(section + 12) != 0)
        return refuse("reserved word is not 0");
    *record_count = load_le32(section + 8);
    // Each active provider needs a record, so fewer records than that cannot be complete. More are
    // possible, since legacy guards may have records too.
    if (*record_count < 1 || *record_count > PSX_MOD_SNAPSHOT_MAX_ENTRIES || *record_count < active)
        return refuse("record count %u is outside %u..64", *record_count, active > 1 ? active : 1);
    return true;
}

// Checks structure, names, order and layouts but calls no validate function. After false, out may
// be partly filled and must not be used.
bool parse_section(const u8 *section, u32 size, ParsedSection &out)
{
    out.count = 0;
    const u32 active = static_cast<u32>(count_active_providers());
    u32 record_count = 0;
    if (!parse_header(section, size, active, &record_count))
        return false;
    u32 at = PSX_MOD_SNAPSHOT_HEADER_BYTES;
    int previous = -1;
    u32 providers = 0;
    for (u32 r = 0; r < record_count; ++r) {
        // Every step checks the remaining bytes before it advances, so at never exceeds size and
        // size - at cannot wrap below zero.
        if (size - at < PSX_MOD_SNAPSHOT_RECORD_HEAD_BYTES)
            return refuse("record %u is cut short", r);
        const u32 layout = load_le32(section + at);
        const u32 name_length = load_le32(section + at + 4);
        const u32 payload_size = load_le32(section + at + 8);
        at += PSX_MOD_SNAPSHOT_RECORD_HEAD_BYTES;
        if (name_length < 1 || name_length > PSX_MOD_SNAPSHOT_MAX_NAME || name_length > size - at)
            return refuse("record %u name length %u is out of range", r, name_length);
        const int index = find_entry(section + at, name_length);
        if (index < 0)
            return refuse("record %u names no registered section", r);
        // Strictly rising registry indices rule out repeated names, and also keep the record count
        // within the registry's size and so within out.records.
        if (index <= previous)
            return refuse("record %u is out of order or repeated", r);
        const SnapshotSectionEntry &entry = s_registry[index];
        // A guard registered without a layout has no validate function. Refusing layout 0 here
        // keeps psx_mod_snapshot_validate from calling a null pointer.
        if (entry.layout == 0 || entry.layout != layout)
            return refuse("record %u layout %u is not %s's", r, layout, entry.name);
        // Legacy guard records are accepted whether or not their package is active, and are left
        // out of the provider count.
        if (!entry.is_guard) {
            if (!entry_active(entry))
                return refuse("record %u belongs to the inactive package %s", r, entry.name);
            ++providers;
        }
        at += name_length;
        if (payload_size > size - at)
            return refuse("record %u payload of %u bytes is cut short", r, payload_size);
        out.records[out.count++] = ParsedRecord{&entry, section + at, payload_size};
        at += payload_size;
        previous = index;
    }
    if (at != size)
        return refuse("has %u bytes after its last record", size - at);
    // The counted records are distinct and all belong to active providers, so equal counts mean
    // none is missing. With two active providers and one guard record, record_count is 3 and
    // providers is 2.
    if (providers != active)
        return refuse("lacks the record of an active package");
    return true;
}

} // namespace

// Everything but ready is required, and layout 0 is refused because the parser accepts no record
// with it. Returns 0 for a bad argument, a full registry or a name already taken by a provider or
// guard.
int psx_mod_register_snapshot_provider(const char *name, const ZIDOviSnapshotProvider *provider)
{
    if (!valid_section_name(name) || !provider || provider->layout == 0 || !provider->size || !provider->write ||
        !provider->validate || !provider->read)
        return 0;
    // Has to be tested here, as insert_entry shifts the entries up without checking for room.
    if (s_registry_count >= PSX_MOD_SNAPSHOT_MAX_ENTRIES)
        return 0;
    SnapshotSectionEntry entry{};
    std::strcpy(entry.name, name);
    entry.layout = provider->layout;
    entry.size = provider->size;
    entry.write = provider->write;
    entry.validate = provider->validate;
    entry.read = provider->read;
    entry.ready = provider->ready;
    entry.is_guard = 0;
    return insert_entry(entry) ? 1 : 0;
}

// The legacy layout and its validate function come together or not at all: a layout alone would
// let a record through the parser with nothing to validate it.
int psx_mod_register_snapshot_guard(const char *name, PsxModSnapshotReadyFn ready, u32 legacy_layout,
                                    PsxModSnapshotValidateFn legacy_validate)
{
    if (!valid_section_name(name) || (legacy_layout != 0) != (legacy_validate != nullptr))
        return 0;
    // The limit on legacy guards bounds the work of psx_mod_snapshot_layout_cookie_matches, which
    // doubles with each of them.
    if (s_registry_count >= PSX_MOD_SNAPSHOT_MAX_ENTRIES ||
        (legacy_layout != 0 && s_legacy_guards >= PSX_MOD_SNAPSHOT_MAX_LEGACY_GUARDS))
        return 0;
    SnapshotSectionEntry entry{};
    std::strcpy(entry.name, name);
    entry.layout = legacy_layout;
    entry.validate = legacy_validate;
    entry.ready = ready;
    entry.is_guard = 1;
    if (!insert_entry(entry))
        return 0;
    // Counted only after the insertion succeeded, so a refused duplicate does not raise the number
    // of masks.
    if (legacy_layout != 0)
        ++s_legacy_guards;
    return 1;
}

// Names must be unique among observers, but the same callback may be registered under several
// names. Observers are called in the order of registration.
int psx_mod_register_snapshot_loaded_observer(const char *name, PsxModSnapshotLoadedFn callback)
{
    if (!valid_section_name(name) || !callback || s_observer_count >= PSX_MOD_SNAPSHOT_MAX_ENTRIES)
        return 0;
    for (int i = 0; i < s_observer_count; ++i)
        if (std::strcmp(s_observers[i].name, name) == 0)
            return 0;
    SnapshotObserverEntry &observer = s_observers[s_observer_count++];
    std::strcpy(observer.name, name);
    observer.callback = callback;
    return 1;
}

// Inactive entries and those without a ready function hold nothing up; the first active one that
// answers no decides. An empty registry is ready.
int psx_mod_snapshot_ready(void)
{
    for (int i = 0; i < s_registry_count; ++i) {
        const SnapshotSectionEntry &entry = s_registry[i];
        if (entry.ready && entry_active(entry) && !entry.ready())
            return 0;
    }
    return 1;
}

// Mask 0 leaves out all legacy guards, so the current cookie describes the active providers alone.
u32 psx_mod_snapshot_layout_cookie(void) { return layout_cookie_with_mask(0); }

// Tries the active providers with every subset of the legacy guards: two guards give masks 0 to 3.
// Mask 0 is the current cookie, so an up-to-date state matches on the first try.
int psx_mod_snapshot_layout_cookie_matches(u32 cookie)
{
    const u32 masks = 1u << s_legacy_guards;
    for (u32 mask = 0; mask < masks; ++mask)
        if (layout_cookie_with_mask(mask) == cookie)
            return 1;
    return 0;
}

// Returns 1 with a null buffer and size 0 when there is nothing to store, so callers must look at
// the buffer as well as the result. Returns 0 on failure, also with a null buffer. A returned
// buffer comes from malloc and passes to the caller.
int psx_mod_snapshot_capture(u8 **out, u32 *out_size)
{
    if (!out || !out_size)
        return 0;
    *out = nullptr;
    *out_size = 0;
    if (s_registry_count == 0)
        return 1;
    if (!psx_mod_snapshot_ready())
        return 0;
    static ProviderList s_list; // emulation thread only; too large for a guest-reachable stack
    list_active_providers(s_list);
    if (s_list.count == 0)
        return 1;
    u32 total = 0;
    if (!size_pass(s_list, &total))
        return 0;
    u8 *buffer = static_cast<u8 *>(std::malloc(total));
    if (!buffer)
        return 0;
    // The order matters: the buffer must be completely written before it is parsed, and the last
    // check puts it through the same rules a stored section must pass. Any failure frees it.
    if (!write_pass(s_list, buffer, total) || !still_consistent(s_list) || !psx_mod_snapshot_validate(buffer, total)) {
        std::free(buffer);
        return 0;
    }
    *out = buffer;
    *out_size = total;
    return 1;
}

// The whole section is parsed before the first payload is validated, so a malformed tail is found
// before any package sees data. Legacy guard payloads are validated too.
int psx_mod_snapshot_validate(const u8 *section, u32 size)
{
    static ParsedSection s_parsed; // emulation thread only; parsing allocates nothing
    if (!parse_section(section, size, s_parsed))
        return 0;
    for (u32 i = 0; i < s_parsed.count; ++i) {
        const ParsedRecord &record = s_parsed.records[i];
        if (!record.entry->validate(record.payload, record.size)) {
            refuse("payload of %s is refused by its package", record.entry->name);
            return 0;
        }
    }
    return 1;
}

// Parses again but does not call the validate functions, so a caller that needs the payloads
// checked must run psx_mod_snapshot_validate first. If parsing fails, no provider is handed
// anything.
void psx_mod_snapshot_read(const u8 *section, u32 size)
{
    static ParsedSection s_parsed; // emulation thread only; parsing allocates nothing
    if (!parse_section(section, size, s_parsed))
        return;
    for (u32 i = 0; i < s_parsed.count; ++i) {
        const ParsedRecord &record = s_parsed.records[i];
        if (!record.entry->is_guard)
            record.entry->read(record.payload, record.size);
    }
}

void psx_mod_snapshot_notify_loaded(const u8 *blob, u32 size)
{
    if (!blob || size == 0)
        return;
    // One slot per possible observer is enough, as each observer adds at most one callback.
    PsxModSnapshotLoadedFn called[PSX_MOD_SNAPSHOT_MAX_ENTRIES];
    int called_count = 0;
    for (int i = 0; i < s_observer_count; ++i) {
        const SnapshotObserverEntry &observer = s_observers[i];
        if (!mod_runtime_snapshot_package_active(observer.name))
            continue;
        // A callback registered under two active packages runs once per load. Inactive observers
        // were skipped above, so they cannot suppress an active one that shares their callback.
        bool seen = false;
        for (int c = 0; c < called_count && !seen; ++c)
            seen = called[c] == observer.callback;
        if (seen)
            continue;
        called[called_count++] = observer.callback;
        observer.callback(blob, size);
    }
}

// During netplay with a profile, only the profile's loading_package counts as active, and none
// does if that is null. Otherwise any package of the plan counts. Since the cookie, capture and
// parsing all ask here, a change of answer changes which records a section must have.
int mod_runtime_snapshot_package_active(const char *package_id)
{
    const QuillfernV4::RuntimeMods &s = state();
    if (!package_id || !s.initialized || !s.plan.ok || s.own_view_plan)
        return 0;
    if (psx_mod_netplay_is_active()) {
        const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
        if (profile)
            return profile->loading_package && std::strcmp(profile->loading_package, package_id) == 0;
    }
    for (const auto &package : s.plan.packages)
        if (package && package->id == package_id)
            return 1;
    return 0;
}

// Resetting the counts is enough, because entries beyond them are not read and are overwritten by
// later registrations.
void psx_mod_snapshot_clear_for_tests(void)
{
    s_registry_count = 0;
    s_legacy_guards = 0;
    s_observer_count = 0;
}
