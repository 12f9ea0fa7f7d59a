// Recording stand-ins for the host-input preferences that start-up hands over, until host input is
// built. The fast-forward speed is clamped and rounded as host input will do, so the value kept by
// start-up stays meaningful.
#include <algorithm>
#include <cmath>

#include "input/host_hotkeys.h"
#include "platform/standin_calls.h"

double psx_fast_forward_preference(double speed)
{
    standin_record("psx_fast_forward_preference", std::to_string(speed));
    return std::round(std::clamp(speed, 1.0, 5.0) * 10.0) / 10.0;
}

void psx_jogcon_ffb_set_player_enabled(int on)
{
    standin_record("psx_jogcon_ffb_set_player_enabled", std::to_string(on));
}
