// FMV HD frames through the module's entry points, over movie folders each test writes: the root
// and the switches, the search and tracking, continuity, sub-frame timing, serving from the decode
// ring, the diagnostics and shutdown. Frames are PNG files of one colour each, so the frame served is
// told by its colour.
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu_fmv_hd_fixtures.h"
#include "texpacks/gpu_fmv_hd.h"
#include "texpacks/gpu_fmv_hd_ring.h"

namespace fs = std::filesystem;
using fmv_test::IndexLayout;

namespace {

// Bounds each wait on a decoder, so that a broken test fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(10);

// ---- Holding decoders at chosen frames ----

struct Gate {
    // Guards both sets, which the test and the decoder threads share. The one condition variable
    // carries news both ways: a decoder has arrived, or frames were let go.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::int32_t> held; // high-resolution frames whose read waits
    // Frames whose reader is stopped in gated_read at this moment, as opposed to those that would
    // be stopped if they came.
    std::set<std::int32_t> waiting;
};
// Global because gated_read receives no context through which it could reach a gate.
Gate s_gate;

// Runs on the decoder threads before a frame is read. The first argument is ignored, so a held
// number stops that frame in whichever movie it belongs to.
void gated_read(std::int32_t, std::int32_t frame)
{
    std::unique_lock<std::mutex> lock(s_gate.mutex);
    if (!s_gate.held.count(frame)) return;
    s_gate.waiting.insert(frame);
    s_gate.changed.notify_all();
    // The wait gives up the mutex, so hold and release_all can still get in. The predicate is
    // needed because wake-ups meant for wait_until_held arrive here too. After kPatience the read
    // goes on even if the frame is still held.
    s_gate.changed.wait_for(lock, kPatience, [frame] { return !s_gate.held.count(frame); });
    s_gate.waiting.erase(frame);
}

// Replaces the whole set and wakes nobody, so call it before the lookup that queues the frames. To
// free readers already stopped, use release_all.
void hold(std::set<std::int32_t> frames)
{
    std::lock_guard<std::mutex> lock(s_gate.mutex);
    s_gate.held = std::move(frames);
}

void release_all()
{
    std::lock_guard<std::mutex> lock(s_gate.mutex);
    s_gate.held.clear();
    s_gate.changed.notify_all();
}

// True once a decoder has really stopped at the frame. A lookup only queues work, so a test that
// relies on a frame being in progress has to wait here first.
bool wait_until_held(std::int32_t frame)
{
    std::unique_lock<std::mutex> lock(s_gate.mutex);
    return s_gate.changed.wait_for(lock, kPatience, [frame] { return s_gate.waiting.count(frame) != 0; });
}

// ---- The program's folder ----

std::string s_base_path;
// Hands out a fresh malloc copy on each call, or null while no path is set, rather than a pointer
// into the string.
char *base_path() { return s_base_path.empty() ? nullptr : strdup(s_base_path.c_str()); }

// Counts this process's threads by name through /proc, so it works on Linux only. A thread that
// ends between the listing and the read gives an empty name and is not counted.
int decoder_threads()
{
    int count = 0;
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "psx-fmv-hd";
    }
    return count;
}

// Epoch and stream generation are fixed, so lookups with rising or equal cycles are continuous to
// the module. The frame count follows the cycle: 5000 gives 5.
FmvTimeline at(std::uint64_t cycle, std::uint32_t decode_serial = 0)
{
    FmvTimeline t{};
    t.guest_cycle = cycle;
    t.frame_count = cycle / 1000;
    t.epoch = 1;
    t.stream_generation = 1;
    t.decode_serial = decode_serial;
    return t;
}

struct Answer {
    int result = 0;
    FmvHdFrame frame{};
    // Returns 0 when no frame was served, a value that frame_colour cannot give. The fourth byte
    // of the pixel is left out.
    std::uint32_t colour() const
    {
        if (!result || !frame.pixels) return 0;
        return std::uint32_t(frame.pixels[0]) << 16 | std::uint32_t(frame.pixels[1]) << 8 | frame.pixels[2];
    }
};

