// The session's pure decisions and player texts: exit reasons, start failures and seat refusals,
// the BIOS and boot-mode agreement, the LAN join checks, the transport choice and the ICE hub's
// slot mapping. Expected texts are the player's words, written out here in full.
#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "exec/psx_bios_module.h"
#include "netplay/netplay_bios_settle.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/netplay_transport.h"

namespace {

// Googletest compares two char pointers by address, and building a std::string from null is
// undefined, so both sides of a comparison pass through here first. A null then differs from an
// empty text, which the exit reason cases depend on.
std::string or_null(const char *text) { return text ? text : "(null)"; }

// ---- Exit reasons ----

TEST(NetplayExitReason, EachOriginWithATextAndNoneForTheRest)
{
    // Ids are matched whole: the trailing space after netplay_admit_stall is enough to lose its
    // text. A null text is the expected answer for an id that has nothing to tell the player, and
    // a null id is legal input.
    const struct {
        const char *id;
        const char *text;
    } cases[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
        {"netplay_escape", nullptr},
        {"netplay_start_failed", nullptr},
        {"netplay_admit_stall ", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(or_null(c.id));
        // Comparing through or_null checks the content and also keeps "no text" (null) apart from
        // an empty one, so an answer of "" for an unknown id would fail.
        EXPECT_EQ(or_null(netplay_exit_reason_text(c.id)), or_null(c.text));
    }
}

// ---- Seat refusal ----

TEST(NetplaySeatRefusal, OnlyAPadOrTheKeyboardTakesASeat)
{
    // Type 0 is missing here because it is the accepted one, checked after the loop. Types 9 and
    // -1 lie on either side of the named devices and share one general wording.
    const struct {
        int type;
        const char *device;
    } cases[] = {{1, "PS1 Mouse"}, {2, "neGcon"}, {3, "GunCon"}, {9, "device that is not a pad"},
                 {-1, "device that is not a pad"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        char out[192];
        // The answer 1 means refused. The port number given as the second argument goes into the
        // sentence as it is, hence "port 2" in each expected text.
        EXPECT_EQ(netplay_seat_refusal(c.type, 2, out, sizeof out), 1);
        EXPECT_EQ(std::string(out), std::string("Netplay needs a pad or the keyboard: port 2 is set to a ") + c.device +
                                        ". Change the controller for that port and start again.");
        EXPECT_EQ(netplay_seat_refusal(c.type, 2, nullptr, 16), 1) << "null out: still the answer";
    }
    // Starting from "stale" makes the clearing visible: an accepted seat has to write an empty
    // string, or a caller that shows the buffer would repeat an earlier refusal.
    char out[16] = "stale";
    EXPECT_EQ(netplay_seat_refusal(0, 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "") << "a pad clears the reason";
    EXPECT_EQ(netplay_seat_refusal(0, 1, nullptr, 0), 0);
    char untouched[4] = "abc";
    EXPECT_EQ(netplay_seat_refusal(1, 1, untouched, 0), 1);
    EXPECT_STREQ(untouched, "abc") << "size 0 is never written";
}

// ---- Start failure ----

struct FailureCase {
    const char *name;
    int code;
    // A 0 here wins over the code: the row "no netplay" also carries code -3 and a port error, yet
    // only the missing library is reported.
    int have_netplay;
    const char *bind;
    const char *peer;
    // The kind picks the sentence only under code -3: 1 is a refused port or address, 2 a bad
    // listen address, 3 no socket, 4 a bad peer, and 7 stands for any other. The rows with codes
    // -4 and -7 carry kind 1 and error 98, and neither shows in their text.
    int kind;
    int sys_error;
    const char *sys_text;
    // Null marks the one row whose expected text cannot be a literal because it contains kText80;
    // the loop in the first test builds it.
    const char *text;
};

std::string failure_text(const FailureCase &c, bool report)
{
    // The full text and the report text take the same arguments, so one helper serves both and the
    // flag only picks the function. 512 bytes leave room for the longest expected sentence, so
    // nothing here is cut.
    char out[512];
    // Filling with 'x' leaves no zero byte in the buffer by luck: a function that wrote nothing or
    // forgot the terminator cannot pass as an empty or a correct text.
    std::memset(out, 'x', sizeof out);
    (report ? netplay_start_failure_report_text : netplay_start_failure_text)(
        c.code, c.have_netplay, c.bind, c.peer, c.kind, c.sys_error, c.sys_text, out, sizeof out);
    return out;
}

// The two strings sit on either side of the length limit for a system text: 80 characters are
// shown, 81 are dropped whole and not cut. They live at namespace scope, so the c_str() pointers
// stored in the case table stay valid.
const std::string kText80(80, 'e');
const std::string kText81(81, 'e');

TEST(NetplayStartFailure, EachCodeKindAndSystemErrorHasItsText)
{
    const char *bind = "192.168.1.20:7777";
    const char *peer = "10.1.1.1:9000";
    // Each recognised failure appears under the numbers of several systems: 13 and 10013 for a
    // denied port, 98, 48 and 10048 for a held one, 99, 49 and 10049 for a foreign address. The
    // number is printed untranslated. For these the system's own text is left out, as the row with
    // "Address already in use" shows; it is used only where no advice fits, such as error 5.
    const FailureCase cases[] = {
        {"no netplay", -3, 0, bind, peer, 1, 98, nullptr,
         "This build has no netplay: it was built without the netplay library."},
        {"port denied", -3, 1, bind, peer, 1, 13, nullptr,
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 13). The operating system does not allow "
         "this port. Choose another port and start again."},
        {"port denied (Windows)", -3, 1, bind, peer, 1, 10013, nullptr,
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 10013). The operating system does not "
         "allow this port. Choose another port and start again."},
        {"port held", -3, 1, bind, peer, 1, 98, "Address already in use",
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 98). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {"port held (BSD)", -3, 1, bind, peer, 1, 48, nullptr,
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 48). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {"port held (Windows)", -3, 1, bind, peer, 1, 10048, nullptr,
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 10048). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {"not our address", -3, 1, bind, peer, 1, 99, nullptr,
         "Netplay could not listen on 192.168.1.20 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {"not our address (BSD)", -3, 1, bind, peer, 1, 49, nullptr,
         "Netplay could not listen on 192.168.1.20 (system error 49). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {"not our address (Windows)", -3, 1, bind, peer, 1, 10049, nullptr,
         "Netplay could not listen on 192.168.1.20 (system error 10049). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {"another error with its text", -3, 1, bind, peer, 1, 5, "Input/output error",
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 5: Input/output error)."},
        {"another error without a text", -3, 1, bind, peer, 1, 5, nullptr,
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 5)."},
        {"another error with an empty text", -3, 1, bind, peer, 1, 5, "",
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 5)."},
        {"a text of 80 characters is shown", -3, 1, bind, peer, 1, 5, kText80.c_str(), nullptr},
        {"a text of 81 characters is not", -3, 1, bind, peer, 1, 5, kText81.c_str(),
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 5)."},
        {"a text with a control byte is not", -3, 1, bind, peer, 1, 5, "bad\ttext",
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 5)."},
        {"a text with a byte above ASCII is not", -3, 1, bind, peer, 1, 5, "caf\xC3\xA9",
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 5)."},
        {"no host before the colon", -3, 1, ":7777", peer, 1, 98, nullptr,
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
         "holds that port. Choose another port and start again."},
        {"host and port cut to 15 and 5", -3, 1, "averyveryverylonghost.example:1234567", peer, 1, 98, nullptr,
         "Netplay could not open UDP port 12345 on averyveryverylo (system error 98). Another program or the "
         "operating system holds that port. Choose another port and start again."},
        {"no colon: no host, no port", -3, 1, "localhost", peer, 1, 13, nullptr,
         "Netplay could not open UDP port  on  (system error 13). The operating system does not allow this port. "
         "Choose another port and start again."},
        {"not a listen address", -3, 1, bind, peer, 2, 0, nullptr,
         "Netplay could not start: \"192.168.1.20:7777\" is not an address and a port to listen on."},
        {"no socket", -3, 1, bind, peer, 3, 24, "Too many open files",
         "Netplay could not open a network socket (system error 24: Too many open files)."},
        {"no socket, no text", -3, 1, bind, peer, 3, 24, nullptr, "Netplay could not open a network socket (system error 24)."},
        {"bad peer", -3, 1, bind, peer, 4, 0, nullptr,
         "Netplay could not start: the other player's address \"10.1.1.1:9000\" could not be used."},
        {"bad null peer", -3, 1, bind, nullptr, 4, 0, nullptr,
         "Netplay could not start: the other player's address \"\" could not be used."},
        {"another kind", -3, 1, bind, peer, 7, 0, nullptr, "Netplay could not start its connection on 192.168.1.20:7777."},
        {"the online connection", -4, 1, bind, peer, 1, 98, nullptr, "Netplay could not start the online connection."},
        {"another code", -7, 1, bind, peer, 1, 98, nullptr, "Netplay could not start (code -7)."},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the row with 80 characters has no literal. Its system text must appear in full
        // after the number, so 80 times 'e' stands between "5: " and the closing bracket.
        const std::string expected =
            c.text ? c.text : "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 5: " + kText80 + ").";
        EXPECT_EQ(failure_text(c, false), expected);
    }
}

TEST(NetplayStartFailure, TheReportHidesTheAddressesButKeepsThePort)
{
    // For the bind, only what follows the colon may survive, and only if it looks like a port:
    // 7777 stays, while "abc" and the six digits 123456 are dropped with the host. A null bind
    // still reads "(address)". The peer is hidden whole, port included, but an empty peer stays
    // empty, so a report still tells a missing address from a hidden one.
    const FailureCase cases[] = {
        {"a bind with a port", -3, 1, "10.0.0.2:7777", "", 7, 0, nullptr,
         "Netplay could not start its connection on (address):7777."},
        {"a bind ending in colon and port", -3, 1, ":7777", "", 7, 0, nullptr,
         "Netplay could not start its connection on (address):7777."},
        {"a port that is not a number", -3, 1, "host:abc", "", 7, 0, nullptr,
         "Netplay could not start its connection on (address)."},
        {"six digits are not a port", -3, 1, "host:123456", "", 7, 0, nullptr,
         "Netplay could not start its connection on (address)."},
        {"no colon", -3, 1, "host", "", 7, 0, nullptr, "Netplay could not start its connection on (address)."},
        {"a null bind", -3, 1, nullptr, "", 7, 0, nullptr, "Netplay could not start its connection on (address)."},
        {"a port refusal names the hidden host", -3, 1, "10.0.0.2:7777", "", 1, 98, nullptr,
         "Netplay could not open UDP port 7777 on (address) (system error 98). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {"a non-empty peer", -3, 1, "10.0.0.2:7777", "10.1.1.1:9000", 4, 0, nullptr,
         "Netplay could not start: the other player's address \"(address)\" could not be used."},
        {"an empty peer", -3, 1, "10.0.0.2:7777", "", 4, 0, nullptr,
         "Netplay could not start: the other player's address \"\" could not be used."},
        {"no netplay", -1, 0, "10.0.0.2:7777", "", 0, 0, nullptr,
         "This build has no netplay: it was built without the netplay library."},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text(c, true), c.text);
    }
}

TEST(NetplayStartFailure, OutIsClearedCutOrLeftAlone)
{
    // Eight bytes hold the seven letters of "Netplay" and the terminator, so the sentence is cut
    // exactly before its first space.
    char out[8];
    std::memset(out, 'x', sizeof out);
    netplay_start_failure_text(-7, 1, "", "", 0, 0, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "Netplay") << "cut to size - 1";
    // The buffer still holds "Netplay" from the call before. With size 1 there is room for the
    // terminator alone, so the old text must be gone afterwards.
    netplay_start_failure_text(-7, 1, "", "", 0, 0, nullptr, out, 1);
    EXPECT_STREQ(out, "");
    char untouched[4] = "abc";
    netplay_start_failure_text(-7, 1, "", "", 0, 0, nullptr, untouched, 0);
    netplay_start_failure_report_text(-7, 1, "", "", 0, 0, nullptr, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    // A null buffer with a size that is not zero has to be tolerated by both functions; these two
    // calls pass simply by returning.
    netplay_start_failure_text(-7, 1, "", "", 0, 0, nullptr, nullptr, 64);
    netplay_start_failure_report_text(-7, 1, "", "", 0, 0, nullptr, nullptr, 64);
}

// ---- BIOS agreement ----

// The build's known CRCs are a build option; the tests choose their own and read them back from the
// one table, as the product does.
class NetplayBios : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Four different values, in the order of the known images table. They must differ from one
        // another, as a dump is recognised by its CRC and the tests expect each one to name its
        // own model.
        const u32 crcs[PSX_BIOS_MODULE_KNOWN_COUNT] = {0x11111111u, 0x55005500u, 0x55015501u, 0x55525552u};
        psx_bios_module_set_known_crcs(crcs);
    }
    // The known CRCs are state of the whole process and not of the fixture, so each test hands
    // them back. Googletest runs this even when an expectation in the test has failed.
    void TearDown() override { psx_bios_module_reset(); }

