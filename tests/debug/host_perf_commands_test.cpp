// Host input injection, the debug host pause, the debug toggles, the menu host and the performance
// and status queries over real loopback connections, this thread standing for the emulation thread.
// Injected events are read back from SDL's own queue (events subsystem only, no window); the
// translation writer, the lockstep windows and the kernel-bless counters are wrapped at link time
// so that a case can set their answers and see what reached them.
#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame_count.h"
#include "core/idle_skip.h"
#include "debug/debug_perf_commands.h"
#include "debug/debug_server.h"
#include "tests/debug/debug_client.h"
#include "ui/host_overlay.h"

using nlohmann::json;

namespace {

// Drives the host-side debug commands through a real server and checks both the reply and the
// effect it leaves behind: SDL events, pause depth, the idle-skip switch, or calls that reached a
// wrapped function. One global record holds what the wrapped translation writer shall answer and
// what the wrapped functions were given. SetUp resets that record, the SDL queue and the frame
// count before the server starts, and TearDown undoes process-wide state so that cases don't
// affect each other. Replies are compared as raw text where the exact bytes matter, and as parsed
// JSON elsewhere.
struct Wrapped {
    std::string xlate_sub;
    int xlate_length = 2;   // what the translation writer answers
    char xlate_fill = '0';  // the byte it writes (a length over the buffer fills it whole)
    std::vector<std::string> windows;
};
Wrapped g_wrapped;

} // namespace

extern "C" {
// Stands in for the translation writer: it records the subcommand, then answers as the case has
// set it up. A negative length fails, a length that fits is written with a terminator, and a
// longer one reports the full length although only the buffer was filled. With the defaults it
// writes "00" and returns 2.
int __wrap_text_xlate_debug_json(const char *sub, char *out, int size)
{
    g_wrapped.xlate_sub = sub ? sub : "(null)";
    // On failure the buffer is left untouched, so the caller can't count on finding a string in
    // it.
    if (g_wrapped.xlate_length < 0) return g_wrapped.xlate_length;
    // A length equal to the size is already too long, as the terminator needs one byte. The whole
    // buffer is filled and no terminator is written, so the caller has to cut the text itself.
    if (g_wrapped.xlate_length >= size) {
        std::memset(out, g_wrapped.xlate_fill, static_cast<size_t>(size));
        return g_wrapped.xlate_length;
    }
    std::memset(out, g_wrapped.xlate_fill, static_cast<size_t>(g_wrapped.xlate_length));
    out[g_wrapped.xlate_length] = '\0';
    return g_wrapped.xlate_length;
}
// Both window setters append to one list under different prefixes, so a case sees which was called
// and in what order.
void __wrap_ls_set_window(u32 lo, u32 hi) { g_wrapped.windows.push_back("ls(" + std::to_string(lo) + "," + std::to_string(hi) + ")"); }
void __wrap_ls_func_set_window(u32 lo, u32 hi)
{
    g_wrapped.windows.push_back("func(" + std::to_string(lo) + "," + std::to_string(hi) + ")");
}
void __wrap_psx_kernel_bless_stats(u64 out[8])
{
    // Eight different values, 101 to 108, make a swapped or repeated counter show in the reply.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<u64>(101 + i);
}
}

namespace {

class HostPerfCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record is global; without this a length or window set by an earlier case would carry
        // over.
        g_wrapped = Wrapped{};
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Starting the subsystem may queue events of its own, which would be mistaken for injected
        // ones.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        s_frame_count = 0;
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server goes first, so that no command can change the state being put back below.
        debug_server_shutdown();
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        // The probe is process-wide and would go on refusing debug pauses in later cases.
        psx_host_pause_set_refuse_probe(nullptr);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        s_frame_count = 0;
        g_idle_skip_enabled = -1;
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask_json(const std::string &request) { return json::parse(ask(request)); }

    // The types of the events queued so far, taken off the queue.
    static std::vector<Uint32> queued()
    {
        SDL_PumpEvents();
        std::vector<Uint32> types;
        SDL_Event e;
        // Every event is removed, but types below SDL_KEYDOWN, such as quit and window events, are
        // left out of the result because no command here injects them. A second call therefore
        // sees only what was queued since the first.
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
            if (e.type >= SDL_KEYDOWN) types.push_back(e.type);
        return types;
    }

    int port_ = 0;
};

// ---- Host input ----

