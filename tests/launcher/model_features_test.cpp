// The other console families' features of the launcher model, on games of those families (the PS1
// game offers none of them): passwords in a text file and in a save file, the light sensor's
// texts, the ROM patch and its cache, battery saves, the MSU-1 patch, transfer paks, the light gun
// and the display switches. Each test works in a temporary folder of its own.
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/launcher_model_features.h"
#include "launcher/talvikui_checksum.h"
#include "launcher_model_support.h"

// Set only in a forked child: the process dies the moment a writer moves a finished temporary file
// into place, as a player's machine may lose power there.
bool g_die_at_rename = false;

// Defined with C linkage in the test program itself, so calls to rename in this process resolve
// here before the C library's. Ordinary calls are passed straight on; g_die_at_rename turns the
// call into the moment of death, after the temporary file was written and before it takes the
// final name.
extern "C" int rename(const char *from, const char *to)
{
    // _exit ends the process without exit handlers or flushing stdio, as close to a sudden stop as
    // a test can get. The status 9 is what the parent checks to tell a death here from a child
    // that ran to its end and left with 0.
    if (g_die_at_rename) _exit(9);
    using Rename = int (*)(const char *, const char *);
    // RTLD_NEXT looks past this definition to the next rename in load order; a plain lookup could
    // find this function again and recurse without end. The static keeps the result, so the lookup
    // runs once.
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}

