// The launcher's PS1 bindings against a temporary keybinds.ini and input.ini: key and pad labels,
// setting keys and pad buttons, resets, keyboard and pad profiles, the wrong console, and the
// PS1 seats' pads (assignment, unplugging, names, launch preparation) with fake gamepad lists.
#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "input/controller_map.h"
#include "input/psx_keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_platform.h"
#include "launcher/tvui_psx_binds.h"

namespace {

namespace fs = std::filesystem;
using binding_files::slurp;
using binding_files::spit;

// Three different GUIDs of 32 characters. For a pad without a name, the expected label ends in the
// last eight of them, 10010000 for kGuidA.
constexpr char kGuidA[] = "030000005e0400008e02000010010000";
constexpr char kGuidB[] = "03000000ffff00000000000000000b0b";
constexpr char kGuidC[] = "050000004c050000cc09000000810000";
constexpr char kEllipsis[] = "\u2026";
// The index of Cross in the launcher's input order, where up is 0; the launch test finds a binding
// made at this index in the game's row named cross.
constexpr int kCross = 6;
// The values are given by position, so they must follow the member order of LauncherSystemProfile;
// a member inserted there shifts them. The model holds only a pointer to this profile.
const LauncherSystemProfile kSnesProfile = {"snes", "Super Nintendo", 2, 12, 2, nullptr, 0, 0, false, true,
                                            false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};

LauncherGamepadInfo fake_pad(s32 id, const char *name, const char *guid)
{
    LauncherGamepadInfo pad{};
    pad.id = id;
    std::snprintf(pad.name, sizeof pad.name, "%s", name);
    std::snprintf(pad.guid, sizeof pad.guid, "%s", guid);
    return pad;
}

// Builds the expected label without calling lb_fallback_pad_label. The GUID needs at least eight
// characters: with fewer, size() - 8 wraps round and substr throws.
std::string fallback_of(const char *guid)
{
    const std::string text = guid;
    return std::string("Controller ") + kEllipsis + text.substr(text.size() - 8);
}

class LauncherBinds : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the paths below are built from its dir_.
        // launcher_model_init is not called here, so console and player count are set by hand;
        // tests that need more players raise max_players before load().
        FolderTest::SetUp();
        keybinds_ = (dir_ / "keybinds.ini").string();
        config_ = (dir_ / "config.ini").string();
        input_ = dir_ / "input.ini";
        model_->media.system = &kSystemProfilePsx;
        model_->media.max_players = 2;
    }
    void TearDown() override
    {
        // These globals could still point at the path strings that load() passed, and those
        // strings die with the fixture.
        g_launcher_config_path = nullptr;
        g_launcher_keybinds_path = nullptr;
        FolderTest::TearDown();
    }
    LauncherModel *m() { return model_.get(); }
    void load() { launcher_binds_load(m(), config_.c_str(), keybinds_.c_str()); }
    // A Gamepad seat that has no pad yet.
    void gamepad_without_pad(int seat)
    {
        // Written field by field, because launcher_model_set_source would name a nameless pad
        // Gamepad. A slot is the pad's id plus 1, so slot 0 means that no pad drives the seat.
        m()->settings.input_source[seat] = TALVIK_SOURCE_GAMEPAD;
        m()->settings.pad_guid[seat][0] = '\0';
        m()->settings.pad_slot[seat] = 0;
        m()->seats.seat_pad_id[seat] = 0;
        m()->seats.seat_pad_name[seat][0] = '\0';
    }
    std::string seat_name(int seat) { return m()->seats.seat_pad_name[seat]; }
    std::string seat_guid(int seat) { return m()->settings.pad_guid[seat]; }
    std::string remembered_name(const char *guid)
    {
        char name[64];
        tvui_psx_pad_binds_name(input_.c_str(), guid, name, sizeof name);
        return name;
    }
    std::string key_label(int seat, int input) { return m()->labels.key_labels[seat][input]; }
    std::string alt_label(int seat, int input) { return m()->labels.alt_key_labels[seat][input]; }
    std::string pad_label(int seat, int input) { return m()->labels.pad_labels[seat][input]; }
    ino_t input_inode()
    {
        // A missing file gives 0. The number changes when a save puts a new file in place of the
        // old one; a writer that changed the file in place would keep the inode and go uncounted.
        struct stat st{};
        return ::stat(input_.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string keybinds_;
    std::string config_;
    fs::path input_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

// ---- labels and keys ----

TEST_F(LauncherBinds, PlayersBeyondTheKeyboardStoreShowUnboundAndIgnoreKeys)
{
    load();
    const std::string before = slurp(keybinds_);
    ASSERT_FALSE(before.empty()) << "loading creates keybinds.ini";
    // These calls take player numbers from 1, while the label tables are indexed by seat from 0:
    // player 6 shows up at key_labels[5].
    launcher_binds_set_button(m(), 6, 0, SDL_SCANCODE_A);
    launcher_binds_set_button_slot(m(), 6, 3, 1, SDL_SCANCODE_B);
    for (int input = 0; input < TALVIK_LAUNCHER_BUTTONS; ++input) {
        EXPECT_EQ(key_label(5, input), "(unbound)") << input;
        EXPECT_EQ(alt_label(5, input), "(unbound)") << input;
    }
    EXPECT_EQ(slurp(keybinds_), before);
    const std::string profile = std::string(LAUNCHER_KEYBINDS_GOLDEN_DIR) + "/profile_player1.ini";
    // Players 6 and 9 are refused and player 2 is accepted with the same file, so the player
    // number decides, not the profile.
    EXPECT_EQ(launcher_binds_load_psx_keyboard(m(), 6, profile.c_str()), 0);
    EXPECT_EQ(launcher_binds_load_psx_keyboard(m(), 9, profile.c_str()), 0);
    EXPECT_EQ(launcher_binds_load_psx_keyboard(m(), 2, profile.c_str()), 1);
    EXPECT_EQ(key_label(1, kCross), "Mouse2");
}

TEST_F(LauncherBinds, KeyLabelsFollowTheRule)
{
    load();
    // The 400 case below rests on this. Should SDL ever name that scancode, the test stops here
    // with the reason instead of a puzzling label mismatch.
    ASSERT_STREQ(SDL_GetScancodeName(static_cast<SDL_Scancode>(400)), "") << "a code SDL has no name for";
    // SDL2 scancodes stay below 512. The codes above it are mouse buttons, labelled with the code
    // minus 512: 514 is Mouse2 and 517 is Mouse5.
    struct Case {
        int code;
        const char *label;
    } const cases[] = {{514, "Mouse2"}, {513, "Mouse1"}, {517, "Mouse5"}, {0, "(unbound)"}, {400, "(unbound)"},
                       {SDL_SCANCODE_A, "A"}, {SDL_SCANCODE_KP_ENTER, "Keypad Enter"}, {-3, "(unbound)"}};
    for (const Case &c : cases) {
        launcher_binds_set_button_slot(m(), 1, 9, 1, c.code);
        EXPECT_EQ(alt_label(0, 9), c.label) << c.code;
    }
    char cut[4];
    lb_key_label(514, cut, sizeof cut);
    EXPECT_STREQ(cut, "Mou");
    char wide[64];
    lb_key_label(SDL_SCANCODE_KP_ENTER, wide, sizeof wide);
    EXPECT_STREQ(wide, "Keypad Enter") << "wide buffers still get at most 31 characters";
}

TEST_F(LauncherBinds, AKeyLeavesTheOtherSlotOfItsInput)
{
    load();
    launcher_binds_set_button_slot(m(), 1, 4, 1, SDL_SCANCODE_Q);
    EXPECT_EQ(alt_label(0, 4), "Q");
    // Slot 0 takes the key that slot 1 of the same input already has, so the key moves and slot 1
    // ends up unbound.
    launcher_binds_set_button_slot(m(), 1, 4, 0, SDL_SCANCODE_Q);
    EXPECT_EQ(key_label(0, 4), "Q");
    EXPECT_EQ(alt_label(0, 4), "(unbound)");
    // Inputs run from 0 to 23 and players from 1, so input 24 and player 0 lie just outside.
    launcher_binds_set_button(m(), 1, 24, SDL_SCANCODE_W);
    launcher_binds_set_button(m(), 0, 4, SDL_SCANCODE_W);
    EXPECT_EQ(key_label(0, 4), "Q") << "inputs and players out of range change nothing";
}

TEST_F(LauncherBinds, PadButtonsOnlyForSeatsWithAPad)
{
    load();
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    const std::string before = slurp(input_);
    launcher_binds_set_pad_button(m(), 1, kCross, 1, 3, 0);
    EXPECT_EQ(slurp(input_), before) << "a Keyboard seat has no pad to bind";

    launcher_model_set_source(m(), 1, TALVIK_SOURCE_GAMEPAD, 4, "Arcade Stick", kGuidA);
    // The numbers after the input are kind, index and direction. Kind 1 is a button, and index 3
    // reads back as y; kind 2 is an axis, and axis 1 with -1 reads back as lefty-.
    launcher_binds_set_pad_button(m(), 2, kCross, 1, 3, 0);
    launcher_binds_set_pad_button(m(), 2, 0, 2, 1, -1);
    const std::string text = slurp(input_);
    EXPECT_NE(text.find(std::string("[mapping.") + kGuidA + "]"), std::string::npos);
    EXPECT_NE(text.find(std::string(kGuidA) + " = Arcade Stick"), std::string::npos) << text;
    EXPECT_EQ(remembered_name(kGuidA), "Arcade Stick");
    EXPECT_EQ(pad_label(1, kCross), "y");
    EXPECT_EQ(pad_label(1, 0), "lefty-");
    EXPECT_EQ(pad_label(0, kCross), kPsxPadDefaults[kCross]) << "other players keep their own pad labels";
}

TEST_F(LauncherBinds, ResetRestoresThePadOrTheKeyboard)
{
    load();
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, "Pad", kGuidA);
    // One input gets both a key and a pad button, so the reset shows which side it touches: with a
    // Gamepad source only the pad button goes back.
    launcher_binds_set_button(m(), 1, 0, SDL_SCANCODE_T);
    launcher_binds_set_pad_button(m(), 1, 0, 1, 3, 0);
    ASSERT_EQ(pad_label(0, 0), "y");
    launcher_binds_reset_player(m(), 1);
    EXPECT_EQ(pad_label(0, 0), kPsxPadDefaults[0]);
    EXPECT_EQ(key_label(0, 0), "T") << "the keyboard keys stay";

    // After the change to Keyboard the same call resets the keys. The expected label comes from
    // psx_kb_default, so a changed default does not break the test.
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    launcher_binds_reset_player(m(), 1);
    EXPECT_EQ(key_label(0, 0), SDL_GetScancodeName(static_cast<SDL_Scancode>(psx_kb_default(0))));
}

TEST_F(LauncherBinds, DeletingAPadMovesEverySeatOnItToKeyboard)
{
    model_->media.max_players = 4;
    load();
    // Seats 0 and 2 share one GUID. Deleting the pad of player 1 therefore has to free seat 2 as
    // well, while seat 1 keeps its own pad.
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, "Shared", kGuidA);
    launcher_model_set_source(m(), 1, TALVIK_SOURCE_GAMEPAD, 2, "Other", kGuidB);
    launcher_model_set_source(m(), 2, TALVIK_SOURCE_GAMEPAD, 1, "Shared", kGuidA);
    launcher_binds_save_psx_gamepad(m(), 1);
    launcher_binds_save_psx_gamepad(m(), 2);
    ASSERT_EQ(launcher_binds_psx_known_count(), 2);
    launcher_binds_delete_psx_gamepad(m(), 1);
    for (int seat : {0, 2}) {
        EXPECT_EQ(m()->settings.input_source[seat], TALVIK_SOURCE_KEYBOARD) << seat;
        EXPECT_EQ(seat_guid(seat), "") << seat;
    }
    EXPECT_EQ(m()->settings.input_source[1], TALVIK_SOURCE_GAMEPAD);
    EXPECT_EQ(seat_guid(1), kGuidB);
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
    EXPECT_EQ(slurp(input_).find(kGuidA), std::string::npos);
}

