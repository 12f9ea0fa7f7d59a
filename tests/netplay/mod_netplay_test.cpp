// The title's netplay profile: what registration refuses, the neutral answers without a profile,
// the session's choices under one, and the session-id salt and content identity peers compare.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netplay/mod_netplay.h"
#include "netplay/netplay_labels.h"
#include "tests/support/sha256_hex.h"

namespace {

// The same digits as kLowerHex in upper case, so a test can see whether a text was brought to
// lower case.
const std::string kUpperHex = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kLowerHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Differs from kLowerHex, so that a test using one as the input and the other as the options
// identity would notice if the two were swapped in the hash.
const std::string kOtherHex(64, 'e');

// A fixed nonzero value, which tells an answer from this callback apart from the neutral answer 0.
u32 title_digest() { return 0x5EEDu; }

// Id and version are set and all else is zero, which registration accepts. The texts are literals,
// so copies of the record keep valid pointers.
ZIDOviNetplayProfile plain_profile()
{
    ZIDOviNetplayProfile p{};
    p.id = "title.sim";
    p.version = "1.0";
    return p;
}

// Sets the renderer and settings fields together, which makes it the base that the malformed cases
// spoil one rule at a time. Mask 7 allows aspects 0, 1 and 2.
ZIDOviNetplayProfile settings_profile()
{
    ZIDOviNetplayProfile p = plain_profile();
    p.aspect_mask = 7;
    p.rollback = 1;
    p.renderer_plugin = "title.render";
    p.settings_package = "title.settings";
    p.settings_feature = "session";
    p.renderer_option = "renderer";
    p.renderer_option_value = "native";
    return p;
}

// Package, feature and plug-in go together here, and no settings package is set, because
// registration refuses a profile that has both packages.
ZIDOviNetplayProfile loading_profile()
{
    ZIDOviNetplayProfile p = plain_profile();
    p.loading_package = "title.loading";
    p.loading_feature = "resident";
    p.loading_plugin = "title.loader";
    return p;
}

// The content identity's preimage as a peer writes it from the published order.
class Preimage {
public:
    // The zero byte after each text keeps neighbours apart: "ab" then "c" hashes differently from
    // "a" then "bc". A null text adds the same single zero byte as an empty one.
    Preimage &text(const char *t)
    {
        if (t) bytes_ += t;
        bytes_ += '\0';
        return *this;
    }
    // A byte has a fixed width, so it needs no terminator after it.
    Preimage &byte(u8 b)
    {
        bytes_ += static_cast<char>(b);
        return *this;
    }
    // The size is passed along because the bytes contain zeros, at which a C string would end.
    std::string sha256() const { return testsupport::sha256_hex(bytes_.data(), bytes_.size()); }

private:
    std::string bytes_;
};

// Label, input, id, version and the six bytes.
Preimage head(const ZIDOviNetplayProfile &p, const std::string &input, u8 aspect)
{
    // Builds the part that all the profiles share; a test appends the renderer, settings or
    // loading texts after it. The aspect is a parameter because it is a choice of the session and
    // not a field of the record.
    Preimage pre;
    pre.text(PSX_NETPLAY_CONTENT_IDENTITY_LABEL).text(input.c_str()).text(p.id).text(p.version);
    // Flags are reduced to 0 or 1 before hashing, so an identity_flag of 3 gives the same byte as
    // 1.
    pre.byte(static_cast<u8>(p.aspect_mask)).byte(aspect).byte(p.rollback ? 1 : 0).byte(p.savestates ? 1 : 0);
    pre.byte(p.identity_flag ? 1 : 0).byte(p.texture_banks ? 1 : 0);
    return pre;
}

// A refusal comes back as the word "refused", which cannot be mistaken for 64 hex digits or an
// empty identity, so a test can compare one string for each outcome.
std::string content_identity(const char *input = nullptr)
{
    char out[65];
    // Filled with a nonzero character, so the terminator that ends the result has to come from the
    // call itself.
    std::memset(out, 'x', sizeof out);
    if (!psx_mod_netplay_content_identity(input, out)) return "refused";
    return std::string(out);
}

// The profile and the session's choices are process-wide. Registration keeps the record's address,
// so the reset afterwards also stops a later test from reaching a profile that lived in this one.
class ModNetplay : public ::testing::Test {
protected:
    void SetUp() override { psx_mod_netplay_reset_for_tests(); }
    void TearDown() override { psx_mod_netplay_reset_for_tests(); }
};

TEST_F(ModNetplay, MalformedProfilesAreRefusedAndNothingIsRegistered)
{
    struct Case {
        const char *name;
        std::function<void(ZIDOviNetplayProfile &)> spoil;
    };
    // 64 characters are one more than a version may have; 63 are accepted further down. The string
    // is kept outside the lambda because the profile holds only a pointer to its characters.
    const std::string long_version(64, 'v');
    // Some cases clear more than their name says, so that a different rule does not cause the
    // refusal: "settings feature alone" also clears the renderer option and its value, which are
    // themselves refused without a settings package.
    const std::vector<Case> cases = {
        {"null id", [](ZIDOviNetplayProfile &p) { p.id = nullptr; }},
        {"empty id", [](ZIDOviNetplayProfile &p) { p.id = ""; }},
        {"null version", [](ZIDOviNetplayProfile &p) { p.version = nullptr; }},
        {"empty version", [](ZIDOviNetplayProfile &p) { p.version = ""; }},
        {"64-character version", [&](ZIDOviNetplayProfile &p) { p.version = long_version.c_str(); }},
        {"aspect mask 8", [](ZIDOviNetplayProfile &p) { p.aspect_mask = 8; }},
        {"empty renderer plug-in", [](ZIDOviNetplayProfile &p) { p.renderer_plugin = ""; }},
        {"settings package alone", [](ZIDOviNetplayProfile &p) { p.settings_feature = nullptr; }},
        {"settings feature alone", [](ZIDOviNetplayProfile &p) { p.settings_package = nullptr; p.renderer_option = p.renderer_option_value = nullptr; }},
        {"empty settings feature", [](ZIDOviNetplayProfile &p) { p.settings_feature = ""; }},
        {"renderer option without value", [](ZIDOviNetplayProfile &p) { p.renderer_option_value = nullptr; }},
        {"renderer value without option", [](ZIDOviNetplayProfile &p) { p.renderer_option = nullptr; }},
        {"empty renderer option value", [](ZIDOviNetplayProfile &p) { p.renderer_option_value = ""; }},
        {"renderer option without renderer plug-in", [](ZIDOviNetplayProfile &p) { p.renderer_plugin = nullptr; }},
        {"renderer option without settings package",
         [](ZIDOviNetplayProfile &p) { p.settings_package = p.settings_feature = nullptr; }},
        {"empty loading package", [](ZIDOviNetplayProfile &p) { p = loading_profile(); p.loading_package = ""; }},
        {"loading package without feature", [](ZIDOviNetplayProfile &p) { p = loading_profile(); p.loading_feature = nullptr; }},
        {"loading package with empty feature", [](ZIDOviNetplayProfile &p) { p = loading_profile(); p.loading_feature = ""; }},
        {"loading package without plug-in", [](ZIDOviNetplayProfile &p) { p = loading_profile(); p.loading_plugin = nullptr; }},
        {"loading package with empty plug-in", [](ZIDOviNetplayProfile &p) { p = loading_profile(); p.loading_plugin = ""; }},
        {"loading package with settings package",
         [](ZIDOviNetplayProfile &p) {
             // At this point p is still the settings profile. Its settings pair is saved before p
             // is replaced and then put next to the loading fields, which makes the forbidden
             // combination.
             const ZIDOviNetplayProfile settings = p;
             p = loading_profile();
             p.settings_package = settings.settings_package;
             p.settings_feature = settings.settings_feature;
         }},
        {"loading feature without package", [](ZIDOviNetplayProfile &p) { p = loading_profile(); p.loading_package = nullptr; p.loading_plugin = nullptr; }},
        {"loading plug-in without package", [](ZIDOviNetplayProfile &p) { p = loading_profile(); p.loading_package = nullptr; p.loading_feature = nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a profile wrongly accepted in one case would get the next one refused as a
        // second record, and that case would pass for the wrong reason.
        psx_mod_netplay_reset_for_tests();
        ZIDOviNetplayProfile p = settings_profile();
        c.spoil(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), 0);
        // The return value alone would not show whether the refused record had been stored all the
        // same.
        EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    }
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);

    const std::string longest(63, 'v');
    ZIDOviNetplayProfile accepted = settings_profile();
    accepted.version = longest.c_str();
    EXPECT_EQ(psx_mod_register_netplay_profile(&accepted), 1) << "63 characters fit";
    // The record accepted above is still registered, and another one would be refused while it is
    // there.
    psx_mod_netplay_reset_for_tests();
    const ZIDOviNetplayProfile loading = loading_profile();
    EXPECT_EQ(psx_mod_register_netplay_profile(&loading), 1);
}

TEST_F(ModNetplay, TheFirstRecordStays)
{
    const ZIDOviNetplayProfile first = plain_profile();
    // The same contents at another address: registration goes by the record's identity and not by
    // its fields. Registering the very same record again still answers 1.
    const ZIDOviNetplayProfile second = plain_profile();
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0) << "an equal but different record";
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
}