TEST_F(HostPerfCommands, HostButtonQueuesAPressAndReleaseOrOneEdgeAndNothingForAnUnknownName)
{
    EXPECT_EQ(ask(R"({"cmd":"host_button","id":1,"name":"start"})"), "{\"id\":1,\"ok\":true}\n");
    // Without "down" the command sends both edges, press first; with "down":0 it sends the release
    // alone.
    EXPECT_EQ(queued(), (std::vector<Uint32>{SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP}));
    EXPECT_EQ(ask(R"({"cmd":"host_button","id":2,"name":"a","down":0})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(queued(), (std::vector<Uint32>{SDL_CONTROLLERBUTTONUP}));
    EXPECT_EQ(ask(R"({"cmd":"host_button","id":3,"name":"nosuchbutton"})"), "{\"id\":3,\"ok\":false}\n");
    EXPECT_TRUE(queued().empty()) << "an unknown name queues nothing";
}

TEST_F(HostPerfCommands, HostKeyDownWithoutReleaseLeavesTheKeyHeld)
{
    EXPECT_EQ(ask(R"({"cmd":"host_key","id":4,"name":"Return","down":1,"mod":1})"), "{\"id\":4,\"ok\":true}\n");
    SDL_PumpEvents();
    SDL_Event e;
    // Takes the key event itself, since queued() keeps only the types and the scancode and
    // modifier are needed here.
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYUP), 1);
    EXPECT_EQ(e.type, static_cast<Uint32>(SDL_KEYDOWN));
    EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_RETURN);
    EXPECT_EQ(e.key.keysym.mod, 1);
    EXPECT_TRUE(queued().empty()) << "no release follows";
    EXPECT_EQ(ask(R"({"cmd":"host_key","id":5,"name":"F1"})"), "{\"id\":5,\"ok\":true}\n");
    // As with the buttons, leaving out "down" gives a press and a release.
    EXPECT_EQ(queued(), (std::vector<Uint32>{SDL_KEYDOWN, SDL_KEYUP}));
    EXPECT_EQ(ask(R"({"cmd":"host_key","id":6,"name":"NoSuchKey","down":1})"), "{\"id\":6,\"ok\":false}\n");
    EXPECT_TRUE(queued().empty());
}

TEST_F(HostPerfCommands, HostMouseClicksWithoutWheelAndScrollsWithoutClickingWithIt)
{
    EXPECT_EQ(ask(R"({"cmd":"host_mouse","id":7,"x":10,"y":20,"wheel":-1})"), "{\"id\":7,\"ok\":true}\n");
    // The motion comes first in both forms; a wheel value then replaces the click.
    EXPECT_EQ(queued(), (std::vector<Uint32>{SDL_MOUSEMOTION, SDL_MOUSEWHEEL}));
    EXPECT_EQ(ask(R"({"cmd":"host_mouse","id":8,"x":10,"y":20})"), "{\"id\":8,\"ok\":true}\n");
    EXPECT_EQ(queued(), (std::vector<Uint32>{SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}));
}

// ---- Host pause, debug keys, menu host ----

TEST_F(HostPerfCommands, HostPauseDepthCountsEveryHolderAndTwoPushesNeedTwoPops)
{
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":1,"on":1})"), "{\"id\":1,\"ok\":true,\"depth\":1}\n");
    EXPECT_STREQ(psx_host_pause_reason(), "debug");
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":2,"on":1})"), "{\"id\":2,\"ok\":true,\"depth\":2}\n");
    // A second holder pushes directly, not through the server, and still counts in the depth the
    // command reports: 2 + 1 = 3.
    ASSERT_EQ(psx_host_pause_push("overlay"), 1);
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":3,"on":7})"), "{\"id\":3,\"ok\":true,\"depth\":3}\n") << "other values report";
    psx_host_pause_pop();
    // The overlay's pop left 2, so this one leaves 1.
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":4,"on":0})"), "{\"id\":4,\"ok\":true,\"depth\":1}\n");
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":5,"on":0})"), "{\"id\":5,\"ok\":true,\"depth\":0}\n");
    // Releasing at depth 0 still answers ok, and the depth does not go negative.
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":6,"on":0})"), "{\"id\":6,\"ok\":true,\"depth\":0}\n");
}

TEST_F(HostPerfCommands, HostPauseRefusedByTheProbeAnswersFalse)
{
    // A nonzero answer refuses the push. Only the reason "debug" is refused, so this also checks
    // the reason that the command passes.
    psx_host_pause_set_refuse_probe([](const char *reason) { return reason && std::strcmp(reason, "debug") == 0 ? 1 : 0; });
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":9,"on":1})"), "{\"id\":9,\"ok\":false,\"depth\":0}\n");
}