TEST_F(LauncherBinds, SavingAnUnnamedPadStoresTheFallbackLabel)
{
    load();
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, nullptr, kGuidA);
    ASSERT_EQ(seat_name(0), "Gamepad");
    // A dead zone beyond the range is stored as 100. The placeholder name Gamepad is not stored:
    // the label made from the GUID replaces it and does not count as a typed name.
    m()->settings.deadzone[0] = 150;
    launcher_binds_save_psx_gamepad(m(), 1);
    EXPECT_EQ(remembered_name(kGuidA), fallback_of(kGuidA));
    EXPECT_EQ(seat_name(0), fallback_of(kGuidA));
    EXPECT_EQ(tvui_psx_pad_binds_deadzone(input_.c_str(), kGuidA), 100);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 0);

    launcher_model_set_source(m(), 1, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    // The GUID is put in by hand, so this seat lacks only the right source and the refusal can
    // only come from there.
    std::strcpy(m()->settings.pad_guid[1], kGuidB);
    launcher_binds_save_psx_gamepad(m(), 2);
    EXPECT_EQ(launcher_binds_psx_known_count(), 1) << "only a Gamepad seat's pad is saved";
}

TEST_F(LauncherBinds, RenamingAndApplyingARememberedProfile)
{
    model_->media.max_players = 8;
    load();
    launcher_model_set_source(m(), 7, TALVIK_SOURCE_GAMEPAD, 1, "Pad", kGuidA);
    launcher_binds_rename_psx_gamepad(m(), 8, "");
    EXPECT_EQ(launcher_binds_psx_known_count(), 0) << "an empty name is refused";
    const std::string long_name(70, 'n');
    launcher_binds_rename_psx_gamepad(m(), 8, long_name.c_str());
    EXPECT_EQ(seat_name(7), long_name.substr(0, 63));
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(nullptr), 0);

    // The profile is stored past the model and the seat's name is spoiled, so the right values can
    // only come from input.ini. The 1 marks the name as typed.
    // launcher_binds_apply_psx_pad_profile takes a seat index, not a player number.
    tvui_psx_pad_binds_save_profile(input_.c_str(), kGuidA, "Seat Eight Pad", 1, 42);
    std::strcpy(m()->seats.seat_pad_name[7], "Something");
    launcher_binds_apply_psx_pad_profile(m(), 99);
    EXPECT_EQ(seat_name(7), "Seat Eight Pad") << "the seat is clamped to 7";
    EXPECT_EQ(m()->settings.deadzone[7], 42);

    char guid[40];
    char name[64];
    ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, kGuidA);
    EXPECT_STREQ(name, "Seat Eight Pad");
    EXPECT_EQ(launcher_binds_psx_known_at(1, guid, sizeof guid, name, sizeof name), 0);
}

