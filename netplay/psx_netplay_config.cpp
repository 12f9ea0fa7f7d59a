/*
 * Fills a PsxNetplayConfig in steps that depend on their order. psx_netplay_config_defaults wipes
 * the whole record, so it has to run before anything else writes to it; psx_netplay_apply_env then
 * overwrites just the fields whose variables are set. Both put addresses in through
 * psx_netplay_set_address, which keeps them terminated.
 */
#include "netplay/psx_netplay_config.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "netplay/mod_netplay.h"

namespace {

// An empty variable counts as unset, so PSX_NET_PEER= keeps the address the record already holds.
const char *env_value(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

// Looks at the first character alone: "off" counts as on, "01" as off. The value must not be null,
// which env_value's callers check first.
bool switch_on(const char *value) { return value[0] != '0'; }

// Decimal as strtol reads it; a number beyond 32 bits stops at the nearest limit.
void apply_int(const char *name, s32 &field)
{
    const char *value = env_value(name);
    if (!value) return;
    const long long number = std::strtoll(value, nullptr, 10);
    field = (s32)(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
}

bool text_is(const char *value, const char *a, const char *b)
{
    return std::strcmp(value, a) == 0 || std::strcmp(value, b) == 0;
}

} // namespace

extern "C" void psx_netplay_config_defaults(PsxNetplayConfig *config)
{
    if (!config) return;
    *config = PsxNetplayConfig{};
    config->slots = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    psx_netplay_set_address(config->bind, "0.0.0.0:7777");
}

extern "C" void psx_netplay_set_address(char dst[PSX_NETPLAY_ADDRESS_CAP], const char *text)
{
    std::strncpy(dst, text ? text : "", PSX_NETPLAY_ADDRESS_CAP - 1);
    // strncpy writes no NUL when the text fills all 63 characters, so the last byte is set by
    // hand.
    dst[PSX_NETPLAY_ADDRESS_CAP - 1] = '\0';
}

extern "C" void psx_netplay_apply_env(PsxNetplayConfig *config)
{
    if (!config) return;
    // A value of 0 leaves enabled as it was, whereas the guest_memcard and host_spectates switches
    // below write 0 as well as 1.
    if (const char *value = env_value("PSX_NETPLAY"); value && switch_on(value)) config->enabled = 1;
    apply_int("PSX_NET_SLOT", config->slot);
    apply_int("PSX_NET_SLOTS", config->slots);
    apply_int("PSX_NET_INPUT_PLAYER", config->input_player);
    apply_int("PSX_NET_DELAY", config->delay);
    apply_int("PSX_NET_PREDICTION", config->prediction);
    if (const char *value = env_value("PSX_NET_SESSION_ID"))
        config->session_id = (u32)std::strtoul(value, nullptr, 10);
    if (const char *value = env_value("PSX_NET_BIND")) psx_netplay_set_address(config->bind, value);
    if (const char *value = env_value("PSX_NET_PEER")) psx_netplay_set_address(config->peer, value);
    if (const char *value = env_value("PSX_NET_TRANSPORT")) {
        // Any other word leaves the transport unchanged.
        if (text_is(value, "ice", "ICE")) config->transport = 1;
        if (text_is(value, "lan", "LAN")) config->transport = 2;
    }
    if (const char *value = env_value("PSX_NET_FORCE_TURN"); value && switch_on(value)) config->force_turn = 1;
    if (const char *value = env_value("PSX_NET_MODE")) {
        if (text_is(value, "rollback", "rb")) config->mode = 1;
        if (text_is(value, "delay", "delay-sync")) config->mode = 0;
    }
    if (const char *value = env_value("PSX_NET_GUEST_MEMCARD")) config->guest_memcard = switch_on(value) ? 1 : 0;
    if (const char *value = env_value("PSX_NET_HOST_SPECTATES")) config->host_spectates = switch_on(value) ? 1 : 0;
    // Comes last so that it also overrules a rollback mode the record held before this call.
    if (!psx_mod_netplay_rollback_supported()) config->mode = 0;
}
