// The overlay loader's, background compile's and dispatch statistics' commands over real loopback
// connections, this thread standing for the emulation thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "debug/debug_server.h"
#include "debug/overlay_commands.h"
#include "exec/code_provider.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_shadow.h"
#include "host/present_shot.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;

// CRC-32 (IEEE, reflected), bit by bit: the reference for the dump's file names.
u32 reference_crc32(const u8 *bytes, size_t n)
{
    // The register starts as all ones and is inverted on return, so empty input gives 0.
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        // Negating the low bit gives a mask of all ones or zero, so the polynomial is mixed in
        // just when the bit shifted out was 1.
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Eight upper-case digits, zero-padded and without a prefix: the dump uses this form for file
// names, and callers add "0x" where a reply has it.
std::string hex8(u32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string read_file(const fs::path &path)
{
    // A file that cannot be opened yields an empty string, so a missing dump shows up as a failed
    // comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case gets its own temporary folder, with the captures folder inside it, and its own server
// on a free port. The loader, the dirty page bitmap and the active provider outlive a case, so
// they are reset both before and after it.
class OverlayCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/overlay_commands_XXXXXX";
        // A failure here ends SetUp and skips the test body, but TearDown still runs, with root_
        // empty.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        present_shot_set_captures_dir((root_ / "captures").c_str());
        overlay_loader_reset_all();
        dirty_ram_set_bitmap_words(nullptr, 0);
        port_ = debug_test::free_port();
        // Captured and dropped, so that whatever the server prints at start stays out of the test
        // output.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server stops first, so that no request is being answered while the state behind the
        // commands is put back.
        debug_server_shutdown();
        // The hooks are undone here and not in the cases that set them, because a failed ASSERT
        // leaves a case early. The providers are locals of their case, so none may stay active
        // after it.
        debug_overlay_set_ring_alloc_for_tests(nullptr);
        code_provider_set_active_for_tests(nullptr);
        overlay_loader_reset_all();
        dirty_ram_set_bitmap_words(nullptr, 0);
        present_shot_reset();
        // With an error code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }

    int port_ = 0;
    fs::path root_;
};

TEST_F(OverlayCommands, ControlCommandsAnswerTheirTemplates)
{
    // Replies are compared byte for byte, including the blank line that ends them. The rows run in
    // order against one loader, so a row sees the settings left by the rows before it.
    struct Case {
        const char *request;
        const char *reply;
    } const cases[] = {
        {R"({"cmd":"overlay_rescan","id":1})", "{\"id\":1,\"ok\":true}\n\n"},
        {R"({"cmd":"overlay_native_off","id":2})", "{\"id\":2,\"ok\":true,\"native_exec\":0}\n\n"},
        {R"({"cmd":"overlay_native_on","id":3})", "{\"id\":3,\"ok\":true,\"native_exec\":1}\n\n"},
        {R"({"cmd":"overlay_diff_on","id":4})", "{\"id\":4,\"ok\":true,\"diff_mode\":1}\n\n"},
        {R"({"cmd":"overlay_diff_off","id":5})", "{\"id\":5,\"ok\":true,\"diff_mode\":0}\n\n"},
        {R"({"cmd":"overlay_irq_suppress_on","id":6})", "{\"id\":6,\"ok\":true,\"irq_suppress\":1}\n\n"},
        {R"({"cmd":"dispatch_tail","id":7,"count":"9"})",
         "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}\n\n"},
        {R"({"cmd":"dispatch_check","id":8,"addr":"0x80010000"})",
         "{\"id\":8,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
    // Id 2 switched native execution off and id 3 switched it on again, so the loader itself must
    // now hold 1, not just the reply.
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
}

TEST_F(OverlayCommands, RateLimitBelowOneBecomesOne)
{
    // The first member is spliced into the request after the id, hence its leading comma; the row
    // without it leaves the argument out and also gets 1.
    struct Case {
        const char *n;
        int limit;
    } const cases[] = {{R"(,"n":0)", 1}, {R"(,"n":-4)", 1}, {"", 1}, {R"(,"n":7)", 7}};
    for (const Case &c : cases) {
        const std::string request = std::string(R"({"cmd":"overlay_irq_ratelimit","id":3)") + c.n + "}";
        EXPECT_EQ(ask(request), "{\"id\":3,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":" + std::to_string(c.limit) +
                                    "}\n\n");
        // The variables start at values that would fail the checks, so the getter must really
        // write them. Setting a rate limit also switches suppression on.
        int on = 0;
        u32 limit = 0;
        overlay_loader_get_irq_suppress(&on, &limit, nullptr);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(limit, static_cast<u32>(c.limit)) << request;
    }
    EXPECT_EQ(ask(R"({"cmd":"overlay_irq_suppress_off","id":4})"),
              "{\"id\":4,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n");
    // Starts at 1, so the check passes just when the getter writes 0.
    int on = 1;
    overlay_loader_get_irq_suppress(&on, nullptr, nullptr);
    EXPECT_EQ(on, 0);
}

TEST_F(OverlayCommands, SuppressOffReportsTheChecksSuppressedSinceTheSetting)
{
    // A limit of 2 lets every second interrupt check of overlay code through: 5 checks, 3 suppressed.
    ask(R"({"cmd":"overlay_irq_ratelimit","id":1,"n":2})");
    // The wrapper is called through the loader's callback table, the way overlay code would reach
    // it, so no overlay has to be loaded.
    CPUState cpu{};
    for (int i = 0; i < 5; ++i) overlay_loader_callbacks()->ci_wrapper(&cpu);
    EXPECT_EQ(ask(R"({"cmd":"overlay_irq_suppress_off","id":2})"),
              "{\"id\":2,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":3}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"overlay_irq_suppress_off","id":3})"),
              "{\"id\":3,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n")
        << "each setting restarts the count";
}

TEST_F(OverlayCommands, NativeBlockListClearsAddsAndRefusesThe65th)
{
    // Three entries are put in directly, to give the clear something to remove.
    for (u32 i = 0; i < 3; ++i) overlay_loader_native_block_add(0x100 + i * 4);
    // Within one request the clear comes before the add, so the count is 1, not 4 or 0. The
    // address comes back without its segment bits: 0x80100000 is listed as 0x00100000.
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_block","id":2,"clear":1,"addr":"0x80100000"})"),
              "{\"id\":2,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00100000\"]}\n\n");
    // One address is already listed, so i = 1 to 63 fill the list to 64, ending with 0x100000 + 63
    // * 4 = 0x001000FC. From i = 64, address 0x00100100, the adds are refused. These addresses are
    // sent without "0x" and are still read as hexadecimal.
    for (u32 i = 1; i < 70; ++i) {
        const std::string request = R"({"cmd":"overlay_native_block","id":1,"addr":")" + hex8(0x100000 + i * 4) + "\"}";
        ask(request);
    }
    // A request without an address adds nothing and just reports the list.
    const std::string reply = ask(R"({"cmd":"overlay_native_block","id":9})");
    EXPECT_NE(reply.find("\"count\":64,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"0x001000FC\"]}\n\n"), std::string::npos) << "the 64th address closes the list";
    EXPECT_EQ(reply.find("\"0x00100100\""), std::string::npos) << "a 65th address is refused";
}