TEST_F(LauncherBinds, AnotherConsoleChangesNothing)
{
    spit(input_, std::string("[gamepads]\n") + kGuidA + " = Known Pad\n");
    model_->media.system = &kSnesProfile;
    // The SNES keys live in the generic store's keybinds.ini of the working folder.
    const fs::path old_cwd = fs::current_path();
    fs::create_directories(dir_ / "snes");
    // The working folder belongs to the whole process, so it is put back below; otherwise later
    // tests would start inside this test's folder.
    fs::current_path(dir_ / "snes");
    testing::internal::CaptureStdout();
    load();
    testing::internal::GetCapturedStdout();
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, nullptr, kGuidA);
    gamepad_without_pad(1);
    // Taken after the seats are set up and compared byte by byte with the same object, so a change
    // to any field shows. Seat 1 is empty and a pad is connected, a state in which the PS1 sync
    // would assign it.
    std::vector<unsigned char> before(sizeof(LauncherModel));
    std::memcpy(before.data(), m(), before.size());
    const LauncherGamepadInfo pads[] = {fake_pad(5, "Pad", kGuidB)};
    launcher_binds_save_psx_keyboard(m(), 1);
    EXPECT_EQ(launcher_binds_load_psx_keyboard(m(), 1, input_.c_str()), 0);
    launcher_binds_save_psx_gamepad(m(), 1);
    launcher_binds_rename_psx_gamepad(m(), 1, "Name");
    launcher_binds_delete_psx_gamepad(m(), 1);
    launcher_binds_apply_psx_pad_profile(m(), 0);
    launcher_binds_sync_psx_pad_sources(m(), pads, 1);
    launcher_binds_prepare_psx_launch(m(), pads, 1);
    launcher_binds_hydrate_psx_pad_names(m());
    EXPECT_EQ(std::memcmp(before.data(), m(), before.size()), 0);
    EXPECT_FALSE(fs::exists(keybinds_));
    EXPECT_EQ(slurp(input_), std::string("[gamepads]\n") + kGuidA + " = Known Pad\n");
    EXPECT_EQ(launcher_binds_psx_known_count(), 1) << "the remembered pads are the PS1 store's whatever the console";
    fs::current_path(old_cwd);

    launcher_binds_load(nullptr, config_.c_str(), keybinds_.c_str());
    launcher_binds_refresh(nullptr);
    launcher_binds_sync_psx_pad_sources(nullptr, pads, 1);
    launcher_binds_prepare_psx_launch(nullptr, pads, 1);
    EXPECT_EQ(launcher_binds_load_psx_keyboard(nullptr, 1, input_.c_str()), 0);
}

