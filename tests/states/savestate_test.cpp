// Save-state slots, requests and the poll outside a running guest: file names, scopes, refusals,
// the resume-pc rule, deferral with an injected clock, saving into slot files, failed loads that
// put the machine back, the legacy move and the status text. Successful loads resume the guest and
// are shown with a running guest (savestate_guest_test.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "blob_machine.h"
#include "config/input_file.h"
#include "netplay_wrap.h"
#include "core/psx_scheduler.h"
#include "disc/disc_roster.h"
#include "gpu/gpu_render.h"
#include "platform/standin_calls.h"
#include "tests/support/netplay_profile.h"
#include "states/savestate.h"
#include "tests/config/config_test_util.h"

using namespace blobtest;
namespace fs = std::filesystem;

namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

double s_fake_now = 0;
double fake_clock(void) { return s_fake_now; }

// The texture session's residency blob as the test sets it; the session's own answer when empty.
std::string s_residency_blob;

} // namespace

extern "C" int __real_gpu_hd_textures_residency_save(u8 **out, size_t *out_len);
extern "C" int __wrap_gpu_hd_textures_residency_save(u8 **out, size_t *out_len)
{
    if (s_residency_blob.empty()) return __real_gpu_hd_textures_residency_save(out, out_len);
    *out = static_cast<u8 *>(std::malloc(s_residency_blob.size()));
    *out_len = *out ? s_residency_blob.size() : 0;
    if (*out) std::memcpy(*out, s_residency_blob.data(), s_residency_blob.size());
    return *out ? 1 : 0;
}

namespace {

class SaveStateTest : public ::testing::Test {
protected:
    CPUState cpu{};
    fs::path root;

    void SetUp() override
    {
        boot_machine();
        std::memset(&cpu, 0, sizeof cpu);
        memory_wire_cpu(&cpu);
        cpu.pc = 0x80012340u;
        savestate_reset_for_tests();
        psx_mod_netplay_reset_for_tests();
        standin_calls_reset();
        s_residency_blob.clear();
        root = fs::current_path() / ("ss_" + std::to_string(::getpid()));
        fs::remove_all(root);
        s_fake_now = 0;
    }
    void TearDown() override
    {
        savestate_reset_for_tests();
        fs::remove_all(root);
    }
    void configure(const char *token = "")
    {
        savestate_configure(root.c_str(), kBios, kEntry, token, 0);
    }
    std::vector<std::string> calls(const char *name)
    {
        std::vector<std::string> out;
        for (const StandinCall &c : standin_calls_named(name))
            out.push_back(c.args);
        return out;
    }
    std::string slot_path(int slot)
    {
        char path[1024];
        return savestate_slot_path(slot, path, sizeof path) ? path : "";
    }
    void write_file(const fs::path &p, const std::vector<u8> &bytes)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
};

// ---- Names ----

TEST_F(SaveStateTest, SlotFileNamesCarryEntryDiscModsAndSlot)
{
    savestate_configure((root.string() + "/\\/").c_str(), kBios, kEntry, "openbios", 0);
    EXPECT_EQ(root.string(), savestate_root_dir());
    EXPECT_EQ(root.string() + "/openbios", savestate_dir());
    EXPECT_TRUE(fs::is_directory(root / "openbios"));
    savestate_set_disc_scope(2);
    ASSERT_EQ(1, savestate_set_content_scope(kDigest.c_str()));
    EXPECT_EQ(root.string() + "/openbios/state_80010000_disc2_mods_" + kDigest + "_slot03.pst", slot_path(3));
    EXPECT_EQ(root.string() + "/openbios/state_80010000_disc2_mods_" + kDigest + "_quick.pst", slot_path(12));
    EXPECT_EQ("", slot_path(13));
    EXPECT_EQ("", slot_path(-1));
    savestate_set_disc_scope(-4);
    savestate_set_content_scope(nullptr);
    EXPECT_EQ(root.string() + "/openbios/state_80010000_slot00.pst", slot_path(0));
}

TEST_F(SaveStateTest, OverlongJoinedFolderFallsBackToTheRoot)
{
    // A root of 505 characters: "/scph1001" would take the folder past 511.
    fs::path deep = root;
    for (char c = 'd'; deep.string().size() < 505; ++c)
        deep /= std::string(std::min<size_t>(200, 505 - deep.string().size() - 1), c);
    ASSERT_EQ(505u, deep.string().size());
    savestate_configure(deep.c_str(), kBios, kEntry, "scph1001", 0);
    EXPECT_EQ(deep.string(), savestate_dir());
    savestate_reset_for_tests();
    EXPECT_EQ("", slot_path(0)); // not configured
    savestate_configure(nullptr, kBios, kEntry, "scph1001", 0);
    EXPECT_STREQ("", savestate_dir());
    EXPECT_EQ("state_80010000_slot01.pst", slot_path(1));
}

// ---- Scope and refusals ----

TEST_F(SaveStateTest, MalformedContentDigestsInvalidateTheScope)
{
    configure();
    const std::string cases[] = {kDigest.substr(1), "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
                                 kDigest + "0", "g" + kDigest.substr(1)};
    for (const std::string &d : cases) {
        standin_calls_reset();
        EXPECT_EQ(0, savestate_set_content_scope(d.c_str())) << d;
        EXPECT_EQ("", slot_path(0));
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, savestate_request_save(1));
        EXPECT_EQ("savestate: Save states require a verified content plan\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(std::vector<std::string>{"0, 1, Save states require a verified content plan"},
                  calls("psx_frontend_on_savestate_refused"));
    }
    EXPECT_EQ(1, savestate_set_content_scope(""));
}

