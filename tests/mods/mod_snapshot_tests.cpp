// The mod snapshot section: registration rules, the layout cookie, capture and parsing of "MSNP"
// sections, legacy guards, loaded observers, the save-state scope and the plan's re-application
// after a restore. Golden bytes and cookies are worked out by hand from the section format.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/state_check.h"
#include "disc/psx_sha256.h"
#include "exec/mod_immediate.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_snapshot.h"
#include "platform/standin_calls.h"
#include "tests/mods/runtime_fixture.h"
#include "tests/support/netplay_profile.h"

namespace {

using namespace QuillfernV4;

// Providers whose answers a test chooses; each slot has its own functions.
struct Fake {
    // The bytes this provider saves; fake_size reports their count and fake_write copies them out.
    std::vector<u8> payload;
    int validate_answer = 1;
    int ready_answer = 1;
    // Counts the calls so far, so that a test can make the answer change at a chosen call; set it
    // back to 0 before using the same slot for another capture.
    int size_calls = 0;
    int size_changes_after = -1; // from this size call on, one byte more
    std::vector<u32> write_sizes;
    std::vector<std::vector<u8>> validated;
    std::vector<std::vector<u8>> reads;
};

// The provider callbacks take no context argument, so each one finds its data here through its
// template parameter N. SetUp resets all four slots.
std::array<Fake, 4> s_fakes;

template <int N>
u32 fake_size()
{
    Fake &f = s_fakes[N];
    // The counter is read before it is raised, so calls are numbered from 0. With a two-byte
    // payload and size_changes_after = 1, call 0 answers 2 and call 1 answers 3.
    const bool grown = f.size_changes_after >= 0 && f.size_calls >= f.size_changes_after;
    ++f.size_calls;
    return static_cast<u32>(f.payload.size() + (grown ? 1 : 0));
}

template <int N>
int fake_write(u8 *dst, u32 size)
{
    s_fakes[N].write_sizes.push_back(size);
    // The smaller of the two sizes is copied because the requested size can be one byte more than
    // the payload when fake_size has grown. With size 0 the copy is skipped, as either pointer may
    // then be null.
    if (size) std::memcpy(dst, s_fakes[N].payload.data(), std::min<std::size_t>(size, s_fakes[N].payload.size()));
    return 1;
}

template <int N>
int fake_validate(const u8 *payload, u32 size)
{
    // Keeps a copy of the bytes, so a test can compare them after the section's buffer is gone,
    // and can also see from an empty list that validation was never reached.
    s_fakes[N].validated.emplace_back(payload, payload + size);
    return s_fakes[N].validate_answer;
}

template <int N>
void fake_read(const u8 *payload, u32 size)
{
    s_fakes[N].reads.emplace_back(payload, payload + size);
}

template <int N>
int fake_ready()
{
    return s_fakes[N].ready_answer;
}

// Binds one slot's five functions to a layout number. Providers made from the same N share one
// Fake, so tests that need separate answers use different slots.
template <int N>
ZIDOviSnapshotProvider fake_provider(u32 layout)
{
    return ZIDOviSnapshotProvider{layout, fake_size<N>, fake_write<N>, fake_validate<N>, fake_read<N>, fake_ready<N>};
}

// Shifts the value out byte by byte, so the expected bytes are little-endian whatever the host's
// byte order: 7 becomes 07 00 00 00.
std::vector<u8> le32(u32 v)
{
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}

// One record, written by hand.
std::vector<u8> record(u32 layout, const std::string &name, const std::vector<u8> &payload)
{
    // A record is three words (layout, name length, payload length), then the name without a
    // terminator, then the payload. record(1, "a.one", {1, 2}) is 12 + 5 + 2 = 19 bytes.
    std::vector<u8> out = le32(layout);
    for (u32 v : {static_cast<u32>(name.size()), static_cast<u32>(payload.size())}) {
        const std::vector<u8> w = le32(v);
        out.insert(out.end(), w.begin(), w.end());
    }
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Writes the 16-byte header, which is the four letters "MSNP", the word 1, the record count and a
// reserved word, and then the records as given. Count and reserved are the caller's, and nothing
// is sorted or checked, so malformed sections can be built too.
std::vector<u8> section(u32 count, const std::vector<std::vector<u8>> &records, u32 reserved = 0)
{
    std::vector<u8> out = {0x4D, 0x53, 0x4E, 0x50, 1, 0, 0, 0};
    for (u32 v : {count, reserved}) {
        const std::vector<u8> w = le32(v);
        out.insert(out.end(), w.begin(), w.end());
    }
    for (const std::vector<u8> &r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Base fixture for the snapshot tests. Registrations outlive a single test unless they are
// cleared, and a name can be registered only once, so the registry is emptied both before and
// after each test, inside the lifetime of the runtime fixture.
class ModSnapshot : public runtime_test::ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        psx_mod_snapshot_clear_for_tests();
        s_fakes = {};
    }
    void TearDown() override
    {
        psx_mod_snapshot_clear_for_tests();
        ModRuntime::TearDown();
    }

    // A committed plan whose packages are these ids.
    static void commit_packages(const std::vector<std::string> &ids)
    {
        // Installing an empty plan first drops the packages of an earlier call, so a second
        // commit_packages replaces the active set. Registrations are not touched, which is how
        // tests turn a registered provider inactive.
        install_plan({});
        for (const std::string &id : ids) {
            auto package = std::make_shared<ModPackage>();
            package->id = id;
            state().plan.packages.push_back(package);
        }
    }

    // "a.one" (layout 1, payload 01 02) and "b" (layout 7, empty), both active.
    static void register_two()
    {
        commit_packages({"a.one", "b"});
        s_fakes[0].payload = {1, 2};
        const ZIDOviSnapshotProvider one = fake_provider<0>(1), two = fake_provider<1>(7);
        // "b" is registered before "a.one" on purpose: the expected section has them in name
        // order, so registration order must not show. A failed ASSERT here leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(1, psx_mod_register_snapshot_provider("b", &two));
        ASSERT_EQ(1, psx_mod_register_snapshot_provider("a.one", &one));
    }

    // The capture hands over a buffer that the caller must release with std::free. With nothing to
    // save it is null with size 0, which gives an empty vector here. The check is an EXPECT
    // because ASSERT can't be used in a function that returns a value.
    static std::vector<u8> capture()
    {
        u8 *buffer = nullptr;
        u32 size = 0;
        EXPECT_EQ(1, psx_mod_snapshot_capture(&buffer, &size));
        std::vector<u8> out(buffer, buffer + size);
        std::free(buffer);
        return out;
    }
};

// The first row is the header with count 2 and reserved 0. The second is layout 1, name length 5,
// payload length 2, "a.one" and its two bytes; the third is layout 7, name length 1, payload
// length 0 and "b". That makes 16 + 19 + 13 = 48 bytes.
const std::vector<u8> kTwoProviders = {
    0x4D, 0x53, 0x4E, 0x50, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'a',  '.',  'o',  'n',  'e',  0x01, 0x02,
    0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'b'};

TEST_F(ModSnapshot, WithNothingRegisteredTheCookieIsZeroAndCaptureWritesNothing)
{
    EXPECT_EQ(0u, psx_mod_snapshot_layout_cookie());
    EXPECT_EQ(1, psx_mod_snapshot_ready());
    EXPECT_EQ(1, psx_mod_snapshot_layout_cookie_matches(0));
    // The pointer and the size start with values that are neither null nor 0, so the checks below
    // prove that capture itself resets them while it still reports success.
    u8 *buffer = reinterpret_cast<u8 *>(&s_fakes);
    u32 size = 77;
    EXPECT_EQ(1, psx_mod_snapshot_capture(&buffer, &size));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, psx_mod_snapshot_capture(nullptr, &size));
}

TEST_F(ModSnapshot, CaptureOfTwoProvidersIsExactlyTheHandWrittenSectionAndReadsBack)
{
    register_two();
    const std::vector<u8> bytes = capture();
    EXPECT_EQ(kTwoProviders, bytes);
    EXPECT_EQ((std::vector<u32>{0}), s_fakes[1].write_sizes) << "an empty payload is still written";
    EXPECT_EQ(1, psx_mod_snapshot_validate(bytes.data(), static_cast<u32>(bytes.size())));
    psx_mod_snapshot_read(bytes.data(), static_cast<u32>(bytes.size()));
    EXPECT_EQ((std::vector<std::vector<u8>>{{1, 2}}), s_fakes[0].reads);
    EXPECT_EQ((std::vector<std::vector<u8>>{{}}), s_fakes[1].reads);
}

TEST_F(ModSnapshot, InactiveProvidersTakePartInNothing)
{
    register_two();
    // "a.one" stays registered but its package has left the plan, so the section shrinks to the
    // one record of "b".
    commit_packages({"b"});
    EXPECT_EQ(section(1, {record(7, "b", {})}), capture());
    s_fakes[0].ready_answer = 0;
    EXPECT_EQ(1, psx_mod_snapshot_ready()) << "an inactive entry is not asked";
    // A plan marked as an own view makes every entry inactive, so the cookie falls back to 0, the
    // value for no providers, although "b" is still in the plan.
    state().own_view_plan = true;
    EXPECT_EQ(0u, psx_mod_snapshot_layout_cookie());
}

TEST_F(ModSnapshot, LayoutCookieIsFnv1aOverNameNulAndLayout)
{
    const ZIDOviSnapshotProvider demo = fake_provider<0>(1);
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("demo.mod", &demo));
    commit_packages({"demo.mod"});
    EXPECT_EQ(0x5F8DB285u, psx_mod_snapshot_layout_cookie());

