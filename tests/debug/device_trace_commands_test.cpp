// The device trace dumps over loopback: the CD-ROM drive's trace, command and sector histories
// and last sector, the DMA controller's CD-ROM history and trace, the card-manager trace and a
// card's raw image, each ring filled through its own recorder.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "core/frame_count.h"
#include "debug/card_mgr_trace.h"
#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "input/memcard.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// Runs a debug server on a free loopback port for each test, plants known records through the
// devices' own recorders, then requests them as JSON lines and checks the replies. Set-up sends
// one request at once, since the CD-ROM trace starts recording only then. The fixture itself
// clears no ring, so the tests read a running total first and compare sequence numbers with it, or
// look only at the newest records. Tear-down shuts the server down, so the next test starts its
// own.
class DeviceTraceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        // The capture keeps whatever the server prints at start out of the test output; the text
        // is dropped.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // The CD-ROM trace records from a client's first request on.
        ask(R"({"id":0,"cmd":"cdrom_trace_dump","count":1})");
    }
    void TearDown() override { debug_server_shutdown(); }

    // Adds the newline that ends a request, so callers pass the bare object. The reply comes back
    // unparsed for tests that check exact bytes.
    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // json::parse throws on malformed text, so a broken reply fails the test before a single field
    // is compared.
    json ask(const std::string &request) { return json::parse(raw(request)); }

    int port_ = 0;
};

TEST_F(DeviceTraceCommands, CdromTraceNamesKindsAndKeepsTheFrameWindow)
{
    // With a null pointer only the returned total matters. It is also the sequence number the next
    // record gets, so the four below are base to base + 3.
    const u64 base = cdrom_debug_get_trace(nullptr);
    // The first three letters have names in the reply; 'Z' has none and must come back as
    // "unknown".
    const char kinds[] = {'C', 'O', 's', 'Z'};
    for (int i = 0; i < 4; ++i) {
        s_frame_count = 9000 + static_cast<u64>(i);
        CdromTraceEntry *e = cdrom::trace_cdrom(static_cast<u8>(kinds[i]), 0x1F801800u + static_cast<u32>(i), 0xAB, 1);
        // Frame and sector position are written into the returned entry itself, so the window and
        // the negative position are checked against known values.
        e->frame = static_cast<u32>(s_frame_count);
        e->sector_pos = -5;
    }
    json reply = ask(R"({"id":1,"cmd":"cdrom_trace_dump","count":4})");
    EXPECT_EQ(reply["total"], base + 4);
    EXPECT_EQ(reply["emitted"], 4);
    ASSERT_EQ(reply["entries"].size(), 4u);
    const char *names[] = {"cmd", "overwrite", "sector_skip", "unknown"};
    for (int i = 0; i < 4; ++i) {
        // This dump runs oldest first: entry i is the i-th record made above.
        const json &e = reply["entries"][static_cast<size_t>(i)];
        EXPECT_EQ(e["seq"], base + static_cast<u64>(i));
        EXPECT_EQ(e["kind"], names[i]);
        EXPECT_EQ(e["addr"], "0x1F80180" + std::to_string(i));
        EXPECT_EQ(e["val"], "0x000000AB");
        EXPECT_EQ(e["sector_pos"], -5);
    }
    // Both bounds are inclusive: of frames 9000 to 9003, the window 9001 to 9002 keeps two
    // records.
    reply = ask(R"({"id":2,"cmd":"cdrom_trace_dump","count":4,"frame_lo":9001,"frame_hi":9002})");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["frame"], 9001);
    EXPECT_EQ(ask(R"({"id":3,"cmd":"cdrom_trace_dump","count":0})")["entries"].size(), 1u) << "count clamps to 1";
}