TEST_F(SaveStateTest, DigestChangeCancelsAWaitingSave)
{
    configure();
    ASSERT_EQ(1, savestate_request_save(4));
    EXPECT_EQ(1, g_psx_savestate_pending);
    savestate_set_content_scope(kDigest.c_str());
    EXPECT_EQ(0, savestate_pending());
    EXPECT_EQ(0, g_psx_savestate_pending);
    EXPECT_EQ(1, savestate_take_save_failed());
    EXPECT_EQ(0, savestate_take_save_failed());
}

TEST_F(SaveStateTest, RequestRefusalsTellTheFrontend)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::function<int()> request;
        const char *printed;
        const char *refused; // the refused callback's arguments, or null for none
    };
    const u8 blob[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {"not configured", [] {}, [] { return savestate_request_save(2); }, "savestate: not configured\n",
         "0, 2, Save states are not available yet"},
        {"not configured load", [] {}, [] { return savestate_request_load(2); }, "savestate: not configured\n",
         "1, 2, Save states are not available yet"},
        {"title blocked", [this] { configure(); savestate_set_title_blocked(1); }, [] { return savestate_request_save(0); },
         "savestate: Save states are unavailable in this game mode\n", "0, 0, Save states are unavailable in this game mode"},
        {"netplay profile", [this] { configure(); testsupport::forbid_netplay_savestates(); },
         [] { return savestate_request_load(5); }, "savestate: Save states are unavailable in this netplay mode\n",
         "1, 5, Save states are unavailable in this netplay mode"},
        {"legacy scheduler", [this] { configure(); psx_hle_scheduler_set_default(0); },
         [] { return savestate_request_load(1); },
         "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n",
         "1, 1, Cannot load: this run uses the legacy thread scheduler"},
        {"slot 13", [this] { configure(); }, [] { return savestate_request_save(13); }, "", nullptr},
        {"empty blob", [this] { configure(); }, [&blob] { return savestate_request_load_blob_protocol(blob, 0); }, "", nullptr},
        {"blob over 64 MiB", [this] { configure(); },
         [&blob] { return savestate_request_load_blob_protocol(blob, 67108865); }, "", nullptr},
        {"blob not configured", [] {}, [&blob] { return savestate_request_load_blob_quiet(blob, 4); },
         "savestate: load_blob — not configured\n", nullptr},
        {"blob title blocked", [this] { configure(); savestate_set_title_blocked(1); },
         [&blob] { return savestate_request_load_blob_quiet(blob, 4); },
         "savestate: Save states are unavailable in this game mode\n", "1, -1, Save states are unavailable in this game mode"},
    };
    const int hle = psx_hle_scheduler_enabled();
    for (const Case &c : cases) {
        savestate_reset_for_tests();
        psx_mod_netplay_reset_for_tests();
        standin_calls_reset();
        c.arrange();
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, c.request()) << c.name;
        EXPECT_EQ(c.printed, testing::internal::GetCapturedStderr()) << c.name;
        const std::vector<std::string> refused = calls("psx_frontend_on_savestate_refused");
        EXPECT_EQ(c.refused ? std::vector<std::string>{c.refused} : std::vector<std::string>{}, refused) << c.name;
        EXPECT_EQ(0, savestate_pending()) << c.name;
        psx_hle_scheduler_set_default(hle);
    }
}