    psx_mod_snapshot_clear_for_tests();
    const ZIDOviSnapshotProvider a = fake_provider<0>(1), b = fake_provider<1>(2);
    // Registered in reverse name order; the single expected cookie fixes the order in which the
    // entries are hashed.
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("b", &b));
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("a", &a));
    commit_packages({"a", "b"});
    EXPECT_EQ(0xEE3A1A1Du, psx_mod_snapshot_layout_cookie());

    psx_mod_snapshot_clear_for_tests();
    // This layout is chosen so that the hash of "a" with it comes out as 0, which is replaced by
    // 1. The plan still lists "b" as well, but after the clear no provider has that name, so it
    // adds nothing.
    const ZIDOviSnapshotProvider zero = fake_provider<0>(0x26CAE721u);
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("a", &zero));
    EXPECT_EQ(1u, psx_mod_snapshot_layout_cookie()) << "a hash of 0 would read as no provider";
}

TEST_F(ModSnapshot, CaptureFailsWhenASizeChangesOrAPayloadIsRefused)
{
    register_two();
    s_fakes[0].size_changes_after = 1; // the size pass and the write pass disagree
    u8 *buffer = nullptr;
    u32 size = 0;
    EXPECT_EQ(0, psx_mod_snapshot_capture(&buffer, &size));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0u, size);

    // The count restarts because the first capture has already used up calls. Calls 0 and 1 now
    // both answer 2, so the size pass and the write pass agree, and the 3 comes only from a later
    // call.
    s_fakes[0].size_calls = 0;
    s_fakes[0].size_changes_after = 2; // changes only after writing
    EXPECT_EQ(0, psx_mod_snapshot_capture(&buffer, &size));

    // Slot 0 goes back to normal and gets its payload again, so the refusal below can come only
    // from slot 1. Capture asks each provider to validate the bytes it has just produced.
    s_fakes[0] = Fake{};
    s_fakes[0].payload = {1, 2};
    s_fakes[1].validate_answer = 0;
    EXPECT_EQ(0, psx_mod_snapshot_capture(&buffer, &size));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0u, size);

    // Validation passes again, so this failure is due to readiness alone: one active provider that
    // is not ready blocks the whole capture.
    s_fakes[1].validate_answer = 1;
    s_fakes[1].ready_answer = 0;
    EXPECT_EQ(0, psx_mod_snapshot_ready());
    EXPECT_EQ(0, psx_mod_snapshot_capture(&buffer, &size));
}

