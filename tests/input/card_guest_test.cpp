// A real guest saves to the memory card: tests/guest/memcard.c writes sector 100 of the card in
// slot 1 through serial port 0 and interrupt line 7, reads it back, and sends a write with a
// wrong checksum. Afterwards the card file holds the sector and nothing else changed.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "card_support.h"
#include "core/memory.h"
#include "platform/guest_runner.h"
#include "sio_harness.h"

namespace {

using namespace sio_test;
using namespace card_test;

// Runs a real guest program with cards in a scratch folder, then judges it by its exit status, its
// console text and the files it left.
class CardGuest : public SioHarness {
protected:
    void SetUp() override
    {
        SioHarness::SetUp();
        const char *guest_dir = std::getenv("PSX_GUEST_DIR");
        // A failed ASSERT returns from SetUp here, before a null pointer could reach std::string,
        // and GoogleTest then skips the test body.
        ASSERT_NE(guest_dir, nullptr);
        exe_ = std::string(guest_dir) + "/memcard.exe";
    }

    QuillfernV4::GuestRunResult run(const std::string &card_dir, std::string &tty)
    {
        // The console text is cleared before the run, so the snapshot below holds the output of
        // this run alone.
        psx_guest_tty_reset();
        QuillfernV4::GuestRunOptions options;
        options.exe_path = exe_;
        options.card_dir = card_dir;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        tty.assign(4096, '\0');
        // The buffer starts at 4096 bytes and is cut to the length the snapshot reports.
        tty.resize(psx_guest_tty_snapshot(tty.data(), (u32)tty.size(), nullptr));
        return result;
    }

    std::string exe_;
    ScratchDir dir_;
};

TEST_F(CardGuest, TheGuestSavesASectorAndTheCardFileHoldsIt)
{
    std::string tty;
    const QuillfernV4::GuestRunResult result = run(dir_.path().string(), tty);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 0u) << tty;
    EXPECT_EQ(tty, "card: write G, flag 8\n"
                   "card: read back 0 bytes differ, flag 0\n"
                   "card: bad checksum N\n"
                   "card: after the refused write 0 bytes differ\n");

    std::vector<u8> expected = fresh_card_by_hand();
    // The guest's own pattern, wrapped to a byte: i = 0 gives 11, and i = 7 gives 270, stored as
    // 14. Sector 100 starts at byte 100 * 128 = 12800.
    for (u32 i = 0; i < kSector; ++i)
        expected[100 * kSector + i] = (u8)(i * 37 + 11);
    const std::vector<u8> card1 = file_bytes(dir_.path() / "card1.mcd");
    // 1024 sectors of 128 bytes.
    ASSERT_EQ(card1.size(), 131072u);
    EXPECT_TRUE(card1 == expected) << "a fresh card but for sector 100";
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "card1.mcd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The second card's file is created as well, although the guest writes to slot 1 alone.
    EXPECT_TRUE(file_bytes(dir_.path() / "card2.mcd") == fresh_card_by_hand());
}

TEST_F(CardGuest, WithoutACardFolderTheGuestFindsNoCard)
{
    std::string tty;
    const QuillfernV4::GuestRunResult result = run("", tty);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    // The guest still returns normally, so the missing card shows in its status and not in the way
    // the run ended.
    EXPECT_EQ(result.status, 11u) << "no acknowledge for the address byte";
    EXPECT_EQ(tty, "");
}

} // namespace