class FmvHd : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "fmvhd.XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = fs::absolute(pattern);
        // The variables and hooks must be in place before a test's first lookup, which is when the
        // module reads its settings and starts its decoders. Legacy is on because add_movie writes
        // version 2 unless given sectors.
        setenv("PSX_FMV_HD_DIR", root_.c_str(), 1);
        setenv("PSX_FMV_HD_LEGACY", "1", 1);
        gpu_fmv_hd_set_base_path_hook(base_path);
        fmv_hd::set_frame_read_hook_for_tests(gated_read);
    }
    void TearDown() override
    {
        // Held readers are let go first, or the shutdown would wait for them until their patience
        // runs out. The read hook is removed only after the shutdown has joined the threads that
        // call it.
        release_all();
        gpu_fmv_hd_shutdown();
        fmv_hd::set_frame_read_hook_for_tests(nullptr);
        gpu_fmv_hd_set_base_path_hook(nullptr);
        unsetenv("PSX_FMV_HD_DIR");
        unsetenv("PSX_FMV_HD_LEGACY");
        s_base_path.clear();
    }

    // A movie listed after the others, with every high-resolution frame written in its colour;
    // version 2 unless the layout gives a sector table.
    void add_movie(IndexLayout layout, const fs::path &root = {})
    {
        const fs::path base = root.empty() ? root_ : root;
        if (layout.magic == "FMVHD003" && layout.sectors.empty()) layout.magic = "FMVHD002";
        // The number gives both the folder's name and the colours of its frames, so a test tells
        // movies apart by the colour served.
        const int index = movies_++;
        const fs::path folder = base / ("movie" + std::to_string(index));
        fmv_test::write_file(folder / "index.bin", fmv_test::index_file(layout));
        const int frames = static_cast<int>(layout.frame_count * layout.hd_per_frame);
        // At most 64 images are written, which keeps layouts with many frames cheap. Colours
        // repeat from frame 32 on.
        for (int f = 0; f < frames && f < 64; ++f) fmv_test::write_frame(folder, f, fmv_test::frame_colour(index, f));
        list_ += "movie" + std::to_string(index) + "\n";
        fmv_test::write_file(base / "liste.txt", list_);
    }

    // The content width of 0 makes the whole 64 x 32 picture count. Each call is one query for the
    // statistics.
    Answer look(std::uint8_t grey, const FmvTimeline &t)
    {
        picture_ = fmv_test::grey_picture(64, 32, grey);
        Answer a;
        a.result = gpu_fmv_hd_lookup(picture_.data(), 64, 32, 0, &a.frame, t);
        return a;
    }

    // Looks until the frame of that colour is served (the decoders work meanwhile).
    Answer look_until(std::uint8_t grey, const FmvTimeline &t, std::uint32_t colour)
    {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        Answer a;
        while (std::chrono::steady_clock::now() < give_up) {
            // Asking again with the same timeline is no discontinuity, so polling leaves the
            // tracking and the sub-frame clock alone. It does raise the query count by an unknown
            // amount.
            a = look(grey, t);
            if (a.colour() == colour) return a;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "frame of colour " << std::hex << colour << " never served";
        return a;
    }

    std::string json()
    {
        char buf[1024];
        gpu_fmv_hd_debug_json(buf, sizeof buf);
        return buf;
    }

    // Returns -999 for an absent key, since -1 is a real value for several of them. The added 3
    // covers the two quotes and the colon: "dy": is 2 + 3 characters, and strtoll stops at the
    // comma after the number.
    long long json_value(const std::string &key)
    {
        const std::string text = json();
        const std::size_t at = text.find("\"" + key + "\":");
        if (at == std::string::npos) return -999;
        return std::strtoll(text.c_str() + at + key.size() + 3, nullptr, 10);
    }

    std::uint64_t misses()
    {
        std::uint64_t m = 0;
        gpu_fmv_hd_stats(nullptr, nullptr, &m);
        return m;
    }

    fs::path root_;
    // The whole list so far; add_movie rewrites the file from it each time.
    std::string list_;
    int movies_ = 0;
    std::vector<std::uint32_t> picture_;
};

// ---- The root and the switches ----

