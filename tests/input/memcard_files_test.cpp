// The memory-card image files: creating fresh cards, loading what a folder holds (with and without
// extension bytes), publishing written sectors through a temporary file and a rename, the faults
// that must leave the player's file intact, the extension codec, replay cards, rebinding, import
// and export, and the launcher's summary.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "card_support.h"
#include "input/memcard.h"

namespace {

using namespace card_test;

// The filler byte of the sectors the tests write. It has to differ from what the card held at that
// place, or a later look at the file would pass without anything having been written.
constexpr u8 kMarker = 0x3C;

// The codec a mod would install: the load answer and the extension that save writes are set by
// the test; the calls are counted.
struct FakeCodec {
    // fake_load returns this as it stands: 0 takes the extension, and the refusal test sets -1.
    int load_answer = 0;
    // Goes up by one per card shown, so a reload of two bound cards leaves it at 2.
    int loads = 0;
    // Overwritten at each load. After both slots have loaded it holds the length for card 2, not
    // the one for card 1.
    u32 last_length = 0;
    // What fake_save hands out as the extension; left empty, a save appends nothing.
    std::vector<u8> save_bytes;
    bool override_save = false; // answer save_answer instead of the bytes' length
    int save_answer = 0;
};
// Global because the codec callbacks carry no context argument through which a test could reach
// its own object. SetUp replaces it, so no counts or answers pass from one test to the next.
FakeCodec g_codec;

// Ignores the bytes it is given and records only their length, which is enough to tell a card
// without an extension (0) from one with a tail.
int fake_load(int, const u8 *, const u8 *, u32 length)
{
    ++g_codec.loads;
    g_codec.last_length = length;
    return g_codec.load_answer;
}

int fake_save(int, const u8 *, u8 *out, u32 capacity)
{
    // Returns before touching `out`, so the answered length need not match any bytes. This is how
    // a test claims a length above the capacity, or a negative one.
    if (g_codec.override_save)
        return g_codec.save_answer;
    // Takes the smaller of the two lengths so that the copy below stays inside `out`; three save
    // bytes with ample capacity give n = 3.
    const u32 n = (u32)g_codec.save_bytes.size() < capacity ? (u32)g_codec.save_bytes.size() : capacity;
    std::copy(g_codec.save_bytes.begin(), g_codec.save_bytes.begin() + n, out);
    return (int)n;
}

// Runs fn in a child process and answers its exit status; -1 when it ended by a signal, which
// then goes to *signal.
int in_child(const std::function<int()> &fn, int *signal = nullptr)
{
    // Empties the stdio buffers before the fork. The child receives a copy of whatever is still in
    // them and could print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child leaves through _exit, which skips exit handlers and static destructors, so it
    // never goes on into the test runner. An exit status keeps eight bits, so fn has to answer
    // with 0 to 255.
    if (pid == 0)
        ::_exit(fn());
    // The answers below stay apart from the child's own 0 to 255: -2 when the wait did not return
    // this child, -1 when the child did not exit by itself.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -2;
    if (WIFSIGNALED(status) && signal)
        *signal = WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs fn in a child process that cannot pass the permission checks root passes: as the user
// "nobody" when the tests run as root, else as this user.
int as_unprivileged(const std::function<int()> &fn)
{
    // Checks made with the test macros inside the child would not reach the parent's results, so
    // callers return a number and compare it outside.
    return in_child([&] {
        // The order matters: groups first, then the group id, the user id last, because giving up
        // root also gives up the right to change groups. The 100 keeps a failed switch apart from
        // the small codes the callers return.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 100;
        return fn();
    });
}

std::string text_of(const fs::path &path)
{
    const std::vector<u8> bytes = file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The fixture for the tests below. The slots live in the memcard module and not in this object, so
// they are reset on both sides of a test, while dir_ is built anew with each fixture object. The
// helpers make a sector dirty, read the dirty flag back and list files that should not be there.
class MemcardFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        memcard_reset();
        g_codec = FakeCodec{};
    }
    void TearDown() override { memcard_reset(); }

    // Binds slot 0 to `name` in the scratch folder (slot 1 left out).
    void bind_slot0(const std::string &name)
    {
        // The null folder passed below means that the one file named here is the only one in play;
        // no card1.mcd or card2.mcd is expected beside it.
        const std::string path = dir_ / name;
        const MemcardSlotSpec specs[MEMCARD_SLOTS] = {{path.c_str(), 1}, {nullptr, 0}};
        memcard_init_slots(nullptr, specs);
    }

    // Fills a whole sector, which makes the card dirty without writing the file; a flush has to
    // follow. A failed ASSERT here leaves this helper and not the calling test, so the test runs
    // on with the failure recorded.
    static void write_marker(int slot, u32 sector)
    {
        const std::vector<u8> data(kSector, kMarker);
        ASSERT_EQ(memcard_write_sector(slot, sector, data.data()), 0);
    }

    static int dirty(int slot)
    {
        // Starts at -1 so that a call which does not fill it in cannot be taken for a clean (0) or
        // a dirty (1) card.
        int d = -1;
        memcard_debug_info(slot, nullptr, nullptr, nullptr, &d);
        return d;
    }

    // Names in the scratch folder other than the ones given.
    std::vector<std::string> leftovers(std::initializer_list<std::string> expected) const
    {
        // Looks at the top level only and says nothing about expected names that are missing. With
        // card1.mcd and card2.mcd expected, a folder that also holds card1.mcd.tmp.5.1 gives that
        // one name. The order is the directory's own, so a result of several names would need
        // sorting before a comparison.
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir_.path())) {
            const std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                out.push_back(name);
        }
        return out;
    }

    ScratchDir dir_;
};

TEST_F(MemcardFiles, AnEmptyFolderGetsTwoFreshlyFormattedCards)
{
    // Neither "saves" nor "nested" exists yet, so binding the folder has to create both levels
    // before it can create the cards.
    const std::string folder = dir_ / "saves/nested";
    memcard_init(folder.c_str());
    // Built by the test support and not by the module, so a mistake in the module's formatting
    // cannot also appear in the expected bytes.
    const std::vector<u8> fresh = fresh_card_by_hand();
    for (const char *name : {"card1.mcd", "card2.mcd"}) {
        const std::vector<u8> bytes = file_bytes(fs::path(folder) / name);
        ASSERT_EQ(bytes.size(), 131072u) << name;
        EXPECT_TRUE(bytes == fresh) << name << " differs from the card format worked out by hand";
        EXPECT_EQ(bytes[127], 0x0E);
        // Sector 63 of a fresh card repeats sector 0.
        EXPECT_TRUE(sector_of(bytes, 63) == sector_of(bytes, 0));
    }
    // The same comparison for the cards in memory. A dirty flag of 0 shows that creating a card
    // counts as saved, so the next flush has nothing to write.
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(memcard_is_present(slot), 1);
        EXPECT_EQ(dirty(slot), 0);
        std::vector<u8> image(kImage);
        ASSERT_EQ(memcard_export_raw(slot, image.data()), 0);
        EXPECT_TRUE(image == fresh);
    }
}