namespace {

using namespace launcher_test;

// The digest comes from the launcher's own CRC routine, so a test can put the matching value into
// rom_crc32 for whatever image it writes, without a number worked out by hand.
u32 crc_of(const std::string &text)
{
    return talvikui_crc32_compute(reinterpret_cast<const u8 *>(text.data()), text.size());
}

std::string sha1_of(const std::string &text)
{
    // A SHA-1 digest is 20 bytes, which makes 40 hex digits; the text buffer needs one more byte
    // for the terminator, hence 41.
    u8 digest[20];
    talvikui_sha1_compute(reinterpret_cast<const u8 *>(text.data()), text.size(), digest);
    char hex[41];
    talvikui_sha1_hex(digest, hex);
    return hex;
}

// The record for the digits 1 2 3 4 5 6 7 8 1 2 3 4; its check byte 0x56 was worked out by hand
// from the rule (h = 1 ^ 0x9A, then h = h * 33 ^ digit in 8 bits).
const std::string kRecord1234 = std::string("VESKPASS") + '\x01' +
                                std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x01\x02\x03\x04", 12) + '\x56';

// ---- passwords ----

class PasswordSave : public ModelFiles {
protected:
    // Describes a cartridge game that keeps its password as a binary record inside battery.sav,
    // starting at the given offset. The path is relative, so it lands in the test's own working
    // folder.
    TalvikLauncherCGameInfo game(int offset)
    {
        TalvikLauncherCGameInfo g = cart_game();
        g.password_save_path = "battery.sav";
        g.password_save_offset = offset;
        return g;
    }
};

// The file starts shorter than the record's offset, so the commit has to keep the old bytes, fill
// the gap and append the record in one go. A second model then reads the result back.
TEST_F(PasswordSave, CommitStoresTheDigitsInOrderAndReloadGroupsThem)
{
    write_file("battery.sav", std::string(100, 'x'));
    const TalvikLauncherCGameInfo g = game(2040);
    Model m = init_model(nullptr, &g);
    launcher_model_password_commit(m.get(), "1234-5678-1234");
    EXPECT_STREQ(m->game.password_text, "1234-5678-1234");

    const std::string saved = read_file("battery.sav");
    // The record is 22 bytes: 8 of tag, 1 of version, 12 digits and 1 check byte. Written at 2040
    // it ends at 2062; the first 100 bytes are the old ones, and the 1940 bytes between 100 and
    // 2040 must be zero.
    ASSERT_EQ(saved.size(), 2062u);
    EXPECT_EQ(saved.substr(0, 100), std::string(100, 'x'));
    EXPECT_EQ(saved.substr(100, 1940), std::string(1940, '\0'));
    EXPECT_EQ(saved.substr(2040), kRecord1234);

    // A second model has no memory of the commit, so the grouped text it shows can come only from
    // the file. The dashes are not stored; reading puts them back after the fourth and the eighth
    // digit.
    Model again = init_model(nullptr, &g);
    EXPECT_STREQ(again->game.password_text, "1234-5678-1234");
}

TEST_F(PasswordSave, NewSaveFileHasTheMinimumSize)
{
    // A negative offset is taken as 0: the record is expected in the first 22 bytes. As no file
    // exists yet, the new one is padded up to password_save_size, here 4096 bytes.
    TalvikLauncherCGameInfo g = game(-5);
    g.password_save_size = 4096;
    Model m = init_model(nullptr, &g);
    // Spaces, tabs and line ends separate digits just as dashes do, so pasted text with a trailing
    // line end still counts as 12 digits and is shown back in the dashed form.
    launcher_model_password_commit(m.get(), " 1234 5678\t1234\r\n");
    const std::string saved = read_file("battery.sav");
    ASSERT_EQ(saved.size(), 4096u);
    EXPECT_EQ(saved.substr(0, 22), kRecord1234);
    EXPECT_STREQ(m->game.password_text, "1234-5678-1234");
}

TEST_F(PasswordSave, MalformedPasswordsWriteNothing)
{
    const TalvikLauncherCGameInfo g = game(0);
    Model m = init_model(nullptr, &g);
    // In order: 11 digits, 13 digits, a 9, a 0, a separator that is not accepted, no text and a
    // null pointer. A password is 12 digits from 1 to 8, and anything else must not even create
    // the file.
    const char *const texts[] = {"1234-5678-123",  "1234-5678-12341", "1234-5678-1239", "0234-5678-1234",
                                 "1234_5678_1234", "",                nullptr};
    for (const char *text : texts) {
        launcher_model_password_commit(m.get(), text);
        EXPECT_FALSE(fs::exists("battery.sav")) << (text ? text : "(null)");
    }
    // The same rule with a record already there: the text has 12 digits but ends in 9, so the
    // stored password has to survive byte for byte.
    write_file("battery.sav", kRecord1234);
    launcher_model_password_commit(m.get(), "8888-8888-8889");
    EXPECT_EQ(read_file("battery.sav"), kRecord1234);
}

// One good record and five damaged ones, each differing from it in one place. A record that fails
// is shown as no password at all, not as the part that could still be read.
TEST_F(PasswordSave, OnlyAWholeCheckedRecordIsBelieved)
{
    struct Case {
        const char *name;
        std::string file;
        const char *shown;
    };
    std::string bad_check = kRecord1234, bad_version = kRecord1234, bad_tag = kRecord1234,
                digit_nine = kRecord1234;
    // The positions follow the record's layout: byte 21 is the check byte (0x56 becomes 0x57),
    // byte 8 the version, byte 0 the first letter of the tag and byte 9 the first digit.
    bad_check[21] ^= 1;
    bad_version[8] = 2;
    bad_tag[0] = 'W';
    digit_nine[9] = 9;
    const Case cases[] = {
        {"good", std::string(8, '\0') + kRecord1234, "1234-5678-1234"},
        {"wrong check byte", std::string(8, '\0') + bad_check, ""},
        {"wrong version", std::string(8, '\0') + bad_version, ""},
        {"wrong tag", std::string(8, '\0') + bad_tag, ""},
        {"digit 9", std::string(8, '\0') + digit_nine, ""},
        {"record cut short", std::string(8, '\0') + kRecord1234.substr(0, 21), ""},
    };
    // Eight zero bytes stand before each record in the files, so the offset of 8 must really be
    // used; reading from the start of the file would miss the good record too. The cut record
    // lacks its last byte, the check byte.
    const TalvikLauncherCGameInfo g = game(8);
    for (const Case &c : cases) {
        write_file("battery.sav", c.file);
        Model m = init_model(nullptr, &g);
        EXPECT_STREQ(m->game.password_text, c.shown) << c.name;
    }
}

// The plain-text form of the password. Reading takes the first line without its CR LF; committing
// replaces the whole file with the new text and one line feed, so the second line is gone
// afterwards.
TEST_F(ModelFiles, PasswordTextFileHoldsTheFirstLine)
{
    TalvikLauncherCGameInfo g = cart_game();
    g.password_text_path = "password.txt";
    write_file("password.txt", "LEVEL-9 KEY\r\nsecond line\n");
    Model m = init_model(nullptr, &g);
    EXPECT_STREQ(m->game.password_text, "LEVEL-9 KEY");
    launcher_model_password_commit(m.get(), "OTHER");
    EXPECT_EQ(read_file("password.txt"), "OTHER\n");
    EXPECT_STREQ(m->game.password_text, "OTHER");
    // The first line may be longer than the model can hold. Of 300 characters 127 are kept and the
    // rest is dropped, without refusing the text.
    write_file("password.txt", std::string(300, 'p'));
    launcher_model_password_reload(m.get());
    EXPECT_EQ(std::string(m->game.password_text), std::string(127, 'p'));
}

// ---- light sensor, display switches, light gun ----

TEST_F(ModelFiles, LightSensorTextsAreTrimmedAndCut)
{
    TalvikLauncherCGameInfo g = cart_game();
    g.solar_offered = 1;
    Model m = init_model(nullptr, &g);
    launcher_model_set_solar_zip(m.get(), "  12345  ");
    EXPECT_STREQ(m->settings.solar_zip, "12345");
    // Trimming comes before cutting. The text between the blanks has 18 characters, of which the
    // first 15 are kept; cutting first would have spent two of those on the leading tab and space.
    launcher_model_set_solar_zip(m.get(), "\t 1234567890ABCDEFGH \t");
    EXPECT_STREQ(m->settings.solar_zip, "1234567890ABCDE");
    // The country has a shorter limit than the postal text: after trimming, the 11 letters are cut
    // to 7.
    launcher_model_set_solar_country(m.get(), " Switzerland ");
    EXPECT_STREQ(m->settings.solar_country, "Switzer");
    // A null text counts as an empty one and clears the setting, rather than leaving the previous
    // country in place.
    launcher_model_set_solar_country(m.get(), nullptr);
    EXPECT_STREQ(m->settings.solar_country, "");
    // Numbers out of range are pulled to the nearest limit instead of being refused: step 9
    // becomes 8, and full sun is held between 300 and 1200, so 100 gives 300 and 5000 gives 1200.
    launcher_model_set_solar_manual_step(m.get(), 9);
    EXPECT_EQ(m->settings.solar_manual_step, 8);
    launcher_model_set_solar_full_sun(m.get(), 100);
    EXPECT_EQ(m->settings.solar_full_sun, 300);
    launcher_model_set_solar_full_sun(m.get(), 5000);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    launcher_model_set_solar_source(m.get(), 1);
    EXPECT_EQ(m->settings.solar_source, 1);

    // The same setter on a model built from a description without the sensor has to leave the text
    // empty, so a caller need not check the offer first.
    g.solar_offered = 0;
    Model off = init_model(nullptr, &g);
    launcher_model_set_solar_zip(off.get(), "12345");
    EXPECT_STREQ(off->settings.solar_zip, "");
}

// Runs the same calls twice, on a game that offers none of the three features and on one that
// offers them all. In the first run neither the switches nor the folder names may reach the
// settings.
TEST_F(ModelFiles, SwitchesChangeOnlyWhenOffered)
{
    TalvikLauncherCGameInfo g = cart_game();
    Model m = init_model(nullptr, &g);
    launcher_model_toggle_integer_scale(m.get());
    launcher_model_toggle_hdpack(m.get());
    launcher_model_toggle_msu1(m.get());
    EXPECT_EQ(m->settings.integer_scale, 0);
    EXPECT_EQ(m->settings.hdpack_enabled, 0);
    EXPECT_EQ(m->settings.msu1_enabled, 0);
    launcher_model_set_hdpack_dir(m.get(), "packs");
    launcher_model_set_msu1_dir(m.get(), "tracks");
    EXPECT_STREQ(m->settings.hdpack_dir, "");
    EXPECT_STREQ(m->settings.msu1_dir, "");

    g.integer_scale_offered = g.hdpack_offered = g.msu1_offered = 1;
    Model on = init_model(nullptr, &g);
    launcher_model_toggle_integer_scale(on.get());
    launcher_model_toggle_hdpack(on.get());
    launcher_model_toggle_msu1(on.get());
    EXPECT_EQ(on->settings.integer_scale, 1);
    EXPECT_EQ(on->settings.hdpack_enabled, 1);
    EXPECT_EQ(on->settings.msu1_enabled, 1);
    launcher_model_set_hdpack_dir(on.get(), "packs");
    launcher_model_set_msu1_dir(on.get(), "tracks");
    EXPECT_STREQ(on->settings.hdpack_dir, "packs");
    EXPECT_STREQ(on->settings.msu1_dir, "tracks");
}

// Each switch is kept in two places, the game's live state and the settings. Turning it off stores
// -1, not 0, so code reading the setting must not treat it as a plain true or false.
TEST_F(ModelFiles, LightGunSwitchesGoToTheSettingsWhenTheGameKeepsBindings)
{
    TalvikLauncherCGameInfo g = cart_game();
    g.zapper_offered = 1;
    g.bindings_reset_offered = 1;
    Model m = init_model(nullptr, &g);
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_TRUE(m->game.zapper_mouse);
    EXPECT_EQ(m->settings.zapper_mouse, 1);
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_EQ(m->settings.zapper_mouse, -1);
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_EQ(m->settings.zapper_crosshair, 1);
}

// ---- transfer paks ----

struct PakCall {
    std::string rom;
    // Only whether a save path was passed is kept; that is what tells an inspection of the ROM
    // alone from one of ROM and save together.
    bool save_given = false;
};
// The inspector is a bare function pointer with no user data, so its calls are gathered in a
// global. The test empties it first.
std::vector<PakCall> g_pak_calls;

// Stands in for the game's pak reader. It writes a recognisable 77 into the first word and answers
// 1, which the model takes as success and marks the port's information as valid.
int fake_pak_inspect(const char *rom, const char *save, TalvikLauncherCPakInfo *info, int)
{
    g_pak_calls.push_back({rom, save != nullptr});
    info->words[0] = 77;
    return 1;
}

TEST_F(ModelFiles, TransferPaksFollowTheirSwitchOrTheirRom)
{
    g_pak_calls.clear();
    TalvikLauncherCGameInfo g = cart_game();
    g.system_name = "NINTENDO 64";
    g.max_players = 4;
    g.pak_port_count = 3;
    g.pak_inspect = fake_pak_inspect;
    Model m = init_model(nullptr, &g);
    ASSERT_EQ(launcher_model_pak_ports(m.get()), 3);

    // Choosing a ROM does two things at once: it switches the port's pak on and has the cartridge
    // inspected, at this point with a null save. Choosing the save inspects the pair again, which
    // makes the second call.
    launcher_model_set_tpak_rom(m.get(), 1, "red.gb");
    EXPECT_EQ(m->settings.pak_enabled[1], 1);
    ASSERT_EQ(g_pak_calls.size(), 1u);
    EXPECT_EQ(g_pak_calls[0].rom, "red.gb");
    EXPECT_FALSE(g_pak_calls[0].save_given);
    EXPECT_TRUE(m->paks.pak_info_valid[1]);
    EXPECT_EQ(m->paks.pak_info[1].words[0], 77u);
    launcher_model_set_tpak_save(m.get(), 1, "red.sav");
    ASSERT_EQ(g_pak_calls.size(), 2u);
    EXPECT_TRUE(g_pak_calls[1].save_given);

    // 0 follows the ROM path; the toggle leaves "follow" for the opposite of what it showed.
    m->settings.pak_enabled[1] = 0;
    EXPECT_TRUE(launcher_model_tpak_enabled(m.get(), 1));
    launcher_model_toggle_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.pak_enabled[1], -1);
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 1));
    launcher_model_toggle_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.pak_enabled[1], 1);
    // Port 0 has no ROM, so its 0 means off and the toggle goes to 1. On port 1, which has one,
    // the same 0 meant on and the toggle went to -1.
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(m->settings.pak_enabled[0], 1);

    // Clearing returns the switch to 0, so it follows the ROM path again; with the path now empty
    // that reads as off. The inspection result is dropped too, so no data of the removed cartridge
    // is shown.
    launcher_model_clear_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.pak_enabled[1], 0);
    EXPECT_STREQ(m->settings.pak_rom_paths[1], "");
    EXPECT_FALSE(m->paks.pak_info_valid[1]);
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 1));

    // Three ports are numbered 0 to 2, so 3 is refused although the settings have room for it. The
    // call count is still 2, which also shows that the toggles and the clear did not inspect
    // anything.
    launcher_model_set_tpak_rom(m.get(), 3, "blue.gb");
    EXPECT_STREQ(m->settings.pak_rom_paths[3], "");
    EXPECT_EQ(g_pak_calls.size(), 2u);
}