// Pages 152-155 and 200 dirty; page 16 too, before the default start.
void mark_dump_pages()
{
    // One bit stands for a page of 4,096 bytes, 32 pages to a word: page 152 is bit 24 of word 4,
    // and page 200 is bit 8 of word 6.
    u32 words[PSX_PAGE_BITMAP_WORDS] = {};
    for (u32 page : {16u, 152u, 153u, 154u, 155u, 200u}) words[page / 32] |= 1u << (page % 32);
    dirty_ram_set_bitmap_words(words, PSX_PAGE_BITMAP_WORDS);
    // i * 7 alone repeats every 256 bytes and would make the pages identical. Adding the page
    // number sets neighbouring pages apart, so a dump taken from the wrong page changes the bytes
    // and the CRC.
    for (u32 i = 0; i < 0x100000; ++i) g_psx_ram[i] = static_cast<u8>(i * 7 + (i >> 12));
}

TEST_F(OverlayCommands, DumpWritesEachDirtyRunNamedByItsCrc)
{
    mark_dump_pages();
    // Adjacent dirty pages form one region: 152 to 155 give 4 * 4,096 = 16,384 bytes from 152 *
    // 0x1000 = 0x98000. Page 200 stands alone at 0xC8000, and page 16 must be absent.
    const u32 crc_a = reference_crc32(g_psx_ram + 0x98000, 16384);
    const u32 crc_b = reference_crc32(g_psx_ram + 0xC8000, 4096);
    const std::string expected = "{\"id\":5,\"ok\":true,\"regions\":[{\"addr\":\"0x00098000\",\"size\":16384,\"crc32\":\"0x" +
                                 hex8(crc_a) + "\",\"file\":\"" + hex8(crc_a) +
                                 ".bin\"},{\"addr\":\"0x000C8000\",\"size\":4096,\"crc32\":\"0x" + hex8(crc_b) +
                                 "\",\"file\":\"" + hex8(crc_b) + ".bin\"}]}\n\n";
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","id":5})"), expected);
    // Without a "dir" argument the files go to the "overlays" folder under the captures folder.
    const fs::path folder = root_ / "captures" / "overlays";
    // The length is passed explicitly because the RAM pattern contains zero bytes, which would end
    // a C string early.
    EXPECT_EQ(read_file(folder / (hex8(crc_a) + ".bin")), std::string(reinterpret_cast<char *>(g_psx_ram) + 0x98000, 16384));
    EXPECT_EQ(read_file(folder / (hex8(crc_b) + ".bin")), std::string(reinterpret_cast<char *>(g_psx_ram) + 0xC8000, 4096));
}