// Each case is the good section of "a.one" and "b" with something wrong in it. Validation must
// answer 0, and a read of the same bytes must do nothing, so a bad section never restores some
// providers and leaves others.
TEST_F(ModSnapshot, MalformedSectionsAreRefusedWhole)
{
    register_two();
    const ZIDOviSnapshotProvider idle = fake_provider<2>(4);
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("c.idle", &idle)); // its package is not in the plan
    const std::vector<u8> a = record(1, "a.one", {1, 2}), b = record(7, "b", {});
    std::vector<std::vector<u8>> many(65, b);
    std::vector<u8> trailing = section(2, {a, b});
    trailing.push_back(0);
    std::vector<u8> cut = section(2, {a, b});
    // The section ends with the record of "b", whose payload is empty, so the missing byte is its
    // one-letter name.
    cut.resize(cut.size() - 1);
    struct Case {
        const char *what;
        std::vector<u8> bytes;
    };
    const std::vector<Case> cases = {
        {"record count 0", section(0, {})},
        {"record count 65", section(65, many)},
        {"reserved word", section(2, {a, b}, 1)},
        {"names out of order", section(2, {b, a})},
        {"name repeated", section(3, {a, b, b})},
        {"inactive provider", section(3, {a, b, record(4, "c.idle", {})})},
        {"unknown name", section(3, {a, b, record(1, "d", {})})},
        {"missing active provider", section(1, {a})},
        {"bytes after the last record", trailing},
        {"cut short", cut},
        {"wrong layout", section(2, {record(2, "a.one", {1, 2}), b})},
        {"too short for a header", std::vector<u8>(15, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s_fakes[0].reads.clear();
        s_fakes[0].validated.clear();
        EXPECT_EQ(0, psx_mod_snapshot_validate(c.bytes.data(), static_cast<u32>(c.bytes.size())));
        // Read is called although validation refused, to show that it does its own check and does
        // not depend on the caller having validated first.
        psx_mod_snapshot_read(c.bytes.data(), static_cast<u32>(c.bytes.size()));
        EXPECT_TRUE(s_fakes[0].reads.empty());
        EXPECT_TRUE(s_fakes[0].validated.empty()) << "no payload is looked at before the whole section parses";
    }
    // The same two records untouched are accepted, which shows that the refusals above come from
    // the changes and not from the setup.
    const std::vector<u8> good = section(2, {a, b});
    EXPECT_EQ(1, psx_mod_snapshot_validate(good.data(), static_cast<u32>(good.size())));
    EXPECT_EQ(0, psx_mod_snapshot_validate(nullptr, 16));
}

TEST_F(ModSnapshot, NamesArePackageIdsRegisteredOnce)
{
    const ZIDOviSnapshotProvider p = fake_provider<0>(1);
    // 96 characters is the longest name that is accepted; one more is refused.
    const std::string longest(96, 'x'), too_long(97, 'x');
    for (const char *name : {"a.b", "a-b", "a_b", "z9", longest.c_str()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1, psx_mod_register_snapshot_provider(name, &p));
    }
    // Refused are the empty name, a dot at either end, a capital, a space, a name over the limit
    // and null. The cast on the null gives it the same type as the other elements, without which
    // the list would not compile. The three kinds of registration share these rules.
    for (const char *name : {"", ".a", "a.", "A", "a b", too_long.c_str(), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(name ? name : "null");
        EXPECT_EQ(0, psx_mod_register_snapshot_provider(name, &p));
        EXPECT_EQ(0, psx_mod_register_snapshot_guard(name, nullptr, 0, nullptr));
        EXPECT_EQ(0, psx_mod_register_snapshot_loaded_observer(name, [](const u8 *, u32) {}));
    }
    EXPECT_EQ(0, psx_mod_register_snapshot_provider("a.b", &p));
    EXPECT_EQ(0, psx_mod_register_snapshot_guard("a.b", nullptr, 0, nullptr)) << "one name is one entry";
    EXPECT_EQ(1, psx_mod_register_snapshot_guard("g", nullptr, 0, nullptr));
    EXPECT_EQ(0, psx_mod_register_snapshot_guard("g", nullptr, 0, nullptr));
    EXPECT_EQ(0, psx_mod_register_snapshot_provider("g", &p));

    // A provider needs its callbacks and a layout other than 0; each copy starts from the good one
    // and breaks just one thing.
    ZIDOviSnapshotProvider missing = p;
    missing.read = nullptr;
    EXPECT_EQ(0, psx_mod_register_snapshot_provider("m", &missing));
    missing = p;
    missing.layout = 0;
    EXPECT_EQ(0, psx_mod_register_snapshot_provider("m", &missing));
    EXPECT_EQ(0, psx_mod_register_snapshot_provider("m", nullptr));
    EXPECT_EQ(0, psx_mod_register_snapshot_guard("m", nullptr, 5, nullptr)) << "a legacy layout needs its validate";
    // The other half of the rule: a validate function without a legacy layout is refused too, so
    // the two are given together or not at all.
    EXPECT_EQ(0, psx_mod_register_snapshot_guard("m", nullptr, 0, fake_validate<0>));
}

TEST_F(ModSnapshot, TheRegistryHoldsSixtyFourEntriesAndEightLegacyGuards)
{
    // These eight, the plain guard and the 55 providers add up to 8 + 1 + 55 = 64 entries. The
    // ninth legacy guard is refused while there is still room in the registry, and the plain guard
    // after it is accepted, so the limit of eight counts only guards with a legacy layout.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(1, psx_mod_register_snapshot_guard(("legacy" + std::to_string(i)).c_str(), nullptr, 1, fake_validate<0>));
    EXPECT_EQ(0, psx_mod_register_snapshot_guard("legacy8", nullptr, 1, fake_validate<0>));
    EXPECT_EQ(1, psx_mod_register_snapshot_guard("plain", nullptr, 0, nullptr));
    const ZIDOviSnapshotProvider p = fake_provider<0>(1);
    for (int i = 0; i < 55; ++i)
        ASSERT_EQ(1, psx_mod_register_snapshot_provider(("p" + std::to_string(i)).c_str(), &p));
    EXPECT_EQ(0, psx_mod_register_snapshot_provider("p55", &p));
    EXPECT_EQ(0, psx_mod_register_snapshot_guard("q", nullptr, 0, nullptr));
}

// First saves a section while "keep" and "x" are both providers, then sets up a later state in
// which "x" is only a guard that still knows its old layout 9. The old section and its cookie must
// still be accepted.
TEST_F(ModSnapshot, ASectionOfAFormerProviderLoadsUnderItsLegacyGuard)
{
    commit_packages({"keep", "x"});
    s_fakes[0].payload = {5};
    s_fakes[1].payload = {6, 6};
    const ZIDOviSnapshotProvider keep = fake_provider<0>(2), x = fake_provider<1>(9);
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("keep", &keep));
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("x", &x));
    const u32 old_cookie = psx_mod_snapshot_layout_cookie();
    const std::vector<u8> old_section = capture();

    psx_mod_snapshot_clear_for_tests();
    s_fakes = {};
    s_fakes[0].payload = {5};
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("keep", &keep));
    // "w" has no record in the old section, so a legacy guard may be absent. Placing it before "x"
    // means that the cookie match has to find the second guard by itself and can't simply take the
    // first or all of them.
    ASSERT_EQ(1, psx_mod_register_snapshot_guard("w", nullptr, 3, fake_validate<3>)); // legacy index 0
    ASSERT_EQ(1, psx_mod_register_snapshot_guard("x", nullptr, 9, fake_validate<2>)); // legacy index 1
    commit_packages({"keep"}); // the guard's package need not be active
    EXPECT_NE(old_cookie, psx_mod_snapshot_layout_cookie());
    EXPECT_EQ(1, psx_mod_snapshot_layout_cookie_matches(old_cookie));
    EXPECT_EQ(0, psx_mod_snapshot_layout_cookie_matches(old_cookie ^ 1));
    EXPECT_EQ(1, psx_mod_snapshot_validate(old_section.data(), static_cast<u32>(old_section.size())));
    // The old payload of "x" goes to the guard's validate function, in slot 2, so the guard can
    // still refuse it. The read that follows delivers only the payload of "keep".
    EXPECT_EQ((std::vector<std::vector<u8>>{{6, 6}}), s_fakes[2].validated);
    psx_mod_snapshot_read(old_section.data(), static_cast<u32>(old_section.size()));
    EXPECT_EQ((std::vector<std::vector<u8>>{{5}}), s_fakes[0].reads);
    EXPECT_TRUE(s_fakes[2].reads.empty());
    EXPECT_EQ(section(1, {record(2, "keep", {5})}), capture()) << "guards are never written";
}