    // Reading the CRC back from the table, instead of repeating the literal from SetUp, makes the
    // tests follow the same path as the lookups they check.
    static u32 known_crc(int index) { return psx_known_bios_images()[index].crc32; }
};

NetplayBiosEntry entry(u32 has_openbios, u32 has_dump, u32 wants_openbios, u32 dump_crc, u32 wants_dump = 0)
{
    // The leading 1 marks the entry as filled. Tests that need an unfilled one write the struct
    // out with a 0 in front. All fields are plain integers, so the compiler would not notice two
    // of them swapped.
    return {1, has_openbios, has_dump, wants_openbios, dump_crc, wants_dump};
}

void expect_settle(const NetplayBiosSettle &got, s32 status, u32 crc, s32 first, s32 second)
{
    // Status 0 runs OpenBIOS and carries CRC 0, status 1 runs the dump with the given CRC, and
    // status 2 refuses. Only a refusal names players, by index into the entries, with -1 where
    // there is nobody to name. Failures are reported at these lines, so callers set a SCOPED_TRACE
    // where they check several cases.
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.crc, crc);
    EXPECT_EQ(got.first, first);
    EXPECT_EQ(got.second, second);
}

std::string refusal(const NetplayBiosSettle &settle, const NetplayBiosEntry *entries, int count)
{
    // The settle result holds only player indexes, so the entries it was made from must be passed
    // along to find the CRCs for the text. The 'x' filling proves that an empty answer was really
    // written.
    char out[256];
    std::memset(out, 'x', sizeof out);
    netplay_bios_describe_refusal(&settle, entries, count, out, sizeof out);
    return out;
}

