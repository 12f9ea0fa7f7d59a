// Recording stand-ins for the guest-code-execution tables that start-up installs, until their
// modules are built: nothing is installed (0 kept) and each call is recorded.
#include "exec/draw_distance.h"
#include "exec/mod_immediate.h"
#include "platform/standin_calls.h"

// Records the count, a colon and one braced group per site, with address and expected value passed
// through standin_hex and the rest in decimal.
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count)
{
    std::string text = std::to_string(count) + ":";
    // A null table skips the loop but still leaves its count on record, so null with 3 records
    // "3:".
    for (int i = 0; sites && i < count; ++i) {
        const PSXDrawDistanceClampSite &s = sites[i];
        text += " {" + standin_join({standin_hex(s.address), standin_hex(s.expected), std::to_string(s.reg),
                                     std::to_string(s.max)}) + "}";
    }
    standin_record("psx_draw_distance_set_clamp_sites", text);
    return 0;
}

int psx_mod_immediate_set_sites(const ZIDOviImmediateSite *sites, int count)
{
    std::string text = std::to_string(count) + ":";
    for (int i = 0; sites && i < count; ++i) {
        const ZIDOviImmediateSite &s = sites[i];
        std::string values;
        // At most 15 values are listed, while the value_count recorded below is not capped: 20
        // shows as 20 beside 15 values.
        for (u32 v = 0; v < s.value_count && v < 15; ++v) {
            if (v) values += ",";
            values += std::to_string(s.values[v]);
        }
        text += " {" + standin_join({standin_hex(s.address), standin_hex(s.expected), std::to_string(s.selector),
                                     std::to_string(s.value_count), "[" + values + "]"}) + "}";
    }
    standin_record("psx_mod_immediate_set_sites", text);
    return 0;
}

