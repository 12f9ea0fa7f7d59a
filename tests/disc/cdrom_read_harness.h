// The port harness extended for the read stream: the clock moved from one controller event to
// the next as the scheduler moves it, DMA channel 3 running on the controller's own DMA entry
// points into a RAM of the test's, and discs whose sectors carry chosen XA subheaders.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "cdrom_discs.h"
#include "cdrom_harness.h"
#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "host/host_frame.h"

namespace cdrom_test {

constexpr u32 kSinglePeriod = 451'584;
constexpr u32 kDoublePeriod = 225'792;
constexpr u32 kDmaRamBytes = 0x40000;
constexpr u32 kDpcr = 0x1F8010F0;
constexpr u32 kCdMadr = 0x1F8010B0;
constexpr u32 kCdBcr = 0x1F8010B4;
constexpr u32 kCdChcr = 0x1F8010B8;
constexpr u32 kDpcrCdEnable = 0x8000;

// The RAM the CD DMA writes into.
std::vector<u8> &dma_ram();

// The user data of sector `lba` of the discs that make_cue_disc and make_xa_disc build.
inline std::vector<u8> sector_data(u32 lba) { return disc_test::pattern(2048, lba); }

class CdromRead : public CdromHarness {
protected:
    void SetUp() override
    {
        CdromHarness::SetUp();
        s_frame_count = 0;
        cdrom::s_rb_cd_bisect = -1;
        cdrom::s_cd_dma_trace = -1;
    }

    void TearDown() override
    {
        if (dma_on_) {
            dma_init();
            dma_set_ports(nullptr);
        }
        s_frame_count = 0;
        unsetenv("PSX_RB_CD_BISECT");
        unsetenv("PSX_CD_DMA_TRACE");
        cdrom::s_rb_cd_bisect = -1;
        cdrom::s_cd_dma_trace = -1;
        CdromHarness::TearDown();
    }

    // Cycles to the next controller (or DMA) event; 0xFFFFFFFF when none.
    u32 next_event() const
    {
        const u32 cd = cdrom_cycles_to_irq(0xFFFFFFFFu);
        return dma_on_ ? std::min(cd, dma_cycles_to_internal_event()) : cd;
    }

    // Moves the clock by `cycles`, stopping at every controller (and DMA) event on the way.
    void run(u64 cycles)
    {
        while (cycles) {
            const u32 step = (u32)std::max<u64>(1, std::min<u64>(next_event(), cycles));
            psx_cycle_count += step;
            cdrom_advance(step);
            if (dma_on_)
                dma_advance(step);
            cycles -= step;
        }
    }

    // Runs until an interrupt type is set (at most `limit` cycles); answers the cycles it took.
    u64 run_until_flag(u64 limit = 40'000'000)
    {
        const u64 start = psx_cycle_count;
        while (flag() == 0 && psx_cycle_count - start < limit)
            run(std::max<u64>(1, std::min<u64>(next_event(), limit - (psx_cycle_count - start))));
        return psx_cycle_count - start;
    }

    // The next interrupt: run to it, then its type and bytes, acknowledged.
    Reply next_reply()
    {
        run_until_flag();
        return take_reply();
    }

    static void request_data(bool on)
    {
        select(0);
        cdrom_write(kPort3, on ? 0x80 : 0x00, 1);
    }

    // The data FIFO's bytes through the data port, up to n.
    static std::vector<u8> port_bytes(std::size_t n)
    {
        std::vector<u8> out;
        while (out.size() < n && (status() & 0x40))
            out.push_back((u8)cdrom_read(kPort2));
        return out;
    }

    // Reads at 00:02:16 (LBA 16) in the given mode; answers the ReadN's first response.
    static Reply read_at(u8 minute, u8 second, u8 frame, u8 mode = 0x00)
    {
        command(0x0E, {mode});
        command(0x02, {minute, second, frame});
        return command(0x06);
    }

    // DMA channel 3 wired to the controller and a RAM of the test's; the channel enabled.
    void enable_dma()
    {
        static const DmaPorts ports = [] {
            DmaPorts p = *dma_ports();
            p.read_word = [](u32 a) {
                u32 v;
                std::memcpy(&v, &dma_ram()[a % kDmaRamBytes & ~3u], 4);
                return v;
            };
            p.write_word = [](u32 a, u32 v) { std::memcpy(&dma_ram()[a % kDmaRamBytes & ~3u], &v, 4); };
            p.ram_ptr = [] { return dma_ram().data(); };
            p.capture_before_dma = [](u32, u32) {};
            p.capture_on_dma = [](u32, u32, const u8 *) {};
            return p;
        }();
        dma_ram().assign(kDmaRamBytes, 0);
        dma_set_ports(&ports);
        dma_init();
        psx_devices_mmio_sync();
        dma_write(kDpcr, kDpcrCdEnable);
        dma_on_ = true;
    }

    // A device-to-RAM transfer of `words` words (0: the sector in the FIFO) to `address`.
    static void start_cd_dma(u32 address, u32 words)
    {
        dma_write(kCdMadr, address);
        dma_write(kCdBcr, words);
        dma_write(kCdChcr, 0x01000000);
    }

    static bool cd_dma_busy() { return (dma_read(kCdChcr) & 0x01000000) != 0; }

    // A one-track Mode 2 disc of 100 raw sectors whose sector `lba` has the subheader
    // {file, channel, submode[lba], coding}; returns the cue sheet.
    fs::path make_xa_disc(const std::vector<std::pair<u32, u8>> &submodes, u8 file = 1, u8 channel = 2)
    {
        std::vector<u8> bin;
        for (u32 lba = 0; lba < kTrackSectors; ++lba) {
            u8 submode = 0x08;
            for (const auto &[at, value] : submodes)
                if (at == lba)
                    submode = value;
            disc_test::Sector s = disc_test::mode2_form1_sector(lba, sector_data(lba).data(), submode);
            s[16] = s[20] = file;
            s[17] = s[21] = channel;
            // The subheader is covered by the sector's EDC, and through it by the parity.
            disc_test::put_le32(&s[2072], disc_test::cd_edc(&s[16], 2056));
            chd_cd_rebuild_ecc(s.data());
            disc_test::append(bin, s);
        }
        std::ofstream(dir() / "xa.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(bin.data()), (std::streamsize)bin.size());
        write_file(dir() / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        return dir() / "xa.cue";
    }

private:
    bool dma_on_ = false;
};

} // namespace cdrom_test
