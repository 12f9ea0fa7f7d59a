// Disc changes outside the game's reads, against the real drive and disc images built in each
// case: the save-state disc mount and its commit or roll-back, the disc tray's host hook with the
// player's settings file, and a route's console events with their receipts. Netplay and the replay
// session's state are wrapped at link time (see CMakeLists.txt); the services of replays, input
// routes, overlays and the on-screen display are recording stand-ins.
#include "identity_fixtures.h"

#include "config/user_settings.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/disc_change.h"
#include "disc/disc_roster.h"
#include "exec/overlay_tier_witness.h"
#include "host/host_frame.h"
#include "platform/standin_calls.h"
#include "states/savestate.h"

#include <cstring>
#include <string>

namespace {

// What the wrapped netplay and replay queries below answer. Cases set them directly, and reset_all
// puts both back to 0.
int s_netplay = 0;
int s_replay_state = 0;

} // namespace

// The linker's wrap option sends calls of psx_netplay_active to the function with the __wrap_
// prefix, so the name and the C linkage have to match exactly.
extern "C" int __wrap_psx_netplay_active(void) { return s_netplay; }
extern "C" int __wrap_replay_session_state(void) { return s_replay_state; }
// The replay session's end, the replay identity's side of a disc change and the save-state panel's
// rescan are their own modules';
// here they are only recorded.
extern "C" void __wrap_replay_session_shutdown(void) { standin_record("replay_session_shutdown", ""); }
extern "C" void __wrap_psx_savestate_menu_note_slots_changed(void)
{
    standin_record("psx_savestate_menu_note_slots_changed", "");
}
extern "C" void __wrap_replay_identity_follow_disc(const char *serial, const char *path)
{
    // A null pointer is recorded as the word null, which keeps it apart from an empty string in
    // the comparisons.
    standin_record("replay_identity_follow_disc", standin_join({serial ? serial : "null", path ? path : "null"}));
}

namespace {

std::string text_or_null(const char *text) { return text ? text : "null"; }

std::string observation_text(const CdromRouteObservation *observation)
{
    // A missing observation is written without braces, so it cannot be mistaken for one whose
    // fields are all 0.
    if (!observation) return "null";
    return "{" +
           standin_join({std::to_string(observation->lid_open), std::to_string(observation->disc_present),
                         std::to_string(observation->sector_count), std::to_string(observation->track_count)}) +
           "}";
}

} // namespace

// The route session's receipt of a console event is recorded with what the executor hands it; it
// is "written" unless a case answers "0", as the session does with its full audit off.
extern "C" int __wrap_input_route_session_event_receipt(u8 type, u8 disc, int result, u64 host_frame,
                                                        u64 guest_cycle, const CdromRouteObservation *before,
                                                        const CdromRouteObservation *after, const char *source_path,
                                                        size_t source_path_length, const char *error)
{
    // The order of these fields is the order that RouteEventTest::receipt builds its expected text
    // in; change both together.
    standin_record("input_route_session_event_receipt",
                   standin_join({std::to_string(type), std::to_string(disc), std::to_string(result),
                                 std::to_string(host_frame), std::to_string(guest_cycle), observation_text(before),
                                 observation_text(after), text_or_null(source_path),
                                 std::to_string(source_path_length), text_or_null(error)}));
    // With no answer set the receipt counts as written; only the exact text "0" makes it fail.
    return standin_answer("input_route_session_event_receipt").value_or("1") != "0";
}

namespace {

using namespace disc_test;

constexpr size_t kReasonSize = 200;

// Base for all cases here. The drive, the rosters and the session records are globals that outlive
// a test, so they are cleared both before and after each one.
class DiscChangeTest : public ::testing::Test {
protected:
    OwnScratch scratch;
    // Initialised from scratch, so it has to stay declared after it: members are initialised in
    // the order of declaration.
    const fs::path dir = scratch.path;

    void SetUp() override { reset_all(); }

    void TearDown() override
    {
        // A case that stopped at a failed ASSERT can leave a save-state mount in progress. It is
        // ended before the disc is closed and the drive is set up empty, so the next case does not
        // inherit it.
        cdrom_restore_mount_end(0);
        cdrom::close_disc();
        cdrom_init(nullptr);
        savestate_set_disc_scope(0);
        reset_all();
    }

