// Hostile files through the entry points a user has: the game program's --disc, --bios and
// --memcard-dir, and the guest runner's program, --bios, --disc and --card-dir, each given a FIFO,
// a folder, a device, a sparse file of 9 GiB, a file that only root may read (run as "nobody"), a
// path of 5,000 characters and a name that is no UTF-8. Every run must end within its deadline
// with a non-zero status and one line that names the file and the opener's reason, and leave the
// hostile entry as it was. Beside them: the file-size limit, "--help" and a card folder whose
// cards cannot be created.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
// A refusal comes at start-up; a hang is caught long before the suite's own timeout.
constexpr auto kDeadline = std::chrono::seconds(30);

struct RunResult {
    bool finished = false; // ended before the deadline
    bool signalled = false;
    int status = -1;
    std::string out, err;
};

struct RunOptions {
    bool as_nobody = false;
    std::optional<rlim_t> file_size_limit;
    std::vector<std::pair<std::string, std::string>> env;
};

// Runs program with args in cwd, output to files in cwd; killed (and reported unfinished) when it
// outlives the deadline.
RunResult run(const fs::path &program, const std::vector<std::string> &args, const fs::path &cwd, const RunOptions &o = {})
{
    const fs::path out_path = cwd / ".run.out", err_path = cwd / ".run.err";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        for (const auto &[name, value] : o.env) ::setenv(name.c_str(), value.c_str(), 1);
        ::unsetenv("DISPLAY");
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        if (o.file_size_limit) {
            const rlimit limit{*o.file_size_limit, *o.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (o.as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.err = host_test::read_file(err_path);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.finished = true;
    result.signalled = WIFSIGNALED(status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = host_test::read_file(out_path);
    result.err = host_test::read_file(err_path);
    return result;
}

// What a hostile entry is, to see that a run left it as it was.
struct Entry {
    fs::file_type type = fs::file_type::none;
    std::uintmax_t size = 0;
    std::string bytes; // small regular files only
    bool operator==(const Entry &) const = default;
};

Entry entry_of(const fs::path &path)
{
    Entry e;
    std::error_code ec;
    e.type = fs::symlink_status(path, ec).type();
    if (e.type == fs::file_type::regular) {
        e.size = fs::file_size(path, ec);
        if (e.size < (1u << 20)) e.bytes = host_test::read_file(path);
    }
    return e;
}

enum class Kind { Fifo, Folder, Device, Sparse, RootOnly, LongPath, NotUtf8 };

struct Hostile {
    Kind kind;
    const char *what;
};

const Hostile kHostiles[] = {
    {Kind::Fifo, "FIFO"},
    {Kind::Folder, "folder"},
    {Kind::Device, "device"},
    {Kind::Sparse, "sparse file of 9 GiB"},
    {Kind::RootOnly, "file only root may read"},
    {Kind::LongPath, "path of 5,000 characters"},
    {Kind::NotUtf8, "empty file whose name is no UTF-8"},
};

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "nobody" must reach the scratch folder and what it holds.
        fs::permissions(dir_.path(), fs::perms::all);
        fs::create_directories(inputs_);
        fs::permissions(inputs_, fs::perms::all);
        // The program keeps its files beside itself: reached through a link in the scratch folder,
        // nothing lands in the build folder.
        fs::create_symlink(PSX_RUNTIME_EXE, product_);
    }

    // The hostile entry of that kind in the inputs folder (or, for a device, the device itself).
    fs::path make(Kind kind)
    {
        switch (kind) {
        case Kind::Fifo: {
            const fs::path p = inputs_ / "fifo.bin";
            EXPECT_EQ(::mkfifo(p.c_str(), 0666), 0);
            return p;
        }
        case Kind::Folder: {
            const fs::path p = inputs_ / "folder.bin";
            fs::create_directories(p / "inside");
            return p;
        }
        case Kind::Device: return "/dev/zero";
        case Kind::Sparse: {
            const fs::path p = inputs_ / "sparse.bin";
            host_test::write_file(p, "");
            fs::resize_file(p, 9ull << 30);
            return p;
        }
        case Kind::RootOnly: {
            const fs::path p = inputs_ / "root-only.bin";
            host_test::write_file(p, std::string(4096, 'r'));
            fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
            return p;
        }
        case Kind::LongPath: {
            std::string p = inputs_.string();
            while (p.size() < 5000) p += "/" + std::string(200, 'L');
            return p;
        }
        case Kind::NotUtf8: {
            const fs::path p = inputs_ / "\xff\xfe-image.bin";
            host_test::write_file(p, "");
            return p;
        }
        }
        return {};
    }

    static bool needs_nobody(Kind kind) { return kind == Kind::RootOnly; }

    // Whether "nobody" reaches the programs and the files every case hands them: a build tree
    // under a folder only root may enter (a CI clone in a private temporary folder) keeps it out,
    // and then the case says so rather than failing on an exec that never happened.
    static bool nobody_reaches_the_build()
    {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
            const std::string hello = std::string(PSX_GUEST_DIR) + "/hello.exe";
            const bool reached = ::access(PSX_RUN_PATH, X_OK) == 0 && ::access(PSX_RUNTIME_EXE, X_OK) == 0 &&
                                 ::access(hello.c_str(), R_OK) == 0 && ::access(PSX_INTERP_ROM, R_OK) == 0;
            ::_exit(reached ? 0 : 1);
        }
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Runs the case: skipped for "nobody" when the tests do not run as root, or when "nobody"
    // cannot reach the build tree.
    std::optional<RunResult> attempt(Kind kind, const fs::path &program, const std::vector<std::string> &args)
    {
        if (needs_nobody(kind) && ::geteuid() != 0) return std::nullopt;
        if (needs_nobody(kind) && !nobody_reaches_the_build()) {
            std::printf("[ NOTE ] the build tree is out of reach of \"nobody\": the root-only case is not run\n");
            return std::nullopt;
        }
        RunOptions options;
        options.as_nobody = needs_nobody(kind);
        options.env = {{"HOME", (dir_ / "home").string()}, {"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "dummy"}};
        return run(program, args, dir_.path(), options);
    }

    host_test::TempDir dir_;
    const fs::path inputs_ = dir_ / "inputs";
    const fs::path product_ = dir_ / "Cobalt_Rails_Davorailed";
};

// ---- The guest runner ----

// The opener's reason for each kind, as the runner's checks see it (the cap given).
std::string runner_reason(Kind kind, const std::string &cap)
{
    switch (kind) {
    case Kind::Fifo:
    case Kind::Folder:
    case Kind::Device: return "not a regular file";
    case Kind::Sparse: return "larger than " + cap + " bytes";
    case Kind::RootOnly: return "Permission denied";
    case Kind::LongPath: return "File name too long";
    case Kind::NotUtf8: return "";
    }
    return {};
}

TEST_F(HostileInput, TheGuestRunnerRefusesEachWithTheOpenersReason)
{
    const std::string hello = std::string(PSX_GUEST_DIR) + "/hello.exe";
    for (const Hostile &h : kHostiles) {
        struct Point {
            const char *option;
            std::string line; // the whole line on standard error
        };
        fs::remove_all(inputs_);
        fs::create_directories(inputs_);
        fs::permissions(inputs_, fs::perms::all);
        const fs::path bad = make(h.kind);
        const std::string p = bad.string();
        // 512 KiB and 8 GiB: the BIOS ROM's size and the cap on a disc image.
        const std::string bios_reason = runner_reason(h.kind, "524288");
        const std::string disc_reason = runner_reason(h.kind, "8589934592");
        const Point points[] = {
            {"--bios", h.kind == Kind::NotUtf8 ? "psx-run: the BIOS " + p + " is 0 bytes (expected 524288)"
                                               : "psx-run: the BIOS " + p + " does not open: " + bios_reason},
            {"--disc", h.kind == Kind::NotUtf8 ? "psx-run: the disc image " + p + " does not open: it is empty"
                                               : "psx-run: the disc image " + p + " does not open: " + disc_reason},
            {"program", h.kind == Kind::Sparse ? "psx-run: " + p +
                                                     ": Invalid magic identifier. Expected 'PS-X EXE', got "
                                                     "'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'"
                        : h.kind == Kind::NotUtf8
                            ? "psx-run: " + p + ": File too small: 0 bytes (minimum 2052 bytes)"
                            : "psx-run: " + p + ": Failed to open file: " + p + " (" + disc_reason + ")"},
        };
        for (const Point &point : points) {
            SCOPED_TRACE(std::string(h.what) + " as " + point.option);
            const Entry before = entry_of(bad);
            const std::vector<std::string> args =
                std::string(point.option) == "program" ? std::vector<std::string>{p}
                                                       : std::vector<std::string>{point.option, p, hello};
            const std::optional<RunResult> r = attempt(h.kind, PSX_RUN_PATH, args);
            if (!r) continue;
            ASSERT_TRUE(r->finished) << "hung; standard error so far:\n" << r->err;
            EXPECT_EQ(r->status, 1) << r->err;
            EXPECT_EQ(r->err, point.line + "\n");
            EXPECT_EQ(r->out, "");
            EXPECT_TRUE(entry_of(bad) == before) << "the entry was changed";
        }
    }
}

// A card folder whose cards are no files: the runner names the card and why, and leaves them.
TEST_F(HostileInput, TheGuestRunnerRefusesCardsThatAreNoFiles)
{
    const std::string memcard = std::string(PSX_GUEST_DIR) + "/memcard.exe";
    struct Case {
        const char *what;
        void (*make)(const fs::path &cards);
        std::string reason;
    };
    const Case cases[] = {
        {"folder", [](const fs::path &c) { fs::create_directories(c / "card1.mcd" / "inside"); }, "not a regular file"},
        {"FIFO", [](const fs::path &c) { ASSERT_EQ(::mkfifo((c / "card1.mcd").c_str(), 0666), 0); },
         "not a regular file"},
        {"device", [](const fs::path &c) { fs::create_symlink("/dev/zero", c / "card1.mcd"); }, "not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cards = inputs_ / c.what;
        fs::create_directories(cards);
        c.make(cards);
        const Entry before = entry_of(cards / "card1.mcd");
        const RunResult r = run(PSX_RUN_PATH, {"--card-dir", cards.string(), memcard}, dir_.path());
        ASSERT_TRUE(r.finished) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "psx-run: memory card 1 " + (cards / "card1.mcd").string() + ": " + c.reason + "\n");
        EXPECT_TRUE(entry_of(cards / "card1.mcd") == before);
    }
    // A card folder that is a FIFO: its cards can neither be read nor created.
    const fs::path fifo = inputs_ / "cards.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const RunResult r = run(PSX_RUN_PATH, {"--card-dir", fifo.string(), memcard}, dir_.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "psx-run: memory card 1 " + (fifo / "card1.mcd").string() + ": Not a directory\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Under a file-size limit below a card's size the card cannot be written back: the run is not
// killed by the signal, says so at the failed write and again at the end, does not end with 0, and
// the card files keep their bytes.
TEST_F(HostileInput, UnderAFileSizeLimitTheRunnerKeepsTheCardsAndSaysWhy)
{
    const fs::path cards = dir_ / "cards";
    const std::string memcard = std::string(PSX_GUEST_DIR) + "/memcard.exe";
    const RunResult fresh = run(PSX_RUN_PATH, {"--card-dir", cards.string(), memcard}, dir_.path());
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::string card1 = host_test::read_file(cards / "card1.mcd");
    const std::string card2 = host_test::read_file(cards / "card2.mcd");
    std::string changed = card1;
    changed[100 * 128] = '\x5A'; // the guest writes sector 100 again, with other bytes than these
    host_test::write_file(cards / "card1.mcd", changed);

    RunOptions limited;
    limited.file_size_limit = 65536;
    const RunResult r =
        run(PSX_RUN_PATH, {"--bios", PSX_INTERP_ROM, "--card-dir", cards.string(), memcard}, dir_.path(), limited);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.signalled) << "killed by the file-size signal";
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line = "quillfern: memory card 1 (" + (cards / "card1.mcd").string() +
                             ") was not saved: File too large; the file keeps its earlier contents\n";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(line, at + 1), std::string::npos) << "said again at the end\n" << r.err;
    EXPECT_EQ(host_test::read_file(cards / "card1.mcd"), changed);
    EXPECT_EQ(host_test::read_file(cards / "card2.mcd"), card2);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(cards)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "no temporary is left";
}

// Without --bios the runner makes a blank ROM in a temporary folder; when the file-size limit
// stops it, the folder goes again and the line says why.
TEST_F(HostileInput, ABlankRomThatCannotBeWrittenLeavesNoFolderAndSaysWhy)
{
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    RunOptions limited;
    limited.file_size_limit = 65536;
    limited.env = {{"TMPDIR", tmp.string()}};
    const std::string hello = std::string(PSX_GUEST_DIR) + "/hello.exe";
    const RunResult r = run(PSX_RUN_PATH, {hello}, dir_.path(), limited);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, 1);
    const std::string head = "psx-run: cannot write a temporary ROM file " + tmp.string() + "/psx-run.";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("/blank-rom.bin: File too large\n")) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary folder is left behind";
}

// A card folder made read-only while the cards are in use: the card cannot be written back. The
// runner and the game program say which card and why, at the failed write and again at the end,
// and their exit status is not 0; the card keeps its bytes. As root the runs are "nobody"'s, who
// may not write into the folder.
TEST_F(HostileInput, ACardThatCannotBeWrittenBackMakesTheRunFail)
{
    const bool root = ::geteuid() == 0;
    if (root && !nobody_reaches_the_build())
        GTEST_SKIP() << "the build tree is out of reach of \"nobody\"";
    const fs::path cards = dir_ / "cards";
    const std::string memcard = std::string(PSX_GUEST_DIR) + "/memcard.exe";
    ASSERT_EQ(run(PSX_RUN_PATH, {"--card-dir", cards.string(), memcard}, dir_.path()).status, 0);
    for (const char *card : {"card1.mcd", "card2.mcd"})
        fs::permissions(cards / card, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    // A disc whose boot file is the card program, for the game program.
    const fs::path tree = dir_ / "disc";
    fs::create_directories(tree);
    host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n");
    fs::copy_file(memcard, tree / "SLUS_123.45");
    const fs::path disc = dir_ / "cards.iso";
    ASSERT_EQ(std::system(("genisoimage -quiet -V CARDS -sysid PLAYSTATION -o '" + disc.string() + "' '" +
                           tree.string() + "' > /dev/null 2>&1")
                              .c_str()),
              0);
    fs::permissions(disc, fs::perms::all);
    const std::string card1 = host_test::read_file(cards / "card1.mcd");
    fs::permissions(cards, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    RunOptions options;
    options.as_nobody = root;
    options.env = {{"HOME", (dir_ / "home").string()}, {"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "dummy"}};
    const std::string line = "quillfern: memory card 1 (" + (cards / "card1.mcd").string() +
                             ") was not saved: Permission denied; the file keeps its earlier contents\n";
    struct Program {
        const char *what;
        fs::path program;
        std::vector<std::string> args;
    };
    const Program programs[] = {
        {"the runner", PSX_RUN_PATH, {"--bios", PSX_INTERP_ROM, "--card-dir", cards.string(), memcard}},
        {"the game program", product_,
         {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--memcard-dir", cards.string(), "--disc",
          disc.string()}},
    };
    for (const Program &p : programs) {
        SCOPED_TRACE(p.what);
        const RunResult r = run(p.program, p.args, dir_.path(), options);
        ASSERT_TRUE(r.finished) << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(line, at + 1), std::string::npos) << "said again at the end\n" << r.err;
        EXPECT_EQ(host_test::read_file(cards / "card1.mcd"), card1);
    }
    fs::permissions(cards, fs::perms::owner_all, fs::perm_options::add);
}

// ---- The game program ----

std::string product_reason(Kind kind, const std::string &cap)
{
    return kind == Kind::Sparse ? "larger than " + cap + " bytes" : runner_reason(kind, cap);
}

TEST_F(HostileInput, TheGameProgramRefusesANamedDiscOrBiosWithTheOpenersReason)
{
    for (const Hostile &h : kHostiles) {
        fs::remove_all(inputs_);
        fs::create_directories(inputs_);
        fs::permissions(inputs_, fs::perms::all);
        const fs::path bad = make(h.kind);
        const std::string p = bad.string();
        // The identification reads at most 100 minutes of raw sectors: 100 * 60 * 75 * 2352 bytes.
        // A BIOS file is refused above 4 MiB.
        const std::string disc_line =
            h.kind == Kind::NotUtf8
                ? std::string()
                : std::string("Disc Image Could Not Be Opened") + ": Could not open the disc image or its CUE-referenced BIN file (" +
                      product_reason(h.kind, "1058400000") + "). Selected path: " + p + "\n";
        const std::string bios_line = h.kind == Kind::NotUtf8
                                          ? std::string("BIOS Mismatch: That BIOS (0 bytes, CRC32 00000000)")
                                          : "BIOS Could Not Be Opened: The PlayStation BIOS could not be opened (" +
                                                product_reason(h.kind, "4194304") +
                                                "). Start the game with --bios and this build's own image, "
                                                PSX_INTERP_ROM " (the build writes it). Selected path: " + p + "\n";
        struct Point {
            const char *what;
            std::vector<std::string> args;
            std::string line;
            const char *refusal;
        };
        const Point points[] = {
            // An empty image opens, shows no volume and cannot be mounted.
            {"--disc", {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", p}, disc_line,
             h.kind == Kind::NotUtf8 ? "disc_not_mounted" : "no_disc"},
            {"--bios", {"--headless", "--no-launcher", "--bios", p}, bios_line, "no_bios"},
        };
        for (const Point &point : points) {
            SCOPED_TRACE(std::string(h.what) + " as " + point.what);
            const Entry before = entry_of(bad);
            const std::optional<RunResult> r = attempt(h.kind, product_, point.args);
            if (!r) continue;
            ASSERT_TRUE(r->finished) << "hung; standard error so far:\n" << r->err;
            EXPECT_EQ(r->status, 1) << r->err;
            if (!point.line.empty()) {
                EXPECT_NE(r->err.find(point.line), std::string::npos) << r->err;
            }
            EXPECT_NE(r->err.find(std::string("quillfern: start refused (") + point.refusal + ")\n"), std::string::npos)
                << r->err;
            EXPECT_EQ(r->out.find("execution completed"), std::string::npos) << "the run must not start";
            EXPECT_TRUE(entry_of(bad) == before) << "the entry was changed";
        }
    }
}

// A game configuration that is no file (a FIFO waits forever for a writer) cannot be read: the
// refusal says so, and does not call it a syntax error.
TEST_F(HostileInput, AGameConfigurationThatIsNoFileCannotBeRead)
{
    for (const Kind kind : {Kind::Fifo, Kind::Folder, Kind::Device}) {
        fs::remove_all(inputs_);
        fs::create_directories(inputs_);
        const std::string p = make(kind).string();
        SCOPED_TRACE(p);
        const RunResult r =
            run(product_, {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--game", p}, dir_.path());
        ASSERT_TRUE(r.finished) << "hung; standard error so far:\n" << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("quillfern: failed to load --game " + p + ": " + p + " cannot be read: not a regular file\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("syntax error"), std::string::npos) << r.err;
    }
}

// A card folder where no card can be created leaves both slots empty: one line at start says so,
// and the run goes on.
TEST_F(HostileInput, TheGameProgramSaysOnceWhenNoCardCanBeInserted)
{
    const fs::path cards = dir_ / "cards";
    fs::create_directories(cards / "card1.mcd");
    fs::create_directories(cards / "card2.mcd");
    const RunResult r = run(product_,
                      {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--memcard-dir", cards.string()},
                      dir_.path());
    ASSERT_TRUE(r.finished) << r.err;
    const std::string line = "quillfern: memory card 1 (" + (cards / "card1.mcd").string() +
                             ") is not inserted: not a regular file; memory card 2 (" +
                             (cards / "card2.mcd").string() + ") is not inserted: not a regular file\n";
    const size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "one line";
    EXPECT_TRUE(fs::is_directory(cards / "card1.mcd") && fs::is_directory(cards / "card2.mcd"));
}

// Under a file-size limit below a card's size the fresh cards cannot be written: the program is
// not killed by the signal, says why the slots stay empty, and leaves no partial card behind.
TEST_F(HostileInput, TheGameProgramSurvivesAFileSizeLimit)
{
    const fs::path cards = dir_ / "cards";
    RunOptions limited;
    limited.file_size_limit = 65536;
    const RunResult r = run(product_,
                            {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--memcard-dir", cards.string()},
                            dir_.path(), limited);
    ASSERT_TRUE(r.finished) << r.err;
    EXPECT_FALSE(r.signalled) << "killed by the file-size signal";
    EXPECT_NE(r.err.find("quillfern: memory card 1 (" + (cards / "card1.mcd").string() +
                         ") is not inserted: cannot be created: File too large; memory card 2 (" +
                         (cards / "card2.mcd").string() + ") is not inserted: cannot be created: File too large\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(cards / "card1.mcd"));
    EXPECT_FALSE(fs::exists(cards / "card2.mcd"));
}

TEST_F(HostileInput, HelpPrintsTheUsageAndStartsNothing)
{
    for (const char *option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const RunResult r = run(product_, {option}, dir_.path());
        ASSERT_TRUE(r.finished) << r.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: " + product_.string() + " [options] [BIOS]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("  --disc IMAGE "), std::string::npos);
        EXPECT_EQ(r.err.find("BIOS needed"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("start refused"), std::string::npos) << r.err;
    }
}

} // namespace