// ---- Resume pc ----

TEST_F(SaveStateTest, ResumePcRule)
{
    const struct {
        u32 pc;
        int ok;
    } cases[] = {{0, 0},           {0x80000000u, 0}, {0x80010002u, 0}, {0x80000080u, 0}, {0xBFC00180u, 0},
                 {0x80000048u, 0}, {0x80000084u, 1}, {0x80010000u, 1}, {0xBFC00000u, 1}, {0x00012340u, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(c.ok, savestate_resume_pc_ok(c.pc)) << std::hex << c.pc;
}

TEST_F(SaveStateTest, ResumePcCandidatesInOrder)
{
    cpu.pc = 0x80010100u;
    cpu.gpr[31] = 0x80010200u;
    EXPECT_EQ(0x80010300u, savestate_resolve_resume_pc(&cpu, 0x80010300u)); // the hint first
    EXPECT_EQ(0x80010100u, savestate_resolve_resume_pc(&cpu, 0x80000080u)); // then the CPU pc
    cpu.pc = 0x80000048u;
    EXPECT_EQ(0x80010200u, savestate_resolve_resume_pc(&cpu, 0x80010001u)); // then r31
    cpu.gpr[31] = 0;
    EXPECT_EQ(0u, savestate_resolve_resume_pc(&cpu, 0));
}

TEST_F(SaveStateTest, SaveWithoutSafePcDefersOnceThenFailsAfterTwoSeconds)
{
    configure();
    savestate_set_clock_for_tests(fake_clock);
    cpu.pc = 0;
    ASSERT_EQ(1, savestate_request_save(2));
    s_fake_now = 100;
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    s_fake_now = 2099;
    savestate_poll(&cpu, 0);
    const std::string waiting = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, waiting.find("savestate: deferring slot 2 — no safe resume PC (hint=0x00000000 cpu=0x00000000 "));
    EXPECT_EQ(waiting.find("savestate:"), waiting.rfind("savestate:")); // once
    EXPECT_EQ(1, savestate_pending());
    EXPECT_STREQ("", savestate_failure_reason());
    EXPECT_TRUE(calls("psx_frontend_on_savestate_notify").empty());
    s_fake_now = 2100;
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find("savestate: SAVE FAILED slot 2 — no safe resume PC (hint="));
    EXPECT_EQ(0, savestate_pending());
    EXPECT_EQ(1, savestate_take_save_failed());
    EXPECT_STREQ("the game reached no point to resume from; try again", savestate_failure_reason());
    EXPECT_EQ(std::vector<std::string>{"0, 2, 0"}, calls("psx_frontend_on_savestate_notify"));
    SaveStateStatus st;
    savestate_get_status(&st);
    EXPECT_EQ(1u, st.generation);
    EXPECT_EQ(0, st.last_ok);
}

TEST_F(SaveStateTest, AnchorWithoutSafePcEndsInMinusOneOnce)
{
    configure();
    savestate_set_clock_for_tests(fake_clock);
    cpu.pc = 0;
    ASSERT_EQ(1, savestate_request_anchor());
    EXPECT_EQ(0, savestate_request_anchor());
    EXPECT_EQ(0, savestate_request_load(1)); // no load while an anchor is pending
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    s_fake_now = 5000;
    savestate_poll(&cpu, 0);
    testing::internal::GetCapturedStderr();
    u8 *blob = nullptr;
    size_t len = 0;
    EXPECT_EQ(-1, savestate_take_anchor(&blob, &len));
    EXPECT_EQ(0, savestate_take_anchor(&blob, &len));
    EXPECT_TRUE(calls("psx_frontend_on_savestate_notify").empty());
}

TEST_F(SaveStateTest, PollWaitsForModCallbacksFrozenTimeAndTheModRegistry)
{
    configure();
    ASSERT_EQ(1, savestate_request_save(1));
    g_psx_guest_time_frozen = 1;
    savestate_poll(&cpu, cpu.pc);
    g_psx_guest_time_frozen = 0;
    char json[256];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ("\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":1,\"polls\":1,"
                 "\"wait\":\"host_continuation\"",
                 json);
    mod_section::activate();
    mod_section::provider().ready = 0;
    savestate_poll(&cpu, cpu.pc);
    savestate_status_json(json, sizeof json);
    EXPECT_NE(nullptr, std::strstr(json, "\"polls\":2,\"wait\":\"mod_snapshot\""));
    EXPECT_EQ(1, savestate_pending());
}

