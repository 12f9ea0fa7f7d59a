// A register-level harness for serial port 0: the guest clock is moved by hand through the
// device catch-up (sio_advance), the registers are read and written as the guest does, and the
// port's trace hook, the debug-server poll and the card's byte handler are recorded or scripted
// through the link's wraps.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <vector>

#include "input/sio_internal.h"

namespace sio_test {

constexpr u32 kData = 0x1F801040;
constexpr u32 kStat = 0x1F801044;
constexpr u32 kMode = 0x1F801048;
constexpr u32 kCtrl = 0x1F80104A;
constexpr u32 kBaud = 0x1F80104E;

// CTRL values as a pad driver writes them.
constexpr u16 kSelectPort1 = 0x1003;     // interrupt on ACK, select, transmit enable
constexpr u16 kSelectPort2 = 0x3003;
constexpr u16 kIrqLine7 = 0x80;

// Every environment switch that sio_init reads.
inline const char *const kSioSwitches[] = {
    "PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_INPUT_ROUTE_CARD_MODEL",
    "PSX_INPUT_ROUTE_PAD_ACK_MODEL",     "PSX_SIO_PAD_SYNC_RX",
};

struct TraceCall {
    u32 type;
    u32 byte;
    u64 cycle; // harness clock when recorded
};

// Recorded by the wrapped hooks since the last reset.
std::vector<TraceCall> &trace_calls();
u32 &debug_polls();
// A card that acknowledges every byte in the slots it is set for (bit 0 slot 0, bit 1 slot 1);
// 0 leaves the empty-slot stand-in answering.
u32 &answering_card_slots();

// One exchanged byte as the guest saw it.
struct Answer {
    u8 byte;
    bool ack;
    bool operator==(const Answer &) const = default;
};

inline void PrintTo(const Answer &a, std::ostream *os)
{
    *os << std::hex << int(a.byte) << (a.ack ? "+ack" : "") << std::dec;
}

class SioHarness : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }

    // Clean switches, guest clock and interrupt controller, host pad settings, no memory cards
    // and fresh card diagnostics, then sio_init.
    static void reset_all();

    // The harness clock: cycles moved through the device catch-up since the reset.
    static u64 now();
    static void advance(u32 cycles);

    static u16 stat() { return (u16)sio_read(kStat); }
    static u8 rx() { return (u8)sio_read(kData); }
    static void ctrl(u16 v) { sio_write(kCtrl, v); }
    static void send(u8 byte) { sio_write(kData, byte); }
    static bool irq7() { return (i_stat_now() & kIrqLine7) != 0; }
    static u32 i_stat_now();
    // Acknowledges the interrupt as a driver does: CTRL bit 4 with the selection kept, then I_STAT.
    static void acknowledge(u16 select);

    // One paced byte: written, carried through its delivery and a possible ACK, then read back.
    // An interrupt is acknowledged before the answer is read.
    static Answer exchange_byte(u8 byte, u16 select = kSelectPort1);
    // A whole exchange under one selection, deselected afterwards.
    static std::vector<Answer> exchange(std::initializer_list<u8> bytes, u16 select = kSelectPort1);
    static std::vector<Answer> exchange(const std::vector<u8> &bytes, u16 select = kSelectPort1);
    static std::vector<u8> answers(std::initializer_list<u8> bytes, u16 select = kSelectPort1);

    // Trace types recorded since the last clear, in order.
    static std::vector<u32> trace_types();
};

} // namespace sio_test