TEST_F(OverlayCommands, DumpStartPageFollowsLo)
{
    mark_dump_pages();
    // 0x10000 is page 16, so that page now comes first. Just the start of the reply is compared,
    // since the later regions follow it.
    const std::string from_16 = ask(R"({"cmd":"overlay_dump","id":1,"lo":"0x10000","dir":"a/b"})");
    EXPECT_EQ(from_16.rfind("{\"id\":1,\"ok\":true,\"regions\":[{\"addr\":\"0x00010000\",\"size\":4096,", 0), 0u) << from_16;
    EXPECT_TRUE(fs::is_directory(root_ / "captures" / "a" / "b")) << "the folder is made with its parents";
    // With the segment bits dropped this is page 256, past the last dirty page. Finding nothing is
    // still a success, with an empty list.
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","id":2,"lo":"0x80100000"})"), "{\"id\":2,\"ok\":true,\"regions\":[]}\n\n");
    // 0x9A000 is page 154, in the middle of the run 152 to 155, so the region is cut to its last
    // two pages, 8,192 bytes.
    const std::string after_run = ask(R"({"cmd":"overlay_dump","id":3,"lo":"0x9A000"})");
    EXPECT_EQ(after_run.rfind("{\"id\":3,\"ok\":true,\"regions\":[{\"addr\":\"0x0009A000\",\"size\":8192,", 0), 0u)
        << after_run;
}