    // Static and free of any drive calls, so SetUp and TearDown can share it. A new global that a
    // case changes belongs in this list, or its value leaks into the next case.
    static void reset_all()
    {
        s_netplay = s_replay_state = 0;
        g_disc_metadata_roster.clear();
        g_route_disc_serials.clear();
        g_program_discs.clear();
        g_session_disc_images.clear();
        g_restore_mount_image.clear();
        g_restore_mount_serial.clear();
        s_replay_overlay_pinned = false;
        s_frame_count = 0;
        standin_calls_reset();
        standin_record_osd_pushes();
    }

    // A cooked ISO disc image whose SYSTEM.CNF boots boot_file, padded to a sector count of its own
    // so that the drive's sector count tells which image it holds.
    fs::path make_disc(const std::string &name, const std::string &boot_file, u32 sectors)
    {
        const fs::path path = dir / name;
        // The serial follows from the boot file's name: ABCD_123.45 is read back as ABCD-12345.
        // Cases that compare serials depend on this, and those that compare images use the sector
        // count.
        write_bytes(path, padded(build_iso(dir, boot_line(boot_file)), sectors));
        return path;
    }

    // The arguments of one function's calls, in the order they were made. An empty result means it
    // was never called.
    static std::vector<std::string> calls(const char *name)
    {
        std::vector<std::string> args;
        for (const StandinCall &call : standin_calls_named(name)) args.push_back(call.args);
        return args;
    }