TEST_F(MemcardFiles, FormatFileWritesAFreshCardAndRefusesAnEmptyPath)
{
    EXPECT_EQ(memcard_format_file(""), -1);
    EXPECT_EQ(memcard_format_file(nullptr), -1);
    const std::string path = dir_ / "formatted.mcd";
    // Longer than a card on purpose: writing 131,072 bytes over the start without cutting the file
    // would leave 68,928 bytes of 0x11 behind them.
    write_file(path, std::vector<u8>(200000, 0x11));
    ASSERT_EQ(memcard_format_file(path.c_str()), 0);
    EXPECT_TRUE(file_bytes(path) == fresh_card_by_hand()) << "a longer file is replaced, not overlaid";
}

TEST_F(MemcardFiles, LoadingNeverWritesAnExistingFile)
{
    // The right length but no card format, so a loader that repaired or formatted what it finds
    // would change these bytes.
    const std::vector<u8> unformatted(kImage, 0x00);
    write_file(dir_ / "card1.mcd", unformatted);
    const std::string path = dir_ / "card1.mcd";
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    memcard_init(dir_.path().c_str());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(memcard_is_present(0), 1) << "an unformatted card is still a card";
    EXPECT_TRUE(file_bytes(path) == unformatted);
    // Equal bytes alone would not prove that nothing was written. A publish by rename would give
    // the name another inode, and a rewrite in place would move the modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Loaded while a codec owned them, extension bytes go back unchanged after the image once the
// codec is gone.
TEST_F(MemcardFiles, TenExtensionBytesAreWrittenBackAfterTheImage)
{
    std::vector<u8> file = fresh_card_by_hand();
    const std::vector<u8> tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    file.insert(file.end(), tail.begin(), tail.end());
    write_file(dir_ / "card1.mcd", file);
    // The codec has to be in place before the cards load: without one, a file of 131,082 bytes is
    // refused as longer than a card.
    memcard_set_extension_codec(fake_load, fake_save);
    memcard_init(dir_.path().c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(g_codec.last_length, 0u) << "card 2, created fresh, was shown last";
    // With the codec gone, the tail of the next flush can only come from what the slot kept at
    // load. fake_save would not have supplied it either, since its save_bytes are empty.
    memcard_set_extension_codec(nullptr, nullptr);
    EXPECT_EQ(memcard_replay_supported(), 0) << "a card with extension bytes cannot be swapped out";

    write_marker(0, 200);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    EXPECT_EQ(dirty(0), 0);
    std::vector<u8> expected = fresh_card_by_hand();
    // Sector 200 covers the 128 bytes from 25,600 to 25,727; the rest of the image and the ten
    // bytes behind it must come back unchanged.
    std::fill(expected.begin() + 200 * kSector, expected.begin() + 201 * kSector, kMarker);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_TRUE(file_bytes(dir_ / "card1.mcd") == expected);
}

TEST_F(MemcardFiles, AnOverlongExtensionKeepsTheCardUsableButRefusesEveryFlush)
{
    // 262,145 bytes leave 131,073 after the image, too many for an extension. With the same value
    // everywhere, the sector read below needs no offset worked out to be checked.
    std::vector<u8> file(262145, 0x5A);
    write_file(dir_ / "card1.mcd", file);
    memcard_set_extension_codec(fake_load, fake_save);
    memcard_init(dir_.path().c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    std::vector<u8> sector(kSector);
    ASSERT_EQ(memcard_read_sector(0, 7, sector.data()), 0);
    EXPECT_EQ(sector, std::vector<u8>(kSector, 0x5A));

    // Makes the card dirty, so that the flush has something to write and its refusal can be seen.
    write_marker(0, 7);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    memcard_flush_all();
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    // The change lives on in memory only. The refusal neither clears the flag nor drops the
    // written sector.
    EXPECT_EQ(dirty(0), 1);
    EXPECT_TRUE(file_bytes(dir_ / "card1.mcd") == file) << "the file keeps its 262,145 bytes";
    EXPECT_EQ(memcard_last_flush_result(1), MEMCARD_FLUSH_OK) << "the other card is not concerned";
}

// Without a codec to own bytes after the image, a longer file is no card of ours (another card
// format, or a card a mod extended): the slot stays empty, says why, and the file is never
// written, not at a flush and not at the end. With a codec the same file is a card.
TEST_F(MemcardFiles, AFileLongerThanACardIsRefusedAndLeftUntouched)
{
    std::vector<u8> file = fresh_card_by_hand();
    // One byte too many is the smallest excess, which pins the limit exactly: 131,072 bytes load,
    // 131,073 do not.
    file.push_back(0x77);
    ASSERT_EQ(file.size(), 131073u);
    write_file(dir_ / "card1.mcd", file);
    const std::string path = dir_ / "card1.mcd";
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    memcard_init(dir_.path().c_str());
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_STREQ(memcard_slot_refusal(0), "longer than a card (131072 bytes); the file is left as it is");
    EXPECT_EQ(memcard_is_present(1), 1);
    // The write must fail as well, so that no dirty card exists for the two flushes that follow.
    std::vector<u8> sector(kSector, kMarker);
    EXPECT_EQ(memcard_write_sector(0, 3, sector.data()), -1);
    memcard_flush_all();
    // The answer counts cards left unsaved. A refused slot holds no card, so it adds nothing.
    EXPECT_EQ(memcard_flush_at_exit(), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_TRUE(file_bytes(path) == file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Installing the codec loads nothing by itself. The reload then reads the file again, which
    // shows that the refused slot kept its path although it held no card.
    memcard_set_extension_codec(fake_load, fake_save);
    memcard_reload_bound();
    ASSERT_EQ(memcard_is_present(0), 1);
    EXPECT_STREQ(memcard_slot_refusal(0), "");
    EXPECT_EQ(g_codec.last_length, 0u) << "card 2 was shown last";
    memcard_init(dir_.path().c_str());
    EXPECT_EQ(memcard_is_present(0), 1) << "a card with a one-byte extension";
}

// A file below 131,072 bytes is neither padded to full size nor replaced by a fresh card. Reads
// and writes on the slot fail, so the flush finds nothing to publish over it.
TEST_F(MemcardFiles, AShortFileLeavesTheSlotAbsentAndUntouched)
{
    const std::vector<u8> file(100000, 0x77);
    write_file(dir_ / "card1.mcd", file);
    memcard_init(dir_.path().c_str());
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    std::vector<u8> sector(kSector);
    EXPECT_EQ(memcard_read_sector(0, 0, sector.data()), -1);
    EXPECT_EQ(memcard_write_sector(0, 0, sector.data()), -1);
    memcard_flush_all();
    EXPECT_TRUE(file_bytes(dir_ / "card1.mcd") == file);
}

// A name that exists but is no card file to read: the slot stays absent, nothing is created in
// its place, and a FIFO is never waited on.
TEST_F(MemcardFiles, ACardPathThatCannotBeOpenedLeavesTheSlotAbsent)
{
    fs::create_directory(dir_.path() / "card1.mcd");
    // Nobody holds the other end of this FIFO. An open for reading that waits for a writer would
    // hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo((dir_ / "card2.mcd").c_str(), 0600), 0);
    memcard_init(dir_.path().c_str());
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "card1.mcd"));
    EXPECT_TRUE(fs::is_fifo(dir_.path() / "card2.mcd"));
    EXPECT_TRUE(leftovers({"card1.mcd", "card2.mcd"}).empty());
}

TEST_F(MemcardFiles, AnUnreadableFileIsLeftAlone)
{
    // A folder of its own, because the child may run as a different user, who has to get as far as
    // the card for the test to be about the card's permissions.
    const ScratchDir open(fs::temp_directory_path(), true);
    const std::vector<u8> file = fresh_card_by_hand();
    write_file(open / "card1.mcd", file);
    // Without any permission bits the file is closed to its owner too, but root would still read
    // it; hence the child that gives up root.
    fs::permissions(open.path() / "card1.mcd", fs::perms::none);
    EXPECT_EQ(as_unprivileged([&] {
                  memcard_init(open.path().c_str());
                  return memcard_is_present(0) == 0 && std::string(memcard_slot_refusal(0)) == "Permission denied"
                             ? 0
                             : 1;
              }),
              0);
    // Gives reading back to the owner, so that the comparison also works when the tests do not run
    // as root.
    fs::permissions(open.path() / "card1.mcd", fs::perms::owner_read);
    EXPECT_TRUE(file_bytes(open / "card1.mcd") == file);
}

// The published file keeps the permission bits the player gave the card.
TEST_F(MemcardFiles, AWrittenSectorIsPublishedWithTheCardsModeAndNoTemporaryFileLeft)
{
    memcard_init(dir_.path().c_str());
    // In the 0444 round the file itself cannot be opened for writing by an ordinary user, yet the
    // publish succeeds: a rename needs write permission on the folder, not on the file it
    // replaces. From the second round on, the chmod acts on the file the previous publish put
    // there.
    for (const mode_t mode : {0644u, 0600u, 0640u, 0444u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod((dir_ / "card2.mcd").c_str(), mode), 0);
        // From the second round on the sector already holds these bytes, and the card still has to
        // become dirty: a write counts even when it changes nothing.
        write_marker(1, 64);
        EXPECT_EQ(dirty(1), 1);
        memcard_flush(1);
        EXPECT_EQ(memcard_last_flush_result(1), MEMCARD_FLUSH_OK);
        EXPECT_EQ(dirty(1), 0);
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "card2.mcd").c_str(), &st), 0);
        // The mask removes the file type, which st_mode carries above the permission bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_size, 131072);
        EXPECT_EQ(file_bytes(dir_ / "card2.mcd")[64 * kSector], kMarker);
        EXPECT_TRUE(leftovers({"card1.mcd", "card2.mcd"}).empty());
    }
}