// A legacy guard's record is accepted once and only beside every active provider's record: a
// repeated one, or one where an active provider's record should be, refuses the whole section.
TEST_F(ModSnapshot, AGuardRecordIsNotRepeatedAndStandsInForNoActiveProvider)
{
    commit_packages({"keep", "y"});
    const ZIDOviSnapshotProvider keep = fake_provider<0>(2), y = fake_provider<1>(4);
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("keep", &keep));
    ASSERT_EQ(1, psx_mod_register_snapshot_guard("x", nullptr, 9, fake_validate<2>));
    ASSERT_EQ(1, psx_mod_register_snapshot_provider("y", &y));
    const std::vector<u8> k = record(2, "keep", {5}), x = record(9, "x", {6, 6}), yy = record(4, "y", {});
    const struct {
        const char *what;
        std::vector<u8> bytes;
        // The exact message is compared, so that a section refused for some other reason fails the
        // test. Records are numbered from 0: in the first case k is 0, the first x is 1 and the
        // repeated x is 2. In the second case the count of two equals the number of active
        // providers, so counting records would not reveal that "y" is missing.
        const char *refusal;
    } cases[] = {
        {"the guard's record twice", section(4, {k, x, x, yy}), "mod snapshot record 2 is out of order or repeated"},
        {"the guard's record where y's belongs", section(2, {k, x}), "mod snapshot lacks the record of an active package"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the stored message first, so that the text compared below comes from this call
        // and not from the case before.
        psx_state_refusal_clear();
        EXPECT_EQ(0, psx_mod_snapshot_validate(c.bytes.data(), static_cast<u32>(c.bytes.size())));
        EXPECT_STREQ(c.refusal, psx_state_refusal());
        EXPECT_TRUE(s_fakes[2].validated.empty()) << "no payload is looked at before the whole section parses";
    }
    // The guard's record stands between the two active ones, in its place by name, and the same
    // three records are accepted once each has its turn.
    const std::vector<u8> good = section(3, {k, x, yy});
    EXPECT_EQ(1, psx_mod_snapshot_validate(good.data(), static_cast<u32>(good.size())));
}

