// Writing one texture dump: the PNG's bytes, decoding by stb_image, publishing under the target
// name without overwriting (also on file systems without hard links, through the link seam below),
// the dump folder, every failure text, and the temporary names of dumps made at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <zlib.h>

#include "texpacks/duckstation_texture_dump.h"

namespace fs = std::filesystem;
using duck_pack::Image;
using Bytes = std::vector<std::uint8_t>;

// The link seam: the dump writer's hard link goes through this definition, which the tests can make
// fail like a file system without hard links, or race with another writer. Every call records the
// temporary name it was given.
namespace {

// The ways the replaced link call can answer. CreateTargetFirst makes the target and then links
// for real, so the kernel itself refuses because the name exists. CreateTargetThenFail also makes
// the target but returns the stored error, so the caller is not told by the link that somebody
// else was first.
enum class LinkMode { Real, CreateTargetFirst, Fail, CreateTargetThenFail };

// Shared by the test's own thread and the threads that write dumps, so every access to the three
// fields below takes the mutex.
struct LinkSeam {
    std::mutex mutex;
    LinkMode mode = LinkMode::Real;
    // The errno reported by the two failing modes; the other two modes ignore it.
    int error = 0;
    std::vector<std::string> sources;
};

// The state is a function-local static, so it is built on first use, even if a link is made before
// this file's globals are initialised, and its construction is thread-safe.
LinkSeam &link_seam()
{
    static LinkSeam seam;
    return seam;
}

// Plays the other writer. O_EXCL makes the open fail when the name is taken, and that failure is
// ignored, so a target that already exists stays as it is. A failed write ends the whole test
// program, since the caller has no way to report it.
void create_file_at(int dir, const char *name, const std::string &content)
{
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, content.data(), content.size()) < 0) std::abort();
    close(fd);
}

// Tests read this text back from the target to prove that a dump did not replace the other
// writer's file.
const char kOtherWriter[] = "written by another writer";

} // namespace

// A definition in the test program takes precedence over the C library's function of the same
// name, so the signature, the C linkage and the noexcept have to agree with the declaration in
// unistd.h.
extern "C" int linkat(int old_dir, const char *old_path, int new_dir, const char *new_path, int flags) noexcept
{
    LinkSeam &seam = link_seam();
    LinkMode mode;
    int error;
    {
        // The lock covers only the recording and the copying of mode and error. The file system
        // calls below run without it, so links made by several threads can still overlap.
        std::lock_guard<std::mutex> lock(seam.mutex);
        seam.sources.emplace_back(old_path);
        mode = seam.mode;
        error = seam.error;
    }
    if (mode == LinkMode::CreateTargetFirst || mode == LinkMode::CreateTargetThenFail)
        create_file_at(new_dir, new_path, kOtherWriter);
    if (mode == LinkMode::Fail || mode == LinkMode::CreateTargetThenFail) {
        // Set last, because create_file_at makes system calls of its own that may change errno.
        errno = error;
        return -1;
    }
    // Goes straight to the kernel; calling linkat here would call this function again without end.
    // On failure syscall returns -1 and sets errno just as the library function does.
    return static_cast<int>(syscall(SYS_linkat, old_dir, old_path, new_dir, new_path, flags));
}