    // The names of all recorded calls in order, for cases where the sequence across functions
    // matters.
    static std::vector<std::string> call_names()
    {
        std::vector<std::string> names;
        for (const StandinCall &call : standin_calls()) names.push_back(call.name);
        return names;
    }
};

// ---- Save-state disc mount ----

TEST_F(DiscChangeTest, SaveStateMountRefusalsAreCutToTheReasonBuffer)
{
    // Eight roster entries make 1 to 8 the valid disc numbers, with 0, -1 and 9 just outside. None
    // of the files exist, so a disc that passes the other checks still ends in a refusal.
    for (int i = 1; i <= 8; ++i) g_disc_metadata_roster.push_back(dir / ("missing" + std::to_string(i) + ".iso"));
    const std::string not_ours = "it is not a disc of this game";
    const std::string netplay = "the disc cannot change during netplay";
    const std::string replay = "the disc cannot change while a replay records or plays";
    // Rows with several causes fix the order of the checks: disc 9 during netplay and a replay is
    // still "not a disc of this game", and disc 3 with both active names netplay. The image is
    // looked for last.
    const struct {
        int disc;
        // When not empty, the list narrows the roster: with {1, 3}, disc 2 is refused although the
        // roster has an entry for it. An empty list allows the whole roster.
        std::vector<s32> program;
        int netplay, replay_state;
        std::string reason;
    } cases[] = {
        {0, {}, 0, 0, not_ours},       {9, {}, 0, 0, not_ours},          {2, {1, 3}, 0, 0, not_ours},
        {-1, {}, 0, 0, not_ours},      {9, {}, 1, 2, not_ours},          {1, {}, 1, 0, netplay},
        {3, {1, 3}, 1, 4, netplay},    {1, {}, 0, 2, replay},            {1, {}, 0, 4, replay},
        {1, {1, 3}, 0, 0, "its image was not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("disc " + std::to_string(c.disc) + " expects " + c.reason);
        g_program_discs = c.program;
        s_netplay = c.netplay;
        s_replay_state = c.replay_state;
        for (const size_t size : {kReasonSize, size_t{8}}) {
            char reason[kReasonSize];
            // Filled with a letter so that a missing terminator shows up as extra Zs after the
            // reason.
            std::memset(reason, 'Z', sizeof reason);
            // Planted before each call, because a refusal must also clear what an earlier mount
            // left behind; otherwise a later result could commit the wrong image.
            g_restore_mount_image = "stale.iso";
            g_restore_mount_serial = "STALE";
            EXPECT_EQ(psx_frontend_savestate_mount_disc(c.disc, reason, size), 0);
            // With a size of 8, seven characters and the terminator fit, so "it is not a disc of
            // this game" becomes "it is n".
            EXPECT_EQ(std::string(reason), c.reason.substr(0, size - 1));
            EXPECT_TRUE(g_restore_mount_image.empty());
            EXPECT_TRUE(g_restore_mount_serial.empty());
        }
        // A caller that does not want the reason may pass null with size 0, and the refusal is the
        // same.
        EXPECT_EQ(psx_frontend_savestate_mount_disc(c.disc, nullptr, 0), 0);
    }
}

TEST_F(DiscChangeTest, MissingSessionImageFallsBackToTheRosterDefault)
{
    const fs::path one = make_disc("disc1.iso", "ABCD_123.45", 40);
    const fs::path two = make_disc("disc2.iso", "EFGH_543.21", 60);
    cdrom_init(one.c_str());
    g_disc_metadata_roster = {one, two};
    g_route_disc_serials = {"ABCD-12345", "EFGH-54321"};
    // The session's own image for a disc is tried first. Disc numbers start at 1 and the roster at
    // 0, so the fallback for disc 2 is the second roster entry.
    g_session_disc_images[2] = dir / "moved_away.iso";
    // Starts with old text, since a successful mount has to leave an empty reason rather than
    // whatever the buffer held.
    char reason[kReasonSize] = "old";
    ASSERT_EQ(psx_frontend_savestate_mount_disc(2, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "");
    EXPECT_EQ(g_restore_mount_image, two);
    EXPECT_EQ(g_restore_mount_serial, "EFGH-54321");
    EXPECT_EQ(cdrom_mounted_sector_count(), 60) << "the drive holds disc 2 tentatively";

    // A failed restore: only the drive goes back.
    testing::internal::CaptureStdout();
    // A second argument of 0 reports that the restore failed. The drive returns to its 40-sector
    // disc, and the session record keeps its stale path because the mount was only tentative.
    psx_frontend_savestate_mount_result(2, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cdrom_mounted_sector_count(), 40);
    EXPECT_EQ(g_session_disc_images[2], dir / "moved_away.iso");
    EXPECT_TRUE(calls("replay_identity_follow_disc").empty());
    EXPECT_TRUE(calls("psx_savestate_menu_note_slots_changed").empty());
    EXPECT_TRUE(g_restore_mount_image.empty());
}

TEST_F(DiscChangeTest, SessionImageComesBeforeTheRosterDefault)
{
    const fs::path one = make_disc("disc1.iso", "ABCD_123.45", 40);
    const fs::path two = make_disc("disc2.iso", "EFGH_543.21", 60);
    const fs::path players_two = make_disc("players_disc2.iso", "EFGH_543.21", 70);
    cdrom_init(one.c_str());
    g_disc_metadata_roster = {one, two};
    g_route_disc_serials = {"ABCD-12345", "EFGH-54321"};
    // Both images carry the right serial, so only the order of the candidates decides; 70 sectors
    // against 60 shows which one was taken.
    g_session_disc_images[2] = players_two;
    char reason[kReasonSize];
    ASSERT_EQ(psx_frontend_savestate_mount_disc(2, reason, sizeof reason), 1);
    EXPECT_EQ(g_restore_mount_image, players_two);
    EXPECT_EQ(cdrom_mounted_sector_count(), 70);
    // Ends the tentative mount. Each successful mount needs one matching result call.
    psx_frontend_savestate_mount_result(2, 0);
}

TEST_F(DiscChangeTest, EmptyRouteSerialTakesTheFirstMountableCandidate)
{
    const fs::path one = make_disc("disc1.iso", "ABCD_123.45", 40);
    const fs::path two = make_disc("disc2.iso", "EFGH_543.21", 60);
    const fs::path other = make_disc("other.iso", "WXYZ_999.99", 50);
    cdrom_init(one.c_str());
    g_disc_metadata_roster = {one, two};
    // A serial list too short for disc 2, and an empty entry, both expect nothing.
    for (const auto &serials : {std::vector<std::string>{"ABCD-12345"}, std::vector<std::string>{"ABCD-12345", ""}}) {
        g_route_disc_serials = serials;
        // An image with a serial unlike those of both roster discs. With nothing to compare
        // against it is accepted, and the roster's own disc 2 is not tried.
        g_session_disc_images[2] = other;
        char reason[kReasonSize];
        ASSERT_EQ(psx_frontend_savestate_mount_disc(2, reason, sizeof reason), 1);
        EXPECT_EQ(g_restore_mount_image, other);
        // With no expected serial, the recorded one comes from the image itself: WXYZ_999.99 gives
        // WXYZ-99999.
        EXPECT_EQ(g_restore_mount_serial, "WXYZ-99999");
        // Rolling back puts disc 1 in the drive again, so the second round starts from the same
        // state as the first.
        psx_frontend_savestate_mount_result(2, 0);
    }
}

TEST_F(DiscChangeTest, CandidatesThatAreNotTheDiscAreNamedInTheRefusal)
{
    const fs::path one = make_disc("disc1.iso", "ABCD_123.45", 40);
    const fs::path wrong = make_disc("wrong.iso", "EFGH_543.21", 60);
    const fs::path also_wrong = make_disc("also_wrong.iso", "EFGH_543.21", 70);
    cdrom_init(one.c_str());
    g_route_disc_serials = {"WXYZ-99999", "ABCD-12345"};
    // The reason depends on how far the candidates got: one that opens but has another serial
    // gives "not that disc", and none found gives "not found". The expected serial is in brackets
    // only when there is one, so the row without serials has none.
    const struct {
        fs::path session, fallback;
        std::vector<std::string> serials;
        std::string reason;
    } cases[] = {
        {wrong, also_wrong, {"WXYZ-99999", "ABCD-12345"}, "the image at its path is not that disc (ABCD-12345)"},
        {dir / "gone.iso", dir / "gone_too.iso", {"WXYZ-99999", "ABCD-12345"}, "its image (ABCD-12345) was not found"},
        {dir / "gone.iso", dir / "gone_too.iso", {}, "its image was not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        g_disc_metadata_roster = {one, c.fallback};
        g_route_disc_serials = c.serials;
        g_session_disc_images[2] = c.session;
        char reason[kReasonSize];
        EXPECT_EQ(psx_frontend_savestate_mount_disc(2, reason, sizeof reason), 0);
        EXPECT_EQ(std::string(reason), c.reason);
        EXPECT_TRUE(g_restore_mount_image.empty());
        // Candidates must be checked before the drive is touched or undone afterwards; either way
        // a refusal leaves the 40-sector disc in place.
        EXPECT_EQ(cdrom_mounted_sector_count(), 40) << "the drive keeps its disc";
    }
}

TEST_F(DiscChangeTest, CommittedMountUpdatesTheSessionRecords)
{
    const fs::path one = make_disc("disc1.iso", "ABCD_123.45", 40);
    const fs::path two = make_disc("disc2.iso", "EFGH_543.21", 60);
    cdrom_init(one.c_str());
    g_disc_metadata_roster = {one, two};
    g_route_disc_serials = {"ABCD-12345", "EFGH-54321"};
    // A record for disc 1 is already there, to show that a commit for disc 2 adds its own entry
    // and leaves the others alone.
    g_session_disc_images[1] = one;
    char reason[kReasonSize];
    ASSERT_EQ(psx_frontend_savestate_mount_disc(2, reason, sizeof reason), 1);
    testing::internal::CaptureStdout();
    // A second argument of 1 commits: the drive keeps the image, and only now are the session
    // record, the replay identity and the save-state panel told about it.
    psx_frontend_savestate_mount_result(2, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: disc 2 mounted for a save state (" + two.string() + ")\n");
    EXPECT_EQ(cdrom_mounted_sector_count(), 60) << "the drive keeps the image";
    EXPECT_EQ(g_session_disc_images, (std::map<int, fs::path>{{1, one}, {2, two}}));
    EXPECT_EQ(calls("replay_identity_follow_disc"), std::vector<std::string>{"EFGH-54321, " + two.string()});
    EXPECT_EQ(calls("psx_savestate_menu_note_slots_changed").size(), 1u);
    EXPECT_TRUE(g_restore_mount_image.empty());
    EXPECT_TRUE(g_restore_mount_serial.empty());

    // A second result without a mount in progress commits nothing.
    standin_calls_reset();
    testing::internal::CaptureStdout();
    // The mount's pending image was cleared by the first commit, so this call has nothing to act
    // on. Disc 1's record must not be changed to an empty path.
    psx_frontend_savestate_mount_result(1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_session_disc_images[1], one);
    EXPECT_TRUE(standin_calls().empty());
}

// ---- Disc tray host hook ----

// The replay's holds on the overlay tier witness.
u32 replay_holds()
{
    OverlayTierWitness w;
    overlay_loader_tier_witness(&w);
    return w.holders[OVERLAY_TIER_REPLAY];
}

TEST_F(DiscChangeTest, TrayHookRecordsTheInsertedDiscEverywhere)
{
    const fs::path two = make_disc("disc2.iso", "EFGH_543.21", 60);
    const fs::path settings_path = dir / "settings.toml";
    write_text(settings_path, "[video]\nwindow_width = 1600\n\n[disc]\nselected = 1\npath = \"disc1.iso\"\n");
    int disc_number = 1;
    std::string disc_text = "disc1.iso";
    fs::path disc_path = "disc1.iso";
    // The first three members point at variables of the host, here the locals above, which the
    // hook writes to. They have to outlive the context.
    DiscTrayHookContext context{&disc_number, &disc_text, &disc_path, settings_path};
    // The flag and the hold are separate: the flag says that the replay owns a pin, the witness
    // counts the holds themselves. Both are set by hand here to imitate a replay that pinned the
    // overlays.
    s_replay_overlay_pinned = true;
    ASSERT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_REPLAY), 1);

    disc_tray_host_hook(&context, 2, two.c_str());

    // The order is part of the check: the replay session ends before the replay identity moves to
    // the new disc, and the message to the player comes last.
    EXPECT_EQ(call_names(), (std::vector<std::string>{"replay_session_shutdown", "replay_identity_follow_disc",
                                                      "host_osd_push"}));
    EXPECT_EQ(replay_holds(), 0u);
    overlay_tier_reset();
    EXPECT_FALSE(s_replay_overlay_pinned);
    EXPECT_EQ(calls("replay_identity_follow_disc"), std::vector<std::string>{"EFGH-54321, " + two.string()});
    EXPECT_EQ(disc_number, 2);
    EXPECT_EQ(disc_text, two.string());
    EXPECT_EQ(disc_path, two);
    // Reads the file back from disk, so the check covers what the next start of the program would
    // load and not just the values in memory.
    const QuillfernV4::UserSettings after = QuillfernV4::load_user_settings(settings_path);
    ASSERT_FALSE(after.parse_failed);
    EXPECT_TRUE(after.has_disc_selected);
    EXPECT_EQ(after.disc_selected, 2);
    // The stored path is resolved against the settings file's folder. Joining with an absolute
    // path gives that path alone, so the check holds whether the file stores it as relative or
    // absolute.
    EXPECT_EQ(fs::absolute(settings_path.parent_path() / after.disc_path).lexically_normal(), two);
    EXPECT_EQ(after.window_width, 1600) << "the rest of the file is kept";
    EXPECT_EQ(calls("host_osd_push"), std::vector<std::string>{"Disc 2 inserted, 2500"});
}

TEST_F(DiscChangeTest, TrayHookReleasesTheOverlayPinOnlyWhenTheReplayHeldIt)
{
    const fs::path two = make_disc("disc2.iso", "EFGH_543.21", 60);
    const struct {
        bool pinned;
        int replay_state_after;
        // True only when the replay owned the pin and its state is 0 once the session was shut
        // down. State 4 keeps the pin, and a hold the replay did not own is not given back.
        bool released;
    } cases[] = {{true, 0, true}, {true, 4, false}, {false, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.pinned) + " " + std::to_string(c.replay_state_after));
        standin_calls_reset();
        s_replay_overlay_pinned = c.pinned;
        // The recorded shutdown changes nothing, so the value set here is also the state the hook
        // sees after ending the session.
        s_replay_state = c.replay_state_after;
        overlay_tier_reset();
        ASSERT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_REPLAY), 1);
        // A null context is allowed: there are then no host variables or settings to update, but
        // the replay and the on-screen message are handled as usual.
        disc_tray_host_hook(nullptr, 2, two.c_str());
        EXPECT_EQ(calls("replay_session_shutdown").size(), 1u);
        EXPECT_EQ(replay_holds(), c.released ? 0u : 1u);
        overlay_tier_reset();
        // The flag has to go together with the hold. Cleared on its own it would leave the hold
        // without an owner, and kept on its own it would lead to a second release.
        EXPECT_EQ(s_replay_overlay_pinned, c.pinned && !c.released);
        EXPECT_EQ(calls("host_osd_push"), std::vector<std::string>{"Disc 2 inserted, 2500"});
    }
}