// ---- battery saves ----

TEST_F(ModelFiles, BatterySaveImportAndClearKeepABackup)
{
    TalvikLauncherCGameInfo g = cart_game();
    g.sram_path = "game.srm";
    Model m = init_model(nullptr, &g);
    write_file("new.srm", "NEW");
    launcher_model_import_sram(m.get(), "new.srm");
    EXPECT_EQ(read_file("game.srm"), "NEW");
    EXPECT_FALSE(fs::exists("game.srm.bak"));

    write_file("newer.srm", "NEWER");
    launcher_model_import_sram(m.get(), "newer.srm");
    EXPECT_EQ(read_file("game.srm"), "NEWER");
    EXPECT_EQ(read_file("game.srm.bak"), "NEW");

    // Here source and target are the same file. Opening the target for writing before reading the
    // source would empty it, so the contents must come through unchanged.
    launcher_model_import_sram(m.get(), "game.srm");
    EXPECT_EQ(read_file("game.srm"), "NEWER");

    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(fs::exists("game.srm"));
    EXPECT_EQ(read_file("game.srm.bak"), "NEWER");
}

TEST_F(ModelFiles, BatterySaveStaysWhenItsBackupCannotBeMade)
{
    TalvikLauncherCGameInfo g = cart_game();
    g.sram_path = "game.srm";
    Model m = init_model(nullptr, &g);
    write_file("game.srm", "ONLY COPY");
    // A folder with the backup's name makes it impossible to write the backup file. Both the
    // import and the clear must then give up before touching the save, as nothing else holds its
    // contents.
    fs::create_directory("game.srm.bak");
    write_file("new.srm", "NEW");
    launcher_model_import_sram(m.get(), "new.srm");
    launcher_model_clear_sram(m.get());
    EXPECT_EQ(read_file("game.srm"), "ONLY COPY");
}