// A process id that names no running process: a child's, once it has been waited for.
pid_t gone_process_id()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    // The wait is what frees the id. A child that has ended but has not been collected still
    // occupies its process id and would look like a living writer.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A card path that is a symbolic link (to a card in a synced folder, say) is written through: the
// file it names gets the card and keeps its mode, beside it the temporary file, the link stays a
// link, and the temporary a killed writer left beside the file is swept.
TEST_F(MemcardFiles, ACardThatIsALinkIsWrittenThroughToTheFileItNames)
{
    struct Case {
        const char *what;
        // The text stored in the link. A relative one is resolved from the folder holding the
        // link, so "../synced/real.mcd" leads from cards into synced.
        std::string link_to;
    };
    const Case cases[] = {
        {"absolute", dir_ / "synced/real.mcd"},
        {"relative", "../synced/real.mcd"},
        {"through another link", dir_ / "synced/alias.mcd"},
    };
    fs::create_directories(dir_.path() / "synced");
    // Lets the third case pass through two links: card1.mcd names alias.mcd, which names real.mcd.
    fs::create_symlink("real.mcd", dir_.path() / "synced" / "alias.mcd");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(dir_.path() / "cards");
        // The synced folder outlives the rounds, so the real file is made fresh in each one.
        // Otherwise the marker from the round before would satisfy the check even if this round
        // wrote nothing.
        write_file(dir_ / "synced/real.mcd", fresh_card_by_hand());
        ASSERT_EQ(::chmod((dir_ / "synced/real.mcd").c_str(), 0644), 0);
        // The stale temporary lies beside the real file and carries its name, not the link's. It
        // is swept only if the publish works in the folder the link leads to.
        const fs::path dead_writers = dir_ / ("synced/real.mcd.tmp." + std::to_string(gone_process_id()) + ".3");
        write_file(dead_writers, {1, 2, 3});
        fs::create_symlink(c.link_to, dir_.path() / "cards" / "card1.mcd");
        memcard_init((dir_ / "cards").c_str());
        ASSERT_EQ(memcard_is_present(0), 1);
        write_marker(0, 64);
        memcard_flush(0);
        EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
        EXPECT_TRUE(fs::is_symlink(dir_.path() / "cards" / "card1.mcd"));
        // The link must still hold the very text it was made with; a link rebuilt with a resolved
        // path would fail here for the relative case.
        EXPECT_EQ(fs::read_symlink(dir_.path() / "cards" / "card1.mcd"), c.link_to);
        const std::vector<u8> real = file_bytes(dir_ / "synced/real.mcd");
        // Stops the test before the next line reads byte 8,192 of a file that may be too short.
        ASSERT_EQ(real.size(), kImage);
        EXPECT_EQ(real[64 * kSector], kMarker);
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "synced/real.mcd").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "the file the link names keeps its mode";
        EXPECT_FALSE(fs::exists(dead_writers)) << "a killed writer's temporary beside the file is swept";
        EXPECT_TRUE(fs::is_symlink(dir_.path() / "synced" / "alias.mcd"));
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_.path() / "synced"))
            names.push_back(e.path().filename().string());
        // A directory listing comes in no set order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"alias.mcd", "real.mcd"})) << "no temporary is left";
        // Unbinds the slots before their folder goes. Removing the folder takes the link but not
        // the file it names, and clears the name for the next round's link.
        memcard_reset();
        fs::remove_all(dir_.path() / "cards");
    }
}