// ---- Saving ----

TEST_F(SaveStateTest, SaveWritesBlobThumbnailAndDropsAnOldResidencyFile)
{
    configure("openbios");
    const std::string pst = slot_path(3);
    const std::string base = pst.substr(0, pst.size() - 3);
    write_file(base + "hdres", {1, 2, 3});
    ASSERT_EQ(1, savestate_request_save(3));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    EXPECT_EQ("savestate: SAVED slot 3 @ pc=0x80012340 -> " + pst + "\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, savestate_pending());
    EXPECT_EQ(0x80012340u, savestate_last_save_pc());
    EXPECT_EQ(std::vector<std::string>{"0, 3, 1"}, calls("psx_frontend_on_savestate_notify"));
    EXPECT_TRUE(fs::exists(pst));
    EXPECT_FALSE(fs::exists(pst + ".tmp"));
    EXPECT_FALSE(fs::exists(base + "hdres"));
    EXPECT_EQ(49164u, fs::file_size(base + "thumb"));
    EXPECT_EQ(1, savestate_slot_exists(3));
    char reason[160];
    EXPECT_EQ(1, savestate_slot_compatible(3, reason, sizeof reason));
    u32 pc = 0;
    ASSERT_EQ(1, boot_state_peek_cpu_pc(pst.c_str(), &pc));
    EXPECT_EQ(0x80012340u, pc);

    // The display is off at power-on: every pixel is opaque black.
    std::vector<u32> thumb(128 * 96, 1);
    EXPECT_EQ(0, savestate_read_thumb(3, thumb.data(), 127, 96));
    ASSERT_EQ(1, savestate_read_thumb(3, thumb.data(), 128, 96));
    for (u32 px : thumb)
        ASSERT_EQ(0xFF000000u, px);
    std::vector<u8> bad(49164, 0);
    write_file(base + "thumb", bad);
    EXPECT_EQ(0, savestate_read_thumb(3, thumb.data(), 128, 96)); // magic
    bad.resize(49163);
    std::memcpy(bad.data(), "PSTH", 4);
    write_file(base + "thumb", bad);
    EXPECT_EQ(0, savestate_read_thumb(3, thumb.data(), 128, 96)); // size
}

// The texture residency goes beside the slot; a write that ends short leaves no ".hdres" behind.
// The short write is real: the largest file the process may write is cut below the blob's size.
TEST_F(SaveStateTest, TheResidencyBlobIsWrittenBesideTheSlotAndAShortWriteRemovesIt)
{
    configure();
    const std::string pst = slot_path(4);
    const std::string hdres = pst.substr(0, pst.size() - 3) + "hdres";
    s_residency_blob = "residency of the session";
    ASSERT_EQ(1, savestate_request_save(4));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    testing::internal::GetCapturedStderr();
    std::string written;
    ASSERT_TRUE(psx::read_input_file(hdres, 1024, written));
    EXPECT_EQ("residency of the session", written);

    const u64 largest = std::max<u64>(fs::file_size(pst), 49164);
    s_residency_blob.assign(4 * largest + 65536, 'r');
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = saved;
    cut.rlim_cur = 2 * largest + 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &cut));
    ASSERT_EQ(1, savestate_request_save(4));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    const std::string log = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_NE(std::string::npos, log.find("savestate: SAVED slot 4")) << log;
    EXPECT_FALSE(fs::exists(hdres));
    for (const auto &entry : fs::directory_iterator(fs::path(pst).parent_path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".hdres")) << "left behind: " << entry.path();
}

TEST_F(SaveStateTest, SaveUsesTheCpuPcWithoutAHintAndSaysSo)
{
    configure();
    ASSERT_EQ(1, savestate_request_save(12));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("savestate: slot 12 resume_pc was 0 — using fallback pc=0x80012340\n"
                           "savestate: SAVED slot 12 @ pc=0x80012340 -> "));
    EXPECT_NE(std::string::npos, err.find("_quick.pst\n"));
}