TEST_F(FmvHd, TheRootComesFromTheEnvironmentOrTheBasePath)
{
    const fs::path program = root_ / "program";
    add_movie(fmv_test::uniform_index({50}), program / "fmv_hd");
    // "0" turns the module off although this path is usable. Unset and empty fall back to fmv_hd
    // under the base path, whereas a folder that does not exist does not fall back and leaves the
    // module disabled.
    s_base_path = program.string() + "/";
    const struct {
        const char *dir; // null: unset
        int enabled;
    } cases[] = {{"0", 0}, {nullptr, 1}, {"", 1}, {"/nonexistent-fmv-hd", 0}};
    for (const auto &c : cases) {
        if (c.dir)
            setenv("PSX_FMV_HD_DIR", c.dir, 1);
        else
            unsetenv("PSX_FMV_HD_DIR");
        EXPECT_EQ(look(50, at(1)).result, 0) << "the first lookup starts the decoders";
        EXPECT_EQ(json_value("init"), 1);
        EXPECT_EQ(json_value("enabled"), c.enabled) << (c.dir ? c.dir : "unset");
        // Settings are read once per start, so each case has to end with a shutdown for the next
        // value to be seen.
        gpu_fmv_hd_shutdown();
    }
    setenv("PSX_FMV_HD_DIR", (program / "fmv_hd").c_str(), 1);
    look(50, at(1));
    EXPECT_EQ(json_value("movies"), 1);
}

TEST_F(FmvHd, AVersion2IndexNeedsTheLegacySwitchExactly)
{
    // The only movie is version 2, so refusing it leaves none and the module reports itself
    // disabled.
    add_movie(fmv_test::uniform_index({50}));
    const struct {
        const char *value;
        int enabled;
    } cases[] = {{nullptr, 0}, {"true", 0}, {"1 ", 0}, {"0", 0}, {"1", 1}};
    for (const auto &c : cases) {
        if (c.value)
            setenv("PSX_FMV_HD_LEGACY", c.value, 1);
        else
            unsetenv("PSX_FMV_HD_LEGACY");
        look(50, at(1));
        EXPECT_EQ(json_value("enabled"), c.enabled) << (c.value ? c.value : "unset");
        gpu_fmv_hd_shutdown();
    }
}

TEST_F(FmvHd, UnusablePicturesAreNotLookedAt)
{
    add_movie(fmv_test::uniform_index({50}));
    // Room for 16384 x 2 pixels, the one large picture below that is really read; the larger sizes
    // must be refused from their numbers alone.
    std::vector<std::uint32_t> pixels(16385 * 2, fmv_test::grey_pixel(50));
    FmvHdFrame out{};
    EXPECT_EQ(gpu_fmv_hd_lookup(nullptr, 4, 4, 0, &out, at(1)), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 4, 4, 0, nullptr, at(1)), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 0, 4, 0, &out, at(1)), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 16385, 1, 0, &out, at(1)), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 1, 16385, 0, &out, at(1)), 0);
    EXPECT_EQ(json_value("queries"), 0);
    // The refused calls are not counted as queries, yet they did start the module.
    EXPECT_EQ(json_value("enabled"), 1);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 16384, 2, 0, &out, at(1)), 0);
    EXPECT_EQ(json_value("queries"), 1);
}

TEST_F(FmvHd, TheContentWidthLimitsThePicture)
{
    add_movie(fmv_test::uniform_index({50}));
    // 48 columns of grey 50, then 16 of white.
    std::vector<std::uint32_t> pixels(64 * 32, fmv_test::grey_pixel(255));
    for (int y = 0; y < 32; ++y) std::fill_n(pixels.begin() + y * 64, 48, fmv_test::grey_pixel(50));
    FmvHdFrame out{};
    // With 48 the white columns are outside and the match is exact. The other values are out of
    // range or 0 and take the full width: one cell column in four is then 255 instead of 50, a
    // mean distance of 205 / 4 = 51, which is a miss.
    for (const int content : {48, 0, 65, -1}) {
        gpu_fmv_hd_lookup(pixels.data(), 64, 32, content, &out, at(1));
        EXPECT_EQ(json_value("cur_src"), content == 48 ? 0 : -1) << content;
    }
}

// ---- Search ----

TEST_F(FmvHd, TheExactFrameIsFoundAndTheEarliestWinsATie)
{
    add_movie(fmv_test::uniform_index({10, 60, 120, 180, 120}));
    look(120, at(1));
    EXPECT_EQ(json_value("cur_src"), 2);
    EXPECT_EQ(json_value("last_best_dist"), 0);
    gpu_fmv_hd_reset_tracking();
    look(150, at(2));
    EXPECT_EQ(json_value("cur_src"), -1) << "30 from both 120 and 180: a miss";
    look(181, at(3));
    EXPECT_EQ(json_value("cur_src"), 3);
}