TEST_F(OverlayCommands, DumpNeverLeavesTheCapturesFolderNorFollowsALink)
{
    mark_dump_pages();
    const u32 crc_b = reference_crc32(g_psx_ram + 0xC8000, 4096);
    const fs::path folder = root_ / "captures" / "overlays";
    fs::create_directories(folder);
    // The stream is a temporary, destroyed at once, so the text is in the file before the request
    // is made.
    const fs::path outside = root_ / "outside.bin";
    { std::ofstream(outside) << "kept"; }
    // The link takes the very name the second region will be written under. The first region's
    // name is free, yet the whole command must report failure.
    fs::create_symlink(outside, folder / (hex8(crc_b) + ".bin"));
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","id":1})"),
              "{\"id\":1,\"ok\":false,\"error\":\"cannot write file\",\"file\":\"" + hex8(crc_b) + ".bin\"}\n\n")
        << "a file not written is named, not listed";
    EXPECT_EQ(read_file(outside), "kept");
    // A folder that climbs out with ".." is refused before anything is created.
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","id":2,"dir":"../escape"})"), "{\"id\":2,\"ok\":false,\"error\":\"dir refused\"}\n\n");
    EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(OverlayCommands, FingerprintDumpThatCannotOpenReportsMinusOne)
{
    // A folder already has the requested name, so no file can be opened there. The command still
    // answers ok, and -1 entries is the sign of failure.
    fs::create_directories(root_ / "captures" / "taken");
    EXPECT_EQ(ask(R"({"cmd":"overlay_fp_dump","id":6,"path":"taken"})"),
              "{\"id\":6,\"ok\":true,\"file\":\"taken\",\"entries\":-1}\n\n");
    // The reply repeats the requested path even when it is refused.
    EXPECT_EQ(ask(R"({"cmd":"overlay_fp_dump","id":7,"path":"../out.json"})"),
              "{\"id\":7,\"ok\":true,\"file\":\"../out.json\",\"entries\":-1}\n\n");
    EXPECT_FALSE(fs::exists(root_ / "out.json"));
    const fs::path outside = root_ / "outside.json";
    { std::ofstream(outside) << "kept"; }
    fs::create_symlink(outside, root_ / "captures" / "link.json");
    EXPECT_EQ(ask(R"({"cmd":"overlay_fp_dump","id":9,"path":"link.json"})"),
              "{\"id\":9,\"ok\":true,\"file\":\"link.json\",\"entries\":-1}\n\n");
    EXPECT_EQ(read_file(outside), "kept") << "never written through a link";
    // Without a path the default name is used. An empty table is written as an empty JSON array
    // with 0 entries, which keeps it apart from the -1 of a failed open.
    EXPECT_EQ(ask(R"({"cmd":"overlay_fp_dump","id":8})"),
              "{\"id\":8,\"ok\":true,\"file\":\"overlay_fp.json\",\"entries\":0}\n\n");
    EXPECT_EQ(read_file(root_ / "captures" / "overlay_fp.json"), "[]\n");
}

// Takes the place of the ring reply's allocator, to bring about the out-of-memory answer.
void *no_memory(size_t) { return nullptr; }

TEST_F(OverlayCommands, LoaderJsonIsInsertedAsWritten)
{
    // The expected text is taken from the loader itself, so the case checks that its JSON goes
    // into the reply unquoted and unescaped, whatever it holds. The ring reply ends in one
    // newline, the candidates reply in two.
    char ring[256] = {};
    overlay_loader_dump_native_ring(ring, sizeof ring);
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_ring","id":3})"),
              std::string("{\"id\":3,\"ok\":true,\"ring\":") + ring + "}\n");
    char candidates[256] = {};
    overlay_loader_dump_candidates(candidates, sizeof candidates);
    EXPECT_EQ(ask(R"({"cmd":"overlay_candidates","id":4})"),
              std::string("{\"id\":4,\"ok\":true,\"candidates\":") + candidates + "}\n\n");
    // Installed after the first ring request, which had to succeed with the normal allocator.
    // TearDown takes it out again.
    debug_overlay_set_ring_alloc_for_tests(no_memory);
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_ring","id":5})"), "{\"id\":5,\"ok\":false,\"error\":\"oom\"}\n\n");
}

