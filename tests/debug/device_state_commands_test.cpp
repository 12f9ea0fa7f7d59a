// The device state queries over real loopback connections, this thread standing for the emulation
// thread: the interrupt, counter, DMA, BIOS, CD-ROM and movie-skip read-outs, then the SPU, serial
// port, pad and card ones. Device state is set directly where a guest would need many frames.
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/debug_words.h"
#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_commands.h"
#include "debug/debug_device_commands.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "host/game_config_state.h"
#include "input/sio.h"
#include "media/spu.h"
#include "tests/debug/debug_client.h"

using nlohmann::json;

namespace {

// The SPU's read-outs as the handlers see them (wrapped): all bits set when a case asks, to show
// the printed widths.
bool g_spu_all_ones = false;

} // namespace

extern "C" void __real_spu_get_global_state(SpuGlobalState *out);
// With the flag set, every bit of the structure is one, including bits above a register's real
// width, so a handler that fails to mask a value prints too many digits.
extern "C" void __wrap_spu_get_global_state(SpuGlobalState *out)
{
    if (!g_spu_all_ones) return __real_spu_get_global_state(out);
    std::memset(out, 0xFF, sizeof *out);
}
extern "C" void __real_spu_get_voice_state(u32 voice, SpuVoiceState *out);
extern "C" void __wrap_spu_get_voice_state(u32 voice, SpuVoiceState *out)
{
    if (!g_spu_all_ones) return __real_spu_get_voice_state(voice, out);
    std::memset(out, 0xFF, sizeof *out);
}

namespace {

constexpr u32 kDicr = 0x1F8010F4;
constexpr u32 kSpuRamBytes = 512 * 1024;

// Runs each query through a live server with this thread polling. The device state is global to
// the process, so what a test changes is saved before it and put back or cleared after it.
class DeviceStateCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("PSX_DISPLAY_RING", "0", 1);
        debug_runtime_reset();
        saved_pad_ = *debug_pad_overrides();
        saved_bios_ = psx_bios_image;
        saved_ot_ = g_dma_gpu_ot_stats;
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // Stopped first, so that no request is being served while the state behind the handlers is
        // put back.
        debug_server_shutdown();
        debug_runtime_reset();
        *debug_pad_overrides_edit() = saved_pad_;
        psx_bios_image = saved_bios_;
        g_dma_gpu_ot_stats = saved_ot_;
        g_active_config_path.clear();
        // cpu_ is destroyed with the fixture, so a pointer registered by a test must not be left
        // behind.
        debug_cpu_ptr = nullptr;
        dma_write(kDicr, 0);
        i_stat = 0;
        i_mask = 0;
        unsetenv("PSX_DISPLAY_RING");
    }
    // Adds the line feed that ends a request and returns the raw text, for cases where order,
    // padding or line ends matter. The json helpers below lose those.
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask_json(const std::string &request) { return json::parse(ask(request)); }
    json command(const char *name) { return ask_json(std::string(R"({"cmd":")") + name + R"(","id":7})"); }

    // nlohmann::json keeps object keys sorted, so this gives alphabetical order, not the order in
    // the reply. Expected lists have to be written sorted.
    static std::vector<std::string> keys(const json &object)
    {
        std::vector<std::string> names;
        for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
        return names;
    }

    int port_ = 0;
    PsxDebugPadOverrides saved_pad_{};
    PsxBiosImageInfo saved_bios_{};
    DmaGpuOtStats saved_ot_{};
    CPUState cpu_{};
};

