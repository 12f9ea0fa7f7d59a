// Stand-in for the mod snapshot registry until the mod runtime builds it: ready, layout cookie 0,
// and an empty capture, unless a test sets other answers through standin_mod_snapshot().
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/state_check.h"
#include "platform/standin_sections.h"
#include "states/boot_state_sections.h"

namespace {
StandinModSnapshot s_mod_snapshot;
}

StandinModSnapshot &standin_mod_snapshot() { return s_mod_snapshot; }
void standin_mod_snapshot_reset() { s_mod_snapshot = StandinModSnapshot{}; }

int psx_mod_snapshot_ready(void) { return s_mod_snapshot.ready; }

int psx_mod_snapshot_capture(u8 **out, u32 *out_len)
{
    *out = nullptr;
    *out_len = 0;
    if (s_mod_snapshot.capture_fails)
        return 0;
    if (s_mod_snapshot.capture.empty())
        return 1;
    *out = static_cast<u8 *>(std::malloc(s_mod_snapshot.capture.size()));
    if (!*out)
        return 0;
    std::memcpy(*out, s_mod_snapshot.capture.data(), s_mod_snapshot.capture.size());
    *out_len = static_cast<u32>(s_mod_snapshot.capture.size());
    return 1;
}

u32 psx_mod_snapshot_layout_cookie(void) { return s_mod_snapshot.layout_cookie; }

int psx_mod_snapshot_layout_cookie_matches(u32 cookie)
{
    const auto &older = s_mod_snapshot.older_cookies;
    return cookie == s_mod_snapshot.layout_cookie || std::find(older.begin(), older.end(), cookie) != older.end();
}

// A registry section is "MSNP" and whatever the packages wrote after it.
int psx_mod_snapshot_validate(const u8 *payload, u32 length)
{
    if (payload && length >= 4 && std::memcmp(payload, "MSNP", 4) == 0)
        return 1;
    psx_state_refuse("mod snapshot", "tag MSNP is missing");
    return 0;
}

int psx_mod_snapshot_read(const u8 *payload, u32 length)
{
    if (!psx_mod_snapshot_validate(payload, length))
        return 0;
    ++s_mod_snapshot.reads;
    return 1;
}

void psx_mod_snapshot_notify_loaded(const u8 *, size_t) { ++s_mod_snapshot.notifies; }