TEST_F(HostPerfCommands, DebugKeyToggleIsUnavailableAndKeysOutsideTheMapAnswerAnEmptyState)
{
    struct Case {
        int key;
        const char *state;
    };
    // The cases sit at the edges of the key map: 9 and 10, 109 and 110, 112 and 113. Both groups
    // answer false, so only the state text tells a known key from an unknown one.
    const Case cases[] = {{0, "unavailable (debug tools not built)"}, {3, "unavailable (debug tools not built)"},
                          {9, "unavailable (debug tools not built)"}, {110, "unavailable (debug tools not built)"},
                          {112, "unavailable (debug tools not built)"}, {10, ""}, {50, ""}, {109, ""}, {113, ""}, {-1, ""}};
    for (const Case &c : cases)
        EXPECT_EQ(ask(R"({"cmd":"debug_key","id":3,"key":)" + std::to_string(c.key) + "}"),
                  std::string("{\"id\":3,\"ok\":false,\"state\":\"") + c.state + "\"}\n")
            << c.key;
}

TEST_F(HostPerfCommands, MenuHostWrapsTheHostsMembers)
{
    const json reply = ask_json(R"({"cmd":"menu_host","id":12})");
    EXPECT_EQ(reply["id"], 12);
    EXPECT_EQ(reply["ok"], true);
    // Only the presence of the members is checked, as their values depend on the host.
    for (const char *key : {"provider", "attached", "open", "pause_depth", "disc_count", "disc_mounted"})
        EXPECT_TRUE(reply.contains(key)) << key;
}

// ---- Frame, ping ----

TEST_F(HostPerfCommands, FrameAndBarePingReachTheEmulationThreadAndAQuotedPingDoesNot)
{
    // Needs more than 32 bits, so a frame number narrowed on its way to the reply would show.
    s_frame_count = 1234567890123ull;
    EXPECT_EQ(ask(R"({"cmd":"frame","id":2})"), "{\"id\":2,\"ok\":true,\"frame\":1234567890123}\n");
    // The bare word is not JSON, yet it is accepted as a command and answered with the frame and
    // the miss counters.
    const json bare = json::parse(debug_test::ask_polling(port_, "ping\n"));
    EXPECT_EQ(bare["frame"], 1234567890123ull);
    for (const char *key : {"dispatch_miss_total", "dispatch_miss_unique", "segment_miss_total"})
        EXPECT_TRUE(bare.contains(key)) << key;
    // Answered by the I/O thread while nothing polls: a reply of the emulation thread would carry
    // the frame.
    const json quoted = json::parse(debug_test::ask(port_, R"({"cmd":"ping","id":4})" "\n"));
    EXPECT_FALSE(quoted.contains("frame"));
}

// ---- Switches ----

TEST_F(HostPerfCommands, IdleSkipSwitchesOnlyForZeroAndOne)
{
    // Starts from -1, so a request that wrongly switched would be seen; a value of 2 and a missing
    // "enable" must both leave it.
    g_idle_skip_enabled = -1;
    EXPECT_EQ(ask_json(R"({"cmd":"idle_skip","id":1,"enable":2})")["enabled"], -1);
    EXPECT_EQ(ask_json(R"({"cmd":"idle_skip","id":1})")["enabled"], -1);
    EXPECT_EQ(ask_json(R"({"cmd":"idle_skip","id":1,"enable":1})")["enabled"], 1);
    EXPECT_EQ(g_idle_skip_enabled, 1);
    const json reply = ask_json(R"({"cmd":"idle_skip","id":1,"enable":0})");
    EXPECT_EQ(reply["enabled"], 0);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    // Counts the whole reply, "id" and "ok" included, so adding a member means changing this
    // number.
    EXPECT_EQ(keys.size(), 7u);
}

TEST_F(HostPerfCommands, LockstepWindowsChangeOnlyWithBothEnds)
{
    // With one end missing the command must not call the setter, or the other end would be taken
    // from a default.
    ask(R"({"cmd":"lockstep","id":1,"lo":5})");
    ask(R"({"cmd":"lockstep_func","id":1,"hi":9})");
    EXPECT_TRUE(g_wrapped.windows.empty());
    const json reply = ask_json(R"({"cmd":"lockstep","id":1,"lo":5,"hi":9})");
    EXPECT_TRUE(reply.contains("lockstep"));
    // A "lo" of 0 counts as given, so zero can't be used to mean a missing end.
    EXPECT_TRUE(ask_json(R"({"cmd":"lockstep_func","id":1,"lo":0,"hi":3})").contains("lockstep_func"));
    EXPECT_EQ(g_wrapped.windows, (std::vector<std::string>{"ls(5,9)", "func(0,3)"}));
}

