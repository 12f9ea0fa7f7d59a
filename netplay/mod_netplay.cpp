// The title's netplay profile and the identities derived from it. The registry is written once by
// the title's start-up code and then read; the session's choices are reset by the netplay mod
// commit at every session start and end, except the aspect, which stays until set again.
#include "netplay/mod_netplay.h"

#include <cstring>
#include <initializer_list>

#include "disc/psx_sha256.h"
#include "netplay/netplay_labels.h"

namespace {

constexpr std::size_t kHexDigits = 64;
constexpr u32 kFnvOffsetBasis = 0x811C9DC5u;
constexpr u32 kFnvPrime = 16777619u;

// sizeof counts the NUL, which hash_text feeds in as well. An edit that changes the label's length
// stops the build instead of silently changing every identity.
static_assert(sizeof(PSX_NETPLAY_CONTENT_IDENTITY_LABEL) == 31, "the domain label is 30 characters and its NUL");

const ZIDOviNetplayProfile *s_title_profile = nullptr;
int s_profile_active = 0;
int s_profile_aspect = 0;
int s_profile_loading = 0;
char s_options_identity[kHexDigits + 1] = "";

bool filled(const char *text) { return text && text[0] != '\0'; }

// Both texts given and non-empty, or neither given.
bool paired(const char *first, const char *second)
{
    if (!first && !second) return true;
    return filled(first) && filled(second);
}

bool renderer_option_valid(const ZIDOviNetplayProfile &p)
{
    if (!paired(p.renderer_option, p.renderer_option_value)) return false;
    // An option needs both the plug-in it selects and the settings package it belongs to.
    return !p.renderer_option || (p.renderer_plugin && p.settings_package);
}

// A loading feature and a settings package exclude each other, so a valid profile adds at most one
// of the two optional blocks in hash_content_identity.
bool loading_feature_valid(const ZIDOviNetplayProfile &p)
{
    if (!p.loading_package) return !p.loading_feature && !p.loading_plugin;
    return filled(p.loading_package) && filled(p.loading_feature) && filled(p.loading_plugin) && !p.settings_package;
}

bool profile_valid(const ZIDOviNetplayProfile *p)
{
    if (!p || !filled(p->id) || !filled(p->version)) return false;
    // Three aspects exist, so a mask of 8 or more has a bit without a meaning.
    if (std::strlen(p->version) >= kHexDigits || p->aspect_mask >= 8) return false;
    if (p->renderer_plugin && !filled(p->renderer_plugin)) return false;
    return paired(p->settings_package, p->settings_feature) && renderer_option_valid(*p) && loading_feature_valid(*p);
}

int lowest_allowed_aspect(u32 mask)
{
    // An empty mask also gives 0. A mask of 6 gives 1 and a mask of 4 gives 2, so the session
    // starts with an aspect that the profile allows.
    if (mask == 0 || (mask & 1u)) return 0;
    return (mask & 2u) ? 1 : 2;
}

// Copies 64 hexadecimal digits folded to lower case into out (65 bytes); false for anything else.
bool normalise_hex64(const char *text, char *out)
{
    // Digits are gathered locally, so a refused text leaves out as it was. A short text stops at
    // its NUL, which is no digit, and nothing behind it is read.
    char digits[kHexDigits + 1];
    for (std::size_t i = 0; i < kHexDigits; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') digits[i] = c;
        else if (c >= 'a' && c <= 'f') digits[i] = c;
        else if (c >= 'A' && c <= 'F') digits[i] = static_cast<char>(c - 'A' + 'a');
        else return false;
    }
    if (text[kHexDigits] != '\0') return false;
    digits[kHexDigits] = '\0';
    std::memcpy(out, digits, sizeof digits);
    return true;
}

// The value is mixed in whole, not byte by byte. The multiplier is odd, so for one starting hash
// two different values always give different results.
u32 fnv1a_step(u32 hash, u32 value) { return (hash ^ value) * kFnvPrime; }

// A text with its NUL; a null one hashes as the empty text.
void hash_text(PsxSha256Context *ctx, const char *text)
{
    const char *bytes = text ? text : "";
    // Including the NUL keeps neighbouring texts apart: "ab" followed by "c" hashes differently
    // from "a" followed by "bc".
    psx_sha256_update(ctx, bytes, std::strlen(bytes) + 1);
}

void hash_profile_bytes(PsxSha256Context *ctx, const ZIDOviNetplayProfile &p, int aspect)
{
    // The flags are reduced to 0 or 1 so that any non-zero setting hashes alike on every peer.
    const u8 bytes[6] = {static_cast<u8>(p.aspect_mask & 0xFFu), static_cast<u8>(aspect), static_cast<u8>(p.rollback != 0),
                         static_cast<u8>(p.savestates != 0),    static_cast<u8>(p.identity_flag != 0),
                         static_cast<u8>(p.texture_banks != 0)};
    psx_sha256_update(ctx, bytes, sizeof bytes);
}

// The order and the number of items are part of the identity: peers agree only if they feed the
// same bytes, so moving, adding or dropping one changes the result for every profile that uses it.
void hash_content_identity(const ZIDOviNetplayProfile &p, const char *input, char *out)
{
    const int aspect = p.aspect_mask ? s_profile_aspect : 0;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    hash_text(&ctx, PSX_NETPLAY_CONTENT_IDENTITY_LABEL);
    hash_text(&ctx, input);
    hash_text(&ctx, p.id);
    hash_text(&ctx, p.version);
    hash_profile_bytes(&ctx, p, aspect);
    // For aspect 0 an empty text is hashed in place of the plug-in, so a profile's renderer
    // plug-in does not affect this item then.
    hash_text(&ctx, aspect != 0 ? p.renderer_plugin : nullptr);
    if (p.settings_package) {
        // The cast gives all list elements one type, which the braced list needs. An unset options
        // identity still adds its NUL.
        for (const char *text : {p.settings_package, p.settings_feature, static_cast<const char *>(s_options_identity),
                                 p.renderer_plugin, p.renderer_option, p.renderer_option_value})
            hash_text(&ctx, text);
    }
    if (p.loading_plugin) {
        const u8 loading = static_cast<u8>(s_profile_loading);
        psx_sha256_update(&ctx, &loading, 1);
        for (const char *text : {p.loading_package, p.loading_feature, p.loading_plugin,
                                 static_cast<const char *>(s_options_identity)})
            hash_text(&ctx, text);
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        // High half first: a digest byte of 0xA7 becomes "a7".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xFu];
    }
    out[kHexDigits] = '\0';
}

} // namespace