TEST_F(SaveStateTest, WriteSlotReplacesAtomicallyAndKeepsTheOldStateOnFailure)
{
    configure();
    const std::vector<u8> first = {'o', 'l', 'd'};
    ASSERT_EQ(1, savestate_write_slot(5, first.data(), first.size()));
    const std::string pst = slot_path(5);
    fs::create_directories(pst + "." + std::to_string(::getpid()) + ".tmp"); // the temporary cannot be opened
    const std::vector<u8> second(100, 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, savestate_write_slot(5, second.data(), second.size()));
    EXPECT_EQ("savestate: write_slot flush/close('" + pst + "') failed: temporary write failed: Is a directory\n",
              testing::internal::GetCapturedStderr());
    u8 *back = nullptr;
    size_t len = 0;
    ASSERT_EQ(1, savestate_read_slot(5, &back, &len));
    EXPECT_EQ(first, std::vector<u8>(back, back + len));
    std::free(back);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, savestate_write_slot(13, first.data(), first.size()));
    EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find("savestate: write_slot=13 failed (not configured / bad slot)"));
}

// A slot whose files are symbolic links (to a synced folder, say) is saved through them: the files
// they name get the state and the picture, their temporaries beside them, and the links stay.
TEST_F(SaveStateTest, SlotFilesThatAreLinksAreWrittenThroughToTheFilesTheyName)
{
    configure();
    const std::string pst = slot_path(6);
    const std::string thumb = pst.substr(0, pst.size() - 3) + "thumb";
    const fs::path synced = root / "synced";
    write_file(synced / "state.pst", {'o', 'l', 'd'});
    write_file(synced / "state.thumb", {'o', 'l', 'd'});
    fs::create_directories(fs::path(pst).parent_path());
    fs::create_symlink(synced / "state.pst", pst);
    fs::create_symlink(fs::relative(synced / "state.thumb", fs::path(thumb).parent_path()), thumb);
    ASSERT_EQ(1, savestate_request_save(6));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: SAVED slot 6"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(pst));
    EXPECT_TRUE(fs::is_symlink(thumb));
    u32 pc = 0;
    ASSERT_EQ(1, boot_state_peek_cpu_pc((synced / "state.pst").c_str(), &pc)) << "the named file holds the state";
    EXPECT_EQ(0x80012340u, pc);
    EXPECT_EQ(49164u, fs::file_size(synced / "state.thumb"));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(synced))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"state.pst", "state.thumb"})) << "no temporary is left";

    const std::vector<u8> replaced(64, 9);
    ASSERT_EQ(1, savestate_write_slot(6, replaced.data(), replaced.size()));
    EXPECT_TRUE(fs::is_symlink(pst));
    std::string written;
    ASSERT_TRUE(psx::read_input_file(synced / "state.pst", 1024, written));
    EXPECT_EQ(written, std::string(64, '\x09'));
}

// ---- Loads that fail put the machine back ----

TEST_F(SaveStateTest, StateOfAnotherGameIsRefusedAndTheMachineIsRolledBack)
{
    configure();
    ASSERT_EQ(1, savestate_request_save(1));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    testing::internal::GetCapturedStderr();
    savestate_configure(root.c_str(), kBios, 0x80020000u, "", 0);
    // The other game's file under this game's name.
    const std::string mine = slot_path(1);
    savestate_configure(root.c_str(), kBios, kEntry, "", 0);
    fs::copy_file(slot_path(1), mine);
    savestate_configure(root.c_str(), kBios, 0x80020000u, "", 0);
    u8 *ram = memory_get_ram_ptr();
    ram[1234] ^= 0xFF;
    const std::vector<u8> before = raw_blob(cpu);
    standin_calls_reset();
    ASSERT_EQ(1, savestate_request_load(1));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("boot_state: reject — entry=80010000(want 80020000)")) << err;
    // The slot's file and the reason, then a line that says the machine was put back, not loaded.
    EXPECT_NE(std::string::npos, err.find("savestate: LOAD FAILED slot 1 (" + mine + "): saved by another game\n"
                                          "savestate: rolled back to the machine as it was before the refused load ("))
        << err;
    EXPECT_EQ(std::string::npos, err.find("load_timing")) << err;
    EXPECT_STREQ("saved by another game", savestate_failure_reason());
    EXPECT_EQ(before, raw_blob(cpu));
    EXPECT_EQ(1, savestate_take_load_failed());
    EXPECT_EQ(std::vector<std::string>{"1, 1, 0"}, calls("psx_frontend_on_savestate_notify"));
    EXPECT_EQ(0, savestate_pending());
}