// Used for a refusal without a pair of players to compare, and also when the pair cannot be looked
// up in the entries.
const char *const kNoDumpText =
    "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.";

TEST_F(NetplayBios, TheKnownImagesTableIsTheOneTheModulesUse)
{
    // The order of this table is part of what is checked: SetUp gives its CRCs by position and
    // known_crc reads them by the same index, so reordering the images would make other tests name
    // the wrong model.
    const PsxKnownBiosImage *images = psx_known_bios_images();
    const char *const ids[] = {"SCPH1001", "SCPH5500", "SCPH5501", "SCPH5552"};
    const char *const models[] = {"SCPH-1001", "SCPH-5500", "SCPH-5501", "SCPH-5552"};
    for (int i = 0; i < PSX_BIOS_MODULE_KNOWN_COUNT; ++i) {
        EXPECT_STREQ(images[i].id, ids[i]);
        EXPECT_STREQ(images[i].model, models[i]);
        EXPECT_EQ(images[i].size, 524288u);
        // Despite its name the lookup answers with the model, "SCPH-1001" with its hyphen, and not
        // with the id "SCPH1001". It takes the size as well as the CRC.
        EXPECT_STREQ(psx_bios_module_known_id(images[i].crc32, images[i].size), models[i]);
    }
}

TEST_F(NetplayBios, OneDumpEveryoneHasRunsUnlessOpenBiosIsAskedAndPossible)
{
    const u32 crc = known_crc(0);
    {
        SCOPED_TRACE("nobody asks for OpenBIOS: the dump");
        const NetplayBiosEntry e[] = {entry(1, 1, 0, crc), entry(1, 1, 0, crc)};
        expect_settle(netplay_bios_settle(e, 2), 1, crc, -1, -1);
    }
    {
        SCOPED_TRACE("one asks for OpenBIOS, both have it, nobody insists: OpenBIOS");
        const NetplayBiosEntry e[] = {entry(1, 1, 1, crc), entry(1, 1, 0, crc)};
        expect_settle(netplay_bios_settle(e, 2), 0, 0, -1, -1);
        EXPECT_EQ(refusal(netplay_bios_settle(e, 2), e, 2), "") << "no refusal to describe";
    }
    {
        SCOPED_TRACE("one asks for OpenBIOS, the other insists on the dump: the dump");
        // The last argument is wants_dump. Player 1 has OpenBIOS but insists on the dump, and
        // since both hold the same CRC that wish can be met, so it outweighs player 0's request.
        const NetplayBiosEntry e[] = {entry(1, 1, 1, crc), entry(1, 1, 0, crc, 1)};
        expect_settle(netplay_bios_settle(e, 2), 1, crc, -1, -1);
    }
    {
        SCOPED_TRACE("insisting while asking for OpenBIOS is no insisting");
        // Player 0 sets both wishes. The request for OpenBIOS cancels the same player's
        // insistence, so nobody is left to veto and the result is the same as without that flag.
        const NetplayBiosEntry e[] = {entry(1, 1, 1, crc, 1), entry(1, 1, 0, crc)};
        expect_settle(netplay_bios_settle(e, 2), 0, 0, -1, -1);
    }
    {
        SCOPED_TRACE("one asks for OpenBIOS, the other lacks it: the dump");
        const NetplayBiosEntry e[] = {entry(1, 1, 1, crc), entry(0, 1, 0, crc)};
        expect_settle(netplay_bios_settle(e, 2), 1, crc, -1, -1);
    }
}