// ---- the seats' pads ----

TEST_F(LauncherBinds, SeatsWithoutPadsTakeAConnectedPad)
{
    load();
    gamepad_without_pad(0);
    gamepad_without_pad(1);
    const LauncherGamepadInfo pads[] = {fake_pad(1, "Pad A", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m(), pads, 1);
    EXPECT_EQ(seat_guid(0), kGuidA);
    EXPECT_EQ(seat_name(0), "Pad A");
    EXPECT_EQ(m()->seats.seat_pad_id[0], 1);
    // Pad id 1 becomes slot 2. Seat index 1 below gets the same GUID and name but slot 0, so only
    // one seat drives the pad.
    EXPECT_EQ(m()->settings.pad_slot[0], 2);
    EXPECT_EQ(seat_guid(1), kGuidA) << "no free pad: the first one";
    EXPECT_EQ(seat_name(1), "Pad A");
    EXPECT_EQ(m()->settings.pad_slot[1], 0) << "the pad is driven by seat 1";
}

TEST_F(LauncherBinds, AFreeConnectedPadIsPreferred)
{
    load();
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, "Pad A", kGuidA);
    gamepad_without_pad(1);
    // Seat 0 holds id 1 and id 2 has no GUID, so the sync picks id 3, slot 4. Launch preparation
    // is less strict and takes the first free pad, id 2, hence slot 3 and an empty GUID.
    const LauncherGamepadInfo pads[] = {fake_pad(1, "Pad A", kGuidA), fake_pad(2, "Nameless", ""),
                                        fake_pad(3, "Pad B", kGuidB)};
    launcher_binds_sync_psx_pad_sources(m(), pads, 3);
    EXPECT_EQ(seat_guid(1), kGuidB) << "held pads and pads without a GUID are passed over";
    EXPECT_EQ(m()->settings.pad_slot[1], 4);

    gamepad_without_pad(1);
    launcher_binds_prepare_psx_launch(m(), pads, 3);
    EXPECT_EQ(seat_guid(1), "") << "launch preparation takes a free pad without a GUID too";
    EXPECT_EQ(m()->settings.pad_slot[1], 3);
}