TEST_F(FmvHd, TheEarlierMovieWinsATieAndTheSmallerDistanceWins)
{
    // Grey 100 is 4 away from movie 0's frame 1 and movie 1's frame 0, and 1 away from movie 2,
    // which therefore wins although it is listed last.
    add_movie(fmv_test::uniform_index({10, 104}));
    add_movie(fmv_test::uniform_index({96, 200}));
    add_movie(fmv_test::uniform_index({101}));
    look_until(100, at(1), fmv_test::frame_colour(2, 0));
    // The list is read only at a start. Without movie 2 the two distances of 4 tie and the earlier
    // movie is taken.
    gpu_fmv_hd_shutdown();
    list_ = "movie0\nmovie1\n";
    fmv_test::write_file(root_ / "liste.txt", list_);
    look_until(100, at(1), fmv_test::frame_colour(0, 1));
    EXPECT_EQ(json_value("cur_src"), 1);
}

TEST_F(FmvHd, AFullSearchAcceptsNineAndRefusesTen)
{
    add_movie(fmv_test::uniform_index({100}));
    look(110, at(1));
    EXPECT_EQ(json_value("cur_src"), -1);
    EXPECT_EQ(json_value("last_best_dist"), 10);
    EXPECT_EQ(misses(), 1u);
    // The miss before has cleared the current frame, so this lookup is a full search as well and 9
    // is measured against the same limit.
    look(109, at(2));
    EXPECT_EQ(json_value("cur_src"), 0);
    EXPECT_EQ(json_value("last_best_dist"), 9);
    EXPECT_EQ(misses(), 1u);
}

TEST_F(FmvHd, TrackingAcceptsFourteenNearTheCurrentFrame)
{
    // Frame 20 is found first; then a picture 14 (or 15) from one frame only, the rest far away.
    const struct {
        int frame;
        std::uint8_t grey;
        int expected;
    } cases[] = {{36, 114, 36}, {17, 114, 17}, {21, 114, 21}, {37, 114, -1}, {16, 114, -1}, {36, 115, -1}};
    // Tracking from frame 20 reaches from 3 frames back to 16 ahead, 17 to 36. Outside that range,
    // or at distance 15, the full search takes over; its limit of 9 refuses the picture, hence -1.
    for (const auto &c : cases) {
        std::vector<std::uint8_t> greys(40, 250);
        greys[20] = 30;
        greys[c.frame] = 100;
        list_.clear();
        // Numbering starts again so that each case has a single movie0 in a newly made root;
        // add_movie creates the folders again.
        movies_ = 0;
        fs::remove_all(root_);
        add_movie(fmv_test::uniform_index(greys));
        look(30, at(1));
        ASSERT_EQ(json_value("cur_src"), 20);
        look(c.grey, at(2));
        EXPECT_EQ(json_value("cur_src"), c.expected) << c.frame << " " << int(c.grey);
        gpu_fmv_hd_shutdown();
    }
}

TEST_F(FmvHd, TrackingStartsAtTheFirstFrames)
{
    // Frame 0 is 14 away from the second picture, which only tracking accepts, so finding it shows
    // that the range was cut at 0 and not dropped.
    std::vector<std::uint8_t> greys(10, 250);
    greys[1] = 30;
    greys[0] = 100;
    add_movie(fmv_test::uniform_index(greys));
    look(30, at(1));
    ASSERT_EQ(json_value("cur_src"), 1);
    look(114, at(2));
    EXPECT_EQ(json_value("cur_src"), 0) << "max(1 - 3, 0) = 0";
}

