// The memory-card protocol: one byte at a time through the live card state. A read ('R') answers
// 140 bytes, a write ('W') takes 138 and an identify ('S') 7; sectors are 128 bytes with the
// checksum MSB ^ LSB ^ data. A good written sector goes into the slot's image and is published to
// its file before the end code is answered, so a failed write reaches the guest as 'N'. The
// reference card model differs in a few answers and writes only after the trailer.
#include <cstring>

#include "input/card_read_summary.h"
#include "input/memcard.h"
#include "input/sio_internal.h"

namespace sio {
namespace {

constexpr u8 kCmdRead = 0x52;     // 'R'
constexpr u8 kCmdWrite = 0x57;    // 'W'
constexpr u8 kCmdIdentify = 0x53; // 'S'
constexpr u8 kNoAnswer = 0xFF;
constexpr u8 kReadLead1 = 0x5A;
constexpr u8 kReadLead2 = 0x5D;
constexpr u8 kTrailer1 = 0x5C;
constexpr u8 kTrailer2 = 0x5D;
constexpr u8 kIdentifySize = 0x04;
constexpr u8 kIdentifyTail = 0x80;

// Protocol states (0 is idle).
enum : s32 {
    ST_ADDRESS = 0,
    ST_COMMAND = 1,
    ST_LEAD1 = 2,
    ST_LEAD2 = 3,
    ST_SECTOR_MSB = 4,
    ST_SECTOR_LSB = 5,
    ST_READ_ACK1 = 6,
    ST_READ_ACK2 = 7,
    ST_READ_MSB = 8,
    ST_READ_LSB = 9,
    ST_READ_DATA = 10,
    ST_READ_CHECKSUM = 11,
    ST_READ_END = 12,
    ST_WRITE_FIRST = 13,
    ST_WRITE_DATA = 14,
    ST_WRITE_CHECKSUM = 15,
    ST_WRITE_ACK1 = 16,
    ST_WRITE_ACK2 = 17,
    ST_WRITE_END = 18,
    ST_IDENTIFY_1 = 19,
    ST_IDENTIFY_2 = 20,
    ST_IDENTIFY_3 = 21,
    ST_IDENTIFY_4 = 22,
};

bool card_model() { return models.sio_source_card != 0; }

bool bad_sector() { return mc.sector >= MEMCARD_SECTORS; }

void answer(u8 value, s32 next, bool ack)
{
    sio_rx_data = value;
    mc.state = next;
    sio_stat |= kStatAnswered;
    if (ack)
        sio_stat |= kStatAck;
}

// Any byte the card expects another byte after.
void go_on(u8 value, s32 next) { answer(value, next, true); }
void finish(u8 value, s32 next) { answer(value, next, false); }

// The model keeps answering 0xFF until deselected instead of going idle.
s32 end_state() { return card_model() ? kCardStateStuck : ST_ADDRESS; }

u8 sector_checksum()
{
    u8 x = mc.sector_msb ^ mc.sector_lsb;
    for (u8 b : mc.data)
        x ^= b;
    return x;
}

void address()
{
    if (!memcard_is_present(mc_slot)) {
        finish(kNoAnswer, ST_ADDRESS);
        return;
    }
    ++card_counters.sio_mc_ack_count;
    card_address_acked = true;
    go_on(kNoAnswer, ST_COMMAND);
}

void command(u8 byte)
{
    ++card_counters.sio_mc_cmd_count;
    mc.cmd = byte;
    const bool known = byte == kCmdRead || byte == kCmdWrite || (byte == kCmdIdentify && !card_model());
    if (!known) {
        if (card_model())
            finish(mc.flag, kCardStateStuck);
        else
            finish(kNoAnswer, ST_ADDRESS);
        return;
    }
    if (byte == kCmdRead)
        ++card_counters.sio_mc_read_count;
    go_on(mc.flag, ST_LEAD1);
}

// The sector is fetched when its address is complete; a failed fetch keeps the old buffer.
void prepare_read()
{
    if (bad_sector())
        std::memset(mc.data, 0xFF, sizeof mc.data);
    else
        (void)memcard_read_sector(mc_slot, mc.sector, mc.data);
    mc.data_idx = 0;
    mc.checksum = sector_checksum();
}

void sector_lsb(u8 byte)
{
    mc.sector_lsb = byte;
    mc.sector = (u16)(mc.sector_msb * 256 + mc.sector_lsb);
    mc.data_idx = 0;
    if (mc.cmd == kCmdWrite) {
        go_on(mc.sector_msb, ST_WRITE_FIRST);
        return;
    }
    prepare_read();
    go_on(card_model() ? mc.sector_msb : 0x00, ST_READ_ACK1);
}

void read_msb() { go_on(card_model() && bad_sector() ? kNoAnswer : mc.sector_msb, ST_READ_LSB); }

void read_lsb()
{
    if (card_model() && bad_sector()) {
        finish(kNoAnswer, kCardStateStuck);
        return;
    }
    mc.data_idx = 0;
    go_on(mc.sector_lsb, ST_READ_DATA);
}

void read_data()
{
    const u8 value = mc.data[mc.data_idx++];
    go_on(value, mc.data_idx >= (s32)MEMCARD_SECTOR_BYTES ? ST_READ_CHECKSUM : ST_READ_DATA);
}

void read_end()
{
    ++card_counters.sio_mc_read_done;
    card_read_summary_record(mc_slot, mc.cmd, mc.sector, mc.checksum, (u8)mc.data_idx, mc.data);
    finish(bad_sector() ? kNoAnswer : SIO_CARD_END_GOOD, end_state());
}

void write_data_first(u8 byte)
{
    mc.data[0] = byte;
    mc.data_idx = 1;
    go_on(mc.sector_lsb, ST_WRITE_DATA);
}

void write_data_next(u8 byte)
{
    const u8 previous = mc.data[mc.data_idx - 1];
    mc.data[mc.data_idx++] = byte;
    go_on(card_model() ? previous : 0x00,
          mc.data_idx >= (s32)MEMCARD_SECTOR_BYTES ? ST_WRITE_CHECKSUM : ST_WRITE_DATA);
}

// The sector into the image and at once into its file: 'G' only when both held.
u8 store_sector()
{
    if (memcard_write_sector(mc_slot, mc.sector, mc.data) != 0)
        return SIO_CARD_END_BAD;
    memcard_flush(mc_slot);
    return memcard_last_flush_result(mc_slot) < 0 ? SIO_CARD_END_BAD : SIO_CARD_END_GOOD;
}

// The end code is decided by the checksum byte; it travels in mc.checksum.
void write_checksum(u8 byte)
{
    const bool match = byte == sector_checksum();
    if (card_model())
        mc.checksum = !match ? SIO_CARD_END_BAD : bad_sector() ? SIO_CARD_END_BAD_SECTOR : SIO_CARD_END_GOOD;
    else if (bad_sector())
        mc.checksum = SIO_CARD_END_BAD_SECTOR;
    else
        mc.checksum = match ? store_sector() : SIO_CARD_END_BAD;
    go_on(card_model() ? mc.data[MEMCARD_SECTOR_BYTES - 1] : 0x00, ST_WRITE_ACK1);
}

// The model stores a good sector only once the trailer has gone out.
void write_trailer_end()
{
    if (card_model() && mc.checksum == SIO_CARD_END_GOOD) {
        (void)store_sector();
        mc.flag = 0;
    }
    go_on(kTrailer2, ST_WRITE_END);
}

void write_end()
{
    if (!card_model())
        mc.flag = 0;
    finish(mc.checksum, end_state());
}

} // namespace
} // namespace sio

