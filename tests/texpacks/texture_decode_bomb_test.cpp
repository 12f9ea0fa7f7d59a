// A PNG of about 1 MiB that declares 16 x 16 pixels but whose image data inflates to 1 GiB, handed
// to every path that decodes replacement images: the decoder itself, both packs' decode workers and
// preloads, the install check and the FMV HD frames' decoders. Each refuses it, and the memory of
// the process does not grow by anything near what the data would inflate to, and each says why:
// the image data inflates past its declared size. Each path runs in a child process, so that its
// peak memory is its own.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duck_pack_test_support.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/gpu_fmv_hd_index.h"
#include "texpacks/gpu_fmv_hd_ring.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/hd_texture_pack.h"
#include "texpacks/texture_image_decode.h"
#include "texture_image_fixtures.h"

namespace fs = std::filesystem;
using duck_pack_test::eventually;
using duck_pack_test::fresh_dir;
using duck_pack_test::write_file;

namespace {

constexpr int kSide = 16;
constexpr std::uint64_t kInflated = std::uint64_t{1} << 30;
// What the child may grow by: the file and the decoder's own buffers, far below the 1 GiB.
constexpr long kAllowedGrowthKiB = 64 * 1024;
constexpr auto kPatience = std::chrono::seconds(60);

const char kReason[] = "PNG image data inflates past its declared size";
const char kDuckName[] = "texupload-C16-0000000000000001-16x16-0-0-16x16.png";
const char kGameId[] = "SLUS-12345";

const std::string &bomb()
{
    static const std::string bytes = texpacks_test::png_inflating_to(kSide, kSide, kInflated);
    return bytes;
}

long peak_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct ChildOutcome {
    bool finished = false;
    bool refused = false;
    long grown_kib = -1;
};

// Runs refuse in a child process: whether it answered that the image was refused, and how far the
// child's peak memory rose above its peak at its start (its size when forked). A child that does
// not finish within the patience is killed.
ChildOutcome in_child(const std::function<bool()> &refuse)
{
    bomb(); // made before the fork, so that its bytes are no growth of the child's
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(pipe_fds[0]);
        const long before = peak_kib();
        const long report[2] = {refuse() ? 1 : 0, peak_kib() - before};
        const bool written = write(pipe_fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
        _exit(written ? 0 : 1);
    }
    close(pipe_fds[1]);
    ChildOutcome outcome;
    long report[2] = {};
    pollfd fd{pipe_fds[0], POLLIN, 0};
    const int timeout_ms = static_cast<int>(std::chrono::milliseconds(kPatience).count());
    if (poll(&fd, 1, timeout_ms) == 1 && read(pipe_fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
        outcome.finished = true;
        outcome.refused = report[0] == 1;
        outcome.grown_kib = report[1];
    } else {
        kill(child, SIGKILL);
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return outcome;
}

void expect_refused_within_memory(const std::function<bool()> &refuse)
{
    const ChildOutcome outcome = in_child(refuse);
    ASSERT_TRUE(outcome.finished) << "the child did not finish within " << kPatience.count() << " s";
    EXPECT_TRUE(outcome.refused);
    EXPECT_LT(outcome.grown_kib, kAllowedGrowthKiB) << "peak memory grew by " << outcome.grown_kib << " KiB";
}

bool named_with_reason(const char *failure) { return failure && std::string(failure).find(kReason) != std::string::npos; }

// Why the decoder refused, as its callers got it (the link wraps below note every refusal).
std::mutex g_refusals_mutex;
std::vector<std::string> g_refusals;

void note_refusal(const std::string &why)
{
    std::lock_guard<std::mutex> lock(g_refusals_mutex);
    g_refusals.push_back(why);
}

// Whether every refusal noted was for the reason; what was noted goes to standard error otherwise
// (the child's verdict is one bit).
bool refused_only_for_the_reason()
{
    std::lock_guard<std::mutex> lock(g_refusals_mutex);
    bool only = !g_refusals.empty();
    for (const std::string &why : g_refusals) only = only && why == kReason;
    if (!only) {
        std::fprintf(stderr, "%zu refusals:", g_refusals.size());
        for (const std::string &why : g_refusals) std::fprintf(stderr, " \"%s\"", why.c_str());
        std::fprintf(stderr, "\n");
    }
    return only;
}

using DuckPack = std::unique_ptr<DuckTexturePack, decltype(&duck_texture_pack_destroy)>;
using HashPack = std::unique_ptr<HdTexturePack, decltype(&hd_texture_pack_destroy)>;

// A DuckStation-style pack whose one replacement is the image.
fs::path duck_pack_dir()
{
    const fs::path root = fresh_dir() / kGameId;
    write_file(root / "replacements" / kDuckName, bomb());
    return root;
}

DuckPack open_duck_pack(const fs::path &root)
{
    DuckTexturePack *pack = nullptr;
    char error[256] = {};
    duck_texture_pack_create(root.c_str(), &pack, error, sizeof error);
    return DuckPack(pack, duck_texture_pack_destroy);
}

// A hash-keyed pack whose one image, key 1-2, is the image.
HashPack open_hash_pack()
{
    const fs::path root = fresh_dir();
    write_file(root / "00000001-00000002.png", bomb());
    HdTexturePack *pack = nullptr;
    char error[256] = {};
    hd_texture_pack_create(root.c_str(), &pack, error, sizeof error);
    return HashPack(pack, hd_texture_pack_destroy);
}

// The pack's preload on 4 threads leaves the image out, named with the reason.
template <typename Pack, typename Preload, typename Failure>
bool preload_refuses(Pack *pack, Preload preload, Failure failure)
{
    TexturePreloadStats stats{};
    const int result = pack ? preload(pack, ~0ull, 4, &stats) : -2;
    const char *named = pack ? failure(pack, 0) : nullptr;
    if (result == 0 && stats.failed == 1 && named_with_reason(named)) return true;
    // The child's verdict is one bit: what it saw goes to standard error.
    std::fprintf(stderr, "preload: result %d, %llu failed, first failure: %s\n", result,
                 static_cast<unsigned long long>(stats.failed), named ? named : "(none)");
    return false;
}

} // namespace

// texture_image_stb_load and texture_image_decode (the overload that decodes into a pack's
// pixels), by their C++ names.
extern "C" {
const char *__real__Z22texture_image_stb_loadPKvmPPhRiS3_(const void *data, std::size_t size, unsigned char **rgba,
                                                          int &width, int &height);
bool __real__Z20texture_image_decodePKvmmR20DecodedTexturePixelsRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const void *data, std::size_t size, std::uint64_t max_decoded_bytes, DecodedTexturePixels &out, std::string &error);

const char *__wrap__Z22texture_image_stb_loadPKvmPPhRiS3_(const void *data, std::size_t size, unsigned char **rgba,
                                                          int &width, int &height)
{
    const char *failure = __real__Z22texture_image_stb_loadPKvmPPhRiS3_(data, size, rgba, width, height);
    if (failure) note_refusal(failure);
    return failure;
}

bool __wrap__Z20texture_image_decodePKvmmR20DecodedTexturePixelsRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const void *data, std::size_t size, std::uint64_t max_decoded_bytes, DecodedTexturePixels &out, std::string &error)
{
    const bool decoded =
        __real__Z20texture_image_decodePKvmmR20DecodedTexturePixelsRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
            data, size, max_decoded_bytes, out, error);
    if (!decoded) note_refusal(error);
    return decoded;
}
}