int s_observed = 0;
void observe(const u8 *, u32) { ++s_observed; }

// Calls are made per callback and not per name: with both packages active, one notification raises
// the counter by one. An observer counts only while its package is active, and a null or empty
// blob notifies nobody.
TEST_F(ModSnapshot, OneCallbackUnderTwoNamesIsCalledOncePerNotification)
{
    s_observed = 0;
    ASSERT_EQ(1, psx_mod_register_snapshot_loaded_observer("one", observe));
    ASSERT_EQ(1, psx_mod_register_snapshot_loaded_observer("two", observe));
    EXPECT_EQ(0, psx_mod_register_snapshot_loaded_observer("two", observe));
    EXPECT_EQ(0, psx_mod_register_snapshot_loaded_observer("three", nullptr));
    const u8 blob[4] = {1, 2, 3, 4};
    psx_mod_snapshot_notify_loaded(blob, 4);
    EXPECT_EQ(0, s_observed) << "no package is active";
    commit_packages({"one", "two"});
    psx_mod_snapshot_notify_loaded(blob, 4);
    EXPECT_EQ(1, s_observed);
    psx_mod_snapshot_notify_loaded(blob, 4);
    EXPECT_EQ(2, s_observed);
    psx_mod_snapshot_notify_loaded(nullptr, 4);
    psx_mod_snapshot_notify_loaded(blob, 0);
    EXPECT_EQ(2, s_observed);
}

