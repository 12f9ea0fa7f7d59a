#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/atomic_write.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using config_test::read_file;
using config_test::scratch_dir;
using config_test::write_file;

namespace {

size_t entries_in(const fs::path &dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicWriteFile, ReplacesTheTargetAndLeavesNoTemporary)
{
    const fs::path dir = scratch_dir();
    write_file(dir / "a.txt", "old contents that are longer");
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
    EXPECT_EQ(error, "temporary write failed");
    EXPECT_FALSE(psx::atomic_write_file(dir / "sub/", "x", &error));
    EXPECT_EQ(error, "destination has no filename");
    EXPECT_FALSE(psx::atomic_write_file("", "x", &error));
    EXPECT_EQ(error, "destination has no filename");

    fs::create_directories(dir / "folder" / "inside");
    EXPECT_FALSE(psx::atomic_write_file(dir / "folder", "x", &error));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
    EXPECT_EQ(entries_in(dir), 1u) << "the temporary file must be removed after a failed rename";
    EXPECT_FALSE(psx::atomic_write_file(dir / "missing" / "a.txt", "x"));
}

TEST(AtomicWriteFile, KeepsTheTargetsMode)
{
    const fs::path dir = scratch_dir();
    write_file(dir / "a.txt", "old");
    fs::permissions(dir / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(psx::atomic_write_file(dir / "a.txt", "new"));
    EXPECT_EQ(fs::status(dir / "a.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ReplaceConfigFile, CreatesFoldersAndFollowsSymlinks)
{
    const fs::path dir = scratch_dir();
    ASSERT_TRUE(QuillfernV4::replace_config_file(dir / "a" / "b" / "c.toml", "x = 1\n"));
    EXPECT_EQ(read_file(dir / "a" / "b" / "c.toml"), "x = 1\n");

    write_file(dir / "real" / "settings.toml", "old");
    fs::create_symlink(dir / "real" / "settings.toml", dir / "link.toml");
    ASSERT_TRUE(QuillfernV4::replace_config_file(dir / "link.toml", "new"));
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
    config_test::NobodyFolder::give_to_nobody(target);
    fs::permissions(target, fs::perms::owner_read);
    EXPECT_EQ(config_test::run_in_child([&] { return QuillfernV4::replace_config_file(target, "new"); }, true), 0);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

} // namespace