TEST_F(DeviceTraceCommands, CommandHistoryIsNewestFirst)
{
    const u8 params[3] = {0x00, 0x02, 0x16};
    cdrom::record_command_history('Q', 0x02, params, 3);
    cdrom::record_command_history('C', 0x06, nullptr, 0);
    // Read after both records are in, so the newest one has sequence number total - 1.
    const u64 total = cdrom_debug_get_command_history(nullptr);
    // The raw text is kept beside the parsed reply because parsing would lose the line ending
    // checked at the end.
    const std::string text = raw(R"({"id":4,"cmd":"cdrom_command_history","count":2})");
    const json reply = json::parse(text);
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["seq"], total - 1);
    EXPECT_EQ(reply["entries"][0]["kind"], "exec");
    EXPECT_EQ(reply["entries"][0]["cmd"], "0x06");
    EXPECT_EQ(reply["entries"][1]["kind"], "queued");
    EXPECT_EQ(reply["entries"][1]["param_count"], 3);
    EXPECT_EQ(reply["entries"][1]["params"], json::array({"0x00", "0x02", "0x16"}));
    EXPECT_EQ(reply["emitted"], 2);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one reply line";
}

TEST_F(DeviceTraceCommands, SectorHistoryTakesTheLbaAsAnAddress)
{
    u8 bytes[2048] = {};
    bytes[0] = 0xC3;
    bytes[1] = 0x0F;
    CdromSectorInfo info{};
    info.submode = 0x64;
    info.delivered = 1;
    // LBA 4096 is 0x1000. Together with LBA 1000 it tells apart a filter given as a number from
    // one given as a string of hex digits.
    cdrom::record_sector_history(4096, 2048, 0x80, 0, bytes, info);
    cdrom::record_sector_history(1000, 2048, 0x80, 0, bytes, info);
    cdrom::record_sector_history(77, 2048, 0x80, 0, bytes, info);
    json reply = ask(R"({"id":5,"cmd":"cdrom_sector_history","count":8192,"lba":1000})");
    // At least one rather than exactly one: the ring may already hold older records with the same
    // LBA.
    ASSERT_GE(reply["entries"].size(), 1u);
    for (const json &e : reply["entries"]) EXPECT_EQ(e["lba"], 1000);
    const json &e = reply["entries"][0];
    EXPECT_EQ(e["bytes_len"], 128);
    // Only the first 128 of the 2048 bytes are shown, as 256 hex digits: four for C3 0F and 252
    // zeros.
    EXPECT_EQ(e["hex"], "c30f" + std::string(252, '0'));
    EXPECT_EQ(e["xa_submode"], "0x64");
    EXPECT_EQ(e["data_delivered"], 1);
    // As a string, "1000" is read as hexadecimal, so it selects LBA 4096 and not 1000.
    reply = ask(R"({"id":6,"cmd":"cdrom_sector_history","count":8192,"lba":"1000"})");
    ASSERT_GE(reply["entries"].size(), 1u);
    for (const json &entry : reply["entries"]) EXPECT_EQ(entry["lba"], 4096);
    // Without a filter the two newest come back newest first: 77, then 1000. The 4096 record falls
    // outside the count.
    reply = ask(R"({"id":7,"cmd":"cdrom_sector_history","count":2})");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["lba"], 77);
    EXPECT_EQ(reply["entries"][1]["lba"], 1000);
}