TEST_F(DiscChangeTest, TrayHookNeverOverwritesSettingsThatDoNotParse)
{
    const fs::path two = make_disc("disc2.iso", "EFGH_543.21", 60);
    const fs::path settings_path = dir / "settings.toml";
    using namespace std::string_literals;
    // Three ways to fail: broken syntax, valid TOML in which disc is a number instead of a table,
    // and a zero byte inside a string. The s suffix keeps the text after the zero byte, which a
    // plain C string would cut off.
    for (const std::string &text : {"[disc\nselected = = 3\n"s, "disc = 5\n"s, "[disc]\npath = \"a\0b\"\n"s}) {
        SCOPED_TRACE(text);
        write_text(settings_path, text);
        int disc_number = 1;
        // The text and path pointers may be null, and the hook then updates only the disc number.
        DiscTrayHookContext context{&disc_number, nullptr, nullptr, settings_path};
        disc_tray_host_hook(&context, 2, two.c_str());
        // Compared byte for byte: saving over a file that could not be read would lose the
        // player's other settings. The disc change itself still goes through, as the disc number
        // shows.
        const std::vector<u8> bytes = read_bytes(settings_path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
        EXPECT_EQ(disc_number, 2);
    }
}

// ---- Route console events ----

class RouteEventTest : public DiscChangeTest {
protected:
    fs::path one, two;
    char error[kReasonSize] = "";
    u64 saved_cycles = 0;

    void SetUp() override
    {
        DiscChangeTest::SetUp();
        // The cycle counter is a global that reset_all does not touch, so it is saved here and put
        // back in TearDown.
        saved_cycles = psx_cycle_count;
        one = make_disc("disc1.iso", "ABCD_123.45", 40);
        two = make_disc("disc2.iso", "EFGH_543.21", 60);
        cdrom_init(one.c_str());
        g_disc_metadata_roster = {one, two};
        g_route_disc_serials = {"ABCD-12345", "EFGH-54321"};
        // This and the cycle count below appear in each receipt as "77, 123456"; receipt() has the
        // same numbers written out, so they have to change together.
        s_frame_count = 77;
        psx_cycle_count = 123456;
    }

    void TearDown() override
    {
        psx_cycle_count = saved_cycles;
        DiscChangeTest::TearDown();
    }

    // Fills the error buffer with a letter first, so an empty error after a success proves that
    // the event wrote it.
    int apply(u8 type, u8 disc, const char *path)
    {
        std::memset(error, 'Z', sizeof error);
        return input_route_apply_event(type, disc, path, error, sizeof error);
    }

    // The receipt as the stand-in records it: the drive before and after as {lid open, disc
    // present, sectors, tracks}.
    static std::string receipt(const std::string &head, const std::string &before, const std::string &after,
                               const fs::path &source, const std::string &error_text)
    {
        // The head holds the type, the disc and the result. The source is the image in the drive
        // after the event, followed by the length of its path, which is why a disc select is
        // expected to report the new image.
        return head + ", 77, 123456, " + before + ", " + after + ", " + source.string() + ", " +
               std::to_string(source.string().size()) + ", " + error_text;
    }
};

TEST_F(RouteEventTest, TrayEventsGoToTheDriveUnchanged)
{
    EXPECT_EQ(apply(2, 0, nullptr), 1);
    EXPECT_STREQ(error, "");
    // The tray is already open, so the drive refuses. The failed attempt still gets a receipt,
    // with the same drive state before and after it.
    EXPECT_EQ(apply(2, 0, nullptr), 0);
    EXPECT_STREQ(error, "tray open failed") << "the drive's own reason";
    EXPECT_EQ(apply(3, 1, two.c_str()), 1) << "a tray close ignores the path";
    EXPECT_EQ(cdrom_mounted_sector_count(), 40);
    // Opening the lid turns {0, 1, 40, 1} into {1, 0, 40, 1}: the disc no longer counts as
    // present, but the image and its sector and track counts stay. Closing it reverses the first
    // two fields only.
    EXPECT_EQ(calls("input_route_session_event_receipt"),
              (std::vector<std::string>{receipt("2, 0, 1", "{0, 1, 40, 1}", "{1, 0, 40, 1}", one, ""),
                                        receipt("2, 0, 0", "{1, 0, 40, 1}", "{1, 0, 40, 1}", one, "tray open failed"),
                                        receipt("3, 1, 1", "{1, 0, 40, 1}", "{0, 1, 40, 1}", one, "")}));
    EXPECT_TRUE(calls("replay_identity_follow_disc").empty());
}

TEST_F(RouteEventTest, DiscSelectChangesTheDiscAndFollowsIt)
{
    savestate_set_disc_scope(1);
    ASSERT_EQ(apply(2, 0, nullptr), 1);
    // Drops the receipt of the tray opening, so that the comparison below sees just the disc
    // select.
    standin_calls_reset();
    EXPECT_EQ(apply(4, 2, two.c_str()), 1);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(savestate_disc_scope(), 2) << "state names follow the disc";
    EXPECT_EQ(calls("replay_identity_follow_disc"), std::vector<std::string>{"EFGH-54321, " + two.string()});
    EXPECT_EQ(calls("input_route_session_event_receipt"),
              std::vector<std::string>{receipt("4, 2, 1", "{1, 0, 40, 1}", "{1, 0, 60, 1}", two, "")});
    EXPECT_EQ(apply(3, 0, nullptr), 1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), 60);
}