TEST_F(ModSnapshot, PackageActivityAsksTheTitleProfileFirst)
{
    EXPECT_EQ(0, mod_runtime_snapshot_package_active("p")) << "no runtime";
    commit_packages({"p"});
    EXPECT_EQ(1, mod_runtime_snapshot_package_active("p"));
    EXPECT_EQ(0, mod_runtime_snapshot_package_active("q"));
    EXPECT_EQ(0, mod_runtime_snapshot_package_active(nullptr));
    // Static, because the profile is registered by address and must not end with this scope.
    static const ZIDOviNetplayProfile loading_q = testsupport::netplay_loading_profile("q", "loading");
    testsupport::register_netplay_profile(&loading_q);
    EXPECT_EQ(1, mod_runtime_snapshot_package_active("p")) << "a registered profile that governs no session";
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(0, mod_runtime_snapshot_package_active("p")) << "the plan is not consulted under a profile";
    // While the profile governs the session it alone names the active packages, so "q" is active
    // without being in the plan. The last step shows that a plan that is not ok still turns this
    // off.
    EXPECT_EQ(1, mod_runtime_snapshot_package_active("q"));
    state().plan.ok = false;
    EXPECT_EQ(0, mod_runtime_snapshot_package_active("q"));
}

// ---- Save-state scope ----

class SaveStateScope : public ModSnapshot {
protected:
    // Each call checks the returned flag, the scope text and the error text; the scope is empty
    // for states shared between plans.
    static bool scope(std::string &out, std::string &error) { return mod_runtime_savestate_scope(&out, &error); }

    // Builds the smallest plan that passes as verified: installed, a fingerprint of 64 lower-case
    // hex digits, and a resource that has both its digest and its bytes. Tests then break one part
    // at a time.
    static void isolated_plan()
    {
        commit_packages({"iso"});
        RuntimeMods &s = state();
        s.plan_installed = true;
        // The plan holds its packages as const. Removing that is allowed here because
        // commit_packages created the object as a non-const ModPackage.
        std::const_pointer_cast<ModPackage>(s.plan.packages[0])->save_compatibility = "isolated";
        s.plan.fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
        ModResolution::Resource resource;
        resource.sha256 = std::string(64, 'c');
        resource.bytes = std::make_shared<const std::vector<u8>>(std::vector<u8>{1});
        s.plan.resources = {resource};
    }
};

TEST_F(SaveStateScope, RefusalsAndTheEmptyScope)
{
    // The old texts show that a successful call clears both outputs and does not leave earlier
    // content behind.
    std::string out = "old", error = "old";
    EXPECT_TRUE(scope(out, error));
    EXPECT_EQ("", out);
    EXPECT_EQ("", error);
    // With a mod root set but no plan committed, the empty scope is no longer an acceptable
    // answer. The next steps clear one obstacle after another: first a plan, then the mark that it
    // was installed.
    state().manager.root = "mods";
    EXPECT_FALSE(scope(out, error));
    EXPECT_EQ("Save-state mod catalog is unavailable", error);
    commit_packages({"shared"});
    EXPECT_FALSE(scope(out, error));
    EXPECT_EQ("Save-state content plan has not been committed", error);
    state().plan_installed = true;
    EXPECT_TRUE(scope(out, error));
    EXPECT_EQ("", out) << "shared packages keep the shared scope";
    EXPECT_TRUE(mod_runtime_savestate_scope(&out, nullptr));
}

