/*
 * Saves files into scratch folders and checks what the target holds afterwards, what error comes
 * back and how many directory entries remain, since a stray temporary shows up in that count. The
 * lower-level save writes a temporary beside the target and renames it into place. The config-file
 * variant adds folder creation, symlink following and the refusal of read-only or non-regular
 * targets. Cases that change the user, the signal handling or the size limit run in child
 * processes, so the test runner keeps its own settings.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/atomic_write.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using config_test::read_file;
using config_test::scratch_dir;
using config_test::write_file;

namespace {

// Counts direct children only, so a nested tree such as folder/inside is one entry.
size_t entries_in(const fs::path &dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicWriteFile, ReplacesTheTargetAndLeavesNoTemporary)
{
    const fs::path dir = scratch_dir();
    // Longer than the new text, so that old bytes surviving an overwrite in place would show in
    // the comparison.
    write_file(dir / "a.txt", "old contents that are longer");
    // Prefilled so that the check below can tell an untouched string from one that a successful
    // save cleared.
    std::string error = "untouched";
    ASSERT_TRUE(psx::atomic_write_file(dir / "a.txt", "new", &error));
    EXPECT_EQ(read_file(dir / "a.txt"), "new");
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(entries_in(dir), 1u);
}

TEST(AtomicWriteFile, Failures)
{
    const fs::path dir = scratch_dir();
    std::string error;
    EXPECT_FALSE(psx::atomic_write_file(dir / "missing" / "a.txt", "x", &error));
    EXPECT_EQ(error, "temporary write failed: No such file or directory");
    // A trailing slash leaves the path with an empty filename(), just like the empty path below.
    // The name is checked before the folder, which is why a missing "sub" is not reported as such.
    EXPECT_FALSE(psx::atomic_write_file(dir / "sub/", "x", &error));
    EXPECT_EQ(error, "destination has no filename");
    EXPECT_FALSE(psx::atomic_write_file("", "x", &error));
    EXPECT_EQ(error, "destination has no filename");

    // rename() cannot put a file over a directory, so this failure comes after the temporary was
    // created. The nested folder shows that the target was not emptied to make room.
    fs::create_directories(dir / "folder" / "inside");
    EXPECT_FALSE(psx::atomic_write_file(dir / "folder", "x", &error));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
    EXPECT_EQ(entries_in(dir), 1u) << "the temporary file must be removed after a failed rename";
    // The error pointer is optional, and a failing save must cope without it.
    EXPECT_FALSE(psx::atomic_write_file(dir / "missing" / "a.txt", "x"));
}

TEST(AtomicWriteFile, KeepsTheTargetsMode)
{
    const fs::path dir = scratch_dir();
    write_file(dir / "a.txt", "old");
    // Mode 0640 differs from the 0600 or 0644 a new file commonly gets, so the check fails if the
    // temporary keeps its own mode through the rename.
    fs::permissions(dir / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(psx::atomic_write_file(dir / "a.txt", "new"));
    EXPECT_EQ(fs::status(dir / "a.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A temporary that a streaming writer finished: published whole over the target, or, when it
// cannot be, left where it is beside a target that keeps what it had.
TEST(PublishTemporaryFile, PutsTheTemporaryInPlaceOrLeavesBothAsTheyWere)
{
    enum class Temporary { File, Missing, Link, Fifo };
    // error is the errno value expected back, 0 for success. target_is_folder doubles as the
    // expected answer of publish_blocked_by_target, so EISDIR is the one code in this table that
    // counts as blocked.
    struct Case {
        const char *name;
        Temporary temporary;
        bool target_is_folder;
        int error;
    } const cases[] = {
        {"a finished file replaces the target", Temporary::File, false, 0},
        {"no temporary", Temporary::Missing, false, ENOENT},
        {"a temporary that is a link is not followed", Temporary::Link, false, ELOOP},
        {"a FIFO cannot be flushed and is not waited on", Temporary::Fifo, false, EINVAL},
        {"a folder in the target's place", Temporary::File, true, EISDIR},
    };
    for (const Case &c : cases) {
        // Each case needs an empty folder: the temporary's name is the same throughout, and a
        // leftover would spoil the Missing case and make create_symlink or mkfifo fail.
        const fs::path dir = scratch_dir();
        const fs::path target = dir / "cache.bin", temporary = dir / "cache.bin.part";
        if (c.target_is_folder)
            fs::create_directories(target / "inside");
        else
            write_file(target, "old contents");
        if (c.temporary == Temporary::File) write_file(temporary, "new");
        // The link leads to an existing regular file, so ELOOP here comes from refusing the link
        // and not from a broken chain.
        if (c.temporary == Temporary::Link) fs::create_symlink(target, temporary);
        // Nothing opens the other end of the FIFO, so a plain blocking open would hang the test.
        if (c.temporary == Temporary::Fifo) {
            ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0) << c.name;
        }

        const int error = psx::publish_temporary_file(temporary, target);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(psx::publish_blocked_by_target(error), c.target_is_folder)
            << c.name << ": only a folder in the way may be removed for a second try";
        const bool published = c.error == 0;
        // symlink_status looks at the entry itself, so the Link case checks that the link is still
        // there and not the file it leads to.
        EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), !published && c.temporary != Temporary::Missing) << c.name;
        if (c.target_is_folder) {
            EXPECT_TRUE(fs::is_directory(target / "inside")) << c.name;
        } else {
            EXPECT_EQ(read_file(target), published ? "new" : "old contents") << c.name;
        }
    }
}

TEST(ReplaceConfigFile, CreatesFoldersAndFollowsSymlinks)
{
    const fs::path dir = scratch_dir();
    // Neither "a" nor "b" exists yet; atomic_write_file on its own fails for a missing parent
    // folder.
    ASSERT_TRUE(QuillfernV4::replace_config_file(dir / "a" / "b" / "c.toml", "x = 1\n"));
    EXPECT_EQ(read_file(dir / "a" / "b" / "c.toml"), "x = 1\n");

    write_file(dir / "real" / "settings.toml", "old");
    fs::create_symlink(dir / "real" / "settings.toml", dir / "link.toml");
    ASSERT_TRUE(QuillfernV4::replace_config_file(dir / "link.toml", "new"));
    // A rename onto the link itself would turn it into a regular file and leave the real file with
    // its old contents.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.toml")));
    EXPECT_EQ(read_file(dir / "real" / "settings.toml"), "new");
}

// The folder is writable, so only the target's own mode can stop the replacement; root would
// pass every permission check, so the save runs as "nobody" in a child process.
TEST(ReplaceConfigFile, ReadOnlyTargetIsLeftUntouched)
{
    const config_test::NobodyFolder dir;
    const fs::path target = dir.path() / "ro.toml";
    write_file(target, "keep");
    // Once nobody owns the file, the owner bits decide for the child: the mode set next lets it
    // read the file but not write it.
    config_test::NobodyFolder::give_to_nobody(target);
    fs::permissions(target, fs::perms::owner_read);
    // The lambda's bool becomes the child's result, so 0 means that the save reported failure.
    EXPECT_EQ(config_test::run_in_child([&] { return QuillfernV4::replace_config_file(target, "new"); }, true), 0);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// A process id that names no process: a child that has ended and was waited for.
pid_t ended_process()
{
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the test runner, whose pending
    // output could otherwise be printed twice.
    if (pid == 0) ::_exit(0);
    // Until it is waited for, an ended child keeps its pid as a zombie, and kill(pid, 0) would
    // still find it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Only "<name>.<pid>.tmp" regular files of processes that are gone are the writer's own leftovers;
// a running writer's temporary, other names and anything that is no regular file stay.
TEST(AtomicWriteFile, TheNextSaveRemovesTemporariesThatEndedWritersLeft)
{
    const fs::path dir = scratch_dir();
    const std::string gone = std::to_string(ended_process());
    // The test's parent is a live process other than the one saving, so it stands in for another
    // running writer.
    const std::string running = std::to_string(::getppid());
    write_file(dir / "a.toml", "old");
    const char *const removed[] = {"a.toml.GONE.tmp"};
    // In order, these differ from the pattern by a live pid, another target, text after ".tmp", a
    // non-digit in the pid, an empty pid, no pid field, a prefix, and pid 0, which kill() reads as
    // the caller's process group.
    const char *const kept[] = {"a.toml.RUNNING.tmp", "b.toml.GONE.tmp", "a.toml.GONE.tmp.x", "a.toml.GONEx.tmp",
                                "a.toml..tmp",        "a.toml.tmp",      "xa.toml.GONE.tmp",  "a.toml.0.tmp"};
    // Puts the real pid in place of the mark: if gone is "4242", "a.toml.GONEx.tmp" becomes
    // "a.toml.4242x.tmp". Names without a mark pass through unchanged.
    const auto named = [&](std::string name) {
        for (const auto &[mark, pid] : {std::pair<std::string, std::string>{"GONE", gone}, {"RUNNING", running}})
            if (const size_t at = name.find(mark); at != std::string::npos) name.replace(at, mark.size(), pid);
        return dir / name;
    };
    for (const char *name : removed) write_file(named(name), "partial");
    for (const char *name : kept) write_file(named(name), "partial");
    // The folder needs a pid of its own, because the name with the first ended pid is already
    // taken by a file.
    const fs::path folder = dir / ("a.toml." + std::to_string(ended_process()) + ".tmp");
    fs::create_directories(folder / "inside");

    ASSERT_TRUE(psx::atomic_write_file(dir / "a.toml", "new"));
    EXPECT_EQ(read_file(dir / "a.toml"), "new");
    for (const char *name : removed) EXPECT_FALSE(fs::exists(named(name))) << name;
    for (const char *name : kept) EXPECT_EQ(read_file(named(name)), "partial") << name;
    EXPECT_TRUE(fs::is_directory(folder / "inside")) << "a folder is never removed";
}

// A save killed by the file-size limit (the signal's default action) leaves its partial temporary;
// the next save of the same file removes it.
TEST(AtomicWriteFile, ASaveKilledMidWriteLeavesNoTemporaryAfterTheNextSave)
{
    const fs::path dir = scratch_dir();
    const fs::path target = dir / "settings.toml";
    write_file(target, "old");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // An ignored signal stays ignored across fork, and write() would then fail with EFBIG
        // instead of ending the child.
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{1000, 1000};
        // A normal exit makes the WIFSIGNALED check below fail, so a missing limit cannot pass for
        // a killed save.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
        psx::atomic_write_file(target, std::string(5000, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write must have been cut by the limit";
    // The name carries the pid of the process that wrote, which is the child's and not the test's.
    const fs::path left = dir / ("settings.toml." + std::to_string(pid) + ".tmp");
    ASSERT_TRUE(fs::exists(left)) << "the killed writer leaves its temporary";
    EXPECT_EQ(read_file(target), "old");

    ASSERT_TRUE(psx::atomic_write_file(target, "new"));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(entries_in(dir), 1u);
}

// Past the file-size limit, with the signal ignored as the programs do, the save fails with a line
// that says why and the file on disk keeps its bytes.
TEST(ReplaceConfigFile, ASavePastTheFileSizeLimitSaysSoAndKeepsTheOldFile)
{
    const fs::path dir = scratch_dir();
    const fs::path target = dir / "settings.toml";
    const fs::path printed = dir / "stderr.txt";
    write_file(target, "old");
    const int saved = config_test::run_in_child([&] {
        // Setup failures return true, which gives a nonzero result and fails the check for 0
        // below.
        if (!std::freopen(printed.c_str(), "w", stderr)) return true;
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit holds for the whole process, and an unprivileged process cannot raise a
        // lowered hard limit again, hence the child.
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
        const bool saved_anyway = QuillfernV4::replace_config_file(target, std::string(5000, 'n'));
        std::fflush(stderr);
        return saved_anyway;
    });
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(printed), "quillfern: " + target.string() +
                                      " was not saved (temporary write failed: File too large); the file on disk is "
                                      "unchanged\n");
    // The two entries are settings.toml and the captured stderr.txt.
    EXPECT_EQ(entries_in(dir), 2u) << "no temporary is left";
}

// Something at the target that is no regular file (a FIFO here) is not replaced by a file.
TEST(ReplaceConfigFile, ATargetThatIsNoRegularFileIsLeftInPlace)
{
    const fs::path dir = scratch_dir();
    ASSERT_EQ(::mkfifo((dir / "input.ini").c_str(), 0600), 0);
    // A plain open could block for want of a peer, and a rename would swap the FIFO for a regular
    // file; the call must do neither.
    EXPECT_FALSE(QuillfernV4::replace_config_file(dir / "input.ini", "x = 1\n"));
    EXPECT_TRUE(fs::is_fifo(dir / "input.ini"));
    EXPECT_EQ(entries_in(dir), 1u);
}

} // namespace