TEST_F(ModNetplay, AspectStartsAtTheLowestAllowedAndTakesOnlyAllowedOnes)
{
    struct Case {
        u32 mask;
        int lowest;
    };
    // Bit n of the mask allows aspect n, and the lowest set bit gives the starting aspect: 6 is
    // binary 110, so the session starts at 1. Mask 5 has bit 0 set and starts at 0, and so does an
    // empty mask.
    for (const Case c : {Case{6, 1}, Case{4, 2}, Case{0, 0}, Case{5, 0}, Case{2, 1}}) {
        SCOPED_TRACE(c.mask);
        psx_mod_netplay_reset_for_tests();
        ZIDOviNetplayProfile p = plain_profile();
        p.aspect_mask = c.mask;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        EXPECT_EQ(psx_mod_netplay_aspect(), c.lowest);
    }

    psx_mod_netplay_reset_for_tests();
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0) << "no profile";
    ZIDOviNetplayProfile p = plain_profile();
    p.aspect_mask = 6;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Mask 6 lacks bit 0, so the request is refused and the starting aspect 1 stays.
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1);
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), 2);
    // Neither 3 nor -1 is allowed by the mask; the check after them shows that a refusal keeps the
    // aspect chosen last.
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(-1), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 2);
}

TEST_F(ModNetplay, QueriesAreNeutralWithoutAProfileAndFollowItWithOne)
{
    // With no profile the answers permit things: rollback, savestates and the three renderer kinds
    // are allowed, and the version is whatever fallback the caller passes.
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(psx_mod_netplay_renderer_allowed(kind), 1) << kind;
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0) << "nothing to govern the session";
    EXPECT_EQ(psx_mod_netplay_loading_feature("title.loading", "resident"), 0);

    // Rollback and savestates are 0 here where the neutral answers were 1, so each answer shows
    // whether it came from the profile.
    ZIDOviNetplayProfile p = loading_profile();
    p.texture_banks = 1;
    p.savestates = 0;
    p.rollback = 0;
    p.state_digest = title_digest;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "1.0");
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
    // Under this profile kind 1 alone is allowed; the comparison yields 1 or 0, the same as the
    // query's answers.
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(psx_mod_netplay_renderer_allowed(kind), kind == 1) << kind;

    // Savestates and the state digest follow the profile only while a session is active. Rollback,
    // version, texture banks and renderers followed it as soon as it was registered.
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1) << "the profile governs no session yet";
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    // Any nonzero argument counts as on, and the query then answers exactly 1; the loading choice
    // below does the same with 7.
    psx_mod_netplay_set_active(5);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0x5EEDu);
    psx_mod_netplay_set_active(0);
    // Ending the session brings the neutral answers back although the profile stays registered.
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);

    EXPECT_EQ(psx_mod_netplay_loading_feature("title.loading", "resident"), 1);
    // Package and feature must both match; one right name is not enough, and a null name matches
    // nothing.
    EXPECT_EQ(psx_mod_netplay_loading_feature("title.loading", "other"), 0);
    EXPECT_EQ(psx_mod_netplay_loading_feature("other", "resident"), 0);
    EXPECT_EQ(psx_mod_netplay_loading_feature(nullptr, "resident"), 0);
    psx_mod_netplay_set_loading(7);
    EXPECT_EQ(psx_mod_netplay_loading(), 1);
    psx_mod_netplay_set_loading(0);
    EXPECT_EQ(psx_mod_netplay_loading(), 0);
}