TEST_F(DeviceStateCommands, IrqStateReadsTheStatusRegisterOnlyOfARegisteredCpu)
{
    dma_write(kDicr, 0x8000); // the force bit alone sets bit 31 as the guest reads it
    i_stat = 0x5;
    i_mask = 0xD;
    // Without a registered CPU there is no status register to read, so cop0_sr and the three bits
    // taken from it are expected as zero.
    debug_cpu_ptr = nullptr;
    char dpcr[16];
    std::snprintf(dpcr, sizeof dpcr, "0x%08X", dma_get_dpcr());
    // "pending" is the status and mask combined: 0x5 & 0xD = 0x5. DPCR is read from the device
    // beforehand, so the test assumes no particular value for it.
    EXPECT_EQ(ask(R"({"cmd":"irq_state","id":1})"),
              std::string("{\"id\":1,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x0000000D\",\"pending\":\"0x00000005\","
                          "\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,\"dpcr\":\"") +
                  dpcr + "\",\"dicr\":\"0x80008000\"}\n");

    // Bit 22 is BEV, bit 10 is IM2 and bit 0 is IEc, so 0x00400401 sets all three.
    cpu_.cop0[12] = 0x00400401;
    debug_server_set_cpu(&cpu_);
    const json irq = command("irq_state");
    EXPECT_EQ(irq["cop0_sr"], "0x00400401");
    EXPECT_EQ(irq["IEc"], 1);
    EXPECT_EQ(irq["IM2"], 1);
    EXPECT_EQ(irq["BEV"], 1);
    // Changed without registering again: the server keeps the pointer, so the next query sees the
    // new value. With bit 10 alone set, each flag is shown to come from its own bit.
    cpu_.cop0[12] = 0x00000400;
    const json im2_only = command("irq_state");
    EXPECT_EQ(im2_only["IEc"], 0);
    EXPECT_EQ(im2_only["IM2"], 1);
    EXPECT_EQ(im2_only["BEV"], 0);
}

TEST_F(DeviceStateCommands, NothingIsDueWithEverySourceMasked)
{
    // A source whose interrupt is masked cannot wake the guest, so each one reports 4294967295
    // (0xFFFFFFFF), the value for no event, and so does their combined minimum.
    i_mask = 0;
    const json events = command("cycles_to_next_event");
    EXPECT_EQ(keys(events), (std::vector<std::string>{"cdrom", "cycles_to_next_event", "dma", "i_mask", "i_stat", "id",
                                                      "ok", "sio", "timers"}));
    for (const char *source : {"cycles_to_next_event", "timers", "cdrom", "dma", "sio"})
        EXPECT_EQ(events[source], 4294967295u) << source;
}

