// TAS state saves at requested frame returns: the trigger list, the deferral while no resumable
// checkpoint is held, the state, card and manifest files, and the refusals that leave the run
// going. Every case runs in a forked child (the trigger list is read once).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "states/source_capture.h"
#include "tests/states/capture_fakes.h"

namespace {

using namespace capture_fakes;

// SHA-256 of kStateBytes, of a card image of 0x5A bytes, and the FNV-1a-64 of the RAM pattern
// below, worked out beside the test.
constexpr char kStateSha[] = "0a6a1266b499c03d3e786c6a27b18b45f3065fa0ecd6bbb9721db8e2b6730a77";
// This and the state hash above go into the expected manifest as text. It holds for 131072 bytes
// of 0x5A, the image the tests read back from the saved card file, so another size or fill byte
// needs a new constant.
constexpr char kCard1Sha[] = "4742cc452b30002f46343efd2714e07f0dd467da4a83d396a025468f5e8ba495";
// Holds for the pattern of fill_ram() over the full 2 MiB. The same upper-case text is expected
// both in the "saved return" line and in the manifest, so changing the pattern means working it
// out again.
constexpr char kRamDigest[] = "A64323DDBE822325";

// A file that is missing or empty gives an empty string rather than an error, so a comparison with
// expected text fails on the content.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entries of prefix's folder whose paths begin with prefix: a card save's temporaries.
int entries_beginning(const std::string &prefix)
{
    int count = 0;
    // The match is a plain text prefix tested at position 0. Callers pass a prefix ending in a
    // dot, "....card1.mcd.", so the finished "....card1.mcd" is left out and just names with a
    // further suffix count.
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(prefix).parent_path()))
        if (entry.path().string().rfind(prefix, 0) == 0) ++count;
    return count;
}

// Runs in the child before the first return, because the expected RAM digest is that of this
// pattern. The cast keeps the low byte, so the values repeat every 256 bytes: offset 37 holds 259
// & 0xFF = 3.
void fill_ram()
{
    for (u32 i = 0; i < 2 * 1024 * 1024; ++i)
        g_psx_ram[i] = (u8)(i * 7);
}

// Gives each test its own temporary root with a capture folder inside. The saves happen in a
// forked child, so the parent judges them by the exit status, the captured stderr and the files
// left on disk. The stderr file lies beside the capture folder, which lets a test empty that
// folder between cases.
class TasStateio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char root[] = "/tmp/tas-stateio-XXXXXX";
        ASSERT_NE(::mkdtemp(root), nullptr);
        root_ = root;
        dir_ = root_ + "/capture";
        ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Returns 1..last with the given settings; the body may change the fakes before each return.
    ChildRun returns(std::vector<std::string> env, u32 last,
                     const std::function<void(u32 frame)> &before = [](u32) {})
    {
        // The list is taken by value, so the added capture folder stays out of the caller's
        // settings. A test that wants no capture folder has to call run_child itself.
        env.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir_);
        return run_child(env, root_ + "/stderr", [last, before] {
            fill_ram();
            // These values come back in manifest(): 42 as input_consumed and 2 as disc_number.
            // With the first card alone marked present, card2_sha256 is "none" and no card 2 file
            // is expected.
            g_route_consumed = 42;
            g_card_present[0] = true;
            g_disc_number = 2;
            CPUState cpu{};
            for (u32 frame = 1; frame <= last; ++frame) {
                // The hook runs ahead of the save call, so a fake changed for frame 3 already acts
                // on the save at return 3.
                before(frame);
                tas_stateio_save(&cpu, frame, frame * 1000ull);
            }
            // The saves the fake state writer was asked for, for the parent to read.
            for (const std::string &save : g_state_saves)
                std::fprintf(stderr, "state save: %s\n", save.c_str());
        });
    }
    std::string path(u32 frame) const
    {
        char name[32];
        // The number is padded to six digits, so frame 3 gives "/tas-state-000003.pst". Even a
        // ten-digit frame needs 26 bytes with the terminator, which fits the buffer.
        std::snprintf(name, sizeof name, "/tas-state-%06u.pst", frame);
        return dir_ + name;
    }

    std::string root_, dir_;
};

