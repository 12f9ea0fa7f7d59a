// A port harness for the CD-ROM controller: a guest clock that the test moves by hand, the four
// ports driven as the guest drives them, every raise of the interrupt line and all CD audio
// recorded (the link wraps their entry points). Discs are built at test time in a folder of the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "disc/cdrom_internal.h"
#include "tests/core/clock_test_reset.h"

namespace cdrom_test {

constexpr u32 kStatusPort = 0x1F801800;
constexpr u32 kPort1 = 0x1F801801;
constexpr u32 kPort2 = 0x1F801802;
constexpr u32 kPort3 = 0x1F801803;

// Every PSX_CD_ switch that cdrom_init reads.
inline const char *const kCdSwitches[] = {
    "PSX_CD_FIRMWARE_MODEL",      "PSX_CD_XA_EOF_MODEL",       "PSX_CD_COLD_STATUS_MODEL",
    "PSX_CD_TOC_SEEK_MODEL",      "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_CD_READ_START_MODEL",
    "PSX_CD_SOURCE_CLOCK_TAPE",   "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION",
    "PSX_CD_DRIVE_MODEL",         "PSX_CD_INIT_DRAW_ORDER",    "PSX_CD_CDDA_MODEL",
    "PSX_CD_DMA_MODEL",           "PSX_CD_TRAY_MODEL",
};

struct IrqRaise {
    int line;
    int detail;
    u64 cycle;
};

// Raises recorded since the last clear_raises (filled by the wrapped psx_irq_raise).
std::vector<IrqRaise> &raises();

struct AudioTraceEvent {
    u32 type;
    u32 value;
    u32 extra;
};

// What the drive handed the SPU and the audio trace (the link wraps spu_cd_audio_push,
// spu_cd_audio_reset and audio_trace_event).
struct AudioRecord {
    std::vector<s16> frames; // every pushed frame, left and right interleaved
    std::vector<int> pushes; // the frame count of each push
    int resets = 0;
    int resets_with_lid_open = 0;
    std::vector<AudioTraceEvent> events;

    // The frames of push i (0-based), interleaved.
    std::vector<s16> push(std::size_t i) const
    {
        std::size_t at = 0;
        for (std::size_t k = 0; k < i; ++k)
            at += 2 * (std::size_t)pushes[k];
        return {frames.begin() + (std::ptrdiff_t)at, frames.begin() + (std::ptrdiff_t)(at + 2 * (std::size_t)pushes[i])};
    }
};
AudioRecord &audio();

// The answer of the wrapped psx_netplay_active, and every disc number given to the wrapped
// savestate_set_disc_scope.
int &netplay_session();
std::vector<int> &disc_scopes();

// A first or second response: the interrupt type and the response bytes.
struct Reply {
    u8 type;
    std::vector<u8> bytes;
    bool operator==(const Reply &) const = default;
};

inline void PrintTo(const Reply &r, std::ostream *os)
{
    *os << "type " << int(r.type) << " [";
    for (std::size_t i = 0; i < r.bytes.size(); ++i)
        *os << (i ? " " : "") << std::hex << int(r.bytes[i]) << std::dec;
    *os << "]";
}

class CdromHarness : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override
    {
        reset_all();
        std::error_code ignored;
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_, ignored);
            std::filesystem::remove(dir_.parent_path(), ignored); // only when no other test uses it
        }
    }

    static void reset_all()
    {
        for (const char *name : kCdSwitches)
            unsetenv(name);
        reset_guest_clock_for_test();
        cdrom_restore_mount_end(0); // a test that stopped halfway leaves no tentative mount
        cdrom::close_disc();
        cdrom_set_exception_probe(nullptr);
        cdrom_set_game_speed(1);
        // The tests watch the drive through its trace ring, as the debug server's reader does.
        cdrom_trace_ask(CDROM_TRACE_FOR_DEBUGGER, 1);
        cdrom_init(nullptr);
        const u8 unity[4] = {0x80, 0x00, 0x00, 0x80}; // the volumes outlive a reset
        std::memcpy(cdrom::cd_pending_vol, unity, sizeof unity);
        std::memcpy(cdrom::cd_decode_vol, unity, sizeof unity);
        cdrom_disc_roster_set(nullptr, 0, 0);
        raises().clear();
        audio() = AudioRecord{};
        netplay_session() = 0;
        disc_scopes().clear();
    }

    // A folder of this test's own, removed at the end.
    const std::filesystem::path &dir()
    {
        if (dir_.empty()) {
            const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name();
            for (char &c : name)
                if (c == '/')
                    c = '_';
            dir_ = std::filesystem::absolute(std::filesystem::path("scratch") / name);
            std::filesystem::remove_all(dir_);
            std::filesystem::create_directories(dir_);
        }
        return dir_;
    }

    static void advance(u64 cycles)
    {
        while (cycles) {
            const u32 step = cycles > 0x10000000u ? 0x10000000u : (u32)cycles;
            psx_cycle_count += step;
            cdrom_advance(step);
            cycles -= step;
        }
    }

    static void select(u8 bank) { cdrom_write(kStatusPort, bank, 1); }
    static u8 status() { return (u8)cdrom_read(kStatusPort); }

    static void send(u8 cmd, std::initializer_list<u8> params = {})
    {
        select(0);
        for (u8 p : params)
            cdrom_write(kPort2, p, 1);
        cdrom_write(kPort1, cmd, 1);
    }

    static u8 flag()
    {
        select(1);
        return (u8)(cdrom_read(kPort3) & 7);
    }

    static void ack(u8 bits = 0x1F)
    {
        select(1);
        cdrom_write(kPort3, bits, 1);
    }

    static std::vector<u8> response_bytes()
    {
        std::vector<u8> bytes;
        while (status() & 0x20)
            bytes.push_back((u8)cdrom_read(kPort1));
        return bytes;
    }

    // The reply now waiting, acknowledged.
    static Reply take_reply()
    {
        Reply r{flag(), response_bytes()};
        ack();
        return r;
    }

    // A command and its first response.
    static Reply command(u8 cmd, std::initializer_list<u8> params = {})
    {
        send(cmd, params);
        return take_reply();
    }

    // The interrupt flag is set exactly `cycles` from now: not one cycle earlier.
    static ::testing::AssertionResult flag_set_after(u64 cycles)
    {
        advance(cycles - 1);
        if (flag() != 0)
            return ::testing::AssertionFailure() << "set before " << cycles << " cycles";
        advance(1);
        if (flag() == 0)
            return ::testing::AssertionFailure() << "not set after " << cycles << " cycles";
        return ::testing::AssertionSuccess();
    }

    void mount(const std::filesystem::path &image) { cdrom_init(image.c_str()); }

private:
    std::filesystem::path dir_;
};

} // namespace cdrom_test