TEST_F(DeviceStateCommands, TimersListTheThreeCountersWithFourDigitModes)
{
    const std::string reply = ask(R"({"cmd":"timers_state","id":2})");
    // The raw string runs over a line break because the line feed ending the reply is part of the
    // pattern. The dot does not match line feeds, so the whole list has to be on one line.
    EXPECT_TRUE(std::regex_search(reply, std::regex(R"(^\{"id":2,"ok":true,"timers":\[\{"ch":0,"counter":\d+,"mode":"0x[0-9A-F]{4}","target":\d+,"irq_line":\d+,"frac":\d+\},\{"ch":1,.*\{"ch":2,.*\}\]\}
$)")))
        << reply;
}

TEST_F(DeviceStateCommands, DmaStateListsRecordedCancellationsOldestFirst)
{
    // Each slot gets a pc that gives away its index, so the order of the printed list shows which
    // slot was read first.
    for (u32 slot = 0; slot < DMA_OT_CANCEL_RING; ++slot) g_dma_gpu_ot_stats.cancel_ring[slot].pc = 0x80001000 + slot;
    struct Case {
        u32 recorded;
        std::vector<std::string> pcs;
    };
    // The count goes on past the ring's eight slots. With 11 recorded, the next slot to be
    // overwritten is 11 mod 8 = 3, which makes it the oldest, so the list runs 3 to 7 and then 0
    // to 2. Below eight it starts at slot 0.
    const Case cases[] = {
        {0, {}},
        {3, {"0x80001000", "0x80001001", "0x80001002"}},
        {8, {"0x80001000", "0x80001001", "0x80001002", "0x80001003", "0x80001004", "0x80001005", "0x80001006", "0x80001007"}},
        {11, {"0x80001003", "0x80001004", "0x80001005", "0x80001006", "0x80001007", "0x80001000", "0x80001001", "0x80001002"}},
    };
    for (const Case &c : cases) {
        g_dma_gpu_ot_stats.cancel_count = c.recorded;
        const json dma = command("dma_state");
        std::vector<std::string> pcs;
        for (const json &cancel : dma["gpu_ot_cancels"]) pcs.push_back(cancel["pc"]);
        EXPECT_EQ(pcs, c.pcs) << c.recorded;
        // The count is reported as recorded, 11 in the last case, although at most eight entries
        // are listed.
        EXPECT_EQ(dma["gpu_ot_chcr"]["cancel_ring_count"], c.recorded);
        EXPECT_EQ(dma["channels"].size(), 7u);
    }
}

TEST_F(DeviceStateCommands, DmaStateStopsItsListsAndStillCloses)
{
    g_dma_gpu_ot_stats.cancel_count = 8;
    char full[4096];
    // Composed once with a stop beyond its end, to get the uncut length that bounds the loop
    // below.
    const size_t whole = debug_dma_state_compose(1, full, sizeof full, 3904);
    ASSERT_LT(whole, 3904u);
    EXPECT_EQ(json::parse(full)["gpu_ot_cancels"].size(), 8u);
    // A list takes no entry once the text reached the stop, and every cut still closes.
    for (size_t stop = 0; stop <= whole; stop += 37) {
        char text[4096];
        const size_t length = debug_dma_state_compose(1, text, sizeof text, stop);
        ASSERT_EQ(length, std::strlen(text));
        const json dma = json::parse(text);
        // A full reply has 7 channels and 8 cancellations. The default array covers a cut that
        // leaves the second list out altogether.
        EXPECT_LE(dma["channels"].size() + dma.value("gpu_ot_cancels", json::array()).size(), 15u);
        // The searched text is 12 characters long, so header is the offset just past the opening
        // bracket. A stop at or before it leaves no room for a first channel.
        const size_t header = std::string(text).find("\"channels\":[") + 12;
        if (stop <= header) {
            EXPECT_TRUE(dma["channels"].empty()) << stop;
        }
    }
    // A buffer too small for the whole reply cuts it and still closes within it.
    for (size_t size = 120; size <= sizeof full; size += 53) {
        // Filled with a non-zero byte, so a missing terminator would let the parser run on into
        // the filling instead of stopping at a lucky zero.
        std::vector<char> text(size, '\x7F');
        const size_t length = debug_dma_state_compose(1, text.data(), size, 3904);
        // Strictly less, because the terminator needs a byte of the buffer too.
        ASSERT_LT(length, size);
        EXPECT_NO_THROW(json::parse(text.data())) << size << ": " << text.data();
    }
}

TEST_F(DeviceStateCommands, BiosInfoComparesTheLoadedWordSum)
{
    psx_bios_image.crc32 = 0xABC;
    // One more than the current sum, so the two differ whatever image is loaded, or if none is.
    psx_bios_image.image_wordsum = memory_get_bios_checksum() + 1;
    const std::string reply = ask(R"({"cmd":"bios_info","id":3})");
    ASSERT_GE(reply.size(), 3u);
    // This reply ends in two line feeds, which parsing would hide, so the raw text is checked.
    EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n");
    const json bios = json::parse(reply);
    // Eight digits padded with zeros and no 0x prefix, unlike the register values in other
    // replies.
    EXPECT_EQ(bios["crc32"], "00000ABC");
    EXPECT_TRUE(std::regex_match(bios["image_wordsum"].get<std::string>(), std::regex("[0-9A-F]{8}")));
    EXPECT_TRUE(std::regex_match(bios["loaded_wordsum"].get<std::string>(), std::regex("[0-9A-F]{8}")));
    EXPECT_EQ(bios["match"], 0);
    psx_bios_image.image_wordsum = memory_get_bios_checksum();
    EXPECT_EQ(command("bios_info")["match"], 1);
}

TEST_F(DeviceStateCommands, CdromStateNeverReportsReadHolds)
{
    const json cd = command("cdrom_state");
    EXPECT_EQ(cd["read_hold_cycles"], 0);
    EXPECT_EQ(cd["read_hold_events"], 0);
    EXPECT_EQ(keys(cd["pending"]), (std::vector<std::string>{"active", "cmd", "delay", "phase"}));
}

TEST_F(DeviceStateCommands, FmvStateEscapesTheConfigurationPath)
{
    // An empty path is printed as the text "(null)", not as an empty string.
    EXPECT_EQ(command("fmv_state")["config_path"], "(null)");
    g_active_config_path = "C:\\games\\\"x\".toml";
    const std::string reply = ask(R"({"cmd":"fmv_state","id":4})");
    // Backslashes and quotes in the path are each printed with a backslash before them. The raw
    // text shows the escaping, and parsing it must give the path back unchanged.
    EXPECT_NE(reply.find(R"("config_path":"C:\\games\\\"x\".toml")"), std::string::npos) << reply;
    EXPECT_EQ(json::parse(reply)["config_path"], g_active_config_path);
}

TEST_F(DeviceStateCommands, IrqExcStatsListsTheSourcesInOrder)
{
    const std::string reply = ask(R"({"cmd":"irq_exc_stats","id":5})");
    EXPECT_LT(reply.size(), 2048u);
    size_t at = 0;
    for (const char *source : {"vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1", "tmr2", "sio0", "sio1", "spu", "lightpen", "sw"}) {
        // Each search starts where the last name was found, so a source listed too early is missed
        // and fails.
        const size_t found = reply.find(std::string("\"") + source + "\":{\"n\":", at);
        ASSERT_NE(found, std::string::npos) << source;
        at = found;
    }
    EXPECT_NO_THROW(json::parse(reply));
}

TEST_F(DeviceStateCommands, SpuRamWindowIsClampedAndCutAtTheEnd)
{
    u8 *ram = spu_get_ram();
    ASSERT_NE(ram, nullptr);
    const u8 tail[8] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
    // Address 524280 is 0x7FFF8, eight bytes before the end of the 524,288-byte RAM. Of the 100
    // bytes asked for, these eight are all that can be copied.
    std::memcpy(ram + kSpuRamBytes - 8, tail, sizeof tail);
    EXPECT_EQ(ask(R"({"cmd":"spu_ram","id":6,"addr":524280,"len":100})"),
              "{\"id\":6,\"ok\":true,\"addr\":\"0x7FFF8\",\"len\":8,\"hex\":\"ABCDEF0123456789\"}\n");
    // 524288 is one past the last byte: the answer is still ok, with a length of zero and no
    // digits.
    EXPECT_EQ(ask(R"({"cmd":"spu_ram","id":6,"addr":524288})"), "{\"id\":6,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n");
    struct Case {
        const char *len;
        u32 copied;
    };
    // Within the RAM the length is held to 1 to 4,096: zero and negative values become 1, and
    // 10,000 becomes 4,096. Each byte prints as two digits.
    const Case cases[] = {{"0", 1}, {"-5", 1}, {"16", 16}, {"10000", 4096}};
    for (const Case &c : cases) {
        const json window = ask_json(std::string(R"({"cmd":"spu_ram","id":6,"addr":0,"len":)") + c.len + "}");
        EXPECT_EQ(window["len"], c.copied) << c.len;
        EXPECT_EQ(window["hex"].get<std::string>().size(), 2 * c.copied) << c.len;
    }
    EXPECT_EQ(command("spu_ram")["len"], 16) << "the default length";
    // TearDown does not restore SPU RAM, so the bytes written above are cleared here.
    std::memset(ram + kSpuRamBytes - 8, 0, 8);
}

TEST_F(DeviceStateCommands, FailedAllocationsAnswerErr)
{
    debug_device_commands_fail_next_alloc();
    EXPECT_EQ(ask(R"({"cmd":"spu_ram","id":8,"len":4})"), "{\"id\":8,\"ok\":false,\"err\":\"alloc\"}\n");
    // Armed again because the first request used up the single failure.
    debug_device_commands_fail_next_alloc();
    EXPECT_EQ(ask(R"({"cmd":"spu_voices","id":9})"), "{\"id\":9,\"ok\":false,\"err\":\"alloc\"}\n");
    EXPECT_EQ(command("spu_voices")["ok"], true) << "only the next allocation fails";
}

TEST_F(DeviceStateCommands, SpuVoicesListsTheTwentyFourVoices)
{
    const json voices = command("spu_voices");
    ASSERT_EQ(voices["voices"].size(), 24u);
    for (int v = 0; v < 24; ++v) EXPECT_EQ(voices["voices"][v]["v"], v);
}

TEST_F(DeviceStateCommands, SpuValuesAreMaskedToTheirPrintedWidths)
{
    g_spu_all_ones = true;
    const json status = command("spu_status");
    const json voices = command("spu_voices");
    // Both replies are taken before the flag is dropped and the checks begin. TearDown does not
    // reset it, so leaving it set would change the SPU values later tests read.
    g_spu_all_ones = false;
    for (const char *mask : {"pmon", "non", "eon", "endx", "sweep_l_mask", "sweep_r_mask"})
        EXPECT_EQ(status[mask], "0xFFFFFF") << mask;
    for (const char *address : {"irq_addr", "reverb_mbase", "reverb_cur"}) EXPECT_EQ(status[address], "0xFFFFF") << address;
    EXPECT_EQ(status["capture_pos"], "0xFFF");
    EXPECT_EQ(status["noise_lfsr"], "0xFFFF");
    // A two-bit field, so all ones print as 3. The voice masks above have one bit for each of 24
    // voices, hence six digits.
    EXPECT_EQ(status["sweep_main"], 3);
    EXPECT_EQ(status["reverb_on"], 1);
    for (const char *mask : {"kon", "koff", "pmon", "non", "eon", "endx", "active_mask"})
        EXPECT_EQ(voices[mask], "0xFFFFFF") << mask;
    const json &voice = voices["voices"][23];
    // Start and loop addresses count in units of 8 bytes, so a 16-bit register full of ones gives
    // 0xFFFF * 8 = 0x7FFF8. The current and repeat addresses are cut to 20 bits instead.
    EXPECT_EQ(voice["start"], "0x7FFF8");
    EXPECT_EQ(voice["loop"], "0x7FFF8");
    EXPECT_EQ(voice["cur_addr"], "0xFFFFF");
    EXPECT_EQ(voice["repeat_addr"], "0xFFFFF");
    EXPECT_EQ(voice["flags"], "0xFF");
    EXPECT_EQ(voice["env"], "0xFFFF");
}

TEST_F(DeviceStateCommands, PadStatusShowsTheOverrides)
{
    const std::string idle = ask(R"({"cmd":"pad_status","id":10})");
    ASSERT_GE(idle.size(), 3u);
    EXPECT_EQ(idle.substr(idle.size() - 3), "}\n\n");
    const json none = json::parse(idle);
    // -1 stands for no override, since 0 would be a valid button word with every button held.
    EXPECT_EQ(none["override"], -1);
    EXPECT_EQ(none["override_pad_type"], -1);
    EXPECT_EQ(none["override_axes_valid"], false);
    EXPECT_EQ(none["pad"], none["slot0"]["buttons"]);

    // 65471 is 0xFFBF. Pad buttons are active low, so the one clear bit, bit 6, is the one pressed
    // button. Only lx and ry are given.
    ask(R"({"cmd":"press","id":11,"buttons":65471,"frames":3,"pad_type":1,"lx":0,"ry":255})");
    // Goes to the host layer, which is kept apart from the override: both must show in the same
    // status.
    ask(R"({"cmd":"set_input","id":12,"layer":"host","buttons":"0xFFF7","lt":200})");
    const json pressed = command("pad_status");
    EXPECT_EQ(pressed["override"], 65471);
    // Still 3 although several requests were polled since: polling does not use up the frames of a
    // press.
    EXPECT_EQ(pressed["override_frames"], 3);
    EXPECT_EQ(pressed["override_pad_type"], 1);
    // The axes print from lx to ry, and the two that were not given rest at the centre, 128.
    EXPECT_EQ(pressed["override_axes"], json::parse("[0,128,128,255]"));
    EXPECT_EQ(pressed["override_axes_valid"], true);
    EXPECT_EQ(pressed["host_layer"], true);
    EXPECT_EQ(pressed["host_buttons"], "0xFFF7");
    EXPECT_EQ(pressed["host_lt"], 200);
}

TEST_F(DeviceStateCommands, CardsWithoutImagesPrintPlaceholderMagic)
{
    const json cards = command("mc_status");
    for (const char *slot : {"slot0", "slot1"}) {
        EXPECT_EQ(cards[slot]["present"], false) << slot;
        // With no card image there are no magic bytes to show, so the text form is question marks
        // and the hexadecimal form zeros, and the fields stay in the reply.
        EXPECT_EQ(cards[slot]["magic"], "??") << slot;
        EXPECT_EQ(cards[slot]["magic_hex"], "0000") << slot;
    }
}

TEST_F(DeviceStateCommands, SerialPortPacingAndBursts)
{
    const std::string pace = ask(R"({"cmd":"pace_state","id":13})");
    EXPECT_EQ(pace.substr(pace.size() - 3), "}\n\n");
    EXPECT_EQ(json::parse(pace)["sio_model"], "cycle_paced");
    EXPECT_EQ(json::parse(pace)["sio_quantum_cycles"], 64);
    EXPECT_EQ(json::parse(pace)["tx_writes_dropped_cross_device"], 0);
    const json burst = command("sio_burst_stats");
    // No burst has ended yet, so there is no reason to name; the text keeps the field a string.
    EXPECT_EQ(burst["last_break_reason"], "n/a");
    EXPECT_EQ(burst["calls"], 0);
    const json audit = command("sio_arm_audit");
    EXPECT_EQ(keys(audit["by_device"]), (std::vector<std::string>{"card", "none", "pad"}));
    // Parsing sorted the keys above, so the printed order of card, pad and none can be seen only
    // in the raw text.
    const std::string raw = ask(R"({"cmd":"sio_arm_audit","id":14})");
    EXPECT_LT(raw.find("\"card\""), raw.find("\"pad\""));
    EXPECT_LT(raw.find("\"pad\""), raw.find("\"none\""));
}

TEST_F(DeviceStateCommands, EveryQueryLeavesTheDevicesAsTheyWere)
{
    // The two registers share bits, so interrupts are pending during the queries. A handler that
    // acknowledged or delivered one would change i_stat.
    i_stat = 0x84;
    i_mask = 0x85;
    const char *const queries[] = {"irq_state",   "cycles_to_next_event", "timers_state", "vblank_rate", "irq_exc_stats",
                                   "dma_state",   "dma_hold_stats",       "bios_info",    "cdrom_state", "mdec_state",
                                   "fmv_state",   "spu_status",           "spu_voices",   "spu_ram",     "sio_state",
                                   "pad_status",  "mc_status",            "pace_state",   "sio_burst_stats",
                                   "sio_arm_audit"};
    for (const char *name : queries) {
        // An unknown name would get an error reply; checking the table first tells a missing
        // command from one that failed.
        ASSERT_NE(debug_command_find(name), nullptr) << name;
        // Read afresh before each query, so a change is charged to the query that made it. The
        // received byte is included because reading it the way a guest does would consume it.
        const u16 stat = sio_peek_stat(), ctrl = sio_peek_ctrl();
        const u8 rx = sio_peek_rx_data();
        const u32 dicr = dma_get_dicr();
        const json reply = command(name);
        EXPECT_EQ(reply["ok"], true) << name;
        EXPECT_EQ(i_stat, 0x84u) << name;
        EXPECT_EQ(i_mask, 0x85u) << name;
        EXPECT_EQ(sio_peek_stat(), stat) << name;
        EXPECT_EQ(sio_peek_ctrl(), ctrl) << name;
        EXPECT_EQ(sio_peek_rx_data(), rx) << name;
        EXPECT_EQ(dma_get_dicr(), dicr) << name;
    }
}

} // namespace
