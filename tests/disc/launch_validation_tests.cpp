// Launch-time disc and BIOS checks: the disc verdict against the disc set and the expected serial,
// what the player is told, the BIOS backend match and refusal, and the BIOS path lookup.
#include "disc/launch_validation.h"

#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "disc/host_paths.h"
#include "host/run_modes.h"
#include "host/start_messages.h"

#include "identity_fixtures.h"

#include <functional>

using namespace disc_test;
using namespace QuillfernV4;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using namespace std::chrono_literals;

namespace {

// 512 KB, the size that the refusal text prints for an accepted image.
constexpr u32 kBiosBytes = 524288;

// The launch checks keep their settings and results in globals, so values left by one test would
// change the verdicts of the next. A null table of length 0 leaves the BIOS registry empty.
void reset_launch_state()
{
    g_disc_metadata_roster.clear();
    g_route_disc_serials.clear();
    g_program_discs.clear();
    required_disc_sha256().clear();
    required_disc_fps().clear();
    s_wrong_disc_sentence.clear();
    s_bios_exe_dir.clear();
    s_player_message_seq = 0;
    s_player_message_title.clear();
    s_player_message_text.clear();
    g_headless = 1;
    g_hidden_window = 0;
    s_start_interactive = 0;
    psx_bios_registry_reseed(nullptr, 0);
}

// The state is reset before and after each test. The second reset also clears the registry of
// pointers to backends that were local to the test body.
class LaunchChecks : public ::testing::Test {
protected:
    void SetUp() override { reset_launch_state(); }
    void TearDown() override { reset_launch_state(); }

    // Builds an ISO whose boot line names boot_file. The serial is read from that name:
    // SCUS_000.02 is reported as SCUS-00002.
    fs::path disc_with_serial(const std::string &name, const std::string &boot_file)
    {
        const fs::path path = dir / (name + ".iso");
        write_bytes(path, build_iso(dir, boot_line(boot_file)));
        return path;
    }

    // dir refers into scratch. Members are set up in the order they are declared, so scratch has
    // to stay first.
    const OwnScratch scratch;
    const fs::path &dir = scratch.path;
};

// A made-up BIOS image with its backend entry. backend.image points at the image member of the
// same object, so a copied or moved Bios would still point into the old one; the tests keep each
// as a local and register its address.
struct Bios {
    PsxBiosImageInfo image{};
    PsxBiosBackend backend{};
    std::vector<u8> bytes;

    // Another seed gives other bytes and so another CRC-32, which is how two images of the same
    // size are told apart.
    Bios(u32 seed, const char *id, u32 size = kBiosBytes) : bytes(pattern(size, seed))
    {
        image.size = size;
        image.crc32 = zlib_crc(bytes);
        image.image_id = id;
        backend.image = &image;
    }
};

} // namespace

TEST_F(LaunchChecks, DiscOfTheSetThatThisProgramDoesNotBootIsHeldToTheCallersSerial)
{
    g_disc_metadata_roster = {dir / "disc1.iso", dir / "disc2.iso"};
    g_route_disc_serials = {"SCUS-00001", "SCUS-00002"};
    // The numbers count from 1: disc2.iso is in the roster, but this program boots disc 1 alone.
    // The serial passed by the caller therefore applies, not the route serial of disc 2.
    g_program_discs = {1};
    const fs::path disc2 = disc_with_serial("disc2", "SCUS_000.02");
    // The expected serial is given in lower case, and both sentences show it in upper case.
    const DiscValidation v = validate_disc_image(disc2, "scus-00001");
    EXPECT_TRUE(v.readable && v.header_ok);
    EXPECT_FALSE(v.serial_ok);
    EXPECT_EQ(v.detail, "The disc header is readable, but it does not contain the expected game ID SCUS-00001 in "
                        "the early disc metadata.");
    EXPECT_EQ(v.message, "This disc is SCUS-00002. This build needs SCUS-00001.");

    // With disc 2 among the program's own discs, its route serial SCUS-00002 replaces the caller's
    // SCUS-00001, and the same image passes.
    g_program_discs = {1, 2};
    const DiscValidation own = validate_disc_image(disc2, "scus-00001");
    EXPECT_TRUE(own.serial_ok) << "a disc this program boots is held to its own route serial";
    EXPECT_EQ(own.message, "");
}

