// Serial-port state sections and replay snapshots from untrusted state files. The first byte
// picks the reference models (they decide the layout); the rest is handed to the section reader
// and the replay-snapshot reader. Whatever a reader accepts is then driven through a pad poll and
// a run of card bytes, so that a restored value the port indexes with cannot go unnoticed.
#include <cstdint>
#include <cstdlib>

#include "core/psx_types.h"
#include "input/sio.h"

namespace {

constexpr u32 kData = 0x1F801040;
constexpr u32 kCtrl = 0x1F80104A;

void select_models(u8 selector)
{
    static const char *const ack[] = {"", "octoshock-2.2.2-digital", "nymashock-1.29.0-dualshock",
                                      "nymashock-2.8-gamepad"};
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", ack[selector & 3], 1);
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", (selector & 4) ? "nymashock-2.8" : "", 1);
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", (selector & 8) ? "nymashock-1.29.0" : "", 1);
    sio_init();
}

void drive_port()
{
    static const u8 bytes[] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x81, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    sio_write(kCtrl, 0x1003);
    for (u8 b : bytes) {
        sio_write(kData, b);
        sio_advance(1600);
        (void)sio_read(kData);
    }
    sio_write(kCtrl, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    select_models(data[0]);
    const u8 *body = data + 1;
    const u32 n = (u32)(size - 1);
    const int valid = sio_snapshot_validate(body, n);
    if (sio_snapshot_read(body, n) != valid && valid)
        std::abort(); // a validated section must parse
    if (valid)
        drive_port();
    sio_init();
    if (sio_replay_snapshot_read(body, n))
        drive_port();
    return 0;
}