namespace {

// Reads four bytes from `at` without a bounds check, so callers check the size first. Each shifted
// byte is widened to 32 unsigned bits before its shift, because a byte of 0x80 or more shifted by
// 24 would not fit a signed int. The bytes 00 00 01 2C give 300.
std::uint32_t be32(const Bytes &b, size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Appends the highest byte first: 13 becomes 00 00 00 0D.
void put_be32(Bytes &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk with its CRC worked out by zlib, independently of the writer under test.
void put_chunk(Bytes &out, const char *type, const Bytes &data)
{
    // The length field counts the data alone, without the type and the CRC, so a chunk takes 12
    // bytes more than its data.
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers type and data together, so both are joined in one buffer first. The type has
    // to be four characters long.
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A file that cannot be opened gives an empty vector, so a missing dump shows up as a failed
// comparison and not as an exception. The stream buffer iterators take the bytes as they are,
// without skipping white space.
Bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path &path)
{
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Four bytes per pixel, filled from the byte's index alone, so the same size gives the same
// picture in each call and a test can build the expected pixels again.
Image pattern_image(std::uint32_t w, std::uint32_t h)
{
    Image image;
    image.width = w;
    image.height = h;
    image.pixels.allocate(std::size_t{w} * h * 4);
    // The multiplication scatters neighbouring indices: byte 0 is 0 and byte 1 is 2654435761 >> 13
    // = 324027, cut to 187. Swapped channels or shifted rows would therefore show in a comparison,
    // which a flat colour would hide.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    return image;
}

// The error text of one dump made in a child process after `limit` has run.
template <typename Limit>
std::string dump_in_child(const std::string &target, const Image &image, Limit limit)
{
    int fds[2];
    // The pipe has to exist before the fork so that both processes share it.
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    // The limits are set only in the child, so they end with it and leave the test program alone.
    // What the link seam records there also stays in the child's memory.
    if (child == 0) {
        close(fds[0]);
        limit();
        const std::string error = duck_pack::write_dump(target, image);
        // Success is an empty text, so nothing is sent and the parent just sees the pipe end.
        const ssize_t written = write(fds[1], error.data(), error.size());
        // _exit leaves out the exit handlers and the flushing of stdio buffers copied from the
        // parent, which could otherwise print test output twice.
        _exit(written == static_cast<ssize_t>(error.size()) ? 0 : 1);
    }
    // The parent gives up its own write end; while that is open, read would never report the end
    // of the pipe.
    close(fds[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // The wait is cut into steps of 200 ms so that the deadline below is checked even when the
        // child stays silent. Once the child has gone, poll returns at once for the closed pipe
        // and read gives 0.
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[256];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The killed child is still collected by waitpid below. It did not exit normally, so
            // the caller gets "child failed: child timed out".
            kill(child, SIGKILL);
            text = "child timed out";
            break;
        }
    }
    close(fds[0]);
    int status = -1;
    waitpid(child, &status, 0);
    // A limit that could not be set ends the child with code 2 and arrives here, so it cannot be
    // taken for an empty, successful answer.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
    return text;
}

// Gives each test a folder of its own and puts the link seam back to its plain state before and
// after, since the seam is shared by the whole program.
class DuckDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be an array that
        // can be changed, not a pointer to a literal.
        char pattern[] = "duckdump.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::absolute(pattern);
        // Only named here, not created; making the folder is left to write_dump or to the test.
        dumps_ = root_ / "dumps";
        // set_link takes and releases the mutex itself, so it has to run before the lock below;
        // the mutex is not recursive and the reverse order would hang.
        set_link(LinkMode::Real);
        std::lock_guard<std::mutex> lock(link_seam().mutex);
        link_seam().sources.clear();
    }
    void TearDown() override
    {
        set_link(LinkMode::Real);
        fs::remove_all(root_);
    }

    // Mode and error change under one lock, so a link made at the same moment cannot see a new
    // mode with an old error.
    static void set_link(LinkMode mode, int error = 0)
    {
        std::lock_guard<std::mutex> lock(link_seam().mutex);
        link_seam().mode = mode;
        link_seam().error = error;
    }

    // Returns a copy made under the lock, which the caller can walk while other threads go on
    // adding names.
    static std::vector<std::string> link_sources()
    {
        std::lock_guard<std::mutex> lock(link_seam().mutex);
        return link_seam().sources;
    }

    std::string target(const std::string &name = "texupload-C16-00000000000000A1-1x1-0-0-1x1.png") const
    {
        return (dumps_ / name).string();
    }

    // Whatever is left in the folder whose name holds ".partial-".
    static std::vector<std::string> partial_files(const fs::path &dir)
    {
        std::vector<std::string> found;
        // With an error code the iterator does not throw for a missing folder but yields nothing,
        // so a folder that was never made counts as having no leftovers.
        std::error_code ec;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec))
            if (entry.path().filename().string().find(".partial-") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }

    // An ASSERT here leaves only this helper, not the test that called it.
    static void expect_decodes_to(const fs::path &path, const Image &image)
    {
        const Bytes file = read_file(path);
        int w = 0, h = 0, channels = 0;
        // The last argument asks for four channels in the result, while `channels` reports what
        // the file itself holds; checking it for 4 below proves that alpha was stored and not
        // added by the decoder.
        stbi_uc *decoded = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(static_cast<std::uint32_t>(w), image.width);
        EXPECT_EQ(static_cast<std::uint32_t>(h), image.height);
        EXPECT_EQ(channels, 4);
        EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), decoded));
        stbi_image_free(decoded);
    }

    fs::path root_;
    fs::path dumps_;
};

