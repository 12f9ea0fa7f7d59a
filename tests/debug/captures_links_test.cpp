// A folder link planted inside the captures folder leads no file-writing command outside it: each
// refuses with its own answer, and nothing appears where the link points.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "host/present_shot.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree: captures, the folder the commands may write to, and
// outside, reached from it only through the link captures/away. A debug server runs on a free port
// for the length of the test.
class CapturesLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/captures_links_XXXXXX";
        // mkdtemp replaces the six X in place, so the pattern has to be a writable array and root_
        // is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "captures");
        fs::create_directories(root_ / "outside");
        fs::create_directory_symlink(root_ / "outside", root_ / "captures" / "away");
        present_shot_set_captures_dir((root_ / "captures").c_str());
        port_ = debug_test::free_port();
        // Holds back what the server prints while starting; the capture has to be ended before
        // another one can begin.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server stops before its folder is deleted. remove_all deletes the link itself
        // without following it.
        debug_server_shutdown();
        present_shot_reset();
        fs::remove_all(root_);
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    fs::path root_;
    int port_ = 0;
};

TEST_F(CapturesLinks, EveryFileWritingCommandRefusesAndNothingAppearsOutside)
{
    struct Case {
        const char *request;
        const char *reply;
    };
    // Replies are compared byte for byte, line ends included: the first five end in two newlines,
    // the last two in one. overlay_fp_dump reports its refusal as ok with entries -1.
    const Case cases[] = {
        {R"({"cmd":"dirty_block_dump_file","id":1,"path":"away/block.json"})",
         "{\"id\":1,\"ok\":false,\"error\":\"open failed\"}\n\n"},
        {R"({"cmd":"dirty_insn_dump_file","id":2,"path":"away/insn.json"})",
         "{\"id\":2,\"ok\":false,\"error\":\"open failed\"}\n\n"},
        {R"({"cmd":"overlay_fp_dump","id":3,"path":"away/fp.json"})",
         "{\"id\":3,\"ok\":true,\"file\":\"away/fp.json\",\"entries\":-1}\n\n"},
        {R"({"cmd":"overlay_dump","id":4,"dir":"away"})", "{\"id\":4,\"ok\":false,\"error\":\"dir refused\"}\n\n"},
        {R"({"cmd":"overlay_dump","id":5,"dir":"away/deeper"})", "{\"id\":5,\"ok\":false,\"error\":\"dir refused\"}\n\n"},
        {R"({"cmd":"render_pass_dump","id":6,"path":"away/passes","count":1})",
         "{\"id\":6,\"ok\":false,\"error\":\"path outside the captures folder\"}\n"},
        {R"({"cmd":"stereo_dump","id":7,"path":"away/stereo","count":1})",
         "{\"id\":7,\"ok\":false,\"error\":\"path outside the captures folder\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
    EXPECT_TRUE(fs::is_empty(root_ / "outside")) << "a command wrote through the link";
    // A command that replaced the link with a real folder would also leave outside empty, so the
    // link itself is checked too.
    EXPECT_TRUE(fs::is_symlink(root_ / "captures" / "away"));
}

TEST_F(CapturesLinks, PicturesAreNotWrittenThroughAFolderLink)
{
    const u32 pixels[2] = {0xFF102030u, 0xFFA0B0C0u};
    const std::string through = (root_ / "captures" / "away" / "pic.png").string();
    EXPECT_EQ(present_shot_write_argb(through.c_str(), pixels, 2, 1, 8), 0);
    // The folder sub does not exist, so creating missing parents through the link would show up as
    // outside/sub.
    const std::string nested = (root_ / "captures" / "away" / "sub" / "pic.png").string();
    EXPECT_EQ(present_shot_write_argb(nested.c_str(), pixels, 2, 1, 8), 0);
    EXPECT_EQ(present_shot_open_capture_file("away/file.txt"), nullptr);
    char folder[PSX_PRESENT_SHOT_PATH_MAX];
    EXPECT_EQ(present_shot_make_capture_folder("away/made", folder, sizeof folder), 0);
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
    // The same requests below a real folder succeed.
    const std::string inside = (root_ / "captures" / "real" / "pic.png").string();
    // SetUp made no folder named real, so this success also shows that missing parents are
    // created.
    EXPECT_EQ(present_shot_write_argb(inside.c_str(), pixels, 2, 1, 8), 1);
    ASSERT_EQ(present_shot_make_capture_folder("real/made", folder, sizeof folder), 1);
    EXPECT_EQ(fs::path(folder), root_ / "captures" / "real" / "made");
    EXPECT_TRUE(fs::is_directory(root_ / "captures" / "real" / "made"));
}

} // namespace