// ---- MSU-1 ----

TEST_F(ModelFiles, MsuPatchWritesTheImageBesideTheOriginalAndSelectsIt)
{
    const std::string image = "ABCDEFGH";
    fs::create_directory("roms");
    write_file("roms/Quest.v1.sfc", image);
    // One IPS record: a three-byte offset of 2, a two-byte length of 2, then the data. It turns CD
    // into xy, so ABCDEFGH becomes ABxyEFGH. The explicit length 5 is needed because the bytes
    // begin with zeros, where a plain string literal would end.
    write_file("msu.ips", std::string("PATCH") + std::string("\x00\x00\x02\x00\x02", 5) + "xy" + "EOF");
    TalvikLauncherCGameInfo g = cart_game();
    g.msu1_offered = 1;
    g.msu1_patch_path = "msu.ips";
    // The description names the CRC of exactly this image, so the ROM picked below is the one the
    // patch is meant for and the patch gets offered.
    g.rom_crc32 = crc_of(image);
    g.rom_crc32_known = 1;
    Model m = init_model(nullptr, &g);
    launcher_model_set_rom(m.get(), "roms/Quest.v1.sfc");
    ASSERT_TRUE(m->game.msu1_patch_offered);

    ::testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m.get());
    // The name has two dots, and only the last part counts as the extension: .msu1 goes between
    // Quest.v1 and .sfc. The original file is left beside the new image.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "launcher: wrote MSU-1 patched ROM: roms/Quest.v1.msu1.sfc\n");
    EXPECT_EQ(read_file("roms/Quest.v1.msu1.sfc"), "ABxyEFGH");
    EXPECT_STREQ(m->rom.rom_path, "roms/Quest.v1.msu1.sfc");
    EXPECT_TRUE(m->game.msu1_patch_done);
    EXPECT_FALSE(m->game.msu1_patch_offered);
}