TEST(TextureDecodeBomb, TheFileIsAboutAMebibyte)
{
    EXPECT_GT(bomb().size(), 1000000u);
    EXPECT_LT(bomb().size(), 1100000u);
}

TEST(TextureDecodeBomb, TheDecoderRefusesIt)
{
    expect_refused_within_memory([] {
        DecodedTextureImage image;
        std::string error;
        return !texture_image_decode(bomb().data(), bomb().size(), kTextureImageMaxDecodedBytes, image, error) &&
               error == kReason;
    });
}

TEST(TextureDecodeBomb, TheDuckStationStyleWorkerRefusesIt)
{
    const fs::path root = duck_pack_dir();
    expect_refused_within_memory([&root] {
        const DuckPack pack = open_duck_pack(root);
        return pack && eventually([&pack] { return duck_texture_pack_request_decode(pack.get(), 1) < 0; }) &&
               refused_only_for_the_reason();
    });
}

TEST(TextureDecodeBomb, TheHashKeyedWorkerRefusesIt)
{
    expect_refused_within_memory([] {
        const HashPack pack = open_hash_pack();
        return pack && eventually([&pack] { return hd_texture_pack_request_decode(pack.get(), 1, 2) < 0; }) &&
               refused_only_for_the_reason();
    });
}

TEST(TextureDecodeBomb, TheDuckStationStylePreloadRefusesIt)
{
    const fs::path root = duck_pack_dir();
    expect_refused_within_memory([&root] {
        return preload_refuses(open_duck_pack(root).get(), duck_texture_pack_preload, duck_texture_pack_preload_failure);
    });
}

TEST(TextureDecodeBomb, TheHashKeyedPreloadRefusesIt)
{
    expect_refused_within_memory(
        [] { return preload_refuses(open_hash_pack().get(), hd_texture_pack_preload, hd_texture_pack_preload_failure); });
}

TEST(TextureDecodeBomb, TheInstallCheckRefusesIt)
{
    const fs::path root = duck_pack_dir();
    expect_refused_within_memory([&root] {
        char folder[4096];
        char message[1024] = {};
        const int valid =
            gpu_hd_textures_validate_install(root.c_str(), kGameId, folder, sizeof folder, message, sizeof message);
        const bool refused =
            valid == 0 && std::string(message) == std::string("Not installed - Invalid image ") + kDuckName + ": " + kReason;
        if (!refused) std::fprintf(stderr, "install check: %d, %s\n", valid, message);
        return refused;
    });
}

TEST(TextureDecodeBomb, TheMovieFrameDecodersRefuseIt)
{
    const fs::path movie = fresh_dir() / "movie0";
    write_file(movie / "frames" / "000000.png", bomb());
    expect_refused_within_memory([&movie] {
        std::vector<fmv_hd::Movie> movies(1);
        movies[0].folder = movie.string();
        fmv_hd::Ring ring;
        if (!fmv_hd::ring_start(ring, movies)) return false;
        fmv_hd::ShownCopy shown;
        fmv_hd::ring_serve(ring, 0, 0, 1, 1, shown);
        const bool refused = eventually([&ring] {
            std::lock_guard<std::mutex> lock(ring.mutex);
            for (const fmv_hd::Slot &slot : ring.slots)
                if (slot.movie == 0 && slot.frame == 0) return slot.state == fmv_hd::SLOT_FAILED;
            return false;
        });
        fmv_hd::ring_stop(ring);
        return refused && refused_only_for_the_reason();
    });
}