TEST_F(SaveStateTest, ARefusedLoadNamesItsFileAndWhy)
{
    configure();
    ASSERT_EQ(1, savestate_request_save(1));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    testing::internal::GetCapturedStderr();
    const std::string path = slot_path(1);
    const std::vector<u8> saved = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_GT(saved.size(), 200u);
    const struct {
        const char *name;
        std::vector<u8> bytes;
        const char *reason;
    } cases[] = {
        {"cut inside its RAM", std::vector<u8>(saved.begin(), saved.begin() + 200),
         "the file is damaged (section 2 is stored past its end)"},
        {"cut inside its CPU section", std::vector<u8>(saved.begin(), saved.begin() + 60),
         "the file is damaged (its CPU section does not read)"},
        {"shorter than a header", std::vector<u8>(saved.begin(), saved.begin() + 20), "the file is damaged (20 bytes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.bytes);
        ASSERT_EQ(1, savestate_request_load(1));
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, cpu.pc);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("savestate: LOAD FAILED slot 1 (" + path + "): " + c.reason + "\n")) << err;
        EXPECT_STREQ(c.reason, savestate_failure_reason());
        EXPECT_EQ(1, savestate_take_load_failed());
    }
}

TEST_F(SaveStateTest, ASaveThatCannotBeWrittenNamesItsFile)
{
    configure();
    fs::create_directories(fs::path(slot_path(2)) / "in the way");
    ASSERT_EQ(1, savestate_request_save(2));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, savestate_take_save_failed());
    EXPECT_EQ("cannot write " + fs::path(slot_path(2)).filename().string() + ": Is a directory",
              savestate_failure_reason());
    EXPECT_EQ(std::vector<std::string>{"0, 2, 0"}, calls("psx_frontend_on_savestate_notify"));
}

// A save the file system refuses (a file-size limit, a folder the player may not write in) names
// the file system's reason on standard error and on screen, and the slot keeps its old state.
TEST_F(SaveStateTest, ASaveTheFileSystemRefusesSaysWhyAndKeepsTheOldState)
{
    struct Case {
        const char *what;
        bool as_nobody;    // run the save as a user that may not write in a read-only folder
        bool read_only;    // the slot's folder
        rlim_t size_limit; // 0: none
        const char *why;
    };
    const Case cases[] = {
        {"a file-size limit", false, false, 4096, "temporary write failed: File too large"},
        {"a read-only folder", true, true, 0, "temporary write failed: Permission denied"},
    };
    const config_test::NobodyFolder folder;
    const std::vector<u8> old_state = {'o', 'l', 'd', ' ', 's', 't', 'a', 't', 'e'};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root = folder.path() / (c.read_only ? "read_only" : "limited");
        configure();
        const std::string pst = slot_path(4);
        write_file(pst, old_state);
        const fs::path slot_folder = fs::path(pst).parent_path();
        if (c.read_only)
            fs::permissions(slot_folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        const fs::path said = folder.path() / "said.txt", shown = folder.path() / "shown.txt";
        const int answer = config_test::run_in_child(
            [&] {
                const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (err < 0 || ::dup2(err, 2) < 0)
                    return false;
                if (c.size_limit) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    rlimit limit{};
                    ::getrlimit(RLIMIT_FSIZE, &limit);
                    limit.rlim_cur = c.size_limit;
                    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                        return false;
                }
                if (savestate_request_save(4) != 1)
                    return false;
                savestate_poll(&cpu, cpu.pc);
                std::ofstream(shown) << savestate_failure_reason();
                return savestate_take_save_failed() == 1;
            },
            c.as_nobody);
        EXPECT_EQ(answer, 1) << "the save failed in the child";
        EXPECT_EQ(config_test::read_file(said),
                  "savestate: SAVE FAILED slot 4 @ pc=0x80012340 -> " + pst + ": " + c.why + "\n");
        EXPECT_EQ(config_test::read_file(shown), "cannot write " + fs::path(pst).filename().string() + ": " + c.why);
        std::string kept;
        ASSERT_TRUE(psx::read_input_file(pst, 1024, kept));
        EXPECT_EQ(kept, std::string(old_state.begin(), old_state.end())) << "the old state is kept byte for byte";
        for (const auto &entry : fs::directory_iterator(slot_folder))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "left: " << entry.path();
        fs::permissions(slot_folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove(said);
        fs::remove(shown);
    }
}