TEST_F(FmvHd, AShiftedPictureIsFoundAtItsOffsetAndTheMovieKeepsIt)
{
    // A 64 x 96 reference whose compared area is rows 16..80 in 4 cell rows of 16, and stripes of 16
    // rows: shifted by 8, each cell is half its own grey and half its neighbour's, 15 away.
    auto stripes = [](int shift) {
        std::vector<std::uint32_t> p(64 * 96);
        // The 160 keeps the dividend positive for rows above the shift. It is ten stripes, an even
        // number, so dark and light stay in place: row 16 gives 176 / 16 = 11, odd, so 130.
        for (int y = 0; y < 96; ++y)
            std::fill_n(p.begin() + y * 64, 64, fmv_test::grey_pixel(((y - shift + 160) / 16) % 2 ? 130 : 100));
        return p;
    };
    IndexLayout layout;
    layout.frame_count = 1;
    layout.grid_w = 2;
    layout.grid_h = 4;
    layout.region_w = 64;
    layout.region_h = 64;
    layout.ref_w = 64;
    layout.ref_h = 96;
    layout.region_y = 16;
    // Rows 16..80 of the unshifted stripes.
    layout.signatures = {130, 130, 100, 100, 130, 130, 100, 100};
    add_movie(layout);
    FmvHdFrame out{};
    std::vector<std::uint32_t> shifted = stripes(8);
    // At dy 0 the distance is 15, high enough for other offsets to be tried, and 8 rows down the
    // match is exact.
    gpu_fmv_hd_lookup(shifted.data(), 64, 96, 0, &out, at(1));
    EXPECT_EQ(json_value("cur_src"), 0);
    EXPECT_EQ(json_value("dy"), 8);
    EXPECT_EQ(json_value("last_best_dist"), 0);
    std::vector<std::uint32_t> again = stripes(8);
    gpu_fmv_hd_lookup(again.data(), 64, 96, 0, &out, at(2));
    EXPECT_EQ(json_value("dy"), 8) << "tracking at the learned dy";
    EXPECT_EQ(json_value("last_best_dist"), 0);
    // At dy 8 the unshifted picture is 15 away, above tracking's 14: the full search from dy 8 finds
    // it at 8 - 8.
    std::vector<std::uint32_t> plain = stripes(0);
    gpu_fmv_hd_lookup(plain.data(), 64, 96, 0, &out, at(3));
    EXPECT_EQ(json_value("dy"), 0);
    EXPECT_EQ(json_value("cur_src"), 0);
}

TEST_F(FmvHd, AVersion3MovieMatchesOnlyInsideItsStream)
{
    // All frames look the same, so the sectors alone choose between them. Both ends of the stream
    // range count as inside, and a frame lasts until the sector where the next one starts: 1009 is
    // still frame 0, 1015 is frame 1.
    IndexLayout layout = fmv_test::uniform_index({100, 100, 100});
    layout.lba_first = 1000;
    layout.lba_last = 2000;
    layout.sectors = {1000, 1010, 1020};
    add_movie(layout);
    const struct {
        std::int32_t stream_lba, delivered_lba;
        int frame;
    } cases[] = {{999, 1015, -1}, {1000, 1015, 1}, {2000, 1009, 0}, {2001, 1015, -1}, {1500, 999, -1}, {1500, 1020, 2}};
    std::uint64_t cycle = 1;
    for (const auto &c : cases) {
        // Rising cycles keep the cases continuous, so none of the misses comes from a restart.
        FmvTimeline t = at(cycle++);
        t.stream_lba = c.stream_lba;
        t.delivered_lba = c.delivered_lba;
        look(100, t);
        EXPECT_EQ(json_value("cur_src"), c.frame) << c.stream_lba << " " << c.delivered_lba;
    }
}

// ---- Continuity ----

TEST_F(FmvHd, ADiscontinuityRestartsWithAFullSearch)
{
    // Frame 1 is found; a picture 14 from frame 2 is accepted by tracking only.
    add_movie(fmv_test::uniform_index({250, 30, 100, 250}));
    // 114 is 14 away from frame 2: within tracking's limit, beyond the full search's 9. The result
    // thus tells which of the two ran, 2 for tracking and -1 for a restart. An equal cycle and
    // frame count still continue; only going backwards restarts.
    const struct {
        const char *what;
        void (*change)(FmvTimeline &);
        int expected;
    } cases[] = {
        {"continues", [](FmvTimeline &) {}, 2},
        {"same cycle and frame count", [](FmvTimeline &t) { t.guest_cycle = 5000, t.frame_count = 5; }, 2},
        {"epoch", [](FmvTimeline &t) { t.epoch = 2; }, -1},
        {"stream generation", [](FmvTimeline &t) { t.stream_generation = 0; }, -1},
        {"cycles backwards", [](FmvTimeline &t) { t.guest_cycle = 4999; }, -1},
        {"frame count backwards", [](FmvTimeline &t) { t.frame_count = 4; }, -1},
    };
    for (const auto &c : cases) {
        gpu_fmv_hd_reset_tracking();
        look(30, at(5000));
        ASSERT_EQ(json_value("cur_src"), 1);
        FmvTimeline next = at(6000);
        c.change(next);
        look(114, next);
        EXPECT_EQ(json_value("cur_src"), c.expected) << c.what;
        look(30, at(1)); // a discontinuity for every case, so that the next starts alike
    }
}