using namespace sio;

void sio_card_handle_byte(u8 byte)
{
    if (mc.state > (s32)card_counters.sio_mc_max_state)
        card_counters.sio_mc_max_state = (u32)mc.state;
    switch (mc.state) {
    case ST_ADDRESS: address(); break;
    case ST_COMMAND: command(byte); break;
    case ST_LEAD1: go_on(kReadLead1, ST_LEAD2); break;
    case ST_LEAD2: go_on(kReadLead2, mc.cmd == kCmdIdentify ? ST_IDENTIFY_1 : ST_SECTOR_MSB); break;
    case ST_SECTOR_MSB:
        mc.sector_msb = byte;
        go_on(0x00, ST_SECTOR_LSB);
        break;
    case ST_SECTOR_LSB: sector_lsb(byte); break;
    case ST_READ_ACK1: go_on(kTrailer1, ST_READ_ACK2); break;
    case ST_READ_ACK2: go_on(kTrailer2, ST_READ_MSB); break;
    case ST_READ_MSB: read_msb(); break;
    case ST_READ_LSB: read_lsb(); break;
    case ST_READ_DATA: read_data(); break;
    case ST_READ_CHECKSUM: go_on(mc.checksum, ST_READ_END); break;
    case ST_READ_END: read_end(); break;
    case ST_WRITE_FIRST: write_data_first(byte); break;
    case ST_WRITE_DATA: write_data_next(byte); break;
    case ST_WRITE_CHECKSUM: write_checksum(byte); break;
    case ST_WRITE_ACK1: go_on(kTrailer1, ST_WRITE_ACK2); break;
    case ST_WRITE_ACK2: write_trailer_end(); break;
    case ST_WRITE_END: write_end(); break;
    case ST_IDENTIFY_1: go_on(kIdentifySize, ST_IDENTIFY_2); break;
    case ST_IDENTIFY_2: go_on(0x00, ST_IDENTIFY_3); break;
    case ST_IDENTIFY_3: go_on(0x00, ST_IDENTIFY_4); break;
    case ST_IDENTIFY_4: finish(kIdentifyTail, ST_ADDRESS); break;
    case kCardStateStuck: finish(kNoAnswer, kCardStateStuck); break;
    default: finish(kNoAnswer, ST_ADDRESS); break;
    }
}