TEST_F(ModNetplay, OptionsIdentityTakesSixtyFourHexDigitsOnlyUnderAProfileThatAgreesOnOptions)
{
    // Null is refused, whereas an empty text is a valid request to clear the identity.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1) << "clearing needs no profile";
    EXPECT_EQ(psx_mod_netplay_set_options_identity(kLowerHex.c_str()), 0) << "no profile";

    struct Case {
        const char *name;
        ZIDOviNetplayProfile profile;
        std::string text;
        int accepted;
    };
    const ZIDOviNetplayProfile no_options = plain_profile();
    // kLowerHex.substr(1) has 63 digits, so adding "g" gives the right length with one bad
    // character. That separates the check of the digits from the check of the length.
    const std::vector<Case> cases = {
        {"settings package", settings_profile(), kUpperHex, 1},
        {"loading plug-in", loading_profile(), kUpperHex, 1},
        {"63 digits", settings_profile(), kLowerHex.substr(1), 0},
        {"65 digits", settings_profile(), kLowerHex + "0", 0},
        {"a non-hex digit", settings_profile(), kLowerHex.substr(1) + "g", 0},
        {"neither settings nor loading", no_options, kLowerHex, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psx_mod_netplay_reset_for_tests();
        ASSERT_EQ(psx_mod_register_netplay_profile(&c.profile), 1);
        // The content identity serves as the witness for the stored options text: if it does not
        // change, nothing was stored.
        const std::string before = content_identity();
        EXPECT_EQ(psx_mod_netplay_set_options_identity(c.text.c_str()), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(content_identity(), before) << "nothing stored";
            continue;
        }
        // The stored text is what the identity hashes: the lower-case form.
        const std::string upper_stored = content_identity();
        // The accepted cases stored the upper-case text first. Storing the lower-case one now must
        // leave the identity as it is, which shows that both are kept in one form.
        ASSERT_EQ(psx_mod_netplay_set_options_identity(kLowerHex.c_str()), 1);
        EXPECT_EQ(content_identity(), upper_stored);
        // Clearing must bring back the identity from before any options text was stored.
        ASSERT_EQ(psx_mod_netplay_set_options_identity(""), 1);
        EXPECT_EQ(content_identity(), before);
    }
}

TEST_F(ModNetplay, SessionIdSaltsTheBaseWithTheVersionAndTheSessionChoices)
{
    // With no profile the base passes through unsalted.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);

    ZIDOviNetplayProfile p = plain_profile();
    p.version = "a";
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0xE40C292Cu) << "FNV-1a of \"a\"";
    // The salt is combined with the base by exclusive or, so base 1 flips only the lowest bit: 2C
    // becomes 2D.
    EXPECT_EQ(psx_mod_netplay_session_id(1), 0xE40C292Du);
    psx_mod_netplay_set_loading(1);
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0xE40C292Cu) << "no loading feature: the choice does not count";

    // With mask 7: one more step with the aspect; (0xE40C292C ^ 2) * 16777619 mod 2^32.
    psx_mod_netplay_reset_for_tests();
    p.aspect_mask = 7;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Aspect 0 still takes its step: the exclusive or with 0 changes nothing but the
    // multiplication does, so mask 7 at aspect 0 gives another id than mask 0. The u32 arithmetic
    // wraps, which gives the modulo.
    const u32 aspect0 = psx_mod_netplay_session_id(0);
    EXPECT_EQ(aspect0, 0xE40C292Cu * 16777619u);
    ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0), (0xE40C292Cu ^ 2u) * 16777619u);

    psx_mod_netplay_reset_for_tests();
    ZIDOviNetplayProfile loading = loading_profile();
    loading.version = "a";
    ASSERT_EQ(psx_mod_register_netplay_profile(&loading), 1);
    // The mask is 0 here, so there is no step for the aspect; the one extra step belongs to the
    // loading choice and is taken even while that choice is 0.
    EXPECT_EQ(psx_mod_netplay_session_id(0), 0xE40C292Cu * 16777619u);
    psx_mod_netplay_set_loading(1);
    EXPECT_EQ(psx_mod_netplay_session_id(0), (0xE40C292Cu ^ 1u) * 16777619u);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0) << "mask 0 allows no aspect change";
}