TEST_F(OverlayCommands, DispatchStatsKeepTheirMemberOrder)
{
    // The counters may have any value, so they are matched as digits, while names and order are
    // fixed. regex_match must cover the whole reply, down to its single newline.
    const std::regex form(R"(\{"id":2,"ok":true,"static_hits":\d+,"miss_total":\d+,"miss_unique":\d+,)"
                          R"("segment_miss_total":\d+,"segment_miss_unique":\d+\}\n)");
    const std::string reply = ask(R"({"cmd":"dispatch_stats","id":2})");
    EXPECT_TRUE(std::regex_match(reply, form)) << reply;
}

TEST_F(OverlayCommands, LoaderStatusEscapesItsTextsAndKeepsItsOrder)
{
    // The directory text is C:\cache\"q", whose backslashes and quotes each need a backslash
    // before them in JSON.
    overlay_loader_set_config("C:\\cache\\\"q\"", "SLUS_000.00", 0);
    const std::string reply = ask(R"({"cmd":"overlay_loader_status","id":1})");
    EXPECT_NE(reply.find(R"("cache_dir":"C:\\cache\\\"q\"")"), std::string::npos) << reply;
    const char *order[] = {"\"active\"", "\"registered\"", "\"last_crc\"", "\"cache_dir\"", "\"last_msg\"",
                           "\"regions\"", "\"last_write_size\"", "\"r0_valid\"", "\"segment_native\"",
                           "\"irq_need_defer\"", "\"irq_skip_nested\"", "\"ci_skip_unit\"", "\"call_unit_depth\"",
                           "\"image_warm_loaded\"", "\"image_warm_pending\""};
    // Each search starts where the previous key was found, so a key standing too early counts as
    // missing. The ASSERT stops the loop before a failed search could become the next start.
    size_t at = 0;
    for (const char *key : order) {
        const size_t found = reply.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in order in " << reply;
        at = found;
    }
    EXPECT_EQ(reply.find("\"checked\""), std::string::npos) << "no regions were checked";
    EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n");
}

// A provider holds plain function pointers, which cannot capture, so the counter lives outside the
// case.
int s_requests = 0;
// The 1 returned here is what the reply shows as "started".
int request_compile()
{
    ++s_requests;
    return 1;
}

TEST_F(OverlayCommands, AutocompileRunAsksTheActiveProvider)
{
    // The quote in the name checks that the reply escapes it. The third member is the function
    // that requests a compile.
    const CodeProvider with_request = {"test\"backend", nullptr, request_compile, nullptr, nullptr};
    code_provider_set_active_for_tests(&with_request);
    s_requests = 0;
    EXPECT_EQ(ask(R"({"cmd":"autocompile_run","id":1})"),
              "{\"id\":1,\"ok\":true,\"started\":1,\"backend\":\"test\\\"backend\"}\n\n");
    EXPECT_EQ(s_requests, 1);
    // A provider without a request function is a normal answer with started 0, not an error.
    const CodeProvider without = {"none", nullptr, nullptr, nullptr, nullptr};
    code_provider_set_active_for_tests(&without);
    EXPECT_EQ(ask(R"({"cmd":"autocompile_run","id":2})"),
              "{\"id\":2,\"ok\":true,\"started\":0,\"backend\":\"none\"}\n\n");
    // The values depend on the build and settings, so just the start, the nested compile object
    // and the two closing braces are checked.
    const std::string status = ask(R"({"cmd":"autocompile_status","id":3})");
    EXPECT_EQ(status.rfind("{\"id\":3,\"ok\":true,\"autocapture_enabled\":", 0), 0u) << status;
    EXPECT_NE(status.find(",\"compile\":{"), std::string::npos) << status;
    EXPECT_EQ(status.substr(status.size() - 4), "}}\n\n") << status;
}

} // namespace
