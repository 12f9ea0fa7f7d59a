// Mod snapshot sections come from state files a player can hand us: any bytes are validated and
// read against a registry of a few providers and a legacy guard without a crash, a hang or a read
// outside the section, and a section that validates is read back whole (seeds in
// fuzz/seeds/snapshot).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mods/mod_package.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_snapshot.h"

namespace {

u32 s_read_bytes = 0;

u32 no_size() { return 0; }
int no_write(u8 *, u32) { return 1; }
int any_payload(const u8 *payload, u32 size)
{
    u32 sum = 0;
    for (u32 i = 0; i < size; ++i)
        sum += payload[i]; // touches every byte the section claims
    return sum % 7 != 3;
}
void read_payload(const u8 *payload, u32 size) { s_read_bytes += static_cast<u32>(any_payload(payload, size)) + size; }

void set_up_registry()
{
    const ZIDOviSnapshotProvider provider{2, no_size, no_write, any_payload, read_payload, nullptr};
    psx_mod_register_snapshot_provider("a.one", &provider);
    psx_mod_register_snapshot_provider("b", &provider);
    psx_mod_register_snapshot_provider("idle", &provider);
    psx_mod_register_snapshot_guard("old", nullptr, 5, any_payload);
    QuillfernV4::RuntimeMods &s = QuillfernV4::state();
    s.initialized = true;
    s.plan.ok = true;
    for (const char *id : {"a.one", "b"}) {
        auto package = std::make_shared<QuillfernV4::ModPackage>();
        package->id = id;
        s.plan.packages.push_back(package);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool s_ready = (set_up_registry(), true);
    (void)s_ready;
    if (size > PSX_MOD_SNAPSHOT_MAX_BYTES + 1)
        return 0;
    // An exact-size copy, so that any read past the section's end is caught.
    u8 *section = static_cast<u8 *>(std::malloc(size ? size : 1));
    if (!section)
        return 0;
    for (size_t i = 0; i < size; ++i)
        section[i] = data[i];
    const u32 length = static_cast<u32>(size);
    const int valid = psx_mod_snapshot_validate(size ? section : nullptr, length);
    const u32 before = s_read_bytes;
    psx_mod_snapshot_read(size ? section : nullptr, length);
    if (valid && s_read_bytes == before && size > 16 + 12 + 1)
        std::abort(); // a valid section always names the active providers, whose reads count
    std::free(section);
    psx_mod_snapshot_layout_cookie_matches(length);
    return 0;
}