TEST_F(RouteEventTest, UnsupportedEventsAreRefusedAndStillReceipted)
{
    // Extends the roster to eight discs, so number 9 lies outside even a full roster. The added
    // files do not exist and are never opened, as the rows are refused for their numbers, types or
    // paths.
    for (int i = 3; i <= 8; ++i) g_disc_metadata_roster.push_back(dir / ("disc" + std::to_string(i) + ".iso"));
    savestate_set_disc_scope(1);
    ASSERT_EQ(apply(2, 0, nullptr), 1);
    // Type 4 is refused for a disc of 0 or 9 and for a null or empty path; types 0, 1 and 5 are
    // refused whatever comes with them.
    const struct {
        u8 type, disc;
        const char *path;
    } cases[] = {{4, 0, two.c_str()}, {4, 9, two.c_str()}, {4, 2, nullptr}, {4, 2, ""},
                 {1, 2, two.c_str()}, {5, 2, two.c_str()}, {0, 0, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.disc));
        standin_calls_reset();
        EXPECT_EQ(apply(c.type, c.disc, c.path), 0);
        EXPECT_STREQ(error, "unsupported event or disc index");
        const std::string head = std::to_string(c.type) + ", " + std::to_string(c.disc) + ", 0";
        // A refusal is receipted like any other event, with result 0 and an unchanged drive, so
        // the route's record has no gap at this point.
        EXPECT_EQ(calls("input_route_session_event_receipt"),
                  std::vector<std::string>{receipt(head, "{1, 0, 40, 1}", "{1, 0, 40, 1}", one,
                                                   "unsupported event or disc index")});
        EXPECT_TRUE(calls("replay_identity_follow_disc").empty());
        EXPECT_EQ(savestate_disc_scope(), 1);
        EXPECT_EQ(cdrom_mounted_sector_count(), 40);
    }
}

TEST_F(RouteEventTest, ReceiptThatCannotBeWrittenFailsTheEvent)
{
    // From here on, each receipt reports that it could not be written, and an event without its
    // receipt counts as failed.
    standin_answer_set("input_route_session_event_receipt", "0");
    EXPECT_EQ(apply(2, 0, nullptr), 0);
    EXPECT_STREQ(error, "committed disc-event receipt write failed");
    EXPECT_EQ(apply(9, 1, nullptr), 0);
    // Type 9 is unsupported in its own right, but the receipt failure replaces that reason: it is
    // decided last.
    EXPECT_STREQ(error, "committed disc-event receipt write failed");
    char small[10];
    EXPECT_EQ(input_route_apply_event(3, 0, nullptr, small, sizeof small), 0);
    // Ten bytes hold the nine letters of "committed" and the terminator, so the message is cut
    // exactly after its first word.
    EXPECT_STREQ(small, "committed");
    // A null error buffer of size 0 is accepted, and the failure is still reported through the
    // return value.
    EXPECT_EQ(input_route_apply_event(3, 0, nullptr, nullptr, 0), 0);
}

} // namespace