// Temporary names are "<card path>.tmp.<process id>.<n>" with n counting from 1; all 32 tries
// taken means no publish, and the card stays dirty for the next one.
TEST_F(MemcardFiles, WithAll32TemporaryNamesTakenThePublishFailsAndTheCardStaysDirty)
{
    memcard_init(dir_.path().c_str());
    const std::string card = dir_ / "card1.mcd";
    const std::vector<u8> original = file_bytes(card);
    std::vector<std::string> taken;
    // The flush runs in this process, so its own id belongs in the names. With 1 to 32 all
    // present, each name the publish may try is already taken.
    for (unsigned n = 1; n <= 32; ++n) {
        taken.push_back(card + ".tmp." + std::to_string((unsigned long)::getpid()) + "." + std::to_string(n));
        write_file(taken.back(), {0xEE});
    }
    write_marker(0, 100);
    memcard_flush(0);
    // FAILED stands for a publish that was tried and went wrong. REFUSED, in the codec tests, is
    // the answer when the file must not be replaced at all.
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_FAILED);
    EXPECT_EQ(dirty(0), 1);
    EXPECT_TRUE(file_bytes(card) == original);
    for (const std::string &t : taken)
        EXPECT_EQ(file_bytes(t), std::vector<u8>{0xEE}) << "a name that exists is never opened: " << t;

    // The 32 files are still there, so this success depends on the counter going on and not
    // starting at 1 again.
    memcard_flush_all();
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK) << "the next try numbers on from 33";
    EXPECT_EQ(dirty(0), 0);
    EXPECT_EQ(file_bytes(card)[100 * kSector], kMarker);
}

// The rename is the step that fails: the temporary file was written and must go again.
TEST_F(MemcardFiles, AFailedRenameRemovesTheTemporaryFileAndKeepsTheCardDirty)
{
    memcard_init(dir_.path().c_str());
    const fs::path card = dir_.path() / "card1.mcd";
    // A regular file cannot be renamed over a directory. The scratch folder stays writable, so the
    // temporary file is still created and written, and the publish gets as far as its last step.
    fs::remove(card);
    fs::create_directory(card);
    // The file inside would be missed if the publish cleared the directory away to make room.
    write_file(card / "keep", {1, 2, 3});
    write_marker(0, 100);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_FAILED);
    EXPECT_EQ(dirty(0), 1);
    EXPECT_TRUE(fs::is_directory(card));
    EXPECT_EQ(file_bytes(card / "keep"), (std::vector<u8>{1, 2, 3}));
    EXPECT_TRUE(leftovers({"card1.mcd", "card2.mcd"}).empty()) << "the temporary file was not removed";
}