TEST_F(DuckDumpTest, OneByOneDumpIsSeventyThreeExactBytes)
{
    Image image;
    image.width = 1;
    image.height = 1;
    const std::uint8_t pixel[] = {0x11, 0x22, 0x33, 0x44};
    image.pixels.assign(pixel, pixel + sizeof pixel);
    ASSERT_EQ(duck_pack::write_dump(target(), image), "");

    Bytes expected = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width 1 and height 1 as big-endian words, then 8 bits per channel, colour type 6 (RGBA), and
    // zeros for compression, filter and interlace.
    put_chunk(expected, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    // Adler-32 of 00 11 22 33 44: a = 1 + 0xAA = 0xAB; b = 0x01 + 0x12 + 0x34 + 0x67 + 0xAB = 0x159.
    put_chunk(expected, "IDAT", {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44,
                                 0x01, 0x59, 0x00, 0xAB});
    put_chunk(expected, "IEND", {});
    // Signature 8, IHDR 12 + 13, IDAT 12 + 16 and IEND 12 make 73.
    ASSERT_EQ(expected.size(), 73u);
    EXPECT_EQ(read_file(target()), expected);
    expect_decodes_to(target(), image);
}

TEST_F(DuckDumpTest, LargeDumpDecodesToItsPixelsFromSixStoredBlocks)
{
    const Image image = pattern_image(300, 300);
    ASSERT_EQ(duck_pack::write_dump(target(), image), "");
    expect_decodes_to(target(), image);

    // One IDAT right after IHDR holding the whole stream: 360,300 filtered bytes in stored blocks.
    const Bytes file = read_file(target());
    // The fixed positions used below: the signature fills bytes 0 to 7 and IHDR 8 to 32, so the
    // IDAT length starts at 33, its type at 37 and its data at 41.
    ASSERT_GT(file.size(), 41u);
    ASSERT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
    const std::uint32_t idat_size = be32(file, 33);
    EXPECT_EQ(file.size(), 8u + 25u + 12u + idat_size + 12u);
    // Skips the two-byte zlib header in front of the first block.
    size_t at = 41 + 2;
    std::vector<std::uint32_t> lengths;
    bool final_seen = false;
    while (!final_seen && at + 5 <= file.size()) {
        // A stored block opens with a whole byte, because the data before it ended on a byte
        // boundary: 1 marks the last block, 0 the others. Anything else would mean a compressed
        // block.
        final_seen = file[at] == 1;
        EXPECT_TRUE(file[at] == 0 || file[at] == 1);
        // Block lengths are little-endian, unlike the chunk lengths, and are followed by their
        // complement as a check.
        const std::uint32_t len = file[at + 1] | std::uint32_t{file[at + 2]} << 8;
        const std::uint32_t nlen = file[at + 3] | std::uint32_t{file[at + 4]} << 8;
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        lengths.push_back(len);
        at += 5 + len;
    }
    // 300 rows of 1 filter byte and 1200 pixel bytes make 360,300. Five full blocks take 327,675
    // of them, which leaves 32,625.
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{65535, 65535, 65535, 65535, 65535, 32625}));
    // Behind the last block only the four bytes of the Adler-32 remain before the IDAT data ends.
    EXPECT_EQ(at + 4, 41u + idat_size);
}