TEST_F(ModelFiles, MsuPatchThatFailsIsLoggedAndChangesNothing)
{
    const std::string image = "ABCDEFGH";
    write_file("Quest.sfc", image);
    // The patch stops right after its header, with neither a whole record nor the closing EOF
    // mark.
    write_file("msu.ips", "PATCH\x00\x00");
    TalvikLauncherCGameInfo g = cart_game();
    g.msu1_offered = 1;
    g.msu1_patch_path = "msu.ips";
    g.rom_crc32 = crc_of(image);
    g.rom_crc32_known = 1;
    Model m = init_model(nullptr, &g);
    launcher_model_set_rom(m.get(), "Quest.sfc");
    ::testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (msu.ips)\n");
    // A failed patch must leave no half-written image, keep the original ROM selected and not
    // count as done, since the step is still open to the player.
    EXPECT_FALSE(fs::exists("Quest.msu1.sfc"));
    EXPECT_STREQ(m->rom.rom_path, "Quest.sfc");
    EXPECT_FALSE(m->game.msu1_patch_done);

    // Skipping sets the same done flag as a successful patch, so the offer goes away although no
    // image was written.
    launcher_model_skip_msu1_patch(m.get());
    EXPECT_TRUE(m->game.msu1_patch_done);
    EXPECT_FALSE(m->game.msu1_patch_offered);
}