TEST_F(SaveStateScope, AnIsolatedPlanNeedsAVerifiedPlan)
{
    std::string out, error;
    isolated_plan();
    EXPECT_TRUE(scope(out, error));
    EXPECT_EQ(state().plan.fingerprint, out);

    // A capital letter is a hex digit too, but only lower case counts as a valid fingerprint.
    state().plan.fingerprint[3] = 'A';
    EXPECT_FALSE(scope(out, error));
    EXPECT_EQ("Isolated save states require a verified content plan", error);
    EXPECT_EQ("", out);

    // Rebuilds the whole plan before each change, so that every refusal has a single cause.
    isolated_plan();
    state().plan.resources[0].bytes.reset();
    EXPECT_FALSE(scope(out, error));
    EXPECT_EQ("Isolated save states require a verified content plan", error);

    isolated_plan();
    state().plan.resources[0].sha256.clear();
    EXPECT_FALSE(scope(out, error));

    isolated_plan();
    state().plan.ok = false;
    EXPECT_FALSE(scope(out, error));
}

std::string sha256_hex(const std::string &text)
{
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    // 64 digits and the terminator. Each step writes two digits and a terminator that the next
    // step overwrites; the last starts at 62 and ends at 64, the final element.
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

TEST_F(SaveStateScope, LiveImmediateSelectorsMakeTheScopeADigest)
{
    isolated_plan();
    std::string out, error;
    const ZIDOviImmediateSite site{0x80010000u, 0x24020001u, 5, 2, {1, 2}};
    ASSERT_EQ(1, psx_mod_immediate_set_sites(&site, 1));
    EXPECT_TRUE(scope(out, error));
    EXPECT_EQ(state().plan.fingerprint, out) << "all selectors 0: unchanged";

    // A selector is set between the begin and the end of an activation, within a session. Until
    // then all selectors are 0 and the scope is the plain fingerprint.
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    ASSERT_EQ(1, psx_mod_set_immediate_selector(5, 2));
    psx_mod_immediate_end_activation();
    ASSERT_NE(0, g_psx_mod_immediate_live);
    // The digested text is a heading line, the base scope on its own line, and then 64 selector
    // values, each followed by a comma. With selector 5 set to 2 it begins "0,0,0,0,0,2,0,".
    std::string text = "quillfern mod immediate scope\n" + state().plan.fingerprint + "\n";
    for (int i = 0; i < 64; ++i)
        text += i == 5 ? "2," : "0,";
    EXPECT_TRUE(scope(out, error));
    EXPECT_EQ(sha256_hex(text), out);

    // Without an isolated package the base scope is empty, so the fingerprint's line becomes an
    // empty one and the heading is followed by two line breaks.
    state().plan.packages.clear(); // the shared scope digests the empty text
    text = "quillfern mod immediate scope\n\n";
    for (int i = 0; i < 64; ++i)
        text += i == 5 ? "2," : "0,";
    EXPECT_TRUE(scope(out, error));
    EXPECT_EQ(sha256_hex(text), out);
}

// ---- Re-application after a restore ----

constexpr u32 kPatchAt = 0x80010000u;

// The plugin ids in the order in which their callbacks ran; cleared in SetUp and again before each
// saved state.
std::vector<std::string> s_savestate_calls;

class SaveStateRestore : public ModSnapshot {
protected:
    CPUState cpu{};

    void SetUp() override
    {
        ModSnapshot::SetUp();
        boot_memory(cpu);
        s_savestate_calls.clear();
        install_plan({runtime_test::plugin("first"), runtime_test::plugin("second")});
        // The first write replaces both of its bytes. The second expects three bytes from offset 4
        // but replaces only the one at index 2, which lands at offset 6; the bytes at 4 and 5 are
        // checked and left alone.
        ModResolution::Write plain;
        plain.offset = kPatchAt;
        plain.expected = {0x11, 0x22};
        plain.replacement = {0xAA, 0xBB};
        ModResolution::Write sparse;
        sparse.offset = kPatchAt + 4;
        sparse.expected = {0x33, 0x44, 0x55};
        sparse.fields = {{2, {0xCC}}};
        state().plan.writes = {plain, sparse};
        state().plan.fingerprint = std::string(64, 'f');
        // Both plugins share this callback, so it notes which plugin is current while it runs.
        // That shows both the order of the calls and that the current plugin is set for each.
        const auto note = [] {
            const ModResolution::Plugin *p = state().current_plugin;
            s_savestate_calls.push_back(p ? p->id : "none");
        };
        ASSERT_TRUE(mod_register_savestate_plugin("first", note));
        ASSERT_TRUE(mod_register_savestate_plugin("second", note));
    }

    static void put(const std::vector<u8> &bytes)
    {
        // The mask turns the address into an offset within the 2 MB of main RAM: 0x80010000
        // becomes 0x10000.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            memory_get_ram_ptr()[(kPatchAt & 0x1FFFFFu) + i] = bytes[i];
    }
    static std::vector<u8> ram()
    {
        // Seven bytes cover both writes and the two-byte gap between them, so a stray write into
        // the gap would show as well.
        const u8 *p = memory_get_ram_ptr() + (kPatchAt & 0x1FFFFFu);
        return std::vector<u8>(p, p + 7);
    }
    static std::string restore()
    {
        // Catches both output streams, so the comparison holds whichever one the line goes to, and
        // also proves silence when it is empty.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_savestate_loaded();
        const std::string out = testing::internal::GetCapturedStdout();
        return out + testing::internal::GetCapturedStderr();
    }
};

TEST_F(SaveStateRestore, StatesSavedBeforeAndAfterTheWritesGetThemBack)
{
    const std::string applied = "quillfern: reapplied mod plan " + std::string(64, 'f') + " after savestate restore\n";
    const std::vector<u8> patched = {0xAA, 0xBB, 0, 0, 0x33, 0x44, 0xCC};
    // The three states are unpatched, fully patched and mixed. In the mixed one 0xAA and 0xCC are
    // already the plan's bytes while 0x22 is still the original, so the check accepts each byte if
    // it matches either the expected or the planned value.
    for (const std::vector<u8> &saved : {std::vector<u8>{0x11, 0x22, 0, 0, 0x33, 0x44, 0x55}, patched,
                                         std::vector<u8>{0xAA, 0x22, 0, 0, 0x33, 0x44, 0xCC}}) {
        // Clearing the flag makes every round behave like a first restore, with the byte check.
        state().main_writes_done = false;
        s_savestate_calls.clear();
        put(saved);
        EXPECT_EQ(applied, restore());
        EXPECT_EQ(patched, ram());
        EXPECT_TRUE(state().main_writes_done);
        EXPECT_EQ((std::vector<std::string>{"first", "second"}), s_savestate_calls);
        EXPECT_EQ(nullptr, state().current_plugin);
    }
    // The flag is still set from the last round, so bytes that match neither side are overwritten
    // without a check. Only offsets 0, 1 and 6 change; the guarded bytes at 4 and 5 keep 0x99.
    put({0x99, 0x99, 0, 0, 0x99, 0x99, 0x99});
    EXPECT_EQ(applied, restore()) << "once applied, later restores apply without the check";
    EXPECT_EQ((std::vector<u8>{0xAA, 0xBB, 0, 0, 0x99, 0x99, 0xCC}), ram());
}

TEST_F(SaveStateRestore, AByteMatchingNeitherGuardNorPlanAppliesNothing)
{
    // Only offset 5 is wrong, 0x77 where 0x44 is expected and nothing is to be written, hence the
    // address 0x80010005 in the message. The first write would pass by itself, but RAM must stay
    // as it was, so all guards are checked before anything is written.
    const std::vector<u8> saved = {0x11, 0x22, 0, 0, 0x33, 0x77, 0x55};
    put(saved);
    EXPECT_EQ("quillfern: mod plan " + std::string(64, 'f') +
                  " rejected after savestate restore at 0x80010005 (expected-byte guard failed)\n",
              restore());
    EXPECT_EQ(saved, ram());
    EXPECT_FALSE(state().main_writes_done);
    EXPECT_TRUE(s_savestate_calls.empty());
}

TEST_F(SaveStateRestore, NothingHappensWithoutAValidPlanOrUnderAnOwnView)
{
    put({0x11, 0x22, 0, 0, 0x33, 0x44, 0x55});
    state().own_view_plan = true;
    EXPECT_EQ("", restore());
    state().own_view_plan = false;
    state().plan.ok = false;
    EXPECT_EQ("", restore());
    EXPECT_EQ((std::vector<u8>{0x11, 0x22, 0, 0, 0x33, 0x44, 0x55}), ram());
    // The plan is valid again but has no writes, which shows that the plugin callbacks depend on a
    // valid plan and not on there being bytes to patch.
    state().plan.ok = true;
    state().plan.writes.clear();
    EXPECT_EQ("", restore()) << "no write: no line, but the callbacks run";
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), s_savestate_calls);
}

} // namespace