TEST_F(LauncherBinds, WithoutPadsSeatsTakeRememberedPadsInOrder)
{
    // One pad is known by a name line, the other only by its mapping section. Both count as
    // remembered, but the second has no name to show.
    spit(input_, std::string("[gamepads]\n") + kGuidA + " = First Pad\n\n[mapping." + kGuidB + "]\ndeadzone = 20\n");
    load();
    gamepad_without_pad(0);
    gamepad_without_pad(1);
    launcher_binds_sync_psx_pad_sources(m(), nullptr, 0);
    EXPECT_EQ(seat_guid(0), kGuidA);
    EXPECT_EQ(seat_name(0), "First Pad");
    EXPECT_EQ(seat_guid(1), kGuidB);
    EXPECT_EQ(seat_name(1), fallback_of(kGuidB));
    for (int seat : {0, 1}) {
        EXPECT_EQ(m()->seats.seat_pad_id[seat], 0) << seat;
        EXPECT_EQ(m()->settings.pad_slot[seat], 0) << seat;
    }
}

TEST_F(LauncherBinds, AnUnpluggedPadComesBackToItsSeat)
{
    spit(input_, std::string("[gamepads]\n") + kGuidA + " = Stick From Last Time\n");
    load();
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 0, "Stick From Last Time", kGuidA);
    // Puts the seat in the unplugged state: GUID and name stay, but slot 0 says that no connected
    // pad drives it.
    m()->settings.pad_slot[0] = 0;
    const LauncherGamepadInfo pads[] = {fake_pad(3, "Arcade Stick", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m(), pads, 1);
    EXPECT_EQ(m()->settings.pad_slot[0], 4);
    EXPECT_EQ(seat_name(0), "Arcade Stick");
    EXPECT_EQ(remembered_name(kGuidA), "Arcade Stick") << "a new name the pad reports is remembered";

    // The stored name now differs from the seat's, so the name seen after unplugging must come
    // from input.ini. The GUID stays, because it brings the pad back.
    tvui_psx_pad_binds_save_profile(input_.c_str(), kGuidA, "Remembered Stick", 0, 10);
    launcher_binds_sync_psx_pad_sources(m(), nullptr, 0);
    EXPECT_EQ(m()->settings.pad_slot[0], 0);
    EXPECT_EQ(m()->seats.seat_pad_id[0], 0);
    EXPECT_EQ(seat_guid(0), kGuidA);
    EXPECT_EQ(seat_name(0), "Remembered Stick");

    // The pad returns with another id and in second place, so only a match by GUID finds it; id 9
    // gives slot 10.
    const LauncherGamepadInfo again[] = {fake_pad(1, "Other", kGuidB), fake_pad(9, "Arcade Stick", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m(), again, 2);
    EXPECT_EQ(m()->settings.pad_slot[0], 10);
    EXPECT_EQ(m()->seats.seat_pad_id[0], 9);
    EXPECT_EQ(seat_guid(0), kGuidA);
}

TEST_F(LauncherBinds, PadsNeverOverrideTypedNamesOrNameThemGamepad)
{
    load();
    tvui_psx_pad_binds_save_profile(input_.c_str(), kGuidA, "Player One's Pad", 1, 10);
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, "Xbox Controller", kGuidA);
    launcher_model_set_source(m(), 1, TALVIK_SOURCE_GAMEPAD, 2, "Arcade Stick", kGuidB);
    // The first pad reports a name other than the one typed for it, the second only the
    // placeholder. Neither may replace the seat's name.
    const LauncherGamepadInfo pads[] = {fake_pad(1, "Xbox Controller", kGuidA), fake_pad(2, "Gamepad", kGuidB)};
    launcher_binds_sync_psx_pad_sources(m(), pads, 2);
    EXPECT_EQ(seat_name(0), "Player One's Pad");
    EXPECT_EQ(seat_name(1), "Arcade Stick");
    EXPECT_EQ(remembered_name(kGuidA), "Player One's Pad");
    EXPECT_EQ(remembered_name(kGuidB), "");

    launcher_binds_prepare_psx_launch(m(), pads, 2);
    EXPECT_EQ(remembered_name(kGuidA), "Player One's Pad");
    EXPECT_EQ(remembered_name(kGuidB), "Arcade Stick") << "a pad calling itself Gamepad keeps the seat's name";
}