// A card folder that became read-only: the publish fails and the card stays dirty; at the end
// the card says again which it is and why, and counts as unsaved.
TEST_F(MemcardFiles, AReadOnlyFolderFailsThePublishAndTheEnd)
{
    const ScratchDir open(fs::temp_directory_path(), true);
    // Creates the cards while the folder is still writable, then lets go of them; the child has to
    // load them from disk by itself.
    memcard_init(open.path().c_str());
    memcard_reset();
    // A new card is the owner's alone; this one the other user may read, but not replace.
    fs::permissions(open / "card1.mcd", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    const std::vector<u8> original = file_bytes(open / "card1.mcd");
    // Standard error goes to a file that the child may write, in the folder it may not.
    const std::string printed = open / "stderr.txt";
    write_file(printed, {});
    fs::permissions(printed, fs::perms::all);
    // Takes the write permission from the folder. That alone stops the publish, since both the new
    // temporary file and the rename need it, whatever the mode of the card file.
    fs::permissions(open.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(as_unprivileged([&] {
                  // Redirects only the child's standard error. The codes 4, 5 and 6 tell which
                  // step went wrong: the redirection, the first flush or the end of the run.
                  if (!std::freopen(printed.c_str(), "w", stderr))
                      return 4;
                  memcard_init(open.path().c_str());
                  write_marker(0, 100);
                  memcard_flush(0);
                  if (memcard_last_flush_result(0) != MEMCARD_FLUSH_FAILED || dirty(0) != 1)
                      return 5;
                  // One unsaved card is expected, since card 2 was not written to and stays clean.
                  const int unsaved = memcard_flush_at_exit();
                  std::fflush(stderr);
                  return unsaved == 1 && dirty(0) == 1 ? 0 : 6;
              }),
              0);
    // Gives the owner write permission again, so that the scratch folder can be emptied; the add
    // option leaves the other bits as they are.
    fs::permissions(open.path(), fs::perms::owner_all, fs::perm_options::add);
    // The message counts cards from 1, so slot 0 appears as "memory card 1".
    const std::string line = "quillfern: memory card 1 (" + (open / "card1.mcd") +
                             ") was not saved: Permission denied; the file keeps its earlier contents\n";
    EXPECT_EQ(text_of(printed), line + line) << "told at the failure and again at the end";
    EXPECT_TRUE(file_bytes(open / "card1.mcd") == original);
}

// The end of a run tries each dirty card once more: one that is written then is no failure, one
// that is not tells which and why once more, even when its failure was told already.
TEST_F(MemcardFiles, AtTheEndEachCardThatCannotBeWrittenBackSaysSoAndIsCounted)
{
    memcard_init(dir_.path().c_str());
    EXPECT_EQ(memcard_flush_at_exit(), 0) << "nothing to write";
    const fs::path card = dir_.path() / "card1.mcd";
    // An empty directory takes the card's place. The rename onto it fails with "Is a directory",
    // and it can be removed in one call later.
    fs::remove(card);
    fs::create_directory(card);
    write_marker(0, 100);
    write_marker(1, 101);
    testing::internal::CaptureStderr();
    // Flushes card 1 only, so that card 2 is still dirty when the run ends and its first attempt
    // falls to memcard_flush_at_exit.
    memcard_flush(0);
    const std::string first = testing::internal::GetCapturedStderr();
    const std::string line =
        "quillfern: memory card 1 (" + card.string() + ") was not saved: Is a directory; the file keeps its earlier contents\n";
    EXPECT_EQ(first, line);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_flush_at_exit(), 1) << "card 2 is written, card 1 cannot be";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(dirty(1), 0);
    EXPECT_EQ(file_bytes(dir_ / "card2.mcd")[101 * kSector], kMarker);

    // With the obstacle gone, the same call succeeds from the sectors still held in memory. No
    // file exists under the name at this point, so the publish puts a whole card there again.
    fs::remove(card);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_flush_at_exit(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(file_bytes(card)[100 * kSector], kMarker);
}

TEST_F(MemcardFiles, ACodecInstalledAfterLoadingRefusesFlushesUntilTheCardsAreReloaded)
{
    memcard_init(dir_.path().c_str());
    // The cards were loaded before the codec arrived, so it was never asked about them. Until it
    // has been, a flush is refused and the file keeps its plain 131,072 bytes.
    memcard_set_extension_codec(fake_load, fake_save);
    EXPECT_EQ(memcard_extension_codec_active(), 1);
    EXPECT_EQ(memcard_replay_supported(), 0);
    write_marker(0, 90);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    EXPECT_EQ(file_bytes(dir_ / "card1.mcd").size(), 131072u);

    // Reads both files again, this time through the codec. The refused sector never reached the
    // file, so the test writes it once more below.
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(g_codec.loads, 2) << "both cards are shown to the codec";
    EXPECT_EQ(g_codec.last_length, 0u);
    // Three extension bytes make the published file 131,072 + 3 = 131,075 bytes long, with these
    // three at its end.
    g_codec.save_bytes = {0xC0, 0xDE, 0xC0};
    write_marker(0, 90);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    const std::vector<u8> bytes = file_bytes(dir_ / "card1.mcd");
    ASSERT_EQ(bytes.size(), 131075u);
    EXPECT_EQ(bytes[90 * kSector], kMarker);
    EXPECT_EQ(std::vector<u8>(bytes.end() - 3, bytes.end()), g_codec.save_bytes);

    // Loading and saving come as a pair: a save function without a load function counts as no
    // codec.
    memcard_set_extension_codec(nullptr, fake_save);
    EXPECT_EQ(memcard_extension_codec_active(), 0) << "half a codec removes it";
}

TEST_F(MemcardFiles, ACodecsRefusalsKeepTheFile)
{
    memcard_set_extension_codec(fake_load, fake_save);
    // Set before binding, because the answer is taken when the card loads and then governs the
    // later flushes.
    g_codec.load_answer = -1;
    memcard_init(dir_.path().c_str());
    ASSERT_EQ(memcard_is_present(0), 1) << "a refused extension does not refuse the card";
    write_marker(0, 70);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);

    // An accepting answer takes effect only through a reload, which lifts the refusal from the
    // load. From here on the refusals come from the save side.
    g_codec.load_answer = 0;
    memcard_reload_bound();
    g_codec.override_save = true;
    // One more than an extension may hold. fake_save writes nothing in this mode, so only the
    // length it claims is put to the test.
    g_codec.save_answer = (int)MEMCARD_EXTENSION_MAX + 1;
    write_marker(0, 70);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    // No new write is needed, as the refused flush left the card dirty. Taken as an unsigned
    // 32-bit number, -5 is 4,294,967,291, far above the limit.
    g_codec.save_answer = -5;
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED) << "a negative length is huge unsigned";
    EXPECT_TRUE(file_bytes(dir_ / "card1.mcd") == fresh_card_by_hand());
}

TEST_F(MemcardFiles, ReplayCardsStandInForTheUsersCardsAndAreNeverWritten)
{
    memcard_init(dir_.path().c_str());
    // Saved before the replay begins, so that the user's card 1 can be recognised by this sector
    // once it comes back.
    write_marker(0, 80);
    memcard_flush_all();
    // The two images lie back to back: slot 0 has the first kImage bytes, slot 1 the rest.
    // Different fill values show which half a slot was given.
    std::vector<u8> images(2 * kImage, 0x00);
    std::fill(images.begin() + kImage, images.end(), 0x42);

    // The second argument has one bit per slot: 1 is slot 0, 2 is slot 1, 3 is both. A 4 names a
    // slot that does not exist and is refused, as is a missing image.
    EXPECT_EQ(memcard_replay_begin(nullptr, 1), -1);
    EXPECT_EQ(memcard_replay_begin(images.data(), 4), -1);
    ASSERT_EQ(memcard_replay_begin(images.data(), 2), 0);
    // Slot 0 is not in the mask, so it is empty during the replay although the user has a card
    // there.
    EXPECT_EQ(memcard_is_present(0), 0);
    ASSERT_EQ(memcard_is_present(1), 1);
    std::vector<u8> out(kImage);
    ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), images.begin() + kImage));

    // The replay card accepts the write, and the flush must still leave the user's card2.mcd
    // alone, which is compared a few lines down.
    write_marker(1, 5);
    memcard_flush_all();
    EXPECT_EQ(memcard_import_raw(1, images.data()), -1) << "a replay card has no file";
    EXPECT_EQ(memcard_rebind_dir((dir_ / "elsewhere").c_str()), -1);
    EXPECT_EQ(memcard_rebind_path(0, (dir_ / "x.mcd").c_str()), -1);
    memcard_init(dir_.path().c_str());
    EXPECT_EQ(memcard_is_present(0), 0) << "binding waits for the replay's end";
    EXPECT_TRUE(file_bytes(dir_ / "card2.mcd") == fresh_card_by_hand());

    // The user's cards return: slot 0 with the sector saved earlier, slot 1 fresh, with neither
    // the 0x42 filling nor the sector written during the replay.
    memcard_replay_end();
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_EQ(out[80 * kSector], kMarker);
    ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_TRUE(out == fresh_card_by_hand());
    // The refused rebinds must not have created "elsewhere" or "x.mcd" either.
    EXPECT_TRUE(leftovers({"card1.mcd", "card2.mcd"}).empty());
}