TEST_F(DuckDumpTest, PublishedOwnerOnlyUnderTheTargetNameWithNoTemporaryLeft)
{
    // A mask of 022 would leave group and others their read right, so the 0600 below has to come
    // from the writer. The old mask is put back before the first ASSERT, which could leave the
    // test early.
    const mode_t old_mask = umask(022);
    const std::string error = duck_pack::write_dump(target(), pattern_image(4, 2));
    umask(old_mask);
    ASSERT_EQ(error, "");
    struct stat status;
    // lstat does not follow links, so a symbolic link under the target name would fail the
    // regular-file check.
    ASSERT_EQ(lstat(target().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // After a hard link the file has two names for a moment; a count of 1 shows that the temporary
    // one was removed.
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_TRUE(partial_files(dumps_).empty());
    // The temporary name lies beside the target: the target's name, ".partial-" and a number.
    const std::vector<std::string> sources = link_sources();
    ASSERT_EQ(sources.size(), 1u);
    const std::string prefix = "texupload-C16-00000000000000A1-1x1-0-0-1x1.png.partial-";
    ASSERT_EQ(sources[0].compare(0, prefix.size(), prefix), 0) << sources[0];
    EXPECT_EQ(sources[0].find_first_not_of("0123456789", prefix.size()), std::string::npos);
}

TEST_F(DuckDumpTest, ExistingTargetIsLeftUntouchedAndCountsAsDone)
{
    fs::create_directories(dumps_);
    const fs::path outside = root_ / "outside.png";
    std::ofstream(outside) << "outside";
    struct Case {
        const char *what;
        std::string name;
        // A plain function pointer is enough because the lambdas below capture nothing; each
        // builds one obstacle under the target name.
        void (*make)(const fs::path &target, const fs::path &outside);
    };
    const Case cases[] = {
        {"regular file", "a.png", [](const fs::path &t, const fs::path &) { std::ofstream(t) << "kept"; }},
        {"link to a file", "b.png", [](const fs::path &t, const fs::path &o) { fs::create_symlink(o, t); }},
        {"dangling link", "c.png", [](const fs::path &t, const fs::path &) { fs::create_symlink("missing.png", t); }},
        {"folder", "d.png", [](const fs::path &t, const fs::path &) { fs::create_directory(t); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(dumps_ / c.name, outside);
        EXPECT_EQ(duck_pack::write_dump(target(c.name), pattern_image(2, 2)), "");
    }
    EXPECT_EQ(read_text(dumps_ / "a.png"), "kept");
    EXPECT_EQ(read_text(outside), "outside");
    // Checked as a link because fs::exists follows it and would say false both before and after.
    // Had the dump been written through the link, missing.png would exist.
    EXPECT_TRUE(fs::is_symlink(dumps_ / "c.png"));
    EXPECT_FALSE(fs::exists(dumps_ / "missing.png"));
    EXPECT_TRUE(link_sources().empty()); // nothing was written
    EXPECT_TRUE(partial_files(dumps_).empty());
}

TEST_F(DuckDumpTest, TargetCreatedByAnotherWriterBeforeThePublishCountsAsDone)
{
    for (const LinkMode mode : {LinkMode::CreateTargetFirst, LinkMode::CreateTargetThenFail}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // The target left by the first round would count as done before any link was tried, so the
        // second mode would test nothing.
        fs::remove_all(dumps_);
        // In the first mode the kernel answers that the name exists and EPERM is not used. In the
        // second the writer sees EPERM, turns to renaming, and has to find the target taken there.
        set_link(mode, EPERM);
        EXPECT_EQ(duck_pack::write_dump(target(), pattern_image(3, 3)), "");
        EXPECT_EQ(read_text(target()), kOtherWriter);
        EXPECT_TRUE(partial_files(dumps_).empty());
    }
}

// Without hard links the dump is renamed into place, still never over an existing file.
TEST_F(DuckDumpTest, FileSystemsWithoutHardLinksPublishByRenaming)
{
    // These three errors lead to renaming; the next test holds errors that do not.
    for (const int error : {EPERM, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(error);
        fs::remove_all(dumps_);
        set_link(LinkMode::Fail, error);
        const Image image = pattern_image(5, 7);
        ASSERT_EQ(duck_pack::write_dump(target(), image), "");
        expect_decodes_to(target(), image);
        struct stat status;
        ASSERT_EQ(lstat(target().c_str(), &status), 0);
        // The renamed file has to be as private as a linked one.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_TRUE(partial_files(dumps_).empty());
    }
}

TEST_F(DuckDumpTest, OtherLinkFailuresAreReportedAndLeaveNothing)
{
    for (const int error : {EIO, EXDEV, ENOSPC, EMLINK}) {
        SCOPED_TRACE(error);
        fs::remove_all(dumps_);
        set_link(LinkMode::Fail, error);
        EXPECT_EQ(duck_pack::write_dump(target(), pattern_image(2, 2)), "cannot publish texture dump PNG");
        // symlink_status looks at the name itself, so even a dangling link left there would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
        EXPECT_TRUE(partial_files(dumps_).empty());
    }
}

TEST_F(DuckDumpTest, OnlyTheDumpFolderItselfIsEverCreated)
{
    const Image image = pattern_image(2, 2);
    // Missing: made inside the pack root.
    ASSERT_EQ(duck_pack::write_dump(target(), image), "");
    EXPECT_TRUE(fs::is_directory(dumps_));

    // A pack root that does not exist is not made.
    const fs::path gone = root_ / "gone" / "dumps" / "a.png";
    EXPECT_EQ(duck_pack::write_dump(gone.string(), image),
              "cannot create texture dump directory: No such file or directory");
    EXPECT_FALSE(fs::exists(root_ / "gone"));

    // "dumps" is a regular file.
    const fs::path file_root = root_ / "file-pack";
    fs::create_directory(file_root);
    std::ofstream(file_root / "dumps") << "not a folder";
    EXPECT_EQ(duck_pack::write_dump((file_root / "dumps" / "a.png").string(), image),
              "cannot create texture dump directory: Not a directory");
    EXPECT_EQ(read_text(file_root / "dumps"), "not a folder");

    // "dumps" links elsewhere: refused (the system calls the link no folder), nothing written there.
    const fs::path link_root = root_ / "link-pack";
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directory(link_root);
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, link_root / "dumps");
    EXPECT_EQ(duck_pack::write_dump((link_root / "dumps" / "a.png").string(), image),
              "cannot create texture dump directory: Not a directory");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(DuckDumpTest, ImagesThatCannotBeWrittenLeaveNothing)
{
    Image empty;
    Image short_pixels = pattern_image(4, 4);
    // One byte short of the 64 that 4 x 4 pixels need; the next image is one whole pixel too long.
    short_pixels.pixels.assign(4 * 4 * 4 - 1, 0x5A);
    Image long_pixels = pattern_image(4, 4);
    long_pixels.pixels.assign(4 * 4 * 4 + 4, 0x5A);
    Image too_tall;
    // Zero width times any height needs zero bytes, so the empty pixel buffer agrees with the size
    // and only a check of the dimensions can refuse this image.
    too_tall.width = 0;
    too_tall.height = 0x80000000u;
    for (const Image *image : {&empty, &short_pixels, &long_pixels, &too_tall}) {
        SCOPED_TRACE(image->pixels.size());
        EXPECT_EQ(duck_pack::write_dump(target(), *image), "cannot write texture dump PNG");
        EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
        EXPECT_TRUE(partial_files(dumps_).empty());
    }
}

TEST_F(DuckDumpTest, NoFileDescriptorLeftForTheTemporaryFile)
{
    const std::string error = dump_in_child(target(), pattern_image(2, 2), [] {
        // The lowest free descriptor goes to the dump folder; none is left after it.
        const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowest);
        // The limit is one above the highest number that may be opened: with `lowest` 5 it is 6,
        // so 5 can still be used once. It bars only new descriptors, so the pipe's write end keeps
        // working even if its number is higher.
        const rlimit limit{static_cast<rlim_t>(lowest + 1), static_cast<rlim_t>(lowest + 1)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    });
    EXPECT_EQ(error, "cannot create temporary texture dump PNG");
    // The folder is made before the temporary file, so it stays although the dump failed.
    EXPECT_TRUE(fs::is_directory(dumps_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    EXPECT_TRUE(partial_files(dumps_).empty());
}

TEST_F(DuckDumpTest, FileSizeLimitGivesAWriteFailureAndLeavesNothing)
{
    const std::string error = dump_in_child(target(), pattern_image(300, 300), [] {
        // By default this signal kills the process when a file grows past its limit. Ignored, it
        // lets the write fail with an error that the dump can report.
        signal(SIGXFSZ, SIG_IGN);
        // A 300 x 300 dump is over 360,000 bytes, so the 4096 allowed run out in the middle of the
        // file. The limit holds for regular files, so the error text still passes through the
        // pipe.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    });
    EXPECT_EQ(error, "cannot write texture dump PNG");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    EXPECT_TRUE(partial_files(dumps_).empty());
}

TEST_F(DuckDumpTest, DumpsMadeAtOnceUseDistinctTemporaryNames)
{
    const fs::path other_root = root_ / "other-pack";
    fs::create_directory(other_root);
    // Read before the first dump of this test, so it serves as the base for the upper bound
    // checked at the end.
    const std::uint64_t now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    constexpr int kPerPack = 40;
    // Each thread gets its own folder and its own list of errors, so the lists need no lock; they
    // are read only after both joins.
    auto dump_many = [](fs::path dumps, std::vector<std::string> *errors) {
        for (int i = 0; i < kPerPack; ++i)
            errors->push_back(duck_pack::write_dump((dumps / (std::to_string(i) + ".png")).string(),
                                                    pattern_image(16, 16)));
    };
    std::vector<std::string> first_errors, second_errors;
    std::thread first(dump_many, dumps_, &first_errors);
    std::thread second(dump_many, other_root / "dumps", &second_errors);
    first.join();
    second.join();
    for (const std::vector<std::string> *errors : {&first_errors, &second_errors})
        for (const std::string &error : *errors) EXPECT_EQ(error, "");

    std::vector<std::uint64_t> numbers;
    for (const std::string &source : link_sources()) {
        const size_t at = source.find(".partial-");
        ASSERT_NE(at, std::string::npos) << source;
        // 9 is the length of ".partial-", so only the digits are parsed.
        numbers.push_back(std::stoull(source.substr(at + 9)));
    }
    ASSERT_EQ(numbers.size(), 2u * kPerPack);
    std::sort(numbers.begin(), numbers.end());
    // After sorting, equal numbers would be neighbours, so finding no equal pair proves all 80
    // distinct.
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    // One counter for both packs, seeded from the steady clock at start: the numbers follow each
    // other, far from 0 and not past the clock's current count plus the dumps made since.
    EXPECT_EQ(numbers.back() - numbers.front(), 2u * kPerPack - 1);
    EXPECT_GT(numbers.front(), 1000000u);
    EXPECT_LE(numbers.back(), now + 10000u);
    EXPECT_TRUE(partial_files(dumps_).empty());
    EXPECT_TRUE(partial_files(other_root / "dumps").empty());
}

} // namespace