TEST_F(SaveStateTest, SlotOfAnotherDiscNeedsThatDiscMounted)
{
    configure();
    const int roster[] = {1, 2, 0, 3};
    savestate_set_disc_roster(roster, 4);
    savestate_set_disc_scope(2);
    ASSERT_EQ(1, savestate_request_save(4));
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, cpu.pc);
    testing::internal::GetCapturedStderr();
    savestate_set_disc_scope(1);
    EXPECT_EQ(2, savestate_slot_disc(4));
    const std::vector<u8> before = raw_blob(cpu);
    // The real disc mount refuses: disc 2 is outside an empty set, then its image is missing.
    const struct {
        std::vector<std::filesystem::path> roster;
        const char *shown;
    } cases[] = {{{}, "1, 4, Slot 5 needs disc 2: it is not a disc of this game"},
                 {{"missing1.iso", "missing2.iso"}, "1, 4, Slot 5 needs disc 2: its image was not found"}};
    for (const auto &c : cases) {
        standin_calls_reset();
        g_disc_metadata_roster = c.roster;
        ASSERT_EQ(1, savestate_request_load(4));
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, cpu.pc);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::vector<std::string>{c.shown}, calls("psx_frontend_on_savestate_refused"));
        EXPECT_TRUE(calls("psx_frontend_on_savestate_notify").empty());
        EXPECT_TRUE(calls("psx_savestate_menu_note_slots_changed").empty());
        EXPECT_EQ(before, raw_blob(cpu));
        EXPECT_EQ(1, savestate_take_load_failed());
        EXPECT_EQ(1, savestate_disc_scope());
    }
    g_disc_metadata_roster.clear();
}

TEST_F(SaveStateTest, SlotDiscPrefersTheCurrentDiscThenTheNewestOther)
{
    configure();
    const int roster[] = {1, 2, 3};
    savestate_set_disc_roster(roster, 3);
    EXPECT_EQ(0, savestate_slot_disc(0)); // no per-disc naming yet
    const std::vector<u8> blob = {1};
    auto file_for = [&](int disc) {
        savestate_set_disc_scope(disc);
        savestate_write_slot(0, blob.data(), blob.size());
        return slot_path(0);
    };
    const std::string d2 = file_for(2), d3 = file_for(3);
    struct utimbuf older = {1000, 1000}, newer = {2000, 2000};
    utime(d2.c_str(), &newer);
    utime(d3.c_str(), &older);
    savestate_set_disc_scope(1);
    EXPECT_EQ(2, savestate_slot_disc(0));
    utime(d3.c_str(), &newer);
    EXPECT_EQ(2, savestate_slot_disc(0)); // a tie keeps the earlier roster entry
    const std::string d1 = file_for(1);
    EXPECT_EQ(1, savestate_slot_disc(0));
    EXPECT_EQ(0, savestate_slot_disc(7));
}

// ---- Legacy files, status ----

TEST_F(SaveStateTest, LegacyFilesMoveToTheirBiosFolderOnce)
{
    const u32 wordsum = 0x0BE1105u;
    std::vector<u8> open_header(36, 0);
    std::memcpy(open_header.data(), "BXSP", 4);
    psx_le32_put(open_header.data() + 4, 18);
    psx_le32_put(open_header.data() + 8, wordsum);
    write_file(root / "state_80010000_slot01.pst", open_header);
    write_file(root / "state_80010000_slot02.pst", {'x'});
    write_file(root / "state_80010000_slot03.pst", open_header);
    write_file(root / "openbios" / "state_80010000_slot03.pst", {'k'});
    write_file(root / "state_80010000_slot04.pst.bak", {'z'});
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), kBios, kEntry, "openbios", wordsum);
    EXPECT_EQ("quillfern: savestate BIOS isolate — migrated 2 legacy .pst (skipped 1) under " + root.string() + "\n",
              testing::internal::GetCapturedStdout());
    EXPECT_TRUE(fs::exists(root / "openbios" / "state_80010000_slot01.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot03.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot04.pst.bak"));
    std::ifstream marker(root / ".pst_bios_isolated");
    const std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
    EXPECT_EQ("quillfern-pst-bios-isolated-v1\nmoved=2\nskipped=1\n", text);
    write_file(root / "state_80010000_slot05.pst", {'y'});
    savestate_configure(root.c_str(), kBios, kEntry, "openbios", wordsum);
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot05.pst")); // the marker stops a second move
}