TEST_F(MemcardFiles, ReplayIsRefusedWhileAUserCardCannotBeSaved)
{
    memcard_init(dir_.path().c_str());
    // A directory under the card's name blocks the publish. Beginning a replay has to save the
    // dirty card first, and since that fails it is refused instead of setting the unsaved sector
    // aside.
    fs::remove(dir_.path() / "card1.mcd");
    fs::create_directory(dir_.path() / "card1.mcd");
    write_file(dir_.path() / "card1.mcd" / "keep", {1});
    write_marker(0, 3);
    const std::vector<u8> images(2 * kImage, 0);
    EXPECT_EQ(memcard_replay_begin(images.data(), 3), -1);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(dirty(0), 1) << "the user's card is still the live one";

    memcard_set_extension_codec(fake_load, fake_save);
    EXPECT_EQ(memcard_replay_begin(images.data(), 3), -1) << "a codec refuses replay cards";
}

// One frame's first byte, and whether the summary has to count that frame as used.
struct SummaryCase {
    u8 byte0;
    bool used;
};

TEST_F(MemcardFiles, TheSummaryCountsFramesTaggedAsUsed)
{
    // The used values are those whose upper four bits are 5, from 0x50 to 0x5F. The neighbours
    // 0x40 and 0x60 fall outside, and 0x05 and 0xD5 show that a 5 in the lower half does not
    // count. Six of the fifteen qualify: 0x51, 0x52, 0x53, 0x5F, 0x50 and 0x5A.
    const SummaryCase frames[15] = {{0x51, true},  {0xA0, false}, {0x52, true},  {0x53, true},  {0x5F, true},
                                    {0xA1, false}, {0x50, true},  {0x40, false}, {0x60, false}, {0xF0, false},
                                    {0x05, false}, {0xD5, false}, {0xA3, false}, {0x00, false}, {0x5A, true}};
    std::vector<u8> card = fresh_card_by_hand();
    // Frame k begins at byte k * 128. Frame 0 is left as the fresh card has it, so the frames run
    // from 1 to 15 while the arrays run from 0 to 14.
    for (u32 k = 1; k <= 15; ++k)
        card[k * kSector] = frames[k - 1].byte0;
    write_file(dir_ / "card.mcd", card);

    MemcardSummary s {};
    ASSERT_EQ(memcard_summary_path((dir_ / "card.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.formatted, 1);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(s.used_blocks, 6);
    for (u32 k = 0; k < 15; ++k)
        EXPECT_EQ(s.used[k] != 0, frames[k].used) << "frame " << k + 1;
    EXPECT_EQ(s.size, 131072);
    EXPECT_GT(s.mtime, 0);

    // Frames 1, 2 and 3 begin at bytes 128, 256 and 384, and the file ends at 300. The struct is
    // used again on purpose: the 6 from the full card must not survive.
    write_file(dir_ / "short.mcd", std::vector<u8>(300, 0x51));
    ASSERT_EQ(memcard_summary_path((dir_ / "short.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.formatted, 0);
    EXPECT_EQ(s.used_blocks, 2) << "frames 1 and 2 begin within the 300 bytes, frame 3 does not";
    EXPECT_EQ(s.size, 300);

    // A missing file is an ordinary answer, not an error: the call succeeds and says so through
    // `exists`. Only the missing result pointer below gives -1.
    ASSERT_EQ(memcard_summary_path((dir_ / "missing.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

TEST_F(MemcardFiles, SlotSpecsChooseTheFilesAndLeaveUninsertedSlotsUnbound)
{
    const std::string own = dir_ / "mine/own.mcd";
    fs::create_directory(dir_.path() / "mine");
    // A folder is passed as well, so slot 0 could have been given a card1.mcd there. Marked as not
    // inserted, it must get neither a file nor a path.
    const MemcardSlotSpec specs[MEMCARD_SLOTS] = {{nullptr, 0}, {own.c_str(), 1}};
    memcard_init_slots(dir_.path().c_str(), specs);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_TRUE(file_bytes(own) == fresh_card_by_hand());
    // Filled with "x" beforehand, so that an empty path afterwards shows the call wrote it.
    char path[MEMCARD_PATH_CHARS] = "x";
    ASSERT_EQ(memcard_debug_info(0, path, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(path, "") << "an uninserted slot has no file";
    EXPECT_TRUE(leftovers({"mine"}).empty());
    EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
}

// Cutting such a path to its field could name another file; the slot is refused instead and
// nothing is created.
TEST_F(MemcardFiles, OverlongPathsAndFoldersAreRefusedNotCut)
{
    // The name alone has 600 characters, so the path is too long wherever the scratch folder lies.
    const std::string long_name = dir_ / std::string(600, 'p');
    const MemcardSlotSpec specs[MEMCARD_SLOTS] = {{long_name.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, specs);
    EXPECT_EQ(memcard_is_present(0), 0);

    // Built from steps of 41 characters, a slash and 40 letters. Each folder name is acceptable by
    // itself and only the whole path, at 520 characters or more, is too long.
    std::string deep = dir_ / "d";
    while (deep.size() < 520)
        deep += "/" + std::string(40, 'd');
    memcard_init(deep.c_str());
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    // Not even the first levels of the deep folder may exist, so the length has to be judged
    // before any folder is created.
    EXPECT_TRUE(leftovers({}).empty()) << "no folder or file was created";

    // Starts again from a binding that works, to show that a refused rebind differs from a refused
    // first binding: the slot keeps the path it had.
    bind_slot0("card.mcd");
    ASSERT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_rebind_path(0, long_name.c_str()), -1);
    char path[MEMCARD_PATH_CHARS];
    memcard_debug_info(0, path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), dir_ / "card.mcd") << "a refused rebind leaves the binding";
}

// Each slot that was asked for and stays empty says why, so that the shells can tell the player;
// a card that loads, a created one and a slot nobody asked for say nothing.
TEST_F(MemcardFiles, ASlotLeftEmptySaysWhy)
{
    // One arrangement of the card folder and the reason expected for each slot; an empty reason
    // means that the card loaded.
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas below cannot capture anything and get their
        // scratch folder as an argument.
        void (*make)(const ScratchDir &dir);
        const char *folder; // the card folder below the scratch folder
        const char *card1, *card2;
    };
    const Case cases[] = {
        {"fresh cards", [](const ScratchDir &) {}, "cards", "", ""},
        {"folder and FIFO",
         [](const ScratchDir &d) {
             fs::create_directories(d.path() / "cards" / "card1.mcd");
             ASSERT_EQ(::mkfifo((d / "cards/card2.mcd").c_str(), 0600), 0);
         },
         "cards", "not a regular file", "not a regular file"},
        {"short file and device",
         [](const ScratchDir &d) {
             fs::create_directories(d.path() / "cards");
             write_file(d / "cards/card1.mcd", std::vector<u8>(100, 1));
             // /dev/zero delivers as many bytes as are asked for, so a loader that only counted
             // what it read would accept it as a full card. The link is followed, and what it
             // leads to is judged.
             fs::create_symlink("/dev/zero", d.path() / "cards" / "card2.mcd");
         },
         "cards", "shorter than a card (131072 bytes) or unreadable", "not a regular file"},
        {"card folder is a FIFO", [](const ScratchDir &d) { ASSERT_EQ(::mkfifo((d / "cards").c_str(), 0600), 0); },
         "cards", "Not a directory", "Not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case, so that files from one arrangement cannot change the reasons of
        // the next.
        ScratchDir dir;
        c.make(dir);
        memcard_init((dir / c.folder).c_str());
        EXPECT_STREQ(memcard_slot_refusal(0), c.card1);
        EXPECT_STREQ(memcard_slot_refusal(1), c.card2);
        // Ties the two answers together: in these cases a slot holds a card exactly when its
        // reason is empty.
        EXPECT_EQ(memcard_is_present(0), c.card1[0] == '\0');
        EXPECT_EQ(memcard_is_present(1), c.card2[0] == '\0');
        memcard_reset();
    }

    std::string deep = dir_ / "d";
    while (deep.size() < 520)
        deep += "/" + std::string(40, 'd');
    memcard_init(deep.c_str());
    EXPECT_STREQ(memcard_slot_refusal(0), "the card folder's path is too long");
    const std::string long_name = dir_ / std::string(600, 'p');
    const MemcardSlotSpec specs[MEMCARD_SLOTS] = {{long_name.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, specs);
    EXPECT_STREQ(memcard_slot_refusal(0), "the path is too long");
    EXPECT_STREQ(memcard_slot_refusal(1), "") << "a slot nobody asked for";
    // A slot number beyond the last gives an empty string, so a caller can print the answer
    // without checking the number first.
    EXPECT_STREQ(memcard_slot_refusal(2), "");
}

// A publish killed by the file-size limit (the signal's default action) leaves its temporary
// file; the next publish of the card after binding removes it. A running process's temporary
// stays.
TEST_F(MemcardFiles, APublishKilledMidWriteLeavesNoTemporaryAfterTheNextPublish)
{
    // Creates both cards first, so that the child below loads existing files and the file-size
    // limit meets nothing but the publish.
    memcard_init(dir_.path().c_str());
    memcard_reset();
    const std::vector<u8> before = file_bytes(dir_ / "card1.mcd");
    pid_t killed = 0;
    int signal = 0;
    const int status = in_child(
        [&] {
            // Restores the default action, as the test process may have been started with the
            // signal ignored; then the write would fail and the child would live on.
            std::signal(SIGXFSZ, SIG_DFL);
            memcard_init(dir_.path().c_str());
            const std::vector<u8> data(kSector, kMarker);
            memcard_write_sector(0, 100, data.data());
            // Half of the 131,072 bytes a card needs, so the write is cut off midway. The limit is
            // set in the child only and ends with it.
            const rlimit limit{65536, 65536};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 4;
            // The signal is expected to end the child in here. Reaching the return would give
            // status 0, and the parent's check for -1 would fail.
            memcard_flush(0);
            return 0;
        },
        &signal);
    ASSERT_EQ(status, -1);
    ASSERT_EQ(signal, SIGXFSZ);
    // The prefix "card1.mcd.tmp." has 14 characters, so the process id starts at index 14, and the
    // conversion stops at the dot before the number. Finding it proves that the publish had begun
    // writing.
    for (const auto &e : fs::directory_iterator(dir_.path()))
        if (e.path().filename().string().rfind("card1.mcd.tmp.", 0) == 0)
            killed = (pid_t)std::stol(e.path().filename().string().substr(14));
    ASSERT_NE(killed, 0) << "the killed publish leaves its temporary file";
    EXPECT_TRUE(file_bytes(dir_ / "card1.mcd") == before);
    // The parent process is alive for as long as this test runs, so its id marks a temporary file
    // that still has a writer and must not be swept.
    const std::string running = dir_ / ("card1.mcd.tmp." + std::to_string(::getppid()) + ".7");
    write_file(running, {1});

    memcard_init(dir_.path().c_str());
    write_marker(0, 100);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    EXPECT_EQ(file_bytes(dir_ / "card1.mcd")[100 * kSector], kMarker);
    // A single name is left: the living process's file. The killed child's was removed by the
    // publish.
    EXPECT_EQ(leftovers({"card1.mcd", "card2.mcd"}),
              std::vector<std::string>{"card1.mcd.tmp." + std::to_string(::getppid()) + ".7"});
}

// With the signal ignored (as the programs start), a publish past the file-size limit fails:
// one line says so for the run of failures, the file keeps its bytes and the card stays dirty.
TEST_F(MemcardFiles, AFlushPastTheFileSizeLimitSaysSoOnceAndKeepsTheFile)
{
    memcard_init(dir_.path().c_str());
    memcard_reset();
    const std::vector<u8> before = file_bytes(dir_ / "card1.mcd");
    const std::string printed = dir_ / "stderr.txt";
    const int status = in_child([&] {
        if (!std::freopen(printed.c_str(), "w", stderr))
            return 4;
        // With the signal ignored, a write past the limit returns an error instead of ending the
        // process, and that error becomes the "File too large" in the message.
        std::signal(SIGXFSZ, SIG_IGN);
        memcard_init(dir_.path().c_str());
        const std::vector<u8> data(kSector, kMarker);
        memcard_write_sector(0, 100, data.data());
        const rlimit limit{65536, 65536};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 5;
        memcard_flush(0);
        // A second failure for the same reason. It adds no line, unlike the end of a run, which
        // tells it again.
        memcard_write_sector(0, 101, data.data());
        memcard_flush(0);
        std::fflush(stderr);
        return memcard_last_flush_result(0) == MEMCARD_FLUSH_FAILED && dirty(0) == 1 ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
    const std::vector<u8> bytes = file_bytes(printed);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, "quillfern: memory card 1 (" + (dir_ / "card1.mcd") +
                        ") was not saved: File too large; the file keeps its earlier contents\n");
    EXPECT_TRUE(file_bytes(dir_ / "card1.mcd") == before);
    EXPECT_TRUE(leftovers({"card1.mcd", "card2.mcd", "stderr.txt"}).empty());
}

TEST_F(MemcardFiles, ImportPublishesTheImageAndExportHandsItOut)
{
    bind_slot0("card.mcd");
    std::vector<u8> image(kImage);
    // The values go 0, 7, 14 and so on, cut to a byte. Because 7 is odd they repeat only after 256
    // bytes, so an image shifted by a smaller amount would not compare equal.
    for (u32 i = 0; i < kImage; ++i)
        image[i] = (u8)(i * 7);
    EXPECT_EQ(memcard_import_raw(1, image.data()), -1) << "slot 1 has no file";
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    // An import is published at once, without a flush by the caller, and answers with the result
    // of that publish.
    EXPECT_EQ(memcard_import_raw(0, image.data()), MEMCARD_FLUSH_OK);
    EXPECT_TRUE(file_bytes(dir_ / "card.mcd") == image);
    std::vector<u8> out(kImage);
    EXPECT_EQ(memcard_export_raw(1, out.data()), -1);
    EXPECT_EQ(memcard_export_raw(0, nullptr), -1);
    ASSERT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_TRUE(out == image);

    u8 first[2] = {};
    int present = 0;
    memcard_debug_info(0, nullptr, first, &present, nullptr);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 7);
    EXPECT_EQ(present, 1);
    u8 buffer[16];
    // Sixteen bytes are asked for four before the end, so four are given and the count says so.
    // From the very end the answer is 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, kImage - 4, 16, buffer), 4u) << "cut at the end of the image";
    // The image's last byte: 131,071 * 7 cut to eight bits is 249.
    EXPECT_EQ(buffer[3], (u8)((kImage - 1) * 7));
    EXPECT_EQ(memcard_debug_read_buffer(0, kImage, 16, buffer), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, buffer), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(1, 0, 16, buffer), 0u);
}

TEST_F(MemcardFiles, ImportDropsTheExtensionItReplaces)
{
    std::vector<u8> file = fresh_card_by_hand();
    // Five bytes of 0x99 behind the image become the extension that the import has to drop.
    file.resize(kImage + 5, 0x99);
    write_file(dir_ / "card.mcd", file);
    memcard_set_extension_codec(fake_load, fake_save);
    // Slot 1 is left out, so the length recorded by the codec is the one of this card.
    bind_slot0("card.mcd");
    ASSERT_EQ(g_codec.last_length, 5u);
    // Removed before the import, so that any bytes found behind the new image could only be the
    // ones the slot had kept.
    memcard_set_extension_codec(nullptr, nullptr);
    const std::vector<u8> image(kImage, 0x12);
    EXPECT_EQ(memcard_import_raw(0, image.data()), MEMCARD_FLUSH_OK);
    EXPECT_TRUE(file_bytes(dir_ / "card.mcd") == image);
    // A kept extension would still rule out replay cards here, so this shows that the slot let go
    // of it in memory as well as in the file.
    EXPECT_EQ(memcard_replay_supported(), 1);
}

TEST_F(MemcardFiles, RebindingAFolderMovesTheCardsThere)
{
    memcard_init(dir_.path().c_str());
    // Left unflushed, so the sector exists in memory only when the folder changes.
    write_marker(0, 99);
    const std::string elsewhere = dir_ / "moved/here";
    EXPECT_EQ(memcard_rebind_dir(""), -1);
    // Both cards are published in the new folder, the clean card 2 as well, and card 1 takes its
    // unsaved sector along. The old card1.mcd never sees that sector.
    ASSERT_EQ(memcard_rebind_dir(elsewhere.c_str()), 0);
    const std::vector<u8> moved = file_bytes(fs::path(elsewhere) / "card1.mcd");
    ASSERT_EQ(moved.size(), 131072u);
    EXPECT_EQ(moved[99 * kSector], kMarker);
    EXPECT_TRUE(file_bytes(fs::path(elsewhere) / "card2.mcd") == fresh_card_by_hand());
    EXPECT_TRUE(file_bytes(dir_ / "card1.mcd") == fresh_card_by_hand()) << "the old file stays as it was";
    EXPECT_EQ(dirty(0), 0);
}

TEST_F(MemcardFiles, RebindingAPathAndReloading)
{
    memcard_init(dir_.path().c_str());
    const std::string other = dir_ / "sub/other.mcd";
    // Changes only where the slot will read and write next; the card loaded from the old path
    // stays in memory until the reload.
    ASSERT_EQ(memcard_rebind_path(0, other.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "sub")) << "the path's folder is created";
    EXPECT_EQ(memcard_is_present(0), 1) << "rebinding alone does not reload";
    memcard_reload_bound();
    EXPECT_EQ(memcard_is_present(0), 0) << "nothing is at the new path yet";
    EXPECT_FALSE(fs::exists(other)) << "reloading never creates a card";

    std::vector<u8> card = fresh_card_by_hand();
    // Byte 640 sets this card apart from a fresh one, so the sector read below proves that the
    // file was loaded and not a new card made.
    card[5 * kSector] = 0x51;
    write_file(other, card);
    memcard_reload_bound();
    ASSERT_EQ(memcard_is_present(0), 1);
    std::vector<u8> sector(kSector);
    memcard_read_sector(0, 5, sector.data());
    EXPECT_EQ(sector[0], 0x51);

    // An empty path is a valid request, answered with 0: it takes the card out of the slot.
    ASSERT_EQ(memcard_rebind_path(0, ""), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    // Makes card 2 dirty before its path changes, so the flush has to carry the sector to the new
    // file.
    write_marker(1, 1);
    EXPECT_EQ(memcard_rebind_paths(nullptr, (dir_ / "two.mcd").c_str()), 0);
    memcard_flush_all();
    EXPECT_EQ(file_bytes(dir_ / "two.mcd")[1 * kSector], kMarker) << "slot 1 is published at its new path";
    EXPECT_EQ(memcard_rebind_path(2, "x"), -1);
}

TEST_F(MemcardFiles, SectorAccessRefusesOtherSlotsAndSectorsBeyondTheCard)
{
    memcard_init(dir_.path().c_str());
    std::vector<u8> sector(kSector);
    // A card has 1,024 sectors of 128 bytes, 131,072 in all, so 1023 is the last valid number and
    // 1024 the first to be refused.
    EXPECT_EQ(memcard_read_sector(0, 1023, sector.data()), 0);
    EXPECT_EQ(memcard_read_sector(0, 1024, sector.data()), -1);
    EXPECT_EQ(memcard_read_sector(-1, 0, sector.data()), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, sector.data()), -1);
    EXPECT_EQ(memcard_write_sector(0, 1024, sector.data()), -1);
    EXPECT_EQ(memcard_is_present(2), 0);
    // For a slot that does not exist the answer is -1 and not one of the flush results.
    EXPECT_EQ(memcard_last_flush_result(2), -1);
    // The refused write to sector 1024 must not have marked the card as dirty.
    EXPECT_EQ(dirty(0), 0);
}

} // namespace