// ---- ROM patch ----

const std::string kSource = "SOURCE-ROM-BYTES";
// Writes "XY" at offset 2.
const std::string kIpsPatch = std::string("PATCH") + std::string("\x00\x00\x02\x00\x02", 5) + "XY" + "EOF";
// The source with the two bytes at offsets 2 and 3, U and R, replaced by X and Y.
const std::string kPatched = "SOXYCE-ROM-BYTES";

// Builds a game, its ROM, a patch and a cache folder for the ROM patch tests. A test that wants
// another cache folder must change cache_ before it calls game(), as the description points into
// that string.
class ModelRomPatch : public ModelFiles {
protected:
    TalvikLauncherCGameInfo game(bool verified = true)
    {
        TalvikLauncherCGameInfo g = cart_game();
        g.rom_patch_offered = 1;
        g.rom_patch_cache_dir = cache_.c_str();
        // Flipping one bit of the right CRC gives a value that is sure to differ, so the source
        // ROM then fails to verify without a second ROM file.
        g.rom_crc32 = verified ? crc_of(kSource) : crc_of(kSource) ^ 1;
        g.rom_crc32_known = 1;
        return g;
    }
    Model ready(const TalvikLauncherCGameInfo &g, const char *source_name = "game.sfc")
    {
        write_file(source_name, kSource);
        write_file("fix.ips", kIpsPatch);
        // The error code form does not throw when the folder cannot be made. FailuresSayWhy relies
        // on this: it passes an empty name and one of 420 characters, and the failure it wants to
        // see is the model's, not this one.
        std::error_code ec;
        fs::create_directories(cache_, ec);
        Model m = init_model(nullptr, &g, source_name);
        launcher_model_set_rom_patch(m.get(), "fix.ips");
        return m;
    }
    std::string expected_name(const char *ext) const
    {
        // The name joins the digest of the source and that of the patch, 40 hex digits each. A
        // change in either file leads to a different cache file, so an image made from other
        // inputs is not taken for this one.
        return cache_ + "/" + sha1_of(kSource) + "-" + sha1_of(kIpsPatch) + ext;
    }
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> found;
        // Lists the files in the cache whose names contain .tmp, which a finished write must have
        // moved away or removed.
        for (const auto &entry : fs::directory_iterator(cache_))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) found.push_back(entry.path());
        return found;
    }
    std::string cache_ = "cache";
};