TEST_F(LauncherBinds, FallbackLabelsOfGuids)
{
    // Eight characters are the threshold: from there on the label has an ellipsis and the last
    // eight, even if that is the whole text. A shorter GUID is shown in full.
    struct Case {
        const char *guid;
        std::string label;
    } const cases[] = {{kGuidA, "Controller \u2026" + std::string("10010000")},
                       {"abcdefgh", "Controller \u2026abcdefgh"},
                       {"abcdefg", "Controller abcdefg"},
                       {"abc", "Controller abc"},
                       {"", "Controller"},
                       {nullptr, "Controller"}};
    for (const Case &c : cases) {
        char out[kLbPadNameCap];
        lb_fallback_pad_label(c.guid, out);
        EXPECT_EQ(out, c.label) << (c.guid ? c.guid : "(null)");
    }
    load();
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, nullptr, kGuidA);
    launcher_model_set_source(m(), 5, TALVIK_SOURCE_GAMEPAD, 1, "", "abc");
    launcher_binds_hydrate_psx_pad_names(m());
    EXPECT_EQ(seat_name(0), cases[0].label);
    EXPECT_EQ(seat_name(5), "Controller abc") << "hydrating covers all eight seats";
}

TEST_F(LauncherBinds, LaunchStoresEveryGamepadSeatInSeatOrder)
{
    load();
    // Two seats share kGuidA, so the later one overwrites the stored name and dead zone: 35
    // replaces 20. Seat 7 is stored too, with its -4 raised to 0.
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 0, "Pad One", kGuidA);
    launcher_model_set_source(m(), 1, TALVIK_SOURCE_GAMEPAD, 0, "Pad Two", kGuidA);
    launcher_model_set_source(m(), 7, TALVIK_SOURCE_GAMEPAD, 0, "Hidden Seat Pad", kGuidC);
    m()->settings.deadzone[0] = 20;
    m()->settings.deadzone[1] = 35;
    m()->settings.deadzone[7] = -4;
    launcher_binds_set_pad_button(m(), 1, kCross, 1, 3, 0);
    launcher_binds_prepare_psx_launch(m(), nullptr, 0);
    EXPECT_EQ(remembered_name(kGuidA), "Pad Two") << "seat 2's values are stored last";
    EXPECT_EQ(tvui_psx_pad_binds_deadzone(input_.c_str(), kGuidA), 35);
    EXPECT_EQ(remembered_name(kGuidC), "Hidden Seat Pad") << "seats beyond the visible ones too";
    EXPECT_EQ(tvui_psx_pad_binds_deadzone(input_.c_str(), kGuidC), 0);

    // Reads the file back through the game's own input code: button 3, bound to Cross above, must
    // arrive under that GUID. The loaded maps are globals, hence the two resets at the end.
    load_input_config((dir_ / "game").c_str());
    const ControllerMap &pad = controller_map_for_guid(kGuidA);
    const PsxButtonMap *cross = nullptr;
    for (const PsxButtonMap &row : pad)
        if (std::strcmp(row.name, "cross") == 0) cross = &row;
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(cross->sources, (std::vector<ControllerSource>{{kSourceButton, 3}}));
    EXPECT_EQ(controller_maps_by_guid.count(kGuidC), 1u);
    controller_config_reset();
    psx_keybinds_reset();
}