TEST_F(DeviceTraceCommands, SectorDumpCopiesWithinTheLastSector)
{
    const u32 whole = sizeof cdrom::last_sector_buffer;
    // Each byte holds the low eight bits of its own offset, so the hex in a reply shows where the
    // copy began.
    for (u32 i = 0; i < whole; ++i) cdrom::last_sector_buffer[i] = static_cast<u8>(i);
    cdrom::last_sector_size = static_cast<s32>(whole);
    // A length of 5000 is cut to 2340 bytes, while "last" still reports the size of the whole
    // sector.
    json reply = ask(R"({"id":8,"cmd":"cdrom_sector_dump","len":5000})");
    EXPECT_EQ(reply["len"], 2340);
    EXPECT_EQ(reply["hex"].get<std::string>().size(), 2 * 2340u);
    EXPECT_EQ(reply["last"]["size"], whole);
    // A negative offset becomes 0 and the length stays 3, which gives bytes 00 01 02.
    reply = ask(R"({"id":9,"cmd":"cdrom_sector_dump","offset":-4,"len":3})");
    EXPECT_EQ(reply["offset"], 0);
    EXPECT_EQ(reply["hex"], "000102");
    // Two bytes remain from this offset, so a length of 8 shrinks to 2.
    reply = ask("{\"id\":10,\"cmd\":\"cdrom_sector_dump\",\"offset\":" + std::to_string(whole - 2) + ",\"len\":8}");
    EXPECT_EQ(reply["len"], 2);
    // An offset past the sector is not an error: the answer has length 0 and empty hex.
    reply = ask(R"({"id":11,"cmd":"cdrom_sector_dump","offset":4000})");
    EXPECT_EQ(reply["len"], 0);
    EXPECT_EQ(reply["hex"], "");
}

TEST_F(DeviceTraceCommands, DmaHistoryAndTrace)
{
    dma_diag_cd_open(0x80020000u, 4, 0x00010004u, 0x11000000u, 0x0888u, 0);
    for (u32 w : {0x11u, 0x22u, 0x33u}) dma_diag_cd_word(w);
    // The final address is the start plus three words of four bytes. It is reported without its
    // top bits, whereas the start address is shown as given.
    dma_diag_cd_close(0x8002000Cu, 1, 0);
    const u64 total = dma_debug_get_cdrom_history(nullptr);
    json reply = ask(R"({"id":12,"cmd":"dma_cdrom_history","count":1,"newest":1})");
    ASSERT_EQ(reply["entries"].size(), 1u);
    const json &e = reply["entries"][0];
    EXPECT_EQ(e["seq"], total - 1);
    EXPECT_EQ(e["start_addr"], "0x80020000");
    EXPECT_EQ(e["final_addr"], "0x0002000C") << "the controller keeps the physical address";
    EXPECT_EQ(e["completed"], 1);
    EXPECT_EQ(e["first_words"], json::array({"0x00000011", "0x00000022", "0x00000033"}));

    DmaTraceArgs args{};
    args.kind = 'C';
    args.ch = 3;
    args.madr = 0x80030000u;
    dma_diag_trace(&args);
    // The same arguments are sent again under a kind without a name. The dump lists oldest first,
    // so this record is entry 1.
    args.kind = 'q';
    dma_diag_trace(&args);
    reply = ask(R"({"id":13,"cmd":"dma_trace_dump","count":2})");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["kind"], "complete");
    EXPECT_EQ(reply["entries"][0]["ch"], 3);
    EXPECT_EQ(reply["entries"][0]["madr"], "0x80030000");
    EXPECT_EQ(reply["entries"][1]["kind"], "unknown");
    EXPECT_EQ(reply["total"], dma_debug_get_trace(nullptr));
}

TEST_F(DeviceTraceCommands, CardManagerTraceWindows)
{
    // No sequence number lies below 0, so the window is empty. The same request after seeding
    // shows that 0 counts as a bound and not as a missing argument.
    EXPECT_EQ(ask(R"({"id":14,"cmd":"card_mgr_trace","before":0})")["entries"].size(), 0u);
    const u64 base = card_mgr_trace_get(nullptr);
    for (u32 i = 0; i < 5; ++i) {
        CardMgrTraceEntry e{};
        e.func = 0x80040000u + i;
        // Word 23 is the one the reply names "s756c"; the last seeded record therefore shows
        // 0xC0DE0004.
        e.words[23] = 0xC0DE0000u + i;
        e.src = 2;
        card_mgr_trace_seed(&e);
    }
    json reply = ask(R"({"id":15,"cmd":"card_mgr_trace","count":2})");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["seq"], base + 3);
    EXPECT_EQ(reply["entries"][1]["s756c"], "0xC0DE0004");
    EXPECT_EQ(reply["entries"][1]["src"], 2);
    // "before" is exclusive and "newest" reverses the order: below base + 3 come base + 2 and base
    // + 1. The total still counts all five seeded records.
    reply = ask("{\"id\":16,\"cmd\":\"card_mgr_trace\",\"count\":2,\"newest\":1,\"before\":" + std::to_string(base + 3) + "}");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["func"], "0x80040002");
    EXPECT_EQ(reply["entries"][1]["func"], "0x80040001");
    EXPECT_EQ(reply["total"], base + 5);
    EXPECT_EQ(ask(R"({"id":17,"cmd":"card_mgr_trace","before":0})")["entries"].size(), 0u);
}