// ---- Timing ----

TEST_F(FmvHd, TheHighResolutionFrameFollowsTheTimeSinceTheSourceFrameStarted)
{
    // Two high-resolution frames per source frame at 15 source frames per second: a source frame
    // lasts 33,868,800 / 15 = 2,257,920 cycles, its second half starts 1,128,960 cycles in.
    IndexLayout layout = fmv_test::uniform_index({250, 30, 250});
    layout.hd_per_frame = 2;
    layout.rate_num = 15;
    // A denominator of 0 counts as 1 here: the times below are those of 15 frames per second.
    layout.rate_den = 0;
    add_movie(layout);
    const struct {
        std::uint64_t elapsed;
        int hd_frame;
    } cases[] = {{0, 2}, {1128959, 2}, {1128960, 3}, {2257919, 3}, {50000000, 3}};
    // Source frame 1 owns high-resolution frames 2 and 3. However long the picture stays, the last
    // case shows that the clock stops at 3 and does not run into the next source frame.
    for (const auto &c : cases) {
        gpu_fmv_hd_reset_tracking();
        // This lookup finds the source frame and so starts its clock; the elapsed time is counted
        // from here.
        look(30, at(1000000));
        look_until(30, at(1000000 + c.elapsed), fmv_test::frame_colour(0, c.hd_frame));
    }
}

TEST_F(FmvHd, ANewDecodedFrameRestartsTheSubFrameClock)
{
    IndexLayout layout = fmv_test::uniform_index({30});
    layout.hd_per_frame = 2;
    layout.rate_num = 30;
    // 30 / 2 is 15 source frames per second, so the second half again begins after 1,128,960
    // cycles.
    layout.rate_den = 2;
    add_movie(layout);
    look(30, at(1000000, 7));
    look_until(30, at(1000000 + 1128960, 7), fmv_test::frame_colour(0, 1));
    // Same picture at the same cycle, but the new decode serial marks a newly decoded frame: its
    // clock starts at zero and high-resolution frame 0 is wanted again.
    look_until(30, at(1000000 + 1128960, 8), fmv_test::frame_colour(0, 0));
}

// ---- Serving ----

TEST_F(FmvHd, WhileTheWantedFrameDecodesTheOneBeforeIsShown)
{
    IndexLayout layout = fmv_test::uniform_index({30});
    layout.hd_per_frame = 2;
    layout.rate_num = 15;
    add_movie(layout);
    // Holding frame 1 before the first lookup lets frame 0 through while its successor, queued
    // ahead of need, stays unfinished.
    hold({1});
    const Answer first = look_until(30, at(1000000), fmv_test::frame_colour(0, 0));
    ASSERT_TRUE(wait_until_held(1));
    const Answer earlier = look(30, at(1000000 + 1128960));
    EXPECT_EQ(earlier.result, 1);
    EXPECT_EQ(earlier.colour(), fmv_test::frame_colour(0, 0)) << "frame 1 is still decoding";
    // An equal serial means the frame shown earlier was kept and not copied anew.
    EXPECT_EQ(earlier.frame.serial, first.frame.serial);
    release_all();
    const Answer wanted = look_until(30, at(1000000 + 1128960), fmv_test::frame_colour(0, 1));
    EXPECT_EQ(wanted.frame.serial, first.frame.serial + 1);
    // Showing the earlier frame is not a miss; a miss means that no source frame matched.
    EXPECT_EQ(misses(), 0u);
}

TEST_F(FmvHd, NothingReadyAnswersNoFrameWithoutAMiss)
{
    add_movie(fmv_test::uniform_index({30}));
    hold({0});
    EXPECT_EQ(look(30, at(1)).result, 0);
    ASSERT_TRUE(wait_until_held(0));
    EXPECT_EQ(look(30, at(2)).result, 0);
    // Started at 9 so that a counter the call leaves unwritten is noticed.
    std::uint64_t frames = 9, queries = 9, missed = 9;
    gpu_fmv_hd_stats(&frames, &queries, &missed);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(queries, 2u);
    EXPECT_EQ(missed, 0u);
    // The picture was matched; only its image is not ready yet.
    EXPECT_EQ(json_value("cur_src"), 0);
}