TEST_F(LaunchChecks, DiscOutsideTheRosterIsJudgedAgainstTheRouteSerials)
{
    // Neither path is the image checked below, so no single route serial belongs to it and a match
    // with one of the list is enough.
    g_disc_metadata_roster = {dir / "d1.cue", dir / "d2.cue"};
    // One serial is written like a boot file name. The message further down shows it as
    // SCUS-00001, so the spelling does not matter for the comparison.
    g_route_disc_serials = {"scus_000.01", "SCUS-00002"};
    const fs::path listed = disc_with_serial("listed", "SCUS_000.02");
    const fs::path other = disc_with_serial("other", "SLUS_123.45");

    const DiscValidation ok = validate_disc_image(listed, "");
    EXPECT_TRUE(ok.serial_ok);
    EXPECT_EQ(ok.message, "");
    const DiscValidation wrong = validate_disc_image(other, "");
    EXPECT_FALSE(wrong.serial_ok);
    // The detail text names the serial the caller expected. None was passed here, so it stays
    // empty while the message lists the route serials.
    EXPECT_EQ(wrong.detail, "");
    EXPECT_EQ(wrong.message, "This disc is SLUS-12345. This build needs SCUS-00001, SCUS-00002.");

    // Not judged when a route serial is empty or the roster is longer than the serial list.
    g_route_disc_serials = {"SCUS-00001", ""};
    EXPECT_TRUE(validate_disc_image(other, "").serial_ok);
    // Two roster entries against one serial: the roster is the longer list, so the disc is let
    // through.
    g_route_disc_serials = {"SCUS-00001"};
    EXPECT_TRUE(validate_disc_image(other, "").serial_ok);
    // Now there are no roster entries against one serial. The roster is no longer the longer list,
    // so the same disc is judged again and fails.
    g_disc_metadata_roster.clear();
    EXPECT_FALSE(validate_disc_image(other, "").serial_ok);

    // A disc without a boot serial that carries a listed one in its data passes; one that carries
    // none is told what is needed.
    write_bytes(dir / "plain.iso", build_iso(dir, boot_line("MAIN.EXE"), {{"ID.TXT", "SCUS_000.01"}}));
    EXPECT_TRUE(validate_disc_image(dir / "plain.iso", "").serial_ok);
    // MAIN.EXE carries no serial and there is no file that names one, so the message says that
    // none was found instead of naming a wrong one.
    write_bytes(dir / "none.iso", build_iso(dir, boot_line("MAIN.EXE")));
    EXPECT_EQ(validate_disc_image(dir / "none.iso", "").message,
              "No serial was found on this disc. This build needs SCUS-00001.");
}

// Roster and route serials are empty here, so the caller's serial alone decides. The spelling
// slus-12345 matches SLUS-12345, and an empty expectation accepts the disc.
TEST_F(LaunchChecks, VerdictSentences)
{
    const fs::path slus = disc_with_serial("slus", "SLUS_123.45");
    write_bytes(dir / "none.iso", build_iso(dir, boot_line("MAIN.EXE")));
    struct Case {
        const char *name;
        fs::path path;
        std::string expected;
        std::string message;
    };
    const Case cases[] = {
        {"serial found", slus, "slus-12345", ""},
        {"wrong serial", slus, "sces-00001", "This disc is SLUS-12345. This build needs SCES-00001."},
        {"no serial on the disc", dir / "none.iso", "SCES-00001",
         "No serial was found on this disc. This build needs SCES-00001."},
        {"nothing expected", slus, "", ""},
    };
    for (const auto &c : cases) {
        const DiscValidation v = validate_disc_image(c.path, c.expected);
        EXPECT_EQ(v.message, c.message) << c.name;
        // The two results go together: the message is empty exactly when the serial is accepted,
        // so a caller may test either one.
        EXPECT_EQ(v.serial_ok, c.message.empty()) << c.name;
    }
}

