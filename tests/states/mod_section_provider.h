// A mod package's snapshot section for the save-state tests: one provider, "test.section", on the
// real registry under a committed plan that holds its package, with the answers a test chooses and
// counters of what the save-state machinery did with it.
#pragma once

#include <memory>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_snapshot.h"

namespace mod_section {

struct Provider {
    int ready = 1;
    bool write_fails = false;
    std::vector<u8> payload;
    int reads = 0;
    std::vector<u8> last_read;
    int notifies = 0;
};

inline Provider &provider()
{
    static Provider s_provider;
    return s_provider;
}

constexpr const char *kName = "test.section";
constexpr u32 kLayout = 3;

// Nothing registered and no plan: the cookie is 0 and a capture writes nothing.
inline void reset()
{
    psx_mod_snapshot_clear_for_tests();
    QuillfernV4::reset_runtime_state();
    provider() = Provider{};
}

// The provider and an observer registered, and a plan committed with their package.
inline void activate()
{
    ZIDOviSnapshotProvider record{};
    record.layout = kLayout;
    record.size = [] { return static_cast<u32>(provider().payload.size()); };
    record.write = [](u8 *dst, u32 size) {
        if (provider().write_fails || size != provider().payload.size())
            return 0;
        std::copy(provider().payload.begin(), provider().payload.end(), dst);
        return 1;
    };
    record.validate = [](const u8 *, u32) { return 1; };
    record.read = [](const u8 *payload, u32 size) {
        ++provider().reads;
        provider().last_read.assign(payload, payload + size);
    };
    record.ready = [] { return provider().ready; };
    psx_mod_register_snapshot_provider(kName, &record);
    psx_mod_register_snapshot_loaded_observer(kName, [](const u8 *, u32) { ++provider().notifies; });
    QuillfernV4::RuntimeMods &s = QuillfernV4::state();
    s.initialized = true;
    s.plan = QuillfernV4::ModResolution();
    s.plan.ok = true;
    auto package = std::make_shared<QuillfernV4::ModPackage>();
    package->id = kName;
    s.plan.packages = {package};
}

// The section a capture writes for this payload: header, then the one record.
inline std::vector<u8> section_of(const std::vector<u8> &payload)
{
    std::vector<u8> bytes = {'M', 'S', 'N', 'P', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, kLayout, 0, 0, 0, 12, 0, 0, 0};
    const u32 size = static_cast<u32>(payload.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<u8>(size >> (8 * i)));
    bytes.insert(bytes.end(), kName, kName + 12);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

} // namespace mod_section