TEST_F(ModNetplay, ContentIdentityWithoutAProfileIsTheNormalisedInput)
{
    // Nothing is hashed without a profile: a valid identity comes back in lower case, and null and
    // empty both give an empty text.
    EXPECT_EQ(content_identity(kUpperHex.c_str()), kLowerHex);
    EXPECT_EQ(content_identity(nullptr), "");
    EXPECT_EQ(content_identity(""), "");
    // One digit too few and one too many are both refused; the input is neither padded nor cut.
    EXPECT_EQ(content_identity(kLowerHex.substr(1).c_str()), "refused");
    EXPECT_EQ(content_identity((kLowerHex + "0").c_str()), "refused");
    // An output buffer is required whatever the input is.
    EXPECT_EQ(psx_mod_netplay_content_identity(kLowerHex.c_str(), nullptr), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity(nullptr, nullptr), 0);
}

TEST_F(ModNetplay, ContentIdentityIsTheSha256OfThePublishedPreimage)
{
    {
        SCOPED_TRACE("settings package, aspect 2");
        psx_mod_netplay_reset_for_tests();
        ZIDOviNetplayProfile p = settings_profile();
        // Any nonzero flag would do; 3 shows that the hash takes it as the single byte 1, as head
        // writes it.
        p.identity_flag = 3;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        ASSERT_EQ(psx_mod_netplay_set_aspect(2), 1);
        ASSERT_EQ(psx_mod_netplay_set_options_identity(kUpperHex.c_str()), 1);
        Preimage pre = head(p, kOtherHex, 2);
        // The aspect is 2, so the renderer plug-in follows the shared part. The settings block
        // then names it a second time, after the options identity, which was set in upper case and
        // is hashed in lower case.
        pre.text("title.render");
        pre.text("title.settings").text("session").text(kLowerHex.c_str()).text("title.render").text("renderer").text("native");
        EXPECT_EQ(content_identity(kOtherHex.c_str()), pre.sha256());
    }
    {
        SCOPED_TRACE("loading feature, aspect 1");
        psx_mod_netplay_reset_for_tests();
        ZIDOviNetplayProfile p = loading_profile();
        p.aspect_mask = 2;
        p.savestates = 1;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        psx_mod_netplay_set_loading(1);
        Preimage pre = head(p, "", 1);
        // This profile has no renderer plug-in, and its place is still hashed, as a single zero
        // byte.
        pre.text(nullptr);
        // The first byte is the loading choice made above. The last text is the options identity,
        // which this test leaves unset, so it adds only its terminator.
        pre.byte(1).text("title.loading").text("resident").text("title.loader").text("");
        EXPECT_EQ(content_identity(""), pre.sha256());
        EXPECT_EQ(content_identity(nullptr), pre.sha256()) << "null hashes as the empty input";
    }
    {
        SCOPED_TRACE("aspect 0");
        psx_mod_netplay_reset_for_tests();
        ZIDOviNetplayProfile p = plain_profile();
        p.aspect_mask = 1;
        p.renderer_plugin = "title.render";
        p.texture_banks = 1;
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        // At aspect 0 the renderer plug-in is left out even though the profile names one, and the
        // empty text after the shared part stands in its place. The input is passed in upper case
        // but hashed in lower case.
        Preimage pre = head(p, kLowerHex, 0);
        pre.text(nullptr);
        EXPECT_EQ(content_identity(kUpperHex.c_str()), pre.sha256());
    }
    EXPECT_EQ(content_identity(kLowerHex.substr(1).c_str()), "refused") << "a profile does not loosen the input check";
}