TEST_F(NetplayBios, DisagreementRunsOpenBiosWhenEveryoneHasItElseRefusesNamingTheFirstBreak)
{
    // Indexes 0 and 2 are SCPH-1001 and SCPH-5501, the two models expected by name in the refusal
    // text below.
    const u32 a = known_crc(0), b = known_crc(2);
    {
        SCOPED_TRACE("different dumps, both with OpenBIOS");
        // Nobody asks for OpenBIOS here. It is still chosen, because it is the one image both
        // players can run once their dumps differ.
        const NetplayBiosEntry e[] = {entry(1, 1, 0, a), entry(1, 1, 0, b)};
        expect_settle(netplay_bios_settle(e, 2), 0, 0, -1, -1);
    }
    {
        SCOPED_TRACE("different dumps, one without OpenBIOS");
        const NetplayBiosEntry e[] = {entry(1, 1, 0, a), entry(0, 1, 0, b)};
        const NetplayBiosSettle settle = netplay_bios_settle(e, 2);
        expect_settle(settle, 2, 0, 0, 1);
        EXPECT_EQ(refusal(settle, e, 2), "Players use different BIOS images (SCPH-1001 and SCPH-5501), and not "
                                         "everyone has OpenBIOS. Use the same BIOS dump.");
    }
    {
        SCOPED_TRACE("no dump, and another without OpenBIOS");
        const NetplayBiosEntry e[] = {entry(1, 0, 0, 0), entry(0, 1, 0, a)};
        const NetplayBiosSettle settle = netplay_bios_settle(e, 2);
        // Player 0 is named alone: a missing dump concerns one player, so second stays -1, and
        // that leads to the general text instead of the one with two models.
        expect_settle(settle, 2, 0, 0, -1);
        EXPECT_EQ(refusal(settle, e, 2), kNoDumpText);
    }
    {
        SCOPED_TRACE("the first break is kept: a CRC difference before a missing dump");
        // Players 0 and 1 already differ, which records the pair 0 and 1. Player 2 has no dump at
        // all, but this later break must not replace the first. Nobody but players 1 and 2 has
        // OpenBIOS, so the result is a refusal.
        const NetplayBiosEntry e[] = {entry(0, 1, 0, a), entry(1, 1, 0, b), entry(1, 0, 0, 0)};
        expect_settle(netplay_bios_settle(e, 3), 2, 0, 0, 1);
    }
    {
        SCOPED_TRACE("the first break is kept: a missing dump before a CRC difference");
        // The same three players with the last two swapped: now the missing dump of player 1 is
        // met first, and the different CRC of player 2 changes nothing.
        const NetplayBiosEntry e[] = {entry(0, 1, 0, a), entry(1, 0, 0, 0), entry(1, 1, 0, b)};
        expect_settle(netplay_bios_settle(e, 3), 2, 0, 1, -1);
    }
    {
        SCOPED_TRACE("a dump CRC of 0 is no dump");
        const NetplayBiosEntry e[] = {entry(0, 1, 0, a), entry(1, 1, 0, 0)};
        expect_settle(netplay_bios_settle(e, 2), 2, 0, 1, -1);
    }
    {
        SCOPED_TRACE("an entry not filled breaks agreement but has no say on OpenBIOS");
        // The first field is 0, so the second entry is not filled. Its CRC equals player 0's and
        // would otherwise give agreement. Its missing OpenBIOS does not count either, so player 0
        // alone decides and OpenBIOS runs.
        const NetplayBiosEntry e[] = {entry(1, 1, 0, a), NetplayBiosEntry{0, 0, 1, 0, a, 0}};
        expect_settle(netplay_bios_settle(e, 2), 0, 0, -1, -1);
        // The reverse: the unfilled entry claims OpenBIOS, but the only filled player lacks it.
        // The result is a refusal that names index 1, the unfilled entry, as the break.
        const NetplayBiosEntry lacking[] = {entry(0, 1, 0, a), NetplayBiosEntry{0, 1, 1, 0, a, 0}};
        expect_settle(netplay_bios_settle(lacking, 2), 2, 0, 1, -1);
    }
}