TEST_F(DeviceTraceCommands, CardTraceDumpIsAFixedEmptyAnswer)
{
    // The count is still clamped to 65536 though there is nothing to list. The second request
    // shows the default of 200 and that one address bound sets "filtered".
    EXPECT_EQ(raw(R"({"id":18,"cmd":"card_trace_dump","count":100000})"),
              "{\"id\":18,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":0,\"entries\":[]}\n");
    EXPECT_EQ(raw(R"({"id":19,"cmd":"card_trace_dump","addr_hi":"0x10"})"),
              "{\"id\":19,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":1,\"entries\":[]}\n");
}

TEST_F(DeviceTraceCommands, CardBufferDumpArguments)
{
    ASSERT_EQ(memcard_replay_supported(), 1);
    // The buffer has room for two card images, but only the first is filled; slot 1 is expected to
    // answer as empty.
    std::vector<u8> images(2 * MEMCARD_IMAGE_BYTES);
    for (size_t i = 0; i < MEMCARD_IMAGE_BYTES; ++i) images[i] = static_cast<u8>(i * 7);
    ASSERT_EQ(memcard_replay_begin(images.data(), 1), 0);
    struct Case {
        const char *fields;
        const char *error; // null: an answer with `len` bytes
        int len;
    };
    // The first case has two bad fields and must name the slot, so the slot is checked before the
    // offset. Offset 131072, the image's end, passes the argument check and fails at the read;
    // 131073 is refused outright. From 131000 only 72 bytes remain of the 256 asked for.
    const Case cases[] = {
        {R"("slot":2,"offset":-1)", "bad slot", 0},
        {R"("slot":-1)", "bad slot", 0},
        {R"("offset":131073)", "bad offset", 0},
        {R"("len":0)", "bad len", 0},
        {R"("slot":1)", "slot empty or read failed", 0},
        {R"("offset":131072)", "slot empty or read failed", 0},
        {R"("offset":131000,"len":256)", nullptr, 72},
        {R"("offset":2,"len":3)", nullptr, 3},
    };
    for (const Case &c : cases) {
        const json reply = ask(std::string(R"({"id":20,"cmd":"card_buffer_dump",)") + c.fields + "}");
        if (c.error) {
            // Comparing whole objects also rules out extra fields in an error reply.
            EXPECT_EQ(reply, json::parse(std::string(R"({"id":20,"ok":false,"error":")") + c.error + "\"}")) << c.fields;
            continue;
        }
        EXPECT_EQ(reply["len"], c.len) << c.fields;
        EXPECT_EQ(reply["hex"].get<std::string>().size(), 2u * static_cast<size_t>(c.len)) << c.fields;
    }
    // Byte i holds i * 7, so offsets 2 to 4 give 14, 21 and 28, or 0e 15 1c.
    EXPECT_EQ(ask(R"({"id":21,"cmd":"card_buffer_dump","offset":2,"len":3})")["hex"], "0e151c");
    // Ended while the images vector is still alive, and so that the next test finds no replay in
    // progress.
    memcard_replay_end();
}

} // namespace