// Builds the whole expected file, since the tests compare it byte for byte, key order and spacing
// included. The frame is the return that was saved and requested the one listed; they differ after
// a deferral. The path must arrive already escaped for JSON. The cycle follows from the child's
// frame * 1000.
std::string manifest(u32 frame, u32 requested, const std::string &state_path_json)
{
    return "{\n"
           "  \"schema\": \"psx-tas-stateio-v3\",\n"
           "  \"frame\": " + std::to_string(frame) + ",\n" +
           "  \"requested_frame\": " + std::to_string(requested) + ",\n" +
           "  \"input_consumed\": 42,\n"
           "  \"cycle\": " + std::to_string(frame * 1000) + ",\n" +
           "  \"ram_digest\": \"" + kRamDigest + "\",\n" +
           "  \"bios_checksum\": 305419896,\n"
           "  \"entry_pc\": 2147549184,\n"
           "  \"state_path\": \"" + state_path_json + "\",\n" +
           "  \"state_sha256\": \"" + kStateSha + "\",\n" +
           "  \"state_bytes\": 16,\n"
           "  \"config_digest\": \"" + std::string(64, 'c') + "\",\n" +
           "  \"exe_sha256\": \"" + std::string(64, 'e') + "\",\n" +
           "  \"route_sha256\": \"" + std::string(64, 'a') + "\",\n" +
           "  \"compatibility\": \"psx-tas-v16-memory-control\",\n"
           "  \"card1_sha256\": \"" + kCard1Sha + "\",\n" +
           "  \"card2_sha256\": \"none\",\n"
           "  \"input_observer_sha256\": \"none\",\n"
           "  \"disc_number\": 2\n"
           "}\n";
}

TEST_F(TasStateio, SavesAtTheListedReturnsWithTheirManifests)
{
    const ChildRun result = returns({"PSX_TAS_SAVE_STATE_AT=3,7"}, 8);
    ASSERT_EQ(result.status, 0) << result.err;
    // The whole stderr is compared, so an extra message fails the test too. The "state save" lines
    // come last because the child prints them after its loop.
    EXPECT_EQ(result.err, "[tas-stateio] saved return 3 cycle 3000 RAM " + std::string(kRamDigest) + " -> " +
                              path(3) + "\n[tas-stateio] saved return 7 cycle 7000 RAM " + kRamDigest + " -> " +
                              path(7) + "\nstate save: 305419896, 2147549184, " + path(3) +
                              "\nstate save: 305419896, 2147549184, " + path(7) + "\n");
    EXPECT_EQ(read_text(path(3) + ".json"), manifest(3, 3, path(3)));
    EXPECT_EQ(read_text(path(7) + ".json"), manifest(7, 7, path(7)));
    EXPECT_EQ(read_text(path(3) + ".card1.mcd"), std::string(131072, '\x5A'));
    EXPECT_EQ(entries_beginning(path(3) + ".card1.mcd."), 0);
    EXPECT_FALSE(std::filesystem::exists(path(3) + ".card2.mcd"));
    EXPECT_FALSE(std::filesystem::exists(path(3) + ".input-observer"));
}

TEST_F(TasStateio, AReturnWithoutACheckpointDefersTheSaveToTheNextReturnThatHasOne)
{
    const ChildRun result = returns({"PSX_TAS_SAVE_STATE_AT=3,7"}, 5, [](u32 frame) {
        // Returns 3 and 4 have no checkpoint, so the request for 3 is carried to 5, and the
        // manifest then has frame 5 with requested_frame 3. The run ends at 5, before the trigger
        // for 7 is due.
        g_checkpoint_pc = frame == 3 || frame == 4 ? 0 : 0x80010000;
    });
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string deferred = " has no represented instruction continuation; capture deferred to the next return\n";
    EXPECT_EQ(result.err, "[tas-stateio] return 3" + deferred + "[tas-stateio] return 4" + deferred +
                              "[tas-stateio] saved return 5 cycle 5000 RAM " + kRamDigest + " -> " + path(5) +
                              "\nstate save: 305419896, 2147549184, " + path(5) + "\n");
    EXPECT_EQ(read_text(path(5) + ".json"), manifest(5, 3, path(5)));
}