int psx_mod_register_netplay_profile(const ZIDOviNetplayProfile *profile)
{
    // Compares the pointers, so an equal copy of the registered record at another address is
    // refused.
    if (s_title_profile) return profile == s_title_profile;
    if (!profile_valid(profile)) return 0;
    s_title_profile = profile;
    // Gives the session a permitted aspect even if psx_mod_netplay_set_aspect is never called.
    s_profile_aspect = lowest_allowed_aspect(profile->aspect_mask);
    return 1;
}

const ZIDOviNetplayProfile *psx_mod_netplay_profile(void) { return s_title_profile; }

const char *psx_mod_netplay_version(const char *fallback) { return s_title_profile ? s_title_profile->version : fallback; }

int psx_mod_netplay_rollback_supported(void) { return !s_title_profile || s_title_profile->rollback != 0; }

// An active flag implies a registered profile, as psx_mod_netplay_set_active keeps it, so the
// record can be read without a null test. The state digest query relies on the same rule.
int psx_mod_netplay_savestates_supported(void) { return !s_profile_active || s_title_profile->savestates != 0; }

// Without a profile the flag stays 0, and registering one later does not raise it; the call has to
// be repeated.
void psx_mod_netplay_set_active(int active) { s_profile_active = s_title_profile && active; }

int psx_mod_netplay_is_active(void) { return s_profile_active; }

int psx_mod_netplay_set_aspect(int aspect)
{
    // The range is tested before the shift. With a mask of 5, aspects 0 and 2 are accepted and 1
    // is refused.
    if (!s_title_profile || aspect < 0 || aspect > 2 || !(s_title_profile->aspect_mask & (1u << aspect))) return 0;
    s_profile_aspect = aspect;
    return 1;
}

int psx_mod_netplay_aspect(void) { return s_profile_aspect; }

void psx_mod_netplay_set_loading(int on) { s_profile_loading = on != 0; }

int psx_mod_netplay_loading(void) { return s_profile_loading; }

int psx_mod_netplay_loading_feature(const char *package, const char *feature)
{
    if (!s_title_profile || !s_title_profile->loading_package || !package || !feature) return 0;
    // loading_feature needs no null test, because registration accepts a loading package only
    // together with a filled feature.
    return std::strcmp(package, s_title_profile->loading_package) == 0 &&
           std::strcmp(feature, s_title_profile->loading_feature) == 0;
}

int psx_mod_netplay_requires_texture_banks(void) { return s_title_profile && s_title_profile->texture_banks != 0; }

int psx_mod_netplay_renderer_allowed(int kind) { return !psx_mod_netplay_requires_texture_banks() || kind == 1; }

int psx_mod_netplay_has_state_digest(void) { return s_profile_active && s_title_profile->state_digest; }

u32 psx_mod_netplay_state_digest(void) { return psx_mod_netplay_has_state_digest() ? s_title_profile->state_digest() : 0; }

int psx_mod_netplay_set_options_identity(const char *identity)
{
    if (!identity) return 0;
    // Clearing works without a profile, so a reset need not check for one.
    if (identity[0] == '\0') {
        s_options_identity[0] = '\0';
        return 1;
    }
    if (!s_title_profile || (!s_title_profile->settings_package && !s_title_profile->loading_plugin)) return 0;
    // A malformed identity is refused and the previous one stays.
    return normalise_hex64(identity, s_options_identity);
}

u32 psx_mod_netplay_session_id(u32 base)
{
    if (!s_title_profile) return base;
    u32 hash = kFnvOffsetBasis;
    for (const char *c = s_title_profile->version; *c; ++c) hash = fnv1a_step(hash, static_cast<u8>(*c));
    // Each choice enters only if the profile offers it. Peers with the same base and version that
    // differ only in aspect get different ids, so set the choices before asking for the id.
    if (s_title_profile->aspect_mask) hash = fnv1a_step(hash, static_cast<u32>(s_profile_aspect));
    if (s_title_profile->loading_plugin) hash = fnv1a_step(hash, static_cast<u32>(s_profile_loading));
    return base ^ hash;
}

int psx_mod_netplay_content_identity(const char *input, char *out)
{
    if (!out) return 0;
    // Starts empty, so null and "" both go on as the empty text. The input is copied here before
    // out is written, so both may be the same buffer.
    char normalised[kHexDigits + 1] = "";
    if (input && input[0] != '\0' && !normalise_hex64(input, normalised)) return 0;
    if (!s_title_profile) std::memcpy(out, normalised, std::strlen(normalised) + 1);
    else hash_content_identity(*s_title_profile, normalised, out);
    return 1;
}

void psx_mod_netplay_reset_for_tests(void)
{
    s_title_profile = nullptr;
    s_profile_active = 0;
    s_profile_aspect = 0;
    s_profile_loading = 0;
    s_options_identity[0] = '\0';
}