TEST_F(ModelRomPatch, PreparedImageIsCachedUnderBothDigests)
{
    const TalvikLauncherCGameInfo g = game();
    Model m = ready(g);
    ASSERT_TRUE(m->settings.rom_patch_enabled);
    // Follows one good run from end to end: the patched bytes land in the cache, their digests go
    // to the patch state and the settings, and the launcher then starts the cached image instead
    // of the source.
    ASSERT_TRUE(launcher_model_prepare_rom_patch(m.get()));
    EXPECT_STREQ(m->patch.rom_patch_status, "Patch prepared and checksum-verified.");
    EXPECT_EQ(m->patch.patched_rom_path, expected_name(".sfc"));
    EXPECT_EQ(read_file(expected_name(".sfc")), kPatched);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(m->patch.patched_rom_sha1, sha1_of(kPatched));
    EXPECT_EQ(m->settings.rom_patch_sha1, sha1_of(kPatched));
    char tail[16];
    // The tail is the CRC of the patched image as eight lower-case hex digits; %08x keeps leading
    // zeros, without which a small CRC would give a shorter text.
    std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(crc_of(kPatched)));
    EXPECT_STREQ(m->settings.rom_patch_tail, tail);
    EXPECT_STREQ(m->settings.rom_patch_work, "game.sfc");
    EXPECT_EQ(launcher_model_effective_rom_path(m.get()), expected_name(".sfc"));
}

TEST_F(ModelRomPatch, SourceWithoutExtensionGetsRom)
{
    // The folder already ends in a slash, and the expected path has no second one. As the source
    // is named just game, there is no extension to take over and the image gets .rom.
    cache_ = "cache/";
    const TalvikLauncherCGameInfo g = game();
    Model m = ready(g, "game");
    ASSERT_TRUE(launcher_model_prepare_rom_patch(m.get()));
    EXPECT_EQ(m->patch.patched_rom_path, cache_ + sha1_of(kSource) + "-" + sha1_of(kIpsPatch) + ".rom");
}

TEST_F(ModelRomPatch, ExpectedDigestMismatchKeepsThePreviousImage)
{
    TalvikLauncherCGameInfo g = game();
    Model m = ready(g);
    ASSERT_TRUE(launcher_model_prepare_rom_patch(m.get()));
    const std::string before = m->patch.patched_rom_path;
    m->patch.rom_patch_expected_sha1 = "0000000000000000000000000000000000000000";
    // The patch applies, but the digest of the result is not the one this program expects.
    // Preparing fails with its own message, while the path of the image prepared before stays as
    // it was.
    EXPECT_FALSE(launcher_model_prepare_rom_patch(m.get()));
    EXPECT_STREQ(m->patch.rom_patch_status, "This executable was built for a different patch release.");
    EXPECT_EQ(m->patch.patched_rom_path, before);

    // rom_patch_expected_sha1 is a bare pointer, so the string has to live until the call below is
    // over; the result of sha1_of may not be used directly.
    const std::string right = sha1_of(kPatched);
    m->patch.rom_patch_expected_sha1 = right.c_str();
    EXPECT_TRUE(launcher_model_prepare_rom_patch(m.get()));
}

