// The launcher's INI key/value writer against golden files (tests/launcher/ini: the file before,
// the call, the exact bytes after), and what it must never do to a player's file: replace one it
// could not read, or write through anything but a regular file.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_ini_kv.h"

namespace fs = std::filesystem;

namespace {

using binding_files::slurp;
using binding_files::spit;
using IniKvWrite = binding_files::FolderTest;

// Every check reads the disk back after the call, since the writer's effect is looked for only
// there. One test replays case files, building a target in dir_ for each and comparing all its
// bytes. The others make awkward targets by hand: a file over the size cap, a folder, a FIFO, a
// link and overlong texts. read_whole is tested on its own for its byte count, terminator and null
// result.
TEST_F(IniKvWrite, GoldenCases)
{
    const fs::path golden = LAUNCHER_INI_GOLDEN_DIR;
    int cases = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(golden)) {
        if (entry.path().extension() != ".call") continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        std::map<std::string, std::string> call;
        std::istringstream lines(slurp(entry.path()));
        // Only the first '=' splits, so "value=a=b" gives "a=b". A line without one becomes both
        // key and value, because npos + 1 wraps to 0.
        for (std::string line; std::getline(lines, line);)
            call[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        const fs::path target = dir_ / (name + ".ini");
        const fs::path before = golden / (name + ".in.ini");
        // A case without an .in.ini file leaves the target absent, so the writer starts from no
        // file.
        if (fs::exists(before)) fs::copy_file(before, target);
        // No value line passes null, while "value=" passes an empty string; count() tells them
        // apart without inserting the key.
        launcher_ini_kv_write(target.c_str(), call["section"].c_str(), call["key"].c_str(),
                              call.count("value") ? call["value"].c_str() : nullptr);
        EXPECT_EQ(slurp(target), slurp(golden / (name + ".out.ini")));
        ++cases;
    }
    // Without this, a folder holding no .call files would pass with nothing compared.
    EXPECT_GE(cases, 1) << "no golden case found in " << golden;
}

TEST_F(IniKvWrite, ReadWholeGivesBytesAndCount)
{
    const fs::path file = dir_ / "a.ini";
    // The explicit length keeps the zero byte and what follows it; a plain literal would end after
    // "a".
    spit(file, std::string("a\0b\r\n", 5));
    size_t count = 99;
    char *text = read_whole(file.c_str(), &count);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(text, 5), std::string("a\0b\r\n", 5));
    // The terminator lies past the counted bytes, so count stays 5.
    EXPECT_EQ(text[5], '\0');
    // The caller owns the buffer and releases it with free, not delete.
    std::free(text);

    // Set back to 99 so that the 0 expected below must come from the failing call.
    count = 99;
    EXPECT_EQ(read_whole((dir_ / "missing.ini").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read_whole(dir_.c_str(), &count), nullptr) << "a folder is no file";
}

// CI runs as root, so a file without read permission still reads: a file over the size cap is the
// present-but-unreadable file here.
TEST_F(IniKvWrite, FileThatCannotBeReadIsLeftAlone)
{
    const fs::path file = dir_ / "config.ini";
    spit(file, "[KeyMap]\nFullscreen = Alt+Return\n");
    // Growing the file pads it with zero bytes to one byte over the cap; the original 33
    // characters stay in front and are compared below.
    fs::resize_file(file, LAUNCHER_INI_MAX_BYTES + 1ull);
    launcher_ini_kv_write(file.c_str(), "KeyMap", "Fullscreen", "F11");
    EXPECT_EQ(fs::file_size(file), LAUNCHER_INI_MAX_BYTES + 1ull);
    EXPECT_EQ(slurp(file).substr(0, 33), "[KeyMap]\nFullscreen = Alt+Return\n");

    const fs::path folder = dir_ / "folder.ini";
    fs::create_directory(folder);
    launcher_ini_kv_write(folder.c_str(), "KeyMap", "Fullscreen", "F11");
    EXPECT_TRUE(fs::is_directory(folder));

    const fs::path fifo = dir_ / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO with no process at the other end can block, so a writer that opened it might
    // hang here instead of failing.
    launcher_ini_kv_write(fifo.c_str(), "KeyMap", "Fullscreen", "F11");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(IniKvWrite, SymbolicLinkStaysALink)
{
    const fs::path real = dir_ / "real.ini";
    const fs::path link = dir_ / "config.ini";
    spit(real, "[KeyMap]\nFullscreen = Alt+Return\n");
    fs::create_symlink(real, link);
    launcher_ini_kv_write(link.c_str(), "KeyMap", "Fullscreen", "F11");
    // Replacing the path by a new file would turn the link into a regular file, so both the link
    // and its target are checked.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(real), "[KeyMap]\nFullscreen = F11\n");
}

TEST_F(IniKvWrite, LongTextsAreCut)
{
    const fs::path file = dir_ / "long.ini";
    const std::string section(200, 's');
    const std::string value(1000, 'v');
    launcher_ini_kv_write(file.c_str(), section.c_str(), "Key", value.c_str());
    // The header line keeps 95 characters, the bracket and 94 letters; the key line keeps 767, six
    // for "Key = " and 761 of the value.
    const std::string header = "[" + section.substr(0, 94);
    const std::string key_line = "Key = " + value.substr(0, 767 - 6);
    EXPECT_EQ(slurp(file), header + "\n" + key_line + "\n");
}

} // namespace