TEST_F(ModNetplay, EveryHashedFieldChangesTheContentIdentity)
{
    struct Case {
        const char *name;
        ZIDOviNetplayProfile base;
        std::function<void(ZIDOviNetplayProfile &)> change; // the record's difference, if any
        std::function<void()> choose;                         // the session's difference, if any
        bool changes;
    };
    // Mask 2 makes the session start at aspect 1, where the renderer plug-in is hashed. The plain
    // profile starts at 0, where it is not.
    ZIDOviNetplayProfile plain_wide = plain_profile();
    plain_wide.aspect_mask = 2;
    // A case differs from its base in the record or in the session's choices; these two fill the
    // side that stays the same.
    const auto none = [](ZIDOviNetplayProfile &) {};
    const auto nothing = [] {};
    // The two cases that expect no change mark the limits: a loading choice without a loading
    // feature, and a renderer plug-in at aspect 0. With a settings package the plug-in counts at
    // aspect 0 too, because the settings block names it.
    const std::vector<Case> cases = {
        {"identity flag", plain_profile(), [](ZIDOviNetplayProfile &p) { p.identity_flag = 1; }, nothing, true},
        {"texture banks", plain_profile(), [](ZIDOviNetplayProfile &p) { p.texture_banks = 1; }, nothing, true},
        {"options identity under settings", settings_profile(), none,
         [] { ASSERT_EQ(psx_mod_netplay_set_options_identity(kLowerHex.c_str()), 1); }, true},
        {"options identity under loading", loading_profile(), none,
         [] { ASSERT_EQ(psx_mod_netplay_set_options_identity(kLowerHex.c_str()), 1); }, true},
        {"loading choice", loading_profile(), none, [] { psx_mod_netplay_set_loading(1); }, true},
        {"loading choice without a loading feature", plain_profile(), none, [] { psx_mod_netplay_set_loading(1); }, false},
        {"renderer plug-in at aspect 1", plain_wide, [](ZIDOviNetplayProfile &p) { p.renderer_plugin = "title.render"; },
         nothing, true},
        {"renderer plug-in at aspect 0", plain_profile(),
         [](ZIDOviNetplayProfile &p) { p.renderer_plugin = "title.render"; }, nothing, false},
        {"renderer plug-in at aspect 0 with settings", settings_profile(),
         [](ZIDOviNetplayProfile &p) { p.renderer_plugin = "title.other"; }, nothing, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psx_mod_netplay_reset_for_tests();
        ASSERT_EQ(psx_mod_register_netplay_profile(&c.base), 1);
        const std::string base = content_identity();
        ZIDOviNetplayProfile changed = c.base;
        // The record is changed before it is registered and the session's choice is made after,
        // because an options identity is refused until a fitting profile is registered.
        c.change(changed);
        // Drops the base record, which would otherwise cause the changed one to be refused.
        psx_mod_netplay_reset_for_tests();
        ASSERT_EQ(psx_mod_register_netplay_profile(&changed), 1);
        // The aspect is hashed as well, so it must equal the base's; otherwise a difference could
        // not be put down to the field under test.
        ASSERT_EQ(psx_mod_netplay_aspect(), c.base.aspect_mask == 2 ? 1 : 0);
        c.choose();
        EXPECT_EQ(content_identity() != base, c.changes);
    }
}

} // namespace