TEST_F(NetplayBios, NoEntriesRunOpenBios)
{
    // This player has a dump and no OpenBIOS, so counting the entry could never give status 0. The
    // answer for counts 0 and -1 therefore shows that the entry was not looked at.
    const NetplayBiosEntry e[] = {entry(0, 1, 0, known_crc(0))};
    expect_settle(netplay_bios_settle(nullptr, 2), 0, 0, -1, -1);
    expect_settle(netplay_bios_settle(e, 0), 0, 0, -1, -1);
    expect_settle(netplay_bios_settle(e, -1), 0, 0, -1, -1);
}

TEST_F(NetplayBios, RefusalTextsNeedBothPlayersWithinTheEntries)
{
    // The second CRC belongs to no known image, so the text falls back to "BIOS" and eight
    // lowercase hex digits where a model would stand.
    const NetplayBiosEntry e[] = {entry(0, 1, 0, known_crc(1)), entry(0, 1, 0, 0xDEADBEEFu)};
    const NetplayBiosSettle both{2, 0, 0, 1};
    EXPECT_EQ(refusal(both, e, 2), "Players use different BIOS images (SCPH-5500 and BIOS deadbeef), and not everyone "
                                   "has OpenBIOS. Use the same BIOS dump.");
    // The result names index 1, but a count of 1 allows only index 0. The index has to be checked
    // against the count before the entry is read, and the general text replaces the one with the
    // pair.
    EXPECT_EQ(refusal(both, e, 1), kNoDumpText) << "second lies beyond the entries";
    EXPECT_EQ(refusal(both, nullptr, 2), kNoDumpText);
    EXPECT_EQ(refusal(NetplayBiosSettle{2, 0, -1, 1}, e, 2), kNoDumpText);
    // Status 1 is a success, so the text is empty even though entries with different CRCs are
    // given: the status decides, not a second look at the players.
    EXPECT_EQ(refusal(NetplayBiosSettle{1, known_crc(1), -1, -1}, e, 2), "");
    char out[8] = "stale";
    netplay_bios_describe_refusal(nullptr, e, 2, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST_F(NetplayBios, CrcNamesTokensAndCrcText)
{
    char name[64];
    for (int i = 0; i < PSX_BIOS_MODULE_KNOWN_COUNT; ++i) {
        netplay_bios_describe_crc(known_crc(i), name, sizeof name);
        EXPECT_STREQ(name, psx_known_bios_images()[i].model);
    }
    netplay_bios_describe_crc(0x0BADF00Du, name, sizeof name);
    EXPECT_STREQ(name, "BIOS 0badf00d");
    psx_bios_module_set_known_crcs(nullptr);
    // With four zeros in the table a plain comparison would find the first image for CRC 0. Zero
    // means "not given", so the digits are printed instead of a model.
    const u32 unset[PSX_BIOS_MODULE_KNOWN_COUNT] = {0, 0, 0, 0};
    psx_bios_module_set_known_crcs(unset);
    netplay_bios_describe_crc(0, name, sizeof name);
    EXPECT_STREQ(name, "BIOS 00000000") << "a CRC the build was not given names no dump";

    // Tokens exist for 0 and 1, the two statuses with which a match can start. The refusal status
    // 2 and the out of range -1 give an empty text, not null.
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
    EXPECT_STREQ(netplay_bios_token(-1), "");

    char text[16] = "stale";
    // CRC 0 becomes an empty text here, unlike in netplay_bios_describe_crc, which prints eight
    // zeros. This fits the parser, which turns an empty text back into 0.
    netplay_bios_format_crc(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    netplay_bios_format_crc(0x1A2B3C4Du, text, sizeof text);
    EXPECT_STREQ(text, "1a2b3c4d");
    netplay_bios_format_crc(0x0000000Fu, text, sizeof text);
    EXPECT_STREQ(text, "0000000f");
}

TEST(NetplayBiosCrcText, ParsingTakesExactlyEightDigitsBetweenBlanks)
{
    // The answer 0 doubles as "no CRC", so every malformed text gives it. Spaces and tabs are
    // skipped on both sides, but carriage return and newline only at the end: "\n1A2B3C4D" is
    // refused. A prefix, a ninth digit or anything after the closing blanks also spoils the whole
    // text.
    const struct {
        const char *text;
        u32 value;
    } cases[] = {
        {"  1A2b3C4d \n", 0x1A2B3C4Du}, {"\t1a2b3c4d", 0x1A2B3C4Du}, {"1a2b3c4d\r\n", 0x1A2B3C4Du},
        {"FFFFFFFF", 0xFFFFFFFFu},      {"1A2B3C4D5", 0},             {"1A2B 3C4D", 0},
        {"1A2B3C4", 0},                 {"", 0},                      {"0x1A2B3C4D", 0},
        {"1A2B3C4G", 0},                {"1A2B3C4D x", 0},            {"\n1A2B3C4D", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(or_null(c.text));
        EXPECT_EQ(netplay_bios_parse_crc(c.text), c.value);
    }
}

// ---- Boot mode ----

TEST(NetplayBootMode, AMismatchEndsTheMatchOnlyAfterItsHold)
{
    // A since of 0 means that no mismatch is running, so 5000 ms against a hold of 3000 still ends
    // nothing. Otherwise the hold is inclusive: from 1000, time 3999 is 2999 ms and too early,
    // 4000 is exactly 3000 ms and final. The difference must be taken in unsigned 32 bits to stay
    // right when the clock wraps.
    const struct {
        u32 since, now, hold;
        int final_;
    } cases[] = {
        {0, 5000, 3000, 0},
        {1000, 3999, 3000, 0},
        {1000, 4000, 3000, 1},
        // 0xFFFFF000 to 0x00000BB8 is 0x1000 + 0xBB8 = 7,096 ms across the wrap.
        {0xFFFFF000u, 0x00000BB8u, 3000, 1},
        {0xFFFFF000u, 0xFFFFFBB7u, 3000, 0}, // 0xBB7 = 2,999 ms
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.since << " " << c.now);
        EXPECT_EQ(netplay_boot_mismatch_final(c.since, c.now, c.hold) != 0, c.final_ != 0);
    }
}

TEST(NetplayBootMode, TheHostsFlagsAreAdoptedAsBooleans)
{
    using Flags = std::array<u32, 3>;
    // As booleans the host's flags are 1, 0, 1. The local set differs in its third flag, so the
    // call reports a change and stores 1, not the host's raw 2.
    const Flags host{5, 0, 2};
    Flags local{1, 0, 0};
    EXPECT_NE(netplay_boot_mode_settle(host.data(), local.data()), 0);
    EXPECT_EQ(local, (Flags{1, 0, 1}));
    // No change is reported, since 7 and 9 count as set just like 5 and 2. The stored values are
    // still rewritten to 1, so later code may compare them directly.
    Flags same{7, 0, 9};
    EXPECT_EQ(netplay_boot_mode_settle(host.data(), same.data()), 0) << "equal as booleans";
    EXPECT_EQ(same, (Flags{1, 0, 1}));
    // Without a host record the local flags are not even turned into booleans: all three keep the
    // value 3.
    Flags untouched{3, 3, 3};
    EXPECT_EQ(netplay_boot_mode_settle(nullptr, untouched.data()), 0);
    EXPECT_EQ(untouched, (Flags{3, 3, 3}));
    EXPECT_EQ(netplay_boot_mode_settle(host.data(), nullptr), 0);
}

// ---- LAN join ----

std::string join_line(void (*read)(const char *, char *, size_t), const char *text, size_t size = 64)
{
    // The size is passed on unchecked, so a caller must not ask for more than these 64 bytes. A
    // smaller one, such as 5, tests the cut.
    char out[64];
    std::memset(out, 'x', sizeof out);
    read(text, out, size);
    return out;
}

TEST(NetplayLanJoin, VersionAndGameComeFromLinesSevenAndEight)
{
    // The first six lines are filler, as only the position counts. The seventh ends in a carriage
    // return and newline, and neither may end up in the version.
    const char *record = "a\nb\nc\nd\ne\nf\n1.2.3\r\nMy Game\n";
    EXPECT_EQ(join_line(netplay_lan_join_version, record), "1.2.3");
    EXPECT_EQ(join_line(netplay_lan_join_game, record), "My Game");
    EXPECT_EQ(join_line(netplay_lan_join_version, "a\nb\nc\nd\ne\nf"), "") << "six lines";
    EXPECT_EQ(join_line(netplay_lan_join_game, "a\nb\nc\nd\ne\nf\n1.0"), "") << "seven lines";
    EXPECT_EQ(join_line(netplay_lan_join_version, "a\nb\nc\nd\ne\nf\n"), "") << "an empty seventh line";
    EXPECT_EQ(join_line(netplay_lan_join_version, nullptr), "");
    // The version accepts printable ASCII only, so each of the four other bytes becomes its own
    // question mark, while the space and the tilde stay. The game name on the next line is looser:
    // bytes above ASCII pass, so accented letters survive, and only control bytes and 0x7F are
    // replaced.
    EXPECT_EQ(join_line(netplay_lan_join_version, "1\n2\n3\n4\n5\n6\nv\x01\x7F\xC3\xA9 ~"), "v???? ~");
    EXPECT_EQ(join_line(netplay_lan_join_game, "1\n2\n3\n4\n5\n6\nv\nCaf\xC3\xA9\x01\x7FX"), "Caf\xC3\xA9??X");
    EXPECT_EQ(join_line(netplay_lan_join_game, "1\n2\n3\n4\n5\n6\nv\nLong name", 5), "Long") << "cut to size - 1";
    char untouched[4] = "abc";
    netplay_lan_join_game(record, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
    netplay_lan_join_version(record, nullptr, 8);
}

TEST(NetplayLanJoin, VersionsAndGamesCompareTrimmed)
{
    const struct {
        const char *mine, *theirs;
        // The two checks part ways on empty input. An empty or null version of one's own goes with
        // whatever the other side has, but a game must be known to match, so two empty games do
        // not.
        int version_ok, game_ok;
    } cases[] = {
        {"", "dev", 1, 0},
        {nullptr, "  dev\r\n", 1, 0},
        {" 1.0\r\n", "1.0", 1, 1},
        {"\t1.0 \t", "1.0\n", 1, 1},
        {"1.0", "1.00", 0, 0},
        {"1.0", "1. 0", 0, 0},
        {"", "", 1, 0},
        {nullptr, nullptr, 1, 0},
        {"Game", "game", 0, 0},
        {"\r\n1.0", "1.0", 0, 0},
    };
    // Both functions get the same pairs, so one row shows where they agree and where they differ.
    // Trimming takes spaces and tabs at both ends and line ends only at the back; a blank inside,
    // as in "1. 0", or a difference in case still counts.
    for (const auto &c : cases) {
        SCOPED_TRACE(or_null(c.mine) + " | " + or_null(c.theirs));
        EXPECT_EQ(netplay_lan_version_ok(c.mine, c.theirs) != 0, c.version_ok != 0);
        EXPECT_EQ(netplay_lan_game_ok(c.mine, c.theirs) != 0, c.game_ok != 0);
    }
}

// ---- Transport ----

TEST(NetplayTransport, TheFirstRowThatAppliesDecides)
{
    const struct {
        const char *name;
        int transport, force, p3, p4, p5, fallback, ice;
        // The value -1 refuses to start. Forcing gives 2 with ICE, or -1 without it even if a
        // fallback is allowed. An unforced ICE match gives 1 for transport 1 and 0 for transport
        // 0. Several rows set more than one condition on purpose, to fix which of them is asked
        // first.
        int result;
    } cases[] = {
        {"forced with ICE", 1, 1, 0, 0, 0, 0, 1, 2},
        {"forced with ICE, plain transport", 0, 1, 0, 0, 0, 0, 1, 2},
        {"forced with ICE and transport 1 before p3", 1, 1, 1, 0, 0, 0, 1, 2},
        {"forced, ICE, but LAN", 2, 1, 0, 0, 0, 0, 1, -1},
        {"forced without ICE", 1, 1, 0, 0, 0, 1, 0, -1},
        {"p3", 0, 0, 1, 0, 0, 0, 0, 0},
        {"p3 before ICE with transport 1", 1, 0, 1, 0, 0, 0, 1, 0},
        {"LAN", 2, 0, 0, 1, 0, 0, 1, 0},
        {"p4 with fallback", 1, 0, 0, 1, 0, 1, 1, 0},
        {"p4 without fallback", 1, 0, 0, 1, 0, 0, 1, -1},
        {"p5 without fallback", 0, 0, 0, 0, 1, 0, 0, -1},
        {"p5 with fallback", 0, 0, 0, 0, 1, 1, 0, 0},
        {"ICE with transport 1", 1, 0, 0, 0, 0, 0, 1, 1},
        {"ICE without transport 1", 0, 0, 0, 0, 0, 0, 1, 0},
        {"transport 1 without ICE", 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All seven arguments are plain ints, so a swapped pair would compile. The order here must
        // follow the function and not just the table.
        EXPECT_EQ(psx_transport_decide(c.transport, c.force, c.p3, c.p4, c.p5, c.fallback, c.ice), c.result);
    }
}

// ---- ICE hub mapping ----

TEST(NetplayIceHub, ErrorTexts)
{
    // The index in this list is the error code that psx_ice_hub_map_seats stores. The last entry
    // is no code of its own: 5 and -1 both lie outside the range and share it.
    const char *const texts[] = {"ok", "bad arguments", "a connected seat holds no session slot",
                                 "two connections for one seat", "a session slot has no connection", "unknown"};
    for (int code = 0; code <= 5; ++code)
        EXPECT_STREQ(psx_ice_hub_map_error_text(code), texts[code]);
    EXPECT_STREQ(psx_ice_hub_map_error_text(-1), "unknown");
}

struct HubCase {
    const char *name;
    // The index is the slot and the value the seat that holds it. In the first row seat 4 stands
    // at index 2 and seat 7 at index 1, so the seats {4, 7} map to the slots {2, 1}. It is
    // searched only when use_table is set.
    std::array<s32, 4> slot_seat;
    // Without the table the slot is the seat plus the offset. The number of slots includes slot 0,
    // the hub's own, so three slots need exactly two connections, on slots 1 and 2.
    int use_table, slots, offset;
    std::array<s32, 9> seats;
    int count;
    s32 error;
    // A -9 marks a place that was not written. Connections are handled in order, so a failure at
    // the second one leaves the first result behind: seats {1, 1} give {1, -9} with error 3.
    std::array<s32, 3> slots_out;
};

TEST(NetplayIceHub, ConnectionsMapToEverySlotOnce)
{
    // Seat checks run before the check that every slot is covered. With four slots, seats {1, 2}
    // leave slot 3 empty and give error 4, but a lone seat -1 gives error 2 although slots are
    // missing there too. Counts out of range, such as one or 33 slots, no connection or nine, give
    // error 1 before anything is written.
    const HubCase cases[] = {
        {"the slot table", {-1, 7, 4, 0}, 1, 3, 0, {4, 7}, 2, 0, {2, 1, -9}},
        {"seat plus one", {}, 0, 3, 1, {0, 1}, 2, 0, {1, 2, -9}},
        {"the seat itself", {}, 0, 4, 0, {3, 1, 2}, 3, 0, {3, 1, 2}},
        {"two connections on one seat", {}, 0, 3, 0, {1, 1}, 2, 3, {1, -9, -9}},
        {"a negative seat", {}, 0, 3, 0, {1, -1}, 2, 2, {1, -9, -9}},
        {"a seat without a slot in the table", {-1, 7, 4, 0}, 1, 3, 0, {4, 5}, 2, 2, {2, -9, -9}},
        {"seat 0 is the hub's own slot", {}, 0, 3, 0, {0, 1}, 2, 2, {-9, -9, -9}},
        {"seat plus one beyond the slots", {}, 0, 3, 1, {0, 2}, 2, 2, {1, -9, -9}},
        {"a slot left over", {}, 0, 4, 0, {1, 2}, 2, 4, {1, 2, -9}},
        {"a connection error comes before coverage", {}, 0, 4, 0, {-1}, 1, 2, {-9, -9, -9}},
        {"no connection", {}, 0, 3, 0, {1}, 0, 1, {-9, -9, -9}},
        {"nine connections", {}, 0, 3, 0, {-1, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 1, {-9, -9, -9}},
        {"one slot", {}, 0, 1, 0, {1}, 1, 1, {-9, -9, -9}},
        {"33 slots", {}, 0, 33, 0, {1}, 1, 1, {-9, -9, -9}},
    };
    for (const HubCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<s32, 9> out;
        out.fill(-9);
        // Neither -5 here nor -9 above is a value the mapping produces, so an error of 0 proves
        // that success is stored as well and not just left over.
        s32 error = -5;
        const int answer = psx_ice_hub_map_seats(c.slot_seat.data(), c.use_table, c.slots, c.offset, c.seats.data(),
                                                 c.count, out.data(), &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(answer, c.error ? -1 : 0);
        EXPECT_EQ((std::array<s32, 3>{out[0], out[1], out[2]}), c.slots_out);
    }
}

TEST(NetplayIceHub, MissingArgumentsAreBadArguments)
{
    const s32 seats[] = {1, 2};
    s32 out[2] = {};
    s32 error = -5;
    // The missing table matters only because use_table is 1. The last call of this test passes
    // null with use_table 0 and succeeds.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 3, 0, seats, 2, out, &error), -1);
    EXPECT_EQ(error, 1) << "a table asked for and not given";
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 0, nullptr, 2, out, &error), -1);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 0, seats, 2, nullptr, &error), -1);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 0, seats, 2, out, nullptr), 0) << "the error is optional";
    // With offset 0 each seat is its own slot, and seats 1 and 2 fill the two slots beside the
    // hub's, so the result is complete even when nobody asks for the error.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
}

} // namespace