TEST_F(FmvHd, TheSameReadyFrameIsNotCopiedAgain)
{
    add_movie(fmv_test::uniform_index({30, 60}));
    const Answer first = look_until(30, at(1), fmv_test::frame_colour(0, 0));
    // A mark in the shown copy stays there unless the frame is copied again.
    auto *mark = const_cast<std::uint8_t *>(first.frame.pixels) + 3;
    *mark = 7;
    const Answer again = look(30, at(2));
    EXPECT_EQ(again.frame.serial, first.frame.serial);
    EXPECT_EQ(again.frame.pixels, first.frame.pixels);
    EXPECT_EQ(*mark, 7) << "copied again";
    const Answer next = look_until(60, at(3), fmv_test::frame_colour(0, 1));
    EXPECT_GT(next.frame.serial, first.frame.serial);
    EXPECT_EQ(next.frame.width, 16);
    EXPECT_EQ(next.frame.height, 8);
    // Alpha is 255 again, so the mark went away with the new copy.
    EXPECT_EQ(next.frame.pixels[3], 255);
}

TEST_F(FmvHd, AMissCountsAndForgetsTheCurrentAndShownFrame)
{
    add_movie(fmv_test::uniform_index({30}));
    const Answer first = look_until(30, at(1), fmv_test::frame_colour(0, 0));
    const std::uint64_t before = misses();
    EXPECT_EQ(look(200, at(2)).result, 0);
    EXPECT_EQ(misses(), before + 1);
    EXPECT_EQ(json_value("cur_src"), -1);
    // Served at the first try because the decoded image is still held; the raised serial shows
    // that it was copied to the caller's side again.
    const Answer back = look(30, at(3));
    EXPECT_EQ(back.result, 1);
    EXPECT_EQ(back.frame.serial, first.frame.serial + 1) << "the shown frame was forgotten: copied anew";
}

TEST_F(FmvHd, JpegFramesComeFirstAndUnreadableFramesAreNotServed)
{
    add_movie(fmv_test::uniform_index({30, 250, 60, 250, 90}));
    const fs::path frames = root_ / "movie0" / "frames";
    fmv_test::write_frame(root_ / "movie0", 0, 0x00FF00, true);
    // Frames 1 and 3 are removed because the frame before the wanted one may be shown in its
    // place; with them, the lookups for 2 and 4 could be answered.
    fs::remove(frames / "000001.png");
    fmv_test::write_file(frames / "000002.png", "not an image");
    fs::remove(frames / "000003.png");
    // A well-formed image, refused for being 8193 pixels wide.
    fmv_test::write_frame(root_ / "movie0", 4, 0x102030, false, 8193, 1);
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    // Waits for a result and not for a colour, since JPEG is lossy and the exact colour cannot be
    // expected.
    Answer a;
    while (!a.result && std::chrono::steady_clock::now() < give_up) a = look(30, at(1));
    ASSERT_EQ(a.result, 1);
    EXPECT_NEAR(a.frame.pixels[1], 255, 8) << "the JPEG, not the PNG";
    EXPECT_LT(a.frame.pixels[0], 8);
    // Frames 1 to 4 were queued with frame 0; none of them, nor the one before it, is ever ready.
    for (const std::uint8_t grey : {60, 90}) {
        gpu_fmv_hd_reset_tracking();
        // Asks for 200 ms on end, as a single unanswered lookup would only show that the decoding
        // was not done yet.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) ASSERT_EQ(look(grey, at(2)).result, 0) << int(grey);
    }
    EXPECT_EQ(misses(), 0u);
}

// ---- Diagnostics and shutdown ----