TEST_F(ModelRomPatch, AWriteKilledBeforeItsRenameKeepsTheOldCacheFile)
{
    const TalvikLauncherCGameInfo g = game();
    Model m = ready(g);
    // An older file already sits under the exact name the new image will get. It must survive
    // whole if the writer dies, and be replaced once a later run finishes.
    write_file(expected_name(".sfc"), "OLD-IMAGE");

    // The write runs in a child so that its death does not end the test program. The child sets
    // the flag in its own copy of memory, so rename keeps working normally in the parent.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        g_die_at_rename = true;
        launcher_model_prepare_rom_patch(m.get());
        // Reached only if preparing returned without any rename. _exit keeps the child from going
        // on with the rest of the tests as a second copy of the runner; the status 0 then fails
        // the check for 9.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the write never reached its rename";
    EXPECT_EQ(read_file(expected_name(".sfc")), "OLD-IMAGE");

    // The next run in the parent must not take the old file for a finished image merely because
    // its name fits. It also has to clear away the temporary file which the dead child left in the
    // cache.
    ASSERT_TRUE(launcher_model_prepare_rom_patch(m.get()));
    EXPECT_EQ(read_file(expected_name(".sfc")), kPatched);
    EXPECT_TRUE(temporaries().empty()) << "a dead writer's temporary file stayed";
}

TEST_F(ModelRomPatch, FailuresSayWhy)
{
    struct Case {
        const char *name;
        bool verified;
        std::string patch;
        std::string cache;
        const char *status;
    };
    // Each row breaks one thing and names the message it must give. The rejected patch announces 9
    // data bytes but only 2 follow; the explicit length 12 keeps its zero bytes.
    const Case cases[] = {
        {"unverified source", false, kIpsPatch, "cache", "The source ROM must verify before applying a patch."},
        {"rejected patch", true, std::string("PATCH\x00\x00\x02\x00\x09XY", 12), "cache",
         "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"no cache folder", true, kIpsPatch, "", "Patch file or cache directory is unavailable."},
        {"cache name too long", true, kIpsPatch, "cache/" + std::string(420, 'd'),
         "The patched-ROM cache path is too long."},
        {"cache folder missing", true, kIpsPatch, "missing", "Could not write the patched-ROM cache."},
    };
    for (const Case &c : cases) {
        cache_ = c.cache;
        const TalvikLauncherCGameInfo g = game(c.verified);
        Model m = ready(g);
        // The fixture has just created the folder, so it is taken away again here. The last check
        // in the loop shows that preparing does not create it by itself.
        if (c.cache == "missing") fs::remove(cache_);
        // The patch is replaced after it was chosen, so its contents are judged when the image is
        // prepared, not when the path is set.
        write_file("fix.ips", c.patch);
        EXPECT_FALSE(launcher_model_prepare_rom_patch(m.get())) << c.name;
        EXPECT_STREQ(m->patch.rom_patch_status, c.status) << c.name;
        EXPECT_STREQ(m->patch.patched_rom_path, "") << c.name;
        EXPECT_FALSE(fs::exists("missing")) << c.name;
    }
}

TEST_F(ModelRomPatch, SwitchAndPathRules)
{
    const TalvikLauncherCGameInfo g = game();
    Model m = init_model(nullptr, &g);
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_STREQ(m->patch.rom_patch_status, "Select a patch file first.");
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);

    write_file("game.sfc", kSource);
    launcher_model_set_rom(m.get(), "game.sfc");
    // With no patch chosen there is nothing to prepare, and that counts as success: the source
    // itself becomes the file to run and no patched path is set.
    EXPECT_TRUE(launcher_model_prepare_rom_patch(m.get()));
    EXPECT_STREQ(m->settings.rom_patch_work, "game.sfc");
    EXPECT_STREQ(m->patch.patched_rom_path, "");

    // Setting a path switches the patch on at once, even though no such file was written in this
    // test; a missing file is a matter for preparing.
    launcher_model_set_rom_patch(m.get(), "fix.ips");
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    launcher_model_clear_rom_patch(m.get());
    EXPECT_STREQ(m->settings.rom_patch_path, "");

    TalvikLauncherCGameInfo plain = cart_game();
    Model off = init_model(nullptr, &plain);
    launcher_model_set_rom_patch(off.get(), "fix.ips");
    EXPECT_STREQ(off->settings.rom_patch_path, "");
    // Null is answered like a model without a patch: nothing to do, so true.
    EXPECT_TRUE(launcher_model_prepare_rom_patch(nullptr));
}

} // namespace