TEST_F(LauncherBinds, ASteadyPadSetWritesNothing)
{
    model_->media.max_players = 3;
    m()->settings.multitap = 1;
    load();
    tvui_psx_pad_binds_save_profile(input_.c_str(), kGuidC, "Typed Name", 1, 10);
    // Only the first pad's new name needs storing. The second pad calls itself Gamepad and the
    // third has a typed name, so neither gives a reason to write.
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, 1, "Old Name", kGuidA);
    gamepad_without_pad(1);
    gamepad_without_pad(2);
    const LauncherGamepadInfo pads[] = {fake_pad(1, "New Name", kGuidA), fake_pad(2, "Gamepad", kGuidB),
                                        fake_pad(3, "Reported", kGuidC)};
    int writes = 0;
    ino_t inode = input_inode();
    // Frame 0 may write once. The count then starts again from 0, so the 600 frames after it have
    // to leave input.ini untouched.
    for (int frame = 0; frame < 601; ++frame) {
        launcher_binds_sync_psx_pad_sources(m(), pads, 3);
        const ino_t now = input_inode();
        if (now != inode) ++writes;
        inode = now;
        if (frame == 0) {
            EXPECT_EQ(writes, 1) << "the first frame remembers the new name";
            writes = 0;
        }
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(seat_guid(1), kGuidB);
    EXPECT_EQ(seat_name(1), "Gamepad");
    EXPECT_EQ(seat_guid(2), kGuidC);
    EXPECT_EQ(seat_name(2), "Typed Name");
}

} // namespace