TEST_F(LaunchChecks, UnreadableDiscIsNotFound)
{
    const fs::path missing = dir / "missing.iso";
    // Googletest allows one capture of standard error at a time, so each CaptureStderr needs its
    // GetCapturedStderr before the next one starts.
    CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(missing, "SCUS-00001"));
    const std::string err = GetCapturedStderr();
    // The player's text keeps its line breaks; in the standard error line below each break or
    // blank line has become one space and the title goes in front.
    const std::string text = "Could not open the disc image or its CUE-referenced BIN file.\n\nSelected path:\n" +
                             missing.string();
    EXPECT_EQ(s_player_message_title, "Disc Image Not Found");
    EXPECT_EQ(s_player_message_text, text);
    EXPECT_EQ(s_player_message_seq, 1);
    // Standard error has it on one line.
    EXPECT_EQ(err, "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file. Selected "
                   "path: " + missing.string() + "\n");
    // The verdict's message covers serials only. For a disc that does not open it stays empty, and
    // the sentence shown to the player comes from the launch check.
    EXPECT_EQ(validate_disc_image(missing, "SCUS-00001").message, "");
}

TEST_F(LaunchChecks, WrongDiscIsRefusedWithItsSentence)
{
    const fs::path slus = disc_with_serial("slus", "SLUS_123.45");
    // An old sentence is put in place to show that the check replaces it and does not add to it.
    s_wrong_disc_sentence = "from an earlier check";
    CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(slus, "SCES-00001"));
    const std::string err = GetCapturedStderr();
    const std::string message = "This disc is SLUS-12345. This build needs SCES-00001.";
    EXPECT_EQ(s_wrong_disc_sentence, message);
    EXPECT_EQ(s_player_message_seq, 1);
    EXPECT_EQ(s_player_message_title, "Disc verification failed");
    EXPECT_EQ(s_player_message_text, message);
    EXPECT_EQ(err, "Disc verification failed: " + message + "\n");

    CaptureStderr();
    // A disc that passes prints nothing and raises no message, so the message count stays at the 1
    // left by the refusal above.
    EXPECT_TRUE(validate_disc_for_launch(slus, "SLUS-12345"));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(s_wrong_disc_sentence, "") << "emptied by every check";
    EXPECT_EQ(s_player_message_seq, 1);
}