TEST_F(SaveStateTest, PendingFlagStaysWhileTheOtherRequestWaits)
{
    configure();
    ASSERT_EQ(1, savestate_request_save(0));
    ASSERT_EQ(1, savestate_request_load(9)); // the load finds no file, after the save
    testing::internal::CaptureStderr();
    g_psx_guest_time_frozen = 1;
    savestate_poll(&cpu, cpu.pc);
    g_psx_guest_time_frozen = 0;
    EXPECT_EQ(1, g_psx_savestate_pending);
    savestate_poll(&cpu, cpu.pc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, g_psx_savestate_pending);
    SaveStateStatus st;
    savestate_get_status(&st);
    EXPECT_EQ(2u, st.generation);
    EXPECT_EQ(1, st.last_op);
    EXPECT_EQ(9, st.last_slot);
    EXPECT_EQ(0, st.last_ok);
    char json[256];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ("\"generation\":2,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":9,\"polls\":2,"
                 "\"wait\":\"\"",
                 json);
}

} // namespace

namespace {

// Thumbnail pixel (x, y) shows display pixel (x * W / 128, y * H / 96): columns that are a
// multiple of 5 are red and rows that are a multiple of 7 blue, so every thumbnail pixel says
// which display pixel it took.
TEST_F(SaveStateTest, ThumbnailSamplesTheDisplayOpaquely)
{
    std::vector<u16> vram(1024 * 512);
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 0; x < 1024; ++x)
            vram[y * 1024 + x] = static_cast<u16>((x % 5 == 0 ? 0x001F : 0) | (y % 7 == 0 ? 0x7C00 : 0));
    gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
    gpu_write_gp1(0x08000001u); // 320 pixels, 240 lines, 15-bit
    gpu_write_gp1(0x05000000u); // picture at VRAM (0, 0)
    gpu_write_gp1(0x03000000u); // display on
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(0, info.disabled);
    const u32 w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    std::vector<u32> thumb(128 * 96);
    savestate_render_thumb(thumb.data());
    for (u32 y = 0; y < 96; ++y)
        for (u32 x = 0; x < 128; ++x) {
            const u32 px = thumb[y * 128 + x];
            ASSERT_EQ(0xFF000000u, px & 0xFF000000u);
            ASSERT_EQ((x * w / 128) % 5 == 0, ((px >> 16) & 0xFF) != 0) << x << "," << y;
            ASSERT_EQ((y * h / 96) % 7 == 0, (px & 0xFF) != 0) << x << "," << y;
            ASSERT_EQ(0u, (px >> 8) & 0xFF);
        }
}

// ---- Netplay ----

class SaveStateNetplayTest : public SaveStateTest {
protected:
    void TearDown() override
    {
        netplay_wrap::reset();
        SaveStateTest::TearDown();
    }
};

TEST_F(SaveStateNetplayTest, PlayerRequestsAreRefusedWithTheLineOfTheSeatAndNothingRecorded)
{
    const u8 blob[4] = {1, 2, 3, 4};
    const std::pair<const char *, std::function<int()>> requests[] = {
        {"save", [] { return savestate_request_save(1); }},
        {"load", [] { return savestate_request_load(1); }},
        {"quiet blob load", [&blob] { return savestate_request_load_blob_quiet(blob, 4); }},
        {"anchor", [] { return savestate_request_anchor(); }},
    };
    const std::pair<int, const char *> seats[] = {
        {1, "savestate: during netplay use host Shift+F / F (synced path)\n"},
        {0, "savestate: netplay guest cannot save/load (host-only)\n"},
    };
    for (const auto &[host, line] : seats) {
        for (const auto &[name, request] : requests) {
            SCOPED_TRACE(std::string(name) + (host ? " on the host" : " on a guest"));
            savestate_reset_for_tests();
            standin_calls_reset();
            configure();
            netplay_wrap::active = 1;
            netplay_wrap::host = host;
            testing::internal::CaptureStderr();
            EXPECT_EQ(0, request());
            EXPECT_EQ(line, testing::internal::GetCapturedStderr());
            EXPECT_EQ(0, savestate_pending());
            EXPECT_TRUE(calls("psx_frontend_on_savestate_refused").empty());
        }
    }
}

TEST_F(SaveStateNetplayTest, TheDebugServersSaveIsNotAskedAboutNetplay)
{
    configure();
    netplay_wrap::active = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, savestate_request_save_protocol(3));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(1, savestate_pending());
}

} // namespace