TEST_F(TasStateio, TheTriggerListStopsAtItsFirstMalformedEntry)
{
    // Each list is paired with the returns that must be saved. Entries ahead of the bad one still
    // count: "3,x,7" saves 3 and drops 7. Zero is malformed, so "0,2" saves nothing, and so is the
    // blank in "1, 2", which leaves 1.
    const std::vector<std::pair<std::string, std::vector<u32>>> cases = {
        {"3,x,7", {3}}, {"2,,4", {2}}, {"", {}}, {"0,2", {}}, {"4,", {4}}, {"5", {5}}, {"1, 2", {1}},
    };
    for (const auto &[list, saved] : cases) {
        // Manifests left by the previous list would be taken for saves of this one.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        const ChildRun result = returns({"PSX_TAS_SAVE_STATE_AT=" + list}, 8);
        EXPECT_EQ(result.status, 0) << list << ": " << result.err;
        for (u32 frame = 1; frame <= 8; ++frame)
            EXPECT_EQ(std::filesystem::exists(path(frame) + ".json"),
                      std::find(saved.begin(), saved.end(), frame) != saved.end())
                << list << " at " << frame;
    }
}

TEST_F(TasStateio, ANamedStatePathIsEscapedInTheManifest)
{
    // Holds a quote and a backslash, the two characters the manifest must escape. The files on
    // disk keep the raw name, and the manifest and card file are named after it.
    const std::string named = dir_ + "/a\"b\\c.pst";
    const ChildRun result = returns({"PSX_TAS_SAVE_STATE_AT=2", "PSX_TAS_SAVE_STATE_PATH=" + named}, 2);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_text(named + ".json"), manifest(2, 2, dir_ + "/a\\\"b\\\\c.pst"));
    EXPECT_TRUE(std::filesystem::exists(named + ".card1.mcd"));
}

TEST_F(TasStateio, RefusedSavesSayWhyAndTheRunGoesOn)
{
    struct Case {
        const char *name;
        std::function<void(u32)> before;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"state save fails", [](u32) { g_state_save_ok = false; }, "[tas-stateio] save failed at return 2\n"},
        {"program hash fails", [](u32) { g_exe_ok = false; },
         "[tas-stateio] save refused: cannot hash the runtime binary\n"},
        {"route hash fails", [](u32) { g_route_ok = false; }, "[tas-stateio] save refused: cannot hash the input route\n"},
        {"card export fails", [](u32) { g_card_export_ok = false; },
         "[tas-stateio] save refused: cannot capture card 1 at return 2\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        // Return 3 follows the refused save at 2. As the message must appear just once, this also
        // shows that a refusal is not tried again, unlike a deferral.
        const ChildRun result = returns({"PSX_TAS_SAVE_STATE_AT=2"}, 3, c.before);
        EXPECT_EQ(result.status, 0) << c.name;
        // Cuts off the list of fake state saves the child prints at its end. When there is none,
        // find gives npos and the whole text is compared.
        EXPECT_EQ(result.err.substr(0, result.err.find("state save:")), c.line) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path(2) + ".json")) << c.name;
    }

    // A card that cannot be written leaves no temporary file behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    // A folder with something in it at the card's final path keeps the card file from being put
    // there.
    std::filesystem::create_directories(path(2) + ".card1.mcd/in-the-way");
    ChildRun result = returns({"PSX_TAS_SAVE_STATE_AT=2"}, 2);
    EXPECT_EQ(result.err.substr(0, result.err.find("state save:")),
              "[tas-stateio] save refused: cannot write card 1 at return 2\n");
    EXPECT_EQ(entries_beginning(path(2) + ".card1.mcd."), 0);

    // A folder where an older writer put its temporary file does not stop the card's save.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    std::filesystem::create_directories(path(2) + ".card1.mcd.tmp");
    result = returns({"PSX_TAS_SAVE_STATE_AT=2"}, 2);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_text(path(2) + ".card1.mcd"), std::string(131072, '\x5A'));

    // A manifest that exists already is never overwritten.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // child starts.
    std::ofstream(path(2) + ".json") << "earlier\n";
    result = returns({"PSX_TAS_SAVE_STATE_AT=2"}, 2);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.substr(0, result.err.find("state save:")), "[tas-stateio] save manifest failed at return 2\n");
    EXPECT_EQ(read_text(path(2) + ".json"), "earlier\n");

    // Neither a state path nor a capture directory.
    result = run_child({"PSX_TAS_SAVE_STATE_AT=2"}, root_ + "/stderr", [] {
        CPUState cpu{};
        // One refusal is expected from three returns: 1 is not listed, and 3 does not repeat the
        // request.
        for (u32 frame = 1; frame <= 3; ++frame)
            tas_stateio_save(&cpu, frame, frame);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "[tas-stateio] save refused: no state path or capture dir at return 2\n");
}

} // namespace