TEST_F(LaunchChecks, ImageWithoutVolumeLaunchesAfterAWarning)
{
    // 40000 bytes reach past byte 32768, where sector 16 of a 2048-byte image would hold the
    // volume descriptor. The place can be read, but it has no CD001 mark.
    write_bytes(dir / "blank.img", std::vector<u8>(40000, 0));
    CaptureStderr();
    // A missing header is a warning and not a refusal, so the call returns true although the
    // serial SCUS-00001 was not found either.
    EXPECT_TRUE(validate_disc_for_launch(dir / "blank.img", "SCUS-00001"));
    // The text is not compared, but the capture has to be ended before another can begin.
    GetCapturedStderr();
    EXPECT_EQ(s_player_message_title, "Disc Image Warning");
    EXPECT_EQ(s_player_message_text, "No ISO9660 CD001 header was found at the standard PS1 disc locations.\n\nThis may "
                                     "be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    // The sentence is kept for discs with a wrong serial, so this warning leaves it empty.
    EXPECT_EQ(s_wrong_disc_sentence, "");
}

TEST_F(LaunchChecks, BuildContentListsRefuseBeforeAnyVerdict)
{
    const fs::path slus = disc_with_serial("slus", "SLUS_123.45");
    // The serial below is the right one, so the refusal can come only from the list of accepted
    // hashes, which does not hold this image.
    required_disc_sha256() = {std::string(64, '0')};
    CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(slus, "SLUS-12345"));
    const std::string err = GetCapturedStderr();
    // The hash printed is that of the whole file as it lies on disk, which is also the form the
    // list is compared in.
    EXPECT_EQ(err, "quillfern: Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                   "Disc SHA-256: " + sha256_hex(read_bytes(slus)) + "\n");
    // This refusal goes to standard error alone. The player message count does not move, unlike
    // the refusal for a wrong serial.
    EXPECT_EQ(s_player_message_seq, 0) << "no warning shown";
    required_disc_sha256() = {sha256_hex(read_bytes(slus))};
    EXPECT_TRUE(validate_disc_for_launch(slus, "SLUS-12345"));
}

TEST_F(LaunchChecks, MountPathForLaunch)
{
    const DiscSet set = make_disc_set(dir, "mount", build_iso(dir, boot_line("SCUS_123.45")));
    // A BIN is mounted through the cue sheet that belongs to it, since the sheet holds the track
    // layout. A CHD is one complete file and stays as it is.
    EXPECT_EQ(normalize_disc_path_for_launch(set.bin), set.cue);
    EXPECT_EQ(normalize_disc_path_for_launch(set.chd), set.chd);
    // The registry is empty after the reset, so this is the label given when no backend is
    // registered.
    EXPECT_EQ(psx_expected_bios_label(), "SCPH1001.BIN");
}

TEST_F(LaunchChecks, BiosBackendByImageSizeAndCrc)
{
    // first and second have the same size and differ only in CRC-32. small has 4096 bytes, so an
    // accepted image need not be 512 KB.
    Bios first(1, "FIRST.BIN"), second(2, "SECOND.BIN"), small(3, "SMALL.BIN", 4096);
    const PsxBiosBackend *table[] = {&first.backend, &second.backend, &small.backend};
    psx_bios_registry_reseed(table, 3);
    write_bytes(dir / "second.bin", second.bytes);
    write_bytes(dir / "small.bin", small.bytes);

    u32 crc = 0;
    u64 size = 0;
    EXPECT_EQ(bios_backend_for_file(dir / "second.bin", &crc, &size), &second.backend);
    EXPECT_EQ(crc, zlib_crc(second.bytes));
    EXPECT_EQ(size, kBiosBytes);
    // Both output pointers may be null when only the backend is wanted.
    EXPECT_EQ(bios_backend_for_file(dir / "small.bin", nullptr, nullptr), &small.backend);
    EXPECT_TRUE(validate_bios_for_launch(dir / "second.bin"));
    // A successful launch check also makes the matching backend the active one and fills
    // psx_bios_image from it.
    EXPECT_EQ(psx_bios_active(), &second.backend);
    EXPECT_EQ(psx_bios_image.crc32, second.image.crc32);

    // A larger file than one read chunk: the streamed CRC-32 is the whole file's.
    const std::vector<u8> big = pattern(3 * 1048576 + 5, 9);
    write_bytes(dir / "big.bin", big);
    // The image matches no backend, yet its size and CRC-32 are still reported. The refusal text
    // needs them to describe the file.
    EXPECT_EQ(bios_backend_for_file(dir / "big.bin", &crc, &size), nullptr);
    EXPECT_EQ(crc, zlib_crc(big));
    EXPECT_EQ(size, big.size());

    // Both outputs start with marker values, so the checks can tell a value that was written from
    // one that was left alone. An empty file opens, so its size is set to 0, but the CRC-32 keeps
    // its marker.
    crc = 0x1234;
    size = 99;
    write_bytes(dir / "empty.bin", {});
    EXPECT_EQ(bios_backend_for_file(dir / "empty.bin", &crc, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(crc, 0x1234u) << "nothing read, no CRC-32 reported";
    // The empty file has just set size to 0, so the marker has to be put back before the next
    // call.
    size = 99;
    EXPECT_EQ(bios_backend_for_file(dir / "missing.bin", &crc, &size), nullptr);
    EXPECT_EQ(size, 99u) << "outputs untouched when the file does not open";
    fs::create_directories(dir / "folder.bin");
    EXPECT_EQ(bios_backend_for_file(dir / "folder.bin", &crc, &size), nullptr);
}

TEST_F(LaunchChecks, BiosMismatchIsRefusedWithItsSizeAndCrc)
{
    Bios accepted(1, "SCPH1001.BIN");
    const PsxBiosBackend *table[] = {&accepted.backend};
    psx_bios_registry_reseed(table, 1);
    const std::vector<u8> unknown = pattern(kBiosBytes, 77);
    write_bytes(dir / "unknown.bin", unknown);
    // Eight hex digits and the closing zero byte.
    char crc_text[9];
    std::snprintf(crc_text, sizeof crc_text, "%08X", zlib_crc(unknown));

    CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(dir / "unknown.bin"));
    const std::string err = GetCapturedStderr();
    // The size is printed in bytes for the file and in KB for the accepted image: 524288 / 1024 =
    // 512.
    const std::string text = std::string("That BIOS (524288 bytes, CRC32 ") + crc_text +
                             ") is not an image this build was compiled from.\n\nThis build accepts: SCPH1001.BIN "
                             "(512 KB)\n\nThe compiled-in code would execute against mismatched data and crash.";
    const std::string path = (dir / "unknown.bin").string();
    EXPECT_EQ(s_player_message_title, "BIOS Mismatch");
    EXPECT_EQ(s_player_message_text, text + "\n\nStart the game with --bios and an image this build accepts: "
                                            "SCPH1001.BIN (512 KB).\n\nSelected path:\n" + path);
    // The same text as the player sees, put on one line behind its title, with each blank line or
    // line break turned into a space.
    EXPECT_EQ(err, std::string("BIOS Mismatch: That BIOS (524288 bytes, CRC32 ") + crc_text +
                       ") is not an image this build was compiled from. This build accepts: SCPH1001.BIN (512 KB). The "
                       "compiled-in code would execute against mismatched data and crash. Start the game with --bios "
                       "and an image this build accepts: SCPH1001.BIN (512 KB). Selected path: " + path + "\n");
    // A refused image must not leave a backend active, or the program could start against the
    // wrong data.
    EXPECT_EQ(psx_bios_active(), nullptr);

    // A missing file ends in the same refusal, with a size and CRC-32 of zero in place of read
    // values.
    EXPECT_FALSE(validate_bios_for_launch(dir / "missing.bin"));
    EXPECT_NE(s_player_message_text.find("That BIOS (0 bytes, CRC32 00000000) is not"), std::string::npos);
}

TEST_F(LaunchChecks, BiosMismatchTextIsCutAt512Bytes)
{
    // Two names of 300 characters make the list longer than 512 bytes whatever else the text
    // holds. The string is static, so the pointers taken from it stay valid as long as the images
    // exist.
    static const std::string long_id(300, 'N');
    Bios a(1, long_id.c_str()), b(2, long_id.c_str());
    const PsxBiosBackend *table[] = {&a.backend, &b.backend};
    psx_bios_registry_reseed(table, 2);
    write_bytes(dir / "other.bin", pattern(kBiosBytes, 5));
    CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(dir / "other.bin"));
    GetCapturedStderr();
    // The list is cut within the first 511 bytes; the path the player gave still follows in full.
    EXPECT_EQ(s_player_message_text.rfind("That BIOS (524288 bytes, CRC32 ", 0), 0u);
    // A 512-byte text buffer holds 511 characters and a closing zero. The cut text fills positions
    // 0 to 510, and the newline at 511 begins the part added behind it.
    EXPECT_EQ(s_player_message_text.find('\n', 511), 511u);
    EXPECT_TRUE(s_player_message_text.ends_with("\n\nSelected path:\n" + (dir / "other.bin").string()));
}

TEST_F(LaunchChecks, BiosDumpByModelToken)
{
    const fs::path roms = dir / "roms";
    fs::create_directories(roms / "bios");
    write_text(roms / "SCPH1001.BIN", "token SCPH1001");
    write_text(roms / "bios" / "psx-1001.bin", "in bios");
    // The request has 1001 set apart by a dash. SCPH1001.BIN lies in the folder itself but is
    // passed over, and psx-1001.bin is taken from the bios folder below.
    EXPECT_EQ(resolve_bios_rom(roms / "scph-1001"), roms / "bios" / "psx-1001.bin");
    // With a matching file in both places the one in the named folder wins. It ends in .rom, so
    // .bin is not the only ending accepted.
    write_text(roms / "psx-1001.rom", "beside");
    EXPECT_EQ(resolve_bios_rom(roms / "scph-1001"), roms / "psx-1001.rom") << "the folder itself first";
    // Without the dash the whole scph1001 is looked for, and it matches SCPH1001.BIN regardless of
    // case.
    EXPECT_EQ(resolve_bios_rom(roms / "scph1001"), roms / "SCPH1001.BIN");
    // When nothing matches, the request comes back unchanged, so a later message can still name
    // the path that was asked for.
    EXPECT_EQ(resolve_bios_rom(roms / "scph-5501"), roms / "scph-5501") << "no dump of that model";
    EXPECT_EQ(resolve_bios_rom(roms / "SCPH1001.BIN"), roms / "SCPH1001.BIN") << "an existing file";
    EXPECT_EQ(resolve_bios_rom(""), fs::path());
    write_text(roms / "x-1001.txt", "not an image");
    // y-7.bin fits the request by name and ending, but it is a folder, so the search must pass
    // over it.
    fs::create_directories(roms / "y-7.bin");
    EXPECT_EQ(resolve_bios_rom(roms / "z-7.bin"), roms / "z-7.bin") << "folders are no dumps";
}

TEST_F(LaunchChecks, BiosPathRules)
{
    // dir/tree/app/bin/quillfern is the program; folders above it hold the dumps.
    const fs::path tree = dir / "tree";
    const fs::path bin = tree / "app" / "bin";
    fs::create_directories(bin);
    // Only the path of the program matters for the lookup; no file of that name is created.
    const std::string argv0 = (bin / "quillfern").string();
    fs::create_directories(tree / "app" / "roms");
    write_text(tree / "app" / "roms" / "scph5501.bin", "rule 4");
    fs::create_directories(tree / "bios");
    write_text(tree / "bios" / "psx-SCPH7001.bin", "rule 5");
    fs::create_directories(tree / "quillfern-v4" / "firmware");
    write_text(tree / "quillfern-v4" / "firmware" / "custom.img", "rule 6");
    fs::create_directories(dir / "roms");
    write_text(dir / "roms" / "psx-1001.bin", "rule 2");
    write_text(dir / "exact.bin", "rule 1");
    // Worked out from the current folder, so the second case below finds the file wherever the
    // tests are started.
    const fs::path relative = fs::relative(dir / "exact.bin");

    struct Case {
        const char *rule;
        std::string text;
        fs::path result;
    };
    // Each case is meant to stop at its own rule. The path in case 3 is absolute and keeps its own
    // folder, although a scph5501.bin lies in tree/app/roms. Cases 4 to 6 find their files in
    // folders above the program: app for 4, tree for 5, and quillfern-v4 inside tree for 6. Case 7
    // matches nothing and returns the text as given.
    const Case cases[] = {
        {"1, absolute", (dir / "exact.bin").string(), dir / "exact.bin"},
        {"1, relative", relative.string(), fs::current_path() / relative},
        {"2", (dir / "roms" / "scph-1001").string(), dir / "roms" / "psx-1001.bin"},
        {"3", (dir / "roms" / "scph-5501").string(), dir / "roms" / "scph-5501"},
        {"4", "roms/scph5501.bin", tree / "app" / "roms" / "scph5501.bin"},
        {"5", "scph7001", tree / "bios" / "psx-SCPH7001.bin"},
        {"6", "firmware/custom.img", tree / "quillfern-v4" / "firmware" / "custom.img"},
        {"7", "nowhere/scph9999.bin", "nowhere/scph9999.bin"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolve_bios_path(c.text.c_str(), argv0.c_str()), c.result) << "rule " << c.rule;
    // Null and empty text both give an empty path, with no search for a default image.
    EXPECT_EQ(resolve_bios_path(nullptr, argv0.c_str()), fs::path());
    EXPECT_EQ(resolve_bios_path("", argv0.c_str()), fs::path());
}

// The session takes the launch check's identification of the disc it chose while every file the
// check read (the chosen path, the file it mounts, the data track's file) is the same file with the
// same size and modification time; any change to one of them makes the session identify anew.
TEST_F(LaunchChecks, TheChecksIdentificationIsTakenOnlyWhileItsFilesStand)
{
    const fs::path other = disc_with_serial("other", "SLES_543.21");
    const DiscSet set = make_disc_set(dir, "game", build_iso(dir, boot_line("SCUS_123.45")));
    // The same disc in its four forms. Choosing the BIN also involves its cue sheet, so more than
    // one file may stand behind a single path.
    for (const fs::path &path : {set.iso, set.cue, set.bin, set.chd}) {
        // The expected serial is wrong on purpose: the verdict fails, but the identification is
        // kept all the same, with expected_serial_found false.
        validate_disc_image(path, "sces-00001");
        DiscIdentity taken;
        ASSERT_TRUE(launch_checked_disc_identity(path, &taken)) << path;
        // A second identification made from scratch with the same serial is the yardstick for the
        // one that was kept.
        const DiscIdentity fresh = identify_disc(path, "sces-00001", 0, false, false, nullptr);
        EXPECT_EQ(taken.serial, "SCUS-12345") << path;
        EXPECT_EQ(taken.region, fresh.region) << path;
        EXPECT_EQ(taken.volume_id, fresh.volume_id) << path;
        EXPECT_EQ(taken.toc_fingerprint, fresh.toc_fingerprint) << path;
        EXPECT_TRUE(taken.opened && taken.iso_header_found && !taken.expected_serial_found) << path;
        // What is held belongs to the path just checked, so another disc's path gets nothing, even
        // though that image is readable.
        EXPECT_FALSE(launch_checked_disc_identity(other, &taken)) << path << ": not the disc checked last";
    }

    // Moves the time on by one second and leaves size and content alone.
    const auto later = [](const fs::path &file) { fs::last_write_time(file, fs::last_write_time(file) + 1s); };
    // Resizing also updates the modification time. The old time is read first and put back, so the
    // size is the only difference left.
    const auto grown = [](const fs::path &file) {
        const fs::file_time_type when = fs::last_write_time(file);
        fs::resize_file(file, fs::file_size(file) + 2048);
        fs::last_write_time(file, when);
    };
    // The copy gets the old time and is renamed over the original. Path, size, time and bytes are
    // then the same, and only the identity of the file on disk has changed.
    const auto replaced = [](const fs::path &file) {
        const fs::file_time_type when = fs::last_write_time(file);
        const fs::path copy = file.string() + ".copy";
        fs::copy_file(file, copy);
        fs::last_write_time(copy, when);
        fs::rename(copy, file);
    };
    // checked is the path given to the launch check, changed the file altered afterwards, and
    // stands tells whether the kept identification may still be used.
    struct Case {
        const char *name;
        const char *checked;
        const char *changed;
        std::function<void(const fs::path &)> change;
        bool stands;
    };
    // The sheet and the BIN depend on each other, so a change to either drops the result for both
    // choices. The last case changes d.iso, which is not read when d.cue is checked, so the result
    // stands.
    const Case cases[] = {
        {"image, later time", "d.iso", "d.iso", later, false},
        {"image, larger at the same time", "d.iso", "d.iso", grown, false},
        {"image, replaced by a copy of the same size and time", "d.iso", "d.iso", replaced, false},
        {"cue sheet, later time", "d.cue", "d.cue", later, false},
        {"cue's track file, later time", "d.cue", "d.bin", later, false},
        {"track file chosen, its cue sheet later", "d.bin", "d.cue", later, false},
        {"CHD, later time", "d.chd", "d.chd", later, false},
        {"another image of the folder, later time", "d.cue", "d.iso", later, true},
    };
    for (const auto &c : cases) {
        const fs::path folder = dir / "changes";
        // Each case alters its files, so the folder is built anew; otherwise a leftover change or
        // copy would be part of the next case.
        fs::remove_all(folder);
        fs::create_directories(folder);
        make_disc_set(folder, "d", set.cooked);
        validate_disc_image(folder / c.checked, "");
        // The change has to come after the check, because the check records the state that the
        // files are later compared with.
        c.change(folder / c.changed);
        DiscIdentity taken;
        EXPECT_EQ(launch_checked_disc_identity(folder / c.checked, &taken), c.stands) << c.name;
    }
}