TEST_F(FmvHd, TheDebugJsonWritesItsKeysInOrder)
{
    // Asking for the diagnostics does not start the module: init stays 0. 4294967295 stands for no
    // distance yet, and -1 for no frame.
    char buf[1024];
    gpu_fmv_hd_debug_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "\"init\":0,\"enabled\":0,\"movies\":0,\"queries\":0,\"hd_frames\":0,\"misses\":0,"
                      "\"last_src\":[0,0],\"last_best_dist\":4294967295,\"last_best_frame\":-1,\"cur_src\":-1,"
                      "\"dy\":0,\"guest_cycle\":0,\"epoch\":0,\"stream_generation\":0,\"stream_lba\":0,"
                      "\"delivered_lba\":0,\"decode_serial\":0");
    add_movie(fmv_test::uniform_index({30, 60}));
    look_until(60, at(100), fmv_test::frame_colour(0, 1));
    // Causes the one miss expected below and clears the current frame.
    look(200, at(200));
    FmvTimeline t = at(300);
    t.epoch = 9;
    t.stream_generation = 4;
    t.stream_lba = -5;
    t.delivered_lba = 77;
    // Above the signed 32-bit range, so printing it as a signed number would show; stream_lba
    // covers the opposite case with a negative value.
    t.decode_serial = 3000000000u;
    std::vector<std::uint32_t> picture = fmv_test::grey_picture(40, 20, 33);
    FmvHdFrame out{};
    // The content width is 10, yet last_src must report the full 40 x 20. Grey 33 is 3 away from
    // frame 0.
    gpu_fmv_hd_lookup(picture.data(), 40, 20, 10, &out, t);
    // Queries are taken from the statistics because look_until asks an unknown number of times.
    std::uint64_t frames = 0, queries = 0;
    gpu_fmv_hd_stats(&frames, &queries, nullptr);
    const std::string expected = "\"init\":1,\"enabled\":1,\"movies\":1,\"queries\":" + std::to_string(queries) +
                                 ",\"hd_frames\":" + std::to_string(frames) +
                                 ",\"misses\":1,\"last_src\":[40,20],\"last_best_dist\":3,\"last_best_frame\":0,"
                                 "\"cur_src\":0,\"dy\":0,\"guest_cycle\":300,\"epoch\":9,\"stream_generation\":4,"
                                 "\"stream_lba\":-5,\"delivered_lba\":77,\"decode_serial\":3000000000";
    EXPECT_EQ(json(), expected);
    EXPECT_EQ(frames, 1u) << "frame 0 was never queued before the last lookup";
    // Eight bytes hold the seven characters of "init": with its quotes and colon, and the closing
    // zero.
    char small[8];
    gpu_fmv_hd_debug_json(small, sizeof small);
    EXPECT_STREQ(small, "\"init\":");
    gpu_fmv_hd_debug_json(nullptr, 10);
    gpu_fmv_hd_stats(nullptr, nullptr, nullptr);
}

TEST_F(FmvHd, ShutdownJoinsTheDecodersAndTheNextLookupReadsTheFoldersAgain)
{
    add_movie(fmv_test::uniform_index({30}));
    // Decoders start with the first lookup, not when a movie is written or a hook is set.
    EXPECT_EQ(decoder_threads(), 0);
    look_until(30, at(1), fmv_test::frame_colour(0, 0));
    EXPECT_EQ(decoder_threads(), 6);
    gpu_fmv_hd_shutdown();
    EXPECT_EQ(decoder_threads(), 0);
    EXPECT_EQ(json_value("init"), 0);
    EXPECT_EQ(json_value("queries"), 0);
    // Written while the module is down; the next lookup must read the list again and find both
    // movies.
    add_movie(fmv_test::uniform_index({90}));
    look(90, at(1));
    EXPECT_EQ(json_value("movies"), 2);
    EXPECT_EQ(json_value("queries"), 1) << "counted afresh";
    look_until(90, at(1), fmv_test::frame_colour(1, 0));
    gpu_fmv_hd_shutdown();
    // A second shutdown with nothing running must do no harm.
    gpu_fmv_hd_shutdown();
    EXPECT_EQ(decoder_threads(), 0);
}

TEST_F(FmvHd, ShutdownWhileDecodersAreBusyThrowsTheirFramesAway)
{
    IndexLayout layout = fmv_test::uniform_index({30});
    layout.hd_per_frame = 8;
    add_movie(layout);
    // Six frames, as many as there are decoders, out of the eight that the source frame owns.
    hold({0, 1, 2, 3, 4, 5});
    look(30, at(1));
    ASSERT_TRUE(wait_until_held(5));
    // The shutdown joins decoders that are stopped in gated_read, so another thread has to let
    // them go while this one waits. The short sleep gives the shutdown time to begin first.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release_all();
    });
    gpu_fmv_hd_shutdown();
    releaser.join();
    EXPECT_EQ(decoder_threads(), 0);
}

} // namespace