TEST_F(HostPerfCommands, KernelBlessPrintsTheEightCountersInOrder)
{
    // The text fixes which counter goes under which name: the first, 101, is "entries" and the
    // last, 108, is "patch_skips".
    EXPECT_EQ(ask(R"({"cmd":"kernel_bless","id":3})"),
              "{\"id\":3,\"ok\":true,\"entries\":101,\"clean\":102,\"mismatch\":103,\"native_hits\":104,\"verifies\":105,"
              "\"invalidations\":106,\"patch_ranges\":107,\"patch_skips\":108}\n");
}

// ---- Reports ----

TEST_F(HostPerfCommands, LatencyHasRawFramesOnlyWhenAsked)
{
    EXPECT_FALSE(ask_json(R"({"cmd":"latency","id":1})").contains("frames"));
    // "raw":0 acts like no "raw" at all.
    EXPECT_FALSE(ask_json(R"({"cmd":"latency","id":1,"raw":0})").contains("frames"));
    EXPECT_TRUE(ask_json(R"({"cmd":"latency","id":1,"raw":1,"count":4})")["frames"].is_array());
}

TEST_F(HostPerfCommands, WarmCdRouteReplyEndsWithAnEmptyLine)
{
    const std::string reply = ask(R"({"cmd":"warm_cd_route","id":1})");
    ASSERT_GE(reply.size(), 3u);
    // The reply closes with two newlines, the second making the empty line. The parser skips
    // trailing whitespace, so the text still parses as one object.
    EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n");
    EXPECT_EQ(json::parse(reply)["ok"], true);
}

TEST_F(HostPerfCommands, ReportsAreWellFormedAndWrapTheirWriters)
{
    struct Case {
        const char *request;
        const char *member; // null: the writer's members stand in the reply itself
    };
    const Case cases[] = {{R"({"cmd":"perf","id":1})", nullptr},          {R"({"cmd":"vk_perf","id":1})", "vk_perf"},
                          {R"({"cmd":"ce_profile","id":1})", "ce"},       {R"({"cmd":"stack_profile","id":1})", "sp"},
                          {R"({"cmd":"data_shards","id":1})", nullptr},   {R"({"cmd":"vsync_query_hle","id":1})", nullptr},
                          {R"({"cmd":"game_options","id":1})", "go"}};
    for (const Case &c : cases) {
        const json reply = ask_json(c.request);
        EXPECT_EQ(reply["ok"], true) << c.request;
        // Where no member is named, "ok" and a reply that parses are all that is checked.
        if (c.member) {
            EXPECT_TRUE(reply.contains(c.member)) << c.request;
        }
    }
}

TEST_F(HostPerfCommands, XlateAsksStatsByDefaultAndCutsAnOverlongReport)
{
    // Compared as text because 00 is not a valid JSON number, so parsing this reply would throw.
    EXPECT_EQ(ask(R"({"cmd":"xlate","id":1})"), "{\"id\":1,\"ok\":true,\"xlate\":00}\n");
    EXPECT_EQ(g_wrapped.xlate_sub, "stats");
    ask(R"({"cmd":"xlate","id":1,"sub":"todo"})");
    EXPECT_EQ(g_wrapped.xlate_sub, "todo");

    g_wrapped.xlate_length = -1;
    // A failed writer still gets an ok reply, with nothing after "xlate":, so this too can only be
    // compared as text.
    EXPECT_EQ(ask(R"({"cmd":"xlate","id":1})"), "{\"id\":1,\"ok\":true,\"xlate\":}\n");

    const std::string head = "{\"id\":1,\"ok\":true,\"xlate\":";
    // The first length that no longer fits, and one well past it; both must be cut to the same
    // size.
    for (const int length : {PSX_DEBUG_XLATE_BYTES, PSX_DEBUG_XLATE_BYTES + 5}) {
        g_wrapped.xlate_length = length;
        const std::string reply = ask(R"({"cmd":"xlate","id":1})");
        // The kept report is one byte short of the buffer, and the 2 are the closing brace and the
        // newline.
        ASSERT_EQ(reply.size(), head.size() + (PSX_DEBUG_XLATE_BYTES - 1) + 2) << length;
        EXPECT_EQ(reply.compare(0, head.size(), head), 0);
    }
    // The longest report that fits with its terminator goes through whole, and its reply is as
    // long as a cut one.
    g_wrapped.xlate_length = PSX_DEBUG_XLATE_BYTES - 1;
    EXPECT_EQ(ask(R"({"cmd":"xlate","id":1})").size(), head.size() + (PSX_DEBUG_XLATE_BYTES - 1) + 2);
}

} // namespace
