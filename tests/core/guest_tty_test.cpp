// The guest TTY: lines end at LF, CR is dropped, long lines split at 256 characters.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"

namespace {

std::string feed(const std::string &text)
{
    ::testing::internal::CaptureStderr();
    for (char c : text)
        psx_guest_tty_putchar(c);
    return ::testing::internal::GetCapturedStderr();
}

TEST(GuestTty, PrintsAtLineFeedAndDropsCarriageReturn)
{
    psx_guest_tty_reset();
    EXPECT_EQ(feed("hello\r\nworld"), "tty: hello\n");
    EXPECT_EQ(feed("\n"), "tty: world\n");
}

TEST(GuestTty, SplitsAt256Characters)
{
    psx_guest_tty_reset();
    std::string line(256, 'a');
    EXPECT_EQ(feed(line), "");
    EXPECT_EQ(feed("b\n"), "tty: " + line + "\ntty: b\n");
    EXPECT_EQ(feed(line + "\r"), "tty: " + line + "\n") << "CR at a full line only prints it";
    EXPECT_EQ(feed("\n"), "tty: \n");
}

TEST(GuestTty, SnapshotKeepsEveryCharacterInOrder)
{
    psx_guest_tty_reset();
    feed("ab\r\ncd");
    char buf[8] = {};
    u64 total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 3, &total), 3u);
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(std::string(buf, 3), "\ncd");
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 8, &total), 6u);
    EXPECT_EQ(std::string(buf, 6), "ab\r\ncd");
}

} // namespace
